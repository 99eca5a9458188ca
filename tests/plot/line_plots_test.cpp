// Line plots appended to an open list: element layouts, styles, ids,
// limits, argument errors and the capacity of the list.
#include "plot/line_plots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using LinePlotsTest = PlotFixture;

// The header, the element layout field by field, the limits and the mark.
TEST_F(LinePlotsTest, DrawHandlerScenario) {
  ASSERT_EQ(Run("plot([1 2 3]); plot([0 1],[0 1],'r',id=3)"), 0) << host_.err;
  const double header[] = {76, -1, -1, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list()[i], header[i]);
  const double first[] = {1, -1, 1, 15};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list()[5 + i], first[i]);
  const double firstData[] = {3, 1, 2, 3, 1, 2, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list()[5 + 12 + i], firstData[i]);
  const int64_t second = 5 + 19;
  const double secondHeader[] = {1, 3, 1, 13};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list()[second + i], secondHeader[i]);
  const double secondData[] = {2, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list()[second + 12 + i], secondData[i]);
  EXPECT_EQ(rt()->drawing.used, second + 17);
  PlotStyle red;
  ReadElementStyle(list(), second, false, nullptr, &red);
  EXPECT_EQ(red.color, RgbaColor(255, 0, 0));
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 3);
  EXPECT_LE(ymin, 0);
  EXPECT_GE(ymax, 3);
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, kInstanceRepaint);
}

TEST_F(LinePlotsTest, NoSubplotBeingDrawnIsBadContext) {
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("plot([1 2 3])"), 400);
  EXPECT_EQ(rt()->drawing.used, 0);
  EXPECT_EQ(instance()->flagWord, 0u);
}

TEST_F(LinePlotsTest, ElementsAfterAnOpenHeaderKeepTheLimits) {
  // A draw handler's list already holds its subplot's header.
  int64_t used = 0;
  ASSERT_TRUE(AppendSubplotHeader(list(), 1000, &used, 2));
  rt()->drawing.used = static_cast<int32_t>(used);
  ASSERT_EQ(Run("plot([5 6])"), 0) << host_.err;
  EXPECT_EQ(list()[4], 2);
  EXPECT_EQ(list()[5], 1);
}

TEST_F(LinePlotsTest, RowsAreLinesAndSizesMustAgree) {
  struct Case {
    const char* source;
    int rc;
    const char* decoded;  // after the header, one element per line
  };
  const Case cases[] = {
      {"plot(1:5, [1:5; 2:6; 3:7])", 0, nullptr},
      {"plot([1:5; 1:5], [1:5; 2:6; 3:7])", 20, nullptr},
      {"plot([1;2;3;4], [5;6;7;8])", 0, nullptr},
      {"plot([1 2], [1 2], 7)", 45, nullptr},
      {"plot('r', [1 2], [1 2])", 45, nullptr},
      {"plot([1 2 3], 'r', 3, 4)", 45, nullptr},
      {"plot3([1 2], [3 4], 'r')", 45, nullptr},
      {"plot([])", 0, nullptr},
      {"plot({1})", 45, nullptr},
  };
  const int64_t counts[] = {3, 0, 4, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(cases[i].source), cases[i].rc) << cases[i].source << host_.err;
    int64_t elements = 0;
    ElementHeader e;
    const int64_t used = rt()->drawing.used;
    for (int64_t p = 5; p < used && ReadElementHeader(list(), used, p, &e); p = e.next) {
      ++elements;
    }
    EXPECT_EQ(elements, counts[i]) << cases[i].source;
  }
}

TEST_F(LinePlotsTest, PositionalIdAfterTheStyleWinsOverTheNamedOne) {
  ASSERT_EQ(Run("plot([1 2], [3 4], 'b', 7, id=2)"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 1], 7);
  OpenList(1000, 0);
  ASSERT_EQ(Run("plot([1 2], [3 4], 'b', id=2)"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 1], 2);
}

TEST_F(LinePlotsTest, StylesCycleOverTheLines) {
  ASSERT_EQ(Run("plot([1 2; 3 4; 5 6], 'r,b')"), 0) << host_.err;
  const uint32_t expect[] = {RgbaColor(255, 0, 0), RgbaColor(0, 0, 255), RgbaColor(255, 0, 0)};
  int64_t p = 5;
  for (uint32_t color : expect) {
    PlotStyle s;
    ReadElementStyle(list(), p, false, nullptr, &s);
    EXPECT_EQ(s.color, color);
    p += 4 + static_cast<int64_t>(list()[p + 3]);
  }
}

TEST_F(LinePlotsTest, StairsStepHorizontallyThenVertically) {
  rt()->defaultStyle.flags |= kStyleStairs;
  ASSERT_EQ(Run("plot([1 2 3], [4 5 6])"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 3], 9 + 2 * 5);
  EXPECT_EQ(list()[5 + 12], 5);
  const double xs[] = {1, 2, 2, 3, 3};
  const double ys[] = {4, 4, 5, 5, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list()[5 + 13 + i], xs[i]);
    EXPECT_EQ(list()[5 + 18 + i], ys[i]);
  }
}

