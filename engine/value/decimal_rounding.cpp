// Exact decimal rounding. A double is m * 2^e; rounding it at the place
// 10^u is the division m * 2^e / 10^u, done in 128-bit integers when the
// operands fit (every place within 27 of the units with a value of modest
// size: what displays and formats nearly always ask for), and otherwise on
// the double's whole decimal expansion, which std::to_chars writes exactly
// when asked for all of its digits.
#include "engine/value/decimal_rounding.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

using Uint128 = unsigned __int128;

// Powers of five below 2^63, 5^0 .. 5^27: the 128-bit path takes places
// within this many of the units.
constexpr uint64_t kPow5[] = {1ull,
                              5ull,
                              25ull,
                              125ull,
                              625ull,
                              3125ull,
                              15625ull,
                              78125ull,
                              390625ull,
                              1953125ull,
                              9765625ull,
                              48828125ull,
                              244140625ull,
                              1220703125ull,
                              6103515625ull,
                              30517578125ull,
                              152587890625ull,
                              762939453125ull,
                              3814697265625ull,
                              19073486328125ull,
                              95367431640625ull,
                              476837158203125ull,
                              2384185791015625ull,
                              11920928955078125ull,
                              59604644775390625ull,
                              298023223876953125ull,
                              1490116119384765625ull,
                              7450580596923828125ull};
inline constexpr int32_t kMaxFastPlace = 27;
static_assert(sizeof(kPow5) / sizeof(kPow5[0]) == kMaxFastPlace + 1);
static_assert(kPow5[27] == 7450580596923828125ull);

// The significand m (below 2^53) and exponent e of a finite v >= 0, v = m 2^e.
void SplitDouble(double v, uint64_t* m, int32_t* e) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    *m = fraction;  // subnormal
    *e = -1074;
  } else {
    *m = fraction | (uint64_t{1} << 52);
    *e = biased - 1075;
  }
}

int32_t BitWidth(Uint128 x) {
  const auto high = static_cast<uint64_t>(x >> 64);
  return high != 0 ? 64 + static_cast<int32_t>(std::bit_width(high))
                   : static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(x)));
}

// Drops trailing '0' digits; a decimal left without digits is 0.
void TrimZeros(RoundedDecimal* r) {
  while (r->count > 0 && r->digit[r->count - 1] == '0') --r->count;
  if (r->count == 0) r->exponent = 0;
}

// The pairs "00" .. "99": digits are written two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
static_assert(sizeof(kDigitPairs) == 201);

// Decimal digits of x >= 1: from its bit width (log10(2) is about
// 1233 / 4096), corrected by one comparison.
int32_t DecimalLength(uint64_t x) {
  const auto estimate = static_cast<int32_t>((std::bit_width(x) * 1233) >> 12);
  if (estimate >= 20) return 20;
  return estimate + (x >= kPow10U64[estimate] ? 1 : 0);
}

// Writes the `length` digits of x (leading zeros when x is shorter) ending
// just before `end`.
void PutDigitsBefore(char* end, uint64_t x, int32_t length) {
  for (; length >= 2; length -= 2, x /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (x % 100), 2);
  }
  if (length == 1) *--end = static_cast<char>('0' + x % 10);
}

// The multiple n of 10^unit as the decimal's digits.
void SetFromMultiple(Uint128 n, int32_t unit, RoundedDecimal* out) {
  if (n == 0) {
    out->count = 0;
    out->exponent = 0;
    return;
  }
  int32_t length = 0;
  if (n >> 64 == 0) {
    const auto x = static_cast<uint64_t>(n);
    length = DecimalLength(x);
    PutDigitsBefore(out->digit + length, x, length);
  } else {
    // Below 2^127, so the part above 10^19, the largest power of ten
    // below 2^64, stays below 2^64.
    const auto high = static_cast<uint64_t>(n / kPow10U64[19]);
    const auto low = static_cast<uint64_t>(n % kPow10U64[19]);
    const int32_t highLength = DecimalLength(high);
    length = highLength + 19;
    PutDigitsBefore(out->digit + highLength, high, highLength);
    PutDigitsBefore(out->digit + length, low, 19);
  }
  out->count = length;
  out->exponent = unit + length - 1;
  TrimZeros(out);
}

// The rounding of m 2^e at the place 10^unit in 128-bit integers: the
// multiple of 10^unit; false when the operands do not fit.
bool MultipleInIntegers(uint64_t m, int32_t e, int32_t unit, Uint128* multiple) {
  if (unit < -kMaxFastPlace || unit > kMaxFastPlace) return false;
  Uint128 quotient = 0;
  bool up = false;
  if (unit <= 0) {
    // m 2^e 10^k = (m 5^k) 2^(e + k) with k = -unit.
    const Uint128 scaled = Uint128{m} * kPow5[-unit];
    const int32_t shift = e - unit;
    if (shift >= 0) {
      if (BitWidth(scaled) + shift > 127) return false;
      quotient = scaled << shift;
    } else if (-shift >= 127) {
      quotient = 0;  // below 2^-10, far from half a unit
    } else {
      const int32_t right = -shift;
      quotient = scaled >> right;
      const Uint128 rest = scaled - (quotient << right);
      up = rest >= (Uint128{1} << (right - 1));
    }
  } else {
    // m 2^e / 10^k = m 2^(e - k) / 5^k with k = unit.
    const uint64_t five = kPow5[unit];
    const int32_t shift = e - unit;
    Uint128 numerator = m;
    Uint128 divisor = five;
    if (shift >= 0) {
      if (BitWidth(numerator) + shift > 127) return false;
      numerator <<= shift;
    } else {
      if (BitWidth(divisor) - shift > 126) return false;
      divisor <<= -shift;
    }
    quotient = numerator / divisor;
    const Uint128 rest = numerator - quotient * divisor;
    up = rest >= divisor - rest;
  }
  *multiple = up ? quotient + 1 : quotient;
  return true;
}

