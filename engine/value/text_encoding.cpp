// The engine's 8-bit text encodings and the conversion of host UTF-16 text
// into engine text.
#include "engine/value/text_encoding.h"

#include <cstring>

#include "engine/value/table_checks.h"
#include "engine/value/text_util.h"

namespace qel {

namespace {

// One row per encoding letter; any letter not in the table means plain 8-bit
// text without converters.
struct TextEncodingRow {
  char letter;
  ByteOrderMarkDetector detector;
  CharDecoder decoder;
  CharEncoder encoder;
};

constexpr TextEncodingRow kTextEncodings[] = {
    // UTF-8, the host's choice; source files may open with its byte-order mark.
    {kEncodingUtf8, DetectUtf8ByteOrderMark, DecodeUtf8CharForEngine, EncodeUtf8CharForEngine},
    // Double-byte code page: units above 0x7F hold a lead and a trail byte.
    {kEncodingDoubleByte, nullptr, DecodeDoubleByteChar, EncodeDoubleByteChar},
    // A second double-byte code page, told apart only by its decoder's identity.
    {kEncodingDoubleByteG, nullptr, DecodeDoubleByteCharG, EncodeDoubleByteChar},
};

constexpr bool EncodingLettersAreDistinct() {
  for (const TextEncodingRow& a : kTextEncodings) {
    if (a.letter == kEncodingPlain) return false;
  }
  return KeysUnique(kTextEncodings, [](const TextEncodingRow& r) { return r.letter; });
}
// One row per letter, and none for the plain letter GetTextEncoding reports
// when no row's decoder is installed (each row has its own decoder for that).
static_assert(EncodingLettersAreDistinct());

// Bytes an LF unit becomes in each newline mode; modes outside 0-2 keep LF.
inline void AppendNewline(char* buffer, int32_t* length, int32_t mode) {
  if (mode == kNewlineCr || mode == kNewlineCrLf) buffer[(*length)++] = '\r';
  if (mode != kNewlineCr) buffer[(*length)++] = '\n';
}

inline void StoreLength(int32_t* length, int32_t value) {
  if (length != nullptr) *length = value;
}

// Plain 8-bit text: each unit's low byte. A unit is written only while three
// bytes remain (a two-byte newline and the NUL).
bool EncodeWidePlain(int32_t mode, const uint16_t* text, int32_t count, char* buffer,
                     int32_t capacity, int32_t* length) {
  int32_t limit = count < capacity - 1 ? count : capacity - 1;
  bool whole = limit == count;
  int32_t out = 0;
  for (int32_t i = 0; i < limit; ++i) {
    if (capacity - out < 3) {
      whole = false;
      break;
    }
    uint16_t unit = text[i];  // read before the in-place output can reach it
    if (unit == '\n') {
      AppendNewline(buffer, &out, mode);
    } else {
      buffer[out++] = static_cast<char>(unit & 0xFF);
    }
  }
  buffer[out] = '\0';
  StoreLength(length, out);
  return whole;
}

// Through the encoder into a separate buffer: before each unit at least five
// bytes must remain (three for the character, the NUL, one spare).
bool EncodeWideSeparate(CharEncoder encoder, int32_t mode, const uint16_t* text, int32_t count,
                        char* buffer, int32_t capacity, int32_t* length) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  int32_t out = 0;
  bool whole = true;
  for (int32_t i = 0; i < count; ++i) {
    if (out + 4 >= capacity) {
      whole = false;
      break;
    }
    if (text[i] == '\n') {
      AppendNewline(buffer, &out, mode);
    } else {
      (void)encoder(text[i], bytes, &out, capacity - 1);
    }
  }
  buffer[out] = '\0';
  StoreLength(length, out);
  return whole;
}

// Through the encoder in place: the units move to the end of the buffer and
// are converted from there towards the start, the output never coming within
// four bytes of the next unread unit.
bool EncodeWideInPlace(CharEncoder encoder, int32_t mode, int32_t count, char* buffer,
                       int32_t capacity, int32_t* length) {
  int32_t n = count;
  bool whole = true;
  if (2 * static_cast<int64_t>(count) + 5 >= capacity) {
    n = capacity / 2 - 5;
    if (n < 0) n = 0;
    whole = false;
  }
  int32_t first = 2 * (capacity / 2 - n);  // byte offset of the first moved unit
  std::memmove(buffer + first, buffer, 2 * static_cast<size_t>(n));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t at = first + 2 * i;
    if (out + 4 >= at) {
      whole = false;
      break;
    }
    uint16_t unit;
    std::memcpy(&unit, buffer + at, 2);
    if (unit == '\n') {
      AppendNewline(buffer, &out, mode);
    } else {
      (void)encoder(unit, bytes, &out, capacity - 1);
    }
  }
  buffer[out] = '\0';
  StoreLength(length, out);
  return whole;
}

}  // namespace

