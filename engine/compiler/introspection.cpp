// Introspection and platform queries.
#include "engine/compiler/introspection.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/bounded_text.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

constexpr char kNoVariableText[] = "No variable";
constexpr char kUseListIndent[] = "    ";
// A line of a listing: a qualified name with its line, or a description.
constexpr int32_t kLineBytes = 200;

// The listing a selector letter asks for.
enum class Listing { kVariables, kLibraries, kFunctions, kMethods, kCompiled, kGlobals,
                     kPersistents, kUses, kBuiltins, kOperators, kTasks, kSizes, kInternal };

// One row ties an option letter to its listing. InfoFunction reads structArray only when the
// result is collected and has at least one entry.
struct SelectorLetter {
  char letter;
  Listing listing;
  bool structArray;  // one output gives a structure array of the entries
};
constexpr SelectorLetter kSelectors[] = {
    {'v', Listing::kVariables, true},  {'l', Listing::kLibraries, true},
    {'f', Listing::kFunctions, true},  {'m', Listing::kMethods, true},
    {'I', Listing::kCompiled, true},   {'g', Listing::kGlobals, false},
    {'p', Listing::kPersistents, false}, {'u', Listing::kUses, false},
    {'b', Listing::kBuiltins, true},   {'o', Listing::kOperators, true},
    {'t', Listing::kTasks, true},      {'s', Listing::kSizes, false},
};
static_assert(sizeof kSelectors / sizeof kSelectors[0] == 12);

// The sizes the "s" listing reports: this engine's own, on 64-bit Linux.
constexpr int32_t kIntBytes = sizeof(int32_t);
constexpr int32_t kDoubleBytes = sizeof(double);
constexpr int32_t kPointerBytes = sizeof(void*);

// A text line in a fixed buffer, cut at its end. It points into itself, so
// it is not copied.
struct Line {
  char bytes[kLineBytes];
  // The text gets 199 of the 200 bytes as its capacity, and longer lines are cut there. The
  // pointer into bytes is why a copied Line would still write into the original.
  BoundedText text{bytes, kLineBytes - 1};

  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  void Add(const char* s, int32_t n) { text.Add(s, n); }
  void Add(const char* s) { text.Add(s); }
  void Number(int64_t value) { text.AddInteger(value); }
  int32_t Length() const { return static_cast<int32_t>(text.length); }
};

// What a listing writes or collects.
class Output {
 public:
  // The descriptor top is recorded at construction, so an Output must be created before its
  // listing pushes anything; Abandon treats all that lies above this mark as the listing's own.
  Output(EngineContext* ctx, int32_t fd, bool collect)
      : ctx_(ctx), fd_(fd), collect_(collect), startTop_(ctx->descTop) {}
  bool collect() const { return collect_; }
  int32_t fd() const { return fd_; }
  int32_t entries() const { return entries_; }

  // The writes keep the first failing code; the listing goes on and
  // InfoFunction returns it.
  int written() const { return written_; }
  void Write(const char* text, int32_t length) {
    KeepFirstFailure(&written_, ctx_->services->fdWrite(ctx_, fd_, text, length));
  }
  void WriteNumber(double value) {
    KeepFirstFailure(&written_, ctx_->services->fdWriteNumber(ctx_, fd_, value));
  }
  void Newline() { KeepFirstFailure(&written_, ctx_->services->fdWriteNewline(ctx_, fd_)); }
  void WriteLine(const Line& line) {
    Write(line.bytes, line.Length());
    Newline();
  }
  // A line to the standard output, whatever the descriptor.
  void WriteStandardLine(const Line& line) {
    KeepFirstFailure(&written_, ctx_->services->fdWrite(ctx_, 1, line.bytes, line.Length()));
    KeepFirstFailure(&written_, ctx_->services->fdWriteNewline(ctx_, 1));
  }
  // Entries are pushed by the listing; each counts once complete.
  void Counted() { ++entries_; }
  // Drops whatever the listing pushed.
  void Abandon() const { DropValues(ctx_, 0, ValuesAbove(ctx_, startTop_)); }

 private:
  EngineContext* ctx_;
  int32_t fd_;
  bool collect_;
  int32_t startTop_;
  int32_t entries_ = 0;
  int written_ = kOk;
};

// Field pushes for structure entries: the first field starts a structure,
// the later ones are appended to it.
int PushTextField(EngineContext* ctx, const char* text, int32_t length, const char* field,
                  bool first) {
  if (int rc = PushByteString(ctx, length, text); rc != kOk) return rc;
  // Packs just the value pushed above. When first is false it joins the structure right beneath
  // it, so nothing else may be left on the stack between two fields of one entry.
  return PackValuesIntoList(ctx, 1, !first, field, -1);
}
int PushNumberField(EngineContext* ctx, double value, const char* field, bool first) {
  if (int rc = PushRealScalar(ctx, value); rc != kOk) return rc;
  return PackValuesIntoList(ctx, 1, !first, field, -1);
}
int PushLogicalField(EngineContext* ctx, bool value, const char* field, bool first) {
  if (int rc = PushLogicalScalar(ctx, value ? 1 : 0); rc != kOk) return rc;
  return PackValuesIntoList(ctx, 1, !first, field, -1);
}
// Stands in for a field that has no value, so that the entries of one listing keep the same
// fields; ListFunctions uses it for the line of a function that is not compiled.
int PushEmptyField(EngineContext* ctx, const char* field, bool first) {
  if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  return PackValuesIntoList(ctx, 1, !first, field, -1);
}

