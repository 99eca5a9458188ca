// An output that draws nothing and records the box covered by the text drawn
// through it, measured by a real output: what the axes would write where,
// before anything is written.
#pragma once

#include "render/graphics_output.h"

namespace qel {

// The pixel box of the text drawn so far (x0 <= x1, y0 <= y1); `any` is
// false until a text with a width or a height has been drawn.
struct TextExtent {
  bool any;
  double x0, x1, y0, y1;
};

// The recorder: its own output record (only drawText, measureText when the
// real output has one, and a do-nothing polyline), the real target it
// measures with, and the extent. lineHeight is the height of a line when the
// real output cannot measure. Not copyable once its target is handed out:
// the target points at it.
struct TextExtentRecorder {
  GraphicsOutput output;
  DrawTarget real;
  double lineHeight;
  TextExtent extent;
};

void InitTextExtentRecorder(TextExtentRecorder* recorder, DrawTarget real, double lineHeight);
DrawTarget TextExtentTarget(TextExtentRecorder* recorder);

}  // namespace qel
