// Tests of the 8-bit text helpers: comparing, searching, bounded copies and
// appends, and one-character UTF-8 decoding and encoding.
#include "engine/value/text_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(TextUtil, TextLengthCountsBytesBeforeTheNul) {
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("abc"), 3);
  EXPECT_EQ(TextLength("ab\0cd"), 2);
  EXPECT_EQ(TextLength("\xE2\x82\xAC"), 3);
}

TEST(TextUtil, TextEqualsTable) {
  struct Case {
    const char* a;
    int32_t lengthA;
    const char* b;
    int32_t lengthB;
    bool ignoreCase;
    bool expect;
  };
  const Case cases[] = {
      {"abc", 3, "abc", -1, false, true},
      {"abc", -1, "abc", 3, false, true},
      {"abc", -1, "abc", -1, false, true},
      {"", -1, "", 0, false, true},
      {"ABC", 3, "abc", 3, false, false},
      {"ABC", 3, "abc", 3, true, true},
      {"ABC", -1, "abc", -1, true, true},
      {"ab", -1, "abc", -1, false, false},
      {"abc", -1, "ab", -1, true, false},
      {"abc", 2, "ab", -1, false, true},  // a counted prefix of a longer buffer
      {"ab\0", 3, "ab", -1, false, false},  // an inner NUL is an ordinary byte
      {"a\0b", 3, "a\0b", 3, false, true},
      {"a\0b", 3, "a\0c", 3, false, false},
      // Capital and small e with acute accent differ: only ASCII folds.
      {"\xC3\x89", 2, "\xC3\xA9", 2, true, false},
      {"\xC3\xA9", 2, "\xC3\xA9", -1, true, true},
      {"[", 1, "{", 1, true, false},  // folding touches letters only
      {"@", 1, "`", 1, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextEquals(c.a, c.lengthA, c.b, c.lengthB, c.ignoreCase), c.expect)
        << std::string(c.a, c.lengthA < 0 ? std::strlen(c.a) : size_t(c.lengthA)) << " vs "
        << std::string(c.b, c.lengthB < 0 ? std::strlen(c.b) : size_t(c.lengthB));
  }
}

TEST(TextUtil, TextEqualsWithDifferentCountedLengthsReadsNoByte) {
  // Null pointers would fault if a byte were read.
  EXPECT_FALSE(TextEquals(nullptr, 2, nullptr, 3, false));
  EXPECT_FALSE(TextEquals(nullptr, 2, nullptr, 3, true));
  EXPECT_TRUE(TextEquals(nullptr, 0, nullptr, 0, true));
}

TEST(TextUtil, FindTextTable) {
  struct Case {
    const char* text;
    int32_t length;
    const char* pattern;
    int32_t patternLength;
    int32_t expect;
  };
  const Case cases[] = {
      {"hello world", -1, "world", -1, 6},
      {"hello world", -1, "o", -1, 4},
      {"hello world", -1, "", -1, 0},
      {"", -1, "", -1, 0},
      {"", -1, "a", -1, -1},
      {"abc", -1, "abcd", -1, -1},
      {"abc", -1, "abc", -1, 0},
      {"aaab", -1, "aab", -1, 1},
      {"abcabc", 5, "abc", 3, 0},
      {"xxabc", 4, "abc", -1, -1},  // the match would pass the counted end
      {"Hello", -1, "hello", -1, -1},  // case-sensitive
      {"a\0bc", 4, "bc", -1, 2},  // counted text searches past an inner NUL
      {"a\0bc", 4, "\0b", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.text, c.length, c.pattern, c.patternLength), c.expect)
        << c.text << " / " << c.pattern;
  }
}

TEST(TextUtil, HasFileExtensionTable) {
  const char* list = "qel\0dat\0m\0";
  struct Case {
    const char* name;
    bool ignoreCase;
    bool expect;
  };
  const Case cases[] = {
      {"script.qel", false, true},
      {"script.QEL", false, false},
      {"script.QEL", true, true},
      {"a.b.m", false, true},
      {"archive.tar.gz", false, false},
      {"readme", false, false},
      {"app.data/readme", false, false},  // the extension is data/readme
      {"name.", false, false},
      {"dir.qel/file", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasFileExtension(c.name, -1, list, c.ignoreCase), c.expect) << c.name;
  }
  EXPECT_TRUE(HasFileExtension("app.data/readme", -1, "data/readme\0", false));
  EXPECT_TRUE(HasFileExtension("x.qelz", 5, list, false));  // counted: x.qel
  EXPECT_TRUE(HasFileExtension("name.", -1, "\0", false) == false);  // empty list
}

