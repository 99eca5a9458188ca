// Creation of an engine instance in one block, the resets and the base frame.
#include "engine/value/engine_instance.h"

#include "engine/interp/errors.h"

#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_services.h"
#include "engine/value/engine_tasks.h"
#include "engine/value/error_codes.h"
#include "engine/value/instruction_start.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Cells the reserved area takes while nothing is registered: the empty list
// area and the empty copied-record area.
constexpr int32_t kEmptyReservedCells = LibraryListCells(0) + CopiedRecordCells(0);

// The start is measured with kEngineContextNominalSize, not sizeof(EngineContext);
// ComputeEngineMemoryLayout subtracts the same constant, so both must agree on where the regions
// begin.
Cell* ReservedAreaStart(EngineContext* ctx) {
  return reinterpret_cast<Cell*>(reinterpret_cast<char*>(ctx) + kEngineContextNominalSize);
}

// Small code memories get one slot per 128 words, larger ones one per 256. The count drops where
// the rule changes: 25599 words give 199 slots, 25600 words give 100.
int32_t RecordSlotsFor(int32_t codeWords) {
  return codeWords / 256 < 100 ? codeWords / 128 : codeWords / 256;
}

// errorFunction takes -1 for none, because 0 is the index of an existing function record.
void ClearErrorFields(EngineContext* ctx) {
  ctx->errorCode = 0;
  ctx->errorLine = 0;
  ctx->errorFunction = -1;
  ctx->errorContextName[0] = '\0';
}

// Needs recordSlots to be set already. Dropping the pool also drops the symbols InternKeys stored,
// so a caller must intern them again afterwards.
void ResetCodeMemory(EngineContext* ctx) {
  // Record 0 is a zeroed entry that counts as used, so the table is never empty.
  ctx->recordsUsed = 1;
  *FunctionRecordAt(ctx, 0) = FunctionRecord{0, 0, 0, 0};
  // Code starts behind the whole record table, unused slots included; otherwise a later record
  // would overwrite code.
  ctx->codeWordsUsed = ctx->recordSlots * kRecordWords;
  ctx->poolSize = 0;
  ctx->symbolIndexWord = 0;
}

// Runs at creation and on a full ResetEngine; a plain reset keeps what the host has set here.
void SetDefaultOptions(EngineContext* ctx) {
  ctx->randState = RandomState{0, 1};
  ctx->randnState = RandomState{0, 1};
  ctx->bomDetector = nullptr;
  ctx->charDecoder = nullptr;
  ctx->charEncoder = nullptr;
  ctx->displayFormat = DisplayFormat{4, 'g', 'j', 0, 24, -1};
  std::memset(ctx->embeddedStartMarker, 0, kEmbeddedMarkerSize);
  std::memset(ctx->embeddedEndMarker, 0, kEmbeddedMarkerSize);
  ctx->embeddedBlockFlag = 0;
  ctx->compileLineNumbers = 0;
  ctx->wideStringLiterals = 0;
  ctx->optimizationLevel = 1;
  ctx->discardAssertions = 0;
  ctx->privateAccess = 0;
  ctx->interruptEntersDebugger = 0;
}

// Caches the symbols of four names in the context. It stops at the first failure and returns that
// code, leaving the remaining keys as they were.
[[nodiscard]] int InternKeys(EngineContext* ctx) {
  if (int rc = InternSymbol(ctx, "dim", 3, kMaxNameLength, &ctx->keyDim); rc != 0) return rc;
  if (int rc = InternSymbol(ctx, "fd", 2, kMaxNameLength, &ctx->keyFd); rc != 0) return rc;
  if (int rc = InternSymbol(ctx, "id", 2, kMaxNameLength, &ctx->keyId); rc != 0) return rc;
  return InternSymbol(ctx, "tol", 3, kMaxNameLength, &ctx->keyTol);
}

