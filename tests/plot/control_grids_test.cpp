// Grid commands: whole grids, grid lines per value, default limits and the
// grid latch.
#include "plot/control_grids.h"

#include <gtest/gtest.h>

#include <string>

#include "render/display_list.h"
#include "render/plot_style.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using ControlGridsTest = PlotFixture;

// The instance's grid style (its third) as a grid element stores it.
const std::string kGrid =
    "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ccccccff fc=#00000000 me=#000000ff mf=#ffffffff}";

TEST_F(ControlGridsTest, WholeGridsWithTheirDefaultLimits) {
  struct Case {
    const char* source;
    const char* element;  // the line without its style
    double limits[4];
  };
  const Case cases[] = {
      {"zgrid", "49 ZGrid id=-1 idx=-1 n=4: ", {-1.1, 1.1, -1.1, 1.1}},
      {"sgrid", "50 SGrid id=-1 idx=-1 n=4: ", {-0.001, 0.001, -0.001, 0.001}},
      {"hgrid", "51 HGrid id=-1 idx=-1 n=4: ", {-1.1, 1.1, -1.1, 1.1}},
      {"ngrid", "52 NGrid id=-1 idx=-1 n=4: ", {-6.283185307179586, 0, 0.1, 2}},
  };
  // The fixture is set up again for each source, since Line(1), the cell count and the latch check
  // hold only for a fresh list with one grid in it.
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(Run(c.source), 0) << c.source << host_.err;
    EXPECT_EQ(Line(1), c.element + kGrid) << c.source;
    // The subplot header takes 5 cells and an element with n=4 takes 4 + 4, which gives 13.
    EXPECT_EQ(rt()->drawing.used, 13);
    double xmin, xmax, ymin, ymax;
    GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, nullptr, nullptr);
    // The limits only have to enclose the expected range, so a subplot that widens them passes
    // too.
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
  // The first argument holds damping values and the second frequencies, yet the frequency lines
  // must come first in the list.
  ASSERT_EQ(Run("zgrid([0.2 0.5], [1 2 3])"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "53 ZGridFrequency id=-1 idx=-1 n=5: " + kGrid + " value=1\n"
                       "53 ZGridFrequency id=-1 idx=-1 n=5: " + kGrid + " value=2\n"
                       "53 ZGridFrequency id=-1 idx=-1 n=5: " + kGrid + " value=3\n"
                       "54 ZGridDamping id=-1 idx=-1 n=5: " + kGrid + " value=0.2\n"
                       "54 ZGridDamping id=-1 idx=-1 n=5: " + kGrid + " value=0.5\n");
  // Five elements with n=5 take 4 + 5 = 9 cells each, 45 after the header.
  EXPECT_EQ(rt()->drawing.used, 5 + 45);
  // A new list keeps the five zgrid lines out of the text compared next.
  OpenList(1000, 0);
  ASSERT_EQ(Run("sgrid(0.5, 2, 'r')"), 0) << host_.err;
  const std::string red =
      "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#00000000 me=#000000ff mf=#ffffffff}";
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "55 SGridFrequency id=-1 idx=-1 n=5: " + red + " value=2\n"
                       "56 SGridDamping id=-1 idx=-1 n=5: " + red + " value=0.5\n");
}

TEST_F(ControlGridsTest, GridStyleAndLatch) {
  instance()->styles[2].color = RgbaColor(1, 2, 3);
  // An explicit nogrid has to survive the grid command: hgrid still adds its element but must not
  // switch the basic grid on.
  ASSERT_EQ(Run("plotoption('nogrid'); hgrid"), 0) << host_.err;
  EXPECT_NE(Line(1).find(" c=#010203ff "), std::string::npos) << Line(1);
  EXPECT_EQ(scale()->plotFlags & kPlotGridKindMask, kPlotNoGrid);
  EXPECT_EQ(scale()->optionWord, 0x7000u);
}

TEST_F(ControlGridsTest, SecondListThatDoesNotFitLeavesTheGridOff) {
  // The 33 cells hold the header, three frequency elements of 9 cells and one spare cell, so not
  // even the first damping element fits. The frequency lines already written stay, and the latch
  // stays at 0.
  OpenList(5 + 9 * 3 + 1, 0);
  EXPECT_EQ(Run("zgrid([0.2 0.5], [1 2 3])"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5 + 27);
  EXPECT_EQ(scale()->gridChosen, 0);
  EXPECT_EQ(Run("zgrid({1})"), 45);
}

}  // namespace
}  // namespace qel::testing
