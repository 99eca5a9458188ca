// The EngineContext: the record at the start of an engine instance's block,
// first argument of every engine operation and library built-in, with the
// small records it embeds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value/value_model.h"

namespace qel {

struct EngineContext;
struct EngineApiTable;
struct EngineServices;
struct LibraryFunctionRecord;
struct LibraryTableEntry;

// The one engine API table every context points at (defined with the table,
// engine/interp/engine_api_table.cpp).
const EngineApiTable* EngineApiTableInstance();

// Nominal size of the context in the block layout: the region formulas count
// with it, and the record must fit in it.
inline constexpr int32_t kEngineContextNominalSize = 1288;
// Smallest block an instance is made in (gives 9 record slots and a usable
// descriptor stack for the base frame).
inline constexpr uint32_t kMinEngineBlockSize = 7432;

// Host callbacks.
using AbortCallback = int (*)(void* userData);  // non-zero: stop requested
// Seconds since the reference held in the state; reset makes now the reference.
using HostClockCallback = double (*)(void* clockState, int cpuTime, int reset);
using ContextGetter = EngineContext* (*)(void* getterData);
// Called with a category character, two integers and a piece of source.
using CompilerEventCallback = void (*)(EngineContext* ctx, int category, int32_t inputs,
                                       int32_t outputs, const char* text, int32_t length,
                                       uintptr_t userData);
// Non-zero: the current task's time slice is over.
using TaskSliceCallback = uint8_t (*)(uintptr_t argument);
using PendingHandler = void (*)(EngineContext* ctx, uintptr_t argument);
// Text converters of the chosen 8-bit encoding.
using ByteOrderMarkDetector = int32_t (*)(const uint8_t* text, int32_t length);
using CharDecoder = bool (*)(const uint8_t* text, uint16_t* unit, int32_t* position,
                             int32_t length);
using CharEncoder = bool (*)(uint16_t unit, uint8_t* buffer, int32_t* length, int32_t capacity);

// Two 32-bit words: a linear congruential word and a xorshift word.
struct RandomState {
  uint32_t lcg;
  uint32_t xorshift;
};
static_assert(sizeof(RandomState) == 8);

// The state a task switch swaps, and the head of a task record (192 bytes;
// task records in variable memory hold it, so the layout is fixed). Region
// bases are byte offsets from the context.
struct StackRegionSet {
  int32_t descBase;
  int32_t descCapacity;
  int32_t descTop;
  int32_t currentFrame;
  int32_t dataBase;
  int32_t dataCapacity;
  int32_t dataUsed;
  RandomState randState;
  RandomState randnState;
  int32_t codeSegment;
  int32_t nestedRun;
  int32_t codeOffset;
  int32_t errorCode;
  int32_t errorFunction;
  int32_t errorLine;
  char errorName[32];
  int32_t reentryResults;    // see EngineContext::reentryResults
  uint8_t unused[32];
  int32_t nextTask;          // variable-memory index of the next record, 0 = end
  int32_t taskId;
  double sliceSeconds;       // seconds run in the current slice
  double totalSeconds;       // seconds run in total
  int32_t priorityCounter;
  int32_t priority;          // added to the counter at every choice
  int32_t clockStateOffset;  // offset from the context of the task's clock state
  int32_t unused2;
  double wakeTime;           // seconds on the task's clock; negative = none
  double sleepPeriod;
};
static_assert(sizeof(StackRegionSet) == 192);
static_assert(offsetof(StackRegionSet, nextTask) == 136);
static_assert(offsetof(StackRegionSet, sliceSeconds) == 144);
static_assert(offsetof(StackRegionSet, wakeTime) == 176);

// Code memory starts with the function table: recordSlots records of this
// many 16-bit code words each (FunctionRecord, engine/compiler/function_table.h).
inline constexpr int32_t kRecordWords = 8;

// Queue of host calls run by the interpreter between two instructions.
inline constexpr int kPendingQueueSize = 16;  // extension call records assume 16 entries
struct PendingCallback {
  PendingHandler handler;  // null: argument is the address of an exported call buffer
  uintptr_t argument;
};
struct PendingCallbackQueue {
  PendingCallback entries[kPendingQueueSize];
  int32_t count;
};

struct DisplayFormat {
  int32_t precision;
  char style;          // style letter of the number formatter
  char imaginaryUnit;  // 'i' or 'j'
  uint8_t loose;       // 0 = compact
  int32_t pageLength;  // lines
  int32_t paging;      // 0 on, -1 off
};

struct FdRedirectionTable {
  int32_t nextFd;       // next descriptor AllocateFd hands out
  int32_t targetOf1;    // descriptor that writes to 1 go to
  int32_t targetOf2;
  uint8_t copyFlag1;
  uint8_t copyFlag2;
};

// Target of descriptor 6.
struct MemoryOutputBuffer {
  uint8_t* data;
  int32_t capacity;
  int32_t* used;
};

struct ProfileState {
  int32_t function;         // profiled function record; -1 none
  int32_t firstLine;
  uint8_t startFlag;
  int32_t accumulatorBlock; // variable-memory index; -1 none
  int32_t lineCount;
  int32_t currentLine;
};

inline constexpr int kErrorContextNameSize = 68;
inline constexpr int kEmbeddedMarkerSize = 8;

// Spare room inside a stored list (see EngineContext::listGaps).
struct ListGap {
  int32_t block;  // 0: none
  int32_t cell;
  int32_t cells;
  int32_t index;  // records of the list before the room
};

// An element position kept aside (see EngineContext::parkedSteps): record
// `index` after the first element record of the list that is variable block
// `block`'s whole value starts `cell` cells into the block; that list holds
// `count` records (-1: not counted). The list's first element record is
// the one its own record tells: an entry lives only while the block stays
// as it was, so it needs no copy of that cell, and its count stays right.
struct ParkedStep {
  int32_t block;  // 0: none
  int32_t count;
  int32_t index;
  int32_t cell;
};

// Where a first-fit search of variable memory may start (see
// EngineContext::varFit): a block header cell and a size in cells.
struct VariableFitHint {
  int32_t hint;
  int32_t bound;
};

struct EngineContext {
  const EngineApiTable* apiTable;  // operations for separately compiled libraries

