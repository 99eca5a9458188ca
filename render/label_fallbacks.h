// The ladder of tick label fallbacks: what an axis shows in turn where the
// labels of its choice are too few to tell a scale, and the one walk that
// takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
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
// A rung offered whatever the labels shown: a pass every choice goes
// through, not a fallback.
inline constexpr int32_t kAnyCount = std::numeric_limits<int32_t>::max();

// The rungs of the ladder, in the order an axis meets them: first while
// its ticks and label spacing are chosen, then while its labels are
// listed and fitted to their row, last on the edges of a 3-D box.
enum class LabelFallback : uint8_t {
  kLinearStepsOnNarrowLog,
  kCloserLabels,
  kRoomForLongLabels,
  kEndTickLabels,
  kAnchoredColumn,
  kAnchoredRow,
  kNumbersBeforeAxisLabel,
  kEndTickPair,
  kLabelStepLabels,
  kLogEndDecades,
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
    // Not a fallback but a pass between them, whatever the count: x labels
    // longer than the spacing sought for short ones (ten-digit seconds)
    // take coarser label steps until the widest, plus the gap, fits.
    {LabelFallback::kRoomForLongLabels, kAnyCount, false},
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
    // Listing: the label step's own labels, and on a log axis its end
    // decades beside them: passes, not fallbacks.
    {LabelFallback::kLabelStepLabels, kAnyCount, false},
    {LabelFallback::kLogEndDecades, kAnyCount, false},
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

// How a walk of a table of rungs (WalkRungTable) knows the labels its
// choice shows as it offers a rung.
enum class RungCount : uint8_t {
  // A pass, offered whatever the count and taken as it leaves the choice;
  // the walk knows the count no more.
  kPass,
  // Counted afresh before the rung: as planned (the label spacing's
  // rungs), or by the row's own count (the other tables').
  kPlanned,
  // Counted as drawn, where the walk has no such count yet; then carried:
  // a rung taken answers the count of the choice it makes.
  kReadable,
};

// The axes of a 2-D subplot a rung is climbed on.
inline constexpr uint8_t kXRung = 1;
inline constexpr uint8_t kYRung = 2;
inline constexpr uint8_t kXYRung = kXRung | kYRung;

// One row of a table of rungs (the ticks', the choosing, the listing or
// the fitting stage's, the end pair search's), in the ladder's order: `offered` (nullptr: always) tells whether the
// choice may climb it at all; `offer` is the rung: handed a copy of the
// choice and the labels it shows, it makes the copy its own and answers
// how many labels that shows, 0 for none. `counted` (nullptr: the walk's
// count of its kind) is the row's own count.
template <typename Request, typename Choice>
struct TableRung {
  LabelFallback fallback;
  RungCount count;
  uint8_t axes;
  bool (*offered)(const Choice& choice);
  int32_t (*offer)(const Request& r, int32_t shown, Choice* candidate);
  int32_t (*counted)(const Request& r, const Choice& choice);
};

// Whether a table's rungs follow the ladder's order, each once.
template <typename Request, typename Choice, size_t N>
constexpr bool RungTableInOrder(const TableRung<Request, Choice> (&rungs)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (!(rungs[i - 1].fallback < rungs[i].fallback)) return false;
  }
  return true;
}

// Walks the rows of `rungs` from `first` to `last` that `axis` climbs, in
// the table's order. Before a rung the choice's labels are counted as the
// row says, through its own count or count(RungCount, choice); a rung whose least
// (kLabelFallbacks) that count does not reach is offered a copy of
// *choice, which takes *choice's place where it shows more; a settling
// rung taken ends the walk. A pass rung works on *choice itself. Returns
// the labels shown after the walk as last counted (0 where nothing was).
template <typename Request, typename Choice, size_t N, typename Count>
int32_t WalkRungTable(const TableRung<Request, Choice> (&rungs)[N], LabelFallback first,
                      LabelFallback last, uint8_t axis, const Request& r, Choice* choice,
                      Count count) {
  int32_t shown = 0;
  RungCount known = RungCount::kPass;  // the kind of `shown`, kPass for none
  for (const TableRung<Request, Choice>& rung : rungs) {
    if (rung.fallback < first || last < rung.fallback || (rung.axes & axis) == 0) continue;
    if (rung.offered != nullptr && !rung.offered(*choice)) continue;
    if (rung.count == RungCount::kPass) {
      rung.offer(r, shown, choice);
      known = RungCount::kPass;
      continue;
    }
    if (rung.count == RungCount::kPlanned || known != rung.count) {
      shown = rung.counted != nullptr ? rung.counted(r, *choice) : count(rung.count, *choice);
      known = rung.count;
    }
    const LabelFallbackRung& ladder = kLabelFallbacks[static_cast<size_t>(rung.fallback)];
    if (!TooFewLabels(shown, ladder.least)) continue;
    Choice candidate = *choice;
    const int32_t offered = rung.offer(r, shown, &candidate);
    if (offered > shown) {
      *choice = std::move(candidate);
      shown = offered;
      if (ladder.settles) break;
    }
  }
  return shown;
}

}  // namespace qel
