// Layout conversions between engine planes and LAPACK work arrays.
#include "lib/linalg/lapack/layout_conversion.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qel::lapack {
namespace {

// Offsets in 64 bits: r * c and j * ld may pass 2^31.
inline int64_t RowMajor(int32_t i, int32_t j, int32_t c) { return int64_t{i} * c + j; }
// Element (1, 2) lies at 1 + 2 * 3 = 7 with ld 3, and at 1 * 4 + 2 = 6 row by row with c 4. ld
// must be at least the work array's row count, or columns would overlap.
inline int64_t ColumnMajor(int32_t i, int32_t j, int32_t ld) { return i + int64_t{j} * ld; }

// A NaN imaginary part counts as zero.
inline bool NonZero(double x) { return x < 0 || x > 0; }

}  // namespace

// When ld exceeds r, rows r to ld - 1 of each column keep whatever they held. The planes must not
// overlap: a 2 x 3 plane 1 2 3 4 5 6 becomes 1 4 2 5 3 6 with ld 2.
void RowMajorToColumnMajor(const double* a, int32_t r, int32_t c, double* w, int32_t ld) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) w[ColumnMajor(i, j, ld)] = a[RowMajor(i, j, c)];
  }
}

void PlanarToInterleavedColumnMajor(const double* re, const double* im, int32_t r, int32_t c,
                                    LapackComplex* w, int32_t ld) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const int64_t x = RowMajor(i, j, c);
      // Accepting a null plane lets a real right-hand side join a solve whose system matrix is
      // complex.
      w[ColumnMajor(i, j, ld)] = {re[x], im != nullptr ? im[x] : 0.0};
    }
  }
}

void TransposeCopy(const double* a, int32_t r, int32_t c, double* w, int32_t ld) {
  for (int32_t i = 0; i < r; ++i) {
    // The loops run over the engine shape and only the target indices swap, so ld must be at least
    // c here, not r. With ld equal to c this amounts to a straight copy.
    for (int32_t j = 0; j < c; ++j) w[ColumnMajor(j, i, ld)] = a[RowMajor(i, j, c)];
  }
}

void ComplexTransposeCopy(const double* re, const double* im, int32_t r, int32_t c,
                          LapackComplex* w, int32_t ld, bool conjugate) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const int64_t x = RowMajor(i, j, c);
      const double y = im != nullptr ? im[x] : 0.0;
      w[ColumnMajor(j, i, ld)] = {re[x], conjugate ? -y : y};
    }
  }
}

void ToWorkLayout(const double* a, int32_t r, int32_t c, Orientation o, double* w, int32_t ld) {
  // Both transposed orientations share the other branch, because conjugation changes nothing in a
  // real plane.
  if (o == Orientation::kAsIs) {
    RowMajorToColumnMajor(a, r, c, w, ld);
  } else {
    TransposeCopy(a, r, c, w, ld);
  }
}

void ToWorkLayout(const double* re, const double* im, int32_t r, int32_t c, Orientation o,
                  LapackComplex* w, int32_t ld) {
  if (o == Orientation::kAsIs) {
    PlanarToInterleavedColumnMajor(re, im, r, c, w, ld);
  } else {
    // The plain transpose must not conjugate: the square right division solves A' X' = B' with
    // plain transposes, and the solution has to come back in the same orientation.
    ComplexTransposeCopy(re, im, r, c, w, ld, o == Orientation::kConjugateTransposed);
  }
}

void SetIdentity(double* w, int32_t n) {
  std::fill(w, w + int64_t{n} * n, 0.0);
  // With ld equal to n the ones are n + 1 elements apart: offsets 0, 4 and 8 for n = 3.
  for (int32_t i = 0; i < n; ++i) w[ColumnMajor(i, i, n)] = 1;
}

void SetIdentity(LapackComplex* w, int32_t n) {
  std::fill(w, w + int64_t{n} * n, LapackComplex{0, 0});
  for (int32_t i = 0; i < n; ++i) w[ColumnMajor(i, i, n)] = {1, 0};
}

