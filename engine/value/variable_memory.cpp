// First-fit allocation over the implicit block list of variable memory.
#include "engine/value/variable_memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/compiler/function_table.h"
#include "engine/value/error_codes.h"

namespace qel {

static uint32_t& HeaderWord(EngineContext* ctx, int32_t cell) {
  return *reinterpret_cast<uint32_t*>(ctx->varBase + cell);
}

namespace {

// The least request size of each class.
constexpr int32_t kFitClassLeast[kVariableFitClasses] = {1, 3, 9, 65};
int32_t FitClassOf(int64_t n) {
  int32_t c = 0;
  while (c + 1 < kVariableFitClasses && n >= kFitClassLeast[c + 1]) ++c;
  return c;
}

// A merge at `into` absorbed the header at `absorbed`: hints that named it
// name the merged block.
void NoteMergedHeader(EngineContext* ctx, int64_t into, int64_t absorbed) {
  for (VariableFitHint& fit : ctx->varFit) {
    if (fit.hint == absorbed) fit.hint = static_cast<int32_t>(into);
  }
}

void ResetFitHints(EngineContext* ctx) {
  ctx->varRecentCount = 0;
  ctx->varSpillTop = 0;
  ctx->varFirstFreeHint = 0;
  for (int32_t c = 0; c < kVariableFitClasses; ++c) {
    ctx->varFit[c] = VariableFitHint{.hint = 0, .bound = kFitClassLeast[c]};
  }
}

// The first-free hint when it lies inside the region, else 0.
int64_t FirstFree(const EngineContext* ctx) {
  const int32_t hint = ctx->varFirstFreeHint;
  return hint > 0 && hint < ctx->varSize ? hint : 0;
}

// Where a search starts, and the size every free block before it is
// smaller than (0: every block before it is in use).
struct SearchStart {
  int64_t cell;
  int64_t bound;
};

// The latest start that a hint allows for a request of n cells.
SearchStart FindSearchStart(const EngineContext* ctx, int64_t n) {
  SearchStart start{.cell = FirstFree(ctx), .bound = 0};
  for (const VariableFitHint& fit : ctx->varFit) {
    if (fit.bound <= n && fit.hint > start.cell && fit.hint < ctx->varSize) {
      start = SearchStart{.cell = fit.hint, .bound = fit.bound > 0 ? fit.bound : 0};
    }
  }
  return start;
}

// A search for n cells took the block that ends before header cell `end`,
// knowing that every free block before `end` is smaller than `known` (at
// most n). A class whose hint lies below `end`
// moves it there when that keeps or lowers its bound; the request's own
// class moves it there in any case, its bound rising to `known` at most:
// the next search of that size then passes the free blocks too small for
// it at once.
void NoteSearchEnd(EngineContext* ctx, int64_t n, int64_t known, int64_t end) {
  const int32_t own = FitClassOf(n);
  for (int32_t c = 0; c < kVariableFitClasses; ++c) {
    VariableFitHint& fit = ctx->varFit[c];
    if (fit.hint > end) continue;
    const int64_t bound = known > kFitClassLeast[c] ? known : kFitClassLeast[c];
    if (bound <= fit.bound || c == own) {
      fit.hint = static_cast<int32_t>(end);
      fit.bound = static_cast<int32_t>(bound);
    }
  }
}

// The first-fit walk from `start` (see AllocVariableBlock).
int FitFrom(EngineContext* ctx, SearchStart start, int32_t n, int32_t* index);

}  // namespace

namespace {

// Takes a recently freed block of exactly n cells, newest first (an empty
// list takes blocks off the spill stack first); false when none is listed.
bool TakeRecentFreeBlock(EngineContext* ctx, int32_t n, int32_t* index) {
  if (ctx->varRecentCount == 0 && ctx->varSpillTop != 0) RefillRecentFreeBlocks(ctx);
  for (int32_t i = ctx->varRecentCount - 1; i >= 0; --i) {
    const int32_t block = ctx->varRecentFree[i];
    uint32_t* header = VariableBlockHeader(ctx, block);
    if (*header != static_cast<uint32_t>(n)) continue;  // free, unmarked, n cells
    *header = static_cast<uint32_t>(n) | kBlockInUse;
    const int32_t last = --ctx->varRecentCount;
    ctx->varRecentFree[i] = ctx->varRecentFree[last];
    *index = block;
    return true;
  }
  return false;
}

}  // namespace

void ReleaseRecentFreeBlocks(EngineContext* ctx) {
  const int32_t count = ctx->varRecentCount;
  ctx->varRecentCount = 0;
  auto lower = [ctx](int32_t headerCell) {
    if (headerCell < ctx->varFirstFreeHint) ctx->varFirstFreeHint = headerCell;
    for (VariableFitHint& fit : ctx->varFit) {
      if (headerCell < fit.hint) fit.hint = headerCell;
    }
  };
  for (int32_t i = 0; i < count; ++i) lower(ctx->varRecentFree[i] - 1);
  // The stack's blocks all lie at its lowest header cell or above: the
  // hints from there hold for every one of them.
  if (ctx->varSpillTop != 0) {
    ctx->varSpillTop = 0;
    lower(ctx->varSpillLowest);
  }
}

namespace {

// The oldest kMoved listed blocks onto the spill stack, oldest first, so
// that the newest moved ends on top; the listed ones after them move down.
// A constant count, so that the steps are laid out once for each block,
// without a loop: a recursion's returns spill every few frames.
template <int32_t kMoved>
void SpillOldest(EngineContext* ctx) {
  int32_t* const listed = ctx->varRecentFree;
  Cell* const varBase = ctx->varBase;
  int32_t top = ctx->varSpillTop;
  // The lowest block of those moved: a frame's blocks lie side by side,
  // so the first one moved is most often it.
  int32_t lowest = listed[0];
#pragma GCC unroll 8
  for (int32_t i = 0; i < kMoved; ++i) {
    const int32_t block = listed[i];
    *reinterpret_cast<int32_t*>(varBase + block) = top;
    top = block;
    lowest = block < lowest ? block : lowest;
  }
  if (ctx->varSpillTop == 0 || lowest - 1 < ctx->varSpillLowest) ctx->varSpillLowest = lowest - 1;
  int32_t kept[kSpillLeavesListed];
  std::memcpy(kept, listed + kMoved, sizeof kept);
  std::memcpy(listed, kept, sizeof kept);
  ctx->varRecentCount = kSpillLeavesListed;
  ctx->varSpillTop = top;
}

template <int32_t... kMoved>
constexpr auto MakeSpillSteps(std::integer_sequence<int32_t, kMoved...>) {
  return std::array<void (*)(EngineContext*), sizeof...(kMoved)>{&SpillOldest<kMoved + 1>...};
}
// SpillOldest for each count a full list can move, 1 to
// kRecentFreeBlocks - kSpillLeavesListed.
constexpr auto kSpillSteps =
    MakeSpillSteps(std::make_integer_sequence<int32_t, kRecentFreeBlocks - kSpillLeavesListed>{});

}  // namespace

void SpillRecentFreeBlocks(EngineContext* ctx) {
  const int32_t moved = ctx->varRecentCount - kSpillLeavesListed;
  if (moved <= 0) return;
  kSpillSteps[moved - 1](ctx);
}

int32_t RefillRecentFreeBlocks(EngineContext* ctx) {
  const int32_t count = ctx->varRecentCount;
  const int32_t room = kRefillListsTo - count;
  int32_t top = ctx->varSpillTop;
  if (room <= 0 || top == 0) return count;
  int32_t* const listed = ctx->varRecentFree;
  const Cell* const varBase = ctx->varBase;
  // The listed blocks move up by `room` first; the popped ones go under
  // them, the newest nearest, from the top of that room down.
  for (int32_t i = count - 1; i >= 0; --i) listed[i + room] = listed[i];
  int32_t at = room;
#pragma GCC unroll 8
  do {
    // A block in use on the stack (never expected: only the steps above
    // write it, and every other step empties it first) gives the stack
    // up, its blocks back under the hints.
    if ((*reinterpret_cast<const uint32_t*>(varBase + top - 1) & kBlockInUse) != 0) [[unlikely]] {
      for (int32_t i = 0; i < count; ++i) listed[i] = listed[i + room];
      ReleaseRecentFreeBlocks(ctx);
      return 0;
    }
    listed[--at] = top;
    top = *reinterpret_cast<const int32_t*>(varBase + top);
  } while (at > 0 && top != 0);
  // Fewer than the room: the popped ones move down to the list's start.
  if (at > 0) [[unlikely]] {
    for (int32_t i = at; i < room + count; ++i) listed[i - at] = listed[i];
  }
  ctx->varSpillTop = top;
  ctx->varRecentCount = room + count - at;
  return ctx->varRecentCount;
}

int32_t VariableSearchStart(const EngineContext* ctx, int32_t n) {
  return static_cast<int32_t>(FindSearchStart(ctx, n).cell);
}

int AllocVariableBlock(EngineContext* ctx, int32_t n, int32_t* index) {
  if (n == 0) {
    *index = 0;
    return kOk;
  }
  if (n < 0 || n > kMaxVariableBlockCells) return NoteGrowthNeed(ctx, INT32_MAX, kVarOverflow);
  // A block freed a moment ago serves the request as in any block.
  if (TakeRecentFreeBlock(ctx, n, index)) return kOk;
  if (VariableRequestRefused(ctx)) return NoteGrowthNeed(ctx, int64_t{n} + 1, kVarOverflow);
  ReleaseRecentFreeBlocks(ctx);
  // Every block before the first-free hint is in use, and every free block
  // before a class's hint is smaller than its bound: the walk starts at the
  // latest of those that holds for n. Free neighbours on both sides of a
  // start merge only when a walk from below reaches them, so when nothing
  // fits from there the walk from the first-free hint decides, and a fit is
  // never missed.
  const SearchStart start = FindSearchStart(ctx, n);
  if (FitFrom(ctx, start, n, index) == kOk) return kOk;
  const int64_t firstFree = FirstFree(ctx);
  if (start.cell > firstFree && FitFrom(ctx, {.cell = firstFree, .bound = 0}, n, index) == kOk) {
    return kOk;
  }
  return NoteGrowthNeed(ctx, int64_t{n} + 1, kVarOverflow);
}

int AllocVariableBlockAtEnd(EngineContext* ctx, int32_t n, int32_t* index) {
  if (n <= 0 || n > kMaxVariableBlockCells) return AllocVariableBlock(ctx, n, index);
  if (VariableRequestRefused(ctx)) return NoteGrowthNeed(ctx, int64_t{n} + 1, kVarOverflow);
  // The listed free blocks go back under the hints first: a block on a list
  // must not be split.
  ReleaseRecentFreeBlocks(ctx);
  int64_t last = -1;
  for (int64_t i = 0; i < ctx->varSize;) {
    const uint32_t h = HeaderWord(ctx, static_cast<int32_t>(i));
    const int64_t s = h & kBlockSizeMask;
    if ((h & (kBlockInUse | kBlockMark)) == 0 && s >= n) last = i;
    i += s + 1;
  }
  if (last < 0) {
    // Free neighbours merge only in a first-fit walk.
    if (FitFrom(ctx, {.cell = FirstFree(ctx), .bound = 0}, n, index) == kOk) return kOk;
    return NoteGrowthNeed(ctx, int64_t{n} + 1, kVarOverflow);
  }
  // The free block keeps its header and shrinks (the hints, which bound
  // the free blocks before them from above, still hold); the new one takes
  // its last n cells and a header.
  uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(last));
  const int64_t s = h & kBlockSizeMask;
  if (s == n) {
    h = static_cast<uint32_t>(n) | kBlockInUse;
    *index = static_cast<int32_t>(last + 1);
    return kOk;
  }
  const int64_t header = last + s - n;
  h = static_cast<uint32_t>(s - n - 1);
  HeaderWord(ctx, static_cast<int32_t>(header)) = static_cast<uint32_t>(n) | kBlockInUse;
  *index = static_cast<int32_t>(header + 1);
  return kOk;
}

