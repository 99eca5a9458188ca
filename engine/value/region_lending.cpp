// The loans between the engine's regions at the block's maximum.
#include "engine/value/region_lending.h"

#include <algorithm>
#include <cstring>

#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

bool MoveDataVariableBorder(EngineContext* ctx, int64_t cells) {
  if (cells == 0 || ctx->currentTask != 0 || ctx->taskListHead != 0 ||
      ctx->keptOperandCells != 0 || ctx->varBase != ctx->dataBase + ctx->dataCapacity) {
    return false;
  }
  const int64_t used = UsedVariableExtent(ctx);
  const int64_t newV = int64_t{ctx->varSize} - cells;
  const int64_t newD = int64_t{ctx->dataCapacity} + cells;
  if (newV < used || newD < ctx->dataUsed || newV > kMaxVariableBlockCells || newD > INT32_MAX) {
    return false;
  }
  // The blocks in use move as one piece, the free tail is written anew.
  Cell* newBase = ctx->varBase + cells;
  std::memmove(newBase, ctx->varBase, static_cast<size_t>(used) * sizeof(Cell));
  if (newV > used) {
    newBase[used] = 0;
    *reinterpret_cast<uint32_t*>(newBase + used) = static_cast<uint32_t>(newV - used - 1);
  }
  ctx->varBase = newBase;
  ctx->varSize = static_cast<int32_t>(newV);
  ctx->dataCapacity = static_cast<int32_t>(newD);
  NoteFreedVariableBlock(ctx, 0);
  return true;
}

bool MoveVariableDescriptorBorder(EngineContext* ctx, int64_t cells) {
  if (cells == 0 || ctx->currentTask != 0 || ctx->taskListHead != 0 ||
      ctx->descBase != reinterpret_cast<int32_t*>(ctx->varBase + ctx->varSize)) {
    return false;
  }
  const int64_t used = UsedVariableExtent(ctx);
  const int64_t newV = int64_t{ctx->varSize} + cells;
  // A cell is two descriptor words.
  const int64_t newS = int64_t{ctx->descCapacity} - 2 * cells;
  if (newV < used || newS < ctx->descTop || newV > kMaxVariableBlockCells || newS > INT32_MAX) {
    return false;
  }
  // The descriptors in use move with the border; variable memory's blocks
  // in use stay, and its free tail is written anew.
  auto* newDesc = reinterpret_cast<int32_t*>(ctx->varBase + newV);
  std::memmove(newDesc, ctx->descBase, static_cast<size_t>(ctx->descTop) * sizeof(int32_t));
  if (newV > used) {
    ctx->varBase[used] = 0;
    *reinterpret_cast<uint32_t*>(ctx->varBase + used) = static_cast<uint32_t>(newV - used - 1);
  }
  ctx->descBase = newDesc;
  ctx->descCapacity = static_cast<int32_t>(newS);
  ctx->varSize = static_cast<int32_t>(newV);
  NoteFreedVariableBlock(ctx, 0);
  return true;
}

