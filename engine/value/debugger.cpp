// Debugger support: breakpoints, stops and steps, frame variables and the
// debugger commands.
#include "engine/value/debugger.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_names.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Names longer than this are not function names; messages show at most this.
constexpr int32_t kNameBuffer = 2 * kMaxNameLength + 3;  // CLASS::NAME and a NUL
constexpr char kInterruptOption[] = "-interrupt";
constexpr char kInterruptStatus[] = "Interrupt key enters debugging mode";
constexpr char kInlineName[] = "(inline)";
// A function source shown by dbtype: one line number of at most 6 digits.
constexpr int32_t kLineNumberWidth = 5;

// The pointer goes straight into variable memory and is built from the block index on each call,
// so fetch it again once the list's block has been replaced, as AddBreakpoint does.
Breakpoint* Entries(EngineContext* ctx) {
  return reinterpret_cast<Breakpoint*>(VariableBlockData(ctx, ctx->breakpointList));
}

// The size bits of the block header count cells, and a Breakpoint is exactly one cell, so the
// result is also the number of entries that fit. Callers check that breakpointList is above 0
// first, since there is no header to read otherwise.
int32_t ListCapacity(EngineContext* ctx) {
  return static_cast<int32_t>(*VariableBlockHeader(ctx, ctx->breakpointList) & kBlockSizeMask);
}

// The user function a name designates from the running frame's library.
int32_t FindFunction(EngineContext* ctx, const char* name, int32_t length) {
  // An empty or absent name gives -1, the same result as an unknown one, so callers need a single
  // test.
  if (name == nullptr || length <= 0) return -1;
  // The running library's functions, then those of the base library, which
  // every library sees.
  const int32_t library = std::max(GetCurrentLibraryIndex(ctx), 0);
  // A function of the running library wins over one of the same name in library 0. When the
  // running library is 0 already, the second search would only repeat the first and is skipped.
  const int32_t function = FindUserFunctionByText(ctx, name, length, library);
  return function >= 0 || library == 0 ? function : FindUserFunctionByText(ctx, name, length, 0);
}

int RaiseUnknownFunction(EngineContext* ctx, const char* name, int32_t length) {
  char shown[kNameBuffer] = {};
  // The clamp keeps the last byte of the zeroed buffer as the NUL, and a length of 0 or less
  // copies nothing.
  std::memcpy(shown, name, static_cast<size_t>(std::clamp(length, 0, kNameBuffer - 1)));
  return RaiseError(ctx, kUndefFun, -1, 0, -1, shown);
}

// Callers test the block index with "> 0", so -1 reads as no list. Index and count are reset
// together because the loops over the entries rely on the count alone.
void FreeList(EngineContext* ctx) {
  if (ctx->breakpointList > 0) FreeVariableBlock(ctx, ctx->breakpointList);
  ctx->breakpointList = -1;
  ctx->breakpointCount = 0;
}

// The frame whose variables the debugger shows: the innermost with
// variables or a line function (the base frame ends the walk).
int32_t VariablesFrame(const EngineContext* ctx) {
  // A line function of -2 marks an inline function, which counts here like a real one. The base
  // frame is returned even when it has no variables; a negative result means there was no frame at
  // all.
  int32_t frame = ctx->currentFrame;
  while (frame >= 0 && !IsBaseFrame(ctx, frame)) {
    const int32_t* f = FrameAt(ctx, frame);
    if (f[kFrameSlotCount] > 0 || f[kFrameLineFunction] >= 0 || f[kFrameLineFunction] == -2) break;
    frame = PreviousFrame(ctx, frame);
  }
  return frame;
}

// The names of a frame: inside it, in code memory or on the data stack;
// null when they are elsewhere or do not fit their region.
const char* FrameNameArea(const EngineContext* ctx, int32_t frame, int32_t slots,
                          bool dataStackToo) {
  // Three places are tried in order: the frame itself, code memory, the data stack. The size is
  // worked out in 64 bits so that a large slot count cannot wrap the bounds checks below.
  const int32_t* f = FrameAt(ctx, frame);
  const int32_t kept = f[kFrameNamesKept];
  const int64_t bytes = int64_t{kSlotNameBytes} * slots;
  if (kept > 0) {
    // Inside the frame the names follow the header and one word for each of the kept slots, hence
    // the offset by kept and not by slots.
    if (slots > kept) return nullptr;
    return reinterpret_cast<const char*>(f + kFrameHeaderWords + kept);
  }
  const int32_t where = f[kFrameNamesAt];
  if (where > 0) {
    // Code positions count 16-bit words, so both sides are doubled to bytes. With names at word
    // 100 and 3 slots of 32 bytes, the end is 200 + 96 = 296, which needs a codeSize of at least
    // 148.
    if (2 * int64_t{where} + bytes > 2 * int64_t{ctx->codeSize}) return nullptr;
    return reinterpret_cast<const char*>(ctx->codeBase + where);
  }
  if (where < -1 && dataStackToo) {
    // A value below -1 is a negated byte offset into the data stack, whose cells have 8 bytes. For
    // -64 and 3 slots the names end at 64 + 96 = 160, so at least 20 cells must be in use; -1
    // itself means no names.
    if (-int64_t{where} + bytes > 8 * int64_t{ctx->dataUsed}) return nullptr;
    return reinterpret_cast<const char*>(ctx->dataBase) - int64_t{where};
  }
  return nullptr;
}

