// Element-wise comparisons and the all/any reductions.
#include "lib/core/compare_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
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
using test::Row;
using test::Text;

// Two operands, an operator and the logical array it gives.
struct Case {
  // Printed through SCOPED_TRACE, so a failed check names the case that caused it.
  const char* name;
  Pusher left;
  Pusher right;
  // Passed unchanged to the operation under test. The comparison tables use '=', '~', '<', '>',
  // 'L' for less or equal and 'G' for greater or equal; the logic table uses '&', '|' and '^'.
  char op;
  std::vector<int32_t> dims;
  std::vector<double> expect;
};

// Shared fixture for the comparison, reduction, logic, identity, deep equality and classification
// tests. ctx and Depth() come from the base class, and the tests work on one value stack, so a
// test that loops over cases has to drop what each case leaves before the next one counts depth.
class CompareOpsTest : public test::ValueStackTest {
 protected:
  // Runs each case through apply, which must replace both operands by one
  // logical array.
  void ExpectLogicalResults(const std::vector<Case>& cases, int (*apply)(EngineContext*, int32_t)) {
    // A failed ASSERT returns from this helper, so the remaining cases are skipped. That matters
    // because a case that stops half way leaves values behind, and every later depth check would
    // then fail too.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The left operand goes first and so lies beneath the right one. The order decides the
      // result for '<', '>', 'L' and 'G'; swapping the two pushes would turn "greater" from {0, 0,
      // 1} into {1, 0, 0}.
      c.left(ctx);
      c.right(ctx);
      ASSERT_EQ(apply(ctx, c.op), kOk);
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, "logical");
      EXPECT_EQ(v.dims, c.dims);
      EXPECT_TRUE(SameValues(v.re, c.expect));
      // Removes the result so that the next case again starts from an empty stack and the depth of
      // 1 holds.
      DropValues(ctx, 0, 1);
    }
  }
};

// Gives a pusher for an n x 1 double array. The vector is captured by value, because the pusher
// runs long after the argument has gone.
Pusher Column(std::vector<double> re) {
  return [re](EngineContext* c) { test::PushDoubles(c, static_cast<int32_t>(re.size()), 1, re); };
}

// Covers one-element operands on either side, mixed classes, NaN, complex values and the word
// boundaries of wide integers.
TEST_F(CompareOpsTest, ComparisonsGiveLogicalArrays) {
  // 2^40 has a zero low 32-bit word. kLow + 1 and kLow + 2 therefore share their high word and
  // differ in the low one, while -kLow and kLow share a zero low word and differ in the high one.
  // A comparison that looked at one word alone would fail one of the two int64 cases.
  const int64_t kLow = int64_t{1} << 40;
  // NaN makes '=', '<' and 'G' give 0 and '~' give 1. Equality of complex values takes both parts,
  // so 1+2i differs from 1, but ordering takes the real parts: 1+5i < 2 holds. int8 -1 equals
  // uint8 255 because both are the byte 0xFF, so mixed integer classes are not compared by
  // mathematical value. An empty operand against a scalar gives a 0 x 0 result, not an error.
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
  ExpectLogicalResults(cases, CompareElementwise);
}

TEST_F(CompareOpsTest, SinglesCompareInSingle) {
  // The imaginary parts are present but zero, which must not spoil equality with a real single:
  // 1.5+0i equals 1.5, and the NaN element still gives 0.
  test::PushSingles(ctx, {1, 2}, {1.5f, static_cast<float>(kNaN)}, {0, 0});
  test::PushSingles(ctx, {1, 1}, {1.5f});
  ASSERT_EQ(CompareElementwise(ctx, '='), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1, 0}));
}

// A refused comparison leaves both operands on the stack, which is why the test drops two values
// after the first error and then uses the second pair twice.
TEST_F(CompareOpsTest, ErrorsLeaveTheirCodes) {
  Text("abc")(ctx);
  Text("ab")(ctx);
  EXPECT_EQ(CompareElementwise(ctx, '='), kIncompSize);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  test::PushScalar(ctx, 1);
  EXPECT_EQ(CompareElementwise(ctx, '<'), kWrongTypeRetry);
  // The list operand is still there, yet the code differs from the line before: an unknown
  // operator is reported ahead of a wrong operand type.
  EXPECT_EQ(CompareElementwise(ctx, '&'), kNotSupported);
}

