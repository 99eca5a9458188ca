// Character sets: the "charset=" declaration, the converter in both
// directions and in place, and the "+convertcharset" hook.
#include "text/charsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests character sets in three steps: finding the declared name in the leading lines of a source
// text, converting bytes between sets, and the hook that joins both by rewriting a source in its
// own buffer. B turns a literal into bytes, and Convert runs a conversion into a separate buffer
// sized by CharsetConvertedSize. Its result is compared with the expected tables and also serves
// as the reference for conversion in place. The converter takes no output capacity, so a buffer
// must have the computed size before the call.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Convert(const Bytes& input, int32_t from, int32_t to, uint16_t replacement = 0) {
  // An input buffer of exactly its length: a read past the end is caught
  // by the sanitizer builds.
  std::vector<uint8_t> source(input);
  // The extra byte keeps the vector from being empty. An empty vector may have a null data
  // pointer, and a null output asks the converter to measure without writing.
  Bytes out(static_cast<size_t>(CharsetConvertedSize(static_cast<int32_t>(input.size()), from, to,
                                                     false)) + 1);
  // A converter that left the length unset would make the resize below throw, instead of passing
  // as an empty result.
  int32_t length = -1;
  ConvertCharset(source.data(), static_cast<int32_t>(source.size()), from, out.data(), &length,
                 to, replacement);
  out.resize(static_cast<size_t>(length));
  return out;
}

TEST(Charsets, DeclarationsInTheFirstTwoCommentLines) {
  struct Case {
    const char* text;
    int32_t code;
  };
  // The comment mark must stand in the first column, after an optional UTF-8 byte order mark;
  // blanks may follow it, and the key is case-sensitive. CR LF counts as one line end, otherwise
  // the declaration after the leading "\r\n" would fall on the third line and be missed. An empty
  // name before a line end is an unknown set, while an empty name at the very end of the text is
  // no declaration. ASCII is treated as UTF-8, and the Latin-1 names as Windows-1252.
  const Case cases[] = {
      {"\xEF\xBB\xBF// charset=iso-8859-1\nx", kCharsetWindows1252},
      {"%charset=MacOSRoman\n", kCharsetMacRoman},
      {"x = 1;\n%  \tcharset=macintosh\n", kCharsetMacRoman},
      {"% Charset=macintosh\n", kCharsetNone},
      {"a\nb\n% charset=macintosh\n", kCharsetNone},
      {" % charset=macintosh\n", kCharsetNone},
      {"% charset=utf-8\n", kCharsetUtf8},
      {"// charset=ASCII\r\n", kCharsetUtf8},
      {"\r\n% charset=iso-latin-1", kCharsetWindows1252},
      {"% charset=latin9\n", kCharsetUnknown},
      {"% charset=\n", kCharsetUnknown},
      {"% charset=", kCharsetNone},
      {"", kCharsetNone},
  };
  for (const Case& c : cases) {
    const std::string text(c.text);
    EXPECT_EQ(DeclaredCharsetCode(text.data(), static_cast<int32_t>(text.size())), c.code)
        << c.text;
  }
  const std::string text = "% charset=iso-8859-1 more";
  const char* name = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindCharsetDeclaration(text.data(), static_cast<int32_t>(text.size()), &name, &length));
  // The name ends at the blank, so its ten characters must be taken by the returned length.
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "iso-8859-1");
  // An unknown name also asks for conversion, which lets the hook run and report it.
  EXPECT_TRUE(SourceNeedsCharsetConversion("% charset=latin9", 16));
  EXPECT_FALSE(SourceNeedsCharsetConversion("% charset=utf8", 14));
}

