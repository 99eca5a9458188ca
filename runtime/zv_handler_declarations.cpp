// The handler declarations of application (ZV) files: a handler's outputs
// (names the instance's store holds, or special variables its kind may
// set) and its call text, compiled into an inline function value saved
// after the descriptor.
#include "runtime/zv_declarations.h"

#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/interp/errors.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/error_codes.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_lexer.h"
#include "runtime/zv_parser_steps.h"

namespace qel {
namespace {

// True when a handler of the kind may set the special variable.
bool SpecialOutputAllowed(int32_t kind, int32_t id) {
  using enum AppRecordKind;
  if (kind >= Kind(kMouseDown) && kind <= Kind(kDragOut)) {
    return id == kVarParam || id == kVarMsg || id == kVarCursor;
  }
  if (kind == Kind(kMenu) || kind == Kind(kImport)) return id == kVarParam;
  if (kind == Kind(kExport)) return id == kVarXData || id == kVarXDataType || id == kVarParam;
  if (kind == Kind(kIdle)) return id == kVarIdleRate || id == kVarIdleAmount;
  return false;
}

// The id of a handler's output name; declares it under "_implicit".
[[nodiscard]] int OutputId(ZvParser* p, int32_t kind, const char* name, int32_t length,
                           int32_t* id) {
  NameTable* names = RuntimeNames(p->rt);
  ValueStore* store = RuntimeStore(p->rt);
  if (FindNameTableId(names, name, length, id) != 0) {
    if (!p->implicit) return kErrVarNotFound;
    return DeclareVariable(p, name, length, false, id);
  }
  if (HasValueStoreSlot(store, p->instance, *id) || SpecialOutputAllowed(kind, *id)) return 0;
  if (IsSpecialVariableId(*id)) return kErrUnexpectedStdVar;
  if (!p->implicit) return kErrVarNotFound;
  return AddValueStoreSlot(store, p->instance, *id, false);
}

// An output name: appended after the outputs read so far.
[[nodiscard]] int AddOutput(ZvParser* p, int32_t kind, int32_t descriptor, int32_t start,
                            int32_t count) {
  int32_t id = 0;
  if (int rc = OutputId(p, kind, p->text + start, count, &id); rc != 0) {
    NoteFault(p, start, count);
    return rc;
  }
  if (int rc = AppendWord(p, static_cast<uint32_t>(id)); rc != 0) return rc;
  Words(p)[descriptor + kDescriptorOutputCountAt] += 1;
  return 0;
}

// Compiles the call text, which starts on line `line` of the file, into an
// inline function value saved after the descriptor's ids; the variable hook
// adds the inputs meanwhile.
[[nodiscard]] int CompileCallText(ZvParser* p, int32_t descriptor, int32_t start, int32_t count,
                                  int32_t line) {
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  RuntimeHeader* rt = p->rt;
  EngineContext* ctx = RuntimeEngine(rt);
  InstanceRecord* record = FindInstance(rt, p->instance);
  if (record == nullptr) return kErrNonexistentInstance;
  record->compilingDescriptor = static_cast<uint32_t>(descriptor - p->headerPosition + 1);
  LibraryCallContext saved = rt->libraryCallContext;
  rt->libraryCallContext.instance = p->instance;
  const int32_t depth = ctx->descTop;
  int32_t nargout = static_cast<int32_t>(Words(p)[descriptor + kDescriptorOutputCountAt]);
  int rc = CompileExpressionToStack(ctx, p->text + start, count, p->library, nargout, line);
  record->compilingDescriptor = 0;
  rt->libraryCallContext = saved;
  if (rc != 0) {
    if (ctx->descTop > depth) DropValues(ctx, 0, (ctx->descTop - depth) / kDescriptorWords);
    ReportCompileError(p, rc);
    return rc;
  }
  // The hook fails only when the stream is full; an input may then be lost,
  // so the attempt is repeated with more room.
  int32_t cells = 0;
  (void)GetValueSaveSize(ctx, 0, &cells);
  if (FreeRecordWords(rt) < 1 + int64_t{cells} * 2) {
    DropValues(ctx, 0, 1);
    return kErrNotEnoughMemForZVFile;
  }
  (void)SaveValue(ctx, 0, reinterpret_cast<Cell*>(Words(p) + Used(p)));
  rt->recordWordsUsed += static_cast<uint32_t>(cells * 2);
  DropValues(ctx, 0, 1);
  Words(p)[descriptor + kDescriptorFunctionAt] = static_cast<uint32_t>(kHandlerInline);
  return 0;
}


// The end of the element or field selectors after an output's name, which
// start at `at` ("(end + 1)", "{2}", ".f", ".(name)", chained), within the
// line; `at` when none stands there.
int32_t SkipOutputSelectors(const char* t, int32_t n, int32_t at) {
  for (;;) {
    if (at + 1 < n && t[at] == '.' && IsIdentifierStart(t[at + 1])) {
      ++at;
      while (at < n && IsIdentifierChar(t[at])) ++at;
      continue;
    }
    // A computed field: its parenthesised name is skipped as a subscript.
    const bool computed = at + 1 < n && t[at] == '.' && t[at + 1] == '(';
    if (computed) ++at;
    if (at >= n || (t[at] != '(' && t[at] != '{')) return at;
    int32_t depth = 0;
    int32_t q = at;
    for (; q < n && !IsLineEnd(t[q]); ++q) {
      if (t[q] == '(' || t[q] == '[' || t[q] == '{') ++depth;
      if ((t[q] == ')' || t[q] == ']' || t[q] == '}') && --depth == 0) break;
    }
    // Unbalanced: the call text's scan says so.
    if (q >= n || depth != 0) return computed ? at - 1 : at;
    at = q + 1;
  }
}

// Refuses an output given as an element or field (the store holds whole
// variables): kErrIndexedOutput naming it, or 0 when the name at
// [start, end) has no selectors followed by '=' (`list`: or by ',' or the
// list's end).
int RefuseIndexedOutput(ZvParser* p, int32_t start, int32_t end, bool list) {
  const char* t = p->text;
  const int32_t n = p->length;
  const int32_t after = SkipOutputSelectors(t, n, end);
  if (after == end) return 0;
  int32_t q = after;
  while (q < n && IsBlank(t[q])) ++q;
  const bool assigned = q < n && t[q] == '=' && !(q + 1 < n && t[q + 1] == '=');
  if (!assigned && !list) return 0;
  NoteFault(p, start, after - start);
  return kErrIndexedOutput;
}

}  // namespace

// handler -> outs call | NAME (EOL | ';') | NAME '=' call | call
int ParseHandlerDeclaration(ZvParser* p, int32_t kind, bool* readsVariables) {
  *readsVariables = false;
  const char* t = p->text;
  const int32_t n = p->length;
  if (int rc = EnsureLibrary(p); rc != 0) return rc;
  if (FreeRecordWords(p->rt) < 3) return kErrNotEnoughMemForZVFile;
  const int32_t d = Used(p);
  for (int k = 0; k < kHandlerDescriptorWords; ++k) (void)AppendWord(p, 0);
  SkipFileSpace(t, n, &p->pos, &p->line);
  if (p->pos >= n) return kErrMissingFunDecl;
  const char open = t[p->pos];
  if (open == '[' || open == '(') {
    // outs -> ('[' | '(') {name [',']} (']' | ')') '='
    ++p->pos;
    int32_t start = 0, count = 0;
    while (ReadFileIdentifier(t, n, &p->pos, &p->line, true, &start, &count)) {
      if (int rc = RefuseIndexedOutput(p, start, start + count, true); rc != 0) return rc;
      if (int rc = AddOutput(p, kind, d, start, count); rc != 0) return rc;
    }
    if (p->pos >= n) return kErrUnterminatedOutArgs;
    if (t[p->pos] != (open == '[' ? ']' : ')')) return kErrUnbalancedParOutArgs;
    ++p->pos;
    while (p->pos < n && IsBlank(t[p->pos])) ++p->pos;
    if (p->pos >= n || t[p->pos] != '=') return kErrMissingEqualInFunDecl;
    ++p->pos;
  } else if (IsAsciiLetter(open) || open == '_') {
    // NAME EOL | NAME ';' | NAME '=' call | call
    int32_t start = p->pos;
    int32_t end = start;
    while (end < n && IsIdentifierChar(t[end])) ++end;
    if (int rc = RefuseIndexedOutput(p, start, end, false); rc != 0) return rc;
    int32_t pos = end, line = p->line;
    while (pos < n && IsBlank(t[pos])) ++pos;
    bool lineEnds = pos >= n || t[pos] == '\r' || t[pos] == '\n' || t[pos] == '%' ||
                    (t[pos] == '/' && pos + 1 < n && t[pos + 1] == '/');
    if (lineEnds || t[pos] == ';') {
      if (!lineEnds) ++pos;
      int32_t id = 0;
      int rc = AddName(RuntimeNames(p->rt), t + start, end - start, &id);
      if (rc != 0 && rc != kErrVarDuplicate) return rc;
      Words(p)[d + kDescriptorFunctionAt] = static_cast<uint32_t>(id);
      p->pos = pos;
      p->line = line;
      return 0;
    }
    if (t[pos] == '=' && !(pos + 1 < n && t[pos + 1] == '=')) {
      if (int rc = AddOutput(p, kind, d, start, end - start); rc != 0) return rc;
      p->pos = pos + 1;
    }
  }
  // call -> QEL text up to ';' or the line end at depth 0
  int32_t start = 0, count = 0;
  const int32_t firstLine = p->line;
  if (int rc = ScanHandlerText(t, n, &p->pos, &p->line, false, &start, &count); rc != 0) {
    NoteHandlerText(p, p->pos);
    return rc;
  }
  while (count > 0 && IsBlank(t[start])) {
    ++start;
    --count;
  }
  if (count == 0) return kErrMissingFunDecl;
  if (int rc = CompileCallText(p, d, start, count, firstLine); rc != 0) return rc;
  if (p->pos < n && t[p->pos] == ';') ++p->pos;
  *readsVariables = Words(p)[d + kDescriptorInputCountAt] > 0;
  return 0;
}

const uint32_t* SkipHandlerDescriptor(const uint32_t* descriptor) {
  return descriptor + kDescriptorIdsAt + descriptor[kDescriptorInputCountAt] +
         descriptor[kDescriptorOutputCountAt];
}

}  // namespace qel
