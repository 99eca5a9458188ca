// Axes: linear and logarithmic tick steps, 2-D axes with labels, dB and
// alternate axes, custom ticks, grid lines and polar axes.
#include "render/axes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

TEST(AxesTest, LinearTickStepOfTheUnitRange) {
  LinearTicks t;
  ASSERT_TRUE(LinearTickStep(0, 1, 0.9, 0.025, 0.105, true, &t));
  EXPECT_EQ(t.majorStart, 0);
  EXPECT_EQ(t.majorStep, 1);
  EXPECT_DOUBLE_EQ(t.minorStep, 0.05);
  EXPECT_EQ(t.minorStart, 0);
  EXPECT_DOUBLE_EQ(t.labelStep, 0.2);
  EXPECT_EQ(t.labelStart, 0);
}

TEST(AxesTest, LinearTickStepCases) {
  struct Case {
    double lo, hi, limit, tick, label;
    bool found;
    double majorStart, majorStep, minorStep, labelStart, labelStep;
  };
  const Case cases[] = {
      // Narrower than 1e-8: one tick at the middle, no label search.
      {1e-9, 2e-9, 1, 0.1, 0.1, false, 1.5e-9, 1, 1, 1.5e-9, 1},
      // Reversed range: the ticks of the ordered one.
      {1, 0, 0.9, 0.025, 0.105, true, 0, 1, 0.05, 0, 0.2},
      // Labels at the major step.
      {0.15, 0.95, 0.95, 0.01, 0.1, true, 0.2, 0.1, 0.02, 0.2, 0.1},
      // p below the minimum tick spacing: major 10 p; labels from the
      // fallback list P, P/2, P/5.
      {0, 5, 5, 2, 2, true, 0, 10, 5, 0, 2},
      {-3, 7, 7, 0.5, 1, true, 0, 10, 1, -3, 1},
  };
  for (const Case& c : cases) {
    LinearTicks t;
    EXPECT_EQ(LinearTickStep(c.lo, c.hi, c.limit, c.tick, c.label, true, &t), c.found) << c.lo;
    EXPECT_DOUBLE_EQ(t.majorStart, c.majorStart) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.majorStep, c.majorStep) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.minorStep, c.minorStep) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.labelStart, c.labelStart) << c.lo << ".." << c.hi;
    EXPECT_DOUBLE_EQ(t.labelStep, c.labelStep) << c.lo << ".." << c.hi;
  }
  LinearTicks t;
  EXPECT_FALSE(LinearTickStep(0, NAN, 1, 1, 1, true, &t));
  EXPECT_EQ(t.majorStep, 1);
  EXPECT_EQ(t.minorStart, 1);
  EXPECT_FALSE(LinearTickStep(-1e19, 1e19, 1, 1, 1, true, &t));
  EXPECT_EQ(t.majorStart, 0);
}

std::vector<double> Ticks(int32_t list, bool labels, double start, double lo, double hi) {
  std::vector<double> v;
  ForEachLogTick(list, labels, start, lo, hi, [&](double t) { v.push_back(t); });
  return v;
}

TEST(AxesTest, LogTickListsGrowDenserWithRoom) {
  LogTicks t;
  // A short axis over 1..1e6: one tick per several decades.
  ASSERT_TRUE(LogTickLists(1, 1e6, 200, 1000, &t));
  EXPECT_EQ(t.startDecade, 1);
  EXPECT_EQ(t.minorList, 3);
  EXPECT_EQ(t.majorList, 3);
  EXPECT_EQ(t.labelList, 3);
  EXPECT_EQ(Ticks(t.minorList, false, t.startDecade, 1, 1e6), (std::vector<double>{1, 1e3, 1e6}));
  // Wider: 1-2-5, majors at the decades.
  ASSERT_TRUE(LogTickLists(1, 100, 2, 5, &t));
  EXPECT_EQ(t.minorList, 6);
  EXPECT_EQ(t.majorList, kLogOnePerDecade);
  EXPECT_EQ(t.labelList, 5);
  EXPECT_EQ(Ticks(t.minorList, false, t.startDecade, 3, 30),
            (std::vector<double>{5, 10, 20}));
  // Room for fractional mantissas: majors at every integer mantissa.
  ASSERT_TRUE(LogTickLists(2, 9, 1.1, 1.2, &t));
  EXPECT_EQ(t.minorList, 9);
  EXPECT_EQ(t.majorList, kLogOneToNine);
  EXPECT_EQ(t.labelList, 8);
  // No list fits: the sparsest one.
  ASSERT_TRUE(LogTickLists(1, 1e6, 1e7, 1e7, &t));
  EXPECT_EQ(t.minorList, 0);
  EXPECT_EQ(t.majorList, 0);
  EXPECT_FALSE(LogTickLists(5, 5, 2, 2, &t));
  EXPECT_EQ(t.minorList, kLogOnePerDecade);
  EXPECT_FALSE(LogTickLists(NAN, 5, 2, 2, &t));
  EXPECT_EQ(t.startDecade, 1);
}

