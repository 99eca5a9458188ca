// The "!lapack" built-ins that solve linear systems or measure them: inv,
// mldivide, mrdivide, pinv, det and rcond (LU-based drivers for square
// systems, the SVD-based least-squares drivers otherwise), and a matrix
// product on the BLAS that no table names.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// inv(A). A singular A gives a real matrix of +Inf, no error. kWrongTypeRetry,
// kBadSize when not square, kDataOverflow.
int LapackInv(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// mldivide(A, B) = A\B and mrdivide(B, A) = B/A: a real scalar divisor
// divides element by element at once, a single or complex scalar one hands
// the call on to "ldivide" or "rdivide", a square divisor is solved by LU (singular: a real matrix of
// +Inf), any other by minimum-norm least squares. kWrongTypeRetry,
// kIncompSize, kNoConvergence, kDataOverflow.
int LapackMldivide(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int LapackMrdivide(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// pinv(A [, tol]): singular values at or below tol times the largest (by
// default max(m, n) eps times it) count as zero. kWrongTypeRetry,
// kNoConvergence, kDataOverflow.
int LapackPinv(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// det(A) from the LU factors (1 for 0 x 0); rcond(A), the estimated
// reciprocal condition number in the 1-norm (1 for 0 x 0). kWrongTypeRetry,
// kBadSize, kDataOverflow.
int LapackDet(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int LapackRcond(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// A * B through DGEMM/ZGEMM (no table names it): a real scalar operand
// scales the other in place, other non-matrix operands and 1 x 1 complex
// ones are handed on to "times". kWrongTypeRetry, kIncompSize, kStackOverflow,
// kDataOverflow.
int LapackMatrixProduct(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
