// The runtime image: round trips between runtimes of other sizes, the
// save's and the restore's handlers, and the refusal of short, damaged and
// hostile images.
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/error_codes.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_image.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {
namespace {

// One write call per item, as a host that encodes items one by one sees it.
struct ItemLog {
  std::vector<std::vector<uint8_t>> items;
  size_t next = 0;         // the restore's next item
  size_t limit = SIZE_MAX;  // items the reader gives before failing
  int64_t seeks = 0;
  bool reading = false;
};

bool WriteItem(const void* data, int32_t bytes, void* user) {
  auto* log = static_cast<ItemLog*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  log->items.emplace_back(p, p + bytes);
  return true;
}
bool ReadItem(void* data, int32_t bytes, void* user) {
  auto* log = static_cast<ItemLog*>(user);
  if (log->next >= log->items.size() || log->next >= log->limit) return false;
  const std::vector<uint8_t>& item = log->items[log->next++];
  // A read of another length than the write is a fault of the format.
  if (item.size() != static_cast<size_t>(bytes)) return false;
  std::memcpy(data, item.data(), item.size());
  return true;
}
// Positions are item numbers.
bool ItemPosition(int32_t mode, int64_t* position, void* user) {
  auto* log = static_cast<ItemLog*>(user);
  if (mode == 0) {
    *position = static_cast<int64_t>(log->reading ? log->next : log->items.size());
    return true;
  }
  log->next = static_cast<size_t>(*position);
  ++log->seeks;
  return true;
}

struct LoaderLog {
  std::vector<std::string> names;
  int result = 0;
};
int RecordLoad(RuntimeHeader*, const char* name, int32_t length, void* data) {
  auto* log = static_cast<LoaderLog*>(data);
  log->names.emplace_back(name, static_cast<size_t>(length));
  return log->result;
}

int ReportSize(RuntimeHeader*, int32_t, char letter, const char*, int32_t* a, int32_t* b,
               uint32_t, void*) {
  if (letter != 's') return 0;
  *a = 640;
  *b = 480;
  return 1;
}

class ImageApp : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    x_ = Variable("x");
    y_ = Variable("y");
    dumps_ = Variable("dumps");
    restores_ = Variable("restores");
    Compile(
        "function (x, y, dumps, restores) = start\n"
        "  x = 1; y = {'a', ones(120, 120)}; dumps = 0; restores = 0;\nendfunction\n"
        "function drawIt(x)\n  plot([0 x], [0 1], 'r', id=1);\nendfunction\n"
        "function x = dragTo(x)\n  x = x + 4;\nendfunction\n"
        "function dumps = beforeDump(dumps)\n  dumps = dumps + 1;\nendfunction\n"
        "function restores = restored(restores)\n  restores = restores + 1;\nendfunction\n"
        "function failing(x)\n  error('restore fails');\nendfunction\n");
    Handler(AppRecordKind::kInit, {}, "start", {x_, y_, dumps_, restores_}, {});
    StringRecord(AppRecordKind::kFigure, "one");
    Handler(AppRecordKind::kDraw, {}, "drawIt", {}, {x_});
    drag_ = Handler(AppRecordKind::kMouseDrag, {}, "dragTo", {x_}, {x_});
    rt()->currentInstance = id_;
    ASSERT_EQ(RedrawInstance(handle(), id_), 0) << host_.err;
  }

  // A change of x as a drag makes it: an undo level, then the handler.
  void Drag() {
    ASSERT_EQ(PushUndoLevel(store(), id_, 0), 0);
    ASSERT_EQ(Call(drag_, AppRecordKind::kMouseDrag, "mousedrag"), 0) << host_.err;
  }

  int Save(ItemLog* log, RuntimeHeader** handle, bool discard = false,
           const char* text = "packed by test") {
    RuntimeImageSave save;
    save.hostValue = 16u << 20;
    save.hostText = text;
    save.hostTextLength = static_cast<int32_t>(std::strlen(text));
    save.discardHistory = discard;
    save.write = &WriteItem;
    save.position = &ItemPosition;
    save.user = log;
    return SaveRuntimeImage(handle, save);
  }

  static int Restore(ItemLog* log, TestRuntimeHost* host, LoaderLog* loader = nullptr,
                     RuntimeImageRestored* out = nullptr, bool seekable = true) {
    log->next = 0;
    log->reading = true;
    RuntimeImageRestore restore;
    restore.read = &ReadItem;
    restore.position = seekable ? &ItemPosition : nullptr;
    restore.user = log;
    if (loader != nullptr) {
      restore.loader = &RecordLoad;
      restore.loaderData = loader;
    }
    restore.wantHostText = out != nullptr;
    RuntimeImageRestored ignored;
    return RestoreRuntimeImage(&host->runtime, restore, out != nullptr ? out : &ignored);
  }

  static std::vector<double> ListOf(RuntimeHeader* rt, int32_t id) {
    double* payload = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(rt), id, &payload, &length)) return {};
    return std::vector<double>(payload, payload + length);
  }

  int32_t x_ = 0, y_ = 0, dumps_ = 0, restores_ = 0, drag_ = 0;
};

