// The elimination kernels. Left divisions and determinants work on rows of
// A taken in permutation order; right divisions run the same elimination on
// the transposed problem by columns. Rows of B are contiguous, so every
// update of B runs along a row.
#include "lib/core/dense_elimination.h"

#include <cstdint>

#include "engine/interp/abort_polling.h"

namespace qel {
namespace {

// Position j in i .. n-1 whose candidate magnitude is strictly the largest,
// scanned in permutation order; the running best starts at -1, so the first
// of equal magnitudes wins, a NaN never wins and i stays when nothing beats
// -1.
template <typename Magnitude>
int32_t ChoosePivot(const int32_t* perm, int32_t i, int32_t n, Magnitude magnitude) {
  // For magnitudes 2, 5, 5 the first 5 is chosen. For NaN, 3 the comparison with NaN is false and
  // 3 is chosen. A column of zeros settles on i, as 0 beats -1 at the first position.
  double best = -1;
  int32_t chosen = i;
  for (int32_t j = i; j < n; ++j) {
    // The magnitude is looked up by the real row or column number perm[j], while the result is the
    // position j, which is what TakePivot expects.
    double m = magnitude(perm[j]);
    if (m > best) {
      best = m;
      chosen = j;
    }
  }
  return chosen;
}

// After step i, perm[0..i] lists the pivots taken so far and the later entries the lines still to
// be eliminated. The swap keeps perm a permutation, and chosen equal to i changes nothing.
void TakePivot(int32_t* perm, int32_t i, int32_t chosen) {
  int32_t t = perm[i];
  perm[i] = perm[chosen];
  perm[chosen] = t;
}

// (xr + xi i) *= (cr + ci i).
inline void MultiplyInPlace(double& xr, double& xi, double cr, double ci) {
  // The new real part waits in r because the imaginary part still needs the old xr. Example: (1 +
  // 2i)(3 + 4i) gives r = 3 - 8 = -5 and xi = 4 + 6 = 10.
  double r = xr * cr - xi * ci;
  xi = xr * ci + xi * cr;
  xr = r;
}

// (xr + xi i) -= (mr + mi i)(yr + yi i).
inline void SubtractProduct(double& xr, double& xi, double mr, double mi, double yr, double yi) {
  xr -= mr * yr - mi * yi;
  xi -= mr * yi + mi * yr;
}

// 1 / (re + im i) as (re / g) - (im / g) i with g = re^2 + im^2.
inline void Reciprocal(double re, double im, double* cr, double* ci) {
  // For 3 + 4i, g is 25 and the result 0.12 - 0.16i. A zero input divides 0 by 0, so both parts
  // become NaN, unlike the real kernels, where 1 / 0 is infinite.
  double g = re * re + im * im;
  *cr = re / g;
  *ci = -(im / g);
}

// Puts row perm[j] of each column of a plane with `rows` rows and `cols`
// columns at row j, through `scratch` (rows cells).
void ReorderRows(double* plane, int64_t rows, int64_t cols, const int32_t* perm, double* scratch) {
  // A whole column is gathered before it is written back, since writing directly would overwrite
  // rows still to be read. With perm = {2, 0, 1}, row 0 receives old row 2, row 1 old row 0 and
  // row 2 old row 1.
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t j = 0; j < rows; ++j) scratch[j] = plane[perm[j] * cols + c];
    for (int64_t j = 0; j < rows; ++j) plane[j * cols + c] = scratch[j];
  }
}

// Puts column perm[j] of each row at column j, through `scratch` (cols cells).
void ReorderColumns(double* plane, int64_t rows, int64_t cols, const int32_t* perm,
                    double* scratch) {
  // Each row is permuted on its own, so the scratch needs one row of cells only.
  for (int64_t r = 0; r < rows; ++r) {
    double* row = plane + r * cols;
    for (int64_t j = 0; j < cols; ++j) scratch[j] = row[perm[j]];
    for (int64_t j = 0; j < cols; ++j) row[j] = scratch[j];
  }
}

}  // namespace

