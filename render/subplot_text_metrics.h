// A subplot's text metrics: the character size measured on the output,
// a short subplot's smaller text (IsShortSubplot) and the margins that
// follow from both. The renderer sets them before a section is laid out.
#pragma once

#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// Measures "0" for the subplot's character size (10 x 12 without
// measureText) and takes the output's default margins (5, 0.5, 1.5, 1.5
// without an output).
void SetSubplotTextMetrics(SubplotScale* scale, DrawTarget target);

// Whether a section draws 2-D axes (and so grows its margins for them).
inline bool DrawsAxes2D(const SubplotScale& scale) {
  return scale.scaled != 0 && (scale.plotFlags & kPlotFrame) != 0 && scale.is3D == 0;
}

}  // namespace qel
