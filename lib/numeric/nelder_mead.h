// The Nelder-Mead family: fminsearch, fsolve, lsqnonlin, lsqcurvefit and
// fmincon minimise a cost over a real array x with one derivative-free
// simplex search. A method row per built-in says how the user's function is
// called and how its result becomes the cost. Re-entrant
// (lib/numeric/reentrant_eval.h).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The search keeps six matrices above its arguments, bottom to top: a
// column of fmincon's multipliers (one per row of A and Aeq and element of
// lb and ub; none for the others) followed by the first point of the
// current run (N), the simplex (N x (N + 1), column j is
// vertex j), the vertex values (2 x (N + 1): the costs, then fun's own
// values, which fmincon's penalty does not enter), the centroid (N x 1), the
// direction (N x 1), and the record (1 x kNelderMeadRecordSize):
//   0 phase: 1 initial vertex values, 2 reflected point, 3 expanded point,
//     4 contracted point, 5 vertex values after a shrink
//   1 argument count n of the first entry (after option gathering)
//   2 vertex being evaluated (phases 1 and 5) or worst vertex (2-4)
//   3 best vertex of a shrink  4, 5 rows and columns of x0  6 TolX
//   7 Display  8 MaxIter  9 MaxFunEvals  10 iterations and 11 evaluations
//   done in this run  12 penalty of the point being evaluated
//   13 penalty weight  14 values below the arguments that the option
//   gathering left (a copy was gathered; see GatherSolverOptions)
//   15 the best cost when fmincon's run last started again from its best
//   point  16 those restarts  17 the violation at the last update of the
//   multipliers  18 those updates  19 fun's own value at the point just
//   evaluated
inline constexpr int32_t kNelderMeadRecordSize = 20;
inline constexpr int32_t kNelderMeadStateValues = 6;

// Selectors of the five records (the character codes of the methods).
inline constexpr uintptr_t kFminsearchSelector = 'm';
inline constexpr uintptr_t kFsolveSelector = 's';
inline constexpr uintptr_t kLsqnonlinSelector = 'l';
inline constexpr uintptr_t kLsqcurvefitSelector = 'c';
inline constexpr uintptr_t kFminconSelector = 'o';

// fminsearch(fun, x0, options, p1, ...), fsolve, lsqnonlin (same form),
// lsqcurvefit(fun, x0, xdata, ydata, options, p1, ...) and fmincon(fun, x0,
// A, b, Aeq, beq, lb, ub) -> [x, fval or residual, exitflag]. x0 a real
// double matrix (kWrongTypeRetry otherwise), x with its shape; an empty x0
// gives x0, 0 and true without a call; an x0 with an element beyond the
// doubles, or too large to step from, is kBadArg before any call. Options of
// optimset (TolX default and least sqrt(2^-52), MaxIter and MaxFunEvals 200
// numel(x0), Display). A NaN cost is kNoConvergence; a limit, or a next point
// beyond the doubles (fun is never called there: the cost falls without bound
// that way), is kNoConvergence with fewer than three results, else the best
// point and exitflag false.
// fmincon with 9 or more arguments is kNotSupported; its constraint sizes
// give kBadSize or kIncompSize. With constraints it minimises an augmented
// Lagrangian, f plus a quadratic penalty (weight 1 at first) shifted by one
// multiplier per constraint, in runs of the simplex: after a run whose best
// point breaks a constraint by more than TolX (times the size of its terms,
// at least 1) the multipliers move and the weight grows tenfold unless the
// violation shrank fourfold, but a run that ran away (its best point
// outside the constraints a million times its first point's size away, or
// of cost -Inf) only grows the weight tenfold and starts again from its
// first point; once the constraints hold, the simplex starts again around
// its best point while that lowers the cost. Each run has the
// limits MaxIter and MaxFunEvals; exitflag is true only when the last run
// converged at a point that keeps the constraints (kNoConvergence with
// fewer than three results otherwise), and the second result is f itself.
// lsqcurvefit's ydata must have as many elements as the model's result
// (kIncompSize). kIllegal for an unknown selector.
[[nodiscard]] int NelderMeadSearch(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t selector);

}  // namespace qel
