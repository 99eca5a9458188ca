// erlocus and the drawing of its element.
#include "plot/error_locus.h"

#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "lib/linalg/poly_roots.h"
#include "plot/plot_arguments.h"
#include "plot/plot_frame.h"
#include "render/display_list.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A colour component 0..1 as a byte: trunc(255 c), out-of-range values
// clamped (NaN gives 0).
uint8_t ComponentByte(double c) {
  // The test is written as !(c > 0) because every comparison with NaN is false: NaN leaves here
  // and never reaches the cast, whose result would be undefined for it.
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  // The cast cuts off the fraction, so 0.5 gives 127, not 128.
  return static_cast<uint8_t>(255 * c);
}

// The roots of the polynomial of the element at e (order n) widen the
// limits; they are found in the list's room beyond the element, or in the
// engine's free space when the list has too little (else the limits stay).
// kHalted when the host stops the root finder: the element is dropped
// (the list cut back to `before`).
int GrowByLocusRoots(EngineContext* ctx, PlotDrawing* d, const double* e, int32_t n,
                     int32_t before) {
  const int64_t nn = int64_t{n} * n;
  // In doubles: n + 1 for the copied coefficients, n each for the real and imaginary parts, n^2 +
  // n for the root finder. For n = 2 that is 3 + 4 + 6 = 13.
  const int64_t work = 3 * int64_t{n} + 1 + nn + n;
  double* w = nullptr;
  if (d->capacity - *d->used >= work) {
    // The caller has already moved *d->used past the element, so this room does not overlap it.
    // The count is not raised for it, so the next element simply overwrites it.
    w = d->list + *d->used;
  } else {
    int32_t bytes = 0;
    Cell* free = nullptr;
    GetFreeDataSpace(ctx, &bytes, &free);
    if (bytes / static_cast<int64_t>(sizeof(double)) >= work) w = reinterpret_cast<double*>(free);
  }
  if (w != nullptr) {
    double* c = w;
    double* rr = c + n + 1;
    double* ri = rr + n;
    double* scratch = ri + n;
    // The order is stored first and p0..pn follow it. The root finder gets a copy, so the stored
    // coefficients that the renderer needs cannot change.
    std::memcpy(c, e + kErrorLocusOrderAt + 1, sizeof(double) * static_cast<size_t>(n + 1));
    // The root finder polls the host by its work; a stop drops the element.
    KernelAbortCheck abort{.ctx = ctx};
    const PolyRootsResult roots = FindRealPolyRoots(c, n, rr, ri, scratch, &abort);
    if (abort.halted) {
      *d->used = before;
      return kHalted;
    }
    // Compacts the finite roots to the front in place. `finite` never passes i, so no unread root
    // is overwritten, and an infinite or NaN root cannot spoil the limits.
    int32_t finite = 0;
    for (int32_t i = 0; i < roots.count; ++i) {
      if (std::isfinite(rr[i]) && std::isfinite(ri[i])) {
        rr[finite] = rr[i];
        ri[finite] = ri[i];
        ++finite;
      }
    }
    GrowSubplotBounds(d->subplot, rr, ri, nullptr, finite);
  }
  return 0;
}

