// Abort polling and the "+onabort" hooks.
#include "engine/interp/abort_polling.h"

#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

// Turns a host's abort request into a stop or a debugger entry: the callback is asked first, the
// hooks run next, then interruptEntersDebugger picks the outcome.
constexpr int32_t kStepStopAtNextLine = 2;  // step state: stop at the next line marker

}  // namespace

bool AbortRequested(EngineContext* ctx) {
  return ctx->abortCallback != nullptr && ctx->abortCallback(ctx->abortData) != 0;
}

void RunOnAbortHandlers(EngineContext* ctx) {
  const LibraryFunctionRecord* record = nullptr;
  // The record just found goes back in as the point to search on from, so the hooks' return values
  // cannot end the loop.
  while ((record = FindLibraryFunctionRecord(ctx, kOnAbortHookName, record, 0, nullptr)) !=
         nullptr) {
    if (record->function == nullptr) continue;
    auto hook = reinterpret_cast<OnAbortHook>(reinterpret_cast<void (*)()>(record->function));
    (void)hook(ctx, RecordSelector(ctx, record));
  }
}

bool PollAbort(EngineContext* ctx) { return AbortRequested(ctx) && AnswerAbortRequest(ctx); }

bool AnswerAbortRequest(EngineContext* ctx) {
  RunOnAbortHandlers(ctx);
  if (ctx->interruptEntersDebugger == 0) return true;
  // With debugger entry on, a first request sets debugRequest to 1 and returns false; a second,
  // while that is pending, clears it and returns true.
  const bool pending = ctx->debugRequest != 0;
  ctx->debugRequest = pending ? 0 : 1;
  return pending;
}

int ResolveSuspension(EngineContext* ctx) {
  ctx->debugRequest = 0;
  if (!AbortRequested(ctx)) return kSuspended;
  RunOnAbortHandlers(ctx);
  if (ctx->interruptEntersDebugger == 0) return kHalted;
  const int32_t frame = ctx->currentFrame;
  // The step state is written only if the frame's header lies wholly below descTop; kDebugging is
  // returned either way.
  if (frame >= 0 && frame + kFrameHeaderWords <= ctx->descTop) {
    ctx->descBase[frame + kFrameStepState] = kStepStopAtNextLine;
  }
  return kDebugging;
}

}  // namespace qel
