// Hit testing over a subplot section: the per-code rules with their
// priorities and the control hits that write back into the list. The drag
// step that follows a hit is in event_location.cpp.
#include "render/hit_finding.h"

#include <cmath>

#include "render/checked_int.h"
#include "render/control_panel.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/finite_runs.h"
#include "render/panel_columns.h"

namespace qel {

// The slider value at a track position, false when the range has no scale
// (a logarithmic minimum or maximum not above 0).
bool SliderValueAt(bool logarithmic, double mn, double mx, double t0, double t1, double a,
                   double* v) {
  // The fraction of the track before the pointer; the caller must rule out t0 == t1. Track 100 to
  // 300 and pointer 150 give 0.25, hence 2 on a linear range 0 to 8 and 10 on a logarithmic range
  // 1 to 10000. A track that runs backwards works as well.
  const double f = (a - t0) / (t1 - t0);
  if (logarithmic) {
    if (!(mn > 0) || !(mx > 0)) return false;
    *v = mn * std::exp(std::log(mx / mn) * f);
    return true;
  }
  *v = mn + (mx - mn) * f;
  return true;
}

// The column (from 0) of a pointer at x among the first `columns` columns
// whose widths come from `widthColumns` columns, or -1 left of the frame or
// past them.
int32_t PointerColumn(const SubplotScale& s, const double* stops, int32_t stopCount,
                      int32_t widthColumns, int32_t columns, double x) {
  // A pointer exactly on a border belongs to the column on its right. `widthColumns` sets how wide
  // columns are and `columns` how many are searched, so a short row in a wide panel keeps the
  // panel's widths.
  const double x0 = s.frame[0], x1 = s.frame[1];
  if (x < x0 || columns < 1) return -1;
  for (int32_t j = 0; j < columns; ++j) {
    if (x < ColumnX(x0, x1, widthColumns, stops, stopCount, j + 1)) return j;
  }
  return -1;
}

// The panel's column count, as the renderer counts it for the widths.
int32_t CountPanelColumns(const double* list, int64_t length, int64_t header) {
  ControlPanel panel{};
  panel.columns = 1;
  ElementHeader e;
  for (int64_t p = header; ReadSectionElement(list, length, p, p == header, &e); p = e.next) {
    CountPanelElement(&panel, list, e);
  }
  return panel.columns;
}

namespace {

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }

// Priority levels: regions only at 2, curves at 1 and 2, points at all.
constexpr int32_t kLevelRegion = 2;
constexpr int32_t kLevelCurve = 1;
// Lower levels are stronger, and the level does not rise during a walk: after a point hit, later
// curves and regions are refused.
constexpr int32_t kLevelPoint = 0;

// The walk's state.
struct HitWalk {
  double* list;
  int64_t length;
  // Working room shared by the element tests. Each one overwrites it from the start, so nothing in
  // it lasts from one element to the next.
  double* scratch;
  int64_t scratchLength;
  SubplotScale* scale;
  double px, py;
  double tolerance;
  uint8_t press;
  const TransferFunctionEvaluator* evaluator;
  HitEventContext* ctx;
  uint32_t baseMask;   // the pointer's own bits, kept under element bits
  int32_t level;
  // Pixel distance of the hit so far; a region hit sets it to 0.
  double best;
  bool alt;            // the alternate y axis is selected
  // Points into the list itself; null until a tab-stop element has been read.
  const double* stops;
  int32_t stopCount;
  bool vertical;
  int32_t panelColumns;  // the panel's column count, which sets the drawn column widths
};

// Writes whose hit it is and replaces the mask, so bits of an earlier, beaten hit disappear while
// the pointer's own bits stay. It sets nb to the element's index; callers that report another nb
// must do so after this call.
void Record(HitWalk& w, const ElementHeader& e, uint32_t bits) {
  HitEventContext& c = *w.ctx;
  c.id = e.id;
  c.nb = e.index;
  c.useAltAxis = w.alt ? 1 : 0;
  c.validMask = w.baseMask | bits;
}

// Even-odd rule: a horizontal ray from the pointer to the right crosses the
// polygon's edges an odd number of times.
bool InsidePolygon(const double* x, const double* y, int32_t n, double px, double py) {
  bool inside = false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = (k + 1) % n;
    const double ya = y[k], yb = y[j];
    // A horizontal edge cannot be crossed by a horizontal ray, and the division below would be by
    // 0.
    if (ya == yb) continue;
    const double lo = std::fmin(ya, yb), hi = std::fmax(ya, yb);
    // The range is half open so that a corner shared by two edges is counted once when the ray
    // passes through it. For the square 0 to 4 and the pointer (1, 2), just the right edge lies
    // beyond the pointer: one crossing, inside.
    if (!(py >= lo && py < hi)) continue;
    const double cx = x[k] + (py - ya) * (x[j] - x[k]) / (yb - ya);
    if (cx > px) inside = !inside;
  }
  return inside;
}

