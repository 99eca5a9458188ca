// The engine image (save and restore through host callbacks) and the
// relocation of an instance whose block moves or grows. The checks a
// restored state passes are in image_state_check.cpp.
#include "engine/value/engine_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/image_state_check.h"
#include "engine/value/library_registry.h"
#include "engine/value/saved_value.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Data and variable cells are stored as they lie in memory: values mix
// doubles, 32-bit words and 16-bit units inside a cell, and their stored
// form is the little-endian layout of each.
static_assert(std::endian::native == std::endian::little,
              "cells are stored as they lie in a little-endian memory");

// Bytes handed to one callback call, and the buffer that converts words.
constexpr int64_t kChunkBytes = int64_t{1} << 20;
constexpr int32_t kWordBufferBytes = 4096;

void PutI32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
void PutI16(uint8_t* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
int16_t GetI16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Writes through the host's callback; the first failure sticks.
struct ImageWriter {
  ImageWriteCallback write;
  void* user;
  bool ok = true;

  void Bytes(const void* data, int64_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (ok && n > 0) {
      const int64_t chunk = std::min(n, kChunkBytes);
      ok = write(p, static_cast<int32_t>(chunk), user);
      p += chunk;
      n -= chunk;
    }
  }
  void Words32(const int32_t* words, int64_t n) {
    uint8_t buffer[kWordBufferBytes];
    while (ok && n > 0) {
      const int64_t chunk = std::min<int64_t>(n, kWordBufferBytes / 4);
      for (int64_t i = 0; i < chunk; ++i) PutI32(buffer + 4 * i, words[i]);
      Bytes(buffer, 4 * chunk);
      words += chunk;
      n -= chunk;
    }
  }
  void Words16(const int16_t* words, int64_t n) {
    uint8_t buffer[kWordBufferBytes];
    while (ok && n > 0) {
      const int64_t chunk = std::min<int64_t>(n, kWordBufferBytes / 2);
      for (int64_t i = 0; i < chunk; ++i) PutI16(buffer + 2 * i, words[i]);
      Bytes(buffer, 2 * chunk);
      words += chunk;
      n -= chunk;
    }
  }
};

// Reads through the host's callback into place; the first failure sticks.
struct ImageReader {
  ImageReadCallback read;
  void* user;
  bool ok = true;

  void Bytes(void* data, int64_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (ok && n > 0) {
      const int64_t chunk = std::min(n, kChunkBytes);
      ok = read(p, static_cast<int32_t>(chunk), user);
      p += chunk;
      n -= chunk;
    }
  }
  // Words come in the writer's pieces, so that each read matches one write
  // (hosts that encode every callback's bytes as one item need that).
  void Words32(int32_t* words, int64_t n) {
    while (ok && n > 0) {
      const int64_t chunk = std::min<int64_t>(n, kWordBufferBytes / 4);
      Bytes(words, 4 * chunk);
      auto* bytes = reinterpret_cast<const uint8_t*>(words);
      for (int64_t i = 0; ok && i < chunk; ++i) words[i] = GetI32(bytes + 4 * i);
      words += chunk;
      n -= chunk;
    }
  }
  void Words16(int16_t* words, int64_t n) {
    while (ok && n > 0) {
      const int64_t chunk = std::min<int64_t>(n, kWordBufferBytes / 2);
      Bytes(words, 2 * chunk);
      auto* bytes = reinterpret_cast<const uint8_t*>(words);
      for (int64_t i = 0; ok && i < chunk; ++i) words[i] = GetI16(bytes + 2 * i);
      words += chunk;
      n -= chunk;
    }
  }
};

// Cells of variable memory the image stores: all of them, unless the last
// block is free and reaches the end, which restore writes back as a header.
int32_t StoredVariableCells(EngineContext* ctx) {
  int64_t last = 0;
  for (int64_t i = 0; i < ctx->varSize;) {
    last = i;
    i += (*reinterpret_cast<const uint32_t*>(ctx->varBase + i) & kBlockSizeMask) + 1;
  }
  const uint32_t header = *reinterpret_cast<const uint32_t*>(ctx->varBase + last);
  const bool freeTail = (header & kBlockInUse) == 0 &&
                        last + (header & kBlockSizeMask) + 1 == ctx->varSize;
  return freeTail ? static_cast<int32_t>(last) : ctx->varSize;
}

void DecodeHeader(const uint8_t* bytes, EngineImageHeader* h) {
  int32_t fields[kImageHeaderFields];
  for (int32_t i = 0; i < kImageHeaderFields; ++i) fields[i] = GetI32(bytes + 4 * i);
  std::memcpy(h, fields, sizeof fields);
}

// Empties an instance whose restore failed part way, so that what remains
// is sound: a reset engine with a new base frame.
int AbandonRestore(EngineContext* ctx) {
  ResetEngine(ctx, false);
  (void)InitBaseFrame(ctx);
  return kInit;
}

// Relocation: every pointer field of the context and its offset form.
template <typename T>
T* FromOffset(EngineContext* ctx, T* field) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(ctx) + reinterpret_cast<uintptr_t>(field));
}
template <typename T>
T* ToOffset(EngineContext* ctx, T* address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(reinterpret_cast<char*>(address) -
                                                     reinterpret_cast<char*>(ctx)));
}

