// The lexer kit: tables, tokens, comments, strings and numbers.
#include "engine/compiler/lexer_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// Drives the lexer kit through its C-style calls and checks which tokens come back. Each test
// starts with an empty table laid out inside the fixture's own buffer, adds the entries its
// language needs, then sets a text and pulls tokens until a nonzero result. Tokens() folds that
// loop into one string, so a whole scan compares as a single value. It replaces only the text:
// table entries stay, and several texts can run against one setup.
class LexerKitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LexerTableInit(buffer, sizeof buffer), 0); }
  LexerTable* table() { return reinterpret_cast<LexerTable*>(buffer); }

  // The tokens of a text as short words: i:N, x:N, r:V, s:TEXT, o:N, k:N,
  // id:TEXT, and the result that ended the scan when it is not 4.
  std::string Tokens(const char* text) {
    EXPECT_EQ(LexerSetText(table(), text, -1), 0);
    std::string out;
    for (;;) {
      LexerToken t{};
      const int rc = LexerNextToken(table(), &t);
      if (rc != 0) {
        if (rc != kLexerEnd) out += "error:" + std::to_string(rc);
        return out;
      }
      if (!out.empty()) out += " ";
      switch (t.kind) {
        case kTokenInteger: out += "i:" + std::to_string(t.integer); break;
        case kTokenRadixInteger: out += "x:" + std::to_string(t.integer); break;
        case kTokenReal: out += "r:" + std::to_string(t.real); break;
        // A token's text is a pointer with a length and no terminator of its own, so the string
        // must be built from both.
        case kTokenString: out += "s:" + std::string(t.text, static_cast<size_t>(t.length)); break;
        case kTokenOperator: out += "o:" + std::to_string(t.integer); break;
        case kTokenKeyword: out += "k:" + std::to_string(t.integer); break;
        case kTokenIdentifier:
          out += "id:" + std::string(t.text, static_cast<size_t>(t.length));
          break;
        default: out += "?"; break;
      }
    }
  }

  alignas(8) char buffer[1024];
};

TEST_F(LexerKitTest, TablesNeedTheirHeaderAndRoomForEntries) {
  alignas(8) char tiny[40];
  EXPECT_EQ(LexerTableInit(tiny, sizeof tiny), kLexerNoRoom);
  alignas(8) char small[kLexerMinBytes + 20];
  ASSERT_EQ(LexerTableInit(small, sizeof small), 0);
  // After the first operator takes its 17 bytes, 3 of the 20 spare ones are left, too few for the
  // second.
  auto* t = reinterpret_cast<LexerTable*>(small);
  EXPECT_EQ(LexerAddOperator(t, 0, "+", 1), 0);  // 1 + 16 bytes fit
  EXPECT_EQ(LexerAddOperator(t, 1, "-", 1), kLexerNoRoom);
  // Tried on the fixture's roomy table, so that lack of space cannot be what refuses radix 37.
  EXPECT_EQ(LexerAddRadixPrefix(table(), 37, "0z", 2), kLexerBadRadix);
}

