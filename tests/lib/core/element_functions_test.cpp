// abs, angle and sign; class and shape predicates; double, single, the
// integer classes, char, logical and not, cast, typecast and swapbytes.
#include "lib/core/element_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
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
using test::EmptyList;
using test::Ints;
using test::Logicals;
using test::Nd;
using test::Row;
using test::Singles;
using test::Text;

// The members are public because RunCases, a free function, calls Run and Depth on the fixture.
class ElementFunctionsTest : public test::ValueStackTest {
 public:
  // RunCases checks the depth from outside.
  using ValueStackTest::Depth;

  // Runs one opcode's handler as the interpreter would.
  int Run(int32_t op, int32_t nin = 1) {
    // The selector comes from the table row together with the handler, so a test by opcode also
    // covers that pairing and not just the function.
    const CoreOpcodeEntry& e = CoreOpcodeHandlers()[op];
    // An opcode without a handler comes back as -1, which fails the check in the test instead of
    // calling through a null pointer.
    if (e.handler == nullptr) return -1;
    return e.handler(ctx, e.selector, nin, 1);
  }
};

struct Case {
  const char* name;
  int32_t op;
  // Pushed in order, so the last one ends on top of the stack; their number is passed as the
  // argument count.
  std::vector<Pusher> args;
  std::string cls;
  std::vector<double> re;
  // This is compared even when left out, so a case without it demands a result with no imaginary
  // values.
  std::vector<double> im = {};
  std::vector<int32_t> dims = {};  // empty: not checked
};

// Expects an empty stack and leaves it empty when the checks pass. A failing ASSERT returns from
// this function only: the calling test goes on, with the values of the failed case still on the
// stack.
void RunCases(ElementFunctionsTest* t, EngineContext* ctx, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker shows that a handler takes its own arguments and nothing beneath them. Afterwards
    // the depth must be 2, the result above the 42.
    test::PushScalar(ctx, 42);  // must survive below
    for (const Pusher& p : c.args) p(ctx);
    ASSERT_EQ(t->Run(c.op, static_cast<int32_t>(c.args.size())), kOk);
    ASSERT_EQ(t->Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    // The message prints the first value to help find the fault, with a guard for an empty result,
    // which has no first value.
    EXPECT_TRUE(SameValues(v.re, c.re)) << (v.re.empty() ? 0.0 : v.re[0]);
    EXPECT_TRUE(SameValues(v.im, c.im));
    if (!c.dims.empty()) {
      EXPECT_EQ(v.dims, c.dims);
    }
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    DropValues(ctx, 0, 2);
  }
}

TEST_F(ElementFunctionsTest, AbsAngleAndSign) {
  const double pi = 3.141592653589793;
  // The sign of a complex number is z / |z|: 3+4i has magnitude 5 and gives 0.6+0.8i. Zero has no
  // direction and gives 0 instead of 0/0. An infinite part makes the magnitude infinite, whatever
  // the sign of that part.
  RunCases(this, ctx,
           {
               {"abs of 3+4i", kOpAbs, {Row({3}, {4})}, "double", {5}},
               {"abs of -0", kOpAbs, {Row({-0.0, -2})}, "double", {0, 2}},
               {"abs of infinite parts", kOpAbs, {Row({kInf}, {-kInf})}, "double", {kInf}},
               {"abs of an N-d block", kOpAbs, {Nd({1, 1, 2}, {-1, 2})}, "double", {1, 2}},
               {"angle of reals", kOpAngle, {Row({-2, kNaN, 2, 0})}, "double", {pi, kNaN, 0, 0}},
               {"angle of -1i", kOpAngle, {Row({0}, {-1})}, "double", {-pi / 2}},
               {"sign of reals", kOpSign, {Row({-0.5, 0, kNaN, 3})}, "double", {-1, 0, kNaN, 1}},
               {"sign of 3+4i", kOpSign, {Row({3, 0}, {4, 0})}, "double", {0.6, 0}, {0.8, 0}},
           });
}

