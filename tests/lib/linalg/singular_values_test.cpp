// Singular value decompositions and the scaled hypotenuse.
#include "lib/linalg/singular_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// The real kernel's decomposition of a as matrices.
struct RealSvd {
  // The kernel's convergence result. The factors are only worth comparing once this has been
  // asserted.
  bool ok;
  Mat u;
  std::vector<double> w;
  Mat v;
};

// The kernel works in place: u goes in holding the real plane of a and comes out as the m x n left
// factor. V is n x n, there are always n values, even for a wide matrix, and the workspace passed
// along with V has 2n cells.
RealSvd Decompose(const Mat& a) {
  const int32_t m = a.rows;
  const int32_t n = a.cols;
  std::vector<double> u = a.Re();
  std::vector<double> w(n), v(size_t(n) * n), work(2 * n);
  const bool ok = ComputeSingularValues(u.data(), m, n, w.data(), v.data(), work.data());
  return {ok, Mat::Real(m, n, u), w, Mat::Real(n, n, v)};
}

TEST(SingularValuesTest, DiagonalWithANegativeEntryGivesPositiveSortedValues) {
  // Singular values cannot be negative, so the sign of -5 has to move into a column of U or V. The
  // product check below confirms that it is not lost.
  const Mat a = Mat::Real(2, 2, {3, 0, 0, -5});
  const RealSvd d = Decompose(a);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, (std::vector<double>{5, 3}));
  EXPECT_LT(test::MaxDiff(d.u * test::Diagonal({5, 3}) * test::Adjoint(d.v), a), 1e-15);
}

TEST(SingularValuesTest, ZeroMatrixGivesZeroValues) {
  const RealSvd d = Decompose(Mat(3, 2));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, (std::vector<double>{0, 0}));
}

TEST(SingularValuesTest, RealDecompositionOfRandomMatrices) {
  struct Shape {
    int32_t m;
    int32_t n;
  };
  // Square, tall, wide, single row and single column. A 3 x 7 matrix gets seven values, of which
  // at most three can be nonzero.
  for (Shape s : {Shape{4, 4}, Shape{9, 4}, Shape{3, 7}, Shape{1, 5}, Shape{6, 1}}) {
    const Mat a = test::RandomMat(s.m, s.n, 70 + s.m * 3 + s.n);
    const RealSvd d = Decompose(a);
    ASSERT_TRUE(d.ok);
    for (int32_t i = 1; i < s.n; ++i) EXPECT_GE(d.w[i - 1], d.w[i]);
    std::vector<Cd> w(d.w.begin(), d.w.end());
    EXPECT_LT(test::MaxDiff(d.u * test::Diagonal(w) * test::Adjoint(d.v), a), 1e-13);
    EXPECT_LT(test::OrthogonalityError(d.v), 1e-13);
    // With fewer rows than columns, the m x n factor U cannot have n orthonormal columns, so only
    // V is checked there.
    if (s.m >= s.n) {
      EXPECT_LT(test::OrthogonalityError(d.u), 1e-13);
    }
  }
}

TEST(SingularValuesTest, ComputeSingularValuesReportsNonConvergence) {
  // A NaN never lets a value converge: the kernel says so instead of
  // returning its unconverged estimates as a success.
  const RealSvd d = Decompose(Mat::Real(2, 2, {test::kNaN, 1, 2, 3}));
  EXPECT_FALSE(d.ok);
  std::vector<double> a = {test::kNaN, 1, 2, 3};
  std::vector<double> w(2), work(2);
  // A null v asks for the values alone, and this path must report the failure too.
  EXPECT_FALSE(ComputeSingularValues(a.data(), 2, 2, w.data(), nullptr, work.data()));
  const std::vector<double> re = {test::kNaN, 1, 2, 3};
  const std::vector<double> im(4, 0.0);
  std::vector<double> cwork(ComplexSingularValuesWorkCells(2, 2));
  EXPECT_FALSE(ComputeComplexSingularValues(re.data(), im.data(), 2, 2, w.data(), cwork.data()));
}

TEST(SingularValuesTest, ComplexValuesOfARealMatrixAreItsRealValues) {
  const Mat a = test::RandomMat(5, 3, 8);
  const RealSvd d = Decompose(a);
  const std::vector<double> re = a.Re();
  // An all-zero imaginary plane turns the same matrix into input for the complex kernel, so both
  // kernels must agree on the values.
  const std::vector<double> im(re.size(), 0.0);
  std::vector<double> w(3), work(ComplexSingularValuesWorkCells(5, 3));
  ASSERT_TRUE(ComputeComplexSingularValues(re.data(), im.data(), 5, 3, w.data(), work.data()));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], d.w[i], 1e-14);
}

