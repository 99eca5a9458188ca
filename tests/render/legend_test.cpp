// Legends: placement in the four corners, the box written back into the
// element, fitting, entry samples and entry counting.
#include "render/legend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {
namespace {

struct LegendCase {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(256);
  ListWriter w;
  int64_t legendAt = 0;

  LegendCase() { UseSmallFontMetrics(&rec); }

  // A legend element with one long style per entry.
  void Legend(const std::string& text, const std::vector<PlotStyle>& styles) {
    w.Header(0);
    legendAt = w.size();
    w.Begin(ElementCode::Legend);
    w.Nums({static_cast<double>(styles.size()), static_cast<double>(text.size()), 0, 0, 0, 0});
    for (const PlotStyle& s : styles) {
      const int64_t at = w.size();
      w.d.resize(w.d.size() + kLongStyleDoubles, 0);
      WriteElementStyle(w.d.data(), at - kStyleBlockOffset, s, false);
    }
    w.Bytes(text);
    w.End();
  }
  std::vector<std::string> Draw() {
    scale.plotFlags &= ~0x222u;  // no automatic ticks: the log holds the legend
    DrawFirstSection(w, scratch, &scale, &rec);
    std::vector<std::string> lines;
    for (size_t i = 2; i < rec.lines.size() && rec.lines[i] != "clipEnd"; ++i) {
      lines.push_back(rec.lines[i]);
    }
    return lines;
  }
  std::vector<double> Box() const {
    return std::vector<double>(w.d.begin() + legendAt + 6, w.d.begin() + legendAt + 10);
  }
};

TEST(LegendTest, TopRightLegendKeepsEightPixelsFromTheFrame) {
  LegendCase c;
  PlotStyle line = SolidStyle();
  PlotStyle marker = SolidStyle(RgbaColor(255, 0, 0));
  marker.lineStyle = 0;
  marker.marker = 'x';
  c.Legend("one\nthree\n", {line, marker});
  // Sample width 6 (half of "M"), text 30: box 12 + 6 + 30 = 48 wide,
  // 2 rows of 12 + 8 = 32 high, 8 pixels inside the top right corner; the
  // samples centred at 451, the texts 7 pixels right of them.
  EXPECT_EQ(c.Draw(), (std::vector<std::string>{
                          "polyline 444,108 492,108 492,140 444,140 444,108 | ls=_ w=0 c=#000000ff",
                          "polyline 448,118 454,118 | ls=_ w=0 c=#0000ffff",
                          "text 458,118 'one' align=1",
                          "polyline 447,126 455,134 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
                          "polyline 447,134 455,126 | ls=_ w=0 c=#000000ff fill=#ffffffff aux=3",
                          "text 458,130 'three' align=1"}));
  EXPECT_EQ(c.Box(), (std::vector<double>{468, 124, 24, 16}));
  EXPECT_TRUE(PointInBox(468, 124, 24, 16, 445, 109));
  EXPECT_FALSE(PointInBox(468, 124, 24, 16, 444, 109));
}

TEST(LegendTest, CornersAndFrameDistance) {
  struct Case {
    uint32_t corner;
    bool frame;
    std::vector<double> box;
  };
  const Case cases[] = {
      {0, true, {468, 118, 24, 10}},
      {0x40000, true, {132, 118, 24, 10}},
      {0x80000, true, {468, 382, 24, 10}},
      {0xc0000, true, {132, 382, 24, 10}},
      {0, false, {475, 111, 24, 10}},  // 1 pixel without frame
  };
  for (const Case& k : cases) {
    LegendCase c;
    c.scale.plotFlags |= k.corner;
    if (!k.frame) c.scale.plotFlags &= ~kPlotFrame;
    c.Legend("label", {SolidStyle()});
    c.Draw();
    EXPECT_EQ(c.Box(), k.box) << k.corner << " " << k.frame;
  }
}

// The lines of a drawing that draw: the polylines and texts, without the
// fonts a legend selects to measure its entries at smaller sizes.
std::vector<std::string> DrawnLines(const std::vector<std::string>& lines) {
  std::vector<std::string> drawn;
  for (const std::string& line : lines) {
    if (line.rfind("font", 0) != 0) drawn.push_back(line);
  }
  return drawn;
}

// A legend too tall or too wide for its frame was dropped without a trace.
// It now shows the entries that fit (in columns, where columns fit), a last
// row of an ellipsis standing for the rest, and texts cut to the frame's
// width with an ellipsis; only a frame without room for one such row goes
// without (its box unchanged).
TEST(LegendTest, LegendThatDidNotFitWasDroppedWithoutATrace) {
  // 12-pixel rows in a frame of 300 less 8 above and below and the box's
  // 8: 23 rows, 22 entries and the ellipsis (eight columns of 200 entries
  // would run past the frame).
  LegendCase tall;
  std::string text;
  std::vector<PlotStyle> styles;
  for (int i = 0; i < 200; ++i) {
    text += "e" + std::to_string(i) + "\n";
    styles.push_back(SolidStyle());
  }
  tall.Legend(text, styles);
  const std::vector<std::string> lines = tall.Draw();
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    if (line.rfind("text ", 0) == 0) texts.push_back(line.substr(line.find('\'')));
  }
  ASSERT_EQ(texts.size(), 23u);
  EXPECT_EQ(texts[21], "'e21' align=1");
  EXPECT_EQ(texts[22], std::string("'") + kEllipsis + "' align=1");
  const std::vector<double> box = tall.Box();
  EXPECT_LE(box[1] + box[3], 400 - 8);
  EXPECT_GE(box[1] - box[3], 100 + 8);

