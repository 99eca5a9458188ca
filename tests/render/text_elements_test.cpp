// Plain text, fonts and math text: placement, the MathML renderer's
// callbacks, estimates without measureText, the bump allocator and long
// math polylines.
#include "render/text_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct TextCase {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(8192);
  ListWriter w;

  TextCase() { UseSmallFontMetrics(&rec); }

  std::vector<std::string> Draw() {
    ListWriter list;
    list.Header(0);
    list.d.insert(list.d.end(), w.d.begin(), w.d.end());
    scale.plotFlags &= ~kPlotFrame;
    DrawFirstSection(list, scratch, &scale, &rec);
    // The frame's clip and its fill, the elements, then the frame's clip
    // ended and the subplot's begun and ended (no axes): a text that
    // reaches past the frame ends and begins clips of its own between.
    const size_t n = rec.lines.size();
    EXPECT_GE(n, 5u);
    if (n < 5) return {};
    EXPECT_EQ(rec.lines[n - 3], "clipEnd");
    EXPECT_EQ(rec.lines[n - 1], "clipEnd");
    return std::vector<std::string>(rec.lines.begin() + 2, rec.lines.end() - 3);
  }
  void Math(double x, double y, int alignment, double size, uint32_t colour,
            const std::string& text) {
    w.Begin(ElementCode::MathText);
    w.Nums({x, y, 0, static_cast<double>(alignment), size, static_cast<double>(colour), 0});
    w.Text(text);
    w.End();
  }
};

TEST(TextElementsTest, PlainTextAndFonts) {
  TextCase c;
  c.w.Begin(ElementCode::FontSelect);
  c.w.Nums({14, 3, static_cast<double>(RgbaColor(255, 0, 0))});
  c.w.Bytes(std::string("Arial\0", 6));
  c.w.End();
  c.w.Begin(ElementCode::PlainText);
  c.w.Nums({0.25, 0.5, 0, 1 | 8});
  c.w.Text("left bottom");
  c.w.End();
  c.w.Begin(ElementCode::FontReset);
  c.w.End();
  c.w.Begin(ElementCode::PlainText3D);
  c.w.Nums({1, 0, 7, 2});
  c.w.Text("r");
  c.w.End();
  // The "r" reaches past the frame's corner: drawn in the subplot's clip.
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{"font 'Arial' 14 flags=3 #ff0000ff",
                                                "text 200,250 'left bottom' align=9",
                                                "font default", "clipEnd",
                                                "clipBegin 0,0 550,450", "text 500,400 'r' align=2",
                                                "clipEnd", "clipBegin 100,100 500,400"}));
  // A font name without its NUL inside the element is not used.
  TextCase bad;
  bad.w.Begin(ElementCode::FontSelect);
  bad.w.Nums({14, 0, 0});
  bad.w.Bytes("Courier!");
  bad.w.End();
  EXPECT_TRUE(bad.Draw().empty());
}

TEST(TextElementsTest, MathTextDrawsThroughTheMathRenderer) {
  TextCase c;
  c.Math(0.5, 0.5, 1, 10, RgbaColor(0, 0, 255), "<math><mi>x</mi></math>");
  // The renderer measures "M" at both levels, then the run is measured and
  // drawn in Times at the formula's size, italic, with the element's
  // colour; the default font follows each run.
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{
                          "font 'Times' 10 flags=0 #0000ffff", "font default",
                          "font 'Times' 7.5 flags=0 #0000ffff", "font default",
                          "font 'Times' 10 flags=2 #0000ffff", "font default",
                          "font 'Times' 10 flags=2 #0000ffff",
                          "text 300,257 'x' align=9", "font default"}));
}

// A sum or an integral of the main text was drawn at text size, the
// integral thin and faint beside its operand. It is measured at both sizes
// (to centre it where the text-size sign stands) and drawn at 1.5 times the
// formula's size.
TEST(TextElementsTest, LargeOperatorsWereDrawnAtTextSize) {
  TextCase c;
  c.Math(0.5, 0.5, 1, 10, RgbaColor(0, 0, 0), "<math><mo>\u222B</mo></math>");
  const std::vector<std::string> lines = c.Draw();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[4], "font 'Times' 10 flags=0 #000000ff");
  EXPECT_EQ(lines[6], "font 'Times' 15 flags=0 #000000ff");
  EXPECT_EQ(lines[8], "font 'Times' 15 flags=0 #000000ff");
  EXPECT_EQ(lines[9].substr(0, 5), "text ");
}

