// The SVG writer behind Edit/Copy: a paint engine that turns the painter's
// pens, brushes, paths, text and images into SVG elements and its clip
// rectangles into clip paths.
#include "shell/svg_picture.h"

#include <QBuffer>
#include <QFontInfo>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QPixmap>
#include <QStringList>
#include <QVarLengthArray>

#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "engine/value/number_format.h"
#include "markup/xml_escape.h"

namespace qel {

namespace {

// A number as SVG reads it, written by the number formatter: a hundredth
// of a pixel at most off (kSvgDecimals), trailing zeros dropped, no
// exponent for the sizes a figure has, the same in every locale.
constexpr int32_t kSvgDecimals = 2;
// The points of the longest line a surface face draws (its visible edges);
// longer lines are lines of data.
constexpr int kFaceOutlinePoints = 5;
void AppendNum(std::string* out, double v) {
  if (!std::isfinite(v)) v = 0;
  char text[64];
  int32_t n = 0;
  (void)FormatDouble(text, &n, v, {.precision = kSvgDecimals, .style = 'f'}, sizeof text);
  int32_t point = 0;
  while (point < n && text[point] != '.') ++point;
  if (point < n) {
    while (n > point + 1 && text[n - 1] == '0') --n;
    if (n == point + 1) n = point;
  }
  if (n == 2 && text[0] == '-' && text[1] == '0') n = 0;  // "-0" is 0
  if (n == 0) text[n++] = '0';
  out->append(text, static_cast<size_t>(n));
}
QString Num(double v) {
  std::string s;
  AppendNum(&s, v);
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString Colour(const QColor& c) { return c.name(QColor::HexRgb); }

QString Escaped(const QString& text, XmlEscapes escapes) {
  QString out;
  out.reserve(text.size());
  for (const QChar ch : text) {
    if (const char* ref = XmlReference(ch.unicode(), escapes)) {
      out += QLatin1String(ref);
    } else if (ch.unicode() < 0x20 && ch != QLatin1Char('\t')) {
      out += QLatin1Char(' ');  // XML 1.0 has no place for other controls
    } else {
      out += ch;
    }
  }
  return out;
}

class SvgEngine : public QPaintEngine {
 public:
  SvgEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

  bool begin(QPaintDevice*) override {
    body_.clear();
    defs_.clear();
    clips_ = 0;
    clip_.reset();
    return true;
  }
  bool end() override {
    CloseClip();
    return true;
  }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& state) override {
    const DirtyFlags dirty = state.state();
    if ((dirty & DirtyPen) != 0) pen_ = state.pen();
    if ((dirty & DirtyBrush) != 0) brush_ = state.brush();
    if ((dirty & DirtyFont) != 0) font_ = state.font();
    if ((dirty & DirtyTransform) != 0) transform_ = state.transform();
    if ((dirty & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled | DirtyTransform)) != 0) {
      UpdateClip();
    }
  }

