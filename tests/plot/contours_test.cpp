// Contour lines: levels, rectangles, the traced points, 3-D lines, filled
// regions and the list's capacity.
#include "plot/contours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

// Runs contour and contour3 calls and compares the elements they leave in the display list with
// shapes worked out by hand. A test runs a QEL line, then Lines() decodes the list into points,
// element code and style. The list is shared state and Lines() reads whatever it holds, so a test
// that compares a second drawing first sets `used` to 0 or reopens the list. Without a rectangle
// argument, column and row numbers serve as x and y.
class ContoursTest : public PlotFixture {
 protected:
  struct Line {
    double code;
    std::vector<double> x, y, z;
    PlotStyle style;
  };
  // The elements after the subplot header.
  std::vector<Line> Lines() {
    std::vector<Line> out;
    const test::DisplayListDecoder decoder = Decoder();
    for (const ElementHeader& e : decoder.Elements()) {
      if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) continue;
      Line line;
      line.code = e.code;
      const test::DisplayListDecoder::Curve c = decoder.CurveOf(e);
      const int64_t m = c.m;
      line.x.assign(c.x, c.x + m);
      line.y.assign(c.y, c.y + m);
      // A 2-D curve has no third coordinate, so z stays empty for it.
      if (c.third != nullptr) line.z.assign(c.third, c.third + m);
      ReadElementStyle(list(), e.start, false, nullptr, &line.style);
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(ContoursTest, ClosedLineInsideRunsTwiceAround) {
  // A single number would be taken as a count of levels, so one level is given as a repeated pair.
  // The line crosses halfway between the centre (2, 2) and its four neighbours, and the nine
  // points are those four crossings passed twice plus the closing point.
  ASSERT_EQ(Run("contour([0 0 0; 0 1 0; 0 0 0], [], [0.5 0.5])"), 0) << host_.err;
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<double> x = {2, 2.5, 2, 1.5, 2, 2.5, 2, 1.5, 2};
  const std::vector<double> y = {2.5, 2, 1.5, 2, 2.5, 2, 1.5, 2, 2.5};
  EXPECT_EQ(lines[0].code, 1);
  EXPECT_EQ(lines[0].x, x);
  EXPECT_EQ(lines[0].y, y);
  EXPECT_EQ(lines[0].style.color, 0xff000000u);
}

TEST_F(ContoursTest, BorderLineAndRectangle) {
  ASSERT_EQ(Run("contour([0 1 2; 0 1 2; 0 1 2], [], 0.5 + [0 0])"), 0) << host_.err;
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].x, (std::vector<double>{1.5, 1.5, 1.5}));
  EXPECT_EQ(lines[0].y, (std::vector<double>{1, 2, 3}));
  rt()->drawing.used = 0;
  // The rectangle maps columns 1..3 onto 0..1, so the crossing at column 1.5 lands at (1.5 - 1) /
  // 2 = 0.25, and the three rows at 0, 0.5 and 1.
  ASSERT_EQ(Run("contour([0 1 2; 0 1 2; 0 1 2], [0 1 0 1], [0.5 0.5])"), 0) << host_.err;
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].x, (std::vector<double>{0.25, 0.25, 0.25}));
  EXPECT_EQ(lines[0].y, (std::vector<double>{0, 0.5, 1}));
  // A level on a grid value crosses there (t = 0).
  rt()->drawing.used = 0;
  // The x limits are equal here, and the expected 2 is the plain column number of the value 1.
  ASSERT_EQ(Run("contour([0 1 2; 0 1 2; 0 1 2], [1 1 0 1], [1 1])"), 0) << host_.err;
  lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].x[0], 2);
}

