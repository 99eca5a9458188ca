// The relational and logical operators. Each comparison picks one loop per
// class and operator; each reduction one truth test per class, run over the
// argument without changing it; isequal walks nested values through copies
// pushed on the value stack.
#include "lib/core/compare_ops.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/broadcast_loop.h"
#include "lib/core/dimension_split.h"
#include "lib/core/elementwise_operands.h"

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

// The truth of an operand of the logic operators: logical in place. Single
// arrays have no logical form of their own and go through double first.
[[nodiscard]] int MakeLogicalAt(EngineContext* ctx, int32_t depth) {
  if (GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    if (int rc = ConvertArgToFloatClass(ctx, depth, false, nullptr); rc != 0) return rc;
  }
  return ConvertArgToLogical(ctx, depth);
}

// The bytes of a value that carry its contents: the whole data, except that
// an array block ends with its last element (the rest of its last cell is
// not part of the value).
int64_t ContentBytes(const ValueDescriptor& d, const Cell* data) {
  int64_t bytes = int64_t{d.cells} * 8;
  if (!IsTypedBlock(d.flags) || d.extra < kClassNumeric || d.extra > kClassLogical ||
      d.cells < 1) {
    return bytes;
  }
  const int32_t* header = reinterpret_cast<const int32_t*>(data);
  int32_t ndims = header[1];
  if (ndims < 0 || ArrayHeaderCells(ndims) > d.cells) return bytes;
  int64_t count = 1;
  for (int32_t k = 0; k < ndims; ++k) count *= header[2 + k] > 0 ? header[2 + k] : 0;
  int64_t elements = count * ElementSize(header[0]) * (IsComplexType(header[0]) ? 2 : 1);
  int64_t used = int64_t{ArrayHeaderCells(ndims)} * 8 + elements;
  return used < bytes ? used : bytes;
}

// True when both values are arrays of exactly one class and element type,
// which compare without conversion.
bool SameArrayClass(EngineContext* ctx, int32_t depthA, int32_t depthB) {
  const ValueDescriptor& a = *DescriptorAt(ctx, depthA);
  const ValueDescriptor& b = *DescriptorAt(ctx, depthB);
  if (IsPlainMatrix(a.flags) && IsPlainMatrix(b.flags)) return true;
  if (!IsTypedBlock(a.flags) || !IsTypedBlock(b.flags) || a.extra != b.extra) return false;
  if (a.extra < kClassNumeric || a.extra > kClassLogical || a.cells < 1 || b.cells < 1) {
    return false;
  }
  int32_t typeA = reinterpret_cast<const int32_t*>(DataAt(ctx, depthA))[0];
  int32_t typeB = reinterpret_cast<const int32_t*>(DataAt(ctx, depthB))[0];
  // A complex array compares with a real one of the same precision.
  auto precision = [](int32_t t) {
    return t == kDoubleComplex ? kDouble : t == kSingleComplex ? kSingle : t;
  };
  return precision(typeA) == precision(typeB);
}

// Every element of a plane is zero (a NaN is not).
template <typename T>
bool AllZero(const T* p, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    if (!(p[k] == 0)) return false;
  }
  return true;
}

// Element-wise equality of two planes (NaN equal to nothing); a missing
// imaginary plane must be matched by zeros.
template <typename T>
bool PlanesEqual(const T* ar, const T* ai, const T* br, const T* bi, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    if (!(ar[k] == br[k])) return false;
  }
  if (ai != nullptr && bi != nullptr) {
    for (int64_t k = 0; k < n; ++k) {
      if (!(ai[k] == bi[k])) return false;
    }
    return true;
  }
  if (ai != nullptr) return AllZero(ai, n);
  if (bi != nullptr) return AllZero(bi, n);
  return true;
}

