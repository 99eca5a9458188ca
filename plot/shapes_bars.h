// Shapes and bars: circle (circles by centre and radius), activeregion (a
// polygon only the hit test sees), bar and barh (grouped, stacked or
// interval bar series).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// circle(x, y, r [, style [, id]]).
[[nodiscard]] int PlotCircles(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              PlotDrawing* d, int32_t selector);
// activeregion(x, y, id), activeregion(x0, x1, y0, y1, id); the id may be
// the named argument instead.
[[nodiscard]] int AddActiveRegion(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  PlotDrawing* d, int32_t selector);
// bar(y), bar(x, y), bar(x, y, w) [, kind] [, style] [, id]. selector: 0
// bar, 1 barh (values along x).
[[nodiscard]] int PlotBars(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                           int32_t selector);

[[nodiscard]] int CircleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int ActiveRegionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                      uintptr_t context);
[[nodiscard]] int BarBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t context);
[[nodiscard]] int BarhBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);

}  // namespace qel
