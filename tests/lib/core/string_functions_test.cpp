// The string built-ins: character classes, case, comparison, search,
// replacement, prefix matching, tokens and trimming.
#include "lib/core/string_functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::DescribeTop;

// A char row of the units as they are (wide ones included).
void PushUnits(EngineContext* ctx, std::vector<uint16_t> units) {
  // PushCharRow hands back the address of the new row's units through p. The fill must wait until
  // the push is known to have succeeded, since p is still null otherwise.
  uint16_t* p = nullptr;
  ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(units.size()), &p), kOk);
  // Units are stored unconverted, so a case can hold 0, 0xDF or 0x2028, which a byte string pushed
  // as text could not spell.
  for (size_t k = 0; k < units.size(); ++k) p[k] = units[k];
}

// A char matrix of equal-length rows.
void PushCharMatrix(EngineContext* ctx, std::vector<std::string> rows) {
  // The column count comes from rows[0] alone, so rows must hold at least one string and the
  // others must have the same length. {"abc", "xyz", "abd"} gives 3 x 3.
  int32_t dims[2] = {static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size())};
  uint16_t* p = nullptr;
  ASSERT_EQ(PushCharArray(ctx, 2, dims, &p), kOk);
  for (const std::string& row : rows) {
    // Units go in row after row, so {"ab", "cd"} is stored as a, b, c, d. The cast keeps a byte
    // such as 0xE9 at 0x00E9 where a signed char would be extended to 0xFFE9.
    for (char c : row) *p++ = static_cast<unsigned char>(c);
  }
}

// Fixture with its own engine for each test, because googletest builds a new fixture object every
// time. The case loop therefore shares one value stack, while separate tests do not.
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so ctx is not used when the
    // engine did not start.
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
  }
  test::TestEngine engine{32 << 20};
  EngineContext* ctx = nullptr;
};

// One call of a built-in: push leaves nin arguments with the first one deepest, then the opcode is
// called for nout outputs. expect is compared with the text form from value_text.h, so it fixes
// class, shape and elements together.
struct Case {
  const char* name;
  int32_t opcode;
  std::function<void(EngineContext*)> push;
  int32_t nin;
  int32_t nout;
  const char* expect;  // outputs deepest first, or "error N"
};

