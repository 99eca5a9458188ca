// Axes, ticks, tick labels, axis labels, grid lines and polar axes.
#include "render/axes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/tick_labels.h"

namespace qel {

namespace {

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
};

// Whether a linear axis is drawn from its steps: where no step was found
// the axis keeps the lone tick at its middle that a step of 1 gives a
// range narrower than 1; across a wider range that step would pile
// thousands of ticks and labels on one another, so it gets none.
bool TicksOrLoneMiddle(const AxisTicks& a, bool found) {
  return found || std::fabs(a.hi - a.lo) < 1;
}

// The data value of a tick value.
double TickToData(const AxisTicks& a, double t) {
  if (a.db) return std::pow(10.0, t / 20) / a.factor;
  return t / a.factor;
}

template <typename Visit>
void ForEachMinor(const AxisTicks& a, Visit visit) {
  if (!a.ok) return;
  if (a.log && !a.db && a.logs.tickDecades > 0) {
    ForEachDecadeTick(a.logs.tickDecades, a.lo, a.hi, visit);
  } else if (a.log && !a.db) {
    ForEachLogTick(a.logs.minorList, false, a.logs.startDecade, a.lo, a.hi, visit);
  } else {
    ForEachLinearTick(a.linear.minorStart, a.linear.minorStep, a.lo, a.hi, visit);
  }
}
template <typename Visit>
void ForEachMajor(const AxisTicks& a, Visit visit) {
  if (!a.ok) return;
  if (a.log && !a.db && a.logs.tickDecades > 0) {
    ForEachDecadeTick(a.logs.tickDecades, a.lo, a.hi, visit);
  } else if (a.log && !a.db) {
    ForEachLogTick(a.logs.majorList, false, a.logs.startDecade, a.lo, a.hi, visit);
  } else {
    ForEachLinearTick(a.linear.majorStart, a.linear.majorStep, a.lo, a.hi, visit);
  }
}
// visit(value, step): labels below the label limit; step 0 on log axes.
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
    const double step = a.linear.labelStep;
    ForEachLinearTick(a.linear.labelStart, step, a.lo, a.hi, [&](double t) {
      if (t < a.labelLimit) visit(t, step);
    });
  }
}

int32_t CountLabels(const AxisTicks& a) {
  int32_t count = 0;
  ForEachLabel(a, [&](double, double) { ++count; });
  return count;
}

// Ticks of one map. tickPixels and labelPixels are the minimum spacings;
// labels may run to the range's upper end (the axis labels lie beyond the
// frame).
AxisTicks ChooseTicks(const SubplotScale& s, int map, bool log, bool db, double factor,
                      double tickPixels, double labelPixels, bool wantLabels,
                      double labelRoom = 0) {
  AxisTicks a;
  a.log = log;
  a.db = db;
  a.factor = factor == 0 || !std::isfinite(factor) ? 1 : factor;
  double lo = 0;
  double hi = 0;
  VisibleMapRange(s, map, &lo, &hi);
  if (lo > hi) std::swap(lo, hi);
  const double scale = std::fabs(s.axisScale[map]);
  if (!(scale > 0)) return a;
  if (db) {
    if (!(hi > 0)) return a;
    a.lo = 20 * std::log10(lo * a.factor);
    a.hi = 20 * std::log10(hi * a.factor);
    // Decibel steps per pixel: 20 / ln 10 per natural-log unit.
    const double perPixel = 20 / std::log(10.0) / scale;
    a.labelLimit = a.hi - labelRoom * perPixel;
    if (!std::isfinite(a.lo)) a.lo = a.hi - 400;
    a.ok = TicksOrLoneMiddle(a, LinearTickStep(a.lo, a.hi, a.labelLimit, tickPixels * perPixel,
                                               labelPixels * perPixel, wantLabels, &a.linear));
    return a;
  }
  if (log) {
    a.lo = lo * a.factor;
    a.hi = hi * a.factor;
    a.labelLimit = a.hi / std::exp(labelRoom / scale);
    if (!(a.lo > 0) || !std::isfinite(a.hi)) return a;
    LogTickLists(a.lo, a.hi, std::exp(tickPixels / scale), std::exp(labelPixels / scale),
                 &a.logs);
    a.ok = true;
    // Fewer than two labels tell no values (1001 to 1010 holds no entry of
    // any list): linear steps over the range then, their ticks mapped
    // through the log map, where they give two labels or more (with fewer,
    // the log axis's own end labels show more). A step d is at least p
    // pixels wide everywhere when it is at the top, where the map is
    // densest: scale * ln(hi / (hi - d)) >= p.
    AxisTicks linear = a;
    linear.log = false;
    auto units = [&](double pixels) { return a.hi * -std::expm1(-pixels / scale); };
    const bool takeLinear = TakeLabelFallback(CountLabels(a), [&] {
      if (!LinearTickStep(a.lo, a.hi, a.labelLimit, units(tickPixels), units(labelPixels), true,
                          &linear.linear)) {
        return 0;
      }
      const int32_t n = CountLabels(linear);
      return TooFewLabels(n) ? 0 : n;
    });
    return takeLinear ? linear : a;
  }
  a.lo = lo * a.factor;
  a.hi = hi * a.factor;
  a.labelLimit = a.hi - labelRoom / scale * std::fabs(a.factor);
  a.ok = TicksOrLoneMiddle(a, LinearTickStep(a.lo, a.hi, a.labelLimit,
                                             tickPixels / scale * a.factor,
                                             labelPixels / scale * a.factor, wantLabels,
                                             &a.linear));
  return a;
}

