// Subplots the renderer lays out itself: margins grown to hold the labels
// the axes draw, kept axes groups, short and small subplots (their rows,
// smaller text, legends, popups and formulas), axis numbers that differ and
// read their values over extreme ranges, and markers at the data's extremes.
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

// A subplot the renderer lays out itself: a width x height rectangle at
// the origin whose layout is dirty, so that the first drawing measures the
// characters (7 x 14 with the recorder's metrics) and takes the recorder's
// margins (5, 0.5, 1.5 and 1.5 characters).
struct LaidOut {
  RecordingOutput rec;
  SubplotScale scale;
  std::vector<double> scratch = std::vector<double>(4096);

  LaidOut(double width, double height, std::vector<double> x, std::vector<double> y) {
    InitSubplotScale(&scale);
    SetSubplotFrame(&scale, 0, width, 0, height);
    GrowSubplotBounds(&scale, x.data(), y.data(), nullptr, 2);
  }
  void Draw(ListWriter& w) {
    rec.Clear();
    DrawFirstSection(w, scratch, &scale, &rec);
  }
};

// Tick and axis labels that do not fit the output's margins widen them:
// every label lies inside the subplot with a character to spare on the
// left and right, and so does the frame's right edge.
TEST(DisplayListRendererTest, MarginsGrowToHoldTheLabelsTheAxesDraw) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    uint32_t scaleFlags;
    const char* yLabel;
    const char* yTicks;  // labels of a y ticks element at 0.2, 0.5, 0.8 of the range
    bool altScale;       // an alternate y axis over 1 .. 250000
  };
  const Case cases[] = {
      {"a y axis label wider than the left margin", {0, 4}, {0, 3}, 0, "height", nullptr, false},
      {"logarithmic tick labels", {0, 4}, {0.001, 1}, kScaleLogY, "", nullptr, false},
      {"long linear tick labels", {0, 4}, {-250000, 250000}, 0, "", nullptr, false},
      {"the last x label at the right edge", {-3, 0}, {0, 1}, 0, "", nullptr, false},
      {"custom y tick labels", {0, 4}, {0, 1}, 0, "", "low\nmedium\nvery high", false},
      {"an alternate y axis on the right", {0, 4}, {0, 1}, 0, "", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidOut s(400, 300, c.x, c.y);
    if (c.scaleFlags != 0) SetSubplotScaleKind(&s.scale, 1, c.scaleFlags);
    SetSubplotLabels(&s.scale, nullptr, 0, c.yLabel, static_cast<int32_t>(std::strlen(c.yLabel)),
                     nullptr, 0);
    if (c.altScale) {
      SetSubplotAltScale(&s.scale, true);
      SetSubplotAltScaleActive(&s.scale, true);
      const double ay[2] = {1, 250000};
      GrowSubplotBounds(&s.scale, nullptr, ay, nullptr, 2);
      SetSubplotAltScaleActive(&s.scale, false);
    }
    ListWriter w;
    w.Header(0);
    if (c.yTicks != nullptr) {
      w.Begin(ElementCode::Ticks);
      const double lo = c.y[0], hi = c.y[1];
      w.Nums({1, 3, lo + 0.2 * (hi - lo), lo + 0.5 * (hi - lo), lo + 0.8 * (hi - lo), 0});
      w.Text(c.yTicks);
      w.End();
    }
    s.Draw(w);
    const double room = s.scale.charWidth;
    ASSERT_EQ(room, 7);
    const std::vector<DrawnLabel> boxes = DrawnLabels(s.rec);
    ASSERT_FALSE(boxes.empty());
    for (const DrawnLabel& b : boxes) {
      EXPECT_GE(b.x0, room) << b.text;
      EXPECT_LE(b.x1, 400 - room) << b.text;
      EXPECT_GE(b.y0, 0) << b.text;
      EXPECT_LE(b.y1, 300) << b.text;
    }
    EXPECT_LE(s.scale.frame[1], 400 - room);
    // Never below the output's own margins.
    EXPECT_GE(s.scale.margins[0], 5);
    EXPECT_GE(s.scale.margins[2], 1.5);
    EXPECT_GE(s.scale.margins[3], 1.5);
  }
}

