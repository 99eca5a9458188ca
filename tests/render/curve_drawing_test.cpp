// How the display-list renderer draws curves: runs split at NaN, isolated
// points with their markers, far points clamped, curves longer than one
// conversion, outputs that draw curves from their data, stems, arrows and
// areas, and curves on log axes.
#include "render/display_list_renderer.h"
#include "render/styled_polyline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/list_renderer_fixture.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

TEST(DisplayListRendererTest, NanSplitsRunsAndIsolatedPointsKeepTheirMarker) {
  Renderer r;
  ListWriter w;
  w.Header(0);
  PlotStyle style = SolidStyle();
  style.marker = '+';
  WritePolyline(w, style, {0, 0.25, NAN, 0.75, 1, NAN, 0.5}, {0, 0.5, 0.5, 0.5, 1, 0, 0});
  const std::vector<std::string> lines = r.Elements(w);
  const std::vector<std::string> runs = {
      "polyline 100,400 200,250 | ls=_ w=0 c=#0000ffff",
      "polyline 400,250 500,100 | ls=_ w=0 c=#0000ffff"};
  std::vector<std::string> long_lines;
  for (const std::string& line : lines) {
    if (line.find("ls=_ w=0 c=#0000ffff") != std::string::npos &&
        line.find("aux") == std::string::npos) {
      long_lines.push_back(line);
    }
  }
  EXPECT_EQ(long_lines, runs);
  // Markers: two per '+' at 2 + 2 + 1 finite points.
  EXPECT_EQ(lines.size(), 2u + 2 * 5);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "polyline 296,400 304,400 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3"),
            lines.end());
}

TEST(DisplayListRendererTest, FarPointsAreClampedWithOrWithoutTheirDirection) {
  const double far = 1000;
  struct Case {
    double x, y, ex, ey;
  };
  const Case cases[] = {
      {3000, 2000, 600, 400},      // both huge: direction kept
      {-4000, -4000, -500, -500},  // both huge and negative
      {1e300, 10, 1000, 10},       // one huge: clamped alone
      {5, -1e300, 5, -1000},
      {999, -999, 999, -999},      // within the limit: unchanged
      {1e308, 1e308, 500, 500},    // no overflow in the sum
  };
  for (const Case& c : cases) {
    double x = c.x, y = c.y;
    ClampToFarLimit(far, &x, &y);
    EXPECT_DOUBLE_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(y, c.ey) << c.x << "," << c.y;
  }
  // Through a curve: F = 100 * (400 + 300) = 70000.
  Renderer r;
  EXPECT_EQ(FarPixelLimit(r.scale), 70000);
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0.5, 1e300, 0.5}, {0.5, 0.5, 1e300});
  const std::vector<std::string> lines = r.Elements(w);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "polyline 300,250 7e4,250 300,-7e4 | ls=_ w=0 c=#0000ffff");
  ListWriter v;
  v.Header(0);
  WritePolyline(v, SolidStyle(), {0.5, 1e300}, {0.5, -1e300});
  Renderer q;
  const std::vector<std::string> both = q.Elements(v);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0], "polyline 300,250 4e4,3e4 | ls=_ w=0 c=#0000ffff");
}

// The points of a recorded polyline line ("polyline x,y x,y ... | style").
std::vector<std::string> RecordedPoints(const std::string& line) {
  std::vector<std::string> points;
  size_t at = line.find(' ') + 1;
  for (size_t end = line.find(' ', at); line[at] != '|'; at = end + 1, end = line.find(' ', at)) {
    points.push_back(line.substr(at, end - at));
  }
  return points;
}