// Finds the vertex nearest to the pointer, measured as |dx| + |dy| in pixels; the segments between
// vertices are not tested. Vertices are point hits and can replace a curve or region found
// earlier.
void HitPolyline(HitWalk& w, const ElementHeader& e) {
  if (e.n < kLongStyleDoubles + 1) return;
  const int64_t at = e.start;
  const bool hasZ = e.code == Code(ElementCode::Polyline3D);
  const bool valued = e.code == Code(ElementCode::ValuedPolyline);
  const int32_t m = BoundedCount(w.list, e, at + kCurveCountAt, hasZ || valued ? 3 : 2);
  // X and Y need 2m doubles of scratch; a curve too long for it gives no hit. The product is taken
  // in 64 bits so that a large m cannot overflow.
  if (m <= 0 || 2 * int64_t{m} > w.scratchLength) return;
  const double* x = w.list + at + kCurvePointsAt;
  const double* y = x + m;
  double* X = w.scratch;
  double* Y = X + m;
  DataToPixel(w.scale, x, y, hasZ ? y + m : nullptr, m, X, Y, nullptr);
  // The last two points of an area cannot be picked.
  const int32_t last = e.code == Code(ElementCode::Area) ? m - 2 : m;
  for (int32_t i = 0; i < last; ++i) {
    if (!Finite(X[i], Y[i]) || !HasOwnPixel(w.scale, x[i], y[i])) continue;
    const double d = std::fabs(w.px - X[i]) + std::fabs(w.py - Y[i]);
    // The first vertex within the tolerance beats a curve or region whatever their distance; after
    // that a vertex must be nearer than the best. With tolerance 20 and a curve at 3, a vertex at
    // 12 wins, a next one at 15 loses and one at 5 wins.
    const bool wins = w.level >= kLevelCurve ? d < w.tolerance : d < w.best;
    if (!wins) continue;
    w.level = kLevelPoint;
    w.best = d;
    uint32_t bits = kHitId | kHitNb | kHitIx | kHitX0 | kHitY0;
    HitEventContext& c = *w.ctx;
    c.ix = i + 1;
    c.x0 = x[i];
    c.y0 = y[i];
    if (valued) {
      // The third array, values or z, lies directly behind y, so y[m + i] is its element i.
      c.q = y[m + i];
      bits |= kHitQ;
    }
    if (hasZ) {
      c.z0 = y[m + i];
      bits |= kHitZ0;
    }
    Record(w, e, bits);
  }
}

// The curve rule: below the tolerance and the best distance, at levels 1
// and 2.
bool CurveWins(HitWalk& w, double d) {
  // The comparisons are strict, so at equal distance the earlier element keeps the hit, and a NaN
  // distance loses. Winning changes the level and the best distance at once, so a caller must
  // record its hit after a true result.
  if (w.level < kLevelCurve || !(d < w.tolerance) || !(d < w.best)) return false;
  w.level = kLevelCurve;
  w.best = d;
  return true;
}

// The line a x + b y = c is turned into pixel form to measure the pointer's perpendicular
// distance. The point reported is worked out in data coordinates instead.
void HitStraightLine(HitWalk& w, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 3) return;
  const double* line = w.list + e.start + kLineCoefficientsAt;
  const double a = line[0], b = line[1], c = line[2];
  double pa, pb, pc;
  LineToPixel(w.scale, a, b, c, &pa, &pb, &pc);
  const double norm = std::sqrt(pa * pa + pb * pb);
  // Both pixel coefficients 0, or NaN, describe no line and would spoil the division.
  if (!(norm > 0)) return;
  const double d = std::fabs(pa * w.px + pb * w.py - pc) / norm;
  if (!CurveWins(w, d)) return;
  HitEventContext& ctx = *w.ctx;
  // The foot of the perpendicular from the pointer in data units: for x + y = 2 and the pointer
  // (3, 1), k = (3 + 1 - 2) / 2 = 1 and the foot is (2, 0).
  const double k = (a * ctx.x + b * ctx.y - c) / (a * a + b * b);
  ctx.x0 = ctx.x - a * k;
  ctx.y0 = ctx.y - b * k;
  ctx.ix = -1;
  Record(w, e, kHitId | kHitNb | kHitX0 | kHitY0);
}

// Measures the distance to the circle's outline, not to its inside, so a pointer in the middle of
// a large circle does not hit it. Four arrays of m doubles are cut from the scratch: centres and
// radii in pixels.
void HitCircles(HitWalk& w, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 1 || w.scale->is3D) return;
  const int32_t m = BoundedCount(w.list, e, e.start + kCirclesCountAt, 3);
  if (m <= 0 || 4 * int64_t{m} > w.scratchLength) return;
  const double* x = w.list + e.start + kCirclesPointsAt;
  const double* y = x + m;
  const double* r = y + m;
  double* X = w.scratch;
  double* Y = X + m;
  double* RX = Y + m;
  double* RY = RX + m;
  DataToPixel(w.scale, x, y, nullptr, m, X, Y, nullptr);
  DataDeltaToPixel(w.scale, r, r, m, RX, RY);
  for (int32_t k = 0; k < m; ++k) {
    // Dividing by the radii makes the ellipse a unit circle, and rho is the pointer's distance
    // from the centre in radii. Centre (100, 100), both radii 50 and pointer (160, 180) give rho =
    // 2 and the outline point (130, 140).
    const double ux = (w.px - X[k]) / RX[k], uy = (w.py - Y[k]) / RY[k];
    const double rho = std::sqrt(ux * ux + uy * uy);
    // At the centre itself there is no direction to the outline, and a zero radius makes rho
    // infinite or NaN; both are passed over.
    if (!(rho > 0) || !std::isfinite(rho)) continue;
    const double ox = X[k] + (w.px - X[k]) / rho, oy = Y[k] + (w.py - Y[k]) / rho;
    const double d = std::fabs(w.px - ox) + std::fabs(w.py - oy);
    if (!CurveWins(w, d)) continue;
    HitEventContext& c = *w.ctx;
    PixelToData(w.scale, ox, oy, &c.x0, &c.y0);
    Record(w, e, kHitId | kHitNb | kHitX0 | kHitY0);
    // Set after Record, which has just put the element's index there: a circle is told by its
    // number in the element, from 1.
    c.nb = k + 1;
    c.ix = 1;
  }
}

