// Element-wise arithmetic operators, unary plus and minus, conjugation.
#include "lib/core/elementwise_arith.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/real_scalar_kernels.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::kNaN;
using test::ReadArray;
using test::SameValues;

// Checks the element-wise operators, unary minus, unary plus and conjugation against hand-worked
// results. Engine tests push the left operand, then the right, and call ApplyElementwiseOperator
// with an operator character; on success one result stands in place of both, while a refused call
// leaves them for the test to drop. The unary functions work on the top value. Tables drive the
// double, power and integer cases, and two tests call the real scalar and array kernels without an
// engine. Each fixture test has its own engine, so values left at its end do not matter.
class ElementwiseArithTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  // Values pushed by the test.
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
};

// A double operand: dimensions, real parts, imaginary parts (empty: real).
struct Operand {
  // Without a third list im stays empty, which marks a real operand; a list of zeros makes it
  // complex instead. The number of values must match the product of the dimensions, so 0 x 3 takes
  // none.
  Operand(std::vector<int32_t> d, std::vector<double> r, std::vector<double> i = {})
      : dims(std::move(d)), re(std::move(r)), im(std::move(i)) {}
  std::vector<int32_t> dims;
  std::vector<double> re;
  std::vector<double> im;
};

void Push(EngineContext* ctx, const Operand& x) { test::PushNdDoubles(ctx, x.dims, x.re, x.im); }

// left is pushed first, so '-' and '/' take it as the first argument, while left division divides
// right by left. '%' is rem and 'o' is mod. An expect without imaginary parts demands a real
// result.
struct DoubleCase {
  const char* name;
  char op;
  Operand left;
  Operand right;
  Operand expect;
};

// mod moves the remainder by the divisor when their signs differ: -1 and 3 give 2, 5 and -3 give
// -1. With a divisor of 0 or NaN it returns the dividend. A scalar spreads over the other operand,
// but a 0 x 3 matrix with a scalar gives 0 x 0.
TEST_F(ElementwiseArithTest, DoubleOperatorsFollowTheirRules) {
  // Real operands are not widened to complex ones: 2 times Inf + 1i is Inf + 2i, where a full
  // product would meet 0 times Inf, and 1 - 0i plus 2 keeps the -0 that adding +0 would lose. A
  // complex zero divisor gives NaN parts for 1 + 2i but Inf + 0i for 3 + 0i, while a real zero
  // divides the parts separately. (1 + 2i) / (3 + 4i) is (11 + 2i) / 25.
  const DoubleCase cases[] = {
      {"row plus scalar", '+', {{1, 3}, {1, 2, 3}}, {{1, 1}, {10}}, {{1, 3}, {11, 12, 13}}},
      {"scalar minus row", '-', {{1, 1}, {10}}, {{1, 3}, {1, 2, 3}}, {{1, 3}, {9, 8, 7}}},
      {"matrix times matrix",
       '*',
       {{2, 2}, {1, 2, 3, 4}},
       {{2, 2}, {5, 6, 7, 8}},
       {{2, 2}, {5, 12, 21, 32}}},
      {"division by zero", '/', {{1, 3}, {1, -1, 0}}, {{1, 1}, {0}}, {{1, 3}, {kInf, -kInf, kNaN}}},
      {"left division", '\\', {{1, 1}, {2}}, {{1, 2}, {4, 6}}, {{1, 2}, {2, 3}}},
      {"rem keeps the dividend's sign", '%', {{1, 2}, {-5, 5}}, {{1, 1}, {3}}, {{1, 2}, {-2, 2}}},
      {"mod takes the divisor's sign",
       'o',
       {{1, 2}, {-1, 5}},
       {{1, 2}, {3, -3}},
       {{1, 2}, {2, -1}}},
      {"mod by zero and NaN", 'o', {{1, 2}, {5, 5}}, {{1, 2}, {0, kNaN}}, {{1, 2}, {5, 5}}},
      {"3-d plus 3-d", '+', {{1, 1, 2}, {1, 2}}, {{1, 1, 2}, {3, 4}}, {{1, 1, 2}, {4, 6}}},
      {"empty plus scalar", '+', {{0, 0}, {}}, {{1, 1}, {5}}, {{0, 0}, {}}},
      {"0 x 3 minus scalar is 0 x 0", '-', {{0, 3}, {}}, {{1, 1}, {5}}, {{0, 0}, {}}},
      {"complex plus real keeps -0",
       '+',
       {{1, 1}, {1}, {-0.0}},
       {{1, 1}, {2}},
       {{1, 1}, {3}, {-0.0}}},
      {"real minus complex", '-', {{1, 1}, {1}}, {{1, 1}, {2}, {3}}, {{1, 1}, {-1}, {-3}}},
      {"real factor scales both parts",
       '*',
       {{1, 1}, {2}},
       {{1, 1}, {kInf}, {1}},
       {{1, 1}, {kInf}, {2}}},
      {"complex product", '*', {{1, 1}, {1}, {2}}, {{1, 1}, {3}, {4}}, {{1, 1}, {-5}, {10}}},
      {"zero complex divisor",
       '/',
       {{1, 2}, {1, 3}, {2, 0}},
       {{1, 2}, {0, 0}, {0, 1}},
       {{1, 2}, {kNaN, 0}, {kNaN, -3}}},
      {"zero divisor of a real numerator",
       '/',
       {{1, 2}, {3, 0}, {0, 1}},
       {{1, 2}, {0, 0}, {0, 1}},
       {{1, 2}, {kInf, 1}, {0, 0}}},
      {"complex over real zero", '/', {{1, 1}, {3}, {4}}, {{1, 1}, {0}}, {{1, 1}, {kInf}, {kInf}}},
      {"smith division", '/', {{1, 1}, {1}, {2}}, {{1, 1}, {3}, {4}}, {{1, 1}, {0.44}, {0.08}}},
      {"complex left division", '\\', {{1, 1}, {0}, {2}}, {{1, 1}, {4}}, {{1, 1}, {0}, {-2}}},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Push(ctx, c.left);
    Push(ctx, c.right);
    ASSERT_EQ(ApplyElementwiseOperator(ctx, c.op), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "double");
    EXPECT_EQ(v.dims, c.expect.dims);
    ASSERT_EQ(v.re.size(), c.expect.re.size());
    for (size_t k = 0; k < v.re.size(); ++k) {
      EXPECT_TRUE(test::Near(v.re[k], c.expect.re[k], 1e-15)) << k;
    }
    EXPECT_EQ(v.im.empty(), c.expect.im.empty());
    for (size_t k = 0; k < v.im.size() && k < c.expect.im.size(); ++k) {
      EXPECT_TRUE(test::Near(v.im[k], c.expect.im[k], 1e-15)) << k;
      // Equality takes 0 and -0 for the same, so the sign is checked apart. The sign of a NaN
      // means nothing and is skipped.
      if (!std::isnan(v.im[k])) {
        EXPECT_EQ(std::signbit(v.im[k]), std::signbit(c.expect.im[k])) << k;
      }
    }
    DropValues(ctx, 0, 1);
  }
}