// The engine's case test reaches the comparison and all through its
// services record.
TEST_F(CompareOpsTest, ServicesRecordOffersCompareAndAll) {
  const EngineServices* s = CoreEngineServices();
  Text("yes")(ctx);
  Text("yes")(ctx);
  // Comparing the two texts gives a 1 x 3 array of ones. The next call takes that array as its
  // single argument, with all chosen, and folds it into one 1.
  ASSERT_EQ(s->compareElementwise(ctx, '='), kOk);
  ASSERT_EQ(s->reduceAllOrAny(ctx, 1, 1), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "logical");
  EXPECT_TRUE(SameValues(v.re, {1}));
  EXPECT_EQ(Depth(), 1);
  // The table is indexed by opcode, and the selector of the entry is the operator character the
  // comparison expects.
  const CoreOpcodeEntry& eq = CoreOpcodeHandlers()[kOpEq];
  ASSERT_NE(eq.handler, nullptr);
  EXPECT_EQ(eq.selector, '=');
}

// One argument, an optional dimension and the logical array the reduction gives.
struct ReduceCase {
  const char* name;
  Pusher arg;
  int32_t dim;  // 0: none given
  // 1 asks for all, 0 for any; it is handed straight to ReduceAllOrAny.
  int32_t all;
  std::vector<int32_t> dims;
  std::vector<double> expect;
};

TEST_F(CompareOpsTest, AllAndAnyReduceAlongADimension) {
  // Elements are given row by row, so the rows are {1, 0, 1} and {1, 1, NaN}. NaN counts as true:
  // all down the columns gives {1, 0, 1}.
  auto matrix = [](EngineContext* c) { test::PushDoubles(c, 2, 3, {1, 0, 1, 1, 1, kNaN}); };
  // Here the elements run page by page: {1, 0} is the first page and {1, 1} the second. All along
  // dimension 3 pairs 1 with 1 and 0 with 1, giving {1, 0}.
  auto cube = [](EngineContext* c) { test::PushNdDoubles(c, {1, 2, 2}, {1, 0, 1, 1}); };
  // With no dimension given, the first one longer than 1 is reduced: the columns of the matrix,
  // but dimension 2 of the 1 x 2 x 2 cube. An empty argument gives a 1 x 1 result, 1 for all and 0
  // for any. A dimension past the last one has length 1, so each element just becomes its truth
  // value and the shape stays 2 x 3.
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
    // Counts the values the reduction may consume: the array alone, or the array with the
    // dimension on top of it. A count too high would eat into the 42 beneath.
    int32_t nin = 1;
    if (c.dim != 0) {
      test::PushScalar(ctx, c.dim);
      nin = 2;
    }
    ASSERT_EQ(ReduceAllOrAny(ctx, c.all, nin), kOk);
    // The result and the 42 under it; the arguments must be gone.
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
  // The arguments stay for a retry.
  EXPECT_EQ(Depth(), 2);
  // Drops just the dimension, so the same 1 x 2 array serves for the fractional one.
  DropValues(ctx, 0, 1);
  test::PushScalar(ctx, 1.5);
  EXPECT_EQ(ReduceAllOrAny(ctx, 1, 2), kNonIntArg);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(ReduceAllOrAny(ctx, 0, 1), kWrongTypeRetry);
  // Pushed above the list, which stays where it is: with an argument count of 1 the reduction
  // looks at the top value alone. Singles are refused here with the same retry code as lists,
  // although char, int16 and uint64 arrays are accepted.
  test::PushSingles(ctx, {1, 1}, {1});
  EXPECT_EQ(ReduceAllOrAny(ctx, 0, 1), kWrongTypeRetry);
}