// A record's name symbol as text.
void SymbolText(const EngineContext* ctx, int32_t symbol, const char** text, int32_t* length) {
  // A symbol that cannot be read becomes an empty text. Callers therefore need no error path, and
  // one such record shows an empty name instead of ending the listing.
  if (GetSymbolText(ctx, symbol, text, length) != kOk) {
    *text = "";
    *length = 0;
  }
}

// Same fallback to an empty text as SymbolText, but the name is looked up by record index; the
// listings use it for library records.
void RecordName(const EngineContext* ctx, int32_t record, const char** text, int32_t* length) {
  if (GetFunctionNameText(ctx, record, text, length) != kOk) {
    *text = "";
    *length = 0;
  }
}

// The qualified form of a user function: "(" when not compiled, the
// library with ":" and its first line, "/" or "/.", the class and "::",
// the name, ")" when not compiled.
void QualifiedForm(EngineContext* ctx, int32_t record, Line* line) {
  const FunctionRecord& r = *FunctionRecordAt(ctx, record);
  const bool compiled = IsCompiledFunction(r);
  const int32_t owner = OwnerLibraryOf(r);
  if (!compiled) line->Add("(");
  const char* text = nullptr;
  int32_t length = 0;
  // Owner 0 means no library part at all, so such a function shows no line number either, even
  // when compiled.
  if (owner != 0) {
    RecordName(ctx, owner, &text, &length);
    line->Add(text, length);
    if (compiled) {
      line->Add(":");
      // The first line is the fifth word of the function's code, which is why it is read only for
      // a compiled function.
      line->Number(ctx->codeBase[FunctionCodeOffset(r) + 4]);
    }
    line->Add(IsPrivateFunction(r) ? "/." : "/");
  }
  if (FunctionClassSymbol(r) != 0) {
    SymbolText(ctx, FunctionClassSymbol(r), &text, &length);
    line->Add(text, length);
    line->Add("::");
  }
  SymbolText(ctx, FunctionNameSymbol(r), &text, &length);
  line->Add(text, length);
  if (!compiled) line->Add(")");
}

// The description of a variable's value.
void DescribeValue(EngineContext* ctx, const ListElementHeader* v, Line* line) {
  const Cell* data = reinterpret_cast<const Cell*>(v) + kListRecordHeaderCells;
  // The kinds are tested from list to typed block to plain matrix, and whatever is left is
  // reported as binary data. The size printed in these descriptions counts cells, not bytes or
  // elements.
  if (IsListKind(v->flags)) {
    if (v->extra == kListStruct) {
      line->Add("struct size=");
      line->Number(v->cells);
      return;
    }
    // For an object, extra is itself the symbol of the class name, so it can go straight to
    // SymbolText.
    if (IsObjectClassId(v->extra)) {
      const char* name = nullptr;
      int32_t length = 0;
      SymbolText(ctx, v->extra, &name, &length);
      line->Add("object class=");
      line->Add(name, length);
      line->Add(" size=");
      line->Number(v->cells);
      return;
    }
    int64_t records = 0;
    int32_t fields = 1;
    // Elements vary in size, so they can only be counted by stepping over each header and the
    // cells it announces. An empty list never enters the loop and counts 0 records.
    for (const Cell* at = data; at < data + v->cells; ++records) {
      const auto* e = reinterpret_cast<const ListElementHeader*>(at);
      // In a structure array the first record describes the fields. words[3] says how many words
      // follow from words[4] on, and the last of these is the number of fields.
      if (records == 0 && v->extra == kListStructArray) {
        const auto* words = reinterpret_cast<const int32_t*>(at + kListRecordHeaderCells);
        fields = words[4 + words[3] - 1];
      }
      at += kListRecordHeaderCells + e->cells;
    }
    int64_t elements = records;
    // The first record of a cell or structure array is not an element and is taken off. A cell
    // with 5 records has 4 elements; a structure array with 7 records and 3 fields has (7 - 1) / 3
    // = 2. The test on fields avoids a division by zero.
    if (v->extra == kListCell) elements = records - 1;
    if (v->extra == kListStructArray) elements = fields > 0 ? (records - 1) / fields : 0;
    line->Add("list length=");
    line->Number(elements);
    line->Add(" size=");
    line->Number(v->cells);
    return;
  }
  if (IsTypedBlock(v->flags)) {
    // Holds the type word and the number of dimensions from the start of the data. An empty block
    // has nothing to copy, so both stay 0.
    int32_t head[2] = {};
    if (v->cells > 0) std::memcpy(head, data, sizeof head);
    switch (v->extra) {
      case kClassInline:
        line->Add("inline function size=");
        line->Number(v->cells);
        return;
      case kClassNumeric:
        line->Add("array ndim=");
        line->Number(head[1]);
        if (IsComplexType(head[0])) line->Add(" complex");
        return;
      case kClassChar:
        line->Add("char array ndim=");
        line->Number(head[1]);
        return;
      case kClassLogical:
        line->Add("logical array ndim=");
        line->Number(head[1]);
        return;
      default:
        line->Add("binary data size=");
        line->Number(v->cells);
        return;
    }
  }
  if (IsPlainMatrix(v->flags)) {
    const bool complex = (v->flags & kKindComplex) != 0;
    const int32_t cols = v->extra;
    // Rows are not stored but derived from the cell count, and a complex element takes two cells:
    // 12 cells in 3 columns are 4x3 when real and 2x3 when complex. With 0 columns there is
    // nothing to divide by and 0 rows are shown.
    const int64_t rows = cols != 0 ? v->cells / cols / (complex ? 2 : 1) : 0;
    line->Number(rows);
    line->Add("x");
    line->Number(cols);
    if (complex) line->Add(" complex");
    return;
  }
  line->Add("binary data size=");
  line->Number(v->cells);
}

