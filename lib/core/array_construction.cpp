// Array construction and sizes: the built-ins that make arrays from size
// arguments, the constants, complex and imag, the size queries and join.
#include "lib/core/array_construction.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/string_functions.h"

namespace qel {
namespace {

// The single NaN: 0/0 computed in single, sign bit set like the double one.
inline constexpr uint32_t kSingleNaNBits = 0xFFC00000u;

// The constants of inf, nan, realmin and realmax, in double and in single.
struct SpecialValue {
  int32_t selector;
  double value;
  float singleValue;
};
inline constexpr SpecialValue kSpecialValues[] = {
    {'i', std::numeric_limits<double>::infinity(), std::numeric_limits<float>::infinity()},
    {'n', std::bit_cast<double>(kEngineNaNBits), std::bit_cast<float>(kSingleNaNBits)},
    {'m', 0x1p-1022, 0x1p-126f},
    {'M', 0x1.fffffffffffffp1023, 0x1.fffffep127f},
};
static_assert(kSpecialValues[2].value == std::numeric_limits<double>::min());
static_assert(kSpecialValues[2].singleValue == std::numeric_limits<float>::min());
static_assert(kSpecialValues[3].value == std::numeric_limits<double>::max());
static_assert(kSpecialValues[3].singleValue == std::numeric_limits<float>::max());
static_assert(std::bit_cast<uint64_t>(kSpecialValues[1].value) == 0xFFF8000000000000ull);

inline constexpr double kDoubleSpacing = 0x1p-52;  // eps of 1 in double
inline constexpr float kSingleSpacing = 0x1p-23f;  // eps of 1 in single
inline constexpr uint64_t kPiBits = 0x400921FB54442D18ull;
static_assert(std::bit_cast<double>(kPiBits) == 3.141592653589793);

// Sizes at or above this are beyond any dimension an array can have.
inline constexpr double kDimensionLimit = 2147483648.0;

// True when the char array at depth holds exactly the ASCII text.
bool CharArgEquals(EngineContext* ctx, int32_t depth, const char* text) {
  int32_t count = 0;
  void* data = nullptr;
  if (!IsCharArg(ctx, depth) ||
      GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) {
    return false;
  }
  return UnitsEqualText(static_cast<const uint16_t*>(data), count, text);
}

// The row of kNumericClassNames the char array at depth names; kUnknownOpt
// when none.
[[nodiscard]] int FindNumericClass(EngineContext* ctx, int32_t depth,
                                   const NumericClassName** found) {
  for (const NumericClassName* row = kNumericClassNames; row->name != nullptr; ++row) {
    if (CharArgEquals(ctx, depth, row->name)) {
      *found = row;
      return kOk;
    }
  }
  return kUnknownOpt;
}

// The element type of a class row: double, single or an integer type.
constexpr int32_t ElementTypeOf(const NumericClassName& row) {
  if (row.elementSize == kClassSizeDouble) return kDouble;
  if (row.elementSize == kClassSizeSingle) return kSingle;
  return row.elementSize + (row.isUnsigned != 0 ? 128 : 0);
}
static_assert(ElementTypeOf(kNumericClassNames[4]) == kUint16);
static_assert(ElementTypeOf(kNumericClassNames[9]) == kSingle);

[[nodiscard]] int CheckSizedElementCount(const ArraySize& size) {
  if (size.empty) return kOk;
  return CountElements(size.ndims, size.dims) > kMaxSizedElements ? kObjTooLarge : kOk;
}

// Pushes an array of `type` (kDouble, kSingle or an integer type) and class
// (numeric or logical) with uninitialised elements; data receives the first
// element, null when there is none. A two-dimensional shape with no rows
// keeps its columns, so zeros(0.5, 3) is 0 x 3; every other empty shape
// gives 0 x 0.
[[nodiscard]] int PushSizedArray(EngineContext* ctx, int32_t type, int32_t blockClass,
                                 const ArraySize& size, uint8_t** data) {
  *data = nullptr;
  if (size.ndims == 2 && size.dims[0] == 0 && size.dims[1] > 0) {
    if (type == kDouble) return PushRawValue(ctx, 0, 0, size.dims[1], nullptr);
    Cell* p = nullptr;
    if (int rc = PushRawValue(ctx, kKindTypedBlock, ArrayHeaderCells(2), blockClass, &p);
        rc != kOk) {
      return rc;
    }
    const int32_t header[4] = {type, 2, 0, size.dims[1]};
    std::memcpy(p, header, sizeof(header));
    return kOk;
  }
  if (type == kDouble) {
    double* re = nullptr;
    int rc = PushNdDoubleArray(ctx, size.ndims, size.dims, &re, nullptr);
    *data = reinterpret_cast<uint8_t*>(re);
    return rc;
  }
  if (type == kSingle) {
    float* re = nullptr;
    int rc = PushNdSingleArray(ctx, size.ndims, size.dims, &re, nullptr);
    *data = reinterpret_cast<uint8_t*>(re);
    return rc;
  }
  if (blockClass == kClassLogical) return PushLogicalArray(ctx, size.ndims, size.dims, data);
  void* elements = nullptr;
  int rc = PushIntegerArray(ctx, size.ndims, size.dims, ElementSize(type), IsUnsignedType(type),
                            &elements);
  *data = static_cast<uint8_t*>(elements);
  return rc;
}

// Fills count elements with value; with a diagonal step, fills zeros and
// puts value at every step-th element for diagonalCount elements (eye).
template <typename T>
void FillElements(uint8_t* data, int64_t count, T value, int64_t diagonalStep,
                  int64_t diagonalCount) {
  T* p = reinterpret_cast<T*>(data);
  if (diagonalStep == 0) {
    for (int64_t k = 0; k < count; ++k) p[k] = value;
    return;
  }
  for (int64_t k = 0; k < count; ++k) p[k] = T{0};
  for (int64_t k = 0; k < diagonalCount; ++k) p[k * diagonalStep] = value;
}

// Fills an array of `type` with the number value (exact in every class it is
// used with: 0, 1 and the special values in floating classes).
void FillArray(uint8_t* data, int32_t type, int64_t count, double value, int64_t diagonalStep,
               int64_t diagonalCount) {
  if (data == nullptr || count == 0) return;
  switch (type) {
    case kDouble:
      FillElements<double>(data, count, value, diagonalStep, diagonalCount);
      return;
    case kSingle:
      FillElements<float>(data, count, static_cast<float>(value), diagonalStep, diagonalCount);
      return;
    default:
      break;
  }
  // Integer classes only ever receive 0 or 1.
  uint8_t bit = value != 0.0 ? 1 : 0;
  switch (ElementSize(type)) {
    case 1: FillElements<uint8_t>(data, count, bit, diagonalStep, diagonalCount); return;
    case 2: FillElements<uint16_t>(data, count, bit, diagonalStep, diagonalCount); return;
    case 4: FillElements<uint32_t>(data, count, bit, diagonalStep, diagonalCount); return;
    default: FillElements<uint64_t>(data, count, bit, diagonalStep, diagonalCount); return;
  }
}

// The spacing of doubles at x: x with its low 48 bits cleared, subtracted
// from the same with its lowest bit set. Keeps the sign of x; 2^-1074 at 0,
// NaN at infinities and NaN.
double DoubleSpacing(double x) {
  uint64_t t = std::bit_cast<uint64_t>(x) & ~((uint64_t{1} << 48) - 1);
  return std::bit_cast<double>(t | 1) - std::bit_cast<double>(t);
}
float SingleSpacing(float x) {
  uint32_t t = std::bit_cast<uint32_t>(x) & ~((uint32_t{1} << 16) - 1);
  return std::bit_cast<float>(t | 1) - std::bit_cast<float>(t);
}

}  // namespace

int ReadSizeArguments(EngineContext* ctx, int32_t n, SizeVectorRule rule, ArraySize* size,
                      int32_t first) {
  *size = ArraySize{.empty = false, .ndims = 2, .dims = {1, 1}};
  for (int32_t depth = 0; depth < n; ++depth) {
    if (!IsPlainDoubleArg(ctx, first + depth)) return kWrongTypeRetry;
  }
  if (n == 0) return kOk;
  if (n == 1) {
    int32_t rows = 0;
    int32_t cols = 0;
    double* re = nullptr;
    if (int rc = GetRealMatrix(ctx, first, &rows, &cols, &re, nullptr); rc != kOk) return rc;
    int64_t count = static_cast<int64_t>(rows) * cols;
    if (count == 1) {
      double v = re[0];
      if (v > kMaxSquareSide) return kObjTooLarge;
      // Not above 0 (NaN included), or a side that truncates to 0.
      if (!(v >= 1.0)) {
        size->empty = true;
        return kOk;
      }
      size->dims[0] = size->dims[1] = static_cast<int32_t>(v);
      return kOk;
    }
    // Trailing dimensions of 1 are dropped first (a size vector may be longer
    // than the dimensions an array has, as ones(1, 20) is).
    while (count > 2 && re[count - 1] >= 1.0 && re[count - 1] < 2.0) --count;
    if (rule == SizeVectorRule::kCountFirst && count > kMaxDims) return kObjTooLarge;
    for (int64_t k = 0; k < count; ++k) {
      if (!(re[k] >= 1.0)) {
        size->empty = true;
        return kOk;
      }
    }
    if (count > kMaxDims) return kObjTooLarge;
    if (count == 0) {
      size->empty = true;
      return kOk;
    }
    for (int64_t k = 0; k < count; ++k) {
      if (re[k] >= kDimensionLimit) return kObjTooLarge;
      size->dims[k] = static_cast<int32_t>(re[k]);
    }
    size->ndims = static_cast<int32_t>(count);
    return kOk;
  }
  // One scalar per dimension, the last argument first. Trailing dimensions
  // of 1 are dropped, so more arguments than an array has dimensions are
  // fine as long as the extra ones are 1.
  int32_t shown = n;
  bool trailing = true;
  for (int32_t depth = 0; depth < n; ++depth) {
    double v = 0.0;
    if (int rc = GetRealScalarArg(ctx, first + depth, &v); rc != kOk) return rc;
    if (!(v > 0.0)) {
      size->empty = true;
      return kOk;
    }
    if (v >= kDimensionLimit) return kObjTooLarge;
    const int32_t d = n - 1 - depth;
    const auto side = static_cast<int32_t>(v);
    if (trailing && side == 1 && d >= 2) {
      shown = d;
      continue;
    }
    trailing = false;
    if (d >= kMaxDims) return kObjTooLarge;
    size->dims[d] = side;
  }
  size->ndims = shown;
  return kOk;
}

int PushMathConstant(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  switch (selector) {
    case 'i': return PushComplexScalar(ctx, 0.0, 1.0);
    case 'p': return PushRealScalar(ctx, std::bit_cast<double>(kPiBits));
    case 'g': return PushRealScalar(ctx, (std::sqrt(5.0) + 1.0) / 2.0);
    default: return kIllegal;
  }
}

int CreateSpecialValueArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  const SpecialValue* special = nullptr;
  for (const SpecialValue& row : kSpecialValues) {
    if (row.selector == selector) special = &row;
  }
  if (special == nullptr) return kIllegal;
  if (nin == 0) return PushRealScalar(ctx, special->value);

