// The variable statements of application (ZV) files ("variable", the
// watch lists, "define") and the hook through which handlers' text claims
// and reads the instance's variables.
#include "runtime/zv_declarations.h"

#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/interp/errors.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/bounded_text.h"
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

// variableNames -> EOL | '_implicit' | ['_nondumpable'] NAME {[','] NAME} [';']
//                  | ['_nondumpable'] NAME '=' call
int DeclareVariables(ZvParser* p, bool* initFollows) {
  *initFollows = false;
  const char* t = p->text;
  const int32_t n = p->length;
  int32_t start = 0, count = 0;
  int32_t pos = p->pos, line = p->line;
  if (!ReadFileIdentifier(t, n, &pos, &line, false, &start, &count)) {
    // Nothing on the line: an empty statement; anything else is no name.
    int32_t q = p->pos, l = p->line;
    if (SkipFileSpace(t, n, &q, &l)) return 0;
    return kErrBadVarDecl;
  }
  // This form declares nothing itself. It sets the flag that lets ParseWatchList declare names it
  // does not know instead of refusing them.
  if (count == 9 && std::memcmp(t + start, "_implicit", 9) == 0) {
    p->implicit = true;
    p->pos = pos;
    p->line = line;
    return 0;
  }
  bool nondumpable = false;
  // The prefix is read once and holds for every name in the statement.
  if (count == 12 && std::memcmp(t + start, "_nondumpable", 12) == 0) {
    nondumpable = true;
    if (!ReadFileIdentifier(t, n, &pos, &line, false, &start, &count)) return kErrBadVarDecl;
  }
  bool first = true;
  for (;;) {
    // The name is declared before the text after it is looked at. When a later name fails, the
    // earlier ones stay declared and p->pos stays behind the last good one.
    if (int rc = DeclareVariable(p, t + start, count, nondumpable, nullptr); rc != 0) return rc;
    if (first) {
      int32_t q = pos;
      while (q < n && IsBlank(t[q])) ++q;
      // Only the first name can take an initial value, and "==" does not count as one. In "a b=1"
      // the '=' is met after b, where the check below the loop returns kErrBadVarDecl.
      if (q < n && t[q] == '=' && !(q + 1 < n && t[q + 1] == '=')) {
        // The cursor goes back to the name's first character, so the caller finds NAME '=' call
        // whole, with the variable already declared.
        p->pos = start;
        p->line = line;
        *initFollows = true;
        return 0;
      }
      first = false;
    }
    p->pos = pos;
    p->line = line;
    if (!ReadFileIdentifier(t, n, &pos, &line, true, &start, &count)) break;
  }
  // The names end the statement: only the line end or a ';' may follow.
  int32_t q = p->pos, l = p->line;
  // A ';' is only looked at, not consumed: p->pos stays behind the last name.
  if (SkipFileSpace(t, n, &q, &l) || t[q] == ';') return 0;
  return kErrBadVarDecl;
}

// watchList -> '_all' | '{' {NAME | ','} '}'
int ParseWatchList(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  // The count's place is kept as an index, not a pointer, because the stream may move while ids
  // are appended.
  const int32_t countWord = Used(p);
  if (int rc = AppendWord(p, 0); rc != 0) return rc;
  int32_t pos = p->pos, line = p->line;
  if (SkipFileSpace(t, n, &pos, &line)) return kErrMissingListOfVar;
  // "_all" leaves the count at 0 with no ids behind it, the same words that "{}" leaves.
  if (MatchFileKeyword(t, n, &pos, "_all")) {
    p->pos = pos;
    p->line = line;
    return 0;
  }
  if (t[pos] != '{') return kErrMissingListOfVar;
  p->pos = pos + 1;
  p->line = line;
  for (;;) {
    SkipFileSpace(t, n, &p->pos, &p->line);
    if (p->pos >= n) return kErrUnterminatedListOfVar;
    // Commas are skipped one by one wherever they stand, so "{a,b}", "{a b}" and "{a,,b}" give the
    // same list.
    if (t[p->pos] == ',') {
      ++p->pos;
      continue;
    }
    if (t[p->pos] == '}') {
      ++p->pos;
      return 0;
    }
    if (!(IsAsciiLetter(t[p->pos]) || t[p->pos] == '_')) return kErrUnexpectedCharInListOfVar;
    int32_t start = p->pos;
    while (p->pos < n && IsIdentifierChar(t[p->pos])) ++p->pos;
    int32_t id = 0;
    NameTable* names = RuntimeNames(p->rt);
    ValueStore* store = RuntimeStore(p->rt);
    // Being in the name table is not enough: the name also needs a slot in this instance. A name
    // missing from the table gets both through DeclareVariable; a known one without a slot gets
    // only the slot.
    if (FindNameTableId(names, t + start, p->pos - start, &id) != 0) {
      if (!p->implicit) {
        NoteFault(p, start, p->pos - start);
        return kErrVarNotFound;
      }
      if (int rc = DeclareVariable(p, t + start, p->pos - start, false, &id); rc != 0) return rc;
    } else if (!HasValueStoreSlot(store, p->instance, id)) {
      if (!p->implicit) {
        NoteFault(p, start, p->pos - start);
        return kErrVarNotFound;
      }
      if (int rc = AddValueStoreSlot(store, p->instance, id, false); rc != 0) return rc;
    }
    if (int rc = AppendWord(p, static_cast<uint32_t>(id)); rc != 0) return rc;
    // Counted only once the id is stored, through a pointer taken after the append. "{a,b}" with
    // ids 40 and 41 leaves the words 2, 40, 41; a repeated name is stored and counted again.
    Words(p)[countWord] += 1;
  }
}

