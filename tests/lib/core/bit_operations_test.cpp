// Bit operations on double patterns and on every integer class.
#include "lib/core/bit_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::ReadArray;
using test::SameValues;

// An argument: a class ("double", "single", "int8" ... "uint64", "char",
// "logical"), dimensions and element values.
struct Arg {
  // Must be one of the spellings PushArg compares against; whatever matches none of them is pushed
  // as char.
  std::string cls;
  // The product of the dimensions has to equal the number of values.
  std::vector<int32_t> dims;
  // Elements run row by row: {2, 2} with {3, 7, 1, 5} has the rows 3 7 and 1 5. They are held as
  // doubles for every class, so a 64-bit value past 2^53 has to be one that a double can hold.
  std::vector<double> values;
};
Arg D(double x) { return {"double", {1, 1}, {x}}; }
Arg DRow(std::vector<double> xs) { return {"double", {1, static_cast<int32_t>(xs.size())}, xs}; }
// Serves char and logical scalars as well as the integer classes, since the class name is passed
// straight through.
Arg I(const char* cls, double x) { return {cls, {1, 1}, {x}}; }
Arg IRow(const char* cls, std::vector<double> xs) {
  return {cls, {1, static_cast<int32_t>(xs.size())}, xs};
}

template <typename T>
std::vector<T> Cast(const std::vector<double>& xs) {
  // Each value must fit T once its fraction is dropped, because converting an out-of-range double
  // to an integer type is undefined in C++. A negative pattern is therefore written as -1 for
  // int8, not as 255.
  std::vector<T> out;
  for (double x : xs) out.push_back(static_cast<T>(x));
  return out;
}

void PushArg(EngineContext* ctx, const Arg& a) {
  if (a.cls == "double") return test::PushNdDoubles(ctx, a.dims, a.values);
  if (a.cls == "single") return test::PushSingles(ctx, a.dims, Cast<float>(a.values));
  if (a.cls == "int8") return test::PushInts(ctx, a.dims, Cast<int8_t>(a.values));
  if (a.cls == "int16") return test::PushInts(ctx, a.dims, Cast<int16_t>(a.values));
  if (a.cls == "int32") return test::PushInts(ctx, a.dims, Cast<int32_t>(a.values));
  if (a.cls == "int64") return test::PushInts(ctx, a.dims, Cast<int64_t>(a.values));
  if (a.cls == "uint8") return test::PushInts(ctx, a.dims, Cast<uint8_t>(a.values));
  if (a.cls == "uint16") return test::PushInts(ctx, a.dims, Cast<uint16_t>(a.values));
  if (a.cls == "uint32") return test::PushInts(ctx, a.dims, Cast<uint32_t>(a.values));
  if (a.cls == "uint64") return test::PushInts(ctx, a.dims, Cast<uint64_t>(a.values));
  if (a.cls == "logical") return test::PushLogicals(ctx, a.dims, Cast<uint8_t>(a.values));
  // Reached by char and by any class name not matched above. The array is pushed first and its
  // 16-bit code units are then filled in through p.
  uint16_t* p = nullptr;
  ASSERT_EQ(PushCharArray(ctx, static_cast<int32_t>(a.dims.size()), a.dims.data(), &p), 0);
  for (size_t k = 0; k < a.values.size(); ++k) p[k] = static_cast<uint16_t>(a.values[k]);
}

using BitBuiltin = int (*)(EngineContext*, int32_t, int32_t, uintptr_t);

struct Case {
  const char* name;
  BitBuiltin fn;
  // Steers built-ins that share one function: '&' or '|' for ReduceBits, 'g' or 'i' for
  // ConvertGrayCode. The other tables pass 0.
  uintptr_t selector;
  // Pushed in this order, so the last argument ends on top of the stack.
  std::vector<Arg> args;
  int expect;
  Arg result;  // when expect is 0
};

