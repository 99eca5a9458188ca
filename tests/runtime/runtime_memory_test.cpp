// Runtime memory: region sizes, creation failures, growth and the setters.
#include "runtime/runtime_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/value/engine_image.h"
#include "engine/value/error_codes.h"
#include "plot/runtime_library.h"
#include "engine/value/value_stack.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/value_store.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

using testing::TestRuntimeHost;

constexpr size_t kMiB = 1048576;

struct Regions {
  uint32_t e, p, r;
  int32_t n, v;
};
Regions SizesOf(RuntimeHeader* rt) {
  return {rt->engineRegionSize, rt->poolRegionSize, rt->recordRegionSize, rt->nameRegionSize,
          rt->storeRegionSize};
}

TEST(RuntimeMemoryTest, OneMebibyteGivesTheCreationShares) {
  TestRuntimeHost host(kMiB);
  ASSERT_EQ(host.Create(), 0);
  Regions s = SizesOf(host.rt());
  EXPECT_EQ(RuntimeRegionTotal(host.rt()), 1046528);
  EXPECT_EQ(s.e, 392448u);
  EXPECT_EQ(s.p, 392448u);
  EXPECT_EQ(s.r, 32704u);
  EXPECT_EQ(s.n, 32704);
  EXPECT_EQ(s.v, 196224);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(host.ctx()), reinterpret_cast<uint8_t*>(host.rt()) +
                                                        kRuntimeHeaderBytes);
  EXPECT_EQ(host.rt()->instanceCount, 1);
  EXPECT_EQ(host.rt()->nextInstanceId, 1);
  EXPECT_EQ(host.rt()->actionMode, 1);
  EXPECT_EQ(host.rt()->highlight, 1);
  EXPECT_EQ(host.rt()->cursorFlag, 1);
  EXPECT_EQ(host.rt()->drag.index, -1);
  EXPECT_EQ(host.rt()->activeSubplot, -1);
  EXPECT_EQ(host.rt()->secondStyle.color, RgbaColor(204, 204, 204, 255));
  EXPECT_EQ(host.rt()->defaultStyle.markerFaceColor, RgbaColor(255, 255, 255, 255));
  EXPECT_EQ(host.rt()->libraryCallContext.runtime, host.rt());
  EXPECT_EQ(InstanceRecordAt(host.rt(), 0)->windowCreated, 1);
  // The pool leaves room for instance 0's record only.
  EXPECT_EQ(DataPoolLength(DataPool(host.rt())), (392448 - kInstanceRecordBytes) / 8 - 4);
}

TEST(RuntimeMemoryTest, SmallBlocksFailWithAnEmptyHandle) {
  struct Case {
    size_t size;
    int expect;
  };
  for (Case c : {Case{8191, 10004}, Case{8192, 600}, Case{40000, 10000}}) {
    TestRuntimeHost host(c.size);
    RuntimeHeader* handle = reinterpret_cast<RuntimeHeader*>(&host);
    EXPECT_EQ(CreateRuntime(&handle, host.block, c.size, false, nullptr, 2, PlotCommandServices()), c.expect) << c.size;
    EXPECT_EQ(handle, nullptr) << c.size;
  }
}

