// Polynomial roots by companion matrices and by Laguerre's method, and
// characteristic polynomials.
#include "lib/linalg/poly_roots.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/interp/abort_polling.h"
#include "lib/core/complex_scalar.h"
#include "lib/linalg/eigen_kernels.h"
#include "lib/linalg/schur_form.h"

namespace qel {
namespace {

// Laguerre iterations per root: convergence is cubic near a simple root and
// linear near a multiple one; 200 covers both.
constexpr int kLaguerreIterations = 200;
// Start points tried per root before the search gives up: the real method
// starts from 1, 1, 2, ..., 29, the complex one from k - i, k = 1 .. 30.
constexpr int kLaguerreAttempts = 30;
// Root tolerance passed to the single-root iterations.
constexpr double kLaguerreTolerance = 1e-7;
// Below this size the imaginary part of a quadratic's roots is dropped.
constexpr double kQuadraticImagFloor = 1e-7;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Cx = ComplexScalar;

// Principal square root, the modulus taken as sqrt(re^2 + im^2).
Cx PrincipalSqrt(Cx d) {
  // The branch on the sign of re keeps the subtraction out of the root: r + re or r - re,
  // whichever adds two non-negative numbers, goes under the square root, and the other part
  // follows from 2 * re * im = d.im. For d = -3 + 4i, r is 5, im = sqrt(8 / 2) = 2 and re = 4 / 4
  // = 1, giving 1 + 2i.
  const double r = std::sqrt(d.re * d.re + d.im * d.im);
  // Zero has to leave here, since the d.re >= 0 branch would divide 0 by 2 * 0.
  if (r == 0) return {0, 0};
  if (d.re >= 0) {
    const double re = std::sqrt((r + d.re) / 2);
    return {re, d.im / (2 * re)};
  }
  double im = std::sqrt((r - d.re) / 2);
  // Giving im the sign of d.im makes the real part d.im / (2 * im) non-negative, which is what
  // selects the principal root.
  if (d.im < 0) im = -im;
  return {d.im / (2 * im), im};
}

// A NaN step is 0/0 at an exact multiple root and ends a run as converged;
// a NaN value of the polynomial itself ends it as failed, since no point is
// a root of it.

// The step tolerance of a Laguerre run on degree n.
inline double StepTolerance(double tolerance, int32_t n) {
  // The tolerance shrinks with the degree but stops at 1e-9. With 1e-7 passed in, degree 3 gives
  // about 5e-9 and degree 4 about 1.8e-9; from degree 5 on the floor applies.
  return std::fmax(tolerance * std::exp(-static_cast<double>(n)), 1e-9);
}

// p(z), p'(z), p''(z) summed by powers of z, for complex coefficients (ci may
// be null for real ones).
void EvaluateWithDerivatives(const double* cr, const double* ci, int32_t n, Cx z, Cx* p, Cx* p1,
                             Cx* p2) {
  // Coefficients are stored highest power first, so the factor of z^j is coef(n - j).
  auto coef = [cr, ci](int32_t k) { return Cx{cr[k], ci != nullptr ? ci[k] : 0}; };
  Cx zj{1, 0};
  *p = {0, 0};
  *p1 = {0, 0};
  *p2 = {0, 0};
  // zj holds z^j during pass j. The first derivative takes its z^j term from the coefficient of
  // z^(j+1) times j + 1, the second from that of z^(j+2) times (j + 2)(j + 1); the two tests keep
  // the index from running below 0.
  for (int32_t j = 0; j <= n; ++j) {
    *p = Add(*p, Mul(coef(n - j), zj));
    if (j <= n - 1) *p1 = Add(*p1, Mul(Scale(coef(n - j - 1), j + 1.0), zj));
    if (j <= n - 2) *p2 = Add(*p2, Mul(Scale(coef(n - j - 2), (j + 2.0) * (j + 1.0)), zj));
    zj = Mul(zj, z);
  }
}

// One complex-mode Laguerre step size w = n P / (P1 +- sqrt(D)).
Cx ComplexStep(Cx p, Cx p1, Cx p2, int32_t n) {
  const double nd = static_cast<double>(n);
  // D = (n - 1) * ((n - 1) * P1^2 - n * P * P2). For x^2 - 1 at z = 3, P = 8, P1 = 6 and P2 = 2
  // give D = 36 - 32 = 4, so the step is 16 / (6 + 2) = 2 and lands on the root 1 at once.
  const Cx d = Scale(Sub(Scale(Mul(p1, p1), nd - 1), Scale(Mul(p, p2), nd)), nd - 1);
  Cx s = PrincipalSqrt(d);
  // A negative dot product means that s points away from P1. Turning it round picks the larger of
  // the two denominators, hence the shorter step, and avoids cancellation in P1 + s.
  if (p1.re * s.re + p1.im * s.im < 0) s = {-s.re, -s.im};
  return Div(Scale(p, nd), Add(p1, s));
}

// Number of leading coefficients that are zero (both parts when ci is given).
int32_t LeadingZeros(const double* cr, const double* ci, int32_t n) {
  // For an all-zero polynomial k ends at n + 1, one more than the degree; StartRootSearch relies
  // on this and clamps the count to 0. A NaN coefficient compares unequal to 0 and stops the scan.
  int32_t k = 0;
  while (k <= n && cr[k] == 0 && (ci == nullptr || ci[k] == 0)) ++k;
  return k;
}

void FillNaN(double* rr, double* ri, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) rr[i] = ri[i] = kNaN;
}

// Starts the root search of a degree-n polynomial (ci null when real): it
// has n roots less its leading zero coefficients (*lead receives their
// count), all NaN until found, and the roots beyond them as well.
PolyRootsResult StartRootSearch(const double* cr, const double* ci, int32_t n, double* rr,
                                double* ri, int32_t* lead) {
  *lead = LeadingZeros(cr, ci, n);
  PolyRootsResult result{n - *lead > 0 ? n - *lead : 0, false, true};
  FillNaN(rr, ri, result.count, n);
  return result;
}

// Each trailing zero coefficient of the degree-d polynomial p (pi null when
// real) is a zero root, written at the end of rr and ri; returns the degree
// left.
int32_t TakeZeroRoots(const double* pr, const double* pi, int32_t d, double* rr, double* ri) {
  // The test d > 0 must come first: for an all-zero polynomial the caller's pointer is already
  // past the last coefficient and must not be read. For {1, -2, 0, 0} with d = 3, zeros go to
  // positions 2 and 1, and degree 1 is returned for {1, -2}.
  while (d > 0 && pr[d] == 0 && (pi == nullptr || pi[d] == 0)) {
    rr[d - 1] = ri[d - 1] = 0;
    --d;
  }
  return d;
}

// The block [s, e) of CharPolyComplex's work matrix, closed: step 2 brings it
// to companion form; its polynomial multiplies the one in c (degree deg).
void CloseCompanionBlock(double* ar, double* ai, int32_t n, const int32_t* v, int32_t s, int32_t e,
                         double* cr, double* ci, int32_t deg) {
  // Rows and columns are addressed through the permutation v, so the pivot swaps of
  // CharPolyComplex never move matrix data.
  auto at = [&](int32_t i, int32_t j) { return static_cast<int64_t>(v[i]) * n + v[j]; };
  // On entry the block is upper Hessenberg with ones on its subdiagonal. Working from the bottom
  // row up, each row k + 1 is cleared from its diagonal rightwards by means of the one in column
  // k. Rows already cleared hold zero in column k, so they stay intact, and in the end only the
  // block's first row carries values.
  for (int32_t k = e - 2; k >= s; --k) {
    for (int32_t l = k + 1; l < e; ++l) {
      const Cx d{ar[at(k + 1, l)], ai[at(k + 1, l)]};
      if (d.re == 0 && d.im == 0) continue;
      for (int32_t r = 0; r < n; ++r) {
        const int64_t xl = static_cast<int64_t>(r) * n + v[l];
        const int64_t xk = static_cast<int64_t>(r) * n + v[k];
        const Cx t = Mul(d, Cx{ar[xk], ai[xk]});
        ar[xl] -= t.re;
        ai[xl] -= t.im;
      }
      // Adding d times row l to row k is the inverse of the column operation above. Both together
      // form a similarity, and leaving out either would change the eigenvalues.
      double* rkr = ar + static_cast<int64_t>(v[k]) * n;
      double* rki = ai + static_cast<int64_t>(v[k]) * n;
      const double* rlr = ar + static_cast<int64_t>(v[l]) * n;
      const double* rli = ai + static_cast<int64_t>(v[l]) * n;
      for (int32_t q = 0; q < n; ++q) {
        const Cx t = Mul(d, Cx{rlr[q], rli[q]});
        rkr[q] += t.re;
        rki[q] += t.im;
      }
    }
  }
  // c(x) times (x^size - a_0 x^(size-1) - ... - a_(size-1)), in place from
  // the highest power down.
  const int32_t size = e - s;
  auto blockCoef = [&](int32_t i) {
    if (i == 0) return Cx{1, 0};
    return Cx{-ar[at(s, s + i - 1)], -ai[at(s, s + i - 1)]};
  };
  // Each new c[k] needs only old entries at k and below, so going downwards lets the product
  // overwrite c. The bound lo keeps k - i within deg, and entries past the current degree are
  // never read. With c = {1} and a 1 x 1 block holding 2, c[1] = 1 * -2 and c[0] = 1, that is x -
  // 2.
  for (int32_t k = deg + size; k >= 0; --k) {
    Cx sum{0, 0};
    const int32_t lo = k - deg > 0 ? k - deg : 0;
    const int32_t hi = k < size ? k : size;
    for (int32_t i = lo; i <= hi; ++i) sum = Add(sum, Mul(Cx{cr[k - i], ci[k - i]}, blockCoef(i)));
    cr[k] = sum.re;
    ci[k] = sum.im;
  }
}

}  // namespace