// Forward elimination turns A into a unit upper triangle seen through perm, back substitution
// clears it from B, and the rows of B are then put in order. Example: A = [0 2; 4 0], B = [2; 8].
// Step 0 takes row 1, making perm {1, 0} and b[1] = 8 / 4 = 2; step 1 takes row 0, making b[0] = 2
// / 2 = 1. Reading B in perm order gives X = [2; 1].
void SolveLeftDivisionReal(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                           bool bComplex, KernelAbortCheck* abort) {
  // Widened so that products such as row * nn are formed in 64 bits.
  const int64_t nn = n;
  const int64_t kk = k;
  const int32_t planes = bComplex ? 2 : 1;
  const int64_t planeSize = nn * kk;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    // The work estimate is a multiply and a subtract for each remaining row and each remaining
    // column of A and B. For n = 3, k = 1, a real B and i = 0 it is 2 * 3 * 4 = 24.
    if (KernelStopped(abort, 2 * (nn - i) * (nn - i + planes * kk))) return;
    TakePivot(perm, i, ChoosePivot(perm, i, n, [&](int64_t r) {
                double v = a[r * nn + i];
                return v < 0 ? -v : v;
              }));
    double* pivotRow = a + perm[i] * nn;
    // The pivot cell itself is not scaled: its value counts as 1 from here on and is not read
    // again, which is why the column loops start at i + 1.
    double c = 1 / pivotRow[i];
    for (int64_t col = i + 1; col < nn; ++col) pivotRow[col] *= c;
    for (int32_t plane = 0; plane < planes; ++plane) {
      double* bp = b + plane * planeSize + perm[i] * kk;
      for (int64_t col = 0; col < kk; ++col) bp[col] *= c;
    }
    for (int32_t j = i + 1; j < n; ++j) {
      double* row = a + perm[j] * nn;
      double m = row[i];
      // Skipping a zero multiplier saves the row update and also keeps infinities in the pivot row
      // from turning this row into NaN through 0 times infinity.
      if (m == 0) continue;
      for (int64_t col = i + 1; col < nn; ++col) row[col] -= m * pivotRow[col];
      for (int32_t plane = 0; plane < planes; ++plane) {
        double* bq = b + plane * planeSize + perm[j] * kk;
        const double* bp = b + plane * planeSize + perm[i] * kk;
        for (int64_t col = 0; col < kk; ++col) bq[col] -= m * bp[col];
      }
    }
  }
  // Row perm[i] of B is final once every later unknown has been subtracted, hence the descending
  // order. Each pass removes unknown i from the rows above it.
  for (int32_t i = n - 1; i >= 0; --i) {
    if (KernelStopped(abort, 2 * i * planes * kk)) return;
    for (int32_t j = 0; j < i; ++j) {
      double m = a[perm[j] * nn + i];
      if (m == 0) continue;
      for (int32_t plane = 0; plane < planes; ++plane) {
        double* bq = b + plane * planeSize + perm[j] * kk;
        const double* bp = b + plane * planeSize + perm[i] * kk;
        for (int64_t col = 0; col < kk; ++col) bq[col] -= m * bp[col];
      }
    }
  }
  // This has to come last, because the scratch is the start of A, whose upper triangle the back
  // substitution still reads.
  for (int32_t plane = 0; plane < planes; ++plane) {
    ReorderRows(b + plane * planeSize, nn, kk, perm, a);
  }
}

