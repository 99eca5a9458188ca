// The memo of one figure's paint for the layout of its axes: the sizes of
// tick labels measured while an axis is laid out, and the end pairs its
// axes sought. The paint makes one (on its own frame) and passes it down
// in its DrawTarget; a target without one lays every axis out afresh,
// with the same result.
#pragma once

#include <cstdint>

#include "render/axis_end_pair.h"
#include "render/graphics_output.h"

namespace qel {

// Everything an end pair's search reads (FindFittingEndPair): the axis's
// ticks (not its label step, so that the tries of other label spacings
// share them), the row its labels stand in, the subplot with its frame's
// top left corner at the origin (the search runs so, kept or not: the
// subplots of a grid of one shape share a search, and equal keys make
// equal searches) and what tells the output's measures apart.
struct EndPairKey {
  // The ticks (AxisTicks).
  bool ok, log, db, anchored;
  double factor, lo, hi, labelLimit;
  double minorStart, minorStep, majorStart, majorStep;
  double startDecade;
  int32_t minorList, majorList, tickDecades;
  // The row (its pixels from the corner) and the labels' least decimals.
  int32_t map;
  bool x, alternate;
  double stopAt, xRowStart;
  int32_t rowsAbove, leastDecimals;
  // The subplot from its frame's corner.
  double frame[4], outerRect[4];
  double axisScale, axisOffset, charWidth, charHeight;
  uint32_t scaleFlags;
  // The output.
  bool measures;
  double layoutScale;

  bool operator==(const EndPairKey&) const = default;
};

class AxesLayoutMemo {
 public:
  AxesLayoutMemo() = default;
  AxesLayoutMemo(const AxesLayoutMemo&) = delete;
  AxesLayoutMemo& operator=(const AxesLayoutMemo&) = delete;

  // Label sizes hold while one axis is laid out: the output's font may
  // change between axes (3-D text set smaller in small cells). Each axis
  // starts its own.
  void StartAxisMeasures();
  // The size of `text` (at most kTickLabelBytes) at `lineHeight` where this
  // axis measured it before: true and *w, *h filled.
  bool FindMeasure(const char* text, int32_t length, double lineHeight, double* w,
                   double* h) const;
  void KeepMeasure(const char* text, int32_t length, double lineHeight, double w, double h);

  // The end pair sought before for an equal key: true, with whether one was
  // found and (where so) the pair.
  bool FindEndPair(const EndPairKey& key, bool* found, EndLabelPair* pair) const;
  // Keeps the latest kEndPairs, the oldest giving way.
  void KeepEndPair(const EndPairKey& key, bool found, const EndLabelPair& pair);

 private:
  struct MeasuredLabel {
    uint32_t generation;  // the axis's; 0 never is one
    int32_t length;
    char text[kTickLabelBytes];
    double lineHeight;
    double w, h;
  };
  // An open-addressed table that each axis starts afresh by its own
  // generation, so that none is cleared. An axis measures a few hundred
  // texts at most (its rows tried in both forms); a full table starts
  // afresh.
  static constexpr int32_t kMeasuredSlots = 1024;  // a power of two
  static constexpr int32_t kMostMeasured = kMeasuredSlots * 3 / 4;
  MeasuredLabel* Slot(const char* text, int32_t length, double lineHeight);
  const MeasuredLabel* Slot(const char* text, int32_t length, double lineHeight) const;

  struct EndPairEntry {
    EndPairKey key;
    bool found;
    EndLabelPair pair;
  };
  // An axis asks for a few keys (its rows with and without the axis
  // label, written whole and anchored); a figure's margin passes lay each
  // subplot out at a few frames.
  static constexpr int32_t kEndPairs = 48;

  MeasuredLabel measured_[kMeasuredSlots]{};
  uint32_t generation_ = 0;
  int32_t kept_ = 0;
  EndPairEntry endPairs_[kEndPairs]{};
  int32_t endPairCount_ = 0;
  int32_t nextEndPair_ = 0;
};

}  // namespace qel
