// The drawing side of the MathML renderer: its three callbacks and the shapes
// it draws through them (fences, radicals, stretched accents and arrows).
#pragma once

#include <cstdint>

#include "markup/math_box.h"

namespace qel {

// The level of a large operator (a sum or an integral) of the main text:
// measured and drawn larger than the text, as displayed formulas set them.
inline constexpr int32_t kMathLargeOperatorLevel = -1;

// `text` holds `length` units of the renderer's encoding: UTF-8 bytes
// (const char*) or UTF-16 units (const uint16_t*). `level` is the script level
// (kMathLargeOperatorLevel for a large operator);
// `italic` and `bold` are 0 or 1 (bold is always 0). The measure callback sets
// box->bottom, top and width and leaves x and y.
using MathMeasureTextCallback = void (*)(const void* text, int32_t length, int32_t level,
                                         uint8_t italic, uint8_t bold, MathBoxRect* box,
                                         void* data);
// Draws the text with its baseline origin at (x, y); `colour` is three bytes
// red, green, blue, or null for the default colour.
using MathDrawTextCallback = void (*)(const void* text, int32_t length, int32_t level,
                                      uint8_t italic, uint8_t bold, const uint8_t* colour,
                                      double x, double y, void* data);
// An open polyline through `count` points; one point is a dot. The line width
// follows the level.
using MathDrawLinesCallback = void (*)(const double* xs, const double* ys, int32_t count,
                                       int32_t level, const uint8_t* colour, void* data);

struct MathDrawCallbacks {
  MathMeasureTextCallback measureText;
  MathDrawTextCallback drawText;
  MathDrawLinesCallback drawLines;
  void* data;
};

// What a shape is drawn with: the callbacks, the box's level, colour (null for
// the default) and em (the width of "M" at that level).
struct MathPen {
  const MathDrawCallbacks* callbacks;
  int32_t level;
  const uint8_t* colour;
  double em;
};

// The five numbers of the parenthesis curve; shapes use them divided by the
// last, q0..q4 with q4 = 1.
inline constexpr double kMathParenCurve[5] = {0.001250782228091, 0.011314003335741,
                                              0.031754163448146, 0.06325030024024,
                                              0.106971445025412};

// The root sign over `box` (absolute): a hook left of it and a bar above it.
void DrawMathRadical(const MathPen& pen, const MathBoxRect& box);
// A fence character stretched between y0 (bottom) and y1 (top), `width` wide
// from x (mfenced draws its fences 0.2 em wide). False when the character
// has no drawn shape.
bool DrawMathFence(const MathPen& pen, uint16_t fence, double x, double width, double y0,
                   double y1);
// An accent, arrow or bracket stretched across the width of `box`.
void DrawMathStretchedAccent(const MathPen& pen, uint16_t accent, const MathBoxRect& box);

}  // namespace qel