// A NaN has neither a sign nor a direction: sign and angle keep it NaN
// instead of reporting it as a negative number.
TEST_F(ElementFunctionsTest, SignAndAngleOfNaNAreNaN) {
  // In the complex case the NaN spreads to both parts, although the imaginary part that went in
  // was 1.
  RunCases(this, ctx,
           {
               {"sign of NaN", kOpSign, {Row({kNaN})}, "double", {kNaN}},
               {"angle of NaN", kOpAngle, {Row({kNaN})}, "double", {kNaN}},
               {"sign of a complex NaN", kOpSign, {Row({kNaN}, {1})}, "double", {kNaN}, {kNaN}},
           });
}

// Parts whose squares overflow or underflow keep their magnitude and
// direction.
TEST_F(ElementFunctionsTest, ExtremePartsDoNotOverflow) {
  // Squaring 1e300 would give 1e600, beyond the range of a double, and squaring 3e-320 would give
  // 0. So a plain sqrt(re*re + im*im) would answer infinity in the first case and 0 in the last.
  struct Case {
    int32_t op;
    double re, im, expectRe, expectIm;
  };
  const Case cases[] = {
      {kOpAbs, 1e300, 1e300, 1.4142135623730951e300, 0},
      {kOpSign, 3e300, 4e300, 0.6, 0.8},
      {kOpSign, 3e-320, 4e-320, 0.6, 0.8},
  };
  for (const Case& c : cases) {
    test::PushComplex(ctx, c.re, c.im);
    ASSERT_EQ(Run(c.op), kOk);
    test::ArrayValue v = ReadArray(ctx);
    // A ratio is compared because an absolute tolerance means nothing near 1e300. It is as wide as
    // 1e-3 because 3e-320 is subnormal, about 6000 times the smallest double, and so holds only
    // three to four decimal digits.
    EXPECT_NEAR(v.re[0] / c.expectRe, 1, 1e-3);
    // An expected 0 cannot be a divisor, and abs gives a real result with no imaginary part to
    // read.
    if (c.expectIm != 0) {
      EXPECT_NEAR(v.im[0] / c.expectIm, 1, 1e-3);
    }
    DropValues(ctx, 0, 1);
  }
}

TEST_F(ElementFunctionsTest, ElementFunctionsAskForDoubleArrays) {
  for (int32_t op : {kOpAbs, kOpAngle, kOpSign}) {
    Ints<int8_t>({-3})(ctx);
    EXPECT_EQ(Run(op), kWrongTypeRetry);
    // The refused operand is still there to be dropped. Depth 0 after the loop confirms that the
    // three handlers left it in place and added nothing.
    DropValues(ctx, 0, 1);
  }
  EXPECT_EQ(Depth(), 0);
}

