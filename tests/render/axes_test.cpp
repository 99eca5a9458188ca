// Axes: 2-D axes with labels, dB and alternate axes, custom ticks, grid
// lines and polar axes.
#include "render/axes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "render/zoom_pan.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

TEST(AxesTest, LabelsNearZeroShowAsZero) {
  AxesCase c;
  // x from -0.7 to 0.3: the label at -0.6 + 6 * 0.1 is not exactly 0.
  c.scale.axisOffset[kMapX] = 100 + 0.7 * 400;
  std::memcpy(c.scale.xLabel, "time", 4);
  c.scale.plotFlags &= ~kPlotYTicks;  // x axis alone
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> texts = c.Texts();
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "text 140,401.8 '-0.6' align=4", "text 180,401.8 '-0.5' align=4",
                       "text 220,401.8 '-0.4' align=4", "text 260,401.8 '-0.3' align=4",
                       "text 300,401.8 '-0.2' align=4", "text 340,401.8 '-0.1' align=4",
                       "text 380,401.8 '0' align=4", "text 420,401.8 '0.1' align=4",
                       "text 460,401.8 '0.2' align=4", "text 500,401.8 '0.3' align=4",
                       "text 500,413.8 'time' align=6"}));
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
  // Above the top edge, clear of the top tick label: the label, then "[dB]".
  EXPECT_EQ(texts[texts.size() - 2], "text 97,92.8 '[dB]' align=10");
  EXPECT_EQ(texts.back(), "text 97,80.8 'gain' align=10");
  // A single blank label shows "[dB]" alone; an empty one shows neither.
  AxesCase blank;
  blank.scale.scaleFlags = kScaleDbY;
  blank.scale.axisScale[kMapY] = c.scale.axisScale[kMapY];
  blank.scale.plotFlags &= ~0x2u;
  blank.scale.yLabel[0] = ' ';
  DrawAxes2D(&blank.scale, SolidStyle(), blank.rec.target());
  EXPECT_EQ(blank.Texts().back(), "text 97,92.8 '[dB]' align=10");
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
      {0, "text 97,92.8 'sales (thousands' align=10"},  // 96 pixels in 97
      {50, "text 97,92.8 'sale\u2026' align=10"},       // 4 bytes and the ellipsis in 47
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
      for (const std::string& t : texts) EXPECT_EQ(t.find("align=10"), std::string::npos) << t;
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
  EXPECT_EQ(alt.Texts().back(), "text 503,92.8 'sale\u2026' align=9");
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
  EXPECT_EQ(texts.back(), "text 503,92.8 'alt' align=9");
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
  // y ticks: the label at the top edge stays, the axis label lies above it.
  AxesCase y;
  std::memcpy(y.scale.yLabel, "v", 1);
  const double ys[2] = {0.5, 0.99};
  DrawCustomTicks(&y.scale, SolidStyle(), 1, 2, ys, 0, nullptr, 3, "p\nq", y.rec.target());
  EXPECT_EQ(y.Texts(), (std::vector<std::string>{"text 97,250 'p' align=2",
                                                 "text 97,103 'q' align=2",
                                                 "text 97,92.8 'v' align=10"}));
}

// Maps the visible range lo..hi of an axis (x over the frame's 400 pixels,
// y over its 300) of the test scale; log axes map the logarithm.
void MapAxis(SubplotScale* s, int map, double lo, double hi) {
  const bool log = (s->scaleFlags & kLogBitsOfMap[map]) != 0;
  const double u0 = log ? std::log(lo) : lo;
  const double u1 = log ? std::log(hi) : hi;
  if (map == kMapX) {
    s->axisScale[map] = 400 / (u1 - u0);
    s->axisOffset[map] = 100 - s->axisScale[map] * u0;
  } else {
    s->axisScale[map] = -300 / (u1 - u0);
    s->axisOffset[map] = 400 - s->axisScale[map] * u0;
  }
}

