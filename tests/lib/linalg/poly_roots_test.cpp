// Polynomial coefficients from roots, characteristic polynomials and root
// finders.
#include "lib/linalg/poly_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/linalg/schur_form.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Checks the kernels that turn roots into coefficients, matrices into characteristic polynomials
// and coefficients into roots, on plain arrays without an engine. Coefficients run from the
// highest power down, n + 1 of them for degree n, and complex data is split into real and
// imaginary arrays. Small cases are compared with known values. Larger ones put the computed
// roots, or eigenvalues from a separate Schur form, into Evaluate, which applies Horner's scheme
// to the coefficients and should give nearly 0. The kernels get writable arrays, so tests that
// need the input again keep a copy or fill it anew.
Cd Evaluate(const std::vector<double>& cr, const std::vector<double>& ci, Cd z) {
  Cd p = 0;
  for (size_t k = 0; k < cr.size(); ++k) p = p * z + Cd(cr[k], ci.empty() ? 0 : ci[k]);
  return p;
}

TEST(PolyRootsTest, CoefficientsFromRoots) {
  std::vector<double> c(3);
  const double r[2] = {1, 2};
  PolyFromRoots(r, 2, c.data());
  // (x - 1)(x - 2) = x^2 - 3x + 2; the products are small integers, so exact comparison holds.
  EXPECT_EQ(c, (std::vector<double>{1, -3, 2}));
  double one = 0;
  // No roots leave the empty product 1, and the null root pointer must not be read.
  PolyFromRoots(nullptr, 0, &one);
  EXPECT_EQ(one, 1);
}

struct PairingCase {
  const char* name;
  std::vector<double> re;
  std::vector<double> im;
  // True when the non-real roots come in exact conjugate pairs; a list of real roots counts as
  // paired too.
  bool paired;
};

TEST(PolyRootsTest, ComplexRootsPairUpOnlyAsExactConjugates) {
  const PairingCase cases[] = {
      {"conjugate pair", {1, 1}, {2, -2}, true},
      {"different real parts", {1, 3}, {2, -2}, false},
      {"equal, not conjugate", {0, 0}, {2, 2}, false},
      {"real roots", {1, 2, 3}, {0, 0, 0}, true},
      {"NaN imaginary part", {1, 1}, {test::kNaN, test::kNaN}, false},
  };
  // Only the returned flag is compared here. The NaN case must fail because NaN equals nothing,
  // not even its own negative.
  for (const PairingCase& c : cases) {
    const int32_t n = int32_t(c.re.size());
    std::vector<double> cr(n + 1), ci(n + 1);
    EXPECT_EQ(PolyFromComplexRoots(c.re.data(), c.im.data(), n, cr.data(), ci.data()), c.paired)
        << c.name;
  }
  std::vector<double> cr(3), ci(3);
  const double re[2] = {1, 1};
  const double im[2] = {2, -2};
  ASSERT_TRUE(PolyFromComplexRoots(re, im, 2, cr.data(), ci.data()));
  // (x - 1 - 2i)(x - 1 + 2i) = x^2 - 2x + 5. For a paired list the imaginary parts must be exactly
  // 0, not merely small.
  EXPECT_EQ(cr, (std::vector<double>{1, -2, 5}));
  EXPECT_EQ(ci, (std::vector<double>{0, 0, 0}));
}

TEST(PolyRootsTest, CharacteristicPolynomialsOfRealMatrices) {
  std::vector<double> a = {2, 0, 0, 3};
  std::vector<double> c(3), scratch(9);
  bool paired = false;
  ASSERT_TRUE(CharPolyReal(a.data(), 2, c.data(), scratch.data(), &paired));
  EXPECT_EQ(c, (std::vector<double>{1, -5, 6}));
  EXPECT_TRUE(paired);
  // A quarter turn with the eigenvalues i and -i, so the polynomial is x^2 + 1. Its roots come
  // from an iteration, hence the tolerances.
  std::vector<double> rot = {0, -1, 1, 0};
  ASSERT_TRUE(CharPolyReal(rot.data(), 2, c.data(), scratch.data(), &paired));
  EXPECT_TRUE(paired);
  EXPECT_NEAR(c[1], 0, 1e-15);
  EXPECT_NEAR(c[2], 1, 1e-15);
}

