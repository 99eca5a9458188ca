// Element functions, class and shape predicates and class conversions. The
// conversions lean on the value layer's in-place converters; the element
// functions rewrite the real plane and then drop the imaginary one.
#include "lib/core/element_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/real_scalar_kernels.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/string_functions.h"

namespace qel {
namespace {

// The 45 of a value-layer reader or converter, for an operand this built-in
// does not take, becomes 46 so that the interpreter may convert or dispatch.
int RefusedAsRetry(int rc) { return rc == kWrongType ? kWrongTypeRetry : rc; }

// Replaces the top value by a logical scalar; the push comes first, so that
// a full stack leaves the argument in place.
[[nodiscard]] int ReplaceTopByTruth(EngineContext* ctx, bool value) {
  if (int rc = PushLogicalScalar(ctx, value ? 1 : 0); rc != 0) return rc;
  // The push moved the argument from depth 0 to depth 1, so one value is removed at depth 1 and
  // the new scalar stays on top.
  DropValues(ctx, 1, 1);
  return kOk;
}

// The shape of a double, single, integer, char or logical array; 45 for
// other values.
[[nodiscard]] int GetArrayShape(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                                int32_t* count) {
  // The getters are tried in turn and the first that accepts the value fills the shape. Callers
  // pass null for the outputs they do not need and compare the result with kOk only.
  if (GetDoubleArray(ctx, depth, ndims, dims, count, nullptr, nullptr) == kOk) return kOk;
  if (GetSingleArray(ctx, depth, ndims, dims, count, nullptr, nullptr) == kOk) return kOk;
  return GetIntBlock(ctx, depth, ndims, dims, count, nullptr, nullptr, nullptr);
}

// Reverses the bytes of each of count elements of `size` bytes.
void ReverseElementBytes(void* data, int64_t count, int32_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  // One-byte elements come out unchanged. A two-byte 258 (0x0102) becomes 513 (0x0201).
  for (int64_t k = 0; k < count; ++k, p += size) std::reverse(p, p + size);
}

// A class name of cast and typecast: the element type of the result and
// its block class (numeric, char or logical).
struct CastTarget {
  const char* name;
  int32_t elementType;
  // Needed because elementType alone is ambiguous: char shares kUint16 with uint16, and logical
  // shares kUint8 with uint8.
  int32_t blockClass;
};

inline constexpr CastTarget kCastTargets[] = {
    {"double", kDouble, kClassNumeric},  {"single", kSingle, kClassNumeric},
    {"char", kUint16, kClassChar},       {"logical", kUint8, kClassLogical},
    {"int8", kInt8, kClassNumeric},      {"int16", kInt16, kClassNumeric},
    {"int32", kInt32, kClassNumeric},    {"int64", kInt64, kClassNumeric},
    {"uint8", kUint8, kClassNumeric},    {"uint16", kUint16, kClassNumeric},
    {"uint32", kUint32, kClassNumeric},  {"uint64", kUint64, kClassNumeric},
};
// Longest class name above: longer texts match nothing.
inline constexpr int kLongestCastName = 7;

// Checked at compile time because FindCastTarget rejects longer texts before it looks at the
// table: a new name of eight letters could never match unless kLongestCastName grew with it.
constexpr bool CastTargetsAreShort() {
  for (const CastTarget& t : kCastTargets) {
    int n = 0;
    while (t.name[n] != 0) ++n;
    if (n > kLongestCastName) return false;
  }
  return true;
}
static_assert(CastTargetsAreShort());

// The target named by the char array on top (exact, case-sensitive); null
// when the text names none.
const CastTarget* FindCastTarget(EngineContext* ctx) {
  int32_t count = 0;
  void* data = nullptr;
  // GetIntBlock also accepts integer and logical blocks, so the caller must already have
  // established that the top value is text. Only then is reading the data as 16-bit units below
  // valid.
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk) return nullptr;
  if (count > kLongestCastName) return nullptr;
  const uint16_t* units = static_cast<const uint16_t*>(data);
  for (const CastTarget& t : kCastTargets) {
    if (UnitsEqualText(units, count, t.name)) return &t;
  }
  return nullptr;
}

// A single array has no logical form of its own: it goes through double.
[[nodiscard]] int ConvertToLogicalAt(EngineContext* ctx, int32_t depth) {
  if (GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    // The flag false selects double, true selects single. The conversion happens in place, so the
    // depth is still right for the logical step that follows.
    if (int rc = ConvertArgToFloatClass(ctx, depth, false, nullptr); rc != 0) return rc;
  }
  return ConvertArgToLogical(ctx, depth);
}

// cast: converts the value at depth 1 in place.
[[nodiscard]] int CastValue(EngineContext* ctx, const CastTarget& t) {
  if (t.elementType == kDouble || t.elementType == kSingle) {
    return ConvertArgToFloatClass(ctx, 1, t.elementType == kSingle, nullptr);
  }
  // Must come before the integer path: logical has the element type kUint8, and a conversion to
  // that type would truncate 0.5 to 0, while as a logical any non-zero value is true.
  if (t.blockClass == kClassLogical) return ConvertToLogicalAt(ctx, 1);
  int32_t size = ElementSize(t.elementType);
  if (int rc = ConvertArgToIntegerClass(ctx, 1, size, IsUnsignedType(t.elementType), false);
      rc != 0) {
    return rc;
  }
  // The integer conversion yields 16-bit unsigned units, which is also how a char array is stored.
  // Only the class mark in the descriptor remains to be changed.
  if (t.blockClass == kClassChar) DescriptorAt(ctx, 1)->extra = kClassChar;
  return kOk;
}

// typecast: pushes the bytes of the value at depth 1 as an array of the
// target class.
[[nodiscard]] int ReinterpretValue(EngineContext* ctx, const CastTarget& t) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  int64_t elementBytes = 0;
  const void* source = nullptr;
  double* re = nullptr;
  float* sre = nullptr;
  int32_t size = 0;
  void* data = nullptr;
  // Each branch records the element width and the start of the data, so that the rest can work on
  // plain bytes. For floating-point arrays only the real plane is requested, so an imaginary part
  // does not contribute.
  if (GetDoubleArray(ctx, 1, &ndims, dims, &count, &re, nullptr) == kOk) {
    elementBytes = 8;
    source = re;
  } else if (GetSingleArray(ctx, 1, &ndims, dims, &count, &sre, nullptr) == kOk) {
    elementBytes = 4;
    source = sre;
  } else if (GetIntBlock(ctx, 1, &ndims, dims, &count, &size, nullptr, &data) == kOk) {
    elementBytes = size;
    source = data;
  } else {
    return kWrongTypeRetry;
  }
  // Computed in 64 bits because the byte count can pass the 32-bit range although the element
  // count fits: 300 million doubles take 2.4 billion bytes.
  const int64_t bytes = elementBytes * count;
  const int64_t targetSize = ElementSize(t.elementType);
  // Three int8 elements cannot become int16, as 3 % 2 is 1; four of them give two.
  if (bytes % targetSize != 0) return kBadSize;
  const int64_t n = bytes / targetSize;
  // A narrower target multiplies the element count, by 8 from double to uint8, so a valid source
  // can still exceed what a 32-bit dimension holds.
  if (n > INT32_MAX) return kObjTooLarge;
  int32_t shape[2] = {0, 0};
  // An empty source keeps the 0 by 0 shape. A 1 by 2 double read as single has 16 bytes, hence n =
  // 4 and a 1 by 4 row; a 3 by 1 double gives a 6 by 1 column. Anything that is not a
  // two-dimensional single row, a 2 by 2 matrix included, becomes a column in storage order.
  if (count > 0 && dims[0] > 0) {
    bool row = ndims == 2 && dims[0] == 1;
    shape[0] = row ? 1 : static_cast<int32_t>(n);
    shape[1] = row ? static_cast<int32_t>(n) : 1;
  }
  void* out = nullptr;
  int rc = kOk;
  if (t.elementType == kDouble) {
    double* p = nullptr;
    rc = PushNewMatrix(ctx, shape[0], shape[1], &p, nullptr);
    out = p;
  } else if (t.elementType == kSingle) {
    float* p = nullptr;
    rc = PushNdSingleArray(ctx, 2, shape, &p, nullptr);
    // The char and logical cases below are chosen by block class and must precede the integer
    // case, which would otherwise take them for uint16 and uint8.
    out = p;
  } else if (t.blockClass == kClassChar) {
    uint16_t* p = nullptr;
    rc = PushCharArray(ctx, 2, shape, &p);
    out = p;
  } else if (t.blockClass == kClassLogical) {
    uint8_t* p = nullptr;
    rc = PushLogicalArray(ctx, 2, shape, &p);
    out = p;
  } else {
    rc = PushIntegerArray(ctx, 2, shape, static_cast<int32_t>(targetSize),
                          IsUnsignedType(t.elementType), &out);
  }
  if (rc != 0) return rc;
  // The push appends above the operands: the source has not moved.
  if (bytes > 0) std::memcpy(out, source, static_cast<size_t>(bytes));
  // Removes both operands, the class name and the source, from beneath the result. The source had
  // to stay until its bytes were copied.
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace

int ComputeAbsoluteValue(EngineContext* ctx) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != kOk) return kWrongTypeRetry;
  if (im == nullptr) {
    for (int64_t k = 0; k < count; ++k) re[k] = std::fabs(re[k]);
    return kOk;
  }
  // The modulus replaces the real part while the imaginary plane is still being read, so that
  // plane can be dropped only after the loop. The element 3 + 4i becomes 5.
  for (int64_t k = 0; k < count; ++k) re[k] = ScaledModulus(re[k], im[k]);
  return DropImaginaryPart(ctx);
}

