// Real and complex Schur forms by implicit double-shift QR sweeps.
#include "lib/linalg/schur_form.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "lib/core/complex_scalar.h"
#include "lib/linalg/householder.h"

namespace qel {
namespace {

// Each eigenvalue costs a few sweeps; 100 per row is far beyond what a
// convergent iteration needs and bounds the work of one that cycles.
constexpr int64_t kSweepsPerRow = 100;
// Below this relative size a subdiagonal element of a finished real form is
// taken as zero (twice the deflation tolerance).
constexpr double kRealFinishTolerance = 2 * kDoubleEps;
// A complex 2 x 2 block whose coupling is below 2000 ulps of its diagonal is
// left as it is: its diagonal already holds the eigenvalues to that accuracy.
constexpr double kComplexFinishTolerance = 4.440892098500626e-13;

using Cx = ComplexScalar;
inline double Mag1(double re, double im) { return std::fabs(re) + std::fabs(im); }

// Sweeps on one active block since it last changed (a deflation moved its
// bottom or split it). Every `period`-th of them gets an exceptional shift
// offset of 0.02 per sweep, which breaks the rare cycle of a stagnating
// block. Counting from the last change rather than from the first sweep
// keeps the offset off blocks that converge normally: a global count both
// fires on them and grows with the matrix, and made a random 200 x 200
// matrix take five times as many sweeps.
class SweepCounter {
 public:
  double Offset(int32_t blockStart, int32_t bottomOffset, int64_t period) {
    if (blockStart != start_ || bottomOffset != bottom_) {
      sweeps_ = 0;
      start_ = blockStart;
      bottom_ = bottomOffset;
    }
    const int64_t i = sweeps_++;
    return i % period == period - 1 ? 0.02 * static_cast<double>(i) : 0;
  }

 private:
  int64_t sweeps_ = 0;
  int32_t start_ = -1;
  int32_t bottom_ = -1;
};

// Finds the active block for the next sweep: its bottom row is n-1-k for the
// first k (from the bottom) where two adjacent subdiagonal elements are both
// non-zero. Returns false when there is none (only 1 x 1 and 2 x 2 blocks).
template <typename NonZero>
bool FindActiveBlock(int32_t n, NonZero nonZero, int32_t* blockStart, int32_t* bottomOffset) {
  int32_t k = 0;
  while (k < n - 2 && !(nonZero(n - 1 - k, n - 2 - k) && nonZero(n - 2 - k, n - 3 - k))) ++k;
  if (k >= n - 2) return false;
  int32_t b = n - 1 - k;
  while (b > 0 && nonZero(b, b - 1)) --b;
  *blockStart = b;
  *bottomOffset = k;
  return true;
}

// Complex plane rotation of columns c0, c1 of rows 0 .. rowEnd - 1:
// new c0 = g00 x + g10 y, new c1 = g01 x + g11 y (x, y the old columns).
void RotateColumns(double* ar, double* ai, int32_t n, int32_t rowEnd, int32_t c0, int32_t c1,
                   Cx g00, Cx g01, Cx g10, Cx g11) {
  for (int32_t r = 0; r < rowEnd; ++r) {
    const int64_t i0 = static_cast<int64_t>(r) * n + c0;
    const int64_t i1 = static_cast<int64_t>(r) * n + c1;
    const Cx x{ar[i0], ai[i0]};
    const Cx y{ar[i1], ai[i1]};
    const Cx u = Add(Mul(g00, x), Mul(g10, y));
    const Cx w = Add(Mul(g01, x), Mul(g11, y));
    ar[i0] = u.re;
    ai[i0] = u.im;
    ar[i1] = w.re;
    ai[i1] = w.im;
  }
}

// Rotation of rows r0, r1 over columns colStart .. n - 1:
// new r0 = h00 x + h01 y, new r1 = h10 x + h11 y.
void RotateRows(double* ar, double* ai, int32_t n, int32_t colStart, int32_t r0, int32_t r1,
                Cx h00, Cx h01, Cx h10, Cx h11) {
  for (int32_t j = colStart; j < n; ++j) {
    const int64_t i0 = static_cast<int64_t>(r0) * n + j;
    const int64_t i1 = static_cast<int64_t>(r1) * n + j;
    const Cx x{ar[i0], ai[i0]};
    const Cx y{ar[i1], ai[i1]};
    const Cx u = Add(Mul(h00, x), Mul(h01, y));
    const Cx w = Add(Mul(h10, x), Mul(h11, y));
    ar[i0] = u.re;
    ai[i0] = u.im;
    ar[i1] = w.re;
    ai[i1] = w.im;
  }
}

// Transposes an n x n matrix in place.
void TransposeSquare(double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      std::swap(a[static_cast<int64_t>(i) * n + j], a[static_cast<int64_t>(j) * n + i]);
    }
  }
}

