// inline and exist.
#include "engine/compiler/inline_functions.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/compile_unit.h"
#include "engine/compiler/entered_code.h"
#include "engine/compiler/function_headers.h"
#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/name_resolution.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/source_reading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/bounded_text.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// An inline function block stores its code-word count and its text length
// in signed 16-bit words.
constexpr int32_t kMaxBlockCount = INT16_MAX;
// A block of this many words holds the largest name table beside the
// largest code: a unit that ran out of code room or of names in a smaller
// block asks for a larger data stack, where the block is taken.
constexpr int64_t kInlineUnitWords =
    int64_t{kNameTableDivisor} * (kMaxLocalNames + kCodeBlockHeaderWords) + kMaxBlockCount;

// "_" followed only by digits: the number, else -1 (-2 for more digits
// than any count). "_" alone counts as 0: the hidden input that carries the
// captured values is "_" plus one more than any such number, so that it
// never clashes with a parameter.
int64_t HiddenNameNumber(const char* name, int32_t length) {
  if (length < 1 || name[0] != '_') return -1;
  int64_t number = 0;
  for (int32_t i = 1; i < length; ++i) {
    if (!IsDecimalDigit(name[i])) return -1;
    if (number > INT32_MAX) return -2;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// The expression is one call name(arguments): the name ends at its first
// '(' and the text ends with the call's ')'.
bool IsForwardableCall(const char* text, int32_t length) {
  int32_t open = 0;
  while (open < length && text[open] != '(') ++open;
  if (open == 0 || open >= length || text[length - 1] != ')') return false;
  return IsCallableName(text, open);
}

// An argument name after the check below narrowed it in place: its bytes
// lie where its units began, and its unit count is still the char array's
// element count. Reading it again as text would narrow the narrowed bytes
// (and refuse them as wide units once the name has two characters).
int NarrowedName(EngineContext* ctx, int32_t depth, const char** name, int32_t* length) {
  void* bytes = nullptr;
  if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, length, nullptr, nullptr, &bytes);
      rc != kOk) {
    return rc;
  }
  *name = static_cast<const char*>(bytes);
  return kOk;
}

// apply is what a forwarding function calls; without it the function
// gives one result.
bool ApplyAvailable(EngineContext* ctx) {
  return FindLibraryFunctionRecord(ctx, "apply", nullptr, 0, nullptr) != nullptr ||
         FindCoreRecordByName("apply", 5) != nullptr ||
         FindUserFunction(ctx, "apply", 5, nullptr, 0, 0, true) >= 0;
}

// Saves the fields of the structure at `depth` behind the block on top, as
// the hidden input: one field's value, or several packed in a plain list.
int SaveCapturedFields(EngineContext* ctx, int32_t depth, int32_t fields) {
  int32_t count = 0;
  ListElementHeader* first = nullptr;
  if (int rc = GetListElements(ctx, depth, &count, &first); rc != kOk) return rc;
  const int32_t structCells = DescriptorAt(ctx, depth)->cells;
  const int64_t payload = fields == 1 ? first->cells : structCells;
  const int64_t extra = kSavedValueHeaderCells + payload;
  if (ctx->dataUsed + extra >= ctx->dataCapacity) return kDataOverflow;
  Cell* at = ctx->dataBase + ctx->dataUsed;
  auto* header = reinterpret_cast<SavedValueHeader*>(at);
  if (fields == 1) {
    *header = {first->flags, first->cells, first->extra, 0};
    std::memmove(at + kSavedValueHeaderCells, ListRecordData(first),
                 static_cast<size_t>(first->cells) * sizeof(Cell));
  } else {
    *header = {kKindList, structCells, kListPlain, 0};
    Cell* records = at + kSavedValueHeaderCells;
    std::memmove(records, first, static_cast<size_t>(structCells) * sizeof(Cell));
    auto* r = reinterpret_cast<ListElementHeader*>(records);
    for (int32_t i = 0; i < count; ++i, r = NextListRecord(r)) r->key = 0;
  }
  DescriptorAt(ctx, 0)->cells += static_cast<int32_t>(extra);
  ctx->dataUsed += static_cast<int32_t>(extra);
  return kOk;
}

}  // namespace

