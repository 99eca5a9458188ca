// Where the running instruction started, and the rewind to it: a run that
// stops for the host to grow the block runs the stopped instruction again,
// and that second run must find the stack as the first one did, whatever
// the instruction (or the built-in it called) pushed before it asked for
// the room it did not get.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// instructionFrame when no instruction start is noted.
inline constexpr int32_t kNoInstructionStart = -2;

// Notes that an instruction starts: the interpreter calls it before every
// instruction of its general path, and a library function's re-entry
// before it enters the function again (the return that led there had a
// frame that is gone by then).
inline void NoteInstructionStart(EngineContext* ctx) {
  ctx->instructionTop = ctx->descTop;
  ctx->instructionFrame = ctx->currentFrame;
  if (ctx->requestsToRefusal > 0) [[unlikely]] NoteRefusalHighWater(ctx);
}

// Forgets the noted start and any re-entry waiting to run again: the run
// it belonged to ended, or its frames were unwound.
inline void ForgetInstructionStart(EngineContext* ctx) {
  ctx->instructionFrame = kNoInstructionStart;
  ctx->reentryResults = 0;
}

// True when the running instruction would run again on the values it
// started with, were the run to stop for growth now: its start is noted,
// its frame is current and nothing below its start has gone.
inline bool InstructionCanRunAgain(const EngineContext* ctx) {
  return ctx->instructionFrame != kNoInstructionStart && ctx->instructionFrame == ctx->currentFrame &&
         ctx->descTop >= ctx->instructionTop;
}

// Puts the stack back as the stopped instruction found it, before it runs
// again: the values it pushed since its start go. False when that cannot
// be done: the instruction took values from below its start, which only a
// copy would give back (the run must then report the failure rather than
// run the instruction again on the wrong values). An instruction that
// entered or left a frame (a call, a return) restores what it changed
// itself, and no start is noted outside the interpreter's runs: both are
// left as they are.
[[nodiscard]] bool RewindToInstructionStart(EngineContext* ctx);

}  // namespace qel
