// The long lines the view keeps: the extents of any run of points from the
// blocks' and groups' extents, and a line known again by its display
// list's key and its place, never by its values, made anew under a new
// key, made for one paint only without a key, refused when its x turns
// back or a point is not finite, and dropped after a paint that did not
// draw it.
#include "shell/line_summaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

// Runs `check` with summaries made by the element loops, then by the wide
// registers' passes where the processor has them: both alike.
template <typename Check>
void OnBothPaths(Check check) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide registers" : "element loops");
    check(wide);
  }
}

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
  OnBothPaths([](bool wide) {
    constexpr int32_t kGroup = kLineBlockPoints * kLineGroupBlocks;
    const int32_t n = 3 * kGroup + 5;  // the last block and group are short
    const std::vector<double> x = Counting(n), y = Wave(n, 0);
    LineSummaries lines(wide);
    const LineSummary* line = lines.Find(x.data(), y.data(), n, nullptr);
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
  });
}

// A summary is found again by key and place alone: values changed in place
// under the same key are not read again (the list's writer gives changed
// data a new stamp), while a new stamp, another list or another place makes
// a new summary. Summaries made without a key serve their paint only. The
// view once kept a copy of each line and compared it at every paint.
TEST(LineSummaries, ALineIsKnownByItsKeyAndPlaceNotItsValues) {
  const int32_t n = 1000;
  const std::vector<double> x = Counting(n);
  std::vector<double> y = Wave(n, 0);
  const std::vector<double> list(4);
  const CurveDataKey key{list.data(), 7, 1};
  LineSummaries lines;
  lines.BeginPaint();
  const LineSummary* first = lines.Find(x.data(), y.data(), n, &key);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lines.Find(x.data(), y.data(), n, &key), first);
  const double high = first->high;
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 1u);
  EXPECT_EQ(lines.KeptPoints(), n);

  lines.BeginPaint();
  y[n / 2] = high + 100;  // not read: the key says the data are the same
  EXPECT_EQ(lines.Find(x.data(), y.data(), n, &key), first);
  EXPECT_EQ(first->high, high);
  // The same place under another stamp, list or owner is other data.
  const CurveDataKey others[] = {{list.data(), 8, 1}, {list.data() + 1, 7, 1}, {list.data(), 7, 2}};
  for (const CurveDataKey& other : others) {
    const LineSummary* line = lines.Find(x.data(), y.data(), n, &other);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line, first);
    EXPECT_EQ(line->high, high + 100);
  }
  // The same values elsewhere too.
  const std::vector<double> copy = y;
  EXPECT_NE(lines.Find(x.data(), copy.data(), n, &key), first);
  EXPECT_EQ(lines.KeptLines(), 5u);
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 5u);

  // Only the lines painted again stay; one without a key goes with its paint.
  lines.BeginPaint();
  EXPECT_EQ(lines.Find(x.data(), y.data(), n, &key), first);
  const LineSummary* unkeyed = lines.Find(x.data(), y.data(), n, nullptr);
  ASSERT_NE(unkeyed, nullptr);
  EXPECT_NE(unkeyed, first);
  EXPECT_EQ(unkeyed->high, high + 100);
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 1u);
  lines.BeginPaint();
  lines.EndPaint();
  EXPECT_EQ(lines.KeptLines(), 0u);
}

TEST(LineSummaries, LinesWhoseColumnsAreNoRunsAreRefused) {
  OnBothPaths([](bool wide) {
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
      LineSummaries lines(wide);
      const CurveDataKey key{c.x.data(), 1, 0};
      for (int paint = 0; paint < 2; ++paint) {  // a refusal is remembered under its key
        lines.BeginPaint();
        const auto n = static_cast<int32_t>(c.x.size());
        const LineSummary* line =
            lines.Find(c.x.data(), c.y.data(), n, paint == 0 ? nullptr : &key);
        EXPECT_EQ(line != nullptr, c.kept) << c.what;
        EXPECT_EQ(lines.Find(c.x.data(), c.y.data(), n, &key) != nullptr, c.kept) << c.what;
        lines.EndPaint();
      }
    }
  });
}

