// Interning names into the pool at the end of code memory, and the pool's
// hashed index.
#include "engine/compiler/symbol_pool.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_util.h"

namespace qel {
namespace {

// The index: a header of three 32-bit numbers in six code words (the pool
// bytes and entries it holds, the code memory size it was built for), then
// 2^bits slots of one word each, holding an entry's id (0 empty), placed by
// the hash of the entry's text and probed in order.
constexpr int32_t kIndexHeaderWords = 6;
constexpr int32_t kIndexPoolBytesAt = 0;
constexpr int32_t kIndexEntriesAt = 2;
constexpr int32_t kIndexCodeSizeAt = 4;
// A pool below this size is searched entry by entry: a few hundred short
// names cost less to walk than an index costs to keep.
constexpr int32_t kIndexMinPoolBytes = 1024;
// A new index has two slots per entry and is built again, larger, once
// three in four slots are taken; the largest one holds the most entries a
// pool can have (16383) at half its slots.
constexpr int32_t kIndexMinBits = 9;
constexpr int32_t kIndexMaxBits = 15;
// The index is placed only where the free words below it are three times
// its size, and moves down before the growing pool only while they stay
// its size, so that it takes a small part of the free words.
constexpr int32_t kIndexPlacingRoom = 3;
constexpr int32_t kIndexKeepingRoom = 1;

// End of code memory as bytes; entries are addressed backwards from it.
const uint8_t* PoolEnd(const EngineContext* ctx) {
  return reinterpret_cast<const uint8_t*>(ctx->codeBase + ctx->codeSize);
}

// The first code word that a pool of `bytes` bytes touches.
int32_t PoolFloorWord(const EngineContext* ctx, int32_t bytes) {
  return ctx->codeSize - (bytes + 1) / 2;
}

int32_t IndexWordCount(int32_t bits) { return kIndexHeaderWords + (int32_t{1} << bits); }

int32_t ReadIndexNumber(const EngineContext* ctx, int32_t at) {
  int32_t value = 0;
  std::memcpy(&value, ctx->codeBase + ctx->symbolIndexWord + at, sizeof value);
  return value;
}
void WriteIndexNumber(EngineContext* ctx, int32_t at, int32_t value) {
  std::memcpy(ctx->codeBase + ctx->symbolIndexWord + at, &value, sizeof value);
}

// Whether the index holds the pool as it is and lies wholly between the
// code and the pool.
bool HasIndex(const EngineContext* ctx) {
  const int32_t start = ctx->symbolIndexWord;
  if (start <= 0 || ctx->symbolIndexBits < kIndexMinBits || ctx->symbolIndexBits > kIndexMaxBits) {
    return false;
  }
  const int64_t end = int64_t{start} + IndexWordCount(ctx->symbolIndexBits);
  return start > ctx->codeWordsUsed && end <= PoolFloorWord(ctx, -ctx->poolSize) &&
         ReadIndexNumber(ctx, kIndexPoolBytesAt) == -ctx->poolSize &&
         ReadIndexNumber(ctx, kIndexCodeSizeAt) == ctx->codeSize;
}

int16_t* IndexSlots(const EngineContext* ctx) {
  return ctx->codeBase + ctx->symbolIndexWord + kIndexHeaderWords;
}

bool EntryIs(const uint8_t* end, int32_t id, const char* text, int32_t length) {
  const uint8_t* entry = end + id;
  return entry[0] == length && std::memcmp(entry + 1, text, static_cast<size_t>(length)) == 0;
}

// The slot holding the text's id, or the empty slot where its probe ends.
// *compared counts the entries compared.
int32_t ProbeIndex(const EngineContext* ctx, const char* text, int32_t length, int32_t* compared) {
  const int16_t* slots = IndexSlots(ctx);
  const uint32_t mask = (uint32_t{1} << ctx->symbolIndexBits) - 1;
  const uint8_t* end = PoolEnd(ctx);
  for (uint32_t s = HashBytes(reinterpret_cast<const uint8_t*>(text), length) & mask;;
       s = (s + 1) & mask) {
    if (slots[s] == 0) return static_cast<int32_t>(s);
    ++*compared;
    if (EntryIs(end, slots[s], text, length)) return static_cast<int32_t>(s);
  }
}

// Enters the entry `id` unless an entry of the same text is there (the
// newer one, as entries are entered from the newest).
void EnterIndex(EngineContext* ctx, int32_t id) {
  const uint8_t* entry = PoolEnd(ctx) + id;
  int32_t compared = 0;
  const int32_t s =
      ProbeIndex(ctx, reinterpret_cast<const char*>(entry + 1), entry[0], &compared);
  int16_t* slots = IndexSlots(ctx);
  if (slots[s] != 0) return;
  slots[s] = static_cast<int16_t>(id);
  WriteIndexNumber(ctx, kIndexEntriesAt, ReadIndexNumber(ctx, kIndexEntriesAt) + 1);
}

// Places a new index for the pool of `bytes` bytes below it, with room for
// the pool to grow by a quarter of the index before the index moves; when
// the free words do not leave that room, notes the pool size instead, and
// the index is tried again once the pool grew by a quarter (or the region
// changed).
void BuildIndex(EngineContext* ctx) {
  const int32_t bytes = -ctx->poolSize;
  int32_t entries = 0;
  const uint8_t* end = PoolEnd(ctx);
  for (int32_t offset = bytes; offset > 0; offset -= end[-offset] + 1) ++entries;
  int32_t bits = kIndexMinBits;
  while (bits < kIndexMaxBits && (int32_t{1} << bits) < 2 * entries) ++bits;
  const int32_t words = IndexWordCount(bits);
  const int32_t start = (PoolFloorWord(ctx, bytes) - words - words / 4) & ~1;
  if (int64_t{start} - 1 - ctx->codeWordsUsed < int64_t{kIndexPlacingRoom} * words) {
    ctx->symbolIndexWord = -bytes;
    return;
  }
  ctx->symbolIndexWord = start;
  ctx->symbolIndexBits = static_cast<uint8_t>(bits);
  std::memset(IndexSlots(ctx), 0, sizeof(int16_t) << bits);
  WriteIndexNumber(ctx, kIndexPoolBytesAt, bytes);
  WriteIndexNumber(ctx, kIndexEntriesAt, 0);
  WriteIndexNumber(ctx, kIndexCodeSizeAt, ctx->codeSize);
  for (int32_t offset = bytes; offset > 0; offset -= end[-offset] + 1) EnterIndex(ctx, -offset);
}

// Places an index when the pool has none and is large enough, unless one
// found no room at a pool less than a quarter smaller.
void PlaceIndexIfDue(EngineContext* ctx) {
  const int32_t bytes = -ctx->poolSize;
  if (bytes < kIndexMinPoolBytes || HasIndex(ctx)) return;
  if (ctx->symbolIndexWord < 0 && bytes < -ctx->symbolIndexWord * 5 / 4) return;
  BuildIndex(ctx);
}

// Before the pool grows to `bytes` bytes: an index that the pool would
// reach moves down below it, or is dropped when the code is too close.
void ClearIndexForPool(EngineContext* ctx, int32_t bytes) {
  if (!HasIndex(ctx)) return;
  const int32_t words = IndexWordCount(ctx->symbolIndexBits);
  const int32_t floor = PoolFloorWord(ctx, bytes);
  if (ctx->symbolIndexWord + words <= floor) return;
  const int32_t start = (floor - words - words / 4) & ~1;
  if (int64_t{start} - 1 - ctx->codeWordsUsed < int64_t{kIndexKeepingRoom} * words) {
    ctx->symbolIndexWord = ctx->poolSize;
    return;
  }
  std::memmove(ctx->codeBase + start, ctx->codeBase + ctx->symbolIndexWord,
               static_cast<size_t>(words) * sizeof(int16_t));
  ctx->symbolIndexWord = start;
}

}  // namespace

int32_t LookUpSymbol(const EngineContext* ctx, const char* text, int32_t length,
                     int32_t* compared) {
  *compared = 0;
  if (length <= 0 || length > 255) return 0;
  if (HasIndex(ctx)) {
    const int32_t s = ProbeIndex(ctx, text, length, compared);
    return IndexSlots(ctx)[s];
  }
  const int32_t bytes = -ctx->poolSize;
  const uint8_t* end = PoolEnd(ctx);
  // Newest entry first: it lies at the lowest address.
  for (int32_t offset = bytes; offset > 0;) {
    const uint8_t* entry = end - offset;
    int32_t len = entry[0];
    if (len == length) {
      ++*compared;
      if (std::memcmp(entry + 1, text, static_cast<size_t>(len)) == 0) return -offset;
    }
    offset -= len + 1;
  }
  return 0;
}

int32_t FindSymbol(const EngineContext* ctx, const char* text, int32_t length) {
  int32_t compared = 0;
  return LookUpSymbol(ctx, text, length, &compared);
}

namespace {

// Interns the text unless the pool would pass `limit` bytes.
int InternWithin(EngineContext* ctx, const char* text, int32_t length, int32_t maxLength,
                 int32_t limit, int32_t* id) {
  if (length <= 0) return kNullName;
  // A length byte holds at most 255 bytes.
  if (length > maxLength || length > 255) return kNameTooLong;
  // Also a name interned again (a load repeated after the memory grew, or
  // after an image was restored) finds the index in place.
  PlaceIndexIfDue(ctx);
  if (int32_t found = FindSymbol(ctx, text, length); found != 0) {
    if (id != nullptr) *id = found;
    return kOk;
  }
  const int32_t bytes = -ctx->poolSize;
  if (bytes + length + 1 > limit) return kSymbTableTooLarge;
  int64_t freeBytes = static_cast<int64_t>(ctx->codeSize) * 2 - static_cast<int64_t>(ctx->codeWordsUsed) * 2 - bytes;
  if (freeBytes < length + 1) return kCodeOverflow;
  const int32_t newBytes = bytes + length + 1;
  ClearIndexForPool(ctx, newBytes);
  const bool indexed = HasIndex(ctx);
  uint8_t* entry = const_cast<uint8_t*>(PoolEnd(ctx)) - newBytes;
  entry[0] = static_cast<uint8_t>(length);
  std::memcpy(entry + 1, text, static_cast<size_t>(length));
  ctx->poolSize = -newBytes;
  if (indexed) {
    WriteIndexNumber(ctx, kIndexPoolBytesAt, newBytes);
    EnterIndex(ctx, -newBytes);
    // Past three quarters full the index is built again, larger.
    if (4 * ReadIndexNumber(ctx, kIndexEntriesAt) > 3 * (int32_t{1} << ctx->symbolIndexBits)) {
      ctx->symbolIndexWord = 0;
      BuildIndex(ctx);
    }
  } else {
    PlaceIndexIfDue(ctx);
  }
  if (id != nullptr) *id = -newBytes;
  return kOk;
}

}  // namespace

int InternSymbol(EngineContext* ctx, const char* text, int32_t length, int32_t maxLength,
                 int32_t* id) {
  return InternWithin(ctx, text, length, maxLength, kMaxSymbolPoolBytes - kReservedSymbolBytes,
                      id);
}

int InternReservedSymbol(EngineContext* ctx, const char* text, int32_t length, int32_t* id) {
  return InternWithin(ctx, text, length, kMaxNameLength, kMaxSymbolPoolBytes, id);
}

int32_t SymbolIndexFloor(const EngineContext* ctx, int32_t poolFloor) {
  return HasIndex(ctx) ? ctx->symbolIndexWord : poolFloor;
}

bool DropSymbolIndex(EngineContext* ctx) {
  if (!HasIndex(ctx)) return false;
  ctx->symbolIndexWord = ctx->poolSize;
  return true;
}

int GetSymbolText(const EngineContext* ctx, int32_t id, const char** text, int32_t* length) {
  if (id == 0 || id < ctx->poolSize || id > 0) return kInvalidKey;
  const uint8_t* entry = PoolEnd(ctx) + id;
  if (text != nullptr) *text = reinterpret_cast<const char*>(entry + 1);
  if (length != nullptr) *length = entry[0];
  return kOk;
}

int32_t SymbolIdAt(const EngineContext* ctx, int32_t k) {
  if (k < 0) return 0;
  const int32_t bytes = -ctx->poolSize;
  const uint8_t* end = PoolEnd(ctx);
  for (int32_t offset = bytes; offset > 0; --k) {
    if (k == 0) return -offset;
    offset -= end[-offset] + 1;
  }
  return 0;
}

}  // namespace qel
