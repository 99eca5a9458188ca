// The display-list renderer: set-up, the two passes over a section, the
// curve, line, circle, bar and run elements, the title and the closing
// axes, whose drawing and margins are in axes_margins.cpp.
#include "render/display_list_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/axes.h"
#include "render/axes_3d.h"
#include "render/axes_margins.h"
#include "render/checked_int.h"
#include "render/control_design_grids.h"
#include "render/control_panel.h"
#include "render/depth_sort.h"
#include "render/display_list.h"
#include "render/finite_runs.h"
#include "render/image_elements.h"
#include "render/legend.h"
#include "render/depth_section.h"
#include "render/styled_polyline.h"
#include "render/subplot_text_metrics.h"
#include "render/subplot_title.h"
#include "render/text_extent.h"
#include "render/text_elements.h"
#include "render/three_d_elements.h"

namespace qel {

namespace {

constexpr uint32_t kLightGrey = 0xffccccccu;
// Points of a curve converted to pixels at a time: two blocks of doubles
// of this many stay in the first-level cache for the far clamp.
constexpr int32_t kCurveBlockPoints = 1024;

constexpr PlotStyle kConstantStyles[kConstantStyleCount] = {
    {0, 0, '_', 0, kStyleDefaultColors, 0, kOpaqueBlack, kOpaqueBlack, kOpaqueWhite, kOpaqueWhite},
    {0, 0, 0, 0, kStyleFill, 0, kOpaqueWhite, kOpaqueWhite, kOpaqueBlack, kOpaqueWhite},
    {0, 0, '_', 0, kStyleDefaultColors, kDerivedStroke, kOpaqueBlack, kOpaqueBlack, kOpaqueWhite,
     kOpaqueWhite},
    {0, 0, 'n', 0, 0, 0, kLightGrey, kOpaqueWhite, kOpaqueWhite, kOpaqueWhite},
    {0, 0, '_', 0, kStyleFill | kStyleDefaultColors, kDerivedStroke, kOpaqueBlack, kOpaqueWhite,
     kOpaqueWhite, kOpaqueWhite},
};

constexpr int32_t Code(ElementCode c) { return static_cast<int32_t>(c); }

// The text of the axes and the title in the subplot's size, and the
// figure font again after it.
void SelectAxesText(const SubplotScale& scale, DrawTarget target) {
  if (scale.textPixels > 0) OutputSelectFont(target, "", scale.textPixels, 0, nullptr);
}
void RestoreFigureText(const SubplotScale& scale, DrawTarget target) {
  if (scale.textPixels > 0) OutputSelectFont(target, nullptr, 0, 0, nullptr);
}
// Whether the subplot's title is drawn within its rectangle (not in a row
// of its own above a short subplot).
bool IsTitled(const SubplotScale& scale, int32_t titleLength, DrawTarget target) {
  const uint32_t titleBits = kPlotLabel | kPlotMargin;
  return (scale.plotFlags & titleBits) == titleBits && titleLength > 0 &&
         !GivesTitleRow(scale, target.out->defaultMargins);
}

// A 3-D box's title, whose box its labels keep clear of: the title shares
// the subplot's rectangle with them.
bool PlaceBoxTitle(const SubplotScale& scale, bool titled, int32_t titleLength,
                   DrawTarget target, TitlePlace* title) {
  SelectTitleText(scale, target);
  const bool placed = titled && PlaceSubplotTitle(scale, false, titleLength, target, title);
  EndTitleText(scale, target);
  return placed;
}

// Legends and popup menus of a short subplot are set in its smaller text
// (SubplotScale.textPixels), as its axes are, so that they do not cover
// its small frame; the font the list chose comes back after them. A popup
// menu of a panel without a plot keeps the panel's text, as its other
// rows do (`inPlot` false).
template <typename Draw>
void InSubplotText(RenderState& r, bool inPlot, Draw draw) {
  if (r.scale->textPixels == 0 || !inPlot) {
    draw();
    return;
  }
  SelectAxesText(*r.scale, r.target);
  draw();
  if (r.fontChosen) {
    DrawFontElement(r.list, r.font, r.target);
  } else {
    RestoreFigureText(*r.scale, r.target);
  }
}

// Whether some of the m points lacks a pixel of its own (only on log maps).
bool HasPhantomPoints(const SubplotScale* s, const double* x, const double* y, int32_t m) {
  if (s->is3D != 0 || (!IsLogMap(s, kMapX) && !IsLogMap(s, ActiveYMap(s)))) return false;
  for (int32_t i = 0; i < m; ++i) {
    if (!HasOwnPixel(s, x[i], y[i])) return true;
  }
  return false;
}

// The key of the curve of m points at `at`: its data stamp's while the
// stamp holds for this list, else the list's (null: none).
const CurveDataKey* CurveKey(const RenderState& r, int64_t at, int32_t m, CurveDataKey* own) {
  const CurveDataKey* key = r.curveKey;
  if (key == nullptr) return nullptr;
  for (int32_t i = 0; i < r.dataStampCount; ++i) {
    const CurveDataStamp& s = r.dataStamps[i];
    if (s.owner == key->owner && s.offset == at && s.points == m && s.listStamp == key->stamp) {
      *own = CurveDataKey{key->list, s.stamp, key->owner};
      return own;
    }
  }
  return key;
}

// The points of a curve element DrawCurve draws (0: none).
int32_t CurvePoints(const double* list, const ElementHeader& e) {
  if (e.n < kLongStyleDoubles + 1) return 0;
  const int planes = e.code == Code(ElementCode::Polyline) || e.code == Code(ElementCode::Area) ? 2 : 3;
  return BoundedCount(list, e, e.start + kCurveCountAt, planes);
}

}  // namespace

int64_t CurveScratchDoubles(const double* list, const ElementHeader& e, const SubplotScale& s) {
  if (e.code != Code(ElementCode::Polyline) && e.code != Code(ElementCode::ValuedPolyline) &&
      e.code != Code(ElementCode::Area) && e.code != Code(ElementCode::Polyline3D)) {
    return 0;
  }
  const int32_t m = CurvePoints(list, e);
  if (m <= 0) return 0;
  PlotStyle style;
  ReadElementStyle(list, e.start, false, nullptr, &style);
  const bool region = e.code == Code(ElementCode::Area) || (style.flags & kStyleFill) != 0;
  const bool marks = (style.flags & kStyleStems) != 0 || style.marker != 0;
  const bool log = IsLogMap(&s, kMapX) || IsLogMap(&s, ActiveYMap(&s));
  return (region && marks && log ? 3 : 2) * int64_t{m};
}

bool CurveOfferedAsData(const PlotStyle& style, const SubplotScale& s) {
  return (style.flags & (kStyleStems | kStyleArrowStart | kStyleArrowEnd)) == 0 &&
         style.marker == 0 && s.is3D == 0 && !IsLogMap(&s, kMapX) && !IsLogMap(&s, ActiveYMap(&s));
}

bool LongLineOfferedAsData(const PlotStyle& style, const SubplotScale& s, int64_t points) {
  return points >= kLongLinePoints && style.lineStyle != 0 && (style.flags & kStyleFill) == 0 &&
         CurveOfferedAsData(style, s);
}

namespace {

// The pixels of a curve's m points (z after y with hasZ) into px and py,
// clamped to the far limit; false when some point has no finite pixel.
// Linear maps convert and clamp in one pass (other maps in blocks that
// stay in the cache while the far clamp runs over them); a log map
// carries the last pixel across values that are not positive, so it
// converts the whole curve in one call.
bool MapCurvePoints(const RenderState& r, const double* x, const double* y, int32_t m, bool hasZ,
                    bool region, double* px, double* py) {
  const bool linear = !IsLogMap(r.scale, kMapX) && !IsLogMap(r.scale, ActiveYMap(r.scale));
  const int32_t block = linear ? kCurveBlockPoints : m;
  // On a log map a line breaks at a value that is not positive, as at NaN:
  // joined across it, a curve that falls to 0 or below read as smooth.
  const bool breaks = !linear && !region && r.scale->is3D == 0;
  bool allFinite = true;
  if (linear && r.scale->is3D == 0) {
    // The linear map and the far clamp in one pass, the map's numbers in
    // registers: the same arithmetic as DataToPixel, point by point.
    const int ym = ActiveYMap(r.scale);
    const double sx = r.scale->axisScale[kMapX], ox = r.scale->axisOffset[kMapX];
    const double sy = r.scale->axisScale[ym], oy = r.scale->axisOffset[ym];
    const double far = r.far;
    for (int32_t i = 0; i < m; ++i) {
      double u = sx * x[i] + ox;
      double v = sy * y[i] + oy;
      if (!(std::fabs(u) <= far && std::fabs(v) <= far)) {
        if (Finite(u, v)) ClampFarPoint(far, &u, &v);
        else allFinite = false;
      }
      px[i] = u;
      py[i] = v;
    }
  } else {
    for (int32_t b = 0; b < m; b += block) {
      const int32_t count = std::min(block, m - b);
      DataToPixel(r.scale, x + b, y + b, hasZ ? y + m + b : nullptr, count, px + b, py + b,
                  nullptr);
      for (int32_t i = b; i < b + count; ++i) {
        if (breaks && !HasOwnPixel(r.scale, x[i], y[i])) px[i] = NAN;
        if (Finite(px[i], py[i])) {
          ClampToFarLimit(r.far, &px[i], &py[i]);
        } else {
          allFinite = false;
        }
      }
    }
  }
  return allFinite;
}

// A curve's arrow heads, each pointing at its end point only where that
// has a pixel.
void DrawCurveArrowHeads(const RenderState& r, const PlotStyle& style, const double* x,
                         const double* y, const double* px, const double* py, int32_t m) {
  if ((style.flags & kStyleArrowStart) && m >= 2 && Finite(px[0], py[0]) &&
      Finite(px[1], py[1]) && HasOwnPixel(r.scale, x[0], y[0])) {
    DrawArrowHead(px[0], py[0], px[1], py[1], style, r.target);
  }
  if ((style.flags & kStyleArrowEnd) && m >= 2 && Finite(px[m - 1], py[m - 1]) &&
      Finite(px[m - 2], py[m - 2]) && HasOwnPixel(r.scale, x[m - 1], y[m - 1])) {
    DrawArrowHead(px[m - 1], py[m - 1], px[m - 2], py[m - 2], style, r.target);
  }
}

// Polyline elements (1, 2, 4, 15) in 2-D: runs of finite points.
void DrawCurve(RenderState& r, const ElementHeader& e) {
  CurveDataKey dataKey{};
  const int64_t at = e.start;
  const bool hasZ = e.code == Code(ElementCode::Polyline3D);
  const int32_t m = CurvePoints(r.list, e);
  if (m <= 0) return;
  PlotStyle style;
  ReadElementStyle(r.list, at, false, nullptr, &style);
  const double* x = r.list + at + kCurvePointsAt;
  const double* y = x + m;
  const bool stems = (style.flags & kStyleStems) != 0;
  if (CurveOfferedAsData(style, *r.scale)) {
    // Nothing but the line needs the mapped points: an output that draws
    // long curves from their data may take it as it is.
    const int ym = ActiveYMap(r.scale);
    const LinearPixelMap map{r.scale->axisScale[kMapX], r.scale->axisOffset[kMapX],
                             r.scale->axisScale[ym], r.scale->axisOffset[ym], r.far};
    if (OutputMappedPolyline(r.target, x, y, m, map, style, CurveKey(r, at, m, &dataKey))) {
      return;
    }
  }
  // The pixels are mapped into the scratch space (a curve drawn from its
  // data above needs none).
  if (const int64_t need = CurveScratchDoubles(r.list, e, *r.scale); need > r.scratchLength) {
    if (r.lackedScratch != nullptr) *r.lackedScratch = std::max(*r.lackedScratch, need);
    return;
  }
  double* px = r.scratch;
  double* py = px + m;
  // A region (an area, a filled curve) keeps the carried pixel of a log map
  // instead of breaking, so that it still encloses what it did rather than
  // falling into pieces.
  const bool region = e.code == Code(ElementCode::Area) || (style.flags & kStyleFill) != 0;
  const bool allFinite = MapCurvePoints(r, x, y, m, hasZ, region, px, py);
  double baseX = 0, baseY = 0;
  PlotStyle stemStyle = style;
  PlotStyle runStyle = style;
  if (stems) {
    const double bx = IsLogMap(r.scale, kMapX) ? 1 : 0;
    const double by = IsLogMap(r.scale, ActiveYMap(r.scale)) ? 1 : 0;
    DataToPixel(r.scale, &bx, &by, nullptr, 1, &baseX, &baseY, nullptr);
    ClampToFarLimit(r.far, &baseX, &baseY);
    stemStyle.marker = 0;
    runStyle.lineStyle = 0;
  }
  // A point of a region without a pixel of its own on a log map (the
  // outline carries the previous pixel across it) gets no marker and no
  // stem: the runs then draw the outline alone, and the markers follow at
  // the points that have their pixel.
  const bool phantoms =
      region && (stems || style.marker != 0) && HasPhantomPoints(r.scale, x, y, m);
  PlotStyle markerStyle = runStyle;
  if (phantoms) {
    markerStyle.lineStyle = 0;
    runStyle.marker = 0;
  }
  ForEachFiniteRun(px, py, m, [&](int32_t i, int32_t j) {
    if (stems) {
      for (int32_t k = i; k < j; ++k) {
        if (phantoms && !HasOwnPixel(r.scale, x[k], y[k])) continue;
        const double sx[2] = {r.scale->polar ? baseX : px[k], px[k]};
        const double sy[2] = {baseY, py[k]};
        OutputPolyline(r.target, sx, sy, 2, stemStyle);
      }
    }
    // Stems draw no line: with their markers apart, nothing is left.
    if (!(phantoms && stems)) DrawStyledPolyline(px + i, py + i, j - i, runStyle, r.target);
  }, allFinite);
  if (phantoms && markerStyle.marker != 0) {
    // The markers in runs of points with their own pixel, from a copy of
    // the x pixels with the others set to NaN.
    double* mx = py + m;
    for (int32_t i = 0; i < m; ++i) mx[i] = HasOwnPixel(r.scale, x[i], y[i]) ? px[i] : NAN;
    ForEachFiniteRun(mx, py, m, [&](int32_t i, int32_t j) {
      DrawStyledPolyline(mx + i, py + i, j - i, markerStyle, r.target);
    });
  }
  DrawCurveArrowHeads(r, style, x, y, px, py, m);
}

// The line a*x + b*y = c across the view; with fill, the half plane to the
// frame edge.
void DrawStraightLine(RenderState& r, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 3) return;
  const int64_t at = e.start;
  PlotStyle style;
  ReadElementStyle(r.list, at, true, nullptr, &style);
  const double a = r.list[at + kLineCoefficientsAt];
  const double b = r.list[at + kLineCoefficientsAt + 1];
  const double c = r.list[at + kLineCoefficientsAt + 2];
  const SubplotScale* s = r.scale;
  double x[2], y[2];
  const bool alongX = std::fabs(b) > std::fabs(a);
  if (alongX) {
    PixelToDataX(s, &x[0], &x[1]);
    for (int i = 0; i < 2; ++i) y[i] = (c - a * x[i]) / b;
  } else {
    PixelToDataY(s, &y[0], &y[1]);
    for (int i = 0; i < 2; ++i) x[i] = (c - b * y[i]) / a;
  }
  for (int i = 0; i < 2; ++i) {
    if ((s->scaleFlags & 0x9) && !(x[i] > 0)) return;
    if ((s->scaleFlags & 0x12) && !(y[i] > 0)) return;
  }
  double px[4], py[4];
  DataToPixel(s, x, y, nullptr, 2, px, py, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (!Finite(px[i], py[i])) return;
    ClampToFarLimit(r.far, &px[i], &py[i]);
  }
  int32_t n = 2;
  if (style.flags & kStyleFill) {
    if (alongX) {
      const double edge = b > 0 ? s->frame[3] : s->frame[2];
      px[2] = px[1];
      py[2] = edge;
      px[3] = px[0];
      py[3] = edge;
    } else {
      const double edge = a > 0 ? s->frame[0] : s->frame[1];
      px[2] = edge;
      py[2] = py[1];
      px[3] = edge;
      py[3] = py[0];
    }
    n = 4;
  }
  OutputPolyline(r.target, px, py, n, style);
}

// Circles (6) and ellipses (7) in data units.
void DrawCircles(RenderState& r, const ElementHeader& e) {
  const SubplotScale* s = r.scale;
  if ((s->scaleFlags & (kScaleLogX | kScaleLogY)) || !OutputDrawsEllipses(r.target)) return;
  if (e.n < kShortStyleDoubles + 1) return;
  const int64_t at = e.start;
  const bool ellipses = e.code == Code(ElementCode::Ellipses);
  const int32_t m = BoundedCount(r.list, e, at + kCirclesCountAt, ellipses ? 4 : 3);
  if (m <= 0 || 4 * int64_t{m} > r.scratchLength) return;
  PlotStyle style;
  ReadElementStyle(r.list, at, true, nullptr, &style);
  const double* x = r.list + at + kCirclesPointsAt;
  const double* y = x + m;
  const double* rx = y + m;
  const double* ry = ellipses ? rx + m : rx;
  double* px = r.scratch;
  double* py = px + m;
  double* prx = py + m;
  double* pry = prx + m;
  DataToPixel(s, x, y, nullptr, m, px, py, nullptr);
  DataDeltaToPixel(s, rx, ry, m, prx, pry);
  for (int32_t i = 0; i < m; ++i) {
    if (!Finite(px[i], py[i]) || !Finite(prx[i], pry[i])) continue;
    (void)OutputEllipse(r.target, px[i], py[i], std::fabs(prx[i]), std::fabs(pry[i]), style);
  }
}

// Bars: closed outlines, coordinates beyond the frame pulled to one frame
// width (height) outside it.
void DrawBars(RenderState& r, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles + 3) return;
  const int64_t at = e.start;
  const int32_t flags = TruncateToInt32(r.list[at + kBarFlagsAt]);
  const bool horizontal = (flags & kBarHorizontal) != 0;
  const bool bases = (flags & kBarBasesGiven) != 0;
  const int32_t l = BoundedCount(r.list, e, at + kBarCountAt, bases ? 3 : 2);
  if (l <= 0) return;
  PlotStyle style;
  ReadElementStyle(r.list, at, true, nullptr, &style);
  const double half = r.list[at + kBarWidthAt] / 2;
  const double* positions = r.list + at + kBarPositionsAt;
  const double* values = positions + l;
  const double* baseValues = bases ? values + l : nullptr;
  const SubplotScale* s = r.scale;
  const double x0 = s->frame[0], x1 = s->frame[1];
  const double xLo = std::fmin(x0, x1), xHi = std::fmax(x0, x1), xw = std::fabs(x1 - x0);
  const double yLo = std::fmin(s->frame[2], s->frame[3]);
  const double yHi = std::fmax(s->frame[2], s->frame[3]);
  const double yh = yHi - yLo;
  for (int32_t i = 0; i < l; ++i) {
    const double c = positions[i];
    const double v = values[i];
    const double b = bases ? baseValues[i] : 0;
    // A value or position without a pixel on a log map has no bar.
    if (!(horizontal ? HasOwnPixel(s, v, c) : HasOwnPixel(s, c, v))) continue;
    double across[5] = {c - half, c + half, c + half, c - half, c - half};
    double along[5] = {b, b, v, v, b};
    double px[5], py[5];
    if (horizontal) DataToPixel(s, along, across, nullptr, 5, px, py, nullptr);
    else DataToPixel(s, across, along, nullptr, 5, px, py, nullptr);
    bool nan = false;
    for (int k = 0; k < 5; ++k) nan = nan || std::isnan(px[k]) || std::isnan(py[k]);
    if (nan) continue;
    for (int k = 0; k < 5; ++k) {
      if (px[k] < xLo) px[k] = xLo - xw;
      if (px[k] > xHi) px[k] = xHi + xw;
      if (py[k] < yLo) py[k] = yLo - yh;
      if (py[k] > yHi) py[k] = yHi + yh;
    }
    DrawStyledPolyline(px, py, 5, style, r.target);
  }
}

