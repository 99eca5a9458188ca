// The display-list renderer: drawing order, the section walk, curves, lines,
// circles, bars, runs, plane intersections, the error-locus callback record,
// constant styles and subplot text metrics. The margins, axis numbers and
// text sizes of subplots the renderer lays out are in subplot_margins_test.cpp.
#include "render/display_list_renderer.h"
#include "render/styled_polyline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct Renderer {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(4096);
  ErrorLocusDrawer erlocus{nullptr, nullptr};

  Renderer() { UseSmallFontMetrics(&rec); }

  // Draws the section at *position; returns RenderDisplayList's result.
  SectionRendered Draw(ListWriter& w, int64_t* position, const PlotStyle* const* styles = nullptr) {
    return RenderDisplayList({.list = w.d.data(),
                              .length = w.size(),
                              .scratch = scratch.data(),
                              .scratchLength = static_cast<int64_t>(scratch.size()),
                              .scale = &scale,
                              .styles = styles,
                              .target = rec.target(),
                              .erlocus = &erlocus},
                             position);
  }
  // Draws the element list alone (no frame, no axes) and returns the log
  // lines between the first clipBegin and its clipEnd, fillRect left out.
  std::vector<std::string> Elements(ListWriter& w) {
    scale.plotFlags &= ~kPlotFrame;
    scale.title[0] = '\0';
    int64_t position = 0;
    Draw(w, &position);
    std::vector<std::string> lines;
    for (size_t i = 2; i < rec.lines.size() && rec.lines[i] != "clipEnd"; ++i) {
      lines.push_back(rec.lines[i]);
    }
    return lines;
  }
};

TEST(DisplayListRendererTest, SectionDrawsInOrderGolden) {
  Renderer r;
  r.scale.plotFlags |= kPlotXGrid | kPlotYGrid;
  std::strcpy(r.scale.title, "Title");
  ListWriter w;
  w.Header(0);
  PlotStyle curve = SolidStyle();
  curve.marker = 'o';
  WritePolyline(w, curve, {0.1, 0.5, 0.9}, {0.2, 0.8, 0.4});
  w.Begin(ElementCode::Circles);
  w.Style(SolidStyle(RgbaColor(255, 0, 0)), true);
  w.Nums({1, 0.5, 0.5, 0.1});
  w.End();
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(RgbaColor(0, 128, 0)), true);
  w.Nums({0, 0.1, 2, 0.25, 0.75, 0.5, 0.3});
  w.End();
  w.Begin(ElementCode::Image8, -1, 0);
  w.Nums({0, 1, 2, 0.45, 0.45, 0.01, 0.01});
  w.Bytes(std::string("\x10\xf0", 2));
  w.End();
  w.Begin(ElementCode::PlainText);
  w.Nums({0.5, 0.5, 0, 1});
  w.Text("hello");
  w.End();
  int64_t position = 0;
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kLast);
  EXPECT_EQ(position, w.size());
  ExpectGolden("render_section.txt", r.rec.Text());
}

TEST(DisplayListRendererTest, SectionsAdvanceToTheNextHeader) {
  Renderer r;
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 1}, {0, 1});
  const int64_t second = w.size();
  w.Header(1);
  int64_t position = 0;
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kMore);
  EXPECT_EQ(position, second);
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kLast);
  EXPECT_EQ(position, w.size());
  // A position that holds no header: nothing drawn, position kept.
  r.rec.Clear();
  position = 5;
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kNoHeader);
  EXPECT_EQ(position, 5);
  position = w.size();
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kNoHeader);
  EXPECT_TRUE(r.rec.lines.empty());
}