int64_t OffsetOf(const EngineContext* ctx, const void* address) {
  return reinterpret_cast<const char*>(address) - reinterpret_cast<const char*>(ctx);
}

// The main task's stacks: the context's own fields, or its region set while
// another task runs.
struct MainStacks {
  int64_t descOffset;
  int32_t descCapacity;
  int32_t descTop;
  int32_t dataCapacity;
};
MainStacks ReadMainStacks(const EngineContext* ctx) {
  if (ctx->currentTask == 0) {
    return {OffsetOf(ctx, ctx->descBase), ctx->descCapacity, ctx->descTop, ctx->dataCapacity};
  }
  const StackRegionSet& m = ctx->mainTask;
  return {m.descBase, m.descCapacity, m.descTop, m.dataCapacity};
}

// True while code positions into code memory may be held: record slots
// cannot be added then, since they move the code.
bool CodePositionsHeld(const EngineContext* ctx) {
  return ctx->codeSegment != kSegmentNone || ctx->currentFrame > 0 || ctx->taskListHead != 0 ||
         ctx->currentTask != 0;
}

}  // namespace

int SaveEngineImage(EngineContext* ctx, ImageWriteCallback write, ImagePositionCallback position,
                    void* user) {
  if (write == nullptr) return kIoErr;
  SwitchEngineTask(ctx, kMainTask);
  int64_t start = -1;
  if (position != nullptr && !position(0, &start, user)) return kIoErr;
  CloseAllListGaps(ctx);  // the image holds every list contiguous
  MergeFreeVariableBlocks(ctx);

  const int32_t slotWords = ctx->recordSlots * kRecordWords;
  const DisplayFormat& f = ctx->displayFormat;
  const EngineImageHeader h{.descWords = ctx->descTop,
                            .dataCells = ctx->dataUsed,
                            .varCells = StoredVariableCells(ctx),
                            .records = ctx->recordsUsed,
                            .codeWords = ctx->codeWordsUsed - slotWords,
                            .poolBytes = -ctx->poolSize,
                            .currentFrame = ctx->currentFrame,
                            .codeSegment = ctx->codeSegment,
                            .nestedRun = ctx->nestedRun != 0 ? 1 : 0,
                            .codeOffset = ctx->codeOffset,
                            .taskListHead = ctx->taskListHead,
                            .nextTaskId = ctx->nextTaskId,
                            .semaphoreTable = ctx->semaphoreTable,
                            .semaphoreCount = ctx->semaphoreCount,
                            .nextSemaphoreId = ctx->nextSemaphoreId,
                            .precision = f.precision,
                            .style = static_cast<signed char>(f.style),
                            .imaginaryUnit = static_cast<signed char>(f.imaginaryUnit),
                            .loose = f.loose != 0 ? 1 : 0,
                            .pageLength = f.pageLength,
                            .paging = f.paging >= 0 ? 1 : 0};
  int32_t fields[kImageHeaderFields];
  std::memcpy(fields, &h, sizeof fields);

  ImageWriter out{write, user};
  out.Words32(fields, kImageHeaderFields);
  out.Words32(ctx->descBase, h.descWords);
  out.Bytes(ctx->dataBase, 8 * int64_t{h.dataCells});
  out.Bytes(ctx->varBase, 8 * int64_t{h.varCells});
  // Code offsets are stored as 1-based positions in the code after the
  // slots, so that an instance with another slot count can take them.
  for (int32_t i = 0; out.ok && i < h.records; ++i) {
    FunctionRecord r = *FunctionRecordAt(ctx, i);
    if (HoldsCodeOffset(r) && CodeOffsetOf(r) > 0) {
      SetCodeOffsetOf(r, CodeOffsetOf(r) - slotWords + 1);
    }
    out.Words32(r.raw, 4);
  }
  out.Words16(ctx->codeBase + slotWords, h.codeWords);
  const auto* codeEnd = reinterpret_cast<const char*>(ctx->codeBase + ctx->codeSize);
  out.Bytes(codeEnd - h.poolBytes, h.poolBytes);
  const int32_t trailer = static_cast<int32_t>(static_cast<uint32_t>(start & 0xFFFFFFFF));
  out.Words32(&trailer, 1);
  return out.ok ? kOk : kIoErr;
}