TEST(TextUtil, CopyTextBoundedWritesNulOnlyBelowCapacity) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(CopyTextBounded(buffer, 10, "0123456789", -1), 10);
  EXPECT_EQ(std::string(buffer, 11), "0123456789#");

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(CopyTextBounded(buffer, 11, "0123456789", -1), 10);
  EXPECT_EQ(std::string(buffer, 12), std::string("0123456789\0#", 12));

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(CopyTextBounded(buffer, 4, "0123456789", -1), 4);
  EXPECT_EQ(std::string(buffer, 5), "0123#");

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(CopyTextBounded(buffer, 8, "ab\0cd", 5), 5);  // counted: the NUL is copied
  EXPECT_EQ(std::string(buffer, 7), std::string("ab\0cd\0#", 7));

  EXPECT_EQ(CopyTextBounded(buffer, 0, "abc", -1), 0);
  EXPECT_EQ(buffer[0], 'a');
}

TEST(TextUtil, CopyTextBoundedHandlesOverlapBothWays) {
  char forward[] = "..abcdef";
  EXPECT_EQ(CopyTextBounded(forward, 8, forward + 2, 6), 6);
  EXPECT_EQ(std::string(forward, 6), "abcdef");

  char backward[12] = "abcdef";
  EXPECT_EQ(CopyTextBounded(backward + 2, 8, backward, 6), 6);
  EXPECT_EQ(std::string(backward), "ababcdef");
}

TEST(TextUtil, AppendTextAndCharsKeepOneByteFree) {
  char buffer[8];
  int32_t position = 0;
  AppendText(buffer, &position, "abc", 8);
  EXPECT_EQ(position, 3);
  AppendText(buffer, &position, "defghij", 8);
  EXPECT_EQ(position, 7);
  EXPECT_EQ(std::string(buffer, 7), "abcdefg");
  AppendText(buffer, &position, "z", 8);
  EXPECT_EQ(position, 7);

  position = 0;
  AppendChars(buffer, &position, "12345", 5, 5);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(std::string(buffer, 4), "1234");

  position = 1;
  AppendChars(buffer, &position, "a\0b", 3, 8);  // counted bytes include the NUL
  EXPECT_EQ(position, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("1a\0b", 4));

  for (int32_t count : {0, -3}) {
    position = 2;
    AppendChars(buffer, &position, "xyz", count, 8);
    EXPECT_EQ(position, 2);
  }
}

TEST(TextUtil, AppendRepeatedFillsToTheCapacity) {
  char buffer[12];
  int32_t position = 0;
  AppendRepeatedChar(buffer, &position, ' ', 10, 10);
  EXPECT_EQ(position, 10);
  EXPECT_EQ(std::string(buffer, 10), std::string(10, ' '));

  position = 8;
  AppendRepeatedChar(buffer, &position, '*', 5, 10);
  EXPECT_EQ(position, 10);
  EXPECT_EQ(std::string(buffer + 8, 2), "**");

  position = 3;
  AppendRepeatedChar(buffer, &position, '*', -1, 10);
  AppendRepeatedChar(buffer, &position, '*', 0, 10);
  EXPECT_EQ(position, 3);

  uint16_t units[6] = {};
  position = 1;
  AppendRepeatedUnit(units, &position, 0x20AC, 10, 5);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(units[0], 0);
  EXPECT_EQ(units[4], 0x20AC);
  EXPECT_EQ(units[5], 0);
}

TEST(TextUtil, AppendUtf8CharTable) {
  struct Case {
    uint16_t unit;
    const char* bytes;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // a lone surrogate is encoded on its own
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char buffer[8];
    int32_t position = 0;
    AppendUtf8Char(buffer, &position, c.unit, 8);
    EXPECT_EQ(std::string(buffer, position), c.bytes) << c.unit;
  }
  char buffer[4] = {'#', '#', '#', '#'};
  int32_t position = 1;
  AppendUtf8Char(buffer, &position, 'a', 3);  // 2 bytes of room: nothing, even for 'a'
  EXPECT_EQ(position, 1);
  EXPECT_EQ(buffer[1], '#');
  AppendUtf8Char(buffer, &position, 'a', 4);
  EXPECT_EQ(position, 2);
}

