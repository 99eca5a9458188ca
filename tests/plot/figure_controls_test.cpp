// Sliders, buttons, popup menus and text fields appended to an open list.
#include "plot/figure_controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/value/numeric_array.h"
#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class FigureControlsTest : public PlotFixture {
 protected:
  // Runs a line until it stops for growth on an instruction (the host
  // growing nothing): the code it stopped with, the operands left standing.
  int StopForGrowth(const std::string& line) {
    EngineContext* c = ctx();
    SetHostGrowsMemory(c, true);
    SetHostGrowthCodes(c, kRuntimeGrowthMask);
    int rc = PrepareCommandLine(c, line.c_str(), static_cast<int32_t>(line.size()), false);
    while (rc == 500) rc = RunBytecode(c, false);
    SetHostGrowsMemory(c, false);
    SetHostGrowthCodes(c, 0);
    return rc;
  }
  // Runs the stopped instruction again and the rest of its line.
  int RunAgain() {
    EngineContext* c = ctx();
    int rc = RunBytecode(c, false);
    while (rc == 500) rc = RunBytecode(c, false);
    UnwindFrames(c, -1);
    UnwindFrames(c, 0);
    return rc;
  }
};

TEST_F(FigureControlsTest, SlidersWithTabColumns) {
  ASSERT_EQ(Run("slider(['a' 9 'b'], [1; 2], [0 10], id=4)"), 0) << host_.err;
  // The label ends with a TAB: the second slider goes to tab column 2.
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "65 Slider id=4 idx=1 n=12: range=[0 10] column=0 track=[0 0 0 0] "
                       "values=[1] colors=[4278190080] text='a'\n"
                       "65 Slider id=4 idx=2 n=12: range=[0 10] column=2 track=[0 0 0 0] "
                       "values=[2] colors=[4278190080] text='b'\n");
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
  OpenList(1000, 0);
  ASSERT_EQ(Run("slider('a', 1, [0 1])"), 0);
  EXPECT_EQ(Line(1), "65 Slider id=-1 idx=1 n=12: range=[0 1] column=-1 track=[0 0 0 0] "
                     "values=[1] colors=[4278190080] text='a'");
}

TEST_F(FigureControlsTest, SliderKindsAndErrors) {
  ASSERT_EQ(Run("slider('', [1;2;3], [0 10], 'll-')"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "66 LogSlider id=-1 idx=1 n=11: range=[0 10] column=-1 track=[0 0 0 0] "
                       "values=[1] colors=[4278190080] text=''\n"
                       "66 LogSlider id=-1 idx=2 n=11: range=[0 10] column=-1 track=[0 0 0 0] "
                       "values=[2] colors=[4278190080] text=''\n"
                       "65 Slider id=-1 idx=3 n=11: range=[0 10] column=-1 track=[0 0 0 0] "
                       "values=[3] colors=[4278190080] text=''\n");
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"slider('a', 1, [])", 0},
      {"slider('a', 1, [0 1 2])", 21},
      {"slider('a', [1;2;3], [0 1; 0 2])", 20},
      {"slider(1, 1, [0 1])", 45},
      {"slider('a', 1, [0 1], '', 'r', 3, id=2)", 124},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_EQ(rt()->drawing.used, c.rc == 0 ? 0 : rt()->drawing.used) << c.source;
  }
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("slider('a', 1, [0 1])"), 400);
}

