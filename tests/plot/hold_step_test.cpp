// hstep: the oversampled step response of a sampled-data loop.
#include "plot/hold_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

// Runs hstep programs through the plot fixture and compares the curves they leave in the display
// list with exact step responses. SetUp opens a list with ample room, Run executes a source
// string, and Points copies one curve out as pairs. A test that runs a second program reopens the
// list first, so that the new curve is element 1 again. Status codes and element heads are checked
// beside the points.
class HoldStepTest : public PlotFixture {
 protected:
  void SetUp() override {
    PlotFixture::SetUp();
    OpenList(40000, 0);
  }
  // The points of curve element number i (1: the first after the header).
  std::vector<std::pair<double, double>> Points(size_t i) {
    const test::DisplayListDecoder::Curve c = Curve(i);
    std::vector<std::pair<double, double>> out;
    // Copied pairs stay usable after the list is reopened, which the comparison of two runs relies
    // on.
    for (int32_t k = 0; k < c.m; ++k) out.emplace_back(c.x[k], c.y[k]);
    return out;
  }
};

TEST_F(HoldStepTest, StaticControllerAndFirstOrderPlant) {
  ASSERT_EQ(Run("hstep(1, 1, 1, 1, [1 1])"), 0) << host_.err;
  EXPECT_EQ(CurveHead(1), "1 Polyline id=-1 idx=1 n=415: " + DefaultStyle());
  static_assert(2 * 203 + 9 == 415);
  const auto p = Points(1);
  // Two lead-in points at the origin come before the 201 samples for k = 0 to 200, hence the
  // offset of 2 below.
  ASSERT_EQ(p.size(), 203u);
  EXPECT_EQ(p[0], std::make_pair(0.0, 0.0));
  EXPECT_EQ(p[1], std::make_pair(0.0, 0.0));
  for (int k = 0; k <= 200; ++k) {
    EXPECT_NEAR(p[2 + k].first, 0.1 * k, 1e-12);
    EXPECT_NEAR(p[2 + k].second, 1 - std::exp(-0.1 * k), 1e-12) << k;
  }
  // The list header takes 5 doubles, and a polyline takes 13 plus two per point: 424 in all.
  EXPECT_EQ(rt()->drawing.used, 5 + 13 + 2 * 203);
}

TEST_F(HoldStepTest, ScaledControllerDenominatorGivesTheSameCurve) {
  ASSERT_EQ(Run("hstep(0.5, [1 -0.5], 0.5, 2, [1 3 2])"), 0) << host_.err;
  const auto a = Points(1);
  OpenList(40000, 0);
  // Doubling numerator and denominator leaves the controller unchanged: 1/(2z - 1) is 0.5/(z -
  // 0.5). Times must agree exactly, values only up to rounding.
  ASSERT_EQ(Run("hstep(1, [2 -1], 0.5, 2, [1 3 2])"), 0) << host_.err;
  const auto b = Points(1);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].first, b[i].first);
    EXPECT_NEAR(a[i].second, b[i].second, 1e-12);
  }
}

TEST_F(HoldStepTest, RowsGiveCurvesWithGrowingIdsAndAStyle) {
  ASSERT_EQ(Run("hstep([1; 2], [1; 1], 1, 1, [1 1], 'r', id=5)"), 0) << host_.err;
  const std::string red =
      "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff}";
  EXPECT_EQ(CurveHead(1), "1 Polyline id=5 idx=1 n=415: " + red);
  EXPECT_EQ(CurveHead(2), "1 Polyline id=6 idx=2 n=415: " + red);
  // The second numerator row is twice the first over the same denominator, so its response doubles
  // too.
  EXPECT_NEAR(Points(2).back().second, 2 * Points(1).back().second, 1e-12);
}

TEST_F(HoldStepTest, OversamplingFollowsThePeriodCount) {
  // 10 + 40 = 50 periods: 200 div 50 = 4 is raised to 6.
  ASSERT_EQ(Run("hstep(1, 1, 1, 1, [1 0.25])"), 0) << host_.err;
  const auto p = Points(1);
  // 50 periods of 6 steps make 300 steps, thus 301 samples after the two lead-in points.
  ASSERT_EQ(p.size(), 2u + 301u);
  // Index 2 is the sample at time 0, so index 3 lies one fast step later.
  EXPECT_NEAR(p[3].first, 1.0 / 6, 1e-15);
  EXPECT_NEAR(p.back().first, 50, 1e-12);
}

TEST_F(HoldStepTest, FixedLimitsGiveTheRange) {
  SetSubplotFrame(scale(), 0, 400, 0, 300);
  SetSubplotLimits(scale(), 2, 4, 0, 1);
  ASSERT_EQ(Run("hstep(1, 1, 1, 1, [1 1])"), 0) << host_.err;
  const auto p = Points(1);
  // No lead-in after 0; about 200 fast samples over the visible range.
  ASSERT_GT(p.size(), 2u);
  EXPECT_GE(p.front().first, 1.9);
  EXPECT_LE(p.back().first, 4.2);
  // The curve shows a section of the response that began at 0; it does not restart at the left
  // edge. Near t = 2 the value is about 0.865.
  EXPECT_NEAR(p[5].second, 1 - std::exp(-p[5].first), 1e-12);
}

TEST_F(HoldStepTest, RefusedCalls) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"hstep(1, 1, 0, 1, [1 1])", 107},          // sample time not positive
      {"hstep(1, 1, -1, 1, [1 1])", 107},
      {"hstep(1, 1, NaN, 1, [1 1])", 107},
      {"hstep(1, 1, Inf, 1, [1 1])", 107},
      {"hstep(1, [1 -1], 1, 1, [1 0])", 107},    // poles at z = 1 and s = 0: no period
      {"hstep(1, 1, 1e-4, 1, [1 1])", 109},      // beyond 100000 fast samples
      {"hstep([1; 2], [1; 1; 1], 1, 1, [1 1])", 20},
      {"hstep([1; 2], [1; 1], 1, [1; 1; 1], [1 1; 1 2; 1 3])", 20},
      {"hstep(1, 1, 1, [1 0 0], [1 1])", 20},    // improper plant
      {"hstep(1, 0, 1, 1, [1 1])", 107},         // no controller denominator
      {"hstep(1, 1, [1 2], 1, [1 1])", 104},
      {"hstep(1, 1, 1, 1, [1 1], 'r', 3, 4)", 107},
  };
  for (const Case& c : cases) {
    // A new list for each case keeps output of an earlier call from affecting the next code.
    OpenList(40000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
  }
  // This call needs 424 doubles, as the first test shows, so 300 are too few.
  OpenList(300, 0);
  EXPECT_EQ(Run("hstep(1, 1, 1, 1, [1 1])"), 10001);
}

}  // namespace
}  // namespace qel::testing