void PolyFromRoots(const double* r, int32_t n, double* c, KernelAbortCheck* abort) {
  c[0] = 1;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, i + 1)) return;
    c[i + 1] = 0;
    // Multiplying by (x - r) in place has to run from the last coefficient down, because c[k]
    // needs the old c[k - 1]. Roots 2 and 3 give {1, -2}, then {1, -5, 6}.
    for (int32_t k = i + 1; k >= 1; --k) c[k] -= r[i] * c[k - 1];
  }
}

bool PolyFromComplexRoots(const double* rr, const double* ri, int32_t n, double* cr, double* ci,
                          KernelAbortCheck* abort) {
  // The pairing marks each partner found in ci, which the product below
  // overwrites afterwards.
  bool paired = true;
  // Only the first n entries serve as marks; a mark stops one conjugate from being claimed by two
  // equal roots.
  for (int32_t i = 0; i < n; ++i) ci[i] = 0;
  for (int32_t i = 0; i < n && paired; ++i) {
    if (KernelStopped(abort, n - i)) return false;
    if (ci[i] != 0) continue;
    // Real roots need no partner. A NaN imaginary part passes on to the search, where it matches
    // nothing, so the result becomes unpaired.
    if (!(ri[i] != 0 || std::isnan(ri[i]))) continue;
    bool found = false;
    for (int32_t j = i + 1; j < n; ++j) {
      if (ci[j] != 0 || std::isnan(ri[i]) || std::isnan(ri[j])) continue;
      // The match is exact, without a tolerance: conjugates that differ in the last bit count as
      // unpaired.
      if (rr[j] == rr[i] && ri[j] == -ri[i]) {
        ci[j] = 1;
        found = true;
        break;
      }
    }
    paired = found;
  }
  cr[0] = 1;
  ci[0] = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 4 * (int64_t{i} + 1))) return false;
    cr[i + 1] = 0;
    ci[i + 1] = 0;
    const Cx z{rr[i], ri[i]};
    // The same downward in-place product as in PolyFromRoots, in complex arithmetic. For 1 + 2i
    // and 1 - 2i it ends at {1, -2, 5}, the imaginary parts having cancelled.
    for (int32_t k = i + 1; k >= 1; --k) {
      const Cx t = Mul(z, Cx{cr[k - 1], ci[k - 1]});
      cr[k] -= t.re;
      ci[k] -= t.im;
    }
  }
  return paired;
}

