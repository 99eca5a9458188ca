// Schur method for the algebraic Riccati equations: the 2n x 2n Hamiltonian
// (continuous) or symplectic (discrete) matrix is brought to Schur form, its
// stable eigenvalues are moved to the front by adjacent swaps, and
// X = U21 U11^-1 comes from the first n Schur vectors.
#include "lib/linalg/riccati.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_args.h"
#include "lib/linalg/schur_form.h"
#include "lib/linalg/scratch_space.h"

namespace qel {
namespace {

// out (rows x cols, row stride ld) = sign * a b' (+ out when accumulate), a
// rows x inner and b cols x inner, both row-major with their own widths.
// Stops at a row when `abort` says so.
void ProductTransposed(const double* a, const double* b, int32_t rows, int32_t inner,
                       int32_t cols, double* out, int32_t ld, double sign, bool accumulate,
                       KernelAbortCheck* abort) {
  for (int32_t i = 0; i < rows; ++i) {
    if (KernelStopped(abort, 2 * int64_t{inner} * cols)) return;
    const double* ai = a + static_cast<int64_t>(i) * inner;
    double* oi = out + static_cast<int64_t>(i) * ld;
    for (int32_t j = 0; j < cols; ++j) {
      const double* bj = b + static_cast<int64_t>(j) * inner;
      double s = 0;
      for (int32_t k = 0; k < inner; ++k) s += ai[k] * bj[k];
      oi[j] = accumulate ? oi[j] + sign * s : sign * s;
    }
  }
}

// Copies an n x n block between arrays of different row strides.
void CopyBlock(const double* from, int32_t fromLd, double* to, int32_t toLd, int32_t rows,
               int32_t cols, double sign) {
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      to[static_cast<int64_t>(i) * toLd + j] = sign * from[static_cast<int64_t>(i) * fromLd + j];
    }
  }
}

// The work values of a call, pushed in this order above the arguments.
struct Work {
  double* xr;  // n x n complex: X, and the stability measures before it
  double* xi;
  double* hr;  // 2n x 2n complex: the matrix and its Schur form
  double* hi;
  double* m;   // n x m
  double* t;   // m x m
  double* ur;  // 2n x 2n complex: Schur vectors, n x n scratch while H is built
  double* ui;
};

[[nodiscard]] int PushWork(EngineContext* ctx, int32_t n, int32_t m, Work* w) {
  if (int rc = PushNewMatrix(ctx, n, n, &w->xr, &w->xi); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, 2 * n, 2 * n, &w->hr, &w->hi); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, n, m, &w->m, nullptr); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, m, m, &w->t, nullptr); rc != 0) return rc;
  if (int rc = PushNewMatrix(ctx, 2 * n, 2 * n, &w->ur, &w->ui); rc != 0) return rc;
  return kOk;
}

// M = M R^-1 through T (R copied first, since the solve destroys it).
// kHalted when `abort` says stop.
[[nodiscard]] int RightDivideByR(EngineContext* ctx, const MatrixArg& r, double* mm, double* t,
                                 int32_t n, int32_t m, KernelAbortCheck* abort) {
  double* pivots = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, std::max(m, n), &pivots); rc != 0) return rc;
  std::memcpy(t, r.re, sizeof(double) * static_cast<size_t>(m) * static_cast<size_t>(m));
  SolveRightDivisionReal(t, mm, m, n, reinterpret_cast<int32_t*>(pivots), abort);
  return abort->halted ? kHalted : kOk;
}