// An axis label took the place of the tick labels under it: a log x axis
// over 0.1 .. 10 lost its "10" beside "x", a log y axis over three decades
// its top decade under "|H|", custom ticks their last label. The axis
// labels now lie beyond the tick labels, outside the frame's corners, and
// every tick label stays.
TEST(AxesTest, AxisLabelsTakeNoTickLabelsPlace) {
  const struct {
    const char* what;
    int map;
    uint32_t scaleFlags;
    double lo, hi;
    const char* label;
    const char* endLabel;  // the tick label next to the axis label
  } cases[] = {
      {"log x", kMapX, kScaleLogX, 0.1, 10.5, "x", "10"},
      {"linear x", kMapX, 0, 0, 10.4, "x", "10"},
      {"long x label", kMapX, 0, 0, 1.04, "time in seconds", "1"},
      {"log y", kMapY, kScaleLogY, 0.9, 1010, "|H|", "1000"},
      {"linear y", kMapY, 0, -1, 1.02, "phase", "1"},
      {"dB y", kMapY, kScaleDbY, 0.01, 1.05, "gain", "0"},
  };
  for (const auto& c : cases) {
    AxesCase a;
    a.scale.scaleFlags = c.scaleFlags;
    MapAxis(&a.scale, c.map, c.lo, c.hi);
    a.scale.plotFlags &= c.map == kMapX ? ~kPlotYTicks : ~kPlotXTicks;
    char* field = c.map == kMapX ? a.scale.xLabel : a.scale.yLabel;
    std::memcpy(field, c.label, std::strlen(c.label));
    DrawAxes2D(&a.scale, SolidStyle(), a.rec.target());
    const std::vector<DrawnLabel> labels = DrawnLabels(a.rec);
    bool end = false;
    for (const DrawnLabel& l : labels) end = end || l.text == c.endLabel;
    EXPECT_TRUE(end) << c.what << ": no '" << c.endLabel << "'";
    for (size_t i = 0; i < labels.size(); ++i) {
      for (size_t j = i + 1; j < labels.size(); ++j) {
        EXPECT_TRUE(Apart(labels[i], labels[j]))
            << c.what << ": '" << labels[i].text << "' on '" << labels[j].text << "'";
      }
    }
    // The axis label lies outside the frame (100 .. 500, 100 .. 400).
    const DrawnLabel& axisLabel = labels.back();
    EXPECT_EQ(axisLabel.text, c.label) << c.what;
    if (c.map == kMapX) {
      EXPECT_GE(axisLabel.y0, 400 + 12) << c.what;
    } else {
      EXPECT_LE(axisLabel.y1, 100 - 6) << c.what;
    }
  }
  // Custom ticks keep their last label, however near the right edge.
  AxesCase custom;
  std::memcpy(custom.scale.xLabel, "x", 1);
  const double majors[3] = {0.5, 0.9, 0.96};
  const std::string labels = "2\n5\n10";
  DrawCustomTicks(&custom.scale, SolidStyle(), 0, 3, majors, 0, nullptr,
                  static_cast<int32_t>(labels.size()), labels.data(), custom.rec.target());
  EXPECT_EQ(custom.Texts(), (std::vector<std::string>{
                                "text 300,401.8 '2' align=4", "text 460,401.8 '5' align=4",
                                "text 484,401.8 '10' align=4", "text 500,413.8 'x' align=6"}));
}

// The texts of the automatic tick labels of one axis of the test scale
// over the visible range lo .. hi (x: 400 pixels, y and the alternate y
// axis: 300), the other axes left out.
std::vector<std::string> TickLabelTexts(int map, double lo, double hi, uint32_t scaleFlags = 0) {
  AxesCase c;
  c.scale.scaleFlags = scaleFlags;
  c.scale.hasAltScale = map == kMapAltY ? 1 : 0;
  MapAxis(&c.scale, map, lo, hi);
  c.scale.plotFlags &= ~(map == kMapX ? kPlotYTicks : kPlotXTicks);
  if (map == kMapAltY) c.scale.plotFlags &= ~kPlotYTicks;
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  std::vector<std::string> texts;
  for (const DrawnLabel& l : DrawnLabels(c.rec)) texts.push_back(l.text);
  return texts;
}

