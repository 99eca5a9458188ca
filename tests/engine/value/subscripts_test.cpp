// Subscript arithmetic, selection resolution with its growth rules, the
// storage-order walk, conversion of subscripts and deletion plans.
#include "engine/value/subscripts.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel::test {
namespace {

// Exercises the path a subscript takes from the stack to storage offsets: a test pushes positions
// or masks, ResolveSubscriptSelection checks them against the array's dimensions, SelectionStrides
// turns those dimensions into steps, and WalkSelection reports one offset per selected element.
// Positions on the stack are 1-based, while offsets and the arguments of the index arithmetic are
// 0-based. Colons are given as a bit mask, bit 0 for the first subscript, and have no value on the
// stack. Subscripts are read from the top of the stack, so tests call Clear between cases to keep
// old ones from being taken for new ones.
class SubscriptsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null ctx.
  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
  }

  // Pushes a 1 x n int32 row of 1-based positions (a converted subscript).
  void PushPositions(std::initializer_list<int32_t> positions) {
    const int32_t dims[2] = {1, static_cast<int32_t>(positions.size())};
    void* data = nullptr;
    ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 4, false, &data), kOk);
    // The push reserves the elements first and hands back their address; the positions are then
    // written straight into the stack's storage.
    int32_t* p = static_cast<int32_t*>(data);
    for (int32_t x : positions) *p++ = x;
  }
  void PushMask(std::initializer_list<uint8_t> bits) {
    const int32_t dims[2] = {1, static_cast<int32_t>(bits.size())};
    uint8_t* data = nullptr;
    ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
    for (uint8_t b : bits) *data++ = b;
  }
  // Drops the values on the stack beyond the first `base`; since base stays 0, the stack ends up
  // empty.
  void Clear() { DropValues(ctx, 0, ValuesAbove(ctx, 0) - base); }

  TestEngine engine{size_t{16} << 20};  // room for selections of 10^5 positions
  EngineContext* ctx = nullptr;
  int32_t base = 0;
};

TEST_F(SubscriptsTest, LinearIndexAndSubscriptsAreInverse) {
  const int32_t dims[3] = {2, 3, 4};
  const int64_t subs[3] = {1, 2, 3};
  // A page holds 2 * 3 = 6 elements and a row 3, so the offset is 3 * 6 + 1 * 3 + 2 = 23, the last
  // of the 24.
  EXPECT_EQ(LinearIndexFromSubscripts(3, dims, 3, subs), 23);
  int64_t back[3] = {};
  SubscriptsFromLinearIndex(3, dims, 23, back);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 3);
  // Columns vary fastest; one subscript is the storage offset itself.
  const int64_t rowCol[2] = {1, 0};
  // Row 1, column 0 gives 1 * 3 + 0 = 3; the missing third subscript counts as the first page.
  EXPECT_EQ(LinearIndexFromSubscripts(3, dims, 2, rowCol), 3);
  const int64_t one[1] = {17};
  EXPECT_EQ(LinearIndexFromSubscripts(3, dims, 1, one), 17);
  for (int64_t offset = 0; offset < 24; ++offset) {
    SubscriptsFromLinearIndex(3, dims, offset, back);
    EXPECT_EQ(LinearIndexFromSubscripts(3, dims, 3, back), offset);
  }
}

TEST_F(SubscriptsTest, SplitPicksTheFirstLongDimension) {
  const int32_t dims[3] = {1, 5, 3};
  // With -1 the function chooses the dimension and writes it back: dimension 0 has length 1, so it
  // takes dimension 1 with length 5.
  int32_t dim = -1;
  int64_t split[3] = {};
  SplitDimsAtDimension(3, dims, &dim, split);
  EXPECT_EQ(dim, 1);
  EXPECT_EQ(split[0], 3);  // outer
  EXPECT_EQ(split[1], 1);  // stride
  EXPECT_EQ(split[2], 5);  // length
  const int32_t matrix[2] = {4, 6};
  // Splitting 4 x 6 by rows: neighbours in a column lie one row of 6 elements apart, and a single
  // block covers the array. Outer, stride and length multiply to the element count, here 1 * 6 * 4
  // = 24.
  dim = 0;
  SplitDimsAtDimension(2, matrix, &dim, split);
  EXPECT_EQ(split[0], 1);
  EXPECT_EQ(split[1], 6);
  EXPECT_EQ(split[2], 4);
}

