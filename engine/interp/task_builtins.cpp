// Task and semaphore built-ins.
#include "engine/interp/task_builtins.h"

#include <cmath>
#include <cstring>

#include "engine/interp/calls.h"
#include "engine/interp/task_options.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Task stacks larger than this are refused: the record must stay a
// variable block with room to spare in a block under 2 GiB.
constexpr double kMaxTaskStackBytes = 1 << 30;

// Outside any frame the scope is 0. StartTask hands the value on to CallFunctionValue, so the
// task's function is called in the scope of the code that starts it.
int32_t CurrentScope(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
}

// A real scalar argument as a 32-bit id; false for a value that is not an
// integer in range (it then names nothing).
int ReadId(EngineContext* ctx, int32_t depth, int32_t* id, bool* valid) {
  double x = 0.0;
  // Only a value that is no real scalar gives an error code here. 2.5, 0, NaN and infinity return
  // kOk with *valid false, which the callers turn into kInvalidID.
  if (int rc = GetRealScalarArg(ctx, depth, &x); rc != kOk) return rc;
  *valid = x == std::floor(x) && x >= 1.0 && x <= INT32_MAX;
  *id = *valid ? static_cast<int32_t>(x) : 0;
  return kOk;
}

// Needs an existing table (semaphoreTable > 0), which callers check first. GrowSemaphoreTable
// replaces the block, so a pointer from here must not be kept across it.
SemaphoreRecord* SemaphoreEntries(EngineContext* ctx) {
  return reinterpret_cast<SemaphoreRecord*>(VariableBlockData(ctx, ctx->semaphoreTable));
}

// Room for one scalar once the top n values are dropped.
bool RoomForResultAfter(const EngineContext* ctx, int32_t n) {
  // Counts the n values as already gone, though they still stand, so a caller can refuse before it
  // changes anything.
  const int64_t top = ctx->descTop - int64_t{kDescriptorWords} * n;
  const int64_t used = ctx->dataUsed - CellsOfTopValues(ctx, n);
  return top + kDescriptorWords < ctx->descCapacity && used + 1 < ctx->dataCapacity;
}

}  // namespace

// Shifts the option into the engine's range and clamps it; a fraction is cut off. Both bounds are
// tested before the cast, because casting a double outside the int32_t range is undefined.
int32_t TaskPriorityFromOption(double option) {
  const double p = option + kPriorityShift;
  if (!(p >= kLowestPriority)) return kLowestPriority;  // NaN included
  if (p >= kHighestPriority) return kHighestPriority;
  return static_cast<int32_t>(p);
}

