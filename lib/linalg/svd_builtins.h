// The singular-value built-ins svd, rank, cond, pinv, orth, null and norm on
// the engine's own decompositions. Each polls the abort callback by the work
// it does and gives kHalted when the host asks to stop.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct KernelAbortCheck;

// Cells of work SvdFactors needs.
int64_t SvdFactorsWorkCells(int32_t m, int32_t n, bool complex, int32_t nv);
// U (m x nu), the n singular values s (decreasing) and V (n x nv) of A (m x n,
// destroyed; ai null for a real A, then ui and vi are ignored), A = U S V'.
// nu is m or n (at least min(m, n)), nv at most n. With `complete` the
// vectors of negligible singular values are made orthonormal completions.
// False when the iteration does not converge, and when `abort` (may be
// null) says stop.
[[nodiscard]] bool SvdFactors(double* ar, double* ai, int32_t m, int32_t n, int32_t nu,
                              int32_t nv, bool complete, double* s, double* ur, double* ui,
                              double* vr, double* vi, double* work,
                              KernelAbortCheck* abort = nullptr);

// s = svd(A); [U, S, V] = svd(A [, econ]). kTooFewArgout for other output
// counts.
int Svd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// rank(A [, tol]), rank(A, tol = t).
int Rank(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// cond(A): largest over smallest of the n singular values (+Inf for a zero
// smallest; 0 for an empty A).
int Cond(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// pinv(A [, tol]), pinv(A, tol = t).
int Pinv(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// orth(A, tol = t) and null(A, tol = t).
int Orth(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int Null(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// norm(A [, p]) with p 1, 2, Inf, -Inf, "fro", "inf" or, for vectors, any p.
int Norm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
