// The peephole optimiser over a finished code block.
#include "engine/compiler/peephole.h"

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/code_inspect.h"
#include "engine/interp/opcode_table.h"

namespace qel {
namespace {

bool IsRetargetable(int32_t opcode) {
  return opcode == kOpJump || opcode == kOpJumpIfTrue || opcode == kOpJumpIfFalse ||
         opcode == kOpCaseTest || opcode == kOpLoopStep || opcode == kOpLoopStepRange;
}

bool SetOffset(int16_t* words, int32_t at, int32_t offset) {
  if (!FitsCodeWord(offset)) return false;
  words[at + 1] = static_cast<int16_t>(offset);
  return true;
}

// True when [from, to) holds only nop and lineMarker instructions and ends
// exactly at `to`.
bool OnlyMarkers(const int16_t* words, int32_t from, int32_t to) {
  int32_t p = from;
  while (p < to) {
    if (words[p] != kOpNop && words[p] != kOpLineMarker) return false;
    p += GetInstructionLength(words + p);
  }
  return p == to;
}

// for k = a:b, end with nothing in its body: the loop becomes finishRange,
// which leaves the range only its last step, and that one step (loopStepRange
// to the loop's exit, storeVar k), so k gets its last value without running
// the other steps; an empty range leaves k alone, as the loop does.
bool CollapseEmptyRangeLoop(int16_t* words, int32_t length, int32_t index) {
  const int32_t d = words[index + 1];
  if (d < 4 || index + d + 2 >= length) return false;
  if (words[index + 2] != kOpStoreVar) return false;
  if (words[index + d] != kOpJump) return false;
  if (!OnlyMarkers(words, index + 4, index + d)) return false;
  const int16_t slot = words[index + 3];
  words[index] = kOpFinishRange;
  words[index + 1] = kOpLoopStepRange;
  words[index + 2] = static_cast<int16_t>(d - 1);  // to the exit's pop at index + d + 2
  words[index + 3] = kOpStoreVar;
  words[index + 4] = slot;
  for (int32_t i = index + 5; i <= index + d + 1; ++i) words[i] = kOpNop;
  return true;
}

bool ApplyRules(int16_t* words, int32_t length, int32_t index, bool extraRule) {
  const int32_t opcode = words[index];
  const int32_t offset = words[index + 1];
  const int32_t target = index + 2 + offset;
  if (target >= 0 && target < length) {
    const int32_t at = words[target];
    if (at == kOpJump && target + 1 < length && words[target + 1] != -2) {
      if (SetOffset(words, index, offset + words[target + 1] + 2)) return true;
    } else if (at == kOpNop) {
      if (SetOffset(words, index, offset + 1)) return true;
    } else if (at == kOpJumpNever) {
      if (SetOffset(words, index, offset + 2)) return true;
    } else if (at == kOpLineMarker && target + 3 < length) {
      // A marker that another marker or a jump follows tells nothing: the
      // jump goes past it. Nops in between are looked through, not taken
      // for what follows: they pad the statement's first instruction, and
      // a jump past them would pass the statement's line.
      int32_t next = target + 3;
      while (next < length && words[next] == kOpNop) ++next;
      const int32_t after = next < length ? words[next] : int32_t{kOpNop};
      if (after == kOpLineMarker || after == kOpJump || after == kOpJumpNever) {
        if (SetOffset(words, index, offset + 3)) return true;
      }
    } else if (at == kOpReturnFromCall && opcode == kOpJump) {
      words[index] = kOpReturnFromCall;
      words[index + 1] = kOpNop;
      return true;
    }
  }
  if (extraRule && opcode == kOpLoopStepRange) return CollapseEmptyRangeLoop(words, length, index);
  return false;
}

// Chains of jumps shorten by at least one link per pass; past this many
// passes the code is left as it stands (still correct, less direct).
constexpr int32_t kMaxPasses = 100;

}  // namespace

void OptimizeCode(int16_t* words, int32_t length, bool extraRule) {
  bool changed = true;
  for (int32_t pass = 0; changed && pass < kMaxPasses; ++pass) {
    changed = false;
    for (int32_t index = 0; index < length; index += GetInstructionLength(words + index)) {
      if (!IsRetargetable(words[index]) || index + 1 >= length) continue;
      if (ApplyRules(words, length, index, extraRule)) changed = true;
    }
  }
}

}  // namespace qel
