// Hessenberg-Schur solution of the Sylvester equation: A to Hessenberg form,
// B to real Schur form, then column (or 2-column block) substitution.
#include "lib/linalg/sylvester.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dense_elimination.h"
#include "lib/core/matrix_product.h"
#include "lib/linalg/householder.h"
#include "lib/linalg/schur_form.h"
#include "lib/linalg/scratch_space.h"

namespace qel {
namespace {

void TransposeSquareInPlace(double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      std::swap(a[static_cast<int64_t>(i) * n + j], a[static_cast<int64_t>(j) * n + i]);
    }
  }
}

// F = -(U' W) for U n x n, W n x m; summed in increasing k per element.
// Stops at a step of k when `abort` says so.
void NegatedTransposedProduct(const double* u, const double* w, int32_t n, int32_t m, double* f,
                              KernelAbortCheck* abort) {
  std::memset(f, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(m));
  for (int32_t k = 0; k < n; ++k) {
    if (KernelStopped(abort, 2 * int64_t{n} * m)) return;
    const double* wk = w + static_cast<int64_t>(k) * m;
    for (int32_t i = 0; i < n; ++i) {
      const double uki = u[static_cast<int64_t>(k) * n + i];
      double* fi = f + static_cast<int64_t>(i) * m;
      for (int32_t j = 0; j < m; ++j) fi[j] += uki * wk[j];
    }
  }
  const int64_t count = static_cast<int64_t>(n) * m;
  for (int64_t t = 0; t < count; ++t) f[t] = -f[t];
}

// W = Y Z' for Y n x m, Z m x m. Stops at a row when `abort` says so.
void ProductWithTransposed(const double* y, const double* z, int32_t n, int32_t m, double* w,
                           KernelAbortCheck* abort) {
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 2 * int64_t{m} * m)) return;
    const double* yi = y + static_cast<int64_t>(i) * m;
    for (int32_t j = 0; j < m; ++j) {
      const double* zj = z + static_cast<int64_t>(j) * m;
      double s = 0;
      for (int32_t k = 0; k < m; ++k) s += yi[k] * zj[k];
      w[static_cast<int64_t>(i) * m + j] = s;
    }
  }
}

// Solves G x = rhs (G N x N, row stride N, destroyed; x into rhs) for a G
// with no element below its kl-th subdiagonal, by elimination with partial
// pivoting among the kl + 1 rows that can hold a pivot: O(kl N^2) instead of
// the O(N^3) of a dense solve. The rows exchanged keep that band. There is
// no singularity test: a zero pivot gives infinities or NaN.
void SolveLowerBanded(double* g, double* rhs, int32_t size, int32_t kl) {
  auto row = [g, size](int32_t r) { return g + static_cast<int64_t>(r) * size; };
  for (int32_t c = 0; c < size; ++c) {
    const int32_t last = std::min(size - 1, c + kl);
    int32_t p = c;
    for (int32_t r = c + 1; r <= last; ++r) {
      if (std::fabs(row(r)[c]) > std::fabs(row(p)[c])) p = r;
    }
    if (p != c) {
      std::swap_ranges(row(c) + c, row(c) + size, row(p) + c);
      std::swap(rhs[c], rhs[p]);
    }
    const double* pivotRow = row(c);
    for (int32_t r = c + 1; r <= last; ++r) {
      double* target = row(r);
      if (target[c] == 0) continue;
      const double m = target[c] / pivotRow[c];
      target[c] = 0;
      for (int32_t j = c + 1; j < size; ++j) target[j] -= m * pivotRow[j];
      rhs[r] -= m * rhs[c];
    }
  }
  for (int32_t i = size - 1; i >= 0; --i) {
    const double* ri = row(i);
    double v = rhs[i];
    for (int32_t j = i + 1; j < size; ++j) v -= ri[j] * rhs[j];
    rhs[i] = v / ri[i];
  }
}

}  // namespace

int64_t GetSylvesterWorkspaceSize(int32_t n, int32_t m) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int64_t mm = static_cast<int64_t>(m) * m;
  const int64_t nm = static_cast<int64_t>(n) * m;
  const int64_t work = std::max({static_cast<int64_t>(n), static_cast<int64_t>(m), nm,
                                 4 * nn + 4 * static_cast<int64_t>(n)});
  return nn + mm + nm + work;
}