// The interpreter computes real double scalars itself; its results and the
// handler's must be the same bits, and both the same as for arrays.
TEST_F(ElementwiseArithTest, ScalarFastPathMatchesArrayPath) {
  // Next to signed zeros, infinities and NaN stand 1e308, which overflows when added to itself,
  // and 5e-324, the smallest positive double, so the pairs reach overflow, underflow and undefined
  // results.
  const double values[] = {0.0, -0.0, 1.5, -2.25, 7.0, -3.0, 1e308, 5e-324, kInf, -kInf, kNaN};
  for (char op : {'+', '-', '*', '/', '\\', '%', 'o'}) {
    for (double a : values) {
      for (double b : values) {
        test::PushScalar(ctx, a);
        test::PushScalar(ctx, b);
        ASSERT_EQ(ApplyElementwiseOperator(ctx, op), kOk);
        double scalar = ReadArray(ctx).re[0];
        DropValues(ctx, 0, 1);
        test::PushDoubles(ctx, 1, 2, {a, a});
        test::PushDoubles(ctx, 1, 2, {b, b});
        ASSERT_EQ(ApplyElementwiseOperator(ctx, op), kOk);
        double array = ReadArray(ctx).re[1];
        DropValues(ctx, 0, 1);
        // Comparing bytes makes 0 and -0 count as different. NaNs may differ in their bits, so it
        // is enough that both sides are NaN.
        EXPECT_TRUE(std::memcmp(&scalar, &array, 8) == 0 ||
                    (std::isnan(scalar) && std::isnan(array)))
            << op << " " << a << " " << b;
      }
    }
  }
}

