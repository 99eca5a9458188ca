// Transfer-function evaluation, response ranges and state-space frequency
// responses against closed forms.
#include "plot/frequency_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace qel {
namespace {

// Each test passes plain coefficient arrays to a free function, with a caller-sized work buffer
// where one is taken, and compares the results with hand-worked numbers or std::complex
// arithmetic. Polynomials are stored highest power first and passed with their degree, one less
// than the number of coefficients. Work buffers are reused between calls without being cleared.
// The tests share only the constants and Polyval, so they can run in any order.
constexpr double kTol = 1e-9;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Horner's rule gives a reference value independent of the code under test: {1, 3, 2} at s = 1
// goes 1, then 1 + 3 = 4, then 4 + 2 = 6.
std::complex<double> Polyval(const std::vector<double>& c, std::complex<double> s) {
  std::complex<double> v = 0;
  for (double x : c) v = v * s + x;
  return v;
}

TEST(EvaluateTransferFunctionTest, SpecialPoints) {
  struct Case {
    std::vector<double> num, den;
    // The evaluation point is s = a + bj.
    double a, b;
    double re, im;  // NaN where NaN is expected
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1}, {1, 1}, 0, 1, 0.5, -0.5},     // 1/(s+1) at j
      {{1}, {1, 0}, 0, 0, kInf, 0},       // 1/s at 0
      {{-2}, {1, 0}, 0, 0, -kInf, 0},     // the infinity takes the numerator's sign
      {{1, 0}, {1, 0}, 0, 0, nan, 0},     // s/s at 0: 0/0
      {{1, 0}, {1, 0, 1}, 0, 1, nan, nan},  // j / 0: the numerator is not real
  };
  for (const Case& c : cases) {
    double re = 0;
    double im = 0;
    EvaluateTransferFunction(c.num.data(), static_cast<int32_t>(c.num.size()) - 1, c.den.data(),
                             static_cast<int32_t>(c.den.size()) - 1, c.a, c.b, &re, &im);
    // NaN compares unequal even to itself, so an expected NaN needs its own check. The other
    // values are compared exactly, infinities included.
    if (std::isnan(c.re)) {
      EXPECT_TRUE(std::isnan(re));
    } else {
      EXPECT_EQ(re, c.re);
    }
    if (std::isnan(c.im)) {
      EXPECT_TRUE(std::isnan(im));
    } else {
      EXPECT_EQ(im, c.im);
    }
  }
}

TEST(EvaluateTransferFunctionTest, MatchesComplexArithmeticOnBothDivisionBranches) {
  const std::vector<double> num = {2, -1, 3};
  const std::vector<double> den = {1, 0.4, 5, 1.5};
  for (double a : {-2.0, -0.3, 0.0, 0.7}) {
    for (double b : {-4.0, -0.1, 0.0, 0.25, 3.0}) {
      const std::complex<double> s(a, b);
      const std::complex<double> want = Polyval(num, s) / Polyval(den, s);
      double re = 0;
      double im = 0;
      EvaluateTransferFunction(num.data(), 2, den.data(), 3, a, b, &re, &im);
      // The tolerance scales with the gain because the grid passes close to a real pole: at s =
      // -0.3 the denominator is -0.027 + 0.036 - 1.5 + 1.5 = 0.009 and the numerator 3.48, a gain
      // of about 387.
      EXPECT_NEAR(re, want.real(), kTol * std::abs(want)) << a << " " << b;
      EXPECT_NEAR(im, want.imag(), kTol * std::abs(want)) << a << " " << b;
    }
  }
}

