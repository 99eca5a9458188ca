// The value stack's primitive operations.
#include "engine/value/value_stack.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/value/engine_services.h"
#include "engine/value/variable_memory.h"

namespace qel {

// Keeps the value stack as two runs that move in step: three-word descriptors of flags, cell count
// and an extra word, and the data cells those counts claim. Where a value's data begin is found by
// adding up the counts from the top down, so the counts must account for exactly the cells in use,
// and each reordering must treat both runs alike. Pushes test for room in both stacks before they
// write, which lets a failed one leave everything as it was. Scratch space and kept copies of
// arguments are taken from the far end of the data stack, and growing pushes approach them from
// below.
int32_t DataIndexAt(const EngineContext* ctx, int32_t depth) {
  return ctx->dataUsed - static_cast<int32_t>(CellsOfTopValues(ctx, depth + 1));
}

// Walks down from the top adding word 1 of each descriptor, so the cost grows with n, and n of 0
// or less gives 0. Nothing checks that n values exist: the caller must ensure it.
int64_t CellsOfTopValues(const EngineContext* ctx, int32_t n) {
  int64_t sum = 0;
  const int32_t* d = ctx->descBase + ctx->descTop;
  for (int32_t i = 0; i < n; ++i) {
    d -= kDescriptorWords;
    sum += d[1];
  }
  return sum;
}

double EngineNaN() { return std::bit_cast<double>(kEngineNaNBits); }

// A single push keeps at least one descriptor word free.
static bool DescriptorFull(const EngineContext* ctx, int32_t values) {
  // With a capacity of 30 words and the top at 24, one push passes (27 < 30); with the top at 27
  // it is refused, though its three words would just fit.
  return static_cast<int64_t>(ctx->descTop) + 3 * static_cast<int64_t>(values) >= ctx->descCapacity;
}

// Makes the value visible by raising the top, without any check. Callers test for room first and
// raise dataUsed by the same cell count, or every later sum is off.
static void WriteDescriptor(EngineContext* ctx, int32_t flags, int32_t cells, int32_t extra) {
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = flags;
  d[1] = cells;
  d[2] = extra;
  ctx->descTop += kDescriptorWords;
}

static int PushNoData(EngineContext* ctx, int32_t flags, int32_t extra) {
  // No data cells are asked for, so either failure is reported as the descriptor stack's.
  if (DescriptorFull(ctx, 1) || RequestRefused(ctx, 0, kDescriptorWords)) return kStackOverflow;
  WriteDescriptor(ctx, flags, 0, extra);
  return kOk;
}

int PushEmptyMatrix(EngineContext* ctx) { return PushNoData(ctx, 0, 0); }
int PushUndefinedValue(EngineContext* ctx) { return PushNoData(ctx, kKindUndefined, 0); }
int PushNamedArgMarker(EngineContext* ctx, int32_t key) { return PushNoData(ctx, kKindNamedArg, key); }
int PushTokenValue(EngineContext* ctx, int32_t payload) { return PushNoData(ctx, kKindToken, payload); }

int PushRawValue(EngineContext* ctx, int32_t flags, int64_t cells, int32_t extra, Cell** data) {
  // The range test comes first because the count is narrowed to 32 bits below; a negative count is
  // refused as data overflow too.
  if (cells < 0 || cells > INT32_MAX) return NoteGrowthNeed(ctx, cells, kDataOverflow);
  if (DescriptorFull(ctx, 1)) return kStackOverflow;
  // Data may fill the stack to its last cell here, unlike the scalar pushes, which keep one cell
  // free.
  if (ctx->dataUsed + cells > ctx->dataCapacity || RequestRefused(ctx, cells, kDescriptorWords)) {
    return NoteGrowthNeed(ctx, cells, kDataOverflow);
  }
  Cell* p = ctx->dataBase + ctx->dataUsed;
  ctx->dataUsed += static_cast<int32_t>(cells);
  WriteDescriptor(ctx, flags, static_cast<int32_t>(cells), extra);
  if (data != nullptr) *data = p;
  return kOk;
}

int RoomAhead(EngineContext* ctx, int64_t cells, int64_t words) {
  if (words < 0 || int64_t{ctx->descTop} + words >= ctx->descCapacity) return kStackOverflow;
  if (cells < 0 || int64_t{ctx->dataUsed} + cells >= ctx->dataCapacity) {
    // The need noted is one cell larger than asked, since the test above passes only when a cell
    // stays free after the request.
    return NoteGrowthNeed(ctx, cells + 1, kDataOverflow);
  }
  // The refusal does not say which stack it concerns: it counts against the data stack when any
  // cells were asked for.
  if (RequestRefused(ctx, cells, words)) return cells > 0 ? kDataOverflow : kStackOverflow;
  return kOk;
}

// One RoomAhead call may cover several of these pushes, as long as their cells and words together
// stay within what it was asked for.
Cell* PushIntoRoom(EngineContext* ctx, int32_t flags, int32_t cells, int32_t extra) {
  Cell* p = ctx->dataBase + ctx->dataUsed;
  ctx->dataUsed += cells;
  WriteDescriptor(ctx, flags, cells, extra);
  return p;
}

int PushRealScalar(EngineContext* ctx, double x) {
  if (DescriptorFull(ctx, 1)) return kStackOverflow;
  if (ctx->dataUsed + 1 >= ctx->dataCapacity || RequestRefused(ctx, 1, kDescriptorWords)) {
    return kDataOverflow;
  }
  SetCellDouble(ctx->dataBase + ctx->dataUsed, x);
  ctx->dataUsed += 1;
  // Flags of 0 mark a plain real matrix, and the extra word holds its column count, as in
  // PushNewMatrix: one cell in one column is 1 x 1.
  WriteDescriptor(ctx, 0, 1, 1);
  return kOk;
}

int PushInfinity(EngineContext* ctx) { return PushRealScalar(ctx, __builtin_inf()); }
int PushNaN(EngineContext* ctx) { return PushRealScalar(ctx, EngineNaN()); }

int PushLogicalScalar(EngineContext* ctx, int32_t value) {
  // A 1 x 1 logical block: header {129, 2, 1, 1}, then one byte in a cell.
  Cell* p = nullptr;
  if (DescriptorFull(ctx, 1)) return kStackOverflow;
  // Stricter than the test in PushRawValue: with 3 cells left that one would pass, but this one
  // wants a fourth to stay free.
  if (ctx->dataUsed + 3 >= ctx->dataCapacity) return kDataOverflow;
  if (int rc = PushRawValue(ctx, kKindTypedBlock, 3, kClassLogical, &p); rc != 0) return rc;
  // Only the low byte goes on, so 256 is passed as 0.
  WriteLogicalScalar(p, static_cast<uint8_t>(value & 0xFF));
  return kOk;
}

int PushComplexScalar(EngineContext* ctx, double re, double im) {
  if (DescriptorFull(ctx, 1)) return kStackOverflow;
  // Room for two cells is required even when the value turns out real and takes one.
  if (ctx->dataUsed + 2 >= ctx->dataCapacity) return kDataOverflow;
  // Only an imaginary part equal to zero makes the value real; a NaN
  // imaginary part is kept.
  if (im == 0.0) return PushRealScalar(ctx, re);
  if (RequestRefused(ctx, 2, kDescriptorWords)) return kDataOverflow;
  Cell* p = ctx->dataBase + ctx->dataUsed;
  SetCellDouble(p, re);
  SetCellDouble(p + 1, im);
  ctx->dataUsed += 2;
  WriteDescriptor(ctx, kKindComplex, 2, 1);
  return kOk;
}

int PushNewMatrix(EngineContext* ctx, int32_t rows, int32_t cols, double** re, double** im) {
  bool complex = im != nullptr;
  // A dimension below 1 gives the empty matrix, and the shape asked for is not kept. The planes
  // then point at the free space above the stack, where the value owns no cells, so nothing may be
  // written through them.
  if (rows < 1 || cols < 1) {
    if (int rc = PushEmptyMatrix(ctx); rc != 0) return rc;
    if (re != nullptr) *re = reinterpret_cast<double*>(ctx->dataBase + ctx->dataUsed);
    if (im != nullptr) *im = reinterpret_cast<double*>(ctx->dataBase + ctx->dataUsed);
    return kOk;
  }
  // Worked out in double because the integer product could overflow: 65536 x 65536 is 4294967296,
  // which the test below turns away. Past that test, the int32_t products are exact.
  double total = static_cast<double>(rows) * static_cast<double>(cols) * (complex ? 2.0 : 1.0);
  if (total > 2147483647.0) return NoteGrowthNeed(ctx, INT32_MAX, kDataOverflow);
  int32_t count = rows * cols;
  int32_t cells = complex ? 2 * count : count;
  if (DescriptorFull(ctx, 1)) return kStackOverflow;
  if (static_cast<int64_t>(ctx->dataUsed) + cells > ctx->dataCapacity ||
      RequestRefused(ctx, cells, kDescriptorWords)) {
    return NoteGrowthNeed(ctx, cells, kDataOverflow);
  }
  Cell* p = ctx->dataBase + ctx->dataUsed;
  ctx->dataUsed += cells;
  // Only the columns are stored; the rows follow from the cell count. The planes lie one after the
  // other: a complex 2 x 3 matrix has 6 elements, 12 cells, and its imaginary plane starts at cell
  // 6.
  WriteDescriptor(ctx, complex ? kKindComplex : 0, cells, cols);
  if (re != nullptr) *re = reinterpret_cast<double*>(p);
  if (im != nullptr) *im = reinterpret_cast<double*>(p + count);
  return kOk;
}

int PushZeroMatrix(EngineContext* ctx, int32_t rows, int32_t cols, bool complex) {
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, rows, cols, &re, complex ? &im : nullptr); rc != 0) return rc;
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  // The size comes from the pushed descriptor, so it covers both planes of a complex matrix and is
  // 0 for an empty one. All bits zero is 0.0 as a double.
  std::memset(DataAt(ctx, 0), 0, static_cast<size_t>(d->cells) * sizeof(Cell));
  return kOk;
}

