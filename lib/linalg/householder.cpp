// Householder reflectors and the Hessenberg and QR reductions built on them.
#include "lib/linalg/householder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"

namespace qel {
namespace {

// Columns whose reflector sums are kept while the rows are walked once, so
// that a left application reads every row contiguously.
constexpr int32_t kColumnBlock = 16;

// Column pivoting of step s of a QR factorisation: the column from s on
// with the largest remaining squared norm (the first of equal ones). Its
// norm and perm entry move to place s, and it is returned for the caller to
// swap with column s (s itself when no swap is needed); -1 when every
// remaining column is zero, which ends the factorisation.
int32_t PickPivotColumn(double* norm2, int32_t* perm, int32_t s, int32_t n) {
  // The strict comparison keeps the leftmost of equal norms. For norm2 = {4, 9, 9}, s = 0 and perm
  // still the identity, j becomes 1, and the swap leaves norm2 = {9, 4, 9} and perm = {1, 0, 2}.
  int32_t j = s;
  double best = norm2[s];
  for (int32_t t = s + 1; t < n; ++t) {
    if (norm2[t] > best) {
      best = norm2[t];
      j = t;
    }
  }
  if (best == 0) return -1;
  if (j != s) {
    std::swap(perm[s], perm[j]);
    // The displaced column's norm follows it to place j, because later steps still choose among
    // the entries after s.
    norm2[j] = norm2[s];
    norm2[s] = best;
  }
  return j;
}

}  // namespace

// Works out H A as A - beta v (v^T A): w holds one scaled sum per column, then each row loses its
// own entry of v times w. A column's sum must be complete before any of its elements change, as it
// needs the old values of every row in the range.
void ApplyHouseholderLeftFromColumn(double* a, int32_t n, const double* v, double beta, int32_t r0,
                         int32_t re, int32_t c0) {
  if (re - r0 == 3) {
    // The reflectors of the Schur sweeps: one pass over three rows.
    double* x = a + static_cast<int64_t>(r0) * n;
    double* y = x + n;
    double* z = y + n;
    for (int32_t j = c0; j < n; ++j) {
      // The leading 0 starts the sum the way the zeroed w[] of the general path does, so a first
      // product of -0 turns into +0 in both.
      const double w = (0 + v[0] * x[j] + v[1] * y[j] + v[2] * z[j]) * beta;
      x[j] -= w * v[0];
      y[j] -= w * v[1];
      z[j] -= w * v[2];
    }
    return;
  }
  // With c0 = 3 and n = 40 the blocks start at columns 3, 19 and 35 and are 16, 16 and 5 wide. A
  // c0 of n or more changes nothing.
  for (int32_t jb = c0; jb < n; jb += kColumnBlock) {
    const int32_t width = std::min(kColumnBlock, n - jb);
    double w[kColumnBlock] = {};
    for (int32_t i = r0; i < re; ++i) {
      const double vi = v[i - r0];
      const double* row = a + static_cast<int64_t>(i) * n + jb;
      for (int32_t j = 0; j < width; ++j) w[j] += vi * row[j];
    }
    for (int32_t j = 0; j < width; ++j) w[j] *= beta;
    for (int32_t i = r0; i < re; ++i) {
      const double vi = v[i - r0];
      double* row = a + static_cast<int64_t>(i) * n + jb;
      for (int32_t j = 0; j < width; ++j) row[j] -= w[j] * vi;
    }
  }
}

// The complex H A is A - beta v (v^H A), so v is conjugated while the sums are gathered and used
// plain when they are subtracted. Moving the conjugate to the other pass would apply I - beta
// conj(v) v^T instead.
void ApplyComplexHouseholderLeftFromColumn(double* ar, double* ai, int32_t n, const double* vr,
                                const double* vi, double beta, int32_t r0, int32_t re,
                                int32_t c0) {
  if (re - r0 == 3) {
    // The reflectors of the Schur sweeps: one pass over three rows.
    const int64_t base = static_cast<int64_t>(r0) * n;
    double* xr[3] = {ar + base, ar + base + n, ar + base + 2 * static_cast<int64_t>(n)};
    double* xi[3] = {ai + base, ai + base + n, ai + base + 2 * static_cast<int64_t>(n)};
    for (int32_t j = c0; j < n; ++j) {
      double wr = 0;
      double wi = 0;
      for (int k = 0; k < 3; ++k) {
        wr += vr[k] * xr[k][j] + vi[k] * xi[k][j];
        wi += vr[k] * xi[k][j] - vi[k] * xr[k][j];
      }
      wr *= beta;
      wi *= beta;
      for (int k = 0; k < 3; ++k) {
        xr[k][j] -= vr[k] * wr - vi[k] * wi;
        xi[k][j] -= vr[k] * wi + vi[k] * wr;
      }
    }
    return;
  }
  for (int32_t jb = c0; jb < n; jb += kColumnBlock) {
    const int32_t width = std::min(kColumnBlock, n - jb);
    double wr[kColumnBlock] = {};
    double wi[kColumnBlock] = {};
    for (int32_t i = r0; i < re; ++i) {
      const double pr = vr[i - r0];
      const double pi = vi[i - r0];
      const int64_t base = static_cast<int64_t>(i) * n + jb;
      for (int32_t j = 0; j < width; ++j) {
        // conj(v_i) * a_ij
        wr[j] += pr * ar[base + j] + pi * ai[base + j];
        wi[j] += pr * ai[base + j] - pi * ar[base + j];
      }
    }
    for (int32_t j = 0; j < width; ++j) {
      wr[j] *= beta;
      wi[j] *= beta;
    }
    for (int32_t i = r0; i < re; ++i) {
      const double pr = vr[i - r0];
      const double pi = vi[i - r0];
      const int64_t base = static_cast<int64_t>(i) * n + jb;
      for (int32_t j = 0; j < width; ++j) {
        ar[base + j] -= pr * wr[j] - pi * wi[j];
        ai[base + j] -= pr * wi[j] + pi * wr[j];
      }
    }
  }
}

void SetIdentity(double* a, int32_t n) {
  // All-zero bytes read as 0.0 in an IEEE double. Both factors are widened first, so the byte
  // count is not computed in 32-bit int.
  std::memset(a, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) a[static_cast<int64_t>(i) * n + i] = 1;
}

// For x = (3, 4): mx = 4, the scaled v is (0.75, 1), f = 1.25, beta = 1 / (1.25 * 2) = 0.4 and
// v[0] ends as 2. Applying it, v^T x = 10, times beta is 4, and x - 4 v = (-5, 0).
void MakeHouseholderVector(const double* x, int32_t count, int32_t stride, double* v,
                           double* beta) {
  double mx = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double ax = std::fabs(x[static_cast<int64_t>(i) * stride]);
    // The negated test lets a NaN through, so that it reaches the result.
    if (!(ax <= mx)) mx = ax;
  }
  // An empty or zero x needs no reflection: with v = 0 the appliers subtract nothing, so H acts as
  // the identity. Leaving here also avoids dividing by a zero mx.
  if (count <= 0 || mx == 0) {
    for (int32_t i = 0; i < count; ++i) v[i] = 0;
    *beta = 1;
    return;
  }
  // Scaling by the largest magnitude keeps the squares of very large or very small finite elements
  // from overflowing or vanishing. H is unaffected, because beta is derived from the same scaled
  // v.
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    v[i] = x[static_cast<int64_t>(i) * stride] / mx;
    sum += v[i] * v[i];
  }
  // beta has to equal 2 / (v^T v) for the finished v. Raising |v[0]| by f makes v^T v equal to 2 f
  // (|v0| + f), with v0 the old value, so beta is computed before v[0] changes.
  const double f = std::sqrt(sum);
  *beta = 1 / (f * (std::fabs(v[0]) + f));
  // Moving v[0] away from zero avoids subtracting two nearly equal numbers when x already points
  // almost along e1.
  v[0] = v[0] >= 0 ? v[0] + f : v[0] - f;
}

