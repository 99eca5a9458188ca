// A handler's variables in the value store: an input pushed from its undo
// level, and an output stored into one.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// Pushes one input variable or literal. May set the engine's error context
// name on failure.
[[nodiscard]] int PushHandlerInputVariable(RuntimeHeader* rt, int32_t instance,
                                           int32_t levelsBack, int32_t id);
// StoreHandlerOutput's levelsBack for the same value in every history level.
inline constexpr int32_t kEveryHistoryLevel = -2;
// Stores the value at `depth` into the variable (levelsBack -1: the oldest
// level; kEveryHistoryLevel: all of them); sets the menu-stale bit.
[[nodiscard]] int StoreHandlerOutput(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                                     int32_t id, int32_t depth);
// The message of an output that the value store could not hold, stored as
// the pending error of `code`: the variable and the bytes its value (on
// top of the stack) needs, and the undo buffer only for a variable that
// undo keeps ("Not enough memory for variable 'trail' (needs 48.0 MB)",
// "Variable 'y' too large for the Undo buffer (needs 2.3 MB)").
void NameOutputTooLarge(RuntimeHeader* rt, int32_t instance, int32_t variable, int code);

}  // namespace qel
