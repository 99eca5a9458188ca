// Elliptic kernels against reference values from an independent
// multiple-precision library, and the bounds of their iterations.
#include "lib/numeric/elliptic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The nearest double to pi/2 lies about 6e-17 below the true value, so an amplitude of kHalfPi is
// still inside the first quarter turn.
constexpr double kHalfPi = 1.5707963267948966;

// The tolerance is relative once |want| exceeds 1 and absolute below that: want 109.15 with tol
// 1e-13 allows about 1.1e-11, want 0.29 allows 1e-13. A NaN fails the comparison, and so does
// infinity against infinity, whose difference is NaN; infinite results are therefore compared with
// EXPECT_EQ.
bool Near(double got, double want, double tol) {
  return std::fabs(got - want) <= tol * std::fmax(1.0, std::fabs(want));
}

TEST(EllipticTest, CompleteIntegrals) {
  // Rows hold m, K(m), E(m). The argument is the parameter m = k^2, not the modulus k:
  // 1.8540746773013719 is K at m = 0.5.
  const double cases[][3] = {
      {0.1, 1.6124413487202194, 1.5307576368977631},
      {0.5, 1.8540746773013719, 1.3506438810476755},
      {0.9, 2.5780921133481733, 1.1047747327040733},
      {0.999999, 8.2940514636010629, 1.0000038970261722},
  };
  for (const auto& c : cases) {
    double k = 0;
    double e = 0;
    ASSERT_TRUE(CompleteEllipticKernel(c[0], kEllipticEps, &k, &e)) << c[0];
    EXPECT_TRUE(Near(k, c[1], 1e-14)) << c[0] << " " << k;
    EXPECT_TRUE(Near(e, c[2], 1e-14)) << c[0] << " " << e;
  }
  double k = 0;
  double e = 0;
  // At m = 0 both integrands are 1, which gives pi/2 exactly; at m = 1 K diverges while E is the
  // integral of cos over a quarter turn, 1.
  ASSERT_TRUE(CompleteEllipticKernel(0, kEllipticEps, &k, &e));
  EXPECT_EQ(k, kHalfPi);
  EXPECT_EQ(e, kHalfPi);
  ASSERT_TRUE(CompleteEllipticKernel(1, kEllipticEps, &k, &e));
  EXPECT_EQ(k, kInf);
  EXPECT_EQ(e, 1);
  EXPECT_FALSE(CompleteEllipticKernel(-0.5, kEllipticEps, &k, &e));
  EXPECT_FALSE(CompleteEllipticKernel(1.5, kEllipticEps, &k, &e));
  // NaN is not treated as out of range: the call succeeds and passes the NaN on to both results.
  ASSERT_TRUE(CompleteEllipticKernel(std::nan(""), kEllipticEps, &k, &e));
  EXPECT_TRUE(std::isnan(k) && std::isnan(e));
}

// The complete integrals' AGM had no bound: a tolerance the sequence cannot
// reach must still end, with the value as far as doubles carry it.
TEST(EllipticTest, ZeroToleranceEnds) {
  // The last two values press on the ends of the range: 1 - 1e-300 rounds to 1, and 1 - 1e-16
  // rounds to the largest double below 1.
  for (double m : {0.1, 0.5, 0.9, 0.999999, 1e-300, 1 - 1e-16}) {
    double k = 0;
    double e = 0;
    double k0 = 0;
    double e0 = 0;
    ASSERT_TRUE(CompleteEllipticKernel(m, 0, &k0, &e0)) << m;
    ASSERT_TRUE(CompleteEllipticKernel(m, kEllipticEps, &k, &e)) << m;
    EXPECT_TRUE(Near(k0, k, 1e-15)) << m;
    EXPECT_TRUE(Near(e0, e, 1e-15)) << m;
    // No absolute difference can be as small as -1, so convergence cannot be what ends this call.
    // Only the return is checked here, not the values.
    for (double tol : {0.0, -1.0}) {
      JacobiValues v{};
      ASSERT_TRUE(JacobiEllipticKernel(0.7, m, tol, &v)) << m;
    }
  }
}

TEST(EllipticTest, IncompleteIntegrals) {
  // Rows hold phi, m, F, E. Parameters above 1 are valid while m sin^2(phi) stays below 1: for phi
  // 0.5 and m 4 it is about 0.92. Large amplitudes need the reduction by half turns: 100 is 32 pi
  // - 0.531, so F(100|0.3) is 64 K(0.3) - F(0.531|0.3), about 109.15.
  const double cases[][4] = {
      {1, 0.5, 1.0832167728451687, 0.92732988362444002},
      {0.3, 2, 0.30962057562563439, 0.29091187342645991},
      {1, -3, 0.78070656622568868, 1.3256631975799982},
      {5, 0.5, 5.9636433750853417, 4.258028625974144},
      {100, 0.3, 109.15062486019868, 91.979430331594486},
      {-0.8, 0.9, -0.88840573493603969, -0.72647267849939234},
      {2, -0.5, 1.7697312488379082, 2.2722049165031675},
      {0.5, 4, 0.67741753820393036, 0.40181948055349487},
  };
  for (const auto& c : cases) {
    double f = 0;
    double e = 0;
    ASSERT_TRUE(EllipticFKernel(c[0], c[1], &f));
    ASSERT_TRUE(EllipticEKernel(c[0], c[1], &e));
    EXPECT_TRUE(Near(f, c[2], 1e-13)) << c[0] << " " << c[1] << " F " << f;
    EXPECT_TRUE(Near(e, c[3], 1e-13)) << c[0] << " " << c[1] << " E " << e;
  }
  // At pi/2 the integrals are the complete ones, to rounding.
  for (double m : {0.1, 0.5, 0.9}) {
    double f = 0;
    double e = 0;
    double k = 0;
    double ec = 0;
    ASSERT_TRUE(EllipticFKernel(kHalfPi, m, &f));
    ASSERT_TRUE(EllipticEKernel(kHalfPi, m, &e));
    ASSERT_TRUE(CompleteEllipticKernel(m, kEllipticEps, &k, &ec));
    // For these K the bound leaves two or three units in the last place.
    EXPECT_TRUE(Near(f, k, 4e-16)) << m;
    EXPECT_TRUE(Near(e, ec, 1e-15)) << m << " " << e - ec;
  }
  // With m = 0 the integrand is 1, so F and E must return phi itself, unrounded.
  double v = 0;
  ASSERT_TRUE(EllipticFKernel(0.3, 0, &v));
  EXPECT_EQ(v, 0.3);
  ASSERT_TRUE(EllipticEKernel(kHalfPi, 0, &v));
  EXPECT_EQ(v, kHalfPi);
}

