// Drag steps: element handlers with drag out and in, the rate limit, a
// handler that grows the memory, moving plots in the grid, moving and
// resizing free-layout subplots, 3-D camera moves, and the layout reader
// behind the grid moves.
#include <algorithm>
#include <cmath>

#include "engine/value/numeric_array.h"
#include "render/camera.h"
#include "runtime/figure_commands.h"
#include "runtime/name_table.h"
#include "tests/runtime/pointer_fixture.h"

namespace qel::testing {
namespace {

class DraggedElement : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    BuildPointApp();
  }
};

TEST_F(DraggedElement, MovesAreDroppedOnlyUnderTheHostsInterval) {
  Start();
  host_.now = 1;
  ASSERT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint);
  EXPECT_EQ(Drag(Pixel(0.6, 0.5)), kResultRepaint);
  EXPECT_EQ(Drag(Pixel(0.7, 0.5)), kResultRepaint);  // no interval set: nothing dropped
  SetPointerEventInterval(rt(), 0.25);
  EXPECT_EQ(Drag(Pixel(0.8, 0.5)), kResultRepaint);  // restarts the interval
  host_.now = 1.1;
  EXPECT_EQ(Drag(Pixel(0.9, 0.5)), kResultEventDropped);
  EXPECT_NEAR(Value(x_), 0.8, 1e-9);
  host_.now = 1.3;
  EXPECT_EQ(Drag(Pixel(0.9, 0.5)), kResultRepaint);
  EXPECT_NEAR(Value(x_), 0.9, 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(DraggedElement, EachStepStartsFromThePressValues) {
  Start();
  ASSERT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Drag(Pixel(0.7, 0.4)), kResultRepaint);
    EXPECT_NEAR(Value(x_), 0.7, 1e-9);
  }
  // Outside the frame the pointer is clamped to it.
  EXPECT_EQ(Drag({2000, -2000}), kResultRepaint);
  EXPECT_NEAR(Value(x_), 1, 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_EQ(Drag(Pixel(0.2, 0.2)), kResultNothingDone);  // the gesture is over
}

// A handler that needs more memory than the block has: the block grows
// (and moves) during the step, and the gesture goes on.
class GrowingDrag : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    Compile("function (x, y) = start\n  x = 0.5; y = 0.5;\nendfunction\n"
            "function drawPoint(x, y)\n  scale([0 1 0 1]);\n  plot(x, y, 'o', id=1);\nendfunction\n"
            "function (x, y) = heavy(px, py)\n"
            "  big = ones(1, 1000000);\n  x = px + 0 * sum(big); y = py;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_}, {});
    StringRecord(AppRecordKind::kFigure, "Point");
    Handler(AppRecordKind::kDraw, {}, "drawPoint", {}, {x_, y_});
    Handler(AppRecordKind::kMouseDrag, {1}, "heavy", {x_, y_}, {kVarX1, kVarY1});
  }
};

TEST_F(GrowingDrag, HandlerGrowsTheMemoryDuringADrag) {
  Start();
  ASSERT_EQ(Down(Pixel(0.5, 0.5)), kResultRepaint) << host_.err;
  const int grown = host_.reallocations;
  EXPECT_GT(grown, 0);
  EXPECT_EQ(Drag(Pixel(0.3, 0.6)), kResultRepaint) << host_.err;
  EXPECT_NEAR(Value(x_), 0.3, 1e-9);
  EXPECT_NEAR(Value(y_), 0.6, 1e-9);
  EXPECT_EQ(Drag(Pixel(0.25, 0.75)), kResultRepaint) << host_.err;
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_NEAR(Value(x_), 0.25, 1e-9);
  EXPECT_DOUBLE_EQ(Value(x_, 1), 0.5);
  EXPECT_TRUE(ValueStoreCountsMatch(store()));
}

