// Damaged and extreme inputs of the control-design plots end with a result
// code or a bounded curve, never a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using ControlRobustnessTest = PlotFixture;

TEST_F(ControlRobustnessTest, ExtremeSystemsFinishQuickly) {
  // The inputs mix NaN and infinite coefficients, poles on the stability boundary (z = 1 in the
  // dnyquist line with [1 -1]), numerators and denominators that cancel, near-zero time steps and
  // ranges up to 1e300, where stepping through the range one point at a time would not end in
  // useful time.
  const char* const lines[] = {
      "nyquist(1, [1 0 0 0])",
      "nyquist(1, [1 -1])",
      "nyquist([1 0 0], [1 1])",
      "nyquist(1, [NaN 1])",
      "nyquist(1, [1 1], responseset(Range=[0 1e300]))",
      "nyquist(1, [1 1], responseset(Range=[-5 -1]))",
      "dnyquist(1, [1 -1])",
      "dnyquist(1, [1 0.5], responseset(Range=[0 1e9]))",
      "dnyquist(1000, [1 0.5], responseset(Range=[0 1e9]))",
      "dnichols(1000, [1 0.5], responseset(Range=[0 1e9]))",
      "dnyquist([1000 0], [1 0], responseset(Range=[0 1e9]))",
      "dnyquist(1, [1 0.5], responseset(Range=[1e300 Inf]))",
      "nichols(1, [1 0])",
      "nichols(1, [Inf 1])",
      "dnichols(1, [1 -1 0])",
      "nyquist(1, [1 1], Delay=1e300)",
      "rlocus(1, [NaN 1 2])",
      "rlocus([1 2 3 4 5 6], [1 2 3 4 5 6 7 8 9 10 11])",
      "rlocus([1 0 1], [1 0 0 0 0])",
      "rlocus(0, [1 3 2])",
      "rlocus([1 1], [2 2])",
      "rlocus(1, [1e300 1 1e-300])",
      "hstep(1, [1 0.5], 1e-3, 1, [1 1e-9])",
      "hstep([1 2 3], [1 0.1 0.2], 0.5, [1 2], [1 3 2])",
      "lsim(1, [1 1], [1 NaN 1], [0 1 2])",
      "lsim(-1, 1, 1, 0, [1 1 1], [0 1e-300 1])",
      "lsim(1, [1 1], [1 1], [0 1e300])",
      "lsim(1, [1 1], [1 1 1], [0 1 2], Range=[1e9 1e9+1])",
      "dlsim(-1, 1, 1, 0, [1 1 1], 1, 1, Range=[1e12 1e12+1])",
      "dlsim(1, [1 1], 1, 1, Range=[0 1e12])",
      "initial(-1e300, 1, 1)",
      "dinitial(2, 1, 1e-300, 1)",
  };
  for (const char* line : lines) {
    // Each line gets its own list, so a long curve cannot use up the room of the next one.
    OpenList(150000, 0);
    const auto start = std::chrono::steady_clock::now();
    const int rc = Run(line);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Success and a full list (10001) both count as a proper end, as do three argument or numeric
    // refusals; the check is not fatal, so the remaining lines still run.
    EXPECT_TRUE(rc == 0 || rc == 10001 || rc == 109 || rc == 107 || rc == 20) << line << " " << rc;
    EXPECT_LT(seconds, 5.0) << line;
    // A command that stops on a full list must not have counted cells beyond the capacity.
    EXPECT_LE(rt()->drawing.used, 150000) << line;
  }
}

}  // namespace
}  // namespace qel::testing
