// Real and complex Schur forms.
#include "lib/linalg/schur_form.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Checks the Schur kernels by rebuilding the input from the computed factors. Each kernel
// overwrites the matrix it is given, so a test copies the planes out of a Mat, runs the kernel,
// and joins the planes again with FromPlanes, where a null imaginary plane gives a real matrix.
// The product Q T Q* must then match the untouched original, and Q must be orthogonal or unitary.
// RealToComplexSchur works on the arrays that ComputeRealSchur has filled, so the two calls have
// to run in that order with Q kept between them.
Mat FromPlanes(const std::vector<double>& re, const std::vector<double>* im, int32_t n) {
  Mat m(n, n, im != nullptr);
  for (size_t k = 0; k < m.a.size(); ++k) m.a[k] = Cd(re[k], im != nullptr ? (*im)[k] : 0);
  return m;
}

TEST(SchurFormTest, RealSchurIsAnOrthogonalSimilarityWithSmallBlocks) {
  for (int32_t n : {2, 3, 6, 12}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      // Since n stays below 31, each pair of size and seed gives its own generator seed, from 33
      // for n = 2 up to 105 for n = 12 in the third round.
      const Mat a = test::RandomMat(n, n, seed * 31 + n);
      std::vector<double> t = a.Re();
      std::vector<double> q(size_t(n) * n), work(n);
      // The start value 9 is neither flag value, so the check after the loops also fails if the
      // kernel never writes the flag.
      uint8_t complexBlock = 9;
      ASSERT_TRUE(ComputeRealSchur(t.data(), n, q.data(), &complexBlock, work.data()));
      const Mat tm = FromPlanes(t, nullptr, n);
      const Mat qm = FromPlanes(q, nullptr, n);
      EXPECT_LT(test::OrthogonalityError(qm), 1e-13);
      EXPECT_LT(test::MaxDiff(qm * tm * test::Adjoint(qm), a), 1e-13);
      bool sawBlock = false;
      for (int32_t i = 1; i < n; ++i) {
        // Entries under the first subdiagonal must be exactly zero, not merely small. Row 1 has
        // none, so its loop is empty.
        for (int32_t j = 0; j < i - 1; ++j) EXPECT_EQ(tm(i, j), Cd(0, 0));
        if (tm(i, i - 1) != Cd(0, 0)) {
          sawBlock = true;
          // Two nonzero subdiagonal entries in a row would form a 3 x 3 block. The last row has no
          // successor to look at.
          if (i + 1 < n) {
            EXPECT_EQ(tm(i + 1, i), Cd(0, 0));
          }
          // A block that stays holds a complex pair.
          const double f = tm(i - 1, i - 1).real() - tm(i, i).real();
          // This is the discriminant (a - d)^2 + 4bc of the block's characteristic polynomial. For
          // the block 0, 1, -1, 0 it is 0 + 4 * 1 * -1 = -4, and a negative value means the
          // eigenvalues are not real.
          EXPECT_LT(f * f + 4 * tm(i - 1, i).real() * tm(i, i - 1).real(), 0);
        }
      }
      EXPECT_EQ(complexBlock, sawBlock ? 1 : 0);
    }
  }
}

