// Text values: char rows from byte, 16-bit, UTF-8 and encoded text, text
// buffers, char arguments read back as bytes, inline function parts.
#include "engine/value/text_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_encoding.h"
#include "engine/value/value_stack.h"
#include "tests/engine/value/stack_snapshot.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using Units = std::vector<uint16_t>;

// Each test gets a fresh engine, pushes text through one entry point and reads the result back
// from the context's value stack. RowUnits checks the stored layout before the characters are
// compared, while descriptor and data counts show whether working space was given back. The
// reading tests go the other way, from a char row to bytes. Stack snapshots taken around refused
// calls prove that a failure changes nothing. Encoding and stack contents live in the context, so
// loops drop their value before the next case.
class TextValuesTest : public ::testing::Test {
 protected:
  // Must be declared before ctx, because members are initialised in declaration order and ctx is
  // taken from this engine.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  // A fatal failure here makes GoogleTest skip the test body, so no test runs on an engine that
  // did not start.
  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }

  const ValueDescriptor& Top(int32_t depth = 0) { return *DescriptorAt(ctx, depth); }
  const int32_t* Words(int32_t depth = 0) {
    return reinterpret_cast<const int32_t*>(DataAt(ctx, depth));
  }

  // The units of the char row at `depth`, checking its layout on the way.
  Units RowUnits(int32_t depth = 0) {
    // EXPECT is used throughout because ASSERT returns without a value and so cannot stand in a
    // function that returns Units.
    const ValueDescriptor& d = Top(depth);
    EXPECT_EQ(d.flags, kKindTypedBlock);
    EXPECT_EQ(d.extra, kClassChar);
    // The data starts with four 32-bit words, namely element type, number of dimensions, rows and
    // columns. They fill two cells, and the units follow at word 4.
    const int32_t* w = Words(depth);
    EXPECT_EQ(w[0], kUint16);
    EXPECT_EQ(w[1], 2);
    int32_t n = w[2] * w[3];
    EXPECT_EQ(w[2], n > 0 ? 1 : 0) << "a row, or 0 x 0 when empty";
    // Units take two bytes each and are rounded up to whole 8-byte cells after the two header
    // cells. Three units give 2 + 13 / 8 = 3 cells, and an empty row gives 2 + 7 / 8 = 2.
    EXPECT_EQ(d.cells, 2 + (2 * n + 7) / 8);
    const uint16_t* units = reinterpret_cast<const uint16_t*>(w + 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(units);
    // Bytes after the last unit must be zero up to the cell boundary. With three units these are
    // bytes 6 and 7.
    for (int32_t i = 2 * n; i < (d.cells - 2) * 8; ++i) EXPECT_EQ(bytes[i], 0) << "padding";
    return Units(units, units + n);
  }

  void PushUnits(const Units& units) {
    uint16_t* data = nullptr;
    ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(units.size()), &data), 0);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!units.empty()) std::memcpy(data, units.data(), units.size() * 2);
  }

  // Leaves exactly `cells` free data cells.
  void FillDataStackLeaving(int32_t cells) {
    int32_t room = ctx->dataCapacity - ctx->dataUsed;
    // A real matrix uses one cell per element, so a single row of room - cells elements takes up
    // the rest. The next check confirms the exact remainder.
    ASSERT_EQ(PushNewMatrix(ctx, 1, room - cells, nullptr, nullptr), 0);
    ASSERT_EQ(ctx->dataCapacity - ctx->dataUsed, cells);
  }

  test::StackSnapshot Take() { return test::TakeStackSnapshot(ctx); }
  void ExpectUnchanged(const test::StackSnapshot& s) { test::ExpectStackUnchanged(ctx, s); }
};

