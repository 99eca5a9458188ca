// The engine's 8-bit text encoding: the byte-order-mark detector, decoder and
// encoder that the context holds, chosen by one letter, and the conversion of
// the host's UTF-16 text into engine text with newline translation.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Encoding letters. Any other letter selects plain 8-bit text (no callbacks),
// which GetTextEncoding reports as kEncodingPlain.
inline constexpr char kEncodingUtf8 = 'u';
inline constexpr char kEncodingDoubleByte = 's';
inline constexpr char kEncodingDoubleByteG = 'G';
inline constexpr char kEncodingPlain = '8';

// Newline modes of EncodeWideTextForEngine: what an LF unit becomes. Other
// modes write the LF unchanged.
inline constexpr int32_t kNewlineCr = 0;
inline constexpr int32_t kNewlineLf = 1;
inline constexpr int32_t kNewlineCrLf = 2;

// The converters, installed by SetTextEncoding. The decoders turn the bytes at
// *position into one 16-bit code unit and advance the position; the encoders
// append one unit's bytes at *length without passing `capacity`.

// 3 when the text is longer than 2 bytes and opens with EF BB BF, else 0.
int32_t DetectUtf8ByteOrderMark(const uint8_t* text, int32_t length);
// One UTF-8 character (a 4-byte one in two calls, high then low surrogate,
// as NextUtf8Char reads it); false (position advanced by one, unit unset)
// when the bytes at the position are malformed.
bool DecodeUtf8CharForEngine(const uint8_t* text, uint16_t* unit, int32_t* position,
                             int32_t length);
// Appends 1-3 UTF-8 bytes (a low surrogate behind its high one completes
// the pair's 4-byte sequence), nothing when fewer than 3 bytes remain;
// always true.
bool EncodeUtf8CharForEngine(uint16_t unit, uint8_t* buffer, int32_t* length, int32_t capacity);
// A byte below 0x80 is one unit; a lead byte and the next byte make the unit
// lead * 256 + next. A lead byte without a next byte leaves the position and
// the unit unchanged. Always true: callers see the progress in the position.
bool DecodeDoubleByteChar(const uint8_t* text, uint16_t* unit, int32_t* position,
                          int32_t length);
// The same routine installed for 'G', so that GetTextEncoding can tell the
// two encodings apart by the decoder's address.
bool DecodeDoubleByteCharG(const uint8_t* text, uint16_t* unit, int32_t* position,
                           int32_t length);
// A unit below 0x80 as one byte, any other as its high then its low byte;
// false without writing when the bytes do not fit below the capacity.
bool EncodeDoubleByteChar(uint16_t unit, uint8_t* buffer, int32_t* length, int32_t capacity);

// Installs the converters of an encoding letter (the host selects 'u' once).
void SetTextEncoding(EngineContext* ctx, char letter);
// 'u', 's' or 'G' by the installed decoder, '8' for plain 8-bit text.
[[nodiscard]] char GetTextEncoding(const EngineContext* ctx);
// Bytes of a leading byte-order mark, 0 without a detector.
[[nodiscard]] int32_t SkipByteOrderMark(const EngineContext* ctx, const uint8_t* text,
                                        int32_t length);

// Converts `count` UTF-16 units (negative: up to the first 0 unit) into engine
// text in `buffer` of `capacity` bytes, LF units written as the newline
// mode's bytes; the output is NUL-terminated and *length (may be null)
// excludes the NUL. The buffer is either the text itself (in-place
// conversion) or does not overlap it. True when the whole text was converted,
// false when it was cut to fit.
[[nodiscard]] bool EncodeWideTextForEngine(const EngineContext* ctx, int32_t newlineMode,
                                           const uint16_t* text, int32_t count, char* buffer,
                                           int32_t capacity, int32_t* length);

}  // namespace qel
