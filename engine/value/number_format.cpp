// The number writers and the decimal-number reader. All arithmetic is double
// arithmetic on the caller's buffer; the visible text never depends on the C
// library's formatting or on the locale.
#include "engine/value/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/value/decimal_rounding.h"
#include "engine/value/text_util.h"

namespace qel {

namespace {

// Exponent texts and SI prefix letters start at these exponents.
inline constexpr char kLargePrefixes[] = "kMGTPEZY";  // 10^3, 10^6, ..., 10^24
inline constexpr char kSmallPrefixes[] = "munpfazy";  // 10^-3, 10^-6, ..., 10^-24
static_assert(sizeof(kLargePrefixes) == 9 && sizeof(kSmallPrefixes) == 9);
inline constexpr int32_t kMaxPrefixExponent = 24;

// Plain notation of 'f' ends above this value.
inline constexpr double kFixedPlainLimit = 1e18;
// Plain notation of 'g' covers [kGeneralPlainLow, kGeneralPlainHigh).
inline constexpr double kGeneralPlainLow = 0.1;
inline constexpr double kGeneralPlainHigh = 2e9;
// 'g', 'k' and 'K' stop adding decimals once the rest is this close to a
// whole digit.
inline constexpr double kDigitTolerance = 1e-6;
// Exponent text needs at most 5 characters ("e-324"); a mantissa that must
// make room for it ends this far before the capacity.
inline constexpr int32_t kExponentRoom = 5;
double Pow10(int32_t exponent) {
  if (exponent >= 0 && exponent <= kMaxExactPow10) return kExactPow10[exponent];
  // One division of exact numbers gives the double nearest 10^-k.
  if (exponent < 0 && exponent >= -kMaxExactPow10) return 1.0 / kExactPow10[-exponent];
  return std::pow(10.0, static_cast<double>(exponent));
}

// v / 10^exponent for finite v >= 0. Negative exponents multiply by the
// (exact where possible) positive power, in two steps where 10^-exponent
// alone would overflow.
double DivideByPow10(double v, int32_t exponent) {
  if (exponent >= 0) return v / Pow10(exponent);
  if (exponent >= -308) return v * Pow10(-exponent);
  return (v * 1e308) * Pow10(-exponent - 308);
}

// The remainder of a by 3 in 0..2 for either sign of a.
int32_t FloorMod3(int32_t a) {
  const int32_t r = a % 3;
  return r < 0 ? r + 3 : r;
}

// Appends one byte keeping a byte of the capacity free, like AppendText.
void PutChar(char* buffer, int32_t* position, char byte, int32_t capacity) {
  if (int64_t{*position} + 1 < capacity) buffer[(*position)++] = byte;
}

// Digits of a number stop when fewer than 3 positions remain.
bool DigitRoom(int32_t position, int32_t capacity) { return int64_t{position} + 2 < capacity; }

// Pads the text [start, *position) of a double writer with blanks to `width`:
// after it when leftJustify, else before it (zeros after a leading sign when
// zeroPad) provided 2 bytes stay free.
void PadToWidth(char* buffer, int32_t start, int32_t* position, int32_t width, bool leftJustify,
                bool zeroPad, int32_t capacity) {
  const int64_t pad = int64_t{width} - (int64_t{*position} - start);
  if (pad <= 0) return;
  if (leftJustify) {
    AppendRepeatedChar(buffer, position, ' ', static_cast<int32_t>(pad), capacity);
    return;
  }
  if (int64_t{*position} + pad + 2 >= capacity) return;
  const int32_t length = *position - start;
  const int32_t padding = static_cast<int32_t>(pad);
  std::memmove(buffer + start + padding, buffer + start, static_cast<size_t>(length));
  int32_t fillFrom = start;
  if (zeroPad && length > 0) {
    const char first = buffer[start + padding];
    // Zeros go after the sign; a blank from spaceSign counts as a sign too.
    if (first == '+' || first == '-' || first == ' ') {
      buffer[start] = first;
      buffer[start + padding] = '0';
      fillFrom = start + 1;
    }
  }
  std::memset(buffer + fillFrom, zeroPad ? '0' : ' ',
              static_cast<size_t>(start + padding - fillFrom));
  *position += padding;
}

// The decimals left after dropping trailing zeros from the first `decimals`
// decimals of `r`, whose units digit stands at the place 10^units; -1 when
// none is left and the units digit is 0 as well.
int32_t StripTrailingZeros(const RoundedDecimal& r, int32_t units, int32_t decimals) {
  if (r.count > 0) {
    const int64_t last = int64_t{units} - (int64_t{r.exponent} - r.count + 1);
    if (last > 0) return static_cast<int32_t>(last < decimals ? last : decimals);
  }
  return DigitAtPlace(r, units) == '0' ? -1 : 0;
}

// Appends the digits of `r` at the places from 10^first down, `count` of
// them, while fewer than 3 positions remain; returns the count appended.
int64_t AppendDigitsAtPlaces(char* buffer, int32_t* position, const RoundedDecimal& r,
                             int32_t first, int64_t count, int32_t capacity) {
  const int64_t room = int64_t{capacity} - 2 - *position;
  // Index in r.digit of the first place; zeros stand before and after r's
  // digits.
  const int64_t index = int64_t{r.exponent} - first;
  char* out = buffer + *position;
  if (index >= 0 && index + count <= r.count && count <= room) {
    // The common case: digits of r only, and room for them.
    for (int64_t i = 0; i < count; ++i) out[i] = r.digit[index + i];
    *position += static_cast<int32_t>(count);
    return count;
  }
  const int64_t total = count < room ? count : (room > 0 ? room : 0);
  const int64_t leading = index >= 0 ? 0 : (-index < total ? -index : total);
  const int64_t from = index + leading;
  const int64_t available = r.count - from;
  const int64_t held = available <= 0 ? 0 : (available < total - leading ? available : total - leading);
  // Most numbers have a few digits and no zeros to fill: a library call
  // for each part would cost more than the digits.
  if (leading > 0) std::memset(out, '0', static_cast<size_t>(leading));
  for (int64_t i = 0; i < held; ++i) out[leading + i] = r.digit[from + i];
  if (total - leading - held > 0) {
    std::memset(out + leading + held, '0', static_cast<size_t>(total - leading - held));
  }
  *position += static_cast<int32_t>(total);
  return total;
}

// Appends the digits of `r` from its first down to the place 10^units ("0"
// when it is below 1 there) as room allows; returns false when room ran out
// before the last digit.
bool WriteIntegerDigits(char* buffer, int32_t* position, const RoundedDecimal& r, int32_t units,
                        int32_t capacity) {
  if (r.count == 0 || r.exponent < units) {
    if (!DigitRoom(*position, capacity)) return false;
    buffer[(*position)++] = '0';
    return true;
  }
  const int64_t count = int64_t{r.exponent} - units + 1;
  return AppendDigitsAtPlaces(buffer, position, r, r.exponent, count, capacity) == count;
}

// Appends the `decimals` digits of `r` below the place 10^units as room
// allows.
void WriteDecimals(char* buffer, int32_t* position, const RoundedDecimal& r, int32_t units,
                   int32_t decimals, int32_t capacity) {
  if (decimals > 0) (void)AppendDigitsAtPlaces(buffer, position, r, units - 1, decimals, capacity);
}

// Plain notation when the rounded value is `multiple` units of 10^-decimals
// and fits 64 bits: what WriteIntegerDigits and WriteDecimals write of it,
// with trailing zeros dropped for 'g' (`strip`), in integer arithmetic.
// Returns the end of the text.
int32_t WritePlainMultiple(char* buffer, int32_t at, uint64_t multiple, int32_t decimals,
                           bool strip, bool alternate, int32_t capacity) {
  uint64_t whole = multiple / kPow10U64[decimals];
  uint64_t fraction = multiple % kPow10U64[decimals];
  int32_t shown = decimals;
  if (strip) {
    while (shown > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --shown;
    }
  }
  // Integer digits, most significant first, while room lasts.
  char digits[20];
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  bool allIntegerDigits = true;
  while (count > 0) {
    if (!DigitRoom(at, capacity)) {
      allIntegerDigits = false;
      break;
    }
    buffer[at++] = digits[--count];
  }
  if (allIntegerDigits && (shown >= 1 || alternate) && DigitRoom(at, capacity)) {
    buffer[at++] = '.';
    for (int32_t i = shown - 1; i >= 0 && DigitRoom(at, capacity); --i) {
      buffer[at++] = static_cast<char>('0' + fraction / kPow10U64[i] % 10);
    }
  }
  return at;
}

// The place that rounding with `decimals` decimals below the place
// 10^units keeps; a place below the finest digit of any double keeps all.
int32_t RoundingPlace(int32_t units, int32_t decimals) {
  const int64_t place = int64_t{units} - decimals;
  return place < kFinestDecimalPlace ? kFinestDecimalPlace : static_cast<int32_t>(place);
}

// Characters of the exponent text 'e' [-] digits.
int32_t ExponentTextLength(int32_t exponent) {
  const int32_t magnitude = exponent < 0 ? -exponent : exponent;
  const int32_t digits = magnitude < 10 ? 1 : magnitude < 100 ? 2 : 3;
  return 1 + (exponent < 0 ? 1 : 0) + digits;
}

void WriteExponentText(char* buffer, int32_t* position, int32_t exponent, bool upperCase,
                       int32_t capacity) {
  char text[8];
  int32_t length = 0;
  text[length++] = upperCase ? 'E' : 'e';
  if (exponent < 0) text[length++] = '-';
  const int32_t magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) text[length++] = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
  text[length++] = static_cast<char>('0' + magnitude % 10);
  for (int32_t i = 0; i < length && *position < capacity; ++i) buffer[(*position)++] = text[i];
}

// The shared layout of the integer writers: optional sign, prefix, extra
// leading '0', zeros up to minDigits, the digits of `magnitude` in `base`,
// blanks to `width` before or after.
// Returns whether the field was cut.
FormatResult WriteIntegerField(char* buffer, int32_t* position, uint64_t magnitude, uint32_t base,
                               char sign, const char* prefix, bool extraZero, int32_t width,
                               bool leftJustify, bool upperCase, int32_t minDigits,
                               int32_t capacity) {
  const int32_t start = *position;
  const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[64];
  int32_t count = 0;
  if (base == 10) {
    // The common base by a constant divisor, which compiles to a multiply.
    for (uint64_t rest = magnitude; rest != 0; rest /= 10) digits[count++] = alphabet[rest % 10];
  } else {
    for (uint64_t rest = magnitude; rest != 0; rest /= base) digits[count++] = alphabet[rest % base];
  }
  const int64_t zeros = (minDigits > count ? int64_t{minDigits} - count : 0) + (extraZero ? 1 : 0);
  const int64_t prefixLength = static_cast<int64_t>(std::strlen(prefix));
  const int64_t pad = int64_t{width} - ((sign != 0 ? 1 : 0) + prefixLength + zeros + count);
  const int32_t padding = pad > 0 ? static_cast<int32_t>(pad < INT32_MAX ? pad : INT32_MAX) : 0;
  if (!leftJustify) AppendRepeatedChar(buffer, position, ' ', padding, capacity);
  if (sign != 0) PutChar(buffer, position, sign, capacity);
  AppendText(buffer, position, prefix, capacity);
  const int64_t zeroRoom = int64_t{capacity} - 1 - *position;
  if (zeroRoom > 0 && zeros > 0) {
    AppendRepeatedChar(buffer, position, '0',
                       static_cast<int32_t>(zeros < zeroRoom ? zeros : zeroRoom), capacity);
  }
  const int64_t content = (sign != 0 ? 1 : 0) + prefixLength + zeros + count;
  while (count > 0) PutChar(buffer, position, digits[--count], capacity);
  if (leftJustify) AppendRepeatedChar(buffer, position, ' ', padding, capacity);
  return {int64_t{*position} - start < content + padding};
}

char SignOf(bool negative, bool plusSign, bool spaceSign) {
  if (negative) return '-';
  if (plusSign) return '+';
  return spaceSign ? ' ' : '\0';
}

void WriteDouble(char* buffer, int32_t* position, double value, int32_t precision, char style,
                 int32_t width, bool leftJustify, bool upperCase, bool plusSign, bool spaceSign,
                 bool zeroPad, bool alternate, int32_t capacity) {
  const int32_t start = *position;
  int32_t at = start;

  if (!std::isfinite(value)) {
    const char* text = nullptr;
    if (std::isnan(value)) {
      text = upperCase ? "NaN" : "nan";
    } else if (value < 0) {
      text = upperCase ? "-Inf" : "-inf";
    } else if (plusSign) {
      text = upperCase ? "+Inf" : "+inf";
    } else if (spaceSign) {
      text = upperCase ? " Inf" : " inf";
    } else {
      text = upperCase ? "Inf" : "inf";
    }
    AppendText(buffer, &at, text, capacity);
    // Infinities and NaN are padded with blanks, never zeros.
    PadToWidth(buffer, start, &at, width, leftJustify, false, capacity);
    *position = at;
    return;
  }

  // Sign; negative zero prints as zero.
  const double v = std::fabs(value);
  if (const char sign = SignOf(value < 0, plusSign, spaceSign); sign != '\0') {
    PutChar(buffer, &at, sign, capacity);
  }

  // Notation.
  const bool engineering = style == 'n' || style == 'P';
  bool exponentForm = false;
  if (style == 'e' || engineering || style == 'k' || style == 'K') {
    exponentForm = true;
  } else if (style == 'f') {
    exponentForm = v > kFixedPlainLimit;
  } else {
    exponentForm = !(v == 0.0 || (v >= kGeneralPlainLow && v < kGeneralPlainHigh));
  }

  // Exponent and mantissa: 1 <= mantissa < 10, or < 1000 for 'n' and 'P'.
  int32_t exponent = 0;
  double x = v;
  if (exponentForm && v != 0.0) {
    exponent = ExactDecimalExponent(v);
    if (engineering) exponent -= FloorMod3(exponent);
    // x only decides how many decimals 'g', 'k' and 'K' show; the digits
    // come from v itself below.
    x = DivideByPow10(v, exponent);
    // The quotient can round just below 1 although v >= 10^D; it is 1 within
    // an ulp.
    if (x < 1.0) x = 1.0;
  }

  // Decimal count. Beyond the capacity decimals cannot show, so the count is
  // bounded by it (which also bounds the time spent).
  const int32_t maxDecimals =
      precision < 0 ? 0 : (precision < capacity ? precision : (capacity > 0 ? capacity : 0));
  int32_t decimals = 0;
  const bool whileFraction = style == 'g' || style == 'k' || style == 'K';
  if (style == 'f' || style == 'e' || engineering) {
    decimals = maxDecimals;
  } else if (whileFraction) {
    double rest = x - std::floor(x);
    while (decimals < maxDecimals && rest > kDigitTolerance && rest < 1.0 - kDigitTolerance) {
      ++decimals;
      rest *= 10.0;
      rest -= std::floor(rest);
    }
  }

  // Plain notation of a value of modest size at a few decimals (what
  // displays and formats nearly always write): rounded in integers and
  // written from them.
  uint64_t multiple = 0;
  if (!exponentForm && decimals <= kMaxPow10U64 && RoundToWholeMultiple(v, -decimals, &multiple)) {
    at = WritePlainMultiple(buffer, at, multiple, decimals, whileFraction, alternate, capacity);
    PadToWidth(buffer, start, &at, width, leftJustify, zeroPad, capacity);
    *position = at;
    return;
  }

  // Rounding, exact at every precision: v to `decimals` decimals of the
  // units place, which is 10^exponent in exponent form. A mantissa that
  // rounds up to 10 (1000 for 'n' and 'P') moves to the next exponent, so
  // 9.9999 at 2 decimals is 1.00e1 and not 10.00e0.
  RoundedDecimal rounded;
  RoundAtDecimalPlace(v, RoundingPlace(exponent, decimals), &rounded);
  if (exponentForm && v != 0.0) {
    const int32_t step = engineering ? 3 : 1;
    if (rounded.count > 0 && rounded.exponent >= exponent + step) exponent += step;
  }
  int32_t units = exponent;

  // SI range: no suffix at 10^0; outside the prefixes the engineering form.
  bool showExponent = exponentForm;
  if (style == 'P' && exponentForm) {
    if (exponent == 0) {
      showExponent = false;
    } else if (exponent < -kMaxPrefixExponent || exponent > kMaxPrefixExponent) {
      style = 'n';
      upperCase = false;
    }
  }

  // Trailing zeros.
  if (whileFraction || (style == 'P' && !alternate)) {
    decimals = StripTrailingZeros(rounded, units, decimals);
  }

  // Shortest form: plain, mantissa with exponent, or integer mantissa.
  if ((style == 'k' || style == 'K') && showExponent) {
    const int64_t d = exponent;
    const int64_t n = decimals;
    const int64_t plainLength = d >= n ? d : (d >= 0 ? n + 1 : n + 1 - d);
    const int64_t mantissaLength = n + (d < 0 ? 1 : 0) + ((d > -10 && d < 10) ? 1 : 2) + 2;
    const int64_t shifted = d - n;
    const int64_t integerLength =
        n + (shifted < 0 ? 1 : 0) + ((shifted > -10 && shifted < 10) ? 1 : 2) + 1;
    const int64_t slack = style == 'K' ? 1 : 0;
    if (plainLength - slack <= mantissaLength && plainLength - slack <= integerLength) {
      const int32_t plainDecimals = static_cast<int32_t>(n - d > 0 ? n - d : 0);
      RoundAtDecimalPlace(v, RoundingPlace(0, plainDecimals), &rounded);
      units = 0;
      decimals = plainDecimals;
      showExponent = false;
    } else if (integerLength < mantissaLength) {
      exponent -= decimals;
      units = exponent;
      decimals = 0;
    }
  }

  // Integer digits and decimals.
  const bool allIntegerDigits = WriteIntegerDigits(buffer, &at, rounded, units, capacity);
  const int32_t integerEnd = at;
  if (allIntegerDigits && (decimals >= 1 || alternate) && DigitRoom(at, capacity)) {
    buffer[at++] = '.';
    WriteDecimals(buffer, &at, rounded, units, decimals, capacity);
  }

  // Exponent text or SI prefix. When it does not fit, the mantissa is cut
  // back to make room, as long as its integer digits stay whole; otherwise the
  // number shows as "x" rather than as a wrong value.
  if (showExponent) {
    const bool prefix = style == 'P';
    const int32_t need = prefix ? 2 : ExponentTextLength(exponent);
    bool overflow = false;
    if (int64_t{at} + need >= capacity) {
      const int64_t limit = int64_t{capacity} - kExponentRoom;
      const bool pointWritten = at > integerEnd;
      const bool integerFits = pointWritten ? integerEnd < limit : integerEnd <= limit;
      if (allIntegerDigits && integerFits) {
        if (at > limit) at = static_cast<int32_t>(limit);
      } else {
        overflow = true;
        at = start;
        if (at < capacity) buffer[at++] = 'x';
      }
    }
    if (!overflow) {
      if (prefix) {
        const int32_t index = (exponent > 0 ? exponent : -exponent) / 3 - 1;
        buffer[at++] = ' ';
        buffer[at++] = exponent > 0 ? kLargePrefixes[index] : kSmallPrefixes[index];
      } else {
        WriteExponentText(buffer, &at, exponent, upperCase, capacity);
      }
    }
  }

  PadToWidth(buffer, start, &at, width, leftJustify, zeroPad, capacity);
  *position = at;
}

void WriteComplexDouble(char* buffer, int32_t* position, double real, double imaginary,
                        int32_t precision, char style, int32_t width, bool leftJustify,
                        bool upperCase, char imaginaryLetter, bool plusSign, bool spaceSign,
                        bool alternate, int32_t capacity) {
  const int32_t start = *position;
  const int32_t partWidth = leftJustify ? 0 : (width - 2) / 2;
  WriteDouble(buffer, position, real, precision, style, partWidth, leftJustify, upperCase, plusSign,
              spaceSign, false, alternate, capacity);
  // An imaginary part too small to change the real part is left out.
  const double sum = real + imaginary;
  const bool shown =
      std::isnan(imaginary) || (imaginary != 0.0 && (sum != real || std::isnan(sum)));
  if (shown) {
    if (int64_t{*position} < int64_t{capacity} - 3) {
      if (!leftJustify) buffer[(*position)++] = ' ';
      buffer[(*position)++] = (imaginary > 0 || std::isnan(imaginary)) ? '+' : '-';
      if (!leftJustify && width % 2 != 0) buffer[(*position)++] = ' ';
      WriteDouble(buffer, position, std::fabs(imaginary), precision, style, partWidth, leftJustify,
                  upperCase, false, false, false, alternate, capacity - 1);
      if (*position < capacity) {
        const char letter = imaginaryLetter == 'j' ? 'j' : 'i';
        buffer[(*position)++] = upperCase ? static_cast<char>(letter - ('a' - 'A')) : letter;
      }
    }
    return;
  }
  const int64_t pad = int64_t{width} - (int64_t{*position} - start);
  if (pad > 0) AppendRepeatedChar(buffer, position, ' ', static_cast<int32_t>(pad), capacity);
}

// Bytes from the capacity within which a double writer may cut its text; a
// field that ends farther away was cut only if it is narrower than its width
// or is the overflow mark "x".
inline constexpr int32_t kCutMargin = kExponentRoom + 4;

// Whether the text [start, end) that `write` put in the caller's buffer was
// cut: when it may have been, `write` runs again with room to spare and the
// two texts are compared.
template <typename Writer>
FormatResult CheckDoubleField(const char* buffer, int32_t start, int32_t end, int32_t capacity,
                              int32_t width, const Writer& write) {
  const int32_t length = end - start;
  const bool mayBeCut = int64_t{capacity} - end < kCutMargin || length < width ||
                        (length == 1 && buffer[start] == 'x');
  if (!mayBeCut) return {false};
  if (int64_t{capacity} - start + kCutMargin >= kVerifiedFieldSize) return {true};
  char scratch[kVerifiedFieldSize];
  int32_t at = 0;
  write(scratch, &at, kVerifiedFieldSize);
  return {at != length || std::memcmp(scratch, buffer + start, static_cast<size_t>(length)) != 0};
}

}  // namespace

