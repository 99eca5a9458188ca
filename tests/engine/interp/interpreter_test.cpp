// Tests of the main loop on hand-assembled code: results of a run, the fast
// paths against the handlers, errors with their text, location and try
// handlers, abort polling, interruptible runs, library calls and the
// sandbox, the overloading fallback, stepping.
#include "engine/interp/interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/arg_check.h"
#include "engine/value/host_interface.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::Captured;
using test::CodeBuilder;
using test::InstallFunction;

class InterpreterTest : public test::InterpTest {};

TEST_F(InterpreterTest, PlusBlockCalledByNameReturnsFive) {
  CodeBuilder f;
  f.Header(0, {"r"}, {}, 1)
      .Op(kOpPushSmallInt, {2})
      .Op(kOpPushSmallInt, {3})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  InstallFunction(ctx, "f", f.Words());
  const int32_t top = ctx->descTop;
  ASSERT_EQ(CallFunctionByName(ctx, "f", 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(ctx->descTop, top + kDescriptorWords);
  EXPECT_EQ(TopReal(), 5.0);
  EXPECT_EQ(ctx->currentFrame, 0);
  EXPECT_EQ(ctx->codeSegment, kSegmentNone);
  EXPECT_EQ(ctx->interpreterRunning, 0);
}

TEST_F(InterpreterTest, UndefinedVariableGives120WithItsNameAndLocation) {
  BaseVariables({"ans", "y"});
  const int32_t script = InstallFunction(ctx, "script", CodeBuilder().Header(0, {}, {}, 0).Words());
  CodeBuilder code;
  code.Op(kOpLineMarker, {script, 12}).Op(kOpLoadVar, {1}).Op(kOpLeaveFrame);
  EXPECT_EQ(RunAtBase(code.Words()), kUndefVar);
  EXPECT_EQ(LastErrorText(), "Undefined variable 'y' (script;12)");
  EXPECT_NE(Captured().Of(2).find("Undefined variable 'y' (script;12)"), std::string::npos);
  EXPECT_EQ(ctx->codeSegment, kSegmentNone);
  EXPECT_EQ(ctx->interpreterRunning, 0);
  UnwindFrames(ctx, 0);
  EXPECT_EQ(ctx->currentFrame, 0);
}

TEST_F(InterpreterTest, TryBlockCatchesUndefinedVariable) {
  BaseVariables({"ans", "y", "e"});
  CodeBuilder code;
  const int handler = code.NewLabel();
  const int done = code.NewLabel();
  code.Try(handler, 0)
      .Op(kOpLoadVar, {1})
      .Op(kOpStoreVar, {0})
      .EndTry()
      .Jump(kOpJump, done)
      .Bind(handler)
      .EndTry()
      .Op(kOpPushCaughtError)
      .Op(kOpStoreVar, {2})
      .Op(kOpPushSmallInt, {42})
      .Op(kOpStoreVar, {0})
      .Bind(done)
      .Op(kOpLoadVar, {2})
      .Op(kOpGetField, {Symbol("message")})
      .Op(kOpLeaveFrame);
  ASSERT_EQ(RunAtBase(code.Words(), 1), 0);
  EXPECT_EQ(BaseReal(0), 42.0);
  std::string message;
  ASSERT_TRUE(test::CharArgText(ctx, 0, &message));
  EXPECT_EQ(message, "Undefined variable 'y'");
  EXPECT_EQ(Captured().Of(2), "");
}

TEST_F(InterpreterTest, InsideAFunctionAnUnsetOwnVariableIsAnUndefinedInput) {
  CodeBuilder f;
  f.Header(0, {"r", "a"}, {1}, 1).Op(kOpLoadVar, {1}).Op(kOpStoreVar, {0}).Op(kOpReturnFromCall);
  InstallFunction(ctx, "f", f.Words());
  EXPECT_EQ(CallFunctionByName(ctx, "f", 0, 0, 1, 0, 0), kUndefArgin);
  EXPECT_EQ(LastErrorText(), "Undefined input argument 'a'");
  UnwindFrames(ctx, 0);
}

TEST_F(InterpreterTest, ReentryWhileRunningIsRefusedNotReportedAsDone) {
  ctx->interpreterRunning = 1;
  ctx->nestedRun = 0;
  EnterAtBase(CodeBuilder().Op(kOpPushSmallInt, {1}).Op(kOpLeaveFrame).Words(), 1);
  const int32_t top = ctx->descTop;
  const int32_t offset = ctx->codeOffset;
  EXPECT_EQ(RunBytecode(ctx, false), kBadContext);
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->codeOffset, offset);
  // A nested run of checked code goes ahead.
  ctx->nestedRun = 1;
  EXPECT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(TopReal(), 1.0);
}

TEST_F(InterpreterTest, NothingToRunReturnsZero) {
  EXPECT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(ctx->interpreterRunning, 0);
}

int32_t abortPolls = 0;
int32_t abortAfter = 0;
int CountingAbort(void*) {
  ++abortPolls;
  return abortAfter > 0 && abortPolls >= abortAfter ? 1 : 0;
}

// k = 0; repeat k = k + 1 until not (k < n): the loop body runs inline, so
// the polls count its n - 1 backward jumps and the two instructions of the
// slow path (the first store, which makes k's block, and leaveFrame).
std::vector<int16_t> CountingLoop(int32_t n, bool withTry) {
  CodeBuilder code;
  const int loop = code.NewLabel();
  const int handler = code.NewLabel();
  if (withTry) code.Try(handler, 0);
  code.Op(kOpPushSmallInt, {0}).Op(kOpStoreVar, {1});
  code.Bind(loop)
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {1})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {1})
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {n})
      .Op(kOpLt)
      .Jump(kOpJumpIfTrue, loop)
      .Bind(handler)
      .Op(kOpLeaveFrame);
  return code.Words();
}