// The names of a frame's variables; null when they are kept on the data
// stack or nowhere.
const char* FrameNames(EngineContext* ctx, int32_t frame) {
  const int32_t* f = FrameAt(ctx, frame);
  // Names kept in the frame itself come first; the word is an offset counted from the end of the
  // frame header. Otherwise kFrameNamesAt is an index into the compiled code. In both words only a
  // positive value means that names are there.
  if (f[kFrameNamesKept] > 0) {
    return reinterpret_cast<const char*>(f + kFrameHeaderWords + f[kFrameNamesKept]);
  }
  if (f[kFrameNamesAt] > 0) return reinterpret_cast<const char*>(ctx->codeBase + f[kFrameNamesAt]);
  return nullptr;
}

// A name that fills all kSlotNameBytes has no NUL after it, so the length is bounded by the slot
// width; an unbounded scan would run on into the next slot.
int32_t NameLength(const char* name) {
  int32_t n = 0;
  while (n < kSlotNameBytes && name[n] != '\0') ++n;
  return n;
}

// The slot of the variable named `name` in the frame that owns variables;
// -1 when it has none of that name.
int32_t FindFrameSlot(const EngineContext* ctx, const char* name, int32_t length) {
  const char* names = nullptr;
  int32_t count = 0;
  GetFrameVariableTable(ctx, &names, &count);
  for (int32_t s = 0; names != nullptr && s < count; ++s) {
    const char* slot = names + int64_t{kSlotNameBytes} * s;
    // Lengths are compared first, so a name does not match a slot that merely begins with it, and
    // a name longer than a slot matches none.
    if (NameLength(slot) == length && std::memcmp(slot, name, static_cast<size_t>(length)) == 0) {
      return s;
    }
  }
  return -1;
}

int ListVariables(EngineContext* ctx, Output* out) {
  int32_t frame = ctx->currentFrame;
  // Walks outwards from the current frame to the first one that has slots, or whose line function
  // word is 0 or more, or exactly -2. A frame of the latter sort stops the walk even without
  // variables, so those of its callers are not listed.
  while (frame >= 0) {
    const int32_t* f = FrameAt(ctx, frame);
    const int32_t lineFunction = f[kFrameLineFunction];
    if (f[kFrameSlotCount] >= 1 || lineFunction >= 0 || lineFunction == -2) break;
    frame = PreviousFrame(ctx, frame);
  }
  const int32_t slots = frame >= 0 ? FrameAt(ctx, frame)[kFrameSlotCount] : 0;
  const char* names = slots > 0 ? FrameNames(ctx, frame) : nullptr;
  // Reached both when no frame qualified and when the chosen one has no slots. A collecting call
  // gets no entry here, which InfoFunction turns into an empty list.
  if (slots < 1) {
    if (!out->collect()) out->Write(kNoVariableText, sizeof kNoVariableText - 1);
    if (!out->collect()) out->Newline();
    return kOk;
  }
  // The slots exist but their names cannot be reached from the frame, so the listing stays empty
  // without reporting an error.
  if (names == nullptr) return kOk;
  for (int32_t s = 0; s < slots; ++s) {
    const char* name = names + int64_t{kSlotNameBytes} * s;
    const int32_t length = NameLength(name);
    // The raw slot word is kept beside the resolved block because only the raw word shows whether
    // the slot is a reference to a variable elsewhere. It must be positive before it is used as an
    // offset from varBase.
    const int32_t word = FrameAt(ctx, frame)[kFrameHeaderWords + s];
    const int32_t block = ResolveSlotBlock(ctx, word);
    const bool binding =
        word > 0 && IsVariableRef(reinterpret_cast<const int32_t*>(ctx->varBase + word)[0]);
    if (out->collect()) {
      int rc = PushTextField(ctx, name, length, "name", true);
      if (rc == kOk) rc = PushLogicalField(ctx, block > 0, "defined", false);
      if (rc != kOk) return rc;
      out->Counted();
      continue;
    }
    Line line;
    line.Add(name, length);
    line.Add(" (");
    // Tested before the reference, so a global that has no value yet is listed as not defined, not
    // as global.
    if (block <= 0) {
      line.Add("not defined");
    } else if (binding) {
      line.Add("global");
    } else {
      DescribeValue(ctx, reinterpret_cast<const ListElementHeader*>(ctx->varBase + block), &line);
    }
    line.Add(")");
    out->WriteLine(line);
  }
  return kOk;
}

