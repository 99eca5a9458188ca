// The generic handler call (its inputs pushed, the handler entered and run
// in slices that stop for growth, its outputs stored, its failure reported
// with the handler's name, the busy notice and warnings while it runs) and
// the make handlers' bookkeeping around it. The texts of import and export
// handlers are exchanged_text.*; a handler's variables in the value store,
// handler_variables.*.
#include "runtime/handler_call.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/compiler/function_calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/calls.h"
#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/numeric_array.h"
#include "engine/value/region_lending.h"
#include "engine/value/saved_value.h"
#include "engine/value/shown_text.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/curve_stamps.h"
#include "runtime/event_variables.h"
#include "runtime/exchanged_text.h"
#include "runtime/growth_codes.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/handler_variables.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"
#include "text/display/variable_listing.h"

namespace qel {

namespace {

// A handler descriptor as ReadRecordDescriptor reads it (positions in the
// stream), with the stream's words for its ids.
struct Descriptor : RecordDescriptor {
  const uint32_t* words = nullptr;
  int32_t Output(int32_t i) const { return static_cast<int32_t>(words[OutputAt(i)]); }
  int32_t Input(int32_t i) const { return static_cast<int32_t>(words[InputAt(i)]); }
};

// The descriptor at `position` from the header record at word h, read as
// from a record that runs from the header to the end of the used words;
// kIllegal when it does not lie inside them.
int ReadDescriptorAt(RuntimeHeader* rt, int64_t h, int32_t position, Descriptor* d) {
  const int64_t used = rt->recordWordsUsed;
  if (h < 0 || h > used) return kIllegal;
  const AppRecord fromHeader{.start = h, .next = used, .kind = 0,
                             .length = static_cast<int32_t>(used - h)};
  const uint32_t* w = AppRecords(rt);
  if (!ReadRecordDescriptor(w, fromHeader, position, d)) return kIllegal;
  d->words = w;
  return 0;
}

// kErrNonexistentInstance without header, else as ReadDescriptorAt.
int ReadDescriptor(RuntimeHeader* rt, int32_t instance, int32_t position, Descriptor* d) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  return ReadDescriptorAt(rt, h, position, d);
}

bool IsLiteralId(int32_t id) { return id > kLiteralIdBound || id < -kLiteralIdBound - 1; }

// A variable of the instance that make handlers may compute: not special,
// not a literal, with a slot.
bool IsStoreVariable(RuntimeHeader* rt, int32_t instance, int32_t id) {
  if (IsSpecialVariableId(id)) return false;
  if (IsLiteralId(id)) return false;
  return HasValueStoreSlot(RuntimeStore(rt), instance, id);
}

// Visits the make records of the instance in order, through the index of
// make declarations (the stream is walked only when its region has no room
// for one); f(descriptor, its position from the header) returns true to
// stop. Every handler call with outputs comes here, so the cost follows
// the make declarations, not the application's records.
template <typename F>
void ForEachMake(RuntimeHeader* rt, int32_t instance, F f) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  auto visit = [&](int64_t p) {
    const auto position = static_cast<int32_t>(p - h + kDescriptorAt);
    Descriptor d;
    return ReadDescriptorAt(rt, h, position, &d) == 0 && f(d, position);
  };
  MakeRecordList list;
  if (ListMakeRecords(rt, instance, h, &list)) {
    for (int32_t i = list.first; i < list.end; ++i) {
      const int64_t p = MakeRecordPosition(rt, list, i);
      if (p >= 0 && visit(p)) return;
    }
    return;
  }
  int32_t p = -1;
  while (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kMake)) == 0) {
    if (visit(p)) return;
  }
}

// Turns the needed marks (-3) at the level `back` levels down into "no
// value" where the make bookkeeping sets or reads them: the inputs of the
// descriptor `d` (when given) and the inputs and outputs of every make
// record. Marks live only while one bookkeeping step runs, so these are
// all there are, and the rest of the instance's slots need no visit.
void ClearMakeMarks(RuntimeHeader* rt, int32_t instance, int32_t back, const Descriptor* d) {
  ValueStore* store = RuntimeStore(rt);
  auto clear = [&](int32_t id) {
    if (IsNeeded(store, instance, back, id)) (void)SetSlotMark(store, instance, back, id, false);
  };
  if (d != nullptr) {
    for (int32_t i = 0; i < d->nargin; ++i) clear(d->Input(i));
  }
  ForEachMake(rt, instance, [&](const Descriptor& make, int32_t) {
    for (int32_t i = 0; i < make.nargout; ++i) clear(make.Output(i));
    for (int32_t i = 0; i < make.nargin; ++i) clear(make.Input(i));
    return false;
  });
}

int PushKeyText(EngineContext* ctx, uint16_t key) {
  switch (key) {
    case kKeyUp: return PushUtf8Text(ctx, 2, "up");
    case kKeyDown: return PushUtf8Text(ctx, 4, "down");
    case kKeyLeft: return PushUtf8Text(ctx, 4, "left");
    case kKeyRight: return PushUtf8Text(ctx, 5, "right");
    default: break;
  }
  if (key == 0) return PushUtf8Text(ctx, 0, "");
  uint16_t unit = key;
  return PushWideString(ctx, 1, &unit);
}

