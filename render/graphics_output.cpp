// The do-nothing output and the fallbacks of the optional slots.
#include "render/graphics_output.h"

namespace qel {

namespace {

void DrawNothing(const double*, const double*, int32_t, const PlotStyle*, void*) {}

constexpr GraphicsOutput MakeNullOutput() {
  GraphicsOutput out{};
  out.polyline = DrawNothing;
  SetScreenLayout(&out);
  return out;
}

constexpr GraphicsOutput kNullOutput = MakeNullOutput();

}  // namespace

const GraphicsOutput& NullGraphicsOutput() { return kNullOutput; }

void OutputClipBegin(const GraphicsOutput& out, void* user, double x0, double x1, double y0,
                     double y1) {
  if (out.clipBegin != nullptr) out.clipBegin(x0, x1, y0, y1, user);
}

void OutputClipEnd(const GraphicsOutput& out, void* user) {
  if (out.clipEnd != nullptr) out.clipEnd(user);
}

void OutputPolyline(const GraphicsOutput& out, void* user, const double* x, const double* y,
                    int32_t n, const PlotStyle& style) {
  if (out.polyline != nullptr && n >= 2) out.polyline(x, y, n, &style, user);
}

bool OutputEllipse(const GraphicsOutput& out, void* user, double cx, double cy, double rx,
                   double ry, const PlotStyle& style) {
  if (out.ellipse == nullptr) return false;
  out.ellipse(cx, cy, rx, ry, &style, user);
  return true;
}

void OutputDrawText(const GraphicsOutput& out, void* user, double x, double y, const char* text,
                    int32_t length, int32_t alignment, const uint32_t* color) {
  if (out.drawText != nullptr && length > 0) out.drawText(x, y, text, length, alignment, color, user);
}

void OutputMeasureText(const GraphicsOutput& out, void* user, const char* text, int32_t length,
                       double lineHeight, double* width, double* height, double* descent,
                       double* ascent) {
  if (out.measureText != nullptr) {
    out.measureText(text, length, width, height, descent, ascent, user);
    return;
  }
  if (width != nullptr) *width = kEstimatedCharWidth * (length > 0 ? length : 0);
  if (height != nullptr) *height = lineHeight;
  if (descent != nullptr) *descent = 0;
  if (ascent != nullptr) *ascent = lineHeight;
}

void OutputSelectFont(const GraphicsOutput& out, void* user, const char* name, double size,
                      int32_t flags, const uint32_t* color) {
  if (out.selectFont != nullptr) out.selectFont(name, size, flags, color, user);
}

bool OutputImage(const GraphicsOutput& out, void* user, double x, double y, int32_t pixelsPerRow,
                 int32_t rows, int32_t xRepeat, int32_t yRepeat, const uint8_t* red,
                 const uint8_t* green, const uint8_t* blue) {
  if (out.image == nullptr) return false;
  out.image(x, y, pixelsPerRow, rows, xRepeat, yRepeat, red, green, blue, user);
  return true;
}

void OutputPixelScale(const GraphicsOutput& out, void* user, double* sx, double* sy) {
  *sx = 1;
  *sy = 1;
  if (out.getPixelScale != nullptr) out.getPixelScale(sx, sy, user);
}

void OutputFillRect(const GraphicsOutput& out, void* user, double x0, double y0, double x1,
                    double y1, int32_t mode) {
  if (out.fillRect != nullptr) out.fillRect(x0, y0, x1, y1, mode, user);
}

void OutputFocusMark(const GraphicsOutput& out, void* user, double x0, double y0, double x1,
                     double y1, const PlotStyle& style) {
  if (out.focusRect != nullptr) {
    out.focusRect(x0, y0, x1, y1, user);
    return;
  }
  const double x[5] = {x0, x1, x1, x0, x0};
  const double y[5] = {y0, y0, y1, y1, y0};
  OutputPolyline(out, user, x, y, 5, style);
}

void OutputSelectionMark(const GraphicsOutput& out, void* user, double x0, double y0, double x1,
                         double y1, bool show, const PlotStyle& style) {
  if (out.selectionRect != nullptr) {
    out.selectionRect(x0, y0, x1, y1, show ? 1 : 0, user);
    return;
  }
  OutputFocusMark(out, user, x0, y0, x1, y1, style);
}

void OutputEraseRect(const GraphicsOutput& out, void* user, double x0, double x1, double y0,
                     double y1) {
  if (out.fillRect == nullptr) return;
  OutputClipBegin(out, user, x0, x1, y0, y1);
  out.fillRect(x0, y0, x1, y1, 0, user);
  OutputClipEnd(out, user);
}

}  // namespace qel
