// The special-function kernels against reference values computed to 40
// digits by an independent multiple-precision library. The kernels use
// short fixed term counts by design, so each function has its own relative
// tolerance.
#include "lib/numeric/special_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

// Calls the scalar kernels directly, without an engine session, and compares them with tabulated
// values. Ordinary points go through Near with a relative tolerance, while exact results,
// infinities and NaNs have checks of their own. The incomplete gamma and beta kernels return a
// bool for convergence and write the value through a pointer, so their tests check both. Many
// table points sit where a simple formula would overflow, cancel or change branch.
constexpr double kInf = std::numeric_limits<double>::infinity();

// |got - want| within tol of |want| (exactly equal infinities and zeros).
::testing::AssertionResult Near(double got, double want, double tol) {
  // Equality comes first because Inf - Inf is NaN and would fail the test below. A NaN fails both
  // comparisons, so expected NaNs are checked with isnan instead.
  if (got == want) return ::testing::AssertionSuccess();
  if (std::fabs(got - want) <= tol * std::fabs(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " differs from " << want << " by "
                                       << std::fabs(got - want) / std::fabs(want) << " relative";
}

// The series (up to |x| = 1.5) and the continued fraction (beyond) both
// lose most near 1.5: erf by about 1e-10 and 1e-9 in absolute terms, which
// is up to 4e-8 of erfc there.
struct ErfCase {
  // relTol applies to erfc and erfcx only; erf is held to one absolute bound in the loop.
  double x, erf, erfc, erfcx, relTol;
};

TEST(SpecialFunctionsTest, ErfFamilyMatchesReferences) {
  // 1.5 and 1.5000001 lie on either side of the switch from series to continued fraction. The
  // columns are tied by erfcx(x) = exp(x * x) * erfc(x): at x = 1, 2.71828 * 0.157299 gives
  // 0.427584.
  const ErfCase cases[] = {
      {0.1, 0.1124629160182849, 0.88753708398171505, 0.89645697996912665, 1e-10},
      {0.5, 0.52049987781304652, 0.47950012218695348, 0.6156903441929259, 1e-10},
      {1, 0.84270079294971489, 0.15729920705028513, 0.427583576155807, 1e-9},
      {1.5, 0.96610514647531076, 0.033894853524689274, 0.32158541645431749, 5e-9},
      {1.5000001, 0.96610515836833788, 0.033894841631662127, 0.32158540009202646, 5e-8},
      {2, 0.99532226501895271, 0.0046777349810472662, 0.25539567631050575, 5e-9},
      {3, 0.99997790950300136, 2.2090496998585441e-05, 0.17900115118138996, 1e-9},
      {-0.7, -0.67780119383741844, 1.6778011938374184, 2.7387021025613167, 1e-10},
      {-2.5, -0.99959304798255499, 1.999593047982555, 1035.814842972623, 1e-9},
      {5, 0.99999999999846256, 1.5374597944280349e-12, 0.11070463773306863, 1e-9},
  };
  for (const ErfCase& c : cases) {
    EXPECT_LT(std::fabs(ErfKernel(c.x, ErfMode::kErf) - c.erf), 2e-9) << c.x;
    EXPECT_TRUE(Near(ErfKernel(c.x, ErfMode::kErfc), c.erfc, c.relTol)) << c.x;
    EXPECT_TRUE(Near(ErfKernel(c.x, ErfMode::kErfcx), c.erfcx, c.relTol)) << c.x;
  }
  EXPECT_EQ(ErfKernel(0, ErfMode::kErf), 0);
  EXPECT_EQ(ErfKernel(kInf, ErfMode::kErf), 1);
  EXPECT_EQ(ErfKernel(-kInf, ErfMode::kErf), -1);
  EXPECT_EQ(ErfKernel(kInf, ErfMode::kErfc), 0);
  EXPECT_EQ(ErfKernel(-kInf, ErfMode::kErfc), 2);
  // erfc tends to 2 here while the factor exp(x * x) grows without bound, so the scaled form is
  // infinite although erfc is not.
  EXPECT_EQ(ErfKernel(-kInf, ErfMode::kErfcx), kInf);
  EXPECT_TRUE(std::isnan(ErfKernel(std::nan(""), ErfMode::kErfcx)));
}

TEST(SpecialFunctionsTest, ErfInverses) {
  const double erfinv[][2] = {
      {0.1, 0.088855990494257686}, {0.5, 0.47693627620446988}, {0.69, 0.71787038409775483},
      {0.7, 0.73286907795921674},  {0.9, 1.1630871536766743},  {0.999, 2.3267537655135246},
      {-0.95, -1.3859038243496777}, {0.9999999999, 4.572824958544925},
  };
  for (const auto& c : erfinv) EXPECT_TRUE(Near(ErfInvKernel(c[0]), c[1], 1e-9)) << c[0];
  EXPECT_EQ(ErfInvKernel(1), kInf);
  EXPECT_EQ(ErfInvKernel(-1), -kInf);
  EXPECT_TRUE(std::isnan(ErfInvKernel(1.5)));
  EXPECT_TRUE(std::isnan(ErfInvKernel(std::nan(""))));

  // These mirror the erfinv table through erfcinv(y) = erfinv(1 - y): 0.3 gives the value listed
  // for 0.7, and 1.7 gives its negative.
  const double erfcinv[][2] = {
      {1e-20, 6.6015806223551428},  {1e-100, 15.065574702592645},
      {1e-300, 26.209469960516124}, {0.01, 1.8213863677184496},
      {0.3, 0.73286907795921685},   {0.5, 0.47693627620446988},
      {1.5, -0.47693627620446988},  {1.7, -0.73286907795921674},
      {1.99, -1.8213863677184494},  {1.999999999999, -5.0420210941134727},
  };
  // Newton's method finds the root of the erfc kernel, whose relative
  // error near x = 1.8 is a few 1e-9.
  for (const auto& c : erfcinv) EXPECT_TRUE(Near(ErfcInvKernel(c[0]), c[1], 5e-9)) << c[0];
  EXPECT_EQ(ErfcInvKernel(1), 0);
  EXPECT_EQ(ErfcInvKernel(0), kInf);
  EXPECT_EQ(ErfcInvKernel(2), -kInf);
  EXPECT_TRUE(std::isnan(ErfcInvKernel(-0.5)));
  EXPECT_TRUE(std::isnan(ErfcInvKernel(2.5)));
}

// erfcinv(y) was erfinv(1 - y), which loses every digit of a small y to
// the subtraction and gave +Inf below about 1e-17.
TEST(SpecialFunctionsTest, ErfcinvOfTinyArgumentIsFinite) {
  EXPECT_TRUE(Near(ErfcInvKernel(1e-20), 6.601580622355143, 1e-10));
  // 4.9e-324 is the smallest positive double, so no nonzero argument lies closer to the pole at 0.
  EXPECT_TRUE(std::isfinite(ErfcInvKernel(4.9e-324)));
}

TEST(SpecialFunctionsTest, GammaMatchesReferences) {
  // 171.5 gives about 9.5e307, just under the largest double of about 1.8e308. The negative
  // entries lie between poles, where the sign changes from one interval to the next.
  const double gamma[][2] = {
      {0.5, 1.7724538509055161},     {1.3, 0.89747069630627718},
      {2.7, 1.5446858458505939},     {11.5, 11899423.083962249},
      {12.5, 136843365.46556586},    {30.2, 1.7410094445911311e+31},
      {100.7, 2.3417900214543305e+157}, {171.5, 9.483367566824799e+307},
      {-0.5, -3.5449077018110322},   {-1.5, 2.3632718012073548},
      {-2.3, -1.4471073942559181},   {1e-05, 99999.422794225553},
      {0.01, 99.432585119150602},
  };
  for (const auto& c : gamma) EXPECT_TRUE(Near(GammaKernel(c[0], false), c[1], 1e-13)) << c[0];
  // The flag chooses between gamma and factorial: 5 gives 4! = 24 with false and 5! = 120 with
  // true. Hence gamma overflows at 172 and factorial already at 171, both being 171!, about
  // 1.24e309.
  EXPECT_EQ(GammaKernel(5, false), 24);
  EXPECT_EQ(GammaKernel(172, false), kInf);
  // Poles: infinities of alternating sign.
  EXPECT_EQ(GammaKernel(0, false), -kInf);
  EXPECT_EQ(GammaKernel(-1, false), kInf);
  EXPECT_EQ(GammaKernel(-2, false), -kInf);
  EXPECT_EQ(GammaKernel(-kInf, false), -kInf);
  EXPECT_EQ(GammaKernel(kInf, false), kInf);
  // Doubles this large are all integers, so this is a pole too; only an infinity is required, not
  // its sign.
  EXPECT_TRUE(std::isinf(GammaKernel(-1e300, false)));

  EXPECT_EQ(GammaKernel(5, true), 120);
  EXPECT_EQ(GammaKernel(0, true), 1);
  // 20! exceeds 2^53 but has enough factors of two to be an exact double, so equality is a fair
  // demand.
  EXPECT_EQ(GammaKernel(20, true), 2432902008176640000.0);
  EXPECT_EQ(GammaKernel(kInf, true), kInf);
  EXPECT_EQ(GammaKernel(171, true), kInf);
  // Factorial refuses fractions and negative numbers, although gamma accepts 2.7 and -0.5.
  for (double bad : {2.5, -1.0, std::nan("")}) EXPECT_TRUE(std::isnan(GammaKernel(bad, true)));
}

TEST(SpecialFunctionsTest, GammaLnMatchesReferences) {
  const double gammaln[][2] = {
      {0.01, 4.5994798780420219}, {0.5, 0.57236494292470008}, {2.5, 0.28468287047291918},
      {10, 12.801827480081469},   {100, 359.1342053695754},   {1e5, 1051287.7089736569},
      {1e10, 220258509288.81058},
  };
  for (const auto& c : gammaln) EXPECT_TRUE(Near(GammaLnKernel(c[0]), c[1], 1e-10)) << c[0];
  // The true value is 0, where a relative tolerance would allow no error at all, so the bound is
  // absolute.
  EXPECT_LT(std::fabs(GammaLnKernel(1)), 1e-10);
  EXPECT_EQ(GammaLnKernel(0), kInf);
  EXPECT_EQ(GammaLnKernel(kInf), kInf);
  EXPECT_TRUE(std::isnan(GammaLnKernel(-1)));
  // A tiny argument no longer overflows the quotient inside the logarithm.
  EXPECT_TRUE(Near(GammaLnKernel(1e-310), 713.801, 1e-5));
}

TEST(SpecialFunctionsTest, IncompleteGammaAndBeta) {
  // Columns are the shape, the upper limit and the regularized lower integral. The first row is 1
  // - exp(-2) = 0.864665.
  const double gammainc[][3] = {
      {1, 2, 0.8646647167633873},      {2, 3, 0.80085172652854419},
      {0.5, 0.1, 0.345279153981423},   {5, 2, 0.05265301734371116},
      {5, 10, 0.97074731192303898},    {10, 9.5, 0.47817397776279258},
      {0.3, 7, 0.99992833580615037},   {50, 45, 0.24680203440017026},
  };
  for (const auto& c : gammainc) {
    double p = 0;
    ASSERT_TRUE(GammaIncKernel(c[0], c[1], &p)) << c[0] << " " << c[1];
    EXPECT_TRUE(Near(p, c[2], 1e-9)) << c[0] << " " << c[1];
  }
  // p starts at 1 so that the 0 expected next must have been written by the kernel.
  double p = 1;
  ASSERT_TRUE(GammaIncKernel(2, 0, &p));
  EXPECT_EQ(p, 0);
  // A NaN argument counts as a finished computation with a NaN result; false is kept for a series
  // that did not converge.
  ASSERT_TRUE(GammaIncKernel(2, std::nan(""), &p));
  EXPECT_TRUE(std::isnan(p));
  // Beyond the series' 100 terms: a failure, not a value.
  EXPECT_FALSE(GammaIncKernel(1e6, 1e6 - 10, &p));

  // Columns are the two arguments, beta and its logarithm. For 2 and 3, beta is 1! * 2! / 4! =
  // 1/12, and ln(1/12) = -2.4849.
  const double beta[][4] = {
      {2, 3, 0.083333333333333329, -2.4849066497880004},
      {0.5, 0.5, 3.1415926535897931, 1.1447298858494002},
      {10, 20, 4.9925087406346778e-09, -19.115327299887046},
      {1.5, 2.5, 0.19634954084936207, -1.627858836390381},
  };
  for (const auto& c : beta) {
    EXPECT_TRUE(Near(BetaKernel(c[0], c[1]), c[2], 1e-9)) << c[0];
    EXPECT_TRUE(Near(BetaLnKernel(c[0], c[1]), c[3], 1e-10)) << c[0];
  }
  EXPECT_TRUE(std::isnan(BetaKernel(-1, 2)));

  // The first column is the integration limit. With 0.5, 2 and 3 the result is the chance of at
  // least 2 heads in 4 tosses, (6 + 4 + 1) / 16 = 0.6875.
  const double betainc[][4] = {
      {0.5, 2, 3, 0.6875},
      {0.1, 0.5, 0.5, 0.20483276469913345},
      {0.9, 10, 2, 0.69735688020000008},
      {0.3, 20, 30, 0.069987093300507369},
      {0.7, 1.5, 4.5, 0.99003500061269045},
  };
  for (const auto& c : betainc) {
    double v = 0;
    ASSERT_TRUE(BetaIncKernel(c[0], c[1], c[2], &v));
    EXPECT_TRUE(Near(v, c[3], 1e-9)) << c[0];
  }
  double v = -1;
  ASSERT_TRUE(BetaIncKernel(0, 2, 3, &v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(BetaIncKernel(1, 2, 3, &v));
  EXPECT_EQ(v, 1);
  // A limit outside 0 to 1 returns true with NaN, unlike the last check, where large parameters
  // end in false.
  ASSERT_TRUE(BetaIncKernel(1.2, 1, 1, &v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(BetaIncKernel(0.5, 1e6, 1e6, &v));
}

TEST(SpecialFunctionsTest, HypotAndNthRoot) {
  const double c345[] = {4, 3};
  EXPECT_EQ(HypotKernel(c345, 2), 5);
  const double zeros[] = {0, 0};
  EXPECT_EQ(HypotKernel(zeros, 2), 0);
  // Squaring these directly would overflow to infinity, and squaring the tiny ones below would
  // underflow to 0. The tiny result follows from 9 + 16 + 144 = 169 = 13 * 13.
  const double huge[] = {3e300, 4e300};
  EXPECT_TRUE(Near(HypotKernel(huge, 2), 5e300, 1e-15));
  const double tiny[] = {3e-300, 4e-300, 0, 12e-300};
  EXPECT_TRUE(Near(HypotKernel(tiny, 4), 13e-300, 1e-15));
  // An infinite component wins over a NaN in either position.
  const double infNan[] = {std::nan(""), kInf};
  const double nanInf[] = {kInf, std::nan("")};
  EXPECT_EQ(HypotKernel(infNan, 2), kInf);
  EXPECT_EQ(HypotKernel(nanInf, 2), kInf);
  const double nanOne[] = {1, std::nan("")};
  EXPECT_TRUE(std::isnan(HypotKernel(nanOne, 2)));

  // Exact results are required, which pow(x, 1.0 / n) alone does not give: 1/3 is not a double,
  // and a negative base with a fractional exponent yields NaN.
  EXPECT_EQ(NthRootKernel(-27, 3), -3);
  EXPECT_EQ(NthRootKernel(64, 3), 4);
  EXPECT_EQ(NthRootKernel(-32, 5), -2);
  EXPECT_EQ(NthRootKernel(16, 4), 2);
  EXPECT_TRUE(std::isnan(NthRootKernel(-16, 4)));
  EXPECT_TRUE(std::isnan(NthRootKernel(-8, 2.5)));
  // A fractional degree is accepted for a positive base, 2^(1 / 0.5) = 4, while the same kind of
  // degree with -8 above gives NaN.
  EXPECT_TRUE(Near(NthRootKernel(2, 0.5), 4, 1e-15));
  EXPECT_EQ(NthRootKernel(0, 3), 0);
  EXPECT_EQ(NthRootKernel(kInf, 3), kInf);
}

}  // namespace
}  // namespace qel
