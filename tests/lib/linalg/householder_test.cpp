// Householder reflectors, Hessenberg reduction and QR factorisation kernels.
#include "lib/linalg/householder.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Planes of a matrix for the kernels.
struct Planes {
  // The constructor copies both planes out of the Mat, so kernels can overwrite these vectors
  // while the Mat keeps the input for the later comparison.
  std::vector<double> re;
  std::vector<double> im;
  explicit Planes(const Mat& m) : re(m.Re()), im(m.Im()) {}
  // For a real result the imaginary plane is ignored, so whatever im holds cannot reach a
  // comparison.
  Mat ToMat(int32_t rows, int32_t cols, bool complex) const {
    Mat m(rows, cols, complex);
    for (size_t k = 0; k < m.a.size(); ++k) m.a[k] = Cd(re[k], complex ? im[k] : 0);
    return m;
  }
};

// The norm of (3, 4) is 5 and the target is (-5, 0), so the difference is (8, 4), which scales to
// v = (2, 1). Then beta = 2 / (v.v) = 2 / 5. Check on the first element: 3 - 0.4 * 2 * (2*3 + 1*4)
// = -5.
TEST(HouseholderTest, ReflectorOfThreeFourIsTwoOneWithBetaPointFour) {
  const double x[2] = {3, 4};
  double v[2];
  double beta = 0;
  MakeHouseholderVector(x, 2, 1, v, &beta);
  EXPECT_DOUBLE_EQ(v[0], 2);
  EXPECT_DOUBLE_EQ(v[1], 1);
  EXPECT_DOUBLE_EQ(beta, 0.4);
}

TEST(HouseholderTest, ZeroVectorGivesIdentityAndLoneElementFlips) {
  // The sevens make sure that the zeros read below were written by the kernel.
  double v[3] = {7, 7, 7};
  double beta = 0;
  const double zero[3] = {0, 0, 0};
  MakeHouseholderVector(zero, 3, 1, v, &beta);
  // With v = 0 the matrix I - beta v v' is the identity whatever beta is.
  EXPECT_EQ(beta, 1);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[2], 0);
  double a[3] = {5, 0, 0};  // a column
  MakeHouseholderVector(a, 3, 1, v, &beta);
  // A column already on the axis is still reflected, to the side opposite its sign, so 5 becomes
  // -5.
  ApplyHouseholderLeft(a, 3, 1, v, beta, 0, 3);
  EXPECT_DOUBLE_EQ(a[0], -5);
  EXPECT_EQ(a[1], 0);
}

TEST(HouseholderTest, ReflectorMapsRandomVectorsOntoFirstAxis) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    for (bool complex : {false, true}) {
      const Mat x = test::RandomMat(6, 1, seed, complex);
      // The reflector must be built from p before it is applied, because applying it overwrites p;
      // x stays intact for the expected value.
      Planes p(x);
      std::vector<double> vr(6), vi(6);
      double beta = 0;
      if (complex) {
        MakeComplexHouseholderVector(p.re.data(), p.im.data(), 6, 1, vr.data(), vi.data(), &beta);
        ApplyComplexHouseholderLeft(p.re.data(), p.im.data(), 6, 1, vr.data(), vi.data(), beta, 0, 6);
      } else {
        MakeHouseholderVector(p.re.data(), 6, 1, vr.data(), &beta);
        ApplyHouseholderLeft(p.re.data(), 6, 1, vr.data(), beta, 0, 6);
      }
      double norm = 0;
      for (const Cd& c : x.a) norm += std::norm(c);
      norm = std::sqrt(norm);
      const Mat y = p.ToMat(6, 1, complex);
      // H x = -phase(x0) ||x|| e1.
      const Cd expect = -x.a[0] / std::abs(x.a[0]) * norm;
      EXPECT_NEAR(std::abs(y.a[0] - expect), 0, 1e-14) << seed;
      for (int i = 1; i < 6; ++i) EXPECT_NEAR(std::abs(y.a[i]), 0, 1e-14);
    }
  }
}