TEST(EstimateFrequencyRangeTest, RangesFromPoles) {
  // (s + 2e6)(s + 1)^6: degree 7 with a pole beyond 1e6.
  std::vector<double> fast = {1, 2e6};
  for (int i = 0; i < 6; ++i) {
    // One pass multiplies by (s + 1): each coefficient is added once in its own place for the
    // factor s and once a place later for the 1. {1, 2e6} becomes {1, 2000001, 2e6}.
    std::vector<double> next(fast.size() + 1, 0.0);
    for (size_t k = 0; k < fast.size(); ++k) {
      next[k] += fast[k];
      next[k + 1] += fast[k];
    }
    fast = next;
  }
  struct Case {
    std::vector<double> den;
    bool logAxis;
    double wmin, wmax;
  };
  // A pole of magnitude 1 gives an upper limit of 10, and one of 1000 gives 1e4, but the pole at
  // 2e6 is held to 1e6. On a log axis the lower limit cannot be 0; in the widest cases it lies
  // four decades below the upper one, as in 100 to 1e6. A constant has no poles and gets 1 to 10
  // on both axes.
  const Case cases[] = {
      {{1, 1}, true, 0.1, 10},
      {{1, 1}, false, 0, 10},
      {{1, 0, 0}, false, 0, 10},
      {{1, 0, 0}, true, 0.001, 10},
      {{3}, true, 1, 10},
      {{3}, false, 1, 10},
      {fast, false, 0, 1e6},
      {fast, true, 100, 1e6},
      {{1, 1000.001, 1}, true, 1, 1e4},  // poles at 0.001 and 1000
      {{1, 1000.001, 1}, false, 0, 1e4},
  };
  for (const Case& c : cases) {
    const int32_t q = static_cast<int32_t>(c.den.size()) - 1;
    std::vector<double> work(static_cast<size_t>(PolynomialPolesWorkCells(q)));
    double wmin = -1;
    double wmax = -1;
    EstimateFrequencyRange(c.den.data(), q, c.logAxis, work.data(), &wmin, &wmax);
    EXPECT_NEAR(wmin, c.wmin, 1e-9 * c.wmax) << q << " " << c.logAxis;
    EXPECT_NEAR(wmax, c.wmax, 1e-9 * c.wmax) << q << " " << c.logAxis;
  }
}

TEST(EstimateFrequencyRangeTest, StateSpaceUsesTheEigenvalues) {
  const double a[] = {0, 1, -2, -3};  // poles -1 and -2
  std::vector<double> work(static_cast<size_t>(StateSpacePolesWorkCells(2)));
  double wmin = 0;
  double wmax = 0;
  EstimateFrequencyRangeStateSpace(a, 2, true, work.data(), &wmin, &wmax);
  EXPECT_NEAR(wmin, 0.1, kTol);
  EXPECT_NEAR(wmax, 20, kTol);
  // Order 0 has no eigenvalues and gives the same 1 to 10 as a constant denominator.
  EstimateFrequencyRangeStateSpace(a, 0, false, work.data(), &wmin, &wmax);
  EXPECT_EQ(wmin, 1);
  EXPECT_EQ(wmax, 10);
}

// The expected gains hold only if a is read row by row: x1' = -3 x1 - 2 x2 + u and x2' = x1. Read
// by columns, x2 would come out as -2/den instead of 1/den.
TEST(StateSpaceResponseTest, GainsOfEveryOutputMatchTheirTransferFunctions) {
  // Controller form of 1/(s^2 + 3s + 2); outputs y1 = x2 and y2 = x1 + x2 + u.
  const double a[] = {-3, -2, 1, 0};
  const double b[] = {1, 0};
  const double c[] = {0, 1, 1, 1};
  const double d[] = {0, 1};
  const std::vector<double> den = {1, 3, 2};
  const std::vector<double> num2 = {1, 4, 3};  // (s + 1)/den + 1
  std::vector<double> work(static_cast<size_t>(StateSpaceResponseWorkCells(2, 2)));
  for (double w : {0.0, 0.3, 1.0, 7.0}) {
    double re[2];
    double im[2];
    EvaluateStateSpaceResponse({.a = a, .b = b, .c = c, .d = d, .nx = 2, .nu = 1, .ny = 2}, 0.1,
                               w, re, im, work.data());
    const std::complex<double> s(0.1, w);
    const std::complex<double> g1 = 1.0 / Polyval(den, s);
    const std::complex<double> g2 = Polyval(num2, s) / Polyval(den, s);
    EXPECT_NEAR(re[0], g1.real(), kTol);
    EXPECT_NEAR(im[0], g1.imag(), kTol);
    EXPECT_NEAR(re[1], g2.real(), kTol);
    EXPECT_NEAR(im[1], g2.imag(), kTol);
  }
}

