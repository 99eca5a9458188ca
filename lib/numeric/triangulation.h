// Delaunay triangulation in any dimension by Bowyer-Watson insertion, the
// Voronoi diagrams derived from it, point location in a triangulation and
// interpolation of scattered data. All working memory is the free part of
// the engine's data stack.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"
#include "engine/value/value_model.h"

namespace qel {

// Doubles of work the circumsphere of a d-dimensional simplex needs.
int64_t CircumsphereWorkDoubles(int32_t d);

// Centre (d doubles) and squared radius of the sphere through the d + 1
// vertices (rows of `points`, d columns, named by `vertices`): the
// least-squares solution of the bisector equations through the singular
// value decomposition, so that a flat simplex still gets a finite centre.
void Circumsphere(const double* points, int32_t d, const int32_t* vertices, double* work,
                  double* centre, double* radius2);

// The kept simplices of a triangulation: `count` vertex lists of d + 1
// 0-based point indices, in the scratch the triangulation ran in.
struct Triangulation {
  const int32_t* vertices = nullptr;
  int32_t count = 0;
};

// Triangulates the first m rows of `points` (m + d + 1 rows of d columns;
// the last d + 1 rows receive the enclosing simplex) in the `bytes` bytes
// at `scratch` (8-byte aligned). Points equal to an earlier one are skipped.
// hull (m bytes, may be null) receives 1 for the points of simplices that
// touched the enclosing simplex. kBadDim unless 1 <= d <= 16 (the face
// buffers hold 16 vertices), kDataOverflow when the scratch holds too few
// simplices, kHalted when the abort poll (ctx may be null) says stop.
[[nodiscard]] int TriangulatePoints(double* points, int32_t m, int32_t d, Cell* scratch,
                                    int64_t bytes, EngineContext* ctx, uint8_t* hull,
                                    Triangulation* out);

// delaunayn(X) and [T, hull] = delaunayn(X). kWrongTypeRetry, kBadArg for NaN
// or Inf points; kDataOverflow, kHalted.
int Delaunayn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// delaunay(x, y): delaunayn([x(:) y(:)]). kIncompSize for element counts that
// differ.
int Delaunay(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [V, C] = voronoin(X): the circumcentres after a first row of +Inf, and
// per point the indices into V of its cell (1 first on the hull).
int Voronoin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// [V, C] = voronoi(x, y): voronoin of [x(:) y(:)], cells ordered by angle.
int Voronoi(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// tsearchn(X, T, XI) and [idx, beta] = tsearchn(X, T, XI). kWrongTypeRetry,
// kIncompSize, kIndexOutOfRange.
int Tsearchn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// tsearch(x, y, T, xi, yi), shaped like xi. kWrongTypeRetry, kIncompSize,
// kIndexOutOfRange.
int Tsearch(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// griddatan(X, z, XI [, method]): linear or nearest. kWrongTypeRetry,
// kBadSize, kIncompSize, kUnknownOpt, kBadArg.
int Griddatan(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// griddata(x, y, z, xi, yi [, method]), shaped like xi.
int Griddata(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

inline constexpr LibraryFunctionRecord kTriangulationLibraryRecords[] = {
    FunctionRecordOf("delaunayn", Delaunayn, 1, 1, 1, 2),
    FunctionRecordOf("delaunay", Delaunay, 2, 2, 1, 2),
    FunctionRecordOf("voronoin", Voronoin, 1, 1, 1, 2),
    FunctionRecordOf("voronoi", Voronoi, 2, 2, 1, 2),
    FunctionRecordOf("tsearchn", Tsearchn, 3, 3, 1, 2),
    FunctionRecordOf("tsearch", Tsearch, 5, 5, 1, 1),
    FunctionRecordOf("griddatan", Griddatan, 3, 4, 1, 1),
    FunctionRecordOf("griddata", Griddata, 5, 6, 1, 1),
};
static_assert(std::size(kTriangulationLibraryRecords) == 8);

}  // namespace qel
