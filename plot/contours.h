// Contour plots: contour and contour3 trace the level lines of a matrix
// over a rectangle as polylines; a filling style closes them along the
// border into regions, drawn smallest over largest.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// Levels drawn without a level argument, and the most a count may ask for.
inline constexpr int32_t kDefaultContourLevels = 7;
inline constexpr int32_t kMaxContourLevels = 100;  // keeps a count argument's work bounded

// contour(Z [, rect [, levels [, style]]]); selector 0 contour, 1 contour3.
[[nodiscard]] int PlotContours(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               PlotDrawing* d, int32_t selector);

[[nodiscard]] int ContourBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int Contour3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);

}  // namespace qel
