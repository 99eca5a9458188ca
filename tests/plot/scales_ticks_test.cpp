// Scale kinds, limits and query, plot options, labels and title, ticks and
// legends against an open list.
#include "plot/scales_ticks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using ScalesTicksTest = PlotFixture;

TEST_F(ScalesTicksTest, ScaleKindsAndCodes) {
  struct Case {
    const char* source;
    int rc;
    uint32_t flags;
    int32_t value;
  };
  const Case cases[] = {
      {"scale('loglog')", 0, 0x3, 0x3},
      {"scale('linlog/loglin')", 0, 0x2, 0x1},
      {"scale('logdb')", 0, 0x11, 0x13},
      {"scale(1 + 64)", 0, 0x3, 0},
      {"scale(1, 64)", 0, 0x1, 0x2},
      {"scale(2^22)", 0, 0x200, 0},
      {"scale('linlog/equal')", 108, 0, 0},
      {"scale('linlog/lin')", 108, 0, 0},
      {"scale('cubic')", 108, 0, 0},
      {"scale([0 1], 'loglog')", 107, 0, 0},
      {"scale([0 1 2])", 107, 0, 0},
      {"scale(1, 2, 3)", 107, 0, 0},
      {"scale({1})", 45, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
    if (c.rc != 0) continue;
    EXPECT_EQ(scale()->scaleFlags, c.flags) << c.source;
    EXPECT_EQ(scale()->scaleKind, c.value) << c.source;
  }
}

TEST_F(ScalesTicksTest, LimitsSetTheRangesAndTheQueryReadsThem) {
  ASSERT_EQ(Output("lim = scale; disp(isempty(lim))"), "true\n");
  ASSERT_EQ(Run("scale([0 1 0 2])"), 0) << host_.err;
  EXPECT_EQ(scale()->scaleFlags, 0u);
  EXPECT_EQ(scale()->limitMin[kAxisX], 0);
  EXPECT_EQ(scale()->limitMax[kAxisY], 2);
  EXPECT_EQ(scale()->axisMode[kAxisX], kAxisProgram);
  EXPECT_EQ(Output("[lim, kind] = scale; disp(kind); disp(numel(lim))"), "linlin\n         4\n");
  // Once the kind is chosen, the log bits stay.
  ASSERT_EQ(Run("scale('loglin')"), 0);
  EXPECT_EQ(Output("[lim, kind] = scale; disp(kind)"), "linlin\n");
  SetUp();
  ASSERT_EQ(Run("scale('loglin')"), 0);
  EXPECT_EQ(Output("[lim, kind] = scale; disp(kind)"), "loglin\n");
  EXPECT_EQ(Run("x = scale('loglog')"), 124);
}

TEST_F(ScalesTicksTest, SixLimitsMarkTheSubplot3D) {
  ASSERT_EQ(Run("scale([0 1 0 2 0 3])"), 0) << host_.err;
  EXPECT_TRUE(IsSubplot3D(scale()));
  EXPECT_EQ(Output("disp(scale)"), "         0         1         0         2         0         3\n");
}

TEST_F(ScalesTicksTest, LockFixesTheAxesOnlyBeforeTheFirstDraw) {
  ASSERT_EQ(Run("scale('lock')"), 0);
  for (int a = 0; a < 4; ++a) EXPECT_EQ(scale()->axisMode[a], kAxisUser);
  SetUp();
  scale()->drawn = 1;
  ASSERT_EQ(Run("scale('lock')"), 0);
  EXPECT_NE(scale()->axisMode[kAxisX], kAxisUser);
}

TEST_F(ScalesTicksTest, LockedLimitsKeepTheUsersZoom) {
  ASSERT_EQ(Run("scale([0 1 0 1]); scale('lock')"), 0);
  // The user zoomed: both axes fixed; new limits from the program stay away.
  ASSERT_EQ(Run("scale('lock', [0 5 0 5])"), 0) << host_.err;
  EXPECT_EQ(scale()->limitMax[kAxisX], 1);
  // The same limits as the user's turn the axes over to the program.
  ASSERT_EQ(Run("scale('lock', [0 1 0 1])"), 0);
  EXPECT_EQ(scale()->limitMax[kAxisX], 1);
  EXPECT_EQ(scale()->axisMode[kAxisX], kAxisUser);
  SetUp();
  ASSERT_EQ(Run("scale('lock', [2 3])"), 0);
  EXPECT_EQ(scale()->limitMin[kAxisX], 2);
  EXPECT_EQ(scale()->limitMax[kAxisX], 3);
}

TEST_F(ScalesTicksTest, AltScaleAppendsItsElement) {
  ASSERT_EQ(Run("altscale(true)"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "64 AxisSelect id=-1 idx=-1 n=1: 1\n");
  EXPECT_EQ(scale()->altScaleTarget, 1);
  EXPECT_EQ(scale()->hasAltScale, 1);
  EXPECT_EQ(Run("altscale({1})"), 46);
  // A scalar truth value only: a vector appended an element once.
  OpenList(100, 0);
  EXPECT_EQ(Run("altscale([1 0])"), 46);
  EXPECT_EQ(rt()->drawing.used, 0);
  OpenList(9, 0);
  EXPECT_EQ(Run("altscale(0)"), 10001);
}

TEST_F(ScalesTicksTest, AspectAndScaleFactors) {
  EXPECT_EQ(Output("daspect([1 2 3]); disp(daspect)"), "         1         2         3\n");
  EXPECT_EQ(scale()->autoAspect, 0);
  ASSERT_EQ(Run("daspect([])"), 0);
  EXPECT_EQ(scale()->autoAspect, 1);
  EXPECT_EQ(Run("daspect([1 2])"), 21);
  EXPECT_EQ(Run("daspect({1})"), 46);
  EXPECT_EQ(Output("scalefactor(2); disp(scalefactor)"), "         2         2         2\n");
  EXPECT_EQ(Output("scalefactor([2 3]); disp(scalefactor)"), "         2         3         1\n");
  EXPECT_EQ(Run("scalefactor([1 2 3 4])"), 21);
  EXPECT_EQ(Run("scalefactor([])"), 21);
}

TEST_F(ScalesTicksTest, PlotOptions) {
  struct Case {
    const char* option;
    int rc;
    uint32_t mask;
    uint32_t flags;
  };
  const Case cases[] = {
      {"bllegend", 0, kPlotLegendCornerMask, 0xc0000},
      {"tllegend", 0, kPlotLegendCornerMask, 0x40000},
      {"nolegend", 0, kPlotLegend, 0},
      {"noframe", 0, kPlotFrame, 0},
      {"xygrid", 0, 0x44, 0x44},
      {"grid", 0, kPlotGridKindMask, 0x2000},
      {"nogrid", 0, kPlotGridKindMask, 0x1000},
      {"fullgrid", 0, kPlotGridKindMask, 0x4000},
      {"nofullgrid", 108, 0, 0},
      {"xxlegend", 108, 0, 0},
      {"nobllegend", 108, 0, 0},
      {"no", 108, 0, 0},
      {"Frame", 108, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Run(std::string("plotoption('") + c.option + "')"), c.rc) << c.option;
    EXPECT_EQ(scale()->plotFlags & c.mask, c.flags) << c.option;
  }
  SetUp();
  ASSERT_EQ(Run("plotoption('nogrid')"), 0);
  EXPECT_EQ(scale()->gridChosen, 1);
  ASSERT_EQ(Run("plotoption('fill3d')"), 0);
  EXPECT_NE(scale()->cameraOptions & kCameraFill3d, 0u);
}

TEST_F(ScalesTicksTest, PlotOptionAfterTheFirstDrawChangesNothing) {
  scale()->drawn = 1;
  const uint32_t before = scale()->plotFlags;
  EXPECT_EQ(Run("plotoption('bllegend')"), 0);
  EXPECT_EQ(Run("plotoption('whatever')"), 0);
  EXPECT_EQ(scale()->plotFlags, before);
}

TEST_F(ScalesTicksTest, TitleAndLabelsAreCut) {
  ASSERT_EQ(Run("title(repmat('t', 1, 70)); label('abcdefghijklmnopqrs', 'y', 'z')"), 0)
      << host_.err;
  // A cut title ends in an ellipsis, on screen as on paper.
  EXPECT_EQ(std::string(scale()->title, 64), std::string(61, 't') + "\u2026");
  EXPECT_EQ(std::string(scale()->xLabel, 16), "abcdefghijklmnop");
  // The limits cut at the last whole character (the rest of a cut one read
  // as a replacement character), and a character beyond U+FFFF reaches the
  // fields as its 4 bytes.
  ASSERT_EQ(Run("title(['emoji ' char([55356 57121]) ' and ' char([55357 56832])]);"
                "label(['abcdefghijklmno' char(233)], '\u6E29\u5EA6\u6E29\u5EA6\u6E29\u5EA6\u6E29\u5EA6')"),
            0)
      << host_.err;
  EXPECT_STREQ(scale()->title, "emoji \U0001F321 and \U0001F600");
  EXPECT_STREQ(scale()->xLabel, "abcdefghijklmno");
  EXPECT_STREQ(scale()->yLabel, "\u6E29\u5EA6\u6E29\u5EA6\u6E29");
  ASSERT_EQ(Run("title([repmat('t', 1, 63) char(233)])"), 0);
  EXPECT_EQ(std::string(scale()->title, 64), std::string(61, 't') + "\u2026");
  ASSERT_EQ(Run("label('a', 'b')"), 0);
  EXPECT_STREQ(scale()->xLabel, "a");
  EXPECT_STREQ(scale()->yLabel, "b");
  EXPECT_STREQ(scale()->zLabel, "z");
  EXPECT_EQ(Run("label('a', 3)"), 46);
  EXPECT_EQ(Run("title(3)"), 46);
}

TEST_F(ScalesTicksTest, TicksElement) {
  scale()->plotFlags |= 0xaa;
  ASSERT_EQ(Run("ticks('x', [0 5 10], ['a' 10 'b' 10 'c'])"), 0) << host_.err;
  EXPECT_EQ(Line(1),
            "63 Ticks id=-1 idx=-1 n=8: axis=0 major=[0 5 10] minor=[] text='a\\nb\\nc'");
  EXPECT_EQ(rt()->drawing.used, 5 + 12);
  EXPECT_EQ(scale()->plotFlags & 0xaa, 0xa0u);
  ASSERT_EQ(Run("ticks(2, [1 2], [1.5])"), 0);
  EXPECT_EQ(Element(2).start, 17);
  EXPECT_EQ(Line(2), "63 Ticks id=-1 idx=-1 n=7: axis=1 major=[1 2] minor=[1.5] text=''");
  EXPECT_EQ(rt()->drawing.used, 17 + 11);
}

TEST_F(ScalesTicksTest, TicksErrors) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"ticks('z', 1:3)", 107},  {"ticks(3, 1:3)", 107},
      {"ticks('xy', 1:3)", 107}, {"ticks('x', 1:3, 'a', 'b')", 45},
      {"ticks('x', 'a')", 45},   {"ticks({1}, 1:3)", 45},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
  }
}

