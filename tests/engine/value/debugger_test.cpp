// Debugger support: the breakpoint list, stops and frame variables.
#include "engine/value/debugger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/interp/error_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Exercises the debugger through its breakpoint, resume, frame-variable and entry-stop calls on a
// fresh engine context. Two functions, f and g, are declared first, because breakpoints are set by
// function name and an undeclared name is refused. Small wrappers turn C strings into the pointer
// and length the calls take, and the breakpoint list is read back as (function, line) pairs, so
// one comparison checks both content and order. Stops are simulated by writing the context and
// frame fields directly; no bytecode runs here.
class DebuggerTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    ASSERT_EQ(DeclareFunction(ctx, "f", -1, nullptr, 0, 0, false, false, 0, &f), 0);
    ASSERT_EQ(DeclareFunction(ctx, "g", -1, nullptr, 0, 0, false, false, 0, &g), 0);
  }
  int Add(const char* name, int32_t line) {
    return AddBreakpoint(ctx, name, static_cast<int32_t>(std::strlen(name)), line);
  }
  // A null name passes length 0 and changes the meaning of `line`: it is then an index into the
  // list, or -1 for the whole list.
  int Remove(const char* name, int32_t line) {
    return RemoveBreakpoints(ctx, name,
                             name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0, line);
  }
  std::vector<std::pair<int32_t, int32_t>> List() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < GetBreakpointCount(ctx); ++i) {
      const Breakpoint* b = GetBreakpoint(ctx, i);
      out.emplace_back(b->function, b->line);
    }
    return out;
  }

  int32_t f = 0;
  int32_t g = 0;
};

using Entries = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(DebuggerTest, RemovingAFunctionKeepsTheOthersInOrder) {
  ASSERT_EQ(Add("f", 10), 0);
  ASSERT_EQ(Add("g", 5), 0);
  ASSERT_EQ(Add("f", 20), 0);
  ASSERT_EQ(Remove("f", 10), 0);
  EXPECT_EQ(List(), (Entries{{g, 5}, {f, 20}}));
  ASSERT_EQ(Add("f", 10), 0);
  // Line -1 matches every breakpoint of the named function, so both (f, 20) and the re-added (f,
  // 10) go and only g's entry stays.
  ASSERT_EQ(Remove("f", -1), 0);
  EXPECT_EQ(List(), (Entries{{g, 5}}));
}

TEST_F(DebuggerTest, RemovingByIndex) {
  ASSERT_EQ(Add("f", 10), 0);
  ASSERT_EQ(Add("g", 5), 0);
  ASSERT_EQ(Add("f", 20), 0);
  // Three entries have indexes 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(Remove(nullptr, 3), kOutOfRangeArg);
  ASSERT_EQ(Remove(nullptr, 1), 0);
  EXPECT_EQ(List(), (Entries{{f, 10}, {f, 20}}));
  ASSERT_EQ(Remove(nullptr, -1), 0);
  // An emptied list must also drop its block index to -1, not just count zero entries.
  EXPECT_EQ(ctx->breakpointList, -1);
  EXPECT_EQ(GetBreakpointCount(ctx), 0);
}

TEST_F(DebuggerTest, TheNinthBreakpointGrowsTheList) {
  for (int32_t line = 1; line <= 9; ++line) ASSERT_EQ(Add("f", line), 0);
  // The header word is masked to get the block size, which must be 16 once nine entries are
  // stored.
  EXPECT_EQ(*VariableBlockHeader(ctx, ctx->breakpointList) & kBlockSizeMask, 16u);
  Entries expected;
  for (int32_t line = 1; line <= 9; ++line) expected.emplace_back(f, line);
  EXPECT_EQ(List(), expected);
}

TEST_F(DebuggerTest, UnknownFunctionsAreRefusedAndNotKept) {
  EXPECT_EQ(Add("nosuch", 3), kUndefFun);
  EXPECT_EQ(GetBreakpointCount(ctx), 0);
  ASSERT_EQ(Add("f", 3), 0);
  // A refused removal must leave f's breakpoint in place, even though line -1 would match any
  // line.
  EXPECT_EQ(Remove("nosuch", -1), kUndefFun);
  EXPECT_EQ(GetBreakpointCount(ctx), 1);
}

