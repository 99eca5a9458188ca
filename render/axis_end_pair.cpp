// The search for an axis's end pair: two labels of a row of ticks that
// fit the label row and read as a step of the 1-2-5 series, else an
// anchored row's anchor beside a tick or two differences with the anchor
// as the axis's offset; kept in the paint's memo under a key of all it
// reads.
#include "render/axis_end_pair.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "render/axes_layout_memo.h"
#include "render/label_fallbacks.h"
#include "render/tick_steps.h"

namespace qel {

using namespace axis_row;

// Two labels tell a scale by their difference: the pair of linear ticks
// `step` apart within [*first, *last] whose difference is the largest of
// the 1-2-5 series (a whole number of steps), the first at a multiple of
// it where the pair fits so, else at *first ("2 12", not "2 18"). False,
// the ends unchanged, where no such pair lies `apart` pixels apart.
bool RoundEndPair(const SubplotScale& s, int map, const AxisTicks& a, double step, double apart,
                  double* first, double* last) {
  const double span = *last - *first;
  if (!(step > 0) || !(span >= step * (1 - 1e-9)) || (a.log && !a.db)) return false;
  constexpr double kSlack = 1e-9;  // steps computed a hair off
  const double decade = std::pow(10.0, std::floor(std::log10(span) + kSlack));
  for (double d = decade * 10; d >= step * (1 - kSlack); d = FinerStep(d)) {
    const double steps = d / step;
    if (!(d <= span * (1 + kSlack)) || std::fabs(steps - std::round(steps)) > 1e-6) continue;
    double from = std::ceil(*first / d - kSlack) * d;
    if (!(from + d <= *last + span * kSlack)) from = *first;
    const double pixels = std::fabs(MapToPixel(s, map, TickToData(a, from + d)) -
                                    MapToPixel(s, map, TickToData(a, from)));
    if (!(pixels >= apart)) return false;
    *first = SnapToZero(from, step);
    *last = SnapToZero(from + d, step);
    return true;
  }
  return false;
}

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
    TickEnds ends = FindTickEnds(s, map, a, minor);
    // Linear ends only as a pair of a 1-2-5 difference.
    if (!TooFewLabels(ends.count) && EndsApart(s, map, a, ends) >= apart &&
        ((a.log && !a.db) || RoundEndPair(s, map, a, ends.step, apart, &ends.first, &ends.last))) {
      *pair = ends;
      return true;
    }
  }
  return false;
}

