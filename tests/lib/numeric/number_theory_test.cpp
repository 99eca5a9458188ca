// Binomial coefficients, factorisation, gcd and the dilogarithm.
#include "lib/numeric/number_theory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qel {
namespace {

// C(n, k) by Pascal's rule in 128-bit integers, exact far beyond 2^53.
unsigned __int128 PascalBinomial(int32_t n, int32_t k) {
  // Only columns 0 to k are kept, and row[0] stays 1 as the left edge of the triangle.
  std::vector<unsigned __int128> row(static_cast<size_t>(k) + 1, 0);
  row[0] = 1;
  for (int32_t i = 1; i <= n; ++i) {
    // Going down in j keeps row[j - 1] at its value from row i - 1; going up would add an entry
    // already updated. For n = 4, k = 2 the row runs 1 1 0, 1 2 1, 1 3 3, 1 4 6, and 6 is
    // returned.
    for (int32_t j = std::min(i, k); j >= 1; --j) row[j] += row[j - 1];
  }
  return row[k];
}

// nchoosek for n > 33 went through exp(gammaln), which is off by thousands
// at 34 choose 17; every coefficient below 2^53 is now exact.
TEST(NumberTheoryTest, NchoosekIsExactBelowTwoToThe53) {
  EXPECT_EQ(BinomialCoefficient(34, 17), 2333606220.0);
  EXPECT_EQ(BinomialCoefficient(40, 20), 137846528820.0);
  EXPECT_EQ(BinomialCoefficient(50, 25), 126410606437752.0);
  // Both branches below are reached: C(56, 28) is about 7.6e15, under 2^53 = 9.0e15, and C(57, 28)
  // is about 1.5e16.
  for (int32_t n = 0; n <= 66; ++n) {
    for (int32_t k = 0; k <= n; ++k) {
      const unsigned __int128 exact = PascalBinomial(n, k);
      const double got = BinomialCoefficient(n, k);
      if (exact < (static_cast<unsigned __int128>(1) << 53)) {
        ASSERT_EQ(got, static_cast<double>(exact)) << n << " " << k;
      } else {
        ASSERT_LE(std::fabs(got - static_cast<double>(exact)), 1e-14 * got) << n << " " << k;
      }
    }
  }
}

TEST(NumberTheoryTest, NchoosekLargeArguments) {
  // n beyond 2^53 and results beyond the largest double.
  EXPECT_EQ(BinomialCoefficient(1e16, 1), 1e16);
  // C(n, n - 2) is n(n - 1)/2, here 5e31 - 5e15, a relative 1e-16 from 5e31. The argument 1e16 - 2
  // is exact, as doubles there are 2 apart.
  EXPECT_LE(std::fabs(BinomialCoefficient(1e16, 1e16 - 2) / 5e31 - 1), 1e-15);
  EXPECT_LE(std::fabs(BinomialCoefficient(1e6, 2) - 499999500000.0), 0);
  EXPECT_EQ(BinomialCoefficient(2000, 1000), std::numeric_limits<double>::infinity());
  // Multiplying all 5e14 factors would not finish in a test's time, so the overflow has to be
  // found early.
  EXPECT_EQ(BinomialCoefficient(1e15, 5e14), std::numeric_limits<double>::infinity());
  EXPECT_LE(std::fabs(BinomialCoefficient(1000, 500) / 2.7028824094543656e299 - 1), 1e-13);
}

TEST(NumberTheoryTest, FactorIntegerAndPrimes) {
  // Factors come back in ascending order with repeats, and the return value is their count. The
  // array must hold 31 entries, the most a 32-bit value can have, reached by 2^31.
  uint32_t f[kMaxPrimeFactors];
  ASSERT_EQ(FactorInteger(360, f), 6);
  const uint32_t want[] = {2, 2, 2, 3, 3, 5};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(f[i], want[i]);
  EXPECT_EQ(FactorInteger(1, f), 0);
  EXPECT_EQ(FactorInteger(0, f), 0);
  ASSERT_EQ(FactorInteger(4294967291u, f), 1);  // the largest prime below 2^32
  EXPECT_EQ(f[0], 4294967291u);
  ASSERT_EQ(FactorInteger(4294967295u, f), 5);  // 3 5 17 257 65537
  EXPECT_EQ(f[4], 65537u);
  ASSERT_EQ(FactorInteger(2147483648u, f), 31);
  // Two primes just below 2^16 put the smallest factor next to the square root. The u suffixes
  // matter: the product 4292870399 overflows a signed int.
  ASSERT_EQ(FactorInteger(65521u * 65519u, f), 2);
  EXPECT_EQ(f[0], 65519u);
  EXPECT_EQ(f[1], 65521u);
  // 25 = 5 5 and 35 = 5 7: the 6j +- 1 divisors.
  ASSERT_EQ(FactorInteger(25 * 49 * 121, f), 6);
  EXPECT_EQ(f[5], 11u);
}

// The result is never negative here, a zero argument yields the other's magnitude, and two zeros
// yield 0.
TEST(NumberTheoryTest, GcdOfZeroAndLargeValues) {
  EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
  EXPECT_EQ(GreatestCommonDivisor(0, 5), 5);
  EXPECT_EQ(GreatestCommonDivisor(-4, 0), 4);
  EXPECT_EQ(GreatestCommonDivisor(0, 0), 0);
  EXPECT_EQ(GreatestCommonDivisor(-12, 18), 6);
  // Beyond 32 bits: no conversion to int.
  EXPECT_EQ(GreatestCommonDivisor(1099511627776.0, 3 * 34359738368.0), 34359738368.0);
  EXPECT_EQ(GreatestCommonDivisor(9007199254740991.0, 3.0), 1);
  EXPECT_EQ(GreatestCommonDivisor(0x1p60, 3 * 0x1p58), 0x1p58);
}

TEST(NumberTheoryTest, DilogarithmMatchesReferences) {
  // The convention is -Li2(1 - x), the integral of ln t / (t - 1) from 1 to x: zero at 1, -pi^2/6
  // at 0 and pi^2/12 at 2. Below 0 the argument 1 - x exceeds 1, where Li2 is not real, hence the
  // NaN.
  const double cases[][2] = {
      {0.1, -1.2997147230049586}, {0.5, -0.58224052646501245}, {0.9, -0.10261779109939111},
      {1.7, 0.60515840233770524}, {2, 0.8224670334241132},     {10, 3.9506637782441576},
      {1e-8, -1.644933872641418},
  };
  for (const auto& c : cases) {
    EXPECT_LE(std::fabs(DilogKernel(c[0]) - c[1]), 1e-14 * std::fabs(c[1]) + 1e-15) << c[0];
  }
  EXPECT_EQ(DilogKernel(1), 0);
  EXPECT_EQ(DilogKernel(0), -1.6449340668482264);
  EXPECT_EQ(DilogKernel(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(DilogKernel(-0.5)));
}

}  // namespace
}  // namespace qel