  void drawPath(const QPainterPath& path) override {
    const QPainterPath mapped = transform_.map(path);
    QString d;
    for (int i = 0; i < mapped.elementCount(); ++i) {
      const QPainterPath::Element e = mapped.elementAt(i);
      switch (e.type) {
        case QPainterPath::MoveToElement: d += QLatin1Char('M'); break;
        case QPainterPath::LineToElement: d += QLatin1Char('L'); break;
        case QPainterPath::CurveToElement: d += QLatin1Char('C'); break;
        case QPainterPath::CurveToDataElement: d += QLatin1Char(' '); break;
      }
      d += Num(e.x) + QLatin1Char(' ') + Num(e.y);
    }
    if (d.isEmpty()) return;
    const bool fills = brush_.style() != Qt::NoBrush;
    Element(QStringLiteral("<path d=\"%1\" %2/>")
                .arg(d, Paint(fills, path.fillRule() == Qt::OddEvenFill)));
  }

  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    if (count <= 0) return;
    const bool polyline = mode == PolylineMode;
    const double shift = polyline ? StrokeShift() : 0;
    // A long line's hundred thousand points: appended as bytes, one
    // element for all of them.
    std::string list;
    list.reserve(static_cast<size_t>(count) * 14);
    for (int i = 0; i < count; ++i) {
      const QPointF p = transform_.map(points[i]);
      if (i > 0) list += ' ';
      AppendNum(&list, p.x() + shift);
      list += ',';
      AppendNum(&list, p.y() + shift);
    }
    Element(QStringLiteral("<%1 points=\"%2\" %3%4/>")
                .arg(polyline ? QStringLiteral("polyline") : QStringLiteral("polygon"),
                     QString::fromLatin1(list.data(), static_cast<qsizetype>(list.size())),
                     Paint(!polyline && brush_.style() != Qt::NoBrush, mode == OddEvenMode),
                     !polyline || count <= kFaceOutlinePoints ? Crisp() : QString()));
  }
  void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
    QVarLengthArray<QPointF, 16> f(count);
    for (int i = 0; i < count; ++i) f[i] = points[i];
    drawPolygon(f.data(), count, mode);
  }

  void drawLines(const QLineF* lines, int count) override {
    const double shift = StrokeShift();
    QString d;
    for (int i = 0; i < count; ++i) {
      const QPointF a = transform_.map(lines[i].p1()), b = transform_.map(lines[i].p2());
      d += QStringLiteral("M%1 %2L%3 %4")
               .arg(Num(a.x() + shift), Num(a.y() + shift), Num(b.x() + shift), Num(b.y() + shift));
    }
    if (!d.isEmpty()) {
      Element(QStringLiteral("<path d=\"%1\" %2%3/>").arg(d, Paint(false, false), Crisp()));
    }
  }
  void drawLines(const QLine* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      const QLineF line(lines[i]);
      drawLines(&line, 1);
    }
  }

  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i) {
      const QRectF r = transform_.mapRect(rects[i]).normalized();
      const bool fills = brush_.style() != Qt::NoBrush;
      const double shift = fills ? 0 : StrokeShift();
      Element(QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" %5/>")
                  .arg(Num(r.x() + shift), Num(r.y() + shift), Num(r.width()), Num(r.height()),
                       Paint(fills, false)));
    }
  }
  void drawRects(const QRect* rects, int count) override {
    for (int i = 0; i < count; ++i) {
      const QRectF r(rects[i]);
      drawRects(&r, 1);
    }
  }

  // An outlined ellipse moves with the lines (StrokeShift), so that a
  // marker stays centred on the vertex of its line.
  void drawEllipse(const QRectF& rect) override {
    const QRectF r = transform_.mapRect(rect).normalized();
    const double shift = pen_.style() == Qt::NoPen ? 0 : StrokeShift();
    Element(QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\" %5/>")
                .arg(Num(r.center().x() + shift), Num(r.center().y() + shift), Num(r.width() / 2),
                     Num(r.height() / 2), Paint(brush_.style() != Qt::NoBrush, false)));
  }
  void drawEllipse(const QRect& rect) override { drawEllipse(QRectF(rect)); }

  // A point covers the pixel at it in the pen's colour.
  void drawPoints(const QPointF* points, int count) override {
    if (pen_.style() == Qt::NoPen) return;
    for (int i = 0; i < count; ++i) {
      const QPointF p = transform_.map(points[i]);
      Element(QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"1\" height=\"1\" fill=\"%3\"/>")
                  .arg(Num(std::floor(p.x())), Num(std::floor(p.y())), Colour(pen_.color())));
    }
  }
  void drawPoints(const QPoint* points, int count) override {
    for (int i = 0; i < count; ++i) {
      const QPointF p(points[i]);
      drawPoints(&p, 1);
    }
  }

  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    const QString text = item.text();
    if (text.isEmpty()) return;
    const QFont font = item.font();
    const QPointF p = transform_.map(at);
    const double scale = std::sqrt(std::fabs(transform_.determinant()));
    double pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    pixels *= scale > 0 ? scale : 1;
    // The family the text asked for: the last of a font drawn from
    // another (FontFaces::DrawingFont), else its only one.
    const QStringList families = font.families();
    const QString family = families.isEmpty() ? font.family() : families.constLast();
    QString attributes = QStringLiteral("font-family=\"%1\" font-size=\"%2\"")
                             .arg(Escaped(family, XmlEscapes::kAttribute), Num(pixels));
    if (font.bold()) attributes += QStringLiteral(" font-weight=\"bold\"");
    if (font.italic()) attributes += QStringLiteral(" font-style=\"italic\"");
    if (font.underline()) attributes += QStringLiteral(" text-decoration=\"underline\"");
    Element(QStringLiteral("<text x=\"%1\" y=\"%2\" %3 fill=\"%4\" xml:space=\"preserve\">%5</text>")
                .arg(Num(p.x()), Num(p.y()), attributes, Colour(pen_.color()),
                     Escaped(text, XmlEscapes::kContent)));
  }

  void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                 Qt::ImageConversionFlags) override {
    const QImage part = image.copy(source.toAlignedRect());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (part.isNull() || !part.save(&buffer, "PNG")) return;
    const QRectF r = transform_.mapRect(rect);
    Element(QStringLiteral("<image x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                           "preserveAspectRatio=\"none\" image-rendering=\"optimizeSpeed\" "
                           "xlink:href=\"data:image/png;base64,%5\"/>")
                .arg(Num(r.x()), Num(r.y()), Num(r.width()), Num(r.height()),
                     QString::fromLatin1(png.toBase64())));
  }
  void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override {
    drawImage(rect, pixmap.toImage(), source, Qt::AutoColor);
  }

  const QString& Defs() const { return defs_; }
  const QString& Body() const { return body_; }

 private:
  // The painter's clip as a rectangle on the device (the figure clips to
  // rectangles only), or nothing while it does not clip.
  void UpdateClip() {
    QPainter* p = painter();
    std::optional<QRectF> clip;
    if (p != nullptr && p->hasClipping()) {
      clip = p->combinedTransform().map(p->clipPath()).boundingRect();
    }
    if (clip == clip_) return;
    CloseClip();
    clip_ = clip;
    if (!clip_) return;
    const QString id = QStringLiteral("clip%1").arg(++clips_);
    defs_ += QStringLiteral("<clipPath id=\"%1\"><rect x=\"%2\" y=\"%3\" width=\"%4\" "
                            "height=\"%5\"/></clipPath>\n")
                 .arg(id, Num(clip_->x()), Num(clip_->y()), Num(clip_->width()),
                      Num(clip_->height()));
    body_ += QStringLiteral("<g clip-path=\"url(#%1)\">\n").arg(id);
    groupOpen_ = true;
  }
  void CloseClip() {
    if (groupOpen_) body_ += QStringLiteral("</g>\n");
    groupOpen_ = false;
  }

  // Lines drawn without antialiasing cover the pixels right of and below
  // their geometry: a stroke of odd width is moved by half a pixel so that
  // it covers the same pixels in the SVG.
  double StrokeShift() const {
    const int width = pen_.widthF() <= 1 ? 1 : static_cast<int>(std::lround(pen_.widthF()));
    return width % 2 == 1 && !painter()->testRenderHint(QPainter::Antialiasing) ? 0.5 : 0;
  }

  // Shapes the painter draws without antialiasing, as on screen, are
  // written crisp: a surface's faces and their edges, each edge drawn with
  // both faces it bounds, would otherwise darken where the edges' softened
  // sides overlap. Long lines of data are left to the viewer's smoothing,
  // so that an enlarged copy keeps its curves.
  QString Crisp() const {
    return painter()->testRenderHint(QPainter::Antialiasing)
               ? QString()
               : QStringLiteral(" shape-rendering=\"crispEdges\"");
  }

  // The fill and stroke attributes of the current brush (when `fills`) and
  // pen.
  QString Paint(bool fills, bool oddEven) const {
    QString a;
    if (fills) {
      a = QStringLiteral("fill=\"%1\"").arg(Colour(brush_.color()));
      if (brush_.color().alpha() < 255) {
        a += QStringLiteral(" fill-opacity=\"%1\"").arg(Num(brush_.color().alphaF()));
      }
      if (oddEven) a += QStringLiteral(" fill-rule=\"evenodd\"");
    } else {
      a = QStringLiteral("fill=\"none\"");
    }
    if (pen_.style() == Qt::NoPen || pen_.brush().style() == Qt::NoBrush) {
      return a + QStringLiteral(" stroke=\"none\"");
    }
    const double width = pen_.widthF() > 0 ? pen_.widthF() : 1;
    a += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"").arg(Colour(pen_.color()), Num(width));
    if (pen_.color().alpha() < 255) {
      a += QStringLiteral(" stroke-opacity=\"%1\"").arg(Num(pen_.color().alphaF()));
    }
    switch (pen_.capStyle()) {
      case Qt::FlatCap: a += QStringLiteral(" stroke-linecap=\"butt\""); break;
      case Qt::RoundCap: a += QStringLiteral(" stroke-linecap=\"round\""); break;
      default: a += QStringLiteral(" stroke-linecap=\"square\""); break;
    }
    switch (pen_.joinStyle()) {
      case Qt::RoundJoin: a += QStringLiteral(" stroke-linejoin=\"round\""); break;
      case Qt::BevelJoin: a += QStringLiteral(" stroke-linejoin=\"bevel\""); break;
      default:
        a += QStringLiteral(" stroke-linejoin=\"miter\" stroke-miterlimit=\"%1\"")
                 .arg(Num(pen_.miterLimit()));
        break;
    }
    if (pen_.style() != Qt::SolidLine) {
      QString dashes;
      for (const qreal dash : pen_.dashPattern()) {
        if (!dashes.isEmpty()) dashes += QLatin1Char(',');
        dashes += Num(dash * width);
      }
      if (!dashes.isEmpty()) a += QStringLiteral(" stroke-dasharray=\"%1\"").arg(dashes);
    }
    return a;
  }

  void Element(const QString& element) {
    body_ += element;
    body_ += QLatin1Char('\n');
  }

  QPen pen_;
  QBrush brush_;
  QFont font_;
  QTransform transform_;
  std::optional<QRectF> clip_;
  bool groupOpen_ = false;
  int clips_ = 0;
  QString defs_;
  QString body_;
};