TEST(RuntimeMemoryTest, StoreGrowthMovesOnlyTheStoreRegion) {
  TestRuntimeHost host(kMiB, 12 * kMiB);
  ASSERT_EQ(host.Create(), 0);
  int32_t id = 0;
  ASSERT_EQ(AddName(RuntimeNames(host.rt()), "x", -1, &id), 0);
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(host.rt(), &instance), 0);
  Regions before = SizesOf(host.rt());
  uint8_t* oldBlock = reinterpret_cast<uint8_t*>(host.rt());
  const int32_t dataStart = RuntimeStore(host.rt())->dataStart;

  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, 10009));
  RuntimeHeader* rt = host.rt();
  EXPECT_NE(reinterpret_cast<uint8_t*>(rt), oldBlock);
  EXPECT_EQ(host.blockSize, 1569792u);
  Regions after = SizesOf(rt);
  EXPECT_EQ(after.e, before.e);
  EXPECT_EQ(after.p, before.p);
  EXPECT_EQ(after.r, before.r);
  EXPECT_EQ(after.n, before.n);
  EXPECT_EQ(after.v, before.v + 522240);
  EXPECT_EQ(RuntimeStore(rt)->size, static_cast<uint32_t>(after.v));
  // The store grew where it lies: its data stayed, nothing was copied.
  EXPECT_EQ(RuntimeStore(rt)->dataStart, dataStart);
  EXPECT_EQ(rt->growth.bytesMoved, 0u);
  EXPECT_EQ(host.err, "ZV memory expanded to 1.5 MB\n");
  // Contents followed their regions.
  EXPECT_EQ(FindNameTableId(RuntimeNames(rt), "x", -1, &id), 0);
  EXPECT_EQ(id, 106);
  EXPECT_EQ(GetInstanceCount(rt), 2);
  EXPECT_NE(FindInstance(rt, instance), nullptr);
  EXPECT_TRUE(HasValueStoreOwner(RuntimeStore(rt), instance));
  EXPECT_EQ(rt->libraryCallContext.runtime, rt);
  EXPECT_TRUE(IsDataPoolValid(DataPool(rt)));
  // The engine still works at its new place.
  EXPECT_EQ(PushRealScalar(host.ctx(), 2.5), 0);
  DropValues(host.ctx(), 0, 1);

  // An unlisted code would recompute every share: the store would shrink.
  host.err.clear();
  Regions grown = SizesOf(host.rt());
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 10007));
  Regions same = SizesOf(host.rt());
  EXPECT_EQ(std::memcmp(&grown, &same, sizeof(Regions)), 0);
  EXPECT_EQ(host.err, "");
}

// A name table or a value store that ran out of slots grew every region in
// its creation share: 20,000 variables made a block some thirty times the
// size they needed, copied at each growth. Each grows its own area now, by
// that area's size when nothing asks for more, and the block only by that;
// the owner words a growth gave the store stay theirs through a reset.
TEST(RuntimeMemoryTest, SlotShortagesGrowOnlyTheirOwnArea) {
  constexpr int32_t kOwnerKey = 77;
  for (const int32_t code : {kErrNoMoreNameSlot, kErrTooManyVarInUndoBuf}) {
    SCOPED_TRACE(code);
    TestRuntimeHost host(kMiB, 12 * kMiB);
    ASSERT_EQ(host.Create(), 0);
    const bool names = code == kErrNoMoreNameSlot;
    if (!names) {
      ASSERT_EQ(AddValueStoreOwner(host.store(), kOwnerKey), 0);
    }
    int32_t added = 0;
    auto add = [&] {
      const std::string name = "slot_" + std::to_string(added);
      int32_t id = 0;
      return names ? AddName(RuntimeNames(host.rt()), name.c_str(), -1, &id)
                   : AddValueStoreSlot(host.store(), kOwnerKey, 1000 + added, false);
    };
    int rc = 0;
    while ((rc = add()) == 0) ++added;
    ASSERT_EQ(rc, code);
    const int32_t first = added;
    const Regions before = SizesOf(host.rt());
    const int64_t area = RuntimeAreaFor(host.rt(), code);
    const int32_t dataCells = host.store()->dataCells;
    const size_t block = host.blockSize;

    ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, code));
    const Regions after = SizesOf(host.rt());
    EXPECT_EQ(after.e, before.e);
    EXPECT_EQ(after.p, before.p);
    EXPECT_EQ(after.r, before.r);
    EXPECT_EQ(after.n == before.n, !names);
    EXPECT_EQ(after.v == before.v, names);
    EXPECT_GE(RuntimeAreaFor(host.rt(), code), 2 * area);
    EXPECT_LT(host.blockSize, block + block / 4);
    EXPECT_EQ(host.store()->dataCells, dataCells);
    // What was there stayed; as many again fit.
    if (names) {
      int32_t id = 0;
      EXPECT_EQ(FindNameTableId(RuntimeNames(host.rt()), "slot_0", -1, &id), 0);
    } else {
      EXPECT_EQ(GetSlotCount(host.store(), kOwnerKey), first);
    }
    while (add() == 0) ++added;
    EXPECT_GE(added, 2 * first);
    if (!names) {
      const int32_t owners = host.store()->ownerCapacity;
      ASSERT_EQ(ResetRuntime(host.rt(), false), 0);
      EXPECT_EQ(host.store()->ownerCapacity, owners);
    }
  }
}

