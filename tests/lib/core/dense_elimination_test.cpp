// Gaussian elimination kernels: solves, determinants, pivot order.
#include "lib/core/dense_elimination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qel {
namespace {

// A quiet NaN compares false with every number, itself included, so code that looks for a larger
// magnitude finds none in a column of them.
const double kNaN = std::nan("");

// A (n x n) times X (n x k), row-major, real.
std::vector<double> Multiply(const std::vector<double>& a, const std::vector<double>& x, int n,
                             int k) {
  std::vector<double> b(static_cast<size_t>(n) * k, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) {
      for (int t = 0; t < n; ++t) b[i * k + j] += a[i * n + t] * x[t * k + j];
    }
  }
  return b;
}

// The generator comes by reference and moves on with the draws, so two calls in a row give
// different matrices. The count is the number of elements, not the order of the matrix.
std::vector<double> RandomMatrix(std::mt19937& gen, int count) {
  std::uniform_real_distribution<double> dist(-1, 1);
  std::vector<double> m(static_cast<size_t>(count));
  for (double& v : m) v = dist(gen);
  return m;
}

TEST(DenseEliminationTest, LeftDivisionSolvesRealSystems) {
  std::vector<double> a = {1, 2, 3, 4};
  std::vector<double> b = {5, 6};
  std::vector<int32_t> perm(2);
  // The solution replaces the right side in b. Check by hand: 1*(-4) + 2*4.5 = 5 and 3*(-4) +
  // 4*4.5 = 6. The last argument, false, says that b has a real plane only.
  SolveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), false);
  EXPECT_DOUBLE_EQ(b[0], -4);
  EXPECT_DOUBLE_EQ(b[1], 4.5);
  // The pivot 3 came first.
  EXPECT_EQ(perm[0], 1);
  EXPECT_EQ(perm[1], 0);

  std::mt19937 gen(7);
  // The sizes share one generator, so adding or moving a size changes the matrices of those after
  // it.
  for (int n : {1, 3, 8, 17}) {
    SCOPED_TRACE(n);
    const int k = 3;
    std::vector<double> m = RandomMatrix(gen, n * n);
    std::vector<double> x = RandomMatrix(gen, n * k);
    std::vector<double> rhs = Multiply(m, x, n, k);
    std::vector<int32_t> p(static_cast<size_t>(n));
    SolveLeftDivisionReal(m.data(), rhs.data(), n, k, p.data(), false);
    for (int t = 0; t < n * k; ++t) EXPECT_NEAR(rhs[t], x[t], 1e-10);
  }
}

TEST(DenseEliminationTest, LeftDivisionSolvesBothPlanesOfAComplexRightSide) {
  std::vector<double> a = {2, 1, 1, 3};
  // B = A * (X re + X im i) with X = [1; 2] + [3; -1] i.
  std::vector<double> b = {4, 7, 5, 0};
  std::vector<int32_t> perm(2);
  // With true, b holds n * k real parts followed by n * k imaginary parts, both solved against the
  // same real A. Real plane: 2*1 + 1*2 = 4 and 1*1 + 3*2 = 7; imaginary plane: 2*3 - 1 = 5 and 3 -
  // 3 = 0.
  SolveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), true);
  EXPECT_NEAR(b[0], 1, 1e-15);
  EXPECT_NEAR(b[1], 2, 1e-15);
  EXPECT_NEAR(b[2], 3, 1e-15);
  EXPECT_NEAR(b[3], -1, 1e-15);
}

