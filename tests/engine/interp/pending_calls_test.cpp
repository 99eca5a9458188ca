// Tests of the host calls the interpreter runs between two instructions.
#include "engine/interp/pending_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/host_interface.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::Captured;
using test::CodeBuilder;
using test::InstallFunction;

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

void Note(EngineContext* ctx, uintptr_t argument) {
  // Where the loop was when the call came: the values the code had pushed.
  Log().push_back(std::to_string(argument) + "@" +
                  std::to_string((ctx->descTop - FrameValuesStart(ctx, ctx->currentFrame)) / 3));
}

class PendingCallsTest : public test::InterpTest {
 public:
  void SetUp() override {
    InterpTest::SetUp();
    Log().clear();
    GetExtensionCallRecord(ctx, &record);
  }
  // Exports the function value at depth n and the n values above it into a
  // call buffer and queues it.
  void QueueSavedCall(int32_t n) {
    int32_t size = 0;
    ASSERT_EQ(GetExportedArgsSize(ctx, n, n, &size), 0);
    buffers.emplace_back(static_cast<size_t>(size) / 8 + 2);
    ASSERT_EQ(ExportArgsForExtension(ctx, n, n, &record, buffers.back().data()), 0);
    DropValues(ctx, 0, n + 1);
    ASSERT_TRUE(QueueHostEvent(record, reinterpret_cast<uintptr_t>(buffers.back().data())));
  }
  ExtensionCallRecord record{};
  std::vector<std::vector<Cell>> buffers;
};

TEST_F(PendingCallsTest, CallbacksRunInOrderOnePerPass) {
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(QueueHostCallback(record, Note, i));
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {1})
                          .Op(kOpPushSmallInt, {2})
                          .Op(kOpPop)
                          .Op(kOpPop)
                          .Op(kOpLeaveFrame)
                          .Words()),
            0);
  // One on entry, then one before each instruction of the slow path (the
  // pushes and pops run inline; leaveFrame is tried once per call).
  EXPECT_EQ(Log(), (std::vector<std::string>{"1@0", "2@0", "3@0"}));
  EXPECT_EQ(ctx->pending.count, 0);
}

TEST_F(PendingCallsTest, SavedCallRunsTheFunctionWithItsArguments) {
  CodeBuilder show;
  show.Header(0, {"x"}, {0}, 0).Op(kOpDisplayVar, {0}).Op(kOpReturnFromCall);
  InstallFunction(ctx, "show", show.Words());
  PushText("show");
  PushReal(3);
  QueueSavedCall(1);
  ASSERT_EQ(RunAtBase(CodeBuilder().Op(kOpPushSmallInt, {1}).Op(kOpLeaveFrame).Words(), 1), 0);
  EXPECT_EQ(Captured().Of(1), "x = 3\n");
  EXPECT_EQ(TopReal(), 1.0);
  EXPECT_EQ(ValueCountAboveBase(), 1);
}

TEST_F(PendingCallsTest, FailedPendingCallIsReportedAndKeptAsLastError) {
  CodeBuilder none;
  none.Header(0, {"r"}, {}, 0).Op(kOpReturnFromCall);
  InstallFunction(ctx, "none", none.Words());
  PushText("none");
  PushReal(1);
  PushReal(2);
  QueueSavedCall(2);  // two arguments for a function of none
  ASSERT_EQ(RunAtBase(CodeBuilder()
                          .Op(kOpPushSmallInt, {1})
                          .Op(kOpPushSmallInt, {2})
                          .Op(kOpPlus)
                          .Op(kOpLeaveFrame)
                          .Words(),
                      1),
            0);
  // The code that was running went on undisturbed.
  EXPECT_EQ(TopReal(), 3.0);
  EXPECT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(LastErrorText(), "Too many input arguments");
  EXPECT_EQ(CellDouble(ctx->varBase + ctx->lastErrorBlock), kTooManyArgin);
  EXPECT_NE(Captured().Of(2).find("Too many input arguments"), std::string::npos);
}

}  // namespace
}  // namespace qel
