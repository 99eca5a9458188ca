// The control panel through the renderer: counting, centring and scrolling,
// columns and tab stops, sliders and their thumbs, button rows, popup
// menus, text fields, the vertical panel and bevelled boxes.
#include "render/control_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

constexpr uint32_t kRed = 0xff0000ffu;

struct Panel {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(4096);
  TextFieldEditState edit{-1, 0, 0, 0};
  ListWriter w;

  // Small metrics: "M" is 12 high, so L = 14 and r = 4.8. Thumbs and boxes
  // as outlines unless a test gives the image slot back.
  Panel() {
    UseSmallFontMetrics(&rec);
    rec.output.image = nullptr;
    scale.plotFlags &= ~kPlotFrame;
    scale.title[0] = '\0';
    w.Header(0);
  }
  void Draw() { DrawFirstSection(w, scratch, &scale, &rec, edit); }
  // The whole list drawn as on a printed page.
  void DrawOnPaper() {
    int64_t position = 0;
    RenderDisplayList({.list = w.d.data(),
                       .length = w.size(),
                       .scratch = scratch.data(),
                       .scratchLength = static_cast<int64_t>(scratch.size()),
                       .scale = &scale,
                       .paper = true,
                       .target = rec.target()},
                      &position);
  }
  // Returns the element's start.
  int64_t Slider(double column, std::vector<double> values, const std::string& label = "s",
                 double mn = 0, double mx = 1, ElementCode code = ElementCode::Slider) {
    w.Begin(code, 7, 1);
    w.Nums({mn, mx, column, 0, 0, 0, 0, static_cast<double>(values.size())});
    w.Nums(values);
    for (size_t i = 0; i < values.size(); ++i) w.Num(kRed);
    w.Text(label);
    w.End();
    return w.start();
  }
  int64_t Buttons(ElementCode code, double state, const std::string& text) {
    w.Begin(code, 3, 1);
    w.Nums({state, 0, 0, 0, kRed});
    w.Text(text);
    w.End();
    return w.start();
  }
  int Count(const std::string& needle) const {
    int n = 0;
    for (const std::string& line : rec.lines) n += line.find(needle) != std::string::npos;
    return n;
  }
};

TEST(ControlPanelTest, ColumnRules) {
  struct Case {
    double x0, x1;
    int32_t columns;
    std::vector<double> stops;
    int32_t column;
    double expect;
  };
  const Case cases[] = {
      {0, 300, 5, {}, 2, 160},           // 80-pixel columns when the frame is narrow
      {0, 500, 5, {}, 2, 200},           // else the frame divided by the columns
      {300, 0, 5, {}, 1, 220},           // a frame running to the left
      {10, 500, 3, {40}, 3, 130},        // one stop: equal spacing
      {10, 500, 3, {40, 100}, 0, 10},
      {10, 500, 3, {40, 100}, 2, 110},
      {10, 500, 3, {40, 100}, 4, 230},   // beyond the last stop its spacing repeats
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ColumnX(c.x0, c.x1, c.columns, c.stops.empty() ? nullptr : c.stops.data(),
                             static_cast<int32_t>(c.stops.size()), c.column),
                     c.expect)
        << c.x0 << ".." << c.x1 << " column " << c.column;
  }
}

TEST(ControlPanelTest, ThreeSliderRowsAreCentred) {
  Panel p;
  const int64_t s[3] = {p.Slider(-1, {0.5}), p.Slider(-1, {0.5}), p.Slider(-1, {0.5})};
  p.Draw();
  EXPECT_EQ(p.scale.axisMode[kAxisY], 0);
  // Y = 100 + (300 - 2 * 14) / 2 = 236, then one row of 14 each.
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(p.w.d[s[i] + 9], 236 + 14 * i - 4.8);
    EXPECT_DOUBLE_EQ(p.w.d[s[i] + 10], 236 + 14 * i + 4.8);
    EXPECT_DOUBLE_EQ(p.w.d[s[i] + 7], 300);  // columns of 200 pixels (2 columns)
    EXPECT_DOUBLE_EQ(p.w.d[s[i] + 8], 500);  // column -1: to the frame's x1
  }
  // Drawing twice gives the same layout.
  const std::vector<double> before = p.w.d;
  p.Draw();
  EXPECT_EQ(p.w.d, before);
}

