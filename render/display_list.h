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

// Payload doubles of the elements with a fixed size.
inline constexpr int32_t kSubplotHeaderDoubles = kElementHeaderDoubles + 1;

// The name of a code (1-76), "SystemRecord" for 21-47, null outside.
const char* ElementCodeName(int32_t code);

// Appends [76, -1, -1, 1, subplot] at *position when position + 5 <=
// capacity and advances it; false, writing nothing, otherwise (the plot
// command then reports 10001 plotOverflow).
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

// The payload count at list[at] (a count, length or row number stored as a
// double) when it lies between 0 and the doubles still free in the element
// divided by `perItem`; -1 otherwise, so a reader never trusts an inner
// count beyond its element.
int32_t BoundedCount(const double* list, const ElementHeader& e, int64_t at, int64_t perItem);
// The byte length L stored at list[at] when its text, packed from at + 1 on,
// ends within the element; -1 otherwise.
int32_t BoundedTextLength(const double* list, const ElementHeader& e, int64_t at);

}  // namespace qel
