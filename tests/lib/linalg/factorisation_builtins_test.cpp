// expm, eig, balance, chol, hess, qr, schur, householder, householderapply.
#include "lib/linalg/factorisation_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

class FactorisationTest : public test::LinalgTest {
 protected:
  // Calls fn on the arguments; outputs in order (first output first).
  int Call(LibraryFunction fn, const std::vector<Mat>& args, int32_t nargout, std::vector<Mat>* out) {
    // Arguments go on the stack first to last, and their number is the nargin the built-in sees.
    // Text arguments do not fit in a Mat, so tests that need one push by hand and call Finish
    // themselves.
    for (const Mat& m : args) test::Push(ctx, m);
    return Finish(fn(ctx, int32_t(args.size()), nargout, 0), nargout, out);
  }
};

TEST_F(FactorisationTest, EigOfDiagonalAndRotationMatrices) {
  std::vector<Mat> out;
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {2, 0, 0, 1})}, 1, &out), 0);
  // A diagonal matrix keeps its order, 2 before 1, whereas the rotation below has its pair sorted
  // in the two-output form.
  EXPECT_EQ(test::MaxDiff(out[0], Mat::Real(2, 1, {2, 1})), 0);
  EXPECT_FALSE(out[0].complex);
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {2, 0, 0, 1})}, 2, &out), 0);
  EXPECT_EQ(test::MaxDiff(out[0], Mat::Identity(2)), 0);
  EXPECT_EQ(test::MaxDiff(out[1], Mat::Real(2, 2, {2, 0, 0, 1})), 0);
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {0, 1, -1, 0})}, 1, &out), 0);
  EXPECT_TRUE(out[0].complex);
  // With one output the test leaves the order of the pair open: it asks only for magnitude 1 and
  // opposite signs.
  EXPECT_EQ(std::abs(out[0].a[0].imag()), 1);
  EXPECT_EQ(out[0].a[0].imag(), -out[0].a[1].imag());
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {0, 1, -1, 0})}, 2, &out), 0);
  EXPECT_LT(std::abs(out[1](0, 0) - Cd(0, -1)), 1e-15);  // sorted: -i first
  EXPECT_LT(std::abs(out[1](1, 1) - Cd(0, 1)), 1e-15);
  // Real eigenvalues of a non-symmetric matrix give a real column.
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {1, 2, 0, 3})}, 1, &out), 0);
  EXPECT_FALSE(out[0].complex);
}

TEST_F(FactorisationTest, EigOfAJordanBlockGivesTheNullSpaceBasis) {
  std::vector<Mat> out;
  ASSERT_EQ(Call(Eig, {Mat::Real(2, 2, {1, 1, 0, 1})}, 2, &out), 0);
  EXPECT_FALSE(out[0].complex);
  // The eigenvalue 1 is double, but only e1 is an eigenvector. The first column of V is e2, for
  // which A * e2 = (1, 1), so A * V = V * D is deliberately not asked for here.
  EXPECT_EQ(test::MaxDiff(out[1], Mat::Identity(2)), 0);
  // Both right singular vectors of [0 1; 0 0]: e2 then e1, up to sign.
  EXPECT_NEAR(std::abs(out[0](1, 0)), 1, 1e-15);
  EXPECT_NEAR(std::abs(out[0](0, 1)), 1, 1e-15);
  EXPECT_NEAR(std::abs(out[0](0, 0)), 0, 1e-15);
}

TEST_F(FactorisationTest, EigenvectorsSatisfyAVEqualsVD) {
  const Mat sym = test::RandomSymmetric(6, 3);
  const Mat real = test::RandomMat(6, 6, 4);
  const Mat complex = test::RandomMat(5, 5, 5, true);
  for (const Mat* a : {&sym, &real, &complex}) {
    std::vector<Mat> out;
    ASSERT_EQ(Call(Eig, {*a}, 2, &out), 0);
    const Mat& v = out[0];
    const Mat& d = out[1];
    EXPECT_LT(test::MaxDiff(*a * v, v * d), 1e-12);
    for (int32_t j = 0; j < v.cols; ++j) {
      double norm = 0;
      // Unit columns are checked because the equation alone would also hold for V = 0.
      for (int32_t i = 0; i < v.rows; ++i) norm += std::norm(v(i, j));
      EXPECT_NEAR(norm, 1, 1e-13);
    }
    std::vector<Mat> values;
    ASSERT_EQ(Call(Eig, {*a}, 1, &values), 0);
    // The sums are compared, not the single values, because the one-output and two-output forms
    // may list the eigenvalues in different orders.
    double traceD = 0;
    double traceE = 0;
    for (int32_t i = 0; i < d.rows; ++i) {
      traceD += d(i, i).real();
      traceE += values[0].a[i].real();
    }
    EXPECT_NEAR(traceD, traceE, 1e-12);
  }
  std::vector<Mat> out;
  ASSERT_EQ(Call(Eig, {sym}, 2, &out), 0);
  // Orthonormal eigenvectors are required of the symmetric matrix only; those of a general matrix
  // need not be orthogonal.
  EXPECT_LT(test::OrthogonalityError(out[0]), 1e-13);
}

