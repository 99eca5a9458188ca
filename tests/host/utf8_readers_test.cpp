// One lead-byte rule for every reader of UTF-8 (Utf8SequenceLength): the
// decoder, a line read with a maximum, the cut at a byte limit, the markup
// converter and key names count a character's bytes as the decoder does,
// so that a read cut at a limit and a whole read give the same characters.
// The readers disagreed on damaged bytes: fgetl(f, 2) over "a C2 € b" lost
// the €, F4 90 80 80 stopped every fgetl(f, 3) with "Argument out of
// range", and fgetl(fd, 1) failed on C0 80, which fgetl(fd) read as two
// U+FFFD.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/value/text_encoding.h"
#include "engine/value/text_util.h"
#include "markup/markup_converter.h"
#include "markup/markup_formats.h"
#include "runtime/runtime_errors.h"
#include "runtime/zv_loading.h"
#include "tests/host/memory_file_services.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel {
namespace {

// A lead byte (or one that leads nothing) and what follows it, with the
// bytes of the first character as the decoder reads it.
struct LeadCase {
  std::string bytes;
  int32_t characterBytes;
};
const LeadCase kLeadCases[] = {
    {"a", 1},
    {"\x7F", 1},
    {"\x80\x80", 1},          // a stray continuation byte
    {"\xBF", 1},
    {"\xC0\x80", 1},          // NUL in an overlong form
    {"\xC1\xBF", 1},          // DEL in an overlong form
    {"\xC2\x80", 2},          // U+0080
    {"\xC2\xE2\x82\xAC", 1},  // a cut lead byte before a whole character
    {"\xC2" "a", 1},
    {"\xC2", 1},              // cut by the end
    {"\xDF\xBF", 2},
    {"\xE0\x80\x80", 1},      // overlong
    {"\xE0\x9F\xBF", 1},      // overlong
    {"\xE0\xA0\x80", 3},      // U+0800
    {"\xE2\x82\xAC", 3},      // the euro sign
    {"\xE2\x82" "a", 1},      // stopped by a byte that continues nothing
    {"\xED\xA0\x80", 3},      // a surrogate in 3-byte form, read as its unit
    {"\xEF\xBF\xBF", 3},
    {"\xF0\x80\x80\x80", 1},  // overlong
    {"\xF0\x8F\xBF\xBF", 1},  // overlong
    {"\xF0\x90\x80\x80", 4},  // U+10000
    {"\xF0\x9F\x98\x80", 4},
    {"\xF0\x9F\x98" "a", 1},
    {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
    {"\xF4\x90\x80\x80", 1},  // beyond U+10FFFF
    {"\xF5\x80\x80\x80", 1},
    {"\xF8\x88\x80\x80\x80", 1},
    {"\xFF", 1},
};

int32_t Length(const std::string& s) { return static_cast<int32_t>(s.size()); }

// The positions where the decoder starts a character, the end included.
std::vector<int32_t> DecoderSteps(const std::string& text) {
  std::vector<int32_t> steps{0};
  for (int32_t at = 0; at < Length(text);) {
    uint32_t c = 0;
    (void)NextUtf8CodePoint(text.data(), Length(text), &at, &c);
    steps.push_back(at);
  }
  return steps;
}

// The units of the decoder, U+FFFD for what it cannot read.
std::u16string DecodeUnits(const std::string& text, int32_t length) {
  std::u16string units;
  for (int32_t at = 0; at < length;) {
    uint16_t unit = 0xFFFD;
    if (!NextUtf8Char(text.data(), length, &at, &unit)) unit = 0xFFFD;
    units += static_cast<char16_t>(unit);
  }
  return units;
}

TEST(Utf8ReadersTest, TheDecoderStepsAsTheRuleCounts) {
  for (const LeadCase& c : kLeadCases) {
    const auto lead = static_cast<unsigned char>(c.bytes[0]);
    // A well-formed start that the end cuts counts its whole length, so
    // that a reader knows to fetch the rest: C2 alone is two bytes.
    const int32_t rule = c.bytes == "\xC2" ? 2 : c.characterBytes;
    EXPECT_EQ(Utf8SequenceLength(c.bytes.data(), Length(c.bytes), 0), rule)
        << ::testing::PrintToString(c.bytes);
    int32_t at = 0;
    uint32_t codePoint = 0;
    const bool ok = NextUtf8CodePoint(c.bytes.data(), Length(c.bytes), &at, &codePoint);
    EXPECT_EQ(at, c.characterBytes) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(ok, c.characterBytes > 1 || lead < 0x80) << ::testing::PrintToString(c.bytes);
  }
}

// A cut at any byte limit keeps whole characters only, at a position the
// decoder steps to, and what it keeps decodes as the start of the whole.
TEST(Utf8ReadersTest, ACutAtAByteLimitEndsAtADecoderStep) {
  for (const LeadCase& c : kLeadCases) {
    const std::string text = c.bytes + "b";
    const std::vector<int32_t> steps = DecoderSteps(text);
    const std::u16string whole = DecodeUnits(text, Length(text));
    for (int32_t limit = 1; limit <= Length(text); ++limit) {
      const int32_t cut = CutAtUtf8Boundary(text.data(), limit);
      SCOPED_TRACE(::testing::PrintToString(text) + " at " + std::to_string(limit));
      EXPECT_NE(std::find(steps.begin(), steps.end(), cut), steps.end());
      EXPECT_GE(cut, limit - 3);
      EXPECT_LE(cut, limit);
      EXPECT_EQ(whole.substr(0, DecodeUnits(text, cut).size()), DecodeUnits(text, cut));
    }
  }
}

// The markup converter copies running text a character at a time: its
// notices come at the decoder's steps.
int RecordNotice(int32_t sourceOffset, MarkupConverterState*, void* data) {
  static_cast<std::vector<int32_t>*>(data)->push_back(sourceOffset);
  return 0;
}

TEST(Utf8ReadersTest, TheMarkupConverterCopiesCharactersAsTheDecoderReadsThem) {
  for (const LeadCase& c : kLeadCases) {
    const std::string text = "x" + c.bytes + "y";
    std::vector<int32_t> notices;
    MarkupOutputFormat format = kPlainTextMarkupFormat;
    format.charNotice = &RecordNotice;
    format.charNoticeData = &notices;
    std::vector<char> destination(4096);
    MarkupConverted converted;
    ASSERT_EQ(ConvertMarkup(text.data(), Length(text), destination.data(),
                            static_cast<int32_t>(destination.size()),
                            MarkupConversion{.lineEnd = "\n", .format = &format}, &converted),
              0);
    std::vector<int32_t> steps = DecoderSteps(text);
    steps.pop_back();  // the end starts no character
    EXPECT_EQ(notices, steps) << ::testing::PrintToString(c.bytes);
    EXPECT_NE(std::string(converted.text, converted.length).find(c.bytes), std::string::npos);
  }
}

// A key name is one character as the decoder reads it: one byte, or one
// well-formed sequence over all its bytes.
TEST(Utf8ReadersTest, AKeyNameIsOneCharacterAsTheDecoderReadsIt) {
  qel::testing::TestRuntimeHost host(size_t{4} << 20);
  ASSERT_EQ(host.Create(), 0);
  const auto load = [&host](const std::string& key) {
    const std::string text = "variable n = 0\nkeydown \"" + key + "\" n = 1\n";
    int32_t instance = 0;
    return LoadApplicationText(&host.runtime, {.name = "keys.zv", .sourceName = "keys.zv",
                                              .text = text.data(), .length = Length(text)},
                               &instance, nullptr, nullptr);
  };
  for (const LeadCase& c : kLeadCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const std::string first = c.bytes.substr(0, static_cast<size_t>(c.characterBytes));
    EXPECT_EQ(load(first), 0);
    if (Length(c.bytes) > c.characterBytes) {
      EXPECT_EQ(load(c.bytes), kErrCharExpected);
    }
  }
}

// Line reads through the shell's files over a file in memory, as UTF-8.
class Utf8LineReadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    file_.seekable = GetParam();
    file_.piece = 7;  // pieces that end inside characters
    files_.Start();
    SetTextEncoding(files_.ctx, kEncodingUtf8);
  }

