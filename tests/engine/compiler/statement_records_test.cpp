// The text of one statement as the pre-pass records it: blanks and comments
// dropped, matrix separators written, the assignment split; command syntax.
#include "engine/compiler/statement_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Runs source text through the statement extractor and the command-syntax functions and compares
// what they write with literal tables. Extract folds the buffer, lengths, target count and return
// code of one call into a single string, so a table row needs only one comparison. The command
// tests call their functions directly on the engine's context. GoogleTest builds a new fixture for
// each test, so a marker set in one engine does not reach the next test.
class StatementRecordsTest : public ::testing::Test {
 protected:
  // "targets|expression #count" for a statement read with target counting,
  // "error N" on failure; `rest` receives what follows the statement.
  std::string Extract(const std::string& source, std::string* rest = nullptr,
                      int32_t* lines = nullptr) {
    std::vector<char> buffer(256);
    int32_t position = 0;
    int32_t textLength = 0;
    int32_t targets = 0;
    int32_t targetLength = 0;
    int32_t lineCount = 0;
    const int rc = ExtractStatementText(engine.ctx(), source.data(),
                                        static_cast<int32_t>(source.size()), &position,
                                        buffer.data(), static_cast<int32_t>(buffer.size()),
                                        &textLength, &targets, &targetLength, &lineCount);
    // Set before the return code is looked at, so a failing statement also reports where reading
    // stopped; substr throws if the position lies past the end.
    if (rest != nullptr) *rest = source.substr(static_cast<size_t>(position));
    if (lines != nullptr) *lines = lineCount;
    if (rc != 0) return "error " + std::to_string(rc);
    // The expression starts at the next multiple of four after the targets: length 1 gives 4, 4
    // stays 4, 5 gives 8, and 0 stays 0 when nothing is assigned.
    const int32_t start = (targetLength + 3) / 4 * 4;
    return std::string(buffer.data(), static_cast<size_t>(targetLength)) + "|" +
           std::string(buffer.data() + start, static_cast<size_t>(textLength)) + " #" +
           std::to_string(targets);
  }

  test::TestEngine engine;
};

