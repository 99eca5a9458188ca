// Hit testing and dragging: priorities between points, curves and regions,
// the per-code rules, controls written back into the list, unplaced
// controls, Bode records through the evaluator record, sensors and gains.
#include "render/hit_finding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

// TestScale: data x 0..1 on pixels 100..500, y 0..1 on 400..100.
double PX(double x) { return 100 + 400 * x; }
double PY(double y) { return 400 - 300 * y; }

struct Hits {
  ListWriter w;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(4096);
  HitEventContext ctx{};
  TransferFunctionEvaluator evaluator{nullptr, nullptr};

  Hits() { w.Header(0); }
  bool Hit(double px, double py, uint8_t press = 0, uint8_t modifier = 0) {
    return HitTestSection(w.d.data(), w.size(), 0, scratch.data(),
                          static_cast<int64_t>(scratch.size()), &scale,
                          {.px = px, .py = py, .tolerance = 20, .modifier = modifier, .press = press},
                          &evaluator, &ctx);
  }
  void Locate(double px, double py, uint8_t modifier = 0) {
    LocateEventInSection(w.d.data(), w.size(), 0, &scale, px, py, modifier, &ctx, nullptr);
  }
  int64_t Polyline(double id, double index, std::vector<double> x, std::vector<double> y,
                   ElementCode code = ElementCode::Polyline) {
    w.Begin(code, id, index);
    w.Style(SolidStyle(), false);
    w.Num(static_cast<double>(x.size()));
    w.Nums(x);
    w.Nums(y);
    w.End();
    return w.start();
  }
  void Line(double id, double a, double b, double c) {
    w.Begin(ElementCode::StraightLine, id, 1);
    w.Style(SolidStyle(), true);
    w.Nums({a, b, c});
    w.End();
  }
  void Image(double id) {
    w.Begin(ElementCode::Image8, id, 0);
    w.Nums({0, 1, 1, 0, 0, 1, 1, 0});
    w.End();
  }
  // A placed slider: track 200..400 at y 245..255.
  int64_t Slider(double id, double mn, double mx, std::vector<double> values,
                 ElementCode code = ElementCode::Slider, bool placed = true) {
    w.Begin(code, id, 1);
    w.Nums({mn, mx, -1, placed ? 200.0 : 0.0, placed ? 400.0 : 0.0, 245, 255,
            static_cast<double>(values.size())});
    w.Nums(values);
    for (size_t i = 0; i < values.size(); ++i) w.Num(0);
    w.Text("s");
    w.End();
    return w.start();
  }
  // A placed button row with `columns` columns (label included) at y 245..255.
  int64_t Buttons(ElementCode code, double state, int columns) {
    w.Begin(code, 9, 2);
    w.Nums({state, static_cast<double>(columns), 245, 255, 0});
    std::string text = "row";
    for (int i = 1; i < columns; ++i) text += "\tb";
    w.Text(text);
    w.End();
    return w.start();
  }
};

TEST(HitTestTest, NearestPointWinsAndTiesKeepTheFirst) {
  Hits h;
  h.Polyline(1, 1, {0.5}, {0.5});                      // 5 pixels left of the pointer
  h.Polyline(2, 1, {(PX(0.5) + 8 - 100) / 400}, {0.5});  // 3 pixels right of it
  ASSERT_TRUE(h.Hit(PX(0.5) + 5, PY(0.5)));
  EXPECT_EQ(h.ctx.id, 2);
  Hits tie;
  tie.Polyline(1, 1, {0.5}, {0.5});
  tie.Polyline(2, 1, {0.5}, {0.5});
  ASSERT_TRUE(tie.Hit(PX(0.5) + 4, PY(0.5)));
  EXPECT_EQ(tie.ctx.id, 1);
  EXPECT_EQ(tie.ctx.ix, 1);
  EXPECT_EQ(tie.ctx.validMask, 0x2du | 0x3812u);
  EXPECT_DOUBLE_EQ(tie.ctx.x0, 0.5);
}

