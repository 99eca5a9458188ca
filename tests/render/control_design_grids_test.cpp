// Control-design grids: z-plane, s-plane, Hall and Nichols charts, their
// single curves, the Hall size window and the Nichols copy cap.
#include "render/control_design_grids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/math_constants.h"
#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

// A subplot showing data x in [x0, x1] and y in [y0, y1].
SubplotScale ViewScale(double x0, double x1, double y0, double y1) {
  SubplotScale s = TestScale();
  s.axisScale[kMapX] = 400 / (x1 - x0);
  s.axisOffset[kMapX] = 100 - x0 * s.axisScale[kMapX];
  s.axisScale[kMapY] = -300 / (y1 - y0);
  s.axisOffset[kMapY] = 400 - y0 * s.axisScale[kMapY];
  s.limitMin[kAxisX] = x0;
  s.limitMax[kAxisX] = x1;
  s.limitMin[kAxisY] = y0;
  s.limitMax[kAxisY] = y1;
  return s;
}

// Number of points of a polyline line.
int PointCount(const std::string& line) {
  std::istringstream in(line.substr(0, line.find(" |")));
  std::string word;
  int n = -1;
  while (in >> word) ++n;
  return n;
}

TEST(ControlDesignGridsTest, ZGridUnitCircleNeedsAnEllipseSlotAndLinearAxes) {
  RecordingOutput rec;
  const SubplotScale s = ViewScale(-1.1, 1.1, -1.1, 1.1);
  DrawZGrid(s, 10, 10, SolidStyle(), false, rec.target());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "ellipse 300,250 r=181.8182,136.3636 | ls=_ w=0 c=#0000ffff"}));
  rec.Clear();
  rec.output.ellipse = nullptr;
  DrawZGrid(s, 10, 10, SolidStyle(), false, rec.target());
  EXPECT_TRUE(rec.lines.empty());
  RecordingOutput log;
  SubplotScale l = s;
  l.scaleFlags = kScaleLogY;
  DrawZGrid(l, 10, 10, SolidStyle(), false, log.target());
  EXPECT_TRUE(log.lines.empty());
}

TEST(ControlDesignGridsTest, ZPlaneCurves) {
  RecordingOutput rec;
  const SubplotScale s = ViewScale(-1, 1, -1, 1);
  // zeta = 1: the segment [0, 1] of the real axis.
  DrawZPlaneDampingCurve(s, 1, SolidStyle(), rec.target());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"polyline 300,250 500,250 | ls=_ w=0 c=#0000ffff"}));
  rec.Clear();
  DrawZPlaneDampingCurve(s, 1.5, SolidStyle(), rec.target());
  DrawZPlaneDampingCurve(s, -0.1, SolidStyle(), rec.target());
  EXPECT_TRUE(rec.lines.empty());
  // A spiral in chunks of at most 16 points, each with its mirror image,
  // ending on the negative real axis.
  DrawZPlaneDampingCurve(s, 0.3, SolidStyle(), rec.target());
  ASSERT_GE(rec.lines.size(), 4u);
  EXPECT_EQ(rec.lines.size() % 2, 0u);
  for (const std::string& line : rec.lines) EXPECT_LE(PointCount(line), 16) << line;
  EXPECT_EQ(rec.lines[0].substr(0, 18), "polyline 500,250 4");
  const std::string& last = rec.lines[rec.lines.size() - 2];
  const std::string end = last.substr(last.rfind(' ', last.find(" |") - 1) + 1);
  EXPECT_EQ(end.substr(end.find(',') + 1, 3), "250");
  EXPECT_LT(std::stod(end.substr(0, end.find(','))), 300);
  // Frequency curve: 16 points from the unit circle to e^-wn on the axis.
  rec.Clear();
  DrawZPlaneFrequencyCurve(s, kPi / 2, SolidStyle(), rec.target());
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(PointCount(rec.lines[0]), 16);
  EXPECT_EQ(rec.lines[0].substr(0, 17), "polyline 300,100 ");
}

TEST(ControlDesignGridsTest, SPlaneGridAndCurves) {
  RecordingOutput rec;
  const SubplotScale s = ViewScale(-4, 0, -2, 2);
  DrawSPlaneDampingRays(s, 0, SolidStyle(), rec.target());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"polyline 500,400 500,100 | ls=_ w=0 c=#0000ffff"}));
  rec.Clear();
  DrawSPlaneDampingRays(s, std::sqrt(0.5), SolidStyle(), rec.target());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "polyline 100,-50 500,250 100,550 | ls=_ w=0 c=#0000ffff"}));
  rec.Clear();
  DrawSPlaneDampingRays(s, 1.5, SolidStyle(), rec.target());
  EXPECT_TRUE(rec.lines.empty());
  // Full grid: the axis, 9 damping rays, 10 circles of radius k * R / 10
  // with R = pi * 10^m the smallest not below |xmin| = 4: 31.4...
  DrawSGrid(s, 10, 10, SolidStyle(), true, rec.target());
  EXPECT_EQ(LinesStarting(rec, "polyline").size(), 10u);
  const std::vector<std::string> circles = LinesStarting(rec, "ellipse");
  ASSERT_EQ(circles.size(), 10u);
  EXPECT_EQ(circles[0], "ellipse 500,250 r=314.1593,235.6194 | ls=_ w=0 c=#0000ffff");
}