int ListLibraries(EngineContext* ctx, Output* out) {
  // Starts at record 0, unlike the loops over functions and globals, so that library 0, the one
  // WhichFunction falls back to, is considered as well.
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    if (!IsLibraryRecord(*FunctionRecordAt(ctx, i))) continue;
    const char* name = nullptr;
    int32_t length = 0;
    RecordName(ctx, i, &name, &length);
    int32_t capacity = 0;
    const int16_t* entries = LibraryUseEntries(ctx, i, &capacity);
    if (out->collect()) {
      int rc = PushTextField(ctx, name, length, "library", true);
      int32_t used = 0;
      for (int32_t k = 0; rc == kOk && k < capacity; ++k) {
        // The use table is walked over its whole capacity; an entry that is no valid record index
        // is passed over instead of ending the loop.
        if (entries[k] < 0 || entries[k] >= ctx->recordsUsed) continue;
        const char* sub = nullptr;
        int32_t subLength = 0;
        RecordName(ctx, entries[k], &sub, &subLength);
        rc = PushByteString(ctx, subLength, sub);
        if (rc == kOk) ++used;
      }
      // The used libraries lie as separate strings above the started structure. They are first
      // packed into one list, which then becomes the sublibraries field; a library that uses none
      // gets an empty list, so the field is there in each entry. Strings left by a failed push are
      // removed by Abandon in InfoFunction.
      if (rc == kOk) {
        rc = used > 0 ? PackValuesIntoList(ctx, used, false, nullptr, 0) : PushEmptyList(ctx);
      }
      if (rc == kOk) rc = PackValuesIntoList(ctx, 1, true, "sublibraries", -1);
      if (rc != kOk) return rc;
      out->Counted();
      continue;
    }
    Line line;
    line.Add(name, length);
    out->WriteLine(line);
    for (int32_t k = 0; k < capacity; ++k) {
      if (entries[k] < 0 || entries[k] >= ctx->recordsUsed) continue;
      const char* sub = nullptr;
      int32_t subLength = 0;
      RecordName(ctx, entries[k], &sub, &subLength);
      Line subLine;
      subLine.Add(kUseListIndent);
      subLine.Add(sub, subLength);
      // The use lists go to the standard output, whatever the descriptor.
      out->WriteStandardLine(subLine);
    }
  }
  return kOk;
}

int ListFunctions(EngineContext* ctx, Output* out, Listing which) {
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (!IsUserFunctionRecord(r)) continue;
    const bool method = FunctionClassSymbol(r) != 0;
    const bool compiled = IsCompiledFunction(r);
    // Letter f keeps functions without a class and m those with one, compiled or not; the compiled
    // listing keeps both sorts but only with code.
    if ((which == Listing::kFunctions && method) || (which == Listing::kMethods && !method) ||
        (which == Listing::kCompiled && !compiled)) {
      continue;
    }
    if (!out->collect()) {
      Line line;
      QualifiedForm(ctx, i, &line);
      out->WriteLine(line);
      continue;
    }
    const int32_t owner = OwnerLibraryOf(r);
    const char* text = "";
    int32_t length = 0;
    if (owner != 0) RecordName(ctx, owner, &text, &length);
    int rc = PushTextField(ctx, text, length, "library", true);
    // The fields depend on the listing alone, never on the record: f gives library, name, loaded,
    // line; m adds class after library; the compiled listing has class but no loaded, which would
    // be true throughout. Keep it so, since the entries are merged into one structure array.
    if (rc == kOk && which != Listing::kFunctions) {
      text = "";
      length = 0;
      if (method) SymbolText(ctx, FunctionClassSymbol(r), &text, &length);
      rc = PushTextField(ctx, text, length, "class", false);
    }
    if (rc == kOk) {
      SymbolText(ctx, FunctionNameSymbol(r), &text, &length);
      rc = PushTextField(ctx, text, length, "name", false);
    }
    if (rc == kOk && which != Listing::kCompiled) {
      rc = PushLogicalField(ctx, compiled, "loaded", false);
    }
    if (rc == kOk) {
      rc = compiled ? PushNumberField(ctx, ctx->codeBase[FunctionCodeOffset(r) + 4], "line", false)
                    : PushEmptyField(ctx, "line", false);
    }
    if (rc != kOk) return rc;
    out->Counted();
  }
  return kOk;
}