// A subplot's axes and the measuring of its margins are groups of calls
// an output may keep: a paint of the same subplot makes their calls again
// from what the output kept, measuring no label; a change of anything they
// are drawn from (the limits, the subplot's size, a label, the ticks
// elements' numbers or texts, a second y axis) makes them anew, as an
// output that keeps none draws them.
TEST(DisplayListRendererTest, KeptAxesGroupsAreMadeAgainForTheSameInputsOnly) {
  struct Case {
    const char* what;
    void (*change)(SubplotScale* scale, std::vector<double>* ticks);
  };
  const Case cases[] = {
      {"nothing", [](SubplotScale*, std::vector<double>*) {}},
      {"the x limits", [](SubplotScale* s, std::vector<double>*) {
         const double x[2] = {-7, 0};
         GrowSubplotBounds(s, x, nullptr, nullptr, 2);
       }},
      {"the subplot's width", [](SubplotScale* s, std::vector<double>*) {
         SetSubplotFrame(s, 0, 260, 0, 300);
       }},
      {"the y axis label", [](SubplotScale* s, std::vector<double>*) {
         SetSubplotLabels(s, nullptr, 0, "height", 6, nullptr, 0);
       }},
      {"a tick's place", [](SubplotScale*, std::vector<double>* t) { (*t)[3] = 0.6; }},
      {"a tick's text", [](SubplotScale*, std::vector<double>* t) { t->back() = 2; }},
      {"an alternate y axis", [](SubplotScale* s, std::vector<double>*) {
         SetSubplotAltScale(s, true);
       }},
  };
  // The section: a ticks element on y with the labels "low" and "high"
  // (the text's last double chosen by the case).
  const auto section = [](const std::vector<double>& ticks) {
    ListWriter w;
    w.Header(0);
    w.Begin(ElementCode::Ticks);
    w.Nums({ticks.begin(), ticks.end() - 1});
    w.Text(ticks.back() == 1 ? "low\nhigh" : "low\nhigher");
    w.End();
    return w;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidOut kept(400, 300, {0, 4}, {0, 1});
    LaidOut fresh(400, 300, {0, 4}, {0, 1});
    kept.rec.KeepGroups();
    std::vector<double> ticks = {1, 2, 0.25, 0.75, 0, 1};
    ListWriter first = section(ticks);
    kept.Draw(first);
    fresh.Draw(first);
    ASSERT_EQ(kept.rec.lines, fresh.rec.lines);
    EXPECT_EQ(kept.rec.replays, 0);
    c.change(&kept.scale, &ticks);
    c.change(&fresh.scale, &ticks);
    ListWriter second = section(ticks);
    kept.rec.measureCalls = 0;
    kept.Draw(second);
    fresh.Draw(second);
    EXPECT_EQ(kept.rec.lines, fresh.rec.lines);
    if (std::strcmp(c.what, "nothing") == 0) {
      EXPECT_EQ(kept.rec.replays, 2);  // the margins' measuring and the axes
      EXPECT_LE(kept.rec.measureCalls, 1);  // the text metrics' "0" at most
    } else {
      EXPECT_EQ(kept.rec.replays, 0);
    }
  }
}

// In a 5 x 5 grid of subplots with titles and axis labels at 600 x 450
// the title row, the tick-label row and the x axis label's own row took
// the whole cell: frames 5-7 pixels tall, sines drawn as flat bars, one y
// number (or none) each. A short subplot's text takes less room: its rows
// close up, the x axis label ends the tick-label row, and its text is set
// smaller down to a legible floor; every frame is three text rows tall or
// more and shows two y numbers or more.
TEST(DisplayListRendererTest, SmallSubplotsDrewFlatBars) {
  for (int grid : {5, 4, 3}) {
    for (double amplitude : {1.0, 10.0, 1e5}) {
      const double width = 600.0 / grid, height = 395.0 / grid;
      SCOPED_TRACE(std::to_string(grid) + " x " + std::to_string(grid) + ", +-" +
                   std::to_string(amplitude));
      LaidOut s(width, height, {0, 10}, {-amplitude, amplitude});
      // A face of 12 pixels, 15-pixel rows, as the screen's figure font.
      s.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
      s.rec.sizedFonts = true;
      for (int i = 0; i < 4; ++i) s.rec.output.defaultMargins[i] = (const double[]){5, 0.5, 2, 2}[i];
      SetSubplotTitle(&s.scale, "P1", 2);
      SetSubplotLabels(&s.scale, "time", 4, "value", 5, nullptr, 0);
      ListWriter w;
      w.Header(0);
      WritePolyline(w, SolidStyle(), {0, 5, 10}, {-amplitude, amplitude, 0});
      s.Draw(w);
      const double row = std::fabs(s.scale.charHeight);
      EXPECT_GE(row, 7 * 15.0 / 12);  // the floor: a 7-pixel face
      const double* f = s.scale.frame;
      EXPECT_GE(std::fabs(f[3] - f[2]), 3 * row) << "frame " << f[2] << ".." << f[3];
      int32_t yNumbers = 0;
      for (const DrawnLabel& l : DrawnLabels(s.rec)) {
        EXPECT_TRUE(l.x0 >= -0.5 && l.x1 <= width + 0.5 && l.y0 >= -0.5 && l.y1 <= height + 0.5)
            << "'" << l.text << "' at " << l.x0 << ".." << l.x1 << ", " << l.y0 << ".." << l.y1;
        const double y = (l.y0 + l.y1) / 2;
        if (l.x1 <= f[0] && y >= f[2] - 1 && y <= f[3] + 1 && l.text != "value") ++yNumbers;
      }
      EXPECT_GE(yNumbers, 2) << Joined(LinesStarting(s.rec, "text"));
    }
  }
}

