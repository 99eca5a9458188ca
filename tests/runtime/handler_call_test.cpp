// The generic handler call and the life cycle around it, on the "point"
// application: x = 0.5, y = 0.5, big = 0; drawPoint(x, y, big) plots the
// point with id 1; (x, y) = movePoint(_x1, _y1) moves it.
#include <cmath>

#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_stack.h"
#include "plot/event_context.h"
#include "plot/plot_frame.h"
#include "runtime/command_line_context.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/layout_variables.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

class PointApp : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    big_ = Variable("big");
    Compile(
        "function (x, y, big) = initPoint\n  x = 0.5; y = 0.5; big = 0;\nendfunction\n"
        "function drawPoint(x, y, big)\n  if big\n    plot(x, y, 'ro', id=1);\n  else\n"
        "    plot(x, y, 'o', id=1);\n  end\nendfunction\n"
        "function (x, y) = movePoint(x1, y1)\n  x = x1; y = y1;\nendfunction\n"
        "function big = toggle(big)\n  big = 1 - big;\nendfunction\n");
    init_ = Handler(AppRecordKind::kInit, {}, "initPoint", {x_, y_, big_}, {});
    figure_ = StringRecord(AppRecordKind::kFigure, "point");
    draw_ = Handler(AppRecordKind::kDraw, {}, "drawPoint", {}, {x_, y_, big_});
    drag_ = Handler(AppRecordKind::kMouseDrag, {static_cast<uint32_t>(-1)}, "movePoint", {x_, y_},
                    {kVarX1, kVarY1});
  }
  int32_t x_ = 0, y_ = 0, big_ = 0;
  int32_t init_ = 0, figure_ = 0, draw_ = 0, drag_ = 0;
};

TEST_F(PointApp, FirstRedrawRunsInitAndDrawsThePoint) {
  RunResizeHandler(handle(), id_, 0, 400, 0, 300);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_EQ(Value(x_), 0.5);
  EXPECT_EQ(Value(y_), 0.5);
  EXPECT_EQ(Value(big_), 0);
  int32_t levels = 0, current = 0;
  ASSERT_TRUE(GetLevelState(store(), id_, &levels, &current));
  EXPECT_EQ(levels, 1);
  std::vector<double> list = List();
  ASSERT_EQ(list.size(), 5u + 4 + 8 + 3);
  const double head[] = {76, -1, -1, 1, 0, 1, 1, 1, 11};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i], head[i]) << i;
  EXPECT_EQ(list[17], 1);
  EXPECT_EQ(list[18], 0.5);
  EXPECT_EQ(list[19], 0.5);
  // The layout variables: one subplot showing the figure.
  std::vector<double> layout = Row(kVarLayout);
  ASSERT_EQ(layout.size(), 8u);
  EXPECT_EQ(layout[0], 1);
  EXPECT_EQ(layout[1], 1);
  EXPECT_EQ(layout[2], figure_);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(layout[i], 0) << i;
  EXPECT_EQ(Elements(kVar3d), 0);
  EXPECT_EQ(instance()->subplots[0].plotId, figure_);
  EXPECT_EQ(instance()->flagWord & (kInstanceRepaint | kInstanceMenuStale | kInstanceRunDraw),
            kInstanceRepaint | kInstanceMenuStale);
  EXPECT_EQ(instance()->initialised, 1);
}

TEST_F(PointApp, DragStepsReadTheLevelBelowTheirOwn) {
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  ASSERT_EQ(PushUndoLevel(store(), id_, 0), 0);
  EventContext& e = rt()->eventContext;
  e.hit.x1 = 0.25;
  e.hit.y1 = 0.75;
  e.hit.validMask = kEventX1 | kEventY1;
  HandlerCall call;
  call.instance = id_;
  call.descriptor = drag_;
  call.kind = Kind(AppRecordKind::kMouseDrag);
  call.mouseContext = true;
  call.readPrevious = true;
  call.name = "mousedrag";
  ASSERT_EQ(CallHandler(handle(), call), 0) << host_.err;
  EXPECT_EQ(Value(x_), 0.25);
  EXPECT_EQ(Value(y_), 0.75);
  EXPECT_EQ(Value(x_, 1), 0.5);
  EXPECT_EQ(rt()->handlerRunning, 0);
  EXPECT_EQ(rt()->drawing.subplot, -1);
}

TEST_F(PointApp, UndoAndRedoKeys) {
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  int32_t key = KeyDown("b", "toggle", {big_}, {big_});
  (void)key;
  ASSERT_EQ(OnFigureKeyDown(handle(), id_, 'b'), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(big_), 1);
  // The redraw took the red marker.
  std::vector<double> list = List();
  ASSERT_GE(list.size(), 9u);
  EXPECT_EQ(list[5], 1);
  // No handler for "9": the default key undoes, "0" redoes.
  ASSERT_EQ(OnFigureKeyDown(handle(), id_, '9'), kResultRepaint);
  EXPECT_EQ(Value(big_), 0);
  ASSERT_EQ(OnFigureKeyDown(handle(), id_, '0'), kResultRepaint);
  EXPECT_EQ(Value(big_), 1);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'q'), kErrUndefElement);
}

TEST_F(PointApp, ANestedTopLevelCallIsRefused) {
  rt()->handlerRunning = 1;
  EXPECT_EQ(Call(draw_, AppRecordKind::kDraw), kCancel);
  rt()->handlerRunning = 0;
}

int AbortNow(void*) { return 1; }

TEST_F(PointApp, AbortNamesTheHandler) {
  Compile("function spin(x)\n  while true\n    x = x + 1;\n  end\nendfunction\n");
  int32_t spin = Handler(AppRecordKind::kDraw, {}, "spin", {}, {x_});
  RuntimeHostServices services = InstalledRuntimeHostServices(rt());
  services.checkAbort = &AbortNow;
  InstallRuntimeHostServices(rt(), services);
  host_.err.clear();
  EXPECT_EQ(Call(spin, AppRecordKind::kDraw, "draw"), 500);
  EXPECT_NE(host_.err.find("in draw handler"), std::string::npos) << host_.err;
  // Said once, by whichever poll saw the request first.
  EXPECT_EQ(host_.err.find("Execution halted"), host_.err.rfind("Execution halted")) << host_.err;
  EXPECT_EQ(rt()->handlerRunning, 0);
  EXPECT_EQ(ctx()->currentFrame, 0);
}

TEST_F(PointApp, UndefinedFunctionIsIllegal) {
  int32_t bad = Handler(AppRecordKind::kDraw, {}, nullptr, {}, {}, kHandlerUndefined);
  EXPECT_EQ(Call(bad, AppRecordKind::kDraw), kIllegal);
  EXPECT_EQ(Call(100000, AppRecordKind::kDraw), kIllegal);  // a descriptor past the records
}

