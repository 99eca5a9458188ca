// Text, math text and font elements, fontset, tab stops and the vertical
// control panel against an open list.
#include "plot/text_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel::testing {
namespace {

using TextFontsTest = PlotFixture;

std::string Bytes(const double* list, int64_t at, int64_t length) {
  return std::string(PackedText(list, at), static_cast<size_t>(length));
}

TEST_F(TextFontsTest, PanelLabel) {
  ASSERT_EQ(Run("text('abc')"), 0) << host_.err;
  EXPECT_EQ(Line(1), "57 PanelLabel id=-1 idx=-1 n=2: text='abc'");
  EXPECT_EQ(rt()->drawing.used, 11);
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
}

TEST_F(TextFontsTest, TextAtAPointIsWrappedInFontElements) {
  ASSERT_EQ(Run("text(1, 2, 'abc')"), 0) << host_.err;
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "74 FontSelect id=-1 idx=-1 n=4: size=0 flags=0 color=4278190080 name=''\n"
                       "58 PlainText id=-1 idx=-1 n=6: at [1 2 0] align=0 text='abc'\n"
                       "75 FontReset id=-1 idx=-1 n=0:\n");
  EXPECT_EQ(rt()->drawing.used, 27);
  double xmin, xmax, ymin, ymax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, nullptr, nullptr);
  EXPECT_LE(xmin, 1);
  EXPECT_GE(ymax, 2);
}

TEST_F(TextFontsTest, FontOptions) {
  ASSERT_EQ(Run("text(1, 2, 'a', Font='Serif', Bold=true, Size=14, Color='red')"), 0)
      << host_.err;
  static_assert(RgbaColor(255, 0, 0) == 4278190335u);
  EXPECT_EQ(Line(1), "74 FontSelect id=-1 idx=-1 n=4: size=14 flags=" + std::to_string(kFontBold) +
                         " color=4278190335 name='Serif'");
  OpenList(1000, 0);
  ASSERT_EQ(Run("f = fontset(Italic=true, Underline=true); text(1, 2, 'a', f)"), 0)
      << host_.err;
  EXPECT_EQ(Decoder().At(Element(1), kFontFlagsAt), kFontItalic | kFontUnderline);
  EXPECT_EQ(Run("f = fontset(Weight=3)"), 108);
}

TEST_F(TextFontsTest, AlignmentAndArgumentForms) {
  struct Case {
    const char* source;
    int rc;
    double code;       // of the text element, 0 for none
    double alignment;
  };
  const Case cases[] = {
      {"text(1, 2, 'abc', 'rt')", 0, 58, 6},
      {"text(1, 2, 'abc', 'C')", 0, 58, 0},
      {"text(1, 2, 'abc', 'Lb')", 0, 58, 9},
      {"text(1, 2, 'abc', 'x')", 45, 0, 0},
      {"text(1, 2, 'abc', 'lrt')", 45, 0, 0},
      {"text(1, 2, 'abc', 7)", 45, 0, 0},
      {"text(1, 2, 3, 'abc')", 0, 60, 0},
      {"text(1, 2, 3, 'abc', 'l')", 124, 0, 0},
      {"text(1, 2)", 45, 0, 0},
      {"text('a', 'b')", 45, 0, 0},
      {"text(1, 2, 'a', 'b', 'c', 'd')", 124, 0, 0},
      {"text([1 2], 2, 'a')", 104, 0, 0},
      {"text(3)", 45, 0, 0},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    EXPECT_EQ(Run(c.source), c.rc) << c.source << host_.err;
    if (c.rc != 0) {
      EXPECT_EQ(rt()->drawing.used, 0) << c.source;
      continue;
    }
    // The text element follows the font element.
    const ElementHeader e = Element(2);
    EXPECT_EQ(e.start, 13) << c.source;
    EXPECT_EQ(e.code, c.code) << c.source;
    EXPECT_EQ(Decoder().At(e, kTextAlignmentAt), c.alignment) << c.source;
    EXPECT_EQ(Decoder().At(e, kTextPointAt + 2), c.code == 60 ? 3 : 0) << c.source;
  }
  OpenList(1000, 0);
  ASSERT_EQ(Run("text(1, 2, 3, 'abc')"), 0);
  EXPECT_TRUE(IsSubplot3D(scale()));
}

