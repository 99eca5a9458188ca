// Pointer events in a figure: press, release, hover, wheel and cursor.
#include "runtime/pointer_dispatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/value/error_codes.h"
#include "render/camera.h"
#include "render/hit_finding.h"
#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"
#include "render/zoom_pan.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/figure_painting.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/pointer_drag.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/text_field_edit.h"
#include "runtime/value_store.h"

namespace qel {

namespace {

// Either bit rules out a zoom along x alone. A zoom along both axes is ruled out by kScalePixel
// only, so a subplot with kScaleEqual can still zoom as a whole.
constexpr uint32_t kScaleNoZoomX = kScaleEqual | kScalePixel;  // never zoomed along x
// Compared with <= on both axes, so the grab area is a square that runs from 3 pixels before the
// corner to 3 pixels after it.
constexpr double kCornerReach = 3;       // pixels around a resize corner

// Status texts of the effective actions in modes other than manipulate.
struct StatusText {
  int32_t action;
  const char* text;
};
// Searched from the top by StatusTextOf, one row per action. kActionZoomText has no row of its own
// because StatusTextOf maps it to kActionZoom first.
constexpr StatusText kStatusTexts[] = {
    {kActionZoom, "Zoom (hold down the Shift key to zoom out)"},
    {kActionZoomX, "Zoom along x axis (hold down the Shift key to zoom out)"},
    {kActionDrag, "Drag (hold down the Shift key to drag along x axis)"},
    {kActionSelect, "Select (hold down the Shift key for multiple selection)"},
    {kActionCloserText, "Move closer (hold down the Shift key to move away)"},
    {kActionOrbit, "Orbit around target"},
    {kActionPanTilt, "Pan and tilt camera"},
    {kActionRoll, "Roll camera around view axis"},
    {kActionDollyLateral, "Make camera dolly laterally"},
    {kActionDollyForward, "Make camera dolly forward"},
};
constexpr const char kResizeText[] = "Resize";
constexpr const char kDollyFixedText[] = "Make camera dolly forward (fixed target)";

// Tested at the release of a select gesture: an output that shows the selection itself needs no
// repaint there. Without an output the answer is false, so the release asks for one.
bool HasSelectionRect(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr && OutputShowsSelection(rt->drawTarget);
}

double HitTolerance(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr ? rt->drawTarget.out->hitTolerance : 0;
}

// The ends may come in either order, as a frame's y range can run up or down. The smaller end
// belongs to the range and the larger does not: 10..20 and 20..10 both accept 10 and refuse 20.
// Two rectangles that share an edge therefore never both claim a point on it, and an empty range
// accepts nothing.
bool InHalfOpen(double v, double a, double b) { return (a <= v && v < b) || (b <= v && v < a); }

// The mask bit decides whether hit.id means anything. Callers pass -1 as the element id when it is
// clear.
bool ElementHit(const EventContext& e) { return (e.hit.validMask & kEventElementId) != 0; }

// Null when the instance is gone or its grid no longer has this index. The pointer leads into the
// instance's record, so look it up again after a handler or a redraw has run instead of keeping
// the old one.
SubplotRecord* Subplot(RuntimeHeader* rt, int32_t instance, int32_t index) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || index < 0 || index >= SubplotCountOf(r)) return nullptr;
  return &r->subplots[index];
}

// The zoom guards of a press in zoom mode (and of its cursor and status
// text).
bool ZoomAllowed(SubplotScale* s, int32_t action, bool shift) {
  // The second argument of both checks is true for zooming in, which is a press without Shift.
  if (action == kActionZoomX) {
    return (s->scaleFlags & kScaleNoZoomX) == 0 && CanZoomSubplotX(s, !shift);
  }
  return (s->scaleFlags & kScalePixel) == 0 && CheckSubplotLimits(s, !shift);
}

// Step 8 of the press: which other subplots the gesture carries along.
void ChooseGestureGroup(RuntimeHeader* rt, int32_t instance, int32_t s, int32_t action,
                        bool shift) {
  // Leaves in drag.mask one bit per subplot that follows the gesture; the pressed subplot need not
  // be among them. The masks have 32 bits, so the shifts rely on kMaxSubplots being no more than
  // 32.
  InstanceRecord* r = FindInstance(rt, instance);
  if (r->selectionMask == 0) {
    rt->drag.mask = 0;
    return;
  }
  // Manipulate acts on one subplot and just drops the selection. Select must keep the selection
  // here, because PressSelect extends it and then sets drag.mask from the result.
  if (action == kActionManipulate || action == kActionSelect) {
    if (action == kActionManipulate) ChangeSubplotSelection(rt, instance, -1, false);
    return;
  }
  // A gesture that moves along x alone needs matching x scales only, so subplots with different y
  // ranges can still follow each other.
  const bool xOnly = action == kActionZoomX || (action == kActionDrag && shift);
  uint32_t keep = 0;
  int32_t members = 0;
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((r->selectionMask & (1u << i)) == 0) continue;
    if (SubplotScalesMatch(&r->subplots[s].scale, &r->subplots[i].scale, xOnly)) {
      keep |= 1u << i;
      ++members;
    }
  }
  // One matching subplot makes no group. With subplots 0, 2 and 3 selected (mask 13), a press on 0
  // and a scale of 3 that differs, bits 0 and 2 stay and the mask is 5; if 2 differed as well, it
  // would be 0.
  rt->drag.mask = members >= 2 ? keep : 0;
  // The selection may be cleared only now, since the loop reads selectionMask. The release of a
  // zoom or drag selects the group again from drag.mask.
  ChangeSubplotSelection(rt, instance, -1, false);
}

// The layout of the control that the event context names, in the
// instance's stored list.
bool SaveGrabbedControlLayout(RuntimeHeader* rt, int32_t instance, int32_t subplot,
                              ControlLayout* out) {
  InstanceDrawingView view;
  FigureDrawingState state;
  const EventContext& e = rt->eventContext;
  // False when no drawing state can be made or the control is not found; the layout must not be
  // restored then, which is why the caller keeps the result.
  return MakeFigureDrawingState(rt, instance, &view, &state) &&
         SaveSubplotControlLayout(&state, instance, subplot, e.hit.id, e.hit.nb, out);
}

// Called after the mousedown handler's redraw, with the layout that SaveGrabbedControlLayout took
// before the handler ran. Without a drawing state the control simply stays as it is.
void RestoreGrabbedControlLayout(RuntimeHeader* rt, int32_t instance, int32_t subplot,
                                 const ControlLayout& layout) {
  InstanceDrawingView view;
  FigureDrawingState state;
  if (MakeFigureDrawingState(rt, instance, &view, &state)) {
    RestoreSubplotControlLayout(&state, instance, subplot, layout);
  }
}

