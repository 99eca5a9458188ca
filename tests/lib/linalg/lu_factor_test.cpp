// LU factorisation kernels and the lu built-in.
#include "lib/linalg/lu_factor.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/value/error_codes.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Runs the lu built-in through the engine's value stack, and once the real kernel directly. Most
// tests hand a matrix to Call, which pushes it, runs Lu and reads the results back as dense
// matrices. With three outputs these are L, U and P with P * A = L * U; with two, the first factor
// already takes in the row exchanges; with one, the packed factor comes back. Call drops its
// outputs before returning, so one test can make several calls.
class LuTest : public test::LinalgTest {
 protected:
  // lu with nargout outputs; outputs in order (first output first).
  std::vector<Mat> Call(const Mat& a, int32_t nargout) {
    test::Push(ctx, a);
    EXPECT_EQ(Lu(ctx, 1, nargout, 0), 0);
    EXPECT_EQ(Depth(), nargout);
    std::vector<Mat> out;
    for (int32_t k = 0; k < nargout; ++k) out.push_back(test::Read(ctx, k));
    DropValues(ctx, 0, Depth());
    return out;
  }
};

TEST_F(LuTest, EqualPivotsKeepTheUpperRow) {
  // The first column holds 1 and -1, equal in magnitude, so no rows are exchanged. The multiplier
  // is -1 / 1 = -1 and the last pivot 3 - (-1) * 2 = 5.
  const std::vector<Mat> f = Call(Mat::Real(2, 2, {1, 2, -1, 3}), 3);
  EXPECT_EQ(test::MaxDiff(f[2], Mat::Identity(2)), 0);
  EXPECT_EQ(test::MaxDiff(f[0], Mat::Real(2, 2, {1, 0, -1, 1})), 0);
  EXPECT_EQ(test::MaxDiff(f[1], Mat::Real(2, 2, {1, 2, 0, 5})), 0);
}

TEST_F(LuTest, FactorsReproduceRandomMatricesOfEveryShape) {
  struct Shape {
    int32_t m;
    int32_t n;
  };
  for (Shape s : {Shape{5, 5}, Shape{6, 3}, Shape{3, 6}, Shape{1, 1}, Shape{1, 4}, Shape{4, 1}}) {
    for (bool complex : {false, true}) {
      const Mat a = test::RandomMat(s.m, s.n, 10 + s.m * 5 + s.n, complex);
      const int32_t k = std::min(s.m, s.n);
      const std::vector<Mat> three = Call(a, 3);
      const Mat& l = three[0];
      const Mat& u = three[1];
      const Mat& p = three[2];
      ASSERT_EQ(l.rows, s.m);
      ASSERT_EQ(l.cols, k);
      ASSERT_EQ(u.rows, k);
      ASSERT_EQ(u.cols, s.n);
      EXPECT_FALSE(p.complex);
      for (int32_t i = 0; i < s.m; ++i) {
        if (i < k) {
          EXPECT_EQ(l(i, i), Cd(1, 0));
        }
        for (int32_t j = i + 1; j < k; ++j) EXPECT_EQ(l(i, j), Cd(0, 0));
        // U has only k rows, so for a tall matrix the rows from k on must not be read.
        for (int32_t j = 0; j < std::min(i, s.n); ++j) {
          if (i < k) {
            EXPECT_EQ(u(i, j), Cd(0, 0));
          }
        }
        // Choosing the largest pivot in a column bounds the multipliers by 1.
        for (int32_t j = 0; j < k; ++j) EXPECT_LE(std::abs(l(i, j)), 1.0);
      }
      EXPECT_LT(test::MaxDiff(p * a, l * u), 1e-14) << s.m << "x" << s.n;
      const std::vector<Mat> two = Call(a, 2);
      EXPECT_LT(test::MaxDiff(two[0] * two[1], a), 1e-14);
      // The packed factor holds U on and above the diagonal.
      const Mat packed = Call(a, 1)[0];
      for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = i; j < s.n; ++j) EXPECT_EQ(packed(i, j), u(i, j));
      }
    }
  }
}

TEST_F(LuTest, ZeroPivotColumnIsSkipped) {
  // The first column has no usable pivot, so its multipliers must be 0 and not 0 / 0.
  const std::vector<Mat> f = Call(Mat::Real(3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}), 3);
  EXPECT_EQ(f[1](0, 0), Cd(0, 0));
  EXPECT_EQ(f[0](1, 0), Cd(0, 0));
  EXPECT_EQ(f[0](2, 0), Cd(0, 0));
  EXPECT_LT(test::MaxDiff(f[2] * Mat::Real(3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}), f[0] * f[1]), 1e-15);
}

TEST_F(LuTest, EmptyAndWrongArguments) {
  const std::vector<Mat> f = Call(Mat(0, 0), 3);
  for (const Mat& m : f) EXPECT_EQ(m.rows, 0);
  test::PushText(ctx, "ab");
  EXPECT_EQ(Lu(ctx, 1, 1, 0), kWrongTypeRetry);
}

TEST(LuKernelTest, NaNIsNeverChosenAsPivot) {
  std::vector<double> a = {1, 1, test::kNaN, 2};
  std::vector<int32_t> perm(2);
  FactorLUReal(a.data(), 2, 2, perm.data());
  EXPECT_EQ(perm[0], 0);
}

}  // namespace
}  // namespace qel
