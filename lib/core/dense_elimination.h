// Gaussian elimination with partial pivoting, in place on caller-owned
// row-major planes: the square solves behind the matrix divisions and inv,
// and the determinant. They never allocate and never fail; a zero pivot
// carries infinities and NaN into the result.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// Every kernel takes A as an n x n matrix (a complex one as its real plane
// followed by its imaginary plane), destroys it (it receives the
// elimination multipliers, and its first n cells serve as scratch for the
// final reordering) and leaves the pivot order in perm (n entries, content
// on entry ignored). Row exchanges are recorded in perm, never carried out.
// A kernel given a KernelAbortCheck (may be null) checks it once per pivot
// and returns at once, X or the determinant unfinished, when it says stop.

// A X = B for a real A; B is n x k and is replaced by X. With bComplex, B's
// imaginary plane (n x k) follows its real plane and is solved alongside.
void SolveLeftDivisionReal(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                           bool bComplex, KernelAbortCheck* abort = nullptr);
// A X = B for complex A and B (B n x k, both planes).
void SolveLeftDivisionComplex(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                              KernelAbortCheck* abort = nullptr);
// X A = B for a real A; B is k x n (real) and is replaced by X. A complex B
// is solved by passing its two planes as 2k rows.
void SolveRightDivisionReal(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                            KernelAbortCheck* abort = nullptr);
// X A = B for complex A and B (B k x n, both planes).
void SolveRightDivisionComplex(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                               KernelAbortCheck* abort = nullptr);
// det A of a real A; 1 for n = 0. The elimination stops at the first zero
// or NaN pivot, whose product with the sign so far is the result.
void ComputeDeterminantReal(double* a, double* det, int32_t n, int32_t* perm,
                            KernelAbortCheck* abort = nullptr);
// det A of a complex A given by its two planes (which may lie anywhere).
void ComputeDeterminantComplex(double* ar, double* ai, double* detRe, double* detIm, int32_t n,
                               int32_t* perm, KernelAbortCheck* abort = nullptr);

}  // namespace qel