// Equality of two arrays of one class at two depths: dimensions, then
// elements. 45 when they are not double, single, integer, char or logical.
[[nodiscard]] int ArraysEqualAt(EngineContext* ctx, int32_t depthA, int32_t depthB, bool* equal) {
  int32_t ndA = 0;
  int32_t ndB = 0;
  int32_t dimsA[kMaxDims];
  int32_t dimsB[kMaxDims];
  int32_t count = 0;
  if (int rc = GetArgDims(ctx, depthA, &ndA, dimsA, &count); rc != 0) return rc;
  if (int rc = GetArgDims(ctx, depthB, &ndB, dimsB, nullptr); rc != 0) return rc;
  *equal = false;
  if (ndA != ndB) return kOk;
  for (int32_t d = 0; d < ndA; ++d) {
    if (dimsA[d] != dimsB[d]) return kOk;
  }
  double* ar = nullptr;
  double* ai = nullptr;
  double* br = nullptr;
  double* bi = nullptr;
  if (GetDoubleArray(ctx, depthA, nullptr, nullptr, nullptr, &ar, &ai) == kOk &&
      GetDoubleArray(ctx, depthB, nullptr, nullptr, nullptr, &br, &bi) == kOk) {
    *equal = PlanesEqual(ar, ai, br, bi, count);
    return kOk;
  }
  float* sar = nullptr;
  float* sai = nullptr;
  float* sbr = nullptr;
  float* sbi = nullptr;
  if (GetSingleArray(ctx, depthA, nullptr, nullptr, nullptr, &sar, &sai) == kOk &&
      GetSingleArray(ctx, depthB, nullptr, nullptr, nullptr, &sbr, &sbi) == kOk) {
    *equal = PlanesEqual(sar, sai, sbr, sbi, count);
    return kOk;
  }
  int32_t sizeA = 0;
  int32_t sizeB = 0;
  void* da = nullptr;
  void* db = nullptr;
  if (GetIntBlock(ctx, depthA, nullptr, nullptr, nullptr, &sizeA, nullptr, &da) == kOk &&
      GetIntBlock(ctx, depthB, nullptr, nullptr, nullptr, &sizeB, nullptr, &db) == kOk) {
    *equal = sizeA == sizeB &&
             std::memcmp(da, db, static_cast<size_t>(int64_t{count} * sizeA)) == 0;
    return kOk;
  }
  return kWrongType;
}

[[nodiscard]] int ValuesEqualAt(EngineContext* ctx, int32_t depthA, int32_t depthB, bool* equal);

// Compares the two values on top (copies pushed for the comparison) and
// removes them, whatever the outcome.
[[nodiscard]] int CompareAndDropTopPair(EngineContext* ctx, bool* equal) {
  int rc = CheckArgTypes(ctx, 2, nullptr);
  if (rc == 0) rc = ValuesEqualAt(ctx, 1, 0, equal);
  DropValues(ctx, 0, 2);
  return rc;
}

// A copy of a nested element pushed for a comparison: the full stacks give
// the codes of a variable's element, 2 and 4.
int NestedCopyCode(int rc) {
  if (rc == kStackOverflow) return kStackOverflowVar;
  if (rc == kDataOverflow) return kDataOverflowVar;
  return rc;
}

