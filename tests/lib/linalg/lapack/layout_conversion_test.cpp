// Conversions between engine planes and LAPACK's column-major work layout.
#include "lib/linalg/lapack/layout_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel::lapack {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 2 x 3 matrix [1 2 3; 4 5 6] with imaginary parts [10 20 30; 40 50 60].
const std::vector<double> kRe = {1, 2, 3, 4, 5, 6};
const std::vector<double> kIm = {10, 20, 30, 40, 50, 60};

TEST(LayoutConversionTest, RealRoundTripWithLeadingDimension) {
  std::vector<double> w(4 * 3, -1);  // ld 4 > 2 rows: padding stays untouched
  RowMajorToColumnMajor(kRe.data(), 2, 3, w.data(), 4);
  EXPECT_EQ(w, (std::vector<double>{1, 4, -1, -1, 2, 5, -1, -1, 3, 6, -1, -1}));
  std::vector<double> back(6);
  ColumnMajorToRowMajor(w.data(), 4, 2, 3, back.data());
  EXPECT_EQ(back, kRe);
}

TEST(LayoutConversionTest, ComplexRoundTripAndRealSource) {
  std::vector<LapackComplex> w(6);
  PlanarToInterleavedColumnMajor(kRe.data(), kIm.data(), 2, 3, w.data(), 2);
  EXPECT_EQ(w[1].re, 4);
  EXPECT_EQ(w[1].im, 40);
  EXPECT_EQ(w[4].re, 3);
  EXPECT_EQ(w[4].im, 30);
  std::vector<double> re(6);
  std::vector<double> im(6);
  InterleavedColumnMajorToPlanar(w.data(), 2, 2, 3, re.data(), im.data());
  EXPECT_EQ(re, kRe);
  EXPECT_EQ(im, kIm);
  // A real source gets zero imaginary parts.
  PlanarToInterleavedColumnMajor(kRe.data(), nullptr, 2, 3, w.data(), 2);
  for (const LapackComplex& z : w) EXPECT_EQ(z.im, 0);
}

TEST(LayoutConversionTest, TransposedCopiesAndBack) {
  // The 3 x 2 transpose [1 4; 2 5; 3 6] column-major is 1 2 3 4 5 6.
  std::vector<double> w(6);
  TransposeCopy(kRe.data(), 2, 3, w.data(), 3);
  EXPECT_EQ(w, kRe);
  std::vector<double> back(6);
  TransposeBack(w.data(), 3, 2, 3, back.data());
  EXPECT_EQ(back, kRe);
  std::vector<LapackComplex> c(6);
  ComplexTransposeCopy(kRe.data(), kIm.data(), 2, 3, c.data(), 3, true);
  EXPECT_EQ(c[3].re, 4);
  EXPECT_EQ(c[3].im, -40);
  std::vector<double> re(6);
  std::vector<double> im(6);
  ComplexTransposeBack(c.data(), 3, 2, 3, re.data(), im.data(), true);
  EXPECT_EQ(re, kRe);
  EXPECT_EQ(im, kIm);
}

// Each orientation lays the 2 x 3 matrix out as its own copy routine does
// and comes back unchanged; only the conjugate transpose negates.
TEST(LayoutConversionTest, OrientationsLayOutAndComeBack) {
  struct Case {
    Orientation o;
    int32_t ld;
    double secondRe;  // work element 1
    double secondIm;
  };
  const Case cases[] = {
      {Orientation::kAsIs, 2, 4, 40},
      {Orientation::kTransposed, 3, 2, 20},
      {Orientation::kConjugateTransposed, 3, 2, -20},
  };
  for (const Case& c : cases) {
    std::vector<double> w(6);
    ToWorkLayout(kRe.data(), 2, 3, c.o, w.data(), c.ld);
    EXPECT_EQ(w[1], c.secondRe);
    std::vector<double> back(6);
    FromWorkLayout(w.data(), c.ld, c.o, 2, 3, back.data());
    EXPECT_EQ(back, kRe);
    std::vector<LapackComplex> z(6);
    ToWorkLayout(kRe.data(), kIm.data(), 2, 3, c.o, z.data(), c.ld);
    EXPECT_EQ(z[1].re, c.secondRe);
    EXPECT_EQ(z[1].im, c.secondIm);
    std::vector<double> re(6);
    std::vector<double> im(6);
    FromWorkLayout(z.data(), c.ld, c.o, 2, 3, re.data(), im.data());
    EXPECT_EQ(re, kRe);
    EXPECT_EQ(im, kIm);
  }
}