// Expects the function value below its nargs arguments on top of the caller's stack. It lays out a
// record, copies these values into it, sets up the call there and returns to the previous task.
// The caller's values are dropped only after that call has succeeded, so each error return leaves
// them standing.
int BuildTaskRecord(EngineContext* ctx, int32_t stackBytes, int32_t scope, int32_t nargs,
                    bool sandbox, int32_t priority, int32_t* id) {
  if (stackBytes < kMinTaskStackBytes) stackBytes = kMinTaskStackBytes;
  const int32_t n = nargs + 1;  // the function value and its arguments
  if (nargs < 0 || int64_t{n} * kDescriptorWords > ctx->descTop) return kIllegal;
  if (ctx->nextTaskId == INT32_MAX) return kObjTooLarge;  // ids never repeat
  int32_t record = 0;
  // Cells have 8 bytes; the added 1 makes up for the remainder the division cuts off. StartTask's
  // limit on the stack size keeps the sum within int32_t.
  const int32_t cells = (stackBytes + kTaskHeadBytes) / 8 + 1;
  if (int rc = AllocVariableBlock(ctx, cells, &record); rc != kOk) return rc;

  // Half of the stack bytes for the data stack, whose first cells keep the
  // task's clock state, the other half for the descriptor stack.
  StackRegionSet* set = TaskRegionSet(ctx, record);
  std::memset(set, 0, sizeof(StackRegionSet));
  // The set stores its places as byte offsets from ctx, not as pointers; the clock state is later
  // found by adding its offset to ctx again.
  const int32_t recordOffset = static_cast<int32_t>(reinterpret_cast<char*>(set) -
                                                    reinterpret_cast<char*>(ctx));
  // With stackBytes 65536 and clockStateSize 20, dataCells is 4096 and clockCells 3. The data
  // stack then has 4093 cells, and the descriptor stack starts 32768 bytes after the head with
  // 8192 int32_t words, two to a cell.
  const int32_t dataCells = stackBytes / 2 / 8;
  const int32_t clockCells = (ctx->clockStateSize + 7) / 8;
  set->clockStateOffset = recordOffset + kTaskHeadBytes;
  set->dataBase = recordOffset + kTaskHeadBytes + 8 * clockCells;
  set->dataCapacity = dataCells - clockCells;
  set->descBase = recordOffset + kTaskHeadBytes + 8 * dataCells;
  set->descCapacity = 2 * dataCells;
  // Negative means no frame, as CurrentScope tests it; the call below enters the first one.
  set->currentFrame = -1;
  set->randState = RandomState{0, 1};
  set->randnState = RandomState{0, 1};
  set->errorFunction = -1;
  set->priority = priority;
  set->wakeTime = -1.0;

  // The function value and its arguments move to the task's own stacks.
  const int64_t valueCells = CellsOfTopValues(ctx, n);
  // A large clock state can use up the whole data half, hence the test for less than 1. The record
  // is in no list yet, so freeing it is all the cleanup needed.
  if (set->dataCapacity < 1 || valueCells + 1 >= set->dataCapacity ||
      int64_t{n} * kDescriptorWords + kDescriptorWords >= set->descCapacity) {
    FreeVariableBlock(ctx, record);
    return kObjTooLarge;
  }
  // Both source addresses are taken before the switch: afterwards descBase and dataBase are those
  // of the new task and serve as the destination.
  const int32_t* fromDesc = ctx->descBase + ctx->descTop - kDescriptorWords * n;
  const Cell* fromData = ctx->dataBase + ctx->dataUsed - valueCells;
  const int32_t previous = ctx->currentTask;
  SwitchEngineTask(ctx, record);
  ResetEngineStacks(ctx);
  std::memcpy(ctx->descBase, fromDesc, static_cast<size_t>(kDescriptorWords * n) * sizeof(int32_t));
  std::memcpy(ctx->dataBase, fromData, static_cast<size_t>(valueCells) * sizeof(Cell));
  ctx->descTop = kDescriptorWords * n;
  ctx->dataUsed = static_cast<int32_t>(valueCells);
  // Runs on the task's own stacks, so a failure here does not touch the caller's operands. The
  // sandbox mark has to follow it, as it applies to the frame this call enters.
  int rc = CallFunctionValue(ctx, scope, n, 0);
  if (rc == kOk && sandbox) MarkFrameSandboxed(ctx);
  // Whether there is code to run, and the error name, are read while the task is still current.
  const bool ready = ctx->codeSegment != kSegmentNone;
  char errorName[kErrorContextNameSize];
  std::memcpy(errorName, ctx->errorContextName, sizeof errorName);
  SwitchEngineTask(ctx, previous);
  if (rc != kOk) {
    // The failure is the caller's to report, naming what the task named.
    std::memcpy(ctx->errorContextName, errorName, sizeof errorName);
    FreeVariableBlock(ctx, record);
    return rc;
  }
  // From here on nothing fails. An id is used up even when the task is already over.
  DropValues(ctx, 0, n);
  *id = ctx->nextTaskId++;
  if (!ready) {
    // A call that needed no code ran while being prepared: the task is over.
    FreeVariableBlock(ctx, record);
    return kOk;
  }
  set = TaskRegionSet(ctx, record);
  // Linked in at the head only now, so none of the exits above has to unlink the record.
  set->nextTask = ctx->taskListHead;
  ctx->taskListHead = record;
  set->taskId = *id;
  set->sliceSeconds = 0.0;
  set->totalSeconds = 0.0;
  set->wakeTime = -1.0;
  set->sleepPeriod = 0.0;
  // TaskSleep reads the result of the same call as elapsed time. Here the result is discarded and
  // only the effect on the task's clock state counts.
  if (ctx->hostClock != nullptr) {
    (void)ctx->hostClock(reinterpret_cast<char*>(ctx) + set->clockStateOffset, 0, 1);
  }
  return kOk;
}

