// The 2-D axes of a subplot section as groups of calls an output may keep
// from one paint to the next: the drawing of the frame with its ticks and
// labels and the section's ticks elements, and the measuring of the growth
// of the margins that holds what they draw.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Draws the frame with its automatic ticks and labels, then every ticks
// element of the section (from `first`, the element after the header, to
// `end`) on the y axis that the AxisSelect elements before it chose, as a
// group the output may keep: an output that made its calls again leaves
// the scale as the drawing would. Leaves the main y axis selected.
void DrawAxesGroup(SubplotScale* scale, const double* list, int64_t first, int64_t end,
                   const PlotStyle& frameStyle, DrawTarget target);

// The growth of a 2-D subplot's margins (half characters: left, right,
// top, bottom) that holds the labels its axes draw inside its rectangle,
// with a character to spare on the left and right, measured from the
// layout's own margins: the same figure always gets the same frame,
// whatever was drawn before. A group the output may keep, whose result is
// the growth.
void MeasureMarginGrowth(const SubplotScale& scale, const double* list, int64_t first, int64_t end,
                         const PlotStyle& frameStyle, DrawTarget target, uint8_t growth[4]);

// Whether the layout's margins `base` of a subplot grown by `growth` leave
// it a plot area: in each direction in which they grow, they take at most
// a share of its width (more in a narrow subplot) and half its height. A
// direction that does not grow keeps the layout's own margins, whatever
// they take.
bool GrowthLeavesPlotArea(const SubplotScale& scale, const double base[4],
                          const uint8_t growth[4]);

// Lowers a growth of the margins (half characters: left, right, top,
// bottom) from `from` as far as it must to leave the subplot a plot area,
// each direction on its own, the second side of a pair first (right before
// left, bottom before top): the margin that holds the y tick labels keeps
// what fits, so that the labels that fit in it still show. `from` is the
// growth that is known to leave one (zeros at the least).
void FitMarginGrowth(const SubplotScale& scale, const uint8_t from[4], uint8_t growth[4]);

}  // namespace qel