bool RoundInIntegers(uint64_t m, int32_t e, int32_t unit, RoundedDecimal* out) {
  Uint128 multiple = 0;
  if (!MultipleInIntegers(m, e, unit, &multiple)) return false;
  SetFromMultiple(multiple, unit, out);
  return true;
}

// The whole decimal expansion of a finite v > 0: to_chars writes the exact
// value when asked for as many digits as a double can have.
void ExactExpansion(double v, RoundedDecimal* out) {
  char text[kMaxDecimalDigits + 16];
  const std::to_chars_result written = std::to_chars(
      text, text + sizeof text, v, std::chars_format::scientific, kMaxDecimalDigits - 1);
  // "d.ddd...e[+-]xx": the first digit, the point, the rest, the exponent.
  const char* end = written.ptr;
  const char* at = text;
  int32_t count = 0;
  for (; at < end && *at != 'e'; ++at) {
    if (*at != '.') out->digit[count++] = *at;
  }
  int32_t exponent = 0;
  bool negative = false;
  if (at < end) ++at;  // 'e'
  if (at < end && (*at == '-' || *at == '+')) negative = *at++ == '-';
  for (; at < end; ++at) exponent = exponent * 10 + (*at - '0');
  out->count = count;
  out->exponent = negative ? -exponent : exponent;
  TrimZeros(out);
}

// v >= 10^k for the exact value of v > 0 when the 128-bit path can tell;
// *known false otherwise.
bool AtLeastPow10(double v, int32_t k, bool* known) {
  *known = true;
  if (k >= 0 && k <= kMaxExactPow10) return v >= kExactPow10[k];
  if (k < 0 && k >= -kMaxFastPlace) {
    // v 10^-k = (m 5^-k) 2^(e - k) >= 1.
    uint64_t m = 0;
    int32_t e = 0;
    SplitDouble(v, &m, &e);
    const Uint128 scaled = Uint128{m} * kPow5[-k];
    const int32_t shift = e - k;
    if (shift >= 0) return true;
    if (-shift >= 127) return false;
    return scaled >= (Uint128{1} << -shift);
  }
  *known = false;
  return false;
}

}  // namespace

int32_t ExactDecimalExponent(double v) {
  int32_t exponent = static_cast<int32_t>(std::floor(std::log10(v)));
  // log10 can land a step off near a power of ten; exact comparisons decide.
  bool known = true;
  for (int32_t step = 0; step < 2 && known; ++step) {
    if (!AtLeastPow10(v, exponent, &known)) {
      if (known) --exponent;
      continue;
    }
    if (known && AtLeastPow10(v, exponent + 1, &known)) {
      if (known) ++exponent;
      continue;
    }
    if (known) return exponent;
  }
  RoundedDecimal expansion;
  ExactExpansion(v, &expansion);
  return expansion.exponent;
}

bool RoundToWholeMultiple(double v, int32_t unit, uint64_t* multiple) {
  if (!(v >= 0.0)) return false;
  uint64_t m = 0;
  int32_t e = 0;
  SplitDouble(v, &m, &e);
  Uint128 n = 0;
  if (!MultipleInIntegers(m, e, unit, &n) || n >> 64 != 0) return false;
  *multiple = static_cast<uint64_t>(n);
  return true;
}

void RoundAtDecimalPlace(double v, int32_t unit, RoundedDecimal* out) {
  out->count = 0;
  out->exponent = 0;
  if (!(v > 0.0)) return;
  uint64_t m = 0;
  int32_t e = 0;
  SplitDouble(v, &m, &e);
  if (RoundInIntegers(m, e, unit, out)) return;
  ExactExpansion(v, out);
  // Digits kept: those at the places from the first one down to the unit.
  const int64_t kept = int64_t{out->exponent} - unit + 1;
  if (kept >= out->count) return;  // the unit lies below the last digit
  if (kept <= 0) {
    // Below half a unit unless the first digit is half a unit or more.
    const bool up = kept == 0 && out->digit[0] >= '5';
    out->count = up ? 1 : 0;
    out->digit[0] = '1';
    out->exponent = up ? unit : 0;
    return;
  }
  const bool up = out->digit[kept] >= '5';
  out->count = static_cast<int32_t>(kept);
  if (up) {
    int32_t i = out->count - 1;
    while (i >= 0 && out->digit[i] == '9') out->digit[i--] = '0';
    if (i < 0) {
      out->digit[0] = '1';
      out->count = 1;
      ++out->exponent;
    } else {
      ++out->digit[i];
    }
  }
  TrimZeros(out);
}

}  // namespace qel
