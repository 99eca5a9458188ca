// The host clock: seconds since a mark, on the wall clock or the process's
// processor time, a reset moving the mark to now.
#include "shell/shell_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qel::testing {
namespace {

TEST(ShellClock, MeasuresSecondsSinceTheMarkAndResetRestartsIt) {
  ClockMarks clock;
  void* mark = &clock.marks[3];
  (void)MeasureElapsedTime(mark, 0, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double elapsed = MeasureElapsedTime(mark, 0, 0);
  EXPECT_GE(elapsed, 0.03);
  EXPECT_LT(elapsed, 30.0);  // seconds, not a finer unit
  // Reading without reset leaves the mark; a reset reading answers the
  // time so far, then counts from now.
  EXPECT_GE(MeasureElapsedTime(mark, 0, 1), elapsed);
  EXPECT_LT(MeasureElapsedTime(mark, 0, 0), elapsed);
  // The other marks are their own.
  EXPECT_EQ(clock.marks[2], 0u);
  EXPECT_EQ(clock.marks[4], 0u);
}

TEST(ShellClock, ProcessorTimeCountsOnlyWork) {
  uint64_t mark = 0;
  (void)MeasureElapsedTime(&mark, 1, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(MeasureElapsedTime(&mark, 1, 0), 0.04);
  volatile double sink = 0;
  for (int i = 0; i < 20000000; ++i) sink = sink + 1e-9 * i;
  EXPECT_GT(MeasureElapsedTime(&mark, 1, 0), 0.0);
}

}  // namespace
}  // namespace qel::testing