// Labels of large and small values took an exponent each: seconds since
// 1970 read "17e8 17005e5 1701e6 17015e5 1702e6", counts "6e23 8e23 1e24
// 12e23": a reader had to count digits. The labels of an axis share one
// exponent (or none); zero stays "0"; labels that need none keep their text.
TEST(AxesTest, LabelsOfOneAxisTookAnExponentEach) {
  const struct {
    int map;
    double lo, hi;
    const char* labels;
  } cases[] = {
      {kMapX, 1.6999e9, 1.7021e9, "1.7e9 1.7005e9 1.701e9 1.7015e9 1.702e9"},
      {kMapY, 5.5e23, 1.25e24, "0.6e24 0.7e24 0.8e24 0.9e24 1e24 1.1e24 1.2e24"},
      {kMapY, 1.5e-9, 1.25e-8,
       "0.2e-8 0.3e-8 0.4e-8 0.5e-8 0.6e-8 0.7e-8 0.8e-8 0.9e-8 1e-8 1.1e-8 1.2e-8"},
      {kMapY, -2.5e5, 2.5e5, "-2e5 -1e5 0 1e5 2e5"},
      {kMapX, -1.2e7, 1.2e7, "-1e7 -0.5e7 0 0.5e7 1e7"},
      {kMapY, 0, 2.5e4, "0 2000 4000 6000 8000 10000 12000 14000 16000 18000 20000 22000 24000"},
      // One exponent already: unchanged.
      {kMapY, 0, 5e4, "0 1e4 2e4 3e4 4e4"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> texts = TickLabelTexts(c.map, c.lo, c.hi, 0);
    EXPECT_EQ(Joined(texts), c.labels) << c.lo << " .. " << c.hi;
  }
}

// The anchor of labels written as their differences from it took an
// exponent of its own: a millisecond of Unix time read "17e8 +2e-4 +4e-4",
// where every other label of the system writes that value "1.7e9". The
// anchor is written with one digit before the point.
TEST(AxesTest, AnchorOfDifferenceLabelsReadAsAnotherNumber) {
  const struct {
    int map;
    double lo, hi;
    const char* labels;
  } cases[] = {
      {kMapX, 1.7e9, 1.7e9 + 1e-3, "1.7e9 +1e-4 +2e-4 +3e-4 +4e-4 +5e-4 +6e-4 +7e-4 +8e-4 +9e-4"},
      {kMapY, 1.7e9, 1.7e9 + 1e-3, "1.7e9 +1e-4 +2e-4 +3e-4 +4e-4 +5e-4 +6e-4 +7e-4 +8e-4 +9e-4"},
      {kMapX, 1.23e9, 1.23e9 + 1e-3, "1.23e9 +1e-4 +2e-4 +3e-4 +4e-4 +5e-4 +6e-4 +7e-4 +8e-4 +9e-4"},
      {kMapX, -1.7e9 - 1e-3, -1.7e9, "-9e-4 -8e-4 -7e-4 -6e-4 -5e-4 -4e-4 -3e-4 -2e-4 -1e-4 -1.7e9"},
      // Already one digit before the point: unchanged.
      {kMapX, 1e15, 1e15 + 100, "1e15 +10 +20 +30 +40 +50 +60 +70 +80 +90"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> texts = TickLabelTexts(c.map, c.lo, c.hi, 0);
    EXPECT_EQ(Joined(texts), c.labels) << c.lo << " .. " << c.hi;
  }
}

// Labels with a fixed number of decimals repeated on fine steps: y from
// 100 to 100.5 read "100 100 100 100 100", x from 1000 to 1001 "1000 1000
// 1000 ... 1001". Labels now take the decimals their step needs; where the
// fixed decimals sufficed they keep their text.
TEST(AxesTest, NeighbouringTickLabelsDiffer) {
  const struct {
    int map;
    double lo, hi;
    uint32_t scaleFlags;
    const char* labels;
  } cases[] = {
      {kMapY, 100, 100.5, 0, "100 100.1 100.2 100.3 100.4"},
      {kMapY, 12.2, 13.8, 0, "12.2 12.4 12.6 12.8 13 13.2 13.4 13.6"},
      {kMapY, 3.5, 3.6, 0, "3.5 3.51 3.52 3.53 3.54 3.55 3.56 3.57 3.58 3.59"},
      {kMapY, -0.00125, -0.0011, 0,
       "-0.00124 -0.00122 -0.0012 -0.00118 -0.00116 -0.00114 -0.00112 -0.0011"},
      {kMapX, 1000, 1001, 0,
       "1000 1000.1 1000.2 1000.3 1000.4 1000.5 1000.6 1000.7 1000.8 1000.9"},
      // Nine-character labels 40 pixels apart ran into each other: every
      // second one, 80 pixels apart.
      {kMapX, 1000, 1000.001, 0, "1000 1000.0002 1000.0004 1000.0006 1000.0008"},
      {kMapY, 1e12 - 5e5, 1e12 + 5e5, 0,
       "999999600000 999999700000 999999800000 999999900000 1000000000000 1000000100000 "
       "1000000200000 1000000300000 1000000400000 1000000500000"},
      {kMapY, -3e-9, 3e-9, 0, "-2e-9 -1e-9 0 1e-9 2e-9"},
      {kMapY, 10, 10.2, kScaleDbY,
       "20 20.02 20.04 20.06 20.08 20.1 20.12 20.14 20.16"},
      {kMapAltY, 100, 100.5, 0, "100 100.1 100.2 100.3 100.4"},
      // Labels that differed keep their text.
      {kMapY, 0, 1, 0, "0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9"},
      {kMapY, -1.2, 1.2, 0, "-1 -0.8 -0.6 -0.4 -0.2 0 0.2 0.4 0.6 0.8 1"},
      {kMapY, 95, 115, 0, "96 98 100 102 104 106 108 110 112 114"},
      {kMapY, -0.0015, -0.0011, 0, "-0.0014 -0.0013 -0.0012 -0.0011"},
      {kMapX, 0, 10.4, 0, "0 1 2 3 4 5 6 7 8 9 10"},
      {kMapY, 0.5, 1.2, kScaleDbY, "-6 -5 -4 -3 -2 -1 0 1"},
      {kMapY, 1, 1000, kScaleLogY, "1 2 5 10 20 50 100 200 500"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> texts = TickLabelTexts(c.map, c.lo, c.hi, c.scaleFlags);
    EXPECT_EQ(Joined(texts), c.labels) << c.lo << " .. " << c.hi;
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i - 1], texts[i]) << c.lo;
  }
}

// Draws one log axis of the test scale, `pixels` long over lo .. hi, the
// other axes left out (the alternate y axis on the right edge).
void DrawLogAxis(AxesCase* a, int map, double pixels, double lo, double hi) {
  SubplotScale& s = a->scale;
  const double u0 = std::log(lo), u1 = std::log(hi);
  if (map == kMapX) {
    s.scaleFlags = kScaleLogX;
    s.plotFlags &= ~kPlotYTicks;
    s.frame[1] = 100 + pixels;
    s.axisScale[kMapX] = pixels / (u1 - u0);
    s.axisOffset[kMapX] = 100 - s.axisScale[kMapX] * u0;
  } else {
    s.scaleFlags = map == kMapY ? kScaleLogY : kScaleLogAltY;
    s.hasAltScale = map == kMapAltY ? 1 : 0;
    s.plotFlags &= ~(map == kMapY ? kPlotXTicks : kPlotXTicks | kPlotYTicks);
    s.frame[2] = 400 - pixels;
    s.axisScale[map] = -pixels / (u1 - u0);
    s.axisOffset[map] = 400 - s.axisScale[map] * u0;
  }
  DrawAxes2D(&s, SolidStyle(), a->rec.target());
}

// A log axis of the test scale and the tick labels it shows, by value.
struct LogAxisCase {
  int map;
  double pixels;  // the axis's length
  double lo, hi;
  const char* labels;
};

// Draws the case's axis into `a` and checks the texts of its labels and
// that none lies on another; returns them sorted by value.
std::vector<DrawnLabel> CheckLogAxisLabels(AxesCase* a, const LogAxisCase& c) {
  DrawLogAxis(a, c.map, c.pixels, c.lo, c.hi);
  const std::vector<DrawnLabel> labels = SortedLabels(*a, c.map);
  EXPECT_EQ(Joined(LabelTexts(labels)), c.labels)
      << c.map << ": " << c.pixels << " px, " << c.lo << " .. " << c.hi;
  for (size_t i = 0; i < labels.size(); ++i) {
    for (size_t j = i + 1; j < labels.size(); ++j) {
      EXPECT_TRUE(Apart(labels[i], labels[j])) << c.lo << " .. " << c.hi << ": '"
                                               << labels[i].text << "' on '" << labels[j].text;
    }
  }
  return labels;
}

// The pixels along the axis of the ticks (and grid lines) of one map on
// the test scale's frame: the two-point polylines that leave the bottom
// edge (x), the left edge (y) or the right edge (alternate y) across it,
// sorted and without repeats.
std::vector<double> TickPixels(const RecordingOutput& rec, int map) {
  std::vector<double> pixels;
  for (const std::string& line : LinesStarting(rec, "polyline ")) {
    double x0, y0, x1, y1;
    char rest;
    if (std::sscanf(line.c_str(), "polyline %lf,%lf %lf,%lf %c", &x0, &y0, &x1, &y1, &rest) != 5 ||
        rest != '|') {
      continue;
    }
    if (map == kMapX && x0 == x1 && y0 == 400) pixels.push_back(x0);
    if (map == kMapY && y0 == y1 && x0 == 100) pixels.push_back(y0);
    if (map == kMapAltY && y0 == y1 && x0 == 500) pixels.push_back(y0);
  }
  std::sort(pixels.begin(), pixels.end());
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  return pixels;
}

// A short log axis showed one label ("1" under a small window's magnitude
// and phase plots, over 0.2 .. 5), and a sparse label list could leave out
// the decades at the axis's ends. The first and last decade, and on an
// axis with fewer than two labels its end ticks, now stand where they fit
// (and where they do not, the first and last ticks whose labels clear
// each other: 60 pixels over 0.2 .. 5.5 read "1" alone).
TEST(AxesTest, ShortLogAxesShowTheirEnds) {
  const LogAxisCase cases[] = {
      {kMapX, 100, 0.2, 5.5, "0.2 1 5"},
      {kMapX, 160, 0.3, 3, "0.5 1 2"},
      {kMapX, 60, 0.2, 5.5, "0.2 5"},
      {kMapX, 100, 0.1, 20, "0.1 1 10"},
      {kMapX, 180, 0.9e-6, 5e8, "1e-4 0.1 100 1e5 1e8"},
      {kMapX, 180, 2e-6, 2e8, "0.001 1 1000 1e6"},
      {kMapX, 400, 1.5, 1.1e6, "10 100 1000 1e4 1e5 1e6"},
      {kMapY, 60, 0.19, 5.5, "0.2 1 5"},
      {kMapY, 300, 1, 1000, "1 2 5 10 20 50 100 200 500"},
      {kMapY, 40, 0.9, 1.3, "0.95 1.2"},
  };
  for (const LogAxisCase& c : cases) {
    AxesCase a;
    CheckLogAxisLabels(&a, c);
  }
}

// Many decades on a short axis (1e-150 .. 1e150 in a small subplot, or 24
// decades in 100 pixels) took the sparsest tick list, one tick every 6
// decades, although it did not fit: some fifty ticks a few pixels apart
// and fifty labels drawn over one another. Ticks, labels and grid lines
// now step by 10, 20, 50, 100 ... decades, the first that fits, with the
// labels at multiples of the step (and the end decades where they fit).
TEST(AxesTest, ManyDecadesWereASmearOfTicksAndLabels) {
  const LogAxisCase cases[] = {
      {kMapX, 240, 1e-165, 1e165, "1e-150 1e-100 1e-50 1 1e50 1e100 1e150"},
      {kMapY, 150, 1e-165, 1e165, "1e-165 1e-100 1 1e100 1e165"},
      {kMapAltY, 150, 1e-165, 1e165, "1e-165 1e-100 1 1e100 1e165"},
      {kMapX, 100, 1e-12, 1e12, "1e-10 1 1e10"},
      {kMapY, 100, 2e-300, 1e300, "1e-200 1 1e200"},
  };
  for (const LogAxisCase& c : cases) {
    AxesCase a;
    CheckLogAxisLabels(&a, c);
    const std::vector<double> ticks = TickPixels(a.rec, c.map);
    EXPECT_GE(ticks.size(), 2u) << c.lo << " .. " << c.hi;
    for (size_t i = 1; i < ticks.size(); ++i) {
      EXPECT_GE(ticks[i] - ticks[i - 1], a.scale.tickMinSpacing) << c.lo << " .. " << c.hi;
    }
    if (c.map == kMapAltY) continue;
    // The grid lines stand at the ticks.
    AxesCase grid;
    grid.scale = a.scale;
    grid.scale.plotFlags |= c.map == kMapX ? kPlotXGrid : kPlotYGrid;
    DrawGridLines(&grid.scale, SolidStyle(), grid.rec.target());
    EXPECT_EQ(TickPixels(grid.rec, c.map), ticks) << c.lo << " .. " << c.hi;
  }
}

// A log axis over a range that holds fewer than two entries of the chosen
// label list (1001 .. 1010 holds none) showed no number, or one, so the
// reader could not tell its values. It is now labelled as a linear axis
// over the range, with ticks at the linear steps mapped through the log
// map; where the list gives two labels or more nothing changes.
TEST(AxesTest, NarrowLogAxisShowedNoLabel) {
  const LogAxisCase cases[] = {
      {kMapY, 150, 1000.5, 1010.5, "1002 1004 1006 1008 1010"},
      {kMapAltY, 150, 1000.5, 1010.5, "1002 1004 1006 1008 1010"},
      {kMapX, 240, 1000.5, 1010.5, "1002 1004 1006 1008 1010"},
      {kMapY, 70, 3, 7, "4 6"},
      {kMapY, 100, 3, 7, "4 6"},
      {kMapX, 100, 3, 7, "4 6"},
      {kMapY, 150, 0.5, 20, "0.5 1 2 5 10"},
      {kMapY, 150, 3, 7, "4 5 6"},
  };
  for (const LogAxisCase& c : cases) {
    AxesCase a;
    const std::vector<DrawnLabel> labels = CheckLogAxisLabels(&a, c);
    // Each label stands at its value on the log map, at a tick.
    const std::vector<double> ticks = TickPixels(a.rec, c.map);
    for (const DrawnLabel& l : labels) {
      const double at = MapToPixel(a.scale, c.map, std::stod(l.text));
      const double centre = c.map == kMapX ? (l.x0 + l.x1) / 2 : (l.y0 + l.y1) / 2;
      EXPECT_NEAR(centre, at, 1e-3) << l.text;
      EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(),
                              [&](double t) { return std::fabs(t - at) < 1e-3; }))
          << c.lo << " .. " << c.hi << ": no tick at " << l.text;
    }
  }
}

