// The generic handler call and the make-handler bookkeeping around it.
#include "runtime/handler_call.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/calls.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/shown_text.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/curve_stamps.h"
#include "runtime/event_variables.h"
#include "runtime/growth_codes.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"
#include "text/display/dump_source.h"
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

// An exported text that does not fit its buffer: kErrExhaustedRsrc; for
// the buffer in the pool, the pool's overflow with the `bytes` the text
// needs noted, so that the pool grows for it (StoreHandlerOutputs reports
// it as exhausted resources when it cannot).
int NoteExportNeed(const HandlerCall& call, EngineContext* ctx, int64_t bytes) {
  if (!call.xdataInPool) return kErrExhaustedRsrc;
  return NoteGrowthNeed(ctx, bytes / static_cast<int64_t>(sizeof(double)) + 1, kErrPlotOverflow);
}

void WriteLineEnd(const RuntimeHeader* rt, char* out, int32_t* n) {
  if (rt->lineEndMode != 1) out[(*n)++] = '\r';
  if (rt->lineEndMode != 0) out[(*n)++] = '\n';
}

// The top value as QEL source behind the text already written. The 16-bit
// dump lies at the buffer's end, far enough behind the bytes converted from
// it that the conversion (at most 3 bytes per unit) never overtakes it.
int WriteExportSource(RuntimeHeader* rt, const HandlerCall& call) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t& n = *call.xdataLength;
  int64_t free = int64_t{call.xdataCapacity} - n;
  int64_t units = free / 4 - 1;
  if (units < kMinDumpBufferUnits) return NoteExportNeed(call, ctx, 4 * (int64_t{n} + kMinDumpBufferUnits + 1));
  char* out = call.xdataText;
  uintptr_t at = reinterpret_cast<uintptr_t>(out + call.xdataCapacity - 2 * units);
  auto* wide = reinterpret_cast<uint16_t*>(at & ~uintptr_t{1});
  int32_t written = 0;
  DumpTarget target{wide, static_cast<int32_t>(units), &written, -1};
  DumpOptions options{nullptr, 0, false, kDumpPrecision};
  // The dump takes a copy: a text that does not fit leaves the value for
  // the write after the growth.
  const int32_t top = DescriptorStackTop(ctx);
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != 0) return rc;
  if (int rc = DumpValueAsSource(ctx, target, options); rc != 0) {
    DropValuesSince(ctx, top);
    // The text did not fit: a buffer twice the size, or more, is asked for.
    return rc == kDataOverflow ? NoteExportNeed(call, ctx, 2 * int64_t{call.xdataCapacity}) : rc;
  }
  DropValuesSince(ctx, top - kDescriptorWords);
  int32_t k = n;
  for (int32_t i = 0; i < written; ++i) {
    uint32_t c = wide[i];
    if (c == '\r') continue;
    if (c == '\n') {
      WriteLineEnd(rt, out, &k);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < written && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out[k++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[k++] = static_cast<char>(0xC0 | (c >> 6));
      out[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[k++] = static_cast<char>(0xE0 | (c >> 12));
      out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[k++] = static_cast<char>(0xF0 | (c >> 18));
      out[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[k++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (call.xdataCapacity - k >= 2) WriteLineEnd(rt, out, &k);
  n = k;
  return 0;
}

// "_xdata" with an output buffer: the top value as exported text.
// *converted: the text on top was turned into its bytes by a write that
// found no room, which the write after the growth takes as they are.
int WriteExportData(RuntimeHeader* rt, const HandlerCall& call, bool typeFollows,
                    bool* converted) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t& n = *call.xdataLength;
  int32_t capacity = call.xdataCapacity;
  char* out = call.xdataText;
  if (n == 0 && !typeFollows && (*converted || IsCharArg(ctx, 0))) {
    char* bytes = nullptr;
    int32_t count = 0;
    if (*converted) {
      int32_t ndims = 0, dims[kMaxDims] = {}, size = 0;
      bool isUnsigned = false;
      void* data = nullptr;
      if (int rc = GetIntBlock(ctx, 0, &ndims, dims, &count, &size, &isUnsigned, &data); rc != 0) {
        return rc;
      }
      bytes = static_cast<char*>(data);
    } else if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != 0) {
      return rc;
    }
    if (count > capacity) {
      *converted = true;
      return NoteExportNeed(call, ctx, count);
    }
    *converted = false;
    std::memcpy(out, bytes, static_cast<size_t>(count));
    n = count;
    DropValues(ctx, 0, 1);
    return 0;
  }
  if (n == 0 && !typeFollows) {
    // The value as rows of numbers: tab-separated, one line per row.
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < cols; ++j) {
        if (capacity - n < 50) {
          n = 0;  // nothing written: the text is written again whole
          return NoteExportNeed(call, ctx, (int64_t{rows} * cols) * 50 + 2 * int64_t{rows});
        }
        if (j > 0) out[n++] = '\t';
        FormatDouble(out, &n, re[int64_t{i} * cols + j], {.precision = 14}, capacity);
      }
      if (capacity - n < 2) {
        n = 0;
        return NoteExportNeed(call, ctx, int64_t{capacity} + 2 * int64_t{rows});
      }
      WriteLineEnd(rt, out, &n);
    }
    DropValues(ctx, 0, 1);
    return 0;
  }
  return WriteExportSource(rt, call);
}

// "_xdatatype" with an output buffer: the header lines in front of what was
// written.
int WriteExportHeader(RuntimeHeader* rt, const HandlerCall& call) {
  EngineContext* ctx = RuntimeEngine(rt);
  char* type = nullptr;
  int32_t t = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &type, &t); rc != 0) return rc;
  int32_t& n = *call.xdataLength;
  // The link line holds two decimal digits per number: an instance or link
  // id outside 0-99 cannot be written, and the line is left out.
  const bool link = call.linkId >= 0 && call.linkId < 100 && call.instance >= 0 &&
                    call.instance < 100;
  int32_t lineEnds = link ? 2 : 1;
  int64_t header = 13 + int64_t{t} + (link ? 15 : 0) +
                   (rt->lineEndMode == 2 ? lineEnds : 0);
  if (header + n > call.xdataCapacity) return NoteExportNeed(call, ctx, header + n);
  char* out = call.xdataText;
  std::memmove(out + header, out, static_cast<size_t>(n));
  int32_t k = 0;
  std::memcpy(out, "%ZV xdata \"", 11);
  k = 11;
  for (int32_t i = 0; i < t; ++i) out[k++] = type[i] == '"' ? '\'' : type[i];
  out[k++] = '"';
  WriteLineEnd(rt, out, &k);
  if (link) {
    auto digits = [&](int32_t v) {
      out[k++] = static_cast<char>('0' + v / 10);
      out[k++] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(out + k, "%ZV link ", 9);
    k += 9;
    digits(call.instance);
    out[k++] = ' ';
    digits(call.linkId);
    WriteLineEnd(rt, out, &k);
  }
  n += static_cast<int32_t>(header);
  DropValues(ctx, 0, 1);
  return 0;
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
    if (rc == 0) rc = kSuspended;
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
      if (!grew) SetHostGrowsMemory(ctx, false);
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

// The message of an output that the value store could not hold: the
// variable and the bytes its value needs, and the undo buffer only for a
// variable that undo keeps ("Not enough memory for variable 'trail'
// (needs 48.0 MB)", "Variable 'y' too large for the Undo buffer (needs
// 2.3 MB)"), stored as the pending error of `code`. The value lies on top
// of the stack.
void NameOutputTooLarge(RuntimeHeader* rt, int32_t instance, int32_t variable, int code) {
  EngineContext* ctx = RuntimeEngine(rt);
  const char* name = nullptr;
  int32_t cells = 0;
  if (GetNameById(RuntimeNames(rt), variable, &name) != 0 || name == nullptr ||
      GetValueSaveSize(ctx, 0, &cells) != 0) {
    return;
  }
  const ValueStore* store = RuntimeStore(rt);
  int32_t slotVariable = 0;
  uint32_t flags = 0;
  const bool kept = !GetSlotAt(store, instance, FindSlotIndex(store, instance, variable),
                               &slotVariable, &flags) ||
                    (flags & kSlotNondumpable) == 0;
  char size[32];
  const int32_t sizeLength = AppendBlockSize(uint64_t{8} * static_cast<uint32_t>(cells), size, 0);
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              kept ? "Variable '%.64s' too large for the Undo buffer (needs %.*s)"
                                   : "Not enough memory for variable '%.64s' (needs %.*s)",
                              name, static_cast<int>(sizeLength), size);
  if (n > 0) (void)StorePendingError(ctx, code, text, std::min(n, static_cast<int>(sizeof text) - 1), false);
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

int PushHandlerInputVariable(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                             int32_t id) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (id > kLiteralIdBound) return PushRealScalar(ctx, static_cast<double>(id) - (1 << 30));
  if (id < -kLiteralIdBound - 1) return PushRealScalar(ctx, static_cast<double>(id) + (1 << 30));
  int32_t cells = 0;
  uint64_t* data = nullptr;
  int rc = GetStoredValue(RuntimeStore(rt), instance, levelsBack, id, &cells, &data);
  if (rc == 0) rc = data == nullptr ? PushEmptyMatrix(ctx) : PushSavedValue(ctx, data);
  if (rc == 0) return 0;
  const char* name = nullptr;
  if (GetNameById(RuntimeNames(rt), id, &name) != 0) name = nullptr;
  if (IsGrowthCode(rc)) {
    // The room the value takes on the data stack, so that one growth (or
    // one loan at the maximum) holds it; the message names the variable
    // and that need ("Data stack overflow for variable 'data' (needs
    // 34.3 MB)"), the code stays.
    const int64_t need = int64_t{cells} + 8;
    (void)NoteGrowthNeed(ctx, need, rc);
    if (name != nullptr) {
      (void)RaiseError(ctx, rc == kVarOverflow ? kVarOverflow : kDataOverflowVar,
                       kVariableNamedByText, 0, NeedOfMessage(need), name);
      return rc;
    }
  }
  if (name != nullptr) SetErrorContextName(ctx, name, -1);
  return rc;
}

