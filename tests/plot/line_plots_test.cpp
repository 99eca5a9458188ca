// Line plots appended to an open list: element layouts, styles, ids,
// limits, argument errors and the capacity of the list.
#include "plot/line_plots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using LinePlotsTest = PlotFixture;

// The styles 'r' and 'b' as the decoder prints them.
const std::string kRed =
    "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff}";
const std::string kBlue =
    "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff me=#000000ff mf=#ffffffff}";

// The header, the element layout field by field, the limits and the mark.
TEST_F(LinePlotsTest, DrawHandlerScenario) {
  ASSERT_EQ(Run("plot([1 2 3]); plot([0 1],[0 1],'r',id=3)"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "1 Polyline id=-1 idx=1 n=15: " + DefaultStyle() + " m=3 [1 2 3] [1 2 3]\n"
                       "1 Polyline id=3 idx=1 n=13: " + kRed + " m=2 [0 1] [0 1]\n");
  EXPECT_EQ(rt()->drawing.used, 5 + 19 + 17);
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
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 2\n"
                       "1 Polyline id=-1 idx=1 n=13: " + DefaultStyle() + " m=2 [1 2] [5 6]\n");
}

TEST_F(LinePlotsTest, RowsAreLinesAndSizesMustAgree) {
  struct Case {
    const char* source;
    int rc;
    int64_t elements;  // after the header
  };
  const Case cases[] = {
      {"plot(1:5, [1:5; 2:6; 3:7])", 0, 3},
      {"plot([1:5; 1:5], [1:5; 2:6; 3:7])", kIncompSize, 0},
      {"plot([1;2;3;4], [5;6;7;8])", 0, 4},
      {"plot([1 2], [1 2], 7)", kWrongType, 0},
      {"plot('r', [1 2], [1 2])", kWrongType, 0},
      {"plot([1 2 3], 'r', 3, 4)", kWrongType, 0},
      {"plot3([1 2], [3 4], 'r')", kWrongType, 0},
      {"plot([])", 0, 0},
      {"plot({1})", kWrongType, 0},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
    int64_t elements = 0;
    for (const ElementHeader& e : Decoder().Elements()) {
      elements += e.code != static_cast<int32_t>(ElementCode::SubplotHeader);
    }
    EXPECT_EQ(elements, c.elements) << c.source;
  }
}

// A row or a column shared by every line is spread over each of them; the
// other operands' rows go to their own lines.
TEST_F(LinePlotsTest, SharedRowsAndColumnsReachEveryLine) {
  struct Case {
    const char* source;
    const char* first;   // the first line's points
    const char* second;  // the second line's
  };
  const Case cases[] = {
      {"plot(1:3, [1 2 3; 4 5 6])", "m=3 [1 2 3] [1 2 3]", "m=3 [1 2 3] [4 5 6]"},
      {"plot([1;2], [5 6 7])", "m=3 [1 1 1] [5 6 7]", "m=3 [2 2 2] [5 6 7]"},
      {"plot([7 8 9; 1 2 3], [4;5])", "m=3 [7 8 9] [4 4 4]", "m=3 [1 2 3] [5 5 5]"},
      {"plot([1 2 3; 4 5 6])", "m=3 [1 2 3] [1 2 3]", "m=3 [1 2 3] [4 5 6]"},
      {"plot3([1 2], [3 4; 5 6], [7;8])", "m=2 [1 2] [3 4] [7 7]", "m=2 [1 2] [5 6] [8 8]"},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    ASSERT_EQ(Run(c.source), 0) << c.source << host_.err;
    const std::string first = Line(1), second = Line(2);
    EXPECT_EQ(first.substr(first.find(" m=") + 1), c.first) << c.source;
    EXPECT_EQ(second.substr(second.find(" m=") + 1), c.second) << c.source;
  }
}

