// Exact decimal text of doubles and singles: the shortest text that reads
// back as the very same number, for text that is read again (dumps of values
// as source, saved variables) rather than only looked at.
#pragma once

#include <cstdint>

namespace qel {

// Most significant digits any double needs to read back identical.
inline constexpr int32_t kMaxExactDigits = 17;
// Longest text of FormatDoubleExact and FormatSingleExact: a sign, 17 digits,
// "0." and an exponent "e-324" fit with room to spare.
inline constexpr int32_t kMaxExactTextLength = 32;

// Appends `value` as the shortest decimal text (at most 17 significant
// digits) that a correctly rounding reader turns back into the same double.
// The notation is that of style 'g': plain for zero and for magnitudes from
// 0.1 up to 2e9 ("0.1", "1234.5"), a mantissa with an exponent otherwise
// ("1.0000001e-7", "3e9"). Negative zero is written as 0; infinities and NaN
// as "inf", "-inf" and "nan". Like the other writers it keeps one byte of the
// capacity free and cuts a text that does not fit; callers that need the
// number whole leave kMaxExactTextLength bytes of room.
void FormatDoubleExact(char* buffer, int32_t* position, double value, int32_t capacity);

// The same for a single: the shortest text whose double value, rounded to
// single precision, is `value` again (at most 9 digits in practice).
void FormatSingleExact(char* buffer, int32_t* position, float value, int32_t capacity);

}  // namespace qel
