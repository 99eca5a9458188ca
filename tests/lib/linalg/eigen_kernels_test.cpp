// Jacobi, Hessenberg-QR and balancing kernels.
#include "lib/linalg/eigen_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/linalg/schur_form.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

TEST(EigenKernelsTest, JacobiOfADiagonalMatrixStopsAtOnce) {
  std::vector<double> a = {2, 0, 0, 0, -1, 0, 0, 0, 5};
  // The work array takes 2 * n cells. The eigenvalues stay in diagonal order, not sorted, so 2,
  // -1, 5 comes back as it went in, with the identity as eigenvectors.
  std::vector<double> d(3), v(9), work(6);
  JacobiEigen(a.data(), 3, d.data(), v.data(), work.data());
  EXPECT_EQ(d, (std::vector<double>{2, -1, 5}));
  EXPECT_EQ(v, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// A NaN or infinity above the diagonal never passed the rotation test: the
// diagonal came back as the eigenvalues (eig([1 NaN; NaN 1]) gave [1; 1]).
TEST(EigenKernelsTest, JacobiOfANonFiniteOffDiagonalGivesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {nan, inf}) {
    std::vector<double> a = {1, x, x, 1};
    std::vector<double> d(2), v(4), work(4);
    JacobiEigen(a.data(), 2, d.data(), v.data(), work.data());
    EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[1])) << x;
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double e) { return std::isnan(e); })) << x;
  }
}

TEST(EigenKernelsTest, JacobiSatisfiesAVEqualsVDOnRandomSymmetricMatrices) {
  for (int32_t n : {1, 2, 5, 11}) {
    const Mat a = test::RandomSymmetric(n, 40 + n);
    // The kernel is given a copy, as a itself is still needed for the check of A * V against V *
    // D.
    std::vector<double> work_a = a.Re();
    std::vector<double> d(n), v(size_t(n) * n), work(2 * n);
    JacobiEigen(work_a.data(), n, d.data(), v.data(), work.data());
    Mat vm = Mat::Real(n, n, v);
    std::vector<Cd> dd(d.begin(), d.end());
    EXPECT_LT(test::OrthogonalityError(vm), 1e-13);
    EXPECT_LT(test::MaxDiff(a * vm, vm * test::Diagonal(dd)), 1e-13) << n;
  }
}

// Eigenvalues sorted by real part, then imaginary part; real parts that
// agree to 1e-9 count as equal, as a conjugate pair's may differ in the last
// bits.
std::vector<Cd> Sorted(std::vector<Cd> v) {
  std::sort(v.begin(), v.end(), [](Cd x, Cd y) {
    // Without the tolerance, a pair with real parts 1 and 1 + 2e-16 would be ordered by its last
    // bit, and two solvers could list the same pair in opposite orders. Within the tolerance the
    // imaginary part decides.
    return std::fabs(x.real() - y.real()) > 1e-9 ? x.real() < y.real() : x.imag() < y.imag();
  });
  return v;
}

TEST(EigenKernelsTest, HessenbergQrAgreesWithTheComplexSchurDiagonal) {
  for (int32_t n : {3, 8, 15}) {
    const Mat a = test::RandomMat(n, n, 900 + n);
    std::vector<double> h = a.Re();
    std::vector<double> wr(n), wi(n);
    std::vector<int32_t> perm(n);
    ASSERT_TRUE(EigHessenbergQR(h.data(), n, perm.data(), wr.data(), wi.data()));
    // The reference treats the same matrix as complex with a zero imaginary part. Its triangular
    // result carries the eigenvalues on the diagonal, read below at i * n + i.
    std::vector<double> tr = a.Re(), ti(size_t(n) * n), work(2 * n);
    ASSERT_TRUE(ComputeComplexSchur(tr.data(), ti.data(), n, nullptr, nullptr, work.data()));
    std::vector<Cd> mine, reference;
    for (int32_t i = 0; i < n; ++i) {
      mine.emplace_back(wr[i], wi[i]);
      reference.emplace_back(tr[size_t(i) * n + i], ti[size_t(i) * n + i]);
    }
    // The two methods need not find the eigenvalues in the same order, so both lists are sorted
    // before they are compared element by element.
    mine = Sorted(mine);
    reference = Sorted(reference);
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(mine[i] - reference[i]), 0, 1e-12);
  }
}

