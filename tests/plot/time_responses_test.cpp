// Step and impulse responses: samples against closed forms, the drawn
// element, the time grids and shapes, the options and the limits.
#include "plot/time_responses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/display_list.h"
#include "render/plot_style.h"
#include "runtime/runtime_errors.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

class TimeResponsesTest : public PlotFixture {
 protected:
  void ExpectTrue(const std::string& code, const std::string& condition) {
    EXPECT_EQ(Output(code + "; disp(" + condition + ")"), "true\n") << code << "\n"
                                                                     << condition;
  }
};

// The draw handler's list, double by double.
TEST_F(TimeResponsesTest, StepOfAFirstOrderLagInADrawHandler) {
  ASSERT_EQ(Run("step(1, [1 1])"), 0) << host_.err;
  const double* l = list();
  const double head[] = {76, -1, -1, 1, 0, 36, -1, 1, 5, 0, 1, 1, 1, 1, 1, -1, 1, 415};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(l[i], head[i]) << i;
  const int64_t curve = 14;
  EXPECT_EQ(l[curve + 12], 203);
  const double* x = l + curve + 13;
  const double* y = x + 203;
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(y[1], 0);
  for (int k = 0; k <= 200; ++k) {
    EXPECT_EQ(x[2 + k], k * 0.05) << k;
    EXPECT_NEAR(y[2 + k], 1 - std::exp(-0.05 * k), 1e-12) << k;
  }
  EXPECT_EQ(rt()->drawing.used, curve + 419);
  PlotStyle style;
  ReadElementStyle(l, curve, false, nullptr, &style);
  EXPECT_EQ(style.lineStyle, rt()->defaultStyle.lineStyle);
  EXPECT_EQ(instance()->flagWord & kInstanceRepaint, kInstanceRepaint);
}

TEST_F(TimeResponsesTest, ContinuousSamplesAgainstClosedForms) {
  // Outputs: two columns of 203, the list untouched.
  ExpectTrue("[y, t] = step(1, [1 1])",
             "all(size(y) == [203 1]) && all(size(t) == [203 1]) && "
             "max(abs(y(3:end) - (1 - exp(-t(3:end))))) < 1e-12");
  EXPECT_EQ(rt()->drawing.used, 0);
  // Two complex poles: the final time 20, the values at t = 1, 2 and 20.
  ExpectTrue("[y, t] = step(1, [1 1 1]); w = sqrt(3)/2; "
             "c = 1 - exp(-t/2).*(cos(w*t) + sin(w*t)/(2*w))",
             "max(abs(y - c)) < 1e-9 && abs(y(13) - 0.3402998) < 5e-8 && "
             "abs(y(23) - 0.8494256) < 5e-8 && abs(y(203) - 1.0000243) < 5e-8 && "
             "abs(t(203) - 20) < 1e-12");
  ExpectTrue("[y, t] = impulse(1, [1 1])",
             "y(1) == 0 && y(2) == 0 && max(abs(y(3:end) - exp(-0.05*(0:200)'))) < 1e-12");
  // Impulse of a system with an integrator: the pole at 0 is divided out.
  ExpectTrue("[y, t] = impulse(1, [1 2 0])",
             "max(abs(y(3:end) - (1 - exp(-2*t(3:end)))/2)) < 1e-12");
  // Biproper: the step of s/(s + 1) starts at 1; leading numerator zeros.
  ExpectTrue("[y, t] = step([1 0], [1 1]); z = step([0 1], [1 1]); u = step(1, [1 1])",
             "max(abs(y(3:end) - exp(-t(3:end)))) < 1e-12 && all(z == u)");
  // A static gain.
  ExpectTrue("[y, t] = step(2, 4)", "all(y(3:end) == 0.5) && t(end) == 10");
}