// A value that is not positive on a log axis has no pixel: the line runs
// on at the previous point's height, and a press there selected the point,
// which is not shown. Such a point is never hit; its neighbours are.
TEST(HitTestTest, PhantomPointOnALogAxisWasHit) {
  const struct {
    uint32_t scaleFlags;
    double y;  // the middle point's value
    bool hit;
  } cases[] = {
      {kScaleLogY, -5, false},
      {kScaleLogY, 0, false},
      {kScaleLogY, NAN, false},
      {kScaleLogY, 10, true},
      {0, 0.5, true},
  };
  for (const auto& c : cases) {
    Hits h;
    h.scale.scaleFlags = c.scaleFlags;
    if (c.scaleFlags != 0) {
      h.scale.axisScale[kMapY] = -300 / std::log(1000.0);  // 1 .. 1000 on 400 .. 100
    }
    h.Polyline(1, 1, {0, 0.5, 1}, {10, c.y, 1000});
    // At the middle x, the height of the first point (300 on the log map).
    const double py = c.scaleFlags != 0 ? 300 : PY(0.5);
    const bool hit = h.Hit(PX(0.5), py) && h.ctx.ix == 2;
    EXPECT_EQ(hit, c.hit) << c.scaleFlags << ", " << c.y;
    // The neighbours stay hit.
    ASSERT_TRUE(h.Hit(PX(1), c.scaleFlags != 0 ? 100 : PY(1000))) << c.y;
    EXPECT_EQ(h.ctx.ix, 3);
  }
}

TEST(HitTestTest, PointsBeatLinesAndLinesBeatImagesOnlyWhenFirst) {
  {
    Hits h;
    h.Line(7, 1, 0, 0.5);                         // x = 0.5: 2 pixels away
    h.Polyline(3, 1, {0.5}, {0.5 + 13.0 / 300});  // 15 pixels away (2 + 13)
    ASSERT_TRUE(h.Hit(PX(0.5) + 2, PY(0.5)));
    EXPECT_EQ(h.ctx.id, 3);
  }
  {
    Hits h;  // image, then a vertex 10 pixels away: the vertex
    h.Image(4);
    h.Polyline(3, 1, {0.5 + 10.0 / 400}, {0.5});
    ASSERT_TRUE(h.Hit(PX(0.5), PY(0.5)));
    EXPECT_EQ(h.ctx.id, 3);
  }
  {
    Hits h;  // image, then a line: the line cannot win
    h.Image(4);
    h.Line(7, 1, 0, 0.5);
    ASSERT_TRUE(h.Hit(PX(0.5) + 2, PY(0.5)));
    EXPECT_EQ(h.ctx.id, 4);
    EXPECT_DOUBLE_EQ(h.ctx.x0, h.ctx.x);
  }
  {
    Hits h;  // a line, then an image: the line stays
    h.Line(7, 1, 0, 0.5);
    h.Image(4);
    ASSERT_TRUE(h.Hit(PX(0.5) + 2, PY(0.5)));
    EXPECT_EQ(h.ctx.id, 7);
    EXPECT_NEAR(h.ctx.x0, 0.5, 1e-12);  // the foot of the perpendicular
    EXPECT_NEAR(h.ctx.y0, 0.5, 1e-12);
  }
}

