// The 3-D axis box of a subplot: its edges on screen, the back faces with
// their grid lines and ticks, the front edges, and the tick and axis labels
// beside the box's outline.
#pragma once

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "render/subplot_text_metrics.h"

namespace qel {

// The 3-D axis box: for each axis its limits, the far end (away from the
// viewer) and the near end, the back corner with the ends of its three
// edges as the polyline X-end, B, Y-end, B, Z-end in pixels, and the pixels
// per data unit along each axis (NaN when the projection gives none).
struct Box3DEdges {
  double lo[3];
  double hi[3];
  double farEnd[3];
  double nearEnd[3];
  double px[5];
  double py[5];
  double pixelsPerUnit[3];
};
void Get3DBoxEdges(const SubplotScale& scale, Box3DEdges* box);
// The back faces (filled with the box style), back edges, grid lines across
// the back faces and ticks on the back edges.
void Draw3DAxisBox(SubplotScale* scale, const PlotStyle& tickStyle, const PlotStyle& backStyle,
                   const PlotStyle& boxStyle, DrawTarget target);
// The front edges and, along them, tick labels and axis labels.
void Draw3DAxisLabels(SubplotScale* scale, const PlotStyle& frontStyle, const PlotStyle& labelStyle,
                      DrawTarget target);
// Its two halves: the front edges, which the frame clips with the box, and
// the labels, which may lie in the subplot's margins.
void Draw3DFrontEdges(SubplotScale* scale, const PlotStyle& frontStyle, DrawTarget target);
// `keepClear`: a rectangle (x0, x1, y0, y1) of other text the labels keep
// clear of (the subplot's title), or nullptr. On a printed page
// (GraphicsOutput::page) the numbers take, where every axis keeps two of
// them at it, a larger size than the box's own (SelectPageTextSize):
// `pageSize` is the step its figure row takes (kBoxPageSizes: the box's
// own size), or kBoxPageSizeAlone for the largest the box keeps.
void Draw3DTickLabels(SubplotScale* scale, const PlotStyle& labelStyle, DrawTarget target,
                      const double* keepClear = nullptr, int32_t pageSize = kBoxPageSizeAlone);
// Whether the box keeps two numbers on each axis at page size `step`
// (measured, nothing drawn; the subplot's text as it was after): true
// where its own size is the 2-D one already. The subplot's own text is
// selected.
bool BoxKeepsPageTextSize(SubplotScale* scale, DrawTarget target, const double* keepClear,
                          int32_t step);

}  // namespace qel
