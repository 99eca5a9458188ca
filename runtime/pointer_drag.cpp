// The drag step of every pointer gesture.
#include "runtime/pointer_drag.h"

#include <cmath>
#include <cstdint>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "render/camera.h"
#include "render/graphics_output.h"
#include "render/hit_finding.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
#include "render/zoom_pan.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/layout_variables.h"
#include "runtime/library_call_context.h"
#include "runtime/name_table.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"

namespace qel {

namespace {

// Either flag alone ends a zoom-x gesture: OnFigureMouseDrag then clears the active subplot and
// returns kResultNothingDone.
constexpr uint32_t kScaleNoZoomX = kScaleEqual | kScalePixel;
// Two independent bits of plotFlags give the four corners: both set is top left, neither is bottom
// right.
constexpr uint32_t kLegendLeft = 0x40000;
constexpr uint32_t kLegendTop = 0x80000;
// What a dragged element carries into the subplot it is dropped in: x, y,
// x0, y0, element id, index and point.
constexpr uint32_t kCarriedBits = 0x381B;

// The null test must come first, since OutputShowsSelection is asked about the same target. Drag
// steps use the answer to choose their result: 0 when the marks are drawn directly, kResultRepaint
// when the caller has to repaint.
bool HasSelectionRect(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr && OutputShowsSelection(rt->drawTarget);
}

void SelectionRect(RuntimeHeader* rt, double x0, double y0, double x1, double y1, bool show) {
  // Called only when the output has a selectionRect slot: no fallback draws.
  OutputSelectionMark(rt->drawTarget, x0, y0, x1, y1, show,
                      DefaultPlotStyle());
}

// hit.id counts as an element only while this bit is set; CarryDragAcross passes -1 in its place
// otherwise.
bool ElementHit(const EventContext& e) { return (e.hit.validMask & kEventElementId) != 0; }

// The drag's mask plus the grabbed subplot, cut to the subplots that exist. With n = 3, mask
// 0b1010 and s = 0 the union 0b1011 becomes 0b011. The test for n >= 32 is needed because shifting
// a 32-bit value by 32 is undefined.
uint32_t GroupOf(const DragState& drag, const InstanceRecord* r, int32_t s) {
  const int32_t n = SubplotCountOf(r);
  const uint32_t existing = n >= 32 ? ~0u : (1u << n) - 1;
  return (drag.mask | (1u << s)) & existing;
}

// v rounded to a multiple of the step; v itself without a usable step.
double Snap(double v, double step) {
  // Written as !(step > 0) so that a NaN step is caught along with zero and negative ones. For v =
  // 13 and step 5, floor(2.6 + 0.5) * 5 gives 15; a value halfway between two multiples goes to
  // the upper one.
  if (!(step > 0) || !std::isfinite(step)) return v;
  return std::floor(v / step + 0.5) * step;
}

// Actions 8 to 12 on one subplot's camera: (x, y) the pointer, (sx, sy)
// the previous pointer; the forward dolly keeps its last radius in the drag
// state.
void MoveCamera(DragState* drag, SubplotScale* s, int32_t action, double x, double y, double sx,
                double sy, bool shift) {
  const double cx = (s->frame[0] + s->frame[1]) / 2;
  const double cy = (s->frame[2] + s->frame[3]) / 2;
  double a = (x - sx) * kPi / 2;
  double b = (y - sy) * kPi / 2;
  if (!(s->charHeight < 0)) b = -b;  // screen y runs downward
  NormalizeByHalfRange(*s, &a, &b);
  switch (action) {
    case kActionOrbit: OrbitCamera(s, -a, b); break;
    case kActionPanTilt:
      // The pan per unit of movement shrinks as the zoom grows, 0.03 at zoom 2, and the test keeps
      // a zoom of zero out of the division.
      if (s->zoom != 0) PanCamera(s, 0.06 / s->zoom * a, -0.06 / s->zoom * b);
      break;
    case kActionRoll:
      // The roll is the angle the pointer swept around the frame's centre: its direction from the
      // centre now, less its direction at the previous step.
      RollCamera(s, std::atan2(y - cy, x - cx) - std::atan2(sy - cy, sx - cx));
      break;
    case kActionDollyLateral:
      MoveCameraInView(s, sx - x, s->charHeight < 0 ? sy - y : y - sy, 0, false);
      break;
    case kActionDollyForward: {
      const double r = std::hypot(x - cx, y - cy);
      const double diagonal = std::hypot(s->frame[1] - s->frame[0], s->frame[3] - s->frame[2]);
      const double distance = GetCameraDistance(s);
      if (diagonal > 0 && distance > 0 && std::isfinite(distance)) {
        // The step follows the change in the pointer's distance from the centre, not its
        // direction. From radius 100 to 120 on a diagonal of 500 with values[0] = 1, it is 0.08 *
        // axisScale / distance; moving inward makes it negative.
        const double forward = (r - drag->values[1]) * 2 * drag->values[0] *
                               s->axisScale[kMapX] / distance / diagonal;
        MoveCameraInView(s, 0, 0, forward, shift);
      }
      // Stored even when the guard above skipped the movement, so the next step measures from this
      // pointer and does not jump.
      drag->values[1] = r;
      break;
    }
    default: break;
  }
}

// A drag on a legend: the legend moves to the frame's corner the pointer
// (with the grab's offset) lies nearest to. 0 when it is there already.
int MoveLegendToCorner(SubplotScale* scale, const EventContext& e, double x, double y) {
  const double rx = x + e.hit.dx, ry = y + e.hit.dy;
  const bool left = rx < (scale->frame[0] + scale->frame[1]) / 2;
  // The comparison with the middle is inverted when the frame's y values ascend. With frame[2] =
  // 400, frame[3] = 100 and ry = 150, the point is above the middle and top is true; with 100 and
  // 400 the same ry lies near frame[2], and top is false.
  const bool top = (ry < (scale->frame[2] + scale->frame[3]) / 2) !=
                   (scale->frame[2] < scale->frame[3]);
  if (left == ((scale->plotFlags & kLegendLeft) != 0) &&
      top == ((scale->plotFlags & kLegendTop) != 0)) {
    return 0;
  }
  SetSubplotFlags(scale, (left ? kLegendLeft : 0) | (top ? kLegendTop : 0),
                  kLegendLeft | kLegendTop);
  return kResultRepaint;
}

// An instance of plain code: its code runs again and reads the event
// variables, located before and after.
int RedrawForPointer(RuntimeHeader** handle, int32_t instance, InstanceRecord* r,
                     const SubplotPointer& at) {
  RuntimeHeader* rt = *handle;
  LocateEventSubplot(rt, instance, at, &rt->eventContext, nullptr);
  r->pointerRedraw = 1;
  int rc = RedrawInstance(handle, instance);
  rt = *handle;
  // The code that just ran can have removed the instance, so the lookup overrides the redraw's
  // result, and r must not be used from here on.
  if (FindInstance(rt, instance) == nullptr) rc = kErrNonexistentInstance;
  if (rc != 0 && rc != kResultRepaint) {
    rt->activeSubplot = -1;
    return rc;
  }
  (void)HitTestEventSubplot(rt, instance, at, &rt->eventContext);
  // Repeated after the redraw and the hit test, so the event's position and data coordinates match
  // the scale as it is now drawn.
  LocateEventSubplot(rt, instance, at, &rt->eventContext, nullptr);
  return kResultRepaint;
}

// A pointer dragged out of subplot *s onto subplot t whose element takes
// it: dragout runs on *s, then dragin on t with the carried bits of the
// event, one undo level for both; the drag goes on in t when dragin
// succeeds. Not 0 when the drag stops (with no active subplot).
int CarryDragAcross(RuntimeHeader** handle, int32_t instance, int32_t* s, double x, double y,
                    bool shift, InstanceRecord** record) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = *record;
  const EventContext& e = rt->eventContext;
  const int32_t t = FindSubplotAt(r, x, y, false);
  // The hit test in t writes into this copy. The live event must stay that of *s, because dragout
  // still has to read it, and it also stays intact when one of the conditions below fails.
  EventContext fresh = e;
  // The order of the tests matters: t must be a valid other subplot before its record is indexed,
  // and its handlers must be refreshed before the dragin position is read. If one fails, the
  // result is 0 and the drag simply goes on in *s.
  if (!(t >= 0 && t != *s &&
        RefreshSubplotHandlers(rt, instance, t, ElementHit(e) ? e.hit.id : -1, false,
                               nullptr) == 0 &&
        r->subplots[t].mouseHandlers[kHandlerDragIn] >= 0 &&
        HitTestEventSubplot(rt, instance, {.subplot = t, .x = x, .y = y, .shift = shift},
                            &fresh))) {
    return 0;
  }
  // Read before dragout runs, because a handler may move the block and leave r pointing at old
  // memory.
  const int32_t dragin = r->subplots[t].mouseHandlers[kHandlerDragIn];
  (void)DropUndoLevel(RuntimeStore(rt), instance);
  int rc = RunPointerHandler(handle, instance, *s, r->subplots[*s].mouseHandlers[kHandlerDragOut],
                             AppRecordKind::kDragOut, false, "dragout");
  rt = *handle;
  if (rc != 0) {
    (void)RedrawInstance(handle, instance);
    (*handle)->activeSubplot = -1;
    return rc;
  }
  // A dragout that requests cancellation keeps the element where it is: dragin is not run, *s is
  // unchanged, and the dropped undo level is replaced by a new one.
  if (rt->cancelRequested == 0) {
    const EventContext saved = rt->eventContext;
    // Bits inside kCarriedBits come from the old event and the others from the hit test in t: 0x1
    // is carried, 0x4 is not. The fields copied below must stay in step with these bits.
    fresh.hit.validMask =
        (fresh.hit.validMask & ~kCarriedBits) | (saved.hit.validMask & kCarriedBits);
    fresh.hit.x = saved.hit.x;
    fresh.hit.y = saved.hit.y;
    fresh.hit.x0 = saved.hit.x0;
    fresh.hit.y0 = saved.hit.y0;
    fresh.hit.id = saved.hit.id;
    fresh.hit.nb = saved.hit.nb;
    fresh.hit.ix = saved.hit.ix;
    rt->eventContext = fresh;
    rc = RunPointerHandler(handle, instance, t, dragin, AppRecordKind::kDragIn, false, "dragin");
    rt = *handle;
    const int pushed = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerCarry);
    if (rc == 0) {
      rt->activeSubplot = t;
      *s = t;
    } else {
      // A failed dragin puts the old event back and leaves activeSubplot alone, so the drag
      // continues in the subplot it came from.
      rt->eventContext = saved;
    }
    // From here rc reports the undo push alone; how dragin ended has already been handled by the
    // choice of subplot and event.
    rc = pushed;
  } else {
    rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerCarry);
  }
  if (rc != 0) {
    rt->activeSubplot = -1;
    return rc;
  }
  *record = FindInstance(rt, instance);
  if (*record == nullptr) {
    rt->activeSubplot = -1;
    return kErrNonexistentInstance;
  }
  return 0;
}