bool SolveSylvesterEquation(double* a, int32_t n, double* b, int32_t m, double* c,
                            double* scratch, KernelAbortCheck* abort) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int64_t mm = static_cast<int64_t>(m) * m;
  const int64_t nm = static_cast<int64_t>(n) * m;
  double* uSlot = scratch;
  double* zSlot = uSlot + nn;
  double* y = zSlot + mm;
  double* work = y + nm;
  double* h = nullptr;   // n x n upper Hessenberg
  double* s = nullptr;   // m x m lower quasi-triangular
  double* uf = nullptr;  // A = uf H uf'
  if (b != nullptr) {
    ReduceToHessenbergHouseholder(a, n, uSlot, work, abort);
    TransposeSquareInPlace(b, m);
    if (!ComputeRealSchur(b, m, zSlot, nullptr, work, abort)) return false;
    TransposeSquareInPlace(b, m);
    h = a;
    s = b;
    uf = uSlot;
  } else {
    if (!ComputeRealSchur(a, m, zSlot, nullptr, work, abort)) return false;
    std::memcpy(uSlot, a, sizeof(double) * static_cast<size_t>(nn));
    TransposeSquareInPlace(a, m);
    h = uSlot;
    s = a;
    uf = zSlot;
  }
  // F = -(U' C Z) in C's array.
  MultiplyRealMatrixBands(n, m, m, c, zSlot, work, abort);
  NegatedTransposedProduct(uf, work, n, m, c, abort);
  // H Y + Y S = F, from the last column down. H is upper Hessenberg, so a
  // column's system H + s I has one subdiagonal, and the 2n system of a
  // 2 x 2 block of S, its unknowns interleaved, has two.
  double* g = work;
  double* rhs = g + 4 * nn;
  auto sAt = [s, m](int32_t i, int32_t j) { return s[static_cast<int64_t>(i) * m + j]; };
  int32_t e = m - 1;
  while (e >= 0) {
    // A column copies H and solves its banded system; a block, twice the size.
    if (KernelStopped(abort, 12 * int64_t{n} * n)) return false;
    const double coupling = e > 0 ? sAt(e - 1, e) : 0;
    if (e == 0 || coupling == 0 || std::isnan(coupling)) {
      std::memcpy(g, h, sizeof(double) * static_cast<size_t>(nn));
      for (int32_t i = 0; i < n; ++i) g[static_cast<int64_t>(i) * n + i] += sAt(e, e);
      for (int32_t i = 0; i < n; ++i) {
        const double* yi = y + static_cast<int64_t>(i) * m;
        double v = c[static_cast<int64_t>(i) * m + e];
        for (int32_t j = e + 1; j < m; ++j) v -= sAt(j, e) * yi[j];
        rhs[i] = v;
      }
      SolveLowerBanded(g, rhs, n, 1);
      for (int32_t i = 0; i < n; ++i) y[static_cast<int64_t>(i) * m + e] = rhs[i];
      e -= 1;
      continue;
    }
    // Unknowns (Y(i, e-1), Y(i, e)) at 2i and 2i + 1.
    const int32_t n2 = 2 * n;
    std::memset(g, 0, sizeof(double) * static_cast<size_t>(4 * nn));
    for (int32_t i = 0; i < n; ++i) {
      double* first = g + static_cast<int64_t>(2 * i) * n2;
      double* second = first + n2;
      const double* hi = h + static_cast<int64_t>(i) * n;
      for (int32_t j = i > 0 ? i - 1 : 0; j < n; ++j) {
        first[2 * j] = hi[j];
        second[2 * j + 1] = hi[j];
      }
      first[2 * i] += sAt(e - 1, e - 1);
      first[2 * i + 1] = sAt(e, e - 1);
      second[2 * i] = sAt(e - 1, e);
      second[2 * i + 1] += sAt(e, e);
    }
    for (int32_t i = 0; i < n; ++i) {
      const double* yi = y + static_cast<int64_t>(i) * m;
      double v0 = c[static_cast<int64_t>(i) * m + e - 1];
      double v1 = c[static_cast<int64_t>(i) * m + e];
      for (int32_t j = e + 1; j < m; ++j) {
        v0 -= sAt(j, e - 1) * yi[j];
        v1 -= sAt(j, e) * yi[j];
      }
      rhs[2 * i] = v0;
      rhs[2 * i + 1] = v1;
    }
    SolveLowerBanded(g, rhs, n2, 2);
    for (int32_t i = 0; i < n; ++i) {
      y[static_cast<int64_t>(i) * m + e - 1] = rhs[2 * i];
      y[static_cast<int64_t>(i) * m + e] = rhs[2 * i + 1];
    }
    e -= 2;
  }
  // X = U Y Z'.
  ProductWithTransposed(y, zSlot, n, m, work, abort);
  MultiplyRealMatrixBands(n, n, m, uf, work, c, abort);
  return !(abort != nullptr && abort->halted);
}