// The Hamiltonian [A - B R^-1 S', -B R^-1 B'; -(Q - S R^-1 S'), -(...)'].
// kHalted when `abort` says stop.
[[nodiscard]] int BuildContinuous(EngineContext* ctx, const MatrixArg& a, const MatrixArg& b,
                                  const MatrixArg& q, const MatrixArg* r, const MatrixArg* s,
                                  bool gForm, int32_t n, int32_t m, Work& w,
                                  KernelAbortCheck* abort) {
  const int32_t ld = 2 * n;
  double* h11 = w.hr;
  double* h12 = w.hr + n;
  double* h21 = w.hr + static_cast<int64_t>(n) * ld;
  double* h22 = h21 + n;
  CopyBlock(a.re, n, h11, ld, n, n, 1);
  CopyBlock(b.re, m, w.m, m, n, m, -1);
  if (r != nullptr) {
    if (int rc = RightDivideByR(ctx, *r, w.m, w.t, n, m, abort); rc != 0) return rc;
  }
  if (s != nullptr) ProductTransposed(w.m, s->re, n, m, n, h11, ld, 1, true, abort);
  if (gForm) {
    CopyBlock(b.re, n, h12, ld, n, n, -1);
  } else {
    ProductTransposed(w.m, b.re, n, m, n, h12, ld, 1, false, abort);
  }
  CopyBlock(q.re, n, h21, ld, n, n, -1);
  if (s != nullptr) {
    CopyBlock(s->re, m, w.m, m, n, m, 1);
    if (r != nullptr) {
      if (int rc = RightDivideByR(ctx, *r, w.m, w.t, n, m, abort); rc != 0) return rc;
    }
    ProductTransposed(w.m, s->re, n, m, n, h21, ld, 1, true, abort);
  }
  if (abort->halted) return kHalted;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      h22[static_cast<int64_t>(i) * ld + j] = -h11[static_cast<int64_t>(j) * ld + i];
    }
  }
  return kOk;
}

// The symplectic [A + G A'^-1 Q, -G A'^-1; -A'^-1 Q, A'^-1], G = B R^-1 B'.
// kHalted when `abort` says stop.
[[nodiscard]] int BuildDiscrete(EngineContext* ctx, const MatrixArg& a, const MatrixArg& b,
                                const MatrixArg& q, const MatrixArg* r, int32_t n, int32_t m,
                                Work& w, KernelAbortCheck* abort) {
  const int32_t ld = 2 * n;
  double* h11 = w.hr;
  double* h12 = w.hr + n;
  double* h21 = w.hr + static_cast<int64_t>(n) * ld;
  double* h22 = h21 + n;
  CopyBlock(b.re, m, w.m, m, n, m, 1);
  if (r != nullptr) {
    if (int rc = RightDivideByR(ctx, *r, w.m, w.t, n, m, abort); rc != 0) return rc;
  }
  ProductTransposed(w.m, b.re, n, m, n, h12, ld, 1, false, abort);
  double* v = w.ur;  // n x n
  double* f = w.ui;  // n x n, the matrix each solve destroys
  double* pivots = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, std::max(m, n), &pivots); rc != 0) return rc;
  int32_t* perm = reinterpret_cast<int32_t*>(pivots);
  auto negTransposeA = [&](double sign) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        f[static_cast<int64_t>(i) * n + j] = sign * a.re[static_cast<int64_t>(j) * n + i];
      }
    }
  };
  std::memcpy(v, q.re, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  negTransposeA(-1);
  SolveLeftDivisionReal(f, v, n, n, perm, false, abort);
  CopyBlock(v, n, h21, ld, n, n, 1);
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 2 * int64_t{n} * n)) return kHalted;
    for (int32_t j = 0; j < n; ++j) {
      double sum = 0;
      for (int32_t k = 0; k < n; ++k) {
        sum += h12[static_cast<int64_t>(i) * ld + k] * v[static_cast<int64_t>(k) * n + j];
      }
      h11[static_cast<int64_t>(i) * ld + j] = a.re[static_cast<int64_t>(i) * n + j] - sum;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) v[static_cast<int64_t>(i) * n + j] = i == j ? 1 : 0;
  }
  negTransposeA(1);
  SolveRightDivisionReal(f, v, n, n, perm, abort);
  CopyBlock(v, n, h22, ld, n, n, 1);
  CopyBlock(h12, ld, v, n, n, n, 1);
  negTransposeA(1);
  SolveRightDivisionReal(f, v, n, n, perm, abort);
  CopyBlock(v, n, h12, ld, n, n, -1);
  return abort->halted ? kHalted : kOk;
}

