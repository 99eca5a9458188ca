// Text and math text of figures: plain text elements, font selection, and
// math text laid out and drawn by the MathML renderer through callbacks on
// top of the graphics output, its memory taken from the caller's scratch by
// a bump allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/math_box.h"
#include "render/display_list.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// The font of math text.
inline constexpr const char* kMathFontName = "Times";
inline constexpr double kMathScriptScale = 0.75;  // size of script levels above 0
// Size of a large operator (a sum, an integral) of the main text.
inline constexpr double kMathLargeOperatorScale = 1.5;
// Longest polyline piece handed to the output with flipped y.
inline constexpr int32_t kMathLinePiece = 20;

// One formula's state, the user data of every math callback.
struct MathContext {
  double size;      // font size in pixels at level 0
  uint32_t colour;  // RGBA, red in the low byte
  DrawTarget target;
  double flipped[kMathLinePiece];
  uint8_t* base;    // bump allocator over the caller's scratch
  size_t capacity;  // bytes
  size_t used;
};

// Where a formula may stand (boxes x0, x1, y0, y1 in output pixels): a
// formula larger than `fit` is set smaller, down to leastSize (0: it
// keeps its size), and moved, as little as it takes, to lie within
// `keep` (where it is larger, only a failure's message, which then starts
// at keep's left or top edge). A failure's message (`message`) still
// wider than `fit` is set in lines.
struct MathRoom {
  double fit[4];
  double keep[4];
  double leastSize;
  bool message;
};

// Called with the formula's box on the output once it is placed, before
// it is drawn, and `after` (may be null) once it is drawn.
struct MathBeforeDrawing {
  void (*call)(const double box[4], void* data);
  void (*after)(void* data);
  void* data;
};

// Room for the lines of a failure's message beyond its MathML, per byte
// of it: a line of a word of one letter takes some 40 bytes of markup.
inline constexpr int32_t kMessageLineBytesPerByte = 20;
inline constexpr int32_t kMessageLinesExtraBytes = 64;
// A message whose lines would take more stays on one line (a message is a
// sentence; a longer text is no failure's).
inline constexpr int64_t kMostMessageLinesBytes = 1 << 16;

// Lays out and draws one formula (MathML, UTF-8) at the pixel point.
// Alignment: bit 1 the point is the left end, 2 the right end, 4 the top, 8
// the bottom (neither: centre and baseline). size <= 0: from the height of
// "M" (or 14 without measureText). colour null: black. The debug flag has no
// effect on drawing. Nothing is drawn on a layout error or when the scratch
// is too small (false). room (null: none) as MathRoom says; before (null:
// none) as MathBeforeDrawing says.
bool DrawMathText(double x, double y, int32_t alignment, const char* text, int32_t length,
                  double size, const uint32_t* colour, bool debug, void* scratch,
                  size_t scratchBytes, DrawTarget target, const MathRoom* room = nullptr,
                  const MathBeforeDrawing* before = nullptr);

// How the math text of a formula that failed to convert begins: its
// description in red, much longer than the formula it stands for, which
// the renderer keeps inside the frame so that it can be read whole.
inline constexpr char kFormulaErrorMathML[] = "<math><merror>";
inline constexpr int32_t kFormulaErrorMathMLLength = sizeof(kFormulaErrorMathML) - 1;

// The callbacks DrawMathText installs (data: a MathContext).
void MathMeasureText(const void* text, int32_t length, int32_t level, uint8_t italic,
                     uint8_t bold, MathBoxRect* box, void* data);
void MathDrawText(const void* text, int32_t length, int32_t level, uint8_t italic, uint8_t bold,
                  const uint8_t* colour, double x, double y, void* data);
void MathDrawLines(const double* xs, const double* ys, int32_t count, int32_t level,
                   const uint8_t* colour, void* data);
void* MathAllocate(size_t bytes, void* data);
void MathRelease(void* block, void* data);

// A colour stored as a number in an element: its 32-bit value, 0 when the
// number lies outside.
uint32_t ColorFromNumber(double v);

// The size a formula of the element's `size` is set at in the subplot:
// its own when given; else the subplot's text size (its smaller text where
// a short subplot sets it smaller, SubplotScale.textPixels, else the
// current font's), set smaller in a small frame (SubplotMathSize), so that
// formulas shrink with their subplot.
double MathTextSize(double size, const SubplotScale& scale, DrawTarget target);

// Draws a PlainText, MathText, PlainText3D or MathText3D element of a 2-D
// subplot (needs 3 doubles of scratch; math text gets all of it).
void DrawTextElement(const double* list, const ElementHeader& e, const SubplotScale& scale,
                     double* scratch, int64_t scratchLength, DrawTarget target);
// FontSelect selects its font; FontReset restores the default.
void DrawFontElement(const double* list, const ElementHeader& e, DrawTarget target);

}  // namespace qel
