// Jacobi, Hessenberg-QR and balancing kernels.
#include "lib/linalg/eigen_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "lib/linalg/householder.h"
#include "lib/linalg/schur_form.h"

namespace qel {
namespace {

// Jacobi sweeps: quadratic convergence makes a handful enough; the limit
// only ends the work on input (NaN, Inf) that never settles.
constexpr int kJacobiSweeps = 50;
// Iterations of the Hessenberg QR per row of the matrix, shared by all rows.
constexpr int64_t kQrIterationsPerRow = 30;
// Balancing factors stay strictly inside (2^-49, 2^49).
constexpr double kBalanceLow = 1.7763568394002505e-15;  // 2^-49
constexpr double kBalanceHigh = 562949953421312.0;      // 2^49
// Balancing settles in a few passes; without a convergence margin the power-
// of-two steps can still cycle, and this bound ends such a cycle with a valid,
// if less balanced, similarity.
constexpr int kMaxBalancePasses = 100;

// A zero sign counts as positive, so p + SignOf(z, p) adds two numbers of one sign and cannot
// cancel; a NaN sign gives the negative branch.
inline double SignOf(double magnitude, double sign) {
  return sign >= 0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

}  // namespace

// Each rotation zeroes one element (p, q) of the upper triangle. d holds the running eigenvalues,
// b their values at the start of the sweep and z the sum of the changes since then; the diagonal
// of A itself is not updated.
void JacobiEigen(double* a, int32_t n, double* d, double* v, double* work,
                 KernelAbortCheck* abort) {
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  double* b = work;
  double* z = work + n;
  if (v != nullptr) SetIdentity(v, n);
  for (int32_t i = 0; i < n; ++i) {
    d[i] = b[i] = at(i, i);
    z[i] = 0;
  }
  const double n2 = static_cast<double>(n) * static_cast<double>(n);
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    double off = 0;
    for (int32_t p = 0; p + 1 < n; ++p) {
      for (int32_t q = p + 1; q < n; ++q) off += std::fabs(at(p, q));
    }
    if (off == 0) break;
    if (!std::isfinite(off)) {
      // A NaN or infinite element above the diagonal never passes the
      // rotation test, so the sweeps would report the diagonal as the
      // eigenvalues: the spectrum of such a matrix is not defined.
      for (int32_t i = 0; i < n; ++i) d[i] = std::numeric_limits<double>::quiet_NaN();
      if (v != nullptr) std::fill(v, v + static_cast<int64_t>(n) * n, d[0]);
      return;
    }
    // The first four sweeps skip small elements, so that work goes to the large ones first: for n
    // = 3 and off = 9 the threshold is 0.2 * 9 / 9 = 0.2. Later sweeps rotate on anything that is
    // not zero.
    const double threshold = sweep < 4 ? 0.2 * off / n2 : 0;
    for (int32_t p = 0; p + 1 < n; ++p) {
      // Row p rotates against every later row: n elements of A, and of V.
      if (KernelStopped(abort, 6 * int64_t{n - p} * n * (v != nullptr ? 2 : 1))) return;
      for (int32_t q = p + 1; q < n; ++q) {
        const double g = 100 * std::fabs(at(p, q));
        // From the sixth sweep on, an element whose hundredfold no longer changes either diagonal
        // value when added is set to zero without a rotation.
        if (sweep >= 5 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
            std::fabs(d[q]) + g == std::fabs(d[q])) {
          at(p, q) = 0;
          continue;
        }
        if (!(std::fabs(at(p, q)) > threshold)) continue;
        double h = d[q] - d[p];
        double t = 0;
        // When the gap h dwarfs the element, the tangent is at(p, q) / h to working precision, and
        // theta, whose square could overflow, is not needed.
        if (std::fabs(h) + g == std::fabs(h)) {
          t = at(p, q) / h;
        } else {
          const double theta = 0.5 * h / at(p, q);
          // This is the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the angle within 45
          // degrees. For [[2, 1], [1, 2]], h = 0 gives theta = 0 and t = 1, so d becomes 1 and 3.
          t = 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
          if (theta < 0) t = -t;
        }
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = t * c;
        const double tau = s / (1 + c);
        h = t * at(p, q);
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        at(p, q) = 0;
        // With tau = s / (1 + c), these forms equal c x - s y and s x + c y, written as small
        // corrections to the old values to limit rounding.
        auto rotate = [s, tau](double& x, double& y) {
          const double gx = x;
          const double hy = y;
          x = gx - s * (hy + tau * gx);
          y = hy + s * (gx - tau * hy);
        };
        // The three loops cover r before p, between p and q, and after q. Each picks the index
        // order that stays in the upper triangle, since the lower one is not kept up to date.
        for (int32_t r = 0; r < p; ++r) rotate(at(r, p), at(r, q));
        for (int32_t r = p + 1; r < q; ++r) rotate(at(p, r), at(r, q));
        for (int32_t r = q + 1; r < n; ++r) rotate(at(p, r), at(q, r));
        if (v != nullptr) {
          // V is kept transposed while sweeping: its columns p and q are rows.
          double* vp = v + static_cast<int64_t>(p) * n;
          double* vq = v + static_cast<int64_t>(q) * n;
          for (int32_t r = 0; r < n; ++r) rotate(vp[r], vq[r]);
        }
      }
    }
    // Rebuilding d from the value at the sweep's start plus the summed changes keeps the rounding
    // of many small updates from piling up in d.
    for (int32_t i = 0; i < n; ++i) {
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0;
    }
  }
  if (v != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = i + 1; j < n; ++j) {
        std::swap(v[static_cast<int64_t>(i) * n + j], v[static_cast<int64_t>(j) * n + i]);
      }
    }
  }
}