TEST(RuntimeMemoryTest, EngineGrowthMovesEveryOtherRegionUp) {
  TestRuntimeHost host(kMiB, 12 * kMiB);
  ASSERT_EQ(host.Create(), 0);
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(host.rt(), &instance), 0);
  uint32_t* record = nullptr;
  ASSERT_EQ(AppendAppRecord(host.rt(), 1, kInstanceHeaderWords, &record), 0);
  record[2] = static_cast<uint32_t>(instance);
  Regions before = SizesOf(host.rt());
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, 3));
  RuntimeHeader* rt = host.rt();
  Regions after = SizesOf(rt);
  // The host was asked for 1.5 x (regions + record words in use).
  EXPECT_EQ(host.blockSize, (1046528u + kInstanceHeaderWords) * 3 / 2);
  EXPECT_EQ(after.e, before.e + 522240);
  int32_t header = -1;
  EXPECT_EQ(FindInstanceHeaderRecord(rt, instance, &header), 0);
  EXPECT_EQ(after.p, before.p);
  EXPECT_EQ(after.v, before.v);
  // The instance records stay at the end of the pool region.
  EXPECT_EQ(InstanceRecordAt(rt, 0)->id, 0);
  EXPECT_EQ(InstanceRecordAt(rt, 1)->id, instance);
  EXPECT_EQ(InstanceRecordAt(rt, 1)->subplotCapacity, kMaxSubplots);
  EXPECT_TRUE(IsDataPoolValid(DataPool(rt)));
  EXPECT_EQ(PushRealScalar(host.ctx(), 1), 0);
}

// A value of `cells` cells in a store owner's slot, each cell its index
// plus `seed`; the owner is added with its one slot.
void StoreCountingValue(RuntimeHeader* rt, int32_t key, int32_t variable, int32_t cells,
                        uint64_t seed) {
  ASSERT_EQ(AddValueStoreOwner(RuntimeStore(rt), key), 0);
  ASSERT_EQ(AddValueStoreSlot(RuntimeStore(rt), key, variable, false), 0);
  ASSERT_EQ(ClearOwnerValues(RuntimeStore(rt), key), 0);
  uint64_t* data = nullptr;
  ASSERT_EQ(SetStoredValue(RuntimeStore(rt), key, 0, variable, cells, &data), 0);
  for (int32_t i = 0; i < cells; ++i) data[i] = seed + static_cast<uint64_t>(i);
}

// Whether the store still holds StoreCountingValue's value.
bool HoldsCountingValue(RuntimeHeader* rt, int32_t key, int32_t variable, int32_t cells,
                        uint64_t seed) {
  int32_t got = 0;
  uint64_t* data = nullptr;
  if (GetStoredValue(RuntimeStore(rt), key, 0, variable, &got, &data) != 0 || got != cells) {
    return false;
  }
  for (int32_t i = 0; i < cells; ++i) {
    if (data[i] != seed + static_cast<uint64_t>(i)) return false;
  }
  return true;
}

// Every growth of another region moved the value store up behind it: a
// million-point line's 16 MB of stored values were copied at the growth of
// the display lists, and at every growth of the engine after them. A store
// kept apart stays where it is (its offset in the block, which itself
// moves here on every growth), and its own growth copies nothing either.
TEST(RuntimeMemoryTest, StoreKeptApartIsNeverCopiedByGrowth) {
  struct Case {
    int32_t code;
    const char* grows;
  };
  const Case cases[] = {
      {kDataOverflow, "engine"},
      {kVarOverflow, "engine"},
      {kCodeOverflow, "engine"},
      {10001, "pool"},
      {10006, "records"},
      {10002, "names"},
      {10009, "store"},
      {10007, "all regions"},
  };
  constexpr uint64_t kApart = 16 * kMiB;
  constexpr int32_t kCells = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grows);
    TestRuntimeHost host(kMiB, 12 * kMiB);
    host.KeepStoreApart(kApart);
    ASSERT_EQ(host.Create(), 0);
    EXPECT_EQ(host.rt()->storeOffset, kApart);
    StoreCountingValue(host.rt(), 77, 105, kCells, 1000);
    const Regions before = SizesOf(host.rt());
    const int32_t dataStart = RuntimeStore(host.rt())->dataStart;

    ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, c.code));
    RuntimeHeader* rt = host.rt();
    EXPECT_EQ(host.reallocations, 1);
    EXPECT_EQ(StoreRegion(rt), RuntimeBytes(rt) + kApart);
    EXPECT_EQ(rt->growth.growths, 1u);
    EXPECT_EQ(rt->growth.storeMoves, 0u);
    EXPECT_TRUE(HoldsCountingValue(rt, 77, 105, kCells, 1000));
    const Regions after = SizesOf(rt);
    EXPECT_EQ(RuntimeStore(rt)->size, static_cast<uint32_t>(after.v));
    if (c.code == 10009) {
      EXPECT_GT(after.v, before.v);
      EXPECT_EQ(RuntimeStore(rt)->dataStart, dataStart);  // the data did not move
      EXPECT_EQ(rt->growth.bytesMoved, 0u);
    }
    // The store's free room takes the growth: a value of most of it fits.
    uint64_t* data = nullptr;
    const int32_t room = static_cast<int32_t>(after.v / 8) - 2 * kCells - 1024;
    EXPECT_EQ(SetStoredValue(RuntimeStore(rt), 77, 0, 105, room, &data), 0);
    EXPECT_TRUE(IsDataPoolValid(DataPool(rt)));
    EXPECT_EQ(PushRealScalar(host.ctx(), 1), 0);
  }
}

