// Unicode categories of code units and the UTF-8 built-ins.
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"

namespace qel {
namespace {

// Checks the category lookup for 16-bit code units, then the built-ins that encode, decode and
// classify text on an engine's value stack. The lookup tests need no engine and go through this
// helper, which turns a unit into its two-letter category name. The built-in tests push an
// argument, call the function and read the result from position 0. Encoding leaves a block of
// bytes that decoding accepts directly, so round trips chain the two calls without pushing again.
std::string Category(uint16_t unit) { return UnicodeCategoryName(UnicodeCategory(unit)); }

TEST(Unicode, CategoriesOfSampleUnits) {
  struct Case {
    uint16_t unit;
    const char* category;
  };
  const Case cases[] = {
      {0x00, "Cc"},   {0x1F, "Cc"},   {' ', "Zs"},    {'!', "Po"},    {'$', "Sc"},
      {'(', "Ps"},    {')', "Pe"},    {'+', "Sm"},    {'-', "Pd"},    {'0', "Nd"},
      {'A', "Lu"},    {'a', "Ll"},    {'_', "Pc"},    {0xAB, "Pi"},   {0xBB, "Pf"},
      {0xAD, "Cf"},   {0xB2, "No"},   {0x100, "Lu"},  {0x101, "Ll"},  {0x17E, "Ll"},
      {0x1C5, "Lt"},  {0x2B0, "Lm"},  {0x300, "Mn"},  {0x5D0, "Lo"},  {0x903, "Mc"},
      {0x20DD, "Me"}, {0x16EE, "Nl"}, {0x20AC, "Sc"}, {0x2028, "Zl"}, {0x2029, "Zp"},
      {0x4E00, "Lo"}, {0xD800, "Cs"}, {0xDFFF, "Cs"}, {0xE000, "Co"}, {0xFFFD, "So"},
      // Unassigned units take the category of the unit before them.
      {0x0378, "Ll"},
  };
  for (const Case& c : cases) EXPECT_EQ(Category(c.unit), c.category) << std::hex << c.unit;
  // Every unit has one of the 29 assigned categories; none is "Cn".
  for (int32_t u = 0; u < 65536; ++u) {
    // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
    // would never end.
    const int32_t category = UnicodeCategory(static_cast<uint16_t>(u));
    ASSERT_GE(category, 0);
    // The bound is one below kCategoryCount because the highest number is kept for "Cn", which the
    // lookup must not return.
    ASSERT_LT(category, kCategoryCount - 1) << u;
  }
}

class UnicodeBuiltinTest : public ::testing::Test {
 protected:
  test::TestEngine engine;
  // Must stay declared after engine: members are initialized in declaration order, and this one
  // calls into it.
  EngineContext* ctx = engine.ctx();
};

TEST_F(UnicodeBuiltinTest, EncodeAndDecode) {
  const std::vector<uint16_t> units = {'A', 0xE9, 0x20AC, 0xD800};
  const int32_t dims[2] = {1, 4};
  uint16_t* data = nullptr;
  ASSERT_EQ(PushCharArray(ctx, 2, dims, &data), kOk);
  for (size_t i = 0; i < units.size(); ++i) data[i] = units[i];
  ASSERT_EQ(Utf8EncodeFunction(ctx, 1, 1, 0), kOk);
  int32_t count = 0;
  void* bytes = nullptr;
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &bytes), kOk);
  // The units take 1, 2, 3 and 3 bytes. 0x20AC splits into the bit groups 0010, 000010 and 101100,
  // giving E2 82 AC. The lone surrogate 0xD800 is encoded like any other 3-byte unit, so it
  // survives the round trip that strict UTF-8 would refuse.
  const std::vector<uint8_t> expect = {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + count),
            expect);
  ASSERT_EQ(Utf8DecodeFunction(ctx, 1, 1, 0), kOk);
  EXPECT_EQ(test::CharUnits(ctx, 0), units);
  DropValues(ctx, 0, 1);
  test::PushText(ctx, "");
  ASSERT_EQ(Utf8EncodeFunction(ctx, 1, 1, 0), kOk);
  // Empty text still gives a row, 1 by 0, rather than 0 by 0.
  EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{1, 0}));
}

// utf8decode dropped a character beyond U+FFFF and utf8encode wrote its
// surrogate pair as two 3-byte sequences.
TEST_F(UnicodeBuiltinTest, CharactersBeyondFFFFWereLost) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> units;
  };
  // The first case is U+1F600. Subtracting 0x10000 leaves 0xF600, whose upper ten bits 0x3D give
  // 0xD83D and whose lower ten bits 0x200 give 0xDE00. The last case puts U+10FFFF and U+10000,
  // the two ends of the surrogate range, side by side, so units must be paired correctly across
  // neighbours.
  const Case cases[] = {
      {{240, 159, 152, 128}, {0xD83D, 0xDE00}},
      {{'a', 240, 159, 140, 161, 'b'}, {'a', 0xD83C, 0xDF21, 'b'}},
      {{244, 143, 191, 191, 240, 144, 128, 128}, {0xDBFF, 0xDFFF, 0xD800, 0xDC00}},
  };
  for (const Case& c : cases) {
    test::PushBytes(ctx, c.bytes);
    ASSERT_EQ(Utf8DecodeFunction(ctx, 1, 1, 0), kOk);
    EXPECT_EQ(test::CharUnits(ctx, 0), c.units);
    ASSERT_EQ(Utf8EncodeFunction(ctx, 1, 1, 0), kOk);
    int32_t count = 0;
    void* bytes = nullptr;
    ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &bytes), kOk);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + count),
              c.bytes);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(UnicodeBuiltinTest, DecodeSkipsBytesThatStartNoSequence) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> units;
  };
  // An incomplete sequence is dropped without an error, and decoding picks up at the byte that
  // broke it: after 226 and 130, the 65 is not a continuation byte and comes out as 'A'. A stray
  // continuation byte such as 0x80 is skipped alone.
  const Case cases[] = {
      {{240, 159, 152}, {}},  // a 4-byte sequence cut short
      {{226, 130, 65}, {'A'}},
      {{0xC3}, {}},
      {{0x80, 'x', 0xC3, 0xA9}, {'x', 0xE9}},
  };
  for (const Case& c : cases) {
    test::PushBytes(ctx, c.bytes);
    ASSERT_EQ(Utf8DecodeFunction(ctx, 1, 1, 0), kOk);
    EXPECT_EQ(test::CharUnits(ctx, 0), c.units);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(UnicodeBuiltinTest, ArgumentClasses) {
  test::PushText(ctx, "a");
  // Decoding takes bytes and refuses characters; encoding is the reverse and refuses a number.
  EXPECT_EQ(Utf8DecodeFunction(ctx, 1, 1, 0), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  test::PushNumber(ctx, 65);
  EXPECT_EQ(Utf8EncodeFunction(ctx, 1, 1, 0), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  test::PushText(ctx, "ab");
  // Classification takes exactly one character, so two are reported as a wrong type.
  EXPECT_EQ(UnicodeClassFunction(ctx, 1, 1, 0), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  test::PushText(ctx, "A");
  ASSERT_EQ(UnicodeClassFunction(ctx, 1, 1, 0), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "Lu");
}

}  // namespace
}  // namespace qel
