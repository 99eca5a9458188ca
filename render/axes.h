// Axes of a subplot: the 2-D frame with its ticks, tick labels and axis
// labels, explicit ticks, grid lines, polar axes, and the small line and
// circle aids the control-design grids share. The tick steps are in
// render/tick_steps.h, the 3-D axis box in render/axes_3d.h.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/axis_maps.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"
#include "render/tick_steps.h"

namespace qel {

// The 2-D frame lines, automatic ticks, tick labels and axis labels.
void DrawAxes2D(SubplotScale* scale, const PlotStyle& frameStyle, DrawTarget target);
// One ticks element (axis 0 x, 1 y); the label text holds one line per
// major tick, repeated from the first line when it runs out.
void DrawCustomTicks(SubplotScale* scale, const PlotStyle& style, int32_t axis, int32_t m,
                     const double* majors, int32_t k, const double* minors, int32_t labelLength,
                     const char* labels, DrawTarget target);
// Grid lines at the minor ticks (Cartesian) or spokes and circles (polar).
void DrawGridLines(SubplotScale* scale, const PlotStyle& style, DrawTarget target);
// The axes through the origin and the labelled circle of a polar subplot.
void DrawPolarAxes(SubplotScale* scale, const PlotStyle& style, DrawTarget target);

// Drawing aids. The unit circle only when neither x nor y is logarithmic;
// the line a*x + b*y = c only on linear axes without decibels.
void DrawUnitCircle(const SubplotScale& scale, const PlotStyle& style, DrawTarget target);
void DrawDataCircle(const SubplotScale& scale, double cx, double cy, double r,
                    const PlotStyle& style, DrawTarget target);
void DrawHorizontalDataLine(const SubplotScale& scale, double y, const PlotStyle& style,
                            DrawTarget target);
void DrawVerticalDataLine(const SubplotScale& scale, double x, const PlotStyle& style,
                          DrawTarget target);
void DrawLineThroughFrame(const SubplotScale& scale, double a, double b, double c,
                          const PlotStyle& style, DrawTarget target);

}  // namespace qel