TEST_F(InterpreterTest, AbortIsPolledEvery503BackwardJumpsOrSlowInstructions) {
  BaseVariables({"ans", "k"});
  abortPolls = 0;
  abortAfter = 0;
  SetAbortCallback(ctx, CountingAbort, nullptr);
  ASSERT_EQ(RunAtBase(CountingLoop(10000, false)), 0);
  EXPECT_EQ(BaseReal(1), 10000.0);
  EXPECT_EQ(abortPolls, (10000 - 1 + 2) / kAbortPollPasses);
}

TEST_F(InterpreterTest, AbortHaltsAndIsNeverCaught) {
  BaseVariables({"ans", "k"});
  abortPolls = 0;
  abortAfter = 2;
  SetAbortCallback(ctx, CountingAbort, nullptr);
  EXPECT_EQ(RunAtBase(CountingLoop(10000, true)), kHalted);
  EXPECT_EQ(abortPolls, 2);
  // Stopped on the second poll, on backward jump 1006: the try handler did
  // not run.
  EXPECT_LT(BaseReal(1), 10000.0);
  EXPECT_EQ(LastErrorText().substr(0, 17), "Execution halted");
  EXPECT_NE(Captured().Of(2).find("Execution halted"), std::string::npos);
  EXPECT_EQ(ctx->interpreterRunning, 0);
}

