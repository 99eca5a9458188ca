// The subplot drawing entry between the runtime and the renderer: finding an
// instance's display list (stored in the figure data pool or still being
// built), drawing one subplot of it with the pool's free space as scratch,
// selection marks and rubber-band rectangles for outputs without a
// selection slot, and the list bookkeeping the runtime needs.
#pragma once

#include <cstdint>

#include "render/display_list_renderer.h"
#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Subplots whose margins AlignSubplotMargins lines up: the bits of a
// selection mask, more than an instance's subplots.
inline constexpr int32_t kMaxAlignedSubplots = 32;

// What drawing reads of one instance record; the runtime fills it.
struct InstanceDrawingView {
  int32_t id;                // also the owner of its block in the figure data pool
  int32_t rows;              // the subplot grid
  int32_t columns;
  uint32_t selectionMask;    // bit k: subplot k is selected
  const PlotStyle* styles[kStyleSlotCount];  // the frame slot holds the normal frame style
  const PlotStyle* highlightFrameStyle;      // the frame style of highlighted subplots
  TextFieldEditState textEdit;
  SubplotScale* scales;      // one per subplot, rows * columns
  const int32_t* plotIds;    // the plot shown in each subplot, -1 for none
  // Bytes from one subplot's scale (plot id) to the next; 0 when they are
  // packed. The runtime keeps both inside its subplot records.
  int32_t scaleStride;
  int32_t plotIdStride;
  // The margin growth that AlignSubplotMargins shares along the grid's rows
  // and columns: subplot k draws with alignedGrowth[k] when bit k of
  // alignedMask is set.
  uint32_t alignedMask;
  uint8_t alignedGrowth[kMaxAlignedSubplots][4];
  // The page size step of the numbers that SizeBoxTextOnPage gives the 3-D
  // boxes of each grid row: subplot k draws at boxPageSize[k] when bit k
  // of boxSizedMask is set.
  uint32_t boxSizedMask;
  int8_t boxPageSize[kMaxAlignedSubplots];
};

// Subplot k's scale and plot id of a view.
inline SubplotScale* ViewScale(const InstanceDrawingView& v, int32_t k) {
  if (v.scaleStride == 0) return &v.scales[k];
  return reinterpret_cast<SubplotScale*>(reinterpret_cast<char*>(v.scales) +
                                         int64_t{k} * v.scaleStride);
}
inline int32_t ViewPlotId(const InstanceDrawingView& v, int32_t k) {
  if (v.plotIdStride == 0) return v.plotIds[k];
  return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(v.plotIds) +
                                           int64_t{k} * v.plotIdStride);
}

// The runtime's drawing state and the services it lends to drawing.
struct FigureDrawingState {
  double* pool;              // the figure data pool
  InstanceDrawingView* instances;
  int32_t instanceCount;
  // The list a running draw handler is building.
  int32_t drawingInstance;   // id of the instance being drawn, -1 when none
  double* buildList;
  int64_t buildCapacity;     // doubles
  int64_t buildUsed;
  int32_t currentSubplot;    // -1 when none
  uint8_t interactiveHighlight;
  // Drawn for paper (a printer, a PDF): no marks of the interaction (the
  // highlighted frame, selection marks, gestures, the edited field's caret),
  // no scroll marks, and control panel rows drawn whole or not at all.
  uint8_t paper;
  // The rubber-band gesture: its subplot, corners (x0, y0, x1, y1) in that
  // subplot's pixels (both y 0: the frame's full height), whether it is
  // shown, and the selection mask of a selection gesture with the byte that
  // puts it in force instead of the instance's own.
  int32_t gestureSubplot;
  double gestureRect[4];
  uint8_t gestureShown;
  uint32_t gestureMask;
  uint8_t gestureMaskInForce;
  // True when the plot declares mouse handlers (such plots are highlighted
  // when the interactive-highlight setting is on).
  bool (*subplotHasMouseHandlers)(int32_t instanceId, int32_t plotId, void* data);
  // Draws the selection mark of one subplot.
  void (*drawSelectionMark)(int32_t instanceId, int32_t subplot, DrawTarget target, void* data);
  ErrorLocusDrawer erlocus;
  void* data;                // the callbacks' data
  // Evaluates the Bode records that the hit test meets.
  TransferFunctionEvaluator transferFunction;
  // Ends the long work of a paint (see DisplayListPass); null: never.
  int (*stopPoll)(void* data);
  void* stopData;
  // The stored lists' change stamp (see CurveDataKey), which the runtime
  // renews whenever it writes or rewrites a list; 0: none, the data of the
  // stored lists are not told again from one paint to the next.
  uint64_t listStamp;
  // The data stamps of long curves in the stored lists (see
  // CurveDataStamp); those of other lists or stamps are passed over.
  const CurveDataStamp* dataStamps;
  int32_t dataStampCount;
  // An idle handler runs (an animation): frames keep the margins their
  // labels took and grow them only where labels need more, so that a
  // frame does not jump sideways as its numbers change width.
  uint8_t holdMargins;
  // The most scratch doubles a curve of the paints with this state lacked
  // (DisplayListPass::lackedScratch); 0 while every curve was drawn.
  int64_t lackedScratch;
};