TEST(HitTestTest, AreasValuedCurvesAndIdsBelowZero) {
  Hits h;
  h.Polyline(1, 1, {0.1, 0.2, 0.3, 0.4, 0.5}, {0.5, 0.5, 0.5, 0.5, 0.5}, ElementCode::Area);
  EXPECT_TRUE(h.Hit(PX(0.4), PY(0.5)));
  EXPECT_EQ(h.ctx.id, -1);  // the last two points close the area
  EXPECT_TRUE(h.Hit(PX(0.3), PY(0.5)));
  EXPECT_EQ(h.ctx.ix, 3);

  Hits v;
  v.w.Begin(ElementCode::ValuedPolyline, 5, 2);
  v.w.Style(SolidStyle(), false);
  v.w.Nums({2, 0.2, 0.6, 0.5, 0.5, 11, 22});
  v.w.End();
  v.Polyline(-1, 1, {0.6}, {0.5});  // no id: never hit
  ASSERT_TRUE(v.Hit(PX(0.6), PY(0.5)));
  EXPECT_EQ(v.ctx.id, 5);
  EXPECT_EQ(v.ctx.nb, 2);
  EXPECT_DOUBLE_EQ(v.ctx.q, 22);
  EXPECT_TRUE(v.ctx.validMask & kHitQ);
}

TEST(HitTestTest, LegendHitStopsTheTest) {
  Hits h;
  h.scale.plotFlags |= kPlotLegend;
  h.w.Begin(ElementCode::Legend);
  h.w.Nums({1, 1, 300, 200, 50, 20});
  h.w.d.resize(h.w.d.size() + kLongStyleDoubles, 0);
  h.w.Bytes("L");
  h.w.End();
  h.Polyline(1, 1, {0.5}, {(400 - 200.0) / 300});
  ASSERT_TRUE(h.Hit(310, 195, 0, 1));
  EXPECT_EQ(h.ctx.validMask, kHitLegend);
  EXPECT_EQ(h.ctx.id, -1);
  EXPECT_DOUBLE_EQ(h.ctx.dx, -10);
  EXPECT_DOUBLE_EQ(h.ctx.dy, 5);
}

TEST(HitTestTest, BarsCirclesPcolorAndActiveRegions) {
  {
    Hits h;  // a vertical bar at 0.5, width 0.1, from base 0.2 to top 0.8
    h.w.Begin(ElementCode::BarGroup, 6, 3);
    h.w.Style(SolidStyle(), true);
    h.w.Nums({2, 0.1, 1, 0.5, 0.8, 0.2});
    h.w.End();
    ASSERT_TRUE(h.Hit(PX(0.5) + 5, PY(0.8) + 3));
    EXPECT_EQ(h.ctx.nb, 4);  // top: index + 1
    EXPECT_DOUBLE_EQ(h.ctx.y0, 0.8);
    ASSERT_TRUE(h.Hit(PX(0.5) - 5, PY(0.2) - 3));
    EXPECT_EQ(h.ctx.nb, 3);  // base: the index
    EXPECT_DOUBLE_EQ(h.ctx.y0, 0.2);
    EXPECT_EQ(h.ctx.ix, 1);
    ASSERT_TRUE(h.Hit(PX(0.5) + 25, PY(0.8)));  // outside the half width
    EXPECT_EQ(h.ctx.id, -1);
  }
  {
    Hits h;  // a circle of radius 0.25 about (0.5, 0.5): 100 x 75 pixels
    h.w.Begin(ElementCode::Circles, 8, 1);
    h.w.Style(SolidStyle(), true);
    h.w.Nums({1, 0.5, 0.5, 0.25});
    h.w.End();
    ASSERT_TRUE(h.Hit(PX(0.5) + 95, PY(0.5)));
    EXPECT_EQ(h.ctx.nb, 1);
    EXPECT_NEAR(h.ctx.x0, 0.75, 1e-12);
    EXPECT_NEAR(h.ctx.y0, 0.5, 1e-12);
  }
  {
    Hits h;  // 3 x 4 cells with vector coordinates
    h.w.Begin(ElementCode::PseudoColor, 2, 0);
    h.w.Style(SolidStyle(), true);
    h.w.Nums({1 | 4, 3, 4, 0, 0.25, 0.5, 0.75, 0, 0.4, 0.8});
    h.w.Nums(std::vector<double>(12, 0.5));
    h.w.End();
    ASSERT_TRUE(h.Hit(PX(0.6), PY(0.6)));  // second row interval, third column interval
    EXPECT_EQ(h.ctx.ix, 7);
    EXPECT_EQ(h.ctx.validMask & 0x3fffu, 0x2du | 0x2800u);
    ASSERT_TRUE(h.Hit(PX(0.9), PY(0.6)));  // beyond the last x
    EXPECT_EQ(h.ctx.id, -1);
  }
  {
    Hits h;  // a 2 x 2 grid of matrix coordinates: one cell
    h.w.Begin(ElementCode::PseudoColor, 2, 0);
    h.w.Style(SolidStyle(), true);
    h.w.Nums({2 | 8, 2, 2, 0.1, 0.9, 0.3, 0.7, 0.1, 0.1, 0.9, 0.9, 0, 0, 0, 0});
    h.w.End();
    EXPECT_TRUE(h.Hit(PX(0.5), PY(0.5)));
    EXPECT_EQ(h.ctx.ix, 1);
    EXPECT_TRUE(h.Hit(PX(0.15), PY(0.85)));  // outside the slanted edge
    EXPECT_EQ(h.ctx.id, -1);
  }
  {
    Hits h;
    h.w.Begin(ElementCode::ActiveRegion, 12, -1);
    h.w.Nums({4, 0.2, 0.4, 0.4, 0.2, 0.2, 0.2, 0.4, 0.4});
    h.w.End();
    ASSERT_TRUE(h.Hit(PX(0.3), PY(0.3)));
    EXPECT_EQ(h.ctx.id, 12);
  }
}

