// The small steps of entering and leaving a user function's frame that
// the general frame code (call_frames.cpp) shares with the interpreter's
// plain entry and return (engine/interp/plain_frames.h): moves of a few
// words, value blocks of a frame taken and freed, the caller's position
// restored.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/value/call_frames.h"
#include "engine/value/debugger.h"
#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

// Two and four int32_t words moved as one value. The frames and records
// they go to are only word-aligned, so the moves go through memcpy, which
// every compiler makes one unaligned move: a vector type's reduced
// alignment is kept by g++ in alias declarations (not through auto) and by
// clang in typedefs only.
typedef int32_t Words2 __attribute__((vector_size(8)));
typedef int32_t Words4 __attribute__((vector_size(16)));
inline void StoreWords(int32_t* at, Words2 words) { std::memcpy(at, &words, sizeof words); }
inline void StoreWords(int32_t* at, Words4 words) { std::memcpy(at, &words, sizeof words); }

namespace frame_steps {

// Nonzero while a list keeps open gaps: freed blocks then go back through
// the gaps' bookkeeping rather than the short paths.
[[gnu::always_inline]] inline int32_t OpenListGapBlocks(const EngineContext* ctx) {
  static_assert(kListGaps == 3);
  return ctx->listGaps[0].block | ctx->listGaps[1].block | ctx->listGaps[2].block;
}

// Destinations of the inputs in a frame-entry plan.
constexpr int32_t kPlanDrop = -1;      // an input written '~'
constexpr int32_t kPlanMarker = -2;    // a named-argument marker, consumed
constexpr int32_t kPlanVarargin = -3;  // an element of the varargin list

[[nodiscard]] inline int AllocValueBlock(EngineContext* ctx, int64_t cells, int32_t* index) {
  if (cells > kMaxVariableBlockCells) return kVarOverflow;
  return AllocRecentVariableBlock(ctx, static_cast<int32_t>(cells), index);
}

// Copies n cells; a scalar's one cell without a library call.
inline void CopyCells(Cell* to, const Cell* from, int32_t n) {
  if (n == 1) {
    *to = *from;
  } else if (n > 0) {
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(Cell));
  }
}

// Pushes a copy of the value held in the variable block at cell `block`:
// its descriptor at descriptor word *top, its data at data cell *data; both
// move past it.
inline void PushBlockCopy(EngineContext* ctx, int32_t block, int32_t* top, int64_t* data) {
  const Cell* cells = ctx->varBase + block;
  const auto* words = reinterpret_cast<const int32_t*>(cells);
  int32_t* d = ctx->descBase + *top;
  const int32_t count = words[1];
  d[0] = words[0];
  d[1] = count;
  d[2] = words[2];
  *top += kDescriptorWords;
  CopyCells(ctx->dataBase + *data, cells + kValueHeaderCells, count);
  *data += count;
}

// Pushes the undefined value's descriptor at descriptor word *top (it has
// no data) and moves *top past it.
inline void PushUndefinedDescriptor(EngineContext* ctx, int32_t* top) {
  int32_t* d = ctx->descBase + *top;
  d[0] = kKindUndefined;
  d[1] = 0;
  d[2] = 0;
  *top += kDescriptorWords;
}

inline void WriteRecord(Cell* at, int32_t flags, int32_t cells, int32_t extra, const Cell* data) {
  auto* words = reinterpret_cast<int32_t*>(at);
  words[0] = flags;
  words[1] = cells;
  words[2] = extra;
  words[3] = 0;
  if (data != nullptr) CopyCells(at + 2, data, cells);
}

// Restores the caller's code position saved in a frame being left.
inline void RestoreCallerPosition(EngineContext* ctx, int32_t segment, int32_t offset) {
  ctx->codeSegment = segment;
  ctx->codeOffset = offset;
  ctx->nestedRun = 0;
}

// Cells of the values between descriptor words `from` and `to`.
inline int64_t CellsBetween(const EngineContext* ctx, int32_t from, int32_t to) {
  int64_t cells = 0;
  for (int32_t w = from; w + kDescriptorWords <= to; w += kDescriptorWords) cells += ctx->descBase[w + 1];
  return cells;
}

// The output slots a frame records: those before varargout, else one per
// requested output (one when the request is unspecified).
inline int32_t OutputSlots(bool binds, int16_t flags, int32_t declaredOut, int32_t requested) {
  if (binds && (flags & kBlockVarargout) != 0 && declaredOut > 0) return declaredOut - 1;
  return requested >= 0 ? requested : 1;
}

