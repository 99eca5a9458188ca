// The maps of a 2-D subplot's axes read one at a time: the pixel of a
// value on a map (kMapX, kMapY, kMapAltY) and the values at the two ends of
// its frame, for the axes and the choice of their ticks.
#pragma once

#include <cmath>

#include "render/subplot_scale.h"

namespace qel {

inline double MapToPixel(const SubplotScale& s, int map, double v) {
  const bool log = (s.scaleFlags & kLogBitsOfMap[map]) != 0;
  return s.axisScale[map] * (log ? std::log(v) : v) + s.axisOffset[map];
}

inline void VisibleMapRange(const SubplotScale& s, int map, double* lo, double* hi) {
  const bool log = (s.scaleFlags & kLogBitsOfMap[map]) != 0;
  const double p0 = map == kMapX ? s.frame[0] : s.frame[3];
  const double p1 = map == kMapX ? s.frame[1] : s.frame[2];
  const double u0 = (p0 - s.axisOffset[map]) / s.axisScale[map];
  const double u1 = (p1 - s.axisOffset[map]) / s.axisScale[map];
  *lo = log ? std::exp(u0) : u0;
  *hi = log ? std::exp(u1) : u1;
}

}  // namespace qel
