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

// A walk of a table of rungs (WalkRungTable) over stand-ins: each rung answers
// the labels its case gives it and notes its visit; the walk's counts are
// noted too, so that where the walk counts and which rungs it offers can
// be read off one string.
struct WalkNotes {
  std::string* log = nullptr;
  int32_t offers[5] = {};  // what rung k of the table offers
  bool offered[5] = {true, true, true, true, true};
};
struct WalkChoice {
  int32_t labels = 0;
  int32_t madeBy = -1;  // the rung whose candidate it is
  const WalkNotes* notes = nullptr;
};

template <int K>
int32_t StandInRung(const WalkNotes& notes, int32_t shown, WalkChoice* candidate) {
  *notes.log += "r" + std::to_string(K) + "@" + std::to_string(shown) + " ";
  candidate->labels = notes.offers[K];
  candidate->madeBy = K;
  return notes.offers[K];
}
// A pass: works on the choice itself, its labels grown by what its case
// offers.
int32_t StandInPass(const WalkNotes& notes, int32_t shown, WalkChoice* choice) {
  *notes.log += "p@" + std::to_string(shown) + " ";
  choice->labels += notes.offers[1];
  return 0;
}
template <int K>
bool StandInOffered(const WalkChoice& c) {
  return c.notes->offered[K];
}

using StandIn = TableRung<WalkNotes, WalkChoice>;

// The choosing stage's shape: the spacing's rungs counted afresh as
// planned, a pass between them on x, the form rungs counted as drawn.
constexpr StandIn kStandInChoosing[] = {
    {LabelFallback::kCloserLabels, RungCount::kPlanned, kXYRung, StandInOffered<0>,
     StandInRung<0>, nullptr},
    {LabelFallback::kRoomForLongLabels, RungCount::kPass, kXRung, nullptr, StandInPass, nullptr},
    {LabelFallback::kEndTickLabels, RungCount::kPlanned, kXYRung, StandInOffered<2>,
     StandInRung<2>, nullptr},
    {LabelFallback::kAnchoredRow, RungCount::kReadable, kXRung, nullptr, StandInRung<3>, nullptr},
    {LabelFallback::kNumbersBeforeAxisLabel, RungCount::kReadable, kXYRung, StandInOffered<4>,
     StandInRung<4>, nullptr},
};
static_assert(RungTableInOrder(kStandInChoosing));
// Alternatives: each settles where taken.
constexpr StandIn kStandInSettling[] = {
    {LabelFallback::kWidestEndPair, RungCount::kReadable, kXYRung, nullptr, StandInRung<0>,
     nullptr},
    {LabelFallback::kAnyRoundEndPair, RungCount::kReadable, kXYRung, nullptr, StandInRung<1>,
     nullptr},
    {LabelFallback::kRoundAnchorPair, RungCount::kReadable, kXYRung, nullptr, StandInRung<2>,
     nullptr},
    {LabelFallback::kOffsetPair, RungCount::kReadable, kXYRung, nullptr, StandInRung<3>,
     nullptr},
    {LabelFallback::kLooseEndPair, RungCount::kReadable, kXYRung, nullptr, StandInRung<4>,
     nullptr},
};
static_assert(RungTableInOrder(kStandInSettling));
// Out of the ladder's order, and a rung twice.
constexpr StandIn kStandInBackwards[] = {
    {LabelFallback::kEndTickLabels, RungCount::kPlanned, kXYRung, nullptr, StandInRung<0>, nullptr},
    {LabelFallback::kCloserLabels, RungCount::kPlanned, kXYRung, nullptr, StandInRung<1>, nullptr},
};
static_assert(!RungTableInOrder(kStandInBackwards));
constexpr StandIn kStandInTwice[] = {
    {LabelFallback::kCloserLabels, RungCount::kPlanned, kXYRung, nullptr, StandInRung<0>, nullptr},
    {LabelFallback::kCloserLabels, RungCount::kPlanned, kXYRung, nullptr, StandInRung<1>, nullptr},
};
static_assert(!RungTableInOrder(kStandInTwice));

// A row's own count, noted "o".
int32_t StandInCount(const WalkNotes& notes, const WalkChoice& c) {
  *notes.log += "o" + std::to_string(c.labels) + " ";
  return c.labels;
}
// The listing stage's shape: a settling rung before a pass, rungs with
// counts of their own.
constexpr StandIn kStandInListing[] = {
    {LabelFallback::kEndTickPair, RungCount::kPlanned, kXYRung, nullptr, StandInRung<0>,
     StandInCount},
    {LabelFallback::kLabelStepLabels, RungCount::kPass, kXYRung, nullptr, StandInPass, nullptr},
    {LabelFallback::kLogEndTicks, RungCount::kPlanned, kXYRung, nullptr, StandInRung<2>,
     StandInCount},
};
static_assert(RungTableInOrder(kStandInListing));

struct RungTableCase {
  const char* what;
  const StandIn* rungs;  // a table of 5 rows, or 3 (kStandInListing)
  LabelFallback first;
  LabelFallback last;
  uint8_t axis;
  int32_t start;  // the labels the choice shows before the walk
  int32_t offers[5];
  bool offered[5];
  int32_t expectShown;
  int32_t expectMadeBy;
  // "cP3": a planned count that gave 3, "cR1" a readable one; "r2@1": rung
  // 2 offered at 1 label.
  const char* expectLog;
};

