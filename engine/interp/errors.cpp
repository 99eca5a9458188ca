// Error records, raising, the pending and last error messages, error texts,
// identifiers, reporting and the traceback.
#include "engine/interp/errors.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_names.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/deferred_error.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/ascii_chars.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/instruction_start.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/shown_text.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

constexpr int32_t kShownNameBytes = 32;            // %n shows at most a name's 32 bytes
constexpr int32_t kLocationTextSize = 67;          // location texts hold at most 66 bytes
// Room a table message needs behind it before its location and context
// name are added: " (", the location, ";", the line and ")".
constexpr int32_t kLocationRoom = 72;
constexpr int32_t kShownContextName = 32;          // bytes of the context name shown
constexpr int32_t kUserIdentifierLimit = 127;      // longest identifier interned for a user error
constexpr int32_t kTracebackFrameLimit = 1000000;  // stops a damaged link chain
// The longest cycle of frames a traceback folds: a recursion through a few
// functions (an anonymous function, a callback) repeats a short cycle.
constexpr int32_t kTracebackCycleMost = 16;
constexpr int32_t kQualifiedNameSize = 128;        // library/.Class::function of 31-byte names
constexpr char kIdentifierPrefix[] = "QEL:";
constexpr int32_t kIdentifierPrefixLength = 4;

// A bounded text being built: the appenders keep one byte for the NUL.
struct TextOut {
  char* buffer;
  int32_t position;
  int32_t capacity;

  void Chars(const char* bytes, int32_t count) {
    AppendChars(buffer, &position, bytes, count, capacity);
  }
  void Text(const char* text) { AppendText(buffer, &position, text, capacity); }
  void Char(char c) { AppendChars(buffer, &position, &c, 1, capacity); }
  void Decimal(int32_t value) {
    FormatDecimalInt(buffer, &position, value, NumberFormat{}, capacity - 1);
  }
  void Quoted(const char* bytes, int32_t count) {
    Char('\'');
    Chars(bytes, count);
    Char('\'');
  }
  void Finish() {
    if (capacity > 0) buffer[position] = '\0';
  }
};

bool ValidFrame(const EngineContext* ctx, int32_t frame) {
  return frame >= 0 && frame + kFrameHeaderWords <= ctx->descTop;
}

// Name of a variable slot of the frame that owns the running code's
// variables (not NUL-terminated; a 32-character name has no NUL). In frames
// without names, entered to assign through a method, the name is that of
// the variable the assignment is for.
bool FrameVariableName(EngineContext* ctx, int32_t slot, const char** name, int32_t* length) {
  const char* names = nullptr;
  int32_t count = 0;
  GetFrameVariableTable(ctx, &names, &count);
  if (names == nullptr && slot >= 0 && !GetAssignedVariableSlot(ctx, &names, &count, &slot)) {
    return false;
  }
  if (names == nullptr || slot < 0 || slot >= count) return false;
  const char* entry = names + static_cast<int64_t>(slot) * kSlotNameBytes;
  int32_t n = 0;
  while (n < kSlotNameBytes && entry[n] != '\0') ++n;
  *name = entry;
  *length = n;
  return n > 0;
}

// The message of an error block, NUL characters included, its length
// bounded by the block's size (the NUL after it stays inside).
bool ErrorBlockText(EngineContext* ctx, int32_t index, const char** text, int32_t* length) {
  if (index <= 0 || index >= ctx->varSize) return false;
  const int64_t cells = *VariableBlockHeader(ctx, index) & kBlockSizeMask;
  if (cells <= kErrorBlockTextCell) return false;
  const Cell* data = VariableBlockData(ctx, index);
  const int64_t room = (cells - kErrorBlockTextCell) * 8;
  const double stored = CellDouble(data + kErrorBlockLengthCell);
  *text = reinterpret_cast<const char*>(data + kErrorBlockTextCell);
  *length = stored >= 0 && stored < static_cast<double>(room) ? static_cast<int32_t>(stored) : 0;
  return true;
}