// The level of a manipulate gesture, pushed after the press's handler; the
// mousedrag handlers read the level below it. A press level of the handler's
// own is noted, so that the release joins the two.
int PushGestureLevel(RuntimeHeader* rt, int32_t instance, bool onPressLevel) {
  ValueStore* store = RuntimeStore(rt);
  if (int rc = PushUndoLevel(store, instance, kUndoReasonPointerPress); rc != 0) return rc;
  int32_t levels = 0, current = 0;
  // The push has made the gesture's level the current one, so the press's level is the one below:
  // with current at 4, pressLevel becomes 3.
  if (onPressLevel && GetLevelState(store, instance, &levels, &current) && current > 0) {
    rt->drag.pressLevelKept = 1;
    rt->drag.pressLevel = current - 1;
  }
  return 0;
}

// At the release: a gesture whose level still lies on the press's own level
// becomes one undo step. A gesture whose level was dropped (its handler
// failed) leaves the press's level as the step.
void JoinPressLevel(RuntimeHeader* rt, int32_t instance) {
  if (rt->drag.pressLevelKept == 0) return;
  // Cleared before any check, so one press is joined at most once, whatever the outcome below.
  rt->drag.pressLevelKept = 0;
  ValueStore* store = RuntimeStore(rt);
  int32_t levels = 0, current = 0;
  // Joins only while the gesture's level is directly above the press's and is the topmost one.
  // With pressLevel 3 this means current 4 and 5 levels in all; any other state means that the
  // levels have changed since the press and must be left alone.
  if (GetLevelState(store, instance, &levels, &current) && current == rt->drag.pressLevel + 1 &&
      levels == current + 1) {
    (void)RemoveUndoLevel(store, instance, 1);
  }
}

// The manipulate press (step 9, action 1).
int PressManipulate(RuntimeHeader** handle, int32_t instance, int32_t s, double x, double y,
                    bool shift) {
  RuntimeHeader* rt = *handle;
  EventContext& e = rt->eventContext;
  const bool plain = IsPlainCodeInstance(rt, instance);
  const SubplotPointer at{.subplot = s, .x = x, .y = y, .shift = shift};
  // Two versions of the same pointer: the one marked as a press may start a text edit or pause the
  // idle handler in HitTestEventSubplot, while the unmarked one merely locates the position.
  SubplotPointer press = at;
  press.press = true;
  (void)HitTestEventSubplot(rt, instance, press, &e);
  if (plain) LocateEventSubplot(rt, instance, at, &e, nullptr);
  SubplotRecord* sp = Subplot(rt, instance, s);
  SubplotScale* scale = &sp->scale;
  // In an unscaled subplot a press beside all elements runs no handler. Without a y axis mode
  // there is nothing to scroll either, and clearing activeSubplot makes the later release do
  // nothing.
  if (scale->scaled == 0 && !ElementHit(e)) {
    if (scale->axisMode[kAxisY] == 0) {
      rt->activeSubplot = -1;
      return 0;
    }
    // A scrollable panel: the reference from which the drag scrolls.
    const double offset = scale->axisOffset[kMapY];
    // Takes the present scroll offset out of the pointer position, with the sign given by the
    // direction of the frame. With y 100 and offset 40, a frame running from 400 to 0 gives 60,
    // and one running from 0 to 400 gives 140.
    e.hit.pixelY = scale->frame[3] <= scale->frame[2] ? y - offset : y + offset;
    return kResultRepaint;
  }
  if ((e.hit.validMask & kEventOnLegend) != 0) {
    (void)StoreLayoutVariables(rt, instance);
    // The layout variables were stored just before, so the level below the new one holds the
    // layout as it was when the legend was grabbed, and undo returns to it. No handler of the
    // application runs for a legend press.
    if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerLegend); rc != 0) {
      rt->activeSubplot = -1;
      return rc;
    }
    rt->drag.outlinesShown = 0;
    return 0;
  }
  const int32_t id = ElementHit(e) ? e.hit.id : -1;
  // The handlers can depend on the element, so they are fetched for the one just hit before any is
  // read from mouseHandlers. The mouseover handler stays as it was.
  if (int rc = RefreshSubplotHandlers(rt, instance, s, id, false, nullptr); rc != 0) {
    rt->activeSubplot = -1;
    return rc;
  }
  // The hit test has started a text edit. The edit takes over from here: no mousedown handler
  // runs, no undo level is pushed and the axes are not locked.
  if (FindInstance(rt, instance)->editSubplot >= 0) return kResultRepaint;
  // The lock lasts for the gesture: the release takes it off, and so does the failure branch at
  // the end of this method. A new early return below this line must do the same.
  MarkAxesLocked(&Subplot(rt, instance, s)->scale, true);

  int rc = 0;
  bool pressLevel = false;
  const int32_t down = sp->mouseHandlers[kHandlerMouseDown];
  if (down >= 0) {
    // The handler's redraw gives the grabbed control a new element that
    // no drawing has placed yet: it keeps the place it was pressed at, so
    // that the press finds the value under the pointer.
    ControlLayout grabbed;
    const bool keep = ElementHit(e) && SaveGrabbedControlLayout(rt, instance, s, &grabbed);
    // A press whose handler changes variables is an undo step: the handler
    // writes into a level of its own, which goes again when it changed
    // nothing (or failed).
    rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerPress);
    if (rc == 0) {
      rc = RunPointerHandler(handle, instance, s, down, AppRecordKind::kMouseDown, false,
                             "mousedown");
      // Calls that take the handle can replace the runtime block, so rt is read again after each
      // of them, and pointers into the old block must not be used any more.
      rt = *handle;
      pressLevel = rc == 0 && CurrentLevelChangesValues(RuntimeStore(rt), instance);
      if (!pressLevel) (void)DropUndoLevel(RuntimeStore(rt), instance);
    }
    // The redraw shows what the handler changed, and the drag handlers below then start from the
    // new figure. It is skipped after a failed handler, whose code is kept for the caller.
    if (rc == 0) rc = RedrawInstance(handle, instance);
    rt = *handle;
    if (keep) RestoreGrabbedControlLayout(rt, instance, s, grabbed);
  }
  sp = Subplot(rt, instance, s);
  // The handler can have changed the grid or removed the instance. There is no scale left to
  // unlock then, so ending the gesture is all that remains.
  if (sp == nullptr) {
    rt->activeSubplot = -1;
    return kErrNonexistentInstance;
  }
  if (rc == 0) {
    const int32_t drag = sp->mouseHandlers[kHandlerMouseDrag];
    const int32_t cont = sp->mouseHandlers[kHandlerMouseDragCont];
    const int32_t up = sp->mouseHandlers[kHandlerMouseUp];
    // With mouseup alone, a level is still pushed, because the release drops one when that handler
    // fails. With no handler for the rest of the gesture, kResultNothingDone ends it in the branch
    // below, and the mousedown's own level, if kept, stays as the undo step.
    if (drag < 0 && cont < 0) {
      if (up >= 0) {
        rc = PushGestureLevel(rt, instance, pressLevel);
        if (rc == 0) LocateEventSubplot(rt, instance, at, &rt->eventContext, nullptr);
      } else if (!plain) {
        rc = kResultNothingDone;
      }
    } else {
      rc = PushGestureLevel(rt, instance, pressLevel);
      if (rc == 0) {
        LocateEventSubplot(rt, instance, at, &rt->eventContext, nullptr);
        // When the press has already changed a control's value, the mousedrag handler does not run
        // now. OnFigureMouseUp sees the same bit and runs it at the release, before mouseup.
        if ((rt->eventContext.hit.validMask & kEventControlChanged) == 0) {
          rc = RunDragHandlers(handle, instance, s, drag, cont);
          rt = *handle;
        }
      }
    }
  }
  // kResultRepaint is a success. Everything else, a cancelled handler included, unlocks the axes
  // and clears activeSubplot, so that the release does not try to finish a gesture that never
  // started.
  if (rc != 0 && rc != kResultRepaint) {
    if (SubplotRecord* again = Subplot(rt, instance, s)) MarkAxesLocked(&again->scale, false);
    rt->activeSubplot = -1;
    return rc;
  }
  return kResultRepaint;
}