// Follows the same steps as SolveLeftDivisionReal, with each plane of A and B indexed alike, so a
// row number from perm serves both planes.
void SolveLeftDivisionComplex(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                              KernelAbortCheck* abort) {
  const int64_t nn = n;
  const int64_t kk = k;
  double* ar = a;
  double* ai = a + nn * nn;
  double* br = b;
  double* bi = b + nn * kk;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    // One complex multiply and subtract costs four multiplications and four additions or
    // subtractions, hence the factor 8 where the real kernel has 2.
    if (KernelStopped(abort, 8 * (nn - i) * (nn - i + kk))) return;
    TakePivot(perm, i, ChoosePivot(perm, i, n, [&](int64_t r) {
                double x = ar[r * nn + i];
                double y = ai[r * nn + i];
                // Squared moduli rank the candidates as the moduli would, without a square root.
                return x * x + y * y;
              }));
    const int64_t p = perm[i] * nn;
    double cr = 0;
    double ci = 0;
    Reciprocal(ar[p + i], ai[p + i], &cr, &ci);
    for (int64_t col = i + 1; col < nn; ++col) MultiplyInPlace(ar[p + col], ai[p + col], cr, ci);
    const int64_t pb = perm[i] * kk;
    for (int64_t col = 0; col < kk; ++col) MultiplyInPlace(br[pb + col], bi[pb + col], cr, ci);
    for (int32_t j = i + 1; j < n; ++j) {
      const int64_t q = perm[j] * nn;
      double mr = ar[q + i];
      double mi = ai[q + i];
      // Both parts must be zero to skip: a purely imaginary multiplier still changes the row.
      if (mr == 0 && mi == 0) continue;
      for (int64_t col = i + 1; col < nn; ++col) {
        SubtractProduct(ar[q + col], ai[q + col], mr, mi, ar[p + col], ai[p + col]);
      }
      const int64_t qb = perm[j] * kk;
      for (int64_t col = 0; col < kk; ++col) {
        SubtractProduct(br[qb + col], bi[qb + col], mr, mi, br[pb + col], bi[pb + col]);
      }
    }
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    if (KernelStopped(abort, 8 * i * kk)) return;
    const int64_t pb = perm[i] * kk;
    for (int32_t j = 0; j < i; ++j) {
      double mr = ar[perm[j] * nn + i];
      double mi = ai[perm[j] * nn + i];
      if (mr == 0 && mi == 0) continue;
      const int64_t qb = perm[j] * kk;
      for (int64_t col = 0; col < kk; ++col) {
        SubtractProduct(br[qb + col], bi[qb + col], mr, mi, br[pb + col], bi[pb + col]);
      }
    }
  }
  // The calls share one scratch area in turn, and perm is left unchanged, so both planes end in
  // the same row order.
  ReorderRows(br, nn, kk, perm, a);
  ReorderRows(bi, nn, kk, perm, a);
}

// Works on the transposed problem, so perm holds column numbers and each row of B is one
// right-hand side. Example: A = [0 2; 4 0], B = [8 2]. Row 0 picks column 1, giving b[1] = 2 / 2 =
// 1; row 1 takes column 0, giving b[0] = 8 / 4 = 2. Reading B in perm order gives X = [1 2].
void SolveRightDivisionReal(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                            KernelAbortCheck* abort) {
  const int64_t nn = n;
  const int64_t kk = k;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 2 * (nn - i) * (nn - i + kk))) return;
    const double* pivotLine = a + i * nn;
    TakePivot(perm, i, ChoosePivot(perm, i, n, [&](int64_t c) {
                double v = pivotLine[c];
                return v < 0 ? -v : v;
              }));
    const int64_t p = perm[i];
    double c = 1 / a[i * nn + p];
    // Scaling starts below row i, leaving the multipliers in pivotLine as they were.
    for (int64_t r = i + 1; r < nn; ++r) a[r * nn + p] *= c;
    for (int64_t r = 0; r < kk; ++r) b[r * nn + p] *= c;
    // Each column q = perm[j] is updated once per step, so the rows may be
    // walked outermost; the multipliers in row i do not change meanwhile.
    for (int64_t r = i + 1; r < nn; ++r) {
      double* row = a + r * nn;
      for (int32_t j = i + 1; j < n; ++j) {
        double m = pivotLine[perm[j]];
        if (m == 0) continue;
        // Column p is not among perm[i+1..], so row[p] keeps its value while the other columns of
        // the row are updated.
        row[perm[j]] -= m * row[p];
      }
    }
    for (int64_t r = 0; r < kk; ++r) {
      double* row = b + r * nn;
      for (int32_t j = i + 1; j < n; ++j) {
        double m = pivotLine[perm[j]];
        if (m == 0) continue;
        row[perm[j]] -= m * row[p];
      }
    }
  }
  // Row i now holds, in the columns chosen before step i, the transposed triangle's entries.
  // Descending i means column perm[i] of B is final before it is subtracted from the others.
  for (int32_t i = n - 1; i >= 0; --i) {
    if (KernelStopped(abort, 2 * i * kk)) return;
    const double* line = a + i * nn;
    const int64_t p = perm[i];
    for (int64_t r = 0; r < kk; ++r) {
      double* row = b + r * nn;
      for (int32_t j = 0; j < i; ++j) {
        double m = line[perm[j]];
        if (m == 0) continue;
        row[perm[j]] -= m * row[p];
      }
    }
  }
  // Only now may A be overwritten as scratch, since the loop above reads its rows.
  ReorderColumns(b, kk, nn, perm, a);
}

