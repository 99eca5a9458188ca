// The tick and axis labels beside a 3-D axis box: which edge each axis's
// numbers stand along, the steps of their rows, and the rounds that give
// every axis two numbers without one label over another.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "render/axes_3d.h"
#include "render/box_label_edges.h"
#include "render/box_points.h"
#include "render/label_fallbacks.h"
#include "render/subplot_text_metrics.h"
#include "render/tick_labels.h"

namespace qel {

using box3d::AxisFactor;
using box3d::BoxCorners;
using box3d::ChooseLabelEdge;
using box3d::LabelEdge;
using box3d::Project;
using box3d::ProjectBoxCorners;

namespace {

const char* AxisLabelText(const SubplotScale& s, int axis) {
  return axis == 0 ? s.xLabel : (axis == 1 ? s.yLabel : s.zLabel);
}

// The rectangles of the labels drawn around a 3-D box, so that no label is
// drawn over another. Labels beyond the first kMaxLabels are still tested
// against those, and against the last one taken.
class LabelPlaces {
 public:
  // gap: the pixels kept between two labels of one axis; otherGap: those
  // kept between labels of two axes, wider, so that the first labels of x
  // and y at the corner where their edges meet read apart ("-2  -2", not
  // "-2 -2").
  LabelPlaces(double gap, double otherGap)
      : gap_(gap), otherGap_(otherGap), axesGap_(otherGap) {}
  // The second round of a short edge's labels (a character apart) keeps
  // the gap of one axis from every label (oneGap): a crowded subplot keeps
  // its second numbers. Labels whose first row was long enough keep the
  // gap between axes.
  void KeepOneGap(bool oneGap) { otherGap_ = oneGap ? gap_ : axesGap_; }
  // A rectangle (x0, x1, y0, y1) of other text that labels stay off: the
  // subplot's title.
  void KeepClearOf(const double* box) {
    if (count_ < kMaxLabels) {
      rects_[count_++] = {std::fmin(box[0], box[1]), std::fmin(box[2], box[3]),
                          std::fmax(box[0], box[1]), std::fmax(box[2], box[3]), kNoAxis};
    }
  }

  // True, and remembered, when the rectangle (in either y direction) of a
  // label of `axis` keeps the gaps from every remembered one.
  bool Take(double x0, double y0, double x1, double y1, int axis) {
    const Rect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), axis};
    for (int32_t k = 0; k < count_; ++k) {
      if (Overlap(r, rects_[k])) return false;
    }
    if (hasLast_ && Overlap(r, last_)) return false;
    if (count_ < kMaxLabels) rects_[count_++] = r;
    last_ = r;
    hasLast_ = true;
    return true;
  }

 private:
  // Three axes of labels at least 2 character heights apart along edges
  // of a window's size.
  static constexpr int32_t kMaxLabels = 96;
  static constexpr int kNoAxis = -1;  // the axis of other text
  struct Rect {
    double x0, y0, x1, y1;
    int axis;
  };
  bool Overlap(const Rect& a, const Rect& b) const {
    // Other text's box holds its line's room above and below, as a
    // label's does: a label clear of it reads apart.
    const double g = a.axis == kNoAxis || b.axis == kNoAxis ? 0
                     : a.axis == b.axis                     ? gap_
                                                            : otherGap_;
    return a.x0 < b.x1 + g && b.x0 < a.x1 + g && a.y0 < b.y1 + g && b.y0 < a.y1 + g;
  }
  double gap_;
  double otherGap_;
  double axesGap_;
  Rect rects_[kMaxLabels];
  int32_t count_ = 0;
  Rect last_{};
  bool hasLast_ = false;
};

// The labels at an axis's far limit, drawn after every other label of a
// round and only where they meet none of them: at a corner of the box they
// yield to the labels of the axis that starts there.
// The values of the tick labels each axis places in a pass, and those it
// keeps. Labels that stand together read as evenly spaced values: a row
// that lost labels to others ("0 20 _ 60"), or a second round's labels
// beside a first round's of another step ("100 80 50 20"), does not. A
// pass is placed twice: once recording the values, once drawing those
// kept. An axis keeps the most labels evenly spaced by a step of the
// 1-2-5 series ("0 50 100"); where no three are, the widest pair of such a
// step, else the widest pair ("20 100"). Labels written as differences
// from an anchor are kept together.
class AxisLabelValues {
 public:
  // Draws from here on: Kept() answers from the choice.
  void StartDrawing() { drawing_ = true; }
  bool Drawing() const { return drawing_; }
  void Record(int axis, double v, bool anchor) {
    Axis& a = axes_[axis];
    a.anchored = a.anchored || anchor;
    if (a.count == kMost) {
      a.overflow = true;
      return;
    }
    a.values[a.count++] = v;
  }
  int32_t Recorded(int axis) const { return axes_[axis].count; }
  void Choose() {
    for (Axis& a : axes_) ChooseAxis(&a);
  }
  int32_t KeptCount(int axis) const {
    const Axis& a = axes_[axis];
    return a.all ? a.count : a.keptCount;
  }
  bool Kept(int axis, double v) const {
    const Axis& a = axes_[axis];
    if (a.all) return true;
    const double m = std::round((v - a.start) / a.step);
    return m >= 0 && m < a.keptCount && std::fabs(v - (a.start + m * a.step)) <= kSlack * a.step;
  }

 private:
  static constexpr int32_t kMost = 32;  // values an axis records
  static constexpr double kSlack = 1e-6;  // of a step: values computed a hair off
  struct Axis {
    double values[kMost];
    int32_t count = 0;
    bool anchored = false;
    bool overflow = false;
    bool all = true;  // every label kept
    double start = 0, step = 1;
    int32_t keptCount = 0;
  };