// Curves longer than the renderer converts at a time: runs split at NaN
// wherever it falls, far points clamped in every part, and a log axis
// breaking at a value that is not positive at the point where a linear
// curve would start a new part.
TEST(DisplayListRendererTest, LongCurvesSplitAndClampAcrossTheirWholeLength) {
  struct Case {
    const char* what;
    uint32_t scaleFlags;
    int32_t points;
    int32_t nanAt, farAt, zeroAt;  // -1: none
    std::vector<size_t> runs;      // points per polyline
  };
  const Case cases[] = {
      {"linear, NaN and far point in later parts", 0, 2500, 1500, 2100, -1, {1500, 999}},
      {"linear, NaN first of a part", 0, 2100, 1024, -1, -1, {1024, 1075}},
      {"log y, zero after the first part's end", kScaleLogY, 1100, -1, -1, 1024, {1024, 75}},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    for (int32_t i = 0; i < c.points; ++i) {
      x.push_back(i == c.nanAt ? NAN : i == c.farAt ? 1e300 : 0.25 + 0.5 * i / c.points);
      y.push_back(i == c.zeroAt ? 0 : 0.5 + 0.25 * (i % 3));
    }
    ListWriter w;
    w.Header(0);
    WritePolyline(w, SolidStyle(), x, y);
    Renderer r;
    r.scratch.resize(4 * x.size());
    r.scale.scaleFlags = c.scaleFlags;
    const std::vector<std::string> lines = r.Elements(w);
    ASSERT_EQ(lines.size(), c.runs.size()) << c.what;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::vector<std::string> points = RecordedPoints(lines[k]);
      EXPECT_EQ(points.size(), c.runs[k]) << c.what;
      if (c.farAt >= 0 && k == 1) {
        EXPECT_EQ(points[c.farAt - c.nanAt - 1].substr(0, 4), "7e4,") << c.what;
      }
    }
  }
}

// An output that draws curves from their data gets the curve with the map
// the renderer would apply, when nothing but the line needs the mapped
// points; when it declines, the renderer maps them and draws them as ever.
TEST(DisplayListRendererTest, CurvesGoToAnOutputThatDrawsThemFromTheirData) {
  PlotStyle marked = SolidStyle();
  marked.marker = 'o';
  PlotStyle stems = SolidStyle();
  stems.flags |= kStyleStems;
  PlotStyle arrow = SolidStyle();
  arrow.flags |= kStyleArrowEnd;
  struct Case {
    const char* what;
    PlotStyle style;
    uint32_t scaleFlags;
    bool draws;  // the output draws what it is offered
    std::vector<std::string> expect;
  };
  const std::string mapped = "mappedPolyline 0.25,0.5 0.75,1 map=400,100 -300,400 far=";
  const std::string points = "polyline 200,250 400,100 | ls=_ w=0 c=#0000ffff";
  const Case cases[] = {
      {"taken", SolidStyle(), 0, true, {mapped}},
      {"declined", SolidStyle(), 0, false, {mapped, points}},
      {"with markers", marked, 0, true, {points}},
      {"with stems", stems, 0, true, {}},
      {"with an arrow head", arrow, 0, true, {points}},
      {"on a log axis", SolidStyle(), kScaleLogY, true, {}},
  };
  for (const Case& c : cases) {
    Renderer r;
    r.rec.RecordMappedPolylines(c.draws);
    r.scale.scaleFlags = c.scaleFlags;
    ListWriter w;
    w.Header(0);
    WritePolyline(w, c.style, {0.25, 0.75}, {0.5, 1});
    const std::vector<std::string> lines = r.Elements(w);
    ASSERT_GE(lines.size(), c.expect.size()) << c.what;
    for (size_t i = 0; i < c.expect.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, c.expect[i].size()), c.expect[i]) << c.what << " " << i;
    }
    const bool offered = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("mappedPolyline");
    });
    EXPECT_EQ(offered, !c.expect.empty() && c.expect[0] == mapped) << c.what;
  }
}

