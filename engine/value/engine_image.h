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

// Moves the border between the main data stack and variable memory, which
// lies above it, by `cells` without growing the block: up (cells > 0) into
// the free cells at the end of variable memory, so that memory the
// variables freed serves the data stack, or down (cells < 0) into the free
// top of the data stack. The blocks in use keep their offsets. For a host
// whose block can grow no further (regions otherwise never shrink). False,
// with nothing changed, when the free cells are too few, engine tasks
// exist, or the data stack holds cells at its far end.
bool MoveDataVariableBorder(EngineContext* ctx, int64_t cells);
// Moves the border between variable memory and the main descriptor stack,
// which lies above it, by `cells` (8 bytes, two descriptor words) without
// growing the block: down (cells < 0) into the free cells at the end of
// variable memory, so that memory the variables freed serves the
// descriptor stack, or up (cells > 0) into the descriptor stack's free top.
// The descriptors in use move with the border; variable blocks in use stay.
// False, with nothing changed, when the free room is too small or engine
// tasks exist.
bool MoveVariableDescriptorBorder(EngineContext* ctx, int64_t cells);
// At the block's maximum, where regions grow no more: gives the region
// that overflowed (`region`, a GrowthRegionOf code) free room of the
// others so that a request of `needBytes` (0: not known) may fit: the data
// stack and variable memory lend each other their free room, and the
// descriptor stack takes that of variable memory and the data stack (a kept
// error message moves down first, lest it pin variable memory's free
// tail). The room lent is the need and a quarter more, 512 KB at least, or
// less when that is all there is (the instruction runs again and asks for
// what it still lacks). False, with nothing changed, when the others have too
// little free room or the region is code memory.
//
// `note` (held by the host for one piece of work: a handler call, a console
// line; zero at its start) records the last lend between the data stack and
// variable memory. Work that gave up all it held and asks again (a handler
// call whose inputs did not fit is made anew) could have the two lend the
// same room to and fro for ever, each attempt failing in the other one:
// room that went back once to where it came from, its taker holding no more
// than it did then, does not go back again; the taker keeps free the need
// it took the room for, and the rest must come from outside the engine (or
// the work fails).
struct EngineLendNote {
  int32_t region = 0;      // kDataOverflow or kVarOverflow; 0: no lend yet
  int32_t reversals = 0;   // lends in a row that gave room back (at most 2)
  int64_t needCells = 0;   // the request it took room for
  int64_t usedCells = 0;   // its used extent then
};
bool LendFreeEngineRoom(EngineContext* ctx, int32_t region, int64_t needBytes,
                        EngineLendNote* note);
// The bytes free at the end of variable memory, behind its last block in
// use: what a growth of variable memory's region adds to. Walks the blocks.
int64_t FreeVariableTailBytes(EngineContext* ctx);
// Gives up the last `bytes` (a multiple of 8) of the instance's region, for
// a host whose block is at its maximum to lend them to what it keeps
// beside the engine: the free cells at the end of variable memory, then the
// data stack's free top, while each keeps 512 KB free; what lies above
// them moves down (variable blocks in use keep their offsets from the
// base). Code positions are offsets and stay good. False, with nothing changed, when the free room is too
// small or engine tasks exist.
bool ShrinkEngineInstance(EngineContext* ctx, int64_t bytes);

// Hosts that grow the block on an overflow set this around their runs: the
// interpreter then stops on an instruction that fails with kStackOverflow to
// kCodeOverflow, unreported and ready to run it again, and hands the code to
// the host, which grows the block and calls the interpreter again. A host that
// cannot grow any more clears it and runs again, so the failure is reported
// (or caught).
void SetHostGrowsMemory(EngineContext* ctx, bool on);
// As SetHostGrowsMemory(ctx, false) for the run again of the instruction
// the host could not grow for: once a try handler catches its failure, the
// run's later shortages stop for the host again (a caught failure left the
// rest of the run, and so a whole script, unable to grow).
void PauseHostGrowth(EngineContext* ctx);
// At a try handler that caught a failure: growth paused by PauseHostGrowth
// is on again.
void ResumePausedHostGrowth(EngineContext* ctx);
// Whether the host grows the block now (on, and not paused).
inline bool HostGrowsMemoryNow(const EngineContext* ctx) { return ctx->hostGrowsMemory == 1; }
// Codes of the host's own that stop such a run as kStackOverflow to
// kCodeOverflow do (bit k: code 10000 + k), for the host to grow the block and
// start the work again; 0: none. The host's failing built-in need not leave
// its arguments as they were: the host never resumes the stopped instruction
// for these codes.
void SetHostGrowthCodes(EngineContext* ctx, uint16_t mask);
// True when a run the host grows for stops on `code`.
bool StopsForHostGrowth(const EngineContext* ctx, int code);

// The test of growth at every request: from the `requests`-th request
// for room from now (a push, a frame, a variable block) made while a run
// of the main task that the host grows for is running (not nested), the
// block counts as exactly as large as the work has needed since: the
// first request from there on that needs more fails as it would then, and
// so does every later one that such a block could not hold, until the
// host grows (and moves) the block and the run goes on, as after any
// growth. 0 refuses none (and ends a refusal that holds). Each run
// compares its output with that of the same work in a block grown
// beforehand.
void RefuseRequestAfter(EngineContext* ctx, int32_t requests);
// Requests still to count before the refusal may come: 0 once it began
// (or none was asked for), 1 while it waits for a request that needs more
// room. A host that asked for INT32_MAX counts the requests of a run this
// way.
int32_t RequestsBeforeRefusal(const EngineContext* ctx);

// Growth sized to the request: the place where a request for room fails
// notes how many cells it asked for (NoteGrowthNeed, engine_context.h); a
// host grows by at least that much, and not at all when no block could
// hold it. A try handler that catches the failure forgets it; every host
// that considers growing takes it, whether it grows or not.
// Returns the bytes noted since the last call (0: none) and forgets them.
int64_t TakeGrowthNeed(EngineContext* ctx);
// True when a larger block mends a failure with `code`: kStackOverflow to
// kCodeOverflow (a full region) unless the noted request is larger than any
// block, kCompOutOfMemory and kExprTooLarge only when the compiler noted that
// its scratch room ran out (not when code outgrows what its format expresses),
// and kTooManyUserFun (function records grow with code memory).
bool IsMendedByGrowth(const EngineContext* ctx, int code);
// The region to give the growth to for such a code (the overflowCode of
// RelocateEngineInstance): the compiler's scratch lies on the data stack,
// function records in code memory.
int32_t GrowthRegionOf(int code);

// The largest block an instance lives in: offsets inside it are 32-bit.
inline constexpr size_t kMaxEngineBlockSize = 0x7FFFFFF8;

}  // namespace qel
