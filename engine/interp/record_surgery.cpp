// The surgery on records inside a variable's block: the enclosing records'
// counts kept right, a block cut or grown in place, a list's gap used for
// an element that grows or shrinks, and a record resized or given a new
// value (moving the variable to a new block when its block is too small).
#include <cstring>

#include "engine/interp/element_references.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/variable_memory.h"

namespace qel {

namespace {

// Adds `difference` to the record at `target` and to every record that
// encloses it, from the record at `at` on: `at` is the block's start or a
// record at the same level as an enclosing one, before it.
// A list's gap (`gapAt`, -1 for none) is stepped over like a record.
void AdjustEnclosingRecordsFrom(Cell* block, int64_t at, int64_t target, int64_t difference,
                                int64_t gapAt = -1, int64_t gapCells = 0) {
  while (at <= target) {
    if (at == gapAt) {
      at += gapCells;
      continue;
    }
    auto* record = reinterpret_cast<ListElementHeader*>(block + at);
    if (at == target) {
      record->cells += static_cast<int32_t>(difference);
      return;
    }
    const int64_t end = at + kListRecordHeaderCells + record->cells;
    if (end <= target) {
      at = end;
    } else {
      record->cells += static_cast<int32_t>(difference);
      at += kListRecordHeaderCells;
    }
  }
}

}  // namespace

void AdjustEnclosingRecords(Cell* block, int64_t target, int64_t difference) {
  AdjustEnclosingRecordsFrom(block, 0, target, difference);
}

void ShrinkVariableBlock(EngineContext* ctx, int32_t block, int64_t cells) {
  const int64_t size = BlockSize(ctx, block);
  if (cells >= size) return;
  *VariableBlockHeader(ctx, block) = static_cast<uint32_t>(cells) | kBlockInUse;
  // The rest, its header included, becomes a free block.
  *VariableBlockHeader(ctx, static_cast<int32_t>(block + cells + 1)) =
      static_cast<uint32_t>(size - cells - 1);
  NoteFreedVariableBlock(ctx, static_cast<int32_t>(block + cells));
}

namespace {

// Whether the designated record lies directly in the element at the
// remembered position of the block's own list (a plain list, cell array or
// structure array), so that it may grow into the list's gap: that element's
// records end at *groupEnd, after the list's first *groupIndex records.
bool InRememberedElement(EngineContext* ctx, const VariableReferenceRecord* ref,
                         int64_t* groupEnd, int64_t* groupIndex) {
  const int32_t block = ref->block;
  if (ref->cellOffset <= 0 || ctx->stepBlock != block || ctx->stepStamp != ctx->layoutStamp ||
      ctx->stepListCell != 0 || ctx->stepCell > ref->cellOffset) {
    return false;
  }
  Cell* base = ctx->varBase + block;
  auto* list = reinterpret_cast<ListElementHeader*>(base);
  if (!IsListKind(list->flags)) return false;
  int64_t records = 1;
  if (list->extra == kListStructArray) {
    ListShape shape;
    if (ReadListShape(list, &shape) != kOk || shape.fields <= 0) return false;
    records = shape.fields;
  } else if (list->extra != kListPlain && list->extra != kListCell) {
    return false;
  }
  if (ctx->stepIndex % records != 0) return false;
  const int64_t used = BlockUsedCells(base);
  const ListGap* gap = FindListGap(ctx, block);
  int64_t at = ctx->stepCell;
  bool found = false;
  for (int64_t r = 0; r < records; ++r) {
    if (at + kListRecordHeaderCells > used || (gap != nullptr && at == gap->cell)) return false;
    found = found || at == ref->cellOffset;
    at += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(base + at)->cells;
  }
  if (!found || at > used || (gap != nullptr && gap->cell > ctx->stepCell && gap->cell < at)) {
    return false;
  }
  if (ctx->stepIndex + records > INT32_MAX) return false;
  *groupEnd = at;
  *groupIndex = ctx->stepIndex + records;
  return true;
}

// Grows variable block `block` to at least `needed` cells where the free
// room after it allows, taking up to half as much again, so that a value
// that grows step by step keeps its place and keeps room ahead of its end:
// the next steps write there without resizing, and once that room is
// gone (another variable's block in the way) the block moves with half as
// much again.
bool GrowBlockInPlace(EngineContext* ctx, int32_t block, int64_t needed) {
  const int64_t roomy = std::min<int64_t>(needed + needed / 2, kMaxVariableBlockCells);
  return GrowVariableBlockInPlaceUpTo(ctx, block, static_cast<int32_t>(needed), static_cast<int32_t>(roomy));
}

// Lists shorter than this after the growing element move whole; longer
// ones get a gap.
constexpr int64_t kLeastGapTail = 256;

// Brings the list's gap, which lies after the element that ends at
// groupEnd (after `groupIndex` records), to that element's end: the
// elements between move up over it.
void MoveGapTo(Cell* base, ListGap* gap, int64_t groupEnd, int64_t groupIndex) {
  std::memmove(base + groupEnd + gap->cells, base + groupEnd,
               static_cast<size_t>(gap->cell - groupEnd) * sizeof(Cell));
  gap->cell = static_cast<int32_t>(groupEnd);
  gap->index = static_cast<int32_t>(groupIndex);
}

// Grows the designated record, which lies in the element that ends at
// groupEnd (after `groupIndex` records) of the block's own list, into the
// gap after that element, opening or widening it when it lacks the room:
// only the element's own records after it move. A gap opened or widened
// takes half the list's cells again, and the whole of the block's spare
// room, so that the cells after it move (or the block is copied) once for
// each time the list grows by half: filling a list element by element,
// in any order that keeps to one place, moves each cell a bounded number
// of times. False when the record should grow the general way (the gap
// lies before the element, or little follows it). kVarOverflow when a
// block with the room cannot be had (nothing changed).
bool GrowIntoListGap(EngineContext* ctx, VariableReferenceRecord* ref, int32_t* word,
                     int64_t groupEnd, int64_t groupIndex, int64_t newCells, int* rc) {
  int32_t block = ref->block;
  Cell* base = ctx->varBase + block;
  auto* record = reinterpret_cast<ListElementHeader*>(base + ref->cellOffset);
  const int64_t difference = newCells - record->cells;
  const int64_t recordEnd = ref->cellOffset + kListRecordHeaderCells + record->cells;
  ListGap* gap = FindListGap(ctx, block);
  if (gap != nullptr) {
    if (gap->cell < groupEnd) return false;
    if (gap->cell > groupEnd) MoveGapTo(base, gap, groupEnd, groupIndex);
  }
  if (gap == nullptr || gap->cells < difference) {
    const int64_t have = gap != nullptr ? gap->cells : 0;
    const int64_t used = BlockUsedCells(base);
    const int64_t gapEnd = groupEnd + have;  // where the cells after the gap begin
    const int64_t tail = used - gapEnd;
    if (gap == nullptr && tail < kLeastGapTail) return false;
    auto* list = reinterpret_cast<ListElementHeader*>(base);
    int64_t extra = difference - have + used / 2;
    if (used + extra > kMaxVariableBlockCells) extra = kMaxVariableBlockCells - used;
    if (extra < difference - have || list->cells + extra > INT32_MAX) return false;
    int64_t needed = used + extra;
    if (needed > BlockSize(ctx, block) && !GrowBlockInPlace(ctx, block, needed)) {
      int64_t roomy = needed + needed / 2;
      if (roomy > kMaxVariableBlockCells) roomy = kMaxVariableBlockCells;
      int32_t fresh = 0;
      if (AllocVariableBlock(ctx, static_cast<int32_t>(roomy), &fresh) != kOk) {
        if (*rc = AllocVariableBlock(ctx, static_cast<int32_t>(needed), &fresh); *rc != kOk) {
          return true;
        }
      }
      // The gap takes the new block's spare room too.
      const int64_t size = BlockSize(ctx, fresh);
      if (size > needed && list->cells + (size - used) <= INT32_MAX) {
        extra = size - used;
        needed = size;
      }
      Cell* to = ctx->varBase + fresh;
      base = ctx->varBase + block;
      std::memcpy(to, base, static_cast<size_t>(gapEnd) * sizeof(Cell));
      std::memcpy(to + gapEnd + extra, base + gapEnd, static_cast<size_t>(tail) * sizeof(Cell));
      const bool keepStep = ctx->stepBlock == block && ctx->stepStamp == ctx->layoutStamp;
      FreeVariableBlock(ctx, block);
      *word = fresh;
      ref->block = fresh;
      if (gap != nullptr) gap->block = fresh;
      block = fresh;
      base = to;
      if (keepStep) {
        ctx->stepBlock = fresh;
        ctx->stepStamp = ctx->layoutStamp;
      }
    } else {
      // The gap takes the block's spare room too.
      const int64_t size = BlockSize(ctx, block);
      if (size > needed && list->cells + (size - used) <= INT32_MAX) {
        extra = size - used;
        needed = size;
      }
      std::memmove(base + gapEnd + extra, base + gapEnd, static_cast<size_t>(tail) * sizeof(Cell));
    }
    reinterpret_cast<ListElementHeader*>(base)->cells += static_cast<int32_t>(extra);
    if (gap == nullptr) {
      gap = TakeListGap(ctx);  // may close another list's room, never this one's
      *gap = ListGap{block, static_cast<int32_t>(groupEnd), 0, static_cast<int32_t>(groupIndex)};
    }
    gap->cells = static_cast<int32_t>(have + extra);
    record = reinterpret_cast<ListElementHeader*>(base + ref->cellOffset);
  }
  // The element's records after this one move into the gap.
  std::memmove(base + recordEnd + difference, base + recordEnd,
               static_cast<size_t>(groupEnd - recordEnd) * sizeof(Cell));
  std::memset(base + recordEnd, 0, static_cast<size_t>(difference) * sizeof(Cell));
  record->cells += static_cast<int32_t>(difference);
  gap->cell += static_cast<int32_t>(difference);
  gap->cells -= static_cast<int32_t>(difference);
  if (gap->cells == 0) gap->block = 0;
  *rc = kOk;
  return true;
}

// Shrinks the designated record, which lies in the element that ends at
// groupEnd (after `groupIndex` records) of the block's own list, into the
// list's gap: the gap first comes to the element's end (the elements
// between move over it, and the element itself when the gap lay before
// it: the reference and the remembered position follow), or opens there
// when the list holds none; then only the element's own records after
// this one move. Clearing or shortening elements one after another so
// moves the cells of the elements touched and of those between, never
// the rest of the list. False (nothing changed) when the record should
// shrink the general way: little follows the element, or the gap lies
// inside it.
bool ShrinkIntoListGap(EngineContext* ctx, VariableReferenceRecord* ref, int64_t groupEnd,
                       int64_t groupIndex, int64_t newCells) {
  const int32_t block = ref->block;
  Cell* base = ctx->varBase + block;
  ListGap* gap = FindListGap(ctx, block);
  if (gap == nullptr) {
    if (BlockUsedCells(base) - groupEnd < kLeastGapTail) return false;
    gap = TakeListGap(ctx);  // may close another list's room, never this one's
    *gap = ListGap{block, static_cast<int32_t>(groupEnd), 0, static_cast<int32_t>(groupIndex)};
  } else if (gap->cell > groupEnd) {
    MoveGapTo(base, gap, groupEnd, groupIndex);
  } else if (gap->cell < groupEnd) {
    // The gap lies before the element: the cells from its end to the
    // element's end move down over it.
    const int64_t from = int64_t{gap->cell} + gap->cells;
    if (from > ctx->stepCell) return false;
    std::memmove(base + gap->cell, base + from, static_cast<size_t>(groupEnd - from) * sizeof(Cell));
    const int32_t shift = gap->cells;
    if (ctx->stepFirstCell >= from) ctx->stepFirstCell -= shift;
    ctx->stepCell -= shift;
    ref->cellOffset -= shift;
    groupEnd -= shift;
  }
  gap->cell = static_cast<int32_t>(groupEnd);
  gap->index = static_cast<int32_t>(groupIndex);
  auto* record = reinterpret_cast<ListElementHeader*>(base + ref->cellOffset);
  const int64_t recordEnd = int64_t{ref->cellOffset} + kListRecordHeaderCells + record->cells;
  const int64_t difference = newCells - record->cells;  // negative
  // The element's records after this one move down; the gap takes the
  // cells given up, and the list's count, which holds the gap, stays.
  std::memmove(base + recordEnd + difference, base + recordEnd,
               static_cast<size_t>(groupEnd - recordEnd) * sizeof(Cell));
  record->cells = static_cast<int32_t>(newCells);
  gap->cell += static_cast<int32_t>(difference);
  gap->cells -= static_cast<int32_t>(difference);
  return true;
}

}  // namespace

int ResizeReferencedRecord(EngineContext* ctx, VariableReferenceRecord* ref, int64_t newCells) {
  int32_t* word = ReferenceValueWord(ctx, ref);
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  if (word == nullptr || *word != ref->block || record == nullptr || newCells < 0) return kIllegal;
  DropParkedStepsIn(ctx, ref->block);  // only the current step follows the cells that move
  // The list that holds the gap keeps it while it grows at its end; it
  // closes before the list gives up cells.
  if (ref->cellOffset == 0 && newCells < record->cells) CloseListGapIn(ctx, ref->block);
  if (newCells > record->cells && newCells <= INT32_MAX) {
    int64_t groupEnd = 0;
    int64_t groupIndex = 0;
    if (InRememberedElement(ctx, ref, &groupEnd, &groupIndex)) {
      if (int rc = kOk; GrowIntoListGap(ctx, ref, word, groupEnd, groupIndex, newCells, &rc)) {
        return rc;
      }
    }
  }
  if (newCells < record->cells && ref->cellOffset > 0) {
    int64_t groupEnd = 0;
    int64_t groupIndex = 0;
    if (InRememberedElement(ctx, ref, &groupEnd, &groupIndex) &&
        ShrinkIntoListGap(ctx, ref, groupEnd, groupIndex, newCells)) {
      return kOk;
    }
  }
  const int32_t block = ref->block;
  Cell* base = ctx->varBase + block;
  ListGap* const gap = FindListGap(ctx, block);
  const int64_t gapAt = gap != nullptr ? gap->cell : -1;
  const int64_t gapCells = gap != nullptr ? gap->cells : 0;
  const int64_t used = BlockUsedCells(base);
  const int64_t recordEnd = int64_t{ref->cellOffset} + kListRecordHeaderCells + record->cells;
  if (recordEnd > used) return kIllegal;
  const int64_t difference = newCells - record->cells;
  // A remembered element position inside the record is stale: the caller
  // rewrites what the record holds. One after it moves with the cells
  // that follow, once they have moved; one before it stays.
  bool keepStep = ctx->stepBlock == block && ctx->stepStamp == ctx->layoutStamp;
  // The records that enclose this one, found from the remembered position
  // when the record lies in that list at or after it: the list's record and
  // those around it, then the walk from the remembered element on.
  int64_t walkFrom = 0;
  if (keepStep) {
    const int64_t start = ref->cellOffset;
    auto inside = [&](int64_t cell) { return cell > start && cell < recordEnd; };
    if (inside(ctx->stepListCell) || inside(ctx->stepFirstCell) || inside(ctx->stepCell)) {
      // Only this block's positions go: the ones kept aside in other
      // lists stay right, and a list read beside this one keeps its place.
      ForgetElementPositionsIn(ctx, block);
      keepStep = false;
    } else {
      const auto* list = reinterpret_cast<const ListElementHeader*>(base + ctx->stepListCell);
      const int64_t listEnd = ctx->stepListCell + kListRecordHeaderCells + list->cells;
      if (ctx->stepCell <= start && start < listEnd && ctx->stepListCell < ctx->stepFirstCell) {
        walkFrom = ctx->stepCell;
      }
    }
  }
  auto adjust = [&](Cell* at) {
    if (walkFrom > 0) {
      AdjustEnclosingRecordsFrom(at, 0, ctx->stepListCell, difference, gapAt, gapCells);
      AdjustEnclosingRecordsFrom(at, walkFrom, ref->cellOffset, difference, gapAt, gapCells);
    } else {
      AdjustEnclosingRecordsFrom(at, 0, ref->cellOffset, difference, gapAt, gapCells);
    }
    // A gap after the record moves with the cells that follow it.
    if (gap != nullptr && gap->cell >= recordEnd) gap->cell += static_cast<int32_t>(difference);
  };
  // Once the cells have moved (in their block or to block `at`), the
  // remembered position follows them; a failure leaves it as it was.
  auto followStep = [&](int32_t at) {
    if (!keepStep) return;
    if (ctx->stepListCell >= recordEnd) ctx->stepListCell += difference;
    if (ctx->stepFirstCell >= recordEnd) ctx->stepFirstCell += difference;
    if (ctx->stepCell >= recordEnd) ctx->stepCell += difference;
    ctx->stepBlock = at;
    ctx->stepStamp = ctx->layoutStamp;
  };
  if (difference == 0) return kOk;
  if (difference < 0) {
    std::memmove(base + recordEnd + difference, base + recordEnd,
                 static_cast<size_t>(used - recordEnd) * sizeof(Cell));
    adjust(base);
    // The block gives back its spare room only once less than half of it
    // is used: an element that shrinks and grows in turn would otherwise
    // copy the whole block at each growth.
    if ((used + difference) * 2 < BlockSize(ctx, block)) {
      ShrinkVariableBlock(ctx, block, used + difference);
    }
    followStep(block);
    return kOk;
  }
  const int64_t needed = used + difference;
  if (needed > kMaxVariableBlockCells || newCells > INT32_MAX) return kVarOverflow;
  if (needed <= BlockSize(ctx, block) || GrowBlockInPlace(ctx, block, needed)) {
    std::memmove(base + recordEnd + difference, base + recordEnd,
                 static_cast<size_t>(used - recordEnd) * sizeof(Cell));
    std::memset(base + recordEnd, 0, static_cast<size_t>(difference) * sizeof(Cell));
    adjust(base);
    followStep(block);
    return kOk;
  }
  // A block that grows gets half as much again, so that growing one
  // element at a time copies each cell a bounded number of times.
  int64_t roomy = needed + needed / 2;
  if (roomy > kMaxVariableBlockCells) roomy = kMaxVariableBlockCells;
  int32_t fresh = 0;
  if (AllocVariableBlock(ctx, static_cast<int32_t>(roomy), &fresh) != kOk) {
    if (int rc = AllocVariableBlock(ctx, static_cast<int32_t>(needed), &fresh); rc != kOk) return rc;
  }
  Cell* to = ctx->varBase + fresh;
  base = ctx->varBase + block;
  std::memcpy(to, base, static_cast<size_t>(recordEnd) * sizeof(Cell));
  std::memset(to + recordEnd, 0, static_cast<size_t>(difference) * sizeof(Cell));
  std::memcpy(to + recordEnd + difference, base + recordEnd,
              static_cast<size_t>(used - recordEnd) * sizeof(Cell));
  FreeVariableBlock(ctx, block);
  *word = fresh;
  ref->block = fresh;
  adjust(to);
  if (gap != nullptr) gap->block = fresh;
  followStep(fresh);
  return kOk;
}

int StoreValueInRecord(EngineContext* ctx, VariableReferenceRecord* ref, int32_t flags,
                       int32_t cells, int32_t extra, const Cell* data) {
  if (ref->cellOffset == 0) CloseListGapIn(ctx, ref->block);  // the value is written whole
  DropParkedStepsIn(ctx, ref->block);
  if (int rc = ResizeReferencedRecord(ctx, ref, cells); rc != kOk) return rc;
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  record->flags = flags & kKindMask;
  record->extra = extra;
  if (cells > 0) {
    std::memcpy(reinterpret_cast<Cell*>(record) + kListRecordHeaderCells, data,
                static_cast<size_t>(cells) * sizeof(Cell));
  }
  return kOk;
}

}  // namespace qel