namespace {

int FitFrom(EngineContext* ctx, SearchStart start, int32_t n, int32_t* index) {
  const int64_t region = ctx->varSize;
  int64_t i = start.cell;
  // Every block from the first-free hint to i is in use.
  bool onlyInUse = i == FirstFree(ctx);
  // Every free block before i is smaller than this.
  int64_t known = start.bound;
  while (i < region) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    int64_t j = i + s + 1;
    bool free = (h & kBlockInUse) == 0;
    if (free && j < region) {
      uint32_t next = HeaderWord(ctx, static_cast<int32_t>(j));
      int64_t merged = s + (next & kBlockSizeMask) + 1;
      if ((next & kBlockInUse) == 0 && i + merged + 1 <= region && merged <= kMaxVariableBlockCells) {
        h = static_cast<uint32_t>(merged);
        NoteMergedHeader(ctx, i, j);
        continue;
      }
    }
    if (!free || s < n) {
      if (free) {
        if (onlyInUse) ctx->varFirstFreeHint = static_cast<int32_t>(i);
        onlyInUse = false;
        if (s + 1 > known) known = s + 1;
      }
      i = j;
      continue;
    }
    if (s != n) HeaderWord(ctx, static_cast<int32_t>(i + n + 1)) = static_cast<uint32_t>(s - n - 1);
    h = static_cast<uint32_t>(n) | kBlockInUse;
    if (onlyInUse) ctx->varFirstFreeHint = static_cast<int32_t>(i + n + 1);
    NoteSearchEnd(ctx, n, known, i + n + 1);
    *index = static_cast<int32_t>(i + 1);
    return kOk;
  }
  // The hints stay: the walk from the first-free hint that follows may yet
  // find room below them, where free neighbours merge.
  if (onlyInUse) ctx->varFirstFreeHint = static_cast<int32_t>(region);
  return kVarOverflow;
}

}  // namespace