TEST(Charsets, ConversionsTable) {
  struct Case {
    Bytes input;
    int32_t from;
    int32_t to;
    // Written for a character that the target lacks; 0 drops the character. An accented letter
    // before x becomes "?x" in ASCII with '?', and "x" with 0.
    uint16_t replacement;
    Bytes output;
  };
  // Byte 0x81 has no Windows-1252 character, so it travels as the private code U+F702 and comes
  // back unchanged. An ASCII source loses its high bit: E9 becomes 69. An invalid UTF-8 byte
  // becomes the unit 0, and an unsupported set on either side gives empty output. U+1F321 less
  // 0x10000 is F321: its upper ten bits, 3C, give D83C and its lower ten, 321, give DF21.
  const Case cases[] = {
      {{0x80, 0xC5, 0x9F, 'a'}, kCharsetWindows1252, kCharsetUtf8, 0,
       {0xE2, 0x82, 0xAC, 0xC3, 0x85, 0xC5, 0xB8, 'a'}},
      {{0x81}, kCharsetWindows1252, kCharsetUtf8, 0, {0xEF, 0x9C, 0x82}},
      {{0xEF, 0x9C, 0x82}, kCharsetUtf8, kCharsetWindows1252, 0, {0x81}},
      {{0xDB, 0xF0, 0x80}, kCharsetMacRoman, kCharsetUtf8, 0,
       {0xE2, 0x82, 0xAC, 0xEF, 0xA3, 0xBF, 0xC3, 0x84}},
      {B("\xC3\xA9x"), kCharsetUtf8, kCharsetAscii, '?', B("?x")},
      {B("\xC3\xA9x"), kCharsetUtf8, kCharsetAscii, 0, B("x")},
      {B("ab"), kCharsetUtf8, kCharsetUtf16Marked, 0, {0xFE, 0xFF, 0, 'a', 0, 'b'}},
      {B("ab"), kCharsetUtf8, kCharsetUtf16Little, 0, {'a', 0, 'b', 0}},
      {{0, 'a', 0x20, 0xAC}, kCharsetUtf16Big, kCharsetUtf8, 0, {'a', 0xE2, 0x82, 0xAC}},
      {{'a', 0, 0xAC, 0x20}, kCharsetUtf16Little7, kCharsetUtf8, 0, {'a', 0xE2, 0x82, 0xAC}},
      {{0xFF, 'x'}, kCharsetUtf8, kCharsetUtf16Big, 0, {0, 0, 0, 'x'}},
      {{0xE9}, kCharsetAscii, kCharsetUtf8, 0, {0x69}},
      {B("x"), 1, kCharsetUtf8, 0, {}},
      {B("x"), kCharsetUtf8, 11, 0, {}},
      // Characters beyond U+FFFF were lost: their pairs are written whole.
      {B("a\xF0\x9F\x8C\xA1"), kCharsetUtf8, kCharsetUtf8, 0, B("a\xF0\x9F\x8C\xA1")},
      {B("\xF0\x9F\x8C\xA1"), kCharsetUtf8, kCharsetUtf16Big, 0, {0xD8, 0x3C, 0xDF, 0x21}},
      {{0xD8, 0x3C, 0xDF, 0x21, 0, 'b'}, kCharsetUtf16Big, kCharsetUtf8, 0, B("\xF0\x9F\x8C\xA1" "b")},
      {{0x3C, 0xD8, 0x21, 0xDF}, kCharsetUtf16Little, kCharsetUtf8, 0, B("\xF0\x9F\x8C\xA1")},
      {{0xD8, 0x3C, 0, 'b', 0xD8, 0x3C}, kCharsetUtf16Big, kCharsetUtf8, 0,
       B("\xED\xA0\xBC" "b" "\xED\xA0\xBC")},  // without their partner: 3 bytes each
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.input, c.from, c.to, c.replacement), c.output) << c.from << "->" << c.to;
  }
}