TEST(SchurFormTest, RealEigenvaluesGiveATriangularForm) {
  // Eigenvalues 1, 2, 3 behind a similarity.
  const Mat s = Mat::Real(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
  const Mat d = Mat::Real(3, 3, {1, 5, -2, 0, 2, 7, 0, 0, 3});
  // The determinant of s is 2 * 11 - 1 * 4 = 18, which is the common denominator here.
  const Mat sInv = Mat::Real(3, 3, {11.0 / 18, -4.0 / 18, 1.0 / 18, -4.0 / 18, 8.0 / 18, -2.0 / 18,
                                    1.0 / 18, -2.0 / 18, 5.0 / 18});
  const Mat a = s * d * sInv;
  std::vector<double> t = a.Re();
  std::vector<double> work(3);
  uint8_t complexBlock = 9;
  ASSERT_TRUE(ComputeRealSchur(t.data(), 3, nullptr, &complexBlock, work.data()));
  EXPECT_EQ(complexBlock, 0);
  // Storage is row by row, so 0, 4 and 8 are the diagonal. The values are sorted because the order
  // in which the kernel finds them is not part of this check.
  std::vector<double> diag = {t[0], t[4], t[8]};
  std::sort(diag.begin(), diag.end());
  EXPECT_NEAR(diag[0], 1, 1e-12);
  EXPECT_NEAR(diag[1], 2, 1e-12);
  EXPECT_NEAR(diag[2], 3, 1e-12);
  EXPECT_EQ(t[3], 0);
  EXPECT_EQ(t[7], 0);
}

TEST(SchurFormTest, RotationPairStaysABlockAndSplitsInComplexForm) {
  std::vector<double> t = {0, 1, -1, 0};
  std::vector<double> q(4), work(2);
  uint8_t complexBlock = 0;
  ASSERT_TRUE(ComputeRealSchur(t.data(), 2, q.data(), &complexBlock, work.data()));
  EXPECT_EQ(complexBlock, 1);
  // The imaginary planes start at zero, and the conversion fills them while it updates the real
  // planes in place.
  std::vector<double> ti(4), qi(4);
  RealToComplexSchur(t.data(), ti.data(), q.data(), qi.data(), 2);
  const Mat tm = FromPlanes(t, &ti, 2);
  const Mat qm = FromPlanes(q, &qi, 2);
  EXPECT_NEAR(std::abs(tm(0, 0) - Cd(0, 1)), 0, 1e-15);  // positive imaginary part first
  EXPECT_NEAR(std::abs(tm(1, 1) - Cd(0, -1)), 0, 1e-15);
  EXPECT_EQ(tm(1, 0), Cd(0, 0));
  EXPECT_LT(test::MaxDiff(qm * tm * test::Adjoint(qm), Mat::Real(2, 2, {0, 1, -1, 0})), 1e-15);
}

TEST(SchurFormTest, RealToComplexSchurOfRandomMatricesIsUnitaryAndTriangular) {
  const int32_t n = 9;
  const Mat a = test::RandomMat(n, n, 77);
  std::vector<double> t = a.Re();
  std::vector<double> q(size_t(n) * n), work(n), ti(size_t(n) * n), qi(size_t(n) * n);
  uint8_t complexBlock = 0;
  ASSERT_TRUE(ComputeRealSchur(t.data(), n, q.data(), &complexBlock, work.data()));
  RealToComplexSchur(t.data(), ti.data(), q.data(), qi.data(), n);
  const Mat tm = FromPlanes(t, &ti, n);
  const Mat qm = FromPlanes(q, &qi, n);
  for (int32_t i = 1; i < n; ++i) {
    // The conversion has to leave exact zeros below the diagonal, unlike ComputeComplexSchur,
    // which is tested with a tolerance.
    for (int32_t j = 0; j < i; ++j) EXPECT_EQ(tm(i, j), Cd(0, 0));
  }
  EXPECT_LT(test::OrthogonalityError(qm), 1e-13);
  EXPECT_LT(test::MaxDiff(qm * tm * test::Adjoint(qm), a), 1e-13);
}

TEST(SchurFormTest, ComplexSchurIsAUnitarySimilarity) {
  for (int32_t n : {1, 2, 5, 10}) {
    const Mat a = test::RandomMat(n, n, 500 + n, true);
    std::vector<double> tr = a.Re(), ti = a.Im();
    std::vector<double> qr(size_t(n) * n), qi(size_t(n) * n), work(2 * n);
    ASSERT_TRUE(ComputeComplexSchur(tr.data(), ti.data(), n, qr.data(), qi.data(), work.data()));
    const Mat tm = FromPlanes(tr, &ti, n);
    const Mat qm = FromPlanes(qr, &qi, n);
    // Below the diagonal only a rounding residue of a split block remains.
    for (int32_t i = 1; i < n; ++i) {
      for (int32_t j = 0; j < i; ++j) EXPECT_LT(std::abs(tm(i, j)), 1e-14);
    }
    EXPECT_LT(test::OrthogonalityError(qm), 1e-13);
    EXPECT_LT(test::MaxDiff(qm * tm * test::Adjoint(qm), a), 1e-13);
  }
}

TEST(SchurFormTest, EmptyMatrixReportsFailureAndOneByOneIsDone) {
  double work[2];
  // Size 0 is reported as false, even though nothing needs to be computed, so a caller must handle
  // an empty matrix itself.
  EXPECT_FALSE(ComputeRealSchur(nullptr, 0, nullptr, nullptr, work));
  double t = 4;
  // Q starts at 0, so the expected 1 shows that the kernel writes the identity even when there is
  // nothing to reduce.
  double q = 0;
  uint8_t complexBlock = 9;
  EXPECT_TRUE(ComputeRealSchur(&t, 1, &q, &complexBlock, work));
  EXPECT_EQ(q, 1);
  EXPECT_EQ(complexBlock, 0);
}

TEST(SchurFormTest, NaNInputEndsWithFailureInsteadOfLooping) {
  std::vector<double> t = {1, 2, 3, 4, test::kNaN, 6, 7, 8, 9};
  std::vector<double> work(3);
  EXPECT_FALSE(ComputeRealSchur(t.data(), 3, nullptr, nullptr, work.data()));
}

}  // namespace
}  // namespace qel