// The header's word that holds the saving runtime's store-region size,
// the one word of an image that differs after growth.
void MaskRegionWord(ItemLog* log) {
  std::memset(log->items[0].data() + kImageStoreRegionBytes, 0, 4);
}

// The first item and byte where two images differ.
::testing::AssertionResult SameItems(const ItemLog& a, const ItemLog& b) {
  if (a.items.size() != b.items.size()) {
    auto sizes = [](const ItemLog& log) {
      std::string text;
      for (const auto& item : log.items) text += std::to_string(item.size()) + " ";
      return text;
    };
    return ::testing::AssertionFailure() << sizes(a) << "vs " << sizes(b);
  }
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].size() != b.items[i].size()) {
      return ::testing::AssertionFailure() << "item " << i << " sizes " << a.items[i].size()
                                           << " vs " << b.items[i].size();
    }
    for (size_t k = 0; k < a.items[i].size(); ++k) {
      if (a.items[i][k] != b.items[i][k]) {
        return ::testing::AssertionFailure() << "item " << i << " of " << a.items.size()
                                             << " byte " << k;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Items after the engine's: pool, instances, records, names, store header,
// store cells, host text, start position.
size_t PoolItem(const ItemLog& log) { return log.items.size() - 8; }

TEST_F(ImageApp, RoundTripIntoASmallBlockGrowsAndGivesTheSameState) {
  Drag();
  ItemLog first;
  ASSERT_EQ(Save(&first, handle()), 0) << host_.err;
  // Items of 8 bytes or less and the one item of 4 that ends the image.
  EXPECT_EQ(first.items[0].size(), 116u);
  EXPECT_EQ(first.items.back().size(), 4u);

  TestRuntimeHost small(256 << 10, 16 << 20);
  ASSERT_EQ(small.Create(), 0);
  RuntimeImageRestored out;
  ASSERT_EQ(Restore(&first, &small, nullptr, &out), 0) << small.err;
  EXPECT_NE(small.err.find("ZV memory expanded to "), std::string::npos);
  EXPECT_GT(small.reallocations, 0);
  EXPECT_EQ(out.hostValue, 16u << 20);
  EXPECT_STREQ(out.hostText, "packed by test");
  EXPECT_EQ(out.hostTextLength, 14);
  EXPECT_EQ(small.rt()->currentInstance, id_);
  EXPECT_EQ(GetInstanceCount(small.rt()), 2);

  // Records, names, values and instance records come back byte for byte
  // (the host text is the host's, on the engine's stack).
  DropValues(RuntimeEngine(small.rt()), 0, 1);
  ItemLog second;
  RuntimeHeader** smallHandle = &small.runtime;
  ASSERT_EQ(Save(&second, smallHandle), 0) << small.err;
  MaskRegionWord(&first);
  MaskRegionWord(&second);
  EXPECT_TRUE(SameItems(first, second));

  // The redraw gives the same list.
  std::vector<double> before = ListOf(rt(), id_);
  ASSERT_EQ(RedrawInstance(smallHandle, id_), 0) << small.err;
  ASSERT_EQ(RedrawInstance(handle(), id_), 0);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(ListOf(small.rt(), id_), ListOf(rt(), id_));
  // The saved undo level comes back.
  EXPECT_TRUE(CanUndo(small.store(), id_));
  EXPECT_TRUE(ValueStoreCountsMatch(small.store()));
}

TEST_F(ImageApp, SaveRestoreSaveGivesIdenticalBytesWithTheSameRegions) {
  Drag();
  ItemLog first;
  ASSERT_EQ(Save(&first, handle()), 0);
  TestRuntimeHost same(4 << 20);
  ASSERT_EQ(same.Create(), 0);
  ASSERT_EQ(Restore(&first, &same), 0) << same.err;
  ItemLog second;
  ASSERT_EQ(Save(&second, &same.runtime), 0);
  EXPECT_TRUE(SameItems(first, second));
}

// The image of 20,000 variables holds far more owner words than an eighth
// of a store region: its restore refused every store region below eight
// times their size and grew the block by half again until one was, to
// several times the block that saved it. Each short region now grows by
// what it lacks, and the variables come back.
TEST_F(ImageApp, ManyVariablesRestoreIntoABlockOfTheirSize) {
  TestRuntimeHost many(1 << 20, 64 << 20);
  ASSERT_EQ(many.Create(), 0);
  std::string text = "title \"Many\"\n";
  for (int k = 0; k < 20000; ++k) {
    text += "variable value_" + std::to_string(k) + " = " + std::to_string(k) + "\n";
  }
  int32_t instance = -1;
  ASSERT_EQ(LoadApplicationText(&many.runtime, {.name = "many.zv", .sourceName = "many.zv",
                                .text = text.data(), .length = static_cast<int32_t>(text.size())},
                                &instance, nullptr, nullptr),
            0)
      << many.err;
  ItemLog first;
  ASSERT_EQ(Save(&first, &many.runtime), 0) << many.err;

  TestRuntimeHost small(256 << 10, 64 << 20);
  ASSERT_EQ(small.Create(), 0);
  ASSERT_EQ(Restore(&first, &small), 0) << small.err;
  EXPECT_LE(small.blockSize, many.blockSize + many.blockSize / 2);
  EXPECT_EQ(GetSlotCount(small.store(), instance), GetSlotCount(many.store(), instance));
  ItemLog second;
  ASSERT_EQ(Save(&second, &small.runtime), 0) << small.err;
  MaskRegionWord(&first);
  MaskRegionWord(&second);
  EXPECT_TRUE(SameItems(first, second));
}

TEST_F(ImageApp, DiscardedHistoryRestoresWithOneLevel) {
  Drag();
  ItemLog log;
  ASSERT_EQ(Save(&log, handle(), true), 0);
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  ASSERT_EQ(Restore(&log, &target), 0);
  EXPECT_FALSE(CanUndo(target.store(), id_));
  int32_t levels = 0, current = 0;
  ASSERT_TRUE(GetLevelState(target.store(), id_, &levels, &current));
  EXPECT_EQ(levels, 1);
}

TEST_F(ImageApp, BeforedumpAndRestoreHandlersRunAndTheWindowSizeIsKept) {
  Handler(AppRecordKind::kBeforeDump, {}, "beforeDump", {dumps_}, {dumps_});
  Handler(AppRecordKind::kRestore, {}, "restored", {restores_}, {restores_});
  // Installed after code was compiled: the window built-ins can no longer
  // go in front of the library numbers the code holds (600), but the
  // callbacks are set.
  RuntimeHostServices services = InstalledRuntimeHostServices(rt());
  services.windowCommand = &ReportSize;
  InstallRuntimeHostServices(rt(), services);
  EXPECT_EQ(AddWindowBuiltins(rt()), kInit);
  ItemLog log;
  EXPECT_EQ(Save(&log, handle()), kResultRepaint);
  EXPECT_EQ(Value(dumps_), 1);
  EXPECT_EQ(Value(restores_), 1);  // after the items were written
  EXPECT_EQ(instance()->windowWidth, 640);
  EXPECT_EQ(instance()->windowHeight, 480);

  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  ASSERT_EQ(Restore(&log, &target), 0);
  EXPECT_EQ(FindInstance(target.rt(), id_)->windowWidth, 640);
}

TEST_F(ImageApp, AFailingRestoreHandlerDoesNotStopTheRestore) {
  Handler(AppRecordKind::kRestore, {}, "failing", {}, {x_});
  ItemLog log;
  (void)Save(&log, handle());
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  EXPECT_EQ(Restore(&log, &target), 0);
  EXPECT_NE(target.err.find("restore fails"), std::string::npos);
  EXPECT_EQ(GetInstanceCount(target.rt()), 2);
}

TEST_F(ImageApp, ExtensionsNeedALoaderAndBareNames) {
  StringRecord(AppRecordKind::kExtension, "mathext");
  StringRecord(AppRecordKind::kExtension, "plots2");
  ItemLog log;
  ASSERT_EQ(Save(&log, handle()), 0);
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  EXPECT_EQ(Restore(&log, &target), kIllegal);
  EXPECT_EQ(GetInstanceCount(target.rt()), 1);  // untouched

  LoaderLog loader;
  loader.result = 1000;
  EXPECT_EQ(Restore(&log, &target, &loader), 1000);
  EXPECT_EQ(GetInstanceCount(target.rt()), 1);
  loader = {};
  ASSERT_EQ(Restore(&log, &target, &loader), 0);
  EXPECT_EQ(loader.names, (std::vector<std::string>{"mathext", "plots2"}));

  // Names that are paths, or too many, are refused before any load.
  struct Case {
    std::string list;
  };
  const Case cases[] = {{"../evil;"}, {"a/b;"}, {"c:\\x;"}, {"lib.so;"}, {";"}, {"noend"},
                        {std::string(70, 'a') + ";"}};
  for (const Case& c : cases) {
    ItemLog hostile = log;
    std::vector<uint8_t> count(4);
    const auto n = static_cast<uint32_t>(c.list.size());
    std::memcpy(count.data(), &n, 4);
    hostile.items[1] = count;
    hostile.items[2].assign(c.list.begin(), c.list.end());
    loader = {};
    EXPECT_EQ(Restore(&hostile, &target, &loader), kErrInit) << c.list;
    EXPECT_TRUE(loader.names.empty()) << c.list;
  }
  std::string many;
  for (int i = 0; i < kMaxImageExtensions + 1; ++i) many += "e;";
  ItemLog hostile = log;
  const auto n = static_cast<uint32_t>(many.size());
  std::memcpy(hostile.items[1].data(), &n, 4);
  hostile.items[2].assign(many.begin(), many.end());
  loader = {};
  EXPECT_EQ(Restore(&hostile, &target, &loader), kErrInit);
  EXPECT_TRUE(loader.names.empty());
}

TEST_F(ImageApp, ShortOrAbsurdHeadersLeaveTheRuntimeUntouched) {
  ItemLog log;
  ASSERT_EQ(Save(&log, handle()), 0);
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  ItemLog empty;
  EXPECT_EQ(Restore(&empty, &target), 305);
  struct Case {
    int32_t offset;
    int32_t value;
  };
  const Case cases[] = {
      {kImageInstanceCount, -1},       {kImageInstanceCount, 0x7fffffff},
      {kImagePoolBytes, -8},           {kImagePoolBytes, 12},
      {kImageRecordWords, -5},         {kImageNameBytes, 9},
      {kImageStoreUsedCells, -1},      {kImageStoreOwnerBytes, 3},
      {kImageHostTextBytes, -1},       {kImageHostTextBytes, 1 << 30},
      {kImageCurrentInstance, 1 << 30}, {kImageActionMode, 9},
  };
  for (const Case& c : cases) {
    ItemLog bad = log;
    std::memcpy(bad.items[0].data() + c.offset, &c.value, 4);
    EXPECT_EQ(Restore(&bad, &target), kErrInit) << c.offset;
    EXPECT_EQ(GetInstanceCount(target.rt()), 1);
  }
}

TEST_F(ImageApp, TruncationAtEveryItemFailsCleanly) {
  Drag();
  ItemLog log;
  ASSERT_EQ(Save(&log, handle()), 0);
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  const size_t engineEnd = PoolItem(log);
  for (size_t k = 0; k < log.items.size(); ++k) {
    log.limit = k;
    const int rc = Restore(&log, &target);
    EXPECT_NE(rc, 0) << "items " << k;
    if (k < 3) {
      EXPECT_EQ(rc, 305) << "items " << k;
    }
    if (k >= engineEnd) {
      EXPECT_EQ(rc, kErrInit) << "items " << k;
    }
    // Refused or reset: nothing of the application is left.
    EXPECT_EQ(GetInstanceCount(target.rt()), 1) << "items " << k;
    EXPECT_EQ(target.rt()->recordWordsUsed, 0u) << "items " << k;
  }
  log.limit = SIZE_MAX;
  ASSERT_EQ(Restore(&log, &target), 0) << target.err;
  EXPECT_EQ(GetInstanceCount(target.rt()), 2);
  EXPECT_TRUE(ValueStoreCountsMatch(target.store()));
}

TEST_F(ImageApp, DamagedItemsAreRefusedWithAReset) {
  Drag();
  ItemLog log;
  ASSERT_EQ(Save(&log, handle()), 0);
  TestRuntimeHost target(4 << 20);
  ASSERT_EQ(target.Create(), 0);
  const size_t pool = PoolItem(log);
  // Words of the runtime's items set to values that cannot be sound.
  struct Case {
    size_t item;   // from the pool item on
    size_t offset;
    int32_t value;
  };
  const Case cases[] = {
      {0, 8, 0},                  // a pool block of size 0
      {0, 16, 99},                // a display list of an instance that does not exist
      {1, 0, 77},                 // an instance id past nextInstanceId
      {1, 24160 + 0, 5},          // instance 0 not first
      {2, 4, 1},                  // a record shorter than its header
      {2, 0, 60},                 // an unknown record kind
      {2, 12, 99999},             // a code handle that is no library
      {3, 4, 1 << 20},            // more names than the item holds
      {4, 4, 3},                  // another number of history levels
      {4, 28 + 8, 17},            // an owner with a level count above 16
      {4, 28 + 4, 12345},         // an owner that is no instance
  };
  for (const Case& c : cases) {
    ItemLog bad = log;
    std::vector<uint8_t>& item = bad.items[pool + c.item];
    ASSERT_LE(c.offset + 4, item.size());
    if (c.item == 0) {
      const double v = c.value;
      std::memcpy(item.data() + c.offset, &v, 8);
    } else {
      std::memcpy(item.data() + c.offset, &c.value, 4);
    }
    EXPECT_EQ(Restore(&bad, &target), kErrInit) << c.item << "@" << c.offset;
    EXPECT_EQ(GetInstanceCount(target.rt()), 1);
  }
  // Value references: into the middle of a block, and a count one too high.
  ItemLog bad = log;
  std::vector<uint8_t>& cells = bad.items[pool + 5];
  int32_t count = 0;
  std::memcpy(&count, cells.data(), 4);
  count += 1;
  std::memcpy(cells.data(), &count, 4);
  EXPECT_EQ(Restore(&bad, &target), kErrInit);
  // A saved value whose cell count runs past its block.
  bad = log;
  std::vector<uint8_t>& value = bad.items[pool + 5];
  const int32_t huge = 1 << 20;
  std::memcpy(value.data() + 8 + 4, &huge, 4);
  EXPECT_EQ(Restore(&bad, &target), kErrInit);
  // Every byte of every runtime item flipped in turn: refused or restored,
  // never a crash, and never a runtime left half restored.
  for (size_t i = pool; i + 2 < log.items.size(); ++i) {
    for (size_t b = 0; b < log.items[i].size(); b += 1 + log.items[i].size() / 97) {
      ItemLog flipped = log;
      flipped.items[i][b] ^= 0xA5;
      const int rc = Restore(&flipped, &target);
      if (rc != 0) {
        EXPECT_EQ(rc, kErrInit) << i << "@" << b;
        EXPECT_EQ(GetInstanceCount(target.rt()), 1);
      }
    }
  }
  ASSERT_EQ(Restore(&log, &target), 0);
}

TEST_F(ImageApp, WithoutPositionAnEngineTooLargeIsNotRetried) {
  // A large variable of the command line lives in the engine's memory.
  const char* line = "big = ones(100, 100);";
  int rc = PrepareCommandLine(ctx(), line, static_cast<int32_t>(std::strlen(line)), false);
  if (rc == kSuspended) rc = RunBytecode(ctx(), false);
  ASSERT_EQ(rc, 0) << host_.err;
  ItemLog log;
  ASSERT_EQ(Save(&log, handle()), 0);
  TestRuntimeHost small(256 << 10, 16 << 20);
  ASSERT_EQ(small.Create(), 0);
  rc = Restore(&log, &small, nullptr, nullptr, false);
  EXPECT_GE(rc, 1);
  EXPECT_LE(rc, 6);
  EXPECT_EQ(GetInstanceCount(small.rt()), 1);
  // With the position callback the restore seeks back and succeeds.
  log.seeks = 0;
  ASSERT_EQ(Restore(&log, &small), 0) << small.err;
  EXPECT_GT(log.seeks, 0);
}

}  // namespace
}  // namespace qel::testing