TEST_F(TextFontsTest, MathKeepsMathMLAndConvertsTeX) {
  ASSERT_EQ(Run("math(0, 0, '<math><mi>x</mi></math>')"), 0) << host_.err;
  EXPECT_EQ(Line(1), "59 MathText id=-1 idx=-1 n=11: at [0 0 0] align=0 size=0 color=4278190080 "
                     "debug=0 text='<math><mi>x</mi></math>'");
  EXPECT_EQ(rt()->drawing.used, 5 + 4 + 11);
  OpenList(1000, 0);
  ASSERT_EQ(Run("math(0, 0, '  $x^2$', debug=true)"), 0) << host_.err;
  const ElementHeader e = Element(1);
  EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::MathText));
  EXPECT_EQ(Decoder().At(e, kMathDebugAt), 1);
  const std::string mathml =
      Bytes(list(), e.start + kMathTextLengthAt + 1,
            static_cast<int64_t>(Decoder().At(e, kMathTextLengthAt)));
  EXPECT_NE(mathml.find("<msup>"), std::string::npos) << mathml;
  EXPECT_EQ(mathml.find('$'), std::string::npos) << mathml;
  OpenList(1000, 0);
  ASSERT_EQ(Run("math(1, 2, 3, 'x', Size=12)"), 0) << host_.err;
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::MathText3D));
  EXPECT_EQ(Decoder().At(Element(1), kMathSizeAt), 12);
}

// An emoji in a figure's TeX formula was two surrogates, each written as
// three bytes that the renderer drew as U+FFFD: the MathML holds its four.
TEST_F(TextFontsTest, CharacterBeyondFFFFInATeXFormulaIsKept) {
  ASSERT_EQ(Run("math(0, 0, '$\U0001F600 + x$')"), 0) << host_.err;
  const ElementHeader e = Element(1);
  const std::string mathml =
      Bytes(list(), e.start + kMathTextLengthAt + 1,
            static_cast<int64_t>(Decoder().At(e, kMathTextLengthAt)));
  EXPECT_EQ(mathml, "<math><mi>\U0001F600</mi><mo>+</mo><mi>x</mi></math>");
}

// A TeX command outside the converter's table failed the whole draw
// handler with "Cannot convert TeX to MathML", and the subplot stayed
// empty. Only the formula fails now: its element shows the cause and its
// place in red where the formula would stand, the error stream says the
// same in a sentence, and the drawing goes on. The red text was that
// sentence, which a small frame cut before the command's name ("Undefined
// TeX command \f"): it is now brief, the command first.
TEST_F(TextFontsTest, UnknownTeXCommandFailedTheWholeDrawHandler) {
  const struct {
    const char* source;
    const char* shown;    // the MathML text
    const char* failure;  // as written
  } cases[] = {
      {"math(0, 0, '$a + \\\\frac{x$')", "\\frac undefined at char 6",
       "Undefined TeX command \\frac at character 6"},
      {"math(0, 0, '$x \\\\< y$', Size=20)", "\\&lt; undefined at char 4",
       "Undefined TeX command \\< at character 4"},
      {"math(0, 0, '$\\\\sqrt{x}$', 'l')", "\\sqrt undefined at char 2",
       "Undefined TeX command \\sqrt at character 2"},
      {"math(0, 0, '$x^{2$')", "Unexpected math token at char 6",
       "Unexpected math token at character 6"},
      {"math(0, 0, '$x')", "Missing closing $ at the end", "Missing closing $ at the end of the text"},
  };
  for (const auto& c : cases) {
    OpenList(1000, 0);
    host_.err.clear();
    ASSERT_EQ(Run(std::string("plot(1, 2); ") + c.source + "; plot(3, 4)"), 0) << c.source;
    const ElementHeader e = Element(2);
    ASSERT_EQ(e.code, static_cast<int32_t>(ElementCode::MathText)) << c.source;
    EXPECT_EQ(Bytes(list(), e.start + kMathTextLengthAt + 1,
                    static_cast<int64_t>(Decoder().At(e, kMathTextLengthAt))),
              std::string("<math><merror><mtext>") + c.shown + "</mtext></merror></math>");
    EXPECT_EQ(Element(3).code, static_cast<int32_t>(ElementCode::Polyline)) << c.source;
    EXPECT_EQ(host_.err, std::string("math: ") + c.failure + "\n") << c.source;
  }
  // latex2mathml, which gives the text itself, fails with the identifier
  // and the same words.
  EXPECT_EQ(Output("try; latex2mathml('$\\\\frac{x$'); catch e; disp(e.identifier); "
                   "disp(e.message); end"),
            "tex:convert\nUndefined TeX command \\frac at character 2\n");
}

// A text too long for the free data-stack space failed with "Wrong type": the
// overflow of its conversion made the call try the position argument as
// the text of a 3-D element. The overflow is its own code now, which the
// host mends by growing the memory; so is a converter out of room.
TEST_F(TextFontsTest, LongTextIsADataOverflowNotAWrongType) {
  // A text whose copy as an argument fits the free space (two bytes a
  // character) but whose conversion to bytes beside it does not.
  int32_t freeBytes = 0;
  Cell* freeStart = nullptr;
  GetFreeDataSpace(ctx(), &freeBytes, &freeStart);
  const std::string n = std::to_string(freeBytes / 5 * 2);
  EXPECT_EQ(Run("t = repmat('a', 1, " + n + "); text(1, 2, t)"), kDataOverflow);
  // A formula that the converter has no room for.
  EXPECT_EQ(Run("t = ['$', repmat('x', 1, 1e5), '$']; math(1, 2, t)"), kDataOverflow);
  EXPECT_EQ(rt()->drawing.used, 0);
  ASSERT_EQ(Run("text(1, 2, 3, 'abc')"), 0) << host_.err;
  EXPECT_EQ(Element(2).start, 13);
  EXPECT_EQ(Element(2).code, static_cast<int32_t>(ElementCode::PlainText3D));
}

