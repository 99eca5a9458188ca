// Matrix product, divisions, inv and det through their handlers; the
// product kernels against the plain triple loop, bit for bit.
#include "lib/core/matrix_product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/interp/abort_polling.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "lib/core/matrix_power.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/abort_host.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::ReadArray;
using test::SameValues;

// Pushes operands on an engine's value stack, runs products, divisions, inverses and determinants,
// and checks the code, the result on top and the depth; the kernels are also called directly and
// compared bit for bit with plain loops. Matrices are stored by rows, and a complex one keeps its
// whole real plane before the imaginary plane. In ReadArray, index 0 is the top value. Later tests
// install an abort callback, refuse requests for room or replace the BLAS entry, to see when a
// handler stops and what it leaves on the stack.
class MatrixProductTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: ctx comes from engine_, and base_
  // reads ctx, so the order of these three must stay.
  test::TestEngine engine_{8 << 20};
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  // Counts the values pushed since the fixture was built, whatever the engine itself keeps below
  // base_.
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
};

// The plain triple loop the kernel must match bit for bit.
void NaiveReal(int m, int n, int l, const double* a, const double* b, double* c) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < l; ++j) {
      double s = 0;
      // Terms are added to one running sum with k ascending. Any other grouping could round
      // differently and break the bitwise comparison. With n = 0 the loop adds nothing and the
      // cell is 0.
      for (int k = 0; k < n; ++k) s += a[int64_t{i} * n + k] * b[int64_t{k} * l + j];
      c[int64_t{i} * l + j] = s;
    }
  }
}

void NaiveComplex(int m, int n, int l, const double* a, const double* b, double* c) {
  // The imaginary planes start right after the real ones: m*n doubles into a, n*l into b and m*l
  // into c.
  const double* ai = a + int64_t{m} * n;
  const double* bi = b + int64_t{n} * l;
  double* ci = c + int64_t{m} * l;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < l; ++j) {
      double sr = 0;
      double si = 0;
      for (int k = 0; k < n; ++k) {
        double xr = a[i * n + k];
        double xi = ai[i * n + k];
        double yr = b[k * l + j];
        double yi = bi[k * l + j];
        // The difference of the two products is formed first and then added to the sum. Adding xr
        // * yr and subtracting xi * yi one after the other could give other last bits.
        sr += xr * yr - xi * yi;
        si += xr * yi + xi * yr;
      }
      c[i * l + j] = sr;
      ci[i * l + j] = si;
    }
  }
}

// The generator is passed by reference, so successive calls continue one seeded sequence: operands
// differ from each other yet repeat from run to run.
std::vector<double> Random(std::mt19937& gen, int64_t count) {
  std::uniform_real_distribution<double> dist(-1, 1);
  std::vector<double> v(static_cast<size_t>(count));
  for (double& x : v) x = dist(gen);
  return v;
}

// Sizes that cross the tile edges and the panel boundaries (256).
TEST(MatrixProductKernelTest, KernelsKeepTheSummationOrderExactly) {
  struct Size {
    int m, n, l;
  };
  // 513 is two panels of 256 and one more, 262 is one panel and 6, and 300 crosses a single
  // boundary. The case with inner dimension 0 must produce zeros, not leave the output alone.
  const Size sizes[] = {{1, 1, 1}, {7, 13, 9}, {6, 4, 8}, {5, 300, 3}, {37, 513, 262}, {1, 0, 4}, {9, 1, 300}};
  std::mt19937 gen(3);
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << "x" << s.l);
    // Buffers are sized for two planes, so the same numbers serve the real kernel, which reads the
    // first half, and the complex kernels, which read both.
    std::vector<double> a = Random(gen, 2 * int64_t{s.m} * s.n);
    std::vector<double> b = Random(gen, 2 * int64_t{s.n} * s.l);
    std::vector<double> expect(2 * static_cast<size_t>(s.m) * s.l, 0.0);
    // The output starts as ones rather than zeros, so a kernel that skips a cell or adds to what
    // was there is caught, also when the inner dimension is 0.
    std::vector<double> got(2 * static_cast<size_t>(s.m) * s.l, 1.0);
    NaiveReal(s.m, s.n, s.l, a.data(), b.data(), expect.data());
    MultiplyRealMatrixKernel(s.m, s.n, s.l, a.data(), b.data(), got.data());
    // Comparing bytes tells +0 from -0, which == does not. Only m*l doubles are compared, because
    // the real kernel fills one plane.
    EXPECT_EQ(std::memcmp(expect.data(), got.data(), sizeof(double) * s.m * s.l), 0);
    NaiveComplex(s.m, s.n, s.l, a.data(), b.data(), expect.data());
    MultiplyComplexMatrixKernel(s.m, s.n, s.l, a.data(), b.data(), got.data());
    EXPECT_EQ(std::memcmp(expect.data(), got.data(), expect.size() * sizeof(double)), 0);
    // By bands of rows (the largest size makes bands of three), each band
    // at its rows of both planes.
    std::fill(got.begin(), got.end(), 1.0);
    MultiplyComplexMatrixBands(s.m, s.n, s.l, a.data(), b.data(), got.data(), nullptr);
    EXPECT_EQ(std::memcmp(expect.data(), got.data(), expect.size() * sizeof(double)), 0);
  }
}