TEST(DisplayListRendererTest, StemsArrowsAndAreas) {
  Renderer r;
  ListWriter w;
  w.Header(0);
  PlotStyle stems = SolidStyle();
  stems.flags |= kStyleStems;
  stems.marker = 'o';
  WritePolyline(w, stems, {0.25, 0.75}, {0.5, 1});
  PlotStyle arrows = SolidStyle();
  arrows.flags |= kStyleArrowStart | kStyleArrowEnd;
  WritePolyline(w, arrows, {0, 0.5}, {0, 0});
  w.Begin(ElementCode::Area);
  PlotStyle fill = SolidStyle();
  fill.flags |= kStyleFill;
  fill.fillColor = RgbaColor(1, 2, 3);
  w.Style(fill, false);
  w.Nums({3, 0, 1, 1, 0, 1, 0});
  w.End();
  const std::vector<std::string> lines = r.Elements(w);
  const std::vector<std::string> expect = {
      // Stems from the baseline y of data 0, then markers without a line.
      "polyline 200,400 200,250 | ls=_ w=0 c=#0000ffff",
      "polyline 400,400 400,100 | ls=_ w=0 c=#0000ffff",
      // The run without its line (the output draws nothing for it).
      "polyline 200,250 400,100 | ls=0 w=0 c=#0000ffff",
      "ellipse 200,250 r=4,4 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
      "ellipse 400,100 r=4,4 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
      "polyline 100,400 300,400 | ls=_ w=0 c=#0000ffff",
  };
  ASSERT_GE(lines.size(), expect.size() + 3);
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(lines[i], expect[i]) << i;
  // Two arrow heads, one at each end, then the filled area.
  EXPECT_EQ(lines[6],
            "polyline 112,394 100,400 112,406 112,394 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3");
  EXPECT_EQ(lines[7],
            "polyline 288,406 300,400 288,394 288,406 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3");
  EXPECT_EQ(lines.back(),
            "polyline 100,400 500,100 500,400 | ls=_ w=0 c=#0000ffff fill=#010203ff");
}

