// The sort built-in on every class and the in-place sorts it shares with
// unique, orderfields and the linear-algebra built-ins.
#include "lib/core/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::Describe;
using test::DescribeTop;
using test::kNaN;

// Tests the sort built-in on the value stack and the lower-level sorts directly on C++ arrays.
// Table-driven tests push arguments, call the opcode and compare the printed outputs, with a
// second table for calls that must fail. Other tests call SortArray itself for special output
// counts, lack of space and a large stable sort. The free-standing tests at the end need no engine
// and pin down strides, tie-breaking, comparators and companion arrays. The fixture's context
// pointer is usable only after SetUp has found the engine's status to be 0.
class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
  }
  test::TestEngine engine{32 << 20};
  EngineContext* ctx = nullptr;
};

// One successful call: how to push its arguments, how many go in and come out, and the printed
// result. When positions are requested they lie below the sorted values and so are printed first.
struct SortCase {
  const char* name;
  std::function<void(EngineContext*)> push;  // pushes the arguments
  int32_t nin;
  int32_t nout;
  const char* expect;  // the outputs, deepest first
};

// Matrix values are given row by row, so {1, 2, 0, 5} is [1 2;0 5] and sorting its columns gives
// [0 2;1 5]. Complex ties show the order of keys: -1i comes before -1 and 1 because its |re| is 0,
// and the last two tie on every key and keep their input order. In the 2e200 case the magnitude is
// about 2.83e200, above 2.5e200, although squaring either part would overflow a double.
const SortCase kSortCases[] = {
    {"row", [](auto c) { test::PushRow(c, {3, 1, 2}); }, 1, 1, "[1 2 3]"},
    {"descending", [](auto c) { test::PushRow(c, {3, 1, 2}); test::PushText(c, "descend"); }, 2, 1,
     "[3 2 1]"},
    {"empty mode is ascending", [](auto c) { test::PushRow(c, {3, 1, 2}); test::PushText(c, ""); },
     2, 1, "[1 2 3]"},
    {"columns of a matrix", [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 0, 5}); }, 1, 1,
     "[0 2;1 5]"},
    {"rows with dim 2",
     [](auto c) { test::PushDoubles(c, 2, 2, {2, 1, 5, 0}); test::PushScalar(c, 2); }, 2, 1,
     "[1 2;0 5]"},
    {"dim beyond the array", [](auto c) { test::PushRow(c, {3, 1}); test::PushScalar(c, 3); }, 2, 2,
     "[1 1] | [3 1]"},
    {"positions of equal values", [](auto c) { test::PushRow(c, {2, 1, 2, 1}); }, 1, 2,
     "[2 4 1 3] | [1 1 2 2]"},
    {"positions descending",
     [](auto c) { test::PushRow(c, {2, 1, 2, 1}); test::PushText(c, "d"); }, 2, 2,
     "[1 3 2 4] | [2 2 1 1]"},
    {"NaN last ascending", [](auto c) { test::PushRow(c, {kNaN, 1, 3, 2}); }, 1, 1,
     "[1 2 3 NaN]"},
    {"NaN last descending",
     [](auto c) { test::PushRow(c, {kNaN, 1, 3, 2}); test::PushText(c, "d"); }, 2, 1,
     "[3 2 1 NaN]"},
    {"NaNs keep their order", [](auto c) { test::PushRow(c, {kNaN, 1, kNaN, 0}); }, 1, 2,
     "[4 2 1 3] | [0 1 NaN NaN]"},
    {"complex by magnitude, |re|, im",
     [](auto c) { test::PushComplexRow(c, {1, -1, 1, 0}, {1, 0, 0, -1}); }, 1, 2,
     "[4 2 3 1] | [0-1i -1+0i 1+0i 1+1i]"},
    {"complex magnitudes beyond the double range",
     [](auto c) { test::PushComplexRow(c, {2e200, 2.5e200}, {2e200, 0}); }, 1, 1,
     "[2.5e+200+0i 2e+200+2e+200i]"},
    {"int8", [](auto c) { test::PushInts<int8_t>(c, {1, 3}, {3, -1, 2}); }, 1, 1, "int8[-1 2 3]"},
    {"uint64 by the high word",
     [](auto c) {
       // The low words alone, 0, 5 and 7, would give the opposite order. Comparing the full values
       // puts 7 first, then 4294967301, then 8589934592.
       test::PushInts<uint64_t>(c, {1, 3}, {uint64_t{1} << 33, (uint64_t{1} << 32) + 5, 7});
     },
     1, 1, "uint64[7 4294967301 8589934592]"},
    {"int64 signed",
     [](auto c) { test::PushInts<int64_t>(c, {1, 3}, {3, -(int64_t{1} << 40), -5}); }, 1, 1,
     "int64[-1099511627776 -5 3]"},
    {"int16 ties keep their order", [](auto c) { test::PushInts<int16_t>(c, {1, 4}, {2, 1, 2, 1}); },
     1, 2, "[2 4 1 3] | int16[1 1 2 2]"},
    {"single NaN last descending",
     [](auto c) { test::PushSingles(c, {1, 3}, {3, NAN, 1}); test::PushText(c, "d"); }, 2, 2,
     "[1 3 2] | single[3 1 NaN]"},
    {"complex single by magnitude",
     [](auto c) { test::PushSingles(c, {1, 3}, {3, 0, 1}, {0, 2, 0}); }, 1, 1,
     "single[1+0i 0+2i 3+0i]"},
    {"char", [](auto c) { test::PushText(c, "hello"); }, 1, 1, "'ehllo'"},
    {"logical", [](auto c) { test::PushLogicals(c, {1, 3}, {1, 0, 1}); }, 1, 1, "logical[0 1 1]"},
    {"along the third dimension", [](auto c) { test::PushNdDoubles(c, {1, 1, 3}, {3, 1, 2}); }, 1,
     2, "double[1x1x3: 2 3 1] | double[1x1x3: 1 2 3]"},
    {"one element", [](auto c) { test::PushScalar(c, 7); }, 1, 2, "1 | 7"},
    {"empty", [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); }, 1, 2, "[] | []"},
    {"strings", [](auto c) { test::PushStrings(c, {"b", "a", "ab"}); }, 1, 2,
     "[2 3 1] | {'a','ab','b'}"},
    {"strings descending",
     [](auto c) { test::PushStrings(c, {"b", "a", "ab"}); test::PushText(c, "descend"); }, 2, 1,
     "{'b','ab','a'}"},
    {"equal strings keep their order", [](auto c) { test::PushStrings(c, {"b", "a", "b"}); }, 1, 2,
     "[2 1 3] | {'a','b','b'}"},
    {"a cell array gives a list",
     [](auto c) { test::PushStrings(c, {"y", "x"}); test::MakeCell(c, {2, 1}); }, 1, 1,
     "{'x','y'}"},
    {"units compare unsigned", [](auto c) { test::PushStrings(c, {"\xff", "a"}); }, 1, 1,
     "{'a','\\u00FF'}"},
    {"empty list", [](auto c) { test::PackList(c, 0); }, 1, 2, "[] | {}"},
};