// Polyline runs (9): {m, x[m], y[m]} until a negative m.
void DrawPolylineRuns(RenderState& r, const ElementHeader& e) {
  if (e.n < kShortStyleDoubles) return;
  const int64_t at = e.start;
  PlotStyle style;
  ReadElementStyle(r.list, at, true, nullptr, &style);
  for (int64_t p = at + kRunsAt; p < e.next;) {
    const int32_t m = BoundedCount(r.list, e, p, 2);
    if (m < 0 || 2 * int64_t{m} > r.scratchLength) return;
    double* px = r.scratch;
    double* py = px + m;
    DataToPixel(r.scale, r.list + p + 1, r.list + p + 1 + m, nullptr, m, px, py, nullptr);
    for (int32_t i = 0; i < m; ++i) {
      if (Finite(px[i], py[i])) ClampToFarLimit(r.far, &px[i], &py[i]);
    }
    OutputPolyline(r.target, px, py, m, style);
    p += 1 + 2 * int64_t{m};
  }
}

// Error locus (48): checks the arrays against the element, then hands them
// to the plot commands' drawer.
void DrawErrorLocus(RenderState& r, const ElementHeader& e) {
  if (r.erlocus == nullptr || r.erlocus->draw == nullptr) return;
  const int64_t at = e.start;
  const int32_t m = BoundedCount(r.list, e, at + kErrorLocusOrderAt, 1);
  if (m < 0) return;
  const double* a = r.list + at + kErrorLocusOrderAt + 1;
  const int64_t kAt = at + kErrorLocusOrderAt + 1 + (int64_t{m} + 1) + int64_t{m} * m;
  if (kAt >= e.next) return;
  const int32_t k = BoundedCount(r.list, e, kAt, 1);
  if (k < 0 || kAt + 1 + k + (3 * int64_t{k} + 7) / 8 > e.next) return;
  r.erlocus->draw(a, a + m + 1, m, k, r.list + kAt + 1,
                  reinterpret_cast<const uint8_t*>(r.list + kAt + 1 + k), r.scratch,
                  r.scratchLength, r.scale, r.target, r.erlocus->data);
}