// The radius labels of a tall polar plot differ too.
TEST(AxesTest, PolarLabelsDiffer) {
  AxesCase polar;
  polar.scale.polar = 1;
  polar.scale.frame[2] = -800;  // 1200 pixels high: radius labels every 0.5
  polar.scale.axisScale[kMapY] = -1200 / 25.0;
  polar.scale.axisOffset[kMapY] = 400 + 12.5 * polar.scale.axisScale[kMapY];  // -12.5 .. 12.5
  polar.scale.plotFlags &= ~kPlotXTicks;
  polar.scale.plotFlags &= ~kPlotXLabels;
  DrawAxes2D(&polar.scale, SolidStyle(), polar.rec.target());
  std::vector<std::string> texts;
  for (const DrawnLabel& l : DrawnLabels(polar.rec)) texts.push_back(l.text);
  EXPECT_EQ(Joined(texts),
            "0 0.5 1 1.5 2 2.5 3 3.5 4 4.5 5 5.5 6 6.5 7 7.5 8 8.5 9 9.5 10 10.5 11 11.5 12 12.5");
}

// The labels, joined, of a linear y axis over lo .. hi in a frame `height`
// pixels high whose bottom is at 400 (no x ticks).
std::string LinearYLabels(double height, double lo, double hi) {
  AxesCase a;
  a.scale.frame[2] = 400 - height;
  a.scale.axisScale[kMapY] = -height / (hi - lo);
  a.scale.axisOffset[kMapY] = 400 - a.scale.axisScale[kMapY] * lo;
  a.scale.plotFlags &= ~kPlotXTicks;
  DrawAxes2D(&a.scale, SolidStyle(), a.rec.target());
  std::vector<std::string> texts;
  for (const DrawnLabel& l : DrawnLabels(a.rec)) texts.push_back(l.text);
  return Joined(texts);
}

