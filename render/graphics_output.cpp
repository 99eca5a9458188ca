// The do-nothing output and the fallbacks of the optional slots.
#include "render/graphics_output.h"

#include <cmath>

namespace qel {

namespace {

// Takes the place of a real polyline slot, so code that calls the slot directly has something to
// call and nothing is drawn.
void DrawNothing(const double*, const double*, int32_t, const PlotStyle*, void*) {}

constexpr GraphicsOutput MakeNullOutput() {
  GraphicsOutput out{};
  out.polyline = DrawNothing;
  SetScreenLayout(&out);
  return out;
}

// Because it is constexpr, the table is built at compile time and other static initialisers can
// already use it. SetScreenLayout has to stay usable in a constant expression for this to compile.
constexpr GraphicsOutput kNullOutput = MakeNullOutput();

}  // namespace

// The reference is to a constant with static storage, so a target may keep its address for the
// whole run.
const GraphicsOutput& NullGraphicsOutput() { return kNullOutput; }

// Both x limits come before the y limits here, unlike the corner order that the fill and mark
// functions take.
void OutputClipBegin(DrawTarget target, double x0, double x1, double y0, double y1) {
  if (target.out->clipBegin != nullptr) target.out->clipBegin(x0, x1, y0, y1, target.user);
}

void OutputClipEnd(DrawTarget target) {
  if (target.out->clipEnd != nullptr) target.out->clipEnd(target.user);
}

void OutputPolyline(DrawTarget target, const double* x, const double* y, int32_t n,
                    const PlotStyle& style) {
  if (target.out->polyline != nullptr && n >= 2) target.out->polyline(x, y, n, &style, target.user);
}

// False means the slot is empty, there are fewer than two points, or the slot itself declined the
// curve.
bool OutputMappedPolyline(DrawTarget target, const double* x, const double* y, int32_t n,
                          const LinearPixelMap& map, const PlotStyle& style,
                          const CurveDataKey* key) {
  return target.out->mappedPolyline != nullptr && n >= 2 &&
         target.out->mappedPolyline(x, y, n, &map, &style, key, target.user);
}

// Triangle i owns the vertices 3i to 3i + 2 and the colour fills[i], so i = 2 reads x[6] to x[8].
// Without a triangles slot each face goes out as a three-point polyline with its own fill colour.
void OutputTriangles(DrawTarget target, const double* x, const double* y, const uint32_t* fills,
                     int32_t count, const PlotStyle& style) {
  if (count <= 0) return;
  if (target.out->triangles != nullptr) {
    target.out->triangles(x, y, fills, count, &style, target.user);
    return;
  }
  if (target.out->polyline == nullptr) return;
  PlotStyle face = style;
  for (int32_t i = 0; i < count; ++i) {
    face.fillColor = fills[i];
    // The index is widened before use because 3 * i would pass the int32 range for very large
    // counts.
    target.out->polyline(x + 3 * int64_t{i}, y + 3 * int64_t{i}, 3, &face, target.user);
  }
}

// Both slots must be present, since a group that was begun but could not be ended would stay open.
bool OutputBeginGroup(DrawTarget target, const void* key, int32_t keyBytes, void* result,
                      int32_t resultBytes) {
  return target.out->beginGroup != nullptr && target.out->endGroup != nullptr &&
         target.out->beginGroup(key, keyBytes, result, resultBytes, target.user);
}

void OutputEndGroup(DrawTarget target, const void* result, int32_t resultBytes) {
  if (target.out->beginGroup != nullptr && target.out->endGroup != nullptr) {
    target.out->endGroup(result, resultBytes, target.user);
  }
}

bool OutputEllipse(DrawTarget target, double cx, double cy, double rx, double ry,
                   const PlotStyle& style) {
  if (target.out->ellipse == nullptr) return false;
  target.out->ellipse(cx, cy, rx, ry, &style, target.user);
  return true;
}

void OutputDrawText(DrawTarget target, double x, double y, const char* text, int32_t length,
                    int32_t alignment, const uint32_t* color) {
  if (target.out->drawText != nullptr && length > 0) {
    target.out->drawText(x, y, text, length, alignment, color, target.user);
  }
}

// The fallback counts a fixed width per byte and puts the whole line height above the baseline.
// Null outputs are handed on to the slot as they are, so a measureText slot has to accept them.
void OutputMeasureText(DrawTarget target, const char* text, int32_t length, double lineHeight,
                       double* width, double* height, double* descent, double* ascent) {
  if (target.out->measureText != nullptr) {
    target.out->measureText(text, length, width, height, descent, ascent, target.user);
    return;
  }
  if (width != nullptr) *width = kEstimatedCharWidth * (length > 0 ? length : 0);
  if (height != nullptr) *height = lineHeight;
  if (descent != nullptr) *descent = 0;
  if (ascent != nullptr) *ascent = lineHeight;
}

// Leaves one of three results: the copied text, a shorter beginning followed by the ellipsis, or
// length 0. No terminating zero is written, so readers must go by the length.
void FitTextToRoom(DrawTarget target, const char* text, int32_t length, double room,
                   FittedText* out) {
  constexpr int32_t kEllipsisBytes = sizeof kEllipsis - 1;
  int32_t n = text == nullptr || length < 0 ? 0 : length;
  if (n > kFittedTextBytes) n = kFittedTextBytes;
  auto width = [&](const char* bytes, int32_t count) {
    double w = 0;
    OutputMeasureText(target, bytes, count, 0, &w, nullptr, nullptr, nullptr);
    return std::fabs(w);
  };
  for (int32_t i = 0; i < n; ++i) out->bytes[i] = text[i];
  out->length = n;
  // The negated comparison also sends a NaN or infinite room this way, which leaves the text
  // uncut.
  if (n == 0 || !(room < 1e300) || width(text, n) <= room) return;
  // Whole characters only: a cut never lands on a continuation byte.
  int32_t keep = n;
  // Tries ever shorter cuts, one character at a time. For the bytes 61 C3 A9, keep goes from 3 to
  // 2, lands on the continuation byte A9 and steps back to 1, so the two-byte character is dropped
  // whole.
  while (keep > 0) {
    --keep;
    while (keep > 0 && (static_cast<uint8_t>(text[keep]) & 0xC0) == 0x80) --keep;
    if (keep + kEllipsisBytes > kFittedTextBytes) continue;
    // Overwriting the copy is harmless: later cuts are shorter, so the bytes before keep are still
    // the original text.
    for (int32_t i = 0; i < kEllipsisBytes; ++i) out->bytes[keep + i] = kEllipsis[i];
    if (width(out->bytes, keep + kEllipsisBytes) <= room) {
      out->length = keep + kEllipsisBytes;
      return;
    }
  }
  // Not even the ellipsis alone fitted.
  out->length = 0;
}

void OutputSelectFont(DrawTarget target, const char* name, double size, int32_t flags,
                      const uint32_t* color) {
  if (target.out->selectFont != nullptr) {
    target.out->selectFont(name, size, flags, color, target.user);
  }
}

bool OutputImage(DrawTarget target, double x, double y, int32_t pixelsPerRow, int32_t rows,
                 int32_t xRepeat, int32_t yRepeat, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue) {
  if (target.out->image == nullptr) return false;
  target.out->image(x, y, pixelsPerRow, rows, xRepeat, yRepeat, red, green, blue, target.user);
  return true;
}

void OutputPixelScale(DrawTarget target, double* sx, double* sy) {
  *sx = 1;
  *sy = 1;
  // The slot is called after both factors are set to 1, so they hold when it is empty.
  if (target.out->getPixelScale != nullptr) target.out->getPixelScale(sx, sy, target.user);
}

void OutputFillRect(DrawTarget target, double x0, double y0, double x1, double y1, int32_t mode) {
  if (target.out->fillRect != nullptr) target.out->fillRect(x0, y0, x1, y1, mode, target.user);
}

void OutputFocusMark(DrawTarget target, double x0, double y0, double x1, double y1,
                     const PlotStyle& style) {
  if (target.out->focusRect != nullptr) {
    target.out->focusRect(x0, y0, x1, y1, target.user);
    return;
  }
  // The first corner is repeated as the fifth point to close the outline.
  const double x[5] = {x0, x1, x1, x0, x0};
  const double y[5] = {y0, y0, y1, y1, y0};
  OutputPolyline(target, x, y, 5, style);
}

// Falls back in steps: the selection slot, then the focus slot, then a plain outline in the given
// style.
void OutputSelectionMark(DrawTarget target, double x0, double y0, double x1, double y1, bool show,
                         const PlotStyle& style) {
  if (target.out->selectionRect != nullptr) {
    target.out->selectionRect(x0, y0, x1, y1, show ? 1 : 0, target.user);
    return;
  }
  OutputFocusMark(target, x0, y0, x1, y1, style);
}

void OutputEraseRect(DrawTarget target, double x0, double x1, double y0, double y1) {
  // Tested before the clip is opened, so an output that cannot fill gets no pointless clip calls.
  if (target.out->fillRect == nullptr) return;
  OutputClipBegin(target, x0, x1, y0, y1);
  target.out->fillRect(x0, y0, x1, y1, 0, target.user);
  OutputClipEnd(target);
}

}  // namespace qel