namespace {

// The status line's word that undo steps went to make room for a value:
// "2 undo steps discarded to make room: the memory is at its maximum,
// 128.0 MB". It stays up as a handler's "_msg" does.
void ShowDiscardedUndoSteps(RuntimeHeader* rt, InstanceRecord* r, int32_t discarded) {
  if (rt->host.showMessage == nullptr) return;
  char note[160];
  const int32_t n = FormatMemoryMaximumNote(rt, note, sizeof note);
  char text[224];
  std::snprintf(text, sizeof text, "%d undo step%s discarded to make room%s%s",
                static_cast<int>(discarded), discarded == 1 ? "" : "s", n > 0 ? ": " : "", note);
  rt->host.showMessage(rt, r->id, text, rt->host.showMessageData);
  r->messageShown = 1;
}

// Room the engine keeps beside two copies of a stored value at the
// maximum: the stacks' and variable memory's least loans and the frames.
constexpr int64_t kReadBackSlack = int64_t{2} << 20;

// Whether a value of `cells` stored into the variable leaves the handlers
// room to read it at the block's maximum: a handler's input takes two
// copies in the engine (on the data stack, then as the function's
// parameter in variable memory) beside the stored one, and the other
// regions keep their size. For a "_nondumpable" variable, whose old value
// gives its room to the new one: the value a key stored could otherwise
// pass what the draw handler needs to read it. A variable undo keeps
// needs its old value beside the new one while it is stored, more than
// the reading takes. True below the maximum, where the block grows for
// the copies.
bool LeavesRoomToReadBack(RuntimeHeader* rt, int32_t instance, int32_t levelsBack, int32_t id,
                          int32_t cells) {
  if (rt->refusedAtMaximum == 0 || levelsBack == kEveryHistoryLevel) return true;
  ValueStore* store = RuntimeStore(rt);
  int32_t slotVariable = 0;
  uint32_t flags = 0;
  if (!GetSlotAt(store, instance, FindSlotIndex(store, instance, id), &slotVariable, &flags) ||
      (flags & kSlotNondumpable) == 0) {
    return true;
  }
  int64_t storeUsed =
      int64_t{rt->storeRegionSize} - FreeValueStoreBytes(store) + 8 * (int64_t{cells} + 2);
  int32_t oldCells = 0;
  uint64_t* old = nullptr;
  if (GetStoredValue(store, instance, levelsBack < 0 ? 0 : levelsBack, id, &oldCells, &old) == 0) {
    storeUsed -= 8 * int64_t{oldCells};
  }
  // The engine's region but the data stack and variable memory (the
  // descriptor stack, code memory) keeps its size.
  const EngineContext* ctx = RuntimeEngine(rt);
  const int64_t engineFixed =
      int64_t{rt->engineRegionSize} - 8 * (int64_t{ctx->dataCapacity} + ctx->varSize);
  const int64_t engineRoom = RuntimeRegionTotal(rt) - rt->poolRegionSize - rt->recordRegionSize -
                             rt->nameRegionSize - storeUsed - engineFixed;
  return engineRoom >= 16 * int64_t{cells} + kReadBackSlack;
}

}  // namespace

