// Shapes and bars: each body reads its arguments in place (depth counted
// from the top), checks its space and appends its elements; the arguments
// are dropped once everything is written.
#include "plot/shapes_bars.h"

#include <algorithm>
#include <cmath>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "plot/line_plots.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A double array read in place (real part only).
struct Array {
  int32_t rows = 0;
  int32_t cols = 0;
  int64_t count = 0;
  const double* re = nullptr;
  double At(int64_t i) const { return count == 1 ? re[0] : re[i]; }
};

int ReadArray(EngineContext* ctx, int32_t depth, Array* a) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetDoubleArray(ctx, depth, &ndims, dims, &count, &re, &im); rc != 0) return rc;
  a->rows = dims[0];
  a->cols = count == 0 ? 0 : count / std::max(dims[0], 1);
  a->count = count;
  a->re = re;
  return 0;
}

// Element-wise operands: scalars or arrays of one shape. 20 otherwise.
bool SameShapeOrScalar(const Array& a, const Array& b) {
  if (a.count == 1 || b.count == 1) return true;
  return a.rows == b.rows && a.count == b.count;
}

}  // namespace

// circle.
int PlotCircles(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  nargin = args.count;
  if (nargin < 3) return kTooFewArgin;
  if (nargin > 5) return kTooManyArgin;
  // The fourth argument is the style and the fifth the id, whatever they
  // hold.
  if (nargin == 5) {
    MatrixArg idArg;
    if (!IsPlainDoubleArg(ctx, 0)) return kBadArg;
    if (int rc = ReadMatrix(ctx, 0, &idArg); rc != 0) return rc;
    if (idArg.Count() != 1) return kBadArg;
    args.id = idArg.re[0];
  }
  if (nargin >= 4) {
    if (int rc = ParseStyleArgument(&args, 4); rc != 0) return rc;
  }
  const double id = args.id;
  const PlotStyle* styles = args.styles;
  const int32_t k = args.styleCount;
  // From here the stack stays as it is until the final drop: the parsed
  // styles live in place of the style argument.
  Array x, y, r;
  if (int rc = ReadArray(ctx, nargin - 1, &x); rc != 0) return rc;
  if (int rc = ReadArray(ctx, nargin - 2, &y); rc != 0) return rc;
  if (int rc = ReadArray(ctx, nargin - 3, &r); rc != 0) return rc;
  if (!SameShapeOrScalar(x, y) || !SameShapeOrScalar(x, r) || !SameShapeOrScalar(y, r)) {
    return kIncompSize;
  }
  const int64_t c = std::max({x.count, y.count, r.count});
  if (x.count == 0 || y.count == 0 || r.count == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  auto grow = [&](int64_t i) {
    const double xs[2] = {x.At(i) - r.At(i), x.At(i) + r.At(i)};
    const double ys[2] = {y.At(i) - r.At(i), y.At(i) + r.At(i)};
    GrowSubplotBounds(d->subplot, xs, ys, nullptr, 2);
  };
  if (k > 1) {
    if (int64_t{*d->used} + 12 * c >= d->capacity) return kErrPlotOverflow;
    if (int rc = BeginElementList(d); rc != 0) return rc;
    // One element per circle: its count 1 and x, y, r.
    constexpr int64_t kOneCircle = kCirclesPointsAt + 3;
    for (int64_t i = 0; i < c; ++i) {
      if (!ElementFits(d, kOneCircle)) return kErrPlotOverflow;
      grow(i);
      const int64_t u = *d->used;
      WriteElementHeader(d, ElementCode::Circles, id, static_cast<double>(i + 1),
                         kOneCircle - kElementHeaderDoubles);
      WriteElementStyle(d->list, u, styles[i % k], true);
      double* out = d->list + u + kCirclesCountAt;
      out[0] = 1;
      out[1] = x.At(i);
      out[2] = y.At(i);
      out[3] = r.At(i);
      *d->used = static_cast<int32_t>(u + kOneCircle);
    }
  } else {
    const int64_t size = kCirclesPointsAt + 3 * c;
    if (int64_t{*d->used} + size >= d->capacity) return kErrPlotOverflow;
    if (int rc = BeginElementList(d); rc != 0) return rc;
    if (!ElementFits(d, size)) return kErrPlotOverflow;
    PlotStyle style;
    if (k == 1) {
      style = styles[0];
    } else {
      style = *d->defaultStyle;
    }
    const int64_t u = *d->used;
    for (int64_t i = 0; i < c; ++i) grow(i);
    WriteElementHeader(d, ElementCode::Circles, id, -1, size - kElementHeaderDoubles);
    WriteElementStyle(d->list, u, style, true);
    double* out = d->list + u + kCirclesCountAt;
    out[0] = static_cast<double>(c);
    for (int64_t i = 0; i < c; ++i) {
      out[1 + i] = x.At(i);
      out[1 + c + i] = y.At(i);
      out[1 + 2 * c + i] = r.At(i);
    }
    *d->used = static_cast<int32_t>(u + size);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

// activeregion.
int AddActiveRegion(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  const bool named = args.count != nargin;
  nargin = args.count;
  double& id = args.id;
  // The id is mandatory and counts as one argument wherever it stands.
  int32_t data = nargin;
  if (!named) {
    if (nargin < 1) return kTooFewArgin;
    if (int rc = GetRealScalarArg(ctx, 0, &id); rc != 0) return rc;
    data = nargin - 1;
  }
  const int32_t count = data + 1;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  const int32_t top = nargin - data;  // depth of the last data argument
  if (count == 3) {
    Array x, y;
    if (int rc = ReadArray(ctx, top + 1, &x); rc != 0) return rc;
    if (int rc = ReadArray(ctx, top, &y); rc != 0) return rc;
    if (x.count != y.count) return kIncompSize;
    const int64_t m = x.count;
    if (int64_t{*d->used} + 2 * m + 4 >= d->capacity) return kErrPlotOverflow;
    const int64_t u = *d->used;
    WriteElementHeader(d, ElementCode::ActiveRegion, id, -1, 2 * m + 1);
    double* out = d->list + u + kRegionCountAt;
    out[0] = static_cast<double>(m);
    std::copy_n(x.re, m, out + 1);
    std::copy_n(y.re, m, out + 1 + m);
    *d->used = static_cast<int32_t>(u + kRegionCountAt + 1 + 2 * m);
  } else if (count == 5) {
    double v[4];
    for (int32_t i = 0; i < 4; ++i) {
      if (int rc = GetRealScalarArg(ctx, top + 3 - i, &v[i]); rc != 0) return rc;
    }
    if (int64_t{*d->used} + 12 >= d->capacity) return kErrPlotOverflow;
    const int64_t u = *d->used;
    // A rectangle: the count 4 and its corners.
    constexpr int64_t kRectangle = 9;
    const double corners[kRectangle] = {4, v[0], v[1], v[1], v[0], v[2], v[2], v[3], v[3]};
    WriteElementHeader(d, ElementCode::ActiveRegion, id, -1, kRectangle);
    std::copy_n(corners, kRectangle, d->list + u + kRegionCountAt);
    *d->used = static_cast<int32_t>(u + kRegionCountAt + kRectangle);
  } else if (count == 4) {
    return kTooFewArgin;
  } else {
    return kIllegal;
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

namespace {

enum class BarKind { kGrouped, kStacked, kIntervals };

}  // namespace

namespace {

// The kind letter and the style after bar's data arguments (argc counted
// without a trailing id). Bars are filled: a style without a line fills
// with its colour.
int ReadBarOptions(EngineContext* ctx, PlotArguments* args, int32_t argc, int32_t dataArgs,
                   BarKind* kind) {
  auto depthOf = [&](int32_t i) { return args->Depth(i + 1); };
  int32_t stylePos = -1;
  if (dataArgs < argc) {
    int32_t next = dataArgs;
    if (IsCharArg(ctx, depthOf(next))) {
      char* text = nullptr;
      int32_t length = 0;
      if (int rc = GetStringArg(ctx, depthOf(next), &text, &length); rc != 0) return rc;
      const char first = length > 0 ? text[0] : 'g';
      if (first == 's' || first == 'S') {
        *kind = BarKind::kStacked;
      } else if (first == 'i' || first == 'I') {
        *kind = BarKind::kIntervals;
      } else if (first != 'g' && first != 'G') {
        return kUnknownOpt;
      }
      ++next;
    }
    if (next < argc) stylePos = next++;
    if (next < argc) return RefusePlotLeftovers(*args, next, {});
  }
  if (stylePos >= 0) {
    InitPlotStyle(&args->base);
    args->base.lineStyle = 0;
    if (int rc = ParseStyleArgument(args, stylePos + 1); rc != 0) return rc;
    for (int32_t i = 0; i < args->styleCount; ++i) {
      PlotStyle& style = args->styles[i];
      if (style.lineStyle == 0 && (style.flags & kStyleDefaultColors) == 0) {
        style.fillColor = style.color;
        style.flags |= kStyleFill;
      }
    }
  }
  return 0;
}

// A bar's width w, the step t between the series of a group and the
// first series' offset o from its category.
struct BarSpacing {
  double w = 0, t = 0, o = 0;
};

// The spacing of h series side by side in categories `s` apart: bars of
// relative width b in groups of relative width g. kBadArg where the
// widths leave no room.
int SpaceBarGroups(int64_t h, double b, double g, double s, BarSpacing* sp) {
  if (h == 1) {
    sp->w = b * s;
  } else if (h >= 2) {
    const double denominator = static_cast<double>(h - 1) + b;
    if (denominator == 0) return kBadArg;
    sp->t = g * s / denominator;
    sp->w = b * sp->t;
    sp->o = -g * s / 2 + b * sp->t / 2;
  }
  return 0;
}

// The limits of h series of p bars: the values (and 0 where the bars start
// there), then the category span (x's positions, null for 1..p).
void GrowBarBounds(PlotDrawing* d, const MatrixArg& y, const MatrixArg* x, bool horizontal,
                   bool fromZero, const BarSpacing& sp, int64_t h, int64_t p) {
  const double zero = 0;
  const double* values = y.re;
  const int32_t valueCount = static_cast<int32_t>(y.Count());
  if (horizontal) {
    GrowSubplotBounds(d->subplot, values, nullptr, nullptr, valueCount);
    if (fromZero) GrowSubplotBounds(d->subplot, &zero, nullptr, nullptr, 1);
  } else {
    GrowSubplotBounds(d->subplot, nullptr, values, nullptr, valueCount);
    if (fromZero) GrowSubplotBounds(d->subplot, nullptr, &zero, nullptr, 1);
  }
  const double w = sp.w, t = sp.t, o = sp.o;
  const double spread = static_cast<double>(h - 1) * t;
  double span[2];
  if (x != nullptr) {
    const auto [lo, hi] = std::minmax_element(x->re, x->re + x->Count());
    span[0] = o - w / 2 + *lo;
    span[1] = o + spread + w / 2 + *hi;
  } else {
    span[0] = o + 1 - w / 2;
    span[1] = o + static_cast<double>(p) + spread + w / 2;
  }
  if (horizontal) {
    GrowSubplotBounds(d->subplot, nullptr, span, nullptr, 2);
  } else {
    GrowSubplotBounds(d->subplot, span, nullptr, nullptr, 2);
  }
}

// Stacked bars: each of the h rows of p values becomes the sum of the rows
// up to it, in place.
void StackBarRows(double* data, int64_t h, int64_t p) {
  for (int64_t i = 1; i < h; ++i) {
    for (int64_t j = 0; j < p; ++j) data[i * p + j] += data[(i - 1) * p + j];
  }
}

// The style of one series: the given styles in turn, else filled bars; the
// default colours take the series' fill colour.
PlotStyle BarSeriesStyle(const PlotStyle* styles, int32_t k, int64_t series) {
  PlotStyle style;
  if (k > 0) {
    style = styles[series % k];
  } else {
    InitPlotStyle(&style);
    style.lineStyle = 0;
    style.flags |= kStyleFill;
  }
  if ((style.flags & kStyleDefaultColors) != 0) {
    style.flags &= static_cast<uint8_t>(~kStyleDefaultColors);
    style.color = kSeriesFillColors[series % 7];
    style.fillColor = style.color;
  }
  return style;
}

}  // namespace

// bar, barh.
int PlotBars(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  const bool horizontal = selector != 0;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  // Arguments are counted from the first; argument i lies at depth
  // count - 1 - i. A trailing id is read in place and not counted.
  int32_t argc = args.count;
  if (argc > 3 && IsPlainDoubleArg(ctx, 0)) {
    if (int rc = GetRealScalarArg(ctx, 0, &args.id); rc != 0) return rc;
    --argc;
  }
  auto depthOf = [&](int32_t i) { return args.Depth(i + 1); };
  const int32_t dataArgs = LeadingDataArguments(args, argc);
  if (dataArgs < 1 || dataArgs > 3) return kBadArg;
  BarKind kind = BarKind::kGrouped;
  if (int rc = ReadBarOptions(ctx, &args, argc, dataArgs, &kind); rc != 0) return rc;
  const PlotStyle* styles = args.styles;
  const int32_t k = args.styleCount;
  double b = 0.8, g = 0.8;
  if (dataArgs == 3) {
    Array w;
    if (int rc = ReadArray(ctx, depthOf(2), &w); rc != 0) return rc;
    if (w.count > 0) {
      if (w.count > 2) return kBadSize;
      b = w.re[0];
      if (w.count == 2) g = w.re[1];
    }
  }
  // Plain double matrices, read in place: rows and columns matter, and
  // only the real parts.
  MatrixArg y, x;
  if (int rc = ReadMatrix(ctx, depthOf(dataArgs == 1 ? 0 : 1), &y); rc != 0) return rc;
  bool hasX = false;
  if (dataArgs >= 2) {
    if (int rc = ReadMatrix(ctx, depthOf(0), &x); rc != 0) return rc;
    hasX = x.Count() > 0;
    if (hasX && x.cols != y.cols) return kIncompSize;
  }
  if (kind == BarKind::kIntervals && y.rows % 2 != 0) return kBadSize;
  const int64_t h = kind == BarKind::kIntervals ? y.rows / 2 : y.rows;
  const int64_t p = y.cols;
  // An x of several rows gives each series its own row: it needs them all.
  if (hasX && x.rows > 1 && x.rows < h) return kIncompSize;
  BarSpacing sp{.w = b};
  if (kind != BarKind::kStacked) {
    const double s = hasX && x.cols >= 2 ? x.re[1] - x.re[0] : 1;
    if (int rc = SpaceBarGroups(h, b, g, s, &sp); rc != 0) return rc;
  }
  const double w = sp.w, t = sp.t, o = sp.o;
  const int64_t perBar = kind == BarKind::kIntervals ? 3 : 2;
  const int64_t size = kBarPositionsAt + perBar * p;
  if (int64_t{*d->used} + h * (3 * p + 7) >= d->capacity) return kErrPlotOverflow;
  if (h == 0 || p == 0) {
    if (int rc = BeginElementList(d); rc != 0) return rc;
    DropValues(ctx, 0, args.count);
    return 0;
  }
  if (kind == BarKind::kStacked) StackBarRows(y.re, h, p);
  if (int rc = BeginElementList(d); rc != 0) return rc;
  GrowBarBounds(d, y, hasX ? &x : nullptr, horizontal, kind != BarKind::kIntervals, sp, h, p);
  const double kindWord =
      (horizontal ? kBarHorizontal : 0) + (kind == BarKind::kIntervals ? kBarBasesGiven : 0);
  for (int64_t i = 0; i < h; ++i) {
    // Stacked bars go from the top cumulative row down, so that the lower
    // sums are drawn over the higher ones.
    const int64_t series = kind == BarKind::kStacked ? h - 1 - i : i;
    const PlotStyle style = BarSeriesStyle(styles, k, series);
    if (!ElementFits(d, size)) return kErrPlotOverflow;
    const int64_t u = *d->used;
    const double index = kind == BarKind::kIntervals ? static_cast<double>(2 * i + 1)
                                                     : static_cast<double>(i + 1);
    WriteElementHeader(d, ElementCode::BarGroup, args.id, index, size - kElementHeaderDoubles);
    WriteElementStyle(d->list, u, style, true);
    double* e = d->list + u;
    e[kBarFlagsAt] = kindWord;
    e[kBarWidthAt] = w;
    e[kBarCountAt] = static_cast<double>(p);
    double* positions = e + kBarPositionsAt;
    const double offset = o + static_cast<double>(i) * t;
    const double* xRow = hasX ? x.re + (x.rows > 1 ? series * p : 0) : nullptr;
    for (int64_t j = 0; j < p; ++j) {
      positions[j] = (hasX ? xRow[j] : static_cast<double>(j + 1)) + offset;
    }
    if (kind == BarKind::kIntervals) {
      const double* first = y.re + 2 * series * p;
      std::copy_n(first + p, p, positions + p);
      std::copy_n(first, p, positions + 2 * p);
    } else {
      std::copy_n(y.re + series * p, p, positions + p);
    }
    *d->used = static_cast<int32_t>(u + size);
  }
  DropValues(ctx, 0, args.count);
  return 0;
}

int CircleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotCircles, 0);
}
int ActiveRegionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &AddActiveRegion, 0);
}
int BarBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotBars, 0);
}
int BarhBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotBars, 1);
}

}  // namespace qel