  // 420 pixels of text in a frame of 400: cut to the room beside the
  // sample, inside the frame.
  LegendCase wide;
  wide.Legend(std::string(70, 'w'), {SolidStyle()});
  const std::vector<std::string> cut = DrawnLines(wide.Draw());
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_NE(cut[2].find(std::string("w") + kEllipsis + "'"), std::string::npos) << cut[2];
  EXPECT_GE(wide.Box()[0] - wide.Box()[2], 100 + 8);

  // No room for a row: nothing drawn, the box kept.
  LegendCase none;
  none.scale.frame[3] = 115;  // 15 pixels high
  none.Legend("a", {SolidStyle()});
  EXPECT_TRUE(DrawnLines(none.Draw()).empty());
  EXPECT_EQ(none.Box(), (std::vector<double>{0, 0, 0, 0}));
  // The legend flag off: nothing either.
  LegendCase off;
  off.scale.plotFlags &= ~kPlotLegend;
  off.Legend("a", {SolidStyle()});
  EXPECT_TRUE(off.Draw().empty());
}

// A legend none of whose entries fit (two or three entries in the small
// frames of a grid) was drawn as a box holding an ellipsis over the data:
// a partial legend now shows at least one entry, else nothing. Entries
// that fit side by side run in columns: all show.
TEST(LegendTest, LegendOfAnEllipsisAloneWasDrawnOverTheData) {
  const struct {
    const char* what;
    double frameBottom;  // the frame runs from 100 (top) to here
    double frameRight;   // and from 100 (left) to here
    const char* text;
    int32_t entries;
    int32_t drawn;  // entries drawn
    const char* firstText;  // the first entry's text where drawn
  } cases[] = {
      // 12-pixel rows: 40 pixels leave 16 for rows, one row: in three
      // columns, and two.
      {"one row for three entries", 140, 500, "a\nb\nc", 3, 3, "a"},
      {"one row for two entries", 140, 500, "a\nb", 2, 2, "a"},
      // Two rows: two columns.
      {"two rows for three entries", 155, 500, "a\nb\nc", 3, 3, "a"},
      // Room beside the sample for the ellipsis alone: none.
      {"texts cut to the ellipsis", 400, 155, "wider\nwide", 2, 0, ""},
      // Room for a character and the ellipsis: cut entries.
      {"texts cut to a character", 400, 160, "wider\nwide", 2, 2, "w\u2026"},
  };
  for (const auto& c : cases) {
    LegendCase l;
    l.scale.frame[3] = c.frameBottom;
    l.scale.frame[1] = c.frameRight;
    l.Legend(c.text, std::vector<PlotStyle>(static_cast<size_t>(c.entries), SolidStyle()));
    const std::vector<std::string> lines = DrawnLines(l.Draw());
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
      if (line.rfind("text ", 0) == 0) {
        const size_t open = line.find('\'');
        texts.push_back(line.substr(open + 1, line.rfind('\'') - open - 1));
      }
    }
    if (c.drawn == 0) {
      EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
      EXPECT_EQ(l.Box(), (std::vector<double>{0, 0, 0, 0})) << c.what;
      continue;
    }
    ASSERT_FALSE(texts.empty()) << c.what;
    EXPECT_EQ(texts[0], c.firstText) << c.what;
    EXPECT_EQ(static_cast<int32_t>(texts.size()), c.drawn) << c.what;
  }
}

