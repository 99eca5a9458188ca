// min and max, element-wise and along a dimension, and find.
#include "lib/core/min_max_find.h"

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

using test::kInf;
using test::kNaN;
using test::ReadArray;
using test::SameValues;

using test::Pusher;
using test::Ints;
using test::Matrix;
using test::Row;
using test::Text;

// The fixture adds nothing to its base, which supplies ctx and Depth(). A test pushes operands,
// calls the handler directly with explicit operand and output counts, and reads results by depth,
// where 0 is the top of the stack. Loops must drop what a case left before the next one, because
// the depth checks assume a known starting height.
class MinMaxFindTest : public test::ValueStackTest {};

// a is pushed before b, so b ends on top. An omitted im is an empty list, which demands a result
// without an imaginary part; the tie case spells out {0} because its real winner still comes back
// in a complex array.
struct PairCase {
  const char* name;
  int32_t isMax;
  Pusher a;
  Pusher b;
  std::string cls;
  std::vector<double> re;
  std::vector<double> im = {};
};

TEST_F(MinMaxFindTest, ElementwiseExtremes) {
  // 2^40 needs more than 32 bits yet converts to double exactly, so the expected int64 result can
  // be written as a double.
  const int64_t kHigh = int64_t{1} << 40;
  // Complex operands compare by magnitude: |1+i| is about 1.41 and below 2, so the minimum keeps
  // 1+i, while 2 and 2i tie and the real 2 is returned. Text compares character by character and
  // yields codes: "ad" against "cb" gives a and b, 97 and 98.
  const std::vector<PairCase> cases = {
      {"NaN loses", 1, Row({kNaN}), Row({2}), "double", {2}},
      {"NaN loses on the right", 0, Row({1, 5}), Row({kNaN, 3}), "double", {1, 3}},
      {"both NaN", 0, Row({kNaN}), Row({kNaN}), "double", {kNaN}},
      {"scalar broadcast", 1, Row({1, 5, 3}), Row({2}), "double", {2, 5, 3}},
      {"complex smaller than real", 0, Row({1}, {1}), Row({2}), "double", {1}, {1}},
      {"tie gives the real one", 1, Row({2}), Row({0}, {2}), "double", {2}, {0}},
      {"complex against complex", 1, Row({1}, {2}), Row({2}, {2}), "double", {2}, {2}},
      {"complex with a NaN part loses", 1, Row({1}, {kNaN}), Row({0}, {1}), "double", {0}, {1}},
      {"complex against NaN", 0, Row({1}, {1}), Row({kNaN}), "double", {1}, {1}},
      {"int8 and double give double", 1, Ints<int8_t>({5}), Row({4.5}), "double", {5}},
      {"int64 high words", 0, Ints<int64_t>({kHigh + 1}), Ints<int64_t>({-kHigh}), "int64",
       {static_cast<double>(-kHigh)}},
      {"uint8 against uint8", 1, Ints<uint8_t>({200, 3}), Ints<uint8_t>({100, 4}), "uint8",
       {200, 4}},
      {"text against text", 0, Text("ad"), Text("cb"), "uint16", {97, 98}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.a(ctx);
    c.b(ctx);
    ASSERT_EQ(FindMinOrMax(ctx, c.isMax, 2, 1), kOk);
    // Both operands are consumed and one result takes their place.
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    // Plain equality would fail for the case that expects NaN, since NaN never equals itself;
    // SameValues has to accept it.
    EXPECT_TRUE(SameValues(v.re, c.re));
    EXPECT_TRUE(SameValues(v.im, c.im));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(MinMaxFindTest, ElementwiseRefusals) {
  Row({1, 2})(ctx);
  Row({1, 2, 3})(ctx);
  EXPECT_EQ(FindMinOrMax(ctx, 1, 2, 1), kIncompSize);
  // The operands from the refused call above are used again. Their sizes still clash, yet the
  // excess output is what gets reported, so that check takes precedence.
  EXPECT_EQ(FindMinOrMax(ctx, 1, 2, 2), kTooManyArgout);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  Row({1})(ctx);
  EXPECT_EQ(FindMinOrMax(ctx, 0, 2, 1), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 2);
}

// For a reduction along a chosen dimension, args holds the array, an empty placeholder and the
// dimension, pushed in that order. dims applies to the values and to the positions alike, and
// positions count from 1 along the reduced dimension.
struct ReduceCase {
  const char* name;
  int32_t isMax;
  std::vector<Pusher> args;
  std::string cls;
  std::vector<int32_t> dims;
  std::vector<double> re;
  std::vector<double> im;
  std::vector<double> positions;
};

TEST_F(MinMaxFindTest, ReductionsGiveValuesAndPositions) {
  const int64_t kHigh = int64_t{1} << 40;
  // Elements are stored row by row, so this is [1 2; 3 4]. The column maxima 3 and 4 both sit in
  // row 2, and the row maxima 2 and 4 both sit in column 2.
  auto m = Matrix(2, 2, {1, 2, 3, 4});
  // NaN is skipped but still counted in positions: the minimum of {NaN, 2, 1} is at 3. 1+2i and
  // 2+i both have magnitude sqrt(5), so the first one stays. Along dimension 3 of a 2x2 matrix
  // every element is its own extreme, at position 1.
  const std::vector<ReduceCase> cases = {
      {"max skips NaN", 1, {Row({1, kNaN, 3})}, "double", {1, 1}, {3}, {}, {3}},
      {"all NaN", 0, {Row({kNaN, kNaN})}, "double", {1, 1}, {kNaN}, {}, {1}},
      {"first of equal maxima", 1, {Row({3, 3, 1})}, "double", {1, 1}, {3}, {}, {1}},
      {"NaN first is replaced", 0, {Row({kNaN, 2, 1})}, "double", {1, 1}, {1}, {}, {3}},
      {"equal magnitudes keep the first", 1, {Row({1, 2}, {2, 1})}, "double", {1, 1}, {1}, {2},
       {1}},
      {"columns of a matrix", 1, {m}, "double", {1, 2}, {3, 4}, {}, {2, 2}},
      {"along the rows", 1, {m, Row({}), Row({2})}, "double", {2, 1}, {2, 4}, {}, {2, 2}},
      {"along a dimension beyond", 0, {m, Row({}), Row({3})}, "double", {2, 2}, {1, 2, 3, 4}, {},
       {1, 1, 1, 1}},
      {"int64 values differing in the high word", 0,
       {Ints<int64_t>({kHigh + 5, -kHigh, kHigh})}, "int64", {1, 1},
       {static_cast<double>(-kHigh)}, {}, {2}},
      {"text gives uint16", 1, {Text("abz")}, "uint16", {1, 1}, {122}, {}, {3}},
      {"single", 0,
       {[](EngineContext* c) { test::PushSingles(c, {1, 3}, {2, static_cast<float>(kNaN), -1}); }}, "single",
       {1, 1}, {-1}, {}, {3}},
      {"empty", 1, {Row({})}, "double", {0, 0}, {}, {}, {}},
  };
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(FindMinOrMax(ctx, c.isMax, static_cast<int32_t>(c.args.size()), 2), kOk);
    // The scalar 42 plus two outputs, however many arguments went in: values on top, positions
    // beneath them, 42 at depth 2.
    ASSERT_EQ(Depth(), 3);
    test::ArrayValue v = ReadArray(ctx);
    test::ArrayValue p = ReadArray(ctx, 1);
    EXPECT_EQ(v.cls, c.cls);
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_TRUE(SameValues(v.re, c.re));
    EXPECT_TRUE(SameValues(v.im, c.im));
    // Positions are double even where the values are int64, uint16 or single.
    EXPECT_EQ(p.cls, "double");
    EXPECT_EQ(p.dims, c.dims);
    EXPECT_TRUE(SameValues(p.re, c.positions));
    EXPECT_TRUE(SameValues(ReadArray(ctx, 2).re, {42}));
    DropValues(ctx, 0, 3);
  }
  // One output: only the values.
  Row({4, 9, 2})(ctx);
  ASSERT_EQ(FindMinOrMax(ctx, 1, 1, 1), kOk);
  EXPECT_EQ(Depth(), 1);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {9}));
}

