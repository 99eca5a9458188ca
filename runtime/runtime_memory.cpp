// Creating, resetting and growing the runtime's block; the host's
// configuration operations and callbacks.
#include "runtime/runtime_memory.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/value/engine_image.h"
#include "engine/value/engine_instance.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/region_lending.h"
#include "engine/value/text_encoding.h"
#include "lib/core/core_handlers.h"
#include "render/figure_data_pool.h"
#include "runtime/curve_stamps.h"
#include "runtime/embedded_files.h"
#include "runtime/growth_codes.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"
#include "text/display/variable_listing.h"

namespace qel {
namespace {

// The engine polls through the runtime, which asks the host and keeps the
// busy notice going; with neither service the engine has no poll at all.
void InstallAbortPoll(RuntimeHeader* rt) {
  const bool polls = rt->host.checkAbort != nullptr || rt->host.busyNotify != nullptr;
  SetAbortCallback(RuntimeEngine(rt), polls ? &PollRuntimeAbort : nullptr, rt);
}

constexpr int64_t kMinEngineRegion = 7432;
// The least growth for slots: a few hundred more names or variables, so
// that a shortage met one name at a time does not grow the block each time.
constexpr int64_t kMinSlotGrowth = 64 * 1024;

// The engine finds itself through the host's word that holds the block.
EngineContext* RuntimeContextGetter(void* handle) {
  return RuntimeEngine(*static_cast<RuntimeHeader**>(handle));
}

size_t UsableSize(size_t size) { return size > kMaxRuntimeBlock ? kMaxRuntimeBlock : size; }

int64_t RegionTotal(size_t size) {
  size = UsableSize(size);
  if (size < kRuntimeHeaderBytes) return 0;
  return static_cast<int64_t>((size - kRuntimeHeaderBytes) / kRegionGranule * kRegionGranule);
}

void StoreSizes(RuntimeHeader* rt, const RuntimeRegionSizes& s) {
  rt->engineRegionSize = static_cast<uint32_t>(s.engine);
  rt->poolRegionSize = static_cast<uint32_t>(s.pool);
  rt->recordRegionSize = static_cast<uint32_t>(s.record);
  rt->nameRegionSize = static_cast<int32_t>(s.name);
  rt->storeRegionSize = static_cast<int32_t>(s.store);
}

}  // namespace

namespace {

// "ZV memory expanded to 1.5 MB" / "... 768 KB", in our own digits.
int32_t FormatExpandedMessage(size_t size, char* out) {
  const char* prefix = "ZV memory expanded to ";
  int32_t n = static_cast<int32_t>(std::strlen(prefix));
  std::memcpy(out, prefix, static_cast<size_t>(n));
  return AppendBlockSize(size, out, n);
}

// Whether the window built-ins' table is registered: its last record, found
// by name, carries its function (the engine may hold a copy of the table).
bool HasWindowBuiltins(EngineContext* ctx, const LibraryFunctionRecord* table) {
  const LibraryFunctionRecord* last = table;
  while (last[1].name[0] != '\0') ++last;
  const LibraryFunctionRecord* found =
      FindLibraryFunctionRecord(ctx, last->name, nullptr, 0, nullptr);
  return found != nullptr && found->function == last->function;
}

}  // namespace

RuntimeRegionSizes ComputeRuntimeRegionSizes(size_t size) {
  RuntimeRegionSizes s{};
  s.total = RegionTotal(size);
  s.engine = 3 * (s.total / 8);
  s.pool = 3 * (s.total / 8);
  s.record = s.total / 32;
  s.name = s.total / 32;
  s.store = s.total - s.engine - s.pool - s.record - s.name;
  return s;
}

int64_t RuntimeRegionTotal(const RuntimeHeader* rt) {
  return int64_t{rt->engineRegionSize} + rt->poolRegionSize + rt->recordRegionSize +
         rt->nameRegionSize + rt->storeRegionSize;
}

int CreateRuntime(RuntimeHeader** handle, void* block, size_t size, bool libraryCopy,
                  const char* hostData, int32_t lineEndMode, const RuntimePlotServices* plot) {
  *handle = nullptr;
  if (size < kMinRuntimeBlock) return kErrNotEnoughMemForZV;
  auto* rt = static_cast<RuntimeHeader*>(block);
  std::memset(rt, 0, kRuntimeHeaderBytes);
  rt->plot = plot;
  *handle = rt;
  RuntimeRegionSizes sizes = ComputeRuntimeRegionSizes(size);
  StoreSizes(rt, sizes);
  auto fail = [&](int rc) {
    *handle = nullptr;
    return rc;
  };
  if (sizes.engine < kMinEngineRegion) return fail(kErrInit);
  EngineContext* ctx = nullptr;
  if (int rc = CreateEngineInstance(RuntimeEngine(rt), sizes.engine, &ctx); rc != 0) {
    return fail(rc);
  }
  InstallCoreServices(ctx);
  SetLibraryCopyMode(ctx, libraryCopy);
  rt->libraryCallContext = {rt, 0, 0, {0, 0, 0}, 0};
  if (int rc = RegisterLibraryTable(ctx, plot->masterTable, true); rc != 0) return fail(rc);
  SetLibraryInPlaceReader(ctx, plot->inPlaceReader);
  SetDefaultLibraryData(ctx, reinterpret_cast<uintptr_t>(&rt->libraryCallContext));
  if (int rc = SetLibrarySectionMark(ctx, "Zentrova", 1); rc != 0) return fail(rc);
  SetContextGetter(ctx, &RuntimeContextGetter, handle);
  SetCompileLineNumbers(ctx, true);
  SetCompilerOptimization(ctx, 4, false);
  if (int rc = InitBaseFrame(ctx); rc != 0) return fail(rc);
  rt->drawTarget.out = &NullGraphicsOutput();
  rt->host = kNullRuntimeHostServices;
  rt->hostData = hostData;
  rt->lineEndMode = lineEndMode;
  rt->defaultSandbox = 0;
  rt->actionMode = 1;
  rt->highlight = 1;
  PlotStyle style{};
  style.lineStyle = '_';
  style.flags = 1;
  style.color = RgbaColor(0, 0, 0, 255);
  style.fillColor = RgbaColor(0, 0, 0, 255);
  style.markerEdgeColor = RgbaColor(0, 0, 0, 255);
  style.markerFaceColor = RgbaColor(255, 255, 255, 255);
  rt->defaultStyle = style;
  rt->secondStyle = style;
  rt->secondStyle.color = RgbaColor(204, 204, 204, 255);
  rt->thirdStyle = rt->secondStyle;
  // Instance 0 (no value-store owner yet).
  if (sizes.pool < kInstanceRecordBytes + 8 * kPoolOverheadDoubles) return fail(kErrExhaustedRsrc);
  rt->instanceCount = 1;
  rt->nextInstanceId = 1;
  rt->listStamp = 1;
  ForgetAllCurveStamps(rt);
  rt->drawing.instance = -1;
  rt->drawing.subplot = -1;
  InitInstanceRecord(rt, InstanceRecordAt(rt, 0), 0);
  InstanceRecordAt(rt, 0)->windowCreated = 1;
  rt->commandLineSubplot = 0;
  rt->pointerIntervalSetting = 0;
  if (int rc = ResetRuntime(rt, true); rc != 0) return fail(rc);
  // The embedded-file table; an engine too small for it leaves efopen
  // without slots (304) rather than failing the runtime.
  (void)ClearEmbeddedFiles(rt);
  return 0;
}

int ResetRuntime(RuntimeHeader* rt, bool resetCode) {
  int nameResult = InitNameTable(NameRegion(rt), rt->nameRegionSize);
  int storeResult = InitValueStore(StoreRegion(rt), rt->storeRegionSize, rt->storeOwnerWords);
  if (nameResult != 0) return nameResult;
  if (storeResult != 0) return storeResult;
  if (int rc = AddSpecialNames(RuntimeNames(rt)); rc != 0) return rc;
  InitDataPool(DataPool(rt), (int64_t{rt->poolRegionSize} -
                              int64_t{rt->instanceCount} * kInstanceRecordBytes) / 8);
  rt->currentInstance = 0;
  rt->instanceCount = 1;
  rt->nextInstanceId = 1;
  int layout = ResetSubplotLayout(rt, 0, true);
  rt->recordWordsUsed = 0;
  ForgetMakeIndex(rt);
  if (resetCode) ResetFunctionTable(RuntimeEngine(rt));
  rt->handlerRunning = 0;
  rt->drawing.run = 0;
  rt->drawing.roomHeld = 0;
  rt->activeSubplot = -1;
  rt->cursorFlag = 1;
  rt->cursorSubplot = -1;
  rt->drag.state = 0;
  for (double& v : rt->drag.values) v = 0;
  rt->drag.mask = 0;
  rt->drag.zoomBandShown = 0;
  rt->cancelRequested = 0;
  rt->drag.index = -1;
  rt->drag.outlinesShown = 0;
  rt->drag.origin[0] = 0;
  rt->drag.origin[1] = 0;
  return layout;
}

bool IsSlotShortage(int32_t code) {
  const GrowthRow* row = FindGrowthRow(code);
  return row != nullptr && row->slots;
}

int64_t RuntimeAreaFor(RuntimeHeader* rt, int32_t code) {
  if (!IsRuntimeCode(code)) return rt->engineRegionSize;
  const GrowthRow* row = FindGrowthRow(code);
  if (row == nullptr) return RuntimeRegionTotal(rt);
  switch (row->area) {
    case GrowthArea::kEngine:
      return rt->engineRegionSize;
    case GrowthArea::kAllRegions:
      return RuntimeRegionTotal(rt);
    case GrowthArea::kRecords:
      return rt->recordRegionSize;
    case GrowthArea::kStore:
      return rt->storeRegionSize;
    case GrowthArea::kStoreOwners:
      return int64_t{RuntimeStore(rt)->ownerCapacity} * 4;
    case GrowthArea::kPool:
      return rt->poolRegionSize;
    case GrowthArea::kNames:
      return rt->nameRegionSize;
  }
  return RuntimeRegionTotal(rt);
}

namespace {

// The value store takes `bytes` (a multiple of kRegionGranule) of the
// engine's region, which gives up that much of its free room
// (ShrinkEngineInstance): the regions between them move down, the store
// grows at its start (behind them, moved down whole) or at its end (kept
// apart). False, nothing changed, when the engine has not that much free.
bool MoveEngineRoomToStore(RuntimeHeader* rt, int64_t bytes) {
  if (!ShrinkEngineInstance(RuntimeEngine(rt), bytes)) return false;
  uint8_t* oldPool = PoolRegion(rt);
  uint8_t* oldStore = StoreRegion(rt);
  const auto between = static_cast<size_t>(int64_t{rt->poolRegionSize} + rt->recordRegionSize +
                                            rt->nameRegionSize);
  rt->engineRegionSize -= static_cast<uint32_t>(bytes);
  // Lowest first: every start moves down or stays.
  std::memmove(PoolRegion(rt), oldPool, between);
  rt->growth.bytesMoved += between;
  if (rt->storeOffset == 0) {
    std::memmove(StoreRegion(rt), oldStore, static_cast<size_t>(rt->storeRegionSize));
    rt->growth.bytesMoved += static_cast<uint64_t>(rt->storeRegionSize);
    ++rt->growth.storeMoves;
  }
  rt->storeRegionSize += static_cast<int32_t>(bytes);
  // Fails only for a smaller size: the store grew where it lies.
  (void)MoveValueStore(RuntimeStore(rt), StoreRegion(rt), rt->storeRegionSize, false, true);
  rt->storeOwnerWords = RuntimeStore(rt)->ownerCapacity;
  ForgetMakeIndex(rt);
  NoteDisplayListsWritten(rt);  // the lists lie elsewhere now
  return true;
}

// The engine's region takes `bytes` (a multiple of kRegionGranule) of the
// value store's free room (ShrinkValueStore) and gives it to the part that
// ran out for `code`: the regions are laid out again in the block as it
// is, as a growth lays them out. False, nothing changed, when the store
// has not that much free. May move the regions: re-read pointers.
bool MoveStoreRoomToEngine(RuntimeHeader* rt, int64_t bytes, int32_t code) {
  const int64_t total = RuntimeRegionTotal(rt);
  // The redistribution wants the size above the regions and the record
  // words in use.
  if (bytes <= int64_t{rt->recordWordsUsed} ||
      ShrinkValueStore(RuntimeStore(rt), bytes) != 0) {
    return false;
  }
  rt->storeRegionSize -= static_cast<int32_t>(bytes);
  MakeInstancePointersRelative(RuntimeEngine(rt));
  if (RedistributeRuntimeRegions(rt, kRuntimeHeaderBytes + static_cast<size_t>(total), code)) {
    return true;
  }
  // Not reached while the sizes add up; the store gets its room back.
  rt->storeRegionSize += static_cast<int32_t>(bytes);
  (void)MoveValueStore(RuntimeStore(rt), StoreRegion(rt), rt->storeRegionSize, false, true);
  return false;
}

// Offers `move` the room lacking and a quarter more, then less down to the
// room lacking, in whole granules (OfferLoan).
template <typename Move>
bool MoveRoomFor(int64_t lacking, Move move) {
  return OfferLoan(FirstLoanOffer(lacking), lacking, static_cast<int64_t>(kRegionGranule),
                   LeastOffer::kOffered, move);
}

// The room the engine takes of the value store at least (1 MB): a frame
// or a small value, whose need is seldom noted, then has room to spare.
constexpr int64_t kLeastEngineLoan = int64_t{1} << 20;

// The block grows no more: the part that ran out for `code` takes free room
// of another, so that a request of `need` bytes fits. Inside the engine the
// stacks and variable memory lend each other theirs (LendFreeEngineRoom);
// beyond that the engine takes what the value store does not use, and the
// store what the engine does not use: the room lacking and a quarter more,
// or less when that is all there is. True when room moved: the caller
// retries. May move the regions: re-read pointers.
bool LendFreeRegionRoom(RuntimeHeader* rt, int32_t code, int64_t need, EngineLendNote* lends) {
  if (IsGrowthCode(code)) {
    if (LendFreeEngineRoom(RuntimeEngine(rt), GrowthRegionOf(code), need, lends)) {
      return true;
    }
    if (code == kCodeOverflow) return false;
    // The data stack lacks the need beyond its own free room, variable
    // memory beyond its free tail (a growth of its region extends the
    // tail): a loan of the whole need failed where the store had the room
    // lacking but not the need.
    EngineContext* ctx = RuntimeEngine(rt);
    const int64_t own = code == kDataOverflow || code == kDataOverflowVar
                            ? 8 * (int64_t{ctx->dataCapacity} - ctx->dataUsed)
                        : code == kVarOverflow ? FreeVariableTailBytes(ctx)
                                               : 0;
    // A need not noted takes a quarter of the store's free room.
    const int64_t loan = need > 0 ? need - own : FreeValueStoreBytes(RuntimeStore(rt)) / 4;
    return MoveRoomFor(std::max(loan, kLeastEngineLoan),
                       [rt, code](int64_t bytes) { return MoveStoreRoomToEngine(rt, bytes, code); });
  }
  const GrowthRow* row = FindGrowthRow(code);
  if (row == nullptr || row->area != GrowthArea::kStore || need <= 0) return false;
  const int64_t lacking = need - FreeValueStoreBytes(RuntimeStore(rt));
  if (lacking <= 0) return false;
  return MoveRoomFor(lacking, [rt](int64_t bytes) { return MoveEngineRoomToStore(rt, bytes); });
}

// Room the engine keeps beside two copies of a value at the maximum for
// the work around them: frames, the stacks' least loans.
constexpr int64_t kCopiesSlack = int64_t{2} << 20;

// A value of `need` bytes that does not fit the store at the maximum takes
// the engine's free room as far as the engine keeps two copies of the value
// (a handler reads it into the data stack and its parameter) and a slack:
// the undo levels that fit beside the handlers' copies stay, where they
// went first before. True when room moved: the caller stores again.
bool LendEngineRoomBeyondCopies(RuntimeHeader* rt, int64_t need) {
  if (need <= 0) return false;
  const int64_t lacking = need - FreeValueStoreBytes(RuntimeStore(rt));
  if (lacking <= 0) return false;
  EngineContext* ctx = RuntimeEngine(rt);
  const int64_t spare =
      FreeVariableTailBytes(ctx) + 8 * (int64_t{ctx->dataCapacity} - ctx->dataUsed);
  const int64_t most = (spare - 2 * need - kCopiesSlack) / kRegionGranule * kRegionGranule;
  const auto granule = static_cast<int64_t>(kRegionGranule);
  const int64_t least = RoundUpToUnit(lacking, granule);
  if (most < least) return false;
  const int64_t first = std::min(RoundUpToUnit(lacking + lacking / 4, granule), most);
  return MoveEngineRoomToStore(rt, first) || (first > least && MoveEngineRoomToStore(rt, least));
}

}  // namespace

bool ExpandRuntimeMemory(RuntimeHeader** handle, int32_t code, int64_t areaNeed,
                         EngineLendNote* lends) {
  RuntimeHeader* rt = *handle;
  EngineContext* engine = RuntimeEngine(rt);
  // An engine failure that no larger block mends (a compile limit, a
  // request beyond any block) is reported at once; the need it noted is
  // cleared, so that no later growth is sized by it.
  if (rt->host.expandMemory == nullptr ||
      (!IsRuntimeCode(code) && !IsMendedByGrowth(engine, code))) {
    (void)TakeGrowthNeed(engine);
    return false;
  }
  // The host grows the size it is given by half. It is given the regions'
  // size, or, when the failed request noted more, the size whose growth by
  // half holds the request beside the block in use, with a quarter more
  // for its result: one growth serves it. Slots double their area, or take
  // what the caller projects when that is more, and the host is given the
  // size whose growth by half adds just that (the redistribution wants the
  // new size above the regions and the record words in use).
  const int64_t noted = TakeGrowthNeed(engine);
  int64_t need = noted > areaNeed ? noted : areaNeed;
  const uint64_t total = static_cast<uint64_t>(RuntimeRegionTotal(rt));
  size_t size = static_cast<size_t>(total + rt->recordWordsUsed);
  const GrowthRow* row = FindGrowthRow(code);
  if (need > 0 && (!IsRuntimeCode(code) || (row != nullptr && !row->slots))) {
    // One area (the engine's region, the store, the pool, the records) ran
    // out for a request of known size, and it alone takes the growth: it
    // grows by what the request needs with a quarter more, by half of
    // itself, or by an eighth of the regions, whichever is most. An area
    // that keeps running out then grows in steps in proportion to it (and
    // the block in steps in proportion to the block), while the block ends
    // near what its regions hold: grown by half of the whole block for
    // each shortage, it ended some times larger than its data (each area
    // got far more than it asked for, and the others kept what they had).
    // The renderer's scratch in the pool is asked for before a paint
    // (FigureScratchBytes), not found in the room an earlier growth left.
    const int64_t area = RuntimeAreaFor(rt, code);
    int64_t step = std::max({need + need / 4, area / 2, static_cast<int64_t>(total / 8)});
    // A store that later moves with the other regions is laid out anew,
    // with an eighth of it for its owners: it must then hold what it holds
    // now and the new value in the rest.
    if (row != nullptr && row->area == GrowthArea::kStore) step = std::max(step, need + (area + need) / 7);
    const uint64_t least = kRuntimeHeaderBytes + total + rt->recordWordsUsed +
                           static_cast<uint64_t>(step) + 2 * kRegionGranule;
    const uint64_t given = (least * 2 + 2) / 3;
    size = given > kMaxRuntimeBlock ? kMaxRuntimeBlock : static_cast<size_t>(given);
  } else if (IsSlotShortage(code)) {
    const int64_t area = RuntimeAreaFor(rt, code);
    need = std::max({need, area, kMinSlotGrowth});
    // Two granules more for the rounding of the regions' total.
    const uint64_t least = kRuntimeHeaderBytes + total + rt->recordWordsUsed +
                           static_cast<uint64_t>(need) + 2 * kRegionGranule;
    const uint64_t given = (least * 2 + 2) / 3;
    size = given > kMaxRuntimeBlock ? kMaxRuntimeBlock : static_cast<size_t>(given);
  } else if (need > 0) {
    const uint64_t least = kRuntimeHeaderBytes + total + static_cast<uint64_t>(need) +
                           static_cast<uint64_t>(need) / 4;
    const uint64_t given = (least * 2 + 2) / 3;
    if (given > size) size = given > kMaxRuntimeBlock ? kMaxRuntimeBlock : static_cast<size_t>(given);
  }
  MakeInstancePointersRelative(engine);
  RuntimeHeader* block = rt;
  rt->refusedAtMaximum = 0;
  rt->refusedBySystemHeld = 0;
  bool granted = rt->host.expandMemory(&block, &size, rt->host.expandMemoryData);
  *handle = block;
  rt = block;
  bool moved = RedistributeRuntimeRegions(rt, granted ? size : 0, code);
  if (!moved && code == kErrVarTooLargeForUndo && rt->storeGrowthRefused == 0) {
    // The engine's free room beyond what the handlers need for the value
    // comes first: the undo levels that fit beside it stay.
    if (LendEngineRoomBeyondCopies(rt, need)) return true;
    // The value may still fit once older undo levels go: the caller tries
    // again, now discarding them.
    rt->storeGrowthRefused = 1;
    return true;
  }
  // Then room that another part does not use serves: the engine's for a
  // value that does not fit without the undo levels, the store's for the
  // engine.
  EngineLendNote once;
  if (!moved && LendFreeRegionRoom(rt, code, need, lends != nullptr ? lends : &once)) return true;
  if (moved) rt->storeGrowthRefused = 0;
  if (moved) {
    char text[64];
    int32_t n = FormatExpandedMessage(size, text);
    EngineContext* ctx = RuntimeEngine(rt);
    // A notice of the growth, which has happened either way: a failed write
    // loses only the notice.
    if (FdWrite(ctx, 2, text, n) == 0) (void)FdWriteNewline(ctx, 2);
  }
  return moved;
}

bool GrewFor(RuntimeHeader** handle, int code, EngineLendNote* lends) {
  return IsMemoryOverflowCode(code) && ExpandRuntimeMemory(handle, code, 0, lends);
}

namespace {

// The regions' sizes in a block of `newSize` grown from `old` for `code`
// (`row` its growth row, or null): the region of the code takes all the
// growth and the others keep their size; a runtime code of no one region
// sizes them all anew.
RuntimeRegionSizes GrownRegionSizes(const RuntimeRegionSizes& old, size_t newSize, int32_t code,
                                    const GrowthRow* row) {
  RuntimeRegionSizes s = old;
  s.total = RegionTotal(newSize);
  const int64_t others = old.total;
  if (!IsRuntimeCode(code)) {
    s.engine = s.total - (others - old.engine);
  } else if (row == nullptr || row->area == GrowthArea::kAllRegions) {
    s = ComputeRuntimeRegionSizes(newSize);
  } else {
    switch (row->area) {
      case GrowthArea::kEngine:
      case GrowthArea::kAllRegions:
        break;  // taken above: the engine's codes are not the runtime's
      case GrowthArea::kRecords:
        s.record = s.total - (others - old.record);
        break;
      case GrowthArea::kStore:
      case GrowthArea::kStoreOwners:
        s.store = s.total - (others - old.store);
        break;
      case GrowthArea::kPool:
        s.pool = s.total - (others - old.pool);
        break;
      case GrowthArea::kNames:
        s.name = s.total - (others - old.name);
        break;
    }
  }
  return s;
}

}  // namespace

bool RedistributeRuntimeRegions(RuntimeHeader* rt, size_t newSize, int32_t code) {
  EngineContext* ctx = RuntimeEngine(rt);
  RuntimeRegionSizes old{RuntimeRegionTotal(rt), rt->engineRegionSize, rt->poolRegionSize,
                         rt->recordRegionSize, rt->nameRegionSize, rt->storeRegionSize};
  auto refuse = [&] {
    RelocateEngineInstance(ctx, 0, code);
    SetDefaultLibraryData(ctx, reinterpret_cast<uintptr_t>(&rt->libraryCallContext));
    return false;
  };
  if (static_cast<uint64_t>(old.total) + rt->recordWordsUsed >= newSize) return refuse();
  // A block that the host could not make larger than the regions already
  // are (its maximum reached) mends nothing: the caller reports its code.
  if (RegionTotal(newSize) <= old.total) return refuse();
  const GrowthRow* row = FindGrowthRow(code);
  const RuntimeRegionSizes s = GrownRegionSizes(old, newSize, code, row);
  if (s.total <= 0 || s.engine < old.engine || s.pool < old.pool || s.record < old.record ||
      s.name < old.name || s.store < old.store) {
    return refuse();
  }
  uint8_t* oldPool = PoolRegion(rt);
  uint8_t* oldRecords = reinterpret_cast<uint8_t*>(RecordRegion(rt));
  uint8_t* oldNames = NameRegion(rt);
  uint8_t* oldStore = StoreRegion(rt);
  // A store kept apart stays put while the other regions end below it;
  // when they would pass its start it goes back behind them.
  const uint64_t othersEnd = kRuntimeHeaderBytes + static_cast<uint64_t>(s.engine + s.pool +
                                                                         s.record + s.name);
  const bool storeStays = rt->storeOffset != 0 && othersEnd <= rt->storeOffset;
  if (!storeStays) rt->storeOffset = 0;
  StoreSizes(rt, s);
  // Highest region first; every start moves up or stays. A store that
  // stays keeps its owner area, and so its data where they are. No region
  // shrinks (checked above), and the moves and resizes below fail only for
  // a smaller size: their codes cannot be other than 0.
  int64_t copied = 0;
  (void)MoveValueStore(reinterpret_cast<ValueStore*>(oldStore), StoreRegion(rt), s.store,
                       row != nullptr && row->area == GrowthArea::kStoreOwners, true,
                       &copied);
  rt->growth.bytesMoved += static_cast<uint64_t>(copied);
  if (copied > 0) ++rt->growth.storeMoves;
  rt->storeOwnerWords = RuntimeStore(rt)->ownerCapacity;
  auto move = [rt](void* to, const void* from, size_t bytes) {
    if (to == from) return;
    std::memmove(to, from, bytes);
    rt->growth.bytesMoved += bytes;
  };
  move(NameRegion(rt), oldNames, static_cast<size_t>(old.name));
  // Fails only below the names' count: the region did not shrink.
  (void)ResizeNameTable(RuntimeNames(rt), s.name);
  move(RecordRegion(rt), oldRecords, size_t{rt->recordWordsUsed} * 4);
  ForgetMakeIndex(rt);
  uint8_t* oldPoolEnd = oldPool + old.pool;
  uint8_t* newPoolEnd = PoolRegion(rt) + s.pool;
  for (int32_t i = 0; i < rt->instanceCount; ++i) {
    int64_t offset = (int64_t{i} + 1) * kInstanceRecordBytes;
    move(newPoolEnd - offset, oldPoolEnd - offset, kInstanceRecordBytes);
  }
  // An open display list lies in the pool's free room: it travels too,
  // with the work a command keeps past its used part.
  const int64_t openList = rt->drawing.instance >= 0 && rt->drawing.start > 0
                               ? int64_t{rt->drawing.start} + rt->drawing.used + HeldRoomOf(rt->drawing)
                               : 0;
  // Fails only when the used blocks do not fit: the pool did not shrink.
  (void)MoveDataPool(reinterpret_cast<double*>(oldPool), DataPool(rt),
                     (s.pool - int64_t{rt->instanceCount} * kInstanceRecordBytes) / 8, openList,
                     &copied);
  rt->growth.bytesMoved += static_cast<uint64_t>(copied);
  ++rt->growth.growths;
  rt->libraryCallContext.runtime = rt;
  NoteDisplayListsWritten(rt);  // the lists lie elsewhere now
  RelocateEngineInstance(ctx, static_cast<size_t>(s.engine), GrowthRegionOf(code));
  SetDefaultLibraryData(ctx, reinterpret_cast<uintptr_t>(&rt->libraryCallContext));
  InstallAbortPoll(rt);
  return true;
}

bool PlaceValueStoreApart(RuntimeHeader* rt, uint64_t offset) {
  const uint64_t othersEnd = static_cast<uint64_t>(StoreRegion(rt) - RuntimeBytes(rt));
  if (rt->storeOffset != 0 || offset < othersEnd || offset > kMaxRuntimeBlock || offset % 8 != 0) {
    return false;
  }
  if (offset == othersEnd) return true;
  auto* from = reinterpret_cast<ValueStore*>(StoreRegion(rt));
  rt->storeOffset = offset;
  // The store's size stays: only where it lies changes.
  if (MoveValueStore(from, StoreRegion(rt), rt->storeRegionSize, false) != 0) {
    rt->storeOffset = 0;
    return false;
  }
  return true;
}

void InstallRuntimeHostServices(RuntimeHeader* rt, const RuntimeHostServices& services) {
  const RuntimeHostServices before = rt->host;
  RuntimeHostServices& host = rt->host;
  host = services;
  if (host.windowCommand == nullptr) host.windowCommand = kNullRuntimeHostServices.windowCommand;
  if (host.showMessage == nullptr) host.showMessage = kNullRuntimeHostServices.showMessage;
  if (host.variablesChanged == nullptr) {
    host.variablesChanged = kNullRuntimeHostServices.variablesChanged;
  }
  EngineContext* ctx = RuntimeEngine(rt);
  InstallAbortPoll(rt);
  if (host.clock != before.clock || host.timerArea != before.timerArea ||
      host.timerStateSize != before.timerStateSize) {
    SetHostClock(ctx, host.clock, host.timerArea, host.timerStateSize);
    rt->timerStates = host.timerArea != nullptr
                          ? host.timerArea + 3 * int64_t{host.timerStateSize}
                          : nullptr;
    // Each timer starts again on the new clock; the time read is of none.
    for (int32_t k = 0; k < kRuntimeTimerCount; ++k) (void)ReadRuntimeTimer(rt, k, true);
  }
}

const RuntimeHostServices& InstalledRuntimeHostServices(const RuntimeHeader* rt) {
  return rt->host;
}

int AddRuntimeLibrary(RuntimeHeader* rt, const LibraryFunctionRecord* table) {
  return RegisterLibraryTable(RuntimeEngine(rt), table, true);
}

void SetRuntimeTextEncoding(RuntimeHeader* rt, char letter) {
  SetTextEncoding(RuntimeEngine(rt), letter);
}

void SetGraphicsOutput(RuntimeHeader* rt, const GraphicsOutput* output) {
  rt->drawTarget.out = output != nullptr ? output : &NullGraphicsOutput();
}

void SetDrawingContext(RuntimeHeader* rt, void* context) { rt->drawTarget.user = context; }
void* GetDrawingContext(const RuntimeHeader* rt) { return rt->drawTarget.user; }

int AddWindowBuiltins(RuntimeHeader* rt) {
  if (HasWindowBuiltins(RuntimeEngine(rt), rt->plot->windowTable)) return 0;
  return RegisterLibraryTable(RuntimeEngine(rt), rt->plot->windowTable, true);
}

void SetInstanceView(RuntimeHeader* rt, int32_t instance, uint32_t view) {
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) r->view = view;
}

