// Array construction and sizes: zeros, ones, eye, cell, the constants, eps,
// complex, imag, the size queries, join and the literal pushes.
#include "lib/core/array_construction.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/arg_check.h"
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

// An argument: a double matrix (dims, storage-order values) or a text.
struct Arg {
  std::vector<int32_t> dims;
  std::vector<double> values;
  // A null text marks the argument as numeric: Push looks at this field first and ignores dims and
  // values when it is set.
  const char* text = nullptr;
};
Arg D(double x) { return {{1, 1}, {x}}; }
// A row vector, 1 x n. The braces are evaluated left to right and xs is copied, so the size is
// read while the vector is still full.
Arg V(std::vector<double> xs) { return {{1, static_cast<int32_t>(xs.size())}, xs}; }
Arg T(const char* text) { return {{}, {}, text}; }

class ArrayConstructionTest : public ::testing::Test {
 protected:
  // The next two members are initialised from this one, so the order of declaration matters: ctx
  // needs the engine, and base_ needs ctx.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  // The stack level before the test pushes anything. Depth and Clear count from here, so values
  // the engine itself may have left below are not touched.
  int32_t base_ = ctx->descTop;

  // A fatal failure in SetUp keeps the test body from running, so no test works on an engine that
  // did not start.
  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Clear() { DropValues(ctx, 0, Depth()); }

  void Push(const Arg& a) {
    if (a.text != nullptr) {
      test::PushText(ctx, a.text);
    } else {
      test::PushNdDoubles(ctx, a.dims, a.values);
    }
  }
  // Pushes the arguments left to right, so the last one is on top, and passes their number as the
  // input count. Results stay on the stack for the test to read and Clear.
  int Call(CoreOpcodeHandler handler, int32_t selector, const std::vector<Arg>& args,
           int32_t nout = 1) {
    for (const Arg& a : args) Push(a);
    return handler(ctx, selector, static_cast<int32_t>(args.size()), nout);
  }
  int32_t Key(const char* name) {
    int32_t id = 0;
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), kMaxNameLength, &id),
              0);
    return id;
  }
  // Pushes the values as scalars and packs them into one list, so the depth grows by one whatever
  // the length; the first value becomes the first element.
  void PushListOf(const std::vector<double>& values) {
    for (double v : values) test::PushScalar(ctx, v);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
  }
  // The scalar elements of the top list or cell array.
  std::vector<double> ListScalars() {
    int32_t count = 0;
    ListElementHeader* record = nullptr;
    EXPECT_EQ(GetCellArrayDims(ctx, 0, nullptr, nullptr, &count, &record), kOk);
    std::vector<double> out;
    // Records are stepped through and not indexed: each one is found from the one before it, so
    // record and i have to advance together.
    for (int32_t i = 0; i < count; ++i, record = NextListRecord(record)) {
      // An element that is not a single cell is reported as NaN. NaN equals nothing, so comparing
      // the result with the expected vector then fails instead of passing by chance.
      out.push_back(record->cells == 1 ? CellDouble(ListRecordData(record)) : kNaN);
    }
    return out;
  }
};

struct ShapeCase {
  const char* name;
  CoreOpcodeHandler handler;
  int32_t selector;
  std::vector<Arg> args;
  // When this is not kOk, the fields below are not looked at and the rows leave them empty.
  int rc;
  std::string cls;
  std::vector<int32_t> dims;
  std::vector<double> values;  // empty: not checked
};