  // Descriptor stack (32-bit words) and data stack (8-byte cells).
  int32_t* descBase;
  int32_t descCapacity;
  int32_t descTop;
  int32_t currentFrame;  // first header word of the current call frame; -1 none
  // The descriptor stack's top when the running instruction started, in
  // frame `instructionFrame` (below): what the instruction pushed lies above
  // it. A library function's re-entry after the function it called
  // returned starts anew there. Not saved in images.
  int32_t instructionTop;
  Cell* dataBase;
  int32_t dataCapacity;
  int32_t dataUsed;

  // Variable memory (8-byte cells) and code memory (16-bit words).
  Cell* varBase;
  int32_t varSize;
  // A block header cell before which every block is in use: the first-fit
  // walk starts there, so that a heap full of live blocks (deep recursion)
  // costs nothing per allocation. 0 is always right; not saved in images.
  int32_t varFirstFreeHint;
  // Per request size class (see variable_memory.h): every free block that
  // starts before `hint` is smaller than `bound` cells, so a first-fit
  // search for a request of `bound` cells or more may start there. Not
  // saved in images.
  VariableFitHint varFit[4];
  // Where the last element step landed, so that a loop over the elements of
  // a stored list takes one step per element: record `stepIndex` after the
  // first element record, which starts `stepFirstCell` cells into variable
  // block `stepBlock`, starts `stepCell` cells into it. Valid while
  // `stepStamp` equals `layoutStamp`, which moves on whenever a variable
  // block is freed or a stored list is rewritten. Cells within a block and
  // record counts fit 32 bits (a block holds at most 2^30 cells). Not saved
  // in images.
  int32_t stepBlock;
  int32_t stepListCell;   // the list's own record
  int32_t stepFirstCell;
  int32_t stepIndex;
  int32_t stepCell;
  // The records of that list, counted when its record held `stepListCells`
  // cells; -1 when not counted since the position moved to the list.
  int32_t stepListCells;
  int32_t stepListCount;
  // The positions the step held in other lists before it moved on (lists
  // read side by side in one loop), taken back when a step returns to their
  // list; the entry `nextParkedStep` is replaced when none is free (see
  // variable_memory.h).
  int32_t nextParkedStep;
  ParkedStep parkedSteps[2];
  uint64_t stepStamp;
  uint64_t layoutStamp;
  int16_t* codeBase;
  int32_t codeSize;
  int32_t recordSlots;   // FunctionRecord slots at the start of code memory
  int32_t recordsUsed;   // record 0 is the base library
  int32_t codeWordsUsed; // from the start of code memory, slots included
  int32_t poolSize;      // symbol pool bytes, stored negated (0 or -bytes)

  uint32_t hostWords[2];
  // The frame current when the running instruction started (see
  // instructionTop); -2 when no start is noted. Not saved in images.
  int32_t instructionFrame;