int32_t GetInstanceView(RuntimeHeader* rt, int32_t instance, uint32_t* view) {
  InstanceRecord* r = FindInstance(rt, instance < 0 ? rt->currentInstance : instance);
  if (r == nullptr) {
    *view = 0;
    return -1;
  }
  *view = r->view;
  return rt->currentInstance;
}

void SetRuntimeCompilerOptions(RuntimeHeader* rt, int32_t level, bool discardAssertions) {
  SetCompilerOptimization(RuntimeEngine(rt), level, discardAssertions);
}

void SetRuntimePrivateAccess(RuntimeHeader* rt, bool on) {
  SetPrivateFunctionAccess(RuntimeEngine(rt), on);
}

void SetDefaultSandbox(RuntimeHeader* rt, bool on) { rt->defaultSandbox = on ? 1 : 0; }
bool GetDefaultSandbox(const RuntimeHeader* rt) { return rt->defaultSandbox != 0; }

void SetInstanceSandbox(RuntimeHeader* rt, int32_t instance, bool on) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  uint8_t value = on ? 1 : 0;
  if (r->sandbox != value) r->flagWord |= kInstanceMenuStale;
  r->sandbox = value;
}

int32_t IsInstanceSandboxed(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r != nullptr && r->sandbox != 0 ? 1 : 0;
}

