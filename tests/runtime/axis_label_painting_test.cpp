// Tick labels of whole figures as the figure's paint lays them out: grids
// of subplots that differ, painted through a recorder, every label reading
// the value of the place it stands at.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "runtime/figure_painting.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/example_files.h"
#include "fuzz/recording_output.h"

namespace qel::testing {
namespace {

// An application of `cells` subplots in a grid of `rows` rows, subplot k
// drawn by draw(k) (the body of the draw function, `cell` its number).
std::string GridApplication(int rows, int columns, const std::string& body) {
  std::string names;
  for (int k = 0; k < rows * columns; ++k) {
    if (k > 0) names += k % columns == 0 ? "\\n" : "\\t";
    names += "P" + std::to_string(k + 1);
  }
  std::string text = "title \"Labels\"\ninit subplots(sprintf('" + names +
                     "'))\nfunctions {@\nfunction drawOne(cell)\n" + body + "\n@}\n";
  for (int k = 0; k < rows * columns; ++k) {
    text += "figure \"P" + std::to_string(k + 1) + "\"\ndraw drawOne(" + std::to_string(k + 1) +
            ")\n";
  }
  return text;
}

// One text the recorder saw: place, text and alignment.
struct RecordedText {
  double x, y;
  std::string text;
  int alignment;
};

std::vector<RecordedText> TextsOf(const std::vector<std::string>& lines) {
  std::vector<RecordedText> texts;
  for (const std::string& line : lines) {
    if (line.rfind("text ", 0) != 0) continue;
    const size_t comma = line.find(',');
    const size_t quote = line.find(" '");
    const size_t end = line.rfind("' align=");
    if (comma == std::string::npos || quote == std::string::npos || end == std::string::npos) {
      continue;
    }
    texts.push_back({std::strtod(line.c_str() + 5, nullptr),
                     std::strtod(line.c_str() + comma + 1, nullptr),
                     line.substr(quote + 2, end - quote - 2),
                     std::atoi(line.c_str() + end + 8)});
  }
  return texts;
}

// The two-point polylines the recorder saw (ticks among them): x0, y0, x1, y1.
std::vector<std::array<double, 4>> SegmentsOf(const std::vector<std::string>& lines) {
  std::vector<std::array<double, 4>> segments;
  for (const std::string& line : lines) {
    if (line.rfind("polyline ", 0) != 0) continue;
    std::array<double, 4> v{};
    const char* p = line.c_str() + 9;
    int read = 0;
    for (; read < 4; ++read) {
      char* end = nullptr;
      v[read] = std::strtod(p, &end);
      if (end == p) break;
      p = end + 1;  // past ',' or ' '
    }
    if (read == 4 && std::string(p - 1).rfind(" | ", 0) == 0) segments.push_back(v);
  }
  return segments;
}

// Whether the whole text reads as a number; *v its value.
bool ReadNumber(const std::string& text, double* v) {
  if (text.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

class AxisLabelPaintingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Create(), 0); }
  RuntimeHeader* rt() { return host_.rt(); }