// Each operand is first reduced to truth values, where any non-zero element, including -3, 2.5 or
// a value with just an imaginary part, counts as true.
TEST_F(CompareOpsTest, LogicOperatorsCombineTruthValues) {
  auto logical = [](std::vector<uint8_t> v) -> Pusher {
    return [v](EngineContext* c) { test::PushLogicals(c, {1, static_cast<int32_t>(v.size())}, v); };
  };
  auto singles = [](std::vector<float> v) -> Pusher {
    return [v](EngineContext* c) { test::PushSingles(c, {1, static_cast<int32_t>(v.size())}, v); };
  };
  // For xor the scalar 1 is paired with each element of {0, 1}, giving {1, 0}. In the complex case
  // 0+1i is true and 0+0i false, so and with 1 gives {1, 0}. Operands of different classes may be
  // mixed freely.
  const std::vector<Case> cases = {
      {"and of rows", Row({1, 0, 2}), Row({1, 1, 0}), '&', {1, 3}, {1, 0, 0}},
      {"or of rows", Row({1, 0, 0}), Row({0, 0, -3}), '|', {1, 3}, {1, 0, 1}},
      {"xor with a scalar", Row({1}), Row({0, 1}), '^', {1, 2}, {1, 0}},
      {"complex parts count", Row({0, 0}, {1, 0}), Row({1}), '&', {1, 2}, {1, 0}},
      {"logical and int16", logical({1, 0}), Ints<int16_t>({0, 7}), '|', {1, 2}, {1, 1}},
      {"char and single", Text("a"), singles({0, 2.5f}), '&', {1, 2}, {0, 1}},
      {"empty with scalar", Row({}), Row({1}), '|', {0, 0}, {}},
  };
  ExpectLogicalResults(cases, CombineLogicalElementwise);
}

TEST_F(CompareOpsTest, LogicOperatorsRefuseTheirArguments) {
  Row({1, 2})(ctx);
  Row({1, 2, 3})(ctx);
  EXPECT_EQ(CombineLogicalElementwise(ctx, '|'), kIncompSize);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  Row({1})(ctx);
  // A plain list is refused with kWrongType, while the object further down gives kWrongTypeRetry;
  // callers can tell the two apart by the code.
  EXPECT_EQ(CombineLogicalElementwise(ctx, '&'), kWrongType);
  DropValues(ctx, 0, 2);
  // An object: a list kind whose extra word is a class symbol.
  Cell* data = nullptr;
  ASSERT_EQ(PushRawValue(ctx, kKindList, 0, -40, &data), kOk);
  Row({1})(ctx);
  EXPECT_EQ(CombineLogicalElementwise(ctx, '&'), kWrongTypeRetry);
  // As with the comparisons, the operator is checked before the operands, so the object beneath
  // does not change the answer.
  EXPECT_EQ(CombineLogicalElementwise(ctx, '+'), kNotSupported);
  EXPECT_EQ(Depth(), 2);
}

// Identity is stricter than '=': shape and class must match as well as the bits. NaN is therefore
// identical to itself, and 0 differs from -0, whose sign bit is set.
TEST_F(CompareOpsTest, IdentityComparesDescriptorsAndBits) {
  struct Case {
    const char* name;
    Pusher left;
    Pusher right;
    bool identical;
  };
  const std::vector<Case> cases = {
      {"equal scalars", Row({1}), Row({1}), true},
      {"row and column", Row({1, 2}),
       [](EngineContext* c) { test::PushDoubles(c, 2, 1, {1, 2}); }, false},
      {"double and int8", Row({1}), Ints<int8_t>({1}), false},
      {"NaN and NaN", Row({kNaN}), Row({kNaN}), true},
      {"0 and -0", Row({0}), Row({-0.0}), false},
      {"equal int8 rows", Ints<int8_t>({1, 2, 3}), Ints<int8_t>({1, 2, 3}), true},
      {"equal texts", Text("abc"), Text("abc"), true},
      {"empty lists", [](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); },
       [](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs as the plain test and as its negation. The operands are pushed anew inside
    // the loop because the call replaces them by its result.
    for (int32_t negate : {0, 1}) {
      c.left(ctx);
      c.right(ctx);
      ASSERT_EQ(CompareIdentical(ctx, negate), kOk);
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, "logical");
      // The inequality acts as an exclusive or: an identical pair gives 1 with negate 0, since
      // true != false, and 0 with negate 1.
      EXPECT_TRUE(SameValues(v.re, {c.identical != (negate != 0) ? 1.0 : 0.0}));
      DropValues(ctx, 0, 1);
    }
  }
}

