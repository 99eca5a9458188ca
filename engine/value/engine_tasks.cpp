// Engine tasks: region sets, the task list, switching and the scheduler.
#include "engine/value/engine_tasks.h"

#include <cstring>

#include "engine/value/variable_memory.h"

namespace qel {
namespace {

constexpr int32_t kSavedNameBytes = 32;  // a region set keeps the first 32 bytes of the name

int32_t OffsetFromContext(const EngineContext* ctx, const void* address) {
  return static_cast<int32_t>(reinterpret_cast<const char*>(address) -
                              reinterpret_cast<const char*>(ctx));
}

template <typename T>
T* AddressFromContext(EngineContext* ctx, int32_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(ctx) + offset);
}

// The seconds the clock of task `set` shows (wall-clock, no restart).
double TaskClockReading(EngineContext* ctx, StackRegionSet* set, int32_t task) {
  void* state = task == kMainTask ? ctx->clockState
                                  : AddressFromContext<void>(ctx, set->clockStateOffset);
  return ctx->hostClock(state, 0, 0);
}

// The ready task the scheduler prefers: a task whose counter, aged by its
// priority at every choice, passes the best counter seen so far and whose
// wake-up time has come. Ties keep the earlier candidate, the main task
// first of all.
int32_t ChooseTask(EngineContext* ctx) {
  int32_t best = kMainTask;
  int32_t bar = ctx->mainTask.priorityCounter;
  for (int32_t task = ctx->taskListHead; task != 0;) {
    StackRegionSet* set = TaskRegionSet(ctx, task);
    const int32_t next = set->nextTask;
    if (set->codeSegment != 0) {
      if (set->priorityCounter > bar) {
        bool awake = true;
        if (set->wakeTime >= 0.0 && ctx->hostClock != nullptr) {
          awake = TaskClockReading(ctx, set, task) >= set->wakeTime;
        }
        if (awake) {
          best = task;
          bar = set->priorityCounter;
        }
      }
      set->priorityCounter += set->priority;
    }
    task = next;
  }
  return best;
}

}  // namespace

void SaveStackRegionSet(const EngineContext* ctx, StackRegionSet* set) {
  set->descBase = OffsetFromContext(ctx, ctx->descBase);
  set->descCapacity = ctx->descCapacity;
  set->descTop = ctx->descTop;
  set->currentFrame = ctx->currentFrame;
  set->dataBase = OffsetFromContext(ctx, ctx->dataBase);
  set->dataCapacity = ctx->dataCapacity;
  set->dataUsed = ctx->dataUsed;
  set->randState = ctx->randState;
  set->randnState = ctx->randnState;
  set->codeSegment = ctx->codeSegment;
  set->nestedRun = ctx->nestedRun;
  set->codeOffset = ctx->codeOffset;
  set->errorCode = ctx->errorCode;
  set->errorFunction = ctx->errorFunction;
  set->errorLine = ctx->errorLine;
  set->reentryResults = ctx->reentryResults;
  std::memcpy(set->errorName, ctx->errorContextName, kSavedNameBytes);
}

void LoadStackRegionSet(EngineContext* ctx, const StackRegionSet* set) {
  ctx->descBase = AddressFromContext<int32_t>(ctx, set->descBase);
  ctx->descCapacity = set->descCapacity;
  ctx->descTop = set->descTop;
  ctx->currentFrame = set->currentFrame;
  ctx->dataBase = AddressFromContext<Cell>(ctx, set->dataBase);
  ctx->dataCapacity = set->dataCapacity;
  ctx->dataUsed = set->dataUsed;
  ctx->randState = set->randState;
  ctx->randnState = set->randnState;
  ctx->codeSegment = set->codeSegment;
  ctx->nestedRun = static_cast<uint8_t>(set->nestedRun != 0 ? 1 : 0);
  ctx->codeOffset = set->codeOffset;
  ctx->errorCode = set->errorCode;
  ctx->errorFunction = set->errorFunction;
  ctx->errorLine = set->errorLine;
  ctx->reentryResults = set->reentryResults;
  // A longer name was cut to 32 bytes when saved: it ends there.
  std::memcpy(ctx->errorContextName, set->errorName, kSavedNameBytes);
  ctx->errorContextName[kSavedNameBytes] = '\0';
}