TEST_F(ContoursTest, LevelCountsAndColours) {
  struct Case {
    const char* levels;
    size_t lines;
  };
  // One line per level over a plane rising along x.
  const Case cases[] = {
      {"[]", 7}, {"250", 100}, {"0", 0}, {"-3", 0}, {"[0.2 0.4 0.6]", 3}, {"3.7", 3},
  };
  // An empty argument gives 7 levels, a scalar is a count cut to a whole number (3.7 gives 3) and
  // capped at 100, and a count of zero or less draws nothing without an error.
  for (const Case& c : cases) {
    rt()->drawing.used = 0;
    OpenList(5000, 0);
    const std::string source = std::string("contour(repmat(0:10, 3, 1), [], ") + c.levels + ")";
    ASSERT_EQ(Run(source), 0) << source << host_.err;
    EXPECT_EQ(Lines().size(), c.lines) << source;
  }
  rt()->drawing.used = 0;
  ASSERT_EQ(Run("contour(repmat(0:10, 3, 1))"), 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  const uint32_t colors[] = {0xff000000u, 0xffff0000u, 0xff0000ffu, 0xffff00ffu,
                             0xff008000u, 0xffffff00u, 0xff00ffffu};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(lines[k].style.color, colors[k]);
    // Seven levels split 0..10 into eight parts, and column x holds the value x - 1: the first
    // level, 1.25, is crossed at x = 2.25, the last, 8.75, at 9.75.
    EXPECT_NEAR(lines[k].x[0], 1 + 10.0 * (k + 1) / 8, 1e-12);  // never at the extremes
  }
  // A rectangle of three elements and a cell array as data are both refused, with different codes.
  EXPECT_EQ(Run("contour(ones(3), [0 1 2])"), 21);
  EXPECT_EQ(Run("contour({1})"), 45);
}

TEST_F(ContoursTest, Contour3PlacesLinesAtTheirLevels) {
  ASSERT_EQ(Run("contour3([0 1 2; 0 1 2], [], [0.5 1.5])"), 0) << host_.err;
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 15);
  EXPECT_EQ(lines[0].z, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(lines[1].z, (std::vector<double>{1.5, 1.5}));
  EXPECT_TRUE(IsSubplot3D(scale()));
}

TEST_F(ContoursTest, FilledRegionsWalkTheBorderAndSortByArea) {
  // The level -1 lies below all the data, so its region is the whole 2 by 2 grid. Styles follow
  // the levels as given, not the drawing order: the third, green, belongs to the background
  // although it is drawn first.
  ASSERT_EQ(Run("contour([0 1 2; 0 1 2; 0 1 2], [], [0.5 1.5 -1], 'rf,bf,gf')"), 0) << host_.err;
  const auto lines = Lines();
  // The two regions and the background, largest first.
  ASSERT_EQ(lines.size(), 3u);
  // Shoelace formula: the modulo joins the last vertex to the first, and the absolute value makes
  // the direction of the walk irrelevant.
  auto area = [](const Line& l) {
    double s = 0;
    for (size_t k = 0; k < l.x.size(); ++k) {
      const size_t n = (k + 1) % l.x.size();
      s += l.x[k] * l.y[n] - l.x[n] * l.y[k];
    }
    return std::fabs(s / 2);
  };
  EXPECT_DOUBLE_EQ(area(lines[0]), 4);  // the background, green
  EXPECT_EQ(lines[0].style.fillColor, RgbaColor(0, 128, 0));
  // The region spans x from 1.5 to 3 over a height of 2, hence 3; the next spans 2.5 to 3, hence
  // 1.
  EXPECT_DOUBLE_EQ(area(lines[1]), 3);  // values at or above 0.5
  EXPECT_DOUBLE_EQ(area(lines[2]), 1);  // values at or above 1.5
  for (const Line& l : lines) {
    for (double v : l.x) EXPECT_TRUE(v >= 1 && v <= 3);
  }
}

TEST_F(ContoursTest, TracesNeverWritePastTheCapacity) {
  // After the header's 5 doubles, a two-point polyline takes 17, so the capacities run from an
  // exact fit for one short line to slightly more.
  for (int32_t capacity : {5 + 17, 5 + 18, 5 + 20, 5 + 30}) {
    OpenList(capacity, 0);
    const double guard = 12345;
    // The guard sits in the first double past the capacity, so a trace that overruns by even one
    // value changes it.
    list()[capacity] = guard;
    const int rc = Run("contour(sin((1:10)' * (1:10) / 7))");
    EXPECT_TRUE(rc == 0 || rc == 10001) << capacity;
    EXPECT_LE(rt()->drawing.used, capacity);
    EXPECT_EQ(list()[capacity], guard);
  }
}

TEST_F(ContoursTest, FilledRegionsOverAWavyFieldStayInsideTheRectangle) {
  OpenList(20000, 0);
  ASSERT_EQ(Run("contour(sin((1:12)' * (1:9) / 9), [0 1 0 1], 6, 'rf,bf')"), 0) << host_.err;
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  for (const Line& l : lines) {
    for (size_t k = 0; k < l.x.size(); ++k) {
      // The bounds are compared without tolerance, so a border point that rounding pushed just
      // past 1 would fail.
      EXPECT_TRUE(l.x[k] >= 0 && l.x[k] <= 1 && l.y[k] >= 0 && l.y[k] <= 1);
    }
  }
}

}  // namespace
}  // namespace qel::testing
