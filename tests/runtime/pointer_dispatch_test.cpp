// Pointer presses, releases, hovering, double clicks, the wheel, clicks and
// the cursor: handler runs, results and the undo discipline.
#include <cmath>

#include "runtime/figure_commands.h"
#include "runtime/layout_variables.h"
#include "tests/runtime/pointer_fixture.h"

namespace qel::testing {
namespace {

// Drives the pointer entry points against small compiled apps and compares result codes, stored
// variable values and the number of undo levels. A fixture compiles the handler source and
// registers its records; a test may add handlers of its own, then brings the app up with Start,
// Grid or the same calls by hand. A gesture is a Down, some Drag steps and an Up. Its state lives
// in the runtime between these calls, so their order matters. Levels is read before the press
// because the expected counts are relative to it.
class DraggedPoint : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    BuildPointApp();
  }
};

// The press opens one undo level and the steps work inside it, so a single z takes x from 0.8 back
// to 0.5 and Z brings 0.8 back.
TEST_F(DraggedPoint, PressDragReleaseThenUndoAndRedo) {
  Start();
  const int32_t before = Levels();
  // Dropping what was reported during the start makes the last message below one that the press
  // caused.
  host_.messages.clear();
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint) << host_.err;
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_EQ(host_.messages.back(), "dragging");
  EXPECT_EQ(rt()->eventContext.hit.id, 1);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);

  const PixelPoint target = Pixel(0.8, 0.2);
  EXPECT_EQ(Drag(target), kResultRepaint) << host_.err;
  // The target went to pixel coordinates and back, so it is compared with a tolerance. The 0.5 in
  // the level below was never converted and must match exactly.
  EXPECT_NEAR(Value(x_), 0.8, 1e-9);
  EXPECT_NEAR(Value(y_), 0.2, 1e-9);
  EXPECT_DOUBLE_EQ(Value(x_, 1), 0.5);  // the level before the press
  EXPECT_EQ(Levels(), before + 1);      // steps add no level
  EXPECT_EQ(Up(), kResultRepaint);
  // The release resets the active subplot to -1 and clears the mask of the hit, so the next event
  // does not see this gesture.
  EXPECT_EQ(rt()->activeSubplot, -1);
  EXPECT_EQ(rt()->eventContext.hit.validMask, 0u);

  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'Z'), kResultRepaint);
  EXPECT_NEAR(Value(x_), 0.8, 1e-9);
}

TEST_F(DraggedPoint, PressBesideTheElementRunsNothing) {
  Start();
  const int32_t before = Levels();
  host_.messages.clear();
  // Far from the point: no element, so no handler of element 1 applies.
  EXPECT_EQ(Down(Pixel(0.05, 0.95)), kResultNothingDone);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(Levels(), before);
  // Moves and the release act only on a gesture that a press has started. This press started none,
  // so both report that nothing was done.
  EXPECT_EQ(Drag(Pixel(0.8, 0.2)), kResultNothingDone);
  EXPECT_EQ(Up(), kResultNothingDone);
}

TEST_F(DraggedPoint, EntriesNeedTheInstance) {
  Start();
  // An id that belongs to no instance here; every entry that takes an id has to reject it,
  // whatever the pointer position.
  const int32_t missing = id_ + 7;
  EXPECT_EQ(OnFigureMouseDown(handle(), missing, 1, 1, false), kErrNonexistentInstance);
  EXPECT_EQ(OnFigureDoubleClick(handle(), missing, 1, 1, false), kErrNonexistentInstance);
  EXPECT_EQ(OnFigureMouseOver(handle(), missing, 1, 1, false), kErrNonexistentInstance);
  EXPECT_EQ(OnFigureMouseLeave(handle(), missing), kErrNonexistentInstance);
  EXPECT_EQ(OnFigureMouseScroll(handle(), missing, 1, 1, 0, 1, false), kErrNonexistentInstance);
  EXPECT_EQ(ZoomFigureAtPointer(handle(), missing, 1, 1, 2), kErrNonexistentInstance);
  // The cursor query returns its error through the same integer that otherwise carries the cursor
  // code, so callers must tell the two apart.
  EXPECT_EQ(GetFigureCursorAt(rt(), missing, 1, 1, false), kErrNonexistentInstance);
  EXPECT_EQ(ReportGestureUnsupported(handle()), kErrNotSupported);
}

