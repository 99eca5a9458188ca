// The selected subplots, the current subplot, the selection marks drawn
// through the graphics output, and the layout variables "_pl" and "_3d" in
// which an instance's layout and cameras follow undo and redo.
#pragma once

#include <cstdint>

namespace qel {

struct DrawTarget;
struct SubplotScale;
struct RuntimeHeader;

// Values per subplot in "_pl": grid and free layout.
inline constexpr int32_t kLayoutGridValues = 6;
inline constexpr int32_t kLayoutFreeValues = 10;
inline constexpr int32_t kCameraColumns = 17;

// Subplot 0 in a 1 x 1 grid, else the only selected subplot, else -1 (also
// for an unknown instance).
int32_t GetCurrentSubplot(RuntimeHeader* rt, int32_t instance);
// The selected subplots, one bit each; 0 for an unknown instance.
uint32_t GetSubplotSelection(RuntimeHeader* rt, int32_t instance);
// Sets the selection (bits of existing subplots only); with draw the marks
// that change are drawn or erased. kResultRepaint when the output has no
// selectionRect (the marks show after a repaint), else 0;
// kErrNonexistentInstance without instance.
[[nodiscard]] int SetSubplotSelection(RuntimeHeader* rt, int32_t instance, uint32_t mask,
                                      bool draw);
// "Select All" and its reverse; 0 and nothing done when the application
// forbids it.
[[nodiscard]] int SetAllSubplotsSelected(RuntimeHeader* rt, int32_t instance, bool select);
bool IsSelectAllAllowed(RuntimeHeader* rt, int32_t instance);
void DrawSubplotSelectionMark(RuntimeHeader* rt, int32_t instance, int32_t index, bool marked);
// selectionRect, else focusRect, else the outline with polyline.
void DrawSelectionRectangle(double x0, double x1, double y0, double y1, bool marked,
                            DrawTarget target);
// The option word of a subplot in "_pl".
uint32_t LayoutOptionWord(RuntimeHeader* rt, int32_t instance, int32_t index);
// The 17 camera columns of a 3-D subplot: index, 3-D options,
// orthographic, aspect set, view point, target, up vector, zoom, aspect.
void FillCameraRow(const SubplotScale* s, int32_t index, double* v);
// Writes "_pl" and "_3d" at the current level. The codes of the camera
// matrix (kStackOverflow, kDataOverflow, the store's); the layout row
// failing is not reported.
[[nodiscard]] int StoreLayoutVariables(RuntimeHeader* rt, int32_t instance);

}  // namespace qel