void Segment(DrawTarget target, double x0, double y0, double x1, double y1,
             const PlotStyle& style) {
  const double x[2] = {x0, x1};
  const double y[2] = {y0, y1};
  OutputPolyline(target, x, y, 2, style);
}

double Sign(double v) { return v < 0 ? -1 : 1; }

// Frame edges: left, right, top and bottom.
struct Edges {
  double left, right, top, bottom;
};
Edges FrameEdges(const SubplotScale& s) { return {s.frame[0], s.frame[1], s.frame[2], s.frame[3]}; }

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

YAxis MainYAxis(const SubplotScale& s) {
  const bool log = (s.scaleFlags & kScaleLogY) != 0;
  return {kMapY, false, log, !log && (s.scaleFlags & kScaleDbY) != 0, kPlotYTicks, kPlotYLabels, s.yLabel,
          LabelLength(s.yLabel)};
}
YAxis AltYAxis(const SubplotScale& s) {
  const bool log = (s.scaleFlags & kScaleLogAltY) != 0;
  return {kMapAltY, true, log, !log && (s.scaleFlags & kScaleDbAltY) != 0, kPlotZTicks, kPlotZLabels, s.zLabel,
          LabelLength(s.zLabel)};
}

void DrawText(DrawTarget target, double x, double y, const char* text, int32_t length,
              int32_t alignment) {
  OutputDrawText(target, x, y, text, length, alignment, nullptr);
}

// Axis labels have rows of their own beyond the tick labels, outside the
// frame's corners, so that no tick label gives way to them: the x label
// right-aligned under the row of x tick labels, a y label above the top
// edge (beside it for the alternate axis), clear of the top tick label
// centred on that edge, with "[dB]" as the row nearest the frame.
constexpr double kXTickLabelGap = 0.15;  // character heights below the bottom edge
constexpr double kYAxisLabelGap = 0.6;   // character heights above the top edge

// A short subplot (IsShortSubplot) cannot spare the x axis label a row:
// it ends the row of x tick labels, which stop before it.
bool XAxisLabelInTickRow(const SubplotScale& s) { return IsShortSubplot(s); }

void DrawXAxisLabel(const SubplotScale& s, DrawTarget target) {
  const int32_t n = LabelLength(s.xLabel);
  if (n == 0) return;
  const Edges e = FrameEdges(s);
  const double row = XAxisLabelInTickRow(s) ? 0 : 1;
  DrawText(target, e.right, e.bottom + (kXTickLabelGap + row) * s.charHeight, s.xLabel, n,
           kTextRight | kTextTop);
}