// mod of whole numbers, taken in the integers, gives the bits the rule of
// the remainder gives (fmod's exact remainder moved by the divisor when
// their signs differ, a zero with the divisor's sign); rem keeps the
// dividend's sign on a zero. Non-whole operands, zero and NaN divisors and
// magnitudes from 2^53 on are not taken. Operands on both sides of the
// 32-bit integers' ends (their least integer over -1 would trap there)
// give the same bits as the rest.
TEST(RealScalarKernelsTest, WholeModulusAndRemainderFollowTheRemainderRule) {
  const double big = 0x1p53 - 1;
  const double least32 = -0x1p31;
  // The list steps over both ends of the 32-bit range, from -2^31 - 1 to -2^31 + 1 and from 2^31 -
  // 1 to 2^31 + 1, so operands that fit are also paired with operands that do not.
  const double whole[] = {-big,         -7,          -3,           -2,          -1,
                          -0.0,         0,           1,            2,           3,
                          7,            1e15,        big,          least32 - 1, least32,
                          least32 + 1,  -least32 - 1, -least32,    -least32 + 1};
  for (double a : whole) {
    for (double b : whole) {
      if (b == 0) continue;
      double m = 0;
      ASSERT_TRUE(WholeModulus(a, b, &m)) << a << " " << b;
      // For -7 and 3 fmod gives -1, the signs differ, and -1 + 3 = 2. For -3 and 3 the remainder
      // is -0 and +0 is expected, a difference that shows in the bits but not with ==.
      const double expect = ModOfRemainder(std::fmod(a, b), b);
      EXPECT_EQ(std::bit_cast<uint64_t>(m), std::bit_cast<uint64_t>(expect)) << a << " " << b;
      EXPECT_EQ(std::bit_cast<uint64_t>(ModReal(a, b)), std::bit_cast<uint64_t>(expect)) << a << " " << b;
      double r = 0;
      ASSERT_TRUE(WholeRemainder(a, b, &r)) << a << " " << b;
      EXPECT_EQ(std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(std::fmod(a, b))) << a << " " << b;
    }
  }
  struct Refused {
    double a;
    double b;
  };
  // These pairs have a fraction, a NaN, an infinity or a magnitude from 2^53 on, on either side,
  // or a divisor that is a zero of either sign.
  const Refused refused[] = {
      {7.5, 2}, {7, 2.5},  {7, 0},      {7, -0.0},    {7, kNaN},
      {kNaN, 3}, {kInf, 3}, {7, kInf},  {0x1p53, 3},  {7, -0x1p53}, {1e17, 7},
  };
  for (const Refused& c : refused) {
    // Both start at -1 and must still hold it after the calls, since a refusal writes no result.
    double m = -1;
    double r = -1;
    EXPECT_FALSE(WholeModulus(c.a, c.b, &m)) << c.a << " " << c.b;
    EXPECT_FALSE(WholeRemainder(c.a, c.b, &r)) << c.a << " " << c.b;
    EXPECT_EQ(m, -1);
    EXPECT_EQ(r, -1);
  }
  // ModReal also takes what the whole-number path refuses. 7 by 0 returns the dividend; -7.5 by 2
  // has the remainder -1.5, moved by 2 to 0.5; 7.5 by -2 has 1.5, moved by -2 to -0.5.
  EXPECT_EQ(ModReal(7, 0), 7);
  EXPECT_EQ(ModReal(-7.5, 2), 0.5);
  EXPECT_EQ(ModReal(7.5, -2), -0.5);
}

TEST_F(ElementwiseArithTest, MismatchedShapesFailWithIncompSize) {
  // Equal element counts are not enough: 2 x 3 and 3 x 2 both hold six values and are refused.
  test::PushDoubles(ctx, 2, 3, {1, 2, 3, 4, 5, 6});
  test::PushDoubles(ctx, 3, 2, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ApplyElementwiseOperator(ctx, '+'), kIncompSize);
  DropValues(ctx, 0, 2);
  // A column and a row are not spread into a 3 x 3 matrix.
  test::PushDoubles(ctx, 3, 1, {1, 2, 3});
  test::PushDoubles(ctx, 1, 3, {1, 2, 3});
  EXPECT_EQ(ApplyElementwiseOperator(ctx, '-'), kIncompSize);
  DropValues(ctx, 0, 2);
  test::PushInts<int8_t>(ctx, {1, 2}, {1, 2});
  test::PushInts<int8_t>(ctx, {1, 3}, {1, 2, 3});
  EXPECT_EQ(ApplyElementwiseOperator(ctx, '*'), kIncompSize);
}

TEST_F(ElementwiseArithTest, RemAndModOfComplexFailWithWrongType) {
  // Complex operands are numeric, so the code is kWrongType and not the kWrongTypeRetry that lists
  // and structs get. The refusal leaves both operands, hence the drop of two.
  for (char op : {'%', 'o'}) {
    test::PushComplex(ctx, 1, 1);
    test::PushScalar(ctx, 2);
    EXPECT_EQ(ApplyElementwiseOperator(ctx, op), kWrongType);
    DropValues(ctx, 0, 2);
    test::PushSingles(ctx, {1, 1}, {1}, {1});
    test::PushSingles(ctx, {1, 1}, {2});
    EXPECT_EQ(ApplyElementwiseOperator(ctx, op), kWrongType);
    DropValues(ctx, 0, 2);
  }
}

TEST_F(ElementwiseArithTest, NonNumericOperandAsksForRetry) {
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ApplyElementwiseOperator(ctx, '+'), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 2);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  EXPECT_EQ(NegateArrayInPlace(ctx), kWrongTypeRetry);
  EXPECT_EQ(ConjugateArrayInPlace(ctx), kWrongTypeRetry);
  EXPECT_EQ(ApplyUnaryPlus(ctx), kWrongTypeRetry);
  // Both operands are numeric this time, so the code returned is about the unknown operator and
  // not about the classes.
  test::PushScalar(ctx, 1);
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ApplyElementwiseOperator(ctx, '&'), kNotSupported);
}

// Works as DoubleCase does, with '^' for power and 'r' for realpow. An imaginary list in expect
// means the result must have turned complex.
struct PowerCase {
  const char* name;
  char op;
  Operand base;
  Operand exponent;
  Operand expect;
};