struct AxesCase {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  AxesCase() { UseSmallFontMetrics(&rec); }
  std::vector<std::string> Texts() { return LinesStarting(rec, "text"); }
};

TEST(AxesTest, LabelsNearZeroShowAsZeroAndStopBeforeTheAxisLabel) {
  AxesCase c;
  // x from -0.7 to 0.3: the label at -0.6 + 6 * 0.1 is not exactly 0.
  c.scale.axisOffset[kMapX] = 100 + 0.7 * 400;
  std::memcpy(c.scale.xLabel, "time", 4);
  c.scale.plotFlags &= ~0x20u;  // x axis alone
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> texts = c.Texts();
  // 'time' is 24 + 6 pixels: labels end before 0.3 - 30 / 400.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "text 140,401.8 '-0.6' align=4", "text 180,401.8 '-0.5' align=4",
                       "text 220,401.8 '-0.4' align=4", "text 260,401.8 '-0.3' align=4",
                       "text 300,401.8 '-0.2' align=4", "text 340,401.8 '-0.1' align=4",
                       "text 380,401.8 '0' align=4", "text 420,401.8 '0.1' align=4",
                       "text 460,401.8 '0.2' align=4", "text 500,401.8 'time' align=6"}));
  // Labels need the margin flag and a drawText slot.
  c.rec.Clear();
  c.scale.plotFlags &= ~kPlotMargin;
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  EXPECT_TRUE(c.Texts().empty());
  EXPECT_FALSE(c.rec.lines.empty());
}

TEST(AxesTest, DecibelAxisLabels) {
  AxesCase c;
  c.scale.scaleFlags = kScaleDbY;
  // y from 1 to 100 on a log map: 300 pixels over ln 100.
  c.scale.axisScale[kMapY] = -300 / std::log(100.0);
  c.scale.axisOffset[kMapY] = 400;
  c.scale.plotFlags &= ~0x2u;
  std::memcpy(c.scale.yLabel, "gain", 4);
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  std::vector<std::string> texts = c.Texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "text 97,400 '0' align=2");
  EXPECT_EQ(texts[texts.size() - 2], "text 97,100 'gain' align=6");
  EXPECT_EQ(texts.back(), "text 97,112 '[dB]' align=6");
  // A single blank label puts "[dB]" at the top edge; an empty one shows neither.
  AxesCase blank;
  blank.scale.scaleFlags = kScaleDbY;
  blank.scale.axisScale[kMapY] = c.scale.axisScale[kMapY];
  blank.scale.plotFlags &= ~0x2u;
  blank.scale.yLabel[0] = ' ';
  DrawAxes2D(&blank.scale, SolidStyle(), blank.rec.target());
  EXPECT_EQ(blank.Texts().back(), "text 97,100 '[dB]' align=6");
  AxesCase empty;
  empty.scale.scaleFlags = kScaleDbY;
  empty.scale.axisScale[kMapY] = c.scale.axisScale[kMapY];
  empty.scale.plotFlags &= ~0x2u;
  DrawAxes2D(&empty.scale, SolidStyle(), empty.rec.target());
  for (const std::string& t : empty.Texts()) EXPECT_EQ(t.find("dB"), std::string::npos) << t;
}

