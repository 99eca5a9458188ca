// The interpreter's general path: every instruction that RunBytecode does
// not carry out in line, one at a time, with its operands kept for a run
// that stops for growth.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Executes one instruction that RunBytecode does not carry out inline.
// `*next` receives where execution goes on: on success the next instruction
// (reloaded from the code position after anything that may enter or leave a
// frame; null when nothing is left to run), on failure the word after the
// opcode, except that a call suspended or stopped (kSuspended, kDebugging)
// resumes from the position it saved.
[[nodiscard]] int ExecuteInstruction(EngineContext* ctx, const int16_t* op, const int16_t** next);

}  // namespace qel
