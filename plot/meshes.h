// Polygon meshes and surfaces: plotpoly (polygons given by vertices and a
// face list, strips or fans), mesh and surf (quadrilaterals over a grid).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"

namespace qel {

// Kind word of a polygon-mesh element (code 17).
enum MeshKind : uint32_t {
  kMeshFront = 0x1,        // face letter 'f'
  kMeshBack = 0x2,         // face letter 'b'
  kMeshStar = 0x4,         // face letter '*' (plotpoly)
  kMeshZRange = 0x10,      // no colour data: the z range is stored instead
  kMeshPerVertex = 0x20,   // one colour value per vertex
  kMeshRgb = 0x40,         // colours are RGB triples
  kMeshOneColor = 0x80,    // one colour for the whole element
  kMeshWire = 0x100,       // mesh with colour data or without a style
  kMeshStyleLines = 0x200, // a style without fill: its lines are drawn
  kMeshShaded = 0x400,     // surf and plotpoly faces shaded from the data
  kMeshFilled = 0x800,     // no colour data and a filled style
};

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
