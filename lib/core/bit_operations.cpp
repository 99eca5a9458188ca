// Bit operations: operands read as unsigned patterns of their width, one
// pass per call with the element type chosen once.
#include "lib/core/bit_operations.h"

#include <cstdint>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

// Most operands of an element-wise bit operation (bitset: x, n, v).
inline constexpr int kMaxBitOperands = 3;

// The low `bits` bits set; 0 for none, all 64 for 64 or more.
constexpr uint64_t LowBitsMask(int64_t bits) {
  // Shifting a 64-bit value by 64 is undefined in C++, so counts of 64 or more take their own
  // branch.
  return bits <= 0 ? 0 : bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}
static_assert(LowBitsMask(0) == 0 && LowBitsMask(8) == 0xFF && LowBitsMask(70) == ~uint64_t{0});

// The 32-bit pattern of a double: its value truncated toward zero, low 32
// bits (so -1 gives 4294967295).
uint64_t DoublePattern(double x) {
  // The unsigned casts cut modulo 2^32: 4294967298 gives 2, and -1 becomes 64 ones of which 32
  // remain.
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(x)));
}

// A pattern of `width` bits read as a two's-complement number.
int64_t SignExtend(uint64_t bits, int32_t width) {
  if (width >= 64) return static_cast<int64_t>(bits);
  uint64_t sign = uint64_t{1} << (width - 1);
  // Flipping the sign bit and subtracting it again carries it into the upper bits. At width 8,
  // 0xFF becomes 0x7F - 0x80 = -1, while 0x05 becomes 0x85 - 0x80 = 5. Bits above the width must
  // be clear on entry.
  return static_cast<int64_t>((bits ^ sign) - sign);
}

// One operand of an element-wise operation.
struct BitOperand {
  int32_t size = 0;  // 0: double elements (32-bit patterns); else bytes of an integer
  bool isUnsigned = true;
  // Read by PushLikeOperand to tell char and logical results from plain integer ones of the same
  // element size.
  int32_t blockClass = kClassNumeric;
  const void* data = nullptr;
  bool array = false;  // false: its one element goes with every position
  // 32 for doubles, otherwise 8 times the element size. It bounds the bit positions and the masks.
  int32_t width = kDoubleBitWidth;
};

// Reads the top n arguments as element-wise operands (operand 0 deepest),
// doubles or integer, char and logical blocks. 45 for others, 20.
[[nodiscard]] int ReadBitOperands(EngineContext* ctx, int32_t n, bool allowDouble,
                                  BitOperand* operands, int32_t* ndims, int32_t* dims,
                                  int32_t* count) {
  // The null start values matter: a re entry that is still null after the call marks an integer
  // operand. Without allowDouble the array is not even passed, so every operand takes the integer
  // branch.
  double* re[kMaxBitOperands] = {};
  void* intData[kMaxBitOperands] = {};
  int32_t sizes[kMaxBitOperands] = {};
  bool isUnsigned[kMaxBitOperands] = {};
  int32_t arrays[kMaxBitOperands] = {};
  if (int rc = GetElementwiseOperands(ctx, n, ndims, dims, count, allowDouble ? re : nullptr,
                                      nullptr, nullptr, nullptr, intData, sizes, isUnsigned,
                                      arrays);
      rc != kOk) {
    return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    BitOperand& op = operands[i];
    // Set first because both struct assignments below replace the whole operand and read this flag
    // back from it.
    op.array = arrays[i] != 0;
    if (re[i] != nullptr) {
      op = BitOperand{0, true, kClassNumeric, re[i], op.array, kDoubleBitWidth};
    } else {
      // Depth counts from the top of the stack while operands count from the deepest, so with
      // three operands number 0 is at depth 2 and number 2 at depth 0.
      op = BitOperand{sizes[i], isUnsigned[i], DescriptorAt(ctx, n - 1 - i)->extra, intData[i],
                      op.array, 8 * sizes[i]};
    }
  }
  return kOk;
}