// A name that fills all its bytes has no NUL, so the scan must stop at kSlotNameBytes, and the
// result is a length to use instead of strlen.
int32_t NameLength(const char* name) {
  int32_t n = 0;
  while (n < kSlotNameBytes && name[n] != '\0') ++n;
  return n;
}

// The listings' writes keep the first failing code in *failure, which the
// command returns once its listing is through.
void WriteText(EngineContext* ctx, int32_t fd, const char* text, int32_t length, int* failure) {
  // A failed write does not end the listing; the later lines are still tried and the caller looks
  // at the code at the end.
  KeepFirstFailure(failure, ctx->services->fdWrite(ctx, fd, text, length));
}

void WriteLine(EngineContext* ctx, int32_t fd, const char* text, int32_t length, int* failure) {
  WriteText(ctx, fd, text, length, failure);
  KeepFirstFailure(failure, ctx->services->fdWriteNewline(ctx, fd));
}

// Appends ";" and the line to a text at *position within capacity.
void AppendLine(char* buffer, int32_t* position, int32_t line, int32_t capacity) {
  if (*position + 1 < capacity) buffer[(*position)++] = ';';
  FormatDecimalInt(buffer, position, line, NumberFormat{}, capacity - 1);
  buffer[std::min(*position, capacity - 1)] = '\0';
}

// A line argument: digits only when text (kBadArg otherwise), or a number.
int ReadLineArg(EngineContext* ctx, int32_t depth, int32_t* line) {
  if (IsCharArg(ctx, depth)) {
    char text[16] = {};
    int32_t length = 0;
    if (GetNameStringArgToBuffer(ctx, depth, text, sizeof text - 1, &length) != kOk ||
        length == 0) {
      return kBadArg;
    }
    int64_t value = 0;
    for (int32_t i = 0; i < length; ++i) {
      // Signs and blanks are refused too, so a text "-1" is kBadArg and cannot reach
      // RemoveBreakpoints as its "all lines" value.
      if (text[i] < '0' || text[i] > '9') return kBadArg;
      value = value * 10 + (text[i] - '0');
      // Testing after each digit refuses 2147483648 while 2147483647 passes, and keeps the 64-bit
      // sum far from overflow.
      if (value > INT32_MAX) return kBadArg;
    }
    *line = static_cast<int32_t>(value);
    return kOk;
  }
  return GetIntScalarArg(ctx, depth, false, line);
}

// Only the letters of a are folded, so b must be given in lower case. The lengths are compared
// first, which makes "o" or "once" differ from "on".
bool EqualsIgnoringCase(const char* a, int32_t length, const char* b) {
  const int32_t n = static_cast<int32_t>(std::strlen(b));
  if (n != length) return false;
  for (int32_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The innermost frame with a step state, or the last one reachable.
int32_t SteppingFrame(EngineContext* ctx) {
  // Falling back to the outermost frame means a step always has a frame to mark; the result is
  // negative only when there is no current frame.
  int32_t frame = ctx->currentFrame;
  int32_t last = frame;
  while (frame >= 0) {
    if (FrameAt(ctx, frame)[kFrameStepState] != 0) return frame;
    last = frame;
    frame = PreviousFrame(ctx, frame);
  }
  return last;
}

}  // namespace

int GetFunctionSourceLine(EngineContext* ctx, int32_t function, int32_t line, const char** text,
                          int32_t* length) {
  // The descriptor stack is made of 4-byte words, so its free words times 4 give the bytes
  // available. Nothing is reserved by moving descTop, which is why a later push overwrites the
  // text.
  const int64_t capacity = (int64_t{ctx->descCapacity} - ctx->descTop) * 4;
  char* buffer = reinterpret_cast<char*>(ctx->descBase + ctx->descTop);
  int32_t size = 0;
  int32_t at = 0;
  if (int rc = GetFunctionSource(ctx, function, buffer,
                                 static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)),
                                 &size, &at, nullptr);
      rc != kOk) {
    return rc;
  }
  int32_t start = 0;
  for (;;) {
    int32_t end = start;
    while (end < size && buffer[end] != '\n' && buffer[end] != '\r') ++end;
    int32_t next = end;
    // CR, LF and the pair CR LF each count as one line end; the order of the two tests is what
    // keeps a pair from counting twice.
    if (next < size && buffer[next] == '\r') ++next;
    if (next < size && buffer[next] == '\n') ++next;
    // A line end that closes the text starts no further line, so asking beyond the text gives the
    // last real line and not an empty one.
    if (at >= line || next >= size) {
      *text = buffer + start;
      *length = end - start;
      return kOk;
    }
    start = next;
    ++at;
  }
}

