// svd, rank, cond, pinv, orth, null and norm.
#include "lib/linalg/svd_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cmath>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// Runs the built-ins through the value stack. Call pushes the matrices and, if given, a named
// tolerance, invokes the function, and passes its code to Finish, which collects the outputs;
// Scalar builds on Call for functions with one number as result. Tests with text arguments push,
// read and drop values themselves. Factor tests compare products with the input rather than fixed
// vectors, because the signs of singular vectors are not unique.
class SvdBuiltinsTest : public test::LinalgTest {
 protected:
  int Call(LibraryFunction fn, const std::vector<Mat>& args, int32_t nargout, std::vector<Mat>* out,
           const double* namedTol = nullptr) {
    for (const Mat& m : args) test::Push(ctx, m);
    int32_t nargin = int32_t(args.size());
    if (namedTol != nullptr) {
      EXPECT_EQ(PushNamedArgMarker(ctx, ctx->keyTol), 0);
      test::PushScalar(ctx, *namedTol);
      // The marker and its value each take a stack slot, so a named tolerance counts as two
      // arguments.
      nargin += 2;
    }
    return Finish(fn(ctx, nargin, nargout, 0), nargout, out);
  }
  double Scalar(LibraryFunction fn, const std::vector<Mat>& args, const double* namedTol = nullptr) {
    std::vector<Mat> out;
    EXPECT_EQ(Call(fn, args, 1, &out, namedTol), 0);
    // NaN compares unequal to every number, so a call without output fails the caller's comparison
    // instead of reading past an empty vector.
    return out.empty() ? test::kNaN : out[0].a[0].real();
  }
};

TEST_F(SvdBuiltinsTest, OutputShapes) {
  const Mat a = test::RandomMat(3, 2, 1);
  std::vector<Mat> out;
  // A single output is the column of min(3, 2) = 2 singular values.
  ASSERT_EQ(Call(Svd, {a}, 1, &out), 0);
  EXPECT_EQ(out[0].rows, 2);
  EXPECT_EQ(out[0].cols, 1);
  // Three outputs give the full form: U is 3 x 3, S has the shape of the input, and V is 2 x 2.
  ASSERT_EQ(Call(Svd, {a}, 3, &out), 0);
  EXPECT_EQ(out[0].rows, 3);
  EXPECT_EQ(out[0].cols, 3);
  EXPECT_EQ(out[1].rows, 3);
  EXPECT_EQ(out[1].cols, 2);
  EXPECT_EQ(out[2].rows, 2);
  // A second argument of 0 selects the economy form, which cuts U to 3 x 2 and S to 2 x 2.
  ASSERT_EQ(Call(Svd, {a, Mat::Real(1, 1, {0})}, 3, &out), 0);
  EXPECT_EQ(out[0].cols, 2);
  EXPECT_EQ(out[1].rows, 2);
  // Two outputs are refused, and so is the economy form with fewer than three.
  EXPECT_EQ(Call(Svd, {a}, 2, &out), kTooFewArgout);
  EXPECT_EQ(Call(Svd, {a, Mat::Real(1, 1, {0})}, 1, &out), kTooFewArgout);
  ASSERT_EQ(Call(Svd, {Mat::Real(2, 2, {3, 0, 0, 4})}, 1, &out), 0);
  EXPECT_EQ(test::MaxDiff(out[0], Mat::Real(2, 1, {4, 3})), 0);
}

