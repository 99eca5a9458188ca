// logm and sqrtm of the "!lapack" library: the complex Schur form from
// ZGEES, then the engine's own triangular recurrences (the Schur
// square-root recurrence, and Parlett's recurrence with Taylor terms for
// equal eigenvalues) and the back-transformation.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// F = logm(A) ('l') or sqrtm(A) ('s'), the principal logarithm or square
// root, with an optional rough error estimate in [eps, 1] as the second
// output. F is real when its imaginary part is negligible. A singular A
// gives infinite or NaN entries, no error. kWrongTypeRetry, kBadSize,
// kNoConvergence, kDataOverflow.
int LapackMatrixFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                         uintptr_t selector);

}  // namespace qel