int32_t DetectUtf8ByteOrderMark(const uint8_t* text, int32_t length) {
  if (length > 2 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) return 3;
  return 0;
}

bool DecodeUtf8CharForEngine(const uint8_t* text, uint16_t* unit, int32_t* position,
                             int32_t length) {
  return NextUtf8Char(reinterpret_cast<const char*>(text), length, position, unit);
}

bool EncodeUtf8CharForEngine(uint16_t unit, uint8_t* buffer, int32_t* length, int32_t capacity) {
  AppendUtf8Char(reinterpret_cast<char*>(buffer), length, unit, capacity);
  return true;
}

bool DecodeDoubleByteChar(const uint8_t* text, uint16_t* unit, int32_t* position,
                          int32_t length) {
  int32_t at = *position;
  if (at < 0 || at >= length) return true;
  uint8_t lead = text[at];
  if (lead < 0x80) {
    *unit = lead;
    *position = at + 1;
  } else if (at + 1 < length) {
    *unit = static_cast<uint16_t>(lead * 256 + text[at + 1]);
    *position = at + 2;
  }
  return true;
}

bool DecodeDoubleByteCharG(const uint8_t* text, uint16_t* unit, int32_t* position,
                           int32_t length) {
  // A distinct function, not an alias: its address names the 'G' encoding.
  return DecodeDoubleByteChar(text, unit, position, length);
}

bool EncodeDoubleByteChar(uint16_t unit, uint8_t* buffer, int32_t* length, int32_t capacity) {
  if (unit >= 0x80) {
    if (*length + 1 >= capacity) return false;
    buffer[(*length)++] = static_cast<uint8_t>(unit >> 8);
    buffer[(*length)++] = static_cast<uint8_t>(unit & 0xFF);
    return true;
  }
  if (*length >= capacity) return false;
  buffer[(*length)++] = static_cast<uint8_t>(unit);
  return true;
}

void SetTextEncoding(EngineContext* ctx, char letter) {
  ctx->bomDetector = nullptr;
  ctx->charDecoder = nullptr;
  ctx->charEncoder = nullptr;
  for (const TextEncodingRow& row : kTextEncodings) {
    if (row.letter == letter) {
      ctx->bomDetector = row.detector;
      ctx->charDecoder = row.decoder;
      ctx->charEncoder = row.encoder;
      return;
    }
  }
}

char GetTextEncoding(const EngineContext* ctx) {
  for (const TextEncodingRow& row : kTextEncodings) {
    if (ctx->charDecoder == row.decoder) return row.letter;
  }
  return kEncodingPlain;
}

int32_t SkipByteOrderMark(const EngineContext* ctx, const uint8_t* text, int32_t length) {
  if (ctx->bomDetector == nullptr || text == nullptr) return 0;
  return ctx->bomDetector(text, length);
}

bool EncodeWideTextForEngine(const EngineContext* ctx, int32_t newlineMode, const uint16_t* text,
                             int32_t count, char* buffer, int32_t capacity, int32_t* length) {
  if (count < 0) {
    count = 0;
    while (text[count] != 0) ++count;
  }
  if (capacity < 1) {
    StoreLength(length, 0);
    return false;
  }
  CharEncoder encoder = ctx->charEncoder;
  if (encoder == nullptr) return EncodeWidePlain(newlineMode, text, count, buffer, capacity, length);
  if (static_cast<const void*>(text) == static_cast<const void*>(buffer)) {
    return EncodeWideInPlace(encoder, newlineMode, count, buffer, capacity, length);
  }
  return EncodeWideSeparate(encoder, newlineMode, text, count, buffer, capacity, length);
}

}  // namespace qel
