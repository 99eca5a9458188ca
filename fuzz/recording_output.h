// A graphics output that records (the application growth sweep compares
// what a handler drew with it, and the renderer's tests read it): every
// slot call becomes one normalised text line (coordinates rounded to 1e-4
// pixel, colours as #rrggbbaa), and text is measured with fixed fake
// metrics, so recorded drawing depends on no font and no device. Tests
// null slots of `output` to exercise the fallbacks.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/value/number_format.h"
#include "render/graphics_output.h"
#include "render/plot_style.h"

namespace qel::test {

// Default fake text metrics: every byte is 7 pixels wide, lines 14 high.
// A test may set other ones in the recorder's `metrics`.
inline constexpr double kFakeCharWidth = 7;
inline constexpr double kFakeLineHeight = 14;
inline constexpr double kFakeDescent = -3;
inline constexpr double kFakeAscent = 11;

// A number rounded to 1e-4, shortest form, never "-0".
inline std::string FormatPixel(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  double r = std::round(v * 1e4) / 1e4;
  if (r == 0) r = 0;
  char buffer[48];
  int32_t position = 0;
  FormatDouble(buffer, &position, r, {.precision = 15, .style = 'k'}, 40);
  return std::string(buffer, static_cast<size_t>(position));
}

inline std::string FormatColor(uint32_t rgba) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  for (int byte = 0; byte < 4; ++byte) {
    const uint32_t v = (rgba >> (8 * byte)) & 0xff;
    text += kHex[v >> 4];
    text += kHex[v & 15];
  }
  return text;
}

inline std::string FormatCode(char c) { return c == 0 ? std::string("0") : std::string(1, c); }

// The whole style on one line.
inline std::string FormatStyle(const PlotStyle& s) {
  return "ls=" + FormatCode(s.lineStyle) + " w=" + std::to_string(s.lineWidth) +
         " mk=" + FormatCode(s.marker) + " ms=" + std::to_string(s.markerSize) +
         " fl=" + std::to_string(s.flags) + " aux=" + std::to_string(s.auxFlags) +
         " c=" + FormatColor(s.color) + " fc=" + FormatColor(s.fillColor) +
         " me=" + FormatColor(s.markerEdgeColor) + " mf=" + FormatColor(s.markerFaceColor);
}

// The style's line and fill only: what a polyline or ellipse draws.
inline std::string FormatStroke(const PlotStyle& s) {
  std::string text = "ls=" + FormatCode(s.lineStyle) + " w=" + std::to_string(s.lineWidth) +
                     " c=" + FormatColor(s.color);
  if (s.flags & kStyleThick) text += " thick";
  if (s.flags & kStyleFill) text += " fill=" + FormatColor(s.fillColor);
  if (s.auxFlags != 0) text += " aux=" + std::to_string(s.auxFlags);
  return text;
}

struct FakeTextMetrics {
  double charWidth = kFakeCharWidth;
  double lineHeight = kFakeLineHeight;
  double descent = kFakeDescent;
  double ascent = kFakeAscent;
};

class RecordingOutput {
 public:
  RecordingOutput() {
    output = GraphicsOutput{};
    output.clipBegin = ClipBegin;
    output.clipEnd = ClipEnd;
    output.polyline = Polyline;
    output.ellipse = Ellipse;
    output.drawText = DrawText;
    output.measureText = MeasureText;
    output.selectFont = SelectFont;
    output.selectionRect = SelectionRect;
    output.focusRect = FocusRect;
    output.image = Image;
    output.getPixelScale = PixelScale;
    output.fillRect = FillRect;
    SetScreenLayout(&output);
  }

  // Only the required polyline slot.
  void KeepOnlyPolyline() {
    const PolylineSlot polyline = output.polyline;
    GraphicsOutput bare = output;
    bare.clipBegin = nullptr;
    bare.clipEnd = nullptr;
    bare.ellipse = nullptr;
    bare.drawText = nullptr;
    bare.measureText = nullptr;
    bare.selectFont = nullptr;
    bare.selectionRect = nullptr;
    bare.focusRect = nullptr;
    bare.image = nullptr;
    bare.getPixelScale = nullptr;
    bare.fillRect = nullptr;
    bare.polyline = polyline;
    output = bare;
  }

