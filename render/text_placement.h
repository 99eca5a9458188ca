// Where the texts and formulas a program places stand in their subplot:
// the size a formula is set at in a subplot of any size, boxes moved to lie
// whole inside a rectangle, and the lines a formula's failure message is
// broken into where its frame is narrow.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// A formula set at its subplot's text size keeps that size in a frame
// whose size (the geometric mean of its width and height) is at least this
// many text sizes (a window of 400 x 300, a grid of four in the first
// window); in a smaller frame it is set proportionally smaller, down to
// the legible size (LeastTextSize), so that it shrinks with its subplot
// as the data around it does: formulas apart in a large frame stay apart
// in a small one. A short, wide frame (a plot under a panel) keeps its
// formulas' size.
inline constexpr double kRoomyMathSizes = 16;

// The legible size of text on the output: kLeastTextPixels screen pixels.
double LeastTextSize(const GraphicsOutput& out);

// The size of a formula whose subplot's text size is `base` in a frame
// (x0, x1, y0, y1) of that subplot: `base` in a roomy frame, smaller in a
// smaller one, never below the legible size (nor above `base`). Whole
// pixels: fonts take them.
double SubplotMathSize(double base, const double frame[4], const GraphicsOutput& out);

// A box (x0, x1, y0, y1, x0 <= x1 and y0 <= y1) moved, as little as it
// takes, to lie within `room` (given either way round). Along an axis
// where it is larger than the room it is moved to start where the room
// starts (`startLarger`), or not at all. The shift is written to dx and dy.
void KeepBoxWithin(const double box[4], const double room[4], bool startLarger, double* dx,
                   double* dy);

// Whether the box lies within the rectangle (given either way round), to a
// hundredth of a pixel.
bool BoxWithin(const double box[4], const double rect[4]);

// An output measures a text's line this many times the line drawText sets
// it in (the cell's height).
inline constexpr double kMeasuredLineHeight = 1.1;

// The box of a plain text of the measured width and line height drawn at
// (x, y) with the TextAlignment bits, as drawText places it, give or take
// a pixel.
void PlainTextBox(double x, double y, double width, double height, int32_t alignment,
                  double box[4]);

// The MathML of a failure message set in lines no wider than `room`, red as
// the message is: the words of the message (the text of the first mtext
// of the failed formula's MathML) put greedily on lines, each measured by
// `width`(text, length, data), a word wider than the room on a line of its
// own. Written into out (capacity bytes); its length, or 0 when the MathML
// holds no text, the text fits on one line, or the lines do not fit out.
int32_t FailureMessageInLines(const char* mathml, int32_t length, double room,
                              double (*width)(const char* text, int32_t length, void* data),
                              void* data, char* out, int32_t capacity);

}  // namespace qel