int64_t EngineImageBodyBytes(const uint8_t (&header)[kImageHeaderBytes]) {
  EngineImageHeader h{};
  DecodeHeader(header, &h);
  const auto count = [](int32_t n) { return n > 0 ? int64_t{n} : int64_t{0}; };
  return 4 * count(h.descWords) + 8 * count(h.dataCells) + 8 * count(h.varCells) +
         16 * count(h.records) + 2 * count(h.codeWords) + count(h.poolBytes) +
         kImageTrailerBytes;
}

int RestoreEngineImage(EngineContext* ctx, ImageReadCallback read, void* user) {
  if (read == nullptr) return kEof;
  uint8_t headerBytes[kImageHeaderBytes];
  if (!read(headerBytes, kImageHeaderBytes, user)) return kEof;
  EngineImageHeader h{};
  DecodeHeader(headerBytes, &h);
  if (!IsImageHeaderSound(h)) return kInit;

  // The regions of this instance must hold the image; the main task's
  // stacks are the ones restored, and the switch to them comes once
  // nothing is refused any more.
  const MainStacks main = ReadMainStacks(ctx);
  const int64_t slots = std::max(ctx->recordSlots, h.records);
  if (h.descWords > main.descCapacity) return kStackOverflow;
  if (h.dataCells > main.dataCapacity) return kDataOverflow;
  if (h.varCells > ctx->varSize) return kVarOverflow;
  if (2 * (slots * kRecordWords + h.codeWords) + h.poolBytes > 2 * int64_t{ctx->codeSize}) {
    return kCodeOverflow;
  }

  SwitchEngineTask(ctx, kMainTask);
  ImageReader in{read, user};
  in.Words32(ctx->descBase, h.descWords);
  ctx->descTop = h.descWords;
  in.Bytes(ctx->dataBase, 8 * int64_t{h.dataCells});
  ctx->dataUsed = h.dataCells;
  in.Bytes(ctx->varBase, 8 * int64_t{h.varCells});
  DropAllListGaps(ctx);
  NoteFreedVariableBlock(ctx, 0);
  if (h.varCells < ctx->varSize) {
    ctx->varBase[h.varCells] = 0;
    *reinterpret_cast<uint32_t*>(ctx->varBase + h.varCells) =
        static_cast<uint32_t>(ctx->varSize - h.varCells - 1);
  }
  ctx->recordSlots = static_cast<int32_t>(slots);
  const int32_t slotWords = ctx->recordSlots * kRecordWords;
  for (int32_t i = 0; in.ok && i < h.records; ++i) {
    FunctionRecord r{};
    in.Words32(r.raw, 4);
    if (HoldsCodeOffset(r) && CodeOffsetOf(r) > 0) {
      // A stored position past the code stored is damage; so is one that
      // would overflow.
      const int32_t stored = CodeOffsetOf(r);
      SetCodeOffsetOf(r, stored <= h.codeWords ? stored + slotWords - 1 : -2);
    }
    *FunctionRecordAt(ctx, i) = r;
  }
  ctx->recordsUsed = h.records;
  ctx->codeWordsUsed = slotWords + h.codeWords;
  in.Words16(ctx->codeBase + slotWords, h.codeWords);
  ctx->poolSize = -h.poolBytes;
  ctx->symbolIndexWord = 0;
  auto* codeEnd = reinterpret_cast<char*>(ctx->codeBase + ctx->codeSize);
  in.Bytes(codeEnd - h.poolBytes, h.poolBytes);
  uint8_t trailer[kImageTrailerBytes];
  in.Bytes(trailer, kImageTrailerBytes);
  if (!in.ok) return AbandonRestore(ctx);

  ctx->currentFrame = h.currentFrame;
  ctx->codeSegment = h.codeSegment;
  ctx->nestedRun = static_cast<uint8_t>(h.nestedRun);
  ctx->codeOffset = h.codeOffset;
  ctx->currentTask = kMainTask;
  ctx->taskListHead = h.taskListHead;
  ctx->nextTaskId = h.nextTaskId;
  ctx->semaphoreTable = h.semaphoreTable;
  ctx->semaphoreCount = h.semaphoreCount;
  ctx->nextSemaphoreId = h.nextSemaphoreId;
  ctx->displayFormat = DisplayFormat{h.precision,
                                     static_cast<char>(h.style),
                                     static_cast<char>(h.imaginaryUnit),
                                     static_cast<uint8_t>(h.loose),
                                     h.pageLength,
                                     h.paging != 0 ? 0 : -1};
  // Blocks this instance held in its variable memory are gone with it.
  ClearHeldIndexes(ctx);

  if (!IsRestoredStateSound(ctx)) return AbandonRestore(ctx);
  // The keys built-ins look for keep their ids in every image; an image
  // without them gets them back.
  (void)InternSymbol(ctx, "dim", 3, kMaxNameLength, &ctx->keyDim);
  (void)InternSymbol(ctx, "fd", 2, kMaxNameLength, &ctx->keyFd);
  (void)InternSymbol(ctx, "id", 2, kMaxNameLength, &ctx->keyId);
  (void)InternSymbol(ctx, "tol", 3, kMaxNameLength, &ctx->keyTol);
  return kOk;
}

