// Relay islands and the jumps that go through them.
#include "engine/compiler/jump_relays.h"

#include <algorithm>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// The offset of a free slot: a jump to itself, which the island's first
// jump never lets run.
constexpr int16_t kFreeSlot = -2;
// The back link of the first island (and of one beyond a word's reach).
constexpr int16_t kNoEarlierIsland = -2;
// Slots a jump is relayed through at most: a chain of islands kRelaySpacing
// apart spans any code a block holds.
constexpr int32_t kMaxRelayHops = 1 << 16;

struct Island {
  int32_t start;
  int32_t slots;
  int32_t Slot(int32_t j) const { return start + 4 + 2 * j; }
  int32_t End() const { return Slot(slots); }
};

Island IslandAt(const int16_t* w, int32_t start) { return {start, (w[start + 1] - 2) / 2}; }

int32_t EarlierIsland(const int16_t* w, int32_t start) {
  return w[start + 3] == kNoEarlierIsland ? -1 : start + 4 + w[start + 3];
}

// True when `p` is the jump of a slot that is in use (not free).
bool IsUsedSlot(const CodeBuffer& code, int32_t p) {
  const int16_t* w = code.words;
  for (int32_t i = code.lastIsland; i >= 0; i = EarlierIsland(w, i)) {
    const Island island = IslandAt(w, i);
    if (p >= island.End()) return false;
    if (p >= island.Slot(0)) return (p - island.Slot(0)) % 2 == 0 && w[p + 1] != kFreeSlot;
  }
  return false;
}

// Where the jump of a slot in use leads, past the slots it relays through.
int32_t FinalTarget(const CodeBuffer& code, int32_t slot) {
  int32_t p = slot;
  for (int32_t hops = 0; hops < kMaxRelayHops; ++hops) {
    const int32_t next = p + 2 + code.words[p + 1];
    if (!IsUsedSlot(code, next)) return next;
    p = next;
  }
  return -1;
}

// A slot of `island` that a jump whose offset counts from `base` reaches:
// one already leading to `target`, else a free one; -1 when none.
int32_t SlotFor(const CodeBuffer& code, const Island& island, int32_t base, int32_t target) {
  int32_t free = -1;
  for (int32_t j = 0; j < island.slots; ++j) {
    const int32_t slot = island.Slot(j);
    if (!FitsCodeWord(slot - base)) continue;
    if (code.words[slot + 1] == kFreeSlot) {
      if (free < 0) free = slot;
    } else if (FinalTarget(code, slot) == target) {
      return slot;
    }
  }
  return free;
}

// The slot a jump from `base` to the far `target` goes to: forward the one
// furthest on, backward the one nearest the target, within reach either
// way and between the two. -1 when there is none.
int32_t RelaySlot(const CodeBuffer& code, int32_t base, int32_t target) {
  const int16_t* w = code.words;
  int32_t best = -1;
  for (int32_t i = code.lastIsland; i >= 0; i = EarlierIsland(w, i)) {
    const Island island = IslandAt(w, i);
    if (target > base) {
      if (island.start < base) break;          // before the jump: no help
      if (island.End() > target) continue;     // past the target
      const int32_t slot = SlotFor(code, island, base, target);
      if (slot >= 0) return slot;
    } else {
      if (island.End() > base) continue;       // after the jump
      if (island.start < target) break;        // before the target
      const int32_t slot = SlotFor(code, island, base, target);
      if (slot >= 0) best = slot;
      else if (best >= 0) break;               // the reachable ones are passed
    }
  }
  return best;
}

}  // namespace

int OfferRelayIsland(CodeBuffer* code, int32_t targets) {
  if (targets <= 0 || code->length - code->islandBase < kRelaySpacing) return kOk;
  const int32_t slots = std::min(targets + 2, kMaxRelaySlots);
  const int32_t words = 4 + 2 * slots;
  if (CodeRoom(*code) < words) return BlockFull(*code, words);
  int16_t* w = code->words;
  const int32_t start = code->length;
  const int32_t back = code->lastIsland >= 0 ? code->lastIsland - (start + 4) : kNoEarlierIsland;
  w[start] = kOpJump;
  w[start + 1] = static_cast<int16_t>(2 + 2 * slots);
  w[start + 2] = kOpJumpNever;
  // An earlier island beyond a word's reach is no help to a jump from here.
  w[start + 3] = static_cast<int16_t>(FitsCodeWord(back) ? back : kNoEarlierIsland);
  for (int32_t j = 0; j < slots; ++j) {
    w[start + 4 + 2 * j] = kOpJump;
    w[start + 5 + 2 * j] = kFreeSlot;
  }
  code->length += words;
  code->lastIsland = start;
  code->islandBase = code->length;
  return kOk;
}

int PointJump(CodeBuffer* code, int32_t operandAt, int32_t target, int32_t kept) {
  int16_t* w = code->words;
  const bool tryBlock = w[operandAt - 1] == kOpTryBlock;
  if (tryBlock) w[operandAt + 1] = static_cast<int16_t>(kept);
  const int32_t base = operandAt + 1 + (tryBlock ? 1 : 0);
  const int32_t offset = target - base;
  if (FitsCodeWord(offset)) {
    w[operandAt] = static_cast<int16_t>(offset);
    return kOk;
  }
  const int32_t slot = RelaySlot(*code, base, target);
  if (slot < 0) return kCompOutOfMemory;
  if (w[slot + 1] == kFreeSlot) {
    w[slot + 1] = 0;  // taken before the slot's own jump is pointed
    if (int rc = PointJump(code, slot + 1, target); rc != kOk) return rc;
  }
  w[operandAt] = static_cast<int16_t>(slot - base);
  return kOk;
}

bool TakeChainSlot(CodeBuffer* code, int32_t chainEntry, int32_t position, int32_t* slot) {
  int16_t* w = code->words;
  for (int32_t i = code->lastIsland; i >= 0 && i > chainEntry; i = EarlierIsland(w, i)) {
    const Island island = IslandAt(w, i);
    for (int32_t j = 0; j < island.slots; ++j) {
      const int32_t s = island.Slot(j);
      if (w[s + 1] != kFreeSlot || !FitsCodeWord(position - (s + 1))) continue;
      w[s + 1] = 0;
      *slot = s;
      return true;
    }
  }
  return false;
}

void TruncateCode(CodeBuffer* code, int32_t length) {
  while (code->lastIsland >= length) code->lastIsland = EarlierIsland(code->words, code->lastIsland);
  code->length = length;
  if (code->islandBase > length) code->islandBase = length;
}

}  // namespace qel
