// Number-to-text writers (doubles, complex numbers, integers in bases 10, 16,
// 8 and 2) and the small decimal-number reader: the only code of the system
// that turns numbers into the text a user sees.
#pragma once

#include <cstdint>

namespace qel {

// Every writer appends to a bounded byte buffer: `position` is the caller's
// running write position (advanced by what is written) and `capacity` the
// position limit. None writes a NUL and none fails; text that does not fit is
// cut as described at each writer, and the result says whether it was.

// How a number is laid out. Each writer reads the fields named at it and
// ignores the others.
struct NumberFormat {
  int32_t precision = 0;       // doubles: decimals after the point, in every style
  char style = 'g';            // doubles: see FormatDouble
  int32_t width = 0;           // minimum field width, 0 for none
  int32_t minDigits = 1;       // integers: at least this many digits (0: none for 0)
  bool leftJustify = false;    // blanks after the text instead of before it
  bool upperCase = false;      // 'E', 'X', 'I', "INF"-style letters
  bool plusSign = false;       // '+' before a non-negative number
  bool spaceSign = false;      // ' ' before a non-negative number (when not plusSign)
  bool zeroPad = false;        // doubles: zeros after the sign instead of leading blanks
  bool alternate = false;      // the '#' form: see each writer
  bool isUnsigned = false;     // decimal integers: the value's bits read as unsigned
  char imaginaryLetter = 'i';  // complex: 'j' gives 'j' or 'J', anything else 'i' or 'I'
};

struct FormatResult {
  bool truncated;  // the text did not fit and was cut
};

// Appends one double printf-style. `style` is 'f' fixed, 'e' exponent, 'g'
// general (also used for any other letter), 'n' engineering, 'P' SI prefix,
// 'k' shortest, 'K' shortest preferring plain notation. Digits stop when fewer
// than 3 positions remain; a number whose exponent does not fit becomes the
// single character "x". A field of more than kVerifiedFieldSize characters
// that ends within a few bytes of the capacity is reported as cut.
FormatResult FormatDouble(char* buffer, int32_t* position, double value, const NumberFormat& format,
                          int32_t capacity);
inline constexpr int32_t kVerifiedFieldSize = 2048;  // the scratch a cut is checked in

// Appends real part, sign, imaginary magnitude and the unit letter. An
// imaginary part too small to change the real part is left out and the field
// is filled with blanks to `width` instead. zeroPad is not used.
FormatResult FormatComplexDouble(char* buffer, int32_t* position, double real, double imaginary,
                                 const NumberFormat& format, int32_t capacity);

// Decimal integers. With `isUnsigned` the value's bits are read as unsigned
// and never get '-'. A sign character comes from a negative signed value, else
// `plusSign` ('+'), else `spaceSign` (' '). At least `minDigits` digits are
// written (0 writes nothing for the value 0); blanks pad to `width`.
FormatResult FormatDecimalInt(char* buffer, int32_t* position, int32_t value,
                              const NumberFormat& format, int32_t capacity);
FormatResult FormatDecimalInt64(char* buffer, int32_t* position, int64_t value,
                                const NumberFormat& format, int32_t capacity);

// Unsigned hexadecimal; `alternate` writes "0x" before a non-zero value.
FormatResult FormatHexInt(char* buffer, int32_t* position, uint32_t value,
                          const NumberFormat& format, int32_t capacity);
FormatResult FormatHexInt64(char* buffer, int32_t* position, uint64_t value,
                            const NumberFormat& format, int32_t capacity);

// Unsigned octal; `alternate` writes a leading "0" for values of 8 and more,
// and one extra leading '0' digit for a non-zero value when minDigits <= 0.
FormatResult FormatOctalInt(char* buffer, int32_t* position, uint32_t value,
                            const NumberFormat& format, int32_t capacity);
FormatResult FormatOctalInt64(char* buffer, int32_t* position, uint64_t value,
                              const NumberFormat& format, int32_t capacity);

// Unsigned binary; `alternate` writes "0b" before a non-zero value, and one
// extra leading '0' digit for a non-zero value when minDigits <= 0.
FormatResult FormatBinaryInt(char* buffer, int32_t* position, uint32_t value,
                             const NumberFormat& format, int32_t capacity);
FormatResult FormatBinaryInt64(char* buffer, int32_t* position, uint64_t value,
                               const NumberFormat& format, int32_t capacity);

// Reads a decimal number (blanks and tabs, optional sign, digits, optional
// '.' and decimals, optional exponent) from `text` (a negative `length` means
// NUL-terminated). Reading starts at *position (at 0 when `position` is null)
// and the position ends after the number, or after the sign when no number
// follows. Returns true and writes *result when a number was read; *result is
// left unchanged otherwise. No infinity, NaN, hexadecimal or separators.
// With `wholeText` the text from *position to its end must be exactly one
// number, without blanks: a digit in the mantissa, one in the exponent
// when its letter stands there, nothing after it ("1.5", "-2e3" and ".5"
// are; "1e-", "5e", ".", "1.2.3" and "2-1" are not). The result is false
// otherwise.
[[nodiscard]] bool ParseDecimalNumber(const char* text, int32_t length, int32_t* position,
                                      double* result, bool wholeText = false);

// Appends a size of memory in our own digits as "128.0 MB" (units of 2^20
// bytes, tenths) or "512 KB" at out[n]; at most 24 bytes, with no bound
// checked. The new end.
int32_t AppendBlockSize(uint64_t size, char* out, int32_t n);

}  // namespace qel