bool IsDebuggerStopped(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 && FrameAt(ctx, ctx->currentFrame)[kFrameStopSegment] != 0;
}

int ResumeFromDebugStop(EngineContext* ctx) {
  // Without a stopped frame nothing is unwound: the failure is an ordinary
  // error that a try around the command can catch.
  bool stopped = false;
  for (int32_t frame = ctx->currentFrame; frame >= 0 && !stopped;
       frame = PreviousFrame(ctx, frame)) {
    stopped = FrameAt(ctx, frame)[kFrameStopSegment] != 0;
    // The base frame is itself looked at before the walk ends, so a stop in it is found, while
    // frames beyond it are not considered.
    if (IsBaseFrame(ctx, frame)) break;
  }
  if (!stopped) return kBadContext;
  UnwindFrames(ctx, -1);
  if (ctx->currentFrame < 0) return kBadContext;
  int32_t* f = FrameAt(ctx, ctx->currentFrame);
  // The search above only showed that some frame is stopped. The frame that is current after the
  // unwinding is tested again, because its stop position is about to become the code position.
  if (f[kFrameStopSegment] == 0) return kBadContext;
  ctx->codeSegment = f[kFrameStopSegment];
  ctx->nestedRun = 0;
  ctx->codeOffset = f[kFrameStopOffset];
  // The segment is also the mark of a stopped frame, so it is cleared only after being copied to
  // codeSegment. From here on IsDebuggerStopped is false for this frame.
  f[kFrameStopSegment] = 0;
  // The engine stays stopped until the debugger lets it go.
  if (ctx->errorCode == kDebugging) ctx->errorCode = 0;
  return kOk;
}

int AddBreakpoint(EngineContext* ctx, const char* name, int32_t length, int32_t line) {
  const int32_t function = FindFunction(ctx, name, length);
  if (function < 0) return RaiseUnknownFunction(ctx, name, length);
  // With room for 8 entries and 8 in use, 9 > 8 asks for a block of 16 cells. The list grows by a
  // fixed step and does not double.
  if (ctx->breakpointList <= 0 || ctx->breakpointCount + 1 > ListCapacity(ctx)) {
    const int32_t old = ctx->breakpointList > 0 ? ListCapacity(ctx) : 0;
    if (old > kMaxVariableBlockCells - kBreakpointGrowth) return kVarOverflow;
    int32_t block = 0;
    // The new block is obtained before the old one is touched, so a failure returns with the
    // existing breakpoints intact.
    if (int rc = AllocVariableBlock(ctx, old + kBreakpointGrowth, &block); rc != kOk) return rc;
    if (ctx->breakpointList > 0) {
      std::memcpy(VariableBlockData(ctx, block), Entries(ctx),
                  static_cast<size_t>(ctx->breakpointCount) * sizeof(Breakpoint));
      FreeVariableBlock(ctx, ctx->breakpointList);
    }
    ctx->breakpointList = block;
  }
  // No search for an equal entry is made: setting the same breakpoint twice stores it twice, and
  // dbstatus lists it twice. Removing it by name and line takes out both.
  Entries(ctx)[ctx->breakpointCount++] = Breakpoint{function, line};
  return kOk;
}

