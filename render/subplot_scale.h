// The scale record of a subplot: axis limits and the modes that say who set
// them, the pixel frame and margins, the linear map of each axis from data to
// pixels, the scale kind, the 3-D camera fields, the plot option flags, the
// title and axis labels; its life cycle, limit setters and the transforms
// between data and pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Axes of the limit arrays, in this order.
inline constexpr int kAxisX = 0;
inline constexpr int kAxisY = 1;
inline constexpr int kAxisZ = 2;
inline constexpr int kAxisAltY = 3;
// Axes of the offset and scale arrays.
inline constexpr int kMapX = 0;
inline constexpr int kMapY = 1;
inline constexpr int kMapAltY = 2;

// Axis limit modes; compared as plain integers, so a mode carrying
// kAxisDragFrozen lies above every plain mode.
inline constexpr int32_t kAxisUnused = 0;
inline constexpr int32_t kAxisAuto = 1;     // limits grow with the data
inline constexpr int32_t kAxisProgram = 2;  // set by the program for this draw
inline constexpr int32_t kAxisUser = 3;     // fixed by the user: zoom, pan, lock
inline constexpr int32_t kAxisDragFrozen = 0x40;

// scaleFlags bits.
inline constexpr uint32_t kScaleLogX = 0x1;
inline constexpr uint32_t kScaleLogY = 0x2;
inline constexpr uint32_t kScaleDbX = 0x8;
inline constexpr uint32_t kScaleDbY = 0x10;
inline constexpr uint32_t kScaleEqual = 0x40;
inline constexpr uint32_t kScaleLogAltY = 0x80;
inline constexpr uint32_t kScaleDbAltY = 0x100;
inline constexpr uint32_t kScalePixel = 0x200;
// An image spans the x (y) limits: that axis takes no margin, so that the
// image fills the frame. Set by FitSubplotToImage, cleared when the
// limits move or are reset.
inline constexpr uint32_t kScaleTightX = 0x400;
inline constexpr uint32_t kScaleTightY = 0x800;
// The bits that make each map logarithmic (decibels change only tick labels).
inline constexpr uint32_t kLogBitsOfMap[3] = {kScaleLogX | kScaleDbX, kScaleLogY | kScaleDbY,
                                              kScaleLogAltY | kScaleDbAltY};

// cameraOptions bits.
inline constexpr uint32_t kCameraAutoTarget = 0x1;
inline constexpr uint32_t kCameraAutoViewPoint = 0x2;
inline constexpr uint32_t kCameraAutoUp = 0x4;
inline constexpr uint32_t kCameraAutoZoom = 0x8;
inline constexpr uint32_t kCameraFill3d = 0x10;
inline constexpr uint32_t kCameraDefaultOptions = 15;

// plotFlags bits. Per axis a nibble (x, y, then the alternate y axis or,
// in 3-D, z): axis lines, automatic ticks, grid lines, automatic labels.
inline constexpr uint32_t kPlotXLines = 0x1;
inline constexpr uint32_t kPlotXTicks = 0x2;
inline constexpr uint32_t kPlotXGrid = 0x4;
inline constexpr uint32_t kPlotXLabels = 0x8;
inline constexpr uint32_t kPlotYLines = 0x10;
inline constexpr uint32_t kPlotYTicks = 0x20;
inline constexpr uint32_t kPlotYGrid = 0x40;
inline constexpr uint32_t kPlotYLabels = 0x80;
inline constexpr uint32_t kPlotZLines = 0x100;
inline constexpr uint32_t kPlotZTicks = 0x200;
inline constexpr uint32_t kPlotZGrid = 0x400;
inline constexpr uint32_t kPlotZLabels = 0x800;
inline constexpr uint32_t kPlotGridKindMask = 0x7000;
inline constexpr uint32_t kPlotNoGrid = 0x1000;
inline constexpr uint32_t kPlotBasicGrid = 0x2000;
inline constexpr uint32_t kPlotFullGrid = 0x4000;
inline constexpr uint32_t kPlotFrame = 0x8000;
inline constexpr uint32_t kPlotLabel = 0x10000;
inline constexpr uint32_t kPlotLegend = 0x20000;
inline constexpr uint32_t kPlotLegendCornerMask = 0xc0000;
inline constexpr uint32_t kPlotMargin = 0x100000;
inline constexpr uint32_t kPlotDefaultFlags = 0x138bbb;
static_assert(kPlotDefaultFlags == (kPlotMargin | kPlotLegend | kPlotLabel | kPlotFrame |
                                    kPlotZLabels | kPlotZTicks | kPlotZLines | kPlotYLabels |
                                    kPlotYTicks | kPlotYLines | kPlotXLabels | kPlotXTicks |
                                    kPlotXLines));