// A bar is hit at its value end or, when bases are given, at its base end, with the pointer within
// the bar's width. The inside of a long bar away from both ends is no hit.
void HitBars(HitWalk& w, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 3) return;
  const int64_t at = e.start;
  const int32_t flags = TruncateToInt32(w.list[at + kBarFlagsAt]);
  const bool horizontal = (flags & kBarHorizontal) != 0, bases = (flags & kBarBasesGiven) != 0;
  const int32_t m = BoundedCount(w.list, e, at + kBarCountAt, bases ? 3 : 2);
  if (m <= 0 || 3 * int64_t{m} > w.scratchLength) return;
  const double* pos = w.list + at + kBarPositionsAt;
  const double* val = pos + m;
  const double* base = bases ? val + m : nullptr;
  double* P = w.scratch;
  double* V = P + m;
  double* B = V + m;
  // Positions along one axis, values (and bases) along the other.
  for (int32_t k = 0; k < m; ++k) {
    double px, py;
    if (horizontal) {
      DataToPixel(w.scale, &val[k], &pos[k], nullptr, 1, &V[k], &P[k], nullptr);
      // The base is mapped together with the bar's position; the position's pixel is already in P,
      // so the second result goes to a local that is not read.
      if (bases) DataToPixel(w.scale, &base[k], &pos[k], nullptr, 1, &B[k], &py, nullptr);
    } else {
      DataToPixel(w.scale, &pos[k], &val[k], nullptr, 1, &P[k], &V[k], nullptr);
      if (bases) DataToPixel(w.scale, &pos[k], &base[k], nullptr, 1, &px, &B[k], nullptr);
    }
  }
  const double halfWidth = w.list[at + kBarWidthAt] / 2;
  double hx = 0, hy = 0;
  DataDeltaToPixel(w.scale, &halfWidth, &halfWidth, 1, &hx, &hy);
  // The width lies along the position axis, which is y for horizontal bars. Its sign depends on
  // the direction of the axis, so it is dropped.
  const double half = std::fabs(horizontal ? hy : hx);
  const double along = horizontal ? w.py : w.px;
  const double across = horizontal ? w.px : w.py;
  for (int32_t k = 0; k < m; ++k) {
    if (!(std::fabs(along - P[k]) < half)) continue;
    const double dt = std::fabs(across - V[k]);
    // Without bases this stands beyond the tolerance, so that the value end alone decides.
    const double db = bases ? std::fabs(across - B[k]) : 2 * w.tolerance;
    const double d = std::fmin(dt, db);
    // Unlike a polyline's vertex, a bar end must beat the best distance at every level, so it does
    // not replace a region hit, whose distance is 0.
    if (!(d < w.tolerance) || !(d < w.best)) continue;
    w.level = kLevelPoint;
    w.best = d;
    HitEventContext& c = *w.ctx;
    Record(w, e, kHitId | kHitNb | kHitIx | kHitX0 | kHitY0);
    c.ix = k + 1;
    double& position = horizontal ? c.y0 : c.x0;
    double& value = horizontal ? c.x0 : c.y0;
    position = pos[k];
    if (!bases) {
      value = val[k];
    } else if (dt < db) {
      // The two ends of a bar with bases count as two curves: the value end reports the element's
      // index plus 1, the base end the index itself. At equal distances the base end is taken.
      c.nb = e.index + 1;
      value = val[k];
    } else {
      value = base[k];
    }
  }
}

// The level is left at the region's, so a later region replaces this one and a vertex within the
// tolerance still wins. A best distance of 0 shuts out curves, which would need a smaller one.
void HitRegionAtPointer(HitWalk& w, const ElementHeader& e, uint32_t bits) {
  w.best = 0;
  HitEventContext& c = *w.ctx;
  c.x0 = c.x;
  c.y0 = c.y;
  Record(w, e, bits);
}

void HitImage(HitWalk& w, const ElementHeader& e) {
  if (w.level < kLevelRegion || e.n < kImageSamplesAt - kElementHeaderDoubles) return;
  const double* rect = w.list + e.start + kImageRectAt;  // x, y, width, height
  const double xs[2] = {rect[0], rect[0] + rect[2]};
  const double ys[2] = {rect[1], rect[1] + rect[3]};
  double X[2], Y[2];
  DataToPixel(w.scale, xs, ys, nullptr, 2, X, Y, nullptr);
  // Minimum and maximum are used because the mapped corners may come in either order. A pointer
  // exactly on the edge is outside.
  const bool inX = w.px > std::fmin(X[0], X[1]) && w.px < std::fmax(X[0], X[1]);
  const bool inY = w.py > std::fmin(Y[0], Y[1]) && w.py < std::fmax(Y[0], Y[1]);
  if (inX && inY) HitRegionAtPointer(w, e, kHitId | kHitNb | kHitX0 | kHitY0);
}

