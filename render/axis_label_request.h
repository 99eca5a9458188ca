// What one axis of a 2-D subplot asks of its labels' layout, gathered
// once per axis (render/axes.cpp climbs the label ladder with it).
#pragma once

#include <cmath>
#include <cstdint>

#include "render/axis_label_row.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "render/tick_labels.h"

namespace qel::axis_row {

// Whether an axis of `autoLabelBit` shows numbers: the subplot wants them
// and has its margin, and the output draws text.
inline bool LabelsWanted(const SubplotScale& s, uint32_t autoLabelBit, DrawTarget target) {
  return (s.plotFlags & autoLabelBit) && (s.plotFlags & kPlotMargin) &&
         OutputDrawsText(target);
}

// What one axis asks of its labels' layout, gathered once per axis: the
// subplot (its range, frame and text measures) and the output, the map and
// kind of its scale, its least linear decimals, the least tick spacing and
// the closest its labels may stand (a character, or a text height, and
// the gap). The row its labels stand in (the neighbours they keep clear
// of) goes beside it: the x ladder tries a second row.
struct AxisLabelRequest {
  const SubplotScale& s;
  DrawTarget target;
  int map;
  bool log;
  bool db;
  double factor;
  double tickPixels;
  int32_t linearDecimals;
  double close;
  bool labels;  // LabelsWanted: the axis shows numbers
};

inline AxisLabelRequest XLabelRequest(const SubplotScale& s, DrawTarget target) {
  return {s,
          target,
          kMapX,
          (s.scaleFlags & kScaleLogX) != 0,
          false,
          s.scaleFactor[0],
          TickSpacing(s, target),
          kXLabelDecimals,
          (1 + kTickLabelGap) * std::fabs(s.charWidth),
          LabelsWanted(s, kPlotXLabels, target)};
}

inline AxisLabelRequest YLabelRequest(const SubplotScale& s, const YAxis& y, DrawTarget target) {
  return {s,
          target,
          y.map,
          y.log,
          y.db,
          s.scaleFactor[1],
          TickSpacing(s, target),
          kYLabelDecimals,
          std::fabs(s.charHeight) + kTickLabelGap * std::fabs(s.charWidth),
          LabelsWanted(s, y.autoLabels, target)};
}

}  // namespace qel::axis_row