// One implicit double-shift sweep on rows b .. n-1-k of a Hessenberg T. The
// annihilated entries are set to exact zeros, so T stays Hessenberg, and each
// reflector is applied only where T can be non-zero: from column b+i-1 on the
// left and down to row b+i+len on the right (every other element of those
// rows and columns is zero). The orthogonal factor is accumulated as Q, or,
// with qTransposed, as Q^T, whose rows the reflectors then meet contiguously.
void SweepRealBlock(double* t, int32_t n, int32_t b, int32_t k, double offset, double* q,
                    bool qTransposed) {
  auto at = [t, n](int32_t i, int32_t j) -> double& { return t[static_cast<int64_t>(i) * n + j]; };
  const int32_t e = n - 1 - k;
  const int32_t m = e - 1;
  const double s = at(m, m) + at(e, e) + offset;
  const double tt = at(m, m) * at(e, e) - at(m, e) * at(e, m) + offset;
  double p[3];
  p[0] = at(b, b) * (at(b, b) - s) + at(b, b + 1) * at(b + 1, b) + tt;
  p[1] = (at(b, b) + at(b + 1, b + 1) - s) * at(b + 1, b);
  p[2] = at(b + 1, b) * at(b + 2, b + 1);
  for (int32_t i = 0; i < e - b; ++i) {
    const int32_t r0 = b + i;
    const int32_t len = r0 + 2 <= e ? 3 : 2;
    double v[3];
    double beta = 1;
    if (i == 0) {
      MakeHouseholderVector(p, 3, 1, v, &beta);
    } else {
      MakeHouseholderVector(&at(r0, r0 - 1), len, n, v, &beta);
    }
    ApplyHouseholderLeftFromColumn(t, n, v, beta, r0, r0 + len, r0 > 0 ? r0 - 1 : 0);
    if (i > 0) {
      for (int32_t j = 1; j < len; ++j) at(r0 + j, r0 - 1) = 0;
    }
    ApplyHouseholderRight(t, std::min(n, r0 + len + 1), n, v, beta, r0, r0 + len);
    if (q == nullptr) continue;
    if (qTransposed) {
      ApplyHouseholderLeftFromColumn(q, n, v, beta, r0, r0 + len, 0);
    } else {
      ApplyHouseholderRight(q, n, n, v, beta, r0, r0 + len);
    }
  }
}