TEST(StateSpaceResponseTest, SingularValues) {
  const double a[] = {-1, 0, 0, -2};
  const double eye[] = {1, 0, 0, 1};
  std::vector<double> work(static_cast<size_t>(StateSpaceSingularValuesWorkCells(2, 2, 2)));
  double sv[2];
  const StateSpaceModel square{.a = a, .b = eye, .c = eye, .nx = 2, .nu = 2, .ny = 2};
  ASSERT_TRUE(EvaluateStateSpaceSingularValues(square, 0, 0, sv, work.data()));
  // At s = 0 the gain matrix is diag(1, 1/2), and at s = j its magnitudes are 1/sqrt(2) and
  // 1/sqrt(5). The larger value comes first.
  EXPECT_NEAR(sv[0], 1, kTol);
  EXPECT_NEAR(sv[1], 0.5, kTol);
  ASSERT_TRUE(EvaluateStateSpaceSingularValues(square, 0, 1, sv, work.data()));
  EXPECT_NEAR(sv[0], 0.7071067811865476, kTol);
  EXPECT_NEAR(sv[1], 0.4472135954999579, kTol);
  // One output, two inputs: G = [1/(s+1), 1/(s+2)] has one non-zero value.
  const double c[] = {1, 1};
  std::vector<double> wide(static_cast<size_t>(StateSpaceSingularValuesWorkCells(2, 2, 1)));
  const StateSpaceModel wideModel{.a = a, .b = eye, .c = c, .nx = 2, .nu = 2, .ny = 1};
  ASSERT_TRUE(EvaluateStateSpaceSingularValues(wideModel, 0, 1, sv, wide.data()));
  EXPECT_NEAR(sv[0], std::sqrt(0.5 + 0.2), kTol);
  // Two values are written even for one output. The slot still held 0.447 from the square model,
  // so the zero shows that it was overwritten.
  EXPECT_EQ(sv[1], 0);
}

TEST(EstimateFinalTimeTest, SumOfTimeConstants) {
  std::vector<double> work(64);
  const double d1[] = {1, 1};
  const double d0[] = {1, 0};
  const double d2[] = {1, 3, 2};
  const double gain[] = {4};
  EXPECT_NEAR(EstimateFinalTime(d1, 1, work.data()), 10, kTol);
  EXPECT_EQ(EstimateFinalTime(d0, 1, work.data()), 0);  // a pole at 0 adds nothing
  // Ten times the summed time constants: poles -1 and -2 give 10 * (1 + 0.5) = 15.
  EXPECT_NEAR(EstimateFinalTime(d2, 2, work.data()), 15, kTol);
  EXPECT_EQ(EstimateFinalTime(gain, 0, work.data()), 10);
  // |s| = 0.001 exactly is not above the threshold.
  const double slow[] = {1, 0.001};
  EXPECT_EQ(EstimateFinalTime(slow, 1, work.data()), 0);
  const double zHalf[] = {1, -0.5};
  // A discrete pole z maps to s = ln(z)/T. With z = 0.5 and T = 0.5, |s| = 2 ln 2, so ten time
  // constants are 5/ln 2.
  EXPECT_NEAR(EstimateFinalTimeDiscrete(zHalf, 1, 0.5, work.data()), 5 / std::log(2.0), kTol);
  const double a[] = {-1, 0, 0, -2};
  EXPECT_NEAR(EstimateFinalTimeStateSpace(a, 2, work.data()), 15, kTol);
  EXPECT_EQ(EstimateFinalTimeStateSpace(a, 0, work.data()), 10);
  const double half[] = {0.5};
  EXPECT_NEAR(EstimateFinalTimeStateSpaceDiscrete(half, 1, 1, work.data()), 10 / std::log(2.0),
              kTol);
}

TEST(SumRootMagnitudesTest, Magnitudes) {
  std::vector<double> work(64);
  const double real[] = {1, 3, 2};
  const double pair[] = {1, 0, 4};
  const double constant[] = {5};
  EXPECT_NEAR(SumRootMagnitudes(real, 2, work.data()), 3, kTol);
  // The roots are 2j and -2j, and both members of the pair count: 2 + 2 = 4.
  EXPECT_NEAR(SumRootMagnitudes(pair, 2, work.data()), 4, kTol);
  EXPECT_EQ(SumRootMagnitudes(constant, 0, work.data()), 0);
}

}  // namespace
}  // namespace qel
