// Statistics along a dimension, cumsum and cumprod, cov, trace and nnz.
#include "lib/core/reductions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/lib/core/value_pushers.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::kNaN;
using test::ReadArray;
using test::SameValues;

using test::Pusher;
using test::Matrix;
using test::Nd;
using test::Row;

// The fixture adds no members of its own: ctx and Depth() come from ValueStackTest, and the tests
// drop what they push whenever a later step counts the depth.
class ReductionsTest : public test::ValueStackTest {};

// Dimensions, orders and flags are pushed as 1 x 1 rows, so they share the Pusher type with the
// data and fit in the same argument list.
Pusher Scalar(double x) { return Row({x}); }

// Results compared to within a few units of rounding.
bool Close(const std::vector<double>& a, const std::vector<double>& b) {
  // A size mismatch fails here. It also catches an unexpected imaginary part, because a case that
  // expects a real result has an empty im.
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // NaN compares unequal to itself, so a pair of NaN has to be accepted explicitly; the mean of
    // an empty row needs this.
    bool bothNaN = std::isnan(a[k]) && std::isnan(b[k]);
    // Equal infinities pass on the direct comparison, since their difference would be NaN. The
    // negated <= also rejects a NaN on one side only, because every comparison with NaN is false.
    // The tolerance is absolute near zero and relative for large values: an expected 1.64 allows
    // about 2.6e-12.
    if (!bothNaN && a[k] != b[k] && !(std::fabs(a[k] - b[k]) <= 1e-12 * (1 + std::fabs(b[k])))) {
      return false;
    }
  }
  return true;
}

// The args are pushed in order, the data array first and any dimension, order or flag after it.
// Leaving im out demands a result without an imaginary part.
struct StatCase {
  const char* name;
  char selector;
  std::vector<Pusher> args;
  std::vector<int32_t> dims;
  std::vector<double> re;
  std::vector<double> im = {};
};