inline constexpr int32_t kTitleBytes = 64;  // the title is cut at 64 bytes, not terminated then
inline constexpr int32_t kLabelBytes = 16;  // each axis label is cut at 16 bytes

// Empty limits: min above max.
inline constexpr double kEmptyLimitMin = 1e30;
inline constexpr double kEmptyLimitMax = -1e30;
// No positive value has widened an axis (positiveDecade); decades of values
// below 1e-127 are not kept either.
inline constexpr int8_t kNoPositiveDecade = -128;

// The first and largest portion of a subplot record; kept in the runtime's
// memory and saved with its image, so its layout is fixed.
struct SubplotScale {
  uint8_t scaled;              // 1 once an autoscale saw valid x limits
  int32_t axisMode[4];         // x, y, z, alternate y
  uint8_t drawn;               // the draw handler has run once
  double limitMin[4];
  double limitMax[4];
  int32_t activeControlId;     // control grabbed by the last press
  int32_t activeControlIndex;
  double activeControlRange[2];
  double initialMin[4];        // restored by ResetSubplotAutoLimits
  double initialMax[4];
  double frame[4];             // plot area in pixels: x0, x1, y0 (top), y1 (bottom)
  double outerRect[4];         // the whole subplot: x0, x1, y0, y1
  double margins[4];           // left, right, top, bottom in character units
  double minRange[2];          // zoom guard of x and y
  double maxRange[2];
  uint8_t rangeGuardSet[2];
  uint8_t layoutDirty;
  // 0: the axes' text is set in the figure font; else the pixel size of
  // the figure's face it is set in (a short subplot's smaller text).
  uint16_t textPixels;
  // The title's size in the same terms: textPixels, but above a 3-D box
  // the size a 2-D subplot of its cell sets its text in, so that the
  // titles of one figure row share one size (the box's numbers are set
  // smaller still).
  uint16_t titlePixels;
  double charWidth;
  double charHeight;           // negative when the frame's y runs upward
  double axisOffset[3];        // x, y, alternate y: pixel = offset + scale * v
  double axisScale[3];         // (v the natural logarithm on a log axis)
  uint32_t scaleFlags;
  uint8_t is3D;
  uint32_t cameraOptions;
  double viewPoint[3];
  double target[3];
  double upVector[3];
  uint8_t orthographic;
  double zoom;
  uint8_t autoAspect;
  double aspect[3];
  double inverseAspect[3];
  double projRight[4];         // the rows of the 4 x 4 view matrix
  double projUp[4];
  double projForward[4];
  double projLast[4];          // always 0, 0, 0, 1
  uint8_t polar;
  uint8_t altScaleTarget;      // plot commands grow and set the alternate y axis
  uint8_t altScaleSelected;    // the transforms use the alternate y axis
  uint8_t hasAltScale;
  int32_t scaleKind;
  double scaleFactor[3];
  double tickMinSpacing;
  double tickLength;
  double shortTickLength;
  uint32_t optionWord;
  uint32_t plotFlags;
  uint8_t gridChosen;
  char title[kTitleBytes];
  char xLabel[kLabelBytes];
  char yLabel[kLabelBytes];
  char zLabel[kLabelBytes];
  uint8_t scaleChosen;
  uint8_t marginGrowth[4];     // half characters the renderer added to each margin
                               // (left, right, top, bottom) to hold its labels
  // x and y: the decade (power of ten) at or below the smallest positive
  // value that widened the automatic limits while the axis was
  // logarithmic, kNoPositiveDecade when none; a logarithmic axis whose
  // minimum is not positive starts there.
  int8_t positiveDecade[2];
};
static_assert(sizeof(SubplotScale) == 848);
static_assert(offsetof(SubplotScale, scaled) == 0);
static_assert(offsetof(SubplotScale, axisMode) == 4);
static_assert(offsetof(SubplotScale, drawn) == 20);
static_assert(offsetof(SubplotScale, limitMin) == 24);
static_assert(offsetof(SubplotScale, limitMax) == 56);
static_assert(offsetof(SubplotScale, activeControlId) == 88);
static_assert(offsetof(SubplotScale, activeControlIndex) == 92);
static_assert(offsetof(SubplotScale, activeControlRange) == 96);
static_assert(offsetof(SubplotScale, initialMin) == 112);
static_assert(offsetof(SubplotScale, initialMax) == 144);
static_assert(offsetof(SubplotScale, frame) == 176);
static_assert(offsetof(SubplotScale, outerRect) == 208);
static_assert(offsetof(SubplotScale, margins) == 240);
static_assert(offsetof(SubplotScale, minRange) == 272);
static_assert(offsetof(SubplotScale, maxRange) == 288);
static_assert(offsetof(SubplotScale, rangeGuardSet) == 304);
static_assert(offsetof(SubplotScale, layoutDirty) == 306);
static_assert(offsetof(SubplotScale, textPixels) == 308);
static_assert(offsetof(SubplotScale, titlePixels) == 310);
static_assert(offsetof(SubplotScale, charWidth) == 312);
static_assert(offsetof(SubplotScale, charHeight) == 320);
static_assert(offsetof(SubplotScale, axisOffset) == 328);
static_assert(offsetof(SubplotScale, axisScale) == 352);
static_assert(offsetof(SubplotScale, scaleFlags) == 376);
static_assert(offsetof(SubplotScale, is3D) == 380);
static_assert(offsetof(SubplotScale, cameraOptions) == 384);
static_assert(offsetof(SubplotScale, viewPoint) == 392);
static_assert(offsetof(SubplotScale, target) == 416);
static_assert(offsetof(SubplotScale, upVector) == 440);
static_assert(offsetof(SubplotScale, orthographic) == 464);
static_assert(offsetof(SubplotScale, zoom) == 472);
static_assert(offsetof(SubplotScale, autoAspect) == 480);
static_assert(offsetof(SubplotScale, aspect) == 488);
static_assert(offsetof(SubplotScale, inverseAspect) == 512);
static_assert(offsetof(SubplotScale, projRight) == 536);
static_assert(offsetof(SubplotScale, projUp) == 568);
static_assert(offsetof(SubplotScale, projForward) == 600);
static_assert(offsetof(SubplotScale, projLast) == 632);
static_assert(offsetof(SubplotScale, polar) == 664);
static_assert(offsetof(SubplotScale, altScaleTarget) == 665);
static_assert(offsetof(SubplotScale, altScaleSelected) == 666);
static_assert(offsetof(SubplotScale, hasAltScale) == 667);
static_assert(offsetof(SubplotScale, scaleKind) == 668);
static_assert(offsetof(SubplotScale, scaleFactor) == 672);
static_assert(offsetof(SubplotScale, tickMinSpacing) == 696);
static_assert(offsetof(SubplotScale, tickLength) == 704);
static_assert(offsetof(SubplotScale, shortTickLength) == 712);
static_assert(offsetof(SubplotScale, optionWord) == 720);
static_assert(offsetof(SubplotScale, plotFlags) == 724);
static_assert(offsetof(SubplotScale, gridChosen) == 728);
static_assert(offsetof(SubplotScale, title) == 729);
static_assert(offsetof(SubplotScale, xLabel) == 793);
static_assert(offsetof(SubplotScale, yLabel) == 809);
static_assert(offsetof(SubplotScale, zLabel) == 825);
static_assert(offsetof(SubplotScale, scaleChosen) == 841);
static_assert(offsetof(SubplotScale, marginGrowth) == 842);
static_assert(offsetof(SubplotScale, positiveDecade) == 846);