TEST_F(ElementFunctionsTest, ClassAndShapePredicates) {
  // Some answers may surprise: isinteger goes by storage and is true for text and logicals, but
  // false for the double 1. A 0 x 0 array counts as a vector, while a 2 x 2 x 2 block is not a
  // matrix.
  RunCases(this, ctx,
           {
               {"ischar of text", kOpIschar, {Text("ab")}, "logical", {1}},
               {"ischar of a list", kOpIschar, {EmptyList()}, "logical", {0}},
               {"islogical", kOpIslogical, {Logicals({1})}, "logical", {1}},
               {"islogical of uint8", kOpIslogical, {Ints<uint8_t>({1})}, "logical", {0}},
               {"isnumeric of text", kOpIsnumeric, {Text("a")}, "logical", {0}},
               {"isnumeric of int16", kOpIsnumeric, {Ints<int16_t>({1})}, "logical", {1}},
               {"isnumeric of single", kOpIsnumeric, {Singles({1})}, "logical", {1}},
               {"isnumeric of a list", kOpIsnumeric, {EmptyList()}, "logical", {0}},
               {"isfloat of single", kOpIsfloat, {Singles({1})}, "logical", {1}},
               {"isfloat of int8", kOpIsfloat, {Ints<int8_t>({1})}, "logical", {0}},
               {"isinteger of text", kOpIsinteger, {Text("a")}, "logical", {1}},
               {"isinteger of true", kOpIsinteger, {Logicals({1})}, "logical", {1}},
               {"isinteger of a double", kOpIsinteger, {Row({1})}, "logical", {0}},
               {"isscalar", kOpIsscalar, {Row({1})}, "logical", {1}},
               {"isscalar of a row", kOpIsscalar, {Text("ab")}, "logical", {0}},
               {"isvector of 0 x 0", kOpIsvector, {Row({})}, "logical", {1}},
               {"isvector of 2 x 2", kOpIsvector,
                {[](EngineContext* c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); }}, "logical",
                {0}},
               {"iscolumn of a row", kOpIscolumn, {Row({1, 2})}, "logical", {0}},
               {"iscolumn of a column", kOpIscolumn,
                {[](EngineContext* c) { test::PushDoubles(c, 2, 1, {1, 2}); }}, "logical", {1}},
               {"isrow of a row", kOpIsrow, {Singles({1, 2})}, "logical", {1}},
               {"ismatrix of a cube", kOpIsmatrix, {Nd({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})},
                "logical", {0}},
               {"ismatrix of a row", kOpIsmatrix, {Row({1, 2})}, "logical", {1}},
           });
  EmptyList()(ctx);
  // The class predicates answer 0 for a list, but the shape predicates refuse it. The refusal
  // leaves the list in place, so the next two checks use the same one.
  EXPECT_EQ(Run(kOpIsscalar), kWrongTypeRetry);
  EXPECT_EQ(Run(kOpIsvector), kWrongTypeRetry);
  // Called directly with a selector it does not know. The operand is still the list, yet the
  // answer is kIllegal and not the refusal for its type.
  EXPECT_EQ(TestVectorShape(ctx, 'x'), kIllegal);
}

TEST_F(ElementFunctionsTest, Conversions) {
  // Conversion to an integer class cuts off the fraction and then wraps; it does not saturate. So
  // 300 becomes 300 - 256 = 44 in int8, -1.9 becomes -1, and 2^31 becomes -2^31 in int32. A
  // narrower signed value extends its sign first: int8 -1 turns into 4294967295 in uint32. For
  // logical, a nonzero imaginary part is enough to be true.
  RunCases(this, ctx,
           {
               {"double of int8", kOpDouble, {Ints<int8_t>({-3, 4})}, "double", {-3, 4}},
               {"double of text", kOpDouble, {Text("A")}, "double", {65}},
               {"single of double", kOpSingle, {Row({1.5})}, "single", {1.5}},
               {"single keeps complex", kOpSingle, {Row({1}, {2})}, "single", {1}, {2}},
               {"int8 wraps", kOpInt8, {Row({300, -1.9, 2.7})}, "int8", {44, -1, 2}},
               {"uint8 of -1", kOpUint8, {Row({-1})}, "uint8", {255}},
               {"uint16 of text", kOpUint16, {Text("a")}, "uint16", {97}},
               {"int64 of int8", kOpInt64, {Ints<int8_t>({-5})}, "int64", {-5}},
               {"uint32 of int8", kOpUint32, {Ints<int8_t>({-1})}, "uint32", {4294967295.0}},
               {"int16 of logical", kOpInt16, {Logicals({1, 0})}, "int16", {1, 0}},
               {"uint64 of int32", kOpUint64, {Ints<int32_t>({7})}, "uint64", {7}},
               {"int32 of 2^31", kOpInt32, {Row({2147483648.0})}, "int32", {-2147483648.0}},
               {"logical", kOpLogical, {Row({0, 2, -1})}, "logical", {0, 1, 1}},
               {"logical of complex", kOpLogical, {Row({0, 0}, {0, 1})}, "logical", {0, 1}},
               {"not", kOpNot, {Row({0, 2})}, "logical", {1, 0}},
               {"not of text", kOpNot, {Text("a")}, "logical", {0}},
           });
  // A list has no numeric values to convert. The sample takes in both floating classes, a signed
  // and an unsigned integer class, logical and not.
  for (int32_t op : {kOpDouble, kOpSingle, kOpInt8, kOpUint64, kOpLogical, kOpNot}) {
    EmptyList()(ctx);
    EXPECT_EQ(Run(op), kWrongTypeRetry) << op;
    DropValues(ctx, 0, 1);
  }
  // logical has no single form: the interpreter retries it in double.
  Singles({1})(ctx);
  EXPECT_EQ(Run(kOpLogical), kWrongTypeRetry);
}

