// Init, terminate, watch, key and idle handlers, the drawing frame and the
// default figure keys.
#include <algorithm>
#include <cmath>

#include "engine/value/numeric_array.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/event_context.h"
#include "plot/plot_frame.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/figure_painting.h"
#include "runtime/layout_variables.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

class CounterApp : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    n_ = Variable("n");
    k_ = Variable("k");
    w_ = Variable("w");
    Compile(
        "function (n, k, w) = start\n  n = 0; k = ''; w = 0;\nendfunction\n"
        "function n = tick(n)\n  n = n + 1;\nendfunction\n"
        "function (n, r) = tickRate(n)\n  n = n + 1; r = 2;\nendfunction\n"
        "function n = fail(n)\n  error('no');\nendfunction\n"
        "function k = keyText(key)\n  k = key;\nendfunction\n"
        "function w = watched(w)\n  w = w + 1;\nendfunction\n"
        "function plotNothing\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {n_, k_, w_}, {});
    figure_ = StringRecord(AppRecordKind::kFigure, "one");
    Handler(AppRecordKind::kDraw, {}, "plotNothing", {}, {});
  }
  // The text stored in k.
  std::string KeyText() {
    int32_t cells = 0;
    uint64_t* data = nullptr;
    if (GetStoredValue(store(), id_, 0, k_, &cells, &data) != 0 || data == nullptr) return "?";
    EXPECT_EQ(PushSavedValue(ctx(), data), 0);
    char buffer[16] = {};
    int32_t length = 0;
    EXPECT_EQ(PopStringToBuffer(ctx(), buffer, sizeof buffer, &length), 0);
    return std::string(buffer, static_cast<size_t>(length));
  }
  // Runs an idle handler `work` that counts in n and returns `rate` as its
  // period, taking workMs of the clock, at the view's 20 ms ticks for three
  // seconds; a tick missed while the handler ran comes once, at the first
  // tick time after its end. lateSeconds(tick) is how late the clock is read
  // at a tick. Returns the handler's runs.
  template <typename Late>
  double RunIdleTicks(int workMs, const char* rate, Late lateSeconds) {
    Compile(std::string("function (n, r) = work(n)\n  n = n + 1; r = ") + rate +
            "; fprintf(1, 'w');\nendfunction\n");
    Handler(AppRecordKind::kIdle, {}, "work", {n_, kVarIdleRate}, {n_});
    EXPECT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
    host_.secondsOfWork = workMs / 1000.0;
    int64_t tickMs = 20;
    for (int tick = 0; tickMs <= 3000; ++tick) {
      host_.now = static_cast<double>(tickMs) / 1000 + lateSeconds(tick);
      EXPECT_GE(RunIdleIfNotBusy(handle(), id_), 0) << host_.err;
      const auto nowMs = static_cast<int64_t>(std::llround(host_.now * 1000));
      tickMs = std::max(tickMs + 20, (nowMs + 19) / 20 * 20);
    }
    EXPECT_EQ(host_.err, "");
    return Value(n_);
  }
  int32_t n_ = 0, k_ = 0, w_ = 0, figure_ = 0;
};

TEST_F(CounterApp, IdleRunsAtTheFirstTickThenByPeriodAndStopsOnError) {
  Handler(AppRecordKind::kIdle, {}, "tick", {n_}, {n_});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  EXPECT_EQ(instance()->idleState, kIdleOn);
  host_.now = 1;
  EXPECT_EQ(RunIdleIfNotBusy(handle(), id_), kResultRepaint);
  EXPECT_EQ(Value(n_), 1);
  EXPECT_DOUBLE_EQ(GetNextIdleTime(rt(), id_), 1.1);
  host_.now = 1.05;
  EXPECT_EQ(RunIdleIfNotBusy(handle(), id_), 0);
  EXPECT_EQ(Value(n_), 1);
  host_.now = 1.1;
  EXPECT_EQ(RunIdleHandler(handle(), id_, false), 0);
  EXPECT_EQ(Value(n_), 2);
  // Busy: a tick while a handler runs does nothing.
  host_.now = 5;
  rt()->handlerRunning = 1;
  EXPECT_EQ(RunIdleIfNotBusy(handle(), id_), 0);
  rt()->handlerRunning = 0;
  EXPECT_EQ(Value(n_), 2);
}