void CopyLastErrorText(EngineContext* ctx, char* buffer, int32_t capacity, int32_t* length) {
  const char* text = nullptr;
  int32_t n = 0;
  if (!ErrorBlockText(ctx, ctx->lastErrorBlock, &text, &n)) n = 0;
  if (n > capacity - 1) n = capacity - 1;
  if (n > 0) std::memmove(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  *length = n;
}

// The plain message of the code with " (location;line)" and " 'name'".
void BuildTableText(EngineContext* ctx, int32_t code, char* buffer, int32_t capacity,
                    int32_t* length) {
  const ErrorRecord* record = code != 0 ? FindErrorRecord(ctx, code, false) : nullptr;
  if (record == nullptr) {
    buffer[0] = '\0';
    *length = 0;
    return;
  }
  TextOut out{buffer, 0, capacity};
  out.Text(record->message);
  const int32_t n = out.position;
  char name[kShownContextName + 1] = "";
  // The location text is written two bytes after the message, where " ("
  // will stand in front of it.
  if (n + kLocationRoom <= capacity) {
    char* location = buffer + n + 2;
    const int32_t locationCapacity =
        capacity - (n + 2) < kLocationTextSize ? capacity - (n + 2) : kLocationTextSize;
    const int32_t line = GetErrorLocationText(ctx, location, locationCapacity, name, sizeof name);
    const int32_t locationLength = TextLength(location);
    if (locationLength > 0 || line > 1) {
      buffer[n] = ' ';
      buffer[n + 1] = '(';
      out.position = n + 2;
      bool semicolon = false;
      if (locationLength > 0 && !TextEquals(location, locationLength, "(base)", 6, false)) {
        out.position += locationLength;
        if (line > 0) {
          out.Char(';');
          semicolon = true;
        }
      }
      if (line > 1 || (line == 1 && semicolon)) out.Decimal(line);
      if (out.position == n + 2) {
        out.position = n + 1;  // nothing inside: the "(" goes, the blank stays
      } else {
        out.Char(')');
      }
    }
  }
  if (name[0] != '\0') {
    out.Text(" '");
    out.Text(name);
    out.Char('\'');
  }
  out.Finish();
  *length = out.position;
}

// The qualified name of a frame's function, or "(inline)" (function -2).
void WriteFunctionName(EngineContext* ctx, int32_t function) {
  const EngineServices* s = ctx->services;
  if (function == -2) {
    (void)s->fdWrite(ctx, 2, "(inline)", 8);
  } else {
    char name[kQualifiedNameSize];
    int32_t position = 0;
    name[0] = '\0';
    if (GetQualifiedFunctionName(ctx, function, name, kQualifiedNameSize, &position) != 0) {
      position = TextLength(name);
    }
    (void)s->fdWrite(ctx, 2, name, position);
  }
}

// One traceback line: "-> ", the qualified function name or "(inline)",
// ";" and the line. The traceback accompanies an error whose code goes up
// unchanged; a write that fails loses only the traceback line.
void WriteFrameLine(EngineContext* ctx, int32_t function, int32_t line) {
  const EngineServices* s = ctx->services;
  (void)s->fdWrite(ctx, 2, "-> ", 3);
  WriteFunctionName(ctx, function);
  (void)s->fdWrite(ctx, 2, ";", 1);
  (void)s->fdWriteNumber(ctx, 2, static_cast<double>(line));
  (void)s->fdWriteNewline(ctx, 2);
}

// True when the frame's code has a source whose line a traceback shows: a
// function (its record) or inline code (-2).
bool HasSourceLine(const int32_t* frame) {
  const int32_t function = frame[kFrameLineFunction];
  return function >= 0 || function == -2;
}

// The first frame a traceback shows from `frame` outwards: one with a
// source line. -1 when the chain ends first: before a frame entered from
// the host, after the base frame, at a frame that is not one.
int32_t FirstShownFrame(EngineContext* ctx, int32_t frame) {
  while (ValidFrame(ctx, frame)) {
    const int32_t* w = ctx->descBase + frame;
    if (w[kFrameCallerSegment] == 0) return -1;
    if (HasSourceLine(w)) return frame;
    if (w[kFrameLink] <= 0) return -1;
    frame -= w[kFrameLink];
  }
  return -1;
}

// The shown frame after the shown frame `frame` (FirstShownFrame), or -1.
int32_t NextShownFrame(EngineContext* ctx, int32_t frame) {
  const int32_t link = ctx->descBase[frame + kFrameLink];
  return link > 0 ? FirstShownFrame(ctx, frame - link) : -1;
}

// True when two shown frames stand at the same line of the same code.
bool SameFrameLine(const EngineContext* ctx, int32_t a, int32_t b) {
  const int32_t* x = ctx->descBase + a;
  const int32_t* y = ctx->descBase + b;
  return x[kFrameLineFunction] == y[kFrameLineFunction] && x[kFrameLine] == y[kFrameLine];
}

// A traceback line like WriteFrameLine, whose failed writes are ignored alike.
void WriteRecursiveCalls(EngineContext* ctx, int32_t frames) {
  const EngineServices* s = ctx->services;
  (void)s->fdWriteNumber(ctx, 2, static_cast<double>(frames));
  (void)s->fdWrite(ctx, 2, " recursive calls", 16);
  (void)s->fdWriteNewline(ctx, 2);
}

}  // namespace

bool FrameSlotName(EngineContext* ctx, int32_t slot, const char** name, int32_t* length) {
  return FrameVariableName(ctx, slot, name, length);
}