// One input value of the call (step 5).
int PushInput(RuntimeHeader* rt, const HandlerCall& call, int32_t id) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t back = call.readPrevious ? 1 : 0;
  if (IsEventContextVariable(id)) {
    if (call.mouseContext) return GetEventVariable(rt, call.instance, id, call.readPrevious);
    if (id == kVarParam && call.subplot >= 0) {
      return PushSubplotParam(rt, call.instance, call.subplot, call.readPrevious);
    }
    return PushEmptyMatrix(ctx);
  }
  switch (id) {
    case kVarEvent: {
      if (!call.mouseContext) return PushEmptyMatrix(ctx);
      const char* text = EventKindName(call.kind);
      return PushUtf8Text(ctx, static_cast<int32_t>(std::strlen(text)), text);
    }
    case kVarKey: return PushKeyText(ctx, call.key);
    case kVarFd: return PushRealScalar(ctx, call.fd);
    case kVarPath: return PushUtf8Text(ctx, 14, "notimplemented");
    case kVarWidth:
    case kVarHeight: return PushRealScalar(ctx, FigureAreaSize(rt, call.instance, id));
    case kVarXData:
    case kVarXDataType:
      return PushXData(rt, id, call.xdataText, call.xdataLength != nullptr ? 0 : call.xdataCapacity);
    default: return PushHandlerInputVariable(rt, call.instance, back, id);
  }
}

// What storing a call's outputs has done so far.
struct OutputsStored {
  bool toVariable = false;     // an output went into a variable
  bool textConverted = false;  // WriteExportData's *converted
};

// One output of the call (step 11); the value lies on top and is removed.
// stored->toVariable is set when it went into a variable.
int StoreOutput(RuntimeHeader* rt, const HandlerCall& call, const Descriptor& d, int32_t i,
                OutputsStored* stored) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t id = d.Output(i);
  InstanceRecord* r = FindInstance(rt, call.instance);
  switch (id) {
    case kVarParam: return StoreSubplotParam(rt, call.instance, call.subplot);
    case kVarXData:
    case kVarXDataType: {
      if (call.xdataLength == nullptr || call.xdataText == nullptr) {
        DropValues(ctx, 0, 1);
        return 0;
      }
      if (id == kVarXDataType) return WriteExportHeader(rt, call);
      bool typeFollows = false;
      for (int32_t k = i + 1; k < d.nargout; ++k) typeFollows |= d.Output(k) == kVarXDataType;
      return WriteExportData(rt, call, typeFollows, &stored->textConverted);
    }
    case kVarMsg: {
      char* bytes = nullptr;
      int32_t count = 0;
      if (int rc = ConvertStringArgToBytes(ctx, 0, true, &bytes, &count); rc != 0) return rc;
      for (int32_t k = 0; k < count; ++k) {
        if (bytes[k] == '\r' || bytes[k] == '\n') {
          bytes[k] = '\0';
          break;
        }
      }
      if (rt->host.showMessage != nullptr) rt->host.showMessage(rt, call.instance, bytes, rt->host.showMessageData);
      r->messageShown = 1;
      DropValues(ctx, 0, 1);
      return 0;
    }
    case kVarCursor: {
      bool on = false;
      if (int rc = PopBoolScalar(ctx, &on); rc != 0) return rc;
      rt->cursorFlag = on ? 1 : 0;
      return 0;
    }
    case kVarIdleRate:
    case kVarIdleAmount: {
      int32_t rows = 0, cols = 0;
      double* re = nullptr;
      double* im = nullptr;
      if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
      if (int64_t{rows} * cols < 1) return kWrongType;
      r->nextIdleTime = re[0];
      r->idleMode = id == kVarIdleRate ? 1 : 2;
      DropValues(ctx, 0, 1);
      return 0;
    }
    default: {
      int32_t back = call.everyLevel ? kEveryHistoryLevel
                     : call.nested && call.readPrevious ? 1 : 0;
      if (int rc = StoreHandlerOutput(rt, call.instance, back, id, 0); rc != 0) return rc;
      DropValues(ctx, 0, 1);
      stored->toVariable = true;
      return 0;
    }
  }
}

// How an attempt ended besides its code.
enum class AttemptEnd {
  kDone,      // the code is the call's result
  kRan,       // the handler's run began: whatever its end, the call is not
              // made again (it may have written, read or stored)
  kOutputs,   // the run ended well but storing its outputs failed, not yet
              // reported: the code is the call's result
  kUnreported,  // a shortage of memory before the run, not yet reported: the
                // call is made again after a growth, else it is reported
};

// Whether the call may be made again after failing with `rc`: it grows
// the memory for its overflows (retryOnMemory) and the block grew, or
// lent room, for this one. May move the block.
bool GrewFor(RuntimeHeader** handle, const HandlerCall& call, int rc) {
  return call.retryOnMemory && GrewFor(handle, rc, call.lends);
}

// What follows an attempt of the call, by how it ended and, where that
// decides, whether the block grew for its code (GrewFor). Only a call
// that failed before its handler ran is made again.
//   attempt ended  block grew  next
//   kDone          yes         the call is made again
//   kDone          no          the call ends with the code (0 included)
//   kRan           -           the call ends: the handler may have had effects
//   kOutputs       -           reported with the handler's name once, as the
//                              run's own errors are; the variables keep their
//                              values
//   kUnreported    yes         the call is made again
//   kUnreported    no          reported with the handler's name, the call ends
enum class AfterAttempt { kMakeAgain, kEnd, kReportAndEnd };
AfterAttempt NextAfterAttempt(RuntimeHeader** handle, const HandlerCall& call, AttemptEnd end,
                              int rc) {
  switch (end) {
    case AttemptEnd::kRan:
      return AfterAttempt::kEnd;
    case AttemptEnd::kOutputs:
      return AfterAttempt::kReportAndEnd;
    case AttemptEnd::kUnreported:
      return GrewFor(handle, call, rc) ? AfterAttempt::kMakeAgain : AfterAttempt::kReportAndEnd;
    case AttemptEnd::kDone:
      break;
  }
  return GrewFor(handle, call, rc) ? AfterAttempt::kMakeAgain : AfterAttempt::kEnd;
}

