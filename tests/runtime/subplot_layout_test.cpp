// Subplot layout, plot choice, selection, layout variables and figure
// painting.
#include <cmath>
#include <string>

#include "fuzz/recording_output.h"
#include "runtime/figure_painting.h"
#include "runtime/instance_record.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

// Fixture with one figure and a script whose start sets resized to 0 and whose onResize adds 1, so
// the variable counts the resize handlers that ran. SetUp only declares records and compiles; init
// has not run when a test begins. Tests that need values call RunInitHandlers, or RedrawInstance,
// which runs init too.
class LayoutApp : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    resized_ = Variable("resized");
    Compile(
        "function r = start\n  r = 0;\nendfunction\n"
        "function drawIt\n  plot([1 2], [3 4], id=2);\nendfunction\n"
        "function r = onResize(r)\n  r = r + 1;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {resized_}, {});
    // resized_ stands in both lists because the handler reads it and writes it back: the first
    // list takes the results, the second supplies the arguments. The init handler above has
    // results only.
    Handler(AppRecordKind::kResize, {}, "onResize", {resized_}, {resized_});
    figure_ = StringRecord(AppRecordKind::kFigure, "lines");
    // The call names no figure: a draw handler belongs to the figure record declared before it, so
    // these two declarations must keep their order.
    Handler(AppRecordKind::kDraw, {}, "drawIt", {}, {});
  }
  std::string Lines() { return rec_.Text(); }
  int32_t resized_ = 0, figure_ = 0;
  qel::test::RecordingOutput rec_;
};

TEST_F(LayoutApp, GridSizesAreCappedAndAnUnchangedGridKeepsItsSelection) {
  struct Case {
    int32_t rows, cols, expectRows, expectCols;
  };
  // The cap is 25 subplots in total, not five per side: 1x30 keeps one row and 25 columns, while
  // 5x6 = 30 loses a column.
  const Case cases[] = {{6, 6, 5, 5}, {1, 30, 1, 25}, {5, 6, 5, 5}, {2, 3, 2, 3}};
  for (const Case& c : cases) {
    SetSubplotGrid(rt(), id_, c.rows, c.cols);
    EXPECT_EQ(instance()->gridRows, c.expectRows) << c.rows << "x" << c.cols;
    EXPECT_EQ(instance()->gridCols, c.expectCols) << c.rows << "x" << c.cols;
  }
  // Mask 5 is bits 0 and 2. The last case left the grid at 2x3, so the next call sets the same
  // size again; with another case at the end it would test a changed grid instead.
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 5, false), kResultRepaint);
  SetSubplotGrid(rt(), id_, 2, 3);
  EXPECT_EQ(instance()->selectionMask, 5u);
}

TEST_F(LayoutApp, LayoutVariableHasSixValuesPerSubplotOrTenInTheFreeLayout) {
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  SetSubplotGrid(rt(), id_, 2, 3);
  ASSERT_EQ(StoreLayoutVariables(rt(), id_), 0);
  // Two leading numbers, then six per subplot: 2 + 6 * 6 = 38.
  EXPECT_EQ(Elements(kVarLayout), 38);
  EXPECT_EQ(Value(kVarLayout), 2);
  EXPECT_EQ(Elements(kVar3d), 0);
  SetFreeLayout(rt(), id_, false);
  // The free layout puts the six subplots of the 2x3 grid in a single column, so an index into
  // subplots runs over the rows alone.
  EXPECT_EQ(instance()->gridRows, 6);
  EXPECT_EQ(instance()->gridCols, 1);
  // Now 2 + 6 * 10 = 62. SetFreeLayout refreshed the variable itself, as StoreLayoutVariables is
  // not called again.
  EXPECT_EQ(Elements(kVarLayout), 62);
  uint8_t fixed = 9, proportional = 9;
  EXPECT_TRUE(GetFreeLayoutState(rt(), id_, &fixed, &proportional));
  EXPECT_EQ(fixed, 0);
  EXPECT_EQ(proportional, 1);
}

