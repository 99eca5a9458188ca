// Transfer-function evaluation, response ranges and state-space frequency
// responses.
#include "plot/frequency_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/core/dense_elimination.h"
#include "lib/linalg/eigen_kernels.h"
#include "lib/linalg/poly_roots.h"
#include "lib/linalg/singular_values.h"

namespace qel {
namespace {

// Turns polynomials or state matrices into plot data: gains at a complex point, and axis limits or
// durations derived from pole locations. The range and duration estimates share one path: poles
// are computed into the caller's buffer, then a common rule reduces their magnitudes to the
// answer. The state-space gains instead solve one complex system per evaluation point and multiply
// the result by B before adding D. Nothing is kept between calls; each function carves its work
// array by fixed offsets, so those offsets and the matching work-size functions must change
// together.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The roots of den (degree q >= 1) in work: real parts at *rr, imaginary at
// *ri, their count (leading zero coefficients lower it) returned.
int32_t PolynomialRoots(const double* den, int32_t q, double* work, double** rr, double** ri,
                        KernelAbortCheck* abort) {
  // Layout: q + 1 coefficients, q real parts, q imaginary parts, then scratch. With
  // PolynomialPolesWorkCells the scratch gets q * q + q cells; for q = 2 that is 13 = 3 + 2 + 2 +
  // 6.
  double* copy = work;
  std::memcpy(copy, den, sizeof(double) * static_cast<size_t>(q + 1));
  *rr = copy + q + 1;
  *ri = *rr + q;
  double* scratch = *ri + q;
  return FindRealPolyRoots(copy, q, *rr, *ri, scratch, abort).count;
}

// The eigenvalues of A (n >= 1) in work; false when the iteration failed.
bool StateSpacePoles(const double* a, int32_t n, double* work, double** wr, double** wi,
                     KernelAbortCheck* abort) {
  const int64_t nn = int64_t{n} * n;
  double* copy = work;
  std::memcpy(copy, a, sizeof(double) * static_cast<size_t>(nn));
  *wr = copy + nn;
  *wi = *wr + n;
  // The last n doubles of the n * n + 3 * n cells serve as integer storage, which has room for 2 *
  // n int32_t values.
  int32_t* ints = reinterpret_cast<int32_t*>(*wi + n);
  return EigHessenbergQR(copy, n, ints, *wr, *wi, abort);
}

// The range rule over squared pole magnitudes, then the axis rule.
void RangeFromPoles(const double* re, const double* im, int32_t count, int32_t degree,
                    bool logAxis, double* wmin, double* wmax) {
  // Magnitudes stay squared until the end, so one square root per limit is enough. A minimum above
  // 1e30 is not recorded, which caps the lower pole magnitude at 1e15.
  double wmin2 = 1e30;
  double wmax2 = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double m2 = re[i] * re[i] + im[i] * im[i];
    // A NaN magnitude is taken deliberately and then sticks, because no later m2 compares below
    // NaN. The maximum ignores NaN.
    if (std::isnan(m2) || m2 < wmin2) wmin2 = m2;
    if (m2 > wmax2) wmax2 = m2;
  }
  // The order matters: poles only at the origin give wmax2 == 0 and need a fixed upper limit,
  // since scaling zero would leave an empty range. The degree test keeps a high-order system with
  // a pole beyond 1e6 from stretching the axis.
  if (count < 1) {
    *wmin = 1;
    *wmax = 10;
  } else if (wmax2 == 0) {
    *wmax = 10;
    *wmin = wmin2;
  } else if (degree > 6 && wmax2 > 1e12) {
    *wmin = 0;
    *wmax = 1e6;
  } else {
    *wmin = std::sqrt(wmin2) / 10;
    *wmax = std::sqrt(wmax2) * 10;
  }
  // The lower limit gives way, never the upper. Poles at -1 and -1000 give 0.1 to 10000, a ratio
  // of 1e5, so a logarithmic axis starts at 1 and a linear one at 0. A lower limit of 0 gives an
  // infinite ratio, so a logarithmic axis still gets a positive start. The poleless 1 to 10 has
  // ratio 10 and passes both tests unchanged.
  const double ratio = std::fabs(*wmax / *wmin);
  if (logAxis) {
    if (ratio > 10000) *wmin = *wmax / 10000;
  } else if (ratio > 10) {
    *wmin = 0;
  }
}

// The final-time rule over poles s (continuous) or z (discrete, ts > 0).
double FinalTimeFromPoles(const double* re, const double* im, int32_t count, bool discrete,
                          double ts) {
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    double m2 = 0;
    if (discrete) {
      // This is the squared magnitude of log(z) / ts, without forming the complex logarithm. For z
      // = 0.5 and ts = 0.1 it is about 48, adding about 1.44 to the sum. A pole at z = 0 gives
      // infinity and adds 0.
      const double lnMag = std::log(std::hypot(re[i], im[i]));
      const double arg = std::atan2(im[i], re[i]);
      m2 = (lnMag * lnMag + arg * arg) / (ts * ts);
    } else {
      m2 = re[i] * re[i] + im[i] * im[i];
    }
    // Skips integrators and near-integrators, which would otherwise dominate or divide by zero;
    // one pole can thus add at most 10000. NaN also fails the test. If every pole is skipped the
    // sum is 0.
    if (m2 > 1e-6) sum += 10 / std::sqrt(m2);
  }
  return sum > 1e6 ? 1e6 : sum;
}