const ErrorRecord* FindErrorRecord(EngineContext* ctx, int32_t code, bool templateRecord) {
  const LibraryFunctionRecord* hook =
      FindLibraryFunctionRecord(ctx, kErrorTableHookName, nullptr, 0, nullptr);
  if (hook == nullptr) {
    if (code == 0) return nullptr;
    return templateRecord ? &kFallbackTemplateRecord : &kFallbackPlainRecord;
  }
  for (; hook != nullptr;
       hook = FindLibraryFunctionRecord(ctx, kErrorTableHookName, hook, 0, nullptr)) {
    const ErrorRecord* table = hook->function != nullptr ? ErrorTableOfRecord(hook) : nullptr;
    if (table == nullptr) continue;
    for (const ErrorRecord* r = table; r->message != nullptr; ++r) {
      if (r->code != code) continue;
      if (!templateRecord) return r;
      // The table that has the code answers, with its plain record when it
      // has no template.
      for (const ErrorRecord* t = r + 1; t->message != nullptr; ++t) {
        if (t->code == code) return t;
      }
      return r;
    }
  }
  return nullptr;
}

const char* FindErrorMessage(const ErrorRecord* records, int32_t code) {
  if (records == nullptr) return nullptr;
  for (const ErrorRecord* r = records; r->message != nullptr; ++r) {
    if (r->code == code) return r->message;
  }
  return nullptr;
}

namespace {

// Where a stored message is located: at the running code (the innermost
// frame with line information), or at the source the compiler or a loader
// is reading (the function and line they keep in the context), or at the
// running code for a text it compiles in a frame of its own (eval), whose
// compile is left when it fails.
enum class ErrorPlace { kRunningCode, kSource, kRunningText };

bool StoreMessage(EngineContext* ctx, int32_t code, const char* text, int32_t length,
                  bool withLocation, ErrorPlace place, int32_t listAt = -1);

int BuildAndStoreMessage(EngineContext* ctx, int32_t code, int32_t variableSlot,
                         int32_t functionSymbol, int32_t number, const char* text,
                         ErrorPlace place);

}  // namespace

int RaiseError(EngineContext* ctx, int32_t code, int32_t variableSlot, int32_t functionSymbol,
               int32_t number, const char* text) {
  return BuildAndStoreMessage(ctx, code, variableSlot, functionSymbol, number, text,
                              ErrorPlace::kRunningCode);
}

int RaiseErrorInSource(EngineContext* ctx, int32_t code, int32_t number, const char* text) {
  // A text that belongs to no function and is compiled for running code
  // (eval: its frame has a caller position) is located at the code that
  // runs it: the text's own lines would read as lines of the caller's
  // source. A command line's lines are the source's.
  const bool runningText = ctx->errorFunction == -1 && ValidFrame(ctx, ctx->currentFrame) &&
                           ctx->descBase[ctx->currentFrame + kFrameCallerSegment] != 0;
  return BuildAndStoreMessage(ctx, code, -1, 0, number, text,
                              runningText ? ErrorPlace::kRunningText : ErrorPlace::kSource);
}

bool StorePendingError(EngineContext* ctx, int32_t code, const char* text, int32_t length,
                       bool withLocation) {
  return StoreMessage(ctx, code, text, length, withLocation, ErrorPlace::kRunningCode);
}

void StorePendingErrorInSource(EngineContext* ctx, int32_t code) {
  (void)StoreMessage(ctx, code, nullptr, 0, true, ErrorPlace::kSource);
}

bool StoreErrorAfterUnwinding(EngineContext* ctx, int32_t code) {
  const int32_t function = ctx->errorFunction;
  const int32_t line = ctx->errorLine;
  StorePendingErrorInSource(ctx, code);
  CommitPendingError(ctx);
  // A run the host grows for stops at the handler rather than go on with
  // the plain message: the message with its place is the one a larger
  // block gives.
  if (ctx->lastErrorBlock > 0 || !StopsForHostGrowth(ctx, kVarOverflow) || ctx->nestedRun != 0 ||
      ctx->currentTask != 0) {
    return true;
  }
  ctx->errorFunction = function;
  ctx->errorLine = line;
  ctx->pendingErrorBlock = kDeferredErrorMark;
  return false;
}

int StoreDeferredError(EngineContext* ctx) {
  return StoreErrorAfterUnwinding(ctx, ctx->errorCode) ? kOk : kVarOverflow;
}

namespace {

// MessageOrGrowth, where `canRunAgain` tells whether the instruction that
// raised the error runs again on the values it started with.
int MessageOrGrowthIf(EngineContext* ctx, int code, bool stored, bool canRunAgain) {
  // Runaway recursion is met where memory is full, and growth would let it
  // go on: its message is stored once the frames are gone. A stop the user
  // asked for, or a cancel, stands as it is.
  if (stored || code == 0 || code == kRecursionLimit || code == kHalted || code == kCancel ||
      (code >= kSuspended && code <= kDebugging) || IsGrowthCode(code) ||
      !StopsForHostGrowth(ctx, kVarOverflow) || ctx->nestedRun != 0 || !canRunAgain) {
    return code;
  }
  // The message goes with the failure: the instruction raises it again.
  StorePendingError(ctx, 0, nullptr, 0, false);
  return kVarOverflow;
}

}  // namespace

