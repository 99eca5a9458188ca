// The rewind of a stopped instruction to its start.
#include "engine/value/instruction_start.h"

#include "engine/value/value_stack.h"

namespace qel {

bool RewindToInstructionStart(EngineContext* ctx) {
  if (ctx->instructionFrame == kNoInstructionStart || ctx->instructionFrame != ctx->currentFrame) {
    return true;
  }
  if (ctx->descTop < ctx->instructionTop) return false;
  DropValuesSince(ctx, ctx->instructionTop);
  return true;
}

}  // namespace qel