// A short axis whose label step gives no label within it (two labels do
// not fit) showed ticks without a number. It now shows the end ticks when
// they lie the label spacing apart. Where they did not, it showed the tick
// nearest the middle, one number of no scale; now the ends of a finer step
// whose labels do not touch, two numbers that differ.
TEST(AxesTest, ShortAxesShowANumber) {
  const struct {
    double height;  // of the frame, pixels
    double lo, hi;
    const char* labels;
  } cases[] = {
      {20, 0.05, 1.05, "0.2 1"},
      // A narrower pair of the series where the widest does not read
      // ("-0.9 -0.6" was a step of 0.3).
      {20, -0.93, -0.56, "-0.9 -0.65"},
      // A pair of a 1-2-5 difference where its labels read ("0.5 2" was
      // a step of 1.5).
      {20, 0.12, 2.42, "0.2 2.2"},
      {20, 0.4, 0.5, "0.4 0.48"},  // the major tick at the top edge is not labelled
      {20, -1, 0, "-1 -0.2"},
      {30, 0.05, 0.15, "0.05 0.1"},  // a height and the gap apart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearYLabels(c.height, c.lo, c.hi), c.labels)
        << c.height << ": " << c.lo << " .. " << c.hi;
  }
}

// Two y labels stand a text height and half a character width apart: on a
// printed page, whose text comes out a few per cent taller beside its frame
// than the screen's, the labels 10 and 20 of an exponential's 1 .. 28 fell
// a pixel short of that and the axis showed "20" alone. Where the label
// step shows one number, the end ticks are labelled when their labels do
// not touch (a text height apart): first the major ticks, else the minor.
TEST(AxesTest, AxesAPixelShortOfTheLabelGapShowedOneNumber) {
  const struct {
    double height;  // of the frame, pixels (text 12 high, 6 wide)
    double lo, hi;
    const char* labels;
  } cases[] = {
      {36, 1, 28.03, "10 20"},   // 13.3 pixels apart: a height, not the gap
      {42, 1, 28.03, "10 20"},   // 15.5 pixels: the gap
      {30, 1, 28.03, "5 25"},    // 10 and 20 11.1 pixels apart would touch: a finer step's ends
      {36, 0.2, 2.9, "1 2"},
      {36, 0.2, 5.7, "2 4"},     // one major tick (at 1): the minor ticks' ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearYLabels(c.height, c.lo, c.hi), c.labels)
        << c.height << ": " << c.lo << " .. " << c.hi;
  }
}