TEST(PolyRootsTest, CharPolyReportsAFailedEigenvalueIteration) {
  // The coefficients are not read from roots the iteration never wrote.
  std::vector<double> a = {1, test::kNaN, 3, 4, 5, 6, 7, 8, 9};
  // The 7.0 lets the check below tell coefficients set to NaN on failure from ones left untouched.
  std::vector<double> c(4, 7.0), scratch(13);
  EXPECT_FALSE(CharPolyReal(a.data(), 3, c.data(), scratch.data(), nullptr));
  for (double x : c) EXPECT_TRUE(std::isnan(x));
}

TEST(PolyRootsTest, ComplexCharacteristicPolynomialMatchesTheEigenvalues) {
  const int32_t n = 5;
  const Mat a = test::RandomMat(n, n, 61, true);
  std::vector<double> ar = a.Re(), ai = a.Im(), cr(n + 1), ci(n + 1);
  std::vector<int32_t> perm(n);
  CharPolyComplex(ar.data(), ai.data(), n, cr.data(), ci.data(), perm.data());
  // A fresh copy of the matrix, as the Schur reduction works in place. Afterwards the diagonal
  // holds the eigenvalues: with n = 5 the third one is at index 2 * 5 + 2 = 12.
  std::vector<double> tr = a.Re(), ti = a.Im(), work(2 * n);
  ASSERT_TRUE(ComputeComplexSchur(tr.data(), ti.data(), n, nullptr, nullptr, work.data()));
  for (int32_t i = 0; i < n; ++i) {
    const Cd lambda(tr[size_t(i) * n + i], ti[size_t(i) * n + i]);
    EXPECT_LT(std::abs(Evaluate(cr, ci, lambda)), 1e-12);
  }
  // The characteristic polynomial is monic, and its leading coefficient is exact.
  EXPECT_EQ(cr[0], 1);
}

TEST(PolyRootsTest, CharPolyComplexSplitsAtAZeroPivot) {
  // diag(1, 2) and a block matrix have columns without a pivot below the
  // diagonal; the polynomial is the product of the blocks' polynomials.
  std::vector<double> ar = {1, 0, 0, 2}, ai(4, 0.0), cr(3), ci(3);
  std::vector<int32_t> perm(2);
  CharPolyComplex(ar.data(), ai.data(), 2, cr.data(), ci.data(), perm.data());
  EXPECT_EQ(cr, (std::vector<double>{1, -3, 2}));
  EXPECT_EQ(ci, (std::vector<double>{0, 0, 0}));
  // [1 5 7; 2 3 1; 0 0 4]: (x - 4) (x^2 - 4x - 7).
  std::vector<double> br = {1, 5, 7, 2, 3, 1, 0, 0, 4}, bi(9, 0.0), dr(4), di(4);
  std::vector<int32_t> perm3(3);
  CharPolyComplex(br.data(), bi.data(), 3, dr.data(), di.data(), perm3.data());
  // Multiplied out, the linear term is 16 - 7 = 9 and the constant (-4) * (-7) = 28.
  const std::vector<double> expect = {1, -8, 9, 28};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(dr[k], expect[k], 1e-13);
}