// Two subplots: the point lives in the left one, which lets it go
// (dragout); the right one takes it (dragin) and drags it on.
class DragOutIn : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    out_ = Variable("gone");
    in_ = Variable("got");
    rx_ = Variable("rx");
    Compile(
        "function (x, y, g, h, r) = start\n  x = 0.5; y = 0.5; g = 0; h = []; r = 0;\nendfunction\n"
        "function drawPoint(x, y)\n  scale([0 1 0 1]);\n  plot(x, y, 'o', id=1);\nendfunction\n"
        "function drawTarget\n  scale([0 10 0 10]);\n  plot([0 10], [0 10], id=2);\nendfunction\n"
        "function (x, y) = movePoint(px, py)\n  x = px; y = py;\nendfunction\n"
        "function g = leaving(g)\n  g = g + 1;\nendfunction\n"
        "function g = refusing(g)\n  g = g + 1; testcancel(0);\nendfunction\n"
        "function h = arriving(id, x0, y0, x1)\n  h = [id x0 y0 x1];\nendfunction\n"
        "function r = movedRight(x1)\n  r = x1;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_, out_, in_, rx_}, {});
    left_ = StringRecord(AppRecordKind::kFigure, "Left");
    Handler(AppRecordKind::kDraw, {}, "drawPoint", {}, {x_, y_});
    Handler(AppRecordKind::kMouseDrag, {1}, "movePoint", {x_, y_}, {kVarX1, kVarY1});
  }
  void Finish(const char* dragout) {
    Handler(AppRecordKind::kDragOut, {1}, dragout, {out_}, {out_});
    right_ = StringRecord(AppRecordKind::kFigure, "Right");
    Handler(AppRecordKind::kDraw, {}, "drawTarget", {}, {});
    Handler(AppRecordKind::kDragIn, {1}, "arriving", {in_}, {kVarId, kVarX0, kVarY0, kVarX1});
    Handler(AppRecordKind::kMouseDrag, {1}, "movedRight", {rx_}, {kVarX1});
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    SetSubplotGrid(rt(), id_, 1, 2);
    ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, left_, true), 0);
    ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 1, right_, true), 0);
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  int32_t out_ = 0, in_ = 0, rx_ = 0, left_ = 0, right_ = 0;
};

TEST_F(DragOutIn, ElementCarriedIntoAnotherSubplot) {
  Finish("leaving");
  const int32_t before = Levels();
  ASSERT_EQ(Down(Pixel(0.5, 0.5, 0)), kResultRepaint) << host_.err;
  EXPECT_EQ(Drag(Pixel(0.9, 0.5, 0)), kResultRepaint);
  EXPECT_EQ(Value(out_), 0);
  EXPECT_EQ(Drag(Pixel(4, 6, 1)), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(out_), 1);
  const std::vector<double> got = Row(in_);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 1);
  EXPECT_DOUBLE_EQ(got[1], 0.5);
  EXPECT_DOUBLE_EQ(got[2], 0.5);
  EXPECT_NEAR(got[3], 4, 1e-9);  // measured in the new subplot
  EXPECT_EQ(rt()->activeSubplot, 1);
  // The next steps belong to the new subplot's mousedrag handler.
  EXPECT_EQ(Drag(Pixel(7, 6, 1)), kResultRepaint);
  EXPECT_NEAR(Value(rx_), 7, 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_EQ(Levels(), before + 1);
}

TEST_F(DragOutIn, CancelledDragoutKeepsTheElement) {
  Finish("refusing");
  ASSERT_EQ(Down(Pixel(0.5, 0.5, 0)), kResultRepaint) << host_.err;
  EXPECT_EQ(Drag(Pixel(4, 6, 1)), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(out_), 0);     // cancelled: its outputs are not stored
  EXPECT_EQ(Elements(in_), 0);  // dragin never ran
  EXPECT_EQ(rt()->activeSubplot, 0);
  // The left subplot's mousedrag ran with the pointer clamped to its frame.
  EXPECT_GT(Value(x_), 0.99);
  EXPECT_LT(Value(x_), 1.1);
  EXPECT_EQ(Up(), kResultRepaint);
}

// Four figures in a 2 x 2 grid for the select gestures.
class SelectGrid : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    Compile("function drawFlat\n  scale([0 1 0 1]);\n  plot([0 1], [0 1]);\nendfunction\n");
    for (const char* name : {"A", "B", "C", "D"}) {
      figures_.push_back(StringRecord(AppRecordKind::kFigure, name));
      Handler(AppRecordKind::kDraw, {}, "drawFlat", {}, {});
    }
  }
  void Grid(int32_t rows, int32_t cols) {
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    SetSubplotGrid(rt(), id_, rows, cols);
    for (int32_t k = 0; k < rows * cols; ++k) {
      ASSERT_EQ(AssignSubplotPlot(rt(), id_, k / cols, k % cols, figures_[k % 4], true), 0);
    }
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    SetMouseActionMode(rt(), kActionSelect);
  }
  // The figure (0 A ... 3 D) each cell shows.
  std::vector<int32_t> Plots() {
    std::vector<int32_t> out;
    for (int32_t k = 0; k < instance()->gridRows * instance()->gridCols; ++k) {
      int32_t id = instance()->subplots[k].plotId;
      int32_t which = -1;
      for (size_t f = 0; f < figures_.size(); ++f) {
        if (figures_[f] == id) which = static_cast<int32_t>(f);
      }
      out.push_back(which);
    }
    return out;
  }
  std::vector<int32_t> figures_;
};

