// Saving values off the stack and pushing them back.
#include "engine/value/saved_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Checks that a value copied off the stack into a plain cell buffer comes back with the same
// descriptor and data, in the same engine or in another. Save asks GetValueSaveSize for the length
// first, because SaveValue receives a bare pointer and no capacity. Depth counts from the top of
// the stack, and saving leaves the value in place.
class SavedValueTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  std::vector<Cell> Save(int32_t depth) {
    int32_t cells = 0;
    EXPECT_EQ(GetValueSaveSize(ctx, depth, &cells), 0);
    std::vector<Cell> saved(static_cast<size_t>(cells));
    EXPECT_EQ(SaveValue(ctx, depth, saved.data()), 0);
    return saved;
  }
};

TEST_F(SavedValueTest, ScalarSavesAsHeaderAndCell) {
  ASSERT_EQ(PushRealScalar(ctx, 7), 0);
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  std::vector<Cell> saved = Save(1);
  // Two cells of header and one of data, so the number itself sits at index 2.
  ASSERT_EQ(saved.size(), 3u);
  SavedValueHeader header;
  std::memcpy(&header, saved.data(), sizeof header);
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.cells, 1);
  EXPECT_EQ(header.extra, 1);
  EXPECT_EQ(header.reserved, 0);
  EXPECT_EQ(CellDouble(&saved[2]), 7.0);
  // Each value takes three descriptor words: the scalar and the empty matrix above it make 6.
  EXPECT_EQ(ctx->descTop, 6);  // the value stays

  ASSERT_EQ(PushSavedValue(ctx, saved.data()), 0);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  EXPECT_EQ(d->flags, 0);
  EXPECT_EQ(d->cells, 1);
  EXPECT_EQ(d->extra, 1);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 7.0);
}

TEST_F(SavedValueTest, StructureComesBackEqualInAnotherEngine) {
  ASSERT_EQ(PushEmptyStruct(ctx), 0);
  ASSERT_EQ(PushRealScalar(ctx, 5), 0);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, true, "used", 4), 0);
  ASSERT_EQ(PushComplexScalar(ctx, 1, 2), 0);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, true, "z", 1), 0);
  const ValueDescriptor original = *DescriptorAt(ctx, 0);
  std::vector<Cell> data(DataAt(ctx, 0), DataAt(ctx, 0) + original.cells);
  std::vector<Cell> saved = Save(0);

  test::TestEngine other;
  EngineContext* ctx2 = other.ctx();
  // With a value already present, the restored structure lands above the bottom, so data tied to
  // its old stack position would show up as a difference.
  ASSERT_EQ(PushRealScalar(ctx2, 1), 0);
  ASSERT_EQ(PushSavedValue(ctx2, saved.data()), 0);
  const ValueDescriptor* d = DescriptorAt(ctx2, 0);
  EXPECT_EQ(d->flags, original.flags);
  EXPECT_EQ(d->cells, original.cells);
  EXPECT_EQ(d->extra, kListStruct);
  EXPECT_EQ(std::memcmp(DataAt(ctx2, 0), data.data(), data.size() * sizeof(Cell)), 0);
}

TEST_F(SavedValueTest, RestoreMayFillTheStacksExactly) {
  ASSERT_EQ(PushZeroMatrix(ctx, 2, 2, false), 0);
  std::vector<Cell> saved = Save(0);
  DropValues(ctx, 0, 1);

  // Data: 4 cells fit exactly; with 3 free cells the descriptor is taken back.
  int32_t capacity = ctx->dataCapacity;
  ctx->dataCapacity = ctx->dataUsed + 3;
  EXPECT_EQ(PushSavedValue(ctx, saved.data()), kDataOverflow);
  EXPECT_EQ(ctx->descTop, 0);
  EXPECT_EQ(ctx->dataUsed, 0);
  ctx->dataCapacity = ctx->dataUsed + 4;
  ASSERT_EQ(PushSavedValue(ctx, saved.data()), 0);
  // The data limit is lifted again here so that only the descriptor limit can fail below.
  ctx->dataCapacity = capacity;

  // Descriptor: three words fit exactly.
  int32_t descCapacity = ctx->descCapacity;
  // The value restored above is still there, so descTop is 3: a capacity of 5 is one word short
  // and 6 fits.
  ctx->descCapacity = ctx->descTop + 2;
  EXPECT_EQ(PushSavedValue(ctx, saved.data()), kStackOverflow);
  ctx->descCapacity = ctx->descTop + 3;
  EXPECT_EQ(PushSavedValue(ctx, saved.data()), 0);
  ctx->descCapacity = descCapacity;
}

TEST_F(SavedValueTest, DamagedHeaderIsRefused) {
  SavedValueHeader header{.flags = 0, .cells = -4, .extra = 1, .reserved = 0};
  // Room for the header alone: the negative count must be refused before any data cell is read.
  Cell saved[2];
  std::memcpy(saved, &header, sizeof header);
  EXPECT_EQ(PushSavedValue(ctx, saved), kWrongType);
  EXPECT_EQ(ctx->descTop, 0);
}

}  // namespace
}  // namespace qel
