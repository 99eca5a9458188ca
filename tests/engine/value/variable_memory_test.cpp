// First-fit allocation, lazy merging and the sweep that keeps globals.
#include "engine/value/variable_memory.h"

#include <gtest/gtest.h>

#include <cstring>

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

TEST_F(VariableMemoryTest, RecentlyFreedBlocksAreTakenBackNewestFirst) {
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &a), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &b), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &c), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 20, &d), 0);
  FreeVariableBlock(ctx, b);
  FreeVariableBlock(ctx, c);
  // Listed blocks are free blocks to every reader of the region.
  EXPECT_FALSE(InUse(b));
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 4 + 21);
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &e), 0);
  EXPECT_EQ(e, c);
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &e), 0);
  EXPECT_EQ(e, b);
  // A size the list does not hold walks the blocks from the lowest freed
  // one, merging neighbours that were listed.
  FreeVariableBlock(ctx, a);
  FreeVariableBlock(ctx, b);
  ASSERT_EQ(AllocVariableBlock(ctx, 7, &e), 0);
  EXPECT_EQ(e, a);
  EXPECT_EQ(Size(e), 7);
}

TEST_F(VariableMemoryTest, AFullRegionFindsRoomInListedBlocks) {
  // Fill the region with blocks of 3 cells and a remainder.
  std::vector<int32_t> blocks;
  int32_t index = 0;
  while (AllocVariableBlock(ctx, 3, &index) == 0) blocks.push_back(index);
  ASSERT_GT(blocks.size(), 12u);
  // More frees than the list holds: the older ones wait on the spill stack,
  // which the walk puts back under the hints with the list.
  for (size_t i = 0; i < 12; ++i) FreeVariableBlock(ctx, blocks[i]);
  EXPECT_NE(ctx->varSpillTop, 0);
  // Twelve neighbours merge into one block of 12 * 4 - 1 cells.
  ASSERT_EQ(AllocVariableBlock(ctx, 47, &index), 0);
  EXPECT_EQ(index, blocks[0]);
  EXPECT_EQ(AllocVariableBlock(ctx, 3, &index), kVarOverflow);
}

// A call cost more the deeper the recursion: past the eight listed blocks,
// the blocks a recursion's returns freed went under the hints, and each
// next call's blocks came from a walk that started at the lowest of them.
// Freed blocks past the list now wait on the spill stack and come back to
// the allocations of their size newest first, without a walk, however many
// there are; one of another size walks as before, the stack's blocks under
// the hints again, merged with their free neighbours.
TEST_F(VariableMemoryTest, ADeepRecursionsFreedBlocksComeBackLastInFirstOut) {
  std::vector<int32_t> frames;
  int32_t index = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(AllocVariableBlock(ctx, 3, &index), 0);
    frames.push_back(index);
  }
  int32_t guard = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 3, &guard), 0);
  const int32_t firstFree = ctx->varFirstFreeHint;
  // The returns, deepest frame first; then the calls again.
  for (size_t i = frames.size(); i-- > 0;) FreeVariableBlock(ctx, frames[i]);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 4);
  EXPECT_EQ(ctx->varFirstFreeHint, firstFree);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(AllocRecentVariableBlock(ctx, 3, &index), 0);
    EXPECT_EQ(index, frames[i]) << i;
  }
  EXPECT_EQ(ctx->varFirstFreeHint, firstFree);
  EXPECT_EQ(ctx->varSpillTop, 0);
  // Freed again, then a size none of them has: the walk merges the first
  // ten (39 cells) and finds the rest spilled blocks' room as well.
  for (size_t i = frames.size(); i-- > 0;) FreeVariableBlock(ctx, frames[i]);
  ASSERT_EQ(AllocVariableBlock(ctx, 39, &index), 0);
  EXPECT_EQ(index, frames[0]);
  EXPECT_EQ(ctx->varSpillTop, 0);
  EXPECT_EQ(ctx->varRecentCount, 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 119, &index), 0);
  EXPECT_EQ(index, frames[10]);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 4 + 40 + 120);
}