  void Load(const std::string& text) {
    text_ = text;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "labels.zv", .sourceName = "labels.zv",
                                                  .text = text_.data(),
                                                  .length = static_cast<int32_t>(text_.size())},
                                  &id_, nullptr, nullptr),
              0)
        << host_.err;
  }

  // Sizes the figure, draws it and paints it through a recorder: on paper
  // as the shell prints, the figure at its window's shape made `paper`
  // times larger with its text, ticks and layout units.
  std::vector<std::string> Paint(int width, int height, double paper = 0,
                                 AxesMemoUse memo = AxesMemoUse::kWithAxesMemo) {
    test::RecordingOutput rec;
    const double k = paper > 0 ? paper : 1;
    rec.output.layoutUnitX = rec.output.layoutUnitY = k * kScreenLayoutUnit;
    rec.metrics.charWidth *= k;
    rec.metrics.lineHeight *= k;
    rec.metrics.ascent *= k;
    rec.metrics.descent *= k;
    SetGraphicsOutput(rt(), &rec.output);
    SetDrawingContext(rt(), rec.user());
    // Drawn twice: a draw handler may sample its curves for the frames of
    // the layout before (an adaptive plot).
    for (int drawn = 0; drawn < 2; ++drawn) {
      ResetSubplotScales(rt(), id_);
      RunResizeHandler(&host_.runtime, id_, 0, k * width, 0, k * height);
      EXPECT_EQ(RedrawInstance(&host_.runtime, id_), 0) << host_.err;
    }
    // The second of two paints: a paint after the first draws its long
    // curves from what the first kept of them.
    for (int k = 0; k < 2; ++k) {
      ResetSubplotScales(rt(), id_);
      rec.Clear();
      if (paper > 0) {
        DrawInstanceFiguresOnPaper(rt(), id_, memo);
      } else {
        DrawInstanceFigures(rt(), id_, memo);
      }
    }
    SetGraphicsOutput(rt(), nullptr);
    SetDrawingContext(rt(), nullptr);
    return rec.lines;
  }

  // Every x tick label (centred under the frame) and y tick label (beside
  // it) of each subplot reads the value of the place it stands at: a plain
  // number its own, a difference ("+50") the anchor's plus itself.
  void ExpectLabelsReadTheirPlaces(const std::vector<std::string>& lines,
                                   const std::string& where) {
    const InstanceRecord* r = FindInstance(rt(), id_);
    ASSERT_NE(r, nullptr);
    const std::vector<RecordedText> texts = TextsOf(lines);
    const auto segments = SegmentsOf(lines);
    for (int32_t k = 0; k < r->gridRows * r->gridCols; ++k) {
      const SubplotScale& s = r->subplots[k].scale;
      if (s.is3D) continue;
      const std::string in = where + ", subplot " + std::to_string(k + 1);
      auto inside = [&](const RecordedText& t) {
        return t.x >= std::fmin(s.outerRect[0], s.outerRect[1]) - 1 &&
               t.x <= std::fmax(s.outerRect[0], s.outerRect[1]) + 1 &&
               t.y >= std::fmin(s.outerRect[2], s.outerRect[3]) - 1 &&
               t.y <= std::fmax(s.outerRect[2], s.outerRect[3]) + 1;
      };
      const double ch = std::fabs(s.charHeight);
      const double xRow = s.frame[3] + 0.15 * s.charHeight;
      for (const bool xAxis : {true, false}) {
        std::vector<const RecordedText*> labels;
        for (const RecordedText& t : texts) {
          if (!inside(t)) continue;
          const bool onX = t.alignment == kTextTop && std::fabs(t.y - xRow) < 1e-3;
          const bool onY = t.alignment == kTextRight && std::fabs(t.x - (s.frame[0] - 0.5 * s.charWidth)) < 1e-3;
          if (xAxis ? onX : onY) labels.push_back(&t);
        }
        // The anchor of differences: the plain number among them, or the
        // axis's offset, a plain number elsewhere in the subplot.
        double anchor = NAN;
        bool differences = false;
        for (const RecordedText* t : labels) {
          double v;
          if (t->text[0] == '+') differences = true;
          if (t->text[0] != '+' && t->text[0] != '-' && ReadNumber(t->text, &v)) anchor = v;
        }
        if (differences && std::isnan(anchor)) {
          for (const RecordedText& t : texts) {
            double v;
            if (inside(t) && t.text[0] != '+' && t.text[0] != '-' && ReadNumber(t.text, &v) &&
                std::fabs(v) >= 1e4) {
              anchor = v;
            }
          }
          EXPECT_FALSE(std::isnan(anchor)) << in << ": differences on " << (xAxis ? "x" : "y")
                                           << " without their anchor";
          if (std::isnan(anchor)) continue;
        }
        for (const RecordedText* t : labels) {
          double v;
          if (!ReadNumber(t->text, &v)) continue;
          const bool difference = differences && (t->text[0] == '+' || t->text[0] == '-');
          if (difference) v += anchor;
          double px = 0, py = 0;
          const double at = xAxis ? t->x : t->y;
          if (xAxis) {
            DataToPixel(&s, &v, nullptr, nullptr, 1, &px, nullptr, nullptr);
          } else {
            DataToPixel(&s, nullptr, &v, nullptr, 1, nullptr, &py, nullptr);
          }
          const double should = xAxis ? px : py;
          // A y label near the x row may stand raised by up to a text
          // height above its place.
          const double off = should - at;
          const bool raised = !xAxis && off * (s.frame[3] > s.frame[2] ? 1 : -1) > 0 &&
                              std::fabs(off) <= ch + 1e-3;
          EXPECT_TRUE(std::fabs(off) < 2e-3 || raised)
              << in << ": '" << t->text << "' stands at the place of "
              << (xAxis ? "x" : "y") << " pixel " << at << ", its value's is " << should;
          // A label beside a tick reads as that tick's: one stands at its
          // own value where another stands within kBeside pixels (ticks:
          // from the bottom edge up on x, from the left edge across on y).
          constexpr double kBeside = 3;
          bool ticked = false, beside = false;
          for (const auto& g : segments) {
            const bool atEdge = xAxis ? std::fabs(g[1] - s.frame[3]) < 2e-3 && g[0] == g[2]
                                      : std::fabs(g[0] - s.frame[0]) < 2e-3 && g[1] == g[3];
            if (!atEdge) continue;
            const double apart = std::fabs((xAxis ? g[0] : g[1]) - should);
            ticked = ticked || apart < 2e-3;
            beside = beside || (apart >= 2e-3 && apart < kBeside);
          }
          EXPECT_TRUE(ticked || !beside)
              << in << ": '" << t->text << "' stands beside a tick of another value on "
              << (xAxis ? "x" : "y");
        }
      }
    }
  }

  TestRuntimeHost host_{8 << 20};
  std::string text_;
  int32_t id_ = -1;
};

