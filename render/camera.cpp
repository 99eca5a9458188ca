// The projection update and the camera operations of 3-D subplots.
#include "render/camera.h"

#include <cmath>
#include <iterator>

namespace qel {

namespace {

constexpr double kAspectSnapTable[] = {1,   1.2, 1.25, 4.0 / 3, 1.5, 5.0 / 3, 1.75,
                                       2,   2.25, 2.5, 3,       3.5, 4,       4.5};
constexpr double kDefaultViewPoint[3] = {-3, -2, 1};
constexpr double kPerspectiveEye[3] = {-7.8, -5.2, 2.6};  // times the box diagonal
// 1/|right| above this means the up vector lies along the line of sight.
constexpr double kParallelLimit = 450359962737049.6;
constexpr double kShortestAxis = 2.220446049250313e-15;

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm3(const double* a) { return std::sqrt(Dot3(a, a)); }
void Cross3(const double* a, const double* b, double* out) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]};
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
}
void Scale3(double* a, double k) {
  a[0] *= k;
  a[1] *= k;
  a[2] *= k;
}
void Copy3(const double* from, double* to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}
double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return Norm3(d);
}

// A framed box stands in its subplot's whole rectangle, not in the frame
// that a 2-D subplot's layout leaves between its tick-label margins: a 3-D
// box's labels stand beside the box itself, and the frame of a small cell
// (two text rows and five characters less) left the box a speck. The box
// keeps room for those labels: character widths across on either side (a
// number such as "-0.4" and its gap), and text rows below it (where the
// labels of its lower edges stand at its usual view) and above it (where
// the title's row, at the rectangle's corner, leaves the box's top free),
// yet at least this share of the frame.
constexpr double kBoxLabelWidths = 5;
constexpr double kBoxLabelRowsBelow = 1;
constexpr double kBoxLabelRowsAbove = 0.5;
constexpr double kLeastBoxShare = 0.8;

// The plot area whose smaller extent the box's diagonal spans at zoom 1:
// its size and centre in pixels.
struct BoxArea {
  double w, h;
  double x, y;
};

// `labelRoomAlways`: the area of a framed box whether or not the frame is
// shown (the view angle's measure); else an unframed box spans its frame.
BoxArea ProjectionArea(const SubplotScale* s, bool labelRoomAlways) {
  const double* f = s->frame;
  BoxArea a{f[1] - f[0], std::fabs(f[2] - f[3]), (f[0] + f[1]) / 2, (f[2] + f[3]) / 2};
  if (!labelRoomAlways && !(s->plotFlags & kPlotFrame)) return a;
  const double* o = s->outerRect;
  const double w = std::fabs(o[1] - o[0]) - 2 * kBoxLabelWidths * std::fabs(s->charWidth);
  const double h =
      std::fabs(o[3] - o[2]) - (kBoxLabelRowsBelow + kBoxLabelRowsAbove) * std::fabs(s->charHeight);
  a.w = std::fmax(w, kLeastBoxShare * a.w);
  a.h = std::fmax(h, kLeastBoxShare * a.h);
  a.x = (o[0] + o[1]) / 2;
  // charHeight points down the subplot (negative where y grows upward).
  a.y = (o[2] + o[3]) / 2 - (kBoxLabelRowsBelow - kBoxLabelRowsAbove) / 2 * s->charHeight;
  return a;
}

// Pixels per scaled data unit at zoom 1 (before the perspective distance)
// at which the box fits a plot area w x h however the camera turns about
// the up vector and tilts: the box diagonal spans the height; across, the
// box's width, which turning about a vertical up vector keeps within its
// horizontal diagonal, spans the width. With any other up vector the
// diagonal spans the lesser extent.
double BoxFitScale(const SubplotScale* s, const double* range, double diagonal, double w,
                   double h) {
  const double* up = s->upVector;
  if (!(up[0] == 0 && up[1] == 0 && up[2] != 0)) return std::fmin(w, h) / diagonal;
  double sum = 0;
  for (int a = 0; a < 2; ++a) {
    if (s->axisMode[a] > kAxisUnused) {
      const double v = range[a] * s->inverseAspect[a];
      sum += v * v;
    }
  }
  const double across = std::sqrt(sum);
  const double fit = h / diagonal;
  return across > 0 ? std::fmin(w / across, fit) : fit;
}

