// Run-time name resolution, declared counts and section names.
#include "engine/compiler/function_lookup.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/name_resolution.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The largest count a declared-count query reports for "no limit".
constexpr int32_t kUnlimitedCount = 32767;
// Names in error messages are cut here; the table's texts hold no more.
constexpr int32_t kShownNameBytes = 64;

// A list value counts as an object when its extra lies outside the range kListPlain to
// kListSequence; extra then holds the class symbol.
bool IsObjectKind(int32_t flags, int32_t extra) {
  return IsListKind(flags) && (extra < kListPlain || extra > kListSequence);
}

// Raises `code` with the name attached. The copy stops at 64 bytes and the buffer starts zeroed
// with one byte more, so the shown text is always terminated.
int RaiseNamed(EngineContext* ctx, int code, int32_t number, const char* name) {
  char shown[kShownNameBytes + 1] = {};
  int32_t n = 0;
  while (n < kShownNameBytes && name[n] != '\0') {
    shown[n] = name[n];
    ++n;
  }
  return RaiseError(ctx, code, -1, 0, number, shown);
}

// The user function `name` of class `classSymbol` seen from `library`.
int32_t FindMethod(const EngineContext* ctx, const char* name, int32_t length, int32_t classSymbol,
                   int32_t library, int32_t* foundClass) {
  const char* classText = nullptr;
  int32_t classLength = 0;
  // A class symbol without text counts as "no such method", so the callers simply go on to their
  // next place to look.
  if (GetSymbolText(ctx, classSymbol, &classText, &classLength) != kOk) return -1;
  return FindUserFunction(ctx, name, length, classText, classLength, library, true, foundClass);
}

// One level of the walk over an object's parent parts: the next record to
// look at and the end of the records, as cell indexes of the data stack.
struct WalkLevel {
  int32_t next;
  int32_t end;
};

// Depth-first search of the parent parts of the object at `depth` for a
// method `name`; the levels are kept in the free data space. -1 when none
// is found; kDataOverflow in *rc when the levels do not fit.
int32_t FindAncestorMethod(EngineContext* ctx, const char* name, int32_t length, int32_t depth,
                           int32_t library, int32_t* foundClass, int* rc) {
  *rc = kOk;
  const int64_t room = (static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed);
  if (room < 2) {
    *rc = kDataOverflow;
    return -1;
  }
  // The levels lie above dataUsed without being counted in it. Anything that stores data there
  // during the walk would overwrite them.
  auto* levels = reinterpret_cast<WalkLevel*>(ctx->dataBase + ctx->dataUsed);
  const int64_t capacity = room;  // one cell per level
  const int32_t start = DataIndexAt(ctx, depth);
  int64_t top = 0;
  // The walk starts inside the object. Its own class is not tried here because
  // FindUserFunctionForCall has already looked there.
  levels[top++] = {start, start + DescriptorAt(ctx, depth)->cells};
  while (top > 0) {
    WalkLevel& level = levels[top - 1];
    if (level.next >= level.end) {
      --top;
      continue;
    }
    auto* e = reinterpret_cast<ListElementHeader*>(ctx->dataBase + level.next);
    // A parent part is a nested object stored under its own class symbol as key. An object held in
    // an ordinary field has another key.
    if (!IsObjectKind(e->flags, e->extra) || e->key != e->extra) {
      --top;  // the first element that is no parent part ends the level
      continue;
    }
    // Step past this record before going into it, so that the outer level resumes at the next
    // sibling once the inner level is popped.
    level.next += kListRecordHeaderCells + e->cells;
    const int32_t found = FindMethod(ctx, name, length, e->extra, library, foundClass);
    if (found >= 0) return found;
    if (top >= capacity) {
      *rc = kDataOverflow;
      return -1;
    }
    // The parts of the parent start behind its record header. With a header of H cells, a record
    // at cell 40 with 10 cells gives a level from 40 + H to 50 + H, which is also where the outer
    // level continues.
    const int32_t inner = static_cast<int32_t>(reinterpret_cast<Cell*>(e) - ctx->dataBase) +
                          kListRecordHeaderCells;
    levels[top++] = {inner, inner + e->cells};
  }
  return -1;
}

