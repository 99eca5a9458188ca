// Text values: pushing text as char rows, text buffers over the free end of
// the data stack, and reading char-array arguments back as bytes.
#include "engine/value/text_values.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/value_stack.h"

namespace qel {

namespace {

// Cells of the header of a two-dimensional block (char rows, byte rows).
inline constexpr int32_t kRowHeaderCells = 2;

inline int32_t* HeaderWords(Cell* data) { return reinterpret_cast<int32_t*>(data); }

// The units of the char array at `depth`, their count, and the header words.
// kWrongType for any other value, or a char block whose header claims more
// units than its cells hold.
[[nodiscard]] int CharArrayAt(EngineContext* ctx, int32_t depth, uint16_t** units,
                              int32_t* count, int32_t** header) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsTypedBlock(d->flags) || d->extra != kClassChar || d->cells < kRowHeaderCells) {
    return kWrongType;
  }
  Cell* data = DataAt(ctx, depth);
  int32_t* words = HeaderWords(data);
  int32_t ndims = words[1];
  if (ndims < 2 || ndims > kMaxDims || ArrayHeaderCells(ndims) > d->cells) return kWrongType;
  int64_t product = 1;
  for (int32_t i = 0; i < ndims; ++i) {
    int32_t dim = words[2 + i];
    if (dim < 0) return kWrongType;
    product = dim == 0 || product == 0 ? 0 : product * dim;
    if (product > INT32_MAX) return kWrongType;
  }
  int32_t headerCells = ArrayHeaderCells(ndims);
  if (product * 2 > (static_cast<int64_t>(d->cells) - headerCells) * 8) return kWrongType;
  *units = reinterpret_cast<uint16_t*>(data + headerCells);
  *count = static_cast<int32_t>(product);
  if (header != nullptr) *header = words;
  return kOk;
}

bool HasUnitAbove255(const uint16_t* units, int32_t count) {
  uint16_t any = 0;
  for (int32_t i = 0; i < count; ++i) any |= units[i];
  return any > 0xFF;
}

// Capacity in units of a text buffer asked with n: the free space less a
// margin (-1) or half of it (-2), never more than a char array may hold.
int32_t TextBufferUnits(const EngineContext* ctx, int32_t n) {
  if (n >= 0) return n;
  int64_t freeCells = static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed;
  int64_t units = 0;
  if (n == kTextBufferAllFree) units = freeCells * 4 - 24;
  if (n == kTextBufferHalfFree) units = freeCells * 2;
  if (units < 0) units = 0;
  if (units > kMaxIntegerElements) units = kMaxIntegerElements;
  return static_cast<int32_t>(units);
}

// Capacity in units of the char row on top (a text buffer).
int32_t TopBufferUnits(EngineContext* ctx) {
  const int32_t* words = HeaderWords(DataAt(ctx, 0));
  return words[2] * words[3];
}

// Rewrites the text buffer on top, in place, as a char row of its first n
// units (0 x 0 when n is 0), zeroing the rest of its last cell and giving
// the cells it no longer needs back to the data stack.
void ShrinkTopCharRow(EngineContext* ctx, int32_t n) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  int32_t* words = HeaderWords(data);
  words[2] = n > 0 ? 1 : 0;
  words[3] = n;
  int32_t cells = kRowHeaderCells + (2 * n + 7) / 8;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(data + kRowHeaderCells);
  std::memset(bytes + 2 * static_cast<size_t>(n), 0,
              static_cast<size_t>(cells - kRowHeaderCells) * 8 - 2 * static_cast<size_t>(n));
  ctx->dataUsed -= d->cells - cells;
  d->cells = cells;
}

inline int32_t Clamp(int32_t n, int32_t low, int32_t high) {
  return n < low ? low : (n > high ? high : n);
}