// The other regions may grow past the store's start (a host whose maximum
// was raised beyond the room it reserved): the store then moves back behind
// them, once, keeping its values; a host that cannot grow changes nothing.
TEST(RuntimeMemoryTest, StoreKeptApartMovesBehindRegionsThatReachIt) {
  TestRuntimeHost host(kMiB, 64 * kMiB);
  host.KeepStoreApart(2 * kMiB);
  ASSERT_EQ(host.Create(), 0);
  StoreCountingValue(host.rt(), 77, 105, 4096, 7);
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, kDataOverflow));
  EXPECT_EQ(host.rt()->storeOffset, 2 * kMiB);
  EXPECT_EQ(host.rt()->growth.storeMoves, 0u);
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, kDataOverflow));
  RuntimeHeader* rt = host.rt();
  EXPECT_EQ(rt->storeOffset, 0u);
  EXPECT_EQ(StoreRegion(rt), NameRegion(rt) + rt->nameRegionSize);
  EXPECT_EQ(rt->growth.growths, 2u);
  EXPECT_EQ(rt->growth.storeMoves, 1u);
  EXPECT_TRUE(HoldsCountingValue(rt, 77, 105, 4096, 7));
  EXPECT_EQ(PushRealScalar(host.ctx(), 1), 0);

  TestRuntimeHost refusing(kMiB, 12 * kMiB);
  refusing.KeepStoreApart(4 * kMiB);
  refusing.reallocate = [](RuntimeHost*, size_t) -> void* { return nullptr; };
  ASSERT_EQ(refusing.Create(), 0);
  StoreCountingValue(refusing.rt(), 77, 105, 4096, 7);
  const Regions sizes = SizesOf(refusing.rt());
  EXPECT_FALSE(ExpandRuntimeMemory(&refusing.runtime, kVarOverflow));
  const Regions after = SizesOf(refusing.rt());
  EXPECT_EQ(std::memcmp(&sizes, &after, sizeof(Regions)), 0);
  EXPECT_EQ(refusing.rt()->storeOffset, 4 * kMiB);
  EXPECT_EQ(refusing.rt()->growth.growths, 0u);
  EXPECT_TRUE(HoldsCountingValue(refusing.rt(), 77, 105, 4096, 7));
  // An offset below the regions' end, or not on a cell, is refused.
  TestRuntimeHost low(kMiB, 12 * kMiB);
  ASSERT_EQ(low.Create(), 0);
  EXPECT_FALSE(PlaceValueStoreApart(low.rt(), kMiB / 2));
  EXPECT_FALSE(PlaceValueStoreApart(low.rt(), 2 * kMiB + 4));
  EXPECT_EQ(low.rt()->storeOffset, 0u);
}

// A value for the store that the block cannot grow for is tried once more,
// the store then making room from its undo history: the first refusal is
// true, with nothing grown.
TEST(RuntimeMemoryTest, NoGrowthAtTheHostMaximumOrWithoutCallback) {
  TestRuntimeHost host(kMiB, 1046528);
  ASSERT_EQ(host.Create(), 0);
  EXPECT_EQ(host.rt()->storeGrowthRefused, 0);
  EXPECT_TRUE(ExpandRuntimeMemory(&host.runtime, 10009));
  EXPECT_EQ(host.rt()->storeGrowthRefused, 1);
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 10009));
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, kErrExhaustedRsrc));
  EXPECT_EQ(host.reallocations, 0);
  EXPECT_EQ(host.err, "");
  RuntimeHostServices services = InstalledRuntimeHostServices(host.rt());
  services.expandMemory = nullptr;
  services.expandMemoryData = nullptr;
  InstallRuntimeHostServices(host.rt(), services);
  host.maxBlockSize = 12 * kMiB;
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 10009));
  EXPECT_EQ(host.reallocations, 0);
}

