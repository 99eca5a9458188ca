// Root plots: per row a polynomial record (RealRoots, ComplexRoots) and a
// polyline of the roots; the root finder works in the free end of the list.
#include "plot/root_plots.h"

#include <algorithm>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/poly_roots.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// One polynomial of degree deg (coefficients re, im or null, highest power
// first): the root element after the record, its points found in place.
// kHalted when `abort` says stop during the root finding.
int PlotRootsOfRow(PlotDrawing* d, const double* re, const double* im, int64_t deg, double id,
                   double row, const PlotStyle& style, KernelAbortCheck* abort) {
  const int64_t u = *d->used;
  const int64_t work = im == nullptr ? deg + deg * deg : 2 * deg + 2 * deg * deg;
  if (u + 5 * deg + 15 + work > d->capacity) return kErrPlotOverflow;
  double* x = d->list + u + kCurvePointsAt;
  double* y = x + deg;
  // The coefficients beyond the points, the work space at the far end.
  double* cr = y + deg;
  double* ci = cr + deg + 1;
  double* scratch = d->list + d->capacity - work;
  std::copy_n(re, deg + 1, cr);
  const int32_t n = static_cast<int32_t>(deg);
  if (im == nullptr) {
    (void)FindRealPolyRoots(cr, n, x, y, scratch, abort);
  } else {
    std::copy_n(im, deg + 1, ci);
    (void)FindComplexPolyRoots(cr, ci, n, x, y, scratch, abort);
  }
  if (abort->halted) return kHalted;
  const int64_t size = WriteCurveHead(d->list, u, ElementCode::Polyline, id, row, style, 2, deg);
  GrowSubplotBounds(d->subplot, x, y, nullptr, n);
  if ((style.flags & kStyleStems) != 0) IncludeOriginInBounds(d->subplot, false, true, false);
  *d->used = static_cast<int32_t>(u + size);
  return 0;
}

}  // namespace

int PlotPolynomialRoots(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin > 3) return kTooManyArgin;
  if (nargin < 1) return kTooFewArgin;
  if (nargin == 3) {
    if (!IsPlainDoubleArg(ctx, 0)) return kBadArg;
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
    if (rows != 1 || cols != 1) return kBadArg;
    id = re[0];
  }
  // Roots are crosses; the second argument is the style, whatever it holds.
  InitPlotStyle(&args.base);
  args.base.lineStyle = 0;
  args.base.marker = 'x';
  if (nargin >= 2) {
    if (int rc = ParseStyleArgument(&args, 2); rc != 0) return rc;
  }
  const PlotStyle& base = args.base;
  const PlotStyle* styles = args.styles;
  const int32_t k = args.styleCount;
  if (!IsPlainDoubleArg(ctx, nargin - 1)) return kWrongType;
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, nargin - 1, &rows, &cols, &re, &im); rc != 0) return rc;
  if (cols <= 1 || rows == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  const bool complex = im != nullptr;
  // The root finders poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  for (int32_t r = 0; r < rows; ++r) {
    const double* rowRe = re + int64_t{r} * cols;
    const double* rowIm = complex ? im + int64_t{r} * cols : nullptr;
    // Leading zeros are not part of the polynomial; the last coefficient
    // always is.
    int32_t first = 0;
    while (first < cols - 1 && rowRe[first] == 0 && (!complex || rowIm[first] == 0)) ++first;
    const int64_t deg = cols - 1 - first;
    const int64_t n = complex ? 1 + 2 * (deg + 1) : 1 + (deg + 1);
    if (!ElementFits(d, kElementHeaderDoubles + n)) return kErrPlotOverflow;
    const int64_t u = *d->used;
    WriteElementHeader(d, complex ? ElementCode::ComplexRoots : ElementCode::RealRoots, id, r + 1,
                       n);
    double* record = d->list + u + kSystemRecordAt;
    record[0] = static_cast<double>(deg);
    std::copy_n(rowRe + first, deg + 1, record + 1);
    if (complex) std::copy_n(rowIm + first, deg + 1, record + 2 + deg);
    *d->used = static_cast<int32_t>(u + kElementHeaderDoubles + n);
    const PlotStyle& style = k > 0 ? styles[r % k] : base;
    if (int rc = PlotRootsOfRow(d, rowRe + first, complex ? rowIm + first : nullptr, deg, id,
                                r + 1, style, &abort);
        rc != 0) {
      // A row is its record and its roots together.
      *d->used = static_cast<int32_t>(u);
      return rc;
    }
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int PlotrootsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotPolynomialRoots, 0);
}

}  // namespace qel