TEST_F(ElementFunctionsTest, CharConversion) {
  // Characters are 16-bit code units, so -1 becomes 65535 and 65.7 is cut to 65. Several operands
  // become the rows of one matrix, and shorter ones are filled up with spaces, code 32: "ab" and
  // "cde" give a 2 x 3 result. Empty operands are skipped, so "x" between two of them is still 1 x
  // 1.
  RunCases(this, ctx,
           {
               {"char of a code", kOpChar, {Row({65.7})}, "char", {65}},
               {"char of -1", kOpChar, {Row({-1})}, "char", {65535}},
               {"setstr", kOpSetstr, {Ints<uint8_t>({104, 105})}, "char", {104, 105}},
               {"char of text keeps it", kOpChar, {Text("ab")}, "char", {97, 98}, {}, {1, 2}},
               {"char of a cube keeps its shape", kOpChar, {Nd({1, 1, 2}, {72, 73})}, "char",
                {72, 73}, {}, {1, 1, 2}},
               {"rows stacked", kOpChar, {Row({72}), Text("i")}, "char", {72, 105}, {}, {2, 1}},
               {"rows padded", kOpChar, {Text("ab"), Text("cde")}, "char",
                {97, 98, 32, 99, 100, 101}, {}, {2, 3}},
               {"an empty operand adds no row", kOpChar, {Text(""), Text("x"), Text("")}, "char",
                {120}, {}, {1, 1}},
               {"no operand", kOpChar, {}, "char", {}, {}, {0, 0}},
           });
  // Several operands must be 2-D.
  Text("a")(ctx);
  Nd({1, 1, 2}, {72, 73})(ctx);
  // One cube on its own keeps its shape, but next to another operand it cannot serve as a row.
  EXPECT_EQ(Run(kOpChar, 2), kBadSize);
  DropValues(ctx, 0, 2);
  // A last operand without codes is refused for a retry, an earlier one not.
  Text("a")(ctx);
  EmptyList()(ctx);
  // The position decides: with the list last the code asks for a retry, with the list first the
  // refusal is final.
  EXPECT_EQ(Run(kOpChar, 2), kWrongTypeRetry);
  DropValues(ctx, 0, 2);
  EmptyList()(ctx);
  Text("a")(ctx);
  EXPECT_EQ(Run(kOpChar, 2), kWrongType);
}

// char(1, {}) refused the list for a retry in double after it had already
// turned the 1 into a code unit; the interpreter's retry converted it back
// and called again, for ever. The operands now stay as they were.
TEST_F(ElementFunctionsTest, CharRetryLeavesEarlierOperandsUnconverted) {
  Row({1})(ctx);
  EmptyList()(ctx);
  EXPECT_EQ(Run(kOpChar, 2), kWrongTypeRetry);
  // Depth 1 is the first operand, below the list. Its class is what matters: "char" here would
  // mean it had been converted before the refusal.
  test::ArrayValue first = ReadArray(ctx, 1);
  EXPECT_EQ(first.cls, "double");
  DropValues(ctx, 0, 2);
}