// An interruptible run stops at a backward jump once its slice is over
// (here over from the start: at the first jump that polls) and the next
// run goes on from there. A for loop's body ends in a store, so its jump
// back is reached with the stacks' room known: the run still stops there,
// before the loop step, and the range under the loop goes on from where it
// was; a while loop stops at its jump back after the test.
TEST_F(InterpreterTest, InterruptibleLoopsSuspendAtABackwardJumpThenResume) {
  constexpr int32_t kLoops = 3000;
  CodeBuilder forLoop;
  {
    const int loop = forLoop.NewLabel();
    const int done = forLoop.NewLabel();
    forLoop.Op(kOpPushZero)
        .Op(kOpStoreVar, {2})
        .Op(kOpPushOne)
        .Op(kOpPushSmallInt, {kLoops})
        .Op(kOpPrepareRange, {2})
        .Bind(loop)
        .Jump(kOpLoopStepRange, done)
        .Op(kOpStoreVar, {1})
        .Op(kOpLoadVar, {2})
        .Op(kOpLoadVar, {1})
        .Op(kOpPlus)
        .Op(kOpStoreVar, {2})
        .Jump(kOpJump, loop)
        .Bind(done)
        .Op(kOpPop)
        .Op(kOpLeaveFrame);
  }
  // k = 0; while k < n, k = k + 1; s = s + k; end
  CodeBuilder whileLoop;
  {
    const int loop = whileLoop.NewLabel();
    const int done = whileLoop.NewLabel();
    whileLoop.Op(kOpPushZero)
        .Op(kOpStoreVar, {2})
        .Op(kOpPushSmallInt, {0})
        .Op(kOpStoreVar, {1})
        .Bind(loop)
        .Op(kOpLoadVar, {1})
        .Op(kOpPushSmallInt, {kLoops})
        .Op(kOpLt)
        .Jump(kOpJumpIfFalse, done)
        .Op(kOpLoadVar, {1})
        .Op(kOpPushOne)
        .Op(kOpPlus)
        .Op(kOpStoreVar, {1})
        .Op(kOpLoadVar, {2})
        .Op(kOpLoadVar, {1})
        .Op(kOpPlus)
        .Op(kOpStoreVar, {2})
        .Jump(kOpJump, loop)
        .Bind(done)
        .Op(kOpLeaveFrame);
  }
  for (const CodeBuilder* code : {&forLoop, &whileLoop}) {
    SCOPED_TRACE(code == &forLoop ? "for" : "while");
    BaseVariables({"ans", "k", "s"});
    SetInterruptSlice(ctx, 0);
    int rc = RunAtBase(code->Words(), 0, true);
    int32_t runs = 1;
    double k = 0;
    while (rc == kSuspended && runs <= kLoops) {
      // Stopped between two passes of the loop, its variables as they are
      // there.
      EXPECT_GT(BaseReal(1), k);
      EXPECT_LT(BaseReal(1), kLoops);
      k = BaseReal(1);
      EXPECT_EQ(BaseReal(2), k * (k + 1) / 2);
      EXPECT_EQ(ctx->interpreterRunning, 0);
      rc = RunBytecode(ctx, true);
      ++runs;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GE(runs, kLoops / kAbortPollPasses);
    EXPECT_EQ(BaseReal(1), kLoops);
    EXPECT_EQ(BaseReal(2), kLoops * (kLoops + 1.0) / 2);
    EXPECT_EQ(ctx->currentFrame, 0);
    EXPECT_EQ(ctx->interpreterRunning, 0);
  }
}

// The clock of the slice tests: the seconds `now` shows past the state's
// mark; each abort poll moves it on by `step`.
struct SliceClock {
  double now = 0;
  double step = 0;
  double mark = 0;
};
double ReadSliceClock(void* state, int, int reset) {
  auto* clock = static_cast<SliceClock*>(state);
  if (reset != 0) clock->mark = clock->now;
  return clock->now - clock->mark;
}
int AdvanceSliceClock(void* state) {
  auto* clock = static_cast<SliceClock*>(state);
  clock->now += clock->step;
  ++abortPolls;
  return 0;
}

// A handler's loop ran 50-60 times slower than at the console: an
// interruptible run ended at every backward jump, and each run set itself
// up again. A run now goes on past backward jumps until its slice is over
// (looked at on each abort poll: by the clock, or without one after a
// number of polls) and then ends at a backward jump; run after run the
// loop ends with what one run gives.
TEST_F(InterpreterTest, HandlerLoopRunsInSlicesNotOneRunPerBackwardJump) {
  struct Case {
    const char* what;
    bool clock;
    int32_t pollsPerRun;  // the polls an interruptible run makes before it ends
  };
  // With the clock moving 4 ms a poll, the slice of 10 ms is over at the
  // third poll; the run ends at the next backward jump that polls.
  const Case cases[] = {{"by the clock", true, 4},
                        {"without a clock", false, kInterruptSlicePolls + 1}};
  constexpr int32_t kLoops = 30000;  // a small integer of pushSmallInt
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseVariables({"ans", "k"});
    SliceClock clock{.step = 0.004};
    SetHostClock(ctx, c.clock ? ReadSliceClock : nullptr, c.clock ? &clock : nullptr,
                 static_cast<int32_t>(sizeof clock));
    SetAbortCallback(ctx, AdvanceSliceClock, &clock);
    abortPolls = 0;
    int32_t runs = 1;
    int rc = RunAtBase(CountingLoop(kLoops, false), 0, true);
    // The first run stops inside the loop, after its polls.
    ASSERT_EQ(rc, kSuspended);
    EXPECT_GE(abortPolls, c.pollsPerRun);
    EXPECT_GT(BaseReal(1), (c.pollsPerRun - 1) * kAbortPollPasses - kSlowPassWeight);
    EXPECT_LT(BaseReal(1), (c.pollsPerRun + 1) * kAbortPollPasses);
    while (rc == kSuspended && runs < kLoops) {
      rc = RunBytecode(ctx, true);
      ++runs;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(BaseReal(1), kLoops);
    EXPECT_LE(runs, kLoops / ((c.pollsPerRun - 1) * kAbortPollPasses) + 1);
    EXPECT_EQ(ctx->interpreterRunning, 0);
    EXPECT_EQ(ctx->currentFrame, 0);
  }
}

// In an interruptible run a slow-path instruction counts kSlowPassWeight
// passes towards the polls, so that a loop of long built-ins looks at its
// slice after a few of them, not after hundreds.
TEST_F(InterpreterTest, SlowInstructionsFillAnInterruptibleRunsPollsSooner) {
  BaseVariables({"ans", "k", "y"});
  // k = 0; repeat y = 1i; k = k + 1 until not (k < n): the complex
  // constant is pushed on the slow path.
  constexpr int32_t kLoops = 3000;
  CodeBuilder code;
  const int loop = code.NewLabel();
  code.Op(kOpPushSmallInt, {0}).Op(kOpStoreVar, {1});
  code.Bind(loop)
      .Op(kOpPushImagSmallInt, {1})
      .Op(kOpStoreVar, {2})
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {1})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {1})
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {kLoops})
      .Op(kOpLt)
      .Jump(kOpJumpIfTrue, loop)
      .Op(kOpLeaveFrame);
  struct Case {
    bool interruptible;
    int32_t passesPerLoop;  // the push and the jump back
  };
  for (const Case c : {Case{false, 2}, Case{true, kSlowPassWeight + 1}}) {
    SCOPED_TRACE(c.interruptible ? "interruptible" : "not interruptible");
    abortPolls = 0;
    abortAfter = 0;
    SetAbortCallback(ctx, CountingAbort, nullptr);
    int rc = RunAtBase(code.Words(), 0, c.interruptible);
    while (rc == kSuspended) rc = RunBytecode(ctx, true);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(BaseReal(1), kLoops);
    const int32_t expected = kLoops * c.passesPerLoop / kAbortPollPasses;
    EXPECT_GE(abortPolls, expected - 2);
    EXPECT_LE(abortPolls, expected + kInterruptSlicePolls);
  }
}