// The labels used to be counted one word short, so the next element wrote
// over them: the element holds axis, m1, m2 and L besides the positions.
TEST_F(ScalesTicksTest, TicksCountHoldsTheLabels) {
  ASSERT_EQ(Run("ticks('y', 1, 'abcdefghi'); ticks('y', 2)"), 0);
  static_assert(4 + 1 + 0 + 2 == 7);
  EXPECT_EQ(Line(1), "63 Ticks id=-1 idx=-1 n=7: axis=1 major=[1] minor=[] text='abcdefghi'");
  EXPECT_EQ(Element(2).start, 5 + 11);
  EXPECT_EQ(Element(2).code, static_cast<int32_t>(ElementCode::Ticks));
}

TEST_F(ScalesTicksTest, LegendElement) {
  ASSERT_EQ(Run("legend(['a' 10 'b'], 'r,b')"), 0) << host_.err;
  // Two rows of long styles, red and blue, and the text of 3 bytes.
  static_assert(6 + 16 + 1 == 23);
  EXPECT_EQ(Line(1), "62 Legend id=-1 idx=-1 n=23: rows=2 box=[0 0 0 0] "
                     "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff "
                     "mf=#ffffffff} {ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff "
                     "me=#000000ff mf=#ffffffff} text='a\\nb'");
  EXPECT_NE(scale()->optionWord & kPlotLegend, 0u);
  EXPECT_EQ(rt()->drawing.used, 5 + 27);
}

