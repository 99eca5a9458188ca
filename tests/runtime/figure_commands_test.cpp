// Figure-window commands and the runtime accessors beside them.
#include "runtime/figure_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/subplot_scale.h"
#include "runtime/figure_options.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/command_fixture.h"

namespace qel::testing {
namespace {

// Commands are reached by two routes here: QEL lines calling zvguicmd through Run or Output, and
// direct C++ calls such as RunFigureCommand. Both act on the instance with id_, so a test can set
// a field of that instance, issue a command by either route and read the field back.
class FigureCommandsTest : public CommandFixture {
 protected:
  uint32_t Flags(int32_t i) { return instance()->subplots[i].scale.plotFlags; }
  // Appends a figure record whose string is empty, hence the size for zero characters. Its
  // presence alone is enough: InstanceUsesFigures turns true and the layout commands take effect.
  void Figure() {
    uint32_t* r = nullptr;
    ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kFigure),
                              kRecordStringAt + RecordStringWords(0), &r),
              0);
  }
};

// Old codes share a stored mode: 6 and 7 read back as 2, 8 and 12 as 4. The neighbours 5 and 13
// mark the edges of the folded range and, like zero and a negative code, come back unchanged.
TEST_F(FigureCommandsTest, MouseActionModeFoldsOldCodes) {
  struct Case {
    int32_t code;
    int32_t stored;
  };
  for (Case c : {Case{1, 1}, Case{5, 5}, Case{6, 2}, Case{7, 2}, Case{8, 4}, Case{12, 4},
                 Case{13, 13}, Case{0, 0}, Case{-3, -3}}) {
    SetMouseActionMode(rt(), c.code);
    EXPECT_EQ(GetMouseActionMode(rt()), c.stored) << c.code;
  }
}

TEST_F(FigureCommandsTest, InstanceUsesFiguresWithFigureOrPlainCode) {
  EXPECT_TRUE(IsApplicationLoaded(rt(), id_));
  EXPECT_FALSE(IsApplicationLoaded(rt(), 0));
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
  EXPECT_FALSE(InstanceUsesFigures(rt(), 0));
  EXPECT_FALSE(InstanceUsesFigures(rt(), 999));
  // A title record must not count as use of figures, so the answer may change only after the
  // figure record below.
  StringRecord(AppRecordKind::kTitle, "T");
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
  Figure();
  EXPECT_TRUE(InstanceUsesFigures(rt(), id_));
}

TEST_F(FigureCommandsTest, PlainCodeInstanceUsesFigures) {
  int32_t other = 0;
  ASSERT_EQ(CreateInstance(rt(), &other), 0);
  uint32_t* r = nullptr;
  // Plain code counts for the instance whose header precedes it, so the header goes in first,
  // carrying the new instance's id. The checks at the end show that the first instance gains
  // nothing from it.
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords, &r),
            0);
  r[kHeaderInstanceAt] = static_cast<uint32_t>(other);
  r[kHeaderCodeHandleAt] = static_cast<uint32_t>(library_);
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kPlainCode),
                            kRecordStringAt + RecordStringWords(3), &r),
            0);
  // The record's string is counted: the length 3 is stored beside the bytes, and no terminator is
  // copied.
  r[kRecordStringAt + kStringCountAt] = 3;
  std::memcpy(r + kRecordStringAt + kStringBytesAt, "x=1", 3);
  EXPECT_TRUE(InstanceUsesFigures(rt(), other));
  EXPECT_FALSE(InstanceUsesFigures(rt(), id_));
}

// Letter case is ignored, except that the x between rows and columns must be small. The whole name
// has to match, so a trailing space or an extra digit gives 0, the code for no command. Layout
// codes step by 5 a row and 1 a column from 33: 2x3 is 33 + 5 + 2 = 40, and 4x4 is 33 + 15 + 3 =
// 51.
TEST_F(FigureCommandsTest, CommandNames) {
  struct Case {
    const char* name;
    int32_t code;
  };
  const Case cases[] = {
      {"file/reset", 1},    {"ACTION/ZOOM", 3},  {"action/select", 6}, {"Grid/Basic", 20},
      {"zv/sandbox", 26},   {"layout/1x1", 33},  {"layout/4x4", 51},   {"LAYOUT/2x3", 40},
      {"layout/free", 53},  {"layout/fixed", 54}, {"layout/2X3", 0},   {"layout/5x1", 0},
      {"layout/2x0", 0},    {"layout/2x33", 0},  {"grid/basic ", 0},   {"grid", 0},
      {"", 0},              {"3d/auto-up-vector", 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFigureCommandCode(c.name, static_cast<int32_t>(std::strlen(c.name))), c.code)
        << c.name;
  }
}

