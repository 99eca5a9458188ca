// The matrix power operator.
#include "lib/core/matrix_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/value/error_codes.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Raises a base to an exponent on the engine's value stack and checks the return code, the result
// and the stack depth. The cases cover matrix to integer, scalar to scalar and scalar to matrix,
// then refused operands, non-double classes, a full data area and dispatch through the opcode
// table. Power pushes the base first, so the exponent lies on top when RaiseMatrixPower runs. The
// tests of a fixture share one stack per test, so a loop has to drop what a case leaves before the
// next one starts.
class MatrixPowerTest : public test::LinalgTest {
 protected:
  // Pushes base and exponent, raises, and returns the code.
  int Power(const Mat& base, const Mat& exponent) {
    test::Push(ctx, base);
    test::Push(ctx, exponent);
    return RaiseMatrixPower(ctx);
  }
};

struct IntegerCase {
  const char* name;
  Mat base;
  double exponent;
  Mat expect;
};

TEST_F(MatrixPowerTest, IntegerPowersOfMatrices) {
  // Powers of [1 1; 0 1] are [1 k; 0 1], which gives 5 and -2 in the corner. The complex base is
  // iI + N with N*N = 0, so its square is -I + 2iN: real plane -1, 0, 0, -1 and imaginary plane 0,
  // 2, 0, 0.
  const IntegerCase cases[] = {
      {"fifth power", Mat::Real(2, 2, {1, 1, 0, 1}), 5, Mat::Real(2, 2, {1, 5, 0, 1})},
      {"inverse squared", Mat::Real(2, 2, {1, 1, 0, 1}), -2, Mat::Real(2, 2, {1, -2, 0, 1})},
      {"zeroth power", Mat::Real(2, 2, {2, 0, 0, 3}), 0, Mat::Identity(2)},
      {"first power", Mat::Real(2, 2, {2, 7, 1, 3}), 1, Mat::Real(2, 2, {2, 7, 1, 3})},
      {"complex square", Mat::Complex(2, 2, {0, 1, 0, 0}, {1, 0, 0, 1}),
       2, Mat::Complex(2, 2, {-1, 0, 0, -1}, {0, 2, 0, 0})},
  };
  for (const IntegerCase& c : cases) {
    ASSERT_EQ(Power(c.base, Mat::Real(1, 1, {c.exponent})), 0) << c.name;
    // Two operands went in and one result must have taken their place.
    ASSERT_EQ(Depth(), 1) << c.name;
    EXPECT_LT(test::MaxDiff(test::Read(ctx), c.expect), 1e-14) << c.name;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(MatrixPowerTest, SquareAndMultiplyMatchesRepeatedProducts) {
  for (bool complex : {false, true}) {
    const Mat a = test::RandomMat(6, 6, 17, complex);
    Mat expect = Mat::Identity(6);
    // 13 is 1101 in binary, so the exponent has both a set and a clear bit below its top one, and
    // squaring with and without an extra multiplication is exercised.
    for (int k = 0; k < 13; ++k) expect = expect * a;
    ASSERT_EQ(Power(a, Mat::Real(1, 1, {13})), 0);
    // The two ways multiply in a different order and round differently, so the bound is relative
    // to the largest entry.
    EXPECT_LT(test::MaxDiff(test::Read(ctx), expect), 1e-12 * test::MaxAbs(expect));
    DropValues(ctx, 0, 1);
  }
}

struct ErrorCase {
  const char* name;
  Mat base;
  Mat exponent;
  int code;
};

TEST_F(MatrixPowerTest, UnsupportedPowersFail) {
  const Mat a = Mat::Real(2, 2, {1, 2, 3, 4});
  // Each case breaks one condition. The complex exponent 2 + 1i has an integer real part, so its
  // imaginary part alone must cause the refusal.
  const ErrorCase cases[] = {
      {"non-integer exponent", a, Mat::Real(1, 1, {0.5}), kNotSupported},
      {"exponent beyond 1023", a, Mat::Real(1, 1, {1024}), kNotSupported},
      {"matrix exponent", a, a, kNotSupported},
      {"complex exponent", a, Mat::Complex(1, 1, {2}, {1}), kNotSupported},
      {"non-square base", Mat::Real(1, 3, {1, 2, 3}), Mat::Real(1, 1, {2}), kNonSquareSize},
      {"non-square exponent", Mat::Real(1, 1, {2}), Mat::Real(1, 2, {1, 2}), kNonSquareSize},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Power(c.base, c.exponent), c.code) << c.name;
    // Drops by the actual depth, so the loop does not depend on what a refused call leaves behind.
    DropValues(ctx, 0, Depth());
  }
}

struct ScalarCase {
  const char* name;
  Cd base;
  Cd exponent;
  Cd expect;
  double tolerance;
};

TEST_F(MatrixPowerTest, ScalarPowers) {
  // The principal cube root of -8 is 2*exp(i*pi/3) = 1 + sqrt(3)i, not -2. A tolerance of 0
  // demands the exact value, as for (-2)^3 = -8.
  const ScalarCase cases[] = {
      {"cube root of -8", {-8, 0}, {1.0 / 3, 0}, {1, std::sqrt(3.0)}, 1e-14},
      {"odd power of a negative base", {-2, 0}, {3, 0}, {-8, 0}, 0},
      {"square", {2, 0}, {2, 0}, {4, 0}, 0},
      {"complex square", {1, 1}, {2, 0}, {0, 2}, 1e-15},
      {"i squared", {0, 1}, {2, 0}, {-1, 0}, 1e-15},
  };
  for (const ScalarCase& c : cases) {
    // A base without an imaginary part is pushed as a real matrix, so that negative real bases
    // such as -8 arrive as real operands and still have to yield a complex result where needed.
    const Mat b = c.base.imag() != 0 ? Mat::Complex(1, 1, {c.base.real()}, {c.base.imag()})
                                     : Mat::Real(1, 1, {c.base.real()});
    ASSERT_EQ(Power(b, Mat::Real(1, 1, {c.exponent.real()})), 0) << c.name;
    const Mat r = test::Read(ctx);
    // Less-or-equal is needed here: with a tolerance of 0 a strict comparison would fail even on
    // an exact result.
    EXPECT_LE(std::abs(r.a[0] - c.expect), c.tolerance) << c.name;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(MatrixPowerTest, ScalarBaseRaisedToAMatrix) {
  ASSERT_EQ(Power(Mat::Real(1, 1, {2}), Mat::Real(2, 2, {1, 0, 0, 2})), 0);
  Mat r = test::Read(ctx);
  EXPECT_FALSE(r.complex);
  EXPECT_LT(test::MaxDiff(r, Mat::Real(2, 2, {2, 0, 0, 4})), 1e-14);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(Power(Mat::Real(1, 1, {-2}), Mat::Identity(2)), 0);
  r = test::Read(ctx);
  EXPECT_TRUE(r.complex);
  EXPECT_LT(test::MaxDiff(r, Mat::Real(2, 2, {-2, 0, 0, -2})), 1e-14);
  EXPECT_EQ(Depth(), 1);
}

TEST_F(MatrixPowerTest, EmptyOperands) {
  // An empty base or an empty exponent gives an empty result in place of both operands, not an
  // error.
  ASSERT_EQ(Power(Mat(0, 0), Mat::Real(1, 1, {3})), 0);
  EXPECT_EQ(test::Read(ctx).rows, 0);
  EXPECT_EQ(Depth(), 1);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(Power(Mat::Real(1, 1, {3}), Mat(0, 0)), 0);
  EXPECT_EQ(test::Read(ctx).rows, 0);
  EXPECT_EQ(Depth(), 1);
}

TEST_F(MatrixPowerTest, IntegerOperandsAskForTheDoubleRetry) {
  int8_t* p = nullptr;
  const int32_t dims[2] = {1, 1};
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, false, reinterpret_cast<void**>(&p)), 0);
  *p = 2;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, false, reinterpret_cast<void**>(&p)), 0);
  *p = 3;
  // Two int8 scalars are not raised here; the code returned asks for another attempt with doubles.
  EXPECT_EQ(RaiseMatrixPower(ctx), kWrongTypeRetry);
}