TEST_F(ScalesTicksTest, LegendLinesAndEmptyText) {
  ASSERT_EQ(Run("legend(['a' 10 'b' 10])"), 0);
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::Legend));
  EXPECT_NE(Line(1).find(": rows=2 "), std::string::npos) << Line(1);
  OpenList(1000, 0);
  ASSERT_EQ(Run("legend('')"), 0);
  EXPECT_EQ(rt()->drawing.used, 0);
  EXPECT_EQ(Run("legend(3)"), 45);
  EXPECT_EQ(Run("legend('a', 3)"), 45);
}

// The space check used to allow a legend up to two doubles longer than the
// room left; the exact size is checked now.
// legend and ticks converted their text to bytes in place before they
// asked for the list's room: stopped there for growth, the call found
// bytes where its text had been when it ran again ("Wrong type").
TEST_F(ScalesTicksTest, CallStoppedForGrowthRunsAgainOnItsTextAsItCame) {
  const char* const sources[] = {
      "t = repmat('a', 1, 5000); legend(t)",
      "t = repmat('a', 1, 5000); legend(t, 'r')",
      "t = repmat(['1' 10], 1, 2000); ticks('x', [1 2], t)",
  };
  for (const char* source : sources) {
    OpenList(100, 0);
    EXPECT_EQ(RunStoppedAndAgain(source), std::make_pair(10001, 10001)) << source;
  }
}

TEST_F(ScalesTicksTest, LegendSpaceIsCheckedExactly) {
  // Header 5, legend: 4 + 6 + 8 + 1 = 19 doubles.
  OpenList(23, 0);
  EXPECT_EQ(Run("legend('a')"), 10001);
  OpenList(24, 0);
  EXPECT_EQ(Run("legend('a')"), 0);
  EXPECT_EQ(rt()->drawing.used, 24);
}

}  // namespace
}  // namespace qel::testing
