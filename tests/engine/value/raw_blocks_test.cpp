// Raw byte blocks, library class ids and library objects.
#include "engine/value/raw_blocks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Gives each test its own engine. The tests compare what a push returns with the descriptor it
// leaves behind and with what the matching reader reports.
class RawBlocksTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  // Fills the free data cells with a pattern so that zeroing is visible.
  void DirtyFreeCells() {
    // Covers only the cells above dataUsed, so values already pushed keep their data. It must run
    // before the push under test.
    std::memset(ctx->dataBase + ctx->dataUsed, 0xAB,
                static_cast<size_t>(ctx->dataCapacity - ctx->dataUsed) * sizeof(Cell));
  }
};

TEST_F(RawBlocksTest, ByteBlockRoundsUpToCellsAndZeroesTheTail) {
  DirtyFreeCells();
  uint8_t* p = nullptr;
  ASSERT_EQ(PushByteBlock(ctx, 0, 13, &p), 0);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  EXPECT_EQ(d->flags, kKindTypedBlock);
  // 13 bytes round up to 2 cells, and bytes 13 to 15 must be zero despite the pattern written
  // before.
  EXPECT_EQ(d->cells, 2);
  EXPECT_EQ(d->extra, 0);
  for (int i = 13; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;

  int32_t cls = -1;
  int32_t bytes = -1;
  uint8_t* q = nullptr;
  ASSERT_EQ(GetByteBlockArg(ctx, 0, &cls, &bytes, &q), 0);
  EXPECT_EQ(cls, 0);
  // The reader reports whole cells, 16 bytes and not the 13 asked for. A caller that needs the
  // exact length has to store it itself.
  EXPECT_EQ(bytes, 16);
  EXPECT_EQ(q, p);
}

TEST_F(RawBlocksTest, EmptyBlockHasNoCells) {
  ASSERT_EQ(PushByteBlock(ctx, 9, 0, nullptr), 0);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  EXPECT_EQ(d->cells, 0);
  // The class is kept in the descriptor, so even a block without data can be told apart by it.
  EXPECT_EQ(d->extra, 9);
}

TEST_F(RawBlocksTest, FailuresLeaveTheStacksUnchanged) {
  int32_t top = ctx->descTop;
  int32_t used = ctx->dataUsed;
  EXPECT_EQ(PushByteBlock(ctx, 0, -1, nullptr), kBadSize);
  // Reaching the data capacity exactly is refused; one cell short is not.
  int32_t freeCells = ctx->dataCapacity - ctx->dataUsed;
  EXPECT_EQ(PushByteBlock(ctx, 0, freeCells * 8, nullptr), kDataOverflow);
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->dataUsed, used);
  // One cell less than the free space leaves the required spare cell, so this push succeeds.
  ASSERT_EQ(PushByteBlock(ctx, 0, (freeCells - 1) * 8, nullptr), 0);
  DropValues(ctx, 0, 1);

  int32_t capacity = ctx->descCapacity;
  // Leaves three descriptors, which is too few even for a single push. The old capacity is put
  // back before the fixture is used further.
  ctx->descCapacity = ctx->descTop + 3;
  EXPECT_EQ(PushByteBlock(ctx, 0, 8, nullptr), kStackOverflow);
  ctx->descCapacity = capacity;
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->dataUsed, used);
}

TEST_F(RawBlocksTest, ByteBlockReaderRefusesOtherKinds) {
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  // The empty matrix at depth 0 and the scalar at depth 1 are plain doubles, not typed blocks, and
  // are refused whatever their size.
  EXPECT_EQ(GetByteBlockArg(ctx, 0, nullptr, nullptr, nullptr), kWrongType);
  EXPECT_EQ(GetByteBlockArg(ctx, 1, nullptr, nullptr, nullptr), kWrongType);
}