TEST_F(InterpreterTest, ScalarFastPathsGiveTheOperatorsResults) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t opcode;
    double a, b, expect;
  };
  const Case cases[] = {
      {kOpPlus, 2, 3, 5},        {kOpMinus, 2, 3, -1},      {kOpTimes, -2, 3, -6},
      {kOpRdivide, 1, 0, inf},   {kOpRdivide, -1, 0, -inf}, {kOpRdivide, 1, 4, 0.25},
      {kOpPlus, inf, -inf, nan}, {kOpTimes, 0, inf, nan},
  };
  for (const Case& c : cases) {
    PushReal(c.a);
    PushReal(c.b);
    // The frame takes the operands as its own values.
    ASSERT_EQ(RunAtBase(CodeBuilder().Op(c.opcode).Op(kOpLeaveFrame).Words(), 1, false, 2), 0);
    const double x = TopReal();
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(x)) << c.opcode;
    } else {
      EXPECT_EQ(x, c.expect) << c.opcode;
    }
    DropValues(ctx, 0, 1);
  }
}

// A constant pushed on a real scalar goes with the operator after it: the
// result is the operator's own; a comparison goes with the conditional jump
// after it (NaN compares false), and without one gives its logical.
TEST_F(InterpreterTest, PushedScalarPairedWithTheNextInstructionGivesItsResult) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t opcode;
    double a, b, expect;
  };
  const Case cases[] = {
      {kOpPlus, 2, 3, 5},         {kOpMinus, 2, 3, -1},       {kOpMtimes, -2, 3, -6},
      {kOpTimes, 0, inf, nan},    {kOpMrdivide, 1, 0, inf},   {kOpRdivide, -1, 4, -0.25},
      {kOpMldivide, 4, 1, 0.25},  {kOpLdivide, 0, -1, -inf},  {kOpUminus, 7, 2, -2},
      {kOpEq, 1, 1, 1},           {kOpNe, 1, 1, 0},           {kOpLt, 1, 2, 1},
      {kOpGt, 1, 2, 0},           {kOpLe, 2, 2, 1},           {kOpGe, nan, 1, 0},
      {kOpNe, nan, nan, 1},       {kOpLt, nan, 1, 0},
  };
  for (const Case& c : cases) {
    const bool comparison = c.opcode >= kOpEq && c.opcode <= kOpGe;
    CodeBuilder code;
    code.PushDouble(c.a).PushDouble(c.b).Op(c.opcode);
    if (comparison) {
      // One when the comparison holds, zero otherwise.
      const int otherwise = code.NewLabel();
      const int done = code.NewLabel();
      code.Jump(kOpJumpIfFalse, otherwise)
          .Op(kOpPushOne)
          .Jump(kOpJump, done)
          .Bind(otherwise)
          .Op(kOpPushZero)
          .Bind(done);
    }
    code.Op(kOpLeaveFrame);
    // uminus leaves both values; every other case one.
    const int32_t results = c.opcode == kOpUminus ? 2 : 1;
    ASSERT_EQ(RunAtBase(code.Words(), results), 0) << c.opcode;
    const double x = TopReal();
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(x)) << c.opcode;
    } else {
      EXPECT_EQ(x, c.expect) << c.opcode << " " << c.a << " " << c.b;
    }
    if (c.opcode == kOpUminus) {
      EXPECT_EQ(TopReal(1), c.a);
    }
    DropValues(ctx, 0, results);
  }
}

// A load or constant with a store after it, and an operator's result with a
// store after it, store at once; a slot holding another kind of value takes
// the general store, and a non-scalar operand the general operator.
TEST_F(InterpreterTest, PairedStoresReplaceWhatTheSlotsHeld) {
  BaseVariables({"ans", "a", "b", "c"});
  double* re = nullptr;
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {5})
                          .Op(kOpStoreVar, {1})
                          .Op(kOpLoadVar, {1})
                          .Op(kOpStoreVar, {2})
                          .Op(kOpLoadVar, {1})
                          .Op(kOpUminus)
                          .Op(kOpStoreVar, {3})
                          .Op(kOpLeaveFrame)
                          .Words()),
            0);
  EXPECT_EQ(BaseReal(1), 5.0);
  EXPECT_EQ(BaseReal(2), 5.0);
  EXPECT_EQ(BaseReal(3), -5.0);
  // b becomes a row; a scalar product stored over it replaces it.
  ASSERT_EQ(PushNewMatrix(ctx, 1, 2, &re, nullptr), 0);
  re[0] = 1;
  re[1] = 2;
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpStoreVar, {2})
                          .Op(kOpLoadVar, {2})
                          .Op(kOpPushSmallInt, {3})
                          .Op(kOpTimes)
                          .Op(kOpStoreVar, {3})
                          .Op(kOpLoadVar, {1})
                          .Op(kOpPushSmallInt, {2})
                          .Op(kOpMtimes)
                          .Op(kOpStoreVar, {2})
                          .Op(kOpLeaveFrame)
                          .Words(),
                      0, false, 1),
            0);
  EXPECT_EQ(BaseReal(2), 10.0);
  ASSERT_EQ(LoadVarSlot(ctx, 3), 0);
  int32_t rows = 0, cols = 0;
  double* out = nullptr;
  ASSERT_EQ(GetRealMatrix(ctx, 0, &rows, &cols, &out, nullptr), 0);
  ASSERT_EQ(cols, 2);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], 6.0);
}

