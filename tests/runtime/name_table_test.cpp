// The name table and the special names.
#include "runtime/name_table.h"

#include <gtest/gtest.h>

#include <cstring>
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
  ASSERT_EQ(InitNameTable(t.get(), 256), 0);
  EXPECT_EQ(t.get()->capacity, 7);
  int32_t id = 0;
  for (int i = 0; i < 7; ++i) {
    char name[4] = {'v', static_cast<char>('0' + i), 0, 0};
    ASSERT_EQ(AddName(t.get(), name, -1, &id), 0);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(GetNameTableBytesUsed(t.get()), 7 * 32 + 8);
  // Full: even an existing name gives 10003.
  EXPECT_EQ(AddName(t.get(), "v0", -1, &id), kErrNoMoreNameSlot);
  EXPECT_EQ(AddNameWithId(t.get(), 50, "w", -1), kErrNoMoreNameSlot);
  EXPECT_EQ(ResizeNameTable(t.get(), 200), kErrTooSmallNameBuf);
  EXPECT_EQ(ResizeNameTable(t.get(), 8 + 32 * 9), 0);
  EXPECT_EQ(t.get()->capacity, 9);
  EXPECT_EQ(AddName(t.get(), "w", -1, &id), 0);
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