// An empty leftIm or rightIm stands for a real operand. The expected imaginary plane is compared
// by length as well, so a complex result with a zero plane does not pass for a real one.
struct ProductCase {
  const char* name;
  int32_t op;  // kOpMtimes, kOpMrdivide, kOpMldivide
  std::vector<int32_t> leftDims;
  std::vector<double> left;
  std::vector<double> leftIm;
  std::vector<int32_t> rightDims;
  std::vector<double> right;
  std::vector<double> rightIm;
  std::vector<int32_t> dims;
  std::vector<double> re;
  std::vector<double> im;  // empty: a real result
};

// Equal, or within rounding of a solve.
bool Near(double x, double y) { return x == y || std::fabs(x - y) <= 1e-14; }

// Any code other than the product and right division runs left division, so a new operator in the
// table needs its own case here.
int RunOperator(EngineContext* ctx, int32_t op) {
  switch (op) {
    case kOpMtimes: return MultiplyMatrices(ctx);
    case kOpMrdivide: return DivideMatricesRight(ctx);
    default: return DivideMatricesLeft(ctx);
  }
}

TEST_F(MatrixProductTest, ProductsAndDivisionsGiveTheirResults) {
  // For the left division, [1 2; 3 4] * [-4; 4.5] gives back [5; 6]. The complex quotient is
  // (1+2i)/(3+4i) = (11+2i)/25 = 0.44 + 0.08i. With the infinite imaginary part, treating the real
  // factor 2 as 2 + 0i would bring in 0 * Inf = NaN, so the real scalar has to multiply each plane
  // by itself. A 0 x 0 left operand gives 0 x 0 even though the inner dimensions 0 and 2 differ.
  const ProductCase cases[] = {
      {"matrix times column", kOpMtimes, {2, 2}, {1, 2, 3, 4}, {}, {2, 1}, {5, 6}, {}, {2, 1},
       {17, 39}, {}},
      {"row times column", kOpMtimes, {1, 3}, {1, 2, 3}, {}, {3, 1}, {4, 5, 6}, {}, {1, 1},
       {32}, {}},
      {"complex times real", kOpMtimes, {1, 2}, {1, 0}, {0, 1}, {2, 1}, {2, 3}, {}, {1, 1},
       {2}, {3}},
      {"real scalars", kOpMtimes, {1, 1}, {3}, {}, {1, 1}, {4}, {}, {1, 1}, {12}, {}},
      {"complex scalars", kOpMtimes, {1, 1}, {1}, {2}, {1, 1}, {3}, {4}, {1, 1}, {-5}, {10}},
      {"real scalar times infinite imaginary part", kOpMtimes, {1, 1}, {2}, {}, {1, 1}, {1},
       {kInf}, {1, 1}, {2}, {kInf}},
      {"scalar times matrix", kOpMtimes, {1, 1}, {2}, {}, {2, 2}, {1, 2, 3, 4}, {}, {2, 2},
       {2, 4, 6, 8}, {}},
      {"empty rows first", kOpMtimes, {0, 0}, {}, {}, {2, 2}, {1, 1, 1, 1}, {}, {0, 0}, {}, {}},
      {"left division", kOpMldivide, {2, 2}, {1, 2, 3, 4}, {}, {2, 1}, {5, 6}, {}, {2, 1},
       {-4, 4.5}, {}},
      {"right division", kOpMrdivide, {1, 2}, {5, 6}, {}, {2, 2}, {1, 2, 3, 4}, {}, {1, 2},
       {-1, 2}, {}},
      {"complex dividend, both planes solved", kOpMrdivide, {1, 2}, {1, 2}, {1, 0}, {2, 2},
       {1, 2, 3, 4}, {}, {1, 2}, {1, 0}, {-2, 1}},
      {"complex divisor, real dividend", kOpMldivide, {2, 2}, {1, 0, 0, 1}, {1, 0, 0, 0}, {2, 1},
       {2, 3}, {}, {2, 1}, {1, 3}, {-1, 0}},
      {"complex right divisor, real dividend", kOpMrdivide, {1, 2}, {2, 3}, {}, {2, 2},
       {1, 0, 0, 1}, {1, 0, 0, 0}, {1, 2}, {1, 3}, {-1, 0}},
      {"complex scalar quotient", kOpMrdivide, {1, 1}, {1}, {2}, {1, 1}, {3}, {4}, {1, 1},
       {0.44}, {0.08}},
      {"left scalar quotient", kOpMldivide, {1, 1}, {2}, {}, {1, 1}, {4}, {2}, {1, 1}, {2}, {1}},
      {"matrix by scalar", kOpMrdivide, {1, 2}, {2, 4}, {}, {1, 1}, {2}, {}, {1, 2}, {1, 2}, {}},
      {"empty dividend", kOpMrdivide, {0, 0}, {}, {}, {2, 2}, {1, 2, 3, 4}, {}, {0, 0}, {}, {}},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 42);  // must survive below
    test::PushNdDoubles(ctx, c.leftDims, c.left, c.leftIm);
    test::PushNdDoubles(ctx, c.rightDims, c.right, c.rightIm);
    ASSERT_EQ(RunOperator(ctx, c.op), kOk);
    // The 42 pushed first and the one result: both operands must be gone.
    ASSERT_EQ(Depth(), 2);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "double");
    EXPECT_EQ(v.dims, c.dims);
    ASSERT_EQ(v.re.size(), c.re.size());
    for (size_t k = 0; k < c.re.size(); ++k) EXPECT_TRUE(Near(v.re[k], c.re[k])) << v.re[k];
    ASSERT_EQ(v.im.size(), c.im.size());
    // The expected kInf passes through the equality test in Near; the difference Inf - Inf is NaN
    // and would fail the tolerance.
    for (size_t k = 0; k < c.im.size(); ++k) EXPECT_TRUE(Near(v.im[k], c.im[k])) << v.im[k];
    EXPECT_TRUE(SameValues(ReadArray(ctx, 1).re, {42}));
    DropValues(ctx, 0, 2);
  }
}