// A scalar stored into an unset slot takes the newest freed block when it
// has a scalar's size, else one the allocator finds; with no block to be
// had the store fails and the slot stays unset.
TEST_F(InterpreterTest, StoresIntoUnsetSlotsTakeAScalarsBlock) {
  BaseVariables({"ans", "a", "b"});
  enum Recent { kEmpty, kScalarSized, kOtherSize, kMemoryFull };
  for (Recent recent : {kEmpty, kScalarSized, kOtherSize, kMemoryFull}) {
    int32_t* slotWords = ctx->descBase + kFrameHeaderWords;
    for (int32_t s : {1, 2}) {
      FreeVariableBlock(ctx, slotWords[s]);
      slotWords[s] = -1;
    }
    ReleaseRecentFreeBlocks(ctx);
    int32_t listed = 0;
    if (recent == kScalarSized || recent == kOtherSize) {
      ASSERT_EQ(AllocVariableBlock(ctx, recent == kScalarSized ? 3 : 5, &listed), 0);
      FreeVariableBlock(ctx, listed);
      ASSERT_EQ(ctx->varRecentCount, 1);
    }
    if (recent == kMemoryFull) {
      for (int32_t size = ctx->varSize; size > 0;) {
        int32_t index = 0;
        if (AllocVariableBlock(ctx, size, &index) != 0) size /= 2;
      }
    }
    const int rc = RunAtBase(CodeBuilder()
                                 .Op(kOpPushSmallInt, {5})
                                 .Op(kOpStoreVar, {1})
                                 .Op(kOpLoadVar, {1})
                                 .Op(kOpUminus)
                                 .Op(kOpStoreVar, {2})
                                 .Op(kOpLeaveFrame)
                                 .Words());
    if (recent == kMemoryFull) {
      EXPECT_NE(rc, 0);
      EXPECT_LE(slotWords[1], 0);
      EXPECT_TRUE(std::isnan(BaseReal(1)));
      UnwindFrames(ctx, 0);
      continue;
    }
    ASSERT_EQ(rc, 0) << recent;
    EXPECT_EQ(BaseReal(1), 5.0) << recent;
    EXPECT_EQ(BaseReal(2), -5.0) << recent;
    EXPECT_NE(slotWords[1], slotWords[2]);
    for (int32_t s : {1, 2}) {
      EXPECT_NE(*VariableBlockHeader(ctx, slotWords[s]) & kBlockInUse, 0u);
      for (int32_t i = 0; i < ctx->varRecentCount; ++i) EXPECT_NE(ctx->varRecentFree[i], slotWords[s]);
    }
    if (recent == kScalarSized) {
      EXPECT_EQ(slotWords[1], listed);
    }
  }
}

TEST_F(InterpreterTest, ScalarComparisonsGiveLogicalScalarsAndNaNComparesFalse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t opcode;
    double a, b;
    bool expect;
  };
  const Case cases[] = {
      {kOpEq, 1, 1, true},    {kOpNe, 1, 1, false},  {kOpLt, 1, 2, true},   {kOpGt, 1, 2, false},
      {kOpLe, 2, 2, true},    {kOpGe, 1, 2, false},  {kOpEq, nan, nan, false},
      {kOpNe, nan, nan, true}, {kOpLt, nan, 1, false}, {kOpGe, nan, 1, false},
  };
  for (const Case& c : cases) {
    // The layout the comparison handlers give: a 1 x 1 logical array.
    const int32_t one[2] = {1, 1};
    uint8_t* byte = nullptr;
    ASSERT_EQ(PushLogicalArray(ctx, 2, one, &byte), 0);
    *byte = c.expect ? 1 : 0;
    ASSERT_EQ(DescriptorAt(ctx, 0)->cells, 3);
    std::vector<Cell> expected(DataAt(ctx, 0), DataAt(ctx, 0) + 3);
    DropValues(ctx, 0, 1);
    const std::vector<int16_t> words =
        CodeBuilder().PushDouble(c.a).PushDouble(c.b).Op(c.opcode).Op(kOpLeaveFrame).Words();
    ASSERT_EQ(RunAtBase(words, 1), 0);
    const ValueDescriptor* d = DescriptorAt(ctx, 0);
    EXPECT_EQ(d->flags, kKindTypedBlock);
    EXPECT_EQ(d->cells, 3);
    EXPECT_EQ(d->extra, kClassLogical);
    EXPECT_EQ(std::memcmp(DataAt(ctx, 0), expected.data(), 3 * sizeof(Cell)), 0) << c.opcode;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(InterpreterTest, NonScalarOperandsGoToTheHandler) {
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 1, 3, &re, nullptr), 0);
  re[0] = 1;
  re[1] = 2;
  re[2] = 3;
  PushReal(10);
  ASSERT_EQ(RunAtBase(CodeBuilder().Op(kOpTimes).Op(kOpUminus).Op(kOpLeaveFrame).Words(), 1, false, 2),
            0);
  double* out = nullptr;
  int32_t rows = 0, cols = 0;
  ASSERT_EQ(GetRealMatrix(ctx, 0, &rows, &cols, &out, nullptr), 0);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(out[2], -30.0);
}

