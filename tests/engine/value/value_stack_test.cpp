// The value stack's pushes, drops, rolls and copies.
#include "engine/value/value_stack.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "engine/value/engine_instance.h"
#include "engine/value/library_registry.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

class ValueStackTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  // Pushes scalar markers 1, 2, ... so that each value is recognisable by its
  // data (value k holds k cells all equal to k).
  void PushTagged(std::initializer_list<int> cellsPerValue) {
    int tag = 1;
    for (int cells : cellsPerValue) {
      Cell* p = nullptr;
      ASSERT_EQ(PushRawValue(ctx, 0, cells, tag, &p), 0);
      for (int i = 0; i < cells; ++i) SetCellDouble(p + i, tag);
      ++tag;
    }
  }
  // The tags of the values from the deepest to the top, checking that each
  // value's data still hold its tag.
  std::vector<int> Tags() {
    std::vector<int> tags;
    int n = ctx->descTop / 3;
    for (int depth = n - 1; depth >= 0; --depth) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      const Cell* p = DataAt(ctx, depth);
      for (int i = 0; i < d->cells; ++i) EXPECT_EQ(CellDouble(p + i), d->extra) << "depth " << depth;
      tags.push_back(d->extra);
    }
    return tags;
  }
};

TEST_F(ValueStackTest, ScalarsAndMarkersHaveTheirDescriptors) {
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  ASSERT_EQ(PushRealScalar(ctx, 2.5), 0);
  ASSERT_EQ(PushComplexScalar(ctx, 1, 2), 0);
  ASSERT_EQ(PushNamedArgMarker(ctx, -4), 0);
  ASSERT_EQ(PushTokenValue(ctx, 77), 0);
  ASSERT_EQ(PushUndefinedValue(ctx), 0);
  struct Case { int depth, flags, cells, extra; };
  const Case cases[] = {{5, 0, 0, 0}, {4, 0, 1, 1}, {3, 1, 2, 1}, {2, 32, 0, -4}, {1, 64, 0, 77}, {0, 16, 0, 0}};
  for (const Case& c : cases) {
    const ValueDescriptor* d = DescriptorAt(ctx, c.depth);
    EXPECT_EQ(d->flags, c.flags) << c.depth;
    EXPECT_EQ(d->cells, c.cells) << c.depth;
    EXPECT_EQ(d->extra, c.extra) << c.depth;
  }
  EXPECT_EQ(CellDouble(DataAt(ctx, 3) + 1), 2.0);
  int32_t payload = 0;
  EXPECT_TRUE(GetTokenValueArg(ctx, 1, &payload));
  EXPECT_EQ(payload, 77);
  EXPECT_FALSE(GetTokenValueArg(ctx, 0, nullptr));
}

TEST_F(ValueStackTest, ComplexScalarWithZeroImaginaryPartIsReal) {
  ASSERT_EQ(PushComplexScalar(ctx, 1, 0), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 1);
}

TEST_F(ValueStackTest, ComplexScalarKeepsNaNImaginaryPart) {
  ASSERT_EQ(PushComplexScalar(ctx, 1, std::nan("")), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, kKindComplex);
  EXPECT_TRUE(std::isnan(CellDouble(DataAt(ctx, 0) + 1)));
}

TEST_F(ValueStackTest, NaNHasTheEngineBitPattern) {
  ASSERT_EQ(PushNaN(ctx), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(CellDouble(DataAt(ctx, 0))), 0xFFF8000000000000ull);
  ASSERT_EQ(PushInfinity(ctx), 0);
  EXPECT_TRUE(std::isinf(CellDouble(DataAt(ctx, 0))));
}

TEST_F(ValueStackTest, ZeroMatrixShapes) {
  ASSERT_EQ(PushZeroMatrix(ctx, 2, 3, true), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 12);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(CellDouble(DataAt(ctx, 0) + i), 0.0);
  ASSERT_EQ(PushZeroMatrix(ctx, 0, 3, true), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, 0);
}

TEST_F(ValueStackTest, NewMatrixPlanes) {
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 2, 2, &re, &im), 0);
  EXPECT_EQ(im - re, 4);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 8);
  ASSERT_EQ(PushNewMatrix(ctx, 0, 5, &re, &im), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->flags, 0);
}

