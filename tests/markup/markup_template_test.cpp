// The template language: expressions, repetitions, list marks, line ends,
// and the wrapping of output lines.
#include "markup/markup_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "markup/markup_converter.h"

namespace qel::test {
namespace {

// Drives template expansion, expression evaluation and line wrapping directly on a hand-built
// converter state, without converting a document. SetUp points that state at the fixture's own
// buffers and format, and a test then sets the fields its template reads, such as level or font
// size. Expand starts from empty output on each call, while the wrapping tests fill the buffer
// themselves and so must set its length and column to match.
class MarkupTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.output = buffer;
    state.outputCapacity = sizeof buffer;
    state.source = source;
    state.format = &format;
    state.lineEnd = "\n";
    state.lineEndLength = 1;
    state.escapeChar = '%';
    state.line = 1;
  }

  std::string Expand(const char* text) {
    state.outputLength = 0;
    state.column = 0;
    EXPECT_EQ(EmitMarkupTemplate(text, -1, '%', &state), 1) << text;
    return std::string(buffer, static_cast<size_t>(state.outputLength));
  }

  int32_t Value(const char* text) {
    return ExpandMarkupTemplateExpression(text, static_cast<int32_t>(std::string(text).size()),
                                          &state);
  }

  // A copy, so a test can change the callback or the wrap width without touching the shared
  // constant.
  MarkupOutputFormat format = kPlainTextMarkupFormat;
  char buffer[4096] = {};
  char source[16] = {};
  MarkupConverterState state{};
};

TEST_F(MarkupTemplateTest, HeadingSizeExpressionFollowsItsExample) {
  state.fontSize = 10;
  // With s = 10 the last level gives 5*10/4 = 12, since division drops the remainder. The chain
  // works because a false condition yields 0, and the : or | after it then takes its right side.
  const int32_t expect[] = {30, 20, 15, 12};
  for (int32_t level = 1; level <= 4; ++level) {
    state.level = level;
    EXPECT_EQ(Expand("%{l=1?3*s:l=2?2*s:l=3?3*s/2|5*s/4}"), std::to_string(expect[level - 1]));
  }
  // The RTF heading sizes in half-points.
  const int32_t rtf[] = {30, 25, 20, 15};
  for (int32_t level = 1; level <= 4; ++level) {
    state.level = level;
    EXPECT_EQ(Value("l=1?3*s:l=2?5*s/2:l=3?2*s:3*s/2"), rtf[level - 1]);
  }
}

TEST_F(MarkupTemplateTest, Expressions) {
  state.level = 2;
  state.item = 3;
  state.fontSize = 10;
  struct ValueCase {
    const char* text;
    int32_t value;
  };
  // Equal operators group from the left: 100/7/2 is 14/2 = 7, where grouping from the right would
  // give 33.
  const ValueCase cases[] = {
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"10-4-3", 3},
      {"100/7/2", 7},
      {"4-l", 2},
      {" 3 * l - 2 ", 4},
      {"i>0", 1},
      {"i<0", 0},
      {"i=3", 1},
      {"i!3", 0},
      {"0?5", 0},
      {"2?5", 5},
      {"0:5", 5},
      {"2:5", 2},
      {"0|4", 4},
      {"0&4", 0},
      {"1&4", 4},
      {"((((((((((((((((1))))))))))))))))", 1},  // 16 deep
      {"x", 0},
      {"Q", 0},  // no variable callback
      // Division by zero gives 0.
      {"5/0", 0},
      {"5/(l-2)+1", 1},
      // Syntax errors make the expression 1.
      {"", 1},
      {"1+", 1},
      {"(1", 1},
      {"1)", 1},
      {"-3", 1},
      {"q", 1},
      {"2 3", 1},
      {"(((((((((((((((((1)))))))))))))))))", 1},  // 17 deep
      // Values saturate instead of overflowing.
      {"99999999999", 2147483647},
      {"2147483647*2147483647", 2147483647},
      {"0-2147483647-2147483647", -2147483647 - 1},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(Value(c.text), c.value) << c.text;
}

TEST_F(MarkupTemplateTest, VariablesOfTheState) {
  state.position = 12;
  state.outputLength = 0;
  state.x = 1;
  format.variable = [](char letter, void* data) {
    return letter == 'W' ? *static_cast<int32_t*>(data) : -1;
  };
  int32_t w = 5;
  format.variableData = &w;
  // %{p} is expanded after "12 " has been written, so it gives 3.
  EXPECT_EQ(Expand("%{o} %{p} %{x} %{W} %{V}"), "12 3 1 5 -1");
  std::memcpy(source, "a\nb\r\nc\rd", 9);
  state.sourceSize = 9;
  state.position = 8;
  EXPECT_EQ(Expand("%{L}"), "4");
}