// defineStmt -> 'define' NAME '=' ('_auto' | INTEGER | definedValue)
int ParseDefine(ZvParser* p) {
  const char* t = p->text;
  const int32_t n = p->length;
  int32_t start = 0, count = 0;
  if (!ReadFileIdentifier(t, n, &p->pos, &p->line, false, &start, &count)) return kErrBadDef;
  while (p->pos < n && IsBlank(t[p->pos])) ++p->pos;
  if (p->pos >= n || t[p->pos] != '=') return kErrBadDef;
  ++p->pos;
  int32_t value = 0;
  int32_t pos = p->pos, line = p->line, valueStart = 0, valueCount = 0;
  if (ReadFileIdentifier(t, n, &pos, &line, false, &valueStart, &valueCount) && valueCount == 5 &&
      std::memcmp(t + valueStart, "_auto", 5) == 0) {
    // The counter moves only here. From 4, "_auto" gives 5; a following "define X=20" leaves it
    // alone, and the next "_auto" gives 6.
    value = ++p->autoCounter;
    p->pos = pos;
  } else {
    pos = p->pos;
    line = p->line;
    if (ReadFileInteger(t, n, &pos, &line, false, &value)) {
      p->pos = pos;
    } else {
      pos = p->pos;
      line = p->line;
      // The search covers the words from this application's header to the end of the stream. The
      // new record is not begun yet, so a definition cannot find itself.
      if (!ReadDefinedValue(Words(p) + p->headerPosition, Used(p) - p->headerPosition, t, n,
                            &pos, &line, false, &value)) {
        return kErrBadDef;
      }
      p->pos = pos;
    }
  }
  // The QEL definition: "define NAME=value", at most 61 bytes.
  char source[kDefineTextBytes + 1];
  // The terms are "define " (7), '=' (1) and the longest 32-bit integer, "-2147483648" (11). Of 61
  // bytes, 42 remain for the name. The test comes before the record is begun, so a refused name
  // adds no words.
  if (count > kDefineTextBytes - 7 - 1 - 11) return kErrBadDef;
  BoundedText text{source, kDefineTextBytes};
  text.Add("define ");
  text.Add(t + start, count);
  text.Add('=');
  text.AddInteger(value);
  text.Terminate();

  int32_t record = 0;
  if (int rc = BeginRecord(p, Kind(AppRecordKind::kDefine), &record); rc != 0) return rc;
  if (int rc = AppendRecordString(p->rt, t + start, count); rc != 0) return rc;
  if (int rc = AppendWord(p, static_cast<uint32_t>(value)); rc != 0) return rc;
  // The record is closed before compiling, so its length is valid whatever the compiler returns.
  // The value lives twice: in the record for later statements of the file, and in the library for
  // QEL code.
  EndRecord(p, record);
  return CompileIntoLibrary(p, source, static_cast<int32_t>(text.length), p->line);
}

