// Golub-Reinsch and Businger-Golub singular value decompositions.
#include "lib/linalg/singular_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "lib/linalg/schur_form.h"

namespace qel {
namespace {

// QR passes per singular value of the real algorithm; convergence is cubic
// and a handful suffices.
constexpr int kRealSvdPasses = 30;
// QR steps per singular value of the complex algorithm.
constexpr int kComplexSvdSteps = 70;
// Columns below this squared size get no Householder transformation.
constexpr double kComplexSvdTiny = 1.0020959530862092e-292;
// Columns whose reflector sums are kept while the rows are walked once.
constexpr int32_t kColumnBlock = 16;

// A zero sign counts as positive, so the result keeps the full magnitude even when the reference
// value is 0. The Householder steps and the shift formulas rely on that to add numbers of equal
// sign instead of cancelling them.
inline double SignLike(double magnitude, double sign) {
  return sign >= 0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Plane rotation of columns p and q (c, s) over `rows` rows of a matrix with
// row stride ld: x' = x c + y s, y' = y c - x s.
void RotateColumnPair(double* a, int32_t rows, int32_t ld, int32_t p, int32_t q, double c,
                      double s) {
  // Both elements are read before either is written, because each new value needs both old ones.
  // The same routine serves U and V: the caller passes the row count and the stride, which differ
  // when a matrix has more columns than take part in the rotations.
  for (int32_t r = 0; r < rows; ++r) {
    double* row = a + static_cast<int64_t>(r) * ld;
    const double x = row[p];
    const double y = row[q];
    row[p] = x * c + y * s;
    row[q] = y * c - x * s;
  }
}

void SwapColumns(double* a, int32_t rows, int32_t ld, int32_t p, int32_t q) {
  for (int32_t r = 0; r < rows; ++r) std::swap(a[static_cast<int64_t>(r) * ld + p],
                                                a[static_cast<int64_t>(r) * ld + q]);
}

// Sorts n values into decreasing order (Shell sort, gaps 1, 4, 13, ...).
void SortDecreasing(double* w, int32_t n) {
  // The gap grows until it reaches n / 3, and integer division by 3 then retraces the same
  // sequence. For n = 15 it grows 1, 4, 13 and the passes run with 13, 4 and 1. The last pass is a
  // plain insertion sort, which completes the order; n below 2 leaves the array untouched.
  int32_t gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  for (; gap >= 1; gap /= 3) {
    for (int32_t i = gap; i < n; ++i) {
      const double x = w[i];
      int32_t j = i;
      while (j >= gap && w[j - gap] < x) {
        w[j] = w[j - gap];
        j -= gap;
      }
      w[j] = x;
    }
  }
}

}  // namespace

// Dividing by the larger magnitude keeps the squared ratio at or below 1, so no intermediate
// square overflows where the result itself would fit. For 3 and 4 the ratio is 0.75 and the result
// 4 * 1.25 = 5. The test for y != 0 is reached only when x <= y, so it covers the case of two
// zeros.
double SafeHypot(double a, double b) {
  const double x = std::fabs(a);
  const double y = std::fabs(b);
  if (x > y) {
    const double r = y / x;
    return x * std::sqrt(1 + r * r);
  }
  if (y != 0) {
    const double r = x / y;
    return y * std::sqrt(1 + r * r);
  }
  return 0;
}

// Alternating reflectors from left and right reduce A to bidiagonal form (w the diagonal, rv1 the
// superdiagonal) and stay stored in the entries they cleared. They are then multiplied out into V
// and, in place of A, into U, and QR passes drive rv1 to zero. work holds n doubles. False means
// either a stop, which leaves everything partial, or a value that did not converge, in which case
// all values are still finished and sorted. With v null the columns of a are not reordered, so
// they do not correspond to the sorted w.
bool ComputeSingularValues(double* a, int32_t m, int32_t n, double* w, double* v, double* work,
                           KernelAbortCheck* abort) {
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  auto vat = [v, n](int32_t i, int32_t j) -> double& { return v[static_cast<int64_t>(i) * n + j]; };
  double* rv1 = work;
  double g = 0;
  double scale = 0;
  double anorm = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 4 * int64_t{m} * (n - i))) return false;
    const int32_t l = i + 1;
    // scale and g still belong to the row step of the previous round, so this stores the
    // superdiagonal element left of column i. In the first round both are 0, which gives the
    // rv1[0] = 0 that later ends the split search.
    rv1[i] = scale * g;
    g = 0;
    double s = 0;
    scale = 0;
    if (i < m) {
      for (int32_t k = i; k < m; ++k) scale += std::fabs(at(k, i));
      // Scaling by the sum of magnitudes keeps the squares in range. A column that is already zero
      // gets no reflector and leaves w[i] = 0, which the accumulation of U tests for.
      if (scale != 0) {
        for (int32_t k = i; k < m; ++k) {
          at(k, i) /= scale;
          s += at(k, i) * at(k, i);
        }
        double f = at(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes. For the column (3, 4) scale is
        // 7, f is 3/7 and g is -5/7, so w[i] becomes 7 * -5/7 = -5. Negative diagonal values are
        // allowed here and are turned positive after convergence.
        g = -SignLike(std::sqrt(s), f);
        const double h = f * g - s;
        at(i, i) = f - g;
        // The projections of the later columns, summed row by row into w's
        // unused tail so that every row is read contiguously.
        for (int32_t j = l; j < n; ++j) w[j] = 0;
        for (int32_t k = i; k < m; ++k) {
          const double aki = at(k, i);
          const double* row = a + static_cast<int64_t>(k) * n;
          for (int32_t j = l; j < n; ++j) w[j] += aki * row[j];
        }
        // h equals g * (f - g), which is negative whenever the scaled column is not zero, so the
        // division is defined. Dividing by it here lets the update below add instead of subtract.
        for (int32_t j = l; j < n; ++j) w[j] /= h;
        for (int32_t k = i; k < m; ++k) {
          const double aki = at(k, i);
          double* row = a + static_cast<int64_t>(k) * n;
          for (int32_t j = l; j < n; ++j) row[j] += w[j] * aki;
        }
        // The stored reflector goes back to the original scale, because the accumulation of U
        // combines it with w[i], which is unscaled too.
        for (int32_t k = i; k < m; ++k) at(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0;
    s = 0;
    scale = 0;
    if (i < m && i != n - 1) {
      for (int32_t k = l; k < n; ++k) scale += std::fabs(at(i, k));
      if (scale != 0) {
        for (int32_t k = l; k < n; ++k) {
          at(i, k) /= scale;
          s += at(i, k) * at(i, k);
        }
        double f = at(i, l);
        g = -SignLike(std::sqrt(s), f);
        const double h = f * g - s;
        at(i, l) = f - g;
        // The tail of rv1 is free at this point and holds the row reflector divided by h. Its
        // first element is replaced by the true superdiagonal at the start of the next round, the
        // rest by later rounds.
        for (int32_t k = l; k < n; ++k) rv1[k] = at(i, k) / h;
        for (int32_t j = l; j < m; ++j) {
          double* row = a + static_cast<int64_t>(j) * n;
          double sum = 0;
          for (int32_t k = l; k < n; ++k) sum += row[k] * at(i, k);
          for (int32_t k = l; k < n; ++k) row[k] += sum * rv1[k];
        }
        for (int32_t k = l; k < n; ++k) at(i, k) *= scale;
      }
    }
    // anorm sets the scale for the convergence tests below: a value counts as negligible when
    // adding it to anorm does not change anorm in double precision.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }
  if (v != nullptr) {
    int32_t l = n;
    for (int32_t i = n - 1; i >= 0; --i) {
      if (KernelStopped(abort, 4 * int64_t{n} * (n - i))) return false;
      if (i < n - 1) {
        // g is rv1[i + 1] from the round before, the element the row reflector i produced. It is 0
        // when no such reflector exists, and this also holds for i >= m, so rows beyond the m rows
        // of A are not read.
        if (g != 0) {
          // Dividing twice rather than by the product at(i, l) * g avoids an underflow of that
          // product. Column i of V now holds the reflector divided by its h, ready for the update
          // of the trailing block.
          for (int32_t j = l; j < n; ++j) vat(j, i) = (at(i, j) / at(i, l)) / g;
          // Row i of V right of the diagonal is not yet written: it gathers
          // the projections, row by row.
          double* acc = v + static_cast<int64_t>(i) * n;
          for (int32_t j = l; j < n; ++j) acc[j] = 0;
          for (int32_t k = l; k < n; ++k) {
            const double aik = at(i, k);
            const double* row = v + static_cast<int64_t>(k) * n;
            for (int32_t j = l; j < n; ++j) acc[j] += aik * row[j];
          }
          for (int32_t k = l; k < n; ++k) {
            const double vki = vat(k, i);
            double* row = v + static_cast<int64_t>(k) * n;
            for (int32_t j = l; j < n; ++j) row[j] += acc[j] * vki;
          }
        }
        for (int32_t j = l; j < n; ++j) vat(i, j) = vat(j, i) = 0;
      }
      vat(i, i) = 1;
      g = rv1[i];
      l = i;
    }
  }
  // U is built from the last reflector to the first, so each one touches only the trailing block
  // that is already filled. V has to be finished before this loop, because clearing row i destroys
  // the row reflector stored right of the diagonal.
  for (int32_t i = std::min(m, n) - 1; i >= 0; --i) {
    if (KernelStopped(abort, 4 * int64_t{m} * (n - i))) return false;
    const int32_t l = i + 1;
    g = w[i];
    double* rowi = a + static_cast<int64_t>(i) * n;
    for (int32_t j = l; j < n; ++j) rowi[j] = 0;
    if (g != 0) {
      g = 1 / g;
      // Row i right of the diagonal is zero here and gathers the sums.
      for (int32_t k = l; k < m; ++k) {
        const double aki = at(k, i);
        const double* row = a + static_cast<int64_t>(k) * n;
        for (int32_t j = l; j < n; ++j) rowi[j] += aki * row[j];
      }
      const double aii = at(i, i);
      // The sum starts at row l, since in row i the columns to the right are still zero. Dividing
      // by aii and by w[i] applies the factor 1 / h, as h is their product; row i itself then
      // receives this coefficient times aii below.
      for (int32_t j = l; j < n; ++j) rowi[j] = (rowi[j] / aii) * g;
      for (int32_t k = l; k < m; ++k) {
        const double aki = at(k, i);
        double* row = a + static_cast<int64_t>(k) * n;
        for (int32_t j = l; j < n; ++j) row[j] += rowi[j] * aki;
      }
      for (int32_t j = l; j < n; ++j) rowi[j] = rowi[j] * aii;
      for (int32_t j = i; j < m; ++j) at(j, i) *= g;
    } else {
      for (int32_t j = i; j < m; ++j) at(j, i) = 0;
    }
    // Together with the scaling by 1 / w[i] this gives column i of identity plus reflector. When
    // w[i] is 0 the column was cleared, and adding 1 leaves the plain unit vector.
    at(i, i) += 1;
  }
  bool converged = true;
  // The values are settled from the last to the first. Each pass looks for the smallest trailing
  // block l .. k that is decoupled from the rest, and value k is finished once that block has
  // shrunk to one element.
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int pass = 1; pass <= kRealSvdPasses; ++pass) {
      bool cancel = true;
      int32_t l = k;
      for (; l >= 0; --l) {
        // rv1[0] is always 0; l = 0 also ends the walk when anorm is NaN.
        if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        // A negligible w[l - 1] also splits the matrix, but rv1[l] is still significant then.
        // cancel stays true so that the rotations below remove it first.
        if (std::fabs(w[l - 1]) + anorm == anorm) break;
      }
      // A pass rotates columns l .. k of U and of V.
      if (KernelStopped(abort, 6 * int64_t{k - l + 1} * (int64_t{m} + n))) return false;
      if (cancel) {
        const int32_t nm = l - 1;
        double c = 0;
        double s = 1;
        // Rotations of column nm with columns l, l + 1, ... push rv1[l] along its row until it
        // drops to rounding level or leaves the block. With c = 0 and s = 1 the first round takes
        // the whole of rv1[l] into f and stores 0 in its place. Only U changes, as these rotations
        // act from the left.
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          const double h = SafeHypot(f, g);
          w[i] = h;
          c = g / h;
          s = -f / h;
          RotateColumnPair(a, m, n, nm, i, c, s);
        }
      }
      double z = w[k];
      if (l == k) {
        // Singular values are made non-negative by moving the sign into column k of V, which
        // leaves the product U W V^T unchanged.
        if (z < 0) {
          w[k] = -z;
          if (v != nullptr) {
            for (int32_t j = 0; j < n; ++j) vat(j, k) = -vat(j, k);
          }
        }
        break;
      }
      // The last pass only tests for convergence, so a value gets at most 29 QR steps.
      if (pass == kRealSvdPasses) {
        // The value keeps its estimate; the others are still worked out.
        converged = false;
        break;
      }
      double x = w[l];
      const int32_t nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      // Together with the line for f below this derives the shift from the trailing 2 x 2 part. As
      // l < k, the search moved past k and found rv1[k] and w[k - 1] above rounding level, and it
      // found the same for w[l]; the divisions by h, y and x depend on that.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = SafeHypot(f, 1);
      // SignLike gives g the sign of f, so the inner denominator has a magnitude of at least 1.
      f = ((x - z) * (x + z) + h * ((y / (f + SignLike(g, f))) - h)) / x;
      double c = 1;
      double s = 1;
      // Each round applies one rotation from the right (V) and one from the left (U), moving the
      // unwanted element created by the shift down one place until it leaves the block. Starting
      // with c = s = 1 makes the first round take rv1[l + 1] unchanged into both g and h.
      for (int32_t j = l; j <= nm; ++j) {
        const int32_t i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = SafeHypot(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        if (v != nullptr) RotateColumnPair(v, n, n, j, i, c, s);
        z = SafeHypot(f, h);
        w[j] = z;
        // With z = 0 both f and h are 0, so any rotation keeps the element zero and the previous c
        // and s are simply reused.
        if (z != 0) {
          c = f / z;
          s = h / z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        RotateColumnPair(a, m, n, j, i, c, s);
      }
      // The first round of the chase wrote its z into rv1[l], which lies outside the block, so the
      // split there has to be restored. The other two lines hand the bottom of the block to the
      // next pass.
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  if (v == nullptr) {
    SortDecreasing(w, n);
    return converged;
  }
  // Selection by the first largest value, moving the columns of U and V along.
  for (int32_t i = 0; i + 1 < n; ++i) {
    // The strict comparison keeps the first of equal values. Selection needs at most n - 1
    // exchanges, which matters because each one moves whole columns of U and V: (1, 3, 2) becomes
    // (3, 1, 2), then (3, 2, 1).
    int32_t j = i;
    for (int32_t t = i + 1; t < n; ++t) {
      if (w[t] > w[j]) j = t;
    }
    if (j == i) continue;
    std::swap(w[i], w[j]);
    SwapColumns(a, m, n, i, j);
    SwapColumns(v, n, n, i, j);
  }
  return converged;
}

// The complex matrix is turned into the real 2m x 2n matrix with blocks Re, -Im over Im, Re, whose
// singular values are those of A, each appearing twice. A itself is left unchanged. work must hold
// 4 m n + 4 n doubles: the real matrix, its 2n values and the 2n doubles of the real algorithm.
bool ComputeComplexSingularValues(const double* ar, const double* ai, int32_t m, int32_t n,
                                  double* w, double* work, KernelAbortCheck* abort) {
  const int32_t rows = 2 * m;
  const int32_t cols = 2 * n;
  double* big = work;
  for (int32_t i = 0; i < m; ++i) {
    const double* pr = ar + static_cast<int64_t>(i) * n;
    const double* pi = ai + static_cast<int64_t>(i) * n;
    double* top = big + static_cast<int64_t>(i) * cols;
    double* bottom = big + static_cast<int64_t>(i + m) * cols;
    for (int32_t j = 0; j < n; ++j) {
      top[j] = pr[j];
      top[n + j] = -pi[j];
      bottom[j] = pi[j];
      bottom[n + j] = pr[j];
    }
  }
  double* values = big + static_cast<int64_t>(rows) * cols;
  double* rv1 = values + cols;
  const bool ok = ComputeSingularValues(big, rows, cols, values, nullptr, rv1, abort);
  // The values come back in decreasing order, so the two copies are neighbours and every second
  // one is taken. For the 1 x 1 matrix 3 + 4i the real matrix is (3, -4; 4, 3) with the values 5,
  // 5, and w[0] becomes 5. This order is not reached when the run was stopped.
  for (int32_t i = 0; i < n; ++i) w[i] = values[2 * i];
  return ok;
}

// This must follow the layout ComputeComplexSvd carves out of work: four vectors of n doubles,
// then two n x n planes for each copy it needs. For m = 2, n = 3, both sides wanted and nv = 1
// that is 12 + 3 * 18 = 66. The sum is kept in 64 bits, as 2 n n exceeds 32 signed bits from n =
// 32768 on.
int64_t ComplexSvdWorkCells(int32_t m, int32_t n, bool withU, bool withV, int32_t nv) {
  const int64_t square = 2 * static_cast<int64_t>(n) * n;
  int64_t cells = 4 * static_cast<int64_t>(n);
  if (m < n) cells += square;
  if (m < n && withU) cells += square;
  if (withV && nv < n) cells += square;
  return cells;
}

// Complex reflectors and phase factors make the bidiagonal form real, a real QR iteration finds
// the values, and the reflectors are applied to its rotations last. A is overwritten when m >= n
// and kept when m < n. U is built directly in ur when m >= n, which needs nu >= n; for m < n it is
// cut from an n x n matrix, which needs nu <= n. False means a stop or no convergence; s is
// written only once the iteration has succeeded, and a later stop leaves U or V unfinished.
bool ComputeComplexSvd(double* ar, double* ai, int32_t m, int32_t n, double* s, double* ur,
                       double* ui, int32_t nu, double* vr, double* vi, int32_t nv, double* work,
                       KernelAbortCheck* abort) {
  const bool withU = ur != nullptr && ui != nullptr && nu >= 1;
  const bool withV = vr != nullptr && vi != nullptr && nv >= 1;
  const int32_t N = n;
  const int32_t M = m < n ? n : m;
  const int64_t square = static_cast<int64_t>(n) * n;
  double* b = work;
  double* c = work + n;
  double* d = work + 2 * static_cast<int64_t>(n);
  double* e = work + 3 * static_cast<int64_t>(n);
  double* next = work + 4 * static_cast<int64_t>(n);
  // The matrix worked on: A itself, or a square copy padded with zero rows.
  double* xr = ar;
  double* xi = ai;
  if (m < n) {
    xr = next;
    xi = next + square;
    next += 2 * square;
    // The two planes lie next to each other, so one call clears both. The copies work as single
    // blocks because the padded matrix has the same row stride n as A and its extra rows come
    // last.
    std::memset(xr, 0, sizeof(double) * static_cast<size_t>(2 * square));
    std::memcpy(xr, ar, sizeof(double) * static_cast<size_t>(m) * n);
    std::memcpy(xi, ai, sizeof(double) * static_cast<size_t>(m) * n);
  }
  // U (M x nuw, row stride nuw) and V (N x nvw) where they are built.
  double* uwr = ur;
  double* uwi = ui;
  int32_t nuw = nu;
  if (withU && m < n) {
    uwr = next;
    uwi = next + square;
    next += 2 * square;
    nuw = n;
  }
  double* vwr = vr;
  double* vwi = vi;
  int32_t nvw = nv;
  if (withV && nv < n) {
    vwr = next;
    vwi = next + square;
    next += 2 * square;
    nvw = n;
  }
  auto ix = [N](int32_t i, int32_t j) { return static_cast<int64_t>(i) * N + j; };

  // Bidiagonalisation; d and e serve as the projection buffer until filled.
  double f = 0;
  for (int32_t k = 0; k < N; ++k) {
    // Step k applies a reflector from each side to the trailing block.
    if (KernelStopped(abort, 16 * int64_t{M - k} * (N - k))) return false;
    double sum = 0;
    for (int32_t i = k; i < M; ++i) sum += xr[ix(i, k)] * xr[ix(i, k)] + xi[ix(i, k)] * xi[ix(i, k)];
    // Column lengths are formed without scaling, so tiny sums are treated as zero before the root
    // is used as a divisor. b[k] = 0 also tells the back-transformation that step k has no
    // reflector and no phase factor.
    b[k] = sum > kComplexSvdTiny ? std::sqrt(sum) : 0;
    if (b[k] != 0) {
      const double akk = SafeHypot(xr[ix(k, k)], xi[ix(k, k)]);
      double qr = 1;
      double qi = 0;
      // q is the phase of the diagonal element, or 1 when that is zero. Giving the reflector's
      // first element the same phase means the magnitudes add without cancellation.
      if (akk != 0) {
        qr = xr[ix(k, k)] / akk;
        qi = xi[ix(k, k)] / akk;
      }
      xr[ix(k, k)] = qr * (akk + b[k]);
      xi[ix(k, k)] = qi * (akk + b[k]);
      // coef is 2 divided by the squared length of the reflector v. For the column (3, 4) b is 5,
      // v is (8, 4) and coef is 1 / (5 * 8) = 1/40, which matches 2 / 80.
      const double coef = 1 / (b[k] * (b[k] + akk));
      double* sr = d;
      double* si = e;
      for (int32_t j = k + 1; j < N; ++j) sr[j] = si[j] = 0;
      for (int32_t i = k; i < M; ++i) {
        const double vr0 = xr[ix(i, k)];
        const double vi0 = xi[ix(i, k)];
        for (int32_t j = k + 1; j < N; ++j) {
          sr[j] += vr0 * xr[ix(i, j)] + vi0 * xi[ix(i, j)];
          si[j] += vr0 * xi[ix(i, j)] - vi0 * xr[ix(i, j)];
        }
      }
      for (int32_t j = k + 1; j < N; ++j) {
        sr[j] *= coef;
        si[j] *= coef;
      }
      for (int32_t i = k; i < M; ++i) {
        const double vr0 = xr[ix(i, k)];
        const double vi0 = xi[ix(i, k)];
        for (int32_t j = k + 1; j < N; ++j) {
          xr[ix(i, j)] -= sr[j] * vr0 - si[j] * vi0;
          xi[ix(i, j)] -= sr[j] * vi0 + si[j] * vr0;
        }
      }
      // Row k times -conj(q) makes the bidiagonal element real.
      for (int32_t j = k + 1; j < N; ++j) {
        const double pr = xr[ix(k, j)];
        const double pi = xi[ix(k, j)];
        // The reflector turns the column into -q * b[k], so this factor makes the diagonal element
        // exactly the b[k] already stored. Column k itself is left out because it holds the
        // reflector.
        xr[ix(k, j)] = -(qr * pr + qi * pi);
        xi[ix(k, j)] = -(qr * pi - qi * pr);
      }
    }
    if (k + 1 < N) {
      double rsum = 0;
      for (int32_t j = k + 1; j < N; ++j) rsum += xr[ix(k, j)] * xr[ix(k, j)] + xi[ix(k, j)] * xi[ix(k, j)];
      // The row step mirrors the column step, but starts one place right of the diagonal, so it
      // leaves the zeros just made in column k intact.
      c[k + 1] = rsum > kComplexSvdTiny ? std::sqrt(rsum) : 0;
      if (c[k + 1] != 0) {
        const double akl = SafeHypot(xr[ix(k, k + 1)], xi[ix(k, k + 1)]);
        double qr = 1;
        double qi = 0;
        if (akl != 0) {
          qr = xr[ix(k, k + 1)] / akl;
          qi = xi[ix(k, k + 1)] / akl;
        }
        xr[ix(k, k + 1)] = qr * (akl + c[k + 1]);
        xi[ix(k, k + 1)] = qi * (akl + c[k + 1]);
        const double coef = 1 / (c[k + 1] * (c[k + 1] + akl));
        const double* vr0 = xr + ix(k, 0);
        const double* vi0 = xi + ix(k, 0);
        for (int32_t i = k + 1; i < M; ++i) {
          double* rr = xr + ix(i, 0);
          double* ri = xi + ix(i, 0);
          double sr = 0;
          double si = 0;
          for (int32_t j = k + 1; j < N; ++j) {
            // a_ij * conj(v_j)
            sr += rr[j] * vr0[j] + ri[j] * vi0[j];
            si += ri[j] * vr0[j] - rr[j] * vi0[j];
          }
          sr *= coef;
          si *= coef;
          for (int32_t j = k + 1; j < N; ++j) {
            rr[j] -= sr * vr0[j] - si * vi0[j];
            ri[j] -= sr * vi0[j] + si * vr0[j];
          }
        }
        for (int32_t i = k + 1; i < M; ++i) {
          const double pr = xr[ix(i, k + 1)];
          const double pi = xi[ix(i, k + 1)];
          // The phase of the superdiagonal element is removed from column k + 1 in the rows below
          // k. Row k keeps the reflector, and c[k + 1] already holds the real, non-negative
          // element.
          xr[ix(i, k + 1)] = -(qr * pr + qi * pi);
          xi[ix(i, k + 1)] = -(qr * pi - qi * pr);
        }
      }
    }
  }
  c[0] = 0;
  // The iteration works on copies in d and e because the back-transformation still needs the
  // original b and c. c[0] = 0 marks that nothing precedes the first column.
  for (int32_t k = 0; k < N; ++k) {
    d[k] = b[k];
    e[k] = c[k];
    f = std::max(f, d[k] + e[k]);
  }

  // As the bidiagonal matrix is real, the iteration rotates only the real planes of U and V, and
  // their imaginary planes stay zero until the back-transformation. Columns of U from N on take
  // part in no rotation and become the orthonormal completion.
  if (withU) {
    for (int32_t i = 0; i < M; ++i) {
      for (int32_t j = 0; j < nuw; ++j) {
        uwr[static_cast<int64_t>(i) * nuw + j] = i == j ? 1 : 0;
        uwi[static_cast<int64_t>(i) * nuw + j] = 0;
      }
    }
  }
  if (withV) {
    for (int32_t i = 0; i < N; ++i) {
      for (int32_t j = 0; j < nvw; ++j) {
        vwr[static_cast<int64_t>(i) * nvw + j] = i == j ? 1 : 0;
        vwi[static_cast<int64_t>(i) * nvw + j] = 0;
      }
    }
  }

  // The largest d + e gives one absolute threshold for all splits. For a zero matrix it is 0, and
  // the comparisons with <= still accept every element at once.
  const double epsf = f * kDoubleEps;
  for (int32_t k = N - 1; k >= 0; --k) {
    int steps = 0;
    for (;;) {
      int32_t l = k;
      bool cancel = false;
      for (; l >= 0; --l) {
        // The test for l == 0 comes first, so d[l - 1] is read only for l >= 1. A negligible e[l]
        // is preferred to a negligible d[l - 1], as it needs no cancellation.
        if (l == 0 || std::fabs(e[l]) <= epsf) break;
        if (std::fabs(d[l - 1]) <= epsf) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        double cs = 0;
        double sn = 1;
        for (int32_t i = l; i <= k; ++i) {
          const double ff = sn * e[i];
          e[i] = cs * e[i];
          if (std::fabs(ff) <= epsf) break;
          const double g = d[i];
          const double h = std::sqrt(ff * ff + g * g);
          d[i] = h;
          cs = g / h;
          sn = -ff / h;
          if (withU) RotateColumnPair(uwr, M, nuw, l - 1, i, cs, sn);
        }
      }
      double z = d[k];
      if (l == k) {
        if (z < 0) {
          d[k] = -z;
          if (withV) {
            for (int32_t j = 0; j < N; ++j) {
              // Only the real plane changes sign, since the imaginary plane of V is still zero
              // here.
              vwr[static_cast<int64_t>(j) * nvw + k] = -vwr[static_cast<int64_t>(j) * nvw + k];
            }
          }
        }
        break;
      }
      // Unlike the real algorithm, this one gives up as a whole when a value needs more than 70
      // steps, before anything is written to s.
      if (++steps > kComplexSvdSteps) return false;
      // A step rotates columns l .. k of U and of V.
      if (KernelStopped(abort, 6 * int64_t{k - l + 1} * ((withU ? M : 0) + (withV ? N : 0) + 1))) {
        return false;
      }
      double x = d[l];
      double y = d[k - 1];
      double g = e[k - 1];
      double h = e[k];
      // The shift follows the formula of ComputeSingularValues, with d as the diagonal and e as
      // the superdiagonal. l < k again means that d[k - 1], e[k] and d[l] exceeded epsf in the
      // search.
      double ff = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = std::sqrt(ff * ff + 1);
      ff = ((x - z) * (x + z) + h * (y / (ff + SignLike(g, ff)) - h)) / x;
      double cs = 1;
      double sn = 1;
      for (int32_t i = l + 1; i <= k; ++i) {
        g = e[i];
        y = d[i];
        h = sn * g;
        g = cs * g;
        z = std::sqrt(ff * ff + h * h);
        e[i - 1] = z;
        cs = ff / z;
        sn = h / z;
        ff = x * cs + g * sn;
        g = g * cs - x * sn;
        h = y * sn;
        y *= cs;
        if (withV) RotateColumnPair(vwr, N, nvw, i - 1, i, cs, sn);
        z = std::sqrt(ff * ff + h * h);
        d[i - 1] = z;
        if (z != 0) {
          cs = ff / z;
          sn = h / z;
        } else {
          cs = 1;
          sn = 0;
        }
        ff = cs * g + sn * y;
        x = cs * y - sn * g;
        if (withU) RotateColumnPair(uwr, M, nuw, i - 1, i, cs, sn);
      }
      e[l] = 0;
      e[k] = ff;
      d[k] = x;
    }
  }

  // Decreasing order by selection of the first largest value.
  for (int32_t i = 0; i + 1 < N; ++i) {
    int32_t j = i;
    for (int32_t t = i + 1; t < N; ++t) {
      if (d[t] > d[j]) j = t;
    }
    if (j == i) continue;
    std::swap(d[i], d[j]);
    // Sorting has to come before the back-transformation: as long as the imaginary planes are
    // zero, exchanging the real columns is enough.
    if (withU) SwapColumns(uwr, M, nuw, i, j);
    if (withV) SwapColumns(vwr, N, nvw, i, j);
  }
  for (int32_t k = 0; k < N; ++k) s[k] = d[k];

  if (withU) {
    // U = H_0 D_0^H ... H_k D_k^H ... applied to the rotated identity.
    for (int32_t k = N - 1; k >= 0; --k) {
      if (KernelStopped(abort, 16 * int64_t{M - k} * nuw)) return false;
      if (b[k] == 0) continue;
      // The stored element has the magnitude b[k] plus that of the original one, so akk is
      // positive here and its phase is still q. beta therefore equals the coef of the reduction,
      // 1/40 in the example of the column (3, 4).
      const double akk = SafeHypot(xr[ix(k, k)], xi[ix(k, k)]);
      const double pr = xr[ix(k, k)] / akk;
      const double pi = xi[ix(k, k)] / akk;
      const double beta = 1 / (b[k] * akk);
      double* rowr = uwr + static_cast<int64_t>(k) * nuw;
      double* rowi = uwi + static_cast<int64_t>(k) * nuw;
      for (int32_t j = 0; j < nuw; ++j) {
        const double tr = rowr[j];
        const double ti = rowi[j];
        // The reduction multiplied row k by -conj(q), so undoing it multiplies by -q. This comes
        // before the reflector because the steps are inverted in reverse order.
        rowr[j] = -(pr * tr - pi * ti);
        rowi[j] = -(pr * ti + pi * tr);
      }
      // The sums for up to 16 columns fit into local arrays, so no work space is needed even when
      // U has more than n columns. With nuw = 40 the widths are 16, 16 and 8.
      for (int32_t jb = 0; jb < nuw; jb += kColumnBlock) {
        const int32_t width = std::min(kColumnBlock, nuw - jb);
        double wr[kColumnBlock] = {};
        double wi[kColumnBlock] = {};
        for (int32_t i = k; i < M; ++i) {
          const double vr0 = xr[ix(i, k)];
          const double vi0 = xi[ix(i, k)];
          const double* rr = uwr + static_cast<int64_t>(i) * nuw + jb;
          const double* ri = uwi + static_cast<int64_t>(i) * nuw + jb;
          for (int32_t j = 0; j < width; ++j) {
            wr[j] += vr0 * rr[j] + vi0 * ri[j];
            wi[j] += vr0 * ri[j] - vi0 * rr[j];
          }
        }
        for (int32_t j = 0; j < width; ++j) {
          wr[j] *= beta;
          wi[j] *= beta;
        }
        for (int32_t i = k; i < M; ++i) {
          const double vr0 = xr[ix(i, k)];
          const double vi0 = xi[ix(i, k)];
          double* rr = uwr + static_cast<int64_t>(i) * nuw + jb;
          double* ri = uwi + static_cast<int64_t>(i) * nuw + jb;
          for (int32_t j = 0; j < width; ++j) {
            rr[j] -= vr0 * wr[j] - vi0 * wi[j];
            ri[j] -= vr0 * wi[j] + vi0 * wr[j];
          }
        }
      }
    }
  }
  if (withV) {
    // V = H'_0 D'_0 ... applied to the rotated identity; u = conj(row k).
    for (int32_t k = N - 2; k >= 0; --k) {
      if (KernelStopped(abort, 16 * int64_t{N - k} * nvw)) return false;
      if (c[k + 1] == 0) continue;
      const double akl = SafeHypot(xr[ix(k, k + 1)], xi[ix(k, k + 1)]);
      const double pr = xr[ix(k, k + 1)] / akl;
      const double pi = xi[ix(k, k + 1)] / akl;
      const double beta = 1 / (c[k + 1] * akl);
      double* rowr = vwr + static_cast<int64_t>(k + 1) * nvw;
      double* rowi = vwi + static_cast<int64_t>(k + 1) * nvw;
      for (int32_t j = 0; j < nvw; ++j) {
        const double tr = rowr[j];
        const double ti = rowi[j];
        // The factor is -conj(q) here, not -q as for U, because the phase was taken from a row and
        // V enters the decomposition conjugated.
        rowr[j] = -(pr * tr + pi * ti);
        rowi[j] = -(pr * ti - pi * tr);
      }
      const double* ur0 = xr + ix(k, 0);
      const double* ui0 = xi + ix(k, 0);
      for (int32_t jb = 0; jb < nvw; jb += kColumnBlock) {
        const int32_t width = std::min(kColumnBlock, nvw - jb);
        double wr[kColumnBlock] = {};
        double wi[kColumnBlock] = {};
        for (int32_t i = k + 1; i < N; ++i) {
          const double* rr = vwr + static_cast<int64_t>(i) * nvw + jb;
          const double* ri = vwi + static_cast<int64_t>(i) * nvw + jb;
          for (int32_t j = 0; j < width; ++j) {
            // v_i * V(i, j)
            wr[j] += ur0[i] * rr[j] - ui0[i] * ri[j];
            wi[j] += ur0[i] * ri[j] + ui0[i] * rr[j];
          }
        }
        for (int32_t j = 0; j < width; ++j) {
          wr[j] *= beta;
          wi[j] *= beta;
        }
        for (int32_t i = k + 1; i < N; ++i) {
          double* rr = vwr + static_cast<int64_t>(i) * nvw + jb;
          double* ri = vwi + static_cast<int64_t>(i) * nvw + jb;
          for (int32_t j = 0; j < width; ++j) {
            // w_j * conj(v_i)
            rr[j] -= wr[j] * ur0[i] + wi[j] * ui0[i];
            ri[j] -= wi[j] * ur0[i] - wr[j] * ui0[i];
          }
        }
      }
    }
  }
  if (withU && uwr != ur) {
    // Only the first m rows are copied, as the rows below belong to the zero padding. The two
    // strides differ: nuw where U was built, nu in the result.
    for (int32_t i = 0; i < m; ++i) {
      for (int32_t j = 0; j < nu; ++j) {
        ur[static_cast<int64_t>(i) * nu + j] = uwr[static_cast<int64_t>(i) * nuw + j];
        ui[static_cast<int64_t>(i) * nu + j] = uwi[static_cast<int64_t>(i) * nuw + j];
      }
    }
  }
  if (withV && vwr != vr) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < nv; ++j) {
        vr[static_cast<int64_t>(i) * nv + j] = vwr[static_cast<int64_t>(i) * nvw + j];
        vi[static_cast<int64_t>(i) * nv + j] = vwi[static_cast<int64_t>(i) * nvw + j];
      }
    }
  }
  return true;
}

// Columns of U or V whose singular value is negligible, and those beyond count, are replaced so
// that all columns become orthonormal. ui may be null for a real matrix. s must be in decreasing
// order, since the search for usable columns stops at the first small value, and cols must not
// exceed rows. A stop returns without a sign to the caller and leaves the remaining columns as
// they were.
void CompleteSingularVectors(double* ur, double* ui, int32_t rows, int32_t cols, const double* s,
                             int32_t count, KernelAbortCheck* abort) {
  if (rows <= 0 || cols <= 0) return;
  const double top = count > 0 ? s[0] : 0;
  // The tolerance is relative to the largest value: with rows = 3 and s = (2, 1e-17) it is about
  // 1.3e-15, so column 0 is kept and column 1 rebuilt. With count = 0 or only zero values no
  // column is kept.
  const double tol = static_cast<double>(std::max(rows, count)) * top * kDoubleEps;
  auto re = [ur, cols](int32_t i, int32_t j) -> double& { return ur[static_cast<int64_t>(i) * cols + j]; };
  auto im = [ui, cols](int32_t i, int32_t j) -> double& { return ui[static_cast<int64_t>(i) * cols + j]; };
  int32_t kept = 0;
  while (kept < cols && kept < count && s[kept] > tol) ++kept;
  // Columns 0 .. kept-1 are trusted; the others are rebuilt in order, each
  // from the unit vector with the largest part outside the columns before it.
  for (int32_t j = kept; j < cols; ++j) {
    // Column j is measured and projected against the j columns before it.
    if (KernelStopped(abort, 10 * int64_t{rows} * (j + 1) * (ui != nullptr ? 2 : 1))) return;
    int32_t bestRow = 0;
    double bestRest = -1;
    for (int32_t t = 0; t < rows; ++t) {
      // rest is the squared length of unit vector t after removing its parts along the j columns
      // before. For the single column (0.6, 0.8) the rests are 0.64 and 0.36, so row 0 is chosen;
      // projecting and scaling then gives (0.8, -0.6). Equal rests keep the lowest row.
      double rest = 1;
      for (int32_t q = 0; q < j; ++q) {
        const double x = re(t, q);
        const double y = ui != nullptr ? im(t, q) : 0;
        rest -= x * x + y * y;
      }
      if (rest > bestRest) {
        bestRest = rest;
        bestRow = t;
      }
    }
    for (int32_t t = 0; t < rows; ++t) {
      re(t, j) = t == bestRow ? 1 : 0;
      if (ui != nullptr) im(t, j) = 0;
    }
    // Two passes of Gram-Schmidt against the columns before j.
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t q = 0; q < j; ++q) {
        double pr = 0;
        double pi = 0;
        for (int32_t t = 0; t < rows; ++t) {
          const double qr = re(t, q);
          const double qi = ui != nullptr ? im(t, q) : 0;
          const double xr = re(t, j);
          const double xi = ui != nullptr ? im(t, j) : 0;
          // conj(q_t) x_t
          pr += qr * xr + qi * xi;
          pi += qr * xi - qi * xr;
        }
        for (int32_t t = 0; t < rows; ++t) {
          const double qr = re(t, q);
          const double qi = ui != nullptr ? im(t, q) : 0;
          re(t, j) -= pr * qr - pi * qi;
          if (ui != nullptr) im(t, j) -= pr * qi + pi * qr;
        }
      }
    }
    double norm2 = 0;
    for (int32_t t = 0; t < rows; ++t) {
      norm2 += re(t, j) * re(t, j);
      if (ui != nullptr) norm2 += im(t, j) * im(t, j);
    }
    // A vector that vanished completely is left as a zero column instead of being divided by zero.
    const double scale = norm2 > 0 ? 1 / std::sqrt(norm2) : 0;
    for (int32_t t = 0; t < rows; ++t) {
      re(t, j) *= scale;
      if (ui != nullptr) im(t, j) *= scale;
    }
  }
}

}  // namespace qel
