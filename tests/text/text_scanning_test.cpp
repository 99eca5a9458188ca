// sscanf and fscanf: the scanner's conversions, its end conditions, and
// fscanf's line read that yields and resumes.
#include "text/text_scanning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/text_encoding.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"

namespace qel {
namespace {

using test::CharText;
using test::Doubles;
using test::PushNumber;
using test::PushText;
using test::ScriptedProvider;
using test::ScriptedStream;
using test::TestEngine;

using TextScanningTest = test::ScriptedStreamTest;

// Runs the sscanf and fscanf built-ins on an engine's value stack and compares what they leave
// there. Arguments are pushed in order, the built-in replaces them with its results, and the test
// drops those before pushing again, because the checks use fixed positions from 0. With three
// results, position 0 holds the scanned values, 1 the number of conversions and 2 the characters
// consumed. The fscanf tests take their text from the fixture's scripted stream, which can also
// make a read yield partway.
TEST_F(TextScanningTest, RowsKeepTheirOpcodes) {
  const char* names[] = {"sscanf", "fscanf"};
  // Row i is matched with names[i], so the two lengths must agree before the loop, or names would
  // be read past its end.
  ASSERT_EQ(std::size(kTextScanningHandlerRows), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const CoreBuiltinRecord* record = FindCoreRecordByOpcode(kTextScanningHandlerRows[i].opcode);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, names[i]);
  }
}

TEST_F(TextScanningTest, SscanfTable) {
  struct Case {
    std::string text;
    const char* format;
    std::vector<double> values;  // codes when charRow
    bool charRow;
    double count;
    double consumed;
  };
  // The format is reused until the text ends or a conversion fails. In "1 2 3" with "%*d %d", 1 is
  // skipped, 2 is stored and the second pass skips 3: one value, but a count of 3, because
  // suppressed conversions count too. In "1.23456" with "%4f" the point takes no width, so four
  // digits give 1.234 and the next pass reads 56. A failed conversion can still consume text: "-"
  // with "%d" stores nothing yet reports 1 character.
  const Case cases[] = {
      {"1 2 3", "%d", {1, 2, 3}, false, 3, 5},
      {"12abc", "%d%s", {12, 97, 98, 99}, false, 2, 5},
      {"abc", "%s", {97, 98, 99}, true, 1, 3},
      {"abc", "%c%c", {97, 98, 99}, true, 3, 3},
      {"3.5e2", "%f", {350}, false, 1, 5},
      {"1e", "%f", {1}, false, 1, 2},
      {"12345", "%3d", {123, 45}, false, 2, 5},
      {"1.23456", "%4f", {1.234, 56}, false, 2, 7},
      {"0x1F", "%i", {31}, false, 1, 4},
      {"0x1F", "%x", {0}, false, 1, 1},
      {"0b101 017 -3", "%i", {5, 15, -3}, false, 3, 12},
      {"+7 -8", "%d", {7, -8}, false, 2, 5},
      {"1\n2", "%d", {1}, false, 1, 1},
      {"x", " ", {}, false, 0, 0},
      {"abc", "%q", {}, false, 0, 0},
      {"\t 5", "%d", {5}, false, 1, 3},
      {"1 2 3", "%*d %d", {2}, false, 3, 5},
      {"50%", "%d%%", {50}, false, 1, 3},
      {"ab cd", "%s", {97, 98, 99, 100}, true, 2, 5},
      {"abcdef", "%2s", {97, 98, 99, 100, 101, 102}, true, 3, 6},
      {"7", "%", {}, false, 0, 0},
      {"-", "%d", {}, false, 0, 1},
      {"", "%d", {}, false, 0, 0},
      {"5", "", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    PushText(ctx, c.text);
    PushText(ctx, c.format);
    ASSERT_EQ(SscanfBuiltin(ctx, 0, 2, 3), kOk) << c.text << " " << c.format;
    ASSERT_EQ(Values(), 3);
    // Formats that store only %s and %c conversions give a character row. One number among them
    // turns the result into doubles, so "12abc" with "%d%s" yields 12 followed by the codes 97, 98
    // and 99.
    if (c.charRow) {
      std::string expect;
      for (double v : c.values) expect += static_cast<char>(v);
      EXPECT_EQ(CharText(ctx, 0), expect) << c.text << " " << c.format;
    } else {
      EXPECT_EQ(Doubles(ctx, 0), c.values) << c.text << " " << c.format;
      // Numbers come back as an n-by-1 column. The shape is left unchecked for an empty result,
      // which has no such column.
      if (!c.values.empty()) {
        EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{static_cast<int32_t>(c.values.size()), 1}));
      }
    }
    EXPECT_EQ(Doubles(ctx, 1), std::vector<double>{c.count}) << c.text << " " << c.format;
    EXPECT_EQ(Doubles(ctx, 2), std::vector<double>{c.consumed}) << c.text << " " << c.format;
    // The next case needs an empty stack, since it expects exactly 3 values after its call.
    DropValues(ctx, 0, 3);
  }
}