// Room for the text a host is told of a handler's error: the message with
// its place (a longer one is cut, "..." marking the cut), the handler's name,
// and the note and advice of a failure at the memory's maximum. The host
// shows the whole text where its status line has no room (a tooltip): a
// list of allowed options at a message's end must reach it.
inline constexpr int32_t kHandlerErrorTextBytes = 4096;
// The warnings shown in the status line keep this much of their first line.
inline constexpr int32_t kHandlerWarningBytes = 320;

// Where the list of a message whose location stands before it begins (the
// end of " (location;line)" inside the message, see kErrorListMark);
// length when the location ends the message, is followed only by the
// quoted name of what failed (" 'ones'"), or is not in it.
int32_t ListAfterLocation(RuntimeHeader* rt, const char* message, int32_t length) {
  char location[kHandlerErrorTextBytes];
  const int32_t line = GetRuntimeErrorLocation(rt, location, sizeof location, nullptr, 0);
  if (line <= 1) return length;
  char suffix[kHandlerErrorTextBytes + 16];
  const char* format = location[0] != '\0' ? " (%s;%d)" : " (%.0s%d)";
  const int written =
      std::snprintf(suffix, sizeof suffix, format, location, static_cast<int>(line));
  if (written <= 0 || written >= static_cast<int>(sizeof suffix)) return length;
  const std::string_view text(message, static_cast<size_t>(length));
  const size_t at = text.find(std::string_view(suffix, static_cast<size_t>(written)));
  if (at == std::string_view::npos) return length;
  const std::string_view rest = text.substr(at + static_cast<size_t>(written));
  const bool nameOnly = rest.size() >= 3 && rest.starts_with(" '") && rest.ends_with('\'') &&
                        rest.find('\'', 2) == rest.size() - 1;
  if (rest.empty() || nameOnly) return length;
  return static_cast<int32_t>(at) + written;
}

// The line that follows a handler's error on descriptor 2, and the host's
// word of it: the error's text as the engine keeps it (the message, its
// function and line) and the handler's name. A failed write loses only the
// line.
void ReportHandlerError(RuntimeHeader* rt, const HandlerCall& call, int rc) {
  if (call.name == nullptr) return;
  EngineContext* ctx = RuntimeEngine(rt);
  // Undo steps that went for a value that still did not fit: ", 2 undo
  // steps discarded" after the handler's name.
  char discarded[48] = "";
  if (rt->undoStepsDiscarded > 0) {
    std::snprintf(discarded, sizeof discarded, ", %d undo step%s discarded",
                  static_cast<int>(rt->undoStepsDiscarded), rt->undoStepsDiscarded == 1 ? "" : "s");
    rt->undoStepsDiscarded = 0;
  }
  (void)FdWrite(ctx, 2, "in ", 3);
  (void)FdWrite(ctx, 2, call.name, static_cast<int32_t>(std::strlen(call.name)));
  (void)FdWrite(ctx, 2, " handler", 8);
  (void)FdWrite(ctx, 2, discarded, static_cast<int32_t>(std::strlen(discarded)));
  (void)FdWriteNewline(ctx, 2);
  // A failure of memory at the block's maximum says so, and how to raise
  // it: a line of its own, and on the status line after the handler.
  char note[kMemoryMaximumTextBytes];
  if (const int32_t n = FormatMemoryMaximumText(rt, rc, true, note, sizeof note); n > 0) {
    (void)FdWrite(ctx, 2, note, n);
    (void)FdWriteNewline(ctx, 2);
  }
  if (rt->host.handlerError == nullptr) return;
  const int32_t noted = FormatMemoryMaximumText(rt, rc, false, note, sizeof note);
  // The status line: the error, the handler, then the note and the advice
  // on the same line, so that a status line showing its start shows them
  // before any long text (a list, a file's path) that follows.
  static constexpr char kCut[] = "...";
  constexpr int32_t kMessageRoom = kHandlerErrorTextBytes - 64;
  char text[kHandlerErrorTextBytes + kMemoryMaximumTextBytes];
  int32_t n = 0;
  // The error's text whole, NUL characters included: as escapes in the C
  // text the host takes. A message that filled its room ends in "..."
  // where it was cut.
  char message[kMessageRoom];
  int32_t length = 0;
  GetErrorText(ctx, rc, false, message, kMessageRoom, &length);
  // A message whose place stands before a list (the options a command
  // takes) gets the handler and the note there too: the list comes last.
  const int32_t split = ListAfterLocation(rt, message, length);
  bool cut = false;
  constexpr auto kShownRoom = kMessageRoom - static_cast<int32_t>(sizeof kCut) + 1;
  n = CopyShownText(message, split, text, kShownRoom, &cut);
  const auto addParts = [&] {
    for (const char* part : {" in ", call.name, " handler", static_cast<const char*>(discarded),
                             noted > 0 ? ": " : "", static_cast<const char*>(note)}) {
      for (; *part != '\0' && n < static_cast<int32_t>(sizeof text) - 1; ++part) text[n++] = *part;
    }
  };
  if (split < length) {
    addParts();
    const int32_t room = std::min(kShownRoom, static_cast<int32_t>(sizeof text) - n - 4);
    if (room > 0) {
      n += CopyShownText(message + split, length - split, text + n, room, &cut);
    } else {
      cut = true;
    }
  }
  if (cut || length >= kMessageRoom - 1) {
    for (int32_t i = 0; kCut[i] != '\0'; ++i) text[n++] = kCut[i];
  }
  if (split == length) addParts();
  text[n] = '\0';
  rt->host.handlerError(rt, call.instance, text, rt->host.handlerErrorData);
}

