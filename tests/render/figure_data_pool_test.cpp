// The figure data pool: fresh pools, growth and shrinking, compaction,
// drawing an instance (fresh and kept lists), reservation and commit, and
// damaged chains.
#include "render/figure_data_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/render_codes.h"

namespace qel::test {
namespace {

class FigureDataPoolTest : public ::testing::Test {
 protected:
  void Init(int64_t n) {
    region.assign(static_cast<size_t>(n) + 16, -7.0);
    InitDataPool(pool(), n);
  }
  double* pool() { return region.data(); }

  // The chain as text: "u<size>:<owner>" for used blocks, "f<size>" for free.
  std::string Chain() {
    std::string text;
    const int32_t length = DataPoolLength(pool());
    for (int32_t b = 0; b < length;) {
      const int32_t s = static_cast<int32_t>(pool()[1 + b]);
      if (s == 0) return text + "?";
      text += s > 0 ? "u" + std::to_string(s) + ":" + std::to_string(int(pool()[2 + b])) + " "
                    : "f" + std::to_string(-s) + " ";
      b += s > 0 ? s : -s;
    }
    return text;
  }

  // A fresh drawing of k doubles whose values are the owner id.
  void DrawFresh(int32_t owner, int32_t k) {
    FreeDataPoolBlock(pool(), owner);
    double* at = nullptr;
    int32_t capacity = 0;
    FindLargestFreeBlock(pool(), &at, &capacity, true, nullptr);
    ASSERT_GE(capacity, k);
    for (int32_t i = 0; i < k; ++i) at[i] = owner;
    ASSERT_TRUE(CommitDataPoolBlock(pool(), owner, at, k));
  }

  // Commits a list of k doubles (values: the owner) at area index b, which
  // lies in a free block.
  void Place(int32_t owner, int32_t b, int32_t k) {
    double* at = pool() + 1 + b + 2;
    for (int32_t i = 0; i < k; ++i) at[i] = owner;
    ASSERT_TRUE(CommitDataPoolBlock(pool(), owner, at, k));
  }