// A y axis label longer than the room left of the frame (the margins stop
// growing at half the subplot) ran past the subplot's edge and was cut at
// the window's edge ("sands"). It now ends in an ellipsis inside the room;
// a label that fits is drawn whole, and the alternate axis keeps to the
// right edge alike.
TEST(AxesTest, LongYAxisLabelWasCutAtTheWindowEdge) {
  struct Case {
    double outerLeft;
    const char* expect;
  };
  const Case cases[] = {
      {0, "text 97,100 'sales (thousands' align=6"},  // 96 pixels in 97
      {50, "text 97,100 'sale\u2026' align=6"},       // 4 bytes and the ellipsis in 47
      {95, nullptr},                                    // not even the ellipsis: none
  };
  for (const Case& c : cases) {
    AxesCase a;
    a.scale.outerRect[0] = c.outerLeft;
    a.scale.plotFlags &= ~0x2u;
    std::memcpy(a.scale.yLabel, "sales (thousands", 16);
    DrawAxes2D(&a.scale, SolidStyle(), a.rec.target());
    const std::vector<std::string> texts = a.Texts();
    if (c.expect == nullptr) {
      for (const std::string& t : texts) EXPECT_EQ(t.find("align=6"), std::string::npos) << t;
    } else {
      EXPECT_EQ(texts.back(), c.expect) << c.outerLeft;
    }
  }
  AxesCase alt;
  alt.scale.hasAltScale = 1;
  alt.scale.axisScale[kMapAltY] = -30;
  alt.scale.outerRect[1] = 503 + 47;
  alt.scale.plotFlags &= ~0x2u;
  std::memcpy(alt.scale.zLabel, "sales (thousands", 16);
  DrawAxes2D(&alt.scale, SolidStyle(), alt.rec.target());
  EXPECT_EQ(alt.Texts().back(), "text 503,100 'sale\u2026' align=5");
}

TEST(AxesTest, LogarithmicXAxisLabelsTheDecades) {
  AxesCase c;
  c.scale.scaleFlags = kScaleLogX;
  c.scale.axisScale[kMapX] = 400 / std::log(1000.0);  // 1 .. 1000
  c.scale.plotFlags &= ~0x20u;
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> texts = c.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "text 100,401.8 '1' align=4");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "text 233.3333,401.8 '10' align=4"),
            texts.end());
}

TEST(AxesTest, AlternateAxisTicksOnTheRightOnly) {
  AxesCase c;
  c.scale.hasAltScale = 1;
  c.scale.axisScale[kMapAltY] = -30;  // 0 .. 10
  c.scale.plotFlags &= ~0x2u;
  std::memcpy(c.scale.zLabel, "alt", 3);
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> texts = c.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "text 503,370 '1' align=1"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "text 97,370 '0.1' align=2"), texts.end());
  EXPECT_EQ(texts.back(), "text 503,100 'alt' align=5");
  // Main ticks at the left edge only, alternate ones at the right only.
  for (const std::string& line : LinesStarting(c.rec, "polyline 500,")) {
    EXPECT_TRUE(line.find("polyline 500,400 500,100") == 0 || line.find(" 49") != std::string::npos)
        << line;
  }
}

TEST(AxesTest, CustomTickLabelsRepeatFromTheFirstLine) {
  AxesCase c;
  const double majors[4] = {0.2, 0.4, 0.6, 0.8};
  const double minors[2] = {0.1, 1.5};  // the second lies outside: skipped
  const std::string labels = "a\nbb";
  DrawCustomTicks(&c.scale, SolidStyle(), 0, 4, majors, 2, minors,
                  static_cast<int32_t>(labels.size()), labels.data(), c.rec.target());
  EXPECT_EQ(c.Texts(), (std::vector<std::string>{
                           "text 180,401.8 'a' align=4", "text 260,401.8 'bb' align=4",
                           "text 340,401.8 'a' align=4", "text 420,401.8 'bb' align=4"}));
  EXPECT_EQ(LinesStarting(c.rec, "polyline").size(), 2u * 5);
  // y ticks: labels inside the axis label's space below the top edge are left out.
  AxesCase y;
  std::memcpy(y.scale.yLabel, "v", 1);
  const double ys[2] = {0.5, 0.99};
  DrawCustomTicks(&y.scale, SolidStyle(), 1, 2, ys, 0, nullptr, 3, "p\nq", y.rec.target());
  EXPECT_EQ(y.Texts(), (std::vector<std::string>{"text 97,250 'p' align=2",
                                                 "text 97,100 'v' align=6"}));
}