// Shows the busy notice once the handler has run its time (from
// kBusyNoticeDelay on, every kBusyNoticeInterval).
void NoteBusyTime(RuntimeHeader* rt) {
  if (rt->host.busyNotify == nullptr || rt->host.clock == nullptr) return;
  const double t = ReadRuntimeTimer(rt, kHandlerCallTimer, false);
  if (t >= rt->nextBusyTime) {
    rt->host.busyNotify(1, t, rt->host.busyNotifyData);
    rt->nextBusyTime = t + kBusyNoticeInterval;
  }
}

// The handlers of the user's actions: a success of one of them ends the
// showing of the last handler error.
bool IsUserActionKind(int32_t kind) {
  switch (static_cast<AppRecordKind>(kind)) {
    case AppRecordKind::kInput: case AppRecordKind::kOutput: case AppRecordKind::kDocOpen:
    case AppRecordKind::kDocSave: case AppRecordKind::kImport: case AppRecordKind::kExport:
    case AppRecordKind::kMenu: case AppRecordKind::kMouseDown: case AppRecordKind::kMouseDrag:
    case AppRecordKind::kMouseDragCont: case AppRecordKind::kMouseUp:
    case AppRecordKind::kMouseDoubleClick: case AppRecordKind::kMouseScroll:
    case AppRecordKind::kDragIn: case AppRecordKind::kDragOut: case AppRecordKind::kKeyDown:
      return true;
    default: return false;
  }
}

// Whether the level below the current one, which a handler reading the
// values from before the user's action reads, is still there. Storing a
// "_nondumpable" variable drops every level older than the current one,
// and an idle handler may store one between a press and its release: a
// handler whose level is gone reads the current values, so that no event
// of the user's fails because of another handler's store.
bool PreviousLevelKept(RuntimeHeader* rt, int32_t instance) {
  int32_t levels = 0;
  int32_t current = 0;
  return GetLevelState(RuntimeStore(rt), instance, &levels, &current) && current >= 1;
}

// Step 4: the inputs of a handler that has a function (or none), first
// input deepest; a missing undo set gives an empty matrix. On failure the
// inputs pushed so far are dropped and the error is reported, but for a
// shortage of memory while `quiet` (the caller grows the block and tries
// again, or reports it).
int PushHandlerInputs(RuntimeHeader* rt, const HandlerCall& call, const Descriptor& d,
                      int32_t savedTop, bool quiet) {
  EngineContext* ctx = RuntimeEngine(rt);
  for (int32_t i = 0; i < d.nargin; ++i) {
    int rc = PushInput(rt, call, d.Input(i));
    if (rc == kErrNonexistentUndoSet) rc = PushEmptyMatrix(ctx);
    if (rc != 0) {
      if (!quiet || !IsMemoryOverflowCode(rc)) ReportError(ctx, rc, true);
      DropValuesSince(ctx, savedTop);
      return rc;
    }
  }
  return 0;
}

// Steps 5 and 6: enters a handler of any kind but an undefined one: inline
// code and a named function get a frame open at their first instruction
// (kSuspended, marked sandboxed for a sandboxed instance); without a
// function, output i takes input i at once (0). A failure to enter is
// reported, but for the handler without a function and, while `quiet`,
// for a shortage of memory (as PushHandlerInputs).
int EnterHandler(RuntimeHeader* rt, const HandlerCall& call, const Descriptor& d, bool quiet) {
  EngineContext* ctx = RuntimeEngine(rt);
  const auto codeHandle = static_cast<int32_t>(GetInstanceCodeHandle(rt, call.instance));
  int rc = 0;
  if (d.function == kHandlerInline) {
    const auto* saved = reinterpret_cast<const Cell*>(d.words + d.End());
    rc = PushSavedValue(ctx, saved);
    if (rc == 0) rc = CallStackedFunction(ctx, false, codeHandle, 1, d.nargout, false);
    // The frame is open at its first instruction: the run executes it.
    // Its outputs end above the function value, which StoreOutputsFrom
    // drops with them (DropValuesSince) rather than the return moving
    // every output down over it.
    if (rc == 0) {
      LeaveInlineValueOnClose(ctx);
      rc = kSuspended;
    }
    FindInstance(rt, call.instance)->readPrevious = call.readPrevious ? 1 : 0;
  } else if (d.function == kHandlerNoFunction) {
    // The inputs go in reverse so that the first lies on top, and the
    // count is made to match the outputs.
    int32_t n = d.nargin;
    while (n > d.nargout) {
      DropValues(ctx, 0, 1);
      --n;
    }
    while (rc == 0 && n < d.nargout) {
      rc = PushEmptyMatrix(ctx);
      ++n;
    }
    if (rc == 0) ReverseTopValues(ctx, n);
    return rc;
  } else {
    const char* name = nullptr;
    rc = GetNameById(RuntimeNames(rt), d.function, &name);
    if (rc == 0) {
      rc = PrepareFunctionCall(ctx, name, codeHandle, d.nargin, d.nargout, false, false, false);
    }
    if (rc == 0) rc = kSuspended;
  }
  if (rc == kSuspended && FindInstance(rt, call.instance)->sandbox != 0) MarkFrameSandboxed(ctx);
  if (rc != kSuspended && rc != 0 && (!quiet || !IsMemoryOverflowCode(rc))) {
    ReportError(ctx, rc, true);
  }
  return rc;
}

