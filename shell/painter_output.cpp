// The graphics-output slots on a QPainter. Antialiasing stays off so that
// figures come out pixel-exact, as the hit test and the golden images
// expect.
#include "shell/painter_output.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel {

namespace {

PainterTarget* TargetOf(void* user) { return static_cast<PainterTarget*>(user); }

QString Utf8Text(const char* text, int32_t length) {
  return QString::fromUtf8(text, length < 0 ? 0 : length);
}

bool HasLine(const PlotStyle& style) { return style.lineStyle != 0; }
bool Fills(const PlotStyle& style) { return (style.flags & kStyleFill) != 0; }

// The style's pen: the line colour when it has a line, else a one-pixel
// pen of the fill colour for the outline of fills.
QPen PenOf(const PlotStyle& style, const PainterOutputSettings& settings) {
  StylePen made = MakeStylePen(style, settings.thickLines);
  QPen pen(HasLine(style) ? made.color : StyleColor(style.fillColor));
  pen.setWidth(HasLine(style) ? made.width : 1);
  pen.setStyle(made.dash);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setCosmetic(true);
  return pen;
}

QBrush BrushOf(const PlotStyle& style) {
  return Fills(style) ? QBrush(StyleColor(style.fillColor)) : QBrush(Qt::NoBrush);
}

void BeginClip(double x0, double x1, double y0, double y1, void* user) {
  QPainter* p = TargetOf(user)->painter;
  p->save();
  int l, r, t, b;
  if (!DeviceCoordinate(x0, &l) || !DeviceCoordinate(x1, &r) || !DeviceCoordinate(y0, &t) ||
      !DeviceCoordinate(y1, &b)) {
    p->setClipRect(QRect(), Qt::IntersectClip);  // nothing inside a NaN rectangle
    return;
  }
  // The rectangle excludes its right and bottom edges.
  QRect rect(QPoint(std::min(l, r), std::min(t, b)), QPoint(std::max(l, r) - 1, std::max(t, b) - 1));
  p->setClipRect(rect, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void EndClip(void* user) { TargetOf(user)->painter->restore(); }

// A segment wholly beyond the cull limit on one side.
bool SegmentOutside(int xa, int ya, int xb, int yb) {
  return (xa < -kSegmentCullLimit && xb < -kSegmentCullLimit) ||
         (xa > kSegmentCullLimit && xb > kSegmentCullLimit) ||
         (ya < -kSegmentCullLimit && yb < -kSegmentCullLimit) ||
         (ya > kSegmentCullLimit && yb > kSegmentCullLimit);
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

// The points of one run of a long line, where the points met in a row in
// one pixel column are kept as the column's first point, its lowest and
// highest and its last: the vertical segments between them cover the
// pixels that all the column's segments cover.
class LineRun {
 public:
  explicit LineRun(int32_t n) { points_.reserve(static_cast<size_t>(std::min(n, 1 << 16))); }
  void Add(int px, int py) {
    if (open_ && px == column_) {
      low_ = std::min(low_, py);
      high_ = std::max(high_, py);
      last_ = py;
      return;
    }
    CloseColumn();
    open_ = true;
    column_ = px;
    first_ = low_ = high_ = last_ = py;
  }
  // Draws the run (a single point draws nothing) and empties it.
  void Draw(QPainter* p) {
    CloseColumn();
    if (points_.size() >= 2) p->drawPolyline(points_.data(), static_cast<int>(points_.size()));
    points_.clear();
  }

 private:
  void CloseColumn() {
    if (!open_) return;
    for (int py : {first_, low_, high_, last_}) {
      if (points_.empty() || points_.back() != QPoint(column_, py)) {
        points_.push_back(QPoint(column_, py));
      }
    }
    open_ = false;
  }
  std::vector<QPoint> points_;
  bool open_ = false;
  int column_ = 0;
  int first_ = 0, low_ = 0, high_ = 0, last_ = 0;
};

// A long line as polylines, one per run between NaN points and segments
// beyond the cull limit, each with its pixel columns merged: a drawn
// point per column rather than per point.
void DrawRuns(QPainter* p, const double* x, const double* y, int32_t n) {
  LineRun run(n);
  bool have = false;
  int lx = 0, ly = 0;
  for (int32_t i = 0; i < n; ++i) {
    int px, py;
    if (!DeviceCoordinate(x[i], &px) || !DeviceCoordinate(y[i], &py)) {
      run.Draw(p);
      have = false;
      continue;
    }
    if (have && SegmentOutside(lx, ly, px, py)) run.Draw(p);
    run.Add(px, py);
    lx = px;
    ly = py;
    have = true;
  }
  run.Draw(p);
}

void DrawPolyline(const double* x, const double* y, int32_t n, const PlotStyle* style,
                  void* user) {
  if (n < 2 || style == nullptr || (!HasLine(*style) && !Fills(*style))) return;
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  p->save();
  p->setPen(PenOf(*style, *target->settings));
  if (Fills(*style)) {
    QPolygon polygon;
    polygon.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
      int px, py;
      if (DeviceCoordinate(x[i], &px) && DeviceCoordinate(y[i], &py)) polygon.append(QPoint(px, py));
    }
    p->setBrush(BrushOf(*style));
    if (!HasLine(*style)) p->setPen(PenOf(*style, *target->settings));
    if (polygon.size() >= 2) p->drawPolygon(polygon, Qt::OddEvenFill);
    p->setBrush(Qt::NoBrush);
  }
  if (HasLine(*style)) {
    p->setPen(PenOf(*style, *target->settings));
    if (n <= kSegmentwiseLinePoints) {
      DrawSegments(p, x, y, n);
    } else {
      DrawRuns(p, x, y, n);
    }
  }
  p->restore();
}

void DrawEllipse(double cx, double cy, double rx, double ry, const PlotStyle* style, void* user) {
  if (style == nullptr || !(rx <= kMaxEllipseRadius && ry <= kMaxEllipseRadius)) return;
  if (!(rx >= 0 && ry >= 0) || (!Fills(*style) && !HasLine(*style))) return;
  int X, Y;
  if (!DeviceCoordinate(cx, &X) || !DeviceCoordinate(cy, &Y)) return;
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  p->save();
  QPen pen = PenOf(*style, *target->settings);
  p->setPen(pen);
  p->setBrush(BrushOf(*style));
  int l, t, r, b;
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
  QFontMetricsF metrics(p->font(), p->device());
  const int cx = static_cast<int>(metrics.horizontalAdvance(s));
  const int cy = static_cast<int>(metrics.height());
  // The point is the bottom of the text cell: the baseline lies the
  // descent above it.
  const int dy = (flags & 4) != 0 ? cy + 1 : (flags & 8) != 0 ? -1 : cy / 2;
  const int dx = (flags & 1) != 0 ? 0 : (flags & 2) != 0 ? -cx - 1 : -cx / 2;
  QColor ink(Qt::black);
  if (color != nullptr) {
    ink = StyleColor(*color);
  } else if (target->fontColorSet) {
    ink = target->fontColor;
  }
  p->save();
  p->setPen(ink);
  p->drawText(QPointF(X + dx, Y + dy - metrics.descent()), s);
  p->restore();
}

void MeasureText(const char* text, int32_t length, double* width, double* height, double* descent,
                 double* ascent, void* user) {
  TextMetrics m = MeasurePainterText(TargetOf(user)->painter, text, length);
  if (width != nullptr) *width = m.width;
  if (height != nullptr) *height = m.height;
  if (descent != nullptr) *descent = m.descent;
  if (ascent != nullptr) *ascent = m.ascent;
}

void SelectFont(const char* name, double size, int32_t flags, const uint32_t* color, void* user) {
  PainterTarget* target = TargetOf(user);
  QPainter* p = target->painter;
  if (name == nullptr) {
    p->setFont(target->settings->figureFont);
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
  p->setFont(font);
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
    for (int32_t j = 0; j < columns; ++j) {
      const uint8_t r = red[rowStart + j];
      const uint8_t g = grey ? r : green[rowStart + j];
      const uint8_t b = grey ? r : blue[rowStart + j];
      for (int32_t k = 0; k < xrep; ++k) {
        *out++ = r;
        *out++ = g;
        *out++ = b;
      }
    }
    for (int32_t k = 0; k < yrep; ++k) {
      const int64_t rowY = int64_t{Y} + int64_t{yrep} * i + k;
      if (rowY > kCoordinateClamp) return;
      p->drawImage(QPoint(X, static_cast<int>(rowY)), line);
    }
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

bool DeviceCoordinate(double v, int* out) {
  if (std::isnan(v)) return false;
  if (v > kCoordinateClamp) v = kCoordinateClamp;
  if (v < -kCoordinateClamp) v = -kCoordinateClamp;
  *out = static_cast<int>(v);  // truncation toward zero, in range
  return true;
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

TextMetrics MeasurePainterText(QPainter* painter, const char* text, int32_t length) {
  QFontMetricsF metrics(painter->font(), painter->device());
  const QString s = text != nullptr ? Utf8Text(text, length) : QString();
  const double cx = std::trunc(metrics.horizontalAdvance(s));
  const double cy = std::trunc(metrics.height());
  TextMetrics m;
  m.width = cx;
  m.height = 1.1 * cy;
  const double cell = metrics.ascent() + metrics.descent() + metrics.leading();
  if (cell > 0) {
    const double f = cy / cell;
    m.descent = -f * metrics.descent();
    m.ascent = 0.4 * f * metrics.ascent();
  } else {
    m.descent = 0;
    m.ascent = cy / 2;
  }
  return m;
}

GraphicsOutput MakeScreenOutput() { return MakeOutput(kScreenLayoutUnit); }

GraphicsOutput MakePrintOutput() { return MakeOutput(kPrintLayoutUnit); }

void SetupScreenOutput(GraphicsOutput* output) {
  for (int i = 0; i < 4; ++i) output->defaultMargins[i] = kScreenMarginsDrawing[i];
  output->sizeScaleX = output->sizeScaleY = 1;
  output->layoutUnitX = output->layoutUnitY = kScreenLayoutUnit;
}

}  // namespace qel
