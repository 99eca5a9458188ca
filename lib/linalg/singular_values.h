// Singular value decompositions on row-major arrays: Golub-Reinsch for real
// matrices, the values of a complex matrix through its real embedding, and
// the Businger-Golub complex decomposition; the scaled hypotenuse; and the
// completion of singular vectors that belong to zero singular values.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// sqrt(a^2 + b^2) without overflow or underflow of the squares.
double SafeHypot(double a, double b);

// A (m x n) = U diag(w) V^T: A is overwritten by U (m x n), w receives the n
// values in decreasing order and V (n x n) is formed when not null; with V
// the columns of U and V follow the order of w. work: n doubles, and n
// integers more when V is given. False when some value did not converge
// within 30 QR passes; every value is still processed and sorted. Also
// false, the results unfinished, when `abort` (may be null) says stop.
[[nodiscard]] bool ComputeSingularValues(double* a, int32_t m, int32_t n, double* w, double* v,
                                         double* work, KernelAbortCheck* abort = nullptr);

// Cells of work that ComputeComplexSingularValues needs.
inline int64_t ComplexSingularValuesWorkCells(int32_t m, int32_t n) {
  return 5 * static_cast<int64_t>(n) + 1 + 4 * static_cast<int64_t>(m) * n;
}
// The n singular values of a complex m x n matrix (not changed), decreasing,
// through the real 2m x 2n embedding. False as ComputeSingularValues.
[[nodiscard]] bool ComputeComplexSingularValues(const double* ar, const double* ai, int32_t m,
                                                int32_t n, double* w, double* work,
                                                KernelAbortCheck* abort = nullptr);

// Cells of work that ComputeComplexSvd needs for these outputs.
int64_t ComplexSvdWorkCells(int32_t m, int32_t n, bool withU, bool withV, int32_t nv);
// A (m x n, two planes, destroyed) = U diag(s) V^H. s receives n values in
// decreasing order. U (m x nu, two planes) is formed when ur is not null and
// nu >= 1, V (n x nv) when vr is not null and nv >= 1; nu must be at least
// n when m >= n, and at most m. False after more than 70 QR steps on one
// value (U, V and s are then incomplete), and when `abort` (may be null)
// says stop.
[[nodiscard]] bool ComputeComplexSvd(double* ar, double* ai, int32_t m, int32_t n, double* s,
                                     double* ur, double* ui, int32_t nu, double* vr, double* vi,
                                     int32_t nv, double* work, KernelAbortCheck* abort = nullptr);

// Replaces the columns of an orthonormal factor (rows x cols, row-major;
// ui null for a real factor) whose singular values are negligible (s[j] at
// most max(rows, count) * s[0] * 2^-52, or j >= count) by an orthonormal
// completion of the others. Their vectors are arbitrary within the
// null space, and the kernels leave some of them zero when the matrix was
// wider than tall; the product U S V' does not change beyond that tolerance.
// A stop by `abort` (may be null) leaves the columns part way.
void CompleteSingularVectors(double* ur, double* ui, int32_t rows, int32_t cols, const double* s,
                             int32_t count, KernelAbortCheck* abort = nullptr);

}  // namespace qel
