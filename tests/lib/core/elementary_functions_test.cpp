// Elementary functions: rounding, exponentials and logarithms, square roots,
// circular and hyperbolic functions with their inverses, atan2.
#include "lib/core/elementary_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::kNaN;
using test::ReadArray;
using test::SameValues;

// Runs the elementary function handlers on a test engine and compares what they leave on the value
// stack with known numbers. Most tests hand a table of cases to RunCases, which pushes an
// argument, finds the handler by opcode through Call, reads the result with ReadArray and drops
// it. A handler puts its result in the argument's place, so that order of steps matters. Other
// tests compare complex results with the standard library, pass selectors the handlers refuse, and
// check shapes, calls that run out of room, and the handler table.
constexpr double kPiValue = 3.141592653589793;
constexpr double kHalfPiValue = 1.5707963267948966;

class ElementaryFunctionsTest : public ::testing::Test {
 protected:
  // ctx comes from engine_, and base_ reads descTop through ctx. Members are initialised in the
  // order they are declared, so this order must stay.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  // Values pushed by the test.
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
};

using Function = int (*)(EngineContext*);

// The functions by name, called the way the interpreter calls them.
int Call(EngineContext* ctx, int32_t opcode) {
  // Scans the whole table and keeps the last row with this opcode, then passes on that row's own
  // selector, so a wrong selector in the table shows as a wrong result. Without a matching row the
  // answer is -1 and no handler runs.
  const CoreHandlerRow* row = nullptr;
  for (const CoreHandlerRow& r : kElementaryFunctionHandlerRows) {
    if (r.opcode == opcode) row = &r;
  }
  if (row == nullptr) return -1;
  return row->handler(ctx, row->selector, 1, 1);
}

// One call on a row vector, with re giving the number of columns. An empty expectIm demands a
// result without an imaginary plane, which is not the same as a complex result whose imaginary
// parts are zero.
struct Case {
  const char* name;
  int32_t opcode;
  std::vector<double> re;
  std::vector<double> im;  // empty: a real argument
  std::vector<double> expectRe;
  std::vector<double> expectIm;  // empty: a real result
  double tolerance;              // 0: the same value exactly
};

// NaN is handled first because it is unequal even to itself. Infinities are compared with ==
// because the difference of two equal infinities is NaN. Since == also takes -0 for 0, the sign of
// a zero is not tested here.
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    if (std::isnan(want[k])) {
      EXPECT_TRUE(std::isnan(got[k])) << k << ": " << got[k];
    } else if (tol == 0 || std::isinf(want[k])) {
      EXPECT_EQ(got[k], want[k]) << k;
    } else {
      // Relative to the expected value; absolute around 0.
      double scale = want[k] != 0 ? std::fabs(want[k]) : 1.0;
      // With tolerance 1e-15 an expected 1e-10 may be off by 1e-25, and an expected 0 by 1e-15; a
      // purely relative bound would leave no room at 0.
      EXPECT_NEAR(got[k], want[k], tol * scale) << k;
    }
  }
}

