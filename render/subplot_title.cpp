// A subplot's title (see subplot_title.h).
#include "render/subplot_title.h"

#include <cmath>

#include "render/display_list.h"

namespace qel {
namespace {

// The scan stops at `bytes`, so a field filled to its end without a NUL gives its full size and is
// not read past.
int32_t FieldLength(const char* field, int32_t bytes) {
  int32_t n = 0;
  while (n < bytes && field[n] != '\0') ++n;
  return n;
}

// Character widths between the end of a y axis label and a title in the
// same row.
constexpr double kTitleGapAfterYLabel = 2;

}  // namespace

int32_t TitleLength(const SubplotScale& s) { return FieldLength(s.title, kTitleBytes); }

// Measures in the font selected on entry, so the title's text must be selected first. On false,
// `fitted` may already be overwritten, while x, y and the box keep their earlier values.
bool PlaceSubplotTitle(const SubplotScale& s, bool axes2D, int32_t length, DrawTarget target,
                       TitlePlace* place) {
  const double* f = s.frame;
  const double* o = s.outerRect;
  const double cw = std::fabs(s.charWidth);
  const double right = std::fmax(f[0], f[1]);
  const double left = s.is3D != 0 && !axes2D ? std::fmin(o[0], o[1]) + 0.5 * cw
                                             : std::fmin(f[0], f[1]);
  const bool yLabel = axes2D && FieldLength(s.yLabel, kLabelBytes) > 0;
  const bool altLabel = axes2D && s.hasAltScale && FieldLength(s.zLabel, kLabelBytes) > 0;
  const double end = altLabel ? right - 0.5 * cw : std::fmax(o[0], o[1]);
  double x = left;
  // With a frame from 100 to 500 and cw 10, a title 80 wide starts at 260; one 400 wide would
  // centre at 100 and is pushed to 115.
  if (yLabel) {
    double w = 0;
    OutputMeasureText(target, s.title, length, 0, &w, nullptr, nullptr, nullptr);
    // The y axis label ends half a character width left of the frame.
    x = std::fmax((left + right) / 2 - std::fabs(w) / 2, left + (kTitleGapAfterYLabel - 0.5) * cw);
  }
  FittedText& fitted = place->fitted;
  // A start pushed past `end` gives a room of zero, not a negative one.
  FitTextToRoom(target, s.title, length, std::fmax(end - x, 0.0), &fitted);
  constexpr int32_t kEllipsisBytes = sizeof kEllipsis - 1;
  // A cut title no longer than the ellipsis shows nothing of its own; a short title that fits
  // uncut passes, its length being unchanged.
  if (fitted.length == 0 || (fitted.length < length && fitted.length <= kEllipsisBytes)) {
    return false;
  }
  place->x = x;
  place->y = (f[2] + o[2]) / 2;
  double w = 0, h = 0;
  // Measured again because the fitted text may be shorter than the title.
  OutputMeasureText(target, fitted.bytes, fitted.length, 0, &w, &h, nullptr, nullptr);
  place->box[0] = x;
  place->box[1] = x + std::fabs(w);
  place->box[2] = place->y - std::fabs(h) / 2;
  place->box[3] = place->y + std::fabs(h) / 2;
  return true;
}

void DrawSubplotTitle(const SubplotScale& s, bool axes2D, int32_t length, DrawTarget target) {
  TitlePlace place;
  if (!PlaceSubplotTitle(s, axes2D, length, target, &place)) return;
  OutputDrawText(target, place.x, place.y, place.fitted.bytes, place.fitted.length, kTextLeft,
                 nullptr);
}

// Equal sizes need no switch, as the axes' text is taken to be selected already; 0 stands for the
// figure font.
void SelectTitleText(const SubplotScale& scale, DrawTarget target) {
  if (scale.titlePixels == scale.textPixels) return;
  if (scale.titlePixels > 0) {
    OutputSelectFont(target, "", scale.titlePixels, 0, nullptr);
  } else {
    OutputSelectFont(target, nullptr, 0, 0, nullptr);
  }
}
// Makes the same comparison as SelectTitleText, so both sizes must stay unchanged between the two
// calls.
void EndTitleText(const SubplotScale& scale, DrawTarget target) {
  if (scale.titlePixels == scale.textPixels) return;
  if (scale.textPixels > 0) {
    OutputSelectFont(target, "", scale.textPixels, 0, nullptr);
  } else {
    OutputSelectFont(target, nullptr, 0, 0, nullptr);
  }
}

}  // namespace qel