// Only colours whose channels are all 0 or 255 have a letter here. Others are written as two hex
// digits a channel, so 1, 0, 255 becomes 0100ff. The upper flag changes the leading letter alone
// and leaves the digits small.
TEST_F(FigureCommandsTest, ColourLettersAndStyleTexts) {
  struct Case {
    uint8_t r, g, b;
    bool upper;
    const char* text;
  };
  const Case cases[] = {{0, 0, 0, false, "k"},      {0, 0, 255, false, "b"},
                        {0, 255, 0, false, "g"},    {0, 255, 255, true, "C"},
                        {255, 0, 0, false, "r"},    {255, 0, 255, false, "m"},
                        {255, 255, 0, false, "y"},  {255, 255, 255, true, "W"},
                        {204, 204, 204, false, "h(cccccc)"}, {204, 204, 204, true, "H(cccccc)"},
                        {1, 0, 255, false, "h(0100ff)"}};
  for (const Case& c : cases) {
    // The buffer starts with one character in use, to show that the text is appended at n and that
    // n moves on past it.
    char buffer[16] = "x";
    int32_t n = 1;
    AppendColourLetter(buffer, &n, c.r, c.g, c.b, c.upper);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), std::string("x") + c.text);
  }
  PlotStyle style{};
  style.lineStyle = 0;
  style.marker = 'o';
  style.color = RgbaColor(204, 204, 204);
  // A thick style shows up as the capital colour letter, H instead of h.
  style.flags = kStyleThick;
  SetRuntimeStyle(rt(), 'g', &style);
  char text[16];
  FormatRuntimeStyle(rt(), 'g', text);
  EXPECT_STREQ(text, "oH(cccccc)");
  style.flags = 0;
  // The marker is still 'o' from above, yet the text becomes ":r": the line style takes the one
  // place before the colour.
  style.lineStyle = ':';
  style.color = RgbaColor(255, 0, 0);
  SetRuntimeStyle(rt(), 'x', &style);
  SetRuntimeStyle(rt(), 'q', &style);
  FormatRuntimeStyle(rt(), 'x', text);
  EXPECT_STREQ(text, ":r");
  PlotStyle back{};
  GetRuntimeStyle(rt(), 'x', &back);
  EXPECT_EQ(back.color, style.color);
  // With neither line style nor marker, a blank fills that place, so the colour never comes first
  // in the text.
  style.lineStyle = 0;
  style.marker = 0;
  SetRuntimeStyle(rt(), 'x', &style);
  FormatRuntimeStyle(rt(), 'x', text);
  EXPECT_STREQ(text, " r");
}

// A second argument makes zvguicmd a query that changes nothing; without one the command runs. The
// grid kind is a field of several bits, so it is compared under its mask and not tested bit by
// bit.
TEST_F(FigureCommandsTest, GridBasicTwiceTogglesBack) {
  Drawn(0);
  EXPECT_EQ(Output("a = zvguicmd('grid/basic', 'checked'); disp(a)"), "false\n");
  EXPECT_EQ(Output("zvguicmd('grid/basic'); disp(zvguicmd('grid/basic', 'c'))"), "true\n");
  EXPECT_EQ(Flags(0) & kPlotGridKindMask, kPlotBasicGrid);
  EXPECT_NE(instance()->flagWord & kInstanceMenuStale, 0u);
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
  EXPECT_EQ(Output("zvguicmd('grid/basic'); disp(zvguicmd('grid/basic', 'C'))"), "false\n");
  EXPECT_EQ(Flags(0) & kPlotGridKindMask, kPlotNoGrid);
  EXPECT_EQ(Output("disp(zvguicmd('grid/no', 'c'))"), "true\n");
}