// Whether the new frame stops on entry: stepping into callees from the
// calling frame, a breakpoint or a stop-on-entry request for its code.
inline bool StopsOnEntry(EngineContext* ctx, const int16_t* code, int32_t calling) {
  if (code == nullptr) return false;
  if (calling >= 0 && FrameAt(ctx, calling)[kFrameStepState] == 3) return true;
  return EntryStopsPossible(ctx) && BlockStopsOnEntry(ctx, code);
}

// Frees a block of a frame being left; without any list holding room
// (`gaps` false) FreeVariableBlock's look at the lists' room is skipped,
// and remembered element positions, which lie only in blocks holding a
// list, are looked for only in a block holding a list or a reference.
inline void FreeFrameBlock(EngineContext* ctx, int32_t index, bool gaps) {
  const int32_t recent = ctx->varRecentCount;
  if (gaps || recent >= kRecentFreeBlocks) return FreeVariableBlock(ctx, index);
  *VariableBlockHeader(ctx, index) &= ~kBlockInUse;
  const int32_t kind = reinterpret_cast<const int32_t*>(ctx->varBase + index)[0];
  if ((kind & (kKindList | kKindVariableRef)) != 0) ForgetElementPositionsIn(ctx, index);
  ctx->varRecentFree[recent] = index;
  ctx->varRecentCount = recent + 1;
}

// FreeVariableBlock's steps for a block of a frame being left while no
// list holds room and the list of recently freed blocks has room: the
// block goes on that list at `recent`; returns the list's new length.
[[gnu::always_inline]] inline int32_t ReleaseFrameBlock(EngineContext* ctx, Cell* varBase,
                                                        int32_t index, int32_t recent) {
  Cell* cells = varBase + index;
  *reinterpret_cast<uint32_t*>(cells - 1) &= ~kBlockInUse;
  // ForgetElementPositionsIn, written out so that no call is made.
  if ((reinterpret_cast<const int32_t*>(cells)[0] & (kKindList | kKindVariableRef)) != 0)
      [[unlikely]] {
    if (ctx->stepBlock == index) ++ctx->layoutStamp;
    static_assert(kParkedSteps == 2);
    if (ctx->parkedSteps[0].block == index) ctx->parkedSteps[0].block = 0;
    if (ctx->parkedSteps[1].block == index) ctx->parkedSteps[1].block = 0;
  }
  ctx->varRecentFree[recent] = index;
  return recent + 1;
}

// ReleaseFrameBlock for the set slots from `first` to kSlots - 1 of a
// frame of kSlots slots (a constant, so that the steps are laid out once
// for each slot, without a loop); returns the list's new length.
template <int32_t kSlots>
[[gnu::always_inline]] inline int32_t ReleaseSlotBlocks(EngineContext* ctx, Cell* varBase,
                                                        const int32_t* slots, int32_t first,
                                                        int32_t recent) {
  // Laid out in full: left to itself the compiler keeps the loop.
#pragma GCC unroll 8
  for (int32_t s = first; s < kSlots; ++s) {
    const int32_t block = slots[s];
    if (block > 0) recent = ReleaseFrameBlock(ctx, varBase, block, recent);
  }
  return recent;
}

// ReleaseSlotBlocks for slots `first` to slotCount - 1, laid out for each
// count of a small frame's slots.
[[gnu::always_inline]] inline int32_t ReleaseSlotBlocksFrom(EngineContext* ctx, Cell* varBase,
                                                            const int32_t* slots, int32_t first,
                                                            int32_t slotCount, int32_t recent) {
  switch (slotCount) {
    case 1: return ReleaseSlotBlocks<1>(ctx, varBase, slots, first, recent);
    case 2: return ReleaseSlotBlocks<2>(ctx, varBase, slots, first, recent);
    case 3: return ReleaseSlotBlocks<3>(ctx, varBase, slots, first, recent);
    case 4: return ReleaseSlotBlocks<4>(ctx, varBase, slots, first, recent);
    case 5: return ReleaseSlotBlocks<5>(ctx, varBase, slots, first, recent);
    case 6: return ReleaseSlotBlocks<6>(ctx, varBase, slots, first, recent);
    case 7: return ReleaseSlotBlocks<7>(ctx, varBase, slots, first, recent);
    case 8: return ReleaseSlotBlocks<8>(ctx, varBase, slots, first, recent);
    default: break;
  }
  for (int32_t s = first; s < slotCount; ++s) {
    const int32_t block = slots[s];
    if (block > 0) recent = ReleaseFrameBlock(ctx, varBase, block, recent);
  }
  return recent;
}

}  // namespace frame_steps
}  // namespace qel
