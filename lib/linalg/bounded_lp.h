// Bounded linear programs by a two-phase revised simplex method that keeps
// an explicit basis inverse: maximise c'x subject to A x <= b and optional
// bounds. Plain functions on caller-given arrays and scratch.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// Cells of scratch SolveBoundedLinearProgram needs for p rows and n
// variables: with e = p + n, p + n (e + 3) + floor(n / 4) + e (e + 1) +
// floor((5e + n) / 2) + 2.
int64_t BoundedLinearProgramScratchCells(int32_t p, int32_t n);

// Maximises c'x subject to A x <= b (A p x n row-major), where variable j has
// the lower bound lb[j] when j < lbCount and lb[j] is not -Inf, the upper
// bound ub[j] when j < ubCount and ub[j] is not +Inf, and is free in sign
// with neither. x (n) may be the array that held c; A, b, c, lb and ub are
// not changed. True with the optimum in x, with every element NaN when the
// problem is infeasible, with +Inf (-Inf for a variable with only an upper
// bound) when it is unbounded; false when an iteration limit is reached, and
// when `abort` (may be null) says stop (x then not written).
[[nodiscard]] bool SolveBoundedLinearProgram(const double* a, const double* b, const double* c,
                                             int32_t p, int32_t n, const double* lb,
                                             int32_t lbCount, const double* ub, int32_t ubCount,
                                             double* x, double* scratch,
                                             KernelAbortCheck* abort = nullptr);

// The core: maximise c'x subject to A x <= b (A m x n, rows and b negated in
// place where b < 0), x >= 0 except where freeFlags (n bytes, may be null)
// marks a variable free. x receives the optimum, all NaN or all +Inf as
// above. state: m^2 + m doubles followed by 4m + n integers. False when an
// iteration limit is reached or `abort` (may be null) says stop.
[[nodiscard]] bool RevisedSimplex(double* a, double* b, const double* c, const uint8_t* freeFlags,
                                  int32_t m, int32_t n, double* x, double* state,
                                  KernelAbortCheck* abort = nullptr);

}  // namespace qel