double FinalTimeOfPolynomial(const double* den, int32_t q, bool discrete, double ts,
                             double* work, KernelAbortCheck* abort) {
  if (q < 1) return 10;
  double* rr = nullptr;
  double* ri = nullptr;
  const int32_t count = PolynomialRoots(den, q, work, &rr, &ri, abort);
  return FinalTimeFromPoles(rr, ri, count, discrete, ts);
}

double FinalTimeOfStateSpace(const double* a, int32_t n, bool discrete, double ts, double* work,
                             KernelAbortCheck* abort) {
  if (n < 1) return 10;
  double* wr = nullptr;
  double* wi = nullptr;
  // A stopped or failed iteration leaves no usable eigenvalues, so the poleless default is
  // returned instead of summing them.
  if (!StateSpacePoles(a, n, work, &wr, &wi, abort)) return 10;
  return FinalTimeFromPoles(wr, wi, n, discrete, ts);
}

// X = C (sI - A)^-1 (ny x nx, both planes) at s = x + jw: the complex
// matrix M = sI - A in m (2 nx^2 cells), X M = C solved in place in xPlanes
// (2 nx ny cells), the pivot order in perm (nx integers).
void SolveResolvent(const double* a, const double* c, int32_t nx, int32_t ny, double x, double w,
                    double* m, double* xPlanes, int32_t* perm, KernelAbortCheck* abort) {
  const int64_t nn = int64_t{nx} * nx;
  // The real plane comes first and the imaginary plane nn cells later. Only the diagonal depends
  // on s, so -A is written everywhere before x and w are put on the diagonal.
  for (int64_t k = 0; k < nn; ++k) {
    m[k] = -a[k];
    m[nn + k] = 0;
  }
  for (int32_t i = 0; i < nx; ++i) {
    m[int64_t{i} * nx + i] += x;
    m[nn + int64_t{i} * nx + i] = w;
  }
  const int64_t cells = int64_t{ny} * nx;
  // The solver overwrites its right-hand side, so C is copied. Solving from the left side of M
  // needs only ny rows, whatever the number of inputs, and avoids an explicit inverse.
  std::memcpy(xPlanes, c, sizeof(double) * static_cast<size_t>(cells));
  std::fill(xPlanes + cells, xPlanes + 2 * cells, 0.0);
  SolveRightDivisionComplex(m, xPlanes, nx, ny, perm, abort);
}

bool EvaluateForHitTest(const double* num, int32_t numDegree, const double* den,
                        int32_t denDegree, double re, double im, double* outRe, double* outIm,
                        void*) {
  EvaluateTransferFunction(num, numDegree, den, denDegree, re, im, outRe, outIm);
  return true;
}

}  // namespace

// The context pointer is null because the adapter ignores it.
TransferFunctionEvaluator TransferFunctionEvaluatorRecord() {
  return TransferFunctionEvaluator{&EvaluateForHitTest, nullptr};
}