void MakeInstancePointersRelative(EngineContext* ctx) {
  CloseAllListGaps(ctx);  // the block may be copied as it stands
  // A block that grows or moves ends a test host's refusal. A call's kept
  // arguments (KeepInstructionOperands) never lie beyond the capacity then; were
  // they to, the room goes back, as the move would not carry them.
  if (ctx->requestsToRefusal < 0) ctx->requestsToRefusal = 0;
  if (ctx->keptOperandCells > 0) {
    ctx->dataCapacity += ctx->keptOperandCells & 0xFFFF;
    ctx->keptOperandCells = 0;
  }
  for (int32_t i = 0; i < ctx->libraryCount; ++i) {
    LibraryTableEntry& entry = ctx->libraryList[i];
    if (entry.copied == 0) continue;
    entry.records = reinterpret_cast<const LibraryFunctionRecord*>(
        static_cast<uintptr_t>(reinterpret_cast<const char*>(entry.records) -
                               reinterpret_cast<const char*>(ctx->libraryList)));
  }
  ctx->descBase = ToOffset(ctx, ctx->descBase);
  ctx->dataBase = ToOffset(ctx, ctx->dataBase);
  if (ctx->libraryList != nullptr) ctx->libraryList = ToOffset(ctx, ctx->libraryList);
  if (ctx->copiedRecords != nullptr) ctx->copiedRecords = ToOffset(ctx, ctx->copiedRecords);
  if (ctx->namedData != nullptr) ctx->namedData = ToOffset(ctx, ctx->namedData);
  ctx->varBase = ToOffset(ctx, ctx->varBase);
  ctx->codeBase = ToOffset(ctx, ctx->codeBase);
}

