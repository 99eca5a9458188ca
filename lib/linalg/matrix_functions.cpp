// Matrix square root, logarithm and user functions on the complex Schur form.
// funm runs the user function once per Schur diagonal element through the
// re-entry protocol, and, for each group of equal eigenvalues, at sample
// points on a small circle around it, whose discrete Cauchy sums give the
// Taylor coefficients that Parlett's recurrence cannot divide out.
#include "lib/linalg/matrix_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/interp/engine_api_table.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/math_constants.h"
#include "lib/linalg/schur_form.h"
#include "lib/linalg/scratch_space.h"

namespace qel {
namespace {

// A result whose imaginary column sums stay below ten ulps of its column sums
// is real.
constexpr double kImaginaryNegligible = 10 * kDoubleEps;
// Sample circle around an eigenvalue lambda of a group: radius 2^-6 |lambda|
// (2^-6 for lambda = 0), inside the disc where a logarithm or root of lambda
// is analytic; a group of s equal eigenvalues is sampled at s + 16 points,
// so that the Taylor terms beyond are damped by 2^-96 at least.
constexpr double kSampleRadius = 0.015625;
constexpr int32_t kExtraSamples = 16;

using Cx = ComplexScalar;
// A product with an exact zero factor is 0, also for a part of a complex
// number: the zeros of triangular and unitary factors and of real parts are
// structural, and an infinite function value (the logarithm of a zero
// eigenvalue) must not turn them into NaN.
inline double Prod(double a, double b) { return a == 0 || b == 0 ? 0 : a * b; }
inline Cx MulStructural(Cx a, Cx b) {
  return {Prod(a.re, b.re) - Prod(a.im, b.im), Prod(a.re, b.im) + Prod(a.im, b.re)};
}

// An n x n complex matrix given by its two planes.
struct Planes {
  double* re;
  double* im;
  int32_t n;
  Cx At(int32_t i, int32_t j) const {
    const int64_t x = static_cast<int64_t>(i) * n + j;
    return {re[x], im[x]};
  }
  void Set(int32_t i, int32_t j, Cx v) const {
    const int64_t x = static_cast<int64_t>(i) * n + j;
    re[x] = v.re;
    im[x] = v.im;
  }
  bool SameDiagonal(int32_t i, int32_t j) const {
    const int64_t a = static_cast<int64_t>(i) * n + i;
    const int64_t b = static_cast<int64_t>(j) * n + j;
    return re[a] == re[b] && im[a] == im[b];
  }
};

// Length of the run of diagonal elements equal to T(p, p) starting at p.
int32_t RunLength(const Planes& t, int32_t p) {
  int32_t s = 1;
  while (p + s < t.n && t.SameDiagonal(p, p + s)) ++s;
  return s;
}

inline int32_t SamplesFor(int32_t runLength) { return runLength + kExtraSamples; }

// Largest column sum of the moduli of the upper triangle.
double UpperColumnNorm(const Planes& t) {
  double best = 0;
  for (int32_t j = 0; j < t.n; ++j) {
    double s = 0;
    for (int32_t i = 0; i <= j; ++i) {
      const Cx x = t.At(i, j);
      s += ScaledModulus(x.re, x.im);
    }
    if (!(s <= best)) best = s;
  }
  return best;
}

inline double ClampEstimate(double u) {
  if (!(u <= 1)) return 1;  // a NaN residual counts as a total loss
  return u < kDoubleEps ? kDoubleEps : u;
}

// F = U F U^H with T's storage as buffer for U F; decides whether the
// imaginary part of F matters. F's strict lower triangle must be zero.
// False when `abort` (may be null) says stop.
bool BackTransform(const Planes& t, const Planes& u, const Planes& f, uint8_t* isComplex,
                   KernelAbortCheck* abort) {
  const int32_t n = f.n;
  // One row of each product: n sums of up to n complex terms.
  const int64_t rowSteps = 8 * int64_t{n} * n;
  // P = U F, F upper triangular.
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, rowSteps)) return false;
    for (int32_t j = 0; j < n; ++j) {
      Cx s{0, 0};
      for (int32_t k = 0; k <= j; ++k) s = Add(s, MulStructural(u.At(i, k), f.At(k, j)));
      t.Set(i, j, s);
    }
  }
  // F = P U^H: rows of P against rows of U.
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, rowSteps)) return false;
    const double* pr = t.re + static_cast<int64_t>(i) * n;
    const double* pi = t.im + static_cast<int64_t>(i) * n;
    for (int32_t j = 0; j < n; ++j) {
      const double* qr = u.re + static_cast<int64_t>(j) * n;
      const double* qi = u.im + static_cast<int64_t>(j) * n;
      double sr = 0;
      double si = 0;
      for (int32_t k = 0; k < n; ++k) {
        // p_k conj(q_k)
        sr += Prod(pr[k], qr[k]) + Prod(pi[k], qi[k]);
        si += Prod(pi[k], qr[k]) - Prod(pr[k], qi[k]);
      }
      f.Set(i, j, {sr, si});
    }
  }
  if (isComplex == nullptr) return true;
  double imagSum = 0;
  double modSum = 0;
  for (int32_t j = 0; j < n; ++j) {
    double o = 0;
    double m = 0;
    for (int32_t k = 0; k < n; ++k) {
      const Cx x = f.At(k, j);
      o += std::fabs(x.im);
      m += ScaledModulus(x.re, x.im);
    }
    imagSum = std::max(imagSum, o);
    modSum = std::max(modSum, m);
  }
  *isComplex = imagSum > kImaginaryNegligible * modSum ? 1 : 0;
  return true;
}