void ColumnMajorToRowMajor(const double* w, int32_t ld, int32_t r, int32_t c, double* a) {
  for (int32_t i = 0; i < r; ++i) {
    // Only the first r rows of each column are read. A least-squares solve of a 5 x 2 system has
    // ld 5, and its solution is the top 2 rows; the remaining 3 are skipped.
    for (int32_t j = 0; j < c; ++j) a[RowMajor(i, j, c)] = w[ColumnMajor(i, j, ld)];
  }
}

void InterleavedColumnMajorToPlanar(const LapackComplex* w, int32_t ld, int32_t r, int32_t c,
                                    double* re, double* im) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const LapackComplex z = w[ColumnMajor(i, j, ld)];
      const int64_t x = RowMajor(i, j, c);
      re[x] = z.re;
      if (im != nullptr) im[x] = z.im;
    }
  }
}

void TransposeBack(const double* w, int32_t ld, int32_t r, int32_t c, double* a) {
  for (int32_t i = 0; i < r; ++i) {
    // The work array has c rows and r columns, so ld must be at least c. For a 2 x 3 result with
    // ld 3, element (1, 2) comes from offset 2 + 1 * 3 = 5.
    for (int32_t j = 0; j < c; ++j) a[RowMajor(i, j, c)] = w[ColumnMajor(j, i, ld)];
  }
}

void ComplexTransposeBack(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                          double* im, bool conjugate) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const LapackComplex z = w[ColumnMajor(j, i, ld)];
      const int64_t x = RowMajor(i, j, c);
      re[x] = z.re;
      // A system built from conjugate transposes yields the conjugate transpose of the result, so
      // the sign flips again on the way back.
      if (im != nullptr) im[x] = conjugate ? -z.im : z.im;
    }
  }
}

void FromWorkLayout(const double* w, int32_t ld, Orientation o, int32_t r, int32_t c, double* a) {
  if (o == Orientation::kAsIs) {
    ColumnMajorToRowMajor(w, ld, r, c, a);
  } else {
    TransposeBack(w, ld, r, c, a);
  }
}

void FromWorkLayout(const LapackComplex* w, int32_t ld, Orientation o, int32_t r, int32_t c,
                    double* re, double* im) {
  if (o == Orientation::kAsIs) {
    InterleavedColumnMajorToPlanar(w, ld, r, c, re, im);
  } else {
    ComplexTransposeBack(w, ld, r, c, re, im, o == Orientation::kConjugateTransposed);
  }
}

void DiagonalFromVector(const double* v, int32_t r, int32_t c, double* a) {
  // Only the diagonal is written afterwards, so the plane is cleared first. In a 3 x 2 result,
  // v[0] lands at offset 0, v[1] at offset 3, and the last row stays zero.
  std::fill(a, a + int64_t{r} * c, 0.0);
  for (int32_t i = 0; i < std::min(r, c); ++i) a[RowMajor(i, i, c)] = v[i];
}

void DiagonalFromVector(const LapackComplex* v, int32_t r, int32_t c, double* re, double* im) {
  std::fill(re, re + int64_t{r} * c, 0.0);
  // Both planes are required here; unlike the triangle copies, this form does not accept a null
  // im.
  std::fill(im, im + int64_t{r} * c, 0.0);
  for (int32_t i = 0; i < std::min(r, c); ++i) {
    re[RowMajor(i, i, c)] = v[i].re;
    im[RowMajor(i, i, c)] = v[i].im;
  }
}

void UpperTriangle(const double* w, int32_t ld, int32_t r, int32_t c, double* a) {
  for (int32_t i = 0; i < r; ++i) {
    // Elements below the diagonal are replaced, not copied, since a LAPACK factorisation can keep
    // the other factor's data there. When r exceeds c, the rows from c on are all zero.
    for (int32_t j = 0; j < c; ++j) a[RowMajor(i, j, c)] = j >= i ? w[ColumnMajor(i, j, ld)] : 0;
  }
}

void UpperTriangle(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                   double* im) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const LapackComplex z = j >= i ? w[ColumnMajor(i, j, ld)] : LapackComplex{0, 0};
      re[RowMajor(i, j, c)] = z.re;
      if (im != nullptr) im[RowMajor(i, j, c)] = z.im;
    }
  }
}