// Finds the cell under the pointer. Coordinates may be missing, given as one per column or row, or
// given for each grid point; the first two forms are searched axis by axis, while a matrix needs a
// polygon test per cell.
void HitPseudoColor(HitWalk& w, const ElementHeader& e) {
  if (w.level < kLevelRegion || e.n < kShortStyleDoubles + 3) return;
  const int64_t at = e.start;
  const int32_t flags = TruncateToInt32(w.list[at + kPseudoColorFlagsAt]);
  const int32_t rows = TruncateToInt32(w.list[at + kPseudoColorRowsAt]);
  const int32_t cols = TruncateToInt32(w.list[at + kPseudoColorColumnsAt]);
  if (rows < 1 || cols < 1) return;
  const int64_t cells = int64_t{rows} * cols;
  // For x, bit 1 or 2 says that coordinates are given and bit 2 that they form a matrix; for y,
  // bits 4 and 8 say the same.
  const bool xMatrix = (flags & 2) != 0, yMatrix = (flags & 8) != 0;
  const bool xGiven = (flags & 3) != 0, yGiven = (flags & 12) != 0;
  const int64_t xCount = xGiven ? (xMatrix ? cells : cols) : 0;
  const int64_t yCount = yGiven ? (yMatrix ? cells : rows) : 0;
  // Checks that the coordinates and the cells' data all lie inside the element before anything is
  // read from them.
  if (at + kPseudoColorDataAt + xCount + yCount + cells > e.next) return;
  const double* xs = w.list + at + kPseudoColorDataAt;
  const double* ys = xs + xCount;
  auto xAt = [&](int32_t i, int32_t j) {
    // Columns without coordinates stand at 1, 2, 3 and so on; rows below do likewise.
    return !xGiven ? j + 1.0 : (xMatrix ? xs[int64_t{i} * cols + j] : xs[j]);
  };
  auto yAt = [&](int32_t i, int32_t j) {
    return !yGiven ? i + 1.0 : (yMatrix ? ys[int64_t{i} * cols + j] : ys[i]);
  };
  HitEventContext& c = *w.ctx;
  // Without matrices x depends on the column alone and y on the row alone, so rows + cols doubles
  // of scratch are enough.
  if (!xMatrix && !yMatrix) {
    if (int64_t{rows} + cols > w.scratchLength) return;
    double* X = w.scratch;
    double* Y = X + cols;
    for (int32_t j = 0; j < cols; ++j) {
      const double x = xAt(0, j), y = 0;
      DataToPixel(w.scale, &x, &y, nullptr, 1, &X[j], nullptr, nullptr);
    }
    for (int32_t i = 0; i < rows; ++i) {
      const double x = 0, y = yAt(i, 0);
      DataToPixel(w.scale, &x, &y, nullptr, 1, nullptr, &Y[i], nullptr);
    }
    // The first interval of each axis holding the pointer.
    auto find = [](const double* v, int32_t n, double p) {
      // Returns the interval's number from 1, or 0 for none. A single coordinate has no interval
      // and matches just its exact pixel. Minimum and maximum let coordinates fall as well as
      // rise, and a shared border goes to the earlier interval.
      if (n == 1) return v[0] == p ? 1 : 0;
      if (!(p >= std::fmin(v[0], v[n - 1]) && p <= std::fmax(v[0], v[n - 1]))) return 0;
      for (int32_t k = 0; k + 1 < n; ++k) {
        if (p >= std::fmin(v[k], v[k + 1]) && p <= std::fmax(v[k], v[k + 1])) return k + 1;
      }
      return 0;
    };
    const int32_t j = find(X, cols, w.px);
    const int32_t i = find(Y, rows, w.py);
    if (i < 1 || j < 1) return;
    w.best = 0;
    Record(w, e, kHitId | kHitIx);
    // Cells are numbered row by row from 1: with 4 columns, row 2 and column 3 give (2 - 1) * 4 +
    // 3 = 7.
    c.ix = (i - 1) * cols + j;
    return;
  }
  if (2 * cells > w.scratchLength) return;
  double* X = w.scratch;
  double* Y = X + cells;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      const double x = xAt(i, j), y = yAt(i, j);
      DataToPixel(w.scale, &x, &y, nullptr, 1, &X[int64_t{i} * cols + j],
                  &Y[int64_t{i} * cols + j], nullptr);
    }
  }
  for (int32_t i = 0; i + 1 < rows; ++i) {
    for (int32_t j = 0; j + 1 < cols; ++j) {
      const int64_t k = int64_t{i} * cols + j;
      // The corners must go round the cell in this order; taken row by row they would make a
      // polygon that crosses itself.
      const double qx[4] = {X[k], X[k + 1], X[k + cols + 1], X[k + cols]};
      const double qy[4] = {Y[k], Y[k + 1], Y[k + cols + 1], Y[k + cols]};
      if (!InsidePolygon(qx, qy, 4, w.px, w.py)) continue;
      w.best = 0;
      Record(w, e, kHitId | kHitIx);
      // The same numbering as above, here from indices that start at 0: i = 1 and j = 2 with 4
      // columns give 4 + 2 + 1 = 7.
      c.ix = i * cols + j + 1;
      return;
    }
  }
}

void HitActiveRegion(HitWalk& w, const ElementHeader& e) {
  if (w.level < kLevelRegion || e.n < 1) return;
  const int32_t m = BoundedCount(w.list, e, e.start + kRegionCountAt, 2);
  if (m < 3 || 2 * int64_t{m} > w.scratchLength) return;
  double* X = w.scratch;
  double* Y = X + m;
  const double* x = w.list + e.start + kRegionCountAt + 1;
  DataToPixel(w.scale, x, x + m, nullptr, m, X, Y, nullptr);
  if (!InsidePolygon(X, Y, m, w.px, w.py)) return;
  w.best = 0;
  Record(w, e, kHitId);
  // Replaces the index that Record wrote: a region is told by its id alone, and the mask leaves nb
  // out.
  w.ctx->nb = -1;
}

// Takes the pointer's x as the frequency, evaluates the transfer function there and compares the
// curve's height with the pointer's. Without an evaluator these curves cannot be hit.
void HitBodeRecord(HitWalk& w, const ElementHeader& e) {
  if (w.level < kLevelCurve || w.evaluator == nullptr || w.evaluator->evaluate == nullptr) return;
  const bool discrete = e.code == Code(ElementCode::DiscreteBodeMagnitudeTf) ||
                        e.code == Code(ElementCode::DiscreteBodePhaseTf);
  const int64_t at = e.start + kSystemRecordAt + (discrete ? 1 : 0);
  if (at + 2 > e.next) return;
  const int32_t nd = TruncateToInt32(w.list[at]);
  const int32_t dd = TruncateToInt32(w.list[at + 1]);
  // Degrees nd and dd need nd + 1 and dd + 1 coefficients after the two degrees themselves: 2 and
  // 3 take 2 + 3 + 4 = 9 doubles. Negative degrees are refused because they would move `den`
  // backwards.
  if (nd < 0 || dd < 0 || at + 2 + int64_t{nd} + 1 + dd + 1 > e.next) return;
  const double* num = w.list + at + 2;
  const double* den = num + nd + 1;
  const double omega = w.ctx->x;
  // A continuous system is evaluated at i omega, a discrete one on the unit circle at the angle
  // omega * T, where T is the number stored ahead of the degrees.
  double re = 0, im = omega;
  if (discrete) {
    const double T = w.list[e.start + kSystemRecordAt];
    re = std::cos(omega * T);
    im = std::sin(omega * T);
  }
  double hr, hi;
  if (!w.evaluator->evaluate(num, nd, den, dd, re, im, &hr, &hi, w.evaluator->data)) return;
  const bool magnitude = e.code == Code(ElementCode::BodeMagnitudeTf) ||
                         e.code == Code(ElementCode::DiscreteBodeMagnitudeTf);
  // The plain magnitude, or the phase in radians from -pi to pi, goes to the mapping with no
  // conversion here.
  const double value = magnitude ? std::hypot(hr, hi) : std::atan2(hi, hr);
  double vx, vy;
  DataToPixel(w.scale, &omega, &value, nullptr, 1, &vx, &vy, nullptr);
  const double d = std::fabs(w.py - vy);
  if (!CurveWins(w, d)) return;
  HitEventContext& c = *w.ctx;
  c.x0 = omega;
  c.y0 = value;
  c.ix = -1;
  Record(w, e, kHitId | kHitNb | kHitX0 | kHitY0);
}