// A tick label that would end within a character of the x axis label is
// left out, though it lies further than twice the axis label's width from
// the right edge: "10" and "x" must not read as "10x".
TEST(AxesTest, XTickLabelsKeepACharacterClearOfTheAxisLabel) {
  // Custom labels: "10" at 484 ends at 490, past 500 - 6 ('x') - 6.
  AxesCase custom;
  std::memcpy(custom.scale.xLabel, "x", 1);
  const double majors[3] = {0.5, 0.9, 0.96};
  const std::string labels = "2\n5\n10";
  DrawCustomTicks(&custom.scale, SolidStyle(), 0, 3, majors, 0, nullptr,
                  static_cast<int32_t>(labels.size()), labels.data(), custom.rec.target());
  EXPECT_EQ(custom.Texts(), (std::vector<std::string>{"text 300,401.8 '2' align=4",
                                                      "text 460,401.8 '5' align=4",
                                                      "text 500,401.8 'x' align=6"}));
  // Automatic labels over 0 .. 10.4: "10" at 484.6 is left out the same way.
  AxesCase automatic;
  std::memcpy(automatic.scale.xLabel, "x", 1);
  automatic.scale.axisScale[kMapX] = 400 / 10.4;
  automatic.scale.plotFlags &= ~0x20u;
  DrawAxes2D(&automatic.scale, SolidStyle(), automatic.rec.target());
  const std::vector<std::string> texts = automatic.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2].substr(0, 24), "text 446.1538,401.8 '9' ");
  EXPECT_EQ(texts.back(), "text 500,401.8 'x' align=6");
}

TEST(AxesTest, WithoutMeasureTextLabelSpaceIsEstimated) {
  AxesCase c;
  c.rec.output.measureText = nullptr;
  std::memcpy(c.scale.xLabel, "x", 1);
  c.scale.plotFlags &= ~0x20u;
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  // The space is the frame's left margin (100) plus one character: labels
  // stop before 1 - 106 / 400.
  const std::vector<std::string> texts = c.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "text 380,401.8 '0.7' align=4");
}

// The scale of TestScale drawn three times larger, as a printer of layout
// unit 24 lays it out beside the screen's 8.
SubplotScale ThreeTimesLarger(SubplotScale s) {
  for (double& v : s.frame) v *= 3;
  for (double& v : s.outerRect) v *= 3;
  s.axisScale[kMapX] *= 3;
  s.axisOffset[kMapX] *= 3;
  s.axisScale[kMapY] = s.axisScale[kMapAltY] = 3 * s.axisScale[kMapY];
  s.axisOffset[kMapY] = s.axisOffset[kMapAltY] = 3 * s.axisOffset[kMapY];
  s.charWidth *= 3;
  s.charHeight *= 3;
  return s;
}

// The points of a recorded polyline or text line, each coordinate times k.
std::string ScaledPoints(const std::string& line, double k) {
  std::string out;
  size_t at = line.find(' ') + 1;
  const size_t end = line.find_first_of("|'", at);
  out = line.substr(0, at);
  while (at < end) {
    size_t stop = line.find_first_of(", ", at);
    if (stop == std::string::npos || stop >= end) break;
    out += FormatPixel(k * std::stod(line.substr(at, stop - at))) + line[stop];
    at = stop + 1;
  }
  return out + line.substr(at);
}