// The lambdas take auto and become std::function<void(EngineContext*)> when the table is built.
// Outputs read deepest first, which is why the strtok rows show the remainder before the token.
const Case kCases[] = {
    {"isletter", kOpIsletter, [](auto c) { test::PushText(c, "a1Z_@["); }, 1, 1,
     "logical[1 0 1 0 0 0]"},
    {"isspace", kOpIsspace, [](auto c) { PushUnits(c, {'a', 9, 'b', 13, 10, 11}); }, 1, 1,
     "logical[0 1 0 1 1 0]"},
    {"isdigit keeps the shape", kOpIsdigit, [](auto c) { PushCharMatrix(c, {"a1", "2b"}); }, 1, 1,
     "logical[0 1;1 0]"},
    {"isletter of a number", kOpIsletter, [](auto c) { test::PushScalar(c, 65); }, 1, 1,
     "error 46"},
    {"upper", kOpUpper, [](auto c) { PushUnits(c, {'a', 0xDF, 'z', '{'}); }, 1, 1,
     "'A\\u00DFZ{'"},
    {"lower", kOpLower, [](auto c) { test::PushText(c, "AbZ@["); }, 1, 1, "'abz@['"},
    {"strcmp equal", kOpStrcmp, [](auto c) { test::PushText(c, "abc"); test::PushText(c, "abc"); },
     2, 1, "logical[1]"},
    {"strcmp lengths differ", kOpStrcmp,
     [](auto c) { test::PushText(c, "abc"); test::PushText(c, "abcd"); }, 2, 1, "logical[0]"},
    {"strcmp first n", kOpStrcmp,
     [](auto c) {
       // The texts differ at the third unit only, so a count of 2 makes them equal.
       test::PushText(c, "abx");
       test::PushText(c, "abc");
       test::PushScalar(c, 2);
     },
     3, 1, "logical[1]"},
    {"strcmp n beyond equal lengths", kOpStrcmp,
     [](auto c) {
       // A count past the end of both texts is no error, and equal texts still compare equal.
       test::PushText(c, "ab");
       test::PushText(c, "ab");
       test::PushScalar(c, 5);
     },
     3, 1, "logical[1]"},
    {"strcmp n beyond different lengths", kOpStrcmp,
     [](auto c) {
       // With a count of 5 the lengths 2 and 3 matter again: the common start "ab" is not enough.
       test::PushText(c, "ab");
       test::PushText(c, "abc");
       test::PushScalar(c, 5);
     },
     3, 1, "logical[0]"},
    {"strcmp n of 0", kOpStrcmp,
     [](auto c) {
       // Nothing is compared for a count of 0, so even different texts are equal.
       test::PushText(c, "x");
       test::PushText(c, "y");
       test::PushScalar(c, 0);
     },
     3, 1, "logical[1]"},
    {"strcmp ignores shapes", kOpStrcmp,
     [](auto c) { test::PushText(c, "ab"); PushCharMatrix(c, {"a", "b"}); }, 2, 1, "logical[1]"},
    {"strcmp of a list", kOpStrcmp,
     [](auto c) { test::PushStrings(c, {"a"}); test::PushText(c, "a"); }, 2, 1, "error 46"},
    {"strcmp NaN count", kOpStrcmp,
     [](auto c) {
       test::PushText(c, "a");
       test::PushText(c, "a");
       test::PushScalar(c, test::kNaN);
     },
     3, 1, "error 102"},
    {"strcmpi folds ASCII only", kOpStrcmpi,
     [](auto c) { test::PushText(c, "ABC\xe9"); test::PushText(c, "abc\xe9"); }, 2, 1,
     "logical[1]"},
    {"strcmpi keeps other units apart", kOpStrcmpi,
     [](auto c) { test::PushText(c, "\xc9"); test::PushText(c, "\xe9"); }, 2, 1, "logical[0]"},
    {"strfind overlapping", kOpStrfind,
     [](auto c) { test::PushText(c, "aaaa"); test::PushText(c, "aa"); }, 2, 1, "[1 2 3]"},
    {"strfind none", kOpStrfind, [](auto c) { test::PushText(c, "abc"); test::PushText(c, "x"); }, 2,
     1, "[]"},
    {"strfind empty text", kOpStrfind,
     [](auto c) { test::PushText(c, ""); test::PushText(c, "a"); }, 2, 1, "[]"},
    {"strfind pattern with a border", kOpStrfind,
     [](auto c) { test::PushText(c, "abababcab"); test::PushText(c, "ababc"); }, 2, 1, "3"},
    {"strrep disjoint", kOpStrrep,
     [](auto c) {
       // Matches are taken without overlap, at units 1 and 3, giving two replacements. strfind on
       // the same texts reports the overlapping starts 1, 2 and 3.
       test::PushText(c, "aaaa");
       test::PushText(c, "aa");
       test::PushText(c, "b");
     },
     3, 1, "'bb'"},
    {"strrep empty pattern", kOpStrrep,
     [](auto c) {
       // An empty pattern matches nowhere, so the text comes back unchanged and no replacement is
       // inserted between units.
       test::PushText(c, "abc");
       test::PushText(c, "");
       test::PushText(c, "x");
     },
     3, 1, "'abc'"},
    {"strrep empty replacement", kOpStrrep,
     [](auto c) {
       test::PushText(c, "abc");
       test::PushText(c, "b");
       test::PushText(c, "");
     },
     3, 1, "'ac'"},
    {"strrep growing", kOpStrrep,
     [](auto c) {
       // Both dots grow from one unit to two, so the result has 6 units where the text had 4.
       test::PushText(c, "a.b.");
       test::PushText(c, ".");
       test::PushText(c, "--");
     },
     3, 1, "'a--b--'"},
    {"strrep of a matrix gives a row", kOpStrrep,
     [](auto c) {
       // The matrix is searched in its stored order a, b, c, d. The match "bc" therefore runs
       // across the end of the first row, and the result can only be a row.
       PushCharMatrix(c, {"ab", "cd"});
       test::PushText(c, "bc");
       test::PushText(c, "X");
     },
     3, 1, "'aXd'"},
    {"strrep everything away", kOpStrrep,
     [](auto c) {
       // Replacing every unit by nothing leaves an empty char value, which is described as a pair
       // of quotes.
       test::PushText(c, "xx");
       test::PushText(c, "x");
       test::PushText(c, "");
     },
     3, 1, "''"},
    {"strmatch first row", kOpStrmatch,
     [](auto c) { test::PushText(c, "ab"); PushCharMatrix(c, {"abc", "xyz", "abd"}); }, 2, 1, "1"},
    {"strmatch exact on padded rows", kOpStrmatch,
     [](auto c) {
       // Rows of a matrix share one width, so "ab" is held as "ab " here. The exact option counts
       // the padding blank, and 0 reports that no row matched.
       test::PushText(c, "ab");
       PushCharMatrix(c, {"abc", "ab "});
       test::PushText(c, "exact");
     },
     3, 1, "0"},
    {"strmatch list", kOpStrmatch,
     [](auto c) { test::PushText(c, "ab"); test::PushStrings(c, {"x", "abc"}); }, 2, 1, "2"},
    {"strmatch exact list", kOpStrmatch,
     [](auto c) {
       // Without the option the answer would be 1, since "abc" starts with "ab". The single letter
       // "e" is enough to ask for an exact match, which moves the answer to element 2.
       test::PushText(c, "ab");
       test::PushStrings(c, {"abc", "ab"});
       test::PushText(c, "e");
     },
     3, 1, "2"},
    {"strmatch empty option", kOpStrmatch,
     [](auto c) {
       // An empty option leaves prefix matching on: "a" still matches the start of "abc".
       test::PushText(c, "a");
       test::PushText(c, "abc");
       test::PushText(c, "");
     },
     3, 1, "1"},
    {"strmatch unknown option", kOpStrmatch,
     [](auto c) {
       test::PushText(c, "a");
       test::PushText(c, "abc");
       test::PushText(c, "q");
     },
     3, 1, "error 108"},
    {"strmatch non-text element", kOpStrmatch,
     [](auto c) {
       // PackList takes just the top two values, so the list is {1,'a'} and the first text stays
       // below it as the pattern. The number is refused even though the second element would
       // match.
       test::PushText(c, "a");
       test::PushScalar(c, 1);
       test::PushText(c, "a");
       test::PackList(c, 2);
     },
     2, 1, "error 45"},
    {"strmatch cell array", kOpStrmatch,
     [](auto c) {
       // Giving the list dimensions turns it into a cell array, which is refused as a whole with
       // 46; a bad element inside a plain list gives 45.
       test::PushText(c, "a");
       test::PushStrings(c, {"a"});
       test::MakeCell(c, {1, 1});
     },
     2, 1, "error 46"},
    {"strtok default blanks", kOpStrtok, [](auto c) { test::PushText(c, "  hello world"); }, 1, 2,
     "' world' | 'hello'"},
    {"strtok delimiters", kOpStrtok, [](auto c) { test::PushText(c, "a,b"); test::PushText(c, ","); },
     2, 2, "',b' | 'a'"},
    {"strtok only blanks", kOpStrtok, [](auto c) { test::PushText(c, "   "); }, 1, 2, "'   ' | ''"},
    {"strtok one output", kOpStrtok, [](auto c) { test::PushText(c, "\tx y"); }, 1, 1, "'x'"},
    {"strtok wide delimiter", kOpStrtok,
     [](auto c) {
       // The delimiter is one wide unit and must be compared at full width. The remainder starts
       // with the delimiter that ended the token.
       PushUnits(c, {'a', 0x2028, 'b'});
       PushUnits(c, {0x2028});
     },
     2, 2, "'\\u2028b' | 'a'"},
    {"deblank", kOpDeblank, [](auto c) { PushUnits(c, {'a', 'b', ' ', ' ', 0}); }, 1, 1, "'ab'"},
    {"deblank keeps leading blanks", kOpDeblank, [](auto c) { test::PushText(c, " a "); }, 1, 1,
     "' a'"},
    {"strtrim", kOpStrtrim, [](auto c) { PushUnits(c, {' ', 9, 'x', 10}); }, 1, 1, "'x'"},
    {"deblank of blanks is empty", kOpDeblank, [](auto c) { test::PushText(c, "   "); }, 1, 1,
     "''"},
    {"deblank of a matrix", kOpDeblank, [](auto c) { PushCharMatrix(c, {"ab ", "c  "}); }, 1, 1,
     "'ab c'"},
};

