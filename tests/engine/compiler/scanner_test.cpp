// Skipping blanks, comments, continuations and line ends, and matching
// keywords, on source texts.
#include "engine/compiler/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qel {
namespace {

// Runs the scanner's skipping and keyword matching over tables of short texts, with no engine
// context. Both functions take the position by pointer and advance it, so the tests check where it
// ends as well as the returned result. A row's result tells whether the statement goes on after
// the skip, which the line count alone does not: a continuation passes lines without ending it.
struct SkipCase {
  const char* text;
  int32_t start;
  bool separators;
  SkipResult result;
  int32_t end;    // position after the skip
  int32_t lines;  // lines passed
};

TEST(SkipBlanksAndComments, SkipsWhatIsNotCode) {
  const SkipCase cases[] = {
      {"x", 0, false, kSkippedNothing, 0, 0},
      {"  \tx", 0, false, kSkippedInside, 3, 0},
      {"a % note\nb", 1, false, kStatementEnded, 9, 1},
      {"a // note\nb", 1, false, kStatementEnded, 10, 1},
      {"a/b", 1, false, kSkippedNothing, 1, 0},    // a division
      {"a / /b", 1, false, kSkippedInside, 2, 0},  // '/' and '/' apart
      {"/*/x = 1", 0, false, kSkippedNothing, 3, 0},  // "/*/" is a whole comment
      {"a /* c */ b", 1, false, kSkippedInside, 10, 0},
      {"/* open\nstill\r\nopen", 0, false, kStatementEnded, 19, 2},  // runs to the end
      {"+ ...\n\n\n2", 1, false, kSkippedInside, 8, 3},
      {"\n...\n2", 0, false, kSkippedInside, 5, 2},  // "..." continues the statement
      {"\r\r\nx", 0, false, kStatementEnded, 3, 2},  // CR CR LF counts two
      {"\rx", 0, false, kStatementEnded, 1, 1},
      {", x", 0, true, kStatementEnded, 2, 0},
      {", x", 0, false, kSkippedNothing, 0, 0},
      {"  ", 0, false, kStatementEnded, 2, 0},
  };
  for (const SkipCase& c : cases) {
    int32_t position = c.start;
    int32_t lines = 0;
    const int32_t length = static_cast<int32_t>(std::strlen(c.text));
    // The true allows comments; the test below passes false there.
    const SkipResult r =
        SkipBlanksAndComments(nullptr, c.text, length, &position, true, c.separators, &lines);
    EXPECT_EQ(r, c.result) << c.text;
    EXPECT_EQ(position, c.end) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(SkipBlanksAndComments, CommentsAreCodeWhenNotAllowed) {
  const char* text = " % x";
  int32_t position = 0;
  EXPECT_EQ(SkipBlanksAndComments(nullptr, text, 4, &position, false, false, nullptr),
            kSkippedInside);
  // Only the blank is skipped, and the position stops on the '%' as if it were code. The line
  // counter may be null, as in this call.
  EXPECT_EQ(position, 1);
}

// A letter, digit or underscore after the keyword makes it part of a longer name, while ';', '%'
// or the end of the text closes it. Case matters.
TEST(MatchKeyword, WholeWordsOnly) {
  struct Case {
    const char* text;
    const char* keyword;
    bool match;
  };
  const Case cases[] = {
      {"end", "end", true},      {"end;", "end", true},  {"end%c", "end", true},
      {"endif", "end", false},   {"end_", "end", false}, {"en", "end", false},
      {"End", "end", false},     {"end2", "end", false},
  };
  for (const Case& c : cases) {
    int32_t position = 0;
    const int32_t length = static_cast<int32_t>(std::strlen(c.text));
    EXPECT_EQ(MatchKeyword(c.text, length, &position, c.keyword), c.match) << c.text;
    // A failed match leaves the position at 0, so a caller can try another keyword at the same
    // place.
    EXPECT_EQ(position, c.match ? static_cast<int32_t>(std::strlen(c.keyword)) : 0) << c.text;
  }
}

}  // namespace
}  // namespace qel
