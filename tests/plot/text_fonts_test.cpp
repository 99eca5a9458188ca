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
  const double expect[] = {57, -1, -1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list()[5 + i], expect[i]) << i;
  EXPECT_EQ(Bytes(list(), 10, 3), "abc");
  EXPECT_EQ(rt()->drawing.used, 11);
  EXPECT_NE(instance()->flagWord & kInstanceRepaint, 0u);
}

TEST_F(TextFontsTest, TextAtAPointIsWrappedInFontElements) {
  ASSERT_EQ(Run("text(1, 2, 'abc')"), 0) << host_.err;
  const double font[] = {74, -1, -1, 4, 0, 0, 4278190080.0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list()[5 + i], font[i]) << i;
  EXPECT_EQ(PackedText(list(), 12)[0], '\0');
  const double text[] = {58, -1, -1, 6, 1, 2, 0, 0, 3};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list()[13 + i], text[i]) << i;
  EXPECT_EQ(Bytes(list(), 22, 3), "abc");
  const double reset[] = {75, -1, -1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list()[23 + i], reset[i]) << i;
  EXPECT_EQ(rt()->drawing.used, 27);
  double xmin, xmax, ymin, ymax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, nullptr, nullptr);
  EXPECT_LE(xmin, 1);
  EXPECT_GE(ymax, 2);
}

TEST_F(TextFontsTest, FontOptions) {
  ASSERT_EQ(Run("text(1, 2, 'a', Font='Serif', Bold=true, Size=14, Color='red')"), 0)
      << host_.err;
  EXPECT_EQ(list()[5 + 3], 3 + 1);
  EXPECT_EQ(list()[5 + 4], 14);
  EXPECT_EQ(list()[5 + 5], kFontBold);
  EXPECT_EQ(list()[5 + 6], RgbaColor(255, 0, 0));
  EXPECT_STREQ(PackedText(list(), 12), "Serif");
  OpenList(1000, 0);
  ASSERT_EQ(Run("f = fontset(Italic=true, Underline=true); text(1, 2, 'a', f)"), 0)
      << host_.err;
  EXPECT_EQ(list()[5 + 5], kFontItalic | kFontUnderline);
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
    EXPECT_EQ(list()[13], c.code) << c.source;
    EXPECT_EQ(list()[13 + 4 + 3], c.alignment) << c.source;
    EXPECT_EQ(list()[13 + 4 + 2], c.code == 60 ? 3 : 0) << c.source;
  }
  OpenList(1000, 0);
  ASSERT_EQ(Run("text(1, 2, 3, 'abc')"), 0);
  EXPECT_TRUE(IsSubplot3D(scale()));
}

TEST_F(TextFontsTest, MathKeepsMathMLAndConvertsTeX) {
  ASSERT_EQ(Run("math(0, 0, '<math><mi>x</mi></math>')"), 0) << host_.err;
  const double expect[] = {59, -1, -1, 11, 0, 0, 0, 0, 0, 4278190080.0, 0, 23};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list()[5 + i], expect[i]) << i;
  EXPECT_EQ(Bytes(list(), 17, 23), "<math><mi>x</mi></math>");
  EXPECT_EQ(rt()->drawing.used, 5 + 4 + 11);
  OpenList(1000, 0);
  ASSERT_EQ(Run("math(0, 0, '  $x^2$', debug=true)"), 0) << host_.err;
  EXPECT_EQ(list()[5], 59);
  EXPECT_EQ(list()[5 + 10], 1);
  const std::string mathml = Bytes(list(), 17, static_cast<int64_t>(list()[16]));
  EXPECT_NE(mathml.find("<msup>"), std::string::npos) << mathml;
  EXPECT_EQ(mathml.find('$'), std::string::npos) << mathml;
  OpenList(1000, 0);
  ASSERT_EQ(Run("math(1, 2, 3, 'x', Size=12)"), 0) << host_.err;
  EXPECT_EQ(list()[5], 61);
  EXPECT_EQ(list()[5 + 8], 12);
}

TEST_F(TextFontsTest, MathTeXErrorsCarryTheirIdentifier) {
  EXPECT_NE(Run("math(0, 0, '$\\frac{x$')"), 0);
  EXPECT_EQ(rt()->drawing.used, 5);
  EXPECT_EQ(Output("try; math(0, 0, '$\\frac{x$'); catch e; disp(e.identifier); end"),
            "tex:convert\n");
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
  EXPECT_EQ(list()[13], 60);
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
    EXPECT_EQ(list()[5], 72) << c.source;
    EXPECT_EQ(list()[5 + 3], c.columns + 2 + (static_cast<int64_t>(c.length) + 7) / 8);
    EXPECT_EQ(list()[9], c.columns) << c.source;
    EXPECT_EQ(list()[10 + cols], c.length) << c.source;
    EXPECT_EQ(Bytes(list(), 11 + cols, static_cast<int64_t>(c.length)), c.text) << c.source;
  }
  EXPECT_EQ(Run("settabs({1})"), 45);
}

TEST_F(TextFontsTest, VerticalControls) {
  ASSERT_EQ(Run("vertcontrols(1)"), 0);
  const double expect[] = {73, -1, -1, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list()[5 + i], expect[i]);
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
