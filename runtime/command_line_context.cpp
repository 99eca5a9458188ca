// Command lines and evaluations in the current instance's context.
#include "runtime/command_line_context.h"

#include <cstring>

#include "engine/compiler/command_line.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/value_stack.h"
#include "render/display_list.h"
#include "runtime/console_input.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "text/descriptors.h"
#include "text/display/value_display.h"

namespace qel {
namespace {

// Runs the prepared code: in interruptible slices while the host can abort
// (until the result is not 500 or the host says stop), else at once. A run
// still suspended is reported.
int RunPreparedCode(RuntimeHeader* rt) {
  EngineContext* ctx = RuntimeEngine(rt);
  // The flags are wiped before the run, so RunPendingInitAndRedraw, called afterwards, acts on
  // requests this run raised and not on stale ones.
  ClearAllInstanceFlags(rt);
  int rc = kSuspended;
  if (rt->host.checkAbort != nullptr) {
    while (rc == kSuspended) {
      rc = RunBytecode(ctx, true);
      // The host is asked only between slices. Its stop leaves rc at kSuspended, which sends an
      // aborted run into the error report below.
      if (rc == kSuspended && rt->host.checkAbort(rt->host.checkAbortData) != 0) break;
    }
  } else {
    rc = RunBytecode(ctx, false);
  }
  // The code stays kSuspended after the report, so FinishCommandLineRun and EvaluateToText take
  // their unwinding branch.
  if (rc == kSuspended) {
    SetErrorLocation(ctx, kSuspended, 0);
    ReportError(ctx, kSuspended, true);
  }
  return rc;
}

// The subplot number of the last section of a list, -1 when it has none.
int32_t LastSection(const double* list, int64_t length) {
  int32_t last = -1;
  for (int64_t p = FindSectionStart(list, length, 0); p < length;) {
    ElementHeader e{};
    // An unreadable header ends the walk, and the last section found so far stands.
    if (!ReadElementHeader(list, length, p, &e)) break;
    if (e.n >= 1) last = static_cast<int32_t>(list[p + kElementHeaderDoubles]);
    p = FindSectionStart(list, length, e.next);
  }
  return last;
}

}  // namespace

int BeginCommandLineContext(RuntimeHeader** handle) {
  RuntimeHeader* rt = *handle;
  // The lookup comes first, so a missing instance fails before the call context or the drawing is
  // touched.
  InstanceRecord* r = FindInstance(rt, rt->currentInstance);
  if (r == nullptr) return kErrNonexistentInstance;
  InitLibraryCallContext(&rt->libraryCallContext, rt->currentInstance, rt, 1);
  BeginInstanceDrawing(rt, rt->currentInstance, false);
  const int32_t cells = r->gridRows * r->gridCols;
  // Subplots count from 0: a 2 by 3 grid has 0 to 5, so a stored 6 or -1 becomes 5. The corrected
  // number is kept in the runtime for later commands.
  if (rt->commandLineSubplot < 0 || rt->commandLineSubplot >= cells) {
    rt->commandLineSubplot = cells - 1;
  }
  rt->drawing.subplot = rt->commandLineSubplot;
  // Elements follow the last section of the continued list: when that is
  // another subplot's (or there is none), the command-line subplot opens a
  // section of its own.
  if (rt->drawing.start > 0) {
    double* list = DataPool(rt) + rt->drawing.start;
    if (LastSection(list, rt->drawing.used) != rt->commandLineSubplot) {
      int64_t used = rt->drawing.used;
      // The count is advanced in a 64-bit copy and written back only on success, so a header that
      // does not fit leaves the recorded list length unchanged.
      if (AppendSubplotHeader(list, rt->drawing.capacity, &used, rt->commandLineSubplot)) {
        rt->drawing.used = static_cast<int32_t>(used);
      }
    }
  }
  return 0;
}

int RunPendingInitAndRedraw(RuntimeHeader** handle) {
  if ((OrAllInstanceFlags(*handle) & (kInstanceRunDraw | kInstanceInitPending)) == 0) return 0;
  EndInstanceDrawing(*handle);
  // Handlers may move the block, so the header is reached through the handle on each pass, and the
  // instance is remembered by id, not by pointer.
  for (int32_t i = 0; i < (*handle)->instanceCount; ++i) {
    const int32_t instance = InstanceRecordAt(*handle, i)->id;
    if ((InstanceRecordAt(*handle, i)->flagWord & kInstanceInitPending) != 0) {
      if (int rc = RunInitHandlers(handle, instance); rc != 0 && rc != kResultRepaint) return rc;
    }
    // Looked up again because the init handler may have moved the records; reading the flags now
    // also catches a redraw that the handler itself asked for.
    InstanceRecord* r = FindInstance(*handle, instance);
    if (r != nullptr && (r->flagWord & kInstanceRunDraw) != 0) {
      if (int rc = RedrawInstance(handle, instance); rc != 0 && rc != kResultRepaint) return rc;
    }
  }
  return 0;
}

int FinishCommandLineRun(RuntimeHeader** handle, int code) {
  int rc = code;
  // Only kSuspended means there is code to run; any other code, such as a compile error, goes
  // straight to the closing steps.
  if (rc == kSuspended) rc = RunPreparedCode(*handle);
  RuntimeHeader* rt = *handle;
  EndInstanceDrawing(rt);
  // A read that no longer waits takes no line: the run that asked for it
  // has ended.
  if (rc != kReexecute && GetConsoleReadState(rt) == kConsoleReadWaiting) ClearConsoleLine(rt);
  // With kReexecute the frames must survive, because the waiting read runs again once
  // ExecuteCommandLine has supplied its line.
  if (rc == 0 || rc == kReexecute || rc == kDebugging) {
    rc = RunPendingInitAndRedraw(handle);
  } else {
    (void)UnwindFrames(RuntimeEngine(rt), -1);
  }
  (void)GrewFor(handle, rc);
  return rc;
}

int ExecuteCommandLine(RuntimeHeader** handle, const char* text, int32_t length) {
  if (text == nullptr) length = 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (int rc = BeginCommandLineContext(handle); rc != 0) return rc;
  RuntimeHeader* rt = *handle;
  // This value stands when a waiting read gets its line: nothing is compiled, and
  // FinishCommandLineRun resumes the suspended code, which repeats the read.
  int code = kSuspended;
  if (GetConsoleReadState(rt) == kConsoleReadWaiting) {
    SupplyConsoleLine(rt, text, length);
  } else {
    // Drops what an earlier command left unread, so a read in the new command waits for fresh
    // input.
    ClearConsoleLine(rt);
    code = PrepareCommandLine(RuntimeEngine(rt), text != nullptr ? text : "", length, true);
  }
  return FinishCommandLineRun(handle, code);
}

int EvaluateToText(RuntimeHeader** handle, const char* text, int32_t length,
                   EvaluateTextCallback callback, void* data) {
  if (text == nullptr) length = 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (int rc = BeginCommandLineContext(handle); rc != 0) return rc;
  EngineContext* ctx = RuntimeEngine(*handle);
  int32_t segment = 0;
  int32_t offset = 0;
  // The position of the surrounding code is saved here and put back after the evaluation, whether
  // it succeeds or fails.
  GetCodePosition(ctx, &segment, &offset);
  // Kept as a stack index, so it still marks the start of the results after the block has moved.
  const int32_t base = ctx->descTop;
  int32_t values = 0;
  int rc = CompileStringInCallerScope(ctx, text != nullptr ? text : "", length, &values);
  // More than one value is refused before anything runs, so the text has no side effects; the
  // frame set up for it is left again.
  if (rc == 0 && values > 1) {
    (void)LeaveStringFrame(ctx);
    rc = kTooManyArgout;
  } else if (rc == 0 || rc == kSuspended) {
    rc = RunPreparedCode(*handle);
    ctx = RuntimeEngine(*handle);
    if (rc != 0) {
      (void)UnwindFrames(ctx, -1);
    } else {
      rc = RunPendingInitAndRedraw(handle);
      ctx = RuntimeEngine(*handle);
    }
  }
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  RuntimeHeader* rt = *handle;
  EndInstanceDrawing(rt);
  // A value is shown only if the run and the redraws succeeded and it really lies above the
  // starting stack top.
  if (rc == 0 && values == 1 && ctx->descTop > base) {
    // The display goes to the pool's largest free block, lent as descriptor
    // 6's buffer for the call.
    void* room = nullptr;
    int64_t bytes = 0;
    GetPoolScratchBuffer(rt, &room, &bytes);
    // Capacity is 32-bit, so a larger free block is used only up to INT32_MAX bytes.
    const int32_t capacity = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    int32_t used = 0;
    SetMemoryOutputBuffer(ctx, static_cast<uint8_t*>(room), room != nullptr ? capacity : 0, &used);
    rc = DisplayValueDefault(ctx, kMemoryOutputFd);
    // Detached before the callback, since the descriptor would otherwise keep pointing at borrowed
    // pool memory and the local count.
    SetMemoryOutputBuffer(ctx, nullptr, 0, nullptr);
    if (rc == 0 && callback != nullptr) {
      // The text still lies in the borrowed pool block, so the callback must copy whatever it
      // wants to keep.
      rc = callback(ctx, 1, static_cast<const char*>(room), used, data);
    }
  }
  // Runs on failure too, returning the stack to its starting height; the difference in words is
  // divided by the descriptor size to give the number of values.
  if (ctx->descTop > base) DropValues(ctx, 0, (ctx->descTop - base) / kDescriptorWords);
  return rc;
}

// Unlike RunPreparedCode, this clears no instance flags and reports no suspension; the caller gets
// the raw result.
int ContinueEngineRun(RuntimeHeader* rt) { return RunBytecode(RuntimeEngine(rt), false); }

bool HasEngineWorkWaiting(RuntimeHeader* rt) {
  const EngineContext* ctx = RuntimeEngine(rt);
  return ctx->pending.count > 0 || ctx->codeSegment != kSegmentNone || HasEngineTasks(ctx);
}

bool IsRunningCode(RuntimeHeader* rt) {
  return rt->handlerRunning != 0 || rt->drawing.run != 0 ||
         RuntimeEngine(rt)->interpreterRunning != 0;
}

void ShowCommandPrompt(RuntimeHeader* rt) {
  // The next line typed belongs to the waiting read, not to a new command.
  if (GetConsoleReadState(rt) == kConsoleReadWaiting) return;
  EngineContext* ctx = RuntimeEngine(rt);
  const char* prompt = IsDebuggerStopped(ctx) ? "D> " : "> ";
  // A prompt that cannot be shown leaves the console reading all the same.
  (void)FdWrite(ctx, kPromptFd, prompt, static_cast<int32_t>(std::strlen(prompt)));
}

bool IsDebugging(RuntimeHeader* rt) { return IsDebuggerStopped(RuntimeEngine(rt)); }

}  // namespace qel
