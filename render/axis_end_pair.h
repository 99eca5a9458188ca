// The end pair of an axis: the two labels that show its range where its
// label step shows fewer than two, as the search of render/axes.cpp finds
// them and render/axes_layout_memo.h keeps them.
#pragma once

#include <cstdint>

#include "render/axis_label_row.h"
#include "render/axis_ticks.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "render/tick_labels.h"

namespace qel {

// Where an axis's offset (EndLabelPair) stands: its text's aligned point
// and alignment.
struct OffsetPlace {
  double x = 0;
  double y = 0;
  int32_t alignment = 0;
  // An x offset in the row of its own under the numbers (else it begins
  // their row).
  bool ownRow = false;
  // A y offset that takes the place of the rows above it (the axis label
  // and "[dB]"): where both do not fit, the numbers' anchor is kept.
  bool rowsGiveWay = false;
};

// Two labels that show an axis's range, written alike.
struct EndLabelPair {
  double data[2];
  char text[2][kTickLabelBytes];
  int32_t n[2];
  // The pair's difference is off the 1-2-5 series: the last resort.
  bool uneven = false;
  // The pair's values in tick units, and whether they come from a row of
  // ticks finer than those the axis draws (its major and minor ticks):
  // the axis then draws the pair's row instead (DrawAxisTicks), so that
  // each label stands at a tick of its own value and none beside a tick of
  // another ("-1 9" a pixel from the ticks of 0 and 10).
  double ticks[2] = {0, 0};
  bool finerRow = false;
  // Both labels are differences from an anchor that stands at no label:
  // the anchor is written once beside the axis (its offset; PlaceOffset).
  // offsetN 0 for none.
  char offsetText[kTickLabelBytes];
  int32_t offsetN = 0;
  OffsetPlace offsetAt;
};

// Two labels tell a scale by their difference: the pair of linear ticks
// `step` apart within [*first, *last] whose difference is the largest of
// the 1-2-5 series (a whole number of steps), the first at a multiple of
// it where the pair fits so, else at *first ("2 12", not "2 18"). False,
// the ends unchanged, where no such pair lies `apart` pixels apart.
bool RoundEndPair(const SubplotScale& s, int map, const AxisTicks& a, double step, double apart,
                  double* first, double* last);

// The ticks below the label limit of one kind (major or minor) of an axis:
// how many, the first and the last, and the one nearest the middle.
struct TickEnds {
  int32_t count = 0;
  double first = 0;
  double last = 0;
  double nearest = 0;
  double step = 0;  // the ticks' linear step, 0 on log axes
};

// The first and last tick of one kind of an axis (FindTickEnds).
TickEnds FindTickEnds(const SubplotScale& s, int map, const AxisTicks& a, bool minor);
// The pixels between the first and the last of `ends`.
double EndsApart(const SubplotScale& s, int map, const AxisTicks& a, const TickEnds& ends);
// The end ticks whose labels show an axis's range where its label step
// shows too few: the first and last major ticks when they lie `apart`
// pixels apart, else the first and last minor ticks (which span more of
// the axis) when those do. False when neither pair does.
bool EndTickPair(const SubplotScale& s, int map, const AxisTicks& a, double apart,
                 TickEnds* pair);

// The end pair of an axis whose labels show fewer than two numbers: the
// first and the last value of a row of ticks below the label limit whose
// labels fit the row `row` and do not touch, coarsest row first (the
// major ticks, the minor ticks, then finer steps or log lists), else an
// anchored row's anchor beside a tick or two differences with the anchor
// as the axis's offset. Kept in the target's memo (AxesLayoutMemo) under a
// key of everything the search reads. False where no row gives one.
bool FindFittingEndPair(const SubplotScale& s, const axis_row::LabelRow& row,
                        const AxisTicks& a, int32_t leastDecimals, DrawTarget target,
                        EndLabelPair* pair);

}  // namespace qel