// Scales both pixel scales so that the projected limit box just fills the
// plot area.
void FillFrameWithBox(SubplotScale* s, double w, double h) {
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) Get3DBoxLimits(s, a, &lo[a], &hi[a]);
  double xs[8];
  double ys[8];
  double zs[8];
  for (int k = 0; k < 8; ++k) {
    xs[k] = (k & 1) ? hi[kAxisX] : lo[kAxisX];
    ys[k] = (k & 2) ? hi[kAxisY] : lo[kAxisY];
    zs[k] = (k & 4) ? hi[kAxisZ] : lo[kAxisZ];
  }
  double px[8];
  double py[8];
  DataToPixel(s, xs, ys, zs, 8, px, py, nullptr);
  double dx = 0;
  double dy = 0;
  for (int k = 0; k < 8; ++k) {
    dx = std::fmax(dx, std::fabs(px[k] - s->axisOffset[kMapX]));
    dy = std::fmax(dy, std::fabs(py[k] - s->axisOffset[kMapY]));
  }
  const double fx = w / 2 / dx;
  const double fy = h / 2 / dy;
  const double f = std::fmin(fx, fy);
  if (!(f > 0) || !std::isfinite(f)) return;
  s->axisScale[kMapX] *= f;
  s->axisScale[kMapY] *= f;
}

}  // namespace

void ResetSubplotCamera(SubplotScale* s) {
  s->cameraOptions = kCameraDefaultOptions;
  Copy3(kDefaultViewPoint, s->viewPoint);
  s->target[0] = s->target[1] = s->target[2] = 0;
  s->upVector[0] = s->upVector[1] = 0;
  s->upVector[2] = 1;
  s->orthographic = 1;
  s->zoom = 1;
  s->autoAspect = 1;
  s->aspect[0] = s->aspect[1] = s->aspect[2] = 1;
}

double SnapAspectRatio(double v) {
  if (v >= 5) return std::floor(v + 0.5);
  for (double entry : kAspectSnapTable) {
    if (std::fabs(v - entry) < 0.05) return entry;
  }
  return v;
}

void UpdateSubplotProjection(SubplotScale* s) {
  const BoxArea area = ProjectionArea(s, false);
  const double w = area.w;
  const double h = area.h;
  double lo[3], hi[3], range[3];
  for (int a = 0; a < 3; ++a) {
    Get3DBoxLimits(s, a, &lo[a], &hi[a]);
    range[a] = s->axisMode[a] >= kAxisAuto ? hi[a] - lo[a] : 0;
  }
  if (s->autoAspect) {
    double r = range[0];
    if (range[1] < r) r = range[1];
    if (range[2] < r) r = range[2];
    if (!(r > 0) || (s->scaleFlags & kScaleEqual)) {
      s->aspect[0] = s->aspect[1] = s->aspect[2] = 1;
    } else {
      for (int a = 0; a < 3; ++a) {
        s->aspect[a] = s->axisMode[a] < kAxisAuto ? 1 : SnapAspectRatio(range[a] / r);
      }
    }
  }
  for (int a = 0; a < 3; ++a) s->inverseAspect[a] = 1 / s->aspect[a];
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    if (s->axisMode[a] > kAxisUnused) {
      const double v = range[a] * s->inverseAspect[a];
      sum += v * v;
    }
  }
  double diagonal = std::sqrt(sum);
  if (!(diagonal > 0) || !std::isfinite(diagonal)) diagonal = 1;
  const bool perspective = s->orthographic == 0;
  if (s->cameraOptions & kCameraAutoTarget) {
    for (int a = 0; a < 3; ++a) {
      s->target[a] = s->axisMode[a] < kAxisAuto
                         ? 0
                         : (lo[a] + hi[a]) / 2 * s->inverseAspect[a];
    }
  }
  if (s->cameraOptions & kCameraAutoViewPoint) {
    for (int a = 0; a < 3; ++a) {
      s->viewPoint[a] = perspective ? s->target[a] + diagonal * kPerspectiveEye[a]
                                    : kDefaultViewPoint[a];
    }
  }
  if (s->cameraOptions & kCameraAutoUp) {
    s->upVector[0] = s->upVector[1] = 0;
    s->upVector[2] = 1;
  }
  double* f = s->projForward;
  for (int a = 0; a < 3; ++a) f[a] = perspective ? s->viewPoint[a] - s->target[a] : s->viewPoint[a];
  double length = Norm3(f);
  if (!(length > 0) || !std::isfinite(length)) {
    // An eye on the target (or a zero direction) has no line of sight: look
    // along the default direction.
    Copy3(kDefaultViewPoint, f);
    length = Norm3(f);
  }
  Scale3(f, 1 / length);
  double* r = s->projRight;
  Cross3(s->upVector, f, r);
  const double rn = Norm3(r);
  if (!(1 / rn <= kParallelLimit)) {
    const double* up = s->upVector;
    if (std::fabs(up[2]) <= std::fabs(up[0]) + std::fabs(up[1])) {
      r[0] = -f[1];
      r[1] = f[0];
      r[2] = 0;
    } else {
      r[0] = f[2];
      r[1] = 0;
      r[2] = -f[0];
    }
    Scale3(r, 1 / Norm3(r));
  } else {
    Scale3(r, 1 / rn);
  }
  Cross3(f, r, s->projUp);
  const double* p = perspective ? s->viewPoint : s->target;
  s->projRight[3] = -Dot3(s->projRight, p);
  s->projUp[3] = -Dot3(s->projUp, p);
  s->projForward[3] = perspective ? -Dot3(s->projForward, p) : -1;
  s->projLast[0] = s->projLast[1] = s->projLast[2] = 0;
  s->projLast[3] = 1;
  if (s->is3D == 0) return;
  s->axisOffset[kMapX] = area.x;
  s->axisOffset[kMapY] = area.y;
  if (s->cameraOptions & kCameraAutoZoom) s->zoom = 1;
  double xs = BoxFitScale(s, range, diagonal, w, h) * s->zoom;
  if (perspective) xs *= Distance3(s->viewPoint, s->target);
  s->axisScale[kMapX] = xs;
  s->axisScale[kMapY] = s->frame[3] <= s->frame[2] ? xs : -xs;
  if (s->cameraOptions & kCameraFill3d) FillFrameWithBox(s, w, h);
}