void ApplyHouseholderLeft(double* a, int32_t rows, int32_t n, const double* v, double beta,
                          int32_t r0, int32_t r1) {
  ApplyHouseholderLeftFromColumn(a, n, v, beta, r0, std::min(rows, r1), 0);
}

void ApplyHouseholderRight(double* a, int32_t rows, int32_t n, const double* v, double beta,
                           int32_t c0, int32_t c1) {
  // A H is A - beta (A v) v^T, in which each row depends on itself alone, so one scalar w per row
  // is enough. v is indexed from c0: v[0] belongs to column c0.
  const int32_t ce = std::min(n, c1);
  for (int32_t r = 0; r < rows; ++r) {
    double* row = a + static_cast<int64_t>(r) * n;
    double w = 0;
    for (int32_t j = c0; j < ce; ++j) w += row[j] * v[j - c0];
    w *= beta;
    for (int32_t j = c0; j < ce; ++j) row[j] -= w * v[j - c0];
  }
}

// For x = (3i, 4): the scale is 4, the scaled v is (0.75i, 1), d = 1.25, a0 = 0.75, beta = 0.4,
// and v[0] grows to 2i. Then v^H x = 10, and x - 4 v = (-5i, 0): the result keeps the phase of x0,
// negated, and is not made real.
void MakeComplexHouseholderVector(const double* xr, const double* xi, int32_t count,
                                  int32_t stride, double* vr, double* vi, double* beta) {
  double mx2 = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t k = static_cast<int64_t>(i) * stride;
    const double m2 = xr[k] * xr[k] + xi[k] * xi[k];
    if (!(m2 <= mx2)) mx2 = m2;
  }
  if (count <= 0 || mx2 == 0) {
    for (int32_t i = 0; i < count; ++i) vr[i] = vi[i] = 0;
    *beta = 1;
    return;
  }
  const double scale = std::sqrt(mx2);
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t k = static_cast<int64_t>(i) * stride;
    vr[i] = xr[k] / scale;
    vi[i] = xi[k] / scale;
    sum += vr[i] * vr[i] + vi[i] * vi[i];
  }
  const double d = std::sqrt(sum);
  const double a0 = std::hypot(vr[0], vi[0]);
  *beta = 1 / (d * (a0 + d));
  // Multiplying by 1 + d / a0 lengthens v[0] by d without turning its phase, the complex form of
  // adding f with the sign of v[0]. A zero v[0] has no phase and would divide by zero, so it
  // becomes the real number d.
  if (a0 != 0) {
    const double g = 1 + d / a0;
    vr[0] *= g;
    vi[0] *= g;
  } else {
    vr[0] = d;
  }
}

