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
// Keeps the bits of existing subplots only.
void SetSubplotSelection(InstanceRecord* record, uint32_t mask);

// Handler positions of a plot (words from the instance's header record).
struct SubplotHandlers {
  int32_t draw;
  int32_t mouse[10];  // kinds 30 to 39
  uint8_t mouseoverHasId;
  uint8_t fighandlerHasOutputs;
};
// The handlers of the figure at plotId that apply to an element (-1: those
// declared without an element id). 10042 without header record.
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
// The name of the figure shown in subplot `index`, or null.
const char* GetSubplotPlotNameAt(RuntimeHeader* rt, int32_t instance, int32_t index);

}  // namespace qel