// Pushes an unsigned 8-bit 1 x n row (0 x 0 when n is 0) without touching
// its first n bytes, which may already hold the text; the rest of the last
// cell is zeroed. Like every single push it keeps one descriptor word and
// one data cell free. kStackOverflow, kDataOverflow.
[[nodiscard]] int PushByteRow(EngineContext* ctx, int32_t n, uint8_t** bytes) {
  Cell* data = nullptr;
  int64_t cells = kRowHeaderCells + (static_cast<int64_t>(n) + 7) / 8;
  if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  if (static_cast<int64_t>(ctx->dataUsed) + cells >= ctx->dataCapacity) return kDataOverflow;
  if (int rc = PushRawValue(ctx, kKindTypedBlock, cells, kClassNumeric, &data); rc != kOk) {
    return rc;
  }
  int32_t* words = HeaderWords(data);
  words[0] = kUint8;
  words[1] = 2;
  words[2] = n > 0 ? 1 : 0;
  words[3] = n;
  uint8_t* first = reinterpret_cast<uint8_t*>(data + kRowHeaderCells);
  std::memset(first + n, 0, static_cast<size_t>(cells - kRowHeaderCells) * 8 - n);
  *bytes = first;
  return kOk;
}

// Undoes every push made since the stack had these counters.
inline void RestoreStack(EngineContext* ctx, int32_t descTop, int32_t dataUsed) {
  ctx->descTop = descTop;
  ctx->dataUsed = dataUsed;
}

// Replaces the byte buffer on top by a byte block of its first *n bytes (n
// is first clamped to the bytes the buffer holds), in the same place, and
// pushes a wide buffer of all the free space above it. kWrongType when the
// top value is no char row; kStackOverflow, kDataOverflow.
[[nodiscard]] int StartDecoding(EngineContext* ctx, int32_t* n, const uint8_t** bytes,
                                uint16_t** units, int32_t* capacity) {
  if (!IsCharArg(ctx, 0)) return kWrongType;
  *n = Clamp(*n, 0, 2 * TopBufferUnits(ctx));
  int32_t start = DataIndexAt(ctx, 0);
  ctx->descTop -= kDescriptorWords;
  ctx->dataUsed = start;
  uint8_t* first = nullptr;
  if (int rc = PushByteRow(ctx, *n, &first); rc != kOk) return rc;
  *bytes = first;
  *capacity = kTextBufferAllFree;
  return PushWideTextBuffer(ctx, capacity, units);
}

// Replaces the wide buffer and the byte block below it by the decoded row.
void EndDecoding(EngineContext* ctx, int32_t produced) {
  (void)FinishWideTextBuffer(ctx, produced);
  DropValues(ctx, 1, 1);
}

[[nodiscard]] int NarrowStringArg(EngineContext* ctx, int32_t depth, bool refuseWide, char** text,
                                  int32_t* length) {
  uint16_t* units = nullptr;
  int32_t count = 0;
  int32_t* header = nullptr;
  if (int rc = CharArrayAt(ctx, depth, &units, &count, &header); rc != kOk) return rc;
  char* out = reinterpret_cast<char*>(units);
  if (header[0] == kNarrowedTextType) {
    // Narrowed by the first run of an instruction that runs again.
    if (text != nullptr) *text = out;
    if (length != nullptr) *length = count;
    return kOk;
  }
  if (refuseWide && HasUnitAbove255(units, count)) return kBadArg;
  if (count == 0) {
    // An empty array has no data area; one of its zero dimension words
    // serves as the empty NUL-terminated text.
    int32_t i = 2;
    while (header[i] != 0) ++i;
    out = reinterpret_cast<char*>(header + i);
  } else {
    // Byte i lies at or below unit i, so a forward pass reads each unit
    // before its bytes are overwritten; the NUL fits since 2n > n.
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
    out[count] = '\0';
    header[0] = kNarrowedTextType;
  }
  if (text != nullptr) *text = out;
  if (length != nullptr) *length = count;
  return kOk;
}