// All cases share one context. A failed ASSERT in the loop returns from this function, so the
// cases after it do not run, while a failed EXPECT lets the loop go on.
void RunCases(EngineContext* ctx, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushDoubles(ctx, 1, static_cast<int32_t>(c.re.size()), c.re, c.im);
    ASSERT_EQ(Call(ctx, c.opcode), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "double");
    EXPECT_EQ(v.im.empty(), c.expectIm.empty())
        << "complex result expected: " << !c.expectIm.empty();
    ExpectValues(v.re, c.expectRe, c.tolerance);
    if (!v.im.empty() && !c.expectIm.empty()) ExpectValues(v.im, c.expectIm, c.tolerance);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(ElementaryFunctionsTest, RoundingSendsHalvesUpAndKeepsIntegers) {
  // Halves go towards plus infinity: 2.5 gives 3 and -2.5 gives -2. A plain floor(x + 0.5) would
  // fail twice here: 0.49999999999999994 + 0.5 rounds to 1, and 4503599627370497 (2^52 + 1) + 0.5
  // rounds to 4503599627370498. Complex parts are rounded separately, so floor of 1.5 - 0.5i is 1
  // - 1i.
  RunCases(ctx, {
                    {"round halves",
                     kOpRound,
                     {2.5, -2.5, -0.5, 0.49999999999999994, -0.0},
                     {},
                     {3, -2, 0, 0, 0},
                     {},
                     0},
                    {"round keeps large integers",
                     kOpRound,
                     {4503599627370497.0, -4503599627370497.0, 1e300, -kInf},
                     {},
                     {4503599627370497.0, -4503599627370497.0, 1e300, -kInf},
                     {},
                     0},
                    {"fix", kOpFix, {-2.7, 2.7, kNaN}, {}, {-2, 2, kNaN}, {}, 0},
                    {"floor of complex", kOpFloor, {1.5, -1.5}, {-0.5, 2.5}, {1, -2}, {-1, 2}, 0},
                    {"ceil of complex", kOpCeil, {1.5}, {-0.5}, {2}, {-0.0}, 0},
                });
}

// A negative element makes the whole array complex: log of {-1, 1, 0} has imaginary parts {pi, 0,
// 0}. Other bases scale the angle too, so log10(-100) is 2 + (pi / ln 10)i. log1p(-2) in contrast
// stays real and gives NaN.
TEST_F(ElementaryFunctionsTest, ExpAndLogarithms) {
  // At 1e-10 a direct exp(x) - 1 is wrong from about the eighth digit on, which these tolerances
  // reject. The expected 1.00000000005e-10 is x + x²/2. The complex cases near zero expect just z,
  // so their 1e-9 leaves room for the omitted second-order term.
  RunCases(
      ctx,
      {
          {"exp", kOpExp, {0, 1, kInf, -kInf}, {}, {1, std::exp(1.0), kInf, 0}, {}, 0},
          {"log of negative turns complex",
           kOpLog,
           {-1, 1, 0},
           {},
           {0, 0, -kInf},
           {kPiValue, 0, 0},
           0},
          {"log of zero stays real", kOpLog, {0}, {}, {-kInf}, {}, 0},
          {"log10 of negative", kOpLog10, {-100}, {}, {2}, {1.3643763538418412}, 1e-15},
          {"log2 of negative",
           kOpLog2,
           {-8},
           {},
           {3},
           {4.532360141827194},
           0},
          {"log10 is exact at powers of ten", kOpLog10, {1000, 1e-5, 1e22}, {}, {3, -5, 22}, {}, 0},
          {"log2 is exact at powers of two", kOpLog2, {1024, 0.125}, {}, {10, -3}, {}, 0},
          {"complex log", kOpLog, {3}, {4}, {std::log(5.0)}, {std::atan2(4.0, 3.0)}, 1e-15},
          {"complex log10", kOpLog10, {0}, {10}, {1}, {kHalfPiValue * 0.4342944819032518}, 1e-15},
          {"expm1 keeps small arguments accurate",
           kOpExpm1,
           {1e-10, -kInf, 0},
           {},
           {1.00000000005e-10, -1, 0},
           {},
           1e-15},
          {"log1p keeps small arguments accurate",
           kOpLog1p,
           {1e-10, -1, -2},
           {},
           {9.9999999995e-11, -kInf, kNaN},
           {},
           1e-15},
          {"complex exp", kOpExp, {0}, {kPiValue}, {-1}, {0}, 1e-15},
          {"complex expm1 near zero", kOpExpm1, {1e-10}, {1e-10}, {1e-10}, {1e-10}, 1e-9},
          {"complex log1p near zero", kOpLog1p, {1e-10}, {-1e-10}, {1e-10}, {-1e-10}, 1e-9},
          {"complex log1p",
           kOpLog1p,
           {1},
           {1},
           {std::log(std::abs(std::complex<double>(2, 1)))},
           {std::atan2(1.0, 2.0)},
           1e-15},
      });
}

TEST_F(ElementaryFunctionsTest, SquareRoots) {
  // {4, -9} becomes {2 + 0i, 0 + 3i}. For -4 with imaginary part -0 the root is +2i, so the sign
  // of that zero does not select the lower root. realsqrt never turns complex: -1 gives NaN, and 4
  // + 3i gives the root of its real part.
  RunCases(
      ctx,
      {
          {"negative element turns the array complex", kOpSqrt, {4, -9}, {}, {2, 0}, {0, 3}, 0},
          {"complex", kOpSqrt, {3, -4, 0}, {4, 0, 0}, {2, 0, 0}, {1, 2, 0}, 1e-15},
          {"complex below the cut", kOpSqrt, {-4}, {-0.0}, {0}, {2}, 1e-15},
          {"complex NaN", kOpSqrt, {kNaN}, {0}, {kNaN}, {kNaN}, 0},
          {"realsqrt", kOpRealsqrt, {4, -1}, {}, {2, kNaN}, {}, 0},
          {"realsqrt drops imaginary parts", kOpRealsqrt, {4}, {3}, {2}, {}, 0},
          {"reallog", kOpReallog, {1, -1}, {}, {0, kNaN}, {}, 0},
      });
}

// A NaN took the complex branch of the domain tests and turned the whole
// value complex (sqrt(NaN) was 0 + NaN i, asin(NaN) -pi/2 + NaN i).
TEST_F(ElementaryFunctionsTest, NaNArgumentDoesNotTurnTheResultComplex) {
  // Comparisons with NaN are false, so a domain test of the form !(x >= 0) counts NaN as outside.
  // A real NaN must come back as a real NaN.
  for (int32_t opcode : {kOpSqrt, kOpLog, kOpLog10, kOpLog2, kOpAsin, kOpAcos, kOpAcosh, kOpAtanh,
                         kOpAsec, kOpAcsc, kOpAcoth, kOpAsech, kOpExpm1, kOpSinc}) {
    SCOPED_TRACE(opcode);
    test::PushDoubles(ctx, 1, 2, {kNaN, kNaN});
    ASSERT_EQ(Call(ctx, opcode), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_TRUE(v.im.empty());
    EXPECT_TRUE(std::isnan(v.re[0]));
    DropValues(ctx, 0, 1);
  }
}

// The quotient forms met Inf / Inf here and gave NaN.
TEST_F(ElementaryFunctionsTest, TanhExpm1Log1pBeyondOverflowGiveTheirLimits) {
  // exp overflows from about 709.78 on, so 710 gives Inf, and at 800 sinh and cosh are both
  // infinite. tanh(20) is closer to 1 than to any other double, so exactly 1 is expected.
  RunCases(
      ctx,
      {
          {"expm1 of Inf and overflow", kOpExpm1, {kInf, 710}, {}, {kInf, kInf}, {}, 0},
          {"log1p of Inf", kOpLog1p, {kInf}, {}, {kInf}, {}, 0},
          {"tanh far out", kOpTanh, {800, -800, kInf, -kInf, 20}, {}, {1, -1, 1, -1, 1}, {}, 0},
          {"coth far out", kOpCoth, {800, -800}, {}, {1, -1}, {}, 0},
          {"complex tanh far out", kOpTanh, {800, -800}, {1, 1}, {1, -1}, {0, 0}, 0},
          {"complex tan far out", kOpTan, {1, 1}, {800, -800}, {0, 0}, {1, -1}, 0},
      });
}

// Squares of the parts overflowed above a modulus of about 1e154 and
// vanished below about 1e-154.
TEST_F(ElementaryFunctionsTest, ComplexLogOfHugeModulusDoesNotOverflow) {
  // The modulus of 1e200 + 1e200i is 1e200 times sqrt(2), and that of 3e-300 + 4e-300i is 5e-300,
  // though the squares lie outside the range of a double. For log2 and log10 the angle is divided
  // by ln 2 or ln 10 as well.
  RunCases(ctx, {
                    {"log of huge",
                     kOpLog,
                     {1e200},
                     {1e200},
                     {std::log(1e200) + 0.5 * std::log(2.0)},
                     {kPiValue / 4},
                     1e-15},
                    {"log2 of tiny",
                     kOpLog2,
                     {3e-300},
                     {4e-300},
                     {std::log2(5e-300)},
                     {std::atan2(4.0, 3.0) * 1.4426950408889634},
                     1e-15},
                    {"log10 of huge",
                     kOpLog10,
                     {0},
                     {-1e300},
                     {300},
                     {-kHalfPiValue * 0.4342944819032518},
                     1e-15},
                    {"log1p of huge", kOpLog1p, {1e200}, {0}, {std::log(1e200)}, {0}, 1e-15},
                    {"atan of huge", kOpAtan, {0}, {1e200}, {kHalfPiValue}, {0}, 1e-15},
                    {"atanh of huge", kOpAtanh, {1e200}, {0}, {0}, {kHalfPiValue}, 1e-15},
                });
}

TEST_F(ElementaryFunctionsTest, InverseCircularFunctionsLeaveTheRealDomain) {
  const double g = 1.3169578969248166;  // acosh(2)
  // The signs beyond the real domain are fixed here so that asin and acos add up to pi/2: for 2
  // this is (pi/2 - gi) + gi. asec, acsc and acot take the reciprocal first, so asec(0.5) is
  // acos(2).
  RunCases(ctx, {
                    {"asin",
                     kOpAsin,
                     {2, -2, 0.5},
                     {},
                     {kHalfPiValue, -kHalfPiValue, std::asin(0.5)},
                     {-g, g, 0},
                     1e-15},
                    {"acos", kOpAcos, {2, -2}, {}, {0, kPiValue}, {g, -g}, 1e-15},
                    {"asec is acos of the reciprocal", kOpAsec, {0.5}, {}, {0}, {g}, 1e-15},
                    {"acsc", kOpAcsc, {2}, {}, {std::asin(0.5)}, {}, 1e-15},
                    {"acot", kOpAcot, {2}, {}, {std::atan(0.5)}, {}, 1e-15},
                    {"atan", kOpAtan, {1}, {}, {kPiValue / 4}, {}, 1e-15},
                });
}

TEST_F(ElementaryFunctionsTest, CircularFunctionsAndSinc) {
  // sinc is sin(pi x) / (pi x): 0.5 gives 1 / (pi / 2) = 0.6366197723675814, and 0 needs its own
  // case because the quotient would be 0 / 0. The double nearest pi/2 has a cosine of about 6e-17,
  // so sec is finite there.
  RunCases(ctx, {
                    {"sin cos tan", kOpSin, {0.5}, {}, {std::sin(0.5)}, {}, 0},
                    {"sinc", kOpSinc, {0, 0.5, 1}, {}, {1, 0.6366197723675814, 0}, {}, 1e-15},
                    {"complex sinc at zero", kOpSinc, {0}, {0}, {1}, {0}, 0},
                    {"sec near pi/2 is large and finite",
                     kOpSec,
                     {kHalfPiValue},
                     {},
                     {1 / std::cos(kHalfPiValue)},
                     {},
                     0},
                    {"csc of zero", kOpCsc, {0}, {}, {kInf}, {}, 0},
                    {"cot of complex zero", kOpCot, {0}, {0}, {kInf}, {0}, 0},
                    {"complex stays complex", kOpCos, {0}, {0}, {1}, {-0.0}, 0},
                });
}

TEST_F(ElementaryFunctionsTest, HyperbolicFunctions) {
  // acosh(0.5) is acos(0.5) times i, and acosh(-2) has a negative real part. atanh(2) is ln(3) / 2
  // + (pi / 2)i, and -2 takes the same +pi/2 as its imaginary part. At the end of the real domain
  // atanh(1) is Inf.
  RunCases(ctx,
           {
               {"sinh cosh", kOpSinh, {1, -kInf}, {}, {std::sinh(1.0), -kInf}, {}, 1e-15},
               {"sech", kOpSech, {0}, {}, {1}, {}, 0},
               {"asinh", kOpAsinh, {2, -2}, {}, {std::asinh(2.0), -std::asinh(2.0)}, {}, 1e-15},
               {"acosh",
                kOpAcosh,
                {2, -1, 0.5, -2},
                {},
                {std::acosh(2.0), 0, 0, -std::acosh(2.0)},
                {0, kPiValue, 1.0471975511965979, kPiValue},
                1e-15},
               {"atanh",
                kOpAtanh,
                {2, -2, 1, 0.5},
                {},
                {0.5493061443340549, -0.5493061443340549, kInf, std::atanh(0.5)},
                {kHalfPiValue, kHalfPiValue, 0, 0},
                1e-15},
               {"acoth", kOpAcoth, {2}, {}, {std::atanh(0.5)}, {}, 1e-15},
           });
}

// Off the branch cuts the complex formulas agree with the standard complex
// functions.
TEST_F(ElementaryFunctionsTest, ComplexFunctionsAgreeWithStandardOnes) {
  using C = std::complex<double>;
  struct Reference {
    int32_t opcode;
    C (*f)(C);
  };
  // Functions without a standard counterpart are written out, such as 1 / cos(z) for sec. exp(z) -
  // 1 is accurate enough at the points used. acosh has a test of its own, since its sign in the
  // left half-plane differs from std::acosh.
  const Reference references[] = {
      {kOpExp, [](C z) { return std::exp(z); }},
      {kOpLog, [](C z) { return std::log(z); }},
      {kOpLog10, [](C z) { return std::log10(z); }},
      {kOpSqrt, [](C z) { return std::sqrt(z); }},
      {kOpSin, [](C z) { return std::sin(z); }},
      {kOpCos, [](C z) { return std::cos(z); }},
      {kOpTan, [](C z) { return std::tan(z); }},
      {kOpAsin, [](C z) { return std::asin(z); }},
      {kOpAcos, [](C z) { return std::acos(z); }},
      {kOpAtan, [](C z) { return std::atan(z); }},
      {kOpSinh, [](C z) { return std::sinh(z); }},
      {kOpCosh, [](C z) { return std::cosh(z); }},
      {kOpTanh, [](C z) { return std::tanh(z); }},
      {kOpAsinh, [](C z) { return std::asinh(z); }},
      {kOpAtanh, [](C z) { return std::atanh(z); }},
      {kOpSec, [](C z) { return 1.0 / std::cos(z); }},
      {kOpAcot, [](C z) { return std::atan(1.0 / z); }},
      {kOpCoth, [](C z) { return 1.0 / std::tanh(z); }},
      {kOpExpm1, [](C z) { return std::exp(z) - 1.0; }},
      {kOpLog1p, [](C z) { return std::log(1.0 + z); }},
  };
  // One point in each quadrant with neither part zero, so none lies on an axis, where these branch
  // cuts run.
  const C points[] = {{0.5, 0.25}, {-1.5, 2}, {2, -0.75}, {-0.3, -0.4}};
  for (const Reference& r : references) {
    for (C z : points) {
      SCOPED_TRACE(testing::Message() << r.opcode << " at " << z.real() << "," << z.imag());
      test::PushComplex(ctx, z.real(), z.imag());
      ASSERT_EQ(Call(ctx, r.opcode), kOk);
      test::ArrayValue v = ReadArray(ctx);
      C want = r.f(z);
      ASSERT_EQ(v.im.size(), 1u);
      EXPECT_NEAR(v.re[0], want.real(), 1e-13 * std::max(1.0, std::abs(want)));
      EXPECT_NEAR(v.im[0], want.imag(), 1e-13 * std::max(1.0, std::abs(want)));
      DropValues(ctx, 0, 1);
    }
  }
}

// acosh takes log(z + sqrt(z² - 1)) with the principal square root of
// z² - 1, which in the left half-plane is the acosh of negative real part
// (as acosh(-2) is -1.3169579 + pi i): cosh of the result gives z back.
TEST_F(ElementaryFunctionsTest, ComplexAcoshInvertsCosh) {
  using C = std::complex<double>;
  const C points[] = {{0.5, 0.25}, {-1.5, 2}, {2, -0.75}, {-0.3, -0.4}};
  for (int32_t opcode : {kOpAcosh, kOpAsech}) {
    for (C z : points) {
      test::PushComplex(ctx, z.real(), z.imag());
      ASSERT_EQ(Call(ctx, opcode), kOk);
      test::ArrayValue v = ReadArray(ctx);
      C target = opcode == kOpAcosh ? z : 1.0 / z;
      C back = std::cosh(C(v.re[0], v.im[0]));
      EXPECT_NEAR(back.real(), target.real(), 1e-13);
      EXPECT_NEAR(back.imag(), target.imag(), 1e-13);
      // cosh has the same value at w and -w, so the round trip cannot tell them apart. In the
      // right half-plane the real part must therefore match std::acosh as well; in the left one
      // the signs are opposite and are not compared.
      if (target.real() > 0) {
        EXPECT_NEAR(v.re[0], std::acosh(target).real(), 1e-13);
      }
      DropValues(ctx, 0, 1);
    }
  }
}

TEST_F(ElementaryFunctionsTest, ShapeIsKept) {
  test::PushNdDoubles(ctx, {2, 1, 2}, {1, 4, 9, -16});
  ASSERT_EQ(Call(ctx, kOpSqrt), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 1, 2}));
  EXPECT_TRUE(SameValues(v.re, {1, 2, 3, 0}));
  EXPECT_TRUE(SameValues(v.im, {0, 0, 0, 4}));
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  ASSERT_EQ(Call(ctx, kOpAcos), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{0, 0}));
}