// Unplaced means that drawing has not yet written where the control lies. It differs from Miss in
// that HitTestSection then gives up the whole test.
enum class ControlHit { Miss, Hit, Unplaced };

// Tests the pointer against the track that drawing wrote into the element, then reports the value
// under the pointer and the handle nearest to it. The active control's id, index and range are
// also left in the scale.
ControlHit HitSlider(HitWalk& w, const ElementHeader& e) {
  if (e.n < 8) return ControlHit::Miss;
  const double* p = w.list + e.start;
  const double* track = p + kSliderTrackAt;  // start, end, low, high
  const bool logarithmic = e.code == Code(ElementCode::LogSlider);
  const bool placed = w.vertical ? track[2] != track[3] : track[0] != track[1];
  if (!placed) return ControlHit::Unplaced;
  const int32_t k = BoundedCount(w.list, e, e.start + kSliderCountAt, 2);
  if (k <= 0) return ControlHit::Miss;
  // From here on `a` runs along the track and `cc` across it, so one set of tests serves both
  // directions.
  const double a = w.vertical ? w.py : w.px;
  const double cc = w.vertical ? w.px : w.py;
  const double t0 = track[0], t1 = track[1], c0 = track[2], c1 = track[3];
  auto within = [](double v, double lo, double hi) {
    return v >= std::fmin(lo, hi) && v <= std::fmax(lo, hi);
  };
  // The track must have a length, as SliderValueAt divides by it; for a vertical slider the check
  // for placement above looked at the other pair of numbers.
  if (!within(cc, c0, c1) || !within(a, t0, t1) || t0 == t1) return ControlHit::Miss;
  const double mn = p[kSliderMinAt], mx = p[kSliderMaxAt];
  double value;
  if (!SliderValueAt(logarithmic, mn, mx, t0, t1, a, &value)) return ControlHit::Miss;
  const double* values = p + kSliderValuesAt;
  int32_t nearest = 0;
  if (mx != mn) {
    double bestDistance = INFINITY;
    for (int32_t i = 0; i < k; ++i) {
      // The inverse of SliderValueAt, giving each handle's place on the track. With range 0 to 10,
      // track 100 to 300 and handles at 2 and 7, the places are 140 and 240; a pointer at 200 is
      // nearer to the second, so ix becomes 2.
      const double f = logarithmic ? std::log(values[i] / mn) / std::log(mx / mn)
                                   : (values[i] - mn) / (mx - mn);
      const double d = std::fabs(t0 + (t1 - t0) * f - a);
      if (d < bestDistance) {
        bestDistance = d;
        nearest = i;
      }
    }
  } else {
    value = mn;  // no scale along the track: the minimum
  }
  HitEventContext& c = *w.ctx;
  // The mask is set afresh without the pointer's own bits, because x no longer holds the pointer's
  // coordinate: it holds the slider's new value, and x0 the nearest handle's present one.
  c.validMask = kHitX | kHitX0 | kHitId | kHitNb | kHitIx;
  c.id = e.id;
  c.nb = e.index;
  c.ix = nearest + 1;
  c.x0 = values[nearest];
  c.x = value;
  c.useAltAxis = w.alt ? 1 : 0;
  w.scale->activeControlId = e.id;
  w.scale->activeControlIndex = e.index;
  w.scale->activeControlRange[0] = mn;
  w.scale->activeControlRange[1] = mx;
  for (int i = 0; i < 4; ++i) c.controlRect[i] = track[i];
  w.level = kLevelPoint;
  return ControlHit::Hit;
}

// Handles push buttons, check boxes and radio buttons, which share one layout. A button is found
// by its row's height and then by its column; vertical panels give no hit.
ControlHit HitButtons(HitWalk& w, const ElementHeader& e) {
  if (w.vertical || e.n < 4) return ControlHit::Miss;
  const double* p = w.list + e.start;
  const double* layout = p + kButtonLayoutAt;  // columns, low, high
  if (layout[1] == layout[2]) return ControlHit::Unplaced;
  const int32_t columns = TruncateToInt32(layout[0]);
  if (!(w.py >= std::fmin(layout[1], layout[2]) && w.py <= std::fmax(layout[1], layout[2]))) {
    return ControlHit::Miss;
  }
  // Columns as drawn: widths from the whole panel, buttons from this row.
  const int32_t column =
      PointerColumn(*w.scale, w.stops, w.stopCount, w.panelColumns, columns, w.px);
  // Column 0 holds no button, so button k stands in column k and the result needs no shift.
  if (column < 1 || column > columns - 1) return ControlHit::Miss;
  const int32_t state = TruncateToInt32(p[kButtonStateAt]);
  HitEventContext& c = *w.ctx;
  c.validMask = kHitId | kHitNb;
  c.id = e.id;
  c.nb = e.index;
  c.useAltAxis = w.alt ? 1 : 0;
  if (e.code == Code(ElementCode::PushButtons)) {
    c.ix = column;
    c.x = column;
    c.validMask |= kHitIx;
  } else if (e.code == Code(ElementCode::CheckBoxes)) {
    c.x0 = state;
    // Flips the box's bit in the state: state 5 and column 2 give 5 ^ 2 = 7. The shift is unsigned
    // so that box 32 works, and columns past 32 leave the state alone because such a shift is
    // undefined.
    c.x = column <= 32 ? static_cast<double>(static_cast<uint32_t>(state) ^ (1u << (column - 1)))
                       : state;
    c.validMask |= kHitX | kHitX0;
  } else {
    // For radio buttons x0 is the choice now in force and x the column under the pointer.
    c.x0 = state;
    c.x = column;
    c.validMask |= kHitX | kHitX0;
  }
  w.scale->activeControlId = e.id;
  w.scale->activeControlIndex = e.index;
  c.controlRect[0] = layout[1];
  c.controlRect[1] = layout[2];
  w.level = kLevelPoint;
  return ControlHit::Hit;
}