int ListNamedRecords(EngineContext* ctx, Output* out, Listing which) {
  // Collects a bare string instead of a structure, which is why the selectors served here have
  // structArray false. The casts give every return the type int, as the lambda's return type is
  // deduced from them.
  auto entry = [&](const char* text, int32_t length) {
    if (out->collect()) {
      if (int rc = PushByteString(ctx, length, text); rc != kOk) return rc;
      out->Counted();
      return static_cast<int>(kOk);
    }
    Line line;
    line.Add(text, length);
    out->WriteLine(line);
    return static_cast<int>(kOk);
  };
  if (which == Listing::kUses) {
    // The use list belongs to the library of the running frame. Without a frame, or with an index
    // outside the records, the listing is empty and no error is raised.
    const int32_t library =
        ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : -1;
    if (library < 0 || library >= ctx->recordsUsed) return kOk;
    int32_t capacity = 0;
    const int16_t* entries = LibraryUseEntries(ctx, library, &capacity);
    for (int32_t k = 0; k < capacity; ++k) {
      if (entries[k] < 0 || entries[k] >= ctx->recordsUsed) continue;
      const char* name = nullptr;
      int32_t length = 0;
      RecordName(ctx, entries[k], &name, &length);
      if (int rc = entry(name, length); rc != kOk) return rc;
    }
    return kOk;
  }
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (!IsGlobalVarRecord(r)) continue;
    // Compares two truth values, so one line serves both listings: for globals it keeps records
    // owned by kOwnerGlobal, for persistents it keeps all the other variable records.
    if ((GlobalVarOwner(r) == kOwnerGlobal) != (which == Listing::kGlobals)) continue;
    const char* name = nullptr;
    int32_t length = 0;
    SymbolText(ctx, GlobalVarNameSymbol(r), &name, &length);
    if (int rc = entry(name, length); rc != kOk) return rc;
  }
  return kOk;
}

int ListBuiltins(EngineContext* ctx, Output* out) {
  const char* section = nullptr;
  bool bang = false;
  for (int32_t k = 0;; ++k) {
    const char* name = GetBuiltinNameByIndex(ctx, k, &section, &bang);
    // The null name is the only end mark, so it is tested before section and bang are used.
    if (name == nullptr) return kOk;
    // The bounded length keeps the read within kLibraryNameSize bytes when a name has no NUL
    // there.
    const int32_t length = static_cast<int32_t>(strnlen(name, kLibraryNameSize));
    const int32_t sectionLength = static_cast<int32_t>(strnlen(section, kLibraryNameSize));
    if (out->collect()) {
      int rc = PushTextField(ctx, name, length, "name", true);
      if (rc == kOk) rc = PushTextField(ctx, section, sectionLength, "module", false);
      if (rc == kOk) rc = PushLogicalField(ctx, bang, "trusted", false);
      if (rc != kOk) return rc;
      out->Counted();
      continue;
    }
    Line line;
    line.Add(section, sectionLength);
    line.Add("/");
    line.Add(name, length);
    // The written form marks the opposite case from the collected one: the suffix appears when
    // bang is false, while the structure field carries bang as it is.
    if (!bang) line.Add(" u");
    out->WriteLine(line);
  }
}

int ListOperators(EngineContext* ctx, Output* out) {
  constexpr const char* kKindNames[] = {"", "prefix", "infix", "postfix", "special"};
  for (int32_t k = 0;; ++k) {
    const char* function = nullptr;
    int32_t kind = 0;
    int32_t precedence = 0;
    const char* symbol = GetOperatorByIndex(ctx, k, &function, &kind, &precedence);
    if (symbol == nullptr) return kOk;
    // Kinds 1 to 4 index the table, and any other number is shown as special, the same as kind 4;
    // the empty text at index 0 only pads the table.
    const char* kindName = kind >= 1 && kind <= 4 ? kKindNames[kind] : "special";
    if (out->collect()) {
      // An operator without a function gets an empty text here, so the field is still present; the
      // written form leaves out the parentheses instead.
      const char* fn = function != nullptr ? function : "";
      int rc = PushTextField(ctx, symbol, -1, "name", true);
      if (rc == kOk) rc = PushTextField(ctx, fn, -1, "function", false);
      if (rc == kOk) rc = PushTextField(ctx, kindName, -1, "kind", false);
      if (rc == kOk) rc = PushNumberField(ctx, precedence, "priority", false);
      if (rc != kOk) return rc;
      out->Counted();
      continue;
    }
    Line line;
    line.Add(symbol);
    if (function != nullptr) {
      line.Add(" (");
      line.Add(function);
      line.Add(")");
    }
    out->WriteLine(line);
  }
}

int ListTasks(EngineContext* ctx, Output* out) {
  // The tasks form a linked list in which 0 is the end mark, so 0 never reaches TaskRegionSet. The
  // step to nextTask stands after both branches, and neither of them may skip it.
  for (int32_t task = ctx->taskListHead; task != 0;) {
    const StackRegionSet* set = TaskRegionSet(ctx, task);
    if (out->collect()) {
      int rc = PushNumberField(ctx, set->taskId, "id", true);
      if (rc == kOk) rc = PushNumberField(ctx, set->totalSeconds, "totaltime", false);
      if (rc != kOk) return rc;
      out->Counted();
    } else {
      out->WriteNumber(set->taskId);
      out->Newline();
    }
    task = set->nextTask;
  }
  return kOk;
}