TEST_F(SortTest, SortsEveryClass) {
  for (const SortCase& c : kSortCases) {
    SCOPED_TRACE(c.name);
    // The stack height is taken before the push, so the later count covers only this case's values
    // and shows that the arguments were replaced by exactly nout outputs.
    int32_t before = ctx->descTop;
    c.push(ctx);
    ASSERT_EQ(test::CallOpcode(ctx, kOpSort, c.nin, c.nout), kOk);
    EXPECT_EQ(ValuesAbove(ctx, before), c.nout);
    EXPECT_EQ(DescribeTop(ctx, c.nout), c.expect);
    DropValues(ctx, 0, ValuesAbove(ctx, before));
  }
}

// One call that must be refused, with the error code it has to return.
struct FailCase {
  const char* name;
  std::function<void(EngineContext*)> push;
  int32_t nin;
  int code;
};

// The same extra arguments fail differently by operand: a string set with three arguments reports
// too many, while a numeric array with three reports a wrong type. A dimension is also a wrong
// type for a string set, since only arrays accept one.
const FailCase kFailCases[] = {
    {"unknown mode", [](auto c) { test::PushRow(c, {3, 1}); test::PushText(c, "x"); }, 2,
     kUnknownOpt},
    {"non-text element", [](auto c) { test::PushText(c, "b"); test::PushScalar(c, 1); test::PackList(c, 2); },
     1, kWrongType},
    {"dimension of a string set",
     [](auto c) { test::PushStrings(c, {"a"}); test::PushScalar(c, 1); }, 2, kWrongType},
    {"three arguments of a string set",
     [](auto c) {
       test::PushStrings(c, {"a"});
       test::PushScalar(c, 1);
       test::PushScalar(c, 2);
     },
     3, kTooManyArgin},
    {"dimension 0", [](auto c) { test::PushRow(c, {3, 1}); test::PushScalar(c, 0); }, 2, kBadDim},
    {"dimension not integer", [](auto c) { test::PushRow(c, {3, 1}); test::PushScalar(c, 1.5); }, 2,
     kNonIntArg},
    {"three numeric arguments",
     [](auto c) {
       test::PushRow(c, {3, 1});
       test::PushScalar(c, 1);
       test::PushScalar(c, 2);
     },
     3, kWrongType},
    {"a structure", [](auto c) { test::PushScalar(c, 1); test::PackStruct(c, {"a"}); }, 1,
     kWrongType},
};