// The select press (step 9, action 5).
int PressSelect(RuntimeHeader** handle, int32_t instance, int32_t s, double x, double y,
                bool shift) {
  RuntimeHeader* rt = *handle;
  ChangeSubplotSelection(rt, instance, s, shift);
  InstanceRecord* r = FindInstance(rt, instance);
  rt->drag.mask = r->selectionMask;
  // Still negative at the release, this tells a fixed layout that nothing was moved, and the undo
  // level pushed below is dropped again.
  rt->drag.index = -1;
  rt->drag.outlinesShown = 0;
  // The press point goes in 0 and 1, the current point in 2 and 3. Equal at first, they give an
  // offset of zero if the pointer never moves.
  rt->drag.values[0] = rt->drag.values[2] = x;
  rt->drag.values[1] = rt->drag.values[3] = y;
  (void)StoreLayoutVariables(rt, instance);
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonLayout); rc != 0) {
    rt->activeSubplot = -1;
    return rc;
  }
  int result = 0;
  if (r->freeLayout != 0) {
    // Reordering changes the indices of the subplots. The active index is therefore passed by
    // address to be updated, and drag.mask is copied again from the selection; the old bits could
    // name other subplots.
    BringSelectedSubplotsToFront(rt, instance, &rt->activeSubplot);
    rt->drag.mask = r->selectionMask;
    (void)StoreLayoutVariables(rt, instance);
    const int rc = RedrawInstance(handle, instance);
    rt = *handle;
    result = rc == 0 ? kResultRepaint : rc;
  }
  // A press with Shift is complete once the selection has changed. kResultNothingDone then clears
  // activeSubplot below, so neither a drag nor a release follows. An error code is not
  // overwritten.
  if ((result == 0 || result == kResultRepaint) &&
      (shift || IsPlainCodeInstance(rt, instance))) {
    result = kResultNothingDone;
  }
  if (result != 0 && result != kResultRepaint) rt->activeSubplot = -1;
  return result;
}

// The release of a zoom gesture: every subplot of the group zooms to the
// band (or out about the press point with Shift) and the group becomes the
// selection.
int ReleaseZoom(RuntimeHeader** handle, int32_t instance, int32_t s, bool alongX, bool shift) {
  RuntimeHeader* rt = *handle;
  rt->drag.zoomBandShown = 0;  // the redraw below shows the zoomed figure, no band
  InstanceRecord* r = FindInstance(rt, instance);
  const SubplotScale* from = &r->subplots[s].scale;
  // drag.mask can be 0 or lack the pressed subplot, so its bit is added here: mask 0 and s = 2
  // give 4, a zoom of subplot 2 alone.
  const uint32_t group = rt->drag.mask | (1u << s);
  for (int32_t i = 0; i < SubplotCountOf(r); ++i) {
    if ((group & (1u << i)) == 0) continue;
    SubplotScale* to = &r->subplots[i].scale;
    // Fresh copies for each subplot, because the translation rewrites them in place and the next
    // subplot must start from the points in the pressed one.
    double sx = rt->drag.values[0], sy = rt->drag.values[1];
    double cx = rt->drag.values[2], cy = rt->drag.values[3];
    TranslateBetweenSubplots(from, to, &sx, &sy);
    // With Shift the zoom goes out about the press point alone, so the second corner is not used.
    if (!shift) TranslateBetweenSubplots(from, to, &cx, &cy);
    if (alongX) {
      if (shift) ZoomSubplotXOut(to, sx);
      else ZoomSubplotX(to, sx, cx);
    } else if (shift) {
      ZoomSubplotOut(to, sx, sy);
    } else {
      ZoomSubplotToRect(to, sx, cx, sy, cy);
    }
  }
  (void)RedrawInstance(handle, instance);
  rt = *handle;
  (void)SetSubplotSelection(rt, instance, rt->drag.mask, false);
  (void)StoreLayoutVariables(rt, instance);
  return kResultRepaint;
}

// An unscaled subplot yields kActionManipulate even in a zoom or drag mode. That action has no row
// in the table, so the search ends with an empty text.
const char* StatusTextOf(int32_t action, bool shift) {
  if (action == kActionZoomText) action = kActionZoom;
  if (action == kActionDollyForward && shift) return kDollyFixedText;
  for (const StatusText& t : kStatusTexts) {
    if (t.action == action) return t.text;
  }
  return "";
}

// The callback is optional; a host without one gets no status texts.
void ShowStatus(RuntimeHeader* rt, int32_t instance, const char* text) {
  if (rt->host.showMessage != nullptr) rt->host.showMessage(rt, instance, text, rt->host.showMessageData);
}

}  // namespace

// The product is formed in 64 bits before it is clamped, since a grid such as 70000 by 70000
// (4,900,000,000) would overflow 32. The result bounds every walk over record->subplots here, so a
// damaged or oversized grid cannot lead past kMaxSubplots.
int32_t SubplotCountOf(const InstanceRecord* record) {
  const int64_t n = int64_t{record->gridRows} * record->gridCols;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : static_cast<int32_t>(n);
}

// Walks from the last subplot to the first, so where rectangles overlap the highest index wins.
// Rectangles hold x in entries 0 and 1 and y in 2 and 3. Gives -1 when the point lies in none.
int32_t FindSubplotAt(const InstanceRecord* record, double x, double y, bool outer) {
  for (int32_t i = SubplotCountOf(record) - 1; i >= 0; --i) {
    const SubplotScale& s = record->subplots[i].scale;
    const double* rect = outer ? s.outerRect : s.frame;
    if (InHalfOpen(x, rect[0], rect[1]) && InHalfOpen(y, rect[2], rect[3])) return i;
  }
  return -1;
}