// For {{1, 2}, {3, 4}} the pivot 3 scales column 1 up and row 1 down, giving {{1, 6}, {1, 4}}.
// CloseCompanionBlock then clears the 4 and leaves the top row 5, 2, that is x^2 - 5x - 2.
void CharPolyComplex(double* ar, double* ai, int32_t n, double* cr, double* ci, int32_t* perm) {
  int32_t* v = perm;
  for (int32_t i = 0; i < n; ++i) v[i] = i;
  auto at = [&](int32_t i, int32_t j) { return static_cast<int64_t>(v[i]) * n + v[j]; };
  auto mag = [&](int32_t i, int32_t j) { return std::fabs(ar[at(i, j)]) + std::fabs(ai[at(i, j)]); };
  cr[0] = 1;
  ci[0] = 0;
  int32_t deg = 0;
  int32_t blockStart = 0;
  for (int32_t j = 1; j < n; ++j) {
    int32_t best = j;
    double bestMag = mag(j, j - 1);
    for (int32_t k = j + 1; k < n; ++k) {
      if (mag(k, j - 1) > bestMag) {
        bestMag = mag(k, j - 1);
        best = k;
      }
    }
    if (bestMag == 0) {
      // Nothing below the diagonal of column j - 1: the rows and columns
      // before j form a block of their own.
      CloseCompanionBlock(ar, ai, n, v, blockStart, j, cr, ci, deg);
      // deg is the total size of the closed blocks and so the degree of the product held in c. The
      // entries to the right of a closed block do not affect the characteristic polynomial, as
      // everything below the block is zero.
      deg += j - blockStart;
      blockStart = j;
      continue;
    }
    // One exchange in v swaps row and column together, which is itself a similarity.
    const int32_t t = v[j];
    v[j] = v[best];
    v[best] = t;
    const Cx p{ar[at(j, j - 1)], ai[at(j, j - 1)]};
    const Cx pinv = Div(Cx{1, 0}, p);
    // Column j times p and row j divided by p turn the subdiagonal entry into exactly the one that
    // CloseCompanionBlock counts on, up to rounding, and keep the eigenvalues.
    for (int32_t r = 0; r < n; ++r) {
      const int64_t x = static_cast<int64_t>(r) * n + v[j];
      const Cx y = Mul(Cx{ar[x], ai[x]}, p);
      ar[x] = y.re;
      ai[x] = y.im;
    }
    double* rjr = ar + static_cast<int64_t>(v[j]) * n;
    double* rji = ai + static_cast<int64_t>(v[j]) * n;
    for (int32_t q = 0; q < n; ++q) {
      const Cx y = Mul(Cx{rjr[q], rji[q]}, pinv);
      rjr[q] = y.re;
      rji[q] = y.im;
    }
    // Each entry below the pivot is removed by subtracting g times row j from row k; the matching
    // column step adds g times column k to column j. Column j - 1 is untouched by the column step,
    // so its new zeros survive.
    for (int32_t k = j + 1; k < n; ++k) {
      const Cx g{ar[at(k, j - 1)], ai[at(k, j - 1)]};
      if (g.re == 0 && g.im == 0) continue;
      double* rkr = ar + static_cast<int64_t>(v[k]) * n;
      double* rki = ai + static_cast<int64_t>(v[k]) * n;
      for (int32_t q = 0; q < n; ++q) {
        const Cx y = Mul(g, Cx{rjr[q], rji[q]});
        rkr[q] -= y.re;
        rki[q] -= y.im;
      }
      for (int32_t r = 0; r < n; ++r) {
        const int64_t xj = static_cast<int64_t>(r) * n + v[j];
        const int64_t xk = static_cast<int64_t>(r) * n + v[k];
        const Cx y = Mul(g, Cx{ar[xk], ai[xk]});
        ar[xj] += y.re;
        ai[xj] += y.im;
      }
    }
  }
  // The loop closes a block only when it meets a zero column, so the last one is still open here.
  // For n = 0 the result is the constant 1 set above.
  if (n > 0) CloseCompanionBlock(ar, ai, n, v, blockStart, n, cr, ci, deg);
}