TEST_F(ArrayConstructionTest, SizeArgumentsGiveShapesClassesAndCodes) {
  // Trailing sizes of 1 are dropped: 17 sizes of 2 are too many, 17 of 1 a
  // scalar.
  std::vector<Arg> seventeen(1, V(std::vector<double>(17, 2.0)));
  // Like the list above, this holds one argument, a 1 x 17 size vector, and not 17 separate
  // arguments.
  std::vector<Arg> seventeenOnes(1, V(std::vector<double>(17, 1.0)));
  std::vector<double> withZero(17, 1.0);
  // The 0 sits at the sixth place, so the eleven ones after it are trailing and go, leaving six
  // sizes. That is within the limit and the result is the 0 x 0 empty.
  withZero[5] = 0.0;
  std::vector<double> withZeroTwos(17, 2.0);
  // Here the sizes after the 0 are twos, which cannot be dropped. All 17 remain, and the rank is
  // refused even though the array would have no elements.
  withZeroTwos[5] = 0.0;
  // A size that is exactly 0 and one that truncates to 0 differ: zeros(2, 0) collapses to 0 x 0,
  // while zeros(0.5, 3) keeps 0 x 3 and its class. The size limits are met in several ways: 16384
  // x 16384 doubles take 2^31 bytes, one more than an int32_t holds; 50000 x 50000 is 2.5e9
  // elements; and 1e10 does not fit an int32_t by itself. Values are listed row by row, so eye(2,
  // 3) reads 1 0 0, then 0 1 0.
  const ShapeCase cases[] = {
      {"zeros(3)", CreateFilledArray, 'z', {D(3)}, kOk, "double", {3, 3}, std::vector<double>(9, 0)},
      {"zeros(2.7) truncates", CreateFilledArray, 'z', {D(2.7)}, kOk, "double", {2, 2}, {}},
      {"zeros([2 3 4])", CreateFilledArray, 'z', {V({2, 3, 4})}, kOk, "double", {2, 3, 4}, {}},
      {"zeros(16384)", CreateFilledArray, 'z', {D(16384)}, kObjTooLarge, "", {}, {}},
      {"zeros(-1)", CreateFilledArray, 'z', {D(-1)}, kOk, "double", {0, 0}, {}},
      {"zeros(0)", CreateFilledArray, 'z', {D(0)}, kOk, "double", {0, 0}, {}},
      {"zeros(NaN)", CreateFilledArray, 'z', {D(kNaN)}, kOk, "double", {0, 0}, {}},
      {"zeros(0.5)", CreateFilledArray, 'z', {D(0.5)}, kOk, "double", {0, 0}, {}},
      {"zeros(0, 'int8') is the double empty", CreateFilledArray, 'z', {D(0), T("int8")}, kOk,
       "double", {0, 0}, {}},
      {"zeros(2, 0) is 0 x 0", CreateFilledArray, 'z', {D(2), D(0)}, kOk, "double", {0, 0}, {}},
      {"zeros(1, 0) is 0 x 0", CreateFilledArray, 'z', {D(1), D(0)}, kOk, "double", {0, 0}, {}},
      {"zeros(0.5, 3) is 0 x 3", CreateFilledArray, 'z', {D(0.5), D(3)}, kOk, "double", {0, 3}, {}},
      {"zeros(0.5, 3, 'int8') is 0 x 3", CreateFilledArray, 'z', {D(0.5), D(3), T("int8")}, kOk,
       "int8", {0, 3}, {}},
      {"zeros(2, 3, 4)", CreateFilledArray, 'z', {D(2), D(3), D(4)}, kOk, "double", {2, 3, 4}, {}},
      {"zeros(2, 3, 'int8')", CreateFilledArray, 'z', {D(2), D(3), T("int8")}, kOk, "int8", {2, 3},
       std::vector<double>(6, 0)},
      {"zeros('uint64') alone", CreateFilledArray, 'z', {T("uint64")}, kOk, "uint64", {1, 1}, {0}},
      {"ones(2, 'uint16')", CreateFilledArray, 'o', {D(2), T("uint16")}, kOk, "uint16", {2, 2},
       {1, 1, 1, 1}},
      {"ones(1, 2, 'single')", CreateFilledArray, 'o', {D(1), D(2), T("single")}, kOk, "single",
       {1, 2}, {1, 1}},
      {"ones(2, 'Int8') is no class", CreateFilledArray, 'o', {D(2), T("Int8")}, kUnknownOpt, "",
       {}, {}},
      {"zeros(2, [1 2])", CreateFilledArray, 'z', {D(2), V({1, 2})}, kNonScalarArg, "", {}, {}},
      {"zeros(2, 1e10) is too many elements", CreateFilledArray, 'z', {D(2), D(1e10)}, kObjTooLarge,
       "", {}, {}},
      {"zeros(50000, 50000)", CreateFilledArray, 'z', {D(50000), D(50000)}, kObjTooLarge, "", {},
       {}},
      {"zeros of 17 sizes", CreateFilledArray, 'z', seventeen, kObjTooLarge, "", {}, {}},
      {"zeros of 17 sizes of 1", CreateFilledArray, 'z', seventeenOnes, kOk, "double", {1, 1}, {0}},
      {"zeros of 17 sizes with a 0", CreateFilledArray, 'z', {V(withZero)}, kOk, "double", {0, 0},
       {}},
      {"eye(2, 3)", CreateFilledArray, 'e', {D(2), D(3)}, kOk, "double", {2, 3}, {1, 0, 0, 0, 1, 0}},
      {"eye(3, 2, 'int32')", CreateFilledArray, 'e', {D(3), D(2), T("int32")}, kOk, "int32", {3, 2},
       {1, 0, 0, 1, 0, 0}},
      {"eye([2 2 2])", CreateFilledArray, 'e', {V({2, 2, 2})}, kBadSize, "", {}, {}},
      {"true(2, 3)", CreateLogicalConstantArray, 't', {D(2), D(3)}, kOk, "logical", {2, 3},
       std::vector<double>(6, 1)},
      {"false(2)", CreateLogicalConstantArray, 'f', {D(2)}, kOk, "logical", {2, 2}, {0, 0, 0, 0}},
      {"true()", CreateLogicalConstantArray, 't', {}, kOk, "logical", {1, 1}, {1}},
      {"true(0)", CreateLogicalConstantArray, 't', {D(0)}, kOk, "logical", {0, 0}, {}},
      {"true(0.5, 3) is 0 x 3", CreateLogicalConstantArray, 't', {D(0.5), D(3)}, kOk, "logical",
       {0, 3}, {}},
      {"true of 17 sizes", CreateLogicalConstantArray, 't', seventeen, kObjTooLarge, "", {}, {}},
      {"true of 17 sizes with a 0", CreateLogicalConstantArray, 't', {V(withZeroTwos)},
       kObjTooLarge, "", {}, {}},
      {"true of sizes with a 0 and trailing ones", CreateLogicalConstantArray, 't', {V(withZero)},
       kOk, "logical", {0, 0}, {}},
      {"true('a')", CreateLogicalConstantArray, 't', {T("a")}, kWrongTypeRetry, "", {}, {}},
      {"inf(2, 'single')", CreateSpecialValueArray, 'i', {D(2), T("single")}, kOk, "single", {2, 2},
       {kInf, kInf, kInf, kInf}},
      {"nan(1, 2)", CreateSpecialValueArray, 'n', {D(1), D(2)}, kOk, "double", {1, 2}, {kNaN, kNaN}},
      {"nan('int8')", CreateSpecialValueArray, 'n', {T("int8")}, kUnknownOpt, "", {}, {}},
      {"realmax('single')", CreateSpecialValueArray, 'M', {T("single")}, kOk, "single", {1, 1},
       {3.4028234663852886e38}},
      {"realmin('double')", CreateSpecialValueArray, 'm', {T("double")}, kOk, "double", {1, 1},
       {2.2250738585072014e-308}},
      {"realmax(-1)", CreateSpecialValueArray, 'M', {D(-1)}, kOk, "double", {0, 0}, {}},
      {"unknown constant", CreateSpecialValueArray, 'x', {}, kIllegal, "", {}, {}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, since the checks below read a result that exists only if the code is the expected
    // one.
    ASSERT_EQ(Call(c.handler, c.selector, c.args), c.rc);
    if (c.rc == kOk) {
      // One value means the handler has replaced its arguments with the result and left none of
      // them behind.
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.cls);
      EXPECT_EQ(v.dims, c.dims);
      if (!c.values.empty()) {
        // SameValues and not ==, because the nan(1, 2) row expects NaN elements, which == would
        // call different.
        EXPECT_TRUE(SameValues(v.re, c.values));
      }
    }
    // Runs for failing rows too: a refused call may leave its arguments on the stack, and the next
    // row's depth check needs an empty one.
    Clear();
  }
}