void ApplyComplexHouseholderLeft(double* ar, double* ai, int32_t rows, int32_t n, const double* vr,
                                 const double* vi, double beta, int32_t r0, int32_t r1) {
  ApplyComplexHouseholderLeftFromColumn(ar, ai, n, vr, vi, beta, r0, std::min(rows, r1), 0);
}

void ApplyComplexHouseholderRight(double* ar, double* ai, int32_t rows, int32_t n,
                                  const double* vr, const double* vi, double beta, int32_t c0,
                                  int32_t c1) {
  // On this side the conjugate belongs in the second pass, since A H = A - beta (A v) v^H.
  const int32_t ce = std::min(n, c1);
  for (int32_t r = 0; r < rows; ++r) {
    double* pr = ar + static_cast<int64_t>(r) * n;
    double* pi = ai + static_cast<int64_t>(r) * n;
    double wr = 0;
    double wi = 0;
    for (int32_t j = c0; j < ce; ++j) {
      // a_j * v_j
      wr += pr[j] * vr[j - c0] - pi[j] * vi[j - c0];
      wi += pr[j] * vi[j - c0] + pi[j] * vr[j - c0];
    }
    wr *= beta;
    wi *= beta;
    for (int32_t j = c0; j < ce; ++j) {
      // (beta w) * conj(v_j)
      pr[j] -= wr * vr[j - c0] + wi * vi[j - c0];
      pi[j] -= wi * vr[j - c0] - wr * vi[j - c0];
    }
  }
}