TEST_F(MatrixProductTest, ProductOfNonDoubleOperands) {
  // int8 matrices have no matrix product.
  test::PushInts<int8_t>(ctx, {2, 2}, {1, 2, 3, 4});
  test::PushInts<int8_t>(ctx, {2, 2}, {1, 2, 3, 4});
  // Neither operand is a scalar, so the element-wise route is closed. The refused call leaves both
  // operands, which are then dropped.
  EXPECT_EQ(MultiplyMatrices(ctx), kBadSize);
  DropValues(ctx, 0, 2);
  // A scalar operand makes it the element-wise product in the common class.
  test::PushScalar(ctx, 2);
  test::PushInts<int8_t>(ctx, {1, 2}, {1, 2});
  ASSERT_EQ(MultiplyMatrices(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_TRUE(SameValues(v.re, {2, 4}));
  DropValues(ctx, 0, 1);
  // A list has no product at all.
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  test::PushScalar(ctx, 2);
  // A list is refused with the retry code, unlike the int8 matrices, which get a size error.
  EXPECT_EQ(MultiplyMatrices(ctx), kWrongTypeRetry);
  DropValues(ctx, 0, 2);
  // Division by a non-scalar integer matrix.
  test::PushScalar(ctx, 2);
  test::PushInts<int8_t>(ctx, {1, 2}, {1, 2});
  // A scalar dividend does not make this element-wise: the divisor is a 1 x 2 matrix, and what a
  // product accepts is refused in a division.
  EXPECT_EQ(DivideMatricesRight(ctx), kBadSize);
  EXPECT_EQ(Depth(), 2);
}

struct FailureCase {
  const char* name;
  int32_t op;
  std::vector<int32_t> leftDims;
  std::vector<int32_t> rightDims;
  int code;
};

TEST_F(MatrixProductTest, SizeErrorsLeaveTheOperands) {
  // In the two pinv cases the shared dimension does match, 3 columns on both sides and then 2 rows
  // on both sides, so the shape of the divisor and the absence of a pinv function decide the code.
  const FailureCase cases[] = {
      {"inner dimensions differ", kOpMtimes, {1, 2}, {1, 2}, kIncompSize},
      {"left divisor, wrong rows", kOpMldivide, {2, 2}, {1, 1}, kIncompSize},
      {"right divisor, wrong columns", kOpMrdivide, {1, 3}, {2, 2}, kIncompSize},
      {"non-square right divisor without pinv", kOpMrdivide, {1, 3}, {2, 3}, kNonSquareSize},
      {"non-square left divisor without pinv", kOpMldivide, {2, 3}, {2, 1}, kNonSquareSize},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The element count is taken from the dims and widened before multiplying. The values are all
    // ones, since the cases differ in shape alone.
    int64_t leftCount = int64_t{c.leftDims[0]} * c.leftDims[1];
    int64_t rightCount = int64_t{c.rightDims[0]} * c.rightDims[1];
    test::PushNdDoubles(ctx, c.leftDims, std::vector<double>(leftCount, 1.0));
    test::PushNdDoubles(ctx, c.rightDims, std::vector<double>(rightCount, 1.0));
    EXPECT_EQ(RunOperator(ctx, c.op), c.code);
    EXPECT_EQ(Depth(), 2);
    // The right operand must still be on top with its own shape, which also shows that operands
    // exchanged or transposed during the attempt were put back.
    EXPECT_EQ(ReadArray(ctx).dims, c.rightDims);
    DropValues(ctx, 0, 2);
  }
}

TEST_F(MatrixProductTest, SingularDivisorGivesNonFiniteValuesWithoutError) {
  test::PushDoubles(ctx, 2, 2, {1, 2, 2, 4});
  test::PushDoubles(ctx, 2, 1, {1, 2});
  // The second row is twice the first, so elimination reaches a zero pivot. The call still
  // succeeds, and the division by zero shows up in the values.
  ASSERT_EQ(DivideMatricesLeft(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  // One non-finite element is enough: which of the two becomes Inf or NaN is left open.
  EXPECT_FALSE(std::isfinite(v.re[0]) && std::isfinite(v.re[1]));
}

// A stand-in "pinv" library function: the transpose, enough to show which
// operand went through it.
int TransposeAsPseudoInverse(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t) {
  // Refuses other argument counts, so the test also checks that the division calls pinv with one
  // input and one output.
  if (nin != 1 || nout != 1) return kBadArg;
  return TransposeTopValue(ctx);
}

TEST(MatrixProductPinvTest, NonSquareDivisorsGoThroughPinvByName) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // The table is passed without a length, so the last record, with its null function, marks the
  // end.
  static const LibraryFunctionRecord kTable[] = {
      {TransposeAsPseudoInverse, 0, 0, "pinv", 1, 1, 1, 1},
      {nullptr, 0, 0, "", 0, 0, 0, 0},
  };
  ASSERT_EQ(RegisterLibraryTable(ctx, kTable, false), kOk);
  int32_t base = ctx->descTop;
  // [1 2 3] / [1 2 3; 4 5 6] = [1 2 3] * [1 4; 2 5; 3 6] = [14 32].
  test::PushDoubles(ctx, 1, 3, {1, 2, 3});
  test::PushDoubles(ctx, 2, 3, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(DivideMatricesRight(ctx), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {14, 32}));
  DropValues(ctx, 0, 1);
  // [1 2 3; 4 5 6] \ [1; 2] = [1 4; 2 5; 3 6] * [1; 2] = [9; 12; 15].
  test::PushDoubles(ctx, 2, 3, {1, 2, 3, 4, 5, 6});
  test::PushDoubles(ctx, 2, 1, {1, 2});
  ASSERT_EQ(DivideMatricesLeft(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(SameValues(v.re, {9, 12, 15}));
  DropValues(ctx, 0, 1);
  // Back at the starting level, so the call by name left no extra value behind.
  EXPECT_EQ(ctx->descTop, base);
}

TEST_F(MatrixProductTest, InverseAndDeterminant) {
  // The inverse flag chooses the function under test. An empty expectIm means the result must be
  // real.
  struct Case {
    const char* name;
    bool inverse;
    std::vector<int32_t> dims;
    std::vector<double> re;
    std::vector<double> im;
    std::vector<int32_t> expectDims;
    std::vector<double> expectRe;
    std::vector<double> expectIm;
  };
  // The inverse of 0 is Inf with a success code, and the determinant of an empty matrix is 1, the
  // empty product. diag(i, i) has determinant i*i = -1, whose imaginary part is zero, so the
  // result is expected as real; diag(1+i, 1) gives 1 + i and keeps its imaginary plane.
  const Case cases[] = {
      {"inv of a diagonal", true, {2, 2}, {2, 0, 0, 4}, {}, {2, 2}, {0.5, 0, 0, 0.25}, {}},
      {"inv of 0 is Inf", true, {1, 1}, {0}, {}, {1, 1}, {kInf}, {}},
      {"inv of a complex scalar", true, {1, 1}, {0}, {2}, {1, 1}, {0}, {-0.5}},
      {"inv of a complex matrix", true, {2, 2}, {0, 0, 0, 0}, {1, 0, 0, 2}, {2, 2},
       {0, 0, 0, 0}, {-1, 0, 0, -0.5}},
      {"inv of empty", true, {0, 0}, {}, {}, {0, 0}, {}, {}},
      {"det with one exchange", false, {2, 2}, {1, 2, 3, 4}, {}, {1, 1}, {-2}, {}},
      {"det of empty", false, {0, 0}, {}, {}, {1, 1}, {1}, {}},
      {"det of a scalar", false, {1, 1}, {7}, {}, {1, 1}, {7}, {}},
      {"complex det", false, {2, 2}, {0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1}, {-1}, {}},
      {"complex det with an imaginary part", false, {2, 2}, {1, 0, 0, 1}, {1, 0, 0, 0}, {1, 1},
       {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushNdDoubles(ctx, c.dims, c.re, c.im);
    ASSERT_EQ(c.inverse ? InvertSquareMatrix(ctx) : ComputeMatrixDeterminant(ctx), kOk);
    ASSERT_EQ(Depth(), 1);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, c.expectDims);
    EXPECT_TRUE(SameValues(v.re, c.expectRe));
    EXPECT_TRUE(SameValues(v.im, c.expectIm));
    DropValues(ctx, 0, 1);
  }
}

TEST_F(MatrixProductTest, SingularDeterminantIsNegativeZero) {
  test::PushDoubles(ctx, 2, 2, {1, 2, 2, 4});
  ASSERT_EQ(ComputeMatrixDeterminant(ctx), kOk);
  test::ArrayValue v = ReadArray(ctx);
  ASSERT_EQ(v.re.size(), 1u);
  EXPECT_EQ(v.re[0], 0);
  // With the larger pivot 2 moved up, the pivots are 2 and 2 - 0.5*4 = 0, and the sign change for
  // the row exchange turns 0 into -0. Since -0 == 0 holds, the sign bit needs its own check.
  EXPECT_TRUE(std::signbit(v.re[0]));
}

TEST_F(MatrixProductTest, InverseAndDeterminantRefuseTheirArguments) {
  test::PushDoubles(ctx, 2, 3, {1, 2, 3, 4, 5, 6});
  // The same 2 x 3 matrix gets a different code from each function. The second call relies on the
  // first having left its operand in place.
  EXPECT_EQ(InvertSquareMatrix(ctx), kNonSquareSize);
  EXPECT_EQ(ComputeMatrixDeterminant(ctx), kIncompSize);
  DropValues(ctx, 0, 1);
  test::PushInts<int8_t>(ctx, {2, 2}, {1, 0, 0, 1});
  EXPECT_EQ(InvertSquareMatrix(ctx), kWrongTypeRetry);
  EXPECT_EQ(ComputeMatrixDeterminant(ctx), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 1);
}

// The permutation vector lives above the descriptor stack's top: with no
// room left there, a solve fails with 1 and changes nothing.
TEST_F(MatrixProductTest, NoRoomForThePivotOrderGivesStackOverflow) {
  test::PushDoubles(ctx, 2, 2, {1, 2, 3, 4});
  test::PushDoubles(ctx, 2, 1, {5, 6});
  int32_t capacity = ctx->descCapacity;
  // One free descriptor is too little for the row order of a 2 x 2 solve, while the two operands
  // already pushed are unaffected.
  ctx->descCapacity = ctx->descTop + 1;
  EXPECT_EQ(DivideMatricesLeft(ctx), kStackOverflow);
  EXPECT_EQ(Depth(), 2);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {5, 6}));
  DropValues(ctx, 0, 1);
  // The drop lowered descTop, so the limit is set again; otherwise the freed descriptor would
  // count as additional room.
  ctx->descCapacity = ctx->descTop + 1;
  EXPECT_EQ(ComputeMatrixDeterminant(ctx), kStackOverflow);
  EXPECT_EQ(InvertSquareMatrix(ctx), kStackOverflow);
  // The true capacity goes back before the engine is used any further.
  ctx->descCapacity = capacity;
  EXPECT_EQ(Depth(), 1);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {1, 2, 3, 4}));
}

// Right division by a complex divisor gives a real dividend its imaginary
// plane by moving the divisor up; without room it fails with 3 and the
// operands stay as they were.
TEST(MatrixProductRoomTest, ComplexDivisorWithoutRoomLeavesTheOperands) {
  test::TestEngine engine(1 << 16);
  EngineContext* ctx = engine.ctx();
  Cell* free = nullptr;
  int32_t bytes = 0;
  GetFreeDataSpace(ctx, &bytes, &free);
  // A complex 2 x 2 divisor takes 4 real and 4 imaginary cells.
  const int32_t divisorCells = 8;
  // A dividend of the right width but no room for its imaginary plane.
  const int32_t rows = (bytes / 8 - divisorCells) / 2;
  test::PushDoubles(ctx, rows, 2, std::vector<double>(int64_t{rows} * 2, 3.0));
  test::PushDoubles(ctx, 2, 2, {1, 0, 0, 1}, {1, 0, 0, 0});
  GetFreeDataSpace(ctx, &bytes, &free);
  // Guards the premise of the test: the free room left must be smaller than the imaginary plane.
  ASSERT_LT(bytes / 8, rows * 2);
  EXPECT_EQ(DivideMatricesRight(ctx), kDataOverflow);
  EXPECT_EQ(ReadArray(ctx, 1).cls, "double");
  // The dividend must not have been left half converted: it is still real, and the divisor on top
  // is still complex.
  EXPECT_FALSE(ReadArray(ctx, 1).complex);
  EXPECT_TRUE(ReadArray(ctx).complex);
}

using test::AbortHost;
using test::AnswerAbort;

// n x n values in [-1, 1) with n on the diagonal: every solve is sound.
std::vector<double> Dominant(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1, 1);
  std::vector<double> a(static_cast<size_t>(n) * n);
  for (double& x : a) x = dist(gen);
  // A diagonal entry is at least n - 1 in size, while the other n - 1 entries of its row are at
  // most 1 each, which keeps the pivots away from zero.
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] += n;
  return a;
}