// The red description of a formula that failed to convert is much longer
// than the formula: placed where the formula stood, centred near the
// frame's left edge, it was cut there ("eX command \sqrt at character 2").
// It is moved inside the frame, as little as it takes; a formula that
// converted keeps its place.
TEST(TextElementsTest, FailedFormulaTextWasCutAtTheFrameEdge) {
  const std::string failed = std::string(kFormulaErrorMathML) +
                             "<mtext>Undefined TeX command \\sqrt at character 2</mtext>"
                             "</merror></math>";
  struct Case {
    const char* what;
    double x;  // data x: 0 and 1 are the frame's left and right edges
    int alignment;
    std::string text;
    std::string expect;  // the start of the first text line
  };
  const Case cases[] = {
      // 252 pixels wide (the math font's measure), centred at 100 it
      // started at -26.
      {"centred at the left edge", 0, 0, failed, "text 100,"},
      {"right-aligned at the left edge", 0, 2, failed, "text 100,"},
      {"left-aligned at the right edge", 1, 1, failed, "text 248,"},
      {"inside", 0.5, 0, failed, "text 174,"},
      {"a formula keeps its place", 0, 0, "<math><mi>x</mi></math>", "text 97,"},
  };
  for (const Case& c : cases) {
    TextCase t;
    t.Math(c.x, 0.5, c.alignment, 10, RgbaColor(255, 0, 0), c.text);
    const std::vector<std::string> lines = t.Draw();
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("text ", 0) == 0;
    });
    ASSERT_NE(first, lines.end()) << c.what;
    EXPECT_EQ(first->substr(0, c.expect.size()), c.expect) << c.what << ": " << *first;
  }
}

// The text runs a drawing wrote, with their x, as the recorder writes them
// ("text X,Y 'RUN' align=A").
struct DrawnRun {
  double x = 0, y = 0;
  std::string text;
};
std::vector<DrawnRun> DrawnRuns(const std::vector<std::string>& lines) {
  std::vector<DrawnRun> runs;
  for (const std::string& line : lines) {
    if (line.rfind("text ", 0) != 0) continue;
    DrawnRun r;
    const size_t comma = line.find(',');
    const size_t quote = line.find('\'');
    r.x = std::stod(line.substr(5, comma - 5));
    r.y = std::stod(line.substr(comma + 1, quote - comma - 2));
    r.text = line.substr(quote + 1, line.rfind('\'') - quote - 1);
    runs.push_back(r);
  }
  return runs;
}

// A formula's red failure message wider than a narrow frame ran past both
// of its edges, moved as it was to start at the frame's left: "\mathbb
// undefin". It is set smaller down to the legible size, then in lines
// (the fonts here keep their width at every size): every word shows, in
// order, each line inside the frame.
TEST(TextElementsTest, FailureMessagesRanPastANarrowFrame) {
  const std::string message = "\\mathbb undefined at char 2";
  const std::string failed = std::string(kFormulaErrorMathML) + "<mtext>" + message +
                             "</mtext></merror></math>";
  struct Case {
    double left, right;  // the frame, 6 pixels a character
    size_t lines;        // the lines the message takes
  };
  const Case cases[] = {{100, 500, 1}, {100, 250, 2}, {100, 190, 3}, {100, 170, 3}};
  for (const Case& k : cases) {
    TextCase c;
    c.scale.frame[0] = k.left;
    c.scale.frame[1] = k.right;
    c.Math(0.5, 0.5, 0, 10, RgbaColor(255, 0, 0), failed);
    const std::vector<DrawnRun> runs = DrawnRuns(c.Draw());
    std::string words;
    for (const DrawnRun& r : runs) {
      EXPECT_GE(r.x, k.left) << r.text;
      EXPECT_LE(r.x + 6.0 * static_cast<double>(r.text.size()), k.right) << r.text;
      words += (words.empty() ? "" : " ") + r.text;
    }
    EXPECT_EQ(words, message) << k.right - k.left << " pixels";
    EXPECT_EQ(runs.size(), k.lines) << k.right - k.left << " pixels";
  }
}

