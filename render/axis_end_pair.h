// The end pair of an axis: the two labels that show its range where its
// label step shows fewer than two, as the search of render/axes.cpp finds
// them and render/axes_layout_memo.h keeps them.
#pragma once

#include <cstdint>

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

}  // namespace qel