// The device: `size` pixels at the resolution QPicture records at, so that
// a recorded figure plays back at its own size.
class SvgDevice : public QPaintDevice {
 public:
  explicit SvgDevice(QSize size) : size_(size), dpi_(QPicture().logicalDpiX()) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const SvgEngine& Engine() const { return engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    return PixelDeviceMetric(metric, size_, dpi_);
  }

 private:
  QSize size_;
  int dpi_;
  mutable SvgEngine engine_;
};

}  // namespace

int PixelDeviceMetric(QPaintDevice::PaintDeviceMetric metric, QSize size, int dpi) {
  switch (metric) {
    case QPaintDevice::PdmWidth: return size.width();
    case QPaintDevice::PdmHeight: return size.height();
    case QPaintDevice::PdmWidthMM: return static_cast<int>(std::lround(size.width() * 25.4 / dpi));
    case QPaintDevice::PdmHeightMM: return static_cast<int>(std::lround(size.height() * 25.4 / dpi));
    case QPaintDevice::PdmNumColors: return INT_MAX;
    case QPaintDevice::PdmDepth: return 32;
    case QPaintDevice::PdmDpiX:
    case QPaintDevice::PdmDpiY:
    case QPaintDevice::PdmPhysicalDpiX:
    case QPaintDevice::PdmPhysicalDpiY: return dpi;
    case QPaintDevice::PdmDevicePixelRatio: return 1;
    case QPaintDevice::PdmDevicePixelRatioScaled:
      return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
  }
}

QByteArray DrawSvgPicture(QSize size, const QString& description,
                          const std::function<void(QPainter*)>& paint) {
  SvgDevice device(size);
  {
    QPainter painter(&device);
    paint(&painter);
  }
  const QString w = QString::number(size.width()), h = QString::number(size.height());
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
                    "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"
                    "<desc>%3</desc>\n")
                    .arg(w, h, Escaped(description, XmlEscapes::kContent));
  if (!device.Engine().Defs().isEmpty()) {
    svg += QStringLiteral("<defs>\n") + device.Engine().Defs() + QStringLiteral("</defs>\n");
  }
  svg += QStringLiteral("<rect width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>\n").arg(w, h);
  svg += device.Engine().Body();
  svg += QStringLiteral("</svg>\n");
  return svg.toUtf8();
}

}  // namespace qel