int StoreHandlerOutput(RuntimeHeader* rt, int32_t instance, int32_t levelsBack, int32_t id,
                       int32_t depth) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t cells = 0;
  if (int rc = GetValueSaveSize(ctx, depth, &cells); rc != 0) return rc;
  // A value the handlers could not read back (the figure would fail to
  // draw at every paint) is refused as one that does not fit: the
  // variable keeps its value. No growth need is noted, so that no part
  // lends the store room for it.
  if (!LeavesRoomToReadBack(rt, instance, levelsBack, id, cells)) return kErrVarTooLargeForUndo;
  uint64_t* data = nullptr;
  ValueStore* store = RuntimeStore(rt);
  // While the block may grow, the store grows before any undo level goes.
  const bool mayGrow = rt->host.expandMemory != nullptr && rt->storeGrowthRefused == 0;
  int32_t discarded = 0;
  const int rc = levelsBack == kEveryHistoryLevel
                     ? SetStoredValueInEveryLevel(store, instance, id, cells, &data)
                     : SetStoredValue(store, instance, levelsBack, id, cells, &data, mayGrow,
                                      &discarded);
  // Levels discarded count for the whole call: a value that then does not
  // fit, this one or a later output, names them all.
  if (discarded > 0) {
    rt->undoStepsDiscarded =
        static_cast<uint16_t>(std::min(rt->undoStepsDiscarded + discarded, int32_t{0xFFFF}));
  }
  if (rc != 0) {
    // The store's data take 31/32 of its region's growth; a block header
    // and the undo levels' slack besides.
    if (rc == kErrVarTooLargeForUndo) return NoteGrowthNeed(ctx, int64_t{cells} + cells / 16 + 8, rc);
    return rc;
  }
  if (data != nullptr) {
    if (int rc = SaveValue(ctx, depth, data); rc != 0) return rc;
  }
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) {
    r->flagWord |= kInstanceMenuStale;
    // A draw handler the user stopped may end now.
    r->drawStopped = 0;
    if (discarded > 0) ShowDiscardedUndoSteps(rt, r, rt->undoStepsDiscarded);
  }
  return 0;
}