// Matrix size m x n with the number of columns wanted in U and V. Full factors have nu = m and nv
// = n, while the economy cases cut the longer side to min(m, n).
struct ComplexShape {
  int32_t m;
  int32_t n;
  int32_t nu;
  int32_t nv;
};

TEST(SingularValuesTest, ComplexDecompositionOfRandomMatrices) {
  for (ComplexShape s : {ComplexShape{4, 4, 4, 4}, ComplexShape{6, 3, 6, 3}, ComplexShape{6, 3, 3, 3},
                         ComplexShape{3, 5, 3, 5}, ComplexShape{3, 5, 3, 3}}) {
    const Mat a = test::RandomMat(s.m, s.n, 200 + s.m * 7 + s.n, true);
    std::vector<double> ar = a.Re(), ai = a.Im();
    // The value array has n entries whatever nu and nv are, so a 3 x 5 input fills five although
    // only three can enter the product.
    std::vector<double> sv(s.n), ur(size_t(s.m) * s.nu), ui(ur.size()), vr(size_t(s.n) * s.nv),
        vi(vr.size());
    std::vector<double> work(ComplexSvdWorkCells(s.m, s.n, true, true, s.nv));
    ASSERT_TRUE(ComputeComplexSvd(ar.data(), ai.data(), s.m, s.n, sv.data(), ur.data(), ui.data(), s.nu,
                                  vr.data(), vi.data(), s.nv, work.data()));
    Mat u = Mat::Complex(s.m, s.nu, ur, ui);
    Mat v = Mat::Complex(s.n, s.nv, vr, vi);
    Mat sm(s.nu, s.nv);
    // S is nu x nv, so the values that fit on its diagonal are the first min(nu, nv). Sorting puts
    // the ones left out at the end.
    for (int32_t i = 0; i < std::min(s.nu, s.nv); ++i) sm(i, i) = sv[i];
    for (int32_t i = 1; i < s.n; ++i) EXPECT_GE(sv[i - 1], sv[i]);
    EXPECT_LT(test::OrthogonalityError(u), 1e-13);
    EXPECT_LT(test::OrthogonalityError(v), 1e-13);
    // The economy shapes drop columns that only meet zero singular values.
    EXPECT_LT(test::MaxDiff(u * sm * test::Adjoint(v), a), 1e-13) << s.m << "x" << s.n;
  }
}

TEST(SingularValuesTest, ZeroValueVectorsOfAWideMatrixAreCompleted) {
  // [0 0 0; 0 0 1]: the kernel's U has a zero second column; the completion
  // makes it orthogonal and leaves the trusted first column as it is.
  const Mat a = Mat::Real(2, 3, {0, 0, 0, 0, 0, 1});
  RealSvd d = Decompose(a);
  ASSERT_TRUE(d.ok);
  std::vector<double> u(4);
  for (int32_t i = 0; i < 2; ++i) {
    // The kernel's U is 2 x 3 here. Its first two columns are copied into a square array, row by
    // row.
    for (int32_t j = 0; j < 2; ++j) u[size_t(i) * 2 + j] = d.u(i, j).real();
  }
  // Confirms that the input to the completion really is not orthogonal, so the check after it
  // shows what the completion did.
  EXPECT_GT(test::OrthogonalityError(Mat::Real(2, 2, u)), 0.5);
  CompleteSingularVectors(u.data(), nullptr, 2, 2, d.w.data(), 2);
  const Mat um = Mat::Real(2, 2, u);
  EXPECT_LT(test::OrthogonalityError(um), 1e-15);
  // The input has a single 1 in its second row, so the first left vector is (0, 1) up to sign,
  // hence the absolute value.
  EXPECT_EQ(std::fabs(um(1, 0).real()), 1);
}

TEST(SingularValuesTest, SafeHypotAvoidsOverflow) {
  EXPECT_EQ(SafeHypot(3, 4), 5);
  EXPECT_EQ(SafeHypot(-3, 4), 5);
  EXPECT_EQ(SafeHypot(0, 0), 0);
  // Squaring 1e300 directly would overflow a double to infinity. Dividing by 1e300 brings the
  // result back to about 1.414, where an absolute tolerance makes sense.
  EXPECT_NEAR(SafeHypot(1e300, 1e300) / 1e300, std::sqrt(2.0), 1e-15);
}

}  // namespace
}  // namespace qel