// A host just below its maximum grows once, to the maximum; after that the
// block cannot grow, and growth to the same size is no growth: no notice,
// and the caller reports its overflow instead of retrying for ever.
TEST(RuntimeMemoryTest, GrowthToTheSameSizeIsNoGrowth) {
  TestRuntimeHost host(kMiB, kMiB + kMiB / 2 - 4096);
  ASSERT_EQ(host.Create(), 0);
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, 3));
  EXPECT_EQ(host.blockSize, kMiB + kMiB / 2 - 4096);
  EXPECT_EQ(host.err, "ZV memory expanded to 1.5 MB\n");
  const int reallocations = host.reallocations;
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 3));
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 10001));
  EXPECT_EQ(host.reallocations, reallocations);
  EXPECT_EQ(host.err, "ZV memory expanded to 1.5 MB\n");
  EXPECT_EQ(PushRealScalar(host.ctx(), 1), 0);
}

// The block grows by what the failed request asked for, in one step, and
// the data stack gets it; a request no block up to the maximum can hold,
// and a failure that more memory never mends, grow nothing.
TEST(RuntimeMemoryTest, GrowthIsSizedToTheFailedRequest) {
  TestRuntimeHost host(kMiB, 64 * kMiB);
  ASSERT_EQ(host.Create(), 0);
  EngineContext* ctx = host.ctx();
  const int64_t cells = 1 << 20;  // 8 MiB
  EXPECT_EQ(PushNewMatrix(ctx, 1, static_cast<int32_t>(cells), nullptr, nullptr), kDataOverflow);
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, kDataOverflow));
  EXPECT_GE(host.blockSize, kMiB + 8 * kMiB);
  EXPECT_EQ(host.reallocations, 1);
  EXPECT_EQ(PushNewMatrix(host.ctx(), 1, static_cast<int32_t>(cells), nullptr, nullptr), 0);
  // 100 MiB cannot fit below 64 MiB: refused at once.
  const size_t before = host.blockSize;
  EXPECT_EQ(PushNewMatrix(host.ctx(), 1, 100 << 17, nullptr, nullptr), kDataOverflow);
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, kDataOverflow));
  EXPECT_EQ(host.blockSize, before);
  // A compile limit noted no room: 185 alone grows nothing either.
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, kCompOutOfMemory));
  EXPECT_EQ(host.reallocations, 1);
}

TEST(RuntimeMemoryTest, SmallGrowthIsReportedInKilobytes) {
  // Regions of 524,288 bytes grow to 786,432.
  TestRuntimeHost host(524288 + 1024, 4 * kMiB);
  ASSERT_EQ(host.Create(), 0);
  ASSERT_EQ(RuntimeRegionTotal(host.rt()), 524288);
  ASSERT_TRUE(ExpandRuntimeMemory(&host.runtime, 10001));
  EXPECT_EQ(host.err, "ZV memory expanded to 768 KB\n");
}

TEST(RuntimeMemoryTest, HostMaximumIsCappedBelowTwoGibibytes) {
  TestRuntimeHost host(4096, size_t{4} << 30);
  RuntimeHeader* block = reinterpret_cast<RuntimeHeader*>(host.block);
  // At the cap no growth is asked for, whatever MemMax says.
  size_t size = kMaxRuntimeBlock;
  EXPECT_FALSE(GrowRuntimeBuffer(&block, &size, &host));
  EXPECT_EQ(host.reallocations, 0);
  EXPECT_EQ(size, kMaxRuntimeBlock);
  // Region sizes of the largest block fit their 32-bit fields.
  RuntimeRegionSizes s = ComputeRuntimeRegionSizes(size_t{3} << 30);
  EXPECT_LE(s.total, int64_t{INT32_MAX});
  EXPECT_EQ(s.engine + s.pool + s.record + s.name + s.store, s.total);
}