int MessageOrGrowth(EngineContext* ctx, int code, bool stored) {
  return MessageOrGrowthIf(ctx, code, stored, !stored && InstructionCanRunAgain(ctx));
}

namespace {

// What a message's placeholders read (BuildAndStoreMessage).
struct MessageDetails {
  int32_t code;
  int32_t variableSlot;
  int32_t functionSymbol;
  int32_t number;
  const char* text;
};

// Where the message is built: in the free part of the data stack. A text
// the caller read from a value just popped, or the source text a compile
// error names, lies there too: then the message goes after the text's end
// (the upper half at least), so the text is not overwritten while it is
// copied. Its end is the farthest any placeholder reads: up to its NUL,
// `number` bytes, or a name's bytes.
void FindMessageScratch(EngineContext* ctx, const char* text, int32_t number, char** at,
                        int32_t* bytes) {
  int32_t freeBytes = 0;
  Cell* freeStart = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &freeStart);
  char* scratch = reinterpret_cast<char*>(freeStart);
  int32_t capacity = freeBytes / 2;
  const auto textAt = reinterpret_cast<uintptr_t>(text);
  const auto scratchAt = reinterpret_cast<uintptr_t>(scratch);
  if (text != nullptr && textAt >= scratchAt &&
      textAt - scratchAt < static_cast<uintptr_t>(capacity)) {
    const auto offset = static_cast<int32_t>(textAt - scratchAt);
    const int32_t room = freeBytes - offset;
    int32_t extent = static_cast<int32_t>(strnlen(text, static_cast<size_t>(room)));
    extent = std::max(extent, std::min(std::max(number, kShownNameBytes), room));
    const int32_t from = std::max(capacity, offset + extent);
    scratch += from;
    capacity = freeBytes - from;
  }
  *at = scratch;
  *bytes = capacity;
}

// "%c": a printable character quoted, else its code in hex.
void PutCharacterCode(TextOut* out, int32_t number) {
  if (number >= 32 && number <= 126) {
    const char c = static_cast<char>(number);
    out->Quoted(&c, 1);
  } else if (number >= 0) {
    FormatHexInt(out->buffer, &out->position, static_cast<uint32_t>(number),
                 {.minDigits = 2, .alternate = true}, out->capacity - 1);
  }
}

// "%t": the phrase; the location goes where a list begins (kErrorListMark,
// *listAt).
void PutPhrase(TextOut* out, const char* text, int32_t* listAt) {
  const int32_t length = TextLength(text);
  int32_t mark = 0;
  while (mark < length && text[mark] != kErrorListMark) ++mark;
  out->Chars(text, mark);
  if (mark < length) {
    *listAt = out->position;
    out->Chars(text + mark + 1, length - mark - 1);
  }
}

// "%v": the variable's name, quoted; false where there is none.
bool PutVariableName(EngineContext* ctx, int32_t variableSlot, const char* text, TextOut* out) {
  const char* name = nullptr;
  int32_t nameLength = 0;
  bool given = false;
  if (variableSlot == kVariableNamedByText) {
    given = text != nullptr;
    name = text;
    while (given && nameLength < kShownNameBytes && IsIdentifierChar(text[nameLength])) {
      ++nameLength;
    }
  } else {
    given = variableSlot >= 0 && FrameVariableName(ctx, variableSlot, &name, &nameLength);
  }
  if (given) out->Quoted(name, nameLength);
  return given;
}

// "%z": the memory a block needs (`number` cells): below a kilobyte in
// bytes, else as the memory's sizes are said.
void PutNeededSize(TextOut* out, int32_t number) {
  const uint64_t bytes = uint64_t{8} * static_cast<uint32_t>(number);
  out->Text(" (needs ");
  if (bytes < 1024) {
    out->Decimal(static_cast<int32_t>(bytes));
    out->Text(" bytes)");
  } else {
    char size[32];
    const int32_t n = AppendBlockSize(bytes, size, 0);
    out->Chars(size, n);
    out->Char(')');
  }
}