TEST_F(SvdBuiltinsTest, FactorsOfRankDeficientMatricesAreOrthogonal) {
  std::vector<Mat> inputs;
  for (bool complex : {false, true}) {
    inputs.push_back(test::RandomMat(4, 4, 2, complex));
    inputs.push_back(test::RandomMat(6, 3, 3, complex));
    inputs.push_back(test::RandomMat(3, 6, 4, complex));
  }
  // Rank-deficient, wide and tall: the kernel leaves a zero vector for a
  // zero singular value here, which the completion replaces.
  inputs.push_back(Mat::Real(2, 3, {0, 0, 0, 0, 0, 1}));
  inputs.push_back(Mat::Real(3, 2, {0, 0, 0, 0, 0, 1}));
  // Held as a complex matrix although its imaginary plane is zero, so the rank-deficient case is
  // also tried with complex input.
  inputs.push_back(Mat::Complex(2, 4, {0, 0, 0, 0, 0, 0, 0, 5}, {0, 0, 0, 0, 0, 0, 0, 0}));
  inputs.push_back(Mat::Real(2, 3, {1, 1, 1, 1, 1, 1}));
  inputs.push_back(Mat::Real(3, 2, {1, 2, 1, 2, 1, 2}));
  // All singular values of the zero matrix are zero, yet U and V must still come out orthogonal.
  inputs.push_back(Mat(3, 3));
  for (const Mat& a : inputs) {
    for (bool economy : {false, true}) {
      std::vector<Mat> args = {a};
      if (economy) args.push_back(Mat::Real(1, 1, {0}));
      std::vector<Mat> out;
      ASSERT_EQ(Call(Svd, args, 3, &out), 0);
      const Mat& u = out[0];
      const Mat& s = out[1];
      const Mat& v = out[2];
      EXPECT_LT(test::OrthogonalityError(u), 1e-13) << a.rows << "x" << a.cols;
      EXPECT_LT(test::OrthogonalityError(v), 1e-13) << a.rows << "x" << a.cols;
      EXPECT_LT(test::MaxDiff(u * s * test::Adjoint(v), a), 1e-13);
    }
  }
}

TEST_F(SvdBuiltinsTest, RankWithDefaultPositionalAndNamedTolerances) {
  // Singular values 3, 1, 0.1.
  const Mat a = Mat::Real(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 0.1});
  EXPECT_EQ(Scalar(Rank, {a}), 3);
  // The tolerance 0.5 lies between 0.1 and 1, so one of the three values is cut. The named form
  // below must count the same.
  EXPECT_EQ(Scalar(Rank, {a, Mat::Real(1, 1, {0.5})}), 2);
  const double half = 0.5;
  EXPECT_EQ(Scalar(Rank, {a}, &half), 2);
  EXPECT_EQ(Scalar(Rank, {a, Mat::Real(1, 1, {-1})}), 3);
  // The second row is twice the first, so the default tolerance has to discard the second singular
  // value.
  EXPECT_EQ(Scalar(Rank, {Mat::Real(2, 2, {1, 2, 2, 4})}), 1);
  std::vector<Mat> out;
  const int rc = Call(Rank, {a, Mat::Real(1, 1, {1}), Mat::Real(1, 1, {1})}, 1, &out);
  EXPECT_TRUE(rc == kTooManyArgin || rc == kWrongTypeRetry) << rc;
  // The tolerance must be a scalar; a 1 x 2 matrix is refused by type.
  EXPECT_EQ(Call(Rank, {a, Mat::Real(1, 2, {1, 2})}, 1, &out), kWrongTypeRetry);
}