// A real value that must turn complex without room for the imaginary plane
// is left unchanged, so that the instruction can run again after growth.
TEST_F(ElementaryFunctionsTest, NoRoomForImaginaryPlaneLeavesTheValueUnchanged) {
  // Leaves three data cells. The two elements pushed next take two of them, and the last one
  // cannot hold an imaginary plane of two.
  int32_t filler = ctx->dataCapacity - ctx->dataUsed - (2 + 1);
  test::PushDoubles(ctx, 1, filler, std::vector<double>(filler, 0.0));
  test::PushDoubles(ctx, 1, 2, {4, -9});
  // One value serves all three calls, so a partial write would show. asech works on reciprocals,
  // here 0.25 and -1/9, which must not be left in place of 4 and -9.
  for (int32_t opcode : {kOpSqrt, kOpLog, kOpAsech}) {
    int rc = Call(ctx, opcode);
    EXPECT_TRUE(IsGrowthCode(rc)) << rc;
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_TRUE(v.im.empty());
    EXPECT_TRUE(SameValues(v.re, {4, -9}));
  }
}

TEST_F(ElementaryFunctionsTest, WrongClassesAndSelectors) {
  test::PushInt<int8_t>(ctx, -3);
  for (int32_t opcode : {kOpSqrt, kOpRound, kOpSin, kOpAcosh, kOpReallog}) {
    EXPECT_EQ(Call(ctx, opcode), kWrongTypeRetry) << opcode;
  }
  test::PushScalar(ctx, 1);
  // The handlers are called directly, which allows selectors they refuse. The refusal must leave
  // the scalar as it was, still 1 at the end.
  EXPECT_EQ(ApplyExpLogSqrt(ctx, 'x'), kNotSupported);
  EXPECT_EQ(RoundToInteger(ctx, 'x'), kNotSupported);
  EXPECT_EQ(ApplyRealLogSqrt(ctx, 'e'), kNotSupported);
  EXPECT_EQ(ApplyTrigFunction(ctx, 'x', 0), kNotSupported);
  EXPECT_EQ(ApplyHyperbolicFunction(ctx, 'n', 0), kNotSupported);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1}));
}