// Action 1: the element under the application's control.
int DragManipulate(RuntimeHeader** handle, int32_t instance, int32_t s, double x, double y,
                   bool shift) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  // Valid only until something runs that may move the block. The branches that use scale return
  // before any handler or redraw is called.
  SubplotScale* scale = &r->subplots[s].scale;
  EventContext& e = rt->eventContext;
  const SubplotPointer at{.subplot = s, .x = x, .y = y, .shift = shift};

  // Without a scale and with no element grabbed, the drag scrolls the content by the distance from
  // hit.pixelY, held between 0 and limitMax. On a descending frame with pixelY = 50 and a limit of
  // 200, y = 80 gives 30, y = 400 gives 200 and y = 20 gives 0. The last test also turns NaN into
  // 0.
  if (scale->scaled == 0 && scale->axisMode[kAxisY] != 0 && !ElementHit(e)) {
    double offset = scale->frame[3] <= scale->frame[2] ? y - e.hit.pixelY : e.hit.pixelY - y;
    if (offset > scale->limitMax[kAxisY]) offset = scale->limitMax[kAxisY];
    if (!(offset > 0)) offset = 0;
    scale->axisOffset[kMapY] = offset;
    return kResultRepaint;
  }
  if ((e.hit.validMask & kEventOnLegend) != 0) return MoveLegendToCorner(scale, e, x, y);
  if (IsPlainCodeInstance(rt, instance)) return RedrawForPointer(handle, instance, r, at);

  bool clamped = false;
  LocateEventSubplot(rt, instance, at, &e, &clamped);
  int rc = 0;
  if (clamped && r->subplots[s].mouseHandlers[kHandlerDragOut] >= 0) {
    // s and r are passed by address: after a successful dragin s is the new subplot, so the
    // mousedrag handlers looked up below are those of the subplot that took the element.
    rc = CarryDragAcross(handle, instance, &s, x, y, shift, &r);
    rt = *handle;
    if (rc != 0) return rc;
  }

  if ((rt->eventContext.hit.validMask & kEventControlChanged) == 0) {
    rc = RunDragHandlers(handle, instance, s, r->subplots[s].mouseHandlers[kHandlerMouseDrag],
                         r->subplots[s].mouseHandlers[kHandlerMouseDragCont]);
    rt = *handle;
  }
  if (rc == 0 || rc == kResultRepaint) return kResultRepaint;
  rt->activeSubplot = -1;
  return rc;
}

