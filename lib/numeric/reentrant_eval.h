// Re-entrant evaluation of user functions: the protocol shared by the
// built-ins that evaluate a function the application passes them (fminbnd,
// the Nelder-Mead family, fzero, quad, integral, the ODE solvers).
//
// Such a built-in never runs QEL itself. At its first entry (nargin >= 0)
// it checks its arguments, pushes its state (a real 1 x N double matrix,
// the SolverState, directly above its arguments), pushes the point and sets
// up one call of the user's function with CallFunctionArg, and returns. When
// that function returns, the interpreter enters the built-in again with
// nargin = -(1 + number of values returned) and the returned value on top of
// the state. The built-in then stores the value, and either sets up the
// next call or drops its state and arguments and pushes its results. All
// state lives on the value stack, so solvers nest (quad inside quad), follow
// their task across task switches, and leave nothing behind when the user's
// function fails (the interpreter discards the stack with the frames). How
// this keeps the growth-retry contract: engine/value/growth_retry.h.
//
// Stack while an evaluation is pending, top last: the n arguments (for a
// built-in that gathered options, its original arguments and above them
// the gathered copy that it works on; see GatherSolverOptions), the state
// values, the pushed inputs of the call (the point, then copies of the
// extra arguments p1, p2, ...), then the user function's frame.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// A negative argument count marks a re-entry after an evaluation; it is
// -(1 + the number of values the user's function returned).
inline bool IsSolverReentry(int32_t nargin) { return nargin < 0; }
inline int32_t ReturnedValueCount(int32_t nargin) { return -1 - nargin; }

// Pushes a real 1 x size state matrix with every element 0; *state receives
// its elements, valid until the next push. kStackOverflow, kDataOverflow.
[[nodiscard]] int PushSolverState(EngineContext* ctx, int32_t size, double** state);

// The elements of the state matrix at `depth`, null unless it is a real
// 1 x size double matrix (which a re-entry always finds there).
double* SolverStateAt(EngineContext* ctx, int32_t depth, int32_t size);

// At a re-entry: keeps the first value the user's function returned on top
// and drops the others below it. kWrongType when it returned none.
[[nodiscard]] int KeepFirstReturnedValue(EngineContext* ctx, int32_t nargin);

// Sets up one call of the user's function: the function is the first of
// the built-in's n arguments; `stateValues` values lie above the arguments;
// `inputs` values were pushed above them for this call (the point and
// whatever else goes before the extra arguments). Copies of the last
// `extra` arguments (which lie just below the state) are pushed after them,
// and the function is called with inputs + extra inputs and one result,
// the built-in to be entered again when it returns. The result of
// CallFunctionArg: 0, kHalted on an abort, kFunNotFound, kNullName,
// kWrongType, the errors of the call set-up; kStackOverflow, kDataOverflow.
[[nodiscard]] int CallSolverFunction(EngineContext* ctx, int32_t n, int32_t stateValues,
                                     int32_t inputs, int32_t extra);

// Where a first entry began: the stack top and the code position. A first
// entry that fails after changing anything goes back there, so that its
// arguments stand as they came: a host that grows the block after a growth
// code (kStackOverflow to kCodeOverflow) runs the library call again on the
// same values.
struct SolverEntryMark {
  int32_t descTop = 0;
  int32_t segment = 0;
  int32_t offset = 0;
};
SolverEntryMark MarkSolverEntry(EngineContext* ctx);
// Drops every value above the mark, restores the code position, and
// returns rc.
[[nodiscard]] int AbandonSolverEntry(EngineContext* ctx, const SolverEntryMark& mark, int rc);

// The first entry's call of the user's function: as CallSolverFunction,
// but a failure abandons the entry.
[[nodiscard]] int StartSolverCall(EngineContext* ctx, const SolverEntryMark& mark, int32_t n,
                                  int32_t stateValues, int32_t inputs, int32_t extra);

// The result of a re-entry. An error found there names the built-in: the
// failing instruction is then the user function's return, which names
// nothing (kHalted passes as it is). A growth code (kStackOverflow to
// kCodeOverflow) becomes kOutOfMem, unless the call of the user's function
// was what found no room: that call is set up again once the block has
// grown (ResumeCallSetUp); the re-entry itself does not run again, having
// taken in the value returned. The pushes of a re-entry take no more room
// than those of the first entry, which the host could still grow for.
[[nodiscard]] int SolverReentryResult(EngineContext* ctx, int rc, const char* name);

// Pops the top value as a real scalar that must be finite: kNonScalarArg,
// kWrongType (also for a complex value), kNoConvergence for an infinite
// or NaN value (the value is popped in that case too).
[[nodiscard]] int PopFiniteRealScalar(EngineContext* ctx, double* value);

// Trace lines of the solvers go to the error stream, descriptor 2. A
// failed write ends the built-in with its code.
inline constexpr int32_t kSolverTraceFd = 2;
[[nodiscard]] int TraceText(EngineContext* ctx, const char* text);
[[nodiscard]] int TraceNumber(EngineContext* ctx, double value);
[[nodiscard]] int TraceNewline(EngineContext* ctx);
// Text, then the number, then a line end.
[[nodiscard]] int TraceLine(EngineContext* ctx, const char* text, double value);

// The warning of a solver that stopped short of what it was asked for and
// keeps its results: "NAME: REASON at t = T; the results end there", T as
// printf's %g writes it, on descriptor 2 and to the "+warning" hooks
// (WriteWarning).
[[nodiscard]] int WarnShortEnd(EngineContext* ctx, const char* name, const char* reason,
                               double t);

// Integers kept in a state matrix are stored as doubles and truncated when
// read; a value outside the 32-bit range reads as 0.
int32_t StateInt(double value);

}  // namespace qel