// The complex twin. The transposed factor Q^T meets H^T = I - beta conj(v)
// v^T, a left reflector with conj(v).
void SweepComplexBlock(double* tr, double* ti, int32_t n, int32_t b, int32_t k, double offset,
                       double* qr, double* qi, bool qTransposed) {
  auto at = [tr, ti, n](int32_t i, int32_t j) {
    const int64_t x = static_cast<int64_t>(i) * n + j;
    return Cx{tr[x], ti[x]};
  };
  const int32_t e = n - 1 - k;
  const int32_t m = e - 1;
  Cx s = Add(at(m, m), at(e, e));
  s.re += offset;
  Cx tt = Sub(Mul(at(m, m), at(e, e)), Mul(at(m, e), at(e, m)));
  tt.re += offset;
  const Cx p0 = Add(Add(Mul(at(b, b), Sub(at(b, b), s)), Mul(at(b, b + 1), at(b + 1, b))), tt);
  const Cx p1 = Mul(Sub(Add(at(b, b), at(b + 1, b + 1)), s), at(b + 1, b));
  const Cx p2 = Mul(at(b + 1, b), at(b + 2, b + 1));
  const double pr[3] = {p0.re, p1.re, p2.re};
  const double pi[3] = {p0.im, p1.im, p2.im};
  for (int32_t i = 0; i < e - b; ++i) {
    const int32_t r0 = b + i;
    const int32_t len = r0 + 2 <= e ? 3 : 2;
    double vr[3];
    double vi[3];
    double beta = 1;
    if (i == 0) {
      MakeComplexHouseholderVector(pr, pi, 3, 1, vr, vi, &beta);
    } else {
      const int64_t x = static_cast<int64_t>(r0) * n + r0 - 1;
      MakeComplexHouseholderVector(tr + x, ti + x, len, n, vr, vi, &beta);
    }
    ApplyComplexHouseholderLeftFromColumn(tr, ti, n, vr, vi, beta, r0, r0 + len,
                                          r0 > 0 ? r0 - 1 : 0);
    if (i > 0) {
      for (int32_t j = 1; j < len; ++j) {
        const int64_t x = static_cast<int64_t>(r0 + j) * n + r0 - 1;
        tr[x] = 0;
        ti[x] = 0;
      }
    }
    ApplyComplexHouseholderRight(tr, ti, std::min(n, r0 + len + 1), n, vr, vi, beta, r0, r0 + len);
    if (qr == nullptr) continue;
    if (qTransposed) {
      const double cvi[3] = {-vi[0], -vi[1], -vi[2]};
      ApplyComplexHouseholderLeftFromColumn(qr, qi, n, vr, cvi, beta, r0, r0 + len, 0);
    } else {
      ApplyComplexHouseholderRight(qr, qi, n, n, vr, vi, beta, r0, r0 + len);
    }
  }
}

// True when t(l, l - 1) is negligible beside the diagonal elements next to
// it; it is then set to zero.
bool ClearNegligibleSubdiagonal(double* t, int32_t n, int32_t l) {
  auto at = [t, n](int32_t i, int32_t j) -> double& { return t[static_cast<int64_t>(i) * n + j]; };
  if ((std::fabs(at(l, l)) + std::fabs(at(l - 1, l - 1))) * kRealFinishTolerance >=
      std::fabs(at(l, l - 1))) {
    at(l, l - 1) = 0;
    return true;
  }
  return false;
}

// The 2 x 2 diagonal block of a real quasi-triangular t at rows and columns
// l - 1 and l: c = t(l, l - 1), f = t(l - 1, l - 1) - t(l, l) and disc =
// f^2 + 4 t(l - 1, l) c, negative when its eigenvalues are complex. With
// real eigenvalues, the rotation [cs, sn; -sn, cs] of its columns (and the
// same of its rows) splits it.
struct SchurBlock {
  double c;
  double f;
  double disc;
  double cs;  // 0 when disc < 0
  double sn;
};

SchurBlock ReadSchurBlock(const double* t, int32_t n, int32_t l) {
  auto at = [t, n](int32_t i, int32_t j) { return t[static_cast<int64_t>(i) * n + j]; };
  SchurBlock s{};
  s.c = at(l, l - 1);
  const double a = at(l - 1, l - 1);
  const double b = at(l - 1, l);
  const double d = at(l, l);
  s.f = a - d;
  s.disc = s.f * s.f + 4 * b * s.c;
  if (s.disc >= 0) {
    const double g = (s.f + (s.f >= 0 ? 1.0 : -1.0) * std::sqrt(s.disc)) / 2;
    const double r = 1 / std::sqrt(g * g + s.c * s.c);
    s.cs = g * r;
    s.sn = s.c * r;
  }
  return s;
}

