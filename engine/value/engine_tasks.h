// Cooperative engine tasks: the state a switch swaps (StackRegionSet), the
// list of task records in variable memory, the switch itself and the
// scheduler's choice of the next task by priority and wake-up time.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The head of a task record, in bytes: the StackRegionSet with the
// scheduling fields. The task's own stacks follow it in the same block.
inline constexpr int32_t kTaskHeadBytes = static_cast<int32_t>(sizeof(StackRegionSet));
static_assert(kTaskHeadBytes == 192);
// Task to switch to: the main task, or the scheduler's choice.
inline constexpr int32_t kMainTask = 0;
inline constexpr int32_t kChooseTask = -1;

// Copies the current stacks, frame, code position, random states and error
// state into `set` (region bases as byte offsets from the context), and back.
void SaveStackRegionSet(const EngineContext* ctx, StackRegionSet* set);
void LoadStackRegionSet(EngineContext* ctx, const StackRegionSet* set);

// The region set of task `task` (0: the main task's, in the context).
StackRegionSet* TaskRegionSet(EngineContext* ctx, int32_t task);

// Makes `task` current: 0 the main task, a record index that task,
// kChooseTask the ready task the scheduler prefers. Nothing happens when the
// task is current already, or for kChooseTask when there are no tasks. The
// task switched in starts a new slice with its priority counter at 0.
void SwitchEngineTask(EngineContext* ctx, int32_t task);

// The current task's record, or null while the main task runs.
StackRegionSet* GetCurrentTaskRecord(EngineContext* ctx);

// Removes task `record` from the list and frees its block; a current task
// is left for the main task first. Index 0, or a record not in the list,
// changes nothing.
void KillEngineTask(EngineContext* ctx, int32_t record);

// The record of the task whose id is `id`; id 0 is the main task (record 0).
// `record` may be null.
bool FindEngineTask(EngineContext* ctx, int32_t id, int32_t* record);

// True when the task list of the instance is sound: every record is an
// in-use variable block large enough for a task head, the list ends within
// as many steps as variable memory could hold records, and each record's
// stacks lie inside its block. Used before trusting a restored list.
bool IsTaskListSound(EngineContext* ctx);

}  // namespace qel