TEST(TextUtil, NextUtf8CharTable) {
  struct Case {
    const char* bytes;
    int32_t length;
    bool ok;
    uint16_t unit;
    int32_t advance;
  };
  const Case cases[] = {
      {"A", 1, true, 0x41, 1},
      {"\xC3\xA9", 2, true, 0xE9, 2},
      {"\xE2\x82\xAC", 3, true, 0x20AC, 3},
      {"\xE2\x82\xAC", -1, true, 0x20AC, 3},
      {"\xE2\x82\xAC", 2, false, 0, 1},  // cut by the length
      {"\xE2\x82", -1, false, 0, 1},  // cut by the NUL
      {"\xC3", 1, false, 0, 1},
      {"\x82\x82", 2, false, 0, 1},  // stray continuation byte
      {"\xF0\x9F\x98\x80", 4, true, 0xD83D, 1},  // a 4-byte character: its high surrogate
      {"\xF0\x9F\x98\x80", -1, true, 0xD83D, 1},
      {"\xF4\x8F\xBF\xBF", 4, true, 0xDBFF, 1},  // U+10FFFF, the last character
      {"\xF0\x9F\x98\x80", 3, false, 0, 1},  // cut by the length
      {"\xF0\x9F\x98", -1, false, 0, 1},  // cut by the NUL
      {"\xF0\x8F\xBF\xBF", 4, false, 0, 1},  // below U+10000
      {"\xF4\x90\x80\x80", 4, false, 0, 1},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 5, false, 0, 1},
      {"\xC3\x41", 2, false, 0, 1},  // lead without continuation
      {"\xE2\x82\x41", 3, false, 0, 1},
      // Overlong forms were decoded ("C0 AF" as '/', so that bytes a check
      // saw as harmless became "/../"): they are invalid, byte by byte.
      {"\xC0\x80", 2, false, 0, 1},
      {"\xC0\xAF", 2, false, 0, 1},
      {"\xC1\xBF", 2, false, 0, 1},
      {"\xE0\x80\xAF", 3, false, 0, 1},
      {"\xE0\x9F\xBF", 3, false, 0, 1},  // U+07FF in three bytes
      {"\xF0\x80\x80\xAF", 4, false, 0, 1},
      {"\xC2\x80", 2, true, 0x80, 2},  // the shortest forms stay
      {"\xE0\xA0\x80", 3, true, 0x800, 3},
      {"\xED\xA0\x80", 3, true, 0xD800, 3},  // a lone surrogate as AppendUtf8Char writes it
  };
  for (const Case& c : cases) {
    int32_t position = 0;
    uint16_t unit = 0xBEEF;
    EXPECT_EQ(NextUtf8Char(c.bytes, c.length, &position, &unit), c.ok) << c.bytes;
    EXPECT_EQ(position, c.advance) << c.bytes;
    EXPECT_EQ(unit, c.ok ? c.unit : 0xBEEF) << c.bytes;  // unset on failure
  }
}

// Characters beyond U+FFFF were lost: a 4-byte sequence gave four failures
// instead of its surrogate pair, and a pair appended unit by unit became two
// 3-byte sequences that no reader takes for the character.
TEST(TextUtil, CharactersBeyondFFFFWereLost) {
  struct Case {
    const char* bytes;  // UTF-8 of one character
    uint16_t high;
    uint16_t low;
  };
  const Case cases[] = {
      {"\xF0\x90\x80\x80", 0xD800, 0xDC00},  // U+10000
      {"\xF0\x9F\x8C\xA1", 0xD83C, 0xDF21},  // thermometer
      {"\xF0\x9F\x98\x80", 0xD83D, 0xDE00},  // grinning face
      {"\xF4\x8F\xBF\xBF", 0xDBFF, 0xDFFF},  // U+10FFFF
  };
  for (const Case& c : cases) {
    const std::string text = std::string("a") + c.bytes + "b";
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t counted : {length, -1}) {
      std::vector<uint16_t> units;
      int32_t position = 0;
      while (position < length) {
        uint16_t unit = 0;
        ASSERT_TRUE(NextUtf8Char(text.c_str(), counted, &position, &unit)) << position;
        units.push_back(unit);
      }
      EXPECT_EQ(units, (std::vector<uint16_t>{'a', c.high, c.low, 'b'})) << c.bytes;
    }
    char buffer[16];
    int32_t at = 0;
    for (uint16_t unit : {uint16_t{'a'}, c.high, c.low, uint16_t{'b'}}) {
      AppendUtf8Char(buffer, &at, unit, sizeof buffer);
    }
    EXPECT_EQ(std::string(buffer, at), text) << c.bytes;
    const uint16_t pair[2] = {c.high, c.low};
    EXPECT_EQ(Utf8LengthOfUnits(pair, 2), 4);
    EXPECT_EQ(PutUtf8Units(buffer, pair, 2), 4);
    EXPECT_EQ(std::string(buffer, 4), c.bytes);
  }
  // Surrogates without their partner keep their own 3 bytes.
  const uint16_t lone[] = {0xDC00, 0xD800, 'x', 0xDBFF};
  char buffer[16];
  int32_t at = 0;
  for (uint16_t unit : lone) AppendUtf8Char(buffer, &at, unit, sizeof buffer);
  EXPECT_EQ(std::string(buffer, at), "\xED\xB0\x80\xED\xA0\x80x\xED\xAF\xBF");
  EXPECT_EQ(Utf8LengthOfUnits(lone, 4), 10);
}