TEST(Charsets, OddLengthUtf16EndsWithAReplacementAndReadsNothingPastTheEnd) {
  // EF BF BD is U+FFFD in UTF-8, standing for the half unit left by the odd byte.
  const Bytes replaced = {'a', 0xEF, 0xBF, 0xBD};
  EXPECT_EQ(Convert({0, 'a', 'b'}, kCharsetUtf16Big, kCharsetUtf8), replaced);
  // Without a byte order mark, the marked form is read as big-endian.
  EXPECT_EQ(Convert({0, 'a', 'b'}, kCharsetUtf16Marked, kCharsetUtf8), replaced);
  EXPECT_EQ(Convert({'a', 0, 'b'}, kCharsetUtf16Little, kCharsetUtf8), replaced);
  EXPECT_EQ(Convert({'a'}, kCharsetUtf16Little, kCharsetUtf8), (Bytes{0xEF, 0xBF, 0xBD}));
  // The half unit is replaced even between two UTF-16 forms, so the output has an even length.
  EXPECT_EQ(Convert({0, 'a', 'b'}, kCharsetUtf16Big, kCharsetUtf16Little),
            (Bytes{'a', 0, 0xFD, 0xFF}));
  // The half unit counts as a character, matching what a conversion writes for it, yet it makes
  // the text invalid.
  EXPECT_EQ(CharsetCharCount(Bytes{0, 'a', 'b'}.data(), 3, kCharsetUtf16Big), 2);
  EXPECT_FALSE(CharsetIsValid(Bytes{0, 'a', 'b'}.data(), 3, kCharsetUtf16Big));
}

TEST(Charsets, InPlaceConversionMatchesTheCopy) {
  const int32_t codes[] = {kCharsetAscii, kCharsetUtf8, kCharsetUtf16Marked, kCharsetUtf16Big,
                           kCharsetUtf16Little, kCharsetWindows1252, kCharsetMacRoman};
  const Bytes inputs[] = {B("plain text"), B("caf\xC3\xA9 \xE2\x82\xAC 1"),
                          {0x80, 0x9F, 0xDB, 'z', 0xFF}, {0, 'a', 0xD8, 0x00, 0x20}, {}};
  for (int32_t from : codes) {
    for (int32_t to : codes) {
      // Seven sources, seven targets and five inputs give 245 combinations. Many inputs are
      // malformed for their source set, which is fine because the test compares two ways of
      // converting and not a fixed result.
      for (const Bytes& input : inputs) {
        const Bytes copy = Convert(input, from, to, '?');
        Bytes buffer(input);
        // The last argument asks for the size that in-place work needs. The buffer grows first
        // because the input and the output share it.
        buffer.resize(static_cast<size_t>(
            CharsetConvertedSize(static_cast<int32_t>(input.size()), from, to, true)));
        int32_t length = -1;
        ConvertCharset(buffer.data(), static_cast<int32_t>(input.size()), from, buffer.data(),
                       &length, to, '?');
        buffer.resize(static_cast<size_t>(length));
        EXPECT_EQ(buffer, copy) << from << "->" << to;
        // Measuring only gives the same length.
        int32_t measured = -1;
        ConvertCharset(input.data(), static_cast<int32_t>(input.size()), from, nullptr, &measured,
                       to, '?');
        EXPECT_EQ(measured, static_cast<int32_t>(copy.size()));
      }
    }
  }
}

TEST(Charsets, HookConvertsInPlaceOrRefuses) {
  // The declared Latin-1 is read as Windows-1252, so byte 0x80 is the euro sign and grows from one
  // byte to three.
  std::string text = "% charset=iso-8859-1\n\x80";
  const int32_t need = GetConvertedSourceSize(text.data(), static_cast<int32_t>(text.size()));
  std::vector<char> buffer(text.begin(), text.end());
  buffer.resize(static_cast<size_t>(need));
  int32_t length = static_cast<int32_t>(text.size());
  // One byte too small: 3 and the text as it was.
  EXPECT_EQ(ConvertSourceCharset(nullptr, buffer.data(), need - 1, &length, 0), kDataOverflow);
  EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), text);
  ASSERT_EQ(ConvertSourceCharset(nullptr, buffer.data(), need, &length, 0), kOk);
  EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)),
            "% charset=iso-8859-1\n\xE2\x82\xAC");
  std::string plain = "% charset=utf-8\n\xC3\xA9";
  length = static_cast<int32_t>(plain.size());
  // A text declared as UTF-8 needs no spare room: the capacity equals its length and the bytes
  // stay as they are.
  EXPECT_EQ(ConvertSourceCharset(nullptr, plain.data(), length, &length, 0), kOk);
  EXPECT_EQ(plain, "% charset=utf-8\n\xC3\xA9");
}