// erlocus(p, A[, levels, colours]).
int ErlocusBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // Matrices only, read with their own checks; no id, no style.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.checkTypes = false, .namedId = false});
      rc != 0) {
    return rc;
  }
  // Levels and colours come only as a pair, so three arguments fit no form.
  if (nargin == 3) return kTooManyArgin;
  int32_t k = 0;
  double* levels = nullptr;
  double* colours = nullptr;
  int32_t at = 0;  // depth of A
  // The matrices are read in place, their real parts only.
  if (nargin == 4) {
    // Depth 0 is the last argument: colours at 0, levels at 1, then A at 2 and p at 3. Without the
    // pair, A is at 0 and p at 1.
    MatrixArg colourArg, levelArg;
    if (int rc = ReadMatrix(ctx, 0, &colourArg); rc != 0) return rc;
    if (colourArg.rows < 1 || colourArg.cols != 3) return kBadSize;
    k = colourArg.rows;
    colours = colourArg.re;
    if (int rc = ReadMatrix(ctx, 1, &levelArg); rc != 0) return rc;
    if (levelArg.rows != 1 && levelArg.cols != 1) return kNonVector;
    if (levelArg.Count() != k) return kIncompSize;
    levels = levelArg.re;
    at = 2;
  }
  MatrixArg aArg, pArg;
  if (int rc = ReadMatrix(ctx, at, &aArg); rc != 0) return rc;
  if (int rc = ReadMatrix(ctx, at + 1, &pArg); rc != 0) return rc;
  const int32_t ar = aArg.rows, ac = aArg.cols, pr = pArg.rows, pc = pArg.cols;
  const double* A = aArg.re;
  const double* p = pArg.re;
  // An empty A with at most one coefficient has no roots to map: the call succeeds and stores no
  // element. Two or more coefficients would need a non-empty A.
  if (ar == 0 || ac == 0) {
    if (pc >= 2) return kIncompSize;
    DropValues(ctx, 0, nargin);
    return 0;
  }
  if (ar != ac) return kIncompSize;
  const int32_t n = ar;
  if (pr != 1) return kNonRowVector;
  // A weighs p1..pn only, the leading coefficient being taken as exact, so a 2 x 2 matrix needs
  // three coefficients.
  if (pc != n + 1) return kIncompSize;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  const int64_t nn = int64_t{n} * n;
  // Must count exactly what is written below: the order, n + 1 coefficients, n^2 weights, the
  // level count, k levels and the packed colour bytes. With n = 2 and k = 2 that is 1 + 3 + 4 + 1
  // + 2 = 11 doubles after the header part, then the colours.
  const int64_t size = kErrorLocusOrderAt + 1 + (n + 1) + nn + 1 + k + TextDoubles(3 * int64_t{k});
  if (int64_t{*d->used} + nn + 3 * int64_t{n} + 4 * int64_t{k} + 6 >= d->capacity ||
      !ElementFits(d, size)) {
    return kErrPlotOverflow;
  }
  const int32_t before = *d->used;
  double* e = d->list + *d->used;
  int64_t q = kErrorLocusOrderAt;
  e[q++] = n;
  for (int32_t i = 0; i <= n; ++i) e[q++] = p[i];
  std::memcpy(e + q, A, sizeof(double) * static_cast<size_t>(nn));
  q += nn;
  e[q++] = k;
  // Levels are stored squared because ErrorLocusMeasure returns a squared distance: a level of 2
  // is stored as 4 and compared with E directly.
  for (int32_t j = 0; j < k; ++j) e[q++] = levels[j] * levels[j];
  if (k > 0) {
    // Clears the last double before the bytes go in, so that unused padding behind the last colour
    // is defined. Doing it afterwards would wipe colours.
    e[q + TextDoubles(3 * int64_t{k}) - 1] = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(e + q);
    for (int64_t j = 0; j < 3 * int64_t{k}; ++j) bytes[j] = ComponentByte(colours[j]);
    q += TextDoubles(3 * int64_t{k});
  }
  WriteElementHeader(d, ElementCode::ErrorLocus, -1, 1, q - kElementHeaderDoubles);
  *d->used += static_cast<int32_t>(q);
  // The matrices were read in place, so the arguments are dropped only after everything is copied.
  // A halt returns with them still on the stack.
  if (int rc = GrowByLocusRoots(ctx, d, e, n, before); rc != 0) return rc;
  DropValues(ctx, 0, nargin);
  return 0;
}