FormatResult FormatDouble(char* buffer, int32_t* position, double value, const NumberFormat& f,
                          int32_t capacity) {
  const int32_t start = *position;
  const auto write = [&](char* out, int32_t* at, int32_t limit) {
    WriteDouble(out, at, value, f.precision, f.style, f.width, f.leftJustify, f.upperCase,
                f.plusSign, f.spaceSign, f.zeroPad, f.alternate, limit);
  };
  write(buffer, position, capacity);
  return CheckDoubleField(buffer, start, *position, capacity, f.width, write);
}

FormatResult FormatComplexDouble(char* buffer, int32_t* position, double real, double imaginary,
                                 const NumberFormat& f, int32_t capacity) {
  const int32_t start = *position;
  const auto write = [&](char* out, int32_t* at, int32_t limit) {
    WriteComplexDouble(out, at, real, imaginary, f.precision, f.style, f.width, f.leftJustify,
                       f.upperCase, f.imaginaryLetter, f.plusSign, f.spaceSign, f.alternate, limit);
  };
  write(buffer, position, capacity);
  return CheckDoubleField(buffer, start, *position, capacity, f.width, write);
}

FormatResult FormatDecimalInt(char* buffer, int32_t* position, int32_t value, const NumberFormat& f,
                              int32_t capacity) {
  if (f.isUnsigned) {
    return FormatDecimalInt64(buffer, position, int64_t{static_cast<uint32_t>(value)}, f, capacity);
  }
  return FormatDecimalInt64(buffer, position, int64_t{value}, f, capacity);
}