// Printed ticks were drawn 4 and 2 dots long, and packed three times as
// densely, on a page whose layout unit is three times the screen's: about
// a fifth of a millimetre, nearly invisible. Ticks, their spacing and the
// grid lines at them now grow with the layout unit as markers do, so the
// printed axes are the screen's drawn three times larger.
TEST(AxesTest, PrintedTicksWereNearlyInvisible) {
  auto draw = [](SubplotScale s, double unit, double k) {
    RecordingOutput rec;
    rec.output.layoutUnitX = rec.output.layoutUnitY = unit;
    rec.metrics = FakeTextMetrics{6 * k, 12 * k, -3 * k, 4 * k};
    s.plotFlags |= kPlotXGrid | kPlotYGrid;
    DrawGridLines(&s, SolidStyle(), rec.target());
    DrawAxes2D(&s, SolidStyle(), rec.target());
    const double majors[2] = {0.25, 0.75};
    const double minors[1] = {0.5};
    DrawCustomTicks(&s, SolidStyle(), 1, 2, majors, 1, minors, 0, "", rec.target());
    return rec.lines;
  };
  const std::vector<std::string> screen = draw(TestScale(), 8, 1);
  const std::vector<std::string> printed = draw(ThreeTimesLarger(TestScale()), 24, 3);
  ASSERT_EQ(printed.size(), screen.size());
  for (size_t i = 0; i < screen.size(); ++i) {
    EXPECT_EQ(printed[i], ScaledPoints(screen[i], 3)) << i;
  }
  // A major x tick: 4 screen pixels, 12 printed dots.
  EXPECT_NE(std::find(printed.begin(), printed.end(),
                      "polyline 300,1200 300,1188 | ls=_ w=0 c=#0000ffff"),
            printed.end());
}