TEST(HitTestTest, SliderThumbsAndTheRangeMends) {
  Hits h;
  const int64_t at = h.Slider(4, 0, 10, {2, 8});  // thumbs at 0.2 and 0.8 of the track
  ASSERT_TRUE(h.Hit(290, 250, 1));                // 0.45 of the track
  EXPECT_EQ(h.ctx.validMask, 0x3803u);
  EXPECT_EQ(h.ctx.ix, 1);
  EXPECT_DOUBLE_EQ(h.ctx.x0, 2);
  EXPECT_DOUBLE_EQ(h.ctx.x, 4.5);
  EXPECT_EQ(h.scale.activeControlId, 4);
  EXPECT_DOUBLE_EQ(h.ctx.controlRect[1], 400);
  // Dragging past the end clamps to the maximum.
  h.Locate(450, 300);
  EXPECT_DOUBLE_EQ(h.ctx.x1, 10);
  h.Locate(250, 300);
  EXPECT_DOUBLE_EQ(h.ctx.x1, 2.5);
  (void)at;

  Hits flat;  // max = min: the hit reports the minimum
  flat.Slider(4, 3, 3, {3});
  ASSERT_TRUE(flat.Hit(290, 250));
  EXPECT_EQ(flat.ctx.id, 4);
  EXPECT_DOUBLE_EQ(flat.ctx.x, 3);

  Hits log;  // a logarithmic minimum at 0: a miss
  log.Slider(4, 0, 100, {10}, ElementCode::LogSlider);
  ASSERT_TRUE(log.Hit(290, 250));
  EXPECT_EQ(log.ctx.id, -1);
  Hits good;
  good.Slider(4, 1, 100, {10}, ElementCode::LogSlider);
  ASSERT_TRUE(good.Hit(300, 250));
  EXPECT_NEAR(good.ctx.x, 10, 1e-12);
}

TEST(HitTestTest, AnUnplacedControlEndsTheTestWithFalse) {
  Hits h;
  h.Polyline(1, 1, {0.5}, {0.5});
  h.Slider(4, 0, 1, {0.5}, ElementCode::Slider, false);
  EXPECT_FALSE(h.Hit(PX(0.5), PY(0.5)));
  EXPECT_EQ(h.ctx.id, -1);  // the earlier hit is discarded
  EXPECT_EQ(h.ctx.validMask & kHitX0, 0u);
  Hits b;
  b.Buttons(ElementCode::PushButtons, 0, 3);
  b.w.d[b.w.start() + 7] = 245;  // equal y bounds
  EXPECT_FALSE(b.Hit(250, 250));
}