// The hit lies in the menu's row, on an item's column or in its field. Besides reporting the item,
// a press changes the stored element.
ControlHit HitPopup(HitWalk& w, const ElementHeader& e) {
  if (w.vertical || e.n < 10) return ControlHit::Miss;
  double* p = w.list + e.start;
  const double* field = p + kPopupFieldAt;  // start, end, low, high
  if (field[0] == field[1]) return ControlHit::Unplaced;
  if (!(w.py >= std::fmin(field[2], field[3]) && w.py <= std::fmax(field[2], field[3]))) {
    return ControlHit::Miss;
  }
  const int32_t count = TruncateToInt32(p[kPopupCountAt]);
  int32_t column = PointerColumn(*w.scale, w.stops, w.stopCount, count, count, w.px);
  const bool inField =
      w.px >= std::fmin(field[0], field[1]) && w.px <= std::fmax(field[0], field[1]);
  // A pointer in the field but on no item's column counts as item 1; outside both it is a miss.
  if (column < 1 || column > count - 1) {
    if (!inField) return ControlHit::Miss;
    column = 1;
  }
  HitEventContext& c = *w.ctx;
  c.validMask = kHitX | kHitX0 | kHitId;
  c.id = e.id;
  c.x = column;
  c.x0 = p[kPopupSelectedAt];
  c.useAltAxis = w.alt ? 1 : 0;
  w.scale->activeControlId = e.id;
  for (int i = 0; i < 4; ++i) c.controlRect[i] = field[i];
  // Moving over the menu without a press leaves the list untouched.
  if (w.press) {
    p[kPopupOpenAt] = p[kPopupSelectedAt];  // the menu opens at the current item
    c.wakeIdle = 1;
  }
  w.level = kLevelPoint;
  return ControlHit::Hit;
}

void HitTextField(HitWalk& w, const ElementHeader& e) {
  if (w.vertical || e.n < 4) return;
  const double* field = w.list + e.start + kTextFieldFieldAt;  // start, end, low, high
  // The upper limit is strict, so a field whose low and high are still equal is simply missed;
  // text fields do not report Unplaced.
  if (!(w.px >= field[0] && w.px <= field[1] && w.py >= field[2] && w.py < field[3])) return;
  HitEventContext& c = *w.ctx;
  c.validMask = kHitId | kHitNb;
  c.id = e.id;
  c.nb = e.index;
  c.useAltAxis = w.alt ? 1 : 0;
  if (w.press) {
    // An offset in doubles from the list's start, not a pointer; -1 from InitHit means that no
    // field is being edited.
    c.textEditPosition = e.start;
    c.wakeIdle = 1;
  }
  w.level = kLevelPoint;
}

// Clears the identity, mask and control fields but leaves the coordinates as they are. Readers
// must go by validMask, which is 0 here.
void InitHit(HitEventContext* c, int32_t subplot, double px, double py) {
  c->subplot = subplot;
  c->pixelX = px;
  c->pixelY = py;
  c->id = c->nb = c->ix = -1;
  c->validMask = 0;
  c->useAltAxis = 0;
  for (double& v : c->controlRect) v = 0;
  c->textEditPosition = -1;
  c->wakeIdle = 0;
}

// The elements that set how the section's later elements are read: the
// selected y axis, the panel's tab stops and its direction. False for any
// other element.
bool ReadHitSetting(HitWalk& w, const ElementHeader& e) {
  // These elements take effect in list order, so they must be read before the controls and curves
  // that follow them. A tab-stop element with a bad count is consumed too and leaves the earlier
  // stops in force.
  const double* list = w.list;
  const ElementCode code = static_cast<ElementCode>(e.code);
  if (code == ElementCode::AxisSelect && e.n >= 1) {
    w.alt = list[e.start + kFlagAt] != 0;
    SelectSubplotYAxis(w.scale, w.alt);
    return true;
  }
  if (code == ElementCode::TabStops && e.n >= 1) {
    const int32_t t = BoundedCount(list, e, e.start + kTabStopCountAt, 1);
    if (t >= 0) {
      w.stops = list + e.start + kTabStopsAt;
      w.stopCount = t;
    }
    return true;
  }
  if (code == ElementCode::VerticalControls && e.n >= 1) {
    w.vertical = list[e.start + kFlagAt] != 0;
    return true;
  }
  return false;
}

// A pointer on a shown legend's box: the hit is the legend's, with the
// pointer's offset from the box's centre.
bool HitLegendBox(HitWalk& w, const ElementHeader& e) {
  const SubplotScale* scale = w.scale;
  if (!(scale->plotFlags & kPlotLegend) || e.n < kLegendStylesAt - kElementHeaderDoubles) {
    return false;
  }
  const double* b = w.list + e.start + kLegendBoxAt;
  // The box is kept as centre and half sizes, hence the test on absolute differences.
  if (std::fabs(w.px - b[0]) < b[2] && std::fabs(w.py - b[1]) < b[3]) {
    w.ctx->validMask = kHitLegend;
    // Added to a pointer position, the offset gives the box's centre, so the box can follow the
    // pointer without jumping: centre 200 and pointer 190 give 10.
    w.ctx->dx = b[0] - w.px;
    w.ctx->dy = b[1] - w.py;
    return true;
  }
  return false;
}