// nin counts the function value too. Options are read and removed first, then sizes and room are
// checked, and only then is the task built, which consumes the remaining values; the id takes
// their place.
int StartTask(EngineContext* ctx, int32_t nin) {
  if (nin < 1) return kTooFewArgin;
  double stackBytes = kDefaultTaskStackBytes;
  double priorityOption = 0.0;
  bool sandbox = false;
  int32_t argc = nin;
  if (nin > 1) {
    // An option structure in second position, or named options at the end
    // (a number there is an argument of the function, not options).
    const bool second = !(IsPlainDoubleArg(ctx, nin - 2) && DescriptorAt(ctx, nin - 2)->cells > 0);
    // An empty matrix in second position is treated as the option argument, since only a plain
    // double with cells counts as a function argument there.
    const EngineServices* s = ctx->services;
    if (int rc = s->collectOptionArguments(ctx, &argc, second ? nin - 2 : -1, kTaskOptionTable);
        rc != kOk) {
      return rc;
    }
    // argc now counts the collected option value as well. With function, options and one argument
    // it is 3, so the options lie at depth 1; collected from the end, they are on top.
    const int32_t depth = second ? argc - 2 : 0;
    int rc = s->getNumericOption(ctx, depth, "StackSize", kTaskOptionTable,
                                 kDefaultTaskStackBytes, &stackBytes);
    if (rc == kOk) {
      rc = s->getNumericOption(ctx, depth, "Priority", kTaskOptionTable, 0.0, &priorityOption);
    }
    if (rc == kOk) {
      rc = s->getLogicalOption(ctx, depth, "Sandbox", kTaskOptionTable, false, &sandbox);
    }
    // Dropped before rc is looked at, so the options leave the stack on failure too.
    DropValues(ctx, depth, 1);
    --argc;
    if (rc != kOk) return rc;
  }
  // Written as a negation so that NaN is refused as well, which also keeps the cast below in
  // range.
  if (!(stackBytes <= kMaxTaskStackBytes)) return kObjTooLarge;
  // Zero or a negative size becomes 0, which BuildTaskRecord raises to the minimum.
  const int32_t bytes = stackBytes > 0 ? static_cast<int32_t>(stackBytes) : 0;
  // The id is pushed once the task exists: make sure it will fit first.
  if (!RoomForResultAfter(ctx, argc)) {
    return ctx->descTop + kDescriptorWords >= ctx->descCapacity ? kStackOverflow : kDataOverflow;
  }
  int32_t id = 0;
  if (int rc = BuildTaskRecord(ctx, bytes, CurrentScope(ctx), argc - 1, sandbox,
                               TaskPriorityFromOption(priorityOption), &id);
      rc != kOk) {
    return rc;
  }
  return PushRealScalar(ctx, id);
}

// Uses the table StartTask reads its options with, so both accept the same names.
int CreateTaskOptions(EngineContext* ctx, int32_t nin) {
  return ctx->services->createOptionStruct(ctx, nin, kTaskOptionTable);
}

int KillTaskById(EngineContext* ctx) {
  int32_t id = 0;
  bool valid = false;
  if (int rc = ReadId(ctx, 0, &id, &valid); rc != kOk) return rc;
  int32_t record = 0;
  if (!valid || !FindEngineTask(ctx, id, &record)) return kInvalidID;
  // No test here keeps a task from naming itself, so the id comes off the stack before the record
  // is killed.
  DropValues(ctx, 0, 1);
  KillEngineTask(ctx, record);
  return kOk;
}