// Three tables; the third holds functions of class key -5 and 5.
const LibraryFunctionRecord kFirstTable[] = {
    {nullptr, 0, 0, "@first", 0, 0, 0, 0},
    {nullptr, 0, 0, "", 0, 0, 0, 0},
};
// Its first record has class key 3, so looking up that key in this table finds the record with the
// table's own name.
const LibraryFunctionRecord kSecondTable[] = {
    {nullptr, 0, 3, "@second", 0, 0, 0, 0},
    {nullptr, 0, 0, "", 0, 0, 0, 0},
};
// The order matters: keys 5 and -5 lead to the same class id, and the lookup returns the earlier
// record, "polynom".
const LibraryFunctionRecord kThirdTable[] = {
    {nullptr, 0, 0, "@third", 0, 0, 0, 0},
    {nullptr, 0, 5, "polynom", 0, 0, 0, 0},
    {nullptr, 0, -5, "polyval", 0, 0, 0, 0},
    {nullptr, 0, 0, "", 0, 0, 0, 0},
};

class LibraryObjectTest : public RawBlocksTest {
 protected:
  // The order of registration gives the tables their indexes 0, 1 and 2, which the tests pass to
  // LibraryClassId.
  void SetUp() override {
    ASSERT_EQ(RegisterLibraryTable(ctx, kFirstTable, false), 0);
    ASSERT_EQ(RegisterLibraryTable(ctx, kSecondTable, false), 0);
    ASSERT_EQ(RegisterLibraryTable(ctx, kThirdTable, false), 0);
  }
};

TEST_F(LibraryObjectTest, ClassNameIsTheFirstRecordWithThatId) {
  // The sign of the key does not count: -5 gives the id under which the record with key 5 is
  // found.
  EXPECT_EQ(LibraryClassId(2, -5), 268);
  struct Case { int32_t id; const char* name; };
  // The last three ids match no class: zero, a negative id, and one for a fourth table that was
  // not registered. They give null instead of a name.
  const Case cases[] = {
      {268, "polynom"},       // key 5 comes before key -5 in the third table
      {LibraryClassId(1, 3), "@second"},
      {LibraryClassId(0, 0), "@first"},
      {LibraryClassId(2, 0), "@third"},
      {0, nullptr},
      {-268, nullptr},
      {LibraryClassId(3, 5), nullptr},
  };
  for (const Case& c : cases) {
    const char* name = GetLibraryClassName(ctx, c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.id;
    } else {
      ASSERT_NE(name, nullptr) << c.id;
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST_F(LibraryObjectTest, ObjectIsRecognisedOnlyByItsOwnLibraryClass) {
  // Stands in for a running library call. The push stamps this id on the object, and the reader
  // compares the object's id with the current one.
  ctx->currentLibraryClassId = 268;
  uint8_t* p = nullptr;
  ASSERT_EQ(PushLibraryObject(ctx, 20, &p), 0);
  // Seven bytes include the terminating zero, which the string comparison below relies on.
  std::memcpy(p, "object", 7);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, 268);

  int32_t bytes = 0;
  uint8_t* q = nullptr;
  ASSERT_EQ(GetLibraryObjectArg(ctx, 0, &bytes, &q), 0);
  // 20 bytes are rounded up to 3 cells.
  EXPECT_EQ(bytes, 24);
  EXPECT_STREQ(reinterpret_cast<char*>(q), "object");

  // The object itself is unchanged; it is refused because the current class is now another one.
  ctx->currentLibraryClassId = LibraryClassId(1, 3);
  EXPECT_EQ(GetLibraryObjectArg(ctx, 0, &bytes, &q), kWrongType);
}

TEST_F(LibraryObjectTest, ScratchBlockIsNoLibraryObjectWhateverTheCurrentId) {
  // Before any library call the current id may hold anything, 0 included;
  // a scratch or array block must never pass for a library object.
  ASSERT_EQ(PushByteBlock(ctx, kClassScratch, 8, nullptr), 0);
  ASSERT_EQ(PushByteBlock(ctx, kClassNumeric, 16, nullptr), 0);
  // Makes the current id equal to the class of the block at depth 1. Comparing the two ids would
  // accept it, so the reader must also rule out the classes that belong to the engine.
  ctx->currentLibraryClassId = kClassScratch;
  EXPECT_EQ(GetLibraryObjectArg(ctx, 1, nullptr, nullptr), kWrongType);
  ctx->currentLibraryClassId = kClassNumeric;
  EXPECT_EQ(GetLibraryObjectArg(ctx, 0, nullptr, nullptr), kWrongType);
}

}  // namespace
}  // namespace qel
