// split on the value stack: pieces, separators at the ends, the empty
// separator; and the records of str2obj and split. str2obj runs through a
// console session in tests/qel/str2obj_split.qel.
#include "lib/core/str2obj_split.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "engine/value/error_codes.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::Describe;

class SplitTest : public ::testing::Test {
 protected:
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  int32_t base = ctx->descTop;

  // The list split gives, described, or "error N".
  std::string Split(const std::string& text, const std::string& separator) {
    test::PushText(ctx, text);
    test::PushText(ctx, separator);
    const int rc = SplitText(ctx, 2, 1, 0);
    std::string shown = rc == kOk ? Describe(ctx) : "error " + std::to_string(rc);
    DropValues(ctx, 0, ValuesAbove(ctx, base));
    return shown;
  }
};

TEST_F(SplitTest, PiecesBetweenSeparators) {
  const struct {
    const char* text;
    const char* separator;
    const char* expect;
  } cases[] = {
      {"a,,b", ",", "{'a','b'}"},
      {",a,", ",", "{'a'}"},
      {"", ",", "{}"},
      {"abc", "abcd", "{'abc'}"},
      {"a--b--c", "--", "{'a','b','c'}"},
      {"aaa", "aa", "{'a'}"},
      {",,", ",", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.separator), c.expect) << c.text;
}

// The search for an empty separator matched at the same place again and
// again and never ended.
TEST_F(SplitTest, SplitWithEmptySeparatorNeverAdvanced) {
  EXPECT_EQ(Split("abc", ""), "{'abc'}");
  EXPECT_EQ(Split("", ""), "{}");
}

TEST_F(SplitTest, ArgumentsOtherThanTextAreRefused) {
  test::PushScalar(ctx, 5);
  test::PushText(ctx, ",");
  EXPECT_EQ(SplitText(ctx, 2, 1, 0), kWrongTypeRetry);
  EXPECT_EQ(ValuesAbove(ctx, base), 2);
  DropValues(ctx, 0, 2);
  test::PushText(ctx, "a,b");
  test::PushScalar(ctx, 44);
  EXPECT_EQ(SplitText(ctx, 2, 1, 0), kWrongTypeRetry);
  EXPECT_EQ(ValuesAbove(ctx, base), 2);
}

TEST(Str2objSplitRecordsTest, RecordsFollowTheTableOrder) {
  ASSERT_EQ(std::size(kStr2objSplitLibraryRecords), 2u);
  EXPECT_STREQ(kStr2objSplitLibraryRecords[0].name, "str2obj");
  EXPECT_STREQ(kStr2objSplitLibraryRecords[1].name, "split");
  EXPECT_EQ(kStr2objSplitLibraryRecords[0].narginMax, 1);
  EXPECT_EQ(kStr2objSplitLibraryRecords[1].narginMin, 2);
}

}  // namespace
}  // namespace qel
