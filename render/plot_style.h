// The plot style record: how one graphical element is stroked, filled and
// marked; its defaults, the colour names, style strings such as 'r-' or
// 'bo,g:', and the style block that display-list elements carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "render/display_list.h"

namespace qel {

// PlotStyleFlag: bits of PlotStyle::flags (the block stores them as byte 1 of
// its second slot, so their values are a stored format).
enum PlotStyleFlag : uint8_t {
  kStyleDefaultColors = 1,  // no colour given: a reader keeps its base colours
  kStyleThick = 2,          // upper-case colour letter: a thicker default line
  kStyleFill = 4,           // closed shapes are filled with fillColor
  kStyleArrowStart = 8,     // arrow head at the first point
  kStyleArrowEnd = 16,      // arrow head at the last point
  kStyleStems = 32,         // stems from the baseline and markers, no line
  kStyleStairs = 64,        // the writer stores the data as a staircase
  kStyleNoFaceColor = 128,  // no marker face colour: arrow heads are open
};

// auxFlags of the strokes the drawing code derives from an element (marker
// outlines, arrow heads); parsed and stored styles hold 0.
inline constexpr uint8_t kDerivedStroke = 3;

// Colours: red in the lowest byte, then green, blue and alpha.
constexpr uint32_t RgbaColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}
inline constexpr uint32_t kOpaqueBlack = 0xff000000u;
inline constexpr uint32_t kOpaqueWhite = 0xffffffffu;

struct PlotStyle {
  int32_t lineWidth;   // millionths of an output unit; 0 = the output's default
  int32_t markerSize;  // full extent in millionths; 0 = 8 units (markers), 6 (arrow heads)
  char lineStyle;      // '_' solid, '-' dashed, ':' dotted, '!' dash-dot, 'n', 0 none
  char marker;         // . o x + * ^ v < > d [ or 0 none
  uint8_t flags;       // PlotStyleFlag bits
  uint8_t auxFlags;    // never stored; kDerivedStroke on derived strokes
  uint32_t color;            // the line
  uint32_t fillColor;        // filled areas
  uint32_t markerEdgeColor;  // marker and arrow-head outlines
  uint32_t markerFaceColor;  // inside markers and closed arrow heads
};
static_assert(sizeof(PlotStyle) == 28);
static_assert(offsetof(PlotStyle, lineStyle) == 8 && offsetof(PlotStyle, flags) == 10);
static_assert(offsetof(PlotStyle, color) == 12 && offsetof(PlotStyle, markerFaceColor) == 24);

// The defaults: solid line of default width, no marker, default colours
// (black, white marker faces).
void InitPlotStyle(PlotStyle* style);
PlotStyle DefaultPlotStyle();

// ColorNameTable lookup ignoring ASCII case; false when the name is not in
// the table.
bool FindColorName(const char* name, int32_t length, uint32_t* color);

// The style-string engine. With index < 0 counts the styles of the text
// into *count (when count is not null); with index >= 0 applies style number
// index to *style, which the caller has prepared. 0, or kUnknownOpt for a
// leading ',', a malformed 'h(...)' group or an unknown symbol in the style
// decoded.
[[nodiscard]] int ParseStyleString(const char* text, int32_t length, int32_t index, int32_t* count,
                                   PlotStyle* style);
[[nodiscard]] int CountStyles(const char* text, int32_t length, int32_t* count);
// Applies every style of the text in one pass: style number i to styles[i],
// which the caller has prepared (CountStyles gives their number; the walk
// ends after the last style the span holds). 0 or kUnknownOpt, as
// ParseStyleString.
[[nodiscard]] int ApplyStyleString(const char* text, int32_t length, std::span<PlotStyle> styles);
// Where a style string fails (ParseStyleString's kUnknownOpt): the index of
// a leading ',', of the 'h' of a malformed 'h(...)' group, or of a symbol
// that is no style letter; -1 when every style parses.
int32_t FindStyleStringFault(const char* text, int32_t length);
// Copies base (the defaults when null) into *out, then, when the text is not
// empty, applies style number n modulo the count. 0 or kUnknownOpt.
[[nodiscard]] int GetNthStyle(const char* text, int32_t length, int32_t n, const PlotStyle* base,
                              PlotStyle* out);

// The style block's place and its two sizes are the display list's:
// kStyleBlockOffset, kLongStyleDoubles and kShortStyleDoubles.

// Writes the style block of the element that starts at list[elementStart]:
// numbers as doubles, characters, flags and colours as raw bytes (never
// through a floating-point register, so every bit pattern survives). Only
// the bytes the format names are written.
void WriteElementStyle(double* list, int64_t elementStart, const PlotStyle& style,
                       bool shortForm);
// Writes the header, the long style block and the point count m of the
// curve element (Polyline, ValuedPolyline, Area, Polyline3D) at list[at];
// its `planes` arrays of m values are the caller's, from kCurvePointsAt on.
// Returns the element's size, CurveElementDoubles(planes, m).
int64_t WriteCurveHead(double* list, int64_t at, ElementCode code, double id, double index,
                       const PlotStyle& style, int64_t planes, int64_t m);
// Copies base (the defaults when null) into *out and takes from the block
// the width, line style and flags, the colours only when the stored flags
// lack kStyleDefaultColors, and in the long form the marker size and marker.
void ReadElementStyle(const double* list, int64_t elementStart, bool shortForm,
                      const PlotStyle* base, PlotStyle* out);

}  // namespace qel