// Six subplots of one x range in a grid, one of them with a Unix-time y
// axis, read "-1 9" on every x axis: the ticks stood at -0.46, 9.54 ...
// In a grid of sixteen, an axis from 0 to -3950 read "80" and "-990".
TEST_F(AxisLabelPaintingTest, TickLabelsMisstatedTheirTicksInGridsOfDifferentSubplots) {
  struct Case {
    const char* what;
    int rows, columns;
    const char* body;
  };
  const Case cases[] = {
      {"six with one Unix-time axis", 2, 3,
       "s = 0:0.5:60;\nif cell == 2\n  plot(s, 1.7e9 + s);\nelse\n  plot(s, sin(s / 10) * cell);\nend"},
      {"sixteen of different ranges", 2, 8,
       "x = 0:-50:-3950;\nif cell == 3\n  plot(1:numel(x), x);\nelseif cell == 5\n"
       "  plot(0:0.5:60, 1.7e9 + (0:0.5:60));\nelse\n  plot(1:80, sin((1:80) / 10) * cell * 10);\nend"},
      {"monthly bars", 1, 2,
       "bar(1:12, (1:12) .^ 2 * cell);\nlabel('Monthly bars', 'value');"},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Load(GridApplication(c.rows, c.columns, c.body)));
    for (const auto& [w, h] : {std::pair{400, 300}, std::pair{640, 480}}) {
      ExpectLabelsReadTheirPlaces(Paint(w, h), std::string(c.what) + " at " +
                                                          std::to_string(w) + " x " +
                                                          std::to_string(h));
    }
    ExpectLabelsReadTheirPlaces(Paint(640, 480, 3.5), std::string(c.what) + " on paper");
  }
}

// Fixed limits whose ticks start off their step (13.01 .. 13.075, major
// ticks a tenth apart from 13.01) gave the small subplots of a grid at
// 300 x 200 the y label "13" beside the tick of 13.01: the label was
// written to the step's digit, not to its own.
TEST_F(AxisLabelPaintingTest, FixedLimitsInSmallSubplotsRoundedLabelsOffTheirStep) {
  ASSERT_NO_FATAL_FAILURE(Load(GridApplication(
      6, 6,
      "scale([12.3 12.4 13.01 13.075]);\n"
      "plot(12.3 + (0:0.01:0.1), 13.01 + (0:0.0065:0.065));")));
  ExpectLabelsReadTheirPlaces(Paint(300, 200), "fixed limits in 36 at 300 x 200");
}

// The peaks formula's surface on a 21 x 21 grid, as x, y and z.
const char kPeaks[] =
    "[x, y] = meshgrid(-3:0.3:3);\n"
    "z = 3 * (1 - x).^2 .* exp(-x.^2 - (y + 1).^2) - 10 * (x / 5 - x.^3 - y.^5) .* "
    "exp(-x.^2 - y.^2) - exp(-(x + 1).^2 - y.^2) / 3;\n";

