// Offset arrays of list kinds and the list kinds gathered back from them.
#include "engine/value/list_element_offsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Checks that the elements of a cell array or structure can be located as an int32 array of
// offsets, and that such an array can be turned back into a list. Relative offsets count cells
// from the first element record, while absolute ones also include the list's data index and its
// dimension record. Results are pushed above their sources, so a list sinks by one depth with each
// push and the depth arguments shift to follow it. The fixture's helpers build the lists and copy
// results out of the stack.
class ListElementOffsetsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }

  // A rows x cols cell array of the scalars given in storage order.
  void PushCellOf(int32_t rows, int32_t cols, const std::vector<double>& values) {
    // The scalars first form a plain list and the dimensions then make it a cell array, so the
    // number of values must equal rows x cols.
    for (double v : values) ASSERT_EQ(PushRealScalar(ctx, v), 0);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
    const int32_t dims[2] = {rows, cols};
    ASSERT_EQ(SetListDims(ctx, 2, dims), 0);
  }
  // A structure with the scalar fields a and b.
  void PushStructOf(double a, double b) {
    ASSERT_EQ(PushEmptyStruct(ctx), 0);
    for (const auto& [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
      int32_t key = 0;
      ASSERT_EQ(InternSymbol(ctx, name, 1, kMaxNameLength, &key), 0);
      ASSERT_EQ(PushRealScalar(ctx, value), 0);
      ASSERT_EQ(AppendStructField(ctx, key), 0);
    }
  }
  std::vector<int32_t> Offsets(int32_t depth = 0) {
    int32_t count = 0;
    void* data = nullptr;
    // EXPECT is needed here because ASSERT leaves the function with a plain return, which a helper
    // with a result cannot do.
    EXPECT_EQ(GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data), 0);
    const int32_t* p = static_cast<const int32_t*>(data);
    // The offsets are copied out, so a caller may compare them after further pushes or drops.
    return std::vector<int32_t>(p, p + count);
  }
  std::vector<int32_t> Dims(int32_t depth = 0) {
    int32_t ndims = 0;
    int32_t dims[kMaxDims] = {};
    EXPECT_EQ(GetArgDims(ctx, depth, &ndims, dims, nullptr), 0);
    return std::vector<int32_t>(dims, dims + ndims);
  }
  double Element(int32_t depth, int32_t n) {
    EXPECT_EQ(PushListElement(ctx, depth, n), 0);
    const double x = CellDouble(DataAt(ctx, 0));
    DropValues(ctx, 0, 1);
    return x;
  }
};

TEST_F(ListElementOffsetsTest, OffsetsHaveTheShapeOfTheListKind) {
  PushCellOf(2, 2, {1, 2, 3, 4});
  ASSERT_EQ(MakeListElementOffsets(ctx, 0, false), kOk);
  EXPECT_EQ(Dims(), (std::vector<int32_t>{2, 2}));
  // Each element record of a scalar takes three cells.
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 3, 6, 9}));
  // The relative offsets now lie on top, so the cell array is at depth 1 for this call and at
  // depth 2 after it.
  ASSERT_EQ(MakeListElementOffsets(ctx, 1, true), kOk);
  const int32_t first = Offsets()[0];
  EXPECT_EQ(first, DataIndexAt(ctx, 2) + DimensionRecordCells(2));
  // The descriptor copy and the data index name the list without a depth, and must lead to the
  // same offsets.
  const ValueDescriptor cell = *DescriptorAt(ctx, 2);
  ASSERT_EQ(MakeListElementOffsetsOf(ctx, cell, DataIndexAt(ctx, 2), true), kOk);
  EXPECT_EQ(Offsets(), Offsets(1));

  // A structure is a single element whatever its number of fields, hence shape 1 x 1 and offset 0.
  PushStructOf(1, 2);
  ASSERT_EQ(MakeListElementOffsets(ctx, 0, false), kOk);
  EXPECT_EQ(Dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0}));
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  EXPECT_EQ(MakeListElementOffsets(ctx, 0, false), kWrongType);
}

TEST_F(ListElementOffsetsTest, GatheredElementsFollowTheOffsets) {
  PushCellOf(1, 3, {10, 20, 30});
  ASSERT_EQ(MakeListElementOffsets(ctx, 0, false), kOk);
  int32_t* offsets = nullptr;
  {
    void* data = nullptr;
    ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data), 0);
    offsets = static_cast<int32_t*>(data);
  }
  // The swap edits the array on the stack: {0, 3, 6} becomes {6, 3, 0}, so the gathered order is
  // 30, 20, 10.
  std::swap(offsets[0], offsets[2]);
  // The list is at depth 1 and its offsets at depth 0. Both stay on the stack below the result,
  // which is why three values are dropped later.
  ASSERT_EQ(GatherListElements(ctx, 1, 0, 0), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListCell);
  EXPECT_EQ(Dims(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Element(0, 1), 30);
  EXPECT_EQ(Element(0, 3), 10);

  // Absolute offsets of two structures gather into a structure array.
  DropValues(ctx, 0, 3);
  PushStructOf(1, 2);
  PushStructOf(3, 4);
  // The same depth serves both structures: the first call reads the lower one, and its result
  // pushes the upper one down to depth 1.
  ASSERT_EQ(MakeListElementOffsets(ctx, 1, true), kOk);
  ASSERT_EQ(MakeListElementOffsets(ctx, 1, true), kOk);
  const int32_t both[2] = {Offsets(1)[0], Offsets(0)[0]};
  // Only the two offset arrays go. The structures must keep their place, since absolute offsets
  // point at their data.
  DropValues(ctx, 0, 2);
  const int32_t row[2] = {1, 2};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, row, 4, false, &data), kOk);
  std::memcpy(data, both, sizeof(both));
  // With -1 in place of a source depth the offsets are taken as absolute, which lets elements of
  // separate values be combined.
  ASSERT_EQ(GatherListElements(ctx, -1, 0, 2), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListStructArray);
  EXPECT_EQ(Dims(), (std::vector<int32_t>{1, 2}));
}

TEST_F(ListElementOffsetsTest, NoElementGivesAnEmptyListOrStructure) {
  const int32_t none[2] = {0, 0};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, none, 4, false, &data), kOk);
  ASSERT_EQ(GatherListElements(ctx, -1, 0, -1), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  // The empty list from the first gather lies on top, so the offsets are now at depth 1.
  ASSERT_EQ(GatherListElements(ctx, -1, 1, 2), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListStruct);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  // The offsets must be an int32 array.
  ASSERT_EQ(PushRealScalar(ctx, 0), 0);
  EXPECT_EQ(GatherListElements(ctx, -1, 0, -1), kWrongType);
}

}  // namespace
}  // namespace qel
