// Line plots: each body checks its arguments, reserves its space, and
// appends its elements to the open list at the used count.
#include "plot/line_plots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/compiler/function_calls.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/display_list_renderer.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/curve_digest.h"
#include "runtime/curve_stamps.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// Writes 1, 2, ..., n, the x of a curve given without one (exact: n is
// far below 2^53). Four values a step, each carried on by its own add, so
// that the compiler pairs them up; a million-point curve drawn again at
// every drag step writes them a million at a time.
void WriteIndexRow(double* px, int64_t n) {
  double a = 1, b = 2, c = 3, d = 4;
  int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    px[j] = a;
    px[j + 1] = b;
    px[j + 2] = c;
    px[j + 3] = d;
    a += 4;
    b += 4;
    c += 4;
    d += 4;
  }
  for (; j < n; ++j, a += 1) px[j] = a;
}

// A data argument read in place: rows x cols, row by row.
struct Operand {
  int32_t rows = 0;
  int32_t cols = 0;
  const double* re = nullptr;
  double At(int32_t row, int32_t col) const {
    return re[int64_t{rows == 1 ? 0 : row} * cols + (cols == 1 ? 0 : col)];
  }
  // Row `row` over `count` columns into out: one block copy where the row
  // lies in place, its one value repeated where a column is shared.
  void CopyRow(int32_t row, int64_t count, double* out) const {
    if (count <= 0) return;
    const double* from = re + int64_t{rows == 1 ? 0 : row} * cols;
    if (cols == 1) {
      std::fill(out, out + count, *from);
    } else {
      std::memcpy(out, from, static_cast<size_t>(count) * sizeof(double));
    }
  }
  // CopyRow for a long curve, returning the digest of the row's values (as
  // a row of `kind`); with `extents` not null, also their finite extents.
  CurveDigest CopyRowWithDigest(int32_t row, int64_t count, double* out, CurveRowKind kind,
                                FiniteExtents* extents) const {
    const double* from = RowStart(row);
    if (cols != 1) return qel::CopyRowWithDigest(out, from, count, kind, extents);
    std::fill(out, out + count, *from);
    if (extents != nullptr) {
      *extents = kNoFiniteExtents;
      WidenByValues(&extents->low, &extents->high, from, 1, true);
    }
    return RepeatedValueDigest(*from, count);
  }
  // Whether row `row` most likely holds the values that `out` still holds
  // from the last list: its first, middle and last values are those there.
  // A guess, which only chooses whether the copy takes the extents at once
  // (the digest decides whether the values stayed).
  bool LooksKept(int32_t row, int64_t count, const double* out) const {
    const double* from = RowStart(row);
    const auto same = [&](int64_t j) {
      return std::memcmp(cols == 1 ? from : from + j, out + j, sizeof(double)) == 0;
    };
    return count > 0 && same(0) && same(count / 2) && same(count - 1);
  }
  const double* RowStart(int32_t row) const { return re + int64_t{rows == 1 ? 0 : row} * cols; }
};

// A plain double matrix at depth, or a reference to a variable holding one
// (plot reads its operands in place); only the real parts are used. 45.
int ReadOperand(EngineContext* ctx, int32_t depth, Operand* op) {
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrixInPlace(ctx, depth, &op->rows, &op->cols, &re, &im); rc != 0) {
    return rc;
  }
  op->re = re;
  return 0;
}

// The first argument (counting from the first) that is a style; -1 none.
int32_t FindStylePosition(EngineContext* ctx, int32_t nargin) {
  for (int32_t i = 0; i < nargin; ++i) {
    if (IsStyleArgument(ctx, nargin - 1 - i)) return i;
  }
  return -1;
}

// A positional id: a real scalar.
int ReadPositionalId(EngineContext* ctx, int32_t depth, double* id) {
  return GetRealScalarArg(ctx, depth, id);
}

// Widens the limits over what an element stored; stems reach the axis.
// `rows`: the extents of a long 2-D curve's rows, or null.
void GrowOver(PlotDrawing* d, const double* x, const double* y, const double* z, int32_t m,
              const PlotStyle& style, const CurveRows* rows = nullptr) {
  if (rows != nullptr) {
    GrowSubplotBoundsByExtents(d->subplot, x, y, m, rows->xExtents, rows->yExtents);
  } else {
    GrowSubplotBounds(d->subplot, x, y, z, m);
  }
  if ((style.flags & kStyleStems) != 0) {
    IncludeOriginInBounds(d->subplot, false, z == nullptr, z != nullptr);
  }
}