// Column m - 1 is cleared below row m with the largest element as pivot, so no multiplier exceeds
// 1 in size. Each row operation is paired with the inverse column operation, which keeps the
// eigenvalues.
void ToHessenberg(double* a, int32_t n, int32_t* perm, KernelAbortCheck* abort) {
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  for (int32_t m = 1; m + 1 < n; ++m) {
    if (KernelStopped(abort, 2 * int64_t{n} * (n - m))) return;
    int32_t i = m;
    double x = at(m, m - 1);
    for (int32_t j = m + 1; j < n; ++j) {
      if (std::fabs(at(j, m - 1)) > std::fabs(x)) {
        x = at(j, m - 1);
        i = j;
      }
    }
    perm[m] = i;
    if (i != m) {
      // The row swap starts at column m - 1, so multipliers stored further left stay where they
      // were written; the column swap that follows completes the similarity.
      for (int32_t j = m - 1; j < n; ++j) std::swap(at(i, j), at(m, j));
      for (int32_t j = 0; j < n; ++j) std::swap(at(j, i), at(j, m));
    }
    if (x == 0) continue;
    for (int32_t r = m + 1; r < n; ++r) {
      double y = at(r, m - 1);
      if (y == 0) continue;
      y /= x;
      at(r, m - 1) = y;
      for (int32_t j = m; j < n; ++j) at(r, j) -= y * at(m, j);
      // Subtracting y times row m from row r must be matched by adding y times column r to column
      // m, or the eigenvalues would change.
      for (int32_t j = 0; j < n; ++j) at(j, m) += y * at(j, r);
    }
  }
}

