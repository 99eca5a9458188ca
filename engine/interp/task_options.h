// The options of the task-creation built-in, read through the engine's
// option services.
#pragma once

#include <iterator>

#include "engine/value/option_table.h"

namespace qel {

// The task-creation built-in.
inline constexpr OptionSpec kTaskOptionTable[] = {
    {"Priority", kOptionNumber, 0, 0, {0}},
    {"Running", kOptionLogical, 1, 0, {1}},  // hidden: tasks start running
    {"Sandbox", kOptionLogical, 0, 0, {0}},
    {"StackSize", kOptionNumber, 0, 0, {8192}},
    kOptionTableEnd,
};
static_assert(IsWellFormedOptionTable(kTaskOptionTable, std::size(kTaskOptionTable)));

}  // namespace qel