// The axes' layout memo of a figure's paint changes nothing: the figures
// of the readability tables (2-D and 3-D grids, Unix time, magnitudes) and
// the gallery, painted with it and without it in windows of three sizes
// and on paper, draw the same calls.
TEST_F(AxisLabelPaintingTest, AxesMemoChangesNoCall) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<int> sides;  // square grids of these sides
  };
  const std::string peaks = kPeaks;
  const Case cases[] = {
      {"negative millions", "x = -3e6:1e5:0;\nplot(x, x.^2 / 1e6);", {1, 4}},
      {"nanoseconds", "t = (0:100) * 1e-9;\nplot(t, exp(-t / 3e-8));", {1, 4}},
      {"logarithmic", "scale('loglog');\nx = 10 .^ (0:0.1:4);\nplot(x, 1 ./ x);", {1, 4}},
      {"decibels", "scale('lindb');\nf = 1:100;\nplot(f, 1 ./ f);", {1, 3}},
      {"Unix time on y", "s = 0:60;\nplot(s, 1.7e9 + s);\nlabel('time s', 'time s');", {1, 3, 4}},
      {"Unix time on x", "s = 0:0.5:60;\nplot(1.7e9 + s, sin(s));\nlabel('time s', 'value');",
       {2, 4}},
      {"a second of Unix time", "s = 0:0.01:1;\nplot(1.7e9 + s, 1.7e9 + s);", {4}},
      {"a microsecond of Unix time", "t = 1.7e9 + (0:1e-8:1e-6);\nplot(t, t);", {3, 5}},
      {"tera counts", "t = 0:100;\nplot(1e12 + t, 1e12 + t);", {1, 3}},
      {"a hundred plus a thousandth", "plot(100 + (0:0.0001:0.001), 100 + (0:0.0001:0.001));", {4}},
      {"exponentials", "x = 0:0.1:10;\nplot(x, exp(x / 3));\nlabel('time', 'value');", {5}},
      {"cells of one grid that differ",
       "s = 0:0.5:60;\nif cell == 2\n  plot(s, 1.7e9 + s);\nelse\n  plot(s, sin(s / 10) * cell);\nend",
       {3}},
      {"helices", "t = 0:0.1:20;\nplot3(cos(t), sin(t), t / 10);", {1, 3, 4}},
      {"peaks surfaces", peaks + "surf(x, y, z);", {1, 3}},
      {"lines in 3-D", "t = 0:0.1:10;\nplot3(t, t .^ 2, sin(t));", {3}},
  };
  // textsOnly: the texts alone (the control example samples its curves
  // anew at each drawing; its texts are its axes').
  auto compare = [&](const std::string& what, bool textsOnly = false) {
    auto kept = [&](std::vector<std::string> lines) {
      if (!textsOnly) return lines;
      std::vector<std::string> texts;
      for (std::string& line : lines) {
        if (line.rfind("text ", 0) == 0) texts.push_back(std::move(line));
      }
      return texts;
    };
    for (const auto& [w, h] : {std::pair{400, 300}, std::pair{640, 480}, std::pair{1024, 768}}) {
      const std::string at = what + " at " + std::to_string(w) + " x " + std::to_string(h);
      const auto with = kept(Paint(w, h));
      const auto without = kept(Paint(w, h, 0, AxesMemoUse::kWithoutAxesMemo));
      ASSERT_EQ(with.size(), without.size()) << at;
      for (size_t i = 0; i < with.size(); ++i) ASSERT_EQ(with[i], without[i]) << at;
    }
    EXPECT_EQ(kept(Paint(640, 480, 3.5)), kept(Paint(640, 480, 3.5, AxesMemoUse::kWithoutAxesMemo)))
        << what << " on paper";
  };
  for (const Case& c : cases) {
    for (const int side : c.sides) {
      ASSERT_NO_FATAL_FAILURE(Load(GridApplication(side, side, c.body)));
      compare(std::string(c.what) + " in " + std::to_string(side * side));
    }
  }
  for (const char* name : {"point.zv", "curves.zv", "data.zv", "surface.zv", "control.zv",
                           "document.zv", "bounce.zv"}) {
    const std::string text = test::ReadExample(name);
    ASSERT_FALSE(text.empty()) << name;
    ASSERT_NO_FATAL_FAILURE(Load(text));
    compare(name, std::string(name) == "control.zv");
  }
}