TEST(DenseEliminationTest, ComplexLeftDivisionMatchesTheProduct) {
  // A = [1+1i 2; 0 1-2i], X = [1-1i; 2i]; B = A X.
  std::vector<double> a = {1, 2, 0, 1, 1, 0, 0, -2};
  const double xr[2] = {1, 0};
  const double xi[2] = {-1, 2};
  // Row 0: (1+i)(1-i) + 2(2i) = 2 + 4i; row 1: (1-2i)(2i) = 4 + 2i.
  std::vector<double> b = {2, 4, 4, 2};
  // Both a and b store the whole real plane before the imaginary one: a[0..3] are real parts and
  // a[4..7] imaginary parts, so entry (1, 1) is a[3] + a[7]i = 1 - 2i.
  std::vector<int32_t> perm(2);
  SolveLeftDivisionComplex(a.data(), b.data(), 2, 1, perm.data());
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(b[i], xr[i], 1e-14);
    EXPECT_NEAR(b[2 + i], xi[i], 1e-14);
  }
}

TEST(DenseEliminationTest, RightDivisionSolvesByColumns) {
  // [5 6] / [1 2; 3 4] = [-1 2].
  std::vector<double> a = {1, 2, 3, 4};
  std::vector<double> b = {5, 6};
  std::vector<int32_t> perm(2);
  // Here k counts the rows of b, and the unknown stands to the left of A: -1*1 + 2*3 = 5 and -1*2
  // + 2*4 = 6.
  SolveRightDivisionReal(a.data(), b.data(), 2, 1, perm.data());
  EXPECT_NEAR(b[0], -1, 1e-15);
  EXPECT_NEAR(b[1], 2, 1e-15);

  std::mt19937 gen(11);
  const int n = 9;
  const int k = 4;
  std::vector<double> m = RandomMatrix(gen, n * n);
  std::vector<double> x = RandomMatrix(gen, k * n);
  // rhs = X M (k x n).
  std::vector<double> rhs(static_cast<size_t>(k) * n, 0.0);
  // Multiply wants the square matrix on the left. Here it is the right factor, so the product is
  // written out, with rows of length n.
  for (int r = 0; r < k; ++r) {
    for (int c = 0; c < n; ++c) {
      for (int t = 0; t < n; ++t) rhs[r * n + c] += x[r * n + t] * m[t * n + c];
    }
  }
  std::vector<int32_t> p(n);
  SolveRightDivisionReal(m.data(), rhs.data(), n, k, p.data());
  for (int t = 0; t < n * k; ++t) EXPECT_NEAR(rhs[t], x[t], 1e-10);
}

TEST(DenseEliminationTest, ComplexRightDivisionMatchesTheProduct) {
  // X A = B with A = [1 1i; 2 1], X = [1+1i  -1].
  std::vector<double> a = {1, 0, 2, 1, 0, 1, 0, 0};
  // B = [(1+i) - 2, (1+i) i - 1] = [-1+1i, -2+1i].
  std::vector<double> b = {-1, -2, 1, 1};
  std::vector<int32_t> perm(2);
  SolveRightDivisionComplex(a.data(), b.data(), 2, 1, perm.data());
  EXPECT_NEAR(b[0], 1, 1e-15);
  EXPECT_NEAR(b[1], -1, 1e-15);
  EXPECT_NEAR(b[2], 1, 1e-15);
  EXPECT_NEAR(b[3], 0, 1e-15);
}

TEST(DenseEliminationTest, SingularSystemsGiveInfinitiesOrNaN) {
  std::vector<double> a = {1, 2, 2, 4};
  std::vector<double> b = {1, 2};
  std::vector<int32_t> perm(2);
  // Row 2 is twice row 1. With pivot 2 and factor 0.5, the second pivot becomes 2 - 0.5*4 = 0 and
  // its right side 1 - 0.5*2 = 0, and 0/0 is NaN. The check accepts a non-finite value in either
  // place.
  SolveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), false);
  EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]));
}

TEST(DenseEliminationTest, EmptySystemLeavesTheRightSide) {
  double b = 7;
  double a = 0;
  int32_t perm = -5;
  SolveLeftDivisionReal(&a, &b, 0, 1, &perm, false);
  EXPECT_EQ(b, 7);
  double det = 0;
  // The determinant of a 0 x 0 matrix is the empty product, 1. Starting det at 0 shows that the
  // call really writes it.
  ComputeDeterminantReal(&a, &det, 0, &perm);
  EXPECT_EQ(det, 1);
}