// Owns one engine per test and runs table cases on it. The members are initialised in declaration
// order, and each needs the one before it: ctx comes from engine_, and base_ reads ctx.
class BitOperationsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  // The stack level before any argument is pushed; Depth counts from here, so values the engine
  // may already hold are left out.
  int32_t base_ = ctx->descTop;

  int32_t Depth() const { return ValuesAbove(ctx, base_); }

  // Pushes the arguments, calls the built-in for one output and compares class, dimensions and
  // values with the expected result. It returns void because ASSERT_EQ can only be used in such a
  // function.
  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    for (const Arg& a : c.args) PushArg(ctx, a);
    int32_t n = static_cast<int32_t>(c.args.size());
    ASSERT_EQ(c.fn(ctx, n, 1, c.selector), c.expect);
    // For an expected error only the return code is compared, which is why those cases leave
    // result as {}.
    if (c.expect == kOk) {
      EXPECT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.result.cls);
      EXPECT_EQ(v.dims, c.result.dims);
      EXPECT_TRUE(SameValues(v.re, c.result.values)) << ::testing::PrintToString(v.re);
    }
    // Drops by the measured depth, not by a fixed count: success leaves one result, while an error
    // may leave the arguments. The next case needs the stack back at base_.
    DropValues(ctx, 0, Depth());
  }
};