  std::vector<double> region;
};

TEST_F(FigureDataPoolTest, FreshPoolIsOneFreeBlock) {
  Init(100);
  EXPECT_EQ(DataPoolLength(pool()), 96);
  double* at = nullptr;
  int32_t capacity = 0;
  int32_t total = 0;
  FindLargestFreeBlock(pool(), &at, &capacity, false, &total);
  EXPECT_EQ(capacity, 94);
  EXPECT_EQ(total, 96);
  EXPECT_EQ(at, pool() + 3);
  EXPECT_TRUE(IsDataPoolValid(pool()));
  EXPECT_FALSE(FindDataPoolBlock(pool(), 1, nullptr, nullptr));
}

TEST_F(FigureDataPoolTest, GrowingAppendsAFreeBlockThatTheNextSearchMerges) {
  Init(100);
  DrawFresh(1, 10);
  ASSERT_EQ(ResizeDataPool(pool(), 120), 0);
  EXPECT_EQ(Chain(), "u12:1 f84 f20 ");
  int32_t capacity = 0;
  FindLargestFreeBlock(pool(), nullptr, &capacity, false, nullptr);
  EXPECT_EQ(capacity, 102);
  EXPECT_EQ(Chain(), "u12:1 f104 ");
}

TEST_F(FigureDataPoolTest, ShrinkingToExactlyTheUsedSizeFails) {
  Init(100);
  DrawFresh(1, 10);
  DrawFresh(2, 20);
  FreeDataPoolBlock(pool(), 1);
  DrawFresh(3, 4);
  // Used: 6 + 22 = 28 doubles.
  EXPECT_EQ(ResizeDataPool(pool(), 28 + 4), kExhaustedRsrc);
  EXPECT_EQ(DataPoolLength(pool()), 96);
  EXPECT_TRUE(IsDataPoolValid(pool()));
  ASSERT_EQ(ResizeDataPool(pool(), 28 + 5), 0);
  EXPECT_EQ(Chain(), "u22:2 u6:3 f1 ");
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(pool(), 2, &list, &length));
  EXPECT_EQ(length, 20);
  EXPECT_EQ(list[19], 2);
}

TEST_F(FigureDataPoolTest, FragmentedFreeSpaceIsCompactedOnlyWhenAllowed) {
  Init(80);
  Place(1, 0, 10);
  Place(2, 12, 20);
  Place(3, 34, 10);
  Place(4, 46, 10);
  FreeDataPoolBlock(pool(), 1);
  FreeDataPoolBlock(pool(), 3);
  EXPECT_EQ(Chain(), "f12 u22:2 f12 u12:4 f18 ");
  double* at = nullptr;
  int32_t capacity = 0;
  int32_t total = 0;
  FindLargestFreeBlock(pool(), &at, &capacity, false, &total);
  EXPECT_EQ(capacity, 16);
  EXPECT_EQ(total, 42);
  EXPECT_EQ(Chain(), "f12 u22:2 f12 u12:4 f18 ");
  // 18 of 42 free doubles in the largest block: compaction when allowed.
  FindLargestFreeBlock(pool(), &at, &capacity, true, &total);
  EXPECT_EQ(Chain(), "u22:2 u12:4 f42 ");
  EXPECT_EQ(capacity, 40);
  EXPECT_EQ(at, pool() + 1 + 34 + 2);
  double* list = nullptr;
  ASSERT_TRUE(FindDataPoolBlock(pool(), 4, &list, nullptr));
  EXPECT_EQ(list[9], 4);
  // Searching twice without a change finds the same block.
  double* again = nullptr;
  FindLargestFreeBlock(pool(), &again, nullptr, true, nullptr);
  EXPECT_EQ(again, at);
}

TEST_F(FigureDataPoolTest, LargestHalfOrNegligibleFreeSpaceIsNotCompacted) {
  Init(100);
  Place(1, 0, 20);
  Place(2, 22, 20);
  Place(3, 44, 20);
  FreeDataPoolBlock(pool(), 1);
  FreeDataPoolBlock(pool(), 3);
  int32_t capacity = 0;
  FindLargestFreeBlock(pool(), nullptr, &capacity, true, nullptr);
  EXPECT_EQ(Chain(), "f22 u22:2 f52 ");  // adjacent free blocks merged, no compaction
  EXPECT_EQ(capacity, 50);
  // 9 free doubles in three blocks, at most L/8 = 12: left alone.
  Init(100);
  Place(1, 0, 1);
  Place(2, 6, 40);
  Place(3, 51, 40);
  EXPECT_EQ(Chain(), "u3:1 f3 u42:2 f3 u42:3 f3 ");
  FindLargestFreeBlock(pool(), nullptr, &capacity, true, nullptr);
  EXPECT_EQ(Chain(), "u3:1 f3 u42:2 f3 u42:3 f3 ");
  EXPECT_EQ(capacity, 1);
}

TEST_F(FigureDataPoolTest, RedrawExtendsInPlaceOrMovesToTheLargestBlock) {
  Init(100);
  DrawFresh(1, 10);
  double* at = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  ReserveDataPoolBlock(pool(), 1, &at, &length, &capacity);
  EXPECT_EQ(at, pool() + 3);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(capacity, 94);
  at[10] = 1;
  ASSERT_TRUE(CommitDataPoolBlock(pool(), 1, at, 11));
  EXPECT_EQ(Chain(), "u13:1 f83 ");
}

TEST_F(FigureDataPoolTest, ListWithoutRoomBehindMovesToTheLargestBlock) {
  const int32_t behindSizes[] = {0, 3};  // a used block behind, or a small free one
  for (int32_t gap : behindSizes) {
    Init(100);
    Place(1, 0, 3);
    Place(2, 5 + gap, 10);
    Place(3, 17 + gap, 5);
    double* at = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    ReserveDataPoolBlock(pool(), 1, &at, &length, &capacity);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(capacity, 70 - gap);
    EXPECT_EQ(at, pool() + 1 + 24 + gap + 2);
    EXPECT_EQ(at[2], 1);
    EXPECT_FALSE(FindDataPoolBlock(pool(), 1, nullptr, nullptr));
    ASSERT_TRUE(CommitDataPoolBlock(pool(), 1, at, 70 - gap));
    EXPECT_EQ(Chain(), gap == 0 ? "f5 u12:2 u7:3 u72:1 " : "f5 f3 u12:2 u7:3 u69:1 ");
    EXPECT_TRUE(IsDataPoolValid(pool()));
  }
}

TEST_F(FigureDataPoolTest, CommitInsideAMergedFreeBlockSplitsOffTheFront) {
  Init(60);
  DrawFresh(1, 8);
  DrawFresh(2, 8);
  double* at = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  FreeDataPoolBlock(pool(), 2);
  ReserveDataPoolBlock(pool(), 1, &at, &length, &capacity);
  // The list stays where it is; merging the free block before it in a later
  // search must not lose its place.
  FindLargestFreeBlock(pool(), nullptr, nullptr, false, nullptr);
  ASSERT_TRUE(CommitDataPoolBlock(pool(), 1, at, 9));
  EXPECT_TRUE(IsDataPoolValid(pool()));
  EXPECT_EQ(Chain(), "u11:1 f45 ");
  // A commit that does not fit or lies outside the blocks changes nothing.
  EXPECT_FALSE(CommitDataPoolBlock(pool(), 1, pool() + 1 + 11 + 2, 44));
  EXPECT_FALSE(CommitDataPoolBlock(pool(), 1, pool() - 5, 1));
  EXPECT_FALSE(CommitDataPoolBlock(pool(), 2, at, 3));  // owner 1's block
  EXPECT_EQ(Chain(), "u11:1 f45 ");
  ASSERT_TRUE(CommitDataPoolBlock(pool(), 2, pool() + 1 + 11 + 2, 43));
  EXPECT_EQ(Chain(), "u11:1 u45:2 ");  // no free remainder
}

TEST_F(FigureDataPoolTest, ListLongerThanTheLargestFreeBlockStaysWithoutRoom) {
  Init(60);
  Place(2, 0, 20);
  Place(3, 22, 15);
  EXPECT_EQ(Chain(), "u22:2 u17:3 f17 ");
  double* at = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  ReserveDataPoolBlock(pool(), 2, &at, &length, &capacity);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(capacity, 20);
  double* own = nullptr;
  ASSERT_TRUE(FindDataPoolBlock(pool(), 2, &own, nullptr));
  EXPECT_EQ(at, own);
  ASSERT_TRUE(CommitDataPoolBlock(pool(), 2, at, 20));
  EXPECT_EQ(Chain(), "u22:2 u17:3 f17 ");
}

TEST_F(FigureDataPoolTest, LastBlockIsNotExtendedPastTheArea) {
  Init(30);
  DrawFresh(1, 24);
  EXPECT_EQ(Chain(), "u26:1 ");
  double* at = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  ReserveDataPoolBlock(pool(), 1, &at, &length, &capacity);
  EXPECT_EQ(capacity, 24);
  EXPECT_EQ(length, 24);
}

TEST_F(FigureDataPoolTest, ShrinkAndFreeSpace) {
  Init(50);
  DrawFresh(1, 20);
  ShrinkDataPoolBlock(pool(), 1, 30);
  EXPECT_EQ(Chain(), "u22:1 f24 ");
  ShrinkDataPoolBlock(pool(), 1, 5);
  EXPECT_EQ(Chain(), "u7:1 f15 f24 ");
  double* at = nullptr;
  int64_t bytes = 0;
  GetDataPoolFreeSpace(pool(), &at, &bytes);
  EXPECT_EQ(bytes, 37 * 8);
  ShrinkDataPoolBlock(pool(), 1, 0);
  EXPECT_FALSE(FindDataPoolBlock(pool(), 1, nullptr, nullptr));
}

TEST_F(FigureDataPoolTest, MoveIsSafeForOverlappingRegions) {
  Init(40);
  region.resize(80);
  DrawFresh(1, 6);
  DrawFresh(2, 3);
  ASSERT_EQ(MoveDataPool(pool(), pool() + 5, 50), 0);
  double* moved = pool() + 5;
  EXPECT_EQ(DataPoolLength(moved), 46);
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindDataPoolBlock(moved, 2, &list, &length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(list[2], 2);
  ASSERT_EQ(MoveDataPool(moved, pool(), 30), 0);
  ASSERT_TRUE(FindDataPoolBlock(pool(), 1, &list, &length));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(list[5], 1);
  EXPECT_TRUE(IsDataPoolValid(pool()));
}

// A move copies the used blocks and an open list written into the free
// room after them (its content still to be committed), not the rest of
// the free room: it arrives as one free block, grown by the resize.
TEST_F(FigureDataPoolTest, MoveCarriesUsedBlocksAndTheOpenListOnly) {
  struct Case {
    int32_t openLength;  // doubles written into the free room, 0: no open list
    bool moveUp;
  };
  const Case cases[] = {{0, true}, {5, true}, {5, false}, {0, false}};
  for (const Case& c : cases) {
    Init(60);
    region.resize(140, -7.0);
    DrawFresh(1, 6);
    DrawFresh(2, 3);
    double* room = nullptr;
    int32_t capacity = 0;
    FindLargestFreeBlock(pool(), &room, &capacity, false, nullptr);
    for (int32_t i = 0; i < c.openLength; ++i) room[i] = 30 + i;
    const int64_t keep = c.openLength > 0 ? (room - pool()) + c.openLength : 0;
    // Far free cells hold a mark that must not be taken for content.
    pool()[55] = 99;
    double* to = c.moveUp ? pool() + 20 : pool();
    if (!c.moveUp) {
      std::memmove(pool() + 20, pool(), 61 * sizeof(double));
      room += 20;
    }
    double* from = c.moveUp ? pool() : pool() + 20;
    ASSERT_EQ(MoveDataPool(from, to, 100, keep), 0);
    EXPECT_EQ(DataPoolLength(to), 96);
    EXPECT_TRUE(IsDataPoolValid(to));
    double* list = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(FindDataPoolBlock(to, 1, &list, &length));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(list[5], 1);
    ASSERT_TRUE(FindDataPoolBlock(to, 2, &list, &length));
    EXPECT_EQ(list[2], 2);
    double* open = to + (room - from);
    for (int32_t i = 0; i < c.openLength; ++i) EXPECT_EQ(open[i], 30 + i) << i;
    if (c.openLength > 0) {
      EXPECT_TRUE(CommitDataPoolBlock(to, 3, open, c.openLength));
    }
    // One free block after the used ones (the open list's when committed).
    double* at = nullptr;
    int32_t total = 0;
    FindLargestFreeBlock(to, &at, &capacity, false, &total);
    EXPECT_EQ(total, 96 - 8 - 5 - (c.openLength > 0 ? c.openLength + 2 : 0));
    EXPECT_EQ(capacity, total - 2);
  }
}

// Random drawing, freeing, shrinking and resizing: the chain stays valid
// and every owner's list keeps its contents wherever it moves.
TEST_F(FigureDataPoolTest, RandomOperationsKeepChainAndContents) {
  Init(400);
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<int32_t> lengths(6, 0);  // expected payload length per owner (0: none)
  const auto check = [&] {
    ASSERT_TRUE(IsDataPoolValid(pool()));
    for (int32_t owner = 1; owner < 6; ++owner) {
      double* list = nullptr;
      int32_t length = 0;
      const bool found = FindDataPoolBlock(pool(), owner, &list, &length);
      ASSERT_EQ(found, lengths[owner] > 0) << owner;
      if (!found) continue;
      ASSERT_EQ(length, lengths[owner]);
      for (int32_t i = 0; i < length; ++i) ASSERT_EQ(list[i], owner * 1000 + i);
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const int32_t owner = 1 + static_cast<int32_t>(next(5));
    switch (next(5)) {
      case 0:
      case 1: {  // redraw, keeping the list and appending to it
        double* at = nullptr;
        int32_t length = 0;
        int32_t capacity = 0;
        ReserveDataPoolBlock(pool(), owner, &at, &length, &capacity);
        ASSERT_EQ(length, lengths[owner]);
        const int32_t extra = static_cast<int32_t>(next(30));
        const int32_t k = capacity >= length + extra ? length + extra : length;
        for (int32_t i = length; i < k; ++i) at[i] = owner * 1000 + i;
        if (k > 0) {
          ASSERT_TRUE(CommitDataPoolBlock(pool(), owner, at, k));
        }
        lengths[owner] = k;
        break;
      }
      case 2:
        FreeDataPoolBlock(pool(), owner);
        lengths[owner] = 0;
        break;
      case 3: {
        const int32_t k = static_cast<int32_t>(next(20));
        ShrinkDataPoolBlock(pool(), owner, k);
        if (k <= 0) lengths[owner] = 0;
        else if (k < lengths[owner]) lengths[owner] = k;
        break;
      }
      default: {
        const int64_t n = 200 + next(200);
        const int rc = ResizeDataPool(pool(), n);
        ASSERT_TRUE(rc == 0 || rc == kExhaustedRsrc);
        break;
      }
    }
    check();
  }
}

TEST_F(FigureDataPoolTest, DamagedChainsAreInvalidAndWalksStop) {
  Init(40);
  DrawFresh(1, 6);
  const double damage[] = {0, 1e300, -1e300, 1000, -37, NAN};
  for (double size : damage) {
    const double saved = pool()[1 + 8];
    pool()[1 + 8] = size;
    EXPECT_FALSE(IsDataPoolValid(pool())) << size;
    int32_t capacity = 0;
    FindLargestFreeBlock(pool(), nullptr, &capacity, true, nullptr);
    EXPECT_FALSE(FindDataPoolBlock(pool(), 2, nullptr, nullptr));
    pool()[1 + 8] = saved;
  }
  EXPECT_TRUE(IsDataPoolValid(pool()));
}

}  // namespace
}  // namespace qel::test