TEST(DisplayListRendererTest, EmptySectionClearsAndDrawsAxesAndTitle) {
  Renderer r;
  std::strcpy(r.scale.title, "T");
  ListWriter w;
  w.Header(0);
  int64_t position = 0;
  r.Draw(w, &position);
  ASSERT_GE(r.rec.lines.size(), 6u);
  EXPECT_EQ(r.rec.lines[0], "clipBegin 100,100 500,400");
  EXPECT_EQ(r.rec.lines[1], "fillRect 100,100 500,400 mode=1");
  EXPECT_EQ(r.rec.lines[2], "clipEnd");
  EXPECT_EQ(r.rec.lines[3], "clipBegin 0,0 550,450");
  EXPECT_EQ(r.rec.lines.back(), "clipEnd");
  EXPECT_EQ(r.rec.lines[r.rec.lines.size() - 2], "text 100,50 'T' align=1");
  // Without the frame flag the background mode is 2 and no axes follow.
  r.rec.Clear();
  r.scale.plotFlags &= ~kPlotFrame;
  position = 0;
  r.Draw(w, &position);
  EXPECT_EQ(r.rec.lines[1], "fillRect 100,100 500,400 mode=2");
  EXPECT_EQ(r.rec.lines[3], "clipBegin 0,0 550,450");
  EXPECT_EQ(r.rec.lines[4], "text 100,50 'T' align=1");
}

// The title shares its row with the y axis labels above the frame's top
// corners: it started at the frame's left edge, half a character from the
// end of the y axis label ("height Height" read as one), and a long title
// ran over the alternate y axis label at the top right. It then started a
// character width further right beside a y axis label, which still read
// as one text; it is now centred over the frame beside a y axis label, two
// character widths after it at the least, and ends in an ellipsis a
// character width before the alternate axis label.
TEST(DisplayListRendererTest, TitleStoodAgainstTheYAxisLabels) {
  const std::string longTitle = "A title much longer than the frame it is written over";
  struct Case {
    const char* what;
    const char* yLabel;
    const char* altLabel;  // with an alternate y scale; null: none
    std::string title;
    std::string expect;
  };
  const Case cases[] = {
      {"no axis labels", "", nullptr, "Height", "text 100,50 'Height' align=1"},
      {"a y axis label", "height", nullptr, "Height", "text 182,50 'Height' align=1"},
      // Centred it would start left of the frame: two widths after the label.
      {"a y axis label and a long title", "height", nullptr, longTitle,
       "text 109,50 '" + longTitle + "' align=1"},
      // The frame runs to 300: the room ends at 297, the alternate label
      // starting at 303. Six pixels a byte.
      {"a long title before the alternate label", "", "alt", longTitle,
       "text 100,50 'A title much longer than the \u2026' align=1"},
      {"a long title without an alternate label", "", nullptr, longTitle,
       "text 100,50 '" + longTitle + "' align=1"},
  };
  for (const Case& c : cases) {
    Renderer r;
    r.scale.frame[1] = 300;
    SetSubplotTitle(&r.scale, c.title.c_str(), static_cast<int32_t>(c.title.size()));
    const char* alt = c.altLabel != nullptr ? c.altLabel : "";
    SetSubplotLabels(&r.scale, "", 0, c.yLabel, static_cast<int32_t>(std::strlen(c.yLabel)), alt,
                     static_cast<int32_t>(std::strlen(alt)));
    r.scale.hasAltScale = c.altLabel != nullptr ? 1 : 0;
    ListWriter w;
    w.Header(0);
    int64_t position = 0;
    r.Draw(w, &position);
    // The title's row, half way between the frame and the subplot's top.
    std::string title;
    for (const std::string& line : LinesStarting(r.rec, "text ")) {
      if (line.find(",50 '") != std::string::npos) title = line;
    }
    EXPECT_EQ(title, c.expect) << c.what;
  }
}

TEST(DisplayListRendererTest, DamagedListIsDrawnUpToTheDamage) {
  Renderer r;
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 1}, {0, 1});
  w.Begin(ElementCode::Polyline);
  w.Style(SolidStyle(), false);
  w.Nums({2, 0, 1, 1, 0});
  w.End();
  w.d[w.start() + 3] = 1e9;  // a payload count far past the list's end
  int64_t position = 0;
  EXPECT_EQ(r.Draw(w, &position), SectionRendered::kLast);
  EXPECT_EQ(position, w.size());
  EXPECT_EQ(LinesStarting(r.rec, "polyline 100,400 500,100").size(), 1u);
  // An inner count beyond its element is not trusted either.
  ListWriter v;
  v.Header(0);
  v.Begin(ElementCode::Polyline);
  v.Style(SolidStyle(), false);
  v.Nums({1000, 0, 1});
  v.End();
  Renderer q;
  EXPECT_TRUE(q.Elements(v).empty());
}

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

