// First-fit allocation, lazy merging and the sweep that keeps globals.
#include "engine/value/variable_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "engine/compiler/function_table.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

class VariableMemoryTest : public ::testing::Test {
 protected:
  test::TestEngine engine_{7432};
  EngineContext* ctx = engine_.ctx();
  int32_t Size(int32_t index) { return *VariableBlockHeader(ctx, index) & kBlockSizeMask; }
  bool InUse(int32_t index) { return (*VariableBlockHeader(ctx, index) & kBlockInUse) != 0; }
};

TEST_F(VariableMemoryTest, FreshRegionIsOneFreeBlock) {
  ASSERT_EQ(engine_.status(), 0);
  EXPECT_EQ(ctx->varSize, 288);
  EXPECT_EQ(Size(1), 287);
  EXPECT_FALSE(InUse(1));
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 0);
}

TEST_F(VariableMemoryTest, AllocationSplitsTheFirstFit) {
  int32_t a = 0, b = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 10, &a), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 11);
  ASSERT_EQ(AllocVariableBlock(ctx, 5, &b), 0);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(Size(b + 5 + 1), 287 - 11 - 6);
}

TEST_F(VariableMemoryTest, ExactFitAndLoneHeaderRemainder) {
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 10, &a), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 10, &b), 0);
  FreeVariableBlock(ctx, a);
  // One cell less than the free block leaves a header alone (size 0).
  ASSERT_EQ(AllocVariableBlock(ctx, 9, &c), 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(Size(a + 10), 0);
  EXPECT_FALSE(InUse(a + 10));
  FreeVariableBlock(ctx, c);
  // Merged again with the lone header, an exact fit of 10 cells.
  ASSERT_EQ(AllocVariableBlock(ctx, 10, &c), 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(Size(c), 10);
}

TEST_F(VariableMemoryTest, FreedNeighboursMergeOnTheNextWalk) {
  int32_t a = 0, b = 0, c = 0, big = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 20, &a), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 20, &b), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 240, &c), 0);
  FreeVariableBlock(ctx, a);
  FreeVariableBlock(ctx, b);
  ASSERT_EQ(AllocVariableBlock(ctx, 41, &big), 0);
  EXPECT_EQ(big, a);
}

TEST_F(VariableMemoryTest, FailuresReportVarOverflow) {
  int32_t a = 0;
  EXPECT_EQ(AllocVariableBlock(ctx, 288, &a), kVarOverflow);
  EXPECT_EQ(AllocVariableBlock(ctx, 0x40000000, &a), kVarOverflow);
  EXPECT_EQ(AllocVariableBlock(ctx, 0, &a), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 287, &a), 0);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 288);
}

TEST_F(VariableMemoryTest, SweepKeepsOnlyGlobalVariables) {
  int32_t local = 0, global = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 4, &local), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 4, &global), 0);
  ctx->varBase[global] = 0x1234;
  *FunctionRecordAt(ctx, 1) = FunctionRecord{kRecordGlobalVar, -4, global, -1};
  ctx->recordsUsed = 2;
  FreeUnreferencedVariables(ctx);
  EXPECT_FALSE(InUse(local));
  EXPECT_TRUE(InUse(global));
  EXPECT_EQ(ctx->varBase[global], 0x1234u);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 5);
}

// The walk starts at the first block that may be free rather than at the
// first block: the blocks chosen and the merges made must be exactly those
// of a walk from the first block, which the twin engine forces before each
// allocation.
TEST(VariableMemoryHintTest, StartingPastLiveBlocksChoosesTheFirstFitAsBefore) {
  test::TestEngine hinted{1 << 16};
  test::TestEngine fromStart{1 << 16};
  EngineContext* a = hinted.ctx();
  EngineContext* b = fromStart.ctx();
  ASSERT_EQ(a->varSize, b->varSize);
  std::vector<int32_t> live;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  for (int step = 0; step < 4000; ++step) {
    if (live.empty() || next() % 3 != 0) {
      const auto n = static_cast<int32_t>(next() % 40);
      int32_t ia = -1;
      int32_t ib = -1;
      NoteFreedVariableBlock(b, 0);
      const int ra = AllocVariableBlock(a, n, &ia);
      const int rb = AllocVariableBlock(b, n, &ib);
      ASSERT_EQ(ra, rb) << step;
      ASSERT_EQ(ia, ib) << step;
      if (ra == 0 && ia > 0) live.push_back(ia);
    } else {
      const size_t k = next() % live.size();
      FreeVariableBlock(a, live[k]);
      FreeVariableBlock(b, live[k]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  // The same block list, header by header.
  for (int32_t i = 0; i < a->varSize;) {
    const uint32_t header = *reinterpret_cast<uint32_t*>(a->varBase + i);
    ASSERT_EQ(header, *reinterpret_cast<uint32_t*>(b->varBase + i)) << i;
    i += static_cast<int32_t>(header & kBlockSizeMask) + 1;
  }
}

}  // namespace
}  // namespace qel
