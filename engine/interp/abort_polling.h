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
// PollAbort in two steps, for a caller with work to do between the host's
// answer and the hooks: whether the host asks for a stop (its callback,
// once), and, when it does, PollAbort's answer (the hooks run).
bool AbortRequested(EngineContext* ctx);
bool AnswerAbortRequest(EngineContext* ctx);

// For the interpreter when it has suspended a run: kSuspended (no abort asked:
// the run may go on later), kHalted or kDebugging (stopped for the debugger,
// the current frame stepping to its next line).
[[nodiscard]] int ResolveSuspension(EngineContext* ctx);

// Calls every "+onabort" hook in lookup order.
void RunOnAbortHandlers(EngineContext* ctx);

// Arithmetic steps between two polls of a long kernel: about a millisecond,
// so a stop is heard at once while a kernel called on small operands in a
// loop (roots of quadratics, eigenvalues of 3 x 3 matrices) asks the host
// next to never.
inline constexpr int64_t kStepsPerKernelPoll = int64_t{1} << 20;

// The stop check of a long kernel below the built-ins (matrix exponential,
// eigenvalue iteration, root finders, stability tests). The kernel reports
// the steps it did since its last check; the host is polled once enough of
// them add up. Once it asked to stop, every later check says stop without
// polling again; the kernel then returns at once, its results unfinished,
// and the built-in that made the check returns kHalted. A kernel given a
// null check runs to its end.
struct KernelAbortCheck {
  EngineContext* ctx = nullptr;
  int64_t steps = 0;
  bool halted = false;

  bool Stop(int64_t done) {
    if (halted) return true;
    steps += done;
    if (steps < kStepsPerKernelPoll) return false;
    steps = 0;
    halted = PollAbort(ctx);
    return halted;
  }
};

// For kernels: true when `check` (may be null) says stop after `done` steps.
inline bool KernelStopped(KernelAbortCheck* check, int64_t done) {
  return check != nullptr && check->Stop(done);
}

}  // namespace qel