TEST_F(FigureCommandsTest, MixedStateOverSelectedSubplots) {
  SetSubplotGrid(rt(), id_, 1, 2);
  Drawn(0);
  Drawn(1);
  // Only subplot 1 gets the grid, so the two differ once both are selected.
  instance()->subplots[1].scale.plotFlags |= kPlotBasicGrid;
  // Nothing selected in a 1 x 2 grid: no targets, so disabled and unchecked.
  EXPECT_EQ(Output("[c, m] = zvguicmd('grid/basic', 'c'); disp([c, m])"), " F F\n");
  EXPECT_EQ(Output("disp(zvguicmd('grid/basic', 'e'))"), "false\n");
  // Bit i selects subplot i, so 3 takes in both. The grid then reads as unchecked and mixed, since
  // checked needs it on every target; running the command therefore switches it on for both, not
  // each to its own opposite.
  instance()->selectionMask = 3;
  EXPECT_EQ(Output("[c, m] = zvguicmd('grid/basic', 'c'); disp([c, m])"), " F T\n");
  EXPECT_EQ(Output("disp(zvguicmd('grid/basic'))"), "true\n");
  EXPECT_EQ(Flags(0) & kPlotGridKindMask, kPlotBasicGrid);
  EXPECT_EQ(Flags(1) & kPlotGridKindMask, kPlotBasicGrid);
  // Frame: both offer it; toggled to the complement of the combined state.
  EXPECT_EQ(Output("[c, m] = zvguicmd('figure/frame', 'c'); disp([c, m])"), " T F\n");
  ASSERT_EQ(Run("zvguicmd('figure/frame')"), 0);
  EXPECT_EQ(Flags(0) & kPlotFrame, 0u);
  EXPECT_EQ(Flags(1) & kPlotFrame, 0u);
}

TEST_F(FigureCommandsTest, ScaleTogglesRespectChoicesAndExclusion) {
  SetSubplotGrid(rt(), id_, 1, 2);
  // The second argument is the set of scale choices a subplot offers. Subplot 0 offers 0x13 and
  // subplot 1 only 0x02.
  Drawn(0, 0x13);
  Drawn(1, 0x02);
  instance()->selectionMask = 3;
  instance()->subplots[0].scale.scaleFlags = kScaleLogX;
  // The outputs start at 9, a value none of them should end with. Allowed is the union of the
  // offers, 0x13 | 0x02 = 0x13, while log x, on in one subplot of two, lands in mixed and not in
  // common.
  uint32_t common = 9, allowed = 9, mixed = 9;
  GetScaleOptionState(rt(), id_, &common, &allowed, &mixed);
  EXPECT_EQ(common, 0u);
  EXPECT_EQ(allowed, 0x13u);
  EXPECT_EQ(mixed, 0x1u);
  ASSERT_EQ(RunFigureCommand(rt(), id_, kCommandLogX), 0);  // log x: only where offered
  EXPECT_EQ(instance()->subplots[0].scale.scaleFlags, kScaleLogX);
  EXPECT_EQ(instance()->subplots[1].scale.scaleFlags, 0u);
  EXPECT_NE(instance()->flagWord & kInstanceRunDraw, 0u);
  // dB y on a log-y subplot replaces log y; a linear one gets log y.
  instance()->subplots[0].scale.scaleFlags = kScaleLogY;
  instance()->subplots[1].scale.scaleFlags = 0;
  // Subplot 1 now offers both y scales, so ending with just one of them comes from their exclusion
  // and not from a missing choice.
  Drawn(1, 0x12);
  SetScaleOptions(rt(), id_, 0x13, 0x12);
  EXPECT_EQ(instance()->subplots[0].scale.scaleFlags, kScaleDbY);
  EXPECT_EQ(instance()->subplots[1].scale.scaleFlags, kScaleLogY);
}