// The data of a plot or plot3 call, read in place: x (plot3, two-argument
// plot), y, z, and the lines and points they make.
struct LineData {
  bool is3D = false;
  bool hasX = false;
  Operand x, y, z;
  int64_t lines = 0, points = 0;
  // The points of line i as stored: a staircase has a corner between each
  // two of its points.
  int64_t StoredPoints(const PlotArguments& args, int64_t i) const {
    const bool stairs = !is3D && (args.Style(i).flags & kStyleStairs) != 0;
    return stairs && points > 0 ? 2 * points - 1 : points;
  }
};

// The first `dataArgs` of `nargin` arguments, the data, deepest first;
// kIncompSize when their shapes disagree.
int ReadLineData(EngineContext* ctx, int32_t nargin, int32_t dataArgs, LineData* data) {
  Operand& x = data->x;
  Operand& y = data->y;
  Operand& z = data->z;
  const bool is3D = data->is3D;
  const bool hasX = data->hasX = dataArgs >= 2;
  const int32_t firstDepth = nargin - 1;
  if (hasX) {
    if (int rc = ReadOperand(ctx, firstDepth, &x); rc != 0) return rc;
  }
  if (int rc = ReadOperand(ctx, firstDepth - (hasX ? 1 : 0), &y); rc != 0) return rc;
  if (is3D) {
    if (int rc = ReadOperand(ctx, firstDepth - 2, &z); rc != 0) return rc;
  }
  int64_t lines = y.rows, points = y.cols;
  if (hasX) {
    lines = std::max<int64_t>(lines, x.rows);
    points = std::max<int64_t>(points, x.cols);
  }
  if (is3D) {
    lines = std::max<int64_t>(lines, z.rows);
    points = std::max<int64_t>(points, z.cols);
  }
  auto fits = [&](const Operand& a) {
    return (a.rows == 1 || a.rows == lines) && (a.cols == 1 || a.cols == points);
  };
  if (!fits(y) || (hasX && !fits(x)) || (is3D && !fits(z))) return kIncompSize;
  data->lines = lines;
  data->points = points;
  return 0;
}

// Every line must fit, beside a subplot header when the list is empty,
// before the first is written: a growth of the pool is then sized to the
// whole call, which runs again on its arguments as they came
// (engine/value/growth_retry.h). 0 when they fit; otherwise
// kErrPlotOverflow with the need noted.
int MakeRoomForLines(PlotDrawing* d, const PlotArguments& args, const LineData& data) {
  const int32_t dims = data.is3D ? 3 : 2;
  int64_t needed = *d->used == 0 ? kElementHeaderDoubles + 1 : 0;
  for (int64_t i = 0; i < data.lines; ++i) {
    needed += CurveElementDoubles(dims, data.StoredPoints(args, i));
  }
  if (ElementFits(d, needed)) return 0;
  // The pool's growth also leaves the room in which a paint maps the
  // pixels of the longest of these curves (FigureScratchBytes), so that
  // the paint after this drawing needs no growth of its own; lines that
  // the output takes as data (its mappedPolyline slot) need none there.
  const GraphicsOutput* out = d->rt->drawTarget.out;
  int64_t scratch = 0;
  for (int64_t i = 0; i < data.lines; ++i) {
    if (out == nullptr || out->mappedPolyline == nullptr ||
        !LongLineOfferedAsData(args.Style(i), *d->subplot, data.points)) {
      scratch = 2 * data.points;
    }
  }
  (void)NoteGrowthNeed(RuntimeEngine(d->rt), int64_t{*d->used} + needed + scratch,
                       kErrPlotOverflow);
  return kErrPlotOverflow;
}

// The points of a staircase's row: each step runs horizontally, then
// vertically.
void WriteStairPoints(const LineData& data, int32_t row, double* px, double* py) {
  for (int64_t j = 0; j < data.points; ++j) {
    const int32_t col = static_cast<int32_t>(j);
    const double xv = data.hasX ? data.x.At(row, col) : static_cast<double>(j + 1);
    if (j > 0) {
      px[2 * j - 1] = xv;
      py[2 * j - 1] = py[2 * j - 2];
    }
    px[2 * j] = xv;
    py[2 * j] = data.y.At(row, col);
  }
}

