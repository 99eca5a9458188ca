// The row a tick label stands in and the measures that place its labels:
// the frame's edges, what a y axis needs, the rows of text above and
// beside the frame, and whether a label fits its row and keeps clear of
// its neighbours. The axes (render/axes.cpp) and the search for their end
// pairs (render/axis_end_pair.cpp) share them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/axis_maps.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "render/tick_labels.h"

namespace qel::axis_row {

inline double Sign(double v) { return v < 0 ? -1 : 1; }

// Frame edges: left, right, top and bottom.
struct Edges {
  double left, right, top, bottom;
};
inline Edges FrameEdges(const SubplotScale& s) { return {s.frame[0], s.frame[1], s.frame[2], s.frame[3]}; }

// What one y axis needs: map, flag bits, label text and its reserved space.
struct YAxis {
  int map;
  bool alternate;
  bool log;
  bool db;
  uint32_t autoTicks;
  uint32_t autoLabels;
  const char* label;
  int32_t labelLength;
};

inline YAxis MainYAxis(const SubplotScale& s) {
  const bool log = (s.scaleFlags & kScaleLogY) != 0;
  return {kMapY, false, log, !log && (s.scaleFlags & kScaleDbY) != 0, kPlotYTicks, kPlotYLabels, s.yLabel,
          LabelLength(s.yLabel)};
}
inline YAxis AltYAxis(const SubplotScale& s) {
  const bool log = (s.scaleFlags & kScaleLogAltY) != 0;
  return {kMapAltY, true, log, !log && (s.scaleFlags & kScaleDbAltY) != 0, kPlotZTicks, kPlotZLabels, s.zLabel,
          LabelLength(s.zLabel)};
}

// Axis labels have rows of their own beyond the tick labels, outside the
// frame's corners, so that no tick label gives way to them: the x label
// right-aligned under the row of x tick labels, a y label above the top
// edge (beside it for the alternate axis), clear of the top tick label
// centred on that edge, with "[dB]" as the row nearest the frame.
inline constexpr double kXTickLabelGap = 0.15;  // character heights below the bottom edge
inline constexpr double kYAxisLabelGap = 0.6;   // character heights above the top edge

// A short subplot (IsShortSubplot) cannot spare the x axis label a row:
// it ends the row of x tick labels, which stop before it.
inline bool XAxisLabelInTickRow(const SubplotScale& s) { return IsShortSubplot(s); }

// Character widths between the last x tick label and the x axis label in
// their row: a number and a word read apart.
inline constexpr double kXAxisLabelGap = 1;

// The lower side of the row nearest the frame of `rows` rows of text
// above a y axis: kYAxisLabelGap above the top edge, or, where the rows
// would reach past the subplot's top and its pixels for whole-pixel text
// (kTextRowPixels; a short subplot in a grid, whose margins cannot grow),
// as much lower as they need, down to the top edge at most.
inline double YAxisRowsBottom(const SubplotScale& s, int32_t rows) {
  const Edges e = FrameEdges(s);
  const double h = std::fabs(s.charHeight);
  const double down = Sign(e.bottom - e.top);
  const double usual = e.top - down * kYAxisLabelGap * h;
  const double edge = down > 0 ? std::fmin(s.outerRect[2], s.outerRect[3])
                               : std::fmax(s.outerRect[2], s.outerRect[3]);
  const double past = (edge + down * kTextRowPixels - (usual - down * rows * h)) * down;
  return past > 0 ? usual + down * std::fmin(past, kYAxisLabelGap * h) : usual;
}

// The rows of text above a y axis's column: the offset, "[dB]" and the
// axis label (where the title does not take its row).
inline int32_t YAxisRows(const SubplotScale& s, const YAxis& y, bool offset, DrawTarget target) {
  int32_t rows = offset ? 1 : 0;
  if (y.labelLength == 0 || GivesTitleRow(s, target.out->defaultMargins)) return rows;
  const bool blank = y.labelLength == 1 && y.label[0] == ' ';
  return rows + (y.db ? 1 : 0) + (y.db && blank ? 0 : 1);
}

// Whether a tick label that starts `share` of its width left of x (0, 0.5
// or 1 for left, centred or right alignment) lies across within the
// subplot. Where the margins could not grow for it, a label cut at the
// subplot's side would read another number ("1000000001" as "00001"): it
// is left out.
inline bool LabelFitsAcross(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                     double x, double share) {
  double w, h;
  MeasureLabel(s, target, text, length, &w, &h);
  constexpr double kSlack = 0.5;  // pixels
  const double left = x - share * std::fabs(w);
  return left >= std::fmin(s.outerRect[0], s.outerRect[1]) - kSlack &&
         left + std::fabs(w) <= std::fmax(s.outerRect[0], s.outerRect[1]) + kSlack;
}

// Where the tick labels of an axis stand: x labels centred under their
// ticks, y labels right-aligned left of the frame, alternate y labels
// left-aligned right of it.
struct LabelRow {
  int map;
  bool x;
  bool alternate;
  // x labels end at or before this pixel (the x axis label in their row
  // and the gap before it); INFINITY where nothing follows them.
  double stopAt = INFINITY;
  // Main y labels: the left end of the first x tick label drawn below the
  // frame (INFINITY for none). A y label that would reach down into the
  // row of x labels beside it stands higher, clear of it, so that the
  // corner does not read as one number ("0.010.1").
  double xRowStart = INFINITY;
  // y labels: the rows of text above the frame's top edge beside the
  // column ("[dB]" and the axis label), which an offset stands under.
  int32_t rowsAbove = 0;
};
inline constexpr LabelRow kXLabelRow = {kMapX, true, false};
inline LabelRow YLabelRow(const YAxis& y) { return {y.map, false, y.alternate}; }

// The row of x tick labels. In a short subplot with `keepAxisLabel` they
// stop before the x axis label that ends their row.
inline LabelRow XLabelRow(const SubplotScale& s, DrawTarget target, bool keepAxisLabel) {
  LabelRow row = kXLabelRow;
  const int32_t n = LabelLength(s.xLabel);
  if (keepAxisLabel && n > 0 && XAxisLabelInTickRow(s)) {
    row.stopAt = FrameEdges(s).right - TickLabelWidth(s, target, s.xLabel, n) -
                 kXAxisLabelGap * std::fabs(s.charWidth);
  }
  return row;
}

// The right end of an x tick label centred at data value `data`.
inline double XLabelEnd(const SubplotScale& s, DrawTarget target, double data, const char* text,
                 int32_t n) {
  return MapToPixel(s, kMapX, data) + TickLabelWidth(s, target, text, n) / 2;
}

// The x of a y label's aligned end.
inline double YLabelX(const SubplotScale& s, const LabelRow& row) {
  const Edges e = FrameEdges(s);
  return row.alternate ? e.right + 0.5 * s.charWidth : e.left - 0.5 * s.charWidth;
}

// Whether a tick label of the row at data value `data` lies across within
// the subplot (LabelFitsAcross), an x label clear of the axis label in its
// row.
inline bool LabelFits(const SubplotScale& s, const LabelRow& row, DrawTarget target, double data,
               const char* text, int32_t n) {
  if (row.x) {
    constexpr double kSlack = 0.5;  // pixels: a label that ends at the stop fits, wherever it lies
    return LabelFitsAcross(s, target, text, n, MapToPixel(s, kMapX, data), 0.5) &&
           !(XLabelEnd(s, target, data, text, n) > row.stopAt + kSlack);
  }
  return LabelFitsAcross(s, target, text, n, YLabelX(s, row), row.alternate ? 0 : 1);
}

// Whether a tick label of the row at data value `data` may fit, whatever
// its width: an x label's tick lies across within the subplot and not past
// the row's stop, as LabelFits asks of the label's middle. The searches
// along a row of many ticks write no label where none can fit.
inline bool LabelMayFit(const SubplotScale& s, const LabelRow& row, double data) {
  if (!row.x) return true;
  constexpr double kSlack = 0.5;  // pixels, as LabelFitsAcross and LabelFits allow
  const double px = MapToPixel(s, kMapX, data);
  return px >= std::fmin(s.outerRect[0], s.outerRect[1]) - kSlack &&
         px <= std::fmax(s.outerRect[0], s.outerRect[1]) + kSlack && !(px > row.stopAt + kSlack);
}

// The pixels a main y label at `py` moves up to keep clear of the row of
// x labels (LabelRow.xRowStart), 0 where it does not reach into it.
inline double YLabelRise(const SubplotScale& s, const LabelRow& row, DrawTarget target, double py,
                  const char* text, int32_t n) {
  if (row.alternate || !(row.xRowStart < INFINITY)) return 0;
  double w, h;
  MeasureLabel(s, target, text, n, &w, &h);
  const Edges e = FrameEdges(s);
  const double down = Sign(e.bottom - e.top);
  // How far the label's lower half reaches past the top of the x labels.
  const double into = (py - e.bottom) * down + std::fabs(h) / 2 -
                      kXTickLabelGap * std::fabs(s.charHeight);
  constexpr double kSlack = 0.5;  // pixels
  return into > kSlack && YLabelX(s, row) > row.xRowStart + kSlack ? into * down : 0;
}

// Two tick labels of a row measured: how far apart their places are, half
// their widths together and the taller one's height.
struct LabelPairSpan {
  double apart;
  double halfWidths;
  double height;
};
inline LabelPairSpan MeasureLabelPair(const SubplotScale& s, const LabelRow& row, DrawTarget target,
                               double data1, const char* text1, int32_t n1, double data2,
                               const char* text2, int32_t n2) {
  double w1, h1, w2, h2;
  MeasureLabel(s, target, text1, n1, &w1, &h1);
  MeasureLabel(s, target, text2, n2, &w2, &h2);
  double p1 = MapToPixel(s, row.map, data1), p2 = MapToPixel(s, row.map, data2);
  // A y label raised clear of the x labels (YLabelRise) stands nearer the
  // one above it: the places compared are those drawn.
  if (!row.x) {
    p1 -= YLabelRise(s, row, target, p1, text1, n1);
    p2 -= YLabelRise(s, row, target, p2, text2, n2);
  }
  return {std::fabs(p2 - p1), (std::fabs(w1) + std::fabs(w2)) / 2,
          std::fmax(std::fabs(h1), std::fabs(h2))};
}

// Character widths before an x label written as a difference ("+5e-4"):
// its sign keeps it apart from the number to its left ("100 +5e-4").
inline constexpr double kDifferenceLabelGap = 0.25;

// Whether two tick labels of the row do not touch: x labels keep the gap
// between them (kDifferenceLabelGap before a difference), y labels a text
// height between their centres.
inline bool LabelsApart(const SubplotScale& s, const LabelRow& row, DrawTarget target, double data1,
                 const char* text1, int32_t n1, double data2, const char* text2, int32_t n2) {
  const LabelPairSpan p = MeasureLabelPair(s, row, target, data1, text1, n1, data2, text2, n2);
  if (!row.x) return p.apart >= p.height;
  const bool secondRight = MapToPixel(s, kMapX, data2) > MapToPixel(s, kMapX, data1);
  const char* right = secondRight ? text2 : text1;
  const int32_t rightN = secondRight ? n2 : n1;
  const double gap = rightN > 0 && right[0] == '+' ? kDifferenceLabelGap : kTickLabelGap;
  return p.apart >= p.halfWidths + gap * std::fabs(s.charWidth);
}

// Whether two tick labels of the row run over each other: x labels whose
// widths meet, y labels nearer than a text height.
inline bool LabelsOverlap(const SubplotScale& s, const LabelRow& row, DrawTarget target, double data1,
                   const char* text1, int32_t n1, double data2, const char* text2, int32_t n2) {
  const LabelPairSpan p = MeasureLabelPair(s, row, target, data1, text1, n1, data2, text2, n2);
  return row.x ? p.apart < p.halfWidths : p.apart < p.height;
}

// The pixels along an axis at which labels stand, as many as a log axis
// can show at most.
struct AxisLabelPixels {
  static constexpr int32_t kCapacity = 64;
  double pixels[kCapacity];
  int32_t count = 0;
  void Add(double pixel) {
    if (count < kCapacity) pixels[count++] = pixel;
  }
  // Whether `pixel` lies at least `room` from every label.
  bool Clear(double pixel, double room) const {
    for (int32_t i = 0; i < count; ++i) {
      if (!(std::fabs(pixels[i] - pixel) >= room)) return false;
    }
    return true;
  }
};

// The labels of one axis as planned, to be measured against their
// neighbours along it: as many as a log axis can show at most (beyond,
// the last one's place is taken again).
class PlacedLabels {
 public:
  struct Label {
    double pixel;
    double data;
    char text[kTickLabelBytes];
    int32_t n;
  };
  void Add(double pixel, double data, const char* text, int32_t n) {
    Label& l = labels_[count_ < AxisLabelPixels::kCapacity ? count_++ : count_ - 1];
    l.pixel = pixel;
    l.data = data;
    l.n = std::min(n, kTickLabelBytes);
    std::copy(text, text + l.n, l.text);
  }
  // Whether overlap(p, q) holds for some two labels next to each other
  // along the axis.
  template <typename Overlap>
  bool AnyNeighboursOverlap(Overlap overlap) {
    int32_t order[AxisLabelPixels::kCapacity];
    for (int32_t i = 0; i < count_; ++i) order[i] = i;
    std::sort(order, order + count_,
              [&](int32_t i, int32_t j) { return labels_[i].pixel < labels_[j].pixel; });
    for (int32_t i = 1; i < count_; ++i) {
      if (overlap(labels_[order[i - 1]], labels_[order[i]])) return true;
    }
    return false;
  }

 private:
  Label labels_[AxisLabelPixels::kCapacity];
  int32_t count_ = 0;
};

}  // namespace qel::axis_row