TEST(PolyRootsTest, RealRootsThroughTheCompanionMatrix) {
  std::vector<double> rr(3), ri(3), scratch(12);
  std::vector<double> c = {1, -3, 2};
  PolyRootsResult r = FindRealPolyRoots(c.data(), 2, rr.data(), ri.data(), scratch.data());
  EXPECT_EQ(r.count, 2);
  EXPECT_FALSE(r.hasComplex);
  EXPECT_TRUE(r.converged);
  // Sorted first, so the test does not depend on the order in which the eigenvalue iteration finds
  // the roots.
  std::vector<double> got = {rr[0], rr[1]};
  std::sort(got.begin(), got.end());
  EXPECT_NEAR(got[0], 1, 1e-15);
  EXPECT_NEAR(got[1], 2, 1e-15);
  c = {1, 0, 1};
  r = FindRealPolyRoots(c.data(), 2, rr.data(), ri.data(), scratch.data());
  EXPECT_TRUE(r.hasComplex);
  // Only the magnitude is checked, so either root of the pair may come first.
  EXPECT_NEAR(std::fabs(ri[0]), 1, 1e-15);
  c = {1, 0, 0};
  r = FindRealPolyRoots(c.data(), 2, rr.data(), ri.data(), scratch.data());
  EXPECT_EQ(rr[0], 0);
  EXPECT_EQ(rr[1], 0);
  c = {2, 4};
  r = FindRealPolyRoots(c.data(), 1, rr.data(), ri.data(), scratch.data());
  // 2x + 4 is not monic: the root is -4 / 2, so the leading coefficient has to be divided out.
  EXPECT_EQ(rr[0], -2);
}

TEST(PolyRootsTest, LeadingZeroCoefficientIsStripped) {
  // 0 x^3 + x^2 - 3x + 2: two roots, no division by the zero coefficient.
  std::vector<double> rr(3), ri(3), scratch(12);
  std::vector<double> c = {0, 1, -3, 2};
  PolyRootsResult r = FindRealPolyRoots(c.data(), 3, rr.data(), ri.data(), scratch.data());
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(std::isfinite(rr[0]) && std::isfinite(rr[1]));
  // By Vieta's formula the roots of x^2 - 3x + 2 add up to 3, in either order.
  EXPECT_NEAR(rr[0] + rr[1], 3, 1e-14);
  // The slot of the root lost with the leading zero is filled with NaN, so callers must go by
  // count.
  EXPECT_TRUE(std::isnan(rr[2]));
  c = {0, 1, -3, 2};
  r = FindPolyRootsLaguerre(c.data(), 3, rr.data(), ri.data());
  EXPECT_EQ(r.count, 2);
  EXPECT_NEAR(rr[0] + rr[1], 3, 1e-14);
  std::vector<double> cr = {0, 0, 1, 1}, ci = {0, 0, 0, 2}, cs(2 * 9 + 2 * 3);
  // Two leading zeros bring the degree from 3 down to 1. What remains is x + (1 + 2i), with the
  // exact root -1 - 2i.
  r = FindComplexPolyRoots(cr.data(), ci.data(), 3, rr.data(), ri.data(), cs.data());
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(rr[0], -1);
  EXPECT_EQ(ri[0], -2);
  std::vector<double> zero = {0, 0};
  r = FindRealPolyRoots(zero.data(), 1, rr.data(), ri.data(), scratch.data());
  // With all coefficients 0 there is no leading term left, and so no root to report.
  EXPECT_EQ(r.count, 0);
}

TEST(PolyRootsTest, LaguerreRootsInDeflationOrder) {
  std::vector<double> rr(3), ri(3);
  std::vector<double> c = {1, -6, 11, -6};
  PolyRootsResult r = FindPolyRootsLaguerre(c.data(), 3, rr.data(), ri.data());
  EXPECT_FALSE(r.hasComplex);
  // (x - 1)(x - 2)(x - 3), with the results compared by position: here the largest root comes
  // first.
  EXPECT_NEAR(rr[0], 3, 1e-12);
  EXPECT_NEAR(rr[1], 2, 1e-12);
  EXPECT_NEAR(rr[2], 1, 1e-12);
  c = {1, 0, 1};
  r = FindPolyRootsLaguerre(c.data(), 2, rr.data(), ri.data());
  EXPECT_TRUE(r.hasComplex);
  // The quadratic's pair is exact and has the root with the positive imaginary part first.
  EXPECT_EQ(ri[0], 1);
  EXPECT_EQ(ri[1], -1);
  c = {1, 2, 1};
  r = FindPolyRootsLaguerre(c.data(), 2, rr.data(), ri.data());
  EXPECT_EQ(rr[0], -1);
  EXPECT_EQ(rr[1], -1);
  // Discriminant about -1.8e-15: its root is below 1e-7, so a double real
  // root, though the pair is reported.
  c = {1, 2, 1 + 4e-16};
  r = FindPolyRootsLaguerre(c.data(), 2, rr.data(), ri.data());
  EXPECT_TRUE(r.hasComplex);
  EXPECT_EQ(ri[0], 0);
}

