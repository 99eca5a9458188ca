// sqrtm, logm and funm on the complex Schur form.
#include "lib/linalg/matrix_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/interp/engine_api_table.h"
#include "engine/value/error_codes.h"
#include "lib/core/math_constants.h"
#include "lib/core/matrix_exponential.h"
#include "lib/linalg/schur_form.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Cd;
using test::Mat;

// The call that funm set up last: depth, inputs, outputs.
struct RecordedCall {
  // Set by RecordCall and cleared by the loop in Funm. If it is set after MatrixFunction returned
  // 0, funm is waiting for a function value; if not, funm has finished.
  bool pending = false;
  int32_t depth = 0;
  int32_t nin = 0;
  int32_t nout = 0;
};
// RecordCall receives no pointer to the fixture, so the record is a global; SetUp resets it before
// each test.
RecordedCall gCall;

// Calls nothing itself: it notes the request and reports success, and Funm then supplies the value
// and resumes the built-in.
int RecordCall(EngineContext*, int32_t depth, int32_t nin, int32_t nout, bool) {
  gCall = {true, depth, nin, nout};
  return 0;
}

// Reference exponential for checking logm and funm. The kernel takes one array with the n * n real
// parts first and the imaginary parts after them, so for n = 3 the imaginary part of entry k is
// out[9 + k].
Mat ExpmOf(const Mat& a) {
  const int32_t n = a.rows;
  std::vector<double> in = a.Re();
  const std::vector<double> im = a.Im();
  in.insert(in.end(), im.begin(), im.end());
  std::vector<double> out(in.size()), work(2 * n + 4 * size_t(n) * n);
  ExpmPadeComplex(in.data(), n, out.data(), work.data());
  Mat e(n, n, true);
  for (size_t k = 0; k < e.a.size(); ++k) e.a[k] = Cd(out[k], out[e.a.size() + k]);
  return e;
}

class MatrixFunctionTest : public test::LinalgTest {
 protected:
  // The engine's table is copied before one entry is replaced, so the other entries keep working.
  // The copy is a member because the context holds only a pointer to it. The base SetUp must still
  // run, since TearDown compares against its snapshot.
  void SetUp() override {
    LinalgTest::SetUp();
    table_ = *ctx->apiTable;
    table_.callFunctionArg = RecordCall;
    ctx->apiTable = &table_;
    gCall = {};
  }

  // sqrtm ('s') or logm ('l'): the code; F and e on success.
  int Call(char which, const Mat& a, int32_t nargout, Mat* f, double* e = nullptr) {
    test::Push(ctx, a);
    const int rc = MatrixFunction(ctx, 1, nargout, uintptr_t(which));
    if (rc == 0) {
      EXPECT_EQ(Depth(), nargout);
      *f = test::Read(ctx);
      // Output 0 lies on top of the stack, so the second output, the error estimate, is at depth
      // 1.
      if (e != nullptr) *e = test::ReadScalar(ctx, 1);
    }
    DropValues(ctx, 0, Depth());
    return rc;
  }

  // funm with a C++ function standing for the QEL one; the points it was
  // called with go to `points`.
  int Funm(const Mat& a, const std::function<Cd(Cd)>& fn, int32_t nargout, Mat* f,
           std::vector<Mat>* points, double* e = nullptr,
           const std::function<void()>& pushResult = nullptr) {
    test::Push(ctx, a);
    test::PushScalar(ctx, 0);  // the function argument's place
    int rc = MatrixFunction(ctx, 2, nargout, 'f');
    // funm works in steps: a call with 2 arguments starts it, and each function value it needs
    // ends the step with a pending request. The loop answers the request and resumes until no
    // request is pending or a code comes back.
    while (rc == 0 && gCall.pending) {
      gCall.pending = false;
      // The function lies below T, U, F, k and the point (the matrix it
      // was given below it, as it came).
      EXPECT_EQ(gCall.depth, 5);
      EXPECT_EQ(gCall.nin, 1);
      EXPECT_EQ(gCall.nout, 1);
      const Mat z = test::Read(ctx);
      points->push_back(z);
      // The point is removed before the result is pushed, so one value replaces one value and funm
      // finds its own values at the depths it left them.
      DropValues(ctx, 0, 1);
      if (pushResult) {
        pushResult();
      } else {
        const Cd y = fn(z.a[0]);
        // A value without an imaginary part goes in as a plain real matrix, so real points of a
        // real function give real results.
        test::Push(ctx, y.imag() != 0 ? Mat::Complex(1, 1, {y.real()}, {y.imag()})
                                      : Mat::Real(1, 1, {y.real()}));
      }
      // The negative argument count marks this as the continuation of the call begun with 2.
      rc = MatrixFunction(ctx, -2, nargout, 'f');
    }
    if (rc == 0) {
      EXPECT_EQ(Depth(), nargout);
      *f = test::Read(ctx);
      if (e != nullptr) *e = test::ReadScalar(ctx, 1);
    }
    DropValues(ctx, 0, Depth());
    return rc;
  }

  EngineApiTable table_{};
};