// Handlers around the point for the undo discipline.
class PointerHandlers : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    n_ = Variable("n");
    // broken sets x to 2 before it fails, so finding 0.5 afterwards proves that the outputs of a
    // failed handler are not stored. continued adds dx to the x it is given, which makes its
    // result depend on the previous step.
    Compile(
        "function (x, y, n) = start\n  x = 0.5; y = 0.5; n = 0;\nendfunction\n"
        "function drawPoint(x, y)\n  scale([0 1 0 1]);\n  plot(x, y, 'o', id=1);\nendfunction\n"
        "function n = count(n)\n  n = n + 1;\nendfunction\n"
        "function x = broken(x)\n  x = 2; error('broken');\nendfunction\n"
        "function x = cancelled(x)\n  testcancel;\nendfunction\n"
        "function x = continued(x, dx)\n  x = x + dx;\nendfunction\n");
    // The fourth argument lists the variables that receive the function's outputs, the last one
    // those passed as its inputs, both in the order of the function's signature. start has outputs
    // only, drawPoint inputs only.
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_, n_}, {});
    // Handler records added after a figure record belong to that figure, so the handlers the tests
    // append later apply to this plot.
    StringRecord(AppRecordKind::kFigure, "Point");
    Handler(AppRecordKind::kDraw, {}, "drawPoint", {}, {x_, y_});
  }
  // Counts stored handler runs: count adds 1 to it, so its value tells how many runs reached the
  // variables.
  int32_t n_ = 0;
};

// A mousedown handler that changed variables pushed no undo level: its
// change joined the step before, which Undo then took away with it. The
// press is a step of its own.
TEST_F(PointerHandlers, MousedownThatChangedVariablesPushedNoUndoLevel) {
  Handler(AppRecordKind::kMouseDown, {1}, "count", {n_}, {n_});
  Start();
  const int32_t before = Levels();
  // With no drag or release handler for the element the press starts no gesture. It reports
  // kResultNothingDone and leaves no subplot active, even though n changed and a level was added.
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultNothingDone);
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(rt()->activeSubplot, -1);
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultNothingDone);
  EXPECT_EQ(Value(n_), 2);
  // The two presses left levels with n at 0, 1 and 2, so each undo takes back exactly one press.
  EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 0);
}

// A handler whose outputs store nothing, or that fails, adds no step.
TEST_F(PointerHandlers, MousedownThatChangesNothingAddsNoStep) {
  // The output list is empty: count still runs and computes n + 1, but the result goes nowhere, so
  // there is nothing to undo.
  Handler(AppRecordKind::kMouseDown, {1}, "count", {}, {n_});
  Start();
  const int32_t before = Levels();
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultNothingDone);
  EXPECT_EQ(Levels(), before);
  EXPECT_FALSE(CanUndoInstance(rt(), id_));
}

TEST_F(PointerHandlers, FailedMousedownAddsNoStep) {
  Handler(AppRecordKind::kMouseDown, {1}, "broken", {x_}, {x_});
  Start();
  const int32_t before = Levels();
  const int rc = Down(Pixel(0.5, 0.5));
  // The exact error code is left open; what matters is that a failure is neither 0 nor the repaint
  // result.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kResultRepaint);
  EXPECT_EQ(Levels(), before);
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);
}

// The press's change and the release's are one step: the release handler
// reads the press's result, and one undo takes both away.
TEST_F(PointerHandlers, PressAndReleaseHandlersAreOneStep) {
  Handler(AppRecordKind::kMouseDown, {1}, "count", {n_}, {n_});
  Handler(AppRecordKind::kMouseUp, {1}, "count", {n_}, {n_});
  Start();
  const int32_t before = Levels();
  // With a mouseup handler registered as well, the press starts a gesture and returns
  // kResultRepaint, unlike a press that has the mousedown handler alone.
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(Up(), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(n_), 2);
  EXPECT_EQ(Levels(), before + 1);
  // One undo takes n from 2 straight to 0. The value 1 between press and release was never a level
  // of its own, and redo therefore returns to 2.
  EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 0);
  EXPECT_EQ(RedoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 2);
}

