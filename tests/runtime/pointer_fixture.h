// Applications for the pointer tests: a runtime that may grow, a point
// that the mouse drags, helpers for pixel positions and undo levels, a
// graphics output that records its selectionRect calls, and a test
// built-in that cancels the handler that calls it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/value_stack.h"
#include "fuzz/recording_output.h"
#include "plot/event_context.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "runtime/figure_painting.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/pointer_drag.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/text_field_edit.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {

struct PixelPoint {
  double x, y;
};

class PointerFixture : public HandlerFixture {
 protected:
  void SetUp() override {
    host_.maxBlockSize = 256 << 20;  // handlers may grow the block
    HandlerFixture::SetUp();
    testLibrary_[0].function = &TestCancel;
    testLibrary_[0].selector = reinterpret_cast<uintptr_t>(&host_.runtime);
    std::strcpy(testLibrary_[0].name, "testcancel");
    testLibrary_[0].narginMin = 0;
    testLibrary_[0].narginMax = 1;
    testLibrary_[1] = LibraryFunctionRecord{};
    ASSERT_EQ(RegisterLibraryTable(ctx(), testLibrary_, false), 0);
    recording_ = NullGraphicsOutput();
    recording_.selectionRect = &RecordSelectionRect;
  }

  // testcancel(flag): returns the code of `cancel`; a false flag asks the
  // dispatchers to go on as if the handler had succeeded.
  static int TestCancel(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t handle) {
    double flag = 1;
    if (nargin == 1 && PopRealScalar(ctx, &flag) != 0) return 45;
    if (flag == 0) (*reinterpret_cast<RuntimeHeader**>(handle))->cancelRequested = 1;
    return 402;
  }

  // The point application: x and y start at 0.5; the figure "Point" plots
  // them with id 1 in the unit square; mousedown shows "dragging",
  // mousedrag moves the point to the pointer.
  void BuildPointApp() {
    x_ = Variable("x");
    y_ = Variable("y");
    Compile(
        "function (x, y) = start\n  x = 0.5; y = 0.5;\nendfunction\n"
        "function drawPoint(x, y)\n  scale([0 1 0 1]);\n  plot(x, y, 'o', id=1);\nendfunction\n"
        "function m = downMessage\n  m = 'dragging';\nendfunction\n"
        "function (x, y) = movePoint(px, py)\n"
        "  x = min(max(px, 0), 1); y = min(max(py, 0), 1);\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_}, {});
    pointFigure_ = StringRecord(AppRecordKind::kFigure, "Point");
    Handler(AppRecordKind::kDraw, {}, "drawPoint", {}, {x_, y_});
    Handler(AppRecordKind::kMouseDown, {1}, "downMessage", {kVarMsg}, {});
    Handler(AppRecordKind::kMouseDrag, {1}, "movePoint", {x_, y_}, {kVarX1, kVarY1});
  }

  // Init, a 400 x 300 figure, the first drawing.
  void Start() {
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    RunResizeHandler(handle(), id_, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }

  SubplotScale* Scale(int32_t subplot = 0) { return &instance()->subplots[subplot].scale; }

  PixelPoint Pixel(double x, double y, int32_t subplot = 0) {
    PixelPoint p{};
    DataToPixel(Scale(subplot), &x, &y, nullptr, 1, &p.x, &p.y, nullptr);
    return p;
  }
  // The middle of a subplot's outer rectangle.
  PixelPoint Middle(int32_t subplot) {
    const double* o = Scale(subplot)->outerRect;
    return {(o[0] + o[1]) / 2, (o[2] + o[3]) / 2};
  }

  int32_t Levels() {
    int32_t count = 0, current = 0;
    EXPECT_TRUE(GetLevelState(store(), id_, &count, &current));
    return count;
  }

  int Down(PixelPoint p, bool shift = false) {
    return OnFigureMouseDown(handle(), id_, p.x, p.y, shift);
  }
  int Drag(PixelPoint p, bool shift = false) {
    return OnFigureMouseDrag(handle(), id_, p.x, p.y, shift);
  }
  int Up(bool shift = false) { return OnFigureMouseUp(handle(), id_, shift); }

  // The focusRect calls of one full repaint through an output without
  // selectionRect, as the shell's: rubber bands and selection marks. The
  // output in force before comes back.
  std::vector<std::string> RepaintFocusRects() {
    test::RecordingOutput rec;
    rec.output.selectionRect = nullptr;
    const DrawTarget before = rt()->drawTarget;
    SetGraphicsOutput(rt(), &rec.output);
    SetDrawingContext(rt(), rec.user());
    DrawInstanceFigures(rt(), id_);
    SetGraphicsOutput(rt(), before.out);
    SetDrawingContext(rt(), before.user);
    std::vector<std::string> found;
    for (const std::string& line : rec.lines) {
      if (line.rfind("focusRect", 0) == 0) found.push_back(line);
    }
    return found;
  }
  // A focusRect call as the recording output writes it.
  static std::string FocusRectLine(double x0, double y0, double x1, double y1) {
    return "focusRect " + test::FormatPixel(x0) + "," + test::FormatPixel(y0) + " " +
           test::FormatPixel(x1) + "," + test::FormatPixel(y1);
  }

  // Draws through the recording output from now on.
  void UseRecordingOutput() {
    SetGraphicsOutput(rt(), &recording_);
    SetDrawingContext(rt(), &calls_);
  }
  static void RecordSelectionRect(double x0, double y0, double x1, double y1, int32_t show,
                                  void* user) {
    auto* calls = static_cast<std::vector<std::string>*>(user);
    calls->push_back((show != 0 ? "show " : "hide ") + std::to_string(std::lround(x0)) + " " +
                     std::to_string(std::lround(y0)) + " " + std::to_string(std::lround(x1)) +
                     " " + std::to_string(std::lround(y1)));
  }

  LibraryFunctionRecord testLibrary_[2] = {};
  GraphicsOutput recording_{};
  std::vector<std::string> calls_;
  int32_t x_ = 0, y_ = 0, pointFigure_ = 0;
};

}  // namespace qel::testing