TEST_F(ArrayConstructionTest, CellMakesCellArraysOfEmptyMatrices) {
  ASSERT_EQ(Call(CreateFilledArray, 'c', {D(2)}), kOk);
  int32_t ndims = 0;
  // Sized for the largest rank, as the getter writes one entry per dimension. Entries past ndims
  // are not set, which is why the comparison below stops at dims + ndims.
  int32_t dims[kMaxDims];
  int32_t count = 0;
  ListElementHeader* record = nullptr;
  ASSERT_EQ(GetCellArrayDims(ctx, 0, &ndims, dims, &count, &record), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListCell);
  EXPECT_EQ(std::vector<int32_t>(dims, dims + ndims), (std::vector<int32_t>{2, 2}));
  ASSERT_EQ(count, 4);
  for (int32_t i = 0; i < count; ++i, record = NextListRecord(record)) {
    // An empty matrix element is a record with no flags and no data cells, so all four have to be
    // bare headers.
    EXPECT_EQ(record->flags, 0);
    EXPECT_EQ(record->cells, 0);
  }
  Clear();

  ASSERT_EQ(Call(CreateFilledArray, 'c', {D(0)}), kOk);
  ASSERT_EQ(GetCellArrayDims(ctx, 0, &ndims, dims, &count, nullptr), kOk);
  // Even with no elements the value keeps the cell tag, which sets it apart from an empty plain
  // list.
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListCell);
  EXPECT_EQ(count, 0);
  Clear();

  // cell takes no class name: the text is a size of the wrong kind.
  EXPECT_EQ(Call(CreateFilledArray, 'c', {D(2), T("int8")}), kWrongTypeRetry);
}