void SetPointerEventInterval(RuntimeHeader* rt, double seconds) {
  rt->pointerIntervalSetting = seconds;
}

double ReadRuntimeTimer(RuntimeHeader* rt, int32_t k, bool reset) {
  if (rt->host.clock == nullptr || rt->timerStates == nullptr) return 0;
  return rt->host.clock(rt->timerStates + int64_t{k} * rt->host.timerStateSize, 0,
                        reset ? 1 : 0);
}

void SetRuntimeDisplayFormat(RuntimeHeader* rt, char style, int32_t precision, char imaginaryUnit,
                             bool loose, int32_t pageLength, bool paging) {
  SetDisplayFormat(RuntimeEngine(rt), style, precision, imaginaryUnit, loose, pageLength, paging);
}

void GetRuntimeDisplayFormat(RuntimeHeader* rt, char* style, int32_t* precision,
                             char* imaginaryUnit, bool* loose, int32_t* pageLength, bool* paging) {
  GetDisplayFormat(RuntimeEngine(rt), style, precision, imaginaryUnit, loose, pageLength, paging);
}

int GetRuntimeDataBlock(RuntimeHeader* rt, const char* name, int32_t bytes, void** data) {
  return GetNamedDataBlock(RuntimeEngine(rt), name, bytes, data);
}

