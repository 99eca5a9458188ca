// nyquist, dnyquist, nichols and dnichols: curves with a frequency per
// point, given or sampled, their limits and their outputs.
#include "plot/nyquist_nichols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "render/display_list.h"
#include "render/subplot_scale.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class NyquistNicholsTest : public PlotFixture {
 protected:
  void SetUp() override {
    PlotFixture::SetUp();
    // Sampled curves have a length the tests do not fix, so the list is reopened with ample room.
    // A test that draws twice reopens it again, so that the record and the curve are back at
    // elements 1 and 2.
    OpenList(60000, 0);
  }
  // The curve element after the system record, the last of the list.
  struct Curve {
    // Entry i of x and y is a drawn point and entry i of q is its frequency.
    std::vector<double> x, y, q;
  };
  // Expects the subplot header at element 0, the system record at 1 and the curve at 2. The last
  // check also proves that nothing was appended behind the curve.
  Curve CurveAfterRecord() {
    Curve c;
    const ElementHeader e = Element(2);
    EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::ValuedPolyline)) << Line(2);
    // The nested struct hides the fixture's method of the same name, so the call must be
    // qualified.
    const test::DisplayListDecoder::Curve points = PlotFixture::Curve(2);
    if (points.m < 0) return c;
    const int64_t m = points.m;
    // Three doubles per point plus nine fixed ones, so ten points give n=39.
    EXPECT_EQ(e.n, 3 * m + 9);
    c.x.assign(points.x, points.x + m);
    c.y.assign(points.y, points.y + m);
    c.q.assign(points.third, points.third + m);
    EXPECT_EQ(rt()->drawing.used, e.next);
    return c;
  }
};

TEST_F(NyquistNicholsTest, FirstOrderLagDrawnIsAHalfCircle) {
  ASSERT_EQ(Run("nyquist(1, [1 1])"), 0) << host_.err;
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::NyquistTf));
  const Curve c = CurveAfterRecord();
  ASSERT_GT(c.x.size(), 10u);
  for (size_t i = 0; i < c.x.size(); ++i) {
    // The response 1/(1+jw) lies on the circle of radius 0.5 about (0.5, 0). At w=1 it is (0.5,
    // -0.5), exactly 0.5 from the centre.
    EXPECT_NEAR(std::hypot(c.x[i] - 0.5, c.y[i]), 0.5, 1e-12) << i;
    if (i > 0) {
      // Equal neighbours are accepted, so a frequency may occur twice.
      EXPECT_GE(c.q[i], c.q[i - 1]);
    }
  }
  EXPECT_EQ(c.q.front(), 0);
  EXPECT_EQ(c.q.back(), kInf);
  EXPECT_NEAR(c.x.back(), 0, 1e-15);
  EXPECT_NEAR(c.y.back(), 0, 1e-15);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  // The curve itself stays within 0 to 1 and -0.5 to 0, so these limits are wider than its points
  // need.
  EXPECT_LE(xmin, -5);
  EXPECT_GE(xmax, 5);
  EXPECT_LE(ymin, -5);
  EXPECT_GE(ymax, 5);
}

TEST_F(NyquistNicholsTest, ConstantGainGivesAnEmptyCurve) {
  ASSERT_EQ(Run("nyquist(2, 1)"), 0) << host_.err;
  // The gain does not depend on frequency. Record and curve element are both still appended, the
  // latter without points.
  EXPECT_EQ(CurveAfterRecord().x.size(), 0u);
}

TEST_F(NyquistNicholsTest, OutputsAtGivenFrequencies) {
  // The outputs are columns, hence the transposes. At w=10 the response is (1-10j)/101, which
  // gives the last expected pair.
  EXPECT_EQ(Output("[re, im, w] = nyquist(1, [1 1], [0 1 10]); "
                   "disp(max(abs(re' - [1 0.5 1/101])) < 1e-15); "
                   "disp(max(abs(im' - [0 -0.5 -10/101])) < 1e-15); "
                   "disp(w')"),
            Output("disp(true); disp(true); disp([0 1 10])"));
  EXPECT_EQ(Output("[re, im] = nyquist(1, [1 1], [0 1]); disp(size(re)); disp(size(im))"),
            Output("disp([2 1]); disp([2 1])"));
  // With one output only the sampled frequencies come back.
  EXPECT_EQ(Output("w = nyquist(1, [1 1]); disp(w(1)); disp(w(end)); disp(all(diff(w(1:end-1)) >= 0))"),
            Output("disp(0); disp(Inf); disp(true)"));
  // Here the outputs are magnitude, phase and frequency, with a plain ratio and radians: at w=1
  // they are sqrt(0.5) and -pi/4.
  EXPECT_EQ(Output("[m, p, w] = nichols(1, [1 1], [0 1]); disp(abs(m(2) - sqrt(0.5)) < 1e-15); "
                   "disp(abs(p(2) + pi/4) < 1e-15); disp(w')"),
            Output("disp(true); disp(true); disp([0 1])"));
  // Without a subplot being drawn the data still come back.
  rt()->drawing.subplot = -1;
  InitLibraryCallContext(&rt()->libraryCallContext, 0, rt(), 1);
  EXPECT_EQ(Output("[re, im] = nyquist(1, [1 1], [1 2]); disp(re(1))"), Output("disp(0.5)"));
}