TEST(HouseholderTest, HessenbergReductionIsASimilarity) {
  for (bool complex : {false, true}) {
    const int32_t n = 7;
    const Mat a = test::RandomMat(n, n, 11, complex);
    Planes h(a);
    // Q starts with the entries of A, so the checks on it also show that its old contents do not
    // matter.
    Planes q(a);
    std::vector<double> work(2 * n);
    if (complex) {
      ReduceToComplexHessenberg(h.re.data(), h.im.data(), n, q.re.data(), q.im.data(), work.data());
    } else {
      ReduceToHessenbergHouseholder(h.re.data(), n, q.re.data(), work.data());
    }
    const Mat hm = h.ToMat(n, n, complex);
    const Mat qm = q.ToMat(n, n, complex);
    // Only entries below the first subdiagonal are compared, and exactly: the kernel must store
    // true zeros there, not rounding residue.
    for (int32_t i = 2; i < n; ++i) {
      for (int32_t j = 0; j < i - 1; ++j) EXPECT_EQ(hm(i, j), Cd(0, 0));
    }
    EXPECT_LT(test::OrthogonalityError(qm), 1e-14);
    EXPECT_LT(test::MaxDiff(qm * hm * test::Adjoint(qm), a), 1e-14);
  }
}

struct QrShape {
  int32_t m;
  int32_t n;
};

TEST(HouseholderTest, QrFactorsRandomMatricesOfEveryShape) {
  for (QrShape shape : {QrShape{5, 5}, QrShape{7, 3}, QrShape{3, 6}, QrShape{1, 4}, QrShape{4, 1}}) {
    for (bool complex : {false, true}) {
      for (bool pivot : {false, true}) {
        const int32_t m = shape.m;
        const int32_t n = shape.n;
        // The seed depends on the shape alone (7x3 gives 173), so the pivoted and plain runs
        // factor the same matrix.
        const Mat a = test::RandomMat(m, n, 100 + m * 10 + n, complex);
        Planes r(a);
        std::vector<double> qr(size_t(m) * m), qi(size_t(m) * m), work(2 * m + n);
        std::vector<int32_t> perm(n);
        // A null permutation turns pivoting off.
        int32_t* p = pivot ? perm.data() : nullptr;
        if (complex) {
          ComplexHouseholderQr(r.re.data(), r.im.data(), m, n, qr.data(), qi.data(), p, work.data());
        } else {
          HouseholderQr(r.re.data(), m, n, qr.data(), p, work.data());
        }
        const Mat rm = r.ToMat(m, n, complex);
        Mat q(m, m, complex);
        for (size_t k = 0; k < q.a.size(); ++k) q.a[k] = Cd(qr[k], complex ? qi[k] : 0);
        for (int32_t i = 0; i < m; ++i) {
          for (int32_t j = 0; j < std::min(i, n); ++j) EXPECT_EQ(rm(i, j), Cd(0, 0));
        }
        Mat ap = a;
        if (pivot) {
          for (int32_t i = 0; i < m; ++i) {
            // Column j of the permuted matrix is column perm[j] of A, which makes the identity Q R
            // = A P.
            for (int32_t j = 0; j < n; ++j) ap(i, j) = a(i, perm[j]);
          }
          for (int32_t j = 1; j < std::min(m, n); ++j) {
            // Pivoting takes the largest remaining column first, so the diagonal may not grow; the
            // factor allows for rounding.
            EXPECT_LE(std::abs(rm(j, j)), std::abs(rm(j - 1, j - 1)) * (1 + 1e-12));
          }
        }
        EXPECT_LT(test::OrthogonalityError(q), 1e-14);
        EXPECT_LT(test::MaxDiff(q * rm, ap), 1e-14) << m << "x" << n;
      }
    }
  }
}

TEST(HouseholderTest, QrOfOneByOneFlipsTheSign) {
  double a = 3;
  double q = 0;
  double work[2];
  // Even a single element gets a reflector: R = -3 and Q = -1 multiply back to 3. Zero gets the
  // identity instead, so R = 0 and Q = 1.
  HouseholderQr(&a, 1, 1, &q, nullptr, work);
  EXPECT_EQ(a, -3);
  EXPECT_EQ(q, -1);
  a = 0;
  HouseholderQr(&a, 1, 1, &q, nullptr, work);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(q, 1);
}

TEST(HouseholderTest, PivotedQrStopsAtZeroColumns) {
  // Two zero columns and one non-zero: one step, then only zero norms remain.
  double a[6] = {0, 3, 0, 0, 4, 0};
  double q[4];
  double work[5];
  int32_t perm[3];
  // Stored by rows, the only non-zero column is (3, 4) at index 1. It moves to the front and
  // reduces to length 5, with either sign accepted.
  HouseholderQr(a, 2, 3, q, perm, work);
  EXPECT_EQ(perm[0], 1);
  EXPECT_DOUBLE_EQ(std::fabs(a[0]), 5);
  EXPECT_EQ(a[3], 0);
}

}  // namespace
}  // namespace qel
