// The operands of the element-wise operations, brought to one class.
#include "lib/core/elementwise_operands.h"

#include <gtest/gtest.h>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Pushes two operands on the engine's value stack, reads them as a pair with ReadElementwisePair
// and checks their common class, shape and element count, or the error returned. The second test
// keeps pushing onto one stack, so its later checks depend on what the earlier pushes left there.
class ElementwiseOperandsTest : public ::testing::Test {
 protected:
  // Must stay above ctx, whose initialiser calls it: members are initialised in declaration order.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
};

TEST_F(ElementwiseOperandsTest, IntegersMeetInTheWiderType) {
  void* data = nullptr;
  const int32_t row[2] = {1, 3};
  ASSERT_EQ(PushIntegerArray(ctx, 2, row, 1, false, &data), kOk);
  const int32_t one[2] = {1, 1};
  ASSERT_EQ(PushIntegerArray(ctx, 2, one, 2, false, &data), kOk);
  ElementwisePair p;
  ASSERT_EQ(ReadElementwisePair(ctx, &p), kOk);
  EXPECT_TRUE(IsIntegerPair(p));
  EXPECT_FALSE(IsDoublePair(p));
  EXPECT_FALSE(IsSinglePair(p));
  // The one-byte row now counts as two bytes wide, the size of the scalar.
  EXPECT_EQ(p.intSize[0], 2);
  EXPECT_EQ(p.isArray[0], 1);
  EXPECT_EQ(p.isArray[1], 0);
  EXPECT_EQ(p.ndims, 2);
  EXPECT_EQ(p.dims[1], 3);
  EXPECT_EQ(p.count, 3);
}

TEST_F(ElementwiseOperandsTest, OtherValuesAreRetriedAndShapesMustAgree) {
  test::PushDoubles(ctx, 1, 2, {1, 2}, {3, 4});
  test::PushSingles(ctx, {1, 2}, {5, 6});
  ElementwisePair p;
  ASSERT_EQ(ReadElementwisePair(ctx, &p), kOk);
  // A double operand makes both double.
  EXPECT_TRUE(IsDoublePair(p));
  EXPECT_NE(p.im[0], nullptr);
  EXPECT_EQ(p.im[1], nullptr);
  // Three columns on top now meet the two of the single row below.
  test::PushDoubles(ctx, 1, 3, {1, 2, 3});
  EXPECT_EQ(ReadElementwisePair(ctx, &p), kIncompSize);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(ReadElementwisePair(ctx, &p), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
