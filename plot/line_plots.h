// Line plots: plot and plot3 (polylines from data), area (filled areas,
// stacked when series share one x), polar (polylines from angle and
// radius), fplot (a polyline sampled adaptively from a QEL function), line
// and line3 (infinite straight lines, lines as two planes in 3-D).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"
#include "render/plot_style.h"

namespace qel {

// The fill colours of series that have no fill of their own (area, bar):
// series s takes entry s mod 7.
inline constexpr uint32_t kSeriesFillColors[7] = {
    RgbaColor(0, 0, 255),   RgbaColor(255, 0, 0),   RgbaColor(0, 128, 0),
    RgbaColor(255, 255, 0), RgbaColor(0, 0, 0),     RgbaColor(0, 255, 255),
    RgbaColor(255, 0, 255),
};

// The bodies, run inside the plot frame. Arguments are the top nargin
// values; on success they are dropped and nothing is returned.

// plot(y), plot(x, y), plot3(x, y, z), each optionally followed by a style
// and then an id. selector: 0 plot, 1 plot3.
[[nodiscard]] int PlotLines(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                            int32_t selector);
// area(y), area(x, y), area(x, y, y0), optionally a style and then an id.
[[nodiscard]] int PlotArea(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                           int32_t selector);
// polar(theta, rho [, style [, id]]).
[[nodiscard]] int PlotPolar(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                            int32_t selector);
// line(A, b [, style [, id]]), line3 likewise. selector: 0 line, 1 line3.
[[nodiscard]] int PlotStraightLines(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                    PlotDrawing* d, int32_t selector);
// fplot(f [, limits [, style [, id [, p1, ...]]]]): entered again by the
// interpreter after each call of f, with a negative nargin.
[[nodiscard]] int PlotFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               PlotDrawing* d, int32_t selector);

// The library built-ins.
[[nodiscard]] int PlotBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int Plot3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int AreaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int PolarBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int FplotBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);
[[nodiscard]] int LineBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int Line3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);

}  // namespace qel
