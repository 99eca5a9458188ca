// The name table and the special names.
#include "runtime/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime_errors.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

struct Table {
  explicit Table(int64_t bytes) : memory(static_cast<size_t>(bytes)) {}
  NameTable* get() { return reinterpret_cast<NameTable*>(memory.data()); }
  std::vector<uint8_t> memory;
};

TEST(NameTableTest, NewRuntimeHoldsTheSpecialNames) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  NameTable* names = RuntimeNames(host.rt());
  ASSERT_EQ(names->count, 47);
  // The table order: 2 to 25, then 28, 29, 30, 26, 27, 31 to 42, 100 to 105.
  EXPECT_EQ(names->slots[23].id, 25);
  EXPECT_EQ(names->slots[24].id, 28);
  EXPECT_EQ(names->slots[27].id, 26);
  EXPECT_EQ(names->slots[28].id, 27);
  EXPECT_STREQ(names->slots[46].name, "_help");
  int32_t id = 0;
  EXPECT_EQ(FindNameTableId(names, "_idleamount", -1, &id), 0);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(AddName(names, "x", -1, &id), 0);
  EXPECT_EQ(id, 106);
  EXPECT_EQ(AddName(names, "x", -1, &id), kErrVarDuplicate);
  EXPECT_EQ(id, 106);
  const char* name = nullptr;
  EXPECT_EQ(GetNameById(names, 101, &name), 0);
  EXPECT_STREQ(name, "_ppl");
  EXPECT_EQ(GetNameById(names, 43, &name), kErrVarNotFound);
}