// E(phi|1) integrates |cos|: it grows by 2 every half turn, beyond the
// first one and a half as well.
TEST(EllipticTest, ParameterOneAcrossHalfTurns) {
  // The closed forms add whole half turns: up to 2.5 the area is 1 + (1 - sin 2.5), up to 6.0 it
  // is 3 + (1 + sin 6.0), about 3.72. The negative row checks that E is odd in phi.
  const double cases[][2] = {{0.5, std::sin(0.5)},
                             {2.5, 2 - std::sin(2.5)},
                             {6.0, 4 + std::sin(6.0)},
                             {-2.5, -(2 - std::sin(2.5))}};
  for (const auto& c : cases) {
    double e = 0;
    ASSERT_TRUE(EllipticEKernel(c[0], 1, &e));
    EXPECT_TRUE(Near(e, c[1], 1e-15)) << c[0] << " " << e;
  }
  // F(phi|1) integrates 1/cos and equals atanh(sin phi) only before pi/2, where it diverges. An
  // amplitude of 2.0 lies past the pole, so the result is infinite with the sign of phi.
  double f = 0;
  ASSERT_TRUE(EllipticFKernel(0.5, 1, &f));
  EXPECT_TRUE(Near(f, std::atanh(std::sin(0.5)), 1e-15));
  ASSERT_TRUE(EllipticFKernel(2.0, 1, &f));
  EXPECT_EQ(f, kInf);
  ASSERT_TRUE(EllipticFKernel(-2.0, 1, &f));
  EXPECT_EQ(f, -kInf);
}

TEST(EllipticTest, JacobiFunctions) {
  // Rows hold u, m, sn, cn, dn. For u = 2.5 and m = 0.9, u is just short of K = 2.578, so sn is
  // near 1 and cn near 0; u = 10 with m = 0.1 is past a full period 4K = 6.45 and lands between 2K
  // and 3K, where sn and cn are both negative.
  const double cases[][5] = {
      {0.7, 0.3, 0.63230477631086457, 0.77471973632692981, 0.93811363968143024},
      {2.5, 0.9, 0.99969453845058609, 0.024714971010898663, 0.31709580068626353},
      {-1.2, 0.5, -0.88771548861927818, 0.46039245352789643, 0.77844756126069159},
      {10, 0.1, -0.31910997399955998, -0.9477176924031756, 0.99489541281955862},
      {3, 0.99, 0.9971703129000018, 0.075175574962300387, 0.12487935538031629},
  };
  for (const auto& c : cases) {
    JacobiValues v{};
    ASSERT_TRUE(JacobiEllipticKernel(c[0], c[1], kEllipticEps, &v));
    EXPECT_TRUE(Near(v.sn, c[2], 1e-13)) << c[0] << " " << c[1];
    EXPECT_TRUE(Near(v.cn, c[3], 1e-13)) << c[0] << " " << c[1];
    EXPECT_TRUE(Near(v.dn, c[4], 1e-13)) << c[0] << " " << c[1];
  }
  // The ends of the range have elementary forms: circular functions at m = 0, hyperbolic ones at m
  // = 1.
  JacobiValues v{};
  ASSERT_TRUE(JacobiEllipticKernel(0.8, 0, kEllipticEps, &v));
  EXPECT_TRUE(Near(v.sn, std::sin(0.8), 1e-15));
  EXPECT_EQ(v.dn, 1);
  ASSERT_TRUE(JacobiEllipticKernel(0.8, 1, kEllipticEps, &v));
  EXPECT_TRUE(Near(v.sn, std::tanh(0.8), 1e-15));
  EXPECT_TRUE(Near(v.cn, 1 / std::cosh(0.8), 1e-15));
  ASSERT_TRUE(JacobiEllipticKernel(0, 1, kEllipticEps, &v));
  EXPECT_EQ(v.phi, 0);
  // Unlike the incomplete integrals, which accept m = 2 or -0.5, this kernel takes m only within
  // [0, 1].
  EXPECT_FALSE(JacobiEllipticKernel(1, 1.5, kEllipticEps, &v));
  EXPECT_FALSE(JacobiEllipticKernel(1, -0.1, kEllipticEps, &v));
}

}  // namespace
}  // namespace qel