void DrawGridElement(RenderState& r, const ElementHeader& e) {
  const uint32_t flags = r.scale->plotFlags;
  const bool whole = e.code >= Code(ElementCode::ZGrid) && e.code <= Code(ElementCode::NGrid);
  if (whole && !(flags & (kPlotBasicGrid | kPlotFullGrid))) return;
  if (e.n < (whole ? kShortStyleDoubles : kShortStyleDoubles + 1)) return;
  PlotStyle style;
  ReadElementStyle(r.list, e.start, true, r.styles[kStyleSlotGridElement], &style);
  const SubplotScale& s = *r.scale;
  const bool full = (flags & kPlotFullGrid) != 0;
  const double value = whole ? 0 : r.list[e.start + kGridValueAt];
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::ZGrid:
      DrawZGrid(s, kGridDivisions, kGridDivisions, style, full, r.target);
      break;
    case ElementCode::SGrid:
      DrawSGrid(s, kGridDivisions, kGridDivisions, style, full, r.target);
      break;
    case ElementCode::HGrid: DrawHallGrid(s, style, full, r.target); break;
    case ElementCode::NGrid: DrawNicholsGrid(s, style, full, r.target); break;
    case ElementCode::ZGridFrequency: DrawZPlaneFrequencyCurve(s, value, style, r.target); break;
    case ElementCode::ZGridDamping: DrawZPlaneDampingCurve(s, value, style, r.target); break;
    case ElementCode::SGridFrequency: DrawSPlaneFrequencyCircle(s, value, style, r.target); break;
    case ElementCode::SGridDamping: DrawSPlaneDampingRays(s, value, style, r.target); break;
    default: break;
  }
}