TEST(DisplayListRendererTest, BarsWithoutAPixelOnALogAxisAreLeftOut) {
  const std::string line = " | ls=_ w=0 c=#0000ffff";
  // Bars: none at a value that is not positive (with bases given, that bar
  // was a flat line at its base).
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(), true);
  w.Nums({2, 0.2, 2, 0.25, 0.75, 100, -5, 1, 1});  // vertical, bases given
  w.End();
  Renderer r;
  r.scale.scaleFlags = kScaleLogY;
  r.scale.axisScale[kMapY] = -300 / std::log(1000.0);
  EXPECT_EQ(r.Elements(w), (std::vector<std::string>{
                               "polyline 160,400 240,400 240,200 160,200 160,400" + line}));
}

TEST(DisplayListRendererTest, CirclesAreSkippedOnLogAxes) {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::Circles);
  w.Style(SolidStyle(), true);
  w.Nums({2, 0.5, 0.25, 0.5, 0.5, 0.1, 0.2});
  w.End();
  w.Begin(ElementCode::Ellipses);
  w.Style(SolidStyle(), true);
  w.Nums({1, 0.5, 0.5, 0.1, 0.2});
  w.End();
  Renderer r;
  EXPECT_EQ(r.Elements(w), (std::vector<std::string>{
                               "ellipse 300,250 r=40,30 | ls=_ w=0 c=#0000ffff",
                               "ellipse 200,250 r=80,60 | ls=_ w=0 c=#0000ffff",
                               "ellipse 300,250 r=40,60 | ls=_ w=0 c=#0000ffff"}));
  Renderer log;
  log.scale.scaleFlags = kScaleLogY;
  EXPECT_TRUE(log.Elements(w).empty());
  Renderer noEllipse;
  noEllipse.rec.output.ellipse = nullptr;
  EXPECT_TRUE(noEllipse.Elements(w).empty());
}

TEST(DisplayListRendererTest, BarsAreClosedOutlinesPulledToTheFrame) {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(), true);
  w.Nums({0, 0.2, 2, 0.5, 0.25, 0.5, 100});  // vertical, the second far above
  w.End();
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(), true);
  w.Nums({3, 0.2, 1, 0.5, 0.75, 0.25});  // horizontal, bases given
  w.End();
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(), true);
  w.Nums({0, 0.2, 1, NAN, 1});  // a NaN corner: no bar
  w.End();
  Renderer r;
  EXPECT_EQ(r.Elements(w),
            (std::vector<std::string>{
                "polyline 260,400 340,400 340,250 260,250 260,400 | ls=_ w=0 c=#0000ffff",
                "polyline 160,400 240,400 240,-200 160,-200 160,400 | ls=_ w=0 c=#0000ffff",
                "polyline 200,280 200,220 400,220 400,280 200,280 | ls=_ w=0 c=#0000ffff"}));
}

TEST(DisplayListRendererTest, StraightLinesRunsAndPlaneIntersections) {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::StraightLine);
  w.Style(SolidStyle(), true);
  w.Nums({0, 1, 0.5});  // y = 0.5 across the view
  w.End();
  w.Begin(ElementCode::StraightLine);
  PlotStyle fill = SolidStyle();
  fill.flags |= kStyleFill;
  w.Style(fill, true);
  w.Nums({1, 0, 0.25});  // x = 0.25, filled towards the left edge
  w.End();
  w.Begin(ElementCode::PolylineRuns);
  w.Style(SolidStyle(), true);
  w.Nums({2, 0, 1, 0, 1, 1, 0.5, 0.5, -1});
  w.End();
  w.Begin(ElementCode::PlaneIntersection);
  w.Style(SolidStyle(), true);
  w.Nums({0, 0, 1, 0.5, 1, -1, 0, 0});  // z = 0.5 meets x = y: the diagonal
  w.End();
  Renderer r;
  EXPECT_EQ(r.Elements(w),
            (std::vector<std::string>{
                "polyline 100,250 500,250 | ls=_ w=0 c=#0000ffff",
                "polyline 200,400 200,100 100,100 100,400 | ls=_ w=0 c=#0000ffff "
                "fill=#000000ff",
                "polyline 100,400 500,100 | ls=_ w=0 c=#0000ffff",  // the one-point run: nothing
                "polyline 100,400 500,100 | ls=_ w=0 c=#0000ffff"}));
  // On a logarithmic x axis a line through x = 0 is dropped.
  ListWriter v;
  v.Header(0);
  v.Begin(ElementCode::StraightLine);
  v.Style(SolidStyle(), true);
  v.Nums({1, 0, 0});
  v.End();
  Renderer log;
  log.scale.scaleFlags = kScaleLogX;
  EXPECT_TRUE(log.Elements(v).empty());
}

