// The interpreter's main loop: runs code from the current code position,
// instruction by instruction, until nothing is left to run, the run is
// suspended or stopped, or an error is not caught.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Backward jumps and instructions of the slow path (calls among them)
// between two polls of the host's abort callback: the first poll is on the
// 503rd, then every 503. Pending calls run at the same places.
inline constexpr int32_t kAbortPollPasses = 503;

// Runs the current code. Results: 0 done; kSuspended (the code position
// is kept; call again to go on); kHalted by the abort callback; kReexecute the
// next run executes the failing instruction again; kDebugging stopped for the
// debugger; any other code an error nobody caught, already reported. With
// `interruptible` every backward jump ends the run with kSuspended (or the
// abort outcome). A call while a run is in progress is refused with
// kBadContext unless the code to run passed the safe-expression check (nesting
// byte set).
[[nodiscard]] int RunBytecode(EngineContext* ctx, bool interruptible);

}  // namespace qel
