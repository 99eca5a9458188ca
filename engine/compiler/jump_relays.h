// Jumps longer than a signed code word: relay islands in long code. A jump
// operand is one word, so a jump reaches 32,767 words at most; a literal
// row of data pasted into the body of an if, for, while or try compiles to
// far more. While such code is written the compiler leaves islands in it,
// every kRelaySpacing words where jumps of the statements around it are
// open:
//
//   jump +2k+2        the code runs past the island
//   jumpNever back    the previous island's start (-2: none), for the walk
//   jump -2  (k times) slots: free (a jump to itself, never run)
//
// A jump whose target lies too far is pointed at a slot within reach, and
// the slot at the target (through further slots where needed), so the code
// runs as the long jump would. The instructions are the ordinary ones:
// every reader of code (the interpreter, the image check, the optimisers,
// the disassembler) takes islands as they are.
#pragma once

#include <cstdint>

#include "engine/compiler/code_buffer.h"

namespace qel {

// Words of code between islands at most (where jumps are open): a jump
// from anywhere reaches the next island, and each island the next.
inline constexpr int32_t kRelaySpacing = 8192;
// Slots of one island at most: a slot for each jump target open around the
// code (three for each open construct) and some spare.
inline constexpr int32_t kMaxRelaySlots = 64;

// Writes an island at the code position when `targets` jump targets are
// open and kRelaySpacing words or more were written since the last one;
// nothing otherwise. kCodeOverflow (or kDataOverflow) when it does not fit.
[[nodiscard]] int OfferRelayIsland(CodeBuffer* code, int32_t targets);

// Points the jump operand at `operandAt` (a jump instruction's offset word)
// at `target`: directly when the offset fits a word, else through relay
// slots. A tryBlock's offset counts past its kept-values word, which gets
// `kept`. kCompOutOfMemory when no island lies within reach.
[[nodiscard]] int PointJump(CodeBuffer* code, int32_t operandAt, int32_t target, int32_t kept = 0);

// A free slot of the newest island that lies after `chainEntry` and within
// a word of `position`, taken (its offset, no longer free, is set later
// through the chain it then heads). False when there is none.
bool TakeChainSlot(CodeBuffer* code, int32_t chainEntry, int32_t position, int32_t* slot);

// Sets the code position back to `length` (code written since is dropped),
// forgetting the islands it held.
void TruncateCode(CodeBuffer* code, int32_t length);

}  // namespace qel
