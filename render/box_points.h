// The points of a 3-D axis box on screen and the scale factor of its axes,
// shared by the box (render/axes_3d.cpp) and the labels beside it
// (render/box_labels.cpp).
#pragma once

#include <cmath>

#include "render/subplot_scale.h"

namespace qel::box3d {

// A data point of the box to pixels; false when it has none.
inline bool Project(const SubplotScale& s, const double* p, double* x, double* y) {
  DataToPixel(&s, &p[0], &p[1], &p[2], 1, x, y, nullptr);
  return std::isfinite(*x) && std::isfinite(*y);
}

inline double AxisFactor(const SubplotScale& s, int axis) {
  const double f = s.scaleFactor[axis];
  return f == 0 || !std::isfinite(f) ? 1 : f;
}

}  // namespace qel::box3d
