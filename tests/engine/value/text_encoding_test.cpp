// The engine's 8-bit text encodings and the conversion of host UTF-16 text.
#include "engine/value/text_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Checks the text encoding chosen by a letter in the engine context, the double-byte routines, and
// EncodeWideTextForEngine, which turns UTF-16 units into engine bytes. SetTextEncoding installs or
// clears the context's converters, and later calls on that context follow them, so tests that
// depend on an encoding set the letter first. Encode writes to a separate buffer, while
// EncodeInPlace lets the output overwrite its own source; comparing the two shows whether units
// were destroyed before they were read. Both helpers require a capacity of at least 1, since they
// expect a terminating NUL.
class TextEncodingTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  // Converts into a separate buffer and returns the bytes written.
  std::string Encode(const std::vector<uint16_t>& units, int32_t mode, int32_t capacity,
                     bool* whole) {
    // The filler is not zero, so the NUL check below passes only if the converter wrote the
    // terminator itself.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 8, '#');
    // Starting at -1 makes a length that was never stored fail the check below.
    int32_t length = -1;
    *whole = EncodeWideTextForEngine(ctx, mode, units.data(), static_cast<int32_t>(units.size()),
                                     buffer.data(), capacity, &length);
    EXPECT_GE(length, 0);
    EXPECT_LT(length, capacity);
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0') << "the output is NUL-terminated";
    return std::string(buffer.data(), static_cast<size_t>(length));
  }

  // Converts in place in a buffer of `capacity` bytes that holds the units.
  std::string EncodeInPlace(const std::vector<uint16_t>& units, int32_t mode, int32_t capacity,
                            bool* whole) {
    // The buffer must hold both the source units and the output capacity, whichever is larger. For
    // 40 units and a capacity of 85 that is max(40, 43) + 4 = 47 units.
    size_t slots = std::max(units.size(), static_cast<size_t>(capacity + 1) / 2) + 4;
    std::vector<uint16_t> buffer(slots, 0xEEEE);
    std::memcpy(buffer.data(), units.data(), units.size() * 2);
    char* bytes = reinterpret_cast<char*>(buffer.data());
    int32_t length = -1;
    *whole = EncodeWideTextForEngine(ctx, mode, buffer.data(), static_cast<int32_t>(units.size()),
                                     bytes, capacity, &length);
    EXPECT_GE(length, 0);
    EXPECT_LT(length, capacity);
    EXPECT_EQ(bytes[length], '\0') << "the output is NUL-terminated";
    return std::string(bytes, static_cast<size_t>(length));
  }
};

TEST_F(TextEncodingTest, LetterSelectsTheConvertersAndIsReportedBack) {
  struct Case {
    char letter;
    char reported;
    bool detector;
    bool decoder;
  };
  // Letters without converters of their own, the NUL included, are reported as '8' and leave the
  // three pointers null. Only 'u' has a byte order mark detector.
  const Case cases[] = {
      {'u', 'u', true, true}, {'s', 's', false, true}, {'G', 'G', false, true},
      {'x', '8', false, false}, {'8', '8', false, false}, {'\0', '8', false, false},
  };
  for (const Case& c : cases) {
    SetTextEncoding(ctx, 'u');  // start from a full row every time
    SetTextEncoding(ctx, c.letter);
    EXPECT_EQ(GetTextEncoding(ctx), c.reported) << c.letter;
    EXPECT_EQ(ctx->bomDetector != nullptr, c.detector) << c.letter;
    EXPECT_EQ(ctx->charDecoder != nullptr, c.decoder) << c.letter;
    EXPECT_EQ(ctx->charEncoder != nullptr, c.decoder) << c.letter;
  }
}