// The loader passes the hook's result up as its error; 1 would read as "grow
// the memory and try again".
TEST(Charsets, AnUnknownCharsetNameIsTheCharsetError) {
  std::string text = "% charset=latin9\nx = 1;";
  int32_t length = static_cast<int32_t>(text.size());
  EXPECT_EQ(ConvertSourceCharset(nullptr, text.data(), 1000, &length, 0), kCharset);
  EXPECT_EQ(length, static_cast<int32_t>(text.size()));
}

TEST(Charsets, Utf8HelpersValidityAndCounts) {
  // One, two and three byte characters, then a stray continuation byte and a lead byte with
  // nothing after it.
  const Bytes text = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x80, 0xF0};
  int32_t at = 0;
  uint16_t unit = 0;
  EXPECT_TRUE(Utf8DecodeChar(text.data(), 8, &at, &unit));
  EXPECT_EQ(unit, 'a');
  EXPECT_TRUE(Utf8DecodeChar(text.data(), 8, &at, &unit));
  EXPECT_EQ(unit, 0xE9);
  EXPECT_TRUE(Utf8DecodeChar(text.data(), 8, &at, &unit));
  EXPECT_EQ(unit, 0x20AC);
  // A failed decode stores 0 and still steps over one byte, from 6 to 7, so a loop over broken
  // text moves on.
  EXPECT_FALSE(Utf8DecodeChar(text.data(), 8, &at, &unit));
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(at, 7);
  // A sequence cut by the length is invalid.
  at = 3;
  EXPECT_FALSE(Utf8DecodeChar(text.data(), 5, &at, &unit));
  at = 6;
  // Unlike the decoder, the validity check leaves the position on the bad byte.
  EXPECT_FALSE(Utf8SequenceIsValid(text.data(), 8, &at));
  EXPECT_EQ(at, 6);
  // With a null output the encoder just returns the number of bytes.
  EXPECT_EQ(Utf8EncodeChar(0x20AC, nullptr), 3);
  EXPECT_EQ(Utf8EncodeChar(0x7F, nullptr), 1);
  // Three good characters plus one for each of the two bad bytes; a single-byte set counts all
  // eight.
  EXPECT_EQ(CharsetCharCount(text.data(), 8, kCharsetUtf8), 5);
  EXPECT_EQ(CharsetCharCount(text.data(), 8, kCharsetWindows1252), 8);
  EXPECT_FALSE(CharsetIsValid(text.data(), 8, kCharsetUtf8));
  EXPECT_TRUE(CharsetIsValid(text.data(), 6, kCharsetUtf8));
  EXPECT_FALSE(CharsetIsValid(text.data(), 6, kCharsetAscii));
  // Read as little-endian, these bytes start with the mark U+FEFF. Read as big-endian, the first
  // unit is FFFE, which is refused.
  const Bytes marked = {0xFF, 0xFE, 'a', 0};
  EXPECT_FALSE(CharsetIsValid(marked.data(), 4, kCharsetUtf16Big));
  EXPECT_TRUE(CharsetIsValid(marked.data(), 4, kCharsetUtf16Little));
  EXPECT_FALSE(CharsetIsValid(marked.data(), 4, 12));
}

}  // namespace
}  // namespace qel