// Structures: the same number of fields, and for each field of b the field
// of a with that name equal to it.
[[nodiscard]] int StructsEqualAt(EngineContext* ctx, int32_t depthA, int32_t depthB, bool* equal) {
  *equal = false;
  int32_t fieldsA = 0;
  int32_t fieldsB = 0;
  if (int rc = GetListKindDimsArg(ctx, depthA, kListModeStruct, nullptr, nullptr, nullptr,
                                  &fieldsA, nullptr);
      rc != 0) {
    return kOk;  // not a structure: unequal
  }
  if (int rc = GetListKindDimsArg(ctx, depthB, kListModeStruct, nullptr, nullptr, nullptr,
                                  &fieldsB, nullptr);
      rc != 0) {
    return rc;
  }
  if (fieldsA != fieldsB) return kOk;
  for (int32_t f = 1; f <= fieldsB; ++f) {
    const char* name = nullptr;
    int32_t length = 0;
    if (int rc = GetStructFieldName(ctx, depthB, f, &name, &length); rc != 0) return rc;
    int rc = PushStructFieldByName(ctx, depthA, name, length);
    if (rc == kUndefField) return kOk;
    if (rc != 0) return NestedCopyCode(rc);
    rc = PushStructFieldByName(ctx, depthB + 1, name, length);
    if (rc != 0) {
      DropValues(ctx, 0, 1);
      return NestedCopyCode(rc);
    }
    bool same = false;
    if (int rc2 = CompareAndDropTopPair(ctx, &same); rc2 != 0) return rc2;
    if (!same) return kOk;
  }
  *equal = true;
  return kOk;
}

// Pushes a copy of the element record `offset` cells into the data of the
// value at `depth`.
[[nodiscard]] int PushRecordCopy(EngineContext* ctx, int32_t depth, int64_t offset) {
  const Cell* record = DataAt(ctx, depth) + offset;
  ListElementHeader h;
  std::memcpy(&h, record, sizeof h);
  Cell* copy = nullptr;
  if (int rc = PushRawValue(ctx, h.flags, h.cells, h.extra, &copy); rc != 0) {
    return NestedCopyCode(rc);
  }
  // The push appends above: the record has not moved.
  std::memcpy(copy, record + kListRecordHeaderCells, static_cast<size_t>(h.cells) * sizeof(Cell));
  return kOk;
}

// Lists, cell arrays and value sequences: the same kind, the same number of
// records, and the records equal in order (a cell array's dimension record
// included).
[[nodiscard]] int ListsEqualAt(EngineContext* ctx, int32_t depthA, int32_t depthB, bool* equal) {
  *equal = false;
  const ValueDescriptor a = *DescriptorAt(ctx, depthA);
  const ValueDescriptor b = *DescriptorAt(ctx, depthB);
  if (!IsListKind(a.flags) || a.extra != b.extra) return kOk;
  int32_t countA = 0;
  int32_t countB = 0;
  if (int rc = GetListElements(ctx, depthA, &countA, nullptr); rc != 0) return rc;
  if (int rc = GetListElements(ctx, depthB, &countB, nullptr); rc != 0) return rc;
  if (countA != countB) return kOk;
  // Records are followed by offsets, since the values' addresses are
  // recomputed after every push.
  int64_t offsetA = 0;
  int64_t offsetB = 0;
  for (int32_t r = 0; r < countA; ++r) {
    if (int rc = PushRecordCopy(ctx, depthA, offsetA); rc != 0) return rc;
    if (int rc = PushRecordCopy(ctx, depthB + 1, offsetB); rc != 0) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    offsetA += kListRecordHeaderCells + DescriptorAt(ctx, 1)->cells;
    offsetB += kListRecordHeaderCells + DescriptorAt(ctx, 0)->cells;
    bool same = false;
    if (int rc = CompareAndDropTopPair(ctx, &same); rc != 0) return rc;
    if (!same) return kOk;
  }
  *equal = true;
  return kOk;
}

