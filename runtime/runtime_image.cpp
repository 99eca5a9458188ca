// Saving and restoring the runtime image: the header, the items in their
// order, the region checks with growth, and the checks of every restored
// item before the runtime uses it.
#include "runtime/runtime_image.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/curve_stamps.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/make_index.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// Records, slots and cells are stored as they lie in a little-endian memory.
static_assert(std::endian::native == std::endian::little,
              "the image stores records and cells as they lie in memory");

constexpr int32_t kMaxActionMode = 5;  // 1 manipulate .. 5 select
// The largest count an image may carry for anything that lies in the block.
constexpr int64_t kMaxImageBytes = static_cast<int64_t>(kMaxRuntimeBlock);
// A deflate stream inflates to at most 1,032 times its length (a 258-byte
// match in one bit per symbol, at best): what the image's items unpack to
// is bounded by its stored length times this.
constexpr int64_t kMaxInflation = 1032;

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

// A PlotStyle field by field (28 bytes); auxFlags is never stored.
void PutStyle(uint8_t* p, const PlotStyle& s) {
  PutU32(p, static_cast<uint32_t>(s.lineWidth));
  PutU32(p + 4, static_cast<uint32_t>(s.markerSize));
  p[8] = static_cast<uint8_t>(s.lineStyle);
  p[9] = static_cast<uint8_t>(s.marker);
  p[10] = s.flags;
  p[11] = 0;
  PutU32(p + 12, s.color);
  PutU32(p + 16, s.fillColor);
  PutU32(p + 20, s.markerEdgeColor);
  PutU32(p + 24, s.markerFaceColor);
}
PlotStyle GetStyle(const uint8_t* p) {
  PlotStyle s{};
  s.lineWidth = GetI32(p);
  s.markerSize = GetI32(p + 4);
  s.lineStyle = static_cast<char>(p[8]);
  s.marker = static_cast<char>(p[9]);
  s.flags = p[10];
  s.color = GetU32(p + 12);
  s.fillColor = GetU32(p + 16);
  s.markerEdgeColor = GetU32(p + 20);
  s.markerFaceColor = GetU32(p + 24);
  return s;
}

// The header's fields, decoded.
struct ImageHeader {
  uint32_t hostValue;
  int32_t hostTextBytes;
  int32_t poolBytes;
  int32_t instanceCount;
  int32_t recordWords;
  int32_t nameBytes;
  int32_t storeRegionBytes;
  ValueStoreSummary store;
  int32_t currentInstance;
  int32_t nextInstanceId;
  uint8_t defaultSandbox;
  int32_t actionMode;
  PlotStyle secondStyle;
  PlotStyle thirdStyle;
  uint8_t highlight;
  uint8_t zoomBandShown;
};

void EncodeHeader(const ImageHeader& h, uint8_t* p) {
  std::memset(p, 0, kRuntimeImageHeaderBytes);
  PutU32(p + kImageHostValue, h.hostValue);
  PutU32(p + kImageHostTextBytes, static_cast<uint32_t>(h.hostTextBytes));
  PutU32(p + kImagePoolBytes, static_cast<uint32_t>(h.poolBytes));
  PutU32(p + kImageInstanceCount, static_cast<uint32_t>(h.instanceCount));
  PutU32(p + kImageRecordWords, static_cast<uint32_t>(h.recordWords));
  PutU32(p + kImageNameBytes, static_cast<uint32_t>(h.nameBytes));
  PutU32(p + kImageStoreRegionBytes, static_cast<uint32_t>(h.storeRegionBytes));
  PutU32(p + kImageStoreOwnerBytes, static_cast<uint32_t>(h.store.ownerBytes));
  PutU32(p + kImageStoreUsedCells, static_cast<uint32_t>(h.store.usedCells));
  PutU32(p + kImageStoreOwnerCount, static_cast<uint32_t>(h.store.ownerCount));
  PutU32(p + kImageCurrentInstance, static_cast<uint32_t>(h.currentInstance));
  PutU32(p + kImageNextInstanceId, static_cast<uint32_t>(h.nextInstanceId));
  p[kImageDefaultSandbox] = h.defaultSandbox;
  PutU32(p + kImageActionMode, static_cast<uint32_t>(h.actionMode));
  PutStyle(p + kImageSecondStyle, h.secondStyle);
  PutStyle(p + kImageThirdStyle, h.thirdStyle);
  p[kImageHighlight] = h.highlight;
  p[kImageZoomBandShown] = h.zoomBandShown;
}

