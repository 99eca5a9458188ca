// Parity of the "!lapack" built-ins with the engine's own routines: every
// function runs in a console session with the library and in one without
// it, on fixed-seed real and complex, square, tall and wide, symmetric,
// near-singular and singular inputs. Raw factors may differ (signs, phases,
// order); the invariants must not. The differences the two are meant to
// have (tolerances, cond of wide matrices, singular inverses, QR signs) are
// pinned as differences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/lib/linalg/lapack/lapack_test_support.h"

namespace qel {
namespace {

using test::Adjoint;
using test::Call;
using test::CallResult;
using test::Cd;
using test::Mat;
using test::MaxDiff;

struct Input {
  std::string label;
  Mat a;
  double tol;             // of residuals and of agreement between the two
  bool singular = false;  // exactly rank-deficient
};

// s m as a complex matrix.
Mat ComplexMultiple(Cd s, const Mat& m) {
  Mat z = s * m;
  z.complex = true;
  return z;
}

Mat Scaled(Mat m, const std::vector<double>& columnScale) {
  for (int32_t i = 0; i < m.rows; ++i) {
    for (int32_t j = 0; j < m.cols; ++j) m(i, j) *= columnScale[static_cast<size_t>(j)];
  }
  return m;
}

// Exactly rank-deficient: a zero column keeps the lost singular value 0.
Mat WithZeroColumn(Mat m, int32_t column) {
  for (int32_t i = 0; i < m.rows; ++i) m(i, column) = 0;
  return m;
}

Mat Spd(int32_t n, uint32_t seed, bool complex) {
  const Mat b = test::RandomMat(n, n, seed, complex);
  return Adjoint(b) * b + Mat::Identity(n);
}

std::vector<Input> SquareInputs() {
  return {
      {"real", test::RandomMat(5, 5, 101), 1e-12},
      {"complex", test::RandomMat(4, 4, 102, true), 1e-12},
      {"symmetric", test::RandomSymmetric(5, 103), 1e-12},
      {"near-singular", Scaled(test::RandomMat(4, 4, 104), {1, 1, 1, 1e-9}), 1e-5},
  };
}

std::vector<Input> SingularInputs() {
  return {
      {"singular real", WithZeroColumn(test::RandomMat(4, 4, 105), 2), 1e-12, true},
      {"singular complex", WithZeroColumn(test::RandomMat(3, 3, 106, true), 0), 1e-12, true},
  };
}

std::vector<Input> RectangularInputs() {
  return {
      {"tall real", test::RandomMat(6, 3, 107), 1e-12},
      {"tall complex", test::RandomMat(5, 3, 108, true), 1e-12},
      {"wide real", test::RandomMat(3, 6, 109), 1e-12},
      {"wide complex", test::RandomMat(3, 5, 110, true), 1e-12},
      {"tall rank-deficient", WithZeroColumn(test::RandomMat(5, 3, 111), 1), 1e-12, true},
  };
}

std::vector<Input> Joined(std::vector<std::vector<Input>> lists) {
  std::vector<Input> all;
  for (auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

bool IsUnitary(const Mat& q, double tol) { return test::OrthogonalityError(q) < tol; }

std::vector<double> RealParts(const Mat& m) {
  std::vector<double> v;
  for (const Cd& x : m.a) v.push_back(x.real());
  return v;
}

class ParityTest : public ::testing::Test {
 protected:
  CallResult WithLapack(const std::string& name, const std::vector<Mat>& args, int32_t nargout = 1) {
    return Call(lapack_.ctx(), name, args, nargout);
  }
  CallResult Engine(const std::string& name, const std::vector<Mat>& args, int32_t nargout = 1) {
    return Call(engine_.ctx(), name, args, nargout);
  }

  test::Session lapack_{true};
  test::Session engine_{false};
};

TEST_F(ParityTest, InverseAndDeterminantAgree) {
  for (const Input& in : SquareInputs()) {
    const CallResult l = WithLapack("inv", {in.a});
    const CallResult e = Engine("inv", {in.a});
    ASSERT_EQ(l.rc, 0) << in.label;
    ASSERT_EQ(e.rc, 0) << in.label;
    const Mat id = Mat::Identity(in.a.rows);
    EXPECT_LT(MaxDiff(in.a * l.out[0], id), in.tol) << in.label;
    EXPECT_LT(MaxDiff(l.out[0], e.out[0]) / test::MaxAbs(e.out[0]), in.tol) << in.label;
    const CallResult ld = WithLapack("det", {in.a});
    const CallResult ed = Engine("det", {in.a});
    ASSERT_EQ(ld.rc, 0);
    ASSERT_EQ(ed.rc, 0);
    EXPECT_LT(std::abs(ld.out[0].a[0] - ed.out[0].a[0]), in.tol * std::abs(ed.out[0].a[0]))
        << in.label;
  }
  for (const Input& in : SingularInputs()) {
    EXPECT_EQ(WithLapack("det", {in.a}).out[0].a[0], 0.0) << in.label;
    EXPECT_EQ(Engine("det", {in.a}).out[0].a[0], 0.0) << in.label;
  }
}

// An exactly singular matrix: the library's inverse is a real matrix of
// +Inf, also for complex A; the engine's keeps the signs its elimination
// gives.
TEST_F(ParityTest, SingularInverseIsAllPlusInfinityWithLapackOnly) {
  const Mat singular = Mat::Real(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1});
  for (const Mat& a : {singular, ComplexMultiple(Cd(1, 2), singular)}) {
    const CallResult l = WithLapack("inv", {a});
    ASSERT_EQ(l.rc, 0);
    EXPECT_FALSE(l.out[0].complex);
    for (const Cd& x : l.out[0].a) EXPECT_EQ(x.real(), test::kInf);
  }
  const CallResult e = Engine("inv", {singular});
  ASSERT_EQ(e.rc, 0);
  bool negative = false;
  for (const Cd& x : e.out[0].a) negative = negative || x.real() < 0;
  EXPECT_TRUE(negative);
}

TEST_F(ParityTest, DivisionsAgreeOnEveryShape) {
  for (const Input& in : Joined({SquareInputs(), RectangularInputs()})) {
    const Mat& a = in.a;
    const Mat b = test::RandomMat(a.rows, 2, 201, true);  // complex right-hand sides
    const Mat c = test::RandomMat(2, a.cols, 202);
    const CallResult l = WithLapack("mldivide", {a, b});
    const CallResult e = Engine("mldivide", {a, b});
    ASSERT_EQ(l.rc, 0) << in.label;
    ASSERT_EQ(e.rc, 0) << in.label;
    // Square: the solution; tall: the least-squares solution (unique for
    // full rank); wide: the minimum-norm one. All three are pinv(A) B.
    EXPECT_LT(MaxDiff(l.out[0], e.out[0]) / std::max(1.0, test::MaxAbs(e.out[0])), in.tol)
        << in.label;
    if (a.rows == a.cols) {
      EXPECT_LT(test::Residual(a, l.out[0], b), in.tol) << in.label;
    }
    const CallResult lr = WithLapack("mrdivide", {c, a});
    const CallResult er = Engine("mrdivide", {c, a});
    ASSERT_EQ(lr.rc, 0) << in.label;
    ASSERT_EQ(er.rc, 0) << in.label;
    EXPECT_LT(MaxDiff(lr.out[0], er.out[0]) / std::max(1.0, test::MaxAbs(er.out[0])), in.tol)
        << in.label;
  }
}

// B / A solves the adjoint system of A^H \ B^H, so the two divisions must
// agree on every mix of real and complex operands and every shape; the
// engine's B / A must agree too.
TEST_F(ParityTest, RightDivisionIsTheAdjointOfTheLeftOne) {
  for (const Input& in : Joined({SquareInputs(), RectangularInputs()})) {
    for (const bool complexB : {false, true}) {
      const Mat& a = in.a;
      const Mat b = test::RandomMat(3, a.cols, 203, complexB);
      const CallResult right = WithLapack("mrdivide", {b, a});
      const CallResult left = WithLapack("mldivide", {Adjoint(a), Adjoint(b)});
      const CallResult engine = Engine("mrdivide", {b, a});
      ASSERT_EQ(right.rc, 0) << in.label;
      ASSERT_EQ(left.rc, 0) << in.label;
      ASSERT_EQ(engine.rc, 0) << in.label;
      EXPECT_EQ(right.out[0].complex, a.complex || complexB) << in.label;
      const double scale = std::max(1.0, test::MaxAbs(engine.out[0]));
      EXPECT_LT(MaxDiff(right.out[0], Adjoint(left.out[0])) / scale, in.tol) << in.label;
      EXPECT_LT(MaxDiff(right.out[0], engine.out[0]) / scale, in.tol) << in.label;
    }
  }
}

TEST_F(ParityTest, PseudoInverseAgreesAndMeetsItsConditions) {
  for (const Input& in : Joined({RectangularInputs(), SingularInputs(), SquareInputs()})) {
    if (in.label == "near-singular") continue;  // the tolerances tell it apart
    const CallResult l = WithLapack("pinv", {in.a});
    const CallResult e = Engine("pinv", {in.a});
    ASSERT_EQ(l.rc, 0) << in.label;
    ASSERT_EQ(e.rc, 0) << in.label;
    const Mat& x = l.out[0];
    EXPECT_LT(MaxDiff(in.a * x * in.a, in.a), in.tol) << in.label;
    EXPECT_LT(MaxDiff(x * in.a * x, x), in.tol * test::MaxAbs(x)) << in.label;
    EXPECT_LT(MaxDiff(x, e.out[0]), in.tol * test::MaxAbs(x)) << in.label;
  }
}

// The library counts singular values above max(m, n) s1 eps; the engine's
// pinv above max(m, n) s1 5000 ulps and its rank above max(m, n) s1 1e-12.
TEST_F(ParityTest, RankAndPinvTolerancesDiffer) {
  const Mat a = Mat::Real(2, 2, {1, 0, 0, 1e-13});
  EXPECT_EQ(WithLapack("rank", {a}).out[0].a[0].real(), 2);
  EXPECT_EQ(Engine("rank", {a}).out[0].a[0].real(), 1);
  EXPECT_NEAR(WithLapack("pinv", {a}).out[0](1, 1).real(), 1e13, 1e-2);
  EXPECT_EQ(Engine("pinv", {a}).out[0](1, 1).real(), 0);
  // An explicit tolerance means the same to both.
  const Mat tol = Mat::Real(1, 1, {1e-15});
  EXPECT_EQ(WithLapack("rank", {a, tol}).out[0].a[0].real(), 2);
  EXPECT_EQ(Engine("rank", {a, tol}).out[0].a[0].real(), 2);
}

TEST_F(ParityTest, SingularValuesRankAndBasesAgree) {
  for (const Input& in : Joined({SquareInputs(), RectangularInputs(), SingularInputs()})) {
    const Mat& a = in.a;
    const CallResult ls = WithLapack("svd", {a});
    const CallResult es = Engine("svd", {a});
    ASSERT_EQ(ls.rc, 0) << in.label;
    ASSERT_EQ(es.rc, 0) << in.label;
    const std::vector<double> sl = RealParts(ls.out[0]);
    const std::vector<double> se = RealParts(es.out[0]);
    ASSERT_EQ(sl.size(), static_cast<size_t>(std::min(a.rows, a.cols))) << in.label;
    // The engine lists n values (zeros beyond min(m, n) for a wide A).
    for (size_t k = 0; k < sl.size(); ++k) EXPECT_NEAR(sl[k], se[k], 1e-12 * sl[0]) << in.label;
    for (int32_t economy = 0; economy < 2; ++economy) {
      std::vector<Mat> args = {a};
      if (economy == 1) args.push_back(Mat::Real(1, 1, {0}));
      const CallResult l = WithLapack("svd", args, 3);
      ASSERT_EQ(l.rc, 0) << in.label;
      const Mat& u = l.out[0];
      const Mat& s = l.out[1];
      const Mat& v = l.out[2];
      EXPECT_LT(MaxDiff(u * s * Adjoint(v), a), 1e-12) << in.label;
      EXPECT_TRUE(IsUnitary(u, 1e-12)) << in.label;
      EXPECT_TRUE(IsUnitary(v, 1e-12)) << in.label;
      EXPECT_EQ(u.complex, a.complex);
      EXPECT_FALSE(s.complex);
    }
    const bool wide = a.rows < a.cols;
    if (in.label != "near-singular") {
      EXPECT_EQ(WithLapack("rank", {a}).out[0].a[0], Engine("rank", {a}).out[0].a[0]) << in.label;
      if (!wide && !in.singular) {
        const double lc = WithLapack("cond", {a}).out[0].a[0].real();
        const double ec = Engine("cond", {a}).out[0].a[0].real();
        EXPECT_TRUE(lc == ec || std::abs(lc - ec) < 1e-10 * ec) << in.label;
      }
    }
    // Bases compared through their projectors.
    const Mat ql = WithLapack("orth", {a}).out[0];
    const Mat qe = Engine("orth", {a}).out[0];
    EXPECT_LT(MaxDiff(ql * Adjoint(ql), qe * Adjoint(qe)), 1e-10) << in.label;
    const Mat nl = WithLapack("null", {a}).out[0];
    const Mat ne = Engine("null", {a}).out[0];
    ASSERT_EQ(nl.cols, ne.cols) << in.label;
    if (nl.cols > 0) {
      EXPECT_LT(MaxDiff(nl * Adjoint(nl), ne * Adjoint(ne)), 1e-10) << in.label;
      EXPECT_LT(test::MaxAbs(a * nl), 1e-12) << in.label;
    }
  }
}

// cond is s1 / s_min(m, n) with the library, so a wide matrix has a finite
// one; the engine divides by the n-th value, which a wide matrix lacks.
// Without singular values the library gives +Inf, the engine 0.
TEST_F(ParityTest, CondOfWideAndEmptyMatricesDiffers) {
  const Mat wide = Mat::Real(2, 3, {1, 2, 3, 4, 5, 6});
  const double lc = WithLapack("cond", {wide}).out[0].a[0].real();
  EXPECT_TRUE(std::isfinite(lc));
  EXPECT_GT(lc, 1);
  EXPECT_EQ(Engine("cond", {wide}).out[0].a[0].real(), test::kInf);
  EXPECT_EQ(WithLapack("cond", {Mat(0, 0)}).out[0].a[0].real(), test::kInf);
  EXPECT_EQ(Engine("cond", {Mat(0, 0)}).out[0].a[0].real(), 0);
}

TEST_F(ParityTest, ConditionEstimateBoundsTheTrueValue) {
  for (const Input& in : SquareInputs()) {
    const CallResult l = WithLapack("rcond", {in.a});
    ASSERT_EQ(l.rc, 0);
    const Mat inverse = Engine("inv", {in.a}).out[0];
    auto norm1 = [](const Mat& m) {
      double best = 0;
      for (int32_t j = 0; j < m.cols; ++j) {
        double s = 0;
        for (int32_t i = 0; i < m.rows; ++i) s += std::abs(m(i, j));
        best = std::max(best, s);
      }
      return best;
    };
    const double truth = 1 / (norm1(in.a) * norm1(inverse));
    const double estimate = l.out[0].a[0].real();
    EXPECT_GE(estimate, truth * (1 - 1e-6)) << in.label;
    EXPECT_LE(estimate, 10 * truth) << in.label;
  }
  for (const Input& in : SingularInputs()) {
    EXPECT_LT(WithLapack("rcond", {in.a}).out[0].a[0].real(), 1e-15) << in.label;
  }
}

TEST_F(ParityTest, LuFactorsReproduceTheMatrix) {
  for (const Input& in : Joined({SquareInputs(), SingularInputs()})) {
    for (bool lapack : {true, false}) {
      const CallResult three = lapack ? WithLapack("lu", {in.a}, 3) : Engine("lu", {in.a}, 3);
      ASSERT_EQ(three.rc, 0) << in.label;
      const Mat& l = three.out[0];
      const Mat& u = three.out[1];
      const Mat& p = three.out[2];
      EXPECT_LT(MaxDiff(p * in.a, l * u), in.tol * 10) << in.label << lapack;
      EXPECT_EQ(test::BelowBand(u, 0), 0) << in.label;
      EXPECT_EQ(test::BelowBand(Adjoint(l), 0), 0) << in.label;
      for (int32_t i = 0; i < l.rows; ++i) EXPECT_EQ(l(i, i), 1.0);
      EXPECT_LT(MaxDiff(Adjoint(p) * p, Mat::Identity(p.rows)), 1e-300);
      const CallResult two = lapack ? WithLapack("lu", {in.a}, 2) : Engine("lu", {in.a}, 2);
      ASSERT_EQ(two.rc, 0);
      EXPECT_LT(MaxDiff(two.out[0] * two.out[1], in.a), in.tol * 10) << in.label << lapack;
    }
  }
}

TEST_F(ParityTest, CholeskyFactorsAgree) {
  for (const Mat& a : {Spd(5, 301, false), Spd(4, 302, true)}) {
    const CallResult l = WithLapack("chol", {a});
    const CallResult e = Engine("chol", {a});
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(e.rc, 0);
    EXPECT_LT(MaxDiff(Adjoint(l.out[0]) * l.out[0], a), 1e-12);
    EXPECT_LT(MaxDiff(l.out[0], e.out[0]), 1e-12);
  }
  const Mat indefinite = Mat::Real(2, 2, {1, 2, 2, 1});
  EXPECT_EQ(WithLapack("chol", {indefinite}).rc, kBadArg);
}

// Q and R agree up to the signs of R's rows (and Q's columns), which the two
// implementations choose differently.
TEST_F(ParityTest, QrAgreesUpToSigns) {
  for (const Input& in : Joined({SquareInputs(), RectangularInputs()})) {
    const Mat& a = in.a;
    for (int32_t economy = 0; economy < 2; ++economy) {
      std::vector<Mat> args = {a};
      if (economy == 1) args.push_back(Mat::Real(1, 1, {0}));
      const CallResult l = WithLapack("qr", args, 2);
      const CallResult e = Engine("qr", args, 2);
      ASSERT_EQ(l.rc, 0) << in.label;
      ASSERT_EQ(e.rc, 0) << in.label;
      const Mat& q = l.out[0];
      const Mat& r = l.out[1];
      EXPECT_LT(MaxDiff(q * r, a), 1e-12) << in.label;
      EXPECT_TRUE(IsUnitary(q, 1e-12)) << in.label;
      EXPECT_EQ(test::BelowBand(r, 0), 0) << in.label;
      EXPECT_EQ(q.cols, e.out[0].cols) << in.label;
      EXPECT_EQ(r.rows, e.out[1].rows) << in.label;
      const std::vector<Cd> dl = test::DiagonalOf(r);
      const std::vector<Cd> de = test::DiagonalOf(e.out[1]);
      for (size_t k = 0; k < dl.size(); ++k) {
        EXPECT_NEAR(std::abs(dl[k]), std::abs(de[k]), in.tol * test::MaxAbs(r)) << in.label;
      }
      // With pivoting, A E = Q R (E a permutation in full size).
      const CallResult p = WithLapack("qr", args, 3);
      ASSERT_EQ(p.rc, 0) << in.label;
      if (economy == 0) {
        EXPECT_LT(MaxDiff(a * p.out[2], p.out[0] * p.out[1]), 1e-12) << in.label;
      }
    }
  }
  // Householder's R of [3; 4] has -5 here.
  EXPECT_EQ(WithLapack("qr", {Mat::Real(2, 1, {3, 4})}, 2).out[1](0, 0).real(), -5);
}

TEST_F(ParityTest, HessenbergSchurAndBalancingForms) {
  for (const Input& in : Joined({SquareInputs(), SingularInputs()})) {
    const Mat& a = in.a;
    for (bool lapack : {true, false}) {
      const std::string who = in.label + (lapack ? " lapack" : " engine");
      auto run = [&](const char* name) {
        return lapack ? WithLapack(name, {a}, 2) : Engine(name, {a}, 2);
      };
      const CallResult h = run("hess");
      ASSERT_EQ(h.rc, 0) << who;
      EXPECT_LT(MaxDiff(h.out[0] * h.out[1] * Adjoint(h.out[0]), a), 1e-12) << who;
      EXPECT_TRUE(IsUnitary(h.out[0], 1e-12)) << who;
      EXPECT_LT(test::BelowBand(h.out[1], 1), 1e-300) << who;
      const CallResult s = run("schur");
      ASSERT_EQ(s.rc, 0) << who;
      const Mat& u = s.out[0];
      const Mat& t = s.out[1];
      EXPECT_LT(MaxDiff(u * t * Adjoint(u), a), 1e-12) << who;
      EXPECT_TRUE(IsUnitary(u, 1e-12)) << who;
      EXPECT_LT(test::BelowBand(t, a.complex ? 0 : 1), 1e-14 * test::MaxAbs(a)) << who;
      const CallResult b = run("balance");
      ASSERT_EQ(b.rc, 0) << who;
      const Mat& scale = b.out[0];
      EXPECT_LT(MaxDiff(scale * b.out[1], a * scale), 1e-12 * test::MaxAbs(a * scale)) << who;
    }
    // The Schur forms hold the same eigenvalues (for a real A up to the 2 x 2
    // blocks, so the complex forms are compared).
    if (a.complex) {
      const Mat tl = WithLapack("schur", {a}).out[0];
      const Mat te = Engine("schur", {a}).out[0];
      EXPECT_LT(test::MatchedDistance(test::DiagonalOf(tl), test::DiagonalOf(te)), 1e-10)
          << in.label;
    }
  }
  // Scale factors are powers of 2.
  const Mat t = WithLapack("balance", {Mat::Real(2, 2, {1, 100, 0.01, 1})}, 2).out[0];
  for (int32_t i = 0; i < 2; ++i) {
    int exponent = 0;
    EXPECT_EQ(std::frexp(t(i, i).real(), &exponent), 0.5);
  }
}

// Eigenvalues agree as sets; eigenvectors differ in order and phase, so
// each side is checked against A V = V D.
TEST_F(ParityTest, EigenvaluesAgreeAndVectorsSatisfyTheirEquation) {
  for (const Input& in : Joined({SquareInputs(), SingularInputs()})) {
    const Mat& a = in.a;
    const CallResult l = WithLapack("eig", {a}, 2);
    const CallResult e = Engine("eig", {a}, 2);
    ASSERT_EQ(l.rc, 0) << in.label;
    ASSERT_EQ(e.rc, 0) << in.label;
    for (const CallResult* r : {&l, &e}) {
      const Mat& v = r->out[0];
      const Mat& d = r->out[1];
      EXPECT_LT(MaxDiff(a * v, v * d), 1e-11) << in.label;
    }
    const Mat values = WithLapack("eig", {a}).out[0];
    EXPECT_LT(test::MatchedDistance(test::Elements(values), test::DiagonalOf(e.out[1])),
              in.tol * 10)
        << in.label;
    // The symmetric matrix has real eigenvalues, so real results.
    if (in.label == "symmetric") {
      EXPECT_FALSE(l.out[0].complex);
      EXPECT_FALSE(values.complex);
    }
  }
}

// The generalised problem exists only in the library; its eigenvalues are
// those of B \ A, and A V = B V D.
TEST_F(ParityTest, GeneralisedEigenvaluesAreThoseOfTheQuotient) {
  const Mat b = Spd(4, 401, false);
  for (const Mat& a : {test::RandomMat(4, 4, 402), test::RandomMat(4, 4, 403, true)}) {
    for (const Mat& bb : {b, ComplexMultiple(Cd(0, 1), b)}) {
      const CallResult l = WithLapack("eig", {a, bb}, 2);
      ASSERT_EQ(l.rc, 0);
      EXPECT_LT(MaxDiff(a * l.out[0], bb * l.out[0] * l.out[1]), 1e-11);
      const Mat quotient = Engine("mldivide", {bb, a}).out[0];
      const Mat expected = Engine("eig", {quotient}).out[0];
      const Mat values = WithLapack("eig", {a, bb}).out[0];
      EXPECT_LT(test::MatchedDistance(test::Elements(values), test::Elements(expected)), 1e-10);
    }
  }
  // qz: A = Q AA Z and B = Q BB Z with unitary Q and Z.
  for (const Mat& a : {test::RandomMat(4, 4, 404), test::RandomMat(4, 4, 405, true)}) {
    const CallResult q = WithLapack("qz", {a, b}, 4);
    ASSERT_EQ(q.rc, 0);
    const Mat& aa = q.out[0];
    const Mat& bb = q.out[1];
    const Mat& qq = q.out[2];
    const Mat& z = q.out[3];
    EXPECT_LT(MaxDiff(qq * aa * z, a), 1e-12);
    EXPECT_LT(MaxDiff(qq * bb * z, b), 1e-12);
    EXPECT_TRUE(IsUnitary(qq, 1e-12));
    EXPECT_TRUE(IsUnitary(z, 1e-12));
    EXPECT_LT(test::BelowBand(bb, 0), 1e-300);
  }
}

TEST_F(ParityTest, MatrixFunctionsAgree) {
  const std::vector<Mat> inputs = {Spd(4, 501, false), Spd(3, 502, true),
                                   test::RandomMat(4, 4, 503) + 3.0 * Mat::Identity(4),
                                   Mat::Real(2, 2, {1, 2, 3, 4})};
  for (const Mat& a : inputs) {
    for (const char* name : {"sqrtm", "logm"}) {
      const CallResult l = WithLapack(name, {a}, 2);
      const CallResult e = Engine(name, {a}, 2);
      ASSERT_EQ(l.rc, 0) << name;
      ASSERT_EQ(e.rc, 0) << name;
      EXPECT_LT(MaxDiff(l.out[0], e.out[0]), 1e-10 * test::MaxAbs(l.out[0])) << name;
      EXPECT_EQ(l.out[0].complex, e.out[0].complex) << name;
      const double est = l.out[1].a[0].real();
      EXPECT_GE(est, 2.220446049250313e-16) << name;
      EXPECT_LE(est, 1) << name;
    }
    const Mat f = WithLapack("sqrtm", {a}).out[0];
    EXPECT_LT(MaxDiff(f * f, a), 1e-12 * test::MaxAbs(a));
  }
}

}  // namespace
}  // namespace qel