bool GrowVariableBlockInPlace(EngineContext* ctx, int32_t index, int32_t n) {
  return GrowVariableBlockInPlaceUpTo(ctx, index, n, n);
}

bool GrowVariableBlockInPlaceUpTo(EngineContext* ctx, int32_t index, int32_t least, int32_t most) {
  const int64_t region = ctx->varSize;
  if (index <= 0 || index > region || least < 0 || most < least || most > kMaxVariableBlockCells) {
    return false;
  }
  const int64_t size = *VariableBlockHeader(ctx, index) & kBlockSizeMask;
  if (least <= size) return true;
  // The room the free blocks after it add, their headers included; a
  // listed recently freed block may be one of them, so the list goes back
  // under the hints first.
  ReleaseRecentFreeBlocks(ctx);
  int64_t room = size;
  while (room < most && index + room < region) {
    const uint32_t next = HeaderWord(ctx, static_cast<int32_t>(index + room));
    if ((next & kBlockInUse) != 0) break;
    room += int64_t{next & kBlockSizeMask} + 1;
  }
  if (room < least || index + room > region) return false;
  const int64_t n = room < most ? room : most;
  *VariableBlockHeader(ctx, index) = static_cast<uint32_t>(n) | kBlockInUse;
  // What is left over stays one free block (of 0 cells when only its
  // header fits); hints that named a header now inside the block name it.
  const int64_t rest = index + int64_t{n};
  if (room > n) HeaderWord(ctx, static_cast<int32_t>(rest)) = static_cast<uint32_t>(room - n - 1);
  auto follow = [&](int32_t& hint) {
    if (hint >= index && hint < rest) hint = static_cast<int32_t>(rest);
  };
  follow(ctx->varFirstFreeHint);
  for (VariableFitHint& fit : ctx->varFit) follow(fit.hint);
  return true;
}

