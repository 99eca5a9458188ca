// Engine tasks: region sets, the scheduler's choice, killing and finding.
#include "engine/value/engine_tasks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/engine_instance.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"
#include "tests/support/test_engine.h"

namespace qel::test {
namespace {

// A clock whose reading the test sets: every state reads the same time.
struct FakeClock {
  double now = 0.0;
};
// The reading depends only on the state pointer passed in, so the main task and each task record
// can show different times.
double ReadFakeClock(void* state, int, int) { return static_cast<FakeClock*>(state)->now; }

// Starts each test with a base frame on the main stacks and an empty task list. Task records are
// laid out by hand, so that the scheduler can be tested without running any code.
class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
    ASSERT_EQ(InitBaseFrame(ctx), 0);
  }

  // A ready task record with its own small stacks, at the list's head.
  int32_t AddTask(int32_t id, int32_t priority) {
    int32_t record = 0;
    // 120 cells are 960 bytes. The head is followed by 8 bytes of clock state, 30 data cells (240
    // bytes) and 100 descriptor words (400 bytes), so the head may take at most 312 bytes.
    EXPECT_EQ(AllocVariableBlock(ctx, 120, &record), 0);
    StackRegionSet* set = TaskRegionSet(ctx, record);
    // Fields not set below, such as priorityCounter and sliceSeconds, start at 0 through this; the
    // counter values expected in the tests depend on it.
    std::memset(set, 0, sizeof *set);
    // Offsets in a region set count from the context, not from the record.
    const auto base =
        static_cast<int32_t>(reinterpret_cast<char*>(set) - reinterpret_cast<char*>(ctx));
    set->clockStateOffset = base + kTaskHeadBytes;
    set->dataBase = base + kTaskHeadBytes + 8;
    set->dataCapacity = 30;
    set->descBase = base + kTaskHeadBytes + 8 + 240;
    set->descCapacity = 100;
    set->currentFrame = -1;
    set->codeSegment = 1;  // ready
    set->taskId = id;
    set->priority = priority;
    set->wakeTime = -1.0;
    // Inserting at the head means that the task added last is the first in the list.
    set->nextTask = ctx->taskListHead;
    ctx->taskListHead = record;
    return record;
  }

  TestEngine engine;
  EngineContext* ctx = nullptr;
};

TEST_F(TasksTest, ChoosingWithoutTasksDoesNothing) {
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(ctx->descTop, kBaseFrameTop);
}

TEST_F(TasksTest, PrioritiesAgeCountersUntilATaskPassesTheMainTask) {
  // List order: the task of priority 1 first, then the one of priority 3.
  const int32_t three = AddTask(2, 3);
  const int32_t one = AddTask(1, 1);
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, 0);  // no counter above the main task's 0 yet
  EXPECT_EQ(TaskRegionSet(ctx, one)->priorityCounter, 1);
  EXPECT_EQ(TaskRegionSet(ctx, three)->priorityCounter, 3);
  // Counters are compared before they age, which is why the first call switched to nobody. Now 3
  // beats 1 and the main task's 0; the winner drops to 0 and the other task ages from 1 to 2.
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, three);
  EXPECT_EQ(TaskRegionSet(ctx, three)->priorityCounter, 0);
  EXPECT_EQ(TaskRegionSet(ctx, one)->priorityCounter, 2);
}

TEST_F(TasksTest, SwitchSwapsStacksAndStartsANewSlice) {
  const int32_t task = AddTask(1, 5);
  // Raises the main stack above its base frame, so that the return to it can be recognised by its
  // top.
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  const int32_t mainTop = ctx->descTop;
  SwitchEngineTask(ctx, task);
  EXPECT_EQ(ctx->currentTask, task);
  EXPECT_EQ(ctx->descTop, 0);
  EXPECT_EQ(GetCurrentTaskRecord(ctx), TaskRegionSet(ctx, task));
  ASSERT_EQ(PushRealScalar(ctx, 2), 0);
  // A leftover slice time, which must be gone once the task has been left and entered again.
  TaskRegionSet(ctx, task)->sliceSeconds = 9.0;
  SwitchEngineTask(ctx, 0);
  EXPECT_EQ(ctx->descTop, mainTop);
  EXPECT_EQ(GetCurrentTaskRecord(ctx), nullptr);
  SwitchEngineTask(ctx, task);
  EXPECT_EQ(TaskRegionSet(ctx, task)->sliceSeconds, 0.0);
  double x = 0;
  // The 2 was pushed while the task was current, so it has to come back from the task's own stack
  // and not the 1 from the main stack.
  ASSERT_EQ(PopRealScalar(ctx, &x), 0);
  EXPECT_EQ(x, 2);
}

