// The descriptor rule of sandboxed code, read from the sandbox mark of the
// running frame.
#include "text/sandbox_descriptors.h"

#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// The mark of a frame sandboxed without a descriptor number.
inline constexpr int32_t kPlainSandboxMark = 1;

int32_t CurrentSandboxMark(const EngineContext* ctx) {
  if (ctx->currentFrame < 0) return 0;
  return FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed];
}

}  // namespace

bool IsRunningSandboxed(const EngineContext* ctx) { return CurrentSandboxMark(ctx) != 0; }

void MarkFrameSandboxedFromNextFd(EngineContext* ctx) {
  if (ctx->currentFrame < 0) return;
  // The mark must stay non-zero and distinct from the plain mark; descriptor
  // numbers handed out start far above both.
  int32_t first = ctx->fdTable.nextFd;
  if (first <= kLastSandboxStandardFd + 1) first = kLastSandboxStandardFd + 1;
  FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = first;
}

int CheckSandboxedFd(const EngineContext* ctx, int32_t fd) {
  const int32_t mark = CurrentSandboxMark(ctx);
  if (mark == 0) return kOk;
  if (fd >= 0 && fd <= kLastSandboxStandardFd) return kOk;
  if (mark != kPlainSandboxMark && fd >= mark) return kOk;
  return kSecViolation;
}

int CheckNotSandboxed(const EngineContext* ctx) {
  return IsRunningSandboxed(ctx) ? kSecViolation : kOk;
}

}  // namespace qel
