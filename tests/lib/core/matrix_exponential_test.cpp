// Matrix exponential and scalar-to-matrix powers.
#include "lib/core/matrix_exponential.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Compares the exponential, scalar-to-matrix power and norm functions with closed forms, with the
// rule exp(2A) = exp(A)^2, and on non-finite input. Expm carries a test Mat to the raw kernels: it
// lays out the real plane and, for a complex matrix, the imaginary plane n*n doubles further on,
// calls the real or the complex kernel, and joins the output planes into a Mat again. The power
// and norm tests skip Expm and pass raw arrays and scratch space themselves.
Mat Expm(const Mat& a) {
  const int32_t n = a.rows;
  std::vector<double> in = a.Re();
  if (a.complex) {
    const std::vector<double> im = a.Im();
    in.insert(in.end(), im.begin(), im.end());
  }
  // The complex scratch size, 2n + 4n*n doubles, serves both kernels here. The cast makes the n*n
  // product run in size_t rather than int32_t.
  std::vector<double> out(in.size()), work(2 * n + 4 * size_t(n) * n);
  if (a.complex) {
    ExpmPadeComplex(in.data(), n, out.data(), work.data());
  } else {
    ExpmPade(in.data(), n, out.data(), work.data());
  }
  Mat e(n, n, a.complex);
  const size_t nn = size_t(n) * n;
  // For a real matrix out holds just nn values, so out[nn + k] may be read only when a.complex is
  // set.
  for (size_t k = 0; k < nn; ++k) e.a[k] = Cd(out[k], a.complex ? out[nn + k] : 0);
  return e;
}

TEST(MatrixExponentialTest, ZeroGivesTheIdentityExactly) {
  EXPECT_EQ(test::MaxDiff(Expm(Mat(3, 3)), Mat::Identity(3)), 0);
}

TEST(MatrixExponentialTest, DiagonalAndRotationMatrices) {
  // The bound is scaled by e^2, the largest entry, because rounding error grows with the size of
  // the result.
  EXPECT_LT(test::MaxDiff(Expm(Mat::Real(2, 2, {1, 0, 0, 2})),
                          Mat::Real(2, 2, {std::exp(1.0), 0, 0, std::exp(2.0)})),
            1e-14 * std::exp(2.0));
  const double t = 3.7;
  EXPECT_LT(test::MaxDiff(Expm(Mat::Real(2, 2, {0, t, -t, 0})),
                          Mat::Real(2, 2, {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)})),
            1e-14);
  // A Jordan block: exp([a 1; 0 a]) = e^a [1 1; 0 1].
  const double ea = std::exp(-0.5);
  EXPECT_LT(test::MaxDiff(Expm(Mat::Real(2, 2, {-0.5, 1, 0, -0.5})),
                          Mat::Real(2, 2, {ea, ea, 0, ea})),
            1e-15);
}

TEST(MatrixExponentialTest, ComplexDiagonalGivesComplexExponentials) {
  // The first list is the real plane and the second the imaginary one, so the diagonal is 0.5 + 1i
  // and -1 + 2i.
  const Mat a = Mat::Complex(2, 2, {0.5, 0, 0, -1}, {1, 0, 0, 2});
  const Mat e = Expm(a);
  EXPECT_LT(std::abs(e(0, 0) - std::exp(Cd(0.5, 1))), 1e-14);
  EXPECT_LT(std::abs(e(1, 1) - std::exp(Cd(-1, 2))), 1e-14);
  EXPECT_LT(std::abs(e(0, 1)), 1e-16);
}

TEST(MatrixExponentialTest, ExponentialOfASumOfCommutingPartsIsTheProduct) {
  // exp(2A) = exp(A)^2 for a random A.
  const Mat a = 0.7 * test::RandomMat(5, 5, 3);
  const Mat e1 = Expm(a);
  EXPECT_LT(test::MaxDiff(Expm(Cd(2, 0) * a), e1 * e1), 1e-13 * test::MaxAbs(e1 * e1));
}

TEST(MatrixExponentialTest, ExpmPadeScalesBeyondTwoToThe30) {
  // A rotation by 2^33 radians needs a scaling of 2^35; stopping at 2^30
  // leaves the approximant at norm 8 and the angle wrong.
  const double t = std::ldexp(1.0, 33);
  // Each squaring can double the relative error, so 35 of them may lift 1.1e-16 to about 4e-6;
  // hence the loose bound of 1e-3.
  const Mat e = Expm(Mat::Real(2, 2, {0, t, -t, 0}));
  EXPECT_LT(test::MaxDiff(e, Mat::Real(2, 2, {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)})),
            1e-3);
}

TEST(MatrixExponentialTest, NonFiniteInputEndsWithNonFiniteOutput) {
  // Reaching the next line is part of the check: a scaling step that waits for the norm to shrink
  // would not end on NaN or Inf.
  const Mat e = Expm(Mat::Real(2, 2, {test::kNaN, 0, 0, 1}));
  EXPECT_TRUE(std::isnan(e(0, 0).real()));
  const Mat f = Expm(Mat::Real(2, 2, {test::kInf, 0, 0, 1}));
  // Inf and NaN both pass, since Inf - Inf inside the approximant may turn the one into the other.
  EXPECT_FALSE(std::isfinite(f(0, 0).real()));
}

TEST(MatrixExponentialTest, ScalarPowersOfMatrices) {
  std::vector<double> a = {1, 0, 0, 2};
  std::vector<double> e(4), work(2 + 8);
  // 2^A is exp(A ln 2), so the diagonal 1, 2 becomes 2^1 = 2 and 2^2 = 4.
  ScalarPowerMatrix(2, a.data(), 2, e.data(), work.data());
  EXPECT_NEAR(e[0], 2, 1e-14);
  EXPECT_NEAR(e[3], 4, 1e-14);
  EXPECT_NEAR(e[1], 0, 1e-15);
  // (-2)^I through the principal logarithm: -2 on the diagonal.
  std::vector<double> b = {1, 0, 0, 1, 0, 0, 0, 0};
  std::vector<double> f(8), work2(4 + 16);
  // The logarithm of -2 is ln 2 + i*pi, so the imaginary part f[4] comes from sin(pi) in floating
  // point and is compared within a tolerance.
  ComplexScalarPowerMatrix(-2, 0, b.data(), 2, f.data(), work2.data());
  EXPECT_NEAR(f[0], -2, 1e-14);
  EXPECT_NEAR(f[3], -2, 1e-14);
  EXPECT_NEAR(f[4], 0, 1e-14);
}

TEST(MatrixExponentialTest, InfinityNorms) {
  const std::vector<double> a = {1, -2, 3, -4};
  // Rows are consecutive pairs: |1| + |-2| = 3 and |3| + |-4| = 7, and the larger sum is the norm.
  EXPECT_EQ(NormInf(a.data(), 2), 7);
  const std::vector<double> re = {3, 0, 0, 0};
  const std::vector<double> im = {4, 0, 0, 1};
  // Entries count by modulus: |3 + 4i| = 5 beats the second row's 1. Adding the planes separately
  // would give 7.
  EXPECT_EQ(NormInfComplex(re.data(), im.data(), 2), 5);
}

}  // namespace
}  // namespace qel