bool CharPolyReal(double* a, int32_t n, double* c, double* scratch, bool* paired,
                  KernelAbortCheck* abort) {
  // scratch is cut into n doubles lent to the n integers of perm, n each for wr and wi, and n + 1
  // for the imaginary coefficients: 4n + 1 in all.
  int32_t* perm = reinterpret_cast<int32_t*>(scratch);
  double* wr = scratch + n;
  double* wi = scratch + 2 * static_cast<int64_t>(n);
  double* cim = scratch + 3 * static_cast<int64_t>(n);
  if (!EigHessenbergQR(a, n, perm, wr, wi, abort)) {
    for (int32_t i = 0; i <= n; ++i) c[i] = kNaN;
    return false;
  }
  const bool pairs = PolyFromComplexRoots(wr, wi, n, c, cim, abort);
  if (paired != nullptr) *paired = pairs;
  return true;
}

PolyRootsResult FindRealPolyRoots(double* c, int32_t n, double* rr, double* ri, double* scratch,
                                  KernelAbortCheck* abort) {
  int32_t lead = 0;
  PolyRootsResult result = StartRootSearch(c, nullptr, n, rr, ri, &lead);
  double* cc = c + lead;
  // result.count keeps the zero roots while d drops them. For {0, 2, -6, 0} with n = 3, lead is 1
  // and count 2, position 2 is NaN, position 1 gets the zero root, and d = 1 yields the root 3.
  const int32_t d = TakeZeroRoots(cc, nullptr, result.count, rr, ri);
  if (d == 1) {
    rr[0] = -cc[1] / cc[0];
    ri[0] = 0;
  }
  if (d <= 1) return result;
  double* comp = scratch;
  std::memset(comp, 0, sizeof(double) * static_cast<size_t>(d) * static_cast<size_t>(d));
  // The first row holds the negated coefficients divided by the leading one, and ones stand below
  // the diagonal. cc[0] is non-zero here, because StartRootSearch has skipped the leading zeros.
  for (int32_t i = 0; i < d; ++i) comp[i] = -cc[i + 1] / cc[0];
  for (int32_t i = 0; i + 1 < d; ++i) comp[static_cast<int64_t>(i + 1) * d + i] = 1;
  int32_t* ints = reinterpret_cast<int32_t*>(scratch + static_cast<int64_t>(d) * d);
  if (!EigHessenbergQR(comp, d, ints, rr, ri, abort)) {
    // A stop requested by the host also ends the eigenvalue iteration early; it must not be taken
    // for a failure to converge, which would start the fallback.
    if (abort != nullptr && abort->halted) {
      result.converged = false;
      return result;
    }
    // The companion matrix lives in scratch, so the coefficients are still intact for Laguerre's
    // method. The fallback's count is not copied: it covers degree d alone and would lose the zero
    // roots stored from position d on.
    const PolyRootsResult fallback = FindPolyRootsLaguerre(cc, d, rr, ri, abort);
    result.hasComplex = fallback.hasComplex;
    result.converged = fallback.converged;
    return result;
  }
  for (int32_t i = 0; i < d; ++i) {
    if (ri[i] != 0 || std::isnan(ri[i])) result.hasComplex = true;
  }
  return result;
}