// Writes what the placeholder (the letter after "%", t[*i] the character
// after it) stands for; false where the detail it names is missing.
bool ExpandPlaceholder(EngineContext* ctx, const MessageDetails& d, char placeholder,
                       const char* t, int32_t* i, TextOut* out, int32_t* listAt) {
  const char* text = d.text;
  const int32_t number = d.number;
  bool given = true;
  switch (placeholder) {
    case 'S':
      given = text != nullptr && number > 0;
      if (given) out->Quoted(text, number);
      break;
    case 'c':
      PutCharacterCode(out, number);
      break;
    case 'e':
      out->Decimal(d.code);
      break;
    case 'f': {
      const char* symbol = nullptr;
      int32_t symbolLength = 0;
      given = d.functionSymbol != 0 &&
              GetSymbolText(ctx, d.functionSymbol, &symbol, &symbolLength) == 0;
      if (given) out->Quoted(symbol, symbolLength);
      break;
    }
    case 'i':
      if (number >= 0) {
        out->Decimal(number);
      } else {
        // No index: "(%i)" disappears with its parentheses.
        if (*i >= 3 && t[*i - 3] == '(' && t[*i] == ')') {
          if (out->position > 0 && out->buffer[out->position - 1] == '(') --out->position;
          ++*i;
        }
        if (t[*i] == ' ') ++*i;
      }
      break;
    case 'n': {
      given = text != nullptr;
      if (given) {
        int32_t n = 0;
        while (n < kShownNameBytes && IsIdentifierChar(text[n])) ++n;
        out->Quoted(text, n);
      }
      break;
    }
    case 's':
      given = text != nullptr;
      if (given) out->Quoted(text, TextLength(text));
      break;
    case 't':
      given = text != nullptr;
      if (given) {
        PutPhrase(out, text, listAt);
      } else if (out->position >= 2 && out->buffer[out->position - 2] == ':') {
        out->position -= 2;  // no phrase: its ": " goes too
      }
      break;
    case 'v':
      given = PutVariableName(ctx, d.variableSlot, text, out);
      break;
    case 'z':
      given = number > 0;
      if (given) PutNeededSize(out, number);
      break;
    default:
      break;  // an unknown placeholder stands for nothing
  }
  return given;
}

int BuildAndStoreMessage(EngineContext* ctx, int32_t code, int32_t variableSlot,
                         int32_t functionSymbol, int32_t number, const char* text,
                         ErrorPlace place) {
  char* scratch = nullptr;
  int32_t capacity = 0;
  FindMessageScratch(ctx, text, number, &scratch, &capacity);
  // A nearly full data stack still gets a short message.
  char local[kErrorTextBufferSize];
  if (capacity < kErrorTextBufferSize) {
    scratch = local;
    capacity = kErrorTextBufferSize;
  }

  TextOut out{scratch, 0, capacity};
  const MessageDetails details{code, variableSlot, functionSymbol, number, text};
  int32_t listAt = -1;  // where a list begins, -1 for none
  const ErrorRecord* record = FindErrorRecord(ctx, code, true);
  if (record == nullptr) {
    out.Text("Error ");
    out.Decimal(code);
  } else {
    const char* t = record->message;
    int32_t i = 0;
    while (t[i] != '\0') {
      if (t[i] != '%') {
        out.Char(t[i++]);
        continue;
      }
      const char placeholder = t[i + 1];
      if (placeholder == '\0') break;
      i += 2;
      const bool given = ExpandPlaceholder(ctx, details, placeholder, t, &i, &out, &listAt);
      // A missing detail leaves no double blank behind.
      if (!given && t[i] == ' ') ++i;
    }
  }
  out.Finish();
  const bool stored = StoreMessage(ctx, code, out.buffer, out.position, true, place, listAt);
  // A compile error of a text that eval runs is raised in the text's frame,
  // which the failed compile leaves before eval runs again.
  const bool canRunAgain =
      !stored && (place == ErrorPlace::kRunningText ? TextOfInstructionCanRunAgain(ctx)
                                                    : InstructionCanRunAgain(ctx));
  return MessageOrGrowthIf(ctx, code, stored, canRunAgain);
}

// False when the message found no room in variable memory. The location
// goes at listAt (where a list begins) when that lies inside the text, else
// at its end.
bool StoreMessage(EngineContext* ctx, int32_t code, const char* text, int32_t length,
                  bool withLocation, ErrorPlace place, int32_t listAt) {
  if (ctx->pendingErrorBlock > 0) FreeVariableBlock(ctx, ctx->pendingErrorBlock);
  ctx->pendingErrorBlock = -1;
  if (code == 0 && text == nullptr) return true;
  if (text == nullptr) {
    const ErrorRecord* record = FindErrorRecord(ctx, code, false);
    text = record != nullptr ? record->message : "Error";
    length = -1;
  }
  if (length < 0) length = TextLength(text);
  if (place == ErrorPlace::kSource) {
    ctx->errorCode = code;
  } else {
    SetErrorLocation(ctx, code, 0);
  }

  // The suffix " (location;line)" for a line above 1.
  char suffix[kLocationTextSize + 16];
  TextOut tail{suffix, 0, static_cast<int32_t>(sizeof suffix)};
  if (withLocation) {
    char location[kLocationTextSize];
    const int32_t line = GetErrorLocationText(ctx, location, kLocationTextSize, nullptr, 0);
    if (line > 1) {
      tail.Text(" (");
      if (location[0] != '\0') {
        tail.Text(location);
        tail.Char(';');
      }
      tail.Decimal(line);
      tail.Char(')');
    }
  }
  tail.Finish();

  const int64_t bytes = static_cast<int64_t>(length) + tail.position + 1;
  const int64_t cells = kErrorBlockTextCell + (bytes + 7) / 8;
  if (cells > kMaxVariableBlockCells) return true;  // no block holds it: the plain message stands
  int32_t index = 0;
  // The message may stay for long (lasterr keeps it): it goes to the end of
  // the free room, not into a gap a large value may need again.
  if (AllocVariableBlockAtEnd(ctx, static_cast<int32_t>(cells), &index) != 0) return false;
  Cell* data = VariableBlockData(ctx, index);
  SetCellDouble(data, static_cast<double>(code));
  SetCellDouble(data + kErrorBlockLengthCell, static_cast<double>(length + tail.position));
  char* message = reinterpret_cast<char*>(data + kErrorBlockTextCell);
  // The list moves first, then the text before it, then the location
  // between them: the text may lie where the message goes.
  const int32_t at = listAt >= 0 && listAt < length ? listAt : length;
  std::memmove(message + at + tail.position, text + at, static_cast<size_t>(length - at));
  std::memmove(message, text, static_cast<size_t>(at));
  std::memcpy(message + at, suffix, static_cast<size_t>(tail.position));
  message[length + tail.position] = '\0';
  ctx->pendingErrorBlock = index;
  return true;
}

}  // namespace

