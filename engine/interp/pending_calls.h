// Host requests run between two instructions: the queue of pending host
// callbacks and saved calls of function values that the interpreter empties
// one entry per pass.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Runs the first queued entry, if any. A host callback is called with its
// argument; a saved call (null callback: the argument is the address of an
// exported call buffer) has its function value called with its arguments
// and no outputs, in the base library's scope. With `pc` the code position
// is saved from it before and `pc` reloaded after (a call may have been
// entered); without it the result of the entry is returned. A saved call
// that cannot be pushed or prepared is unwound, becomes the last error and
// is reported on descriptor 2.
[[nodiscard]] int RunPendingCalls(EngineContext* ctx, const int16_t** pc);

}  // namespace qel
