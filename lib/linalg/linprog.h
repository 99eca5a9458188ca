// The built-in linprog: minimise c x subject to A x <= b and optional bounds
// on the engine's bounded simplex solver.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// x = linprog(c, A, b [, lb [, ub]]), x an n x 1 column; all NaN when
// infeasible, +Inf when unbounded. kWrongTypeRetry when A is not a real double
// matrix; kWrongType for c, b, lb or ub of another kind; kIncompSize for
// shapes; kDataOverflow; kNoConvergence when the simplex reaches its iteration
// limit; kHalted when the host asks to stop (the iterations poll it by the
// work they do).
int Linprog(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