void ReduceToHessenbergHouseholder(double* a, int32_t n, double* q, double* work,
                                   KernelAbortCheck* abort) {
  if (q != nullptr) SetIdentity(q, n);
  // Step k clears column k below the subdiagonal, so n = 4 takes steps 0 and 1. For n of 2 or less
  // nothing is done and Q stays the identity.
  for (int32_t k = 0; k + 2 < n; ++k) {
    // Polling before the step touches anything means a stop here never leaves a reflector applied
    // to A but not to Q.
    if (KernelStopped(abort, 6 * int64_t{n} * (n - k))) return;
    double beta = 1;
    MakeHouseholderVector(a + static_cast<int64_t>(k + 1) * n + k, n - k - 1, n, work, &beta);
    // Columns left of k are already zero in rows k + 1 and below.
    ApplyHouseholderLeftFromColumn(a, n, work, beta, k + 1, n, k);
    // These entries are zero in exact arithmetic; storing 0 removes the rounding residue.
    for (int32_t i = k + 2; i < n; ++i) a[static_cast<int64_t>(i) * n + k] = 0;
    // The second half of the similarity H A H. It starts at column k + 1, so it cannot refill the
    // zeros just made in column k; a reflector that began at row k would.
    ApplyHouseholderRight(a, n, n, work, beta, k + 1, n);
    // Q collects the reflectors in order as H0 H1 ..., which is what A = Q H Q^T needs.
    if (q != nullptr) ApplyHouseholderRight(q, n, n, work, beta, k + 1, n);
  }
}