// A subplot less than this many text rows tall is short: its text takes
// less room before its frame does. Its top and bottom margins hold one row
// each (the title with the y axis label, the x tick labels with the x axis
// label at their right end), with these many rows:
inline constexpr double kRoomySubplotRows = 10;
inline constexpr double kShortTopMargin = 1.5;
inline constexpr double kShortBottomMargin = 1.2;
// and the top one these many pixels more, which the rows above a y axis
// keep from the subplot's top: an output places text on whole pixels and
// draws a text whose point is its bottom a pixel above it. Without them a
// y axis label stood over the x labels of the subplot above.
inline constexpr double kTextRowPixels = 2;
// and its text is set smaller until the subplot is this many rows tall
// (a frame of more than three rows beside its two rows of text), but no
// smaller than kLeastTextPixels screen pixels, which stay legible.
inline constexpr double kShortSubplotTextRows = 6.5;
// A 3-D box's text is set smaller still, until the subplot is this many
// rows tall: its labels stand around the box on every side, along edges
// a box turned nearly end-on foreshortens (in a grid of nine at 400 x 300
// an axis had room for one number).
inline constexpr double kShort3DSubplotTextRows = 11;
inline constexpr double kLeastTextPixels = 7;

// Whether the span from a to b is less than `count` characters of `size`
// (either may be negative: a frame's y runs either way).
inline bool SpanBelowCharacters(double a, double b, double count, double size) {
  const double span = b - a;
  return (span < 0 ? -span : span) < count * (size < 0 ? -size : size);
}