bool GetTokenValueArg(EngineContext* ctx, int32_t depth, int32_t* payload) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  // When the value is no token, *payload is left untouched.
  if (!IsToken(d->flags)) return false;
  if (payload != nullptr) *payload = d->extra;
  return true;
}

// Hands out the last n cells below the capacity without recording it. A second call returns an
// overlapping range, and later pushes may grow into it, so the scratch must be used before either
// happens.
int ReserveScratchCells(EngineContext* ctx, int32_t n, Cell** address) {
  if (n < 0 || static_cast<int64_t>(ctx->dataUsed) + n > ctx->dataCapacity ||
      RequestRefused(ctx, n, 0)) {
    return NoteGrowthNeed(ctx, n, kDataOverflow);
  }
  *address = ctx->dataBase + ctx->dataCapacity - n;
  return kOk;
}

void GetFreeDataSpace(EngineContext* ctx, int32_t* bytes, Cell** address) {
  int64_t free = (static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed) * 8;
  // The byte count is capped at INT32_MAX, so a large stack may have more room than reported.
  if (bytes != nullptr) *bytes = static_cast<int32_t>(std::min<int64_t>(free, INT32_MAX));
  if (address != nullptr) *address = ctx->dataBase + ctx->dataUsed;
}

void DropValues(EngineContext* ctx, int32_t keep, int32_t remove) {
  if (remove <= 0) return;
  // Counts past the bottom of the stack (a caller's fault) change nothing
  // rather than move words from outside the stack over its frames.
  if (keep < 0 || int64_t{keep} + remove > ctx->descTop / kDescriptorWords) return;
  // Both sums are read before any descriptor moves. With values of 2, 3 and 4 cells (4 on top),
  // keep 1 and remove 1 give s = 4 and r = 7 - 4 = 3: the top 4 cells slide down by 3 and dataUsed
  // falls by 3.
  int64_t s = CellsOfTopValues(ctx, keep);
  int64_t r = CellsOfTopValues(ctx, keep + remove) - s;
  if (r > 0 && s > 0) {
    Cell* from = ctx->dataBase + ctx->dataUsed - s;
    std::memmove(from - r, from, static_cast<size_t>(s) * sizeof(Cell));
  }
  ctx->dataUsed -= static_cast<int32_t>(r);
  if (keep > 0) {
    // The kept descriptors slide down over the removed ones. With keep at 0 nothing is moved, so
    // the dropped words stay intact above the top, which RepushValue relies on.
    int32_t* from = ctx->descBase + ctx->descTop - 3 * keep;
    std::memmove(from - 3 * remove, from, static_cast<size_t>(3 * keep) * sizeof(int32_t));
  }
  ctx->descTop -= 3 * remove;
}