[[nodiscard]] int CopyStringArg(EngineContext* ctx, int32_t depth, bool refuseWide, char* buffer,
                                int32_t size, int32_t* length) {
  uint16_t* units = nullptr;
  int32_t count = 0;
  if (int rc = CharArrayAt(ctx, depth, &units, &count, nullptr); rc != kOk) return rc;
  if (refuseWide && HasUnitAbove255(units, count)) return kBadArg;
  int32_t room = length != nullptr ? size : size - 1;
  if (count > room) return kObjTooLarge;
  for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(units[i] & 0xFF);
  if (length != nullptr) {
    *length = count;
  } else {
    buffer[count] = '\0';
  }
  return kOk;
}

// Pushes `length` bytes (up to the NUL when negative) as text: copied into
// a byte buffer (PushUtf8TextBuffer, which the encoded buffer shares) that
// `finish` decodes. The stack is as before when decoding fails.
[[nodiscard]] int PushDecodedText(EngineContext* ctx, int32_t length, const char* bytes,
                                  int (*finish)(EngineContext* ctx, int32_t n)) {
  if (length < 0) length = TextLength(bytes);
  int32_t descTop = ctx->descTop;
  int32_t dataUsed = ctx->dataUsed;
  int32_t capacity = length;
  char* buffer = nullptr;
  if (int rc = PushUtf8TextBuffer(ctx, &capacity, &buffer); rc != kOk) return rc;
  if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
  if (int rc = finish(ctx, length); rc != kOk) {
    RestoreStack(ctx, descTop, dataUsed);
    return rc;
  }
  return kOk;
}

}  // namespace

int PushByteString(EngineContext* ctx, int32_t length, const char* bytes) {
  if (length < 0) length = TextLength(bytes);
  uint16_t* units = nullptr;
  if (int rc = PushCharRow(ctx, length, &units); rc != kOk) return rc;
  for (int32_t i = 0; i < length; ++i) units[i] = static_cast<uint8_t>(bytes[i]);
  return kOk;
}

int PushWideString(EngineContext* ctx, int32_t length, const uint16_t* units) {
  if (length < 0) {
    length = 0;
    while (units[length] != 0) ++length;
  }
  uint16_t* out = nullptr;
  if (int rc = PushCharRow(ctx, length, &out); rc != kOk) return rc;
  if (length > 0) std::memcpy(out, units, static_cast<size_t>(length) * 2);
  return kOk;
}

int PushUtf8Text(EngineContext* ctx, int32_t length, const char* bytes) {
  return PushDecodedText(ctx, length, bytes, FinishUtf8TextBuffer);
}

int PushEncodedText(EngineContext* ctx, int32_t length, const char* bytes) {
  return PushDecodedText(ctx, length, bytes, FinishEncodedTextBuffer);
}

int PushByteTextBuffer(EngineContext* ctx, int32_t* n, char** address) {
  int32_t units = TextBufferUnits(ctx, *n);
  uint16_t* data = nullptr;
  if (int rc = PushCharRow(ctx, units, &data); rc != kOk) return rc;
  *n = units;
  if (address != nullptr) *address = reinterpret_cast<char*>(data);
  return kOk;
}

void FinishByteTextBuffer(EngineContext* ctx, int32_t n) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsTypedBlock(d->flags) || d->extra != kClassChar) return;
  n = Clamp(n, 0, TopBufferUnits(ctx));
  uint16_t* units = reinterpret_cast<uint16_t*>(DataAt(ctx, 0) + kRowHeaderCells);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(units);
  // Unit i covers bytes 2i and 2i + 1, so widening from the last byte down
  // reads every byte before it is overwritten.
  for (int32_t i = n - 1; i >= 0; --i) units[i] = bytes[i];
  ShrinkTopCharRow(ctx, n);
}

int PushWideTextBuffer(EngineContext* ctx, int32_t* n, uint16_t** address) {
  int32_t units = TextBufferUnits(ctx, *n);
  uint16_t* data = nullptr;
  if (int rc = PushCharRow(ctx, units, &data); rc != kOk) return rc;
  *n = units;
  if (address != nullptr) *address = data;
  return kOk;
}