// A call whose inputs find the list short lists the spill stack's newest
// blocks in line (ListSpilledBlocks), as many as its inputs want: the
// blocks a refill would list, in an order of no consequence, and nothing
// changed when the stack holds too few or a block on it is in use, which
// the refill then finds.
TEST_F(VariableMemoryTest, ACallShortOfBlocksListsTheNewestSpilledOnes) {
  std::vector<int32_t> blocks(12);
  for (int32_t& b : blocks) ASSERT_EQ(AllocVariableBlock(ctx, 3, &b), 0);
  for (int32_t b : blocks) FreeVariableBlock(ctx, b);
  ASSERT_NE(ctx->varSpillTop, 0);
  // Leave one block listed.
  int32_t index = 0;
  while (ctx->varRecentCount > 1) ASSERT_EQ(AllocRecentVariableBlock(ctx, 3, &index), 0);
  const int32_t listed = ctx->varRecentFree[0];
  const int32_t top = ctx->varSpillTop;
  const int32_t second = *reinterpret_cast<const int32_t*>(ctx->varBase + top);
  // A list that holds what is wanted is left alone.
  EXPECT_TRUE(ListSpilledBlocks(ctx, 1));
  EXPECT_EQ(ctx->varRecentCount, 1);
  EXPECT_EQ(ctx->varSpillTop, top);
  ASSERT_TRUE(ListSpilledBlocks(ctx, 3));
  ASSERT_EQ(ctx->varRecentCount, 3);
  EXPECT_EQ(ctx->varRecentFree[0], listed);
  EXPECT_EQ(ctx->varRecentFree[1], top);
  EXPECT_EQ(ctx->varRecentFree[2], second);
  const int32_t rest = ctx->varSpillTop;
  ASSERT_NE(rest, 0);
  // The stack's rest is too short for eight listed blocks.
  int32_t onStack = 0;
  for (int32_t b = rest; b != 0; b = *reinterpret_cast<const int32_t*>(ctx->varBase + b)) ++onStack;
  ASSERT_LT(3 + onStack, 8);
  EXPECT_FALSE(ListSpilledBlocks(ctx, 8));
  EXPECT_EQ(ctx->varRecentCount, 3);
  EXPECT_EQ(ctx->varSpillTop, rest);
  // A block in use on the stack stops the listing before it.
  *VariableBlockHeader(ctx, rest) |= kBlockInUse;
  EXPECT_FALSE(ListSpilledBlocks(ctx, 4));
  EXPECT_EQ(ctx->varRecentCount, 3);
  EXPECT_EQ(ctx->varSpillTop, rest);
  *VariableBlockHeader(ctx, rest) &= ~kBlockInUse;
  // The listed blocks serve allocations of their size as any listed ones.
  for (int32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(AllocRecentVariableBlock(ctx, 3, &index), 0);
    EXPECT_TRUE(InUse(index));
  }
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 4 * (12 - onStack));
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

TEST_F(VariableMemoryTest, ABlockGrowsInPlaceIntoTheFreeBlocksAfterIt) {
  int32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 10, &a), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 5, &b), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 5, &c), 0);
  ASSERT_EQ(AllocVariableBlock(ctx, 20, &d), 0);
  ctx->varBase[a] = 42;
  // A block in use after it stops the growth; nothing changes.
  EXPECT_FALSE(GrowVariableBlockInPlace(ctx, a, 11));
  EXPECT_EQ(Size(a), 10);
  // Two freed neighbours, still listed as recently freed, give 10 + 6 + 6
  // cells; the growth takes only those it needs.
  FreeVariableBlock(ctx, b);
  FreeVariableBlock(ctx, c);
  EXPECT_FALSE(GrowVariableBlockInPlace(ctx, a, 23));
  ASSERT_TRUE(GrowVariableBlockInPlace(ctx, a, 13));
  EXPECT_EQ(Size(a), 13);
  EXPECT_TRUE(InUse(a));
  EXPECT_EQ(ctx->varBase[a], 42u);
  // What is left of b stays a free block, merged with c by the next walk.
  EXPECT_FALSE(InUse(a + 14));
  EXPECT_EQ(Size(a + 14), 16 - 13 - 1);
  int32_t e = 0;
  ASSERT_EQ(AllocVariableBlock(ctx, 8, &e), 0);
  EXPECT_EQ(e, a + 14);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 14 + 9 + 21);
  // Growth to the exact room leaves no free block behind.
  FreeVariableBlock(ctx, e);
  ASSERT_TRUE(GrowVariableBlockInPlace(ctx, a, 22));
  EXPECT_EQ(a + 22 + 1, d);
  EXPECT_TRUE(GrowVariableBlockInPlace(ctx, a, 5));  // already large enough
  EXPECT_EQ(Size(a), 22);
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
  *FunctionRecordAt(ctx, 1) = GlobalVarRecord(-4, global, kOwnerGlobal);
  ctx->recordsUsed = 2;
  FreeUnreferencedVariables(ctx);
  EXPECT_FALSE(InUse(local));
  EXPECT_TRUE(InUse(global));
  EXPECT_EQ(ctx->varBase[global], 0x1234u);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), 5);
}