void SetRuntimeLibrarySelector(RuntimeHeader* rt, LibraryFunction function, uintptr_t selector) {
  SetLibrarySelector(RuntimeEngine(rt), function, selector);
}

int32_t AllocateRuntimeFd(RuntimeHeader* rt, int32_t count) {
  return AllocateFd(RuntimeEngine(rt), count);
}

int ListRuntimeVariables(RuntimeHeader* rt, int32_t fd, bool showKind, bool globalsOnly) {
  return ListVariablesToFd(RuntimeEngine(rt), fd, showKind, globalsOnly);
}

void GetPoolScratchBuffer(RuntimeHeader* rt, void** address, int64_t* bytes) {
  double* payload = nullptr;
  GetDataPoolFreeSpace(DataPool(rt), &payload, bytes);
  *address = payload;
}

bool GrowRuntimeBuffer(RuntimeHeader** block, size_t* size, void* hostData) {
  auto* host = static_cast<RuntimeHost*>(hostData);
  size_t maximum = UsableSize(host->maxBlockSize);
  // The block held counts too, not only the regions' size the runtime
  // gives (a little less): at the maximum nothing grows.
  if (*size >= maximum || host->blockSize >= maximum) {
    (*block)->refusedAtMaximum = static_cast<uint32_t>(maximum);  // UsableSize: below 2 GiB
    (*block)->maximumAdvice = host->maximumAdvice;
    return false;
  }
  if (host->reallocate == nullptr) return false;
  uint64_t grown = static_cast<uint64_t>(*size) * 3 / 2;
  size_t newSize = grown > maximum ? maximum : static_cast<size_t>(grown);
  if (newSize <= host->blockSize) return false;
  void* moved = host->reallocate(host, newSize);
  if (moved == nullptr) {
    // UsableSize: both below 2 GiB, so below 65,536 units; a block of
    // less than one unit still counts one.
    const size_t held = host->blockSize >> kSystemRefusalShift;
    (*block)->refusedBySystemHeld = static_cast<uint16_t>(held > 0 ? held : 1);
    (*block)->refusedBySystemMaximum = static_cast<uint16_t>(maximum >> kSystemRefusalShift);
    return false;
  }
  host->block = moved;
  host->blockSize = newSize;
  *block = static_cast<RuntimeHeader*>(moved);
  *size = newSize;
  return true;
}

