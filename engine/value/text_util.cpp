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

bool NextUtf8Char(const char* text, int32_t length, int32_t* position, uint16_t* unit) {
  int32_t at = position != nullptr ? *position : 0;
  // At or past the end there is no byte to consume: report false without
  // moving, so that a caller's loop cannot walk off the text.
  if (at < 0 || AtEnd(text, length, at)) return false;
  const auto byteAt = [text](int32_t i) { return static_cast<unsigned char>(text[i]); };
  const auto isContinuation = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  // The code point of a 4-byte sequence whose lead is at `lead`, 0 when the
  // bytes there are none. A continuation byte is never NUL, so for a
  // NUL-terminated text each byte is read only after the one before it was
  // found inside the text.
  const auto fourByteCharAt = [&](int32_t lead) -> uint32_t {
    const unsigned char b0 = byteAt(lead);
    if (b0 < 0xF0 || b0 > 0xF4) return 0;
    uint32_t c = b0 & 0x07u;
    for (int32_t k = 1; k <= 3; ++k) {
      if (AtEnd(text, length, lead + k) || !isContinuation(byteAt(lead + k))) return 0;
      c = (c << 6) | (byteAt(lead + k) & 0x3Fu);
    }
    return c >= 0x10000 && c <= 0x10FFFF ? c : 0;
  };
  const unsigned char lead = byteAt(at);
  int32_t used = 1;
  bool ok = false;
  uint16_t decoded = 0;
  if (lead < 0x80) {
    decoded = lead;
    ok = true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 could only start overlong forms of ASCII ("C0 AF" for '/').
    if (!AtEnd(text, length, at + 1) && isContinuation(byteAt(at + 1))) {
      decoded = static_cast<uint16_t>(((lead & 0x1F) << 6) | (byteAt(at + 1) & 0x3F));
      used = 2;
      ok = true;
    }
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // A value below U+0800 in three bytes is an overlong form: invalid, as
    // a conforming decoder must treat it, so that no check that saw other
    // bytes is fooled by what they decode to.
    if (!AtEnd(text, length, at + 1) && isContinuation(byteAt(at + 1)) &&
        !AtEnd(text, length, at + 2) && isContinuation(byteAt(at + 2)) &&
        (lead != 0xE0 || byteAt(at + 1) >= 0xA0)) {
      decoded = static_cast<uint16_t>(((lead & 0x0F) << 12) | ((byteAt(at + 1) & 0x3F) << 6) |
                                      (byteAt(at + 2) & 0x3F));
      used = 3;
      ok = true;
    }
  } else if (const uint32_t c = fourByteCharAt(at); c != 0) {
    // The high surrogate; the position stays inside the sequence.
    uint16_t low = 0;
    SplitSurrogates(c, &decoded, &low);
    ok = true;
  } else if (isContinuation(lead) && at > 0) {
    // One byte into a 4-byte sequence: its low surrogate.
    if (const uint32_t c2 = fourByteCharAt(at - 1); c2 != 0) {
      uint16_t high = 0;
      SplitSurrogates(c2, &high, &decoded);
      used = 3;
      ok = true;
    }
  }
  if (ok) *unit = decoded;
  if (position != nullptr) *position = at + used;
  return ok;
}

bool NextUtf8CodePoint(const char* text, int32_t length, int32_t* position, uint32_t* codePoint) {
  const int32_t at = *position;
  if (at < 0 || AtEnd(text, length, at)) return false;
  const auto byteAt = [text](int32_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(at);
  // The sequence's length, the bits its lead carries and the least value
  // that needs that many bytes (below it the form is overlong).
  int32_t used = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    *position = at + 1;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    used = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    used = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    used = 4, value = lead & 0x07u, least = kFirstSupplementary;
  } else {
    *position = at + 1;
    return false;
  }
  // A continuation byte is never NUL: for a NUL-terminated text each byte is
  // read only after the one before it was found inside the text.
  for (int32_t k = 1; k < used; ++k) {
    if (AtEnd(text, length, at + k) || (byteAt(at + k) & 0xC0) != 0x80) {
      *position = at + 1;
      return false;
    }
    value = (value << 6) | (byteAt(at + k) & 0x3Fu);
  }
  if (value < least || value > kMaxCodePoint) {
    *position = at + 1;
    return false;
  }
  *codePoint = value;
  *position = at + used;
  return true;
}

int32_t CutAtUtf8Boundary(const char* text, int32_t length) {
  // Step back over continuation bytes to the last lead byte.
  int32_t i = length;
  int32_t continuation = 0;
  while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return length;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  const int32_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead < 0x80 || need == 0) return length;
  return continuation < need ? i - 1 : length;
}

}  // namespace qel