int TaskSleep(EngineContext* ctx, int32_t nin) {
  if (nin < 1 || nin > 2) return nin < 1 ? kTooFewArgin : kTooManyArgin;
  bool periodic = false;
  if (nin == 2) {
    if (int rc = GetBoolScalarArg(ctx, 0, &periodic); rc != kOk) return rc;
  }
  double delay = 0.0;
  // The delay is the first argument: depth 0 when alone, depth 1 below the periodic flag.
  if (int rc = GetRealScalarArg(ctx, nin - 1, &delay); rc != kOk) return rc;
  DropValues(ctx, 0, nin);
  StackRegionSet* task = GetCurrentTaskRecord(ctx);
  // No sleep for a delay of zero, below zero or NaN, outside a task, or without a host clock; the
  // call then simply succeeds.
  if (!(delay > 0.0) || task == nullptr || ctx->hostClock == nullptr) return kOk;
  void* clock = reinterpret_cast<char*>(ctx) + task->clockStateOffset;
  // With delay 1.0, a stored sleepPeriod of 1.0 and elapsed 1.2, a periodic sleep gets wakeTime
  // 0.8, a plain one 1.0.
  const double elapsed = ctx->hostClock(clock, 0, 1);
  // A periodic sleep counts from the previous wake-up, so that the period
  // does not drift with the time the task itself takes.
  task->wakeTime = periodic ? delay + task->sleepPeriod - elapsed : delay;
  // Stored after the formula has used the previous period; plain sleeps store it too, for a
  // periodic one that follows.
  task->sleepPeriod = delay;
  return kEndSlice;
}

SemaphoreRecord* FindSemaphore(EngineContext* ctx, int32_t id) {
  // Id 0 marks a free entry, so searching for it would find an unused slot.
  if (id == 0 || ctx->semaphoreTable <= 0) return nullptr;
  SemaphoreRecord* entries = SemaphoreEntries(ctx);
  for (int32_t i = 0; i < ctx->semaphoreCount; ++i) {
    if (entries[i].id == id) return entries + i;
  }
  return nullptr;
}

// semaphoreCount is the number of entries in the table, free ones included, not of living
// semaphores. The new block is filled before the old one is freed, and a failed allocation leaves
// the table as it was.
int GrowSemaphoreTable(EngineContext* ctx) {
  const bool none = ctx->semaphoreTable <= 0;
  const int32_t old = none ? 0 : ctx->semaphoreCount;
  // Keeps the doubling below from passing the block limit.
  if (old > kMaxVariableBlockCells / 2) return kVarOverflow;
  const int32_t capacity = none ? kFirstSemaphoreCapacity : 2 * old;
  int32_t block = 0;
  if (int rc = AllocVariableBlock(ctx, capacity + 1, &block); rc != kOk) return rc;
  auto* entries = reinterpret_cast<SemaphoreRecord*>(VariableBlockData(ctx, block));
  if (!none) {
    std::memcpy(entries, SemaphoreEntries(ctx), static_cast<size_t>(old) * sizeof(SemaphoreRecord));
    FreeVariableBlock(ctx, ctx->semaphoreTable);
  }
  // Growing from 8 to 16 clears entries 8 to 15; id 0 is what marks them free.
  for (int32_t i = old; i < capacity; ++i) entries[i] = SemaphoreRecord{0, 0};
  ctx->semaphoreTable = block;
  ctx->semaphoreCount = capacity;
  return kOk;
}

// Reuses a deleted entry before growing. The entry returned is still marked free: the caller
// claims it by writing an id.
int FindFreeSemaphoreSlot(EngineContext* ctx, SemaphoreRecord** entry) {
  if (ctx->semaphoreTable > 0) {
    SemaphoreRecord* entries = SemaphoreEntries(ctx);
    for (int32_t i = 0; i < ctx->semaphoreCount; ++i) {
      if (entries[i].id == 0) {
        *entry = entries + i;
        return kOk;
      }
    }
  }
  // The first new entry has the index of the old count, which must be read before growing changes
  // it.
  const int32_t first = ctx->semaphoreTable > 0 ? ctx->semaphoreCount : 0;
  if (int rc = GrowSemaphoreTable(ctx); rc != kOk) return rc;
  *entry = SemaphoreEntries(ctx) + first;
  return kOk;
}