int32_t FormatMemoryMaximumNote(const RuntimeHeader* rt, char* out, int32_t capacity,
                                bool sentence) {
  static constexpr char kFront[] = "the memory is at its maximum, ";
  static constexpr char kSentenceFront[] = "The memory is at its maximum, ";
  static_assert(sizeof kFront == sizeof kSentenceFront);
  if (capacity > 0) out[0] = '\0';
  if (rt->refusedAtMaximum == 0 && rt->refusedBySystemHeld != 0) {
    // Below the maximum the system is what ran out, as the console says.
    static constexpr char kSystem[] = "the system gives no more memory: the block holds ";
    static constexpr char kSystemSentence[] = "The system gives no more memory: the block holds ";
    static constexpr char kOf[] = " of its maximum ";
    static_assert(sizeof kSystem == sizeof kSystemSentence);
    // The front, two sizes of at most 24 bytes each, the joint and the NUL.
    if (capacity < static_cast<int32_t>(sizeof kSystem + sizeof kOf) + 48) return 0;
    std::memcpy(out, sentence ? kSystemSentence : kSystem, sizeof kSystem - 1);
    int32_t n = AppendBlockSize(uint64_t{rt->refusedBySystemHeld} << kSystemRefusalShift, out,
                                sizeof kSystem - 1);
    std::memcpy(out + n, kOf, sizeof kOf - 1);
    n = AppendBlockSize(uint64_t{rt->refusedBySystemMaximum} << kSystemRefusalShift, out,
                        n + static_cast<int32_t>(sizeof kOf - 1));
    out[n] = '\0';
    return n;
  }
  // The front, a size of at most 24 bytes and the NUL.
  if (rt->refusedAtMaximum == 0 || capacity < static_cast<int32_t>(sizeof kFront) + 24) return 0;
  std::memcpy(out, sentence ? kSentenceFront : kFront, sizeof kFront - 1);
  const int32_t n = AppendBlockSize(rt->refusedAtMaximum, out, sizeof kFront - 1);
  out[n] = '\0';
  return n;
}

}  // namespace qel
