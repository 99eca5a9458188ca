// Comparing, searching, bounded copying and appending of 8-bit text, and the
// UTF-8 decoder and encoder that every conversion of QEL text goes through.
#include "engine/value/text_util.h"

#include <cstring>

namespace qel {

namespace {

// ASCII-only lower-casing: bytes of 128 and above are UTF-8 pieces and stay.
inline unsigned char FoldAscii(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// True when the text has ended at index i: a counted text at its length, a
// NUL-terminated one (negative length) at its NUL.
inline bool AtEnd(const char* text, int32_t length, int32_t i) {
  return length >= 0 ? i >= length : text[i] == '\0';
}

}  // namespace

int32_t TextLength(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  // Texts reach the engine with i32 lengths; a longer one is read as its first
  // INT32_MAX bytes rather than wrapping to a negative length.
  return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

bool TextEquals(const char* a, int32_t lengthA, const char* b, int32_t lengthB, bool ignoreCase) {
  if (lengthA >= 0 && lengthB >= 0) {
    if (lengthA != lengthB) return false;
    if (!ignoreCase) return lengthA == 0 || std::memcmp(a, b, static_cast<size_t>(lengthA)) == 0;
  }
  int32_t i = 0;
  while (!AtEnd(a, lengthA, i) && !AtEnd(b, lengthB, i)) {
    unsigned char byteA = static_cast<unsigned char>(a[i]);
    unsigned char byteB = static_cast<unsigned char>(b[i]);
    if (ignoreCase) {
      byteA = FoldAscii(byteA);
      byteB = FoldAscii(byteB);
    }
    if (byteA != byteB) return false;
    ++i;
  }
  return AtEnd(a, lengthA, i) && AtEnd(b, lengthB, i);
}

int32_t FindText(const char* text, int32_t length, const char* pattern, int32_t patternLength) {
  if (length < 0) length = TextLength(text);
  if (patternLength < 0) patternLength = TextLength(pattern);
  if (patternLength == 0) return 0;
  if (patternLength > length) return -1;
  const int32_t lastStart = length - patternLength;
  const unsigned char first = static_cast<unsigned char>(pattern[0]);
  int32_t start = 0;
  while (start <= lastStart) {
    // Jump to the next candidate by its first byte, then compare the rest.
    const void* hit = std::memchr(text + start, first, static_cast<size_t>(lastStart - start + 1));
    if (hit == nullptr) return -1;
    start = static_cast<int32_t>(static_cast<const char*>(hit) - text);
    if (std::memcmp(text + start, pattern, static_cast<size_t>(patternLength)) == 0) return start;
    ++start;
  }
  return -1;
}

bool HasFileExtension(const char* name, int32_t length, const char* extensionList,
                      bool ignoreCase) {
  if (name == nullptr || extensionList == nullptr) return false;
  if (length < 0) length = TextLength(name);
  // The last '.' of the whole name: path separators do not stop the search.
  int32_t dot = length - 1;
  while (dot >= 0 && name[dot] != '.') --dot;
  if (dot < 0) return false;
  const char* extension = name + dot + 1;
  const int32_t extensionLength = length - dot - 1;
  for (const char* entry = extensionList; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (TextEquals(extension, extensionLength, entry, -1, ignoreCase)) return true;
  }
  return false;
}

int32_t CopyTextBounded(char* destination, int32_t capacity, const char* source,
                        int32_t sourceLength) {
  if (capacity <= 0) return 0;
  if (sourceLength < 0) sourceLength = TextLength(source);
  const int32_t count = sourceLength < capacity ? sourceLength : capacity;
  // memmove copies in the direction that overlapping buffers need.
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
  if (count < capacity) destination[count] = '\0';
  return count;
}

void AppendText(char* buffer, int32_t* position, const char* text, int32_t capacity) {
  if (text == nullptr) return;
  int32_t at = *position;
  // One byte of the capacity stays free for a terminator the caller may add;
  // the sum is taken in 64 bits so that no capacity can overflow it.
  while (*text != '\0' && int64_t{at} + 1 < capacity) buffer[at++] = *text++;
  *position = at;
}

void AppendChars(char* buffer, int32_t* position, const char* bytes, int32_t count,
                 int32_t capacity) {
  const int32_t at = *position;
  // One byte of the capacity stays free for a terminator the caller may add.
  const int64_t room = int64_t{capacity} - 1 - at;
  if (count <= 0 || room <= 0) return;
  const int32_t n = count < room ? count : static_cast<int32_t>(room);
  std::memmove(buffer + at, bytes, static_cast<size_t>(n));
  *position = at + n;
}

void AppendRepeatedChar(char* buffer, int32_t* position, char byte, int32_t count,
                        int32_t capacity) {
  const int32_t at = *position;
  const int64_t room = int64_t{capacity} - at;
  if (count <= 0 || room <= 0) return;
  const int32_t n = count < room ? count : static_cast<int32_t>(room);
  std::memset(buffer + at, static_cast<unsigned char>(byte), static_cast<size_t>(n));
  *position = at + n;
}

void AppendRepeatedUnit(uint16_t* buffer, int32_t* position, uint16_t unit, int32_t count,
                        int32_t capacity) {
  int32_t at = *position;
  const int64_t room = int64_t{capacity} - at;
  if (count <= 0 || room <= 0) return;
  const int32_t end = at + (count < room ? count : static_cast<int32_t>(room));
  while (at < end) buffer[at++] = unit;
  *position = at;
}

int32_t PutUtf8CodePoint(char* out, uint32_t codePoint) {
  const uint32_t c = codePoint;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int64_t Utf8LengthOfUnits(const uint16_t* units, int32_t count) {
  int64_t length = 0;
  for (int32_t i = 0; i < count;) {
    const uint32_t c = NextCodePointOfUnits(units, count, &i);
    length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < kFirstSupplementary ? 3 : 4;
  }
  return length;
}

int32_t PutUtf8Units(char* out, const uint16_t* units, int32_t count) {
  int32_t at = 0;
  for (int32_t i = 0; i < count;) {
    at += PutUtf8CodePoint(out + at, NextCodePointOfUnits(units, count, &i));
  }
  return at;
}

void AppendUtf8Char(char* buffer, int32_t* position, uint16_t unit, int32_t capacity) {
  int32_t at = *position;
  if (int64_t{at} + 3 > capacity) return;
  const auto byteAt = [buffer](int32_t i) { return static_cast<unsigned char>(buffer[i]); };
  // A high surrogate on its own is ED A0-AF 80-BF.
  if (IsLowSurrogate(unit) && at >= 3 && byteAt(at - 3) == 0xED && (byteAt(at - 2) & 0xF0) == 0xA0 &&
      (byteAt(at - 1) & 0xC0) == 0x80) {
    const uint32_t high = 0xD000u | ((byteAt(at - 2) & 0x3Fu) << 6) | (byteAt(at - 1) & 0x3Fu);
    at -= 3;
    *position = at + PutUtf8CodePoint(buffer + at, CombineSurrogates(high, unit));
    return;
  }
  *position = at + PutUtf8CodePoint(buffer + at, unit);
}

namespace {

// The lead bytes of the well-formed sequences: their length and the range
// of the byte after them, which excludes overlong forms and code points
// beyond U+10FFFF; the bytes after that are any continuation byte. C0 and
// C1 could only start overlong forms of ASCII ("C0 AF" for '/'), F5-FF
// code points beyond U+10FFFF.
struct Utf8LeadRange {
  uint8_t first;
  uint8_t last;
  int8_t length;
  uint8_t secondLow;
  uint8_t secondHigh;
  uint8_t payloadMask;  // the bits of the code point the lead carries
};
inline constexpr Utf8LeadRange kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF, 0x1F},  // U+0080-07FF
    {0xE0, 0xE0, 3, 0xA0, 0xBF, 0x0F},  // U+0800-0FFF: E0 80-9F xx would be overlong
    {0xE1, 0xEF, 3, 0x80, 0xBF, 0x0F},  // U+1000-FFFF, surrogates in 3-byte form with them
    {0xF0, 0xF0, 4, 0x90, 0xBF, 0x07},  // U+10000-3FFFF: F0 80-8F xx xx would be overlong
    {0xF1, 0xF3, 4, 0x80, 0xBF, 0x07},  // U+40000-FFFFF
    {0xF4, 0xF4, 4, 0x80, 0x8F, 0x07},  // U+100000-10FFFF
};

const Utf8LeadRange* FindUtf8Lead(unsigned char lead) {
  for (const Utf8LeadRange& row : kUtf8Leads) {
    if (lead >= row.first && lead <= row.last) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t Utf8SequenceLength(const char* text, int32_t length, int32_t at) {
  const auto byteAt = [text](int32_t i) { return static_cast<unsigned char>(text[i]); };
  const Utf8LeadRange* row = FindUtf8Lead(byteAt(at));
  if (row == nullptr) return 1;
  // A continuation byte is never NUL: for a NUL-terminated text each byte
  // is read only after the one before it was found inside the text.
  for (int32_t k = 1; k < row->length; ++k) {
    if (AtEnd(text, length, at + k)) return row->length;
    const unsigned char byte = byteAt(at + k);
    const unsigned char low = k == 1 ? row->secondLow : 0x80;
    const unsigned char high = k == 1 ? row->secondHigh : 0xBF;
    if (byte < low || byte > high) return 1;
  }
  return row->length;
}

bool NextUtf8CodePoint(const char* text, int32_t length, int32_t* position, uint32_t* codePoint) {
  const int32_t at = *position;
  if (at < 0 || AtEnd(text, length, at)) return false;
  const auto byteAt = [text](int32_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(at);
  const int32_t used = Utf8SequenceLength(text, length, at);
  if (lead < 0x80) {
    *codePoint = lead;
    *position = at + 1;
    return true;
  }
  *position = at + 1;
  if (used == 1) return false;
  uint32_t value = lead & FindUtf8Lead(lead)->payloadMask;
  for (int32_t k = 1; k < used; ++k) {
    if (AtEnd(text, length, at + k)) return false;  // the length cuts the sequence
    value = (value << 6) | (byteAt(at + k) & 0x3Fu);
  }
  *codePoint = value;
  *position = at + used;
  return true;
}

bool NextUtf8Char(const char* text, int32_t length, int32_t* position, uint16_t* unit) {
  int32_t at = position != nullptr ? *position : 0;
  // At or past the end there is no byte to consume: report false without
  // moving, so that a caller's loop cannot walk off the text.
  if (at < 0 || AtEnd(text, length, at)) return false;
  uint32_t c = 0;
  // One byte into a 4-byte sequence: its low surrogate. The byte before
  // lies inside the text, since this one does.
  if (at > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[at]))) {
    int32_t lead = at - 1;
    if (NextUtf8CodePoint(text, length, &lead, &c) && c >= kFirstSupplementary) {
      uint16_t high = 0;
      SplitSurrogates(c, &high, unit);
      if (position != nullptr) *position = lead;
      return true;
    }
  }
  int32_t next = at;
  const bool ok = NextUtf8CodePoint(text, length, &next, &c);
  if (ok && c >= kFirstSupplementary) {
    // The high surrogate; the position stays inside the sequence.
    uint16_t low = 0;
    SplitSurrogates(c, unit, &low);
    next = at + 1;
  } else if (ok) {
    *unit = static_cast<uint16_t>(c);
  }
  if (position != nullptr) *position = next;
  return ok;
}

int32_t CutAtUtf8Boundary(const char* text, int32_t length) {
  // A character the end cuts has its lead byte among the last three bytes:
  // the last byte there that continues nothing starts the last character.
  for (int32_t i = length - 1; i >= 0 && i >= length - 3; --i) {
    if (IsUtf8Continuation(static_cast<unsigned char>(text[i]))) continue;
    return i + Utf8SequenceLength(text, length, i) > length ? i : length;
  }
  return length;
}

}  // namespace qel