TEST(RuntimeMemoryTest, RefusedReallocationChangesNothing) {
  TestRuntimeHost host(kMiB, 12 * kMiB);
  host.reallocate = [](RuntimeHost*, size_t) -> void* { return nullptr; };
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* before = host.rt();
  Regions sizes = SizesOf(before);
  // Tried once more for the store's undo history, then refused.
  EXPECT_TRUE(ExpandRuntimeMemory(&host.runtime, 10009));
  EXPECT_FALSE(ExpandRuntimeMemory(&host.runtime, 10009));
  EXPECT_EQ(host.rt(), before);
  Regions after = SizesOf(host.rt());
  EXPECT_EQ(std::memcmp(&sizes, &after, sizeof(Regions)), 0);
  EXPECT_EQ(host.blockSize, kMiB);
  EXPECT_EQ(host.err, "");
  // The engine was re-based and still works.
  EXPECT_EQ(PushRealScalar(host.ctx(), 1), 0);
}

TEST(RuntimeMemoryTest, SettersStoreWhatTheyAreGiven) {
  TestRuntimeHost host(kMiB);
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* rt = host.rt();
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(rt, &instance), 0);
  SetInstanceView(rt, instance, 77);
  uint32_t view = 0;
  EXPECT_EQ(GetInstanceView(rt, instance, &view), 0);
  EXPECT_EQ(view, 77u);
  EXPECT_EQ(GetInstanceView(rt, 99, &view), -1);
  EXPECT_EQ(view, 0u);
  *GetInstanceFlagWord(rt, instance) = 0;
  SetInstanceSandbox(rt, instance, true);
  EXPECT_EQ(IsInstanceSandboxed(rt, instance), 1);
  EXPECT_EQ(*GetInstanceFlagWord(rt, instance), kInstanceMenuStale);
  EXPECT_EQ(IsInstanceSandboxed(rt, 99), 0);
  SetDefaultSandbox(rt, true);
  EXPECT_TRUE(GetDefaultSandbox(rt));
  SetPointerEventInterval(rt, 0.05);
  EXPECT_EQ(rt->pointerIntervalSetting, 0.05);
  SetDrawingContext(rt, &host);
  EXPECT_EQ(GetDrawingContext(rt), &host);
  // The runtime's three timers were reset when the clock was installed.
  host.now = 2.5;
  EXPECT_EQ(ReadRuntimeTimer(rt, 1, false), 2.5);
  EXPECT_EQ(ReadRuntimeTimer(rt, 1, true), 0);
  host.now = 3;
  EXPECT_EQ(ReadRuntimeTimer(rt, 1, false), 0.5);
  EXPECT_EQ(ReadRuntimeTimer(rt, 0, false), 3);
}

TEST(RuntimeMemoryTest, DialogAndBusyCallbacksReachTheHost) {
  TestRuntimeHost host(kMiB);
  ASSERT_EQ(host.Create(), 0);
  host.answers.push_back(1);
  int32_t length = 0;
  char text[8] = {};
  DialogRequest request{"Title", 5, "Prompt", 6, text, 8, &length, 1, 1, 0};
  RuntimeHeader* rt = host.rt();
  EXPECT_EQ(rt->host.dialog(&request, rt->host.dialogData), 1);
  EXPECT_EQ(rt->host.dialog(&request, rt->host.dialogData), 0);
  EXPECT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0], "Title");
  rt->host.busyNotify(1, 2.0, rt->host.busyNotifyData);
  rt->host.busyNotify(0, 0, rt->host.busyNotifyData);
  EXPECT_EQ(host.busy, (std::vector<double>{2.0, -1}));
}

TEST(RuntimeMemoryTest, ResetEmptiesTheApplicationState) {
  TestRuntimeHost host(kMiB);
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* rt = host.rt();
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(rt, &instance), 0);
  int32_t id = 0;
  ASSERT_EQ(AddName(RuntimeNames(rt), "y", -1, &id), 0);
  uint32_t* record = nullptr;
  ASSERT_EQ(AppendAppRecord(rt, 1, kInstanceHeaderWords, &record), 0);
  rt->drag.index = 3;
  ASSERT_EQ(ResetRuntime(rt, true), 0);
  EXPECT_EQ(GetInstanceCount(rt), 1);
  EXPECT_EQ(rt->nextInstanceId, 1);
  EXPECT_EQ(rt->recordWordsUsed, 0u);
  EXPECT_EQ(rt->drag.index, -1);
  EXPECT_EQ(RuntimeNames(rt)->count, kSpecialNameCount);
  EXPECT_EQ(RuntimeStore(rt)->ownerCount, 0);
  EXPECT_TRUE(IsDataPoolValid(DataPool(rt)));
}

}  // namespace
}  // namespace qel
