// The exact decimal writer: the first 17 significant digits of a double are
// computed exactly with a small fixed-size big number, each shorter rounding
// of them is tried in turn, and the first that the reader used for QEL
// literals turns back into the same number is written.
#include "text/display/exact_decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "engine/value/decimal_rounding.h"
#include "engine/value/float_conversions.h"
#include "engine/value/text_util.h"

namespace qel {
namespace {

// A double is m * 2^e with m < 2^53 and -1074 <= e <= 971; scaled to 17
// digits its numerator stays below 2^1190 (m * 10^341) and its denominator
// below 2^1075, and the divisor shifted by up to 64 bits below 2^1140.
inline constexpr int32_t kBigWords = 40;  // 1280 bits
static_assert(kBigWords * 32 >= 1190 + 32);

// Powers of ten as 64-bit integers: kPow10U64 of the number formatter's
// decimal rounding.
static_assert(kPow10U64[19] == 10000000000000000000ull);

// The 17-digit window: q lies in [10^16, 10^17).
inline constexpr uint64_t kWindowLow = kPow10U64[kMaxExactDigits - 1];
inline constexpr uint64_t kWindowHigh = kPow10U64[kMaxExactDigits];

// Plain notation of style 'g' covers [0.1, 2e9).
inline constexpr double kPlainLow = 0.1;
inline constexpr double kPlainHigh = 2e9;

// An unsigned integer of up to kBigWords 32-bit words, least significant
// first; words at and above `size` are zero.
struct BigNumber {
  uint32_t word[kBigWords];
  int32_t size;
};

void SetBig(BigNumber* a, uint64_t value) {
  std::memset(a->word, 0, sizeof a->word);
  a->word[0] = static_cast<uint32_t>(value);
  a->word[1] = static_cast<uint32_t>(value >> 32);
  a->size = a->word[1] != 0 ? 2 : (a->word[0] != 0 ? 1 : 0);
}

void TrimBig(BigNumber* a) {
  while (a->size > 0 && a->word[a->size - 1] == 0) --a->size;
}

// a *= factor. The operands of this file never carry past kBigWords.
void MulSmall(BigNumber* a, uint32_t factor) {
  uint64_t carry = 0;
  for (int32_t i = 0; i < a->size; ++i) {
    const uint64_t product = static_cast<uint64_t>(a->word[i]) * factor + carry;
    a->word[i] = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0 && a->size < kBigWords) a->word[a->size++] = static_cast<uint32_t>(carry);
}

void MulPow10(BigNumber* a, int32_t exponent) {
  while (exponent >= 9) {
    MulSmall(a, 1000000000u);
    exponent -= 9;
  }
  if (exponent > 0) MulSmall(a, static_cast<uint32_t>(kPow10U64[exponent]));
}

void ShiftLeft(BigNumber* a, int32_t bits) {
  if (a->size == 0 || bits <= 0) return;
  const int32_t words = bits / 32;
  const int32_t rest = bits % 32;
  int32_t size = a->size + words + 1;
  if (size > kBigWords) size = kBigWords;
  for (int32_t i = size - 1; i >= 0; --i) {
    const int32_t from = i - words;
    uint32_t high = from >= 0 && from < a->size ? a->word[from] : 0;
    uint32_t low = from - 1 >= 0 && from - 1 < a->size ? a->word[from - 1] : 0;
    a->word[i] = rest == 0 ? high : (high << rest) | (low >> (32 - rest));
  }
  a->size = size;
  TrimBig(a);
}

int CompareBig(const BigNumber& a, const BigNumber& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int32_t i = a.size - 1; i >= 0; --i) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

// a -= b for a >= b.
void SubBig(BigNumber* a, const BigNumber& b) {
  int64_t borrow = 0;
  for (int32_t i = 0; i < a->size; ++i) {
    int64_t difference = static_cast<int64_t>(a->word[i]) - (i < b.size ? b.word[i] : 0) - borrow;
    borrow = difference < 0 ? 1 : 0;
    a->word[i] = static_cast<uint32_t>(difference + (borrow << 32));
  }
  TrimBig(a);
}

// product = a * factor.
void MulU64(const BigNumber& a, uint64_t factor, BigNumber* product) {
  BigNumber low = a;
  MulSmall(&low, static_cast<uint32_t>(factor));
  BigNumber high = a;
  MulSmall(&high, static_cast<uint32_t>(factor >> 32));
  ShiftLeft(&high, 32);
  // product = low + high
  *product = low;
  if (high.size > product->size) product->size = high.size;
  uint64_t carry = 0;
  for (int32_t i = 0; i < product->size; ++i) {
    const uint64_t sum = static_cast<uint64_t>(product->word[i]) + high.word[i] + carry;
    product->word[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  if (carry != 0 && product->size < kBigWords) product->word[product->size++] = 1;
}

int32_t BitLength(const BigNumber& a) {
  if (a.size == 0) return 0;
  uint32_t top = a.word[a.size - 1];
  int32_t bits = 0;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return (a.size - 1) * 32 + bits;
}

// q = floor(rem / den) for a quotient below 2^64; rem becomes the remainder.
uint64_t DivideSmallQuotient(BigNumber* rem, const BigNumber& den) {
  uint64_t q = 0;
  const int32_t top = BitLength(*rem) - BitLength(den);
  for (int32_t bit = top < 63 ? top : 63; bit >= 0; --bit) {
    BigNumber shifted = den;
    ShiftLeft(&shifted, bit);
    if (CompareBig(shifted, *rem) <= 0) {
      SubBig(rem, shifted);
      q |= uint64_t{1} << bit;
    }
  }
  return q;
}

// The decimal exponent of finite v > 0, possibly one off; the exact window
// check corrects it.
int32_t EstimateDecimalExponent(double v) {
  return static_cast<int32_t>(std::floor(std::log10(v)));
}

// v * 10^n in double arithmetic, for the quotient estimate only.
double ScaleByPow10(double v, int32_t n) {
  if (n > 300) return (v * 1e300) * std::pow(10.0, static_cast<double>(n - 300));
  return v * std::pow(10.0, static_cast<double>(n));
}

// The first 17 significant digits of v > 0 (finite), truncated: v =
// (digits + fraction) * 10^(exponent - 16) with 0 <= fraction < 1. The
// fraction is told by `half` (-1 below one half, 0 exactly one half, 1 above)
// and `exact` (the fraction is zero).
struct DigitWindow {
  uint64_t digits;
  int32_t exponent;
  int32_t half;
  bool exact;
};

DigitWindow ExactDigits(double v) {
  int binaryExponent = 0;
  const double fraction = std::frexp(v, &binaryExponent);
  // v = mantissa * 2^e with an integer mantissa of 53 bits.
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int32_t e = binaryExponent - 53;

  int32_t k = EstimateDecimalExponent(v);
  for (int attempt = 0; attempt < 4; ++attempt) {
    BigNumber num;
    BigNumber den;
    SetBig(&num, mantissa);
    SetBig(&den, 1);
    if (e >= 0) {
      ShiftLeft(&num, e);
    } else {
      ShiftLeft(&den, -e);
    }
    const int32_t scale = (kMaxExactDigits - 1) - k;
    if (scale >= 0) {
      MulPow10(&num, scale);
    } else {
      MulPow10(&den, -scale);
    }
    // A quotient estimate a little below the truth leaves a small remainder
    // to divide exactly.
    const double estimate = ScaleByPow10(v, scale);
    uint64_t q0 = 0;
    if (estimate > 2000.0 && estimate < 1.8e19) q0 = static_cast<uint64_t>(estimate) - 1000;
    BigNumber product;
    MulU64(den, q0, &product);
    if (CompareBig(product, num) > 0) {
      q0 = 0;
      SetBig(&product, 0);
    }
    BigNumber rem = num;
    SubBig(&rem, product);
    const uint64_t q = q0 + DivideSmallQuotient(&rem, den);
    if (q >= kWindowHigh) {
      ++k;
      continue;
    }
    if (q < kWindowLow) {
      --k;
      continue;
    }
    DigitWindow window{q, k, -1, rem.size == 0};
    ShiftLeft(&rem, 1);
    const int c = CompareBig(rem, den);
    window.half = c < 0 ? -1 : (c == 0 ? 0 : 1);
    return window;
  }
  // Not reached for finite positive doubles; the digits of 1 keep it sound.
  return DigitWindow{kWindowLow, 0, -1, true};
}

// The window rounded to p significant digits (half to even): the digits as
// an integer below 10^p and the decimal exponent of the first digit.
void RoundWindow(const DigitWindow& w, int32_t p, uint64_t* digits, int32_t* exponent) {
  uint64_t kept = 0;
  bool up = false;
  if (p >= kMaxExactDigits) {
    kept = w.digits;
    up = w.half > 0 || (w.half == 0 && (kept & 1) != 0);
  } else {
    const uint64_t divisor = kPow10U64[kMaxExactDigits - p];
    kept = w.digits / divisor;
    const uint64_t tail = w.digits % divisor;
    const uint64_t half = divisor / 2;
    up = tail > half || (tail == half && (!w.exact || (kept & 1) != 0));
  }
  *exponent = w.exponent;
  if (up) {
    ++kept;
    if (kept == kPow10U64[p < kMaxExactDigits ? p : kMaxExactDigits]) {
      kept /= 10;
      ++*exponent;
    }
  }
  *digits = kept;
}

// Writes sign, digits and exponent in the notation of style 'g'; returns the
// length. `digits` has p significant digits (trailing zeros are dropped).
int32_t WriteDecimalText(char* text, bool negative, uint64_t digits, int32_t p, int32_t exponent,
                         bool plain) {
  char d[24];
  int32_t count = 0;
  for (int32_t i = p - 1; i >= 0; --i) {
    d[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  count = p;
  while (count > 1 && d[count - 1] == '0') --count;
  int32_t at = 0;
  if (negative) text[at++] = '-';
  if (plain) {
    if (exponent < 0) {
      // 0.1 <= v < 1 only; smaller magnitudes use the exponent form.
      text[at++] = '0';
      text[at++] = '.';
      for (int32_t i = -1; i > exponent; --i) text[at++] = '0';
      for (int32_t i = 0; i < count; ++i) text[at++] = d[i];
      return at;
    }
    for (int32_t i = 0; i <= exponent; ++i) text[at++] = i < count ? d[i] : '0';
    if (count > exponent + 1) {
      text[at++] = '.';
      for (int32_t i = exponent + 1; i < count; ++i) text[at++] = d[i];
    }
    return at;
  }
  text[at++] = d[0];
  if (count > 1) {
    text[at++] = '.';
    for (int32_t i = 1; i < count; ++i) text[at++] = d[i];
  }
  text[at++] = 'e';
  int32_t magnitude = exponent;
  if (exponent < 0) {
    text[at++] = '-';
    magnitude = -exponent;
  }
  if (magnitude >= 100) text[at++] = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) text[at++] = static_cast<char>('0' + magnitude / 10 % 10);
  text[at++] = static_cast<char>('0' + magnitude % 10);
  return at;
}

// Reads the text back as the compiler reads a literal.
bool ReadsBackAs(const char* text, int32_t length, double* value) {
  const std::from_chars_result r = std::from_chars(text, text + length, *value);
  return r.ec == std::errc() && r.ptr == text + length;
}

// The shortest text of `value` whose reading passes `accept`.
template <typename Accept>
void WriteShortest(char* buffer, int32_t* position, double value, int32_t capacity,
                   Accept accept) {
  if (std::isnan(value)) {
    AppendText(buffer, position, "nan", capacity);
    return;
  }
  if (std::isinf(value)) {
    AppendText(buffer, position, value < 0 ? "-inf" : "inf", capacity);
    return;
  }
  if (value == 0.0) {
    AppendText(buffer, position, "0", capacity);
    return;
  }
  const bool negative = value < 0;
  const double v = std::fabs(value);
  const bool plain = v >= kPlainLow && v < kPlainHigh;
  const DigitWindow window = ExactDigits(v);
  char text[kMaxExactTextLength];
  int32_t length = 0;
  for (int32_t p = 1; p <= kMaxExactDigits; ++p) {
    uint64_t digits = 0;
    int32_t exponent = 0;
    RoundWindow(window, p, &digits, &exponent);
    length = WriteDecimalText(text, negative, digits, p, exponent, plain);
    double back = 0.0;
    if (ReadsBackAs(text, length, &back) && accept(back)) break;
  }
  AppendChars(buffer, position, text, length, capacity);
}

}  // namespace

void FormatDoubleExact(char* buffer, int32_t* position, double value, int32_t capacity) {
  WriteShortest(buffer, position, value, capacity, [value](double back) { return back == value; });
}

void FormatSingleExact(char* buffer, int32_t* position, float value, int32_t capacity) {
  WriteShortest(buffer, position, static_cast<double>(value), capacity,
                [value](double back) { return RoundToSingle(back) == value; });
}

}  // namespace qel