TEST_F(MinMaxFindTest, ReductionRefusals) {
  Row({1, 2})(ctx);
  Row({5})(ctx);
  Row({2})(ctx);
  // With three arguments the middle one must be empty; the 5 there is refused even though
  // dimension 2 is valid.
  EXPECT_EQ(FindMinOrMax(ctx, 1, 3, 1), kBadSize);
  // Only the upper two arguments go. [1 2] stays as the array for the next call, which has a
  // proper placeholder but dimension 0, below the first valid one.
  DropValues(ctx, 0, 2);
  Row({})(ctx);
  Row({0})(ctx);
  EXPECT_EQ(FindMinOrMax(ctx, 1, 3, 1), kBadDim);
  EXPECT_EQ(Depth(), 3);
  DropValues(ctx, 0, 3);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(FindMinOrMax(ctx, 1, 1, 1), kWrongTypeRetry);
}

// nout decides what is compared: second is read from two outputs up, values and valueClass only
// with three. Every output that is checked for shape shares dims.
struct FindCase {
  const char* name;
  std::vector<Pusher> args;
  int32_t nout;
  std::vector<int32_t> dims;
  std::vector<double> first;
  std::vector<double> second = {};
  std::vector<double> values = {};
  std::string valueClass = {};
};

TEST_F(MinMaxFindTest, FindGivesPositionsAndValues) {
  // Linear positions follow row-wise storage: in [0 1; 1 0] the nonzeros are elements 2 and 3,
  // that is (1,2) and (2,1), giving rows {1, 2} and columns {2, 1}. Searching backwards reports in
  // the order found, so a limit of 2 on three ones gives {3, 2}. The text case passes its length
  // because the embedded NUL would otherwise end the string.
  const std::vector<FindCase> cases = {
      {"a row", {Row({0, 1, 0, 1})}, 1, {1, 2}, {2, 4}},
      {"a column", {Matrix(3, 1, {0, 1, 1})}, 1, {2, 1}, {2, 3}},
      {"storage order of a matrix", {Matrix(2, 2, {0, 1, 1, 0})}, 1, {2, 1}, {2, 3}},
      {"rows and columns", {Matrix(2, 2, {0, 1, 1, 0})}, 2, {2, 1}, {1, 2}, {2, 1}},
      {"a limit", {Row({1, 1, 1}), Row({2})}, 1, {1, 2}, {1, 2}},
      {"backwards", {Row({1, 1, 1}), Row({2}), Text("last")}, 1, {1, 2}, {3, 2}},
      {"forwards by name", {Row({1, 1, 1}), Row({1}), Text("first")}, 1, {1, 1}, {1}},
      {"a negative limit means all", {Row({1, 0, 1}), Row({-1})}, 1, {1, 2}, {1, 3}},
      {"nothing found", {Row({0, 0, 0})}, 1, {0, 0}, {}},
      {"NaN and complex parts count", {Row({kNaN, 0, 0}, {0, 0, 2})}, 1, {1, 2}, {1, 3}},
      {"values of a double", {Row({0, 5, 7})}, 3, {1, 2}, {1, 1}, {2, 3}, {5, 7}, "double"},
      {"values of text", {Text(std::string("a\0b", 3))}, 3, {1, 2}, {1, 1}, {1, 3}, {97, 98},
       "char"},
      {"values of int16", {Ints<int16_t>({0, -2})}, 3, {1, 1}, {1}, {2}, {-2}, "int16"},
      {"values of logical",
       {[](EngineContext* c) { test::PushLogicals(c, {1, 2}, {1, 0}); }}, 3, {1, 1}, {1}, {1},
       {1}, "logical"},
      {"linear index of a cube",
       {[](EngineContext* c) { test::PushNdDoubles(c, {1, 2, 2}, {0, 0, 0, 3}); }}, 1, {1, 1},
       {4}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(FindNonzeroElements(ctx, static_cast<int32_t>(c.args.size()), c.nout), kOk);
    ASSERT_EQ(Depth(), 1 + c.nout);
    test::ArrayValue first = ReadArray(ctx);
    EXPECT_EQ(first.cls, "double");
    EXPECT_EQ(first.dims, c.dims);
    EXPECT_TRUE(SameValues(first.re, c.first));
    if (c.nout >= 2) {
      test::ArrayValue second = ReadArray(ctx, 1);
      EXPECT_EQ(second.dims, c.dims);
      EXPECT_TRUE(SameValues(second.re, c.second));
    }
    if (c.nout == 3) {
      test::ArrayValue values = ReadArray(ctx, 2);
      EXPECT_EQ(values.cls, c.valueClass);
      EXPECT_TRUE(SameValues(values.re, c.values));
    }
    // The outputs occupy depths 0 to nout - 1, which puts the untouched 42 at depth nout.
    EXPECT_TRUE(SameValues(ReadArray(ctx, c.nout).re, {42}));
    DropValues(ctx, 0, 1 + c.nout);
  }
  // Complex values keep both parts.
  Row({0, 1}, {0, 2})(ctx);
  ASSERT_EQ(FindNonzeroElements(ctx, 1, 3), kOk);
  test::ArrayValue values = ReadArray(ctx, 2);
  EXPECT_TRUE(SameValues(values.re, {1}));
  EXPECT_TRUE(SameValues(values.im, {2}));
}

TEST_F(MinMaxFindTest, FindRefusals) {
  struct Failure {
    const char* name;
    std::vector<Pusher> args;
    int32_t nout;
    int code;
  };
  // The cube is refused only because two outputs ask for rows and columns; with one output a cube
  // yields linear positions.
  const std::vector<Failure> failures = {
      {"unknown direction", {Row({1, 1}), Row({1}), Text("x")}, 1, kUnknownOpt},
      {"direction not text", {Row({1, 1}), Row({1}), Row({1})}, 1, kWrongType},
      {"positions of a cube",
       {[](EngineContext* c) { test::PushNdDoubles(c, {2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1}); }},
       2, kBadSize},
      {"a list", {[](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); }}, 1,
       kWrongTypeRetry},
      {"a fractional limit", {Row({1}), Row({1.5})}, 1, kNonIntArg},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    for (const Pusher& p : f.args) p(ctx);
    EXPECT_EQ(FindNonzeroElements(ctx, static_cast<int32_t>(f.args.size()), f.nout), f.code);
    // A refused call leaves its arguments in place, neither consuming them nor adding partial
    // results.
    EXPECT_EQ(Depth(), static_cast<int32_t>(f.args.size()));
    DropValues(ctx, 0, Depth());
  }
}

TEST_F(MinMaxFindTest, OpcodesReachTheHandlers) {
  for (int32_t op : {kOpMin, kOpMax, kOpFind}) {
    EXPECT_NE(CoreOpcodeHandlers()[op].handler, nullptr) << op;
  }
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpMin)->name, "min");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpMax)->name, "max");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpFind)->name, "find");
  // [m, i] = max([1 NaN 3]) gives 3 and 3.
  const CoreOpcodeEntry& max = CoreOpcodeHandlers()[kOpMax];
  Row({1, kNaN, 3})(ctx);
  // The entry's selector goes where FindMinOrMax takes isMax. A selector for the minimum would
  // give 1 at position 1 here, so the expected values also check the table entry.
  ASSERT_EQ(max.handler(ctx, max.selector, 1, 2), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {3}));
  EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {3}));
}

}  // namespace
}  // namespace qel
