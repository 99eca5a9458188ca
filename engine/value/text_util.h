// Small routines on 8-bit text with an explicit length (a negative length
// means the text ends at its first NUL): comparing, searching, bounded copies
// and appends, and the UTF-8 decoding and encoding of QEL text (surrogate pairs
// as 4-byte sequences).
#pragma once

#include <cstdint>

// Code that appends text to bounded buffers nearly always appends numbers as
// well, so the number writers come with these helpers.
#include "engine/value/number_format.h"

namespace qel {

// Number of bytes before the NUL.
[[nodiscard]] int32_t TextLength(const char* text);

// FNV-1a over `length` bytes: the hash of the name indexes.
[[nodiscard]] inline uint32_t HashBytes(const uint8_t* bytes, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// True when both texts have the same length and bytes; with `ignoreCase` the
// ASCII letters A-Z equal a-z (bytes of 128 and above compare as they are).
// Two lengths of 0 or more that differ give false without reading the bytes.
[[nodiscard]] bool TextEquals(const char* a, int32_t lengthA, const char* b, int32_t lengthB,
                              bool ignoreCase);

// Position of the first case-sensitive occurrence of `pattern` in `text`, -1
// when there is none. An empty pattern is found at 0.
[[nodiscard]] int32_t FindText(const char* text, int32_t length, const char* pattern,
                               int32_t patternLength);

// True when the text after the last '.' of `name` is one of the entries of
// `extensionList`: NUL-terminated entries without the dot, ended by an empty
// entry (two NULs in a row). A name without '.' gives false.
[[nodiscard]] bool HasFileExtension(const char* name, int32_t length, const char* extensionList,
                                    bool ignoreCase);

// Copies min(source length, capacity) bytes (the buffers may overlap), writes
// a NUL after them only when fewer than `capacity` bytes were copied, and
// returns the count copied.
int32_t CopyTextBounded(char* destination, int32_t capacity, const char* source,
                        int32_t sourceLength);

// The appenders advance the caller's running *position and never write a NUL.
// AppendText and AppendChars keep one byte of the capacity free for a
// terminator the caller may add, stopping silently when full.
void AppendText(char* buffer, int32_t* position, const char* text, int32_t capacity);
void AppendChars(char* buffer, int32_t* position, const char* bytes, int32_t count,
                 int32_t capacity);

// Append `count` copies (nothing for count <= 0), stopping when the position
// reaches the capacity; these fill fields to their width.
void AppendRepeatedChar(char* buffer, int32_t* position, char byte, int32_t count,
                        int32_t capacity);
void AppendRepeatedUnit(uint16_t* buffer, int32_t* position, uint16_t unit, int32_t count,
                        int32_t capacity);

// QEL text holds a character beyond U+FFFF as a surrogate pair: a high unit
// (D800-DBFF) then a low one (DC00-DFFF).
[[nodiscard]] inline bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
[[nodiscard]] inline bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The character of a high and a low surrogate.
[[nodiscard]] inline uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// The first code point past the 16-bit units, the first a pair stands for,
// and the last one Unicode has.
inline constexpr uint32_t kFirstSupplementary = 0x10000;
inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;
// The high and the low surrogate of a character from U+10000 to U+10FFFF.
inline void SplitSurrogates(uint32_t codePoint, uint16_t* high, uint16_t* low) {
  const uint32_t offset = codePoint - kFirstSupplementary;
  *high = static_cast<uint16_t>(0xD800 + (offset >> 10));
  *low = static_cast<uint16_t>(0xDC00 + (offset & 0x3FF));
}

// The character at units[*i] of `count` units, a surrogate pair read as one,
// and *i stepped past it; a surrogate without its partner is returned as the
// unit it is, for the caller to keep or replace.
[[nodiscard]] inline uint32_t NextCodePointOfUnits(const uint16_t* units, int32_t count,
                                                   int32_t* i) {
  uint32_t c = units[(*i)++];
  if (IsHighSurrogate(c) && *i < count && IsLowSurrogate(units[*i])) {
    c = CombineSurrogates(c, units[(*i)++]);
  }
  return c;
}

// Writes a code point (at most 0x10FFFF) as 1 to 4 UTF-8 bytes at `out` and
// returns their count; a surrogate unit on its own takes 3 bytes.
int32_t PutUtf8CodePoint(char* out, uint32_t codePoint);

// Bytes of the UTF-8 form of `count` units: a surrogate pair takes 4, any
// other unit 1 to 3.
[[nodiscard]] int64_t Utf8LengthOfUnits(const uint16_t* units, int32_t count);

// Writes `count` units as UTF-8 at `out`, which holds Utf8LengthOfUnits
// bytes; returns the count written.
int32_t PutUtf8Units(char* out, const uint16_t* units, int32_t count);

// Appends the 16-bit code unit as 1, 2 or 3 UTF-8 bytes; writes nothing when
// fewer than 3 bytes remain before the capacity, whatever the unit's length.
// A low surrogate right behind the 3 bytes of a high one (the previous unit
// appended) turns them into the pair's 4-byte sequence, so that units
// appended one by one give the character; a surrogate without its partner
// keeps its own 3 bytes.
void AppendUtf8Char(char* buffer, int32_t* position, uint16_t unit, int32_t capacity);

// Whether a byte continues a UTF-8 sequence (10xxxxxx).
[[nodiscard]] inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the UTF-8 character at `at`, counted as the decoders below
// count them, which every reader of UTF-8 uses so that a read cut at a
// limit and a whole read give the same characters: 2, 3 or 4 for a lead
// byte followed by the continuation bytes its form needs (neither an
// overlong form nor one beyond U+10FFFF); 1 for any other byte (ASCII, a
// stray continuation byte, C0, C1, F5-FF, a lead byte whose sequence stops
// early at a byte that cannot continue it). Where the text ends inside a
// sequence that is well formed so far, the whole sequence's length, more
// than the text holds: a reader of a stream fetches the rest before it
// decides. A negative length means NUL-terminated. Surrogates in 3-byte
// form (ED A0-BF xx) are 3 bytes, as the decoders read them.
[[nodiscard]] int32_t Utf8SequenceLength(const char* text, int32_t length, int32_t at);

// Decodes one UTF-8 character at *position into *codePoint and steps past
// it, a 4-byte one (up to U+10FFFF) in one call. Anything else (a byte that
// Utf8SequenceLength counts alone, or a sequence the length cuts) returns
// false, advances one byte and leaves *codePoint unset. A negative length
// means NUL-terminated. A surrogate in 3-byte form is read as the unit it
// stands for; a caller that refuses lone surrogates checks for them.
[[nodiscard]] bool NextUtf8CodePoint(const char* text, int32_t length, int32_t* position,
                                     uint32_t* codePoint);

// Decodes one UTF-8 character at *position (at 0 when `position` is null)
// into *unit and advances past it, as NextUtf8CodePoint reads it. A 4-byte
// character is read in two calls: the first gives its high surrogate and
// stops one byte into the sequence, the second, called there, gives the low
// surrogate and steps past the sequence; so a loop that decodes unit after
// unit gets the pair. Anything else returns false, advances one byte and
// leaves *unit unset.
[[nodiscard]] bool NextUtf8Char(const char* text, int32_t length, int32_t* position,
                                uint16_t* unit);

// The length of the first `length` bytes of a UTF-8 text without a character
// cut at their end: where a byte limit cut the text, the last whole
// character ends the cut.
[[nodiscard]] int32_t CutAtUtf8Boundary(const char* text, int32_t length);

}  // namespace qel