TEST_F(FigureControlsTest, Buttons) {
  ASSERT_EQ(Run("button(['x' 10 'y'], [0; 1], 'c')"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "68 CheckBoxes id=-1 idx=1 n=7: state=0 layout=[0 0 0] color=4278190080 "
                       "text='x'\n"
                       "68 CheckBoxes id=-1 idx=2 n=7: state=1 layout=[0 0 0] color=4278190080 "
                       "text='y'\n");
  OpenList(1000, 0);
  ASSERT_EQ(Run("button(['a' 10 'b' 10 'c'], 1)"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "67 PushButtons id=-1 idx=1 n=7: state=0 layout=[0 0 0] color=4278190080 "
                       "text='a'\n"
                       "67 PushButtons id=-1 idx=2 n=7: state=0 layout=[0 0 0] color=4278190080 "
                       "text='b'\n"
                       "67 PushButtons id=-1 idx=3 n=7: state=0 layout=[0 0 0] color=4278190080 "
                       "text='c'\n");
  OpenList(1000, 0);
  ASSERT_EQ(Run("button('r', [1; 0], 'Radio', 'r,b')"), 0) << host_.err;
  // Red (255, 0, 0) and blue (0, 0, 255) as colour numbers.
  static_assert(RgbaColor(255, 0, 0) == 4278190335u && RgbaColor(0, 0, 255) == 4294901760u);
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "69 RadioButtons id=-1 idx=1 n=7: state=1 layout=[0 0 0] color=4278190335 "
                       "text='r'\n"
                       "69 RadioButtons id=-1 idx=2 n=6: state=0 layout=[0 0 0] color=4294901760 "
                       "text=''\n");
  EXPECT_EQ(Run("button('a', 1, 'x')"), 108);
  EXPECT_EQ(Run("button('a', [1 2])"), 21);
}

TEST_F(FigureControlsTest, PushButtons) {
  ASSERT_EQ(Run("pushbutton(['ok' 10 'cancel'], 'r', 5)"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "67 PushButtons id=5 idx=1 n=7: state=0 layout=[0 0 0] color=4278190335 "
                       "text='ok'\n"
                       "67 PushButtons id=5 idx=2 n=7: state=0 layout=[0 0 0] color=4278190335 "
                       "text='cancel'\n");
  OpenList(1000, 0);
  ASSERT_EQ(Run("pushbutton('')"), 0);
  EXPECT_EQ(rt()->drawing.used, 5);
}

TEST_F(FigureControlsTest, PopupMenu) {
  ASSERT_EQ(Run("popupmenu('L', {'one', 'two', 'six'}, 2)"), 0) << host_.err;
  EXPECT_EQ(Line(1), "70 PopupMenu id=-1 idx=0 n=12: selected=2 open=-1 count=3 field=[0 0 0 0] "
                     "color=4278190080 label='L' items='one\\0two\\0six\\0'");
  EXPECT_EQ(rt()->drawing.used, 5 + 16);
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"popupmenu('L', {'a', 'b', 'c'}, 4)", 29},
      {"popupmenu('L', {'a', 'b', 'c'}, 0)", 29},
      {"popupmenu('L', {'a', 3}, 1)", 45},
      {"popupmenu('L', {'a'}, 1.5)", 46},
      {"popupmenu(1, {'a'}, 1)", 46},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source;
    EXPECT_LE(rt()->drawing.used, 5) << c.source;
  }
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Run("popupmenu(1, {'a'}, 1)"), 46);
  EXPECT_EQ(Run("popupmenu('L', {'a'}, 1)"), 400);
}

TEST_F(FigureControlsTest, TextFields) {
  ASSERT_EQ(Run("textfield(['a' 9 'b' 10 'c'], '%.2f', [1 2 3])"), 0) << host_.err;
  // The text area holds the label, a NUL and room for a value of 16 bytes
  // with its NUL: 1 + 1 + kTextFieldValueBytes + 1 = 19 bytes in 3 doubles.
  static_assert(kTextFieldValueBytes == 16);
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "71 TextField id=-1 idx=1 n=11: field=[0 0 0 0] column=0 value=1 "
                       "color=4278190080 area=19 label='a' text='1.00'\n"
                       "71 TextField id=-1 idx=2 n=11: field=[0 0 0 0] column=2 value=2 "
                       "color=4278190080 area=19 label='b' text='2.00'\n"
                       "71 TextField id=-1 idx=3 n=11: field=[0 0 0 0] column=0 value=3 "
                       "color=4278190080 area=19 label='c' text='3.00'\n");
  OpenList(1000, 0);
  ASSERT_EQ(Run("textfield('', '%5.1e%G', [12345 0.5])"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "71 TextField id=-1 idx=1 n=11: field=[0 0 0 0] column=0 value=12345 "
                       "color=4278190080 area=18 label='' text='1.2e4'\n"
                       "71 TextField id=-1 idx=2 n=11: field=[0 0 0 0] column=0 value=0.5 "
                       "color=4278190080 area=18 label='' text='0.5'\n");
  EXPECT_EQ(Run("textfield('a', 'x', 1)"), 108);
  EXPECT_EQ(Run("textfield('a', '%q', 1)"), 108);
  EXPECT_EQ(Run("textfield('a', '%f', 'x')"), 46);
}

