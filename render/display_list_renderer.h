// The display-list renderer: draws one subplot section of a display list
// through a graphics output (background, grid, the elements in list order,
// axes, explicit ticks and title), with its constant styles and the
// callback record through which the plot commands draw the error locus.
// The subplot text metrics it sets first are in subplot_text_metrics.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "render/subplot_text_metrics.h"

namespace qel {

// The error locus (an ErrorLocus element) is computed by the plot commands, a layer
// above figure rendering, which fill this record. The arrays point into the
// element: a[m + 1], M[m * m] row by row, the k levels (each its square) and
// k packed colours of three bytes.
struct ErrorLocusDrawer {
  void (*draw)(const double* a, const double* M, int32_t m, int32_t k, const double* levels,
               const uint8_t* colours, double* scratch, int64_t scratchLength,
               const SubplotScale* scale, DrawTarget target, void* data);
  void* data;
};

// The frequency responses of Bode records are evaluated by the plot
// commands, a layer above, which fill this record: H = num(s) / den(s) at
// s = re + j im, coefficients from the highest power. False when it cannot
// be evaluated (the record is then not hit).
struct TransferFunctionEvaluator {
  bool (*evaluate)(const double* num, int32_t numDegree, const double* den, int32_t denDegree,
                   double re, double im, double* outRe, double* outIm, void* data);
  void* data;
};

// The six style slots of a subplot drawing (null slots take the constants).
enum RenderStyleSlot : int32_t {
  kStyleSlotUnused = 0,  // handed over, never read
  kStyleSlotBox = 1,     // the 3-D box
  kStyleSlotGrid = 2,    // grid lines and polar axes
  kStyleSlotGridElement = 3,  // base under the grid elements' short styles
  kStyleSlotFrame = 4,   // frame, ticks and labels (the highlight style when highlighted)
  kStyleSlotLegend = 5,  // legend boxes
  kStyleSlotCount = 6,
};

// The constant styles, in their numbering: 0 black default line, 1 white
// fill, 2 derived black line, 3 light grey 'n' line, 4 derived filled line.
inline constexpr int32_t kConstantStyleCount = 5;
const PlotStyle& ConstantStyle(int32_t k);
// The constant that replaces a null slot.
inline constexpr int32_t kSlotConstant[kStyleSlotCount] = {0, 1, 3, 3, 0, 0};

// Fills seven style slots of an instance record: constants 0, 1, 3, 3, 2,
// 2 in red (the highlighted frame style) and 4.
void CopyDefaultStyles(PlotStyle* slots[7]);

// The text-field edit state of an instance: the subplot whose field is
// edited (negative when none), the list position of that field, selection
// start and end.
struct TextFieldEditState {
  int32_t subplot;
  int32_t position;
  int32_t selectionStart;
  int32_t selectionEnd;
};

// What a pass over a display list works with. The list is read and, for
// the legend boxes, written; the scratch holds transformed points (its
// length in doubles); styles has kStyleSlotCount slots, a null array or slot
// taking the default style.
struct DisplayListPass {
  double* list = nullptr;
  int64_t length = 0;
  double* scratch = nullptr;
  int64_t scratchLength = 0;
  // Where a curve that the scratch could not hold leaves the doubles it
  // needed (the most of them, left as it is when every curve was drawn);
  // null: not told.
  int64_t* lackedScratch = nullptr;
  SubplotScale* scale = nullptr;
  const PlotStyle* const* styles = nullptr;
  TextFieldEditState textEdit = {-1, 0, 0, 0};  // no field edited
  bool skipDrawing = false;  // nothing drawn, only the position advances
  bool paper = false;        // for paper: no scroll marks, panel rows whole or not at all
  DrawTarget target = {nullptr, nullptr};  // no output: nothing drawn
  const ErrorLocusDrawer* erlocus = nullptr;
  // The growth of the margins (half characters: left, right, top, bottom)
  // that the subplot shares with its row and column of a grid; null: the
  // growth that holds its own labels.
  const uint8_t* marginGrowth = nullptr;
  // The margins keep at least the growth they have (FigureDrawingState::
  // holdMargins).
  bool holdMargins = false;
  // Asked every few milliseconds while a 3-D subplot's primitives are
  // ordered and drawn; non-zero ends the ordering, the rest going back to
  // front by their centres, and ends the drawing of faces (null: never).
  int (*stopPoll)(void* data) = nullptr;
  void* stopData = nullptr;
  // What tells the list's curves again at later paints (see CurveDataKey);
  // null: a list being built, or one whose writer keeps no stamp.
  const CurveDataKey* curveKey = nullptr;
  // The data stamps of the list's long curves (see CurveDataStamp), each
  // used in place of curveKey's stamp for its element while it holds.
  const CurveDataStamp* dataStamps = nullptr;
  int32_t dataStampCount = 0;
  // On a printed page, the size step of a 3-D box's numbers that its
  // figure row takes (Draw3DTickLabels' pageSize); kBoxPageSizeAlone: the
  // box chooses alone.
  int32_t boxPageSize = kBoxPageSizeAlone;
};

// What RenderDisplayList found at the position it was given.
enum class SectionRendered {
  kNoHeader,  // no SubplotHeader there: nothing drawn, the position unchanged
  kLast,      // a section that runs to the end of the list (or to damage)
  kMore,      // a section followed by another one
};

// Draws the section whose SubplotHeader is at *position and leaves there
// the position of the next header, or the list length (also when the list
// is damaged: it is drawn up to the damage). Writes back into the list only
// the legend boxes.
SectionRendered RenderDisplayList(const DisplayListPass& pass, int64_t* position);

// The growth of the margins that holds the labels the 2-D axes of the
// section at `position` draw (half characters: left, right, top, bottom),
// as RenderDisplayList finds it without a shared growth; false, the growth
// zero, when the section has no header there or draws no 2-D axes. Sets
// the subplot's text metrics when its layout is due, as drawing would.
bool MeasureSectionMarginGrowth(const DisplayListPass& pass, int64_t position,
                                uint8_t growth[4]);

// Whether the 3-D box of the section at `position` keeps two numbers on
// each axis at page size `step` (BoxKeepsPageTextSize), laid out as
// drawing lays it out, with the camera as it stands; nothing is drawn.
// False, *keeps false, when the section has no header there or draws no
// 3-D box. Sets the subplot's text metrics when its layout is due.
bool MeasureSectionBoxPageSize(const DisplayListPass& pass, int64_t position, int32_t step,
                               bool* keeps);

// The far limit of a subplot's pixel coordinates: 100 times the sum of its
// frame's extents.
double FarPixelLimit(const SubplotScale& scale);
// Brings a point within the far limit: when both coordinates are beyond it
// both shrink by F / (|x| + |y|), keeping the direction; a single one is
// clamped to +-F alone. Inline: a curve passes every point through it, and
// nearly all lie within.
void ClampFarPoint(double far, double* x, double* y);
// The scratch doubles the renderer maps a curve element (codes 1, 2, 4 and
// 15) into when the output does not draw it from its data: its x and y
// pixels, and on a logarithmic map a row more for the markers of a region;
// 0 for other elements.
int64_t CurveScratchDoubles(const double* list, const ElementHeader& e, const SubplotScale& s);
// Whether a curve of this style is first offered to the output as data
// (its mappedPolyline slot), which may draw it without the scratch: a 2-D
// line alone, no markers, stems or arrows, on linear maps.
bool CurveOfferedAsData(const PlotStyle& style, const SubplotScale& s);
// Lines of fewer points take little scratch: they are given room whatever
// the output does with them.
inline constexpr int64_t kLongLinePoints = 4096;
// Whether a line of `points` points is long, offered as data, and one that
// an output drawing lines from their data may take (a line, not filled),
// so that the scratch need not hold its pixels.
bool LongLineOfferedAsData(const PlotStyle& style, const SubplotScale& s, int64_t points);
inline void ClampToFarLimit(double far, double* x, double* y) {
  if (std::fabs(*x) > far || std::fabs(*y) > far) ClampFarPoint(far, x, y);
}

}  // namespace qel