void DrawYAxisLabel(const SubplotScale& s, const YAxis& y, DrawTarget target) {
  if (y.labelLength == 0) return;
  const Edges e = FrameEdges(s);
  const double x = y.alternate ? e.right + 0.5 * s.charWidth : e.left - 0.5 * s.charWidth;
  // Right (left) end at x, bottom at the point: above the top edge.
  const int32_t alignment = (y.alternate ? kTextLeft : kTextRight) | kTextBottom;
  const double nearest = e.top - kYAxisLabelGap * s.charHeight;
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

bool LabelsWanted(const SubplotScale& s, uint32_t autoLabelBit, DrawTarget target) {
  return (s.plotFlags & autoLabelBit) && (s.plotFlags & kPlotMargin) &&
         OutputDrawsText(target);
}

// Whether a tick label that starts `share` of its width left of x (0, 0.5
// or 1 for left, centred or right alignment) lies across within the
// subplot. Where the margins could not grow for it, a label cut at the
// subplot's side would read another number ("1000000001" as "00001"): it
// is left out.
bool LabelFitsAcross(const SubplotScale& s, DrawTarget target, const char* text, int32_t length,
                     double x, double share) {
  double w, h;
  MeasureLabel(s, target, text, length, &w, &h);
  constexpr double kSlack = 0.5;  // pixels
  const double left = x - share * std::fabs(w);
  return left >= std::fmin(s.outerRect[0], s.outerRect[1]) - kSlack &&
         left + std::fabs(w) <= std::fmax(s.outerRect[0], s.outerRect[1]) + kSlack;
}

void DrawXLabel(const SubplotScale& s, double data, const char* text, int32_t n,
                DrawTarget target) {
  const Edges e = FrameEdges(s);
  const double px = MapToPixel(s, kMapX, data);
  if (!LabelFitsAcross(s, target, text, n, px, 0.5)) return;
  DrawText(target, px, e.bottom + kXTickLabelGap * s.charHeight, text, n, kTextTop);
}

void DrawYLabel(const SubplotScale& s, const YAxis& y, double data, const char* text, int32_t n,
                DrawTarget target) {
  const Edges e = FrameEdges(s);
  const double py = MapToPixel(s, y.map, data);
  const double px = y.alternate ? e.right + 0.5 * s.charWidth : e.left - 0.5 * s.charWidth;
  if (!LabelFitsAcross(s, target, text, n, px, y.alternate ? 0 : 1)) return;
  DrawText(target, px, py, text, n, y.alternate ? kTextLeft : kTextRight);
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

// A log axis's label list may leave out the decades at its ends (labels
// every hundred or ten thousand decades) or give a single label on a short
// axis: a reader then cannot tell the range. Adds the first and the last
// decade within the axis and, as a fallback where the list's `shown`
// labels are too few, its first and last tick, each where it lies
// labelPixels from every label already drawn.
template <typename Draw>
void ShowLogEndLabels(const SubplotScale& s, int map, const AxisTicks& a, double labelPixels,
                      int32_t shown, AxisLabelPixels* places, Draw draw) {
  auto offer = [&](double t) {
    if (!(t >= a.lo && t <= a.hi && t < a.labelLimit)) return;
    const double pixel = MapToPixel(s, map, TickToData(a, t));
    if (!places->Clear(pixel, labelPixels)) return;
    draw(t);
    places->Add(pixel);
  };
  const double firstDecade = std::pow(10.0, std::ceil(std::log10(a.lo) - 1e-9));
  double lastDecade = std::pow(10.0, std::floor(std::log10(a.hi) + 1e-9));
  if (!(lastDecade < a.labelLimit)) lastDecade /= 10;
  if (firstDecade <= lastDecade) {
    offer(firstDecade);
    if (lastDecade > firstDecade) offer(lastDecade);
  }
  int32_t count = 0;
  double first = 0, last = 0;
  auto consider = [&](double t) {
    if (!(t < a.labelLimit)) return;
    if (count++ == 0) first = t;
    last = t;
  };
  if (!TakeLabelFallback(shown, [&] {
        ForEachMinor(a, consider);
        return shown + std::min(count, kLeastLabels);
      })) {
    return;
  }
  offer(first);
  if (count > 1) offer(last);
}

// The ticks below the label limit of one kind (major or minor) of an axis:
// how many, the first and the last, and the one nearest the middle.
struct TickEnds {
  int32_t count = 0;
  double first = 0;
  double last = 0;
  double nearest = 0;
  double step = 0;  // the ticks' linear step, 0 on log axes
};

TickEnds FindTickEnds(const SubplotScale& s, int map, const AxisTicks& a, bool minor) {
  const bool log = a.log && !a.db;
  const double middle =
      (MapToPixel(s, map, TickToData(a, a.lo)) + MapToPixel(s, map, TickToData(a, a.hi))) / 2;
  TickEnds ends;
  ends.step = log ? 0 : (minor ? a.linear.minorStep : a.linear.majorStep);
  double nearestDistance = INFINITY;
  auto consider = [&](double t) {
    if (!(t < a.labelLimit)) return;
    if (ends.count++ == 0) ends.first = t;
    ends.last = t;
    const double distance = std::fabs(MapToPixel(s, map, TickToData(a, t)) - middle);
    if (distance < nearestDistance) {
      nearestDistance = distance;
      ends.nearest = t;
    }
  };
  if (minor) {
    ForEachMinor(a, consider);
  } else {
    ForEachMajor(a, consider);
  }
  return ends;
}

// The pixels between the first and the last of `ends`.
double EndsApart(const SubplotScale& s, int map, const AxisTicks& a, const TickEnds& ends) {
  return std::fabs(MapToPixel(s, map, TickToData(a, ends.last)) -
                   MapToPixel(s, map, TickToData(a, ends.first)));
}

// The end ticks whose labels show an axis's range where its label step
// shows too few: the first and last major ticks when they lie `apart`
// pixels apart, else the first and last minor ticks (which span more of
// the axis) when those do. False when neither pair does.
bool EndTickPair(const SubplotScale& s, int map, const AxisTicks& a, double apart,
                 TickEnds* pair) {
  for (const bool minor : {false, true}) {
    const TickEnds ends = FindTickEnds(s, map, a, minor);
    if (!TooFewLabels(ends.count) && EndsApart(s, map, a, ends) >= apart) {
      *pair = ends;
      return true;
    }
  }
  return false;
}

// Calls draw(data value, label value, step, decimals) for the labels of one axis
// of map `map`: those of its label step, or where that step shows too few
// and the axis asks for them (endPairPixels), the labels of its end ticks
// (EndTickPair). Where the label step gives none although ticks are drawn
// (an axis too short for two labels), the two end ticks when they lie
// labelPixels apart, else the tick nearest the middle: every axis with
// ticks shows a number.
template <typename Draw>
void ForEachShownLabelValue(const SubplotScale& s, int map, const AxisTicks& a, int32_t leastDecimals,
                       double labelPixels, Draw draw) {
  if (!a.ok) return;
  const bool log = a.log && !a.db;
  auto endLabel = [&](const TickEnds& ends, double t) {
    const int32_t decimals =
        log ? leastDecimals : LabelDecimals(leastDecimals, ends.step, a.lo, a.hi);
    draw(TickToData(a, t), SnapToZero(t, ends.step), ends.step, decimals);
  };
  TickEnds pair;
  if (!log && a.endPairPixels > 0 &&
      TakeLabelFallback(CountLabels(a), [&] {
        return EndTickPair(s, map, a, a.endPairPixels, &pair) ? kLeastLabels : 0;
      })) {
    endLabel(pair, pair.first);
    endLabel(pair, pair.last);
    return;
  }
  int32_t shown = 0;
  const int32_t decimals =
      log ? leastDecimals : LabelDecimals(leastDecimals, a.linear.labelStep, a.lo, a.hi);
  // On log axes the pixels of the labels drawn, for the end labels below.
  AxisLabelPixels places;
  ForEachLabel(a, [&](double t, double step) {
    draw(TickToData(a, t), SnapToZero(t, step), step, decimals);
    if (log) places.Add(MapToPixel(s, map, TickToData(a, t)));
    ++shown;
  });
  if (log) {
    const bool few = TooFewLabels(shown);
    ShowLogEndLabels(s, map, a, few && a.endPairPixels > 0 ? a.endPairPixels : labelPixels, shown,
                     &places, [&](double t) { draw(TickToData(a, t), t, 0.0, leastDecimals); });
  }
  // An axis with ticks but no number at all: its end ticks where their
  // labels lie labelPixels apart, else the tick nearest the middle.
  constexpr int32_t kLoneNumber = 1;
  TickEnds ends;
  bool pairApart = false;
  if (!TakeLabelFallback(
          log ? places.count : shown,
          [&] {
            ends = FindTickEnds(s, map, a, false);
            if (ends.count == 0) ends = FindTickEnds(s, map, a, true);
            pairApart = !TooFewLabels(ends.count) && EndsApart(s, map, a, ends) >= labelPixels;
            return ends.count == 0 ? 0 : pairApart ? kLeastLabels : kLoneNumber;
          },
          kLoneNumber)) {
    return;
  }
  if (pairApart) {
    endLabel(ends, ends.first);
    endLabel(ends, ends.last);
  } else {
    endLabel(ends, ends.nearest);
  }
}

// Calls draw(data value, text, length) for the labels of one axis
// (ForEachShownLabelValue), written in one format for the axis.
template <typename Draw>
void ForEachShownLabel(const SubplotScale& s, int map, const AxisTicks& a, int32_t leastDecimals,
                       double labelPixels, Draw draw) {
  const AxisLabelFormat format = ChooseAxisLabelFormat([&](auto note) {
    ForEachShownLabelValue(s, map, a, leastDecimals, labelPixels,
                           [&](double, double v, double step, int32_t decimals) {
                             note(v, step, decimals);
                           });
  });
  ForEachShownLabelValue(s, map, a, leastDecimals, labelPixels,
                         [&](double data, double v, double step, int32_t decimals) {
                           char text[kTickLabelBytes];
                           const int32_t n = FormatAxisLabel(format, v, step, decimals, text);
                           draw(data, text, n);
                         });
}

// The least mantissa decimals of an axis's labels: those of log labels, or
// `linear` for linear steps.
int32_t LeastDecimals(const AxisTicks& a, int32_t linear) {
  return a.log ? kXLabelDecimals : linear;
}

// How many labels ForEachShownLabel gives an axis.
int32_t CountShownLabels(const SubplotScale& s, int map, const AxisTicks& a, int32_t linearDecimals,
                         double labelPixels) {
  int32_t count = 0;
  ForEachShownLabelValue(s, map, a, LeastDecimals(a, linearDecimals), labelPixels,
                         [&](double, double, double, int32_t) { ++count; });
  return count;
}

// One label tells no scale: where the spacing *labelPixels leaves a linear
// axis fewer than two labels (a small subplot), the ticks chosen with
// labels `close` apart take the place of *a when they show more (the label
// lists of a log axis find their own end labels).
void PreferCloserLabels(const SubplotScale& s, int map, bool log, bool db, double factor,
                        double tickPixels, int32_t linearDecimals, double close, AxisTicks* a,
                        double* labelPixels, double labelRoom = 0) {
  if (a->log && !a->db) return;
  const int32_t shown = CountShownLabels(s, map, *a, linearDecimals, *labelPixels);
  AxisTicks b;
  if (TakeLabelFallback(shown, [&] {
        b = ChooseTicks(s, map, log, db, factor, tickPixels, close, true, labelRoom);
        return CountShownLabels(s, map, b, linearDecimals, close);
      })) {
    *a = b;
    *labelPixels = close;
  }
}

// One label tells no scale: where the label step of *a (its labels
// labelPixels apart) still shows fewer than two labels, the labels of its
// end ticks take their place when those lie `apart` pixels from each other
// (closer than labelPixels: two labels that do not touch); on a log axis
// the end labels that ShowLogEndLabels adds keep `apart` from the others.
void PreferEndTickLabels(const SubplotScale& s, int map, int32_t linearDecimals,
                         double labelPixels, double apart, AxisTicks* a) {
  if (!a->ok) return;
  const int32_t shown = CountShownLabels(s, map, *a, linearDecimals, labelPixels);
  AxisTicks b = *a;
  b.endPairPixels = apart;
  if (TakeLabelFallback(
          shown, [&] { return CountShownLabels(s, map, b, linearDecimals, labelPixels); })) {
    *a = b;
  }
}

// The spacing the x labels of `a` need between their centres, the widest
// plus the gap, when two neighbours stand closer than that; else 0. Only
// linear steps grow with their labels: the labels of the log lists are
// short, and their ends find their own room.
double XLabelRoomNeeded(const SubplotScale& s, const AxisTicks& a, double labelPixels,
                        DrawTarget target) {
  if (a.log) return 0;
  double widest = 0;
  double closest = INFINITY;
  double previous = NAN;
  ForEachShownLabel(s, kMapX, a, kXLabelDecimals, labelPixels,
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

// The pixels at the right end of the x axis that its tick labels leave to
// the axis label in their row: its width, the gap, and half the width of
// a tick label centred before it.
double XAxisLabelRoom(const SubplotScale& s, DrawTarget target) {
  const int32_t n = LabelLength(s.xLabel);
  if (n == 0 || !XAxisLabelInTickRow(s) || !(s.axisScale[kMapX] > 0)) return 0;
  constexpr double kRoomBeyondLabel = 2;  // character widths
  return TickLabelWidth(s, target, s.xLabel, n) + kRoomBeyondLabel * std::fabs(s.charWidth);
}

void DrawXAxis(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  const bool log = (s->scaleFlags & kScaleLogX) != 0;
  const bool labels = LabelsWanted(*s, kPlotXLabels, target);
  const double room = labels ? XAxisLabelRoom(*s, target) : 0;
  double labelPixels = 6 * s->charWidth;
  AxisTicks a = ChooseTicks(*s, kMapX, log, false, s->scaleFactor[0], TickSpacing(*s, target),
                            labelPixels, labels, room);
  // Where six character widths leave fewer than two labels, the passes
  // below start from labels a character and the gap apart and settle where
  // their widths clear each other.
  if (labels) {
    PreferCloserLabels(*s, kMapX, log, false, s->scaleFactor[0], TickSpacing(*s, target),
                       kXLabelDecimals, (1 + kTickLabelGap) * std::fabs(s->charWidth), &a,
                       &labelPixels, room);
  }
  // Six character widths suit short labels; longer ones (ten-digit seconds)
  // take coarser label steps until the widest, plus the gap, fits. The
  // ticks stay as they are.
  for (int32_t pass = 0; labels && pass < kLabelRoomPasses; ++pass) {
    const double needed = XLabelRoomNeeded(*s, a, labelPixels, target);
    if (!(needed > labelPixels)) break;
    labelPixels = needed;
    a = ChooseTicks(*s, kMapX, log, false, s->scaleFactor[0], TickSpacing(*s, target),
                    labelPixels, labels, room);
  }
  // Still fewer than two: the end ticks, where their labels clear each other.
  if (labels) PreferEndTickLabels(*s, kMapX, kXLabelDecimals, labelPixels, labelPixels, &a);
  const double minor = ShortTickLength(*s, target), major = TickLength(*s, target);
  ForEachMinor(a, [&](double t) { DrawXTick(*s, TickToData(a, t), minor, style, target); });
  ForEachMajor(a, [&](double t) { DrawXTick(*s, TickToData(a, t), major, style, target); });
  if (!labels) return;
  ForEachShownLabel(*s, kMapX, a, kXLabelDecimals, labelPixels,
                    [&](double data, const char* text, int32_t n) {
                      DrawXLabel(*s, data, text, n, target);
                    });
  DrawXAxisLabel(*s, target);
}

void DrawYAxis(SubplotScale* s, const YAxis& y, int sides, const PlotStyle& style,
               DrawTarget target) {
  const bool labels = LabelsWanted(*s, y.autoLabels, target);
  double labelPixels = 2 * std::fabs(s->charHeight);
  AxisTicks a = ChooseTicks(*s, y.map, y.log, y.db, s->scaleFactor[1], TickSpacing(*s, target),
                            labelPixels, labels);
  // Where two character heights leave fewer than two labels, they stand a
  // height and the gap apart.
  if (labels) {
    PreferCloserLabels(*s, y.map, y.log, y.db, s->scaleFactor[1], TickSpacing(*s, target),
                       kYLabelDecimals,
                       std::fabs(s->charHeight) + kTickLabelGap * std::fabs(s->charWidth), &a,
                       &labelPixels);
    // Still fewer than two (a text size whose rows fall a few pixels short
    // of that gap, as on a page): the end ticks, one text height apart at
    // least, so that their labels do not touch.
    PreferEndTickLabels(*s, y.map, kYLabelDecimals, labelPixels, std::fabs(s->charHeight), &a);
  }
  const double minor = ShortTickLength(*s, target), major = TickLength(*s, target);
  ForEachMinor(a, [&](double t) {
    DrawYTick(*s, y.map, TickToData(a, t), minor, sides, style, target);
  });
  ForEachMajor(a, [&](double t) {
    DrawYTick(*s, y.map, TickToData(a, t), major, sides, style, target);
  });
  if (!labels) return;
  ForEachShownLabel(*s, y.map, a, LeastDecimals(a, kYLabelDecimals), labelPixels,
                    [&](double data, const char* text, int32_t n) {
                      DrawYLabel(*s, y, data, text, n, target);
                    });
  DrawYAxisLabel(*s, y, target);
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
                       [&](double v, const char* text, int32_t n) {
                         DrawXLabel(*s, v / fx, text, n, target);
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
                       [&](double v, const char* text, int32_t n) {
                         DrawYLabel(*s, y, v / fy, text, n, target);
                       });
  }
}

}  // namespace

double MapToPixel(const SubplotScale& s, int map, double v) {
  const bool log = (s.scaleFlags & kLogBitsOfMap[map]) != 0;
  return s.axisScale[map] * (log ? std::log(v) : v) + s.axisOffset[map];
}

void VisibleMapRange(const SubplotScale& s, int map, double* lo, double* hi) {
  const bool log = (s.scaleFlags & kLogBitsOfMap[map]) != 0;
  const double p0 = map == kMapX ? s.frame[0] : s.frame[3];
  const double p1 = map == kMapX ? s.frame[1] : s.frame[2];
  const double u0 = (p0 - s.axisOffset[map]) / s.axisScale[map];
  const double u1 = (p1 - s.axisOffset[map]) / s.axisScale[map];
  *lo = log ? std::exp(u0) : u0;
  *hi = log ? std::exp(u1) : u1;
}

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
  if (s->plotFlags & kPlotXTicks) DrawXAxis(s, frameStyle, target);
  if (s->plotFlags & kPlotYTicks) {
    DrawYAxis(s, MainYAxis(*s), s->hasAltScale ? 1 : 3, frameStyle, target);
  }
  if (s->hasAltScale && (s->plotFlags & kPlotZTicks)) {
    DrawYAxis(s, AltYAxis(*s), 2, frameStyle, target);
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
    DrawXAxisLabel(*s, target);
  } else {
    DrawYAxisLabel(*s, y, target);
  }
}

void DrawGridLines(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  const uint8_t selected = s->altScaleSelected;
  SelectSubplotYAxis(s, false);
  const Edges e = FrameEdges(*s);
  const double ch = std::fabs(s->charHeight);
  if (s->polar) {
    if (s->plotFlags & kPlotXGrid) {
      for (int k = 0; k < 12; ++k) {
        const double angle = k * M_PI / 12;
        DrawLineThroughFrame(*s, -std::sin(angle), std::cos(angle), 0, style, target);
      }
    }
    if ((s->plotFlags & kPlotYGrid) && OutputDrawsEllipses(target)) {
      double xmin, xmax, ymin, ymax;
      VisibleMapRange(*s, kMapX, &xmin, &xmax);
      VisibleMapRange(*s, kMapY, &ymin, &ymax);
      const double f = s->scaleFactor[1] == 0 ? 1 : s->scaleFactor[1];
      const double R = std::sqrt(std::fmax(xmin * xmin, xmax * xmax) +
                                 std::fmax(ymin * ymin, ymax * ymax));
      const double scale = std::fabs(s->axisScale[kMapX]);
      LinearTicks t;
      if (scale > 0 && LinearTickStep(0, R * f, R * f, TickSpacing(*s, target) / scale * f,
                                      TickSpacing(*s, target) / scale * f, false, &t)) {
        for (int32_t k = 1; k < kMaxTicks && k * t.minorStep < R * f; ++k) {
          DrawDataCircle(*s, 0, 0, k * t.minorStep / f, style, target);
        }
      }
    }
    s->altScaleSelected = selected;
    return;
  }
  if (s->plotFlags & kPlotXGrid) {
    const AxisTicks a = ChooseTicks(*s, kMapX, (s->scaleFlags & kScaleLogX) != 0, false,
                                    s->scaleFactor[0], TickSpacing(*s, target),
                                    6 * s->charWidth, false);
    ForEachMinor(a, [&](double t) {
      const double px = MapToPixel(*s, kMapX, TickToData(a, t));
      Segment(target, px, e.bottom, px, e.top, style);
    });
  }
  if (s->plotFlags & kPlotYGrid) {
    const YAxis y = MainYAxis(*s);
    const AxisTicks a = ChooseTicks(*s, kMapY, y.log, y.db, s->scaleFactor[1],
                                    TickSpacing(*s, target), 2 * ch, false);
    ForEachMinor(a, [&](double t) {
      const double py = MapToPixel(*s, kMapY, TickToData(a, t));
      Segment(target, e.left, py, e.right, py, style);
    });
  }
  s->altScaleSelected = selected;
}

void DrawPolarAxes(SubplotScale* s, const PlotStyle& style, DrawTarget target) {
  if (!s->polar) return;
  if (s->plotFlags & kPlotXTicks) {
    DrawHorizontalDataLine(*s, 0, style, target);
    DrawVerticalDataLine(*s, 0, style, target);
  }
  if ((s->plotFlags & kPlotYTicks) && !(s->plotFlags & kPlotYGrid) && OutputDrawsEllipses(target)) {
    double xmin, xmax, ymin, ymax;
    VisibleMapRange(*s, kMapX, &xmin, &xmax);
    VisibleMapRange(*s, kMapY, &ymin, &ymax);
    const double R = std::fmax(std::fabs(xmax), std::fabs(ymax));
    const double f = s->scaleFactor[1] == 0 ? 1 : s->scaleFactor[1];
    const double sx = std::fabs(s->axisScale[kMapX]);
    const double sy = std::fabs(s->axisScale[kMapY]);
    if (!(sx > 0) || !(sy > 0)) return;
    const double spacing =
        xmax <= ymax ? 2 * std::fabs(s->charHeight) / sy * f : 6 * s->charWidth / sx * f;
    LinearTicks t;
    if (!LinearTickStep(0, R * f, R * f, TickSpacing(*s, target) / sx * f, spacing, true, &t)) {
      return;
    }
    const double radius = std::floor(R * f / t.labelStep) * t.labelStep;
    if (radius > 0) DrawDataCircle(*s, 0, 0, radius / f, style, target);
  }
}

void DrawUnitCircle(const SubplotScale& s, const PlotStyle& style, DrawTarget target) {
  if (s.scaleFlags & (kScaleLogX | kScaleLogY)) return;
  DrawDataCircle(s, 0, 0, 1, style, target);
}

void DrawDataCircle(const SubplotScale& s, double cx, double cy, double r, const PlotStyle& style,
                    DrawTarget target) {
  if (!OutputDrawsEllipses(target)) return;
  double px = 0, py = 0, rx = 0, ry = 0;
  DataToPixel(&s, &cx, &cy, nullptr, 1, &px, &py, nullptr);
  DataDeltaToPixel(&s, &r, &r, 1, &rx, &ry);
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(rx) || !std::isfinite(ry)) return;
  (void)OutputEllipse(target, px, py, std::fabs(rx), std::fabs(ry), style);
}