// One element of an id tested by its kind; a control tells whether it was
// placed at all.
ControlHit HitElementOfKind(HitWalk& w, const ElementHeader& e) {
  ControlHit control = ControlHit::Miss;
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::Polyline:
    case ElementCode::ValuedPolyline:
    case ElementCode::Area:
    case ElementCode::Polyline3D: HitPolyline(w, e); break;
    case ElementCode::StraightLine: HitStraightLine(w, e); break;
    case ElementCode::Circles: HitCircles(w, e); break;
    case ElementCode::BarGroup: HitBars(w, e); break;
    case ElementCode::Image8:
    case ElementCode::Image16: HitImage(w, e); break;
    case ElementCode::PseudoColor: HitPseudoColor(w, e); break;
    case ElementCode::ActiveRegion: HitActiveRegion(w, e); break;
    case ElementCode::Slider:
    case ElementCode::LogSlider: control = HitSlider(w, e); break;
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons: control = HitButtons(w, e); break;
    case ElementCode::PopupMenu: control = HitPopup(w, e); break;
    case ElementCode::TextField: HitTextField(w, e); break;
    default:
      if (e.code == Code(ElementCode::BodeMagnitudeTf) ||
          e.code == Code(ElementCode::BodePhaseTf) ||
          e.code == Code(ElementCode::DiscreteBodeMagnitudeTf) ||
          e.code == Code(ElementCode::DiscreteBodePhaseTf)) {
        HitBodeRecord(w, e);
      }
      break;
  }
  return control;
}

}  // namespace

// Walks the section once in list order and lets its elements compete for the hit. True means that
// the test was carried out, not that something was hit: id is then still -1. False means that the
// section could not be opened or that it holds a control not yet placed.
bool HitTestSection(double* list, int64_t length, int64_t header, double* scratch,
                    int64_t scratchLength, SubplotScale* scale, const HitPointer& pointer,
                    const TransferFunctionEvaluator* evaluator, HitEventContext* ctx) {
  const double px = pointer.px, py = pointer.py, tolerance = pointer.tolerance;
  const int32_t subplot = ctx->subplot;
  InitHit(ctx, subplot, px, py);
  DisplayListSection section;
  if (!OpenSection(list, length, header, &section)) return false;
  ElementHeader e = section.first;
  // Without a scale the pointer has no data coordinates, and the mask stays 0.
  if (scale->scaled) {
    PixelToData(scale, px, py, &ctx->x, &ctx->y);
    ctx->x1 = ctx->x;
    ctx->y1 = ctx->y;
    ctx->validMask = kHitX | kHitX1 | kHitY | kHitY1;
  }
  // The walk starts at the region level, where every kind may win, with a best distance beyond the
  // tolerance. `alt` starts false without an axis being selected here, so the scale must come in
  // with its main y axis selected.
  HitWalk w{.list = list,
            .length = length,
            .scratch = scratch,
            .scratchLength = scratch != nullptr && scratchLength > 0 ? scratchLength : 0,
            .scale = scale,
            .px = px,
            .py = py,
            .tolerance = tolerance,
            .press = pointer.press,
            .evaluator = evaluator,
            .ctx = ctx,
            .baseMask = ctx->validMask,
            .level = kLevelRegion,
            .best = 1000 * tolerance,
            .alt = false,
            .stops = nullptr,
            .stopCount = 0,
            .vertical = false,
            .panelColumns = CountPanelColumns(list, length, header)};
  // Kept so that an unplaced control met late in the list can undo hits recorded before it.
  const HitEventContext start = *ctx;
  for (int64_t p = e.next; ReadSectionElement(list, section.end, p, false, &e); p = e.next) {
    // Settings and legends are dealt with before the id test, so they count even with a negative
    // id; other elements with one cannot be hit.
    if (ReadHitSetting(w, e)) continue;
    if (static_cast<ElementCode>(e.code) == ElementCode::Legend) {
      // A legend hit ends the walk and overrides whatever was found before it.
      if (HitLegendBox(w, e)) {
        SelectSubplotYAxis(scale, false);
        return true;
      }
      continue;
    }
    if (e.id < 0) continue;
    if (HitElementOfKind(w, e) == ControlHit::Unplaced) {
      // Not drawn yet: no hit at all.
      *ctx = start;
      InitHit(ctx, subplot, px, py);
      // InitHit has just cleared the mask, so the pointer's own bits are put back.
      ctx->validMask = start.validMask;
      SelectSubplotYAxis(scale, false);
      return false;
    }
  }
  if (pointer.modifier) ctx->validMask |= kHitModifier;
  else ctx->validMask &= ~kHitModifier;
  // An axis element may have selected the alternate y axis during the walk; the scale is handed
  // back with the main one.
  SelectSubplotYAxis(scale, false);
  return true;
}

// Runs HitTestSection on the stored list, with the pool's free space as scratch, so nothing is
// allocated. The context is reset before the first check so that each failure leaves it without a
// hit.
bool HitTestSubplotElements(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                            SubplotScale* scale, const HitPointer& pointer, HitEventContext* ctx) {
  ctx->subplot = subplot;
  InitHit(ctx, subplot, pointer.px, pointer.py);
  if (state == nullptr || state->pool == nullptr) return false;
  double* freeBlock = nullptr;
  int64_t freeBytes = 0;
  GetDataPoolFreeSpace(state->pool, &freeBlock, &freeBytes);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(state->pool, instanceId, &list, &length)) return false;
  int64_t header = 0;
  if (!FindSubplotListStart(state, instanceId, subplot, &header)) return false;
  // The free space is given in bytes and the scratch counted in doubles of 8 bytes.
  return HitTestSection(list, length, header, freeBlock, freeBytes / 8, scale, pointer,
                        &state->transferFunction, ctx);
}