int FinishWideTextBuffer(EngineContext* ctx, int32_t n) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsTypedBlock(d->flags) || d->extra != kClassChar) return kOk;
  ShrinkTopCharRow(ctx, Clamp(n, 0, TopBufferUnits(ctx)));
  return kOk;
}

int PushUtf8TextBuffer(EngineContext* ctx, int32_t* n, char** address) {
  bool freeSpace = *n == kTextBufferAllFree || *n == kTextBufferHalfFree;
  if (int rc = PushByteTextBuffer(ctx, n, address); rc != kOk) return rc;
  if (freeSpace) *n *= 2;  // a buffer of n units holds 2n bytes
  return kOk;
}

int FinishUtf8TextBuffer(EngineContext* ctx, int32_t n) {
  const uint8_t* bytes = nullptr;
  uint16_t* units = nullptr;
  int32_t capacity = 0;
  if (int rc = StartDecoding(ctx, &n, &bytes, &units, &capacity); rc != kOk) return rc;
  int32_t at = 0;
  int32_t produced = 0;
  const char* text = reinterpret_cast<const char*>(bytes);
  while (at < n && produced < capacity) {
    if (bytes[at] < 0x80) {
      units[produced++] = bytes[at++];
      continue;
    }
    uint16_t unit = kReplacementUnit;
    if (!NextUtf8Char(text, n, &at, &unit)) unit = kReplacementUnit;
    units[produced++] = unit;
  }
  if (at < n) return kDataOverflow;
  EndDecoding(ctx, produced);
  return kOk;
}

int PushEncodedTextBuffer(EngineContext* ctx, int32_t* n, char** address) {
  return PushUtf8TextBuffer(ctx, n, address);
}

int FinishEncodedTextBuffer(EngineContext* ctx, int32_t n) {
  const uint8_t* bytes = nullptr;
  uint16_t* units = nullptr;
  int32_t capacity = 0;
  if (int rc = StartDecoding(ctx, &n, &bytes, &units, &capacity); rc != kOk) return rc;
  CharDecoder decoder = ctx->charDecoder;
  if (decoder == nullptr) {
    if (n > capacity) return kDataOverflow;
    for (int32_t i = 0; i < n; ++i) units[i] = bytes[i];
    EndDecoding(ctx, n);
    return kOk;
  }
  int32_t at = 0;
  int32_t produced = 0;
  while (at < n && produced < capacity) {
    int32_t before = at;
    uint16_t unit = kReplacementUnit;
    if (!decoder(bytes, &unit, &at, n)) unit = kReplacementUnit;
    // A decoder that cannot finish a sequence (a lead byte at the end) does
    // not advance; the byte then stands for one malformed character, so the
    // loop always ends.
    if (at <= before) {
      unit = kReplacementUnit;
      at = before + 1;
    }
    units[produced++] = unit;
  }
  if (at < n) return kDataOverflow;
  EndDecoding(ctx, produced);
  return kOk;
}

int GetStringArg(EngineContext* ctx, int32_t depth, char** text, int32_t* length) {
  return NarrowStringArg(ctx, depth, false, text, length);
}

int GetNameStringArg(EngineContext* ctx, int32_t depth, char** text, int32_t* length) {
  return NarrowStringArg(ctx, depth, true, text, length);
}

int GetStringArgToBuffer(EngineContext* ctx, int32_t depth, char* buffer, int32_t size,
                         int32_t* length) {
  return CopyStringArg(ctx, depth, false, buffer, size, length);
}

int GetNameStringArgToBuffer(EngineContext* ctx, int32_t depth, char* buffer, int32_t size,
                             int32_t* length) {
  return CopyStringArg(ctx, depth, true, buffer, size, length);
}