TEST_F(TimeResponsesTest, StateSpaceSamples) {
  // 1/(s^2 + 3 s + 2) in controller form: poles -1 and -2, final time 15.
  const std::string model = "A = [-3 -2; 1 0]; B = [1; 0]; C = [0 1; 1 1]; D = [0; 0]; ";
  ExpectTrue(model + "[y, t] = step(A, B, C, D); s = t(3:end)",
             "all(size(y) == [203 2]) && t(end) == 15 && "
             "max(abs(y(3:end, 1) - (0.5 - exp(-s) + exp(-2*s)/2))) < 1e-12 && "
             "max(abs(y(3:end, 2) - (0.5 - exp(-2*s)/2))) < 1e-12");
  ExpectTrue(model + "[y, t] = impulse(A, B, C, D); s = t(3:end)",
             "max(abs(y(3:end, 1) - (exp(-s) - exp(-2*s)))) < 1e-12 && "
             "max(abs(y(3:end, 2) - exp(-2*s))) < 1e-12");
  EXPECT_EQ(Run("y = impulse(-1, 1, 1, 0.5)"), 107);
  // A discrete model puts D at sample 0 only for an impulse.
  ExpectTrue("y = dimpulse(0.5, 1, 1, 2, 1, Range=[0 4])", "all(y' == [0 2 1 0.5 0.25 0.125])");
  ExpectTrue("y = dstep(0.5, 1, 1, 2, 1, Range=[0 3])", "all(y' == [0 2 3 3.5 3.75])");
  // Two outputs drawn: one element each, index 1, their own styles.
  ASSERT_EQ(Run(model + "step(A, B, C, D, 'r,b', id=4)"), 0) << host_.err;
  // Record 40 (nx, ny, A, B, C, D), then a curve of 205 points per output,
  // red, then blue.
  const std::string red =
      "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff}";
  const std::string blue =
      "{ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff me=#000000ff mf=#ffffffff}";
  EXPECT_EQ(Element(1).code, 40);
  EXPECT_EQ(Element(1).n, 14);
  EXPECT_EQ(CurveHead(2), "1 Polyline id=4 idx=1 n=415: " + red);
  EXPECT_EQ(CurveHead(3), "1 Polyline id=4 idx=1 n=415: " + blue);
  EXPECT_EQ(Element(4).code, 0);
  EXPECT_EQ(rt()->drawing.used, 5 + 4 + 14 + 2 * 419);
}

TEST_F(TimeResponsesTest, DiscreteShapes) {
  // 1/(z - 0.5): final time 10/ln 2, so K = 15; a line with one lead-in point.
  ExpectTrue("[y, t] = dstep(1, [1 -0.5], 1); k = (0:15)'",
             "all(size(y) == [17 1]) && t(1) == 0 && y(1) == 0 && all(t(2:end) == k) && "
             "max(abs(y(2:end) - 2*(1 - 0.5.^k))) < 1e-15");
  ExpectTrue("y = dimpulse(1, [1 -0.5], 1)", "all(y(2:6)' == [0 1 .5 .25 .125])");
  // dstep with a final time of 10.2: K = 11, 12 samples.
  ExpectTrue("[y, t] = dstep(1, [1 -0.5], 1, Range=[0 10.2])",
             "numel(y) == 13 && t(end) == 11");
  // Stairs: (t0, 0), (0, 0), (0, y0), then two points per later sample.
  ExpectTrue("[y, t] = dstep(1, [1 -0.5], 1, plotset(Stairs=true), Range=[0 3])",
             "all(t' == [0 0 0 1 1 2 2 3 3]) && all(y' == [0 0 0 0 1 1 1.5 1.5 1.75])");
  // Samples: from floor(t0 / Ts), the negative ones at the offset.
  ExpectTrue("[y, t] = dstep(1, [1 -0.5], 1, plotset(Stems=true), Range=[-2.5 2], Offset=1)",
             "all(t' == [-3 -2 -1 0 1 2]) && all(y' == [1 1 1 1 2 2.5])");
  // A line from before -Ts gets a second lead-in point at -Ts.
  ExpectTrue("[y, t] = dstep(1, [1 -0.5], 0.5, Range=[-2 1])",
             "all(t' == [-2 -0.5 0 0.5 1]) && all(y' == [0 0 0 1 1.5])");
  // Too many samples.
  EXPECT_EQ(Run("y = dstep(1, [1 -0.5], 1, Range=[0 2e6])"), 109);
  // Sample times that are not positive and finite.
  EXPECT_EQ(Run("y = dstep(1, [1 -0.5], -1)"), 107);
  EXPECT_EQ(Run("y = dimpulse(1, [1 -0.5], Inf)"), 107);
  EXPECT_EQ(Run("y = dimpulse(1, [1 -0.5], NaN)"), 107);
}