TEST(SpringShares, SharesFollowComplianceTimesLength) {
  struct Case {
    double a, s, b, pa, ps, pb;
    bool defined;
    double u, v;
  };
  // u and v are the shares of a size change that the near and the far edge move by. With three
  // equal springs only length counts: u = 100 / 400 = 0.25 and v = (100 + 200) / 400 = 0.75. A
  // spring of 0 beside stiffer ones takes the whole change: in the far margin neither edge moves
  // (0, 0), in the near margin both move fully (1, 1).
  const Case cases[] = {
      {100, 200, 100, 0.5, 0.5, 0.5, true, 0.25, 0.75},  // proportional
      {100, 200, 100, 1, 1, 0, true, 0, 0},              // fixed: anchored top left
      {100, 200, 100, 0, 0.5, 0.5, true, 1, 1},          // elastic near margin
      // Every segment 0: the shares are undefined and the edges stay.
      {0, 0, 0, 0.5, 0.5, 0.5, false, 0, 0},
      // Signed segments that cancel: the denominator itself is 0.
      {100, -200, 100, 0.5, 0.5, 0.5, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that both outputs are written even when the result is false; the zeros
    // then mean that no edge moves.
    double u = -1, v = -1;
    EXPECT_EQ(SpringShares(c.a, c.s, c.b, c.pa, c.ps, c.pb, &u, &v), c.defined) << c.a << c.s;
    EXPECT_DOUBLE_EQ(u, c.u) << c.a << " " << c.s;
    EXPECT_DOUBLE_EQ(v, c.v) << c.a << " " << c.s;
  }
}

TEST_F(LayoutApp, ResizeRefitsTheFreeLayoutAndRunsTheResizeHandlers) {
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  EXPECT_TRUE(std::isnan(Value(resized_)));  // not initialised: no handler
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  SetSubplotGrid(rt(), id_, 1, 2);
  SetFreeLayout(rt(), id_, false);
  // Both sides double from 400x300, so with proportional springs the right subplot goes from
  // 200..400 to 400..800. Init has run by now, so the handler takes resized from 0 to 1.
  RunResizeHandler(handle(), id_, 0, 800, 0, 600);
  EXPECT_EQ(Value(resized_), 1);
  double x0, x1, y0, y1;
  GetSubplotOuterRect(&instance()->subplots[1].scale, &x0, &x1, &y0, &y1);
  EXPECT_DOUBLE_EQ(x0, 400);
  EXPECT_DOUBLE_EQ(x1, 800);
  EXPECT_DOUBLE_EQ(y1, 600);
  // Fixed springs: no left edge moves, no width changes.
  SetFreeLayout(rt(), id_, true);
  RunResizeHandler(handle(), id_, 0, 1000, 0, 600);
  GetSubplotOuterRect(&instance()->subplots[1].scale, &x0, &x1, &y0, &y1);
  EXPECT_DOUBLE_EQ(x0, 400);
  EXPECT_DOUBLE_EQ(x1, 800);
  double w = 0, h = 0;
  // The handler runs above left no window size to report: the call returns false and writes 1 over
  // the 0. ResizeFreeLayoutSubplots is what makes the size known.
  EXPECT_FALSE(GetInstanceWindowSize(rt(), id_, &w, &h));
  EXPECT_EQ(w, 1);
  ResizeFreeLayoutSubplots(rt(), id_, 1000, 600);
  EXPECT_TRUE(GetInstanceWindowSize(rt(), id_, &w, &h));
  EXPECT_EQ(w, 1000);
}

TEST_F(LayoutApp, PlotIdsMustLandOnAFigureOfTheInstance) {
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  struct Case {
    int32_t plotId;
    int32_t expect;
  };
  // An id that is no figure is no error: the call returns 0 and stores kPlotUnmatched. The two
  // special values pass through unchanged.
  const Case cases[] = {
      {figure_, figure_},      {figure_ + 1, kPlotUnmatched}, {0, kPlotUnmatched},
      {1 << 20, kPlotUnmatched}, {kPlotNone, kPlotNone},      {kPlotUnmatched, kPlotUnmatched},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, c.plotId, true), 0);
    EXPECT_EQ(instance()->subplots[0].plotId, c.expect) << c.plotId;
  }
  // Relies on the last case, which leaves the subplot unmatched.
  EXPECT_STREQ(instance()->subplots[0].scale.title, "???");
  EXPECT_TRUE(SubplotHasMouseHandlers(rt(), id_, figure_) == false);
  EXPECT_EQ(GetSubplotPlotId(rt(), 999, 0, 0), kPlotUnmatched);
  EXPECT_TRUE(IsPlotChoiceAvailable(rt(), id_));
}

