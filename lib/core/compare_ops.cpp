// Element-wise comparisons and the all/any reductions. Each comparison
// picks one loop per class and operator; each reduction one truth test per
// class, run over the argument without changing it.
#include "lib/core/compare_ops.h"

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/broadcast_loop.h"

namespace qel {
namespace {

// Comparisons of one element type; '>' and 'G' arrive as '<' and 'L' with
// the operands exchanged. IEEE comparisons make every test with a NaN false
// except ~=.
template <typename T>
void CompareLoop(int32_t op, const T* a, bool aArray, const T* b, bool bArray, uint8_t* out,
                 int64_t n) {
  switch (op) {
    case '=':
      ForEachPair(a, aArray, b, bArray, out, n, [](T x, T y) -> uint8_t { return x == y; });
      break;
    case '~':
      ForEachPair(a, aArray, b, bArray, out, n, [](T x, T y) -> uint8_t { return x != y; });
      break;
    case '<':
      ForEachPair(a, aArray, b, bArray, out, n, [](T x, T y) -> uint8_t { return x < y; });
      break;
    default:
      ForEachPair(a, aArray, b, bArray, out, n, [](T x, T y) -> uint8_t { return x <= y; });
      break;
  }
}

template <typename T>
constexpr T kZeroPart = 0;

// == and ~= of complex values: both parts compared, a real operand's
// imaginary part counting as 0.
template <typename T>
void CompareComplexLoop(bool equal, const T* ar, const T* ai, bool aArray, const T* br, const T* bi,
                        bool bArray, uint8_t* out, int64_t n) {
  int64_t sa = aArray ? 1 : 0;
  int64_t sb = bArray ? 1 : 0;
  int64_t sai = ai != nullptr ? sa : 0;
  int64_t sbi = bi != nullptr ? sb : 0;
  if (ai == nullptr) ai = &kZeroPart<T>;
  if (bi == nullptr) bi = &kZeroPart<T>;
  for (int64_t k = 0, ia = 0, ja = 0, ib = 0, jb = 0; k < n;
       ++k, ia += sa, ja += sai, ib += sb, jb += sbi) {
    bool same = ar[ia] == br[ib] && ai[ja] == bi[jb];
    out[k] = same == equal;
  }
}

template <typename T>
void CompareFloats(int32_t op, const T* ar, const T* ai, bool aArray, const T* br, const T* bi,
                   bool bArray, uint8_t* out, int64_t n) {
  // Order tests look at the real parts only.
  if ((op == '=' || op == '~') && (ai != nullptr || bi != nullptr)) {
    CompareComplexLoop(op == '=', ar, ai, aArray, br, bi, bArray, out, n);
  } else {
    CompareLoop(op, ar, aArray, br, bArray, out, n);
  }
}

template <typename T>
void CompareIntegers(int32_t op, const void* a, bool aArray, const void* b, bool bArray,
                     uint8_t* out, int64_t n) {
  CompareLoop(op, static_cast<const T*>(a), aArray, static_cast<const T*>(b), bArray, out, n);
}

// The walk of a reduction along one dimension: vectors of `length`
// elements a `stride` apart, `outer` blocks of stride * length elements.
struct DimensionSplit {
  int64_t outer;
  int64_t stride;
  int64_t length;
};

// Dimensions in storage order: the columns (dimension 1) fastest, then the
// rows (dimension 0), then dimensions 2, 3, ... A dimension at or beyond
// ndims has length 1.
DimensionSplit SplitAtDimension(int32_t ndims, const int32_t* dims, int32_t dim) {
  auto storagePosition = [](int32_t d) { return d == 0 ? 1 : d == 1 ? 0 : d; };
  auto dimensionAt = [](int32_t p) { return p == 0 ? 1 : p == 1 ? 0 : p; };
  int32_t position = storagePosition(dim);
  DimensionSplit split{1, 1, dim < ndims ? dims[dim] : 1};
  for (int32_t p = 0; p < ndims; ++p) {
    int64_t d = dims[dimensionAt(p)];
    if (p < position) split.stride *= d;
    if (p > position) split.outer *= d;
  }
  return split;
}

// out[o * stride + i] = AND (all) or OR (any) over j of truth(element
// (o * length + j) * stride + i), read in storage order.
template <typename Truth>
void ReduceTruth(const DimensionSplit& s, bool all, uint8_t* out, Truth truth) {
  for (int64_t o = 0; o < s.outer; ++o) {
    uint8_t* row = out + o * s.stride;
    for (int64_t i = 0; i < s.stride; ++i) row[i] = all ? 1 : 0;
    for (int64_t j = 0; j < s.length; ++j) {
      int64_t base = (o * s.length + j) * s.stride;
      if (all) {
        for (int64_t i = 0; i < s.stride; ++i) row[i] &= truth(base + i);
      } else {
        for (int64_t i = 0; i < s.stride; ++i) row[i] |= truth(base + i);
      }
    }
  }
}

template <typename T>
void ReduceIntegers(const DimensionSplit& s, bool all, uint8_t* out, const void* data) {
  const T* x = static_cast<const T*>(data);
  ReduceTruth(s, all, out, [x](int64_t k) -> uint8_t { return x[k] != 0; });
}

}  // namespace

int CompareElementwise(EngineContext* ctx, int32_t op) {
  if (op != '=' && op != '~' && op != '<' && op != '>' && op != 'L' && op != 'G') {
    return kNotSupported;
  }
  if (int rc = ConvertArgsToCommonClass(ctx, 2); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re[2] = {};
  double* im[2] = {};
  float* singleRe[2] = {};
  float* singleIm[2] = {};
  void* intData[2] = {};
  int32_t intSize[2] = {};
  bool intUnsigned[2] = {};
  int32_t isArray[2] = {};
  if (int rc = GetElementwiseOperands(ctx, 2, &ndims, dims, &count, re, im, singleRe, singleIm,
                                      intData, intSize, intUnsigned, isArray);
      rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  // Both operands now have one class; anything else cannot occur.
  bool doubles = re[0] != nullptr && re[1] != nullptr;
  bool singles = singleRe[0] != nullptr && singleRe[1] != nullptr;
  bool integers = intData[0] != nullptr && intData[1] != nullptr && intSize[0] == intSize[1] &&
                  intUnsigned[0] == intUnsigned[1];
  if (!doubles && !singles && !integers) return kWrongTypeRetry;

  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, ndims, dims, &out); rc != 0) return rc;
  // a > b is b < a and a >= b is b <= a. Operand 0 is the left (deeper).
  bool swap = op == '>' || op == 'G';
  int32_t loopOp = op == '>' ? '<' : op == 'G' ? 'L' : op;
  int ia = swap ? 1 : 0;
  int ib = swap ? 0 : 1;
  bool aArray = isArray[ia] != 0;
  bool bArray = isArray[ib] != 0;
  if (doubles) {
    CompareFloats(loopOp, re[ia], im[ia], aArray, re[ib], im[ib], bArray, out, count);
  } else if (singles) {
    CompareFloats(loopOp, singleRe[ia], singleIm[ia], aArray, singleRe[ib], singleIm[ib], bArray,
                  out, count);
  } else {
    const void* a = intData[ia];
    const void* b = intData[ib];
    switch (intSize[0] * (intUnsigned[0] ? -1 : 1)) {
      case 1:
        CompareIntegers<int8_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case 2:
        CompareIntegers<int16_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case 4:
        CompareIntegers<int32_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case 8:
        CompareIntegers<int64_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case -1:
        CompareIntegers<uint8_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case -2:
        CompareIntegers<uint16_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      case -4:
        CompareIntegers<uint32_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
      default:
        CompareIntegers<uint64_t>(loopOp, a, aArray, b, bArray, out, count);
        break;
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int ReduceAllOrAny(EngineContext* ctx, int32_t all, int32_t nin) {
  int32_t argDepth = nin >= 2 ? 1 : 0;
  if (GetDoubleArray(ctx, argDepth, nullptr, nullptr, nullptr, nullptr, nullptr) != kOk &&
      GetIntBlock(ctx, argDepth, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  int32_t dim = -1;
  if (nin >= 2) {
    int32_t value = 0;
    if (int rc = PopIntScalar(ctx, false, &value); rc != 0) return rc;
    if (value < 1) return kBadDim;
    dim = value - 1;
  }

  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  int32_t size = 0;
  void* data = nullptr;
  if (GetDoubleArray(ctx, 0, &ndims, dims, &count, &re, &im) != kOk) {
    // Checked above: an integer, char or logical block.
    if (int rc = GetIntBlock(ctx, 0, &ndims, dims, &count, &size, nullptr, &data); rc != 0) {
      return kWrongTypeRetry;
    }
  }
  if (count == 0) {
    // The result goes on top before the argument goes, so that a failed
    // push leaves the argument in place.
    if (int rc = PushLogicalScalar(ctx, all != 0 ? 1 : 0); rc != 0) return rc;
    DropValues(ctx, 1, 1);
    return kOk;
  }

  if (dim < 0) {
    dim = 0;
    while (dim < ndims && dims[dim] <= 1) ++dim;
    if (dim == ndims) dim = 0;
  }
  DimensionSplit split = SplitAtDimension(ndims, dims, dim);
  int32_t resultDims[kMaxDims];
  int32_t resultNdims = ndims;
  for (int32_t d = 0; d < ndims; ++d) resultDims[d] = dims[d];
  if (dim < ndims) {
    resultDims[dim] = 1;
    // The last of more than two dimensions is dropped rather than kept as 1.
    if (dim == ndims - 1 && ndims > 2) --resultNdims;
  }
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, resultNdims, resultDims, &out); rc != 0) return rc;

  bool isAll = all != 0;
  if (re != nullptr && im != nullptr) {
    ReduceTruth(split, isAll, out,
                [re, im](int64_t k) -> uint8_t { return re[k] != 0 || im[k] != 0; });
  } else if (re != nullptr) {
    ReduceTruth(split, isAll, out, [re](int64_t k) -> uint8_t { return re[k] != 0; });
  } else {
    switch (size) {
      case 1:
        ReduceIntegers<uint8_t>(split, isAll, out, data);
        break;
      case 2:
        ReduceIntegers<uint16_t>(split, isAll, out, data);
        break;
      case 4:
        ReduceIntegers<uint32_t>(split, isAll, out, data);
        break;
      default:
        ReduceIntegers<uint64_t>(split, isAll, out, data);
        break;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int CompareElementwiseHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return CompareElementwise(ctx, selector);
}

int ReduceAllOrAnyHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return ReduceAllOrAny(ctx, selector, nin);
}

}  // namespace qel