void EvaluateTransferFunction(const double* num, int32_t p, const double* den, int32_t q,
                              double a, double b, double* re, double* im) {
  double nr = num[0];
  double ni = 0;
  for (int32_t i = 1; i <= p; ++i) {
    // r holds the new real part until ni is updated, since ni still needs the old nr. For num =
    // {1, 2} at s = j the result is 2 + j.
    const double r = nr * a - ni * b + num[i];
    ni = nr * b + ni * a;
    nr = r;
  }
  double dr = den[0];
  double di = 0;
  for (int32_t i = 1; i <= q; ++i) {
    const double r = dr * a - di * b + den[i];
    di = dr * b + di * a;
    dr = r;
  }
  // Smith's division; a NaN magnitude takes the first branch.
  if (!(std::fabs(di) >= std::fabs(dr))) {
    const double r = di / dr;
    const double f = 1 / (dr + di * r);
    *re = (nr + ni * r) * f;
    *im = (ni - nr * r) * f;
  } else if (di != 0) {
    // Dividing by the larger part keeps |r| at most 1 and avoids squaring large values. For 1 / (1
    // + 2j), r = 0.5 and f = 0.4, giving 0.2 - 0.4j. Past this branch both denominator parts are
    // zero.
    const double r = dr / di;
    const double f = 1 / (di + dr * r);
    *re = (r * nr + ni) * f;
    *im = (r * ni - nr) * f;
  } else if (ni == 0) {
    *re = nr / dr;
    *im = 0;
  } else {
    *re = kNaN;
    *im = kNaN;
  }
}

void EstimateFrequencyRange(const double* den, int32_t q, bool logAxis, double* work,
                            double* wmin, double* wmax, KernelAbortCheck* abort) {
  if (q < 1) {
    RangeFromPoles(nullptr, nullptr, 0, 0, logAxis, wmin, wmax);
    return;
  }
  double* rr = nullptr;
  double* ri = nullptr;
  const int32_t count = PolynomialRoots(den, q, work, &rr, &ri, abort);
  // The loop runs over the roots found, while the high-order test uses the nominal degree q, even
  // if leading zeros lowered the count.
  RangeFromPoles(rr, ri, count, q, logAxis, wmin, wmax);
}

void EstimateFrequencyRangeStateSpace(const double* a, int32_t nx, bool logAxis, double* work,
                                      double* wmin, double* wmax, KernelAbortCheck* abort) {
  if (nx < 1) {
    RangeFromPoles(nullptr, nullptr, 0, 0, logAxis, wmin, wmax);
    return;
  }
  double* wr = nullptr;
  double* wi = nullptr;
  if (!StateSpacePoles(a, nx, work, &wr, &wi, abort)) {
    *wmin = 1;
    *wmax = 10;
    return;
  }
  RangeFromPoles(wr, wi, nx, nx, logAxis, wmin, wmax);
}

void EvaluateStateSpaceResponse(const StateSpaceModel& model, double x, double w, double* re,
                                double* im, double* work, KernelAbortCheck* abort) {
  const double* a = model.a;
  const double* b = model.b;
  const double* c = model.c;
  const double* d = model.d;
  const int32_t nx = model.nx, ny = model.ny;
  const int64_t nn = int64_t{nx} * nx;
  const int64_t cells = int64_t{ny} * nx;
  double* m = work;
  double* xPlanes = m + 2 * nn;
  int32_t* perm = reinterpret_cast<int32_t*>(xPlanes + 2 * cells);
  // Without states the planes are never filled or read, and the loops below reduce to D.
  if (nx > 0) SolveResolvent(a, c, nx, ny, x, w, m, xPlanes, perm, abort);
  for (int32_t j = 0; j < ny; ++j) {
    double sr = d != nullptr ? d[j] : 0;
    double si = 0;
    const double* xr = xPlanes + int64_t{j} * nx;
    const double* xi = xr + cells;
    for (int32_t k = 0; k < nx; ++k) {
      // B is real, so the two planes accumulate independently. Indexing b by k alone relies on the
      // model having a single input.
      sr += xr[k] * b[k];
      si += xi[k] * b[k];
    }
    re[j] = sr;
    im[j] = si;
  }
}

int64_t StateSpaceSingularValuesWorkCells(int32_t nx, int32_t nu, int32_t ny) {
  const int64_t nn = int64_t{nx} * nx;
  const int64_t g = int64_t{ny} * nu;
  const int32_t rows = std::max(ny, nu);
  const int32_t cols = std::min(ny, nu);
  // The terms follow the carving order in EvaluateStateSpaceSingularValues: M, X, the pivots, both
  // planes of G, then the kernel's own space. For nx = 2, nu = 1, ny = 3 the part before the
  // kernel is 8 + 12 + 2 + 6 = 28 cells.
  return 2 * nn + 2 * int64_t{ny} * nx + nx + 2 * g + ComplexSingularValuesWorkCells(rows, cols);
}