TEST_F(SortTest, FailuresLeaveTheArguments) {
  for (const FailCase& c : kFailCases) {
    SCOPED_TRACE(c.name);
    int32_t before = ctx->descTop;
    c.push(ctx);
    // The arguments are printed before the call because the same text must come back afterwards. A
    // failing sort may neither consume its arguments nor leave them partly sorted.
    std::string arguments = DescribeTop(ctx, c.nin);
    EXPECT_EQ(test::CallOpcode(ctx, kOpSort, c.nin, 2), c.code);
    EXPECT_EQ(ValuesAbove(ctx, before), c.nin);
    EXPECT_EQ(DescribeTop(ctx, c.nin), arguments);
    DropValues(ctx, 0, ValuesAbove(ctx, before));
  }
}

// Calls SortArray directly with output counts 0 and -1. With 0 the argument is still consumed, so
// the stack returns to its starting height; with -1 one output, the sorted value, is left.
TEST_F(SortTest, OutputCountZeroDropsAndUnspecifiedGivesTheValue) {
  int32_t before = ctx->descTop;
  test::PushRow(ctx, {2, 1});
  ASSERT_EQ(SortArray(ctx, 1, 0), kOk);
  EXPECT_EQ(ctx->descTop, before);
  test::PushRow(ctx, {2, 1});
  ASSERT_EQ(SortArray(ctx, 1, -1), kOk);
  EXPECT_EQ(ValuesAbove(ctx, before), 1);
  EXPECT_EQ(Describe(ctx), "[1 2]");
}

TEST_F(SortTest, ScratchOfTypedSortsThatDoesNotFitGivesDataOverflow) {
  // Leave too little free space for the permutation and the copy.
  test::PushInts<int32_t>(ctx, {1, 1000}, std::vector<int32_t>(1000, 3));
  // The free space is read after the array is pushed, so the filler leaves no more than 600 units
  // however much the array itself took.
  int32_t free = ctx->dataCapacity - ctx->dataUsed;
  Cell* filler = nullptr;
  ASSERT_EQ(PushRawValue(ctx, 0, free - 600, 1, &filler), kOk);
  // The filler now lies on top, and SortArray works on the top value, so the array is rolled back
  // above it.
  RollValues(ctx, 2, 1);
  EXPECT_EQ(SortArray(ctx, 1, 1), kDataOverflow);
  // The text is cut to its first 11 characters, enough to show that the int32 array is still on
  // top with its values after the failure.
  EXPECT_EQ(Describe(ctx).substr(0, 11), "int32[3 3 3");
}