TEST_F(CounterApp, IdleRateSetsThePeriod) {
  Handler(AppRecordKind::kIdle, {}, "tickRate", {n_, kVarIdleRate}, {n_});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  host_.now = 3;
  EXPECT_EQ(RunIdleHandler(handle(), id_, false), 0);
  EXPECT_DOUBLE_EQ(GetNextIdleTime(rt(), id_), 5);
  EXPECT_EQ(instance()->idleMode, 1);
  host_.now = 4.9;
  EXPECT_EQ(RunIdleHandler(handle(), id_, false), 0);
  EXPECT_EQ(Value(n_), 1);
  host_.now = 5;
  EXPECT_EQ(RunIdleHandler(handle(), id_, false), 0);
  EXPECT_EQ(Value(n_), 2);
}

// The shell's view timer asks for idle processing every 20 ms; the clock
// decides which ticks run the handler: every 0.1 s by default, every 0.5 s
// when the handler asks for that rate by its output or by _idletime. Without
// the clock every tick ran it (50 runs a second).
struct IdleTickCase {
  const char* function;
  bool rateOutput;      // the handler's second output goes to _idlerate
  int minRuns, maxRuns;  // in three seconds of ticks
};

class IdleTicks : public CounterApp, public ::testing::WithParamInterface<IdleTickCase> {};

TEST_P(IdleTicks, TheClockSpacesTheRunsOfTheIdleHandler) {
  const IdleTickCase& c = GetParam();
  Compile("function (n, r) = halfRate(n)\n  n = n + 1; r = 0.5;\nendfunction\n"
          "function n = halfTime(n)\n  n = n + 1; _idletime(0.5);\nendfunction\n");
  if (c.rateOutput) {
    Handler(AppRecordKind::kIdle, {}, c.function, {n_, kVarIdleRate}, {n_});
  } else {
    Handler(AppRecordKind::kIdle, {}, c.function, {n_}, {n_});
  }
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0) << host_.err;
  for (int tick = 1; tick <= 150; ++tick) {
    host_.now = tick * 0.02;
    ASSERT_GE(RunIdleIfNotBusy(handle(), id_), 0);
  }
  EXPECT_EQ(host_.err, "");
  EXPECT_GE(Value(n_), c.minRuns);
  EXPECT_LE(Value(n_), c.maxRuns);
}

// A period counts from a run's start to the first tick at or after its end,
// so 20 ms ticks may stretch it by one tick.
INSTANTIATE_TEST_SUITE_P(CounterApp, IdleTicks,
                         ::testing::Values(IdleTickCase{"tick", false, 25, 31},
                                           IdleTickCase{"halfRate", true, 6, 7},
                                           IdleTickCase{"halfTime", false, 6, 7}));

// An idle handler that worked 20 ms and asked for 1/30 s ran 16.7 times a
// second, half the rate it asked: its period was counted from the end of its
// run, so that its own time was added to it. Counted from the start, the
// view's 20 ms ticks round 33 ms up to 40 ms (25 runs a second), and a
// handler that overran its period runs again at the next tick.
struct IdleWorkCase {
  int workMs;            // the handler's own time
  const char* rate;      // its _idlerate
  int minRuns, maxRuns;  // in three seconds of ticks
};

class IdleWork : public CounterApp, public ::testing::WithParamInterface<IdleWorkCase> {};

TEST_P(IdleWork, IdleHandlersRanAtHalfTheRateAsked) {
  const IdleWorkCase& c = GetParam();
  const double runs = RunIdleTicks(c.workMs, c.rate, [](int) { return 0.0; });
  EXPECT_GE(runs, c.minRuns);
  EXPECT_LE(runs, c.maxRuns);
}