// Brings back the value last dropped from the top by reading the descriptor still lying just above
// it. This holds only while nothing has been pushed or moved since the drop; no room is checked,
// as the value stood there before.
void RepushValue(EngineContext* ctx) {
  int32_t cells = ctx->descBase[ctx->descTop + 1];
  ctx->descTop += kDescriptorWords;
  ctx->dataUsed += cells;
}

int32_t DescriptorStackTop(const EngineContext* ctx) { return ctx->descTop; }

int32_t ValuesSince(const EngineContext* ctx, int32_t mark) {
  // The mark must lie on a descriptor boundary of this same stack for the count to be right.
  return ctx->descTop > mark ? (ctx->descTop - mark) / kDescriptorWords : 0;
}

void DropValuesSince(EngineContext* ctx, int32_t mark) {
  if (int32_t n = ValuesSince(ctx, mark); n > 0) DropValues(ctx, 0, n);
}

// Brings the lowest k of the top n values to the top, keeping the order within each group: A B C
// with C on top becomes B C A for k = 1 and C A B for k = 2. A k outside 1 to n - 1 changes
// nothing.
void RollValues(EngineContext* ctx, int32_t n, int32_t k) {
  if (k < 1 || k >= n) return;
  int64_t b = CellsOfTopValues(ctx, n - k);
  int64_t c = CellsOfTopValues(ctx, n);
  // When one of the groups has no cells, the data already stand in the right order, and only the
  // descriptors need to turn.
  if (b != 0 && c != b) {
    Cell* first = ctx->dataBase + ctx->dataUsed - c;
    std::rotate(first, first + (c - b), ctx->dataBase + ctx->dataUsed);
  }
  int32_t* firstDesc = ctx->descBase + ctx->descTop - 3 * n;
  std::rotate(firstDesc, firstDesc + 3 * k, ctx->descBase + ctx->descTop);
}

