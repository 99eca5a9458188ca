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
  // The payload double at a named position of element i, to the last bit.
  double At(size_t i, int64_t position) { return Decoder().At(Element(i), position); }
};

TEST_F(ShapesBarsTest, CircleOneElementForAllCircles) {
  // The scalar centre is repeated for each radius. With a single style the three circles share one
  // element, whose n is 4 for the style, 1 for the count and 3 * 3 for the coordinates and radii.
  ASSERT_EQ(Run("circle(0,0,[1 2 3])"), 0) << host_.err;
  EXPECT_EQ(Unstyled(1), "6 Circles id=-1 idx=-1 n=14: {} m=3 [0 0 0] [0 0 0] [1 2 3]");
  EXPECT_EQ(rt()->drawing.used, 5 + 18);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  // The limits must take in the radius as well as the centre: the largest circle reaches from -3
  // to 3. The inequalities leave room for wider limits.
  EXPECT_LE(xmin, -3);
  EXPECT_GE(ymax, 3);
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, kInstanceRepaint);
}

TEST_F(ShapesBarsTest, CircleSeveralStylesGiveOneElementPerCircle) {
  ASSERT_EQ(Run("circle([1 2 3],0,1,'r,b',4)"), 0) << host_.err;
  // Two styles for three circles are used in turn, so the third circle is red again.
  const uint32_t colors[] = {RgbaColor(255, 0, 0), RgbaColor(0, 0, 255), RgbaColor(255, 0, 0)};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(Unstyled(i + 1), "6 Circles id=4 idx=" + n + " n=8: {} m=1 [" + n + "] [0] [1]");
    // Each element has 4 header doubles and n = 8, hence the step of 12 after the 5 of the subplot
    // header.
    EXPECT_EQ(Element(i + 1).start, 5 + 12 * i);
    PlotStyle s;
    ReadElementStyle(list(), Element(i + 1).start, true, nullptr, &s);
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
    // The list is not reopened between the cases, so a refused call that left anything behind,
    // even the subplot header, would show here.
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
  // An empty argument is no error, although the other two are scalars: the call succeeds and
  // appends nothing.
  ASSERT_EQ(Run("circle([],0,1)"), 0);
  EXPECT_EQ(rt()->drawing.used, 0);
}

TEST_F(ShapesBarsTest, ActiveRegionRectangleLeavesTheLimits) {
  // Four bounds and an id: the bounds are turned into the corners (0,0), (1,0), (1,2) and (0,2),
  // the same layout as a region given by its points.
  ASSERT_EQ(Run("activeregion(0,1,0,2,5)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "14 ActiveRegion id=5 idx=-1 n=9: m=4 [0 1 1 0] [0 0 2 2]");
  EXPECT_EQ(rt()->drawing.used, 18);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  // Limits that nothing has widened have their minimum above their maximum, so this holds only
  // while the region stays out of them.
  EXPECT_GT(xmin, xmax);  // still empty
  ASSERT_EQ(Run("activeregion([0 1 1],[0 0 1],id=7)"), 0) << host_.err;
  EXPECT_EQ(Element(2).start, 18);
  EXPECT_EQ(Line(2), "14 ActiveRegion id=7 idx=-1 n=7: m=3 [0 1 1] [0 0 1]");
  EXPECT_EQ(Run("activeregion(0,1,0,5)"), 125);
  EXPECT_EQ(Run("activeregion(0,1,0,2,3,5)"), 12);
  EXPECT_EQ(Run("activeregion([0 1],[0 1 2],5)"), 20);
}

TEST_F(ShapesBarsTest, BarOneSeries) {
  ASSERT_EQ(Run("bar([1 2 3])"), 0) << host_.err;
  EXPECT_EQ(Unstyled(1), "8 BarGroup id=-1 idx=1 n=13: {} flags=0 width=0.8 m=3 [1 2 3] [1 2 3]");
  EXPECT_EQ(At(1, kBarWidthAt), 0.8);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, kSeriesFillColors[0]);
  EXPECT_NE(s.flags & kStyleFill, 0);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(ymin, 0);
  // The bars' edges count, not just their positions: half of the width 0.8 on either side of 1 and
  // 3 gives 0.6 and 3.4. The base at 0 belongs to the y limits too.
  EXPECT_LE(xmin, 0.6);
  EXPECT_GE(xmax, 3.4);
}

// Double matrices are taken as they come: complex values give their real
// parts.
TEST_F(ShapesBarsTest, BarOfComplexValuesDrawsTheRealParts) {
  ASSERT_EQ(Run("bar([1 2 3] + 1i, [1+2i 2 3])"), 0) << host_.err;
  EXPECT_EQ(Unstyled(1), "8 BarGroup id=-1 idx=1 n=13: {} flags=0 width=0.8 m=3 [1 2 3] [1 2 3]");
}

TEST_F(ShapesBarsTest, BarGroupedSeries) {
  ASSERT_EQ(Run("barh([1 2 3; 4 5 6])"), 0) << host_.err;
  // With two series t is about 0.444 and a bar is 0.8t, about 0.356 wide. The first offset is
  // -0.222 and the second 0.222, so the pair fills exactly -0.4 to 0.4 around each position.
  const double t = 0.8 / 1.8;
  const double o = -0.4 + 0.8 * t / 2;
  // Horizontal (flag 1), each series offset by t; positions and widths to
  // the last bit.
  struct Series {
    double offset;
    double values[3];
  };
  const Series series[] = {{o, {1, 2, 3}}, {o + t, {4, 5, 6}}};
  for (size_t i = 1; i <= 2; ++i) {
    const Series& e = series[i - 1];
    const ElementHeader h = Element(i);
    EXPECT_EQ(h.code, static_cast<int32_t>(ElementCode::BarGroup));
    EXPECT_EQ(h.id, -1);
    EXPECT_EQ(h.index, static_cast<int32_t>(i));
    EXPECT_EQ(h.n, 13);
    EXPECT_EQ(At(i, kBarFlagsAt), kBarHorizontal);
    EXPECT_DOUBLE_EQ(At(i, kBarWidthAt), 0.8 * t);
    EXPECT_EQ(At(i, kBarCountAt), 3);
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(At(i, kBarPositionsAt + j), j + 1 + e.offset) << i << " " << j;
      // The heights are passed through without arithmetic and must match exactly, while the
      // computed positions above are allowed a few units in the last place.
      EXPECT_EQ(At(i, kBarPositionsAt + 3 + j), e.values[j]) << i << " " << j;
    }
  }
  EXPECT_EQ(Element(2).start, 22);
  PlotStyle s;
  ReadElementStyle(list(), 22, true, nullptr, &s);
  EXPECT_EQ(s.fillColor, kSeriesFillColors[1]);
}