// Pushes an array of the given shape and of x's class (double for a double
// x). Pushing leaves the values below in place, so operand addresses hold.
[[nodiscard]] int PushLikeOperand(EngineContext* ctx, const BitOperand& x, int32_t ndims,
                                  const int32_t* dims, void** data) {
  // The class is decided by size 0 for doubles, then by block class; whatever is left is an
  // integer block given by size and signedness. The new elements are for the caller to fill, and
  // *data may be used only when the result is kOk.
  if (x.size == 0) {
    double* re = nullptr;
    int rc = PushNdDoubleArray(ctx, ndims, dims, &re, nullptr);
    *data = re;
    return rc;
  }
  if (x.blockClass == kClassChar) {
    uint16_t* units = nullptr;
    int rc = PushCharArray(ctx, ndims, dims, &units);
    *data = units;
    return rc;
  }
  if (x.blockClass == kClassLogical) {
    uint8_t* bytes = nullptr;
    int rc = PushLogicalArray(ctx, ndims, dims, &bytes);
    *data = bytes;
    return rc;
  }
  return PushIntegerArray(ctx, ndims, dims, x.size, x.isUnsigned, data);
}

// out[k] = op(pattern of x[k], k) for every element, the element type being
// chosen once.
template <typename U, typename Op>
void MapIntegerElements(const U* x, bool xArray, U* out, int64_t count, Op op) {
  for (int64_t k = 0; k < count; ++k) {
    // The cast back to U drops whatever op leaves above the element's own bits. A scalar x
    // supplies element 0 for every k, while k itself still advances so that op can index its other
    // operands.
    out[k] = static_cast<U>(op(static_cast<uint64_t>(x[xArray ? k : 0]), k));
  }
}

// Signed elements are read through the unsigned type of the same size, so an int8 -1 reaches op as
// 0xFF with the upper 56 bits clear rather than as 64 ones. The output is written through the same
// type and must have x's element size, which PushLikeOperand provides.
template <typename Op>
void MapElements(const BitOperand& x, void* out, int64_t count, Op op) {
  switch (x.size) {
    case 1:
      MapIntegerElements(static_cast<const uint8_t*>(x.data), x.array, static_cast<uint8_t*>(out),
                         count, op);
      break;
    case 2:
      MapIntegerElements(static_cast<const uint16_t*>(x.data), x.array,
                         static_cast<uint16_t*>(out), count, op);
      break;
    case 4:
      MapIntegerElements(static_cast<const uint32_t*>(x.data), x.array,
                         static_cast<uint32_t*>(out), count, op);
      break;
    case 8:
      MapIntegerElements(static_cast<const uint64_t*>(x.data), x.array,
                         static_cast<uint64_t*>(out), count, op);
      break;
    default: {
      const double* in = static_cast<const double*>(x.data);
      double* result = static_cast<double*>(out);
      for (int64_t k = 0; k < count; ++k) {
        // op's result is stored as an unsigned number, so a pattern with bit 32 set comes out as
        // 2147483648 or more and not as a negative value.
        result[k] = static_cast<double>(op(DoublePattern(in[x.array ? k : 0]), k));
      }
      break;
    }
  }
}

// Element k of an int32, uint32 or logical operand.
template <typename T>
T ElementOf(const BitOperand& operand, int64_t k) {
  // T is not checked against the operand. The built-ins convert their count, position and flag
  // arguments to the matching class before reading the operands, and a changed conversion needs a
  // changed T here.
  return static_cast<const T*>(operand.data)[operand.array ? k : 0];
}

// Every bit position (int32 operand) lies from 1 to the width. 29.
[[nodiscard]] int CheckBitPositions(const BitOperand& positions, int64_t count, int32_t width) {
  // A scalar position is tested once, and not at all when the result is empty, since no element
  // would use it.
  int64_t n = positions.array ? count : (count > 0 ? 1 : 0);
  const int32_t* p = static_cast<const int32_t*>(positions.data);
  for (int64_t k = 0; k < n; ++k) {
    // This range also keeps the later shifts by position - 1 between 0 and width - 1, where they
    // are defined.
    if (p[k] < 1 || p[k] > width) return kIndexOutOfRange;
  }
  return kOk;
}