void LowerTriangle(const double* w, int32_t ld, int32_t r, int32_t c, double* a) {
  for (int32_t i = 0; i < r; ++i) {
    // The diagonal is taken from the work array, whereas UnitLowerTriangle supplies ones itself.
    // When c exceeds r, the columns from r on are zero.
    for (int32_t j = 0; j < c; ++j) a[RowMajor(i, j, c)] = j <= i ? w[ColumnMajor(i, j, ld)] : 0;
  }
}

void LowerTriangle(const LapackComplex* w, int32_t ld, int32_t r, int32_t c, double* re,
                   double* im) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      const LapackComplex z = j <= i ? w[ColumnMajor(i, j, ld)] : LapackComplex{0, 0};
      re[RowMajor(i, j, c)] = z.re;
      if (im != nullptr) im[RowMajor(i, j, c)] = z.im;
    }
  }
}

void UnitLowerTriangle(const double* w, int32_t n, const int32_t* perm, double* a) {
  for (int32_t i = 0; i < n; ++i) {
    // Rows are scattered, not gathered: with perm = {2, 0, 1}, row 0 goes to row 2. Given the
    // vector from PermutationFromPivots, this undoes the row exchanges, so the result times U
    // gives the input matrix. perm must hold each of 0 to n - 1 once, or some destination rows
    // would stay unwritten.
    double* row = a + int64_t{perm != nullptr ? perm[i] : i} * n;
    // In packed LU factors the diagonal belongs to U, so the ones of L are supplied here and never
    // read from w.
    for (int32_t j = 0; j < n; ++j) row[j] = j < i ? w[ColumnMajor(i, j, n)] : (j == i ? 1 : 0);
  }
}

void UnitLowerTriangle(const LapackComplex* w, int32_t n, const int32_t* perm, double* re,
                       double* im) {
  for (int32_t i = 0; i < n; ++i) {
    const int64_t row = int64_t{perm != nullptr ? perm[i] : i} * n;
    for (int32_t j = 0; j < n; ++j) {
      const LapackComplex z =
          j < i ? w[ColumnMajor(i, j, n)] : (j == i ? LapackComplex{1, 0} : LapackComplex{0, 0});
      re[row + j] = z.re;
      im[row + j] = z.im;
    }
  }
}

void FillWithInf(double* a, int64_t count) {
  std::fill(a, a + count, std::numeric_limits<double>::infinity());
}

void UnpackRealEigenvectors(const double* v, const double* wi, int32_t n, double* re,
                            double* im) {
  for (int32_t j = 0; j < n; ++j) {
    // A non-zero imaginary part in the last column has no partner column to
    // read: that column stays real.
    if (NonZero(wi[j]) && j + 1 < n) {
      // For wi = {0, 2, -2}, column 0 is real and columns 1 and 2 form a pair. Both results are
      // built from the same two source columns and differ only in the sign of the imaginary part.
      for (int32_t i = 0; i < n; ++i) {
        const double x = v[ColumnMajor(i, j, n)];
        const double y = v[ColumnMajor(i, j + 1, n)];
        re[RowMajor(i, j, n)] = x;
        im[RowMajor(i, j, n)] = y;
        re[RowMajor(i, j + 1, n)] = x;
        im[RowMajor(i, j + 1, n)] = -y;
      }
      // Together with the loop's own increment this steps over the partner, whose non-zero wi
      // would otherwise start a second, false pair.
      ++j;
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      re[RowMajor(i, j, n)] = v[ColumnMajor(i, j, n)];
      // The planes are not cleared beforehand, so a real column needs its zeros written
      // explicitly.
      im[RowMajor(i, j, n)] = 0;
    }
  }
}

void PermutationFromPivots(const int* ipiv, int32_t n, int32_t* perm) {
  // The identity is written before any pivot is read, so perm and ipiv must be separate arrays.
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  // Pivots are successive exchanges, not a permutation, so they must be applied in ascending
  // order. For ipiv = {3, 3, 3}, perm goes from {0, 1, 2} to {2, 1, 0}, then to {2, 0, 1}, and the
  // last step swaps an element with itself.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = ipiv[i] - 1;
    // LAPACK returns pivots in i+1..n; any other value would index out of
    // the vector.
    if (p >= 0 && p < n) std::swap(perm[i], perm[p]);
  }
}

}  // namespace qel::lapack