INSTANTIATE_TEST_SUITE_P(CounterApp, IdleWork,
                         ::testing::Values(IdleWorkCase{20, "1/30", 74, 76},
                                           IdleWorkCase{5, "1/30", 74, 76},
                                           IdleWorkCase{0, "1/30", 74, 76},
                                           IdleWorkCase{50, "1/30", 49, 51},
                                           IdleWorkCase{20, "0.2", 15, 15}));

// A period of whole ticks (1/50 s, 1/25 s) ran at 30 and 19 runs a second
// in the packed program, not at 50 and 25: the view's timer comes a little
// early or late, and the clock is read after the tick's dispatch, so the
// tick that ends the period read a moment before the run's start plus the
// period, and the run waited one tick more. A tick that comes within the
// timer's slack of the time asked runs the handler.
struct IdleJitterCase {
  int workMs;            // the handler's own time
  const char* rate;      // its _idlerate
  int minRuns, maxRuns;  // in three seconds of ticks
};

class IdleJitter : public CounterApp, public ::testing::WithParamInterface<IdleJitterCase> {};

TEST_P(IdleJitter, WholeTickPeriodsLostATickToTheTimersJitter) {
  const IdleJitterCase& c = GetParam();
  // Ticks every 20 ms, read up to 1.5 ms late in turn: 0, 1.5, 0.5, 1 ms.
  constexpr double kLate[] = {0, 0.0015, 0.0005, 0.001};
  const double runs = RunIdleTicks(c.workMs, c.rate, [&](int tick) { return kLate[tick % 4]; });
  EXPECT_GE(runs, c.minRuns);
  EXPECT_LE(runs, c.maxRuns);
}

INSTANTIATE_TEST_SUITE_P(CounterApp, IdleJitter,
                         ::testing::Values(IdleJitterCase{0, "1/50", 149, 150},
                                           IdleJitterCase{5, "1/50", 149, 150},
                                           IdleJitterCase{0, "1/25", 74, 76},
                                           IdleJitterCase{10, "1/25", 74, 76},
                                           IdleJitterCase{0, "1/30", 74, 76},
                                           IdleJitterCase{0, "0.1", 29, 31},
                                           // Only the jitter is forgiven: a
                                           // period past a tick by more runs
                                           // a tick later.
                                           IdleJitterCase{0, "0.025", 74, 76}));

TEST_F(CounterApp, IdleAmountNeverDividesByZero) {
  Compile("function a = amount\n  a = 0;\nendfunction\n"
          "function a = whole\n  a = 5;\nendfunction\n");
  int32_t idle = Handler(AppRecordKind::kIdle, {}, "amount", {kVarIdleAmount}, {});
  (void)idle;
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  host_.now = 2;
  EXPECT_EQ(RunIdleHandler(handle(), id_, false), 0);
  EXPECT_EQ(instance()->idleMode, 2);
  EXPECT_DOUBLE_EQ(GetNextIdleTime(rt(), id_), 2.1);
}

TEST_F(CounterApp, IdleErrorStopsIdleProcessing) {
  Handler(AppRecordKind::kIdle, {}, "fail", {n_}, {n_});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  host_.now = 1;
  EXPECT_NE(RunIdleHandler(handle(), id_, true), 0);
  EXPECT_EQ(instance()->idleState, kIdleOff);
  host_.now = 10;
  EXPECT_EQ(RunIdleHandler(handle(), id_, true), 0);
}

TEST_F(CounterApp, KeysMatchTheirTextAndTheLastCatchAllWins) {
  KeyDown("", "keyText", {n_}, {kVarFd});  // replaced by the next catch-all
  KeyDown("", "keyText", {k_}, {kVarKey});
  KeyDown("\xEF\x9C\x80", "keyText", {k_}, {kVarKey});  // U+F700, "up"
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, kKeyUp), kResultRepaint) << host_.err;
  EXPECT_EQ(KeyText(), "up");
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'a'), kResultRepaint);
  EXPECT_EQ(KeyText(), "a");
  EXPECT_EQ(Value(n_), 0);
  // Each handled key left one undo level.
  int32_t levels = 0, current = 0;
  ASSERT_TRUE(GetLevelState(store(), id_, &levels, &current));
  EXPECT_EQ(levels, 3);
}