struct DeterminantCase {
  const char* name;
  std::vector<double> a;
  double expect;
  // EXPECT_EQ takes -0 and 0 as equal, so the sign of a zero result needs its own expectation.
  bool negativeZero;
};

TEST(DenseEliminationTest, DeterminantsFollowThePivots) {
  const DeterminantCase cases[] = {
      {"one exchange", {1, 2, 3, 4}, -2, false},
      {"swap matrix", {0, 1, 1, 0}, -1, false},
      {"diagonal, no exchange", {2, 0, 0, 3}, 6, false},
      {"equal magnitudes keep the first row", {1, 2, -1, 3}, 5, false},
      {"singular after an exchange is -0", {1, 2, 2, 4}, 0, true},
      {"zero matrix", {0, 0, 0, 0}, 0, false},
  };
  // A row exchange flips the sign. For {1, 2, 3, 4} the pivots are 3 and 2 - 4/3 = 2/3, product 2,
  // negated to -2. For {1, 2, 2, 4} they are 2 and 0, and negating the zero gives -0.
  for (const DeterminantCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    std::vector<int32_t> perm(2);
    double det = 99;
    ComputeDeterminantReal(a.data(), &det, 2, perm.data());
    EXPECT_EQ(det, c.expect);
    EXPECT_EQ(std::signbit(det), c.expect < 0 || c.negativeZero);
  }
  // Equal magnitudes: the first row in permutation order stays the pivot.
  std::vector<double> a = {1, 2, -1, 3};
  // The determinant cannot show which row was chosen: pivot 1 gives 1*5, pivot -1 gives -(-1*5),
  // both 5. The permutation has to be looked at instead.
  std::vector<int32_t> perm(2);
  double det = 0;
  ComputeDeterminantReal(a.data(), &det, 2, perm.data());
  EXPECT_EQ(perm[0], 0);
}

TEST(DenseEliminationTest, ComplexDeterminants) {
  // det [1i 0; 0 1i] = -1; det [1 1i; 1i 1] = 1 - (-1) = 2.
  std::vector<double> re = {0, 0, 0, 0};
  std::vector<double> im = {1, 0, 0, 1};
  std::vector<int32_t> perm(2);
  double dr = 0;
  double di = 0;
  ComputeDeterminantComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
  EXPECT_DOUBLE_EQ(dr, -1);
  EXPECT_DOUBLE_EQ(di, 0);
  // Both planes are filled again before the second call, which takes them as separate arrays,
  // unlike the complex solvers.
  re = {1, 0, 0, 1};
  im = {0, 1, 1, 0};
  ComputeDeterminantComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
  EXPECT_NEAR(dr, 2, 1e-15);
  EXPECT_NEAR(di, 0, 1e-15);
}

TEST(DenseEliminationTest, AllNaNPivotColumnKeepsTheCurrentRow) {
  std::vector<double> re = {kNaN, 1, kNaN, 2};
  std::vector<double> im = {kNaN, 0, kNaN, 0};
  std::vector<int32_t> perm(2);
  double dr = 0;
  double di = 0;
  ComputeDeterminantComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
  EXPECT_EQ(perm[0], 0);
  EXPECT_TRUE(std::isnan(dr));

  // The same matrix as above, now with its two planes in one array, the real one first; the right
  // side is real, with zeros in its imaginary plane.
  std::vector<double> a = {kNaN, 1, kNaN, 2, kNaN, 0, kNaN, 0};
  std::vector<double> b = {1, 1, 0, 0};
  SolveLeftDivisionComplex(a.data(), b.data(), 2, 1, perm.data());
  EXPECT_TRUE(std::isnan(b[0]) || std::isnan(b[1]));
}

}  // namespace
}  // namespace qel
