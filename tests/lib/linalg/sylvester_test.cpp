// Sylvester and Lyapunov equations: lyap and dlyap.
#include "lib/linalg/sylvester.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/value/error_codes.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Checks the solvers by putting X back into its equation. With two arguments Lyap solves A X + X
// A' = -C, with three A X + X B = -C, and Dlyap solves A X A' - X = -C. Call pushes the arguments,
// runs the built-in, reads X only on success, and then empties the stack, so several calls can
// follow each other in one test. The inputs are built so that a unique solution exists.
class SylvesterTest : public test::LinalgTest {
 protected:
  // Calls fn with the matrices as arguments; the code, and X in *x.
  int Call(LibraryFunction fn, const std::vector<Mat>& args, Mat* x) {
    for (const Mat& m : args) test::Push(ctx, m);
    const int rc = fn(ctx, int32_t(args.size()), 1, 0);
    if (rc == 0) {
      EXPECT_EQ(Depth(), 1);
      *x = test::Read(ctx);
    }
    DropValues(ctx, 0, Depth());
    return rc;
  }
};

// A random matrix shifted to have its eigenvalues in the left half plane.
Mat Stable(int32_t n, uint32_t seed) {
  Mat a = test::RandomMat(n, n, seed);
  // If A and B both have their eigenvalues in the left half plane, no eigenvalue of one is the
  // negative of an eigenvalue of the other, which is the condition for a unique X.
  for (int32_t i = 0; i < n; ++i) a(i, i) -= double(n);
  return a;
}

TEST_F(SylvesterTest, ScalarEquations) {
  Mat x;
  // The scalar equation is -x - x = -2, so x = 1.
  ASSERT_EQ(Call(Lyap, {Mat::Real(1, 1, {-1}), Mat::Real(1, 1, {2})}, &x), 0);
  EXPECT_DOUBLE_EQ(x.a[0].real(), 1);
  // Here 0.25 x - x = -1, so x = 4/3.
  ASSERT_EQ(Call(Dlyap, {Mat::Real(1, 1, {0.5}), Mat::Real(1, 1, {1})}, &x), 0);
  EXPECT_NEAR(x.a[0].real(), 4.0 / 3, 1e-15);
}

TEST_F(SylvesterTest, LyapunovSolutionHasSmallResidualAndIsSymmetric) {
  const int32_t n = 7;
  const Mat a = Stable(n, 3);
  // A symmetric C makes the unique solution symmetric as well, which is checked separately from
  // the residual.
  Mat c = test::RandomSymmetric(n, 4);
  Mat x;
  ASSERT_EQ(Call(Lyap, {a, c}, &x), 0);
  const Mat residual = a * x + x * test::Adjoint(a);
  EXPECT_LT(test::MaxDiff(residual, Cd(-1, 0) * c), 1e-12);
  EXPECT_LT(test::MaxDiff(x, test::Adjoint(x)), 1e-13);
}

TEST_F(SylvesterTest, SylvesterWithComplexEigenvaluesInB) {
  struct Shape {
    int32_t n;
    int32_t m;
  };
  for (Shape s : {Shape{4, 5}, Shape{1, 10}, Shape{6, 2}}) {
    const Mat a = Stable(s.n, 10 + s.n);
    // B with rotation blocks, so its Schur form has 2 x 2 blocks.
    Mat b = Stable(s.m, 20 + s.m);
    // Adds opposite entries to the pairs (0, 1), (2, 3) and so on. With m = 5 the last row has no
    // partner and stays as it is.
    for (int32_t i = 0; i + 1 < s.m; i += 2) {
      b(i, i + 1) += 3;
      b(i + 1, i) -= 3;
    }
    const Mat c = test::RandomMat(s.n, s.m, 30);
    Mat x;
    ASSERT_EQ(Call(Lyap, {a, b, c}, &x), 0);
    ASSERT_EQ(x.rows, s.n);
    ASSERT_EQ(x.cols, s.m);
    EXPECT_LT(test::MaxDiff(a * x + x * b, Cd(-1, 0) * c), 1e-12) << s.n << "x" << s.m;
  }
}

TEST_F(SylvesterTest, DiscreteLyapunovResidual) {
  const int32_t n = 6;
  // The discrete equation has no unique solution if two eigenvalues of A multiply to 1. Scaling by
  // 0.3 shrinks the eigenvalues.
  const Mat a = 0.3 * test::RandomMat(n, n, 44);
  const Mat c = test::RandomSymmetric(n, 45);
  Mat x;
  ASSERT_EQ(Call(Dlyap, {a, c}, &x), 0);
  EXPECT_LT(test::MaxDiff(a * x * test::Adjoint(a) - x, Cd(-1, 0) * c), 1e-13);
}

TEST_F(SylvesterTest, LyapOfEmptyEquationIsEmpty) {
  Mat x;
  ASSERT_EQ(Call(Lyap, {Mat(0, 0), Mat(0, 0)}, &x), 0);
  EXPECT_EQ(x.rows, 0);
  ASSERT_EQ(Call(Lyap, {Mat(0, 0), Mat(0, 0), Mat(0, 0)}, &x), 0);
  EXPECT_EQ(x.rows, 0);
  ASSERT_EQ(Call(Dlyap, {Mat(0, 0), Mat(0, 0)}, &x), 0);
  EXPECT_EQ(x.rows, 0);
}

struct ErrorCase {
  const char* name;
  LibraryFunction fn;
  std::vector<Mat> args;
  int code;
};

TEST_F(SylvesterTest, ArgumentErrors) {
  const Mat a2 = Mat::Real(2, 2, {1, 2, 3, 4});
  const Mat a3 = Mat::Identity(3);
  // A size mismatch has a different code in each function: kIncompSize from Lyap and kBadSize from
  // Dlyap.
  const ErrorCase cases[] = {
      {"lyap C not of A's size", Lyap, {a2, a3}, kIncompSize},
      {"lyap non-square A", Lyap, {Mat::Real(1, 2, {1, 2}), Mat::Real(1, 1, {1})}, kIncompSize},
      {"lyap B not matching C", Lyap, {a2, a3, Mat(2, 2)}, kIncompSize},
      {"lyap complex argument", Lyap, {Mat::Complex(1, 1, {1}, {1}), Mat::Real(1, 1, {1})},
       kWrongTypeRetry},
      {"dlyap non-square C", Dlyap, {a2, Mat::Real(2, 1, {1, 2})}, kBadSize},
      {"dlyap A of another size", Dlyap, {a3, a2}, kBadSize},
  };
  for (const ErrorCase& c : cases) {
    Mat x;
    EXPECT_EQ(Call(c.fn, c.args, &x), c.code) << c.name;
  }
}

TEST(SylvesterWorkspaceTest, SizeFormula) {
  EXPECT_EQ(GetSylvesterWorkspaceSize(3, 3), 7 * 9 + 4 * 3);
  // Unequal sizes show how each dimension enters the formula, which the square case cannot: 1 +
  // 100 + 10 + 10 = 121 cells.
  EXPECT_EQ(GetSylvesterWorkspaceSize(1, 10), 1 + 100 + 10 + 10);
}

}  // namespace
}  // namespace qel