// Sets every field to its creation value once the regions are placed.
[[nodiscard]] int InitialiseContext(EngineContext* ctx) {
  ctx->descTop = 0;
  ctx->currentFrame = -1;
  ForgetInstructionStart(ctx);
  ctx->dataUsed = 0;
  ResetVariableMemory(ctx);

  ctx->currentTask = 0;
  ctx->taskListHead = 0;
  ctx->nextTaskId = 1;
  ctx->taskSliceLength = 0.05;
  SetInterruptSlice(ctx, kInterruptSliceSeconds);
  ctx->taskSliceCallback = nullptr;
  ctx->taskSliceArgument = 0;
  ctx->hostClock = nullptr;
  ctx->clockState = nullptr;
  ctx->clockStateSize = 0;
  ctx->semaphoreTable = -1;
  ctx->semaphoreCount = 0;
  ctx->nextSemaphoreId = 0;

  // Must come before InternKeys below, which adds to the symbol pool emptied here.
  ResetCodeMemory(ctx);
  ctx->hostWords[0] = ctx->hostWords[1] = 0;
  ctx->codeSegment = 0;
  ctx->interpreterRunning = 0;
  ctx->libraryList = nullptr;
  ctx->libraryCount = 0;
  ctx->libraryCopyMode = 0;
  ctx->copiedRecords = nullptr;
  ctx->copiedRecordCount = 0;
  ctx->abortCallback = nullptr;
  ctx->namedData = nullptr;
  ctx->namedDataSize = 0;
  ctx->compilerEvent = nullptr;
  ctx->compilerEventData = 0;
  ctx->contextGetter = nullptr;
  ctx->getterData = nullptr;
  ctx->pending.count = 0;
  ClearErrorFields(ctx);
  SetDefaultOptions(ctx);
  ClearHeldIndexes(ctx);
  ctx->fdTable = FdRedirectionTable{1024, 1, 2, 0, 0};
  ctx->memoryOutput = MemoryOutputBuffer{nullptr, 0, nullptr};
  ctx->libraryFileSuffix = "qli";
  ctx->helpFileSuffix = "hlp";
  ctx->services = NullEngineServices();

  // The step here whose failure is passed on; apiTable then stays null from the zeroing of the
  // context.
  if (int rc = InternKeys(ctx); rc != 0) return rc;
  ctx->apiTable = EngineApiTableInstance();
  return kOk;
}

}  // namespace

// Only forgets the indexes and frees no block, so callers pair it with a reset or sweep of
// variable memory. Index 0 could be mistaken for a block, hence -1 for none.
void ClearHeldIndexes(EngineContext* ctx) {
  ctx->lastErrorBlock = -1;
  ctx->pendingErrorBlock = -1;
  ctx->hostLastErrorBlock = -1;
  ctx->hostErrorCode = 0;
  ctx->hostErrorFrame = -1;
  ctx->hostErrorStashed = 0;
  ctx->breakpointList = -1;
  ctx->breakpointCount = 0;
  ctx->profile.accumulatorBlock = -1;
  ctx->profile.function = -1;
  ctx->stopOnEntryFunction = -1;
}

// Data gets 1/8 of the bytes behind the context, variables 3/8, descriptors 1/8 and code the rest.
// With 1048576 bytes there, that is 16384 cells, 49152 cells, 32768 words and 196608 code words
// with 768 record slots. The size must already have been checked against the minimum, since a
// smaller one could give negative counts.
EngineMemoryLayout ComputeEngineMemoryLayout(size_t blockSize) {
  const int64_t r = static_cast<int64_t>(blockSize) - kEngineContextNominalSize;
  const int64_t r8 = r / 8;
  EngineMemoryLayout layout{};
  layout.dataCells = static_cast<int32_t>((r8 / 8) & ~int64_t{7});
  layout.varCells = static_cast<int32_t>((3 * r8 / 8) & ~int64_t{7});
  layout.descWords = static_cast<int32_t>((r8 / 4) & ~int64_t{7});
  // Counts are rounded down to multiples of 8, and what the first three regions lose that way
  // falls to code memory.
  const int64_t rest = r - 8 * int64_t{layout.dataCells} - 8 * int64_t{layout.varCells} -
                       4 * int64_t{layout.descWords};
  layout.codeWords = static_cast<int32_t>((rest / 2) & ~int64_t{7});
  layout.recordSlots = RecordSlotsFor(layout.codeWords);
  return layout;
}

