// care and dare.
#include "lib/linalg/riccati.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Inverse of a small matrix by Gauss-Jordan, for the residuals.
Mat Inverse(const Mat& a) {
  const int32_t n = a.rows;
  Mat m = a;
  Mat inv = Mat::Identity(n);
  for (int32_t c = 0; c < n; ++c) {
    // Takes the largest entry at or below the diagonal as pivot. If it is already in place, p
    // stays c and the swap changes nothing.
    int32_t p = c;
    for (int32_t r = c + 1; r < n; ++r) {
      if (std::abs(m(r, c)) > std::abs(m(p, c))) p = r;
    }
    for (int32_t j = 0; j < n; ++j) {
      std::swap(m(c, j), m(p, j));
      std::swap(inv(c, j), inv(p, j));
    }
    // A copy, not a reference: at j = c the loop turns m(c, c) into 1, and later columns would be
    // divided by that.
    const Cd d = m(c, c);
    for (int32_t j = 0; j < n; ++j) {
      m(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int32_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied for the same reason, as m(r, c) becomes 0 at j = c while the later columns still
      // need the factor.
      const Cd f = m(r, c);
      for (int32_t j = 0; j < n; ++j) {
        m(r, j) -= f * m(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

class RiccatiTest : public test::LinalgTest {
 protected:
  // Calls care ('c') or dare ('d'); the outputs in order, or the code.
  int Call(char which, const std::vector<Mat>& args, int32_t nargout, std::vector<Mat>* out,
           bool logicalFlag = false, bool flag = false) {
    for (const Mat& m : args) test::Push(ctx, m);
    int32_t nargin = int32_t(args.size());
    if (logicalFlag) {
      // The flag goes on last, on top of the matrices, and counts as an argument of its own.
      test::PushLogical(ctx, flag);
      ++nargin;
    }
    return Finish(Riccati(ctx, nargin, nargout, uintptr_t(which)), nargout, out);
  }
};

TEST_F(RiccatiTest, ScalarContinuousEquation) {
  std::vector<Mat> out;
  ASSERT_EQ(Call('c', {Mat::Real(1, 1, {-1}), Mat::Real(1, 1, {1}), Mat::Real(1, 1, {1})}, 3, &out), 0);
  // The equation -2x - x^2 + 1 = 0 has the positive root sqrt(2) - 1. With B = R = 1 the gain
  // equals x, and the closed loop is -1 - x = -sqrt(2).
  EXPECT_NEAR(out[0].a[0].real(), 0.41421356237309515, 1e-15);
  EXPECT_FALSE(out[0].complex);
  EXPECT_NEAR(out[1].a[0].real(), -std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(out[2].a[0].real(), std::sqrt(2.0) - 1, 1e-15);
}

TEST_F(RiccatiTest, ScalarDiscreteEquation) {
  std::vector<Mat> out;
  ASSERT_EQ(Call('d', {Mat::Real(1, 1, {0.5}), Mat::Real(1, 1, {1}), Mat::Real(1, 1, {1})}, 3, &out), 0);
  // x = 0.25x / (1 + x) + 1 becomes x^2 - 0.25x - 1 = 0, with the positive root 1.13278. The gain
  // is 0.5x / (1 + x) = 0.26556 and the closed loop 0.5 - 0.26556 = 0.23444.
  EXPECT_NEAR(out[0].a[0].real(), 1.1327822185373186, 1e-15);
  EXPECT_NEAR(out[1].a[0].real(), 0.2344355629253626, 1e-15);
  EXPECT_NEAR(out[2].a[0].real(), 0.2655644370746374, 1e-15);
}

TEST_F(RiccatiTest, ContinuousResidualWithRAndS) {
  const int32_t n = 4;
  const int32_t m = 2;
  const Mat a = test::RandomMat(n, n, 1);
  const Mat b = test::RandomMat(n, m, 2);
  // Both factors use seed 3 and are thus the same matrix M, so M^H M is symmetric with no negative
  // eigenvalue. Adding 1 on the diagonal makes Q positive definite.
  Mat q = test::Adjoint(test::RandomMat(n, n, 3)) * test::RandomMat(n, n, 3);
  for (int32_t i = 0; i < n; ++i) q(i, i) += 1;
  Mat r = Mat::Identity(m);
  // R = [1, 0.3; 0.3, 2] is symmetric with determinant 1.91, so it is positive definite and
  // Inverse can be applied to it.
  r(0, 1) = r(1, 0) = 0.3;
  r(1, 1) = 2;
  const Mat s = 0.1 * test::RandomMat(n, m, 4);
  std::vector<Mat> out;
  ASSERT_EQ(Call('c', {a, b, q, r, s}, 3, &out), 0);
  const Mat& x = out[0];
  // With the cross term S, X * B + S takes the place of X * B in both the quadratic term and the
  // gain.
  const Mat xbs = x * b + s;
  const Mat residual = test::Adjoint(a) * x + x * a - xbs * Inverse(r) * test::Adjoint(xbs) + q;
  EXPECT_LT(test::MaxAbs(residual), 1e-10);
  EXPECT_LT(test::MaxDiff(out[2], Inverse(r) * test::Adjoint(xbs)), 1e-11);
  // The equation has several solutions; negative real parts of the closed-loop eigenvalues show
  // that the stabilising one was returned.
  for (const Cd& l : out[1].a) EXPECT_LT(l.real(), 0);
}

TEST_F(RiccatiTest, DiscreteResidualWithR) {
  const int32_t n = 3;
  const int32_t m = 2;
  const Mat a = test::RandomMat(n, n, 11);
  const Mat b = test::RandomMat(n, m, 12);
  const Mat q = Mat::Identity(n);
  const Mat r = Cd(2, 0) * Mat::Identity(m);
  std::vector<Mat> out;
  ASSERT_EQ(Call('d', {a, b, q, r}, 3, &out), 0);
  const Mat& x = out[0];
  // In the discrete equation the matrix to invert is R + B^H X B, which depends on the solution
  // itself.
  const Mat w = r + test::Adjoint(b) * x * b;
  const Mat at = test::Adjoint(a);
  const Mat residual =
      at * x * a - x - at * x * b * Inverse(w) * test::Adjoint(b) * x * a + q;
  EXPECT_LT(test::MaxAbs(residual), 1e-11);
  EXPECT_LT(test::MaxDiff(out[2], Inverse(w) * test::Adjoint(b) * x * a), 1e-11);
  // For a discrete system stable means inside the unit circle, not in the left half-plane.
  for (const Cd& l : out[1].a) EXPECT_LT(std::abs(l), 1);
}

TEST_F(RiccatiTest, OscillatorGoesThroughTheComplexForm) {
  // A lightly damped oscillator: the Hamiltonian has complex pairs.
  const Mat a = Mat::Real(2, 2, {0, 1, -4, -0.1});
  const Mat b = Mat::Real(2, 1, {0, 1});
  const Mat q = Mat::Identity(2);
  std::vector<Mat> out;
  ASSERT_EQ(Call('c', {a, b, q}, 2, &out), 0);
  // The solution must come back as real although the closed-loop eigenvalues are a complex pair.
  EXPECT_FALSE(out[0].complex);
  EXPECT_TRUE(out[1].complex);
  const Mat& x = out[0];
  const Mat residual = test::Adjoint(a) * x + x * a - x * b * test::Adjoint(b) * x + q;
  EXPECT_LT(test::MaxAbs(residual), 1e-12);
}

TEST_F(RiccatiTest, GFormAndLogicalFlag) {
  const Mat a = test::RandomMat(3, 3, 21);
  const Mat b = test::RandomMat(3, 2, 22);
  const Mat q = Mat::Identity(3);
  std::vector<Mat> plain, gForm, falseFlag;
  ASSERT_EQ(Call('c', {a, b, q}, 1, &plain), 0);
  // With the flag true the second argument is G = B * B^H and not B. As R is the identity, the
  // solution must match the plain call.
  ASSERT_EQ(Call('c', {a, b * test::Adjoint(b), q}, 2, &gForm, true, true), 0);
  ASSERT_EQ(Call('c', {a, b, q}, 1, &falseFlag, true, false), 0);
  EXPECT_LT(test::MaxDiff(gForm[0], plain[0]), 1e-12);
  EXPECT_LT(test::MaxDiff(falseFlag[0], plain[0]), 0 + 1e-15);
  // The gain needs B itself, which G does not give, so a third output is refused.
  EXPECT_EQ(Call('c', {a, b * test::Adjoint(b), q}, 3, &gForm, true, true), kTooManyArgout);
  // B is 3 x 2 and cannot be a G, which must be square.
  EXPECT_EQ(Call('c', {a, b, q}, 1, &gForm, true, true), kNonSquareSize);
  // Only care takes the flag; the same arguments are a type error for dare.
  EXPECT_EQ(Call('d', {a, b, q}, 1, &gForm, true, true), kWrongType);
}

TEST_F(RiccatiTest, NoStabilisingSolutionGivesNaNWithoutError) {
  std::vector<Mat> out;
  // With B = 0 nothing can move the unstable pole at 1, so no stabilising solution exists. The
  // call still returns 0, and the NaN is the only sign of it.
  ASSERT_EQ(Call('c', {Mat::Real(1, 1, {1}), Mat::Real(1, 1, {0}), Mat::Real(1, 1, {0})}, 1, &out), 0);
  EXPECT_TRUE(std::isnan(out[0].a[0].real()));
}

TEST_F(RiccatiTest, CareAndDareOfEmptyProblemAreEmpty) {
  for (char which : {'c', 'd'}) {
    std::vector<Mat> out;
    ASSERT_EQ(Call(which, {Mat(0, 0), Mat(0, 0), Mat(0, 0)}, 3, &out), 0);
    for (const Mat& m : out) EXPECT_EQ(m.rows, 0);
  }
}

TEST_F(RiccatiTest, SizeAndTypeErrors) {
  const Mat a = Mat::Identity(2);
  const Mat b = Mat::Real(2, 1, {1, 0});
  std::vector<Mat> out;
  EXPECT_EQ(Call('c', {a, b, Mat::Identity(3)}, 1, &out), kIncompSize);
  EXPECT_EQ(Call('c', {Mat::Identity(3), b, a}, 1, &out), kIncompSize);
  // B has one column, so R would have to be 1 x 1.
  EXPECT_EQ(Call('c', {a, b, a, Mat::Identity(2)}, 1, &out), kIncompSize);
  // S must have the shape of B, 2 x 1, and is given as 1 x 2.
  EXPECT_EQ(Call('c', {a, b, a, Mat::Identity(1), Mat::Real(1, 2, {1, 2})}, 1, &out), kIncompSize);
  EXPECT_EQ(Call('c', {a, Mat::Complex(2, 1, {1, 0}, {1, 0}), a}, 1, &out), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
