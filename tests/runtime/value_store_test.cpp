// The value store: owners and slots, blocks, compaction, the sliding undo
// window and persistence. Every test ends with the reference counts checked
// against the blocks.
#include "runtime/value_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "engine/value/value_stack.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

using testing::ValueStoreCountsMatch;

constexpr int32_t kOwner = 3;
constexpr int32_t kX = 200;
constexpr int32_t kY = 201;
constexpr int32_t kHidden = 202;

class ValueStoreTest : public ::testing::Test {
 protected:
  void Init(int64_t bytes) {
    memory_.assign(static_cast<size_t>(bytes / 8), 0);
    ASSERT_EQ(InitValueStore(memory_.data(), bytes), 0);
    ASSERT_EQ(AddValueStoreOwner(store(), kOwner), 0);
    ASSERT_EQ(AddValueStoreSlot(store(), kOwner, kX, false), 0);
    ASSERT_EQ(AddValueStoreSlot(store(), kOwner, kY, false), 0);
    ASSERT_EQ(AddValueStoreSlot(store(), kOwner, kHidden, true), 0);
    ASSERT_EQ(ClearOwnerValues(store(), kOwner), 0);
  }
  void TearDown() override {
    if (!memory_.empty()) {
      EXPECT_TRUE(ValueStoreCountsMatch(store()));
    }
  }
  ValueStore* store() { return reinterpret_cast<ValueStore*>(memory_.data()); }

  // Stores `cells` cells all holding v.
  int Set(int32_t variable, uint64_t v, int32_t cells = 1, int32_t back = 0) {
    uint64_t* data = nullptr;
    int rc = SetStoredValue(store(), kOwner, back, variable, cells, &data);
    for (int32_t i = 0; rc == 0 && i < cells; ++i) data[i] = v;
    return rc;
  }
  // The first cell of the value, 0 for an empty value, -2 without value.
  int64_t Get(int32_t variable, int32_t back = 0) {
    if (!HasValue(store(), kOwner, back, variable)) return -2;
    int32_t cells = 0;
    uint64_t* data = nullptr;
    EXPECT_EQ(GetStoredValue(store(), kOwner, back, variable, &cells, &data), 0);
    return cells == 0 ? 0 : static_cast<int64_t>(data[0]);
  }
  int32_t Levels() {
    int32_t L = 0, current = 0;
    GetLevelState(store(), kOwner, &L, &current);
    return L;
  }
  int32_t Current() {
    int32_t L = 0, current = 0;
    GetLevelState(store(), kOwner, &L, &current);
    return current;
  }

  std::vector<uint64_t> memory_;
};

TEST_F(ValueStoreTest, LayoutOfANewStore) {
  std::vector<uint64_t> m(1024);
  EXPECT_EQ(InitValueStore(m.data(), 8191), kErrTooSmallUndoBuf);
  ASSERT_EQ(InitValueStore(m.data(), 8192), 0);
  auto* s = reinterpret_cast<ValueStore*>(m.data());
  EXPECT_EQ(s->levels, 16);
  EXPECT_EQ(s->ownerCapacity, (8192 - 36) / 32);
  EXPECT_EQ(s->dataCells, (8192 - 4 * s->ownerCapacity - 36) / 8);
  EXPECT_EQ(s->dataStart, 1024 - s->dataCells);
  EXPECT_EQ(s->compacted, 1);
  EXPECT_TRUE(ValueStoreCountsMatch(s));
}

TEST_F(ValueStoreTest, UndoAndRedo) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, kUndoReasonMenu), 0);
  EXPECT_EQ(Get(kX), 1);  // the new level shares the value
  ASSERT_EQ(Set(kX, 2), 0);
  EXPECT_EQ(Get(kX, 1), 1);
  EXPECT_TRUE(CanUndo(store(), kOwner));
  ASSERT_EQ(UndoLevel(store(), kOwner), 0);
  EXPECT_EQ(Get(kX), 1);
  EXPECT_EQ(UndoLevel(store(), kOwner), kErrCannotUndo);
  EXPECT_EQ(GetNextLevelTag(store(), kOwner), kUndoReasonMenu);
  ASSERT_EQ(RedoLevel(store(), kOwner), 0);
  EXPECT_EQ(Get(kX), 2);
  EXPECT_EQ(RedoLevel(store(), kOwner), kErrCannotRedo);
  EXPECT_EQ(GetCurrentLevelTag(store(), kOwner), kUndoReasonMenu);
  // A push after an undo drops the redo level.
  ASSERT_EQ(UndoLevel(store(), kOwner), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, kUndoReasonKey), 0);
  EXPECT_EQ(Levels(), 2);
  EXPECT_EQ(Get(kX), 1);
  EXPECT_FALSE(CanRedo(store(), kOwner));
}