  // The class name stays above the sizes until the result is made: a
  // failed push (a full data stack the host mends) leaves the arguments
  // as they came for the retry.
  int32_t n = nin;
  int32_t first = 0;
  bool single = false;
  if (IsCharArg(ctx, 0)) {
    if (CharArgEquals(ctx, 0, "single")) {
      single = true;
    } else if (!CharArgEquals(ctx, 0, "double")) {
      return kUnknownOpt;
    }
    first = 1;
    --n;
  }
  ArraySize size;
  if (int rc = ReadSizeArguments(ctx, n, SizeVectorRule::kCountFirst, &size, first); rc != kOk) {
    return rc;
  }
  if (size.empty) size = ArraySize{.empty = true, .ndims = 2, .dims = {0, 0}};
  if (int rc = CheckSizedElementCount(size); rc != kOk) return rc;

  int32_t type = single ? kSingle : kDouble;
  uint8_t* data = nullptr;
  if (int rc = PushSizedArray(ctx, type, kClassNumeric, size, &data); rc != kOk) return rc;
  int64_t count = size.empty ? 0 : CountElements(size.ndims, size.dims);
  if (single) {
    FillElements<float>(data, data != nullptr ? count : 0, special->singleValue, 0, 0);
  } else {
    FillElements<double>(data, data != nullptr ? count : 0, special->value, 0, 0);
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int ComputeEpsilon(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin == 0) return PushRealScalar(ctx, kDoubleSpacing);
  if (nin > 1) return kTooManyArgin;
  if (IsCharArg(ctx, 0)) {
    if (CharArgEquals(ctx, 0, "double")) {
      if (int rc = PushRealScalar(ctx, kDoubleSpacing); rc != kOk) return rc;
    } else if (CharArgEquals(ctx, 0, "single")) {
      float* re = nullptr;
      if (int rc = PushNdSingleArray(ctx, 0, nullptr, &re, nullptr); rc != kOk) return rc;
      re[0] = kSingleSpacing;
    } else {
      return kUnknownOpt;
    }
    DropValues(ctx, 1, 1);
    return kOk;
  }
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == kOk) {
    for (int32_t k = 0; k < count; ++k) re[k] = DoubleSpacing(re[k]);
    return im != nullptr ? DropImaginaryPart(ctx) : kOk;
  }
  float* singleRe = nullptr;
  float* singleIm = nullptr;
  if (int rc = GetSingleArray(ctx, 0, nullptr, nullptr, &count, &singleRe, &singleIm); rc != kOk) {
    return rc;
  }
  for (int32_t k = 0; k < count; ++k) singleRe[k] = SingleSpacing(singleRe[k]);
  return singleIm != nullptr ? DropImaginaryPart(ctx) : kOk;
}

int CreateLogicalConstantArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (selector != 't' && selector != 'f') return kIllegal;
  uint8_t value = selector == 't' ? 1 : 0;
  ArraySize size;
  if (int rc = ReadSizeArguments(ctx, nin, SizeVectorRule::kCountFirst, &size); rc != kOk) {
    return rc;
  }
  if (size.empty) size = ArraySize{.empty = true, .ndims = 2, .dims = {0, 0}};
  if (int rc = CheckSizedElementCount(size); rc != kOk) return rc;
  uint8_t* data = nullptr;
  if (int rc = PushSizedArray(ctx, kUint8, kClassLogical, size, &data); rc != kOk) return rc;
  if (data != nullptr) {
    std::memset(data, value, static_cast<size_t>(CountElements(size.ndims, size.dims)));
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int PushIntegerLiteral(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return PushIntegerScalar(ctx, ElementSize(selector), IsUnsignedType(selector), nin);
}

int PushIntegerScalar(EngineContext* ctx, int32_t elementSize, bool isUnsigned, int32_t value) {
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 0, nullptr, elementSize, isUnsigned, &data); rc != kOk) {
    return rc;
  }
  // Conversions to narrower unsigned types keep the low bits.
  switch (elementSize) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(data, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(data, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(data, &v, 4);
      break;
    }
    default: {
      int64_t v = value;  // sign-extended, also for uint64
      std::memcpy(data, &v, 8);
      break;
    }
  }
  return kOk;
}

