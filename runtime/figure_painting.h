// Painting an instance's figures through the current graphics output (the
// view, the printer) and drawing the current subplot alone into a given
// rectangle (a copy).
#pragma once

#include <cstdint>

namespace qel {

struct FigureDrawingState;
struct InstanceDrawingView;
struct RuntimeHeader;

// True when the instance exists and its draw handlers must run.
bool InstanceNeedsRedraw(RuntimeHeader* rt, int32_t instance);
// Fills the renderer's view of one instance and the drawing state around
// it; false for an unknown instance.
bool MakeFigureDrawingState(RuntimeHeader* rt, int32_t instance, InstanceDrawingView* view,
                            FigureDrawingState* state);
// Grows the pool while no code runs until its free space, the drawing's
// scratch, holds what the instance's 3-D subplots add to their depth
// sorts, so that all of it is sorted (what does not fit is drawn after
// the sorted primitives in list order), and the pixels of its longest
// curve; with `linesFromData` (an output that draws lines from their
// data), of its longest curve not offered to the output as data
// (FigureScratchBytes). Hosts call it before DrawInstanceFigures. False
// when the scratch stays short of that. May move the block: re-read
// pointers.
bool GrowFigureScratch(RuntimeHeader** handle, int32_t instance, bool linesFromData = false);
// Erases the figure area, draws every subplot's list and the selection
// marks; clears the repaint bit. Nothing for an unknown instance. Returns
// the most scratch bytes a curve lacked and went undrawn for (a line the
// output refused to draw from its data after GrowFigureScratch left it no
// room): 0 when every curve was drawn.
// The paint keeps its axes' layouts in a memo of its own (AxesLayoutMemo);
// kWithoutAxesMemo lays every axis out afresh, to the same pixels: for the
// tests that hold the memo to that.
enum class AxesMemoUse : uint8_t { kWithAxesMemo, kWithoutAxesMemo };
int64_t DrawInstanceFigures(RuntimeHeader* rt, int32_t instance,
                            AxesMemoUse memo = AxesMemoUse::kWithAxesMemo);
// The same for paper (a printer, a PDF): the figures alone, without the
// marks of the interaction (highlighted frames, selection marks, gestures,
// the caret, open popup lists, scroll marks); the window's state is kept.
void DrawInstanceFiguresOnPaper(RuntimeHeader* rt, int32_t instance,
                                AxesMemoUse memo = AxesMemoUse::kWithAxesMemo);
// The current subplot's outer rectangle, else the union of the free
// layout's subplots or the extent. Nothing written for an unknown instance.
void GetCurrentSubplotLimits(RuntimeHeader* rt, int32_t instance, double* x0, double* x1,
                             double* y0, double* y1);
// Draws the current subplot alone into the rectangle by running its draw
// handler for it (the whole figure without a current subplot), as on
// paper: without the marks of the interaction. Then restores the layout
// and redraws. 0, or
// kErrNonexistentInstance without instance. May move the block.
[[nodiscard]] int DrawCurrentSubplotInto(RuntimeHeader** handle, int32_t instance, double x0,
                                         double x1, double y0, double y1);

}  // namespace qel