void SolveRightDivisionComplex(double* a, double* b, int32_t n, int32_t k, int32_t* perm,
                               KernelAbortCheck* abort) {
  const int64_t nn = n;
  const int64_t kk = k;
  double* ar = a;
  double* ai = a + nn * nn;
  double* br = b;
  // B is k x n here, but a plane still takes n * k cells, so the imaginary plane starts at the
  // same offset as in a left division.
  double* bi = b + nn * kk;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 8 * (nn - i) * (nn - i + kk))) return;
    const int64_t line = i * nn;
    TakePivot(perm, i, ChoosePivot(perm, i, n, [&](int64_t c) {
                double x = ar[line + c];
                double y = ai[line + c];
                return x * x + y * y;
              }));
    const int64_t p = perm[i];
    double cr = 0;
    double ci = 0;
    Reciprocal(ar[line + p], ai[line + p], &cr, &ci);
    for (int64_t r = i + 1; r < nn; ++r) MultiplyInPlace(ar[r * nn + p], ai[r * nn + p], cr, ci);
    for (int64_t r = 0; r < kk; ++r) MultiplyInPlace(br[r * nn + p], bi[r * nn + p], cr, ci);
    // The rows of A and then of B can be walked outermost for the same reason as in the real
    // kernel: row i, which supplies the multipliers, is not written during the step.
    for (int64_t r = i + 1; r < nn; ++r) {
      const int64_t row = r * nn;
      for (int32_t j = i + 1; j < n; ++j) {
        const int64_t q = perm[j];
        double mr = ar[line + q];
        double mi = ai[line + q];
        if (mr == 0 && mi == 0) continue;
        SubtractProduct(ar[row + q], ai[row + q], mr, mi, ar[row + p], ai[row + p]);
      }
    }
    for (int64_t r = 0; r < kk; ++r) {
      const int64_t row = r * nn;
      for (int32_t j = i + 1; j < n; ++j) {
        const int64_t q = perm[j];
        double mr = ar[line + q];
        double mi = ai[line + q];
        if (mr == 0 && mi == 0) continue;
        SubtractProduct(br[row + q], bi[row + q], mr, mi, br[row + p], bi[row + p]);
      }
    }
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    if (KernelStopped(abort, 8 * i * kk)) return;
    const int64_t line = i * nn;
    const int64_t p = perm[i];
    for (int64_t r = 0; r < kk; ++r) {
      const int64_t row = r * nn;
      for (int32_t j = 0; j < i; ++j) {
        const int64_t q = perm[j];
        double mr = ar[line + q];
        double mi = ai[line + q];
        if (mr == 0 && mi == 0) continue;
        SubtractProduct(br[row + q], bi[row + q], mr, mi, br[row + p], bi[row + p]);
      }
    }
  }
  ReorderColumns(br, kk, nn, perm, a);
  ReorderColumns(bi, kk, nn, perm, a);
}

