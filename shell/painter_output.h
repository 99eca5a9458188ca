// The graphics output on a QPainter: the screen and print records, the
// drawing settings the shell's commands change (background, thick lines,
// figure font), the target every slot draws on, and the pens and text
// placement that the call-group output (call_groups.h) draws with too.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRect>

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/graphics_output.h"
#include "shell/text_measures.h"

namespace qel {

class FontFaces;
class LineSummaries;

// Settings shared by every drawing of the shell; the view owns them.
struct PainterOutputSettings {
  QColor background = QColor(0xE5, 0xE5, 0xE5);  // fillRect's figure background
  bool thickLines = false;                         // default pens twice as wide
  QFont figureFont;  // the font a selectFont without a name selects
  // The faces the painter is given for the fonts texts ask for (see
  // FontFaces); null: each font as asked.
  FontFaces* faces = nullptr;
  // Whether a font drawn from another family than its text asked for
  // keeps that family after it (FontFaces::DrawingFont), for a picture
  // that writes the names (the SVG form of a copy).
  bool namedFaces = false;
};

// `font` as the painter is given it under `settings`.
QFont PaintedFont(const PainterOutputSettings& settings, const QFont& font);

// Corners of the small triangles whose pixels are known lie within this
// many pixels of the triangle's box corner in x and in y: the faces of a
// surface of hundreds of rows seen whole in a large window span up to 7
// pixels, and few shapes recur (a few hundred of the larger ones in a
// paint of half a million).
inline constexpr int kSmallTriangleSide = 8;
// The pixels a triangle may touch lie in a window of this side, its
// corner kSmallTriangleMargin pixels up and left of the box corner
// (QPainter's pen keeps within the box; the margin is there to find out).
inline constexpr int kSmallTriangleMargin = 2;
inline constexpr int kSmallTriangleWindow = kSmallTriangleSide + 2 * kSmallTriangleMargin;

// The pixels QPainter gives a small filled triangle, by shape: for its
// corners relative to their box's corner, with or without its first two
// edges stroked again (a style with a line strokes them after the
// outline), the pixels of the pen and those of the brush in the window,
// found by drawing the shape once, with the view's render hints, into a
// small image. A face of a known shape is then written straight into the
// image's pixels: the pixels QPainter draws, without a painter call each.
// Drawing is the same at every whole-pixel offset, so a shape's pixels
// hold wherever it lies, as long as the clip leaves its window whole.
class SmallTriangleMasks {
 public:
  struct Mask {
    uint16_t pen[kSmallTriangleWindow];  // bit c of row r: the window's pixel (c, r)
    uint16_t brush[kSmallTriangleWindow];
    uint8_t firstRow, endRow;  // the rows that hold pixels
  };

  SmallTriangleMasks();
  // Forgets the shapes found with other render hints.
  void UseRenderHints(QPainter::RenderHints hints);
  // The pixels of the corners (x[k], y[k]), each 0 .. kSmallTriangleSide -
  // 1; null for a shape that QPainter draws otherwise (beyond the window,
  // or in blended colours).
  const Mask* Find(const int x[3], const int y[3], bool strokes) {
    const int key = (strokes ? kShapes : 0) | (x[0] * kSmallTriangleSide + y[0]) |
                    (x[1] * kSmallTriangleSide + y[1]) << kCornerBits |
                    (x[2] * kSmallTriangleSide + y[2]) << (2 * kCornerBits);
    if (!index_.empty()) {
      const int32_t place = index_[static_cast<size_t>(key)];
      if (place >= 0) return &masks_[static_cast<size_t>(place)];
      if (place == kPainted) return nullptr;
    }
    return Learn(key, x, y, strokes);
  }

 private:
  // Find for a shape not met yet: drawn once with the painter.
  const Mask* Learn(int key, const int x[3], const int y[3], bool strokes);

