// Number-to-text writers (doubles, complex numbers, integers in bases 10, 16,
// 8 and 2) and the small decimal-number reader: the only code of the system
// that turns numbers into the text a user sees.
#pragma once

#include <cstdint>

namespace qel {

// Every writer appends to a bounded byte buffer: `position` is the caller's
// running write position (advanced by what is written) and `capacity` the
// position limit. None writes a NUL and none fails; text that does not fit is
// cut as described at each writer.

// Appends one double printf-style. `precision` counts decimals after the point
// in every style. `style` is 'f' fixed, 'e' exponent, 'g' general (also used
// for any other letter), 'n' engineering, 'P' SI prefix, 'k' shortest, 'K'
// shortest preferring plain notation. `width` is the minimum field width (0 for
// none). Digits stop when fewer than 3 positions remain; a number whose
// exponent does not fit becomes the single character "x".
void FormatDouble(char* buffer, int32_t* position, double value, int32_t precision, char style,
                  int32_t width, bool leftJustify, bool upperCase, bool plusSign, bool spaceSign,
                  bool zeroPad, bool alternate, int32_t capacity);

// Appends real part, sign, imaginary magnitude and the unit letter
// (`imaginaryLetter` 'j' gives 'j' or 'J', anything else 'i' or 'I'). An
// imaginary part too small to change the real part is left out and the field
// is filled with blanks to `width` instead.
void FormatComplexDouble(char* buffer, int32_t* position, double real, double imaginary,
                         int32_t precision, char style, int32_t width, bool leftJustify,
                         bool upperCase, char imaginaryLetter, bool plusSign, bool spaceSign,
                         bool alternate, int32_t capacity);

// Decimal integers. With `isUnsigned` the value's bits are read as unsigned
// and never get '-'. A sign character comes from a negative signed value, else
// `plusSign` ('+'), else `spaceSign` (' '). At least `minDigits` digits are
// written (0 writes nothing for the value 0); blanks pad to `width`.
void FormatDecimalInt(char* buffer, int32_t* position, int32_t value, bool isUnsigned,
                      int32_t width, bool leftJustify, bool plusSign, bool spaceSign,
                      int32_t minDigits, int32_t capacity);
void FormatDecimalInt64(char* buffer, int32_t* position, int64_t value, bool isUnsigned,
                        int32_t width, bool leftJustify, bool plusSign, bool spaceSign,
                        int32_t minDigits, int32_t capacity);

// Unsigned hexadecimal; `alternate` writes "0x" before a non-zero value.
void FormatHexInt(char* buffer, int32_t* position, uint32_t value, int32_t width, bool leftJustify,
                  bool upperCase, bool alternate, int32_t minDigits, int32_t capacity);
void FormatHexInt64(char* buffer, int32_t* position, uint64_t value, int32_t width,
                    bool leftJustify, bool upperCase, bool alternate, int32_t minDigits,
                    int32_t capacity);

// Unsigned octal; `alternate` writes a leading "0" for values of 8 and more,
// and one extra leading '0' digit for a non-zero value when minDigits <= 0.
void FormatOctalInt(char* buffer, int32_t* position, uint32_t value, int32_t width,
                    bool leftJustify, bool alternate, int32_t minDigits, int32_t capacity);
void FormatOctalInt64(char* buffer, int32_t* position, uint64_t value, int32_t width,
                      bool leftJustify, bool alternate, int32_t minDigits, int32_t capacity);

// Unsigned binary; `alternate` writes "0b" before a non-zero value, and one
// extra leading '0' digit for a non-zero value when minDigits <= 0.
void FormatBinaryInt(char* buffer, int32_t* position, uint32_t value, int32_t width,
                     bool leftJustify, bool alternate, int32_t minDigits, int32_t capacity);
void FormatBinaryInt64(char* buffer, int32_t* position, uint64_t value, int32_t width,
                       bool leftJustify, bool alternate, int32_t minDigits, int32_t capacity);

// Reads a decimal number (blanks and tabs, optional sign, digits, optional
// '.' and decimals, optional exponent) from `text` (a negative `length` means
// NUL-terminated). Reading starts at *position (at 0 when `position` is null)
// and the position ends after the number, or after the sign when no number
// follows. Returns true and writes *result when a number was read; *result is
// left unchanged otherwise. No infinity, NaN, hexadecimal or separators.
[[nodiscard]] bool ParseDecimalNumber(const char* text, int32_t length, int32_t* position,
                                      double* result);

}  // namespace qel