void CloseListGap(EngineContext* ctx, ListGap* gap) {
  const int32_t block = gap->block;
  gap->block = 0;
  if (block <= 0 || block >= ctx->varSize) return;
  Cell* base = ctx->varBase + block;
  auto* words = reinterpret_cast<int32_t*>(base);
  const int64_t used = kListRecordHeaderCells + int64_t{words[1]};
  const int64_t from = gap->cell + gap->cells;
  if (gap->cell < kListRecordHeaderCells || gap->cells <= 0 || from > used) return;
  std::memmove(base + gap->cell, base + from, static_cast<size_t>(used - from) * sizeof(Cell));
  words[1] -= static_cast<int32_t>(gap->cells);
  DropParkedStepsIn(ctx, block);
  if (ctx->stepBlock == block) {
    int32_t* cells[] = {&ctx->stepListCell, &ctx->stepFirstCell, &ctx->stepCell};
    for (int32_t* cell : cells) {
      if (*cell >= from) *cell -= gap->cells;
    }
  }
}

void CloseAllListGaps(EngineContext* ctx) {
  for (ListGap& gap : ctx->listGaps) {
    if (gap.block != 0) CloseListGap(ctx, &gap);
  }
}

ListGap* TakeListGap(EngineContext* ctx) {
  for (ListGap& gap : ctx->listGaps) {
    if (gap.block == 0) return &gap;
  }
  const int32_t next = ctx->nextListGap < kListGaps ? ctx->nextListGap : 0;
  ctx->nextListGap = (next + 1) % kListGaps;
  CloseListGap(ctx, &ctx->listGaps[next]);
  return &ctx->listGaps[next];
}