  // Library tables (reserved area below the data stack).
  LibraryTableEntry* libraryList;
  int32_t libraryCount;
  int32_t currentLibraryClassId;
  uintptr_t defaultLibraryData;  // selector for records whose selector is 0
  uint8_t libraryCopyMode;
  // The symbol pool's hashed index (symbol_pool.h): 2^symbolIndexBits
  // slots in code memory from word symbolIndexWord, between the code and
  // the pool; 0 none, below 0 the pool bytes at which it last found no
  // room. Not saved in images.
  uint8_t symbolIndexBits;
  int32_t symbolIndexWord;
  LibraryFunctionRecord* copiedRecords;
  int32_t copiedRecordCount;
  // A test host's refusal (requestsToRefusal): the most data stack cells
  // and descriptor stack words its counted requests have taken so far, the
  // most they may take once it holds, until the block grows (a block
  // exactly as large as the work needed up to then).
  int32_t refusedDataLimit;
  Cell* namedData;
  int32_t namedDataSize;  // cells
  int32_t refusedDescLimit;  // see refusedDataLimit

  CompilerEventCallback compilerEvent;
  uintptr_t compilerEventData;
  HostClockCallback hostClock;
  void* clockState;
  int32_t clockStateSize;
  // A test host's countdown to the request for room at which the block
  // counts as full (RefuseRequestAfter, engine_image.h): the requests of a
  // run the host grows for count down to 1, and the first request from
  // there on that needs more room than the requests before it took fails,
  // and so does every later one that needs more (refusedDataLimit,
  // refusedDescLimit; variable blocks all), while it is -1, until the
  // block grows. 0: none. Not saved in images.
  int32_t requestsToRefusal;
  ContextGetter contextGetter;
  void* getterData;
  PendingCallbackQueue pending;

  // Tasks.
  StackRegionSet mainTask;
  int32_t currentTask;  // 0 = main, else the task record's variable-memory index
  int32_t taskListHead;
  int32_t nextTaskId;
  // A re-entry of a library function that stopped for growth (its results
  // count plus one; 0 none): the library instruction at the code position,
  // run again, re-enters the function with that many results on top rather
  // than calling it anew, as the return of the function it called did (the
  // called function's frame is gone by then). Each task keeps its own
  // (StackRegionSet::reentryResults).
  int32_t reentryResults;
  // The tasks' time slices: a task runs this many seconds before the next
  // takes its turn, or until the callback says its slice is over (the
  // interruptible run's own slice is interruptSliceMs).
  double taskSliceLength;
  TaskSliceCallback taskSliceCallback;
  uintptr_t taskSliceArgument;
  int32_t semaphoreTable;
  int32_t semaphoreCount;
  int32_t nextSemaphoreId;

  char embeddedStartMarker[kEmbeddedMarkerSize];
  char embeddedEndMarker[kEmbeddedMarkerSize];
  uint8_t embeddedBlockFlag;

  RandomState randState;
  RandomState randnState;

  // Current code position and interpreter state.
  int32_t codeSegment;
  uint8_t nestedRun;
  int32_t codeOffset;
  uint8_t interpreterRunning;
  uint8_t hostGrowsMemory;  // growth codes stop the run for the host to grow and resume
  uint16_t hostGrowthMask;  // bit k: the host's code 10000 + k stops the run as well

  // Error state.
  int32_t errorCode;
  int32_t errorFunction;  // -1 none, -2 inline code
  int32_t errorLine;
  char errorContextName[kErrorContextNameSize];
  int32_t lastErrorBlock;     // variable-memory index; -1 none
  int32_t pendingErrorBlock;
  // While sandbox() code runs, the host's last error and error code wait
  // here (the sandbox starts without a last error, and the errors it catches
  // never replace the host's); leaving the sandbox's frame (hostErrorFrame)
  // puts them back. hostErrorStashed is 0 or 1.
  int32_t hostLastErrorBlock;
  int32_t hostErrorCode;
  int32_t hostErrorFrame;
  int32_t hostErrorStashed;

  // Compiler options.
  uint8_t compileLineNumbers;
  uint8_t wideStringLiterals;
  int32_t optimizationLevel;
  uint8_t discardAssertions;
  uint8_t privateAccess;
  // The counts of varRecentFree and of listGaps' next entry (below), in the
  // room after the flags so that the context keeps its size.
  uint8_t varRecentCount;
  uint8_t nextListGap;
  // The copy of the running instruction's operands at the data stack's far
  // end, beyond dataCapacity (KeepInstructionOperands, instruction_start.h):
  // the cells it takes, plus 65,536 times the number of operands; 0 none.
  // Not saved in images.
  int32_t keptOperandCells;