TEST_F(DebuggerTest, BreakpointTextNamesTheFunctionAndLine) {
  ASSERT_EQ(Add("g", 7), 0);
  char text[64];
  int32_t line = 0;
  ASSERT_EQ(GetBreakpointText(ctx, 0, true, text, sizeof text, &line), 0);
  EXPECT_STREQ(text, "g;7");
  EXPECT_EQ(line, 7);
  // Index 1 equals the count and is out of range, while a negative index gets a different code,
  // kBadArg.
  EXPECT_EQ(GetBreakpointText(ctx, 1, true, text, sizeof text, &line), kOutOfRangeArg);
  EXPECT_EQ(GetBreakpointText(ctx, -1, true, text, sizeof text, &line), kBadArg);
}

TEST_F(DebuggerTest, ResumingWithNothingStoppedIsABadContext) {
  EXPECT_EQ(ResumeFromDebugStop(ctx), kBadContext);
  // The refused resume must leave the base frame current and the descriptor stack at its height.
  EXPECT_EQ(ctx->currentFrame, 0);
  EXPECT_EQ(ctx->descTop, kBaseFrameTop);
  EXPECT_FALSE(IsDebuggerStopped(ctx));
}

TEST_F(DebuggerTest, ResumingGoesOnWhereTheFrameStopped) {
  // Sets up a stop by hand: the frame holds the position to go on from, and kDebugging marks the
  // context as stopped. Resuming copies the position back and clears the code.
  FrameAt(ctx, 0)[kFrameStopSegment] = kSegmentCodeMemory;
  FrameAt(ctx, 0)[kFrameStopOffset] = 1234;
  ctx->errorCode = kDebugging;
  EXPECT_TRUE(IsDebuggerStopped(ctx));
  ASSERT_EQ(ResumeFromDebugStop(ctx), 0);
  EXPECT_EQ(ctx->codeSegment, kSegmentCodeMemory);
  EXPECT_EQ(ctx->codeOffset, 1234);
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_FALSE(IsDebuggerStopped(ctx));
}

TEST_F(DebuggerTest, FrameVariablesOfTheBaseFrame) {
  const char* name = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetFrameVariableName(ctx, 0, &name, &length), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "ans");
  // The base frame has one variable, ans, in slot 0, so 1 is just past the end.
  EXPECT_EQ(GetFrameVariableName(ctx, 1, &name, &length), kIndexOutOfRange);
  EXPECT_EQ(GetFrameVariableName(ctx, -1, &name, &length), kIndexOutOfRange);
  EXPECT_STREQ(GetFrameVariableNamePtr(ctx, 0), "ans");
  // The slot has a name before it has a value: pushing it fails until the store below.
  EXPECT_EQ(PushFrameVariable(ctx, 0), kUndefVar);
  PushReal(5);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  ASSERT_EQ(PushFrameVariable(ctx, 0), 0);
  EXPECT_EQ(TopReal(), 5);
}

TEST_F(DebuggerTest, StopOnEntryNamesAFunctionOrAny) {
  ASSERT_EQ(SetStopOnFunctionEntry(ctx, true, "g", 1, 3), 0);
  EXPECT_EQ(ctx->stopOnEntryFunction, g);
  EXPECT_TRUE(StopsOnEntry(ctx, g));
  EXPECT_FALSE(StopsOnEntry(ctx, f));
  // With the option on, a null name means entry to any function, so f now stops too.
  ASSERT_EQ(SetStopOnFunctionEntry(ctx, true, nullptr, 0, 0), 0);
  EXPECT_TRUE(StopsOnEntry(ctx, f));
  ASSERT_EQ(SetStopOnFunctionEntry(ctx, false, nullptr, 0, 0), 0);
  EXPECT_FALSE(StopsOnEntry(ctx, f));
  EXPECT_EQ(SetStopOnFunctionEntry(ctx, true, "nosuch", 6, 0), kUndefFun);
  ASSERT_EQ(Add("f", 0), 0);
  EXPECT_TRUE(StopsOnEntry(ctx, f));
}

TEST_F(DebuggerTest, InterruptOptionClearsThePendingRequest) {
  // A request left from before must not survive the change of option.
  ctx->debugRequest = 1;
  SetInterruptEntersDebugger(ctx, true);
  EXPECT_TRUE(GetInterruptEntersDebugger(ctx));
  EXPECT_EQ(ctx->debugRequest, 0);
}

}  // namespace
}  // namespace qel::test
