// Value sequences among an instruction's operands spread into their
// elements, and gathered again when the instruction's step fails.
#include "engine/interp/spread_operands.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "tests/engine/value/stack_snapshot.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

class SpreadOperandsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  void PushReal(double x) { ASSERT_EQ(PushRealScalar(ctx, x), 0); }
  void PushSequence(const std::vector<double>& values) {
    for (double x : values) PushReal(x);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
    DescriptorAt(ctx, 0)->extra = kListSequence;
  }
  // 1, c{:} with c = {2, 3, 4}, 5, an empty list, {6}: six values once
  // spread, three sequences.
  void PushOperands() {
    PushReal(1);
    PushSequence({2, 3, 4});
    PushReal(5);
    PushSequence({});
    PushSequence({6});
  }
  // The top n values, deepest first, each a real scalar.
  std::vector<double> TopReals(int32_t n) {
    std::vector<double> values;
    for (int32_t depth = n - 1; depth >= 0; --depth) {
      values.push_back(CellDouble(DataAt(ctx, depth)));
    }
    return values;
  }
};

TEST_F(SpreadOperandsTest, SequencesSpreadInOrderAndAStepThatStandsKeepsThem) {
  const int32_t capacity = ctx->dataCapacity;
  PushOperands();
  SpreadOperands spread;
  ASSERT_EQ(SpreadOperandSequences(ctx, 5, &spread), 0);
  EXPECT_EQ(spread.count, 6);
  EXPECT_EQ(spread.sequences, 3);
  EXPECT_EQ(TopReals(6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_LT(ctx->dataCapacity, capacity);
  for (int code : {kOk, kSuspended, kEndSlice, kDebugging}) {
    SpreadOperands copy = spread;
    const int32_t held = ctx->dataCapacity;
    EXPECT_EQ(SettleSpread(ctx, copy, code), code);
    EXPECT_EQ(ctx->dataCapacity, capacity) << code;
    EXPECT_EQ(TopReals(6), (std::vector<double>{1, 2, 3, 4, 5, 6})) << code;
    ctx->dataCapacity = held;
  }
  ctx->dataCapacity = capacity;
}

TEST_F(SpreadOperandsTest, AFailedStepGetsItsOperandsBackAsTheyCame) {
  const int32_t capacity = ctx->dataCapacity;
  PushOperands();
  const test::StackSnapshot before = test::TakeStackSnapshot(ctx);
  for (int code : {kDataOverflow, kStackOverflow, kWrongTypeRetry, kTooManyArgin}) {
    SpreadOperands spread;
    ASSERT_EQ(SpreadOperandSequences(ctx, 5, &spread), 0);
    EXPECT_EQ(SettleSpread(ctx, spread, code), code);
    test::ExpectStackUnchanged(ctx, before);
    EXPECT_EQ(ctx->dataCapacity, capacity) << code;
  }
}

// A built-in that opens a named data block during the step moves the data
// stack's base up; the held room and the notes at the far end stay.
TEST_F(SpreadOperandsTest, AHoldSurvivesANamedBlockMovingTheStackBase) {
  const Cell* end = ctx->dataBase + ctx->dataCapacity;
  PushOperands();
  SpreadOperands spread;
  ASSERT_EQ(SpreadOperandSequences(ctx, 5, &spread), 0);
  const Cell* base = ctx->dataBase;
  void* block = nullptr;
  ASSERT_EQ(GetNamedDataBlock(ctx, "openedDuringSpread", 64, &block), 0);
  ASSERT_GT(ctx->dataBase, base);
  EXPECT_EQ(SettleSpread(ctx, spread, kDataOverflow), kDataOverflow);
  EXPECT_EQ(ctx->dataBase + ctx->dataCapacity, end);
  const test::StackSnapshot gathered = test::TakeStackSnapshot(ctx);
  // Gathered as before: spreading again gives the same six values.
  ASSERT_EQ(SpreadOperandSequences(ctx, 5, &spread), 0);
  EXPECT_EQ(TopReals(6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(SettleSpread(ctx, spread, kUndefFun), kUndefFun);
  test::ExpectStackUnchanged(ctx, gathered);
  EXPECT_EQ(ctx->dataBase + ctx->dataCapacity, end);
}

TEST_F(SpreadOperandsTest, WithoutRoomNothingMoves) {
  PushOperands();
  const test::StackSnapshot before = test::TakeStackSnapshot(ctx);
  const int32_t capacity = ctx->dataCapacity;
  // The notes need a cell per sequence and one more.
  ctx->dataCapacity = ctx->dataUsed + 3;
  SpreadOperands spread;
  EXPECT_EQ(SpreadOperandSequences(ctx, 5, &spread), kDataOverflow);
  EXPECT_EQ(spread.sequences, 0);
  test::ExpectStackUnchanged(ctx, before);
  ctx->dataCapacity = capacity;
  // The four elements need a descriptor more than the three sequences had.
  const int32_t descCapacity = ctx->descCapacity;
  ctx->descCapacity = ctx->descTop;
  EXPECT_EQ(SpreadOperandSequences(ctx, 5, &spread), kStackOverflow);
  test::ExpectStackUnchanged(ctx, before);
  ctx->descCapacity = descCapacity;
  // Nothing to spread: nothing held.
  PushReal(7);
  ASSERT_EQ(SpreadOperandSequences(ctx, 1, &spread), 0);
  EXPECT_EQ(spread.sequences, 0);
  EXPECT_EQ(spread.count, 1);
  EXPECT_EQ(ctx->dataCapacity, capacity);
}

}  // namespace
}  // namespace qel
