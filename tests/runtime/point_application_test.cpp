// The point example run from its file: the first redraw, a drag, the keys,
// the menu items with their generated states, and the mousedown message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interp/calls.h"
#include "engine/value/arg_check.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/event_context.h"
#include "runtime/layout_variables.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/handler_fixture.h"
#include "tests/support/display_list_decoder.h"
#include "tests/support/example_files.h"

namespace qel::testing {
namespace {

class PointFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    text_ = test::ReadExample("point.zv");
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())}, &id, nullptr,
                                  nullptr),
              0)
        << host_.err;
    ASSERT_EQ(id, 0);
    ASSERT_EQ(FindInstanceHeaderRecord(rt(), 0, &header_), 0);
    RunResizeHandler(&host_.runtime, 0, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(&host_.runtime, 0), 0) << host_.err;
  }
  RuntimeHeader* rt() { return host_.rt(); }
  EngineContext* ctx() { return host_.ctx(); }

  // Position of the n-th record of the kind, from the header.
  int32_t Record(AppRecordKind kind, int n = 0) {
    int32_t p = -1;
    for (int k = 0; k <= n; ++k) {
      if (NextRecordOfKind(rt(), 0, &p, Kind(kind)) != 0) return -1;
    }
    return p - header_;
  }
  // The descriptor of a menu item (after its title).
  int32_t MenuDescriptor(int n) {
    const int32_t p = Record(AppRecordKind::kMenu, n);
    AppRecord r;
    if (!ReadInstanceRecord(rt(), 0, p, &r)) return -1;
    return p + static_cast<int32_t>(DescriptorPosition(AppRecords(rt()), r));
  }
  double Value(int32_t id, int32_t levelsBack = 0) {
    if (PushStoredVariable(rt(), 0, levelsBack, id) != 0) return std::nan("");
    double v = std::nan("");
    if (IsLogicalArg(ctx(), 0)) {
      bool b = false;
      if (PopBoolScalar(ctx(), &b) == 0) v = b ? 1 : 0;
      return v;
    }
    (void)PopRealScalar(ctx(), &v);
    return v;
  }
  std::vector<double> List() {
    double* payload = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(rt()), 0, &payload, &length)) return {};
    return std::vector<double>(payload, payload + length);
  }
  // The style of the point's element (the first after the subplot header).
  PlotStyle PointStyle() {
    const std::vector<double> list = List();
    const std::vector<ElementHeader> elements =
        test::DisplayListDecoder(list.data(), static_cast<int64_t>(list.size())).Elements();
    PlotStyle style{};
    if (elements.size() > 1) ReadElementStyle(list.data(), elements[1].start, false, nullptr, &style);
    return style;
  }
  int Call(int32_t descriptor, AppRecordKind kind, bool readPrevious = false) {
    HandlerCall call;
    call.instance = 0;
    call.descriptor = descriptor;
    call.kind = Kind(kind);
    call.readPrevious = readPrevious;
    call.mouseContext = kind >= AppRecordKind::kMouseDown && kind <= AppRecordKind::kDragOut;
    call.subplot = call.mouseContext ? 0 : -1;
    return CallHandler(&host_.runtime, call);
  }
  // The handler of the first mouse record of the kind (behind its element id).
  int CallMouseHandler(AppRecordKind kind, bool readPrevious = false) {
    return Call(Record(kind) + kDescriptorAfterElementAt, kind, readPrevious);
  }
  // The rows of _M as (enabled, checked) pairs.
  std::vector<double> MenuStates() {
    for (int32_t id : {106, 107, 108}) {
      EXPECT_EQ(PushStoredVariable(rt(), 0, 0, id), 0);
    }
    EXPECT_EQ(PushUtf8Text(ctx(), 0, ""), 0);
    EXPECT_EQ(PushEmptyMatrix(ctx()), 0);
    rt()->libraryCallContext.instance = 0;
    int rc = CallFunctionByName(ctx(), "_menuFlags", static_cast<int32_t>(
                                    GetInstanceCodeHandle(rt(), 0)), 5, 3, 0, 0);
    EXPECT_EQ(rc, 0) << host_.err;
    if (rc != 0) return {};
    // _M is on top: as logical bytes in storage order, one (enabled,
    // checked) pair per menu item, as the menu states read it.
    std::vector<double> m;
    int32_t ndims = 0, count = 0, size = 0;
    int32_t dims[8] = {};
    bool isUnsigned = false;
    void* data = nullptr;
    EXPECT_EQ(ConvertArgToLogical(ctx(), 0), 0);
    if (GetIntBlock(ctx(), 0, &ndims, dims, &count, &size, &isUnsigned, &data) == 0 &&
        size == 1) {
      const auto* b = static_cast<const uint8_t*>(data);
      for (int32_t k = 0; k < count; ++k) m.push_back(b[k]);
    }
    DropValues(ctx(), 0, 1);
    DropValues(ctx(), 0, 2);
    return m;
  }

  TestRuntimeHost host_{4 << 20};
  std::string text_;
  int32_t header_ = 0;
};

