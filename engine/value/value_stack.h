// The value stack: descriptors on the descriptor stack over data cells on
// the data stack, with the primitive pushes, drops, rolls and copies every
// built-in uses. Depth 0 is the top value. No descriptor holds an address:
// data positions are recomputed by summing cells from the top, and data
// addresses handed out stay valid only until data move.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_model.h"

namespace qel {

// Descriptor of the value at a depth (0 = top). The caller ensures the depth
// exists.
inline ValueDescriptor* DescriptorAt(EngineContext* ctx, int32_t depth) {
  return reinterpret_cast<ValueDescriptor*>(ctx->descBase + ctx->descTop - 3 * (depth + 1));
}
inline const ValueDescriptor* DescriptorAt(const EngineContext* ctx, int32_t depth) {
  return reinterpret_cast<const ValueDescriptor*>(ctx->descBase + ctx->descTop - 3 * (depth + 1));
}

// Cell index (from the data stack base) where the data of the value at
// `depth` begin.
int32_t DataIndexAt(const EngineContext* ctx, int32_t depth);
// Address of the first data cell of the value at `depth`.
inline Cell* DataAt(EngineContext* ctx, int32_t depth) {
  return ctx->dataBase + DataIndexAt(ctx, depth);
}
// Cells of the top n values.
int64_t CellsOfTopValues(const EngineContext* ctx, int32_t n);

// Number of values above the descriptor-stack word `base`.
inline int32_t ValuesAbove(const EngineContext* ctx, int32_t base) {
  return (ctx->descTop - base) / 3;
}

// Pushes; a failed push leaves both stacks unchanged.
[[nodiscard]] int PushEmptyMatrix(EngineContext* ctx);
[[nodiscard]] int PushUndefinedValue(EngineContext* ctx);
[[nodiscard]] int PushNamedArgMarker(EngineContext* ctx, int32_t key);
[[nodiscard]] int PushTokenValue(EngineContext* ctx, int32_t payload);
[[nodiscard]] int PushRealScalar(EngineContext* ctx, double x);
[[nodiscard]] int PushInfinity(EngineContext* ctx);
[[nodiscard]] int PushNaN(EngineContext* ctx);
[[nodiscard]] int PushLogicalScalar(EngineContext* ctx, int32_t value);
[[nodiscard]] int PushComplexScalar(EngineContext* ctx, double re, double im);
[[nodiscard]] int PushZeroMatrix(EngineContext* ctx, int32_t rows, int32_t cols, bool complex);
// Pushes a rows x cols plain matrix with uninitialised elements; re and im
// receive the planes (im null for a real matrix).
[[nodiscard]] int PushNewMatrix(EngineContext* ctx, int32_t rows, int32_t cols, double** re,
                                double** im);
// Pushes a descriptor with `cells` uninitialised data cells (the general form
// behind the typed pushes). Fails with kStackOverflow or kDataOverflow and
// changes nothing.
[[nodiscard]] int PushRawValue(EngineContext* ctx, int32_t flags, int64_t cells, int32_t extra,
                               Cell** data);
// Room taken ahead: 0 when `cells` data cells and `words` descriptor
// words would fit (with the word and cell every push keeps free), else the
// code of the region that lacks them (kStackOverflow, kDataOverflow); the
// request for room of pushes that follow other steps (RequestRefused may
// refuse it). Asked before the steps that change the stacks, so that no
// request fails once they have: a built-in stopped for growth then runs
// again on its arguments as they came (growth_retry.h, in-place work).
[[nodiscard]] int RoomAhead(EngineContext* ctx, int64_t cells, int64_t words);
// RoomAhead for one push of `cells` cells; the push may then go through
// PushIntoRoom, which never fails.
[[nodiscard]] inline int RoomForPush(EngineContext* ctx, int64_t cells) {
  return RoomAhead(ctx, cells, kDescriptorWords);
}
// Pushes a value of `cells` uninitialised cells into room RoomForPush
// found; its data.
Cell* PushIntoRoom(EngineContext* ctx, int32_t flags, int32_t cells, int32_t extra);
bool GetTokenValueArg(EngineContext* ctx, int32_t depth, int32_t* payload);

// Space.
[[nodiscard]] int ReserveScratchCells(EngineContext* ctx, int32_t n, Cell** address);
void GetFreeDataSpace(EngineContext* ctx, int32_t* bytes, Cell** address);

// Removing and re-exposing.
// Removes `remove` values below the top `keep` ones; counts that reach past
// the bottom of the stack remove nothing.
void DropValues(EngineContext* ctx, int32_t keep, int32_t remove);
void RepushValue(EngineContext* ctx);
// A mark to come back to: the descriptor stack's top (in words) now. The
// values pushed since a mark are counted by ValuesSince and dropped by
// DropValuesSince; a stack that stands at or below the mark has none.
int32_t DescriptorStackTop(const EngineContext* ctx);
int32_t ValuesSince(const EngineContext* ctx, int32_t mark);
void DropValuesSince(EngineContext* ctx, int32_t mark);

// A built-in's results take the place of its `n` arguments: `pushed` is
// the code of the pushes that put `results` values above them. Pushed
// first, the results fail, when no room is left, with the arguments
// standing as they came, so that the call runs again on them once the
// block has grown; only then do the arguments go from below them (the
// model form of growth_retry.h). Returns `pushed`.
[[nodiscard]] inline int ReplaceArguments(EngineContext* ctx, int32_t n, int32_t results,
                                          int pushed) {
  if (pushed == kOk) DropValues(ctx, results, n);
  return pushed;
}

// Reordering.
void RollValues(EngineContext* ctx, int32_t n, int32_t k);
void ReverseTopValues(EngineContext* ctx, int32_t n);
void MoveTopBlockDown(EngineContext* ctx, int32_t n);

// Copying.
[[nodiscard]] int CopyValuesToTop(EngineContext* ctx, int32_t skip, int32_t n);

// Hands the data stack's pages above its top back to the host (see
// EngineServices::releaseFreePages) when they span at least
// kReleasedDataBytes: called where nothing lives above the top, by a host
// whose session is idle (the console at its prompt). Pages handed back are
// faulted in again, zeroed, by the next temporary that reaches them, so a
// running program keeps them.
inline constexpr int64_t kReleasedDataBytes = int64_t{1} << 20;  // a few pages would not pay for the call
void ReleaseFreeDataPages(EngineContext* ctx);
// While code runs, the free pages go back only before a large new variable
// block is written, and only when they span a mark that follows the live
// data: half the bytes the variables take, and at least
// kLeastReleasedWhileRunningBytes. Above it the pages of temporaries popped
// earlier would weigh on the machine beside the pages the variable takes
// (kept up to a fixed 1 GB, a long sort's scratch stayed resident beside
// the positions stored after it, and its peak passed numpy's); below it,
// releasing them before each large store cost more kernel time than the
// arithmetic of a matrix product, as the next temporaries faulted them in
// again.
inline constexpr int64_t kLeastReleasedWhileRunningBytes = int64_t{32} << 20;
// The mark for variables that take `variableBytes` bytes.
constexpr int64_t ReleaseMarkWhileRunning(int64_t variableBytes) {
  return variableBytes / 2 > kLeastReleasedWhileRunningBytes ? variableBytes / 2
                                                              : kLeastReleasedWhileRunningBytes;
}
void ReleaseFreeDataPagesWhileRunning(EngineContext* ctx);

// Moves variable memory to a new place of at least the same size.
void MoveVariableMemory(Cell* oldBase, int32_t oldCells, Cell* newBase, int32_t newCells);

// The bit pattern of the NaN the engine pushes (sign bit set).
inline constexpr uint64_t kEngineNaNBits = 0xFFF8000000000000ull;
double EngineNaN();

// A copy of the top value kept at the far end of the data stack (held back
// from everything else by lowering the capacity) while a built-in works on
// the value in place: when the built-in fails, the copy takes the place of
// whatever the top value became, so that a retry after the host grows
// memory finds its argument as it was.
struct KeptArgument {
  ValueDescriptor descriptor{};
  int32_t heldCells = 0;  // the capacity given back: the far end may move
};
// kDataOverflow when the data stack cannot hold the copy (nothing changes
// then).
[[nodiscard]] int KeepTopArgument(EngineContext* ctx, KeptArgument* kept);
// The same for the value at `depth`.
[[nodiscard]] int KeepArgumentAt(EngineContext* ctx, int32_t depth, KeptArgument* kept);
// Gives the room back; the top value stays as it is.
void ReleaseKeptArgument(EngineContext* ctx, const KeptArgument& kept);
// Gives the room back and puts the copy on top, in place of the top value
// when `replaceTop` (else the argument was removed already); returns `code`.
int RestoreKeptArgument(EngineContext* ctx, const KeptArgument& kept, bool replaceTop, int code);

}  // namespace qel