TEST_F(TextEncodingTest, ByteOrderMarkIsSkippedOnlyUnderUtf8) {
  const uint8_t marked[] = {0xEF, 0xBB, 0xBF, 0x41};
  struct Case {
    char letter;
    int32_t length;
    int32_t expect;
  };
  // A text that is nothing but the mark is skipped whole, while two of its three bytes are not a
  // mark.
  const Case cases[] = {{'u', 4, 3}, {'u', 3, 3}, {'u', 2, 0}, {'s', 4, 0}, {'8', 4, 0}};
  for (const Case& c : cases) {
    SetTextEncoding(ctx, c.letter);
    EXPECT_EQ(SkipByteOrderMark(ctx, marked, c.length), c.expect) << c.letter << c.length;
  }
  SetTextEncoding(ctx, 'u');
  // The last two bytes match the mark but the first does not, so nothing is skipped.
  const uint8_t plain[] = {0x41, 0xBB, 0xBF};
  EXPECT_EQ(SkipByteOrderMark(ctx, plain, 3), 0);
}

TEST_F(TextEncodingTest, DoubleByteDecoderJoinsLeadAndTrailBytes) {
  const uint8_t text[] = {0x41, 0x82, 0xA0, 0x82};
  uint16_t unit = 0;
  int32_t at = 0;
  EXPECT_TRUE(DecodeDoubleByteChar(text, &unit, &at, 4));
  EXPECT_EQ(unit, 0x41);
  EXPECT_EQ(at, 1);
  EXPECT_TRUE(DecodeDoubleByteChar(text, &unit, &at, 4));
  // The lead byte becomes the high half: 0x82 and 0xA0 give 0x82A0.
  EXPECT_EQ(unit, 0x82A0);
  EXPECT_EQ(at, 3);
  // A lead byte at the end writes nothing and stays where it is.
  unit = 7;
  // The result is true even though nothing was decoded, so a caller's loop has to notice that the
  // position did not move.
  EXPECT_TRUE(DecodeDoubleByteChar(text, &unit, &at, 4));
  EXPECT_EQ(unit, 7);
  EXPECT_EQ(at, 3);
  // The 'G' decoder is the same routine.
  at = 1;
  EXPECT_TRUE(DecodeDoubleByteCharG(text, &unit, &at, 4));
  EXPECT_EQ(unit, 0x82A0);
}

TEST_F(TextEncodingTest, DoubleByteEncoderStopsAtTheCapacity) {
  uint8_t buffer[4] = {};
  int32_t length = 0;
  EXPECT_TRUE(EncodeDoubleByteChar(0x41, buffer, &length, 4));
  EXPECT_TRUE(EncodeDoubleByteChar(0x82A0, buffer, &length, 4));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[1], 0x82);
  EXPECT_EQ(buffer[2], 0xA0);
  // A refused character leaves the length at 3, so the single byte after it still fits. The
  // encoder may fill the last byte and keeps no room for a NUL.
  EXPECT_FALSE(EncodeDoubleByteChar(0x82A0, buffer, &length, 4));  // two bytes, one left
  EXPECT_TRUE(EncodeDoubleByteChar(0x42, buffer, &length, 4));
  EXPECT_FALSE(EncodeDoubleByteChar(0x43, buffer, &length, 4));
  EXPECT_EQ(length, 4);
}

TEST_F(TextEncodingTest, NewlineModesWriteCrLfOrCrLf) {
  const std::vector<uint16_t> text = {0x61, 0x0A, 0x62};
  struct Case {
    int32_t mode;
    const char* expect;
  };
  const Case cases[] = {{kNewlineCr, "a\rb"}, {kNewlineLf, "a\nb"}, {kNewlineCrLf, "a\r\nb"}};
  // One letter for each kind of output: UTF-8, double-byte and plain 8-bit. The line feed has to
  // be replaced in all of them.
  for (char letter : {'u', 's', '8'}) {
    SetTextEncoding(ctx, letter);
    for (const Case& c : cases) {
      bool whole = false;
      EXPECT_EQ(Encode(text, c.mode, 64, &whole), c.expect) << letter << c.mode;
      EXPECT_TRUE(whole);
      EXPECT_EQ(EncodeInPlace(text, c.mode, 64, &whole), c.expect) << letter << c.mode;
      EXPECT_TRUE(whole);
    }
  }
}

