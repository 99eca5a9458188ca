// Grid commands: whole grids, grid lines per value, default limits and the
// grid latch.
#include "plot/control_grids.h"

#include <gtest/gtest.h>

#include "render/display_list.h"
#include "render/plot_style.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using ControlGridsTest = PlotFixture;

TEST_F(ControlGridsTest, WholeGridsWithTheirDefaultLimits) {
  struct Case {
    const char* source;
    double code;
    double limits[4];
  };
  const Case cases[] = {
      {"zgrid", 49, {-1.1, 1.1, -1.1, 1.1}},
      {"sgrid", 50, {-0.001, 0.001, -0.001, 0.001}},
      {"hgrid", 51, {-1.1, 1.1, -1.1, 1.1}},
      {"ngrid", 52, {-6.283185307179586, 0, 0.1, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(Run(c.source), 0) << c.source << host_.err;
    EXPECT_EQ(list()[5], c.code) << c.source;
    EXPECT_EQ(list()[5 + 3], 4);
    EXPECT_EQ(rt()->drawing.used, 13);
    double xmin, xmax, ymin, ymax;
    GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, nullptr, nullptr);
    EXPECT_LE(xmin, c.limits[0]) << c.source;
    EXPECT_GE(xmax, c.limits[1]) << c.source;
    EXPECT_LE(ymin, c.limits[2]) << c.source;
    EXPECT_GE(ymax, c.limits[3]) << c.source;
    EXPECT_EQ(scale()->optionWord, 0x7000u);
    EXPECT_EQ(scale()->plotFlags & kPlotGridKindMask, kPlotBasicGrid);
    EXPECT_EQ(scale()->gridChosen, 1);
  }
}

TEST_F(ControlGridsTest, LinesPerValue) {
  ASSERT_EQ(Run("zgrid([0.2 0.5], [1 2 3])"), 0) << host_.err;
  const double codes[] = {53, 53, 53, 54, 54};
  const double values[] = {1, 2, 3, 0.2, 0.5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list()[5 + 9 * i], codes[i]) << i;
    EXPECT_EQ(list()[5 + 9 * i + 3], 5);
    EXPECT_EQ(list()[5 + 9 * i + 8], values[i]) << i;
  }
  EXPECT_EQ(rt()->drawing.used, 5 + 45);
  OpenList(1000, 0);
  ASSERT_EQ(Run("sgrid(0.5, 2, 'r')"), 0) << host_.err;
  EXPECT_EQ(list()[5], 55);
  EXPECT_EQ(list()[5 + 8], 2);
  EXPECT_EQ(list()[14], 56);
  EXPECT_EQ(list()[14 + 8], 0.5);
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(255, 0, 0));
}

TEST_F(ControlGridsTest, GridStyleAndLatch) {
  instance()->styles[2].color = RgbaColor(1, 2, 3);
  ASSERT_EQ(Run("plotoption('nogrid'); hgrid"), 0) << host_.err;
  PlotStyle s;
  ReadElementStyle(list(), 5, true, nullptr, &s);
  EXPECT_EQ(s.color, RgbaColor(1, 2, 3));
  EXPECT_EQ(scale()->plotFlags & kPlotGridKindMask, kPlotNoGrid);
  EXPECT_EQ(scale()->optionWord, 0x7000u);
}

TEST_F(ControlGridsTest, SecondListThatDoesNotFitLeavesTheGridOff) {
  OpenList(5 + 9 * 3 + 1, 0);
  EXPECT_EQ(Run("zgrid([0.2 0.5], [1 2 3])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5 + 27);
  EXPECT_EQ(scale()->gridChosen, 0);
  EXPECT_EQ(Run("zgrid({1})"), 45);
}

}  // namespace
}  // namespace qel::testing