// Looks at selected subplots only, highest index first. Corners count from 1, so that 0 in
// drag.state can mean no resize. With an outer rectangle of x 0..100 and y 0..50, the point (98,
// 52) is 2 pixels off on both axes and gives corner 4. On false neither output is written.
bool FindSubplotCorner(const InstanceRecord* record, double x, double y, int32_t* subplot,
                       int32_t* corner) {
  for (int32_t i = SubplotCountOf(record) - 1; i >= 0; --i) {
    if ((record->selectionMask & (1u << i)) == 0) continue;
    const double* o = record->subplots[i].scale.outerRect;
    const double cx[4] = {o[0], o[1], o[0], o[1]};
    const double cy[4] = {o[2], o[2], o[3], o[3]};
    for (int32_t k = 0; k < 4; ++k) {
      if (std::fabs(x - cx[k]) <= kCornerReach && std::fabs(y - cy[k]) <= kCornerReach) {
        *subplot = i;
        *corner = k + 1;
        return true;
      }
    }
  }
  return false;
}

// Turns the global mode into what it means for this subplot. Unscaled ones know just select and
// manipulate; 2D ones take the mode as it is. In 3D, zoom along x becomes a dolly under
// perspective and a plain zoom when orthographic, and drag orbits or, with Shift, moves the camera
// sideways.
int32_t GetSubplotAction(const RuntimeHeader* rt, bool shift, const SubplotRecord* subplot) {
  const int32_t mode = rt->actionMode;
  const SubplotScale& s = subplot->scale;
  if (s.scaled == 0) return mode == kActionSelect ? kActionSelect : kActionManipulate;
  if (s.is3D == 0) return mode;
  switch (mode) {
    case kActionZoom: return kActionZoom;
    case kActionZoomX: return s.orthographic == 0 ? kActionDollyForward : kActionZoom;
    case kActionDrag: return shift ? kActionDollyLateral : kActionOrbit;
    default: return mode;
  }
}

// A negative index clears the selection. Otherwise extend toggles the one subplot, and without
// extend it becomes the sole selection unless it was selected already.
void ChangeSubplotSelection(RuntimeHeader* rt, int32_t instance, int32_t index, bool extend) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return;
  if (index < 0) {
    // Runs to kMaxSubplots and not to the present count, so that bits left from a larger grid are
    // handled too.
    for (int32_t i = 0; i < kMaxSubplots; ++i) {
      if ((r->selectionMask & (1u << i)) != 0) DrawSubplotSelectionMark(rt, instance, i, false);
    }
    r->selectionMask = 0;
    return;
  }
  if (index >= kMaxSubplots) return;
  const uint32_t bit = 1u << index;
  const bool selected = (r->selectionMask & bit) != 0;
  if (!extend) {
    // A plain press on a subplot that is already selected keeps the others selected, so that a
    // group can be dragged by any of its members.
    if (selected) return;
    ChangeSubplotSelection(rt, instance, -1, false);
    r->selectionMask = bit;
    DrawSubplotSelectionMark(rt, instance, index, true);
  } else if (selected) {
    DrawSubplotSelectionMark(rt, instance, index, false);
    r->selectionMask &= ~bit;
  } else {
    r->selectionMask |= bit;
    DrawSubplotSelectionMark(rt, instance, index, true);
  }
}

int EndSubplotHover(RuntimeHeader** handle, int32_t instance, bool redrawNow, bool* needsRedraw) {
  if (needsRedraw != nullptr) *needsRedraw = false;
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return 0;
  const int32_t s = r->hoverSubplot;
  // Forgotten before the handler runs, so that one hover gives at most one mouseout, even if the
  // handler fails or is cancelled.
  r->hoverSubplot = -1;
  if (s < 0 || s >= SubplotCountOf(r)) return 0;
  const int32_t out = r->subplots[s].mouseHandlers[kHandlerMouseOut];
  if (out < 0) return 0;
  ClearEventContext(&rt->eventContext);
  int rc = RunPointerHandler(handle, instance, s, out, AppRecordKind::kMouseOut, false, "mouseout");
  if (rc == kCancel) return 0;  // cancelled: as if nothing ran
  if (rc != 0) return rc;
  // A caller that will redraw anyway passes false and learns through needsRedraw that the mouseout
  // handler ran. This lets OnFigureMouseOver draw once for a mouseout and a mouseover together.
  if (!redrawNow) {
    if (needsRedraw != nullptr) *needsRedraw = true;
    return 0;
  }
  rc = RedrawInstance(handle, instance);
  return rc == 0 ? kResultRepaint : rc;
}

// Limits how often pointer moves are handled. The timer restarts only when a move is accepted, so
// dropped ones do not delay the next: with an interval of 20, a reading of 12 is dropped and one
// of 20 passes. The interval then returns to its setting, so a different value holds for one
// accepted move. Without a clock no move is dropped.
bool IsPointerMoveTooSoon(RuntimeHeader* rt) {
  if (rt->host.clock == nullptr) return false;
  if (ReadRuntimeTimer(rt, kPointerTimer, false) < rt->pointerInterval) return true;
  (void)ReadRuntimeTimer(rt, kPointerTimer, true);
  rt->pointerInterval = rt->pointerIntervalSetting;
  return false;
}

bool HitTestEventSubplot(RuntimeHeader* rt, int32_t instance, const SubplotPointer& pointer,
                         EventContext* event) {
  const int32_t subplot = pointer.subplot;
  InstanceRecord* r = FindInstance(rt, instance);
  InstanceDrawingView view;
  FigureDrawingState state;
  HitEventContext& h = event->hit;
  bool ok = false;
  if (r != nullptr && subplot >= 0 && subplot < SubplotCountOf(r) &&
      MakeFigureDrawingState(rt, instance, &view, &state)) {
    const HitPointer at{.px = pointer.x,
                        .py = pointer.y,
                        .tolerance = HitTolerance(rt),
                        .modifier = uint8_t{pointer.shift},
                        .press = uint8_t{pointer.press}};
    ok = HitTestSubplotElements(&state, instance, subplot, &r->subplots[subplot].scale, at, &h);
  } else {
    // Without a drawing state the context still gets the position, but all hit data is reset;
    // otherwise the element of an earlier event would appear to be under the pointer.
    h.subplot = subplot;
    h.pixelX = pointer.x;
    h.pixelY = pointer.y;
    h.id = h.nb = h.ix = -1;
    h.validMask = 0;
    h.useAltAxis = 0;
  }
  // Only a press has effects beyond the event context. Hover and cursor queries go through this
  // method as well and must not open a text field or pause the idle handler.
  if (ok && pointer.press) {
    // The position must fit in 32 bits before the cast below; a negative one means that no text
    // field was hit. The edit opens with the whole text selected.
    if (h.textEditPosition >= 0 && h.textEditPosition <= INT32_MAX) {
      r->editSubplot = subplot;
      r->editElement = static_cast<int32_t>(h.textEditPosition);
      r->editCaret = 0;
      r->editSelectionEnd = kTextEditSelectAll;
      r->editChanged = 0;
      r->editRefused = 0;
    }
    // Paused for the length of the press. OnFigureMouseUp turns it on again, unless a text edit is
    // still open.
    if (h.wakeIdle != 0 && r->idleState == kIdleOn) r->idleState = kIdlePaused;
  }
  return ok;
}