bool EvaluateStateSpaceSingularValues(const StateSpaceModel& model, double x, double w,
                                      double* values, double* work, KernelAbortCheck* abort) {
  const double* a = model.a;
  const double* b = model.b;
  const double* c = model.c;
  const double* d = model.d;
  const int32_t nx = model.nx, nu = model.nu, ny = model.ny;
  const int64_t nn = int64_t{nx} * nx;
  const int64_t cells = int64_t{ny} * nx;
  const int64_t g = int64_t{ny} * nu;
  double* m = work;
  double* xPlanes = m + 2 * nn;
  int32_t* perm = reinterpret_cast<int32_t*>(xPlanes + 2 * cells);
  double* gr = xPlanes + 2 * cells + nx;
  double* gi = gr + g;
  double* svdWork = gi + g;
  if (nx > 0) SolveResolvent(a, c, nx, ny, x, w, m, xPlanes, perm, abort);
  // G = X B + D, stored transposed (nu x ny, conjugated) when it is wider
  // than tall: the singular values are the same and the kernel wants
  // at least as many rows as columns.
  const bool transpose = ny < nu;
  for (int32_t i = 0; i < ny; ++i) {
    const double* xr = xPlanes + int64_t{i} * nx;
    const double* xi = xr + cells;
    for (int32_t j = 0; j < nu; ++j) {
      double sr = d != nullptr ? d[int64_t{i} * nu + j] : 0;
      double si = 0;
      for (int32_t k = 0; k < nx; ++k) {
        const double bkj = b[int64_t{k} * nu + j];
        sr += xr[k] * bkj;
        si += xi[k] * bkj;
      }
      // For ny = 1 and nu = 3, entry (0, j) lands at row j of a 3 x 1 matrix.
      const int64_t at = transpose ? int64_t{j} * ny + i : int64_t{i} * nu + j;
      gr[at] = sr;
      gi[at] = transpose ? -si : si;
    }
  }
  // Empty matrices are settled before the kernel is called; with no outputs all nu values are 0.
  if (nu == 0 || ny == 0) {
    std::fill(values, values + nu, 0.0);
    return true;
  }
  if (!transpose) return ComputeComplexSingularValues(gr, gi, ny, nu, values, svdWork, abort);
  const bool ok = ComputeComplexSingularValues(gr, gi, nu, ny, values, svdWork, abort);
  // The kernel was given ny columns, so the remaining entries are zeroed here, whether or not it
  // converged.
  std::fill(values + ny, values + nu, 0.0);
  return ok;
}

double EstimateFinalTime(const double* den, int32_t q, double* work, KernelAbortCheck* abort) {
  // The sample time 1 is a filler: the continuous branch never reads it.
  return FinalTimeOfPolynomial(den, q, false, 1, work, abort);
}

double EstimateFinalTimeDiscrete(const double* den, int32_t q, double ts, double* work,
                                 KernelAbortCheck* abort) {
  return FinalTimeOfPolynomial(den, q, true, ts, work, abort);
}

double EstimateFinalTimeStateSpace(const double* a, int32_t n, double* work,
                                   KernelAbortCheck* abort) {
  return FinalTimeOfStateSpace(a, n, false, 1, work, abort);
}

double EstimateFinalTimeStateSpaceDiscrete(const double* a, int32_t n, double ts, double* work,
                                           KernelAbortCheck* abort) {
  return FinalTimeOfStateSpace(a, n, true, ts, work, abort);
}

double SumRootMagnitudes(const double* c, int32_t d, double* work) {
  if (d < 1) return 0;
  double* rr = nullptr;
  double* ri = nullptr;
  // The null abort check means this sum cannot be interrupted. For c = {1, -3, 2} the roots 1 and
  // 2 give 3.
  const int32_t count = PolynomialRoots(c, d, work, &rr, &ri, nullptr);
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += std::sqrt(rr[i] * rr[i] + ri[i] * ri[i]);
  return sum;
}

}  // namespace qel