  AbortCallback abortCallback;
  void* abortData;
  ByteOrderMarkDetector bomDetector;
  CharDecoder charDecoder;
  CharEncoder charEncoder;

  DisplayFormat displayFormat;
  FdRedirectionTable fdTable;
  MemoryOutputBuffer memoryOutput;
  const char* libraryFileSuffix;
  const char* helpFileSuffix;

  // Symbol ids of the named-argument keys that built-ins look for.
  int32_t keyDim;
  int32_t keyFd;
  int32_t keyId;
  int32_t keyTol;

  int32_t breakpointList;  // variable-memory index; -1 none
  int32_t breakpointCount;
  uint8_t interruptEntersDebugger;
  uint8_t debugRequest;
  // Milliseconds an interruptible run goes on (SetInterruptSlice; no
  // task's time slice), in the room after the flags so that the context
  // keeps its size.
  uint16_t interruptSliceMs;
  ProfileState profile;
  int32_t stopOnEntryFunction;  // -1 off, -2 any function
  int32_t stopOnEntryArgument;
  // Cells the last request that failed for want of room asked for, 0 when
  // none was noted: a host grows by at least that much (engine_image.h).
  int32_t growthNeedCells;

  // Upward services (text, streams, core built-ins) installed by the host;
  // a do-nothing record until then.
  const EngineServices* services;

  // Blocks freed since the last first-fit walk, newest last: still
  // marked free, but left out of the hints, so that the blocks a call frees
  // are taken back by the next call without a walk (see variable_memory.h).
  // Every walk, merge and rebuild of the region empties it first. Not saved
  // in images.
  int32_t varRecentFree[8];  // varRecentCount of them listed
  // Blocks freed before the listed ones that a full list moved out, newest
  // on top: a stack linked through each block's first data cell,
  // varSpillTop its newest block (0: empty), every block's header cell at
  // varSpillLowest or above. Emptied with the list; not saved in images.
  int32_t varSpillTop;
  int32_t varSpillLowest;

  // Spare room inside stored lists, so that an element that grows does not
  // move every element after it: in each entry whose `block` is not 0,
  // `cells` unused cells start `cell` cells into variable block `block`,
  // between two elements of the list that is the block's value, after its
  // first `index` records, and count in that list's cells. A few lists hold room at a time (lists filled
  // side by side in one loop); another one takes the place of entry
  // `nextListGap`. Only the element steps and record resizes know of the
  // room; every other reader of the block closes it first (see
  // variable_memory.h), so values, images and saved values never hold it.
  // Not saved in images.
  ListGap listGaps[3];  // nextListGap: the entry taken next
};
static_assert(sizeof(EngineContext) <= kEngineContextNominalSize,
              "the context must fit in its nominal size");

// Codes from here up belong to the engine's hosts (the runtime's errors).
inline constexpr int32_t kFirstHostErrorCode = 10000;

// Notes that a request for `cells` cells failed for want of room (see
// TakeGrowthNeed in engine_image.h); the largest request since the host
// last took the note counts. Returns `code`, for `return NoteGrowthNeed(...)`.
inline int NoteGrowthNeed(EngineContext* ctx, int64_t cells, int code) {
  const int32_t noted = cells < 1 ? 1 : cells > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cells);
  if (noted > ctx->growthNeedCells) ctx->growthNeedCells = noted;
  return code;
}

// A test host's refusal (see requestsToRefusal) of a request for `cells`
// data cells and `words` descriptor words (variable: a variable block):
// counts the request down where a full region stops the run for the host
// to grow it (a run of the main task the host grows for, not nested), and
// answers true from the one it names on for every request that a block
// exactly as large as the work had needed could not hold.
bool RefuseCountedRequest(EngineContext* ctx, int64_t cells, int64_t words, bool variable);
// True when this request for room is to fail as though the block were
// full, although it has the room: a test host's refusal
// (RefuseRequestAfter). The pushes, frames and variable blocks every
// built-in takes ask it before they take any room, and fail with their
// region's code.
inline bool RequestRefused(EngineContext* ctx, int64_t cells, int64_t words) {
  return ctx->requestsToRefusal != 0 && RefuseCountedRequest(ctx, cells, words, false);
}
inline bool VariableRequestRefused(EngineContext* ctx) {
  return ctx->requestsToRefusal != 0 && RefuseCountedRequest(ctx, 0, 0, true);
}
// Counts the stacks as they stand into what the work has needed so far,
// while a test host's refusal waits: the interpreter's pushes in line ask
// for no room, and every instruction of its general path counts them here.
void NoteRefusalHighWater(EngineContext* ctx);

}  // namespace qel
