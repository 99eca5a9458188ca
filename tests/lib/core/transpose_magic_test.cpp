// transpose and ctranspose, isempty, magic squares, cross and dot.
#include "lib/core/transpose_magic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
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

using test::kNaN;
using test::ReadArray;
using test::SameValues;

using test::Pusher;
using test::Nd;
using test::Row;

// Adds nothing to ValueStackTest but a suite name; ctx and Depth() come from there, and Depth()
// counts from the stack height at construction.
class TransposeMagicTest : public test::ValueStackTest {};

// Each block pushes one value, transposes it in place, reads the result and drops it. A depth of 1
// afterwards shows that the result took the argument's place.
TEST_F(TransposeMagicTest, TransposesOfEveryShape) {
  // Row only builds a pusher; the second pair of parentheses runs it on the stack.
  Row({1, 2, 3})(ctx);
  ASSERT_EQ(TransposeArray(ctx), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{3, 1}));
  DropValues(ctx, 0, 1);

  // 2 x 3 x 4 becomes 3 x 2 x 4, page by page.
  std::vector<double> values;
  // Elements lie row by row within a page, so the first page is [0 1 2;3 4 5].
  for (int k = 0; k < 24; ++k) values.push_back(k);
  Nd({2, 3, 4}, values)(ctx);
  ASSERT_EQ(TransposeArray(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{3, 2, 4}));
  // The first page becomes [0 3;1 4;2 5], stored as 0, 3, 1, 4, 2, 5.
  EXPECT_TRUE(SameValues({v.re.begin(), v.re.begin() + 6}, {0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(Depth(), 1);
  DropValues(ctx, 0, 1);

  // The row is 1+2i and 3. The conjugate form negates the imaginary plane as well as exchanging
  // the dimensions, so the 2 turns into -2.
  Row({1, 3}, {2, 0})(ctx);
  ASSERT_EQ(ConjugateTransposeArray(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 1}));
  EXPECT_TRUE(SameValues(v.re, {1, 3}));
  EXPECT_TRUE(SameValues(v.im, {-2, 0}));
  DropValues(ctx, 0, 1);

  // Text has no imaginary part, so the conjugate form must act as a plain transpose and keep the
  // char class.
  test::PushText(ctx, "ab");
  ASSERT_EQ(ConjugateTransposeArray(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "char");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 1}));
  DropValues(ctx, 0, 1);

  // A cell array exchanges its dimensions too.
  test::PushScalar(ctx, 1);
  // The two scalars are first packed into a plain list, and setting the dimensions to 1 x 2 then
  // makes it a cell array.
  test::PushScalar(ctx, 2);
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kOk);
  const int32_t rowDims[2] = {1, 2};
  ASSERT_EQ(SetListDims(ctx, 2, rowDims), kOk);
  ASSERT_EQ(TransposeArray(ctx), kOk);
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  ASSERT_EQ(GetCellArrayDims(ctx, 0, &ndims, dims, nullptr, nullptr), kOk);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(Depth(), 1);
}

TEST_F(TransposeMagicTest, TransposeRefusesObjects) {
  Cell* data = nullptr;
  ASSERT_EQ(PushRawValue(ctx, kKindList, 0, -40, &data), kOk);
  // A refused value must stay on the stack, which the depth check after this confirms.
  EXPECT_EQ(TransposeArray(ctx), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 1);
}