PolyRootsResult FindComplexPolyRoots(double* cr, double* ci, int32_t n, double* rr, double* ri,
                                     double* scratch, KernelAbortCheck* abort) {
  int32_t lead = 0;
  PolyRootsResult result = StartRootSearch(cr, ci, n, rr, ri, &lead);
  double* pr = cr + lead;
  double* pi = ci + lead;
  int32_t d = TakeZeroRoots(pr, pi, result.count, rr, ri);
  if (d == 1) {
    const ComplexScalar z = DivideComplex(-pr[1], -pi[1], pr[0], pi[0]);
    rr[0] = z.re;
    ri[0] = z.im;
  } else if (d >= 2) {
    const int64_t dd = static_cast<int64_t>(d) * d;
    double* compR = scratch;
    double* compI = scratch + dd;
    // One call clears both planes, as compI follows compR directly.
    std::memset(compR, 0, sizeof(double) * static_cast<size_t>(2 * dd));
    for (int32_t i = 0; i < d; ++i) {
      const ComplexScalar z = DivideComplex(-pr[i + 1], -pi[i + 1], pr[0], pi[0]);
      compR[i] = z.re;
      compI[i] = z.im;
    }
    for (int32_t i = 0; i + 1 < d; ++i) compR[static_cast<int64_t>(i + 1) * d + i] = 1;
    if (ComputeComplexSchur(compR, compI, d, nullptr, nullptr, scratch + 2 * dd, abort)) {
      // The Schur form is triangular, so its diagonal holds the eigenvalues, which are the roots.
      for (int32_t i = 0; i < d; ++i) {
        rr[i] = compR[static_cast<int64_t>(i) * d + i];
        ri[i] = compI[static_cast<int64_t>(i) * d + i];
      }
    } else if (abort != nullptr && abort->halted) {
      result.converged = false;
    } else {
      const PolyRootsResult fallback = FindComplexPolyRootsLaguerre(pr, pi, d, rr, ri, abort);
      result.converged = fallback.converged;
    }
  }
  for (int32_t i = 0; i < result.count; ++i) {
    if (ri[i] != 0 || std::isnan(ri[i])) result.hasComplex = true;
  }
  return result;
}

