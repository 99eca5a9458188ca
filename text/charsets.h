// Character sets: the "charset=" declaration of source texts, the names it
// may give, and the converter between ASCII, UTF-8, the UTF-16 variants,
// Windows-1252 and Mac OS Roman, offered to the source loader as the
// "+convertcharset" hook.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

enum CharsetCode : int32_t {
  kCharsetNone = 0,         // no declaration
  kCharsetAscii = 2,        // 7-bit ASCII
  kCharsetUtf8 = 3,         // sequences of 1 to 4 bytes, the 4-byte ones as surrogate pairs
  kCharsetUtf16Marked = 4,  // written big-endian after FE FF; read big-endian
  kCharsetUtf16Big = 5,
  kCharsetUtf16Little = 6,
  kCharsetUtf16Little7 = 7,  // handled exactly as 6
  kCharsetWindows1252 = 8,
  kCharsetMacRoman = 9,
  kCharsetUnknown = 307,  // a declared name that is none of these: the error "charset"
};

// Finds "charset=" followed by a name (letters, digits, '_' and '-'; maybe
// empty) in a comment line ('%' or '//' in the first column, then blanks)
// among the first two lines, after an optional UTF-8 byte-order mark.
[[nodiscard]] bool FindCharsetDeclaration(const char* text, int32_t length, const char** name,
                                          int32_t* nameLength);
// The code of the declared name (ASCII case ignored): kCharsetNone without a
// declaration, kCharsetUtf8, kCharsetWindows1252, kCharsetMacRoman, or
// kCharsetUnknown for any other name.
[[nodiscard]] int32_t DeclaredCharsetCode(const char* text, int32_t length);
// Whether the declaration asks for a conversion (an unknown name does).
[[nodiscard]] bool SourceNeedsCharsetConversion(const char* text, int32_t length);
// Bytes a buffer needs to convert the text in place to UTF-8.
[[nodiscard]] int32_t GetConvertedSourceSize(const char* text, int32_t length);

// The "+convertcharset" hook (kConvertCharsetHookName): converts a source text in place to UTF-8 as
// its declaration asks. 0 (nothing to do, or converted with *length
// updated), kDataOverflow when the converted text would not fit the
// capacity (the text is unchanged), kCharset for an unknown name.
[[nodiscard]] int ConvertSourceCharset(EngineContext* ctx, char* text, int32_t capacity,
                                       int32_t* length, uintptr_t userData);

// Converts `length` bytes from one code to another into `destination`,
// which may be the source itself (in place; the buffer must then hold
// CharsetConvertedSize bytes) or null (only the length is computed).
// Units the target cannot hold become the low byte of `replacement`, or are
// dropped when it is 0. A UTF-16 input of odd length ends with a byte
// without partner, which becomes U+FFFD. An unknown code converts nothing
// (output length 0). `outputLength` may be null.
void ConvertCharset(const uint8_t* source, int32_t length, int32_t from, uint8_t* destination,
                    int32_t* outputLength, int32_t to, uint16_t replacement);
// An upper bound of the output of ConvertCharset, in bytes.
[[nodiscard]] int32_t CharsetConvertedSize(int32_t length, int32_t from, int32_t to,
                                           bool inPlace);

// One UTF-8 character of 1 to 3 bytes at *position, continuation bytes
// within the length (overlong forms accepted); anything else gives unit 0,
// consumes one byte and returns false.
[[nodiscard]] bool Utf8DecodeChar(const uint8_t* bytes, int32_t length, int32_t* position,
                                  uint16_t* unit);
// The 1 to 3 UTF-8 bytes of a unit; with a null buffer only counts them.
int32_t Utf8EncodeChar(uint16_t unit, uint8_t* buffer);
// Whether one valid sequence starts at *position; it is then passed over.
[[nodiscard]] bool Utf8SequenceIsValid(const uint8_t* bytes, int32_t length, int32_t* position);
// Whether the bytes are valid text of the code.
[[nodiscard]] bool CharsetIsValid(const uint8_t* bytes, int32_t length, int32_t code);
// Characters of the text in the code; an invalid UTF-8 byte counts as one
// character (it converts to one unit).
[[nodiscard]] int32_t CharsetCharCount(const uint8_t* bytes, int32_t length, int32_t code);

}  // namespace qel