  // Adds the mappedPolyline slot: each call becomes one line with the map,
  // and the slot draws the curve (true) or leaves it to the renderer.
  void RecordMappedPolylines(bool draws) {
    output.mappedPolyline = MappedPolyline;
    mappedDraws = draws;
  }

  // Adds the group slots: the lines of each group are kept under its key
  // with its result, and a later group of an equal key gives them again
  // (`replays` counts those), as an output that keeps groups makes their
  // calls again.
  void KeepGroups() {
    output.beginGroup = BeginGroup;
    output.endGroup = EndGroup;
  }

  void* user() { return this; }
  DrawTarget target() { return {&output, this}; }
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  void Clear() { lines.clear(); }

  GraphicsOutput output;
  std::vector<std::string> lines;
  FakeTextMetrics metrics;
  // With sizedFonts, a font selected at `fontPixels` (0: the default font)
  // measures its text larger or smaller than the metrics by fontPixels /
  // defaultFontPixels, as a real face does.
  bool sizedFonts = false;
  double defaultFontPixels = 12;
  double fontPixels = 0;
  bool mappedDraws = false;
  // The key of each mappedPolyline call's data (a null key: {nullptr, 0,
  // -1}), which tells a curve again at later paints.
  std::vector<CurveDataKey> curveKeys;
  int32_t measureCalls = 0;
  int32_t replays = 0;

 private:
  struct KeptGroup {
    std::string key;
    std::vector<std::string> lines;
    std::string result;
  };
  std::vector<KeptGroup> kept_;
  std::string openKey_;
  size_t openFrom_ = 0;

  static RecordingOutput* Self(void* user) { return static_cast<RecordingOutput*>(user); }
  static bool BeginGroup(const void* key, int32_t keyBytes, void* result, int32_t resultBytes,
                         void* user) {
    RecordingOutput* self = Self(user);
    const std::string k(static_cast<const char*>(key), static_cast<size_t>(keyBytes));
    for (const KeptGroup& g : self->kept_) {
      if (g.key != k || g.result.size() != static_cast<size_t>(resultBytes)) continue;
      self->lines.insert(self->lines.end(), g.lines.begin(), g.lines.end());
      if (resultBytes > 0) g.result.copy(static_cast<char*>(result), g.result.size());
      ++self->replays;
      return true;
    }
    self->openKey_ = k;
    self->openFrom_ = self->lines.size();
    return false;
  }
  static void EndGroup(const void* result, int32_t resultBytes, void* user) {
    RecordingOutput* self = Self(user);
    KeptGroup g{self->openKey_,
                std::vector<std::string>(self->lines.begin() + static_cast<ptrdiff_t>(self->openFrom_),
                                         self->lines.end()),
                resultBytes > 0 ? std::string(static_cast<const char*>(result),
                                              static_cast<size_t>(resultBytes))
                                : std::string()};
    self->kept_.push_back(std::move(g));
  }
  static std::string Point(double x, double y) { return FormatPixel(x) + "," + FormatPixel(y); }
  static std::string Rect(double x0, double y0, double x1, double y1) {
    return Point(x0, y0) + " " + Point(x1, y1);
  }

