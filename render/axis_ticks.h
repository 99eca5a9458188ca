// The automatic ticks of one 2-D axis: their kind, range and steps, chosen
// for a subplot's map, and the walks over its minor, major and label ticks.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/subplot_scale.h"
#include "render/tick_steps.h"

namespace qel {

// One axis of ticks: kind, range in tick units (factor units, decibels on a
// dB axis) and the chosen steps or lists.
struct AxisTicks {
  bool ok = false;
  bool log = false;  // false on a log map that takes linear steps (too narrow for its lists)
  bool db = false;
  double factor = 1;
  double lo = 0;
  double hi = 0;
  double labelLimit = 0;
  LinearTicks linear{};
  LogTicks logs{};
  // Where the label step shows fewer than kLeastLabels labels: the pixels
  // that the labels of the end ticks keep between them (EndTickPair, or on
  // log axes ShowLogEndLabels); 0 when the label step's labels stand alone.
  double endPairPixels = 0;
  // Labels of kAnchorableDigits or more written as an anchor and the
  // differences from it, where written whole they do not fit the row.
  bool anchored = false;
};

// The data value of a tick value.
inline double TickToData(const AxisTicks& a, double t) {
  if (a.db) return std::pow(10.0, t / 20) / a.factor;
  return t / a.factor;
}

// The major ticks, or the minor ones, of an axis.
template <typename Visit>
void ForEachTick(const AxisTicks& a, bool major, Visit visit) {
  if (!a.ok) return;
  if (a.log && !a.db && a.logs.tickDecades > 0) {
    ForEachDecadeTick(a.logs.tickDecades, a.lo, a.hi, visit);
  } else if (a.log && !a.db) {
    ForEachLogTick(major ? a.logs.majorList : a.logs.minorList, false, a.logs.startDecade, a.lo,
                   a.hi, visit);
  } else if (major) {
    ForEachLinearTick(a.linear.majorStart, a.linear.majorStep, a.lo, a.hi, visit);
  } else {
    ForEachLinearTick(a.linear.minorStart, a.linear.minorStep, a.lo, a.hi, visit);
  }
}
template <typename Visit>
void ForEachMinor(const AxisTicks& a, Visit visit) {
  ForEachTick(a, false, visit);
}
template <typename Visit>
void ForEachMajor(const AxisTicks& a, Visit visit) {
  ForEachTick(a, true, visit);
}
// visit(value, step): labels below the label limit, step the one whose
// digit they are written to (LabelDigitStep); 0 on log axes.
template <typename Visit>
void ForEachLabel(const AxisTicks& a, Visit visit) {
  if (!a.ok) return;
  if (a.log && !a.db) {
    auto below = [&](double t) {
      if (t < a.labelLimit) visit(t, 0.0);
    };
    if (a.logs.labelDecades > 0) {
      ForEachDecadeTick(a.logs.labelDecades, a.lo, a.hi, below);
    } else {
      ForEachLogTick(a.logs.labelList, true, a.logs.startDecade, a.lo, a.hi, below);
    }
  } else {
    // Labels that start off their step are written to the start's digit.
    const double digits = LabelDigitStep(a.linear.labelStart, a.linear.labelStep);
    ForEachLinearTick(a.linear.labelStart, a.linear.labelStep, a.lo, a.hi, [&](double t) {
      if (t < a.labelLimit) visit(t, digits);
    });
  }
}

// The labels of the label step (ForEachLabel).
int32_t CountLabels(const AxisTicks& a);

// Ticks of one map. tickPixels and labelPixels are the minimum spacings;
// labels may run to the range's upper end less labelRoom pixels (the axis
// labels lie beyond the frame).
AxisTicks ChooseTicks(const SubplotScale& s, int map, bool log, bool db, double factor,
                      double tickPixels, double labelPixels, bool wantLabels,
                      double labelRoom = 0);

}  // namespace qel
