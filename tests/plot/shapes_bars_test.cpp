// Circles, active regions and bars appended to an open list: element
// layouts, styles, limits, argument errors and the list's capacity.
#include "plot/shapes_bars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/line_plots.h"
#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class ShapesBarsTest : public PlotFixture {
 protected:
  // The element at position at, its style block skipped (nan stands for it).
  void ExpectElement(int64_t at, const std::vector<double>& expected, int styleDoubles) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i >= 4 && i < 4 + static_cast<size_t>(styleDoubles)) continue;
      EXPECT_DOUBLE_EQ(list()[at + static_cast<int64_t>(i)], expected[i]) << "position " << i;
    }
  }
};

TEST_F(ShapesBarsTest, CircleOneElementForAllCircles) {
  ASSERT_EQ(Run("circle(0,0,[1 2 3])"), 0) << host_.err;
  ExpectElement(5, {6, -1, -1, 14, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3}, 4);
  EXPECT_EQ(rt()->drawing.used, 5 + 18);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, -3);
  EXPECT_GE(ymax, 3);
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, kInstanceRepaint);
}

TEST_F(ShapesBarsTest, CircleSeveralStylesGiveOneElementPerCircle) {
  ASSERT_EQ(Run("circle([1 2 3],0,1,'r,b',4)"), 0) << host_.err;
  const uint32_t colors[] = {RgbaColor(255, 0, 0), RgbaColor(0, 0, 255), RgbaColor(255, 0, 0)};
  for (int i = 0; i < 3; ++i) {
    const int64_t at = 5 + 12 * i;
    ExpectElement(at, {6, 4, double(i + 1), 8, 0, 0, 0, 0, 1, double(i + 1), 0, 1}, 4);
    PlotStyle s;
    ReadElementStyle(list(), at, true, nullptr, &s);
    EXPECT_EQ(s.color, colors[i]);
  }
}

TEST_F(ShapesBarsTest, CircleErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"circle(0,0,1,'r',[1 2])", 107},
      {"circle([1 2],[1 2 3],1)", 20},
      {"circle(0,0)", 191},  // wrong number of input arguments
      {"circle({1},0,1)", 45},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
  ASSERT_EQ(Run("circle([],0,1)"), 0);
  EXPECT_EQ(rt()->drawing.used, 0);
}

TEST_F(ShapesBarsTest, ActiveRegionRectangleLeavesTheLimits) {
  ASSERT_EQ(Run("activeregion(0,1,0,2,5)"), 0) << host_.err;
  ExpectElement(5, {14, 5, -1, 9, 4, 0, 1, 1, 0, 0, 0, 2, 2}, 0);
  EXPECT_EQ(rt()->drawing.used, 18);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_GT(xmin, xmax);  // still empty
  ASSERT_EQ(Run("activeregion([0 1 1],[0 0 1],id=7)"), 0) << host_.err;
  ExpectElement(18, {14, 7, -1, 7, 3, 0, 1, 1, 0, 0, 1}, 0);
  EXPECT_EQ(Run("activeregion(0,1,0,5)"), 125);
  EXPECT_EQ(Run("activeregion(0,1,0,2,3,5)"), 12);
  EXPECT_EQ(Run("activeregion([0 1],[0 1 2],5)"), 20);
}

TEST_F(ShapesBarsTest, BarOneSeries) {
  ASSERT_EQ(Run("bar([1 2 3])"), 0) << host_.err;
  ExpectElement(5, {8, -1, 1, 13, 0, 0, 0, 0, 0, 0.8, 3, 1, 2, 3, 1, 2, 3}, 4);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, kSeriesFillColors[0]);
  EXPECT_NE(s.flags & kStyleFill, 0);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(ymin, 0);
  EXPECT_LE(xmin, 0.6);
  EXPECT_GE(xmax, 3.4);
}

TEST_F(ShapesBarsTest, BarGroupedSeries) {
  ASSERT_EQ(Run("barh([1 2 3; 4 5 6])"), 0) << host_.err;
  const double t = 0.8 / 1.8;
  const double o = -0.4 + 0.8 * t / 2;
  ExpectElement(5, {8, -1, 1, 13, 0, 0, 0, 0, 1, 0.8 * t, 3, 1 + o, 2 + o, 3 + o, 1, 2, 3}, 4);
  ExpectElement(22, {8, -1, 2, 13, 0, 0, 0, 0, 1, 0.8 * t, 3, 1 + o + t, 2 + o + t, 3 + o + t,
                     4, 5, 6}, 4);
  PlotStyle s;
  ReadElementStyle(list(), 22, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, kSeriesFillColors[1]);
}

TEST_F(ShapesBarsTest, BarStackedAndIntervals) {
  ASSERT_EQ(Run("bar([10 20],[1 2; 3 4; 5 6],0.5,'stacked')"), 0) << host_.err;
  // The top cumulative row first.
  ExpectElement(5, {8, -1, 1, 11, 0, 0, 0, 0, 0, 0.5, 2, 10, 20, 9, 12}, 4);
  ExpectElement(20, {8, -1, 2, 11, 0, 0, 0, 0, 0, 0.5, 2, 10, 20, 4, 6}, 4);
  ExpectElement(35, {8, -1, 3, 11, 0, 0, 0, 0, 0, 0.5, 2, 10, 20, 1, 2}, 4);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, kSeriesFillColors[2]);
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("bar([1 2; 3 4],'i')"), 0) << host_.err;
  ExpectElement(5, {8, -1, 1, 13, 0, 0, 0, 0, 2, 0.8, 2, 1, 2, 3, 4, 1, 2}, 4);
}

TEST_F(ShapesBarsTest, StackedBarsLeaveTheCallersMatrix) {
  EXPECT_EQ(Output("Y = [1 2; 3 4]; bar(Y, 's'); disp(Y(2, 2))"), "         4\n");
}

TEST_F(ShapesBarsTest, BarErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"bar([1 2 3],'x')", 108},
      {"bar([1 2 3; 4 5 6; 7 8 9],'i')", 21},
      {"bar(1:3,[1 2 3],[1 2 3])", 21},
      {"bar([1 2],[1 2 3])", 20},
      {"bar('r')", 107},
      // An x of several rows needs one for each series.
      {"bar([1 2; 3 4],[1 2; 3 4; 5 6])", 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
}

TEST_F(ShapesBarsTest, BarStyleAndId) {
  ASSERT_EQ(Run("bar([1 2],[3 4],0.5,'g','r',9)"), 0) << host_.err;
  EXPECT_EQ(list()[6], 9);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, RgbaColor(255, 0, 0));
}

TEST_F(ShapesBarsTest, ReservationsSmallerThanTheElementsKeepEarlierOnes) {
  // Two one-bar series: the reservation h (3p + 7) = 20 is smaller than the
  // two elements of 13 doubles each.
  OpenList(5 + 21, 0);
  EXPECT_EQ(Run("bar([1;2])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5 + 13);
  OpenList(5 + 9, 0);
  EXPECT_EQ(Run("circle(0,0,1)"), 10001);
}

}  // namespace
}  // namespace qel::testing