// Shifts a pattern of `width` bits by k (negative: to the right), every bit
// moved past either end being lost.
uint64_t ShiftPattern(uint64_t bits, int32_t width, bool arithmetic, int64_t k) {
  uint64_t mask = LowBitsMask(width);
  // Counts of the width or more are answered without shifting, as a shift by 64 would be
  // undefined. Otherwise the mask cuts what passes the width: at width 8, 0xC1 shifted by 1 is
  // 0x182 and leaves 0x82.
  if (k >= 0) return k >= width ? 0 : (bits << k) & mask;
  // k is 64 bits wide and comes from an int32 element, so even the lowest int32 can be negated.
  int64_t s = -k;
  if (arithmetic) {
    // The sign has to stand in bit 63 for >> to copy it in. At width 8, 0xF0 is -16; shifted right
    // by 2 it is -4, which the mask brings back to 0xFC.
    int64_t value = SignExtend(bits, width);
    if (s >= width) return value < 0 ? mask : 0;
    return static_cast<uint64_t>(value >> s) & mask;
  }
  return s >= width ? 0 : bits >> s;
}

// Both operands and the output must have element type U, which the conversion to a common class in
// CombineBitsElementwise provides. The operator is tested once, outside the loops, and anything
// but '&' and '|' acts as XOR.
template <typename U>
void CombineIntegerElements(const BitOperand& a, const BitOperand& b, U* out, int64_t count,
                            char op) {
  const U* x = static_cast<const U*>(a.data);
  const U* y = static_cast<const U*>(b.data);
  // A step of 0 keeps a scalar operand at its element 0 for every k.
  int64_t xs = a.array ? 1 : 0;
  int64_t ys = b.array ? 1 : 0;
  if (op == '&') {
    for (int64_t k = 0; k < count; ++k) out[k] = static_cast<U>(x[k * xs] & y[k * ys]);
  } else if (op == '|') {
    for (int64_t k = 0; k < count; ++k) out[k] = static_cast<U>(x[k * xs] | y[k * ys]);
  } else {
    for (int64_t k = 0; k < count; ++k) out[k] = static_cast<U>(x[k * xs] ^ y[k * ys]);
  }
}

// Doubles have to go through their 32-bit patterns element by element. The results lie from 0 to
// 4294967295: -1 AND 5 gives 5, and -1 XOR 0 gives 4294967295.
void CombineDoubleElements(const BitOperand& a, const BitOperand& b, double* out, int64_t count,
                           char op) {
  const double* x = static_cast<const double*>(a.data);
  const double* y = static_cast<const double*>(b.data);
  int64_t xs = a.array ? 1 : 0;
  int64_t ys = b.array ? 1 : 0;
  for (int64_t k = 0; k < count; ++k) {
    uint64_t p = DoublePattern(x[k * xs]);
    uint64_t q = DoublePattern(y[k * ys]);
    uint64_t r = op == '&' ? p & q : op == '|' ? p | q : p ^ q;
    out[k] = static_cast<double>(r);
  }
}

// The elements reduced together lie s.stride apart, and each outer block spans stride * length
// elements. With outer 1, stride 3 and length 2, out[1] combines x[1] and x[4]; with outer 2,
// stride 1 and length 3, it combines x[3], x[4] and x[5].
template <typename U>
void ReduceIntegerElements(const U* x, U* out, const DimensionSplit& s, bool all) {
  for (int64_t o = 0; o < s.outer; ++o) {
    for (int64_t i = 0; i < s.stride; ++i) {
      const U* v = x + o * s.stride * s.length + i;
      // This is also the result when length is 0: all ones for AND, 0 for OR. The cast is needed
      // because ~ widens narrow types to int.
      U acc = all ? static_cast<U>(~U{0}) : U{0};
      if (all) {
        for (int64_t n = 0; n < s.length; ++n) acc = static_cast<U>(acc & v[n * s.stride]);
      } else {
        for (int64_t n = 0; n < s.length; ++n) acc = static_cast<U>(acc | v[n * s.stride]);
      }
      out[o * s.stride + i] = acc;
    }
  }
}