// sprintf writes infinities and NaN as "Inf", "-inf", "NaN": sscanf stopped
// at the first of them, and every value after it was lost without an error.
TEST_F(TextScanningTest, SscanfReadsTheNonFiniteFormsSprintfWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string text;
    const char* format;
    std::vector<double> values;
    double consumed;
  };
  // A word that fails to match is not consumed, but the blanks before it are: "1 in" reports 2,
  // the digit and the space. "inf5" with "%3f" spends the whole width on the letters, and the
  // reused format then reads 5. %d accepts these words as well as the floating-point conversions.
  const Case cases[] = {
      {"1 NaN -Inf 2 +inf nan INF -nAn", "%f", {1, nan, -inf, 2, inf, nan, inf, nan}, 30},
      {"1.5e0 Inf NaN", "%e", {1.5, inf, nan}, 13},
      {"-inf 3", "%g", {-inf, 3}, 6},
      {"7 nan -Inf 8", "%d", {7, nan, -inf, 8}, 12},
      {"1,nan,2", "%f,", {1, nan, 2}, 7},
      // The letters count toward a width; a width too short for them reads
      // no number.
      {"inf5", "%3f", {inf, 5}, 4},
      {"inf", "%2f", {}, 0},
      // Only the whole word is a number: "in" and "na" are not.
      {"1 in", "%f", {1}, 2},
      {"na", "%d", {}, 0},
      // %x and %o have no such forms.
      {"inf", "%x", {}, 0},
  };
  for (const Case& c : cases) {
    PushText(ctx, c.text);
    PushText(ctx, c.format);
    ASSERT_EQ(SscanfBuiltin(ctx, 0, 2, 3), kOk) << c.text << " " << c.format;
    const std::vector<double> got = Doubles(ctx, 0);
    ASSERT_EQ(got.size(), c.values.size()) << c.text << " " << c.format;
    for (size_t i = 0; i < got.size(); ++i) {
      // NaN compares unequal even to itself, so comparing whole vectors would fail on a correct
      // result. The sizes are asserted first, which keeps both indexes in range.
      if (std::isnan(c.values[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.text << " " << i;
      } else {
        EXPECT_EQ(got[i], c.values[i]) << c.text << " " << i;
      }
    }
    EXPECT_EQ(Doubles(ctx, 2), std::vector<double>{c.consumed}) << c.text << " " << c.format;
    DropValues(ctx, 0, 3);
  }
}

TEST_F(TextScanningTest, ArgumentsMustBeText) {
  PushNumber(ctx, 1);
  PushText(ctx, "%d");
  EXPECT_EQ(SscanfBuiltin(ctx, 0, 2, 1), kWrongTypeRetry);
  // A failed call is followed by dropping the two arguments, not a result, so that the next pair
  // starts at position 0.
  DropValues(ctx, 0, 2);
  PushNumber(ctx, stream.fd);
  PushNumber(ctx, 5);
  // The error depends on which argument is wrong: a number as the format gives kBadArg, while text
  // in place of the descriptor gives kWrongTypeRetry, as a number in place of sscanf's text does.
  EXPECT_EQ(FscanfBuiltin(ctx, 0, 2, 1), kBadArg);
  DropValues(ctx, 0, 2);
  PushText(ctx, "x");
  PushText(ctx, "%d");
  EXPECT_EQ(FscanfBuiltin(ctx, 0, 2, 1), kWrongTypeRetry);
}

TEST_F(TextScanningTest, ValuesThatDoNotFitFailWithDataOverflow) {
  std::string text(20000, 'a');
  PushText(ctx, text);
  PushText(ctx, "%c");
  // Leave room for far fewer doubles than the text has characters.
  const int32_t capacity = ctx->dataCapacity;
  // The limit is lowered only after both arguments are pushed, so the 20000 characters are already
  // stored and the overflow comes from the scan itself. The real capacity is put back afterwards
  // for whatever still uses this context.
  ctx->dataCapacity = ctx->dataUsed + 200;
  EXPECT_EQ(SscanfBuiltin(ctx, 0, 2, 1), kDataOverflow);
  ctx->dataCapacity = capacity;
}

TEST_F(TextScanningTest, FscanfScansOneLineLikeSscanf) {
  stream.data = "10 20 x\nsecond\n";
  PushNumber(ctx, stream.fd);
  PushText(ctx, "%d");
  ASSERT_EQ(FscanfBuiltin(ctx, 0, 2, 3), kOk);
  ASSERT_EQ(Values(), 3);
  EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{10, 20}));
  EXPECT_EQ(Doubles(ctx, 1), std::vector<double>{2});
  // "10 20 " is 6 characters: the blank before x is consumed, x is not.
  EXPECT_EQ(Doubles(ctx, 2), std::vector<double>{6});
  DropValues(ctx, 0, 3);
  PushNumber(ctx, stream.fd);
  PushText(ctx, "%s");
  ASSERT_EQ(FscanfBuiltin(ctx, 0, 2, 1), kOk);
  // The unread x did not carry over. A call takes its whole line from the stream, even when the
  // scan stops early.
  EXPECT_EQ(CharText(ctx, 0), "second");
  DropValues(ctx, 0, 1);
  // At the end of the file an empty line is scanned.
  PushNumber(ctx, stream.fd);
  PushText(ctx, "%d");
  ASSERT_EQ(FscanfBuiltin(ctx, 0, 2, 1), kOk);
  EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{0, 0}));
}