// A structure of named fields, pushed from its values.
Pusher Struct(std::vector<std::pair<const char*, Pusher>> fields) {
  return [fields](EngineContext* c) {
    for (size_t k = 0; k < fields.size(); ++k) {
      fields[k].second(c);
      // The first field starts a new list, as k > 0 is false; each later value is added to the
      // structure lying just beneath it. No fields at all would push nothing.
      ASSERT_EQ(PackValuesIntoList(c, 1, k > 0, fields[k].first, -1), kOk);
    }
  };
}

// A cell array of the given shape holding the values in order.
Pusher CellArray(std::vector<int32_t> dims, std::vector<Pusher> elements) {
  return [dims, elements](EngineContext* c) {
    for (const Pusher& e : elements) e(c);
    ASSERT_EQ(PackValuesIntoList(c, static_cast<int32_t>(elements.size()), false, nullptr, 0), kOk);
    // The shape is what separates a cell array from the plain list that List builds from the same
    // elements; the deep equality cases rely on that difference.
    ASSERT_EQ(SetListDims(c, static_cast<int32_t>(dims.size()), dims.data()), kOk);
  };
}

// Packs the elements like CellArray but sets no dimensions, so the value stays a plain list.
Pusher List(std::vector<Pusher> elements) {
  return [elements](EngineContext* c) {
    for (const Pusher& e : elements) e(c);
    ASSERT_EQ(PackValuesIntoList(c, static_cast<int32_t>(elements.size()), false, nullptr, 0), kOk);
  };
}

// Deep equality compares by value, not by bits: char "a" equals 97, int8 equals double and a zero
// imaginary part is ignored, but NaN differs from NaN. Fields are matched by name, whatever their
// order, while shapes and the kind of container must agree.
TEST_F(CompareOpsTest, DeepEqualityComparesValuesOfEveryKind) {
  struct Case {
    const char* name;
    std::vector<Pusher> values;
    bool equal;
  };
  // The case with {2}, {1}, {1} catches a loop that stops after comparing the top two values. The
  // mixed cases come in both orders, number first and cell first, as either side may be the one
  // that is not a container.
  const std::vector<Case> cases = {
      {"one value", {Row({1})}, true},
      {"three equal values", {Row({1}), Row({1}), Row({1})}, true},
      {"the deepest differs", {Row({2}), Row({1}), Row({1})}, false},
      {"row and column", {Row({1, 2}), Column({1, 2})}, false},
      {"char and its code", {Text("a"), Row({97})}, true},
      {"NaN", {Row({kNaN}), Row({kNaN})}, false},
      {"int8 and double", {Ints<int8_t>({5, 6}), Row({5, 6})}, true},
      {"zero imaginary part", {Row({1}, {0}), Row({1})}, true},
      {"non-zero imaginary part", {Row({1}), Row({1}, {2})}, false},
      {"equal empties", {Row({}), Row({})}, true},
      {"fields in another order",
       {Struct({{"a", Row({1})}, {"b", Text("x")}}), Struct({{"b", Text("x")}, {"a", Row({1})}})},
       true},
      {"a field missing",
       {Struct({{"a", Row({1})}, {"b", Row({2})}}), Struct({{"a", Row({1})}, {"c", Row({2})}})},
       false},
      {"fewer fields",
       {Struct({{"a", Row({1})}}), Struct({{"a", Row({1})}, {"b", Row({2})}})},
       false},
      {"a field differs", {Struct({{"a", Row({1})}}), Struct({{"a", Row({2})}})}, false},
      {"equal cells",
       {CellArray({1, 2}, {Row({1}), Text("a")}), CellArray({1, 2}, {Row({1}), Text("a")})},
       true},
      {"cells of other shapes",
       {CellArray({1, 2}, {Row({1}), Row({2})}), CellArray({2, 1}, {Row({1}), Row({2})})},
       false},
      {"cell elements differ",
       {CellArray({1, 2}, {Row({1}), Text("a")}), CellArray({1, 2}, {Row({1}), Text("b")})},
       false},
      {"nested lists",
       {List({List({Row({1})}), Row({2})}), List({List({Row({1})}), Row({2})})},
       true},
      {"list and cell", {List({Row({1})}), CellArray({1, 1}, {Row({1})})}, false},
      {"number and cell", {Row({1}), CellArray({1, 1}, {Row({1})})}, false},
      {"cell and number", {CellArray({1, 1}, {Row({1})}), Row({1})}, false},
      {"structure and number", {Row({1}), Struct({{"a", Row({1})}})}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.values) p(ctx);
    // The number of values is passed along, so the 42 below must be neither compared nor dropped.
    ASSERT_EQ(TestDeepEquality(ctx, static_cast<int32_t>(c.values.size())), kOk);
    ASSERT_EQ(Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "logical");
    EXPECT_TRUE(SameValues(v.re, {c.equal ? 1.0 : 0.0}));
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    DropValues(ctx, 0, 2);
  }
}

