// The per-element kernels of the real double built-ins that the interpreter
// also computes in line (mod, rem, round, fix, sign, two-operand min and
// max): one definition each, which the built-ins' loops and the in-line
// forms both call, so that the two give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

// Both of a and b as 32-bit integers, where both are whole numbers within
// that range and b is neither 0 nor -1 (whose quotient of the least
// integer traps): one packed conversion each way and one comparison for
// the two, the first test of WholeRemainder and WholeModulus, where the
// loops' operands (mod(k, 3)) fall. False for other operands, which the
// wider test after it takes.
[[gnu::always_inline]] inline bool SmallWholePair(double a, double b, int32_t* ia, int32_t* ib) {
#if defined(__SSE2__)
  const __m128d v = _mm_set_pd(b, a);
  // Out of range or NaN converts to the least integer, which does not
  // convert back to the operand unless it is that integer itself.
  const __m128i i = _mm_cvttpd_epi32(v);
  if (_mm_movemask_pd(_mm_cmpneq_pd(_mm_cvtepi32_pd(i), v)) != 0) return false;
  *ia = _mm_cvtsi128_si32(i);
  *ib = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
  return static_cast<uint32_t>(*ib) + 1u > 1u;
#else
  (void)a;
  (void)b;
  (void)ia;
  (void)ib;
  return false;
#endif
}

// The remainder of two whole numbers below 2^53 (b not 0) as 64-bit
// integers give it, exactly as fmod would and far faster (a zero keeps the
// sign of the dividend, as fmod's does); false, *r unchanged, for other
// operands.
inline bool WholeRemainder(double a, double b, double* r) {
  int32_t ia32 = 0;
  int32_t ib32 = 0;
  if (SmallWholePair(a, b, &ia32, &ib32)) {
    const int32_t q = ia32 % ib32;
    *r = q != 0 ? static_cast<double>(q) : std::copysign(0.0, a);
    return true;
  }
  if (!(std::fabs(a) < 0x1p53 && std::fabs(b) < 0x1p53)) return false;
  // A number below 2^53 is whole when it comes back from the integer it
  // converts to: a conversion each way, where std::trunc (without SSE4.1's
  // rounding instruction) takes a dozen instructions, which the in-line mod
  // of a scalar loop felt.
  const int64_t ia = static_cast<int64_t>(a);
  const int64_t ib = static_cast<int64_t>(b);
  if (static_cast<double>(ia) != a || static_cast<double>(ib) != b || ib == 0) return false;
  const int64_t q = ia % ib;
  *r = q != 0 ? static_cast<double>(q) : std::copysign(0.0, a);
  return true;
}

// rem of two real numbers: fmod, whose result is exact, with whole numbers
// taken by WholeRemainder.
inline double RemReal(double a, double b) {
  double r = 0;
  if (WholeRemainder(a, b, &r)) return r;
  return std::fmod(a, b);
}

// mod from the remainder r of a divisor b (neither 0 nor NaN): the sign of
// the divisor. The remainder fmod gives is exact; only a non-zero
// remainder of the other sign than the divisor moves by one divisor, as for
// integers (a second fmod of the sum would round a small remainder away). A
// zero result takes the divisor's sign.
inline double ModOfRemainder(double r, double b) {
  if (r == 0) return std::copysign(0.0, b);
  return (r < 0) != (b < 0) ? r + b : r;
}

// mod of two whole numbers below 2^53 (b not 0), as ModOfRemainder gives
// it from WholeRemainder's remainder, moved in the integers (the sum is
// below 2^53, so the same number); false, *m unchanged, for other operands.
inline bool WholeModulus(double a, double b, double* m) {
  int32_t ia32 = 0;
  int32_t ib32 = 0;
  if (SmallWholePair(a, b, &ia32, &ib32)) {
    int32_t q = ia32 % ib32;
    // Signs that differ are rare with a positive divisor, and so is the
    // zero of a negative divisor, which keeps its sign (-0).
    if ((q ^ ib32) < 0) [[unlikely]] {
      if (q == 0) {
        *m = -0.0;
        return true;
      }
      q += ib32;
    }
    *m = static_cast<double>(q);
    return true;
  }
  if (!(std::fabs(a) < 0x1p53 && std::fabs(b) < 0x1p53)) return false;
  const int64_t ia = static_cast<int64_t>(a);
  const int64_t ib = static_cast<int64_t>(b);
  if (static_cast<double>(ia) != a || static_cast<double>(ib) != b || ib == 0) return false;
  int64_t q = ia % ib;
  if (q == 0) {
    *m = std::copysign(0.0, b);
    return true;
  }
  if ((q < 0) != (ib < 0)) q += ib;
  *m = static_cast<double>(q);
  return true;
}

// mod of two real numbers: the dividend itself for a zero or NaN divisor.
inline double ModReal(double a, double b) {
  double m = 0;
  if (WholeModulus(a, b, &m)) return m;
  if (b == 0 || std::isnan(b)) return a;
  return ModOfRemainder(std::fmod(a, b), b);
}

// round: halves go up. Taken from floor(x) and the exact fraction x -
// floor(x), because floor(x + 0.5) goes wrong where the addition itself
// rounds up (0.49999999999999994 gave 1, odd integers from 2^52 on gave
// the next integer). Adding 0 turns a -0 result into 0, as floor(-0 + 0.5)
// gives.
inline double RoundHalfUp(double x) {
  double r = std::floor(x);
  return (x - r >= 0.5 ? r + 1 : r) + 0.0;
}

// fix: towards zero (a -0 stays -0, as ceil leaves it).
inline double FixReal(double x) { return x < 0 ? std::ceil(x) : std::floor(x); }

// sign of a real number: 1, 0 or -1; a NaN keeps its NaN (it is neither
// positive, zero nor negative), and -0 gives 0.
inline double SignReal(double x) {
  if (std::isnan(x)) return x;
  return x > 0 ? 1 : x == 0 ? 0 : -1;
}

// Element-wise extremes of real floating values: a NaN operand is ignored
// (both NaN give the first); ties give the first.
template <typename T, bool kMax>
T PairExtreme(T a, T b) {
  if (b != b) return a;
  if (a != a) return b;
  if (kMax) return b > a ? b : a;
  return a > b ? b : a;
}

}  // namespace qel
