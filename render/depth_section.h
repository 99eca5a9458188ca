// The 3-D depth section of a display-list drawing: the elements a 3-D
// subplot hands to the depth sort, the sort drawn back to front with what
// it refused, and the line where two planes meet.
#pragma once

#include "render/display_list.h"
#include "render/render_state.h"

namespace qel {

// In a 3-D section: the elements that go to the depth sort, and those that
// change how later ones go (material, y axis); false for the others.
bool AddElementToDepthSort(RenderState& r, const ElementHeader& e);
// Draws a 3-D section's depth sort back to front, then what it refused for
// want of room in list order (the adds made again from the element of
// the first refusal), then a grid mesh in its own order.
void DrawDepthSection(RenderState& r);
// The line where two planes meet, between the limits of its dominant axis:
// given to the depth sort in a 3-D section, drawn at once in a 2-D one.
void DrawPlaneIntersection(RenderState& r, const ElementHeader& e);

}  // namespace qel
