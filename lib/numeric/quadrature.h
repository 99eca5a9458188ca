// quad and integral: definite integrals of a user function by trapezoid
// sums on a grid that doubles from phase to phase, Richardson extrapolation
// of two successive sums (Simpson's rule) and a stopping test on two
// successive extrapolated values. quad integrates along a real interval,
// integral along the segment between two complex end points. Re-entrant
// (lib/numeric/reentrant_eval.h).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// One state layout serves both built-ins; quad's imaginary parts stay 0.
//   0 argument count n of the first entry  1 phase k (1, 2, ...)
//   2 new points of the phase (2 in phase 1: a and b; 2^(k-2) after)
//   3 new points evaluated so far  4-5 a  6-7 b  8-9 the point pending
//   10-11 sum of the phase's values  12-13 T_k  14-15 T_(k-1) (+Inf before
//   phase 2)  16-17 S_(k-1) (+Inf before phase 2)  18 quad's tol or
//   integral's RelTol  19 integral's AbsTol  20 trace flag  21 1 for integral
//   22 values below the arguments that the option gathering left (a copy
//   was gathered; see GatherSolverOptions)
inline constexpr int32_t kQuadStateSize = 23;
// The stopping test starts after this phase: Simpson's rule needs two
// extrapolated values from grids that resolve the function.
inline constexpr int32_t kQuadFirstTestedPhase = 4;
// The last phase: its grid has 2^12 + 1 = 4097 points.
inline constexpr int32_t kQuadLastPhase = 13;

// quad(fun, a, b, tol, trace, p1, p2, ...): a and b real scalars
// (kNonScalarArg, kWrongType); tol and trace real scalars, integer or logical
// scalars, or [] (kBadSize for more elements, kWrongType for other kinds); tol
// below sqrt(2^-52) is raised to it; fun(x, p1, ...) must give a finite real
// scalar (kNonScalarArg, kWrongType, kNoConvergence). kNoConvergence when
// phase 13 does not meet the test.
[[nodiscard]] int Quad(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// integral(fun, a, b [, options]): a and b real or complex scalars
// (kNonScalarArg, kWrongType); options an integration option structure
// (AbsTol, RelTol, Display) or [], named options gathered into it;
// kTooManyArgin for anything more. fun(x) must give a finite scalar
// (kNonScalarArg, kWrongType, kNoConvergence).
[[nodiscard]] int Integral(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           uintptr_t selector);

}  // namespace qel
