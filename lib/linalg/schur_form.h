// Schur forms by implicit double-shift QR sweeps: the real quasi-triangular
// form, its conversion into a complex triangular form, and the complex form.
#pragma once

#include <cstdint>

namespace qel {

struct KernelAbortCheck;

// The double spacing 2^-52, the unit of every tolerance of the dense kernels.
inline constexpr double kDoubleEps = 2.220446049250313e-16;

// T (n x n, row-major) is replaced by its real Schur form, quasi upper
// triangular with 1 x 1 blocks and 2 x 2 blocks of complex pairs, A = Q T Q^T
// with Q (n x n) accumulated when not null. hasComplexBlock (may be null)
// tells whether a 2 x 2 block remains. work: n doubles. False after 100 n
// iterations without convergence (T and Q then hold the partial reduction),
// for n = 0, which callers handle before calling, and when `abort` (may be
// null) says stop.
[[nodiscard]] bool ComputeRealSchur(double* t, int32_t n, double* q, uint8_t* hasComplexBlock,
                                    double* work, KernelAbortCheck* abort = nullptr);

// One implicit double-shift sweep on rows b .. n-1-k of T, with an absolute
// exceptional shift offset; updates the whole of T and of Q (when not null).
void RealSchurQrSweep(double* t, int32_t n, int32_t b, int32_t k, double offset, double* q);

// Turns a real Schur form into a complex upper-triangular one: each 2 x 2
// block is split by a unitary rotation, the eigenvalue with positive
// imaginary part first. ti (and qi) receive the imaginary planes; q and qi
// both or neither.
void RealToComplexSchur(double* t, double* ti, double* q, double* qi, int32_t n);

// T (two planes) becomes upper triangular with A = Q T Q^H; Q accumulated
// when qr and qi are not null. work: 2n doubles. False as ComputeRealSchur,
// and when `abort` (may be null) says stop.
[[nodiscard]] bool ComputeComplexSchur(double* tr, double* ti, int32_t n, double* qr, double* qi,
                                       double* work, KernelAbortCheck* abort = nullptr);

// The complex twin of RealSchurQrSweep; the offset is added to real parts.
void ComplexSchurQrSweep(double* tr, double* ti, int32_t n, int32_t b, int32_t k, double offset,
                         double* qr, double* qi);

}  // namespace qel