TEST(DisplayListRendererTest, AxisSelectSwitchesTheYAxisUntilTheEnd) {
  Renderer r;
  r.scale.axisScale[kMapAltY] = -150;
  r.scale.axisOffset[kMapAltY] = 400;
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 1}, {1, 1});
  w.Begin(ElementCode::AxisSelect);
  w.Num(1);
  w.End();
  WritePolyline(w, SolidStyle(), {0, 1}, {1, 1});
  w.Begin(ElementCode::AxisSelect);
  w.Num(0);
  w.End();
  WritePolyline(w, SolidStyle(), {0, 1}, {1, 1});
  w.Begin(ElementCode::AxisSelect);
  w.Num(1);
  w.End();
  EXPECT_EQ(r.Elements(w), (std::vector<std::string>{
                               "polyline 100,100 500,100 | ls=_ w=0 c=#0000ffff",
                               "polyline 100,250 500,250 | ls=_ w=0 c=#0000ffff",
                               "polyline 100,100 500,100 | ls=_ w=0 c=#0000ffff"}));
  EXPECT_EQ(r.scale.altScaleSelected, 0);
}

TEST(DisplayListRendererTest, ElementsThatDoNotFitTheScratchAreSkipped) {
  Renderer r;
  r.scratch.resize(5);
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 1, 2}, {0, 1, 2});  // 6 doubles: skipped
  PlotStyle marked = SolidStyle();
  marked.marker = '+';
  WritePolyline(w, marked, {0}, {0});                 // 3 doubles: drawn (a marker)
  w.Begin(ElementCode::PlainText);
  w.Nums({0.5, 0.5, 0, 1});
  w.Text("x");
  w.End();
  const std::vector<std::string> lines = r.Elements(w);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "polyline 96,400 104,400 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
                       "polyline 100,396 100,404 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
                       "text 300,250 'x' align=1"}));
}

struct LocusCall {
  int calls = 0;
  int32_t m = 0;
  int32_t k = 0;
  std::vector<double> a, M, levels;
  std::vector<int> colours;
  int64_t scratchLength = 0;
};

void RecordLocus(const double* a, const double* M, int32_t m, int32_t k, const double* levels,
                 const uint8_t* colours, double*, int64_t scratchLength, const SubplotScale*,
                 DrawTarget, void* data) {
  LocusCall& c = *static_cast<LocusCall*>(data);
  ++c.calls;
  c.m = m;
  c.k = k;
  c.a.assign(a, a + m + 1);
  c.M.assign(M, M + m * m);
  c.levels.assign(levels, levels + k);
  c.colours.assign(colours, colours + 3 * k);
  c.scratchLength = scratchLength;
}

