// The graphics output on a QPainter: the screen and print records, the
// drawing settings the shell's commands change (background, thick lines,
// figure font), and the target every slot draws on.
#pragma once

#include <QColor>
#include <QFont>

#include <cmath>
#include <cstdint>

#include "render/graphics_output.h"

class QPainter;

namespace qel {

// Settings shared by every drawing of the shell; the view owns them.
struct PainterOutputSettings {
  QColor background = QColor(0xE5, 0xE5, 0xE5);  // fillRect's figure background
  bool thickLines = false;                         // default pens twice as wide
  QFont figureFont;  // the font a selectFont without a name selects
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
};

// Layout numbers of the outputs beside the screen's (SetScreenLayout).
inline constexpr double kScreenMarginsDrawing[4] = {5, 0.5, 2, 2};  // after SetupScreenOutput
inline constexpr double kPrintLayoutUnit = 24;  // a printer has about three times the pixels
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
// ones segment by segment, where a dash pattern starts anew and a wide pen
// ends flat at every segment, as figures of a few points have always been
// drawn.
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

// The pen a style strokes with, and whether the style fills.
struct StylePen {
  int width;  // pixels; 0 a cosmetic one-pixel pen
  Qt::PenStyle dash;
  QColor color;
};
StylePen MakeStylePen(const PlotStyle& style, bool thickLines);
QColor StyleColor(uint32_t rgba);

// The text metrics the math text relies on, for the painter's font:
// width the advance, height 1.1 x the cell height, descent negative,
// ascent 0.4 x the scaled ascent.
struct TextMetrics {
  double width, height, descent, ascent;
};
TextMetrics MeasurePainterText(QPainter* painter, const char* text, int32_t length);

}  // namespace qel