// Variables long enough for plot to read them where they are held (as
// references, not copies) draw what the same values computed in the call
// draw: rows and columns, several lines, shared rows, complex values' real
// parts, ids and styles; and fail as those do.
TEST_F(LinePlotsTest, LongVariablesDrawWhatTheirValuesDraw) {
  struct Case {
    const char* variables;  // sets the variables, then plots them
    const char* values;     // the same plot of the values themselves
    int rc;
  };
  const Case cases[] = {
      {"x = 0.5 * (1:1500); y = sin(x); plot(x, y)", "plot(0.5 * (1:1500), sin(0.5 * (1:1500)))", 0},
      {"y = cos(1:1200); plot(y, 'r')", "plot(cos(1:1200), 'r')", 0},
      {"x = 1:1100; y = [x; -x; 2 * x]; plot(x, y, 'b', 9)",
       "plot(1:1100, [1:1100; -(1:1100); 2 * (1:1100)], 'b', 9)", 0},
      {"x = (1:1030)'; y = [x, x / 2]; plot(x, y, id=4)",
       "plot((1:1030)', [(1:1030)', (1:1030)' / 2], id=4)", 0},
      {"z = (1:1300) + 2i * (1:1300); plot(z, z)", "plot(1:1300, 1:1300)", 0},
      {"w = 1:1024; plot(w, w, 'r:'); plot(w)", "plot(1:1024, 1:1024, 'r:'); plot(1:1024)", 0},
      {"x = 1:2000; y = 1:1999; plot(x, y)", "plot(1:2000, 1:1999)", kIncompSize},
      {"x = 1:2000; plot(x, {1})", "plot(1:2000, {1})", kWrongType},
  };
  for (const Case& c : cases) {
    OpenList(20000, 0);
    EXPECT_EQ(Run(c.variables), c.rc) << c.variables << host_.err;
    const std::string fromVariables = Decoded();
    OpenList(20000, 0);
    EXPECT_EQ(Run(c.values), c.rc) << c.values << host_.err;
    EXPECT_EQ(fromVariables, Decoded()) << c.variables;
  }
}