TEST_F(ValueStoreTest, SeventeenPushesKeepSixteenLevels) {
  Init(65536);
  ASSERT_EQ(Set(kX, 100), 0);
  for (int i = 1; i <= 17; ++i) {
    ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
    ASSERT_EQ(Set(kX, 100 + static_cast<uint64_t>(i)), 0);
  }
  EXPECT_EQ(Levels(), 16);
  EXPECT_EQ(Current(), 15);
  int steps = 0;
  while (UndoLevel(store(), kOwner) == 0) ++steps;
  EXPECT_EQ(steps, 15);
  EXPECT_EQ(Get(kX), 102);
}

TEST_F(ValueStoreTest, DroppingALevelRestoresTheValues) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 8), 0);
  ASSERT_EQ(Set(kX, 5), 0);
  ASSERT_EQ(Set(kY, 6), 0);
  ASSERT_EQ(DropUndoLevel(store(), kOwner), 0);
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(Get(kX), 1);
  EXPECT_EQ(Get(kY), -2);
  EXPECT_EQ(DropUndoLevel(store(), kOwner), kErrNonexistentUndoSet);
}

TEST_F(ValueStoreTest, RemovingTheCurrentNewestLevelKeepsAValidCurrentLevel) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 2), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 3), 0);
  ASSERT_EQ(RemoveUndoLevel(store(), kOwner, 0), 0);
  EXPECT_EQ(Levels(), 2);
  EXPECT_EQ(Current(), 1);
  EXPECT_EQ(Get(kX), 2);
  // Removing a level below the current one keeps the current contents.
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 4), 0);
  ASSERT_EQ(RemoveUndoLevel(store(), kOwner, 2), 0);
  EXPECT_EQ(Get(kX), 4);
  EXPECT_EQ(Get(kX, 1), 2);
  EXPECT_EQ(RemoveUndoLevel(store(), kOwner, 2), kErrNonexistentUndoSet);
}

TEST_F(ValueStoreTest, NondumpableStoreDropsOlderLevels) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(UndoLevel(store(), kOwner), 0);  // one redo level
  ASSERT_EQ(Set(kHidden, 9), 0);
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(Levels(), 2);
  EXPECT_EQ(Get(kHidden), 9);
  EXPECT_EQ(Get(kX), 1);
  int32_t variable = 0;
  EXPECT_EQ(NthSlotVariable(store(), kOwner, 2, false, &variable), 0);
  EXPECT_EQ(variable, kHidden);
  EXPECT_EQ(NthSlotVariable(store(), kOwner, 2, true, &variable), kErrVarNotFound);
}

// A value set in every level is one shared block: undo and redo keep it,
// and no level is discarded, a "_nondumpable" variable's neither.
TEST_F(ValueStoreTest, AValueInEveryLevelKeepsTheHistory) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 2), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 3), 0);
  ASSERT_EQ(UndoLevel(store(), kOwner), 0);  // levels 0, 1 (current), 2
  for (const int32_t variable : {kHidden, kY}) {
    uint64_t* data = nullptr;
    ASSERT_EQ(SetStoredValueInEveryLevel(store(), kOwner, variable, 2, &data), 0);
    ASSERT_NE(data, nullptr);
    data[0] = data[1] = 40 + static_cast<uint64_t>(variable);
    EXPECT_EQ(Levels(), 3);
    EXPECT_EQ(Current(), 1);
    for (int32_t back : {0, 1}) EXPECT_EQ(Get(variable, back), 40 + variable);
    ASSERT_EQ(RedoLevel(store(), kOwner), 0);
    EXPECT_EQ(Get(variable), 40 + variable);
    EXPECT_EQ(Get(kX), 3);
    ASSERT_EQ(UndoLevel(store(), kOwner), 0);
  }
  EXPECT_EQ(Get(kX), 2);
  EXPECT_EQ(Get(kX, 1), 1);
  // A value the store cannot hold leaves the old ones in place.
  uint64_t* big = nullptr;
  EXPECT_EQ(SetStoredValueInEveryLevel(store(), kOwner, kX, 1 << 20, &big), kErrVarTooLargeForUndo);
  EXPECT_EQ(Get(kX), 2);
  EXPECT_EQ(Get(kX, 1), 1);
  // An empty value in every level, then a store at one level only.
  uint64_t* data = nullptr;
  ASSERT_EQ(SetStoredValueInEveryLevel(store(), kOwner, kY, 0, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(Get(kY, 1), 0);
  ASSERT_EQ(Set(kY, 7), 0);
  EXPECT_EQ(Get(kY), 7);
  EXPECT_EQ(Get(kY, 1), 0);
  EXPECT_EQ(SetStoredValueInEveryLevel(store(), kOwner + 1, kY, 1, &data),
            kErrNonexistentUndoSet);
  EXPECT_EQ(SetStoredValueInEveryLevel(store(), kOwner, 999, 1, &data), kErrVarNotFound);
}

TEST_F(ValueStoreTest, CurrentLevelDiffersOnceAValueIsStored) {
  Init(65536);
  ASSERT_EQ(Set(kX, 1), 0);
  EXPECT_FALSE(CurrentLevelDiffers(store(), kOwner));  // level 0 has nothing below
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  EXPECT_FALSE(CurrentLevelDiffers(store(), kOwner));
  // A variable marked for its make handler is still one without value.
  ASSERT_EQ(SetSlotMark(store(), kOwner, 0, kY, true), 0);
  EXPECT_FALSE(CurrentLevelDiffers(store(), kOwner));
  ASSERT_EQ(Set(kX, 1), 0);  // the same number, another block
  EXPECT_TRUE(CurrentLevelDiffers(store(), kOwner));
  ASSERT_EQ(DropUndoLevel(store(), kOwner), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kY, 0, 0), 0);  // no value becomes an empty one
  EXPECT_TRUE(CurrentLevelDiffers(store(), kOwner));
  EXPECT_FALSE(CurrentLevelDiffers(store(), kOwner + 1));
}

