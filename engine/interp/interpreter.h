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

// An interruptible run's slice: the run goes on past backward jumps until
// its slice is over, looked at on each abort poll, and then ends at the
// next backward jump. The slice lasts the context's interruptSliceMs milliseconds
// by the host clock (kInterruptSliceSeconds unless the host set another,
// see SetInterruptSlice; 0: over from the start), or without a clock
// kInterruptSlicePolls polls. The host, which takes its turn
// between slices, hears of the run at least that often; the engine's own
// polls of the abort callback go on within a slice as in any run.
inline constexpr int32_t kInterruptSlicePolls = 16;
// The passes an instruction of the slow path (a built-in, a library call)
// counts towards the polls of an interruptible run: it may take far longer
// than an inline step, and a slice whose polls a few such instructions
// fill is looked at before it runs far past its time.
inline constexpr int32_t kSlowPassWeight = 16;

// Runs the current code. Results: 0 done; kSuspended (the code position
// is kept; call again to go on); kHalted by the abort callback; kReexecute the
// next run executes the failing instruction again; kDebugging stopped for the
// debugger; any other code an error nobody caught, already reported. With
// `interruptible` the first backward jump after the run's slice (see
// kInterruptSliceSeconds) ends the run with kSuspended (or the abort
// outcome). A call while a run is in progress is refused with
// kBadContext unless the code to run passed the safe-expression check (nesting
// byte set).
[[nodiscard]] int RunBytecode(EngineContext* ctx, bool interruptible);

}  // namespace qel
