// Tick steps of one axis: the linear steps (minor, major and label) and the
// logarithmic tick and label lists, the ranges that get them, and the walks
// over the ticks they give. Both the 2-D axes and the 3-D box, and the
// label texts above them, stand on this file.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/subplot_scale.h"

namespace qel {

// The narrowest range that gets ticks, relative to its magnitude: an
// automatic range narrowed by the zoom (to a twentieth at most), with room
// to spare. Below it (or below kNarrowestTickedSpan, a range that narrow
// has no powers of ten below it to step by) its finest label step, a
// tenth of it, would come near a unit in the last place of a double.
inline constexpr double kNarrowestTickedRange = kLeastRelativeRange / 25;
inline constexpr double kNarrowestTickedSpan = 1e-300;
// The widest range that gets linear ticks: its power of ten times 100, the
// coarsest label step tried, stays finite.
inline constexpr double kWidestTickedRange = 1e305;

// The part of a logarithmic axis that gets ticks: a visible range beyond
// the doubles (the margins of data from 1e-300 to 1e300) keeps ticks from
// the smallest to the largest power of ten whose list steps (up to ten
// times) stay finite and normal.
inline constexpr double kLeastLogTick = 1e-307;
inline constexpr double kGreatestLogTick = 1e307;

// A range too narrow for ticks (kNarrowestTickedRange, kNarrowestTickedSpan).
bool TooNarrowForTicks(double lo, double hi);

// The steps of one linear axis, in factor units.
struct LinearTicks {
  double minorStart;
  double minorStep;
  double majorStart;
  double majorStep;
  double labelStart;
  double labelStep;
};

// Chooses minor, major and (with wantLabels) label steps for [lo, hi]: ticks
// no closer than minTickSpacing, labels no closer than minLabelSpacing and
// ending before labelLimit. False, with the steps described at the
// definition, for a NaN range, one too narrow for ticks (TooNarrowForTicks)
// or one wider than kWidestTickedRange.
bool LinearTickStep(double lo, double hi, double labelLimit, double minTickSpacing,
                    double minLabelSpacing, bool wantLabels, LinearTicks* out);
// The next finer step of the 1-2-5 series below `step`.
double FinerStep(double step);
// The step whose digit the labels of the ticks start + k * step need: the
// step itself, or where start is no whole number of it, the coarsest of
// step / 10, step / 100, step / 1000 that start is a whole number of.
// LinearTickStep's major and label steps may be ten times coarser than
// the multiple they start at (ticks 12.3, 13.3 over 12.3 .. 12.4): written
// to the step's digit, 12.3 would read "12".
double LabelDigitStep(double start, double step);
// Whether a difference d > 0 is 1, 2, 2.5 or 5 times a power of ten: the
// steps labels read as evenly spaced (the one test of the series, for the
// 2-D end pairs and the 3-D rows alike).
bool OnStepSeries(double d);

// The lists of the two logarithmic tick tables, sparsest first.
inline constexpr int32_t kLogTickListCount = 11;
inline constexpr int32_t kLogLabelListCount = 13;
inline constexpr int32_t kLogOnePerDecade = 5;  // tick list 5: 1, then x10
inline constexpr int32_t kLogOneToNine = 8;     // tick list 8: 1 to 9

// The mantissas of a list: positive entries, each group ended by -F (the
// next group starts F times higher), the list's size in `count`.
const double* LogTickList(int32_t list, bool labels, int32_t* count);

struct LogTicks {
  double startDecade;
  int32_t minorList;  // tick lists
  int32_t majorList;
  int32_t labelList;  // a label list
  // Where even list 0 (one tick every 6 decades) is too dense: ticks (minor
  // and major alike) and labels every so many decades, at the powers of ten
  // whose exponent is a multiple of it; 0 where the lists hold.
  int32_t tickDecades;
  int32_t labelDecades;
};

// Chooses the lists for the positive range [lo, hi]: the densest whose steps
// are at least the minimum ratios, or, where list 0 is too dense, the first
// of 10, 20, 50, 100 ... decades that is not (1000 where none is, as with
// infinite ratios). False for a NaN range or one too narrow for ticks (the
// one-per-decade lists then).
bool LogTickLists(double lo, double hi, double minTickRatio, double minLabelRatio,
                  LogTicks* out);

// The step in decades for a minimum ratio that list 0 does not meet.
int32_t DecadeStep(double minRatio);

// Calls visit(value) for each value of a list within [lo, hi], from the
// start decade upwards; stops after kMaxTicks values.
inline constexpr int32_t kMaxTicks = 4096;  // more ticks than pixels on any output
template <typename Visit>
void ForEachLogTick(int32_t list, bool labels, double startDecade, double lo, double hi,
                    Visit visit) {
  int32_t count = 0;
  const double* entries = LogTickList(list, labels, &count);
  if (!(startDecade > 0) || !(hi < 1e308) || !(lo > 0)) return;
  double v = startDecade;
  int32_t index = 0;
  int32_t visited = 0;
  while (v <= hi && visited < kMaxTicks) {
    const double e = entries[index];
    if (e > 0) {
      const double t = v * e;
      if (t >= lo && t <= hi) {
        visit(t);
        ++visited;
      }
      ++index;
    } else {
      v *= -e;
      index = 0;
    }
  }
}

// Linear ticks from start by step within [lo, hi], the values computed from
// their index so that long runs do not drift.
template <typename Visit>
void ForEachLinearTick(double start, double step, double lo, double hi, Visit visit) {
  if (!(step > 0) || !std::isfinite(start) || !std::isfinite(hi)) return;
  const double slack = step * 1e-9;
  for (int32_t i = 0; i < kMaxTicks; ++i) {
    const double t = start + i * step;
    if (t > hi + slack) break;
    if (t >= lo - slack) visit(t);
  }
}

// Calls visit(value) for each power of ten within [lo, hi] whose exponent
// is a multiple of `decades` (positive), from the lowest upwards.
template <typename Visit>
void ForEachDecadeTick(int32_t decades, double lo, double hi, Visit visit) {
  if (!(decades > 0) || !(lo > 0) || !(hi < 1e308) || !(lo <= hi)) return;
  // The slack keeps a power of ten at an end of the range, computed a hair
  // off, inside it.
  constexpr double kSlack = 1e-9;
  const double first = std::ceil(std::log10(lo) / decades - kSlack);
  const double last = std::floor(std::log10(hi) / decades + kSlack);
  for (double k = first; k <= last; ++k) visit(std::pow(10.0, k * decades));
}

}  // namespace qel
