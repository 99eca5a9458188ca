// Axes, ticks, tick labels and axis labels (grid lines, polar axes and the
// drawing aids: render/grid_lines.cpp).
//
// How an axis gets its numbers, file by file:
// - render/tick_steps.h: the steps (linear 1-2-5 steps, log lists) and the
//   one test of the step series (OnStepSeries).
// - render/axis_ticks.h: the ticks of one axis (AxisTicks) for a label
//   spacing, chosen from the subplot's map (render/axis_maps.h); its
//   ChooseTicks walks the ticks' own table of rungs (kTickRungs: the
//   ladder's first, linear steps on a narrow log axis).
// - render/tick_labels.h: the text of a label and the form all labels of an
//   axis share (each alone, plain, one exponent, or anchored: "1.7e9 +20",
//   whose anchor and differences render/anchored_labels.h writes).
// - render/axis_label_row.h: where the labels stand (LabelRow), whether
//   one fits and keeps clear of its neighbours, and the labels planned
//   along an axis (PlacedLabels): all measuring.
// - render/axis_label_request.h: what one axis asks of its labels' layout
//   (AxisLabelRequest: its subplot and output, scale, decimals, spacings).
// - render/label_fallbacks.h: the ladder of fallbacks an axis climbs while
//   its labels are too few to tell a scale (kLabelFallbacks), one rung per
//   way of showing more, in the order an axis meets them, and the walks
//   that take them (WalkRungTable for a stage's table of rungs;
//   WalkLabelFallbacks for the 3-D box's rounds).
// - render/axis_label_listing.h: the listing stage: the values an axis's
//   labels are listed as (ForEachShownLabelValue), its rungs walked in the
//   order of their table (kListingRungs).
// - render/axis_end_pair.h: an axis's end ticks (TickEnds, EndTickPair),
//   the end pair rungs' search for two labels that fit
//   (FindFittingEndPair), and the pair it gives (EndLabelPair).
// - render/axes_layout_memo.h: what a figure's paint keeps of that work,
//   lent down in its DrawTarget; a target without it gives the same pixels.
//
// Here, one axis at a time: DrawXAxis and DrawYAxis gather its request
// (XLabelRequest, YLabelRequest) and the row its labels stand in, and
// ChooseAxisLabels makes its choice (AxisChoice: ticks, label spacing,
// row) by walking the choosing stage's table, kChoosingRungs, the order
// written once. Each rung is a function of the request that makes the
// candidate choice it is offered its own and answers how many labels that
// shows, 0 for none; its row says which axes climb it and how the walk
// counts the choice before offering it (WalkRungTable):
// - the label spacing's rungs, counted afresh as planned:
//   CloserLabelsRung, RoomForLongLabelsRung (x: a pass taken whatever the
//   count), EndTickLabelsRung;
// - the form and row rungs, counted as drawn, the count carried from rung
//   to rung: AnchoredColumnRung (y), AnchoredRowRung and
//   NumbersBeforeAxisLabelRung (x). Each chooses again from the top in its
//   form or row (ChooseSpacing: the spacing's rungs). They are walked a
//   second time, from the same start, with end pairs off the 1-2-5 series
//   counted as two, where the first walk leaves too few.
// The listing and the fitting stages stand inside every one of those
// counts: a choice is measured by the labels it shows, fallbacks and all.
// ForEachShownLabel, which every count calls:
// - lists the values (ForEachShownLabelValue), the listing stage's table
//   kListingRungs walked by the same WalkRungTable: EndTickPairRung, the
//   label step's labels and a log axis's end decades as passes,
//   LogEndTicksRung, LoneNumberRung;
// - writes them in one form and keeps those that fit the row
//   (FittedLabels: how many fit, one where neighbours run over each
//   other);
// - where they are too few walks the fitting stage's table, kFittingRungs:
//   FittingEndPairRung, whose search walks the end pair rungs
//   (kEndPairRungs in render/axis_end_pair.cpp: WidestEndPairRung ..
//   LooseEndPairRung).
// So every rung of a 2-D axis is a row of its stage's table (the ticks',
// the choosing, the listing and the fitting stage's, the end pair
// search's), offered by that table's walk alone; but the stages nest: one
// walk over all of them would measure other choices.
// DrawAxisTicks then draws the ticks the labels stand at: every label at a
// tick of its own value.
// The axes of a 3-D box: render/axes_3d.cpp draws the box, its ticks and
// front edges, render/box_labels.cpp the numbers beside it. Those take
// the ladder's last rungs (kCloserEdgeRound, kFinerEdgeSteps) but no
// request of their own: the three axes of a box share the room around it,
// and their labels are placed in rounds over all three edges together
// (which edge, which order), not one axis after another.
#include "render/axes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "render/axes_layout_memo.h"
#include "render/axis_end_pair.h"
#include "render/axis_label_listing.h"
#include "render/axis_label_request.h"
#include "render/axis_label_row.h"
#include "render/axis_ticks.h"
#include "render/label_fallbacks.h"
#include "render/tick_labels.h"