namespace {

// The room the stacks and variable memory lend each other at the maximum,
// where they have it (512 KB): less would not be worth running the
// instruction again.
constexpr int64_t kLeastLentCells = int64_t{1} << 16;

// A stored error message lies at the end of the free room, where it may
// stay long (lasterr keeps it): it goes down into the first gap that holds
// it, so that the free tail it pins can be given up.
void LowerErrorBlocks(EngineContext* ctx) {
  for (int32_t* block : {&ctx->lastErrorBlock, &ctx->pendingErrorBlock}) {
    if (*block <= 0) continue;
    const auto n = static_cast<int32_t>(*VariableBlockHeader(ctx, *block) & kBlockSizeMask);
    int32_t index = 0;
    if (AllocVariableBlock(ctx, n, &index) != kOk) continue;
    if (index > *block) {
      FreeVariableBlock(ctx, index);
      continue;
    }
    std::memcpy(VariableBlockData(ctx, index), VariableBlockData(ctx, *block),
                static_cast<size_t>(n) * sizeof(Cell));
    FreeVariableBlock(ctx, *block);
    *block = index;
  }
  MergeFreeVariableBlocks(ctx);
}

// The descriptor stack's part of LendFreeEngineRoom: the free cells at the
// end of variable memory, and the data stack's free top through variable
// memory when those are too few (the data stack keeps kLeastLentCells of
// its own).
bool LendToDescriptorStack(EngineContext* ctx, int64_t cells) {
  const auto lend = [ctx](int64_t lent) {
    if (MoveVariableDescriptorBorder(ctx, -lent)) return true;
    if (lent > int64_t{ctx->dataCapacity} - ctx->dataUsed - kLeastLentCells ||
        !MoveDataVariableBorder(ctx, -lent)) {
      return false;
    }
    if (MoveVariableDescriptorBorder(ctx, -lent)) return true;
    (void)MoveDataVariableBorder(ctx, lent);  // the data stack gets its room back
    return false;
  };
  return OfferLoan(FirstLoanOffer(cells, kLeastLentCells), std::max<int64_t>(cells, 1), 1,
                   LeastOffer::kNotOffered, lend);
}

// Cuts the room ahead that the running function's values hold past their
// data (a row appended to takes half as much again for the appends to
// come), so that variable memory's free tail takes it: at the maximum the
// data stack asks for that room when the function returns the value. Only
// room of kLeastLentCells or more goes; a list's block keeps its room (its
// gaps lie inside it). True when any went.
bool CutRoomAheadOfFrameValues(EngineContext* ctx) {
  const int32_t frame = ctx->currentFrame;
  if (frame < 0) return false;
  const int32_t* f = ctx->descBase + frame;
  const int32_t* slots = f + kFrameHeaderWords;
  bool cut = false;
  for (int32_t s = 0; s < f[kFrameSlotCount]; ++s) {
    const int32_t block = ResolveSlotBlock(ctx, slots[s]);
    if (block <= 0) continue;
    const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + block);
    if (IsListKind(words[0]) || FindListGap(ctx, block) != nullptr) continue;
    uint32_t* header = VariableBlockHeader(ctx, block);
    const int64_t size = *header & kBlockSizeMask;
    const int64_t used = kValueHeaderCells + int64_t{words[1]};
    if (used < 0 || size - used <= kLeastLentCells) continue;
    *header = (*header & ~kBlockSizeMask) | static_cast<uint32_t>(used);
    // The rest, its header included, becomes a free block.
    *VariableBlockHeader(ctx, static_cast<int32_t>(block + used + 1)) =
        static_cast<uint32_t>(size - used - 1);
    NoteFreedVariableBlock(ctx, static_cast<int32_t>(block + used));
    cut = true;
  }
  if (cut) MergeFreeVariableBlocks(ctx);
  return cut;
}

}  // namespace

bool LendFreeEngineRoom(EngineContext* ctx, int32_t region, int64_t needBytes,
                        EngineLendNote* note) {
  // The room asked for and a quarter more, as a growth gives (at least
  // kLeastLentCells, so that a run of small requests does not move the
  // border each time), or less when that is all there is: the
  // instruction runs again and asks once more for what it still lacks.
  const int64_t cells = needBytes > 0 ? (needBytes + 7) / 8 : 0;
  // The message of an earlier failure, kept at the end of variable memory,
  // would pin its free tail: the border could not move past it, and the
  // room that failure's work took would stay out of reach.
  LowerErrorBlocks(ctx);
  // A frame's need is seldom noted: the descriptor stack gets
  // kLeastLentCells at least, as a growth would give it room to spare.
  if (region == kStackOverflow || region == kStackOverflowVar) {
    return LendToDescriptorStack(ctx, cells);
  }
  if (cells == 0 || (region != kDataOverflow && region != kDataOverflowVar && region != kVarOverflow)) {
    return false;
  }
  // Never less than the data stack lacks for its request beside its own
  // free room: room lent that cannot serve the request would only be taken
  // from variable memory for nothing (a request beyond the maximum then
  // stripped it of its free room, and the small blocks asked for next
  // found none).
  const int64_t direction = region == kVarOverflow ? -1 : 1;
  const int32_t taker = direction < 0 ? kVarOverflow : kDataOverflow;
  const int32_t lender = direction < 0 ? kDataOverflow : kVarOverflow;
  const int64_t lenderUsed =
      lender == kDataOverflow ? int64_t{ctx->dataUsed} : int64_t{UsedVariableExtent(ctx)};
  // The room goes back to where it came from while the lender does not use
  // it (the work that asked was undone and runs again). Once is sound (a
  // temporary's room serves the variable that holds it); the second time
  // in a row the lender keeps its own earlier need.
  const bool back = note->region == lender && lenderUsed <= note->usedCells;
  const int64_t kept = back && note->reversals > 0 ? note->needCells : 0;
  int64_t lent = FirstLoanOffer(cells, kLeastLentCells);
  int64_t least = 1;
  if (direction < 0) {
    // The data stack keeps some room of its own for the instruction's run.
    lent = std::min(lent, int64_t{ctx->dataCapacity} - ctx->dataUsed - kLeastLentCells - kept);
  } else {
    least = std::max<int64_t>(cells - (int64_t{ctx->dataCapacity} - ctx->dataUsed), 1);
    // Room ahead of the function's values that the tail lacks goes back
    // to it. The loan is then no more than the tail holds (keeping
    // kLeastLentCells of it where the request leaves that much): halving a
    // loan larger than the tail could pass below the request and skip
    // every loan that fits (a function's grown result found no room to
    // be returned).
    int64_t tail = int64_t{ctx->varSize} - lenderUsed - kept;
    const bool cut = tail < least && CutRoomAheadOfFrameValues(ctx);
    if (cut) tail = int64_t{ctx->varSize} - UsedVariableExtent(ctx) - kept;
    if (kept > 0 || cut) lent = std::min(lent, std::max(tail - kLeastLentCells, least));
  }
  return OfferLoan(lent, least, 1, LeastOffer::kNotOffered, [&](int64_t offer) {
    if (!MoveDataVariableBorder(ctx, direction * offer)) return false;
    note->region = taker;
    note->reversals = back ? std::min(note->reversals + 1, 2) : 0;
    note->needCells = cells;
    note->usedCells =
        taker == kDataOverflow ? int64_t{ctx->dataUsed} : int64_t{UsedVariableExtent(ctx)};
    return true;
  });
}