// Whether the subplot is short for its text (kRoomySubplotRows).
inline bool IsShortSubplot(const SubplotScale& s) {
  return SpanBelowCharacters(s.outerRect[2], s.outerRect[3], kRoomySubplotRows, s.charHeight);
}

// A short subplot whose frame, between those two rows, would be less than
// kLeastFrameRows rows tall cannot hold two y numbers a row apart: its
// frame takes the title row, its top margin only kTitlelessTopMargin (the
// top y number's upper half), and it shows neither title nor y axis label.
inline constexpr double kLeastFrameRows = 2;
inline constexpr double kTitlelessTopMargin = 0.5;

// Whether the subplot, laid out with an output's margins (character units:
// left, right, top, bottom), gives its frame the title row.
inline bool GivesTitleRow(const SubplotScale& s, const double outputMargins[4]) {
  if (!IsShortSubplot(s)) return false;
  const double height = s.outerRect[3] - s.outerRect[2];
  const double row = s.charHeight < 0 ? -s.charHeight : s.charHeight;
  const double top = outputMargins[2] < kShortTopMargin ? outputMargins[2] : kShortTopMargin;
  const double bottom =
      outputMargins[3] < kShortBottomMargin ? outputMargins[3] : kShortBottomMargin;
  return top > kTitlelessTopMargin &&
         (height < 0 ? -height : height) < (top + bottom + kLeastFrameRows) * row;
}

// A subplot less than this many character widths wide is narrow: its left
// margin starts at kNarrowLeftMargin instead of the output's own and grows
// only as far as its tick labels need, so that its frame keeps room for two
// x numbers (the output's margin, room for wide labels, would take most of
// it).
inline constexpr double kRoomySubplotColumns = 16;
inline constexpr double kNarrowLeftMargin = 1;