TEST_F(TextScanningTest, FscanfKeepsProgressWhenAReadYields) {
  for (char encoding : {kEncodingPlain, kEncodingUtf8}) {
    SetTextEncoding(ctx, encoding);
    stream.data = "12 34\n56\n";
    stream.position = 0;
    // Two yields are scheduled, so the call has to be entered three times before it completes.
    stream.yieldBefore = {1, 4};
    PushNumber(ctx, stream.fd);
    PushText(ctx, "%d");
    int rc = FscanfBuiltin(ctx, 0, 2, 1);
    int runs = 1;
    while (rc == kYield && runs < 10) {
      // The arguments are not pushed again: a yielded call leaves on the stack what it needs to
      // resume. The limit of 10 runs turns an endless yield into a failure instead of a hang.
      rc = FscanfBuiltin(ctx, 0, 2, 1);
      ++runs;
    }
    ASSERT_EQ(rc, kOk);
    EXPECT_EQ(runs, 3);
    // A single value shows that nothing saved for resuming is left beside the result.
    ASSERT_EQ(Values(), 1);
    EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{12, 34})) << encoding;
    DropValues(ctx, 0, 1);
    PushNumber(ctx, stream.fd);
    PushText(ctx, "%d");
    ASSERT_EQ(FscanfBuiltin(ctx, 0, 2, 1), kOk);
    // Reading 56 next shows that the resumed call ended exactly after the first newline, with no
    // character lost or read twice.
    EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{56});
    DropValues(ctx, 0, 1);
  }
}

}  // namespace
}  // namespace qel