TEST_F(FigureCommandsTest, ActionModesAndLayouts) {
  // Layout commands need a figure declaration; without this record the layout runs below would
  // change nothing.
  Figure();
  EXPECT_EQ(Output("zvguicmd('action/zoom'); disp(zvguicmd('action/zoom', 'check'))"), "true\n");
  EXPECT_EQ(GetMouseActionMode(rt()), kActionZoom);
  EXPECT_EQ(Output("disp(zvguicmd('ACTION/DRAG', 'c'))"), "false\n");
  ASSERT_EQ(Run("zvguicmd('layout/2x3')"), 0);
  EXPECT_EQ(instance()->gridRows, 2);
  EXPECT_EQ(instance()->gridCols, 3);
  // A layout is checked only if rows and columns both match, so 3x2 stays unchecked in a 2 x 3
  // grid.
  EXPECT_EQ(Output("disp([zvguicmd('layout/2x3', 'c'), zvguicmd('layout/3x2', 'c')])"),
            " T F\n");
  ASSERT_EQ(Run("zvguicmd('layout/fixed')"), 0);
  // The value 1 goes with 'layout/fixed' being the checked command, so read this field by its
  // value and not by its name.
  EXPECT_EQ(instance()->freeLayout, 1);
  EXPECT_EQ(Output("disp([zvguicmd('layout/fixed', 'c'), zvguicmd('layout/free', 'c')])"),
            " T F\n");
  ASSERT_EQ(Run("zvguicmd('layout/free')"), 0);
  EXPECT_EQ(Output("disp([zvguicmd('layout/fixed', 'c'), zvguicmd('layout/free', 'c')])"),
            " F T\n");
  // Codes that name no command: between the layouts and the free layouts,
  // a layout of no columns, and one past every code.
  EXPECT_EQ(RunFigureCommand(rt(), id_, 52), kErrNotSupported);
  // By the spacing of the layout codes this is 37, which falls between 1x4 at 36 and 2x1 at 38.
  EXPECT_EQ(RunFigureCommand(rt(), id_, LayoutCommandCode(2, 0)), kErrNotSupported);
  EXPECT_EQ(RunFigureCommand(rt(), id_, 99), kErrNotSupported);
  // An unknown code still reports enabled, so this answer does not show that running it will
  // succeed.
  EXPECT_TRUE(IsFigureCommandEnabled(rt(), id_, 99));
  EXPECT_FALSE(IsFigureCommandChecked(rt(), id_, 99, nullptr));
}

// A disabled command run through zvguicmd yields false and no error, so the caller has to look at
// the result.
TEST_F(FigureCommandsTest, LayoutDisabledWithoutFigures) {
  // Without a figure declaration there is no plot choice: nothing changes.
  EXPECT_EQ(Output("disp(zvguicmd('layout/2x2'))"), "false\n");
  EXPECT_EQ(instance()->gridRows, 1);
}

TEST_F(FigureCommandsTest, ResetAndIdle) {
  EXPECT_EQ(RunFigureCommand(rt(), 0, kCommandReset), 0);  // no application: nothing
  EXPECT_EQ(FindInstance(rt(), 0)->flagWord & kInstanceInitPending, 0u);
  ASSERT_EQ(Run("zvguicmd('file/reset')"), 0);
  // Reset only marks the init as pending; the flag is still set after the line has finished.
  EXPECT_NE(instance()->flagWord & kInstanceInitPending, 0u);
  EXPECT_EQ(Output("disp(zvguicmd('zv/idle-processing', 'e'))"), "false\n");
  // The idle command is disabled until the application has an idle handler, so this must come
  // before the toggles.
  Handler(AppRecordKind::kIdle, {}, "tick", {}, {});
  instance()->idleState = kIdleOff;
  EXPECT_EQ(Output("disp(zvguicmd('zv/idle-processing'))"), "true\n");
  EXPECT_EQ(instance()->idleState, kIdleOn);
  ASSERT_EQ(Run("zvguicmd('zv/idle-processing')"), 0);
  EXPECT_EQ(instance()->idleState, kIdleOff);
  // Switching idle processing on does not override a pause: the state stays paused.
  instance()->idleState = kIdlePaused;
  SetIdleProcessing(rt(), id_, true);
  EXPECT_EQ(instance()->idleState, kIdlePaused);
}

// Through zvguicmd the sandbox can be entered but not left: the second call returns false and the
// instance stays sandboxed. RunFigureCommand has no such limit.
TEST_F(FigureCommandsTest, SandboxOnlyEntered) {
  SetInstanceSandbox(rt(), id_, false);
  EXPECT_EQ(Output("disp([zvguicmd('zv/sandbox', 'e'), zvguicmd('zv/sandbox', 'c')])"),
            " T F\n");
  EXPECT_EQ(Output("disp(zvguicmd('zv/sandbox'))"), "true\n");
  EXPECT_NE(IsInstanceSandboxed(rt(), id_), 0);
  EXPECT_EQ(Output("disp(zvguicmd('zv/sandbox'))"), "false\n");
  EXPECT_NE(IsInstanceSandboxed(rt(), id_), 0);
  // The window's own command toggles.
  ASSERT_EQ(RunFigureCommand(rt(), id_, kCommandSandbox), 0);
  EXPECT_EQ(IsInstanceSandboxed(rt(), id_), 0);
}

