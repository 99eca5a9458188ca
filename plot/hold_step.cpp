// Hold-step responses.
#include "plot/hold_step.h"

#include <algorithm>
#include <cmath>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "plot/discretisation.h"
#include "plot/frequency_response.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A plain real matrix argument. 45.
struct RowsArg {
  int32_t rows = 0;
  int32_t cols = 0;
  const double* re = nullptr;
  // Row r (row 0 for a single row), leading zeros removed; the last
  // coefficient always stays.
  PolynomialRow Row(int32_t r) const {
    // A one-row argument serves every curve: Row(2) still reads row 0, so one controller can be
    // paired with several plants.
    const double* c = re + int64_t{rows == 1 ? 0 : r} * cols;
    // The row 0 0 2 1 becomes c pointing at the 2 with degree 1. An all-zero row ends as its last
    // zero with degree 0, which RunHoldStep refuses in a denominator.
    int32_t first = 0;
    while (first < cols - 1 && c[first] == 0) ++first;
    return PolynomialRow{c + first, cols - 1 - first};
  }
};

int ReadRows(EngineContext* ctx, int32_t depth, RowsArg* arg) {
  if (!IsPlainDoubleArg(ctx, depth)) return kWrongType;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, depth, &arg->rows, &arg->cols, &re, &im); rc != 0) return rc;
  arg->re = re;
  return 0;
}

}  // namespace

// The curve is built upward from the used part of the list while the work vectors sit at the far
// end of the same buffer. *d->used moves only at the end, so an error return adds no partial
// element. The caller must have checked that ts is positive, both transfer functions are proper
// and their leading denominator coefficients are not zero.
int SimulateHoldStep(PlotDrawing* d, PolynomialRow numd, PolynomialRow dend, PolynomialRow numc,
                     PolynomialRow denc, double ts, const PlotStyle& style, double id,
                     double index) {
  const int64_t used = *d->used;
  const int64_t free = d->capacity - used;
  double* far = d->list + d->capacity;  // work vectors grow down from here
  // Time range.
  double t0 = 0;
  double t1 = 0;
  if (d->subplot != nullptr && d->subplot->axisMode[kAxisX] >= kAxisProgram) {
    PixelToDataX(d->subplot, &t0, &t1);
  } else {
    const int64_t cells = PolynomialPolesWorkCells(std::max(dend.degree, denc.degree));
    if (cells >= free) return kErrPlotOverflow;
    t1 = EstimateFinalTimeDiscrete(dend.c, dend.degree, ts, far - cells) +
         EstimateFinalTime(denc.c, denc.degree, far - cells);
  }
  // The limits are converted to integers further down, which is undefined for NaN or infinity.
  if (!std::isfinite(t0) || !std::isfinite(t1)) return kBadArg;
  // Oversampling. A range without a whole sample period would divide by
  // zero: such a call is refused.
  const double periods = std::ceil(t1 / ts) - std::floor(t0 / ts);
  if (!(periods >= 1)) return kBadArg;
  // Ten periods give 20 fast samples each; 50 give 4, raised to the minimum of 6. The test above
  // 200 comes first so that a huge count is not converted to int32_t.
  int32_t h = periods > 200 ? 0 : 200 / static_cast<int32_t>(periods);
  if (h < kMinHoldOversampling) h = kMinHoldOversampling;
  const double last = h * t1 / ts;
  if (std::fabs(last) > kMaxHoldFastSamples) return kObjTooLarge;
  // The drawn samples run from o, at or before a positive t0, to w, at or after t1. The recursion
  // still starts at 0, since later samples depend on earlier ones.
  const int64_t w = static_cast<int64_t>(std::ceil(last));
  const double firstFast = std::floor(h * t0 / ts);
  const int64_t o = firstFast > 0 ? static_cast<int64_t>(std::min(firstFast, last + 1)) : 0;
  if (w < 0) return kBadArg;
  // The plant at the fast rate, and the combined system.
  const int64_t nc = denc.degree;
  // Under the hold a strictly proper plant of degree nc gets a numerator of degree nc - 1: 1/(s +
  // 1) gives nc = 1 and cz = 0.
  const int64_t cz = numc.degree == denc.degree ? nc : std::max<int64_t>(nc - 1, 0);
  const int64_t c = int64_t{numd.degree} * h + cz;
  const int64_t dd = int64_t{dend.degree} * h + nc;
  const bool leadIn = t0 <= 0;
  // With t0 = 0, o = 0 and w = 200 there are 203 points: two for the line before the step and 201
  // samples.
  const int64_t m = (leadIn ? 2 : 0) + (w - o + 1);
  const int64_t work = (nc + 1) * 2 + TransferFunctionZohWorkCells(static_cast<int32_t>(nc)) +
                       (c + 1) + (dd + 1) + (w + 1);
  // One test covers both the element growing up and the work vectors at the end, so points can be
  // written while y is still being read.
  if (CurveElementDoubles(2, m) + work >= free) return kErrPlotOverflow;
  double* numz = far - work;
  double* denz = numz + nc + 1;
  double* zohWork = denz + nc + 1;
  double* num = zohWork + TransferFunctionZohWorkCells(static_cast<int32_t>(nc));
  double* den = num + c + 1;
  double* y = den + dd + 1;
  if (nc == 0) {
    numz[0] = numc.c[0] / denc.c[0];
    denz[0] = 1;
  } else {
    DiscretizeTransferFunctionZoh(numc.c, numc.degree, denc.c, denc.degree, ts / h, numz, denz,
                                  zohWork);
  }
  // numd(z^h) places controller coefficient i at power (numd degree - i) h.
  std::fill(num, num + c + 1, 0.0);
  std::fill(den, den + dd + 1, 0.0);
  for (int64_t i = 0; i <= numd.degree; ++i) {
    // With h = 20, numd.c[0] lands at num[0] and numd.c[1] at num[20]. Powers of z^h make the
    // controller output change only every h fast samples, which is the hold. Terms are added
    // because neighbouring blocks overlap when cz reaches h.
    for (int64_t j = 0; j <= cz; ++j) num[i * h + j] += numd.c[i] * numz[j];
  }
  for (int64_t i = 0; i <= dend.degree; ++i) {
    for (int64_t j = 0; j <= nc; ++j) den[i * h + j] += dend.c[i] * denz[j];
  }
  // Unit step at the fast rate: the numerator's running sum drives the
  // recursion from the relative degree on.
  const int64_t start = dd - c;
  double v = 0;
  for (int64_t k = 0; k <= w; ++k) {
    if (k < start) {
      y[k] = 0;
      continue;
    }
    if (k - start <= c) v += num[k - start];
    double s = v;
    const int64_t top = std::min(k, dd);
    for (int64_t l = 1; l <= top; ++l) {
      // With h well above nc most of den is zero, so the test shortens the inner loop.
      if (den[l] != 0) s -= den[l] * y[k - l];
    }
    y[k] = s / den[0];
  }
  double* e = d->list + used;
  double* px = e + kCurvePointsAt;
  double* py = px + m;
  int64_t p = 0;
  if (leadIn) {
    px[0] = t0;
    py[0] = 0;
    px[1] = 0;
    py[1] = 0;
    p = 2;
  }
  for (int64_t k = o; k <= w; ++k, ++p) {
    px[p] = static_cast<double>(k) * ts / h;
    py[p] = y[k];
  }
  const int64_t size = WriteCurveHead(d->list, used, ElementCode::Polyline, id, index, style, 2, m);
  GrowSubplotBounds(d->subplot, px, py, nullptr, static_cast<int32_t>(m));
  if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(d->subplot, false, true, false);
  *d->used = static_cast<int32_t>(used + size);
  return 0;
}