// Actions 2 and 3: the rubber band of each subplot of the group, drawn
// through selectionRect (hide the old, show the new).
int DragZoomBand(RuntimeHeader* rt, int32_t instance, int32_t s, double x, double y,
                 bool alongX) {
  InstanceRecord* r = FindInstance(rt, instance);
  DragState& drag = rt->drag;
  const SubplotScale* from = &r->subplots[s].scale;
  (void)ClampToSubplotFrame(from, &x, &y);
  const bool shown = HasSelectionRect(rt);
  const uint32_t group = GroupOf(drag, r, s);
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((group & (1u << i)) == 0) continue;
    const SubplotScale* to = &r->subplots[i].scale;
    // The drag state holds the band in the grabbed subplot's pixels: the start in values[0] and
    // [1], the previous pointer in [2] and [3]. Each member of the group gets its own translated
    // copy, and the state itself is not changed inside the loop.
    double sx = drag.values[0], sy = drag.values[1];
    double cx = drag.values[2], cy = drag.values[3];
    double nx = x, ny = y;
    // A zoom along x translates the x positions alone; the band always spans the full height of
    // the target's own frame.
    if (alongX) {
      TranslateBetweenSubplots(from, to, &sx, nullptr);
      TranslateBetweenSubplots(from, to, &cx, nullptr);
      TranslateBetweenSubplots(from, to, &nx, nullptr);
      sy = to->frame[2];
      cy = ny = to->frame[3];
    } else {
      TranslateBetweenSubplots(from, to, &sx, &sy);
      TranslateBetweenSubplots(from, to, &cx, &cy);
      TranslateBetweenSubplots(from, to, &nx, &ny);
    }
    if (!shown) continue;
    // The first step has no earlier band to hide. Later steps must hide with the previous
    // pointer's coordinates before showing the new band.
    if (drag.zoomBandShown != 0) SelectionRect(rt, sx, sy, cx, cy, false);
    SelectionRect(rt, sx, sy, nx, ny, true);
  }
  drag.zoomBandShown = 1;
  drag.values[2] = x;
  if (alongX) {
    drag.values[1] = drag.values[3] = 0;
  } else {
    drag.values[3] = y;
  }
  return shown ? 0 : kResultRepaint;
}