// Compares bit patterns and not doubles. NaN equals nothing as a double, and the expected pattern
// also fixes its sign bit, which is set here.
TEST_F(ArrayConstructionTest, ConstantsHaveTheirExactBits) {
  struct Case {
    CoreOpcodeHandler handler;
    int32_t selector;
    uint64_t bits;
  };
  const Case cases[] = {
      {CreateSpecialValueArray, 'i', 0x7FF0000000000000ull},
      {CreateSpecialValueArray, 'n', 0xFFF8000000000000ull},
      {CreateSpecialValueArray, 'M', std::bit_cast<uint64_t>(1.7976931348623157e308)},
      {CreateSpecialValueArray, 'm', std::bit_cast<uint64_t>(2.2250738585072014e-308)},
      {ComputeEpsilon, 0, std::bit_cast<uint64_t>(2.220446049250313e-16)},
      {PushMathConstant, 'p', 0x400921FB54442D18ull},
      {PushMathConstant, 'g', std::bit_cast<uint64_t>(1.618033988749895)},
  };
  for (const Case& c : cases) {
    // Called directly with an input count of 0, as none of these constants needs an argument.
    ASSERT_EQ(c.handler(ctx, c.selector, 0, 1), kOk);
    double x = 0.0;
    ASSERT_EQ(GetRealScalarArg(ctx, 0, &x), kOk);
    EXPECT_EQ(std::bit_cast<uint64_t>(x), c.bits) << static_cast<char>(c.selector);
    Clear();
  }
  // The imaginary unit stands outside the table because that loop reads a single real scalar;
  // ReadArray shows both parts.
  ASSERT_EQ(PushMathConstant(ctx, 'i', 0, 1), kOk);
  test::ArrayValue unit = ReadArray(ctx);
  EXPECT_EQ(unit.re, std::vector<double>{0.0});
  EXPECT_EQ(unit.im, std::vector<double>{1.0});
}