// Step 7: runs the open frame (rc kSuspended) in slices, servicing the
// abort check (*aborted when it stopped the run, unreported) and the busy
// notice. While `stops`, a run whose room runs out stops unreported on the
// instruction that asked, which the engine has put back as it found it:
// the block grows and that instruction runs again, as at the console, and
// nothing before it does. When nothing grows, it runs again without
// stopping, so that its failure is reported or caught as any other. An
// instruction that cannot run again ends the run with its failure
// reported. The run's code; an abort the engine's own poll reported is
// kSuspended. `lends`: the call's lends inside the engine
// (ExpandRuntimeMemory). May move the block.
int RunHandlerSlices(RuntimeHeader** handle, int rc, bool stops, bool* aborted,
                     EngineLendNote* lends) {
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  SetHostGrowsMemory(ctx, stops);
  SetHostGrowthCodes(ctx, stops ? kRuntimeGrowthMask : 0);
  while (rc == kSuspended) {
    rc = RunBytecode(ctx, true);
    // A run that ended (its failure reported) leaves no instruction to
    // run again.
    if (ctx->hostGrowsMemory != 0 && StopsForHostGrowth(ctx, rc) && GetCodePointer(ctx) != nullptr) {
      const bool grew = ExpandRuntimeMemory(handle, rc, 0, lends);
      rt = *handle;
      ctx = RuntimeEngine(rt);
      // The open list keeps its items and gets the room of the pool.
      if (grew) RenewDrawingRoom(rt, rt->drawing.used);
      // Not grown: the instruction runs again to fail as any other; once
      // a try handler catches that, later shortages grow the block again
      // (the room the refused request would have taken was never taken).
      if (!grew) PauseHostGrowth(ctx);
      rc = kSuspended;
      continue;
    }
    if (rc != kSuspended) break;
    if (rt->host.checkAbort != nullptr && rt->host.checkAbort(rt->host.checkAbortData) != 0) {
      *aborted = true;
      break;
    }
    NoteBusyTime(rt);
  }
  // The engine's own poll of the abort callback stopped the run and
  // reported it already.
  if (rc == kHalted) rc = kSuspended;
  SetHostGrowsMemory(ctx, false);
  SetHostGrowthCodes(ctx, 0);
  return rc;
}

// Step 8: the lines that accompany a failed run's code, which goes on
// unchanged; a failed write loses only the lines.
void ReportHandlerRun(RuntimeHeader* rt, const HandlerCall& call, int rc) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (rc == kDebugging) {
    static constexpr char kNoStep[] = "Cannot step in ZV handlers.";
    static constexpr char kLocals[] = "Local variables:";
    (void)FdWrite(ctx, 2, kNoStep, sizeof kNoStep - 1);
    (void)FdWriteNewline(ctx, 2);
    (void)FdWrite(ctx, 2, kLocals, sizeof kLocals - 1);
    (void)FdWriteNewline(ctx, 2);
    (void)ListVariablesToFd(ctx, 2, false, false);
  } else if (rc != 0 && rc != kCancel) {
    ReportHandlerError(rt, call, rc);
  }
}

// The store's room for the outputs not yet stored (on the stack since
// savedTop), noted for its growth: one growth then holds them all.
void NoteOutputsNeed(EngineContext* ctx, int32_t savedTop, int code) {
  int64_t cells = 0;
  const int32_t count = ValuesSince(ctx, savedTop);
  for (int32_t depth = 0; depth < count; ++depth) {
    int32_t n = 0;
    if (GetValueSaveSize(ctx, depth, &n) == 0) cells += int64_t{n} + n / 16 + 8;
  }
  (void)NoteGrowthNeed(ctx, cells, code);
}

// Step 11: the outputs, first result on top, stored into their variables,
// from output *next on (*next becomes the first not stored). A failure to
// store is the code (not yet reported): the outputs not stored stay on
// the stack, the one that failed on top, so that they are stored once the
// memory has grown and the handler is not run again for them.
int StoreOutputsFrom(RuntimeHeader* rt, const HandlerCall& call, const Descriptor& d,
                     int32_t savedTop, int32_t* next, OutputsStored* stored) {
  EngineContext* ctx = RuntimeEngine(rt);
  for (; *next < d.nargout; ++*next) {
    if (ValuesSince(ctx, savedTop) == 0) break;
    if (int rc = StoreOutput(rt, call, d, *next, stored); rc != 0) {
      if (rc == kErrVarTooLargeForUndo) NoteOutputsNeed(ctx, savedTop, rc);
      return rc;
    }
  }
  DropValuesSince(ctx, savedTop);
  return 0;
}

