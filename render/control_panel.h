// The control panel of a subplot: rows of labels, sliders, buttons, popup
// menus and text fields counted, laid out (centred, or scrolled through the
// subplot's y axis when they do not fit) and drawn; each control's geometry
// is written back into its element for the hit test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/display_list.h"
#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

inline constexpr double kDefaultColumnWidth = 80;  // pixels, without tab stops
inline constexpr int32_t kBevelStrip = 64;         // pixels per image call of a bevelled box
inline constexpr uint32_t kSelectionYellow = 0xff00ffffu;

// A panel's state during one drawing call.
struct ControlPanel {
  bool vertical;
  int32_t rows;
  int32_t columns;      // at least 1
  double lineHeight;    // L
  double indent;        // r: half height of buttons, boxes and tracks
  double* tabStops;     // in the last TabStops element met, or null
  int32_t stopCount;
  bool laidOut;
  double y;             // position of the current row
  int64_t openPopup;    // list position of an open popup menu drawn last, or -1
  double openPopupY;
  bool paper;           // rows cut by the frame are left out, no scroll marks
};

// The x of a column's left edge (see the column rules of the panel).
double ColumnX(double x0, double x1, int32_t columns, const double* stops, int32_t stopCount,
               int32_t column);

// Line height and indent from the output's "M", or the frame-to-outer
// distance and 5 without measureText.
void InitControlPanel(ControlPanel* panel, const SubplotScale& scale, DrawTarget target);
// First pass: rows, columns and the vertical flag.
void CountPanelElement(ControlPanel* panel, const double* list, const ElementHeader& e);
// How much taller than its frame a printed panel's rows may come out and
// still be drawn closer together to fit: the printer's font metrics and
// the cut of its line height to whole pixels add a few percent to the
// screen's.
inline constexpr double kPaperRowSqueeze = 0.1;
// Places the first row (once per call); updates the scroll state. On
// paper, rows that overflow the frame by at most kPaperRowSqueeze are
// drawn closer together (the line height shrinks to fit).
void LayoutControlPanel(ControlPanel* panel, SubplotScale* scale);

// The text-field edit state, as the renderer receives it.
struct PanelEditState {
  int32_t subplot;  // negative when no field is edited
  int64_t position;
  int32_t selectionStart;
  int32_t selectionEnd;
};

// Second pass: draws a control element (57, 65-72) and writes its layout
// outputs. The scratch bytes hold the slider thumbs' pixels.
void DrawPanelElement(ControlPanel* panel, double* list, const ElementHeader& e,
                      SubplotScale* scale, const PanelEditState& edit, uint8_t* scratch,
                      size_t scratchBytes, DrawTarget target);
// The popup menu left open, drawn after all other elements.
void DrawOpenPopupMenu(const ControlPanel& panel, const double* list, int64_t length,
                       const SubplotScale& scale, DrawTarget target);
// "..." above and below the frame while the panel scrolls.
void DrawScrollMarks(const ControlPanel& panel, const SubplotScale& scale, DrawTarget target);

// A bevelled box (grey image rows, or an outline in the white box style
// and then `style` without the image slot). Only the image rows and
// columns inside `clip` (xmin, xmax, ymin, ymax; null: none) are sent, so a
// box of any size costs at most the clip's area.
void DrawBevelBox(double x0, double x1, double y0, double y1, bool raised, const PlotStyle& style,
                  DrawTarget target, const double* clip = nullptr);

}  // namespace qel
