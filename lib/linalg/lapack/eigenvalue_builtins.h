// The eigenvalue built-ins of the "!lapack" library: eig for the standard
// problem (DGEEV/ZGEEV) and the generalised one (DGEGV/ZGEGV), and an
// eigenvalues-only built-in that no table names.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// e = eig(A), [V, D] = eig(A) with A V = V D; e = eig(A, B), [V, D] =
// eig(A, B) with A V = B V D. Results are complex as soon as one eigenvalue
// is; a singular B gives infinite or NaN eigenvalues, no error.
// kWrongTypeRetry, kBadSize, kIncompSize, kNoConvergence, kDataOverflow.
int LapackEig(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// The n x 1 eigenvalues of a square A (complex for a real A only when one
// is). kWrongTypeRetry, kBadSize, kNoConvergence, kDataOverflow.
int LapackEigenvalues(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