// The room a polar plot keeps between its data and the frame: its outer
// curve (a circle at the data's extreme on every side) and a pixel beside
// it clear of the frame's line.
inline constexpr double kPolarClearPixels = 3;

// The room, in pixels, that automatic limits keep between the data's
// extremes and the frame for what the section draws there: half a
// marker and its outline where its curves have markers, a polar plot's
// outer curve; 0 when the data margin is enough as it is.
double DataClearance(const RenderState& r, int64_t from, int64_t end) {
  double reach = r.scale->polar != 0 ? kPolarClearPixels : 0;
  const double unit = LayoutScale(*r.target.out);
  ElementHeader e;
  for (int64_t p = from; ReadSectionElement(r.list, end, p, false, &e); p = e.next) {
    if (e.code != Code(ElementCode::Polyline) && e.code != Code(ElementCode::ValuedPolyline) &&
        e.code != Code(ElementCode::Area)) {
      continue;
    }
    if (e.n < kLongStyleDoubles + 1) continue;
    PlotStyle style;
    ReadElementStyle(r.list, e.start, false, nullptr, &style);
    if (style.marker == 0) continue;
    double size = (style.markerSize > 0 ? style.markerSize * 1e-6 : kDefaultMarkerSize) * unit;
    if (style.marker == '.') size /= 5;
    if (std::isfinite(size)) reach = std::fmax(reach, size / 2 + unit);
  }
  return reach;
}

