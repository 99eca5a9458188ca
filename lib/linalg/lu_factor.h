// LU factorisation with partial pivoting: the in-place kernels and the
// built-in lu.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The m x n matrix is replaced by its packed factor: U on and above the
// diagonal, the multipliers of the unit lower factor below it. perm[r] is the
// input row that ended in row r. Never fails; a zero pivot column is skipped.
void FactorLUReal(double* a, int32_t m, int32_t n, int32_t* perm);
void FactorLUComplex(double* ar, double* ai, int32_t m, int32_t n, int32_t* perm);

// Y = lu(A) (packed factor), [L, U] = lu(A) (A = L U, L row-permuted),
// [L, U, P] = lu(A) (P A = L U). kWrongTypeRetry for anything but a plain
// double matrix; kStackOverflow, kDataOverflow.
int Lu(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