TEST(ControlPanelTest, OverflowScrollsThroughTheYAxis) {
  Panel p;
  p.scale.scaled = 0;
  p.scale.axisMode[kAxisY] = 0;
  int64_t first = 0;
  for (int i = 0; i < 30; ++i) {
    const int64_t at = p.Slider(-1, {0.5});
    if (i == 0) first = at;
  }
  p.Draw();
  // 30 rows of 14 in a frame of 300: extent 420 - 300; the frame holds 21
  // rows whole, centred: the first at 100 + (300 - 294) / 2 + 7.
  EXPECT_EQ(p.scale.axisMode[kAxisY], 2);
  EXPECT_DOUBLE_EQ(p.scale.limitMax[kAxisY], 120);
  EXPECT_DOUBLE_EQ(p.w.d[first + 9], 110 - 4.8);
  EXPECT_EQ(p.Count("text 500,"), 1);  // "..." below only: offset 0
  p.scale.axisOffset[kMapY] = 500;
  p.rec.Clear();
  p.Draw();
  EXPECT_DOUBLE_EQ(p.scale.axisOffset[kMapY], 120);  // cut back to the extent
  // Scrolled to the end: the last 21 rows, the first 9 out of reach.
  EXPECT_TRUE(std::isnan(p.w.d[first + 9]));
  EXPECT_EQ(LinesStarting(p.rec, "text 100,").front(), "text 100,110 's' align=1");
  EXPECT_EQ(LinesStarting(p.rec, "text 100,").size(), 21u);
  EXPECT_EQ(p.Count("'...' align=2"), 1);
  EXPECT_EQ(p.Count("'...' align=6"), 0);
}

// A printed panel that did not fit its frame was cut through a row, with
// the screen's "..." scroll mark on paper. On paper every row lies whole
// inside the frame or is left out, and no scroll mark is drawn.
TEST(ControlPanelTest, PrintedPanelWasSlicedThroughARowWithItsScrollMark) {
  Panel p;
  p.scale.scaled = 0;
  p.scale.axisMode[kAxisY] = 0;
  for (int i = 0; i < 30; ++i) p.Slider(-1, {0.5});
  p.DrawOnPaper();
  EXPECT_EQ(p.Count("'...'"), 0);
  // The 21 rows the frame holds whole, at 110 + 14 k.
  const std::vector<std::string> labels = LinesStarting(p.rec, "text 100,");
  ASSERT_EQ(labels.size(), 21u);
  EXPECT_EQ(labels.back(), "text 100,390 's' align=1");
  // The window's drawing of the same panel keeps its scroll mark.
  p.rec.Clear();
  p.Draw();
  EXPECT_EQ(p.Count("'...'"), 1);
}