// Every kind of value that can be tested for emptiness gives a logical scalar, whatever its own
// class was.
TEST_F(TransposeMagicTest, EmptinessOfEveryKind) {
  struct Case {
    const char* name;
    Pusher value;
    bool empty;
  };
  // The value pushers use ASSERT_EQ inside lambdas that return nothing; a failure there leaves the
  // lambda only, and the depth check in the loop stops the test if no value was pushed.
  const std::vector<Case> cases = {
      {"[]", Row({}), true},
      {"a scalar", Row({0}), false},
      {"empty text", [](EngineContext* c) { test::PushText(c, ""); }, true},
      {"an empty cell array",
       [](EngineContext* c) { ASSERT_EQ(PushEmptyCellArray(c, 0, nullptr), kOk); }, true},
      {"an empty list", [](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); }, true},
      {"a list", [](EngineContext* c) {
         test::PushScalar(c, 1);
         ASSERT_EQ(PackValuesIntoList(c, 1, false, nullptr, 0), kOk);
       },
       false},
      {"a structure array", [](EngineContext* c) {
         // Packing with a field name and then setting dimensions builds a 1 x 1 structure array;
         // it holds one element, so it is not empty.
         test::PushScalar(c, 1);
         ASSERT_EQ(PackValuesIntoList(c, 1, false, "a", -1), kOk);
         const int32_t dims[2] = {1, 1};
         ASSERT_EQ(SetListDims(c, 2, dims), kOk);
       },
       false},
      {"an empty structure", [](EngineContext* c) { ASSERT_EQ(PushEmptyStruct(c), kOk); }, true},
      {"an int8 row", [](EngineContext* c) { test::PushInts<int8_t>(c, {1, 2}, {0, 0}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.value(ctx);
    ASSERT_EQ(TestEmptyValue(ctx), kOk);
    // Checked before reading, so that ReadArray sees the answer and not a value left over.
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "logical");
    EXPECT_TRUE(SameValues(v.re, {c.empty ? 1.0 : 0.0}));
    DropValues(ctx, 0, 1);
  }
  Cell* data = nullptr;
  ASSERT_EQ(PushRawValue(ctx, kKindList, 0, -40, &data), kOk);
  EXPECT_EQ(TestEmptyValue(ctx), kWrongTypeRetry);
}

// Row, column and diagonal sums of an n x n square.
void ExpectMagic(const std::vector<double>& m, int n) {
  // The numbers 1 to n*n add up to n*n*(n*n+1)/2, shared among n rows. For n = 3 each line must
  // give 3*10/2 = 15.
  const double sum = n * (double(n) * n + 1) / 2;
  double d1 = 0;
  double d2 = 0;
  // One slot more than there are cells, so a value from 1 to n*n is its own index.
  std::vector<bool> seen(static_cast<size_t>(n) * n + 1, false);
  for (int r = 0; r < n; ++r) {
    double rowSum = 0;
    double colSum = 0;
    for (int c = 0; c < n; ++c) {
      // Pass r sums row r and column r together: the first index walks along the row, the second
      // down the column.
      rowSum += m[r * n + c];
      colSum += m[c * n + r];
      int v = static_cast<int>(m[r * n + c]);
      // The range test has to come first, because it keeps seen[v] inside the vector. As n*n cells
      // hold distinct values from 1 to n*n, every number appears exactly once.
      ASSERT_TRUE(v >= 1 && v <= n * n && !seen[v]);
      seen[v] = true;
    }
    EXPECT_EQ(rowSum, sum) << "row " << r;
    EXPECT_EQ(colSum, sum) << "column " << r;
    d1 += m[r * n + r];
    // The other diagonal starts at the right end of the first row; for n = 3 it takes cells 2, 4
    // and 6.
    d2 += m[r * n + n - 1 - r];
  }
  EXPECT_EQ(d1, sum);
  EXPECT_EQ(d2, sum);
}

TEST_F(TransposeMagicTest, MagicSquares) {
  struct Case {
    // A double, so that the table can ask for the orders 2.9 and NaN.
    double order;
    std::vector<int32_t> dims;
    std::vector<double> values;
  };
  // The fraction of 2.9 is cut off, giving the order 2 square; orders below 1 and NaN give a 0 x 0
  // array. The order 2 result has row sums 4 and 6, so it is compared by value and left out of the
  // ExpectMagic check.
  const Case cases[] = {
      {3, {3, 3}, {8, 1, 6, 3, 5, 7, 4, 9, 2}},
      {4, {4, 4}, {16, 2, 3, 13, 5, 11, 10, 8, 9, 7, 6, 12, 4, 14, 15, 1}},
      {2, {2, 2}, {1, 3, 4, 2}},
      {2.9, {2, 2}, {1, 3, 4, 2}},
      {1, {1, 1}, {1}},
      {0, {0, 0}, {}},
      {-1, {0, 0}, {}},
      {kNaN, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    test::PushScalar(ctx, c.order);
    ASSERT_EQ(BuildMagicSquare(ctx), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_EQ(v.re, c.values);
    DropValues(ctx, 0, 1);
  }
  // The orders cover the odd ones, the multiples of 4 and the even ones that are not multiples of
  // 4.
  for (int n : {5, 6, 8, 10, 12, 14, 17, 18}) {
    SCOPED_TRACE(n);
    // The zero fill makes a cell the kernel fails to write show up, since 0 is outside the range
    // ExpectMagic accepts.
    std::vector<double> m(static_cast<size_t>(n) * n, 0);
    BuildMagicSquareKernel(m.data(), n);
    ExpectMagic(m, n);
  }
  // 16384 x 16384 doubles take 2,147,483,648 bytes, one more than an int32_t can hold. This order
  // is refused for its size, with a different code from the one for a full stack.
  test::PushScalar(ctx, 16384);
  EXPECT_EQ(BuildMagicSquare(ctx), kObjTooLarge);
  DropValues(ctx, 0, 1);
  // The order must be a scalar; a 1 x 2 row is refused and left in place.
  test::PushDoubles(ctx, 1, 2, {3, 3});
  EXPECT_EQ(BuildMagicSquare(ctx), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 1);
}

TEST_F(TransposeMagicTest, MagicSquareLargerThanTheStackFails) {
  // One order less takes 2,147,221,512 bytes, which passes the size limit and fails only when the
  // stack has no room for it.
  test::PushScalar(ctx, 16383);
  EXPECT_EQ(BuildMagicSquare(ctx), kDataOverflow);
  EXPECT_EQ(Depth(), 1);
}

struct ProductCase {
  const char* name;
  bool cross;
  // Two factors, then an optional dimension counted from 1.
  std::vector<Pusher> args;
  std::vector<int32_t> dims;
  std::vector<double> values;
};

TEST_F(TransposeMagicTest, CrossAndDotProducts) {
  auto column = [](std::vector<double> v) -> Pusher {
    // The vector is captured by value, because the pusher runs after the call that made it has
    // returned.
    return [v](EngineContext* c) { test::PushDoubles(c, 3, 1, v); };
  };
  auto matrix = [](int32_t rows, int32_t cols, std::vector<double> v) -> Pusher {
    return [=](EngineContext* c) { test::PushDoubles(c, rows, cols, v); };
  };
  // Without a dimension, cross takes one of length 3: the 4 x 3 case works along its rows, and its
  // last row gives (1,0,0) x (0,0,1) = (0,-1,0). Dot on 3 x 4 sums down the columns, the first
  // being 1*1 + 2*1 + 3*1 = 6. In the 1 x 2 x 2 case it sums across the pages, 1+3 and 2+4.
  const std::vector<ProductCase> cases = {
      {"cross of rows", true, {Row({1, 0, 0}), Row({0, 1, 0})}, {1, 3}, {0, 0, 1}},
      {"cross of a row and a column", true, {Row({1, 0, 0}), column({0, 1, 0})}, {1, 3},
       {0, 0, 1}},
      {"cross of 3 x 3 by columns", true,
       {matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), matrix(3, 3, {0, 0, 1, 1, 0, 0, 0, 1, 0})},
       {3, 3}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
      {"cross along the rows", true,
       {matrix(2, 3, {1, 0, 0, 0, 1, 0}), matrix(2, 3, {0, 1, 0, 0, 0, 1}), Row({2})}, {2, 3},
       {0, 0, 1, 1, 0, 0}},
      {"cross of 4 x 3 along the length-3 dimension", true,
       {matrix(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}),
        matrix(4, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1})},
       {4, 3}, {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, -1, 0}},
      {"dot of a row and a column", false, {Row({1, 2, 3}), column({4, 5, 6})}, {1, 1}, {32}},
      {"dot of matrices by columns", false,
       {matrix(3, 4, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}),
        matrix(3, 4, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4})},
       {1, 4}, {6, 12, 18, 24}},
      {"dot along the rows", false, {matrix(2, 2, {1, 2, 3, 4}), matrix(2, 2, {1, 1, 1, 1}),
                                     Row({2})},
       {2, 1}, {3, 7}},
      {"dot of cubes along the last long dimension", false,
       {Nd({1, 2, 2}, {1, 2, 3, 4}), Nd({1, 2, 2}, {1, 1, 1, 1})}, {1, 2}, {4, 6}},
      {"dot of scalars", false, {Row({2}), Row({3})}, {1, 1}, {6}},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Depth 2 afterwards means the marker plus one result, so a handler that takes one value too
    // many or leaves an argument behind is caught.
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.args) p(ctx);
    int32_t n = static_cast<int32_t>(c.args.size());
    ASSERT_EQ(c.cross ? ComputeCrossProduct(ctx, n) : ComputeDotProduct(ctx, n), kOk);
    ASSERT_EQ(Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_TRUE(SameValues(v.re, c.values));
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    DropValues(ctx, 0, 2);
  }
}