// isequal of the values at two depths, which stay as they are: arrays of
// different classes are compared as converted copies.
int ValuesEqualAt(EngineContext* ctx, int32_t depthA, int32_t depthB, bool* equal) {
  *equal = false;
  const ValueDescriptor a = *DescriptorAt(ctx, depthA);
  const ValueDescriptor b = *DescriptorAt(ctx, depthB);
  if (IsListKind(b.flags)) {
    if (b.extra == kListStruct || b.extra == kListStructArray) {
      return StructsEqualAt(ctx, depthA, depthB, equal);
    }
    return ListsEqualAt(ctx, depthA, depthB, equal);
  }
  if (IsListKind(a.flags)) return kOk;
  if (SameArrayClass(ctx, depthA, depthB)) return ArraysEqualAt(ctx, depthA, depthB, equal);
  // Copies in the common class: b's copy ends on top.
  if (int rc = CopyValuesToTop(ctx, depthA, 1); rc != 0) return rc;
  if (int rc = CopyValuesToTop(ctx, depthB + 1, 1); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int rc = ConvertArgsToCommonClass(ctx, 2);
  if (rc == 0) rc = ArraysEqualAt(ctx, 1, 0, equal);
  DropValues(ctx, 0, 2);
  return rc;
}

bool IsClassifyTest(int32_t test) { return test == 'f' || test == 'i' || test == 'n'; }

}  // namespace

int CompareElementwise(EngineContext* ctx, int32_t op) {
  if (op != '=' && op != '~' && op != '<' && op != '>' && op != 'L' && op != 'G') {
    return kNotSupported;
  }
  ElementwisePair p;
  if (int rc = ReadElementwisePair(ctx, &p); rc != 0) return rc;
  // Both operands now have one class; anything else cannot occur.
  bool doubles = IsDoublePair(p);
  bool singles = IsSinglePair(p);
  if (!doubles && !singles && !IsIntegerPair(p)) return kWrongTypeRetry;

  const int32_t count = p.count;
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, p.ndims, p.dims, &out); rc != 0) return rc;
  // a > b is b < a and a >= b is b <= a. Operand 0 is the left (deeper).
  bool swap = op == '>' || op == 'G';
  int32_t loopOp = op == '>' ? '<' : op == 'G' ? 'L' : op;
  int ia = swap ? 1 : 0;
  int ib = swap ? 0 : 1;
  bool aArray = p.isArray[ia] != 0;
  bool bArray = p.isArray[ib] != 0;
  if (doubles) {
    CompareFloats(loopOp, p.re[ia], p.im[ia], aArray, p.re[ib], p.im[ib], bArray, out, count);
  } else if (singles) {
    CompareFloats(loopOp, p.singleRe[ia], p.singleIm[ia], aArray, p.singleRe[ib], p.singleIm[ib],
                  bArray, out, count);
  } else {
    const void* a = p.intData[ia];
    const void* b = p.intData[ib];
    switch (p.intSize[0] * (p.intUnsigned[0] ? -1 : 1)) {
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
  // The dimension is read in place: the arguments go only with the result
  // pushed, so that a retry after memory growth finds them all.
  int32_t dim = -1;
  if (nin >= 2) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != 0) return rc;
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
  if (GetDoubleArray(ctx, argDepth, &ndims, dims, &count, &re, &im) != kOk) {
    // Checked above: an integer, char or logical block.
    if (int rc = GetIntBlock(ctx, argDepth, &ndims, dims, &count, &size, nullptr, &data);
        rc != 0) {
      return kWrongTypeRetry;
    }
  }
  if (count == 0) {
    // The result goes on top before the argument goes, so that a failed
    // push leaves the argument in place.
    if (int rc = PushLogicalScalar(ctx, all != 0 ? 1 : 0); rc != 0) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  }

  DimensionSplit split = SplitAlongDimension(ndims, dims, &dim);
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
  DropValues(ctx, 1, nin);
  return kOk;
}

