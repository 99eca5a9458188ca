// Conversions of doubles that C++ leaves undefined outside the target's
// range, defined here for every value so that results do not depend on the
// compiler: truncation to 64-bit integers and rounding to single precision.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {

// Truncates toward zero into a signed 64-bit integer; values outside that
// range, infinities and NaN give -2^63 (bits 8000000000000000). Integer
// conversions store the low bits of this result, which is how they wrap.
inline int64_t TruncateToInt64(double x) {
  // Both comparisons fail for a NaN.
  if (x >= -0x1p63 && x < 0x1p63) return static_cast<int64_t>(x);
  return std::numeric_limits<int64_t>::min();
}

// The low 64 bits of the truncation for an unsigned 64-bit target: values
// from 2^63 to 2^64 keep their value instead of the out-of-range pattern.
inline uint64_t TruncateToUint64Bits(double x) {
  if (x >= 0x1p63 && x < 0x1p64) return static_cast<uint64_t>(x);
  return static_cast<uint64_t>(TruncateToInt64(x));
}

// The low 64 bits of x truncated toward zero, that is the truncated value
// modulo 2^64, for every finite x: how integer conversions without range
// checking wrap, into every integer class alike (2^64 gives 0, 1e20 gives
// 1e20 - 5 * 2^64). Infinities and NaN have no such bits and give 0, in a
// 64-bit class as in the narrower ones.
inline uint64_t TruncateToLowBits(double x) {
  if (x >= -0x1p63 && x < 0x1p63) return static_cast<uint64_t>(static_cast<int64_t>(x));
  if (!(x - x == 0)) return 0;  // an infinity or NaN
  // |x| >= 2^63 is the whole number m 2^shift, m of 53 bits and shift >= 11;
  // bits shifted past the top are the multiples of 2^64 that drop out.
  int exponent = 0;
  const double fraction = std::frexp(x < 0 ? -x : x, &exponent);  // in [0.5, 1)
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  const uint64_t bits = shift < 64 ? mantissa << shift : 0;
  return x < 0 ? uint64_t{0} - bits : bits;
}

// Rounds to the nearest single as IEEE 754 does; from the largest single
// plus half its spacing on (2^128 - 2^103, a tie that rounds up) the result
// is an infinity, which a plain conversion would leave undefined.
inline float RoundToSingle(double x) {
  constexpr double kOverflow = 0x1.ffffffp127;  // 2^128 - 2^103
  if (x >= kOverflow) return std::numeric_limits<float>::infinity();
  if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

}  // namespace qel