// On the screen a panel taller than its frame was cut through a row (the
// frame's edge through a slider), scrolled by pixels; a frame that the
// margins turned inside out drew its rows upward over the panel's title,
// last first. Rows now show whole or not at all, in order, inside the
// frame, scrolled by whole rows; a row not shown cannot be hit, and the
// scroll marks say where rows are hidden.
TEST(ControlPanelTest, PanelRowsWereCutByTheFrameOnTheScreen) {
  const double yUp[4] = {0, 550, 160, 80};
  struct Case {
    const char* what;
    double y0, y1;            // the frame
    const double* outer;      // null: the fixture's, 0 .. 450 down the screen
    double offset;            // the scroll offset in pixels
    std::vector<std::string> labels;  // "row y"
    bool above, below;        // scroll marks
  };
  const Case cases[] = {
      // 35 pixels: two rows of 14 whole, the pair centred.
      {"two rows and a half", 100, 135, nullptr, 0, {"r0 110.5", "r1 124.5"}, false, true},
      // Scrolled to the end of the extent 4 * 14 - 35: the last two rows.
      {"scrolled to the end", 100, 135, nullptr, 21, {"r2 110.5", "r3 124.5"}, true, false},
      // Half way: whole rows still, the next pair.
      {"scrolled half way", 100, 135, nullptr, 10, {"r1 110.5", "r2 124.5"}, true, true},
      {"thinner than a row", 100, 112, nullptr, 0, {}, false, false},
      // Margins wider than the subplot: the frame runs upward on the screen.
      {"turned inside out", 130, 100, nullptr, 0, {}, false, false},
      // A page whose y grows upward: rows run down the page, in order.
      {"y up", 135, 100, yUp, 0, {"r0 124.5", "r1 110.5"}, false, true},
  };
  for (const Case& c : cases) {
    Panel p;
    p.scale.scaled = 0;
    p.scale.frame[2] = c.y0;
    p.scale.frame[3] = c.y1;
    if (c.outer != nullptr) std::copy(c.outer, c.outer + 4, p.scale.outerRect);
    p.scale.axisMode[kAxisY] = c.offset > 0 ? 2 : 0;
    p.scale.axisOffset[kMapY] = c.offset;
    std::vector<int64_t> sliders;
    for (int i = 0; i < 4; ++i) sliders.push_back(p.Slider(-1, {0.5}, "r" + std::to_string(i)));
    p.Draw();
    std::vector<std::string> labels;
    for (const std::string& line : LinesStarting(p.rec, "text 100,")) {
      const size_t comma = line.find(','), space = line.find(' ', comma);
      labels.push_back(line.substr(space + 2, 2) + " " + line.substr(comma + 1, space - comma - 1));
    }
    EXPECT_EQ(labels, c.labels) << c.what;
    for (size_t i = 0; i < sliders.size(); ++i) {
      const bool shown = std::any_of(c.labels.begin(), c.labels.end(), [&](const std::string& l) {
        return l.substr(0, 2) == "r" + std::to_string(i);
      });
      // A row not shown has no place across the frame for the hit test.
      EXPECT_EQ(std::isnan(p.w.d[sliders[i] + 9]), !shown) << c.what << " row " << i;
    }
    EXPECT_EQ(p.Count("'...' align=2"), c.above ? 1 : 0) << c.what;
    EXPECT_EQ(p.Count("'...' align=6"), c.below ? 1 : 0) << c.what;
  }
}

// The printer's line height comes out a little taller beside the frame
// than the screen's: a panel whose rows all showed in the window lost its
// last row on paper, cut by the frame. Rows that overflow by so little
// come closer together on paper; the window still scrolls them.
TEST(ControlPanelTest, PrintedPanelLostTheLastRowOfAFullFrame) {
  struct Case {
    int rows;
    size_t printed;
  };
  // 22 rows of 14 need 308 pixels of the 300: drawn 300 / 22 apart. 30 rows
  // need 420, too many: the rows up to the frame's edge, as before.
  for (const Case c : {Case{22, 22}, Case{30, 21}}) {
    Panel p;
    p.scale.scaled = 0;
    p.scale.axisMode[kAxisY] = 0;
    for (int i = 0; i < c.rows; ++i) p.Slider(-1, {0.5});
    p.DrawOnPaper();
    EXPECT_EQ(LinesStarting(p.rec, "text 100,").size(), c.printed) << c.rows << " rows";
  }
  Panel p;
  p.scale.scaled = 0;
  p.scale.axisMode[kAxisY] = 0;
  for (int i = 0; i < 22; ++i) p.Slider(-1, {0.5});
  p.Draw();
  EXPECT_EQ(p.scale.axisMode[kAxisY], 2);
}