// A key text was read by a decoder that took overlong forms: "C0 AF" matched
// the '/' key, so bytes no check saw as '/' chose its handler.
TEST_F(CounterApp, AnOverlongKeyTextMatchedItsAsciiKey) {
  KeyDown("", "keyText", {k_}, {kVarKey});
  KeyDown("\xC0\xAF", "fail", {n_}, {n_});
  KeyDown("\xE0\x80\xAF", "fail", {n_}, {n_});
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '/'), kResultRepaint) << host_.err;
  EXPECT_EQ(KeyText(), "/");
}

TEST_F(CounterApp, AFailingKeyHandlerLeavesNoUndoLevel) {
  KeyDown("x", "fail", {n_}, {n_});
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  host_.err.clear();
  EXPECT_NE(OnFigureKeyDown(handle(), id_, 'x'), 0);
  EXPECT_NE(host_.err.find("in keydown handler"), std::string::npos) << host_.err;
  int32_t levels = 0, current = 0;
  ASSERT_TRUE(GetLevelState(store(), id_, &levels, &current));
  EXPECT_EQ(levels, 1);
}

// Errors of draw, key, mouse and idle handlers went only to the error
// stream, which the user of a packed program never sees. The host is told
// each one with its place and handler, and told when a user's action after
// it succeeded; draws and idle runs that succeed tell nothing.
TEST_F(CounterApp, HandlerErrorsWentOnlyToTheErrorStream) {
  KeyDown("x", "fail", {n_}, {n_});
  KeyDown("a", "tick", {n_}, {n_});
  Handler(AppRecordKind::kIdle, {}, "fail", {n_}, {n_});
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_TRUE(host_.handlerErrors.empty());
  EXPECT_NE(OnFigureKeyDown(handle(), id_, 'x'), 0);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'a'), kResultRepaint) << host_.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  host_.now = 1;
  EXPECT_NE(RunIdleHandler(handle(), id_, true), 0);
  EXPECT_EQ(instance()->idleState, kIdleOff);
  EXPECT_EQ(host_.handlerErrors,
            (std::vector<std::string>{"no (_ZV_test/fail;11) in keydown handler", "(over)",
                                      "no (_ZV_test/fail;11) in idle handler"}));
}

TEST_F(CounterApp, WatchRunsWhenAWatchedVariableHasAValue) {
  Compile("function z = none\n  z = [];\nendfunction\n");
  int32_t other = Variable("other");
  // [43, length, count, ids..., descriptor]: watching "other", then "_all".
  Handler(AppRecordKind::kWatch, {1, static_cast<uint32_t>(other)}, "watched", {w_}, {w_});
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(RunWatchHandlers(handle(), id_), kErrUndefElement);
  EXPECT_EQ(Value(w_), 0);  // "other" has no value
  Handler(AppRecordKind::kWatch, {0}, "watched", {w_}, {w_});
  EXPECT_EQ(RunWatchHandlers(handle(), id_), kErrUndefElement);
  EXPECT_EQ(Value(w_), 1);
}

TEST_F(CounterApp, DefaultKeysChangeTheGridWithinLimits) {
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  struct Case {
    char key;
    int32_t rows, cols;
  };
  const Case cases[] = {{'n', 1, 1}, {'m', 1, 2}, {'k', 2, 2}, {'k', 3, 2}, {'k', 4, 2},
                        {'k', 4, 2}, {'j', 3, 2}, {'m', 3, 3}, {'m', 3, 4}, {'m', 3, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(OnFigureKeyDown(handle(), id_, static_cast<uint16_t>(c.key)), kResultRepaint);
    EXPECT_EQ(instance()->gridRows, c.rows) << c.key;
    EXPECT_EQ(instance()->gridCols, c.cols) << c.key;
  }
  // Backspace: the selected subplots show no plot.
  ASSERT_EQ(SetSubplotSelection(rt(), id_, 1, false), kResultRepaint);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 8), kResultRepaint);
  EXPECT_LT(instance()->subplots[0].plotId, 0);
  EXPECT_EQ(GetSubplotPlotName(rt(), id_, 0, 0), nullptr);
  EXPECT_EQ(instance()->subplots[1].plotId, kPlotNone);
}