TEST_F(ElementFunctionsTest, CastConvertsValues) {
  // The integer rules are those of the conversion functions, with the class named by text. Between
  // integer classes the low bits are kept: 0x1234 becomes 0x34 in int8, and int8 -1 becomes 65535
  // in uint16. Unlike logical itself, cast takes a single to logical without a retry.
  RunCases(this, ctx,
           {
               {"300 to int8", kOpCast, {Row({300}), Text("int8")}, "int8", {44}},
               {"257 to uint8", kOpCast, {Row({257}), Text("uint8")}, "uint8", {1}},
               {"-1 to uint8", kOpCast, {Row({-1}), Text("uint8")}, "uint8", {255}},
               {"2.7 to int8", kOpCast, {Row({2.7}), Text("int8")}, "int8", {2}},
               {"-1.9 to int16", kOpCast, {Row({-1.9}), Text("int16")}, "int16", {-1}},
               {"int8 to uint16 extends the sign", kOpCast, {Ints<int8_t>({-1}), Text("uint16")},
                "uint16", {65535}},
               {"uint16 to int8 keeps the low byte", kOpCast,
                {Ints<uint16_t>({0x1234}), Text("int8")}, "int8", {0x34}},
               {"to double", kOpCast, {Ints<int32_t>({-7}), Text("double")}, "double", {-7}},
               {"to single", kOpCast, {Row({0.5}), Text("single")}, "single", {0.5}},
               {"to char", kOpCast, {Row({65}), Text("char")}, "char", {65}},
               {"to logical", kOpCast, {Row({0, 3}), Text("logical")}, "logical", {0, 1}},
               {"single to logical", kOpCast, {Singles({0, 3}), Text("logical")}, "logical",
                {0, 1}},
               {"text to uint8", kOpCast, {Text("a"), Text("uint8")}, "uint8", {97}},
           });
}

TEST_F(ElementFunctionsTest, TypecastReinterpretsBytes) {
  uint8_t one[4];
  const float f = 1;
  // The expected bytes are copied from a float in memory, so this case follows the byte order of
  // the machine. The other multi-byte cases are written out for little-endian order.
  std::memcpy(one, &f, 4);
  // The bytes stay and the count changes: int16 {-1, 1} is FF FF 01 00, so four uint8 values,
  // still in a column. The words 0 and 0x3ff00000, low word first, are the double 1. Read the
  // other way, the bits of 1 are the int64 4607182418800017408, a multiple of 2^52 and so exact in
  // the double used for comparison.
  RunCases(this, ctx,
           {
               {"single 1 as bytes", kOpTypecast, {Singles({1}), Text("uint8")}, "uint8",
                {double(one[0]), double(one[1]), double(one[2]), double(one[3])}, {}, {1, 4}},
               {"bytes as uint16", kOpTypecast, {Ints<uint8_t>({1, 2, 3, 4}), Text("uint16")},
                "uint16", {0x0201, 0x0403}, {}, {1, 2}},
               {"a column stays a column", kOpTypecast,
                {[](EngineContext* c) { test::PushInts<int16_t>(c, {2, 1}, {-1, 1}); },
                 Text("uint8")},
                "uint8", {255, 255, 1, 0}, {}, {4, 1}},
               {"double bytes back", kOpTypecast,
                {Ints<uint32_t>({0, 0x3ff00000}), Text("double")}, "double", {1}, {}, {1, 1}},
               {"the real part only", kOpTypecast, {Row({1}, {5}), Text("int64")}, "int64",
                {4607182418800017408.0}},
               {"to char", kOpTypecast, {Ints<uint16_t>({65}), Text("char")}, "char", {65}},
               {"to logical", kOpTypecast, {Ints<int8_t>({0, 1}), Text("logical")}, "logical",
                {0, 1}},
               {"empty", kOpTypecast, {Row({}), Text("int8")}, "int8", {}, {}, {0, 0}},
           });
  Ints<uint8_t>({1, 2, 3})(ctx);
  Text("uint16")(ctx);
  // Three bytes do not make a whole number of 2-byte elements. The call fails and leaves both
  // operands on the stack.
  EXPECT_EQ(Run(kOpTypecast, 2), kBadSize);
  EXPECT_EQ(Depth(), 2);
}

