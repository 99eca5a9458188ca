// fminbnd: a local minimum of a real function of one real variable inside
// an interval or near a start point, by Brent's method: a bracket is found
// first (by halving towards the lower end of an interval, or by a downhill
// extension from a start point), then parabolic steps alternate with
// golden-section steps. Re-entrant (lib/numeric/reentrant_eval.h).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Elements of fminbnd's state matrix:
//   0 phase: 1 f(a) of an interval, 2 f(b) of an interval, 3 the middle
//     point m, 4 f(a) of a start point, 5 the second point b, 6 the end the
//     extension moved, 7 the iterate u
//   1 argument count n of the first entry (after option gathering)
//   2 a  3 b  4 f(a) as last stored  5 f(b) as last stored  6 u
//   7 v (during the bracket search: m)  8 w  9 x (during the extension:
//   the end just tried)  10 d  11 e  12 f(x)  13 f(v) (search: f(m))
//   14 f(w)  15 tol  16 MaxIter  17 MaxFunEvals  18 Display
//   19 iterations done  20 evaluations done  21 the point being evaluated
//   22 the best point evaluated  23 its value  24 1 once 22-23 hold a pair
//   25 values below the arguments that the option gathering left (a copy
//   was gathered; see GatherSolverOptions)
inline constexpr int32_t kFminbndStateSize = 26;

// fminbnd(fun, x, options, p1, p2, ...) -> [x, fval, exitflag]: x a start
// point or an interval [xmin xmax] (kBadSize, kBadArg when xmin >
// xmax, kWrongType); options an optimset structure or [] with named options
// gathered into it (TolX default and least sqrt(2^-52), MaxIter 500,
// MaxFunEvals 1000, Display). A limit gives kNoConvergence with fewer than
// three results, else the best point evaluated with exitflag false.
[[nodiscard]] int Fminbnd(EngineContext* ctx, int32_t nargin, int32_t nargout,
                          uintptr_t selector);

}  // namespace qel