// Step 11's end: the make results computed from the outputs go; the host
// hears of changed variables.
void EndHandlerOutputs(RuntimeHeader* rt, const HandlerCall& call, const Descriptor& d,
                       bool toVariable) {
  if (call.nested) return;
  if (d.nargout > 0) (void)InvalidateMakeOutputs(rt, call.instance, call.descriptor, false);
  if (toVariable && rt->host.variablesChanged != nullptr) {
    RuntimeHeader* self = rt;
    rt->host.variablesChanged(&self, call.instance, rt->host.variablesChangedData);
  }
}

// Step 11 with its growth: the outputs are stored all after the memory
// has grown for those that did not fit, never by running the handler
// again. A failure is the code with *end kOutputs (not yet reported), the
// outputs not stored dropped. May move the block.
int StoreHandlerOutputs(RuntimeHeader** handle, const HandlerCall& request, Descriptor* d,
                        int32_t savedTop, AttemptEnd* end) {
  HandlerCall call = request;
  if (call.xdataLength != nullptr) *call.xdataLength = 0;
  OutputsStored stored;
  int32_t next = 0;
  for (;;) {
    RuntimeHeader* rt = *handle;
    if (call.xdataInPool) {
      void* buffer = nullptr;
      int64_t bytes = 0;
      GetPoolScratchBuffer(rt, &buffer, &bytes);
      call.xdataText = static_cast<char*>(buffer);
      call.xdataCapacity = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    }
    const int rc = StoreOutputsFrom(rt, call, *d, savedTop, &next, &stored);
    if (rc == 0) break;
    // Text written into the pool before it moved is not found again.
    const bool written = call.xdataInPool && call.xdataLength != nullptr && *call.xdataLength > 0;
    if (written || !GrewFor(handle, call, rc)) {
      rt = *handle;
      if (rc == kErrVarTooLargeForUndo) NameOutputTooLarge(rt, call.instance, d->Output(next), rc);
      DropValuesSince(RuntimeEngine(rt), savedTop);
      // What was stored counts: the make results and the host follow it.
      EndHandlerOutputs(rt, call, *d, stored.toVariable);
      *end = AttemptEnd::kOutputs;
      return call.xdataInPool && rc == kErrPlotOverflow ? kErrExhaustedRsrc : rc;
    }
    // The block moved: the descriptor again.
    if (int drc = ReadDescriptor(*handle, call.instance, call.descriptor, d); drc != 0) {
      DropValuesSince(RuntimeEngine(*handle), savedTop);
      *end = AttemptEnd::kOutputs;
      return drc;
    }
  }
  EndHandlerOutputs(*handle, call, *d, stored.toVariable);
  return 0;
}

// Steps 3 to 11: one attempt of the call: the event context set, the
// inputs pushed, the handler entered and run, its outputs stored. While
// `quiet`, a run whose room runs out stops unreported (RunHandlerSlices).
// May move the block.
int AttemptCall(RuntimeHeader** handle, const HandlerCall& call, bool quiet, AttemptEnd* end) {
  *end = AttemptEnd::kDone;
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  Descriptor d;
  if (int rc = ReadDescriptor(rt, call.instance, call.descriptor, &d); rc != 0) return rc;
  if (FindInstance(rt, call.instance) == nullptr) return kErrNonexistentInstance;

  InitLibraryCallContext(&rt->libraryCallContext, call.instance, rt, 0);
  rt->drawing.subplot = call.subplot;
  EventContext& e = rt->eventContext;
  e.handlerKind = call.kind;
  e.key = call.key;
  e.fd = call.fd;
  e.xdataText = call.xdataText;
  e.xdataLength = call.xdataLength != nullptr ? 0 : call.xdataCapacity;
  rt->cancelRequested = 0;

  const int32_t savedTop = DescriptorStackTop(ctx);
  if (d.function != kHandlerInline) {
    if (int rc = PushHandlerInputs(rt, call, d, savedTop, quiet); rc != 0) {
      if (quiet && IsMemoryOverflowCode(rc)) *end = AttemptEnd::kUnreported;
      return rc;
    }
  }
  if (d.function == kHandlerUndefined) {
    DropValuesSince(ctx, savedTop);
    return kIllegal;
  }
  int rc = EnterHandler(rt, call, d, quiet);
  // From its first instruction on, the handler may have had effects: a
  // failure from then on is the call's, however it ended.
  if (rc == kSuspended || rc == 0) *end = AttemptEnd::kRan;
  if (quiet && IsMemoryOverflowCode(rc) && d.function != kHandlerNoFunction) {
    UnwindFrames(ctx, -1);
    UnwindFrames(ctx, 0);
    DropValuesSince(ctx, savedTop);
    *end = AttemptEnd::kUnreported;
    return rc;
  }
  // A run inside another one (a handler called from a built-in) never
  // stops for growth: the block must not move under the outer run.
  bool aborted = false;  // by the poll of the run, which reports it here
  rc = RunHandlerSlices(handle, rc, quiet && ctx->interpreterRunning == 0, &aborted, call.lends);
  rt = *handle;
  ctx = RuntimeEngine(rt);
  // The block may have moved: the descriptor again.
  if (int drc = ReadDescriptor(rt, call.instance, call.descriptor, &d); drc != 0 && rc == 0) rc = drc;
  if (aborted) {
    SetErrorLocation(ctx, kSuspended, 0);
    ReportError(ctx, kSuspended, true);
  }
  ReportHandlerRun(rt, call, rc);
  if (rc != 0) {
    UnwindFrames(ctx, -1);
    UnwindFrames(ctx, 0);
    DropValuesSince(ctx, savedTop);
  }
  if (call.mouseContext) rt->cursorSubplot = rt->activeSubplot;
  if (rc != 0) {
    for (int32_t i = 0; i < d.nargout; ++i) {
      if (d.Output(i) == kVarCursor) rt->cursorFlag = 0;
    }
    if (rc == kCancel && rt->cancelRequested != 0) rc = 0;
    return rc;
  }
  return StoreHandlerOutputs(handle, call, &d, savedTop, end);
}

}  // namespace

