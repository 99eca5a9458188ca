// The long lines the view keeps: the extents of any run of points from the
// blocks' and groups' extents, and a line known again by its data, made
// anew when its data changed, refused when its x turns back or a point is
// not finite, and dropped after a paint that did not draw it.
#include "shell/line_summaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

std::vector<double> Wave(int32_t n, double phase) {
  std::vector<double> y(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) y[i] = std::sin(i * 0.37 + phase) * (1 + i % 11);
  return y;
}

std::vector<double> Counting(int32_t n) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) x[i] = i;
  return x;
}

TEST(LineSummaries, RangesOfYMatchTheirPoints) {
  constexpr int32_t kGroup = kLineBlockPoints * kLineGroupBlocks;
  const int32_t n = 3 * kGroup + 5;  // the last block and group are short
  const std::vector<double> x = Counting(n), y = Wave(n, 0);
  LineSummaries lines;
  const LineSummary* line = lines.Find(x.data(), y.data(), n);
  ASSERT_NE(line, nullptr);
  struct Case {
    int32_t first, end;
  };
  const Case cases[] = {
      {0, 1},                                  // one point
      {3, 9},                                  // inside a block
      {5, 2 * kLineBlockPoints + 3},           // across blocks
      {kGroup, 2 * kGroup},                    // one group exactly
      {7, 2 * kGroup + 9},                     // points, blocks, a group, blocks, points
      {kGroup - 1, kGroup + 1},                // across a group's edge
      {3 * kGroup, n},                         // the short end
      {0, n},                                  // the whole line
  };
  for (const Case& c : cases) {
    double low = 0, high = 0;
    line->RangeOfY(c.first, c.end, &low, &high);
    EXPECT_EQ(low, *std::min_element(y.begin() + c.first, y.begin() + c.end)) << c.first;
    EXPECT_EQ(high, *std::max_element(y.begin() + c.first, y.begin() + c.end)) << c.first;
  }
  EXPECT_EQ(line->low, *std::min_element(y.begin(), y.end()));
  EXPECT_EQ(line->high, *std::max_element(y.begin(), y.end()));
}

TEST(LineSummaries, ALineIsKnownByItsDataAndKeptWhilePainted) {
  const int32_t n = 1000;
  const std::vector<double> x = Counting(n);
  std::vector<double> y = Wave(n, 0);
  LineSummaries lines;
  lines.BeginPaint();
  const LineSummary* first = lines.Find(x.data(), y.data(), n);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lines.Find(x.data(), y.data(), n), first);
  // The same data elsewhere is the same line.
  const std::vector<double> copy = y;
  EXPECT_EQ(lines.Find(x.data(), copy.data(), n), first);
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 1u);
  // New values in the same place are another line; the old one goes with
  // the paint that no longer drew it.
  lines.BeginPaint();
  y[n - 1] += 1;
  const LineSummary* second = lines.Find(x.data(), y.data(), n);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->y.back(), y.back());
  EXPECT_EQ(lines.KeptLines(), 2u);
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 1u);
  EXPECT_EQ(lines.KeptPoints(), n);
  lines.BeginPaint();
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 0u);
}

TEST(LineSummaries, LinesWhoseColumnsAreNoRunsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> x, y;
    bool kept;
  };
  const Case cases[] = {
      {"rising", {0, 1, 1, 2}, {0, 5, 3, 1}, true},
      {"falling", {3, 2, 2, -1}, {0, 5, 3, 1}, true},
      {"constant", {1, 1, 1, 1}, {0, 5, 3, 1}, true},
      {"turning back", {0, 1, 0.5, 2}, {0, 5, 3, 1}, false},
      {"NaN x", {0, nan, 1, 2}, {0, 5, 3, 1}, false},
      {"NaN y", {0, 1, 2, 3}, {0, 5, nan, 1}, false},
      {"infinite y", {0, 1, 2, 3}, {0, inf, 3, 1}, false},
      {"infinite last x", {0, 1, 2, inf}, {0, 5, 3, 1}, false},
  };
  for (const Case& c : cases) {
    LineSummaries lines;
    const LineSummary* line = lines.Find(c.x.data(), c.y.data(), static_cast<int32_t>(c.x.size()));
    EXPECT_EQ(line != nullptr, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace qel
