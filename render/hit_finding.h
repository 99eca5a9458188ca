// Hit testing and dragging: which manipulable element of a subplot's
// display list lies under the pointer (points before curves before
// regions, controls always), and, while a drag goes on, the value under the
// pointer for the element grabbed at the press (sliders, buttons and popup
// menus written back into the list, 3-D sensors, root-locus gains).
#pragma once

#include <cstdint>

#include "render/subplot_drawing.h"
#include "render/subplot_scale.h"

namespace qel {

// validMask bits: which fields of a HitEventContext hold values.
inline constexpr uint32_t kHitX = 0x1;
inline constexpr uint32_t kHitX0 = 0x2;
inline constexpr uint32_t kHitX1 = 0x4;
inline constexpr uint32_t kHitY = 0x8;
inline constexpr uint32_t kHitY0 = 0x10;
inline constexpr uint32_t kHitY1 = 0x20;
inline constexpr uint32_t kHitZ0 = 0x40;
inline constexpr uint32_t kHitZ1 = 0x80;
inline constexpr uint32_t kHitQ = 0x100;
inline constexpr uint32_t kHitQ2 = 0x200;
inline constexpr uint32_t kHitModifier = 0x400;
inline constexpr uint32_t kHitId = 0x800;
inline constexpr uint32_t kHitNb = 0x1000;
inline constexpr uint32_t kHitIx = 0x2000;
inline constexpr uint32_t kHitDelta = 0x4000;
inline constexpr uint32_t kHitListChanged = 0x8000;  // the display list was changed in place
inline constexpr uint32_t kHitLegend = 0x10000;

// What a hit test and a drag step report; the runtime holds it in its
// event context, from which the mouse handlers' variables take their values.
struct HitEventContext {
  int32_t subplot;
  double pixelX, pixelY;      // the pointer as received
  double x, y;                // the pointer in data coordinates
  double x0, y0, z0;          // the hit point of the element
  double pointerX, pointerY;  // the pointer clamped to the frame (drag)
  double x1, y1, z1;          // current position or value during a drag
  double dx, dy;              // direct displacement
  double q, q2;               // extra values of the hit
  int32_t id, nb, ix;         // element id, index (or item), point number; -1 when none
  uint8_t useAltAxis;         // the element belongs to the alternate y axis
  double controlRect[4];      // placement of the control that was hit
  uint32_t validMask;
  // Requests for the instance record, applied by the runtime after a
  // press: start editing the text field at this list position (selection
  // 0 .. 32000; -1 for none), and turn an idle state of 2 into 1.
  int64_t textEditPosition;
  uint8_t wakeIdle;
};

// The selection-text range given to a field whose editing starts on a press.
inline constexpr int32_t kTextEditSelectAll = 32000;

// The pointer a hit test looks under: its pixel position, how far in pixels
// an element may lie from it, whether the modifier key is held, and whether
// this is a press (a press opens a popup menu and starts editing a text
// field).
struct HitPointer {
  double px = 0;
  double py = 0;
  double tolerance = 0;
  uint8_t modifier = 0;
  uint8_t press = 0;
};

// The hit test over one subplot section of a list: the section's header at
// `header`, the scratch for transformed points; ctx->subplot is kept. False when `header` holds no
// subplot header or an unplaced control is met (the context then holds no
// hit); true otherwise, whether or not something was hit.
bool HitTestSection(double* list, int64_t length, int64_t header, double* scratch,
                    int64_t scratchLength, SubplotScale* scale, const HitPointer& pointer,
                    const TransferFunctionEvaluator* evaluator, HitEventContext* ctx);
// The same for an instance's stored list, with the pool's free space as
// scratch and the state's evaluator. False when the instance has no stored
// list or the subplot is not in it.
bool HitTestSubplotElements(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                            SubplotScale* scale, const HitPointer& pointer, HitEventContext* ctx);

// A drag step over one section: the pointer in data coordinates, and the new
// value of the element grabbed at the press (ctx->id, ctx->nb).
void LocateEventInSection(double* list, int64_t length, int64_t header, SubplotScale* scale,
                          double px, double py, uint8_t modifier, HitEventContext* ctx,
                          uint8_t* clamped);
void LocateEventInSubplot(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                          SubplotScale* scale, double px, double py, uint8_t modifier,
                          HitEventContext* ctx, uint8_t* clamped);

// What drawing wrote into a control element (its placement) and into the
// tab stops before it, kept across a rebuild of the list: a handler that
// redraws during a press leaves the grabbed control unplaced until the next
// drawing, and the press still has to find the value under the pointer.
inline constexpr int32_t kMaxKeptTabStops = 32;  // wider than any panel row
struct ControlLayout {
  int32_t code = 0;
  int32_t id = -1;
  int32_t index = -1;
  int32_t placementCount = 0;  // 0: no control of that id and index
  double placement[4] = {};
  int32_t stopCount = -1;  // -1: no tab stops before the control (or too many)
  double stops[kMaxKeptTabStops] = {};
};
// Reads the layout of the first control with this id and index in the
// section at `header`; false when there is none.
bool SaveControlLayout(const double* list, int64_t length, int64_t header, int32_t id,
                       int32_t index, ControlLayout* out);
// Gives the first control of the same code, id and index in the section
// that drawing has not placed (its placement all 0) the saved placement, and
// the tab stops before it the saved stops when their count agrees.
void RestoreControlLayout(double* list, int64_t length, int64_t header,
                          const ControlLayout& layout);
// The same on an instance's stored list.
bool SaveSubplotControlLayout(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                              int32_t id, int32_t index, ControlLayout* out);
void RestoreSubplotControlLayout(FigureDrawingState* state, int32_t instanceId, int32_t subplot,
                                 const ControlLayout& layout);

void ClearEventContext(HitEventContext* ctx);
void SetEventDirectDelta(double dx, double dy, HitEventContext* ctx);
// Clamps a pixel point into the frame; true when a coordinate was assigned.
bool ClampToSubplotFrame(const SubplotScale* scale, double* x, double* y);

}  // namespace qel
