// Base64 (the RFC 4648 alphabet with '=' padding, a line feed after every 60
// output characters): the codec and the built-ins base64encode and
// base64decode. The embedded-file reader decodes group by group.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Characters per line of encoded text; lines are separated by LF.
inline constexpr int32_t kBase64LineLength = 60;

// Encodes `length` bytes into `output` of `capacity` bytes; false when the
// capacity is too small (the output is then incomplete).
[[nodiscard]] bool EncodeBase64Text(const uint8_t* bytes, int32_t length, char* output,
                                    int32_t capacity, int32_t* outputLength);

// Decodes text into `output` of `capacity` bytes, group by group; a group
// that yields fewer than three bytes (padding) ends the decoding. False when
// the capacity is too small.
[[nodiscard]] bool DecodeBase64Text(const char* text, int32_t length, uint8_t* output,
                                    int32_t capacity, int32_t* outputLength);

// Decodes one group of four characters at *position (characters other than
// '0'-'z', '+', '/' and '=' are skipped) into up to three bytes. A group cut
// by the end of the text counts its missing characters as '=', so nothing
// past the end is read; with no character left it produces nothing.
void DecodeBase64Group(const char* text, int32_t length, int32_t* position, uint8_t output[3],
                       int32_t* produced);

// base64encode (selector 'e') and base64decode ('d') of a char array (its
// code units' low bytes) or an int8, uint8 or logical array (its bytes); the
// result is a char row. kWrongTypeRetry for other classes, integers wider than
// bytes included.
[[nodiscard]] int Base64Function(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t selector);

// Library functions of the "!QEL" section.
inline constexpr LibraryFunctionRecord kBase64LibraryRecords[] = {
    FunctionRecordOf("base64encode", Base64Function, 1, 1, 0, 1, 'e'),
    FunctionRecordOf("base64decode", Base64Function, 1, 1, 0, 1, 'd'),
};

}  // namespace qel
