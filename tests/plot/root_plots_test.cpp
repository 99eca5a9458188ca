// plotroots: the polynomial records, the root polylines, styles and ids.
#include "plot/root_plots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using RootPlotsTest = PlotFixture;

// The sorted pairs (x, y) of a root element's points.
std::vector<std::pair<double, double>> Roots(const test::DisplayListDecoder::Curve& c) {
  // Rounding comes before the sort because a tiny error in the real parts of a conjugate pair
  // could swap the two points, and the tests compare the pairs exactly.
  std::vector<std::pair<double, double>> out;
  for (int32_t i = 0; i < c.m; ++i) {
    out.emplace_back(std::round(c.x[i] * 1e9) / 1e9, std::round(c.y[i] * 1e9) / 1e9);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RootPlotsTest, RealRowsGiveRecordsAndCrosses) {
  // Leading zeros don't count towards a row's degree, so these four columns hold a quadratic and a
  // linear polynomial.
  ASSERT_EQ(Run("plotroots([0 1 0 -1; 0 0 1 2])"), 0) << host_.err;
  // The record of row 1 (degree 2: s^2 - 1), then its roots.
  EXPECT_EQ(Line(1), "45 SystemRecord id=-1 idx=1 n=4: record [2 1 0 -1]");
  EXPECT_EQ(Element(2).code, static_cast<int32_t>(ElementCode::Polyline));
  EXPECT_EQ(Element(2).n, 13);
  EXPECT_EQ(Roots(Curve(2)), (std::vector<std::pair<double, double>>{{-1, 0}, {1, 0}}));
  PlotStyle s;
  ReadElementStyle(list(), Element(2).start, false, nullptr, &s);
  EXPECT_EQ(s.marker, 'x');
  EXPECT_EQ(s.lineStyle, 0);
  // [0 0 1 2] is s + 2.
  EXPECT_EQ(Line(3), "45 SystemRecord id=-1 idx=2 n=3: record [1 1 2]");
  EXPECT_EQ(Roots(Curve(4)), (std::vector<std::pair<double, double>>{{-2, 0}}));
  EXPECT_EQ(Element(4).n, 11);
  EXPECT_EQ(rt()->drawing.used, Element(4).next);
  // The first 13 doubles are the subplot header's 5 and the first record's 4 + 4. A root element
  // takes 4 + 9 + 2m: 17 for two roots, 15 for one.
  EXPECT_EQ(rt()->drawing.used, 13 + 17 + 7 + 15);
}

TEST_F(RootPlotsTest, ComplexRowsAndStyles) {
  ASSERT_EQ(Run("plotroots([1 0 1; 1 1i 0], 'r,b', 6)"), 0) << host_.err;
  const ElementHeader record = Element(1);
  // One complex entry makes the whole matrix complex, so the real row s^2 + 1 gets code 46 too,
  // with n = 1 + 2 * 3.
  EXPECT_EQ(record.code, 46);
  EXPECT_EQ(record.id, 6);
  EXPECT_EQ(record.n, 7);
  EXPECT_EQ(Roots(Curve(2)), (std::vector<std::pair<double, double>>{{0, -1}, {0, 1}}));
  PlotStyle s;
  ReadElementStyle(list(), Element(2).start, false, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(255, 0, 0));
  EXPECT_EQ(Element(2).start, 5 + 11);
  EXPECT_EQ(Element(3).start, 5 + 11 + 17);
  EXPECT_EQ(Element(3).code, 46);
  ReadElementStyle(list(), Element(4).start, false, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(0, 0, 255));
}

TEST_F(RootPlotsTest, ConstantsAppendNothingAndErrors) {
  ASSERT_EQ(Run("plotroots([1; 2])"), 0);
  // Constant rows have no roots, and not even the subplot header is written for them.
  EXPECT_EQ(rt()->drawing.used, 0);
  EXPECT_EQ(Run("plotroots([1 2], 'r', [1 2])"), 107);
  EXPECT_EQ(Run("plotroots([1 2], 'r', 1, 2)"), 124);
  EXPECT_EQ(rt()->drawing.used, 0);
  // The root finder's work space must fit as well.
  OpenList(5 + 20, 0);
  EXPECT_EQ(Run("plotroots([1 2 3 4])"), 10001);
  // A cubic takes 9 doubles for its record and 19 for its roots, more than the 20 left. The record
  // must not stay behind without its roots.
  EXPECT_EQ(rt()->drawing.used, 5);
}

}  // namespace
}  // namespace qel::testing