  static void ChooseAxis(Axis* a) {
    a->all = true;
    if (a->count < 3 || a->anchored || a->overflow) return;
    double* v = a->values;
    std::sort(v, v + a->count);
    const int32_t n = static_cast<int32_t>(std::unique(v, v + a->count) - v);
    // The best run: the most values, then a step of the series, then the
    // widest span.
    int32_t bestCount = 0;
    bool bestSeries = false;
    double bestSpan = -1, bestStart = 0, bestStep = 1;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = i + 1; j < n; ++j) {
        const double d = v[j] - v[i];
        if (!(d > 0)) continue;
        const bool series = OnStepSeries(d);
        int32_t count = 2;
        // Runs of three or more keep a step of the series.
        if (series) {
          double next = v[j] + d;
          for (int32_t k = j + 1; k < n && v[k] <= next + kSlack * d; ++k) {
            if (std::fabs(v[k] - next) <= kSlack * d) {
              ++count;
              next += d;
            }
          }
        }
        const int32_t counted = count >= 3 ? count : 2;
        const double span = d * (counted - 1);
        const bool better =
            counted > bestCount ||
            (counted == bestCount &&
             (series > bestSeries || (series == bestSeries && span > bestSpan)));
        if (better) {
          bestCount = counted;
          bestSeries = series;
          bestSpan = span;
          bestStart = v[i];
          bestStep = d;
        }
      }
    }
    if (bestCount == n) return;
    a->all = false;
    a->start = bestStart;
    a->step = bestStep;
    a->keptCount = bestCount;
  }

  Axis axes_[3];
  bool drawing_ = false;
};

class FarLabels {
 public:
  bool Full() const { return count_ == kAxes; }
  void Add(double x, double y, double w, double h, const char* text, int32_t length, int axis,
           double value) {
    Label& f = labels_[count_++];
    f = {x, y, w, h, {}, length, axis, value};
    std::memcpy(f.text, text, static_cast<size_t>(length));
  }
  // Draws those that meet no label taken, counting them in drawn[axis],
  // and forgets them all; a `dry` pass counts and takes their places but
  // draws nothing. `values`: those recorded, or those kept drawn.
  void DrawWhereFree(LabelPlaces* placed, DrawTarget target, int32_t* drawn, bool dry = false,
                     AxisLabelValues* values = nullptr) {
    for (int32_t n = 0; n < count_; ++n) {
      const Label& f = labels_[n];
      if (!placed->Take(f.x - f.w / 2, f.y - f.h / 2, f.x + f.w / 2, f.y + f.h / 2, f.axis)) {
        continue;
      }
      // No anchor waits here: it takes its place in its row (Place).
      if (values != nullptr && !values->Drawing()) values->Record(f.axis, f.value, false);
      if (!dry && (values == nullptr || values->Kept(f.axis, f.value))) {
        OutputDrawText(target, f.x, f.y, f.text, f.length, kTextCentred, nullptr);
      }
      ++drawn[f.axis];
    }
    count_ = 0;
  }

 private:
  static constexpr int32_t kAxes = 3;  // one far label an axis
  struct Label {
    double x, y, w, h;
    char text[kTickLabelBytes];
    int32_t length;
    int axis;
    double value;
  };
  Label labels_[kAxes];
  int32_t count_ = 0;
};

// Label placement along one axis's edge: each text centred one character
// width outside the edge, beyond its own half extent across the edge,
// drawn whole within the subplot and where it overlaps no label already
// drawn; a text at the far limit waits in `far`. Tick labels drawn count
// in `drawn`.
struct EdgeLabelPlacer {
  const SubplotScale& s;
  DrawTarget target;
  int axis;
  LabelEdge edge;
  double p[3];  // the edge's point; p[axis] moves along it
  LabelPlaces* placed;
  FarLabels* far;
  int32_t* drawn;  // nullptr: the axis label, not counted
  bool dry = false;  // places taken and counted, nothing drawn
  // The label at the far limit waits in `far`; false: it takes its place
  // in the row, ahead of the labels placed after it.
  bool farWaits = true;
  // The tick labels' values recorded, or those kept drawn; nullptr: all.
  AxisLabelValues* values = nullptr;

  // `value`: the tick label's (`anchor`: the anchor of labels written as
  // differences from it).
  bool Place(double at, const char* text, int32_t length, bool atFarLimit, double value = 0,
             bool anchor = false) {
    p[axis] = at;
    double x, y;
    if (!Project(s, p, &x, &y)) return false;
    double w, h;
    MeasureLabel(s, target, text, length, &w, &h);
    const double reach =
        std::fabs(s.charWidth) + std::fabs(edge.nx) * w / 2 + std::fabs(edge.ny) * h / 2;
    x += edge.nx * reach;
    y += edge.ny * reach;
    // A label is drawn whole within the subplot or not at all: a cut
    // "1e-11" reads "11".
    const double* o = s.outerRect;
    if (!(x - w / 2 >= std::fmin(o[0], o[1]) && x + w / 2 <= std::fmax(o[0], o[1]) &&
          y - h / 2 >= std::fmin(o[2], o[3]) && y + h / 2 <= std::fmax(o[2], o[3]))) {
      return false;
    }
    // An anchor does not wait: the labels after it read their values
    // through it, and they are placed only where it is.
    if (atFarLimit && farWaits && !anchor) {
      far->Add(x, y, w, h, text, length, axis, value);
      return true;
    }
    if (!placed->Take(x - w / 2, y - h / 2, x + w / 2, y + h / 2, axis)) return false;
    const bool tick = drawn != nullptr && values != nullptr;
    if (tick && !values->Drawing()) values->Record(axis, value, anchor);
    if (!dry && (!tick || values->Kept(axis, value))) {
      OutputDrawText(target, x, y, text, length, kTextCentred, nullptr);
    }
    if (drawn != nullptr) ++*drawn;
    return true;
  }
};