// The numbers a subplot's axes drew: the x tick labels (centred below the
// frame) and the y tick labels (right-aligned left of it).
struct AxisNumbers {
  std::vector<std::string> x, y;
};
AxisNumbers DrawnNumbers(const RecordingOutput& rec) {
  AxisNumbers n;
  for (const std::string& line : LinesStarting(rec, "text ")) {
    const size_t open = line.find('\'');
    const std::string text = line.substr(open + 1, line.rfind('\'') - open - 1);
    if (text.empty() || text.find_first_not_of("0123456789.-+e") != std::string::npos) continue;
    if (line.find("align=4") != std::string::npos) n.x.push_back(text);
    if (line.find("align=2") != std::string::npos) n.y.push_back(text);
  }
  return n;
}

// Whether the texts hold at least two different numbers.
bool TwoNumbersThatDiffer(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    if (std::stod(t) != std::stod(texts.front())) return true;
  }
  return false;
}

// Axes showed one number outside the short-subplot rule: 99.999 .. 100.001
// in a 2 x 8 grid at 800 x 600 read "100" alone (its labels did not fit a
// margin that grew all or nothing), the log x axes of the control example
// in a small window "10" (two decades closer than six character widths),
// the exponentials of a 6 x 6 grid at 400 x 300 "10" (their ticks, 5.6
// pixels apart, could not hold two labels), the frames of 8 columns at 400
// x 300 no x number at all (the left margin and the x axis label took the
// row). Every axis now shows two numbers that differ: partial margins, the
// end pair of a finer step, narrow margins, the axis label giving way, and
// the title row given to a frame too short for two numbers.
TEST(DisplayListRendererTest, EveryAxisShowsTwoNumbersThatDiffer) {
  struct Case {
    const char* what;
    double width, height;  // of the subplot
    double x0, x1, y0, y1;
    uint32_t scaleFlags;
  };
  const Case cases[] = {
      {"2 x 8 at 800 x 600: a fine range far from zero", 100, 270, 0, 10, 99.999, 100.001, 0},
      {"2 x 8 at 1024 x 768", 128, 350, 0, 10, 99.999, 100.001, 0},
      {"control example at 400 x 300: log x", 100, 120, 0.05, 40, 0.01, 2, kScaleLogX | kScaleLogY},
      {"control example's phase: log x", 100, 120, 0.05, 40, -3, 0, kScaleLogX},
      {"6 x 6 at 400 x 300: an exponential", 80, 49, 0, 10, 1, 28, 0},
      {"6 x 6 at 400 x 300: a sine", 80, 49, 0, 10, -1, 1, 0},
      {"6 x 6 at 400 x 300: a large sine", 80, 49, 0, 10, -1e5, 1e5, 0},
      {"a cell 40 pixels tall", 80, 40, 0, 10, 1, 28, 0},
      {"a cell 30 pixels tall", 80, 30, 0, 10, -1, 1, 0},
      {"8 columns at 400 x 300", 50, 120, 0, 10, -1, 1, 0},
      {"8 columns at 400 x 300: a square", 50, 120, 0, 10, 0, 100, 0},
      {"8 rows of 8 at 400 x 300", 50, 30, 0, 10, -1, 1, 0},
      {"a log y axis one decade short", 120, 60, 0, 1, 1.5, 9, kScaleLogY},
      {"nano-units in a small cell", 80, 49, 0, 3e-9, -2e-9, 2e-9, 0},
      {"a wide subplot of magnitudes", 400, 300, 1, 1e6, 1e-6, 1, kScaleLogX | kScaleLogY},
  };
  for (const Case& c : cases) {
    for (const bool labels : {false, true}) {
      // On paper the subplot is laid out three times larger in dots, its text
      // a few per cent taller beside its frame than the screen's.
      for (const bool paper : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (labels ? ", with labels and a title" : "") +
                     (paper ? ", on paper" : ""));
        const double k = paper ? 3 : 1, text = paper ? 3 * 1.04 : 1;
        LaidOut s(k * c.width, k * c.height, {c.x0, c.x1}, {c.y0, c.y1});
        // A face of 12 pixels, 15-pixel rows, as the screen's figure font.
        s.rec.metrics = FakeTextMetrics{8 * text, 15 * text, -3 * text, 11 * text};
        s.rec.output.layoutUnitX = s.rec.output.layoutUnitY = 8 * k;
        s.rec.defaultFontPixels = 12 * text;
        s.rec.sizedFonts = true;
        for (int i = 0; i < 4; ++i) s.rec.output.defaultMargins[i] = kScreenMargins[i];
        if (c.scaleFlags != 0) SetSubplotScaleKind(&s.scale, 1, c.scaleFlags);
        if (labels) {
          SetSubplotTitle(&s.scale, "P1", 2);
          SetSubplotLabels(&s.scale, "time", 4, "value", 5, nullptr, 0);
        }
        ListWriter w;
        w.Header(0);
        WritePolyline(w, SolidStyle(), {c.x0, c.x1}, {c.y0, c.y1});
        s.Draw(w);
        const AxisNumbers n = DrawnNumbers(s.rec);
        EXPECT_TRUE(TwoNumbersThatDiffer(n.x)) << "x: " << Joined(n.x);
        EXPECT_TRUE(TwoNumbersThatDiffer(n.y)) << "y: " << Joined(n.y);
        for (const DrawnLabel& l : DrawnLabels(s.rec)) {
          EXPECT_TRUE(l.x0 >= -0.5 && l.x1 <= k * c.width + 0.5) << "'" << l.text << "' cut";
        }
        // No two labels touch.
        const std::vector<DrawnLabel> drawn = DrawnLabels(s.rec);
        for (size_t i = 0; i < drawn.size(); ++i) {
          for (size_t j = i + 1; j < drawn.size(); ++j) {
            EXPECT_TRUE(Apart(drawn[i], drawn[j]))
                << "'" << drawn[i].text << "' on '" << drawn[j].text << "'";
          }
        }
      }
    }
  }
}