TEST_F(SvdBuiltinsTest, CondAndPinv) {
  EXPECT_EQ(Scalar(Cond, {Mat::Real(2, 2, {1, 0, 0, 0})}), test::kInf);
  // This matrix has full row rank 2, but with more columns than rows its condition number is still
  // expected to be infinite.
  EXPECT_EQ(Scalar(Cond, {Mat::Real(2, 3, {1, 2, 3, 4, 5, 6})}), test::kInf);
  EXPECT_NEAR(Scalar(Cond, {Mat::Real(2, 2, {2, 0, 0, 0.5})}), 4, 1e-15);
  std::vector<Mat> out;
  // The pseudoinverse of a 2 x 3 zero matrix is a 3 x 2 zero matrix: the shape is transposed, and
  // no zero singular value is inverted.
  ASSERT_EQ(Call(Pinv, {Mat(2, 3)}, 1, &out), 0);
  EXPECT_EQ(out[0].rows, 3);
  EXPECT_EQ(out[0].cols, 2);
  EXPECT_EQ(test::MaxAbs(out[0]), 0);
  for (bool complex : {false, true}) {
    for (const Mat& a : {test::RandomMat(5, 3, 7, complex), test::RandomMat(3, 5, 8, complex)}) {
      ASSERT_EQ(Call(Pinv, {a}, 1, &out), 0);
      const Mat& x = out[0];
      // Two of the Penrose conditions. They hold for tall and wide input alike, where an ordinary
      // inverse does not exist.
      EXPECT_LT(test::MaxDiff(a * x * a, a), 1e-13);
      EXPECT_LT(test::MaxDiff(x * a * x, x), 1e-13);
    }
  }
  // A rank-one matrix: the small singular value is cut by the tolerance.
  ASSERT_EQ(Call(Pinv, {Mat::Real(2, 2, {1, 2, 2, 4})}, 1, &out), 0);
  // The matrix has the single nonzero singular value 5, so its pseudoinverse is the matrix divided
  // by 25: 1/25 = 0.04, 2/25 = 0.08 and 4/25 = 0.16.
  EXPECT_LT(test::MaxDiff(out[0], Mat::Real(2, 2, {0.04, 0.08, 0.08, 0.16})), 1e-15);
}

TEST_F(SvdBuiltinsTest, OrthAndNull) {
  const Mat a = Mat::Real(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});  // rank 2
  std::vector<Mat> out;
  ASSERT_EQ(Call(Orth, {a}, 1, &out), 0);
  EXPECT_EQ(out[0].cols, 2);
  EXPECT_LT(test::OrthogonalityError(out[0]), 1e-14);
  // The null space is one line, along (1, 1, -1): 1 + 2 - 3 = 0 in the first row and 1 - 1 = 0 in
  // the third.
  ASSERT_EQ(Call(Null, {a}, 1, &out), 0);
  ASSERT_EQ(out[0].cols, 1);
  EXPECT_LT(test::MaxAbs(a * out[0]), 1e-14);
  const double minusTwo = -2;
  // Every singular value exceeds -2, so nothing is cut and all three columns stay, although the
  // rank is 2.
  ASSERT_EQ(Call(Orth, {a}, 1, &out, &minusTwo), 0);
  EXPECT_EQ(out[0].cols, 3);
  // The null space of a tall rank-deficient matrix comes from completed vectors.
  const Mat tall = Mat::Real(3, 2, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(Call(Null, {tall}, 1, &out), 0);
  ASSERT_EQ(out[0].cols, 1);
  // The null vector is (1, -1) / sqrt(2) up to sign, so only its magnitude is compared.
  EXPECT_NEAR(std::abs(out[0].a[0]), std::sqrt(0.5), 1e-15);
  EXPECT_LT(test::MaxAbs(tall * out[0]), 1e-15);
  // Unlike Rank, Null takes no positional tolerance.
  EXPECT_EQ(Call(Null, {a, Mat::Real(1, 1, {1})}, 1, &out), kTooManyArgin);
  const Mat c = test::RandomMat(2, 4, 9, true);
  ASSERT_EQ(Call(Null, {c}, 1, &out), 0);
  EXPECT_EQ(out[0].cols, 2);
  EXPECT_LT(test::MaxAbs(c * out[0]), 1e-14);
}

// One call of Norm with two arguments. A non-null text is passed as the kind and p is then
// ignored; otherwise p is passed.
struct NormCase {
  const char* name;
  Mat a;
  const char* text;
  double p;
  double expect;
};