TEST_F(TimeResponsesTest, DelayOffsetAndRange) {
  host_.err.clear();
  ExpectTrue("[y, t] = step(1, [1 1], Delay=2)",
             "t(1) == 0 && t(2) == 2 && y(1) == 0 && y(2) == 0 && abs(t(3) - 2) < 1e-15 && "
             "max(abs(y(3:end) - (1 - exp(-(t(3:end) - 2))))) < 1e-12");
  ExpectTrue("[y, t] = step(1, [1 1], Offset=1)",
             "y(1) == 1 && y(2) == 1 && max(abs(y(3:end) - (2 - exp(-t(3:end))))) < 1e-12");
  // A range from 1: the grid passes through 1, no lead-in points.
  ExpectTrue("[y, t] = step(1, [1 1], Range=[1 5])",
             "numel(t) == 201 && t(1) == 1 && abs(t(end) - 5) < 1e-14 && "
             "max(abs(y - (1 - exp(-t)))) < 1e-12");
  // dstep only warns of the delay.
  ExpectTrue("y = dstep(1, [1 -0.5], 1, Delay=2)", "y(3) == 1");
  EXPECT_EQ(host_.err, "Delay option is ignored for discrete-time responses.\n");
  EXPECT_EQ(Run("y = step(1, [1 1], Range=[1 2 3])"), 21);
  EXPECT_EQ(Run("y = step(1, [1 1], Range=[0 Inf])"), 107);
  EXPECT_EQ(Run("y = dstep(1, [1 -0.5], 1, Range=[-Inf 2])"), 107);
  // A grid that would start too many steps after 0.
  EXPECT_EQ(Run("y = step(1, [1 1], Range=[1e9 1e9+1])"), 109);
}

TEST_F(TimeResponsesTest, FinalTimeOfZeroKeepsEverySampleAtTheStart) {
  // The only pole is at 0: the estimate is 0, every sample at t = 0, no NaN.
  ExpectTrue("[y, t] = step(1, [1 0])", "numel(t) == 203 && all(t == 0) && all(y == 0)");
  ExpectTrue("[y, t] = impulse(1, [1 0])", "all(t == 0) && all(y(3:end) == 1)");
}

TEST_F(TimeResponsesTest, FixedXLimitsBecomeTheTimeRange) {
  SetSubplotLimits(scale(), 2, 6, 0, 1);
  scale()->axisMode[kAxisX] = kAxisProgram;
  double lo = 0, hi = 0;
  PixelToDataX(scale(), &lo, &hi);
  ASSERT_EQ(Run("[y, t] = step(1, [1 1]); lo = t(1); hi = t(end); n = numel(t)"), 0);
  EXPECT_EQ(Output("disp(n)"), Output("disp(201)"));
  ExpectTrue("d = 0", "abs(lo - " + std::to_string(lo) + ") < 1e-5 && abs(hi - " +
                          std::to_string(hi) + ") < 1e-5");
}

TEST_F(TimeResponsesTest, NoRoomIsPlotOverflow) {
  OpenList(300, 0);
  EXPECT_EQ(Run("step(1, [1 1])"), kErrPlotOverflow);
  EXPECT_EQ(rt()->drawing.used, 5 + 9);
  EXPECT_EQ(Run("step(1, [1 1], 'r', [1 2])"), 104);
  OpenList(1000, 0);
  EXPECT_EQ(Run("step(1, [1 1])"), 0);
}

}  // namespace
}  // namespace qel::testing