// The style of guide rectangles: black dashed, width 0.
const PlotStyle& GuideRectangleStyle();

// Draws the subplot whose header is at *position and leaves there the next
// header's position (or the list's end). False, drawing nothing, without an
// output, an instance of that id or a list, or when *position holds no
// subplot header of the grid.
bool DrawSubplotDisplayList(FigureDrawingState* state, int32_t instanceId, int64_t* position,
                            uint8_t skipDrawing, DrawTarget target);

// Lines up the frames of a grid's subplots that draw 2-D axes: each takes
// the largest left and right margin growth of the grid, so that its frames
// are one width, and the largest top and bottom growth of its row, as
// their labels need (the instance's
// view keeps them for the following DrawSubplotDisplayList calls). Nothing
// without an output or a stored list.
void AlignSubplotMargins(FigureDrawingState* state, int32_t instanceId, DrawTarget target);

// On a printed page (GraphicsOutput::page), one size for the numbers of
// the 3-D boxes of each grid row: the largest page size step that every
// box of the row keeps (two numbers an axis), else the boxes' own size,
// each box measured as it stands at this paint (nothing drawn, no handler
// run); the view keeps them for the following DrawSubplotDisplayList
// calls. Nothing off a page, without an output or a stored list.
void SizeBoxTextOnPage(FigureDrawingState* state, int32_t instanceId, DrawTarget target);

// The bytes of scratch that drawing the instance's stored list takes: for
// its 3-D subplots to sort all that they add, and for the pixels of its
// 2-D curves (the largest need of either); 0 without a list. The pool's
// free space serves as the scratch (GetDataPoolFreeSpace). With
// `linesFromData`, for an output that draws lines from their data, the
// long lines offered to it as data (LongLineOfferedAsData) are not counted:
// a paint that finds one of them refused and lacking scratch says so
// (FigureDrawingState::lackedScratch).
int64_t FigureScratchBytes(FigureDrawingState* state, int32_t instanceId,
                           bool linesFromData = false);

// n >= 0: the position of the n-th subplot header of the stored list (the
// elements before a first header count as subplot 0), true when inside the
// list; n < 0: the position just after the last header (0 when none), true.
// False when the instance has no stored list.
bool FindSubplotListStart(FigureDrawingState* state, int32_t instanceId, int32_t n,
                          int64_t* position);
// Cuts the stored list at FindSubplotListStart(n); nothing when that fails.
void TruncateDisplayList(FigureDrawingState* state, int32_t instanceId, int32_t n);
void FreeInstanceDisplayList(FigureDrawingState* state, int32_t instanceId);

void DrawGuideRectangle(double x0, double x1, double y0, double y1, const PlotStyle& style,
                        DrawTarget target);
// Divides both pixel distances by half the larger extent of the frame.
void NormalizeByHalfRange(const SubplotScale& scale, double* dx, double* dy);

}  // namespace qel