// The least room, in pixels, between the limits of an axis that follows
// the data and the frame's edge beside it (infinite without one).
double DataRoomBesideFrame(const SubplotScale& s) {
  const double* f = s.frame;
  double room = INFINITY;
  const struct {
    int axis, map;
    double p0, p1;
  } axes[2] = {{kAxisX, kMapX, f[0], f[1]}, {kAxisY, kMapY, f[3], f[2]}};
  for (const auto& a : axes) {
    if (s.axisMode[a.axis] != kAxisAuto) continue;
    const bool log = IsLogMap(&s, a.map);
    // A limit a log axis cannot show (not positive) leaves its end to the
    // axis's own start.
    const auto pixel = [&](double v, double* p) {
      if (log && !(v > 0)) return false;
      *p = s.axisScale[a.map] * (log ? std::log(v) : v) + s.axisOffset[a.map];
      return std::isfinite(*p);
    };
    double p = 0;
    if (pixel(s.limitMin[a.axis], &p)) room = std::fmin(room, std::fabs(p - a.p0));
    if (pixel(s.limitMax[a.axis], &p)) room = std::fmin(room, std::fabs(a.p1 - p));
  }
  return room;
}

// True when the legend selected fonts of its own (its entries set
// smaller): the caller selects the list's font again.
bool DrawLegendElement(RenderState& r, const ElementHeader& e) {
  if (!(r.scale->plotFlags & kPlotLegend) || e.n < kLegendStylesAt - kElementHeaderDoubles) {
    return false;
  }
  const int64_t at = e.start;
  const int32_t rows = BoundedCount(r.list, e, at + kLegendRowsAt, kLongStyleDoubles);
  if (rows < 0) return false;
  const int64_t textAt = at + kLegendStylesAt + kLongStyleDoubles * int64_t{rows};
  const int32_t length = TruncateToInt32(r.list[at + kLegendTextLengthAt]);
  if (length < 0 || textAt + TextDoubles(length) > e.next) return false;
  return DrawLegend(*r.scale, rows, length, PackedText(r.list, textAt),
                    r.list + at + kLegendStylesAt, r.axesShown, *r.styles[kStyleSlotLegend],
                    r.list + at + kLegendBoxAt, r.target);
}

// A legend in the subplot's text. A subplot's smaller text is followed by
// the list's font again; a legend's own smaller text likewise.
void DrawLegendInSubplot(RenderState& r, const ElementHeader& e) {
  bool ownFont = false;
  InSubplotText(r, true, [&] { ownFont = DrawLegendElement(r, e); });
  if (ownFont && r.scale->textPixels == 0) {
    if (r.fontChosen) {
      DrawFontElement(r.list, r.font, r.target);
    } else {
      OutputSelectFont(r.target, nullptr, 0, 0, nullptr);
    }
  }
}