TEST(HitTestTest, ButtonRows) {
  Hits check;
  check.Buttons(ElementCode::CheckBoxes, 5, 4);
  ASSERT_TRUE(check.Hit(400, 250));  // four columns of 100: column 3 is 400..500
  EXPECT_EQ(check.ctx.validMask, 0x1803u);
  EXPECT_DOUBLE_EQ(check.ctx.x0, 5);
  EXPECT_DOUBLE_EQ(check.ctx.x, 1);  // box 3 unchecked
  ASSERT_TRUE(check.Hit(150, 250));  // the label column
  EXPECT_EQ(check.ctx.id, -1);

  Hits radio;
  radio.Buttons(ElementCode::RadioButtons, 1, 4);
  ASSERT_TRUE(radio.Hit(310, 250, 1));
  EXPECT_DOUBLE_EQ(radio.ctx.x, 2);
  radio.Locate(310, 250);
  EXPECT_DOUBLE_EQ(radio.ctx.x1, 2);
  radio.Locate(310, 300);  // dragged off the row
  EXPECT_DOUBLE_EQ(radio.ctx.x1, radio.ctx.x0);

  Hits push;
  const int64_t at = push.Buttons(ElementCode::PushButtons, 0, 4);
  ASSERT_TRUE(push.Hit(310, 250, 1));
  EXPECT_EQ(push.ctx.ix, 2);
  push.Locate(310, 250);
  EXPECT_DOUBLE_EQ(push.w.d[at + 4], 2);  // pressed in the list
  EXPECT_TRUE(push.ctx.validMask & kHitListChanged);
  push.Locate(150, 250);
  EXPECT_DOUBLE_EQ(push.w.d[at + 4], 0);
  EXPECT_FALSE(push.ctx.validMask & kHitIx);
}

TEST(HitTestTest, PopupMenusOpenAndFollowThePointer) {
  Hits h;
  h.w.Begin(ElementCode::PopupMenu, 6, 0);
  h.w.Nums({2, -1, 4, 0, 0, 300, 350, 240, 252, 0});
  h.w.End();
  const int64_t at = h.w.start();
  ASSERT_TRUE(h.Hit(320, 245, 1));
  EXPECT_EQ(h.ctx.validMask, 0x803u);
  EXPECT_DOUBLE_EQ(h.ctx.x0, 2);
  EXPECT_DOUBLE_EQ(h.w.d[at + 5], 2);  // opened at the current item
  EXPECT_EQ(h.ctx.wakeIdle, 1);
  // Items 12 pixels apart, item 2 on the field's row: item 1 starts at 228.
  h.Locate(320, 265);
  EXPECT_DOUBLE_EQ(h.ctx.x1, 4);
  EXPECT_DOUBLE_EQ(h.w.d[at + 5], 4);
  h.Locate(320, 100);
  EXPECT_DOUBLE_EQ(h.ctx.x1, 1);
  h.Locate(320, 900);
  EXPECT_DOUBLE_EQ(h.ctx.x1, 4);
}

TEST(HitTestTest, TextFieldPressStartsEditing) {
  Hits h;
  h.w.Begin(ElementCode::TextField, 3, 2);
  h.w.Nums({300, 400, 240, 260, 1, 0, 0, 33, 0, 0, 0});
  h.w.End();
  const int64_t at = h.w.start();
  ASSERT_TRUE(h.Hit(300, 250, 1));
  EXPECT_EQ(h.ctx.id, 3);
  EXPECT_EQ(h.ctx.textEditPosition, at);
  ASSERT_TRUE(h.Hit(350, 260, 1));  // the upper bound is excluded
  EXPECT_EQ(h.ctx.id, -1);
  EXPECT_EQ(h.ctx.textEditPosition, -1);
}