TEST_F(ValueStoreTest, EmptyValuesMarksAndErrors) {
  Init(65536);
  ASSERT_EQ(Set(kX, 0, 0), 0);
  EXPECT_TRUE(HasValue(store(), kOwner, 0, kX));
  EXPECT_EQ(Get(kX), 0);
  ASSERT_EQ(SetSlotMark(store(), kOwner, 0, kY, true), 0);
  EXPECT_TRUE(IsNeeded(store(), kOwner, 0, kY));
  EXPECT_FALSE(HasValue(store(), kOwner, 0, kY));
  ClearNeededMarks(store(), kOwner, 0);
  EXPECT_FALSE(IsNeeded(store(), kOwner, 0, kY));
  uint64_t* data = nullptr;
  EXPECT_EQ(SetStoredValue(store(), kOwner, 1, kX, 1, &data), kErrNonexistentUndoSet);
  EXPECT_EQ(SetStoredValue(store(), kOwner, 0, 999, 1, &data), kErrVarNotFound);
  EXPECT_EQ(SetStoredValue(store(), 77, 0, kX, 1, &data), kErrNonexistentUndoSet);
  EXPECT_EQ(AddValueStoreSlot(store(), kOwner, 300, false), kErrNonexistentUndoSet);
  EXPECT_EQ(AddValueStoreOwner(store(), 4), 0);
  EXPECT_EQ(AddValueStoreSlot(store(), 4, 300, false), 0);
  EXPECT_EQ(AddValueStoreSlot(store(), 4, 300, false), kErrVarDuplicate);
  EXPECT_EQ(ChangeValueStoreOwner(store(), 4, 5), 0);
  EXPECT_TRUE(HasValueStoreSlot(store(), 5, 300));
  EXPECT_EQ(RemoveValueStoreOwner(store(), 5), 0);
  EXPECT_EQ(RemoveValueStoreOwner(store(), 5), kErrNonexistentUndoSet);
  EXPECT_EQ(Get(kX), 0);
}

TEST_F(ValueStoreTest, ExactlySizedFreeBlocksAreNotTaken) {
  std::vector<uint64_t> m(1024);
  ASSERT_EQ(InitValueStore(m.data(), 8192), 0);
  auto* s = reinterpret_cast<ValueStore*>(m.data());
  int32_t n = s->dataCells;
  // One free block of n - 1 cells: a request for n - 1 does not fit, n - 2 does.
  int32_t ref = 0;
  EXPECT_EQ(AllocateValueBlock(s, n - 1, &ref), kErrVarTooLargeForUndo);
  ASSERT_EQ(AllocateValueBlock(s, n - 2, &ref), 0);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(AllocateValueBlock(s, 0, &ref), 0);
  EXPECT_EQ(ref, kRefNoValue);
}