TEST_F(CounterApp, PlusAndMinusStepThroughTheFigures) {
  int32_t second = StringRecord(AppRecordKind::kFigure, "two");
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(instance()->subplots[0].plotId, figure_);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '+'), kResultRepaint);
  EXPECT_EQ(instance()->subplots[0].plotId, second);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '+'), kResultRepaint);  // wraps
  EXPECT_EQ(instance()->subplots[0].plotId, figure_);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '-'), kResultRepaint);  // before the first: the last
  EXPECT_EQ(instance()->subplots[0].plotId, second);
  // Without a current subplot nothing changes.
  SetSubplotGrid(rt(), id_, 1, 2);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '+'), 0);
}

TEST_F(CounterApp, TerminateRunsOnceAndReinitClearsTheValues) {
  Compile("function n = bye\n  n = 99;\nendfunction\n");
  Handler(AppRecordKind::kTerminate, {}, "bye", {n_}, {});
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  EXPECT_EQ(instance()->flagWord, kInstanceRunDraw);
  EXPECT_EQ(RunTerminateHandlers(handle(), id_), 0);
  EXPECT_EQ(Value(n_), 99);
  EXPECT_EQ(instance()->initialised, 0);
  EXPECT_EQ(RunTerminateHandlers(handle(), id_), 0);  // not initialised: nothing
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  EXPECT_EQ(Value(n_), 0);
}

// A failing init handler used to leave the draw bit set: the shell's timer
// redrew, and the init ran and reported its error, a hundred times a second.
TEST_F(CounterApp, AFailingInitFloodedTheErrorStreamOnEveryRedraw) {
  Handler(AppRecordKind::kInit, {}, "fail", {n_}, {n_});
  auto reports = [this] {
    int count = 0;
    for (size_t at = host_.err.find("in init handler"); at != std::string::npos;
         at = host_.err.find("in init handler", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_NE(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(reports(), 1) << host_.err;
  EXPECT_EQ(instance()->initialised, 0);
  EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_));
  // Repaints, resizes and hovering leave the instance empty and quiet.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(reports(), 1);
  EXPECT_TRUE(List().empty());
  // A key (the user acts) asks for one more try; so does the reset.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, '?'), kErrUndefElement);
  EXPECT_TRUE(InstanceNeedsRedraw(rt(), id_));
  EXPECT_NE(RedrawInstance(handle(), id_), 0);
  EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_));
  EXPECT_EQ(reports(), 2);
  EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_NE(RunInitHandlers(handle(), id_), 0);
  EXPECT_EQ(reports(), 3);
}