// Steps are compared several at a time: a turn back, a step the wrong way
// in a falling line or a NaN at any point of a longer line (each place in
// and after the runs compared together) still refuses it, and a line that
// stays in places is kept, in either direction.
TEST(LineSummaries, AnyTurnOfALongLineIsFound) {
  OnBothPaths([](bool wide) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int n : {9, 23, 42}) {
      for (const double direction : {1.0, -1.0}) {
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n), 1);
        for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = direction * (i / 2);
        LineSummaries lines(wide);
        EXPECT_NE(lines.Find(x.data(), y.data(), n, nullptr), nullptr) << n << " staying";
        for (int at = 1; at < n - 1; ++at) {
          for (const double turned : {x[static_cast<size_t>(at - 1)] - direction, nan}) {
            std::vector<double> bent = x;
            bent[static_cast<size_t>(at)] = turned;
            EXPECT_EQ(lines.Find(bent.data(), y.data(), n, nullptr), nullptr)
                << n << " points, direction " << direction << ", " << turned << " at " << at;
          }
        }
      }
    }
  });
}

// Each run of `run` points from the line's start (the last may be short)
// has its points' extents.
void ExpectEachRunsExtents(const LineSummary& line, const std::vector<double>& y, int32_t run) {
  const auto n = static_cast<int32_t>(y.size());
  for (int32_t first = 0; first < n; first += run) {
    const int32_t end = std::min(n, first + run);
    double low = 0, high = 0;
    line.RangeOfY(first, end, &low, &high);
    EXPECT_EQ(low, *std::min_element(y.begin() + first, y.begin() + end)) << n << " at " << first;
    EXPECT_EQ(high, *std::max_element(y.begin() + first, y.begin() + end)) << n << " at " << first;
  }
}

// Blocks are read several at a time: every block's extents are its points'
// (with the full blocks in passes of four and the rest, and a short last
// block), and a NaN or an infinity at any point refuses the line.
TEST(LineSummaries, EveryBlockHoldsItsPointsExtents) {
  OnBothPaths([](bool wide) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const int32_t n :
         {kLineBlockPoints * 7 + 3, kLineBlockPoints * 8, kLineBlockPoints * 4 + 1}) {
      const std::vector<double> x = Counting(n);
      std::vector<double> y = Wave(n, 0.5);
      LineSummaries lines(wide);
      const LineSummary* line = lines.Find(x.data(), y.data(), n, nullptr);
      ASSERT_NE(line, nullptr) << n;
      ExpectEachRunsExtents(*line, y, kLineBlockPoints);
      for (int32_t at = 0; at < n; ++at) {
        for (const double bad : {nan, inf, -inf}) {
          std::vector<double> spoiled = y;
          spoiled[static_cast<size_t>(at)] = bad;
          EXPECT_EQ(lines.Find(x.data(), spoiled.data(), n, nullptr), nullptr)
              << n << " points, " << bad << " at " << at;
        }
      }
    }
  });
}

// Groups are read several at a time too: with four full groups and more,
// with a short last group, each group's extents are its points'.
TEST(LineSummaries, EveryGroupHoldsItsPointsExtents) {
  OnBothPaths([](bool wide) {
    constexpr int32_t kGroup = kLineBlockPoints * kLineGroupBlocks;
    for (const int32_t n : {4 * kGroup, 9 * kGroup + 37}) {
      const std::vector<double> x = Counting(n), y = Wave(n, 1.5);
      LineSummaries lines(wide);
      const LineSummary* line = lines.Find(x.data(), y.data(), n, nullptr);
      ASSERT_NE(line, nullptr) << n;
      ExpectEachRunsExtents(*line, y, kGroup);
      EXPECT_EQ(line->low, *std::min_element(y.begin(), y.end())) << n;
      EXPECT_EQ(line->high, *std::max_element(y.begin(), y.end())) << n;
    }
  });
}

}  // namespace
}  // namespace qel