// f of a run of s equal eigenvalues lambda at p: sum of a_k N^k, N the strict
// upper part of the run's block, by Horner's rule in place (rows updated from
// the right, so each product reads only entries not yet replaced). False
// when `abort` (may be null) says stop.
bool RunBlockFunction(const Planes& t, const Planes& f, int32_t p, int32_t s,
                      KernelAbortCheck* abort) {
  const int32_t e = p + s;
  bool nilZero = true;
  for (int32_t i = p; i < e && nilZero; ++i) {
    for (int32_t j = i + 1; j < e; ++j) {
      const Cx x = t.At(i, j);
      if (x.re != 0 || x.im != 0) {
        nilZero = false;
        break;
      }
    }
  }
  if (nilZero) return true;  // F is a_0 I on the block already
  auto coef = [&](int32_t k) { return k == 0 ? f.At(p, p) : f.At(p + k, p); };
  const Cx a0 = f.At(p, p);
  const Cx top = s > 1 ? coef(s - 1) : a0;
  for (int32_t i = p; i < e; ++i) f.Set(i, i, top);
  for (int32_t k = s - 2; k >= 0; --k) {
    const Cx ak = k == 0 ? a0 : coef(k);
    for (int32_t i = p; i < e; ++i) {
      // Row i: a product of the row with each later column of the block.
      if (KernelStopped(abort, 4 * int64_t{e - i} * (e - i))) return false;
      for (int32_t j = e - 1; j > i; --j) {
        Cx sum{0, 0};
        for (int32_t l = i; l < j; ++l) {
          const Cx nlj = t.At(l, j);
          if (nlj.re == 0 && nlj.im == 0) continue;
          sum = Add(sum, MulStructural(f.At(i, l), nlj));
        }
        f.Set(i, j, sum);
      }
      f.Set(i, i, ak);
    }
  }
  return true;
}

// Principal square root with the scaled modulus.
Cx PrincipalSqrt(Cx z) {
  const double rho = ScaledModulus(z.re, z.im);
  if (rho == 0) return {0, 0};
  if (z.re > 0) {
    const double re = std::sqrt((rho + z.re) / 2);
    return {re, z.im / (2 * re)};
  }
  double im = std::sqrt((rho - z.re) / 2);
  if (z.im < 0) im = -im;
  return {z.im / (2 * im), im};
}

Cx PrincipalLog(Cx z) { return {std::log(z.re * z.re + z.im * z.im) / 2, std::atan2(z.im, z.re)}; }

// The working values of the three built-ins on the value stack, bottom to
// top: T (complex), U, F. sqrtm and logm make T of their argument in
// place; funm, which calls the function after T is made, keeps its
// arguments as they came below a copy (the matrix and the function, then
// T), so that a call that finds no room runs funm again on them.
struct Frame {
  Planes t;
  Planes u;
  Planes f;
};
// The values below F that the results replace.
int32_t FrameValuesBelowF(bool withFunction) { return withFunction ? 4 : 2; }