void ReverseTopValues(EngineContext* ctx, int32_t n) {
  if (n < 2) return;
  // Reverse the whole data run, then each value's own cells back into
  // order; the descriptors are reversed as triples. Same result as rolling
  // one value at a time, in linear time.
  int64_t c = CellsOfTopValues(ctx, n);
  Cell* end = ctx->dataBase + ctx->dataUsed;
  // For A = a1 a2 under B = b1 this gives b1 a2 a1; the last loop then turns each value's own
  // cells, leaving b1 a1 a2.
  std::reverse(end - c, end);
  int32_t* descFirst = ctx->descBase + ctx->descTop - 3 * n;
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    std::swap_ranges(descFirst + 3 * i, descFirst + 3 * i + 3, descFirst + 3 * j);
  }
  // After the swap the value at depth 0 is the former deepest; its data now
  // lie at the top of the run, reversed.
  Cell* p = end;
  for (int32_t depth = 0; depth < n; ++depth) {
    int32_t cells = descFirst[3 * (n - 1 - depth) + 1];
    std::reverse(p - cells, p);
    p -= cells;
  }
}

void MoveTopBlockDown(EngineContext* ctx, int32_t n) {
  if (n <= 1) return;
  int64_t t = CellsOfTopValues(ctx, 1);
  int64_t s = CellsOfTopValues(ctx, n) - t;
  if (t > 0 && s > 0) {
    Cell* from = ctx->dataBase + ctx->dataUsed - t - s;
    std::memmove(from + t, from, static_cast<size_t>(s) * sizeof(Cell));
  }
  int32_t* firstDesc = ctx->descBase + ctx->descTop - 3 * n;
  // The top descriptor becomes the lowest of the n, and the others each move up one place in their
  // old order.
  std::rotate(firstDesc, ctx->descBase + ctx->descTop - 3, ctx->descBase + ctx->descTop);
}

int CopyValuesToTop(EngineContext* ctx, int32_t skip, int32_t n) {
  if (n <= 0) return kOk;
  // Unlike the single pushes, a copy may fill the descriptor stack to its last word.
  if (static_cast<int64_t>(ctx->descTop) + 3 * static_cast<int64_t>(n) > ctx->descCapacity) {
    return kStackOverflow;
  }
  int64_t skipCells = CellsOfTopValues(ctx, skip);
  int64_t cells = CellsOfTopValues(ctx, skip + n) - skipCells;
  if (ctx->dataUsed + cells > ctx->dataCapacity || RequestRefused(ctx, cells, 3 * int64_t{n})) {
    return NoteGrowthNeed(ctx, cells, kDataOverflow);
  }
  // The source is the n values under the top skip ones: A B with skip 1 and n 1 becomes A B A. It
  // ends at or below the old top, so it never overlaps the target and memcpy will do.
  Cell* from = ctx->dataBase + ctx->dataUsed - skipCells - cells;
  std::memcpy(ctx->dataBase + ctx->dataUsed, from, static_cast<size_t>(cells) * sizeof(Cell));
  int32_t* fromDesc = ctx->descBase + ctx->descTop - 3 * (skip + n);
  std::memcpy(ctx->descBase + ctx->descTop, fromDesc, static_cast<size_t>(3 * n) * sizeof(int32_t));
  ctx->dataUsed += static_cast<int32_t>(cells);
  ctx->descTop += 3 * n;
  return kOk;
}