// Action 4: every subplot of the group follows the pointer.
int DragPan(RuntimeHeader** handle, int32_t instance, int32_t s, double x, double y, bool shift) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  (void)ClampToSubplotFrame(&r->subplots[s].scale, &x, &y);
  const bool threeD = r->subplots[s].scale.is3D != 0;
  // Taken before the loop and replaced after it, so all members of the group move by the same
  // step. The pointer is clamped first, so movement beyond the frame's edge adds nothing.
  const double sx = rt->drag.values[0], sy = rt->drag.values[1];
  const uint32_t group = GroupOf(rt->drag, r, s);
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((group & (1u << i)) == 0) continue;
    SubplotScale* to = &r->subplots[i].scale;
    if (threeD) {
      MoveCamera(&rt->drag, to, shift ? kActionRoll : kActionOrbit, x, y, sx, sy, shift);
    } else if (shift) {
      PanSubplotX(to, x - sx, y - sy);
    } else {
      PanSubplot(to, x - sx, y - sy);
    }
  }
  rt->drag.values[0] = x;
  rt->drag.values[1] = y;
  (void)RedrawInstance(handle, instance);
  return kResultRepaint;
}

// Action 5 in a grid: outlines while the pointer stays in a cell, the plots
// moved when it enters another.
int DragGridSelection(RuntimeHeader** handle, int32_t instance, double x, double y, bool shift) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  const int32_t active = rt->activeSubplot;
  int32_t t = FindSubplotAt(r, x, y, true);
  // Outside all cells the starting cell is the target, which gives a shift of zero and brings the
  // plots back to where the press found them.
  if (t < 0) t = active;
  const double sx = rt->drag.values[0], sy = rt->drag.values[1];
  if (t == rt->drag.index) {
    rt->drag.values[2] = x;
    rt->drag.values[3] = y;
    if (x != sx || y != sy) {
      DrawSelectionOutlines(rt, instance, x - sx, y - sy, true);
      rt->drag.outlinesShown = 1;
      rt->drag.origin[0] = x - sx;
      rt->drag.origin[1] = y - sy;
    }
    return HasSelectionRect(rt) ? 0 : kResultRepaint;
  }
  const int32_t rows = r->gridRows, cols = r->gridCols;
  // The shift is counted from the cell of the press, not from the last cell entered: activeSubplot
  // and drag.mask stay fixed during the gesture, while drag.index records where the plots are now.
  int32_t dc = t % cols - active % cols;
  int32_t dr = t / cols - active / cols;
  const uint32_t mask = rt->drag.mask;
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const int32_t row = i / cols, col = i % cols;
    // The shift is cut until every selected cell stays inside the grid. With three columns, cells
    // 0 and 1 selected and dc = 2, cell 1 would reach column 3, so dc becomes 1 and the plots land
    // in columns 1 and 2.
    if (col + dc > cols - 1) dc = cols - 1 - col;
    if (col + dc < 0) dc = -col;
    if (row + dr > rows - 1) dr = rows - 1 - row;
    if (row + dr < 0) dr = -row;
  }
  t = active + dc + dr * cols;
  uint32_t moved = 0;
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((mask & (1u << i)) != 0) moved |= 1u << ((i / cols + dr) * cols + i % cols + dc);
  }
  // The visible selection follows the plots, while drag.mask keeps the cells of the press, from
  // which the next shift is counted again.
  r->selectionMask = moved;
  MoveSelectedPlots(rt, instance, mask, dc, dr, shift);
  r = FindInstance(rt, instance);
  LayoutSubplots(r);
  (void)DrawInstanceHandlers(handle, instance);
  rt = *handle;
  rt->drag.index = t;
  rt->drag.values[2] = rt->drag.values[0];
  rt->drag.values[3] = rt->drag.values[1];
  rt->drag.outlinesShown = 0;
  return kResultRepaint;
}