TEST_F(SelectGrid, DraggingACellSwapsThePlots) {
  Grid(2, 2);
  const int32_t before = Levels();
  ASSERT_EQ(Down(Middle(0)), 0);
  EXPECT_EQ(Levels(), before + 1);
  EXPECT_EQ(Drag(Middle(3)), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{3, 1, 2, 0}));
  EXPECT_EQ(instance()->selectionMask, 8u);
  EXPECT_EQ(Up(), kResultRepaint);
  EXPECT_EQ(Levels(), before + 1);
  // Undo puts the plots back.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'z'), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(SelectGrid, ShiftCopiesThePlot) {
  Grid(2, 2);
  ASSERT_EQ(Down(Middle(0)), 0);
  EXPECT_EQ(Drag(Middle(3), true), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 0}));
  // Back into the first cell: the layout of the press again.
  EXPECT_EQ(Drag({Middle(0).x + 3, Middle(0).y}, true), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(SelectGrid, ParametersTravelWithThePlots) {
  Grid(2, 2);
  for (int32_t k = 0; k < 4; ++k) {
    ASSERT_EQ(PushRealScalar(ctx(), 10 + k), 0);
    ASSERT_EQ(StoreSubplotParam(rt(), id_, k), 0);
  }
  auto param = [&](int32_t k) {
    EXPECT_EQ(PushSubplotParam(rt(), id_, k, false), 0);
    double v = 0;
    EXPECT_EQ(PopRealScalar(ctx(), &v), 0);
    return v;
  };
  ASSERT_EQ(Down(Middle(0)), 0);
  EXPECT_EQ(Drag(Middle(3)), kResultRepaint);
  EXPECT_EQ(param(3), 10);
  EXPECT_EQ(param(0), 13);
  EXPECT_EQ(param(1), 11);
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(SelectGrid, SelectionStopsAtTheGridEdge) {
  Grid(2, 2);
  ASSERT_EQ(Down(Middle(0)), 0);
  ASSERT_EQ(Up(), kResultRepaint);
  ASSERT_EQ(Down(Middle(1), true), kResultNothingDone);  // top row selected
  ASSERT_EQ(instance()->selectionMask, 3u);
  ASSERT_EQ(Down(Middle(0)), 0);
  EXPECT_EQ(rt()->drag.mask, 3u);
  // Right: cell 1 cannot go further right, so nothing moves.
  EXPECT_EQ(Drag(Middle(1)), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 3}));
  // Down and right: the row moves down only.
  EXPECT_EQ(Drag(Middle(3)), kResultRepaint);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{2, 3, 0, 1}));
  EXPECT_EQ(instance()->selectionMask, 12u);
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(SelectGrid, OutlinesFollowThePointerInsideTheCell) {
  Grid(2, 2);
  UseRecordingOutput();
  const PixelPoint m = Middle(0);
  ASSERT_EQ(Down(m), 0);
  calls_.clear();
  EXPECT_EQ(Drag({m.x + 1, m.y}), kResultRepaint);  // first step: the cell itself
  EXPECT_EQ(Drag({m.x + 5, m.y + 2}), 0);
  EXPECT_EQ(Drag({m.x + 5, m.y + 2}), 0);           // no move, nothing drawn
  EXPECT_EQ(Drag({m.x + 9, m.y + 2}), 0);
  const double* o = Scale(0)->outerRect;
  auto rect = [&](const char* verb, double dx, double dy) {
    return std::string(verb) + " " + std::to_string(std::lround(o[0] + dx)) + " " +
           std::to_string(std::lround(o[2] + dy)) + " " + std::to_string(std::lround(o[1] + dx)) +
           " " + std::to_string(std::lround(o[3] + dy));
  };
  EXPECT_EQ(calls_, (std::vector<std::string>{rect("show", 5, 2), rect("hide", 5, 2),
                                              rect("show", 9, 2)}));
  calls_.clear();
  EXPECT_EQ(Up(), 0);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_[0], rect("hide", 9, 2));
}