// The label step of one axis along its edge, in factor units, and the
// limit its labels stay below (the room the axis label keeps at the far
// limit; none without one).
struct EdgeLabelStep {
  LinearTicks t;
  double limit;
  double reserve;  // pixels the axis label keeps, 0 for none
  double factor;
  // Only the first and the last label of the row are placed (EdgeEndPair).
  bool endsOnly = false;
};

// Step choice: the label step along axis i's edge of `box`, `ppu` pixels
// per unit. A first round spaces labels by 2 character heights along a
// vertical edge, 6 character widths along any other; the `close` round a
// character and the gap apart. `label` is the axis label's size (length
// 0: none). False where the axis gets no step.
bool ChooseEdgeLabelStep(const SubplotScale& s, DrawTarget target, const Box3DEdges& box, int i,
                         const LabelEdge& edge, bool close, int32_t labelLength, double labelW,
                         double labelH, EdgeLabelStep* out) {
  const double ppu = box.pixelsPerUnit[i];
  const double ch = std::fabs(s.charHeight);
  const double cw = std::fabs(s.charWidth);
  // Only an axis label needs room at the far limit: without one, the
  // label of a tick at the limit itself is drawn there.
  out->reserve = labelLength == 0 ? 0 : edge.vertical ? 1.5 * labelH : labelW;
  double spacing = close ? (1 + kTickLabelGap) * cw : edge.vertical ? 2 * ch : 6 * cw;
  const double fi = AxisFactor(s, i);
  out->factor = fi;
  out->limit = (box.hi[i] - out->reserve / ppu) * fi;
  auto choose = [&] {
    return LinearTickStep(box.lo[i] * fi, box.hi[i] * fi, out->limit,
                          TickSpacing(s, target) / ppu * fi, spacing / ppu * fi, true, &out->t);
  };
  if (!choose()) return false;
  // Along an edge that runs more across than up, labels longer than six
  // character widths take coarser steps until neighbours clear each other
  // across (widest plus the gap) or up (height plus the gap), as the edge's
  // slope gives them room; the ticks stay as they are.
  for (int32_t pass = 0; (close || !edge.vertical) && pass < kLabelRoomPasses; ++pass) {
    const double widest =
        WidestLinearLabel(s, target, out->t, box.lo[i] * fi, box.hi[i] * fi, out->limit);
    // The edge runs along (-ny, nx): a label step of d pixels moves the
    // next label d |ny| across and d |nx| up.
    const double gap = kTickLabelGap * cw;
    const double needed =
        std::fmin((widest + gap) / std::fabs(edge.ny), (labelH + gap) / std::fabs(edge.nx));
    if (!(needed > spacing) || out->t.labelStep / fi * ppu >= needed) break;
    spacing = needed;
    if (!choose()) break;
  }
  return true;
}

// The labels of a step that stand in its row: those below the limit, and
// the one at the far limit where no axis label keeps its room.
int32_t EdgeRowCount(const Box3DEdges& box, int i, const EdgeLabelStep& step) {
  int32_t row = 0;
  ForEachLinearTick(step.t.labelStart, step.t.labelStep, box.lo[i] * step.factor,
                    box.hi[i] * step.factor,
                    [&](double v) { row += v < step.limit || step.reserve == 0; });
  return row;
}

// Finer labels: where the close round's step leaves fewer than two labels
// in the row (a range just inside the ticks at -1 and 1 labels "0" alone),
// the next finer steps of the series that stay whole numbers of minor
// ticks, until the row holds two; the labels keep a character and the gap
// of the edge apart. Where no such step does (a short edge whose one
// minor tick is 5, over 1 to 8), the finer steps between the ticks, as the
// end pairs of 2-D axes take them, where labels of a character clear each
// other across or up as the edge's slope gives them room: such a row has
// no tick to keep its labels' places. False where no step does.
bool FinerEdgeLabelStep(const SubplotScale& s, const Box3DEdges& box, int i,
                        const LabelEdge& edge, EdgeLabelStep* step) {
  const double pixelsPerStep = box.pixelsPerUnit[i] / step->factor;
  const double cw = std::fabs(s.charWidth);
  const double gap = kTickLabelGap * cw;
  EdgeLabelStep finer = *step;
  constexpr double kSlack = 1e-9;  // steps computed a hair off
  for (const bool onTicks : {true, false}) {
    // The edge runs along (-ny, nx).
    const double least =
        onTicks ? cw + gap
                : std::fmin((cw + gap) / std::fabs(edge.ny),
                            (std::fabs(s.charHeight) + gap) / std::fabs(edge.nx));
    for (double d = FinerStep(step->t.labelStep); d * pixelsPerStep >= least;
         d = FinerStep(d)) {
      const double minors = d / step->t.minorStep;
      if (onTicks && !(minors >= 1 - kSlack)) break;
      if (onTicks && std::fabs(minors - std::round(minors)) > 1e-6) continue;
      finer.t.labelStep = d;
      finer.t.labelStart = std::ceil(box.lo[i] * step->factor / d - kSlack) * d;
      if (!TooFewLabels(EdgeRowCount(box, i, finer))) {
        *step = finer;
        return true;
      }
    }
  }
  return false;
}

