// lookfor's entries and the console's name completion, on a console
// session whose search path holds the script tests' libraries and the
// console's help files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_session.h"
#include "console/word_completion.h"
#include "engine/compiler/name_completion.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

class HelpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.status(), 0);
    session_.SetSearchPath((std::string(QEL_SCRIPT_DIR) + "/lib;" QEL_HELP_DIR).c_str());
  }
  std::string Run(const std::string& line) {
    output_.clear();
    (void)session_.Run(line.data(), line.size());
    return output_;
  }
  std::string output_;
  ConsoleSession session_{size_t{16} << 20, Collect, Collect, &output_};
};

TEST_F(HelpSessionTest, LookforListsEachMatchingEntryOnceWithoutLineBreaks) {
  Run("use helplib");
  EXPECT_EQ(Run("lookfor DISC"), "##[[help:area|area]]## Area of a disc of radius r.\n");
  // Names match as well as descriptions; the help file and the library
  // source both list split2's library once each entry.
  EXPECT_EQ(Run("lookfor split2"), "##[[help:split2|split2]]## Splits a vector in two at n.\n");
  EXPECT_EQ(Run("lookfor('shape', fd=1)"), "##[[help:Shape::draw|Shape::draw]]## Draws a shape.\n");
  const std::string blanks = Run("lookfor blanks");
  EXPECT_EQ(blanks,
            "##[[help:deblank|deblank]]## Text without trailing blanks."
            "##[[help:strtrim|strtrim]]## Text without leading and trailing blanks.\n");
}

TEST_F(HelpSessionTest, CompletionMeetsKeywordsVariablesLibraryRecordsAndBuiltins) {
  Run("zebraCount = 1; zebraCountMax = 2;");
  struct Case {
    const char* prefix;
    const char* text;  // the text after completion, cut to the completed length
    bool unique;
  };
  const Case cases[] = {
      {"whil", "while", true},         // a keyword
      {"whi", "whi", false},           // while and which
      {"zebraC", "zebraCount", false}, // two variables share "zebraCount"
      {"zebraCountM", "zebraCountMax", true},
      {"strtr", "strtrim", true},      // a core built-in
      {"looku", "looku", false},       // nothing: unchanged
      {"lookf", "lookfor", true},      // a record of the console's table
  };
  for (const Case& c : cases) {
    char text[kCompletionBufferSize] = {};
    std::string prefix = c.prefix;
    std::copy(prefix.begin(), prefix.end(), text);
    int32_t length = static_cast<int32_t>(prefix.size());
    const bool unique = CompleteName(session_.ctx(), text, &length);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text) << c.prefix;
    EXPECT_EQ(unique, c.unique) << c.prefix;
  }
}

TEST_F(HelpSessionTest, TabCompletesTheWordBeforeTheCursor) {
  Run("zebraCount = 1; zebraCounter = 2;");
  struct Case {
    const char* before;  // the line up to the cursor
    const char* added;
  };
  constexpr Case kCases[] = {
      {"x = zebraC", "ount"},    // to the prefix both variables share
      {"x = zebraCounte", "r"},  // to the one variable left
      {"disp(zebraCounter", ""},  // complete already
      {"x = 1 + ", ""},           // no word before the cursor
      {"x = zzzq", ""},           // no name begins so
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CompleteWordBefore(session_.ctx(), c.before), c.added) << c.before;
  }
}

// A second Tab lists the candidates: each once (a variable is a symbol
// too), sorted, in columns sorted downwards that fit the terminal's width.
TEST_F(HelpSessionTest, TabListsTheCandidatesOfTheWordBeforeTheCursor) {
  Run("zebraCount = 1; zebraCounter = 2; zebraA = 3;");
  EXPECT_EQ(ListWordCandidates(session_.ctx(), "x = zebraC"),
            (std::vector<std::string>{"zebraCount", "zebraCounter"}));
  EXPECT_EQ(ListWordCandidates(session_.ctx(), "x = zebra"),
            (std::vector<std::string>{"zebraA", "zebraCount", "zebraCounter"}));
  EXPECT_TRUE(ListWordCandidates(session_.ctx(), "x = 1 + ").empty());
  const std::vector<std::string> names = {"a", "bb", "ccc", "dddd", "e"};
  struct Case {
    int width;
    const char* text;
  };
  constexpr Case kCases[] = {
      {80, "a     bb    ccc   dddd  e\n"},
      {16, "a     ccc   e\nbb    dddd\n"},  // three columns: the last needs no gap
      {15, "a     dddd\nbb    e\nccc\n"},
      {3, "a\nbb\nccc\ndddd\ne\n"},        // narrower than a name: one column
  };
  for (const Case& c : kCases) EXPECT_EQ(CandidateColumns(names, c.width), c.text) << c.width;
}

}  // namespace
}  // namespace qel