TEST(AxesTest, GridLinesAtTheMinorTicks) {
  AxesCase c;
  c.scale.plotFlags |= kPlotXGrid;
  DrawGridLines(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> lines = LinesStarting(c.rec, "polyline");
  ASSERT_EQ(lines.size(), 21u);  // every 0.05 from 0 to 1
  EXPECT_EQ(lines[1], "polyline 120,400 120,100 | ls=_ w=0 c=#0000ffff");
  // Polar: 12 lines through the origin, circles at the minor radii.
  AxesCase p;
  p.scale.polar = 1;
  p.scale.axisOffset[kMapX] = 300;  // x from -0.5 to 0.5
  p.scale.axisOffset[kMapY] = 250;  // y from -0.5 to 0.5
  p.scale.plotFlags |= kPlotXGrid | kPlotYGrid;
  DrawGridLines(&p.scale, SolidStyle(), p.rec.target());
  EXPECT_EQ(LinesStarting(p.rec, "polyline").size(), 12u);
  const std::vector<std::string> circles = LinesStarting(p.rec, "ellipse");
  ASSERT_FALSE(circles.empty());
  EXPECT_EQ(circles[0].substr(0, 16), "ellipse 300,250 ");
}

TEST(AxesTest, PolarAxesAndTheirLabelledCircle) {
  AxesCase c;
  c.scale.polar = 1;
  c.scale.axisOffset[kMapX] = 300;
  c.scale.axisOffset[kMapY] = 250;
  DrawPolarAxes(&c.scale, SolidStyle(), c.rec.target());
  EXPECT_EQ(c.rec.lines, (std::vector<std::string>{
                             "polyline 100,250 500,250 | ls=_ w=0 c=#0000ffff",
                             "polyline 300,400 300,100 | ls=_ w=0 c=#0000ffff",
                             "ellipse 300,250 r=200,150 | ls=_ w=0 c=#0000ffff"}));
  // Radius labels only, no ticks.
  c.rec.Clear();
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  EXPECT_EQ(LinesStarting(c.rec, "polyline").size(), 1u);
  EXPECT_FALSE(c.Texts().empty());
}

TEST(AxesTest, DrawingAidsRespectTheScaleFlags) {
  AxesCase c;
  DrawUnitCircle(c.scale, SolidStyle(), c.rec.target());
  DrawLineThroughFrame(c.scale, 1, -1, 0, SolidStyle(), c.rec.target());
  EXPECT_EQ(c.rec.lines, (std::vector<std::string>{
                             "ellipse 100,400 r=400,300 | ls=_ w=0 c=#0000ffff",
                             "polyline 100,400 500,100 | ls=_ w=0 c=#0000ffff"}));
  c.rec.Clear();
  c.scale.scaleFlags = kScaleDbY;
  DrawLineThroughFrame(c.scale, 1, -1, 0, SolidStyle(), c.rec.target());
  EXPECT_TRUE(c.rec.lines.empty());
  c.rec.Clear();
  c.scale.scaleFlags = kScaleLogX;
  DrawUnitCircle(c.scale, SolidStyle(), c.rec.target());
  EXPECT_TRUE(c.rec.lines.empty());
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// A 3-D subplot over the unit cube seen from the default camera.
SubplotScale CubeScale(bool orthographic) {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  s.orthographic = orthographic ? 1 : 0;
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 0, 1);
  s.charWidth = 6;
  s.charHeight = 12;
  SetSubplotFrame(&s, 0, 600, 0, 400);
  s.layoutDirty = 0;
  std::memcpy(s.zLabel, "height", 6);
  return s;
}

TEST(AxesTest, ThreeDimensionalBoxAndLabels) {
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  SubplotScale s = CubeScale(true);
  ASSERT_EQ(s.scaled, 1);
  Box3DEdges box;
  Get3DBoxEdges(s, &box);
  // The default view point (-3, -2, 1) looks from low x and y and high z:
  // the far ends are high x, high y and low z.
  EXPECT_EQ(box.farEnd[0], 1);
  EXPECT_EQ(box.farEnd[1], 1);
  EXPECT_EQ(box.farEnd[2], 0);
  for (double p : box.pixelsPerUnit) EXPECT_GT(p, 0);
  Draw3DAxisBox(&s, SolidStyle(), SolidStyle(RgbaColor(9, 9, 9)), ConstantStyle(1), rec.target());
  ASSERT_GE(rec.lines.size(), 5u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(rec.lines[k].find("fill=#ffffffff"), std::string::npos) << rec.lines[k];
  }
  EXPECT_NE(rec.lines[3].find("c=#090909ff"), std::string::npos);
  // Ticks on the back edges: two short segments per tick and axis.
  EXPECT_GT(LinesStarting(rec, "polyline").size(), 3u + 1 + 3 * 2 * 5);
  rec.Clear();
  Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
  EXPECT_EQ(LinesStarting(rec, "polyline").size(), 3u);  // the front edges
  const std::vector<std::string> texts = LinesStarting(rec, "text");
  ASSERT_FALSE(texts.empty());
  bool height = false;
  for (const std::string& t : texts) height = height || t.find("'height'") != std::string::npos;
  EXPECT_TRUE(height);
  bool zero = false;
  for (const std::string& t : texts) zero = zero || t.find(" '0' ") != std::string::npos;
  EXPECT_TRUE(zero);
}

// A recorded label: its text and the rectangle it covers with the small
// metrics (6 pixels a byte, 12 high), by its alignment.
struct DrawnLabel {
  std::string text;
  double x0, y0, x1, y1;
};

std::vector<DrawnLabel> DrawnLabels(const RecordingOutput& rec) {
  std::vector<DrawnLabel> labels;
  for (const std::string& line : LinesStarting(rec, "text")) {
    const size_t quote = line.find('\'');
    const size_t end = line.rfind('\'');
    double x = 0, y = 0;
    int alignment = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "text %lf,%lf", &x, &y), 2) << line;
    EXPECT_EQ(std::sscanf(line.c_str() + end + 1, " align=%d", &alignment), 1) << line;
    const std::string text = line.substr(quote + 1, end - quote - 1);
    const double w = 6.0 * static_cast<double>(text.size());
    const double h = 12;
    const double x0 = alignment & 1 ? x : alignment & 2 ? x - w : x - w / 2;
    const double y0 = alignment & 4 ? y : alignment & 8 ? y - h : y - h / 2;
    labels.push_back({text, x0, y0, x0 + w, y0 + h});
  }
  return labels;
}