// The colour of a measure: the first level it lies below, or the fixed
// bands when there are no levels.
void MeasureColor(double E, int32_t k, const double* levels, const uint8_t* colours,
                  uint8_t rgb[3]) {
  if (k > 0) {
    // Levels are tried in stored order, without sorting. With stored levels 1 and 4, E = 2.25
    // takes the second colour and E = 9 none, hence white. NaN lies below no level and is white
    // too, unlike in the fixed bands.
    for (int32_t j = 0; j < k; ++j) {
      if (E < levels[j]) {
        rgb[0] = colours[3 * j];
        rgb[1] = colours[3 * j + 1];
        rgb[2] = colours[3 * j + 2];
        return;
      }
    }
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  struct Band {
    double above;
    uint8_t r, g, b;
  };
  constexpr Band kBands[] = {
      {4, 255, 255, 255},   // white
      {1, 204, 204, 204},   // grey
      {0.25, 102, 102, 255},  // light blue
      {0.01, 0, 0, 255},    // blue
  };
  // The bands must stay in descending order, since the first bound exceeded wins: E = 0.5 passes 4
  // and 1 and stops at 0.25, light blue. E = 4 exactly is grey.
  for (const Band& band : kBands) {
    if (E > band.above) {
      rgb[0] = band.r;
      rgb[1] = band.g;
      rgb[2] = band.b;
      return;
    }
  }
  rgb[0] = rgb[1] = rgb[2] = 0;  // black, NaN included
}

}  // namespace

// Minimises the weighted size of a change to p1..pn that makes p(s) zero. Real and imaginary parts
// give two linear conditions, and E is the quadratic form of (m, o) with the inverse of the 2 x 2
// matrix [w t; t u]. One t serves both off-diagonal places, so A is taken as symmetric.
double ErrorLocusMeasure(const double* p, const double* A, int32_t n, double sigma, double omega,
                         double* work) {
  double* vr = work;
  double* vi = work + n;
  // Powers s^(n-1) .. s, 1 from the end.
  if (n > 0) {
    vr[n - 1] = 1;
    vi[n - 1] = 0;
    for (int32_t j = n - 1; j > 0; --j) {
      vr[j - 1] = vr[j] * sigma - vi[j] * omega;
      vi[j - 1] = vr[j] * omega + vi[j] * sigma;
    }
  }
  // p(s) by Horner.
  double m = p[0], o = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // The new real part is held back because the next line still needs the old m.
    const double nm = m * sigma - o * omega + p[i];
    o = m * omega + o * sigma;
    m = nm;
  }
  double t = 0, u = 0, w = 0;
  for (int32_t i = 0; i < n; ++i) {
    double ar = 0, ai = 0;
    for (int32_t j = 0; j < n; ++j) {
      ar += A[int64_t{i} * n + j] * vr[j];
      ai += A[int64_t{i} * n + j] * vi[j];
    }
    t += vi[i] * ar;
    u += vi[i] * ai;
    w += vr[i] * ar;
  }
  // On the real axis vi is zero, so t = u = 0 and the general formula would be 0/0. One condition
  // remains: p = [1 3], A = 0.25 at s = -2 gives m = 1, w = 0.25, E = 4.
  if (omega == 0) return m * m / w;
  return (m * m * u - 2 * m * o * t + o * o * w) / (u * w - t * t);
}

