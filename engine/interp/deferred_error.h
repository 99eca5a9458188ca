// A message stored once the frames above a try handler are gone (runaway
// recursion's) that waits for the block to grow when it finds no room.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// pendingErrorBlock while the message of errorCode, raised at errorFunction
// and errorLine, waits for the block to grow (StoreErrorAfterUnwinding): no
// block yet, as -1, for every reader of the pending block.
inline constexpr int32_t kDeferredErrorMark = -2;
// Stores and commits the message of `code` once the frames above the try
// handler the run goes on at (the code position) are gone, at the place
// noted when it was raised (errorFunction and errorLine). False when
// variable memory had no room for it and the host grows the block: the
// message waits (kDeferredErrorMark), and the run is to stop there for the
// growth; StoreDeferredError stores it when the run goes on. Else true
// (with no room and no growth, the plain message stands).
[[nodiscard]] bool StoreErrorAfterUnwinding(EngineContext* ctx, int32_t code);
// Stores the message that waited for the block to grow
// (StoreErrorAfterUnwinding) as the run goes on at the handler: kOk, or
// kVarOverflow when it found no room again and the host grows the block
// once more.
[[nodiscard]] int StoreDeferredError(EngineContext* ctx);

}  // namespace qel
