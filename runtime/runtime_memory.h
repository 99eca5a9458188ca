// The runtime's memory block: its header (region sizes, host services,
// drawing and pointer state), the five regions behind it, creation, reset,
// growth and the host's configuration operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/number_format.h"
#include "engine/value/region_lending.h"
#include "render/graphics_output.h"
#include "render/hit_finding.h"
#include "render/plot_style.h"
#include "runtime/curve_digest.h"
#include "runtime/runtime_host_services.h"
#include "runtime/runtime_plot_services.h"

namespace qel {

// The host's output and drawing context as the header keeps them: a
// DrawTarget without a paint's memo (a figure's paint lends its own).
struct HostDrawTarget {
  const GraphicsOutput* out;
  void* user;
  operator DrawTarget() const { return {out, user}; }
};

struct RuntimeHeader;

// The data of the pointer, key or exchange event that the handler special
// variables read: the renderer's hit record (pointer, positions, element and
// validity bits) and what only key and exchange events carry.
struct EventContext {
  HitEventContext hit;
  int32_t handlerKind;  // 30-40 for figure handlers, 0 outside a handler
  uint16_t key;
  int32_t fd;
  const char* xdataText;
  int32_t xdataLength;
};

// Given to every built-in of the runtime's library as its selector.
struct LibraryCallContext {
  RuntimeHeader* runtime;  // rewritten after the block moved
  int32_t instance;        // id of the instance whose code runs
  uint8_t mode;            // 1 outside handlers (command line, plain code), 0 in handlers
  uint8_t spare[3];
  int32_t reserved;
};

// Long curves whose data stamps the runtime keeps: one per curve of the
// figures a step redraws unchanged; a curve beyond them is summarised
// again at each paint and has its limits walked at each drawing (each
// costs 80 bytes of the runtime's header, which holds at most 1,024).
inline constexpr int32_t kKeptDataStamps = 2;

// The most of the open list's room past its used doubles that a command
// keeps work in while the code it calls runs: fplot's curve head and its
// points so far, 1,024 in two planes (its steps never fall below a
// thousandth of the range, 1,001 points).
inline constexpr int32_t kHeldRoomDoubles = 13 + 2 * 1024;

// The display list that code is writing: where it lies in the data pool
// and how much of it is used.
struct DrawingState {
  uint8_t run;       // plain code is drawing into the open display list
  // 1 while a command keeps work in the room past `used` (at most
  // kHeldRoomDoubles): a growth of the block moves it with the list.
  uint8_t roomHeld;
  int32_t instance;  // -1 when no list is open
  int32_t start;
  int32_t capacity;
  int32_t used;
  int32_t subplot;   // -1 outside drawing
};

// The doubles past the open list's used part that a command keeps work in.
inline int32_t HeldRoomOf(const DrawingState& d) {
  if (d.roomHeld == 0) return 0;
  const int32_t free = d.capacity - d.used;
  return free < kHeldRoomDoubles ? (free > 0 ? free : 0) : kHeldRoomDoubles;
}

// The gesture in progress while the pointer button is held.
// Doubles first and the flags together, so that the header keeps its bound.
struct DragState {
  double values[4];
  double origin[2];
  int32_t state;
  uint32_t mask;
  int32_t index;
  // The press's mousedown handler changed variables in a level of its own
  // (pressLevel), on which the gesture's level lies: the release joins the
  // two into one undo step.
  int32_t pressLevel;
  uint8_t pressLevelKept;
  uint8_t zoomBandShown;
  uint8_t outlinesShown;
};

// The console line that QEL code reads from descriptor 0: the line the
// command-line entry supplied, the bytes still to deliver, and the state
// (0 none, 1 a read is waiting, 2 a line is ready).
struct ConsoleLineState {
  const char* text;
  int32_t length;
  int32_t state;
};

// What the block's growth has cost since creation: tests and benchmarks
// read it to see that a growth copies no stored value.
struct RuntimeGrowthStats {
  uint32_t growths;      // redistributions of the regions into a larger block
  uint32_t storeMoves;   // of them, those that moved the value store
  uint64_t bytesMoved;   // bytes the runtime copied to move its regions
};

// The first bytes of the block. Never stored: it holds addresses.
struct RuntimeHeader {
  uint32_t engineRegionSize;
  uint32_t poolRegionSize;
  uint32_t recordRegionSize;
  int32_t nameRegionSize;
  int32_t storeRegionSize;
  uint32_t recordWordsUsed;
  uint8_t handlerRunning;
  // 1 once a growth of the block for the value store (kErrVarTooLargeForUndo)
  // was refused: a value that does not fit then makes room by discarding
  // undo levels. 0 while the block may grow for it, which comes first.
  uint8_t storeGrowthRefused;
  // Undo steps discarded during the current handler call for values that
  // still did not fit: its failure says how many went (0 at each call's
  // start). A call discards at most the levels there are, some dozens.
  uint16_t undoStepsDiscarded;
  // The index of make declarations behind the used words (make_index.h):
  // its entries plus one, 0 when there is none, -1 when the region had no
  // room for it. It holds while recordWordsUsed equals makeIndexUsed.
  int32_t makeIndexCount;
  const char* hostData;  // character-set name given at creation, or null
  int32_t lineEndMode;   // 0 CR, 1 LF, 2 CR LF
  int32_t instanceCount;
  int32_t nextInstanceId;
  int32_t currentInstance;
  DrawingState drawing;
  LibraryCallContext libraryCallContext;
  int32_t commandLineSubplot;
  uint32_t makeIndexUsed;
  RuntimeHostServices host;  // installed by InstallRuntimeHostServices
  const RuntimePlotServices* plot;  // given at creation
  HostDrawTarget drawTarget;  // the host's output and its drawing context
  double nextBusyTime;
  double pointerInterval;
  double pointerIntervalSetting;
  uint8_t* timerStates;  // the runtime's three timer states in host.timerArea
  uint8_t defaultSandbox;
  // The block's size in units of kSystemRefusalUnit (rounded down) when the
  // last growth asked for was refused below the maximum by the system (the
  // process's memory or its address space, ulimit -v), else 0; with the
  // maximum in the same units (refusedBySystemMaximum): the failures of
  // memory that follow say so. Both lie in what was padding.
  uint16_t refusedBySystemHeld;
  int32_t actionMode;  // 1 manipulate, 2 zoom, 3 zoom along x, 4 drag, 5 select
  PlotStyle defaultStyle;
  PlotStyle secondStyle;
  PlotStyle thirdStyle;
  uint8_t highlight;
  uint16_t refusedBySystemMaximum;  // see refusedBySystemHeld
  int32_t activeSubplot;
  // The value store's owner words when the regions last moved: a reset
  // lays the store out with at least as many, so that the words a growth
  // gave the owners (kErrTooManyVarInUndoBuf) stay theirs (0 before any
  // growth).
  int32_t storeOwnerWords;
  EventContext eventContext;
  uint8_t cursorFlag;
  uint8_t cancelRequested;
  int32_t cursorSubplot;
  // Records the walks of the stream have stepped over (wrapping): what
  // tests and benchmarks read to see that a step does not walk the stream.
  uint32_t recordSteps;
  // The block's maximum (below kMaxRuntimeBlock, so 32 bits) when the last
  // growth asked for was refused because the block had reached it, else 0:
  // the failures of memory that follow say so, with maximumAdvice.
  uint32_t refusedAtMaximum;
  DragState drag;
  char xdataType[32];
  ConsoleLineState consoleLine;
  // The display lists' change stamp (CurveDataKey): renewed whenever a
  // list is opened or committed, the pool is restored and the block
  // moves, so that a stamp and a place in a stored list name the same
  // data from one paint to the next. Never 0.
  uint64_t listStamp;
  // Where the value store lies: 0 right behind the name region; else its
  // start in bytes from the block's start, apart from the other regions
  // (PlaceValueStoreApart), which grow up to it without moving it.
  uint64_t storeOffset;
  RuntimeGrowthStats growth;
  // What the host said of raising the block's maximum
  // (RuntimeHost::maximumAdvice), kept with refusedAtMaximum.
  const char* maximumAdvice;
  // The data stamps of the long curves that the last drawings wrote (see
  // CurveDataStamp; owner -1: unused), kept by runtime/curve_stamps.h, and
  // the digest and extents of the values each stamp was given to.
  CurveDataStamp dataStamps[kKeptDataStamps];
  CurveRows dataStampRows[kKeptDataStamps];
};

// What a failure of memory adds when the block is at its maximum (the
// last growth was refused there): "the memory is at its maximum, 128.0 MB"
// ("The memory ..." as a `sentence` of its own), or when the system refused
// a growth below it: "the system gives no more memory: the block holds
// 64.0 MB of its maximum 128.0 MB". NUL-terminated in `out` (at least 56
// bytes for the first, 120 for the second); its length, 0 (an empty text)
// otherwise. The host's advice on raising the maximum is the header's
// maximumAdvice (FormatMemoryMaximumText adds it at the maximum only).
int32_t FormatMemoryMaximumNote(const RuntimeHeader* rt, char* out, int32_t capacity,
                                bool sentence = false);

// The unit of RuntimeHeader::refusedBySystemHeld and ...Maximum: 32 KB, so
// that a block below 2 GiB counts below 65,536.
inline constexpr int kSystemRefusalShift = 15;

// A new stamp for the display lists (see RuntimeHeader::listStamp).
inline void NoteDisplayListsWritten(RuntimeHeader* rt) { ++rt->listStamp; }

// Bytes before the engine region: the header rounded up to 16. The growth
// arithmetic (block sizes rounded to 2,048 after the header) assumes at
// most 1,024.
inline constexpr size_t kRuntimeHeaderBytes = (sizeof(RuntimeHeader) + 15) / 16 * 16;
static_assert(kRuntimeHeaderBytes <= 1024);

// Limits of the block and its regions.
inline constexpr size_t kMinRuntimeBlock = 8192;       // below: kErrNotEnoughMemForZV
inline constexpr size_t kRegionGranule = 2048;         // region total rounded down to it
// Region sizes are 32-bit fields and the engine keeps 32-bit offsets: the
// block the runtime uses stays below 2 GiB.
inline constexpr size_t kMaxRuntimeBlock = 0x7fff0000;
inline constexpr int32_t kInstanceRecordBytes = 24160;  // one per instance, at the pool's top
inline constexpr int32_t kMinNameRegion = 256;
inline constexpr int32_t kMinStoreRegion = 8192;

// Region starts. The block may move on growth: re-read after any call that
// takes the handle.
inline uint8_t* RuntimeBytes(RuntimeHeader* rt) { return reinterpret_cast<uint8_t*>(rt); }
inline EngineContext* RuntimeEngine(RuntimeHeader* rt) {
  return reinterpret_cast<EngineContext*>(RuntimeBytes(rt) + kRuntimeHeaderBytes);
}
inline uint8_t* PoolRegion(RuntimeHeader* rt) {
  return RuntimeBytes(rt) + kRuntimeHeaderBytes + rt->engineRegionSize;
}
inline double* DataPool(RuntimeHeader* rt) { return reinterpret_cast<double*>(PoolRegion(rt)); }
inline uint32_t* RecordRegion(RuntimeHeader* rt) {
  return reinterpret_cast<uint32_t*>(PoolRegion(rt) + rt->poolRegionSize);
}
inline uint8_t* NameRegion(RuntimeHeader* rt) {
  return reinterpret_cast<uint8_t*>(RecordRegion(rt)) + rt->recordRegionSize;
}
inline uint8_t* StoreRegion(RuntimeHeader* rt) {
  return rt->storeOffset != 0 ? RuntimeBytes(rt) + rt->storeOffset
                              : NameRegion(rt) + rt->nameRegionSize;
}
// Sum of the five region sizes.
int64_t RuntimeRegionTotal(const RuntimeHeader* rt);

// The five region sizes for a block of `size` bytes: E, P, R, N, V.
struct RuntimeRegionSizes {
  int64_t total;
  int64_t engine, pool, record, name, store;
};
RuntimeRegionSizes ComputeRuntimeRegionSizes(size_t size);

// Creation and reset.

// Lays out the runtime in `block` and stores the block in *handle (the host's
// word, which later operations update when the block moves); `plot`
// (PlotCommandServices) gives the plot commands and stays in use.
// kErrNotEnoughMemForZV below 8,192 bytes; kErrInit when the engine does not
// fit its region; the codes of the reset (kErrTooSmallNameBuf,
// kErrTooSmallUndoBuf, kErrNoMoreNameSlot) and kErrExhaustedRsrc when the
// pool cannot hold instance 0. On any failure *handle is null.
[[nodiscard]] int CreateRuntime(RuntimeHeader** handle, void* block, size_t size, bool libraryCopy,
                                const char* hostData, int32_t lineEndMode,
                                const RuntimePlotServices* plot);
// Empties what the applications put into the runtime; with resetCode also the
// engine's compiled code. kErrTooSmallNameBuf, kErrTooSmallUndoBuf,
// kErrNoMoreNameSlot or 0.
[[nodiscard]] int ResetRuntime(RuntimeHeader* rt, bool resetCode);

// Growth.

// Whether `code` says that slots ran out (a row of kGrowthRows,
// runtime/growth_codes.h, with `slots`). Their areas grow by what they need,
// not by half of the whole block: a slot costs tens of bytes, and a block
// grown in its creation shares for them would be some thirty times the
// size they need.
bool IsSlotShortage(int32_t code);
// The bytes of the part that a failure with `code` ran out of, the part
// ExpandRuntimeMemory grows: the engine region for the engine's codes, the
// area of the code's row of kGrowthRows, all the regions for any other code.
int64_t RuntimeAreaFor(RuntimeHeader* rt, int32_t code);

// Asks the host for a larger block and gives the growth to the region the
// code names (an engine code the engine, a runtime code the area of its row
// of kGrowthRows, others all in their creation shares). The block grows by half again; by what the failed
// request noted (NoteGrowthNeed), or `areaNeed` bytes (what the caller
// projects the area of the code to need beyond its size), when that is
// more. Slots (IsSlotShortage) grow by their area's size or areaNeed,
// whichever is more, and the block only by that. True when the regions
// grew: the caller retries. False, with nothing changed and no message,
// when there is no callback, the host is at its maximum or cannot hold the
// request, or the code is an engine failure that no larger block mends
// (IsMendedByGrowth). A refused growth for kErrVarTooLargeForUndo is true
// once, with storeGrowthRefused set and nothing grown: the caller tries
// again, and the store makes room from the undo history (a growth later
// clears the flag). `lends` notes the lends inside the engine during one
// piece of work that may be made anew (a handler call; see EngineLendNote);
// null: none kept. May move the block: re-read pointers.
bool ExpandRuntimeMemory(RuntimeHeader** handle, int32_t code, int64_t areaNeed = 0,
                         EngineLendNote* lends = nullptr);
// Whether a failure with `code` is one callers grow the block for
// (IsMemoryOverflowCode) and the block grew, or lent room, for it
// (ExpandRuntimeMemory): the caller makes its attempt again. May move the
// block: re-read pointers.
[[nodiscard]] bool GrewFor(RuntimeHeader** handle, int code, EngineLendNote* lends = nullptr);
// Makes `attempt` (a callable returning a code, re-reading the block
// itself) again after every failure the block grew for (GrewFor); the
// code of the last attempt. For work that leaves nothing behind when it
// fails for want of room. May move the block: re-read pointers.
template <typename Attempt>
[[nodiscard]] int RetryAfterGrowth(RuntimeHeader** handle, Attempt attempt,
                                   EngineLendNote* lends = nullptr) {
  for (;;) {
    const int rc = attempt();
    if (!GrewFor(handle, rc, lends)) return rc;
  }
}
// Moves the regions inside a block that is now newSize bytes. False, moving
// nothing, when newSize is not above the region total or a region would
// shrink. A value store placed apart (PlaceValueStoreApart) stays where it
// is, and grows there, while the other regions end below its start; when
// they would pass it, it moves back behind them (copied once).
bool RedistributeRuntimeRegions(RuntimeHeader* rt, size_t newSize, int32_t code);
// Moves the value store to `offset` bytes from the block's start, apart from
// the other regions, so that their growth never moves it: for a host whose
// block reserves room to grow in place (the address range of offset + the
// largest block it grants, kept addressable across growth). False, nothing
// changed, when the offset lies below the end of the other regions as they
// are, past kMaxRuntimeBlock, or is not a multiple of 8.
bool PlaceValueStoreApart(RuntimeHeader* rt, uint64_t offset);

// Configuration.

// Installs the host's services (a copy; entries without a stand-in stay
// null, the others fall back to the stand-ins of kNullRuntimeHostServices),
// hands the abort poll and the clock to the engine, and starts the timers
// again when the clock changed.
void InstallRuntimeHostServices(RuntimeHeader* rt, const RuntimeHostServices& services);
// The services installed (kNullRuntimeHostServices after creation).
const RuntimeHostServices& InstalledRuntimeHostServices(const RuntimeHeader* rt);
[[nodiscard]] int AddRuntimeLibrary(RuntimeHeader* rt, const LibraryFunctionRecord* table);
// The engine's 8-bit text encoding ('u' UTF-8).
void SetRuntimeTextEncoding(RuntimeHeader* rt, char letter);
void SetGraphicsOutput(RuntimeHeader* rt, const GraphicsOutput* output);
void SetDrawingContext(RuntimeHeader* rt, void* context);
void* GetDrawingContext(const RuntimeHeader* rt);
// Registers the window built-ins' table in front of the library numbers
// when it is not registered yet: 0, or the registration's code
// (kDataOverflow, kErrInit).
// Hosts with windows or without call it once, before code is compiled.
[[nodiscard]] int AddWindowBuiltins(RuntimeHeader* rt);
void SetInstanceView(RuntimeHeader* rt, int32_t instance, uint32_t view);
// The instance's view (-1: the current instance) and currentInstance, or
// view 0 and -1 when it does not exist.
int32_t GetInstanceView(RuntimeHeader* rt, int32_t instance, uint32_t* view);
void SetRuntimeCompilerOptions(RuntimeHeader* rt, int32_t level, bool discardAssertions);
void SetRuntimePrivateAccess(RuntimeHeader* rt, bool on);
void SetDefaultSandbox(RuntimeHeader* rt, bool on);
bool GetDefaultSandbox(const RuntimeHeader* rt);
void SetInstanceSandbox(RuntimeHeader* rt, int32_t instance, bool on);
int32_t IsInstanceSandboxed(RuntimeHeader* rt, int32_t instance);
void SetPointerEventInterval(RuntimeHeader* rt, double seconds);
// The runtime's timers, by their k in ReadRuntimeTimer.
inline constexpr int32_t kIdleTimer = 0;         // idle processing's rate
inline constexpr int32_t kHandlerCallTimer = 1;  // a handler call's busy time
inline constexpr int32_t kPointerTimer = 2;      // the pointer events' interval
inline constexpr int32_t kRuntimeTimerCount = 3;
// Reads the runtime's timer k (above); with reset it starts again. 0
// without a clock.
double ReadRuntimeTimer(RuntimeHeader* rt, int32_t k, bool reset);
void SetRuntimeDisplayFormat(RuntimeHeader* rt, char style, int32_t precision, char imaginaryUnit,
                             bool loose, int32_t pageLength, bool paging);
void GetRuntimeDisplayFormat(RuntimeHeader* rt, char* style, int32_t* precision,
                             char* imaginaryUnit, bool* loose, int32_t* pageLength, bool* paging);
[[nodiscard]] int GetRuntimeDataBlock(RuntimeHeader* rt, const char* name, int32_t bytes,
                                      void** data);
// Sets the selector of every registered record whose function is `function`.
void SetRuntimeLibrarySelector(RuntimeHeader* rt, LibraryFunction function, uintptr_t selector);
// The engine's next `count` descriptor numbers; the first.
int32_t AllocateRuntimeFd(RuntimeHeader* rt, int32_t count);
// Lists the variables on a descriptor.
[[nodiscard]] int ListRuntimeVariables(RuntimeHeader* rt, int32_t fd, bool showKind,
                                       bool globalsOnly);
// The data pool's largest free block as scratch space until the next pool
// operation.
void GetPoolScratchBuffer(RuntimeHeader* rt, void** address, int64_t* bytes);

struct RuntimeHost;
// Gives a block of newSize bytes holding the first host->blockSize bytes of
// host->block and releases the old block, or null leaving it intact.
using ReallocateRuntimeBlock = void* (*)(RuntimeHost* host, size_t newSize);

// The host's side of the block: where it lies, how far it may grow, the
// creation parameters and the runtime handle. What the host does for the
// runtime is its services record (RuntimeHostServices); GrowRuntimeBuffer
// is the record's expandMemory entry over this struct.
struct RuntimeHost {
  size_t blockSize = 0;
  void* block = nullptr;
  size_t maxBlockSize = 0;  // MemMax, kept below 2 GiB
  // How the user raises maxBlockSize (a setting, an option), a sentence
  // said beside the failures of memory at it; null says nothing more.
  const char* maximumAdvice = nullptr;
  ReallocateRuntimeBlock reallocate = nullptr;  // null: the block never grows
  bool libraryCopy = false;
  const char* hostData = nullptr;
  int32_t lineEndMode = 2;
  int createResult = 0;
  RuntimeHeader* runtime = nullptr;  // the runtime handle points here
  // Where the host asks the value store to lie apart when the runtime is
  // created (PlaceValueStoreApart), 0 behind the other regions. Only the
  // creation reads it: where the store lies from then on is the runtime's
  // storeOffset (HostStoreOffset), which a growth may set back to 0.
  uint64_t storeApartAt = 0;
  uint8_t shellFlags[2] = {0, 0};
};

// Where the value store of the host's runtime lies apart (the runtime's
// storeOffset), 0 when it lies behind the other regions or before the
// runtime exists. The host keeps that many bytes beyond blockSize of its
// block addressable.
inline uint64_t HostStoreOffset(const RuntimeHost* host) {
  return host->runtime != nullptr ? host->runtime->storeOffset : 0;
}

// The host's expandMemory callback over a RuntimeHost: grows the given size
// by half, up to the host's maximum, through its reallocate function; false
// when the given size or the block held is already at the maximum (noted
// in the runtime's refusedAtMaximum, with the host's maximumAdvice), or the
// block cannot be reallocated.
bool GrowRuntimeBuffer(RuntimeHeader** block, size_t* size, void* host);

}  // namespace qel