TEST(DisplayListRendererTest, ErrorLocusDrawsThroughTheCallbackRecord) {
  ListWriter w;
  w.Header(0);
  w.Begin(ElementCode::ErrorLocus, -1, 1);
  w.Nums({2, 1, 2, 3, 4, 5, 6, 7, 2, 0.25, 4});
  w.Bytes(std::string("\x01\x02\x03\x04\x05\x06", 6));
  w.End();
  Renderer r;
  LocusCall call;
  r.erlocus = {RecordLocus, &call};
  r.Elements(w);
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.m, 2);
  EXPECT_EQ(call.a, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(call.M, (std::vector<double>{4, 5, 6, 7}));
  EXPECT_EQ(call.levels, (std::vector<double>{0.25, 4}));
  EXPECT_EQ(call.colours, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(call.scratchLength, 4096);
  // A level count beyond the element: not drawn. No drawer: nothing.
  w.d[w.start() + 4 + 1 + 3 + 4] = 50;
  LocusCall none;
  Renderer q;
  q.erlocus = {RecordLocus, &none};
  q.Elements(w);
  EXPECT_EQ(none.calls, 0);
  Renderer without;
  EXPECT_TRUE(without.Elements(w).empty());
}

TEST(DisplayListRendererTest, ConstantStylesAndDefaultSlots) {
  PlotStyle slots[7];
  PlotStyle* pointers[7];
  for (int i = 0; i < 7; ++i) pointers[i] = &slots[i];
  CopyDefaultStyles(pointers);
  EXPECT_EQ(FormatStyle(slots[0]),
            "ls=_ w=0 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#ffffffff mf=#ffffffff");
  EXPECT_EQ(FormatStyle(slots[1]),
            "ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#ffffffff fc=#ffffffff me=#000000ff mf=#ffffffff");
  EXPECT_EQ(FormatStyle(slots[2]),
            "ls=n w=0 mk=0 ms=0 fl=0 aux=0 c=#ccccccff fc=#ffffffff me=#ffffffff mf=#ffffffff");
  EXPECT_EQ(FormatStyle(slots[3]), FormatStyle(slots[2]));
  EXPECT_EQ(FormatStyle(slots[4]),
            "ls=_ w=0 mk=0 ms=0 fl=1 aux=3 c=#000000ff fc=#000000ff me=#ffffffff mf=#ffffffff");
  EXPECT_EQ(FormatStyle(slots[5]),
            "ls=_ w=0 mk=0 ms=0 fl=1 aux=3 c=#ff0000ff fc=#000000ff me=#ffffffff mf=#ffffffff");
  EXPECT_EQ(FormatStyle(slots[6]),
            "ls=_ w=0 mk=0 ms=0 fl=5 aux=3 c=#000000ff fc=#ffffffff me=#ffffffff mf=#ffffffff");
  // A given frame style replaces the constant: the frame is drawn in red.
  Renderer r;
  r.scale.plotFlags &= ~0x222u;  // no automatic ticks
  ListWriter w;
  w.Header(0);
  const PlotStyle* styles[kStyleSlotCount] = {nullptr, nullptr, nullptr, nullptr, &slots[5],
                                              nullptr};
  int64_t position = 0;
  r.Draw(w, &position, styles);
  EXPECT_EQ(LinesStarting(r.rec, "polyline 100,100 500,100 500,400 100,400 100,100"),
            (std::vector<std::string>{
                "polyline 100,100 500,100 500,400 100,400 100,100 | ls=_ w=0 c=#ff0000ff aux=3"}));
}

TEST(DisplayListRendererTest, SubplotTextMetricsMeasureZeroOrFallBack) {
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplotFrame(&s, 0, 600, 0, 400);
  SetSubplotTextMetrics(&s, rec.target());
  EXPECT_EQ(s.charWidth, 6);
  EXPECT_EQ(s.charHeight, 12);
  EXPECT_EQ(s.margins[0], 5);
  EXPECT_EQ(s.margins[2], 1.5);
  EXPECT_EQ(s.layoutDirty, 0);
  EXPECT_EQ(s.frame[0], 30);  // 5 characters of 6 pixels
  rec.output.measureText = nullptr;
  rec.output.defaultMargins[0] = 2;
  SetSubplotTextMetrics(&s, rec.target());
  EXPECT_EQ(s.charWidth, 10);
  EXPECT_EQ(s.charHeight, 12);
  EXPECT_EQ(s.margins[0], 2);
  SetSubplotTextMetrics(&s, {nullptr, nullptr});
  EXPECT_EQ(s.margins[0], 5);
  EXPECT_EQ(s.margins[1], 0.5);
}

TEST(DisplayListRendererTest, AnOutputWithOnlyAPolylineCompletes) {
  Renderer r;
  r.rec.KeepOnlyPolyline();
  std::strcpy(r.scale.title, "T");
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 1}, {0, 1});
  w.Begin(ElementCode::Image8, -1, 0);
  w.Nums({0, 1, 1, 0, 0, 1, 1});
  w.Bytes("a");
  w.End();
  w.Begin(ElementCode::PlainText);
  w.Nums({0.5, 0.5, 0, 1});
  w.Text("x");
  w.End();
  int64_t position = 0;
  r.Draw(w, &position);
  EXPECT_EQ(position, w.size());
  for (const std::string& line : r.rec.lines) EXPECT_EQ(line.compare(0, 8, "polyline"), 0);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// In 3-D the box comes first. The tick labels came before the elements in
