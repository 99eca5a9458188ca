// The numerical kernels under the frequency and time responses: the value of
// a transfer function at a complex point, the default frequency range and
// final time chosen from the poles, and the frequency response of a
// state-space model. Plain functions on caller-owned arrays: they allocate
// nothing, report no error, and take their work space from the caller.
// Those that take a KernelAbortCheck (may be null) return at once when it
// says stop, their results unfinished.
#pragma once

#include <cstdint>

#include "plot/state_space_model.h"
#include "render/display_list_renderer.h"

namespace qel {

struct KernelAbortCheck;

// Polynomials are degree d and d + 1 doubles, highest power first; matrices
// are row-major.

// num(s) / den(s) at s = a + jb, by Horner's rule with a complex accumulator
// and Smith's division. A zero denominator gives an infinity of the
// numerator's sign (real numerator), NaN for 0/0, and NaN in both parts when
// the numerator is not real there. The renderer's hit test calls it.
void EvaluateTransferFunction(const double* num, int32_t p, const double* den, int32_t q,
                              double a, double b, double* re, double* im);

// The renderer's record for the Bode records its hit test meets: calls
// EvaluateTransferFunction, which always gives a value.
TransferFunctionEvaluator TransferFunctionEvaluatorRecord();

// Work cells of the frequency-range and final-time estimates of a
// polynomial of degree q (a copy, the roots and the root finder's scratch).
inline int64_t PolynomialPolesWorkCells(int32_t q) {
  const int64_t n = q < 0 ? 0 : q;
  return n * n + 4 * n + 1;
}
// The same for a state-space model with nx states (a copy of A, the
// eigenvalues and the integers of the QR iteration).
inline int64_t StateSpacePolesWorkCells(int32_t nx) {
  const int64_t n = nx < 0 ? 0 : nx;
  return n * n + 3 * n;
}

// The default frequency range of a Bode or singular-value plot from the
// poles: a decade beyond the extreme pole magnitudes, [1, 10] without poles;
// on a logarithmic axis at most four decades, on a linear one starting at 0
// when it spans more than one decade.
void EstimateFrequencyRange(const double* den, int32_t q, bool logAxis, double* work,
                            double* wmin, double* wmax, KernelAbortCheck* abort = nullptr);
void EstimateFrequencyRangeStateSpace(const double* a, int32_t nx, bool logAxis, double* work,
                                      double* wmin, double* wmax,
                                      KernelAbortCheck* abort = nullptr);

// Work cells of EvaluateStateSpaceResponse.
inline int64_t StateSpaceResponseWorkCells(int32_t nx, int32_t ny) {
  return 2 * int64_t{nx} * (int64_t{nx} + ny) + nx;
}
// The gains G_j(s) = C_j (sI - A)^-1 B + D_j of every output of a
// single-input model (B nx x 1, D ny x 1 or null for zero) at s = x + jw.
void EvaluateStateSpaceResponse(const StateSpaceModel& model, double x, double w, double* re,
                                double* im, double* work, KernelAbortCheck* abort = nullptr);

// Work cells of EvaluateStateSpaceSingularValues.
int64_t StateSpaceSingularValuesWorkCells(int32_t nx, int32_t nu, int32_t ny);
// The nu singular values, decreasing, of G(s) = C (sI - A)^-1 B + D (ny x nu,
// D null for zero) at s = x + jw; when ny < nu the last nu - ny are 0. False
// when the singular-value iteration did not converge (the values are still
// its estimates), and when `abort` (may be null) says stop.
[[nodiscard]] bool EvaluateStateSpaceSingularValues(const StateSpaceModel& model, double x,
                                                    double w, double* values, double* work,
                                                    KernelAbortCheck* abort = nullptr);

// The default final time of a time response from its poles: the sum of
// 10 / |s| over the poles with |s|^2 > 1e-6 (s = log(z) / ts for a discrete
// system), at most 1e6; 10 without poles or when the eigenvalues of A cannot
// be computed. Work: PolynomialPolesWorkCells(q) or StateSpacePolesWorkCells(n).
double EstimateFinalTime(const double* den, int32_t q, double* work,
                         KernelAbortCheck* abort = nullptr);
double EstimateFinalTimeDiscrete(const double* den, int32_t q, double ts, double* work,
                                 KernelAbortCheck* abort = nullptr);
double EstimateFinalTimeStateSpace(const double* a, int32_t n, double* work,
                                   KernelAbortCheck* abort = nullptr);
double EstimateFinalTimeStateSpaceDiscrete(const double* a, int32_t n, double ts, double* work,
                                           KernelAbortCheck* abort = nullptr);

// The sum of the magnitudes of the roots of a polynomial of degree d; 0 when
// d < 1. Work: PolynomialPolesWorkCells(d).
double SumRootMagnitudes(const double* c, int32_t d, double* work);

}  // namespace qel