TEST_F(FactorisationTest, ExpmBalanceCholHess) {
  std::vector<Mat> out;
  // The exponential of a zero matrix is exactly the identity, and an empty matrix gives an empty
  // result, not an error.
  ASSERT_EQ(Call(Expm, {Mat(2, 2)}, 1, &out), 0);
  EXPECT_EQ(test::MaxDiff(out[0], Mat::Identity(2)), 0);
  ASSERT_EQ(Call(Expm, {Mat(0, 0)}, 1, &out), 0);
  EXPECT_EQ(out[0].rows, 0);
  EXPECT_EQ(Call(Expm, {Mat::Real(2, 3, {1, 2, 3, 4, 5, 6})}, 1, &out), kNonSquareSize);

  Mat a = test::RandomMat(4, 4, 9);
  a(0, 3) *= 1e5;
  a(3, 0) *= 1e-5;
  ASSERT_EQ(Call(Balance, {a}, 2, &out), 0);
  const Mat& t = out[0];
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      // The first output is the diagonal scaling T and the second is T^-1 * A * T. Exact equality
      // relies on the factors being powers of two, which add no rounding.
      EXPECT_EQ(out[1](i, j).real(), a(i, j).real() / t(i, i).real() * t(j, j).real());
    }
  }

  ASSERT_EQ(Call(Chol, {Mat::Real(2, 2, {4, 2, 2, 3})}, 1, &out), 0);
  EXPECT_LT(test::MaxDiff(out[0], Mat::Real(2, 2, {2, 1, 0, std::sqrt(2.0)})), 1e-15);
  // The second pivot would be 1 - 2 * 2 = -3, so the kernel's failure surfaces as an argument
  // error.
  EXPECT_EQ(Call(Chol, {Mat::Real(2, 2, {1, 2, 2, 1})}, 1, &out), kBadArg);

  for (bool complex : {false, true}) {
    const Mat h = test::RandomMat(5, 5, 12, complex);
    ASSERT_EQ(Call(Hess, {h}, 2, &out), 0);
    const Mat& p = out[0];
    const Mat& hh = out[1];
    // Hessenberg form allows one diagonal below the main one, so the zeros start at (2, 0). They
    // must be exact, not merely small.
    for (int32_t i = 2; i < 5; ++i) {
      for (int32_t j = 0; j < i - 1; ++j) EXPECT_EQ(hh(i, j), Cd(0, 0));
    }
    EXPECT_LT(test::MaxDiff(p * hh * test::Adjoint(p), h), 1e-14);
  }
}

TEST_F(FactorisationTest, QrShapesAndOutputs) {
  const Mat a = test::RandomMat(5, 2, 21);
  std::vector<Mat> out;
  // A single output is R. In full form it has the 5 rows of A; the extra argument 0 asks for the
  // economy form, which cuts it to 2 rows, and Q to 2 columns.
  ASSERT_EQ(Call(Qr, {a}, 1, &out), 0);
  EXPECT_EQ(out[0].rows, 5);
  ASSERT_EQ(Call(Qr, {a, Mat::Real(1, 1, {0})}, 1, &out), 0);
  EXPECT_EQ(out[0].rows, 2);
  ASSERT_EQ(Call(Qr, {a, Mat::Real(1, 1, {0})}, 2, &out), 0);
  EXPECT_EQ(out[0].rows, 5);
  EXPECT_EQ(out[0].cols, 2);
  EXPECT_LT(test::MaxDiff(out[0] * out[1], a), 1e-15);
  ASSERT_EQ(Call(Qr, {a, Mat::Real(1, 1, {0})}, 3, &out), 0);
  // In the economy form the third output is the column order as a 1 x 2 row. In the full form
  // below it is a real permutation matrix E with A * E = Q * R.
  EXPECT_EQ(out[2].rows, 1);
  EXPECT_EQ(out[2].cols, 2);
  for (bool complex : {false, true}) {
    const Mat b = test::RandomMat(4, 5, 22, complex);
    ASSERT_EQ(Call(Qr, {b}, 3, &out), 0);
    const Mat& q = out[0];
    const Mat& r = out[1];
    const Mat& e = out[2];
    EXPECT_FALSE(e.complex);
    EXPECT_LT(test::OrthogonalityError(q), 1e-14);
    EXPECT_LT(test::MaxDiff(b * e, q * r), 1e-14);
  }
}