// Row placement: the labels of the step along the edge. The label at the
// far limit only continues an even row: when every label before it was
// drawn (a `close` round's row is uneven anyway). Labels written as their
// differences from an anchor are left out where the anchor has no place.
void PlaceEdgeRow(const Box3DEdges& box, int i, const EdgeLabelStep& step, bool close,
                  EdgeLabelPlacer* placer) {
  const double fi = step.factor;
  bool evenRow = true;
  bool anchorLost = false;
  const int32_t last = step.endsOnly ? EdgeRowCount(box, i, step) - 1 : 0;
  int32_t n = -1;
  ForEachLinearLabel(step.t, box.lo[i] * fi, box.hi[i] * fi,
                     step.reserve == 0 ? INFINITY : step.limit, kXLabelDecimals,
                     [&](double v, const char* text, int32_t length, bool anchor) {
                       ++n;
                       if (step.endsOnly && n != 0 && n != last) return;
                       const bool atFarLimit = !(v < step.limit);
                       if (anchorLost || (atFarLimit && (placer->far->Full() || !evenRow))) {
                         anchorLost = anchorLost || anchor;
                         return;
                       }
                       if (!placer->Place(std::fmin(v / fi, box.hi[i]), text, length, atFarLimit,
                                          v, anchor)) {
                         evenRow = close;
                         anchorLost = anchor;
                       }
                     });
}

// End pair: where no row of the axis's steps stands along its edge with
// two labels clear of each other (a range just inside -1 and 1 on an edge
// of 40 pixels: "-0.5" and "0.5" run together), the first and the last
// label of the coarsest finer row whose two clear each other, drawn alone
// ("-0.8 0.8"), as the end pairs of 2-D axes are. False where none does.
bool EdgeEndPair(const SubplotScale& s, DrawTarget target, const Box3DEdges& box, int i,
                 const LabelEdge& edge, const double* p, EdgeLabelStep* step) {
  const double pixelsPerStep = box.pixelsPerUnit[i] / step->factor;
  const double cw = std::fabs(s.charWidth);
  constexpr double kSlack = 1e-9;  // steps computed a hair off
  EdgeLabelStep pair = *step;
  pair.endsOnly = true;
  // Only the ends of a row are drawn: its steps may be finer than a label,
  // down to a pixel.
  for (double d = step->t.labelStep; d * pixelsPerStep >= 1; d = FinerStep(d)) {
    pair.t.labelStep = d;
    pair.t.labelStart = std::ceil(box.lo[i] * step->factor / d - kSlack) * d;
    if (TooFewLabels(EdgeRowCount(box, i, pair))) continue;
    // The pair alone, on an edge of its own: do its labels clear each
    // other and the subplot's sides?
    const double gap = kTickLabelGap * cw;
    LabelPlaces alone(gap, gap);
    FarLabels far;
    int32_t drawn[3] = {0, 0, 0};
    EdgeLabelPlacer placer{s, target, i, edge, {p[0], p[1], p[2]}, &alone, &far, &drawn[i]};
    placer.dry = true;
    PlaceEdgeRow(box, i, pair, true, &placer);
    far.DrawWhereFree(&alone, target, drawn, true);
    if (!TooFewLabels(drawn[i])) {
      *step = pair;
      return true;
    }
  }
  return false;
}

// One axis's row of labels in a round: its edge, the edge's point (p[axis]
// moves along it), its step, and whether its labels keep the gap of one
// axis from every label (LabelPlaces::KeepOneGap).
struct EdgeRowPlan {
  int axis = 0;
  LabelEdge edge{};
  double p[3] = {0, 0, 0};
  EdgeLabelStep step{};
  bool oneGap = false;
};

EdgeLabelPlacer PlacerOf(const SubplotScale& s, DrawTarget target, const EdgeRowPlan& plan,
                         LabelPlaces* placed, FarLabels* far, int32_t* drawn) {
  return {s, target, plan.axis, plan.edge, {plan.p[0], plan.p[1], plan.p[2]}, placed, far, drawn};
}

// Places a second round's row of `plan`, counting its labels in drawn[];
// `dry`: takes the places and counts, draws nothing.
void PlaceCloseRow(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                   const EdgeRowPlan& plan, LabelPlaces* placed, FarLabels* far, int32_t* drawn,
                   bool dry, AxisLabelValues* values = nullptr) {
  placed->KeepOneGap(plan.oneGap);
  EdgeLabelPlacer placer = PlacerOf(s, target, plan, placed, far, &drawn[plan.axis]);
  placer.dry = dry;
  placer.values = values;
  PlaceEdgeRow(box, plan.axis, plan.step, true, &placer);
}

// Counts of tick labels per axis that leave the most axes two labels,
// then the most labels to the axis that has fewest.
bool ServesBetter(const int32_t* counts, const int32_t* than) {
  auto score = [](const int32_t* c, int32_t* least) {
    int32_t two = 0;
    *least = INT32_MAX;
    for (int i = 0; i < 3; ++i) {
      two += TooFewLabels(c[i]) ? 0 : 1;
      *least = std::min(*least, c[i]);
    }
    return two;
  };
  int32_t least = 0, thanLeast = 0;
  const int32_t two = score(counts, &least), thanTwo = score(than, &thanLeast);
  return two > thanTwo || (two == thanTwo && least > thanLeast);
}