// Moves the stable diagonal elements of the Schur form (n2 x n2) in front of
// the unstable ones by adjacent swaps; d holds the stability measures. Stops
// at a swap when `abort` says so.
void ReorderStableFirst(Work& w, int32_t n2, bool complexForm, double* d,
                        KernelAbortCheck* abort) {
  auto ix = [n2](int32_t i, int32_t j) { return static_cast<int64_t>(i) * n2 + j; };
  for (;;) {
    int32_t i = 0;
    while (i + 1 < n2 && !(d[i] > 0 && !(d[i + 1] > 0))) ++i;
    if (i + 1 >= n2) return;
    // The search, then rotations of two columns and two rows.
    if (KernelStopped(abort, i + 24 * int64_t{n2})) return;
    if (!complexForm) {
      double* t = w.hr;
      const double z = (t[ix(i + 1, i + 1)] - t[ix(i, i)]) / t[ix(i, i + 1)];
      const double c = 1 / std::sqrt(z * z + 1);
      const double s = z * c;
      auto columns = [&](double* a, int32_t rows) {
        for (int32_t r = 0; r < rows; ++r) {
          const double x = a[ix(r, i)];
          const double y = a[ix(r, i + 1)];
          a[ix(r, i)] = c * x + s * y;
          a[ix(r, i + 1)] = c * y - s * x;
        }
      };
      columns(w.ur, n2);
      columns(t, i + 2);
      for (int32_t j = i; j < n2; ++j) {
        const double x = t[ix(i, j)];
        const double y = t[ix(i + 1, j)];
        t[ix(i, j)] = c * x + s * y;
        t[ix(i + 1, j)] = c * y - s * x;
      }
    } else {
      const ComplexScalar z = DivideComplex(w.hr[ix(i + 1, i + 1)] - w.hr[ix(i, i)],
                                            w.hi[ix(i + 1, i + 1)] - w.hi[ix(i, i)],
                                            w.hr[ix(i, i + 1)], w.hi[ix(i, i + 1)]);
      const double c = 1 / std::sqrt(z.re * z.re + z.im * z.im + 1);
      const double sr = z.re * c;
      const double si = z.im * c;
      // Columns: (c u_i + s u_i+1, c u_i+1 - conj(s) u_i).
      auto columns = [&](double* ar, double* ai, int32_t rows) {
        for (int32_t r = 0; r < rows; ++r) {
          const double xr = ar[ix(r, i)];
          const double xi = ai[ix(r, i)];
          const double yr = ar[ix(r, i + 1)];
          const double yi = ai[ix(r, i + 1)];
          ar[ix(r, i)] = c * xr + (sr * yr - si * yi);
          ai[ix(r, i)] = c * xi + (sr * yi + si * yr);
          ar[ix(r, i + 1)] = c * yr - (sr * xr + si * xi);
          ai[ix(r, i + 1)] = c * yi - (sr * xi - si * xr);
        }
      };
      columns(w.ur, w.ui, n2);
      columns(w.hr, w.hi, i + 2);
      // Rows: (c r_i + conj(s) r_i+1, c r_i+1 - s r_i).
      for (int32_t j = i; j < n2; ++j) {
        const double xr = w.hr[ix(i, j)];
        const double xi = w.hi[ix(i, j)];
        const double yr = w.hr[ix(i + 1, j)];
        const double yi = w.hi[ix(i + 1, j)];
        w.hr[ix(i, j)] = c * xr + (sr * yr + si * yi);
        w.hi[ix(i, j)] = c * xi + (sr * yi - si * yr);
        w.hr[ix(i + 1, j)] = c * yr - (sr * xr - si * xi);
        w.hi[ix(i + 1, j)] = c * yi - (sr * xi + si * xr);
      }
    }
    std::swap(d[i], d[i + 1]);
  }
}

// The empty problem: empty X, L and G in output order.
[[nodiscard]] int EmptyResults(EngineContext* ctx, int32_t nargin, int32_t nargout) {
  DropValues(ctx, 0, nargin);
  for (int32_t k = 0; k < std::max(nargout, 1); ++k) {
    if (int rc = PushEmptyMatrix(ctx); rc != 0) return rc;
  }
  return kOk;
}

}  // namespace