// Eigenvalues are split off from the bottom right corner: nn is the last row still active and l
// the start of the block that ends there. A block of one or two rows is solved directly, a larger
// one gets another double-shift sweep. t sums the exceptional shifts taken off the diagonal and is
// added back to each eigenvalue.
bool HessenbergQr(double* h, int32_t n, double eps, double* wr, double* wi,
                  KernelAbortCheck* abort) {
  auto at = [h, n](int32_t i, int32_t j) -> double& { return h[static_cast<int64_t>(i) * n + j]; };
  double anorm = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = std::max(i - 1, 0); j < n; ++j) anorm += std::fabs(at(i, j));
  }
  if (anorm == 0) {
    for (int32_t i = 0; i < n; ++i) wr[i] = wi[i] = 0;
    return true;
  }
  int64_t budget = kQrIterationsPerRow * n;
  double t = 0;
  int32_t nn = n - 1;
  while (nn >= 0) {
    int its = 0;
    for (;;) {
      int32_t l = nn;
      for (; l >= 1; --l) {
        double s = std::fabs(at(l - 1, l - 1)) + std::fabs(at(l, l));
        // Two zero diagonal neighbours give no scale to compare with, so an average element size
        // stands in: for nn = 3 it is anorm / 8.
        if (s == 0) {
          const double size = static_cast<double>(nn) + 1;
          s = anorm / (size * size / 2);
        }
        if (std::fabs(at(l, l - 1)) <= eps * s) break;
      }
      double x = at(nn, nn);
      if (l == nn) {
        wr[nn] = x + t;
        wi[nn] = 0;
        --nn;
        break;
      }
      double y = at(nn - 1, nn - 1);
      double w = at(nn, nn - 1) * at(nn - 1, nn);
      // The last two rows are decoupled, and their eigenvalues are x + p plus or minus sqrt(q).
      // With both diagonal elements 2 and w = 1, p = 0 and q = 1, so z = 1 and the roots are 3 and
      // 2 - 1 / 1 = 1. The second root comes from w / z to avoid cancellation. q = 0 takes the
      // other branch with zero imaginary parts.
      if (l == nn - 1) {
        const double p = 0.5 * (y - x);
        const double q = p * p + w;
        double z = std::sqrt(std::fabs(q));
        x += t;
        if (q > 0) {
          z = p + SignOf(z, p);
          wr[nn - 1] = x + z;
          wr[nn] = x - w / z;
          wi[nn - 1] = 0;
          wi[nn] = 0;
        } else {
          wr[nn - 1] = wr[nn] = x + p;
          wi[nn - 1] = z;
          wi[nn] = -z;
        }
        nn -= 2;
        break;
      }
      if (budget <= 0) return false;
      --budget;
      // An iteration sweeps rows and columns l .. nn of the whole matrix.
      if (KernelStopped(abort, 10 * int64_t{n} * (nn - l + 1))) return false;
      // Ten or twenty sweeps without a deflation suggest a cycle. Subtracting x from the active
      // diagonal and replacing the usual shifts breaks it; t remembers x so that the eigenvalues
      // can be corrected.
      if (its == 10 || its == 20) {
        t += x;
        for (int32_t i = 0; i <= nn; ++i) at(i, i) -= x;
        const double s = std::fabs(at(nn, nn - 1)) + std::fabs(at(nn - 1, nn - 2));
        x = y = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++its;
      int32_t m = nn - 2;
      double p = 0;
      double q = 0;
      double r = 0;
      double z = 0;
      // The sweep may start at a row m below l if two consecutive subdiagonal elements are small
      // enough together. p, q and r are the scaled first column of the double-shift product there.
      // Dividing by at(m + 1, m) works because the search for l has already rejected a negligible
      // element in that place.
      for (; m >= l; --m) {
        z = at(m, m);
        r = x - z;
        double s = y - z;
        p = (r * s - w) / at(m + 1, m) + at(m, m + 1);
        q = at(m + 1, m + 1) - z - r - s;
        r = at(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        const double u = std::fabs(at(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        const double v = std::fabs(p) * (std::fabs(at(m - 1, m - 1)) + std::fabs(z) +
                                         std::fabs(at(m + 1, m + 1)));
        if (u <= eps * v) break;
      }
      // The sweep reads these two diagonals as part of its bulge, and they may still hold
      // multipliers left by ToHessenberg or remains of earlier sweeps, so they must be zero first.
      for (int32_t i = m + 2; i <= nn; ++i) {
        at(i, i - 2) = 0;
        if (i != m + 2) at(i, i - 3) = 0;
      }
      for (int32_t k = m; k <= nn - 1; ++k) {
        if (k != m) {
          p = at(k, k - 1);
          q = at(k + 1, k - 1);
          // The last step has just two rows left, so its reflector has no third component.
          r = k != nn - 1 ? at(k + 2, k - 1) : 0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x == 0) continue;
          p /= x;
          q /= x;
          r /= x;
        }
        const double s = SignOf(std::sqrt(p * p + q * q + r * r), p);
        if (s == 0) continue;
        // At the first step the column left of the block has nothing to eliminate; when the sweep
        // starts below l, the reflection reduces to a change of sign there.
        if (k == m) {
          if (l != m) at(k, k - 1) = -at(k, k - 1);
        } else {
          at(k, k - 1) = -s * x;
        }
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        // Updates stay in rows l and columns up to nn, because eigenvalues alone are wanted and
        // the parts outside the block no longer affect them.
        for (int32_t j = k; j <= nn; ++j) {
          double pp = at(k, j) + q * at(k + 1, j);
          if (k != nn - 1) {
            pp += r * at(k + 2, j);
            at(k + 2, j) -= pp * z;
          }
          at(k + 1, j) -= pp * y;
          at(k, j) -= pp * x;
        }
        const int32_t last = std::min(nn, k + 3);
        for (int32_t i = l; i <= last; ++i) {
          double pp = x * at(i, k) + y * at(i, k + 1);
          if (k != nn - 1) {
            pp += z * at(i, k + 2);
            at(i, k + 2) -= pp * r;
          }
          at(i, k + 1) -= pp * q;
          at(i, k) -= pp;
        }
      }
    }
  }
  return true;
}

bool EigHessenbergQR(double* a, int32_t n, int32_t* scratch, double* wr, double* wi,
                     KernelAbortCheck* abort) {
  ToHessenberg(a, n, scratch, abort);
  // ToHessenberg returns nothing, so the halted flag is the one sign that it stopped early; a
  // half-reduced matrix must not go on to the iteration.
  if (abort != nullptr && abort->halted) return false;
  return HessenbergQr(a, n, kDoubleEps, wr, wi, abort);
}

// Each pass compares the absolute sums of column i and row i, taken over both matrices together,
// and scales the column by g and the row by 1 / g until a pass changes nothing.
void BalanceMatrix(double* a, double* b, int32_t n, double* d) {
  for (int32_t i = 0; i < n; ++i) d[i] = 1;
  for (int pass = 0; pass < kMaxBalancePasses; ++pass) {
    bool changed = false;
    for (int32_t i = 0; i < n; ++i) {
      double c = 0;
      double cmax = 0;
      double r = 0;
      double rmax = 0;
      for (double* m : {a, b}) {
        if (m == nullptr) continue;
        for (int32_t j = 0; j < n; ++j) {
          const double x = std::fabs(m[static_cast<int64_t>(j) * n + i]);
          c += x;
          cmax = std::max(cmax, x);
          const double y = std::fabs(m[static_cast<int64_t>(i) * n + j]);
          r += y;
          rmax = std::max(rmax, y);
        }
      }
      if (c == 0 || r == 0) continue;
      double g = 1;
      if (c >= r) {
        // Each step halves the column sum and doubles the row sum until they are within a factor
        // of two. For c = 16 and r = 1 the pairs are 8 and 2, then 4 and 4, so g = 1/4.
        while (2 * r < c && g > kBalanceLow && cmax > kBalanceLow && r < kBalanceHigh) {
          g /= 2;
          c /= 2;
          cmax /= 2;
          r *= 2;
        }
      } else {
        while (2 * c < r && g < kBalanceHigh && c < kBalanceHigh && rmax > kBalanceLow) {
          g *= 2;
          c *= 2;
          r /= 2;
          rmax /= 2;
        }
      }
      if (g == 1) continue;
      const double h = g * d[i];
      // A step that would push the accumulated factor out of its range is skipped whole, so d and
      // the matrices stay in agreement.
      if (!(h > kBalanceLow && h < kBalanceHigh)) continue;
      d[i] = h;
      const double inv = 1 / g;
      for (double* m : {a, b}) {
        if (m == nullptr) continue;
        for (int32_t j = 0; j < n; ++j) m[static_cast<int64_t>(j) * n + i] *= g;
        double* row = m + static_cast<int64_t>(i) * n;
        for (int32_t j = 0; j < n; ++j) row[j] *= inv;
      }
      changed = true;
    }
    if (!changed) return;
  }
}

}  // namespace qel