int ListSizes(EngineContext* ctx, Output* out) {
  // Builds one structure that is the whole result. InfoFunction exempts this listing from packing,
  // so the caller gets the structure itself and not a list holding it.
  if (out->collect()) {
    int rc = PushNumberField(ctx, kIntBytes, "int", true);
    if (rc == kOk) rc = PushNumberField(ctx, kDoubleBytes, "double", false);
    if (rc == kOk) rc = PushNumberField(ctx, kPointerBytes, "ptr", false);
    // The byte order is a fixed answer, not a measurement; it has to agree with the text
    // little-endian written below.
    if (rc == kOk) rc = PushLogicalField(ctx, false, "be", false);
    if (rc == kOk) out->Counted();
    return rc;
  }
  const struct {
    const char* label;
    int32_t bytes;
  } kLines[] = {{"int: ", kIntBytes}, {"double: ", kDoubleBytes}, {"ptr: ", kPointerBytes}};
  for (const auto& l : kLines) {
    Line line;
    line.Add(l.label);
    line.Number(l.bytes);
    line.Add(" bytes");
    out->WriteLine(line);
  }
  Line order;
  order.Add("little-endian");
  out->WriteLine(order);
  return kOk;
}

int ListInternal(EngineContext* ctx, Output* out) {
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& table = ctx->libraryList[t];
    // The dash goes between tables and so not before the first one. A collected result has no such
    // mark: the names of all tables run together in one list.
    if (t > 0 && !out->collect()) {
      Line separator;
      separator.Add("-");
      out->WriteLine(separator);
    }
    for (int32_t i = 0; i < table.count; ++i) {
      const char* name = table.records[i].name;
      const int32_t length = static_cast<int32_t>(strnlen(name, kLibraryNameSize));
      if (out->collect()) {
        if (int rc = PushByteString(ctx, length, name); rc != kOk) return rc;
        out->Counted();
      } else {
        Line line;
        line.Add(name, length);
        out->WriteLine(line);
      }
    }
  }
  return kOk;
}

int RunListing(EngineContext* ctx, Output* out, Listing listing) {
  // Without a default label a compiler can warn when a new Listing value is not handled; the
  // return after the switch covers only values outside the enumeration.
  switch (listing) {
    case Listing::kVariables: return ListVariables(ctx, out);
    case Listing::kLibraries: return ListLibraries(ctx, out);
    case Listing::kFunctions:
    case Listing::kMethods:
    case Listing::kCompiled: return ListFunctions(ctx, out, listing);
    case Listing::kGlobals:
    case Listing::kPersistents:
    case Listing::kUses: return ListNamedRecords(ctx, out, listing);
    case Listing::kBuiltins: return ListBuiltins(ctx, out);
    case Listing::kOperators: return ListOperators(ctx, out);
    case Listing::kTasks: return ListTasks(ctx, out);
    case Listing::kSizes: return ListSizes(ctx, out);
    case Listing::kInternal: return ListInternal(ctx, out);
  }
  return kIllegal;
}

// memory [details]: the bytes in use and the largest, by region with details.
int MemoryReport(EngineContext* ctx, int32_t fd, bool details, bool collect) {
  // Descriptors take 4 bytes each, data and variable cells 8. The counts are widened before the
  // multiplication because 300,000,000 cells already make 2,400,000,000 bytes, more than 32 signed
  // bits hold.
  const int64_t descr = 4 * int64_t{ctx->descTop};
  const int64_t data = 8 * int64_t{ctx->dataUsed};
  const int64_t variables = 8 * int64_t{GetVariableMemoryUsed(ctx)};
  const int64_t used = descr + data + variables;
  const int64_t max =
      4 * int64_t{ctx->descCapacity} + 8 * int64_t{ctx->dataCapacity} + 8 * int64_t{ctx->varSize};
  const struct {
    const char* label;
    const char* field;
    int64_t bytes;
  } kRows[] = {{"Used: ", "used", used},   {"Max: ", "max", max},       {"Data: ", "data", data},
               {"Descr: ", "descr", descr}, {"Variables: ", "variables", variables}};
  // The short report is simply the first two rows, so Used and Max must stay at the head of the
  // table.
  const int32_t rows = details ? 5 : 2;
  if (collect) {
    for (int32_t i = 0; i < rows; ++i) {
      if (int rc =
              PushNumberField(ctx, static_cast<double>(kRows[i].bytes), kRows[i].field, i == 0);
          rc != kOk) {
        // There is no Output here to undo the pushes, so the structure built by the earlier rows,
        // a single value on the stack, is dropped on the spot.
        if (i > 0) DropValues(ctx, 0, 1);
        return rc;
      }
    }
    return kOk;
  }
  // A failed write does not stop the report: the remaining rows are still tried and the first
  // error code is returned.
  int written = kOk;
  for (int32_t i = 0; i < rows; ++i) {
    KeepFirstFailure(&written,
                     ctx->services->fdWrite(ctx, fd, kRows[i].label,
                                            static_cast<int32_t>(std::strlen(kRows[i].label))));
    KeepFirstFailure(&written, FormatMemSize(ctx, fd, kRows[i].bytes));
    KeepFirstFailure(&written, ctx->services->fdWriteNewline(ctx, fd));
  }
  return written;
}

// Reads a text argument into a NUL-terminated buffer; kWrongType for another
// value.
int ReadWord(EngineContext* ctx, int32_t depth, char* buffer, int32_t size, int32_t* length) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  // One byte is held back for the NUL, so the 16-byte word of InfoFunction takes texts of up to 15
  // bytes, enough for both details and internal.
  const int rc = GetStringArgToBuffer(ctx, depth, buffer, size - 1, length);
  if (rc == kObjTooLarge) {
    // Longer than any word asked about: it matches none.
    *length = size - 1;
    buffer[size - 1] = '\0';
    return kOk;
  }
  if (rc == kOk) buffer[*length] = '\0';
  return rc;
}

}  // namespace