// A drag handler that fails at the press drops the gesture's level only:
// the press's change stays as its step.
TEST_F(PointerHandlers, FailedDragKeepsThePressStep) {
  Handler(AppRecordKind::kMouseDown, {1}, "count", {n_}, {n_});
  Handler(AppRecordKind::kMouseDrag, {1}, "broken", {x_}, {x_});
  Start();
  const int32_t before = Levels();
  const int rc = Down(Pixel(0.5, 0.5));
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kResultRepaint);
  // mousedown ran and stored n before the drag handler failed in the same press. The 2 that broken
  // gave x was discarded.
  EXPECT_EQ(Value(n_), 1);
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 0);
}

// The level has to be pushed at the press, although no variable changes until the release.
// Otherwise the release would overwrite n in the level that undo should return to.
TEST_F(PointerHandlers, MouseupAloneGetsALevelAtThePress) {
  Handler(AppRecordKind::kMouseUp, {1}, "count", {n_}, {n_});
  Start();
  const int32_t before = Levels();
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(Value(n_), 0);
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_EQ(Value(n_), 1);
  // The second argument counts levels down from the top: 0 is still there below the 1 that the
  // release stored.
  EXPECT_EQ(Value(n_, 1), 0);
}

TEST_F(PointerHandlers, FailedDragHandlerLeavesLevelAndValues) {
  Handler(AppRecordKind::kMouseDrag, {1}, "broken", {x_}, {x_});
  Start();
  const int32_t before = Levels();
  // The drag handler already runs once at the press, before any movement, so its failure surfaces
  // here and the gesture never begins.
  const int rc = Down(Pixel(0.5, 0.5));
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kResultRepaint);
  EXPECT_EQ(Levels(), before);
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);
  EXPECT_EQ(rt()->activeSubplot, -1);
  // The error text has to name the kind of handler that failed, not only the message passed to
  // error.
  EXPECT_NE(host_.err.find("in mousedrag handler"), std::string::npos);
  EXPECT_EQ(Drag(Pixel(0.8, 0.2)), kResultNothingDone);
  // The scale is no longer held by the gesture.
  EXPECT_EQ(Scale()->axisMode[kAxisX] & kAxisDragFrozen, 0);
}

// A cancelled handler is not a failed one: the press and the steps still succeed, and
// mousedragcont does the work instead of mousedrag.
TEST_F(PointerHandlers, CancelledDragHandsTheStepToMousedragcont) {
  Handler(AppRecordKind::kMouseDrag, {1}, "cancelled", {x_}, {x_});
  Handler(AppRecordKind::kMouseDragCont, {1}, "continued", {x_}, {x_, kVarDx});
  Start();
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint) << host_.err;
  EXPECT_DOUBLE_EQ(Value(x_), 0.5);  // _dx is 0 at the press
  EXPECT_EQ(Drag(Pixel(0.6, 0.5)), kResultRepaint) << host_.err;
  // dx counts from the press, not from the last move: here 0.6 - 0.5 = 0.1, and x becomes 0.5 +
  // 0.1. For the move to 0.7 it is 0.2; counted from the last move it would be 0.1 and x would end
  // at 0.7.
  EXPECT_NEAR(Value(x_), 0.6, 1e-9);
  EXPECT_EQ(Drag(Pixel(0.7, 0.5)), kResultRepaint);
  // mousedragcont continues from the current value: 0.6 + 0.2.
  EXPECT_NEAR(Value(x_), 0.8, 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);
}

// The double click stores n in the current level and adds none, so its change is not an undo step
// of its own.
TEST_F(PointerHandlers, DoubleClickRunsItsHandlerWithoutLevel) {
  Handler(AppRecordKind::kMouseDoubleClick, {0xFFFFFFFFu}, "count", {n_}, {n_});
  Start();
  const int32_t before = Levels();
  EXPECT_EQ(OnFigureDoubleClick(handle(), id_, Pixel(0.5, 0.5).x, Pixel(0.5, 0.5).y, false),
            kResultRepaint);
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(Levels(), before);
  // Outside every subplot, or in another mode: nothing.
  EXPECT_EQ(OnFigureDoubleClick(handle(), id_, 900, 900, false), 0);
  // The handler belongs to the manipulate mode; in zoom mode the same position must not run it,
  // which the unchanged n confirms.
  SetMouseActionMode(rt(), kActionZoom);
  EXPECT_EQ(OnFigureDoubleClick(handle(), id_, Pixel(0.5, 0.5).x, Pixel(0.5, 0.5).y, false), 0);
  EXPECT_EQ(Value(n_), 1);
}