TEST_F(ValueStackTest, OversizedMatrixFailsBeforeTouchingTheStacks) {
  int32_t top = ctx->descTop, used = ctx->dataUsed;
  double* re = nullptr;
  EXPECT_EQ(PushNewMatrix(ctx, 65536, 32768, &re, nullptr), kDataOverflow);
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->dataUsed, used);
}

TEST_F(ValueStackTest, FailedPushChangesNothing) {
  // Fill the data stack so that one cell stays free: a scalar needs one
  // cell and must leave one free, so it fails with 3.
  Cell* p = nullptr;
  ASSERT_EQ(PushRawValue(ctx, 0, ctx->dataCapacity - ctx->dataUsed - 1, 0, &p), 0);
  int32_t top = ctx->descTop, used = ctx->dataUsed;
  EXPECT_EQ(PushRealScalar(ctx, 1), kDataOverflow);
  EXPECT_EQ(PushComplexScalar(ctx, 1, 0), kDataOverflow);
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_EQ(ctx->dataUsed, used);
  // The descriptor stack: fill it up to within three words.
  ctx->descTop = ctx->descCapacity - 3;
  EXPECT_EQ(PushEmptyMatrix(ctx), kStackOverflow);
  EXPECT_EQ(PushZeroMatrix(ctx, 1, 1, false), kStackOverflow);
  EXPECT_EQ(ctx->descTop, ctx->descCapacity - 3);
}

TEST_F(ValueStackTest, ZeroMatrixReportsAFullDataStackAsThree) {
  Cell* p = nullptr;
  ASSERT_EQ(PushRawValue(ctx, 0, ctx->dataCapacity - ctx->dataUsed - 2, 0, &p), 0);
  EXPECT_EQ(PushZeroMatrix(ctx, 3, 1, false), kDataOverflow);
}