// Whether the subplot is narrow for its text (kRoomySubplotColumns).
inline bool IsNarrowSubplot(const SubplotScale& s) {
  return SpanBelowCharacters(s.outerRect[0], s.outerRect[1], kRoomySubplotColumns, s.charWidth);
}

// Life cycle and layout.

// Every field to its initial value (frame and outer rectangle 0..1000,
// character size 12 x 20, flags 0x138bbb, empty limits), then the camera
// defaults and the projection.
void InitSubplotScale(SubplotScale* s);
// Like InitSubplotScale but keeps frame, outer rectangle, margins, character
// size, layoutDirty and the alternate y map; keeps plotFlags, optionWord and
// gridChosen unless full.
void ResetSubplotScale(SubplotScale* s, bool full);
// Limits of every axis whose mode is below 3 back to the initial limits,
// mode 1; with clearAlt also the alternate-scale bytes cleared.
void ResetSubplotAutoLimits(SubplotScale* s, bool clearAlt);
// Places the subplot in the outer rectangle (margins when plotFlags has
// kPlotMargin), carries user-fixed views over to the new frame, autoscales.
void SetSubplotFrame(SubplotScale* s, double x0, double x1, double y0, double y1);
// The layout's margins: the renderer's growth starts again from them.
void SetSubplotMargins(SubplotScale* s, double left, double right, double top, double bottom);
// The margins as the layout gave them, without the renderer's growth.
void GetSubplotBaseMargins(const SubplotScale* s, double margins[4]);
// The layout's margins widened by `growth` half characters per side (left,
// right, top, bottom); the frame is laid out again when they change.
void SetSubplotMarginGrowth(SubplotScale* s, const uint8_t growth[4]);
void GetSubplotMarginSize(const SubplotScale* s, double* width, double* height);
void GetSubplotOuterRect(const SubplotScale* s, double* x0, double* x1, double* y0, double* y1);
void GetSubplotFrame(const SubplotScale* s, double* x0, double* x1, double* y0, double* y1);
bool IsFrameYAscending(const SubplotScale* s);
void SetSubplotCharSize(SubplotScale* s, double width, double height);
void MarkSubplotLayoutDirty(SubplotScale* s);
bool IsSubplotLayoutClean(const SubplotScale* s);

// Widens [*lo, *hi] by v[0, n) as a walk in order with `if (x < *lo) *lo =
// x; if (x > *hi) *hi = x;` would, so NaN never counts; with finiteOnly the
// infinities do not count either.
void WidenByValues(double* lo, double* hi, const double* v, int64_t n, bool finiteOnly);

// The least and greatest finite values of a row, as WidenByValues with
// finiteOnly takes them from HUGE_VAL and -HUGE_VAL (low > high: none).
struct FiniteExtents {
  double low;
  double high;
};
inline constexpr FiniteExtents kNoFiniteExtents = {__builtin_huge_val(), -__builtin_huge_val()};

// Limits. Arrays may be null.
void GrowSubplotBounds(SubplotScale* s, const double* x, const double* y, const double* z,
                       int32_t n);
// GrowSubplotBounds(s, x, y, nullptr, n) for a 2-D curve whose rows have
// the finite extents xKnown and yKnown: the limits come out the same, bit
// for bit, without the walk over the values wherever the walk would only
// have widened by them (a limit that filters the other axis's values, or a
// logarithmic axis, still walks the rows).
void GrowSubplotBoundsByExtents(SubplotScale* s, const double* x, const double* y, int32_t n,
                                const FiniteExtents& xKnown, const FiniteExtents& yKnown);