bool IsMemoryOverflowCode(int code) { return IsRetriedGrowthCode(code); }

int CallHandler(RuntimeHeader** handle, const HandlerCall& request) {
  RuntimeHeader* rt = *handle;
  HandlerCall call = request;
  EngineLendNote lends;
  if (call.lends == nullptr) call.lends = &lends;
  call.readPrevious = request.readPrevious && PreviousLevelKept(rt, request.instance);
  if (!call.nested) {
    if (rt->host.busyNotify != nullptr && rt->host.clock != nullptr) (void)ReadRuntimeTimer(rt, kHandlerCallTimer, true);
    rt->nextBusyTime = kBusyNoticeDelay;
    int rc = 0;
    if (rt->handlerRunning == 0) {
      rt->undoStepsDiscarded = 0;
      do {
        rc = RunMakeHandlers(handle, call.instance, call.descriptor, call.readPrevious,
                             call.retryOnMemory);
      } while (GrewFor(handle, call, rc));
      rt = *handle;
    }
    if (rc != 0 || rt->handlerRunning != 0) {
      if (rt->host.busyNotify != nullptr && rt->nextBusyTime > kBusyNoticeDelay) {
        rt->host.busyNotify(0, 0, rt->host.busyNotifyData);
      }
      return rc != 0 ? rc : kCancel;
    }
    rt->handlerRunning = 1;
  }

  int32_t savedUsed = rt->drawing.used;
  int rc = 0;
  // Overflows inside the run stop it unreported (AttemptCall): a retry that
  // succeeds prints nothing but the growth notice.
  const bool quiet = call.retryOnMemory && rt->host.expandMemory != nullptr;
  for (;;) {
    rt = *handle;
    // A make handler may have stored a "_nondumpable" variable meanwhile.
    call.readPrevious = call.readPrevious && PreviousLevelKept(rt, call.instance);
    // A repeated attempt writes the list again from where the first began.
    if (savedUsed < rt->drawing.used) ForgetCurveStampsFrom(rt, rt->drawing.instance, savedUsed);
    rt->drawing.used = savedUsed;
    AttemptEnd end = AttemptEnd::kDone;
    rc = AttemptCall(handle, call, quiet, &end);
    const AfterAttempt next = NextAfterAttempt(handle, call, end, rc);
    if (next == AfterAttempt::kReportAndEnd) {
      ReportError(RuntimeEngine(*handle), rc, true);
      ReportHandlerError(*handle, call, rc);
    }
    if (next != AfterAttempt::kMakeAgain) break;
    // The items of the failed attempt are dropped; an open list gets the
    // room of the grown pool.
    RenewDrawingRoom(*handle, savedUsed);
  }
  rt = *handle;
  InitLibraryCallContext(&rt->libraryCallContext, -1, rt, 0);
  rt->drawing.subplot = -1;
  rt->eventContext.handlerKind = 0;
  if (!call.nested) {
    rt->handlerRunning = 0;
    if (rt->nextBusyTime > kBusyNoticeDelay && rt->host.busyNotify != nullptr) {
      rt->host.busyNotify(0, 0, rt->host.busyNotifyData);
    }
    if (rc == 0 && rt->host.handlerError != nullptr && IsUserActionKind(call.kind)) {
      rt->host.handlerError(rt, call.instance, nullptr, rt->host.handlerErrorData);
    }
  }
  return rc;
}

void ShowHandlerWarning(EngineContext*, uintptr_t selector, const char* text, int32_t length) {
  const auto* call = reinterpret_cast<const LibraryCallContext*>(selector);
  RuntimeHeader* rt = call != nullptr ? call->runtime : nullptr;
  if (rt == nullptr || rt->handlerRunning == 0) return;
  static constexpr char kCut[] = "...";
  constexpr int32_t kRoom = kHandlerWarningBytes - static_cast<int32_t>(sizeof kCut);
  // The first line, whole up to the room: NUL and control characters as
  // escapes in the C text the host takes.
  int32_t end = 0;
  while (end < length && text[end] != '\n') ++end;
  char line[kHandlerWarningBytes];
  bool cut = false;
  int32_t n = CopyShownText(text, end, line, kRoom + 1, &cut);
  if (cut || end < length) {
    for (const char c : kCut) line[n++] = c;
  }
  rt->host.showMessage(rt, call->instance, line, rt->host.showMessageData);
}

int PollRuntimeAbort(void* runtime) {
  auto* rt = static_cast<RuntimeHeader*>(runtime);
  if (rt->handlerRunning != 0) NoteBusyTime(rt);
  return rt->host.checkAbort != nullptr ? rt->host.checkAbort(rt->host.checkAbortData) : 0;
}