TEST_F(LinePlotsTest, PositionalIdAfterTheStyleWinsOverTheNamedOne) {
  ASSERT_EQ(Run("plot([1 2], [3 4], 'b', 7, id=2)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "1 Polyline id=7 idx=1 n=13: " + kBlue + " m=2 [1 2] [3 4]");
  OpenList(1000, 0);
  ASSERT_EQ(Run("plot([1 2], [3 4], 'b', id=2)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "1 Polyline id=2 idx=1 n=13: " + kBlue + " m=2 [1 2] [3 4]");
}

TEST_F(LinePlotsTest, StylesCycleOverTheLines) {
  ASSERT_EQ(Run("plot([1 2; 3 4; 5 6], 'r,b')"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "1 Polyline id=-1 idx=1 n=13: " + kRed + " m=2 [1 2] [1 2]\n"
                       "1 Polyline id=-1 idx=2 n=13: " + kBlue + " m=2 [1 2] [3 4]\n"
                       "1 Polyline id=-1 idx=3 n=13: " + kRed + " m=2 [1 2] [5 6]\n");
}

TEST_F(LinePlotsTest, StairsStepHorizontallyThenVertically) {
  rt()->defaultStyle.flags |= kStyleStairs;
  ASSERT_EQ(Run("plot([1 2 3], [4 5 6])"), 0) << host_.err;
  EXPECT_EQ(Line(1), "1 Polyline id=-1 idx=1 n=19: " + DefaultStyle() +
                         " m=5 [1 2 2 3 3] [4 4 5 5 6]");
}

TEST_F(LinePlotsTest, Plot3MarksTheSubplot3D) {
  ASSERT_EQ(Run("plot3([1 2], [3 4], [5 6])"), 0) << host_.err;
  EXPECT_EQ(Line(1),
            "15 Polyline3D id=-1 idx=1 n=15: " + DefaultStyle() + " m=2 [1 2] [3 4] [5 6]");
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
  // Series 2 (sums [3 7]) first, filled red, then series 1, filled blue.
  EXPECT_EQ(Decoded(),
            "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
            "4 Area id=-1 idx=2 n=17: {ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#000000ff fc=#ff0000ff "
            "me=#000000ff mf=#ffffffff} m=4 [1 2 2 1] [3 7 0 0]\n"
            "4 Area id=-1 idx=1 n=17: {ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#000000ff fc=#0000ffff "
            "me=#000000ff mf=#ffffffff} m=4 [1 2 2 1] [1 3 0 0]\n");
}

TEST_F(LinePlotsTest, AreaBaseLineAndErrors) {
  ASSERT_EQ(Run("area([1; 2; 3], [4; 5; 6], 2)"), 0) << host_.err;
  // The base line at y = 2 closes the curve.
  EXPECT_EQ(Line(1), "4 Area id=-1 idx=1 n=19: {ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#000000ff "
                     "fc=#0000ffff me=#000000ff mf=#ffffffff} m=5 [1 2 3 3 1] [4 5 6 2 2]");
  OpenList(1000, 0);
  EXPECT_EQ(Run("area([1 2], [3 4], 0, 5)"), 107);
  EXPECT_EQ(Run("area([1 2 3], [1 2; 3 4])"), 20);
  EXPECT_EQ(Run("area(zeros(3, 0))"), 0);
}

TEST_F(LinePlotsTest, PolarPointsAndSizes) {
  ASSERT_EQ(Run("polar([0 pi/2], [2 3])"), 0) << host_.err;
  const test::DisplayListDecoder::Curve c = Curve(1);
  ASSERT_EQ(c.m, 2);
  EXPECT_NEAR(c.x[0], 2, 1e-12);
  EXPECT_NEAR(c.x[1], 0, 1e-12);
  EXPECT_NEAR(c.y[1], 3, 1e-12);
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
  EXPECT_EQ(Line(1), "5 StraightLine id=-1 idx=1 n=7: " + DefaultStyle() + " line [1 1 2]");
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 0);
  EXPECT_GE(xmax, 2);
  EXPECT_LE(ymin, -1);
  EXPECT_GE(ymax, 1);
  // Point form: direction (1, 2) through (3, 4): 2x - y = 2.
  OpenList(1000, 0);
  ASSERT_EQ(Run("line([1 2], [3 4])"), 0) << host_.err;
  EXPECT_EQ(Line(1), "5 StraightLine id=-1 idx=1 n=7: " + DefaultStyle() + " line [2 -1 2]");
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
  EXPECT_EQ(Line(1), "16 PlaneIntersection id=-1 idx=1 n=12: " + DefaultStyle() +
                         " planes [0 1 0 2] [-1 0 0 -1]");
}

TEST_F(LinePlotsTest, FplotSamplesToExactlyTheEnd) {
  ASSERT_EQ(Run("fplot(@(x) x.^2, [0 1])"), 0) << host_.err;
  const std::vector<ElementHeader> elements = Decoder().Elements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].code, static_cast<int32_t>(ElementCode::Polyline));
  const test::DisplayListDecoder::Curve c = Curve(1);
  const int64_t m = c.m;
  EXPECT_EQ(elements[1].n, 9 + 2 * m);
  EXPECT_EQ(rt()->drawing.used, 5 + 13 + 2 * m);
  const double* xs = c.x;
  const double* ys = c.y;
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
  const test::DisplayListDecoder::Curve c = Curve(1);
  const int64_t m = c.m;
  const double* xs = c.x;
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
  EXPECT_EQ(CurveHead(1), "1 Polyline id=4 idx=1 n=211: " + kRed);
  EXPECT_EQ(Curve(1).m, 101);
}

TEST_F(LinePlotsTest, FplotPassesExtraArgumentsAndFillsTheList) {
  ASSERT_EQ(Run("fplot(@(x, a) a*x, [0 1], 'b', 1, 3)"), 0) << host_.err;
  const test::DisplayListDecoder::Curve c = Curve(1);
  ASSERT_GT(c.m, 0);
  EXPECT_EQ(c.y[c.m - 1], 3);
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
  EXPECT_EQ(CurveHead(1).substr(0, 11), "1 Polyline ");
}

}  // namespace
}  // namespace qel::testing