// Action 5 in the free layout: the selected subplots move, or with a corner
// grabbed resize, their edges on the output's spacing.
int DragFreeSelection(RuntimeHeader** handle, int32_t instance, double x, double y) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  const double gx = rt->drawTarget.out->layoutUnitX;
  const double gy = rt->drawTarget.out->layoutUnitY;
  const int32_t corner = rt->drag.state;
  const bool resizing = corner > 0;
  const double cx = rt->drag.values[2], cy = rt->drag.values[3];
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((rt->drag.mask & (1u << i)) == 0) continue;
    SubplotScale* s = &r->subplots[i].scale;
    double x0, x1, y0, y1, mw, mh;
    GetSubplotOuterRect(s, &x0, &x1, &y0, &y1);
    GetSubplotMarginSize(s, &mw, &mh);
    const bool ascending = IsFrameYAscending(s);
    if (corner == 0 || corner == 1 || corner == 3) {
      // The pointer is adjusted, not just the edge, so both edges of a moved subplot shift
      // equally. With x0 = 100, cx = 50, x = 63 and gx = 10, the edge 113 snaps to 110, x becomes
      // 60, and x0 and x1 each move by 10. A later subplot in the loop starts from this adjusted
      // pointer.
      x = Snap(x0 + x - cx, gx) - x0 + cx;
      if (resizing && x0 + x - cx > x1 - mw) x = x1 - mw - x0 + cx;
      x0 += x - cx;
    }
    if (corner == 0 || corner == 2 || corner == 4) {
      if (resizing) {
        // For the far edge the size is snapped, not the position. A width of 200 dragged by 13 on
        // a spacing of 10 becomes 210. The next line then keeps the width at the margin size or
        // more.
        x = Snap(x1 - x0 + x - cx, gx) - (x1 - x0) + cx;
        if (x1 + x - cx < x0 + mw) x = x0 + mw - x1 + cx;
      }
      x1 += x - cx;
    }
    if (corner == 0 || corner == 1 || corner == 2) {
      y = Snap(y0 + y - cy, gy) - y0 + cy;
      if (resizing) {
        const double edge = y0 + y - cy;
        // The limit depends on the y direction. On a descending frame with y0 = 400, y1 = 100 and
        // mh = 50 the edge stops at 150; on an ascending one it stops at y1 - mh.
        if (!ascending && edge < y1 + mh) y = y1 + mh - y0 + cy;
        if (ascending && edge > y1 - mh) y = y1 - mh - y0 + cy;
      }
      y0 += y - cy;
    }
    if (corner == 0 || corner == 3 || corner == 4) {
      if (resizing) {
        y = Snap(y1 - y0 + y - cy, gy) - (y1 - y0) + cy;
        const double edge = y1 + y - cy;
        if (!ascending && edge > y0 - mh) y = y0 - mh - y1 + cy;
        if (ascending && edge < y0 + mh) y = y0 + mh - y1 + cy;
      }
      y1 += y - cy;
    }
    SetSubplotFrame(s, x0, x1, y0, y1);
  }
  // Storing the adjusted pointer keeps the remainder that snapping cut off. After 63 became 60, a
  // pointer at 66 counts as 6 and takes the edge from 110 to 120; measured from 63 it would count
  // as 3 and stay at 110.
  rt->drag.values[2] = x;
  rt->drag.values[3] = y;
  if (resizing) (void)RedrawInstance(handle, instance);
  return kResultRepaint;
}