TEST_F(FactorisationTest, SchurModes) {
  // The leading 2 x 2 block has eigenvalues +-2i and the last one is 3, so the default mode must
  // keep a real 2 x 2 block on the diagonal of T.
  const Mat rot = Mat::Real(3, 3, {0, 2, 1, -2, 0, 1, 0, 0, 3});
  std::vector<Mat> out;
  ASSERT_EQ(Call(Schur, {rot}, 2, &out), 0);
  EXPECT_FALSE(out[1].complex);
  EXPECT_LT(test::MaxDiff(out[0] * out[1] * test::Adjoint(out[0]), rot), 1e-14);
  test::Push(ctx, rot);
  test::PushText(ctx, "complex");
  ASSERT_EQ(Finish(Schur(ctx, 2, 2, 0), 2, &out), 0);
  EXPECT_TRUE(out[1].complex);
  // In complex mode that block is split, so everything below the diagonal is exactly zero.
  for (int32_t i = 1; i < 3; ++i) {
    for (int32_t j = 0; j < i; ++j) EXPECT_EQ(out[1](i, j), Cd(0, 0));
  }
  EXPECT_LT(test::MaxDiff(out[0] * out[1] * test::Adjoint(out[0]), rot), 1e-14);
  // Mode complex with real eigenvalues keeps real factors.
  test::Push(ctx, Mat::Real(2, 2, {1, 2, 0, 3}));
  test::PushText(ctx, "c");
  ASSERT_EQ(Finish(Schur(ctx, 2, 1, 0), 1, &out), 0);
  EXPECT_FALSE(out[0].complex);
  test::Push(ctx, rot);
  test::PushText(ctx, "x");
  EXPECT_EQ(Schur(ctx, 2, 1, 0), kUnknownOpt);
  // The failed call may leave its operands behind, so the stack is cleared before the next case.
  DropValues(ctx, 0, Depth());
  ASSERT_EQ(Call(Schur, {Mat(0, 0)}, 2, &out), 0);
  EXPECT_EQ(out[0].rows, 0);
}

TEST_F(FactorisationTest, HouseholderAndItsApplication) {
  std::vector<Mat> out;
  // For x = (3, 4) the norm is 5. Adding it to the first element gives (8, 4), a multiple of v =
  // (2, 1), and beta = 2 / (v' * v) = 2 / 5 = 0.4.
  ASSERT_EQ(Call(Householder, {Mat::Real(2, 1, {3, 4})}, 2, &out), 0);
  EXPECT_EQ(test::MaxDiff(out[0], Mat::Real(2, 1, {2, 1})), 0);
  EXPECT_DOUBLE_EQ(out[1].a[0].real(), 0.4);
  // v' * x = 10, so x - 0.4 * 10 * (2, 1) = (-5, 0): the reflection moves the whole norm into the
  // first element. The braces copy out's matrices into the argument list, so out can also receive
  // the result.
  ASSERT_EQ(Call(HouseholderApply, {Mat::Real(2, 1, {3, 4}), out[0], out[1]}, 1, &out), 0);
  EXPECT_LT(test::MaxDiff(out[0], Mat::Real(2, 1, {-5, 0})), 1e-15);
  // From the right, on a row.
  test::Push(ctx, Mat::Real(1, 2, {3, 4}));
  test::Push(ctx, Mat::Real(2, 1, {2, 1}));
  test::PushScalar(ctx, 0.4);
  test::PushText(ctx, "right");
  ASSERT_EQ(Finish(HouseholderApply(ctx, 4, 1, 0), 1, &out), 0);
  EXPECT_LT(test::MaxDiff(out[0], Mat::Real(1, 2, {-5, 0})), 1e-15);
  // A complex reflector makes a real A complex.
  const Mat x = test::RandomMat(3, 1, 31, true);
  ASSERT_EQ(Call(Householder, {x}, 2, &out), 0);
  ASSERT_EQ(Call(HouseholderApply, {x, out[0], out[1]}, 1, &out), 0);
  // Only the elements after the first must vanish; the first one holds the norm of x up to a
  // complex factor of size 1.
  EXPECT_LT(std::abs(out[0].a[1]) + std::abs(out[0].a[2]), 1e-15);
  ASSERT_EQ(Call(Householder, {Mat(0, 0)}, 2, &out), 0);
  // An empty x still yields a beta, and it is 1.
  EXPECT_EQ(out[1].a[0].real(), 1);
  EXPECT_EQ(Call(Householder, {Mat::Real(1, 2, {1, 2})}, 1, &out), kNonColumnVector);
}