// Each allocation searched the data area from its start, stepping over
// every live block before the free room: filling a store with n values
// read n^2 / 2 headers. The search now starts behind the block cut last,
// and wraps round to the holes ahead of it once the room behind is gone.
TEST_F(ValueStoreTest, AllocationStepsOverEveryLiveBlockAheadOfTheFreeRoom) {
  constexpr int32_t kBlocks = 4000;
  std::vector<uint64_t> m((1 << 20) / 8);
  ASSERT_EQ(InitValueStore(m.data(), 1 << 20), 0);
  auto* s = reinterpret_cast<ValueStore*>(m.data());
  std::vector<int32_t> refs;
  int32_t mostRead = 0;
  for (int32_t i = 0; i < kBlocks; ++i) {
    int32_t ref = 0, read = 0;
    ASSERT_EQ(AllocateValueBlock(s, 2, &ref, &read), 0);
    EXPECT_EQ(ref, 3 * i);
    mostRead = std::max(mostRead, read);
    refs.push_back(ref);
  }
  EXPECT_LE(mostRead, 2);
  // A hole among the live blocks: the next block goes behind the last one
  // without reading the live blocks ahead of it.
  ReleaseValueBlock(s, refs[10]);
  int32_t ref = 0, read = 0;
  ASSERT_EQ(AllocateValueBlock(s, 1, &ref, &read), 0);
  EXPECT_EQ(ref, 3 * kBlocks);
  EXPECT_LE(read, 2);
  // Once the room behind is used up, the search wraps round to the hole.
  const int32_t tail = s->dataCells - (3 * kBlocks + 2);
  ASSERT_EQ(AllocateValueBlock(s, tail - 2, &ref), 0);
  ASSERT_EQ(AllocateValueBlock(s, 1, &ref), 0);
  EXPECT_EQ(ref, refs[10]);
}

TEST_F(ValueStoreTest, CompactionMovesBlocksAndRewritesReferences) {
  Init(16384);
  ASSERT_EQ(Set(kX, 11, 100), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kY, 22, 100), 0);
  ASSERT_EQ(Set(kX, 33, 100), 0);  // level 0 keeps the first x
  ASSERT_EQ(ResetOwnerHistory(store(), kOwner), 0);  // frees the first x
  EXPECT_EQ(Levels(), 1);
  EXPECT_EQ(store()->compacted, 0);
  CompactValueStore(store());
  EXPECT_EQ(store()->compacted, 1);
  EXPECT_EQ(Get(kX), 33);
  EXPECT_EQ(Get(kY), 22);
  EXPECT_TRUE(ValueStoreCountsMatch(store()));
  ValueStoreSummary summary{};
  SummarizeValueStore(store(), &summary);
  EXPECT_EQ(summary.usedCells, 202);
  EXPECT_EQ(summary.ownerCount, 1);
}

TEST_F(ValueStoreTest, FullStoreDiscardsHistoryThenFails) {
  Init(16384);
  int32_t big = store()->dataCells / 3;
  ASSERT_EQ(Set(kX, 1, big), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 2, big), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  // Level 0's block goes to make room: oldest levels first.
  ASSERT_EQ(Set(kX, 3, big), 0);
  EXPECT_EQ(Levels(), 2);
  EXPECT_EQ(Get(kX, 1), 2);
  EXPECT_EQ(Set(kY, 4, store()->dataCells), kErrVarTooLargeForUndo);
  EXPECT_FALSE(HasValue(store(), kOwner, 0, kY));
  EXPECT_EQ(Get(kX), 3);
}

// A store that may still grow discarded the oldest levels before it asked
// to grow. While it may grow it gives 10009 and keeps every level; when it
// may not, it says how many levels made room (redo levels included).
TEST_F(ValueStoreTest, AStoreThatMayGrowKeepsItsHistory) {
  Init(16384);
  const int32_t big = store()->dataCells / 3;
  ASSERT_EQ(Set(kX, 1, big), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kX, 2, big), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  uint64_t* data = nullptr;
  int32_t discarded = -1;
  EXPECT_EQ(SetStoredValue(store(), kOwner, 0, kX, big, &data, true, &discarded),
            kErrVarTooLargeForUndo);
  EXPECT_EQ(discarded, 0);
  EXPECT_EQ(Levels(), 3);
  EXPECT_EQ(Get(kX, 2), 1);
  EXPECT_EQ(Get(kX), 2);
  ASSERT_EQ(SetStoredValue(store(), kOwner, 0, kX, big, &data, false, &discarded), 0);
  data[0] = 3;
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(Levels(), 2);
  EXPECT_EQ(Get(kX, 1), 2);
  // A redo level goes too once no older one is left.
  ASSERT_EQ(UndoLevel(store(), kOwner), 0);
  ASSERT_EQ(SetStoredValue(store(), kOwner, 0, kY, big, &data, true, &discarded),
            kErrVarTooLargeForUndo);
  EXPECT_EQ(Levels(), 2);
  ASSERT_EQ(SetStoredValue(store(), kOwner, 0, kY, big, &data, false, &discarded), 0);
  data[0] = 4;
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(Levels(), 1);
  EXPECT_EQ(Get(kX), 2);
  EXPECT_EQ(Get(kY), 4);
}

