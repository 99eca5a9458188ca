// Adaptive Nyquist and Nichols sampling: invariants of the sampled curves.
#include "plot/frequency_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qel {
namespace {

// Samples frequency responses of small transfer functions and checks properties of the curves
// against closed forms. The Nyquist helper turns coefficient vectors into a SampledSystem, lets
// the sampler fill a flat buffer and hands it to Unpack, which checks the returned length and
// splits the buffer into x, y and q. A buffer holds the point count m first, then m x values, m y
// values and, if frequencies were requested, m q values. Tests of the discrete and Nichols
// samplers call them directly, because the helper covers the continuous Nyquist case alone.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Curve {
  std::vector<double> x, y, q;
};

SamplingRequest DefaultNyquist(int32_t maxPoints) {
  return SamplingRequest{-50, 50, -50, 50, 0.05, 0.05, false, true, false, maxPoints};
}

// With m = 3 and frequencies, used must be 10: the count at 0, x at 1 to 3, y at 4 to 6 and q at 7
// to 9. Without frequencies q stays empty, so a test that indexes q must request them.
Curve Unpack(const std::vector<double>& out, int64_t used, bool withQ) {
  const int64_t m = static_cast<int64_t>(out[0]);
  EXPECT_EQ(used, 1 + (withQ ? 3 : 2) * m);
  Curve c;
  c.x.assign(out.begin() + 1, out.begin() + 1 + m);
  c.y.assign(out.begin() + 1 + m, out.begin() + 1 + 2 * m);
  if (withQ) c.q.assign(out.begin() + 1 + 2 * m, out.begin() + 1 + 3 * m);
  return c;
}

Curve Nyquist(std::vector<double> num, std::vector<double> den, const SamplingRequest& r,
              double delay = 0, int64_t room = 20000) {
  std::vector<double> out(static_cast<size_t>(room));
  // The system points into num and den, which are by-value parameters and so outlive the sampler
  // call. Degrees are one less than the coefficient counts: {1, 1} has degree 1.
  const SampledSystem s{den.data(), static_cast<int32_t>(den.size()) - 1, num.data(),
                        static_cast<int32_t>(num.size()) - 1};
  const int64_t used = SampleNyquistContinuous(s, r, delay, 0, 0, out.data(), room);
  return Unpack(out, used, r.frequencyValues);
}

TEST(FrequencySamplingTest, FirstOrderLagIsAHalfCircleToTheOrigin) {
  const Curve c = Nyquist({1}, {1, 1}, DefaultNyquist(400));
  ASSERT_GT(c.x.size(), 20u);
  for (size_t i = 0; i < c.x.size(); ++i) {
    // 1/(1 + jw) lies on the circle of radius 0.5 about (0.5, 0); w = 1 gives 0.5 - 0.5j, for
    // example.
    EXPECT_NEAR(std::hypot(c.x[i] - 0.5, c.y[i]), 0.5, 1e-12) << i;
    EXPECT_LE(c.y[i], 1e-15);
    if (i > 0) {
      EXPECT_GE(c.q[i], c.q[i - 1]);
      // Steps stay within the tolerance's reach: no gaps in the circle.
      EXPECT_LT(std::hypot(c.x[i] - c.x[i - 1], c.y[i] - c.y[i - 1]), 0.1);
    }
  }
  EXPECT_EQ(c.x.front(), 1);
  EXPECT_EQ(c.q.front(), 0);
  EXPECT_EQ(c.q.back(), kInf);
  EXPECT_NEAR(c.x.back(), 0, 1e-15);
  EXPECT_NEAR(c.y.back(), 0, 1e-15);
}

TEST(FrequencySamplingTest, IntegratorEntersFromJustBelowTheWindow) {
  // 1/s starts at +infinity; the walk's first step (-40j) is already inside
  // and the refinement leaves point 0 just below the lower edge.
  const Curve c = Nyquist({1}, {1, 0}, DefaultNyquist(400));
  ASSERT_GT(c.x.size(), 3u);
  EXPECT_LT(c.y[0], -50);
  EXPECT_GT(c.y[0], -51);
  // Here y = -1/w, so the lower edge -50 is met at w = 0.02, where 2 atan(w) is about 0.04. A
  // start just below the edge has a slightly smaller angle.
  EXPECT_NEAR(2 * std::atan(c.q[0]), 0.0395, 0.0005);
  EXPECT_GE(c.y[1], -50);
  for (double v : c.x) EXPECT_NEAR(v, 0, 1e-9);
}

