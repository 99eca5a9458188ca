// Element-wise comparisons and the all/any reductions.
#include "lib/core/compare_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::kNaN;
using test::ReadArray;
using test::SameValues;

class CompareOpsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  // Values pushed by the test.
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
};

using Pusher = std::function<void(EngineContext*)>;

struct Case {
  const char* name;
  Pusher left;
  Pusher right;
  char op;
  std::vector<int32_t> dims;
  std::vector<double> expect;
};

Pusher Row(std::vector<double> re, std::vector<double> im = {}) {
  return [re, im](EngineContext* c) {
    test::PushDoubles(c, 1, static_cast<int32_t>(re.size()), re, im);
  };
}
Pusher Text(const char* s) {
  return [s](EngineContext* c) { test::PushText(c, s); };
}
template <typename T>
Pusher Ints(std::vector<T> values) {
  return [values](EngineContext* c) {
    test::PushInts<T>(c, {1, static_cast<int32_t>(values.size())}, values);
  };
}

TEST_F(CompareOpsTest, ComparisonsGiveLogicalArrays) {
  const int64_t kLow = int64_t{1} << 40;
  const std::vector<Case> cases = {
      {"row equals scalar", Row({1, 2, 3}), Row({2}), '=', {1, 3}, {0, 1, 0}},
      {"text equals text", Text("abc"), Text("abc"), '=', {1, 3}, {1, 1, 1}},
      {"char equals double", Text("a"), Row({97}), '=', {1, 1}, {1}},
      {"NaN is unequal to itself", Row({kNaN}), Row({kNaN}), '=', {1, 1}, {0}},
      {"NaN ~= NaN", Row({kNaN}), Row({kNaN}), '~', {1, 1}, {1}},
      {"NaN is unordered", Row({kNaN, kNaN}), Row({1}), '<', {1, 2}, {0, 0}},
      {"NaN >= 1", Row({kNaN}), Row({1}), 'G', {1, 1}, {0}},
      {"greater", Row({1, 2, 3}), Row({2}), '>', {1, 3}, {0, 0, 1}},
      {"greater or equal", Row({2}), Row({1, 2, 3}), 'G', {1, 3}, {1, 1, 0}},
      {"less or equal", Row({-kInf, kInf}), Row({kInf}), 'L', {1, 2}, {1, 1}},
      {"complex against real", Row({1, 1}, {2, 0}), Row({1}), '=', {1, 2}, {0, 1}},
      {"complex ~=", Row({1}), Row({1}, {2}), '~', {1, 1}, {1}},
      {"complex order uses real parts", Row({1}, {5}), Row({2}), '<', {1, 1}, {1}},
      {"int8 -1 equals uint8 255", Ints<int8_t>({-1}), Ints<uint8_t>({255}), '=', {1, 1}, {1}},
      {"int8 against double", Ints<int8_t>({5}), Row({3.5}), '<', {1, 1}, {0}},
      {"int64 low words",
       Ints<int64_t>({kLow + 1, kLow + 2}),
       Ints<int64_t>({kLow + 2}),
       'L',
       {1, 2},
       {1, 1}},
      {"int64 high words", Ints<int64_t>({-kLow}), Ints<int64_t>({kLow}), '<', {1, 1}, {1}},
      {"uint32 beyond int32", Ints<uint32_t>({4000000000u}), Ints<uint32_t>({1}), '>', {1, 1}, {1}},
      {"empty against scalar", Row({}), Row({1}), '=', {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.left(ctx);
    c.right(ctx);
    ASSERT_EQ(CompareElementwise(ctx, c.op), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "logical");
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_TRUE(SameValues(v.re, c.expect));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(CompareOpsTest, SinglesCompareInSingle) {
  test::PushSingles(ctx, {1, 2}, {1.5f, kNaN}, {0, 0});
  test::PushSingles(ctx, {1, 1}, {1.5f});
  ASSERT_EQ(CompareElementwise(ctx, '='), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1, 0}));
}

TEST_F(CompareOpsTest, ErrorsLeaveTheirCodes) {
  Text("abc")(ctx);
  Text("ab")(ctx);
  EXPECT_EQ(CompareElementwise(ctx, '='), kIncompSize);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  test::PushScalar(ctx, 1);
  EXPECT_EQ(CompareElementwise(ctx, '<'), kWrongTypeRetry);
  EXPECT_EQ(CompareElementwise(ctx, '&'), kNotSupported);
}

// The engine's case test reaches the comparison and all through its
// services record.
TEST_F(CompareOpsTest, ServicesRecordOffersCompareAndAll) {
  const EngineServices* s = CoreEngineServices();
  Text("yes")(ctx);
  Text("yes")(ctx);
  ASSERT_EQ(s->compareElementwise(ctx, '='), kOk);
  ASSERT_EQ(s->reduceAllOrAny(ctx, 1, 1), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "logical");
  EXPECT_TRUE(SameValues(v.re, {1}));
  EXPECT_EQ(Depth(), 1);
  const CoreOpcodeEntry& eq = CoreOpcodeHandlers()[kOpEq];
  ASSERT_NE(eq.handler, nullptr);
  EXPECT_EQ(eq.selector, '=');
}

struct ReduceCase {
  const char* name;
  Pusher arg;
  int32_t dim;  // 0: none given
  int32_t all;
  std::vector<int32_t> dims;
  std::vector<double> expect;
};

TEST_F(CompareOpsTest, AllAndAnyReduceAlongADimension) {
  auto matrix = [](EngineContext* c) { test::PushDoubles(c, 2, 3, {1, 0, 1, 1, 1, kNaN}); };
  auto cube = [](EngineContext* c) { test::PushNdDoubles(c, {1, 2, 2}, {1, 0, 1, 1}); };
  const std::vector<ReduceCase> cases = {
      {"all of empty", Row({}), 0, 1, {1, 1}, {1}},
      {"any of empty", Row({}), 0, 0, {1, 1}, {0}},
      {"all of empty along 2", Row({}), 2, 1, {1, 1}, {1}},
      {"any with NaN", Row({0, kNaN}), 0, 0, {1, 1}, {1}},
      {"all of a row", Row({1, 2, 0}), 0, 1, {1, 1}, {0}},
      {"all down the columns", matrix, 0, 1, {1, 3}, {1, 0, 1}},
      {"any along the rows", matrix, 2, 0, {2, 1}, {1, 1}},
      {"all along a dimension beyond", matrix, 3, 1, {2, 3}, {1, 0, 1, 1, 1, 1}},
      {"all of a cube along its pages", cube, 3, 1, {1, 2}, {1, 0}},
      {"any of a cube, first long dimension", cube, 0, 0, {1, 1, 2}, {1, 1}},
      {"complex parts", Row({0, 0}, {0, 1}), 0, 0, {1, 1}, {1}},
      {"char", Text("a b"), 0, 1, {1, 1}, {1}},
      {"int16", Ints<int16_t>({1, 0}), 0, 1, {1, 1}, {0}},
      {"uint64 high bits", Ints<uint64_t>({uint64_t{1} << 40}), 0, 1, {1, 1}, {1}},
  };
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    c.arg(ctx);
    int32_t nin = 1;
    if (c.dim != 0) {
      test::PushScalar(ctx, c.dim);
      nin = 2;
    }
    ASSERT_EQ(ReduceAllOrAny(ctx, c.all, nin), kOk);
    ASSERT_EQ(Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "logical");
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_TRUE(SameValues(v.re, c.expect));
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    DropValues(ctx, 0, 2);
  }
}

TEST_F(CompareOpsTest, AllAndAnyRefuseBadArguments) {
  test::PushDoubles(ctx, 1, 2, {1, 1});
  test::PushScalar(ctx, 0);
  EXPECT_EQ(ReduceAllOrAny(ctx, 1, 2), kBadDim);
  test::PushScalar(ctx, 1.5);
  EXPECT_EQ(ReduceAllOrAny(ctx, 1, 2), kNonIntArg);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(ReduceAllOrAny(ctx, 0, 1), kWrongTypeRetry);
  test::PushSingles(ctx, {1, 1}, {1});
  EXPECT_EQ(ReduceAllOrAny(ctx, 0, 1), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