// Counts a library record accepts: inputs always, outputs when given.
int CheckLibraryCounts(const LibraryFunctionRecord& r, int32_t nin, int32_t nout,
                       int32_t* count) {
  // Inputs are tested before outputs, so kIncorrectNargout implies that the inputs fit;
  // RaiseBuiltinCountError relies on this. With a range of 1 to 2, a call with 3 inputs gives
  // kIncorrectNargin and a count of 3.
  if (nin < r.narginMin || (r.narginMax < kLibraryNoLimit && nin > r.narginMax)) {
    *count = nin;
    return kIncorrectNargin;
  }
  // An nout of -1 means the output count is not given and is not checked.
  if (nout != -1 && (nout < r.nargoutMin || (r.nargoutMax < kLibraryNoLimit && nout > r.nargoutMax))) {
    *count = nout;
    return kIncorrectNargout;
  }
  return kOk;
}

// Turns a record's maximum into the reported count: values from kLibraryNoLimit on become 32767,
// others stay as they are.
int32_t LibraryCountMaximum(uint8_t maximum) {
  return maximum >= kLibraryNoLimit ? kUnlimitedCount : maximum;
}

// The same for a core builtin's packed spec, where INT32_MAX stands for no limit.
int32_t CoreCountMaximum(uint32_t spec) {
  const int32_t m = SpecMaximum(spec);
  return m == INT32_MAX ? kUnlimitedCount : m;
}

}  // namespace

// True for 1 to kMaxNameLength characters that begin with an identifier start and go on with
// identifier characters. Null and empty names are refused.
bool IsCallableName(const char* name, int32_t length) {
  if (name == nullptr || length < 1 || length > kMaxNameLength) return false;
  if (!IsIdentifierStart(name[0])) return false;
  for (int32_t i = 1; i < length; ++i) {
    if (!IsIdentifierChar(name[i])) return false;
  }
  return true;
}

// Finds a user function from "name" or "Class::name", reading at most maxLength bytes. Returns the
// record index, or -1 when the text is malformed or nothing matches.
int32_t FindUserFunctionByText(const EngineContext* ctx, const char* text, int32_t maxLength,
                               int32_t library) {
  int32_t n = 0;
  while (n < maxLength && text[n] != '\0') ++n;
  for (int32_t i = 0; i < n; ++i) {
    if (text[i] != ':') continue;
    // A single colon makes the text invalid. For "ab::cd", n is 6 and i is 2, so the name starts
    // at byte 4 and has 6 - 2 - 2 = 2 characters.
    if (i + 1 >= n || text[i + 1] != ':') return -1;
    const char* name = text + i + 2;
    const int32_t nameLength = n - i - 2;
    if (!IsCallableName(text, i) || !IsCallableName(name, nameLength)) return -1;
    return FindUserFunction(ctx, name, nameLength, text, i, library, true);
  }
  if (!IsCallableName(text, n)) return -1;
  return FindUserFunction(ctx, text, n, nullptr, 0, library, true);
}

// Tells whether class `a` goes before class `b` by the first precedence record that belongs to one
// of them and lists the other. Without such a record the answer is false, both ways round.
bool ClassTakesPrecedence(const EngineContext* ctx, int32_t a, int32_t b) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (!IsPrecedenceRecord(r)) continue;
    const int32_t owner = PrecedenceClassSymbol(r);
    const int32_t at = PrecedenceClassList(r);
    // A record whose class list does not lie wholly within the used code words is passed over,
    // here by its start and below by its count.
    if ((owner != a && owner != b) || at <= 0 || at >= ctx->codeWordsUsed) continue;
    const int16_t* list = ctx->codeBase + at;
    const int32_t count = list[0];
    if (count < 0 || at + 1 + count > ctx->codeWordsUsed) continue;
    const int32_t other = owner == a ? b : a;
    for (int32_t k = 1; k <= count; ++k) {
      if (list[k] != other) continue;
      // The record speaks from its owner's side, so the answer is inverted when the owner is `b`.
      // If `b` owns a record that is not superior and lists `a`, the result is true.
      return owner == a ? PrecedenceIsSuperior(r) : !PrecedenceIsSuperior(r);
    }
  }
  return false;
}

