// Cholesky factorisation kernels.
#include "lib/linalg/cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

TEST(CholeskyTest, FactorOfFourTwoThreeReadsOnlyTheUpperTriangle) {
  for (double lower : {2.0, 99.0}) {
    // The factor R satisfies R' * R = A: 4 gives 2, then 2 / 2 = 1, then sqrt(3 - 1 * 1). A stray
    // 99 below the diagonal must not change this, and that cell is overwritten with zero.
    std::vector<double> a = {4, 2, lower, 3};
    ASSERT_TRUE(CholeskyReal(a.data(), 2));
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 0);
    EXPECT_DOUBLE_EQ(a[3], std::sqrt(2.0));
  }
}

TEST(CholeskyTest, NotPositiveDefiniteFails) {
  // The second pivot is 1 - 2 * 2 = -3. Zero and NaN pivots must fail too; NaN is the easy one to
  // miss, since it compares false with everything.
  std::vector<double> a = {1, 2, 2, 1};
  EXPECT_FALSE(CholeskyReal(a.data(), 2));
  double zero = 0;
  EXPECT_FALSE(CholeskyReal(&zero, 1));
  double nan = test::kNaN;
  EXPECT_FALSE(CholeskyReal(&nan, 1));
}

TEST(CholeskyTest, RandomPositiveDefiniteMatricesFactor) {
  for (bool complex : {false, true}) {
    const int32_t n = 6;
    const Mat b = test::RandomMat(n, n, 33, complex);
    Mat a = test::Adjoint(b) * b;
    // Adjoint(b) * b has no negative eigenvalues, and adding the identity keeps them well away
    // from zero.
    for (int32_t i = 0; i < n; ++i) a(i, i) += 1;
    std::vector<double> re = a.Re(), im = a.Im();
    ASSERT_TRUE(complex ? CholeskyComplex(re.data(), im.data(), n) : CholeskyReal(re.data(), n));
    const Mat r = complex ? Mat::Complex(n, n, re, im) : Mat::Real(n, n, re);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_GT(r(i, i).real(), 0);
      EXPECT_EQ(r(i, i).imag(), 0);
      for (int32_t j = 0; j < i; ++j) EXPECT_EQ(r(i, j), Cd(0, 0));
    }
    EXPECT_LT(test::MaxDiff(test::Adjoint(r) * r, a), 1e-13);
  }
}

}  // namespace
}  // namespace qel