// The order in which the second round places its rows (indices into
// plans). Where two axes' edges meet at a corner of the box their labels
// of the value there stand for one place, and the row placed first takes
// it: an axis that has more labels to spare may leave the other one
// number ("-2 0 2" on x, "0" alone on y). Every order is tried without
// drawing; the first that leaves the most axes two labels, then the most
// labels to the axis that has fewest, is taken. One row keeps its order.
void CloseRoundOrder(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                     const EdgeRowPlan* plans, int32_t planned, const LabelPlaces& placed,
                     const FarLabels& far, const int32_t* drawn, int32_t* order) {
  if (planned < 2) return;
  int32_t tried[3] = {0, 1, 2};
  int32_t best[3] = {-1, -1, -1};
  do {
    LabelPlaces places = placed;
    FarLabels waiting = far;
    int32_t counts[3] = {drawn[0], drawn[1], drawn[2]};
    for (int32_t n = 0; n < planned; ++n) {
      PlaceCloseRow(s, target, box, plans[tried[n]], &places, &waiting, counts, true);
    }
    waiting.DrawWhereFree(&places, target, counts, true);
    if (ServesBetter(counts, best)) {
      std::copy(counts, counts + 3, best);
      std::copy(tried, tried + planned, order);
    }
  } while (std::next_permutation(tried, tried + planned));
}

}  // namespace

