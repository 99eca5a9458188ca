// The "!lapack" built-ins that solve linear systems or measure them: inv,
// mldivide, mrdivide, pinv, det and rcond (LU-based drivers for square
// systems, the SVD-based least-squares drivers otherwise), and a matrix
// product on the BLAS that no table names.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// inv(A). A singular A gives a real matrix of +Inf, no error. 46, kBadSize
// when not square, 3.
int LapackInv(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// mldivide(A, B) = A\B and mrdivide(B, A) = B/A: a real scalar divisor
// divides element by element at once, a single or complex scalar one hands
// the call on to "ldivide" or "rdivide", a square divisor is solved by LU (singular: a real matrix of
// +Inf), any other by minimum-norm least squares. 46, kIncompSize, kNoConvergence
// , 3.
int LapackMldivide(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int LapackMrdivide(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// pinv(A [, tol]): singular values at or below tol times the largest (by
// default max(m, n) eps times it) count as zero. 46, 9, 3.
int LapackPinv(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// det(A) from the LU factors (1 for 0 x 0); rcond(A), the estimated
// reciprocal condition number in the 1-norm (1 for 0 x 0). 46, 21, 3.
int LapackDet(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int LapackRcond(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// A * B through DGEMM/ZGEMM (no table names it): a real scalar operand
// scales the other in place, other non-matrix operands and 1 x 1 complex
// ones are handed on to "times". 46, 20, 1, 3.
int LapackMatrixProduct(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
