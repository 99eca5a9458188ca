// Eigenvalue kernels on row-major arrays: cyclic Jacobi for symmetric
// matrices, elimination to Hessenberg form with the Francis double-shift QR
// iteration for general real matrices, and balancing by powers of two.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// Eigenvalues (d, in diagonal order) and, when V is not null, orthonormal
// eigenvectors (columns of V) of a symmetric n x n matrix. Only the diagonal
// and the strict upper triangle of A are read; A is destroyed. work: 2n
// doubles. Returns after 50 sweeps at the latest, with its estimates, and
// at once, its results unfinished, when `abort` (may be null) says stop.
void JacobiEigen(double* a, int32_t n, double* d, double* v, double* work,
                 KernelAbortCheck* abort = nullptr);

// A (n x n) becomes upper Hessenberg by stabilised elimination; the
// multipliers stay below the subdiagonal and perm[m] records the row
// interchanged with row m (perm: n entries). A stop by `abort` (may be
// null) leaves A part way.
void ToHessenberg(double* a, int32_t n, int32_t* perm, KernelAbortCheck* abort = nullptr);

// Eigenvalues wr + i wi of the Hessenberg part of H (destroyed), stored at
// the diagonal position where each deflated, a complex pair with the positive
// imaginary part first. False when 30 n iterations are spent; the positions
// not reached are then unwritten. Also false when `abort` (may be null)
// says stop.
[[nodiscard]] bool HessenbergQr(double* h, int32_t n, double eps, double* wr, double* wi,
                                KernelAbortCheck* abort = nullptr);

// ToHessenberg then HessenbergQr with eps = 2^-52. scratch: n integers.
[[nodiscard]] bool EigHessenbergQR(double* a, int32_t n, int32_t* scratch, double* wr, double* wi,
                                   KernelAbortCheck* abort = nullptr);

// A (and B, when not null) become D^-1 A D (D^-1 B D), D = diag(d) with
// every d[i] a power of two in (2^-49, 2^49). Zero rows and columns keep the
// factor 1.
void BalanceMatrix(double* a, double* b, int32_t n, double* d);

}  // namespace qel
