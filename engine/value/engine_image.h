// The engine image: the whole state of an instance (stacks, variable
// memory, function records, code and symbol pool) as one little-endian byte
// stream written and read through host callbacks; and relocation, which
// lets the host move the block and re-divide it so that the region that
// overflowed gets the growth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Host callbacks of the image. A write or read moves exactly `bytes` bytes
// and answers false on failure; the position callback gives the stream's
// current position (its first argument is always 0).
using ImageWriteCallback = bool (*)(const void* data, int32_t bytes, void* user);
using ImageReadCallback = bool (*)(void* buffer, int32_t bytes, void* user);
using ImagePositionCallback = bool (*)(int32_t unused, int64_t* position, void* user);

// The 21 header fields, each an i32 in the stream, in this order.
struct EngineImageHeader {
  int32_t descWords;         // T: descriptor stack top
  int32_t dataCells;         // U: data stack cells used
  int32_t varCells;          // M: variable memory cells stored
  int32_t records;           // N: function records used
  int32_t codeWords;         // W: code words used after the record slots
  int32_t poolBytes;         // P: symbol pool bytes
  int32_t currentFrame;
  int32_t codeSegment;
  int32_t nestedRun;         // 0 or 1
  int32_t codeOffset;
  int32_t taskListHead;
  int32_t nextTaskId;
  int32_t semaphoreTable;
  int32_t semaphoreCount;
  int32_t nextSemaphoreId;
  int32_t precision;
  int32_t style;             // letters sign-extended from their byte
  int32_t imaginaryUnit;
  int32_t loose;             // 0 or 1
  int32_t pageLength;
  int32_t paging;            // 1 on, 0 off
};
inline constexpr int32_t kImageHeaderFields = 21;
inline constexpr int32_t kImageHeaderBytes = 4 * kImageHeaderFields;
static_assert(sizeof(EngineImageHeader) == kImageHeaderBytes);
// The trailer: the low 32 bits of the stream position noted before the
// image, or -1 without a position callback.
inline constexpr int32_t kImageTrailerBytes = 4;

// Writes the image. The main task becomes current and free variable blocks
// are merged (the only changes to the engine). 0, or kIoErr when the
// position query or a write fails.
[[nodiscard]] int SaveEngineImage(EngineContext* ctx, ImageWriteCallback write,
                                  ImagePositionCallback position, void* user);

// Bytes that the image whose header is given holds after the header once
// unpacked (stacks, variable memory, 16 bytes a function record, code,
// symbol pool and the trailer), as the header's counts say; negative
// counts count as none (the restore refuses them). A host compares it with
// what its stream can hold before it grows a region for the image.
[[nodiscard]] int64_t EngineImageBodyBytes(const uint8_t (&header)[kImageHeaderBytes]);

// Reads an image into this instance. kEof when the header cannot be
// read; kStackOverflow, kDataOverflow, kVarOverflow or kCodeOverflow when the
// descriptor stack, data stack, variable memory or code memory is too small
// (nothing has changed then: the host grows the region, seeks back and
// restores again); kInit for a damaged image, a field that does not describe a
// sound state, or a read that fails after the header: the engine is then
// emptied (reset with a new base frame) and the host discards what it held.
[[nodiscard]] int RestoreEngineImage(EngineContext* ctx, ImageReadCallback read, void* user);

// Hands out saved values (a SavedValueHeader and the value's cells) one by
// one: the value's first cell and the cells it may span; false when none is
// left.
using SavedValueSource = bool (*)(void* user, const Cell** value, int64_t* cells);
// True when every value the source hands out passes the checks the values
// of a restored image pass: its cells inside the span, nested elements that
// tile their lists, typed blocks that agree with their headers, names that
// are symbols of this instance. A variable reference is never a saved value.
// Uses the free data space as scratch.
bool AreSavedValuesSound(EngineContext* ctx, SavedValueSource next, void* user);

// Turns every address the context holds into an offset from the context;
// the host calls it before it moves or reallocates the block.
void MakeInstancePointersRelative(EngineContext* ctx);

// Turns the offsets back into addresses at the context's new place; with a
// new size (bytes, the host's enlarged block) the growth goes to the region
// named by `overflowCode` (kStackOverflow, kStackOverflowVar descriptor stack,
// kDataOverflow, kDataOverflowVar data stack, kVarOverflow variable memory,
// kCodeOverflow code memory, any other: all regions in their creation shares).
// When any region would shrink, or the size does not keep offsets within 32
// bits, nothing moves.
void RelocateEngineInstance(EngineContext* ctx, size_t newSize, int32_t overflowCode);

// The largest block an instance lives in: offsets inside it are 32-bit.
inline constexpr size_t kMaxEngineBlockSize = 0x7FFFFFF8;

}  // namespace qel