bool FirstOrderLag(const double* num, int32_t nd, const double* den, int32_t dd, double re,
                   double im, double* outRe, double* outIm, void* data) {
  ++*static_cast<int*>(data);
  // H = num / den for num = 1, den = s + 1 (checked by the caller's layout).
  if (nd != 0 || dd != 1 || num[0] != 1) return false;
  const double dr = den[0] * re + den[1], di = den[0] * im;
  const double m = dr * dr + di * di;
  *outRe = dr / m;
  *outIm = -di / m;
  return true;
}

TEST(HitTestTest, BodeRecordsThroughTheEvaluator) {
  Hits h;
  int calls = 0;
  h.evaluator = {FirstOrderLag, &calls};
  h.w.Begin(static_cast<ElementCode>(21), 8, 1);
  h.w.Nums({0, 1, 1, 1, 1});
  h.w.End();
  // At w = 0.5, |H| = 1 / sqrt(1.25) = 0.8944.
  const double magnitude = 1 / std::sqrt(1.25);
  ASSERT_TRUE(h.Hit(PX(0.5), PY(magnitude) + 4));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(h.ctx.id, 8);
  EXPECT_DOUBLE_EQ(h.ctx.x0, 0.5);
  EXPECT_NEAR(h.ctx.y0, magnitude, 1e-12);
  // A point hit first: the record is not evaluated.
  Hits p;
  p.evaluator = {FirstOrderLag, &calls};
  p.Polyline(1, 1, {0.5}, {magnitude});
  p.w.Begin(static_cast<ElementCode>(21), 8, 1);
  p.w.Nums({0, 1, 1, 1, 1});
  p.w.End();
  ASSERT_TRUE(p.Hit(PX(0.5), PY(magnitude) + 4));
  EXPECT_EQ(p.ctx.id, 1);
  EXPECT_EQ(calls, 1);
  // Without an evaluator the record is skipped.
  Hits none;
  none.w.Begin(static_cast<ElementCode>(22), 8, 1);
  none.w.Nums({0, 1, 1, 1, 1});
  none.w.End();
  ASSERT_TRUE(none.Hit(PX(0.5), PY(0.5)));
  EXPECT_EQ(none.ctx.id, -1);
}

TEST(HitTestTest, RootLocusGainFollowsThePointer) {
  Hits h;
  h.w.Begin(static_cast<ElementCode>(47), 5, 1);
  h.w.Nums({0, 1, 1, 1, 2});  // num 1, den s + 2
  h.w.End();
  h.ctx.id = 5;
  h.ctx.x0 = 0.25;
  h.ctx.y0 = 0;
  h.Locate(PX(0.5), PY(0.5));
  EXPECT_NEAR(h.ctx.q, 2.5 / 2.25, 1e-12);
  EXPECT_TRUE(h.ctx.validMask & kHitQ);
}