TEST_F(ReductionsTest, StatisticsAlongADimension) {
  // Elements are listed row by row, so this is [1 2; 3 4]: its columns sum to 4 and 6, its rows to
  // 3 and 7.
  auto m = Matrix(2, 2, {1, 2, 3, 4});
  // The pages follow one another, [1 2; 3 4] and then [5 6; 7 8]. The first dimension therefore
  // sums to 1+3, 2+4, 5+7, 6+8, and the mean along pages starts with (1+5)/2 = 3.
  auto cube = Nd({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  // The second argument is a dimension for sum, prod and mean, an order for 'M', and the
  // divide-by-N flag for 'v' and 't'; 'v' takes its dimension third. For {0, 0, 3} the mean is 1
  // and the deviations are -1, -1, 2, so moment 3 is 6/3 = 2 and the skewness is 2 / 2^1.5 =
  // 0.7071. For {1, 2, 3, 4} the kurtosis is 2.5625 / 1.25^2 = 1.64. Complex variance uses squared
  // magnitudes, giving 2 for {i, -i}, while moment 2 squares the deviations themselves and gives
  // -1.
  const std::vector<StatCase> cases = {
      {"sum of a matrix: its columns", 's', {m}, {1, 2}, {4, 6}},
      {"sum of a row", 's', {Row({1, 2, 3})}, {1, 1}, {6}},
      {"sum along the rows", 's', {m, Scalar(2)}, {2, 1}, {3, 7}},
      {"sum along a dimension beyond", 's', {m, Scalar(3)}, {2, 2}, {1, 2, 3, 4}},
      {"sum of empty", 's', {Row({})}, {1, 1}, {0}},
      {"prod of empty", 'p', {Row({})}, {1, 1}, {1}},
      {"mean of empty", 'm', {Row({})}, {1, 1}, {kNaN}},
      {"sum of empty along 1", 's', {Row({}), Scalar(1)}, {0, 0}, {}},
      {"complex sum", 's', {Row({1, 2}, {3, -1})}, {1, 1}, {3}, {2}},
      {"prod", 'p', {Row({2, 3, 4})}, {1, 1}, {24}},
      {"complex prod", 'p', {Row({0, 0}, {1, 1})}, {1, 1}, {-1}, {0}},
      {"mean", 'm', {m}, {1, 2}, {2, 3}},
      {"mean of a cube along pages", 'm', {cube, Scalar(3)}, {2, 2}, {3, 4, 5, 6}},
      {"sum of a cube, first dimension", 's', {cube}, {1, 2, 2}, {4, 6, 12, 14}},
      {"median, odd", 'd', {Row({3, 1, 2})}, {1, 1}, {2}},
      {"median, even", 'd', {Row({4, 1, 3, 2})}, {1, 1}, {2.5}},
      {"median of complex uses real parts", 'd', {Row({3, 1, 2}, {9, 9, 9})}, {1, 1}, {2}},
      {"median of columns", 'd', {Matrix(3, 2, {5, 1, 2, 9, 8, 4})}, {1, 2}, {5, 4}},
      {"var", 'v', {Row({1, 2, 3, 4})}, {1, 1}, {1.6666666666666667}},
      {"var by N", 'v', {Row({1, 2, 3, 4}), Scalar(1)}, {1, 1}, {1.25}},
      {"var of one element", 'v', {Scalar(5)}, {1, 1}, {kNaN}},
      {"var along the rows", 'v', {m, Scalar(0), Scalar(2)}, {2, 1}, {0.5, 0.5}},
      {"var of complex is real", 'v', {Row({0, 0}, {1, -1})}, {1, 1}, {2}},
      {"std by N", 't', {Row({2, 4, 4, 4, 5, 5, 7, 9}), Scalar(1)}, {1, 1}, {2}},
      {"moment 0", 'M', {Row({1, 2, 3}), Scalar(0)}, {1, 1}, {1}},
      {"moment 1", 'M', {Row({1, 2, 3}), Scalar(1)}, {1, 1}, {0}},
      {"moment 2", 'M', {Row({1, 2, 3}), Scalar(2)}, {1, 1}, {2.0 / 3}},
      {"moment 3 keeps signs", 'M', {Row({0, 0, 3}), Scalar(3)}, {1, 1}, {2}},
      {"moment of complex", 'M', {Row({0, 0}, {1, -1}), Scalar(2)}, {1, 1}, {-1}, {0}},
      {"skewness of a symmetric row", 'e', {Row({1, 2, 3})}, {1, 1}, {0}},
      {"skewness", 'e', {Row({0, 0, 3})}, {1, 1}, {0.7071067811865475}},
      {"kurtosis", 'k', {Row({1, 2, 3, 4})}, {1, 1}, {1.64}},
      {"complex kurtosis", 'k', {Row({0, 0}, {1, -1})}, {1, 1}, {1}, {0}},
  };
  for (const StatCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(ComputeStatisticAlongDim(ctx, c.selector, static_cast<int32_t>(c.args.size())), kOk);
    // However many arguments went in, one result replaces them, which leaves that result on top of
    // the 42.
    ASSERT_EQ(Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "double");
    EXPECT_EQ(v.dims, c.dims);
    // The failure message prints the first element, and the empty check keeps it from indexing a
    // result that has none.
    EXPECT_TRUE(Close(v.re, c.re)) << (v.re.empty() ? 0.0 : v.re[0]);
    EXPECT_TRUE(Close(v.im, c.im)) << (v.im.empty() ? 0.0 : v.im[0]);
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    // The result and the 42 both go, so the next case again starts from an empty stack and its
    // depth check holds.
    DropValues(ctx, 0, 2);
  }
}

// The proofs: exact values.
TEST_F(ReductionsTest, SumAndVarianceAreExact) {
  // Plain equality replaces Close here, so even a difference in the last bit fails. The squared
  // deviations of {1, 2, 3, 4} add up to 5, and 5/3 must round to exactly the literal below.
  Matrix(2, 2, {1, 2, 3, 4})(ctx);
  ASSERT_EQ(ComputeStatisticAlongDim(ctx, 's', 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{4, 6}));
  DropValues(ctx, 0, 1);
  Row({1, 2, 3, 4})(ctx);
  ASSERT_EQ(ComputeStatisticAlongDim(ctx, 'v', 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re[0], 1.6666666666666667);
}

// Here code is the exact error expected, since the handlers tell kWrongType and kWrongTypeRetry
// apart.
struct FailureCase {
  const char* name;
  char selector;
  std::vector<Pusher> args;
  int code;
};

TEST_F(ReductionsTest, StatisticsRefuseBadArguments) {
  // An array of an unsupported class gives the retry code, while a flag of the wrong shape gives
  // plain kWrongType. A dimension must be a whole number of at least 1, and a moment order must
  // not be negative.
  const std::vector<FailureCase> cases = {
      {"dimension 0", 's', {Row({1, 2}), Scalar(0)}, kBadDim},
      {"fractional dimension", 'm', {Row({1, 2}), Scalar(1.5)}, kNonIntArg},
      {"negative order", 'M', {Row({1, 2}), Scalar(-1)}, kOutOfRangeArg},
      {"a cell array", 's',
       {[](EngineContext* c) { ASSERT_EQ(PushEmptyCellArray(c, 0, nullptr), kOk); }},
       kWrongTypeRetry},
      {"an int8 array", 'p', {[](EngineContext* c) { test::PushInts<int8_t>(c, {1, 1}, {3}); }},
       kWrongTypeRetry},
      {"a flag that is not a scalar", 'v', {Row({1, 2}), Row({1, 1})}, kWrongType},
      {"unknown statistic", 'z', {Row({1, 2})}, kIllegal},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Pusher& p : c.args) p(ctx);
    EXPECT_EQ(ComputeStatisticAlongDim(ctx, c.selector, static_cast<int32_t>(c.args.size())),
              c.code);
    // Nothing leaves the stack on failure, so that a retry finds it all.
    EXPECT_EQ(Depth(), static_cast<int32_t>(c.args.size()));
    // Dropping by the measured depth rather than by the argument count clears the stack even when
    // the expectation above has failed.
    DropValues(ctx, 0, Depth());
  }
}

TEST(SelectMedianTest, StridedSelectionReordersInPlace) {
  // Every second element belongs to the vector.
  std::vector<double> data = {9, -1, 1, -1, 8, -1, 2, -1, 7};
  // With stride 2 the five elements are 9, 1, 8, 2, 7; sorted they are 1, 2, 7, 8, 9, so the
  // middle one is 7.
  EXPECT_EQ(SelectMedianStrided(data.data(), 5, 2), 7);
  // The -1 entries lie between the strided elements and must not move, because in a matrix they
  // would belong to other vectors.
  EXPECT_EQ(data[1], -1);
  EXPECT_EQ(data[3], -1);
  std::vector<double> even = {6, 5, 4, 3, 2, 1};
  // An even count averages the two middle values, here (3 + 4) / 2. The descending input makes the
  // selection reorder.
  EXPECT_EQ(SelectMedianStrided(even.data(), 6, 1), 3.5);
  std::vector<double> pairs = {1, 1, 2, 2};
  // The middle pair straddles two runs of duplicates, so the result is (1 + 2) / 2.
  EXPECT_EQ(SelectMedianStrided(pairs.data(), 4, 1), 1.5);
  // A count of zero must return 0 without reading through the pointer, which is null here.
  EXPECT_EQ(SelectMedianStrided(nullptr, 0, 1), 0);
  double one = 4;
  EXPECT_EQ(SelectMedianStrided(&one, 1, 1), 4);
  // NaN elements do not stop the selection.
  std::vector<double> withNaN = {kNaN, 1, kNaN, 2, 3};
  // The result is deliberately not checked. Comparisons with NaN are all false, so what matters is
  // that the selection loop still ends.
  SelectMedianStrided(withNaN.data(), 5, 1);
  // Shuffled 0 .. n-1: the median is (n - 1) / 2.
  std::mt19937 gen(5);
  // Lengths 1 to 12 cover odd and even counts: n = 5 gives 2 and n = 4 gives 1.5. The fixed seed
  // repeats the same orders on each run with a given library.
  for (int n = 1; n <= 12; ++n) {
    std::vector<double> values;
    for (int k = 0; k < n; ++k) values.push_back(k);
    std::shuffle(values.begin(), values.end(), gen);
    EXPECT_EQ(SelectMedianStrided(values.data(), n, 1), (n - 1) / 2.0) << n;
  }
}

TEST_F(ReductionsTest, CumulativeSumsAndProducts) {
  // A product of 0 asks for running sums and 1 for running products. Only the values are compared,
  // not the dimensions.
  struct Case {
    const char* name;
    int32_t product;
    std::vector<Pusher> args;
    std::vector<double> re;
    std::vector<double> im = {};
  };
  // For [1 2; 3 4] the products run down the columns, 1 then 1*3 and 2 then 2*4, which is stored
  // by rows as 1, 2, 3, 8. The complex case multiplies i by i, giving i and then -1.
  const std::vector<Case> cases = {
      {"cumsum of a row", 0, {Row({1, 2, 3})}, {1, 3, 6}},
      {"cumprod of a matrix", 1, {Matrix(2, 2, {1, 2, 3, 4})}, {1, 2, 3, 8}},
      {"cumsum along the rows", 0, {Matrix(2, 2, {1, 2, 3, 4}), Scalar(2)}, {1, 3, 3, 7}},
      {"cumsum beyond the dimensions", 0, {Row({1, 2}), Scalar(3)}, {1, 2}},
      {"complex cumprod", 1, {Row({0, 0}, {1, 1})}, {0, -1}, {1, 0}},
      {"empty", 0, {Row({})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(AccumulateAlongDim(ctx, c.product, static_cast<int32_t>(c.args.size())), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_TRUE(SameValues(v.re, c.re));
    EXPECT_TRUE(SameValues(v.im, c.im));
    DropValues(ctx, 0, 1);
  }
  // A refused dimension must leave both the array and the dimension on the stack, which the depth
  // of 2 confirms.
  Row({1})(ctx);
  Scalar(0)(ctx);
  EXPECT_EQ(AccumulateAlongDim(ctx, 0, 2), kBadDim);
  EXPECT_EQ(Depth(), 2);
  DropValues(ctx, 0, 2);
  test::PushText(ctx, "ab");
  EXPECT_EQ(AccumulateAlongDim(ctx, 0, 1), kWrongTypeRetry);
}

TEST_F(ReductionsTest, Covariance) {
  struct Case {
    const char* name;
    std::vector<Pusher> args;
    std::vector<int32_t> dims;
    std::vector<double> re;
  };
  // Rows are observations and columns are variables. The columns {1, 2, 3} and {2, 4, 6} have
  // products of deviations 2, 4 and 8, and dividing by 3 - 1 gives 1, 2, 2, 4. A single row has no
  // deviations, hence the zeros. The flag 1 divides by the row count, so {1, 3} gives 2/2 = 1
  // instead of 2.
  const std::vector<Case> cases = {
      {"a column", {Matrix(4, 1, {1, 2, 3, 4})}, {1, 1}, {1.6666666666666667}},
      {"a row gives zeros", {Row({1, 2, 3})}, {3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"two variables", {Matrix(3, 2, {1, 2, 2, 4, 3, 6})}, {2, 2}, {1, 2, 2, 4}},
      {"by the number of rows", {Matrix(2, 1, {1, 3}), Scalar(1)}, {1, 1}, {1}},
      {"complex deviations", {Matrix(2, 1, {0, 0}, {1, -1})}, {1, 1}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(ComputeCovariance(ctx, static_cast<int32_t>(c.args.size())), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, c.dims);
    // Complex input still gives a real matrix in these cases: the deviations i and -i contribute
    // their squared magnitudes, 2 in total, divided by 1.
    EXPECT_FALSE(v.complex);
    EXPECT_TRUE(Close(v.re, c.re));
    DropValues(ctx, 0, 1);
  }
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(ComputeCovariance(ctx, 1), kWrongTypeRetry);
}

TEST_F(ReductionsTest, TraceAndNonzeroCount) {
  Matrix(2, 2, {1, 2, 3, 4})(ctx);
  ASSERT_EQ(ComputeTrace(ctx), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {5}));
  DropValues(ctx, 0, 1);
  // A matrix need not be square: the diagonal of [1 2 3; 4 5 6] holds 1 and 5, and the 3 and 6 do
  // not take part.
  Matrix(2, 3, {1, 2, 3, 4, 5, 6})(ctx);
  ASSERT_EQ(ComputeTrace(ctx), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {6}));
  DropValues(ctx, 0, 1);
  // The diagonal holds 1+i and 1-i, whose imaginary parts cancel.
  Matrix(2, 2, {1, 0, 0, 1}, {1, 0, 0, -1})(ctx);
  ASSERT_EQ(ComputeTrace(ctx), kOk);
  // A zero imaginary sum gives a real scalar.
  EXPECT_FALSE(ReadArray(ctx).complex);
  DropValues(ctx, 0, 1);

  struct Case {
    const char* name;
    Pusher arg;
    double count;
  };
  // An element counts if its real or imaginary part is nonzero, and a space in text counts through
  // its character code. The int64 value 2^40 has 32 zero low bits, so a test of the low half alone
  // would miss it.
  const std::vector<Case> cases = {
      {"NaN counts", Row({0, kNaN, 1}), 2},
      {"complex parts", Row({0, 0, 1}, {0, 1, 0}), 2},
      {"text", [](EngineContext* c) { test::PushText(c, "a b"); }, 3},
      {"int64", [](EngineContext* c) { test::PushInts<int64_t>(c, {1, 2}, {0, int64_t{1} << 40}); },
       1},
      {"single", [](EngineContext* c) { test::PushSingles(c, {1, 2}, {0, 2}); }, 1},
      {"empty", Row({}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arg(ctx);
    ASSERT_EQ(CountNonzeroElements(ctx), kOk);
    ASSERT_EQ(Depth(), 1);
    EXPECT_TRUE(SameValues(ReadArray(ctx).re, {c.count}));
    DropValues(ctx, 0, 1);
  }
  // The first refusal leaves the list in place, so the trace call below is tried on the same
  // value.
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(CountNonzeroElements(ctx), kWrongTypeRetry);
  EXPECT_EQ(ComputeTrace(ctx), kWrongTypeRetry);
}

// A reduction of an empty array reads nothing: run on an array whose data
// sit at the very end of the data stack.
TEST(ReductionsEdgeTest, ZeroLengthReductionReadsNothingOutsideItsData) {
  test::TestEngine engine(1 << 16);
  EngineContext* ctx = engine.ctx();
  int32_t bytes = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &bytes, &free);
  // Fill the stack so that an empty array is the last value.
  const int32_t cols = bytes / 8 - 64;
  // Dividing by 8 turns free bytes into doubles. The 64 held back leave room for the empty array
  // and its result while keeping both near the end of the stack.
  test::PushDoubles(ctx, 1, cols, std::vector<double>(cols, 1.0));
  // The selector 'M' is left out because it needs an order argument, and this loop passes only the
  // array.
  for (char selector : {'s', 'p', 'm', 'd', 'v', 't', 'e', 'k'}) {
    test::PushDoubles(ctx, 1, 0, {});
    ASSERT_EQ(ComputeStatisticAlongDim(ctx, selector, 1), kOk) << selector;
    DropValues(ctx, 0, 1);
  }
  test::PushDoubles(ctx, 1, 0, {});
  ASSERT_EQ(AccumulateAlongDim(ctx, 1, 1), kOk);
  EXPECT_TRUE(ReadArray(ctx).re.empty());
}

TEST_F(ReductionsTest, OpcodesReachTheHandlers) {
  const std::pair<int32_t, const char*> names[] = {
      {kOpSum, "sum"},         {kOpProd, "prod"},         {kOpMean, "mean"},
      {kOpMedian, "median"},   {kOpVar, "var"},           {kOpStd, "std"},
      {kOpMoment, "moment"},   {kOpSkewness, "skewness"}, {kOpKurtosis, "kurtosis"},
      {kOpCov, "cov"},         {kOpCumsum, "cumsum"},     {kOpCumprod, "cumprod"},
      {kOpTrace, "trace"},     {kOpNnz, "nnz"},
  };
  // This ties each opcode constant to a handler and to its public name, so an entry shifted in
  // either table shows up under the name it belongs to.
  for (const auto& [op, name] : names) {
    EXPECT_NE(CoreOpcodeHandlers()[op].handler, nullptr) << name;
    EXPECT_STREQ(FindCoreRecordByOpcode(op)->name, name);
  }
  const CoreOpcodeEntry& std = CoreOpcodeHandlers()[kOpStd];
  Row({2, 4, 4, 4, 5, 5, 7, 9})(ctx);
  Scalar(1)(ctx);
  // The selector comes from the table entry, as in a dispatched call. The expected 2 tells the
  // neighbours apart: the variance would be 4, and dividing by N - 1 would give about 2.14.
  ASSERT_EQ(std.handler(ctx, std.selector, 2, 1), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {2}));
  EXPECT_EQ(Depth(), 1);
}

// A retry after memory growth runs the instruction again on the same
// arguments: a result that does not fit must leave every argument in place.
TEST(ReductionsRoomTest, ArgumentsStayWhenTheResultDoesNotFit) {
  test::TestEngine engine(1 << 16);
  EngineContext* ctx = engine.ctx();
  int32_t bytes = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &bytes, &free);
  // The filler leaves 1 free cell after x (4 cells) and the dimension (1);
  // sum(x, 2) needs 2.
  const int32_t filler = bytes / 8 - 4 - 1 - 1;
  // The free space was measured before anything was pushed, so the filler size is exact only if
  // these three pushes stay as they are.
  test::PushDoubles(ctx, 1, filler, std::vector<double>(filler, 0.0));
  test::PushDoubles(ctx, 2, 2, {1, 2, 3, 4});
  test::PushScalar(ctx, 2);
  const int32_t top = ctx->descTop;
  // The sum itself would be {3, 7}; only the room for it is lacking, so the call has to report
  // overflow before it gives up its arguments.
  EXPECT_EQ(ComputeStatisticAlongDim(ctx, 's', 2), kDataOverflow);
  EXPECT_EQ(ctx->descTop, top);
  // An unchanged top does not prove unchanged contents, so both arguments are read back as well.
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {2}));
  EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace qel