void DrawElement(RenderState& r, const ElementHeader& e) {
  if (r.is3D && AddElementToDepthSort(r, e)) return;
  const bool flat = !r.is3D;
  switch (static_cast<ElementCode>(e.code)) {
    case ElementCode::Polyline:
    case ElementCode::ValuedPolyline:
    case ElementCode::Area:
    case ElementCode::Polyline3D:
      DrawCurve(r, e);
      break;
    case ElementCode::Material:
      if (e.n >= 2) r.material = r.list + e.start;
      break;
    case ElementCode::StraightLine:
      if (flat) DrawStraightLine(r, e);
      break;
    case ElementCode::Circles:
    case ElementCode::Ellipses:
      if (flat) DrawCircles(r, e);
      break;
    case ElementCode::BarGroup:
      if (flat) DrawBars(r, e);
      break;
    case ElementCode::PolylineRuns:
      if (flat) DrawPolylineRuns(r, e);
      break;
    case ElementCode::Image8:
    case ElementCode::Image16:
      if (flat) {
        DrawImageElement(r.list, e, *r.scale, r.colorMap, r.scratch, r.scratchLength, r.target);
      }
      break;
    case ElementCode::PseudoColor:
      if (flat) {
        DrawPseudoColorElement(r.list, e, *r.scale, r.colorMap, r.scratch, r.scratchLength,
                               r.target);
      }
      break;
    case ElementCode::PlaneIntersection: DrawPlaneIntersection(r, e); break;
    case ElementCode::ErrorLocus: DrawErrorLocus(r, e); break;
    case ElementCode::ZGrid:
    case ElementCode::SGrid:
    case ElementCode::HGrid:
    case ElementCode::NGrid:
    case ElementCode::ZGridFrequency:
    case ElementCode::ZGridDamping:
    case ElementCode::SGridFrequency:
    case ElementCode::SGridDamping:
      if (flat) DrawGridElement(r, e);
      break;
    case ElementCode::PlainText:
    case ElementCode::MathText:
    case ElementCode::PlainText3D:
    case ElementCode::MathText3D:
      DrawTextElement(r.list, e, *r.scale, r.scratch, r.scratchLength, r.target);
      break;
    case ElementCode::Legend: DrawLegendInSubplot(r, e); break;
    case ElementCode::PopupMenu:
      InSubplotText(r, r.axesShown, [&] {
        DrawPanelElement(&r.panel, r.list, e, r.scale, r.edit,
                         reinterpret_cast<uint8_t*>(r.scratch),
                         static_cast<size_t>(r.scratchLength) * 8, r.target);
      });
      break;
    case ElementCode::PanelLabel:
    case ElementCode::Slider:
    case ElementCode::LogSlider:
    case ElementCode::PushButtons:
    case ElementCode::CheckBoxes:
    case ElementCode::RadioButtons:
    case ElementCode::TextField:
    case ElementCode::TabStops:
      DrawPanelElement(&r.panel, r.list, e, r.scale, r.edit, reinterpret_cast<uint8_t*>(r.scratch),
                       static_cast<size_t>(r.scratchLength) * 8, r.target);
      break;
    case ElementCode::AxisSelect:
      if (e.n >= 1) SelectSubplotYAxis(r.scale, r.list[e.start + kFlagAt] != 0);
      break;
    case ElementCode::FontSelect:
    case ElementCode::FontReset:
      if (flat) {
        DrawFontElement(r.list, e, r.target);
        r.font = e;
        r.fontChosen = true;
      }
      break;
    default:
      // Material, colour map, lights, sensors, system records, ticks,
      // vertical-controls flags and the control panel have no drawing here.
      break;
  }
}

}  // namespace

const PlotStyle& ConstantStyle(int32_t k) {
  return kConstantStyles[k >= 0 && k < kConstantStyleCount ? k : 0];
}

void CopyDefaultStyles(PlotStyle* slots[7]) {
  const int32_t constants[7] = {0, 1, 3, 3, 2, 2, 4};
  for (int i = 0; i < 7; ++i) {
    if (slots[i] == nullptr) continue;
    *slots[i] = kConstantStyles[constants[i]];
  }
  if (slots[5] != nullptr) slots[5]->color = RgbaColor(255, 0, 0, 255);
}

double FarPixelLimit(const SubplotScale& s) {
  return 100 * (std::fabs(s.frame[1] - s.frame[0]) + std::fabs(s.frame[3] - s.frame[2]));
}

void ClampFarPoint(double far, double* x, double* y) {
  const double ax = std::fabs(*x);
  const double ay = std::fabs(*y);
  if (ax > far && ay > far) {
    // Both huge: shrink along the direction from the origin, dividing by the
    // larger first so that the sum cannot overflow.
    const double big = std::fmax(ax, ay);
    const double k = (far / big) / (ax / big + ay / big);
    *x *= k;
    *y *= k;
    return;
  }
  if (ax > far) *x = std::copysign(far, *x);
  if (ay > far) *y = std::copysign(far, *y);
}

bool MeasureSectionMarginGrowth(const DisplayListPass& pass, int64_t position,
                                uint8_t growth[4]) {
  std::memset(growth, 0, 4);
  DisplayListSection section;
  SubplotScale* scale = pass.scale;
  if (scale == nullptr || pass.target.out == nullptr ||
      !OpenSection(pass.list, pass.length, position, &section)) {
    return false;
  }
  if (!IsSubplotLayoutClean(scale)) SetSubplotTextMetrics(scale, pass.target);
  if (!DrawsAxes2D(*scale)) return false;
  const PlotStyle* given = pass.styles != nullptr ? pass.styles[kStyleSlotFrame] : nullptr;
  const PlotStyle& frameStyle =
      given != nullptr ? *given : kConstantStyles[kSlotConstant[kStyleSlotFrame]];
  SelectAxesText(*scale, pass.target);
  MeasureMarginGrowth(*scale, pass.list, section.first.next, section.end, frameStyle, pass.target,
                      growth);
  RestoreFigureText(*scale, pass.target);
  return true;
}

bool MeasureSectionBoxPageSize(const DisplayListPass& pass, int64_t position, int32_t step,
                               bool* keeps) {
  *keeps = false;
  DisplayListSection section;
  SubplotScale* scale = pass.scale;
  const DrawTarget target = pass.target;
  if (scale == nullptr || target.out == nullptr ||
      !OpenSection(pass.list, pass.length, position, &section)) {
    return false;
  }
  if (!IsSubplotLayoutClean(scale)) SetSubplotTextMetrics(scale, target);
  if (scale->scaled == 0 || (scale->plotFlags & kPlotFrame) == 0 || scale->is3D == 0) return false;
  // As drawing lays the box out: no margin growth.
  const uint8_t none[4] = {0, 0, 0, 0};
  SetSubplotMarginGrowth(scale, none);
  SelectAxesText(*scale, target);
  const int32_t titleLength = TitleLength(*scale);
  TitlePlace title;
  const bool placed =
      PlaceBoxTitle(*scale, IsTitled(*scale, titleLength, target), titleLength, target, &title);
  *keeps = BoxKeepsPageTextSize(scale, target, placed ? title.box : nullptr, step);
  RestoreFigureText(*scale, target);
  return true;
}

