// One pointer move while the button is held: the drag step of every
// gesture (element handlers with drag out and in, rubber bands, panning,
// moving and resizing subplots, rearranging the grid's plots, 3-D camera
// moves) and the two operations only the drag and the release use.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// 0 step done and nothing to repaint (the band or outlines went through
// selectionRect), kResultRepaint, kResultNothingDone no gesture,
// kResultEventDropped too soon, kErrNonexistentInstance, or a handler's error
// (the gesture ends). May move the block.
[[nodiscard]] int OnFigureMouseDrag(RuntimeHeader** handle, int32_t instance, double x, double y,
                                    bool shift);

// Rearranges the plots of a grid layout as the layout variables of the
// press describe them: the cells of `mask` move by (dc, dr) cells, the
// plots they cover take their places (or, with copy, the moved plots are
// copied). Layout variables that do not describe the grid change nothing.
void MoveSelectedPlots(RuntimeHeader* rt, int32_t instance, uint32_t mask, int32_t dc,
                       int32_t dr, bool copy);

// The outer rectangles of the subplots in the drag mask moved by (dx, dy),
// shown or hidden through selectionRect; nothing without that slot.
void DrawSelectionOutlines(RuntimeHeader* rt, int32_t instance, double dx, double dy, bool show);

}  // namespace qel
