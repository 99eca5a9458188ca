// Task and semaphore built-ins.
#include "engine/interp/task_builtins.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/compiler/function_table.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Calls the semaphore and task built-ins directly on the value stack and checks both the return
// code and what is left there. The helpers rely on one convention: a call that succeeds consumes
// its id, while one that fails or yields leaves it for the caller to drop. The task tests build a
// record from a function name and its arguments, then let RunBytecode give it turns until the task
// list is empty.
class TaskBuiltinsTest : public InterpTest {
 protected:
  // The new id stays on the stack, since TopReal only reads it; callers drop it themselves.
  double NewId() {
    EXPECT_EQ(NewSemaphore(ctx), 0);
    return TopReal();
  }
  int Unlock(double id) {
    PushReal(id);
    const int rc = UnlockSemaphore(ctx);
    if (rc != 0) DropValues(ctx, 0, 1);
    return rc;
  }
  // Locks with one output: the logical answer, or -1 on failure.
  int TryLock(double id) {
    PushReal(id);
    // Asking for one output turns the lock into a try: a taken semaphore answers false instead of
    // yielding.
    if (LockSemaphore(ctx, 1) != 0) {
      DropValues(ctx, 0, 1);
      return -1;
    }
    bool taken = false;
    EXPECT_EQ(PopBoolScalar(ctx, &taken), 0);
    return taken ? 1 : 0;
  }
};

TEST_F(TaskBuiltinsTest, UnlockingTwiceIsRefused) {
  const double id = NewId();
  DropValues(ctx, 0, 1);
  EXPECT_EQ(TryLock(id), 1);
  EXPECT_EQ(TryLock(id), 0);  // a try that does not wait
  EXPECT_EQ(Unlock(id), 0);
  EXPECT_EQ(Unlock(id), kSemAlrdyUnlocked);
}

TEST_F(TaskBuiltinsTest, ATakenSemaphoreMakesALockWithoutOutputWait) {
  const double id = NewId();
  DropValues(ctx, 0, 1);
  EXPECT_EQ(TryLock(id), 1);
  PushReal(id);
  const int32_t top = ctx->descTop;
  EXPECT_EQ(LockSemaphore(ctx, -1), kYield);
  EXPECT_EQ(ctx->descTop, top);  // the id stays for the call to run again
  EXPECT_EQ(TopReal(), id);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(Unlock(id), 0);
  PushReal(id);
  // Run again after the unlock, the call succeeds and the undefined value stands where the id was.
  ASSERT_EQ(LockSemaphore(ctx, -1), 0);
  EXPECT_TRUE(IsUndefined(DescriptorAt(ctx, 0)->flags));
}

TEST_F(TaskBuiltinsTest, TheNinthSemaphoreGrowsTheTableAndIdsKeepRising) {
  for (int32_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(NewId(), i);
    DropValues(ctx, 0, 1);
  }
  EXPECT_EQ(ctx->semaphoreCount, 8);
  PushReal(3);
  ASSERT_EQ(DeleteSemaphore(ctx), 0);
  EXPECT_EQ(NewId(), 9);  // takes the freed entry
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ctx->semaphoreCount, 8);
  // Ids 1, 2 and 4 to 9 now fill all eight entries, so this one doubles the table to 16.
  EXPECT_EQ(NewId(), 10);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ctx->semaphoreCount, 16);
  EXPECT_NE(FindSemaphore(ctx, 9), nullptr);
  EXPECT_EQ(FindSemaphore(ctx, 3), nullptr);
  EXPECT_EQ(FindSemaphore(ctx, 0), nullptr);
}

