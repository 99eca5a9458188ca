// A subplot's text metrics: the character size measured on the output,
// a short subplot's smaller text (IsShortSubplot) and the margins that
// follow from both. The renderer sets them before a section is laid out.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// Measures "0" for the subplot's character size (10 x 12 without
// measureText) and takes the output's default margins (5, 0.5, 1.5, 1.5
// without an output).
void SetSubplotTextMetrics(SubplotScale* scale, DrawTarget target);

// The sizes a 3-D box's numbers may take on a printed page, largest
// first: the size of the 2-D numbers of its cell (its title's size, or the
// figure font where that is 0) and sizes between it and the box's own. The
// page lays the figure out with the room of paper, where the 2-D axes take
// the figure font again while the box's own rule (kShort3DSubplotTextRows
// rows a subplot) keeps a small window's type.
inline constexpr int32_t kBoxPageSizes = 4;
// A box sized alone on its page: the largest step it keeps.
inline constexpr int32_t kBoxPageSizeAlone = -1;
// Selects the face of page size `step` (0 .. kBoxPageSizes - 1) and gives
// the subplot its character size (textPixels 0 for the figure font); false,
// changing nothing, where that step is no size above the box's own or
// none the steps before it took, or the output selects no faces. The
// subplot's own text is selected on entry.
bool SelectPageTextSize(SubplotScale* scale, DrawTarget target, int32_t step);

// Whether a section draws 2-D axes (and so grows its margins for them).
inline bool DrawsAxes2D(const SubplotScale& scale) {
  return scale.scaled != 0 && (scale.plotFlags & kPlotFrame) != 0 && scale.is3D == 0;
}

}  // namespace qel