TEST_F(LexerKitTest, TokensOfALanguage) {
  // The plural call numbers the words of its list from 0, so ".." is 2. The singular call below
  // gives one number to the whole list: both "+" and "-" come back as 10.
  ASSERT_EQ(LexerAddOperators(table(), "plus minus ..", -1), 0);
  ASSERT_EQ(LexerAddOperator(table(), 10, "+ -", -1), 0);
  ASSERT_EQ(LexerAddKeywords(table(), "while do", -1), 0);
  ASSERT_EQ(LexerAddRadixPrefix(table(), 16, "0x", -1), 0);
  ASSERT_EQ(LexerAddStringDelimiters(table(), kEscapeDoubled, false, false, "'", -1), 0);
  ASSERT_EQ(LexerAddStringDelimiters(table(), kEscapeBackslash, false, false, "\"", -1), 0);
  ASSERT_EQ(LexerAddLineComment(table(), "#", -1), 0);
  ASSERT_EQ(LexerAddBlockComment(table(), "(* *)", -1), 0);
  ASSERT_EQ(LexerAddIdentifierChars(table(), "_$", -1), 0);
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"1..5", "i:1 o:2 i:5"},  // a '.' before a digit starts a number only alone
      {"1.5e3", "r:1500.000000"},
      {"2e+3", "error:5"},       // no '+' in exponents
      {"12", "i:12"},
      {"0x1F", "x:31"},
      {"0x1FG", "x:31 id:G"},    // G is no hexadecimal digit
      {"'it''s'", "s:it''s"},    // the doubled quote stays, counted twice
      {"\"a\\\"b\"", "s:a\\\"b"},
      {"'open", "error:6"},
      {"'two\nlines'", "error:6"},
      {"a # comment\nb", "id:a id:b"},
      {"a (* open\nb", "id:a id:b"},  // a block comment open at a line end ends there
      {"a (* x *) b", "id:a id:b"},
      {"x plus y", "id:x o:0 id:y"},
      {"while do_it", "k:0 k:1 id:_it"},  // keywords match as text, as operators do
      {"a$b + c", "id:a$b o:10 id:c"},
      {"@", "error:5"},
      {"-3 .5", "o:10 i:3 r:0.500000"},  // the operator '-' wins over the sign
      {"1e400", "r:inf"},
      {"1e-400", "r:0.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

// With no operators in the table a leading '-' belongs to the number; the test above, where '-' is
// an operator, splits "-3" into o:10 and i:3.
TEST_F(LexerKitTest, SignedNumbersWithoutAMinusOperator) {
  EXPECT_EQ(Tokens("-3 -2.5 4"), "i:-3 r:-2.500000 i:4");
}

TEST_F(LexerKitTest, CaseInsensitiveTablesCompareLowerCaseTexts) {
  ASSERT_EQ(LexerAddKeywords(table(), "begin end", -1), 0);
  // The switch applies to entries added before it and can be turned back: "BEGIN" is keyword 0
  // while case is ignored and an identifier afterwards.
  ASSERT_EQ(LexerSetCaseSensitive(table(), false), 0);
  EXPECT_EQ(Tokens("BEGIN End x"), "k:0 k:1 id:x");
  ASSERT_EQ(LexerSetCaseSensitive(table(), true), 0);
  EXPECT_EQ(Tokens("BEGIN end"), "id:BEGIN k:1");
}

TEST_F(LexerKitTest, RefusedDelimitersAndMultiLineStrings) {
  // The last flag marks the delimiter as refused, so a well-formed string still ends in error 8.
  // On the next line the flag before it lets a string run over line ends, and "[]" gives different
  // opening and closing characters.
  ASSERT_EQ(LexerAddStringDelimiters(table(), kEscapeNone, false, true, "`", -1), 0);
  ASSERT_EQ(LexerAddStringDelimiters(table(), kEscapeNone, true, false, "[]", -1), 0);
  EXPECT_EQ(Tokens("`x`"), "error:8");
  EXPECT_EQ(Tokens("[a\nb] c"), "s:a\nb id:c");
}

TEST_F(LexerKitTest, UngetGoesBackOnceWithItsLine) {
  ASSERT_EQ(LexerSetText(table(), "a\n\nb c", -1), 0);
  LexerToken t{};
  // Fails because no token has been read yet; the later second unget fails because only one step
  // back is kept.
  EXPECT_EQ(LexerUngetToken(table()), kLexerNothingToUnget);
  ASSERT_EQ(LexerNextToken(table(), &t), 0);
  ASSERT_EQ(LexerNextToken(table(), &t), 0);
  EXPECT_EQ(std::string(t.text, 1), "b");
  EXPECT_EQ(LexerTokenLine(table()), 3);
  ASSERT_EQ(LexerUngetToken(table()), 0);
  EXPECT_EQ(LexerUngetToken(table()), kLexerNothingToUnget);
  LexerToken again{};
  ASSERT_EQ(LexerNextToken(table(), &again), 0);
  // Compares pointers, not characters: the token read again must start at the same byte of the
  // text.
  EXPECT_EQ(again.text, t.text);
  EXPECT_EQ(LexerTokenLine(table()), 3);
  ASSERT_EQ(LexerNextToken(table(), &t), 0);
  EXPECT_EQ(LexerNextToken(table(), &t), kLexerEnd);
}

TEST_F(LexerKitTest, NoTextIsAnError) {
  LexerToken t{};
  // A table that was never given a text answers differently from one whose text is used up, which
  // gives kLexerEnd.
  EXPECT_EQ(LexerNextToken(table(), &t), kLexerNoText);
}

}  // namespace
}  // namespace qel