void LocateEventSubplot(RuntimeHeader* rt, int32_t instance, const SubplotPointer& pointer,
                        EventContext* event, bool* clamped) {
  const int32_t subplot = pointer.subplot;
  if (clamped != nullptr) *clamped = false;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr || subplot < 0 || subplot >= SubplotCountOf(r)) return;
  InstanceDrawingView view;
  FigureDrawingState state;
  HitEventContext& h = event->hit;
  uint8_t was = 0;
  if (MakeFigureDrawingState(rt, instance, &view, &state)) {
    LocateEventInSubplot(&state, instance, subplot, &r->subplots[subplot].scale, pointer.x,
                         pointer.y, pointer.shift ? 1 : 0, &h, &was);
  } else if (pointer.shift) {
    // With no drawing state, the Shift bit is the one thing that can still be brought up to date;
    // the rest of the context stays.
    h.validMask |= kEventModifier;
  } else {
    h.validMask &= ~kEventModifier;
  }
  if (clamped != nullptr) *clamped = was != 0;
}

// Common entry for all handlers of this file. With previous set, as for mousedrag and mouseup, the
// handler reads the values from before the gesture's level, so repeated drags start from the same
// values and do not add up.
int RunPointerHandler(RuntimeHeader** handle, int32_t instance, int32_t subplot,
                      int32_t descriptor, AppRecordKind kind, bool previous, const char* name) {
  HandlerCall call;
  call.instance = instance;
  call.descriptor = descriptor;
  call.readPrevious = previous;
  call.subplot = subplot;
  call.kind = Kind(kind);
  call.mouseContext = true;
  call.name = name;
  return CallHandler(handle, call);
}

int RunDragHandlers(RuntimeHeader** handle, int32_t instance, int32_t subplot, int32_t drag,
                    int32_t cont) {
  int rc = 0;
  if (drag >= 0) {
    rc = RunPointerHandler(handle, instance, subplot, drag, AppRecordKind::kMouseDrag, true,
                           "mousedrag");
  }
  // mousedragcont stands in when there is no mousedrag handler or when that one cancelled; its
  // result then replaces the cancel code.
  if ((drag < 0 || rc == kCancel) && cont >= 0) {
    rc = RunPointerHandler(handle, instance, subplot, cont, AppRecordKind::kMouseDragCont, false,
                           "mousedragcont");
  }
  // A failure takes the gesture's level away together with any half-made change. The redraw still
  // follows, so that the figure shows the values now in force, and the handler's code goes before
  // the redraw's.
  if (rc != 0) (void)DropUndoLevel(RuntimeStore(*handle), instance);
  const int redraw = RedrawInstance(handle, instance);
  return rc != 0 ? rc : redraw;
}

int RefreshSubplotHandlers(RuntimeHeader* rt, int32_t instance, int32_t subplot,
                           int32_t elementId, bool withMouseOver, bool* fighandlerFlag) {
  SubplotRecord* sp = Subplot(rt, instance, subplot);
  if (sp == nullptr) return kErrNonexistentInstance;
  SubplotHandlers h{};
  if (int rc = LookupSubplotHandlers(rt, instance, sp->plotId, elementId, &h); rc != 0) return rc;
  sp = Subplot(rt, instance, subplot);
  for (int32_t k = 0; k < 10; ++k) {
    // The mouseout handler is never replaced here, as EndSubplotHover runs the stored one when the
    // pointer leaves. mouseover is replaced only for a hover, so a press does not disturb it.
    if (k == kHandlerMouseOut || (k == kHandlerMouseOver && !withMouseOver)) continue;
    sp->mouseHandlers[k] = h.mouse[k];
  }
  if (fighandlerFlag != nullptr) *fighandlerFlag = h.fighandlerHasOutputs != 0;
  return 0;
}

bool HandlerWritesVariables(RuntimeHeader* rt, int32_t instance, int32_t descriptor) {
  int32_t header = 0;
  if (descriptor < 0 || FindInstanceHeaderRecord(rt, instance, &header) != 0) return false;
  const uint32_t* w = AppRecords(rt);
  const int64_t used = rt->recordWordsUsed;
  // The descriptor is an offset from the instance's header record. The sum is formed in 64 bits
  // and checked twice against the words in use: first for the fixed part, then for the list of
  // output ids, whose length comes from the record itself. A record that does not fit counts as
  // writing nothing.
  const int64_t at = int64_t{header} + descriptor;
  if (at + kHandlerDescriptorWords > used) return false;
  const int64_t nargout = static_cast<int32_t>(w[at + kDescriptorOutputCountAt]);
  if (nargout < 0 || at + kDescriptorIdsAt + nargout > used) return false;
  for (int64_t i = 0; i < nargout; ++i) {
    // A handler that returns just _cursor (id 40) changes no variable and needs no redraw; one
    // that also returns id 106, the first application name, does.
    if (!IsSpecialOutputId(static_cast<int32_t>(w[at + kDescriptorIdsAt + i]))) return true;
  }
  return false;
}

