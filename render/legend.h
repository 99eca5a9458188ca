// Legends: the box of entries in a corner of a subplot's frame, each entry
// a style sample and a line of text, and the box written back into the
// legend element for the hit test.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// Where a legend goes: its box (centre and half sizes) and its rows.
struct LegendLayout {
  double centreX;
  double centreY;
  double halfWidth;
  double halfHeight;
  double sampleX;    // centre of the style samples
  double firstRowY;  // centre of the first row
  double rowStep;    // negative when the output's y grows upwards
  double sampleWidth;
  // The entries drawn: all, or those that fit before a last row of an
  // ellipsis that stands for the rest.
  int32_t shown;
  // The width entry texts are cut to (with an ellipsis) when the frame is
  // too narrow for them; negative: drawn whole.
  double textRoom;
};

// The number of entries of a legend text: its lines, a final line break
// not counting.
int32_t CountLegendEntries(const char* text, int32_t length);

// The box inside the frame less its distances: with the entries that fit
// (the rest said by a row of an ellipsis) and texts cut to the frame's
// width; false when not even one row of an ellipsis fits.
bool LayoutLegend(const SubplotScale& scale, int32_t entries, int32_t length, const char* text,
                  bool frameShown, DrawTarget target, LegendLayout* layout);

// Draws the legend whose `entries` long style blocks start at styles (8
// doubles each) and writes its box into box[0..3] (centre x, centre y, half
// width, half height); nothing, box unchanged, when it does not fit.
void DrawLegend(const SubplotScale& scale, int32_t entries, int32_t length, const char* text,
                const double* styles, bool frameShown, const PlotStyle& boxStyle, double* box,
                DrawTarget target);

// True when the point lies strictly inside the box.
bool PointInBox(double centreX, double centreY, double halfWidth, double halfHeight, double x,
                double y);

}  // namespace qel
