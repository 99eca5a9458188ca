// The host's growth of the block around a run, and the test host's
// refusal of a chosen request.
#include "engine/value/host_growth.h"

#include <algorithm>

#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"

namespace qel {

// hostGrowsMemory: 0 off, 1 on, 2 paused (off until a try handler catches
// the failure of the instruction the host could not grow for).
constexpr uint8_t kHostGrowthPaused = 2;

void SetHostGrowsMemory(EngineContext* ctx, bool on) { ctx->hostGrowsMemory = on ? 1 : 0; }

void PauseHostGrowth(EngineContext* ctx) { ctx->hostGrowsMemory = kHostGrowthPaused; }

// Only the paused state changes, so a catch cannot turn growth on for a host that left it off.
void ResumePausedHostGrowth(EngineContext* ctx) {
  if (ctx->hostGrowsMemory == kHostGrowthPaused) ctx->hostGrowsMemory = 1;
}

void SetHostGrowthCodes(EngineContext* ctx, uint16_t mask) { ctx->hostGrowthMask = mask; }

bool StopsForHostGrowth(const EngineContext* ctx, int code) {
  if (!HostGrowsMemoryNow(ctx)) return false;
  if (IsGrowthCode(code)) return true;
  // Bit k of the mask stands for code kFirstHostErrorCode + k: mask 5 accepts the first and third.
  // The range test comes first so that the shift count stays within 0 to 15.
  const int k = code - kFirstHostErrorCode;
  return k >= 0 && k < 16 && (ctx->hostGrowthMask >> k & 1) != 0;
}

// A positive requestsToRefusal counts down, and -1 means the refusal stands. Armed with 2, the
// first counted request lowers it to 1 and raises the limits; the next that is `variable` or
// passes a limit is refused, while smaller ones pass and leave it at 1.
bool RefuseCountedRequest(EngineContext* ctx, int64_t cells, int64_t words, bool variable) {
  const int64_t data = int64_t{ctx->dataUsed} + cells;
  const int64_t desc = int64_t{ctx->descTop} + words;
  if (ctx->requestsToRefusal > 0) NoteRefusalHighWater(ctx);
  const bool beyond = variable || data > ctx->refusedDataLimit || desc > ctx->refusedDescLimit;
  // Tested before the conditions below, so a standing refusal also holds in nested runs and other
  // tasks.
  if (ctx->requestsToRefusal < 0) return beyond;
  if (!HostGrowsMemoryNow(ctx) || ctx->nestedRun != 0 || ctx->currentTask != 0) return false;
  if (ctx->requestsToRefusal == 1 && beyond) {
    ctx->requestsToRefusal = -1;
    return true;
  }
  if (ctx->requestsToRefusal > 1) --ctx->requestsToRefusal;
  ctx->refusedDataLimit = static_cast<int32_t>(std::max<int64_t>(ctx->refusedDataLimit, data));
  ctx->refusedDescLimit = static_cast<int32_t>(std::max<int64_t>(ctx->refusedDescLimit, desc));
  return false;
}

void NoteRefusalHighWater(EngineContext* ctx) {
  ctx->refusedDataLimit = std::max(ctx->refusedDataLimit, ctx->dataUsed);
  ctx->refusedDescLimit = std::max(ctx->refusedDescLimit, ctx->descTop);
}

// Limits start at present use: with `requests` 1 and dataUsed 100, a push of one cell is already
// refused. Zero or less disarms, ending a standing refusal too.
void RefuseRequestAfter(EngineContext* ctx, int32_t requests) {
  ctx->requestsToRefusal = requests > 0 ? requests : 0;
  ctx->refusedDataLimit = ctx->dataUsed;
  ctx->refusedDescLimit = ctx->descTop;
}

int32_t RequestsBeforeRefusal(const EngineContext* ctx) {
  return ctx->requestsToRefusal > 0 ? ctx->requestsToRefusal : 0;
}

int64_t TakeGrowthNeed(EngineContext* ctx) {
  const int64_t bytes = int64_t{ctx->growthNeedCells} * 8;
  ctx->growthNeedCells = 0;
  return bytes;
}

// Reads the noted need without clearing it, so ask before TakeGrowthNeed: afterwards
// kCompOutOfMemory would give false.
bool IsMendedByGrowth(const EngineContext* ctx, int code) {
  const int64_t need = int64_t{ctx->growthNeedCells} * 8;
  if (IsGrowthCode(code)) return need <= static_cast<int64_t>(kMaxEngineBlockSize);
  if (code == kCompOutOfMemory || code == kExprTooLarge) return need > 0;
  return code == kTooManyUserFun;
}

int32_t GrowthRegionOf(int code) {
  if (code == kCompOutOfMemory || code == kExprTooLarge) return kDataOverflow;
  if (code == kTooManyUserFun) return kCodeOverflow;
  return code;
}

}  // namespace qel