bool LaguerreRootReal(const double* c, int32_t n, double* x, double* y, double tolerance) {
  const double b = StepTolerance(tolerance, n);
  // The sign of *y carries the mode on entry: negative starts in real arithmetic, zero or more
  // starts at x + iy.
  bool complexMode = *y >= 0;
  Cx z{*x, complexMode ? *y : 0};
  const double nd = static_cast<double>(n);
  bool converged = false;
  for (int it = 0; it < kLaguerreIterations; ++it) {
    Cx p;
    Cx p1;
    Cx p2;
    EvaluateWithDerivatives(c, nullptr, n, z, &p, &p1, &p2);
    Cx w{0, 0};
    if (!complexMode) {
      // Real arithmetic: the imaginary parts are all zero here.
      const double d = (nd - 1) * ((nd - 1) * p1.re * p1.re - nd * p.re * p2.re);
      if (d >= 0) {
        double s = std::sqrt(d);
        if (p1.re < 0) s = -s;
        const double den = p1.re + s;
        w = {den != 0 ? nd * p.re / den : 0, 0};
        if (std::isnan(p.re)) break;
        if (std::isnan(w.re) || std::fabs(w.re) < b) {
          converged = true;
          break;
        }
        z.re -= w.re;
        continue;
      }
      // A negative D has no real square root, so the run leaves the real axis for good and reuses
      // the values already computed at this point. For x^3 + x at 1, P = 2, P1 = 4 and P2 = 6 give
      // D = 2 * (32 - 36) = -8.
      complexMode = true;
    }
    // This test has to precede the step test: a NaN value of P makes the step NaN too, and that
    // would be reported as convergence.
    if (std::isnan(p.re) || std::isnan(p.im)) break;
    w = ComplexStep(p, p1, p2, n);
    if (std::isnan(w.re) || std::isnan(w.im) || (std::fabs(w.re) < b && std::fabs(w.im) < b)) {
      converged = true;
      break;
    }
    z = Sub(z, w);
  }
  *x = z.re;
  *y = z.im;
  const double t = -2 * *x;
  const double s = *x * *x + *y * *y;
  double a = c[0];
  double bq = 0;
  for (int32_t j = 0; j + 2 <= n; ++j) {
    bq = c[j + 2] - s * a;
    a = c[j + 1] - t * a;
  }
  if (!complexMode) {
    *y = -1;
  } else if (std::fabs(*y) < b || 1e-9 * c[0] > std::fabs(a) + std::fabs(bq)) {
    *y = -1;
  } else {
    *y = std::fabs(*y);
  }
  return converged;
}