TEST(HitTestTest, SensorsFollowTheViewingRay) {
  for (const bool orthographic : {true, false}) {
    Hits h;
    InitSubplotScale(&h.scale);
    SetSubplot3D(&h.scale, true);
    h.scale.orthographic = orthographic ? 1 : 0;
    SetSubplotLimits3D(&h.scale, 0, 1, 0, 1, 0, 1);
    SetSubplotFrame(&h.scale, 0, 600, 0, 400);
    h.w.Begin(ElementCode::Sensor3D, 2, 0);
    h.w.Nums({'p', 3, 1, 0, 0, 0, 1, 0});
    h.w.End();
    h.w.Begin(ElementCode::Sensor3D, 3, 0);
    h.w.Nums({'s', 1, 0.5, 0.5, 0.5});
    h.w.End();
    const double target[3] = {0.7, 0.6, 0.5};
    double px, py;
    DataToPixel(&h.scale, &target[0], &target[1], &target[2], 1, &px, &py, nullptr);
    h.ctx.id = 2;
    h.ctx.x0 = h.ctx.y0 = h.ctx.z0 = 0.5;
    h.Locate(px, py);
    EXPECT_NEAR(h.ctx.q, 0.2, 1e-9);
    EXPECT_NEAR(h.ctx.q2, 0.1, 1e-9);
    EXPECT_NEAR(h.ctx.x1, 0.7, 1e-9);
    EXPECT_NEAR(h.ctx.z1, 0.5, 1e-9);
    EXPECT_EQ(h.ctx.validMask & 0x3a4u, 0x3a4u);
    // The sphere of radius 0.2 about the centre: the point found lies on it
    // and projects back to the pointer.
    h.ctx = HitEventContext{};
    h.ctx.id = 3;
    h.ctx.x0 = 0.7;
    h.ctx.y0 = h.ctx.z0 = 0.5;
    double sx, sy;
    const double near[3] = {0.55, 0.45, 0.6};
    DataToPixel(&h.scale, &near[0], &near[1], &near[2], 1, &sx, &sy, nullptr);
    h.Locate(sx, sy);
    const double r = std::hypot(std::hypot(h.ctx.x1 - 0.5, h.ctx.y1 - 0.5), h.ctx.z1 - 0.5);
    EXPECT_NEAR(r, 0.2, 1e-9);
    double bx, by;
    DataToPixel(&h.scale, &h.ctx.x1, &h.ctx.y1, &h.ctx.z1, 1, &bx, &by, nullptr);
    EXPECT_NEAR(bx, sx, 1e-6);
    EXPECT_NEAR(by, sy, 1e-6);
    // Drags with the modifier are not enabled for the sphere (bits 1).
    h.ctx.validMask = 0;
    h.Locate(sx, sy, 1);
    EXPECT_EQ(h.ctx.validMask & kHitQ, 0u);
  }
}

TEST(HitTestTest, ClampToFrameAndSmallHelpers) {
  SubplotScale s = TestScale();
  struct Case {
    double x, y, ex, ey;
    bool clamped;
  };
  const Case cases[] = {
      {300, 200, 300, 200, false}, {50, 200, 100, 200, true}, {600, 50, 500, 100, true},
      {300, 400, 300, 400, true},  // exactly on the bottom edge of a screen frame
  };
  for (const Case& c : cases) {
    double x = c.x, y = c.y;
    EXPECT_EQ(ClampToSubplotFrame(&s, &x, &y), c.clamped) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(x, c.ex);
    EXPECT_DOUBLE_EQ(y, c.ey);
  }
  HitEventContext ctx{};
  ctx.validMask = 0x3;
  SetEventDirectDelta(2, -3, &ctx);
  EXPECT_EQ(ctx.validMask, 0x4003u);
  EXPECT_DOUBLE_EQ(ctx.dy, -3);
  ClearEventContext(&ctx);
  EXPECT_EQ(ctx.validMask, 0u);
}