// Nothing is allocated: the instance lives in the caller's block, which must outlast it. *out is
// set before InitialiseContext can fail, so callers must go by the return code and not by the
// pointer.
int CreateEngineInstance(void* block, size_t size, EngineContext** out) {
  if (block == nullptr || out == nullptr || size < kMinEngineBlockSize || size > INT32_MAX) {
    return kInit;
  }
  if (CheckOpcodeTables() != 0) return kInit;
  *out = static_cast<EngineContext*>(block);
  EngineContext* ctx = *out;
  // Fields the layout leaves "as the block held them" are zeroed as well, so
  // that saved images never carry stale bytes.
  std::memset(ctx, 0, sizeof(EngineContext));

  const EngineMemoryLayout layout = ComputeEngineMemoryLayout(size);
  Cell* reserved = ReservedAreaStart(ctx);
  std::memset(reserved, 0, kEmptyReservedCells * sizeof(Cell));
  // The reserved cells are taken out of the data share, which is why the capacity shrinks by the
  // same number.
  ctx->dataBase = reserved + kEmptyReservedCells;
  ctx->dataCapacity = layout.dataCells - kEmptyReservedCells;
  // Measured from the reserved area and not from dataBase, because dataCells includes the reserved
  // cells. The regions follow in falling element size (8, 8, 4, 2 bytes), and counts in multiples
  // of 8 keep each one aligned.
  ctx->varBase = reserved + layout.dataCells;
  ctx->varSize = layout.varCells;
  ctx->descBase = reinterpret_cast<int32_t*>(ctx->varBase + layout.varCells);
  ctx->descCapacity = layout.descWords;
  ctx->codeBase = reinterpret_cast<int16_t*>(ctx->descBase + layout.descWords);
  ctx->codeSize = layout.codeWords;
  ctx->recordSlots = layout.recordSlots;
  return InitialiseContext(ctx);
}

int32_t GetEngineContextSize() { return kEngineContextNominalSize; }

const char* GetEngineVersionText() { return "QEL 6.0"; }

// Empties stacks, variables, functions and symbols, but keeps the region placement, the installed
// services, the callbacks and the library registrations. The switch to the main task has to come
// first, since it saves the current stacks into a task record inside variable memory.
void ResetEngine(EngineContext* ctx, bool full) {
  // The main task's stacks are the ones emptied; the task records and the
  // semaphore table live in variable memory, which is emptied with them.
  if (ctx->currentTask != 0) SwitchEngineTask(ctx, 0);
  ctx->taskListHead = 0;
  ctx->semaphoreTable = -1;
  ctx->semaphoreCount = 0;
  ctx->descTop = 0;
  ctx->dataUsed = 0;
  ResetVariableMemory(ctx);
  ResetCodeMemory(ctx);
  ctx->codeSegment = 0;
  ctx->interpreterRunning = 0;
  ctx->currentFrame = -1;
  ForgetInstructionStart(ctx);
  ctx->hostErrorStashed = 0;
  ctx->hostLastErrorBlock = -1;
  ClearErrorFields(ctx);
  ClearHeldIndexes(ctx);
  (void)InternKeys(ctx);
  if (full) SetDefaultOptions(ctx);
}

// Leaves variables, code and the task list in place. It does not switch tasks, so the stacks
// emptied are those of the current task.
void ResetEngineStacks(EngineContext* ctx) {
  ctx->descTop = 0;
  ctx->dataUsed = 0;
  ctx->currentFrame = -1;
  ForgetInstructionStart(ctx);
  RestoreHostErrorAfterSandbox(ctx, true);
  ctx->randState = RandomState{0, 1};
  ctx->randnState = RandomState{0, 1};
  ctx->codeSegment = 0;
  ClearErrorFields(ctx);
}

// Code memory and the symbol pool survive. All stacks, tasks and held indexes are dropped before
// the sweep runs.
void FreeUnreferencedVariables(EngineContext* ctx) {
  // The sweep frees task records and the semaphore table as well.
  if (ctx->currentTask != 0) SwitchEngineTask(ctx, 0);
  ctx->taskListHead = 0;
  ctx->semaphoreTable = -1;
  ctx->semaphoreCount = 0;
  ctx->descTop = 0;
  ctx->dataUsed = 0;
  ctx->currentFrame = -1;
  ForgetInstructionStart(ctx);
  // Must precede ClearHeldIndexes, which overwrites the stashed flag and the host error fields.
  RestoreHostErrorAfterSandbox(ctx, true);
  ClearHeldIndexes(ctx);
  ctx->interruptEntersDebugger = 0;
  SweepVariableMemory(ctx);
}

