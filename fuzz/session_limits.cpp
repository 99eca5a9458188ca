// The bounded console session of the fuzz targets.
#include "fuzz/session_limits.h"

#include "engine/value/host_interface.h"

namespace qel::fuzz {

// Bounds a console session's runs by counting abort polls: the count stops at the limit, so once
// one poll asks for an abort each later one does too, until Arm sets it back to zero.
int PollAbortBudget(void* user) {
  auto* budget = static_cast<AbortBudget*>(user);
  if (budget->polls < kFuzzAbortPolls) ++budget->polls;
  return budget->polls >= kFuzzAbortPolls ? 1 : 0;
}

void DiscardText(void*, const char*, size_t) {}

FuzzSession::FuzzSession()
    : session_(kFuzzBlockBytes, DiscardText, DiscardText, nullptr, true,
               ConsoleMemory{.maxBytes = kFuzzMaxBlockBytes, .moveOnGrowth = false,
                             .fileSystem = false}) {
  Arm();
}

void FuzzSession::Arm() {
  budget_.polls = 0;
  if (ok()) SetAbortCallback(ctx(), PollAbortBudget, &budget_);
}

}  // namespace qel::fuzz
