// lsim and dlsim: simulated responses to sampled inputs, drawn or returned.
#include "plot/input_responses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

// Runs lsim, dlsim, initial and dinitial programs and checks their responses in two ways. Drawn
// curves are read back from the display list through At, while returned values are checked inside
// the program and its printed text is compared with that of a second, literal program, which makes
// the tests independent of number formatting. SetUp opens a roomy list; tests that need an empty
// or a deliberately small one open it again. Expected values come from short recurrences or from
// exponentials.
class InputResponsesTest : public PlotFixture {
 protected:
  void SetUp() override {
    PlotFixture::SetUp();
    OpenList(100000, 0);
  }
  // Owns copies of the points; next is where the following element starts. The name hides the
  // fixture's own Curve, which is why At calls that one with its class name.
  struct Curve {
    std::vector<double> t, y;
    int64_t next;
  };
  // The polyline element number i (0: the subplot header).
  Curve At(size_t i) {
    const ElementHeader e = Element(i);
    EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::Polyline)) << Line(i);
    const test::DisplayListDecoder::Curve c = PlotFixture::Curve(i);
    // A negative count must not reach the vector constructors below, where it would form a
    // reversed pointer range.
    if (c.m < 0) return Curve{{}, {}, e.next};
    // The payload is two doubles per point plus 9 fixed ones, so 3 points give 15.
    EXPECT_EQ(e.n, 2 * int64_t{c.m} + 9);
    return Curve{std::vector<double>(c.x, c.x + c.m), std::vector<double>(c.y, c.y + c.m), e.next};
  }
};

TEST_F(InputResponsesTest, DiscreteFirstOrderLag) {
  ASSERT_EQ(Run("dlsim(1, [1 -0.5], [1 1 1], 1)"), 0) << host_.err;
  const Curve c = At(1);
  EXPECT_EQ(c.t, (std::vector<double>{0, 1, 2}));
  // The recurrence is y(k+1) = 0.5 y(k) + u(k) from y(0) = 0: 0, then 1, then 0.5 + 1 = 1.5.
  EXPECT_EQ(c.y, (std::vector<double>{0, 1, 1.5}));
  // Nothing may follow the curve in the list.
  EXPECT_EQ(rt()->drawing.used, c.next);
  EXPECT_EQ(Output("[y, t] = dlsim(1, [1 -0.5], [1 1 1], 1); disp([t y])"),
            Output("disp([0 0; 1 1; 2 1.5])"));
  // Leading zeros of the denominator row are not part of it.
  EXPECT_EQ(Output("y = dlsim(1, [0 1 -0.5], [1 1 1], 1); disp(y')"), Output("disp([0 1 1.5])"));
}