// Elements are stored with the columns fastest, then the rows, then the
// third dimension: growth keeps every offset only where the old elements
// stay the first ones in storage order.
TEST(GrowthKeepsOffsetsTest, OnlyGrowthAtTheSlowestUsedDimensionKeepsOffsets) {
  struct Case {
    const char* label;
    int64_t count;
    std::vector<int32_t> dims, newDims;
    bool keeps;
  };
  // Going from 2 x 3 to 4 x 3 leaves the second row at offset 3, but to 2 x 4 moves it from 3 to
  // 4. Likewise, more rows in 2 x 3 x 2 move the second page from 6 to 9, while an array with a
  // single page has no later page to move. With a count of 0 there is no offset that could change.
  const Case cases[] = {
      {"row gains columns", 3, {1, 3}, {1, 5}, true},
      {"column gains rows", 3, {3, 1}, {5, 1}, true},
      {"matrix gains rows", 6, {2, 3}, {4, 3}, true},
      {"matrix gains columns", 6, {2, 3}, {2, 4}, false},
      {"matrix gains a page", 6, {2, 3}, {2, 3, 2}, true},
      {"matrix gains rows and a page", 6, {2, 3}, {3, 3, 2}, true},
      {"pages gain rows", 12, {2, 3, 2}, {3, 3, 2}, false},
      {"row becomes a matrix", 3, {1, 3}, {2, 3}, true},
      {"column becomes a matrix", 3, {3, 1}, {3, 2}, false},
      {"same shape", 6, {2, 3}, {2, 3}, true},
      {"nothing to keep", 0, {0, 0}, {4, 7}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrowthKeepsOffsets(c.count, static_cast<int32_t>(c.dims.size()), c.dims.data(),
                                 static_cast<int32_t>(c.newDims.size()), c.newDims.data()),
              c.keeps)
        << c.label;
  }
}

TEST_F(SubscriptsTest, ConvertIndexArgsMapsConversionCodes) {
  struct Case {
    double value;
    int expected;
  };
  // 3e9 does not fit an int32 position. Zero passes here, since conversion does not check the
  // lower bound; ResolveSubscriptSelection refuses it later.
  const Case cases[] = {{2.5, kNonIntegerIndex}, {3e9, kIndexOutOfRange}, {0, kOk}, {7, kOk}};
  for (const Case& c : cases) {
    ASSERT_EQ(PushRealScalar(ctx, 1), kOk);  // the indexed value
    ASSERT_EQ(PushRealScalar(ctx, c.value), kOk);
    EXPECT_EQ(ConvertIndexArgs(ctx, 1, 0, nullptr, true), c.expected) << c.value;
    Clear();
  }
  // A colon has no value; a list is no subscript.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  int32_t nonColon = -1;
  // The mask 1 marks the only subscript as a colon, so the scalar on the stack is the indexed
  // value and the count of non-colon subscripts is 0.
  EXPECT_EQ(ConvertIndexArgs(ctx, 1, 1, &nonColon, true), kOk);
  EXPECT_EQ(nonColon, 0);
  Clear();
}

// One list of positions per subscript; `grown` stays empty where an error is expected.
struct GrowthCase {
  std::vector<int32_t> dims;
  std::vector<std::vector<int32_t>> subscripts;
  int expected;
  std::vector<int32_t> grown;
};

TEST_F(SubscriptsTest, ResolutionGrowsVectorsAndRefusesMatrices) {
  // A single subscript lengthens a row or column along its own direction, and a scalar becomes a
  // row. A 2 x 2 matrix has no such direction, so position 5 is refused. With several subscripts
  // the largest position in each one counts: (2, [5 4]) turns 1 x 3 into 2 x 5. Two subscripts on
  // a three-dimensional array are refused although both are in range, and a third subscript of 3
  // gives a matrix three pages.
  const GrowthCase cases[] = {
      {{1, 3}, {{5}}, kOk, {1, 5}},
      {{3, 1}, {{5}}, kOk, {5, 1}},
      {{1, 1}, {{3}}, kOk, {1, 3}},
      {{2, 2}, {{5}}, kIndexOutOfRange, {}},
      {{1, 3}, {{2}, {5, 4}}, kOk, {2, 5}},
      {{2, 3, 4}, {{2}, {3}}, kWrongNumInd, {}},
      {{2, 2}, {{1}, {1}, {3}}, kOk, {2, 2, 3}},
      {{2, 2}, {{0}}, kIndexOutOfRange, {}},
  };
  for (const GrowthCase& c : cases) {
    // The first subscript is pushed first and so lies deepest, with the last one on top.
    for (const auto& s : c.subscripts) {
      const int32_t dims[2] = {1, static_cast<int32_t>(s.size())};
      void* data = nullptr;
      ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 4, false, &data), kOk);
      std::copy(s.begin(), s.end(), static_cast<int32_t*>(data));
    }
    SubscriptSelection sel;
    const int32_t n = static_cast<int32_t>(c.subscripts.size());
    // The assigned value is a scalar, which may fill a selection of several elements such as (2,
    // [5 4]).
    const int32_t assigned[2] = {1, 1};
    EXPECT_EQ(ResolveSubscriptSelection(ctx, static_cast<int32_t>(c.dims.size()), c.dims.data(), 2,
                                        assigned, n, 0, false, true, &sel),
              c.expected);
    if (c.expected == kOk) {
      ASSERT_TRUE(sel.grow);
      for (size_t i = 0; i < c.grown.size(); ++i) EXPECT_EQ(sel.grownDims[i], c.grown[i]) << i;
    }
    Clear();
  }
}