bool SolveDiscreteLyapunov(double* a, int32_t n, double* c, double* scratch,
                           KernelAbortCheck* abort) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* copy = scratch;
  int32_t* pivots = reinterpret_cast<int32_t*>(scratch + nn);
  std::memcpy(copy, a, sizeof(double) * static_cast<size_t>(nn));
  for (int32_t i = 0; i < n; ++i) {
    copy[static_cast<int64_t>(i) * n + i] += 1;
    a[static_cast<int64_t>(i) * n + i] -= 1;
  }
  // Ac = (A + I)^-1 (A - I) in A's array.
  SolveLeftDivisionReal(copy, a, n, n, pivots, false, abort);
  // T1 = Ac C - C over the copy; C = (T1 Ac' - T1) / 2.
  double* t1 = copy;
  MultiplyRealMatrixBands(n, n, n, a, c, t1, abort);
  for (int64_t k = 0; k < nn; ++k) t1[k] -= c[k];
  ProductWithTransposed(t1, a, n, n, c, abort);
  if (abort != nullptr && abort->halted) return false;
  for (int64_t k = 0; k < nn; ++k) c[k] = (c[k] - t1[k]) / 2;
  return SolveSylvesterEquation(a, n, nullptr, n, c, scratch, abort);
}

int Lyap(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "RR[R") != 0) return kWrongTypeRetry;
  int32_t n = 0;
  int32_t m = 0;
  double* c = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &n, &m, &c, nullptr); rc != 0) return rc;
  double* b = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  if (nargin == 3) {
    if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, &b, nullptr); rc != 0) return rc;
    if (rows != cols || rows != m) return kIncompSize;
  } else if (m != n) {
    return kIncompSize;
  }
  double* a = nullptr;
  if (int rc = GetRealMatrix(ctx, nargin - 1, &rows, &cols, &a, nullptr); rc != 0) return rc;
  if (rows != cols || rows != n) return kIncompSize;
  // An empty equation has the empty solution, C itself.
  if (n > 0 && m > 0) {
    double* scratch = nullptr;
    if (int rc = ReserveScratchDoubles(ctx, GetSylvesterWorkspaceSize(n, m), &scratch); rc != 0) {
      return rc;
    }
    KernelAbortCheck abort{.ctx = ctx};
    if (!SolveSylvesterEquation(a, n, b, m, c, scratch, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
  }
  DropValues(ctx, 1, nargin - 1);
  return kOk;
}

int Dlyap(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, "RR") != 0) return kWrongTypeRetry;
  int32_t n = 0;
  int32_t m = 0;
  double* c = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &n, &m, &c, nullptr); rc != 0) return rc;
  if (n != m) return kBadSize;
  int32_t rows = 0;
  int32_t cols = 0;
  double* a = nullptr;
  if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, &a, nullptr); rc != 0) return rc;
  if (rows != cols || rows != n) return kBadSize;
  if (n > 0) {
    double* scratch = nullptr;
    if (int rc = ReserveScratchDoubles(ctx, GetSylvesterWorkspaceSize(n, n), &scratch); rc != 0) {
      return rc;
    }
    KernelAbortCheck abort{.ctx = ctx};
    if (!SolveDiscreteLyapunov(a, n, c, scratch, &abort)) {
      return abort.halted ? kHalted : kNoConvergence;
    }
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace qel
