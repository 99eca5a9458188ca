// Steps the hit test and the drag step share: the slider value at a track
// position and the column of a control panel under the pointer.
#pragma once

#include <cstdint>

#include "render/subplot_scale.h"

namespace qel {

// The slider value at a track position, false when the range has no scale
// (a logarithmic minimum or maximum not above 0).
bool SliderValueAt(bool logarithmic, double mn, double mx, double t0, double t1, double a,
                   double* v);

// The column (from 0) of a pointer at x among the first `columns` columns
// whose widths come from `widthColumns` columns, or -1 left of the frame or
// past them.
int32_t PointerColumn(const SubplotScale& s, const double* stops, int32_t stopCount,
                      int32_t widthColumns, int32_t columns, double x);

// The panel's column count, as the renderer counts it for the widths.
int32_t CountPanelColumns(const double* list, int64_t length, int64_t header);

}  // namespace qel