// On a log axis a curve was joined straight across its values that are not
// positive (the line carried the previous pixel over them): y(5) = 0 and
// y(10) = -1 on log-log axes read as a smooth line. A line now breaks there
// as at NaN; markers, stems and arrow heads follow the points that have a
// pixel. A region (a filled curve) keeps the carry so that it still
// encloses what it did, without markers or stems at points it carries
// over.
TEST(DisplayListRendererTest, LogCurvesWereJoinedAcrossValuesThatAreNotPositive) {
  PlotStyle marked = SolidStyle();
  marked.marker = 'o';
  PlotStyle stems = marked;
  stems.flags |= kStyleStems;
  PlotStyle arrows = SolidStyle();
  arrows.flags |= kStyleArrowStart | kStyleArrowEnd;
  PlotStyle filled = SolidStyle();
  filled.lineStyle = 0;
  filled.flags |= kStyleFill;
  filled.fillColor = RgbaColor(1, 2, 3);
  PlotStyle markedRegion = marked;
  markedRegion.flags |= kStyleFill;
  markedRegion.fillColor = RgbaColor(1, 2, 3);
  const std::string line = " | ls=_ w=0 c=#0000ffff";
  const std::string circle = " r=4,4 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3";
  const std::string region = " | ls=_ w=0 c=#0000ffff fill=#010203ff";
  const struct {
    const char* what;
    uint32_t scaleFlags;
    bool alternate;  // the curve on the alternate y axis
    PlotStyle style;
    std::vector<double> x, y;
    std::vector<std::string> expect;
  } cases[] = {
      // y from 1 to 1000 on 400 .. 100: 10 at 300, 100 at 200.
      {"log y",
       kScaleLogY,
       false,
       SolidStyle(),
       {0, 0.25, 0.5, 0.625, 0.75, 1},
       {10, 100, -5, 10, 0, 1000},
       {"polyline 100,300 200,200" + line}},  // lone points without markers show nothing
      {"markers on log y",
       kScaleLogY,
       false,
       marked,
       {0, 0.25, 0.5, 0.75, 1},
       {10, 100, 0, 1000, 10},
       {"polyline 100,300 200,200" + line, "ellipse 100,300" + circle,
        "ellipse 200,200" + circle, "polyline 400,100 500,300" + line,
        "ellipse 400,100" + circle, "ellipse 500,300" + circle}},
      {"NaN on log y",
       kScaleLogY,
       false,
       SolidStyle(),
       {0, 0.25, 0.5, 0.875, 1},
       {10, 100, NAN, 100, 1000},
       {"polyline 100,300 200,200" + line, "polyline 450,200 500,100" + line}},
      // x from 1 to 1000 on 100 .. 500: the log-log curve of the report,
      // y(5) = 0 and y(10) = -1 among positive values.
      {"log x and log y",
       kScaleLogX | kScaleLogY,
       false,
       SolidStyle(),
       {1, 2, 5, 10, 100, 1000},
       {1, 10, 0, -1, 100, 1000},
       {"polyline 100,400 140.1373,300" + line, "polyline 366.6667,200 500,100" + line}},
      {"log alternate y",
       kScaleLogAltY,
       true,
       SolidStyle(),
       {0, 0.25, 0.5, 0.875, 1},
       {10, 100, 0, 100, 1000},
       {"polyline 100,300 200,200" + line, "polyline 450,200 500,100" + line}},
      // Stems from the baseline 1, markers without a line.
      {"stems on log y",
       kScaleLogY,
       false,
       stems,
       {0, 0.5, 1},
       {10, -5, 100},
       {"polyline 100,400 100,300" + line, "ellipse 100,300" + circle,
        "polyline 500,400 500,200" + line, "ellipse 500,200" + circle}},
      // No arrow head points at an end without a pixel.
      {"arrows on log y",
       kScaleLogY,
       false,
       arrows,
       {0, 0.5, 1},
       {10, 100, -5},
       {"polyline 100,300 300,200" + line,
        "polyline 108.0498,289.2669 100,300 113.4164,300 108.0498,289.2669 | ls=_ w=0 "
        "c=#000000ff fill=#ffffffff aux=3"}},
      // Positive values keep the curve as it was: line and markers in one run.
      {"positive",
       kScaleLogY,
       false,
       marked,
       {0, 1},
       {10, 100},
       {"polyline 100,300 500,200" + line, "ellipse 100,300" + circle,
        "ellipse 500,200" + circle}},
      // A region without a line or markers is drawn whole, carried across.
      {"filled",
       kScaleLogY,
       false,
       filled,
       {0, 0.5, 1},
       {10, -5, 100},
       {"polyline 100,300 300,300 500,200 | ls=0 w=0 c=#0000ffff fill=#010203ff"}},
      // A marked region: its outline carried across, markers only at the
      // points with a pixel (-5 was marked at the height of 10).
      {"marked region",
       kScaleLogY,
       false,
       markedRegion,
       {0, 0.5, 1},
       {10, -5, 100},
       {"polyline 100,300 300,300 500,200" + region, "ellipse 100,300" + circle,
        "ellipse 500,200" + circle}},
  };
  for (const auto& c : cases) {
    Renderer r;
    r.scale.scaleFlags = c.scaleFlags;
    const int ym = c.alternate ? kMapAltY : kMapY;
    if (c.scaleFlags & kScaleLogX) {
      r.scale.axisScale[kMapX] = 400 / std::log(1000.0);
      r.scale.axisOffset[kMapX] = 100;
    }
    if (c.scaleFlags & (kScaleLogY | kScaleLogAltY)) {
      r.scale.axisScale[ym] = -300 / std::log(1000.0);
      r.scale.axisOffset[ym] = 400;
    }
    ListWriter w;
    w.Header(0);
    if (c.alternate) {
      w.Begin(ElementCode::AxisSelect);
      w.Num(1);
      w.End();
    }
    WritePolyline(w, c.style, c.x, c.y);
    EXPECT_EQ(r.Elements(w), c.expect) << c.what;
  }
}

}  // namespace
}  // namespace qel::test