TEST_F(ValueStackTest, RollReverseDropAndCopy) {
  struct Case {
    const char* name;
    void (*op)(EngineContext*);
    std::vector<int> expect;
  };
  const Case cases[] = {
      {"roll 3,1", [](EngineContext* c) { RollValues(c, 3, 1); }, {1, 3, 4, 2}},
      {"roll 3,2", [](EngineContext* c) { RollValues(c, 3, 2); }, {1, 4, 2, 3}},
      {"roll 3,3", [](EngineContext* c) { RollValues(c, 3, 3); }, {1, 2, 3, 4}},
      {"roll 3,0", [](EngineContext* c) { RollValues(c, 3, 0); }, {1, 2, 3, 4}},
      {"reverse 4", [](EngineContext* c) { ReverseTopValues(c, 4); }, {4, 3, 2, 1}},
      {"reverse 3", [](EngineContext* c) { ReverseTopValues(c, 3); }, {1, 4, 3, 2}},
      {"drop 2,1", [](EngineContext* c) { DropValues(c, 2, 1); }, {1, 3, 4}},
      {"drop 0,2", [](EngineContext* c) { DropValues(c, 0, 2); }, {1, 2}},
      {"drop 1,0", [](EngineContext* c) { DropValues(c, 1, 0); }, {1, 2, 3, 4}},
      // Counts past the bottom of the stack move nothing from below it.
      {"drop 4,1", [](EngineContext* c) { DropValues(c, 4, 1); }, {1, 2, 3, 4}},
      {"drop 331,1", [](EngineContext* c) { DropValues(c, 331, 1); }, {1, 2, 3, 4}},
      {"drop -1,1", [](EngineContext* c) { DropValues(c, -1, 1); }, {1, 2, 3, 4}},
      {"copy 1,2", [](EngineContext* c) { ASSERT_EQ(CopyValuesToTop(c, 1, 2), 0); }, {1, 2, 3, 4, 2, 3}},
      {"copy 0,1", [](EngineContext* c) { ASSERT_EQ(CopyValuesToTop(c, 0, 1), 0); }, {1, 2, 3, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->descTop = 0;
    ctx->dataUsed = 0;
    // Values of different sizes, including one without data.
    PushTagged({2, 0, 3, 1});
    c.op(ctx);
    EXPECT_EQ(Tags(), c.expect);
  }
}

TEST_F(ValueStackTest, RepushRestoresThePoppedValue) {
  PushTagged({1, 3});
  DropValues(ctx, 0, 1);
  EXPECT_EQ(Tags(), std::vector<int>({1}));
  RepushValue(ctx);
  EXPECT_EQ(Tags(), std::vector<int>({1, 2}));
}

TEST_F(ValueStackTest, MoveTopBlockDownPutsTheBlockBelow) {
  PushTagged({2, 1, 3});
  MoveTopBlockDown(ctx, 3);
  // The moved value is now the deepest of the three; its cells hold stale
  // data by design, so only the descriptors and the other values are checked.
  EXPECT_EQ(DescriptorAt(ctx, 2)->extra, 3);
  EXPECT_EQ(DescriptorAt(ctx, 1)->extra, 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, 2);
  EXPECT_EQ(CellDouble(DataAt(ctx, 1)), 1.0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 2.0);
  EXPECT_EQ(DataIndexAt(ctx, 2), 0);
}

TEST_F(ValueStackTest, ScratchCellsComeFromTheFarEnd) {
  Cell* p = nullptr;
  ASSERT_EQ(ReserveScratchCells(ctx, 10, &p), 0);
  EXPECT_EQ(p, ctx->dataBase + ctx->dataCapacity - 10);
  EXPECT_EQ(ReserveScratchCells(ctx, ctx->dataCapacity + 1, &p), kDataOverflow);
  int32_t bytes = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &bytes, &free);
  EXPECT_EQ(bytes, ctx->dataCapacity * 8);
  EXPECT_EQ(free, ctx->dataBase);
}

TEST_F(ValueStackTest, CopyFailsWhenTheStacksAreFull) {
  PushTagged({4});
  Cell* p = nullptr;
  ASSERT_EQ(PushRawValue(ctx, 0, ctx->dataCapacity - ctx->dataUsed - 3, 9, &p), 0);
  EXPECT_EQ(CopyValuesToTop(ctx, 1, 1), kDataOverflow);
  ctx->descTop = ctx->descCapacity - 2;
  EXPECT_EQ(CopyValuesToTop(ctx, 0, 1), kStackOverflow);
}

// A built-in that opens a named data block while an argument is kept moves
// the data stack's base up and lowers its capacity; the far end, where the
// copy lies, stays. The room comes back by its size, so the stack still
// ends where it did and the copy is found.
TEST_F(ValueStackTest, KeptArgumentComesBackAfterANamedBlockMovedTheStackBase) {
  const Cell* base = ctx->dataBase;
  const Cell* end = ctx->dataBase + ctx->dataCapacity;
  PushTagged({2, 5});
  KeptArgument kept;
  ASSERT_EQ(KeepTopArgument(ctx, &kept), 0);
  void* block = nullptr;
  ASSERT_EQ(GetNamedDataBlock(ctx, "keptWhileOpened", 24, &block), 0);
  ASSERT_GT(ctx->dataBase, base);
  SetCellDouble(DataAt(ctx, 0), 99);  // the built-in worked on its argument in place
  EXPECT_EQ(RestoreKeptArgument(ctx, kept, true, kDataOverflow), kDataOverflow);
  EXPECT_EQ(ctx->dataBase + ctx->dataCapacity, end);
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));

  ASSERT_EQ(KeepTopArgument(ctx, &kept), 0);
  ASSERT_EQ(GetNamedDataBlock(ctx, "releasedAfterOpened", 40, &block), 0);
  ReleaseKeptArgument(ctx, kept);
  EXPECT_EQ(ctx->dataBase + ctx->dataCapacity, end);
}

TEST(MoveVariableMemoryTest, GrowingLeavesAFreeTail) {
  std::vector<Cell> mem(20, 0);
  for (int i = 0; i < 8; ++i) mem[i] = 100 + i;
  MoveVariableMemory(mem.data(), 8, mem.data() + 4, 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mem[4 + i], 100u + i);
  EXPECT_EQ(static_cast<uint32_t>(mem[12] & 0xFFFFFFFF), 7u);
}

}  // namespace
}  // namespace qel
