// Asking the host whether the user wants a computation stopped: the poll
// long built-ins make, the outcome of a suspended run, and the "+onabort"
// hooks every library may register to clean up when it is stopped.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The name of the hook records run on an abort, and their form: called with
// the record's selector (or the default library data); the result is ignored.
inline constexpr char kOnAbortHookName[] = "+onabort";
using OnAbortHook = int (*)(EngineContext* ctx, uintptr_t selector);

// For built-ins: true when the work must stop (the built-in then returns,
// as a rule with kHalted). An abort request runs the "+onabort" hooks. While
// interrupts enter the debugger, the first request is answered false (the
// interpreter stops at its next line) and a second one, while the first is
// still pending, true.
bool PollAbort(EngineContext* ctx);

// For the interpreter when it has suspended a run: kSuspended (no abort asked:
// the run may go on later), kHalted or kDebugging (stopped for the debugger,
// the current frame stepping to its next line).
[[nodiscard]] int ResolveSuspension(EngineContext* ctx);

// Calls every "+onabort" hook in lookup order.
void RunOnAbortHandlers(EngineContext* ctx);

}  // namespace qel