// A handler that refuses typed operands, as operators do for classes they
// do not serve.
TEST_F(InterpreterTest, IntegerOperandIsRetriedAsDouble) {
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushInt8, {2})
                          .Op(kOpPushSmallInt, {3})
                          .Op(kOpPlus)
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1),
            0);
  EXPECT_EQ(TopReal(), 5.0);
}

TEST_F(InterpreterTest, UnknownOpcodesAreNotSupported) {
  for (int32_t opcode : {-5, 400}) {
    CodeBuilder code;
    code.Op(opcode, {0, 0, 0}).Op(kOpLeaveFrame);
    EXPECT_EQ(RunAtBase(code.Words()), kNotSupported) << opcode;
    UnwindFrames(ctx, 0);
  }
}

TEST_F(InterpreterTest, LineMarkerStepStopsForTheDebuggerUntilCleared) {
  BaseVariables({"ans"});
  const int32_t script = InstallFunction(ctx, "script", CodeBuilder().Header(0, {}, {}, 0).Words());
  EnterAtBase(CodeBuilder()
                  .Op(kOpLineMarker, {script, 4})
                  .Op(kOpPushSmallInt, {9})
                  .Op(kOpStoreVar, {0})
                  .Op(kOpLeaveFrame)
                  .Words());
  FrameAt(ctx, ctx->currentFrame)[kFrameStepState] = 2;
  EXPECT_EQ(RunBytecode(ctx, false), kDebugging);
  EXPECT_EQ(Captured().Of(2), "<script:4> \n");
  EXPECT_NE(FrameAt(ctx, ctx->currentFrame)[kFrameStopSegment], 0);
  EXPECT_EQ(RunBytecode(ctx, false), kDebugging);
  // Cleared, the run goes on after the marker.
  ClearErrorState(ctx);
  FrameAt(ctx, ctx->currentFrame)[kFrameStepState] = 0;
  EXPECT_EQ(RunBytecode(ctx, false), 0);
  EXPECT_EQ(BaseReal(0), 9.0);
}

TEST_F(InterpreterTest, DisplayInstructionsShowTheVariableByName) {
  BaseVariables({"ans", "x"});
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {7})
                          .Op(kOpStoreVar, {1})
                          .Op(kOpDisplayVar, {1})
                          .Op(kOpPushUndefined)
                          .Op(kOpDisplayStoreVar, {1})
                          .Op(kOpPushSmallInt, {8})
                          .Op(kOpDisplayStoreVar, {1})
                          .Op(kOpLeaveFrame)
                          .Words()),
            0);
  EXPECT_EQ(Captured().Of(1), "x = 7\nx = 8\n");
  EXPECT_EQ(BaseReal(1), 8.0);
}

TEST_F(InterpreterTest, ObjectOperandsReachTheirClassMethods) {
  BaseVariables({"ans", "o"});
  // o: an object of class Pt (a structure carrying its class symbol).
  ASSERT_EQ(PushEmptyStruct(ctx), 0);
  PushReal(1);
  ASSERT_EQ(AppendStructField(ctx, Symbol("x")), 0);
  DescriptorAt(ctx, 0)->extra = Symbol("Pt");
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  // function r = Pt::plus(a, b): r = 99
  int32_t method = -1;
  ASSERT_EQ(DeclareFunction(ctx, "plus", -1, "Pt", -1, 0, false, false, 0, &method), 0);
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, method), test::InstallCode(
      ctx, CodeBuilder()
               .Header(0, {"r", "a", "b"}, {1, 2}, 1)
               .Op(kOpPushSmallInt, {99})
               .Op(kOpStoreVar, {0})
               .Op(kOpReturnFromCall)
               .Words()));
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpLoadVar, {1})
                          .Op(kOpPushSmallInt, {1})
                          .Op(kOpPlus)
                          .Op(kOpPushOne)
                          .Op(kOpPlus)
                          .Op(kOpDisplayVar, {1})
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1),
            0);
  EXPECT_EQ(TopReal(), 100.0);
  // Without a disp method the object is shown generically.
  EXPECT_EQ(Captured().Of(1), "generic <kind 4>\n");
  DropValues(ctx, 0, 1);
  // Without a method the operator fails naming Class::method.
  EXPECT_EQ(RunAtBase(CodeBuilder().Op(kOpLoadVar, {1}).Op(kOpPushOne).Op(kOpTimes).Op(kOpLeaveFrame).Words()),
            kUndefFun);
  EXPECT_EQ(std::string(ctx->errorContextName), "Pt::times");
  UnwindFrames(ctx, 0);
}

