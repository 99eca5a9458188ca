// Polynomials and their roots: coefficients from roots, characteristic
// polynomials of matrices, and roots from coefficients by the eigenvalues of
// a companion matrix or by Laguerre's method with deflation.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// A polynomial of degree n is c[0..n], highest power first; a complex one is
// a real and an imaginary array. Roots are a real-part and an imaginary-part
// array of n entries.

// What a root finder found. Leading zero coefficients lower the degree: the
// roots then fill positions 0 .. count - 1 and the positions count .. n - 1
// hold NaN (an all-zero polynomial has count 0). An iteration that gives up
// leaves NaN in the roots it did not find and clears `converged`.
struct PolyRootsResult {
  int32_t count;
  bool hasComplex;  // some root is not real (a non-zero or NaN imaginary part)
  bool converged;
};

// Every kernel below that takes a KernelAbortCheck (may be null) returns
// at once, its results unfinished, when the check says stop.

// c (n + 1) = prod (x - r_i), monic.
void PolyFromRoots(const double* r, int32_t n, double* c, KernelAbortCheck* abort = nullptr);
// The complex product of (x - z_i); true when the roots pair up into exact
// conjugates, so that the imaginary parts of the coefficients may be dropped.
bool PolyFromComplexRoots(const double* rr, const double* ri, int32_t n, double* cr, double* ci,
                          KernelAbortCheck* abort = nullptr);

// The characteristic polynomial of a complex n x n matrix (destroyed) by
// similarity to companion form; a column without a pivot splits the matrix
// into blocks whose polynomials are multiplied. perm: n integers.
void CharPolyComplex(double* ar, double* ai, int32_t n, double* cr, double* ci, int32_t* perm);
// The characteristic polynomial of a real matrix (destroyed) from its
// eigenvalues; paired (may be null) receives the pairing flag of
// PolyFromComplexRoots. scratch: 4n + 1 doubles. False, with c all NaN, when
// the eigenvalue iteration does not converge.
[[nodiscard]] bool CharPolyReal(double* a, int32_t n, double* c, double* scratch, bool* paired,
                                KernelAbortCheck* abort = nullptr);

// Roots of a real polynomial (c overwritten when the fallback runs) as the
// eigenvalues of its companion matrix, or by Laguerre's method when those do
// not converge. scratch: n^2 + n doubles.
[[nodiscard]] PolyRootsResult FindRealPolyRoots(double* c, int32_t n, double* rr, double* ri,
                                                double* scratch, KernelAbortCheck* abort = nullptr);
// Roots of a complex polynomial (both arrays overwritten when the fallback
// runs) through the complex Schur form of its companion matrix, or by
// Laguerre's method. scratch: 2n^2 + 2n doubles.
[[nodiscard]] PolyRootsResult FindComplexPolyRoots(double* cr, double* ci, int32_t n, double* rr,
                                                   double* ri, double* scratch,
                                                   KernelAbortCheck* abort = nullptr);
// Laguerre's method with deflation on a real polynomial (c overwritten);
// hasComplex tells whether a complex pair was taken.
[[nodiscard]] PolyRootsResult FindPolyRootsLaguerre(double* c, int32_t n, double* rr, double* ri,
                                                    KernelAbortCheck* abort = nullptr);
// One root of a monic real polynomial of degree n >= 3 from the start point
// x + iy (y < 0: start in real mode). On return y < 0 marks a real root x,
// else x +- iy is a complex pair. True when the iteration converged.
[[nodiscard]] bool LaguerreRootReal(const double* c, int32_t n, double* x, double* y,
                                    double tolerance);
// Laguerre's method with deflation on a complex polynomial (both arrays
// overwritten).
[[nodiscard]] PolyRootsResult FindComplexPolyRootsLaguerre(double* cr, double* ci, int32_t n,
                                                           double* rr, double* ri,
                                                           KernelAbortCheck* abort = nullptr);
// One root of a complex polynomial from x + iy; true when it converged.
[[nodiscard]] bool LaguerreRootComplex(const double* cr, const double* ci, int32_t n, double* x,
                                       double* y, double tolerance);

}  // namespace qel
