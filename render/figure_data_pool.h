// The figure data pool: a small heap of owner-keyed blocks laid out in an
// array of doubles inside the runtime's memory, holding the display list of
// every application instance. It allocates nothing of its own; the runtime
// creates, resizes and moves it.
//
// Layout (saved with the runtime image): P[0] bytes 0-3 hold L, the length of
// the block area in doubles (int32), byte 4 the compacted flag; P[1]..P[L]
// is a chain of blocks. A block at area index b starts at P[1 + b] with its
// size s (s > 0 used, s < 0 free, |s| doubles in all), then for used blocks
// the owner id, then s - 2 payload doubles. The chain ends exactly at L.
#pragma once

#include <cstdint>

namespace qel {

// Doubles of a region that are not part of the block area: P[0] and the
// three doubles after the area.
inline constexpr int64_t kPoolOverheadDoubles = 4;
// Doubles of a block before its payload: size and owner.
inline constexpr int32_t kPoolBlockHeaderDoubles = 2;
// Capacity reported when the pool has no free block at all.
inline constexpr int32_t kNoFreeBlockCapacity = -3;

// L = n - 4 (0 when the region is smaller; at most INT32_MAX), one free block
// over the whole area, compacted flag 1.
void InitDataPool(double* pool, int64_t n);
int32_t DataPoolLength(const double* pool);

// Changes L to n - 4: growing appends a free block; shrinking compacts first.
// 0, or kErrExhaustedRsrc when the used blocks do not fit (the pool then
// stays, compacted, at its old length).
[[nodiscard]] int ResizeDataPool(double* pool, int64_t n);
// Copies the pool to another address (overlap-safe), then resizes it there.
// The free room after the last used block is not copied, except its first
// `keep` doubles from the pool's start (an open list written into free
// room): it arrives as free room whose content is undefined.
// *copied (when given) receives the bytes copied.
[[nodiscard]] int MoveDataPool(const double* source, double* destination, int64_t n,
                               int64_t keep = 0, int64_t* copied = nullptr);

// Moves the used blocks down in order and leaves one free block at the end;
// sets the compacted flag. The payload address of that free block, or null
// when the used blocks fill the area.
double* CompactDataPool(double* pool);

// The largest free block (the first of equal ones), merging adjacent free
// blocks on the way; with compaction allowed it compacts once when the free
// space is fragmented (largest block below half of all free doubles, the free
// doubles above L/8, the pool not already compact). Payload address (null
// without a free block), capacity (size - 2; -3 without a free block) and the
// total of free doubles; every output may be null.
void FindLargestFreeBlock(double* pool, double** address, int32_t* capacity,
                          bool compactionAllowed, int32_t* totalFree);

// True with the payload address and length when the owner has a used block.
bool FindDataPoolBlock(double* pool, int32_t owner, double** payload, int32_t* length);
// Frees the owner's block (nothing when it has none).
void FreeDataPoolBlock(double* pool, int32_t owner);
// Cuts the owner's payload to k doubles; k <= 0 frees the block.
void ShrinkDataPoolBlock(double* pool, int32_t owner, int32_t k);

// Room for extending the owner's display list: the payload address where the
// list now lies, its length and the capacity there. The owner's block is
// extended in place when the free block behind it is large enough, else its
// payload is copied into the largest free block. When the payload is longer
// than the largest free block the list stays where it is with a capacity
// equal to its length, so the first append reports kErrPlotOverflow. Until
// the commit the list lies in free space: nothing may allocate from the pool
// meanwhile.
void ReserveDataPoolBlock(double* pool, int32_t owner, double** address, int32_t* length,
                          int32_t* capacity);
// Makes the block whose payload starts at `address` (inside a free block or
// the owner's own block) a used block of the owner with k payload doubles;
// the rest of the free room behind it stays free. False, changing nothing,
// when the address lies outside the pool's blocks or k does not fit there.
bool CommitDataPoolBlock(double* pool, int32_t owner, double* address, int32_t k);

// The largest free block, compaction allowed: payload address and capacity in
// bytes (0 without a free block). Scratch space until the pool is next
// allocated from.
void GetDataPoolFreeSpace(double* pool, double** address, int64_t* bytes);

// True when the chain ends exactly at L (no block of size 0, none past L).
bool IsDataPoolValid(const double* pool);

}  // namespace qel