int ComputePhaseAngle(EngineContext* ctx) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != kOk) return kWrongTypeRetry;
  if (im == nullptr) {
    // A NaN has no direction: its angle is NaN, not the angle of a negative number.
    for (int64_t k = 0; k < count; ++k) re[k] = std::isnan(re[k]) ? re[k] : re[k] < 0 ? kPi : 0;
    return kOk;
  }
  // Unlike the real branch, this one sees the sign of a zero imaginary part: -1 + 0i gives pi, but
  // -1 - 0i gives -pi.
  for (int64_t k = 0; k < count; ++k) re[k] = std::atan2(im[k], re[k]);
  return DropImaginaryPart(ctx);
}

int ComputeSignum(EngineContext* ctx) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != kOk) return kWrongTypeRetry;
  if (im == nullptr) {
    for (int64_t k = 0; k < count; ++k) re[k] = SignReal(re[k]);
    return kOk;
  }
  for (int64_t k = 0; k < count; ++k) {
    double x = re[k];
    double y = im[k];
    // Zero is left as it is, since dividing it by its modulus would be 0 / 0 and give NaN.
    if (x == 0 && y == 0) continue;
    // The direct formula serves ordinary values, as 3 + 4i with m = 5 gives 0.6 + 0.8i. For 1e200
    // + 1e200i the squares overflow and m is infinite, which sends the element to the scaled
    // modulus.
    double m = std::sqrt(x * x + y * y);
    // Squares that overflow or underflow would give 0 or NaN for a number
    // of perfectly ordinary direction: the scaled modulus does not.
    if (!std::isfinite(m) || m == 0) m = ScaledModulus(x, y);
    re[k] = x / m;
    im[k] = y / m;
  }
  // No DropImaginaryPart here, unlike in the two functions above: both planes hold the result.
  return kOk;
}

