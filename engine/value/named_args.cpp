// Named arguments, transposition of the top value, and argument counts.
#include "engine/value/named_args.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Frame header words read for the argument counts.
inline constexpr int32_t kFrameOutputsRequested = 12;
// Both constants are offsets from currentFrame into descBase; PushFrameArgCount picks one of them
// by its outputs flag.
inline constexpr int32_t kFramePositionalInputs = 13;

// Copies element (i, j) of a rows x cols row-major plane to (j, i).
template <typename T>
void TransposePlane(const T* src, T* dst, int32_t rows, int32_t cols) {
  for (int32_t i = 0; i < rows; ++i) {
    const T* row = src + static_cast<int64_t>(i) * cols;
    // In a 2 x 3 plane, element (0, 2) sits at src[2] and goes to dst[2 * 2 + 0] = dst[4]. The
    // index is widened to 64 bits before multiplying so that a large plane does not overflow
    // int32_t.
    for (int32_t j = 0; j < cols; ++j) dst[static_cast<int64_t>(j) * rows + i] = row[j];
  }
}

// Elements move as unsigned integers of the same width, so a double or float keeps its exact bits,
// NaN included. Planes must lie back to back in both buffers, because only the first plane's
// address is passed. A size other than 1, 2 or 4 is handled as 8 bytes.
void TransposeBytes(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t size,
                    int32_t planes) {
  int64_t planeBytes = static_cast<int64_t>(rows) * cols * size;
  for (int32_t p = 0; p < planes; ++p) {
    const uint8_t* s = src + p * planeBytes;
    uint8_t* d = dst + p * planeBytes;
    switch (size) {
      case 1: TransposePlane(s, d, rows, cols); break;
      case 2:
        TransposePlane(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(d), rows,
                       cols);
        break;
      case 4:
        TransposePlane(reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(d), rows,
                       cols);
        break;
      default:
        TransposePlane(reinterpret_cast<const uint64_t*>(s), reinterpret_cast<uint64_t*>(d), rows,
                       cols);
        break;
    }
  }
}

int TransposePlainMatrix(EngineContext* ctx) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
  // A 1 x 5 row gets extra 1 and reads as 5 x 1; a 5 x 1 column gets extra 5 and reads as 1 x 5.
  // This path needs no free stack room.
  if (rows == 1 || cols == 1) {
    // A vector keeps its storage order; only the column count changes.
    DescriptorAt(ctx, 0)->extra = rows;
    return kOk;
  }
  double* outRe = nullptr;
  double* outIm = nullptr;
  // re and im were fetched before this push and are read after it, so the copy relies on the push
  // leaving existing data in place.
  if (int rc = PushNewMatrix(ctx, cols, rows, &outRe, im != nullptr ? &outIm : nullptr); rc != 0) {
    return rc;
  }
  if (rows > 0 && cols > 0) {
    TransposeBytes(reinterpret_cast<const uint8_t*>(re), reinterpret_cast<uint8_t*>(outRe), rows,
                   cols, 8, im != nullptr ? 2 : 1);
  }
  // The source is now at depth 1, under the result, and is removed only after its elements have
  // been copied.
  DropValues(ctx, 1, 1);
  return kOk;
}

// Integer, char, logical and single blocks of two dimensions.
int TransposeBlock(EngineContext* ctx) {
  // Saved now because after the push depth 0 is the result. PushIntegerArray is told only size and
  // signedness, so the class is written back afterwards.
  const int32_t blockClass = DescriptorAt(ctx, 0)->extra;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t size = 0;
  bool isUnsigned = false;
  int32_t planes = 1;
  void* src = nullptr;
  float* singleRe = nullptr;
  float* singleIm = nullptr;
  bool single = false;
  if (GetSingleArray(ctx, 0, &ndims, dims, nullptr, &singleRe, &singleIm) == kOk) {
    single = true;
    size = 4;
    planes = singleIm != nullptr ? 2 : 1;
    src = singleRe;
  } else if (int rc = GetIntBlock(ctx, 0, &ndims, dims, nullptr, &size, &isUnsigned, &src);
             rc != 0) {
    // Double arrays in block form have three or more dimensions.
    if (GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
      return kNonMatrix;
    }
    return rc;
  }
  if (ndims != 2) return kNonMatrix;
  int32_t rows = dims[0];
  int32_t cols = dims[1];
  // Covers vectors and empty blocks: 1 x 4 becomes 4 x 1, and 0 x 3 becomes 3 x 0. Beyond this
  // point both dimensions are at least 2.
  if (rows < 2 || cols <= 1) {
    // The storage order does not change: swap the dimensions in the header.
    int32_t* header = reinterpret_cast<int32_t*>(DataAt(ctx, 0));
    header[2] = cols;
    header[3] = rows;
    return kOk;
  }
  int32_t outDims[2] = {cols, rows};
  void* dst = nullptr;
  if (single) {
    float* outRe = nullptr;
    float* outIm = nullptr;
    if (int rc = PushNdSingleArray(ctx, 2, outDims, &outRe, planes == 2 ? &outIm : nullptr);
        rc != 0) {
      return rc;
    }
    dst = outRe;
  } else {
    if (int rc = PushIntegerArray(ctx, 2, outDims, size, isUnsigned, &dst); rc != 0) return rc;
    DescriptorAt(ctx, 0)->extra = blockClass;
  }
  // planes is 2 only for complex singles, whose imaginary plane is expected directly after the
  // real one.
  TransposeBytes(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), rows, cols, size,
                 planes);
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace

bool HasNamedArgs(EngineContext* ctx, int32_t n) {
  for (int32_t depth = 1; depth < n; ++depth) {
    if (IsNamedArgMarker(DescriptorAt(ctx, depth)->flags)) return true;
  }
  return false;
}

int32_t FindNamedArg(EngineContext* ctx, int32_t n, int32_t key) {
  if (key == 0) return -1;
  // A marker at depth 0 has no value above it and is never a match.
  for (int32_t depth = n - 1; depth >= 1; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    // The value lies one place above its marker, hence depth - 1. If a key occurs twice the deeper
    // pair wins, and the other is found once that pair has been taken.
    if (IsNamedArgMarker(d->flags) && d->extra == key) return depth - 1;
  }
  return -1;
}

int TakeNamedRealArg(EngineContext* ctx, int32_t n, int32_t key, double* value) {
  int32_t depth = FindNamedArg(ctx, n, key);
  if (depth < 0) return kUnknownNamedArg;
  if (int rc = GetRealScalarArg(ctx, depth, value); rc != 0) return rc;
  // Removes the value at depth and its marker at depth + 1. Everything deeper becomes two places
  // shallower, so depths found earlier for those values no longer hold.
  DropValues(ctx, depth, 2);
  return kOk;
}

int TakeNamedIntArg(EngineContext* ctx, int32_t n, int32_t key, bool isUnsigned, int32_t* value) {
  int32_t depth = FindNamedArg(ctx, n, key);
  if (depth < 0) return kUnknownNamedArg;
  if (int rc = GetIntScalarArg(ctx, depth, isUnsigned, value); rc != 0) return rc;
  DropValues(ctx, depth, 2);
  return kOk;
}

int TakeNamedBoolArg(EngineContext* ctx, int32_t n, int32_t key, bool* value) {
  int32_t depth = FindNamedArg(ctx, n, key);
  if (depth < 0) return kUnknownNamedArg;
  if (int rc = GetBoolScalarArg(ctx, depth, value); rc != 0) return rc;
  DropValues(ctx, depth, 2);
  return kOk;
}

void GatherNamedArgsToTop(EngineContext* ctx, int32_t n) {
  int32_t gathered = 0;  // values already brought to the top
  int32_t depth = n - 1;
  // Each pass lowers depth or raises gathered, so the loop ends. A value at depth == gathered is
  // the last one not yet gathered and has no value of its own above it to pair with.
  while (depth > gathered) {
    if (!IsNamedArgMarker(DescriptorAt(ctx, depth)->flags)) {
      --depth;
      continue;
    }
    // The run: this pair and every pair directly above it.
    int32_t run = 2;
    while (depth - run > gathered && IsNamedArgMarker(DescriptorAt(ctx, depth - run)->flags)) {
      run += 2;
    }
    // From the deepest, M1 V1 P M2 V2 with n = 5 first becomes P M2 V2 M1 V1, then a roll of the
    // top 4 by 2 gives P M1 V1 M2 V2. Later pairs land above earlier ones, which keeps their
    // order.
    RollValues(ctx, depth + 1, run);
    gathered += run;
    // The values that lay above the run moved down into its place: scan on
    // from the same depth.
  }
}

int TransposeTopValue(EngineContext* ctx) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (IsPlainMatrix(d->flags)) return TransposePlainMatrix(ctx);
  if (!IsTypedBlock(d->flags)) return kWrongType;
  return TransposeBlock(ctx);
}

int PushFrameArgCount(EngineContext* ctx, bool outputs) {
  int32_t count = 0;
  if (ctx->currentFrame >= 0) {
    count = ctx->descBase[ctx->currentFrame +
                          (outputs ? kFrameOutputsRequested : kFramePositionalInputs)];
    // Negative: outputs not specified.
    if (count < 0) count = 0;
  }
  return PushRealScalar(ctx, count);
}

int PushFunctionArgCount(EngineContext* ctx, int32_t scope, bool outputs) {
  int32_t inputs = 0;
  int32_t results = 0;
  if (int rc = GetFunctionArgArity(ctx, 0, 0, scope, &inputs, &results); rc != kOk) return rc;
  // The count is pushed while this call's arguments are evaluated, so on success the function
  // value is already at depth 1 when ReplaceArguments runs. The push's return code is handed on as
  // the last argument.
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, outputs ? results : inputs));
}

}  // namespace qel