void PushDominant(EngineContext* ctx, int32_t n, bool complex, uint32_t seed) {
  // The imaginary plane takes the next seed. Callers that push two complex matrices with seeds 1
  // and 3 therefore use 1, 2, 3 and 4 and repeat no plane.
  test::PushDoubles(ctx, n, n, Dominant(n, seed),
                    complex ? Dominant(n, seed + 1) : std::vector<double>{});
}

// Divisions, inverses, determinants, products and powers of large matrices
// ran to their end, seconds to minutes, whatever the user pressed. Each now
// asks the host along the way; when it says stop the operation ends at its
// first answer with kHalted and leaves no result above its operands.
TEST(MatrixProductAbortTest, LargeOperationsRanToTheirEndWhateverTheUserPressed) {
  test::TestEngine engine(64 << 20);
  EngineContext* ctx = engine.ctx();
  const int32_t base = ctx->descTop;
  auto depth = [&] { return ValuesAbove(ctx, base); };
  // The right operand: none, an n x n matrix, a column of ones or the
  // exponent 7.
  enum class Right { kNone, kReal, kComplex, kColumn, kSeven };
  struct Case {
    const char* name;
    int32_t n;
    bool leftComplex;
    Right right;
    int (*run)(EngineContext*);
  };
  // The sizes must be large enough for at least one poll, which the quiet run below confirms;
  // shrinking them can make a case fail. Complex cases are smaller because a complex
  // multiplication takes several real ones.
  const Case cases[] = {
      {"A \\ B, real", 300, false, Right::kReal, DivideMatricesLeft},
      {"A \\ b, complex A", 160, true, Right::kColumn, DivideMatricesLeft},
      {"B / A, real", 300, false, Right::kReal, DivideMatricesRight},
      {"B / A, complex", 160, true, Right::kComplex, DivideMatricesRight},
      {"inv, real", 300, false, Right::kNone, InvertSquareMatrix},
      {"inv, complex", 160, true, Right::kNone, InvertSquareMatrix},
      {"det, real", 400, false, Right::kNone, ComputeMatrixDeterminant},
      {"det, complex", 200, true, Right::kNone, ComputeMatrixDeterminant},
      {"A * B, real", 250, false, Right::kReal, MultiplyMatrices},
      {"A * B, complex times real", 200, true, Right::kReal, MultiplyMatrices},
      {"A * B, both complex", 200, true, Right::kComplex, MultiplyMatrices},
      {"A ^ 7, real", 200, false, Right::kSeven, RaiseMatrixPower},
      {"A ^ 7, complex", 100, true, Right::kSeven, RaiseMatrixPower},
  };
  // The left operand goes first, so for right division the matrix on top is the divisor.
  auto push = [&](const Case& c) {
    PushDominant(ctx, c.n, c.leftComplex, 1);
    switch (c.right) {
      case Right::kNone: break;
      case Right::kReal: PushDominant(ctx, c.n, false, 3); break;
      case Right::kComplex: PushDominant(ctx, c.n, true, 3); break;
      case Right::kColumn: test::PushDoubles(ctx, c.n, 1, std::vector<double>(c.n, 1.0)); break;
      case Right::kSeven: test::PushScalar(ctx, 7); break;
    }
  };
  for (const Case& c : cases) {
    // This first run answers no request to stop: it shows that the operation polls and still
    // finishes with a single result.
    AbortHost quiet;
    SetAbortCallback(ctx, AnswerAbort, &quiet);
    push(c);
    EXPECT_EQ(c.run(ctx), kOk) << c.name;
    EXPECT_GE(quiet.polls, 1) << c.name;
    EXPECT_EQ(depth(), 1) << c.name;
    DropValues(ctx, 0, depth());

    // The same operands again, with a host that says stop at its first answer.
    AbortHost stopping{.stopAt = 1};
    SetAbortCallback(ctx, AnswerAbort, &stopping);
    push(c);
    EXPECT_EQ(c.run(ctx), kHalted) << c.name;
    // Exactly one poll means that the handler did not go on working and ask again after being told
    // to stop.
    EXPECT_EQ(stopping.polls, 1) << c.name;
    // The bound is the number of operands pushed, one for inv and det and two otherwise, so a
    // leftover result or scratch value would exceed it.
    EXPECT_LE(depth(), c.right == Right::kNone ? 1 : 2) << c.name;
    DropValues(ctx, 0, depth());
  }
  // The callback still points at a host local to the last loop pass, so it is removed before the
  // engine can use it again.
  SetAbortCallback(ctx, nullptr, nullptr);
}