// The real form's last step: splits the 2 x 2 blocks with real eigenvalues
// and clears negligible subdiagonal elements.
void FinishRealSchur(double* t, int32_t n, double* q, uint8_t* hasComplexBlock) {
  auto at = [t, n](int32_t i, int32_t j) -> double& { return t[static_cast<int64_t>(i) * n + j]; };
  uint8_t complexBlock = 0;
  for (int32_t l = 1; l < n;) {
    if (ClearNegligibleSubdiagonal(t, n, l)) {
      ++l;
      continue;
    }
    const SchurBlock s = ReadSchurBlock(t, n, l);
    if (s.disc < 0) {
      complexBlock = 1;
    } else {
      auto rotate = [cs = s.cs, sn = s.sn](double& x, double& y) {
        const double nx = cs * x + sn * y;
        const double ny = -sn * x + cs * y;
        x = nx;
        y = ny;
      };
      for (int32_t row = 0; row <= l; ++row) rotate(at(row, l - 1), at(row, l));
      for (int32_t j = l - 1; j < n; ++j) rotate(at(l - 1, j), at(l, j));
      if (q != nullptr) {
        for (int32_t row = 0; row < n; ++row) {
          rotate(q[static_cast<int64_t>(row) * n + l - 1], q[static_cast<int64_t>(row) * n + l]);
        }
      }
      at(l, l - 1) = 0;
    }
    if (l + 1 < n) at(l + 1, l) = 0;
    l += 2;
  }
  for (int32_t i = 2; i < n; ++i) {
    for (int32_t j = 0; j < i - 1; ++j) at(i, j) = 0;
  }
  if (hasComplexBlock != nullptr) *hasComplexBlock = complexBlock;
}

// The complex form's last step: triangularises the remaining 2 x 2 blocks.
void FinishComplexSchur(double* tr, double* ti, int32_t n, double* qr, double* qi) {
  auto re = [tr, n](int32_t i, int32_t j) -> double& { return tr[static_cast<int64_t>(i) * n + j]; };
  auto im = [ti, n](int32_t i, int32_t j) -> double& { return ti[static_cast<int64_t>(i) * n + j]; };
  for (int32_t l = 1; l < n;) {
    const Cx c{re(l, l - 1), im(l, l - 1)};
    if ((Mag1(re(l, l), im(l, l)) + Mag1(re(l - 1, l - 1), im(l - 1, l - 1))) *
            kComplexFinishTolerance >=
        Mag1(c.re, c.im)) {
      ++l;
      continue;
    }
    const Cx a{re(l - 1, l - 1), im(l - 1, l - 1)};
    const Cx b{re(l - 1, l), im(l - 1, l)};
    const Cx d{re(l, l), im(l, l)};
    // w = conj(c) / c, on parts scaled by the larger one so that a tiny or
    // huge c neither underflows nor overflows.
    const double sc = std::fmax(std::fabs(c.re), std::fabs(c.im));
    const double xs = c.re / sc;
    const double ys = c.im / sc;
    Cx w{(xs * xs - ys * ys) / (xs * xs + ys * ys), 0};
    if (c.re != 0 && c.im != 0) w.im = -2 / (c.re / c.im + c.im / c.re);
    const Cx p = Mul(Sub(a, d), w);
    const Cx gh = Add(Mul(p, p), Mul(Mul(Cx{4 * b.re, 4 * b.im}, Conj(c)), w));
    const double g = gh.re;
    const double h = gh.im;
    double rho = 0;
    {
      const double mx = std::fmax(std::fabs(g), std::fabs(h));
      const double mn = std::fmin(std::fabs(g), std::fabs(h));
      if (mx != 0) rho = mx * std::sqrt(1 + (mn / mx) * (mn / mx));
    }
    Cx root{0, 0};
    if (rho != 0) {
      if (g > 0) {
        root.re = std::sqrt((g + rho) / 2);
        root.im = h / (2 * root.re);
      } else {
        root.im = std::sqrt((rho - g) / 2);
        if (h < 0) root.im = -root.im;
        root.re = h / (2 * root.im);
      }
    }
    Cx mu = p.re >= 0 ? Add(p, root) : Sub(p, root);
    mu.re /= 2;
    mu.im /= 2;
    const double r = 1 / std::sqrt(mu.re * mu.re + mu.im * mu.im + c.re * c.re + c.im * c.im);
    const Cx m{mu.re * r, mu.im * r};
    const Cx gam{c.re * r, c.im * r};
    // G = [m, -gam; conj(gam), conj(m)]; T = G^H T G, Q = Q G.
    const Cx negGam{-gam.re, -gam.im};
    RotateColumns(tr, ti, n, n, l - 1, l, m, negGam, Conj(gam), Conj(m));
    RotateRows(tr, ti, n, 0, l - 1, l, Conj(m), gam, Cx{-gam.re, gam.im}, m);
    if (qr != nullptr) RotateColumns(qr, qi, n, n, l - 1, l, m, negGam, Conj(gam), Conj(m));
    if (l + 1 < n) {
      re(l + 1, l) = 0;
      im(l + 1, l) = 0;
    }
    l += 2;
  }
}

}  // namespace

