// The blocks a planned call's inputs take beyond the newest freed one:
// a listed block of their size or the allocator's, every one given back
// when the call is refused, and the list filled for the inputs of a
// recursion's calls (see variable_memory.h for the list and its spill
// stack).
#pragma once

#include <cstdint>

#include "engine/interp/plain_frames.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

// Marks free again the recently freed blocks from `recent` on, which a
// refused entry took (their list's count is still the old one).
inline void GiveBackRecentBlocks(EngineContext* ctx, Cell* varBase, int32_t recent) {
  for (int32_t k = recent; k < ctx->varRecentCount; ++k) {
    *reinterpret_cast<uint32_t*>(varBase + ctx->varRecentFree[k] - 1) &= ~kBlockInUse;
  }
}

// A block of `n` cells for an input of a planned call whose inputs so far
// took the list's blocks from `*recent` on (their count not yet written
// back unless `*committed`): a listed block of that size below them, moved
// to the place just below them, so that the blocks taken stay the list's
// last ones; else, the list's count written back (the blocks taken are
// then in use, each held by its slot), the allocator's block, `*recent`
// following the list. 0 when the allocator finds no room (its need noted,
// as for any allocation). Out of line: inputs of a recursion's calls one
// after another (the list then holds no block of their size) and arrays
// pay for it, not scalar calls.
[[gnu::noinline]] inline int32_t TakePlannedInputBlock(EngineContext* ctx, int64_t n,
                                                       int32_t* recent, bool* committed) {
  if (n > kMaxVariableBlockCells) return 0;
  const auto size = static_cast<uint32_t>(n);
  int32_t* const listed = ctx->varRecentFree;
  for (int32_t i = *recent - 1; i >= 0; --i) {
    uint32_t* header = VariableBlockHeader(ctx, listed[i]);
    if (*header != size) continue;  // free, unmarked, n cells
    *header = size | kBlockInUse;
    const int32_t block = listed[i];
    const int32_t last = --*recent;
    listed[i] = listed[last];
    listed[last] = block;
    return block;
  }
  ctx->varRecentCount = *recent;
  *committed = true;
  int32_t block = 0;
  const int rc = AllocVariableBlock(ctx, static_cast<int32_t>(size), &block);
  *recent = ctx->varRecentCount;
  return rc == kOk ? block : 0;
}

// Gives back the blocks a refused planned call took for its inputs (see
// TakePlannedInputBlock): before the list's count was written back, by
// marking the list's blocks from `recent` on free again; after it, by
// freeing each slot's block, the count first written back (blocks taken
// from the list since then are the slots' too).
[[gnu::noinline, gnu::cold]] inline void UndoPlannedInputs(EngineContext* ctx, int32_t* slotWords,
                                                           int32_t slotCount, int32_t recent,
                                                           bool committed) {
  if (!committed) return GiveBackRecentBlocks(ctx, ctx->varBase, recent);
  ctx->varRecentCount = recent;
  for (int32_t s = 0; s < slotCount; ++s) FreeVariableBlock(ctx, slotWords[s]);
}

// Lists blocks for a planned call's `wanted` inputs when the list of
// recently freed blocks holds fewer (a recursion's calls one after
// another): first the spill stack's, the blocks its returns freed; without
// them, when every input is a real scalar, blocks of a real scalar's size
// on top of the list, each from the allocator and freed at once, as a
// return frees a frame's (the allocator then hands out the room past the
// deepest frame). When the allocator finds no room the blocks taken are
// freed and the need it noted forgotten: the entry then decides as without
// them. The blocks serve no other input, and a call that cannot take them
// leaves them to the general entry.
[[gnu::noinline, gnu::cold]] inline void RefillRecentScalarBlocks(EngineContext* ctx,
                                                                 int32_t wanted) {
  if (ctx->varSpillTop != 0 && RefillRecentFreeBlocks(ctx) >= wanted) return;
  const int32_t* d = ctx->descBase + ctx->descTop;
  for (int32_t k = 0; k < wanted; ++k) {
    d -= kDescriptorWords;
    if (!IsRealScalarDescriptor(d)) return;
  }
  int32_t blocks[frame_steps::kMaxPlainValues];
  const int32_t need = ctx->growthNeedCells;
  int32_t taken = 0;
  for (; taken < wanted && taken < frame_steps::kMaxPlainValues; ++taken) {
    if (AllocVariableBlock(ctx, 1 + kValueHeaderCells, &blocks[taken]) != kOk) {
      ctx->growthNeedCells = need;
      break;
    }
  }
  for (int32_t k = 0; k < taken; ++k) FreeVariableBlock(ctx, blocks[k]);
}

// Blocks for a planned call's `wanted` real scalar inputs (at most
// kMaxPlainValues) when `kept` holds fewer (a recursion's first descent),
// each AllocVariableBlock's (the list of recently freed blocks, the spill
// stack, then the allocator's walk) with a real scalar's record, kept, so
// that `kept` holds `wanted`; its array laid out again when the blocks
// made would not find places at their returns (KeptScalarBlocks::Grow,
// whose refusal leaves those returns to free them). False when the
// allocator finds no block: every kept block is then given back and the
// need it noted forgotten, so that the general entry decides as without
// them.
[[gnu::noinline, gnu::cold]] inline bool KeepBlocksForInputs(EngineContext* ctx,
                                                            KeptScalarBlocks* kept,
                                                            int32_t wanted) {
  const int32_t need = ctx->growthNeedCells;
  const int32_t made = wanted - kept->count;
  kept->made += made;
  if (kept->made > kept->room) (void)kept->Grow(ctx, kept->made);
  for (int32_t k = 0; k < made; ++k) {
    int32_t block = 0;
    if (AllocVariableBlock(ctx, 1 + kValueHeaderCells, &block) != kOk) {
      ctx->growthNeedCells = need;
      kept->GiveBack(ctx);
      return false;
    }
    StoreWords(reinterpret_cast<int32_t*>(ctx->varBase + block), Words4{0, 1, 1, 0});
    // The array has places for kMaxPlainValues at least.
    kept->blocks[kept->count++] = block;
  }
  return true;
}

}  // namespace qel