TEST_F(TransposeMagicTest, CrossAndDotRefusals) {
  struct Failure {
    const char* name;
    bool cross;
    std::vector<Pusher> args;
    int code;
  };
  auto matrix = [](int32_t rows, int32_t cols) -> Pusher {
    return [=](EngineContext* c) {
      // The parentheses choose the count constructor, giving rows*cols ones; braces would make a
      // list of two numbers.
      test::PushDoubles(c, rows, cols, std::vector<double>(int64_t{rows} * cols, 1.0));
    };
  };
  // The 2 x 3 factors have a dimension of length 3, yet the explicit dimension 1 has length 2 and
  // is not replaced by a better one.
  const std::vector<Failure> failures = {
      {"cross along a dimension of length 2", true, {matrix(2, 3), matrix(2, 3), Row({1})},
       kBadSize},
      {"cross along dimension 0", true, {matrix(2, 3), matrix(2, 3), Row({0})}, kBadDim},
      {"cross of different shapes", true, {matrix(3, 3), matrix(3, 4)}, kIncompSize},
      {"cross without a length-3 dimension", true, {matrix(2, 2), matrix(2, 2)}, kBadSize},
      {"cross of complex values", true, {Row({1, 0, 0}, {1, 0, 0}), Row({0, 1, 0})},
       kWrongTypeRetry},
      {"dot of different sizes", false, {matrix(2, 3), matrix(3, 2)}, kIncompSize},
      {"dot along dimension 0", false, {matrix(2, 3), matrix(2, 3), Row({0})}, kBadDim},
      {"dot of complex values", false, {Row({1}, {1}), Row({1})}, kWrongTypeRetry},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    for (const Pusher& p : f.args) p(ctx);
    int32_t n = static_cast<int32_t>(f.args.size());
    EXPECT_EQ(f.cross ? ComputeCrossProduct(ctx, n) : ComputeDotProduct(ctx, n), f.code);
    // A refusal leaves every argument in place, the dimension included.
    EXPECT_EQ(Depth(), n);
    DropValues(ctx, 0, n);
  }
}

TEST_F(TransposeMagicTest, OpcodesReachTheHandlers) {
  const std::pair<int32_t, const char*> names[] = {
      {kOpMagic, "magic"}, {kOpCtranspose, "ctranspose"}, {kOpTranspose, "transpose"},
      {kOpCross, "cross"}, {kOpDot, "dot"},               {kOpIsempty, "isempty"},
  };
  for (const auto& [op, name] : names) {
    // The handler table is indexed by the opcode itself, while the record is looked up by it; the
    // two must agree on each built-in.
    EXPECT_NE(CoreOpcodeHandlers()[op].handler, nullptr) << name;
    EXPECT_STREQ(FindCoreRecordByOpcode(op)->name, name);
  }
}

}  // namespace
}  // namespace qel