TEST_F(LayoutApp, CurrentSubplotAndSelection) {
  // A lone subplot is current without being selected. With more than one, exactly one must be
  // selected: mask 9 (bits 0 and 3) gives -1, mask 2 gives index 1.
  EXPECT_EQ(GetCurrentSubplot(rt(), id_), 0);
  SetSubplotGrid(rt(), id_, 2, 2);
  EXPECT_EQ(GetCurrentSubplot(rt(), id_), -1);
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 9, false), kResultRepaint);
  EXPECT_EQ(GetCurrentSubplot(rt(), id_), -1);
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 2 | 0x100, false), kResultRepaint);
  EXPECT_EQ(instance()->selectionMask, 2u);  // bits of existing subplots only
  EXPECT_EQ(GetCurrentSubplot(rt(), id_), 1);
  EXPECT_EQ(GetCurrentSubplot(rt(), 999), -1);
  // With a selectionRect slot the marks are drawn: each change once.
  SetGraphicsOutput(rt(), &rec_.output);
  SetDrawingContext(rt(), rec_.user());
  ASSERT_EQ(SetAllSubplotsSelected(rt(), id_, true), 0);
  // The mask goes from 2 to 15, so subplots 0, 2 and 3 change and subplot 1 is not drawn again.
  // Repeating the call changes nothing and adds no line.
  EXPECT_EQ(rec_.lines.size(), 3u);
  ASSERT_EQ(SetAllSubplotsSelected(rt(), id_, true), 0);
  EXPECT_EQ(rec_.lines.size(), 3u);
  // Only focusRect: one call per change.
  rec_.Clear();
  rec_.output.selectionRect = nullptr;
  EXPECT_EQ(SetSubplotSelection(rt(), id_, 0, true), kResultRepaint);
  // All four were selected, so clearing the mask changes four marks.
  EXPECT_EQ(rec_.lines.size(), 4u);
  EXPECT_EQ(rec_.lines[0].rfind("focusRect", 0), 0u);
  // "noselectall" refuses.
  instance()->uiFlags = kUiNoSelectAll;
  // The refusal returns 0 like a success; only the unchanged mask shows it.
  EXPECT_EQ(SetAllSubplotsSelected(rt(), id_, true), 0);
  EXPECT_EQ(instance()->selectionMask, 0u);
  EXPECT_EQ(SetAllSubplotsSelected(rt(), 999, true), kErrNonexistentInstance);
}

TEST_F(LayoutApp, ChoosingAPlotInTheFreeLayoutAddsASubplot) {
  SetGraphicsOutput(rt(), &rec_.output);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  SetFreeLayout(rt(), id_, true);
  ASSERT_EQ(ChoosePlotForSubplot(handle(), id_, figure_), 0);
  EXPECT_EQ(instance()->gridRows, 2);
  // Bit 1: the added subplot becomes the selection, which the removal below depends on.
  EXPECT_EQ(instance()->selectionMask, 2u);
  EXPECT_EQ(instance()->subplots[1].plotId, figure_);
  double a0, a1, b0, b1, c0, c1, d0, d1;
  GetSubplotOuterRect(&instance()->subplots[0].scale, &a0, &a1, &b0, &b1);
  GetSubplotOuterRect(&instance()->subplots[1].scale, &c0, &c1, &d0, &d1);
  // The new subplot is offset 8 from the earlier one in both directions, so it does not cover it
  // exactly.
  EXPECT_DOUBLE_EQ(c0, a0 + 8);
  EXPECT_DOUBLE_EQ(d0, b0 + 8);
  EXPECT_EQ(instance()->positions[1].rightSpring, 0);  // the earlier slot was fixed
  // Compares the whole word, so no other flag may be set either.
  EXPECT_EQ(instance()->flagWord, kInstanceMenuStale);
  // A negative plot removes the selected subplots.
  ASSERT_EQ(ChoosePlotForSubplot(handle(), id_, -1), 0);
  EXPECT_EQ(instance()->gridRows, 1);
  EXPECT_EQ(ChoosePlotForSubplot(handle(), 999, -1), kErrNonexistentInstance);
}

TEST_F(LayoutApp, RemovingEverySubplotLeavesTheLastWithoutAPlot) {
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  SetSubplotGrid(rt(), id_, 1, 3);
  for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, c, figure_, true), 0);
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 7, false), kResultRepaint);
  RemoveSelectedSubplots(rt(), id_);
  // Mask 7 covers all three subplots, yet one slot stays, since an instance keeps at least one.
  // The removal also turns the grid into a free layout.
  EXPECT_EQ(instance()->gridRows, 1);
  EXPECT_EQ(instance()->freeLayout, 1);
  EXPECT_EQ(instance()->subplots[0].plotId, kPlotNone);
  EXPECT_EQ(instance()->selectionMask, 0u);
}