// A store that did not fit released the slot's old value first: the
// variable was left without any, and the handler run again after the store
// had grown found its input gone. The new block is found beside the old
// value, which stays until then, also when history had to go to make room.
TEST_F(ValueStoreTest, AStoreThatDoesNotFitKeepsTheOldValue) {
  Init(16384);
  const int32_t most = store()->dataCells * 3 / 5;
  ASSERT_EQ(Set(kX, 7, most), 0);
  EXPECT_EQ(Set(kX, 8, store()->dataCells), kErrVarTooLargeForUndo);
  EXPECT_EQ(Get(kX), 7);
  // Room for the new value beside the old one, or none: the store grows.
  EXPECT_EQ(Set(kX, 8, most + 1), kErrVarTooLargeForUndo);
  EXPECT_EQ(Get(kX), 7);
  ASSERT_EQ(Set(kX, 8, store()->dataCells - most - 8), 0);
  EXPECT_EQ(Get(kX), 8);
  // The value at the level written survives; older history makes room.
  ASSERT_EQ(Set(kX, 1, 4), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kY, 2, most / 2), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
  ASSERT_EQ(Set(kY, 3, most / 2), 0);
  EXPECT_EQ(Set(kY, 4, most), kErrVarTooLargeForUndo);
  EXPECT_EQ(Get(kY), 3);
  EXPECT_EQ(Get(kX), 1);
  // An empty value needs no block: it replaces at once.
  EXPECT_EQ(Set(kY, 0, 0), 0);
  EXPECT_EQ(Get(kY), 0);
  EXPECT_TRUE(HasValue(store(), kOwner, 0, kY));
}

// A value that undo never keeps ("_nondumpable") was stored beside the
// value it replaces: at its peak the store held both, and a variable grown
// by a handler filled half the store. Its old block, when no other level
// holds it, gives its room to the new one before the store asks to grow,
// but only when the new one then surely fits: otherwise the old value
// stays, as it does for a variable that undo keeps.
TEST_F(ValueStoreTest, AReplacedNondumpableValueGivesItsRoomToTheNewOne) {
  struct Case {
    const char* name;
    int32_t variable;
    int32_t oldCells;
    int32_t newCells;    // -1: all the data cells but one
    bool redoHoldsOld;   // a redo level holds the old value too
    int expect;
  };
  const Case cases[] = {
      {"larger than the free room", kHidden, 1000, 1100, false, 0},
      {"smaller", kHidden, 1000, 900, false, 0},
      {"more than the whole store", kHidden, 1000, -1, false, kErrVarTooLargeForUndo},
      {"held by a redo level", kHidden, 1000, 1100, true, kErrVarTooLargeForUndo},
      {"a variable that undo keeps", kX, 1000, 1100, false, kErrVarTooLargeForUndo},
  };
  for (const Case& c : cases) {
    Init(16384);
    ASSERT_EQ(Set(c.variable, 5, c.oldCells), 0) << c.name;
    if (c.redoHoldsOld) {
      ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0);
      ASSERT_EQ(UndoLevel(store(), kOwner), 0);
    }
    const int32_t cells = c.newCells < 0 ? store()->dataCells - 1 : c.newCells;
    uint64_t* data = nullptr;
    const int rc = SetStoredValue(store(), kOwner, 0, c.variable, cells, &data, true);
    EXPECT_EQ(rc, c.expect) << c.name;
    if (rc == 0) {
      std::fill(data, data + cells, uint64_t{6});
      int32_t stored = 0;
      ASSERT_EQ(GetStoredValue(store(), kOwner, 0, c.variable, &stored, &data), 0);
      EXPECT_EQ(stored, cells) << c.name;
      EXPECT_EQ(data[cells - 1], 6u) << c.name;
    } else {
      EXPECT_EQ(Get(c.variable), 5) << c.name;
    }
    EXPECT_TRUE(ValueStoreCountsMatch(store())) << c.name;
  }
}

// A store that grew where it lay keeps its owner area; when it then gave
// free room back (for the engine at the maximum) and moved up behind the
// other regions, it was laid out anew with an eighth of its size for its
// owners, which took cells its values held: the move was refused after the
// regions had been resized, and the store read garbage. A moved store that
// an eighth would cut keeps its owner area and its values.
TEST_F(ValueStoreTest, AStoreGrownInPlaceThenShrunkMovesWithItsValues) {
  Init(16384);
  memory_.resize(65536 / 8 + 4096 / 8, 0);
  ASSERT_EQ(MoveValueStore(store(), store(), 65536, false, true), 0);
  const int32_t ownerCapacity = store()->ownerCapacity;
  const int32_t big = store()->dataCells - 600;
  ASSERT_EQ(Set(kHidden, 9, big), 0);
  ASSERT_EQ(Set(kX, 4, 3), 0);
  ASSERT_EQ(ShrinkValueStore(store(), 4096), 0);
  const int64_t size = store()->size;
  auto* moved = reinterpret_cast<ValueStore*>(memory_.data() + 4096 / 8);
  ASSERT_EQ(MoveValueStore(store(), moved, size, false, true), 0);
  std::memmove(memory_.data(), moved, static_cast<size_t>(size));
  memory_.resize(static_cast<size_t>(size) / 8);
  EXPECT_EQ(store()->ownerCapacity, ownerCapacity);
  EXPECT_EQ(Get(kX), 4);
  int32_t cells = 0;
  uint64_t* data = nullptr;
  ASSERT_EQ(GetStoredValue(store(), kOwner, 0, kHidden, &cells, &data), 0);
  ASSERT_EQ(cells, big);
  EXPECT_EQ(data[big - 1], 9u);
}

