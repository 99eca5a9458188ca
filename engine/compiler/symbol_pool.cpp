// Interning names into the pool at the end of code memory.
#include "engine/compiler/symbol_pool.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"

namespace qel {

// End of code memory as bytes; entries are addressed backwards from it.
static const uint8_t* PoolEnd(const EngineContext* ctx) {
  return reinterpret_cast<const uint8_t*>(ctx->codeBase + ctx->codeSize);
}

int32_t FindSymbol(const EngineContext* ctx, const char* text, int32_t length) {
  const int32_t bytes = -ctx->poolSize;
  if (length <= 0 || length > 255) return 0;
  const uint8_t* end = PoolEnd(ctx);
  // Newest entry first: it lies at the lowest address.
  for (int32_t offset = bytes; offset > 0;) {
    const uint8_t* entry = end - offset;
    int32_t len = entry[0];
    if (len == length && std::memcmp(entry + 1, text, static_cast<size_t>(len)) == 0) return -offset;
    offset -= len + 1;
  }
  return 0;
}

int InternSymbol(EngineContext* ctx, const char* text, int32_t length, int32_t maxLength,
                 int32_t* id) {
  if (length <= 0) return kNullName;
  // A length byte holds at most 255 bytes.
  if (length > maxLength || length > 255) return kNameTooLong;
  if (int32_t found = FindSymbol(ctx, text, length); found != 0) {
    if (id != nullptr) *id = found;
    return kOk;
  }
  const int32_t bytes = -ctx->poolSize;
  if (bytes + length + 2 > 32767) return kSymbTableTooLarge;
  int64_t freeBytes = static_cast<int64_t>(ctx->codeSize) * 2 - static_cast<int64_t>(ctx->codeWordsUsed) * 2 - bytes;
  if (freeBytes < length + 1) return kCodeOverflow;
  const int32_t newBytes = bytes + length + 1;
  uint8_t* entry = const_cast<uint8_t*>(PoolEnd(ctx)) - newBytes;
  entry[0] = static_cast<uint8_t>(length);
  std::memcpy(entry + 1, text, static_cast<size_t>(length));
  ctx->poolSize = -newBytes;
  if (id != nullptr) *id = -newBytes;
  return kOk;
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
