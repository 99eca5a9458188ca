// Continuous-discrete conversions and model conversions against closed
// forms and against each other.
#include "plot/discretisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot/model_conversions.h"

namespace qel {
namespace {

constexpr double kTol = 1e-9;

// Compares only as many entries as want holds, so got must have at least that many and further
// entries go unchecked. The tolerance is absolute, not relative.
void ExpectRow(const double* got, std::initializer_list<double> want, double tol = kTol) {
  int i = 0;
  for (double w : want) {
    EXPECT_NEAR(got[i], w, tol) << "at " << i;
    ++i;
  }
}

// The cells start at zero and belong to the caller; the conversions get a bare pointer, so the
// size must come from the matching WorkCells function and the right order n.
std::vector<double> Work(int64_t cells) { return std::vector<double>(static_cast<size_t>(cells)); }

TEST(ZeroOrderHoldTest, FirstOrderLagsMatchTheClosedForm) {
  for (double a : {0.5, 1.0, 4.0}) {
    for (double t : {0.1, 1.0}) {
      const double num[] = {2};
      // The leading 3 checks that the result is divided through to a monic denominator. For a = 1
      // and T = 1 the pole is e^-1 = 0.3679 and the numerator 2 * 0.6321 / 3 = 0.4214.
      const double den[] = {3, 3 * a};  // 2 / (3 (s + a))
      double numd[1];
      double dend[2];
      auto work = Work(TransferFunctionZohWorkCells(1));
      DiscretizeTransferFunctionZoh(num, 0, den, 1, t, numd, dend, work.data());
      const double e = std::exp(-a * t);
      EXPECT_NEAR(dend[1], -e, kTol);
      EXPECT_NEAR(numd[0], 2 * (1 - e) / (3 * a), kTol);
    }
  }
}

TEST(ZeroOrderHoldTest, IntegratorWithLag) {
  const double num[] = {1};
  // The pole at s = 0 makes the state matrix singular, so a hold computed through its inverse
  // would fail here. With T = 1 the poles map to z = 1 and z = e^-1, giving the denominator 1,
  // -1.3679, 0.3679.
  const double den[] = {1, 1, 0};
  double numd[2];
  double dend[3];
  auto work = Work(TransferFunctionZohWorkCells(2));
  DiscretizeTransferFunctionZoh(num, 0, den, 2, 1, numd, dend, work.data());
  const double e = std::exp(-1.0);
  ExpectRow(dend, {1, -1 - e, e});
  ExpectRow(numd, {e, 1 - 2 * e});
}

// The transfer-function hold agrees with the state-space hold of the
// canonical form followed by the conversion back, for m < n and m = n.
TEST(ZeroOrderHoldTest, AgreesWithTheStateSpacePath) {
  struct Case {
    std::vector<double> num, den;
  };
  // The cases cover m = 1 with n = 2, then m = n = 2, then m = n = 3 with a leading coefficient of
  // 2 that has to be divided out.
  const Case cases[] = {{{1, 2}, {1, 3, 2}}, {{2, 1, 3}, {1, 3, 2}}, {{1, 0, 0, 1}, {2, 1, 4, 1}}};
  for (const Case& c : cases) {
    const int32_t m = static_cast<int32_t>(c.num.size()) - 1;
    const int32_t n = static_cast<int32_t>(c.den.size()) - 1;
    std::vector<double> numd(n + 1), dend(n + 1);
    auto work = Work(TransferFunctionZohWorkCells(n));
    DiscretizeTransferFunctionZoh(c.num.data(), m, c.den.data(), n, 0.3, numd.data(), dend.data(),
                                  work.data());
    std::vector<double> a(n * n), b(n), cc(n), d(1), ad(n * n), bd(n);
    CanonicalStateSpace(c.num.data(), m, 1, c.den.data(), n, a.data(), b.data(), cc.data(),
                        d.data());
    auto zohWork = Work(StateSpaceZohWorkCells(n, 1));
    const StateSpaceModel model{.a = a.data(), .b = b.data(), .c = cc.data(), .d = d.data(),
                                .nx = n, .nu = 1, .ny = 1};
    DiscretizeStateSpaceZoh(model, 0.3, {.a = ad.data(), .b = bd.data()}, zohWork.data());
    std::vector<double> num2(n + 1), den2(n + 1);
    auto tfWork = Work(StateSpaceToTransferFunctionWorkCells(n));
    // A hold changes only a and b, so c and d are taken over from the continuous model. The struct
    // holds pointers, and ad and bd must therefore outlive held.
    StateSpaceModel held = model;
    held.a = ad.data();
    held.b = bd.data();
    StateSpaceToTransferFunction(held, 0, tfWork.data(), num2.data(), den2.data());
    for (int32_t j = 0; j <= n; ++j) EXPECT_NEAR(dend[j], den2[j], kTol);
    // The hold's numerator has degree n - 1 when m < n.
    const int32_t shift = m == n ? 0 : 1;
    // StateSpaceToTransferFunction always fills n + 1 numerator entries here. For m = 1 and n = 2,
    // numd[0] and numd[1] therefore line up with num2[1] and num2[2], and num2[0] is the zero
    // feed-through.
    for (int32_t j = 0; j + shift <= n; ++j) EXPECT_NEAR(numd[j], num2[j + shift], kTol);
    if (shift == 1) {
      EXPECT_NEAR(num2[0], 0, kTol);
    }
  }
}

TEST(ZeroOrderHoldTest, DoubleIntegratorModel) {
  // Matrices are stored row by row: this is [0 1; 0 0]. Its square is zero, so the exact result is
  // ad = I + a T and bd = [T^2 / 2, T], which is [0.125, 0.5] for T = 0.5.
  const double a[] = {0, 1, 0, 0};
  const double b[] = {0, 1};
  double ad[4];
  double bd[2];
  auto work = Work(StateSpaceZohWorkCells(2, 1));
  DiscretizeStateSpaceZoh({.a = a, .b = b, .nx = 2, .nu = 1}, 0.5, {.a = ad, .b = bd},
                          work.data());
  ExpectRow(ad, {1, 0.5, 0, 1});
  ExpectRow(bd, {0.125, 0.5});
}

TEST(FirstOrderHoldTest, FirstOrderLag) {
  const double num[] = {1};
  const double den[] = {1, 1};
  double numd[2];
  double dend[2];
  auto work = Work(TransferFunctionFohWorkCells(1));
  DiscretizeTransferFunctionFoh(num, 0, den, 1, 0.1, numd, dend, work.data());
  const double t = 0.1;
  const double e = std::exp(-t);
  // The triangle hold of 1/(s+1): ((T - 1 + e) z + (1 - e - T e)) / (T (z - e)).
  ExpectRow(dend, {1, -e});
  // The numerator has two entries although m = 0, because this hold adds a direct feed-through.
  // The values are about 0.04837 and 0.04679; their sum equals 1 - e, so the gain at z = 1 stays
  // 1.
  ExpectRow(numd, {(t - 1 + e) / t, (1 - e - t * e) / t});
}

TEST(FirstOrderHoldTest, InitialStateShift) {
  const double a[] = {-1};
  const double b[] = {1};
  const double c[] = {1};
  const double d[] = {0};
  double ad[1];
  double bd[1];
  double dd[1];
  // x0 is read and overwritten in place, which is why it is not const like u0.
  double x0[] = {2};
  const double u0[] = {1};
  auto work = Work(StateSpaceFohWorkCells(1, 1));
  DiscretizeStateSpaceFoh({.a = a, .b = b, .c = c, .d = d, .nx = 1, .nu = 1, .ny = 1}, 0.1,
                          {.a = ad, .b = bd, .d = dd}, work.data(), x0, u0);
  // G2 = integral over one period of e^(-(T - t)) t / T dt = (T - 1 + e^-T) / T.
  const double g2 = (0.1 - 1 + std::exp(-0.1)) / 0.1;
  EXPECT_NEAR(dd[0], g2, kTol);
  // The state is shifted by G2 u0 to make up for the new feed-through: 2 - 0.04837 = 1.95163. The
  // first output, c x0 + dd u0, is then still 2.
  EXPECT_NEAR(x0[0], 2 - g2, kTol);
}

TEST(BilinearTest, TustinAndBack) {
  const double num[] = {1};
  const double den[] = {1, 1};
  double numd[2];
  double dend[2];
  double work[6];
  // The four numbers are the coefficients of s = (20 z - 20) / (z + 1), the Tustin rule for T =
  // 0.1. Then 1 / (s + 1) becomes (z + 1) / (21 z - 19), and dividing by 21 gives the expected
  // rows.
  BilinearSubstitution(num, 0, den, 1, 2 / 0.1, -2 / 0.1, 1, 1, true, numd, dend, work);
  ExpectRow(numd, {1.0 / 21, 1.0 / 21});
  ExpectRow(dend, {1, -19.0 / 21});
  double numc[2];
  double denc[2];
  // The inverse rule is z = (0.1 s + 2) / (-0.1 s + 2). The numerator degree is now 1, since the
  // forward step added a zero at z = -1; going back, it must vanish as a leading 0.
  BilinearSubstitution(numd, 1, dend, 1, 0.1, 2, -0.1, 2, true, numc, denc, work);
  ExpectRow(numc, {0, 1});
  ExpectRow(denc, {1, 1});
}

TEST(BilinearTest, StrictlyProperSecondOrderRoundTrip) {
  const double num[] = {3, 1};
  const double den[] = {2, 5, 4};
  double numd[3];
  double dend[3];
  double numc[3];
  double denc[3];
  double work[9];
  BilinearSubstitution(num, 1, den, 2, 2 / 0.2, -2 / 0.2, 1, 1, true, numd, dend, work);
  BilinearSubstitution(numd, 2, dend, 2, 0.2, 2, -0.2, 2, true, numc, denc, work);
  // The denominator comes back monic, so both rows are the originals divided by 2, with a leading
  // zero in the numerator.
  ExpectRow(numc, {0, 1.5, 0.5});
  ExpectRow(denc, {1, 2.5, 2});
}

TEST(MatchedTest, PolesZerosAndGain) {
  const double t = 0.1;
  {
    const double num[] = {1};
    const double den[] = {1, 1};
    double numd[1];
    double dend[2];
    auto work = Work(MatchedWorkCells(1));
    MatchPolesAndZeros(num, 0, den, 1, t, numd, dend, work.data());
    ExpectRow(dend, {1, -std::exp(-t)});
    // The gain at s = 0 is 1, and matching it at z = 1 needs a numerator of 1 - e^-T. No zero is
    // added at z = -1 for the missing degree.
    ExpectRow(numd, {1 - std::exp(-t)});
  }
  {
    // 2 (s + 3) / ((s + 1)(s + 2)): zero at e^(-3T), gain 3 at z = 1.
    const double num[] = {2, 6};
    const double den[] = {1, 3, 2};
    double numd[2];
    double dend[3];
    auto work = Work(MatchedWorkCells(2));
    MatchPolesAndZeros(num, 1, den, 2, t, numd, dend, work.data());
    const double e1 = std::exp(-t);
    const double e2 = std::exp(-2 * t);
    ExpectRow(dend, {1, -(e1 + e2), e1 * e2});
    const double e3 = std::exp(-3 * t);
    // The ratio checks the zero apart from the gain. The gain then fixes numd[0] at 3 (1 - e1)(1 -
    // e2) / (1 - e3), about 0.1997.
    EXPECT_NEAR(numd[1] / numd[0], -e3, kTol);
    EXPECT_NEAR((numd[0] + numd[1]) / (dend[0] + dend[1] + dend[2]), 3, kTol);
  }
}

// A zero at s = 0 makes the gain factor 0/0: the numerator stays monic
// instead of turning into NaN.
TEST(MatchedTest, GainWithZeroFactorsIsNotMatched) {
  const double num[] = {1, 0};
  const double den[] = {1, 3, 2};
  double numd[2];
  double dend[3];
  auto work = Work(MatchedWorkCells(2));
  MatchPolesAndZeros(num, 1, den, 2, 0.1, numd, dend, work.data());
  ExpectRow(numd, {1, -1});
}

TEST(ModelConversionTest, CanonicalFormAndBack) {
  const double num[] = {1, 1};
  const double den[] = {1, 2};
  double a[1];
  double b[1];
  double c[1];
  double d[1];
  // Dividing out gives (s + 1) / (s + 2) = 1 - 1 / (s + 2), hence d = 1 and c = -1. These small
  // integers are exact in floating point, so they are compared without a tolerance.
  CanonicalStateSpace(num, 1, 1, den, 1, a, b, c, d);
  EXPECT_EQ(a[0], -2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(c[0], -1);
  EXPECT_EQ(d[0], 1);
  double num2[2];
  double den2[2];
  auto work = Work(StateSpaceToTransferFunctionWorkCells(1));
  StateSpaceToTransferFunction({.a = a, .b = b, .c = c, .d = d, .nx = 1, .nu = 1, .ny = 1}, 0,
                               work.data(), num2, den2);
  ExpectRow(num2, {1, 1});
  ExpectRow(den2, {1, 2});
}

TEST(ModelConversionTest, ZeroPoleCascade) {
  // Zeros +-j, poles -1 .. -4, gain 2: 2 (s^2 + 1) / ((s+1)(s+2)(s+3)(s+4)).
  const double zr[] = {0, 0};
  const double zi[] = {1, -1};
  const double pr[] = {-1, -2, -3, -4};
  double a[16];
  double b[4];
  double c[4];
  double d[1];
  double work[12];
  // A null pointer for the imaginary parts of the poles means they are all real. The complex zeros
  // are given as a conjugate pair, which keeps the model real.
  ASSERT_TRUE(ZeroPoleToStateSpace(zr, zi, 2, pr, nullptr, 4, 2, a, b, c, d, work));
  double num[5];
  double den[5];
  auto tfWork = Work(StateSpaceToTransferFunctionWorkCells(4));
  StateSpaceToTransferFunction({.a = a, .b = b, .c = c, .d = d, .nx = 4, .nu = 1, .ny = 1}, 0,
                               tfWork.data(), num, den);
  ExpectRow(den, {1, 10, 35, 50, 24});
  ExpectRow(num, {0, 0, 2, 0, 2});
  // A pole 1 + 2j without its conjugate.
  const double qr[] = {1, -1};
  const double qi[] = {2, 0};
  // Without its conjugate the pole has no real state-space form, so the call must return false
  // rather than drop the imaginary part.
  EXPECT_FALSE(ZeroPoleToStateSpace(nullptr, nullptr, 0, qr, qi, 2, 1, a, b, c, d, work));
}

}  // namespace
}  // namespace qel