// Looks first for a method of the dominant object's class, then of its ancestors, then for a plain
// function in `library`, and last in library 0. Finding nothing still returns kOk, with *record at
// -1; other codes come from the ancestor walk.
int FindUserFunctionForCall(EngineContext* ctx, const char* name, int32_t length, int32_t library,
                            int32_t nin, int32_t* record, int32_t* classSymbol) {
  *record = -1;
  *classSymbol = 0;
  // The dominant object argument: the first, unless a later one's class
  // takes precedence.
  int32_t dominant = 0;
  // The depth is kept beside the class symbol because the ancestor walk needs the object's data,
  // not just its class.
  int32_t dominantDepth = -1;
  // Depth 0 is the last argument and nin - 1 the first, so counting down visits the arguments from
  // left to right.
  for (int32_t depth = nin - 1; depth >= 0; --depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (!IsObjectKind(d->flags, d->extra)) continue;
    if (dominant == 0 || ClassTakesPrecedence(ctx, d->extra, dominant)) {
      dominant = d->extra;
      dominantDepth = depth;
    }
  }
  if (dominant != 0) {
    int32_t found = FindMethod(ctx, name, length, dominant, library, classSymbol);
    if (found < 0) {
      int rc = kOk;
      found = FindAncestorMethod(ctx, name, length, dominantDepth, library, classSymbol, &rc);
      if (rc != kOk) return rc;
    }
    if (found >= 0) {
      *record = found;
      return kOk;
    }
  }
  int32_t found = FindUserFunction(ctx, name, length, nullptr, 0, library, true, classSymbol);
  // Functions of the base library (function files, functions the host
  // compiled) are seen from every library.
  if (found < 0 && library != 0) {
    found = FindUserFunction(ctx, name, length, nullptr, 0, 0, false, classSymbol);
  }
  // Keeps the two results consistent: no record, no class.
  if (found < 0) *classSymbol = 0;
  *record = found;
  return kOk;
}