// text, math and settabs converted their text argument to bytes in place
// before they asked for the rest of their room (a formula's conversion,
// the list's elements): a call stopped there for growth found bytes where
// its text had been when it ran again, and failed with "Wrong type".
TEST_F(TextFontsTest, CallStoppedForGrowthRunsAgainOnItsTextAsItCame) {
  struct Case {
    const char* source;
    int32_t capacity;  // of the open list
    int code;          // of both runs
  };
  const Case cases[] = {
      {"t = ['$', repmat('x', 1, 1e5), '$']; math(1, 2, t)", 1000, kDataOverflow},
      {"t = repmat('a', 1, 5000); math(1, 2, t)", 100, kErrPlotOverflow},
      {"t = repmat('a', 1, 5000); text(1, 2, t)", 100, kErrPlotOverflow},
      {"t = repmat('b', 1, 3000); text(1, 2, 3, t, Font='Serif', Size=9)", 100, kErrPlotOverflow},
      {"t = repmat('c', 1, 4000); text(t)", 100, kErrPlotOverflow},
      {"t = repmat(['ab' 9], 1, 2000); settabs(t)", 100, kErrPlotOverflow},
  };
  for (const Case& c : cases) {
    OpenList(c.capacity, 0);
    EXPECT_EQ(RunStoppedAndAgain(c.source), std::make_pair(c.code, c.code)) << c.source;
  }
}

// A text too long for the list used to leave its font element counted; the
// list goes back to where the call found it.
TEST_F(TextFontsTest, FailedTextRollsBackItsFontElement) {
  OpenList(40, 0);
  EXPECT_EQ(Run("text(1, 2, repmat('a', 1, 200))"), 10001);
  EXPECT_EQ(rt()->drawing.used, 5);
  OpenList(40, 0);
  EXPECT_EQ(Run("text('abc')"), 0);
}

TEST_F(TextFontsTest, TabStops) {
  struct Case {
    const char* source;
    double columns;
    double length;
    const char* text;
  };
  const Case cases[] = {
      {"settabs(['a' 9 'bb' 9])", 2, 5, "a\tbb\t"},
      {"settabs(['a' 9 'bb'])", 2, 4, "a\tbb"},
      {"settabs('')", 0, 0, ""},
      {"settabs([3 0 -2 1.9])", 4, 8, "xxx\t\t\tx\t"},
  };
  for (const Case& c : cases) {
    OpenList(1000, 0);
    ASSERT_EQ(Run(c.source), 0) << c.source << host_.err;
    const int64_t cols = static_cast<int64_t>(c.columns);
    const ElementHeader e = Element(1);
    EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::TabStops)) << c.source;
    EXPECT_EQ(e.n, c.columns + 2 + (static_cast<int64_t>(c.length) + 7) / 8) << c.source;
    EXPECT_EQ(Decoder().At(e, kTabStopCountAt), c.columns) << c.source;
    EXPECT_EQ(Decoder().At(e, kTabStopsAt + cols), c.length) << c.source;
    EXPECT_EQ(Bytes(list(), e.start + kTabStopsAt + cols + 1, static_cast<int64_t>(c.length)),
              c.text)
        << c.source;
  }
  EXPECT_EQ(Run("settabs({1})"), 45);
}

TEST_F(TextFontsTest, VerticalControls) {
  ASSERT_EQ(Run("vertcontrols(1)"), 0);
  EXPECT_EQ(Decoded(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
                       "73 VerticalControls id=-1 idx=-1 n=1: 1\n");
  EXPECT_EQ(Run("vertcontrols({1})"), 46);
  // A scalar truth value only: a text or a vector appended an element once.
  OpenList(100, 0);
  EXPECT_EQ(Run("vertcontrols('yes')"), 46);
  EXPECT_EQ(Run("vertcontrols([0 1])"), 46);
  EXPECT_EQ(rt()->drawing.used, 0);
  OpenList(9, 0);
  EXPECT_EQ(Run("vertcontrols(0)"), 10001);
}

TEST_F(TextFontsTest, FontsetWorksOutsideDrawing) {
  rt()->drawing.subplot = -1;
  EXPECT_EQ(Output("f = fontset(Bold=true); disp(f.Bold); disp(isfield(f, 'Outline'))"),
            "true\nfalse\n");
  EXPECT_EQ(Run("text('a')"), 400);
}

}  // namespace
}  // namespace qel::testing