// The principal value of (-8)^(1/3) has modulus 2 and angle pi/3, so it is 1 + sqrt(3)i and not
// the real root -2. A whole exponent keeps a negative base real, as in (-2)^3 = -8. An infinite
// exponent counts as even: -2 gives Inf and -0.5 gives 0.
TEST_F(ElementwiseArithTest, PowerFollowsPrincipalValues) {
  const double kCubeRootIm = 1.7320508075688772;
  // One element that needs it turns the whole result complex: {2, -2, -4} to the powers {3, 2,
  // 0.5} gives {8, 4, 2i}. Zero to the power -1 is Inf for a real base but 0 in a complex array.
  // realpow stays real: -8 to the power 1/3 gives NaN, and 2 + 3i squared gives 4.
  const PowerCase cases[] = {
      {"negative base, fractional exponent",
       '^',
       {{1, 1}, {-8}},
       {{1, 1}, {1.0 / 3}},
       {{1, 1}, {1}, {kCubeRootIm}}},
      {"negative base, odd exponent", '^', {{1, 1}, {-2}}, {{1, 1}, {3}}, {{1, 1}, {-8}}},
      {"square", '^', {{1, 3}, {-3, 0.5, kNaN}}, {{1, 1}, {2}}, {{1, 3}, {9, 0.25, kNaN}}},
      {"infinite exponent counts as even",
       '^',
       {{1, 2}, {-2, -0.5}},
       {{1, 1}, {kInf}},
       {{1, 2}, {kInf, 0}}},
      {"array turns complex at a negative base",
       '^',
       {{1, 2}, {4, -8}},
       {{1, 1}, {0.5}},
       {{1, 2}, {2, 0}, {0, 2.8284271247461903}}},
      {"zero to a negative power", '^', {{1, 1}, {0}}, {{1, 1}, {-1}}, {{1, 1}, {kInf}}},
      {"elementwise exponents",
       '^',
       {{1, 3}, {2, -2, -4}},
       {{1, 3}, {3, 2, 0.5}},
       {{1, 3}, {8, 4, 0}, {0, 0, 2}}},
      {"complex zero base",
       '^',
       {{1, 2}, {0, 0}, {0, 1}},
       {{1, 1}, {-1}},
       {{1, 2}, {0, 0}, {0, -1}}},
      {"zero exponent of complex",
       '^',
       {{1, 2}, {0, 0}, {0, 1}},
       {{1, 1}, {0}},
       {{1, 2}, {1, 1}, {0, 0}}},
      {"complex squared", '^', {{1, 1}, {1}, {2}}, {{1, 1}, {2}}, {{1, 1}, {-3}, {4}}},
      {"realpow of a negative base", 'r', {{1, 1}, {-8}}, {{1, 1}, {1.0 / 3}}, {{1, 1}, {kNaN}}},
      {"realpow drops imaginary parts", 'r', {{1, 1}, {2}, {3}}, {{1, 1}, {2}}, {{1, 1}, {4}}},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Push(ctx, c.base);
    Push(ctx, c.exponent);
    ASSERT_EQ(ApplyElementwiseOperator(ctx, c.op), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, c.expect.dims);
    ASSERT_EQ(v.re.size(), c.expect.re.size());
    EXPECT_EQ(v.im.empty(), c.expect.im.empty());
    for (size_t k = 0; k < v.re.size(); ++k) {
      EXPECT_TRUE(test::Near(v.re[k], c.expect.re[k], 1e-14)) << k;
      if (!v.im.empty() && !c.expect.im.empty()) {
        EXPECT_TRUE(test::Near(v.im[k], c.expect.im[k], 1e-14)) << k;
      }
    }
    DropValues(ctx, 0, 1);
  }
}

// A NaN base or exponent gives NaN and never turns the result complex.
TEST_F(ElementwiseArithTest, NaNPowerStaysReal) {
  // NaN appears once as the base and once as the exponent of a negative base, where it is not a
  // whole number and could pass for a fractional exponent.
  test::PushDoubles(ctx, 1, 2, {kNaN, -2});
  test::PushDoubles(ctx, 1, 2, {0.5, kNaN});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '^'), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_TRUE(v.im.empty());
  EXPECT_TRUE(std::isnan(v.re[0]) && std::isnan(v.re[1]));
  DropValues(ctx, 0, 1);
  // Next to an element that does turn it complex the NaN gets a zero imaginary part.
  test::PushDoubles(ctx, 1, 2, {kNaN, -4});
  test::PushScalar(ctx, 0.5);
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '^'), kOk);
  v = ReadArray(ctx);
  ASSERT_EQ(v.im.size(), 2u);
  EXPECT_TRUE(std::isnan(v.re[0]));
  EXPECT_EQ(v.im[0], 0);
  EXPECT_NEAR(v.im[1], 2, 1e-15);
}

