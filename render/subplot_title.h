// A subplot's title: its length, its place in the row above the frame
// beside the y axis labels (fitted with an ellipsis), its drawing, and the
// title's text size where it differs from the axes'.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// The title's bytes up to its NUL.
int32_t TitleLength(const SubplotScale& s);

// The title's place: its left end and middle, its text as fitted, and
// its box (x0, x1, y0, y1).
struct TitlePlace {
  double x = 0, y = 0;
  FittedText fitted{};
  double box[4] = {0, 0, 0, 0};
};

// The title shares its row above the frame with the y axis labels, which
// stand beyond the frame's top corners. Beside a y axis label it is
// centred over the frame, and starts at least kTitleGapAfterYLabel after
// the label's end: started beside it ("height Height") the two read as one
// text. Without one it starts at the frame's left edge. It ends in an
// ellipsis a character width before the alternate y axis label (or at the
// subplot's right edge) instead of running over it, and is left out where
// not even one character fits beside the ellipsis (false). Above a 3-D
// box, which stands in the whole subplot, it starts half a character
// width inside the subplot's left edge: at the frame's, it stood over the
// box's top labels.
bool PlaceSubplotTitle(const SubplotScale& s, bool axes2D, int32_t length, DrawTarget target,
                       TitlePlace* place);
// Draws the title where PlaceSubplotTitle puts it; nothing where it does not fit.
void DrawSubplotTitle(const SubplotScale& s, bool axes2D, int32_t length, DrawTarget target);

// The title's text (titlePixels), where it differs from the axes'; the
// axes' text again after it.
void SelectTitleText(const SubplotScale& scale, DrawTarget target);
void EndTitleText(const SubplotScale& scale, DrawTarget target);

}  // namespace qel