char GuessInlineArgument(const char* text, int32_t length) {
  char best = 'x';
  int32_t bestDistance = INT32_MAX;
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!IsAsciiLower(c) || c == 'i' || c == 'j') continue;
    if (i > 0 && IsAsciiLower(text[i - 1])) continue;
    if (i + 1 < length && IsAsciiLower(text[i + 1])) continue;
    const int32_t distance = c > 'x' ? c - 'x' : 'x' - c;
    if (distance < bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {

// Arguments the inline built-in drops before it builds the function: put
// back when it fails for lack of room, so that the host's retry after growth
// finds them as they were.
struct DroppedInlineArgs {
  bool forwarding = false;  // the logical forwarding flag
  uint8_t flagValue = 0;
  bool emptyStruct = false;  // a captured structure without fields
};

int BuildInlineFunction(EngineContext* ctx, int32_t nin, DroppedInlineArgs* dropped);

}  // namespace

int InlineHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  DroppedInlineArgs dropped;
  const int rc = BuildInlineFunction(ctx, nin, &dropped);
  if (rc != kOk && IsGrowthCode(rc)) {
    // Pushing back takes less room than the arguments had.
    if (dropped.emptyStruct) (void)PushEmptyStruct(ctx);
    if (dropped.forwarding) (void)PushLogicalScalar(ctx, dropped.flagValue);
  }
  return rc;
}