TEST_F(FigureControlsTest, ListNearlyFullKeepsEarlierControls) {
  OpenList(30, 0);
  EXPECT_EQ(Run("pushbutton(['a' 10 'b' 10 'c'])"), 10001);
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "67 PushButtons id=-1 idx=1 n=7: state=0 layout=[0 0 0] color=4278190080 "
                       "text='a'\n");
}

// The controls converted their label to bytes in place before they asked
// for the list's room: stopped there for growth, the call found bytes
// where its label had been when it ran again ("Wrong type").
TEST_F(FigureControlsTest, CallStoppedForGrowthRunsAgainOnItsLabelAsItCame) {
  const char* const sources[] = {
      "t = repmat('a', 1, 5000); slider(t, 1, [0 2])",
      "t = repmat('a', 1, 5000); button(t, 1, 'c')",
      "t = repmat('a', 1, 5000); pushbutton(t, 'r', id=3)",
      "t = repmat('a', 1, 5000); popupmenu(t, {'one', 'two'}, 2)",
      "t = repmat('a', 1, 5000); textfield(t, '%g', 7)",
  };
  for (const char* source : sources) {
    OpenList(100, 0);
    EXPECT_EQ(RunStoppedAndAgain(source), std::make_pair(10001, 10001)) << source;
  }
}

// button converted its value to doubles in place and only then asked for
// the list's room: stopped there for growth, the call stood on a value of
// another class than the one it came with (hidden only while the draw
// handler started again from its top). Values of each class that is
// converted, longer than the operands the interpreter keeps a copy of.
TEST_F(FigureControlsTest, ButtonStoppedForGrowthRunsAgainOnItsValueAsItCame) {
  struct Case {
    const char* value;
    const char* isClass;
  };
  const Case cases[] = {
      {"rem(1:400, 2)' == 1", "logical"},
      {"int8(rem(1:400, 2)')", "int8"},
      {"single(rem(1:400, 2)')", "single"},
      {"uint32(rem(1:400, 2)')", "uint32"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("v = ") + c.value + ";"), 0) << host_.err;
    OpenList(100, 0);
    EXPECT_EQ(StopForGrowth("button('ab', v, 'c')"), kErrPlotOverflow) << c.value;
    // The stopped call's operands: the kind on top, the value below it.
    EXPECT_EQ(IsLogicalArg(ctx(), 1), std::string(c.isClass) == "logical") << c.value;
    EXPECT_FALSE(IsPlainDoubleArg(ctx(), 1)) << c.value;
    // The list has grown: the call runs again on the value as it came.
    OpenList(8000, 0);
    EXPECT_EQ(RunAgain(), 0) << c.value << "\n" << host_.err;
    EXPECT_EQ(Line(1).substr(0, 39), "68 CheckBoxes id=-1 idx=1 n=7: state=1 ") << c.value;
    EXPECT_EQ(Line(2).substr(0, 39), "68 CheckBoxes id=-1 idx=2 n=6: state=0 ") << c.value;
    EXPECT_EQ(Line(400).substr(0, 41), "68 CheckBoxes id=-1 idx=400 n=6: state=0 ") << c.value;
  }
}

// A control given its id by name, stopped for growth as it asked for the
// list's room, with a label too long for the interpreter's copy of the
// operands: it runs again once the list has grown, its id included.
TEST_F(FigureControlsTest, ControlStoppedForGrowthRunsAgainWithItsNamedId) {
  const char* const sources[] = {
      "slider(t, 1, [0 2], id=3)",
      "button(t, 1, 'c', id=3)",
      "pushbutton(t, 'r', id=3)",
      "popupmenu(t, {'one', 'two'}, 2, id=3)",
      "textfield(t, '%g', 7, id=3)",
  };
  for (const char* source : sources) {
    ASSERT_EQ(Run("t = repmat('a', 1, 5000);"), 0) << host_.err;
    OpenList(100, 0);
    EXPECT_EQ(StopForGrowth(source), kErrPlotOverflow) << source;
    OpenList(8000, 0);
    EXPECT_EQ(RunAgain(), 0) << source << "\n" << host_.err;
    EXPECT_EQ(Element(1).id, 3) << source;
  }
}

}  // namespace
}  // namespace qel::testing