// Library calls and the sandbox.

int SafeFunction(EngineContext* ctx, int32_t, int32_t, uintptr_t) { return PushRealScalar(ctx, 1.0); }
int UnsafeFunction(EngineContext* ctx, int32_t, int32_t, uintptr_t) { return PushRealScalar(ctx, 2.0); }

class LibraryCallTest : public test::InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    library = {
        Record("!safe", nullptr), Record("safe", SafeFunction), Record("@private", nullptr),
        Record("unsafe", UnsafeFunction), Record("method", SafeFunction, 2), LibraryFunctionRecord{},
    };
    ASSERT_EQ(RegisterLibraryTable(ctx, library.data(), false), 0);
    // The error table comes first: its one record is index 0.
  }
  static LibraryFunctionRecord Record(const char* name, LibraryFunction fn, int32_t classKey = 0) {
    LibraryFunctionRecord r{};
    r.function = fn;
    r.classKey = classKey;
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.narginMax = 100;
    r.nargoutMax = 100;
    return r;
  }
  static int32_t Opcode(int32_t record) { return kFirstLibraryOpcode + 1 + record; }
  std::vector<LibraryFunctionRecord> library;
};

TEST_F(LibraryCallTest, CallsRecordsAndRefusesWhatIsNoFunction) {
  struct Case {
    int32_t record;
    int expect;
  };
  const Case cases[] = {{1, 0}, {3, 0}, {0, kIllegal}, {4, kWrongTypeRetry}, {5, kNotSupported}, {99, kNotSupported}};
  for (const Case& c : cases) {
    const int rc = RunAtBase(CodeBuilder().Op(Opcode(c.record), {0, 1}).Op(kOpLeaveFrame).Words(), 1);
    EXPECT_EQ(rc, c.expect) << c.record;
    UnwindFrames(ctx, 0);
  }
}