TEST_F(PointFile, FirstRedrawRunsInitAndDrawsThePointWithItsId) {
  EXPECT_EQ(Value(106), 0.5);
  EXPECT_EQ(Value(107), 0.5);
  EXPECT_EQ(Value(108), 0);
  std::vector<double> list = List();
  ASSERT_EQ(list.size(), 5u + 4 + 8 + 3);
  // Subplot 0, then a polyline of id PT = 1 through (0.5, 0.5).
  const double head[] = {76, -1, -1, 1, 0, 1, 1, 1, 11};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i], head[i]) << i;
  EXPECT_EQ(list[18], 0.5);
  EXPECT_EQ(list[19], 0.5);
  EXPECT_EQ(FindInstance(rt(), 0)->subplots[0].plotId, Record(AppRecordKind::kFigure));
  EXPECT_EQ(FindInstance(rt(), 0)->subplots[0].drawHandler,
            Record(AppRecordKind::kDraw) + kDescriptorAt);
  EXPECT_EQ(host_.err, "");
}

TEST_F(PointFile, DragClampsToTheSquareAndTheKeyPutsItBack) {
  ASSERT_EQ(PushUndoLevel(RuntimeStore(rt()), 0, 0), 0);
  EventContext& e = rt()->eventContext;
  e.hit.x1 = 1.25;
  e.hit.y1 = -0.5;
  e.hit.validMask = kEventX1 | kEventY1;
  // mousedrag PT (x, y) = movePoint(_x1, _y1): the descriptor after the ID.
  ASSERT_EQ(CallMouseHandler(AppRecordKind::kMouseDrag, true), 0) << host_.err;
  EXPECT_EQ(Value(106), 1);
  EXPECT_EQ(Value(107), 0);
  EXPECT_EQ(Value(106, 1), 0.5);
  ASSERT_EQ(RedrawInstance(&host_.runtime, 0), 0);
  std::vector<double> list = List();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[18], 1);
  EXPECT_EQ(list[19], 0);
  // keydown "r" (x, y) = movePoint(0.5, 0.5).
  ASSERT_EQ(OnFigureKeyDown(&host_.runtime, 0, 'r'), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(106), 0.5);
  EXPECT_EQ(Value(107), 0.5);
  // An unhandled digit is the default undo.
  ASSERT_EQ(OnFigureKeyDown(&host_.runtime, 0, '9'), kResultRepaint);
  EXPECT_EQ(Value(106), 1);
}

TEST_F(PointFile, MenuItemsAndTheirGeneratedStates) {
  // Reset disabled (the point is in the middle), Big marker unchecked.
  EXPECT_EQ(MenuStates(), (std::vector<double>{0, 0, 1, 0}));
  // menu "Big marker" _checkmark(big) big = ~big.
  const PlotStyle small = PointStyle();
  ASSERT_EQ(Call(MenuDescriptor(1), AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(108), 1);
  EXPECT_EQ(MenuStates(), (std::vector<double>{0, 0, 1, 1}));
  ASSERT_EQ(RedrawInstance(&host_.runtime, 0), 0);
  // "Big marker" turned the marker red: it makes it twice the default size,
  // the same circle in the same colour.
  const PlotStyle big = PointStyle();
  EXPECT_EQ(small.markerSize, 0);
  EXPECT_EQ(big.markerSize, 16000000);
  EXPECT_EQ(big.marker, small.marker);
  EXPECT_EQ(big.markerEdgeColor, small.markerEdgeColor);
  // Moving the point enables Reset; Reset puts it back.
  EventContext& e = rt()->eventContext;
  e.hit.x1 = 0.2;
  e.hit.y1 = 0.3;
  e.hit.validMask = kEventX1 | kEventY1;
  ASSERT_EQ(CallMouseHandler(AppRecordKind::kMouseDrag), 0) << host_.err;
  EXPECT_EQ(MenuStates(), (std::vector<double>{1, 0, 1, 1}));
  ASSERT_EQ(Call(MenuDescriptor(0), AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(106), 0.5);
  EXPECT_EQ(Value(107), 0.5);
}

TEST_F(PointFile, MousedownShowsItsMessage) {
  ASSERT_EQ(CallMouseHandler(AppRecordKind::kMouseDown), 0) << host_.err;
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_EQ(host_.messages.back(), "dragging");
}

}  // namespace
}  // namespace qel::testing