FormatResult FormatDecimalInt64(char* buffer, int32_t* position, int64_t value,
                                const NumberFormat& f, int32_t capacity) {
  const bool negative = !f.isUnsigned && value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN defined.
  const uint64_t bits = static_cast<uint64_t>(value);
  const uint64_t magnitude = negative ? uint64_t{0} - bits : bits;
  return WriteIntegerField(buffer, position, magnitude, 10,
                           SignOf(negative, f.plusSign, f.spaceSign), "", false, f.width,
                           f.leftJustify, false, f.minDigits, capacity);
}

FormatResult FormatHexInt(char* buffer, int32_t* position, uint32_t value, const NumberFormat& f,
                          int32_t capacity) {
  return FormatHexInt64(buffer, position, value, f, capacity);
}

FormatResult FormatHexInt64(char* buffer, int32_t* position, uint64_t value, const NumberFormat& f,
                            int32_t capacity) {
  const char* prefix = f.alternate && value != 0 ? "0x" : "";
  return WriteIntegerField(buffer, position, value, 16, '\0', prefix, false, f.width, f.leftJustify,
                           f.upperCase, f.minDigits, capacity);
}

FormatResult FormatOctalInt(char* buffer, int32_t* position, uint32_t value, const NumberFormat& f,
                            int32_t capacity) {
  return FormatOctalInt64(buffer, position, value, f, capacity);
}