TEST_F(BitOperationsTest, GetAndSetAddressBitsFromOne) {
  // Bit 1 is the lowest, so 5 (binary 101) gives 1, 0, 1 for bits 1 to 3. A double counts as 32
  // bits, with -1 having all of them set, and an integer has its own width; a position outside
  // that is kIndexOutOfRange. Without a third argument SetBits sets the bit, and a third argument
  // of 0 clears it: 255 without bit 8 is 127. Scalars pair with every element of a row, but rows
  // of different lengths fail.
  const Case cases[] = {
      {"bitget row", GetBits, 0, {D(5), DRow({1, 2, 3})}, kOk, DRow({1, 0, 1})},
      {"bitget bit 32", GetBits, 0, {D(4294967295.0), D(32)}, kOk, D(1)},
      {"bitget of -1", GetBits, 0, {D(-1), D(32)}, kOk, D(1)},
      {"bitget int8 sign", GetBits, 0, {I("int8", -1), D(8)}, kOk, I("int8", 1)},
      {"bitget uint64 top", GetBits, 0, {I("uint64", 9223372036854775808.0), D(64)}, kOk,
       I("uint64", 1)},
      {"bitget 33", GetBits, 0, {D(5), D(33)}, kIndexOutOfRange, {}},
      {"bitget uint8 9", GetBits, 0, {I("uint8", 5), D(9)}, kIndexOutOfRange, {}},
      {"bitget 0", GetBits, 0, {D(5), D(0)}, kIndexOutOfRange, {}},
      {"bitget fraction", GetBits, 0, {D(5), D(1.5)}, kNonIntArg, {}},
      {"bitget single", GetBits, 0, {{"single", {1, 1}, {5}}, D(1)}, kWrongType, {}},
      {"bitset 32", SetBits, 0, {D(0), D(32)}, kOk, D(2147483648.0)},
      {"bitset clear", SetBits, 0, {I("uint8", 255), D(8), I("logical", 0)}, kOk,
       I("uint8", 127)},
      {"bitset row", SetBits, 0, {D(0), DRow({1, 2, 3})}, kOk, DRow({1, 2, 4})},
      {"bitset mixed", SetBits, 0, {DRow({5, 5}), D(1), DRow({0, 1})}, kOk, DRow({4, 5})},
      {"bitset int16 sign", SetBits, 0, {I("int16", 0), D(16)}, kOk, I("int16", -32768)},
      {"bitset 9 of uint8", SetBits, 0, {I("uint8", 0), D(9)}, kIndexOutOfRange, {}},
      {"bitset shapes", SetBits, 0, {DRow({1, 2}), DRow({1, 2, 3})}, kIncompSize, {}},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(BitOperationsTest, CombineTakesTheCommonClass) {
  // An integer combined with a double gives a double, two integer classes give the wider one, and
  // chars give uint16. The uint64 case, 2^52 xor 1 = 2^52 + 1, would fail if the operands were cut
  // to 32 bits.
  const Case cases[] = {
      {"and of -1", BitAnd, 0, {D(-1), D(255)}, kOk, D(255)},
      {"or uint8 with double", BitOr, 0, {I("uint8", 1), D(2)}, kOk, D(3)},
      {"xor uint8", BitXor, 0, {I("uint8", 12), I("uint8", 10)}, kOk, I("uint8", 6)},
      {"and widest", BitAnd, 0, {I("int8", -1), I("int16", 255)}, kOk, I("int16", 255)},
      {"or row", BitOr, 0, {DRow({1, 2, 4}), D(8)}, kOk, DRow({9, 10, 12})},
      {"xor uint64", BitXor, 0, {I("uint64", 4503599627370496.0), I("uint64", 1)}, kOk,
       I("uint64", 4503599627370497.0)},
      {"and chars", BitAnd, 0, {I("char", 'a'), I("char", 'c')}, kOk, I("uint16", 'a')},
      {"and single", BitAnd, 0, {{"single", {1, 1}, {1}}, D(1)}, kWrongType, {}},
      {"or singles", BitOr, 0, {D(1), {"single", {1, 1}, {1}}}, kWrongType, {}},
      {"shapes", BitOr, 0, {DRow({1, 2}), DRow({1, 2, 3})}, kIncompSize, {}},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(BitOperationsTest, ComplementKeepsTheWidthOrTheCount) {
  // An integer alone has its full width flipped, but a double alone is refused and needs a count.
  // With a count only that many low bits are flipped and kept: 5 is 0101, so 4 bits give 1010, or
  // 10. A count past the width acts as the width (uint8 5 with 20 gives 250), and a count of 0
  // keeps no bits.
  const Case cases[] = {
      {"uint8", ComplementBits, 0, {I("uint8", 0)}, kOk, I("uint8", 255)},
      {"int8", ComplementBits, 0, {I("int8", 0)}, kOk, I("int8", -1)},
      {"uint64", ComplementBits, 0, {I("uint64", 0)}, kOk, I("uint64", 18446744073709551615.0)},
      {"double with count", ComplementBits, 0, {D(5), D(4)}, kOk, D(10)},
      {"double 32 bits", ComplementBits, 0, {D(0), D(32)}, kOk, D(4294967295.0)},
      {"uint8 with count", ComplementBits, 0, {I("uint8", 5), D(4)}, kOk, I("uint8", 10)},
      {"count past the width", ComplementBits, 0, {I("uint8", 5), D(20)}, kOk, I("uint8", 250)},
      {"count 0", ComplementBits, 0, {I("uint8", 5), D(0)}, kOk, I("uint8", 0)},
      {"double alone", ComplementBits, 0, {D(5)}, kWrongType, {}},
      {"negative count", ComplementBits, 0, {D(5), D(-1)}, kOutOfRangeArg, {}},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(BitOperationsTest, ShiftMovesBitsInTheTypeWidth) {
  // Positive counts shift left and negative ones right. Signed classes keep their sign (-8 by -1
  // is -4), while doubles shift as unsigned 32-bit patterns, so -1 by -31 is 1. Bits pushed past
  // the width are lost: uint8 255 by 1 is 510, cut to 254. A third argument keeps only that many
  // low bits: 255 by 4 is 4080, whose low 8 bits are 240.
  const Case cases[] = {
      {"left", ShiftBits, 0, {D(1), D(3)}, kOk, D(8)},
      {"right", ShiftBits, 0, {D(8), D(-2)}, kOk, D(2)},
      {"arithmetic", ShiftBits, 0, {I("int8", -8), D(-1)}, kOk, I("int8", -4)},
      {"uint8 loses bits", ShiftBits, 0, {I("uint8", 255), D(1)}, kOk, I("uint8", 254)},
      {"limited", ShiftBits, 0, {D(255), D(4), D(8)}, kOk, D(240)},
      {"uint64 limited", ShiftBits, 0, {I("uint64", 1), D(3), D(2)}, kOk, I("uint64", 0)},
      {"double past 32 bits", ShiftBits, 0, {D(2147483648.0), D(1)}, kOk, D(0)},
      {"double right of -1", ShiftBits, 0, {D(-1), D(-31)}, kOk, D(1)},
      {"uint32 right", ShiftBits, 0, {I("uint32", 2147483648.0), D(-31)}, kOk, I("uint32", 1)},
      {"int64 right", ShiftBits, 0, {I("int64", -1024), D(-3)}, kOk, I("int64", -128)},
      {"counts per element", ShiftBits, 0, {D(1), DRow({0, 1, 2})}, kOk, DRow({1, 2, 4})},
      {"single", ShiftBits, 0, {{"single", {1, 1}, {1}}, D(1)}, kWrongType, {}},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(BitOperationsTest, ShiftCountsOfTheWidthOrMoreGiveZero) {
  // C++ leaves a shift by the type's width or more undefined, so these counts need handling apart
  // from the plain operator. The result is 0, except that a negative signed value shifted right
  // fills with its sign and gives -1. The count -2147483648 is included because its negation does
  // not fit int32_t.
  const Case cases[] = {
      {"double 32", ShiftBits, 0, {D(1), D(32)}, kOk, D(0)},
      {"double 40", ShiftBits, 0, {D(3), D(40)}, kOk, D(0)},
      {"double right 32", ShiftBits, 0, {D(4294967295.0), D(-32)}, kOk, D(0)},
      {"int8 8", ShiftBits, 0, {I("int8", 1), D(8)}, kOk, I("int8", 0)},
      {"int32 right 40 negative", ShiftBits, 0, {I("int32", -8), D(-40)}, kOk, I("int32", -1)},
      {"int32 right 40 positive", ShiftBits, 0, {I("int32", 8), D(-40)}, kOk, I("int32", 0)},
      {"uint32 right 32", ShiftBits, 0, {I("uint32", 2147483648.0), D(-32)}, kOk,
       I("uint32", 0)},
      {"uint64 64", ShiftBits, 0, {I("uint64", 1), D(64)}, kOk, I("uint64", 0)},
      {"int64 right 64", ShiftBits, 0, {I("int64", -1), D(-64)}, kOk, I("int64", -1)},
      {"most negative count", ShiftBits, 0, {D(7), D(-2147483648.0)}, kOk, D(0)},
      {"largest count", ShiftBits, 0, {I("int16", 7), D(2147483647.0)}, kOk, I("int16", 0)},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(BitOperationsTest, ReductionsCombineAlongADimension) {
  // Down the columns, 3 & 1 = 1 and 7 & 5 = 5; along the rows, 3 | 7 = 7 and 1 | 5 = 5.
  const Arg m{"double", {2, 2}, {3, 7, 1, 5}};
  // Without a dimension argument the 2 x 2 matrix reduces down its columns, but a row reduces
  // along its length to a scalar. A dimension past the last one has length 1, so the matrix comes
  // back unchanged. A 0 x 0 input stays 0 x 0.
  const Case cases[] = {
      {"bitall columns", ReduceBits, '&', {m}, kOk, DRow({1, 5})},
      {"bitany rows", ReduceBits, '|', {m, D(2)}, kOk, {"double", {2, 1}, {7, 5}}},
      {"bitall beyond", ReduceBits, '&', {m, D(3)}, kOk, m},
      {"bitall of -1", ReduceBits, '&', {DRow({-1, 4294967295.0})}, kOk, D(4294967295.0)},
      {"bitall empty", ReduceBits, '&', {{"double", {0, 0}, {}}}, kOk, {"double", {0, 0}, {}}},
      {"bitall uint8", ReduceBits, '&', {IRow("uint8", {255, 15})}, kOk, I("uint8", 15)},
      {"bitany int8", ReduceBits, '|', {IRow("int8", {-128, 1})}, kOk, I("int8", -127)},
      {"dim 0", ReduceBits, '&', {m, D(0)}, kBadDim, {}},
      {"single", ReduceBits, '&', {{"single", {1, 1}, {1}}}, kWrongTypeRetry, {}},
  };
  for (const Case& c : cases) Run(c);

  // Along an empty dimension each result is the starting value.
  for (uintptr_t op : {'&', '|'}) {
    // Required by the call but never written through, since a 0 x 2 matrix has no elements.
    Cell* data = nullptr;
    ASSERT_EQ(PushRawValue(ctx, 0, 0, 2, &data), kOk);  // a 0 x 2 matrix
    ASSERT_EQ(ReduceBits(ctx, 1, 1, op), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 2}));
    // The value that leaves the other operand unchanged: all 32 bits set for and, no bits for or.
    double start = op == '&' ? 4294967295.0 : 0.0;
    EXPECT_EQ(v.re, (std::vector<double>{start, start}));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(BitOperationsTest, GrayCodesConvertBothWays) {
  // Encoding is x ^ (x >> 1), so 2 becomes 3 and 3 becomes 2; decoding xors x with all its right
  // shifts, so 2^30 becomes 2^31 - 1. The shift must bring in zeros even for signed classes: int8
  // -1 is 0xFF ^ 0x7F = 0x80, or -128, where a sign-filling shift would give 0. Doubles are not
  // limited to 32 bits here: 2^40 becomes 2^40 + 2^39.
  const Case cases[] = {
      {"graycode", ConvertGrayCode, 'g', {DRow({0, 1, 2, 3})}, kOk, DRow({0, 1, 3, 2})},
      {"igraycode", ConvertGrayCode, 'i', {DRow({0, 1, 3, 2})}, kOk, DRow({0, 1, 2, 3})},
      {"igraycode int32", ConvertGrayCode, 'i', {I("int32", 1073741824.0)}, kOk,
       I("int32", 2147483647.0)},
      {"graycode int8 pattern", ConvertGrayCode, 'g', {I("int8", -1)}, kOk, I("int8", -128)},
      {"igraycode int8 pattern", ConvertGrayCode, 'i', {I("int8", -128)}, kOk, I("int8", -1)},
      {"graycode beyond 32 bits", ConvertGrayCode, 'g', {D(1099511627776.0)}, kOk,
       D(1649267441664.0)},
      {"igraycode uint64", ConvertGrayCode, 'i', {I("uint64", 9223372036854775808.0)}, kOk,
       I("uint64", 18446744073709551615.0)},
      {"graycode uint16", ConvertGrayCode, 'g', {IRow("uint16", {4, 5})}, kOk,
       IRow("uint16", {6, 7})},
      {"graycode single", ConvertGrayCode, 'g', {{"single", {1, 1}, {1}}}, kWrongTypeRetry, {}},
  };
  for (const Case& c : cases) Run(c);

  // A complex double loses its imaginary part.
  test::PushDoubles(ctx, 1, 1, {3}, {1});
  ASSERT_EQ(ConvertGrayCode(ctx, 1, 1, 'g'), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_FALSE(v.complex);
  // The real part alone is encoded: 3 ^ 1 = 2.
  EXPECT_EQ(v.re, (std::vector<double>{2}));
  DropValues(ctx, 0, 1);
}

TEST_F(BitOperationsTest, ObjectsAreRefused) {
  const BitBuiltin builtins[] = {GetBits, SetBits, BitAnd, ShiftBits, ComplementBits, ReduceBits};
  for (BitBuiltin fn : builtins) {
    ASSERT_EQ(PushEmptyList(ctx), kOk);
    // Has to happen while the list is still on top, because depth 0 means the scalar once that is
    // pushed.
    DescriptorAt(ctx, 0)->extra = -8;  // a class symbol: an object
    test::PushScalar(ctx, 1);
    // One call shape fits all six: two arguments, with '&' as a selector that ReduceBits accepts.
    // The code expected is kWrongTypeRetry, not the kWrongType that singles get from most of these
    // built-ins.
    EXPECT_EQ(fn(ctx, 2, 1, '&'), kWrongTypeRetry);
    DropValues(ctx, 0, Depth());
  }
}

TEST_F(BitOperationsTest, RecordsFollowTheTableOrder) {
  const char* names[] = {"bitget", "bitset",   "bitand", "bitor",    "bitxor",   "bitcmp",
                         "bitshift", "bitall", "bitany", "graycode", "igraycode"};
  // An ASSERT, so that a shorter table ends the test before the loop reads past its end.
  ASSERT_EQ(std::size(kBitOperationLibraryRecords), std::size(names));
  for (size_t k = 0; k < std::size(names); ++k) {
    EXPECT_STREQ(kBitOperationLibraryRecords[k].name, names[k]);
  }
  // Positions 7 and 10 are bitall and igraycode, whose functions also serve bitany and graycode;
  // only the selector tells them apart.
  EXPECT_EQ(kBitOperationLibraryRecords[7].selector, static_cast<uintptr_t>('&'));
  EXPECT_EQ(kBitOperationLibraryRecords[10].selector, static_cast<uintptr_t>('i'));
}

}  // namespace
}  // namespace qel
