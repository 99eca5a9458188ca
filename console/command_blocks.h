// Whether the lines typed at the console so far form a whole command: the
// console reads on with its continuation prompt while the engine's scanner
// finds a block open, a bracket open or a continuation at the end, or a
// function being defined, and then runs everything typed as one command
// line.
#pragma once

#include <string_view>

#include "engine/value/engine_context.h"

namespace qel {

// True when `text` (lines, each ended by '\n') is a whole command. A
// function typed without its "endfunction" ends, as the console decides,
// at an empty line. `ctx` may be null.
bool IsWholeCommand(const EngineContext* ctx, std::string_view text);

}  // namespace qel
