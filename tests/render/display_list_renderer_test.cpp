// The display-list renderer: drawing order, the section walk, lines,
// circles, bars, runs, plane intersections, the error-locus callback record,
// constant styles and subplot text metrics. How curves are drawn is in
// curve_drawing_test.cpp; the margins, axis numbers and text sizes of
// subplots the renderer lays out are in subplot_margins_test.cpp.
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