int64_t FreeVariableTailBytes(EngineContext* ctx) {
  return 8 * (int64_t{ctx->varSize} - UsedVariableExtent(ctx));
}

bool ShrinkEngineInstance(EngineContext* ctx, int64_t bytes) {
  auto* descEnd = reinterpret_cast<int16_t*>(ctx->descBase + ctx->descCapacity);
  if (bytes <= 0 || bytes % 8 != 0 || ctx->currentTask != 0 || ctx->taskListHead != 0 ||
      ctx->keptOperandCells != 0 || ctx->varBase != ctx->dataBase + ctx->dataCapacity ||
      ctx->descBase != reinterpret_cast<int32_t*>(ctx->varBase + ctx->varSize) ||
      ctx->codeBase != descEnd) {
    return false;
  }
  const int64_t cells = bytes / 8;
  // Each part keeps kLeastLentCells of free room for the work that follows.
  // The free tail of variable memory goes first (only what lies above it
  // moves), then the data stack's free top (variable memory's blocks in
  // use move down too).
  if (int64_t{ctx->varSize} - UsedVariableExtent(ctx) - kLeastLentCells < cells) LowerErrorBlocks(ctx);
  const int64_t used = UsedVariableExtent(ctx);
  const int64_t varSpare = int64_t{ctx->varSize} - used - kLeastLentCells;
  const int64_t dataSpare = int64_t{ctx->dataCapacity} - ctx->dataUsed - kLeastLentCells;
  const int64_t fromVar = std::clamp<int64_t>(varSpare, 0, cells);
  const int64_t fromData = cells - fromVar;
  if (fromData > std::max<int64_t>(dataSpare, 0)) return false;
  Cell* newVar = ctx->varBase - fromData;
  const int64_t newV = int64_t{ctx->varSize} - fromVar;
  if (fromData > 0) std::memmove(newVar, ctx->varBase, static_cast<size_t>(used) * sizeof(Cell));
  char* from = reinterpret_cast<char*>(ctx->descBase);
  const auto moved = static_cast<size_t>(4 * int64_t{ctx->descCapacity} + 2 * int64_t{ctx->codeSize});
  std::memmove(from - bytes, from, moved);
  if (newV > used) {
    newVar[used] = 0;
    *reinterpret_cast<uint32_t*>(newVar + used) = static_cast<uint32_t>(newV - used - 1);
  }
  ctx->dataCapacity -= static_cast<int32_t>(fromData);
  ctx->varBase = newVar;
  ctx->varSize = static_cast<int32_t>(newV);
  ctx->descBase = reinterpret_cast<int32_t*>(from - bytes);
  ctx->codeBase = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(ctx->codeBase) - bytes);
  NoteFreedVariableBlock(ctx, 0);
  return true;
}

}  // namespace qel