namespace {

int BuildInlineFunction(EngineContext* ctx, int32_t nin, DroppedInlineArgs* dropped) {
  if (nin < 1) return kTooFewArgin;
  if (static_cast<int64_t>(nin) * kDescriptorWords > ctx->descTop) return kIllegal;
  if (!IsCharArg(ctx, nin - 1)) return kWrongTypeRetry;
  char* text = nullptr;
  int32_t textLength = 0;
  if (int rc = GetStringArg(ctx, nin - 1, &text, &textLength); rc != kOk) return rc;
  int32_t start = 0;
  SkipBlanksAndComments(ctx, text, textLength, &start, true, false, nullptr);
  if (start >= textLength) return kBadArg;
  int32_t probe = start;
  const bool functionText = MatchKeyword(text, textLength, &probe, "function") ||
                            MatchKeyword(text, textLength, &probe, "define");

  bool forwarding = false;
  int32_t dataDepth = -1;   // the captured value or structure
  int32_t fields = 0;
  const char* source = text;
  int32_t sourceLength = textLength;
  int32_t heldCells = 0;    // cells of a synthesized text kept at the far end

  if (functionText) {
    if (nin >= 2 && !IsCharArg(ctx, nin - 2)) dataDepth = nin - 2;
    if (nin > (dataDepth >= 0 ? 2 : 1)) return kTooManyArgin;
  } else {
    if (nin >= 2 && IsLogicalArg(ctx, 0)) {
      bool flag = false;
      if (GetTruthValueArg(ctx, 0, &flag) != kOk) flag = true;
      DropValues(ctx, 0, 1);
      --nin;
      forwarding = true;
      dropped->forwarding = true;
      dropped->flagValue = flag ? 1 : 0;
    }
    if (nin >= 2 && !IsCharArg(ctx, 0)) {
      if (!IsStructArg(ctx, 0)) return kWrongType;
      if (int rc = GetListElements(ctx, 0, &fields, nullptr); rc != kOk) return rc;
      if (fields == 0) {
        DropValues(ctx, 0, 1);
        --nin;
        dropped->emptyStruct = true;
      } else {
        dataDepth = 0;
      }
    }
    int32_t names = nin - 1 - (dataDepth >= 0 ? 1 : 0);
    // One empty name: the function takes no argument (an anonymous
    // function written "@()"); nothing is guessed then.
    bool noArguments = false;
    if (names == 1 && IsCharArg(ctx, nin - 2)) {
      int32_t count = 0;
      if (int rc = GetArgDims(ctx, nin - 2, nullptr, nullptr, &count); rc != kOk) return rc;
      noArguments = count == 0;
      if (noArguments) names = 0;
    }
    // The argument names, checked: they are copied into the function's
    // source text. This is the one place that narrows them; every later
    // read goes through NarrowedName.
    int64_t hiddenNumber = -1;
    for (int32_t i = 0; i < names; ++i) {
      const int32_t depth = nin - 2 - i;
      if (!IsCharArg(ctx, depth)) return kWrongTypeRetry;
      char* name = nullptr;
      int32_t length = 0;
      if (int rc = GetNameStringArg(ctx, depth, &name, &length); rc != kOk) return rc;
      if (!IsCallableName(name, length)) return RaiseError(ctx, kBadVarName, -1, 0, length, name);
      const int64_t number = HiddenNameNumber(name, length);
      if (number == -2) return RaiseError(ctx, kBadVarName, -1, 0, length, name);
      hiddenNumber = std::max(hiddenNumber, number);
    }
    for (int32_t f = 1; f <= fields; ++f) {
      const char* name = nullptr;
      int32_t length = 0;
      if (int rc = GetStructFieldName(ctx, dataDepth, f, &name, &length); rc != kOk) return rc;
      if (name == nullptr || !IsCallableName(name, length)) {
        return RaiseError(ctx, kBadVarName, -1, 0, name != nullptr ? length : 0, name);
      }
    }

    // The function's text, written into the free data space and then kept
    // at its far end while the block is compiled.
    int32_t exprEnd = textLength;
    while (exprEnd > start && (text[exprEnd - 1] == ' ' || text[exprEnd - 1] == '\t' ||
                               text[exprEnd - 1] == '\n' || text[exprEnd - 1] == '\r')) {
      --exprEnd;
    }
    const char* expr = text + start;
    const int32_t exprLength = exprEnd - start;
    if (forwarding && (!IsForwardableCall(expr, exprLength) || !ApplyAvailable(ctx))) {
      forwarding = false;
    }
    // A call of one of the function's own variables: a captured function
    // value is called through the variable; a parameter, whose value is not
    // known yet, or a captured value that is no function (an index, as in
    // b(i)) keeps the plain form.
    bool throughVariable = false;
    if (forwarding) {
      int32_t open = 0;
      while (expr[open] != '(') ++open;
      for (int32_t i = 0; i < names && forwarding; ++i) {
        const char* name = nullptr;
        int32_t length = 0;
        if (int rc = NarrowedName(ctx, nin - 2 - i, &name, &length); rc != kOk) return rc;
        if (length == open && std::memcmp(name, expr, static_cast<size_t>(open)) == 0) {
          forwarding = false;
        }
      }
      const int32_t symbol = fields > 0 ? FindSymbol(ctx, expr, open) : 0;
      if (forwarding && symbol != 0) {
        int32_t count = 0;
        ListElementHeader* record = nullptr;
        if (int rc = GetListElements(ctx, dataDepth, &count, &record); rc != kOk) return rc;
        for (int32_t i = 0; i < count; ++i, record = NextListRecord(record)) {
          if (record->key != symbol) continue;
          throughVariable = (record->flags & kKindMask) == kKindTypedBlock &&
                            (record->extra == kClassInline || record->extra == kClassFunctionRef ||
                             record->extra == kClassHandle);
          forwarding = throughVariable;
          break;
        }
      }
    }
    BoundedText b{reinterpret_cast<char*>(ctx->dataBase + ctx->dataUsed),
                  (static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed) * 8};
    b.Add(forwarding ? "function varargout=f(" : "function y=f(");
    char hidden[kMaxNameLength + 1] = "_";
    if (fields == 1) {
      const char* name = nullptr;
      int32_t length = 0;
      if (int rc = GetStructFieldName(ctx, dataDepth, 1, &name, &length); rc != kOk) return rc;
      std::memcpy(hidden, name, static_cast<size_t>(length));
      hidden[length] = '\0';
    }
    const int64_t suffix = fields > 1 && hiddenNumber >= 0 ? hiddenNumber + 1 : -1;
    if (fields > 0) {
      b.Add(hidden);
      if (suffix >= 0) b.AddInteger(suffix);
      if (!noArguments) b.Add(',');
    }
    if (names == 0 && !noArguments) b.Add(GuessInlineArgument(expr, exprLength));
    for (int32_t i = 0; i < names; ++i) {
      const char* name = nullptr;
      int32_t length = 0;
      if (int rc = NarrowedName(ctx, nin - 2 - i, &name, &length); rc != kOk) return rc;
      if (i > 0) b.Add(',');
      b.Add(name, length);
    }
    b.Add(");");
    if (fields > 1) {
      b.Add('(');
      for (int32_t f = 1; f <= fields; ++f) {
        const char* name = nullptr;
        int32_t length = 0;
        if (int rc = GetStructFieldName(ctx, dataDepth, f, &name, &length); rc != kOk) return rc;
        if (f > 1) b.Add(',');
        b.Add(name, length);
      }
      b.Add(")=deal(_");
      if (suffix >= 0) b.AddInteger(suffix);
      b.Add("{:});");
    }
    if (forwarding) {
      int32_t open = 0;
      while (expr[open] != '(') ++open;
      b.Add(throughVariable ? "varargout=apply(" : "varargout=apply(@");
      b.Add(expr, open);
      b.Add(",{");
      b.Add(expr + open + 1, exprLength - open - 2);
      b.Add("},nargout);");
    } else {
      b.Add("y=");
      b.Add(expr, exprLength);
      b.Add(';');
    }
    if (b.cut) return kDataOverflow;
    if (b.length > kMaxBlockCount) return kObjTooLarge;
    heldCells = static_cast<int32_t>((b.length + 7) / 8);
    if (ctx->dataUsed + heldCells >= ctx->dataCapacity) return kDataOverflow;
    char* held = reinterpret_cast<char*>(ctx->dataBase + ctx->dataCapacity - heldCells);
    std::memmove(held, b.buffer, static_cast<size_t>(b.length));
    source = held;
    sourceLength = static_cast<int32_t>(b.length);
    ctx->dataCapacity -= heldCells;
  }

  // The block takes half of the free data space while the text compiles.
  auto release = [&] { ctx->dataCapacity += heldCells; };
  if (ctx->descTop + kDescriptorWords > ctx->descCapacity) {
    release();
    return kStackOverflow;
  }
  const int32_t half = (ctx->dataCapacity - ctx->dataUsed) / 2;
  Cell* data = nullptr;
  if (int rc = half > 1 ? PushRawValue(ctx, kKindTypedBlock, half, kClassInline, &data) : kDataOverflow;
      rc != kOk) {
    release();
    return rc;
  }
  auto* words = reinterpret_cast<int16_t*>(data);
  const int32_t library = GetCurrentLibraryIndex(ctx);
  const int32_t savedErrorFunction = ctx->errorFunction;
  ctx->errorFunction = -2;
  const int64_t capacity = static_cast<int64_t>(half) * 4 - 1;
  const CompileUnitArgs unit{
      .scope = library < 0 ? 0 : library,
      .text = source,
      .length = sourceLength,
      .block = words + 1,
      .capacity = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity),
      .kind = kUnitInline,
      .firstLine = 1,
      .declareUnknown =
          FindLibraryFunctionRecord(ctx, kReadFunctionHookName, nullptr, 0, nullptr) != nullptr,
  };
  int32_t codeWords = 0;
  int rc = CompileUnit(ctx, unit, &codeWords);
  if ((rc == kCodeOverflow || rc == kVarTableOverflow) && unit.capacity < kInlineUnitWords) {
    // The block is half of the free data stack: twice as large a block
    // asks for that much more again, and never for more than the largest.
    const int64_t blockCells = std::min(2 * int64_t{half} + 1024, kInlineUnitWords / 4 + 1);
    rc = NoteGrowthNeed(ctx, 2 * blockCells, kDataOverflow);
  }
  if (rc == kOk) ctx->errorFunction = savedErrorFunction;
  if (rc == kOk && (codeWords > kMaxBlockCount || sourceLength > kMaxBlockCount)) rc = kObjTooLarge;
  const int64_t bytes = 4 + 2 * static_cast<int64_t>(codeWords) + sourceLength;
  if (rc == kOk && bytes > static_cast<int64_t>(half) * 8) rc = kDataOverflow;
  if (rc != kOk) {
    DropValues(ctx, 0, 1);
    release();
    // A lack of room is reported as such, so that the host can grow memory
    // and run the instruction again.
    if (forwarding && !IsGrowthCode(rc)) {
      StorePendingError(ctx, 0, nullptr, 0, false);
      return kInlineErr;
    }
    return rc;
  }
  // Count, code, text length and text, then padding to a whole cell.
  auto* blockBytes = reinterpret_cast<uint8_t*>(words);
  words[0] = static_cast<int16_t>(codeWords);
  // Made by sandboxed code: its frames are sandboxed whoever calls it.
  if (IsCurrentFrameSandboxed(ctx)) {
    words[1] = static_cast<int16_t>(words[1] | kBlockFlagSandboxed);
  }
  const auto storedLength = static_cast<int16_t>(sourceLength);
  std::memcpy(blockBytes + 2 + 2 * codeWords, &storedLength, 2);
  std::memmove(blockBytes + 4 + 2 * codeWords, source, static_cast<size_t>(sourceLength));
  release();
  const int32_t cells = static_cast<int32_t>((bytes + 7) / 8);
  std::memset(blockBytes + bytes, 0, static_cast<size_t>(cells * 8 - bytes));
  DescriptorAt(ctx, 0)->cells = cells;
  ctx->dataUsed -= half - cells;