int RaiseErrorById(EngineContext* ctx, const char* identifier, int32_t identifierLength,
                   const char* message, int32_t messageLength) {
  if (identifier != nullptr && identifierLength < 0) identifierLength = TextLength(identifier);
  if (message != nullptr && messageLength < 0) messageLength = TextLength(message);
  int32_t code = kUser;
  if (identifier != nullptr && identifierLength > 0) {
    code = ErrorCodeFromId(ctx, identifier, identifierLength);
    if (code == 0) {
      if (int rc = InternSymbol(ctx, identifier, identifierLength, kUserIdentifierLimit, &code);
          rc != 0) {
        return rc;
      }
    }
  }
  bool stored = true;
  if (message != nullptr && messageLength > 0) {
    stored = StorePendingError(ctx, code, message, messageLength, true);
  }
  return MessageOrGrowth(ctx, code, stored);
}

int32_t ErrorCodeFromId(EngineContext* ctx, const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length < 0) length = TextLength(text);
  if (length < kIdentifierPrefixLength ||
      std::memcmp(text, kIdentifierPrefix, kIdentifierPrefixLength) != 0) {
    return 0;
  }
  const char* rest = text + kIdentifierPrefixLength;
  const int32_t restLength = length - kIdentifierPrefixLength;
  const LibraryFunctionRecord* hook = nullptr;
  while ((hook = FindLibraryFunctionRecord(ctx, kErrorTableHookName, hook, 0, nullptr)) !=
         nullptr) {
    const ErrorRecord* table = hook->function != nullptr ? ErrorTableOfRecord(hook) : nullptr;
    if (table == nullptr) continue;
    for (const ErrorRecord* r = table; r->message != nullptr; ++r) {
      if (r->identifier != nullptr && TextEquals(rest, restLength, r->identifier, -1, false)) {
        return r->code;
      }
    }
  }
  return 0;
}

void StashHostErrorForSandbox(EngineContext* ctx) {
  if (ctx->hostErrorStashed != 0 || ctx->currentFrame < 0) return;
  ctx->hostErrorStashed = 1;
  ctx->hostErrorFrame = ctx->currentFrame;
  ctx->hostLastErrorBlock = ctx->lastErrorBlock;
  ctx->hostErrorCode = ctx->errorCode;
  ctx->lastErrorBlock = -1;
  ctx->errorCode = 0;
}

void RestoreHostErrorAfterSandbox(EngineContext* ctx, bool unwinding) {
  if (ctx->hostErrorStashed == 0 || ctx->currentFrame >= ctx->hostErrorFrame) return;
  ctx->hostErrorStashed = 0;
  ctx->hostErrorFrame = -1;
  // An error on its way out of the sandbox is the host's last error now;
  // otherwise the host's own comes back.
  if (unwinding && (ctx->lastErrorBlock > 0 || ctx->pendingErrorBlock > 0)) {
    if (ctx->hostLastErrorBlock > 0) FreeVariableBlock(ctx, ctx->hostLastErrorBlock);
  } else {
    if (ctx->lastErrorBlock > 0) FreeVariableBlock(ctx, ctx->lastErrorBlock);
    ctx->lastErrorBlock = ctx->hostLastErrorBlock;
    if (ctx->pendingErrorBlock <= 0) ctx->errorCode = ctx->hostErrorCode;
  }
  ctx->hostLastErrorBlock = -1;
}

void CommitPendingError(EngineContext* ctx) {
  if (ctx->lastErrorBlock > 0) FreeVariableBlock(ctx, ctx->lastErrorBlock);
  ctx->lastErrorBlock = -1;
  if (ctx->pendingErrorBlock > 0) {
    ctx->lastErrorBlock = ctx->pendingErrorBlock;
    ctx->pendingErrorBlock = -1;
  }
}