void ReleaseFreeDataPages(EngineContext* ctx) {
  // A task's stacks lie in a variable block: only the main stack's pages go.
  if (ctx->currentTask != 0) return;
  const int64_t bytes = (int64_t{ctx->dataCapacity} - ctx->dataUsed) * int64_t{sizeof(Cell)};
  if (bytes < kReleasedDataBytes) return;
  ctx->services->releaseFreePages(ctx, ctx->dataBase + ctx->dataUsed, bytes);
}

void ReleaseFreeDataPagesWhileRunning(EngineContext* ctx) {
  const int64_t bytes = (int64_t{ctx->dataCapacity} - ctx->dataUsed) * int64_t{sizeof(Cell)};
  // The walk over the variables' blocks only where the least mark is met.
  if (bytes < kLeastReleasedWhileRunningBytes) return;
  const int64_t variables = int64_t{GetVariableMemoryUsed(ctx)} * int64_t{sizeof(Cell)};
  // For variables of 200 MB the mark is 100 MB of free space; for 40 MB the half would be 20 MB,
  // so the least mark of 32 MB applies.
  if (bytes >= ReleaseMarkWhileRunning(variables)) ReleaseFreeDataPages(ctx);
}

void MoveVariableMemory(Cell* oldBase, int32_t oldCells, Cell* newBase, int32_t newCells) {
  // The two places may overlap, hence memmove. Blocks are named by their cell offset from the
  // base, so their indices still hold at the new place.
  std::memmove(newBase, oldBase, static_cast<size_t>(oldCells) * sizeof(Cell));
  if (newCells > oldCells) {
    // The added cells become one free block. Growing from 100 to 150 cells puts a header at cell
    // 100 with size 49, the header's own cell not counted. The whole cell is cleared first because
    // the header fills only its first 32 bits.
    newBase[oldCells] = 0;
    *reinterpret_cast<uint32_t*>(newBase + oldCells) = static_cast<uint32_t>(newCells - oldCells - 1);
  }
}

int KeepTopArgument(EngineContext* ctx, KeptArgument* kept) { return KeepArgumentAt(ctx, 0, kept); }

int KeepArgumentAt(EngineContext* ctx, int32_t depth, KeptArgument* kept) {
  kept->descriptor = *DescriptorAt(ctx, depth);
  // Set before the test for room, so that releasing after a failed keep gives nothing back.
  kept->heldCells = 0;
  const int32_t cells = kept->descriptor.cells;
  if (static_cast<int64_t>(ctx->dataUsed) + cells + 1 >= ctx->dataCapacity ||
      RequestRefused(ctx, int64_t{cells} + 1, 0)) {
    return kDataOverflow;
  }
  std::memmove(ctx->dataBase + ctx->dataCapacity - cells, DataAt(ctx, depth),
               static_cast<size_t>(cells) * sizeof(Cell));
  // From here pushes and scratch stay below the copy. With a capacity of 1000 and 10 cells, the
  // copy takes cells 990 to 999 and the capacity becomes 990. Nested keeps must be undone in
  // reverse order, since each copy is found from the capacity.
  ctx->dataCapacity -= cells;
  kept->heldCells = cells;
  return kOk;
}

// The room goes back by its size rather than to the capacity of the time:
// a built-in that opens a named data block meanwhile moves the main data
// stack's base up and lowers its capacity, its far end staying where it was.
void ReleaseKeptArgument(EngineContext* ctx, const KeptArgument& kept) {
  ctx->dataCapacity += kept.heldCells;
}

// Wants a copy from a keep that returned kOk: a failed one has its descriptor filled in but no
// cells copied.
int RestoreKeptArgument(EngineContext* ctx, const KeptArgument& kept, bool replaceTop, int code) {
  ctx->dataCapacity += kept.heldCells;
  const int32_t cells = kept.descriptor.cells;
  if (replaceTop) DropValues(ctx, 0, 1);
  // The copy lies beyond the data in use, which is now below where the
  // argument stood: pushing it back always fits.
  Cell* data = nullptr;
  if (PushRawValue(ctx, kept.descriptor.flags, cells, kept.descriptor.extra, &data) != kOk) {
    return code;
  }
  // The copy's address is worked out from the capacity just given back, not remembered, so it is
  // still found if the base has moved meanwhile.
  std::memmove(data, ctx->dataBase + ctx->dataCapacity - cells,
               static_cast<size_t>(cells) * sizeof(Cell));
  return code;
}

}  // namespace qel