// A formula without a size of its own is set at the subplot's size in a
// roomy frame and smaller with a smaller frame (by the geometric mean of
// its sides), never below the legible 7 pixels; one that does not fit its
// frame is set smaller still; one with its own size keeps it.
TEST(TextElementsTest, FormulasShrinkWithTheirFrame) {
  struct Case {
    const char* what;
    double width, height;  // the frame
    double size;           // the element's, 0: none
    std::string text;
    double drawn;  // the size of the formula's first font
  };
  // "M" measures 13.2 pixels: the figure font's formula is 11 pixels.
  const std::string x = "<math><mi>x</mi></math>";
  const std::string wide = "<math><mi>abcdefghijklmnopqrstuvwxyzabcdefghijklmn</mi></math>";
  const Case cases[] = {
      {"a roomy frame", 400, 300, 0, x, 11},
      {"short and wide", 600, 60, 0, x, 11},
      {"a smaller frame", 150, 150, 0, x, 9},
      {"tiny", 40, 30, 0, x, 7},
      {"its own size in a tiny frame", 40, 30, 15, x, 15},
      // 240 pixels in a frame of 230.
      {"wider than its frame", 230, 300, 0, wide, 10},
  };
  for (const Case& k : cases) {
    TextCase c;
    c.rec.metrics.lineHeight = 13.2;
    c.rec.sizedFonts = true;
    c.rec.defaultFontPixels = 11;
    c.scale.frame[1] = c.scale.frame[0] + k.width;
    c.scale.frame[3] = c.scale.frame[2] + k.height;
    c.Math(0.5, 0.5, 0, k.size, RgbaColor(0, 0, 0), k.text);
    std::string last;
    for (const std::string& line : c.Draw()) {
      if (line.rfind("font 'Times' ", 0) == 0) last = line;
    }
    ASSERT_FALSE(last.empty()) << k.what;
    EXPECT_EQ(std::stod(last.substr(13)), k.drawn) << k.what << ": " << last;
  }
}

TEST(TextElementsTest, MathTextSizeAlignmentAndEstimates) {
  // Size 0: the height of "M" divided by 1.25 (20 pixels: 16).
  TextCase c;
  c.rec.metrics.lineHeight = 20;
  c.Math(0.5, 0.5, 2, 0, RgbaColor(0, 0, 0), "<math><mn>12</mn></math>");
  const std::vector<std::string> lines = c.Draw();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "font 'Times' 16 flags=0 #000000ff");
  // Right-aligned: the 12-pixel run ends at x = 300.
  EXPECT_EQ(lines[7], "text 288,257 '12' align=9");
  // Centred with the baseline at the point, no measureText: 10 pixels per
  // byte, the run drawn left-aligned at its baseline.
  TextCase e;
  e.rec.output.measureText = nullptr;
  e.Math(0.5, 0.5, 0, 0, RgbaColor(0, 0, 0), "<math><mn>12</mn></math>");
  EXPECT_EQ(e.Draw(), (std::vector<std::string>{"font 'Times' 14 flags=0 #000000ff",
                                                "text 290,250 '12' align=1", "font default"}));
}

// An 11-pixel figure font measures "M" 13.2 high (1.1 of its 12-pixel
// line): 10.56, which the output truncates to a 10-pixel math font, a pixel
// short of the tick labels beside the formula. Sizes derived from the
// figure font are whole pixels, rounded.
TEST(TextElementsTest, MathTextWasSmallerThanTheFigureFont) {
  const struct {
    double lineHeight;
    const char* font;
  } cases[] = {
      {13.2, "font 'Times' 11 flags=0 #000000ff"},
      {16.5, "font 'Times' 13 flags=0 #000000ff"},
      {9.9, "font 'Times' 8 flags=0 #000000ff"},
  };
  for (const auto& k : cases) {
    TextCase c;
    c.rec.metrics.lineHeight = k.lineHeight;
    c.Math(0.5, 0.5, 2, 0, RgbaColor(0, 0, 0), "<math><mn>1</mn></math>");
    const std::vector<std::string> lines = c.Draw();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], k.font) << k.lineHeight;
  }
}