TEST_F(NyquistNicholsTest, NegativeFrequenciesMirror) {
  ASSERT_EQ(Run("nyquist([1 2], [1 1 4])"), 0) << host_.err;
  const Curve plus = CurveAfterRecord();
  OpenList(60000, 0);
  ASSERT_EQ(Run("nyquist([1 2], [1 1 4], responseset(NegFreq=true))"), 0) << host_.err;
  const Curve minus = CurveAfterRecord();
  ASSERT_EQ(plus.x.size(), minus.x.size());
  for (size_t i = 0; i < plus.x.size(); ++i) {
    // With real coefficients the response at -w is the conjugate of that at w. The real part must
    // match exactly while the imaginary part and the frequency change sign, point by point in the
    // same order.
    EXPECT_EQ(minus.x[i], plus.x[i]);
    EXPECT_EQ(minus.y[i], -plus.y[i]);
    EXPECT_EQ(minus.q[i], -plus.q[i]);
  }
}

TEST_F(NyquistNicholsTest, NicholsKeepsTheMagnitudeTopAtFiveForAnIntegrator) {
  ASSERT_EQ(Run("nichols(1, [1 1 0])"), 0) << host_.err;
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::NicholsTf));
  const Curve c = CurveAfterRecord();
  ASSERT_GT(c.x.size(), 10u);
  for (size_t i = 1; i < c.x.size(); ++i) {
    // The phase is on x. A wrap would show as a jump of about 2 pi between neighbours.
    EXPECT_LT(std::fabs(c.x[i] - c.x[i - 1]), std::numbers::pi);
  }
  // The phase falls from -pi/2 towards -pi without a turn.
  EXPECT_NEAR(c.x[1], -std::numbers::pi / 2, 0.1);
  EXPECT_NEAR(c.x.back(), -std::numbers::pi, 0.05);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  // The magnitude 1/(w*sqrt(1+w^2)) grows without bound as w nears 0, so the top limit cannot
  // simply follow the largest sample.
  EXPECT_EQ(ymax, 5);
}

TEST_F(NyquistNicholsTest, NicholsDelayUnwrapsOnTheGivenFrequencies) {
  // The exact phase is -atan(w) - w, about -21.5 at w=20, which is more than three turns. Between
  // given frequencies it changes by less than 1 radian, so each step can be unwrapped without
  // doubt.
  EXPECT_EQ(Output("w = 0:0.5:20; [m, p] = nichols(1, [1 1], w, Delay=1); "
                   "disp(max(abs(p' + atan(w) + w)) < 1e-9)"),
            Output("disp(true)"));
}

TEST_F(NyquistNicholsTest, DiscreteRangeLimitsTheAngles) {
  // Both ends of the range must be sampled exactly, and no angle may fall outside it.
  EXPECT_EQ(Output("w = dnyquist(1, [1 -0.5], responseset(Range=[0 1])); "
                   "disp(w(1)); disp(w(end)); disp(all(w >= 0 & w <= 1))"),
            Output("disp(0); disp(1); disp(true)"));
}

TEST_F(NyquistNicholsTest, RefusedForms) {
  EXPECT_EQ(Run("nyquist(-1, 1, 1, 0)"), 107);
  OpenList(60000, 0);
  EXPECT_EQ(Run("nichols(1, [1 1], Range=[1 2 3])"), 21);
  // Too small for the sampled curve, so the call reports a full list instead of drawing a
  // shortened one.
  OpenList(60, 0);
  EXPECT_EQ(Run("nyquist(1, [1 1])"), 10001);
}

}  // namespace
}  // namespace qel::testing
