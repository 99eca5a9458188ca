// The task and semaphore built-ins: creating a task record with its own
// stacks and the prepared call of its function, task options, killing and
// sleeping, and counting semaphores kept in a table in variable memory.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// A semaphore table entry; id 0 marks a free entry.
struct SemaphoreRecord {
  int32_t id;
  int32_t lockCount;
};
static_assert(sizeof(SemaphoreRecord) == 8);

inline constexpr int32_t kMinTaskStackBytes = 1024;      // smaller requests get this much
inline constexpr int32_t kDefaultTaskStackBytes = 8192;  // "StackSize" default
inline constexpr int32_t kFirstSemaphoreCapacity = 8;    // a table starts with 8 entries
// Scheduler priorities: the option value is shifted by 21 into 1..41.
inline constexpr int32_t kPriorityShift = 21;
inline constexpr int32_t kLowestPriority = 1;
inline constexpr int32_t kHighestPriority = 41;

// The scheduler priority of a "Priority" option value: shifted by 21 and
// held to 1..41.
int32_t TaskPriorityFromOption(double option);

// Builds a task: a record with `stackBytes` of stacks (at least 1024),
// whose call of the function value lying below the top `nargs` values
// (resolved from library `scope`, no output) is prepared on the task's own
// stacks. The values leave the current stacks only when this succeeds. With
// `sandbox` the task's frame is sandboxed. The task joins the head of the
// list with the next id. kVarOverflow when the record does not fit variable
// memory, kObjTooLarge when the values do not fit the task's stacks, the
// call's errors.
[[nodiscard]] int BuildTaskRecord(EngineContext* ctx, int32_t stackBytes, int32_t scope,
                                  int32_t nargs, bool sandbox, int32_t priority, int32_t* id);

// The built-ins' work, each reading its inputs from the value stack.
// StartTask: a function value and its arguments (task options as named
// arguments or an option structure in second position); pushes the id.
[[nodiscard]] int StartTask(EngineContext* ctx, int32_t nin);
// An option structure of the task options with the given name/value pairs.
[[nodiscard]] int CreateTaskOptions(EngineContext* ctx, int32_t nin);
// One input, a task id; kInvalidID for the main task or an id that names no
// task.
[[nodiscard]] int KillTaskById(EngineContext* ctx);
// A delay in seconds and an optional periodic flag; kEndSlice ends the task's
// turn when it really sleeps.
[[nodiscard]] int TaskSleep(EngineContext* ctx, int32_t nin);
[[nodiscard]] int NewSemaphore(EngineContext* ctx);
[[nodiscard]] int DeleteSemaphore(EngineContext* ctx);
// One input, a semaphore id. Taken semaphores make a call with one output
// answer false, any other call wait (kYield, the instruction runs again).
[[nodiscard]] int LockSemaphore(EngineContext* ctx, int32_t nout);
[[nodiscard]] int UnlockSemaphore(EngineContext* ctx);

// The table's entry of semaphore `id`, or null (id 0 names none).
SemaphoreRecord* FindSemaphore(EngineContext* ctx, int32_t id);
// A free entry, growing the table when it has none. kVarOverflow.
[[nodiscard]] int FindFreeSemaphoreSlot(EngineContext* ctx, SemaphoreRecord** entry);
// Doubles the table (8 entries at first); unchanged when that fails
// (kVarOverflow).
[[nodiscard]] int GrowSemaphoreTable(EngineContext* ctx);

// The built-ins in the library form, for hosts that offer tasks to QEL
// code: taskstart, taskset, taskkill, tasksleep, semaphorenew,
// semaphoredelete, semaphorelock and semaphoreunlock.
int TaskStartFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int TaskSetFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int TaskKillFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int TaskSleepFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int SemaphoreNewFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int SemaphoreDeleteFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);
int SemaphoreLockFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int SemaphoreUnlockFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);

// A maximum input count of 65 lets calls give options as named arguments.
inline constexpr LibraryFunctionRecord kTaskLibraryRecords[] = {
    FunctionRecordOf("taskstart", TaskStartFunction, 1, 65, 0, 1),
    FunctionRecordOf("taskset", TaskSetFunction, 0, 65, 0, 1),
    FunctionRecordOf("taskkill", TaskKillFunction, 1, 1, 0, 0),
    FunctionRecordOf("tasksleep", TaskSleepFunction, 1, 2, 0, 0),
    FunctionRecordOf("semaphorenew", SemaphoreNewFunction, 0, 0, 0, 1),
    FunctionRecordOf("semaphoredelete", SemaphoreDeleteFunction, 1, 1, 0, 0),
    FunctionRecordOf("semaphorelock", SemaphoreLockFunction, 1, 1, 0, 1),
    FunctionRecordOf("semaphoreunlock", SemaphoreUnlockFunction, 1, 1, 0, 0),
};

}  // namespace qel