int RunHoldStep(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  bool idGiven = id != -1;
  if (nargin < 5) return kTooFewArgin;
  // Trailing arguments: at most one style and one id, in either order; any
  // other is read as the id.
  constexpr int32_t kDataArgs = 5;
  int32_t styleDepth = -1;
  // In hstep(numd, dend, Ts, numc, denc, 'r', 7) depth 0 holds the id 7 and depth 1 the style.
  for (int32_t depth = 0; depth < nargin - kDataArgs; ++depth) {
    if (styleDepth < 0 && IsStyleArgument(ctx, depth)) {
      styleDepth = depth;
    } else if (!idGiven) {
      if (int rc = GetRealScalarArg(ctx, depth, &id); rc != 0) return rc;
      idGiven = true;
    } else {
      return RefusePlotLeftovers(args, kDataArgs, {});
    }
  }
  RowsArg numd, dend, numc, denc;
  double ts = 0;
  if (int rc = ReadRows(ctx, nargin - 1, &numd); rc != 0) return rc;
  if (int rc = ReadRows(ctx, nargin - 2, &dend); rc != 0) return rc;
  if (int rc = GetRealScalarArg(ctx, nargin - 3, &ts); rc != 0) return rc;
  if (int rc = ReadRows(ctx, nargin - 4, &numc); rc != 0) return rc;
  if (int rc = ReadRows(ctx, nargin - 5, &denc); rc != 0) return rc;
  if (numc.rows != denc.rows || numd.rows != dend.rows) return kIncompSize;
  if (numc.rows > 1 && numd.rows > 1 && numc.rows != numd.rows) return kIncompSize;
  if (!(ts > 0) || !std::isfinite(ts)) return kBadArg;
  if (numc.rows == 0 || numd.rows == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  if (numd.cols == 0 || dend.cols == 0 || numc.cols == 0 || denc.cols == 0) return kBadArg;
  const int32_t rows = std::max(numc.rows, numd.rows);
  // Every row must be proper and have a denominator.
  for (int32_t r = 0; r < rows; ++r) {
    // All rows are checked before the list is begun, so a bad last row does not leave the curves
    // of the rows before it.
    const PolynomialRow a = numd.Row(r), b = dend.Row(r), p = numc.Row(r), q = denc.Row(r);
    if (b.c[0] == 0 || q.c[0] == 0) return kBadArg;
    if (a.degree > b.degree || p.degree > q.degree) return kIncompSize;
  }
  if (styleDepth >= 0) {
    // The depth, counted from the last argument, becomes a position counted from 1 at the first:
    // nargin 7 and depth 1 give 6.
    if (int rc = ParseStyleArgument(&args, nargin - styleDepth); rc != 0) return rc;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  for (int32_t r = 0; r < rows; ++r) {
    const PlotStyle& style = args.Style(r);
    // An id of 5 with three rows gives curves 5, 6 and 7; a negative id is passed on unchanged.
    const double curveId = id >= 0 ? id + r : id;
    if (int rc = SimulateHoldStep(d, numd.Row(r), dend.Row(r), numc.Row(r), denc.Row(r), ts,
                                  style, curveId, r + 1);
        rc != 0) {
      return rc;
    }
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int HstepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &RunHoldStep, 0);
}

}  // namespace qel
