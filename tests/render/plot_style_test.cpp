// Style strings, colour names, the element style block and styled drawing
// through the recording output.
#include "render/plot_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "fuzz/recording_output.h"
#include "render/styled_polyline.h"

namespace qel::test {
namespace {

// One row of the decoding table: a style string, the zero-based style to read from it, and the
// text Styled must return, either a FormatStyle line or "error " with the code.
struct Case {
  const char* text;
  int32_t index;
  const char* expect;
};

// Decodes one style and turns the outcome into a string, so rows that fail and rows that decode
// share one table and one comparison.
std::string Styled(const char* text, int32_t index) {
  PlotStyle style = DefaultPlotStyle();
  const int rc = ParseStyleString(text, static_cast<int32_t>(std::strlen(text)), index, nullptr,
                                  &style);
  if (rc != 0) return "error " + std::to_string(rc);
  return FormatStyle(style);
}

// Folds both results into one number: the count on success, the negated error code on failure. The
// count starts at -1 so that a success which never writes it cannot pass for an empty string's 0.
int32_t Count(const char* text) {
  int32_t count = -1;
  const int rc = CountStyles(text, static_cast<int32_t>(std::strlen(text)), &count);
  return rc != 0 ? -rc : count;
}

TEST(PlotStyleTest, Defaults) {
  EXPECT_EQ(FormatStyle(DefaultPlotStyle()),
            "ls=_ w=0 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff");
}

TEST(PlotStyleTest, CountsStyles) {
  // A style joins a colour with a line or marker in either order, so 'r-o' splits into 'r-' and
  // 'o'. A doubled comma adds no empty style, but a leading one is an error. Counting checks the
  // form of h(...) yet accepts the unknown letter 'q' as a style; only decoding refuses it.
  const struct {
    const char* text;
    int32_t count;
  } cases[] = {
      {"", 0}, {"r", 1}, {"r-o", 2}, {"rb", 2}, {"-r", 1}, {"r,-", 2}, {"r-,b:", 2},
      {"q", 1}, {"h(f80)-", 1}, {"r,,-", 2}, {",r", -kUnknownOpt}, {"h(12345)", -kUnknownOpt},
      {"h12", -kUnknownOpt}, {"h(12g)", -kUnknownOpt}, {"h(123", -kUnknownOpt},
  };
  for (const auto& c : cases) EXPECT_EQ(Count(c.text), c.count) << c.text;
}

TEST(PlotStyleTest, DecodesStyles) {
  // fl is a sum of flag bits: 1 default colours, 2 thick, 4 fill, 16 from 'a', 24 from 'A', 32
  // from 't', 64 from 's'. So 'KA' gives 2 + 24 = 26 and 'f' gives 4 + 1 = 5, while 'gf' loses the
  // 1 because it names a colour. Short hex colours double each digit: f80 reads as ff8800, and the
  // fourth digit of f808 becomes the alpha 88.
  const Case cases[] = {
      // A colour alone keeps the prepared line; upper case makes it thick.
      {"r", 0, "ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"R", 0, "ls=_ w=0 mk=0 ms=0 fl=2 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      // Markers without a line; the colour goes to the marker edge only.
      {"bo", 0, "ls=0 w=0 mk=o ms=0 fl=0 aux=0 c=#000000ff fc=#000000ff me=#0000ffff mf=#ffffffff"},
      {"r-o", 0, "ls=- w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"r-o", 1, "ls=0 w=0 mk=o ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      // The second style of 'r,-' has no colour: defaultColors stays.
      {"r,-", 1, "ls=- w=0 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"<", 0, "ls=0 w=0 mk=d ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"H(00ff0080)", 0,
       "ls=_ w=0 mk=0 ms=0 fl=2 aux=0 c=#00ff0080 fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"h(f80):", 0, "ls=: w=0 mk=0 ms=0 fl=0 aux=0 c=#ff8800ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"h(f808)", 0, "ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#ff880088 fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"h(102030)", 0,
       "ls=_ w=0 mk=0 ms=0 fl=0 aux=0 c=#102030ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      // A blank draws nothing and does not apply its colour.
      {"r ", 0, "ls=0 w=0 mk=0 ms=0 fl=0 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"f", 0, "ls=0 w=0 mk=0 ms=0 fl=5 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"gf", 0, "ls=0 w=0 mk=0 ms=0 fl=4 aux=0 c=#008000ff fc=#008000ff me=#000000ff mf=#ffffffff"},
      {"Ms", 0, "ls=_ w=0 mk=0 ms=0 fl=66 aux=0 c=#ff00ffff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"yt", 0, "ls=_ w=0 mk=o ms=0 fl=32 aux=0 c=#ffff00ff fc=#000000ff me=#ffff00ff mf=#ffffffff"},
      {"a", 0, "ls=_ w=0 mk=0 ms=0 fl=16 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"KA", 0, "ls=_ w=0 mk=0 ms=0 fl=26 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"},
      // 'n' becomes solid with a thick colour.
      {"nW", 0, "ls=_ w=0 mk=0 ms=0 fl=2 aux=0 c=#ffffffff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"nw", 0, "ls=n w=0 mk=0 ms=0 fl=0 aux=0 c=#ffffffff fc=#000000ff me=#000000ff mf=#ffffffff"},
      {"q", 0, "error 108"},
      {",r", 0, "error 108"},
      {"h(12345)", 0, "error 108"},
  };
  for (const Case& c : cases) EXPECT_EQ(Styled(c.text, c.index), c.expect) << c.text << " " << c.index;
}

// The string holds two styles, so index 2 wraps to 2 mod 2 = 0 and must read the same as the
// first.
TEST(PlotStyleTest, NthStyleWrapsAroundTheCount) {
  PlotStyle third;
  ASSERT_EQ(GetNthStyle("r-o", 3, 2, nullptr, &third), 0);
  PlotStyle first;
  ASSERT_EQ(GetNthStyle("r-o", 3, 0, nullptr, &first), 0);
  EXPECT_EQ(FormatStyle(third), FormatStyle(first));
  PlotStyle base = DefaultPlotStyle();
  base.lineWidth = 5;
  PlotStyle out;
  // An empty string has no styles, so there is no count to wrap index 4 around; the base must come
  // back as the result, here recognised by its width of 5.
  ASSERT_EQ(GetNthStyle("", 0, 4, &base, &out), 0);
  EXPECT_EQ(out.lineWidth, 5);
  // The unknown letter is the second style, so the error appears when that one is asked for.
  EXPECT_EQ(GetNthStyle("rq", 2, 1, nullptr, &out), kUnknownOpt);
}

// A style string was read once per style (each style counted and decoded
// from the start of the text): a string of 30,000 styles took seconds. One
// pass now applies every style to its record; the records read are those
// the earlier reading gave, style by style, over a base with a width and a
// marker.
TEST(PlotStyleTest, OnePassReadsTheStylesOneByOneReadingGave) {
  struct Styles {
    const char* text;
    std::vector<std::string> expect;  // style by style; "error N" ends the list
  };
  // The base's width shows as w=5 in each decoded row, but its marker 'x' survives only where a
  // style is a bare colour, as in 'rgbcmy', and then the colour also goes to the marker edge. A
  // line, marker, fill or 's' replaces it. In 'r-qb' the 'b' joins the unknown 'q', so the count
  // is two and the second style fails.
  const Styles cases[] = {
      {"r-o",
       {"ls=- w=5 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=0 w=5 mk=o ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"}},
      {"b:,g--",
       {"ls=: w=5 mk=0 ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=- w=5 mk=0 ms=0 fl=0 aux=0 c=#008000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=- w=5 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"}},
      {"h(f80)sKo",
       {"ls=_ w=5 mk=0 ms=0 fl=64 aux=0 c=#ff8800ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=0 w=5 mk=o ms=0 fl=2 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"}},
      {"rgbcmy",
       {"ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#ff0000ff mf=#ffffffff",
        "ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#008000ff fc=#000000ff me=#008000ff mf=#ffffffff",
        "ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#0000ffff fc=#000000ff me=#0000ffff mf=#ffffffff",
        "ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#00ffffff fc=#000000ff me=#00ffffff mf=#ffffffff",
        "ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#ff00ffff fc=#000000ff me=#ff00ffff mf=#ffffffff",
        "ls=_ w=5 mk=x ms=0 fl=0 aux=0 c=#ffff00ff fc=#000000ff me=#ffff00ff mf=#ffffffff"}},
      {"-o:x*",
       {"ls=- w=5 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=0 w=5 mk=o ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=: w=5 mk=0 ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=0 w=5 mk=x ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "ls=0 w=5 mk=* ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff"}},
      {"Rf,gt,h(102030):",
       {"ls=0 w=5 mk=0 ms=0 fl=4 aux=0 c=#ff0000ff fc=#ff0000ff me=#000000ff mf=#ffffffff",
        "ls=_ w=5 mk=o ms=0 fl=32 aux=0 c=#008000ff fc=#000000ff me=#008000ff mf=#ffffffff",
        "ls=: w=5 mk=0 ms=0 fl=0 aux=0 c=#102030ff fc=#000000ff me=#000000ff mf=#ffffffff"}},
      {"r-qb",
       {"ls=- w=5 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff",
        "error 108"}},
  };
  // Width and marker differ from the defaults, so a reader that started from the default style
  // instead of the base would be caught.
  PlotStyle base = DefaultPlotStyle();
  base.lineWidth = 5;
  base.marker = 'x';
  for (const Styles& c : cases) {
    SCOPED_TRACE(c.text);
    const auto length = static_cast<int32_t>(std::strlen(c.text));
    int32_t count = 0;
    // Counting comes first because its result sizes the records for the single pass. It succeeds
    // for 'r-qb' too, since the bad letter is only found when decoding.
    ASSERT_EQ(CountStyles(c.text, length, &count), 0);
    // This must stop the test on a mismatch: the loop below runs to count and indexes the expected
    // list with it.
    ASSERT_EQ(static_cast<size_t>(count), c.expect.size());
    // ApplyStyleString takes no base argument; each record is filled with the base beforehand and
    // the pass changes it in place.
    std::vector<PlotStyle> styles(static_cast<size_t>(count), base);
    // The code is kept rather than asserted, because 'r-qb' is meant to fail after its first style
    // has already been written.
    const int rc = ApplyStyleString(c.text, length, styles);
    for (int32_t i = 0; i < count; ++i) {
      const std::string& want = c.expect[static_cast<size_t>(i)];
      if (want.rfind("error ", 0) == 0) {
        EXPECT_EQ("error " + std::to_string(rc), want);
        // Records from the failing style onward have no expected value, so the comparison ends
        // here.
        break;
      }
      EXPECT_EQ(FormatStyle(styles[static_cast<size_t>(i)]), want) << "style " << i;
      // One style alone reads the same.
      PlotStyle alone;
      // Asking for style 0 of 'r-qb' succeeds although a later style is bad: reading one style
      // does not report errors in those after it.
      ASSERT_EQ(GetNthStyle(c.text, length, i, &base, &alone), 0);
      EXPECT_EQ(FormatStyle(alone), want) << "style " << i;
    }
  }
  // A long string, 'r-o' 30,000 times ('r-', 'or', '-', 'or', ... '-', 'o'):
  // its styles read alone and in the one pass agree.
  std::string text;
  for (int k = 0; k < 30000; ++k) text += "r-o";
  int32_t count = 0;
  ASSERT_EQ(CountStyles(text.data(), static_cast<int32_t>(text.size()), &count), 0);
  // 'r-' first, then 29,999 pairs of 'or' and '-', then a lone 'o': 1 + 2 * 29,999 + 1 = 60,000.
  ASSERT_EQ(count, 60000);
  std::vector<PlotStyle> styles(static_cast<size_t>(count), base);
  ASSERT_EQ(ApplyStyleString(text.data(), static_cast<int32_t>(text.size()), styles), 0);
  // Samples both ends and the middle, covering each kind of style: 0 is 'r-', other even indices
  // are '-', odd ones are 'or', and 59999 is the final 'o' without a colour.
  for (int32_t i : {0, 1, 2, 3, 30001, 59998, 59999}) {
    PlotStyle alone;
    ASSERT_EQ(GetNthStyle(text.data(), static_cast<int32_t>(text.size()), i, &base, &alone), 0);
    EXPECT_EQ(FormatStyle(styles[static_cast<size_t>(i)]), FormatStyle(alone)) << "style " << i;
  }
  // In the short string 'r-o' the second style has no colour; here the next repeat's 'r' follows
  // the 'o' and joins it, so the marker edge is red and the default-colours bit is cleared.
  EXPECT_EQ(FormatStyle(styles[1]),
            "ls=0 w=5 mk=o ms=0 fl=0 aux=0 c=#000000ff fc=#000000ff me=#ff0000ff mf=#ffffffff");
}

// The length is passed separately and the whole name must match: 'dark' is only the start of
// 'darkgreen' and is refused, as is the longer word 'greenish'.
TEST(PlotStyleTest, ColorNamesIgnoreCase) {
  uint32_t color = 0;
  ASSERT_TRUE(FindColorName("Orange", 6, &color));
  EXPECT_EQ(color, RgbaColor(255, 165, 0));
  ASSERT_TRUE(FindColorName("DARKGREEN", 9, &color));
  EXPECT_EQ(color, RgbaColor(0, 64, 0));
  EXPECT_FALSE(FindColorName("dark", 4, &color));
  EXPECT_FALSE(FindColorName("greenish", 8, &color));
}

// The style block holds raw bytes in doubles; a colour whose bytes make a
// NaN pattern must survive unchanged, and bytes the format does not name are
// left as they were.
TEST(PlotStyleTest, StyleBlockRoundTripsBitExactly) {
  double list[12];
  const uint64_t filler = 0x7ff4a5a5a5a5a5a5ull;  // a signalling NaN pattern
  // Copied as bytes, since assigning the integer would convert its value to a double instead of
  // setting this bit pattern.
  for (double& d : list) std::memcpy(&d, &filler, 8);
  PlotStyle style = DefaultPlotStyle();
  // Sizes are stored in millionths; the negative width checks that the sign survives the trip
  // through a double.
  style.lineWidth = -1500000;
  style.markerSize = 2000000;
  style.lineStyle = ':';
  style.marker = '^';
  style.flags = kStyleFill | kStyleArrowEnd;
  // Set on purpose although the block has no place for it: the reader must return 0 here, which is
  // why the expected style is cleared before the comparison.
  style.auxFlags = kDerivedStroke;
  // 0xfff80001 and 0x7ff00001 in the upper half of a double set all exponent bits and make a NaN;
  // 0x01f0ff7f does so with its bytes reversed. Moving such a value as a number could alter its
  // bits.
  style.color = 0x01f0ff7f;
  style.fillColor = 0xfff80001;
  style.markerEdgeColor = 0x7ff00001;
  style.markerFaceColor = 0x00000000;
  WriteElementStyle(list, 0, style, false);
  PlotStyle back;
  ReadElementStyle(list, 0, false, nullptr, &back);
  style.auxFlags = 0;  // never stored
  // memcmp compares every byte of the struct, padding included, so a new field that leaves a gap
  // in PlotStyle could fail this check even when all fields agree.
  EXPECT_EQ(std::memcmp(&back, &style, sizeof style), 0) << FormatStyle(back);
  uint64_t bits = 0;
  std::memcpy(&bits, &list[6], 8);
  // Checked on the bits, because a NaN never compares equal, not even to itself. Only the low 32
  // bits of this double belong to the style; in list[5] below, only the low 16.
  EXPECT_EQ(bits >> 32, filler >> 32);
  std::memcpy(&bits, &list[5], 8);
  EXPECT_EQ(bits >> 16, filler >> 16);
}

TEST(PlotStyleTest, ReaderKeepsBaseColorsWhenDefaultColorsIsStored) {
  double list[12] = {};
  // The default style carries the default-colours flag, so the colour 1,2,3 written here must be
  // ignored on reading in favour of the base's 9,9,9. The line style is not a colour and is still
  // taken from the block.
  PlotStyle stored = DefaultPlotStyle();
  stored.color = RgbaColor(1, 2, 3);
  stored.lineStyle = '-';
  WriteElementStyle(list, 0, stored, true);
  PlotStyle base = DefaultPlotStyle();
  base.color = RgbaColor(9, 9, 9);
  base.marker = 'x';
  PlotStyle out;
  ReadElementStyle(list, 0, true, &base, &out);
  EXPECT_EQ(out.color, RgbaColor(9, 9, 9));
  EXPECT_EQ(out.lineStyle, '-');
  EXPECT_EQ(out.marker, 'x');  // the short form has no marker
}

TEST(PlotStyleTest, DamagedWidthIsTruncatedSafely) {
  double list[12] = {};
  WriteElementStyle(list, 0, DefaultPlotStyle(), false);
  // list[4] holds the width and list[8] the marker size. Casting NaN or 1e300 straight to int32_t
  // is undefined in C++, so the reader must map NaN to 0 and limit the large value to INT32_MAX.
  list[4] = NAN;
  list[8] = 1e300;
  PlotStyle out;
  ReadElementStyle(list, 0, false, nullptr, &out);
  EXPECT_EQ(out.lineWidth, 0);
  EXPECT_EQ(out.markerSize, INT32_MAX);
}

// Decodes the first style of a string for the drawing tests. It uses EXPECT because gtest's ASSERT
// macros return without a value and cannot be used in a function that returns one.
PlotStyle StyleOf(const char* text) {
  PlotStyle style;
  EXPECT_EQ(GetNthStyle(text, static_cast<int32_t>(std::strlen(text)), 0, nullptr, &style), 0);
  return style;
}

// The polyline is issued first, even with line style 0, and the markers follow on top of it. They
// are outlined solid in the marker edge colour, not the line colour, with a radius of 4 for the
// default size of 8.
TEST(StyledPolylineTest, CircleMarkersAtEveryPoint) {
  RecordingOutput rec;
  const double x[3] = {10, 30, 50};
  const double y[3] = {20, 40, 60};
  DrawStyledPolyline(x, y, 3, StyleOf("bo"), rec.target());
  EXPECT_EQ(rec.Text(),
            "polyline 10,20 30,40 50,60 | ls=0 w=0 c=#000000ff\n"
            "ellipse 10,20 r=4,4 | ls=_ w=0 c=#0000ffff fill=#ffffffff aux=3\n"
            "ellipse 30,40 r=4,4 | ls=_ w=0 c=#0000ffff fill=#ffffffff aux=3\n"
            "ellipse 50,60 r=4,4 | ls=_ w=0 c=#0000ffff fill=#ffffffff aux=3\n");
}

// The diamond's corners lie one radius, 4, from the centre, and the first is repeated to close it.
// With a single point no connecting polyline is issued, so the log holds the marker alone.
TEST(StyledPolylineTest, WithoutEllipseSlotCirclesBecomeDiamonds) {
  RecordingOutput rec;
  rec.KeepOnlyPolyline();
  const double x[1] = {10};
  const double y[1] = {20};
  DrawStyledPolyline(x, y, 1, StyleOf("o"), rec.target());
  EXPECT_EQ(rec.Text(), "polyline 14,20 10,24 6,20 10,16 14,20 | ls=_ w=0 c=#000000ff "
                        "fill=#ffffffff aux=3\n");
  rec.Clear();
  // '.' is a circle a fifth of the size, filled with the edge colour.
  DrawStyledPolyline(x, y, 1, StyleOf("r."), rec.target());
  EXPECT_EQ(rec.Text(), "polyline 10.8,20 10,20.8 9.2,20 10,19.2 10.8,20 | ls=_ w=0 "
                        "c=#ff0000ff fill=#ff0000ff aux=3\n");
}

TEST(StyledPolylineTest, MarkerShapes) {
  // All shapes fit a radius of 4 around 10,20. The slanted strokes of '*' and the triangles' bases
  // are offset by two thirds of it: 10 - 2.6667 = 7.3333 and 20 + 2.6667 = 22.6667.
  const struct {
    const char* style;
    const char* expect;
  } cases[] = {
      {"x", "polyline 6,16 14,24\npolyline 6,24 14,16\n"},
      {"+", "polyline 6,20 14,20\npolyline 10,16 10,24\n"},
      {"*", "polyline 7.3333,24 12.6667,16\npolyline 12.6667,24 7.3333,16\npolyline 6,20 14,20\n"},
      {"[", "polyline 6,16 6,24 14,24 14,16 6,16\n"},
      {"^", "polyline 10,16 6,22.6667 14,22.6667 10,16\n"},
      {"v", "polyline 10,24 6,17.3333 14,17.3333 10,24\n"},
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    const double x[1] = {10};
    const double y[1] = {20};
    DrawStyledPolyline(x, y, 1, StyleOf(c.style), rec.target());
    std::string shapes;
    for (const std::string& line : rec.lines) {
      // Marker strokes are told from other lines by aux=3; everything after the coordinates is cut
      // off so the table holds shapes only.
      if (line.find("aux=3") != std::string::npos) shapes += line.substr(0, line.find(" |")) + "\n";
    }
    EXPECT_EQ(shapes, c.expect) << c.style;
  }
}

TEST(StyledPolylineTest, UpwardOutputsSwapTrianglesAndMarkerDrawingOutputsDrawNone) {
  RecordingOutput rec;
  // With y growing upward, the tip of '^' must lie at the larger y to point up on the page, so it
  // gets the coordinates 'v' has on a downward output.
  rec.output.yUp = 1;
  const double x[2] = {10, 20};
  const double y[2] = {20, 20};
  DrawStyledPolyline(x, y, 1, StyleOf("^"), rec.target());
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].substr(0, 43), "polyline 10,24 6,17.3333 14,17.3333 10,24 |");
  RecordingOutput own;
  // Such an output places the markers itself: it receives just the polyline through the points,
  // with line style 0.
  own.output.drawsMarkers = 1;
  DrawStyledPolyline(x, y, 2, StyleOf("^"), own.target());
  EXPECT_EQ(own.Text(), "polyline 10,20 20,20 | ls=0 w=0 c=#000000ff\n");
}

TEST(StyledPolylineTest, MarkersSkipPointsThatAreNotFinite) {
  RecordingOutput rec;
  const double x[3] = {10, NAN, 30};
  const double y[3] = {20, 40, INFINITY};
  DrawStyledPolyline(x, y, 3, StyleOf("o"), rec.target());
  // The polyline and one circle at 10,20; the second point has a NaN x and the third an infinite
  // y, so neither gets a marker.
  EXPECT_EQ(rec.lines.size(), 2u);
}

// A printer's layout unit is three times the screen's: its markers were
// drawn 8 dots across, specks beside text three times the screen's size.
TEST(StyledPolylineTest, MarkersKeptEightDotsOnOutputsOfLargerLayoutUnits) {
  // The radius is half the marker size times layoutUnit / 8: the default 8 at unit 24 gives 4 * 3
  // = 12, and a size of 6 gives 3 * 3 = 9. '.' takes a fifth, 12 / 5 = 2.4. A unit of 0 must count
  // as a scale of 1, or the markers would vanish.
  const struct {
    const char* style;
    int32_t markerSize;  // millionths; 0 the default
    double layoutUnit;
    const char* expect;
  } cases[] = {
      {"o", 0, 8, "ellipse 100,50 r=4,4"},
      {"o", 0, 24, "ellipse 100,50 r=12,12"},
      {"o", 6000000, 24, "ellipse 100,50 r=9,9"},
      {"r.", 0, 24, "ellipse 100,50 r=2.4,2.4"},
      {"+", 0, 24, "polyline 88,50 112,50"},
      {"o", 0, 6, "ellipse 100,50 r=3,3"},  // the clipboard's unit of half a text line
      {"o", 0, 0, "ellipse 100,50 r=4,4"},  // an output without a unit draws screen pixels
  };
  for (const auto& c : cases) {
    RecordingOutput rec;
    rec.output.layoutUnitX = rec.output.layoutUnitY = c.layoutUnit;
    PlotStyle style = StyleOf(c.style);
    // A style string cannot state a marker size, so it is set on the decoded style.
    style.markerSize = c.markerSize;
    const double x[1] = {100};
    const double y[1] = {50};
    DrawStyledPolyline(x, y, 1, style, rec.target());
    ASSERT_FALSE(rec.lines.empty()) << c.style;
    EXPECT_EQ(rec.lines[0].substr(0, rec.lines[0].find(" |")), c.expect)
        << c.style << " at " << c.layoutUnit;
  }
  // Arrow heads grow alike: 36 back and 18 aside instead of 12 and 6.
  RecordingOutput rec;
  rec.output.layoutUnitX = rec.output.layoutUnitY = 24;
  DrawArrowHead(100, 50, 0, 50, StyleOf("a"), rec.target());
  EXPECT_EQ(rec.Text(), "polyline 64,68 100,50 64,32 64,68 | ls=_ w=0 c=#000000ff "
                        "fill=#ffffffff aux=3\n");
}

TEST(ArrowHeadTest, HeadReachesTwelveBackAndSixAside) {
  RecordingOutput rec;
  // The first point is the tip, the second where the arrow comes from. Pointing right, the head's
  // base lies at 100 - 12 = 88, with corners at 50 + 6 and 50 - 6.
  DrawArrowHead(100, 50, 0, 50, StyleOf("a"), rec.target());
  EXPECT_EQ(rec.Text(), "polyline 88,56 100,50 88,44 88,56 | ls=_ w=0 c=#000000ff "
                        "fill=#ffffffff aux=3\n");
  rec.Clear();
  PlotStyle open = StyleOf("a");
  // Without a face colour the head is an open stroke of three points, neither closed nor filled.
  open.flags |= kStyleNoFaceColor;
  // A set size is the reach aside, and twice it the reach back: 3 aside and 6 back, so from the
  // tip 0,0 with the tail at 0,10 the ends are 3,6 and -3,6.
  open.markerSize = 3000000;
  DrawArrowHead(0, 0, 0, 10, open, rec.target());
  EXPECT_EQ(rec.Text(), "polyline 3,6 0,0 -3,6 | ls=_ w=0 c=#000000ff aux=3\n");
  rec.Clear();
  // Equal points give no direction and NaN gives no position; both calls must draw nothing, so one
  // check of the empty log covers them.
  DrawArrowHead(5, 5, 5, 5, open, rec.target());
  DrawArrowHead(NAN, 5, 0, 5, open, rec.target());
  EXPECT_EQ(rec.Text(), "");
}

}  // namespace
}  // namespace qel::test
