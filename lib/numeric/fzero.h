// fzero: a zero of a real function of one real variable, by a search for
// a sign change around a start point (or a check of a given interval) and
// Brent's zero finder. Re-entrant (lib/numeric/reentrant_eval.h).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Elements of fzero's state matrix:
//   0 phase: 1 lower end pending (search), 2 upper end pending (search),
//     3 first end of a given interval pending, 4 second end pending,
//     5 new iterate b pending
//   1 argument count n of the first entry (after option gathering)
//   2 a (during the search: the lower end)  3 b, the best estimate
//   4 c (during the search: the upper end)  5 f(a)  6 f(b)  7 f(c)
//   8 d, last step  9 e, step before last  10 TolX  11 MaxIter (read, not
//   used)  12 MaxFunEvals, the most evaluations made  13 Display
//   14 evaluations done  15 values below the arguments that the option
//   gathering left (a copy was gathered; see GatherSolverOptions)
inline constexpr int32_t kFzeroStateSize = 16;
// Evaluations allowed when MaxFunEvals is empty: without a limit the search
// for a sign change of a function that has none (a constant) never ends.
inline constexpr double kFzeroDefaultMaxFunEvals = 1000;

// fzero(fun, x, options, p1, p2, ...): x a start point or an interval
// [x1 x2] (kBadSize for other counts, kBadArg when x1 > x2, kWrongType for
// another kind); options an optimset structure or [], named options
// gathered into it. kNoConvergence for a non-finite value, an interval
// without a sign change or more than MaxFunEvals evaluations; kNonScalarArg or
// kWrongType for a result of fun that is not a real scalar.
[[nodiscard]] int Fzero(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