// As GrowSubplotBounds for the rows x cols vertices of a grid whose x
// depends on the column alone and y on the row alone: vertex (i, j) at
// xs[j * xStride], ys[i * yStride], z[i * cols + j]. zRange, when not null,
// holds the least and greatest finite z (WidenByValues with finiteOnly from
// HUGE_VAL and -HUGE_VAL), which spares the walk over z.
void GrowSubplotGridBounds(SubplotScale* s, const double* xs, int64_t xStride, int32_t cols,
                           const double* ys, int64_t yStride, int32_t rows, const double* z,
                           const double* zRange);
void IncludeOriginInBounds(SubplotScale* s, bool x, bool y, bool z);
// After an image of x0 .. x1 by y0 .. y1 has grown the bounds: each of x
// and y whose limits (automatic or the program's) are the image's own
// takes no margin, so that the image fills the frame.
void FitSubplotToImage(SubplotScale* s, double x0, double x1, double y0, double y1);
void ApplyScaleLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax,
                      double zmin, double zmax);
void SetSubplotLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax);
void SetSubplotLimits3D(SubplotScale* s, double xmin, double xmax, double ymin, double ymax,
                        double zmin, double zmax);
void SetSubplotInitialLimits(SubplotScale* s, double xmin, double xmax, double ymin, double ymax);
void ClampSubplotXLimits(SubplotScale* s, double lo, double hi);
void ClampSubplotYLimits(SubplotScale* s, double lo, double hi);
// The limits a 3-D box shows along axis `axis`: the axis limits, where a
// flat automatic axis (one point, a vertical segment) spans its value - 1
// to + 1, as a 2-D axis shows it.
void Get3DBoxLimits(const SubplotScale* s, int axis, double* lo, double* hi);
void GetSubplotLimits(const SubplotScale* s, double* xmin, double* xmax, double* ymin,
                      double* ymax, double* zmin, double* zmax);
void GetSubplotVisibleLimits(const SubplotScale* s, double* xmin, double* xmax, double* ymin,
                             double* ymax);

// Scale kind, options and texts.
void SetSubplotScaleKind(SubplotScale* s, int32_t value, uint32_t flags);
void SetSubplotScaleValue(SubplotScale* s, int32_t value);
int32_t GetSubplotScaleValue(const SubplotScale* s);
void SetSubplotScaleChosen(SubplotScale* s, bool value);
void SetSubplotScaleFlags(SubplotScale* s, uint32_t value, uint32_t mask);
void GetSubplotScaleFlags(const SubplotScale* s, uint32_t* out);
void SetSubplotGridKind(SubplotScale* s, uint32_t optionWord, uint32_t flags);
void MarkSubplotGridChosen(SubplotScale* s);
void SetSubplotOptionWord(SubplotScale* s, uint32_t value);
uint32_t ComposeSubplotOptionFlags(const SubplotScale* s);
void SetSubplotFlags(SubplotScale* s, uint32_t value, uint32_t mask);
uint32_t GetSubplotEffectiveFlags(const SubplotScale* s);
// Null: automatic aspect; else the three ratios. Then the projection.
void SetSubplotAspect(SubplotScale* s, const double* aspect);
// Copies the aspect; true when it is not automatic.
bool GetSubplotAspect(const SubplotScale* s, double* out);
// Each non-null text: at most 16 bytes, cut at a whole UTF-8 character,
// zero-filled.
void SetSubplotLabels(SubplotScale* s, const char* x, int32_t xLength, const char* y,
                      int32_t yLength, const char* z, int32_t zLength);
// Bytes until length (length < 0: until a zero byte), zero-filled; a text of
// more than 64 bytes keeps the whole UTF-8 characters that fit before an
// ellipsis in the 64.
void SetSubplotTitle(SubplotScale* s, const char* text, int32_t length);
void SetSubplotScaleFactors(SubplotScale* s, double x, double y, double z);
void GetSubplotScaleFactors(const SubplotScale* s, double* x, double* y, double* z);
void SetSubplotTickLengths(SubplotScale* s, double longLength, double shortLength);
void SetSubplotAltScaleActive(SubplotScale* s, bool on);
void SelectSubplotYAxis(SubplotScale* s, bool alternate);
void SetSubplotAltScale(SubplotScale* s, bool on);
void SetSubplot3D(SubplotScale* s, bool on);
bool IsSubplot3D(const SubplotScale* s);