void DrawErlocusElement(const double* p, const double* A, int32_t n, int32_t k,
                        const double* levels, const uint8_t* colours, double* scratch,
                        int64_t scratchLength, const SubplotScale* scale, DrawTarget target,
                        void*) {
  if (target.out == nullptr || !OutputDrawsImages(target) || n < 0) return;
  double sx = 1, sy = 1;
  OutputPixelScale(target, &sx, &sy);
  if (!(sx > 0) || !(sy > 0)) return;
  double x0, x1, y0, y1;
  PixelToDataX(scale, &x0, &x1);
  PixelToDataY(scale, &y0, &y1);
  double dx = 0, dy = 0;
  PixelDeltaToData(scale, sx, sy, &dx, &dy);
  dy = std::fabs(dy);
  if (!(dx > 0) || !(dy > 0) || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) ||
      !std::isfinite(y1) || !(x1 > x0)) {
    return;
  }
  const double span = (x1 - x0) / dx;
  // Bounds the count before the cast to an integer; the negated test also refuses NaN.
  if (!(span < static_cast<double>(kMaxErlocusSamples))) return;
  int64_t c = static_cast<int64_t>(std::ceil(span));
  while (c > 0 && !(x0 + static_cast<double>(c - 1) * dx < x1)) --c;
  if (c <= 0) return;
  // The area holds 2n doubles for the measure, then three byte rows of c samples. For c = 100 the
  // rows take (300 + 15) / 8 = 39 doubles, 312 bytes.
  if (scratchLength < (3 * c + 8 + 7) / 8 + 2 * int64_t{n}) return;
  double* work = scratch;
  auto* red = reinterpret_cast<uint8_t*>(scratch + 2 * int64_t{n});
  uint8_t* green = red + c;
  uint8_t* blue = green + c;
  // With real coefficients E is the same at s and its conjugate, so each row is computed once for
  // |y| and drawn on both sides of the axis. Limits -1..3 give 0..3; limits -5..-2 give 2..5.
  const double ymin = y0 * y1 > 0 ? std::fmin(std::fabs(y0), std::fabs(y1)) : 0;
  const double ymax = std::fmax(std::fabs(y0), std::fabs(y1));
  const double zero = 0;
  double px = 0, pyZero = 0, pyMin = 0;
  DataToPixel(scale, &zero, &zero, nullptr, 1, &px, &pyZero, nullptr);
  DataToPixel(scale, &zero, &ymin, nullptr, 1, &px, &pyMin, nullptr);
  if (!std::isfinite(pyZero) || !std::isfinite(pyMin)) return;
  // Rounds the real axis to a whole device pixel, so that rows counted from it in steps of sy stay
  // on the pixel grid and mirror exactly.
  const double py0 = std::floor(pyZero / sy + 0.5) * sy;
  const double top = std::fmin(scale->frame[2], scale->frame[3]);
  const double bottom = std::fmax(scale->frame[2], scale->frame[3]);
  const double rowOffset = std::fabs(pyMin - py0) / sy;
  if (!(rowOffset < 1e9)) return;
  int64_t r = static_cast<int64_t>(rowOffset);
  const double rows = (ymax - ymin) / dy;
  if (!(rows < static_cast<double>(kMaxErlocusSamples))) return;
  // j steps through the data from ymin, while r is the same row's distance from the axis in
  // pixels; both must advance together.
  for (int64_t j = 0; ymin + static_cast<double>(j) * dy < ymax; ++j, ++r) {
    const double y = ymin + static_cast<double>(j) * dy;
    // The row touching the axis is evaluated exactly on it. Just off the axis the two-condition
    // formula applies, and for n = 1 it is infinite, so a real root would not show.
    const double omega = y >= 0 && y < dy ? 0 : y;
    for (int64_t i = 0; i < c; ++i) {
      const double sigma = x0 + static_cast<double>(i) * dx;
      uint8_t rgb[3];
      MeasureColor(ErrorLocusMeasure(p, A, n, sigma, omega, work), k, levels, colours, rgb);
      red[i] = rgb[0];
      green[i] = rgb[1];
      blue[i] = rgb[2];
    }
    const double below = py0 + static_cast<double>(r) * sy;
    if (below > top && below < bottom) {
      OutputImage(target, scale->frame[0], below, static_cast<int32_t>(c), 1, 1, 1, red, green,
                  blue);
    }
    const double above = py0 - static_cast<double>(r) * sy;
    // Row 0 is its own mirror image and was drawn above already. When the axis is out of view, the
    // frame test drops the mirrored row outside.
    if (r > 0 && above > top && above < bottom) {
      OutputImage(target, scale->frame[0], above, static_cast<int32_t>(c), 1, 1, 1, red, green,
                  blue);
    }
  }
}

ErrorLocusDrawer ErrorLocusDrawerRecord() { return ErrorLocusDrawer{&DrawErlocusElement, nullptr}; }

int ErlocusBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &ErlocusBody, 0);
}

}  // namespace qel