TEST_F(MatrixFunctionTest, SquareRootsAndLogarithmsOfSmallMatrices) {
  Mat f;
  ASSERT_EQ(Call('s', Mat::Real(2, 2, {4, 0, 0, 9}), 1, &f), 0);
  EXPECT_FALSE(f.complex);
  EXPECT_LT(test::MaxDiff(f, Mat::Real(2, 2, {2, 0, 0, 3})), 1e-15);
  ASSERT_EQ(Call('s', Mat::Real(1, 1, {-1}), 1, &f), 0);
  EXPECT_TRUE(f.complex);
  EXPECT_LT(std::abs(f.a[0] - Cd(0, 1)), 1e-16);
  ASSERT_EQ(Call('l', Mat::Real(1, 1, {-1}), 1, &f), 0);
  // The principal logarithm of -1 is i * pi.
  EXPECT_LT(std::abs(f.a[0] - Cd(0, kPi)), 1e-15);
  // A singular matrix: -Inf where the zero eigenvalue is, no NaN elsewhere.
  ASSERT_EQ(Call('l', Mat::Real(2, 2, {0, 0, 0, 1}), 1, &f), 0);
  EXPECT_EQ(f.a[0].real(), -test::kInf);
  EXPECT_EQ(f.a[1], Cd(0, 0));
  EXPECT_EQ(f.a[3], Cd(0, 0));
}

TEST_F(MatrixFunctionTest, SqrtmOfRepeatedEigenvaluesUsesTheSquareRootRecurrence) {
  // Parlett's recurrence divided by zero here and left F(1,2) at 0.
  Mat f;
  double e = 0;
  ASSERT_EQ(Call('s', Mat::Real(2, 2, {4, 1, 0, 4}), 2, &f, &e), 0);
  // From F * F = A the corner satisfies F(1,2) * (2 + 2) = 1, which gives 0.25.
  EXPECT_LT(test::MaxDiff(f, Mat::Real(2, 2, {2, 0.25, 0, 2})), 1e-15);
  EXPECT_LT(e, 1e-14);
  // A 3 x 3 Jordan block: F^2 = A.
  const Mat j = Mat::Real(3, 3, {2, 1, 0, 0, 2, 1, 0, 0, 2});
  ASSERT_EQ(Call('s', j, 1, &f), 0);
  EXPECT_LT(test::MaxDiff(f * f, j), 1e-14);
  ASSERT_EQ(Call('s', Mat::Identity(2), 2, &f, &e), 0);
  EXPECT_EQ(test::MaxDiff(f, Mat::Identity(2)), 0);
  // The root is exact here, yet the estimate is one rounding unit and not 0.
  EXPECT_EQ(e, kDoubleEps);
}

TEST_F(MatrixFunctionTest, LogmOfRepeatedEigenvaluesHasItsConfluentTerms) {
  Mat f;
  ASSERT_EQ(Call('l', Mat::Real(2, 2, {4, 1, 0, 4}), 1, &f), 0);
  // The corner is the derivative of log at 4, 1 / 4, times the entry 1 above the diagonal.
  EXPECT_LT(test::MaxDiff(f, Mat::Real(2, 2, {std::log(4.0), 0.25, 0, std::log(4.0)})), 1e-15);
  // log(2 I + N) = log 2 I + N / 2 - N^2 / 8 for the nilpotent N.
  const Mat j = Mat::Real(3, 3, {2, 1, 0, 0, 2, 1, 0, 0, 2});
  const double l2 = std::log(2.0);
  ASSERT_EQ(Call('l', j, 1, &f), 0);
  EXPECT_LT(test::MaxDiff(f, Mat::Real(3, 3, {l2, 0.5, -0.125, 0, l2, 0.5, 0, 0, l2})), 1e-15);
  // Equal eigenvalues apart on the diagonal of the Schur form: grouped first.
  const Mat g = Mat::Real(3, 3, {3, 1, 2, 0, 5, 1, 0, 0, 3});
  ASSERT_EQ(Call('l', g, 1, &f), 0);
  // The eigenvalues 3, 5, 3 have no simple closed form for the corner, so the logarithm is checked
  // by taking its exponential.
  EXPECT_LT(test::MaxDiff(ExpmOf(f), g), 1e-13);
}

TEST_F(MatrixFunctionTest, RandomMatricesSatisfyTheDefiningIdentities) {
  for (bool complex : {false, true}) {
    Mat a = test::RandomMat(6, 6, 81, complex);
    // Adds 3 to each eigenvalue, which tends to keep them away from 0, where the logarithm has no
    // finite value.
    for (int32_t i = 0; i < 6; ++i) a(i, i) += 3;
    Mat f;
    double e = 0;
    ASSERT_EQ(Call('s', a, 2, &f, &e), 0);
    EXPECT_LT(test::MaxDiff(f * f, a), 1e-13);
    EXPECT_GT(e, 0);
    EXPECT_LT(e, 1e-13);
    ASSERT_EQ(Call('l', a, 2, &f, &e), 0);
    EXPECT_LT(test::MaxDiff(ExpmOf(f), a), 1e-12);
    // Only a loose bound on the estimate; the exponential above is the real check of the
    // logarithm.
    EXPECT_LE(e, 1);
  }
}

