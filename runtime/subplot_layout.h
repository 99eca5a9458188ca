// The subplot grid of an instance and the plot each subplot shows: clearing
// and laying out subplot records, changing the grid, assigning a figure
// declaration to a subplot with the positions of its handlers.
#pragma once

#include <cstdint>

#include "runtime/instance_record.h"

namespace qel {

struct RuntimeHeader;

// plotId kPlotNone, the eleven handler positions -2, the scale initialised.
void ClearSubplotRecord(SubplotRecord* subplot);
// Recomputes every subplot's frame: its own outer rectangle in the free
// layout, its grid cell otherwise. A grid without rows or columns lays out
// nothing.
void LayoutSubplots(InstanceRecord* record);
// Changes the grid to rows x cols (at most 25 subplots), keeping the
// selected subplots or the cells that remain; clears the rest, empties the
// selection, lays out and asks for the draw handlers. The instance must
// exist.
void SetSubplotGrid(RuntimeHeader* rt, int32_t instance, int32_t rows, int32_t cols);
// rows x cols subplots become rows x cols rows of one column, free layout.
void ConvertLayoutToFree(InstanceRecord* record);

// How the near and far edges of a subplot follow a change D of the
// figure's extent along one axis: near moves by u x D, far by v x D. a, s, b
// are the lengths of the near margin, the subplot and the far margin, pa,
// ps, pb their springs (0 elastic, 1 rigid). False, u and v 0, when the
// shares are undefined (a zero or non-finite denominator): the edges stay.
bool SpringShares(double a, double s, double b, double pa, double ps, double pb, double* u,
                  double* v);
// The figure area changed: re-fit the free layout, store the extent, lay
// out, run the resize handlers of an initialised instance. May move the
// block.
void RunResizeHandler(RuntimeHeader** handle, int32_t instance, double x0, double x1, double y0,
                      double y1);
// The free-layout rectangles were stated for a w x h figure: re-fit them
// and keep the size as the window size.
void ResizeFreeLayoutSubplots(RuntimeHeader* rt, int32_t instance, double width, double height);
// False, writing 1 and 1, when no window size is known.
bool GetInstanceWindowSize(RuntimeHeader* rt, int32_t instance, double* width, double* height);
void SetAllSubplotMargins(RuntimeHeader* rt, int32_t instance, double left, double right,
                          double top, double bottom);
void ResetSubplotScales(RuntimeHeader* rt, int32_t instance);
void GetSubplotGridSize(RuntimeHeader* rt, int32_t instance, int32_t* rows, int32_t* cols);
// Free layout with the fixed or the proportional springs.
void SetFreeLayout(RuntimeHeader* rt, int32_t instance, bool fixed);
bool GetFreeLayoutState(RuntimeHeader* rt, int32_t instance, uint8_t* isFixed,
                        uint8_t* isProportional);
// The selected subplots move to the end of the drawing order; `index`
// (may be null) follows the record it names.
void BringSelectedSubplotsToFront(RuntimeHeader* rt, int32_t instance, int32_t* index);
// Drops the selected subplots; at least one always remains.
void RemoveSelectedSubplots(RuntimeHeader* rt, int32_t instance);
void GetSubplotsBoundingRect(RuntimeHeader* rt, int32_t instance, double* x0, double* x1,
                             double* y0, double* y1);

// Handler positions of a plot (words from the instance's header record).
struct SubplotHandlers {
  int32_t draw;
  int32_t mouse[10];  // kinds 30 to 39
  uint8_t mouseoverHasId;
  uint8_t fighandlerHasOutputs;
};
// The handlers of the figure at plotId that apply to an element (-1: those
// declared without an element id). kErrNonexistentInstance without header
// record.
[[nodiscard]] int LookupSubplotHandlers(RuntimeHeader* rt, int32_t instance, int32_t plotId,
                                        int32_t elementId, SubplotHandlers* handlers);
// Shows plotId in subplot (row, column), or when either is negative in
// subplot 0 of a 1 x 1 grid or every selected subplot. With force 0 a
// subplot already showing the plot is left alone.
[[nodiscard]] int AssignSubplotPlot(RuntimeHeader* rt, int32_t instance, int32_t row,
                                    int32_t column, int32_t plotId, bool force);
// As AssignSubplotPlot; without updateParam the new plot keeps the
// subplot's "_param" (restoring a layout).
[[nodiscard]] int AssignSubplotPlotWithParam(RuntimeHeader* rt, int32_t instance, int32_t row,
                                             int32_t column, int32_t plotId, bool force,
                                             bool updateParam);
// True when `plotId` is the position of a "figure" record of the instance.
bool IsFigureRecordOf(RuntimeHeader* rt, int32_t instance, int32_t plotId);
// Every subplot record up to the capacity: no plot, no draw handler, full
// scale reset. Nothing for an unknown instance.
void ClearSubplotPlots(RuntimeHeader* rt, int32_t instance);
// A figure with mousedown, mousedrag, mousedragcont, mouseup,
// mousedoubleclick or mousescroll handlers.
bool SubplotHasMouseHandlers(RuntimeHeader* rt, int32_t instance, int32_t plotId);
// The plot of subplot (row, column), or of the current subplot when either
// is negative: -2 unknown instance, -1 no such subplot.
int32_t GetSubplotPlotId(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column);
// Its figure's name, or null.
const char* GetSubplotPlotName(RuntimeHeader* rt, int32_t instance, int32_t row, int32_t column);
bool IsPlotChoiceAvailable(RuntimeHeader* rt, int32_t instance);
bool AreAppMenusAllowed(RuntimeHeader* rt, int32_t instance);
// The shell's plot choice: the selected subplots (or subplot 0 of a 1 x 1
// grid) show plotId; in the free layout with nothing selected a subplot is
// added; a negative plotId in the free layout removes the selected ones.
// kErrNonexistentInstance without instance. May move the block.
[[nodiscard]] int ChoosePlotForSubplot(RuntimeHeader** handle, int32_t instance, int32_t plotId);
// Undo level (reason 1), SetSubplotGrid, redraw; the redraw's code.
[[nodiscard]] int SetSubplotGridWithUndo(RuntimeHeader** handle, int32_t instance, int32_t rows,
                                         int32_t cols);

// The name of the figure shown in subplot `index`, or null.
const char* GetSubplotPlotNameAt(RuntimeHeader* rt, int32_t instance, int32_t index);
// The title a subplot has before its draw handler sets one: its figure's
// name, "???" for a plot that names no figure, empty for none.
void SetDefaultSubplotTitle(RuntimeHeader* rt, int32_t instance, int32_t index);

}  // namespace qel