TEST_F(TextValuesTest, ByteStringsWidenEachByte) {
  // An explicit length of 0 wins over the text, which is not read for a terminator.
  ASSERT_EQ(PushByteString(ctx, 0, "ignored"), 0);
  EXPECT_EQ(Top().cells, 2);
  EXPECT_EQ(RowUnits(), Units{});
  ASSERT_EQ(PushByteString(ctx, -1, "abc"), 0);
  EXPECT_EQ(Top().cells, 3);
  EXPECT_EQ(RowUnits(), (Units{'a', 'b', 'c'}));
  // Bytes widen as unsigned values: 0xE9 becomes 233, not a sign-extended 0xFFE9.
  ASSERT_EQ(PushByteString(ctx, 2, "\xE9\xFF"), 0);
  EXPECT_EQ(RowUnits(), (Units{233, 255}));
  EXPECT_EQ(ctx->dataUsed, 2 + 3 + 3);
}

TEST_F(TextValuesTest, WideStringsKeepTheirUnits) {
  // The third unit is half of a surrogate pair with no partner. It must pass through unaltered,
  // since this push copies units and does not validate them.
  const uint16_t text[] = {0x263A, 'x', 0xD83D, 0};
  ASSERT_EQ(PushWideString(ctx, 3, text), 0);
  EXPECT_EQ(RowUnits(), (Units{0x263A, 'x', 0xD83D}));
  // A length of -1 counts up to the zero unit, which is not stored.
  ASSERT_EQ(PushWideString(ctx, -1, text), 0);
  EXPECT_EQ(RowUnits().size(), 3u);
}