int InitBaseFrame(EngineContext* ctx) {
  // The smallest block has fewer descriptor words than the base frame
  // takes: report it as a full descriptor stack so that the host grows.
  if (ctx->descCapacity <= kBaseFrameTop) return kStackOverflow;
  FreeUnreferencedVariables(ctx);
  // Read only after the call above, which may have switched from a task's descriptor stack to the
  // main one.
  int32_t* f = ctx->descBase;
  // The whole frame, names and the words above them included, starts zeroed
  // so that saved images hold no stale bytes.
  std::memset(f, 0, kBaseFrameTop * sizeof(int32_t));
  f[0] = 6;    // caller code segment 6 marks the base frame
  f[2] = -1;   // no previous frame
  f[9] = -1;   // no function record
  f[11] = 1;   // one variable defined: "ans"
  f[15] = kBaseFrameSlots;
  f[18] = -1;  // no line
  f[19] = -1;  // no line function
  for (int32_t i = 0; i < kBaseFrameSlots; ++i) f[kFrameHeaderWords + i] = -1;
  // Names start at word 38 (22 header words plus 16 slots). Sixteen names of 8 words each reach
  // word 166, and the 48 words after them complete the 214.
  char* names = reinterpret_cast<char*>(f + kFrameHeaderWords + kBaseFrameSlots);
  // Four bytes include the terminator; the rest of the 32-byte name is already zero.
  std::memcpy(names, "ans", 4);
  ctx->descTop = kBaseFrameTop;
  ctx->currentFrame = 0;
  return kOk;
}

// Clears only what lies above the tops or in free blocks, so live contents stay unchanged. The
// stacks treated are those of the current task.
void ZeroFreeEngineMemory(EngineContext* ctx) {
  std::memset(ctx->descBase + ctx->descTop, 0,
              static_cast<size_t>(ctx->descCapacity - ctx->descTop) * sizeof(int32_t));
  std::memset(ctx->dataBase + ctx->dataUsed, 0,
              static_cast<size_t>(ctx->dataCapacity - ctx->dataUsed) * sizeof(Cell));
  MergeFreeVariableBlocks(ctx);
  // Each block is a header cell followed by s cells. A free block of size 7 at index 0 has cells 1
  // to 7 cleared and the next header is read at 8; headers stay, as the walk depends on their
  // sizes.
  for (int32_t i = 0; i < ctx->varSize;) {
    uint32_t h = *reinterpret_cast<uint32_t*>(ctx->varBase + i);
    int32_t s = static_cast<int32_t>(h & kBlockSizeMask);
    if ((h & kBlockInUse) == 0) {
      std::memset(ctx->varBase + i + 1, 0, static_cast<size_t>(s) * sizeof(Cell));
    }
    i += s + 1;
  }
  std::memset(ctx->codeBase + ctx->recordsUsed * kRecordWords, 0,
              static_cast<size_t>((ctx->recordSlots - ctx->recordsUsed) * kRecordWords) * 2);
  // poolSize is zero or negative and counts bytes down from the end of code memory: -5 takes 3
  // words, so the pool starts at codeSize - 3.
  int32_t poolStartWord = ctx->codeSize - (-ctx->poolSize + 1) / 2;
  ctx->symbolIndexWord = 0;  // it lies in the words zeroed
  // The range stops one word short of the pool. The test also keeps the count from going negative,
  // which as a size_t would be huge.
  if (poolStartWord - 1 > ctx->codeWordsUsed) {
    std::memset(ctx->codeBase + ctx->codeWordsUsed, 0,
                static_cast<size_t>(poolStartWord - 1 - ctx->codeWordsUsed) * 2);
  }
}

// Each base pointer goes to freeFn as it stands, so it must be one that freeFn's allocator
// returned. Nulling it makes a second call harmless; codeBase and the context itself are left
// alone.
void ReleaseEngineRegions(EngineContext* ctx, void (*freeFn)(void*)) {
  if (ctx->descBase != nullptr) {
    freeFn(ctx->descBase);
    ctx->descBase = nullptr;
  }
  if (ctx->dataBase != nullptr) {
    freeFn(ctx->dataBase);
    ctx->dataBase = nullptr;
  }
  if (ctx->varBase != nullptr) {
    freeFn(ctx->varBase);
    ctx->varBase = nullptr;
  }
}

// Creation zeroes both words; none of the resets above assigns them.
void SetHostWords(EngineContext* ctx, uint32_t a, uint32_t b) {
  ctx->hostWords[0] = a;
  ctx->hostWords[1] = b;
}

int CreateEngineInstanceWithAllocator(const int32_t*, void* (*)(size_t), void (*)(void*),
                                      EngineContext**) {
  return kInit;
}