void MoveCamera(SubplotScale* s, const double* v, bool keepTarget) {
  if (!keepTarget) {
    for (int a = 0; a < 3; ++a) s->target[a] += v[a];
    s->cameraOptions &= ~kCameraAutoTarget;
  }
  if (s->orthographic == 0) {
    for (int a = 0; a < 3; ++a) s->viewPoint[a] += v[a];
    s->cameraOptions &= ~kCameraAutoViewPoint;
  }
  UpdateSubplotProjection(s);
}

void MoveCameraInView(SubplotScale* s, double right, double up, double forward, bool keepTarget) {
  const double k = (s->orthographic ? 1 : GetCameraDistance(s)) / s->axisScale[kMapX];
  double v[3];
  for (int a = 0; a < 3; ++a) {
    v[a] = (right * s->projRight[a] + up * s->projUp[a] + forward * s->projForward[a]) * k;
  }
  MoveCamera(s, v, keepTarget);
}

void PanCamera(SubplotScale* s, double a1, double a2) {
  UpdateSubplotProjection(s);
  double right[3];
  Copy3(s->projRight, right);
  double m[9];
  double d[3];
  if (a1 != 0) {
    for (int a = 0; a < 3; ++a) d[a] = s->target[a] - s->viewPoint[a];
    AxisRotationMatrix(s->upVector, a1, m);
    MultiplyMatrixVector3(m, d, d);
    for (int a = 0; a < 3; ++a) s->target[a] = s->viewPoint[a] + d[a];
  }
  if (a2 != 0) {
    for (int a = 0; a < 3; ++a) d[a] = s->target[a] - s->viewPoint[a];
    AxisRotationMatrix(right, a2, m);
    MultiplyMatrixVector3(m, d, d);
    for (int a = 0; a < 3; ++a) s->target[a] = s->viewPoint[a] + d[a];
  }
  s->cameraOptions &= ~kCameraAutoTarget;
  UpdateSubplotProjection(s);
}

namespace {
void OrbitAbout(SubplotScale* s, const double* axis, double angle) {
  double m[9];
  AxisRotationMatrix(axis, angle, m);
  if (s->orthographic) {
    MultiplyMatrixVector3(m, s->viewPoint, s->viewPoint);
  } else {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = s->target[a] - s->viewPoint[a];
    MultiplyMatrixVector3(m, d, d);
    for (int a = 0; a < 3; ++a) s->viewPoint[a] = s->target[a] - d[a];
  }
  UpdateSubplotProjection(s);
}
}  // namespace

void OrbitCamera(SubplotScale* s, double a1, double a2) {
  UpdateSubplotProjection(s);
  s->cameraOptions &= ~kCameraAutoViewPoint;
  if (a1 != 0) OrbitAbout(s, s->upVector, a1);
  if (a2 != 0) {
    double right[3];
    Copy3(s->projRight, right);
    OrbitAbout(s, right, a2);
  }
}

void RollCamera(SubplotScale* s, double a) {
  if (a == 0) return;
  UpdateSubplotProjection(s);
  // The line of sight runs against projForward in both projections (in
  // orthographic mode the view point is only a direction).
  const double sight[3] = {-s->projForward[0], -s->projForward[1], -s->projForward[2]};
  double m[9];
  AxisRotationMatrix(sight, a, m);
  MultiplyMatrixVector3(m, s->upVector, s->upVector);
  s->cameraOptions &= ~kCameraAutoUp;
  UpdateSubplotProjection(s);
}