namespace {

// Calls visit(d) for the differences d of the series 1, 2, 2.5, 5 times a
// power of ten that are whole numbers of ticks `step` apart and no wider
// than `span`, widest first, until visit returns true. Returns whether one
// did.
template <typename Visit>
bool ForEachSeriesDifference(double step, double span, Visit visit) {
  constexpr double kSlack = 1e-9;  // steps computed a hair off
  for (double p = std::pow(10.0, std::floor(std::log10(span) + kSlack));
       p >= step / 10 * (1 - kSlack); p /= 10) {
    for (const double m : {5.0, 2.5, 2.0, 1.0}) {
      const double d = m * p;
      const double steps = d / step;
      if (!(d <= span * (1 + kSlack)) || !(steps >= 1 - kSlack) ||
          std::fabs(steps - std::round(steps)) > 1e-6) {
        continue;
      }
      if (visit(d)) return true;
    }
  }
  return false;
}

// Calls visit(t0, t1) for the pairs of linear ticks `step` apart within
// [first, last] whose difference is a whole number of steps of the series
// 1, 2, 2.5, 5 times a power of ten, widest first: first those at a
// multiple of their difference ("99.9975 100"), then those from `first`
// ("99.99715 100.00215"), then those to `last` (where the label at
// `first`, raised clear of the x labels, runs into its neighbour: "-2100
// -1600"), until visit returns true. Returns whether one did.
template <typename Visit>
bool ForEachRoundPair(double step, double first, double last, Visit visit) {
  const double span = last - first;
  constexpr double kSlack = 1e-9;  // steps computed a hair off
  if (!(step > 0) || !(span >= step * (1 - kSlack))) return false;
  enum class From { kMultiple, kFirst, kLast };
  for (const From at : {From::kMultiple, From::kFirst, From::kLast}) {
    if (ForEachSeriesDifference(step, span, [&](double d) {
          double from = first;
          if (at == From::kMultiple) {
            from = std::ceil(first / d - kSlack) * d;
            if (!(from + d <= last + span * kSlack)) return false;
          } else if (at == From::kLast) {
            // A whole number of steps from `first`: the ticks' own values.
            from = first + std::round((last - d - first) / step) * step;
            if (!(from > first + step / 2)) return false;
          }
          return visit(SnapToZero(from, step), SnapToZero(from + d, step));
        })) {
      return true;
    }
  }
  return false;
}

// Places an axis's offset beside the pair of differences `pair` within
// the subplot, so that it is not cut at the window's edge nor run into
// the subplot beside it or the pair. The x offset stands right-aligned at
// the frame's right edge in the row under the x labels; a short subplot,
// which has no such row, begins its row of x labels with it instead, left
// of the frame and of the first label ("1.7e9  -5e-5 +5e-5"). The y
// offset stands aligned as the y labels above their column, in the row
// nearest the frame, with the rows above it (LabelRow.rowsAbove) still
// inside the subplot; where they are not, the rows come down, at most
// until the offset sits on the frame's top edge, clear of the labels of
// the pair. False where it has no place.
bool PlaceOffset(const SubplotScale& s, const LabelRow& row, DrawTarget target, const char* text,
                 int32_t n, const EndLabelPair& pair, OffsetPlace* place) {
  constexpr double kSlack = 0.5;  // pixels
  const Edges e = FrameEdges(s);
  const double outerTop = std::fmin(s.outerRect[2], s.outerRect[3]);
  const double outerBottom = std::fmax(s.outerRect[2], s.outerRect[3]);
  auto within = [&](double y) { return y >= outerTop - kSlack && y <= outerBottom + kSlack; };
  if (row.x) {
    const double below = e.bottom + (kXTickLabelGap + 1) * s.charHeight;
    if (within(below + s.charHeight) &&
        LabelFitsAcross(s, target, text, n, e.right, 1)) {
      *place = {e.right, below, kTextRight | kTextTop, true};
      return true;
    }
    double start = std::fmin(e.left, e.right);
    for (int k = 0; k < 2; ++k) {
      const double w = TickLabelWidth(s, target, pair.text[k], pair.n[k]);
      start = std::fmin(start, MapToPixel(s, kMapX, pair.data[k]) - w / 2);
    }
    const double x = start - kTickLabelGap * std::fabs(s.charWidth);
    if (!LabelFitsAcross(s, target, text, n, x, 1)) return false;
    *place = {x, e.bottom + kXTickLabelGap * s.charHeight, kTextRight | kTextTop, false};
    return true;
  }
  if (!LabelFitsAcross(s, target, text, n, YLabelX(s, row), row.alternate ? 0 : 1)) return false;
  const double h = std::fabs(s.charHeight);
  const double down = Sign(e.bottom - e.top);
  // The offset's lower side (kTextBottom), lowered as the rows above it
  // need: clear of the pair's labels, a text height between centres.
  // Where the rows above do not fit with it, it stands alone.
  for (const int32_t above : {row.rowsAbove, 0}) {
    const double bottom = YAxisRowsBottom(s, 1 + above);
    if (!within(bottom - down * (1 + above) * h)) continue;
    bool clear = true;
    for (int k = 0; k < 2; ++k) {
      const double py = MapToPixel(s, row.map, pair.data[k]);
      clear = clear && !(std::fabs(py - (bottom - down * h / 2)) < h - kSlack);
    }
    if (!clear) continue;
    *place = {YLabelX(s, row), bottom, (row.alternate ? kTextLeft : kTextRight) | kTextBottom,
              false, above < row.rowsAbove};
    return true;
  }
  return false;
}

// Finer steps tried for an end pair below the minor step: enough to go
// from a minor step of ticks 10 pixels apart to labels a pixel apart.
constexpr int32_t kFinerEndPairSteps = 6;

// The most ticks a row tried for an end pair holds: its ticks stand in a
// buffer of this size on the search's frame. The axis's own rows stay
// well within it: LinearTickStep's minor step is at least a fiftieth of a
// major step that is at least a tenth of the range (501 ticks at most),
// and decade ticks every so many decades span the doubles' 616 decades.
// A finer row, each step up to 2.5 times finer than the last, would not:
// the finer steps stop before the first whose row has more
// ((hi - lo) / step + 1 > kEndPairRowTicks: labels a fraction of a pixel
// apart on any frame), and the finer log lists before the first whose
// row does not fit. A row that overfills the buffer is not tried.
constexpr int32_t kEndPairRowTicks = 1024;

// One row of ticks as the end pair rungs read it: the ticks below the
// label limit, in order, their step (0 on log axes) and decimals, the
// row's forms, and the first and the last tick whose label fits. The
// pair found is written to *pair.
struct EndPairRow {
  const SubplotScale& s;
  const LabelRow& row;
  const AxisTicks& a;
  DrawTarget target;
  bool log;
  const double* ticks;
  int32_t count;
  double step;
  int32_t decimals;
  // Each label alone, or anchored as in the whole row; the anchored form
  // of the row.
  AxisLabelFormat rowFormat;
  AxisLabelFormat anchoredFormat;
  double ends[2];
  EndLabelPair* pair;
};

// Writes the pair of ticks t0 and t1: true where both fit and do not
// touch.
bool WriteRowPair(const EndPairRow& r, double t0, double t1, bool anchored) {
  EndLabelPair* pair = r.pair;
  const double ticks[2] = {t0, t1};
  const AxisLabelFormat format = ChooseAxisLabelFormat(
      [&](auto note) {
        for (double t : ticks) note(SnapToZero(t, r.step), r.step, r.decimals);
      },
      anchored);
  for (int k = 0; k < 2; ++k) {
    pair->data[k] = TickToData(r.a, ticks[k]);
    pair->ticks[k] = ticks[k];
    pair->n[k] = FormatAxisLabel(format, SnapToZero(ticks[k], r.step), r.step, r.decimals,
                                 pair->text[k]);
    if (!LabelFits(r.s, r.row, r.target, pair->data[k], pair->text[k], pair->n[k])) return false;
  }
  return LabelsApart(r.s, r.row, r.target, pair->data[0], pair->text[0], pair->n[0],
                     pair->data[1], pair->text[1], pair->n[1]);
}

// Linear labels: a pair of a 1-2-5 difference within the fitting ends,
// anchored where written whole it does not read.
bool WriteRoundPair(const EndPairRow& r, double t0, double t1) {
  return WriteRowPair(r, t0, t1, r.a.anchored) || WriteRowPair(r, t0, t1, true);
}

// An anchored row's anchor (its roundest tick, "1.7e9") beside the
// fitting tick farthest above it whose label keeps clear of it, else the
// farthest below: with `round`, the ticks a difference of the 1-2-5
// series from it ("100 +5e-4"), else any ("1.7e9 +8e-5"). The second
// label writes its own difference, where the ends themselves need the
// anchor written whole.
bool WriteAnchorPair(const EndPairRow& r, bool round) {
  const AxisLabelFormat& format = r.anchoredFormat;
  if (r.log || format.form != LabelForm::kAnchored) return false;
  const SubplotScale& s = r.s;
  const double step = r.step;
  const double anchor = format.anchor;
  char anchorText[kTickLabelBytes];
  const int32_t anchorN = FormatAxisLabel(format, anchor, step, r.decimals, anchorText);
  const double anchorData = TickToData(r.a, anchor);
  if (!LabelFits(s, r.row, r.target, anchorData, anchorText, anchorN)) return false;
  // Whether tick t, on the side of the anchor `above` or below it, can
  // stand beside it.
  auto clears = [&](double t, bool above) {
    const double v = SnapToZero(t, step);
    if (v == anchor || (v > anchor) != above ||
        (round && !OnStepSeries(std::fabs(v - anchor))) ||
        !LabelMayFit(s, r.row, TickToData(r.a, t))) {
      return false;
    }
    char text[kTickLabelBytes];
    const int32_t n = FormatAxisLabel(format, v, step, r.decimals, text);
    return LabelFits(s, r.row, r.target, TickToData(r.a, t), text, n) &&
           LabelsApart(s, r.row, r.target, anchorData, anchorText, anchorN, TickToData(r.a, t),
                       text, n);
  };
  // The farthest is the first that clears from the row's end.
  double best = NAN;
  for (int32_t k = r.count; k-- > 0 && std::isnan(best);) {
    if (clears(r.ticks[k], true)) best = r.ticks[k];
  }
  for (int32_t k = 0; k < r.count && std::isnan(best); ++k) {
    if (clears(r.ticks[k], false)) best = r.ticks[k];
  }
  if (std::isnan(best)) return false;
  EndLabelPair* pair = r.pair;
  const double farthest = std::fabs(SnapToZero(best, step) - anchor);
  pair->uneven = !OnStepSeries(farthest);
  const double ticks[2] = {std::fmin(anchor, best), std::fmax(anchor, best)};
  for (int k = 0; k < 2; ++k) {
    pair->data[k] = TickToData(r.a, ticks[k]);
    pair->ticks[k] = ticks[k];
    pair->n[k] = FormatAxisLabel(format, SnapToZero(ticks[k], step), step, r.decimals,
                                 pair->text[k]);
  }
  return true;
}

// The anchored row's labels of ticks t0 and t1, both differences, with
// the anchor as the axis's offset: true where both fit, do not touch, and
// leave the offset its place.
bool WriteOffsetPair(const EndPairRow& r, double t0, double t1) {
  EndLabelPair* pair = r.pair;
  const double anchor = r.anchoredFormat.anchor;
  const double ticks[2] = {t0, t1};
  for (int k = 0; k < 2; ++k) {
    const double v = SnapToZero(ticks[k], r.step);
    if (!(std::fabs(v - anchor) >= 0.5 * r.step)) return false;
    pair->data[k] = TickToData(r.a, ticks[k]);
    pair->ticks[k] = ticks[k];
    pair->n[k] = FormatAxisLabel(r.anchoredFormat, v, r.step, r.decimals, pair->text[k]);
    if (!LabelFits(r.s, r.row, r.target, pair->data[k], pair->text[k], pair->n[k])) return false;
  }
  if (!LabelsApart(r.s, r.row, r.target, pair->data[0], pair->text[0], pair->n[0], pair->data[1],
                   pair->text[1], pair->n[1])) {
    return false;
  }
  pair->offsetN =
      FormatAxisLabel(r.anchoredFormat, anchor, r.step, r.decimals, pair->offsetText);
  return PlaceOffset(r.s, r.row, r.target, pair->offsetText, pair->offsetN, *pair,
                     &pair->offsetAt);
}

// The rungs of the end pair search, one function each, in the ladder's
// order: each seeks its pair in one row and answers whether it found it.

// kWidestEndPair: the pair of the widest 1-2-5 difference within the
// fitting ends (on a log axis, the fitting ends).
bool WidestEndPairRung(const EndPairRow& r) {
  double round[2] = {r.ends[0], r.ends[1]};
  if (!r.log && RoundEndPair(r.s, r.row.map, r.a, r.step, 0, &round[0], &round[1]) &&
      WriteRoundPair(r, round[0], round[1])) {
    return true;
  }
  return r.log && WriteRowPair(r, r.ends[0], r.ends[1], r.a.anchored);
}

// kAnyRoundEndPair, where the widest does not read in any row: every
// narrower pair of the series, 2.5 too ("99.9975 100" where "99.998 100"
// touch), written whole or anchored.
bool AnyRoundEndPairRung(const EndPairRow& r) {
  if (r.log) return WidestEndPairRung(r);
  return ForEachRoundPair(r.step, r.ends[0], r.ends[1],
                          [&](double t0, double t1) { return WriteRoundPair(r, t0, t1); });
}

// kRoundAnchorPair, where none reads: an anchored row's anchor beside a
// tick a difference of the series from it.
bool RoundAnchorPairRung(const EndPairRow& r) { return WriteAnchorPair(r, true); }

// kOffsetPair, where the anchor has no such neighbour: two differences of
// the series with the anchor written at the axis's end ("-5e-5 +5e-5
// 1.7e9"). The differences d of the series, whole steps, widest first:
// the ticks d either side of the anchor, else d and 2d on one side of it
// (their differences, with the anchor's 0 among them, step by d).
bool OffsetPairRung(const EndPairRow& r) {
  if (r.log || r.anchoredFormat.form != LabelForm::kAnchored) return false;
  const double anchor = r.anchoredFormat.anchor;
  const double step = r.step;
  // The candidates are whole steps from the anchor, a tick, but computed
  // apart from the row's ticks: within half a step of an end they are that
  // end (a step of 1e-5 at 1.7e9 is forty units in the last place).
  auto within = [&](double t) { return t >= r.ends[0] - step / 2 && t <= r.ends[1] + step / 2; };
  if (ForEachSeriesDifference(step, r.ends[1] - r.ends[0], [&](double d) {
        const double candidates[3][2] = {
            {anchor - d, anchor + d}, {anchor + d, anchor + 2 * d}, {anchor - 2 * d, anchor - d}};
        for (const auto& c : candidates) {
          if (within(c[0]) && within(c[1]) && WriteOffsetPair(r, c[0], c[1])) return true;
        }
        return false;
      })) {
    return true;
  }
  r.pair->offsetN = 0;
  return false;
}

// kLooseEndPair, where none reads either: the widest pair, else the
// fitting ends themselves, else the anchor beside any tick.
bool LooseEndPairRung(const EndPairRow& r) {
  if (WidestEndPairRung(r)) return true;
  if (r.log) return false;
  if (WriteRowPair(r, r.ends[0], r.ends[1], r.a.anchored)) {
    r.pair->uneven =
        !OnStepSeries(SnapToZero(r.ends[1], r.step) - SnapToZero(r.ends[0], r.step));
    return true;
  }
  return WriteAnchorPair(r, false);
}

// How an end pair rung reads a row's labels: in the row's form; fitting
// written whole or anchored (on linear rows); or in the row's anchored
// form whatever the row's (on linear rows).
enum class EndPairForm : uint8_t { kRowForm, kEitherForm, kAnchorForm };

// An end pair rung and how it reads a row.
struct EndPairRung {
  EndPairForm form;
  bool (*seek)(const EndPairRow& r);
};

// What the rungs find alike in a linear row (0 the major ticks, 1 the
// minor, then the finer steps): its anchored format, and the ends of its
// fitting labels in the row's form alone and (1) in either form.
struct RowFound {
  bool formatKnown = false;
  AxisLabelFormat anchored;
  bool scanned[2] = {false, false};
  bool fit[2] = {false, false};
  double ends[2][2] = {};
};

// The end pair search of one axis: what it reads, and the rows it has
// read. The ticks of the row tried below the label limit stand in one
// buffer for every row.
struct EndPairSearch {
  // The buffer is left as it is: each row fills what it reads.
  EndPairSearch(const SubplotScale& scale, const LabelRow& labelRow, const AxisTicks& ticks,
                int32_t least, DrawTarget to, EndLabelPair* found)
      : s(scale),
        row(labelRow),
        a(ticks),
        leastDecimals(least),
        target(to),
        pair(found),
        log(ticks.log && !ticks.db) {}
  const SubplotScale& s;
  const LabelRow& row;
  const AxisTicks& a;
  int32_t leastDecimals;
  DrawTarget target;
  EndLabelPair* pair;
  bool log;
  double rowTicks[kEndPairRowTicks];
  int32_t rowCount = 0;
  // Whether the last row tried overfilled rowTicks (kEndPairRowTicks).
  bool rowOverfilled = false;
  RowFound rows[2 + kFinerEndPairSteps];
};

// Tries the ticks that forEach(visit) visits, `step` apart (0 on log
// axes), for the pair of `rung`. rowIndex: the row's in search->rows, or
// -1 (log rows, each tried once).
template <typename ForEach>
bool TryEndPairRow(EndPairSearch* search, int32_t rowIndex, double step, ForEach forEach,
                   const EndPairRung& rung) {
  const SubplotScale& s = search->s;
  const LabelRow& row = search->row;
  const AxisTicks& a = search->a;
  const DrawTarget target = search->target;
  const bool log = search->log;
  RowFound* known = rowIndex >= 0 ? &search->rows[rowIndex] : nullptr;
  double* rowTicks = search->rowTicks;
  int32_t& rowCount = search->rowCount;
  rowCount = 0;
  search->rowOverfilled = false;
  forEach([&](double t) {
    if (!(t < a.labelLimit)) return;
    if (rowCount < kEndPairRowTicks) {
      rowTicks[rowCount++] = t;
    } else {
      search->rowOverfilled = true;
    }
  });
  if (search->rowOverfilled) return false;
  const int32_t leastDecimals = search->leastDecimals;
  EndPairRow r{s,
               row,
               a,
               target,
               log,
               rowTicks,
               rowCount,
               step,
               log ? leastDecimals : LabelDecimals(leastDecimals, step, a.lo, a.hi),
               {},
               {},
               {0, 0},
               search->pair};
  const int32_t decimals = r.decimals;
  int32_t found = 0;
  // For kAny, whose pairs may be written anchored, either form ("+1e-3"
  // fits at the end of a row where "100.001" does not).
  const bool eitherForm = rung.form == EndPairForm::kEitherForm && !log;
  if (a.anchored || eitherForm || (rung.form == EndPairForm::kAnchorForm && !log)) {
    if (known != nullptr && known->formatKnown) {
      r.anchoredFormat = known->anchored;
    } else {
      r.anchoredFormat = ChooseAxisLabelFormat(
          [&](auto note) {
            for (int32_t k = 0; k < rowCount; ++k) {
              note(SnapToZero(rowTicks[k], step), step, decimals);
            }
          },
          true);
      if (known != nullptr) {
        known->anchored = r.anchoredFormat;
        known->formatKnown = true;
      }
    }
    if (a.anchored) r.rowFormat = r.anchoredFormat;
  }
  auto fitsAt = [&](double t) {
    if (!LabelMayFit(s, row, TickToData(a, t))) return false;
    auto fits = [&](const AxisLabelFormat& format) {
      char text[kTickLabelBytes];
      const int32_t n = FormatAxisLabel(format, SnapToZero(t, step), step, decimals, text);
      return LabelFits(s, row, target, TickToData(a, t), text, n);
    };
    return fits(r.rowFormat) || (eitherForm && fits(r.anchoredFormat));
  };
  // The first and the last tick whose label fits, each sought from its
  // end of the row.
  if (known != nullptr && known->scanned[eitherForm]) {
    if (known->fit[eitherForm]) {
      found = kLeastLabels;
      r.ends[0] = known->ends[eitherForm][0];
      r.ends[1] = known->ends[eitherForm][1];
    }
  } else {
    const int32_t count = rowCount;
    int32_t firstAt = 0;
    while (firstAt < count && !fitsAt(rowTicks[firstAt])) ++firstAt;
    int32_t lastAt = count;
    while (lastAt > firstAt + 1 && !fitsAt(rowTicks[lastAt - 1])) --lastAt;
    if (lastAt > firstAt + 1) {
      found = kLeastLabels;
      r.ends[0] = rowTicks[firstAt];
      r.ends[1] = rowTicks[lastAt - 1];
    }
    if (known != nullptr) {
      known->scanned[eitherForm] = true;
      known->fit[eitherForm] = found > 0;
      known->ends[eitherForm][0] = r.ends[0];
      known->ends[eitherForm][1] = r.ends[1];
    }
  }
  if (TooFewLabels(found)) return false;
  search->pair->uneven = false;
  search->pair->finerRow = false;
  search->pair->offsetN = 0;
  return rung.seek(r);
}

// Tries the rows of the search for the pair of `rung`, coarsest first:
// the major ticks, the minor ticks (which span more of the axis), then
// finer steps (finer log lists), whose ends lie nearer the axis's ends.
bool TryEndPairRows(EndPairSearch* search, const EndPairRung& rung) {
  const AxisTicks& a = search->a;
  const bool log = search->log;
  const double majorStep = log ? 0 : a.linear.majorStep;
  const double minorStep = log ? 0 : a.linear.minorStep;
  const int32_t majorRow = log ? -1 : 0, minorRow = log ? -1 : 1;
  if (TryEndPairRow(search, majorRow, majorStep, [&](auto visit) { ForEachMajor(a, visit); },
                    rung) ||
      TryEndPairRow(search, minorRow, minorStep, [&](auto visit) { ForEachMinor(a, visit); },
                    rung)) {
    return true;
  }
  if (log) {
    if (a.logs.tickDecades > 0) return false;
    for (int32_t list = a.logs.minorList + 1; list < kLogTickListCount; ++list) {
      if (TryEndPairRow(
              search, -1, 0,
              [&](auto visit) {
                ForEachLogTick(list, false, a.logs.startDecade, a.lo, a.hi, visit);
              },
              rung)) {
        search->pair->finerRow = true;
        return true;
      }
      // The finer lists hold more ticks still.
      if (search->rowOverfilled) break;
    }
    return false;
  }
  double step = minorStep;
  for (int32_t k = 0; k < kFinerEndPairSteps && step > 0; ++k) {
    step = FinerStep(step);
    // Clamped: the rows finer still would overfill rowTicks.
    if (!((a.hi - a.lo) / step + 1 <= kEndPairRowTicks)) break;
    if (TryEndPairRow(
            search, 2 + k, step,
            [&](auto visit) {
              ForEachLinearTick(std::ceil(a.lo / step) * step, step, a.lo, a.hi, visit);
            },
            rung)) {
      search->pair->finerRow = true;
      return true;
    }
  }
  return false;
}

// The end pair rungs as their table's walk offers them: each tries the
// rows of the search (EndPairSeek) and writes the pair it finds into the
// search's; the walk carries from rung to rung only which rows are sought
// (EndPairWalk).
struct EndPairSeek {
  EndPairSearch* search;
};
struct EndPairWalk {
  bool linear;
};
template <bool (*Seek)(const EndPairRow&), EndPairForm Form>
int32_t EndPairRungOffer(const EndPairSeek& r, int32_t, EndPairWalk*) {
  return TryEndPairRows(r.search, EndPairRung{Form, Seek}) ? kLeastLabels : 0;
}
// On a log axis the rungs after the widest find nothing it does not
// (their pairs are linear differences or anchored): it alone is offered.
bool LinearRows(const EndPairWalk& w) { return w.linear; }

// The end pair search's order, written once: alternatives, the first
// that finds a pair ends the search.
constexpr TableRung<EndPairSeek, EndPairWalk> kEndPairRungs[] = {
    {LabelFallback::kWidestEndPair, RungCount::kPlanned, kXYRung, nullptr,
     EndPairRungOffer<WidestEndPairRung, EndPairForm::kRowForm>, nullptr},
    {LabelFallback::kAnyRoundEndPair, RungCount::kPlanned, kXYRung, LinearRows,
     EndPairRungOffer<AnyRoundEndPairRung, EndPairForm::kEitherForm>, nullptr},
    {LabelFallback::kRoundAnchorPair, RungCount::kPlanned, kXYRung, LinearRows,
     EndPairRungOffer<RoundAnchorPairRung, EndPairForm::kAnchorForm>, nullptr},
    {LabelFallback::kOffsetPair, RungCount::kPlanned, kXYRung, LinearRows,
     EndPairRungOffer<OffsetPairRung, EndPairForm::kAnchorForm>, nullptr},
    {LabelFallback::kLooseEndPair, RungCount::kPlanned, kXYRung, LinearRows,
     EndPairRungOffer<LooseEndPairRung, EndPairForm::kAnchorForm>, nullptr},
};

constexpr bool EndPairRungsInOrder() {
  for (size_t i = 0; i < std::size(kEndPairRungs); ++i) {
    if (static_cast<size_t>(kEndPairRungs[i].fallback) !=
        static_cast<size_t>(LabelFallback::kWidestEndPair) + i) {
      return false;
    }
  }
  return RungTableInOrder(kEndPairRungs) &&
         std::end(kEndPairRungs)[-1].fallback == LabelFallback::kLooseEndPair;
}
static_assert(EndPairRungsInOrder(), "one row per end pair rung, in the ladder's order");

// The end pair of an axis whose labels show fewer than two numbers: the
// first and the last value of a row of ticks below the label limit whose
// labels fit the label row, where the labels do not touch (LabelsApart).
// The end pair rungs (kEndPairRungs) are walked in the ladder's order,
// each over the rows of TryEndPairRows. False when none gives such a pair.
bool SeekFittingEndPair(const SubplotScale& s, const LabelRow& row, const AxisTicks& a,
                        int32_t leastDecimals, DrawTarget target, EndLabelPair* pair) {
  EndPairSearch search(s, row, a, leastDecimals, target, pair);
  EndPairWalk walk{!search.log};
  return !TooFewLabels(WalkRungTable(kEndPairRungs, LabelFallback::kWidestEndPair,
                                     LabelFallback::kLooseEndPair, kXYRung, EndPairSeek{&search},
                                     &walk, [](RungCount, const EndPairWalk&) { return 0; }));
}

// What FindFittingEndPair's search reads of a subplot whose frame's top
// left corner is (cornerX, cornerY), from that corner.
EndPairKey EndPairKeyOf(const SubplotScale& s, const LabelRow& row, const AxisTicks& a,
                        int32_t leastDecimals, DrawTarget target) {
  return {.ok = a.ok,
          .log = a.log,
          .db = a.db,
          .anchored = a.anchored,
          .factor = a.factor,
          .lo = a.lo,
          .hi = a.hi,
          .labelLimit = a.labelLimit,
          .minorStart = a.linear.minorStart,
          .minorStep = a.linear.minorStep,
          .majorStart = a.linear.majorStart,
          .majorStep = a.linear.majorStep,
          .startDecade = a.logs.startDecade,
          .minorList = a.logs.minorList,
          .majorList = a.logs.majorList,
          .tickDecades = a.logs.tickDecades,
          .map = row.map,
          .x = row.x,
          .alternate = row.alternate,
          .stopAt = row.stopAt,
          .xRowStart = row.xRowStart,
          .rowsAbove = row.rowsAbove,
          .leastDecimals = leastDecimals,
          .frame = {s.frame[0], s.frame[1], s.frame[2], s.frame[3]},
          .outerRect = {s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]},
          .axisScale = s.axisScale[row.map],
          .axisOffset = s.axisOffset[row.map],
          .charWidth = s.charWidth,
          .charHeight = s.charHeight,
          .scaleFlags = s.scaleFlags,
          .measures = OutputMeasuresText(target),
          .layoutScale = LayoutScale(*target.out)};
}

}  // namespace