bool WriteTo(const void* bytes, size_t n, void* out) {
  auto* v = static_cast<std::vector<uint8_t>*>(out);
  v->insert(v->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  return true;
}
struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};
bool ReadFrom(void* out, size_t n, void* reader) {
  auto* r = static_cast<Reader*>(reader);
  if (r->at + n > r->bytes->size()) return false;
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
  return true;
}

// Restores a saved store into a new region of `bytes` bytes held in
// *region, after the check without reading: the restored store, or null
// when either step failed.
ValueStore* RestoreInto(const std::vector<uint8_t>& image, const ValueStoreSummary& summary,
                        int64_t bytes, std::vector<uint64_t>* region) {
  region->assign(static_cast<size_t>(bytes / 8), 0);
  auto* restored = reinterpret_cast<ValueStore*>(region->data());
  Reader reader{&image};
  if (InitValueStore(restored, bytes) != 0 ||
      RestoreValueStore(restored, summary, nullptr, nullptr) != 0 ||
      RestoreValueStore(restored, summary, &ReadFrom, &reader) != 0) {
    return nullptr;
  }
  return restored;
}

TEST_F(ValueStoreTest, SaveAndRestoreRoundTrip) {
  Init(32768);
  ASSERT_EQ(Set(kX, 5, 3), 0);
  ASSERT_EQ(PushUndoLevel(store(), kOwner, 6), 0);
  ASSERT_EQ(Set(kY, 7, 2), 0);
  ValueStoreSummary summary{};
  SummarizeValueStore(store(), &summary);
  std::vector<uint8_t> image;
  ASSERT_EQ(SaveValueStore(store(), summary, &WriteTo, &image), 0);
  EXPECT_EQ(image.size(), static_cast<size_t>(summary.ownerBytes + 8 * summary.usedCells));
  EXPECT_EQ(store()->size, 32768u);

  std::vector<uint64_t> other;
  ValueStore* restored = RestoreInto(image, summary, 65536, &other);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->size, 65536u);
  EXPECT_TRUE(ValueStoreCountsMatch(restored));
  int32_t cells = 0;
  uint64_t* data = nullptr;
  ASSERT_EQ(GetStoredValue(restored, kOwner, 1, kX, &cells, &data), 0);
  EXPECT_EQ(cells, 3);
  EXPECT_EQ(data[2], 5u);
  EXPECT_EQ(GetCurrentLevelTag(restored, kOwner), 6);
  // A store too small for the image, and a failed read.
  std::vector<uint64_t> tiny(8192 / 8);
  ASSERT_EQ(InitValueStore(tiny.data(), 8192), 0);
  summary.usedCells = 2000;
  EXPECT_EQ(RestoreValueStore(reinterpret_cast<ValueStore*>(tiny.data()), summary, nullptr,
                              nullptr),
            kErrVarTooLargeForUndo);
}

// An image whose owner blocks claim lengths beyond the owner words it
// holds (too long, negative, shorter than a header) is refused at the read:
// the resize after it walks the blocks by those lengths.
TEST_F(ValueStoreTest, RestoreRefusesOwnerLengthsBeyondTheOwnerWordsRead) {
  Init(32768);
  ASSERT_EQ(Set(kX, 5, 3), 0);
  ASSERT_EQ(Set(kY, 7, 2), 0);
  ValueStoreSummary summary{};
  SummarizeValueStore(store(), &summary);
  std::vector<uint8_t> image;
  ASSERT_EQ(SaveValueStore(store(), summary, &WriteTo, &image), 0);
  constexpr size_t kFirstOwnerLength = sizeof(ValueStore);  // the word after the header
  constexpr size_t kOwnerCount = offsetof(ValueStore, ownerCount);
  const struct {
    size_t at;
    int32_t word;
  } damages[] = {{kFirstOwnerLength, 1 << 28}, {kFirstOwnerLength, -(1 << 28)},
                 {kFirstOwnerLength, 0},       {kFirstOwnerLength, 4},
                 {kOwnerCount, 1 << 20},       {kOwnerCount, -1}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.word);
    std::vector<uint8_t> damaged = image;
    std::memcpy(damaged.data() + damage.at, &damage.word, 4);
    std::vector<uint64_t> other(65536 / 8);
    ASSERT_EQ(InitValueStore(other.data(), 65536), 0);
    Reader reader{&damaged};
    EXPECT_EQ(RestoreValueStore(reinterpret_cast<ValueStore*>(other.data()), summary, &ReadFrom,
                                &reader),
              kErrInit);
  }
}

