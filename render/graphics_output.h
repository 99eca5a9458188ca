// The graphics-output record: the callback slots through which all figure
// drawing goes, the layout numbers an output supplies, and, in one place, the
// fallback of every optional slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/plot_style.h"

namespace qel {

// Every slot receives the output's user data last. Coordinates are pixels of
// the output; y grows downwards unless yUp is set.
using ClipBeginSlot = void (*)(double x0, double x1, double y0, double y1, void* user);
using ClipEndSlot = void (*)(void* user);
// Draws nothing for fewer than two points; fills the closed polygon when the
// style has kStyleFill; draws markers only when the output's drawsMarkers is set.
using PolylineSlot = void (*)(const double* x, const double* y, int32_t n, const PlotStyle* style,
                              void* user);
using EllipseSlot = void (*)(double cx, double cy, double rx, double ry, const PlotStyle* style,
                             void* user);
// Where a text's point lies on the text: the bits of drawText's alignment,
// at most one of each pair. Stored in display lists: the values stay.
enum TextAlignment : int32_t {
  kTextCentred = 0,  // neither end: the point is the text's centre or middle
  kTextLeft = 1,     // the left end
  kTextRight = 2,    // the right end
  kTextTop = 4,      // the top
  kTextBottom = 8,   // the bottom
};

// `alignment` holds TextAlignment bits. A null colour means the colour of
// the last selectFont, else black.
using DrawTextSlot = void (*)(double x, double y, const char* text, int32_t length,
                              int32_t alignment, const uint32_t* color, void* user);
// Any output pointer may be null.
using MeasureTextSlot = void (*)(const char* text, int32_t length, double* width, double* height,
                                 double* descent, double* ascent, void* user);
// A null name restores the default figure font and clears the default colour.
using SelectFontSlot = void (*)(const char* name, double size, int32_t flags,
                                const uint32_t* color, void* user);
using SelectionRectSlot = void (*)(double x0, double y0, double x1, double y1, int32_t show,
                                   void* user);
using FocusRectSlot = void (*)(double x0, double y0, double x1, double y1, void* user);
// Rows of 8-bit pixels; green and blue both null means red holds grey levels.
using ImageSlot = void (*)(double x, double y, int32_t pixelsPerRow, int32_t rows,
                           int32_t xRepeat, int32_t yRepeat, const uint8_t* red,
                           const uint8_t* green, const uint8_t* blue, void* user);
using GetPixelScaleSlot = void (*)(double* sx, double* sy, void* user);
// Mode 1 fills with white, any other with the figure background.
using FillRectSlot = void (*)(double x0, double y0, double x1, double y1, int32_t mode,
                              void* user);
using ReservedSlot = void (*)();

// The linear map of a curve's data to output pixels: u = scaleX * x +
// offsetX and v = scaleY * y + offsetY, computed in that order, and the far
// limit within which mapped points are brought (ClampFarPoint).
struct LinearPixelMap {
  double scaleX, offsetX;
  double scaleY, offsetY;
  double far;
};
// What tells a curve's data again at a later paint without reading them:
// points at the same place in the same stored display list (`list`, the
// list's first double, and `owner`, the instance whose list it is) under
// the same `stamp` hold the same values. The list's writer gives it a new
// stamp whenever it writes the list again; a list moved elsewhere is
// another key.
struct CurveDataKey {
  const double* list;
  uint64_t stamp;
  int32_t owner;
};
// The stamp of one long curve's data in a stored list, which tells the
// data again when a redraw writes the same values at the same place: the
// element at `offset` (doubles from the list's start) of `owner`'s list,
// of `points` points, holds data whose stamp is `stamp` (kDataStampBit
// set, a digest of the values) while the list's stamp is `listStamp`.
// Its key is then {list, stamp, owner} instead of the list's stamp.
struct CurveDataStamp {
  int32_t owner;
  int32_t points;
  int32_t offset;
  int32_t end;  // the element's end: a list cut below it loses the stamp
  uint64_t stamp;
  uint64_t listStamp;  // 0: not yet committed
};
// The bit that sets data stamps apart from list stamps, which count up
// from 1 and never reach it.
inline constexpr uint64_t kDataStampBit = uint64_t{1} << 63;
// Draws the n data points as polyline draws them mapped by `map`, in runs
// between points whose mapped coordinates are not finite, without markers.
// `key` tells the data again at later paints (null: data of a list being
// built, which may change under the same place). False when it did not
// draw (it draws such a curve only where it can do so faster than from
// the mapped points): the caller then maps the points and calls polyline.
using MappedPolylineSlot = bool (*)(const double* x, const double* y, int32_t n,
                                    const LinearPixelMap* map, const PlotStyle* style,
                                    const CurveDataKey* key, void* user);
// Filled triangles that share a style but for their fill colours, drawn one
// after another as polyline draws each: triangle i is the closed polygon
// (x[3i + k], y[3i + k]), k = 0, 1, 2, drawn with the style's fillColor
// set to fills[i]. The faces of a surface come so, in runs of hundreds.
using TrianglesSlot = void (*)(const double* x, const double* y, const uint32_t* fills,
                               int32_t count, const PlotStyle* style, void* user);
// A group of calls that the renderer makes again with the same inputs at
// later paints (a subplot's axes, the measuring of its margins): `key`
// holds every input of the group but the output's own state, `result`
// what the group gives the renderer beside its calls. True when the output
// made again the calls it keeps under an equal key, in its state as it was
// then, and filled `result` with the bytes noted with them: the caller
// then makes none of the group's calls. False when it keeps none: the
// caller makes the group's calls, which the output may keep under the
// key, and ends the group with endGroup, which notes the result. Groups
// do not nest.
using BeginGroupSlot = bool (*)(const void* key, int32_t keyBytes, void* result,
                                int32_t resultBytes, void* user);
using EndGroupSlot = void (*)(const void* result, int32_t resultBytes, void* user);

struct GraphicsOutput {
  ClipBeginSlot clipBegin;
  ClipEndSlot clipEnd;
  PolylineSlot polyline;  // required: the only slot that may not be null
  EllipseSlot ellipse;
  ReservedSlot reserved1;  // never called
  DrawTextSlot drawText;
  MeasureTextSlot measureText;
  SelectFontSlot selectFont;
  SelectionRectSlot selectionRect;
  FocusRectSlot focusRect;
  ImageSlot image;
  GetPixelScaleSlot getPixelScale;
  FillRectSlot fillRect;
  ReservedSlot reserved2;  // never called
  double defaultMargins[4];  // left, right, top, bottom in character units
  double sizeScaleX;         // factors of the _width and _height built-ins
  double sizeScaleY;
  double layoutUnitX;        // pixels per layout unit
  double layoutUnitY;
  double hitTolerance;       // pixels within which the mouse selects an element
  uint8_t yUp;               // non-zero: y grows upwards
  uint8_t drawsMarkers;      // non-zero: polyline draws the style's markers itself
  // Non-zero: a printed page, whose subplots have the room of paper: a
  // 3-D box's text is sized there by the rule of the 2-D axes' text
  // (SetSubplotTextMetrics).
  uint8_t page;
  // Optional: long curves drawn from their data (null: every curve is
  // mapped by the renderer and drawn with polyline).
  MappedPolylineSlot mappedPolyline;
  // Optional: runs of filled triangles in one style (null: each triangle
  // is drawn with polyline).
  TrianglesSlot triangles;
  // Optional, together: groups of calls kept from one paint to the next
  // (null: every group is made anew).
  BeginGroupSlot beginGroup;
  EndGroupSlot endGroup;
};
// The shell fills the record field by field in this order.
static_assert(offsetof(GraphicsOutput, fillRect) == 12 * sizeof(void*));
static_assert(offsetof(GraphicsOutput, defaultMargins) == 14 * sizeof(void*));
static_assert(offsetof(GraphicsOutput, hitTolerance) == 14 * sizeof(void*) + 64);
static_assert(offsetof(GraphicsOutput, drawsMarkers) == 14 * sizeof(void*) + 73);
static_assert(offsetof(GraphicsOutput, page) == 14 * sizeof(void*) + 74);

// Estimates used when an output has no measureText slot.
inline constexpr double kEstimatedCharWidth = 10;   // pixels per character
inline constexpr double kEstimatedCellWidth = 10;   // the character cell
inline constexpr double kEstimatedCellHeight = 12;
inline constexpr double kEstimatedMathFontSize = 14;
// The screen's layout numbers, which the do-nothing output, the shell's
// outputs and the test recorder all start from; a subplot drawn without an
// output takes these margins too.
inline constexpr double kScreenMargins[4] = {5, 0.5, 1.5, 1.5};  // in character units
inline constexpr double kScreenLayoutUnit = 8;     // pixels per layout unit on screens
inline constexpr double kScreenHitTolerance = 20;  // pixels

// Sets the layout numbers of `out` to the screen's: its margins, size scales
// 1, the screen's layout unit and hit tolerance, y down, markers drawn by the
// renderer. The slots stay as they are.
constexpr void SetScreenLayout(GraphicsOutput* out) {
  for (int i = 0; i < 4; ++i) out->defaultMargins[i] = kScreenMargins[i];
  out->sizeScaleX = 1;
  out->sizeScaleY = 1;
  out->layoutUnitX = kScreenLayoutUnit;
  out->layoutUnitY = kScreenLayoutUnit;
  out->hitTolerance = kScreenHitTolerance;
  out->yUp = 0;
  out->drawsMarkers = 0;
}

// Output pixels per screen pixel: the output's layout unit over the
// screen's (3 on a printer of 24 dots per unit), 1 when the output gives
// none. Sizes that styles give in screen pixels (markers, arrow heads) grow
// by it, so that they keep their size beside the text on finer devices.
constexpr double LayoutScale(const GraphicsOutput& out) {
  const double unit = (out.layoutUnitX + out.layoutUnitY) / 2;
  return unit > 0 && unit < 1e6 ? unit / kScreenLayoutUnit : 1;
}

class AxesLayoutMemo;

// Where drawing goes: an output and the user data its slots receive. Every
// drawing function takes one; the output is never null where drawing
// happens. A figure's paint also lends its axes' layout memo
// (render/axes_layout_memo.h) to the drawing below it; null lays every
// axis out afresh.
struct DrawTarget {
  const GraphicsOutput* out;
  void* user;
  AxesLayoutMemo* axesMemo = nullptr;
};

// A complete output that draws nothing: a do-nothing polyline, every
// optional slot null, the screen's layout numbers.
const GraphicsOutput& NullGraphicsOutput();

// What an output can do, for the callers whose fallback is a different
// layout or route rather than a different call (a control panel laid out on
// estimated cells, a legend without its text, round markers drawn as
// diamonds, a label measured by its own estimate) or that skip the work of
// what the output cannot show: every other caller calls the wrappers below
// and leaves the decision to them. Only these queries and the wrappers test
// the slots.
inline bool OutputMeasuresText(DrawTarget target) { return target.out->measureText != nullptr; }
inline bool OutputDrawsText(DrawTarget target) { return target.out->drawText != nullptr; }
inline bool OutputShowsSelection(DrawTarget target) {
  return target.out->selectionRect != nullptr;
}
inline bool OutputDrawsImages(DrawTarget target) { return target.out->image != nullptr; }
inline bool OutputDrawsEllipses(DrawTarget target) { return target.out->ellipse != nullptr; }
inline bool OutputSelectsFonts(DrawTarget target) { return target.out->selectFont != nullptr; }
// The required slot: a record without it draws nothing at all.
inline bool OutputDrawsLines(DrawTarget target) { return target.out->polyline != nullptr; }

// The slots called through their fallbacks.
void OutputClipBegin(DrawTarget target, double x0, double x1, double y0, double y1);
void OutputClipEnd(DrawTarget target);
void OutputPolyline(DrawTarget target, const double* x, const double* y, int32_t n,
                    const PlotStyle& style);
// The curve of n data points drawn from its data by the mappedPolyline
// slot; false when the output has no such slot or did not draw it (the
// caller then maps the points and calls OutputPolyline). `key` as the slot
// takes it.
bool OutputMappedPolyline(DrawTarget target, const double* x, const double* y, int32_t n,
                          const LinearPixelMap& map, const PlotStyle& style,
                          const CurveDataKey* key);
// The count triangles drawn by the triangles slot, else one polyline call
// each.
void OutputTriangles(DrawTarget target, const double* x, const double* y, const uint32_t* fills,
                     int32_t count, const PlotStyle& style);
// A group of calls made again (see BeginGroupSlot): true when the output
// made the calls kept under the key and gave back `result`; false when the
// output keeps no groups or none under the key (the caller makes the
// calls, then OutputEndGroup).
bool OutputBeginGroup(DrawTarget target, const void* key, int32_t keyBytes, void* result,
                      int32_t resultBytes);
void OutputEndGroup(DrawTarget target, const void* result, int32_t resultBytes);
// False when the output has no ellipse slot (nothing drawn).
bool OutputEllipse(DrawTarget target, double cx, double cy, double rx, double ry,
                   const PlotStyle& style);
void OutputDrawText(DrawTarget target, double x, double y, const char* text, int32_t length,
                    int32_t alignment, const uint32_t* color);
// Measures with the output, or estimates: width 10 pixels per character and
// the caller's line height (descent 0, ascent the line height). Any output
// may be null.
void OutputMeasureText(DrawTarget target, const char* text, int32_t length, double lineHeight,
                       double* width, double* height, double* descent, double* ascent);
void OutputSelectFont(DrawTarget target, const char* name, double size, int32_t flags,
                      const uint32_t* color);

// A text that must keep within `room` pixels (a label beside the window's
// edge, a panel column squeezed into a narrow frame): the whole text when
// it fits, else its longest start of whole UTF-8 characters followed by an
// ellipsis that fits, else nothing. Measured as OutputMeasureText measures.
inline constexpr int32_t kFittedTextBytes = 256;  // longer labels are cut to this first
inline constexpr char kEllipsis[] = "\u2026";
struct FittedText {
  char bytes[kFittedTextBytes];
  int32_t length;
};
void FitTextToRoom(DrawTarget target, const char* text, int32_t length, double room,
                   FittedText* out);
// False when the output has no image slot (nothing drawn).
bool OutputImage(DrawTarget target, double x, double y, int32_t pixelsPerRow, int32_t rows,
                 int32_t xRepeat, int32_t yRepeat, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue);
// 1 and 1 without a getPixelScale slot.
void OutputPixelScale(DrawTarget target, double* sx, double* sy);
void OutputFillRect(DrawTarget target, double x0, double y0, double x1, double y1, int32_t mode);
// A selection mark: focusRect when the output has one, else the outline
// drawn with polyline in the given style.
void OutputFocusMark(DrawTarget target, double x0, double y0, double x1, double y1,
                     const PlotStyle& style);
// A subplot's selection rectangle, shown or hidden: selectionRect when the
// output has one, else the focus mark (focusRect, else the outline in the
// given style; these draw it whatever `show` says).
void OutputSelectionMark(DrawTarget target, double x0, double y0, double x1, double y1, bool show,
                         const PlotStyle& style);
// Fills the rectangle with the figure background (fillRect mode 0) clipped to
// it; nothing when the output has no fillRect slot.
void OutputEraseRect(DrawTarget target, double x0, double x1, double y0, double y1);

}  // namespace qel