// Three figures side by side; the middle one's draw handler fails from
// n = 3 on, after it grew its limits and set its title and labels.
class FailingDrawApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    ASSERT_EQ(LoadApplicationText(handle(), {.name = "failing.zv", .sourceName = "failing.zv",
                                  .text = kText, .length = static_cast<int32_t>(strlen(kText))},
                                  &id_, nullptr, nullptr),
              0)
        << host_.err;
    RunResizeHandler(handle(), id_, 0, 600, 0, 300);
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }
  RuntimeHeader* rt() { return host_.rt(); }
  RuntimeHeader** handle() { return &host_.runtime; }
  const SubplotScale& Scale(int32_t i) { return FindInstance(rt(), id_)->subplots[i].scale; }
  // The elements of each subplot's section, its header not counted.
  std::vector<int32_t> Sections() {
    std::vector<int32_t> counts;
    double* list = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(rt()), id_, &list, &length)) return counts;
    ElementHeader e{};
    for (int64_t p = 0; ReadElementHeader(list, length, p, &e); p = e.next) {
      if (e.code == static_cast<int32_t>(ElementCode::SubplotHeader)) {
        counts.push_back(0);
      } else if (!counts.empty()) {
        ++counts.back();
      }
    }
    return counts;
  }
  int Reports() {
    int count = 0;
    for (size_t at = host_.err.find("in draw handler"); at != std::string::npos;
         at = host_.err.find("in draw handler", at + 1)) {
      ++count;
    }
    return count;
  }
  static constexpr const char* kText =
      "variable n = 1\n"
      "init subplots(sprintf('Before\\tBreaking\\tAfter'))\n"
      "functions {@\n"
      "function drawBreaking(n)\n"
      "  plot([100 200 300], [5 1 4] * n);\n"
      "  if n >= 3\n    error('cannot draw');\n  end\n"
      "  title(sprintf('Breaking at %d', n));\n  label('time', 'size');\n"
      "@}\n"
      "figure \"Before\"\ndraw plot([1 2], [3 4])\n"
      "figure \"Breaking\"\ndraw drawBreaking(n)\n"
      "figure \"After\"\ndraw plot([1 2], [n 0])\n"
      "keydown \"b\" n = 3\nkeydown \"m\" n = 1\n";
  testing::TestRuntimeHost host_{4 << 20};
  int32_t id_ = 0;
};