// The one decoder of whole characters: every decoder of UTF-8 into code
// points is this one, so that an overlong form is refused everywhere alike.
TEST(TextUtil, NextUtf8CodePointTakesShortestFormsOnly) {
  struct Case {
    const char* bytes;
    int32_t length;  // -1: up to the NUL
    bool ok;
    uint32_t codePoint;
    int32_t advance;
  };
  const Case cases[] = {
      {"A", 1, true, 'A', 1},
      {"\xC3\xA9", 2, true, 0xE9, 2},
      {"\xE2\x82\xAC", 3, true, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, true, 0x1F600, 4},  // one call for four bytes
      {"\xF4\x8F\xBF\xBF", -1, true, 0x10FFFF, 4},
      {"\xED\xA0\x80", 3, true, 0xD800, 3},  // a lone surrogate as AppendUtf8Char writes it
      {"\xC0\xAF", 2, false, 0, 1},  // overlong '/'
      {"\xE0\x80\xAF", 3, false, 0, 1},
      {"\xF0\x80\x80\xAF", 4, false, 0, 1},
      {"\xF4\x90\x80\x80", 4, false, 0, 1},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", 5, false, 0, 1},
      {"\x80", 1, false, 0, 1},
      {"\xE2\x82\xAC", 2, false, 0, 1},  // cut by the length
      {"\xE2\x82", -1, false, 0, 1},     // cut by the NUL
      {"\xE2(\xAC", 3, false, 0, 1},
  };
  for (const Case& c : cases) {
    int32_t position = 0;
    uint32_t codePoint = 0xBEEF;
    EXPECT_EQ(NextUtf8CodePoint(c.bytes, c.length, &position, &codePoint), c.ok) << c.bytes;
    EXPECT_EQ(position, c.advance) << c.bytes;
    EXPECT_EQ(codePoint, c.ok ? c.codePoint : 0xBEEF) << c.bytes;  // unset on failure
  }
  int32_t end = 1;
  uint32_t codePoint = 0;
  EXPECT_FALSE(NextUtf8CodePoint("A", 1, &end, &codePoint));
  EXPECT_EQ(end, 1);  // at the end nothing is consumed
}

// A byte limit cuts before a character it would split.
TEST(TextUtil, CutAtUtf8BoundaryKeepsWholeCharacters) {
  struct Case {
    const char* text;
    int32_t length;
    int32_t cut;
  };
  const Case cases[] = {
      {"abc", 3, 3},
      {"ab\xC3\xA9", 3, 2},                      // half an e-acute
      {"ab\xC3\xA9", 4, 4},
      {"\xE6\xB8\xA9\xE5\xBA\xA6", 5, 3},       // two thirds of the second Chinese character
      {"\xE6\xB8\xA9\xE5\xBA\xA6", 4, 3},
      {"a\xF0\x9F\x8C\xA1", 4, 1},              // three quarters of a thermometer
      {"a\xF0\x9F\x8C\xA1", 5, 5},
      {"\x82\x82", 2, 2},                         // continuation bytes alone are left as they are
  };
  for (const Case& c : cases) EXPECT_EQ(CutAtUtf8Boundary(c.text, c.length), c.cut) << c.text;
}

TEST(TextUtil, NextUtf8CharWalksAMixedText) {
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\x80z";
  const int32_t length = static_cast<int32_t>(sizeof text - 1);
  int32_t position = 0;
  uint16_t units[8];
  int32_t count = 0;
  int32_t failures = 0;
  while (position < length) {
    uint16_t unit = 0;
    if (NextUtf8Char(text, length, &position, &unit)) {
      units[count++] = unit;
    } else {
      ++failures;
    }
  }
  ASSERT_EQ(count, 4);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 0xE9);
  EXPECT_EQ(units[2], 0x20AC);
  EXPECT_EQ(units[3], 'z');
  EXPECT_EQ(failures, 1);

  uint16_t unit = 0;
  EXPECT_TRUE(NextUtf8Char("xy", 2, nullptr, &unit));  // a null position reads from 0
  EXPECT_EQ(unit, 'x');
  position = 2;
  EXPECT_FALSE(NextUtf8Char("xy", 2, &position, &unit));  // at the end nothing moves
  EXPECT_EQ(position, 2);
  position = 0;
  EXPECT_FALSE(NextUtf8Char("", -1, &position, &unit));
  EXPECT_EQ(position, 0);
}

TEST(TextUtil, Utf8RoundTripsEveryUnit) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    char buffer[4];
    int32_t length = 0;
    AppendUtf8Char(buffer, &length, static_cast<uint16_t>(u), 4);
    int32_t position = 0;
    uint16_t unit = 0;
    ASSERT_TRUE(NextUtf8Char(buffer, length, &position, &unit)) << u;
    ASSERT_EQ(unit, u);
    ASSERT_EQ(position, length);
  }
}

}  // namespace
}  // namespace qel