TEST_F(PointApp, NoFunctionCopiesInputsToOutputsInOrder) {
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  int32_t copy =
      Handler(AppRecordKind::kMenu, {}, nullptr, {x_, y_}, {(1 << 30) + 3, (1 << 30) + 4});
  ASSERT_EQ(Call(copy, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(x_), 3);
  EXPECT_EQ(Value(y_), 4);
}

// The plot commands' scenario, drawn by a real draw handler.
TEST_F(PointApp, PlotScenarioThroughADrawHandler) {
  Compile("function drawLines\n  plot([1 2 3]); plot([0 1],[0 1],'r',id=3);\nendfunction\n");
  int32_t lines = StringRecord(AppRecordKind::kFigure, "lines");
  Handler(AppRecordKind::kDraw, {}, "drawLines", {}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  ASSERT_EQ(AssignSubplotPlot(rt(), id_, 0, 0, lines, true), 0);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  std::vector<double> list = List();
  ASSERT_EQ(list.size(), 5u + 19 + 17);
  const double first[] = {1, -1, 1, 15};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[5 + i], first[i]);
  const double second[] = {1, 3, 1, 13};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[24 + i], second[i]);
  EXPECT_EQ(instance()->subplots[0].scale.drawn, 1);
}

class MakeApp : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    z_ = Variable("z");
    runs_ = Variable("runs");
    Compile(
        "function (x, runs) = start\n  x = 1; runs = 0;\nendfunction\n"
        "function y = twice(x)\n  y = 2 * x;\nendfunction\n"
        "function z = plusOne(y)\n  z = y + 1;\nendfunction\n"
        "function r = use(z, runs)\n  r = runs + 1;\nendfunction\n"
        "function x = setX\n  x = 5;\nendfunction\n");
    init_ = Handler(AppRecordKind::kInit, {}, "start", {x_, runs_}, {});
    Handler(AppRecordKind::kMake, {}, "twice", {y_}, {x_});
    Handler(AppRecordKind::kMake, {}, "plusOne", {z_}, {y_});
    use_ = Handler(AppRecordKind::kMenu, {}, "use", {runs_}, {z_, runs_});
    setX_ = Handler(AppRecordKind::kMenu, {}, "setX", {x_}, {});
    ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  }
  int32_t x_ = 0, y_ = 0, z_ = 0, runs_ = 0, init_ = 0, use_ = 0, setX_ = 0;
  int32_t other_ = 0;
};