// Random data against the standard library's stable sort, with positions.
TEST_F(SortTest, LargeRandomDoublesMatchAStableSort) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(0, 999);
  const int32_t n = 100000;
  std::vector<double> xs(n);
  // About one element in a thousand becomes NaN. The others take one of 1000 values from 0 to
  // 99.9, so 100000 elements must contain many ties, and the positions reveal any loss of
  // stability.
  for (double& x : xs) x = value(random) == 0 ? kNaN : value(random) / 10.0;
  test::PushRow(ctx, xs);
  ASSERT_EQ(SortArray(ctx, 1, 2), kOk);
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    // NaN counts as greater than every number and equal to another NaN. With a plain less-than,
    // NaN would seem equivalent to every value, which breaks the strict weak ordering
    // std::stable_sort requires.
    if (std::isnan(xs[b])) return !std::isnan(xs[a]);
    return xs[a] < xs[b];
  });
  test::ArrayValue sorted = test::ReadArray(ctx, 0);
  test::ArrayValue positions = test::ReadArray(ctx, 1);
  ASSERT_EQ(sorted.re.size(), static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_EQ(positions.re[k], order[k] + 1.0) << k;
    // The comparison goes through SameValues because NaN never compares equal to itself with ==.
    // Positions are one-based while order is zero-based, hence the added 1 above.
    ASSERT_TRUE(test::SameValues({sorted.re[k]}, {xs[order[k]]})) << k;
  }
}

// Orders that defeat naive quicksorts.
TEST_F(SortTest, AdversarialOrdersSortCorrectly) {
  const int32_t n = 50000;
  std::vector<std::vector<double>> inputs(4, std::vector<double>(n));
  for (int32_t k = 0; k < n; ++k) {
    inputs[0][k] = k;                            // sorted
    inputs[1][k] = n - k;                        // reversed
    inputs[2][k] = 5;                            // all equal
    // Rises from 0 to 24999, then falls from 25000 to 1, so nearly every value occurs twice, once
    // in each half.
    inputs[3][k] = k < n / 2 ? k : n - k;        // organ pipe
  }
  for (const std::vector<double>& xs : inputs) {
    std::vector<double> copy = xs;
    ShellSortDoubles(copy.data(), n, 1, false);
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));
    // This sorts the ascending result of the previous call, so the descending sort starts from
    // exactly reversed data.
    ShellSortDoubles(copy.data(), n, 1, true);
    // Reading backwards turns the descending check into an ascending one.
    EXPECT_TRUE(std::is_sorted(copy.rbegin(), copy.rend()));
  }
}

TEST(SortFamilyTest, StridesWalkForwardAndBackward) {
  // Every second element of a row of 6, and the same walked from the end.
  double data[6] = {5, 0, 3, 0, 4, 0};
  // Touches only elements 0, 2 and 4, so 5, 3, 4 become 3, 4, 5 and the zeros between them stay
  // put.
  ShellSortDoubles(data, 3, 2, false);
  EXPECT_EQ(std::vector<double>(data, data + 6), (std::vector<double>{3, 0, 4, 0, 5, 0}));
  // With a negative stride the pointer must name the last element: data[4] is the first in sort
  // order and data[0] the third. Ascending from there puts 3 at data[4] and 5 at data[0].
  ShellSortDoubles(data + 4, 3, -2, false);  // ascending from the end
  EXPECT_EQ(std::vector<double>(data, data + 6), (std::vector<double>{5, 0, 4, 0, 3, 0}));
}

// Sorts the keys in descending order, yet equal keys are ordered by ascending companion. The two
// 2s arrive with companions 5 and 1 and leave as 1 and 5, so the tie is settled by the companion
// and not by input order. The NaN keys come last, with 2 before 4.
TEST(SortFamilyTest, PairsBreakTiesByCompanion) {
  double keys[5] = {2, kNaN, 1, 2, kNaN};
  double companion[5] = {5, 4, 3, 1, 2};
  ShellSortDoublePairs(keys, companion, 5, 1, true);
  EXPECT_EQ(std::vector<double>(companion, companion + 5), (std::vector<double>{1, 5, 3, 2, 4}));
}