int TestCharKind(EngineContext* ctx) { return ReplaceTopByTruth(ctx, IsCharArg(ctx, 0)); }

int TestLogicalKind(EngineContext* ctx) { return ReplaceTopByTruth(ctx, IsLogicalArg(ctx, 0)); }

int TestNumericKind(EngineContext* ctx) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  // The class mark is consulted only for typed blocks, where it separates numeric blocks from char
  // and logical ones. The answer is computed before the push, after which depth 0 would be the
  // result itself.
  bool numeric = IsPlainMatrix(d->flags) || (IsTypedBlock(d->flags) && d->extra == kClassNumeric);
  return ReplaceTopByTruth(ctx, numeric);
}

int TestFloatKind(EngineContext* ctx) {
  bool isFloat = GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk ||
                 GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
  return ReplaceTopByTruth(ctx, isFloat);
}

int TestIntegerKind(EngineContext* ctx) {
  // Only the getter's acceptance counts. The class mark is not examined, so char and logical
  // blocks answer true here although TestNumericKind rejects them.
  bool isInteger =
      GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
  return ReplaceTopByTruth(ctx, isInteger);
}

int TestScalarShape(EngineContext* ctx) {
  int32_t count = 0;
  if (GetArrayShape(ctx, 0, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
  // The total element count decides, so the number of dimensions does not matter: 1 by 1 by 1 is a
  // scalar as well.
  return ReplaceTopByTruth(ctx, count == 1);
}

int TestVectorShape(EngineContext* ctx, int32_t shape) {
  // The letter is checked before the value, so a bad one gives kIllegal whatever is on the stack.
  if (shape != 'v' && shape != 'c' && shape != 'r' && shape != 'm') return kIllegal;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  if (GetArrayShape(ctx, 0, &ndims, dims, nullptr) != kOk) return kWrongTypeRetry;
  bool flat = ndims == 2;
  // A 0 by 5 array is a row, and therefore a vector, but not a column. A 1 by 1 by 3 array fails
  // all four tests because it is not flat.
  bool row = flat && dims[0] <= 1;
  bool column = flat && dims[1] <= 1;
  bool result = shape == 'm' ? flat : shape == 'r' ? row : shape == 'c' ? column : row || column;
  return ReplaceTopByTruth(ctx, result);
}

int SwapByteOrder(EngineContext* ctx) {
  int32_t count = 0;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    // The count and data pointer are fetched after the drop, so that they describe the real array
    // that is left. The first getter call only tested the class.
    if (int rc = DropImaginaryPart(ctx); rc != 0) return rc;
    double* re = nullptr;
    if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != 0) {
      return rc;
    }
    ReverseElementBytes(re, count, 8);
    return kOk;
  }
  if (GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    if (int rc = DropImaginaryPart(ctx); rc != 0) return rc;
    float* re = nullptr;
    if (int rc = GetSingleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != 0) {
      return rc;
    }
    ReverseElementBytes(re, count, 4);
    return kOk;
  }
  int32_t size = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) != kOk) {
    return kWrongTypeRetry;
  }
  // The width comes from the block itself, so one loop serves all integer classes, char and
  // logical.
  ReverseElementBytes(data, count, size);
  return kOk;
}