TEST_F(SubscriptsTest, ResolutionLimits) {
  const int32_t dims[2] = {2, 2};
  // 17 subscripts.
  for (int i = 0; i < 17; ++i) PushPositions({1});
  SubscriptSelection s;
  EXPECT_EQ(ResolveSubscriptSelection(ctx, 2, dims, 0, nullptr, 17, 0, false, false, &s),
            kOutOfRangeArg);
  Clear();
  // A mask of the wrong length.
  PushMask({1, 0, 1});
  EXPECT_EQ(ResolveSubscriptSelection(ctx, 2, dims, 0, nullptr, 1, 0, false, false, &s),
            kIncompSelectionSize);
  Clear();
  // A selection whose element count passes 2^31 is refused, not wrapped.
  std::vector<int32_t> many(50000, 1);
  const int32_t row[2] = {1, 50000};
  for (int k = 0; k < 2; ++k) {
    void* data = nullptr;
    ASSERT_EQ(PushIntegerArray(ctx, 2, row, 4, false, &data), kOk);
    std::copy(many.begin(), many.end(), static_cast<int32_t*>(data));
  }
  const int32_t scalar[2] = {1, 1};
  EXPECT_EQ(ResolveSubscriptSelection(ctx, 2, scalar, 0, nullptr, 2, 0, false, false, &s),
            kObjTooLarge);
  Clear();
  // Growth to a shape whose element count passes 2^31.
  PushPositions({50000});
  PushPositions({50000});
  EXPECT_EQ(ResolveSubscriptSelection(ctx, 2, scalar, 2, scalar, 2, 0, false, true, &s),
            kObjTooLarge);
  Clear();
}

TEST_F(SubscriptsTest, WalkRunsInStorageOrder) {
  // x([2 1], [3 1]) on a 2 x 3 array: (2,3) (2,1) (1,3) (1,1).
  PushPositions({2, 1});
  PushPositions({3, 1});
  const int32_t dims[2] = {2, 3};
  SubscriptSelection s;
  ASSERT_EQ(ResolveSubscriptSelection(ctx, 2, dims, 0, nullptr, 2, 0, false, false, &s), kOk);
  int64_t strides[kMaxDims];
  SelectionStrides(s, 2, dims, strides);
  std::vector<int64_t> offsets;
  WalkSelection(s, strides, [&](int64_t k, int64_t o) {
    // The first argument numbers the visits from 0 without gaps, so it must equal the number of
    // offsets collected so far.
    EXPECT_EQ(k, static_cast<int64_t>(offsets.size()));
    offsets.push_back(o);
  });
  // Rows are 3 apart: (2,3) is 1 * 3 + 2 = 5 and (1,1) is 0. The order written in the subscripts
  // is kept, with the column subscript running fastest.
  EXPECT_EQ(offsets, (std::vector<int64_t>{5, 3, 2, 0}));
  Clear();
  // (:, [true false true], 2) on 2 x 3 x 2.
  PushMask({1, 0, 1});
  PushPositions({2});
  const int32_t cube[3] = {2, 3, 2};
  // Three subscripts but two pushed values: mask 1 makes the first a colon. Page 2 starts at
  // offset 6, its second row at 9, and the mask keeps columns 0 and 2 of each.
  ASSERT_EQ(ResolveSubscriptSelection(ctx, 3, cube, 0, nullptr, 3, 1, false, false, &s), kOk);
  SelectionStrides(s, 3, cube, strides);
  offsets.clear();
  WalkSelection(s, strides, [&](int64_t, int64_t o) { offsets.push_back(o); });
  EXPECT_EQ(offsets, (std::vector<int64_t>{6, 8, 9, 11}));
  Clear();
}