TEST_F(MakeApp, MakeHandlersRunWhenTheirOutputIsMissingAndAfterInvalidation) {
  EXPECT_TRUE(std::isnan(Value(z_)));
  ASSERT_EQ(Call(use_, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(y_), 2);
  EXPECT_EQ(Value(z_), 3);
  // Changing x discards y and z, transitively.
  ASSERT_EQ(Call(setX_, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_TRUE(std::isnan(Value(y_)));
  EXPECT_TRUE(std::isnan(Value(z_)));
  ASSERT_EQ(Call(use_, AppRecordKind::kMenu), 0);
  EXPECT_EQ(Value(z_), 11);
  // Nothing missing: no make handler runs, and a missing make result never
  // blocks (a single variable invalidated).
  ASSERT_EQ(InvalidateMakeOutputs(rt(), id_, y_, true), 0);
  EXPECT_EQ(Value(y_), 10);
  EXPECT_TRUE(std::isnan(Value(z_)));
  EXPECT_TRUE(NeedMake(rt(), id_, use_, false));
  ASSERT_EQ(RunMakeHandlers(handle(), id_, use_, false, true), 0);
  EXPECT_EQ(Value(z_), 11);
  EXPECT_FALSE(NeedMake(rt(), id_, use_, false));
}

// After every handler with outputs, the search for the make declarations
// that read them walked every record of the application (and cleared the
// marks of every variable), so that the init handlers of an application of
// n variables stepped over n^2 records. The stream now holds an index of
// its make declarations: the records stepped over follow the handlers run.
TEST_F(MakeApp, HandlerOutputsWalkedEveryRecordForTheMakeDeclarations) {
  constexpr int32_t kVariables = 600;
  std::vector<int32_t> values;
  for (int32_t k = 0; k < kVariables; ++k) {
    const int32_t v = Name(("value_" + std::to_string(k)).c_str());
    values.push_back(v);
  }
  // A second application instance loaded as the loader writes it: its
  // variables, one init record each (the literal k stands for its value).
  ASSERT_EQ(CreateInstance(rt(), &other_), 0);
  uint32_t* r = nullptr;
  ASSERT_EQ(AppendAppRecord(rt(), Kind(AppRecordKind::kInstanceHeader), kInstanceHeaderWords, &r),
            0);
  r[kHeaderInstanceAt] = static_cast<uint32_t>(other_);
  r[kHeaderCodeHandleAt] = static_cast<uint32_t>(library_);
  std::memcpy(r + kHeaderNameAt, "many", 5);
  for (int32_t v : values) ASSERT_EQ(AddValueStoreSlot(store(), other_, v, false), 0);
  ASSERT_EQ(AddValueStoreSlot(store(), other_, y_, false), 0);
  ASSERT_EQ(AddValueStoreSlot(store(), other_, x_, false), 0);
  for (int32_t k = 0; k < kVariables; ++k) {
    Handler(AppRecordKind::kInit, {}, nullptr, {values[static_cast<size_t>(k)]},
            {kLiteralIdBound + 1 + k});
  }
  Handler(AppRecordKind::kMake, {}, "twice", {y_}, {values[0]});
  ASSERT_EQ(ClearOwnerValues(store(), other_), 0);

  // Each handler still steps over the records in front of its instance's
  // header a few times (the first instance's six) to find it.
  rt()->recordSteps = 0;
  ASSERT_EQ(RunInitHandlers(handle(), other_), 0) << host_.err;
  EXPECT_LT(rt()->recordSteps, 200u * kVariables);
  int32_t cells = 0;
  uint64_t* data = nullptr;
  ASSERT_EQ(GetStoredValue(store(), other_, 0, values[123], &cells, &data), 0);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(PushSavedValue(ctx(), data), 0);
  double v = 0;
  ASSERT_EQ(GetRealScalarArg(ctx(), 0, &v), 0);
  DropValues(ctx(), 0, 1);
  EXPECT_EQ(v, 123);
  // The first instance's make declarations are still found.
  ASSERT_EQ(Call(setX_, AppRecordKind::kMenu), 0) << host_.err;
  ASSERT_EQ(Call(use_, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(z_), 11);
}

class SpecialOutputs : public HandlerFixture {};

TEST_F(SpecialOutputs, MessageCursorAndKey) {
  int32_t v = Variable("v");
  Compile(
      "function (m, c) = say\n  m = sprintf('hello\\nworld'); c = true;\nendfunction\n"
      "function (v, m) = bad\n  v = 1; m = {1};\nendfunction\n");
  int32_t say = Handler(AppRecordKind::kMenu, {}, "say", {kVarMsg, kVarCursor}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  ASSERT_EQ(Call(say, AppRecordKind::kMenu), 0) << host_.err;
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], "hello");
  EXPECT_EQ(rt()->cursorFlag, 1);
  EXPECT_EQ(instance()->messageShown, 1);

  // A failing "_msg" leaves nothing on the stack and resets the call.
  int32_t bad = Handler(AppRecordKind::kMenu, {}, "bad", {v, kVarMsg}, {});
  int32_t before = 0, after = 0;
  GetDescriptorStackTop(ctx(), &before);
  EXPECT_NE(Call(bad, AppRecordKind::kMenu), 0);
  GetDescriptorStackTop(ctx(), &after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(rt()->handlerRunning, 0);
  EXPECT_EQ(rt()->libraryCallContext.instance, -1);
}

TEST_F(SpecialOutputs, ExportWritesTheMarkerLinesThenTheData) {
  Compile("function (d, t) = exportIt\n  d = [1 2; 3 4]; t = 'ma\"t';\nendfunction\n");
  int32_t ex = Handler(AppRecordKind::kExport, {}, "exportIt", {kVarXData, kVarXDataType}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  rt()->lineEndMode = 1;
  char buffer[256] = {};
  int32_t length = -1;
  HandlerCall call;
  call.instance = id_;
  call.descriptor = ex;
  call.kind = Kind(AppRecordKind::kExport);
  call.linkId = 7;
  call.xdataText = buffer;
  call.xdataCapacity = sizeof buffer;
  call.xdataLength = &length;
  ASSERT_EQ(CallHandler(handle(), call), 0) << host_.err;
  std::string text(buffer, static_cast<size_t>(length));
  std::string expect = "%ZV xdata \"ma't\"\n%ZV link " + std::string(id_ < 10 ? "0" : "") +
                       std::to_string(id_) + " 07\n";
  EXPECT_EQ(text.substr(0, expect.size()), expect);
  EXPECT_EQ(text.substr(expect.size()), "[1,2\n3,4]\n") << text;
}

TEST_F(SpecialOutputs, ImportedXDataRunsOnlyAsASafeExpression) {
  int32_t v = Variable("v");
  int32_t import = Handler(AppRecordKind::kImport, {}, nullptr, {v}, {kVarXData});
  // User code never runs from imported text.
  Compile("function y = one\n  y = 1;\n  disp(9);\nendfunction\n");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  struct Case {
    const char* text;
    int expect;
    double value;
  };
  const Case cases[] = {
      {"%ZV xdata \"m\"\n[1 2 3]", 0, 1},
      {"%ZV xdata \"m\"\n7", 0, 7},
      {"plain text", 0, std::nan("")},
      {"%ZV xdata \"m\"\n1; 2", -1, 0},
      {"%ZV xdata \"m\"\none()", -1, 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    HandlerCall call;
    call.instance = id_;
    call.descriptor = import;
    call.kind = Kind(AppRecordKind::kImport);
    call.xdataText = text.data();
    call.xdataCapacity = static_cast<int32_t>(text.size());
    host_.out.clear();
    int rc = CallHandler(handle(), call);
    if (c.expect < 0) {
      EXPECT_NE(rc, 0) << c.text;
    } else {
      EXPECT_EQ(rc, c.expect) << c.text << host_.err;
    }
    if (c.expect == 0 && !std::isnan(c.value)) {
      EXPECT_EQ(Value(v), c.value) << c.text;
    }
    EXPECT_EQ(host_.out, "") << c.text;
    EXPECT_EQ(ctx()->currentFrame, 0);
  }
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

class OverflowApp : public HandlerFixture {};

// A draw handler whose list does not fit: the memory grows, the attempt is
// repeated without the items of the failed one, and the list is complete.
TEST_F(OverflowApp, ListOverflowGrowsTheMemoryAndRetries) {
  host_.maxBlockSize = 64 << 20;
  int32_t pool = DataPoolLength(DataPool(rt()));
  int32_t n = pool / 2 + 1000;
  Compile("function drawMany(n)\n  plot(1:n, id=3);\nendfunction\n");
  StringRecord(AppRecordKind::kFigure, "many");
  Handler(AppRecordKind::kDraw, {}, "drawMany", {}, {(1 << 30) + n});
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_GT(host_.reallocations, 0);
  std::vector<double> list = List();
  ASSERT_EQ(list.size(), static_cast<size_t>(5 + 4 + 8 + 1 + 2 * n));
  EXPECT_EQ(list[5], 1);
  EXPECT_EQ(list[6], 3);
  EXPECT_EQ(list.back(), n);
  EXPECT_TRUE(IsDataPoolValid(DataPool(rt())));
}

// An output that needed the value store to grow had already released the
// variable's old value: the run repeated after the growth read no input
// ("Undefined element"), and an idle handler's data were lost for good.
// Here every run appends 10,000 numbers to a cell; the store grows several
// times and no run fails.
TEST_F(OverflowApp, AnOutputThatGrowsTheStoreKeepsItsInputForTheRepeatedRun) {
  host_.maxBlockSize = 64 << 20;
  const int32_t c = Variable("c");
  const int32_t n = Variable("n");
  Compile("function (c, n) = start\n  c = {}; n = 0;\nendfunction\n"
          "function (c, n) = grow(c, n)\n  n = n + 1;\n  c{n} = rand(1, 10000);\n"
          "endfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {c, n}, {});
  Handler(AppRecordKind::kIdle, {}, "grow", {c, n}, {c, n});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  const int32_t storeBefore = rt()->storeRegionSize;
  for (int run = 1; run <= 40; ++run) {
    host_.now = run;
    ASSERT_EQ(RunIdleHandler(handle(), id_, false), 0) << "run " << run << ": " << host_.err;
    ASSERT_EQ(Value(n), run);
  }
  EXPECT_GT(rt()->storeRegionSize, storeBefore);
  EXPECT_EQ(instance()->idleState, kIdleOn);
  EXPECT_EQ(host_.err.find("Undefined"), std::string::npos) << host_.err;
  EXPECT_TRUE(HasValue(store(), id_, 0, c));
  EXPECT_TRUE(ValueStoreCountsMatch(store()));
}

// At the memory's maximum, a key or idle handler whose output does not fit
// the value store stopped with no word at all (the overflow of storing its
// outputs was taken for one that growth would mend), while the same
// failure at load was reported. It is reported once, with the handler's
// name, on the error stream and to the host; the variable keeps its value.
// The message named neither the variable nor its need, and spoke of the
// undo buffer for a variable that undo never keeps: it names both, and
// undo only for a variable that undo keeps.
TEST_F(OverflowApp, AnOutputTooLargeAtTheMaximumStoppedUnreported) {
  host_.maxBlockSize = 16 << 20;
  const int32_t big = Variable("big");
  const int32_t n = Variable("n");
  const int32_t trail = Name("trail");
  ASSERT_EQ(AddValueStoreSlot(store(), id_, trail, true), 0);
  // The keys store a copy of big (5.3 MB): the store holds big, its copy
  // and the value it replaces at once, more than the maximum leaves it.
  Compile("function (big, trail, n) = start\n  big = ones(1, 700000); trail = 0; n = 0;\n"
          "endfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {big, trail, n}, {});
  KeyDown("b", nullptr, {big}, {big});
  KeyDown("t", nullptr, {trail}, {big});
  Handler(AppRecordKind::kIdle, {}, nullptr, {big}, {big});
  StringRecord(AppRecordKind::kFigure, "f");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  struct Case {
    char key;  // 0: the idle handler
    const char* handler;
    const char* text;
  };
  const Case cases[] = {
      {'b', "keydown", "Variable 'big' too large for the Undo buffer (needs 5.3 MB)"},
      {0, "idle", "Variable 'big' too large for the Undo buffer (needs 5.3 MB)"},
      {'t', "keydown", "Not enough memory for variable 'trail' (needs 5.3 MB)"},
  };
  for (const Case& c : cases) {
    host_.err.clear();
    host_.handlerErrors.clear();
    host_.now = 5;
    const int rc = c.key == 0 ? RunIdleHandler(handle(), id_, true) : OnFigureKeyDown(handle(), id_, c.key);
    EXPECT_EQ(rc, kErrVarTooLargeForUndo) << host_.err;
    const std::string name = c.handler;
    const std::string text = c.text;
    // The failure says that the memory is at its maximum (this host gives
    // no advice on raising it).
    ASSERT_NE(host_.err.find(text), std::string::npos) << host_.err;
    EXPECT_EQ(host_.err.substr(host_.err.find(text)),
              text + "\nin " + name + " handler\nThe memory is at its maximum, 16.0 MB\n");
    ASSERT_EQ(host_.handlerErrors.size(), 1u);
    EXPECT_EQ(host_.handlerErrors[0],
              text + " in " + name + " handler: the memory is at its maximum, 16.0 MB");
    EXPECT_EQ(Elements(big), 700000);
    EXPECT_EQ(Value(trail), 0);
    EXPECT_EQ(Value(n), 0);
  }
  EXPECT_EQ(instance()->idleState, kIdleOff);
}

// Below the maximum a growth the system refused (the process's memory or
// its address space) ended a handler with the bare message, where the
// console says that the system gave no more: the failure says so, with the
// block's size and maximum, and gives no advice on raising the maximum.
TEST_F(OverflowApp, AGrowthTheSystemRefusedBelowTheMaximumSaysSo) {
  host_.maxBlockSize = 256 << 20;
  host_.reallocate = [](RuntimeHost* self, size_t newSize) -> void* {
    return newSize > (24u << 20) ? nullptr : testing::TestRuntimeHost::MoveBlock(self, newSize);
  };
  host_.maximumAdvice = "MemMax sets it.";
  const int32_t big = Variable("big");
  Compile("function big = start\n  big = 0;\nendfunction\n"
          "function big = grow(big)\n  big = [big, ones(1, 4e6)];\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {big}, {});
  KeyDown("g", "grow", {big}, {big});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  int rc = 0;
  for (int press = 0; press < 8 && rc == 0; ++press) rc = OnFigureKeyDown(handle(), id_, 'g');
  ASSERT_NE(rc, 0) << "the keys never ran out of memory";
  EXPECT_NE(host_.err.find("The system gives no more memory: the block holds "), std::string::npos)
      << host_.err;
  EXPECT_NE(host_.err.find(" of its maximum 256.0 MB"), std::string::npos) << host_.err;
  EXPECT_EQ(host_.err.find("MemMax"), std::string::npos) << host_.err;
  EXPECT_EQ(host_.err.find("at its maximum,"), std::string::npos) << host_.err;
}

// A key whose outputs met a full value store ran again on the values it had
// half stored: one press of (k, y) = (k + 1, 300,000 zeros) gave k = 2, the
// next k = 4. The outputs left are stored once the store has grown, and
// the handler runs once a press, in either order of its outputs.
TEST_F(OverflowApp, OutputsThatGrowTheStoreAreNotStoredTwice) {
  host_.maxBlockSize = 256 << 20;
  const int32_t k = Variable("k");
  const int32_t y = Variable("y");
  const int32_t k2 = Variable("k2");
  const int32_t y2 = Variable("y2");
  Compile("function (k, y, k2, y2) = start\n  k = 0; y = 0; k2 = 0; y2 = 0;\nendfunction\n"
          "function (k, y) = press(k)\n  k = k + 1;\n  y = zeros(1, 300000);\nendfunction\n"
          "function (y, k) = pressSwapped(k)\n  k = k + 1;\n  y = zeros(1, 300000);\n"
          "endfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {k, y, k2, y2}, {});
  KeyDown("a", "press", {k, y}, {k});
  KeyDown("b", "pressSwapped", {y2, k2}, {k2});
  StringRecord(AppRecordKind::kFigure, "f");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  const int32_t growths = host_.reallocations;
  for (int press = 1; press <= 2; ++press) {
    ASSERT_EQ(OnFigureKeyDown(handle(), id_, 'a'), kResultRepaint) << host_.err;
    EXPECT_EQ(Value(k), press);
    EXPECT_EQ(Elements(y), 300000);
    ASSERT_EQ(OnFigureKeyDown(handle(), id_, 'b'), kResultRepaint) << host_.err;
    EXPECT_EQ(Value(k2), press);
    EXPECT_EQ(Elements(y2), 300000);
  }
  EXPECT_GT(host_.reallocations, growths);
  EXPECT_EQ(host_.err.find("handler"), std::string::npos) << host_.err;
}

// A make variable y = (1:300000) * k (2.4 MB) recomputed at each key,
// which counts k up: the presses, then undo as long as the menu offers it,
// each step checked against the value it must restore. The undo steps
// taken.
class UndoGrowthApp : public OverflowApp {
 protected:
  int32_t PressAndUndo(int32_t presses) {
    const int32_t k = Variable("k");
    const int32_t y = Variable("y");
    Compile("function k = start\n  k = 0;\nendfunction\n"
            "function k = press(k)\n  k = k + 1;\nendfunction\n"
            "function y = scaled(k)\n  y = (1:300000) * k;\nendfunction\n"
            "function drawY(y)\n  plot(1, y(end), 'o', id=1);\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {k}, {});
    Handler(AppRecordKind::kMake, {}, "scaled", {y}, {k});
    KeyDown("a", "press", {k}, {k});
    StringRecord(AppRecordKind::kFigure, "f");
    Handler(AppRecordKind::kDraw, {}, "drawY", {}, {y});
    EXPECT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    EXPECT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
    // k and the y made from it; y is not made before the first press.
    auto expect = [&](int32_t value, const std::string& step) {
      EXPECT_EQ(Value(k), value) << step << ": " << host_.err;
      if (value == 0) return;
      const std::vector<double> row = Row(y);
      ASSERT_EQ(row.size(), 300000u) << step << ": " << host_.err;
      EXPECT_EQ(row.back(), 300000.0 * value) << step;
    };
    for (int32_t press = 1; press <= presses; ++press) {
      EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'a'), kResultRepaint) << host_.err;
      expect(press, "press " + std::to_string(press));
    }
    int32_t undone = 0;
    while (CanUndoInstance(rt(), id_) && undone < presses) {
      EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint) << host_.err;
      ++undone;
      expect(presses - undone, "undo " + std::to_string(undone));
    }
    EXPECT_TRUE(ValueStoreCountsMatch(store()));
    return undone;
  }
};

// The value store discarded the oldest undo levels for a value that did not
// fit before it let the block grow (an order made for a store of fixed
// size): five presses left two undo steps, the memory at 18 of 128 MB. The
// store grows first; every press undoes, and nothing says otherwise.
TEST_F(UndoGrowthApp, UndoLevelsWentWhileTheMemoryCouldGrow) {
  host_.maxBlockSize = 128 << 20;
  EXPECT_EQ(PressAndUndo(5), 5);
  for (const std::string& message : host_.messages) {
    EXPECT_EQ(message.find("undo"), std::string::npos) << message;
  }
  EXPECT_EQ(host_.err.find("handler"), std::string::npos) << host_.err;
}

// At the maximum the oldest levels still make room, and the status line
// says so, with the maximum; the steps left undo to their own values.
TEST_F(UndoGrowthApp, UndoLevelsDiscardedAtTheMaximumAreShown) {
  host_.maxBlockSize = 20 << 20;
  const int32_t undone = PressAndUndo(8);
  EXPECT_GE(undone, 1);
  EXPECT_LT(undone, 8);
  bool shown = false;
  for (const std::string& message : host_.messages) {
    if (message.find("discarded") == std::string::npos) continue;
    shown = true;
    EXPECT_TRUE(message.ends_with(
        " discarded to make room: the memory is at its maximum, 20.0 MB"))
        << message;
    EXPECT_TRUE(message.starts_with("1 undo step ") ||
                message.find(" undo steps ") != std::string::npos)
        << message;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(host_.err.find("handler"), std::string::npos) << host_.err;
}

// A key that loads a value of 8 MB through a buffer as large (a file read
// whole, then converted) at the 64 MB maximum: of eight loads one undo step
// was left, the engine keeping the room its buffers had taken while the
// store discarded its levels. The store now takes the engine's free room
// beyond two copies of the value before a level goes; the levels that fit
// stay, each undoes to its own value, and every time levels go the status
// line says how many.
TEST_F(OverflowApp, LoadsAtTheMaximumKeepTheUndoLevelsThatFit) {
  host_.maxBlockSize = 64 << 20;
  const int32_t k = Variable("k");
  const int32_t data = Variable("data");
  Compile("function (k, data) = start\n  k = 0; data = 0;\nendfunction\n"
          "function (k, data) = load(k)\n  k = k + 1;\n  raw = zeros(1, 8e6, 'uint8');\n"
          "  data = double(raw(1:1e6)) + k;\nendfunction\n"
          "function drawIt(data)\n  plot(1, data(end), 'o', id=1);\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {k, data}, {});
  KeyDown("a", "load", {k, data}, {k});
  StringRecord(AppRecordKind::kFigure, "f");
  Handler(AppRecordKind::kDraw, {}, "drawIt", {}, {data});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  constexpr int32_t kLoads = 8;
  for (int32_t load = 1; load <= kLoads; ++load) {
    ASSERT_EQ(OnFigureKeyDown(handle(), id_, 'a'), kResultRepaint) << load << ": " << host_.err;
    ASSERT_EQ(Value(k), load);
  }
  int32_t undone = 0;
  while (CanUndoInstance(rt(), id_)) {
    ASSERT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint) << host_.err;
    ++undone;
    ASSERT_EQ(Value(k), kLoads - undone);
    const std::vector<double> row = Row(data);
    ASSERT_EQ(row.size(), 1000000u);
    EXPECT_EQ(row.back(), kLoads - undone);
  }
  EXPECT_GE(undone, 3);
  // The level of every load and the first one's: those gone were all said.
  int32_t said = 0;
  for (const std::string& message : host_.messages) {
    if (message.find("discarded to make room") == std::string::npos) continue;
    said += std::stoi(message);
  }
  EXPECT_EQ(said, kLoads + 1 - (undone + 1));
  EXPECT_EQ(host_.err.find("handler"), std::string::npos) << host_.err;
}

// An idle handler that counts its batches and appends one to its data
// counted more batches than it held: the count was stored, the data did
// not fit, and the handler ran again on the stored count.
TEST_F(OverflowApp, AnIdleCounterStaysInStepWithItsDataThroughGrowth) {
  host_.maxBlockSize = 256 << 20;
  const int32_t n = Variable("n");
  const int32_t data = Name("data");
  ASSERT_EQ(AddValueStoreSlot(store(), id_, data, true), 0);
  Compile("function (n, data) = start\n  n = 0; data = [];\nendfunction\n"
          "function (n, data) = tick(n, data)\n  n = n + 1;\n"
          "  data = [data, rand(1, 20000)];\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {n, data}, {});
  Handler(AppRecordKind::kIdle, {}, "tick", {n, data}, {n, data});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  const int32_t growths = host_.reallocations;
  for (int run = 1; run <= 30; ++run) {
    host_.now = run;
    ASSERT_EQ(RunIdleHandler(handle(), id_, false), 0) << "run " << run << ": " << host_.err;
    ASSERT_EQ(Value(n), run);
    ASSERT_EQ(Elements(data), 20000 * run);
  }
  EXPECT_GT(host_.reallocations, growths + 2);
}

// At the maximum the regions kept what they had grown to: an idle handler
// appending 2 MB at each step to a variable that undo does not keep failed
// at 24 MB of data in a block of 128 MB ("Variable too large for the Undo
// buffer", the engine's region holding 76 MB it no longer used), or in the
// engine while the value store held its room. Each part takes the room the
// other does not use: the variable grows until its copies at a step (the
// input, the new value, the old and the new stored block) fill the maximum.
TEST_F(OverflowApp, AGrowingVariableTakesTheRoomTheOtherPartDoesNotUse) {
  host_.maxBlockSize = 128 << 20;
  const int32_t n = Variable("n");
  const int32_t data = Name("data");
  ASSERT_EQ(AddValueStoreSlot(store(), id_, data, true), 0);
  Compile("function (n, data) = start\n  n = 0; data = [];\nendfunction\n"
          "function (n, data) = tick(n, data)\n  n = n + 1;\n"
          "  data = [data, rand(1, 250000)];\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {n, data}, {});
  Handler(AppRecordKind::kIdle, {}, "tick", {n, data}, {n, data});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  int32_t runs = 0;
  for (int run = 1; run <= 40; ++run) {
    host_.now = run;
    if (RunIdleHandler(handle(), id_, false) != 0) break;
    runs = run;
    ASSERT_EQ(Value(n), run);
    ASSERT_EQ(Elements(data), 250000 * run);
  }
  // Four copies of the last value held fit; those of the next one not.
  EXPECT_GE(int64_t{runs} * 250000 * 8 * 4, int64_t{128} << 20);
  EXPECT_LT(runs, 40);
  EXPECT_TRUE(ValueStoreCountsMatch(store()));
}

// A variable that a key or an idle handler keeps growing failed at the
// maximum naming another variable: "Data stack overflow for variable 'n'",
// the scalar returned beside it, with nothing of its size, after each
// failed attempt before the run had been reported on its own line. The
// failure names the variable that did not fit and what it needed, once.
// A "_nondumpable" value gives its stored room to the value that replaces
// it: the key's variable reached 24 MB of 128 and now passes 30 MB.
struct GrowingCase {
  const char* name;
  bool idle;          // an idle handler, else a key
  int32_t step;       // doubles appended at each run
  int32_t leastRuns;  // runs that succeed at least
};

class GrowingVariableApp : public OverflowApp,
                           public ::testing::WithParamInterface<GrowingCase> {};

TEST_P(GrowingVariableApp, AGrowingVariableFailsNamingItselfAndItsNeed) {
  const GrowingCase& c = GetParam();
  host_.maxBlockSize = 128 << 20;
  const int32_t n = Variable("n");
  const int32_t data = Name("data");
  ASSERT_EQ(AddValueStoreSlot(store(), id_, data, true), 0);
  Compile("function (n, data) = start\n  n = 0; data = [];\nendfunction\n"
          "function (n, data) = grow(n, data)\n  n = numel(data);\n"
          "  data = [data, zeros(1, " + std::to_string(c.step) + ")];\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {n, data}, {});
  if (c.idle) {
    Handler(AppRecordKind::kIdle, {}, "grow", {n, data}, {n, data});
  } else {
    KeyDown("a", "grow", {n, data}, {n, data});
    StringRecord(AppRecordKind::kFigure, "f");
  }
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  if (!c.idle) {
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  int32_t runs = 0;
  int rc = 0;
  for (int run = 1; run <= 60 && rc == 0; ++run) {
    host_.err.clear();
    host_.now = run;
    rc = c.idle ? RunIdleHandler(handle(), id_, false) : OnFigureKeyDown(handle(), id_, 'a');
    if (rc == kResultRepaint) rc = 0;
    if (rc == 0) runs = run;
  }
  EXPECT_GE(runs, c.leastRuns) << c.name;
  ASSERT_NE(rc, 0) << c.name;
  const std::string& err = host_.err;
  EXPECT_NE(err.find("for variable 'data' (needs "), std::string::npos) << c.name << ": " << err;
  EXPECT_EQ(err.find("'n'"), std::string::npos) << c.name << ": " << err;
  // One report: the message, its handler and the maximum.
  EXPECT_EQ(err.find(" handler"), err.rfind(" handler")) << c.name << ": " << err;
  EXPECT_NE(err.find("The memory is at its maximum, 128.0 MB"), std::string::npos) << err;
  // The variable keeps the value of the last run that succeeded.
  int32_t cells = 0;
  uint64_t* stored = nullptr;
  ASSERT_EQ(GetStoredValue(store(), id_, 0, data, &cells, &stored), 0);
  EXPECT_GE(int64_t{cells}, int64_t{runs} * c.step) << c.name;
  EXPECT_LT(int64_t{cells}, int64_t{runs + 1} * c.step) << c.name;
  EXPECT_TRUE(ValueStoreCountsMatch(store())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(OverflowApp, GrowingVariableApp,
                         ::testing::Values(GrowingCase{"key", false, 1000000, 4},
                                           GrowingCase{"idle", true, 250000, 18}),
                         [](const ::testing::TestParamInfo<GrowingCase>& info) {
                           return std::string(info.param.name);
                         });

// A handler that had written a line and then grew the memory in a function
// of its own ran again from its start and wrote the line twice; a draw
// handler whose plot command grew the pool still did. Growth anywhere runs
// again only the instruction that asked, in a draw handler too.
TEST_F(OverflowApp, GrowthInACalledFunctionDoesNotRunTheHandlerAgain) {
  host_.maxBlockSize = 256 << 20;
  const int32_t n = Variable("n");
  const int32_t m = Variable("m");
  Compile("function t = build(count)\n  t = sprintf('%c', zeros(1, count) + 120);\n"
          "  u = strrep(t, 'x', 'xy');\n  t = [t, 'y'];\nendfunction\n"
          "function (n, m) = start\n  fprintf(1, 'logged\\n');\n  n = numel(build(4200000));\n"
          "  m = 0;\n"
          "endfunction\n"
          "function m = press(m)\n  fprintf(1, 'pressed\\n');\n  m = m + numel(build(4200000));\n"
          "endfunction\n");
  // A draw handler whose list grows the pool in a plot command.
  const int32_t count = DataPoolLength(DataPool(rt())) / 2 + 1000;
  Compile("function drawMany(count)\n  plot(1:count, id=3);\nendfunction\n"
          "function drawLogged(count)\n  fprintf(1, 'drawn\\n');\n  drawMany(count);\n"
          "endfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {n, m}, {});
  KeyDown("p", "press", {m}, {m});
  StringRecord(AppRecordKind::kFigure, "f");
  Handler(AppRecordKind::kDraw, {}, "drawLogged", {}, {(1 << 30) + count});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  EXPECT_EQ(host_.out, "logged\n");
  EXPECT_EQ(Value(n), 4200001);
  host_.out.clear();
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_EQ(host_.out, "drawn\n");
  EXPECT_EQ(List().back(), count);
  const int32_t growths = host_.reallocations;
  host_.out.clear();
  ASSERT_EQ(OnFigureKeyDown(handle(), id_, 'p'), kResultRepaint) << host_.err;
  // The key's redraw draws once as well.
  EXPECT_EQ(host_.out, "pressed\ndrawn\n");
  EXPECT_EQ(Value(m), 4200001);
  EXPECT_GE(host_.reallocations, growths);
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

class InputsApp : public HandlerFixture {
 protected:
  // Each abort poll advances the fake clock by 0.05 s; the busy notices
  // shown so far are forgotten.
  void PollAdvancesTheClock() {
    RuntimeHostServices services = InstalledRuntimeHostServices(rt());
    services.checkAbort = [](void* self) {
      static_cast<TestRuntimeHost*>(self)->now += 0.05;
      return 0;
    };
    services.checkAbortData = &host_;
    InstallRuntimeHostServices(rt(), services);
    host_.busy.clear();
  }
};

// The abort poll advances the fake clock: the busy notice appears after
// 0.5 s, is refreshed every 0.1 s and is taken down at the end. The loop
// polls once every few hundred passes, between slices and within them.
TEST_F(InputsApp, BusyNoticeDuringALongHandler) {
  int32_t v = Variable("v");
  Compile("function v = slow\n  v = 0;\n  for i = 1:30000\n    v = v + 1;\n  end\nendfunction\n");
  int32_t slow = Handler(AppRecordKind::kMenu, {}, "slow", {v}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  PollAdvancesTheClock();
  ASSERT_EQ(Call(slow, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(v), 30000);
  ASSERT_GE(host_.busy.size(), 3u);
  EXPECT_GE(host_.busy[0], 0.5);
  EXPECT_GE(host_.busy[1], host_.busy[0] + 0.1 - 1e-9);
  EXPECT_EQ(host_.busy.back(), -1);
}

// Counts the host's abort checks; each moves the fake clock 4 ms on.
int32_t hostChecks = 0;
int CountHostCheck(void* host) {
  static_cast<TestRuntimeHost*>(host)->now += 0.004;
  ++hostChecks;
  return 0;
}

// Where the loop of HostTurns runs.
enum class LoopEntry { kHandler, kPlainCode, kCommandLine };

class HostTurns : public HandlerFixture, public ::testing::WithParamInterface<LoopEntry> {};

// A handler's loop ran 50-60 times slower than the same function at the
// console: the run stopped at every backward jump for the host's abort
// check and busy notice, one turn of the host per pass of the loop. It
// now stops for them every 10 ms of the host clock and, within a slice, at
// the engine's polls every 503 passes: a few hundred checks for 100,000
// passes, not 100,000. The same in a handler, in an instance's plain code
// and on the command line.
TEST_P(HostTurns, HandlerLoopIsNotOneHostTurnPerPass) {
  const std::string loop = "v = 0;\nfor i = 1:100000\n  v = v + i;\nend\n";
  int32_t v = -1;
  int32_t spin = -1;
  if (GetParam() == LoopEntry::kHandler) {
    v = Variable("v");
    Compile("function v = spin\n" + loop + "endfunction\n");
    spin = Handler(AppRecordKind::kMenu, {}, "spin", {v}, {});
  } else if (GetParam() == LoopEntry::kPlainCode) {
    StringRecord(AppRecordKind::kPlainCode, loop + "fprintf('%d\\n', v);\n");
  }
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  RuntimeHostServices services = InstalledRuntimeHostServices(rt());
  services.checkAbort = &CountHostCheck;
  services.checkAbortData = &host_;
  InstallRuntimeHostServices(rt(), services);
  hostChecks = 0;
  host_.out.clear();
  const std::string line = loop + "fprintf('%d\\n', v);\n";
  switch (GetParam()) {
    case LoopEntry::kHandler:
      ASSERT_EQ(Call(spin, AppRecordKind::kMenu), 0) << host_.err;
      EXPECT_EQ(Value(v), 100000.0 * 100001 / 2);
      break;
    case LoopEntry::kPlainCode:
      ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
      EXPECT_NE(host_.out.find("5000050000"), std::string::npos) << host_.out;
      break;
    case LoopEntry::kCommandLine:
      rt()->currentInstance = id_;
      ASSERT_EQ(ExecuteCommandLine(handle(), line.c_str(), static_cast<int32_t>(line.size())), 0)
          << host_.err;
      EXPECT_NE(host_.out.find("5000050000"), std::string::npos) << host_.out;
      break;
  }
  EXPECT_GE(hostChecks, 100000 / kAbortPollPasses);
  EXPECT_LE(hostChecks, 2 * 100000 / kAbortPollPasses);
}

INSTANTIATE_TEST_SUITE_P(Entries, HostTurns,
                         ::testing::Values(LoopEntry::kHandler, LoopEntry::kPlainCode,
                                           LoopEntry::kCommandLine));

// A handler whose time went into a library solver calling the user's
// function (no loop of its own) showed no busy notice: the notice came
// only between the slices of the handler's run. The solver's polls keep
// it going.
TEST_F(InputsApp, BusyNoticeWhileALibrarySolverRuns) {
  int32_t v = Variable("v");
  Compile(
      "function v = integrate\n"
      "  [t, y] = ode45(@(t, y) -y, [0 1], 1, odeset('RelTol', 1e-9));\n"
      "  v = numel(t);\nendfunction\n");
  int32_t integrate = Handler(AppRecordKind::kMenu, {}, "integrate", {v}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  PollAdvancesTheClock();
  ASSERT_EQ(Call(integrate, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_GT(Value(v), 10);
  ASSERT_GE(host_.busy.size(), 3u);
  EXPECT_GE(host_.busy[0], 0.5);
  EXPECT_EQ(host_.busy.back(), -1);
}

// An integration that stopped short said so only on the error stream, if
// at all: a warning while a handler runs shows in the status line too (its
// first line), and the error stream has it whole.
TEST_F(InputsApp, WarningsShowInTheStatusLine) {
  int32_t v = Variable("v");
  Compile(
      "function v = stiff\n"
      "  [t, y] = ode45(@(t, y) [y(2); 1000 * (1 - y(1)^2) * y(2) - y(1)], [0 300], [2; 0]);\n"
      "  v = numel(t);\nendfunction\n"
      "function v = twoLines\n  warning('first line\\nsecond'); v = 2;\nendfunction\n");
  int32_t stiff = Handler(AppRecordKind::kMenu, {}, "stiff", {v}, {});
  int32_t twoLines = Handler(AppRecordKind::kMenu, {}, "twoLines", {v}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  host_.messages.clear();
  host_.err.clear();
  ASSERT_EQ(Call(stiff, AppRecordKind::kMenu), 0) << host_.err;
  EXPECT_EQ(Value(v), 1);  // the results are kept
  static constexpr char kShort[] =
      "ode45: the step fell below MinStep at t = 0; the results end there";
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], kShort);
  EXPECT_NE(host_.err.find(kShort), std::string::npos) << host_.err;
  ASSERT_EQ(Call(twoLines, AppRecordKind::kMenu), 0) << host_.err;
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[1], "first line...");
  EXPECT_NE(host_.err.find("first line\nsecond"), std::string::npos) << host_.err;
}

// A NUL in a handler's warning or error cut the status line there, and the
// error stream had its controls raw: both keep the text whole, with its
// NUL and control characters as escapes.
TEST_F(InputsApp, StatusLineAndErrorStreamShowNulAndControlsAsEscapes) {
  int32_t v = Variable("v");
  Compile(
      "function v = warns\n  warning(['w' 0 'x' 27 '[2J']); v = 1;\nendfunction\n"
      "function v = fails\n  error(['e' 0 'f' 7]); v = 2;\nendfunction\n");
  int32_t warns = Handler(AppRecordKind::kMenu, {}, "warns", {v}, {});
  int32_t fails = Handler(AppRecordKind::kMenu, {}, "fails", {v}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  host_.messages.clear();
  host_.handlerErrors.clear();
  host_.err.clear();
  ASSERT_EQ(Call(warns, AppRecordKind::kMenu), 0) << host_.err;
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], "w\\x00x\\x1B[2J");
  EXPECT_NE(host_.err.find("w\\x00x\\x1B[2J\n"), std::string::npos) << host_.err;
  host_.err.clear();
  EXPECT_NE(Call(fails, AppRecordKind::kMenu), 0);
  ASSERT_FALSE(host_.handlerErrors.empty());
  EXPECT_EQ(host_.handlerErrors.back().substr(0, 10), "e\\x00f\\x07") << host_.handlerErrors.back();
  EXPECT_NE(host_.err.find("e\\x00f\\x07"), std::string::npos) << host_.err;
}

TEST_F(InputsApp, SpecialInputs) {
  int32_t v = Variable("v");
  Compile("function v = one(a)\n  v = a;\nendfunction\n");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  RunResizeHandler(handle(), id_, 0, 400, 300, 0);
  struct Case {
    int32_t id;
    double expect;
  };
  const Case cases[] = {
      {kVarFd, 1}, {kVarWidth, 400}, {kVarHeight, 300}, {(1 << 30) + 12, 12},
      {-(1 << 30) - 5, -5},
  };
  for (const Case& c : cases) {
    int32_t h = Handler(AppRecordKind::kMenu, {}, "one", {v}, {c.id});
    ASSERT_EQ(Call(h, AppRecordKind::kMenu), 0) << c.id << host_.err;
    EXPECT_EQ(Value(v), c.expect) << c.id;
  }
  // Without a mouse context the event variables are empty.
  int32_t x = Handler(AppRecordKind::kMenu, {}, "one", {v}, {kVarX});
  ASSERT_EQ(Call(x, AppRecordKind::kMenu), 0);
  EXPECT_EQ(Elements(v), 0);
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

using HandlerMessageLayout = HandlerFixture;

// The status line cut an option fault's message before its place: the list
// of accepted options came first, then the location and the handler. The
// place and the handler now stand after the option, the list last.
TEST_F(HandlerMessageLayout, AnOptionListComesAfterThePlaceAndTheHandler) {
  struct Case {
    const char* call;
    const char* start;  // the status line up to its list
    const char* list;   // how the list ends the line
  };
  const Case cases[] = {
      {"plot(1:3, Marker='zz');",
       "Unknown option: Marker='zz' (_ZV_test/drawCase;%d) in draw handler",
       " is none of '.', 'o', 'x', '+', '*', '^', 'v', '<', '>', '<>', '[', '[]'"},
      {"plot(1:3, LineStyle=3);",
       "Unknown option: LineStyle (1 number) (_ZV_test/drawCase;%d) in draw handler",
       " takes a text, one of '_', '-', ':', '!'"},
      {"plot(1:3, Nonesuch=3);",
       "Unknown option: Nonesuch (_ZV_test/drawCase;%d) in draw handler",
       " is none of 'ArrowEnd', 'ArrowStart', 'Color',"},
      // A message without a list keeps its place at its end, or before the
      // name of what failed.
      {"plot(1:3, 'rq');",
       "Unknown option: unknown style letter 'q' (_ZV_test/drawCase;%d) in draw handler", ""},
      {"colormap('zz');", "Bad size (_ZV_test/drawCase;%d) 'colormap' in draw handler", ""},
  };
  // One draw handler runs the case a key picks: case k on line k + 2.
  const int32_t k = Variable("k");
  std::string source = "function drawCase(k)\n  if k == 0\n";
  int32_t count = 0;
  for (const Case& c : cases) {
    source += "  elseif k == " + std::to_string(++count) + ", " + c.call + "\n";
  }
  source += "  end\nendfunction\nfunction k = pick(n)\n  k = n;\nendfunction\n";
  Compile(source);
  Handler(AppRecordKind::kInit, {}, "pick", {k}, {1 << 30});
  for (int32_t i = 1; i <= count; ++i) {
    KeyDown(std::to_string(i).c_str(), "pick", {k}, {(1 << 30) + i});
  }
  StringRecord(AppRecordKind::kFigure, "f");
  Handler(AppRecordKind::kDraw, {}, "drawCase", {}, {k});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  int32_t index = 0;
  for (const Case& c : cases) {
    ++index;
    std::string start = c.start;
    start.replace(start.find("%d"), 2, std::to_string(index + 2));
    host_.handlerErrors.clear();
    host_.err.clear();
    (void)OnFigureKeyDown(handle(), id_, static_cast<char>('0' + index));
    EXPECT_NE(RedrawInstance(handle(), id_), 0) << c.call;
    ASSERT_FALSE(host_.handlerErrors.empty()) << c.call;
    EXPECT_EQ(host_.handlerErrors.back().substr(0, start.size() + std::strlen(c.list)),
              start + c.list);
    // On the error stream the message stays whole, its place before the
    // list as well.
    const std::string place = start.substr(0, start.find(" in draw"));
    EXPECT_NE(host_.err.find(place + c.list), std::string::npos) << host_.err;
  }
}

}  // namespace
}  // namespace qel::testing
