// Zoom, pan and limit locking.
#include "render/zoom_pan.h"

#include <cmath>

#include "render/camera.h"

namespace qel {

namespace {

// A click, or a rectangle thinner than a fiftieth of the frame, zooms by 2
// about its centre instead of to the rectangle.
constexpr double kClickFraction = 50;

// The data value of a pixel on one map (x map 0, y map 1).
double PixelValue(const SubplotScale* s, int map, double p) {
  const double u = (p - s->axisOffset[map]) / s->axisScale[map];
  return IsLogMap(s, map) ? std::exp(u) : u;
}

// The range of an axis for the guard: its limits, or when they are equal
// the values at the frame's edges.
double GuardRange(const SubplotScale* s, int axis, bool edgesWhenEqual) {
  const double lo = s->limitMin[axis];
  const double hi = s->limitMax[axis];
  if (lo != hi || !edgesWhenEqual) return hi - lo;
  if (axis == kAxisX) return PixelValue(s, kMapX, s->frame[1]) - PixelValue(s, kMapX, s->frame[0]);
  return PixelValue(s, kMapY, s->frame[2]) - PixelValue(s, kMapY, s->frame[3]);
}

// Takes the guard of the axis (0 x, 1 y) when it is not yet taken; true
// when the zoom may go ahead on it.
bool GuardAllows(SubplotScale* s, int axis, double range, bool zoomIn) {
  if (!s->rangeGuardSet[axis] && s->axisMode[axis] > kAxisUnused) {
    s->maxRange[axis] = 20 * range;
    s->minRange[axis] = 0.05 * range;
    s->rangeGuardSet[axis] = 1;
  }
  if (!s->rangeGuardSet[axis]) return true;
  if (zoomIn) return !(range * 0.99 <= s->minRange[axis]);
  return !(range * 1.01 >= s->maxRange[axis]);
}

// The commit step: the changed axes get mode 2, the maps are recomputed
// without margin so the limits fill the frame, then the axes get mode 3.
void CommitAxes(SubplotScale* s, bool x, bool y) {
  if (x) s->axisMode[kAxisX] = kAxisProgram;
  if (y) s->axisMode[kAxisY] = kAxisProgram;
  AutoscaleSubplot(s, false, 0);
  if (x) s->axisMode[kAxisX] = kAxisUser;
  if (y) s->axisMode[kAxisY] = kAxisUser;
}

void SetOrdered(SubplotScale* s, int axis, double a, double b) {
  s->limitMin[axis] = std::fmin(a, b);
  s->limitMax[axis] = std::fmax(a, b);
}

// Halves the range of an axis about the data value c.
void HalveAbout(SubplotScale* s, int axis, int map, double c) {
  double& lo = s->limitMin[axis];
  double& hi = s->limitMax[axis];
  if (IsLogMap(s, map)) {
    lo = std::sqrt(c * lo);
    hi = std::sqrt(c * hi);
  } else {
    lo = (c + lo) / 2;
    hi = (c + hi) / 2;
  }
}

// Doubles the visible range of an axis about the pointer's value c; a and b
// are the values at the frame's low and high edges.
void DoubleAbout(SubplotScale* s, int axis, int map, double c, double a, double b) {
  if (IsLogMap(s, map)) {
    s->limitMin[axis] = s->limitMin[axis] * s->limitMin[axis] / c;
    s->limitMax[axis] = s->limitMax[axis] * s->limitMax[axis] / c;
  } else {
    s->limitMin[axis] = 2 * a - c;
    s->limitMax[axis] = 2 * b - c;
  }
}

bool IsClick(double extent, double band) { return !(extent <= kClickFraction * band); }

// The x (map 0) or y (map 1, alternate map 2) part of a pan.
void PanMap(SubplotScale* s, int map, int axis, double d) {
  const double scale = s->axisScale[map];
  s->axisOffset[map] += d;
  if (IsLogMap(s, map)) {
    const double f = std::exp(-d / scale);
    s->limitMin[axis] *= f;
    s->limitMax[axis] *= f;
  } else {
    s->limitMin[axis] -= d / scale;
    s->limitMax[axis] -= d / scale;
  }
  s->axisMode[axis] = kAxisUser;
}

}  // namespace

bool CheckSubplotLimits(SubplotScale* s, bool zoomIn) {
  const bool x = GuardAllows(s, kAxisX, GuardRange(s, kAxisX, true), zoomIn);
  const bool y = GuardAllows(s, kAxisY, GuardRange(s, kAxisY, true), zoomIn);
  return x && y;
}

bool CanZoomSubplotX(SubplotScale* s, bool zoomIn) {
  return GuardAllows(s, kAxisX, GuardRange(s, kAxisX, false), zoomIn);
}

void ZoomSubplotToRect(SubplotScale* s, double px0, double px1, double py0, double py1) {
  if (!s->scaled || !CheckSubplotLimits(s, true)) return;
  const bool click = IsClick(std::fabs(s->frame[1] - s->frame[0]), std::fabs(px0 - px1)) ||
                     IsClick(std::fabs(s->frame[2] - s->frame[3]), std::fabs(py0 - py1));
  if (s->is3D) {
    if (click) ZoomCamera(s, 2);
  } else if (!click) {
    SetOrdered(s, kAxisX, PixelValue(s, kMapX, px0), PixelValue(s, kMapX, px1));
    SetOrdered(s, kAxisY, PixelValue(s, kMapY, py0), PixelValue(s, kMapY, py1));
  } else {
    HalveAbout(s, kAxisX, kMapX, PixelValue(s, kMapX, (px0 + px1) / 2));
    HalveAbout(s, kAxisY, kMapY, PixelValue(s, kMapY, (py0 + py1) / 2));
  }
  CommitAxes(s, true, true);
}

void ZoomSubplotAbout(SubplotScale* s, double px, double py, double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  const double pixel[2] = {px, py};
  for (int axis = 0; axis < 2; ++axis) {
    const double c = PixelValue(s, axis, pixel[axis]);
    double& lo = s->limitMin[axis];
    double& hi = s->limitMax[axis];
    if (IsLogMap(s, axis)) {
      const double lc = std::log(c);
      lo = std::exp((std::log(lo) - lc) / factor + lc);
      hi = std::exp((std::log(hi) - lc) / factor + lc);
    } else {
      lo = (lo - c) / factor + c;
      hi = (hi - c) / factor + c;
    }
  }
  CommitAxes(s, true, true);
}

void ZoomSubplotX(SubplotScale* s, double px0, double px1) {
  if (!s->scaled || !CanZoomSubplotX(s, true)) return;
  if (!IsClick(std::fabs(s->frame[1] - s->frame[0]), std::fabs(px0 - px1))) {
    SetOrdered(s, kAxisX, PixelValue(s, kMapX, px0), PixelValue(s, kMapX, px1));
  } else {
    HalveAbout(s, kAxisX, kMapX, PixelValue(s, kMapX, (px0 + px1) / 2));
  }
  CommitAxes(s, true, false);
}

void ZoomSubplotOut(SubplotScale* s, double px, double py) {
  if (!s->scaled || !CheckSubplotLimits(s, false)) return;
  if (s->is3D) {
    ZoomCamera(s, 0.5);
    return;
  }
  const double* f = s->frame;
  DoubleAbout(s, kAxisX, kMapX, PixelValue(s, kMapX, px), PixelValue(s, kMapX, f[0]),
              PixelValue(s, kMapX, f[1]));
  DoubleAbout(s, kAxisY, kMapY, PixelValue(s, kMapY, py), PixelValue(s, kMapY, f[3]),
              PixelValue(s, kMapY, f[2]));
  CommitAxes(s, true, true);
}

void ZoomSubplotXOut(SubplotScale* s, double px) {
  if (!s->scaled || !CanZoomSubplotX(s, false)) return;
  DoubleAbout(s, kAxisX, kMapX, PixelValue(s, kMapX, px), PixelValue(s, kMapX, s->frame[0]),
              PixelValue(s, kMapX, s->frame[1]));
  CommitAxes(s, true, false);
}

void PanSubplot(SubplotScale* s, double dx, double dy) {
  if (!s->scaled) return;
  PanMap(s, kMapX, kAxisX, dx);
  PanMap(s, kMapY, kAxisY, dy);
  // An unused alternate axis has no map (scale 0) to move.
  if (s->axisMode[kAxisAltY] > kAxisUnused && s->axisScale[kMapAltY] != 0) {
    PanMap(s, kMapAltY, kAxisAltY, dy);
  }
}

void PanSubplotX(SubplotScale* s, double dx, double dy) {
  if (!s->scaled) return;
  if (s->scaleFlags & (kScaleEqual | kScalePixel)) {
    PanSubplot(s, dx, dy);
    return;
  }
  PanMap(s, kMapX, kAxisX, dx);
}

void LockSubplotLimits(SubplotScale* s) {
  if (!s->scaled) return;
  for (int32_t& mode : s->axisMode) mode = kAxisUser;
}

void AdoptZoomedLimits(SubplotScale* s) {
  for (int32_t& mode : s->axisMode) {
    if (mode == kAxisUser) mode = kAxisProgram;
  }
  s->cameraOptions |= kCameraAutoZoom;
}

void MarkAxesLocked(SubplotScale* s, bool on) {
  for (int32_t& mode : s->axisMode) mode = on ? (mode | kAxisDragFrozen) : (mode & ~kAxisDragFrozen);
}

bool AreSubplotXYLocked(const SubplotScale* s) {
  return s->axisMode[kAxisX] == kAxisUser && s->axisMode[kAxisY] == kAxisUser;
}

bool IsSubplotXLocked(const SubplotScale* s) { return s->axisMode[kAxisX] == kAxisUser; }

bool SubplotScalesMatch(const SubplotScale* a, const SubplotScale* b, bool xOnly) {
  const uint32_t differ = a->scaleFlags ^ b->scaleFlags;
  const auto mapMatches = [&](int map, int frameEdge, uint32_t bits) {
    if (differ & bits) return false;
    if (std::fabs(a->axisScale[map] / b->axisScale[map] - 1) > 0.001) return false;
    const double da = a->axisOffset[map] - a->frame[frameEdge];
    const double db = b->axisOffset[map] - b->frame[frameEdge];
    return !(std::fabs(da - db) > 0.1);
  };
  if (!mapMatches(kMapX, 0, kScaleLogX | kScaleDbX | kScaleEqual | kScalePixel)) return false;
  if (xOnly) return true;
  return mapMatches(kMapY, 2, kScaleLogY | kScaleDbY);
}

void TranslateBetweenSubplots(const SubplotScale* from, const SubplotScale* to, double* x,
                              double* y) {
  if (x != nullptr) *x += to->frame[0] - from->frame[0];
  if (y != nullptr) *y += to->frame[2] - from->frame[2];
}

}  // namespace qel