// An eight-entry legend showed six entries in a window and one in a small
// frame, and covered most of a small frame's data. Where its entries do
// not fit, they are set smaller, down to the legible size, or in columns
// before any is left out, and the box covers at most a third of its frame
// (the fonts here measure in proportion to their size).
TEST(LegendTest, EightEntriesShowedOneAndCoveredTheData) {
  struct Case {
    const char* what;
    double width, height;  // the frame
    int32_t shown;         // the entries drawn (the rest said by an ellipsis)
  };
  const Case cases[] = {
      {"a window's frame", 590, 420, 8},
      {"a grid of nine at 640 x 480", 177, 107, 8},
      {"a grid of four at 400 x 300", 160, 95, 8},
      {"wide and low", 400, 60, 8},
      {"a tiny frame", 90, 60, 2},
  };
  std::string text;
  for (const char* name : {"series one", "series two", "series three", "series four",
                           "series five", "series six", "series seven", "series eight"}) {
    text += std::string(name) + "\n";
  }
  for (const Case& k : cases) {
    LegendCase c;
    c.rec.sizedFonts = true;
    c.scale.frame[1] = c.scale.frame[0] + k.width;
    c.scale.frame[3] = c.scale.frame[2] + k.height;
    c.scale.outerRect[1] = c.scale.frame[1] + 50;
    c.scale.outerRect[3] = c.scale.frame[3] + 50;
    c.Legend(text, std::vector<PlotStyle>(8, SolidStyle()));
    const std::vector<std::string> lines = c.Draw();
    std::vector<std::string> texts;
    double size = 12;  // the default font's
    for (const std::string& line : lines) {
      if (line.rfind("font '' ", 0) == 0) size = std::stod(line.substr(8));
      if (line.rfind("text ", 0) == 0) {
        texts.push_back(line);
        EXPECT_GE(size, 7) << k.what << ": " << line;
      }
    }
    const std::vector<double> box = c.Box();
    int32_t entries = 0;
    for (const std::string& t : texts) entries += t.find(kEllipsis) == std::string::npos ? 1 : 0;
    EXPECT_EQ(entries, k.shown) << k.what;
    EXPECT_LE(4 * box[2] * box[3], k.width * k.height / 3 + 1e-9) << k.what;
    EXPECT_GE(box[0] - box[2], 100) << k.what;
    EXPECT_LE(box[0] + box[2], 100 + k.width) << k.what;
    EXPECT_GE(box[1] - box[3], 100) << k.what;
    EXPECT_LE(box[1] + box[3], 100 + k.height) << k.what;
  }
}

TEST(LegendTest, SamplesFollowTheEntryStyle) {
  LegendCase c;
  PlotStyle fill = SolidStyle();
  fill.lineStyle = 0;
  fill.flags |= kStyleFill;
  fill.fillColor = RgbaColor(0, 255, 0);
  PlotStyle nothing = SolidStyle();
  nothing.lineStyle = 0;
  c.Legend("f\nn", {fill, nothing});
  const std::vector<std::string> lines = c.Draw();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "polyline 472,115 478,115 478,121 472,121 472,115 | ls=0 w=0 c=#0000ffff "
                      "fill=#00ff00ff");
  EXPECT_EQ(lines[2], "text 482,118 'f' align=1");
  EXPECT_EQ(lines[3], "text 482,130 'n' align=1");  // only its text
}

TEST(LegendTest, EntriesAndEstimatesWithoutMeasureText) {
  EXPECT_EQ(CountLegendEntries("a\nb\n", 4), 2);
  EXPECT_EQ(CountLegendEntries("a\nb", 3), 2);
  EXPECT_EQ(CountLegendEntries("a\n\nb", 4), 3);
  EXPECT_EQ(CountLegendEntries("", 0), 0);
  // Without measureText: characters of a layout unit, the row height from
  // the frame's top margin (100 pixels here): three rows do not fit, two
  // columns of two rows do.
  RecordingOutput rec;
  rec.output.measureText = nullptr;
  SubplotScale s = TestScale();
  LegendLayout l;
  ASSERT_TRUE(LayoutLegend(s, 3, 5, "a\nb\nc", true, rec.target(), &l));
  EXPECT_EQ(l.shown, 3);
  EXPECT_EQ(l.columns, 2);
  EXPECT_EQ(l.halfHeight, (200 + 8) / 2.0);
  s.outerRect[2] = 80;  // 20 pixels per row
  ASSERT_TRUE(LayoutLegend(s, 3, 5, "a\nb\nc", true, rec.target(), &l));
  EXPECT_EQ(l.halfWidth, (12 + 8 + 8) / 2.0);
  EXPECT_EQ(l.halfHeight, (60 + 8) / 2.0);
  EXPECT_EQ(l.rowStep, 20);
  EXPECT_EQ(l.sampleWidth, 8);
  EXPECT_EQ(l.shown, 3);
}

}  // namespace
}  // namespace qel::test