TEST_F(ShapesBarsTest, BarStackedAndIntervals) {
  // The rows are summed downwards to [1 2], [4 6] and [9 12]. Each element holds the whole height
  // from the base, not its own segment, so in list order a shorter bar follows the taller one it
  // overlaps.
  ASSERT_EQ(Run("bar([10 20],[1 2; 3 4; 5 6],0.5,'stacked')"), 0) << host_.err;
  // The top cumulative row first.
  EXPECT_EQ(Unstyled(1), "8 BarGroup id=-1 idx=1 n=11: {} flags=0 width=0.5 m=2 [10 20] [9 12]");
  EXPECT_EQ(Unstyled(2), "8 BarGroup id=-1 idx=2 n=11: {} flags=0 width=0.5 m=2 [10 20] [4 6]");
  EXPECT_EQ(Unstyled(3), "8 BarGroup id=-1 idx=3 n=11: {} flags=0 width=0.5 m=2 [10 20] [1 2]");
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  // The colour follows the row of the matrix, not the element's place: the first element comes
  // from the third row and has the third colour.
  EXPECT_EQ(s.fillColor, kSeriesFillColors[2]);
  // Emptying the list makes the next call start over, so its bars are element 1 again.
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("bar([1 2; 3 4],'i')"), 0) << host_.err;
  // Intervals (flag 2): positions, tops, then bases.
  EXPECT_EQ(Unstyled(1),
            "8 BarGroup id=-1 idx=1 n=13: {} flags=2 width=0.8 m=2 [1 2] [3 4] [1 2]");
}

TEST_F(ShapesBarsTest, StackedBarsLeaveTheCallersMatrix) {
  // The cumulative sums must be made on a copy. Summed in place, Y(2, 2) would read 2 + 4 = 6.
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
  // The size rules differ by form: intervals take exactly two rows, bases and tops, while an x
  // with several rows must have as many as there are series.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, 0) << c.source;
  }
}

TEST_F(ShapesBarsTest, BarStyleAndId) {
  ASSERT_EQ(Run("bar([1 2],[3 4],0.5,'g','r',9)"), 0) << host_.err;
  EXPECT_EQ(Element(1).id, 9);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  // The fill comes from the second of the two style strings; the last scalar is the id.
  EXPECT_EQ(s.fillColor, RgbaColor(255, 0, 0));
}

TEST_F(ShapesBarsTest, ReservationsSmallerThanTheElementsKeepEarlierOnes) {
  // Two one-bar series: the reservation h (3p + 7) = 20 is smaller than the
  // two elements of 13 doubles each.
  OpenList(5 + 21, 0);
  EXPECT_EQ(Run("bar([1;2])"), 10001);
  // The 21 doubles of room pass the reservation of 20. The first bar takes 13 and leaves 8, too
  // few for the second, so the call fails but its first element stays in the list.
  EXPECT_EQ(rt()->drawing.used, 5 + 13);
  OpenList(5 + 9, 0);
  // One circle needs 4 + 8 = 12 doubles, and only 9 are left after the subplot header.
  EXPECT_EQ(Run("circle(0,0,1)"), 10001);
}

}  // namespace
}  // namespace qel::testing
