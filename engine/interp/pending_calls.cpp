// The pending-call runner.
#include "engine/interp/pending_calls.h"

#include <cmath>

#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// Pushes the function value and the arguments of an exported call buffer
// and prepares the call. The caller unwinds on failure.
int StartSavedCall(EngineContext* ctx, const Cell* buffer) {
  const double count = CellDouble(buffer);
  // The count is written by the export; anything else is a damaged buffer.
  if (!(count >= 0 && count <= INT32_MAX - 1) || count != std::floor(count)) return kBadArg;
  const int32_t n = static_cast<int32_t>(count);
  const Cell* at = buffer + 1;
  for (int32_t i = 0; i <= n; ++i) {
    if (int rc = PushSavedValue(ctx, at); rc != kOk) return rc;
    at += kSavedValueHeaderCells + reinterpret_cast<const SavedValueHeader*>(at)->cells;
  }
  return CallFunctionValue(ctx, 0, n + 1, 0);
}

}  // namespace

int RunPendingCalls(EngineContext* ctx, const int16_t** pc) {
  PendingCallbackQueue& queue = ctx->pending;
  if (queue.count <= 0) return kOk;
  const PendingCallback entry = queue.entries[0];
  for (int32_t i = 1; i < queue.count && i < kPendingQueueSize; ++i) {
    queue.entries[i - 1] = queue.entries[i];
  }
  --queue.count;
  if (pc != nullptr) SetCodePointer(ctx, *pc);
  if (entry.handler != nullptr) {
    entry.handler(ctx, entry.argument);
    if (pc != nullptr) *pc = GetCodePointer(ctx);
    return kOk;
  }
  const int32_t top = ctx->descTop;
  const int32_t used = ctx->dataUsed;
  const int32_t segment = ctx->codeSegment;
  const int32_t offset = ctx->codeOffset;
  const uint8_t nested = ctx->nestedRun;
  const int rc = StartSavedCall(ctx, reinterpret_cast<const Cell*>(entry.argument));
  if (rc != kOk) {
    // Back to the stacks and the code position as they were: the code that
    // was interrupted goes on. The failure becomes the last error and is
    // reported, so that it is not lost.
    UnwindFrames(ctx, top > 0 ? top : 1);
    if (ctx->descTop > top) {
      ctx->descTop = top;
      ctx->dataUsed = used;
    }
    ctx->codeSegment = segment;
    ctx->codeOffset = offset;
    ctx->nestedRun = nested;
    ReportFailedPendingCall(ctx, rc);
  }
  if (pc != nullptr) *pc = GetCodePointer(ctx);
  return rc;
}

}  // namespace qel