TEST(ControlDesignGridsTest, HallSizeWindowKeepsMidSizedCircles) {
  RecordingOutput rec;
  const SubplotScale wide = ViewScale(-3, 1, -2, 2);
  DrawHallGrid(wide, SolidStyle(), true, rec.target());
  // f = (4 + 4) / 10 = 0.8: radii 20/9 (M 1.25, 0.8) and 0.5 / sin of 30,
  // 20 and 10 degrees pass; 5/24 and 2/3 are too small. Always: the unit
  // circle and the 90 degree circle.
  const size_t wideCircles = LinesStarting(rec, "ellipse").size();
  EXPECT_EQ(wideCircles, 1u + 2 + 1 + 2 * 3);
  EXPECT_EQ(LinesStarting(rec, "polyline").size(), 2u);  // real axis and x = -0.5
  RecordingOutput zoomed;
  const SubplotScale near = ViewScale(-0.6, -0.4, -0.1, 0.1);
  DrawHallGrid(near, SolidStyle(), true, zoomed.target());
  // f = 0.04: circles of radius below 1 pass (5/24, 2/3 and the N circles
  // of 75, 60 and 45 degrees), larger ones not.
  const std::vector<std::string> circles = LinesStarting(zoomed, "ellipse");
  EXPECT_EQ(circles.size(), 1u + 4 + 1 + 2 * 3);
  RecordingOutput noEllipse;
  noEllipse.output.ellipse = nullptr;
  DrawHallGrid(wide, SolidStyle(), true, noEllipse.target());
  EXPECT_TRUE(noEllipse.lines.empty());
}

TEST(ControlDesignGridsTest, NicholsGridCopiesAtMostFiveWindows) {
  RecordingOutput rec;
  // Phase over twelve turns: the contour is drawn in k0 = 0 .. 4.
  const SubplotScale s = ViewScale(-24 * kPi, 0, 0.01, 10);
  DrawNicholsMagnitudeContour(s, SolidStyle(), 2, rec.target());
  EXPECT_EQ(rec.lines.size(), 2u * 2 * 5);
  for (const std::string& line : rec.lines) EXPECT_EQ(PointCount(line), 16);
  // One turn: k0 = 0, k1 = 1.
  RecordingOutput one;
  const SubplotScale t = ViewScale(-2 * kPi, 0, 0.01, 10);
  DrawNicholsMagnitudeContour(t, SolidStyle(), 2, one.target());
  EXPECT_EQ(one.lines.size(), 2u * 2 * 2);
  // M = 1 only when the visible magnitude reaches 0.5.
  RecordingOutput low;
  DrawNicholsMagnitudeContour(ViewScale(-2 * kPi, 0, 0.01, 0.4), SolidStyle(), 1, low.target());
  EXPECT_TRUE(low.lines.empty());
  DrawNicholsMagnitudeContour(t, SolidStyle(), 1, low.target());
  EXPECT_EQ(low.lines.size(), 2u * 2);
  // The base grid: five vertical lines and y = 1.
  RecordingOutput base;
  DrawNicholsGrid(s, SolidStyle(), false, base.target());
  EXPECT_EQ(base.lines.size(), 6u);
}

TEST(ControlDesignGridsTest, GridElementsFollowTheGridKind) {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::ZGrid);
  PlotStyle style = DefaultPlotStyle();  // default colours: the grid-element style's
  w.Style(style, true);
  w.End();
  w.Begin(ElementCode::SGridDamping);
  w.Style(SolidStyle(), true);
  w.Num(0);
  w.End();
  auto draw = [&](uint32_t gridKind) {
    RecordingOutput rec;
    SubplotScale s = ViewScale(-1, 1, -1, 1);
    s.plotFlags = (s.plotFlags & ~kPlotFrame) | gridKind;
    std::vector<double> scratch(64);
    DrawFirstSection(w, scratch, &s, &rec);
    return std::vector<std::string>(rec.lines.begin() + 2, rec.lines.end() - 3);
  };
  // Without a grid kind only the explicit curve is drawn.
  EXPECT_EQ(draw(0), (std::vector<std::string>{"polyline 300,400 300,100 | ls=_ w=0 c=#0000ffff"}));
  const std::vector<std::string> basic = draw(kPlotBasicGrid);
  ASSERT_EQ(basic.size(), 2u);
  // The block's line style over the grid-element style's colour.
  EXPECT_EQ(basic[0], "ellipse 300,250 r=200,150 | ls=_ w=0 c=#ccccccff");
  EXPECT_GT(draw(kPlotFullGrid).size(), 20u);
}

}  // namespace
}  // namespace qel::test