// A long 2-D curve's rows get their digests and extents on the way into
// the list at u (the element ends at end): the digests tell the values
// again when a redraw writes the same ones (curve_stamps.h), the extents
// widen the limits without a walk over the rows. Where the curve that the
// last list held here looks the same, the copies only take the digests,
// and the extents kept with it serve once the digest confirms the values
// (else the rows are walked); otherwise the copies take the extents on
// the way.
CurveRows WriteStampedPoints(PlotDrawing* d, const LineData& data, int32_t row, int64_t u,
                             int64_t end, double* px, double* py) {
  const int64_t points = data.points;
  CurveRows rows{};
  const CurveRows* kept = FindCarriedCurve(d->rt, u, points);
  const bool looksKept = kept != nullptr && (!data.hasX || data.x.LooksKept(row, points, px)) &&
                         data.y.LooksKept(row, points, py);
  CurveDigest xDigest{};
  if (data.hasX) {
    xDigest = data.x.CopyRowWithDigest(row, points, px, CurveRowKind::kX,
                                       looksKept ? nullptr : &rows.xExtents);
  } else {
    WriteIndexRow(px, points);
    xDigest = IndexRowDigest(points);
  }
  const CurveDigest yDigest = data.y.CopyRowWithDigest(row, points, py, CurveRowKind::kY,
                                                       looksKept ? nullptr : &rows.yExtents);
  rows.digest = CurveRowsDigest(xDigest, yDigest);
  if (looksKept && rows.digest == kept->digest) {
    rows.xExtents = kept->xExtents;
    rows.yExtents = kept->yExtents;
  } else if (looksKept) {
    rows.xExtents = rows.yExtents = kNoFiniteExtents;
    WidenByValues(&rows.xExtents.low, &rows.xExtents.high, px, points, true);
    WidenByValues(&rows.yExtents.low, &rows.yExtents.high, py, points, true);
  }
  if (!data.hasX) rows.xExtents = {1, static_cast<double>(points)};
  NoteCurveData(d->rt, u, end, points, rows);
  return rows;
}

// The points of a row as they come: whole rows at a time.
void WritePlainPoints(const LineData& data, int32_t row, double* px, double* py, double* pz) {
  if (data.hasX) {
    data.x.CopyRow(row, data.points, px);
  } else {
    WriteIndexRow(px, data.points);
  }
  data.y.CopyRow(row, data.points, py);
  if (data.is3D) data.z.CopyRow(row, data.points, pz);
}

}  // namespace

