// The listing stage of the axis label ladder: the values one axis's
// labels are listed as, from its ticks and label spacing, with the rungs
// that list more where those are too few (render/axis_label_listing.cpp).
// Every count of render/axes.cpp's choosing stage goes through it.
#pragma once

#include <cstdint>

#include "render/axis_label_request.h"
#include "render/axis_ticks.h"
#include "render/tick_labels.h"

namespace qel::axis_row {

// Where a listing's values go: draw(data value, label value, step,
// decimals) of the caller, reached through one pointer.
struct ValueSink {
  void* draw;
  void (*call)(void* draw, double data, double v, double step, int32_t decimals);
  void operator()(double data, double v, double step, int32_t decimals) const {
    call(draw, data, v, step, decimals);
  }
};
template <typename Draw>
ValueSink SinkOf(Draw* draw) {
  return {draw, [](void* d, double data, double v, double step, int32_t decimals) {
            (*static_cast<Draw*>(d))(data, v, step, decimals);
          }};
}

// The least mantissa decimals of an axis's labels: those of log labels, or
// `linear` for linear steps.
inline int32_t LeastDecimals(const AxisTicks& a, int32_t linear) {
  return a.log ? kXLabelDecimals : linear;
}

// Lists the values of one axis's labels (ForEachShownLabelValue) into
// `sink`.
void ListLabelValues(const AxisLabelRequest& r, const AxisTicks& a, double labelPixels,
                     ValueSink sink);

// Calls draw(data value, label value, step, decimals) for the labels of one
// axis of the request `r`: the listing stage's table walked (kListingRungs):
// the labels of its label step, or where that step shows too few and the
// axis asks for them (endPairPixels), the labels of its end ticks
// (EndTickPair); a log axis's end labels; where the label step gives none
// although ticks are drawn (an axis too short for two labels), the two end
// ticks when they lie labelPixels apart, else the tick nearest the middle.
template <typename Draw>
void ForEachShownLabelValue(const AxisLabelRequest& r, const AxisTicks& a, double labelPixels,
                            Draw draw) {
  ListLabelValues(r, a, labelPixels, SinkOf(&draw));
}

}  // namespace qel::axis_row