PolyRootsResult FindPolyRootsLaguerre(double* c, int32_t n, double* rr, double* ri,
                                      KernelAbortCheck* abort) {
  int32_t lead = 0;
  PolyRootsResult result = StartRootSearch(c, nullptr, n, rr, ri, &lead);
  int32_t d = result.count;
  // With no roots to find, cc may point past the end of c, so this return must come before the
  // division by cc[0].
  if (d == 0) return result;
  double* cc = c + lead;
  const double q = 1 / cc[0];
  // LaguerreRootReal expects a monic polynomial; storing 1 directly spares the leading coefficient
  // the rounding of cc[0] * q.
  cc[0] = 1;
  for (int32_t k = 1; k <= d; ++k) cc[k] *= q;
  d = TakeZeroRoots(cc, nullptr, d, rr, ri);
  while (d > 2) {
    double x = 1;
    double y = -1;
    bool found = false;
    for (int attempt = 0; attempt < kLaguerreAttempts; ++attempt) {
      if (KernelStopped(abort, int64_t{kLaguerreIterations} * 3 * d)) {
        result.converged = false;
        return result;
      }
      if (LaguerreRootReal(cc, d, &x, &y, kLaguerreTolerance) && !std::isnan(x) && !std::isnan(y)) {
        found = true;
        break;
      }
      // A failed run has overwritten x and y with its last point, so both are set anew, y < 0
      // asking for real mode again.
      x = attempt + 1;
      y = -1;
    }
    if (!found) {
      // A root that no start point reaches: the rest stay unknown rather
      // than being deflated by a wrong one.
      FillNaN(rr, ri, 0, d);
      result.converged = false;
      return result;
    }
    if (y < 0) {
      rr[d - 1] = x;
      ri[d - 1] = 0;
      // Synthetic division by (x - root), upwards because each step needs the finished quotient
      // coefficient before it. {1, -6, 11, -6} with root 1 becomes {1, -5, 6, 0}; the remainder in
      // the last place is ignored once d drops.
      for (int32_t k = 0; k < d; ++k) cc[k + 1] += x * cc[k];
      --d;
    } else {
      rr[d - 1] = x;
      ri[d - 1] = y;
      rr[d - 2] = x;
      ri[d - 2] = -y;
      result.hasComplex = true;
      const double s = x * x + y * y;
      // Division by the real quadratic X^2 - 2xX + s of the pair, which keeps the coefficients
      // real. For {1, -1, 1, -1} and the pair +-i, x = 0 and s = 1 leave {1, -1}, followed by two
      // remainders that are no longer read.
      for (int32_t k = 0; k + 2 <= d; ++k) {
        cc[k + 1] += 2 * x * cc[k];
        cc[k + 2] -= s * cc[k];
      }
      d -= 2;
    }
  }
  if (d == 1) {
    rr[0] = -cc[1] / cc[0];
    ri[0] = 0;
  } else if (d == 2) {
    const double disc = cc[1] * cc[1] - 4 * cc[0] * cc[2];
    if (disc >= 0) {
      const double e = std::sqrt(disc);
      rr[0] = (e - cc[1]) / (2 * cc[0]);
      rr[1] = (-cc[1] - e) / (2 * cc[0]);
      ri[0] = ri[1] = 0;
    } else {
      result.hasComplex = true;
      const double e = std::sqrt(-disc);
      rr[0] = rr[1] = -cc[1] / (2 * cc[0]);
      if (e >= kQuadraticImagFloor) {
        ri[0] = e / (2 * cc[0]);
        ri[1] = -e / (2 * cc[0]);
      } else {
        ri[0] = ri[1] = 0;
      }
    }
  }
  return result;
}