TEST_F(InputResponsesTest, StairsHoldEachValueForOneStep) {
  ASSERT_EQ(Run("dlsim(1, [1 -0.5], [1 1 1], 1, plotset(Stairs=true))"), 0) << host_.err;
  const Curve c = At(1);
  // Each sample gives two points, at the start and end of its step, so three samples make six
  // points and the last value is held until t = 3.
  EXPECT_EQ(c.t, (std::vector<double>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(c.y, (std::vector<double>{0, 0, 1, 1, 1.5, 1.5}));
}

TEST_F(InputResponsesTest, DiscreteStateSpaceWithInitialState) {
  // x(k+1) = 0.5 x + u, y = x, from x0 = 2 without input: an extra point at
  // the start shows C x0.
  ASSERT_EQ(Run("dlsim(0.5, 1, 1, 0, [0 0 0 0], 1, 2)"), 0) << host_.err;
  const Curve c = At(1);
  EXPECT_EQ(c.t, (std::vector<double>{0, 0, 1, 2, 3}));
  EXPECT_EQ(c.y, (std::vector<double>{2, 2, 1, 0.5, 0.25}));
}

// The first-order hold starts from a zero discrete state, as if the input
// had ramped up over the step before 0: the response leads the exact one by
// about half a step at first.
TEST_F(InputResponsesTest, UniformLongTimeVectorIsTheGrid) {
  // The mask k ignores grid points past the last given time. A lead of half a step, 0.005, at the
  // initial slope of 1 shifts y by about 0.005, which the bound 0.006 just admits.
  EXPECT_EQ(Output("t = 0:0.01:2.5; [y, tt] = lsim(1, [1 1], ones(size(t)), t); "
                   "k = tt <= 2.5 + 1e-12; disp(max(abs(y(k) - (1 - exp(-tt(k))))) < 0.006); "
                   "disp(max(abs(diff(tt) - 0.01)) < 1e-12); disp(tt(1))"),
            Output("disp(true); disp(true); disp(0)"));
}

TEST_F(InputResponsesTest, NonUniformTimeVectorIsResampled) {
  // The 201 given times end at 200^2/4000 = 10, so the uniform step is 10/200 = 0.05. Sample 101
  // is then at t = 5.
  EXPECT_EQ(Output("t = [0 (1:200).^2/4000]; [y, tt] = lsim(1, [1 1], ones(size(t)), t); "
                   "disp(length(tt) >= 201 && length(tt) <= 202); "
                   "disp(max(abs(diff(tt) - t(end)/200)) < 1e-12); "
                   "disp(abs(y(101) - (1 - exp(-tt(101)))) < 0.01)"),
            Output("disp(true); disp(true); disp(true)"));
}

TEST_F(InputResponsesTest, StateSpaceGridFollowsTheSmallestStep) {
  // Steps of 0.001 over this span would need 10000 intervals; the expected grid has a step of
  // 10/999, which gives about 1000 points.
  EXPECT_EQ(Output("t = [0 0.001 10]; [y, tt] = lsim(-1, 1, 1, 0, [1 1 1], t); "
                   "disp(max(abs(diff(tt) - 10/999)) < 1e-12); "
                   "disp(length(tt) >= 1000 && length(tt) <= 1001)"),
            Output("disp(true); disp(true)"));
}

TEST_F(InputResponsesTest, StateSpaceInitialStateDecays) {
  // With zero input the hold contributes no error, so the bound can be far tighter than in the
  // step tests.
  EXPECT_EQ(Output("t = 0:0.05:10; [y, tt] = lsim(-1, 1, 1, 0, zeros(size(t)), t, 2); "
                   "disp([tt(1) y(1)]); disp(max(abs(y - 2*exp(-tt))) < 1e-9)"),
            Output("disp([0 2]); disp(true)"));
}

TEST_F(InputResponsesTest, StateSpaceOutputsGiveOneCurveEach) {
  // C = [1; 2] reads the same state twice, so the second curve is double the first. The curves
  // must also adjoin in the list.
  ASSERT_EQ(Run("lsim(-1, 1, [1; 2], [0; 0], ones(1, 11), 0:10, 'r', id=3)"), 0) << host_.err;
  const Curve first = At(1);
  const Curve second = At(2);
  EXPECT_EQ(Element(2).start, first.next);
  EXPECT_EQ(Element(1).id, 3);
  EXPECT_EQ(Element(1).index, 1);
  EXPECT_EQ(Element(2).index, 2);
  ASSERT_EQ(first.y.size(), second.y.size());
  for (size_t i = 0; i < first.y.size(); ++i) EXPECT_NEAR(second.y[i], 2 * first.y[i], 1e-12);
}

TEST_F(InputResponsesTest, TimesOnlyAtTheGivenTimes) {
  // The results are columns and t is a row, hence the transposes before comparing.
  EXPECT_EQ(Output("t = [0 0.5 3 7]; [y, tt] = lsim(1, [1 1], ones(size(t)), t, "
                   "responseset(tOnly=true)); disp(tt'); disp(max(abs(y' - (1 - exp(-t)))) < 0.02)"),
            Output("disp([0 0.5 3 7]); disp(true)"));
}

TEST_F(InputResponsesTest, RefusedCalls) {
  struct Case {
    const char* source;
    int rc;
  };
  // One entry expects 0: three denominator rows are accepted when the curves are drawn.
  const Case cases[] = {
      {"lsim(1, [1 1], [1 1 1], [0 2 1])", 20},       // times not increasing
      {"lsim(1, [1 1], [1 1 1], [0 1 1])", 20},
      {"lsim(1, [1 1], [1 1], [0 1 2])", 20},         // input and times differ
      {"lsim(1, [1 1], [1 1 1], [0 1 2], foo=1)", 130},
      {"lsim(1, [1 1], [1 1 1], [0 1 2], 'r', 'b')", 107},
      {"dlsim(1, [1 1], [1 1 1], NaN)", 107},
      {"dlsim(1, [1 1], [1 1 1], Inf)", 107},
      {"dlsim([1 1 1], [1 1], [1 1 1], 1)", 20},      // improper
      {"dlsim(1, [0 0], [1 1 1], 1)", 107},           // no denominator
      {"dlsim(1, [1 1; 1 2; 1 3], [1 1 1], 1, id=1)", 0},
      {"dlsim(-1, 1, [1 1], 0, [1 1 1], 1, [1 2])", 20},  // x0 of the wrong size
      {"dlsim(-1, 1, [1 1], [0; 0], [1 1 1], 1)", 20},    // B of the wrong size
  };
  for (const Case& c : cases) {
    OpenList(100000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
  }
  OpenList(100000, 0);
  // With return values, two denominator rows are refused.
  EXPECT_EQ(Run("[y, t] = dlsim(1, [1 1; 1 2], [1 1 1], 1)"), 21);
  // Three points need 5 + 13 + 6 = 24 doubles, more than the 20 given.
  OpenList(20, 0);
  EXPECT_EQ(Run("dlsim(1, [1 -0.5], [1 1 1], 1)"), 10001);
}

TEST_F(InputResponsesTest, DiscreteStepThatIsNotPositiveGivesAnEmptyCurve) {
  // A step of 0 or below is no error and draws a curve without points, whereas NaN and Inf are
  // refused with 107.
  ASSERT_EQ(Run("dlsim(1, [1 -0.5], [1 1 1], 0)"), 0) << host_.err;
  EXPECT_TRUE(At(1).t.empty());
  OpenList(100000, 0);
  ASSERT_EQ(Run("dlsim(-1, 1, 1, 0, [1 1 1], -1)"), 0) << host_.err;
  EXPECT_TRUE(At(1).t.empty());
}

TEST_F(InputResponsesTest, InitialDecaysFromTheInitialState) {
  ASSERT_EQ(Run("initial(-1, 1, 2)"), 0) << host_.err;
  // The record: nx, ny, A, C, x0.
  EXPECT_EQ(Line(1), "43 SystemRecord id=-1 idx=1 n=5: record [1 1 -1 1 2]");
  // The system record is element 1, so the curve is element 2.
  const Curve c = At(2);
  // Two points at (0, 0) precede 201 samples, so the drawn line rises from zero to the initial
  // value 2.
  ASSERT_EQ(c.t.size(), 203u);
  EXPECT_EQ(c.t[0], 0);
  EXPECT_EQ(c.y[0], 0);
  EXPECT_EQ(c.t[1], 0);
  EXPECT_EQ(c.y[1], 0);
  for (size_t i = 2; i < c.t.size(); ++i) {
    EXPECT_NEAR(c.y[i], 2 * std::exp(-c.t[i]), 1e-9) << i;
  }
  EXPECT_NEAR(c.t.back(), 10, 1e-12);
  // The long form with B and D gives the same curve.
  EXPECT_EQ(Output("[y1, t1] = initial(-1, 1, 2); [y2, t2] = initial(-1, 5, 1, 7, 2); "
                   "disp(isequal(y1, y2) && isequal(t1, t2))"),
            Output("disp(true)"));
}

TEST_F(InputResponsesTest, DiscreteInitialHalvesEachStep) {
  // Index 1 is skipped because an extra point precedes the samples; from index 2 on the state
  // halves once per step of 1.
  EXPECT_EQ(Output("[y, t] = dinitial(0.5, 1, 1, 1); disp(y(2:5)'); disp(t(2:5)')"),
            Output("disp([1 0.5 0.25 0.125]); disp([0 1 2 3])"));
  ASSERT_EQ(Run("dinitial(0.5, 1, 1, 1, 'r', 6)"), 0) << host_.err;
  // The record: Ts, nx, ny, A, C, x0.
  EXPECT_EQ(Line(1), "44 SystemRecord id=6 idx=1 n=6: record [1 1 1 0.5 1 1]");
}

TEST_F(InputResponsesTest, InitialRefusals) {
  struct Case {
    const char* source;
    int rc;
  };
  const Case cases[] = {
      {"initial(-1, 1, [1 2])", 23},             // x0 not a column
      {"initial(-eye(2), [1 1], [1; 2; 3])", 20},
      {"initial(-eye(2), [1 1 1], [1; 2])", 20},
      {"initial(-1, 1, 2, foo=3)", 130},
      {"initial(-1, 1, 2, 'r', 'b')", 107},
      {"dinitial(0.5, 1, 0, 1)", 107},           // sample time not positive
      {"dinitial(0.5, 1, NaN, 1)", 107},
      {"dinitial(0.5, 1, [1 2], 1)", 104},
  };
  for (const Case& c : cases) {
    OpenList(100000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
  }
  // The curve alone would take 13 + 2 * 203 = 419 doubles, far beyond 12.
  OpenList(12, 0);
  EXPECT_EQ(Run("initial(-1, 1, 2)"), 10001);
}

TEST_F(InputResponsesTest, DelayShiftsTheContinuousResponse) {
  // The output must be exactly zero before t = 1 and then follow the undelayed response one unit
  // late, for example 1 - exp(-1) = 0.632 at t = 2.
  EXPECT_EQ(Output("t = 0:0.02:5; [y, tt] = lsim(1, [1 1], ones(size(t)), t, Delay=1); "
                   "k = tt >= 1; disp(all(y(~k) == 0)); "
                   "disp(max(abs(y(k) - (1 - exp(-(tt(k) - 1))))) < 0.02); disp(tt(end) >= 5)"),
            Output("disp(true); disp(true); disp(true)"));
  // dlsim only warns.
  host_.err.clear();
  // The values equal those of the call without a delay. The error text is cleared beforehand so
  // that the warning found below comes from this run.
  EXPECT_EQ(Output("y = dlsim(1, [1 -0.5], [1 1 1], 1, Delay=2); disp(y')"),
            Output("disp([0 1 1.5])"));
  EXPECT_NE(host_.err.find("Delay option is ignored"), std::string::npos);
}

}  // namespace
}  // namespace qel::testing
