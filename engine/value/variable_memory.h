// Variable memory: the engine's heap of 8-byte cells, a first-fit allocator
// over an implicit list of blocks that merges free neighbours lazily.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"

namespace qel {

// Header cell: size in data cells (bits 0-29), in-use (bit 30), mark (bit 31).
inline constexpr uint32_t kBlockSizeMask = 0x3FFFFFFF;
inline constexpr uint32_t kBlockInUse = 0x40000000;
inline constexpr uint32_t kBlockMark = 0x80000000;
inline constexpr int32_t kMaxVariableBlockCells = 0x3FFFFFFF;  // the size field has 30 bits
// Request size classes (sizes 1-2, 3-8, 9-64, 65 and more) with a search
// hint each, so that free blocks low in memory that are too small for a
// request do not make it walk all the blocks above them. A class's hint
// holds for requests of at least its bound, which starts at the class's
// least size and rises, up to the request, when a search passes free blocks
// of the class's sizes that are too small for the request (a small hole
// below the blocks of a deep recursion): the next search of that size
// starts past them, and the smaller sizes of the class start at the hints
// of the classes below. A search that passes only free blocks smaller than
// another class's bound moves that class's hint up too.
inline constexpr int32_t kVariableFitClasses = 4;
static_assert(sizeof(EngineContext::varFit) / sizeof(VariableFitHint) == kVariableFitClasses);
// Freed blocks wait in a short list (EngineContext::varRecentFree) where an
// allocation of the same size takes them back in constant time: the blocks
// of a call's arguments and locals are freed at its return and wanted again
// by the next call. An allocation the list cannot serve, the merges and the
// sweep empty the list before they look at the blocks, so a listed block is
// always a free block of its recorded size, and no allocation fails while a
// listed block would fit.
inline constexpr int32_t kRecentFreeBlocks = 8;  // the blocks of a call with a few arguments
static_assert(sizeof(EngineContext::varRecentFree) / sizeof(int32_t) == kRecentFreeBlocks);
// Beyond the list, freed blocks wait on a stack linked through their first
// data cells (EngineContext::varSpillTop): a full list moves its older
// blocks there (SpillRecentFreeBlocks) and a short one takes them back,
// newest first (RefillRecentFreeBlocks). Frame blocks come and go last in,
// first out: the blocks a deep recursion's returns free are taken back by
// its next calls, at any depth, without a walk. The stack's blocks are
// free blocks as the list's are and leave the stack with the list; it
// notes the lowest header cell among them, so that putting them back under
// the hints costs the same at any length.
// What a spill leaves listed, the newest: room for the blocks of a frame of
// up to kRecentFreeBlocks - kSpillLeavesListed slots. Two: a recursion's
// returns spill six blocks at a time, each spill's own steps shared by
// more blocks than with four left.
inline constexpr int32_t kSpillLeavesListed = 2;
// What a refill brings the list to: room for the blocks of two frames'
// returns before the next spill, blocks for the inputs of a few calls.
inline constexpr int32_t kRefillListsTo = 6;

// The first 32-bit word of the header of the block at `index`.
inline uint32_t* VariableBlockHeader(EngineContext* ctx, int32_t index) {
  return reinterpret_cast<uint32_t*>(ctx->varBase + index - 1);
}
inline Cell* VariableBlockData(EngineContext* ctx, int32_t index) { return ctx->varBase + index; }

// Allocates a block of exactly n data cells; n = 0 gives index 0. Fails with
// kVarOverflow when nothing fits after merging, or when n does not fit the
// size field.
[[nodiscard]] int AllocVariableBlock(EngineContext* ctx, int32_t n, int32_t* index);
// AllocVariableBlock for a small block that lives long beside the values
// (a stored error message): taken from the end of the last free block that
// holds it, so that it does not split the room a large value freed below
// it (a session at its maximum then could not hold that value again). Walks
// every block: for rare requests only.
[[nodiscard]] int AllocVariableBlockAtEnd(EngineContext* ctx, int32_t n, int32_t* index);
// The header cell where the first-fit search for n cells (n > 0) starts:
// every free block before it is too small for n, as far as the hints know
// (recently freed blocks aside, which the search puts back first).
int32_t VariableSearchStart(const EngineContext* ctx, int32_t n);
// Grows the block at `index` (in use) to n cells in place, taking the free
// blocks that follow it, so that a value that grows at its end keeps its
// cells where they lie (no copy, no fresh pages touched for the old
// content). False, with nothing changed, when those free blocks are too
// small; true when the block already has n cells.
[[nodiscard]] bool GrowVariableBlockInPlace(EngineContext* ctx, int32_t index, int32_t n);
// The same for a value that grows step by step: the block takes the free
// room after it up to `most` cells, at least `least` (false, with nothing
// changed, when less follows it), so that the steps after this one find
// whatever room there was without taking the free blocks one cell at a time.
[[nodiscard]] bool GrowVariableBlockInPlaceUpTo(EngineContext* ctx, int32_t index, int32_t least,
                                                int32_t most);
// AllocVariableBlock with its first choice in line: the newest freed block
// when it has exactly n cells, as a call's arguments and locals find the
// blocks the previous call freed. Returns what AllocVariableBlock returns.
[[nodiscard]] inline int AllocRecentVariableBlock(EngineContext* ctx, int32_t n, int32_t* index) {
  const int32_t count = ctx->varRecentCount;
  if (n > 0 && count > 0) {
    const int32_t block = ctx->varRecentFree[count - 1];
    uint32_t* header = VariableBlockHeader(ctx, block);
    if (*header == static_cast<uint32_t>(n)) {  // free, unmarked, n cells
      *header = static_cast<uint32_t>(n) | kBlockInUse;
      ctx->varRecentCount = count - 1;
      *index = block;
      return kOk;
    }
  }
  return AllocVariableBlock(ctx, n, index);
}
// Puts the recently freed blocks and the spill stack's back under the
// search hints and empties both; every walk over the blocks calls it first.
void ReleaseRecentFreeBlocks(EngineContext* ctx);
// Moves the listed blocks but the kSpillLeavesListed newest onto the
// spill stack, the newest moved on top.
[[gnu::noinline]] void SpillRecentFreeBlocks(EngineContext* ctx);
// Moves blocks off the spill stack under the listed ones, newest nearest
// them, until the list holds kRefillListsTo blocks or the stack is empty;
// the list's new length.
[[gnu::noinline]] int32_t RefillRecentFreeBlocks(EngineContext* ctx);
// RefillRecentFreeBlocks' steps in line for a list short of `wanted`
// blocks (at most kRecentFreeBlocks), as a call's inputs in a recursion's
// descent find it: the spill stack's newest blocks are listed one at a
// time above the listed ones until the list holds `wanted`, which the call
// then takes at once. False, with nothing changed, when the stack holds
// too few or a block on it is in use: RefillRecentFreeBlocks then decides.
// The blocks listed are the ones RefillRecentFreeBlocks would list, in
// another order, which is of no consequence: every listed block is a free
// block of its recorded size.
[[gnu::always_inline]] inline bool ListSpilledBlocks(EngineContext* ctx, int32_t wanted) {
  const Cell* const varBase = ctx->varBase;
  int32_t* const listed = ctx->varRecentFree;
  int32_t count = ctx->varRecentCount;
  int32_t top = ctx->varSpillTop;
  while (count < wanted) {
    if (top == 0 || (*reinterpret_cast<const uint32_t*>(varBase + top - 1) & kBlockInUse) != 0) {
      return false;
    }
    listed[count++] = top;
    top = *reinterpret_cast<const int32_t*>(varBase + top);
  }
  ctx->varSpillTop = top;
  ctx->varRecentCount = static_cast<uint8_t>(count);
  return true;
}
// Tells the allocator that the block whose header is at `headerCell` became
// free by other means than FreeVariableBlock (a block cut in two).
// Regions rebuilt wholesale (restore, relocation) call it with 0.
void NoteFreedVariableBlock(EngineContext* ctx, int32_t headerCell);
// Positions kept aside (EngineContext::parkedSteps) are never in the block
// of the current step, and only for lists that are a block's whole value.
// Only the current position follows the changes the element steps make in
// its block; a kept position is forgotten whenever its block changes by
// other means (a store, a resize or a room closed there, the block freed).
inline constexpr int32_t kParkedSteps = 2;  // with the current step, three lists read side by side
static_assert(sizeof(EngineContext::parkedSteps) / sizeof(ParkedStep) == kParkedSteps);
// Forgets the positions kept aside in variable block `block`.
inline void DropParkedStepsIn(EngineContext* ctx, int32_t block) {
  for (ParkedStep& p : ctx->parkedSteps) {
    if (p.block == block) p.block = 0;
  }
}
// Marks every remembered element position stale (see EngineContext::stepBlock).
inline void ForgetElementPositions(EngineContext* ctx) {
  ++ctx->layoutStamp;
  for (ParkedStep& p : ctx->parkedSteps) p.block = 0;
}
// The same, only for the positions that lie in variable block `block`.
inline void ForgetElementPositionsIn(EngineContext* ctx, int32_t block) {
  if (ctx->stepBlock == block) ++ctx->layoutStamp;
  DropParkedStepsIn(ctx, block);
}
// The spare room inside stored lists (see EngineContext::listGaps).
inline constexpr int32_t kListGaps = 3;
static_assert(sizeof(EngineContext::listGaps) / sizeof(ListGap) == kListGaps);
// The room the list of variable block `block` holds, or null. Most of the
// time no list holds any: one test finds that.
inline ListGap* FindListGap(EngineContext* ctx, int32_t block) {
  static_assert(kListGaps == 3);
  ListGap* gaps = ctx->listGaps;
  if (block <= 0 || (gaps[0].block | gaps[1].block | gaps[2].block) == 0) return nullptr;
  for (ListGap& gap : ctx->listGaps) {
    if (gap.block == block) return &gap;
  }
  return nullptr;
}
// Closes one list's room: the elements after it move down, so that the
// list is one contiguous value again; a remembered element position
// follows them.
void CloseListGap(EngineContext* ctx, ListGap* gap);
// Closes the room of every list (before the whole of variable memory is
// read or written as it stands).
void CloseAllListGaps(EngineContext* ctx);
// Closes the room of the list in variable block `block`, when it holds
// any: every reader of a variable's value that is not an element step
// calls it first.
inline void CloseListGapIn(EngineContext* ctx, int32_t block) {
  if (ListGap* gap = FindListGap(ctx, block); gap != nullptr) CloseListGap(ctx, gap);
}
// Forgets the room of a block that is freed or whose value is rewritten whole.
inline void DropListGapIn(EngineContext* ctx, int32_t block) {
  if (ListGap* gap = FindListGap(ctx, block); gap != nullptr) gap->block = 0;
}
// Forgets every list's room (variable memory rebuilt wholesale).
inline void DropAllListGaps(EngineContext* ctx) {
  for (ListGap& gap : ctx->listGaps) gap.block = 0;
}
// An entry for a list that is to hold room: a free one, else one taken in
// turn from the lists that hold room, whose room is closed.
ListGap* TakeListGap(EngineContext* ctx);
// Frees a block (index > 0; nothing for others) onto the list of recently
// freed blocks (a full list spills first); merging happens during later
// allocations. In line: a call frees its blocks at every return.
inline void FreeVariableBlock(EngineContext* ctx, int32_t index) {
  if (index <= 0) return;
  uint32_t* header = VariableBlockHeader(ctx, index);
  *header &= ~kBlockInUse;
  DropListGapIn(ctx, index);
  ForgetElementPositionsIn(ctx, index);
  if (ctx->varRecentCount >= kRecentFreeBlocks) [[unlikely]] SpillRecentFreeBlocks(ctx);
  ctx->varRecentFree[ctx->varRecentCount++] = index;
}
// Sum of (size + 1) over the blocks in use.
int32_t GetVariableMemoryUsed(EngineContext* ctx);
// Makes the whole region one free block.
void ResetVariableMemory(EngineContext* ctx);
// Frees every block not marked by a global-variable record.
void SweepVariableMemory(EngineContext* ctx);
// Merges each run of free blocks into one (as an allocation walk would).
void MergeFreeVariableBlocks(EngineContext* ctx);
// Cells of variable memory up to the end of its last block in use: what a
// move of the memory copies, and the start of its free tail. Walks the
// blocks.
int32_t UsedVariableExtent(const EngineContext* ctx);

}  // namespace qel
