// Tick steps: linear steps, the logarithmic lists and decade steps.
#include "render/tick_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel::test {
namespace {

TEST(TickStepsTest, LinearTickStepOfTheUnitRange) {
  LinearTicks t;
  ASSERT_TRUE(LinearTickStep(0, 1, 0.9, 0.025, 0.105, true, &t));
  EXPECT_EQ(t.majorStart, 0);
  EXPECT_EQ(t.majorStep, 1);
  EXPECT_DOUBLE_EQ(t.minorStep, 0.05);
  EXPECT_EQ(t.minorStart, 0);
  EXPECT_DOUBLE_EQ(t.labelStep, 0.2);
  EXPECT_EQ(t.labelStart, 0);
}

TEST(TickStepsTest, LinearTickStepCases) {
  struct Case {
    double lo, hi, limit, tick, label;
    bool found;
    double majorStart, majorStep, minorStep, labelStart, labelStep;
  };
  const Case cases[] = {
      // Narrower than 1e-14 of its magnitude: one tick at the middle, no
      // label search.
      {1, 1 + 1e-15, 2, 0.1, 0.1, false, 1 + 0.5e-15, 1, 1, 1 + 0.5e-15, 1},
      // Nano-units get steps of their own.
      {1e-9, 3e-9, 3e-9, 1e-11, 1e-10, true, 1e-9, 1e-9, 2e-11, 1e-9, 1e-10},
      // Reversed range: the ticks of the ordered one.
      {1, 0, 0.9, 0.025, 0.105, true, 0, 1, 0.05, 0, 0.2},
      // Labels at the major step.
      {0.15, 0.95, 0.95, 0.01, 0.1, true, 0.2, 0.1, 0.02, 0.2, 0.1},
      // p below the minimum tick spacing: major 10 p; labels from the
      // fallback list P, P/2, P/5.
      {0, 5, 5, 2, 2, true, 0, 10, 5, 0, 2},
      {-3, 7, 7, 0.5, 1, true, 0, 10, 1, -3, 1},
  };
  for (const Case& c : cases) {
    LinearTicks t;
    EXPECT_EQ(LinearTickStep(c.lo, c.hi, c.limit, c.tick, c.label, true, &t), c.found) << c.lo;
    EXPECT_DOUBLE_EQ(t.majorStart, c.majorStart) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.majorStep, c.majorStep) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.minorStep, c.minorStep) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.labelStart, c.labelStart) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.labelStep, c.labelStep) << c.lo << ".." << c.hi;
  }
  LinearTicks t;
  EXPECT_FALSE(LinearTickStep(0, NAN, 1, 1, 1, true, &t));
  EXPECT_EQ(t.majorStep, 1);
  EXPECT_EQ(t.minorStart, 1);
  EXPECT_FALSE(LinearTickStep(-1e306, 1e306, 1, 1, 1, true, &t));
  EXPECT_EQ(t.majorStart, 0);
  EXPECT_TRUE(LinearTickStep(-1e19, 1e19, 1e19, 1e17, 1e17, true, &t));
  EXPECT_DOUBLE_EQ(t.majorStep, 1e19);
}

std::vector<double> Ticks(int32_t list, bool labels, double start, double lo, double hi) {
  std::vector<double> v;
  ForEachLogTick(list, labels, start, lo, hi, [&](double t) { v.push_back(t); });
  return v;
}

TEST(TickStepsTest, LogTickListsGrowDenserWithRoom) {
  LogTicks t;
  // A short axis over 1..1e6: one tick per several decades.
  ASSERT_TRUE(LogTickLists(1, 1e6, 200, 1000, &t));
  EXPECT_EQ(t.startDecade, 1);
  EXPECT_EQ(t.minorList, 3);
  EXPECT_EQ(t.majorList, 3);
  EXPECT_EQ(t.labelList, 3);
  EXPECT_EQ(Ticks(t.minorList, false, t.startDecade, 1, 1e6), (std::vector<double>{1, 1e3, 1e6}));
  // Wider: 1-2-5, majors at the decades.
  ASSERT_TRUE(LogTickLists(1, 100, 2, 5, &t));
  EXPECT_EQ(t.minorList, 6);
  EXPECT_EQ(t.majorList, kLogOnePerDecade);
  EXPECT_EQ(t.labelList, 5);
  EXPECT_EQ(Ticks(t.minorList, false, t.startDecade, 3, 30),
            (std::vector<double>{5, 10, 20}));
  // Room for fractional mantissas: majors at every integer mantissa.
  ASSERT_TRUE(LogTickLists(2, 9, 1.1, 1.2, &t));
  EXPECT_EQ(t.minorList, 9);
  EXPECT_EQ(t.majorList, kLogOneToNine);
  EXPECT_EQ(t.labelList, 8);
  // No list fits: the sparsest one.
  ASSERT_TRUE(LogTickLists(1, 1e6, 1e7, 1e7, &t));
  EXPECT_EQ(t.minorList, 0);
  EXPECT_EQ(t.majorList, 0);
  EXPECT_FALSE(LogTickLists(5, 5, 2, 2, &t));
  EXPECT_EQ(t.minorList, kLogOnePerDecade);
  EXPECT_FALSE(LogTickLists(NAN, 5, 2, 2, &t));
  EXPECT_EQ(t.startDecade, 1);
}

// Where even the sparsest list (every 6 decades) is too dense, ticks and
// labels step by whole decades; the lists that fit are kept.
TEST(TickStepsTest, DecadeStepsWhereNoListFits) {
  const struct {
    double ratio;
    int32_t decades;  // 0: the lists
    int32_t list;
  } cases[] = {
      {1e5, 0, 1},      {1e6, 0, 0},         {1.01e6, 10, 0}, {1e10, 10, 0},  {1.01e10, 20, 0},
      {1e20, 20, 0},    {1e21, 50, 0},       {1e50, 50, 0},   {1e51, 100, 0}, {1e150, 200, 0},
      {1e300, 500, 0},  {INFINITY, 1000, 0}, {NAN, 0, 0},
  };
  for (const auto& c : cases) {
    LogTicks t;
    ASSERT_TRUE(LogTickLists(1e-200, 1e200, c.ratio, c.ratio, &t));
    EXPECT_EQ(t.tickDecades, c.decades) << c.ratio;
    EXPECT_EQ(t.labelDecades, c.decades) << c.ratio;
    EXPECT_EQ(t.minorList, c.list) << c.ratio;
    EXPECT_EQ(t.labelList, c.list) << c.ratio;
  }
  // Ticks and labels may differ: room for a tick every 10 decades, for a
  // label every 50.
  LogTicks t;
  ASSERT_TRUE(LogTickLists(1e-200, 1e200, 1e8, 1e30, &t));
  EXPECT_EQ(t.tickDecades, 10);
  EXPECT_EQ(t.labelDecades, 50);
  std::vector<double> values;
  ForEachDecadeTick(50, 1e-160, 1e160, [&](double v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<double>{1e-150, 1e-100, 1e-50, 1, 1e50, 1e100, 1e150}));
  values.clear();
  ForEachDecadeTick(20, 1e-40, 1e40, [&](double v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<double>{1e-40, 1e-20, 1, 1e20, 1e40}));
  values.clear();
  ForEachDecadeTick(100, 2, 5e99, [&](double v) { values.push_back(v); });
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace qel::test