TEST(NameTableTest, CapacityAndFullTable) {
  Table small(255);
  EXPECT_EQ(InitNameTable(small.get(), 255), kErrTooSmallNameBuf);
  Table t(512);  // room for the table to grow into
  // Each slot takes 32 bytes and 16 of index.
  ASSERT_EQ(InitNameTable(t.get(), 256), 0);
  EXPECT_EQ(t.get()->capacity, 5);
  EXPECT_EQ(NameRegionBytesFor(5), 256);
  int32_t id = 0;
  for (int i = 0; i < 5; ++i) {
    char name[4] = {'v', static_cast<char>('0' + i), 0, 0};
    ASSERT_EQ(AddName(t.get(), name, -1, &id), 0);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(GetNameTableBytesUsed(t.get()), 5 * 32 + 8);
  // Full: even an existing name gives 10003.
  EXPECT_EQ(AddName(t.get(), "v0", -1, &id), kErrNoMoreNameSlot);
  EXPECT_EQ(AddNameWithId(t.get(), 50, "w", -1), kErrNoMoreNameSlot);
  EXPECT_EQ(ResizeNameTable(t.get(), 200), kErrTooSmallNameBuf);
  EXPECT_EQ(ResizeNameTable(t.get(), NameRegionBytesFor(7)), 0);
  EXPECT_EQ(t.get()->capacity, 7);
  EXPECT_EQ(AddName(t.get(), "w", -1, &id), 0);
  EXPECT_EQ(FindNameTableId(t.get(), "v4", -1, &id), 0);
  EXPECT_EQ(id, 4);
}

TEST(NameTableTest, NamesCompareOnTwentyEightCharacters) {
  Table t(1024);
  ASSERT_EQ(InitNameTable(t.get(), 1024), 0);
  const char* exact = "abcdefghijklmnopqrstuvwxyz01";  // 28 characters
  int32_t id = 0;
  ASSERT_EQ(AddName(t.get(), exact, -1, &id), 0);
  EXPECT_EQ(std::memcmp(t.get()->slots[0].name, exact, 28), 0);
  int32_t found = -1;
  EXPECT_EQ(FindNameTableId(t.get(), "abcdefghijklmnopqrstuvwxyz0123", -1, &found), 0);
  EXPECT_EQ(found, id);
  EXPECT_EQ(FindNameTableId(t.get(), "abcdefghijklmnopqrstuvwxyz0", -1, &found), kErrVarNotFound);
  // An explicit length ends the given name.
  EXPECT_EQ(AddName(t.get(), "short", -1, &id), 0);
  EXPECT_EQ(FindNameTableId(t.get(), "shortcut", 5, &found), 0);
  EXPECT_EQ(found, id);
  EXPECT_EQ(FindNameTableId(t.get(), "shor", -1, &found), kErrVarNotFound);
}

TEST(NameTableTest, IdsAndDuplicates) {
  Table t(1024);
  ASSERT_EQ(InitNameTable(t.get(), 1024), 0);
  struct Case {
    int32_t id;
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {500, "a", 0},
      {7, "b", 0},
      {500, "c", kErrVarDuplicate},         // id in use
      {8, "a", kErrVarDuplicate},           // name in use
      {1 << 30, "d", kErrVarDuplicate},     // id out of range
      {-(1 << 30), "e", 0},
      {-(1 << 30) - 1, "f", kErrVarDuplicate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddNameWithId(t.get(), c.id, c.name, 0), c.expect) << c.name;
  }
  // One more than the largest id, whatever the order of insertion.
  int32_t id = 0;
  EXPECT_EQ(AddName(t.get(), "g", -1, &id), 0);
  EXPECT_EQ(id, 501);
  ASSERT_EQ(AddNameWithId(t.get(), (1 << 30) - 1, "top", -1), 0);
  EXPECT_EQ(AddName(t.get(), "h", -1, &id), kErrVarDuplicate);
}

// Lookups went through every slot, so that loading grew with the square
// of the declarations. The index must answer as that search did: the first
// slot in insertion order, names compared on 28 characters, ids found by
// value, and the same after the region moved (the index is built again
// from the slots, as after a growth or a restored image).
TEST(NameTableTest, IndexAnswersAsTheSearchInInsertionOrderDid) {
  constexpr int kNames = 3000;
  Table t(NameRegionBytesFor(kNames + 10) + 64);
  ASSERT_EQ(InitNameTable(t.get(), NameRegionBytesFor(kNames + 10)), 0);
  ASSERT_EQ(t.get()->capacity, kNames + 10);
  // Names of 1 to 40 characters; those of 28 and more share their first
  // 27 characters and differ at the 28th or not at all.
  auto nameOf = [](int i) {
    std::string name = "n" + std::to_string(i);
    if (i % 7 == 0) name = std::string(27, 'L') + static_cast<char>('a' + i % 26) + "tail";
    return name;
  };
  std::vector<int32_t> ids(kNames, -1);
  for (int i = 0; i < kNames; ++i) {
    const std::string name = nameOf(i);
    int32_t id = 0;
    const int rc = AddName(t.get(), name.c_str(), static_cast<int32_t>(name.size()), &id);
    // A long name whose first 28 characters were taken is that name.
    ASSERT_TRUE(rc == 0 || (rc == kErrVarDuplicate && i % 7 == 0 && i >= 26 * 7)) << name;
    ids[i] = id;
  }
  auto check = [&] {
    for (int i = 0; i < kNames; ++i) {
      const std::string name = nameOf(i);
      int32_t id = -1;
      ASSERT_EQ(FindNameTableId(t.get(), name.c_str(), -1, &id), 0) << name;
      EXPECT_EQ(id, ids[i]) << name;
      const char* stored = nullptr;
      ASSERT_EQ(GetNameById(t.get(), id, &stored), 0);
      EXPECT_EQ(std::strncmp(stored, name.c_str(), 28), 0) << name;
    }
    int32_t id = 0;
    const char* stored = nullptr;
    EXPECT_EQ(FindNameTableId(t.get(), "n", -1, &id), kErrVarNotFound);
    EXPECT_EQ(FindNameTableId(t.get(), std::string(27, 'L').c_str(), -1, &id), kErrVarNotFound);
    EXPECT_EQ(GetNameById(t.get(), 5000, &stored), kErrVarNotFound);
  };
  check();
  // One more than the largest id.
  int32_t later = 0;
  ASSERT_EQ(AddName(t.get(), "later", -1, &later), 0);
  EXPECT_EQ(later, *std::max_element(ids.begin(), ids.end()) + 1);
  // The slots keep their order; the region moves and grows.
  EXPECT_EQ(t.get()->slots[0].id, 0);
  EXPECT_STREQ(t.get()->slots[1].name, "n1");
  Table moved(NameRegionBytesFor(2 * kNames));
  std::memcpy(moved.memory.data(), t.memory.data(),
              static_cast<size_t>(GetNameTableBytesUsed(t.get())));
  ASSERT_EQ(ResizeNameTable(moved.get(), NameRegionBytesFor(2 * kNames)), 0);
  t.memory.swap(moved.memory);
  check();
  int32_t id = 0;
  EXPECT_EQ(FindNameTableId(t.get(), "later", -1, &id), 0);
  EXPECT_EQ(id, later);
  EXPECT_EQ(AddName(t.get(), "after", -1, &id), 0);
  EXPECT_EQ(id, later + 1);
}

// A fresh host's table holds the 47 special names in a region of
// thousands of slots: its index covers those names, not the whole room, so
// that the block's pages behind it stay untouched until names fill them
// (the index once cleared its whole room at every host's start). As names
// come the index doubles and still answers for every one of them.
TEST(NameTableTest, AFreshTableWritesOnlyTheIndexItsNamesNeed) {
  constexpr int kCapacity = 5000;
  const int64_t bytes = NameRegionBytesFor(kCapacity);
  Table t(bytes);
  std::fill(t.memory.begin(), t.memory.end(), uint8_t{0xAB});
  ASSERT_EQ(InitNameTable(t.get(), bytes), 0);
  ASSERT_EQ(AddSpecialNames(t.get()), 0);
  const auto untouched = [&](int64_t from) {
    return std::all_of(t.memory.begin() + from, t.memory.end(),
                       [](uint8_t b) { return b == 0xAB; });
  };
  // The slots, then the index's two words and its rows of 128 buckets.
  const int64_t indexAt = kNameTableHeaderBytes + int64_t{kCapacity} * kNameSlotBytes;
  EXPECT_TRUE(untouched(indexAt + 8 + 2 * 128 * 4));
  for (int i = 0; i < 1000; ++i) {
    int32_t id = 0;
    ASSERT_EQ(AddName(t.get(), ("v" + std::to_string(i)).c_str(), -1, &id), 0);
  }
  EXPECT_TRUE(untouched(indexAt + 8 + 2 * 4096 * 4));
  for (int i = 0; i < 1000; ++i) {
    int32_t id = -1;
    ASSERT_EQ(FindNameTableId(t.get(), ("v" + std::to_string(i)).c_str(), -1, &id), 0);
    EXPECT_EQ(id, kFirstApplicationNameId + i);
  }
  int32_t id = 0;
  EXPECT_EQ(FindNameTableId(t.get(), "_help", -1, &id), 0);
  EXPECT_EQ(id, kVarHelp);
  EXPECT_EQ(AddName(t.get(), "v999", -1, &id), kErrVarDuplicate);
}

TEST(NameTableTest, NegativeIdsOnly) {
  Table t(1024);
  ASSERT_EQ(InitNameTable(t.get(), 1024), 0);
  ASSERT_EQ(AddNameWithId(t.get(), -10, "a", -1), 0);
  int32_t id = 0;
  EXPECT_EQ(AddName(t.get(), "b", -1, &id), 0);
  EXPECT_EQ(id, -9);
}

}  // namespace
}  // namespace qel