TEST_F(CompareOpsTest, DeepEqualityRefusals) {
  // Structure arrays cannot have their fields read.
  Pusher structArray = [](EngineContext* c) {
    // A one-field structure that is then given dimensions becomes a structure array, even at 1 x
    // 1.
    Struct({{"a", Row({1})}})(c);
    const int32_t dims[2] = {1, 1};
    ASSERT_EQ(SetListDims(c, 2, dims), kOk);
  };
  structArray(ctx);
  structArray(ctx);
  EXPECT_EQ(TestDeepEquality(ctx, 2), kWrongType);
  EXPECT_EQ(Depth(), 2);
  DropValues(ctx, 0, 2);
  // Objects, also inside a list.
  Cell* data = nullptr;
  ASSERT_EQ(PushRawValue(ctx, kKindList, 0, -40, &data), kOk);
  Row({1})(ctx);
  EXPECT_EQ(TestDeepEquality(ctx, 2), kWrongTypeRetry);
  // Leaves the object from above on the stack, so the next line can wrap it in a list. A second
  // wrapped object follows, and the comparison has to find the objects one level down.
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
  ASSERT_EQ(PushRawValue(ctx, kKindList, 0, -40, &data), kOk);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
  EXPECT_EQ(TestDeepEquality(ctx, 2), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 2);
}