TEST(ControlPanelTest, SlidersSharingARow) {
  Panel p;
  const int64_t a = p.Slider(0, {0.5}, "a\t");
  const int64_t b = p.Slider(2, {0.5}, "b");
  p.Draw();
  // Four columns of 100 pixels.
  EXPECT_DOUBLE_EQ(p.w.d[a + 7], 200);
  EXPECT_DOUBLE_EQ(p.w.d[a + 8], 300);
  EXPECT_DOUBLE_EQ(p.w.d[b + 7], 400);
  EXPECT_DOUBLE_EQ(p.w.d[b + 8], 500);
  EXPECT_DOUBLE_EQ(p.w.d[a + 9], p.w.d[b + 9]);  // one row
  EXPECT_EQ(p.Count("text 100,250 'a\t'"), 1);
  EXPECT_EQ(p.Count("text 300,250 'b'"), 1);
}

TEST(ControlPanelTest, ThumbsOnlyForValuesInAUsableRange) {
  struct Case {
    ElementCode code;
    double mn, mx;
    std::vector<double> values;
    int thumbs;
  };
  const Case cases[] = {
      {ElementCode::Slider, 0, 1, {0.25, 0.5, 2}, 2},      // 2 lies outside
      {ElementCode::Slider, 1, 1, {1}, 0},                 // max = min: no thumb
      {ElementCode::Slider, 0, 1, {1}, 1},                 // at the maximum
      {ElementCode::Slider, 0, 1, {0}, 1},                 // at the minimum
      {ElementCode::Slider, 1, 0, {1}, 1},                 // a range from high to low
      {ElementCode::LogSlider, 1, 100, {100}, 1},
      {ElementCode::LogSlider, 1, 100, {10}, 1},
      {ElementCode::LogSlider, 0, 100, {10}, 0},           // log minimum at 0
      {ElementCode::LogSlider, -1, 100, {10}, 0},
  };
  for (const Case& c : cases) {
    Panel p;
    p.Slider(-1, c.values, "s", c.mn, c.mx, c.code);
    p.Draw();
    EXPECT_EQ(p.Count("c=#ff0000ff"), c.thumbs) << c.mn << ".." << c.mx;
  }
  // A log thumb at 10 of 1..100 sits in the middle of the track.
  Panel p;
  p.Slider(-1, {10}, "s", 1, 100, ElementCode::LogSlider);
  p.Draw();
  EXPECT_EQ(p.Count("polyline 399.5,"), 1);
}

TEST(ControlPanelTest, ThumbImagesWithTheImageSlot) {
  Panel p;
  p.rec.output = RecordingOutput().output;
  p.Slider(-1, {0.5});
  p.Draw();
  // One 4-pixel block 2h + 3 = 12 rows high, with a grey line above and below.
  EXPECT_EQ(p.Count("image 399.5,") + p.Count("image 398.5,"), 3);
  EXPECT_EQ(p.Count(" 4x12 "), 1);
}

// A slider set to the maximum of its range drew its thumb centred on the
// track's end at the frame's edge, where the frame's clip left a line of
// it that read as the end of the track: no thumb. Thumbs at either end now
// lie whole inside the frame, the thumb at the maximum right of every
// other.
TEST(ControlPanelTest, ThumbAtTheMaximumWasCutByTheFrame) {
  for (const double v : {0.0, 0.5, 1.0}) {
    Panel p;
    p.rec.output = RecordingOutput().output;
    p.Slider(-1, {v});
    p.Draw();
    double left = INFINITY, right = -INFINITY;
    for (const std::string& line : p.rec.lines) {
      if (line.rfind("image ", 0) != 0) continue;
      double x = 0, y = 0;
      int columns = 0, rows = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "image %lf,%lf %dx%d", &x, &y, &columns, &rows), 4)
          << line;
      left = std::fmin(left, x);
      right = std::fmax(right, x + columns);
    }
    ASSERT_LT(left, right) << "a thumb at " << v;
    EXPECT_GE(left, p.scale.frame[0]) << "a thumb at " << v;
    EXPECT_LE(right, p.scale.frame[1]) << "a thumb at " << v;
    if (v == 1.0) {
      EXPECT_GT(right, p.scale.frame[1] - 4) << "the thumb at the maximum";
    }
  }
}

