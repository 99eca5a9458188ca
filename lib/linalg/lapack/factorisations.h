// The "!lapack" factorisation built-ins: lu, chol, qr, qz, hess, balance and
// schur. Each pushes the outputs it fills after the LAPACK call before it
// takes the work area, and leaves output 1 on top.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// lu(A) (packed factors), [L, U] = lu(A) (A = L U), [L, U, P] = lu(A) (P A
// = L U) for a square A. kWrongTypeRetry, kBadSize, kDataOverflow.
int LapackLu(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// R with R' R = A from A's upper triangle. kBadArg when A is not
// positive definite; kWrongTypeRetry, kBadSize, kDataOverflow.
int LapackChol(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// qr(A) (R with the Householder vectors below it), [Q, R] = qr(A [, econ]),
// [Q, R, E] = qr(A [, econ]) with column pivoting, A E = Q R (E a row of
// column indices in economy size). kWrongTypeRetry, kDataOverflow.
int LapackQr(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [AA, BB, Q, Z] = qz(A, B), A = Q AA Z and B = Q BB Z. kBadArg for any
// failure of the driver; kWrongTypeRetry, kBadSize, kIncompSize,
// kDataOverflow.
int LapackQz(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [P, H] = hess(A), A = P H P'. kWrongTypeRetry, kBadSize, kDataOverflow.
int LapackHess(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [T, B] = balance(A), B = T^-1 A T by scaling only. kWrongTypeRetry,
// kBadSize, kDataOverflow, and kBadArg when LAPACK refuses A (one holding
// NaN).
int LapackBalance(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [U, T] = schur(A), A = U T U'. kWrongTypeRetry, kBadSize, kNoConvergence,
// kDataOverflow.
int LapackSchur(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