int AppendValuesToListOpcode(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return AppendValuesToList(ctx, nin);
}

int AppendValuesToList(EngineContext* ctx, int32_t n) {
  if (n < 1) return kBadArg;
  if (!IsListOrCellArg(ctx, 0)) return kWrongTypeRetry;
  // The list goes below the values, which become a list of their own, and
  // comes back on top to be joined after them.
  RollValues(ctx, n, n - 1);
  if (int rc = PackValuesIntoList(ctx, n - 1, false, nullptr, 0); rc != kOk) {
    RollValues(ctx, n, 1);
    return rc;
  }
  RollValues(ctx, 2, 1);
  return JoinLists(ctx, 2);
}

int JoinListsOpcode(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return JoinLists(ctx, nin);
}

int JoinLists(EngineContext* ctx, int32_t n) {
  if (n <= 0) return PushEmptyList(ctx);
  // Every value is checked before anything moves: a damaged cell array
  // found halfway would leave the values below it shifted.
  Cell* base = ctx->dataBase;
  int64_t at = ctx->dataUsed;
  for (int32_t depth = 0; depth < n; ++depth) {
    if (!IsListOrCellArg(ctx, depth)) return kWrongTypeRetry;
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    at -= d->cells;
    if (d->extra == kListCell && GetListKindDims(d, base + at, kListModeCell, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr) != kOk) {
      return kWrongTypeRetry;
    }
  }
  // One pass from the deepest value up: each value's element records move
  // down to follow the previous ones, a cell array's dimension record left
  // out. Nothing moves when no cell array is among them.
  int64_t start = at;  // where the deepest value's data begin
  int64_t read = start;
  int64_t write = start;
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    int64_t cells = d->cells;
    int64_t skip = 0;
    if (d->extra == kListCell) {
      ListElementHeader* first = nullptr;
      if (GetListKindDims(d, base + read, kListModeCell, nullptr, nullptr, nullptr, nullptr,
                          &first) != kOk) {
        return kWrongTypeRetry;
      }
      skip = reinterpret_cast<Cell*>(first) - (base + read);
    }
    if (write != read + skip) {
      std::memmove(base + write, base + read + skip,
                   static_cast<size_t>(cells - skip) * sizeof(Cell));
    }
    write += cells - skip;
    read += cells;
  }
  // The records now lie where the deepest value began: one list descriptor
  // over them replaces the n values.
  DropValues(ctx, 0, n);
  return PushRawValue(ctx, kKindList, write - start, kListPlain, nullptr);
}