TEST(SortFamilyTest, IndexSortIsStableInBothDirections) {
  const int32_t values[6] = {2, 1, 2, 3, 1, 2};
  const TypedSortContext context{values, nullptr, 1, 1};
  int32_t permutation[6];
  // The permutation is passed uninitialised, so the sort has to fill in the zero-based indices
  // itself. The values stay where they are and only the indices are ordered.
  ShellSortIndexByCallback(6, CompareInt32Elements, permutation, &context, false);
  EXPECT_EQ(std::vector<int32_t>(permutation, permutation + 6),
            (std::vector<int32_t>{1, 4, 0, 2, 5, 3}));
  // Direction comes from the last argument, with the same context as before. Equal values stay in
  // input order: the 2s give 0, 2, 5, whereas reversing the ascending result would give 5, 2, 0.
  ShellSortIndexByCallback(6, CompareInt32Elements, permutation, &context, true);
  EXPECT_EQ(std::vector<int32_t>(permutation, permutation + 6),
            (std::vector<int32_t>{3, 0, 2, 5, 1, 4}));
}

// The third context field is the ascending flag, and it flips the sign of a comparison with NaN. A
// descending sort that reverses the comparator's result therefore still places NaN last. Comparing
// NaN with itself must give 0, or equal elements would have no consistent order.
TEST(SortFamilyTest, SingleNaNRuleFollowsTheAscendingFlag) {
  const float values[2] = {NAN, 1.0f};
  const TypedSortContext up{values, nullptr, 1, 1};
  const TypedSortContext down{values, nullptr, 0, 1};
  EXPECT_EQ(CompareSingleElements(0, 1, &up), 1);
  EXPECT_EQ(CompareSingleElements(0, 1, &down), -1);
  EXPECT_EQ(CompareSingleElements(0, 0, &up), 0);
}

TEST(SortFamilyTest, SixtyFourBitComparators) {
  // Bit 63 alone is the largest of these values when read as unsigned and is INT64_MIN when read
  // as signed, so the same bits must compare above 1 in one comparator and below it in the other.
  const uint64_t unsignedValues[2] = {uint64_t{1} << 63, 1};
  const int64_t signedValues[2] = {INT64_MIN, 1};
  const TypedSortContext u{unsignedValues, nullptr, 1, 1};
  const TypedSortContext s{signedValues, nullptr, 1, 1};
  EXPECT_EQ(CompareUint64Elements(0, 1, &u), 1);
  EXPECT_EQ(CompareInt64Elements(0, 1, &s), -1);
}

TEST(SortFamilyTest, WithIndexAndWithRowsMoveTheirCompanions) {
  double keys[4] = {3, 1, 2, 1};
  int32_t indices[4] = {0, 1, 2, 3};
  ShellSortDoublesWithIndex(keys, indices, 4, 1);
  EXPECT_EQ(std::vector<double>(keys, keys + 4), (std::vector<double>{1, 1, 2, 3}));
  // Only the indices of the distinct keys 2 and 3 are checked. The order of the two equal 1s is
  // left open.
  EXPECT_EQ(indices[2], 2);
  EXPECT_EQ(indices[3], 0);

  double k2[4] = {2, 1, 2, 1};
  double re[4] = {20, 10, 21, 11};
  double im[4] = {-2, -1, -3, -4};
  double position[4] = {4, 3, 2, 1};
  // Equal keys are ordered by position, not by input order. The 1s have positions 3 and 1, so re
  // gives 11 before 10; the 2s have positions 4 and 2, so 21 comes before 20. The imaginary parts
  // must follow the same moves.
  ShellSortDoublesWithRows(k2, re, im, position, 4, 1, false);
  EXPECT_EQ(std::vector<double>(re, re + 4), (std::vector<double>{11, 10, 21, 20}));
  EXPECT_EQ(std::vector<double>(im, im + 4), (std::vector<double>{-4, -1, -3, -2}));
}

}  // namespace
}  // namespace qel
