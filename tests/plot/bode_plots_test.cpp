// Bode magnitude and phase, singular values: values against closed forms,
// the frequency grids and ranges, the drawn elements and the options.
#include "plot/bode_plots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "render/display_list.h"
#include "render/plot_style.h"
#include "runtime/runtime_errors.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class BodePlotsTest : public PlotFixture {
 protected:
  // A QEL condition that must hold.
  void ExpectTrue(const std::string& code, const std::string& condition) {
    EXPECT_EQ(Output(code + "; disp(" + condition + ")"), "true\n") << code << "\n"
                                                                     << condition;
  }
};

TEST_F(BodePlotsTest, FirstOrderLagAtGivenFrequencies) {
  ExpectTrue("m = bodemag(1, [1 1], [0.1 1 10])",
             "max(abs(m' - [.9950372 .7071068 .0995037])) < 5e-8 && all(size(m) == [3 1])");
  ExpectTrue("p = bodephase(1, [1 1], [0.1 1 10])",
             "max(abs(p' + atan([0.1 1 10]))) < 1e-14");
  // Resonance of 1/(s^2 + 0.2 s + 1) at sqrt(0.98).
  ExpectTrue("m = bodemag(1, [1 .2 1], [0.98 sqrt(0.98) 1])",
             "abs(m(2) - 1/(0.2*sqrt(0.99))) < 1e-12 && m(2) > m(1) && m(2) > m(3)");
  ExpectTrue("m = bodemag(1, [1 .2 1], .9899495)", "abs(m - 5.0251891) < 1e-7");
}

TEST_F(BodePlotsTest, ComputedGridsFollowTheAxis) {
  // No subplot: a linear grid over 0..10.
  rt()->drawing.subplot = -1;
  ExpectTrue("[m, w] = bodemag(1, [1 1])",
             "all(size(m) == [200 1]) && all(size(w) == [200 1]) && w(1) == 0 && "
             "w(200) == 10 && abs(w(2) - 10/199) < 1e-14 && "
             "max(abs(m - 1./sqrt(1 + w.^2))) < 1e-14");
  // A logarithmic x axis: 0.1..10, equally spaced in log.
  OpenList(1000, 0);
  scale()->scaleFlags |= kScaleLogX;
  ExpectTrue("[m, w] = bodemag(1, [1 1])",
             "w(1) == 0.1 && w(200) == 10 && abs(w(2)/w(1) - 100^(1/199)) < 1e-12 && "
             "abs(m(1) - 0.99504) < 1e-5");
  // Outputs leave the list as it was.
  EXPECT_EQ(rt()->drawing.used, 0);
  // Two poles, one at 0: four decades on a log axis, the phase falls
  // from -pi/2 towards -pi without a jump.
  ExpectTrue("[p, w] = bodephase(1, [1 1 0])",
             "abs(w(1) - 0.001) < 1e-15 && w(200) == 10 && abs(p(1) + pi/2) < 0.01 && "
             "all(diff(p) < 0) && p(200) > -pi");
  // A range reaching 0 on a log axis is sampled linearly.
  ExpectTrue("[m, w] = bodemag(1, [1 1], Range=[0 10])",
             "w(1) == 0 && abs(w(2) - 10/199) < 1e-14");
  scale()->scaleFlags &= ~kScaleLogX;
  // Linear: the first point at w = 0 has the gain +Inf + 0j, phase 0.
  ExpectTrue("[p, w] = bodephase(1, [1 1 0])", "w(1) == 0 && p(1) == 0 && w(200) == 10");
}

TEST_F(BodePlotsTest, DelayAndRangeOptions) {
  ExpectTrue("w = 0:0.5:100; p = bodephase(1, 1, w, Delay=1)", "all(p' == -w)");
  // The options structure below a style gathered from named options, or
  // above a style text.
  ExpectTrue("w = 0:0.5:10; p = bodephase(1, 1, w, Delay=1, Color='red')", "all(p' == -w)");
  ExpectTrue("w = 0:0.5:10; p = bodephase(1, 1, w, 'r', Delay=1)", "all(p' == -w)");
  ExpectTrue("w = 0:0.5:10; p = bodephase(1, 1, w, responseset(Delay=1), 'r')",
             "all(p' == -w)");
  ExpectTrue("[m, w] = bodemag(1, [1 1], Range=[1 100])", "w(1) == 1 && w(200) == 100");
  ExpectTrue("[m, w] = bodemag(1, [1 1], responseset(Range=[100 1]))",
             "w(1) == 0 && w(200) == 10");
  EXPECT_EQ(Run("m = bodemag(1, [1 1], Range=[1 2 3])"), 21);
  EXPECT_EQ(Run("m = bodemag(1, [1 1], Range=[1 Inf])"), 107);
  EXPECT_EQ(Run("m = bodemag(1, [1 1], Foo=1)"), 107);
}

TEST_F(BodePlotsTest, DiscreteGainsOnTheUnitCircle) {
  host_.err.clear();
  ExpectTrue("[m, w] = dbodemag(1, [1 -0.5], 0.1, Delay=0.1); v = 0.1*w",
             "w(1) == 0 && abs(w(200) - 10*pi) < 1e-12 && "
             "max(abs(m - 1./sqrt((cos(v) - 0.5).^2 + sin(v).^2))) < 1e-12");
  EXPECT_EQ(host_.err, "Delay option is ignored for discrete-time responses.\n");
  // The phase is not delayed.
  ExpectTrue("p = dbodephase(1, [1 -0.5], 0.1, [1 2], Delay=3)",
             "max(abs(p' - [-atan2(sin(0.1), cos(0.1) - 0.5) -atan2(sin(0.2), cos(0.2) - 0.5)])) "
             "< 1e-14");
  scale()->scaleFlags |= kScaleLogX;
  ExpectTrue("[m, w] = dbodemag(1, [1 -0.5], 0.5)",
             "abs(w(1) - pi/500) < 1e-15 && abs(w(200) - 2*pi) < 1e-13");
  EXPECT_EQ(Run("m = dbodemag(1, [1 -0.5], 0)"), 107);
}