// One failing call of HouseholderApply. A null side means the call is made with three arguments
// and no side text.
struct ApplyError {
  const char* name;
  std::vector<Mat> args;
  const char* side;
  int code;
};

TEST_F(FactorisationTest, HouseholderApplyErrors) {
  const Mat a = Mat::Identity(2);
  const Mat v = Mat::Real(2, 1, {1, 1});
  const ApplyError cases[] = {
      {"v a row", {a, Mat::Real(1, 2, {1, 1}), Mat::Real(1, 1, {1})}, nullptr, kNonColumnVector},
      {"v too long", {a, Mat::Real(3, 1, {1, 1, 1}), Mat::Real(1, 1, {1})}, nullptr, kIncompSize},
      {"beta not scalar", {a, v, Mat::Real(1, 2, {1, 1})}, nullptr, kNonScalarArg},
      {"unknown side", {a, v, Mat::Real(1, 1, {1})}, "up", kUnknownOpt},
  };
  for (const ApplyError& c : cases) {
    for (const Mat& m : c.args) test::Push(ctx, m);
    // The count has to include the side text when there is one, as the built-in learns from it how
    // many operands to take.
    int32_t nargin = int32_t(c.args.size());
    if (c.side != nullptr) {
      test::PushText(ctx, c.side);
      ++nargin;
    }
    EXPECT_EQ(HouseholderApply(ctx, nargin, 1, 0), c.code) << c.name;
    // Clears whatever the failed call left, so that each case starts on an empty stack.
    DropValues(ctx, 0, Depth());
  }
}

TEST_F(FactorisationTest, WrongKindsAndShapes) {
  // The same text serves all three calls, so each failing built-in must leave its operand in
  // place. Qr reports a different code from the other two for the same operand.
  test::PushText(ctx, "ab");
  EXPECT_EQ(Eig(ctx, 1, 1, 0), kWrongTypeRetry);
  EXPECT_EQ(Chol(ctx, 1, 1, 0), kWrongTypeRetry);
  EXPECT_EQ(Qr(ctx, 1, 1, 0), kWrongType);
  DropValues(ctx, 0, 1);
  std::vector<Mat> out;
  EXPECT_EQ(Call(Eig, {Mat::Real(1, 2, {1, 2})}, 1, &out), kNonSquareSize);
  // A 2 x 2 matrix is solved directly; a larger NaN matrix never deflates.
  EXPECT_EQ(Call(Eig, {Mat::Real(3, 3, {test::kNaN, 1, 2, 3, 4, 5, 6, 7, 8})}, 1, &out),
            kNoConvergence);
}

TEST_F(FactorisationTest, NoRoomForTheWorkGivesDataOverflow) {
  // Room for A and the two outputs of [V, D] = eig(A), not for the work.
  const int32_t n = 20;
  int32_t bytes = 0;
  GetFreeDataSpace(ctx, &bytes, nullptr);
  double* filler = nullptr;
  // Turns the free bytes into 8-byte cells and fills all but 5 * 400 + 10 = 2010 of them. A real A
  // takes 400 and complex V and D take 800 each, which leaves next to nothing for work space.
  ASSERT_EQ(PushNewMatrix(ctx, 1, bytes / 8 - 5 * n * n - 10, &filler, nullptr), 0);
  test::Push(ctx, test::RandomMat(n, n, 1));
  // The shortage must come back as an error code even though the operand and the results would
  // fit.
  EXPECT_EQ(Eig(ctx, 1, 2, 0), kDataOverflow);
  DropValues(ctx, 0, Depth());
}

}  // namespace
}  // namespace qel