TEST(FrequencySamplingTest, TooLittleRoomOrNoPolesGiveAnEmptyCurve) {
  std::vector<double> out(41, 7.0);
  const double num[] = {1};
  const double den[] = {1, 1};
  const SampledSystem s{den, 1, num, 0};
  // Room for 41 doubles is refused for a request of 400 points. The buffer is prefilled with 7, so
  // a zero count proves that the sampler wrote it.
  EXPECT_EQ(SampleNyquistDiscrete(s, DefaultNyquist(400), 0, std::numbers::pi, out.data(), 41),
            1);
  EXPECT_EQ(out[0], 0);
  out.assign(2000, 7.0);
  // Here the room is ample and the limit of 0 points alone empties the curve.
  EXPECT_EQ(SampleNicholsDiscrete(s, DefaultNyquist(0), 0, std::numbers::pi, out.data(), 2000),
            1);
  EXPECT_EQ(out[0], 0);
  // Angles that are not finite never start a walk.
  EXPECT_EQ(SampleNyquistDiscrete(s, DefaultNyquist(400), 0, std::nan(""), out.data(), 2000), 1);
}

TEST(FrequencySamplingTest, NegativeFrequenciesMirrorTheCurve) {
  SamplingRequest r = DefaultNyquist(800);
  const Curve plus = Nyquist({1, 2}, {1, 0.4, 4}, r);
  r.negativeFrequencies = true;
  const Curve minus = Nyquist({1, 2}, {1, 0.4, 4}, r);
  ASSERT_EQ(plus.x.size(), minus.x.size());
  for (size_t i = 0; i < plus.x.size(); ++i) {
    EXPECT_EQ(minus.x[i], plus.x[i]);
    // Real coefficients make G(-jw) the conjugate of G(jw). The comparison is exact, so both runs
    // must pick the same frequencies.
    EXPECT_EQ(minus.y[i], -plus.y[i]);
    EXPECT_EQ(minus.q[i], -plus.q[i]);
  }
}

TEST(FrequencySamplingTest, OutsideStretchesKeepOnlyTheirEnds) {
  // A small window: most of the curve of a resonant system lies outside.
  SamplingRequest r{-2, 2, -2, 2, 0.01, 0.01, false, true, false, 2000};
  const Curve c = Nyquist({1}, {1, 0.1, 1}, r, 0, 40000);
  // Numbers the window 0 and the eight areas around it 1 to 8, counterclockwise from the right;
  // (3, -3) is in area 8.
  auto region = [&](size_t i) {
    const double px = c.x[i], py = c.y[i];
    if (px >= r.xmin && px <= r.xmax && py >= r.ymin && py <= r.ymax) return 0;
    if (px > r.xmax) return py > r.ymax ? 2 : py < r.ymin ? 8 : 1;
    if (px < r.xmin) return py > r.ymax ? 4 : py < r.ymin ? 6 : 5;
    return py > r.ymax ? 3 : 7;
  };
  int outside = 0;
  // The appended end point is exempt.
  for (size_t i = 2; i + 1 < c.x.size(); ++i) {
    const int e = region(i);
    if (e != 0) ++outside;
    // A segment between two points of one outer area cannot cross the window, so a third point in
    // a row there would add nothing visible.
    EXPECT_FALSE(e != 0 && region(i - 1) == e && region(i - 2) == e) << i;
  }
  // Without an outside point the loop above would pass without testing anything.
  EXPECT_GT(outside, 0);
}

TEST(FrequencySamplingTest, DelayTurnsTheNyquistPoints) {
  SamplingRequest r = DefaultNyquist(400);
  const Curve c = Nyquist({1}, {1, 1}, r, 0.5);
  for (size_t i = 0; i + 1 < c.x.size() && std::isfinite(c.q[i]); ++i) {
    // |G| is unchanged; the angle is the lag's less 0.5 w.
    const double w = c.q[i];
    EXPECT_NEAR(std::hypot(c.x[i], c.y[i]), 1 / std::sqrt(1 + w * w), 1e-12);
    const double expected = -std::atan(w) - 0.5 * w;
    // atan2 knows the angle only up to whole turns, which the remainder removes. At w = 10 the
    // expected angle is -6.47 and atan2 gives -0.19, one turn apart.
    EXPECT_NEAR(std::remainder(std::atan2(c.y[i], c.x[i]) - expected, 2 * std::numbers::pi), 0,
                1e-9);
  }
}

TEST(FrequencySamplingTest, NicholsPhaseUnwrapsWithoutJumps) {
  const double num[] = {1};
  const double den[] = {1, 2, 2, 1, 0};  // an integrator and three lags: phase to -2 pi
  const SampledSystem s{den, 4, num, 0};
  // The huge window keeps clipping out of this test.
  SamplingRequest r{-1e18, 1e18, -1e18, 1e18, 0.05, 0.05, false, true, false, 400};
  std::vector<double> out(20000);
  const Curve c = Unpack(out, SampleNicholsContinuous(s, r, 0, 0, 0, out.data(), 20000), true);
  ASSERT_GT(c.x.size(), 10u);
  for (size_t i = 1; i < c.x.size(); ++i) {
    // A wrapped phase would jump by nearly 2 pi between neighbours.
    EXPECT_LT(std::fabs(c.x[i] - c.x[i - 1]), std::numbers::pi) << i;
  }
  EXPECT_NEAR(c.x[1], -std::numbers::pi / 2, 0.2);
  EXPECT_NEAR(c.x.back(), -2 * std::numbers::pi, 0.05);
}

}  // namespace
}  // namespace qel
