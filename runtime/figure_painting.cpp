// Figure painting and copying.
#include "runtime/figure_painting.h"

#include <algorithm>

#include "render/axes_layout_memo.h"
#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/graphics_output.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"

namespace qel {

namespace {

// Fits the runtime's query to the callback form of the drawing state; data is the RuntimeHeader
// that MakeFigureDrawingState stores in state->data.
bool HasMouseHandlers(int32_t instance, int32_t plotId, void* data) {
  return SubplotHasMouseHandlers(static_cast<RuntimeHeader*>(data), instance, plotId);
}

void DrawMark(int32_t instance, int32_t subplot, DrawTarget, void* data) {
  DrawSubplotSelectionMark(static_cast<RuntimeHeader*>(data), instance, subplot, true);
}

}  // namespace

// Tests the bit for running the draw handlers, which is separate from kInstanceRepaint:
// DrawFigures clears the repaint bit after a window paint and leaves this one alone.
bool InstanceNeedsRedraw(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r != nullptr && (r->flagWord & kInstanceRunDraw) != 0;
}

// Both results hold pointers into the runtime's block (styles, scales, data pool), and state
// points at view. They go stale when the block moves, so callers build them after the last call
// that may grow memory and keep view alive as long as state.
bool MakeFigureDrawingState(RuntimeHeader* rt, int32_t instance, InstanceDrawingView* view,
                            FigureDrawingState* state) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return false;
  *view = InstanceDrawingView{};
  view->id = instance;
  view->rows = r->gridRows;
  view->columns = r->gridCols;
  view->selectionMask = r->selectionMask;
  // Instance style slots: 1 fill, 2 and 3 grid, 4 frame, 5 highlighted
  // frame, 6 legend.
  for (int32_t i = 0; i < kStyleSlotCount; ++i) view->styles[i] = &r->styles[i];
  // The legend slot is set after the loop, which fills the slots index by index; instance style 5
  // is the highlighted frame and has its own field, so the legend takes style 6.
  view->styles[kStyleSlotLegend] = &r->styles[6];
  view->highlightFrameStyle = &r->styles[5];
  view->textEdit = {r->editSubplot, r->editElement, r->editCaret, r->editSelectionEnd};
  view->scales = &r->subplots[0].scale;
  view->plotIds = &r->subplots[0].plotId;
  // Scales and plot ids lie inside the subplot records, so the step from one subplot's value to
  // the next is the size of a whole record, not of the value.
  view->scaleStride = static_cast<int32_t>(sizeof(SubplotRecord));
  view->plotIdStride = static_cast<int32_t>(sizeof(SubplotRecord));
  *state = FigureDrawingState{};
  state->pool = DataPool(rt);
  state->instances = view;
  state->instanceCount = 1;
  state->drawingInstance = rt->drawing.instance;
  state->buildList = DataPool(rt) + rt->drawing.start;
  state->buildCapacity = rt->drawing.capacity;
  state->buildUsed = rt->drawing.used;
  state->currentSubplot = rt->drawing.subplot;
  state->listStamp = rt->listStamp;
  state->dataStamps = rt->dataStamps;
  state->dataStampCount = kKeptDataStamps;
  state->interactiveHighlight = rt->highlight;
  state->gestureSubplot = -1;
  // A gesture's rectangle on outputs that cannot show one live: the zoom
  // band from the press to the pointer (zoom along x: both y 0), or the
  // outline of the active subplot moved by the selection drag.
  const int32_t active = rt->activeSubplot;
  // The active subplot must lie within the present grid as well as the array, since its record is
  // read below. When both gestures are flagged, the zoom band is taken.
  if (active >= 0 && active < kMaxSubplots && active < r->gridRows * r->gridCols &&
      (rt->drag.zoomBandShown != 0 || rt->drag.outlinesShown != 0)) {
    state->gestureSubplot = active;
    state->gestureShown = 1;
    state->gestureMask = rt->drag.mask;
    if (rt->drag.zoomBandShown != 0) {
      std::copy(rt->drag.values, rt->drag.values + 4, state->gestureRect);
    } else {
      // The outer rectangle is ordered x0, x1, y0, y1, but the gesture rectangle x0, y0, x1, y1.
      // An outer rectangle of 0, 4, 1, 3 moved by 0.5, -1 gives 0.5, 0, 4.5, 2.
      const double* o = r->subplots[active].scale.outerRect;
      const double dx = rt->drag.origin[0], dy = rt->drag.origin[1];
      state->gestureRect[0] = o[0] + dx;
      state->gestureRect[1] = o[2] + dy;
      state->gestureRect[2] = o[1] + dx;
      state->gestureRect[3] = o[3] + dy;
    }
  }
  state->subplotHasMouseHandlers = &HasMouseHandlers;
  state->drawSelectionMark = &DrawMark;
  // Error locus maps are computed by the plot commands' drawer.
  state->erlocus = rt->plot->errorLocus;
  state->data = rt;
  state->transferFunction = rt->plot->transferFunction;
  // The callback and its data are chosen by the same test, so that neither callback is handed the
  // data of the other.
  const bool ownStop = rt->host.checkPaintStop != nullptr;
  state->stopPoll = ownStop ? rt->host.checkPaintStop : rt->host.checkAbort;
  state->stopData = ownStop ? rt->host.checkPaintStopData : rt->host.checkAbortData;
  // An animation's frames stand still while its numbers change width.
  state->holdMargins = r->idleState == kIdleOn ? 1 : 0;
  return true;
}