TEST(TextElementsTest, MeasuredBoxesFollowTheLetterClasses) {
  RecordingOutput rec;
  UseSmallFontMetrics(&rec);
  MathContext c{};
  c.size = 20;
  c.target = rec.target();
  struct Case {
    const char* text;
    int32_t level;
    double bottom, top, width;
  };
  // h 12, d -3, a 4: bottom d - a = -7, top 0.8 h + bottom.
  const Case cases[] = {
      {"ace", 0, -3.5, 0.2, 18},  // no ascenders: top 0.6 h + bottom; no descenders
      {"Ab", 0, -3.5, 2.6, 12},   // no descenders: half the bottom
      {"Ag", 0, -7, 2.6, 12},     // both kinds
      {"x", 1, -3.5, 0.2, 6},     // script level: measured at 75 %
  };
  for (const Case& k : cases) {
    rec.Clear();
    MathBoxRect box{};
    MathMeasureText(k.text, static_cast<int32_t>(std::strlen(k.text)), k.level, 0, 0, &box, &c);
    EXPECT_DOUBLE_EQ(box.bottom, k.bottom) << k.text;
    EXPECT_NEAR(box.top, k.top, 1e-12) << k.text;
    EXPECT_DOUBLE_EQ(box.width, k.width) << k.text;
    EXPECT_EQ(rec.lines[0], k.level > 0 ? "font 'Times' 15 flags=0 #00000000"
                                        : "font 'Times' 20 flags=0 #00000000")
        << k.text;
  }
}

TEST(TextElementsTest, TheAllocatorRefusesAndOtherElementsStillDraw) {
  TextCase c;
  c.scratch.resize(64);  // 512 bytes: too little for the layout
  c.Math(0.5, 0.5, 0, 10, 0, "<math><mi>x</mi></math>");
  c.w.Begin(ElementCode::PlainText);
  c.w.Nums({0.5, 0.5, 0, 0});
  c.w.Text("after");
  c.w.End();
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{"text 300,250 'after' align=0"}));
  // The allocator itself: aligned blocks until the capacity is used up.
  alignas(8) uint8_t bytes[64];
  MathContext m{};
  m.base = bytes;
  m.capacity = sizeof bytes;
  EXPECT_EQ(MathAllocate(3, &m), bytes);
  EXPECT_EQ(MathAllocate(8, &m), bytes + 8);
  EXPECT_EQ(MathAllocate(48, &m), bytes + 16);
  EXPECT_EQ(MathAllocate(1, &m), nullptr);
  EXPECT_EQ(m.used, 64u);
  // A parse error draws nothing (the runs measured before it select fonts).
  TextCase broken;
  broken.Math(0.5, 0.5, 0, 10, 0, "<math><mi>x</mo></math>");
  for (const std::string& line : broken.Draw()) EXPECT_EQ(line.compare(0, 4, "font"), 0) << line;
}

TEST(TextElementsTest, LongMathPolylinesAreDrawnInSharedPieces) {
  RecordingOutput rec;
  MathContext c{};
  c.size = 10;
  c.colour = kOpaqueBlack;
  c.target = rec.target();
  std::vector<double> xs(45), ys(45);
  for (int i = 0; i < 45; ++i) {
    xs[i] = i;
    ys[i] = i;
  }
  MathDrawLines(xs.data(), ys.data(), 45, 0, nullptr, &c);
  ASSERT_EQ(rec.lines.size(), 3u);
  // 20 + 20 + 7 points; each piece starts where the previous one ended.
  EXPECT_EQ(rec.lines[0].substr(0, 21), "polyline 0,0 1,-1 2,-");
  EXPECT_NE(rec.lines[0].find(" 19,-19 |"), std::string::npos);
  EXPECT_EQ(rec.lines[1].substr(0, 18), "polyline 19,-19 20");
  EXPECT_NE(rec.lines[1].find(" 38,-38 |"), std::string::npos);
  EXPECT_EQ(rec.lines[2],
            "polyline 38,-38 39,-39 40,-40 41,-41 42,-42 43,-43 44,-44 | ls=_ w=666660 "
            "c=#000000ff aux=3");
  // A single point is a dot of the line width; level 1000 is 1 unit wide.
  rec.Clear();
  const uint8_t red[3] = {255, 0, 0};
  MathDrawLines(xs.data() + 3, ys.data() + 3, 1, 1000, red, &c);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "ellipse 3,-3 r=0.5,0.5 | ls=  w=1000000 c=#ff0000ff "
                           "fill=#ff0000ff aux=3"}));
}

}  // namespace
}  // namespace qel::test