// Block 0 holds the context and every region that no further block takes over. The blocks stay the
// caller's, and `used` is written only once all regions have passed the size check.
int CreateEngineInstanceInBlocks(void* const* blocks, const size_t* sizes, int32_t count,
                                 EngineContext** out, int32_t* used) {
  if (count < 1 || blocks == nullptr || sizes == nullptr || out == nullptr ||
      sizes[0] < kMinEngineBlockSize || sizes[0] > INT32_MAX) {
    return kInit;
  }
  if (CheckOpcodeTables() != 0) return kInit;
  EngineContext* ctx = static_cast<EngineContext*>(blocks[0]);
  *out = ctx;
  std::memset(ctx, 0, sizeof(EngineContext));
  const int64_t r = static_cast<int64_t>(sizes[0]) - kEngineContextNominalSize;
  // Shares of block 0, in region units.
  int64_t dataShare = r / 64;
  int64_t varShare = 3 * r / 64;
  // Half of what data and variables leave, in 16-bit words. With r = 65536 the shares are 1024
  // cells, 3072 cells, 8192 code words and 2048 descriptor words.
  int64_t codeShare = (r - 8 * dataShare - 8 * varShare) / 2 / 2;
  int64_t descShare = r / 32;
  // Regions in the order data, variables, code, descriptors; a further block
  // is taken whole when it holds more units than the share.
  constexpr int kUnitBytes[4] = {8, 8, 2, 4};
  int64_t shares[4] = {dataShare, varShare, codeShare, descShare};
  char* place[4] = {};
  int64_t units[4] = {};
  int32_t next = 1;
  bool declined = false;
  // A declined block stays next in line for the following region. With those shares and two
  // further blocks of 20000 bytes, data takes the first (2500 > 1024), variables decline the
  // second (2500 <= 3072) and code takes it (10000 > 8192).
  for (int k = 0; k < 4; ++k) {
    if (next < count) {
      int64_t blockUnits = static_cast<int64_t>(sizes[next]) / kUnitBytes[k];
      if (blockUnits > shares[k] && sizes[next] <= INT32_MAX) {
        place[k] = static_cast<char*>(blocks[next]);
        units[k] = blockUnits;
        ++next;
        continue;
      }
      declined = true;
    }
  }
  // Lay out the shares not given away inside block 0, the descriptor stack
  // taking whatever remains.
  char* p = reinterpret_cast<char*>(ctx) + kEngineContextNominalSize;
  char* end = reinterpret_cast<char*>(ctx) + sizes[0];
  for (int k = 0; k < 3; ++k) {
    if (place[k] == nullptr) {
      place[k] = p;
      units[k] = shares[k];
      p += shares[k] * kUnitBytes[k];
    }
  }
  if (place[3] == nullptr) {
    place[3] = p;
    units[3] = (end - p) / 4;
  }
  // Checked before anything is placed in the context, though *out is already set. The descriptor
  // minimum exceeds kBaseFrameTop, so InitBaseFrame will find room.
  if (units[0] < kEmptyReservedCells + 1 || units[1] < 2 || units[2] < 64 || units[3] < kBaseFrameTop + 3) {
    return kInit;
  }
  // The reserved area heads the data region, so it moves along when that region lies in another
  // block.
  Cell* reserved = reinterpret_cast<Cell*>(place[0]);
  std::memset(reserved, 0, kEmptyReservedCells * sizeof(Cell));
  ctx->dataBase = reserved + kEmptyReservedCells;
  ctx->dataCapacity = static_cast<int32_t>(units[0]) - kEmptyReservedCells;
  ctx->varBase = reinterpret_cast<Cell*>(place[1]);
  ctx->varSize = static_cast<int32_t>(units[1]);
  ctx->codeBase = reinterpret_cast<int16_t*>(place[2]);
  ctx->codeSize = static_cast<int32_t>(units[2]);
  ctx->recordSlots = RecordSlotsFor(ctx->codeSize);
  ctx->descBase = reinterpret_cast<int32_t*>(place[3]);
  ctx->descCapacity = static_cast<int32_t>(units[3]);
  // The count includes block 0, and a decline marks it negative even if a later region took that
  // block: the example above yields -3.
  if (used != nullptr) *used = declined ? -next : next;
  return InitialiseContext(ctx);
}

}  // namespace qel
