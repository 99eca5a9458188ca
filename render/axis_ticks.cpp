// Choosing the automatic ticks of a 2-D axis.
#include "render/axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "render/axis_maps.h"
#include "render/label_fallbacks.h"

namespace qel {

namespace {

// Whether a linear axis is drawn from its steps: where no step was found
// the axis keeps the lone tick at its middle that a step of 1 gives a
// range narrower than 1; across a wider range that step would pile
// thousands of ticks and labels on one another, so it gets none.
bool TicksOrLoneMiddle(const AxisTicks& a, bool found) {
  return found || std::fabs(a.hi - a.lo) < 1;
}

// What the ticks' own rung reads of a log axis: its map's pixels per
// natural-log unit and the spacings asked of its ticks and labels.
struct LogTickRequest {
  double scale;
  double tickPixels;
  double labelPixels;
};

int32_t TickLabelCount(const LogTickRequest&, const AxisTicks& a) { return CountLabels(a); }

// kLinearStepsOnNarrowLog: fewer than two labels tell no values (1001 to
// 1010 holds no entry of any list): linear steps over the range then,
// their ticks mapped through the log map, where they give more labels. A
// step d is at least p pixels wide everywhere when it is at the top,
// where the map is densest: scale * ln(hi / (hi - d)) >= p.
int32_t LinearStepsOnNarrowLogRung(const LogTickRequest& r, int32_t, AxisTicks* linear) {
  auto units = [&](double pixels) { return linear->hi * -std::expm1(-pixels / r.scale); };
  linear->log = false;
  return LinearTickStep(linear->lo, linear->hi, linear->labelLimit, units(r.tickPixels),
                        units(r.labelPixels), true, &linear->linear)
             ? CountLabels(*linear)
             : 0;
}

// The ticks' own rungs, taken by every tick choice before the choosing
// stage's (render/axes.cpp) count its labels.
constexpr TableRung<LogTickRequest, AxisTicks> kTickRungs[] = {
    {LabelFallback::kLinearStepsOnNarrowLog, RungCount::kPlanned, kXYRung, nullptr,
     LinearStepsOnNarrowLogRung, TickLabelCount},
};
static_assert(RungTableInOrder(kTickRungs) &&
                  std::end(kTickRungs)[-1].fallback < LabelFallback::kCloserLabels,
              "the ticks' rungs in the ladder's order, before the choosing stage's");

}  // namespace

int32_t CountLabels(const AxisTicks& a) {
  int32_t count = 0;
  ForEachLabel(a, [&](double, double) { ++count; });
  return count;
}

AxisTicks ChooseTicks(const SubplotScale& s, int map, bool log, bool db, double factor,
                      double tickPixels, double labelPixels, bool wantLabels, double labelRoom) {
  AxisTicks a;
  a.log = log;
  a.db = db;
  a.factor = factor == 0 || !std::isfinite(factor) ? 1 : factor;
  double lo = 0;
  double hi = 0;
  VisibleMapRange(s, map, &lo, &hi);
  if (lo > hi) std::swap(lo, hi);
  const double scale = std::fabs(s.axisScale[map]);
  if (!(scale > 0)) return a;
  if (db) {
    if (!(hi > 0)) return a;
    a.lo = 20 * std::log10(lo * a.factor);
    a.hi = 20 * std::log10(hi * a.factor);
    // Decibel steps per pixel: 20 / ln 10 per natural-log unit.
    const double perPixel = 20 / std::log(10.0) / scale;
    a.labelLimit = a.hi - labelRoom * perPixel;
    if (!std::isfinite(a.lo)) a.lo = a.hi - 400;
    a.ok = TicksOrLoneMiddle(a, LinearTickStep(a.lo, a.hi, a.labelLimit, tickPixels * perPixel,
                                               labelPixels * perPixel, wantLabels, &a.linear));
    return a;
  }
  if (log) {
    a.lo = std::fmax(lo * a.factor, kLeastLogTick);
    a.hi = std::fmin(hi * a.factor, kGreatestLogTick);
    a.labelLimit = a.hi / std::exp(labelRoom / scale);
    if (!(a.lo > 0) || !std::isfinite(a.hi)) return a;
    LogTickLists(a.lo, a.hi, std::exp(tickPixels / scale), std::exp(labelPixels / scale),
                 &a.logs);
    a.ok = true;
    WalkRungTable(kTickRungs, LabelFallback::kLinearStepsOnNarrowLog,
                  LabelFallback::kLinearStepsOnNarrowLog, kXYRung,
                  LogTickRequest{scale, tickPixels, labelPixels}, &a,
                  [](RungCount, const AxisTicks&) { return 0; });
    return a;
  }
  a.lo = lo * a.factor;
  a.hi = hi * a.factor;
  a.labelLimit = a.hi - labelRoom / scale * std::fabs(a.factor);
  a.ok = TicksOrLoneMiddle(a, LinearTickStep(a.lo, a.hi, a.labelLimit,
                                             tickPixels / scale * a.factor,
                                             labelPixels / scale * a.factor, wantLabels,
                                             &a.linear));
  return a;
}

}  // namespace qel
