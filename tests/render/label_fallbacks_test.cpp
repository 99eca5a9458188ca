// The walk over the ladder of tick label fallbacks: which rungs are offered,
// which are taken, and where a taken rung ends the walk.
#include "render/label_fallbacks.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::testing {
namespace {

struct Case {
  const char* what;
  LabelFallback first;
  LabelFallback last;
  int32_t shown;
  int32_t offers[5];      // what the rungs from `first` on offer, in order
  int32_t expectShown;    // the labels shown after the walk
  const char* expectLog;  // each rung offered: "o" offered, "t" taken
};

TEST(LabelFallbacksTest, WalkOffersRungsInOrderWhileLabelsAreTooFew) {
  const Case cases[] = {
      {"enough labels: nothing offered", LabelFallback::kAnchoredRow,
       LabelFallback::kNumbersBeforeAxisLabel, 3, {5, 5}, 3, ""},
      // The anchored row asks for three numbers, the next rung for two.
      {"two numbers: only the anchored row is offered", LabelFallback::kAnchoredRow,
       LabelFallback::kNumbersBeforeAxisLabel, 2, {1, 5}, 2, "o"},
      {"a rung that shows more is taken, the next offered from its count",
       LabelFallback::kAnchoredRow, LabelFallback::kNumbersBeforeAxisLabel, 0, {1, 2}, 2, "tt"},
      {"a taken rung that reaches the least ends the walk", LabelFallback::kAnchoredRow,
       LabelFallback::kNumbersBeforeAxisLabel, 0, {3, 4}, 3, "t"},
      {"a rung that shows no more is passed over", LabelFallback::kAnchoredRow,
       LabelFallback::kNumbersBeforeAxisLabel, 1, {1, 0}, 1, "oo"},
      // The 3-D rounds are alternatives: the finer steps only where the
      // closer round is not taken, whatever it shows.
      {"a settling rung ends the walk though still too few", LabelFallback::kCloserEdgeRound,
       LabelFallback::kFinerEdgeSteps, 0, {1, 2}, 1, "t"},
      {"the alternative after a settling rung not taken", LabelFallback::kCloserEdgeRound,
       LabelFallback::kFinerEdgeSteps, 1, {1, 2}, 2, "ot"},
      {"a lone number is enough for its rung", LabelFallback::kLoneNumber,
       LabelFallback::kLoneNumber, 1, {2}, 1, ""},
      // The end pair's stages are alternatives: the first that finds a pair
      // ends the search, and none is offered where the axis shows two.
      {"end pair stages: the first pair found ends the search", LabelFallback::kWidestEndPair,
       LabelFallback::kLooseEndPair, 0, {0, 0, 2, 2, 2}, 2, "oot"},
      {"end pair stages: the loose ends, last, where no other finds one",
       LabelFallback::kWidestEndPair, LabelFallback::kLooseEndPair, 0, {0, 0, 0, 0, 2}, 2,
       "oooot"},
      {"end pair stages: none finds a pair", LabelFallback::kWidestEndPair,
       LabelFallback::kLooseEndPair, 0, {0, 0, 0, 0, 0}, 0, "ooooo"},
      {"end pair stages: two numbers shown, no stage offered", LabelFallback::kWidestEndPair,
       LabelFallback::kLooseEndPair, 2, {2, 2, 2, 2, 2}, 2, ""},
  };
  for (const Case& c : cases) {
    // Each rung offered marks the walk "o", or "t" where it shows more
    // than the labels shown when it is offered; the choice is the index of
    // the rung taken last.
    std::string walk;
    int32_t now = c.shown;
    int32_t lastTaken = -1;
    int32_t choice = -1;
    const int32_t shown = WalkLabelFallbacks(
        c.first, c.last, c.shown, &choice,
        [&](LabelFallback rung, int32_t offeredAt, int32_t* candidate) {
          EXPECT_EQ(offeredAt, now) << c.what;
          const int k = static_cast<int>(rung) - static_cast<int>(c.first);
          *candidate = k;
          const bool more = c.offers[k] > now;
          walk += more ? "t" : "o";
          if (more) {
            now = c.offers[k];
            lastTaken = k;
          }
          return c.offers[k];
        });
    EXPECT_EQ(shown, c.expectShown) << c.what;
    EXPECT_EQ(walk, c.expectLog) << c.what;
    EXPECT_EQ(choice, lastTaken) << c.what;
  }
}

}  // namespace
}  // namespace qel::testing
