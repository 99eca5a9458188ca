// The steps the statement parsers of application (ZV) files share (see
// zv_parser_steps.h).
#include "runtime/zv_parser_steps.h"

#include <cstring>

#include "engine/compiler/library_loading.h"
#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_util.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "runtime/zv_lexer.h"

namespace qel {

// Compile results that count as success: a block without any function.
constexpr int kFunctionNotFound = kFunNotFound;

[[nodiscard]] int AppendWord(ZvParser* p, uint32_t value) {
  if (FreeRecordWords(p->rt) < 1) return kErrNotEnoughMemForZVFile;
  Words(p)[p->rt->recordWordsUsed++] = value;
  return 0;
}

// Opens a record whose length is written when it is complete (length 0
// marks the record under construction).
[[nodiscard]] int BeginRecord(ZvParser* p, int32_t kind, int32_t* start) {
  if (FreeRecordWords(p->rt) < 2) return kErrNotEnoughMemForZVFile;
  *start = Used(p);
  if (int rc = AppendWord(p, static_cast<uint32_t>(kind)); rc != 0) return rc;
  return AppendWord(p, 0);
}
void EndRecord(ZvParser* p, int32_t start) {
  Words(p)[start + kRecordLengthAt] = static_cast<uint32_t>(Used(p) - start);
}

void ReportCompileError(ZvParser* p, int rc) { ReportError(RuntimeEngine(p->rt), rc, true); }

[[nodiscard]] int EnsureLibrary(ZvParser* p) {
  if (p->libraryOpened) return 0;
  if (int rc = OpenApplicationLibrary(p->rt, p->name, p->nameLength, p->useText,
                                      &p->useTextLength, &p->library);
      rc != 0) {
    return rc;
  }
  p->libraryOpened = true;
  Words(p)[p->headerPosition + kHeaderCodeHandleAt] = static_cast<uint32_t>(p->library);
  return 0;
}

// Compiles QEL library source into the application's library; 207 (no
// function) counts as success, other errors are printed.
[[nodiscard]] int CompileIntoLibrary(ZvParser* p, const char* text, int32_t length,
                                     int32_t firstLine) {
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  int rc = CompileLibrarySource(RuntimeEngine(p->rt), p->library, text, length, p->sourceName,
                                firstLine, p->rt->defaultSandbox != 0, true, false);
  if (rc == kFunctionNotFound) {
    DiscardPendingError(RuntimeEngine(p->rt));
    return 0;
  }
  if (rc != 0) ReportCompileError(p, rc);
  return rc;
}

// Adds a variable to the instance's store (the name to the name table
// first when new).
[[nodiscard]] int DeclareVariable(ZvParser* p, const char* name, int32_t length, bool nondumpable,
                                  int32_t* idOut) {
  int32_t id = 0;
  int rc = AddName(RuntimeNames(p->rt), name, length, &id);
  if (rc != 0 && rc != kErrVarDuplicate) return rc;
  // A name just added has no slot anywhere; only a known one is searched.
  const bool newName = rc == 0;
  ValueStore* store = RuntimeStore(p->rt);
  if (!newName && HasValueStoreSlot(store, p->instance, id)) return kErrVarDuplicate;
  if (int r = AddValueStoreSlot(store, p->instance, id, nondumpable, newName); r != 0) return r;
  if (idOut != nullptr) *idOut = id;
  return 0;
}

// Notes the text an error names.
void NoteFault(ZvParser* p, int32_t start, int32_t count) {
  p->faultStart = start;
  p->faultLength = count;
}

// Notes a handler's text that does not scan: from `start` (blanks skipped)
// to its line's end.
void NoteHandlerText(ZvParser* p, int32_t start) {
  while (start < p->length && IsBlank(p->text[start])) ++start;
  int32_t end = start;
  while (end < p->length && !IsLineEnd(p->text[end])) ++end;
  NoteFault(p, start, end - start);
}

// Writes into the "_menuFlags" body, bounded by the lent buffer.
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text, int32_t n) {
  if (p->menuBuffer == nullptr) return 0;
  if (kMenuFlagsHeaderBytes + int64_t{p->menuBodyLength} + n > p->menuCapacity) {
    return kErrPlotOverflow;
  }
  std::memcpy(p->menuBuffer + kMenuFlagsHeaderBytes + p->menuBodyLength, text,
              static_cast<size_t>(n));
  p->menuBodyLength += n;
  return 0;
}
[[nodiscard]] int AppendMenuText(ZvParser* p, const char* text) {
  return AppendMenuText(p, text, static_cast<int32_t>(std::strlen(text)));
}

}  // namespace qel
