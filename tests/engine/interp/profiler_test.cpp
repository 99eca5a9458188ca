// The per-line profiler: starting, charging lines, the report, the built-in.
#include "engine/interp/profiler.h"

#include <gtest/gtest.h>

#include "engine/compiler/function_table.h"
#include "engine/value/host_interface.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Every restart of the processor timer reports a quarter second; the wall
// clock reports nothing.
double QuarterSeconds(void*, int cpuTime, int) { return cpuTime != 0 ? 0.25 : 0.0; }

class ProfilerTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetHostClock(ctx, QuarterSeconds, clocks, sizeof clocks[0]);
    SetCompileLineNumbers(ctx, true);
    // Lines 1-4 of a function whose source cannot be read back.
    constexpr char kText[] = "function y = f(x)\n y = x + 1;\n y = y + 2;\n y = y + 3;\n";
    ASSERT_EQ(DeclareAndCompileFunction(ctx, "f", nullptr, 0, kText, sizeof kText - 1, 1, false),
              0);
    Captured().Clear();
  }
  void CallF() {
    PushReal(1);
    ASSERT_EQ(CallFunctionByName(ctx, "f", 0, 1, 1, 0, 0), 0);
    EXPECT_EQ(TopReal(), 7);
    DropValues(ctx, 0, 1);
  }
  double clocks[2] = {};
};

TEST_F(ProfilerTest, NothingToReportBeforeProfiling) {
  ASSERT_EQ(PrintProfileReport(ctx, nullptr, 0, 1), 0);
  EXPECT_EQ(Captured().Of(1), "No profile data is available.\n");
}

TEST_F(ProfilerTest, StartingNeedsAClockLineNumbersAndAFunction) {
  SetCompileLineNumbers(ctx, false);
  EXPECT_EQ(StartProfiling(ctx, "f", 0), kInit);
  SetCompileLineNumbers(ctx, true);
  EXPECT_EQ(StartProfiling(ctx, "nosuch", 0), kUndefFun);
  SetHostClock(ctx, nullptr, nullptr, 0);
  EXPECT_EQ(StartProfiling(ctx, "f", 0), kInit);
}

TEST_F(ProfilerTest, LinesAreChargedAndTheReportDropsSilentTrailingLines) {
  ASSERT_EQ(StartProfiling(ctx, "f", 0), 0);
  // The source cannot be read: 200 lines are assumed.
  EXPECT_EQ(Captured().Of(2), "Source code not available.\n");
  EXPECT_EQ(ctx->profile.lineCount, kFallbackProfileLines);
  CallF();
  Captured().Clear();
  ASSERT_EQ(PrintProfileReport(ctx, nullptr, 0, 1), 0);
  // Lines 2, 3 and 4 each got the quarter second up to the next charge;
  // line 1 (the header) none, so its share shows blanks and no '%'.
  EXPECT_EQ(Captured().Of(1),
            "   1    0.000        \n"
            "   2    0.250  33.3% \n"
            "   3    0.250  33.3% \n"
            "   4    0.250  33.3% \n"
            "\n");
}

TEST_F(ProfilerTest, ReportReturnsTheCodeOfAFailedWriteNotSuccess) {
  EngineServices failing = *ctx->services;
  failing.fdWrite = service_stubs::NoFdWrite;
  const EngineServices* saved = ctx->services;
  ctx->services = &failing;
  EXPECT_EQ(PrintProfileReport(ctx, nullptr, 0, 1), kNotSupported);  // the no-data line
  ctx->services = saved;
  ASSERT_EQ(StartProfiling(ctx, "f", 0), 0);
  CallF();
  ctx->services = &failing;
  EXPECT_EQ(PrintProfileReport(ctx, nullptr, 0, 1), kNotSupported);
  ctx->services = saved;
}

TEST_F(ProfilerTest, AFormatOfItsOwnAndResetStartsAgain) {
  ASSERT_EQ(StartProfiling(ctx, "f", 0), 0);
  CallF();
  // A share below the threshold leaves blanks for "%5p" and for "%%".
  const char16_t format[] = u"%l:%.2t|%5p%%";
  Captured().Clear();
  ASSERT_EQ(PrintProfileReport(ctx, reinterpret_cast<const uint16_t*>(format), 13, 1), 0);
  EXPECT_EQ(Captured().Of(1), "1:0.00|      2:0.25| 33.3%3:0.25| 33.3%4:0.25| 33.3%\n");

  PushText("reset");
  ASSERT_EQ(ProfileBuiltin(ctx, 1, 0), 0);
  EXPECT_EQ(ctx->profile.function >= 0, true);
  Captured().Clear();
  ASSERT_EQ(PrintProfileReport(ctx, reinterpret_cast<const uint16_t*>(format), 13, 1), 0);
  EXPECT_EQ(Captured().Of(1), "1:0.00|      \n");

  PushText("done");
  ASSERT_EQ(ProfileBuiltin(ctx, 1, 0), 0);
  EXPECT_EQ(ctx->profile.accumulatorBlock, -1);
}

TEST_F(ProfilerTest, OffStopsCharging) {
  ASSERT_EQ(StartProfiling(ctx, "f", 0), 0);
  PushText("off");
  ASSERT_EQ(ProfileBuiltin(ctx, 1, 0), 0);
  CallF();
  Captured().Clear();
  ASSERT_EQ(PrintProfileReport(ctx, nullptr, 0, 1), 0);
  EXPECT_EQ(Captured().Of(1), "   1    0.000        \n\n");
}

TEST_F(ProfilerTest, BuiltinOptionsCheckTheirArguments) {
  PushText("on");
  PushReal(1);
  EXPECT_EQ(ProfileBuiltin(ctx, 2, 0), kTooManyArgin);
  DropValues(ctx, 0, 2);
  PushText("function");
  EXPECT_EQ(ProfileBuiltin(ctx, 1, 0), kTooFewArgin);
  DropValues(ctx, 0, 1);
  PushReal(3);
  EXPECT_EQ(ProfileBuiltin(ctx, 1, 0), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(ProfileBuiltin(ctx, 0, 1), 0);
  bool on = true;
  ASSERT_EQ(PopBoolScalar(ctx, &on), 0);
  EXPECT_FALSE(on);
}

}  // namespace
}  // namespace qel::test