ImageHeader DecodeHeader(const uint8_t* p) {
  ImageHeader h{};
  h.hostValue = GetU32(p + kImageHostValue);
  h.hostTextBytes = GetI32(p + kImageHostTextBytes);
  h.poolBytes = GetI32(p + kImagePoolBytes);
  h.instanceCount = GetI32(p + kImageInstanceCount);
  h.recordWords = GetI32(p + kImageRecordWords);
  h.nameBytes = GetI32(p + kImageNameBytes);
  h.storeRegionBytes = GetI32(p + kImageStoreRegionBytes);
  h.store.ownerBytes = GetI32(p + kImageStoreOwnerBytes);
  h.store.usedCells = GetI32(p + kImageStoreUsedCells);
  h.store.ownerCount = GetI32(p + kImageStoreOwnerCount);
  h.currentInstance = GetI32(p + kImageCurrentInstance);
  h.nextInstanceId = GetI32(p + kImageNextInstanceId);
  h.defaultSandbox = p[kImageDefaultSandbox];
  h.actionMode = GetI32(p + kImageActionMode);
  h.secondStyle = GetStyle(p + kImageSecondStyle);
  h.thirdStyle = GetStyle(p + kImageThirdStyle);
  h.highlight = p[kImageHighlight];
  h.zoomBandShown = p[kImageZoomBandShown];
  return h;
}

// Counts that no sound image carries: negative, beyond the block, or not
// of the shape their items have.
// Bytes the header says the items unpack to (the engine image aside).
int64_t ImageItemBytes(const ImageHeader& h) {
  return int64_t{h.hostTextBytes} + h.poolBytes + int64_t{h.instanceCount} * kInstanceRecordBytes +
         int64_t{h.recordWords} * 4 + h.nameBytes + h.store.ownerBytes +
         int64_t{h.store.usedCells} * 8;
}

// Counts that a block can hold at all and, when the image's stored length
// is known (imageBytes above 0), that its items can unpack to: a damaged
// header is refused before any growth is asked for.
bool IsHeaderSound(const ImageHeader& h, int64_t imageBytes) {
  const int64_t maxInstances = kMaxImageBytes / kInstanceRecordBytes;
  const bool counts = h.hostTextBytes >= 0 && h.hostTextBytes <= kMaxImageHostTextBytes &&
         h.poolBytes >= 8 && h.poolBytes % 8 == 0 && h.instanceCount >= 1 &&
         h.instanceCount <= maxInstances && h.recordWords >= 0 &&
         h.recordWords <= kMaxImageBytes / 4 && h.nameBytes >= kNameTableHeaderBytes &&
         (h.nameBytes - kNameTableHeaderBytes) % kNameSlotBytes == 0 &&
         h.storeRegionBytes >= 0 && h.store.ownerBytes >= 4 * kValueStoreHeaderWords &&
         h.store.ownerBytes % 4 == 0 && h.store.usedCells >= 0 &&
         h.store.usedCells <= kMaxImageBytes / 8 && h.store.ownerCount >= 0 &&
         h.store.ownerCount <= h.instanceCount && h.currentInstance >= 0 &&
         h.nextInstanceId >= 1 && h.currentInstance < h.nextInstanceId &&
         h.defaultSandbox <= 1 && h.actionMode >= 1 && h.actionMode <= kMaxActionMode &&
         h.highlight <= 1 && h.zoomBandShown <= 1 && h.nameBytes <= kMaxImageBytes &&
         h.storeRegionBytes <= kMaxImageBytes && h.store.ownerBytes <= kMaxImageBytes;
  if (!counts || ImageItemBytes(h) > kMaxImageBytes) return false;
  return imageBytes <= 0 || ImageItemBytes(h) <= imageBytes * kMaxInflation;
}

// Writes one item per call; the first failure sticks. Empty items are not
// written (and not read).
struct ItemWriter {
  RuntimeImageWrite write;
  void* user;
  bool ok = true;
  void Item(const void* data, int64_t bytes) {
    if (!ok || bytes == 0) return;
    ok = bytes > 0 && bytes <= INT32_MAX && write(data, static_cast<int32_t>(bytes), user);
  }
};

// The value store's callbacks over the item writer and reader.
bool StoreWrite(const void* bytes, size_t length, void* data) {
  auto* out = static_cast<ItemWriter*>(data);
  out->Item(bytes, static_cast<int64_t>(length));
  return out->ok;
}
struct ItemReader {
  RuntimeImageRead read;
  void* user;
  bool Item(void* data, int64_t bytes) const {
    if (bytes == 0) return true;
    return bytes > 0 && bytes <= INT32_MAX && read(data, static_cast<int32_t>(bytes), user);
  }
};
bool StoreRead(void* bytes, size_t length, void* data) {
  return static_cast<const ItemReader*>(data)->Item(bytes, static_cast<int64_t>(length));
}