void DiscardPendingError(EngineContext* ctx) {
  if (ctx->pendingErrorBlock > 0) FreeVariableBlock(ctx, ctx->pendingErrorBlock);
  ctx->pendingErrorBlock = -1;
}

int32_t LastErrorCode(EngineContext* ctx) {
  const int32_t index = ctx->lastErrorBlock;
  if (index > 0 && index < ctx->varSize) {
    const double stored = CellDouble(VariableBlockData(ctx, index));
    if (stored >= INT32_MIN && stored <= INT32_MAX) return static_cast<int32_t>(stored);
  }
  return ctx->errorCode;
}

void GetErrorText(EngineContext* ctx, int32_t code, bool fresh, char* buffer, int32_t capacity,
                  int32_t* length) {
  int32_t n = 0;
  if (buffer != nullptr && capacity > 0) {
    if (fresh && code > 0 && ctx->pendingErrorBlock > 0) {
      CommitPendingError(ctx);
      CopyLastErrorText(ctx, buffer, capacity, &n);
    } else if ((fresh && code >= 0 && code != kUser) || ctx->lastErrorBlock <= 0) {
      BuildTableText(ctx, code, buffer, capacity, &n);
    } else {
      CopyLastErrorText(ctx, buffer, capacity, &n);
    }
  }
  if (length != nullptr) *length = n;
}

void ReportError(EngineContext* ctx, int32_t code, bool store) {
  char text[kErrorTextBufferSize];
  int32_t length = 0;
  GetErrorText(ctx, code, store, text, kErrorTextBufferSize, &length);
  // A stored message that fills the buffer is shown and kept whole: the
  // buffer's size serves hosts that read texts into one, and a message cut
  // there would lose its end and its location.
  const char* shown = text;
  const char* last = nullptr;
  int32_t lastLength = 0;
  if (length == kErrorTextBufferSize - 1 &&
      ErrorBlockText(ctx, ctx->lastErrorBlock, &last, &lastLength) && lastLength > length &&
      std::memcmp(last, text, static_cast<size_t>(length)) == 0) {
    shown = last;
    length = lastLength;
  }
  if (store && shown != last) {
    StorePendingError(ctx, code, text, length, false);
    CommitPendingError(ctx);
  }
  // The message shows an error that is being reported already: a failed
  // write of it has nowhere further to go. It may hold what the
  // application wrote (an error's text, a value): its control characters
  // are written as escapes, which no terminal acts on.
  if (length > 0) {
    (void)WriteShownText(shown, length, [](void* data, const char* part, int32_t n) {
      auto* c = static_cast<EngineContext*>(data);
      return c->services->fdWrite(c, 2, part, n);
    }, ctx);
    (void)ctx->services->fdWriteNewline(ctx, 2);
  }
}

void ReportFailedPendingCall(EngineContext* ctx, int32_t code) {
  if (code == 0 || (code >= kSuspended && code <= kDebugging)) return;
  ReportError(ctx, code, true);
}

void SetErrorContextName(EngineContext* ctx, const char* name, int32_t length) {
  if (name == nullptr) {
    ctx->errorContextName[0] = '\0';
    return;
  }
  if (length < 0) length = TextLength(name);
  // The last byte stays a NUL so the field always reads as one text.
  if (length > kErrorContextNameSize - 1) length = kErrorContextNameSize - 1;
  std::memmove(ctx->errorContextName, name, static_cast<size_t>(length));
  ctx->errorContextName[length] = '\0';
}

int PushErrorIdentifier(EngineContext* ctx, int32_t code) {
  if (code < 0) {
    const char* text = nullptr;
    int32_t length = 0;
    if (GetSymbolText(ctx, code, &text, &length) == 0) return PushByteString(ctx, length, text);
  } else if (code > 0) {
    if (const ErrorRecord* record = FindErrorRecord(ctx, code, false); record != nullptr) {
      int32_t capacity = kTextBufferAllFree;
      char* buffer = nullptr;
      if (int rc = PushByteTextBuffer(ctx, &capacity, &buffer); rc != 0) return rc;
      int32_t position = 0;
      // The buffer is a char row, not a C text: every byte may be used.
      AppendChars(buffer, &position, kIdentifierPrefix, kIdentifierPrefixLength, capacity + 1);
      AppendText(buffer, &position, record->identifier, capacity + 1);
      FinishByteTextBuffer(ctx, position);
      return kOk;
    }
  }
  return PushByteString(ctx, 0, "");
}