namespace {

// The state of one section's drawing before its margins are set: the pass's
// inputs, its styles (constants in place of null slots) and nothing found
// in the section yet.
RenderState BeginRenderState(const DisplayListPass& pass, int64_t end) {
  double* const list = pass.list;
  SubplotScale* const scale = pass.scale;
  const DrawTarget target = pass.target;
  const TextFieldEditState& textEdit = pass.textEdit;
  RenderState r{.list = list,
                .length = end,
                .scratch = pass.scratch,
                .scratchLength =
                    pass.scratch != nullptr && pass.scratchLength > 0 ? pass.scratchLength : 0,
                .lackedScratch = pass.lackedScratch,
                .scale = scale,
                .styles = {},
                .target = target,
                .erlocus = pass.erlocus,
                .curveKey = pass.curveKey,
                .dataStamps = pass.dataStamps,
                .dataStampCount = pass.dataStampCount,
                .axesShown = scale->scaled != 0 && (scale->plotFlags & kPlotFrame) != 0,
                .is3D = scale->is3D != 0,
                .far = FarPixelLimit(*scale),
                .colorMap = {nullptr, 0},
                .lights = nullptr,
                .lightCount = 0,
                .material = nullptr,
                .depthSort = nullptr,
                .gridMesh = nullptr,
                .gridMaterial = nullptr,
                .gridRun = false,
                .refusedElement = -1,
                .refusedOffered = 0,
                .refusedMaterial = nullptr,
                .refusedAltAxis = false,
                .panel = {},
                .edit = {textEdit.subplot, textEdit.position, textEdit.selectionStart,
                         textEdit.selectionEnd}};
  for (int i = 0; i < kStyleSlotCount; ++i) {
    const PlotStyle* given = pass.styles != nullptr ? pass.styles[i] : nullptr;
    r.styles[i] = given != nullptr ? given : &kConstantStyles[kSlotConstant[i]];
  }
  return r;
}

// The margins the section's 2-D axes need (none without them), held where
// the pass asks, then automatic limits moved clear of the frame where
// markers at the data's extremes would reach past it.
void SetSectionMargins(RenderState& r, const DisplayListPass& pass, int64_t from, int64_t end,
                       const PlotStyle& frameStyle) {
  double* const list = r.list;
  SubplotScale* const scale = r.scale;
  const DrawTarget target = r.target;
  if (r.axesShown && !r.is3D) {
    double base[4];
    GetSubplotBaseMargins(scale, base);
    uint8_t growth[4];
    if (pass.marginGrowth != nullptr && GrowthLeavesPlotArea(*scale, base, pass.marginGrowth)) {
      std::memcpy(growth, pass.marginGrowth, 4);
    } else {
      SelectAxesText(*scale, target);
      MeasureMarginGrowth(*scale, list, from, end, frameStyle, target, growth);
      RestoreFigureText(*scale, target);
    }
    if (pass.holdMargins) {
      uint8_t held[4];
      for (int i = 0; i < 4; ++i) held[i] = std::max(growth[i], scale->marginGrowth[i]);
      if (GrowthLeavesPlotArea(*scale, base, held)) std::memcpy(growth, held, 4);
    }
    SetSubplotMarginGrowth(scale, growth);
  } else {
    const uint8_t none[4] = {0, 0, 0, 0};
    SetSubplotMarginGrowth(scale, none);
  }
  // Markers and a polar plot's outer curve at the data's extremes show
  // whole inside the frame of automatic limits, however small the frame.
  if (!r.is3D && scale->scaled != 0 &&
      (scale->axisMode[kAxisX] == kAxisAuto || scale->axisMode[kAxisY] == kAxisAuto)) {
    const double clear = DataClearance(r, from, end);
    if (clear > 0 && DataRoomBesideFrame(*scale) < clear) AutoscaleSubplotClearOfFrame(scale, clear);
  }
}

// First pass: what later elements need from the whole section (the panel's
// counts, the colour map, the lights).
void ReadSectionWideElements(RenderState& r, int64_t header, int64_t end) {
  double* const list = r.list;
  ElementHeader e;
  for (int64_t p = header; ReadSectionElement(list, end, p, p == header, &e); p = e.next) {
    CountPanelElement(&r.panel, list, e);
    if (e.code == Code(ElementCode::ColorMap)) {
      const int32_t m = BoundedCount(list, e, e.start + kColorMapCountAt, 3);
      if (m >= 0) r.colorMap = {list + e.start + kColorMapCountAt + 1, m};
    }
    if (e.code == Code(ElementCode::Lights)) {
      r.lights = list + e.start + kLightsAt;
      r.lightCount = e.n / kLightDoubles;
    }
  }
}

// A 3-D section's depth sort, behind the first part of the scratch (which
// holds the projections and math texts), and the grid mesh drawn in its
// own order or as a run. `f` is the rectangle the section is clipped to.
void SetUpDepthSort(RenderState& r, const DisplayListPass& pass, int64_t from, int64_t end,
                    const double* f) {
  double* const list = r.list;
  const DepthSectionNeed need = MeasureDepthSection(list, end, from);
  const int64_t part = DepthScratchFirstPart(need, r.scratchLength);
  r.gridMesh = need.gridMesh;
  if (r.scratchLength - part > 0) {
    r.depthSort = InitDepthSortBuffer(r.scratch + part,
                                      static_cast<size_t>(r.scratchLength - part) * 8, f[3] > f[2]);
    if (r.depthSort != nullptr) {
      r.depthSort->stopPoll = pass.stopPoll;
      r.depthSort->stopData = pass.stopData;
    }
  }
  // A run needs room for the whole section: else the grid mesh is added
  // in list order like the rest.
  if (need.runMesh != nullptr && r.depthSort != nullptr && r.depthSort->capacity >= need.primitives) {
    r.gridMesh = need.runMesh;
    r.gridRun = true;
  }
  r.scratchLength = part;
}

// Second pass: the elements in list order, noting where the depth sort
// refused its first primitive.
void DrawSectionElements(RenderState& r, int64_t from, int64_t end) {
  double* const list = r.list;
  SubplotScale* const scale = r.scale;
  ElementHeader e;
  for (int64_t p = from; ReadSectionElement(list, end, p, false, &e); p = e.next) {
    const int64_t offered = r.depthSort != nullptr ? r.depthSort->offered : 0;
    const double* material = r.material;
    const bool altAxis = scale->altScaleSelected != 0;
    DrawElement(r, e);
    if (r.depthSort != nullptr && r.depthSort->firstRefused >= 0 && r.refusedElement < 0) {
      r.refusedElement = p;
      r.refusedOffered = offered;
      r.refusedMaterial = material;
      r.refusedAltAxis = altAxis;
    }
  }
}

// What lies over the elements within the subplot's rectangle: a 3-D box's
// tick labels (clear of the title), 2-D axes, an open popup list, the
// title and the scroll marks.
void DrawSectionOverlay(RenderState& r, int64_t from, int64_t end, const PlotStyle& frameStyle,
                        const PlotStyle& gridStyle, int32_t boxPageSize) {
  double* const list = r.list;
  SubplotScale* const scale = r.scale;
  const DrawTarget target = r.target;
  const double* o = scale->outerRect;
  OutputClipBegin(target, o[0], o[1], o[2], o[3]);
  SelectAxesText(*scale, target);
  const int32_t titleLength = TitleLength(*scale);
  const bool titled = IsTitled(*scale, titleLength, target);
  const bool titleAxes2D = r.axesShown && !r.is3D && !scale->polar;
  if (r.axesShown && r.is3D) {
    TitlePlace title;
    const bool placed = PlaceBoxTitle(*scale, titled, titleLength, target, &title);
    Draw3DTickLabels(scale, gridStyle, target, placed ? title.box : nullptr, boxPageSize);
  }
  if (r.axesShown && !r.is3D) DrawAxesGroup(scale, list, from, end, frameStyle, target);
  // An open popup list may reach past the frame into the margins: it is
  // drawn over everything within the subplot's rectangle, in the text of
  // its field (InSubplotText).
  if (!r.axesShown) RestoreFigureText(*scale, target);
  DrawOpenPopupMenu(r.panel, list, end, *scale, target);
  if (!r.axesShown) SelectAxesText(*scale, target);
  if (titled) {
    SelectTitleText(*scale, target);
    DrawSubplotTitle(*scale, titleAxes2D, titleLength, target);
    EndTitleText(*scale, target);
  }
  RestoreFigureText(*scale, target);
  DrawScrollMarks(r.panel, *scale, target);
  OutputClipEnd(target);
}

}  // namespace