void DrawHorizontalDataLine(const SubplotScale& s, double y, const PlotStyle& style,
                            DrawTarget target) {
  double py = 0;
  DataToPixel(&s, nullptr, &y, nullptr, 1, nullptr, &py, nullptr);
  if (!std::isfinite(py)) return;
  Segment(target, s.frame[0], py, s.frame[1], py, style);
}

void DrawVerticalDataLine(const SubplotScale& s, double x, const PlotStyle& style,
                          DrawTarget target) {
  double px = 0;
  DataToPixel(&s, &x, nullptr, nullptr, 1, &px, nullptr, nullptr);
  if (!std::isfinite(px)) return;
  Segment(target, px, s.frame[3], px, s.frame[2], style);
}

void DrawLineThroughFrame(const SubplotScale& s, double a, double b, double c,
                          const PlotStyle& style, DrawTarget target) {
  if (s.scaleFlags & (kScaleLogX | kScaleLogY | kScaleDbX | kScaleDbY)) return;
  double x[2], y[2];
  if (std::fabs(b) <= std::fabs(a)) {
    if (a == 0) return;
    VisibleMapRange(s, ActiveYMap(&s), &y[0], &y[1]);
    for (int i = 0; i < 2; ++i) x[i] = (c - b * y[i]) / a;
  } else {
    VisibleMapRange(s, kMapX, &x[0], &x[1]);
    for (int i = 0; i < 2; ++i) y[i] = (c - a * x[i]) / b;
  }
  double px[2], py[2];
  DataToPixel(&s, x, y, nullptr, 2, px, py, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (!std::isfinite(px[i]) || !std::isfinite(py[i])) return;
  }
  OutputPolyline(target, px, py, 2, style);
}

}  // namespace qel
