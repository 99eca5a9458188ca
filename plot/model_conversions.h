// Conversions between the descriptions of a linear system: state space
// (A, B, C, D), transfer function (numerator rows over one denominator) and
// zeros, poles and gain; the built-ins ss2tf, tf2ss and zp2ss. The two
// routines under ss2tf and tf2ss are also the halves of the first-order-hold
// conversion of transfer functions.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/state_space_model.h"

namespace qel {

struct KernelAbortCheck;

// Work cells of StateSpaceToTransferFunction.
inline int64_t StateSpaceToTransferFunctionWorkCells(int32_t n) {
  return int64_t{n} * (int64_t{n} + 4) + 1 + (int64_t{n} + 1);
}
// den (n + 1, monic) = det(sI - A) of the model's n states; for each of
// its ny outputs i the numerator of input column `input`: with a D (not
// null) num row i has n + 1 coefficients, D_i den + (v - den) with
// v = det(sI - A + b c_i); without D it has n, the last n of v - den. A
// characteristic polynomial whose eigenvalues do not converge gives NaN.
// When `abort` (may be null) says stop, the results are left unfinished.
void StateSpaceToTransferFunction(const StateSpaceModel& model, int32_t input, double* work,
                                  double* num, double* den, KernelAbortCheck* abort = nullptr);

// The controller canonical form of `rows` numerator rows of degree m over
// den of degree n (m <= n, den[0] != 0): A (n x n) with the first row
// -den[1..n] / den[0] and ones on the subdiagonal, B = e_1 (n x 1), C
// (rows x n) and D (rows x 1). B, C and D may be null.
void CanonicalStateSpace(const double* num, int32_t m, int32_t rows, const double* den,
                         int32_t n, double* a, double* b, double* c, double* d);

// The cascade of first- and second-order sections with the zeros z, poles
// p (nz <= np; imaginary parts may be null) and gain k: A (np x np), B
// (np x 1), C (1 x np), D (1 x 1). Work: 2 (nz + np) cells (the lists
// consumed). False when a complex zero or pole has no exact conjugate.
[[nodiscard]] bool ZeroPoleToStateSpace(const double* zr, const double* zi, int32_t nz,
                                        const double* pr, const double* pi, int32_t np, double k,
                                        double* a, double* b, double* c, double* d,
                                        double* work);

// [num, den] = ss2tf(A, B, C, D [, iu]): kWrongTypeRetry, kIncompSize,
// kNonScalarArg, kTooFewArgin, kIndexOutOfRange; kDataOverflow.
int Ss2tf(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [A, B, C, D] = tf2ss(num, den): kWrongTypeRetry, kNonRowVector,
// kIncompSize, kBadArg for a zero denominator; kDataOverflow.
int Tf2ss(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [A, B, C, D] = zp2ss(z, p, k): kWrongTypeRetry, kIncompSize, the
// "QEL:badArg" error for unpaired complex values; kDataOverflow.
int Zp2ss(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
