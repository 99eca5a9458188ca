// Tests of the host calls the interpreter runs between two instructions.
#include "engine/interp/pending_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/interp/calls.h"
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

// The frames the abort polls ran in, and those the calls they queued ran
// in.
struct PollQueue {
  EngineContext* ctx = nullptr;
  ExtensionCallRecord record{};
  std::vector<int32_t> polled;
  std::vector<int32_t> ran;
};

int QueueAtEveryPoll(void* data) {
  auto* queue = static_cast<PollQueue*>(data);
  queue->polled.push_back(queue->ctx->currentFrame);
  EXPECT_TRUE(QueueHostCallback(
      queue->record,
      [](EngineContext* ctx, uintptr_t at) {
        reinterpret_cast<PollQueue*>(at)->ran.push_back(ctx->currentFrame);
      },
      reinterpret_cast<uintptr_t>(queue)));
  return 0;
}

// A call queued by the host during an abort poll runs at the next call or
// return, in the frame the poll ran in, while a recursion takes its calls
// and returns from the plans of its sites in line: the poll leaves no
// site or return point to take one without it.
TEST_F(PendingCallsTest, CallQueuedAtAPollRunsBeforeTheRecursionsNextCallOrReturn) {
  // r = down(n): if n > 0, r = down(n - 1); else r = 0; end
  int32_t down = -1;
  ASSERT_EQ(DeclareFunction(ctx, "down", -1, nullptr, -1, 0, false, false, 0, &down), 0);
  CodeBuilder code;
  const int bottom = code.NewLabel();
  code.Header(0, {"r", "n"}, {1}, 1)
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {0})
      .Op(kOpGt)
      .Jump(kOpJumpIfFalse, bottom)
      .Op(kOpLoadVar, {1})
      .Op(kOpPushSmallInt, {1})
      .Op(kOpMinus)
      .Op(kOpCallByFunctionId, {down, 1, 1})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall)
      .Bind(bottom)
      .Op(kOpPushSmallInt, {0})
      .Op(kOpStoreVar, {0})
      .Op(kOpReturnFromCall);
  const int32_t at = test::InstallCode(ctx, code.Words());
  ASSERT_GE(at, 0);
  SetFunctionCodeOffset(*FunctionRecordAt(ctx, down), at);
  PollQueue queue;
  queue.ctx = ctx;
  queue.record = record;
  SetAbortCallback(ctx, QueueAtEveryPoll, &queue);
  // Deep enough for polls on the way down and on the way back.
  for (int run = 0; run < 3; ++run) {
    PushReal(1000);
    ASSERT_EQ(CallFunctionByName(ctx, "down", 0, 1, 1, 0, 0), 0) << LastErrorText();
    EXPECT_EQ(TopReal(), 0.0);
    DropValues(ctx, 0, 1);
  }
  SetAbortCallback(ctx, nullptr, nullptr);
  ASSERT_GE(queue.polled.size(), 6u);
  EXPECT_EQ(queue.ran, queue.polled);
}

}  // namespace
}  // namespace qel