void ReduceToComplexHessenberg(double* ar, double* ai, int32_t n, double* qr, double* qi,
                               double* work, KernelAbortCheck* abort) {
  const bool withQ = qr != nullptr && qi != nullptr;
  if (withQ) {
    SetIdentity(qr, n);
    std::memset(qi, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  }
  // The first n doubles of work hold the real plane of v, the next n the imaginary plane.
  double* vr = work;
  double* vi = work + n;
  for (int32_t k = 0; k + 2 < n; ++k) {
    if (KernelStopped(abort, 16 * int64_t{n} * (n - k))) return;
    double beta = 1;
    const int64_t at = static_cast<int64_t>(k + 1) * n + k;
    // The subdiagonal entry this leaves at row k + 1 is in general complex, since the reflector
    // keeps the phase.
    MakeComplexHouseholderVector(ar + at, ai + at, n - k - 1, n, vr, vi, &beta);
    ApplyComplexHouseholderLeftFromColumn(ar, ai, n, vr, vi, beta, k + 1, n, k);
    for (int32_t i = k + 2; i < n; ++i) {
      ar[static_cast<int64_t>(i) * n + k] = 0;
      ai[static_cast<int64_t>(i) * n + k] = 0;
    }
    ApplyComplexHouseholderRight(ar, ai, n, n, vr, vi, beta, k + 1, n);
    if (withQ) ApplyComplexHouseholderRight(qr, qi, n, n, vr, vi, beta, k + 1, n);
  }
}

void HouseholderQr(double* a, int32_t m, int32_t n, double* q, int32_t* perm, double* work,
                   KernelAbortCheck* abort) {
  // work holds v in its first m doubles and, with perm, the n running column norms behind it.
  double* v = work;
  double* norm2 = work + m;
  if (perm != nullptr) {
    // perm starts as the identity and is only ever changed by swaps, so it remains a full
    // permutation even when the loop ends early.
    for (int32_t j = 0; j < n; ++j) {
      perm[j] = j;
      norm2[j] = 0;
    }
    for (int32_t i = 0; i < m; ++i) {
      const double* row = a + static_cast<int64_t>(i) * n;
      for (int32_t j = 0; j < n; ++j) norm2[j] += row[j] * row[j];
    }
  }
  if (q != nullptr) SetIdentity(q, m);
  // When m <= n the last step reflects a single element, which only flips its sign: 5 gives v = 2,
  // beta = 0.5 and becomes -5.
  const int32_t steps = std::min(m, n);
  for (int32_t s = 0; s < steps; ++s) {
    // Reflector s updates the trailing (m - s) x (n - s) block and m rows of Q.
    if (KernelStopped(abort, 4 * int64_t{m - s} * (n - s + (q != nullptr ? m : 0)))) return;
    if (perm != nullptr) {
      const int32_t j = PickPivotColumn(norm2, perm, s, n);
      if (j < 0) break;
      if (j != s) {
        // All m rows are swapped, including the finished rows of R above s; otherwise A P = Q R
        // would fail for those rows.
        for (int32_t i = 0; i < m; ++i) {
          double* row = a + static_cast<int64_t>(i) * n;
          std::swap(row[s], row[j]);
        }
      }
    }
    double beta = 1;
    MakeHouseholderVector(a + static_cast<int64_t>(s) * n + s, m - s, n, v, &beta);
    // Columns left of s hold only the residue below the diagonal, cleared at the end.
    ApplyHouseholderLeftFromColumn(a, n, v, beta, s, m, s);
    // A reflection preserves each column's norm over rows s and below, so taking off the square of
    // the new row s entry leaves the norm below it, up to rounding: 25 with an entry of -3 leaves
    // 16. This must follow the left application, whose result it reads, and saves summing the
    // columns again.
    if (perm != nullptr) {
      const double* row = a + static_cast<int64_t>(s) * n;
      for (int32_t t = s + 1; t < n; ++t) norm2[t] -= row[t] * row[t];
    }
    // Q is m x m, so its row stride is m and not n.
    if (q != nullptr) ApplyHouseholderRight(q, m, m, v, beta, s, m);
  }
  // For m = 4 and n = 2, rows 1, 2 and 3 have 1, 2 and 2 entries cleared. A stop returns before
  // this, leaving the residue in place.
  for (int32_t i = 1; i < m; ++i) {
    const int32_t end = std::min(i, n);
    for (int32_t c = 0; c < end; ++c) a[static_cast<int64_t>(i) * n + c] = 0;
  }
}

void ComplexHouseholderQr(double* ar, double* ai, int32_t m, int32_t n, double* qr, double* qi,
                          int32_t* perm, double* work, KernelAbortCheck* abort) {
  // Three parts share work: vr at 0, vi at m and, with perm, the norms at 2m.
  double* vr = work;
  double* vi = work + m;
  double* norm2 = work + 2 * static_cast<int64_t>(m);
  if (perm != nullptr) {
    for (int32_t j = 0; j < n; ++j) {
      perm[j] = j;
      norm2[j] = 0;
    }
    for (int32_t i = 0; i < m; ++i) {
      const int64_t base = static_cast<int64_t>(i) * n;
      for (int32_t j = 0; j < n; ++j) {
        norm2[j] += ar[base + j] * ar[base + j] + ai[base + j] * ai[base + j];
      }
    }
  }
  const bool withQ = qr != nullptr && qi != nullptr;
  if (withQ) {
    SetIdentity(qr, m);
    std::memset(qi, 0, sizeof(double) * static_cast<size_t>(m) * static_cast<size_t>(m));
  }
  const int32_t steps = std::min(m, n);
  for (int32_t s = 0; s < steps; ++s) {
    if (KernelStopped(abort, 16 * int64_t{m - s} * (n - s + (withQ ? m : 0)))) return;
    if (perm != nullptr) {
      // The norms are sums of squared moduli and therefore real, so the real pivot search serves
      // here too.
      const int32_t j = PickPivotColumn(norm2, perm, s, n);
      if (j < 0) break;
      if (j != s) {
        for (int32_t i = 0; i < m; ++i) {
          const int64_t base = static_cast<int64_t>(i) * n;
          std::swap(ar[base + s], ar[base + j]);
          std::swap(ai[base + s], ai[base + j]);
        }
      }
    }
    double beta = 1;
    const int64_t at = static_cast<int64_t>(s) * n + s;
    // The diagonal of R comes out with the negated phase of the element it replaces, so it is not
    // real in general.
    MakeComplexHouseholderVector(ar + at, ai + at, m - s, n, vr, vi, &beta);
    ApplyComplexHouseholderLeftFromColumn(ar, ai, n, vr, vi, beta, s, m, s);
    if (perm != nullptr) {
      const int64_t base = static_cast<int64_t>(s) * n;
      for (int32_t t = s + 1; t < n; ++t) {
        norm2[t] -= ar[base + t] * ar[base + t] + ai[base + t] * ai[base + t];
      }
    }
    // As in the real version, Q takes the reflector from the right, on columns s and up, with row
    // stride m.
    if (withQ) ApplyComplexHouseholderRight(qr, qi, m, m, vr, vi, beta, s, m);
  }
  for (int32_t i = 1; i < m; ++i) {
    const int32_t end = std::min(i, n);
    for (int32_t c = 0; c < end; ++c) {
      ar[static_cast<int64_t>(i) * n + c] = 0;
      ai[static_cast<int64_t>(i) * n + c] = 0;
    }
  }
}

}  // namespace qel