  if (dataDepth >= 0) {
    const int32_t depth = dataDepth + 1;  // below the block
    if (functionText) {
      int32_t saveCells = 0;
      (void)GetValueSaveSize(ctx, depth, &saveCells);
      if (ctx->dataUsed + static_cast<int64_t>(saveCells) >= ctx->dataCapacity) rc = kDataOverflow;
      if (rc == kOk) rc = SaveValue(ctx, depth, ctx->dataBase + ctx->dataUsed);
      if (rc == kOk) {
        DescriptorAt(ctx, 0)->cells += saveCells;
        ctx->dataUsed += saveCells;
      }
    } else {
      rc = SaveCapturedFields(ctx, depth, fields);
    }
    if (rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

}  // namespace

int ExistHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1 || nin > 2) return kTooManyArgin;
  for (int32_t depth = 0; depth < nin; ++depth) {
    if (!IsCharArg(ctx, depth)) return kWrongType;
  }
  char kind = '\0';
  if (nin == 2) {
    char* kindText = nullptr;
    int32_t kindLength = 0;
    if (int rc = GetStringArg(ctx, 0, &kindText, &kindLength); rc != kOk) return rc;
    if (kindLength > 0) kind = kindText[0];
  }
  char* name = nullptr;
  int32_t length = 0;
  // A character above 255 would narrow to another name: such a name
  // denotes nothing.
  const int nameRc = GetNameStringArg(ctx, nin - 1, &name, &length);
  if (nameRc != kOk && nameRc != kBadArg) return nameRc;
  const bool nameUsable = nameRc == kOk && length > 0;
  const bool anyKind = kind != 'v' && kind != 'f' && kind != 'b';
  bool found = false;
  if (nameUsable && (anyKind || kind == 'v') && length <= kLocalNameBytes) {
    char* names = nullptr;
    const int32_t frame = FindFrameWithVariables(ctx, &names);
    if (frame >= 0 && names != nullptr) {
      const LocalNameTable table{.names = names,
                                 .count = FrameAt(ctx, frame)[kFrameSlotCount],
                                 .capacity = 0};
      // A name of the table whose slot holds no value (not assigned yet,
      // or cleared) is no variable: the table lists every name the code
      // uses from the start.
      const int32_t slot = FindLocalName(table, name, length);
      found = slot >= 0 &&
              ResolveSlotBlock(ctx, FrameAt(ctx, frame)[kFrameHeaderWords + slot]) >= 0;
    }
  }
  const bool callable = nameUsable && IsCallableName(name, length);
  if (!found && callable && (anyKind || kind == 'f')) {
    const int32_t scope = GetCurrentLibraryIndex(ctx);
    int32_t record = -1;
    int32_t classSymbol = 0;
    // The function a call of the name would reach from here.
    if (int rc = FindUserFunctionForCall(ctx, name, length, scope < 0 ? 0 : scope, 0, &record,
                                         &classSymbol);
        rc != kOk) {
      return rc;
    }
    found = record >= 0 && IsCompiledFunction(*FunctionRecordAt(ctx, record));
  }
  if (!found && callable && (anyKind || kind == 'b')) {
    char copy[kMaxNameLength + 1] = {};
    std::memcpy(copy, name, static_cast<size_t>(length));
    found = FindLibraryFunctionRecord(ctx, copy, nullptr, 0, nullptr) != nullptr ||
            FindCoreRecordByName(name, length) != nullptr;
  }
  return ReplaceArguments(ctx, nin, 1, PushLogicalScalar(ctx, found ? 1 : 0));
}

}  // namespace qel