TEST_F(PointerHandlers, HoverRunsMouseoverAndLeaveRunsMouseout) {
  Handler(AppRecordKind::kMouseOver, {1}, "count", {n_}, {n_});
  // This handler names no element. It runs when the pointer leaves the figure, not when it moves
  // off the point within the subplot, which is why n stays 1 after the move away.
  Handler(AppRecordKind::kMouseOut, {}, "count", {n_}, {n_});
  Start();
  const int32_t before = Levels();
  const PixelPoint on = Pixel(0.5, 0.5);
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(instance()->hoverSubplot, 0);
  // Away from the element: its handler does not apply.
  const PixelPoint away = Pixel(0.1, 0.9);
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, away.x, away.y, false), 0);
  EXPECT_EQ(Value(n_), 1);
  EXPECT_EQ(OnFigureMouseLeave(handle(), id_), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(n_), 2);
  // -1 marks that no subplot is hovered. Resetting it keeps a second leave from running the
  // mouseout handler again.
  EXPECT_EQ(instance()->hoverSubplot, -1);
  EXPECT_EQ(OnFigureMouseLeave(handle(), id_), 0);  // nothing hovered any more
  EXPECT_EQ(Levels(), before);
}

TEST_F(PointerHandlers, HoverIsDroppedUnderTheRateLimit) {
  Handler(AppRecordKind::kMouseOver, {1}, "count", {n_}, {n_});
  Start();
  const PixelPoint on = Pixel(0.5, 0.5);
  host_.now = 10;
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint);
  // No interval set: nothing is dropped.
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint);
  SetPointerEventInterval(rt(), 0.5);
  // This one runs although the clock still stands at 10, so hovers handled before the interval was
  // set do not count against it. It starts the interval: 10.2 is only 0.2 later and is dropped,
  // 10.6 is 0.6 later and runs.
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint);
  host_.now = 10.2;
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultEventDropped);
  // Three runs at time 10; the dropped event must not have reached the handler.
  EXPECT_EQ(Value(n_), 3);
  host_.now = 10.6;
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint);
  EXPECT_EQ(Value(n_), 4);
}

TEST_F(PointerHandlers, WheelRunsMousescrollWithTheNotches) {
  int32_t d = Variable("d");
  Compile("function d = notches(dy, dx)\n  d = [dy dx];\nendfunction\n");
  // The inputs are listed as dy, then dx, to match the signature of notches. The wheel call passes
  // the horizontal amount first, so 0 and 2 arrive as the row 2, 0.
  Handler(AppRecordKind::kMouseScroll, {0xFFFFFFFFu}, "notches", {d}, {kVarDy, kVarDx});
  Start();
  const int32_t before = Levels();
  const PixelPoint p = Pixel(0.3, 0.3);
  EXPECT_EQ(OnFigureMouseScroll(handle(), id_, p.x, p.y, 0, 2, false), kResultRepaint)
      << host_.err;
  EXPECT_EQ(Row(d), (std::vector<double>{2, 0}));
  EXPECT_EQ(Levels(), before);
  EXPECT_EQ(OnFigureMouseScroll(handle(), id_, 900, 900, 0, 2, false), 0);
}

TEST_F(PointerHandlers, WheelPansInDragMode) {
  Start();
  SetMouseActionMode(rt(), kActionDrag);
  double x0, x1, y0, y1, z0, z1;
  GetSubplotLimits(Scale(), &x0, &x1, &y0, &y1, &z0, &z1);
  const PixelPoint p = Pixel(0.3, 0.3);
  EXPECT_EQ(OnFigureMouseScroll(handle(), id_, p.x, p.y, 0, 1, false), kResultRepaint);
  double a0, a1, b0, b1;
  GetSubplotLimits(Scale(), &a0, &a1, &b0, &b1, &z0, &z1);
  // A vertical wheel step shifts the y limits only. Both ends move by the same amount, so the span
  // stays, while the direction of the shift is left open.
  EXPECT_DOUBLE_EQ(a0, x0);
  EXPECT_NE(b0, y0);
  EXPECT_NEAR(b1 - b0, y1 - y0, 1e-9);
}