bool ComputeRealSchur(double* t, int32_t n, double* q, uint8_t* hasComplexBlock, double* work,
                      KernelAbortCheck* abort) {
  ReduceToHessenbergHouseholder(t, n, q, work, abort);
  if (abort != nullptr && abort->halted) return false;
  // The sweeps accumulate Q^T; it is turned back before the finishing step.
  if (q != nullptr) TransposeSquare(q, n);
  auto at = [t, n](int32_t i, int32_t j) -> double& { return t[static_cast<int64_t>(i) * n + j]; };
  const int64_t limit = kSweepsPerRow * n;
  SweepCounter counter;
  for (int64_t it = 0; it < limit; ++it) {
    for (int32_t j = 1; j < n; ++j) {
      if ((std::fabs(at(j, j)) + std::fabs(at(j - 1, j - 1))) * kDoubleEps > std::fabs(at(j, j - 1))) {
        at(j, j - 1) = 0;
      }
    }
    int32_t b = 0;
    int32_t k = 0;
    auto nonZero = [&at](int32_t i, int32_t j) { return at(i, j) != 0; };
    if (!FindActiveBlock(n, nonZero, &b, &k)) {
      if (q != nullptr) TransposeSquare(q, n);
      FinishRealSchur(t, n, q, hasComplexBlock);
      return true;
    }
    // A sweep rotates the rows and columns of the active block through the
    // whole matrix.
    if (KernelStopped(abort, 10 * int64_t{n} * (n - k - b))) break;
    SweepRealBlock(t, n, b, k, counter.Offset(b, k, 10), q, true);
  }
  if (q != nullptr) TransposeSquare(q, n);
  return false;
}

void RealSchurQrSweep(double* t, int32_t n, int32_t b, int32_t k, double offset, double* q) {
  SweepRealBlock(t, n, b, k, offset, q, false);
}