TEST_F(StatementRecordsTest, StatementTexts) {
  struct Case {
    const char* source;
    const char* expect;
  };
  // In brackets a blank before a sign separates elements only if none follows the sign: [1 -2] has
  // two elements, [1 - 2] one. A line end there becomes a semicolon unless one is already written,
  // while inside parentheses it is dropped. For a wrong closer, the error number follows the
  // closer found, not the opener.
  const Case cases[] = {
      {"x = 1 + 2", "x|1+2 #1"},
      {"x = a / b % note", "x|a/b #1"},
      {"x = [1 -2]", "x|[1,-2] #1"},
      {"x = [1 - 2]", "x|[1-2] #1"},
      {"x = [1 , 2 ]", "x|[1,2] #1"},
      {"x = [1 2\n 3 4]", "x|[1,2;3,4] #1"},
      {"x = [1 2;\n 3 4]", "x|[1,2;3,4] #1"},
      {"x = [1,2,;3]", "x|[1,2;3] #1"},
      {"x = f(1,\n 2)", "x|f(1,2) #1"},
      {"[a b] = size(x)", "[a,b]|size(x) #2"},
      {"[a, ~, c] = f()", "[a,~,c]|f() #3"},
      {"(a, b) = f()", "(a,b)|f() #2"},
      {"[1 2 3]", "|[1,2,3] #0"},  // commas of an unassigned matrix are no targets
      {"a == b", "|a==b #0"},
      {"a <= b", "|a<=b #0"},
      {"a ~= b", "|a~=b #0"},
      {"x(a==1) = 2", "x(a==1)|2 #1"},
      {"f(x=1)", "|f(x=1) #0"},
      {"s = 'a b % c'", "s|'a b % c' #1"},
      {"s = 'it''s'", "s|'it''s' #1"},
      {"y = x'", "y|x' #1"},
      {"y = [x' 'a']", "y|[x','a'] #1"},
      {"y = x /*c*/ + 1", "y|x+1 #1"},
      {"y = 1 + ...\n\n\n2", "y|1+2 #1"},
      {"d = @/ SGk= \n AB", "d|@/SGk=AB #1"},
      {"abcd = 'x'", "abcd|'x' #1"},  // the target's last letter makes no transpose
      {"abcdefgh = 1 + 2", "abcdefgh|1+2 #1"},
      {"x = 1 2", "error 150"},
      {"x = [1 + \n 2]", "error 150"},
      {"x = (1]", "error 174"},
      {"x = [1)", "error 173"},
      {"x = 1)", "error 173"},
      {"x = 1}", "error 175"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extract(c.source), c.expect) << c.source;
}

TEST_F(StatementRecordsTest, StatementEndsAtSeparatorOrLineEnd) {
  std::string rest;
  // The separator is not consumed; the remaining text begins with it.
  EXPECT_EQ(Extract("x = 1; y = 2", &rest), "x|1 #1");
  EXPECT_EQ(rest, "; y = 2");
  // The comma inside the parentheses does not end the statement, the one after them does.
  EXPECT_EQ(Extract("x = f(1, 2), y", &rest), "x|f(1,2) #1");
  EXPECT_EQ(rest, ", y");
  int32_t lines = 0;
  // The line end stays for the caller, which counts it once.
  EXPECT_EQ(Extract("x = 1 % c\ny", &rest, &lines), "x|1 #1");
  EXPECT_EQ(rest, " % c\ny");
  EXPECT_EQ(lines, 0);
}

TEST_F(StatementRecordsTest, CommentLikeBlockMarkerIsCode) {
  // Three bytes, so that the terminating zero is copied with the marker.
  std::memcpy(engine.ctx()->embeddedStartMarker, "%{", 3);
  EXPECT_EQ(Extract("x = a %{ b"), "x|a%{b #1");
  std::string rest;
  EXPECT_EQ(Extract("y = %{", &rest), "y|%{ #1");
  EXPECT_EQ(rest, "");
}

TEST_F(StatementRecordsTest, NestingBeyondThirtyIs189) {
  // Thirty levels make 61 characters of expression, far below the 256-byte buffer, so the refusal
  // at 31 comes from depth and not from length.
  EXPECT_EQ(Extract("x = " + std::string(30, '(') + "1" + std::string(30, ')')),
            "x|" + std::string(30, '(') + "1" + std::string(30, ')') + " #1");
  EXPECT_EQ(Extract("x = " + std::string(31, '(') + "1" + std::string(31, ')')), "error 189");
}

TEST_F(StatementRecordsTest, TextLongerThanTheBufferIs188) {
  EXPECT_EQ(Extract("x = " + std::string(300, '1')), "error 188");
}

TEST_F(StatementRecordsTest, CommandSyntax) {
  struct Case {
    const char* source;
    bool command;
  };
  // A sign standing alone at the end is an argument, as in format +, but between two operands with
  // blanks on both sides it is an operator.
  const Case cases[] = {
      {"hold on", true},        {"format long", true},   {"disp 'hi there'", true},
      {"x -1", true},           {"cd ../dir", true},     {"a - b", false},
      {"x = 1", false},         {"f (1)", false},        {"a .* b", false},
      {"ans", false},           {"x % note", false},     {"hold", false},
      {"format +", true},       {"format +;", true},     {"format - \n", true},
      {"a + b", false},         {"a +b", false},         {"a ++", false},
  };
  for (const Case& c : cases) {
    const auto length = static_cast<int32_t>(std::strlen(c.source));
    // Without a name table x is not known as a variable, so "x -1" counts as a command.
    EXPECT_EQ(IsCommandSyntax(engine.ctx(), c.source, length, 0, nullptr), c.command) << c.source;
  }
}

TEST_F(StatementRecordsTest, KnownVariableMinusNumberIsAnExpression) {
  char names[32] = "x";
  const LocalNameTable table{.names = names, .count = 1, .capacity = 1};
  // Both texts have the same shape; only the table entry for x turns the first into an expression.
  EXPECT_FALSE(IsCommandSyntax(engine.ctx(), "x -1", 4, 0, &table));
  EXPECT_TRUE(IsCommandSyntax(engine.ctx(), "y -1", 4, 0, &table));
}

TEST_F(StatementRecordsTest, CommandSyntaxBecomesACall) {
  struct Case {
    const char* source;
    const char* call;
  };
  // Quotes around an argument are replaced, keeping its blanks; a backslash or quote inside an
  // unquoted one gains a backslash.
  const Case cases[] = {
      {"hold on", "hold('on')"},
      {"format long g", "format('long','g')"},
      {"disp 'hi there'", "disp('hi there')"},
      {"cd C:\\it's", "cd('C:\\\\it\\'s')"},
      {"hold on; x", "hold('on')"},
      {"hold on % note", "hold('on')"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    int32_t position = 0;
    int32_t n = 0;
    const auto length = static_cast<int32_t>(std::strlen(c.source));
    ASSERT_EQ(CommandSyntaxToCall(engine.ctx(), c.source, length, &position, buffer, 64, &n,
                                  nullptr),
              0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.call) << c.source;
  }
  char small[8];
  int32_t position = 0;
  int32_t n = 0;
  // The call hold('onandon') needs 15 characters, more than the 8 given.
  EXPECT_EQ(CommandSyntaxToCall(engine.ctx(), "hold onandon", 12, &position, small, 8, &n, nullptr),
            kCompOutOfMemory);
}

}  // namespace
}  // namespace qel