int PopStringToBuffer(EngineContext* ctx, char* buffer, int32_t size, int32_t* length) {
  if (int rc = GetStringArgToBuffer(ctx, 0, buffer, size, length); rc != kOk) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

int PushStringArgBytes(EngineContext* ctx, int32_t depth, bool addNul, char** bytes,
                       int32_t* count) {
  uint16_t* units = nullptr;
  int32_t length = 0;
  if (int rc = CharArrayAt(ctx, depth, &units, &length, nullptr); rc != kOk) return rc;
  int32_t descTop = ctx->descTop;
  int32_t dataUsed = ctx->dataUsed;
  int32_t written = 0;
  CharEncoder encoder = ctx->charEncoder;
  if (encoder == nullptr) {
    uint8_t* out = nullptr;
    if (int rc = PushByteRow(ctx, length + (addNul ? 1 : 0), &out); rc != kOk) return rc;
    for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(units[i] & 0xFF);
    if (addNul) out[length] = 0;
    written = length;
  } else {
    // The encoded bytes go into a scratch row and on into the free space
    // beyond it; the final row is then pushed in the same place.
    uint8_t* out = nullptr;
    if (int rc = PushByteRow(ctx, 1, &out); rc != kOk) return rc;
    // The final row must leave one cell free, as every push does.
    int64_t room =
        (static_cast<int64_t>(ctx->dataCapacity) - dataUsed - kRowHeaderCells - 1) * 8;
    int32_t freeBytes = room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
    for (int32_t i = 0; i < length; ++i) {
      if (freeBytes - written < 3 || !encoder(units[i], out, &written, freeBytes)) {
        RestoreStack(ctx, descTop, dataUsed);
        return kDataOverflow;
      }
    }
    RestoreStack(ctx, descTop, dataUsed);
    if (addNul) {
      if (written >= freeBytes) return kDataOverflow;
      out[written] = 0;
    }
    uint8_t* again = nullptr;
    if (int rc = PushByteRow(ctx, written + (addNul ? 1 : 0), &again); rc != kOk) return rc;
  }
  if (bytes != nullptr) *bytes = reinterpret_cast<char*>(DataAt(ctx, 0) + kRowHeaderCells);
  if (count != nullptr) *count = written;
  return kOk;
}

int ConvertStringArgToBytes(EngineContext* ctx, int32_t depth, bool addNul, char** bytes,
                            int32_t* count) {
  int32_t written = 0;
  if (int rc = PushStringArgBytes(ctx, depth, addNul, nullptr, &written); rc != kOk) return rc;
  // The source goes, and the new row takes its depth.
  DropValues(ctx, depth + 1, 1);
  RollValues(ctx, depth + 1, depth);
  if (bytes != nullptr) *bytes = reinterpret_cast<char*>(DataAt(ctx, depth) + kRowHeaderCells);
  if (count != nullptr) *count = written;
  return kOk;
}

int GetInlineFunctionParts(EngineContext* ctx, int32_t depth, int16_t** code, const char** text,
                           int32_t* textLength, Cell** captured) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsTypedBlock(d->flags) || d->extra != kClassInline) return kWrongType;
  uint8_t* block = reinterpret_cast<uint8_t*>(DataAt(ctx, depth));
  int64_t size = static_cast<int64_t>(d->cells) * 8;
  if (size < 2) return kWrongType;
  int16_t codeWords = 0;
  std::memcpy(&codeWords, block, 2);
  int64_t textCountAt = 2 + 2 * static_cast<int64_t>(codeWords);
  if (codeWords < 0 || textCountAt + 2 > size) return kWrongType;
  int16_t textBytes = 0;
  std::memcpy(&textBytes, block + textCountAt, 2);
  int64_t textAt = textCountAt + 2;
  if (textBytes < 0 || textAt + textBytes > size) return kWrongType;
  int64_t capturedAt = (textAt + textBytes + 7) / 8 * 8;
  if (code != nullptr) *code = reinterpret_cast<int16_t*>(block + 2);
  if (text != nullptr) *text = reinterpret_cast<const char*>(block + textAt);
  if (textLength != nullptr) *textLength = textBytes;
  if (captured != nullptr) {
    *captured = capturedAt < size ? reinterpret_cast<Cell*>(block + capturedAt) : nullptr;
  }
  return kOk;
}

}  // namespace qel