void ReduceDoubleElements(const double* x, double* out, const DimensionSplit& s, bool all) {
  for (int64_t o = 0; o < s.outer; ++o) {
    for (int64_t i = 0; i < s.stride; ++i) {
      const double* v = x + o * s.stride * s.length + i;
      // The starting value has 32 ones, not 64, so an AND over no elements gives 4294967295.
      uint64_t acc = all ? LowBitsMask(kDoubleBitWidth) : 0;
      if (all) {
        for (int64_t n = 0; n < s.length; ++n) acc &= DoublePattern(v[n * s.stride]);
      } else {
        for (int64_t n = 0; n < s.length; ++n) acc |= DoublePattern(v[n * s.stride]);
      }
      out[o * s.stride + i] = static_cast<double>(acc);
    }
  }
}

// Neighbouring numbers get codes that differ in one bit. For example 5 is 101, and 101 XOR 010
// gives 111, which is 7.
uint64_t GrayCodeOf(uint64_t v) { return v ^ (v >> 1); }

// The inverse: the XOR of v shifted right by 0, 1, 2, 3, ... bits, formed by
// doubling shifts (1, 2, 4, ...) below the width.
uint64_t BinaryOfGrayCode(uint64_t g, int32_t width) {
  // Each pass doubles the number of shifted copies already combined. For 7, the shift by 1 turns
  // 111 into 100 and the shift by 2 turns that into 101, so 5 comes back; larger shifts then add
  // nothing.
  for (int32_t s = 1; s < width; s <<= 1) g ^= g >> s;
  return g;
}

template <typename U>
void ConvertGrayIntegers(U* x, int64_t count, bool inverse, int32_t width) {
  for (int64_t k = 0; k < count; ++k) {
    uint64_t v = x[k];
    // v is zero-extended and both conversions only shift right, so no bit appears above the
    // element's own and the cast back loses nothing, even for a width larger than the element.
    x[k] = static_cast<U>(inverse ? BinaryOfGrayCode(v, width) : GrayCodeOf(v));
  }
}

}  // namespace

int GetBits(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != kOk) return rc;
  // The position is on top of the stack. It becomes a signed 4-byte integer because
  // CheckBitPositions and ElementOf read it as int32.
  if (int rc = ConvertArgToIntegerClass(ctx, 0, 4, false, true); rc != kOk) return rc;
  BitOperand ops[2];
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  if (int rc = ReadBitOperands(ctx, 2, true, ops, &ndims, dims, &count); rc != kOk) return rc;
  const BitOperand& x = ops[0];
  const BitOperand& n = ops[1];
  // Checked before anything is pushed, so a bad position leaves no half-made result on the stack.
  if (int rc = CheckBitPositions(n, count, x.width); rc != kOk) return rc;
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, x, ndims, dims, &out); rc != kOk) return rc;
  MapElements(x, out, count, [&n](uint64_t bits, int64_t k) {
    // Positions count from 1, so position 1 shifts by 0. With x = 5, positions 1, 2 and 3 give 1,
    // 0 and 1.
    return (bits >> (ElementOf<int32_t>(n, k) - 1)) & 1;
  });
  // The result is on top and the arguments under it are removed. This has to come last, because
  // the operands point into the arguments' own data.
  DropValues(ctx, 1, nargin);
  return kOk;
}