PolyRootsResult FindComplexPolyRootsLaguerre(double* cr, double* ci, int32_t n, double* rr,
                                             double* ri, KernelAbortCheck* abort) {
  bool realCoefficients = true;
  for (int32_t k = 0; k <= n; ++k) {
    // An imaginary part too small to change its real part when added counts as zero: 1e-17 beside
    // 1 is dropped, but 1e-17 beside 0 is not. NaN compares unequal and keeps the complex path.
    if (cr[k] + ci[k] != cr[k]) realCoefficients = false;
  }
  if (realCoefficients) return FindPolyRootsLaguerre(cr, n, rr, ri, abort);
  int32_t lead = 0;
  PolyRootsResult result = StartRootSearch(cr, ci, n, rr, ri, &lead);
  double* pr = cr + lead;
  double* pi = ci + lead;
  int32_t d = TakeZeroRoots(pr, pi, result.count, rr, ri);
  while (d > 1) {
    double x = 1;
    double y = -1;
    bool found = false;
    for (int restart = 1; restart <= kLaguerreAttempts; ++restart) {
      if (KernelStopped(abort, int64_t{kLaguerreIterations} * 6 * d)) {
        result.converged = false;
        return result;
      }
      // Infinite points are refused as well as NaN, since deflating by one would spoil the
      // coefficients of the roots still to come.
      if (LaguerreRootComplex(pr, pi, d, &x, &y, kLaguerreTolerance) && std::isfinite(x) &&
          std::isfinite(y)) {
        found = true;
        break;
      }
      x = restart;
      y = -1;
    }
    if (!found) {
      FillNaN(rr, ri, 0, d);
      result.converged = false;
      break;
    }
    rr[d - 1] = x;
    ri[d - 1] = y;
    const Cx z{x, y};
    // Synthetic division by (x - z), as in the real case but one root at a time, since complex
    // coefficients give no conjugate partner. For x^2 - (1 + i)x + i and z = i, the middle
    // coefficient becomes -1 and the remainder 0, leaving x - 1.
    for (int32_t k = 1; k <= d; ++k) {
      const Cx t = Mul(z, Cx{pr[k - 1], pi[k - 1]});
      pr[k] += t.re;
      pi[k] += t.im;
    }
    --d;
  }
  if (d == 1 && result.converged) {
    // The polynomial was not made monic on this path, so the last root needs the full division by
    // c0.
    const double g = pr[0] * pr[0] + pi[0] * pi[0];
    // -c1 conj(c0) / |c0|^2
    rr[0] = -(pr[1] * pr[0] + pi[1] * pi[0]) / g;
    ri[0] = -(pi[1] * pr[0] - pr[1] * pi[0]) / g;
  }
  for (int32_t i = 0; i < result.count; ++i) {
    if (ri[i] != 0 || std::isnan(ri[i])) result.hasComplex = true;
  }
  return result;
}

bool LaguerreRootComplex(const double* cr, const double* ci, int32_t n, double* x, double* y,
                         double tolerance) {
  const double b = StepTolerance(tolerance, n);
  Cx z{*x, *y};
  bool converged = false;
  for (int it = 0; it < kLaguerreIterations; ++it) {
    Cx p;
    Cx p1;
    Cx p2;
    EvaluateWithDerivatives(cr, ci, n, z, &p, &p1, &p2);
    // A NaN value must end the run as failed before the step is tested, for the test below accepts
    // a NaN step as converged.
    if (std::isnan(p.re) || std::isnan(p.im)) break;
    const Cx w = ComplexStep(p, p1, p2, n);
    if (std::isnan(w.re) || std::isnan(w.im) || (std::fabs(w.re) < b && std::fabs(w.im) < b)) {
      converged = true;
      break;
    }
    z = Sub(z, w);
  }
  *x = z.re;
  *y = z.im;
  // After kLaguerreIterations steps without a small one this is false, and x and y hold the last
  // point reached, which the caller has to discard.
  return converged;
}

}  // namespace qel