TEST(LabelFallbacksTest, RungTableWalkCountsAndOffersRungsInTableOrder) {
  const LabelFallback kCloser = LabelFallback::kCloserLabels;
  const LabelFallback kEndTicks = LabelFallback::kEndTickLabels;
  const LabelFallback kRow = LabelFallback::kAnchoredRow;
  const LabelFallback kAfterLabel = LabelFallback::kNumbersBeforeAxisLabel;
  const LabelFallback kPair = LabelFallback::kEndTickPair;
  const LabelFallback kLogEnds = LabelFallback::kLogEndTicks;
  const LabelFallback kWidest = LabelFallback::kWidestEndPair;
  const LabelFallback kLoose = LabelFallback::kLooseEndPair;
  const RungTableCase cases[] = {
      {"x: the spacing's rungs in order, each counted afresh, the pass between whatever the count",
       kStandInChoosing, kCloser, kEndTicks, kXRung, 1, {1, 0, 1}, {true, true, true},
       1, -1, "cP1 r0@1 p@1 cP1 r2@1 "},
      {"y: the x pass is not climbed",
       kStandInChoosing, kCloser, kEndTicks, kYRung, 0, {0, 0, 2}, {true, true, true},
       2, 2, "cP0 r0@0 cP0 r2@0 "},
      {"a rung taken is counted afresh after the pass, and the count ends the offers",
       kStandInChoosing, kCloser, kEndTicks, kXRung, 1, {3, 0, 5}, {true, true, true},
       3, 0, "cP1 r0@1 p@3 cP3 "},
      {"the count after a pass is of the choice the pass left",
       kStandInChoosing, kCloser, kEndTicks, kXRung, 0, {0, 2, 5}, {true, true, true},
       2, -1, "cP0 r0@0 p@0 cP2 "},
      {"a rung the choice may not climb is neither counted nor offered",
       kStandInChoosing, kCloser, kEndTicks, kYRung, 1, {2, 0, 2}, {false, true, true},
       2, 2, "cP1 r2@1 "},
      {"the form rungs: counted once as drawn, the count carried from the rung taken",
       kStandInChoosing, kRow, kAfterLabel, kXRung, 1, {0, 0, 0, 2, 4},
       {true, true, true, true, true},
       2, 3, "cR1 r3@1 "},
      {"the form rungs: the anchored row asks for three, the next rung for two",
       kStandInChoosing, kRow, kAfterLabel, kXRung, 2, {0, 0, 0, 1, 5},
       {true, true, true, true, true},
       2, -1, "cR2 r3@2 "},
      {"the form rungs: a rung that shows no more leaves the count and the choice",
       kStandInChoosing, kRow, kAfterLabel, kXRung, 1, {0, 0, 0, 1, 0},
       {true, true, true, true, true},
       1, -1, "cR1 r3@1 r4@1 "},
      {"y climbs only the form rungs of its axis",
       kStandInChoosing, kRow, kAfterLabel, kYRung, 0, {0, 0, 0, 5, 2},
       {true, true, true, true, true},
       2, 4, "cR0 r4@0 "},
      {"the spacing's and the form rungs in one walk: each kind counted where it begins",
       kStandInChoosing, kCloser, kAfterLabel, kXRung, 0, {1, 0, 1, 1, 1},
       {true, true, true, true, false},
       1, 0, "cP0 r0@0 p@1 cP1 r2@1 cR1 r3@1 "},
      {"a row's own count: a settling rung taken ends the walk before the pass",
       kStandInListing, kPair, kLogEnds, kXRung, 0, {2, 0, 2}, {true, true, true},
       2, 0, "o0 r0@0 "},
      {"a row's own count, afresh after the pass",
       kStandInListing, kPair, kLogEnds, kYRung, 0, {0, 1, 2}, {true, true, true},
       2, 2, "o0 r0@0 p@0 o1 r2@1 "},
      {"alternatives: the first answer ends the walk",
       kStandInSettling, kWidest, kLoose, kXRung, 0, {0, 1, 2, 2, 2},
       {true, true, true, true, true},
       1, 1, "cR0 r0@0 r1@0 "},
      {"alternatives: none answers, each offered once",
       kStandInSettling, kWidest, kLoose, kYRung, 0, {0, 0, 0, 0, 0},
       {true, true, true, true, true},
       0, -1, "cR0 r0@0 r1@0 r2@0 r3@0 r4@0 "},
      {"alternatives: two shown, none offered",
       kStandInSettling, kWidest, kLoose, kYRung, 2, {2, 2, 2, 2, 2},
       {true, true, true, true, true},
       2, -1, "cR2 "},
  };
  for (const RungTableCase& c : cases) {
    std::string log;
    WalkNotes notes;
    notes.log = &log;
    for (int k = 0; k < 5; ++k) {
      notes.offers[k] = c.offers[k];
      notes.offered[k] = c.offered[k];
    }
    WalkChoice choice{c.start, -1, &notes};
    auto count = [&](RungCount kind, const WalkChoice& counted) {
      log += std::string(kind == RungCount::kPlanned ? "cP" : "cR") +
                   std::to_string(counted.labels) + " ";
      return counted.labels;
    };
    int32_t shown = 0;
    if (c.rungs == kStandInSettling) {
      shown = WalkRungTable(kStandInSettling, c.first, c.last, c.axis, notes, &choice, count);
    } else if (c.rungs == kStandInListing) {
      shown = WalkRungTable(kStandInListing, c.first, c.last, c.axis, notes, &choice, count);
    } else {
      shown = WalkRungTable(kStandInChoosing, c.first, c.last, c.axis, notes, &choice, count);
    }
    EXPECT_EQ(log, c.expectLog) << c.what;
    EXPECT_EQ(shown, c.expectShown) << c.what;
    EXPECT_EQ(choice.madeBy, c.expectMadeBy) << c.what;
  }
}

}  // namespace
}  // namespace qel::testing
