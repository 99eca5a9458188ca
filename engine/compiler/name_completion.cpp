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
  // The caller's buffer, which needs kCompletionBufferSize bytes. It holds the typed prefix at
  // first and the whole first candidate after that.
  char* text;
  int32_t first = -1;    // length of the first candidate; -1 before it
  int32_t shared = 0;    // bytes every candidate shares
  bool unique = true;

  static void Meet(void* user, const char* name, int32_t length) {
    auto* c = static_cast<Completion*>(user);
    // A name that does not fit with its terminating NUL is passed over and affects neither shared
    // nor unique.
    if (length >= kCompletionBufferSize) return;
    if (c->first < 0) {
      std::memcpy(c->text, name, static_cast<size_t>(length));
      c->text[length] = '\0';
      c->first = length;
      c->shared = length;
      return;
    }
    // The same name met again (a variable that is also a symbol) leaves the
    // completion unique.
    if (length == c->first && std::memcmp(name, c->text, static_cast<size_t>(length)) == 0) return;
    MergeCompletionCandidate(c->text, &c->shared, name, length);
    c->unique = false;
  }
};

// Names in fixed-width fields may fill the field without a NUL, so the scan stops at max.
int32_t BoundedLength(const char* s, int32_t max) {
  int32_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

}  // namespace

// The length can only shrink: with "print" and 5, the candidate "prism" brings it to 3.
void MergeCompletionCandidate(const char* first, int32_t* prefixLength, const char* candidate,
                              int32_t candidateLength) {
  int32_t n = 0;
  while (n < *prefixLength && n < candidateLength && first[n] == candidate[n]) ++n;
  *prefixLength = n;
}

void VisitNameCandidates(EngineContext* ctx, const char* prefix, int32_t length,
                         CandidateVisitor visit, void* user) {
  if (length < 0) return;
  auto meet = [&](const char* name, int32_t nameLength) {
    // The length test comes first so that memcmp does not read past a shorter name. A length of 0
    // matches everything.
    if (nameLength >= length && std::memcmp(name, prefix, static_cast<size_t>(length)) == 0) {
      visit(user, name, nameLength);
    }
  };
  for (int32_t i = 0; KeywordAt(i) != nullptr; ++i) {
    const char* k = KeywordAt(i);
    meet(k, static_cast<int32_t>(std::strlen(k)));
  }
  const char* names = nullptr;
  int32_t count = 0;
  GetBaseFrameVariableTable(ctx, &names, &count);
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names + static_cast<int64_t>(i) * kSlotNameBytes;
    meet(name, BoundedLength(name, kSlotNameBytes));
  }
  for (int32_t k = 0;; ++k) {
    // Id 0 marks the end of the symbols.
    const int32_t id = SymbolIdAt(ctx, k);
    if (id == 0) break;
    const char* symbol = nullptr;
    int32_t symbolLength = 0;
    if (GetSymbolText(ctx, id, &symbol, &symbolLength) == 0) meet(symbol, symbolLength);
  }
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const char* name = entry.records[i].name;
      if (name[0] == '\0' || name[0] == '@' || name[0] == '!' || name[0] == '+') continue;
      meet(name, BoundedLength(name, kLibraryNameSize));
    }
  }
  for (const CoreBuiltinRecord& r : kCoreBuiltins) {
    // A negative opcode ends the table before its array does.
    if (r.opcode < 0) break;
    meet(r.name, BoundedLength(r.name, kCoreNameSize));
  }
}

bool CompleteName(EngineContext* ctx, char* text, int32_t* length) {
  if (*length < 0 || *length >= kCompletionBufferSize) return false;
  Completion c{.text = text};
  // text is both the prefix being compared and the buffer Meet writes to. This works because the
  // first candidate begins with the same *length bytes, so the prefix stays intact during the
  // visit.
  VisitNameCandidates(ctx, text, *length, &Completion::Meet, &c);
  // Without a candidate, text and *length keep their values. With several, *length becomes the
  // shared length and the result is false; text then still holds the full first candidate, so only
  // *length bytes of it count.
  if (c.first < 0) return false;
  *length = c.shared;
  return c.unique;
}

}  // namespace qel