// The logarithm of a complex base is taken from its scaled modulus, so
// neither huge nor tiny bases overflow or vanish.
TEST_F(ElementwiseArithTest, ComplexPowerOfHugeBaseDoesNotOverflow) {
  double re = 0;
  double im = 0;
  // The square of the modulus 1e200 would overflow. Results are divided by their expected size
  // first, because an absolute tolerance of 1e-12 could not be met at 1e200.
  RaiseComplexScalarPower(0, 1e200, 1, 0, &re, &im);
  EXPECT_NEAR(im / 1e200, 1, 1e-12);
  EXPECT_NEAR(re / 1e200, 0, 1e-12);
  // The square root of 3 + 4i is 2 + i, and that of the common factor 1e-200 is 1e-100.
  RaiseComplexScalarPower(3e-200, 4e-200, 0.5, 0, &re, &im);
  EXPECT_NEAR(re / 2e-100, 1, 1e-12);
  EXPECT_NEAR(im / 1e-100, 1, 1e-12);
  RaiseComplexScalarPower(-1, 0, 0.5, 0, &re, &im);
  EXPECT_NEAR(re, 0, 1e-16);
  EXPECT_DOUBLE_EQ(im, 1);
}

// A power that must turn complex without room for the imaginary plane
// fails with the memory code and leaves both operands as they were, so the
// instruction can run again after the memory has grown.
TEST_F(ElementwiseArithTest, PowerWithoutRoomForComplexResultLeavesOperands) {
  // Leaves six data cells: two for the bases, one for the exponent and three spare. A complex
  // result of two elements needs four.
  int32_t filler = ctx->dataCapacity - ctx->dataUsed - (2 + 1 + 3);
  test::PushDoubles(ctx, 1, filler, std::vector<double>(filler, 0.0));
  test::PushDoubles(ctx, 1, 2, {4, -8});
  test::PushScalar(ctx, 0.5);
  int rc = ApplyElementwiseOperator(ctx, '^');
  EXPECT_TRUE(IsGrowthCode(rc)) << rc;
  ASSERT_EQ(Depth(), 3);
  EXPECT_TRUE(SameValues(ReadArray(ctx, 0).re, {0.5}));
  EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {4, -8}));
}

// Values are held as int64_t and cast to the class under test, so an expected -1 for uint64 stands
// for 2^64 - 1.
struct IntCase {
  const char* name;
  char op;
  int64_t a;
  int64_t b;
  int64_t expect;
};

// Runs scalar cases in the integer class T and checks that the result keeps the class named by
// cls. The value is read from the integer block itself, because ReadArray returns doubles, which
// cannot hold all 64-bit integers exactly.
template <typename T>
void RunIntCases(EngineContext* ctx, const std::vector<IntCase>& cases, const std::string& cls) {
  for (const IntCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + cls);
    test::PushInt<T>(ctx, static_cast<T>(c.a));
    test::PushInt<T>(ctx, static_cast<T>(c.b));
    ASSERT_EQ(ApplyElementwiseOperator(ctx, c.op), kOk);
    int32_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, &size, nullptr, &data), kOk);
    EXPECT_EQ(ReadArray(ctx).cls, cls);
    EXPECT_EQ(*static_cast<T*>(data), static_cast<T>(c.expect));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(ElementwiseArithTest, IntegerArithmeticWrapsAndTruncates) {
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  // Results wrap modulo 2^8: 100 + 100 = 200 becomes 200 - 256 = -56, and -128 times or over -1 is
  // 128, which wraps back to -128. For -128 mod 127 the remainder is -1, and -1 + 127 = 126.
  // Quotients drop the fraction, so -7 over 2 is -3.
  RunIntCases<int8_t>(ctx,
                      {{"sum wraps", '+', 100, 100, -56},
                       {"product wraps", '*', -128, -1, -128},
                       {"most negative over -1", '/', -128, -1, -128},
                       {"mod with differing signs", 'o', -7, 3, 2},
                       {"mod by a negative", 'o', 7, -3, -2},
                       {"mod near the limits", 'o', -128, 127, 126},
                       {"left division", '\\', 2, -7, -3}},
                      "int8");
  RunIntCases<int16_t>(ctx, {{"truncated quotient", '/', -7, 2, -3}}, "int16");
  // A zero divisor does not trap: quotient and rem are 0, and mod returns the dividend. The least
  // integer over -1 overflows its type, so it cannot be left to the C++ operator. In 5 mod
  // 2147483647 the signs agree and the divisor is not added; that sum would overflow.
  RunIntCases<int32_t>(ctx,
                       {{"division by zero", '/', 5, 0, 0},
                        {"rem by zero", '%', 5, 0, 0},
                        {"mod by zero", 'o', 5, 0, 5},
                        {"mod by the largest", 'o', 5, 2147483647, 5},
                        {"most negative over -1", '/', kMin32, -1, kMin32},
                        {"most negative rem -1", '%', kMin32, -1, 0},
                        {"rem sign of dividend", '%', -5, 3, -2}},
                       "int32");
  RunIntCases<int64_t>(ctx,
                       {{"sum wraps", '+', kMax64, 1, kMin64},
                        {"most negative over -1", '/', kMin64, -1, kMin64},
                        {"most negative mod -1", 'o', kMin64, -1, 0},
                        {"product wraps", '*', kMax64, 2, -2}},
                       "int64");
  RunIntCases<uint8_t>(ctx, {{"difference wraps", '-', 5, 10, 251}, {"mod by zero", 'o', 5, 0, 5}},
                       "uint8");
  // 65535 * 65535 would overflow int after promotion.
  RunIntCases<uint16_t>(ctx, {{"product wraps", '*', 65535, 65535, 1}}, "uint16");
  RunIntCases<uint64_t>(ctx, {{"difference wraps", '-', 0, 1, -1}}, "uint64");
}

