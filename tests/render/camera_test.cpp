// The 3-D camera: aspect snapping, the automatic camera, the view matrix,
// projection of points, and the camera operations.
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace qel::test {
namespace {

// A 3-D subplot on a 1000 x 1000 frame with the given limits.
SubplotScale Box(double x1, double y1, double z1) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  SetSubplotLimits3D(&s, 0, x1, 0, y1, 0, z1);
  for (int32_t& mode : s.axisMode) mode = mode == kAxisUser ? kAxisAuto : mode;
  AutoscaleSubplot(&s, true, 0.04);
  return s;
}

double Norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(CameraTest, SnapsAspectRatios) {
  const struct {
    double v;
    double expect;
  } cases[] = {
      {1.3, 4.0 / 3}, {1.22, 1.2}, {1.26, 1.25}, {7.3, 7}, {5, 5}, {4.96, 4.96},
      {1.04, 1},      {2.6, 2.6},  {1.7, 5.0 / 3}, {1.74, 1.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SnapAspectRatio(c.v), c.expect) << c.v;
}

TEST(CameraTest, AutomaticAspectFromTheLimits) {
  SubplotScale s = Box(10, 20, 10);
  EXPECT_EQ(s.aspect[0], 1);
  EXPECT_EQ(s.aspect[1], 2);
  EXPECT_EQ(s.aspect[2], 1);
  EXPECT_EQ(s.inverseAspect[1], 0.5);
  SubplotScale t = Box(1, 1.22, 7.3);
  EXPECT_EQ(t.aspect[1], 1.2);
  EXPECT_EQ(t.aspect[2], 7);
  // The equal scale kind keeps the aspect 1.
  SetSubplotScaleFlags(&t, kScaleEqual, kScaleEqual);
  UpdateSubplotProjection(&t);
  EXPECT_EQ(t.aspect[2], 1);
  const double fixed[3] = {1, 1, 3};
  SetSubplotAspect(&t, fixed);
  double out[3];
  EXPECT_TRUE(GetSubplotAspect(&t, out));
  EXPECT_EQ(out[2], 3);
  EXPECT_NEAR(t.inverseAspect[2], 1.0 / 3, 1e-15);
}

TEST(CameraTest, DefaultOrthographicView) {
  SubplotScale s = Box(2, 2, 2);
  const double n = std::sqrt(14.0);
  EXPECT_NEAR(s.projForward[0], -3 / n, 1e-15);
  EXPECT_NEAR(s.projForward[1], -2 / n, 1e-15);
  EXPECT_NEAR(s.projForward[2], 1 / n, 1e-15);
  EXPECT_EQ(s.projForward[3], -1);
  EXPECT_EQ(s.upVector[2], 1);
  EXPECT_NEAR(Norm(s.projRight), 1, 1e-15);
  EXPECT_NEAR(s.projRight[2], 0, 1e-15);
  EXPECT_GT(s.projUp[2], 0);
  // The target (the box centre) lands on the centre of the subplot's
  // rectangle raised by a quarter row (a row of the labels' room below the
  // box, half a row above it), and the box diagonal spans the rectangle's
  // height less that room (rows of 20 pixels).
  const double c[3] = {1, 1, 1};
  double px = 0;
  double py = 0;
  DataToPixel(&s, &c[0], &c[1], &c[2], 1, &px, &py, nullptr);
  EXPECT_NEAR(px, 500, 1e-9);
  EXPECT_NEAR(py, 500 - 0.25 * 20, 1e-9);
  EXPECT_NEAR(s.axisScale[kMapX], (1000 - 1.5 * 20) / std::sqrt(12.0), 1e-9);
  EXPECT_NEAR(s.axisScale[kMapY], -s.axisScale[kMapX], 1e-9);
  // A higher point lies higher on the screen.
  const double top[3] = {1, 1, 2};
  DataToPixel(&s, &top[0], &top[1], &top[2], 1, &px, &py, nullptr);
  EXPECT_LT(py, 500);
}

TEST(CameraTest, UpVectorAlongTheLineOfSightFallsBack) {
  SubplotScale s = Box(2, 2, 2);
  const double up[3] = {-3, -2, 1};
  SetCameraUpVector(&s, up);
  const double n = std::sqrt(13.0);
  EXPECT_NEAR(s.projRight[0], 2 / n, 1e-12);
  EXPECT_NEAR(s.projRight[1], -3 / n, 1e-12);
  EXPECT_EQ(s.projRight[2], 0);
  EXPECT_EQ(s.cameraOptions & kCameraAutoUp, 0u);
}

TEST(CameraTest, PerspectivePointsAtOrBehindTheEyeAreNaN) {
  SubplotScale s = Box(2, 2, 2);
  SetOrthographic(&s, false);
  EXPECT_EQ(s.orthographic, 0);
  const double* eye = s.viewPoint;
  const double x[2] = {eye[0], 1};
  const double y[2] = {eye[1], 1};
  const double z[2] = {eye[2], 1};
  double px[2];
  double py[2];
  double depth[2];
  DataToPixel(&s, x, y, z, 2, px, py, depth);
  EXPECT_TRUE(std::isnan(px[0]) && std::isnan(py[0]) && std::isnan(depth[0]));
  EXPECT_NEAR(px[1], 500, 1e-9);
  EXPECT_LT(depth[1], 0);
  double d = std::sqrt(12.0);
  EXPECT_NEAR(GetCameraDistance(&s), d * std::sqrt(7.8 * 7.8 + 5.2 * 5.2 + 2.6 * 2.6), 1e-9);
}

TEST(CameraTest, ViewAngle) {
  SubplotScale s = Box(2, 2, 2);
  EXPECT_EQ(GetViewAngle(&s), 0);
  SetViewAngle(&s, 30);
  EXPECT_EQ(s.orthographic, 0);
  EXPECT_NEAR(GetViewAngle(&s), 30, 1e-9);
  SetViewAngle(&s, 0);
  EXPECT_EQ(s.orthographic, 1);
  EXPECT_TRUE(std::isinf(GetCameraDistance(&s)));
}

TEST(CameraTest, OrbitKeepsTheDistance) {
  SubplotScale s = Box(2, 2, 2);
  SetOrthographic(&s, false);
  const double before[3] = {s.viewPoint[0] - s.target[0], s.viewPoint[1] - s.target[1],
                            s.viewPoint[2] - s.target[2]};
  const double distance = GetCameraDistance(&s);
  OrbitCamera(&s, M_PI / 2, 0);
  EXPECT_NEAR(GetCameraDistance(&s), distance, 1e-9);
  // A quarter turn about the up vector (z).
  EXPECT_NEAR(s.viewPoint[0] - s.target[0], -before[1], 1e-9);
  EXPECT_NEAR(s.viewPoint[1] - s.target[1], before[0], 1e-9);
  EXPECT_NEAR(s.viewPoint[2] - s.target[2], before[2], 1e-9);
  EXPECT_EQ(s.cameraOptions & kCameraAutoViewPoint, 0u);
  OrbitCamera(&s, 0, 0.3);
  EXPECT_NEAR(GetCameraDistance(&s), distance, 1e-9);
}

TEST(CameraTest, PanRollZoomAndMove) {
  SubplotScale s = Box(2, 2, 2);
  SetOrthographic(&s, false);
  const double eye[3] = {-20, -10, 8};
  SetCameraViewPoint(&s, eye);
  const double distance = GetCameraDistance(&s);
  PanCamera(&s, 0.2, 0.1);
  EXPECT_NEAR(GetCameraDistance(&s), distance, 1e-9);
  EXPECT_NEAR(s.viewPoint[0], eye[0], 1e-12);
  EXPECT_EQ(s.cameraOptions & kCameraAutoTarget, 0u);
  const double right[3] = {s.projRight[0], s.projRight[1], s.projRight[2]};
  RollCamera(&s, M_PI / 2);
  // A quarter roll turns the screen's up direction into the old right one.
  EXPECT_NEAR(std::fabs(s.projUp[0] * right[0] + s.projUp[1] * right[1] + s.projUp[2] * right[2]),
              1, 1e-9);
  EXPECT_EQ(s.cameraOptions & kCameraAutoUp, 0u);
  const double scale = s.axisScale[kMapX];
  ZoomCamera(&s, 2);
  EXPECT_NEAR(s.axisScale[kMapX], 2 * scale, 1e-9);
  EXPECT_EQ(s.cameraOptions & kCameraAutoZoom, 0u);
  // In orthographic mode a move that keeps the target changes nothing.
  SubplotScale o = Box(2, 2, 2);
  const SubplotScale before = o;
  const double v[3] = {1, 2, 3};
  MoveCamera(&o, v, true);
  EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);
  MoveCamera(&o, v, false);
  EXPECT_EQ(o.target[2], 4);
  EXPECT_EQ(o.viewPoint[0], -3);
}

TEST(CameraTest, RotationMatrix) {
  double m[9];
  const double zero[3] = {0, 0, 0};
  AxisRotationMatrix(zero, M_PI / 2, m);
  double v[3] = {1, 0, 0};
  MultiplyMatrixVector3(m, v, v);
  EXPECT_NEAR(v[0], 0, 1e-15);
  EXPECT_NEAR(v[1], 1, 1e-15);
  const double axis[3] = {1, 1, 1};
  AxisRotationMatrix(axis, 2 * M_PI / 3, m);
  double w[3] = {1, 0, 0};
  MultiplyMatrixVector3(m, w, w);
  EXPECT_NEAR(w[1], 1, 1e-15);
}

TEST(CameraTest, FillFrameWithTheBox) {
  SubplotScale s = Box(2, 2, 2);
  s.cameraOptions |= kCameraFill3d;
  UpdateSubplotProjection(&s);
  double xs[8];
  double ys[8];
  double zs[8];
  for (int k = 0; k < 8; ++k) {
    xs[k] = (k & 1) ? 2 : 0;
    ys[k] = (k & 2) ? 2 : 0;
    zs[k] = (k & 4) ? 2 : 0;
  }
  double px[8];
  double py[8];
  DataToPixel(&s, xs, ys, zs, 8, px, py, nullptr);
  // The plot area: the rectangle less five characters (12 pixels) on each
  // side and a row and a half (20 pixels) in all, its centre a quarter row
  // above the rectangle's.
  const double halfW = (1000 - 2 * 5 * 12) / 2.0, halfH = (1000 - 1.5 * 20) / 2;
  double far = 0;
  for (int k = 0; k < 8; ++k) {
    far = std::fmax(far, std::fmax(std::fabs(px[k] - 500) / halfW, std::fabs(py[k] - 495) / halfH));
  }
  EXPECT_NEAR(far, 1, 1e-12);
}

// A framed box keeps room for its tick labels beside it, yet no less than
// a share of its frame: a small subplot's box (a frame 140 x 80, eight and
// three characters of margin) was drawn across 24 of its 80 pixels.
TEST(CameraTest, SmallFramedSubplotsDrewASpeckOfABox) {
  const struct {
    double width, height;
    double diagonal;  // of the box at zoom 1: the lesser extent less the labels' room
  } cases[] = {
      {140, 80, 0.8 * 80},
      {220, 150, 150 - 1.5 * 12},
      {1000, 1000, 1000 - 1.5 * 12},  // large frames keep the labels' room
  };
  for (const auto& c : cases) {
    SubplotScale s = Box(2, 2, 2);
    SetSubplotFrame(&s, 0, c.width, 0, c.height);
    s.plotFlags |= kPlotFrame;
    s.charWidth = 6;
    s.charHeight = 12;
    s.margins[0] = 8;
    s.margins[3] = 3;
    UpdateSubplotProjection(&s);
    EXPECT_NEAR(s.axisScale[kMapX] * std::sqrt(12.0), c.diagonal, 1e-9) << c.width;
  }
}

// 3-D subplots used about half their cell: the box diagonal spanned the
// lesser extent of the frame less two margins of text on each side (a
// surface's box 113 px wide in a 340 x 230 window, 62 px in a 200 x 150
// cell of a grid). The box now spans the frame's height by its diagonal
// and its width by its horizontal diagonal, the labels' room kept, and
// stays within the frame however the camera turns about the up vector or
// tilts.
TEST(CameraTest, BoxesUsedAboutHalfTheirCell) {
  const struct {
    double width, height;  // of the subplot, with the screen's margins
    bool perspective;
    double leastWidth;  // of the box at the default view
  } cases[] = {
      {340, 230, false, 140},
      {200, 150, false, 76},
      {400, 300, true, 190},
      {1600, 600, false, 430},
  };
  for (const auto& c : cases) {
    SubplotScale s = Box(4, 4, 1);
    s.charWidth = 6;
    s.charHeight = 13.2;
    SetSubplotMargins(&s, 5, 0.5, 2, 2);
    SetSubplotFrame(&s, 0, c.width, 0, c.height);
    SetOrthographic(&s, !c.perspective);
    UpdateSubplotProjection(&s);
    auto extent = [&](double* w, double* h, bool* inside) {
      double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
      for (int k = 0; k < 8; ++k) {
        const double p[3] = {k & 1 ? 4.0 : 0.0, k & 2 ? 4.0 : 0.0, k & 4 ? 1.0 : 0.0};
        double px = 0, py = 0;
        DataToPixel(&s, &p[0], &p[1], &p[2], 1, &px, &py, nullptr);
        x0 = std::fmin(x0, px);
        x1 = std::fmax(x1, px);
        y0 = std::fmin(y0, py);
        y1 = std::fmax(y1, py);
      }
      *w = x1 - x0;
      *h = y1 - y0;
      // Within the subplot's rectangle less the labels' room: five
      // characters on each side, half a row above and a row below.
      *inside = x0 >= 5 * 6 - 1e-9 && x1 <= c.width - 5 * 6 + 1e-9 &&
                y0 >= 0.5 * 13.2 - 1e-9 && y1 <= c.height - 13.2 + 1e-9;
    };
    double w = 0, h = 0;
    bool inside = false;
    extent(&w, &h, &inside);
    EXPECT_GE(w, c.leastWidth) << c.width << " x " << c.height;
    EXPECT_TRUE(inside) << c.width << " x " << c.height;
    const double scale = s.axisScale[kMapX];
    for (int turn = 0; turn < 24; ++turn) {
      OrbitCamera(&s, M_PI / 12, turn % 6 == 0 ? 0.25 : 0);
      extent(&w, &h, &inside);
      EXPECT_TRUE(inside) << c.width << " x " << c.height << ", turn " << turn;
      // Turning keeps the box's scale.
      EXPECT_NEAR(s.axisScale[kMapX], scale, 1e-9 * scale) << c.width << ", turn " << turn;
    }
  }
}

// A 3-D box was laid out in the frame that a 2-D subplot's layout leaves
// between its tick-label margins (five characters on the left, two text
// rows above and below), less the room of its own labels: in the cells of
// grids of nine and sixteen at 400 x 300 it was a box of 30 to 45 pixels,
// two fifths of the cell's height, its labels crowded out. It stands in the
// cell: its diagonal spans the cell's height less a row and a half of its
// labels' room, and its centre lies a quarter row above the cell's.
TEST(CameraTest, ThreeDBoxesStoodInTheTwoDFrame) {
  const struct {
    double width, height;  // of the cell
    double charWidth, charHeight;
    double top, bottom;  // its margins in rows, as the layout gives them
  } cases[] = {
      {133, 100, 6, 13.2, 1.5, 1.2},  // a grid of nine at 400 x 300
      {100, 75, 5, 11, 1.5, 1.2},     // of sixteen
      {85, 58, 4, 8.8, 1.5, 1.2},     // of sixteen at 340 x 230
      {340, 230, 6, 13.2, 2, 2},
      {1024, 768, 6, 13.2, 2, 2},
  };
  for (const auto& c : cases) {
    SubplotScale s = Box(4, 4, 1);  // a unit cube once scaled
    s.charWidth = c.charWidth;
    s.charHeight = c.charHeight;
    SetSubplotMargins(&s, 5, 0.5, c.top, c.bottom);
    SetSubplotFrame(&s, 0, c.width, 0, c.height);
    UpdateSubplotProjection(&s);
    const std::string at = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_NEAR(s.axisScale[kMapX] * std::sqrt(3.0), c.height - 1.5 * c.charHeight, 1e-9) << at;
    const double centre[3] = {2, 2, 0.5};
    double px = 0, py = 0;
    DataToPixel(&s, &centre[0], &centre[1], &centre[2], 1, &px, &py, nullptr);
    EXPECT_NEAR(px, c.width / 2, 1e-9) << at;
    EXPECT_NEAR(py, c.height / 2 - 0.25 * c.charHeight, 1e-9) << at;
    // At the default view the box takes more than half the cell's height.
    double y0 = INFINITY, y1 = -INFINITY;
    for (int k = 0; k < 8; ++k) {
      const double p[3] = {k & 1 ? 4.0 : 0.0, k & 2 ? 4.0 : 0.0, k & 4 ? 1.0 : 0.0};
      DataToPixel(&s, &p[0], &p[1], &p[2], 1, &px, &py, nullptr);
      y0 = std::fmin(y0, py);
      y1 = std::fmax(y1, py);
    }
    EXPECT_GT(y1 - y0, 0.55 * c.height) << at;
  }
}

// A single point (or a vertical segment) plotted in 3-D gave its box no
// extent along the flat axes: no box was drawn around the data. A flat
// automatic axis spans its value - 1 to + 1, as in 2-D.
TEST(CameraTest, FlatAxesDrewNoBoxAroundThePoint) {
  const struct {
    double lo[3], hi[3];
  } cases[] = {
      {{1, 2, 3}, {1, 2, 3}},
      {{1, 2, 3}, {1, 2, 4}},
      {{1e9, -5e-9, 0}, {1e9, -5e-9, 0}},
  };
  for (const auto& c : cases) {
    SubplotScale s;
    InitSubplotScale(&s);
    SetSubplot3D(&s, true);
    // The data: the two ends.
    GrowSubplotBounds(&s, c.lo, c.lo + 1, c.lo + 2, 1);
    GrowSubplotBounds(&s, c.hi, c.hi + 1, c.hi + 2, 1);
    AutoscaleSubplot(&s, true, 0.04);
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // The data limits stay as they are, for the next plot command.
      EXPECT_EQ(s.limitMin[a], c.lo[a]);
      EXPECT_EQ(s.limitMax[a], c.hi[a]);
      Get3DBoxLimits(&s, a, &lo[a], &hi[a]);
      const double width = c.hi[a] == c.lo[a] ? 2 : c.hi[a] - c.lo[a];
      EXPECT_EQ(hi[a] - lo[a], width) << a << " of " << c.lo[0];
      const double middle = (c.hi[a] + c.lo[a]) / 2;
      EXPECT_NEAR((hi[a] + lo[a]) / 2, middle, 1e-15 * (1 + std::fabs(middle))) << a;
    }
    // The box's corners spread over the frame.
    const double xs[2] = {lo[0], hi[0]};
    const double ys[2] = {lo[1], hi[1]};
    const double zs[2] = {lo[2], lo[2]};
    double px[2], py[2];
    DataToPixel(&s, xs, ys, zs, 2, px, py, nullptr);
    EXPECT_GT(std::hypot(px[1] - px[0], py[1] - py[0]), 100) << c.lo[0];
  }
}

}  // namespace
}  // namespace qel::test