// Whether a label has the form NNeK: an integer mantissa of two digits or
// more before its exponent ("15e8").
bool WholeMantissaExponent(const std::string& text) {
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const size_t from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i - from >= 2 && i < text.size() && text[i] == 'e';
}

// Ten years of Unix time read "15e8 16e8 17e8 18e8": each label written
// alone took the exponent that makes it shortest. Labels that share an
// exponent are written with one digit before the point ("1.5e9 1.6e9").
TEST_F(AxisLabelPaintingTest, TenYearsOfUnixTimeReadFifteenE8) {
  const char* bodies[] = {
      "s = 0:1e6:3e8;\nplot(1.5e9 + s, sin(s / 3e7));",
      "s = 0:1e6:3e8;\nplot(sin(s / 3e7), 1.5e9 + s);",
      "s = 0:1e6:3e8;\nplot(1.5e9 + s, 1.5e9 + s);\nlabel('time s', 'time s');",
  };
  for (const char* body : bodies) {
    for (const int side : {1, 2}) {
      ASSERT_NO_FATAL_FAILURE(Load(GridApplication(side, side, body)));
      for (const auto& [w, h] :
           {std::pair{640, 480}, std::pair{400, 300}, std::pair{1024, 768}}) {
        const std::string at = std::string(body) + " in " + std::to_string(side * side) + " at " +
                               std::to_string(w) + " x " + std::to_string(h);
        const auto lines = Paint(w, h);
        int numbers = 0;
        for (const RecordedText& t : TextsOf(lines)) {
          double v;
          numbers += ReadNumber(t.text, &v) ? 1 : 0;
          EXPECT_FALSE(WholeMantissaExponent(t.text)) << at << ": '" << t.text << "'";
        }
        EXPECT_GE(numbers, 4 * side * side) << at;
        ExpectLabelsReadTheirPlaces(lines, at);
      }
    }
  }
}

// An animated figure's frame jumped sideways by up to 12 pixels from tick
// to tick as the width of its y numbers changed ("200", "0.005", "0"):
// while an idle handler runs, the label column only grows. The widest
// frame stands where the widest numbers put it.
TEST_F(AxisLabelPaintingTest, AnimatedFrameJumpedSidewaysAsLabelsChangedWidth) {
  const std::string app = R"(title "Animated"
variable k = 0
functions {@
function drawIt(k)
  amplitudes = [200, 0.005, 1, 37.5, 0];
  a = amplitudes(mod(k, 5) + 1);
  x = 0:0.1:10;
  plot(x, a * sin(x + k / 4));
function k = step(k)
  k = k + 1;
@}
figure "Animated"
draw drawIt(k)
idle k = step(k)
)";
  for (const int side : {1, 2}) {
    std::string text = app;
    if (side == 2) {
      const size_t at = text.find("figure \"");
      text.insert(at, "init subplots(sprintf('A\\tB\\nC\\tD'))\n");
    }
    ASSERT_NO_FATAL_FAILURE(Load(text));
    (void)Paint(400, 300);
    double left = NAN;
    for (int tick = 0; tick < 40; ++tick) {
      const int rc = RunIdleHandler(&host_.runtime, id_, true);
      ASSERT_TRUE(rc == 0 || rc == kResultRepaint) << rc << host_.err;
      test::RecordingOutput rec;
      SetGraphicsOutput(rt(), &rec.output);
      SetDrawingContext(rt(), rec.user());
      DrawInstanceFigures(rt(), id_);
      SetGraphicsOutput(rt(), nullptr);
      SetDrawingContext(rt(), nullptr);
      // The label column only grows; once every amplitude was drawn
      // (five ticks) it stands.
      const double now = FindInstance(rt(), id_)->subplots[0].scale.frame[0];
      if (tick > 0) {
        EXPECT_GE(now, left) << "grid of " << side * side << ", tick " << tick;
        if (tick >= 5) {
          EXPECT_EQ(now, left) << "grid of " << side * side << ", tick " << tick;
        }
      }
      left = now;
    }
  }
}

}  // namespace
}  // namespace qel::testing