// Without selectionRect (the shell's outputs) each step repaints, and the
// repaint draws the moved outline with focusRect until the release (the
// selection marks are focus rectangles too).
TEST_F(SelectGrid, OutlinesAreDrawnInTheRepaintsWithoutSelectionRect) {
  Grid(2, 2);
  const PixelPoint m = Middle(0);
  ASSERT_EQ(Down(m), 0);
  EXPECT_EQ(Drag({m.x + 1, m.y}), kResultRepaint);
  EXPECT_EQ(Drag({m.x + 5, m.y + 2}), kResultRepaint);
  const double* o = Scale(0)->outerRect;
  const std::string moved = FocusRectLine(o[0] + 5, o[2] + 2, o[1] + 5, o[3] + 2);
  const std::vector<std::string> drawn = RepaintFocusRects();
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), moved), drawn.end());
  EXPECT_EQ(Up(), kResultRepaint);
  const std::vector<std::string> after = RepaintFocusRects();  // the selection mark stays
  EXPECT_EQ(std::find(after.begin(), after.end(), moved), after.end());
}

TEST_F(SelectGrid, MoveSelectedPlotsReadsLayoutUnchecked) {
  Grid(2, 2);
  struct Case {
    std::vector<double> layout;
  };
  const Case cases[] = {
      {{}},                       // empty
      {{2, 2, 0}},                // shorter than one entry
      {{5, 5, 0, 0, 0, 0, 0, 0}}, // a grid that is not the instance's
      {{2, 2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},  // two entries of four
      {{2.5, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    double* re = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx(), 1, static_cast<int32_t>(c.layout.size()), &re, nullptr), 0);
    for (size_t i = 0; i < c.layout.size(); ++i) re[i] = c.layout[i];
    ASSERT_EQ(StoreTopValue(rt(), id_, 0, kVarLayout), 0);
    DropValues(ctx(), 0, 1);
    MoveSelectedPlots(rt(), id_, 1, 1, 1, false);
    EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 3}));
  }
  // Shifts far outside the grid move nothing.
  ASSERT_EQ(StoreLayoutVariables(rt(), id_), 0);
  MoveSelectedPlots(rt(), id_, 1, INT32_MIN, INT32_MAX, false);
  MoveSelectedPlots(rt(), id_, 1, 2, 0, false);
  EXPECT_EQ(Plots(), (std::vector<int32_t>{0, 1, 2, 3}));
}

class FreeLayout : public SelectGrid {
 protected:
  void SetUp() override {
    SelectGrid::SetUp();
    Grid(1, 1);
    SetFreeLayout(rt(), id_, true);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0);
    // Select it first: the corners are found among the selected subplots.
    ASSERT_EQ(Down(Middle(0)), kResultRepaint);
    ASSERT_EQ(Up(), kResultRepaint);
    ASSERT_EQ(instance()->selectionMask, 1u);
  }
  std::vector<double> Outer() {
    const double* o = Scale(0)->outerRect;
    return {o[0], o[1], o[2], o[3]};
  }
};