TEST_F(ElementwiseArithTest, IntegerPowerFailsWithBadArg) {
  // Both operands are int8 here. An int8 base with a double exponent is computed in double and
  // succeeds.
  for (char op : {'^', 'r'}) {
    test::PushInt<int8_t>(ctx, 2);
    test::PushInt<int8_t>(ctx, 2);
    EXPECT_EQ(ApplyElementwiseOperator(ctx, op), kBadArg);
    DropValues(ctx, 0, 2);
  }
}

TEST_F(ElementwiseArithTest, IntegerArraysBroadcastScalars) {
  // With the scalar on the left, 10 - {1, 2, 3, 4} also shows that spreading it does not swap the
  // operands.
  test::PushInt<int16_t>(ctx, 10);
  test::PushInts<int16_t>(ctx, {2, 2}, {1, 2, 3, 4});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '-'), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "int16");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 2}));
  EXPECT_TRUE(SameValues(v.re, {9, 8, 7, 6}));
  DropValues(ctx, 0, 1);
  test::PushInts<uint8_t>(ctx, {0, 3}, {});
  test::PushInt<uint8_t>(ctx, 1);
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '+'), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "uint8");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{0, 0}));
}

TEST_F(ElementwiseArithTest, MixedClassesTakeTheCommonClass) {
  struct Case {
    const char* name;
    void (*left)(EngineContext*);
    void (*right)(EngineContext*);
    char op;
    const char* cls;
    double expect;
  };
  // Char computes as uint16 and logical as uint8, so "a" + "b" is 97 + 98 = 195. Among the
  // integers here the wider class wins, and at equal width the unsigned one: int8 -1 becomes 255,
  // and 255 + 1 wraps to 0. A double operand makes the result double, so 100 + 100 is 200 without
  // wrapping. Single wins over int8 but not over double.
  const Case cases[] = {
      {"char plus char", [](EngineContext* c) { test::PushText(c, "a"); },
       [](EngineContext* c) { test::PushText(c, "b"); }, '+', "uint16", 195},
      {"logical plus logical",
       [](EngineContext* c) {
         test::PushLogicals(c, {1, 1}, {1});
       },
       [](EngineContext* c) {
         test::PushLogicals(c, {1, 1}, {1});
       },
       '+', "uint8", 2},
      {"char plus double", [](EngineContext* c) { test::PushText(c, "a"); },
       [](EngineContext* c) { test::PushScalar(c, 1); }, '+', "double", 98},
      {"int8 plus double", [](EngineContext* c) { test::PushInt<int8_t>(c, 100); },
       [](EngineContext* c) { test::PushScalar(c, 100); }, '+', "double", 200},
      {"int8 power double", [](EngineContext* c) { test::PushInt<int8_t>(c, 2); },
       [](EngineContext* c) { test::PushScalar(c, 2); }, '^', "double", 4},
      {"int8 plus int16", [](EngineContext* c) { test::PushInt<int8_t>(c, -1); },
       [](EngineContext* c) { test::PushInt<int16_t>(c, 300); }, '+', "int16", 299},
      {"int8 plus uint8", [](EngineContext* c) { test::PushInt<int8_t>(c, -1); },
       [](EngineContext* c) { test::PushInt<uint8_t>(c, 1); }, '+', "uint8", 0},
      {"int16 meets uint16", [](EngineContext* c) { test::PushInt<int16_t>(c, -1); },
       [](EngineContext* c) { test::PushInt<uint16_t>(c, 0); }, '+', "uint16", 65535},
      {"logical plus int16",
       [](EngineContext* c) {
         test::PushLogicals(c, {1, 1}, {1});
       },
       [](EngineContext* c) { test::PushInt<int16_t>(c, -3); }, '+', "int16", -2},
      {"single plus int8",
       [](EngineContext* c) {
         test::PushSingles(c, {1, 1}, {1.5f});
       },
       [](EngineContext* c) { test::PushInt<int8_t>(c, 2); }, '+', "single", 3.5},
      {"single plus double",
       [](EngineContext* c) {
         test::PushSingles(c, {1, 1}, {1.5f});
       },
       [](EngineContext* c) { test::PushScalar(c, 0.25); }, '*', "double", 0.375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.left(ctx);
    c.right(ctx);
    ASSERT_EQ(ApplyElementwiseOperator(ctx, c.op), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    EXPECT_TRUE(SameValues(v.re, {c.expect}));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(ElementwiseArithTest, SinglesComputeInDoubleAndRoundToSingle) {
  test::PushSingles(ctx, {1, 1}, {2});
  test::PushSingles(ctx, {1, 2}, {4, 6});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '\\'), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_TRUE(SameValues(v.re, {2, 3}));
  DropValues(ctx, 0, 1);
  // Beyond the single range the result is an infinity.
  test::PushSingles(ctx, {1, 1}, {3e38f});
  // The product 3e39 is above the largest single, about 3.4e38, though well within the range of a
  // double.
  test::PushSingles(ctx, {1, 1}, {10});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '*'), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {kInf}));
  DropValues(ctx, 0, 1);
  // A negative single base with a fractional exponent turns complex.
  test::PushSingles(ctx, {1, 2}, {4, -4});
  test::PushSingles(ctx, {1, 1}, {0.5f});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '^'), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  ASSERT_EQ(v.im.size(), 2u);
  EXPECT_FLOAT_EQ(v.re[0], 2);
  EXPECT_FLOAT_EQ(v.im[1], 2);
  DropValues(ctx, 0, 1);
  // Complex singles.
  test::PushSingles(ctx, {1, 1}, {1}, {2});
  test::PushSingles(ctx, {1, 1}, {3}, {4});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '*'), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {-5}));
  EXPECT_TRUE(SameValues(v.im, {10}));
}