// Tries user functions, library records and core builtins in that order, as far as `kinds` allows,
// and fills `result` from the first that fits. The arguments must already be on the stack, since
// their classes steer the choice.
int ResolveFunction(EngineContext* ctx, const char* name, int32_t library, int32_t nin,
                    int32_t nout, ResolveKinds kinds, ResolvedFunction* result) {
  *result = ResolvedFunction{};
  // Reading one byte beyond the shown size gives a longer text the length 65, so it is not taken
  // for a name of exactly 64 characters.
  const int32_t length = static_cast<int32_t>(strnlen(name, kShownNameBytes + 1));
  // A text that is no name is named as it is, not by a prefix that could
  // be a function's name.
  if (!IsCallableName(name, length)) {
    SetErrorContextName(ctx, name, static_cast<int32_t>(strnlen(name, kErrorContextNameSize - 1)));
    return kUndefFun;
  }
  // An index that names no record falls back to the base library, 0.
  if (library < 0 || library >= ctx->recordsUsed) library = 0;
  // The loops over the arguments read nin descriptors, so that many must be on the stack. The
  // product is taken in 64 bits so that a huge nin cannot wrap.
  if (nin < 0 || static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) return kIllegal;

  if (kinds.userFunctions) {
    int32_t record = -1;
    if (int rc = FindUserFunctionForCall(ctx, name, length, library, nin, &record,
                                         &result->classSymbol);
        rc != kOk) {
      return rc;
    }
    if (record >= 0) {
      result->userFunction = record;
      return kOk;
    }
  }

  // A record with the right name but unfitting counts does not end the search, because a later one
  // of the same name may accept the call. The last mismatch is reported if nothing else fits.
  int remembered = kUndefFun;
  int32_t rememberedCount = -1;
  if (kinds.libraryRecords) {
    int32_t libraryClass = 0;
    // The first argument that is a typed block of a library class decides which class's records
    // may match.
    for (int32_t depth = nin - 1; depth >= 0 && libraryClass == 0; --depth) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      if (IsTypedBlock(d->flags) && d->extra >= kClassFirstLibrary) libraryClass = d->extra;
    }
    // The index runs through all tables and also counts skipped records, because the opcode is
    // derived from it. If the first table has 10 records, record 2 of the second has index 12.
    int32_t index = 0;
    for (int32_t t = 0; t < ctx->libraryCount; ++t) {
      const LibraryTableEntry& entry = ctx->libraryList[t];
      for (int32_t i = 0; i < entry.count; ++i, ++index) {
        const LibraryFunctionRecord& r = entry.records[i];
        if (r.name[0] != name[0] || strncmp(r.name, name, kLibraryNameSize) != 0 ||
            r.function == nullptr) {
          continue;
        }
        // Without a library class argument, records tied to a class (classKey above 0) are passed
        // over; with one, only records of exactly that class remain.
        if (libraryClass == 0 ? r.classKey > 0 : LibraryClassId(t, r.classKey) != libraryClass) {
          continue;
        }
        int32_t count = 0;
        if (const int rc = CheckLibraryCounts(r, nin, nout, &count); rc != kOk) {
          remembered = rc;
          rememberedCount = count;
          continue;
        }
        result->libraryRecord = &r;
        result->opcode = kFirstLibraryOpcode + index;
        return kOk;
      }
    }
  }

  if (kinds.coreBuiltins) {
    if (const CoreBuiltinRecord* core = FindCoreRecordByName(name, length)) {
      // There is no further candidate after the core builtins, so a count mismatch returns at
      // once.
      if (!SpecAccepts(core->inputSpec, nin)) return kIncorrectNargin;
      if (nout != -1 && !SpecAccepts(core->outputSpec, nout)) return kIncorrectNargout;
      result->coreRecord = core;
      result->opcode = core->opcode;
      return kOk;
    }
  }
  return RaiseNamed(ctx, remembered, rememberedCount, name);
}

// Raises the count error for a call that no builtin called `name` accepts. Returns kOk without
// raising when one accepts the counts or when no builtin has that name.
int RaiseBuiltinCountError(EngineContext* ctx, const char* name, int32_t nin, int32_t nout) {
  // A call that asks for no value or for what the callee gives (0, -1) takes
  // a built-in's first result as the compiler does: only counts from one
  // up are checked.
  if (nout < 1) nout = -1;
  bool exists = false;
  bool inputsFit = false;
  for (const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr);
       r != nullptr; r = FindLibraryFunctionRecord(ctx, name, r, 0, nullptr)) {
    if (!IsLibraryBuiltinName(r->name)) continue;
    exists = true;
    int32_t count = 0;
    const int rc = CheckLibraryCounts(*r, nin, nout, &count);
    if (rc == kOk) return kOk;
    // Remembers that some candidate took the inputs. If one record takes 1 input and another 2,
    // each with 1 output, a call with 2 inputs and 3 outputs is reported as a wrong output count
    // of 3.
    inputsFit = inputsFit || rc == kIncorrectNargout;
  }
  const int32_t length = static_cast<int32_t>(std::strlen(name));
  if (const CoreBuiltinRecord* core = FindCoreRecordByName(name, length)) {
    exists = true;
    const bool outputsFit = nout == -1 || SpecAccepts(core->outputSpec, nout);
    if (SpecAccepts(core->inputSpec, nin) && outputsFit) return kOk;
    inputsFit = inputsFit || SpecAccepts(core->inputSpec, nin);
  }
  if (!exists) return kOk;
  return inputsFit ? RaiseNamed(ctx, kIncorrectNargout, nout, name)
                   : RaiseNamed(ctx, kIncorrectNargin, nin, name);
}