TEST(EigenKernelsTest, HessenbergQrPairsAndSpecialCases) {
  std::vector<double> wr(2), wi(2);
  // The characteristic polynomial is x^2 + 1, so the eigenvalues are exactly +i and -i.
  std::vector<double> rot = {0, 1, -1, 0};
  ASSERT_TRUE(HessenbergQr(rot.data(), 2, kDoubleEps, wr.data(), wi.data()));
  EXPECT_EQ(wr[0], 0);
  EXPECT_EQ(wi[0], 1);  // the positive imaginary part at the lower index
  EXPECT_EQ(wi[1], -1);
  // In a zero matrix any test for small entries relative to the matrix's size compares zero with
  // zero; the iteration must still end.
  std::vector<double> zero(4, 0.0);
  ASSERT_TRUE(HessenbergQr(zero.data(), 2, kDoubleEps, wr.data(), wi.data()));
  EXPECT_EQ(wr, (std::vector<double>{0, 0}));
  std::vector<double> jordan = {1, 1, 0, 1};
  ASSERT_TRUE(HessenbergQr(jordan.data(), 2, kDoubleEps, wr.data(), wi.data()));
  EXPECT_EQ(wr, (std::vector<double>{1, 1}));
  // With n = 1 only the first cell of wr is meaningful; the second still belongs to the earlier 2
  // x 2 case.
  double one = 7;
  ASSERT_TRUE(HessenbergQr(&one, 1, kDoubleEps, wr.data(), wi.data()));
  EXPECT_EQ(wr[0], 7);
}

TEST(EigenKernelsTest, BalancingIsAnExactPowerOfTwoSimilarity) {
  const int32_t n = 4;
  Mat a = test::RandomMat(n, n, 5);
  // Badly scaled entries give the balancing something to correct.
  a(0, 3) *= 1e6;
  a(2, 1) *= 1e-7;
  a(3, 0) *= 1e-5;
  std::vector<double> b = a.Re();
  std::vector<double> other = test::RandomMat(n, n, 6).Re();
  std::vector<double> otherIn = other;
  std::vector<double> d(n);
  BalanceMatrix(b.data(), other.data(), n, d.data());
  for (int32_t i = 0; i < n; ++i) {
    int e = 0;
    // frexp returns a fraction in [0.5, 1), and exactly 0.5 only for a positive power of two: 8 is
    // 0.5 * 2^4.
    EXPECT_EQ(std::frexp(d[i], &e), 0.5) << "a power of two";
    EXPECT_GT(d[i], std::ldexp(1.0, -49));
    EXPECT_LT(d[i], std::ldexp(1.0, 49));
    // Scaling by a power of two changes only the exponent, so for these magnitudes no rounding
    // occurs and exact equality can be demanded.
    for (int32_t j = 0; j < n; ++j) {
      // B = D^-1 A D exactly, and the second matrix scaled alike.
      EXPECT_EQ(b[size_t(i) * n + j], a(i, j).real() / d[i] * d[j]);
      EXPECT_EQ(other[size_t(i) * n + j], otherIn[size_t(i) * n + j] / d[i] * d[j]);
    }
  }
}

TEST(EigenKernelsTest, BalancingLeavesAZeroRowAtScaleOne) {
  // Row 0 is all zero while column 0 holds 1e8, so no finite scale could make their sizes equal;
  // the factor has to stay 1. The null pointer means there is no second matrix to scale.
  std::vector<double> a = {0, 0, 0, 1e8, 1, 0, 0, 1e-8, 1};
  std::vector<double> d(3);
  BalanceMatrix(a.data(), nullptr, 3, d.data());
  EXPECT_EQ(d[0], 1);
}

TEST(EigenKernelsTest, BalanceMatrixPassesAreBounded) {
  // Entries spread over 2^+-600: the passes end and every factor stays in
  // range, whatever the input.
  const int32_t n = 6;
  std::vector<double> a(size_t(n) * n);
  for (int32_t i = 0; i < n; ++i) {
    // The remainder runs from 0 to 24, so the exponents run from -600 to 600 in steps of 50: i = j
    // = 0 gives 2^-600, and i = 5, j = 3 gives 2^600.
    for (int32_t j = 0; j < n; ++j) a[size_t(i) * n + j] = std::ldexp(1.0, ((i * 7 + j * 13) % 25 - 12) * 50);
  }
  // An infinite entry makes the size of row 0 and column 1 infinite as well, so ratios of sizes
  // are no longer finite numbers.
  a[1] = test::kInf;
  std::vector<double> d(n);
  BalanceMatrix(a.data(), nullptr, n, d.data());
  // Both comparisons are false for NaN, so these checks also reject a factor spoilt by the
  // infinity.
  for (double x : d) {
    EXPECT_GT(x, std::ldexp(1.0, -49));
    EXPECT_LT(x, std::ldexp(1.0, 49));
  }
}

}  // namespace
}  // namespace qel
