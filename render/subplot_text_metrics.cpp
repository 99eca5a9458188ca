// A subplot's text metrics: the size of a character of the figure font
// (or of the smaller face a short subplot takes), and the margins in those
// characters, narrowed for short and narrow subplots.
#include "render/subplot_text_metrics.h"

#include <cmath>
#include <cstdint>

namespace qel {

namespace {

// A short subplot's text (IsShortSubplot) set smaller, so that its frame
// keeps more than three rows of it: the figure's face at the pixel size
// whose rows fit `textRows` (kShortSubplotTextRows, kShort3DSubplotTextRows
// for a 3-D box's numbers) times into the subplot's height,
// down to kLeastTextPixels. *width and *height are the character size of
// the figure font, and become that of the face chosen, *pixels its size
// (left alone where the figure font fits); the figure font is selected
// again after.
void ChooseSmallerText(const SubplotScale& scale, DrawTarget target, double textRows,
                       double* width, double* height, uint16_t* pixelSize) {
  const double rows = std::fabs(scale.outerRect[3] - scale.outerRect[2]);
  const double wanted = rows / textRows;
  if (!(*height > wanted) || !OutputSelectsFonts(target) || !OutputMeasuresText(target)) return;
  // Rows of the face per pixel of size, measured at a size near the font's.
  const double probe = std::round(*height);
  double w = 0, h = 0;
  OutputSelectFont(target, "", probe, 0, nullptr);
  OutputMeasureText(target, "0", 1, *height, &w, &h, nullptr, nullptr);
  const double least = std::ceil(kLeastTextPixels * LayoutScale(*target.out));
  const double pixels = h > 0 ? std::fmax(std::floor(probe * wanted / h), least) : 0;
  if (pixels > 0 && pixels * h / probe < *height) {
    OutputSelectFont(target, "", pixels, 0, nullptr);
    OutputMeasureText(target, "0", 1, *height, &w, &h, nullptr, nullptr);
    if (w > 0 && h > 0 && h < *height) {
      *width = w;
      *height = h;
      *pixelSize = static_cast<uint16_t>(pixels);
    }
  }
  OutputSelectFont(target, nullptr, 0, 0, nullptr);
}

}  // namespace

void SetSubplotTextMetrics(SubplotScale* scale, DrawTarget target) {
  // Without measureText the wrapper's estimate is the estimated cell.
  static_assert(kEstimatedCharWidth == kEstimatedCellWidth);
  double width = kEstimatedCellWidth;
  double height = kEstimatedCellHeight;
  scale->textPixels = 0;
  scale->titlePixels = 0;
  if (target.out != nullptr) {
    OutputMeasureText(target, "0", 1, height, &width, &height, nullptr, nullptr);
    if (scale->is3D != 0) {
      double titleWidth = width, titleHeight = height;
      ChooseSmallerText(*scale, target, kShortSubplotTextRows, &titleWidth, &titleHeight,
                        &scale->titlePixels);
      ChooseSmallerText(*scale, target, kShort3DSubplotTextRows, &width, &height,
                        &scale->textPixels);
    } else {
      ChooseSmallerText(*scale, target, kShortSubplotTextRows, &width, &height,
                        &scale->textPixels);
      scale->titlePixels = scale->textPixels;
    }
  }
  SetSubplotCharSize(scale, width, height);
  const double* m = target.out != nullptr ? target.out->defaultMargins : kScreenMargins;
  double margins[4] = {m[0], m[1], m[2], m[3]};
  const bool titleRowGiven = GivesTitleRow(*scale, m);
  if (IsShortSubplot(*scale)) {
    margins[2] = std::fmin(margins[2], kShortTopMargin);
    // 2-D axes keep their rows above the y axis within the subplot.
    if (DrawsAxes2D(*scale) && height > 0) margins[2] += kTextRowPixels / height;
    margins[3] = std::fmin(margins[3], kShortBottomMargin);
  }
  if (titleRowGiven) margins[2] = kTitlelessTopMargin;
  if (IsNarrowSubplot(*scale)) margins[0] = std::fmin(margins[0], kNarrowLeftMargin);
  SetSubplotMargins(scale, margins[0], margins[1], margins[2], margins[3]);
}

bool SelectPageTextSize(SubplotScale* s, DrawTarget target, int32_t step) {
  if (s->textPixels == 0 || s->titlePixels == s->textPixels || !OutputSelectsFonts(target) ||
      !OutputMeasuresText(target) || step < 0 || step >= kBoxPageSizes) {
    return false;
  }
  const double low = s->textPixels;
  double high = s->titlePixels;
  if (high == 0) {
    // The 2-D numbers take the figure font: its size from its rows, by the
    // rows per pixel of size of the face at the box's size.
    double w = 0, h = 0, figureHeight = 0;
    OutputSelectFont(target, "", low, 0, nullptr);
    OutputMeasureText(target, "0", 1, std::fabs(s->charHeight), &w, &h, nullptr, nullptr);
    OutputSelectFont(target, nullptr, 0, 0, nullptr);
    OutputMeasureText(target, "0", 1, std::fabs(s->charHeight), &w, &figureHeight, nullptr,
                      nullptr);
    OutputSelectFont(target, "", low, 0, nullptr);
    if (!(h > 0 && figureHeight > 0)) return false;
    high = std::floor(low * figureHeight / h);
  }
  if (!(low < high)) return false;
  auto sizeOf = [&](int32_t k) { return std::round(high - (high - low) * k / kBoxPageSizes); };
  const double pixels = sizeOf(step);
  if (!(pixels > low) || (step > 0 && !(pixels < sizeOf(step - 1)))) return false;
  // The 2-D numbers' own face where they take the figure font.
  const bool figureFont = step == 0 && s->titlePixels == 0;
  if (figureFont) {
    OutputSelectFont(target, nullptr, 0, 0, nullptr);
  } else {
    OutputSelectFont(target, "", pixels, 0, nullptr);
  }
  double w = 0, h = 0;
  OutputMeasureText(target, "0", 1, std::fabs(s->charHeight), &w, &h, nullptr, nullptr);
  if (!(w > 0 && h > 0)) {
    OutputSelectFont(target, "", low, 0, nullptr);
    return false;
  }
  s->textPixels = figureFont ? 0 : static_cast<uint16_t>(pixels);
  SetSubplotCharSize(s, w, h);
  return true;
}

}  // namespace qel
