// Control-design grids and their single curves.
#include "render/control_design_grids.h"

#include <cmath>

#include "lib/core/math_constants.h"
#include "render/axes.h"

namespace qel {

namespace {

// Draws the points (data units) and their mirror image about the real axis.
void DrawWithMirror(const SubplotScale& s, const double* x, const double* y, int n,
                    const PlotStyle& style, DrawTarget target) {
  // The buffers hold kGridCurvePoints values, so n must not exceed 16; longer curves have to
  // arrive in pieces.
  double px[kGridCurvePoints], py[kGridCurvePoints], my[kGridCurvePoints];
  for (int i = 0; i < n; ++i) my[i] = -y[i];
  DataToPixel(&s, x, y, nullptr, n, px, py, nullptr);
  OutputPolyline(target, px, py, n, style);
  DataToPixel(&s, x, my, nullptr, n, px, py, nullptr);
  OutputPolyline(target, px, py, n, style);
}

// The Hall chart's size window: only radii between f and 25 f are drawn.
bool InSizeWindow(double r, double f) { return f < r && r < 25 * f; }

}  // namespace

// The unit circle comes first and is all that is drawn when full is false. A count of zero or less
// leaves out its family of curves. Damping ratios stop short of 1, while the frequencies include
// pi itself.
void DrawZGrid(const SubplotScale& s, int dampingDivisions, int frequencyDivisions,
               const PlotStyle& style, bool full, DrawTarget target) {
  DrawUnitCircle(s, style, target);
  if (!full) return;
  if (dampingDivisions > 0) {
    for (int k = 1; k < dampingDivisions; ++k) {
      const double zeta = static_cast<double>(k) / dampingDivisions;
      if (!(zeta < 0.9999)) break;
      DrawZPlaneDampingCurve(s, zeta, style, target);
    }
  }
  if (frequencyDivisions > 0) {
    for (int k = 1; k <= frequencyDivisions; ++k) {
      DrawZPlaneFrequencyCurve(s, k * kPi / frequencyDivisions, style, target);
    }
  }
}

// Maps the s-plane quarter circle of radius wn through z = exp(s). With s = wn (-sin theta + i cos
// theta), the curve starts on the unit circle at angle wn and ends on the positive real axis at
// exp(-wn). For wn = pi it runs from -1 to about 0.043.
void DrawZPlaneFrequencyCurve(const SubplotScale& s, double wn, const PlotStyle& style,
                              DrawTarget target) {
  double x[kGridCurvePoints], y[kGridCurvePoints];
  for (int k = 0; k < kGridCurvePoints; ++k) {
    // Fifteen steps of pi/30 make exactly the quarter turn, so the last of the 16 points meets its
    // mirror image on the real axis.
    const double theta = k * kPi / 30;
    const double r = std::exp(-wn * std::sin(theta));
    x[k] = r * std::cos(wn * std::cos(theta));
    y[k] = r * std::sin(wn * std::cos(theta));
  }
  DrawWithMirror(s, x, y, kGridCurvePoints, style, target);
}

void DrawZPlaneDampingCurve(const SubplotScale& s, double zeta, const PlotStyle& style,
                            DrawTarget target) {
  // Written so that NaN is rejected too; beyond 1 the square root below would have no real value.
  if (!(zeta >= 0) || zeta > 1) return;
  // The decay rate below would divide by zero here. The spiral degenerates to the real segment
  // from 0 to 1, which needs no mirror image.
  if (zeta == 1) {
    const double x[2] = {0, 1};
    const double y[2] = {0, 0};
    double px[2], py[2];
    DataToPixel(&s, x, y, nullptr, 2, px, py, nullptr);
    OutputPolyline(target, px, py, 2, style);
    return;
  }
  // Radius factor for a turn of 0.05. For zeta = 0.6 the exponent is -0.05 * 0.75, a factor of
  // about 0.963; for zeta = 0 it is 1 and the spiral becomes the unit circle.
  const double rho = std::exp(-0.05 * zeta / std::sqrt(1 - zeta * zeta));
  // c and d are the real and imaginary parts of one step, so each new point is the previous one
  // times c + i d.
  const double c = rho * std::cos(0.05);
  const double d = rho * std::sin(0.05);
  double x[kGridCurvePoints], y[kGridCurvePoints];
  x[0] = 1;
  y[0] = 0;
  int index = 0;
  // The spiral turns by 0.05 per point: it meets the negative real axis
  // within 63 points, so the bound only guards against rounding.
  for (int step = 0; step < 100000; ++step) {
    if (!(y[index] > 0 || x[index] > 0)) break;
    const double nx = x[index] * c - y[index] * d;
    double ny = x[index] * d + y[index] * c;
    double px = nx;
    // The step crossed the real axis, so the end point is interpolated onto it. With y = 0.03
    // before and -0.01 after, t is 0.75. Setting ny to exactly 0 is also what ends the loop.
    if (ny < 0) {
      const double t = y[index] / (y[index] - ny);
      px = x[index] + t * (nx - x[index]);
      ny = 0;
    }
    ++index;
    x[index] = px;
    y[index] = ny;
    if (index == kGridCurvePoints - 1 || ny == 0) {
      DrawWithMirror(s, x, y, index + 1, style, target);
      // The last point starts the next piece, so that the pieces join without a gap.
      x[0] = x[index];
      y[0] = y[index];
      index = 0;
      if (ny == 0) break;
    }
  }
}

void DrawSGrid(const SubplotScale& s, int dampingDivisions, int frequencyDivisions,
               const PlotStyle& style, bool full, DrawTarget target) {
  DrawVerticalDataLine(s, 0, style, target);
  if (!full) return;
  if (dampingDivisions > 0) {
    for (int k = 1; k < dampingDivisions; ++k) {
      const double zeta = static_cast<double>(k) / dampingDivisions;
      if (!(zeta < 0.9999)) break;
      DrawSPlaneDampingRays(s, zeta, style, target);
    }
  }
  double xmin, xmax;
  PixelToDataX(&s, &xmin, &xmax);
  const double a = std::fabs(xmin);
  // Without a usable left edge the decade search has no goal; a zero would only drive R down to
  // its floor.
  if (!std::isfinite(a) || a == 0 || frequencyDivisions <= 0) return;
  // Finds the smallest pi times a power of ten that is not below a: the first loop goes down to a
  // or below, the second climbs back. For a = 2, R goes to 0.314 and back to 3.14; for a = 5 it
  // ends at 31.4. The outermost circle thus reaches at least the left edge.
  double R = kPi;
  while (a < R && R > 1e-300) R /= 10;
  while (a > R && R < 1e300) R *= 10;
  for (int k = 1; k <= frequencyDivisions; ++k) {
    DrawDataCircle(s, 0, 0, k * R / frequencyDivisions, style, target);
  }
}

void DrawSPlaneDampingRays(const SubplotScale& s, double zeta, const PlotStyle& style,
                           DrawTarget target) {
  if (!(std::fabs(zeta) <= 1)) return;
  // The slope below divides by zeta; zero damping is the imaginary axis.
  if (zeta == 0) {
    DrawVerticalDataLine(s, 0, style, target);
    return;
  }
  // Slope of the rays, the tangent of the angle whose cosine is zeta. For zeta = 0.6 it is 4/3, so
  // with xmin = -3 the line runs from (-3, 4) through the origin to (-3, -4).
  const double b = std::sqrt(1 - zeta * zeta) / zeta;
  double xmin, xmax;
  PixelToDataX(&s, &xmin, &xmax);
  const double x[3] = {xmin, 0, xmin};
  const double y[3] = {-b * xmin, 0, b * xmin};
  double px[3], py[3];
  DataToPixel(&s, x, y, nullptr, 3, px, py, nullptr);
  OutputPolyline(target, px, py, 3, style);
}

void DrawSPlaneFrequencyCircle(const SubplotScale& s, double wn, const PlotStyle& style,
                               DrawTarget target) {
  DrawDataCircle(s, 0, 0, wn, style, target);
}

void DrawHallGrid(const SubplotScale& s, const PlotStyle& style, bool full, DrawTarget target) {
  if (!OutputDrawsEllipses(target)) return;
  DrawUnitCircle(s, style, target);
  DrawHorizontalDataLine(s, 0, style, target);
  if (!full) return;
  // The locus of M = 1, a circle of infinite radius, which the loop below could not compute
  // because d would be 0.
  DrawVerticalDataLine(s, -0.5, style, target);
  // A tenth of the two axis spans together. Limits of -2 to 2 on both axes give 0.8, so radii
  // between 0.8 and 20 are kept.
  const double f = ((s.limitMax[kAxisX] - s.limitMin[kAxisX]) +
                    (s.limitMax[kAxisY] - s.limitMin[kAxisY])) / 10;
  // M circles in pairs M and 1/M.
  const double ms[6] = {5, 0.2, 2, 0.5, 1.25, 0.8};
  for (double M : ms) {
    // M = 2 gives centre -4/3 and radius 2/3; M = 0.5 gives centre 1/3 and the same radius, its
    // mirror image about the line at -0.5.
    const double d = M * M - 1;
    const double r = std::fabs(M / d);
    if (InSizeWindow(r, f)) DrawDataCircle(s, -M * M / d, 0, r, style, target);
  }
  // The constant-phase circle for 90 degrees, drawn whatever the size window says.
  DrawDataCircle(s, -0.5, 0, 0.5, style, target);
  const double degrees[6] = {75, 60, 45, 30, 20, 10};
  for (double phi : degrees) {
    const double a = phi * kPi / 180;
    // Constant-phase circles all pass through 0 and -1, one above and one below the real axis for
    // each angle. For 30 degrees the radius is 1 and the centres lie at -0.5 and about +-0.866.
    const double r = 0.5 / std::sin(a);
    if (!InSizeWindow(r, f)) continue;
    DrawDataCircle(s, -0.5, 0.5 / std::tan(a), r, style, target);
    DrawDataCircle(s, -0.5, -0.5 / std::tan(a), r, style, target);
  }
}

void DrawNicholsGrid(const SubplotScale& s, const PlotStyle& style, bool full, DrawTarget target) {
  for (int i = 0; i <= 4; ++i) DrawVerticalDataLine(s, -kPi - 2 * kPi * i, style, target);
  DrawHorizontalDataLine(s, 1, style, target);
  if (!full) return;
  const double ms[7] = {4, 2, std::sqrt(2.0), 1, 1 / std::sqrt(2.0), 0.5, 0.25};
  for (double M : ms) DrawNicholsMagnitudeContour(s, style, M, target);
}

void DrawNicholsMagnitudeContour(const SubplotScale& s, const PlotStyle& style, double M,
                                 DrawTarget target) {
  double xmin, xmax, ymin, ymax;
  PixelToDataX(&s, &xmin, &xmax);
  PixelToDataY(&s, &ymin, &ymax);
  if (!(ymax > 0) || !(xmax > xmin) || !(ymax > ymin)) return;
  const double turn = 2 * kPi;
  // Windows of 2 pi, at most five copies; beyond +-2^30 turns the phase has
  // no meaning left.
  const double k0d = xmax <= 0 ? std::floor(-xmax / turn) : 0;
  // Window k covers phases from -2 pi (k + 1) to -2 pi k. A visible range of -20 to -7 gives k0 =
  // 1 and k1 = 4.
  double k1d = std::ceil(-xmin / turn);
  // Must precede the casts to int; the negated comparisons also stop NaN.
  if (!(k0d < 1e9) || !(k1d > -1e9)) return;
  if (k1d > k0d + 4) k1d = k0d + 4;
  const int k0 = static_cast<int>(k0d);
  const int k1 = static_cast<int>(k1d);
  double dx = 0;
  const double one = turn;
  // Pixel length of one turn. The copies are made by shifting pixels by it, which relies on equal
  // phase steps having equal pixel lengths across the axis.
  DataDeltaToPixel(&s, &one, nullptr, 1, &dx, nullptr);

  // Takes one branch with phases in -2 pi to 0 and adds its reflection about -pi, which is the
  // contour of the conjugate G. Both arrays must be filled to kGridCurvePoints.
  auto drawCurve = [&](const double* x, const double* y) {
    double px[kGridCurvePoints], py[kGridCurvePoints];
    double mx[kGridCurvePoints], qx[kGridCurvePoints], qy[kGridCurvePoints];
    for (int i = 0; i < kGridCurvePoints; ++i) mx[i] = -turn - x[i];
    DataToPixel(&s, x, y, nullptr, kGridCurvePoints, px, py, nullptr);
    DataToPixel(&s, mx, y, nullptr, kGridCurvePoints, qx, qy, nullptr);
    for (int i = 0; i < kGridCurvePoints; ++i) {
      px[i] -= k0 * dx;
      qx[i] -= k0 * dx;
    }
    for (int k = k0; k <= k1; ++k) {
      OutputPolyline(target, px, py, kGridCurvePoints, style);
      OutputPolyline(target, qx, qy, kGridCurvePoints, style);
      for (int i = 0; i < kGridCurvePoints; ++i) {
        px[i] -= dx;
        qx[i] -= dx;
      }
    }
  };

  double x[kGridCurvePoints], y[kGridCurvePoints];
  // The circle formula below divides by 1 - M * M. Here the contour is the line Re G = -0.5, whose
  // magnitude is at least 0.5, so a lower ymax shows nothing.
  if (M == 1) {
    if (!(ymax >= 0.5)) return;
    const double m = std::sqrt(ymax * ymax - 0.25);
    for (int i = 0; i < kGridCurvePoints; ++i) {
      // Quadratic spacing puts the points closer together near the bend at -pi. For large m the
      // first 15 points stay below 10 and the last jumps to m: with m = 100, t goes from about 8.7
      // to 100.
      double t = m * i * i / 225;
      if (m > 10) t = i <= 14 ? 10.0 * i * i / 225 : m;
      x[i] = std::atan2(t, -0.5) - turn;
      y[i] = std::hypot(-0.5, t);
    }
    drawCurve(x, y);
    return;
  }
  // The contour in the G plane is a circle with centre d and signed radius c: for M = 0.5 they are
  // 1/3 and 2/3, for M = 2 they are -4/3 and -2/3.
  const double c = M / (1 - M * M);
  const double d = M * c;
  // For M < 1 the arc has phases 0 to pi, and a full turn moves them into the window; for M > 1, c
  // is negative and they already lie between -pi and 0.
  const double shift = M < 1 ? turn : 0;
  // Each pass covers a quarter of the circle from one real-axis crossing, and both end at d + i c;
  // drawCurve supplies the conjugate half.
  for (int half = 0; half < 2; ++half) {
    const double sign = half == 0 ? 1 : -1;
    // The starting phase is set directly because the point lies on the real axis, where the sign
    // of a zero imaginary part would decide between -pi and pi.
    x[0] = half == 0 ? (M < 1 ? -turn : -kPi) : -kPi;
    y[0] = std::fabs(d + sign * c);
    for (int i = 1; i < kGridCurvePoints; ++i) {
      const double theta = i * kPi / 30;
      const double re = d + sign * c * std::cos(theta);
      const double im = c * std::sin(theta);
      x[i] = std::atan2(im, re) - shift;
      y[i] = std::hypot(re, im);
    }
    drawCurve(x, y);
  }
}

}  // namespace qel