// Reports the declared counts of a user function, else of a library record, else of a core
// builtin. Each output pointer may be null. With a class name, `name` is taken as a bare method
// name; without one it may be "Class::name".
int GetFunctionInfo(EngineContext* ctx, const char* name, const char* className, int32_t library,
                    bool useList, int32_t* nin, int32_t* nout, bool* takesVarargin,
                    bool* givesVarargout) {
  if (name == nullptr) return kNullName;
  constexpr int32_t kMaxText = 99;
  if (library < 0 || library >= ctx->recordsUsed) library = 0;
  const int32_t length = static_cast<int32_t>(strnlen(name, kMaxText));
  int32_t record = -1;
  if (className != nullptr) {
    const int32_t classLength = static_cast<int32_t>(strnlen(className, kMaxText));
    if (IsCallableName(name, length) && IsCallableName(className, classLength)) {
      record = FindUserFunction(ctx, name, length, className, classLength, library, useList);
    }
  } else {
    record = FindUserFunctionByText(ctx, name, kMaxText, library);
  }
  if (record >= 0) {
    // The counts are read from the compiled block's header, so a function not yet compiled is
    // compiled first, and the block is located only afterwards.
    if (!IsCompiledFunction(*FunctionRecordAt(ctx, record))) {
      if (int rc = CompileFunction(ctx, record, nullptr, 0, true, 1, false); rc != kOk) return rc;
    }
    const int16_t* block = ctx->codeBase + FunctionCodeOffset(*FunctionRecordAt(ctx, record));
    // Header word 2 holds the input count and word 3 the output count; word 0 carries the flags
    // for variable arguments.
    if (nin != nullptr) *nin = block[2];
    if (nout != nullptr) *nout = block[3];
    if (takesVarargin != nullptr) *takesVarargin = (block[0] & kBlockVarargin) != 0;
    if (givesVarargout != nullptr) *givesVarargout = (block[0] & kBlockVarargout) != 0;
    return kOk;
  }
  if (IsCallableName(name, length)) {
    // Just the first record found under the name is consulted, even if others of that name declare
    // different counts.
    if (const LibraryFunctionRecord* r = FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr)) {
      if (nin != nullptr) *nin = LibraryCountMaximum(r->narginMax);
      if (nout != nullptr) *nout = LibraryCountMaximum(r->nargoutMax);
      if (takesVarargin != nullptr) *takesVarargin = r->narginMax >= kLibraryNoLimit;
      if (givesVarargout != nullptr) *givesVarargout = r->nargoutMax >= kLibraryNoLimit;
      return kOk;
    }
    if (const CoreBuiltinRecord* core = FindCoreRecordByName(name, length)) {
      if (nin != nullptr) *nin = CoreCountMaximum(core->inputSpec);
      if (nout != nullptr) *nout = CoreCountMaximum(core->outputSpec);
      if (takesVarargin != nullptr) *takesVarargin = SpecMaximum(core->inputSpec) == INT32_MAX;
      if (givesVarargout != nullptr) *givesVarargout = SpecMaximum(core->outputSpec) == INT32_MAX;
      return kOk;
    }
  }
  return RaiseNamed(ctx, kUndefFunOrVar, -1, name);
}

