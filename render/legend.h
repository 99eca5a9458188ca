// Legends: the box of entries in a corner of a subplot's frame, each entry
// a style sample and a line of text, and the box written back into the
// legend element for the hit test.
#pragma once

#include <cstdint>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// The part of its frame a legend may cover at most: the data stays
// visible beside it.
inline constexpr double kLegendFrameShare = 1.0 / 3;
// Columns a legend is set in at most, entries running down each column.
inline constexpr int32_t kMaxLegendColumns = 8;
// Entries whose texts are measured one by one for the widths of their
// columns; a longer legend's columns all take its widest text.
inline constexpr int32_t kLegendMeasuredEntries = 64;

// Where a legend goes: its box (centre and half sizes) and its rows.
struct LegendLayout {
  double centreX;
  double centreY;
  double halfWidth;
  double halfHeight;
  double sampleX;    // centre of the first column's style samples
  double firstRowY;  // centre of the first row
  double rowStep;    // negative when the output's y grows upwards
  double sampleWidth;
  // The entries drawn: all, or those that fit before a last row of an
  // ellipsis that stands for the rest.
  int32_t shown;
  // The width entry texts are cut to (with an ellipsis) when the frame is
  // too narrow for them; negative: drawn whole.
  double textRoom;
  // The columns the entries run down, rowsPerColumn each (the last may
  // hold fewer), and the centre of each column's samples.
  int32_t columns;
  int32_t rowsPerColumn;
  double columnSampleX[kMaxLegendColumns];
  // The pixel size of the figure's face the entries are set in, which the
  // layout left selected (0: the font in force before it); fontChanged:
  // the layout selected fonts, and the caller selects its own again.
  double textPixels;
  bool fontChanged;
};

// The number of entries of a legend text: its lines, a final line break
// not counting.
int32_t CountLegendEntries(const char* text, int32_t length);

// The box inside the frame less its distances, covering at most
// kLegendFrameShare of the frame: every entry in the font in force, in as
// few columns as fit; else in the figure's face set smaller, down to the
// legible size (LeastTextSize), in as few columns as fit there; else, at
// that size, the entries that fit (the rest said by a row of an ellipsis)
// with texts cut to the frame's width. False when not even one entry and
// such a row fit. The font the entries are set in stays selected.
bool LayoutLegend(const SubplotScale& scale, int32_t entries, int32_t length, const char* text,
                  bool frameShown, DrawTarget target, LegendLayout* layout);

// Draws the legend whose `entries` long style blocks start at styles (8
// doubles each) and writes its box into box[0..3] (centre x, centre y, half
// width, half height); nothing, box unchanged, when it does not fit. True
// when it selected fonts of its own: the caller selects its font again.
bool DrawLegend(const SubplotScale& scale, int32_t entries, int32_t length, const char* text,
                const double* styles, bool frameShown, const PlotStyle& boxStyle, double* box,
                DrawTarget target);

// True when the point lies strictly inside the box.
bool PointInBox(double centreX, double centreY, double halfWidth, double halfHeight, double x,
                double y);

}  // namespace qel