TEST_F(ElementaryFunctionsTest, ArcTangent2) {
  // y is pushed first and x is on top: y = 1 and x = -1 give 3 pi / 4. Swapped operands would give
  // -pi / 4.
  test::PushScalar(ctx, 1);
  test::PushScalar(ctx, -1);
  ASSERT_EQ(ComputeArcTangent2(ctx), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {2.356194490192345}));
  DropValues(ctx, 0, 1);
  test::PushDoubles(ctx, 1, 2, {1, 2});
  test::PushScalar(ctx, 1);
  ASSERT_EQ(ComputeArcTangent2(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(SameValues(v.re, {std::atan2(1.0, 1.0), std::atan2(2.0, 1.0)}));
  DropValues(ctx, 0, 1);
  test::PushComplex(ctx, 1, 5);
  test::PushScalar(ctx, 1);
  ASSERT_EQ(ComputeArcTangent2(ctx), kOk);
  v = ReadArray(ctx);
  EXPECT_TRUE(v.im.empty());
  EXPECT_TRUE(SameValues(v.re, {std::atan2(1.0, 1.0)}));
  DropValues(ctx, 0, 1);
  // Both hold six elements, so the refusal rests on the dimensions. The operands stay on the stack
  // and are dropped together.
  test::PushDoubles(ctx, 2, 3, {1, 1, 1, 1, 1, 1});
  test::PushDoubles(ctx, 3, 2, {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(ComputeArcTangent2(ctx), kIncompSize);
  DropValues(ctx, 0, 2);
  test::PushInt<int8_t>(ctx, 1);
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ComputeArcTangent2(ctx), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 2);
}

TEST_F(ElementaryFunctionsTest, HandlerRowsNameTheirBuiltins) {
  for (const CoreHandlerRow& row : kElementaryFunctionHandlerRows) {
    EXPECT_NE(FindCoreRecordByOpcode(row.opcode), nullptr) << row.opcode;
  }
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpAcoth)->name, "acoth");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpRealsqrt)->name, "realsqrt");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpFix)->name, "fix");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpSinc)->name, "sinc");
  // The table size is pinned, so adding or removing a row means changing this number too.
  EXPECT_EQ(std::size(kElementaryFunctionHandlerRows), 39u);
}

}  // namespace
}  // namespace qel
