// The ladder of tick label fallbacks: what an axis shows in turn where the
// labels of its choice are too few to tell a scale, and the one walk that
// takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace qel {

// One label tells no scale: every axis whose ticks allow it shows at least
// kLeastLabels labels.
inline constexpr int32_t kLeastLabels = 2;
inline bool TooFewLabels(int32_t shown, int32_t least = kLeastLabels) { return shown < least; }

// A row of x labels written whole shows at least this many numbers, or
// takes the anchored form where that shows more.
inline constexpr int32_t kWholeLabelsEnough = 3;
// An axis with ticks shows at least one number.
inline constexpr int32_t kLoneNumber = 1;

// The rungs of the ladder, in the order an axis meets them: first while
// its ticks and label spacing are chosen, then while its labels are
// listed and fitted to their row, last on the edges of a 3-D box.
enum class LabelFallback : uint8_t {
  kLinearStepsOnNarrowLog,
  kCloserLabels,
  kEndTickLabels,
  kAnchoredColumn,
  kAnchoredRow,
  kNumbersBeforeAxisLabel,
  kEndTickPair,
  kLogEndTicks,
  kLoneNumber,
  kFittingEndPair,
  kWidestEndPair,
  kAnyRoundEndPair,
  kRoundAnchorPair,
  kOffsetPair,
  kLooseEndPair,
  kCloserEdgeRound,
  kFinerEdgeSteps,
};

struct LabelFallbackRung {
  LabelFallback fallback;
  // The rung is offered while fewer than this many labels are shown.
  int32_t least;
  // Taken, it ends the walk: the rungs after it are alternatives to it.
  bool settles;
};

inline constexpr LabelFallbackRung kLabelFallbacks[] = {
    // A log axis whose lists label fewer (1001 to 1010 holds no entry of
    // any list): linear steps mapped through the log map.
    {LabelFallback::kLinearStepsOnNarrowLog, kLeastLabels, false},
    // A linear axis: labels closer together, down to a character (a text
    // height on y) and the gap, the coarsest step that shows two.
    {LabelFallback::kCloserLabels, kLeastLabels, false},
    // The labels of the end ticks, nearer than the label spacing but clear
    // of each other (on a log axis, its end ticks beside its labels).
    {LabelFallback::kEndTickLabels, kLeastLabels, false},
    // y labels written whole that do not fit the label column beside a
    // small subplot (ten-digit seconds): the anchored form.
    {LabelFallback::kAnchoredColumn, kLeastLabels, false},
    // x labels written whole that leave the row fewer than three numbers
    // ("1700000000 1700000050" under a small subplot): anchored.
    {LabelFallback::kAnchoredRow, kWholeLabelsEnough, false},
    // A narrow short subplot whose x axis label leaves its numbers fewer
    // than two: the numbers keep the row, the axis label takes the rest.
    {LabelFallback::kNumbersBeforeAxisLabel, kLeastLabels, false},
    // Listing: the end tick pair chosen for the axis instead of the label
    // step's labels.
    {LabelFallback::kEndTickPair, kLeastLabels, true},
    // The first and last tick of a log axis whose labels are too few.
    {LabelFallback::kLogEndTicks, kLeastLabels, false},
    // An axis with ticks but no number: its end ticks, else the tick
    // nearest the middle.
    {LabelFallback::kLoneNumber, kLoneNumber, false},
    // Fitting the row: the end pair of a row of ticks whose labels fit
    // (and clear each other), else an anchored row's anchor beside a tick.
    {LabelFallback::kFittingEndPair, kLeastLabels, true},
    // The end pair's search (render/axis_end_pair.cpp), where the major
    // and minor rows give none, over those rows and then finer steps, each
    // an alternative to the next: the pair of the widest 1-2-5 difference;
    // any narrower pair of the series, 2.5 too ("99.9975 100"); an
    // anchored row's anchor beside a tick a difference of the series from
    // it; two differences with the anchor written at the axis's end as its
    // offset ("-5e-5 +5e-5 1.7e9"); the fitting ends themselves, else the
    // anchor beside any tick.
    {LabelFallback::kWidestEndPair, kLeastLabels, true},
    {LabelFallback::kAnyRoundEndPair, kLeastLabels, true},
    {LabelFallback::kRoundAnchorPair, kLeastLabels, true},
    {LabelFallback::kOffsetPair, kLeastLabels, true},
    {LabelFallback::kLooseEndPair, kLeastLabels, true},
    // A 3-D edge left fewer than two labels: a second round of labels a
    // character apart, or else of finer steps.
    {LabelFallback::kCloserEdgeRound, kLeastLabels, true},
    {LabelFallback::kFinerEdgeSteps, kLeastLabels, true},
};

constexpr bool LabelFallbacksInOrder() {
  for (size_t i = 0; i < std::size(kLabelFallbacks); ++i) {
    if (static_cast<size_t>(kLabelFallbacks[i].fallback) != i) return false;
  }
  return true;
}
static_assert(LabelFallbacksInOrder(), "one row per rung, in the ladder's order");

// Walks the rungs from `first` to `last` in the ladder's order, from
// `shown` labels. A rung whose least that count does not reach is offered
// a copy of *choice: offer(rung, shown, &candidate) makes the candidate
// the rung's choice and returns how many labels it shows (a rung that adds
// labels to those shown counts them all; 0 where it has none). The
// candidate takes *choice's place where it shows more. Returns the labels
// shown after the walk: more than `shown` where a rung was taken.
template <typename Choice, typename Offer>
int32_t WalkLabelFallbacks(LabelFallback first, LabelFallback last, int32_t shown, Choice* choice,
                           Offer offer) {
  for (auto i = static_cast<size_t>(first); i <= static_cast<size_t>(last); ++i) {
    const LabelFallbackRung& rung = kLabelFallbacks[i];
    if (!TooFewLabels(shown, rung.least)) continue;
    Choice candidate = *choice;
    const int32_t offered = offer(rung.fallback, shown, &candidate);
    if (offered > shown) {
      *choice = std::move(candidate);
      shown = offered;
      if (rung.settles) break;
    }
  }
  return shown;
}
// One rung alone.
template <typename Choice, typename Offer>
int32_t WalkLabelFallbacks(LabelFallback rung, int32_t shown, Choice* choice, Offer offer) {
  return WalkLabelFallbacks(rung, rung, shown, choice, offer);
}

}  // namespace qel
