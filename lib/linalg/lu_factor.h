// LU factorisation with partial pivoting: the in-place kernels and the
// built-in lu.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct KernelAbortCheck;

// The m x n matrix is replaced by its packed factor: U on and above the
// diagonal, the multipliers of the unit lower factor below it. perm[r] is the
// input row that ended in row r. Never fails; a zero pivot column is skipped.
// A stop by `abort` (may be null) leaves the factor part way.
void FactorLUReal(double* a, int32_t m, int32_t n, int32_t* perm,
                  KernelAbortCheck* abort = nullptr);
void FactorLUComplex(double* ar, double* ai, int32_t m, int32_t n, int32_t* perm,
                     KernelAbortCheck* abort = nullptr);

// Y = lu(A) (packed factor), [L, U] = lu(A) (A = L U, L row-permuted),
// [L, U, P] = lu(A) (P A = L U). kWrongTypeRetry for anything but a plain
// double matrix; kStackOverflow, kDataOverflow; kHalted when the host asks
// to stop (the elimination polls it by the work it does).
int Lu(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