TEST(ControlPanelTest, CheckBoxesRadioButtonsAndPushButtons) {
  Panel p;
  p.Buttons(ElementCode::CheckBoxes, 5, "pick\tone\ttwo\tthree");
  p.Draw();
  // Boxes 1 and 3 crossed: two diagonals each.
  int diagonals = 0;
  for (const std::string& line : p.rec.lines) {
    if (line.rfind("polyline", 0) == 0 && std::count(line.begin(), line.end(), ',') == 2) {
      diagonals += line.find("c=#ff0000ff") != std::string::npos;
    }
  }
  EXPECT_EQ(diagonals, 4) << p.rec.Text();
  EXPECT_EQ(p.Count("text 100,250 'pick'"), 1);

  Panel radio;
  const int64_t at = radio.Buttons(ElementCode::RadioButtons, 2, "\ta\tb");
  radio.Draw();
  EXPECT_EQ(radio.Count("ellipse"), 5);  // two rings twice, one dot
  EXPECT_EQ(radio.Count("r=2.8,2.8"), 1);
  EXPECT_DOUBLE_EQ(radio.w.d[at + 5], 3);  // label column and two buttons
  EXPECT_DOUBLE_EQ(radio.w.d[at + 6], 250 - 4.8);
  radio.rec.output.ellipse = nullptr;
  radio.rec.Clear();
  radio.Draw();
  EXPECT_EQ(radio.Count("'a'"), 0);  // no ellipse slot: nothing drawn

  Panel push;
  push.rec.output = RecordingOutput().output;
  UseSmallFontMetrics(&push.rec);
  push.Buttons(ElementCode::PushButtons, 1, "\tgo\tstop");
  push.Draw();
  // The pressed button's text moves by one pixel; both in the element colour.
  EXPECT_EQ(push.Count("'go' align=0 #ff0000ff"), 1);
  // Columns of 400 / 3: c = 233.33, r = 4.8, w = 12, k = 1.
  EXPECT_EQ(push.Count("text 245.1333,251 'go'"), 1);
  EXPECT_EQ(push.Count("text 383.4667,250 'stop'"), 1);
}

// A button row whose text had no TAB was all label: plain text at the
// frame's left edge, no button. It is one button captioned with the text,
// the row without a label, in every kind; the TAB form is unchanged.
TEST(ControlPanelTest, ButtonRowWithoutTabWasPlainText) {
  Panel push;
  push.rec.output = RecordingOutput().output;
  UseSmallFontMetrics(&push.rec);
  const int64_t at = push.Buttons(ElementCode::PushButtons, 0, "New samples");
  push.Draw();
  EXPECT_DOUBLE_EQ(push.w.d[at + 5], 2);  // no label, one button
  EXPECT_EQ(push.Count("text 100,250 'New samples' align=1"), 0) << push.rec.Text();
  EXPECT_EQ(push.Count("'New samples' align=0 #ff0000ff"), 1) << push.rec.Text();
  for (const ElementCode code : {ElementCode::CheckBoxes, ElementCode::RadioButtons}) {
    Panel p;
    const int64_t row = p.Buttons(code, 1, "on");
    p.Draw();
    EXPECT_DOUBLE_EQ(p.w.d[row + 5], 2);
    EXPECT_EQ(p.Count("text 100,250 'on'"), 0) << p.rec.Text();
    EXPECT_EQ(p.Count("'on' align=1"), 1) << p.rec.Text();
  }
  // An empty text is no button; a text with a TAB keeps its label.
  Panel empty;
  const int64_t none = empty.Buttons(ElementCode::PushButtons, 0, "");
  empty.Draw();
  EXPECT_DOUBLE_EQ(empty.w.d[none + 5], 1);
  Panel tabbed;
  const int64_t labelled = tabbed.Buttons(ElementCode::CheckBoxes, 0, "pick\tone");
  tabbed.Draw();
  EXPECT_DOUBLE_EQ(tabbed.w.d[labelled + 5], 2);
  EXPECT_EQ(tabbed.Count("text 100,250 'pick'"), 1);
}