// The determinant is the product of the pivots, negated once per exchange. For A = [0 2; 4 0] the
// exchange makes d = -1, the pivot 4 makes it -4 and the pivot 2 makes it -8.
void ComputeDeterminantReal(double* a, double* det, int32_t n, int32_t* perm,
                            KernelAbortCheck* abort) {
  const int64_t nn = n;
  double d = 1;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    // Leaves the loop instead of returning, so det is still written, with the partial product. The
    // caller has to look at abort before using it.
    if (KernelStopped(abort, 2 * (nn - i) * (nn - i))) break;
    int32_t chosen = ChoosePivot(perm, i, n, [&](int64_t r) {
      double v = a[r * nn + i];
      return v < 0 ? -v : v;
    });
    // Compared before TakePivot changes perm; a pivot already in place is no exchange and keeps
    // the sign.
    if (chosen != i) d = -d;
    TakePivot(perm, i, chosen);
    double* pivotRow = a + perm[i] * nn;
    double pivot = pivotRow[i];
    d *= pivot;
    // Tested after the multiplication, so the zero or NaN is already in d, and before the division
    // below. The self-comparison is true for NaN alone.
    if (pivot == 0 || pivot != pivot) break;
    for (int64_t col = i + 1; col < nn; ++col) pivotRow[col] /= pivot;
    for (int32_t j = i + 1; j < n; ++j) {
      double* row = a + perm[j] * nn;
      double m = row[i];
      for (int64_t col = i + 1; col < nn; ++col) row[col] -= m * pivotRow[col];
    }
  }
  *det = d;
}

void ComputeDeterminantComplex(double* ar, double* ai, double* detRe, double* detIm, int32_t n,
                               int32_t* perm, KernelAbortCheck* abort) {
  const int64_t nn = n;
  double dr = 1;
  double di = 0;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t i = 0; i < n; ++i) {
    if (KernelStopped(abort, 8 * (nn - i) * (nn - i))) break;
    int32_t chosen = ChoosePivot(perm, i, n, [&](int64_t r) {
      double x = ar[r * nn + i];
      double y = ai[r * nn + i];
      return x * x + y * y;
    });
    // Negating both parts multiplies the complex product by -1 for the exchange.
    if (chosen != i) {
      dr = -dr;
      di = -di;
    }
    TakePivot(perm, i, chosen);
    const int64_t p = perm[i] * nn;
    double pr = ar[p + i];
    double pi = ai[p + i];
    MultiplyInPlace(dr, di, pr, pi);
    // Each part zero or NaN: nothing finite is left to divide by.
    bool reGone = pr == 0 || pr != pr;
    bool imGone = pi == 0 || pi != pi;
    // A single zero part does not stop the elimination: for a pivot of 0 + 2i, g is 4 and the
    // reciprocal -0.5i is finite. The product above already includes the pivot, so a zero one is
    // in the result.
    if (reGone && imGone) break;
    double cr = 0;
    double ci = 0;
    Reciprocal(pr, pi, &cr, &ci);
    for (int64_t col = i + 1; col < nn; ++col) MultiplyInPlace(ar[p + col], ai[p + col], cr, ci);
    for (int32_t j = i + 1; j < n; ++j) {
      const int64_t q = perm[j] * nn;
      double mr = ar[q + i];
      double mi = ai[q + i];
      for (int64_t col = i + 1; col < nn; ++col) {
        SubtractProduct(ar[q + col], ai[q + col], mr, mi, ar[p + col], ai[p + col]);
      }
    }
  }
  *detRe = dr;
  *detIm = di;
}

}  // namespace qel