// The same on log axes: two decades a text height apart (but closer than a
// height and the gap) showed one of them, "100" of 1.5 .. 150. The ends
// a log axis offers where its lists show one label stand a text height
// apart now.
TEST(AxesTest, ShortLogAxesShowedOneDecade) {
  const struct {
    double height;  // of the frame, pixels (text 12 high, 6 wide)
    double lo, hi;
    const char* labels;  // in ascending order
  } cases[] = {
      {24, 1.5, 150, "10 100"},  // decades 12 pixels apart
      {28, 0.9, 20, "1 10"},
      {36, 3, 20, "5 10"},
      {44, 3, 20, "5 10 20"},
      {24, 3, 9, "4 8"},         // no decade: the ends of a finer list
  };
  for (const auto& c : cases) {
    AxesCase a;
    a.scale.scaleFlags |= kScaleLogY;
    a.scale.frame[2] = 400 - c.height;
    a.scale.axisScale[kMapY] = -c.height / std::log(c.hi / c.lo);
    a.scale.axisOffset[kMapY] = 400 - a.scale.axisScale[kMapY] * std::log(c.lo);
    a.scale.plotFlags &= ~kPlotXTicks;
    DrawAxes2D(&a.scale, SolidStyle(), a.rec.target());
    std::vector<std::string> texts;
    for (const DrawnLabel& l : DrawnLabels(a.rec)) texts.push_back(l.text);
    std::sort(texts.begin(), texts.end(),
              [](const std::string& x, const std::string& y) { return std::stod(x) < std::stod(y); });
    EXPECT_EQ(Joined(texts), c.labels) << c.height << ": " << c.lo << " .. " << c.hi;
  }
}

TEST(AxesTest, WithoutMeasureTextLabelsRunToTheEndOfTheAxis) {
  AxesCase c;
  c.rec.output.measureText = nullptr;
  std::memcpy(c.scale.xLabel, "x", 1);
  c.scale.plotFlags &= ~kPlotYTicks;
  MapAxis(&c.scale, kMapX, 0, 1.25);
  DrawAxes2D(&c.scale, SolidStyle(), c.rec.target());
  const std::vector<std::string> texts = c.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "text 484,401.8 '1.2' align=4");
  EXPECT_EQ(texts.back(), "text 500,413.8 'x' align=6");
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