int OnFigureMouseDown(RuntimeHeader** handle, int32_t instance, double x, double y, bool shift) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  AllowInitRetry(rt, instance);
  if (!InstanceUsesFigures(rt, instance)) return kResultNothingDone;
  // A press anywhere in the figure ends an open text edit first. editSubplot is cleared even if
  // the commit fails, or the field would block hover and release from then on.
  if (r->editSubplot >= 0) {
    (void)CommitTextFieldEdit(handle, instance);
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
    r->editSubplot = -1;
  }
  if (rt->actionMode != kActionManipulate) {
    (void)EndSubplotHover(handle, instance, true, nullptr);
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
  }
  // Reset before any early return below, so that a press that leads nowhere cannot leave an older
  // gesture for the release to finish.
  rt->activeSubplot = -1;
  rt->drag.state = 0;
  rt->drag.pressLevelKept = 0;

  const bool select = rt->actionMode == kActionSelect;
  int32_t s = -1;
  if (select) {
    int32_t corner = 0;
    // Corners are tried before areas, as they reach 3 pixels outside the rectangle and can overlap
    // a neighbour. On a miss s is still -1 and the outer rectangles are searched.
    if (FindSubplotCorner(r, x, y, &s, &corner)) {
      rt->drag.state = corner;
    } else {
      s = FindSubplotAt(r, x, y, true);
    }
  } else {
    s = FindSubplotAt(r, x, y, false);
  }
  if (s < 0) {
    if (select) ChangeSubplotSelection(rt, instance, -1, false);
    return kResultNothingDone;
  }
  const bool plain = IsPlainCodeInstance(rt, instance);
  // A subplot without a draw handler has nothing to manipulate or zoom, but it can still be
  // selected and moved in the layout.
  if (r->subplots[s].drawHandler < 0 && !plain && !select) return kResultNothingDone;

  rt->activeSubplot = s;
  const int32_t action = GetSubplotAction(rt, shift, &r->subplots[s]);
  ChooseGestureGroup(rt, instance, s, action, shift);
  SubplotScale* scale = &r->subplots[s].scale;
  switch (action) {
    case kActionManipulate: return PressManipulate(handle, instance, s, x, y, shift);
    case kActionZoom:
    case kActionZoomX:
      // Checked before the undo level is pushed, so that a refused zoom leaves no empty undo step.
      if (!ZoomAllowed(scale, action, shift)) {
        rt->activeSubplot = -1;
        return kResultNothingDone;
      }
      if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerView); rc != 0) {
        rt->activeSubplot = -1;
        return rc;
      }
      rt->drag.values[0] = rt->drag.values[2] = x;
      rt->drag.values[1] = rt->drag.values[3] = y;
      rt->drag.zoomBandShown = 0;
      return 0;
    case kActionSelect: return PressSelect(handle, instance, s, x, y, shift);
    case kActionDrag:
    case kActionOrbit:
    case kActionPanTilt:
    case kActionRoll:
    case kActionDollyLateral:
    case kActionDollyForward:
      if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerView); rc != 0) {
        rt->activeSubplot = -1;
        return rc;
      }
      if (action == kActionDollyForward) {
        // The dolly keeps the camera distance and the start radius.
        rt->drag.values[0] = GetCameraDistance(scale);
        // The distance of the press from the centre of the frame. For a frame of x 0..200 and y
        // 0..100, a press at (130, 90) is 30 and 40 away from (100, 50), which gives 50.
        rt->drag.values[1] = std::hypot(x - (scale->frame[0] + scale->frame[1]) / 2,
                                       y - (scale->frame[2] + scale->frame[3]) / 2);
      } else {
        rt->drag.values[0] = x;
        rt->drag.values[1] = y;
      }
      return 0;
    default:
      rt->activeSubplot = -1;
      return kResultNothingDone;
  }
}

int OnFigureMouseUp(RuntimeHeader** handle, int32_t instance, bool shift) {
  RuntimeHeader* rt = *handle;
  if (rt->activeSubplot < 0) return kResultNothingDone;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->idleState == kIdlePaused && r->editSubplot < 0) r->idleState = kIdleOn;
  if (r->editSubplot >= 0) return 0;
  const int32_t s = rt->activeSubplot;
  // Cleared before any handler runs, so a second release finds no gesture. The index is then
  // checked again, as the grid can have shrunk since the press.
  rt->activeSubplot = -1;
  if (s >= SubplotCountOf(r)) return 0;
  SubplotRecord* sp = &r->subplots[s];
  const int32_t mode = rt->actionMode;
  // In these modes an unscaled subplot is pressed as manipulate, and a press beside all elements
  // there ran no handler and pushed no level. There is nothing to finish.
  if ((mode == kActionZoom || mode == kActionZoomX || mode == kActionDrag) &&
      sp->scale.scaled == 0 && !ElementHit(rt->eventContext)) {
    return 0;
  }
  const int32_t action = GetSubplotAction(rt, shift, sp);
  switch (action) {
    case kActionManipulate: {
      int rc = 0;
      bool dropped = false;
      const int32_t drag = sp->mouseHandlers[kHandlerMouseDrag];
      const int32_t up = sp->mouseHandlers[kHandlerMouseUp];
      // A control that changes its value gets its mousedrag run here, once and before mouseup,
      // with the final value.
      if ((rt->eventContext.hit.validMask & kEventControlChanged) != 0 && drag >= 0) {
        rc = RunPointerHandler(handle, instance, s, drag, AppRecordKind::kMouseDrag, true, "mousedrag");
        rt = *handle;
        if (rc != 0) {
          (void)DropUndoLevel(RuntimeStore(rt), instance);
          // Noted because mouseup still runs after a failed mousedrag: the gesture's level is
          // already gone, and a second drop would remove an earlier undo step.
          dropped = true;
        }
      }
      if (up >= 0) {
        rc = RunPointerHandler(handle, instance, s, up, AppRecordKind::kMouseUp, true, "mouseup");
        rt = *handle;
        // One level belongs to the gesture: never drop an earlier one.
        if (rc != 0 && !dropped) (void)DropUndoLevel(RuntimeStore(rt), instance);
      }
      JoinPressLevel(rt, instance);
      // A gesture that changed no variable (a popup menu closed on its
      // item, a button pressed and left) leaves no undo step.
      (void)DropUnchangedLevel(RuntimeStore(rt), instance);
      if (SubplotRecord* again = Subplot(rt, instance, s)) MarkAxesLocked(&again->scale, false);
      (void)RedrawInstance(handle, instance);
      (void)RunWatchHandlers(handle, instance);
      rt = *handle;
      // Cleared last, since the handlers, the redraw and the watch handlers above may still read
      // the event.
      ClearEventContext(&rt->eventContext);
      return rc == 0 || rc == kCancel ? kResultRepaint : rc;
    }
    case kActionZoom: return ReleaseZoom(handle, instance, s, false, shift);
    case kActionZoomX:
      if ((sp->scale.scaleFlags & kScaleNoZoomX) != 0) return kResultNothingDone;
      return ReleaseZoom(handle, instance, s, true, shift);
    case kActionDrag:
    case kActionOrbit:
    case kActionPanTilt:
    case kActionRoll:
    case kActionDollyLateral:
    case kActionDollyForward: {
      // ChooseGestureGroup cleared the selection at the press; the subplots that moved together
      // become selected again.
      const int rc = SetSubplotSelection(rt, instance, rt->drag.mask, true);
      (void)StoreLayoutVariables(rt, instance);
      return rc;
    }
    case kActionSelect:
      // Drawn once more at the last offset, with false, to take the outlines off. This needs the
      // values of the gesture, so it comes before they are overwritten by another press.
      if (rt->drag.outlinesShown != 0) {
        DrawSelectionOutlines(rt, instance, rt->drag.values[2] - rt->drag.values[0],
                              rt->drag.values[3] - rt->drag.values[1], false);
      }
      rt->drag.outlinesShown = 0;
      // In a fixed layout with no target index nothing has moved, so the level pushed by
      // PressSelect goes again. Otherwise it stays as the undo step.
      if (r->freeLayout == 0 && rt->drag.index < 0) {
        (void)DropUndoLevel(RuntimeStore(rt), instance);
      } else {
        (void)StoreLayoutVariables(rt, instance);
      }
      return HasSelectionRect(rt) ? 0 : kResultRepaint;
    default: return 0;
  }
}