// Runs, for every instance in record order, its handlers of `kind` in
// record order until one fails (failures are reported by the handler call);
// with `redraw` an instance for which one ran is redrawn. True when any ran.
bool RunHandlersOfEveryInstance(RuntimeHeader** handle, int32_t kind, const char* name,
                                bool redraw) {
  bool any = false;
  for (int32_t i = 0; i < (*handle)->instanceCount; ++i) {
    const int32_t instance = InstanceRecordAt(*handle, i)->id;
    int32_t h = 0;
    if (FindInstanceHeaderRecord(*handle, instance, &h) != 0) continue;
    bool ran = false;
    int32_t p = -1;
    while (NextRecordOfKind(*handle, instance, &p, kind) == 0) {
      HandlerCall call;
      call.instance = instance;
      call.descriptor = p - h + kDescriptorAt;
      call.kind = kind;
      call.name = name;
      ran = true;
      if (CallHandler(handle, call) != 0) break;
      if (FindInstanceHeaderRecord(*handle, instance, &h) != 0) break;
    }
    if (ran && redraw) (void)RedrawInstance(handle, instance);
    any = any || ran;
  }
  return any;
}

// The idle fields a restore gives an instance.
void SetRestoredIdleFields(RuntimeHeader* rt, InstanceRecord* r) {
  int32_t p = -1;
  r->idleState =
      NextRecordOfKind(rt, r->id, &p, Kind(AppRecordKind::kIdle)) == 0 ? kIdleOn : kIdleOff;
  r->nextIdleTime = -1;
  r->lastIdleTime = -1;
  r->idleMode = 0;
}

struct IdleFields {
  int32_t state, mode;
  double next, last;
};

// The used doubles of a compacted pool.
int32_t UsedPoolDoubles(double* pool) {
  double* free = CompactDataPool(pool);
  if (free == nullptr) return DataPoolLength(pool);
  return static_cast<int32_t>(free - (pool + 1)) - kPoolBlockHeaderDoubles;
}

void SetPoolLength(double* pool, int32_t length) {
  std::memcpy(reinterpret_cast<uint8_t*>(pool), &length, 4);
}

}  // namespace

