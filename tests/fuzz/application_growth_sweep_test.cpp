// The test of growth at every request over applications' handlers
// (fuzz/application_growth_sweep.h) on a sample of the requests: the
// gallery's applications, those of the end-to-end tests and those of
// tests/fuzz/apps, each step a
// window takes when it opens run again with its first requests, its last
// and a few between refused, the output compared with the unrefused run's.
// qel_growth_sweep APP.zv refuses every request in turn.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "fuzz/application_growth_sweep.h"
#include "tests/fuzz/swept_applications.h"

namespace qel::fuzz {
namespace {

// The requests CI refuses of each step, as the scripts' sample does.
constexpr GrowthSweepPlan kSamplePlan{.leading = 1, .stride = 1, .maxRuns = 2};

class ApplicationGrowthSweepTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ApplicationGrowthSweepTest, EveryRefusedRequestLeavesTheHandlersOutputAsItWas) {
  const GrowthSweepResult result = SweepApplicationGrowth(GetParam(), kSamplePlan);
  EXPECT_EQ(result.commands, 3);
  EXPECT_GT(result.runs, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(GetParam(), fault);
}

// fplot of a named function took in each point's result, and moved its
// state on, before it asked for the room of the next call (or of the
// curve's style): refused there, it ran again without the result, and the
// draw handler failed with "Data stack overflow".
TEST(ApplicationGrowthSweepTest, FunctionPlotRefusedBetweenPointsRunsAgainOnTheSameResult) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/function_plot_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{});
  EXPECT_GT(result.runs, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// fplot of an anonymous function whose body is one call of a function of
// the application lost the points it had taken when the block grew while
// that function ran: they lay in the list's room past its used part,
// which the block's growth did not move with the list. The curve began
// at (0, 0) and lost its first points.
TEST(ApplicationGrowthSweepTest, FunctionPlotOfAForwardingFunctionKeepsItsPointsWhenTheBlockGrows) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/forwarding_function_plot_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{});
  EXPECT_GT(result.runs, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// The sweep ran only the steps a window takes when it opens: the key and
// idle handlers, whose outputs met a full value store and ran again on
// what they had half stored, were never run with a request refused. Keys
// and an idle run whose outputs grow the store, in either order, with
// every request refused in turn: each stores its outputs once.
TEST(ApplicationGrowthSweepTest, KeyAndIdleHandlersWereNeverSwept) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/handler_outputs_growth.zv";
  const GrowthSweepResult result =
      SweepApplicationGrowth(path, GrowthSweepPlan{.keys = "ab", .idle = true});
  EXPECT_EQ(result.commands, 6);
  EXPECT_GT(result.runs, 3);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// A draw handler that the block's growth stopped in a call past its fplot
// once started again and found its subplot's limits widened by what the
// first attempt drew: fplot sampled the curve by those limits and drew
// other points than the run without growth (the gallery's curves.zv after
// its menu's "Wave"). A stopped draw handler now goes on from the
// instruction that asked, on the limits as they are.
TEST(ApplicationGrowthSweepTest, DrawHandlerStoppedAfterFplotDrawsWhatTheRunWithoutGrowthDraws) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/restarted_draw_scale_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{.line = 3});
  EXPECT_GT(result.runs, 0);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// fwrite, bwrite and swrite in an init, a key and a draw handler, in every
// precision: they converted their data after dropping the precision and
// asked for room after that, and a refusal there ended the handler with
// "Data stack overflow 'fwrite'", nothing written.
TEST(ApplicationGrowthSweepTest, WritersInHandlersRunAgainOnTheirArguments) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/writers_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{.keys = "w"});
  EXPECT_EQ(result.commands, 4);
  EXPECT_GT(result.runs, 1000);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// A draw handler stopped for growth on a plot command or a button started
// again from its first statement: the lines it had written came out twice
// and its global counter counted the draw twice; button, which converted
// its states in place, then read them in another class. The draw step and
// a key's redraw, every request refused: each line once, each count as in
// the run without growth.
TEST(ApplicationGrowthSweepTest, DrawHandlerWithEffectsRunsEachStatementOnce) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/draw_effects_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{.keys = "s"});
  EXPECT_EQ(result.commands, 4);
  EXPECT_GT(result.runs, 20);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// subplotprops given option rows and asked for both results set the rows,
// dropped its argument and then pushed the cameras' rows and the options:
// with nine 3-D subplots those outnumber the argument's cells, and a
// refused push ended the key handler with "Data stack overflow", the
// argument gone. The results now go above the argument first.
TEST(ApplicationGrowthSweepTest, SubplotpropsRefusedAfterSettingRowsRunsAgainOnItsArgument) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/subplot_cameras_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{.keys = "c"});
  EXPECT_EQ(result.commands, 4);
  EXPECT_GT(result.runs, 100);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

// A discrete response given a Delay wrote its warning as it read its
// options, before the requests for room of its list and its results: a
// call stopped for growth and run again warned twice.
TEST(ApplicationGrowthSweepTest, DiscreteResponseWarnsOfItsIgnoredDelayOnce) {
  const std::string path = std::string(QEL_FUZZ_APP_DIR) + "/ignored_delay_growth.zv";
  const GrowthSweepResult result = SweepApplicationGrowth(path, GrowthSweepPlan{});
  EXPECT_GT(result.runs, 10);
  for (const GrowthSweepFault& fault : result.faults) ADD_FAILURE() << DescribeFault(path, fault);
}

INSTANTIATE_TEST_SUITE_P(Applications, ApplicationGrowthSweepTest, ::testing::ValuesIn(SweptApplications()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           const std::filesystem::path path(info.param);
                           std::string name = path.parent_path().filename().string() + "_" +
                                              path.stem().string();
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qel::fuzz
