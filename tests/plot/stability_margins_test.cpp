// Gain and phase margins and the Schur-Cohn test against closed forms.
#include "plot/stability_margins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

// The sweep locates each crossing by 20 halvings of pi/200.
constexpr double kMarginTol = 1e-6;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Coefficients run from the highest power down. For z^2 + a1 z + a2 with |a2| < 1 the roots lie
// inside the unit circle when |a1| < 1 + a2, so with a2 = 0.7 the 1.5 passes and the 1.8 fails. A
// root on the circle, as in z - 1, counts as unstable; leading zeros are skipped, and an all-zero
// polynomial counts as stable.
TEST(SchurStableTest, Table) {
  struct Case {
    std::vector<double> c;
    bool stable;
  };
  const Case cases[] = {
      {{1, 1.5, 0.7}, true},  {{1, 1.8, 0.7}, false}, {{1, -1}, false},
      {{1, -0.5}, true},      {{-2, 1}, true},        {{0, 0, 1, 0.5}, true},
      {{0, 0}, true},         {{1, 0, 0, 0.9}, true}, {{1, 0, 0, 1.1}, false},
  };
  for (const Case& c : cases) {
    // The table is const, so the call gets a writable copy; it takes the degree, one less than the
    // number of coefficients.
    std::vector<double> a = c.c;
    EXPECT_EQ(IsSchurStable(a.data(), static_cast<int32_t>(a.size()) - 1), c.stable) << a.size();
  }
}

TEST(ContinuousMarginsTest, ThirdOrderLag) {
  // 2/(s+1)^3: the crossing G = -0.25 at w = sqrt(3), |G| = 1 where
  // 1 + w^2 = 2^(2/3).
  const double num[] = {2};
  const double den[] = {1, 3, 3, 1};
  std::vector<double> work(static_cast<size_t>(ContinuousMarginsWorkCells(3)));
  LoopMargins m;
  ASSERT_TRUE(ComputeContinuousMargins(den, 3, num, 0, &m, work.data()));
  // A gain margin is -1/G where G is real: G(0) = 2 gives -0.5, and G = -0.25 gives 4.
  EXPECT_NEAR(m.gm[0], -0.5, kMarginTol);
  EXPECT_NEAR(m.gm[1], 4, kMarginTol);
  EXPECT_NEAR(m.wgm[0], 0, kMarginTol);
  EXPECT_NEAR(m.wgm[1], std::sqrt(3.0), kMarginTol);
  const double wpm = std::sqrt(std::pow(2.0, 2.0 / 3) - 1);
  EXPECT_NEAR(m.wpm, wpm, kMarginTol);
  // Each of the three poles lags by atan(w), and the margin is what remains to -pi.
  EXPECT_NEAR(m.pm, M_PI - 3 * std::atan(wpm), kMarginTol);
}

TEST(ContinuousMarginsTest, IntegratorLoop) {
  const double num[] = {1};
  const double den[] = {1, 3, 2, 0};
  std::vector<double> work(static_cast<size_t>(ContinuousMarginsWorkCells(3)));
  LoopMargins m;
  ASSERT_TRUE(ComputeContinuousMargins(den, 3, num, 0, &m, work.data()));
  EXPECT_EQ(m.gm[0], -kInf);
  // At w = sqrt(2) the denominator is -3 w^2 + j (2 w - w^3) = -6, so G = -1/6.
  EXPECT_NEAR(m.gm[1], 6, kMarginTol);
  EXPECT_NEAR(m.wgm[1], std::sqrt(2.0), kMarginTol);
  EXPECT_NEAR(m.pm, 0.9321941, kMarginTol);
  EXPECT_NEAR(m.wpm, 0.4457480, kMarginTol);
}

// The closed loop s^3 + 3 s^2 + 3 s + 11 is unstable because 3 * 3 < 11; the call returns false.
TEST(ContinuousMarginsTest, UnstableLoopHasNoMargins) {
  const double num[] = {10};
  const double den[] = {1, 3, 3, 1};
  std::vector<double> work(static_cast<size_t>(ContinuousMarginsWorkCells(3)));
  LoopMargins m;
  EXPECT_FALSE(ComputeContinuousMargins(den, 3, num, 0, &m, work.data()));
}

TEST(DiscreteMarginsTest, FirstOrderLoop) {
  const double num[] = {1};
  const double den[] = {1, -0.5};
  double work[2];
  LoopMargins m;
  ASSERT_TRUE(ComputeDiscreteMargins(den, 1, num, 0, &m, work));
  EXPECT_NEAR(m.gm[0], -0.5, kMarginTol);
  // At z = -1, G = 1/(-1.5); that is w = pi, the end of the frequency range.
  EXPECT_NEAR(m.gm[1], 1.5, kMarginTol);
  EXPECT_EQ(m.wgm[1], M_PI);
  // |G| = 1 where 1.25 - cos(w) = 1, so cos(w) = 0.25; here the phase margin equals the crossing
  // frequency.
  EXPECT_NEAR(m.pm, std::acos(0.25), kMarginTol);
  EXPECT_NEAR(m.wpm, 1.3181161, kMarginTol);
}

// |G| peaks at z = 1 with 0.2/0.5 = 0.4, so it never reaches 1.
TEST(DiscreteMarginsTest, NoUnitCrossingLeavesPhaseMarginAtTen) {
  const double num[] = {0.2};
  const double den[] = {1, -0.5};
  double work[2];
  LoopMargins m;
  ASSERT_TRUE(ComputeDiscreteMargins(den, 1, num, 0, &m, work));
  EXPECT_EQ(m.pm, 10);
}

}  // namespace
}  // namespace qel