[[nodiscard]] int ReadFrame(EngineContext* ctx, Frame* frame) {
  int32_t rows = 0;
  int32_t cols = 0;
  Planes* order[3] = {&frame->f, &frame->u, &frame->t};
  for (int32_t depth = 0; depth < 3; ++depth) {
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetRealMatrix(ctx, depth, &rows, &cols, &re, &im); rc != 0) return rc;
    *order[depth] = Planes{re, im, rows};
  }
  return kOk;
}

// The point of funm call k (1-based): a diagonal element for k <= n, else a
// sample on the circle around a group of equal eigenvalues. group receives
// the group's first index and length, sample the sample's index (-1 for a
// diagonal call). False when k is beyond the last call.
bool LocateCall(const Planes& t, int32_t k, Cx* point, int32_t* group, int32_t* length,
                int32_t* sample, int32_t* samples) {
  const int32_t n = t.n;
  if (k <= n) {
    *point = t.At(k - 1, k - 1);
    *sample = -1;
    return true;
  }
  int32_t rest = k - n - 1;
  for (int32_t p = 0; p < n;) {
    const int32_t s = RunLength(t, p);
    if (s > 1) {
      const int32_t count = SamplesFor(s);
      if (rest < count) {
        const Cx lambda = t.At(p, p);
        const double mod = ScaledModulus(lambda.re, lambda.im);
        const double r = kSampleRadius * (mod > 0 ? mod : 1);
        // Samples come in conjugate pairs, one after the other: 0, +1, -1,
        // +2, -2, ... steps of 2 pi / count (and pi last for an even count).
        // For a real eigenvalue and a function that maps conjugates to
        // conjugates, the imaginary parts of each pair then cancel exactly
        // and a real problem keeps a real result.
        const int32_t step = (rest + 1) / 2;
        const double angle = kTwoPi * step / count;
        const double sine = rest % 2 == 0 ? -std::sin(angle) : std::sin(angle);
        *point = {lambda.re + r * std::cos(angle), lambda.im + r * sine};
        *group = p;
        *length = s;
        *sample = rest;
        *samples = count;
        return true;
      }
      rest -= count;
    }
    p += s;
  }
  return false;
}

// Pushes k and its point and sets up the call of the function argument
// (below T, U, F, k and the point).
[[nodiscard]] int CallForPoint(EngineContext* ctx, int32_t k, Cx point) {
  if (int rc = PushRealScalar(ctx, k); rc != 0) return rc;
  if (int rc = PushComplexScalar(ctx, point.re, point.im); rc != 0) return rc;
  return ctx->apiTable->callFunctionArg(ctx, 5, 1, 1, true);
}

// Computes F from the frame and leaves the results in place of everything.
[[nodiscard]] int FinishFunction(EngineContext* ctx, int32_t nargout, uintptr_t selector) {
  const bool withFunction = selector == 'f';
  Frame fr{};
  if (int rc = ReadFrame(ctx, &fr); rc != 0) return rc;
  uint8_t isComplex = 1;
  double estimate = 0;
  double* est = nargout >= 2 ? &estimate : nullptr;
  // The recurrences and the back transformation, O(n^3), poll the host.
  KernelAbortCheck abort{.ctx = ctx};
  const bool done =
      selector == 's'
          ? TriangularSquareRoot(fr.t.re, fr.t.im, fr.u.re, fr.u.im, fr.t.n, fr.f.re, fr.f.im,
                                 &isComplex, est, &abort)
          : TriangularFunctionParlett(fr.t.re, fr.t.im, fr.u.re, fr.u.im, fr.t.n, fr.f.re,
                                      fr.f.im, &isComplex, est, &abort);
  if (!done) return kHalted;
  if (isComplex == 0) {
    if (int rc = DropImaginaryPart(ctx); rc != 0) return rc;
  }
  DropValues(ctx, 1, FrameValuesBelowF(withFunction));
  if (nargout >= 2) {
    if (int rc = PushRealScalar(ctx, estimate); rc != 0) return rc;
    RollValues(ctx, 2, 1);
  }
  return kOk;
}