int DragSelection(RuntimeHeader** handle, int32_t instance, double x, double y, bool shift) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if ((r->uiFlags & kUiNoSubplotDrag) != 0) return 0;
  // Must precede the erasing below: an unmoved pointer leaves the outlines standing.
  if (x == rt->drag.values[2] && y == rt->drag.values[3]) return 0;
  if (rt->drag.outlinesShown != 0) {
    // The outlines are hidden with the offset they were drawn with, so this has to happen before
    // either layout branch stores a new pointer.
    DrawSelectionOutlines(rt, instance, rt->drag.values[2] - rt->drag.values[0],
                          rt->drag.values[3] - rt->drag.values[1], false);
  }
  rt->drag.outlinesShown = 0;
  if (r->freeLayout == 0) return DragGridSelection(handle, instance, x, y, shift);
  return DragFreeSelection(handle, instance, x, y);
}

// A real matrix on the value stack: its numbers row by row; false for
// another value.
bool StackMatrix(EngineContext* ctx, int32_t depth, const double** data, int64_t* count,
                 int32_t* columns) {
  int32_t rows = 0, cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  // The outputs are written only on success, so a caller must not rely on them after false. The
  // product of rows and columns is formed in 64 bits so that it cannot overflow.
  if (GetRealMatrix(ctx, depth, &rows, &cols, &re, &im) != 0 || rows < 0 || cols < 0) {
    return false;
  }
  *data = re;
  *count = int64_t{rows} * cols;
  *columns = cols;
  return true;
}

// Checked before a double is cast to an integer, because casting NaN, infinity or an out-of-range
// value is undefined.
bool IsWholeIn(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi;
}

// Row and column are tested separately because a flat index would wrap: with three columns, row 0
// column 3 has the same index as row 1 column 0.
bool InGrid(int32_t row, int32_t col, int32_t rows, int32_t cols) {
  return row >= 0 && row < rows && col >= 0 && col < cols;
}

}  // namespace

void DrawSelectionOutlines(RuntimeHeader* rt, int32_t instance, double dx, double dy, bool show) {
  if (!HasSelectionRect(rt)) return;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((rt->drag.mask & (1u << i)) == 0) continue;
    // outerRect is ordered x0, x1, y0, y1, while the mark takes its corners as x, y pairs, hence
    // the indices 0, 2, 1, 3.
    const double* o = r->subplots[i].scale.outerRect;
    SelectionRect(rt, o[0] + dx, o[2] + dy, o[1] + dx, o[3] + dy, show);
  }
}

