// The graphics-output slots on a QPainter. Antialiasing stays off so that
// figures come out pixel-exact, as the hit test and the golden images
// expect.
#include "shell/painter_output.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>
#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "shell/font_faces.h"
#include "shell/line_summaries.h"

namespace qel {

namespace {

PainterTarget* TargetOf(void* user) { return static_cast<PainterTarget*>(user); }

QString Utf8Text(const char* text, int32_t length) {
  return QString::fromUtf8(text, length < 0 ? 0 : length);
}

QBrush BrushOf(const PlotStyle& style) {
  return StyleFills(style) ? QBrush(StyleColor(style.fillColor)) : QBrush(Qt::NoBrush);
}

// An opaque colour as a 32-bit pixel of an RGB32 image.
uint32_t OpaquePixel(uint32_t rgba) {
  return 0xff000000u | ((rgba & 0xffu) << 16) | (rgba & 0xff00u) | ((rgba >> 16) & 0xffu);
}

// Where the painter's state lets pixels be written past it: plain opaque
// drawing over what is there, untransformed, within the rectangle that
// clipBegin made the clip.
void UpdateWritable(PainterTarget* t) {
  if (t->pixels == nullptr) return;
  QPainter* p = t->painter;
  t->writable = QRect();
  if (p->compositionMode() != QPainter::CompositionMode_SourceOver || p->opacity() != 1 ||
      !p->worldTransform().isIdentity() || p->testRenderHint(QPainter::Antialiasing)) {
    return;
  }
  QRect area = t->pixelBounds;
  if (p->hasClipping()) area &= p->clipBoundingRect().toAlignedRect();
  t->writable = area;
}

// Whether small filled triangles of the style may be written into the
// pixels (WriteSmallTriangle), as far as the style decides: the masks hold
// the screen's one-pixel solid pen only.
bool WritesSmallTriangles(const PlotStyle& style, const PainterTarget& t) {
  if (t.pixels == nullptr || !StyleFills(style)) return false;
  if (!StyleHasLine(style)) return true;
  const StylePen pen = MakeStylePen(style, t.settings->thickLines);
  return pen.width == 1 && pen.dash == Qt::SolidLine;
}

// Where the corners of small triangles written into the pixels may lie:
// their pixels (truncated as DeviceCoordinate truncates) at least the
// margin inside the writable area, as the triangle's window lies within
// it. The area lies within the image, its bounds whole numbers of at
// least 0, so a coordinate's pixel (truncated toward zero) lies within
// them exactly where the coordinate lies in [low, end): NaN and corners
// far out fail that test, and the rest convert safely.
// Found once for a run of faces.
struct SmallTriangleArea {
  double xLow, xEnd, yLow, yEnd;
  int right, bottom;  // the last column and row a window may take
};

SmallTriangleArea SmallTriangleAreaOf(const PainterTarget& t) {
  const QRect& area = t.writable;
  return {.xLow = area.left() + kSmallTriangleMargin + 0.0,
          .xEnd = area.right() - kSmallTriangleMargin + 1.0,
          .yLow = area.top() + kSmallTriangleMargin + 0.0,
          .yEnd = area.bottom() - kSmallTriangleMargin + 1.0,
          .right = area.right(),
          .bottom = area.bottom()};
}

// A filled triangle of a small shape written into the pixels as QPainter
// draws it in a style that WritesSmallTriangles, with the brush pixel
// `brush` and, when `line`, the pen pixel `pen`; false, nothing written,
// for a larger one, one whose window leaves the writable area, or a shape
// QPainter draws otherwise. In line: half a million faces of a surface
// come through here.
[[gnu::always_inline]] inline bool WriteSmallTriangle(const double* x, const double* y,
                                                      uint32_t brush, bool line, uint32_t pen,
                                                      const SmallTriangleArea& a,
                                                      PainterTarget* t) {
  if (!(x[0] >= a.xLow && x[0] < a.xEnd && x[1] >= a.xLow && x[1] < a.xEnd && x[2] >= a.xLow &&
        x[2] < a.xEnd && y[0] >= a.yLow && y[0] < a.yEnd && y[1] >= a.yLow && y[1] < a.yEnd &&
        y[2] >= a.yLow && y[2] < a.yEnd)) {
    return false;
  }
  const int x0 = static_cast<int>(x[0]), x1 = static_cast<int>(x[1]), x2 = static_cast<int>(x[2]);
  const int y0 = static_cast<int>(y[0]), y1 = static_cast<int>(y[1]), y2 = static_cast<int>(y[2]);
  const int left = std::min({x0, x1, x2}), top = std::min({y0, y1, y2});
  if (std::max({x0, x1, x2}) - left >= kSmallTriangleSide ||
      std::max({y0, y1, y2}) - top >= kSmallTriangleSide) {
    return false;
  }
  // The window's left and top edges lie within the area (every corner
  // does by the margin); its right and bottom edges must too.
  const int wx = left - kSmallTriangleMargin, wy = top - kSmallTriangleMargin;
  if (wx + kSmallTriangleWindow - 1 > a.right || wy + kSmallTriangleWindow - 1 > a.bottom) {
    return false;
  }
  const int px[3] = {x0 - left, x1 - left, x2 - left};
  const int py[3] = {y0 - top, y1 - top, y2 - top};
  const SmallTriangleMasks::Mask* mask = t->masks->Find(px, py, line);
  if (mask == nullptr) return false;
  if (!line) pen = brush;
  uint32_t* row = t->pixels + int64_t{wy + mask->firstRow} * t->stride + wx;
  for (int r = mask->firstRow; r < mask->endRow; ++r, row += t->stride) {
    for (uint32_t bits = mask->brush[r]; bits != 0; bits &= bits - 1) row[std::countr_zero(bits)] = brush;
    for (uint32_t bits = mask->pen[r]; bits != 0; bits &= bits - 1) row[std::countr_zero(bits)] = pen;
  }
  return true;
}

void BeginClip(double x0, double x1, double y0, double y1, void* user) {
  QPainter* p = TargetOf(user)->painter;
  p->save();
  int l, r, t, b;
  if (!DeviceCoordinate(x0, &l) || !DeviceCoordinate(x1, &r) || !DeviceCoordinate(y0, &t) ||
      !DeviceCoordinate(y1, &b)) {
    p->setClipRect(QRect(), Qt::IntersectClip);  // nothing inside a NaN rectangle
    UpdateWritable(TargetOf(user));
    return;
  }
  // The rectangle excludes its right and bottom edges.
  QRect rect(QPoint(std::min(l, r), std::min(t, b)), QPoint(std::max(l, r) - 1, std::max(t, b) - 1));
  p->setClipRect(rect, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  UpdateWritable(TargetOf(user));
}

void EndClip(void* user) {
  TargetOf(user)->painter->restore();
  UpdateWritable(TargetOf(user));
}

// A line segment by segment. A NaN point breaks the line: the next good
// point starts anew.
void DrawSegments(QPainter* p, const double* x, const double* y, int32_t n) {
  bool have = false;
  int lx = 0, ly = 0;
  for (int32_t i = 0; i < n; ++i) {
    int px, py;
    if (!DeviceCoordinate(x[i], &px) || !DeviceCoordinate(y[i], &py)) {
      have = false;
      continue;
    }
    if (have && !SegmentOutside(lx, ly, px, py)) p->drawLine(lx, ly, px, py);
    lx = px;
    ly = py;
    have = true;
  }
}

// A line of a patterned pen as polylines, so that the dashes run on along
// it: drawn segment by segment, each segment would start the pattern again
// and a line of points closer than a dash would show no gap. A NaN point,
// or a segment wholly beyond the cull limit, ends a polyline; the next
// starts at the next good point.
void DrawDashedRuns(QPainter* p, const double* x, const double* y, int32_t n) {
  QVarLengthArray<QPoint, kStackPolygonPoints> run;
  const auto flush = [&] {
    if (run.size() >= 2) p->drawPolyline(run.data(), static_cast<int>(run.size()));
    run.clear();
  };
  for (int32_t i = 0; i < n; ++i) {
    int px, py;
    if (!DeviceCoordinate(x[i], &px) || !DeviceCoordinate(y[i], &py)) {
      flush();
      continue;
    }
    if (!run.isEmpty() && SegmentOutside(run.back().x(), run.back().y(), px, py)) flush();
    run.append(QPoint(px, py));
  }
  flush();
}

// The rectangle a long line can show pixels in: the clip rectangle grown
// by the pen's reach (half its width, and as much again for a mitred
// join), or no bound without a clip (a recording painter has no device
// rectangle to go by).
struct VisibleBox {
  int left = std::numeric_limits<int>::min();
  int top = std::numeric_limits<int>::min();
  int right = std::numeric_limits<int>::max();
  int bottom = std::numeric_limits<int>::max();
};

VisibleBox VisibleBoxOf(const QPainter* p) {
  VisibleBox box;
  if (!p->hasClipping()) return box;
  const QRect clip = p->clipBoundingRect().toAlignedRect();
  const int reach = std::max(p->pen().width(), 1) * kPenReachWidths + 1;
  box.left = clip.left() - reach;
  box.top = clip.top() - reach;
  box.right = clip.right() + reach;
  box.bottom = clip.bottom() + reach;
  return box;
}

// The sides of the box a point lies beyond, one bit each; 0 inside.
int OutsideSides(const VisibleBox& box, QPoint q) {
  return (q.x() < box.left ? 1 : 0) | (q.x() > box.right ? 2 : 0) | (q.y() < box.top ? 4 : 0) |
         (q.y() > box.bottom ? 8 : 0);
}

// The points of one run of a long line, reduced twice before they reach
// the painter. The points met in a row in one pixel column come in merged
// (DrawRuns) as the column's first point, its lowest and highest and its
// last: the vertical segments between them cover the pixels that all the
// column's segments cover. Of the points that follow one another beyond one side of the
// visible box, only the first and the last are kept: the segments between
// them show nothing. A segment wholly beyond the cull limit on one side
// ends the polyline; the next starts at its far end.
class LineRun {
 public:
  LineRun(QPainter* painter, int32_t n)
      : painter_(painter), box_(VisibleBoxOf(painter)) {
    points_.reserve(static_cast<size_t>(std::min(n, 1 << 16)));
  }
  // The merged points of one pixel column, in the order first, lowest,
  // highest, last.
  void AddColumn(int column, int first, int low, int high, int last) {
    for (int py : {first, low, high, last}) Keep(QPoint(column, py));
  }
  // Draws what the run holds (a single point draws nothing) and starts a
  // new run: the next point does not join the last.
  void Break() {
    if (hasPending_) Emit(pending_);
    Draw();
    hasPending_ = false;
    hasPrevious_ = false;
    sides_ = 0;
  }

 private:
  // A merged point. sides_ holds the sides that every point from the last
  // emitted one to the pending one lies beyond.
  void Keep(QPoint q) {
    if (hasPrevious_ && q == previous_) return;
    previous_ = q;
    hasPrevious_ = true;
    const int sides = OutsideSides(box_, q);
    if ((sides_ & sides) != 0) {
      pending_ = q;  // the point it replaces joined two unseen segments
      hasPending_ = true;
      sides_ &= sides;
      return;
    }
    if (hasPending_) {
      Emit(pending_);
      hasPending_ = false;
      sides_ = OutsideSides(box_, pending_) & sides;
      if (sides_ != 0) {
        pending_ = q;
        hasPending_ = true;
        return;
      }
    }
    Emit(q);
    sides_ = sides;
  }
  void Emit(QPoint q) {
    if (!points_.empty()) {
      const QPoint& b = points_.back();
      if (SegmentOutside(b.x(), b.y(), q.x(), q.y())) Draw();
    }
    points_.push_back(q);
  }
  void Draw() {
    if (points_.size() >= 2) {
      painter_->drawPolyline(points_.data(), static_cast<int>(points_.size()));
    }
    points_.clear();
  }

  QPainter* painter_;
  VisibleBox box_;
  std::vector<QPoint> points_;  // the polyline being gathered
  bool hasPrevious_ = false;    // the last merged point, for repeats
  QPoint previous_;
  bool hasPending_ = false;  // a point beyond a side, held back
  QPoint pending_;
  int sides_ = 0;
};

// A long line as polylines, one per run between NaN points, with its pixel
// columns merged and its stretches beyond the visible box cut short. The
// inner loop runs over the points of one column (nearly all of a long
// line's points) with the column's numbers in locals.
void DrawRuns(QPainter* p, const double* x, const double* y, int32_t n) {
  LineRun run(p, n);
  int32_t i = 0;
  while (i < n) {
    int column, first;
    if (!DeviceCoordinate(x[i], &column) || !DeviceCoordinate(y[i], &first)) {
      run.Break();
      ++i;
      continue;
    }
    // The column's y values are followed as doubles and converted once at
    // its end: the conversion never decreases, so the lowest and highest
    // converted values are those of the lowest and highest values.
    double low = y[i], high = y[i], last = y[i];
    for (++i; i < n; ++i) {
      int px;
      const double v = y[i];
      // A NaN y ends the column here; the outer loop breaks the run.
      if (!DeviceCoordinate(x[i], &px) || px != column || std::isnan(v)) break;
      low = std::min(low, v);
      high = std::max(high, v);
      last = v;
    }
    int lowPixel = 0, highPixel = 0, lastPixel = 0;
    (void)DeviceCoordinate(low, &lowPixel);  // none of the three is NaN
    (void)DeviceCoordinate(high, &highPixel);
    (void)DeviceCoordinate(last, &lastPixel);
    run.AddColumn(column, first, lowPixel, highPixel, lastPixel);
  }
  run.Break();
}

// The first point after `first` whose pixel column is not `column`, for a
// line whose columns never turn back: a gallop, then halving.
int32_t EndOfColumn(const LineSummary& line, const LinearPixelMap& map, int32_t first,
                    int column) {
  const double* x = line.x;
  const int32_t n = line.Points();
  const auto in = [&](int32_t i) {
    int c = 0;
    (void)DeviceCoordinate(map.scaleX * x[i] + map.offsetX, &c);
    return c == column;
  };
  int32_t inside = first;  // a point of the column
  int32_t step = 1;
  while (inside + step < n && in(inside + step)) {
    inside += step;
    step *= 2;
  }
  int32_t beyond = std::min(n, inside + step);  // n, or a point of another column
  while (beyond - inside > 1) {
    const int32_t middle = inside + (beyond - inside) / 2;
    (in(middle) ? inside : beyond) = middle;
  }
  return beyond;
}

// A kept line as DrawRuns draws its mapped points: the columns come from
// the data, each column's lowest and highest point from the extents of its
// blocks (a map never reorders y, it may only reverse it), so that a paint
// visits a few points per column instead of all of them.
void DrawSummarisedRuns(QPainter* p, const LineSummary& line, const LinearPixelMap& map) {
  const double* x = line.x;
  const double* y = line.y;
  const int32_t n = line.Points();
  const auto pixelY = [&map](double v) {
    int py = 0;
    (void)DeviceCoordinate(map.scaleY * v + map.offsetY, &py);
    return py;
  };
  LineRun run(p, n);
  for (int32_t i = 0; i < n;) {
    int column = 0;
    (void)DeviceCoordinate(map.scaleX * x[i] + map.offsetX, &column);
    const int32_t end = EndOfColumn(line, map, i, column);
    double low = 0, high = 0;
    line.RangeOfY(i, end, &low, &high);
    const int a = pixelY(low), b = pixelY(high);
    run.AddColumn(column, pixelY(y[i]), std::min(a, b), std::max(a, b), pixelY(y[end - 1]));
    i = end;
  }
  run.Break();
}

// Whether the renderer would leave every mapped point of the line as it is:
// finite and within the far limit. The extremes decide, since x and the
// maps are monotone.
bool MapsWithinFar(const LineSummary& line, const LinearPixelMap& map) {
  const auto near = [&map](double v) { return std::fabs(v) <= map.far; };
  return near(map.scaleX * line.x[0] + map.offsetX) &&
         near(map.scaleX * line.x[line.Points() - 1] + map.offsetX) &&
         near(map.scaleY * line.low + map.offsetY) && near(map.scaleY * line.high + map.offsetY);
}

bool DrawMappedPolyline(const double* x, const double* y, int32_t n, const LinearPixelMap* map,
                        const PlotStyle* style, const CurveDataKey* key, void* user) {
  PainterTarget* target = TargetOf(user);
  // Lines drawn by merged columns only (DrawRuns), and not filled.
  if (target->lines == nullptr || target->exactPoints || map == nullptr || style == nullptr ||
      n <= kSegmentwiseLinePoints || !StyleHasLine(*style) || StyleFills(*style)) {
    return false;
  }
  const LineSummary* line = target->lines->Find(x, y, n, key);
  if (line == nullptr || !MapsWithinFar(*line, *map)) return false;
  QPainter* p = target->painter;
  const QPen previousPen = p->pen();
  p->setPen(PainterPen(*style, *target));
  DrawSummarisedRuns(p, *line, *map);
  p->setPen(previousPen);
  return true;
}

// A point with its fractions, clamped as DeviceCoordinate clamps; false
// for NaN.
bool ExactPoint(double x, double y, QPointF* out) {
  if (std::isnan(x) || std::isnan(y)) return false;
  *out = QPointF(std::clamp(x, -kCoordinateClamp, kCoordinateClamp),
                 std::clamp(y, -kCoordinateClamp, kCoordinateClamp));
  return true;
}

// PaintPolyline for a copy's vector form (PainterTarget.exactPoints).
void PaintExactPolyline(QPainter* p, const double* x, const double* y, int32_t n, bool fills,
                        bool line) {
  std::vector<QPointF> points;
  points.reserve(static_cast<size_t>(n));
  if (fills) {
    for (int32_t i = 0; i < n; ++i) {
      QPointF q;
      if (ExactPoint(x[i], y[i], &q)) points.push_back(q);
    }
    if (points.size() >= 2) {
      p->drawPolygon(points.data(), static_cast<int>(points.size()), Qt::OddEvenFill);
    }
    points.clear();
  }
  if (!line) return;
  auto flush = [&] {
    if (points.size() >= 2) p->drawPolyline(points.data(), static_cast<int>(points.size()));
    points.clear();
  };
  for (int32_t i = 0; i < n; ++i) {
    QPointF q;
    if (ExactPoint(x[i], y[i], &q)) {
      points.push_back(q);
    } else {
      flush();
    }
  }
  flush();
}

// The points with the painter's pen and brush as they stand: the closed
// polygon filled when `fills`, then the segments when `line`.
void PaintPolyline(QPainter* p, const double* x, const double* y, int32_t n, bool fills,
                   bool line) {
  if (fills) {
    QVarLengthArray<QPoint, kStackPolygonPoints> polygon;
    polygon.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
      int px, py;
      if (DeviceCoordinate(x[i], &px) && DeviceCoordinate(y[i], &py)) polygon.append(QPoint(px, py));
    }
    if (polygon.size() >= 2) {
      p->drawPolygon(polygon.data(), static_cast<int>(polygon.size()), Qt::OddEvenFill);
    }
  }
  if (line) {
    if (n > kSegmentwiseLinePoints) {
      DrawRuns(p, x, y, n);
    } else if (p->pen().style() != Qt::SolidLine) {
      DrawDashedRuns(p, x, y, n);
    } else {
      DrawSegments(p, x, y, n);
    }
  }
}

void DrawPolyline(const double* x, const double* y, int32_t n, const PlotStyle* style,
                  void* user) {
  if (n < 2 || style == nullptr || (!StyleHasLine(*style) && !StyleFills(*style))) return;
  PainterTarget* target = TargetOf(user);
  // The faces of a surface: small triangles, hundreds of thousands of them.
  if (n == 3 && WritesSmallTriangles(*style, *target) &&
      WriteSmallTriangle(x, y, OpaquePixel(style->fillColor), StyleHasLine(*style),
                         OpaquePixel(style->color), SmallTriangleAreaOf(*target), target)) {
    return;
  }
  QPainter* p = target->painter;
  const PenAndBrushKept kept(p);
  p->setPen(PainterPen(*style, *target));
  if (StyleFills(*style)) p->setBrush(BrushOf(*style));
  if (target->exactPoints) {
    PaintExactPolyline(p, x, y, n, StyleFills(*style), StyleHasLine(*style));
  } else {
    PaintPolyline(p, x, y, n, StyleFills(*style), StyleHasLine(*style));
  }
}

// A run of faces as DrawPolyline draws each: the pen checked, and the
// painter's pen and brush set, once for the run, and again only where the
// fill colour changes (the pen too when the style has no line, as it
// outlines in the fill colour).
void DrawTriangles(const double* x, const double* y, const uint32_t* fills, int32_t count,
                   const PlotStyle* style, void* user) {
  if (count <= 0 || style == nullptr || (!StyleHasLine(*style) && !StyleFills(*style))) return;
  PainterTarget* target = TargetOf(user);
  const bool line = StyleHasLine(*style), filled = StyleFills(*style);
  const bool write = WritesSmallTriangles(*style, *target);
  const uint32_t pen = OpaquePixel(style->color);
  const SmallTriangleArea area = SmallTriangleAreaOf(*target);
  PlotStyle face = *style;
  std::optional<PenAndBrushKept> kept;
  bool painterSet = false;  // the painter's pen and brush are those of `face`
  for (int32_t i = 0; i < count; ++i) {
    const double* tx = x + 3 * int64_t{i};
    const double* ty = y + 3 * int64_t{i};
    if (write && WriteSmallTriangle(tx, ty, OpaquePixel(fills[i]), line, pen, area, target)) {
      continue;
    }
    QPainter* p = target->painter;
    if (!kept) kept.emplace(p);
    if (!painterSet || fills[i] != face.fillColor) {
      face.fillColor = fills[i];
      if (!painterSet || !line) p->setPen(PainterPen(face, *target));
      if (filled) p->setBrush(BrushOf(face));
      painterSet = true;
    }
    if (target->exactPoints) {
      PaintExactPolyline(p, tx, ty, 3, filled, line);
    } else {
      PaintPolyline(p, tx, ty, 3, filled, line);
    }
  }
}

void DrawEllipse(double cx, double cy, double rx, double ry, const PlotStyle* style, void* user) {
  if (style == nullptr || !(rx <= kMaxEllipseRadius && ry <= kMaxEllipseRadius)) return;
  if (!(rx >= 0 && ry >= 0) || (!StyleFills(*style) && !StyleHasLine(*style))) return;
  int X, Y;
  if (!DeviceCoordinate(cx, &X) || !DeviceCoordinate(cy, &Y)) return;
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  p->save();
  QPen pen = PainterPen(*style, *target);
  p->setPen(pen);
  p->setBrush(BrushOf(*style));
  // A copy's vector form keeps the centre's fractions, as its lines keep
  // their points': a marker stays on the vertex it marks when the copy is
  // enlarged. Ellipses under a pixel across stay the screen's dots.
  QPointF c;
  if (target->exactPoints && (rx >= 1 || ry >= 1) && ExactPoint(cx, cy, &c)) {
    if (rx >= 1 && ry >= 1) {
      p->drawEllipse(c, rx, ry);
    } else if (rx >= 1) {
      p->drawLine(QPointF(c.x() - rx, c.y()), QPointF(c.x() + rx, c.y()));
    } else {
      p->drawLine(QPointF(c.x(), c.y() - ry), QPointF(c.x(), c.y() + ry));
    }
    p->restore();
    return;
  }
  int l = 0, t = 0, r = 0, b = 0;
  (void)DeviceCoordinate(cx - rx, &l);
  (void)DeviceCoordinate(cy - ry, &t);
  (void)DeviceCoordinate(cx + rx, &r);
  (void)DeviceCoordinate(cy + ry, &b);
  if (rx >= 1 && ry >= 1) {
    p->drawEllipse(QRect(l, t, r - l, b - t));
  } else if (rx >= 1) {
    p->drawLine(l, Y, r, Y);
  } else if (ry >= 1) {
    p->drawLine(X, t, X, b);
  } else if (rx > 0.6 && ry > 0.6) {
    p->drawRect(QRect(X - 1, Y - 1, 1, 1));  // two by two pixels with the pen
  } else {
    p->drawPoint(X, Y);
  }
  p->restore();
}

void DrawText(double x, double y, const char* text, int32_t length, int32_t flags,
              const uint32_t* color, void* user) {
  int X, Y;
  if (text == nullptr || !DeviceCoordinate(x, &X) || !DeviceCoordinate(y, &Y)) return;
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  const QString s = Utf8Text(text, length);
  const TextFontMetrics& metrics = PainterFontMetrics(p, text, length, target->measures);
  p->save();
  p->setPen(TextInk(color, *target));
  p->drawText(TextBaseline(metrics, X, Y, flags), s);
  p->restore();
}

void MeasureText(const char* text, int32_t length, double* width, double* height, double* descent,
                 double* ascent, void* user) {
  TextMetrics m = MeasurePainterText(TargetOf(user)->painter, text, length,
                                     TargetOf(user)->measures);
  if (width != nullptr) *width = m.width;
  if (height != nullptr) *height = m.height;
  if (descent != nullptr) *descent = m.descent;
  if (ascent != nullptr) *ascent = m.ascent;
}

void SelectFont(const char* name, double size, int32_t flags, const uint32_t* color, void* user) {
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  if (name == nullptr) {
    p->setFont(PaintedFont(*target->settings, target->settings->figureFont));
    target->fontColorSet = false;
    return;
  }
  // An empty face name (a text without a font option) is the figure font
  // at the element's size; a face the font database resolves on its own
  // would be any font, even one of symbols only.
  const bool figureFace = name[0] == '\0';
  QFont font = figureFace ? target->settings->figureFont : QFont(QString::fromUtf8(name).left(31));
  const double pixels = std::isfinite(size) ? std::trunc(std::fabs(size)) : 0;
  if (pixels >= 1 && pixels <= 4096) {
    font.setPixelSize(static_cast<int>(pixels));
  } else if (!figureFace) {
    // A size the pixel height cannot take: a 10-point font, as a font
    // that cannot be made falls back to. The figure font keeps its own.
    font.setPointSize(10);
  }
  font.setBold((flags & 1) != 0);
  font.setItalic((flags & 2) != 0);
  font.setUnderline((flags & 4) != 0);
  p->setFont(PaintedFont(*target->settings, font));
  target->fontColorSet = color != nullptr;
  if (color != nullptr) target->fontColor = StyleColor(*color);
}

void DrawFocusRect(double x0, double y0, double x1, double y1, void* user) {
  int l, t, r, b;
  if (!DeviceCoordinate(x0, &l) || !DeviceCoordinate(y0, &t) || !DeviceCoordinate(x1, &r) ||
      !DeviceCoordinate(y1, &b)) {
    return;
  }
  if ((l < 0 && r < 0) || (l > kFocusRectLimit && r > kFocusRectLimit) || (t < 0 && b < 0) ||
      (t > kFocusRectLimit && b > kFocusRectLimit)) {
    return;
  }
  QPainter* p = TargetOf(user)->painter;
  QRect rect(QPoint(std::min(l, r), std::min(t, b)), QPoint(std::max(l, r) - 1, std::max(t, b) - 1));
  p->save();
  QPen pen(Qt::white);
  pen.setStyle(Qt::DotLine);
  pen.setCosmetic(true);
  p->setBrush(Qt::NoBrush);
  // Inverting: drawing the same rectangle twice removes it. Devices
  // without raster operations (printers) get a plain dotted outline.
  if (p->paintEngine() != nullptr && p->paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  } else {
    pen.setColor(Qt::black);
  }
  p->setPen(pen);
  p->drawRect(rect);
  p->restore();
}

void DrawImage(double x, double y, int32_t columns, int32_t rows, int32_t xrep, int32_t yrep,
               const uint8_t* red, const uint8_t* green, const uint8_t* blue, void* user) {
  int X, Y;
  if (xrep < 1 || yrep < 1 || columns < 1 || rows < 1 || red == nullptr) return;
  if (!DeviceCoordinate(x, &X) || !DeviceCoordinate(y, &Y)) return;
  const int64_t lineWidth = int64_t{columns} * xrep;
  if (lineWidth > 1 << 20) return;  // wider than any device: nothing sensible to draw
  QImage line(static_cast<int>(lineWidth), 1, QImage::Format_RGB888);
  if (line.isNull()) return;
  const bool grey = green == nullptr || blue == nullptr;
  QPainter* p = TargetOf(user)->painter;
  for (int32_t i = 0; i < rows; ++i) {
    uchar* out = line.scanLine(0);
    const size_t rowStart = static_cast<size_t>(i) * static_cast<size_t>(columns);
    const uint8_t* r = red + rowStart;
    const uint8_t* g = grey ? r : green + rowStart;
    const uint8_t* b = grey ? r : blue + rowStart;
    if (xrep == 1) {
      // An image at its device size (the renderer's rows): a pixel a sample.
      for (int32_t j = 0; j < columns; ++j) {
        out[3 * j] = r[j];
        out[3 * j + 1] = g[j];
        out[3 * j + 2] = b[j];
      }
    } else {
      for (int32_t j = 0; j < columns; ++j) {
        for (int32_t k = 0; k < xrep; ++k) {
          *out++ = r[j];
          *out++ = g[j];
          *out++ = b[j];
        }
      }
    }
    // The row's yrep device rows as one image stretched down, not yrep
    // images of one row each: a printed page held a strip a device row
    // high for every row, which a page drawn smaller than its dots (a
    // preview, a viewer's page) showed as nothing, and a copy's SVG
    // held an image for each.
    const int64_t top = int64_t{Y} + int64_t{yrep} * i;
    if (top > kCoordinateClamp) return;
    const int64_t height = std::min<int64_t>(yrep, static_cast<int64_t>(kCoordinateClamp) - top + 1);
    p->drawImage(QRect(X, static_cast<int>(top), static_cast<int>(lineWidth),
                       static_cast<int>(height)),
                 line);
  }
}

void PixelScale(double* sx, double* sy, void*) {
  *sx = 1.0;
  *sy = 1.0;
}

void FillRect(double x0, double y0, double x1, double y1, int32_t mode, void* user) {
  int l, t, r, b;
  if (!DeviceCoordinate(x0, &l) || !DeviceCoordinate(y0, &t) || !DeviceCoordinate(x1, &r) ||
      !DeviceCoordinate(y1, &b)) {
    return;
  }
  PainterTarget* target = TargetOf(user);
  const QColor fill = mode == 1 ? QColor(Qt::white) : target->settings->background;
  target->painter->fillRect(QRect(QPoint(std::min(l, r), std::min(t, b)),
                                  QPoint(std::max(l, r) - 1, std::max(t, b) - 1)),
                            fill);
}

GraphicsOutput MakeOutput(double layoutUnit) {
  GraphicsOutput out{};
  out.clipBegin = &BeginClip;
  out.clipEnd = &EndClip;
  out.polyline = &DrawPolyline;
  out.mappedPolyline = &DrawMappedPolyline;
  out.triangles = &DrawTriangles;
  out.ellipse = &DrawEllipse;
  out.drawText = &DrawText;
  out.measureText = &MeasureText;
  out.selectFont = &SelectFont;
  out.selectionRect = nullptr;  // the renderer draws selection marks with focusRect
  out.focusRect = &DrawFocusRect;
  out.image = &DrawImage;
  out.getPixelScale = &PixelScale;
  out.fillRect = &FillRect;
  SetScreenLayout(&out);
  out.layoutUnitX = out.layoutUnitY = layoutUnit;
  return out;
}

}  // namespace

TextFontMetrics PainterFontMetrics(QPainter* painter, const char* text, int32_t length,
                                   TextMeasures* kept) {
  if (kept != nullptr) return kept->Find(painter->font(), painter->device(), text, length);
  return MeasureFontText(painter->font(), painter->device(), text, length);
}

QPen PainterPen(const PlotStyle& style, const PainterTarget& target) {
  StylePen made = MakeStylePen(style, target.settings->thickLines);
  QPen pen(StyleHasLine(style) ? made.color : StyleColor(style.fillColor));
  int width = StyleHasLine(style) ? made.width : 1;
  if (target.lineScale > 1 && std::isfinite(target.lineScale)) {
    width = static_cast<int>(std::lround(std::max(width, 1) * std::min(target.lineScale, 64.0)));
  }
  pen.setWidth(width);
  pen.setStyle(made.dash);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setCosmetic(!(target.lineScale > 1));
  return pen;
}

QPointF TextBaseline(const TextFontMetrics& metrics, int x, int y, int32_t alignment) {
  const int cx = static_cast<int>(metrics.advance);
  const int cy = static_cast<int>(metrics.height);
  // The point is the bottom of the text cell: the baseline lies the
  // descent above it.
  const int dy =
      (alignment & kTextTop) != 0 ? cy + 1 : (alignment & kTextBottom) != 0 ? -1 : cy / 2;
  const int dx =
      (alignment & kTextLeft) != 0 ? 0 : (alignment & kTextRight) != 0 ? -cx - 1 : -cx / 2;
  return QPointF(x + dx, y + dy - metrics.descent);
}

QColor TextInk(const uint32_t* color, const PainterTarget& target) {
  if (color != nullptr) return StyleColor(*color);
  return target.fontColorSet ? target.fontColor : QColor(Qt::black);
}

QColor StyleColor(uint32_t rgba) {
  return QColor(static_cast<int>(rgba & 0xff), static_cast<int>((rgba >> 8) & 0xff),
                static_cast<int>((rgba >> 16) & 0xff));
}

StylePen MakeStylePen(const PlotStyle& style, bool thickLines) {
  StylePen pen;
  if (style.lineWidth > 0) {
    pen.width = style.lineWidth / 1000000;
  } else if ((style.flags & kStyleThick) != 0) {
    pen.width = thickLines ? 2 * kThickPenWidth : kThickPenWidth;
  } else {
    pen.width = thickLines ? 2 * kDefaultPenWidth : kDefaultPenWidth;
  }
  pen.dash = Qt::SolidLine;
  if (pen.width == 1) {
    switch (style.lineStyle) {
      case '-': pen.dash = Qt::DashLine; break;
      case ':': pen.dash = Qt::DotLine; break;
      case '!': pen.dash = Qt::DashDotLine; break;
      default: break;
    }
  }
  pen.color = StyleColor(style.color);
  return pen;
}

QFont PaintedFont(const PainterOutputSettings& settings, const QFont& font) {
  return settings.faces != nullptr ? settings.faces->DrawingFont(font, settings.namedFaces) : font;
}

TextMetrics MeasurePainterText(QPainter* painter, const char* text, int32_t length,
                               TextMeasures* kept) {
  const TextFontMetrics& metrics = PainterFontMetrics(painter, text, length, kept);
  const double cx = std::trunc(metrics.advance);
  const double cy = std::trunc(metrics.height);
  TextMetrics m;
  m.width = cx;
  m.height = 1.1 * cy;
  const double cell = metrics.ascent + metrics.descent + metrics.leading;
  if (cell > 0) {
    const double f = cy / cell;
    m.descent = -f * metrics.descent;
    m.ascent = 0.4 * f * metrics.ascent;
  } else {
    m.descent = 0;
    m.ascent = cy / 2;
  }
  return m;
}

SmallTriangleMasks::SmallTriangleMasks()
    : probe_(2 * kSmallTriangleWindow, 2 * kSmallTriangleWindow, QImage::Format_RGB32) {}

void SmallTriangleMasks::UseRenderHints(QPainter::RenderHints hints) {
  if (hints == hints_) return;
  hints_ = hints;
  index_.clear();
  masks_.clear();
}

const SmallTriangleMasks::Mask* SmallTriangleMasks::Learn(int key, const int x[3], const int y[3],
                                                          bool strokes) {
  // The index (two megabytes) is made at the first face: a view that never
  // shows a surface, and the program's start, go without it.
  if (index_.empty()) index_.assign(2 * kShapes, kUnknown);
  int32_t& place = index_[key];
  if (place >= 0) return &masks_[place];
  if (place == kPainted) return nullptr;
  // The shape drawn as DrawPolyline draws a filled triangle, in colours
  // of its own, with the window well inside the image.
  constexpr QRgb kGround = 0xff010203u, kPen = 0xff102030u, kBrush = 0xff405060u;
  const int corner = kSmallTriangleWindow / 2;  // the window's corner in the image
  const int origin = corner + kSmallTriangleMargin;
  probe_.fill(kGround);
  {
    QPainter p(&probe_);
    p.setRenderHints(p.renderHints(), false);
    p.setRenderHints(hints_, true);
    QPen pen{QColor(kPen)};
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(QBrush(QColor(kBrush)));
    const QPoint corners[3] = {QPoint(origin + x[0], origin + y[0]),
                               QPoint(origin + x[1], origin + y[1]),
                               QPoint(origin + x[2], origin + y[2])};
    p.drawPolygon(corners, 3, Qt::OddEvenFill);
    if (strokes) {
      p.drawLine(corners[0].x(), corners[0].y(), corners[1].x(), corners[1].y());
      p.drawLine(corners[1].x(), corners[1].y(), corners[2].x(), corners[2].y());
    }
  }
  Mask m{};
  m.firstRow = kSmallTriangleWindow;
  m.endRow = 0;
  for (int py = 0; py < probe_.height(); ++py) {
    const QRgb* row = reinterpret_cast<const QRgb*>(probe_.constScanLine(py));
    for (int px = 0; px < probe_.width(); ++px) {
      if (row[px] == kGround) continue;
      const int wx = px - corner, wy = py - corner;
      const bool inside = wx >= 0 && wy >= 0 && wx < kSmallTriangleWindow && wy < kSmallTriangleWindow;
      if (!inside || (row[px] != kPen && row[px] != kBrush)) {
        place = kPainted;
        return nullptr;
      }
      (row[px] == kPen ? m.pen : m.brush)[wy] |= static_cast<uint16_t>(1u << wx);
      m.firstRow = static_cast<uint8_t>(std::min<int>(m.firstRow, wy));
      m.endRow = static_cast<uint8_t>(std::max<int>(m.endRow, wy + 1));
    }
  }
  if (m.endRow == 0) m.firstRow = 0;
  place = static_cast<int32_t>(masks_.size());
  masks_.push_back(m);
  return &masks_[place];
}

void WritePixelsDirectly(PainterTarget* target, QImage* image, SmallTriangleMasks* masks) {
  if (target == nullptr || image == nullptr || masks == nullptr || target->painter == nullptr) {
    return;
  }
  // A shared image would be copied by bits(), away from the painter's.
  if (image->format() != QImage::Format_RGB32 || !image->isDetached() ||
      target->painter->device() != image || target->lineScale != 1) {
    return;
  }
  target->pixels = reinterpret_cast<uint32_t*>(image->bits());
  target->stride = image->bytesPerLine() / 4;
  target->pixelBounds = image->rect();
  target->masks = masks;
  masks->UseRenderHints(target->painter->renderHints());
  UpdateWritable(target);
}

GraphicsOutput MakeScreenOutput() { return MakeOutput(kScreenLayoutUnit); }

GraphicsOutput MakePrintOutput() { return MakeOutput(kPrintLayoutUnit); }

void SetupScreenOutput(GraphicsOutput* output) {
  for (int i = 0; i < 4; ++i) output->defaultMargins[i] = kScreenMarginsDrawing[i];
  output->sizeScaleX = output->sizeScaleY = 1;
  output->layoutUnitX = output->layoutUnitY = kScreenLayoutUnit;
}

}  // namespace qel