FormatResult FormatOctalInt64(char* buffer, int32_t* position, uint64_t value,
                              const NumberFormat& f, int32_t capacity) {
  const char* prefix = f.alternate && value >= 8 ? "0" : "";
  const bool extraZero = f.alternate && f.minDigits <= 0 && value != 0;
  return WriteIntegerField(buffer, position, value, 8, '\0', prefix, extraZero, f.width,
                           f.leftJustify, false, f.minDigits, capacity);
}

FormatResult FormatBinaryInt(char* buffer, int32_t* position, uint32_t value, const NumberFormat& f,
                             int32_t capacity) {
  return FormatBinaryInt64(buffer, position, value, f, capacity);
}

FormatResult FormatBinaryInt64(char* buffer, int32_t* position, uint64_t value,
                               const NumberFormat& f, int32_t capacity) {
  const char* prefix = f.alternate && value != 0 ? "0b" : "";
  const bool extraZero = f.alternate && f.minDigits <= 0 && value != 0;
  return WriteIntegerField(buffer, position, value, 2, '\0', prefix, extraZero, f.width,
                           f.leftJustify, false, f.minDigits, capacity);
}

bool ParseDecimalNumber(const char* text, int32_t length, int32_t* position, double* result,
                        bool wholeText) {
  int32_t at = position != nullptr ? *position : 0;
  if (at < 0) return false;
  // A negative length reads up to the NUL; each byte is looked at only after
  // the one before it was found inside the text.
  const auto more = [text, length](int32_t i) {
    return length >= 0 ? i < length : text[i] != '\0';
  };
  const auto isDigit = [text](int32_t i) { return text[i] >= '0' && text[i] <= '9'; };

  while (!wholeText && more(at) && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (more(at) && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  if (!more(at) || !(isDigit(at) || text[at] == '.')) {
    if (position != nullptr) *position = at;
    return false;
  }

  // The extent of the number is found first; its value is then converted in
  // one correctly rounded step, so that "0.7" reads as the double nearest
  // 0.7 (adding decimals times powers of 0.1 drifts by an ulp or more).
  // The decimal exponent of the leading significant digit is tracked as
  // well, to tell overflow from underflow when the value is out of range.
  const int32_t start = at;
  bool anyDigit = false;
  bool nonZeroSeen = false;
  int64_t leadExponent = 0;  // exponent of the first non-zero digit, before 'e'
  int64_t integerDigits = 0;
  for (; more(at) && isDigit(at); ++at) {
    anyDigit = true;
    if (text[at] != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++integerDigits;
  }
  leadExponent = integerDigits - 1;
  if (more(at) && text[at] == '.') {
    ++at;
    int64_t fractionIndex = 0;
    for (; more(at) && isDigit(at); ++at) {
      anyDigit = true;
      ++fractionIndex;
      if (!nonZeroSeen && text[at] != '0') {
        nonZeroSeen = true;
        leadExponent = -fractionIndex;
      }
    }
  }
  const int32_t mantissaEnd = at;
  int32_t numberEnd = mantissaEnd;
  // The exponent saturates: beyond it every double has overflowed or
  // underflowed, and the sum below must not overflow on a long run of digits.
  constexpr int64_t kExponentCap = 100000;
  int64_t exponent = 0;
  if (more(at) && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (more(at) && (text[at] == '-' || text[at] == '+')) {
      negativeExponent = text[at] == '-';
      ++at;
    }
    bool exponentDigits = false;
    for (; more(at) && isDigit(at); ++at) {
      exponentDigits = true;
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negativeExponent) exponent = -exponent;
    // "1e" reads 1: without digits the exponent text is consumed but not
    // converted.
    if (exponentDigits) numberEnd = at;
  }
  // A whole text is one number to its end: "." and "1e-" are none.
  if (wholeText && (!anyDigit || numberEnd != at || more(at))) {
    if (position != nullptr) *position = at;
    return false;
  }

  double number = 0.0;
  if (anyDigit && nonZeroSeen) {
    const std::from_chars_result converted =
        std::from_chars(text + start, text + numberEnd, number, std::chars_format::general);
    if (converted.ec == std::errc::result_out_of_range) {
      number = leadExponent + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (converted.ec != std::errc{}) {
      number = 0.0;
    }
  }
  *result = negative ? -number : number;
  if (position != nullptr) *position = at;
  return true;
}

int32_t AppendBlockSize(uint64_t size, char* out, int32_t n) {
  auto appendUnsigned = [&](uint64_t v) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (k > 0) out[n++] = digits[--k];
  };
  uint64_t bytes = size;
  if (bytes >= 1048576) {
    uint64_t tenths = (bytes * 10 + 524288) / 1048576;
    appendUnsigned(tenths / 10);
    out[n++] = '.';
    out[n++] = static_cast<char>('0' + tenths % 10);
    std::memcpy(out + n, " MB", 3);
  } else {
    appendUnsigned((bytes + 512) / 1024);
    std::memcpy(out + n, " KB", 3);
  }
  return n + 3;
}

}  // namespace qel