// Transforms. Output arrays may be the input arrays; none allocates.

// The narrowest automatic linear range, relative to the data's magnitude.
// Labels of many digits show the digits that change (anchored), so that
// the labels of a range this narrow, and of one the zoom guard lets a user
// narrow from it (a click's halving past a twentieth at most), still
// differ, a unit in the last place of a double (2.2e-16 of the magnitude
// at most) some twenty times below their step; a minute of Unix-time
// seconds (60 in 1.7e9), a microkelvin swing about 273.15 or a hundred
// counts at 1e15 fill the frame.
inline constexpr double kLeastRelativeRange = 1e-13;

// Recomputes the offsets and scales from the limits and the frame. With
// useMargin a linear range is at least kLeastRelativeRange of the data's
// magnitude (else 1e-24), widened about its centre; the margin fraction applies
// always. A logarithmic axis keeps a positive minimum; one that is not
// positive gives way to the decade of the smallest positive value plotted
// on it while logarithmic (a decade below the maximum when that is the
// only one), or else to the maximum times 1e-6 (1e-24 without margin).
void AutoscaleSubplot(SubplotScale* s, bool useMargin, double margin);
// As AutoscaleSubplot with the data margin, each axis whose limits follow
// the data (kAxisAuto) without an image's fit keeping at least `pixels`
// between the data's extremes and the frame (so that a marker there shows
// whole), its margin fraction capped at kMostClearMargin. Limits the
// program or the user set keep the plain margin.
void AutoscaleSubplotClearOfFrame(SubplotScale* s, double pixels);
inline constexpr double kMostClearMargin = 0.5;
// The maps of the axes that the user fixed (zoomed or panned), computed
// again from their limits without margin, as after a zoom. Changing the
// scale flags calls it: the old map of such an axis would read its limits
// in the other scale kind's units. A 3-D subplot keeps its projection.
void RemapUserFixedAxes(SubplotScale* s);
// Data points to pixels (2-D with log axes, 3-D through the projection);
// depth (may be null) gets the camera depth in 3-D, zeros in 2-D.
void DataToPixel(const SubplotScale* s, const double* x, const double* y, const double* z,
                 int32_t n, double* outX, double* outY, double* depth);
void DataDeltaToPixel(const SubplotScale* s, const double* x, const double* y, int32_t n,
                      double* outX, double* outY);
void LineToPixel(const SubplotScale* s, double a, double b, double c, double* pa, double* pb,
                 double* pc);
void PixelToData(const SubplotScale* s, double px, double py, double* x, double* y);
void PixelDeltaToData(const SubplotScale* s, double dx, double dy, double* x, double* y);
void PixelToDataX(const SubplotScale* s, double* xmin, double* xmax);
void PixelToDataY(const SubplotScale* s, double* ymin, double* ymax);

// True when the map of the axis is logarithmic.
bool IsLogMap(const SubplotScale* s, int map);
// Whether a 2-D data point has a pixel of its own: not where a log map gets
// a value that is not positive (or NaN), as DataToPixel carries the
// previous pixel across it for the line. Such a point gets no marker, stem,
// arrow head, bar or hit. Always true in 3-D, whose maps are linear.
bool HasOwnPixel(const SubplotScale* s, double x, double y);
// The y map the transforms use: alternate y when altScaleSelected.
int ActiveYMap(const SubplotScale* s);
// The y axis (limits) the plot commands grow and set: alternate y when altScaleTarget.
int TargetYAxis(const SubplotScale* s);

}  // namespace qel