// Successive wheel zooms share the level that the first one pushed, so one undo would take back
// the whole run rather than a single notch.
TEST_F(PointerHandlers, ZoomAtPointerGroupsWheelStepsInOneLevel) {
  Start();
  const int32_t before = Levels();
  const PixelPoint p = Pixel(0.5, 0.5);
  EXPECT_EQ(ZoomFigureAtPointer(handle(), id_, p.x, p.y, 2), kResultRepaint);
  EXPECT_EQ(ZoomFigureAtPointer(handle(), id_, p.x, p.y, 2), kResultRepaint);
  EXPECT_EQ(Levels(), before + 1);
  double x0, x1, y0, y1, z0, z1;
  GetSubplotLimits(Scale(), &x0, &x1, &y0, &y1, &z0, &z1);
  // Each call with factor 2 halves the x span: 1, then 0.5, then 0.25. The pointer is at the
  // middle of the range, so the centre stays at 0.5.
  EXPECT_NEAR(x1 - x0, 0.25, 1e-9);
  EXPECT_NEAR((x0 + x1) / 2, 0.5, 1e-9);
}

TEST_F(PointerHandlers, CursorFollowsModesAndElements) {
  Handler(AppRecordKind::kMouseDrag, {1}, "continued", {x_}, {x_, kVarDx});
  Handler(AppRecordKind::kMouseOver, {1}, "count", {n_}, {n_});
  Start();
  const PixelPoint on = Pixel(0.5, 0.5);
  struct Case {
    int32_t mode;
    bool shift;
    int32_t cursor;
  };
  // The position lies on an element with drag and mouseover handlers, yet in these modes the mode
  // and the Shift key alone pick the cursor.
  const Case cases[] = {
      {kActionZoom, false, kCursorZoomIn},    {kActionZoom, true, kCursorZoomOut},
      {kActionZoomX, false, kCursorZoomXIn},  {kActionZoomX, true, kCursorZoomXOut},
      {kActionDrag, false, kCursorDrag},      {kActionDrag, true, kCursorDragX},
      {kActionSelect, false, kCursorSelect},
  };
  for (const Case& c : cases) {
    SetMouseActionMode(rt(), c.mode);
    EXPECT_EQ(GetFigureCursorAt(rt(), id_, on.x, on.y, c.shift), c.cursor) << c.mode;
  }
  SetMouseActionMode(rt(), kActionManipulate);
  EXPECT_EQ(GetFigureCursorAt(rt(), id_, 900, 900, false), kCursorArrow);
  // Hovering decides the hand: over the element its mouseover handler runs.
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, on.x, on.y, false), kResultRepaint);
  EXPECT_EQ(GetFigureCursorAt(rt(), id_, on.x, on.y, false), kCursorHand);
  const PixelPoint away = Pixel(0.1, 0.9);
  // The hover has to come before the query, because in manipulate mode the cursor relies on what
  // the last hover found. This one finds no element and takes the hand away.
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, away.x, away.y, false), 0);
  EXPECT_EQ(GetFigureCursorAt(rt(), id_, away.x, away.y, false), kCursorArrow);
}

// Two subplots side by side showing the same plot; a 3-D plot for the
// camera.
class PointerModes : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    Compile("function drawFlat\n  scale([0 1 0 1]);\n  plot([0 1], [0 1], id=1);\nendfunction\n"
            "function drawSpace\n  plot3([0 1], [0 1], [0 1]);\nendfunction\n");
    flat_ = StringRecord(AppRecordKind::kFigure, "Flat");
    Handler(AppRecordKind::kDraw, {}, "drawFlat", {}, {});
    // Each figure record is followed directly by its own draw handler; swapping the order would
    // attach drawSpace to the wrong plot.
    space_ = StringRecord(AppRecordKind::kFigure, "Space");
    Handler(AppRecordKind::kDraw, {}, "drawSpace", {}, {});
  }
  // Shows the flat plot in every cell, numbered row by row: with two columns, k = 3 is row 1,
  // column 1. The resize and the redraw come last, since the tests need finished scales to place
  // the pointer. It returns void because the ASSERT macros require that, and a failure leaves only
  // this helper, not the test that called it.
  void Grid(int32_t rows, int32_t cols) {
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    SetSubplotGrid(rt(), id_, rows, cols);
    for (int32_t k = 0; k < rows * cols; ++k) {
      ASSERT_EQ(AssignSubplotPlot(rt(), id_, k / cols, k % cols, flat_, true), 0);
    }
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  // Returns the lower and the upper x limit of a subplot; the y and z limits are fetched only
  // because the call fills all six.
  std::vector<double> XLimits(int32_t subplot) {
    double x0, x1, y0, y1, z0, z1;
    GetSubplotLimits(Scale(subplot), &x0, &x1, &y0, &y1, &z0, &z1);
    return {x0, x1};
  }
  int32_t flat_ = 0, space_ = 0;
};