int ConvertToDouble(EngineContext* ctx) {
  // Only the code 45 is turned into 46; any other failure reaches the caller unchanged.
  return RefusedAsRetry(ConvertArgToFloatClass(ctx, 0, false, nullptr));
}

int ConvertToSingle(EngineContext* ctx) {
  return RefusedAsRetry(ConvertArgToFloatClass(ctx, 0, true, nullptr));
}

int ConvertToIntegerClass(EngineContext* ctx, int32_t elementType) {
  // The code is validated before it is split into a byte size and a signedness for the converter.
  if (!IsIntegerType(elementType)) return kIllegal;
  return RefusedAsRetry(ConvertArgToIntegerClass(ctx, 0, ElementSize(elementType),
                                                 IsUnsignedType(elementType), false));
}

int ConvertToLogicalOrNot(EngineContext* ctx, int32_t negate) {
  if (int rc = ConvertArgToLogical(ctx, 0); rc != 0) return RefusedAsRetry(rc);
  if (negate == 0) return kOk;
  int32_t count = 0;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data); rc != 0) {
    return rc;
  }
  uint8_t* p = static_cast<uint8_t*>(data);
  // The logical form has one byte per element. Comparing with 0 stores exactly 0 or 1, which a
  // bitwise complement would not.
  for (int64_t k = 0; k < count; ++k) p[k] = p[k] == 0 ? 1 : 0;
  return kOk;
}