// SeekFittingEndPair on the subplot moved so that its frame's top left
// corner stands at the origin, the pair's offset moved back: subplots of
// one shape (a grid of one time axis) share one search, and a search kept
// in the target's memo (AxesLayoutMemo) is taken again only for an equal
// key, everything it read being equal.
bool FindFittingEndPair(const SubplotScale& s, const LabelRow& row, const AxisTicks& a,
                        int32_t leastDecimals, DrawTarget target, EndLabelPair* pair) {
  const double cornerX = s.frame[0], cornerY = s.frame[2];
  SubplotScale moved = s;
  moved.frame[0] -= cornerX;
  moved.frame[1] -= cornerX;
  moved.frame[2] -= cornerY;
  moved.frame[3] -= cornerY;
  moved.outerRect[0] -= cornerX;
  moved.outerRect[1] -= cornerX;
  moved.outerRect[2] -= cornerY;
  moved.outerRect[3] -= cornerY;
  moved.axisOffset[kMapX] -= cornerX;
  moved.axisOffset[kMapY] -= cornerY;
  moved.axisOffset[kMapAltY] -= cornerY;
  LabelRow movedRow = row;
  movedRow.stopAt -= cornerX;
  movedRow.xRowStart -= cornerX;
  bool found = false;
  AxesLayoutMemo* memo = target.axesMemo;
  const EndPairKey key = EndPairKeyOf(moved, movedRow, a, leastDecimals, target);
  if (memo == nullptr || !memo->FindEndPair(key, &found, pair)) {
    found = SeekFittingEndPair(moved, movedRow, a, leastDecimals, target, pair);
    if (memo != nullptr) memo->KeepEndPair(key, found, *pair);
  }
  if (found) {
    pair->offsetAt.x += cornerX;
    pair->offsetAt.y += cornerY;
  }
  return found;
}

}  // namespace qel