int SetBits(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin < 2 || nargin > 3) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != kOk) return rc;
  // The position lies at depth 0 with two arguments and at depth 1 below a given v.
  if (int rc = ConvertArgToIntegerClass(ctx, nargin - 2, 4, false, true); rc != kOk) return rc;
  if (nargin == 3) {
    // Makes v a logical array, whose elements are the single bytes that ElementOf reads below.
    if (int rc = ConvertArgToLogical(ctx, 0); rc != kOk) return rc;
  }
  BitOperand ops[3];
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  if (int rc = ReadBitOperands(ctx, nargin, true, ops, &ndims, dims, &count); rc != kOk) return rc;
  const BitOperand& x = ops[0];
  const BitOperand& n = ops[1];
  if (int rc = CheckBitPositions(n, count, x.width); rc != kOk) return rc;
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, x, ndims, dims, &out); rc != kOk) return rc;
  if (nargin == 3) {
    const BitOperand& v = ops[2];
    MapElements(x, out, count, [&n, &v](uint64_t bits, int64_t k) {
      uint64_t bit = uint64_t{1} << (ElementOf<int32_t>(n, k) - 1);
      // The choice is made per element: with x = 5, position 2 and a true v give 7, while position
      // 1 and a false v give 4.
      return ElementOf<uint8_t>(v, k) != 0 ? bits | bit : bits & ~bit;
    });
  } else {
    MapElements(x, out, count, [&n](uint64_t bits, int64_t k) {
      return bits | uint64_t{1} << (ElementOf<int32_t>(n, k) - 1);
    });
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int CombineBitsElementwise(EngineContext* ctx, char op) {
  if (int rc = CheckArgTypes(ctx, 2, nullptr); rc != kOk) return rc;
  // Single operands have no bit pattern here, also beside a double one that
  // the common class would make them.
  for (int32_t depth = 0; depth < 2; ++depth) {
    // With no outputs asked for, the call serves purely as a class test. It has to run before the
    // conversion, after which the operands' first classes can no longer be told.
    if (GetSingleArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
      return kWrongType;
    }
  }
  if (int rc = ConvertArgsToCommonClass(ctx, 2); rc != kOk) return rc;
  BitOperand ops[2];
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  if (int rc = ReadBitOperands(ctx, 2, true, ops, &ndims, dims, &count); rc != kOk) return rc;
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, ops[0], ndims, dims, &out); rc != kOk) return rc;
  // After the conversion both operands share one class, so the size of the first one picks the
  // element type for both and for the output.
  switch (ops[0].size) {
    case 1:
      CombineIntegerElements(ops[0], ops[1], static_cast<uint8_t*>(out), count, op);
      break;
    case 2:
      CombineIntegerElements(ops[0], ops[1], static_cast<uint16_t*>(out), count, op);
      break;
    case 4:
      CombineIntegerElements(ops[0], ops[1], static_cast<uint32_t*>(out), count, op);
      break;
    case 8:
      CombineIntegerElements(ops[0], ops[1], static_cast<uint64_t*>(out), count, op);
      break;
    default:
      CombineDoubleElements(ops[0], ops[1], static_cast<double*>(out), count, op);
      break;
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// BitAnd, BitOr and BitXor check just the argument count; CombineBitsElementwise takes the two
// operands from the top of the stack and does the rest.
int BitAnd(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  return CombineBitsElementwise(ctx, '&');
}
int BitOr(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  return CombineBitsElementwise(ctx, '|');
}
int BitXor(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 2) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  return CombineBitsElementwise(ctx, '^');
}