int CombineLogicalElementwise(EngineContext* ctx, int32_t op) {
  if (op != '&' && op != '|' && op != '^') return kNotSupported;
  if (CheckArgTypes(ctx, 2, nullptr) != 0) return kWrongTypeRetry;
  if (int rc = MakeLogicalAt(ctx, 1); rc != 0) return rc;
  if (int rc = MakeLogicalAt(ctx, 0); rc != 0) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  void* data[2] = {};
  int32_t sizes[2] = {};
  bool isUnsigned[2] = {};
  int32_t isArray[2] = {};
  if (int rc = GetElementwiseOperands(ctx, 2, &ndims, dims, &count, nullptr, nullptr, nullptr,
                                      nullptr, data, sizes, isUnsigned, isArray);
      rc != 0) {
    return rc;
  }
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, ndims, dims, &out); rc != 0) return rc;
  const uint8_t* a = static_cast<const uint8_t*>(data[0]);
  const uint8_t* b = static_cast<const uint8_t*>(data[1]);
  bool aArray = isArray[0] != 0;
  bool bArray = isArray[1] != 0;
  // Logical elements hold 0 or 1, so the bit operations are the logic.
  switch (op) {
    case '&':
      ForEachPair(a, aArray, b, bArray, out, count, [](uint8_t x, uint8_t y) -> uint8_t {
        return x & y;
      });
      break;
    case '|':
      ForEachPair(a, aArray, b, bArray, out, count, [](uint8_t x, uint8_t y) -> uint8_t {
        return x | y;
      });
      break;
    default:
      ForEachPair(a, aArray, b, bArray, out, count, [](uint8_t x, uint8_t y) -> uint8_t {
        return x ^ y;
      });
      break;
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int CompareIdentical(EngineContext* ctx, int32_t negate) {
  const ValueDescriptor a = *DescriptorAt(ctx, 1);
  const ValueDescriptor b = *DescriptorAt(ctx, 0);
  // The kind bits only: the bits above them count loop steps, not content.
  bool same = (a.flags & kKindMask) == (b.flags & kKindMask) && a.cells == b.cells &&
              a.extra == b.extra;
  if (same) {
    const Cell* da = DataAt(ctx, 1);
    const Cell* db = DataAt(ctx, 0);
    int64_t bytes = ContentBytes(a, da);
    same = bytes == ContentBytes(b, db) &&
           std::memcmp(da, db, static_cast<size_t>(bytes)) == 0;
  }
  if (int rc = PushLogicalScalar(ctx, same != (negate != 0) ? 1 : 0); rc != 0) return rc;
  DropValues(ctx, 1, 2);
  return kOk;
}

int TestDeepEquality(EngineContext* ctx, int32_t n) {
  if (n < 1) return kTooFewArgin;
  if (CheckArgTypes(ctx, n, nullptr) != 0) return kWrongTypeRetry;
  bool equal = true;
  for (int32_t k = 0; k + 1 < n && equal; ++k) {
    if (int rc = ValuesEqualAt(ctx, k + 1, k, &equal); rc != 0) return rc;
  }
  if (int rc = PushLogicalScalar(ctx, equal ? 1 : 0); rc != 0) return rc;
  DropValues(ctx, 1, n);
  return kOk;
}

int ClassifyFloatValues(EngineContext* ctx, int32_t test) {
  if (!IsClassifyTest(test)) return kNotSupported;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, &ndims, dims, &count, &re, &im) != kOk) return kWrongTypeRetry;
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, ndims, dims, &out); rc != 0) return rc;
  switch (test) {
    case 'f':
      for (int64_t k = 0; k < count; ++k) {
        out[k] = std::isfinite(re[k]) && (im == nullptr || std::isfinite(im[k]));
      }
      break;
    case 'i':
      for (int64_t k = 0; k < count; ++k) {
        out[k] = std::isinf(re[k]) || (im != nullptr && std::isinf(im[k]));
      }
      break;
    default:
      for (int64_t k = 0; k < count; ++k) {
        out[k] = std::isnan(re[k]) || (im != nullptr && std::isnan(im[k]));
      }
      break;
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

int CombineLogicalHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return CombineLogicalElementwise(ctx, selector);
}

int CompareIdenticalHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return CompareIdentical(ctx, selector);
}

int TestDeepEqualityHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return TestDeepEquality(ctx, nin);
}

int ClassifyFloatHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ClassifyFloatValues(ctx, selector);
}

}  // namespace qel