TEST(ControlPanelTest, PopupMenusClosedAndOpen) {
  for (const int open : {-1, 2}) {
    Panel p;
    p.w.Begin(ElementCode::PopupMenu, 4, 0);
    const std::string label = "pick";
    const std::string items = std::string("one") + '\0' + "two" + '\0' + "three" + '\0';
    p.w.Nums({2, static_cast<double>(open), 3, static_cast<double>(label.size()),
              static_cast<double>(items.size()), 0, 0, 0, 0, kRed});
    p.w.Bytes(label + items);
    p.w.End();
    const int64_t at = p.w.start();
    p.Slider(-1, {0.5});
    p.Draw();
    EXPECT_DOUBLE_EQ(p.w.d[at + 9], 300);
    EXPECT_DOUBLE_EQ(p.w.d[at + 10], 300 + 30 + 9.6);  // widest item plus 2r
    if (open < 0) {
      EXPECT_EQ(p.Count("'two' align=1"), 1);
      EXPECT_EQ(p.Count("'one'"), 0);
    } else {
      // Every item, the selected one on the field's row; drawn after the slider.
      // Items 12 pixels apart (the measured height), the open one white
      // on black.
      EXPECT_EQ(p.Count("text 304.8,231 'one' align=1"), 1);
      EXPECT_EQ(p.Count("text 304.8,243 'two' align=1 #ffffffff"), 1);
      EXPECT_EQ(p.Count("text 304.8,255 'three'"), 1);
      EXPECT_EQ(p.Count("polyline 300,237 339.6,237 339.6,249 300,249 300,237 | ls=_ w=0 "
                        "c=#ff0000ff fill=#000000ff"), 1);
      size_t slider = 0, item = 0;
      for (size_t i = 0; i < p.rec.lines.size(); ++i) {
        if (p.rec.lines[i].find("'s'") != std::string::npos) slider = i;
        if (p.rec.lines[i].find("'three'") != std::string::npos) item = i;
      }
      EXPECT_GT(item, slider);
    }
  }
}

// An open popup list on the panel's last row reached below the frame and
// was clipped there ("exponential" cut in half). It is drawn within the
// subplot's rectangle instead, after the frame's clip ends.
TEST(ControlPanelTest, OpenPopupListWasCutAtTheFrame) {
  Panel p;
  p.scale.frame[3] = 250;  // one row, centred at 175: the list reaches 193 and more
  p.w.Begin(ElementCode::PopupMenu, 4, 0);
  const std::string label = "kind";
  const std::string items = std::string("wave") + '\0' + "power" + '\0' + "exponential" + '\0';
  p.w.Nums({1, 1, 3, static_cast<double>(label.size()), static_cast<double>(items.size()), 0, 0,
            0, 0, kRed});
  p.w.Bytes(label + items);
  p.w.End();
  p.Draw();
  size_t frameEnd = 0, outer = 0, last = 0;
  for (size_t i = 0; i < p.rec.lines.size(); ++i) {
    const std::string& line = p.rec.lines[i];
    if (line == "clipEnd" && frameEnd == 0) frameEnd = i;
    if (line.rfind("clipBegin 0,0 550,450", 0) == 0) outer = i;
    if (line.find("'exponential'") != std::string::npos) last = i;
  }
  EXPECT_EQ(p.Count("text 304.8,199 'exponential' align=1"), 1);
  EXPECT_GT(outer, frameEnd);
  EXPECT_GT(last, outer);
}