TEST_F(TextValuesTest, Utf8TextIsDecodedOneCharacterPerUnit) {
  struct Case {
    const char* bytes;
    Units expect;
  };
  // Each byte of a malformed or cut-off sequence gives its own replacement unit, so the two bytes
  // E2 82 give two and F0 9F 98 gives three.
  const Case cases[] = {
      {"", {}},
      {"plain", {'p', 'l', 'a', 'i', 'n'}},
      {"\xC3\xA9", {233}},
      {"\xE2\x82\xAC", {8364}},
      {"a\xE9" "b", {'a', kReplacementUnit, 'b'}},  // 0xE9 alone is malformed
      {"\xE2\x82", {kReplacementUnit, kReplacementUnit}},
      // A character beyond U+FFFF is its surrogate pair (it was four
      // replacement characters).
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\xF0\x9F\x98", {'a', kReplacementUnit, kReplacementUnit, kReplacementUnit}},
  };
  for (const Case& c : cases) {
    int32_t used = ctx->dataUsed;
    int32_t top = ctx->descTop;
    ASSERT_EQ(PushUtf8Text(ctx, static_cast<int32_t>(std::strlen(c.bytes)), c.bytes), 0);
    EXPECT_EQ(RowUnits(), c.expect) << c.bytes;
    // A descriptor is three words, so a rise of exactly three means that one value was added and
    // no working value stayed behind.
    EXPECT_EQ(ctx->descTop, top + 3) << "one value, no leftovers";
    EXPECT_EQ(ctx->dataUsed, used + Top().cells);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(TextValuesTest, Utf8TextThatDoesNotFitLeavesTheStackUnchanged) {
  FillDataStackLeaving(6);
  test::StackSnapshot before = Take();
  // The finished row would need only 2 + 16 / 8 = 4 of the 6 free cells. The refusal therefore
  // concerns room needed during the conversion, and that room must be released again.
  EXPECT_EQ(PushUtf8Text(ctx, 8, "abcdefgh"), kDataOverflow);
  ExpectUnchanged(before);
  EXPECT_EQ(PushEncodedText(ctx, 8, "abcdefgh"), kDataOverflow);
  ExpectUnchanged(before);
}

TEST_F(TextValuesTest, EncodedTextFollowsTheEngineEncoding) {
  struct Case {
    char letter;
    const char* bytes;
    Units expect;
  };
  // In the double-byte cases a lead byte and its trail byte form one unit, 0x82 and 0xA0 giving
  // 0x82A0, while a single byte stays a unit of its own. The first literal is split so that the
  // letter a is not read as part of the hex escape.
  const Case cases[] = {
      {'8', "\xE9" "a", {233, 'a'}},
      {'u', "\xE2\x82\xAC", {8364}},
      {'s', "\x41\x82\xA0", {0x41, 0x82A0}},
      {'G', "\x82\xA0\x42", {0x82A0, 0x42}},
  };
  for (const Case& c : cases) {
    SetTextEncoding(ctx, c.letter);
    ASSERT_EQ(PushEncodedText(ctx, -1, c.bytes), 0);
    EXPECT_EQ(RowUnits(), c.expect) << c.letter;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(TextValuesTest, EncodedTextEndingInALeadByteDoesNotLoopOrOverflow) {
  // The double-byte decoder cannot finish a lead byte at the end and leaves
  // its position there; the byte must become one malformed character rather
  // than filling the buffer until the data stack overflows.
  SetTextEncoding(ctx, 's');
  ASSERT_EQ(PushEncodedText(ctx, 2, "\x41\x82"), 0);
  EXPECT_EQ(RowUnits(), (Units{0x41, kReplacementUnit}));
  // Only the finished row remains in use, so the decoding buffer has been given back.
  EXPECT_EQ(ctx->dataUsed, Top().cells);
}

TEST_F(TextValuesTest, ByteBufferBecomesACharRowOfTheBytesWritten) {
  int32_t n = 5;
  char* buffer = nullptr;
  ASSERT_EQ(PushByteTextBuffer(ctx, &n, &buffer), 0);
  EXPECT_EQ(n, 5);
  std::memcpy(buffer, "hello", 5);
  // Widening doubles the size: five bytes become ten, which take two cells after the header. The
  // count passed here, not the buffer size, sets the row's length.
  FinishByteTextBuffer(ctx, 5);
  EXPECT_EQ(RowUnits(), (Units{'h', 'e', 'l', 'l', 'o'}));
  DropValues(ctx, 0, 1);

  int32_t freeCells = ctx->dataCapacity - ctx->dataUsed;
  n = kTextBufferAllFree;
  ASSERT_EQ(PushByteTextBuffer(ctx, &n, &buffer), 0);
  // A free cell has room for four units, hence four bytes of input, and 24 units are held back.
  // With 100 free cells the buffer would be 100 * 4 - 24 = 376 bytes.
  EXPECT_EQ(n, freeCells * 4 - 24);
  std::memcpy(buffer, "\xE9xy", 3);
  FinishByteTextBuffer(ctx, 3);
  EXPECT_EQ(RowUnits(), (Units{233, 'x', 'y'}));
  EXPECT_EQ(ctx->dataUsed, 3) << "the unused buffer is given back";
  DropValues(ctx, 0, 1);

  // The count is both input and output, so the request has to be set again before each push.
  n = kTextBufferHalfFree;
  ASSERT_EQ(PushByteTextBuffer(ctx, &n, &buffer), 0);
  // Half of the four bytes per free cell, this time with nothing held back: 100 free cells would
  // give 200.
  EXPECT_EQ(n, freeCells * 2);
  FinishByteTextBuffer(ctx, 0);
  EXPECT_EQ(RowUnits(), Units{});
  EXPECT_EQ(ctx->dataUsed, 2);
}

TEST_F(TextValuesTest, WideBufferKeepsItsFirstUnits) {
  int32_t n = kTextBufferHalfFree;
  uint16_t* units = nullptr;
  ASSERT_EQ(PushWideTextBuffer(ctx, &n, &units), 0);
  units[0] = 0x263A;
  units[1] = 'q';
  ASSERT_EQ(FinishWideTextBuffer(ctx, 2), 0);
  EXPECT_EQ(RowUnits(), (Units{0x263A, 'q'}));
  DropValues(ctx, 0, 1);
  // A count beyond the capacity is bounded by it.
  n = 3;
  ASSERT_EQ(PushWideTextBuffer(ctx, &n, &units), 0);
  units[0] = units[1] = units[2] = 'z';
  // The bound is the three units asked for, not the four that fit in the data cell, so the padding
  // never becomes text.
  ASSERT_EQ(FinishWideTextBuffer(ctx, 50), 0);
  EXPECT_EQ(RowUnits(), (Units{'z', 'z', 'z'}));
}

TEST_F(TextValuesTest, Utf8BufferAskedForFreeSpaceCountsBytes) {
  int32_t freeCells = ctx->dataCapacity - ctx->dataUsed;
  int32_t n = kTextBufferAllFree;
  char* buffer = nullptr;
  ASSERT_EQ(PushUtf8TextBuffer(ctx, &n, &buffer), 0);
  // Twice what the byte buffer offers for the same request: 100 free cells would give 2 * 376 =
  // 752 bytes.
  EXPECT_EQ(n, 2 * (freeCells * 4 - 24));
  std::memcpy(buffer, "\xC3\xA9t\xC3\xA9", 5);
  // Decoding may shorten the text. Here five bytes become three units, because each of the two
  // accented letters takes two bytes.
  ASSERT_EQ(FinishUtf8TextBuffer(ctx, 5), 0);
  EXPECT_EQ(RowUnits(), (Units{233, 't', 233}));
  EXPECT_EQ(ctx->dataUsed, Top().cells);
  DropValues(ctx, 0, 1);
  n = 4;
  ASSERT_EQ(PushEncodedTextBuffer(ctx, &n, &buffer), 0);
  EXPECT_EQ(n, 4) << "an explicit size is kept";
}

TEST_F(TextValuesTest, GetStringArgNarrowsInPlaceAndTerminates) {
  PushUnits({'a', 0x263A, 'c'});
  char* text = nullptr;
  int32_t length = -1;
  ASSERT_EQ(GetStringArg(ctx, 0, &text, &length), 0);
  EXPECT_EQ(length, 3);
  // Only the low byte of each unit survives, so 0x263A reads as 0x3A, a colon.
  EXPECT_STREQ(text, "a\x3A" "c");
  // The result points into the argument's own data just after the two header cells. It is no
  // separate copy, and the units there have been overwritten.
  EXPECT_EQ(text, reinterpret_cast<char*>(DataAt(ctx, 0) + 2));
}

TEST_F(TextValuesTest, EmptyStringArgIsNulTerminatedWithoutTouchingTheValueAbove) {
  // The empty text has no data area; its terminator must not be written
  // into the value above it.
  PushUnits({});
  // The empty row ends after its two header cells, so this scalar occupies the very bytes where an
  // in-place terminator would land.
  ASSERT_EQ(PushRealScalar(ctx, 1.5), 0);
  test::StackSnapshot before = Take();
  char* text = nullptr;
  int32_t length = -1;
  ASSERT_EQ(GetStringArg(ctx, 1, &text, &length), 0);
  EXPECT_EQ(length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], '\0');
  ExpectUnchanged(before);
}

TEST_F(TextValuesTest, NameReadRefusesUnitsThatWouldNarrowToOtherCharacters) {
  // Their low bytes spell "eval": narrowed, the text would name another function.
  const Units disguised = {0x0165, 0x0176, 0x0161, 0x016C};
  PushUnits(disguised);
  test::StackSnapshot before = Take();
  char* text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(GetNameStringArg(ctx, 0, &text, &length), kBadArg);
  char buffer[16] = {};
  EXPECT_EQ(GetNameStringArgToBuffer(ctx, 0, buffer, 16, nullptr), kBadArg);
  // The units have to be checked before any of them is narrowed, or a refused name would leave a
  // damaged row behind.
  ExpectUnchanged(before);
  DropValues(ctx, 0, 1);

  PushUnits({'n', 0xE9, 'e'});  // Latin-1 narrows without loss
  ASSERT_EQ(GetNameStringArgToBuffer(ctx, 0, buffer, 16, nullptr), 0);
  EXPECT_STREQ(buffer, "n\xE9" "e");
  ASSERT_EQ(GetNameStringArg(ctx, 0, &text, &length), 0);
  EXPECT_STREQ(text, "n\xE9" "e");
}

TEST_F(TextValuesTest, StringArgToBufferHonoursTheSize) {
  PushUnits({'w', 'x', 'y', 'z'});
  test::StackSnapshot before = Take();
  char buffer[8];
  std::memset(buffer, '#', sizeof(buffer));
  // Without a length out-parameter the terminator needs room too, so four characters take five
  // bytes. The refusal comes before anything is written.
  EXPECT_EQ(GetStringArgToBuffer(ctx, 0, buffer, 4, nullptr), kObjTooLarge);
  EXPECT_EQ(buffer[0], '#');
  ASSERT_EQ(GetStringArgToBuffer(ctx, 0, buffer, 5, nullptr), 0);
  EXPECT_STREQ(buffer, "wxyz");
  std::memset(buffer, '#', sizeof(buffer));
  int32_t length = 0;
  // With a length out-parameter no terminator is stored, so four characters fit exactly into four
  // bytes.
  ASSERT_EQ(GetStringArgToBuffer(ctx, 0, buffer, 4, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[4], '#') << "no NUL with a length out-parameter";
  EXPECT_EQ(GetStringArgToBuffer(ctx, 0, buffer, 3, &length), kObjTooLarge);
  ExpectUnchanged(before);

  // The value is popped only when the copy succeeds, so the caller can retry with a larger buffer.
  EXPECT_EQ(PopStringToBuffer(ctx, buffer, 2, nullptr), kObjTooLarge);
  ExpectUnchanged(before);
  ASSERT_EQ(PopStringToBuffer(ctx, buffer, 8, nullptr), 0);
  EXPECT_EQ(ctx->descTop, before.descTop - 3);
}

TEST_F(TextValuesTest, TextReadersRefuseOtherValues) {
  // 65 is also a character code, but the readers go by the value's type and do not turn numbers
  // into text.
  ASSERT_EQ(PushRealScalar(ctx, 65), 0);
  char* text = nullptr;
  char buffer[4];
  EXPECT_EQ(GetStringArg(ctx, 0, &text, nullptr), kWrongType);
  EXPECT_EQ(GetNameStringArg(ctx, 0, &text, nullptr), kWrongType);
  EXPECT_EQ(GetStringArgToBuffer(ctx, 0, buffer, 4, nullptr), kWrongType);
  EXPECT_EQ(PopStringToBuffer(ctx, buffer, 4, nullptr), kWrongType);
  EXPECT_EQ(ConvertStringArgToBytes(ctx, 0, true, &text, nullptr), kWrongType);
  const int32_t dims[] = {1, 2};
  ASSERT_EQ(PushLogicalArray(ctx, 2, dims, nullptr), 0);
  EXPECT_EQ(GetStringArg(ctx, 0, &text, nullptr), kWrongType);
}

TEST_F(TextValuesTest, ConvertedBytesTakeTheArgumentsDepth) {
  PushUnits({'h', 0x263A, 'i'});
  // This value lies above the argument, so it has to be kept in place on top while the argument
  // below is replaced by one of another size.
  ASSERT_EQ(PushRealScalar(ctx, 7), 0);
  char* bytes = nullptr;
  int32_t count = -1;
  ASSERT_EQ(ConvertStringArgToBytes(ctx, 1, true, &bytes, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 7.0) << "x stays on top";
  EXPECT_EQ(Top(1).extra, kClassNumeric);
  // The column count is 4 because the terminator is part of the stored array, although the
  // reported count of 3 leaves it out.
  const int32_t header[] = {kUint8, 2, 1, 4};
  EXPECT_EQ(std::memcmp(Words(1), header, sizeof(header)), 0);
  EXPECT_EQ(bytes, reinterpret_cast<char*>(DataAt(ctx, 1) + 2));
  EXPECT_EQ(std::string(bytes, 4), std::string("h\x3Ai\0", 4));
  // The byte array takes two header cells and one cell for its four bytes, and the scalar takes
  // one. The original char row is gone.
  EXPECT_EQ(ctx->dataUsed, 3 + 1);
}

TEST_F(TextValuesTest, ConvertedBytesGoThroughTheEncoder) {
  SetTextEncoding(ctx, 'u');
  struct Case {
    Units units;
    bool nul;
    const char* expect;
    int32_t rows;
  };
  // The two empty cases differ in shape: without a terminator the array is 0 x 0, with one it is 1
  // x 1.
  const Case cases[] = {
      {{0xE9, 0x20AC}, false, "\xC3\xA9\xE2\x82\xAC", 1},
      {{'a'}, true, "a", 1},
      {{}, false, "", 0},
      {{}, true, "", 1},
  };
  for (const Case& c : cases) {
    PushUnits(c.units);
    char* bytes = nullptr;
    int32_t count = -1;
    ASSERT_EQ(ConvertStringArgToBytes(ctx, 0, c.nul, &bytes, &count), 0);
    int32_t expectCount = static_cast<int32_t>(std::strlen(c.expect));
    EXPECT_EQ(count, expectCount);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(count)), c.expect);
    EXPECT_EQ(Words()[2], c.rows);
    EXPECT_EQ(Words()[3], expectCount + (c.nul ? 1 : 0));
    if (c.nul) {
      EXPECT_EQ(bytes[count], '\0');
    }
    EXPECT_EQ(ctx->dataUsed, Top().cells);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(TextValuesTest, ConvertedBytesWithoutRoomLeaveTheStackUnchanged) {
  SetTextEncoding(ctx, 'u');
  PushUnits(Units(40, 0x20AC));  // 120 bytes once encoded
  FillDataStackLeaving(8);
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  test::StackSnapshot before = Take();
  // Depth 2 is the text, under the filler and the scalar. With its terminator the result is 121
  // bytes, or 2 + 16 = 18 cells, and only 7 are free. Replacing the 12-cell row would add just 6,
  // so the limit is the room to build the result beside the original.
  EXPECT_EQ(ConvertStringArgToBytes(ctx, 2, true, nullptr, nullptr), kDataOverflow);
  ExpectUnchanged(before);
}

TEST_F(TextValuesTest, InlineFunctionParts) {
  // Two code words, the text "x+1", padding, then a saved scalar.
  uint8_t* block = nullptr;
  ASSERT_EQ(PushByteBlock(ctx, kClassInline, 16 + 16, &block), 0);
  // The words are the number of code words, the code words 7 and 8, and the text length. Together
  // they fill 8 bytes, so the text starts at offset 8.
  const int16_t head[] = {2, 7, 8, 3};
  std::memcpy(block, head, sizeof(head));
  std::memcpy(block + 8, "x+1", 3);
  int16_t* code = nullptr;
  const char* text = nullptr;
  int32_t length = 0;
  Cell* captured = nullptr;
  ASSERT_EQ(GetInlineFunctionParts(ctx, 0, &code, &text, &length, &captured), 0);
  // The returned pointer skips the count word, so index 1 is the second code word.
  EXPECT_EQ(code[1], 8);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "x+1");
  // The text ends at byte 8 + 3 = 11, and the captured values start at the next cell boundary,
  // byte 16.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(captured), block + 16);
  DropValues(ctx, 0, 1);

  // Without captured values the block ends with the text's cell.
  ASSERT_EQ(PushByteBlock(ctx, kClassInline, 11, &block), 0);
  std::memcpy(block, head, sizeof(head));
  // Parts the caller does not need may be passed as null.
  ASSERT_EQ(GetInlineFunctionParts(ctx, 0, nullptr, nullptr, nullptr, &captured), 0);
  EXPECT_EQ(captured, nullptr);
  DropValues(ctx, 0, 1);

  // Counts that reach past the block are refused.
  ASSERT_EQ(PushByteBlock(ctx, kClassInline, 8, &block), 0);
  const int16_t tooLong[] = {2, 7, 8, 100};
  std::memcpy(block, tooLong, sizeof(tooLong));
  EXPECT_EQ(GetInlineFunctionParts(ctx, 0, &code, &text, &length, &captured), kWrongType);
  // A negative count would place the text length before the start of the block, at word 1 - 3 =
  // -2.
  const int16_t negative[] = {-3, 0, 0, 0};
  std::memcpy(block, negative, sizeof(negative));
  EXPECT_EQ(GetInlineFunctionParts(ctx, 0, &code, &text, &length, &captured), kWrongType);
  // The class is checked as well: a block of another class is refused even though it is also a
  // byte block.
  ASSERT_EQ(PushByteBlock(ctx, kClassFunctionRef, 8, nullptr), 0);
  EXPECT_EQ(GetInlineFunctionParts(ctx, 0, &code, &text, &length, &captured), kWrongType);
}

}  // namespace
}  // namespace qel