int ConvertCellArrayToList(EngineContext* ctx) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsListKind(d->flags) || (d->extra != kListCell && d->extra != kListPlain)) {
    return kWrongType;
  }
  return d->extra == kListCell ? SetListDims(ctx, 0, nullptr) : kOk;
}

int CreateFilledArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (selector != 'c' && selector != 'z' && selector != 'o' && selector != 'e') return kIllegal;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // The class name stays above the sizes until the result is made (see
  // CreateSpecialValueArray).
  int32_t n = nin;
  int32_t first = 0;
  int32_t type = kDouble;
  if (selector != 'c' && n >= 1 && IsCharArg(ctx, 0)) {
    const NumericClassName* row = nullptr;
    if (int rc = FindNumericClass(ctx, 0, &row); rc != kOk) return rc;
    type = ElementTypeOf(*row);
    first = 1;
    --n;
  }
  ArraySize size;
  if (int rc = ReadSizeArguments(ctx, n, SizeVectorRule::kEmptyFirst, &size, first); rc != kOk) {
    return rc;
  }
  if (size.empty) {
    // The same empty value for every class name.
    int rc = selector == 'c' ? PushEmptyCellArray(ctx, 0, nullptr) : PushEmptyMatrix(ctx);
    if (rc != kOk) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  }
  if (selector == 'c') {
    if (int rc = PushEmptyCellArray(ctx, size.ndims, size.dims); rc != kOk) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  }
  if (selector == 'e' && size.ndims > 2) return kBadSize;
  if (int rc = CheckSizedElementCount(size); rc != kOk) return rc;

  uint8_t* data = nullptr;
  if (int rc = PushSizedArray(ctx, type, kClassNumeric, size, &data); rc != kOk) return rc;
  int64_t count = CountElements(size.ndims, size.dims);
  if (selector == 'e') {
    // Ones at (k, k) for k below both dimensions: row-major element
    // k * (columns + 1).
    int64_t diagonal = size.dims[0] < size.dims[1] ? size.dims[0] : size.dims[1];
    FillArray(data, type, count, 1.0, int64_t{size.dims[1]} + 1, diagonal);
  } else {
    FillArray(data, type, count, selector == 'o' ? 1.0 : 0.0, 0, 0);
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int CountDimensions(EngineContext* ctx, int32_t, int32_t, int32_t) {
  int32_t ndims = 0;
  if (GetArgDims(ctx, 0, &ndims, nullptr, nullptr) != kOk) return kWrongTypeRetry;
  if (int rc = PushRealScalar(ctx, ndims); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int ComputeArraySize(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  int32_t dims[kMaxDims] = {0, 0};
  int32_t ndims = 0;
  int32_t argDepth = nin - 1;
  if (GetArgDims(ctx, argDepth, &ndims, dims, nullptr) != kOk) return kWrongTypeRetry;
  // A list or structure reports one dimension and writes [1 or 0, count]:
  // it answers as that row.
  if (ndims < 2) ndims = 2;
  bool nonEmpty = CountElements(ndims, dims) > 0;
  auto dimension = [&](int32_t j) -> double {  // j 1-based
    return j <= ndims ? dims[j - 1] : (nonEmpty ? 1.0 : 0.0);
  };

  if (nin == 2) {
    if (nout > 1) return kTooManyArgout;
    int32_t d = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &d); rc != kOk) return rc;
    if (d < 1) return kBadDim;
    if (int rc = PushRealScalar(ctx, dimension(d)); rc != kOk) return rc;
    DropValues(ctx, 1, 2);
    return kOk;
  }
  if (nout <= 1) {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, ndims, &re, nullptr); rc != kOk) return rc;
    for (int32_t j = 1; j <= ndims; ++j) re[j - 1] = dims[j - 1];
    DropValues(ctx, 1, 1);
    return kOk;
  }
  // One value per output, the last pushed first so that the first ends on
  // top; the last output is its own dimension, not a product of the rest.
  for (int32_t j = nout; j >= 1; --j) {
    if (int rc = PushRealScalar(ctx, dimension(j)); rc != kOk) {
      DropValues(ctx, 0, nout - j);
      return rc;
    }
  }
  DropValues(ctx, nout, 1);
  return kOk;
}