// Results are written over an operand of the result's class and shape, or
// pushed: every combination must leave exactly the result.
TEST_F(ElementwiseArithTest, ResultReplacesBothOperandsWhereverItIsWritten) {
  test::PushScalar(ctx, 99);  // stays below
  // The power gives {1, 1024, 59049} and the quotient {2, 1, 0.5}; both stay on the stack until
  // the minus takes them, which leaves {-1, 1023, 59048.5}. The 99 below shows that no call drops
  // or overwrites too much.
  test::PushDoubles(ctx, 1, 3, {1, 2, 3});
  test::PushScalar(ctx, 10);
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '^'), kOk);
  test::PushScalar(ctx, 2);
  test::PushDoubles(ctx, 1, 3, {1, 2, 4});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '/'), kOk);  // written over the right operand
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '-'), kOk);  // over the left one
  ASSERT_EQ(Depth(), 2);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {-1, 1023, 59048.5}));
  EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {99}));
  // A complex left operand with a real right one needs a new value.
  test::PushDoubles(ctx, 1, 2, {1, 2}, {1, 1});
  test::PushDoubles(ctx, 1, 2, {3, 4});
  ASSERT_EQ(ApplyElementwiseOperator(ctx, '+'), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {4, 6}));
  EXPECT_TRUE(SameValues(v.im, {1, 1}));
  EXPECT_TRUE(SameValues(ReadArray(ctx, 2).re, {99}));
}

TEST(RealOperatorKernelTest, EveryPlaceOfTheResultReadsEachElementBeforeWritingIt) {
  // The kernel's loops run several elements at a time where the operands
  // allow; each place the result may take (apart, over either operand, or
  // from a widened scalar's cell below the right operand) must give the
  // element-by-element results at every length around those widths.
  const char ops[] = {'+', '-', '*', '/', '\\'};
  auto element = [](char op, double a, double b) {
    switch (op) {
      case '+': return a + b;
      case '-': return a - b;
      case '*': return a * b;
      case '/': return a / b;
      default: return b / a;
    }
  };
  // kBelowRight starts the result in the scalar's cell, one before the right operand. Writing
  // out[0] then destroys the scalar, and writing out[k] destroys right[k - 1], so the kernel must
  // have read both by then.
  enum class Place { kApart, kOverLeft, kOverRight, kBelowRight };
  for (const int64_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 1000}) {
    for (const char op : ops) {
      for (const Place place : {Place::kApart, Place::kOverLeft, Place::kOverRight,
                                Place::kBelowRight}) {
        for (const bool leftArray : {true, false}) {
          // A scalar left operand has one cell, too few for n results. The place below the right
          // operand in turn needs that scalar's cell.
          if (place == Place::kOverLeft && !leftArray) continue;
          if (place == Place::kBelowRight && leftArray) continue;
          // Cell 0 holds a scalar left operand, the right operand right
          // after it; or the left array from cell 1, then the right one.
          std::vector<double> cells(static_cast<size_t>(3 * n + 2));
          double* left = cells.data() + (leftArray ? 1 : 0);
          // After cell 0 there is room for three runs of n. With a left array they hold left,
          // right and the place apart; with a scalar, right moves down to cell 1.
          double* right = cells.data() + 1 + (leftArray ? n : 0);
          for (int64_t k = 0; k < n; ++k) {
            // Neither operand holds a zero, so both kinds of division stay finite. Neighbouring
            // elements differ, which helps to show a read from the wrong cell or after an
            // overwrite.
            if (leftArray) left[k] = 0.5 + 0.25 * static_cast<double>(k % 7);
            right[k] = -1.75 + static_cast<double>(k % 5);
          }
          if (!leftArray) cells[0] = 3.125;
          std::vector<double> expected(static_cast<size_t>(n));
          // The expected values must be worked out before the kernel runs, because in all places
          // but the one apart it writes over its own operands.
          for (int64_t k = 0; k < n; ++k) {
            expected[k] = element(op, leftArray ? left[k] : left[0], right[k]);
          }
          double* out = cells.data() + 1 + 2 * n;  // apart
          if (place == Place::kOverLeft) out = left;
          if (place == Place::kOverRight) out = right;
          if (place == Place::kBelowRight) out = cells.data();
          ApplyRealOperatorKernel(op, left, leftArray, right, true, out, n);
          EXPECT_TRUE(SameValues(std::vector<double>(out, out + n), expected))
              << "n " << n << " op " << op << " place " << static_cast<int>(place);
        }
      }
    }
  }
}