int ConvertToCharArray(EngineContext* ctx, int32_t n) {
  if (n <= 0) {
    uint16_t* p = nullptr;
    // Nothing is taken from the stack in this case; the empty array is simply added.
    return PushCharRow(ctx, 0, &p);
  }
  if (CheckArgTypes(ctx, n, nullptr) != 0) return kWrongTypeRetry;
  // Every operand is checked before any is converted: a 46 after an earlier
  // operand was already turned into code units would send the interpreter's
  // retry in double round and round (it converts that operand back).
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    const bool convertible =
        GetDoubleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk ||
        GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk ||
        GetIntBlock(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk;
    if (!convertible) return depth == 0 ? kWrongTypeRetry : kWrongType;
  }
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    // From here on every operand is a block of 16-bit units, which the copy loop below relies on
    // when it casts the data pointers.
    if (int rc = ConvertArgToIntegerClass(ctx, depth, 2, true, false); rc != 0) return rc;
  }
  // A lone operand was converted in place and keeps its shape, so more than two dimensions are
  // allowed here, and no padding or copying is needed.
  if (n == 1) {
    DescriptorAt(ctx, 0)->extra = kClassChar;
    return kOk;
  }
  // Summed in 64 bits, because the row counts of several operands can together exceed the 32-bit
  // limit tested after the loop.
  int64_t rows = 0;
  int32_t cols = 0;
  for (int32_t depth = 0; depth < n; ++depth) {
    int32_t ndims = 0;
    int32_t dims[kMaxDims];
    int32_t count = 0;
    if (int rc = GetIntBlock(ctx, depth, &ndims, dims, &count, nullptr, nullptr, nullptr);
        rc != 0) {
      return rc;
    }
    if (ndims != 2) return kBadSize;
    // Empty operands add neither a row nor width: 'ab', '' and 'xyz' give a 2 by 3 result. The
    // copy loop must skip the same operands, or its rows would run past the end of the array.
    if (count == 0) continue;
    rows += dims[0];
    cols = std::max(cols, dims[1]);
  }
  if (rows > INT32_MAX) return kObjTooLarge;
  int32_t shape[2] = {static_cast<int32_t>(rows), cols};
  uint16_t* out = nullptr;
  if (int rc = PushCharArray(ctx, 2, shape, &out); rc != 0) return rc;
  std::fill(out, out + rows * cols, uint16_t{' '});
  // Operands in source order: the deepest first.
  uint16_t* row = out;
  // The result now occupies depth 0, so the operands have moved from depths 0 to n - 1 to depths 1
  // to n.
  for (int32_t depth = n; depth >= 1; --depth) {
    int32_t dims[kMaxDims];
    int32_t count = 0;
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, depth, nullptr, dims, &count, nullptr, nullptr, &data); rc != 0) {
      return rc;
    }
    if (count == 0) continue;
    const uint16_t* src = static_cast<const uint16_t*>(data);
    // Source rows lie dims[1] units apart, result rows cols units apart. With 'ab' above 'xyz',
    // the first copy moves two units and leaves the space already filled in as the third; row then
    // advances by 3.
    for (int32_t r = 0; r < dims[0]; ++r, row += cols) {
      std::memcpy(row, src + int64_t{r} * dims[1], static_cast<size_t>(dims[1]) * 2);
    }
  }
  DropValues(ctx, 1, n);
  return kOk;
}

int CastNumericClass(EngineContext* ctx, int32_t reinterpret) {
  // The operand types are settled before anything is converted, so a retry finds both values
  // unchanged.
  if (CheckArgTypes(ctx, 2, "AS") != 0 && CheckArgTypes(ctx, 2, "BS") != 0 &&
      CheckArgTypes(ctx, 2, "jS") != 0) {
    return kWrongTypeRetry;
  }
  const CastTarget* target = FindCastTarget(ctx);
  if (target == nullptr) return kUnknownOpt;
  // ReinterpretValue removes both operands itself. CastValue works in place below the class name,
  // which is why only that path has to drop the name afterwards.
  if (reinterpret != 0) return ReinterpretValue(ctx, *target);
  if (int rc = CastValue(ctx, *target); rc != 0) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

// The handlers give each operation the common signature of the opcode table. Parameters an
// operation does not use stay unnamed.
int AbsoluteValueHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ComputeAbsoluteValue(ctx);
}

int PhaseAngleHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ComputePhaseAngle(ctx);
}

int SignumHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ComputeSignum(ctx); }

int CharKindHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return TestCharKind(ctx); }

int LogicalKindHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return TestLogicalKind(ctx);
}

int NumericKindHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return TestNumericKind(ctx);
}

int FloatKindHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return TestFloatKind(ctx); }

int IntegerKindHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return TestIntegerKind(ctx);
}

int ScalarShapeHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return TestScalarShape(ctx);
}

int VectorShapeHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  // The selector is the shape letter stored in the table row, such as 'r' for kOpIsrow.
  return TestVectorShape(ctx, selector);
}

int SwapByteOrderHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return SwapByteOrder(ctx);
}

int ToDoubleHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ConvertToDouble(ctx); }

int ToSingleHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ConvertToSingle(ctx); }

int ToIntegerClassHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ConvertToIntegerClass(ctx, selector);
}

int LogicalOrNotHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ConvertToLogicalOrNot(ctx, selector);
}

int CharArrayHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  // The setstr row carries the selector 1 and so converts one value whatever nin is. The char row
  // carries -1, which is replaced by nin: three operands give n = 3, and none gives the empty
  // array.
  return ConvertToCharArray(ctx, selector == kCharCountFromInstruction ? nin : selector);
}

int CastHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return CastNumericClass(ctx, selector);
}

}  // namespace qel
