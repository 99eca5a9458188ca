// The variable listing: the variables of the current function frame, or all
// global variables, written as QEL source (one dump per variable, name
// included) or collected into a structure, as the variables built-in
// returns them.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Kinds of ListOneVariable.
inline constexpr char kVariableGlobal = 'g';
inline constexpr char kVariablePersistent = 'p';
inline constexpr char kVariablePlain = 0;

// Lists to fd >= 0, its output held from the first line to the last. kBadFileID
// for a negative fd (nothing is written); else as ListVariables.
[[nodiscard]] int ListVariablesToFd(EngineContext* ctx, int32_t fd, bool showKind,
                                    bool globalsOnly);

// The listing: the set variables of the innermost frame that has variables
// or belongs to a compiled function, in slot order, or every global
// variable. With fd >= 0 each is dumped as "name = source;" (announced by a
// line "global name" or "persistant name" with showKind); with fd < 0 a
// structure of them is pushed instead. kStackOverflow, kDataOverflow,
// and the dump's errors, which end the listing.
[[nodiscard]] int ListVariables(EngineContext* ctx, int32_t fd, bool showKind, bool globalsOnly);

// One variable whose value lies in variable-memory block `block` (-1:
// unset, which only announces it). `kind` is kVariableGlobal,
// kVariablePersistent or kVariablePlain. With fd < 0 the value becomes a
// field of the structure on top.
[[nodiscard]] int ListOneVariable(EngineContext* ctx, int32_t fd, int32_t block, const char* name,
                                  int32_t nameLength, char kind);

// Pushes the structure of the current frame's set variables.
[[nodiscard]] int PushVariablesStruct(EngineContext* ctx);

// variables (opcode 121): the structure of the current frame's variables.
[[nodiscard]] int PushVariableNameList(EngineContext* ctx, int32_t selector, int32_t nin,
                                       int32_t nout);

// Opcodes are stored in compiled code; a test pins each to its name.
inline constexpr CoreHandlerRow kVariableListingHandlerRows[] = {
    {kOpVariables, PushVariableNameList, 0},  // variables
};
static_assert(sizeof(kVariableListingHandlerRows) / sizeof(kVariableListingHandlerRows[0]) == 1);

}  // namespace qel