TEST_F(ElementFunctionsTest, CastRefusesItsArguments) {
  struct Failure {
    const char* name;
    int32_t op;
    Pusher value;
    Pusher className;
    int code;
  };
  // Class names must match in full and in case: "Int8" is unknown, and so is "doubledouble",
  // although it begins with a valid name. These get kUnknownOpt, while an operand of the wrong
  // type gets the code that asks for a retry.
  const Failure failures[] = {
      {"wrong case", kOpCast, Row({1}), Text("Int8"), kUnknownOpt},
      {"unknown class", kOpTypecast, Row({1}), Text("int128"), kUnknownOpt},
      {"a long name", kOpCast, Row({1}), Text("doubledouble"), kUnknownOpt},
      {"class name not text", kOpCast, Row({1}), Row({1}), kWrongTypeRetry},
      {"value a list", kOpCast, EmptyList(), Text("double"), kWrongTypeRetry},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.value(ctx);
    f.className(ctx);
    EXPECT_EQ(Run(f.op, 2), f.code);
    // Both operands must still be there after a refusal, since a retry would call again with them.
    EXPECT_EQ(Depth(), 2);
    DropValues(ctx, 0, 2);
  }
}

TEST_F(ElementFunctionsTest, SwapbytesKeepsTheClass) {
  // The bytes within an element are reversed: 0x0001 becomes 0x0100 = 256, and 1 in uint32 becomes
  // 0x01000000 = 16777216. A character has two bytes, so "A", 0x0041, becomes 0x4100. With one
  // byte there is nothing to swap.
  RunCases(this, ctx,
           {
               {"uint16 1", kOpSwapbytes, {Ints<uint16_t>({1, 0x1234})}, "uint16", {256, 0x3412}},
               {"int8 unchanged", kOpSwapbytes, {Ints<int8_t>({-2})}, "int8", {-2}},
               {"char", kOpSwapbytes, {Text("A")}, "char", {0x4100}},
               {"uint32", kOpSwapbytes, {Ints<uint32_t>({1})}, "uint32", {16777216}},
           });
  // A double loses its imaginary part and has its 8 bytes reversed.
  Row({1}, {2})(ctx);
  ASSERT_EQ(Run(kOpSwapbytes), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_FALSE(v.complex);
  // The bits are compared because the swapped value is a tiny subnormal number that a tolerance
  // could not tell from 0. The double 1 is 0x3FF0000000000000, and reversing its bytes puts F0 3F
  // at the low end.
  uint64_t bits = 0;
  std::memcpy(&bits, &v.re[0], 8);
  EXPECT_EQ(bits, 0x000000000000F03Full);
  DropValues(ctx, 0, 1);
  EmptyList()(ctx);
  EXPECT_EQ(Run(kOpSwapbytes), kWrongTypeRetry);
}

TEST_F(ElementFunctionsTest, EveryBuiltInHasItsOpcode) {
  const std::pair<int32_t, const char*> names[] = {
      {kOpAbs, "abs"},         {kOpAngle, "angle"},         {kOpSign, "sign"},
      {kOpIschar, "ischar"},   {kOpSetstr, "setstr"},       {kOpChar, "char"},
      {kOpDouble, "double"},   {kOpSingle, "single"},       {kOpInt8, "int8"},
      {kOpUint64, "uint64"},   {kOpIsnumeric, "isnumeric"}, {kOpIsfloat, "isfloat"},
      {kOpIsinteger, "isinteger"}, {kOpIsscalar, "isscalar"}, {kOpIsvector, "isvector"},
      {kOpIscolumn, "iscolumn"}, {kOpIsrow, "isrow"},       {kOpIsmatrix, "ismatrix"},
      {kOpSwapbytes, "swapbytes"}, {kOpCast, "cast"},       {kOpTypecast, "typecast"},
      {kOpNot, "not"},         {kOpIslogical, "islogical"}, {kOpLogical, "logical"},
  };
  // The handler row and the name record are both looked up by the same opcode, so a shifted entry
  // in either table shows up here as a missing handler or as another function's name.
  for (const auto& [op, name] : names) {
    EXPECT_NE(CoreOpcodeHandlers()[op].handler, nullptr) << name;
    EXPECT_STREQ(FindCoreRecordByOpcode(op)->name, name);
  }
}

}  // namespace
}  // namespace qel