namespace {

// Where drawing writes a control's placement: the offset from the element's
// start and the number of doubles; 0 for elements that are no control.
struct PlacementSlot {
  int32_t at;
  int32_t count;
};
// Offsets count from the element's start, header included. Saving and restoring both take them
// from here, so they must change together with the elements' layout.
PlacementSlot PlacementOf(int32_t code) {
  switch (static_cast<ElementCode>(code)) {
    case ElementCode::Slider:
    case ElementCode::LogSlider: return {7, 4};
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons: return {5, 3};
    case ElementCode::PopupMenu: return {9, 4};
    case ElementCode::TextField: return {4, 4};
    default: return {0, 0};
  }
}

// The first control of the section with this code (any code when 0), id
// and index, and the last tab-stop element before it (-1 none).
bool FindControl(const double* list, int64_t length, int64_t header, int32_t code, int32_t id,
                 int32_t index, ElementHeader* found, int64_t* stops) {
  DisplayListSection section;
  if (!OpenSection(list, length, header, &section)) return false;
  ElementHeader e = section.first;
  *stops = -1;
  for (int64_t p = e.next; ReadSectionElement(list, section.end, p, false, &e); p = e.next) {
    if (e.code == Code(ElementCode::TabStops)) {
      *stops = e.start;
      continue;
    }
    const PlacementSlot slot = PlacementOf(e.code);
    if (slot.count == 0 || e.id != id || e.index != index || (code != 0 && e.code != code)) {
      continue;
    }
    // An element too short for its placement is passed over, so callers may use the slot without a
    // further check; e.n leaves out the header, which is why it is added.
    if (e.n + kElementHeaderDoubles < slot.at + slot.count) continue;
    *found = e;
    return true;
  }
  return false;
}

// The stop count of a tab-stop element whose slots lie inside the list;
// -1 otherwise.
int32_t StopCountAt(const double* list, int64_t length, int64_t at) {
  ElementHeader e;
  if (at < 0 || !ReadElementHeader(list, length, at, &e) || e.n < 1) return -1;
  const int32_t c = BoundedCount(list, e, e.start + 4, 1);
  // More stops than the kept layout has room for count as none, which protects its fixed array in
  // SaveControlLayout.
  return c > kMaxKeptTabStops ? -1 : c;
}

}  // namespace

// Copies a control's placement and the tab stops in force before it, so that they survive the list
// being written again. `out` is reset first, so a failed save leaves no earlier layout in it.
bool SaveControlLayout(const double* list, int64_t length, int64_t header, int32_t id,
                       int32_t index, ControlLayout* out) {
  *out = ControlLayout{};
  ElementHeader e;
  int64_t stops = -1;
  if (!FindControl(list, length, header, 0, id, index, &e, &stops)) return false;
  const PlacementSlot slot = PlacementOf(e.code);
  out->code = e.code;
  out->id = id;
  out->index = index;
  out->placementCount = slot.count;
  for (int32_t i = 0; i < slot.count; ++i) out->placement[i] = list[e.start + slot.at + i];
  out->stopCount = StopCountAt(list, length, stops);
  // With a stop count of -1 the loop does not run.
  for (int32_t i = 0; i < out->stopCount; ++i) out->stops[i] = list[stops + 5 + i];
  return true;
}

// Puts a saved placement back into a control of the same code, id and index, so that it can be hit
// before the next drawing instead of being reported as unplaced.
void RestoreControlLayout(double* list, int64_t length, int64_t header,
                          const ControlLayout& layout) {
  ElementHeader e;
  int64_t stops = -1;
  if (layout.placementCount == 0 ||
      !FindControl(list, length, header, layout.code, layout.id, layout.index, &e, &stops)) {
    return;
  }
  double* placement = list + e.start + PlacementOf(e.code).at;
  // All numbers are checked before the first is written, so the saved placement goes back whole or
  // not at all.
  for (int32_t i = 0; i < layout.placementCount; ++i) {
    if (placement[i] != 0) return;  // drawn since: its own placement holds
  }
  for (int32_t i = 0; i < layout.placementCount; ++i) placement[i] = layout.placement[i];
  // Stops are put back just when the element now in force has the same number of them; otherwise
  // they would belong to another set of columns.
  if (layout.stopCount >= 0 && StopCountAt(list, length, stops) == layout.stopCount) {
    for (int32_t i = 0; i < layout.stopCount; ++i) list[stops + 5 + i] = layout.stops[i];
  }
}

namespace {

// The instance's stored list and the start of the subplot's section in it.
bool FindStoredSection(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                       double** list, int32_t* length, int64_t* header) {
  return state != nullptr && state->pool != nullptr &&
         FindDataPoolBlock(state->pool, instanceId, list, length) &&
         FindSubplotListStart(state, instanceId, subplot, header);
}

}  // namespace

bool SaveSubplotControlLayout(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                              int32_t id, int32_t index, ControlLayout* out) {
  *out = ControlLayout{};
  double* list = nullptr;
  int32_t length = 0;
  int64_t header = 0;
  // `out` is already reset by now, because this return comes before SaveControlLayout would do it.
  if (!FindStoredSection(state, instanceId, subplot, &list, &length, &header)) return false;
  return SaveControlLayout(list, length, header, id, index, out);
}

void RestoreSubplotControlLayout(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                                 const ControlLayout& layout) {
  double* list = nullptr;
  int32_t length = 0;
  int64_t header = 0;
  if (FindStoredSection(state, instanceId, subplot, &list, &length, &header)) {
    RestoreControlLayout(list, length, header, layout);
  }
}

// With the mask at 0 the remaining fields count as unset, though their old values stay.
void ClearEventContext(HitEventContext* ctx) {
  ctx->subplot = 0;
  ctx->validMask = 0;
  ctx->useAltAxis = 0;
}

void SetEventDirectDelta(double dx, double dy, HitEventContext* ctx) {
  ctx->dx = dx;
  ctx->dy = dy;
  // Adds its bit to the mask and keeps the others, unlike Record.
  ctx->validMask |= kHitDelta;
}

// Brings a pixel position into the frame and tells whether it was written to. The limits of an
// axis may come in either order.
bool ClampToSubplotFrame(const SubplotScale* s, double* x, double* y) {
  bool changed = false;
  auto clamp = [&changed](double* v, double e1, double e2) {
    if (e1 < e2) {
      if (*v > e2) {
        *v = e2;
        changed = true;
      } else if (*v < e1) {
        *v = e1;
        changed = true;
      }
    } else {
      // The limits run downwards here: with e1 = 300 and e2 = 100, 50 becomes 100 and 350 becomes
      // 300. A value exactly on a limit keeps its value but is reported as changed, and NaN
      // becomes e2.
      if (!(*v > e2)) {
        *v = e2;
        changed = true;
      } else if (!(*v < e1)) {
        *v = e1;
        changed = true;
      }
    }
  };
  clamp(x, s->frame[0], s->frame[1]);
  // The bottom edge is passed first, so where pixel y grows downwards the branch for falling
  // limits is taken.
  clamp(y, s->frame[3], s->frame[2]);
  return changed;
}

}  // namespace qel