TEST_F(LinePlotsTest, Plot3MarksTheSubplot3D) {
  ASSERT_EQ(Run("plot3([1 2], [3 4], [5 6])"), 0) << host_.err;
  EXPECT_EQ(list()[5], 15);
  EXPECT_EQ(list()[5 + 3], 9 + 3 * 2);
  EXPECT_EQ(list()[5 + 18], 6);
  EXPECT_TRUE(IsSubplot3D(scale()));
}

// An element that needs one double more than is left: 10001, nothing
// partial, earlier elements stay.
TEST_F(LinePlotsTest, ListOneDoubleShortOfTheCapacity) {
  // Header 5, first element 19, second element 19 needs 43 in all.
  OpenList(42, 0);
  EXPECT_EQ(Run("plot([1 2 3]); plot([1 2 3])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 24);
  OpenList(43, 0);
  EXPECT_EQ(Run("plot([1 2 3]); plot([1 2 3])"), 0) << host_.err;
  EXPECT_EQ(rt()->drawing.used, 43);
  // A full list: not even the header.
  OpenList(4, 0);
  EXPECT_EQ(Run("plot([])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 0);
}

TEST_F(LinePlotsTest, AreaStacksSeriesFromTheLast) {
  ASSERT_EQ(Run("area([1 2; 3 4])"), 0) << host_.err;
  // Series 2 (sums [3 7]) first, then series 1.
  const int64_t second = 5;
  EXPECT_EQ(list()[second + 2], 2);
  EXPECT_EQ(list()[second + 12], 4);
  const double xs[] = {1, 2, 2, 1};
  const double ys[] = {3, 7, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list()[second + 13 + i], xs[i]);
    EXPECT_EQ(list()[second + 17 + i], ys[i]);
  }
  PlotStyle s;
  ReadElementStyle(list(), second, false, nullptr, &s);
  EXPECT_EQ(s.fillColor, RgbaColor(255, 0, 0));
  const int64_t first = second + 21;
  EXPECT_EQ(list()[first + 2], 1);
  EXPECT_EQ(list()[first + 17], 1);
  EXPECT_EQ(list()[first + 18], 3);
  ReadElementStyle(list(), first, false, nullptr, &s);
  EXPECT_EQ(s.fillColor, RgbaColor(0, 0, 255));
}

TEST_F(LinePlotsTest, AreaBaseLineAndErrors) {
  ASSERT_EQ(Run("area([1; 2; 3], [4; 5; 6], 2)"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 13 + 5 + 3], 2);
  EXPECT_EQ(list()[5 + 13 + 5 + 4], 2);
  OpenList(1000, 0);
  EXPECT_EQ(Run("area([1 2], [3 4], 0, 5)"), 107);
  EXPECT_EQ(Run("area([1 2 3], [1 2; 3 4])"), 20);
  EXPECT_EQ(Run("area(zeros(3, 0))"), 0);
}

TEST_F(LinePlotsTest, PolarPointsAndSizes) {
  ASSERT_EQ(Run("polar([0 pi/2], [2 3])"), 0) << host_.err;
  EXPECT_NEAR(list()[5 + 13], 2, 1e-12);
  EXPECT_NEAR(list()[5 + 14], 0, 1e-12);
  EXPECT_NEAR(list()[5 + 16], 3, 1e-12);
  EXPECT_EQ(scale()->polar, 1);
  EXPECT_EQ(scale()->scaleFlags & 64u, 64u);
  EXPECT_EQ(Run("polar(0:0.1:6.3, 1)"), 20);
  EXPECT_EQ(Run("polar([1 2 3], {1})"), 46);
  EXPECT_EQ(Run("polar([1; 2], 1)"), 0) << host_.err;
}

// A rho with rows but fewer columns than theta would be read past its data.
TEST_F(LinePlotsTest, PolarWithAShortRho) {
  EXPECT_EQ(Run("polar([1 2 3; 4 5 6], [1 2])"), 20);
  EXPECT_EQ(Run("polar([1 2 3], [1 2])"), 20);
}

TEST_F(LinePlotsTest, StraightLines) {
  ASSERT_EQ(Run("line([1 1], 2)"), 0) << host_.err;
  EXPECT_EQ(list()[5], 5);
  EXPECT_EQ(list()[5 + 3], 7);
  EXPECT_EQ(list()[5 + 8], 1);
  EXPECT_EQ(list()[5 + 9], 1);
  EXPECT_EQ(list()[5 + 10], 2);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 2);
  EXPECT_LE(ymin, -1);
  EXPECT_GE(ymax, 1);
  // Point form: direction (1, 2) through (3, 4): 2x - y = 2.
  OpenList(1000, 0);
  ASSERT_EQ(Run("line([1 2], [3 4])"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 8], 2);
  EXPECT_EQ(list()[5 + 9], -1);
  EXPECT_EQ(list()[5 + 10], 2);
  struct Case {
    const char* source;
    int rc;
    int64_t used;
  };
  const Case cases[] = {
      {"line3([1 0 0; 0 1 0; 0 0 1], [1; 2; 3])", 21, 0},
      {"line3([1 0 0; 0 1 0], [1; 2])", 0, 5 + 16},
      {"line3([1 0 0], [1 2 3])", 0, 5 + 16},
      {"line([1 2 3], 1)", 21, 0},
      {"line([1 2; 3 4], [1; 2; 3])", 20, 0},
      {"line(zeros(0, 2), 1)", 0, 0},
      {"line([1 2], 1, 'r', [1 2])", 107, 0},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, c.used) << c.source;
  }
  // line3 through a point: the plane without the largest component goes.
  OpenList(1000, 0);
  ASSERT_EQ(Run("line3([0 0 1], [1 2 3])"), 0);
  const double planes[] = {0, 1, -0, 2, -1, 0, 0, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(list()[5 + 8 + i], planes[i]) << i;
}

TEST_F(LinePlotsTest, FplotSamplesToExactlyTheEnd) {
  ASSERT_EQ(Run("fplot(@(x) x.^2, [0 1])"), 0) << host_.err;
  EXPECT_EQ(list()[5], 1);
  const int64_t m = static_cast<int64_t>(list()[5 + 12]);
  EXPECT_EQ(list()[5 + 3], 9 + 2 * m);
  EXPECT_EQ(rt()->drawing.used, 5 + 13 + 2 * m);
  const double* xs = list() + 5 + 13;
  const double* ys = xs + m;
  EXPECT_EQ(xs[0], 0);
  EXPECT_EQ(xs[m - 1], 1);
  for (int64_t j = 1; j < m; ++j) {
    const double step = xs[j] - xs[j - 1];
    EXPECT_GE(step, 0.001 - 1e-12) << j;
    EXPECT_LE(step, 0.01 + 1e-12) << j;
    EXPECT_NEAR(ys[j], xs[j] * xs[j], 1e-12);
  }
}

// On a scaled subplot the step follows the curvature in pixels.
TEST_F(LinePlotsTest, FplotRefinesWhereTheCurveBends) {
  OpenList(20000, 0);
  SetSubplotFrame(scale(), 0, 1000, 0, 1000);
  SetSubplotLimits(scale(), 0, 1, -1, 1);
  ASSERT_EQ(Run("fplot(@(x) sin(50*x), [0 1])"), 0) << host_.err;
  const int64_t m = static_cast<int64_t>(list()[5 + 12]);
  const double* xs = list() + 5 + 13;
  double smallest = 1;
  for (int64_t j = 1; j < m; ++j) {
    const double step = xs[j] - xs[j - 1];
    smallest = std::min(smallest, step);
    EXPECT_GE(step, 0.001 - 1e-12) << j;
    EXPECT_LE(step, 0.01 + 1e-12) << j;
  }
  EXPECT_LT(smallest, 0.005);
  EXPECT_GT(m, 101);
  EXPECT_EQ(xs[m - 1], 1);
}

TEST_F(LinePlotsTest, FplotStraightLineKeepsTheLargestStep) {
  ASSERT_EQ(Run("fplot(@(x) 2*x + 1, [0 1], 'r', 4)"), 0) << host_.err;
  EXPECT_EQ(list()[5 + 1], 4);
  EXPECT_EQ(list()[5 + 12], 101);
}

TEST_F(LinePlotsTest, FplotPassesExtraArgumentsAndFillsTheList) {
  ASSERT_EQ(Run("fplot(@(x, a) a*x, [0 1], 'b', 1, 3)"), 0) << host_.err;
  const int64_t m = static_cast<int64_t>(list()[5 + 12]);
  EXPECT_EQ(list()[5 + 13 + 2 * m - 1], 3);
  // No room for the points: 10001 and nothing written.
  OpenList(60, 0);
  EXPECT_EQ(Run("fplot(@(x) x, [0 1])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5);
  EXPECT_EQ(Run("fplot(1, [0 1])"), 46);
  EXPECT_EQ(Run("fplot(@(x) x, [0 1 2])"), 21);
}

// An error inside the function ends the call; its state goes with the run.
TEST_F(LinePlotsTest, FplotErrorInsideTheFunction) {
  EXPECT_NE(Run("fplot(@(x) error('boom'), [0 1])"), 0);
  EXPECT_EQ(rt()->drawing.used, 5);
  ASSERT_EQ(Run("fplot(@(x) x, [0 1])"), 0) << host_.err;
  EXPECT_EQ(list()[5], 1);
}

}  // namespace
}  // namespace qel::testing
