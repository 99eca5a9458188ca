// Polygon meshes and surfaces: plotpoly (polygons given by vertices and a
// face list, strips or fans), mesh and surf (quadrilaterals over a grid).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// plotpoly(x, y, z, [C,] faces [, letters [, style [, id]]]).
[[nodiscard]] int PlotPolygonMesh(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  PlotDrawing* d, int32_t selector);
// mesh(Z), mesh(X, Y, Z) [, C] [, letters] [, style [, id]]; selector 0
// mesh, 1 surf.
[[nodiscard]] int PlotSurface(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              PlotDrawing* d, int32_t selector);

[[nodiscard]] int PlotpolyBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);
[[nodiscard]] int MeshBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int SurfBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);

}  // namespace qel