int NewSemaphore(EngineContext* ctx) {
  if (ctx->nextSemaphoreId == INT32_MAX) return kObjTooLarge;  // ids never repeat
  SemaphoreRecord* entry = nullptr;
  if (int rc = FindFreeSemaphoreSlot(ctx, &entry); rc != kOk) return rc;
  // nextSemaphoreId holds the last id given out, so 0 leads to id 1, and 0 stays free as the mark
  // of an empty entry.
  const int32_t id = ctx->nextSemaphoreId + 1;
  if (int rc = PushRealScalar(ctx, id); rc != kOk) return rc;  // the entry stays free
  *entry = SemaphoreRecord{id, 0};
  ctx->nextSemaphoreId = id;
  return kOk;
}

// A lock still held does not prevent deletion. A LockSemaphore call waiting for this id finds no
// entry when it runs again and returns kInvalidID.
int DeleteSemaphore(EngineContext* ctx) {
  int32_t id = 0;
  bool valid = false;
  if (int rc = ReadId(ctx, 0, &id, &valid); rc != kOk) return rc;
  SemaphoreRecord* entry = valid ? FindSemaphore(ctx, id) : nullptr;
  if (entry == nullptr) return kInvalidID;
  DropValues(ctx, 0, 1);
  *entry = SemaphoreRecord{0, 0};
  return kOk;
}

// With nout 1 it never waits: the result says whether the lock was obtained. Any other nout yields
// until the semaphore is free.
int LockSemaphore(EngineContext* ctx, int32_t nout) {
  int32_t id = 0;
  bool valid = false;
  if (int rc = ReadId(ctx, 0, &id, &valid); rc != kOk) return rc;
  SemaphoreRecord* entry = valid ? FindSemaphore(ctx, id) : nullptr;
  if (entry == nullptr) return kInvalidID;
  const bool taken = entry->lockCount > 0;
  if (taken && nout != 1) return kYield;  // the id stays: the call runs again later
  // The result replaces the id; check its room before taking the lock.
  if (nout == 1 || nout < 0) {
    if (int rc = nout == 1 ? PushLogicalScalar(ctx, taken ? 0 : 1) : PushUndefinedValue(ctx);
        rc != kOk) {
      return rc;
    }
    // The result lies on top by now, so the id is at depth 1.
    DropValues(ctx, 1, 1);
  } else {
    DropValues(ctx, 0, 1);
  }
  // Set last: had the push failed after this, the repeated call would find the semaphore taken by
  // itself.
  if (!taken) entry->lockCount = 1;
  return kOk;
}

int UnlockSemaphore(EngineContext* ctx) {
  int32_t id = 0;
  bool valid = false;
  if (int rc = ReadId(ctx, 0, &id, &valid); rc != kOk) return rc;
  SemaphoreRecord* entry = valid ? FindSemaphore(ctx, id) : nullptr;
  if (entry == nullptr) return kInvalidID;
  // LockSemaphore sets the count to 1 only from 0, so with this test it stays 0 or 1.
  if (entry->lockCount == 0) return kSemAlrdyUnlocked;
  DropValues(ctx, 0, 1);
  entry->lockCount -= 1;
  return kOk;
}

int TaskStartFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return StartTask(ctx, nargin);
}

int TaskSetFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return CreateTaskOptions(ctx, nargin);
}

// KillTaskById takes the top value without knowing the argument count, so the count is checked
// here.
int TaskKillFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  return KillTaskById(ctx);
}

int TaskSleepFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return TaskSleep(ctx, nargin);
}

int SemaphoreNewFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 0) return kTooManyArgin;
  return NewSemaphore(ctx);
}

int SemaphoreDeleteFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  return DeleteSemaphore(ctx);
}

// nargout goes along because it decides between waiting and returning at once.
int SemaphoreLockFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin != 1) return kIllegal;
  return LockSemaphore(ctx, nargout);
}

int SemaphoreUnlockFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kIllegal;
  return UnlockSemaphore(ctx);
}

}  // namespace qel