TEST_F(FigureCommandsTest, ZvguicmdArgumentsAndInstance) {
  struct Case {
    const char* line;
    int rc;
  };
  // A leading number is taken as an instance id, so it must be whole, must exist and must be
  // followed by a command name. Queries of a missing instance fail just as runs do.
  const Case cases[] = {
      {"zvguicmd('grid/none')", kUnknownOpt},
      {"zvguicmd('grid/basic', 'x')", kUnknownOpt},
      {"zvguicmd('grid/basic', '')", kUnknownOpt},
      {"zvguicmd('grid/basic', 5)", kUnknownOpt},
      {"zvguicmd(1.5, 'grid/basic')", kNonIntArg},
      {"zvguicmd(777, 'grid/basic')", kErrNonexistentInstance},
      {"zvguicmd(777, 'grid/basic', 'c')", kErrNonexistentInstance},
      {"zvguicmd(3)", kTooFewArgin},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.rc) << c.line;
  Drawn(0);
  EXPECT_EQ(Run("zvguicmd(" + std::to_string(id_) + ", 'grid/full')"), 0);
  EXPECT_EQ(Flags(0) & kPlotGridKindMask, kPlotFullGrid);
  // Instance 0 by id from the application's code.
  Drawn(0);
  EXPECT_EQ(Output("disp(zvguicmd(0, 'grid/full', 'c'))"), "false\n");
  EXPECT_EQ(RunFigureCommand(rt(), 777, kCommandBasicGrid), kErrNonexistentInstance);
  // The direct query has no error code to give, so a missing instance simply reads as not enabled.
  EXPECT_FALSE(IsFigureCommandEnabled(rt(), 777, kCommandManipulate));
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

TEST_F(FigureCommandsTest, ThreeDOptionsInOrForm) {
  SetSubplotGrid(rt(), id_, 1, 2);
  Drawn(0);
  Drawn(1);
  instance()->selectionMask = 3;
  SubplotScale* a = &instance()->subplots[0].scale;
  SubplotScale* b = &instance()->subplots[1].scale;
  a->is3D = 0;
  b->is3D = 1;
  a->cameraOptions = 0;
  b->cameraOptions = kCameraAutoTarget;
  // Each field starts as the opposite of the expected answer, so one left unwritten would fail the
  // checks.
  ThreeDOptionState state{.autoTarget = {false, false}, .autoViewPoint = {true, true}};
  // One 3D subplot among the targets is enough. Unlike the grid, an option counts as on if any
  // target has it, so auto-target is both on and mixed here.
  EXPECT_TRUE(Get3DOptionState(rt(), id_, &state));
  EXPECT_TRUE(state.autoTarget.on);
  EXPECT_TRUE(state.autoTarget.mixed);
  EXPECT_FALSE(state.autoViewPoint.on);
  EXPECT_FALSE(state.autoViewPoint.mixed);
  // auto-target is on (OR form): running switches it off on both.
  ASSERT_EQ(RunFigureCommand(rt(), id_, kCommandAutoTarget), 0);
  EXPECT_EQ(a->cameraOptions & kCameraAutoTarget, 0u);
  EXPECT_EQ(b->cameraOptions & kCameraAutoTarget, 0u);
  // With no 3D subplot left among the targets, the 3D commands are disabled.
  b->is3D = 0;
  EXPECT_FALSE(IsFigureCommandEnabled(rt(), id_, kCommandPerspective));
}

TEST_F(FigureCommandsTest, ScaleLockOverLockableTargets) {
  SetSubplotGrid(rt(), id_, 1, 2);
  Drawn(0);
  instance()->selectionMask = 3;  // subplot 1 shows no plot: not lockable
  EXPECT_TRUE(HasLockableSubplot(rt(), id_));
  uint8_t mixed = 9;
  EXPECT_EQ(GetScaleLockState(rt(), id_, &mixed), 0);
  // Subplot 1 is passed over and not counted as unlocked, so the state is not mixed.
  EXPECT_EQ(mixed, 0);
  ASSERT_EQ(Run("zvguicmd('scale/locked')"), 0);
  EXPECT_EQ(GetScaleLockState(rt(), id_, &mixed), 1);
  EXPECT_EQ(Output("disp(zvguicmd('scale/locked', 'c'))"), "true\n");
  ASSERT_EQ(Run("zvguicmd('scale/locked')"), 0);
  EXPECT_EQ(GetScaleLockState(rt(), id_, nullptr), 0);
  // Only subplot 1 is selected now, which leaves no lockable target and disables the command.
  instance()->selectionMask = 2;
  EXPECT_FALSE(HasLockableSubplot(rt(), id_));
  EXPECT_EQ(Output("disp(zvguicmd('scale/locked', 'e'))"), "false\n");
}

}  // namespace
}  // namespace qel::testing