// Gets the declared counts of a function passed as an argument: an inline function, a function
// reference, or text with its name. The class symbol and library given here matter for text alone.
int GetFunctionArgArity(EngineContext* ctx, int32_t depth, int32_t classSymbol, int32_t library,
                        int32_t* nin, int32_t* nout) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  const bool textArg = IsCharArg(ctx, depth);
  if (!textArg && IsTypedBlock(d->flags) && d->extra == kClassInline) {
    // The code block has the same header layout as a compiled function. With captured values and a
    // declared input count of 3, the caller is told 2.
    int16_t* code = nullptr;
    Cell* captured = nullptr;
    if (int rc = GetInlineFunctionParts(ctx, depth, &code, nullptr, nullptr, &captured); rc != kOk) {
      return rc;
    }
    // Captured values arrive as a hidden first input, which no caller gives.
    if (nin != nullptr) *nin = captured != nullptr && code[2] > 0 ? code[2] - 1 : code[2];
    if (nout != nullptr) *nout = code[3];
    return kOk;
  }
  char name[kMaxNameLength + 1] = {};
  if (!textArg && IsTypedBlock(d->flags) && d->extra == kClassFunctionRef) {
    // A reference holds the name length in bytes 0 and 1, the library in bytes 2 and 3, and then
    // the name without a terminator.
    const auto* bytes = reinterpret_cast<const uint8_t*>(DataAt(ctx, depth));
    uint16_t n = 0;
    uint16_t lib = 0;
    std::memcpy(&n, bytes, 2);
    std::memcpy(&lib, bytes + 2, 2);
    // The stated length must fit the value's own data: 2 cells are 16 bytes and leave room for at
    // most 12 name characters.
    if (int64_t{n} + 4 > int64_t{d->cells} * 8) return kWrongType;
    // This also protects `name`, whose last byte must stay zero.
    if (n > kMaxNameLength) return RaiseError(ctx, kUndefFun);
    std::memcpy(name, bytes + 4, n);
    return GetFunctionInfo(ctx, name, nullptr, lib, true, nin, nout, nullptr, nullptr);
  }
  int32_t length = 0;
  // The name is read as a C string: one byte stays for its end.
  const int rc = GetStringArgToBuffer(ctx, depth, name, sizeof name - 1, &length);
  // Text too long for the buffer cannot be a function name, so it is reported as an undefined
  // function, not as an oversized object.
  if (rc == kObjTooLarge) return RaiseError(ctx, kUndefFun);
  if (rc != kOk) return rc;
  name[length] = '\0';
  char className[kMaxNameLength + 1] = {};
  const char* classText = nullptr;
  if (classSymbol != 0) {
    const char* text = nullptr;
    int32_t classLength = 0;
    // The class text comes with a length, while GetFunctionInfo wants a C string; the zeroed
    // buffer supplies the end. If the text is unavailable or too long, the name is looked up
    // without a class.
    if (GetSymbolText(ctx, classSymbol, &text, &classLength) == kOk && classLength <= kMaxNameLength) {
      std::memcpy(className, text, static_cast<size_t>(classLength));
      classText = className;
    }
  }
  return GetFunctionInfo(ctx, name, classText, library, true, nin, nout, nullptr, nullptr);
}

// Returns the name of the section a record belongs to, taken from the nearest marker before it.
// The record is matched by address, so it must point into a registered table; otherwise the result
// is null.
const char* GetRecordSectionName(EngineContext* ctx, const LibraryFunctionRecord* record) {
  const char* section = nullptr;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord* r = entry.records + i;
      // Compared before the marker test, so a marker reports the section before it. In "@a", "f",
      // "@b", both "f" and "@b" give "a".
      if (r == record) return section;
      if (r->name[0] == '@' || r->name[0] == '!') section = r->name + 1;
    }
  }
  return nullptr;
}

// Returns the first marker record whose text after the '@' or '!' equals `name`, or null.
const LibraryFunctionRecord* FindLibrarySection(EngineContext* ctx, const char* name) {
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& entry = ctx->libraryList[t];
    for (int32_t i = 0; i < entry.count; ++i) {
      const LibraryFunctionRecord* r = entry.records + i;
      if ((r->name[0] == '@' || r->name[0] == '!') &&
          strncmp(r->name + 1, name, kLibraryNameSize - 1) == 0) {
        return r;
      }
    }
  }
  return nullptr;
}

// Gives a marker's own section name, and null for null or an ordinary record. The result points
// into the record, so it lives as long as the record does.
const char* GetSectionName(const LibraryFunctionRecord* record) {
  if (record == nullptr || (record->name[0] != '@' && record->name[0] != '!')) return nullptr;
  return record->name + 1;
}

}  // namespace qel