bool IsBareExtensionName(const char* name, int32_t length) {
  if (length < 1 || length > kMaxExtensionNameBytes) return false;
  for (int32_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The current instance's extensions as an item: their count of bytes,
// then each name followed by ";". kIllegal for more than an image holds or
// a name that is not bare.
int WriteExtensionList(RuntimeHeader* rt, ItemWriter* out) {
  char extensions[kMaxExtensionListBytes];
  int32_t listBytes = 0;
  for (int32_t k = 0;; ++k) {
    const char* name = nullptr;
    int32_t length = 0;
    if (GetExtensionName(rt, rt->currentInstance, k, &name, &length) != 0) break;
    if (k >= kMaxImageExtensions || !IsBareExtensionName(name, length)) return kIllegal;
    std::memcpy(extensions + listBytes, name, static_cast<size_t>(length));
    listBytes += length;
    extensions[listBytes++] = ';';
  }
  uint8_t count[4];
  PutU32(count, static_cast<uint32_t>(listBytes));
  out->Item(count, 4);
  out->Item(extensions, listBytes);
  return 0;
}

// The instance records, lowest first, their idle fields as a restore sets
// them (so that saving a restored runtime gives the same bytes); the live
// fields come back after the write. They wait in the pool's free space,
// which the pool item does not hold; without room there the live fields
// are written.
void WriteInstanceRecords(RuntimeHeader* rt, ItemWriter* out) {
  void* room = nullptr;
  int64_t roomBytes = 0;
  GetPoolScratchBuffer(rt, &room, &roomBytes);
  auto* kept = static_cast<IdleFields*>(room);
  const bool normalise =
      kept != nullptr && roomBytes / static_cast<int64_t>(sizeof(IdleFields)) >= rt->instanceCount;
  for (int32_t i = 0; normalise && i < rt->instanceCount; ++i) {
    InstanceRecord* r = InstanceRecordAt(rt, i);
    kept[i] = {r->idleState, r->idleMode, r->nextIdleTime, r->lastIdleTime};
    SetRestoredIdleFields(rt, r);
  }
  out->Item(InstanceRecordAt(rt, rt->instanceCount - 1),
            int64_t{rt->instanceCount} * kInstanceRecordBytes);
  for (int32_t i = 0; normalise && i < rt->instanceCount; ++i) {
    InstanceRecord* r = InstanceRecordAt(rt, i);
    r->idleState = kept[i].state;
    r->idleMode = kept[i].mode;
    r->nextIdleTime = kept[i].next;
    r->lastIdleTime = kept[i].last;
  }
}

}  // namespace

int SaveRuntimeImage(RuntimeHeader** handle, const RuntimeImageSave& save) {
  // 1. Every declared function compiled, growing on the overflow codes.
  if (int rc = RetryAfterGrowth(
          handle, [handle] { return CompilePendingFunctions(RuntimeEngine(*handle), true); });
      rc != 0 && rc != kFunNotFound) {
    return rc;
  }
  // 2. beforedump handlers.
  bool ran = RunHandlersOfEveryInstance(handle, Kind(AppRecordKind::kBeforeDump), "beforedump",
                                        true);
  RuntimeHeader* rt = *handle;
  // 3. The window sizes the host reports.
  if (rt->host.windowCommand != nullptr) {
    for (int32_t i = 0; i < rt->instanceCount; ++i) {
      InstanceRecord* r = InstanceRecordAt(rt, i);
      int32_t width = 0;
      int32_t height = 0;
      if (rt->host.windowCommand(rt, r->id, 's', nullptr, &width, &height, r->view, rt->host.windowData) !=
          0) {
        r->windowWidth = width;
        r->windowHeight = height;
      }
    }
  }
  // 4. History.
  if (save.discardHistory) ResetAllHistories(RuntimeStore(rt));
  // 5. Without a writer nothing more.
  if (save.write == nullptr) return 0;
  // 6. Where the image starts.
  int64_t start = -1;
  if (save.position != nullptr && !save.position(0, &start, save.user)) return kIoErr;
  // 7. The header and the items.
  EndInstanceDrawing(rt);
  double* pool = DataPool(rt);
  const int32_t usedDoubles = UsedPoolDoubles(pool);
  ImageHeader h{};
  h.hostValue = save.hostValue;
  h.hostTextBytes = save.hostText != nullptr && save.hostTextLength > 0 ? save.hostTextLength : 0;
  h.poolBytes = 8 * (1 + usedDoubles);
  h.instanceCount = rt->instanceCount;
  h.recordWords = static_cast<int32_t>(rt->recordWordsUsed);
  h.nameBytes = GetNameTableBytesUsed(RuntimeNames(rt));
  h.storeRegionBytes = rt->storeRegionSize;
  SummarizeValueStore(RuntimeStore(rt), &h.store);
  h.currentInstance = rt->currentInstance;
  h.nextInstanceId = rt->nextInstanceId;
  h.defaultSandbox = rt->defaultSandbox;
  h.actionMode = rt->actionMode;
  h.secondStyle = rt->secondStyle;
  h.thirdStyle = rt->thirdStyle;
  h.highlight = rt->highlight;
  h.zoomBandShown = rt->drag.zoomBandShown;
  uint8_t header[kRuntimeImageHeaderBytes];
  EncodeHeader(h, header);

  ItemWriter out{save.write, save.user};
  out.Item(header, kRuntimeImageHeaderBytes);
  // 2, 3. The current instance's extensions.
  if (int rc = WriteExtensionList(rt, &out); rc != 0) return rc;
  // 4. The engine.
  if (out.ok && SaveEngineImage(RuntimeEngine(rt), save.write, save.position, save.user) != 0) {
    out.ok = false;
  }
  // 5. The pool's used part, its length word giving the used length (as a
  // restore sets it before growing the pool to its region).
  {
    const int32_t length = DataPoolLength(pool);
    SetPoolLength(pool, usedDoubles);
    out.Item(pool, h.poolBytes);
    SetPoolLength(pool, length);
  }
  // 6. The instance records.
  WriteInstanceRecords(rt, &out);
  // 7, 8. Records and names.
  out.Item(AppRecords(rt), int64_t{h.recordWords} * 4);
  {
    // The name table's capacity word as a restore finds it: its count.
    NameTable* names = RuntimeNames(rt);
    const int32_t capacity = names->capacity;
    names->capacity = names->count;
    out.Item(NameRegion(rt), h.nameBytes);
    names->capacity = capacity;
  }
  // 9, 10. The value store.
  if (out.ok && SaveValueStore(RuntimeStore(rt), h.store, &StoreWrite, &out) != 0) out.ok = false;
  // 11, 12. The host text and the start position.
  out.Item(save.hostText, h.hostTextBytes);
  uint8_t position[4];
  PutU32(position, static_cast<uint32_t>(start & 0xFFFFFFFF));
  out.Item(position, 4);
  if (!out.ok) return kIoErr;
  // 8. restore handlers, as after a restore.
  ran = RunHandlersOfEveryInstance(handle, Kind(AppRecordKind::kRestore), "restore", true) || ran;
  return ran ? kResultRepaint : 0;
}

namespace {

// The checks of the items read after the engine: each item must describe a
// state the runtime's code can work on without leaving its regions.
class RestoredState {
 public:
  RestoredState(RuntimeHeader* rt, const ImageHeader& h) : rt_(rt), h_(h) {}

  // The pool's used blocks tile the area the image gave them, each an
  // instance's list, one per instance.
  bool Pool() const {
    double* pool = DataPool(rt_);
    const int64_t used = h_.poolBytes / 8 - 1;
    if (used > INT32_MAX || DataPoolLength(pool) != used) return false;
    SetPoolLength(pool, static_cast<int32_t>(used));
    if (!IsDataPoolValid(pool)) return false;
    // One list per instance at most, which bounds the owner comparisons.
    int64_t blocks = 0;
    for (int32_t b = 0; b < used; b += static_cast<int32_t>(std::abs(pool[1 + b]))) {
      if (++blocks > h_.instanceCount) return false;
    }
    for (int32_t b = 0; b < used;) {
      const double size = pool[1 + b];
      if (!(size >= kPoolBlockHeaderDoubles && size <= static_cast<double>(used - b))) return false;
      const double owner = pool[2 + b];
      if (!(owner >= 0 && owner < h_.nextInstanceId) || owner != static_cast<int32_t>(owner)) {
        return false;
      }
      for (int32_t a = 0; a < b;) {
        if (pool[2 + a] == owner) return false;
        a += static_cast<int32_t>(pool[1 + a]);
      }
      b += static_cast<int32_t>(size);
    }
    reinterpret_cast<uint8_t*>(pool)[4] = 1;  // compacted
    return true;
  }

  // Distinct ids below nextInstanceId, instance 0 first.
  bool InstanceIds() const {
    for (int32_t i = 0; i < h_.instanceCount; ++i) {
      const int32_t id = InstanceRecordAt(rt_, i)->id;
      if (id < 0 || id >= h_.nextInstanceId || (i == 0) != (id == 0)) return false;
      for (int32_t j = 0; j < i; ++j) {
        if (InstanceRecordAt(rt_, j)->id == id) return false;
      }
    }
    return true;
  }

  // Records tile the stream; each instance's records follow its one header
  // record, whose code handle names a library of the restored engine.
  bool Records() const {
    const uint32_t* w = AppRecords(rt_);
    const int64_t words = h_.recordWords;
    const EngineContext* ctx = RuntimeEngine(rt_);
    constexpr int32_t kHeader = Kind(AppRecordKind::kInstanceHeader);
    AppRecord r;
    for (int64_t p = 0; p < words; p = r.next) {
      if (!ReadAppRecord(w, words, p, &r) || r.kind < kFirstStoredKind ||
          r.kind > kLastStoredKind) {
        return false;
      }
      if (p == 0 && r.kind != kHeader) return false;
      if (r.kind == kHeader) {
        if (r.length != kInstanceHeaderWords) return false;
        const auto id = static_cast<int32_t>(w[p + kHeaderInstanceAt]);
        const auto library = static_cast<int32_t>(w[p + kHeaderCodeHandleAt]);
        if (FindInstance(rt_, id) == nullptr || !IsLibraryAt(ctx, library)) {
          return false;
        }
        // Records before p passed these checks already.
        AppRecord earlier;
        for (int64_t q = 0; q < p && ReadAppRecord(w, words, q, &earlier); q = earlier.next) {
          if (earlier.kind == kHeader &&
              w[q + kHeaderInstanceAt] == w[p + kHeaderInstanceAt]) {
            return false;
          }
        }
      }
    }
    return true;
  }

  // The positions an instance record holds lie inside its own records.
  bool InstancePositions() {
    for (int32_t i = 0; i < h_.instanceCount; ++i) {
      InstanceRecord* r = InstanceRecordAt(rt_, i);
      int32_t header = 0;
      limit_ = FindInstanceHeaderRecord(rt_, r->id, &header) == 0
                   ? static_cast<int64_t>(h_.recordWords) - header
                   : 0;
      if (r->gridRows < 1 || r->gridCols < 1 || r->gridRows > kMaxSubplots ||
          r->gridCols > kMaxSubplots || r->gridRows * r->gridCols > kMaxSubplots ||
          r->hoverSubplot < -1 || r->hoverSubplot >= kMaxSubplots || r->editSubplot < -1 ||
          r->editSubplot >= kMaxSubplots || r->freeLayout < 0 || r->freeLayout > 1) {
        return false;
      }
      if (r->compilingDescriptor > limit_ ||
          (r->language != kNoLanguage && !Inside(r->language))) {
        return false;
      }
      for (const SubplotRecord& s : r->subplots) {
        if (s.plotId != kPlotNone && s.plotId != kPlotUnmatched && !Inside(s.plotId)) return false;
        if (s.drawHandler >= 0 && !Inside(s.drawHandler)) return false;
        for (int32_t m : s.mouseHandlers) {
          if (m >= 0 && !Inside(m)) return false;
        }
      }
    }
    return true;
  }

  // Every owner of the store is an instance.
  bool StoreOwners() {
    int32_t owners = 0;
    for (int32_t i = 0; i < h_.instanceCount; ++i) {
      if (HasValueStoreOwner(RuntimeStore(rt_), InstanceRecordAt(rt_, i)->id)) ++owners;
    }
    return owners == RuntimeStore(rt_)->ownerCount && owners == h_.store.ownerCount;
  }

  // Names: the count the image gave, ids in range, names terminated.
  bool Names() const {
    const NameTable* names = RuntimeNames(rt_);
    if (names->count != (h_.nameBytes - kNameTableHeaderBytes) / kNameSlotBytes) return false;
    for (int32_t i = 0; i < names->count; ++i) {
      const NameTableSlot& slot = names->slots[i];
      if (slot.id < kMinNameId || slot.id > kMaxNameId || slot.name[0] == '\0') return false;
    }
    return true;
  }

 private:
  bool Inside(int64_t position) const { return position >= 0 && position < limit_; }

  RuntimeHeader* rt_;
  const ImageHeader& h_;
  int64_t limit_ = 0;
};

// The saved values of the store's used blocks, for the engine's check.
struct StoreValues {
  const ValueStore* store;
  int32_t block = 0;
};
bool NextStoreValue(void* user, const Cell** value, int64_t* cells) {
  auto* s = static_cast<StoreValues*>(user);
  const uint64_t* data = nullptr;
  int32_t length = 0;
  if (!NextUsedValueBlock(s->store, &s->block, &data, &length)) return false;
  *value = reinterpret_cast<const Cell*>(data);
  *cells = length;
  return true;
}

// Leaves nothing of a restore that failed once the overwriting began:
// every application gone, instance 0 as at creation, the engine at its
// base frame.
int AbandonRuntimeRestore(RuntimeHeader* rt) {
  EngineContext* ctx = RuntimeEngine(rt);
  (void)UnwindFrames(ctx, 0);
  rt->instanceCount = 1;
  InitInstanceRecord(rt, InstanceRecordAt(rt, 0), 0);
  InstanceRecordAt(rt, 0)->windowCreated = 1;
  rt->drawing.instance = -1;
  rt->drawing.subplot = -1;
  rt->commandLineSubplot = 0;
  (void)ResetRuntime(rt, true);
  return kErrInit;
}

// Extensions: bare names, a bounded list, each checked before the host
// loads any of them.
int LoadImageExtensions(RuntimeHeader** handle, const RuntimeImageRestore& restore,
                        const ItemReader& in) {
  uint8_t countBytes[4];
  if (!in.Item(countBytes, 4)) return kEof;
  const int32_t listBytes = GetI32(countBytes);
  if (listBytes < 0 || listBytes > kMaxExtensionListBytes) return kErrInit;
  char list[kMaxExtensionListBytes];
  if (!in.Item(list, listBytes)) return kEof;
  if (listBytes > 0) {
    if (restore.loader == nullptr) return kIllegal;
    if (list[listBytes - 1] != ';') return kErrInit;
    int32_t names = 0;
    for (int32_t start = 0; start < listBytes; ++names) {
      int32_t end = start;
      while (list[end] != ';') ++end;
      if (names >= kMaxImageExtensions || !IsBareExtensionName(list + start, end - start)) {
        return kErrInit;
      }
      start = end + 1;
    }
    for (int32_t start = 0; start < listBytes;) {
      int32_t end = start;
      while (list[end] != ';') ++end;
      if (int rc = restore.loader(*handle, list + start, end - start, restore.loaderData);
          rc != 0) {
        return rc;
      }
      start = end + 1;
    }
  }
  return 0;
}

// The regions must hold the items; they grow before anything is
// overwritten, each that is short by what it lacks.
int GrowRegionsForImage(RuntimeHeader** handle, const ImageHeader& h) {
  for (;;) {
    RuntimeHeader* rt = *handle;
    int code = 0;
    int64_t lacking = 0;
    const int64_t poolNeed = int64_t{h.instanceCount} * kInstanceRecordBytes + h.poolBytes +
                             8 * (kPoolOverheadDoubles - 1);
    const int64_t nameNeed =
        NameRegionBytesFor((h.nameBytes - kNameTableHeaderBytes) / kNameSlotBytes);
    if (poolNeed > rt->poolRegionSize) {
      code = kErrPlotOverflow;
      lacking = poolNeed - rt->poolRegionSize;
    } else if (int64_t{h.recordWords} * 4 > rt->recordRegionSize) {
      code = kErrNotEnoughMemForZVFile;
      lacking = int64_t{h.recordWords} * 4 - rt->recordRegionSize;
    } else if (nameNeed > rt->nameRegionSize) {
      code = kErrTooSmallNameBuf;
      lacking = nameNeed - rt->nameRegionSize;
    } else {
      code = RestoreValueStore(RuntimeStore(rt), h.store, nullptr, nullptr);
      lacking = ValueStoreBytesFor(h.store) - rt->storeRegionSize;
    }
    if (code == 0) return 0;
    // Sound counts that the largest block cannot hold: refused as damaged.
    if (!ExpandRuntimeMemory(handle, code, lacking > 0 ? lacking : 0)) return kErrInit;
  }
}

// The engine, read again from its start (engineStart) after growing its
// region. Its counts are first held against what the stored image can
// unpack to, so that a damaged engine header asks for no growth.
int RestoreImageEngine(RuntimeHeader** handle, const RuntimeImageRestore& restore,
                       const ItemReader& in, const ImageHeader& h, bool canSeek,
                       int64_t engineStart) {
  if (canSeek && restore.imageBytes > 0) {
    uint8_t engineHeader[kImageHeaderBytes];
    if (!in.Item(engineHeader, kImageHeaderBytes)) return kEof;
    const int64_t unpacked = ImageItemBytes(h) + EngineImageBodyBytes(engineHeader);
    if (unpacked > restore.imageBytes * kMaxInflation) return kErrInit;
    int64_t back = engineStart;
    if (!restore.position(1, &back, restore.user)) return kEof;
  }
  for (;;) {
    const int rc = RestoreEngineImage(RuntimeEngine(*handle), restore.read, restore.user);
    if (rc == 0) return 0;
    if (rc == kInit) return AbandonRuntimeRestore(*handle);
    const bool engineRegion = rc >= kStackOverflow && rc <= kCodeOverflow;
    if (!engineRegion || !canSeek) return rc;
    // An engine image that the largest block cannot hold is damaged.
    if (!ExpandRuntimeMemory(handle, rc)) return kErrInit;
    int64_t back = engineStart;
    if (!restore.position(1, &back, restore.user)) return kEof;
  }
}

// The value store, its references and its values. The bitmap of block
// starts lies in the engine's free data space or, when that is too small,
// in the pool's free space; without room in either the store is refused.
bool RestoreImageStore(RuntimeHeader* rt, const ImageHeader& h, const ItemReader& in,
                       RestoredState& check) {
  ItemReader reader = in;
  ValueStore* store = RuntimeStore(rt);
  EngineContext* ctx = RuntimeEngine(rt);
  auto* scratch = reinterpret_cast<uint64_t*>(ctx->dataBase + ctx->dataUsed);
  int64_t scratchBits = (int64_t{ctx->dataCapacity} - ctx->dataUsed) * 64;
  const int64_t needBits = int64_t{h.store.usedCells} + 1;
  if (scratchBits < needBits) {
    void* room = nullptr;
    int64_t bytes = 0;
    GetPoolScratchBuffer(rt, &room, &bytes);
    scratch = static_cast<uint64_t*>(room);
    scratchBits = room != nullptr ? bytes / 8 * 64 : 0;
  }
  if (scratchBits < needBits) return false;
  StoreValues values{store};
  return RestoreValueStore(store, h.store, &StoreRead, &reader) == 0 &&
         store->ownerCount == h.store.ownerCount &&
         IsRestoredValueStoreSound(store, h.store.ownerBytes, h.store.usedCells, scratch,
                                   scratchBits) &&
         check.StoreOwners() && AreSavedValuesSound(ctx, &NextStoreValue, &values);
}

// The runtime's own fields; nothing runs, nothing is dragged.
void SetRestoredRuntimeFields(RuntimeHeader* rt, const ImageHeader& h) {
  rt->currentInstance = h.currentInstance;
  rt->defaultSandbox = h.defaultSandbox;
  rt->actionMode = h.actionMode;
  rt->secondStyle = h.secondStyle;
  rt->thirdStyle = h.thirdStyle;
  rt->highlight = h.highlight;
  rt->drag.zoomBandShown = h.zoomBandShown;
  rt->handlerRunning = 0;
  rt->activeSubplot = -1;
  rt->drag.state = 0;
  rt->drag.index = -1;
}

// The host text on the engine's stack (dropped again when the host does not
// want it: an image cut short is refused all the same), then the start
// position that ends the image. False when either is cut short.
bool RestoreHostText(RuntimeHeader* rt, const RuntimeImageRestore& restore, const ItemReader& in,
                     const ImageHeader& h, RuntimeImageRestored* out) {
  EngineContext* ctx = RuntimeEngine(rt);
  uint8_t* text = nullptr;
  uint8_t trailer[4];
  if (PushByteBlock(ctx, kClassScratch, h.hostTextBytes + 1, &text) != 0) return false;
  const bool read = in.Item(text, h.hostTextBytes) && in.Item(trailer, 4);
  text[h.hostTextBytes] = 0;
  if (!restore.wantHostText) DropValues(ctx, 0, 1);
  if (!read) return false;
  if (out != nullptr) {
    out->hostTextLength = h.hostTextBytes;
    out->hostText = restore.wantHostText ? reinterpret_cast<const char*>(text) : nullptr;
  }
  return true;
}

}  // namespace

int RestoreRuntimeImage(RuntimeHeader** handle, const RuntimeImageRestore& restore,
                        RuntimeImageRestored* out) {
  if (restore.read == nullptr) return kEof;
  const ItemReader in{restore.read, restore.user};
  // 1. The header.
  uint8_t headerBytes[kRuntimeImageHeaderBytes];
  if (!in.Item(headerBytes, kRuntimeImageHeaderBytes)) return kEof;
  const ImageHeader h = DecodeHeader(headerBytes);
  if (out != nullptr) out->hostValue = h.hostValue;
  if (!IsHeaderSound(h, restore.imageBytes)) return kErrInit;
  // 2. Extensions, loaded by the host.
  if (int rc = LoadImageExtensions(handle, restore, in); rc != 0) return rc;
  // 3. Where the engine image starts.
  int64_t engineStart = -1;
  const bool canSeek = restore.position != nullptr && restore.position(0, &engineStart, restore.user);
  // 4. Room in every region.
  if (int rc = GrowRegionsForImage(handle, h); rc != 0) return rc;
  // 5. The engine.
  if (int rc = RestoreImageEngine(handle, restore, in, h, canSeek, engineStart); rc != 0) {
    return rc;
  }
  RuntimeHeader* rt = *handle;
  EndInstanceDrawing(rt);
  RestoredState check(rt, h);
  // 6. The pool's used part, then its length for the instances it carries.
  double* pool = DataPool(rt);
  NoteDisplayListsWritten(rt);
  ForgetAllCurveStamps(rt);
  if (!in.Item(pool, h.poolBytes) || !check.Pool()) return AbandonRuntimeRestore(rt);
  if (ResizeDataPool(pool, (int64_t{rt->poolRegionSize} -
                            int64_t{h.instanceCount} * kInstanceRecordBytes) / 8) != 0) {
    return AbandonRuntimeRestore(rt);
  }
  // 7. The instance records, at the pool region's end.
  rt->instanceCount = h.instanceCount;
  rt->nextInstanceId = h.nextInstanceId;
  if (!in.Item(InstanceRecordAt(rt, h.instanceCount - 1),
               int64_t{h.instanceCount} * kInstanceRecordBytes) ||
      !check.InstanceIds()) {
    return AbandonRuntimeRestore(rt);
  }
  // 8. The record stream.
  rt->recordWordsUsed = static_cast<uint32_t>(h.recordWords);
  ForgetMakeIndex(rt);
  if (!in.Item(AppRecords(rt), int64_t{h.recordWords} * 4) || !check.Records() ||
      !check.InstancePositions()) {
    return AbandonRuntimeRestore(rt);
  }
  // 9. The name table, at this region's capacity.
  if (!in.Item(NameRegion(rt), h.nameBytes) || !check.Names() ||
      ResizeNameTable(RuntimeNames(rt), rt->nameRegionSize) != 0) {
    return AbandonRuntimeRestore(rt);
  }
  // 10. The value store.
  if (!RestoreImageStore(rt, h, in, check)) return AbandonRuntimeRestore(rt);
  // 11. The runtime's own fields.
  if (FindInstance(rt, h.currentInstance) == nullptr) return AbandonRuntimeRestore(rt);
  SetRestoredRuntimeFields(rt, h);
  // 12. The host text and the trailer.
  if (!RestoreHostText(rt, restore, in, h, out)) return AbandonRuntimeRestore(rt);
  // 13. restore handlers; their failures are reported by the call.
  (void)RunHandlersOfEveryInstance(handle, Kind(AppRecordKind::kRestore), "restore", false);
  // 14. Idle state.
  rt = *handle;
  for (int32_t i = 0; i < rt->instanceCount; ++i) SetRestoredIdleFields(rt, InstanceRecordAt(rt, i));
  return 0;
}

}  // namespace qel