  static void ClipBegin(double x0, double x1, double y0, double y1, void* user) {
    Self(user)->lines.push_back("clipBegin " + Rect(x0, y0, x1, y1));
  }
  static void ClipEnd(void* user) { Self(user)->lines.push_back("clipEnd"); }
  static void Polyline(const double* x, const double* y, int32_t n, const PlotStyle* style,
                       void* user) {
    std::string line = "polyline";
    for (int32_t i = 0; i < n; ++i) line += " " + Point(x[i], y[i]);
    Self(user)->lines.push_back(line + " | " + FormatStroke(*style));
  }
  static bool MappedPolyline(const double* x, const double* y, int32_t n,
                             const LinearPixelMap* map, const PlotStyle* style,
                             const CurveDataKey* key, void* user) {
    Self(user)->curveKeys.push_back(key != nullptr ? *key : CurveDataKey{nullptr, 0, -1});
    std::string line = "mappedPolyline";
    for (int32_t i = 0; i < n; ++i) line += " " + Point(x[i], y[i]);
    line += " map=" + Point(map->scaleX, map->offsetX) + " " + Point(map->scaleY, map->offsetY) +
            " far=" + FormatPixel(map->far);
    Self(user)->lines.push_back(line + " | " + FormatStroke(*style));
    return Self(user)->mappedDraws;
  }
  static void Ellipse(double cx, double cy, double rx, double ry, const PlotStyle* style,
                      void* user) {
    Self(user)->lines.push_back("ellipse " + Point(cx, cy) + " r=" + Point(rx, ry) + " | " +
                                FormatStroke(*style));
  }
  static void DrawText(double x, double y, const char* text, int32_t length, int32_t alignment,
                       const uint32_t* color, void* user) {
    Self(user)->lines.push_back("text " + Point(x, y) + " '" +
                                std::string(text, static_cast<size_t>(length)) + "' align=" +
                                std::to_string(alignment) +
                                (color != nullptr ? " " + FormatColor(*color) : std::string()));
  }
  static void MeasureText(const char*, int32_t length, double* width, double* height,
                          double* descent, double* ascent, void* user) {
    RecordingOutput* self = Self(user);
    ++self->measureCalls;
    const FakeTextMetrics& m = self->metrics;
    const double k = self->sizedFonts && self->fontPixels > 0 ? self->fontPixels / self->defaultFontPixels : 1;
    if (width != nullptr) *width = k * m.charWidth * length;
    if (height != nullptr) *height = k * m.lineHeight;
    if (descent != nullptr) *descent = k * m.descent;
    if (ascent != nullptr) *ascent = k * m.ascent;
  }
  static void SelectFont(const char* name, double size, int32_t flags, const uint32_t* color,
                         void* user) {
    Self(user)->fontPixels = name == nullptr ? 0 : size;
    Self(user)->lines.push_back(
        name == nullptr ? std::string("font default")
                        : "font '" + std::string(name) + "' " + FormatPixel(size) + " flags=" +
                              std::to_string(flags) +
                              (color != nullptr ? " " + FormatColor(*color) : std::string()));
  }
  static void SelectionRect(double x0, double y0, double x1, double y1, int32_t show, void* user) {
    Self(user)->lines.push_back("selectionRect " + Rect(x0, y0, x1, y1) + " show=" +
                                std::to_string(show));
  }
  static void FocusRect(double x0, double y0, double x1, double y1, void* user) {
    Self(user)->lines.push_back("focusRect " + Rect(x0, y0, x1, y1));
  }
  static void Image(double x, double y, int32_t pixelsPerRow, int32_t rows, int32_t xRepeat,
                    int32_t yRepeat, const uint8_t* red, const uint8_t* green,
                    const uint8_t* blue, void* user) {
    std::string line = "image " + Point(x, y) + " " + std::to_string(pixelsPerRow) + "x" +
                       std::to_string(rows) + " repeat=" + std::to_string(xRepeat) + "," +
                       std::to_string(yRepeat);
    const bool grey = green == nullptr && blue == nullptr;
    for (int32_t i = 0; i < pixelsPerRow * rows; ++i) {
      line += " " + std::to_string(red[i]);
      if (!grey) line += "/" + std::to_string(green[i]) + "/" + std::to_string(blue[i]);
    }
    Self(user)->lines.push_back(line);
  }
  static void PixelScale(double* sx, double* sy, void*) {
    *sx = 1;
    *sy = 1;
  }
  static void FillRect(double x0, double y0, double x1, double y1, int32_t mode, void* user) {
    Self(user)->lines.push_back("fillRect " + Rect(x0, y0, x1, y1) + " mode=" +
                                std::to_string(mode));
  }
};

}  // namespace qel::test