int RemoveBreakpoints(EngineContext* ctx, const char* name, int32_t length, int32_t line) {
  // With no breakpoints the name is not looked up, so even an unknown function gives kOk here.
  if (ctx->breakpointList <= 0 || ctx->breakpointCount == 0) return kOk;
  Breakpoint* entries = Entries(ctx);
  if (name == nullptr) {
    if (line < 0) {
      FreeList(ctx);
      return kOk;
    }
    if (line >= ctx->breakpointCount) return kOutOfRangeArg;
    // The ranges overlap, hence memmove. Removing index 1 of 5 entries moves 5 - 1 - 1 = 3 entries
    // down, and the indexes of those after it drop by one.
    std::memmove(entries + line, entries + line + 1,
                 static_cast<size_t>(ctx->breakpointCount - line - 1) * sizeof(Breakpoint));
    ctx->breakpointCount -= 1;
  } else {
    const int32_t function = FindFunction(ctx, name, length);
    if (function < 0) return RaiseUnknownFunction(ctx, name, length);
    // The entries that stay are moved down in place. This is sound because kept never exceeds i,
    // and it preserves their order and so the relative order of the indexes.
    int32_t kept = 0;
    for (int32_t i = 0; i < ctx->breakpointCount; ++i) {
      const Breakpoint b = entries[i];
      const bool removed = b.function == function && (line < 0 || b.line == line);
      if (!removed) entries[kept++] = b;
    }
    ctx->breakpointCount = kept;
  }
  // An emptied list gives its block back at once; the next AddBreakpoint starts again from a
  // capacity of 0.
  if (ctx->breakpointCount == 0) FreeList(ctx);
  return kOk;
}

int32_t GetBreakpointCount(const EngineContext* ctx) { return ctx->breakpointCount; }

const Breakpoint* GetBreakpoint(EngineContext* ctx, int32_t which) {
  // The pointer leads into the list's block, so do not hold it across AddBreakpoint or
  // RemoveBreakpoints, which may free that block or shift its entries.
  if (which < 0 || which >= ctx->breakpointCount || ctx->breakpointList <= 0) return nullptr;
  return Entries(ctx) + which;
}

bool IsBreakpointAt(EngineContext* ctx, int32_t function, int32_t line) {
  if (ctx->breakpointList <= 0) return false;
  const Breakpoint* entries = Entries(ctx);
  for (int32_t i = 0; i < ctx->breakpointCount; ++i) {
    if (entries[i].function == function && entries[i].line == line) return true;
  }
  return false;
}

bool BlockStopsOnEntry(EngineContext* ctx, const int16_t* block) {
  // The marker's operand is the function index. A block that does not begin with a marker never
  // stops on entry, even when the stop is set for every function, because the test of the opcode
  // comes first.
  const int16_t* first = block + CodeBlockPrologueWords(block);
  return first[0] == kOpLineMarker && StopsOnEntry(ctx, first[1]);
}

bool StopsOnEntry(EngineContext* ctx, int32_t function) {
  // The setting is -2 for every function, -1 for none, or one function index. As real indexes are
  // not negative, -1 matches no function.
  if (ctx->stopOnEntryFunction == -2 || ctx->stopOnEntryFunction == function) return true;
  if (ctx->breakpointList <= 0) return false;
  const Breakpoint* entries = Entries(ctx);
  for (int32_t i = 0; i < ctx->breakpointCount; ++i) {
    if (entries[i].function == function && entries[i].line <= 0) return true;
  }
  return false;
}

int GetBreakpointText(EngineContext* ctx, int32_t which, bool withLine, char* buffer,
                      int32_t capacity, int32_t* line) {
  if (capacity < 1) return kBadArg;
  int32_t function = -1;
  int32_t at = 0;
  if (which < 0) {
    int32_t frame = ctx->currentFrame;
    // A frame entered from the host is taken to be the command now running, so the stop is looked
    // for one frame further out. Only one such frame is skipped.
    if (frame >= 0 && FrameAt(ctx, frame)[kFrameCallerSegment] == kSegmentNone) {
      frame = PreviousFrame(ctx, frame);
    }
    if (frame < 0 || FrameAt(ctx, frame)[kFrameStopSegment] == 0) return kBadArg;
    function = FrameAt(ctx, frame)[kFrameLineFunction];
    at = FrameAt(ctx, frame)[kFrameLine];
  } else {
    const Breakpoint* b = GetBreakpoint(ctx, which);
    if (b == nullptr) return kOutOfRangeArg;
    function = b->function;
    at = b->line;
  }
  // For a function below 0, such as the -2 of an inline function, no name is written, so the text
  // is empty or, with the line, something like ";12".
  int32_t position = 0;
  buffer[0] = '\0';
  if (function >= 0 && capacity > kMaxNameLength) {
    if (int rc = GetQualifiedFunctionName(ctx, function, buffer, capacity, &position); rc != kOk) {
      return rc;
    }
  } else if (function >= 0) {
    const char* name = nullptr;
    int32_t length = 0;
    if (int rc = GetFunctionNameText(ctx, function, &name, &length); rc != kOk) return rc;
    // The bare name is cut by hand here because the qualified form is only asked for when the
    // buffer is longer than kMaxNameLength.
    position = std::min(length, capacity - 1);
    std::memcpy(buffer, name, static_cast<size_t>(position));
    buffer[position] = '\0';
  }
  if (withLine) AppendLine(buffer, &position, at, capacity);
  if (line != nullptr) *line = at;
  return kOk;
}