// Re-entry of funm with the function's value on top of k.
[[nodiscard]] int ContinueFunm(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t selector) {
  const int32_t returned = -1 - nargin;
  if (returned < 1) return kTooFewArgout;
  DropValues(ctx, 1, returned - 1);
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PopDoubleMatrix(ctx, &rows, &cols, &re, &im); rc != 0) return rc;
  if (static_cast<int64_t>(rows) * cols != 1) return kNonVector;
  const Cx value{re[0], im != nullptr ? im[0] : 0};
  int32_t k = 0;
  if (int rc = PopIntScalar(ctx, false, &k); rc != 0) return rc;
  Frame fr{};
  if (int rc = ReadFrame(ctx, &fr); rc != 0) return rc;
  Cx point{0, 0};
  int32_t group = 0;
  int32_t length = 0;
  int32_t sample = -1;
  int32_t samples = 1;
  if (!LocateCall(fr.t, k, &point, &group, &length, &sample, &samples)) return kBadArg;
  if (sample < 0) {
    fr.f.Set(k - 1, k - 1, value);
  } else {
    // a_m += f(z_j) (r w^j)^-m / N, w = exp(2 pi i / N).
    const Cx lambda = fr.t.At(group, group);
    const Cx offset = Sub(point, lambda);
    const Cx step = Div(Cx{1, 0}, offset);
    Cx weight{1.0 / samples, 0};
    for (int32_t m = 1; m < length; ++m) {
      weight = Mul(weight, step);
      fr.f.Set(group + m, group, Add(fr.f.At(group + m, group), Mul(value, weight)));
    }
  }
  Cx next{0, 0};
  if (LocateCall(fr.t, k + 1, &next, &group, &length, &sample, &samples)) {
    return CallForPoint(ctx, k + 1, next);
  }
  return FinishFunction(ctx, nargout, selector);
}

}  // namespace

void GroupEqualSchurEigenvalues(double* tr, double* ti, double* ur, double* ui, int32_t n,
                                KernelAbortCheck* abort) {
  const Planes t{tr, ti, n};
  const Planes u{ur, ui, n};
  auto swapAdjacent = [&](int32_t i) {
    const Cx a = t.At(i, i);
    const Cx b = t.At(i, i + 1);
    const Cx d = t.At(i + 1, i + 1);
    const Cx diff = Sub(d, a);
    // (cs, sn): the unit eigenvector of d in the 2 x 2 block.
    const double r = std::sqrt(b.re * b.re + b.im * b.im + diff.re * diff.re + diff.im * diff.im);
    const Cx cs{b.re / r, b.im / r};
    const Cx sn{diff.re / r, diff.im / r};
    // G = [cs, -conj(sn); sn, conj(cs)]; T = G^H T G, U = U G.
    auto columns = [&](const Planes& m, int32_t rows) {
      for (int32_t row = 0; row < rows; ++row) {
        const Cx x = m.At(row, i);
        const Cx y = m.At(row, i + 1);
        m.Set(row, i, Add(Mul(cs, x), Mul(sn, y)));
        m.Set(row, i + 1, Sub(Mul(Conj(cs), y), Mul(Conj(sn), x)));
      }
    };
    columns(t, i + 2);
    columns(u, n);
    for (int32_t j = i; j < n; ++j) {
      const Cx x = t.At(i, j);
      const Cx y = t.At(i + 1, j);
      t.Set(i, j, Add(Mul(Conj(cs), x), Mul(Conj(sn), y)));
      t.Set(i + 1, j, Sub(Mul(cs, y), Mul(sn, x)));
    }
    t.Set(i, i, d);
    t.Set(i + 1, i + 1, a);
    t.Set(i + 1, i, {0, 0});
  };
  int32_t pos = 0;
  while (pos < n) {
    const int32_t first = pos;
    ++pos;
    for (int32_t j = pos; j < n; ++j) {
      if (!t.SameDiagonal(first, j)) continue;
      // Each swap rotates two rows and two columns of T and of U.
      if (KernelStopped(abort, 32 * int64_t{j - pos + 1} * n)) return;
      for (int32_t i = j - 1; i >= pos; --i) swapAdjacent(i);
      ++pos;
    }
  }
}