TEST_F(BodePlotsTest, SingularValuesOfAModel) {
  ExpectTrue("s = sigma(diag([-1 -2]), eye(2), eye(2), zeros(2), [0 1])",
             "max(max(abs(s - [1 .5; .7071068 .4472136]))) < 5e-8");
  // D must have a row per output.
  EXPECT_EQ(Run("s = sigma(diag([-1 -2]), eye(2), eye(2), 0, [0 1])"), 20);
  // Two inputs, three outputs: two curves, decreasing, against svd.
  ExpectTrue(
      "A = [-1 2 0; -2 -1 0; 0 0 -3]; B = [1 0; 0 1; 1 1]; C = [1 0 0; 0 1 0; 1 1 1]; "
      "D = [0 0; 0 0; 0.5 0]; w = [0.5 2]; s = sigma(A, B, C, D, w); "
      "G = C*inv(2i*eye(3) - A)*B + D",
      "all(size(s) == [2 2]) && all(s(:, 1) >= s(:, 2)) && "
      "max(abs(s(2, :) - svd(G)')) < 1e-12");
  // The magnitude of a model, one curve per output, matches the
  // transfer function's.
  ExpectTrue("m = bodemag([-3 -2; 1 0], [1; 0], [0 1; 1 1], [0; 0], [0.5 3])",
             "max(max(abs(m - [bodemag(1, [1 3 2], [0.5 3]) bodemag([1 1], [1 3 2], [0.5 3])]))) "
             "< 1e-12");
  EXPECT_EQ(Run("sigma(1, [1 1], 'r', 3)"), 107);
  // Two inputs: no sigma record takes them.
  EXPECT_EQ(Run("s = sigma(1, [1 1])"), 191);
}

TEST_F(BodePlotsTest, DrawnCurvesFollowTheirRecords) {
  ASSERT_EQ(Run("bodemag([1; 2], [1 1; 1 2], [1 2 3], id=7)"), 0) << host_.err;
  // Header, record 21 of row 1 (9 doubles), its curve (19), record of row 2, its curve.
  EXPECT_EQ(Decoded(),
            "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
            "21 SystemRecord id=7 idx=1 n=5: record [0 1 1 1 1]\n"
            "1 Polyline id=7 idx=1 n=15: " + DefaultStyle() +
                " m=3 [1 2 3] [0.7071 0.4472 0.3162]\n"
            "21 SystemRecord id=7 idx=2 n=5: record [0 1 2 1 2]\n"
            "1 Polyline id=7 idx=2 n=15: " + DefaultStyle() +
                " m=3 [1 2 3] [0.8944 0.7071 0.5547]\n");
  EXPECT_NEAR(Curve(2).y[0], 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(Curve(4).y[0], 2 / std::sqrt(5.0), 1e-15);
  EXPECT_EQ(rt()->drawing.used, 5 + 9 + 19 + 9 + 19);
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, 1);
  EXPECT_GE(xmax, 3);
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, kInstanceRepaint);
  // A model draws one curve per output with its own style.
  OpenList(1000, 0);
  ASSERT_EQ(Run("bodemag([-1 0; 0 -2], [1; 1], eye(2), [0; 0], [1 2], 'r,b')"), 0) << host_.err;
  EXPECT_EQ(Decoded(),
            "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
            "29 SystemRecord id=-1 idx=1 n=14: record [2 2 -1 0 0 -2 1 1 1 0 0 1 0 0]\n"
            "1 Polyline id=-1 idx=1 n=13: {ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff "
            "me=#000000ff mf=#ffffffff} m=2 [1 2] [0.7071 0.4472]\n"
            "1 Polyline id=-1 idx=1 n=13: {ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff "
            "me=#000000ff mf=#ffffffff} m=2 [1 2] [0.4472 0.3536]\n");
  EXPECT_NEAR(Curve(3).y[0], 1 / std::sqrt(5.0), 1e-15);
}

TEST_F(BodePlotsTest, FixedXLimitsBecomeTheRange) {
  SetSubplotLimits(scale(), 2, 5, 0, 1);
  scale()->axisMode[kAxisX] = kAxisProgram;
  double lo = 0, hi = 0;
  PixelToDataX(scale(), &lo, &hi);
  ASSERT_EQ(Run("[m, w] = bodemag(1, [1 1]); lo = w(1); hi = w(200)"), 0);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "%.17g %.17g\n", lo, hi);
  EXPECT_EQ(Output("disp(sprintf('%.17g %.17g', lo, hi))"), expected);
  ExpectTrue("d = [lo hi]", "abs(lo - 2) < 0.5 && abs(hi - 5) < 0.5");
}

TEST_F(BodePlotsTest, NoRoomIsPlotOverflowAndLeavesOnlyTheRecord) {
  OpenList(200, 0);
  EXPECT_EQ(Run("bodemag(1, [1 1])"), kErrPlotOverflow);
  EXPECT_EQ(rt()->drawing.used, 5 + 9);
  // Ample room for a given short vector.
  OpenList(200, 0);
  EXPECT_EQ(Run("bodemag(1, [1 1], [1 2 3])"), 0);
}

}  // namespace
}  // namespace qel::testing