SectionRendered RenderDisplayList(const DisplayListPass& pass, int64_t* position) {
  double* const list = pass.list;
  const int64_t length = pass.length;
  SubplotScale* const scale = pass.scale;
  const DrawTarget target = pass.target;
  DisplayListSection section;
  if (!OpenSection(list, length, *position, &section)) return SectionRendered::kNoHeader;
  const int64_t header = section.header;
  const int64_t end = section.end;
  const ElementHeader& first = section.first;
  const SectionRendered rendered = end < length ? SectionRendered::kMore : SectionRendered::kLast;
  if (pass.skipDrawing || target.out == nullptr) {
    *position = end;
    return rendered;
  }
  RenderState r = BeginRenderState(pass, end);
  if (!IsSubplotLayoutClean(scale)) SetSubplotTextMetrics(scale, target);
  const PlotStyle& frameStyle = *r.styles[kStyleSlotFrame];
  SetSectionMargins(r, pass, first.next, end, frameStyle);
  r.far = FarPixelLimit(*scale);
  // A framed 3-D box stands in the subplot's whole rectangle (the 2-D
  // frame between the tick-label margins would cut it).
  const double* f = r.axesShown && r.is3D ? scale->outerRect : scale->frame;
  OutputClipBegin(target, f[0], f[1], f[2], f[3]);
  OutputFillRect(target, f[0], f[2], f[1], f[3], r.axesShown && !r.is3D ? 1 : 2);
  const PlotStyle& gridStyle = *r.styles[kStyleSlotGrid];
  if (r.axesShown && r.is3D) {
    Draw3DAxisBox(scale, frameStyle, gridStyle, *r.styles[kStyleSlotBox], target);
  } else if (r.axesShown) {
    DrawGridLines(scale, gridStyle, target);
    DrawPolarAxes(scale, gridStyle, target);
  }

  InitControlPanel(&r.panel, *scale, target);
  r.panel.paper = pass.paper;

  ReadSectionWideElements(r, header, end);
  if (r.is3D) SetUpDepthSort(r, pass, first.next, end, f);

  DrawSectionElements(r, first.next, end);

  SelectSubplotYAxis(scale, false);
  // The box's front edges go under the elements: they outline the box
  // where nothing is drawn and never cross a surface (the near vertical
  // edge ran through the middle of a hill).
  if (r.axesShown && r.is3D) Draw3DFrontEdges(scale, frameStyle, target);
  if (r.is3D) DrawDepthSection(r);
  // In 3-D the tick labels lie over the elements (beside the box's
  // outline, outside the data), so that no surface covers them, and over
  // the subplot's margins, which the frame's clip would cut them at.
  OutputClipEnd(target);
  *position = end;
  DrawSectionOverlay(r, first.next, end, frameStyle, gridStyle, pass.boxPageSize);
  SelectSubplotYAxis(scale, false);
  return rendered;
}

}  // namespace qel