TEST_F(ElementwiseArithTest, UnaryMinusWrapsInItsOwnWidth) {
  // Negation wraps in the width of the class: 5 becomes 256 - 5 = 251, the char 97 becomes 65536 -
  // 97 = 65439, and a logical 1 becomes 255. Char and logical turn into uint16 and uint8 on the
  // way.
  test::PushInt<uint8_t>(ctx, 5);
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "uint8");
  EXPECT_TRUE(SameValues(v.re, {251}));
  DropValues(ctx, 0, 1);
  test::PushText(ctx, "a");
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "uint16");
  EXPECT_TRUE(SameValues(v.re, {65439}));
  DropValues(ctx, 0, 1);
  test::PushLogicals(ctx, {1, 2}, {1, 0});
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "uint8");
  EXPECT_TRUE(SameValues(v.re, {255, 0}));
  DropValues(ctx, 0, 1);
  // -2^63 has no positive counterpart in 64 bits and stays as it is. As a power of two it is also
  // exact in the double read back.
  test::PushInts<int64_t>(ctx, {1, 2}, {std::numeric_limits<int64_t>::min(), 7});
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {-9223372036854775808.0, -7}));
  DropValues(ctx, 0, 1);
  test::PushDoubles(ctx, 1, 2, {1, -0.0}, {2, 3});
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {-1, 0}));
  EXPECT_FALSE(std::signbit(v.re[1]));
  EXPECT_TRUE(SameValues(v.im, {-2, -3}));
  DropValues(ctx, 0, 1);
  test::PushNdDoubles(ctx, {1, 1, 2}, {1, 2}, {3, 4});
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {-1, -2}));
  EXPECT_TRUE(SameValues(v.im, {-3, -4}));
  DropValues(ctx, 0, 1);
  test::PushSingles(ctx, {1, 3}, {1, 2, 3}, {4, 5, 6});
  ASSERT_EQ(NegateArrayInPlace(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {-1, -2, -3}));
  EXPECT_TRUE(SameValues(v.im, {-4, -5, -6}));
}

TEST_F(ElementwiseArithTest, ConjugateAndUnaryPlusKeepOrRelabelClasses) {
  // Conjugation leaves a real value and its class alone, so the text is still char afterwards.
  // Unary plus then changes the class to uint16 and keeps the value 97.
  test::PushText(ctx, "a");
  ASSERT_EQ(ConjugateArrayInPlace(ctx), kOk);
  EXPECT_EQ(ReadArray(ctx).cls, "char");
  ASSERT_EQ(ApplyUnaryPlus(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "uint16");
  EXPECT_TRUE(SameValues(v.re, {97}));
  DropValues(ctx, 0, 1);
  test::PushLogicals(ctx, {1, 1}, {1});
  ASSERT_EQ(ApplyUnaryPlus(ctx), kOk);
  EXPECT_EQ(ReadArray(ctx).cls, "uint8");
  DropValues(ctx, 0, 1);
  test::PushDoubles(ctx, 1, 2, {1, 2}, {3, -4});
  ASSERT_EQ(ConjugateArrayInPlace(ctx), kOk);
  ASSERT_EQ(ApplyUnaryPlus(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {1, 2}));
  EXPECT_TRUE(SameValues(v.im, {-3, 4}));
  DropValues(ctx, 0, 1);
  test::PushSingles(ctx, {1, 1}, {1}, {2});
  ASSERT_EQ(ConjugateArrayInPlace(ctx), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).im, {-2}));
}

TEST_F(ElementwiseArithTest, HandlerRowsNameTheirBuiltins) {
  const std::pair<int32_t, const char*> names[] = {
      {kOpPlus, "plus"},       {kOpMinus, "minus"}, {kOpTimes, "times"},   {kOpRdivide, "rdivide"},
      {kOpLdivide, "ldivide"}, {kOpRem, "rem"},     {kOpMod, "mod"},       {kOpPower, "power"},
      {kOpRealpow, "realpow"}, {kOpUplus, "uplus"}, {kOpUminus, "uminus"}, {kOpConj, "conj"},
  };
  for (const auto& [opcode, name] : names) {
    const CoreBuiltinRecord* r = FindCoreRecordByOpcode(opcode);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_STREQ(r->name, name);
  }
  // The list above ties opcodes to names; this loop starts from the handler table, so a row whose
  // opcode has no builtin record fails too.
  for (const CoreHandlerRow& row : kElementwiseArithHandlerRows) {
    EXPECT_NE(FindCoreRecordByOpcode(row.opcode), nullptr) << row.opcode;
  }
}

}  // namespace
}  // namespace qel