// In a short subplot the x axis label ends the row of x tick labels, and
// the last tick label ran into it: "738300day", and the curves example's
// custom tick "10" beside its axis label "x" at 400 x 300 ("10x"). Tick
// labels now stop a character before the axis label, custom ones too, and
// where that leaves fewer than two numbers the axis label gives way.
TEST(DisplayListRendererTest, LastXTickLabelRanIntoTheXAxisLabel) {
  struct Case {
    const char* what;
    double width;
    double x0, x1;
    const char* xLabel;
    const char* ticks;  // custom x tick labels at 1, 2, 5, 10; null: automatic
  };
  const Case cases[] = {
      {"days", 300, 738000, 738300, "day", nullptr},
      {"days in a narrower subplot", 200, 738000, 738300, "day", nullptr},
      {"seconds", 250, 0, 1200, "time", nullptr},
      {"custom ticks", 400, 0.5, 10.05, "x", "1\n2\n5\n10"},
      {"custom ticks, a longer axis label", 400, 0.5, 10.05, "frequency", "1\n2\n5\n10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 80 pixels tall: a short subplot.
    LaidOut s(c.width, 80, {c.x0, c.x1}, {0, 1});
    s.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
    for (int i = 0; i < 4; ++i) s.rec.output.defaultMargins[i] = kScreenMargins[i];
    SetSubplotLabels(&s.scale, c.xLabel, static_cast<int32_t>(std::strlen(c.xLabel)), nullptr, 0,
                     nullptr, 0);
    ListWriter w;
    w.Header(0);
    if (c.ticks != nullptr) {
      w.Begin(ElementCode::Ticks);
      w.Nums({0, 4, 1, 2, 5, 10, 0});
      w.Text(c.ticks);
      w.End();
      s.scale.plotFlags &= ~(kPlotXTicks | kPlotXLabels);
    }
    s.Draw(w);
    ASSERT_TRUE(IsShortSubplot(s.scale));
    const std::vector<DrawnLabel> drawn = DrawnLabels(s.rec);
    const DrawnLabel* axisLabel = nullptr;
    std::vector<const DrawnLabel*> numbers;
    for (const DrawnLabel& l : drawn) {
      if (l.text == c.xLabel) axisLabel = &l;
      if (l.y0 > s.scale.frame[3] && l.text != c.xLabel) numbers.push_back(&l);
    }
    ASSERT_NE(axisLabel, nullptr);
    EXPECT_GE(numbers.size(), 2u);
    for (const DrawnLabel* n : numbers) {
      EXPECT_LE(n->x1, axisLabel->x0 - s.scale.charWidth + 1e-9)
          << "'" << n->text << "' ends at " << n->x1 << ", '" << c.xLabel << "' starts at "
          << axisLabel->x0;
    }
  }
}

// The labels of one axis (x or y) drawn into `rec`, with the data values
// they read (ReadLabelValues) and the data values at their pixels.
struct ReadAxis {
  std::vector<std::string> texts;
  std::vector<double> read, at;
};
ReadAxis ReadAxisLabels(const RecordingOutput& rec, const SubplotScale& s, bool x) {
  ReadAxis a;
  std::vector<DrawnLabel> labels;
  for (const DrawnLabel& l : DrawnLabels(rec)) {
    const bool below = l.y0 >= s.frame[3] - 1e-9;
    const bool left = l.x1 <= s.frame[0] + 1e-9;
    if ((x ? below : left && !below) && l.text.find_first_not_of("0123456789.-+e") ==
                                            std::string::npos) {
      labels.push_back(l);
    }
  }
  for (const DrawnLabel& l : labels) {
    a.texts.push_back(l.text);
    double vx = 0, vy = 0;
    PixelToData(&s, (l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2, &vx, &vy);
    a.at.push_back(x ? vx : vy);
  }
  if (!labels.empty()) a.read = ReadLabelValues(a.texts);
  return a;
}

// Extreme ranges and magnitudes. A log axis over more than 308 decades
// (1e-200 .. 1e200) showed an empty frame: the ratio of its limits
// overflowed. x = 1e15 + (0:100) filled a tenth of the frame (the least
// range was 1e-12 of the magnitude) and its 16-digit labels did not fit
// a small subplot. A flat line at 1e-12 lay on the "0" of -1 .. 1, one at
// 1e300 on the top edge of 0 .. 1e300 (a value beyond the empty limits'
// 1e30 left the minimum there). Now each axis shows two labels or more,
// each reading the value at its pixel, long ones as the digits that change
// ("1e15 +20 +40"), and a flat line lies in the middle of an axis whose
// label at it reads its value.
TEST(DisplayListRendererTest, ExtremeRangesReadTheirValues) {
  struct Case {
    const char* what;
    double width, height;
    std::vector<double> x, y;
    uint32_t scaleFlags;
    double flat;  // the y of a flat line, NaN for none
  };
  const Case cases[] = {
      {"log over 400 decades", 400, 300, {1e-200, 1e200}, {1e-200, 1e200},
       kScaleLogX | kScaleLogY, NAN},
      {"log over 600 decades", 400, 300, {1e-300, 1e300}, {1e-300, 1e300},
       kScaleLogX | kScaleLogY, NAN},
      {"a hundred counts at 1e15", 400, 300, {1e15, 1e15 + 100}, {-1, 1}, 0, NAN},
      {"a swing of 10 at 1e15 in a small subplot", 133, 80, {0, 100}, {1e15 - 10, 1e15 + 10}, 0,
       NAN},
      {"tera counts", 200, 150, {1e12, 1e12 + 10}, {1e12, 1e12 + 10}, 0, NAN},
      {"a flat line at 1e-12", 400, 300, {0, 10}, {1e-12, 1e-12}, 0, 1e-12},
      {"a flat line at -1e-12", 400, 300, {0, 10}, {-1e-12, -1e-12}, 0, -1e-12},
      {"a flat line at 1e300", 400, 300, {0, 10}, {1e300, 1e300}, 0, 1e300},
      {"a flat line at -1e300", 400, 300, {0, 10}, {-1e300, -1e300}, 0, -1e300},
      {"a flat line at 1e-300", 400, 300, {0, 10}, {1e-300, 1e-300}, 0, 1e-300},
      {"a flat line at 5", 400, 300, {0, 10}, {5, 5}, 0, 5},
      {"a flat line at 0.5 in a small subplot", 133, 80, {0, 10}, {0.5, 0.5}, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaidOut s(c.width, c.height, c.x, c.y);
    s.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
    s.rec.sizedFonts = true;
    for (int i = 0; i < 4; ++i) s.rec.output.defaultMargins[i] = kScreenMargins[i];
    if (c.scaleFlags != 0) SetSubplotScaleKind(&s.scale, 1, c.scaleFlags);
    ListWriter w;
    w.Header(0);
    WritePolyline(w, SolidStyle(), c.x, c.y);
    s.Draw(w);
    for (const bool x : {true, false}) {
      const ReadAxis a = ReadAxisLabels(s.rec, s.scale, x);
      const std::string where = std::string(x ? "x: " : "y: ") + Joined(a.texts);
      if (a.texts.size() < 2) {
        ADD_FAILURE() << "fewer than two labels, " << where;
        continue;
      }
      for (size_t i = 0; i < a.texts.size(); ++i) {
        const double step = std::fabs(a.at[i > 0 ? i : 1] - a.at[i > 0 ? i - 1 : 0]);
        if (x ? c.scaleFlags & kScaleLogX : c.scaleFlags & kScaleLogY) {
          EXPECT_NEAR(std::log10(a.read[i]), std::log10(a.at[i]), 0.5) << where;
        } else {
          // A y label beside the first x label stands up to a third of a
          // text height higher, clear of it.
          const double raised = x ? 0 : 6 / std::fabs(s.scale.axisScale[kMapY]);
          EXPECT_NEAR(a.read[i], a.at[i],
                      std::fmax(std::fmax(0.05 * step, raised), 1e-15 * std::fabs(a.at[i])))
              << where << ": '" << a.texts[i] << "'";
        }
      }
    }
    if (!std::isnan(c.flat)) {
      // In the middle of the frame, where a label reads the line's value.
      const double* f = s.scale.frame;
      double px = 0, py = 0;
      const double x0 = c.x[0], y0 = c.flat;
      DataToPixel(&s.scale, &x0, &y0, nullptr, 1, &px, &py, nullptr);
      EXPECT_NEAR(py, (f[2] + f[3]) / 2, 1) << "the line at " << py;
      const ReadAxis a = ReadAxisLabels(s.rec, s.scale, false);
      bool reads = false;
      for (size_t i = 0; i < a.read.size(); ++i) {
        reads = reads || std::fabs(a.read[i] - c.flat) <= 1e-9 * std::fabs(c.flat);
      }
      EXPECT_TRUE(reads) << Joined(a.texts);
    }
  }
  // The data span the frame: x = 1e15 + (0:100) takes 96 % of it.
  LaidOut wide(400, 300, {1e15, 1e15 + 100}, {-1, 1});
  double p0 = 0, p1 = 0, y = 0;
  const double ends[2] = {1e15, 1e15 + 100};
  DataToPixel(&wide.scale, &ends[0], &y, nullptr, 1, &p0, nullptr, nullptr);
  DataToPixel(&wide.scale, &ends[1], &y, nullptr, 1, &p1, nullptr, nullptr);
  EXPECT_GT(p1 - p0, 0.9 * (wide.scale.frame[1] - wide.scale.frame[0]));
}

// A short subplot sets its axes and title smaller, but its legend and its
// popup menus kept the figure's font: two legend rows of 15 pixels and a
// popup list as tall covered most of a 5 x 5 grid's small frame. They are
// now set in the subplot's text too (a panel without a plot keeps its rows
// alike, E2E.curves_panel), and a font the list chose before the legend
// comes back after it.
TEST(DisplayListRendererTest, ShortSubplotsLegendsAndPopupsKeptTheFigureFont) {
  LaidOut s(200, 95, {0, 10}, {-1, 1});
  // A face of 12 pixels, 15-pixel rows, as the screen's figure font.
  s.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
  s.rec.sizedFonts = true;
  for (int i = 0; i < 4; ++i) s.rec.output.defaultMargins[i] = (const double[]){5, 0.5, 2, 2}[i];
  SetSubplotTitle(&s.scale, "P1", 2);
  SetSubplotLabels(&s.scale, "time", 4, "value", 5, nullptr, 0);
  s.scale.plotFlags |= kPlotLegend;
  ListWriter w;
  w.Header(0);
  WritePolyline(w, SolidStyle(), {0, 5, 10}, {-1, 1, 0});
  w.Begin(ElementCode::FontSelect);
  w.Nums({13, 0, 0});
  w.Bytes(std::string("Serif\0", 6));
  w.End();
  w.Begin(ElementCode::Legend);
  w.Nums({1, 4, 0, 0, 0, 0});
  w.d.resize(w.d.size() + kLongStyleDoubles, 0);
  WriteElementStyle(w.d.data(), w.size() - kLongStyleDoubles - kStyleBlockOffset, SolidStyle(),
                    false);
  w.Bytes("sine");
  w.End();
  const int64_t legend = w.start();
  w.Begin(ElementCode::PopupMenu, 4, 0);
  const std::string items = std::string("one") + '\0' + "two" + '\0';
  w.Nums({1, 1, 2, 0, static_cast<double>(items.size()), 0, 0, 0, 0, 0});
  w.Bytes(items);
  w.End();
  const int64_t popup = w.start();
  s.Draw(w);
  ASSERT_GT(s.scale.textPixels, 0) << "the subplot is short";
  const double row = std::fabs(s.scale.charHeight);
  ASSERT_LT(row, 15);
  // Legend rows and popup items as tall as the axes' text: the legend's
  // box (its half height at +3) holds a row and a layout unit.
  const double* box = w.d.data() + legend + kLegendBoxAt;
  EXPECT_DOUBLE_EQ(2 * box[3], row + s.rec.output.layoutUnitY);
  const double* field = w.d.data() + popup + kPopupFieldAt;
  EXPECT_DOUBLE_EQ(std::fabs(field[3] - field[2]), row);
  for (const DrawnLabel& l : DrawnLabels(s.rec)) {
    if (l.text == "sine" || l.text == "one" || l.text == "two") {
      EXPECT_DOUBLE_EQ(l.y1 - l.y0, row) << l.text;
    }
  }
  // The list's font after the legend.
  size_t legendText = 0, afterLegend = 0;
  for (size_t i = 0; i < s.rec.lines.size(); ++i) {
    if (s.rec.lines[i].find("'sine'") != std::string::npos) legendText = i;
    if (legendText > 0 && afterLegend == 0 && s.rec.lines[i].rfind("font", 0) == 0) afterLegend = i;
  }
  ASSERT_GT(afterLegend, 0u);
  EXPECT_EQ(s.rec.lines[afterLegend].rfind("font 'Serif' 13", 0), 0u) << s.rec.lines[afterLegend];
}

// A formula without a size of its own kept the figure font's size in a
// short subplot whose axes' text is set smaller, and formulas a few rows
// apart overprinted each other in its small frame. It now takes the
// subplot's text size, set smaller still with the frame (SubplotMathSize,
// down to the legible 7 pixels); a formula with its own size keeps it,
// and one in a roomy subplot keeps the figure font's.
TEST(DisplayListRendererTest, FormulasKeptFullSizeInShortSubplots) {
  struct Case {
    const char* what;
    double width, height;
    double size;  // the formula's own, 0: none
    bool smaller;  // set no larger than the subplot's text size
  };
  const Case cases[] = {
      {"a short subplot", 200, 95, 0, true},
      {"its own size", 200, 95, 17, false},
      {"a roomy subplot", 600, 300, 0, false},
  };
  for (const Case& c : cases) {
    LaidOut s(c.width, c.height, {0, 10}, {-1, 1});
    s.rec.metrics = FakeTextMetrics{8, 15, -3, 11};
    s.rec.sizedFonts = true;
    ListWriter w;
    w.Header(0);
    w.Begin(ElementCode::MathText);
    w.Nums({5, 0, 0, 0, c.size, static_cast<double>(RgbaColor(0, 0, 0)), 0});
    w.Text("<math><mi>x</mi></math>");
    w.End();
    s.Draw(w);
    std::string mathFont;
    for (const std::string& line : s.rec.lines) {
      if (line.rfind("font 'Times'", 0) == 0) mathFont = line;
    }
    ASSERT_FALSE(mathFont.empty()) << c.what;
    const int drawn = std::atoi(mathFont.c_str() + std::strlen("font 'Times' "));
    if (c.smaller) {
      ASSERT_GT(s.scale.textPixels, 0) << c.what;
      EXPECT_LE(drawn, s.scale.textPixels) << c.what << ": " << mathFont;
      EXPECT_GE(drawn, 7) << c.what << ": " << mathFont;
    } else if (c.size > 0) {
      EXPECT_EQ(drawn, c.size) << c.what << ": " << mathFont;
    } else {
      // The figure font's formula, as before the frame took a part.
      EXPECT_EQ(drawn, 12) << c.what << ": " << mathFont;
    }
  }
}

// Markers at the data's extremes were cut in half by the frame of a small
// subplot, whose 2% data margin is narrower than half a marker, and a
// polar plot's outer circle lay on the frame's line. Automatic limits now
// keep half a marker and its outline (a polar plot's curve and a pixel)
// between the data's extremes and the frame; a large frame's margin is
// wide enough as it is, and limits the program or the user set are theirs.
TEST(DisplayListRendererTest, MarkersAtTheDataExtremesWereCutByTheFrame) {
  struct Case {
    const char* what;
    double width, height;
    char marker;
    bool polar, userLimits;
    double clear;  // the least room beside the extremes, in pixels
  };
  const double half = kDefaultMarkerSize / 2 + 1;
  const Case cases[] = {
      {"circles in a small subplot", 120, 90, 'o', false, false, half},
      {"squares in a small subplot", 120, 90, 's', false, false, half},
      {"polar circle in a small subplot", 100, 100, 0, true, false, 3},
      {"circles in a large subplot", 600, 400, 'o', false, false, half},
      {"limits the program set", 120, 90, 'o', false, true, 0},
      {"limits the user set", 120, 90, 'o', false, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    if (c.polar) {
      for (int k = 0; k <= 64; ++k) {
        x.push_back(std::cos(k * M_PI / 32));
        y.push_back(std::sin(k * M_PI / 32));
      }
    } else {
      x = {0, 1, 2, 3};
      y = {0, 1, 0, 1};
    }
    LaidOut s(c.width, c.height, x, y);
    GrowSubplotBounds(&s.scale, x.data(), y.data(), nullptr, static_cast<int32_t>(x.size()));
    s.scale.plotFlags &= ~kPlotMargin;
    if (c.polar) {
      s.scale.polar = 1;
      SetSubplotScaleFlags(&s.scale, kScaleEqual, kScaleEqual);
    }
    if (c.userLimits) SetSubplotLimits(&s.scale, 0, 3, 0, 1);
    if (c.userLimits && std::string(c.what).find("user") != std::string::npos) {
      for (int32_t& mode : s.scale.axisMode) mode = kAxisUser;
    }
    SubplotScale plain = s.scale;
    ListWriter w;
    w.Header(0);
    PlotStyle style = SolidStyle();
    style.marker = c.marker;
    WritePolyline(w, style, x, y);
    s.Draw(w);
    std::vector<double> px(x.size()), py(x.size());
    DataToPixel(&s.scale, x.data(), y.data(), nullptr, static_cast<int32_t>(x.size()), px.data(),
                py.data(), nullptr);
    const double* f = s.scale.frame;
    double room = INFINITY;
    for (size_t i = 0; i < x.size(); ++i) {
      room = std::fmin(room, std::fmin(px[i] - f[0], f[1] - px[i]));
      room = std::fmin(room, std::fmin(py[i] - f[2], f[3] - py[i]));
    }
    EXPECT_GE(room, c.clear - 1e-9) << c.what;
    if (c.width >= 600 || c.userLimits) {
      // The data margin alone, as before: the maps of the plain layout.
      std::copy(f, f + 4, plain.frame);
      AutoscaleSubplot(&plain, true, 0.04);
      EXPECT_DOUBLE_EQ(s.scale.axisScale[kMapX], plain.axisScale[kMapX]) << c.what;
      EXPECT_DOUBLE_EQ(s.scale.axisOffset[kMapY], plain.axisOffset[kMapY]) << c.what;
    }
  }
}

// Margins grow in half characters from the layout's own: the same figure
// always gets the same frame, and narrower labels give the room back.
TEST(DisplayListRendererTest, MarginsFollowTheLabelsFromTheLayoutsOwn) {
  LaidOut s(400, 300, {0, 4}, {0, 1});
  SetSubplotLabels(&s.scale, nullptr, 0, "amplitude", 9, nullptr, 0);
  ListWriter w;
  w.Header(0);
  s.Draw(w);
  // 'amplitude' (63 pixels) right-aligned half a character left of the
  // frame, a character from the subplot's edge: 10.5 characters.
  EXPECT_EQ(s.scale.margins[0], 10.5);
  EXPECT_EQ(s.scale.frame[0], 73.5);
  const std::vector<std::string> first = s.rec.lines;
  s.Draw(w);
  EXPECT_EQ(s.rec.lines, first);
  SetSubplotLabels(&s.scale, nullptr, 0, "a", 1, nullptr, 0);
  s.Draw(w);
  EXPECT_EQ(s.scale.margins[0], 5);
  EXPECT_EQ(s.scale.frame[0], 35);
  // A new layout takes the output's margins as its own.
  SetSubplotLabels(&s.scale, nullptr, 0, "amplitude", 9, nullptr, 0);
  s.Draw(w);
  s.rec.output.defaultMargins[0] = 12;
  MarkSubplotLayoutDirty(&s.scale);
  s.Draw(w);
  EXPECT_EQ(s.scale.margins[0], 12);
  EXPECT_EQ(s.scale.frame[0], 84);
}

// What the margins leave alone: a subplot too small for its labels keeps
// half its width for the plot; without the margin flag, in 3-D and without
// a frame the output's margins hold.
TEST(DisplayListRendererTest, MarginsStayWithinHalfTheSubplotAndOnlyAroundShownAxes) {
  LaidOut narrow(120, 300, {0, 1}, {0, 1});
  SetSubplotLabels(&narrow.scale, nullptr, 0, "velocity", 8, nullptr, 0);
  ListWriter w;
  w.Header(0);
  narrow.Draw(w);
  EXPECT_LE((narrow.scale.margins[0] + narrow.scale.margins[1]) * 7, 60);
  EXPECT_GT(narrow.scale.frame[1], narrow.scale.frame[0]);

  auto untouched = [&](const char* what, auto prepare) {
    SCOPED_TRACE(what);
    LaidOut s(400, 300, {0, 4}, {0, 1});
    SetSubplotLabels(&s.scale, nullptr, 0, "velocity", 8, nullptr, 0);
    prepare(&s.scale);
    s.Draw(w);
    EXPECT_EQ(s.scale.margins[0], 5);
    EXPECT_EQ(s.scale.margins[1], 0.5);
  };
  untouched("no margin flag", [](SubplotScale* s) { s->plotFlags &= ~kPlotMargin; });
  untouched("no frame", [](SubplotScale* s) { s->plotFlags &= ~kPlotFrame; });
  untouched("3-D", [](SubplotScale* s) { SetSubplot3D(s, true); });
}

}  // namespace
}  // namespace qel::test