void SetInterruptEntersDebugger(EngineContext* ctx, bool on) {
  ctx->interruptEntersDebugger = on ? 1 : 0;
  // A pending request is dropped whichever way the option is switched, so an earlier interrupt
  // does not act under the new setting.
  ctx->debugRequest = 0;
}

bool GetInterruptEntersDebugger(const EngineContext* ctx) {
  return ctx->interruptEntersDebugger != 0;
}

int SetStopOnFunctionEntry(EngineContext* ctx, bool on, const char* name, int32_t length,
                           int32_t argument) {
  // Switching off leaves -1 and ignores any name without looking it up. An unknown name returns
  // before the assignments below, so the previous setting stays in force.
  int32_t function = -1;
  if (on && name != nullptr && length > 0) {
    function = FindFunction(ctx, name, length);
    if (function < 0) return RaiseUnknownFunction(ctx, name, length);
  } else if (on) {
    function = -2;
  }
  ctx->stopOnEntryFunction = function;
  ctx->stopOnEntryArgument = argument;
  return kOk;
}

const char* GetFrameVariableNamePtr(const EngineContext* ctx, int32_t slot) {
  if (slot < 0) return nullptr;
  int32_t frame = ctx->currentFrame;
  // Unlike VariablesFrame, this walk passes over a frame that has a line function but no
  // variables, so the two can settle on different frames.
  while (frame >= 0 && FrameAt(ctx, frame)[kFrameSlotCount] <= 0 && !IsBaseFrame(ctx, frame)) {
    frame = PreviousFrame(ctx, frame);
  }
  if (frame < 0 || frame + kFrameHeaderWords > ctx->descTop) return nullptr;
  const int32_t* f = FrameAt(ctx, frame);
  // The base frame keeps names for all its slots, defined or not.
  const int32_t slots = f[kFrameNamesKept] > 0 ? f[kFrameNamesKept] : f[kFrameSlotCount];
  if (slot >= slots) return nullptr;
  const char* names = FrameNameArea(ctx, frame, slots, true);
  return names != nullptr ? names + int64_t{kSlotNameBytes} * slot : nullptr;
}

int GetFrameVariableName(EngineContext* ctx, int32_t slot, const char** name, int32_t* length) {
  const int32_t frame = VariablesFrame(ctx);
  if (slot < 0 || frame < 0 || slot >= FrameAt(ctx, frame)[kFrameSlotCount]) {
    return kIndexOutOfRange;
  }
  // Names on the data stack are refused by the last argument, whereas GetFrameVariableNamePtr
  // accepts them.
  const char* names = FrameNameArea(ctx, frame, FrameAt(ctx, frame)[kFrameSlotCount], false);
  if (names == nullptr) return kIndexOutOfRange;
  *name = names + int64_t{kSlotNameBytes} * slot;
  *length = NameLength(*name);
  return kOk;
}

int PushFrameVariable(EngineContext* ctx, int32_t slot) {
  const int32_t frame = VariablesFrame(ctx);
  if (slot < 0 || frame < 0 || slot >= FrameAt(ctx, frame)[kFrameSlotCount]) {
    return kIndexOutOfRange;
  }
  // The names are not used here; the test makes this function accept exactly the slots that
  // GetFrameVariableName can name.
  if (FrameNameArea(ctx, frame, FrameAt(ctx, frame)[kFrameSlotCount], false) == nullptr) {
    return kIndexOutOfRange;
  }
  const int32_t block = ResolveSlotBlock(ctx, FrameAt(ctx, frame)[kFrameHeaderWords + slot]);
  if (block < 0) return kUndefVar;
  const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + block);
  if (int64_t{ctx->dataUsed} + record->cells >= ctx->dataCapacity) return kDataOverflowVar;
  Cell* to = nullptr;
  if (int rc = PushRawValue(ctx, record->flags, record->cells, record->extra, &to); rc != kOk) {
    return rc;
  }
  // The push has already written flags, cell count and extra, so only the cells after the stored
  // header are copied.
  std::memcpy(to, ctx->varBase + block + kValueHeaderCells,
              static_cast<size_t>(record->cells) * sizeof(Cell));
  return kOk;
}

