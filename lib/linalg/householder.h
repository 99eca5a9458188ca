// Householder reflectors, real and complex: building them, applying them from
// either side, and the two reductions made of them, to upper Hessenberg form
// and to the QR factorisation with optional column pivoting.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// Matrices are row-major doubles (element (i, j) of a matrix with n columns at
// i * n + j); a complex matrix is its real plane and its imaginary plane. A
// real reflector (v, beta) stands for H = I - beta v v^T, a complex one for
// H = I - beta v v^H with a real beta. A zero vector gives v = 0, beta = 1.

// Reflector of the count elements x[0], x[stride], ... with H x = -sign(x0)
// ||x|| e1 (a zero x0 counts as positive); v receives count doubles.
void MakeHouseholderVector(const double* x, int32_t count, int32_t stride, double* v, double* beta);

// A = H A on rows r0 .. min(rows, r1) - 1 of every column; v has one entry
// per row of that range. n is the column count and row stride.
void ApplyHouseholderLeft(double* a, int32_t rows, int32_t n, const double* v, double beta,
                          int32_t r0, int32_t r1);
// A = H A on rows r0 .. re - 1 and columns c0 .. n - 1 only, for callers
// that know the columns before c0 to be zero in those rows.
void ApplyHouseholderLeftFromColumn(double* a, int32_t n, const double* v, double beta, int32_t r0,
                                    int32_t re, int32_t c0);
// A = A H on columns c0 .. min(n, c1) - 1 of every row.
void ApplyHouseholderRight(double* a, int32_t rows, int32_t n, const double* v, double beta,
                           int32_t c0, int32_t c1);

// Complex reflector of x (two planes, same count and stride).
void MakeComplexHouseholderVector(const double* xr, const double* xi, int32_t count, int32_t stride,
                                  double* vr, double* vi, double* beta);
void ApplyComplexHouseholderLeft(double* ar, double* ai, int32_t rows, int32_t n, const double* vr,
                                 const double* vi, double beta, int32_t r0, int32_t r1);
void ApplyComplexHouseholderLeftFromColumn(double* ar, double* ai, int32_t n, const double* vr,
                                           const double* vi, double beta, int32_t r0, int32_t re,
                                           int32_t c0);
void ApplyComplexHouseholderRight(double* ar, double* ai, int32_t rows, int32_t n,
                                  const double* vr, const double* vi, double beta, int32_t c0,
                                  int32_t c1);

// A (n x n) becomes H, upper Hessenberg, with A = Q H Q^T; Q (n x n) is
// accumulated from the identity when not null. work: n doubles. A stop by
// `abort` (may be null) leaves A part way.
void ReduceToHessenbergHouseholder(double* a, int32_t n, double* q, double* work,
                                   KernelAbortCheck* abort = nullptr);
// The complex twin: A = Q H Q^H. work: 2n doubles. qr and qi both or neither.
// A stop by `abort` (may be null) leaves A part way.
void ReduceToComplexHessenberg(double* ar, double* ai, int32_t n, double* qr, double* qi,
                               double* work, KernelAbortCheck* abort = nullptr);

// A (m x n) becomes R with A P = Q R; Q (m x m) is accumulated when not null,
// and with perm (n entries) the columns are pivoted by the largest remaining
// norm (perm[q] is the original column now at q). work: m doubles, n more
// with perm. A stop by `abort` (may be null) leaves A and Q part way.
void HouseholderQr(double* a, int32_t m, int32_t n, double* q, int32_t* perm, double* work,
                   KernelAbortCheck* abort = nullptr);
// The complex twin. work: 2m doubles, n more with perm.
void ComplexHouseholderQr(double* ar, double* ai, int32_t m, int32_t n, double* qr, double* qi,
                          int32_t* perm, double* work, KernelAbortCheck* abort = nullptr);

// Sets an n x n matrix to the identity.
void SetIdentity(double* a, int32_t n);

}  // namespace qel
