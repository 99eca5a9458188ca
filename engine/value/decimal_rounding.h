// Exact decimal rounding of doubles: the digits of a double rounded at a
// decimal place, worked out from the double's exact binary value, so that
// every digit the number writers show is right at any precision.
#pragma once

#include <cstdint>

namespace qel {

// Most significant digits a double's exact value can have: a double is
// m * 2^e with m below 2^53 and e at least -1074, whose decimal expansion
// ends at the place 10^e and holds at most 767 significant digits.
inline constexpr int32_t kMaxDecimalDigits = 768;
// The finest decimal place any double has a digit at (10^-1074); rounding
// at a finer place changes nothing.
inline constexpr int32_t kFinestDecimalPlace = -1074;

// Powers of ten that doubles hold exactly; beyond them a power is rounded.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int32_t kMaxExactPow10 = 22;
static_assert(sizeof(kExactPow10) / sizeof(kExactPow10[0]) == kMaxExactPow10 + 1);

// Powers of ten below 2^64, 10^0 .. 10^19.
inline constexpr uint64_t kPow10U64[] = {1ull,
                                         10ull,
                                         100ull,
                                         1000ull,
                                         10000ull,
                                         100000ull,
                                         1000000ull,
                                         10000000ull,
                                         100000000ull,
                                         1000000000ull,
                                         10000000000ull,
                                         100000000000ull,
                                         1000000000000ull,
                                         10000000000000ull,
                                         100000000000000ull,
                                         1000000000000000ull,
                                         10000000000000000ull,
                                         100000000000000000ull,
                                         1000000000000000000ull,
                                         10000000000000000000ull};
inline constexpr int32_t kMaxPow10U64 = 19;
static_assert(sizeof(kPow10U64) / sizeof(kPow10U64[0]) == kMaxPow10U64 + 1);

// A rounded decimal: digit[0] .. digit[count - 1] ('0'-'9', the last one not
// '0'), digit[0] standing at the place 10^exponent and each next digit one
// place lower; every place below the last digit holds 0. A count of 0 is the
// number 0.
struct RoundedDecimal {
  char digit[kMaxDecimalDigits];
  int32_t count;
  int32_t exponent;
};

// The decimal exponent D of a finite v > 0: 10^D <= v < 10^(D + 1) for the
// exact value of v (the double nearest 1e23 lies below 10^23, so its D is
// 22).
[[nodiscard]] int32_t ExactDecimalExponent(double v);

// Rounds a finite v >= 0 to a whole multiple of 10^unit, half away from
// zero on the exact value: 2.5 at unit 0 gives 3, 0.125 at unit -2 gives
// 0.13, and the double written 2.675 (a little below 2.675) at unit -2 gives
// 2.67. The digits go to *out.
void RoundAtDecimalPlace(double v, int32_t unit, RoundedDecimal* out);

// The same rounding as a count of 10^unit, for the common case of a place
// near the units and a value of modest size: true with the multiple when it
// is found in integers and fits 64 bits; false otherwise, when
// RoundAtDecimalPlace does the work.
[[nodiscard]] bool RoundToWholeMultiple(double v, int32_t unit, uint64_t* multiple);

// The digit of `r` at the place 10^place ('0' where it holds none).
[[nodiscard]] inline char DigitAtPlace(const RoundedDecimal& r, int32_t place) {
  const int64_t index = int64_t{r.exponent} - place;
  return index >= 0 && index < r.count ? r.digit[index] : '0';
}

}  // namespace qel
