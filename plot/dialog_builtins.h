// The dialog built-ins: dialog shows a message, or values written as QEL
// text for the user to edit, through the host's dialog callback; dialogset
// builds its option structure.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct RuntimeHeader;

// Bytes the edit text needs at least from the scratch block.
inline constexpr int64_t kMinDialogScratchBytes = 100;

// dialog(prompt or options, values...).
[[nodiscard]] int DialogBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
// dialogset(name, value, ...) or dialogset(base, name, value, ...).
[[nodiscard]] int DialogsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t context);

// The scratch the edit text may use: the largest free block of the figure
// data pool without the cells of a display list being drawn.
void GetDialogScratch(RuntimeHeader* rt, char** address, int64_t* bytes);

}  // namespace qel