TEST(ControlPanelTest, TextFieldsEditedOrNot) {
  for (const int mode : {0, 1, 2}) {  // not edited, selection 1..3, caret at 2
    Panel p;
    p.w.Begin(ElementCode::TextField, 5, 1);
    p.w.Nums({0, 0, 0, 0, 0, 12.5, kRed, 33});
    std::string area = std::string("val") + '\0' + "12.5";
    area.resize(3 + 1 + 16, '\0');
    p.w.Bytes(area);
    p.w.End();
    const int64_t at = p.w.start();
    if (mode == 1) p.edit = {0, static_cast<int32_t>(at), 1, 3};
    if (mode == 2) p.edit = {0, static_cast<int32_t>(at), 2, 2};
    p.Draw();
    // The box ends an indent (4.8) before the next column.
    EXPECT_DOUBLE_EQ(p.w.d[at + 4], 300);
    EXPECT_DOUBLE_EQ(p.w.d[at + 5], 495.2);
    EXPECT_DOUBLE_EQ(p.w.d[at + 6], 250 - 5.6);
    EXPECT_EQ(p.Count("text 495.2,250 '12.5' align=2 #ff0000ff"), 1);
    EXPECT_EQ(p.Count("fill=#ffff00ff"), mode == 1 ? 1 : 0);  // the yellow selection
    // Selection from 495.2 - 18 to 495.2 - 6; caret at 495.2 - 12.
    if (mode == 1) {
      EXPECT_EQ(p.Count("polyline 477.2,244.4 489.2,244.4"), 1);
    }
    EXPECT_EQ(p.Count("polyline 483.2,255.6 483.2,244.4"), mode == 2 ? 1 : 0);
  }
}

// Two text fields in one row: the first field's value was drawn against
// its box's right end, which is where the next column's label starts
// ("-2stiffness k"). Each box now ends an indent before the next column.
TEST(ControlPanelTest, TextFieldValueTouchedTheNextColumnsLabel) {
  Panel p;
  p.w.Begin(ElementCode::TextField, 5, 1);
  p.w.Nums({0, 0, 0, 0, 0, -2, kRed, 33});
  std::string area = std::string("damping") + '\0' + "-2";
  area.resize(7 + 1 + 16, '\0');
  p.w.Bytes(area);
  p.w.End();
  p.w.Begin(ElementCode::TextField, 5, 2);
  p.w.Nums({0, 0, 0, 0, 2, 3, kRed, 33});
  area = std::string("stiffness") + '\0' + "3";
  area.resize(9 + 1 + 16, '\0');
  p.w.Bytes(area);
  p.w.End();
  p.Draw();
  // Four columns of 100 pixels: the second label starts at 300, the first
  // value ends an indent before it; every box shows its grey edge.
  EXPECT_EQ(p.Count("text 300,250 'stiffness' align=1"), 1);
  EXPECT_EQ(p.Count("text 295.2,250 '-2' align=2"), 1);
  EXPECT_EQ(p.Count("c=#7f7f7fff"), 2);
}

// A frame narrower than its 80-pixel columns placed the tracks beyond its
// right edge, where nothing shows: the panel kept its labels and lost its
// sliders. The track now keeps to the frame, taking room from the label's
// column, whose text is shortened with an ellipsis.
TEST(ControlPanelTest, SliderTracksVanishedBeyondANarrowFrame) {
  Panel p;
  p.scale.frame[1] = 160;  // 60 pixels for two 80-pixel columns
  const int64_t at = p.Slider(-1, {0.5}, "Gain k");
  p.Draw();
  const double start = p.w.d[at + 7], end = p.w.d[at + 8];
  EXPECT_DOUBLE_EQ(end, 160);
  EXPECT_DOUBLE_EQ(start, 160 - 6 * 4.8);  // six indents of track
  EXPECT_EQ(p.Count("text 100,"), 1);
  // "Gain k" is 36 pixels; the 26.4 before the track (less an indent) hold
  // "G" and the ellipsis (three bytes, 18 pixels of the fake metrics).
  EXPECT_EQ(p.Count("'G\u2026' align=1"), 1);
  // A wide frame keeps the columns and the whole label.
  Panel wide;
  const int64_t w = wide.Slider(-1, {0.5}, "Gain k");
  wide.Draw();
  EXPECT_DOUBLE_EQ(wide.w.d[w + 7], 300);
  EXPECT_EQ(wide.Count("'Gain k' align=1"), 1);
}

