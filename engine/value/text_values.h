// Text values: char rows pushed from byte, 16-bit, UTF-8 and encoded text,
// the free end of the data stack lent as a text buffer, char-array arguments
// read back as bytes, and the parts of an inline function value. A length of
// -1 (any negative length) means a NUL-terminated source.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// The unit a malformed byte sequence decodes to.
inline constexpr uint16_t kReplacementUnit = 0xFFFD;

// Buffer sizes asked of the text-buffer pushes: all the free space less a
// margin, or half of it.
inline constexpr int32_t kTextBufferAllFree = -1;
inline constexpr int32_t kTextBufferHalfFree = -2;

// Pushing text: each pushes one char row (0 x 0 when empty). kStackOverflow,
// kDataOverflow.

// Each byte becomes one code unit (0-255).
[[nodiscard]] int PushByteString(EngineContext* ctx, int32_t length, const char* bytes);
// The units as they are.
[[nodiscard]] int PushWideString(EngineContext* ctx, int32_t length, const uint16_t* units);
// Decoded as UTF-8; each malformed byte gives kReplacementUnit.
[[nodiscard]] int PushUtf8Text(EngineContext* ctx, int32_t length, const char* bytes);
// Decoded through the engine's text decoder, byte per unit without one.
[[nodiscard]] int PushEncodedText(EngineContext* ctx, int32_t length, const char* bytes);

// Text buffers. A buffer is a char row pushed only to lend its data area;
// while it is on top nothing else may be pushed, and the matching finish
// replaces it. *n is the capacity asked in code units (kTextBufferAllFree or
// kTextBufferHalfFree for the free space) and receives the capacity given;
// *address receives the data area.

// A buffer a producer fills with at most n bytes.
[[nodiscard]] int PushByteTextBuffer(EngineContext* ctx, int32_t* n, char** address);
// Replaces the buffer by a char row of its first n bytes, each widened to a
// unit. n is bounded by the buffer's capacity.
void FinishByteTextBuffer(EngineContext* ctx, int32_t n);
// A buffer a producer fills with at most n 16-bit units.
[[nodiscard]] int PushWideTextBuffer(EngineContext* ctx, int32_t* n, uint16_t** address);
// Replaces the buffer by a char row of its first n units (bounded by the
// capacity). Always 0.
[[nodiscard]] int FinishWideTextBuffer(EngineContext* ctx, int32_t n);
// A byte buffer for UTF-8 text; asked with kTextBufferAllFree or
// kTextBufferHalfFree, the capacity returned counts bytes (twice the units).
[[nodiscard]] int PushUtf8TextBuffer(EngineContext* ctx, int32_t* n, char** address);
// Replaces the buffer by the char row of its first n bytes decoded as UTF-8.
// kDataOverflow when the decoded text does not fit; the stack then holds a
// byte block and the wide buffer above it, which the caller's error path
// drops.
[[nodiscard]] int FinishUtf8TextBuffer(EngineContext* ctx, int32_t n);
// As the UTF-8 buffer, for text in the engine's encoding.
[[nodiscard]] int PushEncodedTextBuffer(EngineContext* ctx, int32_t* n, char** address);
// Decodes the first n bytes through the engine's text decoder (byte per
// unit without one); a sequence the decoder refuses or cannot finish gives
// kReplacementUnit for one byte. kDataOverflow when the result does not fit.
[[nodiscard]] int FinishEncodedTextBuffer(EngineContext* ctx, int32_t n);

// Reading text arguments: each accepts only a char array (kWrongType
// otherwise).

// The type word a char array's header takes once its units were narrowed
// in place to bytes (GetStringArg): the bytes' own, which a char array
// never has otherwise (its units are kUint16), so that the array still
// reads as its bytes.
inline constexpr int32_t kNarrowedTextType = kUint8;

// Narrows the argument in place to its byte text (byte i is the low byte of
// unit i) followed by a NUL, the empty text included, and returns the
// address of that text inside the argument and the unit count (length may
// be null). The argument no longer reads as the same char array: callers
// drop it next. Its header says it was narrowed (kNarrowedTextType), so
// that a built-in run again on it after the block grew, which narrows it
// again, reads the same text. For text whose bytes are only data
// (messages, formats).
[[nodiscard]] int GetStringArg(EngineContext* ctx, int32_t depth, char** text, int32_t* length);
// As GetStringArg for text that becomes a name, field, option or file name:
// a unit above 255 cannot be narrowed without turning into another
// character, so it gives kBadArg and the argument stays as it was.
[[nodiscard]] int GetNameStringArg(EngineContext* ctx, int32_t depth, char** text,
                                   int32_t* length);
// Copies the byte text into `buffer` of `size` bytes: with `length` no NUL
// is written and size bytes fit; without it a NUL follows and size - 1 fit.
// kObjTooLarge when the text is longer; the argument is not changed.
[[nodiscard]] int GetStringArgToBuffer(EngineContext* ctx, int32_t depth, char* buffer,
                                       int32_t size, int32_t* length);
// GetStringArgToBuffer refusing units above 255 with kBadArg, for names.
[[nodiscard]] int GetNameStringArgToBuffer(EngineContext* ctx, int32_t depth, char* buffer,
                                           int32_t size, int32_t* length);
// GetStringArgToBuffer on the top value, popped when that succeeded.
[[nodiscard]] int PopStringToBuffer(EngineContext* ctx, char* buffer, int32_t size,
                                    int32_t* length);
// Replaces the argument at its depth by an unsigned 8-bit 1 x m row of its
// text in the engine's encoding (low bytes without an encoder), with a NUL
// at the end when asked; returns the row's first byte and the byte count
// without the NUL. kDataOverflow without room (the stack is then unchanged).
// May move data: re-read pointers.
[[nodiscard]] int ConvertStringArgToBytes(EngineContext* ctx, int32_t depth, bool addNul,
                                          char** bytes, int32_t* count);
// The same row pushed on top, the argument left as it came: for a
// built-in that asks for more room after it has the bytes. kDataOverflow
// without room (the stack is then unchanged).
[[nodiscard]] int PushStringArgBytes(EngineContext* ctx, int32_t depth, bool addNul,
                                     char** bytes, int32_t* count);

// Parts of an inline function value (a class-1 block): its compiled code
// block (after the code-word count), its source text and length, and the
// start of the saved captured values (null when there are none). Each
// out-parameter may be null. kWrongType for another value or a block too short
// for the counts it holds.
[[nodiscard]] int GetInlineFunctionParts(EngineContext* ctx, int32_t depth, int16_t** code,
                                         const char** text, int32_t* textLength,
                                         Cell** captured);

}  // namespace qel