// True when the rectangle and the convex polygon (counter-clockwise or
// clockwise) share more than a sliver: no separating axis among the
// rectangle's sides and the polygon's edges.
bool RectangleMeetsPolygon(const DrawnLabel& r, const std::vector<std::pair<double, double>>& hull) {
  const double rx[4] = {r.x0, r.x1, r.x1, r.x0};
  const double ry[4] = {r.y0, r.y0, r.y1, r.y1};
  auto separated = [&](double ax, double ay) {
    double rmin = INFINITY, rmax = -INFINITY, pmin = INFINITY, pmax = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const double v = rx[k] * ax + ry[k] * ay;
      rmin = std::min(rmin, v);
      rmax = std::max(rmax, v);
    }
    for (const auto& p : hull) {
      const double v = p.first * ax + p.second * ay;
      pmin = std::min(pmin, v);
      pmax = std::max(pmax, v);
    }
    const double slack = 0.5 * std::hypot(ax, ay);
    return rmax <= pmin + slack || pmax <= rmin + slack;
  };
  if (separated(1, 0) || separated(0, 1)) return false;
  for (size_t k = 0; k < hull.size(); ++k) {
    const auto& a = hull[k];
    const auto& b = hull[(k + 1) % hull.size()];
    if (separated(-(b.second - a.second), b.first - a.first)) return false;
  }
  return true;
}

// The box's outline on screen: the convex hull of its eight corners.
std::vector<std::pair<double, double>> BoxOutline(const SubplotScale& s) {
  std::vector<std::pair<double, double>> points;
  for (int c = 0; c < 8; ++c) {
    const double x = c & 1, y = (c >> 1) & 1, z = (c >> 2) & 1;
    double px = 0, py = 0;
    DataToPixel(&s, &x, &y, &z, 1, &px, &py, nullptr);
    points.emplace_back(px, py);
  }
  std::sort(points.begin(), points.end());
  auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<double, double>> hull;
  for (int pass = 0; pass < 2; ++pass) {
    const size_t start = hull.size();
    for (const auto& p : points) {
      while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) {
        hull.pop_back();
      }
      hull.push_back(p);
    }
    hull.pop_back();
    std::reverse(points.begin(), points.end());
  }
  return hull;
}

// The tick labels of all three axes sat on the front edges through the near
// corner, across the box and the surface in it: the x and y labels along
// its top, two "0"s where their edges met. They lie outside the box's
// outline now, beside the silhouette edge of their axis, and never on one
// another.
TEST(AxesTest, ThreeDimensionalTickLabelsLayOnTheBoxAndOnOneAnother) {
  const struct {
    double view[3];  // direction from the target to the view point
    bool orthographic;
  } cases[] = {
      {{-3, -2, 1}, true},  {{-3, -2, 1}, false}, {{3, -2, 1}, true},  {{3, 2, 1.5}, false},
      {{-1, 4, 2}, true},   {{2, -1, -1}, true},  {{-2, 3, -2}, false}, {{1, 1, 6}, true},
      {{-4, -1, 0.3}, true},
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s = CubeScale(c.orthographic);
    const double view[3] = {0.5 + 5 * c.view[0], 0.5 + 5 * c.view[1], 0.5 + 5 * c.view[2]};
    SetCameraViewPoint(&s, view);
    UpdateSubplotProjection(&s);
    Draw3DAxisLabels(&s, SolidStyle(), SolidStyle(), rec.target());
    const std::vector<DrawnLabel> labels = DrawnLabels(rec);
    const std::string where = "view " + std::to_string(c.view[0]) + " " +
                              std::to_string(c.view[1]) + " " + std::to_string(c.view[2]) +
                              (c.orthographic ? " orthographic" : " perspective");
    // Each axis keeps labels: at least two of the three show a "0" or a "1"
    // (an axis seen end-on has none), and the z axis its name.
    EXPECT_GE(labels.size(), 4u) << where;
    const std::vector<std::pair<double, double>> outline = BoxOutline(s);
    for (size_t a = 0; a < labels.size(); ++a) {
      EXPECT_FALSE(RectangleMeetsPolygon(labels[a], outline))
          << where << ": '" << labels[a].text << "' on the box";
      for (size_t b = a + 1; b < labels.size(); ++b) {
        const bool apart = labels[a].x1 <= labels[b].x0 || labels[b].x1 <= labels[a].x0 ||
                           labels[a].y1 <= labels[b].y0 || labels[b].y1 <= labels[a].y0;
        EXPECT_TRUE(apart) << where << ": '" << labels[a].text << "' on '" << labels[b].text << "'";
      }
    }
  }
}

}  // namespace
}  // namespace qel::test
