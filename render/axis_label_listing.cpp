// The listing stage of the axis label ladder, its rungs and their table.
#include "render/axis_label_listing.h"

#include <algorithm>
#include <cmath>

#include "render/axis_end_pair.h"
#include "render/axis_label_row.h"
#include "render/label_fallbacks.h"

namespace qel::axis_row {

namespace {

// The listing stage of the label ladder: what one axis's values are listed
// as, the label step's labels and, where those are too few, the rungs
// after them, in the order of kListingRungs below. Each step is a function
// of the axis's request and the listing so far (ListedValues); a rung,
// offered it where the labels listed are too few, lists its own labels
// where it has them and answers how many the axis then shows (0 for
// none), so that the walk (WalkRungTable) takes exactly the rungs
// that listed something.

// One axis's listing so far.
struct ListedValues {
  const AxisTicks* a;
  double labelPixels;
  ValueSink sink;
  // The label step's labels listed.
  int32_t shown = 0;
  // On log axes the pixels of the labels listed, for the end labels.
  AxisLabelPixels* places = nullptr;
  // On log axes the room the end labels keep from the others.
  double endPixels = 0;
  // A log range cut to its ticked part that holds no ticked decade: no
  // end label at all.
  bool noLogEnds = false;
};

bool LogLists(const AxisTicks& a) { return a.log && !a.db; }

// Lists the label of tick t of the end ticks `ends`.
void ListEndLabel(const AxisLabelRequest& r, const ListedValues& l, const TickEnds& ends,
                  double t) {
  const AxisTicks& a = *l.a;
  const int32_t leastDecimals = LeastDecimals(a, r.linearDecimals);
  // The end ticks of a row need not start on its step's digit.
  const double step = LogLists(a) ? ends.step : LabelDigitStep(t, ends.step);
  const int32_t decimals =
      LogLists(a) ? leastDecimals : LabelDecimals(leastDecimals, step, a.lo, a.hi);
  l.sink(TickToData(a, t), SnapToZero(t, step), step, decimals);
}

// kEndTickPair, on a linear axis that asks for it (endPairPixels): the end
// ticks chosen for an axis whose label step shows too few (EndTickPair),
// endPairPixels apart, instead of the label step's labels.
bool EndTickPairOffered(const ListedValues& l) {
  return !LogLists(*l.a) && l.a->endPairPixels > 0;
}
int32_t LabelStepCount(const AxisLabelRequest&, const ListedValues& l) {
  return CountLabels(*l.a);
}
int32_t EndTickPairRung(const AxisLabelRequest& r, int32_t, ListedValues* l) {
  TickEnds pair;
  if (!EndTickPair(r.s, r.map, *l->a, l->a->endPairPixels, &pair)) return 0;
  ListEndLabel(r, *l, pair, pair.first);
  ListEndLabel(r, *l, pair, pair.last);
  return kLeastLabels;
}

// kLabelStepLabels, a pass: the labels of the axis's label step.
int32_t LabelStepLabelsPass(const AxisLabelRequest& r, int32_t shown, ListedValues* l) {
  const AxisTicks& a = *l->a;
  const bool log = LogLists(a);
  const int32_t leastDecimals = LeastDecimals(a, r.linearDecimals);
  const double digitStep = LabelDigitStep(a.linear.labelStart, a.linear.labelStep);
  const int32_t decimals =
      log ? leastDecimals : LabelDecimals(leastDecimals, digitStep, a.lo, a.hi);
  ForEachLabel(a, [&](double t, double step) {
    l->sink(TickToData(a, t), SnapToZero(t, step), step, decimals);
    if (log) l->places->Add(MapToPixel(r.s, r.map, TickToData(a, t)));
    ++l->shown;
  });
  return shown;
}

// Lists the log label of tick t where it lies within the axis and below
// its label limit, l->endPixels from every label listed.
void ListLogEndLabel(const AxisLabelRequest& r, ListedValues* l, double t) {
  const AxisTicks& a = *l->a;
  if (!(t >= a.lo && t <= a.hi && t < a.labelLimit)) return;
  const double pixel = MapToPixel(r.s, r.map, TickToData(a, t));
  if (!l->places->Clear(pixel, l->endPixels)) return;
  l->sink(TickToData(a, t), t, 0.0, LeastDecimals(a, r.linearDecimals));
  l->places->Add(pixel);
}

bool LogListsOffered(const ListedValues& l) { return LogLists(*l.a); }

// kLogEndDecades, a pass on log axes: a log axis's label list may leave
// out the decades at its ends (labels every hundred or ten thousand
// decades) or give a single label on a short axis: a reader then cannot
// tell the range. Lists the first and the last decade within the axis,
// each where it lies clear of every label listed: labelPixels, or where
// the list's labels are too few and the axis asks for end labels, its
// endPairPixels.
int32_t LogEndDecadesPass(const AxisLabelRequest& r, int32_t shown, ListedValues* l) {
  const AxisTicks& a = *l->a;
  const bool few = TooFewLabels(l->shown);
  l->endPixels = few && a.endPairPixels > 0 ? a.endPairPixels : l->labelPixels;
  double firstDecade = std::pow(10.0, std::ceil(std::log10(a.lo) - 1e-9));
  double lastDecade = std::pow(10.0, std::floor(std::log10(a.hi) + 1e-9));
  if (!(lastDecade < a.labelLimit)) lastDecade /= 10;
  if (a.logs.tickDecades > 0 && (a.lo == kLeastLogTick || a.hi == kGreatestLogTick)) {
    // A visible range beyond the doubles, cut to the ticked part (the
    // margins of data from 1e-300 to 1e300): the end decades are the end
    // ticks, 1e-300 and 1e300, not 1e-307 and 1e306 where the cut falls.
    int32_t ticks = 0;
    ForEachDecadeTick(a.logs.tickDecades, a.lo, a.hi, [&](double t) {
      if (!(t < a.labelLimit)) return;
      if (ticks++ == 0) firstDecade = t;
      lastDecade = t;
    });
    if (ticks == 0) {
      l->noLogEnds = true;
      return shown;
    }
  }
  if (firstDecade <= lastDecade) {
    ListLogEndLabel(r, l, firstDecade);
    if (lastDecade > firstDecade) ListLogEndLabel(r, l, lastDecade);
  }
  return shown;
}

// kLogEndTicks, where the list's labels are too few: the first and the
// last minor tick of a log axis below its label limit, each where it lies
// clear of every label listed, added to the labels of its list.
bool LogEndTicksOffered(const ListedValues& l) { return LogLists(*l.a) && !l.noLogEnds; }
int32_t ListedCount(const AxisLabelRequest&, const ListedValues& l) { return l.shown; }
int32_t LogEndTicksRung(const AxisLabelRequest& r, int32_t shown, ListedValues* l) {
  const AxisTicks& a = *l->a;
  TickEnds minor;
  ForEachMinor(a, [&](double t) {
    if (!(t < a.labelLimit)) return;
    if (minor.count++ == 0) minor.first = t;
    minor.last = t;
  });
  if (minor.count == 0) return shown;
  ListLogEndLabel(r, l, minor.first);
  if (minor.count > 1) ListLogEndLabel(r, l, minor.last);
  return shown + std::min(minor.count, kLeastLabels);
}

// kLoneNumber: an axis with ticks but no number at all (a log axis counts
// the labels it placed): its end ticks (major, else minor) where their
// labels lie labelPixels apart (on a linear axis as a pair of a 1-2-5
// difference), else the tick nearest the middle: every axis with ticks
// shows a number.
int32_t NumbersListed(const AxisLabelRequest&, const ListedValues& l) {
  return LogLists(*l.a) ? l.places->count : l.shown;
}
int32_t LoneNumberRung(const AxisLabelRequest& r, int32_t, ListedValues* l) {
  const SubplotScale& s = r.s;
  const int map = r.map;
  const AxisTicks& a = *l->a;
  TickEnds ticks = FindTickEnds(s, map, a, false);
  if (ticks.count == 0) ticks = FindTickEnds(s, map, a, true);
  if (ticks.count == 0) return 0;
  bool apart = !TooFewLabels(ticks.count) && EndsApart(s, map, a, ticks) >= l->labelPixels;
  if (apart && !LogLists(a)) {
    apart = RoundEndPair(s, map, a, ticks.step, l->labelPixels, &ticks.first, &ticks.last);
  }
  if (apart) {
    ListEndLabel(r, *l, ticks, ticks.first);
    ListEndLabel(r, *l, ticks, ticks.last);
    return kLeastLabels;
  }
  ListEndLabel(r, *l, ticks, ticks.nearest);
  return kLoneNumber;
}

// The listing stage's order, written once. Each rung counts the listing
// its own way (the label step's labels before any is listed, those of the
// list, every number placed).
constexpr TableRung<AxisLabelRequest, ListedValues> kListingRungs[] = {
    {LabelFallback::kEndTickPair, RungCount::kPlanned, kXYRung, EndTickPairOffered,
     EndTickPairRung, LabelStepCount},
    {LabelFallback::kLabelStepLabels, RungCount::kPass, kXYRung, nullptr, LabelStepLabelsPass,
     nullptr},
    {LabelFallback::kLogEndDecades, RungCount::kPass, kXYRung, LogListsOffered,
     LogEndDecadesPass, nullptr},
    {LabelFallback::kLogEndTicks, RungCount::kPlanned, kXYRung, LogEndTicksOffered,
     LogEndTicksRung, ListedCount},
    {LabelFallback::kLoneNumber, RungCount::kPlanned, kXYRung, nullptr, LoneNumberRung,
     NumbersListed},
};
static_assert(RungTableInOrder(kListingRungs), "the listing rungs in the ladder's order");

}  // namespace

void ListLabelValues(const AxisLabelRequest& r, const AxisTicks& a, double labelPixels,
                     ValueSink sink) {
  if (!a.ok) return;
  AxisLabelPixels places;
  ListedValues listed{&a, labelPixels, sink, 0, &places, 0, false};
  WalkRungTable(kListingRungs, LabelFallback::kEndTickPair, LabelFallback::kLoneNumber,
                kXYRung, r, &listed, [](RungCount, const ListedValues&) { return 0; });
}

}  // namespace qel::axis_row
