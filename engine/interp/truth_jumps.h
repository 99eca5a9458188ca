// The conditional jumps a comparison or a logical element decides at once,
// without the logical pushed between them: what RunBytecode's in-line
// paths ask of the instruction after the value they computed.
#pragma once

#include <cstdint>

#include "engine/interp/inline_steps.h"
#include "engine/interp/opcode_table.h"

namespace qel {

// True when the instruction is a conditional jump.
inline bool IsConditionalJump(const int16_t* instruction) {
  return instruction[0] == kOpJumpIfFalse || instruction[0] == kOpJumpIfTrue;
}

// True when the instruction is the jump of && or || (jumpKeepIfFalse,
// jumpKeepIfTrue) and its target a conditional jump, as in `while a < b &&
// c < d`: a truth it keeps is tested there at once, so a comparison before
// it needs no logical pushed (see DecideTruthJump).
inline bool IsKeptTruthJump(const int16_t* instruction) {
  return (instruction[0] == kOpJumpKeepIfFalse || instruction[0] == kOpJumpKeepIfTrue) &&
         IsConditionalJump(JumpTarget(instruction + 1));
}

// True when a comparison's truth goes to the conditional jump at
// `instruction` with nothing in between: a conditional jump or a kept
// truth's jump.
inline bool IsTruthJump(const int16_t* instruction) {
  return IsConditionalJump(instruction) || IsKeptTruthJump(instruction);
}

// The jump at `op` (IsTruthJump) decided by `truth`, the truth of the
// logical scalar a comparison would push there: `op` becomes the jump that
// decides where the code goes, and the result tells whether it is taken.
// A conditional jump decides itself. A keep jump that passes pops the
// truth and decides itself (not taken); one that is taken keeps the
// logical for its target, which pops it and decides. Mirrors PopTruthValue
// and the jumps' general steps, as they run one after the other.
inline bool DecideTruthJump(const int16_t*& op, bool truth) {
  if (op[0] == kOpJumpKeepIfFalse || op[0] == kOpJumpKeepIfTrue) {
    if (truth != (op[0] == kOpJumpKeepIfTrue)) return false;
    op = JumpTarget(op + 1);
  }
  return truth == (op[0] == kOpJumpIfTrue);
}

}  // namespace qel