  // The lines of the file by fgets, whole.
  std::vector<std::string> WholeLines() {
    std::vector<std::string> lines;
    const int32_t fd = files_.Fopen("r");
    while (!files_.AtEnd(fd)) lines.push_back(files_.ReadLine(fd, 0));
    EXPECT_EQ(FdClose(files_.ctx, fd), kOk);
    return lines;
  }
  // The lines by fgets with a maximum, each joined from its pieces. A
  // maximum of 1 cannot hold a character of two units: that one piece is
  // read with a maximum of 2.
  std::vector<std::string> LinesInPieces(int32_t maximum) {
    std::vector<std::string> lines;
    const int32_t fd = files_.Fopen("r");
    std::string line;
    while (!files_.AtEnd(fd)) {
      int rc = kOk;
      std::string piece = files_.ReadLine(fd, 0, maximum, &rc);
      if (rc == kOutOfRangeArg && maximum == 1) piece = files_.ReadLine(fd, 0, 2, &rc);
      EXPECT_EQ(rc, kOk);
      if (rc != kOk) break;
      line += piece;
      if (!line.empty() && line.back() == '\n') {
        lines.push_back(line);
        line.clear();
      }
    }
    if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(FdClose(files_.ctx, fd), kOk);
    return lines;
  }

  test::MemoryFile file_;
  test::ShellFileEngine files_{&file_};
};

TEST_P(Utf8LineReadTest, EveryLeadByteReadsTheSameAtEveryMaximum) {
  for (const LeadCase& c : kLeadCases) file_.bytes += "a" + c.bytes + "b\n" + c.bytes + "\n";
  const std::vector<std::string> whole = WholeLines();
  ASSERT_EQ(whole.size(), 2 * std::size(kLeadCases));
  for (int32_t maximum = 1; maximum <= 9; ++maximum) {
    EXPECT_EQ(LinesInPieces(maximum), whole) << "maximum " << maximum;
  }
}

// Random damaged lines: whole characters of every length, stray
// continuation bytes, cut sequences, overlong forms and bytes no character
// starts with, read whole and at every maximum up to past the longest line.
TEST_P(Utf8LineReadTest, RandomDamagedLinesReadTheSameAtEveryMaximum) {
  static const char* const kPieces[] = {
      "a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xBF",
      "\xC2", "\xE2\x82", "\xF0\x9F\x98", "\xC0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80",
      "\xF5", "\xFF", "\xED\xA0\x80", "\r",
  };
  std::mt19937 random(20240517);
  for (int32_t line = 0; line < 60; ++line) {
    for (int32_t n = static_cast<int32_t>(random() % 12); n > 0; --n) {
      file_.bytes += kPieces[random() % std::size(kPieces)];
    }
    file_.bytes += '\n';
  }
  const std::vector<std::string> whole = WholeLines();
  for (int32_t maximum = 1; maximum <= 40; ++maximum) {
    EXPECT_EQ(LinesInPieces(maximum), whole) << "maximum " << maximum;
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, Utf8LineReadTest, ::testing::Bool());

}  // namespace
}  // namespace qel