// A product of many more cells than its operands (a column times a row) is
// written where the operands stood: the result equals the kernel's, what
// lies below stays, the stack ends right after the result; a refused
// request for room, or a stop part way, leaves the operands as they came.
TEST(MatrixProductPlacementTest, OuterProductsTakeTheirOperandsPlace) {
  test::TestEngine engine(64 << 20);
  EngineContext* ctx = engine.ctx();
  const int32_t base = ctx->descTop;
  auto depth = [&] { return ValuesAbove(ctx, base); };
  struct Case {
    const char* name;
    int32_t m, n, l;
    bool leftComplex, rightComplex;
  };
  // The last case takes 800*2*800 = 1,280,000 steps, enough to reach a poll; the next largest,
  // 60*2*50 = 6000, is far smaller.
  const Case cases[] = {
      {"column times row", 40, 1, 30, false, false},
      {"complex column times row", 40, 1, 30, true, false},
      {"column times complex row", 9, 1, 700, false, true},
      {"both complex", 25, 1, 25, true, true},
      {"two columns times two rows", 60, 2, 50, false, false},
      {"two columns times two rows, more than a poll's work", 800, 2, 800, false, false},
  };
  std::mt19937 gen(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> below{7, 8, 9};
    const auto a = Random(gen, 2 * int64_t{c.m} * c.n);
    // Both planes are drawn whether or not the case is complex, so the random sequence does not
    // depend on the flags. Unused halves are cut off or zeroed below.
    const auto b = Random(gen, 2 * int64_t{c.n} * c.l);
    const int64_t aCount = int64_t{c.m} * c.n;
    const int64_t bCount = int64_t{c.n} * c.l;
    const std::vector<double> aRe(a.begin(), a.begin() + aCount);
    const std::vector<double> aIm = c.leftComplex ? std::vector<double>(a.begin() + aCount, a.end())
                                                  : std::vector<double>{};
    const std::vector<double> bRe(b.begin(), b.begin() + bCount);
    const std::vector<double> bIm = c.rightComplex
                                        ? std::vector<double>(b.begin() + bCount, b.end())
                                        : std::vector<double>{};
    auto push = [&] {
      test::PushDoubles(ctx, 1, 3, below);
      test::PushDoubles(ctx, c.m, c.n, aRe, aIm);
      test::PushDoubles(ctx, c.n, c.l, bRe, bIm);
    };
    // An ASSERT inside the lambda leaves the lambda, not the test. The right operand is index 0,
    // the left one index 1 and the sentinel row index 2.
    auto operandsAsTheyCame = [&] {
      ASSERT_EQ(depth(), 3);
      EXPECT_EQ(ReadArray(ctx, 1).re, aRe);
      EXPECT_EQ(ReadArray(ctx, 1).im, aIm);
      EXPECT_EQ(ReadArray(ctx, 0).re, bRe);
      EXPECT_EQ(ReadArray(ctx, 0).im, bIm);
      EXPECT_EQ(ReadArray(ctx, 2).re, below);
    };

    push();
    // Takes the cells of both operands off the current level to get the level just above the
    // sentinel row. For a real 40 x 1 by 1 x 30 product that is 40 + 30 = 70 cells.
    const int32_t dataBelow = ctx->dataUsed - static_cast<int32_t>(
        (aCount * (c.leftComplex ? 2 : 1)) + (bCount * (c.rightComplex ? 2 : 1)));
    // The refusal as it stands once it has begun: every request past the
    // room taken so far fails.
    RefuseRequestAfter(ctx, 1);
    ctx->requestsToRefusal = -1;
    EXPECT_TRUE(IsGrowthCode(MultiplyMatrices(ctx)));
    // Lifts the refusal again, since the same operands are to be multiplied for real below.
    RefuseRequestAfter(ctx, 0);
    operandsAsTheyCame();

    AbortHost stopping{.stopAt = 1};
    SetAbortCallback(ctx, AnswerAbort, &stopping);
    const int rc = MultiplyMatrices(ctx);
    SetAbortCallback(ctx, nullptr, nullptr);
    // Below this many steps the kernel does not poll, so the product has finished despite the
    // stopping host. From there on it must halt at the first poll with its operands intact, and is
    // then run again without a callback.
    if (int64_t{c.m} * c.n * c.l >= kStepsPerKernelPoll) {
      EXPECT_EQ(stopping.polls, 1);
      EXPECT_EQ(rc, kHalted);
      operandsAsTheyCame();
      ASSERT_EQ(MultiplyMatrices(ctx), kOk);
    } else {
      ASSERT_EQ(rc, kOk);
    }

    const bool complex = c.leftComplex || c.rightComplex;
    const int64_t count = int64_t{c.m} * c.l;
    std::vector<double> wideA(a), wideB(b);
    // NaiveComplex reads both planes of both operands, so the random imaginary half of a real
    // operand has to be zeroed before it can serve as reference.
    if (!c.leftComplex) std::fill(wideA.begin() + aCount, wideA.end(), 0.0);
    if (!c.rightComplex) std::fill(wideB.begin() + bCount, wideB.end(), 0.0);
    std::vector<double> expect(2 * static_cast<size_t>(count));
    if (complex) {
      NaiveComplex(c.m, c.n, c.l, wideA.data(), wideB.data(), expect.data());
    } else {
      NaiveReal(c.m, c.n, c.l, a.data(), b.data(), expect.data());
    }
    ASSERT_EQ(depth(), 2);
    const test::ArrayValue product = ReadArray(ctx);
    EXPECT_EQ(product.dims, (std::vector<int32_t>{c.m, c.l}));
    EXPECT_EQ(product.re, std::vector<double>(expect.begin(), expect.begin() + count));
    if (complex) {
      EXPECT_EQ(product.im, std::vector<double>(expect.begin() + count, expect.end()));
    }
    // The data level must be the sentinel's plus the result and nothing more: the 40 x 30 product
    // adds 1200 cells where its operands took 70, so no gap or scratch remains.
    EXPECT_EQ(ctx->dataUsed, dataBelow + count * (complex ? 2 : 1));
    EXPECT_EQ(ReadArray(ctx, 1).re, below);
    DropValues(ctx, 0, depth());
  }
}