void MoveSelectedPlots(RuntimeHeader* rt, int32_t instance, uint32_t mask, int32_t dc,
                       int32_t dr, bool copy) {
  InstanceRecord* r = FindInstance(rt, instance);
  // A shift by the grid's size or more leaves no moved cell inside it.
  if (r == nullptr || dc <= -kMaxSubplots || dc >= kMaxSubplots || dr <= -kMaxSubplots ||
      dr >= kMaxSubplots) {
    return;
  }
  EngineContext* ctx = RuntimeEngine(rt);
  // Copies of the layout variables of the press: the moves below rewrite
  // the parameters, so every cell reads its source from the copies.
  if (PushStoredVariable(rt, instance, 0, kVarLayout) != 0) return;
  if (PushStoredVariable(rt, instance, 0, kVar3d) != 0) {
    DropValues(ctx, 0, 1);
    return;
  }
  int32_t pushed = 2;
  bool params = false;
  if (PushStoredVariable(rt, instance, 1, kVarParams) == 0) {
    int32_t elements = 0;
    // A parameter value that is not a list is dropped again, and the subplots then keep their
    // present parameters.
    if (GetListElements(ctx, 0, &elements, nullptr) == 0) {
      params = true;
      pushed = 3;
    } else {
      DropValues(ctx, 0, 1);
    }
  }
  // Depth counts from the top of the stack. With the parameters pushed, the layout is at 2 and the
  // cameras at 1; without them, at 1 and 0.
  const int32_t layoutDepth = pushed - 1, cameraDepth = pushed - 2;

  // Every read of "_pl" stays inside the value: its size is checked against
  // the grid before any cell is touched.
  const double* pl = nullptr;
  int64_t n = 0;
  int32_t columns = 0;
  const int32_t rows = r->gridRows, cols = r->gridCols;
  const int32_t count = SubplotCountOf(r);
  bool valid = StackMatrix(ctx, layoutDepth, &pl, &n, &columns) && n >= 2 && count >= 1 &&
               count == int64_t{rows} * cols && IsWholeIn(pl[0], rows, rows) &&
               IsWholeIn(pl[1], cols, cols);
  // After the two grid sizes the value holds one group of numbers per cell, and the total length
  // tells which group size applies. The check below accepts a longer value but refuses one too
  // short for all cells.
  const int64_t stride = valid && n - 2 == int64_t{kLayoutFreeValues} * count
                             ? kLayoutFreeValues
                             : kLayoutGridValues;
  valid = valid && 2 + stride * count <= n;

  int32_t scan = 0;
  for (int32_t cell = 0; valid && cell < count; ++cell) {
    const int32_t o = cell / cols, l = cell % cols;
    int32_t source = cell;
    // Each target cell looks back by the shift for its source. In one row of three with cell 0
    // moved by two, cell 2 reads cell 0, cell 1 keeps its own plot, and the vacated cell 0 takes
    // the displaced plot 2. With copy set, cell 0 keeps its plot as well.
    if (InGrid(o - dr, l - dc, rows, cols) && (mask & (1u << ((o - dr) * cols + l - dc))) != 0) {
      source = (o - dr) * cols + l - dc;
    } else if (!copy && (mask & (1u << cell)) != 0) {
      // The cell's plot moved away: it takes the next plot that a moved one
      // displaced.
      for (int32_t p = scan; p < count; ++p) {
        const int32_t sr = p / cols - dr, sc = p % cols - dc;
        if ((mask & (1u << p)) == 0 && InGrid(sr, sc, rows, cols) &&
            (mask & (1u << (sr * cols + sc))) != 0) {
          source = p;
          // The search resumes after the plot just taken, so two vacated cells cannot receive the
          // same one.
          scan = p + 1;
          break;
        }
      }
    }
    // The copies stay where they are, but re-read them after the calls
    // that use the stack above them.
    const double* camera = nullptr;
    int64_t cameraCount = 0;
    int32_t cameraColumns = 0;
    if (!StackMatrix(ctx, layoutDepth, &pl, &n, &columns)) break;
    const double* e = pl + 2 + stride * source;
    const int32_t plotId = IsWholeIn(e[0], -3, 2147483647.0) ? static_cast<int32_t>(e[0])
                                                             : kPlotUnmatched;
    (void)AssignSubplotPlot(rt, instance, o, l, plotId, false);
    r = FindInstance(rt, instance);
    if (!StackMatrix(ctx, layoutDepth, &pl, &n, &columns)) break;
    e = pl + 2 + stride * source;
    SubplotScale* s = &r->subplots[cell].scale;
    ApplyLayoutOptionWord(s, IsWholeIn(e[1], 0, 4294967295.0) ? static_cast<uint32_t>(e[1]) : 0);
    MarkSubplotGridChosen(s);
    SetSubplotScaleChosen(s, true);
    SetSubplotLimits(s, e[2], e[3], e[4], e[5]);
    if (stride == kLayoutFreeValues) SetSubplotFrame(s, e[6], e[7], e[8], e[9]);
    if (StackMatrix(ctx, cameraDepth, &camera, &cameraCount, &cameraColumns) &&
        cameraColumns == kCameraColumns) {
      for (int64_t k = 0; k + kCameraColumns <= cameraCount; k += kCameraColumns) {
        // Camera rows start with a cell number, matched against the source and not the target, so
        // the view travels with its plot.
        if (camera[k] == source) {
          ApplyCameraRow(s, camera + k);
          break;
        }
      }
    }
    // Cells count from 0 and the list's elements from 1, so cell 0 reads element 1.
    if (params && PushListElement(ctx, 0, source + 1) == 0) {
      (void)StoreSubplotParam(rt, instance, cell);
    }
  }
  // The early breaks also end here, so the two or three copies are removed on each path that got
  // this far.
  DropValues(ctx, 0, pushed);
}