namespace {

// How a pass places the labels around the box. Where two axes' edges meet
// at a corner, the labels of the value there stand for one place: which
// axis takes it, and which gives way, is the pass's choice.
struct BoxLabelPass {
  // The axes (bit i for axis i) that draw no first row: they start their
  // second round on an edge free of their own first labels.
  uint32_t fresh = 0;
  // The axes that draw no first row and place their second round's row
  // ahead of every other axis's first row.
  uint32_t early = 0;
  // The axes whose first row's label at the far limit takes its place in
  // the row rather than waiting for every other label (FarLabels).
  uint32_t farFirst = 0;
  // The axes whose second round places an end pair alone (EdgeEndPair).
  uint32_t endPairs = 0;
  // The axes whose labels go beside the other edge of the outline along
  // them (PickLabelEdge).
  uint32_t otherEdge = 0;
  // The axes whose axis label gives way to their numbers: placed after
  // every tick label, where it is free, rather than keeping its room at
  // the far limit ahead of them (a small box's "x" left its axis one
  // number).
  uint32_t labelAfter = 0;
  // The order in which the axes place their first rows.
  int32_t order[3] = {0, 1, 2};
};

// A second round's row of two labels first, from either rung; else any
// row that shows more than the axis does (`drawnNow` labels).
bool WalkCloseRow(const SubplotScale& s, const Box3DEdges& box, const LabelEdge& edge, int i,
                  int32_t drawnNow, EdgeLabelStep* step) {
  auto walk = [&](int32_t from) {
    return WalkLabelFallbacks(LabelFallback::kCloserEdgeRound, LabelFallback::kFinerEdgeSteps,
                              from, step,
                              [&](LabelFallback rung, int32_t, EdgeLabelStep* round) {
                                if (rung == LabelFallback::kFinerEdgeSteps &&
                                    !FinerEdgeLabelStep(s, box, i, edge, round)) {
                                  return 0;
                                }
                                return EdgeRowCount(box, i, *round);
                              }) > from;
  };
  return walk(kLeastLabels - 1) || walk(drawnNow);
}

// The axis labels that gave way (the pass's `labelAfter`): at the far
// limit of their edge where no number stands, else not at all.
void PlaceLabelsGivenWay(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                         const BoxCorners& corners, const BoxLabelPass& pass, bool dry,
                         LabelPlaces* placed, FarLabels* far) {
  const uint32_t labelBits[3] = {kPlotXLabels, kPlotYLabels, kPlotZLabels};
  for (int i = 0; i < 3; ++i) {
    const char* label = AxisLabelText(s, i);
    const int32_t labelLength = LabelLength(label);
    const double ppu = box.pixelsPerUnit[i];
    if ((pass.labelAfter >> i & 1) == 0 || labelLength == 0 || !(ppu > 0) ||
        !std::isfinite(ppu) || !(s.plotFlags & labelBits[i])) {
      continue;
    }
    EdgeRowPlan plan{.axis = i};
    if (!ChooseLabelEdge(s, i, corners, (pass.otherEdge >> i & 1) != 0, &plan.edge)) continue;
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    plan.p[j] = plan.edge.pick & 1 ? box.hi[j] : box.lo[j];
    plan.p[k] = plan.edge.pick & 2 ? box.hi[k] : box.lo[k];
    EdgeLabelPlacer placer = PlacerOf(s, target, plan, placed, far, nullptr);
    placer.dry = dry;
    placer.farWaits = false;
    placer.Place(box.hi[i], label, labelLength, false);
  }
}

// One pass of the tick labels around the box, counting those of each axis
// in drawn[] (kLeastLabels for an axis that shows none by choice). `dry`:
// nothing is drawn. The tick labels' values are recorded in `values`, or,
// once it draws, only those it keeps are drawn.
void PlaceBoxLabelsOnce(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                        const BoxCorners& corners, const BoxLabelPass& pass, bool dry,
                        const double* keepClear, AxisLabelValues* values, int32_t* drawn) {
  // Character widths between the labels of two axes: at a corner where
  // their edges meet, their first labels a character apart still read as
  // one pair ("-2 -2" at azimuth 225); one of them gives way.
  constexpr double kOtherAxisGap = 2.5;
  LabelPlaces placed(kTickLabelGap * std::fabs(s.charWidth),
                     kOtherAxisGap * std::fabs(s.charWidth));
  if (keepClear != nullptr) placed.KeepClearOf(keepClear);
  FarLabels far;
  const uint32_t labelBits[3] = {kPlotXLabels, kPlotYLabels, kPlotZLabels};
  // One label tells no scale: an axis left fewer than two labels drawn (a
  // short edge, or labels that met those of other axes or the subplot's
  // edge) takes a second round, after every other axis's labels, with
  // labels a character and the gap apart along an edge of any slope, drawn
  // where they meet none of those. The tick labels each axis has drawn; an
  // axis the first round did not try takes no second. The labels of each
  // axis's first row.
  for (int i = 0; i < 3; ++i) drawn[i] = kLeastLabels;
  int32_t rows[3] = {kLeastLabels, kLeastLabels, kLeastLabels};
  // Round 0 places the close rows of the pass's `early` axes ahead of
  // every first row (they draw none); round 1 the first rows, round 2 the
  // second round.
  for (int round = 0; round < 3; ++round) {
    const bool early = round == 0;
    if (early && pass.early == 0) continue;
    const bool close = round != 1;
    // The second round's rows wait until every axis's is chosen: they are
    // placed in the order that serves the axes best (CloseRoundOrder).
    EdgeRowPlan plans[3];
    int32_t planned = 0;
    for (const int32_t i : pass.order) {
      const double ppu = box.pixelsPerUnit[i];
      if (!(ppu > 0) || !std::isfinite(ppu) || !(s.plotFlags & labelBits[i])) continue;
      const bool earlyAxis = (pass.early >> i & 1) != 0;
      if (early != earlyAxis && round != 2) continue;
      if (early) drawn[i] = 0;
      if (close && !TooFewLabels(drawn[i])) continue;
      EdgeRowPlan plan{.axis = i, .oneGap = TooFewLabels(rows[i])};
      if (!ChooseLabelEdge(s, i, corners, (pass.otherEdge >> i & 1) != 0, &plan.edge)) continue;
      const int j = (i + 1) % 3;
      const int k = (i + 2) % 3;
      plan.p[j] = plan.edge.pick & 1 ? box.hi[j] : box.lo[j];
      plan.p[k] = plan.edge.pick & 2 ? box.hi[k] : box.lo[k];
      const bool labelAfter = (pass.labelAfter >> i & 1) != 0;
      const char* label = AxisLabelText(s, i);
      const int32_t labelLength = labelAfter ? 0 : LabelLength(label);
      double w, h;
      MeasureLabel(s, target, label, labelLength, &w, &h);
      // The axis label at the far limit keeps the room it needs.
      if (labelLength > 0 && (!close || early)) {
        EdgeLabelPlacer placer = PlacerOf(s, target, plan, &placed, &far, nullptr);
        placer.dry = dry;
        placer.Place(box.hi[i], label, labelLength, false);
      }
      EdgeLabelStep& step = plan.step;
      if (!ChooseEdgeLabelStep(s, target, box, i, plan.edge, close, labelLength, w, h, &step)) {
        continue;
      }
      if (!close) {
        drawn[i] = 0;
        rows[i] = EdgeRowCount(box, i, step);
        if ((pass.fresh >> i & 1) != 0) continue;
        EdgeLabelPlacer placer = PlacerOf(s, target, plan, &placed, &far, &drawn[i]);
        placer.dry = dry;
        placer.values = values;
        placer.farWaits = (pass.farFirst >> i & 1) == 0;
        PlaceEdgeRow(box, i, step, false, &placer);
      } else {
        const bool walked = WalkCloseRow(s, box, plan.edge, i, drawn[i], &step);
        if ((pass.endPairs >> i & 1) != 0) {
          if (!EdgeEndPair(s, target, box, i, plan.edge, plan.p, &step)) continue;
        } else if (!walked) {
          continue;
        }
        plans[planned++] = plan;
      }
    }
    if (close) {
      int32_t order[3] = {0, 1, 2};
      CloseRoundOrder(s, target, box, plans, planned, placed, far, drawn, order);
      for (int32_t n = 0; n < planned; ++n) {
        PlaceCloseRow(s, target, box, plans[order[n]], &placed, &far, drawn, dry, values);
      }
    }
    far.DrawWhereFree(&placed, target, drawn, dry, values);
  }
  PlaceLabelsGivenWay(s, target, box, corners, pass, dry, &placed, &far);
}

// One pass of the tick labels around the box, counting the labels each
// axis keeps in drawn[] (kLeastLabels for an axis that shows none by
// choice): the pass is placed once recording the labels' values, and, where
// it draws, again drawing those kept (AxisLabelValues). Dropping labels
// frees places, so the drawn labels still meet none.
void PlaceBoxLabels(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                    const BoxCorners& corners, const BoxLabelPass& pass, bool dry,
                    const double* keepClear, int32_t* drawn) {
  AxisLabelValues values;
  PlaceBoxLabelsOnce(s, target, box, corners, pass, true, keepClear, &values, drawn);
  values.Choose();
  for (int i = 0; i < 3; ++i) {
    if (values.Recorded(i) > 0) drawn[i] = values.KeptCount(i);
  }
  if (dry) return;
  values.StartDrawing();
  int32_t placed[3];
  PlaceBoxLabelsOnce(s, target, box, corners, pass, false, keepClear, &values, placed);
}

// The ways a short axis may be placed: its first row as usual, with its
// far label first, left out, or its second round's row placed first; an
// end pair after or before the other axes' first rows; its labels beside
// the outline's other edge along it.
constexpr uint32_t kShortAxisWays = 7;

// Sets the ways of the pass's short axes (shortAxes[]) to combination `c`,
// a digit in base kShortAxisWays for each.
void SetShortAxisWays(uint32_t c, const int32_t* shortAxes, int32_t shortCount,
                      BoxLabelPass* pass) {
  pass->fresh = pass->farFirst = pass->early = pass->endPairs = pass->otherEdge = 0;
  uint32_t ways = c;
  for (int32_t n = 0; n < shortCount; ++n, ways /= kShortAxisWays) {
    const uint32_t bit = 1u << shortAxes[n];
    switch (ways % kShortAxisWays) {
      case 1: pass->farFirst |= bit; break;
      case 2: pass->fresh |= bit; break;
      case 3: pass->early |= bit; break;
      case 4:
        pass->fresh |= bit;
        pass->endPairs |= bit;
        break;
      case 5:
        pass->early |= bit;
        pass->endPairs |= bit;
        break;
      case 6: pass->otherEdge |= bit; break;
      default: break;
    }
  }
}

// The pass that serves the box's axes best at the text selected (`best`
// the numbers each axis then shows); whether each shows two.
bool SearchBoxLabelPasses(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                          const BoxCorners& corners, const double* keepClear, int32_t* best,
                          BoxLabelPass* chosen) {
  // An axis that the pass leaves fewer than two labels may have them where
  // its first row stands aside: the row's one label can block the second
  // round's two ("0" between "-0.5" and "0.5", 13 pixels apart on a short
  // edge). Passes tried without drawing with the first rows of such axes
  // left out, each subset in turn; the first that serves the axes best
  // is drawn. Where one is still short, the corners its edge shares are
  // given to it in turn: its far label placed in its row ahead of the
  // other axes' labels, and the axes' first rows placed in every order
  // (a helix in a grid of nine read "0" alone on y, its label of the far
  // limit giving way to z's at the corner where their edges meet). Last,
  // an axis still short whose axis label holds the far limit lets its
  // numbers go first (labelAfter).
  *chosen = BoxLabelPass{};
  PlaceBoxLabels(s, target, box, corners, *chosen, true, keepClear, best);
  uint32_t needy = 0;
  for (int i = 0; i < 3; ++i) needy |= TooFewLabels(best[i]) ? 1u << i : 0u;
  auto served = [&] {
    return !TooFewLabels(best[0]) && !TooFewLabels(best[1]) && !TooFewLabels(best[2]);
  };
  auto tryPass = [&](const BoxLabelPass& pass) {
    int32_t counts[3];
    PlaceBoxLabels(s, target, box, corners, pass, true, keepClear, counts);
    if (ServesBetter(counts, best)) {
      std::copy(counts, counts + 3, best);
      *chosen = pass;
    }
  };
  for (uint32_t mask = needy; mask != 0; mask = (mask - 1) & needy) {
    tryPass({.fresh = mask});
  }
  // Each short axis in one of kShortAxisWays (SetShortAxisWays), the axes
  // in every order, up to kMostPasses passes.
  // Every way of one short axis in every order; the boxes whose axes got
  // two numbers each in grids of four to sixteen took at most 17 passes.
  // A box whose axes none serves (a small box orbited) costs no more than
  // this while it is dragged.
  constexpr int32_t kMostPasses = 42;
  int32_t shortAxes[3];
  int32_t shortCount = 0;
  for (int i = 0; i < 3; ++i) {
    if ((needy >> i & 1) != 0) shortAxes[shortCount++] = i;
  }
  uint32_t combinations = 1;
  for (int32_t n = 0; n < shortCount; ++n) combinations *= kShortAxisWays;
  // The passes of every way and order, each with the axis labels of
  // `labelAfter` giving way, until kMostPasses have been tried.
  auto search = [&](uint32_t labelAfter) {
    int32_t passes = 0;
    BoxLabelPass pass;
    pass.labelAfter = labelAfter;
    do {
      for (uint32_t c = 0; c < combinations && !served(); ++c) {
        SetShortAxisWays(c, shortAxes, shortCount, &pass);
        // The passes tried above.
        const bool tried = pass.farFirst == 0 && pass.early == 0 && pass.endPairs == 0 &&
                           pass.otherEdge == 0 && pass.labelAfter == 0 &&
                           std::is_sorted(pass.order, pass.order + 3);
        if (!tried) tryPass(pass);
        if (++passes == kMostPasses) break;
      }
    } while (!served() && passes < kMostPasses &&
             std::next_permutation(pass.order, pass.order + 3));
  };
  search(0);
  // Axes still short whose axis label keeps its room at the far limit: the
  // numbers keep the edge, the axis label takes what is left (as a 2-D
  // axis label gives way to the numbers of a narrow subplot), in every way
  // again. Only such boxes pay for the second search.
  uint32_t labelled = 0;
  for (int i = 0; i < 3; ++i) {
    if (TooFewLabels(best[i]) && LabelLength(AxisLabelText(s, i)) > 0) labelled |= 1u << i;
  }
  if (labelled != 0) search(labelled);
  return served();
}

// The axes that have an edge for their labels at the subplot's text size
// (ChooseLabelEdge, beside either edge of the outline along them).
uint32_t AxesWithLabelEdge(const SubplotScale& s, const Box3DEdges& box,
                           const BoxCorners& corners) {
  const uint32_t labelBits[3] = {kPlotXLabels, kPlotYLabels, kPlotZLabels};
  uint32_t axes = 0;
  for (int i = 0; i < 3; ++i) {
    const double ppu = box.pixelsPerUnit[i];
    if (!(ppu > 0) || !std::isfinite(ppu) || !(s.plotFlags & labelBits[i])) continue;
    LabelEdge edge;
    if (ChooseLabelEdge(s, i, corners, false, &edge) ||
        ChooseLabelEdge(s, i, corners, true, &edge)) {
      axes |= 1u << i;
    }
  }
  return axes;
}

// The axes to which `pass` gives two tick labels or more, counting only
// labels placed: an axis that shows none by choice (no edge or no step for
// its labels at this size) counts as served in a pass's counts.
uint32_t AxesPlacingTwoLabels(const SubplotScale& s, DrawTarget target, const Box3DEdges& box,
                              const BoxCorners& corners, const BoxLabelPass& pass,
                              const double* keepClear) {
  AxisLabelValues values;
  int32_t counts[3];
  PlaceBoxLabelsOnce(s, target, box, corners, pass, true, keepClear, &values, counts);
  values.Choose();
  uint32_t axes = 0;
  for (int i = 0; i < 3; ++i) {
    if (values.Recorded(i) > 0 && !TooFewLabels(values.KeptCount(i))) axes |= 1u << i;
  }
  return axes;
}

// A subplot's text size (its face's pixels and character measures), taken
// before a page size is tried and set again after.
struct BoxTextSize {
  uint16_t pixels;
  double charWidth, charHeight;
};

BoxTextSize TextSizeOf(const SubplotScale& s) {
  return {s.textPixels, s.charWidth, s.charHeight};
}

void SetTextSize(SubplotScale* s, DrawTarget target, BoxTextSize size) {
  s->textPixels = size.pixels;
  s->charWidth = size.charWidth;
  s->charHeight = size.charHeight;
  OutputSelectFont(target, "", size.pixels, 0, nullptr);
}

// Page size `step` for the box's numbers where every axis keeps two
// numbers at it: true, with the face selected, the subplot's character
// size set and the search's result in best[] and *chosen. Else false with
// the box's own size again. A larger text may leave an axis too short an
// edge for its labels, which then shows none by choice: each axis that
// has an edge at the box's own size keeps two numbers placed.
bool TakePageTextSize(SubplotScale* s, DrawTarget target, const Box3DEdges& box,
                      const BoxCorners& corners, const double* keepClear, int32_t step,
                      int32_t* best, BoxLabelPass* chosen) {
  const BoxTextSize kept = TextSizeOf(*s);
  const uint32_t shown = AxesWithLabelEdge(*s, box, corners);
  if (!SelectPageTextSize(s, target, step)) return false;
  StartAxisMeasures(target);
  BoxLabelPass pass;
  int32_t counts[3];
  if (SearchBoxLabelPasses(*s, target, box, corners, keepClear, counts, &pass) &&
      (AxesPlacingTwoLabels(*s, target, box, corners, pass, keepClear) & shown) == shown) {
    std::copy(counts, counts + 3, best);
    *chosen = pass;
    return true;
  }
  SetTextSize(s, target, kept);
  StartAxisMeasures(target);
  return false;
}

}  // namespace