TEST_F(LayoutApp, PaintingErasesThenDrawsEachSubplot) {
  SetGraphicsOutput(rt(), &rec_.output);
  SetDrawingContext(rt(), rec_.user());
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  rec_.Clear();
  // RedrawInstance runs the draw handlers and leaves the repaint flag set; DrawInstanceFigures
  // paints and clears it.
  EXPECT_TRUE(instance()->flagWord & kInstanceRepaint);
  DrawInstanceFigures(rt(), id_);
  ASSERT_FALSE(rec_.lines.empty());
  std::string text = Lines();
  EXPECT_NE(text.find("fillRect 0,0 800,600 mode=0"), std::string::npos) << text;
  EXPECT_NE(text.find("polyline"), std::string::npos) << text;
  EXPECT_FALSE(instance()->flagWord & kInstanceRepaint);
  EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_));
  EXPECT_FALSE(InstanceNeedsRedraw(rt(), 999));
  // Copying the current subplot into another rectangle draws it there and
  // gives it its place back.
  rec_.Clear();
  ASSERT_EQ(DrawCurrentSubplotInto(handle(), id_, 0, 100, 0, 50), 0) << host_.err;
  EXPECT_NE(Lines().find("polyline"), std::string::npos);
  EXPECT_EQ(Lines().find("fillRect 0,0 800,600"), std::string::npos);
  double x0, x1, y0, y1;
  GetCurrentSubplotLimits(rt(), id_, &x0, &x1, &y0, &y1);
  // The subplot's own 400x300 limits again, not the 100x50 of the target rectangle.
  EXPECT_DOUBLE_EQ(x1, 400);
  EXPECT_DOUBLE_EQ(y1, 300);
  EXPECT_EQ(DrawCurrentSubplotInto(handle(), 999, 0, 1, 0, 1), kErrNonexistentInstance);
}

// The margins grew per subplot to hold its own labels, so the frames of
// one column started apart where their y labels differed in width ("1"
// beside "2000"), and those of one row where one had a y axis label above
// it. A grid's rows and columns now grow together.
TEST_F(LayoutApp, FramesOfAGridsRowsAndColumnsLineUp) {
  Compile(
      "function drawNarrow\n  plot([0 1], [0 1]);\nendfunction\n"
      "function drawWide\n  plot([0 1], [1000 2000]);\n  label('t', 'volts');\nendfunction\n");
  const int32_t narrow = StringRecord(AppRecordKind::kFigure, "narrow");
  Handler(AppRecordKind::kDraw, {}, "drawNarrow", {}, {});
  const int32_t wide = StringRecord(AppRecordKind::kFigure, "wide");
  Handler(AppRecordKind::kDraw, {}, "drawWide", {}, {});
  SetGraphicsOutput(rt(), &rec_.output);
  SetDrawingContext(rt(), rec_.user());
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  SetSubplotGrid(rt(), id_, 2, 2);
  // Narrow and wide alternate, so each row and each column holds one of both. With equal plots in
  // a row or column its edges would line up even if every subplot sized its margins alone.
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, narrow, true), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 1, wide, true), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 1, 0, wide, true), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 1, 1, narrow, true), 0);
  RunResizeHandler(handle(), id_, 0, 800, 0, 600);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  DrawInstanceFigures(rt(), id_);
  // k counts row by row: 0 and 1 are the top row, 0 and 2 the left column. The frames are read
  // only after the redraw and painting at the new size.
  auto frame = [&](int32_t k) { return instance()->subplots[k].scale.frame; };
  // Columns: left and right edges; rows: top and bottom edges.
  EXPECT_EQ(frame(0)[0], frame(2)[0]);
  EXPECT_EQ(frame(1)[0], frame(3)[0]);
  EXPECT_EQ(frame(0)[1], frame(2)[1]);
  EXPECT_EQ(frame(0)[2], frame(1)[2]);
  EXPECT_EQ(frame(2)[2], frame(3)[2]);
  EXPECT_EQ(frame(2)[3], frame(3)[3]);
  // The wide labels still fit: the column grew to them.
  EXPECT_GT(frame(0)[0], 4 * 7);
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

// A separate fixture without LayoutApp's script and records, so the broken figure is the first one
// the test declares.
class MissingDrawFunction : public HandlerFixture {};

TEST_F(MissingDrawFunction, ChoosingThePlotReportsItBeforeInit) {
  int32_t figure = StringRecord(AppRecordKind::kFigure, "broken");
  Handler(AppRecordKind::kDraw, {}, "noSuchFunction", {}, {});
  // The missing function is reported when the plot is assigned, with no init or draw run before.
  EXPECT_NE(AssignSubplotPlot(rt(), id_, 0, 0, figure, true), 0);
  // A later declaration does not hide it: the walk checks each handler.
  Compile("function fine\nendfunction\n");
  int32_t draw = Handler(AppRecordKind::kDraw, {}, "fine", {}, {});
  (void)draw;
  SubplotHandlers handlers{};
  // The figure now has two draw handlers and the later one resolves. A lookup that kept only the
  // last handler's result would return 0 here.
  EXPECT_NE(LookupSubplotHandlers(rt(), id_, figure, -1, &handlers), 0);
}

}  // namespace
}  // namespace qel::testing