TEST_F(LibraryCallTest, SandboxedCodeReachesOnlyBangSectionsAndCannotCatchTheViolation) {
  // inner comes through a sandboxed source: its frames are sandboxed.
  CodeBuilder inner;
  const int handler = inner.NewLabel();
  inner.Header(kBlockFlagSandboxed, {"r"}, {}, 1)
      .Try(handler, 0)
      .Op(Opcode(1), {0, 1})
      .Op(kOpStoreVar, {0})
      .Op(Opcode(3), {0, 1})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall)
      .Bind(handler)
      .Op(kOpPushSmallInt, {-1})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  const int32_t innerIndex = InstallFunction(ctx, "inner", inner.Words());
  CodeBuilder outer;
  const int caught = outer.NewLabel();
  outer.Header(0, {"r"}, {}, 1)
      .Try(caught, 0)
      .Op(kOpCallByFunctionId, {innerIndex, 0, 1})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall)
      .Bind(caught)
      .Op(kOpPushSmallInt, {77})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  InstallFunction(ctx, "outer", outer.Words());

  // The violation passes inner's own handler and reaches outer's.
  ASSERT_EQ(CallFunctionByName(ctx, "outer", 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(TopReal(), 77.0);
  DropValues(ctx, 0, 1);
  // Called by the host in a sandbox, nothing catches it.
  EXPECT_EQ(CallFunctionByName(ctx, "inner", 0, 0, 1, 1, 0), kSecViolation);
  EXPECT_NE(LastErrorText().find("Security violation"), std::string::npos);
  UnwindFrames(ctx, 0);
  // Without the sandbox both calls go through.
  CodeBuilder open;
  open.Header(0, {"r"}, {}, 1)
      .Op(Opcode(1), {0, 1})
      .Op(Opcode(3), {0, 1})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  InstallFunction(ctx, "open", open.Words());
  ASSERT_EQ(CallFunctionByName(ctx, "open", 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(TopReal(), 3.0);
}

// A built-in that cannot poll (a LAPACK routine) returned after the user
// asked to stop, and the statements after it ran until the interpreter's
// next poll: the command halts as the call returns.
bool gStopAsked = false;
int LongFunction(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  gStopAsked = true;  // the user presses Ctrl+C while it works
  return PushRealScalar(ctx, 5.0);
}
int StopAsked(void*) { return gStopAsked ? 1 : 0; }

TEST_F(LibraryCallTest, AStopAskedDuringALibraryCallHaltsBeforeTheNextStatement) {
  library[3].function = LongFunction;
  BaseVariables({"ans", "x", "y"});
  gStopAsked = false;
  SetAbortCallback(ctx, StopAsked, nullptr);
  // x = long(); y = 7;
  const std::vector<int16_t> words = CodeBuilder()
                                         .Op(Opcode(3), {0, 1})
                                         .Op(kOpStoreVar, {1})
                                         .Op(kOpPushSmallInt, {7})
                                         .Op(kOpStoreVar, {2})
                                         .Op(kOpLeaveFrame)
                                         .Words();
  EXPECT_EQ(RunAtBase(words), kHalted);
  EXPECT_TRUE(std::isnan(BaseReal(2)));
  UnwindFrames(ctx, 0);
  // Without a request the line runs through.
  gStopAsked = false;
  library[3].function = UnsafeFunction;
  EXPECT_EQ(RunAtBase(words), 0);
  EXPECT_EQ(BaseReal(1), 2.0);
  EXPECT_EQ(BaseReal(2), 7.0);
  SetAbortCallback(ctx, nullptr, nullptr);
}

TEST_F(LibraryCallTest, DeclaringAGlobalInSandboxedCodeIsRefused) {
  CodeBuilder f;
  f.Header(0, {"g"}, {}, 0).Op(kOpDeclareGlobal, {0, 0}).Op(kOpReturnFromCall);
  InstallFunction(ctx, "f", f.Words());
  EXPECT_EQ(CallFunctionByName(ctx, "f", 0, 0, 0, 1, 0), kSecViolationGlobal);
  UnwindFrames(ctx, 0);
}

// A library class whose "plus" method lies in a "@" section, and a maker
// of its objects in a "!" section.
int MakeObject(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  uint8_t* bytes = nullptr;
  return PushLibraryObject(ctx, 8, &bytes);
}
int ObjectPlus(EngineContext* ctx, int32_t nin, int32_t, uintptr_t) {
  DropValues(ctx, 0, nin);
  return PushRealScalar(ctx, 123.0);
}

TEST_F(InterpreterTest, SandboxedOperatorCannotReachLibraryClassMethodOutsideBangSection) {
  auto record = [](const char* name, LibraryFunction fn, int32_t key) {
    LibraryFunctionRecord r{};
    r.function = fn;
    r.classKey = key;
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.narginMin = 0;
    r.narginMax = 100;
    r.nargoutMax = 100;
    return r;
  };
  std::vector<LibraryFunctionRecord> lib = {record("!make", nullptr, 0), record("make", MakeObject, -1),
                                            record("@methods", nullptr, 0), record("plus", ObjectPlus, 1),
                                            LibraryFunctionRecord{}};
  ASSERT_EQ(RegisterLibraryTable(ctx, lib.data(), false), 0);
  const int32_t make = kFirstLibraryOpcode + 1 + 1;
  CodeBuilder f;
  f.Header(0, {"r"}, {}, 1)
      .Op(make, {0, 1})
      .Op(kOpPushSmallInt, {1})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  InstallFunction(ctx, "f", f.Words());
  ASSERT_EQ(CallFunctionByName(ctx, "f", 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(TopReal(), 123.0);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(CallFunctionByName(ctx, "f", 0, 0, 1, 1, 0), kSecViolation);
  UnwindFrames(ctx, 0);
}

// Continuations: a library function calls user code and is entered again
// with its results.

int TwiceOfIncrement(EngineContext* ctx, int32_t nin, int32_t, uintptr_t) {
  if (nin >= 0) {
    // First entry: call "inc" on the argument, marked as a continuation.
    const int32_t record = FindUserFunctionByName(ctx, "inc", -1, 0);
    if (int rc = PrepareUserFunctionCall(ctx, record, 1, 1, 0, true); rc != 0) return rc;
    FrameAt(ctx, ctx->currentFrame)[kFrameContinuation] = 1;
    return 0;
  }
  // Entered again with nin = -(results + 1).
  if (nin != -2) return kIllegal;
  double x = 0;
  if (int rc = PopRealScalar(ctx, &x); rc != 0) return rc;
  return PushRealScalar(ctx, 2 * x);
}

TEST_F(InterpreterTest, ContinuationFrameReentersTheLibraryFunctionWithItsResults) {
  LibraryFunctionRecord r{};
  r.function = TwiceOfIncrement;
  std::strcpy(r.name, "twice");
  r.narginMax = 1;
  r.nargoutMax = 1;
  std::vector<LibraryFunctionRecord> lib = {r, LibraryFunctionRecord{}};
  ASSERT_EQ(RegisterLibraryTable(ctx, lib.data(), false), 0);
  CodeBuilder inc;
  inc.Header(0, {"r", "x"}, {1}, 1)
      .Op(kOpLoadVar, {1})
      .Op(kOpPushOne)
      .Op(kOpPlus)
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  InstallFunction(ctx, "inc", inc.Words());
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {5})
                          .Op(kFirstLibraryOpcode + 1, {1, 1})
                          .Op(kOpPushSmallInt, {1})
                          .Op(kOpPlus)
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1),
            0);
  EXPECT_EQ(TopReal(), 13.0);
}

}  // namespace
}  // namespace qel