TEST_F(SubscriptsTest, DeletionPlans) {
  // A(2) = [] on 2 x 2: a row of 3.
  const int32_t square[2] = {2, 2};
  PushPositions({2});
  DeletionPlan plan;
  // This call only fills the plan and gets no element data; CompactPlane does the copying later.
  // Deleting by one subscript flattens the matrix, leaving 4 - 1 = 3 elements in a row.
  ASSERT_EQ(DeleteIndexedElements(ctx, 2, square, 1, 0, &plan, nullptr), kOk);
  EXPECT_EQ(plan.kind, DeletionKind::kAlongDim);
  EXPECT_EQ(plan.dims[0], 1);
  EXPECT_EQ(plan.dims[1], 3);
  Clear();
  // A(:, [3 1 3]) = [] on 2 x 3: positions sorted and distinct.
  const int32_t wide[2] = {2, 3};
  PushPositions({3, 1, 3});
  ASSERT_EQ(DeleteIndexedElements(ctx, 2, wide, 2, 1, &plan, nullptr), kOk);
  // The repeated 3 counts once, so 3 - 2 = 1 column remains.
  EXPECT_EQ(plan.deleted, 2);
  EXPECT_EQ(plan.positions[0], 1);
  EXPECT_EQ(plan.positions[1], 3);
  EXPECT_EQ(plan.inner, 1);
  EXPECT_EQ(plan.outer, 2);
  EXPECT_EQ(plan.dims[0], 2);
  EXPECT_EQ(plan.dims[1], 1);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[6] = {};
  // The rows are 1 2 3 and 4 5 6; without columns 1 and 3 they keep 2 and 5.
  EXPECT_EQ(CompactPlane(plan, 1, data, out), 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 5);
  Clear();
  // Two non-colon subscripts: 30, unless one of them selects nothing.
  PushPositions({1, 2});
  PushPositions({1});
  EXPECT_EQ(DeleteIndexedElements(ctx, 2, square, 2, 0, &plan, nullptr), kDelMultipleDim);
  Clear();
  PushPositions({});
  PushPositions({2});
  // An empty subscript makes the whole selection empty, so nothing is deleted and the rule about
  // several dimensions does not apply.
  EXPECT_EQ(DeleteIndexedElements(ctx, 2, square, 2, 0, &plan, nullptr), kOk);
  EXPECT_EQ(plan.kind, DeletionKind::kNone);
  Clear();
  // All colons, or no array: everything goes.
  EXPECT_EQ(DeleteIndexedElements(ctx, 2, square, 2, 3, &plan, nullptr), kOk);
  EXPECT_EQ(plan.kind, DeletionKind::kAll);
}

TEST_F(SubscriptsTest, IndexedViewIsStricterThanPlanesOnPlainMatrices) {
  // A plain matrix with a negative column word reads as 0 x 0 planes but is
  // no indexed array; one without rows is 0 x 0 whatever its column word.
  const ValueDescriptor negative{0, 0, -3};
  Cell data[2] = {0, 0};
  ArrayPlanes planes;
  ASSERT_TRUE(ReadArrayPlanes(&negative, data, &planes));
  EXPECT_EQ(planes.dims[1], 0);
  IndexedArray view;
  EXPECT_FALSE(ViewIndexedArray(negative.flags, negative.cells, negative.extra, data, &view));
  ASSERT_TRUE(ViewIndexedArray(0, 0, 3, data, &view));
  EXPECT_EQ(view.blockClass, kClassNumeric);
  EXPECT_TRUE(view.plain);
  EXPECT_EQ(view.dims[0], 0);
  EXPECT_EQ(view.dims[1], 0);
  EXPECT_EQ(view.dims[2], 1);
  // A block whose kind word has another bit set is refused.
  const int32_t dims[2] = {1, 2};
  void* elements = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, true, &elements), kOk);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  // The unchanged block is accepted first, so the refusal that follows can only come from the
  // added bit.
  EXPECT_TRUE(ViewIndexedArray(d->flags, d->cells, d->extra, DataAt(ctx, 0), &view));
  EXPECT_FALSE(
      ViewIndexedArray(d->flags | kKindComplex, d->cells, d->extra, DataAt(ctx, 0), &view));
  Clear();
}

}  // namespace
}  // namespace qel::test