TEST_F(TextEncodingTest, PlainTextIsCutWhereTwoBytesAndTheNulNoLongerFit) {
  SetTextEncoding(ctx, 'x');
  std::vector<uint16_t> nine(9, 'q');
  bool whole = true;
  // With 7 bytes written, 7 + 2 + 1 = 10 still fits and the eighth unit is taken; with 8 written
  // the sum is 11 and the ninth is not. Eight units therefore count as whole at the same capacity.
  EXPECT_EQ(Encode(nine, kNewlineLf, 10, &whole), std::string(8, 'q'));
  EXPECT_FALSE(whole);
  std::vector<uint16_t> eight(8, 'q');
  EXPECT_EQ(Encode(eight, kNewlineLf, 10, &whole), std::string(8, 'q'));
  EXPECT_TRUE(whole);
  // Plain 8-bit text keeps the low byte of each unit.
  EXPECT_EQ(Encode({0x263A, 0xE9}, kNewlineLf, 10, &whole), "\x3A\xE9");
}

TEST_F(TextEncodingTest, Utf8EncodingOfWideCharacters) {
  SetTextEncoding(ctx, 'u');
  bool whole = false;
  // The literal is split before "A" because a hex escape would otherwise take the letter as
  // another digit.
  EXPECT_EQ(Encode({0xE9, 0x20AC, 0x41}, kNewlineLf, 32, &whole), "\xC3\xA9\xE2\x82\xAC" "A");
  EXPECT_TRUE(whole);
  // Before each unit five bytes must remain: capacity 9 takes the first two.
  EXPECT_EQ(Encode({0x20AC, 0x20AC, 0x20AC}, kNewlineLf, 9, &whole),
            "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_FALSE(whole);
  // The five-byte rule applies before a unit, so an empty text needs room for the NUL only.
  EXPECT_EQ(Encode({}, kNewlineLf, 1, &whole), "");
  EXPECT_TRUE(whole);
}

TEST_F(TextEncodingTest, InPlaceConversionMatchesSeparateConversionOrStopsSafely) {
  SetTextEncoding(ctx, 'u');
  std::vector<uint16_t> text;
  // The cycle mixes 3-, 2- and 1-byte characters: 14 * 3 + 13 * 2 + 13 = 81 bytes of UTF-8 from 80
  // bytes of units.
  for (int i = 0; i < 40; ++i) text.push_back(i % 3 == 0 ? 0x20AC : (i % 3 == 1 ? 0xE9 : 'a'));
  bool separateWhole = false;
  std::string separate = Encode(text, kNewlineLf, 400, &separateWhole);
  ASSERT_TRUE(separateWhole);
  // Roomy: the whole text.
  bool whole = false;
  EXPECT_EQ(EncodeInPlace(text, kNewlineLf, 200, &whole), separate);
  EXPECT_TRUE(whole);
  // Tight: a prefix of whole characters, never a corrupted byte.
  for (int32_t capacity : {2 * 40 + 5, 2 * 40 + 2, 2 * 40}) {
    std::string cut = EncodeInPlace(text, kNewlineLf, capacity, &whole);
    EXPECT_FALSE(whole) << capacity;
    // The cut text must be a prefix of the separate conversion, which rules out bytes made from
    // overwritten units.
    EXPECT_EQ(separate.compare(0, cut.size(), cut), 0) << capacity;
  }
  // A buffer too small to move the text into gives the empty text.
  EXPECT_EQ(EncodeInPlace({0x20AC, 'a'}, kNewlineLf, 8, &whole), "");
  EXPECT_FALSE(whole);
}

TEST_F(TextEncodingTest, NegativeCountReadsUpToTheZeroUnit) {
  SetTextEncoding(ctx, 'u');
  const uint16_t text[] = {'o', 'k', 0};
  char buffer[16];
  int32_t length = 0;
  EXPECT_TRUE(EncodeWideTextForEngine(ctx, kNewlineLf, text, -1, buffer, 16, &length));
  EXPECT_EQ(length, 2);
  EXPECT_STREQ(buffer, "ok");
}

TEST_F(TextEncodingTest, NoCapacityWritesNothing) {
  const uint16_t text[] = {'a'};
  char buffer[1] = {'#'};
  int32_t length = -1;
  // Without capacity there is no room even for the NUL, so the buffer stays untouched, but the
  // length is still set to 0.
  EXPECT_FALSE(EncodeWideTextForEngine(ctx, kNewlineLf, text, 1, buffer, 0, &length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
}  // namespace qel
