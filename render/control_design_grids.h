// The control-design grids: the z-plane and s-plane grids of root loci, the
// Hall chart of Nyquist diagrams and the Nichols chart, whole or one curve
// at a time, computed in data units and drawn through the output.
#pragma once

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Divisions of the full grids: damping ratios 1/10 .. 9/10, natural
// frequencies pi/10 .. pi.
inline constexpr int kGridDivisions = 10;
// Curves are drawn in pieces of at most this many points.
inline constexpr int kGridCurvePoints = 16;

void DrawZGrid(const SubplotScale& scale, int dampingDivisions, int frequencyDivisions,
               const PlotStyle& style, bool full, DrawTarget target);
void DrawSGrid(const SubplotScale& scale, int dampingDivisions, int frequencyDivisions,
               const PlotStyle& style, bool full, DrawTarget target);
void DrawHallGrid(const SubplotScale& scale, const PlotStyle& style, bool full, DrawTarget target);
void DrawNicholsGrid(const SubplotScale& scale, const PlotStyle& style, bool full,
                     DrawTarget target);

void DrawZPlaneFrequencyCurve(const SubplotScale& scale, double wn, const PlotStyle& style,
                              DrawTarget target);
void DrawZPlaneDampingCurve(const SubplotScale& scale, double zeta, const PlotStyle& style,
                            DrawTarget target);
void DrawSPlaneFrequencyCircle(const SubplotScale& scale, double wn, const PlotStyle& style,
                               DrawTarget target);
void DrawSPlaneDampingRays(const SubplotScale& scale, double zeta, const PlotStyle& style,
                           DrawTarget target);
// The closed-loop magnitude M as phase of G (radians) against |G|, in at
// most five 2-pi windows of the visible phase range.
void DrawNicholsMagnitudeContour(const SubplotScale& scale, const PlotStyle& style, double M,
                                 DrawTarget target);

}  // namespace qel
