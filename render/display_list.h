// The display-list format: elements of a four-double header and a payload
// stored back to back in an array of doubles, the element codes, packed
// texts, subplot sections, and the safe stepping rule every reader uses.
#pragma once

#include <cstdint>
#include <iterator>

namespace qel {

// Header positions of an element, counted in doubles from its start.
inline constexpr int32_t kElementCodeAt = 0;
inline constexpr int32_t kElementIdAt = 1;
inline constexpr int32_t kElementIndexAt = 2;
inline constexpr int32_t kElementCountAt = 3;  // n, the payload doubles that follow
inline constexpr int32_t kElementHeaderDoubles = 4;

// ElementCode: the first double of an element; the numbers are a stored format.
enum class ElementCode : int32_t {
  Polyline = 1,            // long style; m; x[m]; y[m]
  ValuedPolyline = 2,      // as Polyline, then q[m]
  Reserved3 = 3,           // never drawn, never hit-tested
  Area = 4,                // as Polyline; a region, filled with the fill flag
  StraightLine = 5,        // short style; a, b, c of a*x + b*y = c
  Circles = 6,             // short style; m; x[m]; y[m]; r[m]
  Ellipses = 7,            // short style; m; x[m]; y[m]; rx[m]; ry[m]
  BarGroup = 8,            // short style; flags; width; l; positions; values; [bases]
  PolylineRuns = 9,        // short style; runs {m, x[m], y[m]} ended by a negative m
  Image8 = 10,             // flags, rows, columns, x, y, width, height; byte samples
  Image16 = 11,            // as Image8 with two-byte samples
  PseudoColor = 12,        // short style; flags; rows; columns; [x]; [y]; c
  ColorMap = 13,           // m; red[m]; green[m]; blue[m]
  ActiveRegion = 14,       // m; x[m]; y[m]; not drawn
  Polyline3D = 15,         // long style; m; x[m]; y[m]; z[m]
  PlaneIntersection = 16,  // short style; two planes a, b, c, d
  Mesh = 17,               // long style; flags; k; v; x, y, z; colours; faces
  Material = 18,           // five reflectance values
  Lights = 19,             // six doubles per light
  Sensor3D = 20,           // kind, enabling bits, plane or sphere; not drawn
  FirstSystemRecord = 21,  // 21-47: records of analysed systems; not drawn
  // A transfer-function row (Tf): [Ts;] p; q; num[p+1]; den[q+1]. A
  // state-space model (Ss): [Ts;] nx; ny; [nu;] A; B; C; D. Ts leads in the
  // discrete kinds that take a sample time.
  BodeMagnitudeTf = 21,          // hit-tested on its magnitude
  BodePhaseTf = 22,              // hit-tested on its phase
  NyquistTf = 23,
  NicholsTf = 24,
  DiscreteBodeMagnitudeTf = 25,  // Ts; hit-tested on its magnitude
  DiscreteBodePhaseTf = 26,      // Ts; hit-tested on its phase
  DiscreteNyquistTf = 27,
  DiscreteNicholsTf = 28,
  BodeMagnitudeSs = 29,
  BodePhaseSs = 30,
  DiscreteBodeMagnitudeSs = 31,  // Ts
  DiscreteBodePhaseSs = 32,      // Ts
  SigmaSs = 33,                  // with nu
  DiscreteSigmaSs = 34,          // Ts; with nu
  ImpulseTf = 35,
  StepTf = 36,
  DiscreteImpulseTf = 37,        // Ts
  DiscreteStepTf = 38,           // Ts
  ImpulseSs = 39,
  StepSs = 40,
  DiscreteImpulseSs = 41,        // Ts
  DiscreteStepSs = 42,           // Ts
  InitialSs = 43,                // nx; ny; A; C; x0
  DiscreteInitialSs = 44,        // Ts; nx; ny; A; C; x0
  RealRoots = 45,                // degree; coefficients
  ComplexRoots = 46,             // degree; real parts; imaginary parts
  RootLocusTf = 47,              // p; q; num; den; read while a gain is dragged
  LastSystemRecord = 47,
  ErrorLocus = 48,         // m; a[m+1]; M[m*m]; k; levels; packed colours
  ZGrid = 49,              // short style
  SGrid = 50,              // short style
  HGrid = 51,              // short style
  NGrid = 52,              // short style
  ZGridFrequency = 53,     // short style; value
  ZGridDamping = 54,       // short style; value
  SGridFrequency = 55,     // short style; value
  SGridDamping = 56,       // short style; value
  PanelLabel = 57,         // L; text
  PlainText = 58,          // x, y, 0, alignment, L, text
  MathText = 59,           // x, y, 0, alignment, size, colour, debug, L, text
  PlainText3D = 60,        // as PlainText with z
  MathText3D = 61,         // as MathText with z
  Legend = 62,             // r, L, box (output), r long styles, text
  Ticks = 63,              // axis, t, majors, u, minors, L, text
  AxisSelect = 64,         // 0 normal y axis, 1 alternate
  Slider = 65,             // min, max, column, track (output), k, values, colours, label
  LogSlider = 66,          // as Slider
  PushButtons = 67,        // state, layout (output), colour, L, text
  CheckBoxes = 68,         // as PushButtons; state: bit set of the checked boxes
  RadioButtons = 69,       // as PushButtons; state: the selected button
  PopupMenu = 70,          // selected, open, count, lengths, field (output), colour, texts
  TextField = 71,          // field (output), column, value, colour, area length, text area
  TabStops = 72,           // t, stops (output), L, text
  VerticalControls = 73,   // 0 horizontal panel, else vertical
  FontSelect = 74,         // size, flags, colour, NUL-terminated name
  FontReset = 75,          // no payload
  SubplotHeader = 76,      // the 0-based subplot number
};

inline constexpr int32_t kFirstElementCode = 1;
inline constexpr int32_t kLastElementCode = 76;

// Payload positions, counted in doubles from the element's start like the
// header positions. Writers, the renderer, the hit test and the test
// decoder all take them from here. Arrays that follow a count m are stored
// one after the other (x[m], then y[m], ...); "output" marks doubles the
// renderer writes every time it lays the element out.

// The style block right after the header (plot_style.h reads and writes
// it): the long form for curves, areas, meshes and legend rows, the short
// form for lines, circles, bars, pseudocolour, runs and grids.
inline constexpr int32_t kStyleBlockOffset = kElementHeaderDoubles;
inline constexpr int32_t kLongStyleDoubles = 8;
inline constexpr int32_t kShortStyleDoubles = 4;
inline constexpr int32_t kAfterLongStyle = kStyleBlockOffset + kLongStyleDoubles;
inline constexpr int32_t kAfterShortStyle = kStyleBlockOffset + kShortStyleDoubles;

// Polyline, ValuedPolyline, Area, Polyline3D: m, then x[m], y[m] and z[m]
// or q[m].
inline constexpr int32_t kCurveCountAt = kAfterLongStyle;
inline constexpr int32_t kCurvePointsAt = kCurveCountAt + 1;
// The whole size of a curve of m points in `planes` arrays.
constexpr int64_t CurveElementDoubles(int64_t planes, int64_t m) {
  return kCurvePointsAt + planes * m;
}

// StraightLine: a, b, c. PlaneIntersection: a1, b1, c1, d1, a2, b2, c2, d2.
inline constexpr int32_t kLineCoefficientsAt = kAfterShortStyle;
inline constexpr int32_t kPlaneCoefficients = 4;

// Circles, Ellipses: m, then x[m], y[m], r[m] (rx[m], ry[m]).
inline constexpr int32_t kCirclesCountAt = kAfterShortStyle;
inline constexpr int32_t kCirclesPointsAt = kCirclesCountAt + 1;

// BarGroup: flags, width, l, then positions[l], values[l], [bases[l]].
inline constexpr int32_t kBarFlagsAt = kAfterShortStyle;
inline constexpr int32_t kBarWidthAt = kBarFlagsAt + 1;
inline constexpr int32_t kBarCountAt = kBarFlagsAt + 2;
inline constexpr int32_t kBarPositionsAt = kBarFlagsAt + 3;
inline constexpr int32_t kBarHorizontal = 1;  // flags: bars along x
inline constexpr int32_t kBarBasesGiven = 2;  // flags: bases follow the values

// PolylineRuns: runs {m, x[m], y[m]} from here, ended by a negative m.
inline constexpr int32_t kRunsAt = kAfterShortStyle;

// Image8, Image16: flags, rows, columns, x, y, width, height, samples.
inline constexpr int32_t kImageFlagsAt = kElementHeaderDoubles;
inline constexpr int32_t kImageRowsAt = kImageFlagsAt + 1;
inline constexpr int32_t kImageColumnsAt = kImageFlagsAt + 2;
inline constexpr int32_t kImageRectAt = kImageFlagsAt + 3;  // x, y, width, height
inline constexpr int32_t kImageSamplesAt = kImageRectAt + 4;

// PseudoColor: flags, rows, columns, then [x], [y], c.
inline constexpr int32_t kPseudoColorFlagsAt = kAfterShortStyle;
inline constexpr int32_t kPseudoColorRowsAt = kPseudoColorFlagsAt + 1;
inline constexpr int32_t kPseudoColorColumnsAt = kPseudoColorFlagsAt + 2;
inline constexpr int32_t kPseudoColorDataAt = kPseudoColorFlagsAt + 3;

// ColorMap: m, then red[m], green[m], blue[m]. ActiveRegion: m, x[m], y[m].
inline constexpr int32_t kColorMapCountAt = kElementHeaderDoubles;
inline constexpr int32_t kRegionCountAt = kElementHeaderDoubles;

// Mesh: flags, k vertices per face, v vertices, then x[v], y[v], z[v], ...
inline constexpr int32_t kMeshFlagsAt = kAfterLongStyle;
inline constexpr int32_t kMeshFaceSizeAt = kMeshFlagsAt + 1;
inline constexpr int32_t kMeshVertexCountAt = kMeshFlagsAt + 2;
inline constexpr int32_t kMeshVerticesAt = kMeshFlagsAt + 3;

// Mesh flags, the word at kMeshFlagsAt.
inline constexpr int32_t kMeshFront = 0x1;           // draw faces running one way
inline constexpr int32_t kMeshBack = 0x2;            // draw faces running the other way
inline constexpr int32_t kMeshEarClip = 0x4;         // cut faces of more vertices into triangles
inline constexpr int32_t kMeshZColors = 0x10;        // no colours: zmin, zmax follow the vertices
inline constexpr int32_t kMeshColorValues = 0x20;    // colour values through the colour map
inline constexpr int32_t kMeshRgb = 0x40;            // red, green and blue planes
inline constexpr int32_t kMeshSingleColor = 0x80;    // one colour for the whole mesh
inline constexpr int32_t kMeshEdgesAndColor = 0x100; // visible edges, and the face colour
inline constexpr int32_t kMeshEdges = 0x200;         // visible edges
inline constexpr int32_t kMeshFilled = 0x400;        // faces filled with their lit colour
inline constexpr int32_t kMeshStyled = 0x800;        // faces drawn with the element's style

// Material: ambient, diffuse and three further values. Lights: six doubles
// per light. Sensor3D: kind, enabling bits, the plane's two directions or
// the sphere's centre.
inline constexpr int32_t kMaterialAt = kElementHeaderDoubles;
inline constexpr int32_t kMaterialDoubles = 5;
inline constexpr int32_t kLightsAt = kElementHeaderDoubles;
inline constexpr int32_t kLightDoubles = 6;  // direction x, y, z, then colour (unused)
inline constexpr int32_t kSensorKindAt = kElementHeaderDoubles;
inline constexpr int32_t kSensorRolesAt = kSensorKindAt + 1;
inline constexpr int32_t kSensorGeometryAt = kSensorKindAt + 2;

// System records: the first payload double, Ts in the discrete kinds that
// take a sample time.
inline constexpr int32_t kSystemRecordAt = kElementHeaderDoubles;

// ErrorLocus: m, a[m+1], M[m*m], k, levels[k], packed colours.
inline constexpr int32_t kErrorLocusOrderAt = kElementHeaderDoubles;

// The grid lines ZGridFrequency .. SGridDamping: their value.
inline constexpr int32_t kGridValueAt = kAfterShortStyle;

// PanelLabel: L, text.
inline constexpr int32_t kPanelLabelLengthAt = kElementHeaderDoubles;

// PlainText, MathText and their 3-D forms: x, y, z (0 in 2-D), alignment,
// then PlainText: L, text; MathText: size, colour, debug, L, text.
inline constexpr int32_t kTextPointAt = kElementHeaderDoubles;
inline constexpr int32_t kTextAlignmentAt = kTextPointAt + 3;
inline constexpr int32_t kPlainTextLengthAt = kTextAlignmentAt + 1;
inline constexpr int32_t kMathSizeAt = kTextAlignmentAt + 1;
inline constexpr int32_t kMathColorAt = kMathSizeAt + 1;
inline constexpr int32_t kMathDebugAt = kMathSizeAt + 2;
inline constexpr int32_t kMathTextLengthAt = kMathSizeAt + 3;

// Legend: r rows, L, box (output: centre x, centre y, half width, half
// height), r long styles, text.
inline constexpr int32_t kLegendRowsAt = kElementHeaderDoubles;
inline constexpr int32_t kLegendTextLengthAt = kLegendRowsAt + 1;
inline constexpr int32_t kLegendBoxAt = kLegendRowsAt + 2;
inline constexpr int32_t kLegendStylesAt = kLegendBoxAt + 4;

// Ticks: axis, t, majors[t], u, minors[u], L, text.
inline constexpr int32_t kTicksAxisAt = kElementHeaderDoubles;
inline constexpr int32_t kTicksCountAt = kTicksAxisAt + 1;

// AxisSelect, VerticalControls: their one flag. SubplotHeader: the number.
inline constexpr int32_t kFlagAt = kElementHeaderDoubles;
inline constexpr int32_t kSubplotNumberAt = kElementHeaderDoubles;

// Slider, LogSlider: min, max, column, track (output: start, end, low,
// high), k, values[k], colours[k], label length, label.
inline constexpr int32_t kSliderMinAt = kElementHeaderDoubles;
inline constexpr int32_t kSliderMaxAt = kSliderMinAt + 1;
inline constexpr int32_t kSliderColumnAt = kSliderMinAt + 2;
inline constexpr int32_t kSliderTrackAt = kSliderMinAt + 3;
inline constexpr int32_t kSliderCountAt = kSliderTrackAt + 4;
inline constexpr int32_t kSliderValuesAt = kSliderCountAt + 1;

// PushButtons, CheckBoxes, RadioButtons: state, layout (output: columns,
// low, high), colour, L, text.
inline constexpr int32_t kButtonStateAt = kElementHeaderDoubles;
inline constexpr int32_t kButtonLayoutAt = kButtonStateAt + 1;
inline constexpr int32_t kButtonColorAt = kButtonLayoutAt + 3;
inline constexpr int32_t kButtonTextLengthAt = kButtonColorAt + 1;

// PopupMenu: selected, open, count, label length, items length, field
// (output: start, end, low, high), colour, label and NUL-ended items.
inline constexpr int32_t kPopupSelectedAt = kElementHeaderDoubles;
inline constexpr int32_t kPopupOpenAt = kPopupSelectedAt + 1;
inline constexpr int32_t kPopupCountAt = kPopupSelectedAt + 2;
inline constexpr int32_t kPopupLabelLengthAt = kPopupSelectedAt + 3;
inline constexpr int32_t kPopupItemsLengthAt = kPopupSelectedAt + 4;
inline constexpr int32_t kPopupFieldAt = kPopupSelectedAt + 5;
inline constexpr int32_t kPopupColorAt = kPopupFieldAt + 4;
inline constexpr int32_t kPopupTextAt = kPopupColorAt + 1;

// TextField: field (output: start, end, low, high), column, value, colour,
// the text area's length plus 17 (unread), then the text area: label, NUL,
// the value's text edited in place within kTextFieldValueBytes, NULs.
inline constexpr int32_t kTextFieldFieldAt = kElementHeaderDoubles;
inline constexpr int32_t kTextFieldColumnAt = kTextFieldFieldAt + 4;
inline constexpr int32_t kTextFieldValueAt = kTextFieldColumnAt + 1;
inline constexpr int32_t kTextFieldColorAt = kTextFieldColumnAt + 2;
inline constexpr int32_t kTextFieldAreaLengthAt = kTextFieldColumnAt + 3;
inline constexpr int32_t kTextFieldAreaAt = kTextFieldAreaLengthAt + 1;
inline constexpr int32_t kTextFieldValueBytes = 16;  // the editor's room for the value

// TabStops: t, stops[t] (output), L, text.
inline constexpr int32_t kTabStopCountAt = kElementHeaderDoubles;
inline constexpr int32_t kTabStopsAt = kTabStopCountAt + 1;

// FontSelect: size, flags, colour, NUL-terminated name.
inline constexpr int32_t kFontSizeAt = kElementHeaderDoubles;
inline constexpr int32_t kFontFlagsAt = kFontSizeAt + 1;
inline constexpr int32_t kFontColorAt = kFontSizeAt + 2;
inline constexpr int32_t kFontNameAt = kFontSizeAt + 3;

// The positions the format pins, checked against its table.
static_assert(kCurveCountAt == 12 && kCurvePointsAt == 13);
static_assert(kBarPositionsAt == 11 && kPseudoColorDataAt == 11 && kImageSamplesAt == 11);
static_assert(kMeshVerticesAt == 15 && kMathTextLengthAt == 11 && kLegendStylesAt == 10);
static_assert(kSliderValuesAt == 12 && kButtonTextLengthAt == 9 && kPopupTextAt == 14);
static_assert(kTextFieldAreaAt == 12 && kFontNameAt == 7);

// Payload doubles of the elements with a fixed size.
inline constexpr int32_t kSubplotHeaderDoubles = kElementHeaderDoubles + 1;

// The name of a code (1-76), "SystemRecord" for 21-47, null outside.
const char* ElementCodeName(int32_t code);

// Writes the header [code, id, index, n] of the element at list[at].
void WriteElementHeader(double* list, int64_t at, ElementCode code, double id, double index,
                        int64_t n);

// Appends [76, -1, -1, 1, subplot] at *position when position + 5 <=
// capacity and advances it; false, writing nothing, otherwise (the plot
// command then reports kErrPlotOverflow).
bool AppendSubplotHeader(double* list, int64_t capacity, int64_t* position, int32_t subplot);

// Doubles a text of `length` bytes occupies.
constexpr int64_t TextDoubles(int64_t length) { return length > 0 ? (length + 7) / 8 : 0; }

// Packs the text bytes from the lowest byte of list[at] on, zero-filling the
// rest of its last double. Bytes, never floating-point values, are moved.
void PackText(double* list, int64_t at, const char* text, int32_t length);
// The bytes of a text packed at list[at].
inline const char* PackedText(const double* list, int64_t at) {
  return reinterpret_cast<const char*>(list + at);
}

// One element read by the stepping rule.
struct ElementHeader {
  int64_t start;  // position of the element's code
  int64_t next;   // position of the next element: start + n + 4
  int32_t code;
  int32_t id;
  int32_t index;
  int32_t n;      // payload doubles, 0 <= n and start + 4 + n <= the list length
};

// Reads the element at p of a list of `length` doubles. False when its
// header or its payload do not lie within the list (a negative or too large
// n ends the walk there, so a damaged count can neither loop nor read past
// the list).
bool ReadElementHeader(const double* list, int64_t length, int64_t p, ElementHeader* e);

// Steps through one subplot section: the first call passes the position of
// its SubplotHeader with first = true, later calls the previous element's
// next. False at the end of the section: a later SubplotHeader, the end of
// the list or a damaged element.
bool ReadSectionElement(const double* list, int64_t length, int64_t p, bool first,
                        ElementHeader* e);

// The position of the next SubplotHeader at or after p (by the stepping
// rule), or `length` when there is none or the list is damaged before it.
int64_t FindSectionStart(const double* list, int64_t length, int64_t p);

// One subplot section as every pass over it sees it: its SubplotHeader and
// where the section ends (the next header, or the list length when the
// list ends or is damaged first). A pass walks it with ReadSectionElement
// over [header, end).
struct DisplayListSection {
  int64_t header = 0;
  int64_t end = 0;
  ElementHeader first{};  // the SubplotHeader itself
};
// False when list is null or no SubplotHeader stands at `header`.
bool OpenSection(const double* list, int64_t length, int64_t header, DisplayListSection* section);

// The payload count at list[at] (a count, length or row number stored as a
// double) when it lies between 0 and the doubles still free in the element
// divided by `perItem`; -1 otherwise, so a reader never trusts an inner
// count beyond its element.
int32_t BoundedCount(const double* list, const ElementHeader& e, int64_t at, int64_t perItem);
// The byte length L stored at list[at] when its text, packed from at + 1 on,
// ends within the element; -1 otherwise.
int32_t BoundedTextLength(const double* list, const ElementHeader& e, int64_t at);

}  // namespace qel