TEST_F(SvdBuiltinsTest, NormKinds) {
  const Mat v = Mat::Real(1, 2, {3, 4});
  const Mat m = Mat::Real(2, 2, {1, 2, 3, 4});
  // For m the largest column sum is 2 + 4 = 6, the largest row sum 3 + 4 = 7, and the squares add
  // up to 30. The complex case compares moduli, |3i| = 3 and |4| = 4, so its minimum is 3.
  const NormCase cases[] = {
      {"vector 2", v, nullptr, 2, 5},
      {"vector 1", v, nullptr, 1, 7},
      {"vector inf", v, nullptr, test::kInf, 4},
      {"vector -inf", v, nullptr, -test::kInf, 3},
      {"vector 3", v, nullptr, 3, std::cbrt(27.0 + 64.0)},
      {"vector fro", v, "fro", 0, 5},
      {"matrix 1", m, nullptr, 1, 6},
      {"matrix inf text", m, "inf", 0, 7},
      {"matrix fro", m, "fro", 0, std::sqrt(30.0)},
      {"matrix 2", m, nullptr, 2, 5.464985704219043},
      {"complex -inf", Mat::Complex(1, 2, {0, 4}, {3, 0}), nullptr, -test::kInf, 3},
  };
  for (const NormCase& c : cases) {
    test::Push(ctx, c.a);
    if (c.text != nullptr) {
      test::PushText(ctx, c.text);
    } else {
      test::PushScalar(ctx, c.p);
    }
    ASSERT_EQ(Norm(ctx, 2, 1, 0), 0) << c.name;
    EXPECT_NEAR(test::ReadScalar(ctx), c.expect, 1e-14) << c.name;
    // Empties the stack so that the next case starts with only its own arguments.
    DropValues(ctx, 0, Depth());
  }
  EXPECT_EQ(Scalar(Norm, {m}), Scalar(Norm, {m, Mat::Real(1, 1, {2})}));
  EXPECT_TRUE(std::isnan(Scalar(Norm, {Mat(0, 0)})));
  test::Push(ctx, m);
  // An order of 3 is accepted for vectors above but not for a matrix.
  test::PushScalar(ctx, 3);
  EXPECT_EQ(Norm(ctx, 2, 1, 0), kUnknownOpt);
  DropValues(ctx, 0, Depth());
  test::Push(ctx, m);
  // Kind names are case-sensitive: "inf" is accepted above, "Inf" is not.
  test::PushText(ctx, "Inf");
  EXPECT_EQ(Norm(ctx, 2, 1, 0), kUnknownOpt);
  DropValues(ctx, 0, Depth());
}

// The real kernel never settles on a matrix holding NaN or Inf; the
// built-ins failed with 9 there and now give results holding NaN.
TEST_F(SvdBuiltinsTest, SingularValueBuiltInsOfNonFiniteRealMatricesHoldNaN) {
  for (const double bad : {test::kNaN, std::numeric_limits<double>::infinity()}) {
    const Mat a = Mat::Real(2, 2, {bad, 1, 2, 3});
    std::vector<Mat> out;
    ASSERT_EQ(Call(Svd, {a}, 1, &out), kOk);
    EXPECT_TRUE(std::isnan(out[0].a[0].real()));
    ASSERT_EQ(Call(Svd, {a}, 3, &out), kOk);
    EXPECT_EQ(out.size(), 3u);
    ASSERT_EQ(Call(Rank, {a}, 1, &out), kOk);
    ASSERT_EQ(Call(Cond, {a}, 1, &out), kOk);
    EXPECT_TRUE(std::isnan(out[0].a[0].real()));
    ASSERT_EQ(Call(Norm, {a}, 1, &out), kOk);
    EXPECT_TRUE(std::isnan(out[0].a[0].real()));
    ASSERT_EQ(Call(Pinv, {a}, 1, &out), kOk);
    // Every element of the pseudoinverse must be NaN, so that no finite entry looks like a usable
    // result.
    for (const Cd& x : out[0].a) EXPECT_TRUE(std::isnan(x.real()));
  }
}

}  // namespace
}  // namespace qel
