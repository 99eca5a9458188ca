// ode45 and ode23: explicit embedded Runge-Kutta pairs with adaptive steps,
// dense output between steps (Refine) and an output function that may stop
// the integration. One re-entrant integrator (lib/numeric/reentrant_eval.h)
// serves both; the record's selector names the method's tableau. With
// events (Events, EventTime) or Past the integration is handed to the event
// integrator, QEL code shipped as static code (ode_events.qel).
#pragma once

#include <cstdint>
#include <span>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Selectors of the two records.
inline constexpr uintptr_t kOde45Selector = 45;
inline constexpr uintptr_t kOde23Selector = 23;

// Elements of the integrator's state matrix:
//   0 pending evaluation: 0 the derivative at (t0, y0); 1 ... s stage
//     2 ... s + 1; s + 1 the derivative at the new point; 100 the output
//     function
//   1 argument count n (after option gathering)  2 t  3 h, the current step
//   4 complex flag  5 state length N  6 RelTol  7 threshold AbsTol / RelTol
//   8 NormControl  9 MaxStep  10 MinStep  11 Refine  12 events flag (0;
//   1 in the state the event integrator leaves below its frame, which
//   holds elements 1 and 19 besides)
//   13 output rows used  14 Stats  15 successful steps  16 failed steps
//   17 function evaluations  18 tf  19 values below the arguments left by
//   the option gathering  20 direction of the span (1, or -1 when tf < t0;
//   h then is negative)  21 end reason  22 room asked since
//   the last evaluation  23 the action a room request interrupted  24 the
//   pending evaluation it interrupted
inline constexpr int32_t kOdeStateSize = 25;

// Working values above the arguments, bottom to top: the state, Y (N x 1,
// current state), YNEW (N x 1, proposed state), K (N x (s + 2), stage
// derivatives) and OUT (capacity x (N + 1), row r = [t, y] of output row r;
// grown by doubling). Y, YNEW, K and OUT always carry an imaginary
// plane; the complex flag says whether it is used.
inline constexpr int32_t kOdeWorkValues = 5;

// The method record of a selector (kOde23Selector or else ode45's): s,
// the stages after the first; m, the dense-output coefficients per stage;
// the exponent of the step-size formula; the default Refine; the nodes
// c_2 ... c_(s+1); the weights b_1 ... b_(s+1); the error weights
// e_1 ... e_(s+2); the coefficient a_(i+1, j+1) at 7 + 3s + s j + i - 1
// (0 <= j < i <= s, the other cells of the s x s block 0); the dense-output
// coefficient d_(j+1, r+1) at 7 + 3s + s^2 + m j + r. Zeros follow.
std::span<const double> OdeMethodRecord(uintptr_t selector);

// ode45(fun, tspan, y0, options, p1, p2, ...) and ode23: [t, y, te, ye, ie].
// kBadSize for a tspan without two elements, kBadArg for one that is
// not finite, or a derivative of another
// length, kNonColumnVector for a y0 with more than one column, kWrongType for
// a derivative that is not a double matrix or an output-function result that
// is no one-element number; kUnknownOpt, kBadSize, kWrongType for options.
[[nodiscard]] int OdeSolve(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           uintptr_t selector);

// The "!QEL" records of the ODE solvers; hosts join this list into their
// "!QEL" section.
inline constexpr LibraryFunctionRecord kOdeLibraryRecords[] = {
    FunctionRecordOf("ode45", OdeSolve, 3, kLibraryNamedArgs, 0, 5, kOde45Selector),
    FunctionRecordOf("ode23", OdeSolve, 3, kLibraryNamedArgs, 0, 5, kOde23Selector),
};

}  // namespace qel