int ComplementBits(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin < 1 || nargin > 2) return nargin < 1 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != kOk) return rc;
  if (nargin == 2) {
    // n is made unsigned here, unlike the signed counts of ShiftBits, and is therefore read as
    // uint32 below.
    if (int rc = ConvertArgToIntegerClass(ctx, 0, 4, true, true); rc != kOk) return rc;
  }
  BitOperand ops[2];
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  // Without a count only integer patterns have a width to complement.
  if (int rc = ReadBitOperands(ctx, nargin, nargin == 2, ops, &ndims, dims, &count); rc != kOk) {
    return rc;
  }
  const BitOperand& x = ops[0];
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, x, ndims, dims, &out); rc != kOk) return rc;
  int32_t width = x.width;
  if (nargin == 2) {
    const BitOperand& n = ops[1];
    MapElements(x, out, count, [&n, width](uint64_t bits, int64_t k) {
      // Widened to 64 bits so that a count above the int32 range still compares as larger than the
      // width.
      int64_t kept = ElementOf<uint32_t>(n, k);
      // Bits from n upward end as 0 instead of keeping x's value: x = 5 with n = 3 gives 2, and n
      // = 0 gives 0.
      return ~bits & LowBitsMask(kept < width ? kept : width);
    });
  } else {
    MapElements(x, out, count, [width](uint64_t bits, int64_t) {
      // ~ sets all bits above the width as well, and the mask clears them: an 8-bit 5 gives 0xFA,
      // which is 250 as uint8 and -6 as int8.
      return ~bits & LowBitsMask(width);
    });
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int ShiftBits(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin < 2 || nargin > 3) return nargin < 2 ? kTooFewArgin : kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != kOk) return rc;
  // Converts every argument above x, which is at depth nargin - 1. They stay signed because a
  // negative shift goes right and a limit below 1 is allowed.
  for (int32_t depth = 0; depth < nargin - 1; ++depth) {
    if (int rc = ConvertArgToIntegerClass(ctx, depth, 4, false, true); rc != kOk) return rc;
  }
  BitOperand ops[3];
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  if (int rc = ReadBitOperands(ctx, nargin, true, ops, &ndims, dims, &count); rc != kOk) return rc;
  const BitOperand& x = ops[0];
  const BitOperand& shift = ops[1];
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, x, ndims, dims, &out); rc != kOk) return rc;
  int32_t width = x.width;
  // Doubles count as unsigned patterns even when negative, so -1 shifted right by 1 gives
  // 2147483647 rather than -1.
  bool arithmetic = x.size != 0 && !x.isUnsigned;
  if (nargin == 3) {
    const BitOperand& limit = ops[2];
    MapElements(x, out, count, [&shift, &limit, width, arithmetic](uint64_t bits, int64_t k) {
      int64_t kept = ElementOf<int32_t>(limit, k);
      // The limit applies to the shifted pattern, not to x: a uint8 255 shifted left by 2 is 0xFC,
      // and keeping 4 bits leaves 12.
      return ShiftPattern(bits, width, arithmetic, ElementOf<int32_t>(shift, k)) &
             LowBitsMask(kept < width ? kept : width);
    });
  } else {
    MapElements(x, out, count, [&shift, width, arithmetic](uint64_t bits, int64_t k) {
      return ShiftPattern(bits, width, arithmetic, ElementOf<int32_t>(shift, k));
    });
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int ReduceBits(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin < 1 || nargin > 2) return nargin < 1 ? kTooFewArgin : kTooManyArgin;
  if (selector != '&' && selector != '|') return kIllegal;
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != kOk) return rc;
  // -1 stands for a dimension that was not given; a given one is turned into a 0-based index.
  int32_t dim = -1;
  if (nargin == 2) {
    int32_t given = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &given); rc != kOk) return rc;
    if (given < 1) return kBadDim;
    // Every dimension past the last stored one has length 1.
    dim = given > kMaxDims ? kMaxDims : given - 1;
  }
  // x lies below the optional dimension argument, so at depth 0 or 1.
  int32_t xDepth = nargin - 1;
  BitOperand x;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  double* re = nullptr;
  void* data = nullptr;
  // For doubles x keeps its defaults of size 0 and width 32, which send it to the double branches
  // of PushLikeOperand and of the switch below. An integer block has to fill in size, class and
  // width itself.
  if (GetDoubleArray(ctx, xDepth, &ndims, dims, nullptr, &re, nullptr) == kOk) {
    x.data = re;
  } else if (GetIntBlock(ctx, xDepth, &ndims, dims, nullptr, &x.size, &x.isUnsigned, &data) ==
             kOk) {
    x.data = data;
    x.blockClass = DescriptorAt(ctx, xDepth)->extra;
    x.width = 8 * x.size;
  } else {
    return kWrongTypeRetry;
  }
  if (ndims > kMaxDims) return kOutOfRangeArg;
  if (dim < 0) {
    // The first dimension whose length is not 1: an empty one reduces to
    // the starting value.
    dim = 0;
    while (dim < ndims && dims[dim] == 1) ++dim;
    // With nothing but dimensions of length 1 there is a single element, and dimension 0 serves as
    // well as another.
    if (dim == ndims) dim = 0;
  }
  DimensionSplit split = SplitAlongDimension(ndims, dims, &dim);
  int32_t resultDims[kMaxDims];
  for (int32_t d = 0; d < ndims; ++d) resultDims[d] = dims[d];
  // A dimension past the stored ones leaves the shape as it is and each element is reduced alone.
  // Integers then come out unchanged, but a double becomes its pattern, so -1 gives 4294967295.
  if (dim < ndims) resultDims[dim] = 1;
  void* out = nullptr;
  if (int rc = PushLikeOperand(ctx, x, ndims, resultDims, &out); rc != kOk) return rc;
  bool all = selector == '&';
  // Skips results without elements. A reduced dimension of length 0 still gets through when the
  // other dimensions are not empty, since each result element then needs its starting value.
  if (split.outer * split.stride > 0) {
    switch (x.size) {
      case 1:
        ReduceIntegerElements(static_cast<const uint8_t*>(x.data), static_cast<uint8_t*>(out),
                              split, all);
        break;
      case 2:
        ReduceIntegerElements(static_cast<const uint16_t*>(x.data), static_cast<uint16_t*>(out),
                              split, all);
        break;
      case 4:
        ReduceIntegerElements(static_cast<const uint32_t*>(x.data), static_cast<uint32_t*>(out),
                              split, all);
        break;
      case 8:
        ReduceIntegerElements(static_cast<const uint64_t*>(x.data), static_cast<uint64_t*>(out),
                              split, all);
        break;
      default:
        ReduceDoubleElements(static_cast<const double*>(x.data), static_cast<double*>(out), split,
                             all);
        break;
    }
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int ConvertGrayCode(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return nargin < 1 ? kTooFewArgin : kTooManyArgin;
  if (selector != 'g' && selector != 'i') return kIllegal;
  if (int rc = CheckArgTypes(ctx, 1, nullptr); rc != kOk) return rc;
  bool inverse = selector == 'i';
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  // Works directly on the top value's own elements, so nothing is pushed and there are no
  // arguments to drop at the end.
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == kOk) {
    if (im != nullptr) {
      if (int rc = DropImaginaryPart(ctx); rc != kOk) return rc;
      // Dropping the imaginary part changes the value on the stack, so the element pointer and
      // count are fetched again before use.
      if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != kOk) {
        return rc;
      }
    }
    for (int32_t k = 0; k < count; ++k) {
      // Takes all 64 bits, unlike DoublePattern: -1 becomes 64 ones, whose Gray code is the top
      // bit alone, 9223372036854775808.
      uint64_t v = static_cast<uint64_t>(TruncateToInt64(re[k]));
      re[k] = static_cast<double>(inverse ? BinaryOfGrayCode(v, 64) : GrayCodeOf(v));
    }
    return kOk;
  }
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, &isUnsigned, &data) != kOk) {
    return kWrongTypeRetry;
  }
  // Elements of up to 4 bytes are taken as unsigned 32-bit patterns of their
  // own bits, 8-byte ones over 64 bits.
  switch (size) {
    // Signed blocks also go through the unsigned types here, so a negative int8 is converted as
    // its 8 raw bits without sign bits above them.
    case 1:
      ConvertGrayIntegers(static_cast<uint8_t*>(data), count, inverse, 32);
      break;
    case 2:
      ConvertGrayIntegers(static_cast<uint16_t*>(data), count, inverse, 32);
      break;
    case 4:
      ConvertGrayIntegers(static_cast<uint32_t*>(data), count, inverse, 32);
      break;
    // The 8-byte elements need width 64 so that the inverse also runs its shift by 32; width 32
    // stops after 16.
    default:
      ConvertGrayIntegers(static_cast<uint64_t*>(data), count, inverse, 64);
      break;
  }
  return kOk;
}

}  // namespace qel