// The character picks the test: 'i' infinite, 'n' NaN, 'f' finite. A complex element is infinite
// or NaN when either part is, but finite only when both parts are; NaN with an infinite imaginary
// part still counts as infinite.
TEST_F(CompareOpsTest, ClassificationOfFloatValues) {
  struct Case {
    const char* name;
    Pusher arg;
    char test;
    std::vector<double> expect;
  };
  const std::vector<Case> cases = {
      {"isinf", Row({kInf, -kInf, kNaN, 1}), 'i', {1, 1, 0, 0}},
      {"isnan", Row({kInf, -kInf, kNaN, 1}), 'n', {0, 0, 1, 0}},
      {"isfinite", Row({kInf, -kInf, kNaN, 1}), 'f', {0, 0, 0, 1}},
      {"complex NaN part", Row({1, 1}, {kNaN, 0}), 'n', {1, 0}},
      {"complex infinite part", Row({1, kNaN}, {kInf, kInf}), 'i', {1, 1}},
      {"complex finite needs both parts", Row({1, 1}, {kInf, 2}), 'f', {0, 1}},
      {"a cube keeps its shape",
       [](EngineContext* c) { test::PushNdDoubles(c, {1, 1, 2}, {1, kNaN}); }, 'n', {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arg(ctx);
    // Read before the call, because the result takes the place of the argument and its shape could
    // not be looked up afterwards.
    test::ArrayValue before = ReadArray(ctx);
    ASSERT_EQ(ClassifyFloatValues(ctx, c.test), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "logical");
    EXPECT_EQ(v.dims, before.dims);
    EXPECT_TRUE(SameValues(v.re, c.expect));
    DropValues(ctx, 0, 1);
  }
  Ints<int8_t>({3})(ctx);
  EXPECT_EQ(ClassifyFloatValues(ctx, 'f'), kWrongTypeRetry);
  // The int8 value is still on the stack, and the unknown test character is reported in preference
  // to its class.
  EXPECT_EQ(ClassifyFloatValues(ctx, 'x'), kNotSupported);
}

// Checks that each opcode leads to a handler and to the record with its language name, then runs
// two handlers through the table with the selector stored beside them.
TEST_F(CompareOpsTest, EveryOperatorHasItsOpcode) {
  const CoreOpcodeEntry* table = CoreOpcodeHandlers();
  const std::pair<int32_t, const char*> names[] = {
      {kOpSame, "same"}, {kOpUnsame, "unsame"}, {kOpIsequal, "isequal"}, {kOpAnd, "and"},
      {kOpOr, "or"}, {kOpXor, "xor"}, {kOpIsfinite, "isfinite"}, {kOpIsinf, "isinf"},
      {kOpIsnan, "isnan"},
  };
  for (const auto& [op, name] : names) {
    EXPECT_NE(table[op].handler, nullptr) << name;
    EXPECT_STREQ(FindCoreRecordByOpcode(op)->name, name);
  }
  Row({1, 0})(ctx);
  Row({1, 1})(ctx);
  ASSERT_EQ(table[kOpXor].handler(ctx, table[kOpXor].selector, 2, 1), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {0, 1}));
  DropValues(ctx, 0, 1);
  Row({1})(ctx);
  Row({1})(ctx);
  Row({1})(ctx);
  // The third argument is the number of operands, here 3, which isequal needs because it takes a
  // variable number of them.
  ASSERT_EQ(table[kOpIsequal].handler(ctx, table[kOpIsequal].selector, 3, 1), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1}));
}

// A retry after memory growth runs the instruction again on the same
// arguments: a result that does not fit must leave the dimension in place.
TEST(CompareOpsRoomTest, DimensionStaysWhenTheResultDoesNotFit) {
  test::TestEngine engine(1 << 16);
  EngineContext* ctx = engine.ctx();
  int32_t bytes = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &bytes, &free);
  // The filler leaves 2 free cells after x (4 cells) and the dimension (1).
  const int32_t filler = bytes / 8 - 4 - 1 - 2;
  test::PushDoubles(ctx, 1, filler, std::vector<double>(filler, 0.0));
  test::PushDoubles(ctx, 2, 2, {1, 0, 1, 1});
  test::PushScalar(ctx, 1);
  // Remembered so that the failed call can be shown to have popped nothing; the check below also
  // reads the top value to see that it is still the dimension 1.
  const int32_t top = ctx->descTop;
  EXPECT_EQ(ReduceAllOrAny(ctx, 1, 2), kDataOverflow);
  EXPECT_EQ(ctx->descTop, top);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1}));
}

// Identity looks at the elements of an array block, not at the bytes that
// pad its last cell.
TEST_F(CompareOpsTest, IdentityIgnoresTheTailOfTheLastCell) {
  // The 4-byte parts 1 and 2 share one 8-byte cell. Once the imaginary part is dropped, its half
  // is mere padding and may still hold the 2, while the second value has no such leftover.
  // Comparing whole cells could then call equal values different.
  test::PushSingles(ctx, {1, 1}, {1}, {2});
  ASSERT_EQ(DropImaginaryPart(ctx), kOk);
  test::PushSingles(ctx, {1, 1}, {1});
  ASSERT_EQ(CompareIdentical(ctx, 0), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1}));
}

}  // namespace
}  // namespace qel