void ZoomCamera(SubplotScale* s, double f) {
  UpdateSubplotProjection(s);
  s->cameraOptions &= ~kCameraAutoZoom;
  s->zoom *= f;
  UpdateSubplotProjection(s);
}

void SetOrthographic(SubplotScale* s, bool on) {
  if ((s->orthographic != 0) == on) return;
  if (!on) {
    s->orthographic = 0;
    UpdateSubplotProjection(s);
  } else {
    UpdateSubplotProjection(s);
    s->orthographic = 1;
  }
  UpdateSubplotProjection(s);
}

double GetCameraDistance(const SubplotScale* s) {
  if (s->is3D == 0 || s->orthographic) return INFINITY;
  return Distance3(s->viewPoint, s->target);
}

double GetViewAngle(const SubplotScale* s) {
  if (s->is3D == 0 || s->orthographic) return 0;
  const BoxArea area = ProjectionArea(s, true);
  const double t = std::fmin(area.w, area.h) / 2 / s->axisScale[kMapX];
  if (!(t >= 0)) return 0;
  return std::atan(t) * 114.59155902616465;
}

void SetViewAngle(SubplotScale* s, double degrees) {
  // Below the square root of 2^-52 degrees the view is orthographic.
  if (degrees > 1.4901161193847656e-08) {
    SetOrthographic(s, false);
    const double old = GetViewAngle(s);
    ZoomCamera(s, std::tan(old * M_PI / 360) / std::tan(degrees * M_PI / 360));
  } else {
    SetOrthographic(s, true);
  }
}

void GetSubplot3DOptions(const SubplotScale* s, uint8_t* autoTarget, uint8_t* autoViewPoint,
                         uint8_t* autoUp, uint8_t* perspective) {
  if (autoTarget != nullptr) *autoTarget = (s->cameraOptions & kCameraAutoTarget) ? 1 : 0;
  if (autoViewPoint != nullptr) *autoViewPoint = (s->cameraOptions & kCameraAutoViewPoint) ? 1 : 0;
  if (autoUp != nullptr) *autoUp = (s->cameraOptions & kCameraAutoUp) ? 1 : 0;
  if (perspective != nullptr) *perspective = s->orthographic ? 0 : 1;
}

namespace {
void SetCameraBit(SubplotScale* s, uint32_t bit, bool on) {
  s->cameraOptions = on ? (s->cameraOptions | bit) : (s->cameraOptions & ~bit);
}
}  // namespace

void SetAutoTarget(SubplotScale* s, bool on) { SetCameraBit(s, kCameraAutoTarget, on); }
void SetAutoViewPoint(SubplotScale* s, bool on) { SetCameraBit(s, kCameraAutoViewPoint, on); }
void SetAutoUpVector(SubplotScale* s, bool on) { SetCameraBit(s, kCameraAutoUp, on); }
void SetSubplotPerspective(SubplotScale* s, bool on) { s->orthographic = on ? 0 : 1; }
bool IsSubplotPerspective(const SubplotScale* s) { return s->orthographic == 0; }

void SetCameraViewPoint(SubplotScale* s, const double* v) {
  Copy3(v, s->viewPoint);
  s->cameraOptions &= ~kCameraAutoViewPoint;
  UpdateSubplotProjection(s);
}
void SetCameraTarget(SubplotScale* s, const double* v) {
  Copy3(v, s->target);
  s->cameraOptions &= ~kCameraAutoTarget;
  UpdateSubplotProjection(s);
}
void SetCameraUpVector(SubplotScale* s, const double* v) {
  Copy3(v, s->upVector);
  s->cameraOptions &= ~kCameraAutoUp;
  UpdateSubplotProjection(s);
}

void AxisRotationMatrix(const double* axis, double angle, double* out) {
  double n[3];
  Copy3(axis, n);
  const double length = Norm3(n);
  if (!(length >= kShortestAxis) || !std::isfinite(length)) {
    n[0] = n[1] = 0;
    n[2] = 1;
  } else {
    Scale3(n, 1 / length);
  }
  const double c = std::cos(angle);
  const double sn = std::sin(angle);
  const double t = 1 - c;
  out[0] = c + t * n[0] * n[0];
  out[1] = t * n[0] * n[1] - sn * n[2];
  out[2] = t * n[0] * n[2] + sn * n[1];
  out[3] = t * n[1] * n[0] + sn * n[2];
  out[4] = c + t * n[1] * n[1];
  out[5] = t * n[1] * n[2] - sn * n[0];
  out[6] = t * n[2] * n[0] - sn * n[1];
  out[7] = t * n[2] * n[1] + sn * n[0];
  out[8] = c + t * n[2] * n[2];
}

void MultiplyMatrixVector3(const double* m, const double* v, double* out) {
  const double r[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                       m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                       m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
  Copy3(r, out);
}

}  // namespace qel