// The failing subplot kept its title, labels and old limits over its
// partial drawing, and the subplots after it were not shown at all; after
// a resize its axes were made of empty limits. It is now shown as a
// subplot that drew nothing yet, and so are the ones after it.
TEST_F(FailingDrawApp, AFailingDrawKeptItsOldPictureAndLostTheSubplotsAfterIt) {
  EXPECT_EQ(Sections(), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_STREQ(Scale(1).title, "Breaking at 1");
  EXPECT_EQ(Scale(1).scaled, 1);
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'b'), kResultRepaint);
  EXPECT_EQ(Reports(), 1) << host_.err;
  EXPECT_EQ(Sections(), (std::vector<int32_t>{1, 0, 0}));
  for (int32_t i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Scale(i).scaled, 0);
    EXPECT_GT(Scale(i).limitMin[kAxisX], Scale(i).limitMax[kAxisX]);  // no limits
    EXPECT_STREQ(Scale(i).xLabel, "");
  }
  EXPECT_STREQ(Scale(1).title, "Breaking");
  EXPECT_STREQ(Scale(2).title, "After");
  EXPECT_EQ(Scale(0).scaled, 1);
  // Resizes keep the list and report nothing more; the paint lays it out.
  for (double width : {700.0, 500.0}) {
    RunResizeHandler(handle(), id_, 0, width, 0, 300);
    EXPECT_EQ(RedrawInstanceForLayout(handle(), id_), 0);
  }
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(Sections(), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(Scale(1).scaled, 0);
  // The next action draws again: mended, every subplot is drawn.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'm'), kResultRepaint);
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(Sections(), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_STREQ(Scale(1).title, "Breaking at 1");
  EXPECT_EQ(Scale(2).scaled, 1);
  EXPECT_EQ(RedrawInstanceForLayout(handle(), id_), 0);
  EXPECT_EQ(Sections(), (std::vector<int32_t>{1, 1, 1}));
}

// A draw handler that never ends, stopped by the user, was started again
// by the next repaint, resize or idle step: the window never answered for
// long. It stays stopped, its figure as far as it drew, until a variable
// changes.
class StoppedDrawApp : public HandlerFixture {
 protected:
  // The user holds the abort keys while `holding`; a draw handler running
  // on when they are up is stopped after a while all the same, and
  // counted, so that a failing test ends.
  struct Keys {
    bool holding = false;
    int64_t polls = 0;
    int restarts = 0;
  };
  static int Poll(void* data) {
    auto* keys = static_cast<Keys*>(data);
    if (keys->holding) return 1;
    if (++keys->polls < 100000) return 0;
    keys->polls = 0;
    ++keys->restarts;
    return 1;
  }
  void SetUp() override {
    HandlerFixture::SetUp();
    loop_ = Variable("loop");
    Compile("function loop = start\n  loop = 1;\nendfunction\n"
            "function drawSpin(loop)\n  plot(1, 1, 'o', id=4);\n  while loop\n  end\n"
            "endfunction\n"
            "function loop = halt\n  loop = 0;\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {loop_}, {});
    StringRecord(AppRecordKind::kFigure, "spin");
    Handler(AppRecordKind::kDraw, {}, "drawSpin", {}, {loop_});
    KeyDown("h", "halt", {loop_}, {});
    RuntimeHostServices services = InstalledRuntimeHostServices(rt());
    services.checkAbort = &Poll;
    services.checkAbortData = &keys_;
    InstallRuntimeHostServices(rt(), services);
  }
  int32_t loop_ = 0;
  Keys keys_;
};

TEST_F(StoppedDrawApp, StaysStoppedUntilAVariableChanges) {
  keys_.holding = true;
  EXPECT_EQ(RedrawInstance(handle(), id_), kSuspended);
  keys_.holding = false;
  EXPECT_EQ(instance()->drawStopped, 1);
  const std::vector<double> drawn = List();
  ASSERT_GE(drawn.size(), 7u);
  EXPECT_EQ(drawn[5], 1);  // the marker drawn before the loop
  EXPECT_EQ(drawn[6], 4);
  // Repaints, resizes and idle steps keep the figure as it is.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  RunResizeHandler(handle(), id_, 0, 300, 0, 200);
  EXPECT_EQ(DrawInstanceHandlers(handle(), id_), 0);
  EXPECT_EQ(keys_.restarts, 0);
  EXPECT_EQ(List(), drawn);
  EXPECT_FALSE(InstanceNeedsRedraw(rt(), id_));
  // A key handler's output draws the figure again, to its end.
  EXPECT_EQ(OnFigureKeyDown(handle(), id_, 'h'), kResultRepaint) << host_.err;
  EXPECT_EQ(Value(loop_), 0);
  EXPECT_EQ(instance()->drawStopped, 0);
  EXPECT_EQ(keys_.restarts, 0);
  // Undo brings the endless loop back: the draw runs (and is stopped
  // again), as the variables of the level ask.
  keys_.holding = true;
  EXPECT_EQ(UndoInstanceStep(handle(), id_), kResultRepaint);
  EXPECT_EQ(instance()->drawStopped, 1);
  keys_.holding = false;
  EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(keys_.restarts, 0);
}

class NoFigureApp : public HandlerFixture {};

TEST_F(NoFigureApp, IsInitialisedByItsFirstRedrawAndNeverDrawn) {
  int32_t v = Variable("v");
  Compile("function v = start\n  v = 4;\nendfunction\n");
  Handler(AppRecordKind::kInit, {}, "start", {v}, {});
  EXPECT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_EQ(instance()->initialised, 1);
  EXPECT_EQ(Value(v), 4);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(RedrawInstance(handle(), 12345), kErrNonexistentInstance);
}

class PlainCodeApp : public HandlerFixture {};

TEST_F(PlainCodeApp, DrawsItsSourceAsACommandLine) {
  StringRecord(AppRecordKind::kPlainCode, "plot([1 2 3]);");
  ASSERT_EQ(RunInitHandlers(handle(), id_), 0);
  EXPECT_EQ(instance()->declaredApp, 0);
  ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  std::vector<double> list = List();
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[0], 76);
  EXPECT_EQ(list[5], 1);
  EXPECT_EQ(instance()->firstRun, 0);
  EXPECT_EQ(rt()->libraryCallContext.mode, 0);
  EXPECT_EQ(rt()->drawing.subplot, -1);
}

}  // namespace
}  // namespace qel::testing