TEST_F(TaskBuiltinsTest, UnknownIdsAreInvalid) {
  struct Case {
    double id;
  };
  // No semaphore exists yet, so even 1 is unknown. NaN and 1e20 fit no int32_t and must be refused
  // before any conversion. One push serves all four calls because each refusal leaves the argument
  // in place.
  for (const Case c : {Case{0}, Case{1}, Case{2.5}, Case{-1}, Case{std::nan("")}, Case{1e20}}) {
    PushReal(c.id);
    EXPECT_EQ(UnlockSemaphore(ctx), kInvalidID) << c.id;
    EXPECT_EQ(LockSemaphore(ctx, 1), kInvalidID) << c.id;
    EXPECT_EQ(DeleteSemaphore(ctx), kInvalidID) << c.id;
    EXPECT_EQ(KillTaskById(ctx), kInvalidID) << c.id;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(TaskBuiltinsTest, PriorityOptionsAreHeldToTheSchedulerRange) {
  // The option counts from 21 and the sum is held to 1..41: -30 would give -9 and becomes 1, 50
  // would give 71 and becomes 41.
  EXPECT_EQ(TaskPriorityFromOption(0), 21);
  EXPECT_EQ(TaskPriorityFromOption(-30), 1);
  EXPECT_EQ(TaskPriorityFromOption(50), 41);
  EXPECT_EQ(TaskPriorityFromOption(std::nan("")), 1);
}

TEST_F(TaskBuiltinsTest, TasksGetAtLeastTheSmallestStackAndRunToTheirEnd) {
  constexpr char kText[] = "function count(n)\n global c\n c = n + 1;\n";
  ASSERT_EQ(DeclareAndCompileFunction(ctx, "count", nullptr, 0, kText, sizeof kText - 1, 1, false),
            0);
  PushText("count");
  PushReal(4);
  int32_t id = 0;
  // Asks for only 100 bytes of stack, so the block size checked below shows the raise to the
  // minimum.
  ASSERT_EQ(BuildTaskRecord(ctx, 100, 0, 1, false, 7, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(ValueCountAboveBase(), 0);  // the function value and its argument left
  const int32_t record = ctx->taskListHead;
  ASSERT_NE(record, 0);
  EXPECT_GE(static_cast<int32_t>(*VariableBlockHeader(ctx, record) & kBlockSizeMask),
            (kMinTaskStackBytes + kTaskHeadBytes) / 8 + 1);
  const StackRegionSet* set = TaskRegionSet(ctx, record);
  EXPECT_EQ(set->priority, 7);
  EXPECT_EQ(set->taskId, 1);
  EXPECT_EQ(set->wakeTime, -1.0);
  EXPECT_NE(set->codeSegment, 0);  // its call is prepared

  // The host gives the scheduler turns until the task had its own and ended.
  for (int32_t turn = 0; turn < 100 && ctx->taskListHead != 0; ++turn) {
    // The cap of 100 turns makes a task that never ends fail the test instead of hanging it.
    ASSERT_EQ(RunBytecode(ctx, false), 0);
  }
  EXPECT_EQ(ctx->taskListHead, 0);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(*VariableBlockHeader(ctx, record) & kBlockInUse, 0u);
  // The task set the global c to 5.
  double c = 0;
  for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
    const FunctionRecord* r = FunctionRecordAt(ctx, i);
    if (IsGlobalVarRecord(*r) && GlobalVarBlock(*r) > 0) {
      c = CellDouble(ctx->varBase + GlobalVarBlock(*r) + 2);
    }
  }
  EXPECT_EQ(c, 5);
}

TEST_F(TaskBuiltinsTest, AFailedCallLeavesNoTaskAndKeepsTheValues) {
  PushText("nosuchfunction");
  int32_t id = 0;
  EXPECT_NE(BuildTaskRecord(ctx, 4096, 0, 0, false, 21, &id), 0);
  EXPECT_EQ(ctx->taskListHead, 0);
  EXPECT_EQ(ctx->currentTask, 0);
  // A record still held would alone take at least this many 8-byte cells.
  EXPECT_EQ(ValueCountAboveBase(), 1);
  // The record is given back (only the error's message block stays).
  EXPECT_LT(GetVariableMemoryUsed(ctx), (4096 + kTaskHeadBytes) / 8);
}

TEST_F(TaskBuiltinsTest, KillingTheMainTaskIsRefused) {
  PushReal(0);
  EXPECT_EQ(KillTaskById(ctx), kInvalidID);
}

TEST_F(TaskBuiltinsTest, SleepingFromTheMainTaskReturnsAtOnce) {
  PushReal(2);
  EXPECT_EQ(TaskSleep(ctx, 1), 0);
  EXPECT_EQ(ValueCountAboveBase(), 0);
  PushReal(0);
  PushReal(1);
  EXPECT_EQ(TaskSleep(ctx, 2), 0);
}

}  // namespace
}  // namespace qel::test