// perspective, so a surface was painted over them; in either projection
// they now come after the elements, the depth-sorted ones included.
TEST(DisplayListRendererTest, ThreeDimensionalLabelsComeAfterTheElements) {
  for (const bool orthographic : {true, false}) {
    RecordingOutput rec;
    UseSmallFontMetrics(&rec);
    SubplotScale s;
    InitSubplotScale(&s);
    SetSubplot3D(&s, true);
    s.orthographic = orthographic ? 1 : 0;
    SetSubplotLimits3D(&s, 0, 1, 0, 1, 0, 1);
    SetSubplotFrame(&s, 0, 600, 0, 400);
    s.layoutDirty = 0;
    ListWriter w;
    w.Header(0);
    w.Begin(ElementCode::Legend);
    w.Nums({1, 1, 0, 0, 0, 0});
    w.d.resize(w.d.size() + kLongStyleDoubles, 0);
    WriteElementStyle(w.d.data(), w.size() - kLongStyleDoubles - kStyleBlockOffset, SolidStyle(),
                      false);
    w.Bytes("L");
    w.End();
    w.Begin(ElementCode::Polyline3D);
    w.Style(SolidStyle(RgbaColor(1, 2, 3)), false);
    w.Nums({2, 0, 1, 0, 1, 0, 1});
    w.End();
    std::vector<double> scratch(1024);
    DrawFirstSection(w, scratch, &s, &rec);
    EXPECT_EQ(rec.lines[1].substr(0, 8), "fillRect");
    EXPECT_NE(rec.lines[1].find("mode=2"), std::string::npos);
    size_t legend = 0, curve = 0, firstLabel = 0, clipEnd = 0, outerClip = 0;
    for (size_t i = 0; i < rec.lines.size(); ++i) {
      if (rec.lines[i].find(" 'L' ") != std::string::npos) legend = i;
      if (rec.lines[i].find("c=#010203ff") != std::string::npos) curve = i;
      if (firstLabel == 0 && rec.lines[i].find(" '0' ") != std::string::npos) firstLabel = i;
      if (clipEnd == 0 && rec.lines[i] == "clipEnd") clipEnd = i;
      if (clipEnd > 0 && outerClip == 0 && rec.lines[i].rfind("clipBegin", 0) == 0) outerClip = i;
    }
    const char* where = orthographic ? "orthographic" : "perspective";
    ASSERT_GT(legend, 0u) << where;
    ASSERT_GT(curve, 0u) << where;
    ASSERT_GT(firstLabel, 0u) << where;
    // The labels may reach into the margins: the subplot's rectangle clips
    // them, not the frame.
    EXPECT_GT(firstLabel, outerClip) << where;
    EXPECT_GT(outerClip, clipEnd) << where;
    EXPECT_GT(firstLabel, legend) << where;
    EXPECT_GT(firstLabel, curve) << where;
  }
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// Every element kind with a payload, then random damage: counts, lengths
// and coordinates overwritten. Drawing must stay within the list (the
// sanitizer build checks the reads) and end.
TEST(DisplayListRendererTest, RandomlyDamagedListsAreDrawnSafely) {
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 0.5, 1}, {0, 1, 0});
  w.Begin(ElementCode::Circles);
  w.Style(SolidStyle(), true);
  w.Nums({1, 0.5, 0.5, 0.1});
  w.End();
  w.Begin(ElementCode::BarGroup);
  w.Style(SolidStyle(), true);
  w.Nums({2, 0.1, 1, 0.5, 0.5, 0.1});
  w.End();
  w.Begin(ElementCode::PolylineRuns);
  w.Style(SolidStyle(), true);
  w.Nums({2, 0, 1, 0, 1, -1});
  w.End();
  w.Begin(ElementCode::Image16, -1, 0);
  w.Nums({1 | 8, 1, 2, 0.2, 0.2, 0.3, 0.3});
  w.Bytes(std::string(12, '\x40'));
  w.End();
  w.Begin(ElementCode::PseudoColor, -1, 0);
  w.Style(SolidStyle(), true);
  w.Nums({0, 2, 2, 0, 0.5, 0.5, 1});
  w.End();
  w.Begin(ElementCode::ColorMap);
  w.Nums({1, 1, 0, 0});
  w.End();
  w.Begin(ElementCode::PlainText);
  w.Nums({0.5, 0.5, 0, 0});
  w.Text("text");
  w.End();
  w.Begin(ElementCode::MathText);
  w.Nums({0.5, 0.5, 0, 0, 10, 0, 0});
  w.Text("<math><mfrac><mi>a</mi><mn>2</mn></mfrac></math>");
  w.End();
  w.Begin(ElementCode::FontSelect);
  w.Nums({12, 0, 0});
  w.Bytes(std::string("Sans\0", 5));
  w.End();
  w.Begin(ElementCode::Legend);
  w.Nums({1, 1, 0, 0, 0, 0});
  w.d.resize(w.d.size() + kLongStyleDoubles, 0);
  w.Bytes("L");
  w.End();
  w.Begin(ElementCode::Ticks);
  w.Nums({0, 1, 0.5, 1, 0.25});
  w.Text("half");
  w.End();
  w.Begin(ElementCode::ErrorLocus, -1, 1);
  w.Nums({1, 1, 2, 3, 1, 1});
  w.Bytes("abc");
  w.End();
  w.Begin(ElementCode::SGridDamping);
  w.Style(SolidStyle(), true);
  w.Num(0.5);
  w.End();
  w.Header(1);

  const double damage[] = {-1, 0, 1, 2, 7, 1e9, -1e9, 1e300, NAN, INFINITY, 76, 4};
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  LocusCall call;
  for (int round = 0; round < 3000; ++round) {
    std::vector<double> list(w.d);
    for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k) {
      list[next() % list.size()] = damage[next() % (sizeof damage / sizeof damage[0])];
    }
    Renderer r;
    r.rec.output.image = nullptr;  // keep the log small; images are drawn below
    r.erlocus = {RecordLocus, &call};
    r.scale.plotFlags |= kPlotBasicGrid;
    int64_t position = 0;
    RenderDisplayList({.list = list.data(),
                       .length = static_cast<int64_t>(list.size()),
                       .scratch = r.scratch.data(),
                       .scratchLength = static_cast<int64_t>(r.scratch.size()),
                       .scale = &r.scale,
                       .target = r.rec.target(),
                       .erlocus = &r.erlocus},
                      &position);
    EXPECT_GE(position, 0);
    EXPECT_LE(position, static_cast<int64_t>(list.size()));
  }
  // Images, with their slot, under damage of the image element alone.
  for (int round = 0; round < 500; ++round) {
    ListWriter v;
    v.Header(0);
    v.Begin(ElementCode::Image8, -1, 0);
    v.Nums({static_cast<double>(next() % 16), 2, 3, 0.2, 0.2, 0.3, 0.3});
    v.Bytes("abcdef");
    v.End();
    v.d[v.start() + 4 + next() % 8] = damage[next() % (sizeof damage / sizeof damage[0])];
    Renderer r;
    int64_t position = 0;
    r.Draw(v, &position);
    EXPECT_EQ(position, v.size());
  }
}

}  // namespace
}  // namespace qel::test