namespace {

// Moves variable memory up to `newBase` (at or above its place) as
// MoveVariableMemory does, but only its blocks up to the last one in use:
// the free blocks after it become the one free tail without being copied,
// so that their pages are not touched. The copy runs from the top down in
// pieces, and the pieces of the old place that the new one does not cover
// go back to the host as they are left (they become data-stack room). The
// pieces start at addresses that are multiples of their size, so that each
// one released is a whole huge page: a host that releases only whole huge
// pages (lest their ranges come back in small pages) then releases them all.
void MoveUsedVariableMemory(EngineContext* ctx, Cell* newBase, int32_t newCells) {
  // 2 MB, the huge page: released while the copy goes on.
  constexpr int64_t kPieceCells = int64_t{1} << 18;
  Cell* oldBase = ctx->varBase;
  const int32_t used = UsedVariableExtent(ctx);
  if (newBase != oldBase) {
    // Cells from the piece boundary below the old base to the old base.
    const auto skew = static_cast<int64_t>(reinterpret_cast<uintptr_t>(oldBase) / sizeof(Cell) %
                                           static_cast<uint64_t>(kPieceCells));
    for (int64_t end = used; end > 0;) {
      const int64_t boundary = (end - 1 + skew) / kPieceCells * kPieceCells - skew;
      const int64_t start = std::max<int64_t>(boundary, 0);
      std::memmove(newBase + start, oldBase + start, static_cast<size_t>(end - start) * sizeof(Cell));
      // The old cells below the new base are no longer anyone's.
      const int64_t deadEnd = std::min<int64_t>(end, newBase - oldBase);
      if (deadEnd > start) {
        ctx->services->releaseFreePages(ctx, oldBase + start, (deadEnd - start) * int64_t{sizeof(Cell)});
      }
      end = start;
    }
  }
  if (newCells > used) {
    newBase[used] = 0;
    *reinterpret_cast<uint32_t*>(newBase + used) = static_cast<uint32_t>(newCells - used - 1);
  }
}

}  // namespace