int PushLastErrorInfo(EngineContext* ctx, int32_t count, ErrorInfoKind kind) {
  // Growth failures must leave the stack as it was, so that the
  // instruction can run again once the host has grown the block.
  const int32_t startTop = ctx->descTop;
  auto fail = [ctx, startTop](int rc) {
    DropValues(ctx, 0, (ctx->descTop - startTop) / 3);
    return rc;
  };
  const int32_t code = ctx->errorCode;
  if (count >= 2) {
    // The identifier of the message given with it: the last error's code
    // (the current code is cleared when a command line starts, while the
    // last error stays).
    if (int rc = PushErrorIdentifier(ctx, LastErrorCode(ctx)); rc != 0) return fail(rc);
  }
  int32_t capacity = kTextBufferAllFree;
  char* buffer = nullptr;
  if (int rc = PushEncodedTextBuffer(ctx, &capacity, &buffer); rc != 0) return fail(rc);
  int32_t length = 0;
  GetErrorText(ctx, code, false, buffer, capacity, &length);
  if (int rc = FinishEncodedTextBuffer(ctx, length); rc != 0) return fail(rc);
  if (kind != ErrorInfoKind::kStructure) return kOk;
  // The field names may take the pool's reserved bytes: a full pool is an
  // error a catch receives too.
  if (int rc = InternReservedSymbol(ctx, "message", 7, nullptr); rc != 0) return fail(rc);
  if (int rc = InternReservedSymbol(ctx, "identifier", 10, nullptr); rc != 0) return fail(rc);
  if (int rc = PackValuesIntoList(ctx, 1, false, "message", 7); rc != 0) return fail(rc);
  if (int rc = PushErrorIdentifier(ctx, LastErrorCode(ctx)); rc != 0) return fail(rc);
  if (int rc = PackValuesIntoList(ctx, 1, true, "identifier", 10); rc != 0) return fail(rc);
  return kOk;
}

void PrintTraceback(EngineContext* ctx, int32_t code) {
  ReportError(ctx, code, false);
  int32_t frame = ctx->currentFrame;
  if (!ValidFrame(ctx, frame)) return;
  const int32_t* current = ctx->descBase + frame;
  if (current[kFrameLink] <= 0 || current[kFrameCallerSegment] == 0) return;

  // The stretch from `at` that repeats one cycle of frames most often is
  // written once, then its count: a recursion through an anonymous function
  // repeats two frames, and a frame equal to the one before is a cycle of
  // one. Of two cycles that cover as many frames the shorter is taken.
  int32_t at = FirstShownFrame(ctx, frame - current[kFrameLink]);
  for (int32_t passed = 0; at >= 0 && passed < kTracebackFrameLimit;) {
    int32_t cycle = 1;
    int32_t repeats = 1;
    int32_t ahead = at;
    for (int32_t length = 1; length <= kTracebackCycleMost; ++length) {
      ahead = NextShownFrame(ctx, ahead);
      if (ahead < 0) break;
      // Frames that equal the frame `length` before them.
      int32_t matched = 0;
      for (int32_t a = at, b = ahead; b >= 0 && matched < kTracebackFrameLimit &&
                                       SameFrameLine(ctx, a, b);
           a = NextShownFrame(ctx, a), b = NextShownFrame(ctx, b)) {
        ++matched;
      }
      const int32_t times = 1 + matched / length;
      if (times >= 2 && int64_t{times} * length > int64_t{repeats} * cycle) {
        cycle = length;
        repeats = times;
      }
    }
    for (int32_t k = 0; k < cycle; ++k) {
      const int32_t* w = ctx->descBase + at;
      WriteFrameLine(ctx, w[kFrameLineFunction], w[kFrameLine]);
      at = NextShownFrame(ctx, at);
    }
    if (repeats > 1) {
      WriteRecursiveCalls(ctx, repeats);
      for (int32_t k = cycle; k < repeats * cycle && at >= 0; ++k) at = NextShownFrame(ctx, at);
    }
    passed += repeats * cycle;
  }
}

void PrintTaskTraceback(EngineContext* ctx, int32_t code) {
  const StackRegionSet* task = GetCurrentTaskRecord(ctx);
  if (task == nullptr) {
    PrintTraceback(ctx, code);
    return;
  }
  // The task's function is that of its outermost frame, the one its start
  // entered.
  int32_t function = -1;
  for (int32_t frame = ctx->currentFrame, visited = 0;
       ValidFrame(ctx, frame) && visited < kTracebackFrameLimit; ++visited) {
    const int32_t* w = ctx->descBase + frame;
    if (HasSourceLine(w)) function = w[kFrameLineFunction];
    if (w[kFrameCallerSegment] == 0 || w[kFrameLink] <= 0) break;
    frame -= w[kFrameLink];
  }
  const EngineServices* s = ctx->services;
  (void)s->fdWrite(ctx, 2, "Task ", 5);
  (void)s->fdWriteNumber(ctx, 2, static_cast<double>(task->taskId));
  if (function == -2) {
    (void)s->fdWrite(ctx, 2, " (inline)", 9);
  } else if (function >= 0) {
    (void)s->fdWrite(ctx, 2, " (", 2);
    WriteFunctionName(ctx, function);
    (void)s->fdWrite(ctx, 2, ")", 1);
  }
  (void)s->fdWrite(ctx, 2, ": ", 2);
  PrintTraceback(ctx, code);
}

}  // namespace qel