int FormatMemSize(EngineContext* ctx, int32_t fd, int64_t bytes) {
  const char* unit = " bytes";
  // The larger unit is tested first, since a value that reaches it also passes the kilobyte test.
  // The shift drops the fraction instead of rounding: 6,142,880 bytes shown in megabytes are 5 MB.
  if (bytes >= kMegabyteThreshold) {
    bytes >>= 20;
    unit = " MB";
  } else if (bytes >= kKilobyteThreshold) {
    bytes >>= 10;
    unit = " KB";
  }
  if (int rc = ctx->services->fdWriteNumber(ctx, fd, static_cast<double>(bytes)); rc != kOk) {
    return rc;
  }
  return ctx->services->fdWrite(ctx, fd, unit, static_cast<int32_t>(std::strlen(unit)));
}

// Selector M reports memory, i without an argument gives the version text, and every other
// accepted call is a listing. The result is pushed above the arguments, which are dropped from
// beneath it only at the very end, so n has to stay the exact number of arguments still on the
// stack.
int InfoFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  // The room of the undefined result, taken before the report is written:
  // a call that stops for growth after writing would write it again.
  if (int rc = nargout < 0 ? RoomForPush(ctx, 0) : kOk; rc != kOk) return rc;
  int32_t n = nargin;
  int32_t fd = 1;
  // A descriptor argument takes two inputs, its name and its value, hence the 2. kUnknownNamedArg
  // only says that none was given and leaves standard output in place; any other code is a real
  // error in that argument.
  if (int rc = TakeNamedIntArg(ctx, n, ctx->keyFd, false, &fd); rc == kOk) {
    n -= 2;
  } else if (rc != kUnknownNamedArg) {
    return rc;
  }
  // The descriptor has been taken by now, so any named argument still present is one this function
  // does not know.
  if (HasNamedArgs(ctx, n) || (n > 0 && IsNamedArgMarkerArg(ctx, 0))) return kUnknownNamedArg;
  if (n > 1) return kTooManyArgin;
  // With one output the report becomes a value and nothing is written to the descriptor, except
  // that its arguments are still checked.
  const bool collect = nargout == 1;
  char word[16] = {};
  int32_t length = 0;
  if (n == 1) {
    if (int rc = ReadWord(ctx, 0, word, sizeof word, &length); rc != kOk) return rc;
  }

  int rc = kOk;
  if (selector == 'M') {
    if (n == 1 && std::strcmp(word, "details") != 0) return kUnknownOpt;
    rc = MemoryReport(ctx, fd, n == 1, collect);
  } else if (selector == 'i' && n == 0) {
    const char* version = GetEngineVersionText();
    if (collect) {
      rc = PushByteString(ctx, -1, version);
    } else {
      rc = ctx->services->fdWrite(ctx, fd, version, static_cast<int32_t>(std::strlen(version)));
      if (rc == kOk) rc = ctx->services->fdWriteNewline(ctx, fd);
    }
  } else {
    // These defaults serve a call without an argument: the compiled functions, collected as a
    // structure array.
    Listing listing = Listing::kCompiled;
    bool structArray = true;
    if (n == 1) {
      // The whole word has to be tested before the letters. The loop below looks only at the first
      // character, and i has no row, so internal would end as an unknown option.
      if (std::strcmp(word, "internal") == 0) {
        listing = Listing::kInternal;
        structArray = false;
      } else {
        // An empty text and "I" are no selectors a caller may give.
        const SelectorLetter* found = nullptr;
        // Only the first character decides, so vars selects the same listing as v.
        for (const SelectorLetter& s : kSelectors) {
          if (length > 0 && s.letter == word[0] && s.letter != 'I') found = &s;
        }
        if (found == nullptr) return kUnknownOpt;
        listing = found->listing;
        structArray = found->structArray;
      }
    }
    Output out(ctx, fd, collect);
    // Buffering only batches the listing's writes: a descriptor that cannot
    // buffer takes them one by one, so its refusal is no failure.
    if (!collect) (void)ctx->services->fdSetBuffering(ctx, fd, 1);
    rc = RunListing(ctx, &out, listing);
    // Buffering is switched off before any result code is looked at, so a failed listing does not
    // leave the descriptor buffered.
    if (!collect) (void)ctx->services->fdSetBuffering(ctx, fd, 0);
    if (rc == kOk) rc = out.written();
    // Turns the loose entries into one list. Zero entries need PushEmptyList, as there is nothing
    // to pack; merging into a structure array comes second because it works on the finished list.
    if (rc == kOk && collect && listing != Listing::kSizes) {
      rc = out.entries() > 0 ? PackValuesIntoList(ctx, out.entries(), false, nullptr, 0)
                             : PushEmptyList(ctx);
      if (rc == kOk && structArray && out.entries() > 0) rc = ListOfStructsToStructArray(ctx);
    }
    if (rc != kOk) {
      // Removes what the listing pushed but leaves the arguments, as the other error returns do.
      out.Abandon();
      return rc;
    }
  }
  if (rc != kOk) return rc;
  if (collect) {
    // The first number is how many values on top to keep and the second how many to remove beneath
    // them: the result stays and the n arguments go.
    DropValues(ctx, 1, n);
  } else if (nargout < 0) {
    if (rc = PushUndefinedValue(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, n);
  } else {
    DropValues(ctx, 0, n);
  }
  return kOk;
}

