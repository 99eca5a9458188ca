// Pointer events in a figure: the shell's press, release, hover, leave,
// double-click, wheel, click and cursor entries, the effective action of a
// gesture in a subplot, the hit test read into the runtime's event context,
// and the operations the drag step shares (selection changes, the end of a
// hover, resize corners, the rate limit, mouse handler calls).
#pragma once

#include <cstdint>

#include "runtime/app_records.h"
#include "runtime/figure_commands.h"

namespace qel {

struct EventContext;
struct InstanceRecord;
struct RuntimeHeader;
struct SubplotRecord;

// Cursor codes of GetFigureCursorAt.
inline constexpr int32_t kCursorArrow = 0;
inline constexpr int32_t kCursorHand = 1;
inline constexpr int32_t kCursorZoomIn = 2;
inline constexpr int32_t kCursorZoomOut = 3;
inline constexpr int32_t kCursorZoomXIn = 4;
inline constexpr int32_t kCursorZoomXOut = 5;
inline constexpr int32_t kCursorDrag = 6;
inline constexpr int32_t kCursorDragX = 7;
inline constexpr int32_t kCursorSelect = 8;
inline constexpr int32_t kCursorOrbit = 9;
inline constexpr int32_t kCursorRoll = 11;
inline constexpr int32_t kCursorPanTilt = 12;
inline constexpr int32_t kCursorDollyLateral = 13;
inline constexpr int32_t kCursorDollyForward = 14;
inline constexpr int32_t kCursorNoList = 15;  // the display list could not be searched

// Reasons of the undo levels that pointer gestures push.
inline constexpr int32_t kUndoReasonPointerPress = 8;   // a manipulate press, a text-field commit
inline constexpr int32_t kUndoReasonPointerCarry = 9;   // an element carried into another subplot
inline constexpr int32_t kUndoReasonPointerView = 10;   // zoom, pan and 3-D camera gestures
inline constexpr int32_t kUndoReasonPointerLegend = 12; // a legend moved to another corner

// Index of each handler kind in SubplotRecord::mouseHandlers (kinds 30-39).
inline constexpr int32_t kHandlerMouseDown = 0;
inline constexpr int32_t kHandlerMouseDrag = 1;
inline constexpr int32_t kHandlerMouseDragCont = 2;
inline constexpr int32_t kHandlerMouseUp = 3;
inline constexpr int32_t kHandlerDoubleClick = 4;
inline constexpr int32_t kHandlerMouseOver = 5;
inline constexpr int32_t kHandlerMouseOut = 6;
inline constexpr int32_t kHandlerMouseScroll = 7;
inline constexpr int32_t kHandlerDragIn = 8;
inline constexpr int32_t kHandlerDragOut = 9;

// Entries for the shell. x and y are the view's pixels; inst the instance
// whose figure is shown. Results: 0 done and the gesture goes on,
// kResultNothingDone nothing done, kResultRepaint done and repaint,
// kResultEventDropped a move too soon after the previous one,
// kErrNonexistentInstance no instance, or the error of a handler (already
// reported) or an operation. Each may move the block: re-read pointers.
[[nodiscard]] int OnFigureMouseDown(RuntimeHeader** handle, int32_t instance, double x, double y,
                                    bool shift);
[[nodiscard]] int OnFigureMouseUp(RuntimeHeader** handle, int32_t instance, bool shift);
[[nodiscard]] int OnFigureDoubleClick(RuntimeHeader** handle, int32_t instance, double x,
                                      double y, bool shift);
[[nodiscard]] int OnFigureMouseOver(RuntimeHeader** handle, int32_t instance, double x, double y,
                                    bool shift);
[[nodiscard]] int OnFigureMouseLeave(RuntimeHeader** handle, int32_t instance);
// A press in select mode followed, when it started a gesture, by the
// release: a right click selects the subplot under the pointer.
[[nodiscard]] int OnFigureClick(RuntimeHeader** handle, int32_t instance, double x, double y);
// dx, dy in wheel notches (dy positive toward the user).
[[nodiscard]] int OnFigureMouseScroll(RuntimeHeader** handle, int32_t instance, double x,
                                      double y, double dx, double dy, bool shift);
// factor above 1 zooms in.
[[nodiscard]] int ZoomFigureAtPointer(RuntimeHeader** handle, int32_t instance, double x,
                                      double y, double factor);
// A cursor code (0-15), or kErrNonexistentInstance. Runs no handler; the hit
// tests write into a private event context.
[[nodiscard]] int GetFigureCursorAt(RuntimeHeader* rt, int32_t instance, double x, double y,
                                    bool shift);
// Always kErrNotSupported: gestures the runtime does not take.
[[nodiscard]] int ReportGestureUnsupported(RuntimeHeader** handle);

// Operations the drag step shares.

// The action a gesture takes in the subplot: the mode, or for a subplot
// without scale manipulate (select in select mode), or a camera action in
// 3-D.
int32_t GetSubplotAction(const RuntimeHeader* rt, bool shift, const SubplotRecord* subplot);
// index < 0 clears the selection; extend toggles one subplot; otherwise
// the subplot alone becomes the selection. The marks are drawn.
void ChangeSubplotSelection(RuntimeHeader* rt, int32_t instance, int32_t index, bool extend);
// Runs the mouseout handler of the hovered subplot, then redraws now (a
// success gives kResultRepaint) or reports that a redraw is due. 0,
// kResultRepaint or the handler's error. May move the block.
[[nodiscard]] int EndSubplotHover(RuntimeHeader** handle, int32_t instance, bool redrawNow,
                                  bool* needsRedraw);
// Among the selected subplots, last first, one with a corner of its outer
// rectangle within 3 pixels; corner 1 (x0, y0), 2 (x1, y0), 3 (x0, y1),
// 4 (x1, y1).
bool FindSubplotCorner(const InstanceRecord* record, double x, double y, int32_t* subplot,
                       int32_t* corner);
// The last subplot containing the point (half-open edges in either order),
// by outer rectangle or pixel frame; -1 none.
int32_t FindSubplotAt(const InstanceRecord* record, double x, double y, bool outer);
int32_t SubplotCountOf(const InstanceRecord* record);
// True when the move comes before the host's interval has passed since the
// last accepted one; an accepted move restarts the interval.
bool IsPointerMoveTooSoon(RuntimeHeader* rt);

// The pointer over one subplot as a hit test or a drag step receives it:
// window pixels, the Shift key, and whether the button was just pressed.
struct SubplotPointer {
  int32_t subplot = 0;
  double x = 0;
  double y = 0;
  bool shift = false;
  bool press = false;
};

// The renderer's hit test of the subplot's display list into `event`
// (press: a text field starts being edited, an idle state of 2 pauses).
// False when the list cannot be searched.
bool HitTestEventSubplot(RuntimeHeader* rt, int32_t instance, const SubplotPointer& pointer,
                         EventContext* event);
// The pointer of a drag step into `event`: clamped position, data
// coordinates, the grabbed control's value (`pointer.press` is not read).
// clamped (may be null): the pointer lay outside the frame.
void LocateEventSubplot(RuntimeHeader* rt, int32_t instance, const SubplotPointer& pointer,
                        EventContext* event, bool* clamped);
// Runs one of the subplot's mouse handlers with the event context as its
// special variables; previous reads the inputs one history level back.
[[nodiscard]] int RunPointerHandler(RuntimeHeader** handle, int32_t instance, int32_t subplot,
                                    int32_t descriptor, AppRecordKind kind, bool previous,
                                    const char* name);
// One step of a drag under the application's control: the subplot's
// mousedrag handler, then its mousedragcont where it has no mousedrag or
// mousedrag cancelled (either may be -1: none); a failure drops the
// gesture's undo level. Then the instance is redrawn. 0, the failing
// handler's code, else the redraw's. May move the block.
[[nodiscard]] int RunDragHandlers(RuntimeHeader** handle, int32_t instance, int32_t subplot,
                                  int32_t drag, int32_t cont);
// Stores the handler positions that the lookup for the element gives into
// the subplot record (kinds 30-34 and 37-39, with mouseover when asked).
[[nodiscard]] int RefreshSubplotHandlers(RuntimeHeader* rt, int32_t instance, int32_t subplot,
                                         int32_t elementId, bool withMouseOver,
                                         bool* fighandlerFlag);
// True when one of the descriptor's outputs is an application variable
// (an id outside the special outputs 37 to 43).
bool HandlerWritesVariables(RuntimeHeader* rt, int32_t instance, int32_t descriptor);

}  // namespace qel