bool TriangularFunctionParlett(double* tr, double* ti, double* ur, double* ui, int32_t n,
                               double* fr, double* fi, uint8_t* isComplex, double* estimate,
                               KernelAbortCheck* abort) {
  if (n <= 0) {
    if (isComplex != nullptr) *isComplex = 0;
    if (estimate != nullptr) *estimate = 0;
    return true;
  }
  const Planes t{tr, ti, n};
  const Planes u{ur, ui, n};
  const Planes f{fr, fi, n};
  for (int32_t p = 0; p < n;) {
    const int32_t s = RunLength(t, p);
    if (s > 1 && !RunBlockFunction(t, f, p, s, abort)) return false;
    p += s;
  }
  const Cx t00 = t.At(0, 0);
  double sep2 = t00.re * t00.re + t00.im * t00.im;
  for (int32_t d = 1; d < n; ++d) {
    // Superdiagonal d: n - d elements of d terms each.
    if (KernelStopped(abort, 16 * int64_t{n - d} * d)) return false;
    for (int32_t p = 0; p + d < n; ++p) {
      const int32_t q = p + d;
      const Cx delta = Sub(t.At(q, q), t.At(p, p));
      // Equal eigenvalues lie in one run, whose block is already done.
      if (delta.re == 0 && delta.im == 0) continue;
      Cx num = MulStructural(t.At(p, q), Sub(f.At(q, q), f.At(p, p)));
      for (int32_t k = p + 1; k < q; ++k) {
        num = Add(num, Sub(MulStructural(t.At(p, k), f.At(k, q)),
                           MulStructural(f.At(p, k), t.At(k, q))));
      }
      f.Set(p, q, Div(num, delta));
      sep2 = std::min(sep2, delta.re * delta.re + delta.im * delta.im);
    }
  }
  if (estimate != nullptr) {
    const double nt = UpperColumnNorm(t);
    const double s = std::sqrt(sep2);
    *estimate = ClampEstimate(s > kDoubleEps ? nt * kDoubleEps / s : nt);
  }
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) f.Set(i, j, {0, 0});
  }
  return BackTransform(t, u, f, isComplex, abort);
}

bool TriangularSquareRoot(double* tr, double* ti, double* ur, double* ui, int32_t n, double* fr,
                          double* fi, uint8_t* isComplex, double* estimate,
                          KernelAbortCheck* abort) {
  if (n <= 0) {
    if (isComplex != nullptr) *isComplex = 0;
    if (estimate != nullptr) *estimate = 0;
    return true;
  }
  const Planes t{tr, ti, n};
  const Planes u{ur, ui, n};
  const Planes f{fr, fi, n};
  for (int32_t d = 1; d < n; ++d) {
    if (KernelStopped(abort, 8 * int64_t{n - d} * d)) return false;
    for (int32_t i = 0; i + d < n; ++i) {
      const int32_t j = i + d;
      Cx s = t.At(i, j);
      for (int32_t k = i + 1; k < j; ++k) s = Sub(s, Mul(f.At(i, k), f.At(k, j)));
      f.Set(i, j, Div(s, Add(f.At(i, i), f.At(j, j))));
    }
  }
  if (estimate != nullptr) {
    // ||F^2 - T||_1 / ||T||_1 over the upper triangles.
    double residual = 0;
    for (int32_t j = 0; j < n; ++j) {
      // Column j of F^2 - T: j + 1 sums of up to j + 1 terms.
      if (KernelStopped(abort, 8 * (int64_t{j} + 1) * (j + 1))) return false;
      double col = 0;
      for (int32_t i = 0; i <= j; ++i) {
        Cx s = t.At(i, j);
        for (int32_t k = i; k <= j; ++k) s = Sub(s, Mul(f.At(i, k), f.At(k, j)));
        col += ScaledModulus(s.re, s.im);
      }
      if (!(col <= residual)) residual = col;
    }
    const double nt = UpperColumnNorm(t);
    *estimate = ClampEstimate(nt > 0 ? residual / nt : residual);
  }
  return BackTransform(t, u, f, isComplex, abort);
}

int MatrixFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const bool withFunction = selector == 'f';
  if (withFunction && nargin < 0) return ContinueFunm(ctx, nargin, nargout, selector);
  if (CheckArgTypes(ctx, nargin, nullptr) != 0) return kWrongTypeRetry;
  const int32_t depthA = nargin - 1;
  int32_t rows = 0;
  int32_t cols = 0;
  double* are = nullptr;
  double* aim = nullptr;
  if (int rc = GetRealMatrix(ctx, depthA, &rows, &cols, &are, &aim); rc != 0) return rc;
  if (rows != cols) return kNonSquareSize;
  const int32_t n = rows;
  if (n == 0) {
    if (withFunction) DropValues(ctx, 0, 1);
    if (nargout >= 2) {
      if (int rc = PushRealScalar(ctx, 0); rc != 0) return rc;
      RollValues(ctx, 2, 1);
    }
    return kOk;
  }
  if (withFunction) {
    // T, a complex copy of the matrix above the function.
    double* tr = nullptr;
    double* ti = nullptr;
    if (int rc = PushNewMatrix(ctx, n, n, &tr, &ti); rc != 0) return rc;
    if (int rc = GetRealMatrix(ctx, 2, &rows, &cols, &are, &aim); rc != 0) return rc;
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::memcpy(tr, are, cells * sizeof(double));
    if (aim != nullptr) {
      std::memcpy(ti, aim, cells * sizeof(double));
    } else {
      std::fill(ti, ti + cells, 0.0);
    }
  } else if (aim == nullptr) {
    // Made complex in place, the argument keeps its values: a run again
    // on it gives the same results.
    if (int rc = MakeTopComplex(ctx, nullptr); rc != 0) return rc;
  }
  // U and F (zero) go on the stack, and the scratch is reserved, before the
  // Schur form is written over T: once it is changed, no request for room
  // follows (a refused one would run sqrtm or logm again on T).
  double* ur = nullptr;
  double* ui = nullptr;
  if (int rc = PushNewMatrix(ctx, n, n, &ur, &ui); rc != 0) return rc;
  if (int rc = PushZeroMatrix(ctx, n, n, true); rc != 0) return rc;
  double* work = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, 2 * static_cast<int64_t>(n), &work); rc != 0) return rc;
  if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, &ur, &ui); rc != 0) return rc;
  if (int rc = GetRealMatrix(ctx, 2, &rows, &cols, &are, &aim); rc != 0) return rc;
  // The Schur form, the bulk of the work, polls the host as it goes.
  KernelAbortCheck abort{.ctx = ctx};
  if (!ComputeComplexSchur(are, aim, n, ur, ui, work, &abort)) {
    return abort.halted ? kHalted : kNoConvergence;
  }
  // The complex Schur form keeps rounding residue below its diagonal; the
  // functions read T as triangular.
  for (int32_t i = 1; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      are[static_cast<int64_t>(i) * n + j] = 0;
      aim[static_cast<int64_t>(i) * n + j] = 0;
    }
  }
  if (selector != 's') {
    GroupEqualSchurEigenvalues(are, aim, ur, ui, n, &abort);
    if (abort.halted) return kHalted;
  }
  Frame fr{};
  if (int rc = ReadFrame(ctx, &fr); rc != 0) return rc;
  if (withFunction) return CallForPoint(ctx, 1, fr.t.At(0, 0));
  for (int32_t i = 0; i < n; ++i) {
    const Cx lambda = fr.t.At(i, i);
    fr.f.Set(i, i, selector == 's' ? PrincipalSqrt(lambda) : PrincipalLog(lambda));
  }
  if (selector == 'l') {
    // Taylor coefficients of log at each group of equal eigenvalues:
    // (-1)^(k+1) / (k lambda^k).
    for (int32_t p = 0; p < n;) {
      const int32_t s = RunLength(fr.t, p);
      const Cx inv = Div(Cx{1, 0}, fr.t.At(p, p));
      Cx power{1, 0};
      for (int32_t k = 1; k < s; ++k) {
        power = Mul(power, inv);
        const double c = (k % 2 == 1 ? 1.0 : -1.0) / k;
        fr.f.Set(p + k, p, {c * power.re, c * power.im});
      }
      p += s;
    }
  }
  return FinishFunction(ctx, nargout, selector);
}

}  // namespace qel
