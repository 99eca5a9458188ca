// Images and pseudocolour grids: resampling of 8- and 16-bit images to
// device pixels row by row (nearest, bilinear, bicubic), colour lookup
// through the subplot's colour map, and pseudocolour cells as filled
// quadrilaterals.
#pragma once

#include <cstdint>

#include "render/display_list.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// A colour map: m entries, three planes of components 0..1 (red[m],
// green[m], blue[m] back to back, as a ColorMap element stores them).
struct ColorMapView {
  const double* red;  // null when the section has none
  int32_t count;
};

// The colour of t in 0..1: entry floor(t m) (first below 0 and for NaN, last
// from 1 on), or a grey level without entries. out: red, green, blue, 255.
void ColormapLookup(const ColorMapView& map, double t, uint8_t out[4]);

// Draws an Image8 or Image16 element of a 2-D subplot through the image slot,
// with scratch of `scratchLength` doubles for the row buffers, the lookup
// table and, where room is left, the nearest modes' source columns. Only
// the device rows and columns inside the frame are computed, so a strongly
// zoomed image costs no more than the frame's pixels.
void DrawImageElement(const double* list, const ElementHeader& e, const SubplotScale& scale,
                      const ColorMapView& map, double* scratch, int64_t scratchLength,
                      DrawTarget target);

// Draws a PseudoColor element through the polyline slot.
void DrawPseudoColorElement(const double* list, const ElementHeader& e, const SubplotScale& scale,
                            const ColorMapView& map, double* scratch, int64_t scratchLength,
                            DrawTarget target);

}  // namespace qel