// The renderer's placement is what the hit test reads: a drawn slider row
// is hit where it was drawn.
TEST(HitTestTest, ControlsDrawnByTheRendererAreHitWhereTheyAre) {
  Hits h;
  const int64_t at = h.Slider(4, 0, 1, {0.5}, ElementCode::Slider, false);
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  DrawFirstSection(h.w, h.scratch, &h.scale, &rec);
  const double y = (h.w.d[at + 9] + h.w.d[at + 10]) / 2;
  ASSERT_TRUE(h.Hit((h.w.d[at + 7] + h.w.d[at + 8]) / 2, y));
  EXPECT_EQ(h.ctx.id, 4);
  EXPECT_DOUBLE_EQ(h.ctx.x, 0.5);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// A button row of two buttons in a panel of four columns (a slider's
// label in column 2): the columns are as wide as drawn (100 pixels), and
// only the row's own buttons can be hit.
TEST(HitTestTest, ButtonColumnsFollowThePanelWidths) {
  Hits h;
  const int64_t slider = h.Slider(4, 0, 1, {0.5});
  h.w.d[slider + 6] = 2;
  h.w.d[slider + 9] = 205;
  h.w.d[slider + 10] = 215;
  h.Buttons(ElementCode::RadioButtons, 1, 3);
  ASSERT_TRUE(h.Hit(350, 250));
  EXPECT_EQ(h.ctx.id, 9);
  EXPECT_DOUBLE_EQ(h.ctx.x, 2);
  ASSERT_TRUE(h.Hit(450, 250));
  EXPECT_EQ(h.ctx.id, -1);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// Every control and hit-tested kind, then random damage: drawing, hit
// testing and drag steps must stay within the list (the sanitizer build
// checks the reads and writes) and end.
TEST(HitTestTest, RandomlyDamagedPanelsAreDrawnAndHitSafely) {
  Hits base;
  base.w.Begin(ElementCode::TabStops);
  base.w.Nums({2, 0, 0});
  base.w.Text("xx\t\bx");
  base.w.End();
  base.w.Begin(ElementCode::PanelLabel);
  base.w.Text("a\tb\nc");
  base.w.End();
  base.Slider(4, 0, 1, {0.5, 0.7}, ElementCode::Slider, false);
  base.Slider(5, 1, 100, {10}, ElementCode::LogSlider, false);
  base.Buttons(ElementCode::PushButtons, 1, 3);
  base.Buttons(ElementCode::CheckBoxes, 5, 4);
  base.Buttons(ElementCode::RadioButtons, 2, 3);
  base.w.Begin(ElementCode::PopupMenu, 6, 0);
  const std::string items = std::string("pick") + "one" + '\0' + "two" + '\0';
  base.w.Nums({1, 1, 2, 4, 8, 0, 0, 0, 0, 0});
  base.w.Bytes(items);
  base.w.End();
  base.w.Begin(ElementCode::TextField, 3, 1);
  base.w.Nums({0, 0, 0, 0, 1, 12, 0, 33});
  std::string area = std::string("v") + '\0' + "12";
  area.resize(20, '\0');
  base.w.Bytes(area);
  base.w.End();
  base.Polyline(1, 1, {0.1, 0.2}, {0.3, 0.4}, ElementCode::Area);
  base.w.Begin(ElementCode::BarGroup, 2, 1);
  base.w.Style(SolidStyle(), true);
  base.w.Nums({2, 0.1, 1, 0.5, 0.5, 0.1});
  base.w.End();
  base.w.Begin(ElementCode::PseudoColor, 2, 0);
  base.w.Style(SolidStyle(), true);
  base.w.Nums({2 | 8, 2, 2, 0.1, 0.9, 0.3, 0.7, 0.1, 0.1, 0.9, 0.9, 0, 0, 0, 0});
  base.w.End();
  base.w.Begin(ElementCode::ActiveRegion, 12, -1);
  base.w.Nums({3, 0.2, 0.4, 0.4, 0.2, 0.2, 0.4});
  base.w.End();
  base.w.Begin(static_cast<ElementCode>(47), 5, 1);
  base.w.Nums({0, 1, 1, 1, 2});
  base.w.End();

  const double damage[] = {-1, 0, 1, 2, 7, 1e9, -1e9, 1e300, NAN, INFINITY, 76, 4};
  uint32_t seed = 777;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 1500; ++round) {
    Hits h;
    h.w.d = base.w.d;
    for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k) {
      h.w.d[next() % h.w.d.size()] = damage[next() % (sizeof damage / sizeof damage[0])];
    }
    RecordingOutput rec;
    if (round % 2 == 0) rec.output.image = nullptr;
    const TextFieldEditState edit{0, static_cast<int32_t>(next() % h.w.d.size()), 0, 2};
    DrawFirstSection(h.w, h.scratch, &h.scale, &rec, edit);
    const double px = 100 + next() % 400, py = 100 + next() % 300;
    h.Hit(px, py, 1);
    h.Locate(px + 10, py - 10);
  }
}

}  // namespace
}  // namespace qel::test
