// The matrix exponential by scaling and squaring with a (6,6) Padé
// approximant, real and complex, and the scalar-to-matrix powers x^A built
// on it. Plain functions on caller-owned row-major arrays and scratch.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// Largest row sum of magnitudes of an n x n matrix (of moduli for the
// complex form given by its two planes).
double NormInf(const double* a, int32_t n);
double NormInfComplex(const double* ar, const double* ai, int32_t n);

// Scaling factors are powers of two 2^s, the first with 2^(s-1) above the
// infinity norm. Every finite norm is below 2^1024, so s never passes 1025.
inline constexpr int kMaxExpmSquarings = 1025;

// E = exp(A) for an n x n real A (destroyed: left divided by the scaling
// factor). work: n + 2n^2 doubles. A singular Padé denominator is not
// detected: infinities and NaN reach E. When `abort` (may be null) says
// stop, E is left unfinished.
void ExpmPade(double* a, int32_t n, double* e, double* work, KernelAbortCheck* abort = nullptr);
// The complex twin: A and E are 2n^2 doubles each (real plane, then
// imaginary plane). work: 2n + 4n^2 doubles.
void ExpmPadeComplex(double* a, int32_t n, double* e, double* work,
                     KernelAbortCheck* abort = nullptr);

// E = x^A = exp(log(x) A); A is destroyed. A base x <= 0 follows the
// logarithm (-Inf or NaN): negative bases belong to the complex form. A
// stop by `abort` (may be null) leaves E unfinished.
void ScalarPowerMatrix(double x, double* a, int32_t n, double* e, double* work,
                       KernelAbortCheck* abort = nullptr);
// E = x^A with the principal logarithm of the complex base xr + i xi; A and
// E complex (2n^2 doubles each), work 2n + 4n^2 doubles.
void ComplexScalarPowerMatrix(double xr, double xi, double* a, int32_t n, double* e,
                              double* work, KernelAbortCheck* abort = nullptr);

}  // namespace qel