void NoteFreedVariableBlock(EngineContext* ctx, int32_t headerCell) {
  // The remembered element position lies in one block: only freeing that
  // block (or rebuilding the region, 0) makes it stale.
  if (headerCell == 0 || headerCell + 1 == ctx->stepBlock) ForgetElementPositions(ctx);
  if (headerCell > 0) DropListGapIn(ctx, headerCell + 1);
  if (headerCell > 0) DropParkedStepsIn(ctx, headerCell + 1);
  if (headerCell == 0) {
    ctx->varRecentCount = 0;
    ctx->varSpillTop = 0;
  }
  if (headerCell < ctx->varFirstFreeHint) ctx->varFirstFreeHint = headerCell;
  for (VariableFitHint& fit : ctx->varFit) {
    if (headerCell < fit.hint) fit.hint = headerCell;
  }
}

int32_t GetVariableMemoryUsed(EngineContext* ctx) {
  int64_t used = 0;
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    if (h & kBlockInUse) used += s + 1;
    i += s + 1;
  }
  return static_cast<int32_t>(used);
}

void ResetVariableMemory(EngineContext* ctx) {
  ResetFitHints(ctx);
  DropAllListGaps(ctx);
  ForgetElementPositions(ctx);
  ctx->varBase[0] = 0;
  HeaderWord(ctx, 0) = static_cast<uint32_t>(ctx->varSize - 1);
}

void MergeFreeVariableBlocks(EngineContext* ctx) {
  ResetFitHints(ctx);
  ForgetElementPositions(ctx);
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    int64_t s = h & kBlockSizeMask;
    int64_t j = i + s + 1;
    if ((h & kBlockInUse) == 0 && j < ctx->varSize) {
      uint32_t next = HeaderWord(ctx, static_cast<int32_t>(j));
      if ((next & kBlockInUse) == 0) {
        h = static_cast<uint32_t>(s + (next & kBlockSizeMask) + 1);
        continue;
      }
    }
    i = j;
  }
}

int32_t UsedVariableExtent(const EngineContext* ctx) {
  int64_t end = 0;
  for (int64_t i = 0; i < ctx->varSize;) {
    const uint32_t h = *reinterpret_cast<const uint32_t*>(ctx->varBase + i);
    const int64_t next = i + (h & kBlockSizeMask) + 1;
    if ((h & kBlockInUse) != 0) end = next;
    i = next;
  }
  return static_cast<int32_t>(std::min<int64_t>(end, ctx->varSize));
}

void SweepVariableMemory(EngineContext* ctx) {
  CloseAllListGaps(ctx);
  ResetFitHints(ctx);
  ForgetElementPositions(ctx);
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    h &= ~kBlockMark;
    i += (h & kBlockSizeMask) + 1;
  }
  for (int32_t r = 0; r < ctx->recordsUsed; ++r) {
    const FunctionRecord* rec = FunctionRecordAt(ctx, r);
    if (!IsGlobalVarRecord(*rec)) continue;
    const int32_t block = GlobalVarBlock(*rec);
    if (block > 0 && block < ctx->varSize) *VariableBlockHeader(ctx, block) |= kBlockMark;
  }
  for (int64_t i = 0; i < ctx->varSize;) {
    uint32_t& h = HeaderWord(ctx, static_cast<int32_t>(i));
    uint32_t s = h & kBlockSizeMask;
    if ((h & kBlockMark) == 0) h = s;
    i += s + 1;
  }
}

}  // namespace qel