namespace qel {

namespace {

using namespace axis_row;

void Segment(DrawTarget target, double x0, double y0, double x1, double y1,
             const PlotStyle& style) {
  const double x[2] = {x0, x1};
  const double y[2] = {y0, y1};
  OutputPolyline(target, x, y, 2, style);
}

void DrawXTick(const SubplotScale& s, double x, double length, const PlotStyle& style,
               DrawTarget target) {
  const Edges e = FrameEdges(s);
  const double px = MapToPixel(s, kMapX, x);
  const double in = Sign(e.top - e.bottom);
  Segment(target, px, e.bottom, px, e.bottom + in * length, style);
  Segment(target, px, e.top, px, e.top - in * length, style);
}

// sides: 1 left edge, 2 right edge.
void DrawYTick(const SubplotScale& s, int map, double y, double length, int sides,
               const PlotStyle& style, DrawTarget target) {
  const Edges e = FrameEdges(s);
  const double py = MapToPixel(s, map, y);
  const double in = Sign(e.right - e.left);
  if (sides & 1) Segment(target, e.left, py, e.left + in * length, py, style);
  if (sides & 2) Segment(target, e.right, py, e.right - in * length, py, style);
}

void DrawText(DrawTarget target, double x, double y, const char* text, int32_t length,
              int32_t alignment) {
  OutputDrawText(target, x, y, text, length, alignment, nullptr);
}

// The x axis label, right-aligned at the frame's right edge. In the row of
// x tick labels it starts no further left than `from` (the last tick
// label's end and the gap; -INFINITY where the tick labels kept clear of
// it): where it is longer it ends in an ellipsis, and where not even one
// character fits beside the ellipsis it is left out, so that it never
// runs into a number ("738300day").
// `offsetRow`: the row under the tick labels holds the axis's offset.
void DrawXAxisLabel(const SubplotScale& s, DrawTarget target, double from,
                    bool offsetRow = false) {
  const int32_t n = LabelLength(s.xLabel);
  if (n == 0) return;
  const Edges e = FrameEdges(s);
  const bool inTickRow = XAxisLabelInTickRow(s);
  const double row = inTickRow ? 0 : (offsetRow ? 2 : 1);
  const double y = e.bottom + (kXTickLabelGap + row) * s.charHeight;
  if (!inTickRow || !(from > -INFINITY)) {
    DrawText(target, e.right, y, s.xLabel, n, kTextRight | kTextTop);
    return;
  }
  FittedText fitted;
  FitTextToRoom(target, s.xLabel, n, e.right - from, &fitted);
  constexpr int32_t kEllipsisBytes = sizeof kEllipsis - 1;
  if (fitted.length < n && fitted.length <= kEllipsisBytes) return;
  DrawText(target, e.right, y, fitted.bytes, fitted.length, kTextRight | kTextTop);
}

// The y axis's offset (offsetN > 0: the anchor its labels are differences
// from) takes the row nearest the frame (PlaceOffset), the label and
// "[dB]" the rows above it.
// `rowsGiveWay`: the offset stands alone (OffsetPlace).
void DrawYAxisLabel(const SubplotScale& s, const YAxis& y, DrawTarget target,
                    const char* offset = nullptr, int32_t offsetN = 0, bool rowsGiveWay = false) {
  const Edges e = FrameEdges(s);
  const double x = y.alternate ? e.right + 0.5 * s.charWidth : e.left - 0.5 * s.charWidth;
  // Right (left) end at x, bottom at the point: above the top edge.
  const int32_t alignment = (y.alternate ? kTextLeft : kTextRight) | kTextBottom;
  // The margins grow for the rows where they may; a short subplot in a
  // grid, whose margins cannot, brings them down within its top (else its
  // axis label stood over the x labels of the subplot above it).
  const int32_t rows = offsetN > 0 && rowsGiveWay ? 1 : YAxisRows(s, y, offsetN > 0, target);
  double nearest = YAxisRowsBottom(s, rows);
  if (offsetN > 0) {
    DrawText(target, x, nearest, offset, offsetN, alignment);
    if (rowsGiveWay) return;
    nearest -= s.charHeight;
  }
  if (y.labelLength == 0 || GivesTitleRow(s, target.out->defaultMargins)) return;
  const bool blank = y.labelLength == 1 && y.label[0] == ' ';
  if (y.db) DrawText(target, x, nearest, "[dB]", 4, alignment);
  if (!(y.db && blank)) {
    const double at = y.db ? nearest - s.charHeight : nearest;
    // The margins grow for the label only so far (half the subplot): a
    // longer label ends in an ellipsis at the subplot's edge, not cut by it.
    FittedText fitted;
    FitTextToRoom(target, y.label, y.labelLength,
                  y.alternate ? s.outerRect[1] - x : x - s.outerRect[0], &fitted);
    DrawText(target, x, at, fitted.bytes, fitted.length, alignment);
  }
}

void DrawTickLabel(const SubplotScale& s, const LabelRow& row, double data, const char* text,
                   int32_t n, DrawTarget target) {
  if (!LabelFits(s, row, target, data, text, n)) return;
  if (row.x) {
    DrawText(target, MapToPixel(s, kMapX, data),
             FrameEdges(s).bottom + kXTickLabelGap * s.charHeight, text, n, kTextTop);
  } else {
    const double py = MapToPixel(s, row.map, data);
    DrawText(target, YLabelX(s, row), py - YLabelRise(s, row, target, py, text, n), text, n,
             row.alternate ? kTextLeft : kTextRight);
  }
}

// What ForEachShownLabel tells of the end pair it drew, where it drew one.
struct ShownPairNote {
  bool uneven = false;  // its difference is off the 1-2-5 series
  bool finerRow = false;  // EndLabelPair::finerRow
  double ticks[2] = {0, 0};
  char offsetText[kTickLabelBytes];
  int32_t offsetN = 0;  // the axis's offset (EndLabelPair), 0 for none
  OffsetPlace offsetAt;
};

uint8_t RungAxis(const LabelRow& row) { return row.x ? kXRung : kYRung; }

// The fitting stage of the label ladder: one axis's labels, listed and
// written in one form (ChooseShownLabelFormat), fitted to their row
// (ForEachShownLabel), and where fewer than two fit the rungs of
// kFittingRungs below. Its choice: the labels fitted so far, and the end
// pair a rung chose in their place.
struct FittedLabels {
  const LabelRow* row = nullptr;
  const AxisTicks* a = nullptr;
  // The labels written that fit the row: at most one where two
  // neighbours run over each other (they read as one number).
  int32_t fitting = 0;
  EndLabelPair pair{};
};

int32_t FittingLabelCount(const AxisLabelRequest&, const FittedLabels& f) { return f.fitting; }

// kFittingEndPair: the end pair of a row of ticks whose labels fit the
// row f->row (FindFittingEndPair, whose search climbs the end pair rungs).
int32_t FittingEndPairRung(const AxisLabelRequest& r, int32_t, FittedLabels* f) {
  const AxisTicks& a = *f->a;
  return FindFittingEndPair(r.s, *f->row, a, LeastDecimals(a, r.linearDecimals), r.target,
                            &f->pair)
             ? kLeastLabels
             : 0;
}

// The fitting stage's order, written once: the rungs offered on the
// labels as written and fitted, after the choosing and the listing
// stages' (a choice's count stands on this stage too).
constexpr TableRung<AxisLabelRequest, FittedLabels> kFittingRungs[] = {
    {LabelFallback::kFittingEndPair, RungCount::kPlanned, kXYRung, nullptr, FittingEndPairRung,
     FittingLabelCount},
};
static_assert(RungTableInOrder(kFittingRungs) &&
                  LabelFallback::kLoneNumber < kFittingRungs[0].fallback &&
                  std::end(kFittingRungs)[-1].fallback < LabelFallback::kWidestEndPair,
              "the fitting rungs in the ladder's order, after the listing's and before the "
              "end pair search's");

// Which labels ForEachShownLabel calls for.
enum class ShownLabels : uint8_t {
  // Those of ForEachShownLabelValue that fit the row.
  kPlanned,
  // Where fewer than two of them fit, or an end pair's run over each
  // other, the axis's end pair instead: the row as its label spacing is
  // sought, labels still crowded where the spacing is too narrow.
  kEndPairWhereFew,
  // Where fewer than two fit, or any two neighbours run over each other,
  // the end pair: the labels as drawn.
  kReadable,
};

// The one format of an axis's labels (ForEachShownLabel): where it is
// anchored and the anchor does not fit the row, the anchor is chosen
// again among the labels that do.
AxisLabelFormat ChooseShownLabelFormat(const AxisLabelRequest& r, const LabelRow& row,
                                       const AxisTicks& a, double labelPixels) {
  const SubplotScale& s = r.s;
  const DrawTarget target = r.target;
  AxisLabelFormat format = ChooseAxisLabelFormat(
      [&](auto note) {
        ForEachShownLabelValue(r, a, labelPixels,
                               [&](double, double v, double step, int32_t decimals) {
                                 note(v, step, decimals);
                               });
      },
      a.anchored);
  if (format.form == LabelForm::kAnchored) {
    // The anchor reads its value for the others.
    bool anchorFits = true;
    auto fits = [&](double data, double v, double step, int32_t decimals) {
      char text[kTickLabelBytes];
      const int32_t n = FormatAxisLabel(format, v, step, decimals, text);
      return LabelFits(s, row, target, data, text, n);
    };
    ForEachShownLabelValue(r, a, labelPixels,
                           [&](double data, double v, double step, int32_t decimals) {
                             if (v == format.anchor) anchorFits = fits(data, v, step, decimals);
                           });
    if (!anchorFits) {
      const AxisLabelFormat first = format;
      format = ChooseAxisLabelFormat(
          [&](auto note) {
            ForEachShownLabelValue(r, a, labelPixels,
                                   [&](double data, double v, double step, int32_t decimals) {
                                     const AxisLabelFormat again = format;
                                     format = first;
                                     if (fits(data, v, step, decimals)) note(v, step, decimals);
                                     format = again;
                                   });
          },
          a.anchored);
    }
  }
  return format;
}

// Differences read their values through the anchor: where it has no
// place in the row, none of them is shown ("+20 +40" alone read as
// values of their own).
bool ShownAnchorFits(const AxisLabelRequest& r, const LabelRow& row, const AxisTicks& a,
                     double labelPixels, const AxisLabelFormat& format) {
  const SubplotScale& s = r.s;
  const DrawTarget target = r.target;
  bool anchorShown = format.form != LabelForm::kAnchored;
  if (!anchorShown) {
    ForEachShownLabelValue(r, a, labelPixels,
                           [&](double data, double v, double step, int32_t decimals) {
                             if (v != format.anchor) return;
                             char text[kTickLabelBytes];
                             const int32_t n = FormatAxisLabel(format, v, step, decimals, text);
                             anchorShown = anchorShown || LabelFits(s, row, target, data, text, n);
                           });
  }
  return anchorShown;
}

// Copies what ForEachShownLabel tells of the end pair it drew.
void NoteShownPair(const EndLabelPair& pair, ShownPairNote* note) {
  note->uneven = pair.uneven;
  note->finerRow = pair.finerRow;
  note->ticks[0] = pair.ticks[0];
  note->ticks[1] = pair.ticks[1];
  note->offsetN = pair.offsetN;
  note->offsetAt = pair.offsetAt;
  std::copy(pair.offsetText, pair.offsetText + pair.offsetN, note->offsetText);
}

// Calls draw(data value, text, length) for the labels of one axis that
// fit its row: those of ForEachShownLabelValue, written in one format for
// the axis, or (`which`) the end pair (FindFittingEndPair) where there is
// one: every axis whose frame leaves room for two labels shows two
// numbers. *note (where given) tells of that pair.
template <typename Draw>
void ForEachShownLabel(const AxisLabelRequest& r, const LabelRow& row, const AxisTicks& a,
                       double labelPixels, ShownLabels which, Draw draw,
                       ShownPairNote* note = nullptr) {
  const SubplotScale& s = r.s;
  const DrawTarget target = r.target;
  if (note) *note = ShownPairNote{};
  const bool endPair = which != ShownLabels::kPlanned;
  const AxisLabelFormat format = ChooseShownLabelFormat(r, row, a, labelPixels);
  const bool anchorShown = ShownAnchorFits(r, row, a, labelPixels, format);
  auto planned = [&](auto each) {
    if (!anchorShown) return;
    ForEachShownLabelValue(r, a, labelPixels,
                           [&](double data, double v, double step, int32_t decimals) {
                             char text[kTickLabelBytes];
                             const int32_t n = FormatAxisLabel(format, v, step, decimals, text);
                             if (LabelFits(s, row, target, data, text, n)) each(data, text, n);
                           });
  };
  if (endPair && a.ok) {
    // Labels that run over each other (the end ticks spaced for short
    // labels and written long, a log axis's end labels beside its list)
    // read as one number: each neighbouring pair along the axis is
    // measured.
    int32_t fitting = 0;
    PlacedLabels placed;
    planned([&](double data, const char* text, int32_t n) {
      ++fitting;
      placed.Add(MapToPixel(s, row.map, data), data, text, n);
    });
    const bool overlap = (which == ShownLabels::kReadable || a.endPairPixels > 0) &&
                         placed.AnyNeighboursOverlap([&](const PlacedLabels::Label& p,
                                                         const PlacedLabels::Label& q) {
                           return LabelsOverlap(s, row, target, p.data, p.text, p.n, q.data,
                                                q.text, q.n);
                         });
    FittedLabels fitted{&row, &a, overlap ? std::min(fitting, kLoneNumber) : fitting};
    if (WalkRungTable(kFittingRungs, LabelFallback::kFittingEndPair,
                      LabelFallback::kFittingEndPair, RungAxis(row), r, &fitted,
                      [](RungCount, const FittedLabels&) { return 0; }) > fitted.fitting) {
      const EndLabelPair& pair = fitted.pair;
      for (int k = 0; k < 2; ++k) draw(pair.data[k], pair.text[k], pair.n[k]);
      if (note) NoteShownPair(pair, note);
      return;
    }
    if (overlap) {
      // No pair reads: the anchor alone, else the first label.
      bool drawn = false;
      ForEachShownLabelValue(r, a, labelPixels,
                             [&](double data, double v, double step, int32_t decimals) {
                               if (drawn || (format.form == LabelForm::kAnchored &&
                                             v != format.anchor)) {
                                 return;
                               }
                               char text[kTickLabelBytes];
                               const int32_t n = FormatAxisLabel(format, v, step, decimals, text);
                               if (!LabelFits(s, row, target, data, text, n)) return;
                               drawn = true;
                               draw(data, text, n);
                             });
      planned([&](double data, const char* text, int32_t n) {
        if (!drawn) draw(data, text, n);
        drawn = true;
      });
      return;
    }
  }
  planned(draw);
}

// How many labels of ForEachShownLabelValue fit an axis's row (before the
// end pair, the last fallback).
int32_t CountShownLabels(const AxisLabelRequest& r, const LabelRow& row, const AxisTicks& a,
                         double labelPixels) {
  int32_t count = 0;
  ForEachShownLabel(r, row, a, labelPixels, ShownLabels::kPlanned,
                    [&](double, const char*, int32_t) { ++count; });
  return count;
}

// What the choosing rungs make of one axis: its ticks and the spacing of
// their labels, the row the labels stand in, and how the walk counts them.
struct AxisChoice {
  AxisTicks a;
  double labelPixels = 0;
  LabelRow row;
  // The x axis label ends the row after the numbers (DrawXAxisLabel).
  bool labelAfterNumbers = false;
  // An end pair off the 1-2-5 series counts as two numbers, not one
  // (ReadableLabelCount).
  bool unevenCounts = false;
};

// The labels of choice `c` that fit its row, before the end pair
// (CountShownLabels).
int32_t PlannedLabelCount(const AxisLabelRequest& r, const AxisChoice& c) {
  return CountShownLabels(r, c.row, c.a, c.labelPixels);
}

// The labels of choice `c` as drawn (ForEachShownLabel's kReadable). An
// end pair off the 1-2-5 series counts as one number unless
// c.unevenCounts, so that the rungs after it are offered a pair on the
// series first.
int32_t ReadableLabelCount(const AxisLabelRequest& r, const AxisChoice& c) {
  int32_t count = 0;
  ShownPairNote pair;
  ForEachShownLabel(
      r, c.row, c.a, c.labelPixels, ShownLabels::kReadable,
      [&](double, const char*, int32_t) { ++count; }, &pair);
  return pair.uneven && !c.unevenCounts ? kLoneNumber : count;
}

// The walk's count of a choice (WalkRungTable).
struct CountChoice {
  const AxisLabelRequest& r;
  int32_t operator()(RungCount kind, const AxisChoice& c) const {
    return kind == RungCount::kReadable ? ReadableLabelCount(r, c) : PlannedLabelCount(r, c);
  }
};

void ChooseSpacing(const AxisLabelRequest& r, bool anchored, AxisChoice* c);

// Each try of closer labels spaces them this much closer than the last.
constexpr double kCloserLabelStep = 0.8;

// kCloserLabels: one label tells no scale: where the spacing
// closer->labelPixels leaves a linear axis fewer than two labels (a small
// subplot), the ticks chosen with labels closer together take the place
// of closer->a when they show more: the spacing narrows by
// kCloserLabelStep down to r.close and stops at the first that shows two,
// so that the label step stays the coarsest that does (two subplots of
// nearly one width read "0 5", not "0 5" beside "0 1 2 3 4"). From
// `shown` labels.
int32_t CloserLabelsRung(const AxisLabelRequest& r, int32_t shown, AxisChoice* closer) {
  const LabelRow& row = closer->row;
  int32_t best = shown;
  for (double spacing = closer->labelPixels; TooFewLabels(best) && spacing > r.close;) {
    spacing = std::fmax(spacing * kCloserLabelStep, r.close);
    AxisTicks b = ChooseTicks(r.s, row.map, r.log, r.db, r.factor, r.tickPixels, spacing, true);
    b.anchored = closer->a.anchored;
    const int32_t count = CountShownLabels(r, row, b, spacing);
    if (count > best) {
      closer->a = b;
      closer->labelPixels = spacing;
      best = count;
    }
  }
  return best;
}

// The label lists of a log axis find their own end labels.
bool LinearSpacing(const AxisChoice& c) { return !(c.a.log && !c.a.db); }

// The spacing the x labels of `a` need between their centres, the widest
// plus the gap, when two neighbours stand closer than that; else 0. Only
// linear steps grow with their labels: the labels of the log lists are
// short, and their ends find their own room.
double XLabelRoomNeeded(const AxisLabelRequest& r, const LabelRow& row, const AxisTicks& a,
                        double labelPixels) {
  const SubplotScale& s = r.s;
  const DrawTarget target = r.target;
  if (a.log) return 0;
  double widest = 0;
  double closest = INFINITY;
  double previous = NAN;
  ForEachShownLabel(r, row, a, labelPixels, ShownLabels::kEndPairWhereFew,
                    [&](double data, const char* text, int32_t n) {
                      widest = std::fmax(widest, TickLabelWidth(s, target, text, n));
                      const double px = MapToPixel(s, kMapX, data);
                      if (!std::isnan(previous)) {
                        closest = std::fmin(closest, std::fabs(px - previous));
                      }
                      previous = px;
                    });
  const double needed = widest + kTickLabelGap * std::fabs(s.charWidth);
  return closest < needed ? needed : 0;
}

// kRoomForLongLabels, a pass on x: six character widths suit short
// labels; longer ones (ten-digit seconds) take coarser label steps until
// the widest, plus the gap, fits. The ticks stay as they are.
int32_t RoomForLongLabelsRung(const AxisLabelRequest& r, int32_t shown, AxisChoice* c) {
  const bool anchored = c->a.anchored;
  for (int32_t pass = 0; pass < kLabelRoomPasses; ++pass) {
    const double needed = XLabelRoomNeeded(r, c->row, c->a, c->labelPixels);
    if (!(needed > c->labelPixels)) break;
    c->labelPixels = needed;
    c->a = ChooseTicks(r.s, r.map, r.log, r.db, r.factor, r.tickPixels, c->labelPixels, r.labels);
    c->a.anchored = anchored;
  }
  return shown;
}

bool HasTicks(const AxisChoice& c) { return c.a.ok; }

// kEndTickLabels: one label tells no scale: where the label step of
// ends->a (its labels ends->labelPixels apart) still shows fewer than two
// labels, the labels of its end ticks take their place when those lie
// apart from each other (closer than the label spacing: two labels that
// do not touch); on a log axis the end labels that the listing adds (kLogEndDecades,
// kLogEndTicks)
// keep that far from the others. On x that is the label spacing; on y
// (where two character heights leave fewer than two, a text size whose
// rows fall a few pixels short of the closer rung's gap, as on a page)
// one text height, so that the labels do not touch.
int32_t EndTickLabelsRung(const AxisLabelRequest& r, int32_t, AxisChoice* ends) {
  ends->a.endPairPixels = ends->row.x ? ends->labelPixels : std::fabs(r.s.charHeight);
  return PlannedLabelCount(r, *ends);
}

// kAnchoredColumn: the y labels chosen again from the top in the anchored
// form.
int32_t AnchoredColumnRung(const AxisLabelRequest& r, int32_t, AxisChoice* anchored) {
  ChooseSpacing(r, true, anchored);
  return ReadableLabelCount(r, *anchored);
}

// kAnchoredRow: the x labels chosen again from the top in the anchored
// form.
int32_t AnchoredRowRung(const AxisLabelRequest& r, int32_t, AxisChoice* anchored) {
  ChooseSpacing(r, true, anchored);
  return ReadableLabelCount(r, *anchored);
}

// The x labels stop before an axis label in their row.
bool AxisLabelInRow(const AxisChoice& c) { return c.row.stopAt < INFINITY; }

// kNumbersBeforeAxisLabel: the numbers keep their row, and the x axis
// label takes what is left after them, shortened or left out. The row
// freed of the axis label may hold an anchored pair where the labels
// written whole still do not read.
int32_t NumbersBeforeAxisLabelRung(const AxisLabelRequest& r, int32_t, AxisChoice* other) {
  other->row = XLabelRow(r.s, r.target, false);
  other->labelAfterNumbers = true;
  int32_t best = 0;
  for (const bool anchored : {other->a.anchored, true}) {
    AxisChoice tried = *other;
    ChooseSpacing(r, anchored, &tried);
    const int32_t count = ReadableLabelCount(r, tried);
    if (count > best) {
      *other = tried;
      best = count;
    }
    if (!TooFewLabels(best)) break;
  }
  return best;
}

// The choosing stage of the label ladder, its order written once: the
// label spacing's rungs, counted afresh as planned, then the rungs of the
// form and the row, counted as drawn, each of which chooses again from the
// top (ChooseSpacing) in its form or row. The listing's rungs
// (ForEachShownLabelValue, ForEachShownLabel) stand inside every count.
constexpr TableRung<AxisLabelRequest, AxisChoice> kChoosingRungs[] = {
    {LabelFallback::kCloserLabels, RungCount::kPlanned, kXYRung, LinearSpacing,
     CloserLabelsRung, nullptr},
    {LabelFallback::kRoomForLongLabels, RungCount::kPass, kXRung, nullptr,
     RoomForLongLabelsRung, nullptr},
    {LabelFallback::kEndTickLabels, RungCount::kPlanned, kXYRung, HasTicks, EndTickLabelsRung,
     nullptr},
    {LabelFallback::kAnchoredColumn, RungCount::kReadable, kYRung, nullptr, AnchoredColumnRung,
     nullptr},
    {LabelFallback::kAnchoredRow, RungCount::kReadable, kXRung, nullptr, AnchoredRowRung, nullptr},
    {LabelFallback::kNumbersBeforeAxisLabel, RungCount::kReadable, kXRung, AxisLabelInRow,
     NumbersBeforeAxisLabelRung, nullptr},
};
static_assert(RungTableInOrder(kChoosingRungs), "the choosing rungs in the ladder's order");

// The ticks and label spacing of c->row chosen from the top, in the
// anchored form or not: the spacing a short label needs (six character
// widths on x, two text heights on y), then the label spacing's rungs.
void ChooseSpacing(const AxisLabelRequest& r, bool anchored, AxisChoice* c) {
  c->labelPixels = c->row.x ? 6 * r.s.charWidth : 2 * std::fabs(r.s.charHeight);
  c->a = ChooseTicks(r.s, r.map, r.log, r.db, r.factor, r.tickPixels, c->labelPixels, r.labels);
  c->a.anchored = anchored;
  if (!r.labels) return;
  WalkRungTable(kChoosingRungs, LabelFallback::kCloserLabels, LabelFallback::kEndTickLabels,
                RungAxis(c->row), r, c, CountChoice{r});
}

// The labels' choice of one axis, in the row choice->row: the table
// walked from the top. The form rungs are walked a second time, from the
// same start, with end pairs off the 1-2-5 series counted as two where
// the first walk leaves too few: such a pair counts first as one number,
// so that the rungs after it are offered a pair on the series.
void ChooseAxisLabels(const AxisLabelRequest& r, AxisChoice* choice) {
  ChooseSpacing(r, false, choice);
  if (!r.labels) return;
  const AxisChoice first = *choice;
  for (int32_t walk = 0; walk < 2; ++walk) {
    *choice = first;
    choice->unevenCounts = walk > 0;
    if (!TooFewLabels(WalkRungTable(kChoosingRungs, LabelFallback::kAnchoredColumn,
                                    LabelFallback::kNumbersBeforeAxisLabel,
                                    RungAxis(choice->row), r, choice, CountChoice{r}))) {
      break;
    }
  }
}

// Draws the ticks of an axis through tick(data value, length): its minor
// and then its major ticks, or where the labels shown are an end pair from
// a finer row of ticks (ShownPairNote::finerRow), that row: on a linear
// axis the ticks a difference of the pair apart through both labels, on a
// log axis the pair's two ticks beside the axis's own.
template <typename Tick>
void DrawAxisTicks(const AxisTicks& a, const ShownPairNote& pair, double minor, double major,
                   Tick tick) {
  if (pair.finerRow && !(a.log && !a.db)) {
    const double d = std::fabs(pair.ticks[1] - pair.ticks[0]);
    const double first = std::fmin(pair.ticks[0], pair.ticks[1]);
    if (d > 0) {
      const double start = first - std::floor((first - a.lo) / d + 1e-9) * d;
      ForEachLinearTick(start, d, a.lo, a.hi, [&](double t) { tick(TickToData(a, t), major); });
      return;
    }
  }
  ForEachMinor(a, [&](double t) { tick(TickToData(a, t), minor); });
  ForEachMajor(a, [&](double t) { tick(TickToData(a, t), major); });
  if (pair.finerRow) {
    for (const double t : pair.ticks) tick(TickToData(a, t), major);
  }
}

// Returns the left end of the first tick label drawn (INFINITY for none).
double DrawXAxis(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  const AxisLabelRequest request = XLabelRequest(*s, target);
  const bool labels = request.labels;
  StartAxisMeasures(target);
  AxisChoice x;
  x.row = XLabelRow(*s, target, true);
  ChooseAxisLabels(request, &x);
  const LabelRow& row = x.row;
  const bool labelAfterNumbers = x.labelAfterNumbers;
  const AxisTicks& a = x.a;
  const double minor = ShortTickLength(*s, target), major = TickLength(*s, target);
  ShownPairNote pair;
  if (labels) {
    ForEachShownLabel(request, row, a, x.labelPixels, ShownLabels::kReadable,
                      [](double, const char*, int32_t) {}, &pair);
  }
  DrawAxisTicks(a, pair, minor, major,
                [&](double v, double length) { DrawXTick(*s, v, length, style, target); });
  if (!labels) return INFINITY;
  double start = INFINITY, end = -INFINITY;
  ForEachShownLabel(
      request, row, a, x.labelPixels, ShownLabels::kReadable,
      [&](double data, const char* text, int32_t n) {
        DrawTickLabel(*s, row, data, text, n, target);
        const double right = XLabelEnd(*s, target, data, text, n);
        end = std::fmax(end, right);
        start = std::fmin(start, right - TickLabelWidth(*s, target, text, n));
      },
      &pair);
  // The offset takes the row under the numbers, the axis label (where it
  // has a row of its own) the next.
  if (pair.offsetN > 0) {
    DrawText(target, pair.offsetAt.x, pair.offsetAt.y, pair.offsetText, pair.offsetN,
             pair.offsetAt.alignment);
    if (!pair.offsetAt.ownRow) {
      start = std::fmin(start, pair.offsetAt.x - TickLabelWidth(*s, target, pair.offsetText,
                                                                pair.offsetN));
    }
  }
  DrawXAxisLabel(*s, target,
                 labelAfterNumbers ? end + kXAxisLabelGap * std::fabs(s->charWidth) : -INFINITY,
                 pair.offsetN > 0 && pair.offsetAt.ownRow);
  return start;
}

// xRowStart: the left end of the first x tick label (LabelRow).
void DrawYAxis(SubplotScale* s, const YAxis& y, int sides, const PlotStyle& style,
               double xRowStart, DrawTarget target) {
  const AxisLabelRequest request = YLabelRequest(*s, y, target);
  const bool labels = request.labels;
  StartAxisMeasures(target);
  AxisChoice c;
  c.row = YLabelRow(y);
  c.row.xRowStart = xRowStart;
  c.row.rowsAbove = YAxisRows(*s, y, false, target);
  ChooseAxisLabels(request, &c);
  const LabelRow& row = c.row;
  const AxisTicks& a = c.a;
  const double labelPixels = c.labelPixels;
  const double minor = ShortTickLength(*s, target), major = TickLength(*s, target);
  ShownPairNote pair;
  if (labels) {
    ForEachShownLabel(request, row, a, labelPixels, ShownLabels::kReadable,
                      [](double, const char*, int32_t) {}, &pair);
  }
  DrawAxisTicks(a, pair, minor, major, [&](double v, double length) {
    DrawYTick(*s, y.map, v, length, sides, style, target);
  });
  if (!labels) return;
  ForEachShownLabel(
      request, row, a, labelPixels, ShownLabels::kReadable,
      [&](double data, const char* text, int32_t n) {
        DrawTickLabel(*s, row, data, text, n, target);
      },
      &pair);
  DrawYAxisLabel(*s, y, target, pair.offsetText, pair.offsetN, pair.offsetAt.rowsGiveWay);
}

void DrawPolarLabels(SubplotScale* s, DrawTarget target) {
  double xmin, xmax, ymin, ymax;
  VisibleMapRange(*s, kMapX, &xmin, &xmax);
  VisibleMapRange(*s, kMapY, &ymin, &ymax);
  const double fx = s->scaleFactor[0] == 0 ? 1 : s->scaleFactor[0];
  const double fy = s->scaleFactor[1] == 0 ? 1 : s->scaleFactor[1];
  const double sx = std::fabs(s->axisScale[kMapX]);
  const double sy = std::fabs(s->axisScale[kMapY]);
  if (LabelsWanted(*s, kPlotXLabels, target) && xmin * xmax < 0 &&
      (ymax < xmax || ymin * ymax > 0) && sx > 0) {
    LinearTicks t;
    if (!LinearTickStep(0, xmax * fx, xmax * fx, TickSpacing(*s, target) / sx * fx,
                        6 * s->charWidth / sx * fx, true, &t)) {
      return;
    }
    ForEachLinearLabel(t, 0, xmax * fx, INFINITY, kXLabelDecimals,
                       [&](double v, const char* text, int32_t n, bool) {
                         DrawTickLabel(*s, kXLabelRow, v / fx, text, n, target);
                       });
  }
  if (LabelsWanted(*s, kPlotYLabels, target) && ymin * ymax < 0 && sy > 0) {
    LinearTicks t;
    if (!LinearTickStep(0, ymax * fy, ymax * fy, TickSpacing(*s, target) / sy * fy,
                        2 * std::fabs(s->charHeight) / sy * fy, true, &t)) {
      return;
    }
    const YAxis y = MainYAxis(*s);
    ForEachLinearLabel(t, 0, ymax * fy, INFINITY, kYLabelDecimals,
                       [&](double v, const char* text, int32_t n, bool) {
                         DrawTickLabel(*s, YLabelRow(y), v / fy, text, n, target);
                       });
  }
}

}  // namespace

void DrawAxes2D(SubplotScale* s, const PlotStyle& frameStyle, DrawTarget target) {
  const Edges e = FrameEdges(*s);
  const bool xLines = (s->plotFlags & kPlotXLines) != 0;
  const bool yLines = (s->plotFlags & kPlotYLines) != 0;
  if (xLines && yLines) {
    const double x[5] = {e.left, e.right, e.right, e.left, e.left};
    const double y[5] = {e.top, e.top, e.bottom, e.bottom, e.top};
    OutputPolyline(target, x, y, 5, frameStyle);
  } else if (xLines) {
    Segment(target, e.left, e.bottom, e.right, e.bottom, frameStyle);
    Segment(target, e.left, e.top, e.right, e.top, frameStyle);
  } else if (yLines) {
    Segment(target, e.left, e.top, e.left, e.bottom, frameStyle);
    Segment(target, e.right, e.top, e.right, e.bottom, frameStyle);
  }
  if (s->polar) {
    DrawPolarLabels(s, target);
    return;
  }
  const double xRowStart = s->plotFlags & kPlotXTicks ? DrawXAxis(s, frameStyle, target) : INFINITY;
  if (s->plotFlags & kPlotYTicks) {
    DrawYAxis(s, MainYAxis(*s), s->hasAltScale ? 1 : 3, frameStyle, xRowStart, target);
  }
  if (s->hasAltScale && (s->plotFlags & kPlotZTicks)) {
    DrawYAxis(s, AltYAxis(*s), 2, frameStyle, INFINITY, target);
  }
}

void DrawCustomTicks(SubplotScale* s, const PlotStyle& style, int32_t axis, int32_t m,
                     const double* majors, int32_t k, const double* minors, int32_t labelLength,
                     const char* labels, DrawTarget target) {
  const bool isX = axis == 0;
  const YAxis y = s->altScaleSelected ? AltYAxis(*s) : MainYAxis(*s);
  const int map = isX ? kMapX : y.map;
  const int sides = !s->hasAltScale ? 3 : (y.alternate ? 2 : 1);
  double lo, hi;
  VisibleMapRange(*s, map, &lo, &hi);
  if (lo > hi) std::swap(lo, hi);
  auto inside = [&](double v) { return v > lo && v < hi; };
  auto tick = [&](double v, double length) {
    if (isX) DrawXTick(*s, v, length, style, target);
    else DrawYTick(*s, map, v, length, sides, style, target);
  };
  for (int32_t i = 0; i < k; ++i) {
    if (inside(minors[i])) tick(minors[i], ShortTickLength(*s, target));
  }
  const bool drawLabels = OutputDrawsText(target) && (s->plotFlags & kPlotMargin) != 0;
  const Edges e = FrameEdges(*s);
  // In a short subplot an x label that would run into the axis label at
  // the end of its row is skipped ("10x").
  const LabelRow xRow = XLabelRow(*s, target, true);
  int32_t line = 0;  // start of the next label line
  for (int32_t i = 0; i < m; ++i) {
    const double v = majors[i];
    if (!inside(v)) continue;
    tick(v, TickLength(*s, target));
    if (!drawLabels || labelLength <= 0) continue;
    if (line >= labelLength) line = 0;
    int32_t end = line;
    while (end < labelLength && labels[end] != '\n') ++end;
    const char* text = labels + line;
    const int32_t n = end - line;
    line = end + 1;
    if (isX) {
      if (XLabelEnd(*s, target, v, text, n) > xRow.stopAt) continue;
      DrawText(target, MapToPixel(*s, kMapX, v), e.bottom + kXTickLabelGap * s->charHeight, text,
               n, kTextTop);
    } else {
      const double py = MapToPixel(*s, map, v);
      const double x = y.alternate ? e.right + 0.5 * s->charWidth : e.left - 0.5 * s->charWidth;
      DrawText(target, x, py, text, n, y.alternate ? kTextLeft : kTextRight);
    }
  }
  if (!drawLabels) return;
  if (isX) {
    DrawXAxisLabel(*s, target, -INFINITY);
  } else {
    DrawYAxisLabel(*s, y, target);
  }
}

}  // namespace qel
