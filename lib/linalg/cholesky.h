// Cholesky factorisation A = R^T R (A = R^H R when complex) of a positive
// definite matrix, in place on row-major planes.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// A (n x n) is replaced by the upper triangular R; only the diagonal and the
// upper triangle are read. False at the first pivot that is not positive
// (zero, negative or NaN), with A partly overwritten; also false, A part
// way, when `abort` (may be null) says stop.
[[nodiscard]] bool CholeskyReal(double* a, int32_t n, KernelAbortCheck* abort = nullptr);
// The complex twin; the imaginary parts of the diagonal are neither read nor
// changed.
[[nodiscard]] bool CholeskyComplex(double* ar, double* ai, int32_t n,
                                   KernelAbortCheck* abort = nullptr);

}  // namespace qel