// The first match wins, in the order variable, user function, built-in, keyword, so a variable
// hides a function of the same name.
int WhichFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  char name[kWhichNameBytes + 1] = {};
  int32_t length = 0;
  if (int rc = ReadWord(ctx, 0, name, sizeof name, &length); rc != kOk) return rc;
  // The name fills at most kWhichNameBytes, and the longest prefix, (keyword)/, takes 10 of the 16
  // extra bytes, so the copy in kind fits.
  char result[kWhichNameBytes + 16] = {};
  int32_t position = 0;
  auto kind = [&](const char* label) {
    Line line;
    line.Add(label);
    line.Add("/");
    line.Add(name, length);
    std::memcpy(result, line.bytes, static_cast<size_t>(line.Length()));
    position = line.Length();
  };
  bool found = false;
  if (FindFrameSlot(ctx, name, length) >= 0) {
    kind("(var)");
    found = true;
  }
  if (!found) {
    // A negative index, meaning no current library, is turned into library 0. The second search
    // runs only if the first was made in another library, so library 0 is not searched twice.
    const int32_t library = std::max(GetCurrentLibraryIndex(ctx), 0);
    int32_t function = FindUserFunctionByText(ctx, name, length, library);
    if (function < 0 && library != 0) function = FindUserFunctionByText(ctx, name, length, 0);
    if (function >= 0) {
      if (int rc = GetQualifiedFunctionName(ctx, function, result, kWhichNameBytes, &position);
          rc != kOk) {
        return rc;
      }
      found = true;
    }
  }
  if (!found && length > 0 &&
      (FindLibraryFunctionRecord(ctx, name, nullptr, 0, nullptr) != nullptr ||
       FindCoreRecordByName(name, length) != nullptr)) {
    kind("(native)");
    found = true;
  }
  for (int32_t i = 0; !found && KeywordAt(i) != nullptr; ++i) {
    const char* k = KeywordAt(i);
    if (std::strcmp(k, name) == 0) {
      kind("(keyword)");
      found = true;
    }
  }
  // A name that matches nothing gives an empty string and not an error.
  if (int rc = PushByteString(ctx, found ? position : 0, result); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int IsGlobalFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  char name[kMaxNameLength + 2] = {};
  int32_t length = 0;
  if (int rc = ReadWord(ctx, 0, name, sizeof name, &length); rc != kOk) return rc;
  bool global = false;
  // A slot counts as global when its raw word is a positive offset to a reference. The reference
  // is not followed, so a global without a value is still reported true here, while ListVariables
  // shows it as not defined. An unknown name gives false.
  if (const int32_t s = FindFrameSlot(ctx, name, length); s >= 0) {
    const int32_t* word = FindSlotWord(ctx, s);
    global = word != nullptr && *word > 0 &&
             IsVariableRef(reinterpret_cast<const int32_t*>(ctx->varBase + *word)[0]);
  }
  if (int rc = PushLogicalScalar(ctx, global ? 1 : 0); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int IsKeywordFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin > 1) return kTooManyArgin;
  if (nargin == 0) {
    int32_t count = 0;
    // count is both the index of the keyword and the number of strings pushed. It grows only after
    // a successful push, so on failure it is exactly what has to be dropped.
    for (const char* k = KeywordAt(0); k != nullptr; k = KeywordAt(++count)) {
      if (int rc = PushByteString(ctx, -1, k); rc != kOk) {
        DropValues(ctx, 0, count);
        return rc;
      }
    }
    if (int rc = PackValuesIntoList(ctx, count, false, nullptr, 0); rc != kOk) {
      DropValues(ctx, 0, count);
      return rc;
    }
    return kOk;
  }
  char word[kMaxNameLength + 2] = {};
  int32_t length = 0;
  if (int rc = ReadWord(ctx, 0, word, sizeof word, &length); rc != kOk) return rc;
  bool keyword = false;
  for (int32_t i = 0; KeywordAt(i) != nullptr && !keyword; ++i) {
    const char* k = KeywordAt(i);
    // Comparing the length first rules out prefixes, and also a text with a NUL inside: the four
    // bytes i, f, NUL, x do not pass for the keyword if, as they would with strcmp.
    keyword = static_cast<int32_t>(std::strlen(k)) == length &&
              std::memcmp(k, word, static_cast<size_t>(length)) == 0;
  }
  if (int rc = PushLogicalScalar(ctx, keyword ? 1 : 0); rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int PlatformFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 0) return kTooManyArgin;
  // The answer depends only on the selector the function is called with: t gives true and every
  // other one false, without asking the system.
  return PushLogicalScalar(ctx, selector == 't' ? 1 : 0);
}

// Pushes the version text whatever the number of outputs, the same value InfoFunction collects for
// selector i without an argument.
int InfoHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 0) return kTooManyArgin;
  return PushByteString(ctx, -1, GetEngineVersionText());
}

}  // namespace qel
