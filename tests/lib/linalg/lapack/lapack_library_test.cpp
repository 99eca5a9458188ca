// The "!lapack" table: its records are pinned (compiled code calls them by
// position), a host registers it in front so that its names shadow the
// engine's, and the built-ins' own rules (argument checks, empty operands,
// hand-ons, special results) hold.
#include "lib/linalg/lapack/lapack_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "lib/linalg/linalg_library.h"
#include "tests/lib/linalg/lapack/lapack_test_support.h"

namespace qel {
namespace {

using test::Call;
using test::CallResult;
using test::Cd;
using test::FindFunctionByName;
using test::Mat;

struct Row {
  const char* name;
  LibraryFunction function;
  int narginMin;
  int narginMax;
  int nargoutMin;
  int nargoutMax;
  uintptr_t selector;
};

TEST(LapackLibraryTest, RecordOrderAndCountsArePinned) {
  const Row rows[] = {
      {"balance", LapackBalance, 1, 1, 1, 2, 0},     {"chol", LapackChol, 1, 1, 1, 1, 0},
      {"cond", LapackCondRank, 1, 1, 1, 1, 'c'},     {"det", LapackDet, 1, 1, 1, 1, 0},
      {"eig", LapackEig, 1, 2, 1, 2, 0},             {"hess", LapackHess, 1, 1, 1, 2, 0},
      {"inv", LapackInv, 1, 1, 1, 1, 0},             {"logm", LapackMatrixFunction, 1, 1, 1, 2, 'l'},
      {"lu", LapackLu, 1, 1, 1, 3, 0},               {"mldivide", LapackMldivide, 2, 2, 1, 1, 0},
      {"mrdivide", LapackMrdivide, 2, 2, 1, 1, 0},   {"orth", LapackOrth, 1, 1, 1, 1, 0},
      {"null", LapackNull, 1, 1, 1, 1, 0},           {"pinv", LapackPinv, 1, 65, 1, 1, 0},
      {"qr", LapackQr, 1, 2, 1, 3, 0},               {"qz", LapackQz, 2, 2, 1, 4, 0},
      {"rank", LapackCondRank, 1, 65, 1, 1, 'r'},     {"rcond", LapackRcond, 1, 1, 1, 1, 0},
      {"schur", LapackSchur, 1, 1, 1, 2, 0},         {"sqrtm", LapackMatrixFunction, 1, 1, 1, 2, 's'},
      {"svd", LapackSvd, 1, 2, 1, 3, 0},
  };
  ASSERT_EQ(std::size(rows), kLapackFunctionCount);
  EXPECT_EQ(std::string(kLapackLibraryRecords[0].name), "!lapack");
  EXPECT_EQ(kLapackLibraryRecords[0].function, nullptr);
  for (size_t k = 0; k < kLapackFunctionCount; ++k) {
    const LibraryFunctionRecord& r = kLapackLibraryRecords[k + 1];
    EXPECT_EQ(std::string(r.name), rows[k].name) << k;
    EXPECT_EQ(r.function, rows[k].function) << rows[k].name;
    EXPECT_EQ(r.narginMin, rows[k].narginMin) << rows[k].name;
    EXPECT_EQ(r.narginMax, rows[k].narginMax) << rows[k].name;
    EXPECT_EQ(r.nargoutMin, rows[k].nargoutMin) << rows[k].name;
    EXPECT_EQ(r.nargoutMax, rows[k].nargoutMax) << rows[k].name;
    EXPECT_EQ(r.selector, rows[k].selector) << rows[k].name;
    EXPECT_EQ(r.classKey, 0) << rows[k].name;
  }
  EXPECT_EQ(kLapackLibraryRecords[kLapackFunctionCount + 1].name[0], '\0');
}

// Registered in front, the section's names are found before the engine's
// (and before the core built-ins det, inv, mldivide and mrdivide); without it
// the engine's own routines answer and qz and rcond do not exist.
TEST(LapackLibraryTest, RegisteredInFrontItShadowsTheEnginesFunctions) {
  test::Session with(true);
  test::Session without(false);
  ASSERT_EQ(with.status(), 0);
  ASSERT_EQ(without.status(), 0);
  for (size_t k = 1; k <= kLapackFunctionCount; ++k) {
    const LibraryFunctionRecord& own = kLapackLibraryRecords[k];
    EXPECT_EQ(FindLibraryFunctionRecord(with.ctx(), own.name, nullptr, 0, nullptr), &own)
        << own.name;
  }
  for (const LibraryFunctionRecord& r : kLinalgLibraryRecords) {
    const LibraryFunctionRecord* found =
        FindLibraryFunctionRecord(without.ctx(), r.name, nullptr, 0, nullptr);
    ASSERT_NE(found, nullptr) << r.name;
    EXPECT_EQ(found->function, r.function) << r.name;
  }
  for (const char* name : {"qz", "rcond", "inv", "det", "mldivide", "mrdivide"}) {
    EXPECT_EQ(FindFunctionByName(without.ctx(), name), nullptr) << name;
  }
  // Registering in front is refused once anything holds record numbers:
  // the host does it first.
  test::Push(with.ctx(), Mat::Real(1, 1, {1}));
  EXPECT_NE(RegisterLibraryTable(with.ctx(), kLapackLibraryRecords, true), 0);
  DropValues(with.ctx(), 0, 1);
}

// The core divisions send a non-square divisor through the first "pinv":
// this section's, whose tolerance max(m, n) eps keeps a singular value of
// 1e-14 that the engine's own pseudo-inverse drops.
TEST(LapackLibraryTest, CoreDivisionFallsBackToThisPinv) {
  const Mat a = Mat::Real(3, 2, {1, 0, 0, 1e-14, 0, 0});
  const Mat b = Mat::Real(3, 1, {1, 1, 0});
  for (bool lapack : {true, false}) {
    test::Session session(lapack);
    EngineContext* ctx = session.ctx();
    test::Push(ctx, a);
    test::Push(ctx, b);
    ASSERT_EQ(DivideMatricesLeft(ctx), 0);
    const Mat x = test::Read(ctx);
    DropValues(ctx, 0, 1);
    EXPECT_NEAR(x(0, 0).real(), 1, 1e-15);
    EXPECT_NEAR(x(1, 0).real(), lapack ? 1e14 : 0, lapack ? 1e2 : 0) << lapack;
  }
  test::Session session(true);
  const CallResult row = Call(session.ctx(), "mldivide", {Mat::Real(1, 2, {1, 2}), Mat::Real(1, 1, {3})});
  ASSERT_EQ(row.rc, 0);
  EXPECT_LT(test::MaxDiff(row.out[0], Mat::Real(2, 1, {0.6, 1.2})), 1e-15);
}

// Argument kinds and shapes each built-in refuses, and its code.
struct RefusalCase {
  const char* name;
  std::vector<Mat> args;
  int32_t nargout;
  int rc;
};

TEST(LapackLibraryTest, ArgumentsOfTheWrongKindOrShapeAreRefused) {
  const Mat sq = Mat::Real(2, 2, {1, 2, 3, 4});
  const Mat wide = Mat::Real(2, 3, {1, 2, 3, 4, 5, 6});
  const Mat three = Mat::Identity(3);
  const RefusalCase cases[] = {
      {"inv", {wide}, 1, kBadSize},
      {"det", {wide}, 1, kBadSize},
      {"rcond", {wide}, 1, kBadSize},
      {"lu", {wide}, 1, kBadSize},
      {"chol", {wide}, 1, kBadSize},
      {"hess", {wide}, 2, kBadSize},
      {"balance", {wide}, 1, kBadSize},
      {"schur", {wide}, 1, kBadSize},
      {"eig", {wide}, 1, kBadSize},
      {"logm", {wide}, 1, kBadSize},
      {"sqrtm", {wide}, 1, kBadSize},
      {"qz", {sq, wide}, 1, kBadSize},
      {"qz", {sq, three}, 1, kIncompSize},
      {"eig", {sq, three}, 1, kIncompSize},
      {"mldivide", {sq, three}, 1, kIncompSize},
      {"mrdivide", {three, sq}, 1, kIncompSize},
      {"chol", {Mat::Real(2, 2, {1, 2, 2, 1})}, 1, kBadArg},
      // A non-integer economy flag, a matrix tolerance.
      {"svd", {sq, Mat::Real(1, 1, {0.5})}, 3, kWrongTypeRetry},
      {"rank", {sq, sq}, 1, kWrongTypeRetry},
      {"pinv", {sq, Mat::Complex(1, 1, {1}, {1})}, 1, kWrongTypeRetry},
  };
  test::Session session(true);
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(Call(session.ctx(), c.name, c.args, c.nargout).rc, c.rc) << c.name;
  }
  // A char argument is left to the interpreter to convert.
  EngineContext* ctx = session.ctx();
  test::PushText(ctx, "ab");
  const LibraryFunctionRecord* svd = FindLibraryFunctionRecord(ctx, "svd", nullptr, 0, nullptr);
  EXPECT_EQ(svd->function(ctx, 1, 1, RecordSelector(ctx, svd)), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
}

// What each built-in gives for an operand with no elements (every empty
// matrix is 0 x 0 on the value stack).
struct EmptyCase {
  const char* name;
  std::vector<Mat> args;
  int32_t nargout;
  std::vector<std::pair<int32_t, int32_t>> shapes;  // of the outputs, output 1 first
  double scalar;                                    // the value of a 1 x 1 output 1
};

TEST(LapackLibraryTest, EmptyOperandsGiveTheirStatedResults) {
  const Mat e = Mat(0, 0);
  const Mat rows0 = Mat(0, 3);
  const EmptyCase cases[] = {
      {"inv", {e}, 1, {{0, 0}}, 0},
      {"det", {e}, 1, {{1, 1}}, 1},
      {"rcond", {e}, 1, {{1, 1}}, 1},
      {"cond", {e}, 1, {{1, 1}}, test::kInf},
      {"rank", {e}, 1, {{1, 1}}, 0},
      {"pinv", {rows0}, 1, {{0, 0}}, 0},
      {"svd", {e}, 3, {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"qr", {e}, 3, {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"lu", {e}, 3, {{0, 0}, {0, 0}, {0, 0}}, 0},
      {"eig", {e}, 2, {{0, 0}, {0, 0}}, 0},
      {"eig", {e, e}, 1, {{0, 0}}, 0},
      {"qz", {e, e}, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0},
      {"orth", {rows0}, 1, {{0, 0}}, 0},
      {"null", {rows0}, 1, {{0, 0}}, 0},
      {"mldivide", {Mat(0, 2), Mat(0, 3)}, 1, {{0, 0}}, 0},
      {"mldivide", {Mat::Identity(2), Mat(0, 3)}, 1, {{0, 0}}, 0},
      {"sqrtm", {e}, 2, {{0, 0}, {1, 1}}, 0},
  };
  test::Session session(true);
  for (const EmptyCase& c : cases) {
    const CallResult r = Call(session.ctx(), c.name, c.args, c.nargout);
    ASSERT_EQ(r.rc, 0) << c.name;
    for (size_t k = 0; k < c.shapes.size(); ++k) {
      EXPECT_EQ(r.out[k].rows, c.shapes[k].first) << c.name << " output " << k + 1;
      EXPECT_EQ(r.out[k].cols, c.shapes[k].second) << c.name << " output " << k + 1;
    }
    if (c.shapes[0] == std::pair<int32_t, int32_t>{1, 1}) {
      EXPECT_EQ(r.out[0].a[0].real(), c.scalar) << c.name;
    }
  }
}

// A real scalar divisor scales; single and complex scalar divisors hand the
// call on to the element-wise functions.
TEST(LapackLibraryTest, ScalarDivisorsScaleOrHandOn) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "mldivide", {Mat::Real(1, 1, {2}), Mat::Real(1, 3, {2, 4, 6})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(test::MaxDiff(r.out[0], Mat::Real(1, 3, {1, 2, 3})), 0);
  r = Call(ctx, "mrdivide", {Mat::Complex(1, 2, {2, 4}, {2, 0}), Mat::Real(1, 1, {2})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(test::MaxDiff(r.out[0], Mat::Complex(1, 2, {1, 2}, {1, 0})), 0);
  // A complex 1 x 1 divisor sets up a call of "ldivide" and returns 0; the
  // interpreter runs it (the console proves the result).
  const int32_t base = ctx->descTop;
  test::Push(ctx, Mat::Complex(1, 1, {0}, {1}));
  test::Push(ctx, Mat::Real(1, 1, {1}));
  const LibraryFunctionRecord* r1 = FindLibraryFunctionRecord(ctx, "mldivide", nullptr, 0, nullptr);
  EXPECT_EQ(r1->function(ctx, 2, 1, RecordSelector(ctx, r1)), 0);
  DropValues(ctx, 0, ValuesAbove(ctx, base));
}

// A real scalar divisor divides: the operator "/" reaches mrdivide, and a
// product with the reciprocal made 49 / 49 differ from 1.
TEST(LapackLibraryTest, ScalarDivisionIsCorrectlyRoundedNotAReciprocalProduct) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "mrdivide", {Mat::Real(1, 2, {49, 0.3}), Mat::Real(1, 1, {49})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out[0].a[0].real(), 1.0);
  EXPECT_EQ(r.out[0].a[1].real(), 0.3 / 49);
  r = Call(ctx, "mldivide", {Mat::Real(1, 1, {0.1}), Mat::Real(1, 1, {0.3})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out[0].a[0].real(), 0.3 / 0.1);
}

// A real double scalar divisor or factor is applied at once, on either side
// of the product, to real, complex and empty arrays alike; the other
// operand keeps its shape and its planes.
TEST(LapackLibraryTest, RealScalarOperandsApplyElementByElement) {
  struct Case {
    const char* label;
    LibraryFunction function;
    Mat left;
    Mat right;
    Mat expected;
  };
  const Mat two = Mat::Real(1, 1, {2});
  const Mat z = Mat::Complex(2, 2, {2, 4, -6, 8}, {1, 0, -3, 0});
  const Mat half = Mat::Complex(2, 2, {1, 2, -3, 4}, {0.5, 0, -1.5, 0});
  const Mat twice = Mat::Complex(2, 2, {4, 8, -12, 16}, {2, 0, -6, 0});
  const Case cases[] = {
      {"2 \\ complex", LapackMldivide, two, z, half},
      {"complex / 2", LapackMrdivide, z, two, half},
      {"2 \\ []", LapackMldivide, two, Mat(0, 0), Mat(0, 0)},
      {"[] / 2", LapackMrdivide, Mat(0, 0), two, Mat(0, 0)},
      {"2 * complex", LapackMatrixProduct, two, z, twice},
      {"complex * 2", LapackMatrixProduct, z, two, twice},
      {"2 * 2", LapackMatrixProduct, two, two, Mat::Real(1, 1, {4})},
  };
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  for (const Case& c : cases) {
    const int32_t base = ctx->descTop;
    test::Push(ctx, c.left);
    test::Push(ctx, c.right);
    ASSERT_EQ(c.function(ctx, 2, 1, 0), 0) << c.label;
    ASSERT_EQ(ValuesAbove(ctx, base), 1) << c.label;
    const Mat result = test::Read(ctx);
    EXPECT_EQ(result.rows, c.expected.rows) << c.label;
    EXPECT_EQ(result.cols, c.expected.cols) << c.label;
    EXPECT_EQ(result.complex, c.expected.complex) << c.label;
    EXPECT_EQ(test::MaxDiff(result, c.expected), 0) << c.label;
    DropValues(ctx, 0, 1);
  }
}

TEST(LapackLibraryTest, DeterminantSignAndComplexValue) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "det", {Mat::Real(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out[0].a[0].real(), 1);  // a cycle of three: two exchanges
  r = Call(ctx, "det", {Mat::Complex(2, 2, {1, 0, 0, 1}, {1, 0, 0, 1})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out[0].complex);
  EXPECT_NEAR(std::abs(r.out[0].a[0] - Cd(0, 2)), 0, 1e-15);
  // A complex matrix whose determinant is real gives a real scalar.
  r = Call(ctx, "det", {Mat::Complex(2, 2, {0, 1, 1, 0}, {1, 0, 0, -1})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(r.out[0].complex);
  EXPECT_EQ(r.out[0].a[0].real(), 0.0);
  r = Call(ctx, "det", {Mat::Real(2, 2, {1, 2, 2, 4})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out[0].a[0].real(), 0);
}

TEST(LapackLibraryTest, EigOutputsAreRealOrComplexByTheirValues) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "eig", {Mat::Real(2, 2, {2, 1, 0, 3})}, 2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(r.out[0].complex);  // V
  EXPECT_FALSE(r.out[1].complex);  // D
  r = Call(ctx, "eig", {Mat::Real(2, 2, {0, 1, -1, 0})}, 2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out[0].complex);
  EXPECT_TRUE(r.out[1].complex);
  // V's columns are a conjugate pair.
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(r.out[0](i, 1), std::conj(r.out[0](i, 0)));
  // A complex A gives complex results even for real eigenvalues.
  r = Call(ctx, "eig", {Mat::Complex(2, 2, {2, 0, 0, 3}, {0, 0, 0, 0})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out[0].complex);
  // eig(A, I) is eig(A).
  r = Call(ctx, "eig", {Mat::Real(2, 2, {2, 1, 0, 3}), Mat::Identity(2)});
  ASSERT_EQ(r.rc, 0);
  EXPECT_LT(test::MatchedDistance(test::Elements(r.out[0]), {2.0, 3.0}), 1e-14);
}

TEST(LapackLibraryTest, QrWithPivotingGivesPermutationOrIndices) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  const Mat a = Mat::Real(3, 3, {1, 10, 2, 3, 20, 4, 5, 30, 7});
  CallResult full = Call(ctx, "qr", {a}, 3);
  ASSERT_EQ(full.rc, 0);
  const Mat& q = full.out[0];
  const Mat& r = full.out[1];
  const Mat& e = full.out[2];
  EXPECT_LT(test::MaxDiff(a * e, q * r), 1e-12);
  EXPECT_EQ(e(1, 0).real(), 1);  // the largest column comes first
  CallResult economy = Call(ctx, "qr", {a, Mat::Real(1, 1, {0})}, 3);
  ASSERT_EQ(economy.rc, 0);
  ASSERT_EQ(economy.out[2].rows, 1);
  for (int32_t c = 0; c < 3; ++c) {
    int32_t row = 0;
    while (e(row, c).real() != 1) ++row;
    EXPECT_EQ(economy.out[2](0, c).real(), row + 1);
  }
}

TEST(LapackLibraryTest, UnnamedBuiltinsMultiplyAndListEigenvalues) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  struct Product {
    Mat a;
    Mat b;
  };
  const Product products[] = {
      {test::RandomMat(3, 4, 1), test::RandomMat(4, 2, 2)},
      {test::RandomMat(3, 4, 3, true), test::RandomMat(4, 2, 4)},
      {test::RandomMat(3, 4, 5), test::RandomMat(4, 2, 6, true)},
      {test::RandomMat(3, 4, 7, true), test::RandomMat(4, 2, 8, true)},
  };
  for (const Product& p : products) {
    test::Push(ctx, p.a);
    test::Push(ctx, p.b);
    ASSERT_EQ(LapackMatrixProduct(ctx, 2, 1, 0), 0);
    EXPECT_LT(test::MaxDiff(test::Read(ctx), p.a * p.b), 1e-14);
    DropValues(ctx, 0, 1);
  }
  test::Push(ctx, test::RandomMat(3, 4, 1));
  test::Push(ctx, test::RandomMat(3, 2, 1));
  EXPECT_EQ(LapackMatrixProduct(ctx, 2, 1, 0), kIncompSize);
  DropValues(ctx, 0, 2);
  test::Push(ctx, Mat::Real(2, 2, {0, 1, -1, 0}));
  ASSERT_EQ(LapackEigenvalues(ctx, 1, 1, 0), 0);
  EXPECT_LT(test::MatchedDistance(test::Elements(test::Read(ctx)), {Cd(0, 1), Cd(0, -1)}), 1e-15);
  DropValues(ctx, 0, 1);
}

// The fault: with equal eigenvalues the Parlett fallback kept the undivided
// numerator, which is 0 for a Jordan block, so sqrtm([4 1; 0 4]) came out
// as 2 I. The square root now follows the Schur square-root recurrence and
// the logarithm the Taylor terms of its equal eigenvalues.
TEST(LapackLibraryTest, ParlettFallbackWithEqualEigenvaluesGivesTheTrueFunction) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "sqrtm", {Mat::Real(2, 2, {4, 1, 0, 4})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_LT(test::MaxDiff(r.out[0], Mat::Real(2, 2, {2, 0.25, 0, 2})), 1e-15);
  r = Call(ctx, "logm", {Mat::Real(2, 2, {1, 1, 0, 1})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_LT(test::MaxDiff(r.out[0], Mat::Real(2, 2, {0, 1, 0, 0})), 1e-15);
  // Triangular matrices keep their diagonal exactly through the Schur form:
  // a triple eigenvalue, and an equal pair that must be brought together.
  for (const Mat& a : {Mat::Real(3, 3, {2, 1, 3, 0, 2, 1, 0, 0, 2}),
                       Mat::Real(3, 3, {2, 1, 0, 0, 3, 1, 0, 0, 2})}) {
    r = Call(ctx, "sqrtm", {a}, 2);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LT(test::MaxDiff(r.out[0] * r.out[0], a), 1e-14);
    r = Call(ctx, "logm", {a});
    ASSERT_EQ(r.rc, 0);
    CallResult back = Call(ctx, "expm", {r.out[0]});
    ASSERT_EQ(back.rc, 0);
    EXPECT_LT(test::MaxDiff(back.out[0], a), 1e-13);
  }
  // A nilpotent block has no square root: an infinite coupling, no error.
  r = Call(ctx, "sqrtm", {Mat::Real(2, 2, {0, 1, 0, 0})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(std::isinf(r.out[0](0, 1).real()));
}

TEST(LapackLibraryTest, MatrixFunctionEstimateAndRealness) {
  test::Session session(true);
  EngineContext* ctx = session.ctx();
  CallResult r = Call(ctx, "logm", {Mat::Real(2, 2, {2, 0, 0, 3})}, 2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(r.out[0].complex);
  EXPECT_EQ(r.out[1].a[0].real(), 2.220446049250313e-16);
  // logm(I) = 0 has no real part to compare with: it stays complex.
  r = Call(ctx, "logm", {Mat::Identity(2)});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out[0].complex);
  EXPECT_EQ(test::MaxAbs(r.out[0]), 0);
  // A real matrix with negative eigenvalues has a complex logarithm.
  r = Call(ctx, "logm", {Mat::Real(2, 2, {-1, 0, 0, -2})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out[0].complex);
  EXPECT_NEAR(r.out[0](0, 0).imag(), std::numbers::pi, 1e-15);
  // A singular matrix: -Inf on the logarithm's diagonal, no error.
  r = Call(ctx, "logm", {Mat::Real(2, 2, {0, 0, 0, 1})});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out[0](0, 0).real(), -test::kInf);
}

}  // namespace
}  // namespace qel