TEST_F(PointerModes, ZoomBandWithoutSelectionRectRepaintsEveryStep) {
  Grid(1, 1);
  SetMouseActionMode(rt(), kActionZoom);
  const int32_t before = Levels();
  EXPECT_EQ(Down(Pixel(0.2, 0.2)), 0);
  // The level is pushed at the press, before any limit changes, so that the limits from before the
  // zoom stay below it.
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(Drag(Pixel(0.4, 0.5)), kResultRepaint);
  EXPECT_EQ(Drag(Pixel(0.6, 0.6)), kResultRepaint);
  EXPECT_EQ(Up(), kResultRepaint);
  const std::vector<double> x = XLimits(0);
  // The limits come from the press at 0.2 and the last position at 0.6; the step at 0.4 leaves no
  // trace.
  EXPECT_NEAR(x[0], 0.2, 1e-6);
  EXPECT_NEAR(x[1], 0.6, 1e-6);
  // The mode must be kAxisUser exactly, so no flag that held the axis during the drag may remain.
  EXPECT_EQ(Scale()->axisMode[kAxisX], kAxisUser);
}

// Outputs without selectionRect (the shell's) get the band in each repaint
// of a drag step, drawn with focusRect over the figure; the repaint after
// the release draws none.
TEST_F(PointerModes, ZoomBandsAreDrawnInTheRepaintsOfTheDrag) {
  Grid(1, 1);
  auto rect = [](PixelPoint a, PixelPoint b) { return FocusRectLine(a.x, a.y, b.x, b.y); };
  SetMouseActionMode(rt(), kActionZoom);
  const PixelPoint a = Pixel(0.2, 0.2), b = Pixel(0.4, 0.5), c = Pixel(0.6, 0.6);
  EXPECT_EQ(Down(a), 0);
  // A press alone has no second corner yet, so the repaint draws no band.
  EXPECT_TRUE(RepaintFocusRects().empty());
  EXPECT_EQ(Drag(b), kResultRepaint);
  EXPECT_EQ(RepaintFocusRects(), std::vector<std::string>{rect(a, b)});
  EXPECT_EQ(Drag(c), kResultRepaint);
  // The whole list is compared: the earlier band from a to b must be gone, not drawn along with
  // the new one.
  EXPECT_EQ(RepaintFocusRects(), std::vector<std::string>{rect(a, c)});
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_TRUE(RepaintFocusRects().empty());

  // Along x the band spans the frame's height.
  SetMouseActionMode(rt(), kActionZoomX);
  const SubplotScale* scale = Scale();
  EXPECT_EQ(Down(Pixel(0.3, 0.3)), 0);
  EXPECT_EQ(Drag(Pixel(0.5, 0.9)), kResultRepaint);
  // Only x comes from the pointer. The y values are the edges of the frame, whatever height the
  // pointer had at the press and in the step.
  const PixelPoint top{Pixel(0.3, 0.3).x, scale->frame[2]};
  const PixelPoint bottom{Pixel(0.5, 0.9).x, scale->frame[3]};
  EXPECT_EQ(RepaintFocusRects(), std::vector<std::string>{rect(top, bottom)});
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_TRUE(RepaintFocusRects().empty());
}