TEST_F(FreeLayout, MovingSnapsTheCornerToTheSpacing) {
  const std::vector<double> before = Outer();
  const PixelPoint m = Middle(0);
  ASSERT_EQ(Down(m), kResultRepaint);
  EXPECT_EQ(Drag({m.x + 13, m.y + 5}), kResultRepaint);
  const std::vector<double> after = Outer();
  const double step = NullGraphicsOutput().layoutUnitX;
  EXPECT_DOUBLE_EQ(std::fmod(after[0], step), 0);
  EXPECT_DOUBLE_EQ(std::fmod(after[2], step), 0);
  EXPECT_DOUBLE_EQ(after[1] - after[0], before[1] - before[0]);  // the size stays
  EXPECT_DOUBLE_EQ(after[3] - after[2], before[3] - before[2]);
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(FreeLayout, ResizingKeepsTheMarginsAndTheSpacing) {
  const std::vector<double> o = Outer();
  ASSERT_EQ(Down({o[1], o[3]}), kResultRepaint);
  EXPECT_EQ(rt()->drag.state, 4);
  EXPECT_EQ(Drag({o[1] - 37, o[3] - 21}), kResultRepaint);
  std::vector<double> r = Outer();
  const double step = NullGraphicsOutput().layoutUnitX;
  EXPECT_DOUBLE_EQ(r[0], o[0]);
  EXPECT_DOUBLE_EQ(std::fmod(r[1] - r[0], step), 0);
  EXPECT_DOUBLE_EQ(std::fmod(r[3] - r[2], step), 0);
  EXPECT_LT(r[1], o[1]);
  // Far past the opposite corner: never smaller than the margins.
  EXPECT_EQ(Drag({o[0] - 500, o[2] - 500}), kResultRepaint);
  r = Outer();
  double mw = 0, mh = 0;
  GetSubplotMarginSize(Scale(0), &mw, &mh);
  EXPECT_GE(r[1] - r[0], mw - 1e-9);
  EXPECT_GE(r[3] - r[2], mh - 1e-9);
  EXPECT_EQ(Up(), kResultRepaint);
}

class Camera3D : public PointerFixture {
 protected:
  void SetUp() override {
    PointerFixture::SetUp();
    Compile("function drawSpace\n  plot3([0 1], [0 1], [0 1]);\nendfunction\n");
    StringRecord(AppRecordKind::kFigure, "Space");
    Handler(AppRecordKind::kDraw, {}, "drawSpace", {}, {});
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    ASSERT_TRUE(IsSubplot3D(Scale()));
  }
  // The horizontal direction toward the view point, degrees (in the
  // orthographic projection the view point is a direction).
  double Azimuth() {
    const SubplotScale* s = Scale();
    EXPECT_NE(s->orthographic, 0);
    return std::atan2(s->viewPoint[1], s->viewPoint[0]) * 180 / 3.14159265358979323846;
  }
};

TEST_F(Camera3D, OrbitAcrossHalfTheFrameTurnsNinetyDegrees) {
  SetMouseActionMode(rt(), kActionDrag);
  const double* f = Scale()->frame;
  const double half = std::fmax(std::fabs(f[1] - f[0]), std::fabs(f[3] - f[2])) / 2;
  const double before = Azimuth();
  const int32_t levels = Levels();
  const PixelPoint c{(f[0] + f[1]) / 2 - half / 2, (f[2] + f[3]) / 2};
  ASSERT_EQ(Down(c), 0);
  EXPECT_EQ(Levels(), levels + 1);
  EXPECT_EQ(Drag({c.x + half / 2, c.y}), kResultRepaint);
  EXPECT_EQ(Drag({c.x + half, c.y}), kResultRepaint);
  double turned = std::fabs(Azimuth() - before);
  if (turned > 180) turned = 360 - turned;
  EXPECT_NEAR(turned, 90, 1e-6);
  EXPECT_EQ(Up(), kResultRepaint);
}

TEST_F(Camera3D, DollyForwardMovesTheCamera) {
  SetOrthographic(Scale(), false);
  SetMouseActionMode(rt(), kActionZoomX);
  const double* f = Scale()->frame;
  const PixelPoint c{(f[0] + f[1]) / 2 + 10, (f[2] + f[3]) / 2};
  const double distance = GetCameraDistance(Scale());
  const double target = Scale()->target[0];
  // Without Shift the target travels with the camera.
  ASSERT_EQ(Down(c), 0);
  EXPECT_EQ(Drag({c.x + 60, c.y}), kResultRepaint);
  EXPECT_NEAR(GetCameraDistance(Scale()), distance, 1e-9);
  EXPECT_NE(Scale()->target[0], target);
  EXPECT_EQ(Up(), kResultRepaint);
  // With Shift the target stays and the distance changes.
  const double moved = Scale()->target[0];
  ASSERT_EQ(Down(c, true), 0);
  EXPECT_EQ(Drag({c.x + 60, c.y}, true), kResultRepaint);
  EXPECT_DOUBLE_EQ(Scale()->target[0], moved);
  EXPECT_GT(std::fabs(GetCameraDistance(Scale()) - distance), 1e-6);
  EXPECT_EQ(Up(true), kResultRepaint);
}

}  // namespace
}  // namespace qel::testing