int OnFigureMouseDrag(RuntimeHeader** handle, int32_t instance, double x, double y, bool shift) {
  // Runs before anything is read from the block, which the handler may move. An error from it ends
  // the gesture; a repaint result lets the drag go on.
  int idle = RunIdleHandler(handle, instance, false);
  RuntimeHeader* rt = *handle;
  if (idle != 0 && idle != kResultRepaint) {
    rt->activeSubplot = -1;
    return idle;
  }
  if (rt->activeSubplot < 0) return kResultNothingDone;
  // Tested after the active subplot, so a move without a gesture does not restart the interval.
  if (IsPointerMoveTooSoon(rt)) return kResultEventDropped;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) {
    rt->activeSubplot = -1;
    return kErrNonexistentInstance;
  }
  if (r->editSubplot >= 0) return idle;
  const int32_t s = rt->activeSubplot;
  // Handlers can change the layout during a drag, so the stored index is checked again before it
  // is used.
  if (s >= SubplotCountOf(r)) {
    rt->activeSubplot = -1;
    return kResultNothingDone;
  }
  SubplotScale* scale = &r->subplots[s].scale;
  // Worked out anew on each move, so pressing or releasing Shift in mid-gesture can change what
  // the drag does.
  const int32_t action = GetSubplotAction(rt, shift, &r->subplots[s]);
  switch (action) {
    case kActionManipulate: return DragManipulate(handle, instance, s, x, y, shift);
    case kActionZoom:
      if (scale->is3D == 0 && !shift) return DragZoomBand(rt, instance, s, x, y, false);
      // With Shift held or in 3-D no band is drawn; the pointer is just stored as the new start.
      rt->drag.values[0] = x;
      rt->drag.values[1] = y;
      return 0;
    case kActionZoomX:
      if ((scale->scaleFlags & kScaleNoZoomX) != 0) {
        rt->activeSubplot = -1;
        return kResultNothingDone;
      }
      if (!shift) return DragZoomBand(rt, instance, s, x, y, true);
      rt->drag.values[0] = x;
      return 0;
    case kActionDrag: return DragPan(handle, instance, s, x, y, shift);
    case kActionSelect: return DragSelection(handle, instance, x, y, shift);
    case kActionOrbit:
    case kActionPanTilt:
    case kActionRoll:
    case kActionDollyLateral:
    case kActionDollyForward:
      MoveCamera(&rt->drag, scale, action, x, y, rt->drag.values[0], rt->drag.values[1], shift);
      // The forward dolly keeps its factor and last radius in these two slots, and storing the
      // pointer here would destroy both.
      if (action != kActionDollyForward) {
        rt->drag.values[0] = x;
        rt->drag.values[1] = y;
      }
      (void)RedrawInstance(handle, instance);
      return kResultRepaint;
    default:
      rt->activeSubplot = -1;
      return kResultNothingDone;
  }
}

}  // namespace qel
