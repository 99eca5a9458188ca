// Functions of a square matrix through its complex Schur form A = U T U^H:
// the square root by the Schur square-root recurrence, the logarithm and
// user functions by Parlett's recurrence with Taylor terms for equal
// eigenvalues; the built-ins sqrtm, logm and funm (one entry, told apart by
// the selector 's', 'l' or 'f').
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct KernelAbortCheck;

// Reorders a complex upper-triangular Schur form (T and U, two planes each,
// n x n) by unitary swaps of adjacent diagonal elements so that exactly equal
// diagonal elements become contiguous, each group at the place of its first
// member. T's strict lower triangle must be zero. A stop by `abort` (may be
// null) leaves the reordering part way, T and U still a Schur form of A.
void GroupEqualSchurEigenvalues(double* tr, double* ti, double* ur, double* ui, int32_t n,
                                KernelAbortCheck* abort = nullptr);

// F = f(T) for an upper-triangular T whose equal diagonal elements are
// contiguous, then F = U F U^H (T serves as buffer and is overwritten). On
// entry F holds f(T(i,i)) on its diagonal, zeros above it, and for each run
// of s > 1 equal diagonal elements starting at p the Taylor coefficients
// f^(k)(lambda) / k! at F(p + k, p), k = 1 .. s - 1 (zero elsewhere below the
// diagonal). isComplex (may be null) tells whether the imaginary part of the
// result matters; estimate (may be null) receives an error estimate in
// [2^-52, 1] from the separation of the distinct eigenvalues, 0 for n = 0.
// True, unless `abort` (may be null) said stop, F then unfinished.
bool TriangularFunctionParlett(double* tr, double* ti, double* ur, double* ui, int32_t n,
                               double* fr, double* fi, uint8_t* isComplex, double* estimate,
                               KernelAbortCheck* abort = nullptr);

// The square root by F(i,j) = (T(i,j) - sum F(i,k) F(k,j)) / (F(i,i) + F(j,j)),
// F's diagonal set by the caller; then F = U F U^H as above. The estimate is
// the relative residual ||F^2 - T||_1 / ||T||_1 of the triangular root,
// clamped to [2^-52, 1]. True, unless `abort` (may be null) said stop.
bool TriangularSquareRoot(double* tr, double* ti, double* ur, double* ui, int32_t n, double* fr,
                          double* fi, uint8_t* isComplex, double* estimate,
                          KernelAbortCheck* abort = nullptr);

// sqrtm(A), logm(A), funm(A, f), each with an optional error estimate as
// second output. kWrongTypeRetry for objects, kWrongType for A not a plain
// double matrix (and a non-double value of f), kNonSquareSize, kNoConvergence
// when the Schur form does not converge, kNonVector when f gives more or less
// than one element; kStackOverflow, kDataOverflow; kHalted when the host asks
// to stop (the Schur form, its reordering and the recurrences poll it by the
// work they do).
int MatrixFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
