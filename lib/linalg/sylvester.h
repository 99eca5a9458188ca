// Sylvester and Lyapunov equations on real matrices by the Hessenberg-Schur
// method, the discrete Lyapunov equation through the bilinear transform, and
// the built-ins lyap and dlyap.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct KernelAbortCheck;

// Cells of scratch both solvers need for sizes n and m: n^2 + m^2 + n m and
// the largest of n, m, n m and 4n^2 + 4n.
int64_t GetSylvesterWorkspaceSize(int32_t n, int32_t m);

// Solves A X + X B + C = 0 (A n x n, B m x m, C n x m replaced by X); with B
// null, A X + X A' + C = 0 (m must equal n). A and B are destroyed. False
// only when a Schur reduction does not converge, and when `abort` (may be
// null) says stop, X unfinished. A singular shifted system gives
// infinities or NaN, undetected.
[[nodiscard]] bool SolveSylvesterEquation(double* a, int32_t n, double* b, int32_t m, double* c,
                                          double* scratch, KernelAbortCheck* abort = nullptr);
// Solves A X A' - X + C = 0 (C replaced by X, A destroyed); false as above.
[[nodiscard]] bool SolveDiscreteLyapunov(double* a, int32_t n, double* c, double* scratch,
                                         KernelAbortCheck* abort = nullptr);

// lyap(A, C) and lyap(A, B, C). kWrongTypeRetry for arguments that are not
// real double matrices, kIncompSize for any size mismatch, kDataOverflow,
// kNoConvergence; kHalted when the host asks to stop (polled by the work
// done; C's copy is then unfinished).
int Lyap(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// dlyap(A, C). kWrongTypeRetry; kBadSize for a size mismatch; kDataOverflow,
// kNoConvergence, kHalted.
int Dlyap(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