TEST_F(MarkupTemplateTest, Repetitions) {
  struct TextCase {
    int32_t level;
    int32_t item;
    const char* text;
    const char* expect;
  };
  const std::string hundredX(100, 'x');  // outlives the table that points into it
  // A count of 0 or less drops the text, and 500 is cut to 100. With 3*l-2 the blank is written
  // once at level 1 and four times at level 2. Expressions inside the repeated text are expanded
  // too.
  const TextCase cases[] = {
      {1, 0, "%%{3*l-2} %%- ", " - "},
      {2, 0, "%%{3*l-2} %%- ", "    - "},
      {1, 0, "%%{i>0}%{i}. %%", ""},
      {1, 2, "%%{i>0}%{i}. %%", "2. "},
      {1, 0, "%%{500}x%%", hundredX.c_str()},
      {3, 0, "%%{l}ab%{l}%%!", "ab3ab3ab3!"},
      {1, 0, "%%{0-5}x%%y", "y"},
      {2, 0, "%%{4-l} %%%%{i>0}%{i}. %%T", "  T"},
      {1, 0, "a%%{2}b", "abb"},                // the text runs to the end
      {1, 0, "50% and %x %", "50% and %x %"},  // other escapes are text
      {1, 0, "%%x", "%%x"},
      {1, 0, "a%{1+1", "a"},  // an unclosed expression ends the template
      {1, 0, "a%%{2", "a"},
  };
  for (const TextCase& c : cases) {
    state.level = c.level;
    state.item = c.item;
    EXPECT_EQ(Expand(c.text), c.expect) << c.text;
  }
}

TEST_F(MarkupTemplateTest, LineEndsBecomeTheCallersAndSetTheColumn) {
  state.lineEnd = "\r\n";
  state.lineEndLength = 2;
  state.indentation = 3;
  EXPECT_EQ(Expand("a\nbc"), "a\r\nbc");
  // After a line end the column restarts at the indentation, so "bc" ends at 3 + 2, though no
  // indentation is written here.
  EXPECT_EQ(state.column, 5);
  EXPECT_EQ(Expand("%%{3}x\n%%"), "x\r\nx\r\nx\r\n");
  EXPECT_EQ(state.column, 3);
}

TEST_F(MarkupTemplateTest, ListMarks) {
  state.nestKinds[0] = kMarkupBulletLevel;
  state.nestKinds[1] = 3;
  state.nestKinds[2] = kMarkupTermLevel;
  state.nestKinds[3] = kMarkupDataLevel;
  state.nestKinds[4] = kMarkupCellLevel;
  state.nestCount = 5;
  EXPECT_EQ(Expand("<%L>"), "<*#;:|>");
}

TEST_F(MarkupTemplateTest, FullOutputAnswersZero) {
  state.outputCapacity = 8;
  state.outputLength = 0;
  // Called directly because Expand expects success. One of the 8 bytes is kept for the NUL, which
  // leaves 7 for text.
  EXPECT_EQ(EmitMarkupTemplate("%%{20}ab%%", -1, '%', &state), 0);
  EXPECT_LE(state.outputLength, 7);
  state.outputLength = 0;
  EXPECT_EQ(EmitMarkupTemplate("12345678", -1, '%', &state), 0);
  state.outputLength = 0;
  EXPECT_EQ(EmitMarkupTemplate("1234567", -1, '%', &state), 1);  // and the NUL
}

TEST_F(MarkupTemplateTest, WrappingBreaksAtTheLastBlank) {
  format.wrapWidth = 10;
  const std::string line = "aaaa bbbb cc";
  std::memcpy(buffer, line.data(), line.size());
  state.outputLength = static_cast<int32_t>(line.size());
  state.outputChars = state.outputLength;
  state.column = state.outputLength;
  state.indentation = 2;
  // The blank at index 9 gives way to the line end and two blanks of indentation, so the length
  // grows from 12 to 14 and the column becomes 2 + 2. The result is 0 with or without a break.
  EXPECT_EQ(WrapMarkupLine(&state, &format), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(state.outputLength)), "aaaa bbbb\n  cc");
  EXPECT_EQ(state.column, 4);
  EXPECT_EQ(state.outputChars, state.outputLength);
  // A line without a break point stays as it is.
  const std::string word = "abcdefghijklmn";
  std::memcpy(buffer, word.data(), word.size());
  state.outputLength = static_cast<int32_t>(word.size());
  state.column = state.outputLength;
  state.wrapFloor = 0;
  EXPECT_EQ(WrapMarkupLine(&state, &format), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(state.outputLength)), word);
  // Below the width nothing happens.
  state.column = 9;
  EXPECT_EQ(WrapMarkupLine(&state, &format), 0);
}

TEST_F(MarkupTemplateTest, BreakFinderMayKeepTheBlank) {
  // RTF readers ignore bare line ends, so the blank must stay before the break to keep the words
  // apart.
  format = kRtfMarkupFormat;
  format.wrapWidth = 6;
  const std::string line = "ab cd ef";
  std::memcpy(buffer, line.data(), line.size());
  state.outputLength = static_cast<int32_t>(line.size());
  state.column = state.outputLength;
  EXPECT_EQ(WrapMarkupLine(&state, &format), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(state.outputLength)), "ab cd \nef");
  EXPECT_EQ(state.column, 2);
}

}  // namespace
}  // namespace qel::test