bool NeedMake(RuntimeHeader* rt, int32_t instance, int32_t descriptor, bool readPrevious) {
  ValueStore* store = RuntimeStore(rt);
  int32_t back = readPrevious ? 1 : 0;
  Descriptor call;
  if (descriptor >= 0) {
    if (ReadDescriptor(rt, instance, descriptor, &call) != 0) {
      ClearMakeMarks(rt, instance, back, nullptr);
      return false;
    }
    ClearMakeMarks(rt, instance, back, &call);
  } else {
    ClearNeededMarks(store, instance, back);
  }
  bool marked = false;
  auto mark = [&](int32_t id) {
    if (IsStoreVariable(rt, instance, id) && !HasValue(store, instance, back, id) &&
        !IsNeeded(store, instance, back, id) &&
        SetSlotMark(store, instance, back, id, true) == 0) {
      marked = true;
    }
  };
  if (descriptor >= 0) {
    for (int32_t i = 0; i < call.nargin; ++i) mark(call.Input(i));
  } else {
    int32_t count = GetSlotCount(store, instance);
    for (int32_t n = 0; n < count; ++n) {
      int32_t variable = 0;
      if (NthSlotVariable(store, instance, n, false, &variable) == 0) mark(variable);
    }
  }
  if (!marked) return false;
  for (bool changed = true; changed;) {
    changed = false;
    ForEachMake(rt, instance, [&](const Descriptor& d, int32_t) {
      bool needed = false;
      for (int32_t i = 0; i < d.nargout && !needed; ++i) {
        needed = IsStoreVariable(rt, instance, d.Output(i)) &&
                 IsNeeded(store, instance, back, d.Output(i));
      }
      if (!needed) return false;
      marked = false;
      for (int32_t i = 0; i < d.nargin; ++i) mark(d.Input(i));
      changed |= marked;
      return false;
    });
  }
  return true;
}

int RunMakeHandlers(RuntimeHeader** handle, int32_t instance, int32_t descriptor,
                    bool readPrevious, bool retryOnMemory) {
  int32_t back = readPrevious ? 1 : 0;
  // Each run gives a needed variable a value, so the slots bound the runs;
  // beyond that a make handler keeps failing to produce its output.
  int32_t budget = GetSlotCount(RuntimeStore(*handle), instance) + 1;
  while (NeedMake(*handle, instance, descriptor, readPrevious)) {
    RuntimeHeader* rt = *handle;
    ValueStore* store = RuntimeStore(rt);
    int32_t chosen = -1;
    ForEachMake(rt, instance, [&](const Descriptor& d, int32_t position) {
      bool needed = false;
      for (int32_t i = 0; i < d.nargout && !needed; ++i) {
        needed = IsStoreVariable(rt, instance, d.Output(i)) &&
                 IsNeeded(store, instance, back, d.Output(i));
      }
      if (!needed) return false;
      for (int32_t i = 0; i < d.nargin; ++i) {
        int32_t id = d.Input(i);
        if (IsStoreVariable(rt, instance, id) && !HasValue(store, instance, back, id)) return false;
      }
      chosen = position;
      return true;
    });
    if (descriptor >= 0) {
      Descriptor given;
      if (ReadDescriptor(rt, instance, descriptor, &given) != 0) return 0;
      ClearMakeMarks(rt, instance, back, &given);
    } else {
      ClearNeededMarks(store, instance, back);
    }
    if (chosen < 0) return 0;
    if (--budget < 0) return kErrCircularMakeDep;
    HandlerCall call;
    call.instance = instance;
    call.descriptor = chosen;
    call.readPrevious = readPrevious;
    call.retryOnMemory = retryOnMemory;
    call.nested = true;
    call.kind = Kind(AppRecordKind::kMake);
    call.fd = -1;
    call.name = "make";
    if (int rc = CallHandler(handle, call); rc != 0) return rc;
  }
  return 0;
}

int InvalidateMakeOutputs(RuntimeHeader* rt, int32_t instance, int32_t position,
                          bool singleVariable) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  ValueStore* store = RuntimeStore(rt);
  Descriptor changedBy;
  if (!singleVariable) {
    if (ReadDescriptor(rt, instance, position, &changedBy) != 0 || changedBy.nargout == 0) {
      return 0;
    }
  }
  auto isChanged = [&](int32_t id) {
    if (singleVariable) return id == position;
    for (int32_t i = 0; i < changedBy.nargout; ++i) {
      if (changedBy.Output(i) == id) return true;
    }
    return false;
  };
  ClearMakeMarks(rt, instance, 0, nullptr);
  auto discardOutputs = [&](const Descriptor& d, bool skipChanged) {
    bool any = false;
    for (int32_t i = 0; i < d.nargout; ++i) {
      int32_t id = d.Output(i);
      if (!IsStoreVariable(rt, instance, id) || IsNeeded(store, instance, 0, id)) continue;
      if (skipChanged && isChanged(id)) continue;
      if (SetSlotMark(store, instance, 0, id, true) == 0) any = true;
    }
    return any;
  };
  ForEachMake(rt, instance, [&](const Descriptor& d, int32_t) {
    for (int32_t i = 0; i < d.nargin; ++i) {
      if (isChanged(d.Input(i))) {
        discardOutputs(d, true);
        break;
      }
    }
    return false;
  });
  for (bool changed = true; changed;) {
    changed = false;
    ForEachMake(rt, instance, [&](const Descriptor& d, int32_t) {
      for (int32_t i = 0; i < d.nargin; ++i) {
        int32_t id = d.Input(i);
        if (IsStoreVariable(rt, instance, id) && IsNeeded(store, instance, 0, id)) {
          changed |= discardOutputs(d, true);
          break;
        }
      }
      return false;
    });
  }
  ClearMakeMarks(rt, instance, 0, nullptr);
  return 0;
}

}  // namespace qel