TEST_F(ValueStoreTest, ResizeMovesTheDataArea) {
  Init(16384);
  ASSERT_EQ(Set(kX, 42, 10), 0);
  memory_.resize(32768 / 8);
  EXPECT_EQ(ResizeValueStore(store(), 8192), kErrTooSmallUndoBuf);
  ASSERT_EQ(ResizeValueStore(store(), 32768), 0);
  EXPECT_EQ(Get(kX), 42);
  EXPECT_EQ(store()->size, 32768u);
}

// A store gives up free room at its end, for the engine at the block's
// maximum: the blocks in use are compacted below the cut first, and a cut
// that would take cells in use, or leave less than the least store, is
// refused with nothing changed.
TEST_F(ValueStoreTest, AShrunkStoreKeepsItsValuesAndRefusesCellsInUse) {
  Init(65536);
  ASSERT_EQ(Set(kX, 42, 1000), 0);
  ASSERT_EQ(Set(kY, 7, 2000), 0);
  ASSERT_EQ(Set(kX, 43, 1000), 0);  // frees the first block: a gap below kY
  const int64_t freeBytes = FreeValueStoreBytes(store());
  const uint32_t size = store()->size;
  EXPECT_EQ(ShrinkValueStore(store(), freeBytes + 8), kErrTooSmallUndoBuf);
  EXPECT_EQ(ShrinkValueStore(store(), 12), kErrTooSmallUndoBuf);
  EXPECT_EQ(ShrinkValueStore(store(), int64_t{size} - 8184), kErrTooSmallUndoBuf);
  EXPECT_EQ(store()->size, size);
  ASSERT_EQ(ShrinkValueStore(store(), 16384), 0);
  EXPECT_EQ(store()->size, size - 16384);
  EXPECT_EQ(FreeValueStoreBytes(store()), freeBytes - 16384);
  EXPECT_EQ(Get(kX), 43);
  EXPECT_EQ(Get(kY), 7);
  // The room left still takes values, and a store grown again its room.
  ASSERT_EQ(Set(kY, 9, 500), 0);
  ASSERT_EQ(ResizeValueStore(store(), size), 0);
  ASSERT_EQ(Set(kX, 44, 3000), 0);
  EXPECT_EQ(Get(kX), 44);
  EXPECT_EQ(Get(kY), 9);
}

TEST_F(ValueStoreTest, AStoreMovedUpByLessThanItsSizeKeepsItsValues) {
  // The old and new places overlap: the data area must reach its new place
  // before the header and owner blocks are written over it.
  Init(16384);
  ASSERT_EQ(Set(kX, 42, 10), 0);
  ASSERT_EQ(Set(kY, 7, 1500), 0);
  memory_.resize((16384 + 4096 + 32768) / 8);
  auto* moved = reinterpret_cast<ValueStore*>(memory_.data() + 4096 / 8);
  ASSERT_EQ(MoveValueStore(store(), moved, 32768, false), 0);
  std::memmove(memory_.data(), moved, 32768);  // back to the start, where the fixture reads it
  memory_.resize(32768 / 8);
  EXPECT_EQ(store()->size, 32768u);
  EXPECT_EQ(Get(kX), 42);
  EXPECT_EQ(Get(kY), 7);
  int32_t cells = 0;
  uint64_t* data = nullptr;
  ASSERT_EQ(GetStoredValue(store(), kOwner, 0, kY, &cells, &data), 0);
  ASSERT_EQ(cells, 1500);
  EXPECT_EQ(data[1499], 7u);
}