bool GrowFigureScratch(RuntimeHeader** handle, int32_t instance, bool linesFromData) {
  // Growth moves regions that running code holds on to: code that paints
  // (drawnow) draws with the room there is.
  RuntimeHeader* rt = *handle;
  if (rt->handlerRunning != 0 || rt->drawing.instance >= 0 ||
      RuntimeEngine(rt)->interpreterRunning != 0) {
    return false;
  }
  InstanceDrawingView view;
  FigureDrawingState state;
  if (!MakeFigureDrawingState(rt, instance, &view, &state)) return false;
  // The need depends on the instance's lists and is measured against the pool's free space as it
  // is now. Nothing moves when it fits already.
  const int64_t need = FigureScratchBytes(&state, instance, linesFromData);
  double* free = nullptr;
  int64_t freeBytes = 0;
  GetDataPoolFreeSpace(DataPool(rt), &free, &freeBytes);
  if (need <= freeBytes) return true;
  // One growth sized to the need: the pool grows by it beside what it holds.
  (void)NoteGrowthNeed(RuntimeEngine(rt), need / 8 + 1, kErrPlotOverflow);
  // After this the local rt, view and state may point into the old block, so nothing here uses
  // them again; callers read the handle anew.
  return ExpandRuntimeMemory(handle, kErrPlotOverflow);
}

namespace {

int64_t DrawFigures(RuntimeHeader* rt, int32_t instance, bool paper, AxesMemoUse memo) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return 0;
  // The margin passes and the subplots of one shape share their axes'
  // layouts: the memo lives on this paint's frame (a few tens of
  // kilobytes, nothing allocated).
  AxesLayoutMemo layouts;
  // A copy of the target, because the memo lives on this frame: its address must not stay behind
  // in rt->drawTarget once the function returns.
  DrawTarget target = rt->drawTarget;
  if (memo == AxesMemoUse::kWithAxesMemo) target.axesMemo = &layouts;
  double bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
  GetSubplotsBoundingRect(rt, instance, &bx0, &bx1, &by0, &by1);
  double x0 = r->extent[0], x1 = r->extent[1], y0 = r->extent[2], y1 = r->extent[3];
  // The erased span takes in 0 and reaches one extent width past the subplots. Subplots from -1 to
  // 5 in an extent of 0 to 10 erase -1 to 15. For a descending axis the ends swap roles: 5 to 0 in
  // an extent of 10 to 0 erases 15 to 0.
  if (bx1 > bx0) {
    bx0 = std::min(bx0, 0.0);
    bx1 = bx1 + (x1 - x0);
  } else {
    bx1 = std::min(bx1, 0.0);
    bx0 = bx0 + (x0 - x1);
  }
  if (by0 > by1) {
    by1 = std::min(by1, 0.0);
    by0 = by0 + (y0 - y1);
  } else {
    by0 = std::min(by0, 0.0);
    by1 = by1 + (y1 - y0);
  }
  if (target.out != nullptr) OutputEraseRect(target, bx0, bx1, by0, by1);
  InstanceDrawingView view;
  // Initialized here because lackedScratch is read below even when there is no output and nothing
  // fills the state.
  FigureDrawingState state{};
  if (target.out != nullptr && MakeFigureDrawingState(rt, instance, &view, &state)) {
    state.paper = paper ? 1 : 0;
    // Margins and box text are settled before the first list is drawn, since the margins of one
    // subplot depend on the others in the grid. Subplots of a free layout are not aligned.
    if (r->freeLayout == 0) {
      AlignSubplotMargins(&state, instance, target);
      SizeBoxTextOnPage(&state, instance, target);
    }
    // The position is shared by the whole loop: each call takes up the lists where the one before
    // left off, and a false result ends the drawing.
    int64_t position = 0;
    int32_t count = r->gridRows * r->gridCols;
    for (int32_t i = 0; i < count && i < kMaxSubplots; ++i) {
      if (!DrawSubplotDisplayList(&state, instance, &position, 0, target)) break;
    }
  }
  const int64_t lacked = state.lackedScratch * 8;
  if (paper) return lacked;  // the window keeps its marks and its repaint bit
  for (int32_t i = 0; i < kMaxSubplots; ++i) {
    if ((r->selectionMask & (1u << i)) != 0) DrawSubplotSelectionMark(rt, instance, i, true);
  }
  // Cleared after the drawing, because MakeFigureDrawingState reads this flag to pass on the
  // gesture's rectangle.
  rt->drag.zoomBandShown = 0;
  r->flagWord &= ~kInstanceRepaint;
  return lacked;
}

}  // namespace