TEST_F(TasksTest, ASleepingTaskWaitsForItsWakeUpTime) {
  FakeClock mainClock;
  ctx->hostClock = ReadFakeClock;
  ctx->clockState = &mainClock;
  // Matches the 8 bytes that AddTask sets aside for the clock state in a record.
  ctx->clockStateSize = sizeof(FakeClock);
  const int32_t task = AddTask(1, 10);
  // The task's clock state lies in its record, where the clock reads it.
  auto* clock = reinterpret_cast<FakeClock*>(reinterpret_cast<char*>(ctx) +
                                             TaskRegionSet(ctx, task)->clockStateOffset);
  clock->now = 0.0;
  TaskRegionSet(ctx, task)->wakeTime = 5.0;
  // High enough to win at once, so only the wake-up time can hold the task back.
  TaskRegionSet(ctx, task)->priorityCounter = 100;
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(TaskRegionSet(ctx, task)->priorityCounter, 110);  // aged all the same
  // A reading equal to the wake-up time is enough. The main clock still shows 0, so the scheduler
  // must be reading the task's own clock.
  clock->now = 5.0;
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, task);
  EXPECT_EQ(TaskRegionSet(ctx, task)->wakeTime, -1.0);
}

TEST_F(TasksTest, TasksWithoutCodeAreNotReady) {
  const int32_t task = AddTask(1, 40);
  TaskRegionSet(ctx, task)->codeSegment = 0;
  // A counter of 7 would beat the main task's 0 if the task were ready, and ageing would add 40 on
  // each call.
  TaskRegionSet(ctx, task)->priorityCounter = 7;
  SwitchEngineTask(ctx, kChooseTask);
  SwitchEngineTask(ctx, kChooseTask);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(TaskRegionSet(ctx, task)->priorityCounter, 7);  // not aged either
}

TEST_F(TasksTest, KillingLeavesACurrentTaskFirstAndIgnoresStrangers) {
  const int32_t a = AddTask(1, 1);
  const int32_t b = AddTask(2, 1);
  SwitchEngineTask(ctx, a);
  // The task's stacks lie inside the record being freed, so the main stacks must be back in use
  // before the block is released.
  KillEngineTask(ctx, a);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(ctx->taskListHead, b);
  // The list was b, then a; unlinking a makes b the last task, and 0 ends the list.
  EXPECT_EQ(TaskRegionSet(ctx, b)->nextTask, 0);
  EXPECT_EQ(*VariableBlockHeader(ctx, a) & kBlockInUse, 0u);

  int32_t stranger = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 4, &stranger), 0);
  KillEngineTask(ctx, stranger);  // not a task: left alone
  EXPECT_NE(*VariableBlockHeader(ctx, stranger) & kBlockInUse, 0u);
  // Record 0 stands for the main task, which cannot be killed.
  KillEngineTask(ctx, 0);
  EXPECT_EQ(ctx->taskListHead, b);
}

TEST_F(TasksTest, FindingTasksById) {
  const int32_t a = AddTask(7, 1);
  // Starts at -1 so that the 0 expected for the main task must have been written by the call.
  int32_t record = -1;
  EXPECT_TRUE(FindEngineTask(ctx, 0, &record));
  EXPECT_EQ(record, 0);
  EXPECT_TRUE(FindEngineTask(ctx, 7, &record));
  EXPECT_EQ(record, a);
  EXPECT_FALSE(FindEngineTask(ctx, 8, &record));
}

TEST_F(TasksTest, ResetLeavesTheTaskForTheMainStacks) {
  const int32_t a = AddTask(1, 1);
  // Resetting while a task is current is the hard case: the active stacks lie in variable memory,
  // which the reset empties.
  SwitchEngineTask(ctx, a);
  ResetEngine(ctx, false);
  EXPECT_EQ(ctx->currentTask, 0);
  EXPECT_EQ(ctx->taskListHead, 0);
  EXPECT_EQ(ctx->descTop, 0);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 0);
}

TEST_F(TasksTest, ListSoundnessCatchesLoopsAndStrayIndexes) {
  const int32_t a = AddTask(1, 1);
  EXPECT_TRUE(IsTaskListSound(ctx));
  TaskRegionSet(ctx, a)->nextTask = a;  // a loop
  EXPECT_FALSE(IsTaskListSound(ctx));
  // Mends the loop first, so that the next failure can come only from the capacity.
  TaskRegionSet(ctx, a)->nextTask = 0;
  // 2^20 cells of 8 bytes are 8 MiB, far more than the 960 bytes of the record.
  TaskRegionSet(ctx, a)->dataCapacity = 1 << 20;  // stacks beyond the record
  EXPECT_FALSE(IsTaskListSound(ctx));
}

}  // namespace
}  // namespace qel::test