// A label line wider than the room to the subplot's right edge ran past
// it and was cut mid-letter by the window; it now ends in an ellipsis
// inside the subplot, and a line that fits is drawn whole.
TEST(ControlPanelTest, LabelLinesPastTheSubplotsEdgeWereCutByTheWindow) {
  Panel p;
  p.scale.outerRect[1] = 160;  // 60 pixels from the column's start: ten bytes
  p.w.Begin(ElementCode::PanelLabel);
  p.w.Text("Phase margin 100.3 degrees\nat 0.75 rad/s\tk");
  p.w.End();
  p.Draw();
  // Seven bytes and the ellipsis (three bytes) fill the 60 pixels.
  EXPECT_EQ(p.Count("'Phase m\u2026' align=1"), 1);
  EXPECT_EQ(p.Count("'at 0.75\u2026' align=1"), 1);
  EXPECT_EQ(p.Count("'Phase margin 100.3 degrees'"), 0);
  // A column that starts past the edge has no room at all.
  EXPECT_EQ(p.Count("'k'"), 0);
  Panel wide;
  wide.w.Begin(ElementCode::PanelLabel);
  wide.w.Text("Phase margin 100.3 degrees");
  wide.w.End();
  wide.Draw();
  EXPECT_EQ(wide.Count("'Phase margin 100.3 degrees' align=1"), 1);
}

TEST(ControlPanelTest, VerticalPanelDrawsOnlySliders) {
  Panel p;
  p.w.Begin(ElementCode::VerticalControls);
  p.w.Num(1);
  p.w.End();
  p.w.Begin(ElementCode::PanelLabel);
  p.w.Text("hidden");
  p.w.End();
  p.Buttons(ElementCode::PushButtons, 0, "\tgone");
  const int64_t s = p.Slider(-1, {0.5}, "v");
  p.Draw();
  EXPECT_EQ(p.Count("'hidden'"), 0);
  EXPECT_EQ(p.Count("'gone'"), 0);
  EXPECT_EQ(p.Count("'v' align=8"), 1);
  // The slider is a column in the middle of the frame, its track up the frame.
  EXPECT_DOUBLE_EQ(p.w.d[s + 9], 300 - 4.8);
  EXPECT_DOUBLE_EQ(p.w.d[s + 8], 100);
}

TEST(ControlPanelTest, LabelsAndTabStops) {
  Panel p;
  p.w.Begin(ElementCode::TabStops);
  p.w.Nums({2, 0, 0});
  p.w.Text("xxxx\t\bxx");
  p.w.End();
  const int64_t tabs = p.w.start();
  p.w.Begin(ElementCode::PanelLabel);
  p.w.Text("a\tb\nc\n");
  p.w.End();
  p.Draw();
  EXPECT_DOUBLE_EQ(p.w.d[tabs + 5], 24);            // 4 bytes of 6 pixels
  EXPECT_DOUBLE_EQ(p.w.d[tabs + 6], 24 + 12 + 3 * 4.8);
  // Two rows centred: Y = 100 + (300 - 14) / 2 = 243.
  EXPECT_EQ(p.Count("text 100,243 'a'"), 1);
  EXPECT_EQ(p.Count("text 124,243 'b'"), 1);
  EXPECT_EQ(p.Count("text 100,257 'c'"), 1);
}

TEST(ControlPanelTest, BevelBoxesInGreyStrips) {
  RecordingOutput rec;
  DrawBevelBox(0, 70, 0, 2, true, DefaultPlotStyle(), rec.target());
  // Three rows (raised: one lower), each in strips of 64 and 6 pixels.
  ASSERT_EQ(rec.lines.size(), 6u);
  EXPECT_EQ(rec.lines[0].rfind("image 0,0 64x1", 0), 0u);
  EXPECT_EQ(rec.lines[1].rfind("image 64,0 6x1", 0), 0u);
  EXPECT_NE(rec.lines[2].find(" 250 220 220"), std::string::npos);
  rec.Clear();
  rec.output.image = nullptr;
  DrawBevelBox(0, 70, 0, 2, false, DefaultPlotStyle(), rec.target());
  ASSERT_EQ(rec.lines.size(), 2u);  // white box, then the outline
  EXPECT_NE(rec.lines[0].find("fill=#ffffffff"), std::string::npos);
}

}  // namespace
}  // namespace qel::test