StackRegionSet* TaskRegionSet(EngineContext* ctx, int32_t task) {
  if (task == kMainTask) return &ctx->mainTask;
  return reinterpret_cast<StackRegionSet*>(VariableBlockData(ctx, task));
}

void SwitchEngineTask(EngineContext* ctx, int32_t task) {
  if (task == kChooseTask) {
    if (ctx->taskListHead == 0) return;
    task = ChooseTask(ctx);
    TaskRegionSet(ctx, task)->wakeTime = -1.0;
  }
  if (task == ctx->currentTask) return;
  SaveStackRegionSet(ctx, TaskRegionSet(ctx, ctx->currentTask));
  StackRegionSet* next = TaskRegionSet(ctx, task);
  LoadStackRegionSet(ctx, next);
  ctx->currentTask = task;
  next->sliceSeconds = 0.0;
  next->priorityCounter = 0;
}

StackRegionSet* GetCurrentTaskRecord(EngineContext* ctx) {
  return ctx->currentTask == kMainTask ? nullptr : TaskRegionSet(ctx, ctx->currentTask);
}

void KillEngineTask(EngineContext* ctx, int32_t record) {
  if (record == kMainTask) return;
  // Only a record found in the list is freed: any other index may name a
  // block that is not a task's.
  int32_t* link = &ctx->taskListHead;
  while (*link != 0 && *link != record) link = &TaskRegionSet(ctx, *link)->nextTask;
  if (*link == 0) return;
  if (ctx->currentTask == record) SwitchEngineTask(ctx, kMainTask);
  *link = TaskRegionSet(ctx, record)->nextTask;
  FreeVariableBlock(ctx, record);
}

bool FindEngineTask(EngineContext* ctx, int32_t id, int32_t* record) {
  if (id == 0) {
    if (record != nullptr) *record = kMainTask;
    return true;
  }
  for (int32_t task = ctx->taskListHead; task != 0; task = TaskRegionSet(ctx, task)->nextTask) {
    if (TaskRegionSet(ctx, task)->taskId == id) {
      if (record != nullptr) *record = task;
      return true;
    }
  }
  return false;
}

bool IsTaskListSound(EngineContext* ctx) {
  constexpr int64_t kHeadCells = kTaskHeadBytes / 8;
  // Each record takes more than its head, so a longer list must loop.
  const int64_t maxRecords = ctx->varSize / (kHeadCells + 1) + 1;
  int64_t steps = 0;
  for (int32_t task = ctx->taskListHead; task != 0; ++steps) {
    if (steps > maxRecords || task < 1 || task >= ctx->varSize) return false;
    const uint32_t header = *VariableBlockHeader(ctx, task);
    const int64_t cells = header & kBlockSizeMask;
    if ((header & kBlockInUse) == 0 || cells < kHeadCells || task + cells > ctx->varSize) {
      return false;
    }
    const StackRegionSet* set = TaskRegionSet(ctx, task);
    const int64_t blockStart = OffsetFromContext(ctx, VariableBlockData(ctx, task));
    const int64_t blockEnd = blockStart + cells * 8;
    const int64_t descEnd = int64_t{set->descBase} + 4 * int64_t{set->descCapacity};
    const int64_t dataEnd = int64_t{set->dataBase} + 8 * int64_t{set->dataCapacity};
    // Regions start on their element size: a word for descriptors, a cell for data.
    if (set->descBase % 4 != 0 || set->dataBase % 8 != 0 ||
        set->descBase < blockStart + kTaskHeadBytes || descEnd > blockEnd ||
        set->dataBase < blockStart + kTaskHeadBytes || dataEnd > blockEnd ||
        set->descCapacity < 0 || set->dataCapacity < 0 || set->descTop < 0 ||
        set->descTop > set->descCapacity || set->dataUsed < 0 ||
        set->dataUsed > set->dataCapacity || set->currentFrame >= set->descTop ||
        set->currentFrame < -1) {
      return false;
    }
    if (ctx->clockStateSize > 0 &&
        (set->clockStateOffset < blockStart + kTaskHeadBytes ||
         int64_t{set->clockStateOffset} + ctx->clockStateSize > blockEnd)) {
      return false;
    }
    task = set->nextTask;
  }
  return true;
}

}  // namespace qel