int OnFigureDoubleClick(RuntimeHeader** handle, int32_t instance, double x, double y,
                        bool shift) {
  RuntimeHeader* rt = *handle;
  if (rt->actionMode != kActionManipulate) return 0;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  rt->activeSubplot = -1;
  rt->drag.state = 0;
  const int32_t s = FindSubplotAt(r, x, y, false);
  if (s < 0) return 0;
  const int32_t handler = r->subplots[s].mouseHandlers[kHandlerDoubleClick];
  if (handler < 0) return 0;
  if (r->selectionMask != 0) {
    ChangeSubplotSelection(rt, instance, -1, false);
  } else {
    rt->drag.mask = 0;
  }
  (void)HitTestEventSubplot(rt, instance, {.subplot = s, .x = x, .y = y, .shift = shift},
                            &rt->eventContext);
  int rc = RunPointerHandler(handle, instance, s, handler, AppRecordKind::kMouseDoubleClick, false,
                             "mousedoubleclick");
  // Any failure, a cancel included, goes back to the caller without a redraw. After a success the
  // watch handlers run once the figure is up to date.
  if (rc != 0) return rc;
  (void)RedrawInstance(handle, instance);
  (void)RunWatchHandlers(handle, instance);
  return kResultRepaint;
}

int OnFigureMouseOver(RuntimeHeader** handle, int32_t instance, double x, double y, bool shift) {
  RuntimeHeader* rt = *handle;
  if (IsPointerMoveTooSoon(rt)) return kResultEventDropped;
  if (rt->actionMode != kActionManipulate) {
    (void)EndSubplotHover(handle, instance, true, nullptr);
    rt = *handle;
  }
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->editSubplot >= 0) return 0;
  rt->activeSubplot = -1;
  const int32_t s = FindSubplotAt(r, x, y, false);

  if (rt->actionMode != kActionManipulate) {
    const char* text = nullptr;
    int32_t cornerSubplot = -1, corner = 0;
    // Resizing exists in a free layout only, so the text for a corner is not offered in a grid.
    if (rt->actionMode == kActionSelect && r->freeLayout != 0 &&
        FindSubplotCorner(r, x, y, &cornerSubplot, &corner)) {
      text = kResizeText;
    } else if (s >= 0 && r->subplots[s].drawHandler >= 0) {
      SubplotRecord* sp = &r->subplots[s];
      const int32_t action = GetSubplotAction(rt, shift, sp);
      text = StatusTextOf(action, shift);
      if ((action == kActionZoom || action == kActionZoomText || action == kActionZoomX) &&
          !ZoomAllowed(&sp->scale, action == kActionZoomX ? kActionZoomX : kActionZoom, shift)) {
        text = "";
      }
    }
    // A null text means that the pointer is over no usable subplot and the status stays as it is;
    // an empty one replaces it, as for a zoom that its limits refuse.
    if (text != nullptr) ShowStatus(rt, instance, text);
    return 0;
  }

  if (s < 0 || r->subplots[s].drawHandler < 0) {
    return EndSubplotHover(handle, instance, true, nullptr);
  }
  // Reset here and tested at the end of the method: if nothing has set it by then, the status line
  // is emptied, and otherwise the message is left standing.
  r->messageShown = 0;
  rt->activeSubplot = s;
  bool remembered = false;
  if (r->hoverSubplot >= 0 && r->hoverSubplot != s) {
    if (int rc = EndSubplotHover(handle, instance, false, &remembered); rc != 0) return rc;
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
  }
  EventContext& e = rt->eventContext;
  (void)HitTestEventSubplot(rt, instance, {.subplot = s, .x = x, .y = y, .shift = shift}, &e);
  bool figFlag = true;
  if (int rc = RefreshSubplotHandlers(rt, instance, s, ElementHit(e) ? e.hit.id : -1, true,
                                      &figFlag);
      rc != 0) {
    return rc;
  }
  const int32_t over = r->subplots[s].mouseHandlers[kHandlerMouseOver];
  int result = 0;
  if ((e.hit.validMask & kEventOnLegend) != 0) {
    rt->cursorFlag = 1;
  } else if (over < 0) {
    rt->cursorFlag = 0;
  } else {
    rt->cursorFlag = figFlag ? 1 : 0;
    result = RunPointerHandler(handle, instance, s, over, AppRecordKind::kMouseOver, false, "mouseover");
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
    if (result == 0) {
      r->hoverSubplot = s;
      // This redraw also covers the one put off for a mouseout handler, so remembered need not be
      // looked at on this path.
      if (rt->cancelRequested == 0 && HandlerWritesVariables(rt, instance, over)) {
        const int rc = RedrawInstance(handle, instance);
        return rc == 0 ? kResultRepaint : rc;
      }
    }
  }
  if (remembered) {
    result = RedrawInstance(handle, instance);
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
  }
  // Recorded even when the subplot has no mouseover handler, because its mouseout handler must
  // still run when the pointer leaves.
  if (result == 0) r->hoverSubplot = s;
  if (r->messageShown == 0) ShowStatus(rt, instance, "");
  return remembered && result == 0 ? kResultRepaint : result;
}

int OnFigureMouseLeave(RuntimeHeader** handle, int32_t instance) {
  if (FindInstance(*handle, instance) == nullptr) return kErrNonexistentInstance;
  return EndSubplotHover(handle, instance, true, nullptr);
}

int OnFigureClick(RuntimeHeader** handle, int32_t instance, double x, double y) {
  RuntimeHeader* rt = *handle;
  if (rt->actionMode != kActionManipulate) (void)EndSubplotHover(handle, instance, true, nullptr);
  rt = *handle;
  // A click is a press and a release in select mode, whatever the present mode. The mode is put
  // back through *handle, as the calls between can replace the runtime block.
  const int32_t saved = rt->actionMode;
  rt->actionMode = kActionSelect;
  int rc = OnFigureMouseDown(handle, instance, x, y, false);
  if (rc == 0) rc = OnFigureMouseUp(handle, instance, false);
  (*handle)->actionMode = saved;
  return rc;
}