TEST_F(MatrixFunctionTest, EmptyAndWrongArguments) {
  Mat f;
  // Starts at a value the call must replace, so the 0 below shows that the estimate was written.
  double e = 7;
  ASSERT_EQ(Call('s', Mat(0, 0), 2, &f, &e), 0);
  EXPECT_EQ(f.rows, 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(Call('l', Mat::Real(1, 2, {1, 2}), 1, &f), kNonSquareSize);
  test::PushText(ctx, "x");
  EXPECT_EQ(MatrixFunction(ctx, 1, 1, 's'), kWrongType);
  DropValues(ctx, 0, 1);
  // The NaN must end in a convergence code, not in a result full of NaN.
  EXPECT_EQ(Call('s', Mat::Real(3, 3, {test::kNaN, 1, 1, 1, 2, 3, 4, 5, 6}), 1, &f), kNoConvergence);
}

TEST_F(MatrixFunctionTest, FunmCallsTheFunctionOncePerEigenvalue) {
  // The matrix is triangular, so its eigenvalues are the diagonal 1, 3, -2. They are distinct, and
  // one call for each is enough.
  const Mat a = Mat::Real(3, 3, {1, 2, 0, 0, 3, 1, 0, 0, -2});
  Mat f;
  std::vector<Mat> points;
  ASSERT_EQ(Funm(a, [](Cd z) { return std::exp(z); }, 1, &f, &points), 0);
  ASSERT_EQ(points.size(), 3u);
  for (const Mat& p : points) EXPECT_FALSE(p.complex);
  EXPECT_LT(test::MaxDiff(f, ExpmOf(a)), 1e-13);
  // A complex pair gives complex points and a real result.
  const Mat r = Mat::Real(2, 2, {0, 1, -1, 0});
  points.clear();
  ASSERT_EQ(Funm(r, [](Cd z) { return std::exp(z); }, 1, &f, &points), 0);
  EXPECT_TRUE(points[0].complex);
  EXPECT_FALSE(f.complex);
  EXPECT_LT(test::MaxDiff(f, ExpmOf(r)), 1e-14);
}

TEST_F(MatrixFunctionTest, FunmOfRepeatedEigenvaluesSamplesForTheDerivatives) {
  Mat f;
  std::vector<Mat> points;
  ASSERT_EQ(Funm(Mat::Real(2, 2, {4, 1, 0, 4}), [](Cd z) { return std::sqrt(z); }, 1, &f, &points), 0);
  // Two calls at the eigenvalue 4 could not supply the derivative 1 / 4 that the corner needs, so
  // there must be further points.
  EXPECT_GT(points.size(), 2u);
  EXPECT_LT(test::MaxDiff(f, Mat::Real(2, 2, {2, 0.25, 0, 2})), 1e-12);
  const Mat j = Mat::Real(3, 3, {1, 1, 0, 0, 1, 1, 0, 0, 1});
  points.clear();
  ASSERT_EQ(Funm(j, [](Cd z) { return std::exp(z); }, 1, &f, &points), 0);
  EXPECT_LT(test::MaxDiff(f, ExpmOf(j)), 1e-11);
}

TEST_F(MatrixFunctionTest, FunmRefusesResultsOfTheWrongShapeOrKind) {
  Mat f;
  std::vector<Mat> points;
  const Mat a = Mat::Real(2, 2, {1, 0, 0, 2});
  // The null function is not called, because pushResult takes its place. A row of two values is
  // not the scalar that funm asked for.
  EXPECT_EQ(Funm(a, nullptr, 1, &f, &points, nullptr,
                 [this] { test::Push(ctx, Mat::Real(1, 2, {1, 2})); }),
            kNonVector);
  DropValues(ctx, 0, Depth());
  EXPECT_EQ(Funm(a, nullptr, 1, &f, &points, nullptr, [this] { test::PushText(ctx, "y"); }),
            kWrongType);
}

TEST_F(MatrixFunctionTest, FunmWithEstimateAndEmptyMatrix) {
  Mat f;
  std::vector<Mat> points;
  double e = -1;
  ASSERT_EQ(Funm(Mat(0, 0), [](Cd z) { return z; }, 2, &f, &points, &e), 0);
  // Without eigenvalues there is nothing to ask the function for.
  EXPECT_TRUE(points.empty());
  EXPECT_EQ(f.rows, 0);
  EXPECT_EQ(e, 0);
  ASSERT_EQ(Funm(Mat::Real(2, 2, {1, 1, 0, 3}), [](Cd z) { return z * z; }, 2, &f, &points, &e), 0);
  // With distinct eigenvalues the corner is the divided difference (9 - 1) / (3 - 1) = 4.
  EXPECT_LT(test::MaxDiff(f, Mat::Real(2, 2, {1, 4, 0, 9})), 1e-14);
  // The bound lies just under the double rounding unit, 2.22e-16, below which the estimate must
  // not fall.
  EXPECT_GE(e, 2.2e-16);
  EXPECT_LT(e, 1e-14);
}

}  // namespace
}  // namespace qel