// The walk starts at a hint rather than at the first block: an allocation
// fails only when a walk from the first block fails too (a fit is never
// missed), blocks never overlap (each keeps the pattern written into it),
// and the block list always covers the region exactly.
TEST(VariableMemoryHintTest, HintedSearchNeverMissesAFitAndKeepsEveryBlock) {
  test::TestEngine engine{1 << 16};
  EngineContext* a = engine.ctx();
  struct Live {
    int32_t index;
    int32_t cells;
    uint64_t pattern;
  };
  std::vector<Live> live;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  auto chainCoversRegion = [](EngineContext* ctx) {
    int64_t i = 0;
    while (i < ctx->varSize) {
      i += (*reinterpret_cast<uint32_t*>(ctx->varBase + i) & kBlockSizeMask) + 1;
    }
    return i == ctx->varSize;
  };
  int failures = 0;
  for (int step = 0; step < 6000; ++step) {
    if (live.empty() || next() % 3 != 0) {
      // Sizes across every class, mostly small.
      const auto n = static_cast<int32_t>(next() % 8 == 0 ? next() % 1500 : next() % 40);
      int32_t ia = -1;
      const int ra = AllocVariableBlock(a, n, &ia);
      if (ra != 0) {
        // A walk from the first block finds nothing either.
        ++failures;
        NoteFreedVariableBlock(a, 0);
        ASSERT_NE(AllocVariableBlock(a, n, &ia), 0) << step;
      } else if (ia > 0) {
        const uint64_t pattern = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(step + 1);
        for (int32_t c = 0; c < n; ++c) std::memcpy(a->varBase + ia + c, &pattern, 8);
        live.push_back(Live{ia, n, pattern});
      }
    } else {
      const size_t k = next() % live.size();
      for (int32_t c = 0; c < live[k].cells; ++c) {
        uint64_t v = 0;
        std::memcpy(&v, a->varBase + live[k].index + c, 8);
        ASSERT_EQ(v, live[k].pattern) << step;
      }
      FreeVariableBlock(a, live[k].index);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
    ASSERT_TRUE(chainCoversRegion(a)) << step;
  }
  // The region filled up now and then, so failures were checked as well.
  EXPECT_GT(failures, 0);
}


// A free block that is too small for a request but not for its size class
// (a scalar's block freed below the blocks of a deep recursion of pairs)
// once held the class's search hint, so that every later request walked
// every block above it. Now the first such search passes it for good: the
// next one starts past every block taken since, while the hole still serves
// requests it fits.
TEST(VariableMemoryHintTest, SmallHoleBelowManyBlocksIsPassedOnce) {
  struct Case {
    int32_t hole;
    int32_t request;
  };
  const Case cases[] = {{3, 4}, {5, 8}, {2, 7}, {20, 64}, {300, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hole " << c.hole << ", request " << c.request);
    test::TestEngine engine{size_t{16} << 20};
    EngineContext* ctx = engine.ctx();
    ASSERT_EQ(engine.status(), 0);
    int32_t hole = 0, keeper = 0, other = 0;
    ASSERT_EQ(AllocVariableBlock(ctx, c.hole, &hole), 0);
    ASSERT_EQ(AllocVariableBlock(ctx, 1, &keeper), 0);
    FreeVariableBlock(ctx, hole);
    ReleaseRecentFreeBlocks(ctx);
    int32_t last = 0;
    for (int k = 0; k < 400; ++k) ASSERT_EQ(AllocVariableBlock(ctx, c.request, &last), 0);
    EXPECT_GT(VariableSearchStart(ctx, c.request), last);
    // Blocks freed above the hole are found from where they lie.
    FreeVariableBlock(ctx, last);
    ReleaseRecentFreeBlocks(ctx);
    EXPECT_EQ(VariableSearchStart(ctx, c.request), last - 1);
    ASSERT_EQ(AllocVariableBlock(ctx, c.request, &other), 0);
    EXPECT_EQ(other, last);
    ASSERT_EQ(AllocVariableBlock(ctx, c.hole, &other), 0);
    EXPECT_EQ(other, hole);
  }
}

}  // namespace
}  // namespace qel