int DebugStackCommand(EngineContext* ctx, int32_t nin, int32_t nout) {
  // The room of the undefined result, taken before the listing is written:
  // a call that stops for growth after writing would write it again.
  if (int rc = nout < 0 ? RoomForPush(ctx, 0) : kOk; rc != kOk) return rc;
  bool all = false;
  if (nin > 0) {
    char option[8] = {};
    int32_t length = 0;
    if (GetNameStringArgToBuffer(ctx, 0, option, sizeof option - 1, &length) != kOk ||
        std::strncmp(option, "all", 4) != 0) {
      return kUnknownOpt;
    }
    all = true;
  }
  const bool collect = nout >= 1;
  const int32_t startTop = ctx->descTop;
  int32_t pushed = 0;
  int written = kOk;
  for (int32_t frame = ctx->currentFrame; frame >= 0; frame = PreviousFrame(ctx, frame)) {
    const int32_t* f = FrameAt(ctx, frame);
    const int32_t function = f[kFrameLineFunction];
    if (function >= 0 || function == -2) {
      char text[kNameBuffer] = {};
      int32_t length = 0;
      if (function == -2) {
        length = static_cast<int32_t>(sizeof kInlineName - 1);
        std::memcpy(text, kInlineName, static_cast<size_t>(length));
      } else if (GetQualifiedFunctionName(ctx, function, text, sizeof text, &length) != kOk) {
        // A function whose name cannot be had is still listed, with an empty name and its line, so
        // the depth of the stack stays right.
        length = 0;
      }
      if (collect) {
        int rc = PushByteString(ctx, length, text);
        // Each frame becomes a small struct: the name is packed into a new list, then the line is
        // added to it as a second field. These structs pile up on the stack until the walk ends.
        if (rc == kOk) rc = PackValuesIntoList(ctx, 1, false, "name", 4);
        if (rc == kOk) rc = PushRealScalar(ctx, f[kFrameLine]);
        if (rc == kOk) rc = PackValuesIntoList(ctx, 1, true, "line", 4);
        if (rc != kOk) {
          // Everything pushed since startTop goes, finished structs included, which leaves the
          // arguments as they were at the call.
          DropValues(ctx, 0, ValuesAbove(ctx, startTop));
          return rc;
        }
        ++pushed;
      } else {
        AppendLine(text, &length, f[kFrameLine], sizeof text);
        WriteLine(ctx, 1, text, length, &written);
      }
    }
    // The test comes after the frame has been listed, so without "all" the frame entered from the
    // host is the last one shown.
    if (!all && f[kFrameCallerSegment] == kSegmentNone) break;
  }
  if (written != kOk) return written;
  if (collect) {
    int rc = pushed > 0 ? PackValuesIntoList(ctx, pushed, false, nullptr, 0) : PushEmptyList(ctx);
    if (rc == kOk && pushed > 0) rc = ListOfStructsToStructArray(ctx);
    if (rc != kOk) return rc;
    // The result lies on top of the arguments, so one value is passed over and the nin below it
    // are removed.
    DropValues(ctx, 1, nin);
  } else if (nout < 0) {
    // A call without a given output still leaves a result: none.
    if (int rc = PushUndefinedValue(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, nin);
  } else {
    DropValues(ctx, 0, nin);
  }
  return kOk;
}

int DebugStopHereCommand(EngineContext* ctx, int32_t nin) {
  DropValues(ctx, 0, nin);
  // The mark is what SteppingFrame and DebugContinueCommand look for later; state 2 is the same
  // one a plain dbstep sets.
  if (ctx->currentFrame >= 0) FrameAt(ctx, ctx->currentFrame)[kFrameStepState] = 2;
  return kDebugging;
}

namespace {

// Sets (`set`) or clears the breakpoints of the function named by the
// first of the nin arguments, at the line the second gives; the interrupt
// option instead tells whether an interrupt enters the debugger.
int BreakpointCommand(EngineContext* ctx, int32_t nin, bool set) {
  char name[kNameBuffer] = {};
  int32_t length = 0;
  if (int rc = GetNameStringArgToBuffer(ctx, nin - 1, name, kNameBuffer - 1, &length); rc != kOk) {
    // A name too long for the buffer cannot be that of a function, so it is reported as an
    // undefined one.
    return rc == kObjTooLarge ? kUndefFun : rc;
  }
  if (std::strcmp(name, kInterruptOption) == 0) {
    if (nin > 1) return kTooManyArgin;
    SetInterruptEntersDebugger(ctx, set);
    DropValues(ctx, 0, nin);
    return kOk;
  }
  // Without a line, a breakpoint is set at the function's entry and every
  // breakpoint of the function is cleared.
  int32_t line = set ? 0 : -1;
  if (nin > 1) {
    if (int rc = ReadLineArg(ctx, 0, &line); rc != kOk) return rc;
  }
  if (int rc = set ? AddBreakpoint(ctx, name, length, line) : RemoveBreakpoints(ctx, name, length, line);
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 0, nin);
  return kOk;
}

}  // namespace

int DebugSetBreakpointCommand(EngineContext* ctx, int32_t nin) {
  if (nin < 1) return kTooFewArgin;
  return BreakpointCommand(ctx, nin, true);
}

int DebugClearBreakpointCommand(EngineContext* ctx, int32_t nin) {
  // This clears the breakpoints only; the interrupt option and the stop on function entry keep
  // their settings.
  if (nin == 0) return RemoveBreakpoints(ctx, nullptr, 0, -1);
  return BreakpointCommand(ctx, nin, false);
}

int DebugStatusCommand(EngineContext* ctx, int32_t nin) {
  int32_t function = -1;
  int written = kOk;
  if (nin > 0) {
    char name[kNameBuffer] = {};
    int32_t length = 0;
    if (int rc = GetNameStringArgToBuffer(ctx, 0, name, kNameBuffer - 1, &length); rc != kOk) {
      return rc == kObjTooLarge ? kUndefFun : rc;
    }
    function = FindFunction(ctx, name, length);
    if (function < 0) return RaiseUnknownFunction(ctx, name, length);
  } else if (ctx->interruptEntersDebugger != 0) {
    WriteLine(ctx, 1, kInterruptStatus, sizeof kInterruptStatus - 1, &written);
  }
  for (int32_t i = 0; i < ctx->breakpointCount; ++i) {
    const Breakpoint* b = GetBreakpoint(ctx, i);
    if (function >= 0 && b->function != function) continue;
    char text[kNameBuffer + 16] = {};
    int32_t line = 0;
    // An entry whose text cannot be made is left out, and the listing goes on with the next one.
    if (GetBreakpointText(ctx, i, true, text, sizeof text, &line) == kOk) {
      WriteLine(ctx, 1, text, static_cast<int32_t>(std::strlen(text)), &written);
    }
  }
  if (written != kOk) return written;
  DropValues(ctx, 0, nin);
  return kOk;
}

int DebugContinueCommand(EngineContext* ctx, int32_t nin) {
  DropValues(ctx, 0, nin);
  if (int rc = ResumeFromDebugStop(ctx); rc != kOk) return rc;
  // Only the innermost step state is cleared, so that the run does not halt at the next line;
  // states of frames further out remain.
  for (int32_t frame = ctx->currentFrame; frame >= 0; frame = PreviousFrame(ctx, frame)) {
    int32_t* f = FrameAt(ctx, frame);
    if (f[kFrameStepState] != 0) {
      f[kFrameStepState] = 0;
      break;
    }
  }
  return kOk;
}

int DebugStepCommand(EngineContext* ctx, int32_t nin) {
  int32_t mode = 2;  // the next line of this function
  bool out = false;
  if (nin > 0) {
    char option[8] = {};
    int32_t length = 0;
    if (GetNameStringArgToBuffer(ctx, 0, option, sizeof option - 1, &length) != kOk) {
      return kUnknownOpt;
    }
    if (std::strcmp(option, "in") == 0) {
      mode = 3;
    } else if (std::strcmp(option, "out") == 0) {
      out = true;
    } else {
      return kUnknownOpt;
    }
  }
  DropValues(ctx, 0, nin);
  if (int rc = ResumeFromDebugStop(ctx); rc != kOk) return rc;
  // The frame is chosen after the resume, because the unwinding may have removed the frames that
  // were current when the command was called.
  const int32_t frame = SteppingFrame(ctx);
  if (frame < 0) return kOk;
  int32_t* f = FrameAt(ctx, frame);
  if (!out) {
    f[kFrameStepState] = mode;
    return kOk;
  }
  // Stepping out moves the step state from this frame to its caller, which then stops at its next
  // line. If the caller has no line function, no state is set and the run simply goes on.
  f[kFrameStepState] = 0;
  const int32_t caller = PreviousFrame(ctx, frame);
  if (caller >= 0) {
    int32_t* c = FrameAt(ctx, caller);
    if (c[kFrameLineFunction] >= 0 || c[kFrameLineFunction] == -2) c[kFrameStepState] = 2;
  }
  return kOk;
}

int DebugQuitCommand(EngineContext* ctx, int32_t nin) {
  DropValues(ctx, 0, nin);
  // Unlike a resume, quitting does not take a stop position over as the code position; the stopped
  // run is given up.
  UnwindFrames(ctx, 0);
  if (ctx->errorCode == kDebugging) ctx->errorCode = 0;
  return kOk;
}

int DebugTypeCommand(EngineContext* ctx, int32_t nin) {
  int32_t function = -1;
  int32_t stopLine = -1;
  if (nin > 0) {
    char name[kNameBuffer] = {};
    int32_t length = 0;
    if (int rc = GetNameStringArgToBuffer(ctx, 0, name, kNameBuffer - 1, &length); rc != kOk) {
      return rc == kObjTooLarge ? kUndefFun : rc;
    }
    function = FindFunction(ctx, name, length);
    if (function < 0) return RaiseUnknownFunction(ctx, name, length);
  } else {
    char text[kNameBuffer + 16];
    // The text is thrown away: the call serves to check that the frame is stopped and to get its
    // line for the ">" mark.
    if (int rc = GetBreakpointText(ctx, -1, false, text, sizeof text, &stopLine); rc != kOk) {
      return rc;
    }
    int32_t frame = ctx->currentFrame;
    // This must pick the same frame as GetBreakpointText did, or the mark would belong to another
    // function's source.
    if (FrameAt(ctx, frame)[kFrameCallerSegment] == kSegmentNone) frame = PreviousFrame(ctx, frame);
    function = FrameAt(ctx, frame)[kFrameLineFunction];
    if (function < 0) return kBadArg;
  }
  DropValues(ctx, 0, nin);
  // The source is read into the free part of the descriptor stack.
  const int64_t capacity = (int64_t{ctx->descCapacity} - ctx->descTop) * 4;
  // The arguments were dropped first, so the buffer starts at the lowered descTop and has their
  // room as well. Nothing may be pushed until the listing is done.
  char* buffer = reinterpret_cast<char*>(ctx->descBase + ctx->descTop);
  int32_t length = 0;
  int32_t line = 0;
  if (int rc = GetFunctionSource(ctx, function, buffer,
                                 static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)),
                                 &length, &line, nullptr);
      rc != kOk) {
    return rc;
  }
  int written = kOk;
  for (int32_t at = 0; at < length; ++line) {
    int32_t end = at;
    while (end < length && buffer[end] != '\n' && buffer[end] != '\r') ++end;
    char number[16];
    int32_t position = 0;
    FormatDecimalInt(number, &position, line, {.width = kLineNumberWidth}, sizeof number - 2);
    // When a function was named, stopLine is still -1 and the lines get a blank in place of the
    // mark.
    number[position++] = line == stopLine ? '>' : ' ';
    WriteText(ctx, 1, number, position, &written);
    WriteLine(ctx, 1, buffer + at, end - at, &written);
    at = end;
    if (at < length && buffer[at] == '\r') ++at;
    if (at < length && buffer[at] == '\n') ++at;
  }
  return written;
}