int Riccati(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  const bool discrete = selector == 'd';
  if (CheckArgTypes(ctx, nargin, "R+") != 0 && CheckArgTypes(ctx, nargin, "RRRL") != 0) {
    return kWrongTypeRetry;
  }
  bool gForm = false;
  if (!discrete && nargin == 4 && IsLogicalArg(ctx, 0)) {
    bool flag = false;
    if (int rc = PopBoolScalar(ctx, &flag); rc != 0) return rc;
    if (flag && nargout >= 3) return kTooManyArgout;
    gForm = flag;
    nargin = 3;
  }
  MatrixArg a;
  MatrixArg b;
  MatrixArg q;
  MatrixArg r;
  MatrixArg s;
  if (int rc = ReadRealMatrix(ctx, nargin - 2, &b); rc != 0) return rc;
  const int32_t n = b.rows;
  const int32_t m = b.cols;
  if (gForm && n != m) return kNonSquareSize;
  if (int rc = ReadRealMatrix(ctx, nargin - 1, &a); rc != 0) return rc;
  if (a.rows != n || a.cols != n) return kIncompSize;
  if (int rc = ReadRealMatrix(ctx, nargin - 3, &q); rc != 0) return rc;
  if (q.rows != n || q.cols != n) return kIncompSize;
  if (nargin >= 4) {
    if (int rc = ReadRealMatrix(ctx, nargin - 4, &r); rc != 0) return rc;
    if (r.rows != m || r.cols != m) return kIncompSize;
  }
  if (nargin >= 5) {
    if (int rc = ReadRealMatrix(ctx, nargin - 5, &s); rc != 0) return rc;
    if (s.rows != n || s.cols != m) return kIncompSize;
  }
  if (n == 0) return EmptyResults(ctx, nargin, nargout);

  Work w{};
  if (int rc = PushWork(ctx, n, m, &w); rc != 0) return rc;
  const MatrixArg* rp = nargin >= 4 ? &r : nullptr;
  const MatrixArg* sp = nargin >= 5 ? &s : nullptr;
  // Every step works on n x n or 2n x 2n matrices and polls the host by the
  // work it does: a few hundred states take seconds.
  KernelAbortCheck abort{.ctx = ctx};
  if (discrete) {
    if (int rc = BuildDiscrete(ctx, a, b, q, rp, n, m, w, &abort); rc != 0) return rc;
  } else {
    if (int rc = BuildContinuous(ctx, a, b, q, rp, sp, gForm, n, m, w, &abort); rc != 0) {
      return rc;
    }
  }
  const int32_t n2 = 2 * n;
  double* schurWork = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, n2, &schurWork); rc != 0) return rc;
  uint8_t hasComplexBlock = 0;
  if (!ComputeRealSchur(w.hr, n2, w.ur, &hasComplexBlock, schurWork, &abort)) {
    return abort.halted ? kHalted : kNoConvergence;
  }
  const bool complexForm = hasComplexBlock != 0;
  if (complexForm) RealToComplexSchur(w.hr, w.hi, w.ur, w.ui, n2);

  // The measures take X's cells (2n^2 >= 2n), free until X is formed.
  double* d = w.xr;
  for (int32_t i = 0; i < n2; ++i) {
    const double re = w.hr[static_cast<int64_t>(i) * n2 + i];
    const double im = complexForm ? w.hi[static_cast<int64_t>(i) * n2 + i] : 0;
    d[i] = discrete ? re * re + im * im - 1 : re;
  }
  ReorderStableFirst(w, n2, complexForm, d, &abort);
  if (abort.halted) return kHalted;

  // X U11 = U21.
  const int64_t nn = static_cast<int64_t>(n) * n;
  CopyBlock(w.ur + static_cast<int64_t>(n) * n2, n2, w.xr, n, n, n, 1);
  if (complexForm) {
    CopyBlock(w.ui + static_cast<int64_t>(n) * n2, n2, w.xi, n, n, n, 1);
  } else {
    std::memset(w.xi, 0, sizeof(double) * static_cast<size_t>(nn));
  }
  CopyBlock(w.ur, n2, w.ur, n, n, n, 1);
  double* pivots = nullptr;
  if (int rc = ReserveScratchDoubles(ctx, std::max(m, n), &pivots); rc != 0) return rc;
  if (complexForm) {
    CopyBlock(w.ui, n2, w.ur + nn, n, n, n, 1);
    SolveRightDivisionComplex(w.ur, w.xr, n, n, reinterpret_cast<int32_t*>(pivots), &abort);
  } else {
    SolveRightDivisionReal(w.ur, w.xr, n, n, reinterpret_cast<int32_t*>(pivots), &abort);
  }
  if (abort.halted) return kHalted;

  int32_t outputs = 0;
  if (nargout >= 2) {
    double* lr = nullptr;
    double* li = nullptr;
    if (int rc = PushNewMatrix(ctx, n, 1, &lr, complexForm ? &li : nullptr); rc != 0) return rc;
    for (int32_t i = 0; i < n; ++i) {
      lr[i] = w.hr[static_cast<int64_t>(i) * n2 + i];
      if (complexForm) li[i] = w.hi[static_cast<int64_t>(i) * n2 + i];
    }
    ++outputs;
  }
  if (nargout >= 3) {
    // M = X B (+ S).
    for (int32_t i = 0; i < n; ++i) {
      if (abort.Stop(2 * int64_t{n} * m)) return kHalted;
      for (int32_t j = 0; j < m; ++j) {
        double sum = 0;
        for (int32_t k = 0; k < n; ++k) {
          sum += w.xr[static_cast<int64_t>(i) * n + k] * b.re[static_cast<int64_t>(k) * m + j];
        }
        w.m[static_cast<int64_t>(i) * m + j] = sum;
      }
    }
    double* g = nullptr;
    if (int rc = PushNewMatrix(ctx, m, n, &g, nullptr); rc != 0) return rc;
    if (!discrete) {
      if (sp != nullptr) {
        const int64_t count = static_cast<int64_t>(n) * m;
        for (int64_t k = 0; k < count; ++k) w.m[k] += sp->re[k];
      }
      if (rp != nullptr) {
        double* piv = nullptr;
        if (int rc = ReserveScratchDoubles(ctx, std::max(m, n), &piv); rc != 0) return rc;
        SolveRightDivisionReal(rp->re, w.m, m, n, reinterpret_cast<int32_t*>(piv), &abort);
        if (abort.halted) return kHalted;
      }
      for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
          g[static_cast<int64_t>(i) * n + j] = w.m[static_cast<int64_t>(j) * m + i];
        }
      }
    } else {
      // W = R + B' M (I + B' M without R); G = W^-1 M' A.
      double* wm = nullptr;
      if (int rc = PushNewMatrix(ctx, m, m, &wm, nullptr); rc != 0) return rc;
      for (int32_t i = 0; i < m; ++i) {
        if (abort.Stop(2 * int64_t{n} * m)) return kHalted;
        for (int32_t j = 0; j < m; ++j) {
          double sum = 0;
          for (int32_t k = 0; k < n; ++k) {
            sum += b.re[static_cast<int64_t>(k) * m + i] * w.m[static_cast<int64_t>(k) * m + j];
          }
          const double base = rp != nullptr ? rp->re[static_cast<int64_t>(i) * m + j]
                                            : (i == j ? 1.0 : 0.0);
          wm[static_cast<int64_t>(i) * m + j] = base + sum;
        }
      }
      for (int32_t i = 0; i < m; ++i) {
        if (abort.Stop(2 * int64_t{n} * n)) return kHalted;
        for (int32_t j = 0; j < n; ++j) {
          double sum = 0;
          for (int32_t k = 0; k < n; ++k) {
            sum += w.m[static_cast<int64_t>(k) * m + i] * a.re[static_cast<int64_t>(k) * n + j];
          }
          g[static_cast<int64_t>(i) * n + j] = sum;
        }
      }
      double* piv = nullptr;
      if (int rc = ReserveScratchDoubles(ctx, std::max(m, n), &piv); rc != 0) return rc;
      SolveLeftDivisionReal(wm, g, m, n, reinterpret_cast<int32_t*>(piv), false, &abort);
      if (abort.halted) return kHalted;
      DropValues(ctx, 0, 1);
    }
    ++outputs;
  }
  DropValues(ctx, outputs, 4);
  DropValues(ctx, outputs + 1, nargin);
  ReverseTopValues(ctx, outputs + 1);
  return DropImaginaryPart(ctx);
}

}  // namespace qel
