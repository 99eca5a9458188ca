// Drawing a styled polyline with its markers, and arrow heads, through a
// graphics output.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/plot_style.h"

namespace qel {

// Default sizes in screen pixels when the style's markerSize is 0. Marker
// and arrow-head sizes, default or given, are screen pixels: an output of
// another layout unit draws them LayoutScale times as many pixels.
inline constexpr double kDefaultMarkerSize = 8;
inline constexpr double kDefaultArrowHeadSize = 6;

// Draws the n points (output coordinates) as a polyline with the style and,
// unless the output draws markers itself, the style's marker at every point
// whose coordinates are finite. Nothing without a polyline slot.
void DrawStyledPolyline(const double* x, const double* y, int32_t n, const PlotStyle& style,
                        DrawTarget target);

// Draws one arrow head at the tip of the segment that comes from the
// previous point: 2 sizes back along it and 1 size to either side; open
// with kStyleNoFaceColor, else closed and filled with markerFaceColor.
// Nothing when the points coincide or are not finite.
void DrawArrowHead(double tipX, double tipY, double prevX, double prevY, const PlotStyle& style,
                   DrawTarget target);

}  // namespace qel
