// The library call context: the record every built-in of the runtime's
// tables receives as its selector.
#pragma once

#include <cstdint>

#include "runtime/runtime_memory.h"

namespace qel {

// Writes the four fields, reserved 0. mode 1 outside handlers (command line,
// plain code of an instance), 0 while a handler, a loader or the creation
// runs.
void InitLibraryCallContext(LibraryCallContext* context, int32_t instance, RuntimeHeader* runtime,
                            uint8_t mode);
// After the block moved.
void SetLibraryCallRuntime(LibraryCallContext* context, RuntimeHeader* runtime);
void SetLibraryCallReserved(LibraryCallContext* context, int32_t value);
// True when the code is the cancel built-in's and the runtime asked for it.
bool IsCancelResult(const RuntimeHeader* rt, int result);

}  // namespace qel