int PushXData(RuntimeHeader* rt, int32_t id, const char* text, int32_t length) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (text == nullptr || length <= 0) return PushUtf8Text(ctx, 0, "");
  static constexpr char kMarker[] = "%ZV xdata \"";
  constexpr int32_t kMarkerLength = sizeof kMarker - 1;
  if (length < kMarkerLength || std::memcmp(text, kMarker, kMarkerLength) != 0) {
    if (id == kVarXDataType) return PushUtf8Text(ctx, 4, "text");
    return PushUtf8Text(ctx, length, text);
  }
  int32_t typeEnd = kMarkerLength;
  while (typeEnd < length && text[typeEnd] != '"' && text[typeEnd] != '\r' &&
         text[typeEnd] != '\n') {
    ++typeEnd;
  }
  if (id == kVarXDataType) {
    return PushUtf8Text(ctx, typeEnd - kMarkerLength, text + kMarkerLength);
  }
  int32_t start = typeEnd < length ? typeEnd + 1 : length;
  while (start < length && (text[start] == '\r' || text[start] == '\n')) ++start;
  // The data is QEL source from outside (the clipboard): it runs only when
  // it is a safe expression, sandboxed, never as arbitrary code.
  int32_t values = 0;
  int32_t segment = 0, offset = 0;
  GetCodePosition(ctx, &segment, &offset);
  int rc = CompileStringInCallerScope(ctx, text + start, length - start, &values);
  if (rc != 0) return rc;
  MarkFrameSandboxed(ctx);
  if (values != 1) {
    (void)LeaveStringFrame(ctx);
    return kTooManyArgin;
  }
  if (!IsSafeExpressionCode(ctx)) {
    (void)LeaveStringFrame(ctx);
    return kIllegal;
  }
  rc = RunBytecode(ctx, false);
  if (rc != 0 && rc != kDebugging) UnwindFrames(ctx, -1);
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  return rc;
}

}  // namespace qel