// Slots and levels cost 72 bytes a variable. A store that ran out of owner
// words (10008) and grew gave the owners an eighth of the added bytes, so
// that its region had to grow by eight times what they needed; and an image
// whose owners held more than an eighth of a region was refused by it. A
// store grown for its owners gives them every added word, a later resize
// keeps them, and its image restores into a region of its size.
TEST_F(ValueStoreTest, AStoreGrownForItsOwnersGivesThemTheAddedWords) {
  Init(16384);
  ASSERT_EQ(Set(kX, 42, 10), 0);
  constexpr int32_t kSecond = kOwner + 1;
  ASSERT_EQ(AddValueStoreOwner(store(), kSecond), 0);
  int32_t slots = 0;
  int rc = 0;
  while ((rc = AddValueStoreSlot(store(), kSecond, 1000 + slots, false)) == 0) ++slots;
  ASSERT_EQ(rc, kErrTooManyVarInUndoBuf);
  const int32_t owners = store()->ownerCapacity;
  const int32_t cells = store()->dataCells;

  memory_.resize(65536 / 8);
  ASSERT_EQ(MoveValueStore(store(), store(), 32768, true), 0);
  EXPECT_EQ(store()->ownerCapacity, owners + 16384 / 4);
  EXPECT_EQ(store()->dataCells, cells);
  EXPECT_EQ(Get(kX), 42);
  const int32_t before = slots;
  while (AddValueStoreSlot(store(), kSecond, 1000 + slots, false) == 0) ++slots;
  EXPECT_GE(slots, 8 * before);
  ASSERT_EQ(ClearOwnerValues(store(), kSecond), 0);
  ASSERT_EQ(ResizeValueStore(store(), 65536), 0);
  EXPECT_GE(store()->ownerCapacity, owners + 16384 / 4);
  EXPECT_EQ(Get(kX), 42);

  ValueStoreSummary summary{};
  SummarizeValueStore(store(), &summary);
  EXPECT_LE(ValueStoreBytesFor(summary), 65536);
  std::vector<uint8_t> image;
  ASSERT_EQ(SaveValueStore(store(), summary, &WriteTo, &image), 0);
  std::vector<uint64_t> other;
  ValueStore* restored = RestoreInto(image, summary, 65536, &other);
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(ValueStoreCountsMatch(restored));
  EXPECT_EQ(GetSlotCount(restored, kSecond), slots);
  int32_t length = 0;
  uint64_t* data = nullptr;
  ASSERT_EQ(GetStoredValue(restored, kOwner, 0, kX, &length, &data), 0);
  EXPECT_EQ(data[9], 42u);
}

// Random operations keep counts and blocks consistent.
TEST_F(ValueStoreTest, RandomOperationsKeepCountsConsistent) {
  Init(65536);
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    int32_t variable = kX + static_cast<int32_t>(random() % 3);
    switch (random() % 7) {
      case 0:
      case 1: {
        int32_t cells = static_cast<int32_t>(random() % 300);
        int rc = Set(variable, static_cast<uint64_t>(step), cells);
        ASSERT_TRUE(rc == 0 || rc == kErrVarTooLargeForUndo) << rc;
        break;
      }
      case 2: ASSERT_EQ(PushUndoLevel(store(), kOwner, 1), 0); break;
      case 3: (void)UndoLevel(store(), kOwner); break;
      case 4: (void)RedoLevel(store(), kOwner); break;
      case 5: (void)DropUndoLevel(store(), kOwner); break;
      case 6: (void)RemoveUndoLevel(store(), kOwner, static_cast<int32_t>(random() % 4)); break;
    }
    ASSERT_TRUE(ValueStoreCountsMatch(store())) << "step " << step;
  }
}

// Through the runtime: engine values in an instance's owner.
TEST(ValueStoreRuntimeTest, StoredEngineValuesFollowUndo) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* rt = host.rt();
  EngineContext* ctx = host.ctx();
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(rt, &instance), 0);
  ASSERT_EQ(ClearOwnerValues(host.store(), instance), 0);
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  ASSERT_EQ(StoreTopValue(rt, instance, 0, kVarTitle), 0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushUndoLevel(host.store(), instance, 1), 0);
  ASSERT_EQ(PushRealScalar(ctx, 2), 0);
  ASSERT_EQ(StoreTopValue(rt, instance, 0, kVarTitle), 0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(UndoLevel(host.store(), instance), 0);
  ASSERT_EQ(PushStoredVariable(rt, instance, 0, kVarTitle), 0);
  EXPECT_EQ(ctx->dataBase[ctx->dataUsed - 1], std::bit_cast<uint64_t>(1.0));
  DropValues(ctx, 0, 1);
  ASSERT_EQ(RedoLevel(host.store(), instance), 0);
  ASSERT_EQ(PushStoredVariable(rt, instance, 0, kVarTitle), 0);
  EXPECT_EQ(ctx->dataBase[ctx->dataUsed - 1], std::bit_cast<uint64_t>(2.0));
  DropValues(ctx, 0, 1);
  EXPECT_EQ(PushStoredVariable(rt, instance, 0, kVarHelp), kErrUndefElement);
  EXPECT_TRUE(ValueStoreCountsMatch(host.store()));
}

}  // namespace
}  // namespace qel