namespace {

// The error of a handler's text that reads a variable without a value (one
// declared without an initial value that no handler stored yet): "Variable
// 'trail' has no value ((inline);6)", with the line of the handler's text
// in the file as the engine's messages give it. kErrUndefElement.
int RaiseNoValue(EngineContext* ctx, const char* name, int32_t length) {
  static constexpr char kFront[] = "Variable '";
  static constexpr char kBack[] = "' has no value";
  // Both sizeof terms count a terminating NUL, so the longest message fits with two bytes to
  // spare. The text is passed on by length, without a NUL.
  constexpr int32_t kCapacity = sizeof kFront + kNameChars + sizeof kBack;
  char text[kCapacity];
  int32_t n = 0;
  auto put = [&](const char* part, int32_t count) {
    for (int32_t i = 0; i < count && n < kCapacity; ++i) text[n++] = part[i];
  };
  put(kFront, sizeof kFront - 1);
  if (length < 0) length = static_cast<int32_t>(strnlen(name, kNameChars));
  put(name, length < kNameChars ? length : kNameChars);
  put(kBack, sizeof kBack - 1);
  StorePendingError(ctx, kErrUndefElement, text, n, true);
  return kErrUndefElement;
}

}  // namespace

// Serves two phases. While text compiles (running is 0), returning 0 claims the name as a variable
// and notes its id among the handler's inputs; at run time the stored value is pushed.
// kErrVarNotFound means the name is no variable of this instance for the asking library.
int ApplicationVariableHook(EngineContext* ctx, const char* name, int32_t length, int32_t library,
                            int32_t running, int32_t nargin, int32_t, uintptr_t selector) {
  auto* call = reinterpret_cast<LibraryCallContext*>(selector);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  // Library 0 stands for the current one; it must be resolved before the comparison with the
  // instance's code handle, which keeps other libraries from reading these variables.
  if (library == 0) library = GetCurrentLibraryIndex(ctx);
  InstanceRecord* record = FindInstance(rt, call->instance);
  int32_t header = 0;
  if (FindInstanceHeaderRecord(rt, call->instance, &header) != 0 ||
      static_cast<int32_t>(GetInstanceCodeHandle(rt, call->instance)) != library) {
    return kErrVarNotFound;
  }
  if (record == nullptr) return kBadContext;
  char* argument = nullptr;
  // Without a name in the call, the last argument on the stack supplies it.
  if (name == nullptr) {
    if (nargin < 1) return kErrVarNotFound;
    if (int rc = GetStringArg(ctx, nargin - 1, &argument, &length); rc != 0) return rc;
    name = argument;
  }
  int32_t id = 0;
  if (FindNameTableId(RuntimeNames(rt), name, length, &id) != 0 ||
      id < kFirstApplicationNameId) {
    return kErrVarNotFound;
  }
  // Only variables: handler functions' names are in the table too.
  if (!HasValueStoreSlot(RuntimeStore(rt), call->instance, id)) return kErrVarNotFound;
  if (running != 0) {
    // The name may lie in the arguments: the message is made first.
    const int32_t back = record->readPrevious != 0 ? 1 : 0;
    if (!HasValue(RuntimeStore(rt), call->instance, back, id)) return RaiseNoValue(ctx, name, length);
    // The arguments go first so that the value takes their place. The name may point into them and
    // must not be used after this.
    DropValues(ctx, 0, nargin);
    return PushStoredVariable(rt, call->instance, back, id);
  }
  if (record->compilingDescriptor == 0) return kErrVarNotFound;
  uint32_t* w = AppRecords(rt);
  // The descriptor's place is counted from the header and starts at 1, leaving 0 for "none": 1
  // means the header's own position.
  const int64_t d = header + int64_t{record->compilingDescriptor} - 1;
  // Output ids come first in the descriptor, then input ids. With 2 outputs, the inputs begin two
  // words after kDescriptorIdsAt.
  const int64_t inputs = d + kDescriptorIdsAt + w[d + kDescriptorOutputCountAt];
  uint32_t& inputCount = w[d + kDescriptorInputCountAt];
  // A variable read several times in one text is listed as an input once.
  for (int64_t k = 0; k < inputCount; ++k) {
    if (static_cast<int32_t>(w[inputs + k]) == id) return 0;
  }
  // Inputs are the last words of the stream while the call text compiles.
  if (inputs + inputCount != rt->recordWordsUsed || FreeRecordWords(rt) < 1) {
    return kErrNotEnoughMemForZVFile;
  }
  // Room was checked above, so the word is written in place and w and inputCount stay valid.
  // Raising both counts together keeps the list at the stream's end for the next name.
  w[rt->recordWordsUsed++] = static_cast<uint32_t>(id);
  inputCount += 1;
  return 0;
}

}  // namespace qel