// The products a host's BLAS was handed, by a counting stand-in that
// computes them as the kernel does.
int blasProducts = 0;
bool CountedBlasProduct(int32_t m, int32_t n, int32_t l, double alpha, const double* a, const double* b,
                        double beta, double* c) {
  ++blasProducts;
  // The product goes to a buffer of its own because c is an input too: its old values are needed
  // for the beta term.
  std::vector<double> ab(static_cast<size_t>(m) * l);
  MultiplyRealMatrixKernel(m, n, l, a, b, ab.data());
  for (size_t k = 0; k < ab.size(); ++k) c[k] = alpha * ab[k] + beta * c[k];
  return true;
}

// A product of a column by a row, made by the first picture of a surface
// or an image, opened the BLAS library (some 40 M instructions) for
// single multiplications: only products that sum go there, large ones of
// finite operands that are not all integers, and an outer product gives
// the kernel's elements bit for bit.
TEST(MatrixProductBlasTest, OuterProductsLeaveTheBlasClosed) {
  test::TestEngine engine(64 << 20);
  EngineContext* ctx = engine.ctx();
  const int32_t base = ctx->descTop;
  EngineServices services = *CoreEngineServices();
  services.blasMultiply = CountedBlasProduct;
  SetEngineServices(ctx, &services);
  struct Case {
    int32_t m, n, l;
    int blas;  // calls expected
  };
  // 60*60*60 is 216,000 steps and goes to the BLAS, while 500*1*500 is 250,000 and does not: the
  // inner dimension of 1 keeps it out, not its size. 30*30*30 = 27,000 sums terms but is too
  // small.
  const Case cases[] = {{500, 1, 500, 0}, {1, 1, 200000, 0}, {30, 30, 30, 0}, {500, 2, 500, 1}, {60, 60, 60, 1}};
  std::mt19937 gen(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << "x" << c.l);
    const std::vector<double> a = Random(gen, int64_t{c.m} * c.n);
    const std::vector<double> b = Random(gen, int64_t{c.n} * c.l);
    std::vector<double> expect(static_cast<size_t>(c.m) * c.l);
    MultiplyRealMatrixKernel(c.m, c.n, c.l, a.data(), b.data(), expect.data());
    // The counter is shared by all cases, so it is cleared before each product.
    blasProducts = 0;
    test::PushDoubles(ctx, c.m, c.n, a);
    test::PushDoubles(ctx, c.n, c.l, b);
    ASSERT_EQ(MultiplyMatrices(ctx), kOk);
    EXPECT_EQ(blasProducts, c.blas);
    EXPECT_EQ(ReadArray(ctx).re, expect);
    DropValues(ctx, 0, ValuesAbove(ctx, base));
  }
}