TEST_F(PointerModes, ZoomBandWithSelectionRectHidesAndShows) {
  Grid(1, 1);
  UseRecordingOutput();
  SetMouseActionMode(rt(), kActionZoom);
  const PixelPoint a = Pixel(0.2, 0.2), b = Pixel(0.4, 0.5), c = Pixel(0.6, 0.6);
  EXPECT_EQ(Down(a), 0);
  // An output with selectionRect gets the band drawn directly, so the steps return 0 and ask for
  // no repaint.
  EXPECT_EQ(Drag(b), 0);
  EXPECT_EQ(Drag(c), 0);
  auto text = [](PixelPoint p, PixelPoint q, const char* verb) {
    return std::string(verb) + " " + std::to_string(std::lround(p.x)) + " " +
           std::to_string(std::lround(p.y)) + " " + std::to_string(std::lround(q.x)) + " " +
           std::to_string(std::lround(q.y));
  };
  // Before a new band is shown, the old one is hidden with exactly the corners it was shown with.
  // The first step has nothing to hide.
  EXPECT_EQ(calls_, (std::vector<std::string>{text(a, b, "show"), text(a, b, "hide"),
                                              text(a, c, "show")}));
}

TEST_F(PointerModes, ZoomRefusedOnAPixelScale) {
  Grid(1, 1);
  SetMouseActionMode(rt(), kActionZoom);
  SetSubplotScaleFlags(Scale(), kScalePixel, kScalePixel);
  const int32_t before = Levels();
  // The refusal comes at the press itself, so no level is left behind and the following move finds
  // no gesture.
  EXPECT_EQ(Down(Pixel(0.2, 0.2)), kResultNothingDone);
  EXPECT_EQ(Levels(), before);
  EXPECT_EQ(Drag(Pixel(0.4, 0.4)), kResultNothingDone);
}

TEST_F(PointerModes, ZoomAlongXKeepsY) {
  Grid(1, 1);
  SetMouseActionMode(rt(), kActionZoomX);
  EXPECT_EQ(Down(Pixel(0.25, 0.2)), 0);
  EXPECT_EQ(Drag(Pixel(0.75, 0.9)), kResultRepaint);
  EXPECT_EQ(Up(), kResultRepaint);
  const std::vector<double> x = XLimits(0);
  EXPECT_NEAR(x[0], 0.25, 1e-6);
  EXPECT_NEAR(x[1], 0.75, 1e-6);
  double x0, x1, y0, y1, z0, z1;
  GetSubplotLimits(Scale(), &x0, &x1, &y0, &y1, &z0, &z1);
  // The pointer went from 0.2 to 0.9 in y, but zooming along x ignores that, and the y limits stay
  // exactly 0 and 1.
  EXPECT_DOUBLE_EQ(y0, 0);
  EXPECT_DOUBLE_EQ(y1, 1);
}

TEST_F(PointerModes, ZoomCarriesTheMatchingSelectedSubplots) {
  Grid(1, 3);
  // Subplot 2 maps x differently from 0 and 1.
  SetSubplotLimits(Scale(2), 0, 5, 0, 1);
  // Bit k of the mask stands for subplot k, so 7 selects all three.
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 7, false), kResultRepaint);
  SetMouseActionMode(rt(), kActionZoom);
  EXPECT_EQ(Down(Pixel(0.2, 0.2, 0)), 0);
  // Only subplots that map like the pressed one take part: 0 and 1 give 1 + 2 = 3, and subplot 2
  // with its x range up to 5 drops out. It also leaves the selection, as the last check shows.
  EXPECT_EQ(rt()->drag.mask, 3u);
  EXPECT_EQ(Drag(Pixel(0.6, 0.6, 0)), kResultRepaint);
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_NEAR(XLimits(0)[0], 0.2, 1e-6);
  EXPECT_NEAR(XLimits(1)[0], 0.2, 1e-6);
  EXPECT_DOUBLE_EQ(XLimits(2)[1], 5);
  EXPECT_EQ(instance()->selectionMask, 3u);
}

TEST_F(PointerModes, PanMovesTheLimitsWithThePointer) {
  Grid(1, 1);
  SetMouseActionMode(rt(), kActionDrag);
  const int32_t before = Levels();
  EXPECT_EQ(Down(Pixel(0.5, 0.5)), 0);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(Drag(Pixel(0.7, 0.5)), kResultRepaint);
  const std::vector<double> x = XLimits(0);
  // Moving the pointer right by 0.2 lowers both limits by 0.2. The value grabbed at 0.5 stays
  // under the pointer: at 0.7 of the new range it is -0.2 + 0.7 = 0.5.
  EXPECT_NEAR(x[0], -0.2, 1e-9);
  EXPECT_NEAR(x[1], 0.8, 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);  // the null output has no selectionRect
  // Undo brings the limits of the press back through the layout variables.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_NEAR(XLimits(0)[0], 0, 1e-9);
}

