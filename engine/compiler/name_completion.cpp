// Name completion for interactive hosts.
#include "engine/compiler/name_completion.h"

#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

// The candidates met so far.
struct Completion {
  char* text;
  int32_t prefix;        // bytes of the prefix asked about
  int32_t first = -1;    // length of the first candidate; -1 before it
  int32_t shared = 0;    // bytes every candidate shares
  bool unique = true;

  void Meet(const char* name, int32_t length) {
    if (length < prefix || length >= kCompletionBufferSize ||
        std::memcmp(name, text, static_cast<size_t>(prefix)) != 0) {
      return;
    }
    if (first < 0) {
      std::memcpy(text, name, static_cast<size_t>(length));
      text[length] = '\0';
      first = length;
      shared = length;
      return;
    }
    // The same name met again (a variable that is also a symbol) leaves the
    // completion unique.
    if (length == first && std::memcmp(name, text, static_cast<size_t>(length)) == 0) return;
    MergeCompletionCandidate(text, &shared, name, length);
    unique = false;
  }
};

int32_t BoundedLength(const char* s, int32_t max) {
  int32_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

}  // namespace

void MergeCompletionCandidate(const char* first, int32_t* prefixLength, const char* candidate,
                              int32_t candidateLength) {
  int32_t n = 0;
  while (n < *prefixLength && n < candidateLength && first[n] == candidate[n]) ++n;
  *prefixLength = n;
}

bool CompleteName(EngineContext* ctx, char* text, int32_t* length) {
  if (*length < 0 || *length >= kCompletionBufferSize) return false;
  Completion c{.text = text, .prefix = *length};
  for (const char* k = NextKeyword(nullptr); k != nullptr; k = NextKeyword(k)) {
    c.Meet(k, static_cast<int32_t>(std::strlen(k)));
  }
  const char* names = nullptr;
  int32_t count = 0;
  GetBaseFrameVariableTable(ctx, &names, &count);
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names + static_cast<int64_t>(i) * kSlotNameBytes;
    c.Meet(name, BoundedLength(name, kSlotNameBytes));
  }
  for (int32_t k = 0;; ++k) {
    const int32_t id = SymbolIdAt(ctx, k);
    if (id == 0) break;
    const char* symbol = nullptr;
    int32_t symbolLength = 0;
    if (GetSymbolText(ctx, id, &symbol, &symbolLength) == 0) c.Meet(symbol, symbolLength);
  }
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const char* name = entry.records[i].name;
      if (name[0] == '\0' || name[0] == '@' || name[0] == '!' || name[0] == '+') continue;
      c.Meet(name, BoundedLength(name, kLibraryNameSize));
    }
  }
  for (const CoreBuiltinRecord& r : kCoreBuiltins) {
    if (r.opcode < 0) break;
    c.Meet(r.name, BoundedLength(r.name, kCoreNameSize));
  }
  if (c.first < 0) return false;
  *length = c.shared;
  return c.unique;
}

}  // namespace qel