int OnFigureMouseScroll(RuntimeHeader** handle, int32_t instance, double x, double y, double dx,
                        double dy, bool shift) {
  RuntimeHeader* rt = *handle;
  if (rt->actionMode != kActionManipulate) (void)EndSubplotHover(handle, instance, true, nullptr);
  if (int rc = RunIdleHandler(handle, instance, false); rc != 0 && rc != kResultRepaint) {
    return rc;
  }
  rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  const int32_t s = FindSubplotAt(r, x, y, false);
  if (s < 0) return 0;
  SubplotRecord* sp = &r->subplots[s];
  SubplotScale* scale = &sp->scale;
  if (scale->scaled == 0 && scale->axisMode[kAxisY] != 0) {
    // The wheel moves the panel by lines of text, within 0 and limitMax: offset 10, dy 3 and a
    // line height of 12 give 46, cut to 40 if that is the limit. The lower bound comes last, so a
    // negative limit ends at 0, and its negated test turns a NaN into 0 too.
    double offset = scale->axisOffset[kMapY] + dy * scale->charHeight;
    if (offset > scale->limitMax[kAxisY]) offset = scale->limitMax[kAxisY];
    if (!(offset > 0)) offset = 0;
    scale->axisOffset[kMapY] = offset;
    return kResultRepaint;
  }
  const int32_t action = GetSubplotAction(rt, shift, sp);
  if (action == kActionManipulate) {
    const EventContext& e = rt->eventContext;
    SubplotHandlers h{};
    if (LookupSubplotHandlers(rt, instance, sp->plotId, ElementHit(e) ? e.hit.id : -1, &h) !=
            0 ||
        h.mouse[kHandlerMouseScroll] < 0) {
      return 0;
    }
    const int32_t handler = h.mouse[kHandlerMouseScroll];
    (void)HitTestEventSubplot(rt, instance, {.subplot = s, .x = x, .y = y, .shift = shift},
                              &rt->eventContext);
    // Set after the hit test, which fills the same structure. The mask bit marks the two deltas as
    // valid for the handler.
    rt->eventContext.hit.dx = dx;
    rt->eventContext.hit.dy = dy;
    rt->eventContext.hit.validMask |= kEventDirectDelta;
    const int rc = RunPointerHandler(handle, instance, s, handler, AppRecordKind::kMouseScroll, false,
                                     "mousescroll");
    rt = *handle;
    r = FindInstance(rt, instance);
    if (rc == 0 && r != nullptr) {
      r->hoverSubplot = s;
      if (HandlerWritesVariables(rt, instance, handler)) {
        const int redraw = RedrawInstance(handle, instance);
        return redraw == 0 ? kResultRepaint : redraw;
      }
    }
    return kResultRepaint;
  }
  if (action == kActionDrag) {
    // Turns wheel steps into pixels of one character each. The sizes can be negative, depending on
    // the direction of the axis, so the magnitude is taken: dy 2 with a height of -12 pans by -24.
    PanSubplot(scale, -dx * std::fabs(scale->charWidth), -dy * std::fabs(scale->charHeight));
    (void)RedrawInstance(handle, instance);
    return kResultRepaint;
  }
  return 0;
}

int ZoomFigureAtPointer(RuntimeHeader** handle, int32_t instance, double x, double y,
                        double factor) {
  RuntimeHeader* rt = *handle;
  if (rt->actionMode != kActionManipulate) (void)EndSubplotHover(handle, instance, true, nullptr);
  if (int rc = RunIdleHandler(handle, instance, false); rc != 0 && rc != kResultRepaint) {
    (*handle)->activeSubplot = -1;
    return rc;
  }
  rt = *handle;
  if (IsPointerMoveTooSoon(rt)) return kResultEventDropped;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->editSubplot >= 0) return 0;
  const int32_t s = FindSubplotAt(r, x, y, false);
  if (s < 0) return 0;
  ValueStore* store = RuntimeStore(rt);
  // A run of zoom steps makes one undo step: the first pushes a level with this tag, and the
  // following ones find the tag on the current level and write into it.
  if (GetCurrentLevelTag(store, instance) != kUndoReasonScroll) {
    if (int rc = PushUndoLevel(store, instance, kUndoReasonScroll); rc != 0) return rc;
  }
  SubplotScale* scale = &r->subplots[s].scale;
  // A 3D subplot zooms its camera, and the pointer only chooses the subplot. In 2D the point under
  // the pointer is the centre, and a factor above 1 is checked as zooming in.
  if (scale->is3D != 0) {
    ZoomCamera(scale, factor);
  } else if ((scale->scaleFlags & kScalePixel) == 0 && CheckSubplotLimits(scale, factor > 1)) {
    ZoomSubplotAbout(scale, x, y, factor);
  }
  return kResultRepaint;
}

int GetFigureCursorAt(RuntimeHeader* rt, int32_t instance, double x, double y, bool shift) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  const bool select = rt->actionMode == kActionSelect;
  const int32_t s = FindSubplotAt(r, x, y, select);
  if (s < 0) return kCursorArrow;
  SubplotRecord* sp = &r->subplots[s];
  const bool plain = IsPlainCodeInstance(rt, instance);
  if (sp->drawHandler < 0 && !plain && !select) return kCursorArrow;
  // A copy, so that asking for the cursor leaves alone the event that a handler or gesture may
  // still be using.
  EventContext probe = rt->eventContext;
  const SubplotPointer at{.subplot = s, .x = x, .y = y, .shift = shift};
  const int32_t action = GetSubplotAction(rt, shift, sp);
  switch (action) {
    case kActionManipulate: {
      if (plain) {
        if (!HitTestEventSubplot(rt, instance, at, &probe)) return kCursorNoList;
        return ElementHit(probe) || (probe.hit.validMask & kEventOnLegend) != 0 ? kCursorHand
                                                                             : kCursorArrow;
      }
      const int32_t* m = sp->mouseHandlers;
      if (m[kHandlerMouseDown] < 0 && m[kHandlerMouseDrag] < 0 && m[kHandlerMouseDragCont] < 0 &&
          m[kHandlerMouseUp] < 0) {
        return kCursorArrow;
      }
      if (sp->scale.scaled == 0) {
        if (!HitTestEventSubplot(rt, instance, at, &probe)) return kCursorNoList;
        if (!ElementHit(probe)) return sp->scale.axisMode[kAxisY] != 0 ? kCursorDrag : kCursorArrow;
        rt->cursorFlag = 1;
      }
      // cursorFlag belongs to cursorSubplot. The arrow appears only when the flag is 0 and was set
      // for this very subplot; over another one its value says nothing, and the hand is shown
      // because a handler exists.
      return rt->cursorFlag != 0 || rt->cursorSubplot != s ? kCursorHand : kCursorArrow;
    }
    case kActionZoom:
      // The same guard as at the press, so a zoom cursor is not shown where a press would be
      // refused.
      if (!ZoomAllowed(&sp->scale, kActionZoom, shift)) return kCursorArrow;
      return shift ? kCursorZoomOut : kCursorZoomIn;
    case kActionZoomX:
      if (!ZoomAllowed(&sp->scale, kActionZoomX, shift)) return kCursorArrow;
      return shift ? kCursorZoomXOut : kCursorZoomXIn;
    case kActionDrag:
      if (sp->scale.scaled == 0) return kCursorArrow;
      if (sp->scale.is3D != 0) return shift ? kCursorRoll : kCursorOrbit;
      return shift ? kCursorDragX : kCursorDrag;
    case kActionSelect: return kCursorSelect;
    case kActionOrbit: return kCursorOrbit;
    case kActionPanTilt: return kCursorPanTilt;
    case kActionRoll: return kCursorRoll;
    case kActionDollyLateral: return kCursorDollyLateral;
    case kActionDollyForward: return kCursorDollyForward;
    default: return kCursorArrow;
  }
}

int ReportGestureUnsupported(RuntimeHeader**) { return kErrNotSupported; }

}  // namespace qel