TEST_F(ArrayConstructionTest, EpsGivesTheSpacingAtEachElement) {
  // The spacing at x with 2^e <= |x| < 2^(e+1) is 2^(e-52). So 1 gives 2^-52, and 1024 = 2^10
  // gives 2^-42.
  ASSERT_EQ(Call(ComputeEpsilon, 0, {V({1, -1, 0, kInf, kNaN, 1024})}), kOk);
  test::ArrayValue v = ReadArray(ctx);
  ASSERT_EQ(v.re.size(), 6u);
  EXPECT_EQ(v.re[0], 0x1p-52);
  // The result takes the sign of its argument, so it is negative here.
  EXPECT_EQ(v.re[1], -0x1p-52);
  // At 0 the spacing is the smallest subnormal double.
  EXPECT_EQ(v.re[2], 4.9406564584124654e-324);
  EXPECT_TRUE(std::isnan(v.re[3]));
  EXPECT_TRUE(std::isnan(v.re[4]));
  EXPECT_EQ(v.re[5], 0x1p-42);
  Clear();

  // A complex argument: the spacing of the real parts, a real result.
  test::PushDoubles(ctx, 1, 1, {2.0}, {5.0});
  ASSERT_EQ(ComputeEpsilon(ctx, 0, 1, 1), kOk);
  v = ReadArray(ctx);
  EXPECT_FALSE(v.complex);
  // 2 is 2^1, so the spacing is 2^(1-52); the imaginary part 5 plays no role.
  EXPECT_EQ(v.re, std::vector<double>{0x1p-51});
  Clear();

  // Pushed by hand, since Arg carries doubles or text and nothing else. A single has 23 fraction
  // bits, hence 2^-23 at 1.
  test::PushSingles(ctx, {1, 1}, {1.0f});
  ASSERT_EQ(ComputeEpsilon(ctx, 0, 1, 1), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_EQ(v.re, std::vector<double>{0x1p-23});
  Clear();

  // A class name alone asks for the spacing at 1 in that class.
  ASSERT_EQ(Call(ComputeEpsilon, 0, {T("single")}), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_EQ(v.re, std::vector<double>{0x1p-23});
  Clear();
  ASSERT_EQ(Call(ComputeEpsilon, 0, {T("double")}), kOk);
  EXPECT_EQ(ReadArray(ctx).re, std::vector<double>{0x1p-52});
  Clear();

  EXPECT_EQ(Call(ComputeEpsilon, 0, {T("half")}), kUnknownOpt);
  Clear();
  test::PushInt<int8_t>(ctx, 1);
  EXPECT_EQ(ComputeEpsilon(ctx, 0, 1, 1), kWrongType);
}

TEST_F(ArrayConstructionTest, ComplexPairsRealPartsAndImagExtractsThem) {
  ASSERT_EQ(Call(CombineIntoComplex, 0, {D(1), D(0)}), kOk);
  test::ArrayValue v = ReadArray(ctx);
  // A zero imaginary part is stored and not dropped, so the result stays complex.
  EXPECT_TRUE(v.complex);
  EXPECT_EQ(v.im, std::vector<double>{0.0});
  Clear();

  // The scalar is spread over the other operand: both elements get the imaginary part 3. Two
  // vectors of different lengths, as further down, are refused.
  ASSERT_EQ(Call(CombineIntoComplex, 0, {V({1, 2}), D(3)}), kOk);
  ASSERT_EQ(Depth(), 1);
  v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(v.re, (std::vector<double>{1, 2}));
  EXPECT_EQ(v.im, (std::vector<double>{3, 3}));
  Clear();

  EXPECT_EQ(Call(CombineIntoComplex, 0, {V({1, 2}), V({1, 2, 3})}), kIncompSize);
  Clear();
  test::PushSingles(ctx, {1, 1}, {1.0f});
  test::PushScalar(ctx, 2.0);
  // A single and a double are not combined; the mix is refused as a wrong type and not converted.
  EXPECT_EQ(CombineIntoComplex(ctx, 0, 2, 1), kWrongTypeRetry);
  Clear();

  ASSERT_EQ(Call(ExtractImaginaryPart, 0, {D(3)}), kOk);
  EXPECT_EQ(ReadArray(ctx).re, std::vector<double>{0.0});
  Clear();
  // Real parts 1 and 2, imaginary parts 3 and 4. The result must be a real array of 3 and 4 that
  // keeps all three dimensions.
  test::PushNdDoubles(ctx, {1, 1, 2}, {1, 2}, {3, 4});
  ASSERT_EQ(ExtractImaginaryPart(ctx, 0, 1, 1), kOk);
  v = ReadArray(ctx);
  EXPECT_FALSE(v.complex);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(v.re, (std::vector<double>{3, 4}));
  Clear();
  test::PushSingles(ctx, {1, 1}, {1.0f});
  EXPECT_EQ(ExtractImaginaryPart(ctx, 0, 1, 1), kWrongTypeRetry);
}

TEST_F(ArrayConstructionTest, SizeReportsDimensionsPerQuery) {
  // Makes the operand through CreateFilledArray, so 0.5 can stand for an empty dimension: it
  // truncates to 0 and gives 0 x 3, where an exact 0 would collapse the whole shape to 0 x 0.
  auto PushZeros = [&](std::vector<double> shape) {
    std::vector<Arg> args;
    for (double s : shape) args.push_back(D(s));
    ASSERT_EQ(Call(CreateFilledArray, 'z', args), kOk);
  };
  struct Case {
    std::vector<double> shape;
    // The dimension asked for, counted from 1.
    double d;
    double expect;
  };
  // Past the rank the answer depends on the array: dimension 5 of a 2 x 3 x 4 array is 1, but
  // dimension 3 of a 0 x 3 array is 0.
  const Case cases[] = {
      {{2, 3, 4}, 3, 4}, {{2, 3, 4}, 5, 1}, {{0.5, 3}, 2, 3}, {{0.5, 3}, 3, 0}, {{2, 3}, 1, 2},
  };
  for (const Case& c : cases) {
    PushZeros(c.shape);
    // The array goes first and the dimension number above it, the order of the arguments in
    // size(x, d).
    test::PushScalar(ctx, c.d);
    ASSERT_EQ(ComputeArraySize(ctx, 0, 2, 1), kOk);
    ASSERT_EQ(Depth(), 1);
    EXPECT_EQ(ReadArray(ctx).re, std::vector<double>{c.expect}) << c.d;
    Clear();
  }

  PushZeros({2, 3, 4});
  ASSERT_EQ(ComputeArraySize(ctx, 0, 1, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{2, 3, 4}));
  Clear();

  // Four outputs of size(zeros(2, 3)): 2, 3, 1, 1, the first on top; the
  // last output is not the product of the rest.
  PushZeros({2, 3, 4});
  // With fewer outputs than dimensions the rest is dropped: the second output is 3, where folding
  // in the last dimension would give 3 * 4 = 12.
  ASSERT_EQ(ComputeArraySize(ctx, 0, 1, 2), kOk);
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(ReadArray(ctx, 0).re, std::vector<double>{2});
  EXPECT_EQ(ReadArray(ctx, 1).re, std::vector<double>{3});
  Clear();
  PushZeros({2, 3});
  ASSERT_EQ(ComputeArraySize(ctx, 0, 1, 4), kOk);
  ASSERT_EQ(Depth(), 4);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(ReadArray(ctx, k).re, std::vector<double>{k == 0 ? 2.0 : k == 1 ? 3.0 : 1.0});
  }
  Clear();

  // Lists are one-dimensional: [1 n], or [0 0] when empty.
  PushListOf({1, 2, 3, 4, 5});
  ASSERT_EQ(ComputeArraySize(ctx, 0, 1, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{1, 5}));
  Clear();
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  ASSERT_EQ(ComputeArraySize(ctx, 0, 1, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{0, 0}));
  Clear();

  struct Failure {
    double d;
    int32_t nout;
    int rc;
  };
  // In turn: a dimension below 1, one that is not whole, and a valid one with two outputs,
  // although a query for one dimension has a single answer.
  for (const Failure& f : {Failure{0, 1, kBadDim}, Failure{1.5, 1, kNonIntArg},
                           Failure{1, 2, kTooManyArgout}}) {
    PushZeros({2, 3});
    test::PushScalar(ctx, f.d);
    EXPECT_EQ(ComputeArraySize(ctx, 0, 2, f.nout), f.rc) << f.d;
    Clear();
  }
  // A token value is neither an array nor a list, so it has no size to report.
  ASSERT_EQ(PushTokenValue(ctx, 7), kOk);
  EXPECT_EQ(ComputeArraySize(ctx, 0, 1, 1), kWrongTypeRetry);
}

TEST_F(ArrayConstructionTest, NdimsLengthAndNumelCountTheirWay) {
  struct Case {
    const char* name;
    std::vector<double> shape;  // zeros arguments; empty: a list of five
    double ndims;
    double length;
    double numel;
  };
  // Length is the largest dimension and not 0 for an empty array, so 0 x 3 has length 3 but no
  // elements. A list counts one dimension, although size reports it as [1 n].
  const Case cases[] = {
      {"2 x 3 x 4", {2, 3, 4}, 3, 4, 24},
      {"scalar", {1}, 2, 1, 1},
      {"0 x 3 has length 3", {0.5, 3}, 2, 3, 0},
      {"list of five", {}, 1, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The operand is built anew for each query, because the handler puts its answer in the
    // operand's place.
    for (int32_t query = 0; query < 3; ++query) {
      if (c.shape.empty()) {
        PushListOf({1, 2, 3, 4, 5});
      } else {
        std::vector<Arg> args;
        for (double s : c.shape) args.push_back(D(s));
        ASSERT_EQ(Call(CreateFilledArray, 'z', args), kOk);
      }
      // Length and numel share one handler, told apart by the selector: 0 for length, 1 for numel.
      int rc = query == 0 ? CountDimensions(ctx, 0, 1, 1)
                          : CountArrayElements(ctx, query == 2 ? 1 : 0, 1, 1);
      ASSERT_EQ(rc, kOk);
      ASSERT_EQ(Depth(), 1);
      double expect = query == 0 ? c.ndims : query == 1 ? c.length : c.numel;
      EXPECT_EQ(ReadArray(ctx).re, std::vector<double>{expect}) << query;
      Clear();
    }
  }
  // A structure counts 1.
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushScalar(ctx, 4);
  // The field's value has to lie on top of the structure; this call stores it under the interned
  // name.
  ASSERT_EQ(AppendStructField(ctx, Key("a")), kOk);
  ASSERT_EQ(CountArrayElements(ctx, 0, 1, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, std::vector<double>{1});
  Clear();
  // A value sequence has no count.
  PushListOf({1, 2});
  // Changing the tag alone turns the list into a sequence. The records stay as they were, so the
  // refusal can come only from the tag.
  DescriptorAt(ctx, 0)->extra = kListSequence;
  EXPECT_EQ(CountArrayElements(ctx, 1, 1, 1), kWrongTypeRetry);
}

// A damaged cell array above a sound one used to be found only after the
// sound one's records had moved down over its dimension record.
TEST_F(ArrayConstructionTest, JoinRefusesADamagedCellArrayWithoutShiftingTheValuesBelow) {
  PushListOf({1, 2});
  int32_t row[2] = {1, 2};
  // Giving a list dimensions makes it a cell array; their product, 1 * 2, matches the two
  // elements.
  ASSERT_EQ(SetListDims(ctx, 2, row), kOk);
  PushListOf({3, 4});
  ASSERT_EQ(SetListDims(ctx, 2, row), kOk);
  // Its dimension values follow the record header and the block header.
  reinterpret_cast<int32_t*>(DataAt(ctx, 0) + 4)[1] = 1000;
  // The upper array now claims 1 x 1000 elements but holds two records. Every operand has to be
  // checked before any record moves, or the refusal would come after the lower array had been
  // changed.
  EXPECT_EQ(JoinLists(ctx, 2), kWrongTypeRetry);
  ASSERT_EQ(Depth(), 2);
  // Removes the damaged array without reading it, so that ListScalars sees the one below and can
  // show that its records are where they were.
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ListScalars(), (std::vector<double>{1, 2}));
}

TEST_F(ArrayConstructionTest, JoinAndAppendMakeOnePlainList) {
  PushListOf({1, 2});
  PushListOf({3});
  // Elements follow the order of pushing, from the lowest list to the top one.
  ASSERT_EQ(JoinLists(ctx, 2), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(ListScalars(), (std::vector<double>{1, 2, 3}));
  Clear();

  // A cell array loses its dimensions.
  PushListOf({1});
  PushListOf({2, 3, 4, 5});
  int32_t dims[2] = {2, 2};
  // Four elements fit 2 x 2. Joining drops the shape and takes the elements in storage order, 2,
  // 3, 4, 5.
  ASSERT_EQ(SetListDims(ctx, 2, dims), kOk);
  PushListOf({6});
  ASSERT_EQ(JoinListsOpcode(ctx, 0, 3, 1), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(ListScalars(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  Clear();

  // Joining nothing is allowed and pushes an empty list, so the stack grows by one.
  ASSERT_EQ(JoinLists(ctx, 0), kOk);
  EXPECT_EQ(ListScalars(), std::vector<double>{});
  Clear();
  PushListOf({1});
  test::PushScalar(ctx, 1);
  EXPECT_EQ(JoinLists(ctx, 2), kWrongTypeRetry);
  // A refused join leaves both operands in place.
  EXPECT_EQ(Depth(), 2);
  Clear();

  // {7, 8, L{:}} with L = {9, 10}.
  test::PushScalar(ctx, 7);
  test::PushScalar(ctx, 8);
  PushListOf({9, 10});
  // The count of 3 includes the list on top. The values below it go in front of its elements, so 7
  // and 8 come before 9 and 10.
  ASSERT_EQ(AppendValuesToList(ctx, 3), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(ListScalars(), (std::vector<double>{7, 8, 9, 10}));
  Clear();
  test::PushScalar(ctx, 7);
  test::PushScalar(ctx, 8);
  // The top value must be a list to append to, and here it is the scalar 8.
  EXPECT_EQ(AppendValuesToList(ctx, 2), kWrongTypeRetry);
}

TEST_F(ArrayConstructionTest, IntegerLiteralsKeepTheLowBits) {
  struct Case {
    int32_t type;
    int32_t value;
    std::string cls;
    double expect;
  };
  // The value is cut to the width of the type and read back with its sign: 300 = 256 + 44 gives 44
  // as int8, 70000 - 65536 gives 4464 as int16, and -1 gives the largest value of an unsigned
  // type.
  const Case cases[] = {
      {kInt8, 300, "int8", 44},        {kUint8, -1, "uint8", 255},
      {kInt16, 70000, "int16", 4464},  {kUint16, 65535, "uint16", 65535},
      {kInt32, -5, "int32", -5},       {kUint32, -1, "uint32", 4294967295.0},
      {kInt64, -5, "int64", -5},       {kUint64, 7, "uint64", 7},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PushIntegerLiteral(ctx, c.type, c.value, 1), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(v.re, std::vector<double>{c.expect}) << c.cls;
    Clear();
  }
  // An unsigned 8-byte literal is sign-extended too.
  ASSERT_EQ(PushIntegerScalar(ctx, 8, true, -1), kOk);
  void* data = nullptr;
  // The null pointers skip the outputs that are not needed. The raw bytes are read because a
  // double cannot hold 2^64 - 1: ReadArray would round it to 2^64.
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data), kOk);
  uint64_t bits = 0;
  std::memcpy(&bits, data, 8);
  EXPECT_EQ(bits, ~uint64_t{0});
  Clear();
  // Three bytes is not the width of an integer class.
  EXPECT_EQ(PushIntegerScalar(ctx, 3, false, 1), kWrongType);
}

TEST_F(ArrayConstructionTest, HandlersAreRegisteredByOpcode) {
  // Several opcodes share a handler and differ in the selector alone, so both are checked:
  // kOpZeros with the wrong letter would still run, but fill with something else.
  const CoreOpcodeEntry* table = CoreOpcodeHandlers();
  EXPECT_EQ(table[kOpZeros].handler, CreateFilledArray);
  EXPECT_EQ(table[kOpZeros].selector, 'z');
  EXPECT_EQ(table[kOpCell].selector, 'c');
  EXPECT_EQ(table[kOpNumel].handler, CountArrayElements);
  EXPECT_EQ(table[kOpNumel].selector, 1);
  EXPECT_EQ(table[kOpPushUint16].selector, kUint16);
  EXPECT_EQ(CoreEngineServices()->pushIntegerScalar, PushIntegerScalar);
  EXPECT_EQ(CoreEngineServices()->appendValuesToList, AppendValuesToList);

  test::PushScalar(ctx, 2);
  test::PushScalar(ctx, 3);
  // Calls through the entry, with its own selector, so the pair is shown to work together and not
  // just to be present.
  ASSERT_EQ(table[kOpOnes].handler(ctx, table[kOpOnes].selector, 2, 1), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(SameValues(v.re, std::vector<double>(6, 1.0)));
}

}  // namespace
}  // namespace qel