int CountArrayElements(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  int32_t dims[kMaxDims] = {0, 0};
  int32_t ndims = 0;
  if (GetArgDims(ctx, 0, &ndims, dims, nullptr) != kOk) return kWrongTypeRetry;
  if (ndims < 2) ndims = 2;
  double result = 0.0;
  if (selector != 0) {
    result = static_cast<double>(CountElements(ndims, dims));
  } else {
    // The longest dimension, also for an empty array (0 x 3 has length 3).
    for (int32_t i = 0; i < ndims; ++i) result = dims[i] > result ? dims[i] : result;
  }
  if (int rc = PushRealScalar(ctx, result); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int CombineIntoComplex(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re[2] = {};
  double* im[2] = {};
  int32_t arrays[2] = {};
  int rc = GetElementwiseOperands(ctx, 2, &ndims, dims, &count, re, im, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, arrays);
  if (rc == kWrongType) return kWrongTypeRetry;
  if (rc != kOk) return rc;
  double* outRe = nullptr;
  double* outIm = nullptr;
  if (rc = PushNdDoubleArray(ctx, ndims, dims, &outRe, &outIm); rc != kOk) return rc;
  // The real parts of the first operand and of the second, a scalar spread.
  double* planes[2] = {outRe, outIm};
  for (int i = 0; i < 2 && count > 0; ++i) {
    if (arrays[i] != 0) {
      std::memcpy(planes[i], re[i], static_cast<size_t>(count) * sizeof(double));
    } else {
      for (int32_t k = 0; k < count; ++k) planes[i][k] = re[i][0];
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int ExtractRealPart(EngineContext* ctx, int32_t, int32_t, int32_t) {
  ArrayPlanes v;
  if (ReadArrayPlanesAt(ctx, 0, &v) && v.blockClass == kClassNumeric && IsValidIntegerType(v.type)) {
    return kOk;
  }
  // Other values go to the fallback: chars and logicals as doubles, a
  // library class's value to its own method.
  const int rc = DropImaginaryPart(ctx);
  return rc == kWrongType ? kWrongTypeRetry : rc;
}

int ExtractImaginaryPart(EngineContext* ctx, int32_t, int32_t, int32_t) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != kOk) return kWrongTypeRetry;
  if (im != nullptr) {
    std::memmove(re, im, static_cast<size_t>(count) * sizeof(double));
    return DropImaginaryPart(ctx);
  }
  for (int32_t k = 0; k < count; ++k) re[k] = 0.0;
  return kOk;
}


}  // namespace qel
