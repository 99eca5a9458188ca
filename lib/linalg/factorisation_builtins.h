// The eigenvalue, Schur and factorisation built-ins: expm, eig, balance,
// chol, hess, qr, schur, householder and householderapply, thin layers over
// the dense kernels.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Each replaces its arguments by its results, the first output on top.
// Matrix reads that fail give kWrongTypeRetry (expm, eig, balance, chol, hess,
// householder) or kWrongType (qr, schur, householderapply, after their object
// check); non-square matrices kNonSquareSize; no room kDataOverflow; no
// convergence kNoConvergence. expm, eig, chol, hess, qr and schur poll the
// abort callback by the work they do and give kHalted when the host asks to
// stop.

// expm(A).
int Expm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// e = eig(A); [V, D] = eig(A).
int Eig(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// B = balance(A); [T, B] = balance(A).
int Balance(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// chol(A); kBadArg when A is not positive definite.
int Chol(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// H = hess(A); [P, H] = hess(A).
int Hess(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// R = qr(A); [Q, R] = qr(A); [Q, R, E] = qr(A); qr(A, 0) for economy size.
int Qr(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// T = schur(A [, mode]); [U, T] = schur(A [, mode]); mode "real" or
// "complex" (first letter), kUnknownOpt otherwise.
int Schur(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// v = householder(x); [v, beta] = householder(x); kNonColumnVector for a
// non-column.
int Householder(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// householderapply(A, v, beta [, side]); kNonColumnVector, kIncompSize,
// kNonScalarArg, kUnknownOpt.
int HouseholderApply(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