TEST(PolyRootsTest, LaguerreFindsComplexPairsOfHigherDegree) {
  // (x^2 + 1)(x - 2)(x + 3) = x^4 + x^3 - 5x^2 + x - 6.
  std::vector<double> c = {1, 1, -5, 1, -6};
  const std::vector<double> orig = c;
  std::vector<double> rr(4), ri(4);
  const PolyRootsResult r = FindPolyRootsLaguerre(c.data(), 4, rr.data(), ri.data());
  EXPECT_TRUE(r.converged);
  // The residuals are taken with the saved coefficients and need no particular order of the roots.
  for (int i = 0; i < 4; ++i) EXPECT_LT(std::abs(Evaluate(orig, {}, Cd(rr[i], ri[i]))), 1e-10);
}

TEST(PolyRootsTest, ComplexRoots) {
  // The polynomial x - i, whose single root i must come out exactly.
  std::vector<double> cr = {1, 0}, ci = {0, -1}, rr(1), ri(1), scratch(4);
  PolyRootsResult r = FindComplexPolyRoots(cr.data(), ci.data(), 1, rr.data(), ri.data(), scratch.data());
  EXPECT_EQ(rr[0], 0);
  EXPECT_EQ(ri[0], 1);
  const int32_t n = 6;
  // A random leading coefficient as well, so the finders cannot rely on a monic polynomial.
  const Mat coef = test::RandomMat(1, n + 1, 12, true);
  const std::vector<double> c0r = coef.Re(), c0i = coef.Im();
  for (bool laguerre : {false, true}) {
    // Both methods start from their own copies. The scratch for the companion matrix is 2 * n * n
    // + 2 * n doubles, 84 for n = 6.
    std::vector<double> pr = c0r, pi = c0i, xr(n), xi(n), s(2 * n * n + 2 * n);
    r = laguerre ? FindComplexPolyRootsLaguerre(pr.data(), pi.data(), n, xr.data(), xi.data())
                 : FindComplexPolyRoots(pr.data(), pi.data(), n, xr.data(), xi.data(), s.data());
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.count, n);
    // Laguerre's runs stop at steps below 1e-9 and are not polished.
    const double tolerance = laguerre ? 1e-7 : 1e-11;
    for (int i = 0; i < n; ++i) {
      EXPECT_LT(std::abs(Evaluate(c0r, c0i, Cd(xr[i], xi[i]))), tolerance) << laguerre;
    }
  }
}

TEST(PolyRootsTest, ComplexLaguerreRestartsAreBounded) {
  // NaN coefficients never give a usable root: the search gives up after its
  // restarts and says so.
  std::vector<double> cr = {1, test::kNaN, 1}, ci = {0, 1, 0}, rr(2), ri(2);
  const PolyRootsResult r = FindComplexPolyRootsLaguerre(cr.data(), ci.data(), 2, rr.data(), ri.data());
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(std::isnan(rr[0]) && std::isnan(rr[1]));
  std::vector<double> c = {1, test::kNaN, 1, 1};
  std::vector<double> sr(3), si(3);
  // The real search must report the failure too and must return, not iterate for ever.
  EXPECT_FALSE(FindPolyRootsLaguerre(c.data(), 3, sr.data(), si.data()).converged);
}

}  // namespace
}  // namespace qel