int64_t DrawInstanceFigures(RuntimeHeader* rt, int32_t instance, AxesMemoUse memo) {
  return DrawFigures(rt, instance, false, memo);
}

void DrawInstanceFiguresOnPaper(RuntimeHeader* rt, int32_t instance, AxesMemoUse memo) {
  (void)DrawFigures(rt, instance, true, memo);
}

void GetCurrentSubplotLimits(RuntimeHeader* rt, int32_t instance, double* x0, double* x1,
                             double* y0, double* y1) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  int32_t c = GetCurrentSubplot(rt, instance);
  if (c >= 0) {
    GetSubplotOuterRect(&r->subplots[c].scale, x0, x1, y0, y1);
  } else if (r->freeLayout != 0) {
    GetSubplotsBoundingRect(rt, instance, x0, x1, y0, y1);
  } else {
    *x0 = r->extent[0];
    *x1 = r->extent[1];
    *y0 = r->extent[2];
    *y1 = r->extent[3];
  }
}

// Gives the subplot the new frame, runs its draw handler to build a list for that frame, and draws
// the list as on paper. Then it puts the layout back and redraws the instance. When the handler
// fails, the drawing is skipped but the layout is still restored.
int DrawCurrentSubplotInto(RuntimeHeader** handle, int32_t instance, double x0, double x1,
                           double y0, double y1) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  // A copy is the figure as printed: without the marks of the interaction
  // (highlighted frames, selection marks, carets, scroll marks).
  int32_t c = GetCurrentSubplot(rt, instance);
  // Without a draw handler no list can be built for the subplot alone, so the lists that exist are
  // painted as a whole.
  if (c < 0 || r->subplots[c].drawHandler < 0) {
    DrawInstanceFiguresOnPaper(rt, instance);
    return 0;
  }
  // Copied by value before the handler runs, as the block that holds it may move.
  const DrawTarget target = rt->drawTarget;
  double ox0, ox1, oy0, oy1;
  GetSubplotOuterRect(&r->subplots[c].scale, &ox0, &ox1, &oy0, &oy1);
  SetSubplotFrame(&r->subplots[c].scale, x0, x1, y0, y1);
  // Drops the instance's lists to make room for the single new one. This is why the function must
  // end with RedrawInstance, which builds the figure again.
  FreeDataPoolBlock(DataPool(rt), instance);
  BeginInstanceDrawing(rt, instance, true);
  SetDrawingSubplot(rt, c);
  int64_t used = rt->drawing.used;
  int rc = AppendSubplotHeader(DataPool(rt) + rt->drawing.start, rt->drawing.capacity, &used, c)
               ? 0
               : kErrExhaustedRsrc;
  if (rc == 0) {
    rt->drawing.used = static_cast<int32_t>(used);
    ResetSubplotAutoLimits(&r->subplots[c].scale, true);
    HandlerCall call;
    call.instance = instance;
    call.descriptor = r->subplots[c].drawHandler;
    call.subplot = c;
    call.kind = Kind(AppRecordKind::kDraw);
    call.name = "draw";
    rc = CallHandler(handle, call);
    // The handler may have grown the block; both pointers are read again before the drawing is
    // closed.
    rt = *handle;
    r = FindInstance(rt, instance);
  }
  // The drawing must be closed before GrowFigureScratch, which refuses to grow while one is open.
  EndInstanceDrawing(rt);
  if (rc == 0 && target.out != nullptr) {
    GrowFigureScratch(handle, instance);
    rt = *handle;
    r = FindInstance(rt, instance);
    InstanceDrawingView view;
    FigureDrawingState state;
    if (MakeFigureDrawingState(rt, instance, &view, &state)) {
      state.paper = 1;
      int64_t position = 0;
      (void)DrawSubplotDisplayList(&state, instance, &position, 0, target);
    }
  }
  // The saved rectangle is needed for a free layout, where the subplot's place is its own; in a
  // grid LayoutSubplots works the frames out again.
  if (r->freeLayout != 0) SetSubplotFrame(&r->subplots[c].scale, ox0, ox1, oy0, oy1);
  LayoutSubplots(r);
  (void)RedrawInstance(handle, instance);
  return 0;
}

}  // namespace qel