  static constexpr int kCornerBits = 6;  // x and y of 0 .. 7
  static constexpr int kShapes = 1 << (3 * kCornerBits);
  static constexpr int32_t kUnknown = -1, kPainted = -2;
  // By shape, and with strokes after: a place in masks_. Empty until the
  // first face asks.
  std::vector<int32_t> index_;
  std::vector<Mask> masks_;
  QPainter::RenderHints hints_;
  QImage probe_;
};

// The drawing context the runtime hands to every slot: the painter and
// what the slots keep between calls.
struct PainterTarget {
  QPainter* painter = nullptr;
  const PainterOutputSettings* settings = nullptr;
  // The default colour of drawText, set by a selectFont with a colour.
  bool fontColorSet = false;
  QColor fontColor;
  // Device pixels per screen pixel of the pens: 1 on screens; a printer's
  // layout unit over the screen's, so that a printed line, and the dashes
  // that go with its width, keep their width on paper.
  double lineScale = 1;
  // The pixels of the painter's image, when small triangles may be written
  // into them (WritePixelsDirectly): the first row, the row stride in
  // pixels, and the rectangle they may be written in (the image within
  // the clip); empty while the painter's state does not allow it.
  uint32_t* pixels = nullptr;
  int64_t stride = 0;
  QRect pixelBounds = QRect();
  QRect writable = QRect();
  SmallTriangleMasks* masks = nullptr;
  // Where long lines drawn from their data are kept between paints; null:
  // every line is mapped by the renderer and drawn from its points.
  LineSummaries* lines = nullptr;
  // Where the metrics of measured texts are kept between paints; null:
  // every text is measured by the text shaper.
  TextMeasures* measures = nullptr;
  // A copy's vector form: lines and filled outlines keep the fractions of
  // their points (an enlarged copy shows no kinks), each run of a line
  // between points that are not numbers one polyline of all its points.
  bool exactPoints = false;
};

// Lets the target write small filled triangles straight into `image`, the
// device its painter draws on, with the pixels `masks` holds for them;
// nothing unless the image has 32-bit opaque pixels, the painter draws it
// untransformed and the target's lines are the screen's.
void WritePixelsDirectly(PainterTarget* target, QImage* image, SmallTriangleMasks* masks);

// Layout numbers of the outputs beside the screen's (SetScreenLayout).
inline constexpr double kScreenMarginsDrawing[4] = {5, 0.5, 2, 2};  // after SetupScreenOutput
inline constexpr double kPrintLayoutUnit = 24;  // a printer has about three times the pixels
// A copy's picture: its margins.
inline constexpr double kCopyMargins[4] = {5, 0.5, 1.5, 1.3};
// The largest side in pixels of a picture the shell makes: a copy, or the
// window's client area an application asks for (an image of that size
// already holds a gigabyte).
inline constexpr double kMaxPicturePixels = 16384;
// Pen widths of styles without a width: 1, thick styles 2; doubled with
// the thick-lines setting.
inline constexpr int kDefaultPenWidth = 1;
inline constexpr int kThickPenWidth = 2;
// Segments lying wholly beyond this many pixels on one side are not drawn
// (the painter's integer arithmetic stays far from overflow).
inline constexpr int kSegmentCullLimit = 20000;
// Lines of more points than this are drawn as polylines of runs with the
// points of one pixel column merged and the stretches beyond the clip cut
// short (a million-point line then paints in a few milliseconds); shorter
// solid ones segment by segment, where a wide pen ends flat at every
// segment, as figures of a few points have always been drawn, and shorter
// patterned ones as polylines, so that their dashes run on from segment to
// segment.
inline constexpr int32_t kSegmentwiseLinePoints = 512;
// Filled polygons of up to this many corners (a face of a surface, a
// patch) gather them on the stack; larger ones on the heap.
inline constexpr int kStackPolygonPoints = 16;
// How far beyond the clip rectangle a long line's points still matter, in
// pen widths: a mitred join reaches out from its point by the pen's miter
// limit (two widths), and the pen's half width lies beyond, rounded up.
inline constexpr int kPenReachWidths = 3;
// Ellipses with a half-axis beyond this many pixels are not drawn.
inline constexpr double kMaxEllipseRadius = 5000;
// Focus rectangles wholly left of 0 or right of this are not drawn.
inline constexpr int kFocusRectLimit = 2000;
// Device coordinates are clamped to +-2^30 before truncation, so that no
// double reaches an int out of range.
inline constexpr double kCoordinateClamp = 1073741824.0;

// The two records: screen (window, clipboard, Select All) and print.
GraphicsOutput MakeScreenOutput();
GraphicsOutput MakePrintOutput();
// Rewrites the screen record's margins, size scales and layout units for
// drawing on the window (5, 0.5, 2, 2, 1, 1, 8, 8).
void SetupScreenOutput(GraphicsOutput* output);

// A coordinate as the painter gets it: truncated toward zero after
// clamping to +-2^30; false for NaN. Inline: a long line converts every
// one of its points.
inline bool DeviceCoordinate(double v, int* out) {
  if (std::isnan(v)) return false;
  v = v > kCoordinateClamp ? kCoordinateClamp : v < -kCoordinateClamp ? -kCoordinateClamp : v;
  *out = static_cast<int>(v);  // truncation toward zero, in range
  return true;
}

// A segment wholly beyond the cull limit on one side.
inline bool SegmentOutside(int xa, int ya, int xb, int yb) {
  return (xa < -kSegmentCullLimit && xb < -kSegmentCullLimit) ||
         (xa > kSegmentCullLimit && xb > kSegmentCullLimit) ||
         (ya < -kSegmentCullLimit && yb < -kSegmentCullLimit) ||
         (ya > kSegmentCullLimit && yb > kSegmentCullLimit);
}

inline bool StyleHasLine(const PlotStyle& style) { return style.lineStyle != 0; }
inline bool StyleFills(const PlotStyle& style) { return (style.flags & kStyleFill) != 0; }

// The pen a style strokes with, and whether the style fills.
struct StylePen {
  int width;  // pixels; 0 a cosmetic one-pixel pen
  Qt::PenStyle dash;
  QColor color;
};
StylePen MakeStylePen(const PlotStyle& style, bool thickLines);
QColor StyleColor(uint32_t rgba);

// The style's pen on the target's painter: the line colour when it has a
// line, else a one-pixel pen of the fill colour for the outline of fills.
// On a device finer than the screen every width, the one-pixel ones
// included, grows by the target's line scale; the dash pattern, measured
// in widths, grows along. There the pen is measured in the page's units,
// so that a page shown smaller (a print preview) shows its lines smaller
// too; on the screen it is measured in pixels whatever the transform.
QPen PainterPen(const PlotStyle& style, const PainterTarget& target);

// Only the pen and the brush change while a slot draws, and only they are
// put back: saving the painter's whole state costs more than drawing a
// small face, and a surface draws hundreds of thousands.
class PenAndBrushKept {
 public:
  explicit PenAndBrushKept(QPainter* p) : p_(p), pen_(p->pen()), brush_(p->brush()) {}
  ~PenAndBrushKept() {
    p_->setPen(pen_);
    p_->setBrush(brush_);
  }
  PenAndBrushKept(const PenAndBrushKept&) = delete;
  PenAndBrushKept& operator=(const PenAndBrushKept&) = delete;

 private:
  QPainter* p_;
  QPen pen_;
  QBrush brush_;
};

// The metrics of a text in the painter's font: the ones `kept` holds, or
// measured now (kept null: measured every time).
TextFontMetrics PainterFontMetrics(QPainter* painter, const char* text, int32_t length,
                                   TextMeasures* kept);
// Where drawText puts the baseline of a text of these metrics whose point,
// in whole device pixels, is (x, y), by its TextAlignment bits.
QPointF TextBaseline(const TextFontMetrics& metrics, int x, int y, int32_t alignment);
// The colour drawText writes a text in: `color`, else the last
// selectFont's colour, else black.
QColor TextInk(const uint32_t* color, const PainterTarget& target);

// The text metrics the math text relies on, for the painter's font:
// width the advance, height 1.1 x the cell height, descent negative,
// ascent 0.4 x the scaled ascent.
struct TextMetrics {
  double width, height, descent, ascent;
};
// `kept`: the measures the view keeps, or null.
TextMetrics MeasurePainterText(QPainter* painter, const char* text, int32_t length,
                               TextMeasures* kept = nullptr);

}  // namespace qel