TEST_F(PointerModes, SelectPressesAndClicks) {
  Grid(2, 2);
  SetMouseActionMode(rt(), kActionSelect);
  EXPECT_EQ(Down(Middle(1)), 0);
  // A plain press replaces the selection by cell 1, bit value 2. The Shift press on cell 2 then
  // adds 4, giving 6, and a second one removes it again.
  EXPECT_EQ(instance()->selectionMask, 2u);
  EXPECT_EQ(Up(), kResultRepaint);
  // Shift toggles and starts no drag.
  EXPECT_EQ(Down(Middle(2), true), kResultNothingDone);
  EXPECT_EQ(instance()->selectionMask, 6u);
  EXPECT_EQ(Down(Middle(2), true), kResultNothingDone);
  EXPECT_EQ(instance()->selectionMask, 2u);
  // Outside every subplot: the selection is cleared.
  EXPECT_EQ(Down({900, 900}), kResultNothingDone);
  EXPECT_EQ(instance()->selectionMask, 0u);
  // A click in manipulate mode selects as a select press would.
  SetMouseActionMode(rt(), kActionManipulate);
  EXPECT_EQ(OnFigureClick(handle(), id_, Middle(3).x, Middle(3).y), kResultRepaint);
  EXPECT_EQ(instance()->selectionMask, 8u);
  // The click borrows the behaviour of the select mode only; the mode that the user chose must
  // still be set afterwards.
  EXPECT_EQ(rt()->actionMode, kActionManipulate);
}

TEST_F(PointerModes, HoverShowsTheStatusText) {
  Grid(1, 1);
  host_.messages.clear();
  SetMouseActionMode(rt(), kActionZoom);
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, Middle(0).x, Middle(0).y, false), 0);
  SetMouseActionMode(rt(), kActionDrag);
  EXPECT_EQ(OnFigureMouseOver(handle(), id_, Middle(0).x, Middle(0).y, false), 0);
  // This stops the test if the count is wrong, since the checks below index the list. The hovers
  // themselves return 0: a status text needs no repaint.
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[0], "Zoom (hold down the Shift key to zoom out)");
  EXPECT_EQ(host_.messages[1], "Drag (hold down the Shift key to drag along x axis)");
}

TEST_F(PointerModes, ThreeDActionsFollowTheMode) {
  // Set up by hand because Grid assigns the flat plot to every cell, while this test needs the 3-D
  // one.
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, space_, true), 0);
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  ASSERT_TRUE(IsSubplot3D(Scale()));
  SubplotRecord* sp = &instance()->subplots[0];
  struct Case {
    int32_t mode;
    bool shift;
    bool perspective;
    int32_t action;
  };
  // The same mode gives different actions in 3-D: kActionZoomX moves the camera forward in
  // perspective but is a plain zoom in the orthographic projection, and drag mode orbits unless
  // Shift makes it a lateral move.
  const Case cases[] = {
      {kActionZoom, false, false, kActionZoom},
      {kActionZoomX, false, true, kActionDollyForward},
      {kActionZoomX, false, false, kActionZoom},
      {kActionDrag, false, false, kActionOrbit},
      {kActionDrag, true, false, kActionDollyLateral},
      {kActionSelect, false, false, kActionSelect},
  };
  for (const Case& c : cases) {
    SetMouseActionMode(rt(), c.mode);
    // The projection is set anew for each case, so no case depends on the one before it.
    sp->scale.orthographic = c.perspective ? 0 : 1;
    EXPECT_EQ(GetSubplotAction(rt(), c.shift, sp), c.action) << c.mode;
  }
  // With the scaled flag cleared, even zoom mode falls back to kActionManipulate.
  sp->scale.scaled = 0;
  SetMouseActionMode(rt(), kActionZoom);
  EXPECT_EQ(GetSubplotAction(rt(), false, sp), kActionManipulate);
}

}  // namespace
}  // namespace qel::testing