TEST_F(MatrixPowerTest, SingleMatrixPowerIsNotTakenElementWise) {
  // A single 2 x 2 base with a scalar exponent asks for the double retry
  // rather than squaring each element.
  float* re = nullptr;
  const int32_t dims[2] = {2, 2};
  ASSERT_EQ(PushNdSingleArray(ctx, 2, dims, &re, nullptr), 0);
  // The base is [1 1; 0 1]. Its matrix square is [1 2; 0 1], while squaring each element would
  // leave it unchanged and so give a wrong answer that looks plausible.
  re[0] = 1;
  re[1] = 1;
  re[2] = 0;
  re[3] = 1;
  test::PushScalar(ctx, 2);
  EXPECT_EQ(RaiseMatrixPower(ctx), kWrongTypeRetry);
  // Both operands are still on the stack after the retry code, so two values are dropped.
  DropValues(ctx, 0, 2);
  // Two single scalars stay element-wise.
  const int32_t one[2] = {1, 1};
  ASSERT_EQ(PushNdSingleArray(ctx, 2, one, &re, nullptr), 0);
  re[0] = 3;
  ASSERT_EQ(PushNdSingleArray(ctx, 2, one, &re, nullptr), 0);
  re[0] = 2;
  ASSERT_EQ(RaiseMatrixPower(ctx), 0);
  float* out = nullptr;
  ASSERT_EQ(GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, &out, nullptr), 0);
  // The result is read back as single: 3^2 = 9.
  EXPECT_EQ(out[0], 9);
}

TEST_F(MatrixPowerTest, NoRoomForTheScratchMatricesGivesDataOverflow) {
  int32_t bytes = 0;
  GetFreeDataSpace(ctx, &bytes, nullptr);
  const int32_t n = 40;
  const int32_t freeCells = bytes / 8;
  // Leave room for A and less than its two scratch copies.
  double* filler = nullptr;
  // The filler leaves 3*1600 - 10 = 4790 cells. The base takes 1600 and the exponent 1, so at most
  // 3189 remain where two scratch copies need 3200.
  ASSERT_EQ(PushNewMatrix(ctx, 1, freeCells - n * n - 2 * n * n + 10, &filler, nullptr), 0);
  test::Push(ctx, test::RandomMat(n, n, 4));
  test::PushScalar(ctx, 3);
  EXPECT_EQ(RaiseMatrixPower(ctx), kDataOverflow);
}


TEST_F(MatrixPowerTest, OpcodeReachesTheHandler) {
  const CoreOpcodeEntry& entry = CoreOpcodeHandlers()[kOpMpower];
  ASSERT_EQ(entry.handler, MatrixPowerHandler);
  test::Push(ctx, Mat::Real(2, 2, {1, 1, 0, 1}));
  test::PushScalar(ctx, 3);
  // Calls through the table entry with its own selector, two inputs and one output, as opposed to
  // calling RaiseMatrixPower directly.
  ASSERT_EQ(entry.handler(ctx, entry.selector, 2, 1), 0);
  EXPECT_EQ(test::MaxDiff(test::Read(ctx), Mat::Real(2, 2, {1, 3, 0, 1})), 0);
}

}  // namespace
}  // namespace qel
