// The "!lapack" built-ins on the singular value decomposition of DGESVD and
// ZGESVD: svd, cond and rank (one function told apart by the selector),
// orth and null.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// s = svd(A); [U, S] = svd(A [, econ]); [U, S, V] = svd(A [, econ]), A = U S
// V'; econ 0 gives the economy size. kWrongTypeRetry, kNoConvergence,
// kDataOverflow.
int LapackSvd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// cond(A) = s1 / sk ('c'; +Inf without singular values) and rank(A [, tol])
// ('r'; singular values above tol, by default max(m, n) s1 eps).
// kWrongTypeRetry, kNoConvergence, kDataOverflow.
int LapackCondRank(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// Orthonormal bases of the range and of the null space, the rank taken with
// the default threshold. kWrongTypeRetry, kNoConvergence, kDataOverflow.
int LapackOrth(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int LapackNull(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
