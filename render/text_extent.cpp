// The text-extent recorder.
#include "render/text_extent.h"

#include <cmath>

namespace qel {

namespace {

TextExtentRecorder* RecorderOf(void* user) { return static_cast<TextExtentRecorder*>(user); }

void DrawNothing(const double*, const double*, int32_t, const PlotStyle*, void*) {}

void Measure(const char* text, int32_t length, double* width, double* height, double* descent,
             double* ascent, void* user) {
  const TextExtentRecorder* r = RecorderOf(user);
  OutputMeasureText(r->real, text, length, r->lineHeight, width, height, descent, ascent);
}

// The box of a text placed as drawText places it: alignment 1 puts its left
// end at x, 2 its right end, neither its centre; 4 puts its top at y, 8 its
// bottom, neither its middle, top and bottom taken on the page (y grows
// upwards on a yUp output).
void Record(double x, double y, const char* text, int32_t length, int32_t alignment,
            const uint32_t*, void* user) {
  TextExtentRecorder* r = RecorderOf(user);
  double width = 0;
  double height = 0;
  OutputMeasureText(r->real, text, length, r->lineHeight, &width, &height, nullptr, nullptr);
  width = std::fabs(width);
  height = std::fabs(height);
  if (!(width > 0 || height > 0) || !std::isfinite(x) || !std::isfinite(y)) return;
  const double left = (alignment & kTextLeft) != 0    ? x
                      : (alignment & kTextRight) != 0 ? x - width
                                                      : x - width / 2;
  const double down = r->real.out->yUp != 0 ? -1 : 1;
  const double top = (alignment & kTextTop) != 0      ? y
                     : (alignment & kTextBottom) != 0 ? y - down * height
                                                      : y - down * height / 2;
  const double bottom = top + down * height;
  TextExtent& e = r->extent;
  const double y0 = std::fmin(top, bottom);
  const double y1 = std::fmax(top, bottom);
  if (!e.any) {
    e = {true, left, left + width, y0, y1};
    return;
  }
  e.x0 = std::fmin(e.x0, left);
  e.x1 = std::fmax(e.x1, left + width);
  e.y0 = std::fmin(e.y0, y0);
  e.y1 = std::fmax(e.y1, y1);
}

}  // namespace

void InitTextExtentRecorder(TextExtentRecorder* recorder, DrawTarget real, double lineHeight) {
  GraphicsOutput out = *real.out;
  out.clipBegin = nullptr;
  out.clipEnd = nullptr;
  out.polyline = DrawNothing;
  out.ellipse = nullptr;
  out.drawText = OutputDrawsText(real) ? Record : nullptr;
  // Callers that measure only when the output can keep taking their
  // estimates: the slot is there exactly when the real one is.
  out.measureText = OutputMeasuresText(real) ? Measure : nullptr;
  out.selectFont = nullptr;
  out.selectionRect = nullptr;
  out.focusRect = nullptr;
  out.image = nullptr;
  out.getPixelScale = nullptr;
  out.fillRect = nullptr;
  recorder->output = out;
  recorder->real = real;
  recorder->lineHeight = std::fabs(lineHeight);
  recorder->extent = {false, 0, 0, 0, 0};
}

DrawTarget TextExtentTarget(TextExtentRecorder* recorder) {
  // The recorder measures through the real output: its axes share the
  // real target's memo.
  return {&recorder->output, recorder, recorder->real.axesMemo};
}

}  // namespace qel
