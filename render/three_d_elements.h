// 3-D elements: curves, plane intersections, meshes and texts of a 3-D
// subplot projected into the depth sort, and the callbacks that draw the
// sorted primitives (lit and coloured mesh faces, visible edges, markers,
// texts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/depth_sort.h"
#include "render/display_list.h"
#include "render/graphics_output.h"
#include "render/image_elements.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Reflectances without a Material element.
inline constexpr double kDefaultAmbient = 0.2;
inline constexpr double kDefaultDiffuse = 0.8;

// What the drawing callbacks share: the output, the section's colour map
// and lights, and scratch for math text.
struct DepthDrawContext {
  DrawTarget target;
  ColorMapView colorMap;
  const double* lights;  // the Lights payload, or null
  int32_t lightCount;
  double* scratch;
  size_t scratchBytes;
};

// Segments (i - 1, i) with index i - 1 when the style has a line, every
// point with its index when it has a marker.
void AddCurveToDepthSort(const double* element, const double* x, const double* y,
                         const double* depth, int32_t count, const PlotStyle& style,
                         const double* material, DepthSortBuffer* buffer);

// The element handlers of a 3-D subplot's second pass; the scratch holds
// the projected points. `material` is the last Material element met, or null.
void AddCurveElementToDepthSort(const double* list, const ElementHeader& e,
                                const SubplotScale& scale, const double* material,
                                double* scratch, int64_t scratchLength, DepthSortBuffer* buffer);
void AddTextElementToDepthSort(const double* list, const ElementHeader& e,
                               const SubplotScale& scale, DepthSortBuffer* buffer);
void AddMeshToDepthSort(const double* list, const ElementHeader& e, const SubplotScale& scale,
                        const double* material, double* scratch, int64_t scratchLength,
                        DepthSortBuffer* buffer);

// Sorts the buffer and draws it through the callbacks below.
void DrawDepthSorted(DepthSortBuffer* buffer, DrawTarget target, const ColorMapView& colorMap,
                     const double* lights, int32_t lightCount, double* scratch,
                     int64_t scratchLength);

void DrawSortedPoint(void* context, const double* element, const void* material, int32_t index,
                     float x, float y, float depth);
void DrawSortedSegment(void* context, const double* element, const void* material, int32_t index,
                       const float x[2], const float y[2], const float depth[2],
                       const int32_t marks[2]);
void DrawSortedTriangle(void* context, const double* element, const void* material, int32_t face,
                        const float x[3], const float y[3], const float depth[3],
                        const int32_t edges[3], bool front);

}  // namespace qel