bool BoxKeepsPageTextSize(SubplotScale* s, DrawTarget target, const double* keepClear,
                          int32_t step) {
  // A box whose own size is the 2-D one already (or whose output sets no
  // sizes) keeps it at every step: it does not bound its row.
  if (!OutputDrawsText(target) || s->textPixels == 0 || s->titlePixels == s->textPixels ||
      !OutputSelectsFonts(target) || !OutputMeasuresText(target)) {
    return true;
  }
  const BoxTextSize own = TextSizeOf(*s);
  Box3DEdges box;
  Get3DBoxEdges(*s, &box);
  const BoxCorners corners = ProjectBoxCorners(*s, box);
  StartAxisMeasures(target);
  int32_t best[3];
  BoxLabelPass chosen;
  const bool keeps = TakePageTextSize(s, target, box, corners, keepClear, step, best, &chosen);
  SetTextSize(s, target, own);
  StartAxisMeasures(target);
  return keeps;
}

void Draw3DTickLabels(SubplotScale* s, const PlotStyle& labelStyle, DrawTarget target,
                      const double* keepClear, int32_t pageSize) {
  (void)labelStyle;  // labels take the output's text colour
  if (!OutputDrawsText(target)) return;
  Box3DEdges box;
  Get3DBoxEdges(*s, &box);
  const BoxCorners corners = ProjectBoxCorners(*s, box);
  // The passes below place the same labels again: each text is measured
  // once.
  StartAxisMeasures(target);
  int32_t best[3];
  BoxLabelPass chosen;
  const BoxTextSize own = TextSizeOf(*s);
  bool grown = false;
  if (target.out->page != 0) {
    if (pageSize == kBoxPageSizeAlone) {
      // The largest page size at which the box keeps two numbers an axis.
      for (int32_t step = 0; step < kBoxPageSizes && !grown; ++step) {
        grown = TakePageTextSize(s, target, box, corners, keepClear, step, best, &chosen);
      }
    } else {
      // The size its figure row takes, which every box of the row keeps.
      grown = TakePageTextSize(s, target, box, corners, keepClear, pageSize, best, &chosen);
    }
  }
  if (!grown) SearchBoxLabelPasses(*s, target, box, corners, keepClear, best, &chosen);
  int32_t drawn[3];
  PlaceBoxLabels(*s, target, box, corners, chosen, false, keepClear, drawn);
  if (grown) {
    // The subplot's own text again, for its title and the next paint.
    SetTextSize(s, target, own);
  }
}

}  // namespace qel