// Small operands in a loop, the usual case, ask the host next to never.
TEST_F(MatrixProductTest, SmallOperationsInALoopPollNextToNever) {
  AbortHost quiet;
  SetAbortCallback(ctx, AnswerAbort, &quiet);
  for (int i = 0; i < 1000; ++i) {
    PushDominant(ctx, 8, false, 1);
    PushDominant(ctx, 8, false, 2);
    // Each step feeds the next: the quotient becomes the left factor of the product, and the
    // product is inverted in place, so one value is left to drop.
    ASSERT_EQ(DivideMatricesLeft(ctx), kOk);
    PushDominant(ctx, 8, false, 3);
    ASSERT_EQ(MultiplyMatrices(ctx), kOk);
    ASSERT_EQ(InvertSquareMatrix(ctx), kOk);
    DropValues(ctx, 0, 1);
    // Complex products go by bands of rows as the real ones do.
    PushDominant(ctx, 8, true, 4);
    PushDominant(ctx, 8, true, 5);
    ASSERT_EQ(MultiplyMatrices(ctx), kOk);
    DropValues(ctx, 0, 1);
  }
  // One 8 x 8 product is just 512 steps, and over all 1000 rounds no call may reach the host.
  EXPECT_EQ(quiet.polls, 0);
  // The fixture's engine outlives the local host, so the callback is cleared before quiet goes out
  // of scope.
  SetAbortCallback(ctx, nullptr, nullptr);
}

TEST_F(MatrixProductTest, OpcodesReachTheHandlers) {
  const CoreOpcodeEntry* table = CoreOpcodeHandlers();
  for (int32_t op : {kOpMtimes, kOpMrdivide, kOpMldivide, kOpInv, kOpDet}) {
    // Checks that each operator has a handler at its own opcode; the name lookups below use the
    // separate record table.
    EXPECT_NE(table[op].handler, nullptr) << op;
  }
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpMrdivide)->name, "mrdivide");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpMldivide)->name, "mldivide");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpInv)->name, "inv");
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpDet)->name, "det");
  test::PushDoubles(ctx, 2, 2, {1, 2, 3, 4});
  test::PushDoubles(ctx, 2, 1, {5, 6});
  // Runs the entry with its own selector, two inputs and one output: 1*5 + 2*6 = 17 and 3*5 + 4*6
  // = 39.
  ASSERT_EQ(table[kOpMtimes].handler(ctx, table[kOpMtimes].selector, 2, 1), kOk);
  EXPECT_TRUE(SameValues(ReadArray(ctx).re, {17, 39}));
}

}  // namespace
}  // namespace qel