void RealToComplexSchur(double* t, double* ti, double* q, double* qi, int32_t n) {
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  std::memset(ti, 0, sizeof(double) * cells);
  if (q != nullptr && qi != nullptr) std::memset(qi, 0, sizeof(double) * cells);
  auto at = [t, n](int32_t i, int32_t j) -> double& { return t[static_cast<int64_t>(i) * n + j]; };
  for (int32_t l = 1; l < n;) {
    if (ClearNegligibleSubdiagonal(t, n, l)) {
      ++l;
      continue;
    }
    const SchurBlock s = ReadSchurBlock(t, n, l);
    Cx mu{0, 0};
    double sigma = 0;
    if (s.disc >= 0) {
      mu = {s.cs, 0};
      sigma = s.sn;
    } else {
      const double eh = s.f / 2;
      const double o = std::sqrt(-s.disc) / 2;
      const double r = 1 / std::sqrt(eh * eh + o * o + s.c * s.c);
      mu = {eh * r, o * r};
      sigma = s.c * r;
    }
    // G = [mu, -sigma; sigma, conj(mu)]; T = G^H T G, Q = Q G.
    const Cx sg{sigma, 0};
    const Cx negSg{-sigma, 0};
    RotateColumns(t, ti, n, l + 1, l - 1, l, mu, negSg, sg, Conj(mu));
    RotateRows(t, ti, n, l - 1, l - 1, l, Conj(mu), sg, negSg, mu);
    if (q != nullptr && qi != nullptr) RotateColumns(q, qi, n, n, l - 1, l, mu, negSg, sg, Conj(mu));
    at(l, l - 1) = 0;
    ti[static_cast<int64_t>(l) * n + l - 1] = 0;
    if (l + 1 < n) {
      at(l + 1, l) = 0;
      ti[static_cast<int64_t>(l + 1) * n + l] = 0;
    }
    l += 2;
  }
}

bool ComputeComplexSchur(double* tr, double* ti, int32_t n, double* qr, double* qi, double* work,
                         KernelAbortCheck* abort) {
  const bool withQ = qr != nullptr && qi != nullptr;
  ReduceToComplexHessenberg(tr, ti, n, withQ ? qr : nullptr, withQ ? qi : nullptr, work, abort);
  if (abort != nullptr && abort->halted) return false;
  if (withQ) {
    TransposeSquare(qr, n);
    TransposeSquare(qi, n);
  }
  auto idx = [n](int32_t i, int32_t j) { return static_cast<int64_t>(i) * n + j; };
  const int64_t limit = kSweepsPerRow * n;
  SweepCounter counter;
  for (int64_t it = 0; it < limit; ++it) {
    for (int32_t j = 1; j < n; ++j) {
      const double diag = Mag1(tr[idx(j, j)], ti[idx(j, j)]) +
                          Mag1(tr[idx(j - 1, j - 1)], ti[idx(j - 1, j - 1)]);
      if (diag * kDoubleEps > Mag1(tr[idx(j, j - 1)], ti[idx(j, j - 1)])) {
        tr[idx(j, j - 1)] = 0;
        ti[idx(j, j - 1)] = 0;
      }
    }
    int32_t b = 0;
    int32_t k = 0;
    auto nonZero = [&](int32_t i, int32_t j) { return tr[idx(i, j)] != 0 || ti[idx(i, j)] != 0; };
    if (!FindActiveBlock(n, nonZero, &b, &k)) {
      if (withQ) {
        TransposeSquare(qr, n);
        TransposeSquare(qi, n);
      }
      FinishComplexSchur(tr, ti, n, withQ ? qr : nullptr, withQ ? qi : nullptr);
      return true;
    }
    // A sweep rotates the rows and columns of the active block through the
    // whole matrix.
    if (KernelStopped(abort, 20 * int64_t{n} * (n - k - b))) break;
    SweepComplexBlock(tr, ti, n, b, k, counter.Offset(b, k, 20), withQ ? qr : nullptr,
                      withQ ? qi : nullptr, true);
  }
  if (withQ) {
    TransposeSquare(qr, n);
    TransposeSquare(qi, n);
  }
  return false;
}

void ComplexSchurQrSweep(double* tr, double* ti, int32_t n, int32_t b, int32_t k, double offset,
                         double* qr, double* qi) {
  SweepComplexBlock(tr, ti, n, b, k, offset, qr, qi, false);
}

}  // namespace qel
