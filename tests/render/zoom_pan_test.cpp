// Zoom, pan and limit locking: the zoom guard, zooming to rectangles and
// about points, panning linear and logarithmic axes, locking, and matching
// scales across subplots.
#include "render/zoom_pan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/camera.h"

namespace qel::test {
namespace {

// A 2-D subplot whose data run 0..100 on both axes, on a frame of the given
// size.
SubplotScale Plot(double width = 1000, double height = 1000) {
  // On a 1000-pixel frame the autoscaled mapping keeps a margin around the limits: x = 0 lies at
  // pixel 20 and x = 100 at pixel 980, which is 9.6 pixels per unit. The limits themselves stay
  // 0..100, so the frame shows 100 / 0.96. The numbers expected below rest on this.
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplotFrame(&s, 0, width, 0, height);
  const double v[2] = {0, 100};
  GrowSubplotBounds(&s, v, v, nullptr, 2);
  return s;
}

double RangeX(const SubplotScale& s) { return s.limitMax[0] - s.limitMin[0]; }

// A rectangle of no size is a click, which halves the limits about the clicked value. Pixel 500 is
// value 50, so 0..100 becomes 25..75, and so on down to 3.125; the sixth click and those after it
// are refused and leave the range as it was.
TEST(ZoomPanTest, ZoomInClicksStopAtTheGuard) {
  SubplotScale s = Plot();
  std::vector<double> ranges;
  for (int i = 0; i < 8; ++i) {
    ZoomSubplotToRect(&s, 500, 500, 500, 500);
    ranges.push_back(RangeX(s));
  }
  EXPECT_EQ(ranges, (std::vector<double>{50, 25, 12.5, 6.25, 3.125, 3.125, 3.125, 3.125}));
  EXPECT_EQ(s.axisMode[0], kAxisUser);
  EXPECT_EQ(s.axisMode[1], kAxisUser);
  EXPECT_TRUE(AreSubplotXYLocked(&s));
}

// Zooming out doubles what the frame shows, so the ranges run 208.3, 416.7, 833.3, 1666.7 and
// 3333.3. At 1666.7 the range is still under the bound and doubles once more; at 3333.3 the call
// is refused, so the last two entries are equal.
TEST(ZoomPanTest, ZoomOutIsRefusedAtTwentyTimesTheFirstRange) {
  SubplotScale s = Plot();
  std::vector<double> ranges;
  for (int i = 0; i < 7; ++i) {
    ZoomSubplotOut(&s, 500, 500);
    ranges.push_back(RangeX(s));
  }
  // The guard is taken at 100; 1600 x 1.01 < 2000 still zooms out.
  EXPECT_EQ(ranges.back(), ranges[ranges.size() - 2]);
  EXPECT_GE(ranges.back() * 1.01, 2000);
  EXPECT_LT(ranges.back(), 2000 * 2);
}

TEST(ZoomPanTest, SmallDragCountsAsAClick) {
  SubplotScale s = Plot(500, 400);
  double cx = 0;
  double cy = 0;
  // The middle of the 3-pixel drag below, read before the zoom because the zoom changes the
  // mapping.
  PixelToData(&s, 251.5, 201.5, &cx, &cy);
  const double x0 = s.limitMin[0];
  ZoomSubplotToRect(&s, 250, 253, 200, 203);
  EXPECT_DOUBLE_EQ(s.limitMin[0], (cx + x0) / 2);
  EXPECT_DOUBLE_EQ(RangeX(s), 50);
  // A real rectangle zooms to its corners, ordered.
  SubplotScale t = Plot(500, 400);
  double ax = 0;
  double ay = 0;
  double bx = 0;
  double by = 0;
  // Pixel y grows downwards, so pixel 300 gives the lower y limit and pixel 50 the upper. The x
  // pixels are passed right to left to show that the direction of the drag does not matter.
  PixelToData(&t, 100, 300, &ax, &ay);
  PixelToData(&t, 400, 50, &bx, &by);
  ZoomSubplotToRect(&t, 400, 100, 50, 300);
  EXPECT_DOUBLE_EQ(t.limitMin[0], ax);
  EXPECT_DOUBLE_EQ(t.limitMax[0], bx);
  EXPECT_DOUBLE_EQ(t.limitMin[1], ay);
  EXPECT_DOUBLE_EQ(t.limitMax[1], by);
  double px = 0;
  const double v = ax;
  DataToPixel(&t, &v, nullptr, nullptr, 1, &px, nullptr, nullptr);
  EXPECT_NEAR(px, 0, 1e-9);  // committed without margin: the limits fill the frame
}

TEST(ZoomPanTest, ZoomOutKeepsThePointerValue) {
  SubplotScale s = Plot();
  double before = 0;
  PixelToData(&s, 300, 700, &before, nullptr);
  ZoomSubplotOut(&s, 300, 700);
  double after = 0;
  PixelToData(&s, 300, 700, &after, nullptr);
  EXPECT_NEAR(after, before, 1e-9);
  // Zooming out starts from the visible range, margin included, and not from the limits, so the
  // result is 208.33 and not 200.
  EXPECT_NEAR(RangeX(s), 2 * 100 / 0.96, 1e-9);
  double y = 0;
  PixelToData(&s, 0, 400, nullptr, &y);
  ZoomSubplotAbout(&s, 0, 400, 4);
  double y2 = 0;
  PixelToData(&s, 0, 400, nullptr, &y2);
  EXPECT_NEAR(y2, y, 1e-9);
}

TEST(ZoomPanTest, ZoomAlongXAlone) {
  SubplotScale s = Plot();
  const double y0 = s.limitMin[1];
  ZoomSubplotX(&s, 200, 800);
  EXPECT_EQ(s.axisMode[0], kAxisUser);
  EXPECT_EQ(s.axisMode[1], kAxisAuto);
  EXPECT_EQ(s.limitMin[1], y0);
  double x = 0;
  PixelToData(&s, 0, 0, &x, nullptr);
  // Pixel 200 lies 180 pixels past the margin: 180 / 9.6 = 18.75, now at the left edge.
  EXPECT_NEAR(x, (200 - 20) / 9.6, 1e-9);
  ZoomSubplotXOut(&s, 500);
  EXPECT_NEAR(RangeX(s), 2 * 600 / 9.6, 1e-9);
  EXPECT_TRUE(IsSubplotXLocked(&s));
}

TEST(ZoomPanTest, PanOneDecadeOnALogAxisDividesByTen) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplotScaleKind(&s, 1, kScaleLogX);
  const double x[2] = {1, 1000};
  GrowSubplotBounds(&s, x, x, nullptr, 2);
  // The scale of a log axis is in pixels per unit of the natural logarithm, so ln 10 times it is
  // the width of a decade.
  const double decade = s.axisScale[kMapX] * std::log(10.0);
  const double lo = s.limitMin[0];
  const double hi = s.limitMax[0];
  PanSubplot(&s, decade, 0);
  EXPECT_NEAR(s.limitMin[0], lo / 10, 1e-12);
  EXPECT_NEAR(s.limitMax[0], hi / 10, 1e-9);
  EXPECT_EQ(s.axisMode[0], kAxisUser);
  EXPECT_EQ(s.axisMode[kAxisAltY], kAxisUnused);  // no alternate axis to move
  double px = 0;
  const double v = 100;
  DataToPixel(&s, &v, nullptr, nullptr, 1, &px, nullptr, nullptr);
  double before = 0;
  SubplotScale t;
  InitSubplotScale(&t);
  SetSubplotScaleKind(&t, 1, kScaleLogX);
  GrowSubplotBounds(&t, x, x, nullptr, 2);
  DataToPixel(&t, &v, nullptr, nullptr, 1, &before, nullptr, nullptr);
  EXPECT_NEAR(px, before + decade, 1e-9);
}

TEST(ZoomPanTest, PanAlongXMovesBothAxesOfAnEqualScale) {
  SubplotScale s = Plot();
  const double y0 = s.limitMin[1];
  // 96 pixels at 9.6 per unit are 10 units; the 48 pixels of y are dropped.
  PanSubplotX(&s, 96, 48);
  EXPECT_NEAR(s.limitMin[0], -10, 1e-9);
  EXPECT_EQ(s.limitMin[1], y0);
  SubplotScale e = Plot();
  SetSubplotScaleFlags(&e, kScaleEqual, kScaleEqual);
  PanSubplotX(&e, 96, 48);
  EXPECT_NE(e.limitMin[1], y0);
  EXPECT_EQ(e.axisMode[1], kAxisUser);
}

TEST(ZoomPanTest, NothingHappensBeforeTheFirstAutoscale) {
  SubplotScale s;
  InitSubplotScale(&s);
  const SubplotScale before = s;
  ZoomSubplotToRect(&s, 0, 10, 0, 10);
  ZoomSubplotOut(&s, 5, 5);
  ZoomSubplotX(&s, 0, 10);
  PanSubplot(&s, 5, 5);
  LockSubplotLimits(&s);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST(ZoomPanTest, LockingAndAdopting) {
  SubplotScale s = Plot();
  LockSubplotLimits(&s);
  EXPECT_EQ(s.axisMode[2], kAxisUser);
  // The frozen bit is added to the user mode, not put in its place, and an axis that carries it no
  // longer counts as locked.
  MarkAxesLocked(&s, true);
  EXPECT_EQ(s.axisMode[0], kAxisUser | kAxisDragFrozen);
  EXPECT_FALSE(IsSubplotXLocked(&s));
  const double more[1] = {500};
  GrowSubplotBounds(&s, more, more, nullptr, 1);
  EXPECT_EQ(s.limitMax[0], 100);  // frozen axes do not grow
  MarkAxesLocked(&s, false);
  AdoptZoomedLimits(&s);
  EXPECT_EQ(s.axisMode[0], kAxisProgram);
  EXPECT_EQ(s.cameraOptions & kCameraAutoZoom, kCameraAutoZoom);
  ResetSubplotAutoLimits(&s, true);
  EXPECT_EQ(s.axisMode[0], kAxisAuto);
}

TEST(ZoomPanTest, ScalesMatchWithinTolerance) {
  SubplotScale a = Plot();
  SubplotScale b = a;
  a.axisScale[kMapX] = 100.05;
  b.axisScale[kMapX] = 100;
  EXPECT_TRUE(SubplotScalesMatch(&a, &b, true));
  a.axisScale[kMapX] = 100.2;
  EXPECT_FALSE(SubplotScalesMatch(&a, &b, true));
  a.axisScale[kMapX] = 100;
  SetSubplotFrame(&b, 0, 1000, 500, 1500);  // y moves, x does not
  // x gets the mapping of a again, so the two differ in y alone, which a comparison with true
  // leaves out.
  b.axisScale[kMapX] = 100;
  b.axisOffset[kMapX] = a.axisOffset[kMapX];
  EXPECT_TRUE(SubplotScalesMatch(&a, &b, true));
  b.scaleFlags |= kScaleLogY;
  EXPECT_FALSE(SubplotScalesMatch(&a, &b, false));
  double x = 10;
  double y = 20;
  // The frames are 500 pixels apart in y, so the place at pixel 20 in a is at pixel 520 in b.
  TranslateBetweenSubplots(&a, &b, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 520);
}

TEST(ZoomPanTest, ThreeDimensionalSubplotsZoomTheCamera) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  const double v[2] = {0, 1};
  GrowSubplotBounds(&s, v, v, v, 2);
  const double scale = s.axisScale[kMapX];
  // In 3-D a click changes the camera's zoom factor: 1 becomes 2 and the pixel scale doubles with
  // it.
  ZoomSubplotToRect(&s, 500, 500, 500, 500);
  EXPECT_NEAR(s.zoom, 2, 1e-15);
  EXPECT_NEAR(s.axisScale[kMapX], 2 * scale, 1e-9);
  ZoomSubplotOut(&s, 500, 500);
  EXPECT_NEAR(s.zoom, 1, 1e-15);
}

}  // namespace
}  // namespace qel::test