// plot, plot3.
int PlotLines(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  LineData data;
  data.is3D = selector != 0;
  const bool is3D = data.is3D;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = GatherStyleOptions(&args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  // The style may only be the last argument or the one before it.
  const int32_t stylePos = FindStylePosition(ctx, nargin);
  if (stylePos >= 0 && stylePos < nargin - 2) return kWrongType;
  const int32_t dataArgs = stylePos >= 0 ? stylePos : nargin;
  if (is3D ? dataArgs != 3 : (dataArgs < 1 || dataArgs > 2)) return kWrongType;
  if (stylePos >= 0 && stylePos == nargin - 2) {
    if (int rc = ReadPositionalId(ctx, 0, &id); rc != 0) return rc;
  }
  if (int rc = ReadLineData(ctx, nargin, dataArgs, &data); rc != 0) return rc;
  if (stylePos >= 0) {
    if (int rc = ParseStyleArgument(&args, stylePos + 1); rc != 0) return rc;
  }
  if (int rc = MakeRoomForLines(d, args, data); rc != 0) return rc;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if ((data.hasX && data.x.rows == 0) || data.y.rows == 0 || (is3D && data.z.rows == 0)) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  const int32_t dims = is3D ? 3 : 2;
  for (int64_t i = 0; i < data.lines; ++i) {
    const PlotStyle& style = args.Style(i);
    const bool stairs = !is3D && (style.flags & kStyleStairs) != 0;
    const int64_t m = data.StoredPoints(args, i);
    const int64_t size = CurveElementDoubles(dims, m);
    if (!ElementFits(d, size)) return kErrPlotOverflow;
    const int32_t row = static_cast<int32_t>(i);
    const int64_t u = *d->used;
    double* px = d->list + u + kCurvePointsAt;
    double* py = px + m;
    double* pz = is3D ? py + m : nullptr;
    CurveRows rows{};
    bool stamped = false;
    if (stairs) {
      WriteStairPoints(data, row, px, py);
    } else if (!is3D && data.points >= kStampedCurvePoints) {
      rows = WriteStampedPoints(d, data, row, u, u + size, px, py);
      stamped = true;
    } else {
      WritePlainPoints(data, row, px, py, pz);
    }
    WriteCurveHead(d->list, u, is3D ? ElementCode::Polyline3D : ElementCode::Polyline, id,
                   static_cast<double>(i + 1), style, dims, m);
    GrowOver(d, px, py, pz, static_cast<int32_t>(m), style, stamped ? &rows : nullptr);
    if (is3D) SetSubplot3D(d->subplot, true);
    *d->used = static_cast<int32_t>(u + size);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

// area.
int PlotArea(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = GatherStyleOptions(&args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  const int32_t stylePos = FindStylePosition(ctx, nargin);
  const int32_t dataArgs = stylePos >= 0 ? stylePos : nargin;
  if (dataArgs < 1 || dataArgs > 3) return kBadArg;
  if (stylePos >= 0 && nargin - 1 - stylePos > 1) return kBadArg;
  if (stylePos >= 0 && stylePos == nargin - 2) {
    if (int rc = ReadPositionalId(ctx, 0, &id); rc != 0) return rc;
  }
  const int32_t firstDepth = nargin - 1;
  double base = 0;
  if (dataArgs == 3) {
    if (int rc = GetRealScalarArg(ctx, firstDepth - 2, &base); rc != 0) return rc;
  }
  Operand x, y;
  const bool hasX = dataArgs >= 2;
  if (int rc = ReadOperand(ctx, firstDepth - (hasX ? 1 : 0), &y); rc != 0) return rc;
  if (hasX) {
    if (int rc = ReadOperand(ctx, firstDepth, &x); rc != 0) return rc;
  } else {
    x.rows = y.rows;
    x.cols = 1;
  }
  if (x.cols != y.cols && x.cols != 1 && y.cols != 1) return kIncompSize;
  if (x.rows > 0 && y.rows > 0 && x.rows != y.rows) return kIncompSize;
  const int64_t series = std::max(x.cols, y.cols);
  const int64_t p = x.rows;
  if (!ElementFits(d, 4 * series + 2 * (series + 2) * p + 1)) return kErrPlotOverflow;
  // Areas are filled: a style is parsed over a filling one; without a
  // style the plain defaults draw no outline.
  InitPlotStyle(&args.base);
  if (stylePos >= 0) {
    args.base.flags |= kStyleFill;
    if (int rc = ParseStyleArgument(&args, stylePos + 1); rc != 0) return rc;
  } else {
    args.base.lineStyle = 0;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  // A side without points (x or y with no rows) has nothing to enclose.
  if (x.cols == 0 || y.cols == 0 || x.rows == 0 || y.rows == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  // Series sharing one x are stacked: each holds the sum of those before.
  if (!hasX || x.cols == 1) {
    auto* data = const_cast<double*>(y.re);
    for (int64_t h = 0; h < y.rows; ++h) {
      double* row = data + h * y.cols;
      for (int64_t s = 1; s < y.cols; ++s) row[s] += row[s - 1];
    }
  }
  const int64_t size = CurveElementDoubles(2, p + 2);
  for (int64_t s = series - 1; s >= 0; --s) {
    PlotStyle style = args.Style(s);
    if ((style.flags & kStyleFill) == 0) {
      style.flags = static_cast<uint8_t>((style.flags | kStyleFill) & ~kStyleDefaultColors);
      style.fillColor = kSeriesFillColors[s % 7];
    }
    if (!ElementFits(d, size)) return kErrPlotOverflow;
    const int64_t u = *d->used;
    double* px = d->list + u + kCurvePointsAt;
    double* py = px + p + 2;
    const int32_t col = static_cast<int32_t>(s);
    for (int64_t h = 0; h < p; ++h) {
      const int32_t row = static_cast<int32_t>(h);
      px[h] = hasX ? x.At(row, col) : static_cast<double>(h + 1);
      py[h] = y.At(row, col);
    }
    px[p] = px[p - 1];
    py[p] = base;
    px[p + 1] = px[0];
    py[p + 1] = base;
    WriteCurveHead(d->list, u, ElementCode::Area, id, static_cast<double>(s + 1), style, 2, p + 2);
    GrowSubplotBounds(d->subplot, px, py, nullptr, static_cast<int32_t>(p + 2));
    *d->used = static_cast<int32_t>(u + size);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

// polar.
int PlotPolar(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // Types are checked by the data readers below (a value of another class
  // is left to its own polar).
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.checkTypes = false}); rc != 0) {
    return rc;
  }
  if (int rc = GatherStyleOptions(&args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin < 2) return kTooFewArgin;
  if (nargin > 4) return kTooManyArgin;
  const int32_t firstDepth = nargin - 1;
  if (!IsPlainDoubleArg(ctx, firstDepth) || !IsPlainDoubleArg(ctx, firstDepth - 1)) {
    return kWrongTypeRetry;
  }
  if (nargin == 4) {
    if (int rc = ReadPositionalId(ctx, 0, &id); rc != 0) return rc;
  }
  Operand theta, rho;
  if (int rc = ReadOperand(ctx, firstDepth, &theta); rc != 0) return rc;
  if (int rc = ReadOperand(ctx, firstDepth - 1, &rho); rc != 0) return rc;
  if (theta.rows != rho.rows && theta.rows != 1 && rho.rows != 1) return kIncompSize;
  // Each line reads m values of rho: a rho with rows needs them all.
  if (theta.rows > 0 && rho.rows > 0 && theta.cols != rho.cols) return kIncompSize;
  const int64_t lines = std::max(theta.rows, rho.rows);
  const int64_t m = theta.cols;
  if (!ElementFits(d, 4 * lines + 2 * lines * m + 1)) return kErrPlotOverflow;
  // The third argument is the style, whatever it holds.
  if (nargin >= 3) {
    if (int rc = ParseStyleArgument(&args, 3); rc != 0) return rc;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  SetSubplotScaleFlags(d->subplot, 64, 64);
  if (theta.rows == 0 || rho.rows == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  const int64_t size = CurveElementDoubles(2, m);
  for (int64_t i = 0; i < lines; ++i) {
    const PlotStyle& style = args.Style(i);
    if (!ElementFits(d, size)) return kErrPlotOverflow;
    const int64_t u = *d->used;
    double* px = d->list + u + kCurvePointsAt;
    double* py = px + m;
    for (int64_t j = 0; j < m; ++j) {
      const double t = theta.At(static_cast<int32_t>(i), static_cast<int32_t>(j));
      const double r = rho.At(static_cast<int32_t>(i), static_cast<int32_t>(j));
      px[j] = r * std::cos(t);
      py[j] = r * std::sin(t);
    }
    d->subplot->polar = 1;
    GrowSubplotBounds(d->subplot, px, py, nullptr, static_cast<int32_t>(m));
    if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(d->subplot, true, true, false);
    WriteCurveHead(d->list, u, ElementCode::Polyline, id, static_cast<double>(i + 1), style, 2, m);
    *d->used = static_cast<int32_t>(u + size);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

namespace {

// The two points by which `line` widens empty limits, from its first row.
void LineLimitPoints(bool pointForm, const double* a, const double* b, double* xs, double* ys) {
  if (pointForm) {
    xs[0] = b[0] - 1;
    ys[0] = b[1] - 1;
    xs[1] = b[0] + 1;
    ys[1] = b[1] + 1;
    return;
  }
  const bool steep = std::fabs(a[1]) > std::fabs(a[0]);
  double w = steep ? b[0] / a[1] : b[0] / a[0];
  if (std::fabs(b[0]) < 1e-6) w = 1;
  if (steep) {
    xs[0] = w / 2, ys[0] = 0, xs[1] = -w / 2, ys[1] = w;
  } else {
    xs[0] = 0, ys[0] = w / 2, xs[1] = w, ys[1] = -w / 2;
  }
}

// The two planes (a, b, c, d each) whose intersection is the line through
// p along dv: of the three planes that hold it and are parallel to an axis,
// the two that include the direction's largest component.
void PlanesThroughLine(const double* dv, const double* p, double* out) {
  int g = std::fabs(dv[1]) > std::fabs(dv[0]) ? 2 : 1;
  if (std::fabs(dv[2]) > std::fabs(dv[g - 1])) g = 3;
  const double planes[3][4] = {
      {dv[1], -dv[0], 0, p[0] * dv[1] - p[1] * dv[0]},
      {0, dv[2], -dv[1], p[1] * dv[2] - p[2] * dv[1]},
      {-dv[2], 0, dv[0], p[2] * dv[0] - p[0] * dv[2]},
  };
  // The plane left out is the one without the largest component.
  const int skip = g == 3 ? 0 : (g == 1 ? 1 : 2);
  int k = 0;
  for (int q = 0; q < 3; ++q) {
    if (q == skip) continue;
    std::memcpy(out + 4 * k++, planes[q], sizeof(planes[q]));
  }
}

}  // namespace

// line, line3.
int PlotStraightLines(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d,
                      int32_t selector) {
  const bool is3D = selector != 0;
  const int32_t dims = is3D ? 3 : 2;
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = GatherStyleOptions(&args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin < 2) return kTooFewArgin;
  if (nargin > 4) return kTooManyArgin;
  const int32_t firstDepth = nargin - 1;
  if (nargin == 4) {
    int rc = ReadPositionalId(ctx, 0, &id);
    if (rc == kNonScalarArg) return kBadArg;
    if (rc != 0) return rc;
  }
  Operand a, b;
  if (int rc = ReadOperand(ctx, firstDepth, &a); rc != 0) return rc;
  if (int rc = ReadOperand(ctx, firstDepth - 1, &b); rc != 0) return rc;
  if (b.rows > 0 && b.cols != 1 && b.cols != dims) return kBadSize;
  if (a.rows > 0 && a.cols != dims) return kBadSize;
  const bool pointForm = b.cols == dims && dims != 1;
  const bool nothing = (a.rows == 0 && b.rows == 1) || (b.rows == 0 && a.rows == 1);
  if (!nothing && a.rows != b.rows && a.rows != 1 && b.rows != 1) return kIncompSize;
  const int64_t rows = nothing ? 0 : std::max(a.rows, b.rows);
  if (is3D && rows > 1 && (pointForm || rows % 2 != 0)) return kBadSize;
  const bool planePairs = is3D && !pointForm;
  const int64_t elements = planePairs ? (rows + 1) / 2 : rows;
  const int64_t payload = kShortStyleDoubles + (is3D ? 2 * kPlaneCoefficients : 3);
  if (elements > 0 && !ElementFits(d, elements * (payload + 4) + 1)) return kErrPlotOverflow;
  // The third argument is the style, whatever it holds.
  if (nargin >= 3) {
    if (int rc = ParseStyleArgument(&args, 3); rc != 0) return rc;
  }
  if (rows == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  const bool wasEmpty = *d->used == 0;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  auto rowOf = [](const Operand& op, int64_t r) {
    return op.re + (op.rows == 1 ? 0 : r) * op.cols;
  };
  if (!is3D && wasEmpty) {
    double xs[2], ys[2];
    LineLimitPoints(pointForm, rowOf(a, 0), rowOf(b, 0), xs, ys);
    GrowSubplotBounds(d->subplot, xs, ys, nullptr, 2);
  }
  for (int64_t i = 0; i < elements; ++i) {
    if (!ElementFits(d, kElementHeaderDoubles + payload)) return kErrPlotOverflow;
    const int64_t u = *d->used;
    double* out = d->list + u + kLineCoefficientsAt;
    if (!is3D) {
      const double* ar = rowOf(a, i);
      const double* br = rowOf(b, i);
      if (pointForm) {
        out[0] = ar[1];
        out[1] = -ar[0];
        out[2] = br[0] * ar[1] - br[1] * ar[0];
      } else {
        out[0] = ar[0];
        out[1] = ar[1];
        out[2] = br[0];
      }
    } else if (pointForm) {
      PlanesThroughLine(rowOf(a, i), rowOf(b, i), out);
    } else {
      for (int half = 0; half < 2; ++half) {
        const int64_t r = 2 * i + half;
        if (r >= rows) {
          for (int q = 0; q < 4; ++q) out[4 * half + q] = 0;
          continue;
        }
        const double* ar = rowOf(a, r);
        const double* br = rowOf(b, r);
        out[4 * half] = ar[0];
        out[4 * half + 1] = ar[1];
        out[4 * half + 2] = ar[2];
        out[4 * half + 3] = br[0];
      }
    }
    WriteElementHeader(d, is3D ? ElementCode::PlaneIntersection : ElementCode::StraightLine, id,
                       static_cast<double>(i + 1), payload);
    WriteElementStyle(d->list, u, args.Style(i), true);
    *d->used = static_cast<int32_t>(u + kElementHeaderDoubles + payload);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

namespace {

// fplot's state, a row of doubles kept on the value stack above the
// arguments between calls of the function.
enum FunctionPlotField {
  kFpRoom,          // points the element being built has room for
  kFpAccepted,      // points accepted so far
  kFpXMax,
  kFpNextX,         // where the function is evaluated next
  kFpSmallestStep,
  kFpLargestStep,
  kFpStep,
  kFpArgc,          // positional arguments of the call
  kFpNamed,         // 1 when the call had named arguments: no extras are passed
  kFpId,            // the element id
  kFpStart,         // position of the element being built in the list
  kFpFields,
};

// The points fplot keeps: its steps never fall below a thousandth of the
// range, so that 1,001 points reach its end. They lie in the room past the
// list's used part (at most kHeldRoomDoubles), which a growth of the block
// moves with the list while the function runs.
inline constexpr int64_t kMaxFunctionPlotPoints = (kHeldRoomDoubles - kCurvePointsAt) / 2;
static_assert(kMaxFunctionPlotPoints >= 1002);

// Pixel extent of a y difference on the subplot's y axis.
double PixelDeviation(const SubplotScale* s, double predicted, double actual) {
  const int map = ActiveYMap(s);
  double delta = predicted - actual;
  if (IsLogMap(s, map)) delta = std::log(std::fabs(predicted)) - std::log(std::fabs(actual));
  return std::fabs(delta * s->axisScale[map]);
}

// The extra arguments passed after x: those beyond the fourth positional
// one, unless the call had named arguments.
int32_t ExtraArguments(const double* state) {
  const int32_t argc = static_cast<int32_t>(state[kFpArgc]);
  return state[kFpNamed] == 0 && argc > 4 ? argc - 4 : 0;
}

// Pushes x (and the extra arguments) and prepares the call of f.
int CallAt(EngineContext* ctx, const double* state, double x) {
  const int32_t argc = static_cast<int32_t>(state[kFpArgc]);
  const int32_t extras = ExtraArguments(state);
  if (int rc = PushRealScalar(ctx, x); rc != 0) return rc;
  if (int rc = CopyValuesToTop(ctx, 2, extras); rc != 0) return rc;
  // f lies below its inputs, the state and the other arguments.
  return CallFunctionArg(ctx, extras + 1 + 1 + argc - 1, 1 + extras, 1, true);
}

// The room of CallAt's pushes (x and copies of the extra arguments, which
// lie from `depth` down), asked before a re-entry takes in its result or
// changes its state: refused there, the re-entry runs again on both as
// they came. (The call's own set-up runs again by itself: ResumeCallSetUp.)
int RoomForCall(EngineContext* ctx, const double* state, int32_t depth) {
  const int32_t extras = ExtraArguments(state);
  int64_t cells = 1;
  for (int32_t i = 0; i < extras; ++i) cells += DescriptorAt(ctx, depth + i)->cells;
  return RoomAhead(ctx, cells, int64_t{kDescriptorWords} * (extras + 1));
}

// Points are collected in the list behind the used count (its held room):
// x from the element's kCurvePointsAt, y from kCurvePointsAt + room. The result y
// stays on top, and the state as it is, until the requests of the step
// have been met (the next call's room, or the style's block of a complete
// curve): refused there, the re-entry runs again on both as they came.
int ContinueFunctionPlot(EngineContext* ctx, int32_t results, PlotDrawing* d) {
  if (results != 1) return kWrongType;
  double y;
  if (int rc = GetRealScalarArg(ctx, 0, &y); rc != 0) return rc;
  Operand stateOp;
  double* re = nullptr;
  double* im = nullptr;
  if (GetRealMatrix(ctx, 1, &stateOp.rows, &stateOp.cols, &re, &im) != 0 ||
      stateOp.rows * stateOp.cols != kFpFields) {
    return kWrongType;
  }
  const double* state = re;
  const int64_t room = static_cast<int64_t>(state[kFpRoom]);
  const int64_t start = static_cast<int64_t>(state[kFpStart]);
  // The function may not have drawn into the list it is sampled for.
  if (*d->used != start || start + CurveElementDoubles(2, room) > d->capacity) return kBadContext;
  double* xs = d->list + start + kCurvePointsAt;
  double* ys = xs + room;
  int64_t k = static_cast<int64_t>(state[kFpAccepted]);
  const double x = state[kFpNextX];
  const double xmax = state[kFpXMax];
  double step = state[kFpStep];
  bool measured = false;
  double deviation = 0;
  if (k >= 2) {
    const double slope = (ys[k - 1] - ys[k - 2]) / (xs[k - 1] - xs[k - 2]);
    const double predicted = ys[k - 1] + slope * (x - xs[k - 1]);
    deviation = PixelDeviation(d->subplot, predicted, y);
    measured = true;
  }
  const bool halve = measured && step > state[kFpSmallestStep] && deviation >= 0.5;
  if (!halve && k >= room) return kErrPlotOverflow;
  const bool complete = !halve && !(x < xmax);
  const int32_t argc = static_cast<int32_t>(state[kFpArgc]);
  PlotStyle style{};
  if (complete) {
    // Above the arguments lie the state and y.
    PlotArguments args = ResumedPlotArguments(ctx, argc + 2, d);
    if (argc >= 3) {
      if (int rc = ParseStyleArgument(&args, 3); rc != 0) return rc;
    }
    style = args.Style(0);
  } else {
    // The extra arguments lie below the state.
    if (int rc = RoomForCall(ctx, state, 2); rc != 0) return rc;
  }
  // The style replaced its argument below the state, which may have moved.
  if (GetRealMatrix(ctx, 1, &stateOp.rows, &stateOp.cols, &re, &im) != 0) return kWrongType;
  double* changed = re;
  DropValues(ctx, 0, 1);
  if (halve) {
    step = std::max(step / 2, changed[kFpSmallestStep]);
    changed[kFpStep] = step;
    changed[kFpNextX] = std::min(xs[k - 1] + step, xmax);
    return CallAt(ctx, changed, changed[kFpNextX]);
  }
  xs[k] = x;
  ys[k] = y;
  ++k;
  changed[kFpAccepted] = static_cast<double>(k);
  if (complete) {
    // The element goes in with the first style.
    const double id = changed[kFpId];
    const int64_t u = start;
    std::memmove(xs + k, ys, static_cast<size_t>(k) * sizeof(double));
    const int64_t size = WriteCurveHead(d->list, u, ElementCode::Polyline, id, 1, style, 2, k);
    GrowSubplotBounds(d->subplot, xs, xs + k, nullptr, static_cast<int32_t>(k));
    if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(d->subplot, false, true, false);
    *d->used = static_cast<int32_t>(u + size);
    d->rt->drawing.roomHeld = 0;
    DropValues(ctx, 0, argc + 1);
    return 0;
  }
  if (measured && k >= 3 && step < changed[kFpLargestStep] && deviation < 0.2) {
    step = std::min(2 * step, changed[kFpLargestStep]);
    changed[kFpStep] = step;
  }
  changed[kFpNextX] = std::min(xs[k - 1] + step, xmax);
  return CallAt(ctx, changed, changed[kFpNextX]);
}

}  // namespace

// fplot.
int PlotFunction(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (nargin < 0) return ContinueFunctionPlot(ctx, -1 - nargin, d);
  if (nargin < 1) return kTooFewArgin;
  const bool named = HasNamedArgs(ctx, nargin);
  // A first argument of another class than a function is left to that
  // class's fplot.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args,
                                 {.types = "$f*", .typeFailure = kWrongTypeRetry});
      rc != 0) {
    return rc;
  }
  // The function (a name too) is no style.
  if (int rc = GatherStyleOptions(&args, 1); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin >= 4) {
    if (int rc = ReadPositionalId(ctx, nargin - 4, &id); rc != 0) return rc;
  }
  // Start range: the visible x range when the program or the user fixed it.
  double lo = 0, hi = 0;
  bool startValid = false;
  if (d->subplot->axisMode[kAxisX] >= kAxisProgram) {
    PixelToDataX(d->subplot, &lo, &hi);
    startValid = std::isfinite(lo) && std::isfinite(hi) && lo < hi;
  }
  bool limited = false;
  if (nargin >= 2) {
    Operand limits;
    if (int rc = ReadOperand(ctx, nargin - 2, &limits); rc != 0) return rc;
    const int64_t count = int64_t{limits.rows} * limits.cols;
    if (count != 0) {
      if (count != 2) return kBadSize;
      const double a = limits.re[0], b = limits.re[1];
      // Sampling steps through the range: it must be finite.
      if (!std::isfinite(a) || !std::isfinite(b)) return kBadArg;
      if (startValid) {
        lo = std::max(lo, a);
        hi = std::min(hi, b);
      } else {
        lo = a;
        hi = b;
      }
      limited = true;
      if (lo > hi) {
        DropValues(ctx, 0, nargin);
        return 0;
      }
    }
  }
  if (!limited && !startValid) {
    lo = -5;
    hi = 5;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (int64_t{*d->used} + 22 >= d->capacity) return kErrPlotOverflow;
  double* state = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, kFpFields, &state, nullptr); rc != 0) return rc;
  const double step = (hi - lo) / 100;
  state[kFpRoom] = static_cast<double>(
      std::min<int64_t>((int64_t{d->capacity} - *d->used - kCurvePointsAt) / 2, kMaxFunctionPlotPoints));
  state[kFpAccepted] = 0;
  state[kFpXMax] = hi;
  state[kFpNextX] = lo;
  state[kFpSmallestStep] = step / 10;
  state[kFpLargestStep] = step;
  state[kFpStep] = step;
  state[kFpArgc] = nargin;
  state[kFpNamed] = named ? 1 : 0;
  state[kFpId] = id;
  state[kFpStart] = *d->used;
  d->rt->drawing.roomHeld = 1;
  return CallAt(ctx, state, lo);
}

// The built-ins.

int PlotBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotLines, 0);
}
int Plot3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotLines, 1);
}
int AreaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotArea, 0);
}
int PolarBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotPolar, 0);
}
int FplotBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotFunction, 0);
}
int LineBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotStraightLines, 0);
}
int Line3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotStraightLines, 1);
}

}  // namespace qel