int DebugStopOnEntryCommand(EngineContext* ctx, int32_t nin) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  // The first argument lies deepest. With three of them, the switch is at depth 2, the name at
  // depth 1 and the number at depth 0.
  const int32_t first = nin - 1;
  bool on = false;
  if (IsCharArg(ctx, first)) {
    char word[8] = {};
    int32_t length = 0;
    if (GetNameStringArgToBuffer(ctx, first, word, sizeof word - 1, &length) != kOk) return kBadArg;
    if (EqualsIgnoringCase(word, length, "on")) {
      on = true;
    } else if (!EqualsIgnoringCase(word, length, "off")) {
      return kBadArg;
    }
  } else if (int rc = GetBoolScalarArg(ctx, first, &on); rc != kOk) {
    return rc;
  }
  char name[kNameBuffer] = {};
  int32_t length = 0;
  int32_t argument = 0;
  if (nin > 1) {
    if (int rc = GetNameStringArgToBuffer(ctx, nin - 2, name, kNameBuffer - 1, &length);
        rc != kOk) {
      return rc == kObjTooLarge ? kUndefFun : rc;
    }
  }
  if (nin > 2) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &argument); rc != kOk) return rc;
  }
  // An empty name is passed as null, so "on" with an empty name stops on entry to every function,
  // just as "on" alone does.
  if (int rc = SetStopOnFunctionEntry(ctx, on, length > 0 ? name : nullptr, length, argument);
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 0, nin);
  return kOk;
}

int DebuggerFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  // The selector comes from the record under which the command was registered. Only dbstack needs
  // nargout, since the other records allow no output.
  switch (selector) {
    case kDebugStack: return DebugStackCommand(ctx, nargin, nargout);
    case kDebugStop: return DebugSetBreakpointCommand(ctx, nargin);
    case kDebugClear: return DebugClearBreakpointCommand(ctx, nargin);
    case kDebugStatus: return DebugStatusCommand(ctx, nargin);
    case kDebugContinue: return DebugContinueCommand(ctx, nargin);
    case kDebugStep: return DebugStepCommand(ctx, nargin);
    case kDebugQuit: return DebugQuitCommand(ctx, nargin);
    case kDebugType: return DebugTypeCommand(ctx, nargin);
    default: return kIllegal;
  }
}

}  // namespace qel