void RelocateEngineInstance(EngineContext* ctx, size_t newSize, int32_t overflowCode) {
  ctx->descBase = FromOffset(ctx, ctx->descBase);
  ctx->dataBase = FromOffset(ctx, ctx->dataBase);
  if (ctx->libraryList != nullptr) ctx->libraryList = FromOffset(ctx, ctx->libraryList);
  if (ctx->copiedRecords != nullptr) ctx->copiedRecords = FromOffset(ctx, ctx->copiedRecords);
  if (ctx->namedData != nullptr) ctx->namedData = FromOffset(ctx, ctx->namedData);
  ctx->varBase = FromOffset(ctx, ctx->varBase);
  ctx->codeBase = FromOffset(ctx, ctx->codeBase);
  for (int32_t i = 0; i < ctx->libraryCount; ++i) {
    LibraryTableEntry& entry = ctx->libraryList[i];
    if (entry.copied == 0) continue;
    entry.records = reinterpret_cast<const LibraryFunctionRecord*>(
        reinterpret_cast<const char*>(ctx->libraryList) +
        reinterpret_cast<uintptr_t>(entry.records));
  }
  if (newSize == 0 || newSize > kMaxEngineBlockSize) return;

  // Current sizes: the main data stack D, variable memory V, the main
  // descriptor stack S, code memory C; H the reserved area in bytes.
  const MainStacks main = ReadMainStacks(ctx);
  const int64_t D = main.dataCapacity;
  const int64_t V = ctx->varSize;
  const int64_t S = main.descCapacity;
  const int64_t C = ctx->codeSize;
  const int64_t H = 8 * ReservedAreaCells(ctx);
  const int64_t R = static_cast<int64_t>(newSize) - kEngineContextNominalSize;
  int64_t newD = D, newV = V, newS = S, newC = C;
  switch (overflowCode) {
    case kStackOverflow:
    case kStackOverflowVar: newS = (R - 8 * D - 8 * V - H - 2 * C) / 4; break;
    case kDataOverflow:
    case kDataOverflowVar: newD = (R - 8 * V - 4 * S - H - 2 * C) / 8; break;
    case kVarOverflow: newV = (R - 8 * D - 4 * S - H - 2 * C) / 8; break;
    case kCodeOverflow: newC = (R - 8 * D - 8 * V - H - 4 * S) / 2; break;
    default:
      newD = R / 64;
      newV = 3 * R / 64;
      newS = R / 32;
      newC = (R - 8 * newD - 8 * newV - H - 4 * newS) / 2;
      break;
  }
  if (newD < D || newV < V || newS < S || newC < C) return;
  if (newV > kMaxVariableBlockCells) return;  // a block header counts the free tail in 30 bits

  // New places above the unchanged reserved area: the data stack keeps its
  // base; variable memory, the descriptor stack and code memory move up.
  auto* bytes = reinterpret_cast<char*>(ctx);
  const int64_t oldVar = OffsetOf(ctx, ctx->varBase);
  const int64_t oldDesc = main.descOffset;
  const int64_t oldCode = OffsetOf(ctx, ctx->codeBase);
  const int64_t newVar = oldVar + 8 * (newD - D);
  const int64_t newDesc = newVar + 8 * newV;
  const int64_t newCode = newDesc + 4 * newS;

  // Code memory: the pool to the new end, the code after the slots up by
  // the added slots, the records to the start. Slots are added only while
  // no code position is held, as adding them moves the code.
  const int32_t oldSlots = ctx->recordSlots;
  const int32_t newSlots = CodePositionsHeld(ctx)
                               ? oldSlots
                               : std::max<int32_t>(static_cast<int32_t>(newC / 256), oldSlots);
  const int32_t shift = (newSlots - oldSlots) * kRecordWords;
  const int32_t pool = -ctx->poolSize;
  // The symbol index in the free words stays behind; it is built again.
  ctx->symbolIndexWord = 0;
  auto* oldCodeBase = reinterpret_cast<int16_t*>(bytes + oldCode);
  auto* newCodeBase = reinterpret_cast<int16_t*>(bytes + newCode);
  std::memmove(reinterpret_cast<char*>(newCodeBase) + 2 * newC - pool,
               reinterpret_cast<char*>(oldCodeBase) + 2 * C - pool, static_cast<size_t>(pool));
  const int32_t codeStart = oldSlots * kRecordWords;
  std::memmove(newCodeBase + codeStart + shift, oldCodeBase + codeStart,
               static_cast<size_t>(ctx->codeWordsUsed - codeStart) * sizeof(int16_t));
  std::memmove(newCodeBase, oldCodeBase,
               static_cast<size_t>(ctx->recordsUsed) * kRecordWords * sizeof(int16_t));
  ctx->codeBase = newCodeBase;
  ctx->codeSize = static_cast<int32_t>(newC);
  ctx->recordSlots = newSlots;
  ctx->codeWordsUsed += shift;
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    FunctionRecord& r = *FunctionRecordAt(ctx, i);
    if (HoldsCodeOffset(r) && CodeOffsetOf(r) > 0) SetCodeOffsetOf(r, CodeOffsetOf(r) + shift);
  }

  // The main descriptor stack, then variable memory.
  std::memmove(bytes + newDesc, bytes + oldDesc, static_cast<size_t>(main.descTop) * 4);
  MoveUsedVariableMemory(ctx, reinterpret_cast<Cell*>(bytes + newVar), static_cast<int32_t>(newV));
  ctx->varBase = reinterpret_cast<Cell*>(bytes + newVar);
  ctx->varSize = static_cast<int32_t>(newV);
  NoteFreedVariableBlock(ctx, 0);

  // Task stacks and clock states lie in variable memory and move with it.
  const auto varShift = static_cast<int32_t>(newVar - oldVar);
  for (int32_t task = ctx->taskListHead; task != 0;) {
    StackRegionSet* set = TaskRegionSet(ctx, task);
    set->descBase += varShift;
    set->dataBase += varShift;
    set->clockStateOffset += varShift;
    task = set->nextTask;
  }
  if (ctx->currentTask == 0) {
    ctx->descBase = reinterpret_cast<int32_t*>(bytes + newDesc);
    ctx->descCapacity = static_cast<int32_t>(newS);
    ctx->dataCapacity = static_cast<int32_t>(newD);
  } else {
    // The running task's stacks are the context's; the main ones wait in
    // its region set.
    ctx->descBase = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(ctx->descBase) + varShift);
    ctx->dataBase = reinterpret_cast<Cell*>(reinterpret_cast<char*>(ctx->dataBase) + varShift);
    ctx->mainTask.descBase = static_cast<int32_t>(newDesc);
    ctx->mainTask.descCapacity = static_cast<int32_t>(newS);
    ctx->mainTask.dataCapacity = static_cast<int32_t>(newD);
  }
}

}  // namespace qel