TEST_F(StringTest, BuiltIns) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The depth is taken anew for every case, so the counts below concern this case's values
    // alone.
    int32_t before = ctx->descTop;
    c.push(ctx);
    // The arguments are kept as text before the call, because a handler works on the same stack
    // and may overwrite them.
    std::string arguments = DescribeTop(ctx, c.nin);
    int rc = test::CallOpcode(ctx, c.opcode, c.nin, c.nout);
    if (rc != kOk) {
      EXPECT_EQ("error " + std::to_string(rc), c.expect);
      // A refusal leaves the arguments.
      EXPECT_EQ(DescribeTop(ctx, c.nin), arguments);
    } else {
      // The count is checked apart from the text: DescribeTop looks at the top nout values and
      // would not notice an argument left beneath them.
      EXPECT_EQ(ValuesAbove(ctx, before), c.nout);
      EXPECT_EQ(DescribeTop(ctx, c.nout), c.expect);
    }
    // Whatever the case left is dropped, also after a failed expectation, so that it cannot shift
    // the arguments of the next case.
    DropValues(ctx, 0, ValuesAbove(ctx, before));
  }
}

TEST_F(StringTest, WideUnitsAreInNoAsciiClass) {
  // A unit is classified as a whole: U+0131, U+0141, U+0120 and U+0109 have
  // the low bytes of '1', 'A', ' ' and tab.
  for (int32_t opcode : {kOpIsdigit, kOpIsletter, kOpIsspace}) {
    // The last two units, U+00C1 and U+00B2, are a letter and a digit-like sign beyond ASCII, and
    // they belong to no class either.
    PushUnits(ctx, {0x0131, 0x0141, 0x0120, 0x0109, 0x00C1, 0x00B2});
    ASSERT_EQ(test::CallOpcode(ctx, opcode, 1), kOk);
    EXPECT_EQ(test::Describe(ctx), "logical[0 0 0 0 0 0]") << opcode;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(StringTest, FindFirstCharInSet) {
  const uint16_t text[] = {' ', 'a', 0x2028, 'b'};
  const uint16_t set[] = {0x2028, ' '};
  // With false the search looks for the first unit outside the set: the blank at 0 is in it, 'a'
  // at 1 is not.
  EXPECT_EQ(FindFirstCharInSet(text, 4, set, 2, false), 1);
  // With true it looks for the first unit inside the set. The offset counts from the pointer
  // passed, so 0x2028 is found at 1, not at 2.
  EXPECT_EQ(FindFirstCharInSet(text + 1, 3, set, 2, true), 1);
  // Nothing can be in an empty set, and a search without a hit returns the length, here 4.
  EXPECT_EQ(FindFirstCharInSet(text, 4, set, 0, true), 4);
  // 0x0120 has the low byte of a space and is not in the set.
  const uint16_t wide[] = {0x0120};
  EXPECT_EQ(FindFirstCharInSet(wide, 1, set, 2, true), 1);
}

// A pattern that makes a naive search compare m units at every position.
TEST_F(StringTest, LongRepetitiveSearchesStayLinear) {
  // The text has 262144 units and the pattern 131072, differing from the text only in its last
  // unit. Comparing from scratch at each of the 131073 positions would take about 17 billion
  // steps, so a lost linear bound shows as a very long run.
  const int32_t n = 1 << 18;
  std::string text(n, 'a');
  std::string pattern(n / 2, 'a');
  pattern.back() = 'b';
  test::PushText(ctx, text);
  test::PushText(ctx, pattern);
  ASSERT_EQ(test::CallOpcode(ctx, kOpStrfind, 2), kOk);
  EXPECT_EQ(test::Describe(ctx), "[]");
  DropValues(ctx, 0, 1);
  test::PushText(ctx, text);
  test::PushText(ctx, pattern);
  test::PushText(ctx, "x");
  ASSERT_EQ(test::CallOpcode(ctx, kOpStrrep, 3), kOk);
  // Without a match strrep must give the whole text back; its length is enough to tell.
  EXPECT_EQ(test::ReadArray(ctx).re.size(), static_cast<size_t>(n));
}

TEST_F(StringTest, StrrepThatDoesNotFitGivesDataOverflow) {
  // Each of the 4000 units is a match, so the result would need 4,000,000 units, or 8,000,000
  // bytes at two bytes a unit.
  std::string text(4000, 'a');
  test::PushText(ctx, text);
  test::PushText(ctx, "a");
  test::PushText(ctx, std::string(1000, 'b'));  // 4000 x 1000 units
  EXPECT_EQ(test::CallOpcode(ctx, kOpStrrep, 3), kDataOverflow);
  // The top argument is still the replacement: 1000 letters and the two quotes of its description.
  EXPECT_EQ(test::DescribeTop(ctx, 1).size(), 1002u);  // the arguments stay
}

}  // namespace
}  // namespace qel
