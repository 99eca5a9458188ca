// logm and sqrtm: ZGEES gives A = Z T Z^H; the function of the triangular T
// comes from the engine's recurrences, which also form Z F Z^H.
#include "lib/linalg/lapack/matrix_function_builtins.h"

#include <algorithm>
#include <cmath>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/linalg/lapack/lapack_api.h"
#include "lib/linalg/lapack/lapack_frame.h"
#include "lib/linalg/lapack/layout_conversion.h"
#include "lib/linalg/matrix_functions.h"

namespace qel {

using namespace lapack;

namespace {

// F is real when its largest imaginary column sum stays below 10 n eps times
// its largest real column sum: rounding of n-term sums, not a true part.
constexpr double kImaginaryNegligible = 10 * kLapackEps;

// An n x n complex matrix as two row-major planes.
struct Planes {
  double* re = nullptr;
  double* im = nullptr;
  int32_t n = 0;
  int64_t At(int32_t i, int32_t j) const { return int64_t{i} * n + j; }
};

// log|z| + i atan2(Im z, Re z).
ComplexScalar PrincipalLog(double x, double y) {
  return {std::log(ScaledModulus(x, y)), std::atan2(y, x)};
}

// F's diagonal from T's, and for the logarithm, at each run of s equal
// eigenvalues lambda starting at p, the Taylor coefficients
// (-1)^(k+1) / (k lambda^k) at F(p + k, p) that the recurrence reads there.
void SetFunctionDiagonal(const Planes& t, const Planes& f, bool logarithm) {
  const int32_t n = t.n;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t ii = t.At(i, i);
    const ComplexScalar v =
        logarithm ? PrincipalLog(t.re[ii], t.im[ii]) : PrincipalSqrt(t.re[ii], t.im[ii]);
    f.re[ii] = v.re;
    f.im[ii] = v.im;
  }
  if (!logarithm) return;
  for (int32_t p = 0; p < n;) {
    const int64_t pp = t.At(p, p);
    int32_t s = 1;
    while (p + s < n && t.re[t.At(p + s, p + s)] == t.re[pp] &&
           t.im[t.At(p + s, p + s)] == t.im[pp]) {
      ++s;
    }
    const ComplexScalar inverse = DivideComplex(1, 0, t.re[pp], t.im[pp]);
    ComplexScalar power{1, 0};
    for (int32_t k = 1; k < s; ++k) {
      power = {power.re * inverse.re - power.im * inverse.im,
               power.re * inverse.im + power.im * inverse.re};
      const double c = (k % 2 == 1 ? 1.0 : -1.0) / k;
      f.re[t.At(p + k, p)] = c * power.re;
      f.im[t.At(p + k, p)] = c * power.im;
    }
    p += s;
  }
}

// The squared separation of T's eigenvalues: the smallest |T(j,j) -
// T(i,i)|^2 over distinct pairs, and at most |T(0,0)|^2. Equal eigenvalues
// are no loss: their coupling is computed without dividing by the gap.
double SquaredSeparation(const Planes& t) {
  const int64_t first = t.At(0, 0);
  double sep = t.re[first] * t.re[first] + t.im[first] * t.im[first];
  for (int32_t i = 0; i < t.n; ++i) {
    for (int32_t j = i + 1; j < t.n; ++j) {
      const double dr = t.re[t.At(j, j)] - t.re[t.At(i, i)];
      const double di = t.im[t.At(j, j)] - t.im[t.At(i, i)];
      if (dr == 0 && di == 0) continue;
      sep = std::min(sep, dr * dr + di * di);
    }
  }
  return sep;
}

// eps / sqrt(sep) times the largest column sum of the strictly upper part
// of W1 = Z F, clamped to [eps, 1] (a NaN giving eps).
double ErrorEstimate(double sep, const Planes& w1) {
  double c = 0;
  for (int32_t j = 0; j < w1.n; ++j) {
    double sum = 0;
    for (int32_t i = 0; i < j; ++i) sum += ScaledModulus(w1.re[w1.At(i, j)], w1.im[w1.At(i, j)]);
    c = std::max(c, sum);
  }
  const double e = kLapackEps / std::sqrt(sep) * c;
  if (e > 1) return 1;
  return e >= kLapackEps ? e : kLapackEps;
}

// Whether F's imaginary part is negligible against its real part, both
// measured by their largest column sums.
bool NegligibleImaginaryPart(const Planes& f) {
  double realSum = 0;
  double imagSum = 0;
  for (int32_t j = 0; j < f.n; ++j) {
    double re = 0;
    double im = 0;
    for (int32_t i = 0; i < f.n; ++i) {
      re += std::fabs(f.re[f.At(i, j)]);
      im += std::fabs(f.im[f.At(i, j)]);
    }
    realSum = std::max(realSum, re);
    imagSum = std::max(imagSum, im);
  }
  return kImaginaryNegligible * f.n * realSum > imagSum;
}

}  // namespace

int LapackMatrixFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                         uintptr_t selector) {
  if (CheckArgTypes(ctx, nargin, "C") != kOk) return kWrongTypeRetry;
  if (int rc = RequireLapack(ctx); rc != kOk) return rc;
  MatrixOperand a;
  if (int rc = ReadMatrixOperand(ctx, 0, &a); rc != kOk) return rc;
  if (!a.Square()) return kBadSize;
  const bool logarithm = selector == 'l';
  const bool withEstimate = nargout >= 2;
  const int32_t n = a.rows;
  if (n == 0) {
    if (!withEstimate) return kOk;
    if (int rc = PushRealScalar(ctx, 0); rc != kOk) return rc;
    RollValues(ctx, 2, 1);
    return kOk;
  }
  StackReservation r;
  double* estimate = nullptr;
  if (withEstimate) {
    if (int rc = ReserveMatrix(ctx, &r, 1, 1, false, &estimate, nullptr); rc != kOk) return rc;
  }
  Planes f{nullptr, nullptr, n};
  if (int rc = ReserveMatrix(ctx, &r, n, n, true, &f.re, &f.im); rc != kOk) {
    return Abandon(ctx, r, rc);
  }
  const int64_t nn = a.Count();
  WorkArea w = TakeFreeSpace(ctx);
  LapackComplex* tw = TakeComplexes(&w, nn);
  LapackComplex* values = TakeComplexes(&w, n);
  LapackComplex* zw = TakeComplexes(&w, nn);
  Planes t{TakeDoubles(&w, nn), TakeDoubles(&w, nn), n};
  Planes u{TakeDoubles(&w, nn), TakeDoubles(&w, nn), n};
  int* bwork = TakeInts(&w, n);
  double* rwork = TakeDoublesAtEnd(&w, n);
  int lwork = 0;
  LapackComplex* work = TakeRestComplexes(&w, 2 * int64_t{n}, &lwork);
  if (!w.fits) return Abandon(ctx, r, kDataOverflow);
  PlanarToInterleavedColumnMajor(a.re, a.im, n, n, tw, n);
  const int order = n;
  int sdim = 0;
  int info = 0;
  zgees_("V", "N", nullptr, &order, tw, &order, &sdim, values, zw, &order, work, &lwork, rwork,
         bwork, &info, kOptionLength, kOptionLength);
  if (int rc = ArgumentStatus(ctx, "ZGEES", info); rc != kOk) return Abandon(ctx, r, rc);
  if (info > 0) return Abandon(ctx, r, kNoConvergence);
  // T's strict lower triangle is left as exact zeros: the recurrences read T
  // as triangular.
  UpperTriangle(tw, n, n, n, t.re, t.im);
  InterleavedColumnMajorToPlanar(zw, n, n, n, u.re, u.im);
  std::fill(f.re, f.re + nn, 0.0);
  std::fill(f.im, f.im + nn, 0.0);
  // Parlett's recurrence needs equal eigenvalues next to each other, where
  // their block is evaluated from Taylor terms instead of divided by a zero
  // gap; the square-root recurrence never divides by a gap.
  // The reordering and the recurrences, O(n^3), poll the host.
  KernelAbortCheck abort{.ctx = ctx};
  if (logarithm) GroupEqualSchurEigenvalues(t.re, t.im, u.re, u.im, n, &abort);
  if (abort.halted) return Abandon(ctx, r, kHalted);
  SetFunctionDiagonal(t, f, logarithm);
  const double sep = SquaredSeparation(t);
  // Both leave W1 = Z F in T's planes and Z F Z^H in F's.
  const bool done =
      logarithm
          ? TriangularFunctionParlett(t.re, t.im, u.re, u.im, n, f.re, f.im, nullptr, nullptr,
                                      &abort)
          : TriangularSquareRoot(t.re, t.im, u.re, u.im, n, f.re, f.im, nullptr, nullptr, &abort);
  if (!done) return Abandon(ctx, r, kHalted);
  if (withEstimate) *estimate = ErrorEstimate(sep, t);
  if (NegligibleImaginaryPart(f)) (void)DropImaginaryPart(ctx);
  DropValues(ctx, withEstimate ? 2 : 1, 1);
  return kOk;
}

}  // namespace qel
