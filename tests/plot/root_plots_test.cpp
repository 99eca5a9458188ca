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

// The sorted pairs (x, y) of a root element at position at.
std::vector<std::pair<double, double>> Roots(const double* list, int64_t at) {
  const int64_t m = static_cast<int64_t>(list[at + 12]);
  std::vector<std::pair<double, double>> out;
  for (int64_t i = 0; i < m; ++i) {
    out.emplace_back(std::round(list[at + 13 + i] * 1e9) / 1e9,
                     std::round(list[at + 13 + m + i] * 1e9) / 1e9);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RootPlotsTest, RealRowsGiveRecordsAndCrosses) {
  ASSERT_EQ(Run("plotroots([0 1 0 -1; 0 0 1 2])"), 0) << host_.err;
  const double record[] = {45, -1, 1, 4, 2, 1, 0, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(list()[5 + i], record[i]);
  EXPECT_EQ(list()[13], 1);
  EXPECT_EQ(list()[13 + 3], 13);
  EXPECT_EQ(Roots(list(), 13), (std::vector<std::pair<double, double>>{{-1, 0}, {1, 0}}));
  PlotStyle s;
  ReadElementStyle(list(), 13, false, nullptr, &s);
  EXPECT_EQ(s.marker, 'x');
  EXPECT_EQ(s.lineStyle, 0);
  // [0 0 1 2] is s + 2.
  const int64_t second = 13 + 17;
  const double record2[] = {45, -1, 2, 3, 1, 1, 2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list()[second + i], record2[i]);
  EXPECT_EQ(Roots(list(), second + 7), (std::vector<std::pair<double, double>>{{-2, 0}}));
  EXPECT_EQ(rt()->drawing.used, second + 7 + 15);
}

TEST_F(RootPlotsTest, ComplexRowsAndStyles) {
  ASSERT_EQ(Run("plotroots([1 0 1; 1 1i 0], 'r,b', 6)"), 0) << host_.err;
  EXPECT_EQ(list()[5], 46);
  EXPECT_EQ(list()[6], 6);
  EXPECT_EQ(list()[5 + 3], 7);
  const int64_t first = 5 + 11;
  EXPECT_EQ(Roots(list(), first), (std::vector<std::pair<double, double>>{{0, -1}, {0, 1}}));
  PlotStyle s;
  ReadElementStyle(list(), first, false, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(255, 0, 0));
  const int64_t second = first + 17;
  EXPECT_EQ(list()[second], 46);
  ReadElementStyle(list(), second + 11, false, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(0, 0, 255));
}

TEST_F(RootPlotsTest, ConstantsAppendNothingAndErrors) {
  ASSERT_EQ(Run("plotroots([1; 2])"), 0);
  EXPECT_EQ(rt()->drawing.used, 0);
  EXPECT_EQ(Run("plotroots([1 2], 'r', [1 2])"), 107);
  EXPECT_EQ(Run("plotroots([1 2], 'r', 1, 2)"), 124);
  EXPECT_EQ(rt()->drawing.used, 0);
  // The root finder's work space must fit as well.
  OpenList(5 + 20, 0);
  EXPECT_EQ(Run("plotroots([1 2 3 4])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5);
}

}  // namespace
}  // namespace qel::testing
