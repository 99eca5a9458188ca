// Scanning application files: space and comments with line counting,
// keywords, identifiers, integers, strings, blocks, handler text extents,
// storing into the record stream and the character-set line.
#include "runtime/zv_lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/app_records.h"
#include "runtime/runtime_errors.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

// Runs the file scanners over short texts, mostly as tables of cases, and checks both what they
// take and how far they move. The scanners share one calling pattern: text and length go in, and a
// position and usually a line counter are advanced through pointers, so consecutive calls carry on
// where the last one stopped. Strings, blocks and handler texts come back as a start and count
// into the caller's text, not as copies. The last test needs a runtime host, because the store
// operations append to its record region.
int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

TEST(ZvLexerTest, SkipFileSpaceCountsLinesAndReportsLineEnds) {
  struct Case {
    const char* text;
    int32_t stop;    // position after the skip
    int32_t lines;   // lines counted
    bool lineEnd;    // result
  };
  // The line count and the result are separate answers: a line end inside a block comment or after
  // a continuation is counted but not reported. CR LF counts once and a lone CR counts too, so "//
  // c\r\n\r\nx" stops at 8 (four characters and two pairs) with two lines.
  const Case cases[] = {
      {"  \tx", 3, 0, false},
      {"% comment\nx", 10, 1, true},
      {"// c\r\n\r\nx", 8, 2, true},
      {"a", 0, 0, false},
      {"\r\rx", 2, 2, true},
      {"/*/x", 3, 0, false},             // slash, star, slash is a complete comment
      {"/* a\nb */x", 9, 1, false},
      {"/* open", 7, 0, true},           // left open: ends at the end of the text
      {"... % c\r\n\n\nx", 11, 3, false},  // continuation: lines counted, no line end
      {"..x", 0, 0, false},              // two dots are no continuation
      {"...", 3, 0, true},               // three dots at the end are one
      {"", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The counter starts at 0 here, so its final value is the number of lines passed.
    int32_t pos = 0, line = 0;
    bool passed = SkipFileSpace(c.text, static_cast<int32_t>(std::strlen(c.text)), &pos, &line);
    EXPECT_EQ(pos, c.stop);
    EXPECT_EQ(line, c.lines);
    EXPECT_EQ(passed, c.lineEnd);
  }
}

TEST(ZvLexerTest, KeywordsNeedAWordBoundaryButAllowUnderscore) {
  struct Case {
    const char* text;
    bool match;
  };
  const Case cases[] = {{"init", true}, {"init x", true}, {"init(", true}, {"init_x", true},
                        {"initx", false}, {"init2", false}, {"ini", false}, {"Init", false}};
  for (const Case& c : cases) {
    int32_t pos = 0;
    EXPECT_EQ(MatchFileKeyword(c.text, static_cast<int32_t>(std::strlen(c.text)), &pos, "init"),
              c.match)
        << c.text;
    // A failed match must leave the position alone, so that another keyword can be tried at the
    // same place.
    EXPECT_EQ(pos, c.match ? 4 : 0) << c.text;
  }
}

TEST(ZvLexerTest, IdentifiersAndIntegersStayOnTheirLine) {
  std::string t = " abc_1 , de\nfg";
  int32_t pos = 0, line = 1, start = 0, count = 0;
  ASSERT_TRUE(ReadFileIdentifier(t.data(), Len(t), &pos, &line, false, &start, &count));
  EXPECT_EQ(t.substr(start, count), "abc_1");
  // With the flag false a comma stops the read. The next call passes true, steps over that same
  // comma and finds "de".
  EXPECT_FALSE(ReadFileIdentifier(t.data(), Len(t), &pos, &line, false, &start, &count));
  ASSERT_TRUE(ReadFileIdentifier(t.data(), Len(t), &pos, &line, true, &start, &count));
  EXPECT_EQ(t.substr(start, count), "de");
  EXPECT_FALSE(ReadFileIdentifier(t.data(), Len(t), &pos, &line, true, &start, &count));
  // The last read found no identifier before the line end, yet it moved the counter past that end.
  EXPECT_EQ(line, 2);

  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // A minus sign must touch its digits and a plus sign is refused. Both 32-bit limits are accepted
  // and their outer neighbours refused; the longest number exceeds even 64 bits, so a wider
  // accumulator alone would not catch it.
  const Case ints[] = {
      {" 42", true, 42},
      {"-7", true, -7},
      {"- 7", false, 0},
      {"+7", false, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  // outside 32 bits: the statement's error
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"\n5", false, 0},
  };
  for (const Case& c : ints) {
    int32_t p = 0, l = 1, v = 0;
    EXPECT_EQ(ReadFileInteger(c.text, static_cast<int32_t>(std::strlen(c.text)), &p, &l, false, &v),
              c.ok)
        << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ZvLexerTest, DefinedValuesComeFromDefineRecordsBeforeTheOneUnderConstruction) {
  // [46, 6, 5, "three", 3], [46, 0 (under construction), ...]
  uint32_t records[16] = {};
  // The string takes a count word and two words for its five bytes, which puts the value in word 5
  // and the next record at word 6.
  constexpr int32_t kValueAt = kRecordStringAt + RecordStringWords(5);
  constexpr int32_t kNext = kValueAt + 1;
  records[kRecordKindAt] = Kind(AppRecordKind::kDefine);
  records[kRecordLengthAt] = kNext;
  records[kRecordStringAt + kStringCountAt] = 5;
  std::memcpy(records + kRecordStringAt + kStringBytesAt, "three", 5);
  records[kValueAt] = 3;
  records[kNext + kRecordKindAt] = Kind(AppRecordKind::kDefine);
  // Length 0 marks the record still being built. A search that steps by record length has to stop
  // here, since a step of 0 would never move on.
  records[kNext + kRecordLengthAt] = 0;
  std::string t = " three rest";
  int32_t pos = 0, line = 1, value = 0;
  EXPECT_TRUE(ReadDefinedValue(records, 16, t.data(), Len(t), &pos, &line, false, &value));
  EXPECT_EQ(value, 3);
  // One blank and the five letters of the name are consumed; " rest" stays for the next read.
  EXPECT_EQ(pos, 6);
  // A mere prefix of a defined name must not match.
  std::string other = " thre";
  pos = 0;
  EXPECT_FALSE(ReadDefinedValue(records, 16, other.data(), Len(other), &pos, &line, false, &value));
}

TEST(ZvLexerTest, StringsHaveNoEscapesAndEndOnTheirLine) {
  struct Case {
    const char* text;
    int rc;
    const char* contents;
  };
  // A backslash is an ordinary character, so the quote after it closes the string. Line ends may
  // come before the opening quote but not between the quotes.
  const Case cases[] = {
      {"\"a\\\"", 0, "a\\"},
      {"  \n \"x y\"", 0, "x y"},
      {"\"\"", 0, ""},
      {"x", kErrStringExpected, nullptr},
      {"\"abc", kErrUnterminatedString, nullptr},
      {"\"ab\ncd\"", kErrUnterminatedString, nullptr},
  };
  for (const Case& c : cases) {
    int32_t pos = 0, line = 1, start = 0, count = 0;
    std::string t = c.text;
    EXPECT_EQ(ReadFileString(t.data(), Len(t), &pos, &line, &start, &count), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(t.substr(start, count), c.contents) << c.text;
    }
  }
}

TEST(ZvLexerTest, BlocksEndAtAnAtBraceThatBeginsItsLine) {
  struct Case {
    const char* text;
    int rc;
    const char* body;
    int32_t lines;  // counted over the whole block
  };
  // In the first case "@}" follows code on its line and stays in the body; the second has just
  // blanks before it and closes the block. Directly after "{@" it closes too. The body keeps its
  // line ends, and the count of 3 includes the one before the block.
  const Case cases[] = {
      {"{@a = 1; @}\n  @}", 0, "a = 1; @}\n  ", 1},
      {"{@@}", 0, "", 0},
      {"{@  @}", 0, "  ", 0},
      {"\n{@\r\nx\r\n\t@}", 0, "\r\nx\r\n\t", 3},
      {"{@ x", kErrUnterminatedBlock, nullptr, 0},
      {"x", kErrBlockExpected, nullptr, 0},
  };
  for (const Case& c : cases) {
    int32_t pos = 0, line = 1, start = 0, count = 0, first = 0;
    std::string t = c.text;
    EXPECT_EQ(ReadFileBlock(t.data(), Len(t), &pos, &line, &start, &count, &first), c.rc)
        << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(t.substr(start, count), c.body) << c.text;
    EXPECT_EQ(line, 1 + c.lines) << c.text;
    EXPECT_EQ(pos, Len(t)) << c.text;
  }
}

TEST(ZvLexerTest, HandlerTextExtents) {
  struct Case {
    const char* text;
    bool parenthesized;
    int rc;
    const char* taken;
    int32_t lines;
  };
  // Unparenthesized text runs to a semicolon or line end outside brackets and quotes, keeping
  // trailing blanks. Parenthesized text must start right at its "(", so " (a)" fails, and it ends
  // at the matching ")". A quote right after a name or closing bracket is a transpose, otherwise
  // "x' + 1" would open a string.
  const Case cases[] = {
      {"f(a, ...\n(b))\nnext", false, 0, "f(a, ...\n(b))", 1},
      {"f(a,\n  b) ; rest", false, 0, "f(a,\n  b) ", 1},
      {"x' + 1\ny", false, 0, "x' + 1", 0},
      {"disp('a;b'); z", false, 0, "disp('a;b')", 0},
      {"disp('it''s;')", false, 0, "disp('it''s;')", 0},
      {"[1 2]'; z", false, 0, "[1 2]'", 0},
      {"(a>0) rest", true, 0, "(a>0)", 0},
      {"(f(1), ')')) x", true, 0, "(f(1), ')')", 0},
      {" (a)", true, kErrSyntaxError, nullptr, 0},
      {"f(a", false, kErrSyntaxError, nullptr, 0},
      // An unclosed bracket reads to the end of the text; the line counter
      // stays where the text began.
      {"f(a,\n  (b\nnext", false, kErrSyntaxError, nullptr, 0},
      {"([1 2)\n\n", true, kErrSyntaxError, nullptr, 0},
      // An open quote stops at its line end instead of eating later lines.
      {"x = 'a\ninit g", false, 0, "x = 'a", 0},
      // Inside [] and {} a quote after a blank opens a string, whatever
      // brackets the string holds; inside () it is still a transpose.
      {"error(['a' ']0']) ; z", false, 0, "error(['a' ']0']) ", 0},
      {"c = {x ')('}; z", false, 0, "c = {x ')('}", 0},
      {"[x' x'] ; z", false, 0, "[x' x'] ", 0},
      {"f(x ') ; z", false, 0, "f(x ') ", 0},
      {"([a ']'], b) rest", true, 0, "([a ']'], b)", 0},
      // A closing bracket before an opening one: the bracket opened at
      // depth 0 shifted the list mask by -1 (the sanitizer build stopped).
      {"a] [b 'c'] ; z", false, kErrSyntaxError, nullptr, 0},
      {")){[x]}", false, kErrSyntaxError, nullptr, 0},
  };
  for (const Case& c : cases) {
    int32_t pos = 0, line = 1, start = 0, count = 0;
    std::string t = c.text;
    EXPECT_EQ(ScanHandlerText(t.data(), Len(t), &pos, &line, c.parenthesized, &start, &count),
              c.rc)
        << c.text;
    // Tested before failures are skipped: an error must leave the counter at the line where the
    // handler text began, so that it is reported there.
    EXPECT_EQ(line, 1 + c.lines) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(t.substr(start, count), c.taken) << c.text;
    EXPECT_EQ(pos, start + count) << c.text;
  }
}

TEST(ZvLexerTest, CharsetLineIsDroppedFromTheFirstTwoLinesOnly) {
  struct Case {
    const char* text;
    const char* after;
  };
  // The marker is matched in lower case and needs a value after "=". The line goes together with
  // its line end, and the text around it closes up.
  const Case cases[] = {
      {"// charset=utf-8\r\ntitle \"a\"", "title \"a\""},
      {"x\n%charset=latin1\ny", "x\ny"},
      {"x\ny\n// charset=utf-8\n", "x\ny\n// charset=utf-8\n"},
      {"// charset=\nx", "// charset=\nx"},
      {"// Charset=utf-8\nx", "// Charset=utf-8\nx"},
      {"// charset=a", ""},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    int32_t n = Len(t);
    RemoveCharsetLine(t.data(), &n);
    // The removal works in place and shortens just n; the string object keeps its old size, so the
    // result is its first n characters.
    EXPECT_EQ(t.substr(0, n), c.after) << c.text;
  }
}

TEST(ZvLexerTest, StoreOperationsAppendRecordStringsOrFailWithoutRoom) {
  testing::TestRuntimeHost host(1048576);
  ASSERT_EQ(host.Create(), 0);
  RuntimeHeader* rt = host.rt();
  std::string t = "{@\r\n  x = 1;\r\n@} \"ab\"";
  int32_t pos = 0, line = 1;
  // Blank space and line ends before the first code are not stored: the body "\r\n  x = 1;\r\n"
  // becomes the eight bytes "x = 1;\r\n".
  ASSERT_EQ(StoreFileBlock(rt, t.data(), Len(t), &pos, &line), 0);
  EXPECT_EQ(line, 3);
  const char* contents = nullptr;
  int32_t count = 0;
  ASSERT_EQ(StoreFileString(rt, t.data(), Len(t), &pos, &line, &contents, &count), 0);
  EXPECT_EQ(std::string(contents, count), "ab");
  const uint32_t* w = AppRecords(rt);
  // The two strings lie back to back, with no record header words between them.
  ASSERT_EQ(rt->recordWordsUsed,
            static_cast<uint32_t>(RecordStringWords(8) + RecordStringWords(2)));
  EXPECT_EQ(w[kStringCountAt], 8u);
  // Nine bytes are compared to include the terminating zero, which is stored but not part of the
  // count of 8.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + kStringBytesAt), 9),
            std::string("x = 1;\r\n\0", 9));
  EXPECT_EQ(w[RecordStringWords(8) + kStringCountAt], 2u);

  // A full region: 10006, nothing appended, position kept.
  rt->recordWordsUsed = rt->recordRegionSize / 4 - 2;
  pos = 0;
  // Two words are free, but the eight bytes alone fill two and the count needs another.
  EXPECT_EQ(StoreFileBlock(rt, t.data(), Len(t), &pos, &line), kErrNotEnoughMemForZVFile);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(rt->recordWordsUsed, rt->recordRegionSize / 4 - 2);
  // The raised count covered words that hold no records, so it is cleared before the host is
  // destroyed.
  rt->recordWordsUsed = 0;
}

}  // namespace
}  // namespace qel