TEST(LayoutConversionTest, TrianglesDiagonalsAndIdentity) {
  // Column-major 3 x 3 holding 1..9.
  std::vector<double> w = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> a(9);
  UpperTriangle(w.data(), 3, 3, 3, a.data());
  EXPECT_EQ(a, (std::vector<double>{1, 4, 7, 0, 5, 8, 0, 0, 9}));
  LowerTriangle(w.data(), 3, 3, 3, a.data());
  EXPECT_EQ(a, (std::vector<double>{1, 0, 0, 2, 5, 0, 3, 6, 9}));
  // Unit lower triangle, rows 0, 1, 2 sent to rows 2, 0, 1.
  const int32_t perm[3] = {2, 0, 1};
  UnitLowerTriangle(w.data(), 3, perm, a.data());
  EXPECT_EQ(a, (std::vector<double>{2, 1, 0, 3, 6, 1, 1, 0, 0}));
  const double v[2] = {7, 8};
  std::vector<double> d(6, -1);
  DiagonalFromVector(v, 2, 3, d.data());
  EXPECT_EQ(d, (std::vector<double>{7, 0, 0, 0, 8, 0}));
  SetIdentity(w.data(), 3);
  EXPECT_EQ(w, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(LayoutConversionTest, PermutationFollowsPivotsInOrder) {
  // Exchange rows 1 and 3, then rows 2 and 3: rows end as 3, 1, 2.
  const int ipiv[3] = {3, 3, 3};
  int32_t perm[3];
  PermutationFromPivots(ipiv, 3, perm);
  EXPECT_EQ(perm[0], 2);
  EXPECT_EQ(perm[1], 0);
  EXPECT_EQ(perm[2], 1);
}

TEST(LayoutConversionTest, UnpackRealEigenvectorsPairsColumns) {
  // Identity eigenvector matrix, imaginary parts (0, 2, -2): e1, e2 + i e3,
  // e2 - i e3.
  const double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double wi[3] = {0, 2, -2};
  double re[9];
  double im[9];
  UnpackRealEigenvectors(v, wi, 3, re, im);
  const double expectRe[9] = {1, 0, 0, 0, 1, 1, 0, 0, 0};
  const double expectIm[9] = {0, 0, 0, 0, 0, 0, 0, 1, -1};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(re[k], expectRe[k]) << k;
    EXPECT_EQ(im[k], expectIm[k]) << k;
  }
  // A NaN imaginary part counts as zero: the column is real.
  const double wiNaN[3] = {kNaN, 0, 0};
  UnpackRealEigenvectors(v, wiNaN, 3, re, im);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(im[k], 0) << k;
}

// The fault: a non-zero imaginary part at the last column made the unpacking
// read a column j+1 past the matrix and write one past the result.
TEST(LayoutConversionTest, UnpackRealEigenvectorsLastColumnReadsNoColumnBeyond) {
  constexpr int n = 2;
  // Sentinels follow the matrix and the result planes.
  std::vector<double> v = {1, 2, 3, 4, kNaN, kNaN};
  const double wi[n] = {0, 5};
  std::vector<double> re(n * n + 2, -7);
  std::vector<double> im(n * n + 2, -7);
  UnpackRealEigenvectors(v.data(), wi, n, re.data(), im.data());
  // Column 1 is the real v_1 = (3, 4).
  EXPECT_EQ(re[1], 3);
  EXPECT_EQ(re[3], 4);
  EXPECT_EQ(im[1], 0);
  EXPECT_EQ(im[3], 0);
  for (int k = n * n; k < n * n + 2; ++k) {
    EXPECT_EQ(re[k], -7);
    EXPECT_EQ(im[k], -7);
  }
}

}  // namespace
}  // namespace qel::lapack
