// The stream built-ins over a scripted provider: line reads that yield and
// resume, binary reads and writes, seeking and querying, closing, and what
// sandboxed code may reach.
#include "text/stream_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/text_encoding.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"
#include "text/display/formatted_text.h"
#include "text/sandbox_descriptors.h"
#include "text/display/value_display.h"

namespace qel {
namespace {

using test::CharText;
using test::Doubles;
using test::PushBytes;
using test::PushNumber;
using test::PushRow;
using test::PushText;
using test::ScriptedProvider;
using test::ScriptedStream;
using test::TestEngine;

class StreamBuiltinsTest : public test::ScriptedStreamTest {
 protected:
  // fgetl (strip) or fgets on the stream, with an optional maximum.
  int ReadLine(bool strip, double maximum = -1) {
    PushNumber(ctx, stream.fd);
    if (maximum >= 0) PushNumber(ctx, maximum);
    return LineReadBuiltin(ctx, strip ? 1 : 0, maximum >= 0 ? 2 : 1, 1);
  }
  // Pushes fread's arguments: the stream, then the size and the precision
  // when given (an empty size with a precision pushes []); returns their
  // count.
  int32_t PushReadArgs(const std::vector<double>& size, const char* precision) {
    PushNumber(ctx, stream.fd);
    int32_t nin = 1;
    if (!size.empty() || precision != nullptr) {
      PushRow(ctx, size);
      ++nin;
    }
    if (precision != nullptr) {
      PushText(ctx, precision);
      ++nin;
    }
    return nin;
  }
  // Runs a line read again while it yields, as the interpreter does.
  std::string LineAfterYields(bool strip, double maximum = -1) {
    int rc = ReadLine(strip, maximum);
    int yields = 0;
    while (rc == kYield && yields < 10) {
      ++yields;
      rc = LineReadBuiltin(ctx, strip ? 1 : 0, maximum >= 0 ? 2 : 1, 1);
    }
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(Values(), 1);
    std::string text = CharText(ctx, 0);
    DropValues(ctx, 0, 1);
    return text;
  }
};

TEST_F(StreamBuiltinsTest, RowsKeepTheirOpcodes) {
  const char* names[] = {"fgetl", "fgets", "fread", "sread", "fwrite", "swrite", "bwrite",
                         "fclose", "redirect", "fflush", "fseek", "ftell", "feof", "clc"};
  ASSERT_EQ(std::size(kStreamHandlerRows), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const CoreBuiltinRecord* record = FindCoreRecordByOpcode(kStreamHandlerRows[i].opcode);
    ASSERT_NE(record, nullptr) << names[i];
    EXPECT_STREQ(record->name, names[i]);
  }
}

TEST_F(StreamBuiltinsTest, PrecisionTableHasEveryNameInThreeForms) {
  struct Case {
    const char* name;
    int32_t size;
    bool isUnsigned;
    bool swap;
    bool isChar;
    bool isFloat;
  };
  const Case cases[] = {
      {"int8", 1, false, false, false, false},    {"uint16", 2, true, false, false, false},
      {"uint16;l", 2, true, false, false, false}, {"uint16;b", 2, true, true, false, false},
      {"int64;b", 8, false, true, false, false},  {"uint8;b", 1, true, false, false, false},
      {"char", 1, false, false, true, false},     {"uchar;b", 1, true, false, true, false},
      {"single;b", 4, false, true, false, true},  {"double", 8, false, false, false, true},
  };
  for (const Case& c : cases) {
    const PrecisionSpec* row = FindPrecision(c.name, -1);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->size, c.size) << c.name;
    EXPECT_EQ(row->isUnsigned, c.isUnsigned) << c.name;
    EXPECT_EQ(row->swap, c.swap) << c.name;
    EXPECT_EQ(row->isChar, c.isChar) << c.name;
    EXPECT_EQ(row->isFloat, c.isFloat) << c.name;
  }
  for (const char* unknown : {"INT8", "int8;x", "int", "float", ""}) {
    EXPECT_EQ(FindPrecision(unknown, -1), nullptr) << unknown;
  }
}

TEST_F(StreamBuiltinsTest, LinesEndAtLfOrCr) {
  stream.data = "ab\r\nlast";
  EXPECT_EQ(LineAfterYields(true), "ab");
  // The LF after the CR ends an empty line.
  EXPECT_EQ(LineAfterYields(true), "");
  EXPECT_EQ(LineAfterYields(false), "last");
  // At the end of the file: the empty row, not an error.
  EXPECT_EQ(LineAfterYields(true), "");
}

TEST_F(StreamBuiltinsTest, FgetsKeepsTheLineEnd) {
  stream.data = "one\ntwo";
  EXPECT_EQ(LineAfterYields(false), "one\n");
  EXPECT_EQ(LineAfterYields(false), "two");
}

TEST_F(StreamBuiltinsTest, MaximumCutsTheLineAndTheNextReadContinuesIt) {
  stream.data = "abcdef\n";
  EXPECT_EQ(LineAfterYields(false, 3), "abc");
  EXPECT_EQ(LineAfterYields(false, 3), "def");
  EXPECT_EQ(LineAfterYields(false, 3), "\n");
}

// A line longer than the line buffer (half the free room) was cut at the
// buffer's end, its rest given as the next line without an error. It goes
// back to the descriptor, and the read fails for the block to grow; a
// maximum the caller gives still cuts.
TEST_F(StreamBuiltinsTest, LineLongerThanTheBufferWasCutWithoutAnError) {
  for (const bool strip : {true, false}) {
    stream.data = std::string(2000000, 'x') + "\nend\n";
    stream.position = 0;
    EXPECT_EQ(ReadLine(strip), kDataOverflow);
    EXPECT_EQ(stream.position, 0u);
    EXPECT_EQ(Values(), 1);
    DropValues(ctx, 0, Values());
  }
  stream.position = 0;
  EXPECT_EQ(LineAfterYields(true, 5), "xxxxx");
  stream.data = std::string(100, 'y') + "\n";
  stream.position = 0;
  EXPECT_EQ(LineAfterYields(true), std::string(100, 'y'));
}

TEST_F(StreamBuiltinsTest, WithATextDecoderHalfTheMaximumIsRead) {
  SetTextEncoding(ctx, kEncodingUtf8);
  stream.data = "abcdef\n";
  EXPECT_EQ(LineAfterYields(false, 3), "a");
  stream.data = "\xC3\xA9t\xC3\xA9\n";
  stream.position = 0;
  PushNumber(ctx, stream.fd);
  ASSERT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kOk);
  EXPECT_EQ(test::CharUnits(ctx, 0), (std::vector<uint16_t>{0xE9, 't', 0xE9}));
}

// The UTF-16 units of UTF-8 text (well-formed, as the cases below are).
std::vector<uint16_t> Utf16Units(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    if (c >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
    i += length;
  }
  return units;
}

// A maximum that ended inside a UTF-8 character gave U+FFFD for both halves
// and lost the character, and a maximum of 1 read nothing and never moved
// on. Every read now takes whole characters, at least one, and the reads
// give back the text whole; where the maximum cannot hold the next
// character the read fails and leaves it in the descriptor.
TEST_F(StreamBuiltinsTest, MaximaNeverCutACharacterAndAlwaysMoveOn) {
  SetTextEncoding(ctx, kEncodingUtf8);
  const char* texts[] = {
      "\u20ac\u20acab\n",                          // 3-byte characters
      "\xC3\xA9t\xC3\xA9\xC3\xA9\n",              // 2-byte characters
      "\U0001F600\U0001F601\U0001F602\n",          // 4-byte characters
      "a\u00e9\u20ac\U0001F600x\u4e0a\n",           // all four lengths
  };
  for (const bool seekable : {true, false}) {
    for (const char* text : texts) {
      const std::vector<uint16_t> expect = Utf16Units(text);
      const bool hasPair = std::string(text).find('\xF0') != std::string::npos;
      for (const bool strip : {false, true}) {
        for (int32_t maximum = 1; maximum <= 9; ++maximum) {
          stream.data = text;
          stream.position = 0;
          stream.seekable = seekable;
          std::vector<uint16_t> got;
          bool refused = false;
          for (int32_t call = 0; call < 40 && stream.position < stream.data.size(); ++call) {
            const size_t before = stream.position;
            const int rc = ReadLine(strip, maximum);
            if (rc == kOutOfRangeArg) {
              // Only a pair's two units for a maximum of 1, and the
              // character stays where it was.
              EXPECT_TRUE(hasPair && maximum == 1) << text << " max " << maximum;
              if (seekable) {
                EXPECT_EQ(stream.position, before);
              }
              DropValues(ctx, 0, Values());
              refused = true;
              break;
            }
            ASSERT_EQ(rc, kOk) << text << " max " << maximum;
            const std::vector<uint16_t> line = test::CharUnits(ctx, 0);
            DropValues(ctx, 0, 1);
            ASSERT_GT(stream.position, before) << text << " max " << maximum;
            ASSERT_LE(static_cast<int32_t>(line.size()), maximum);
            got.insert(got.end(), line.begin(), line.end());
          }
          if (refused) continue;
          std::vector<uint16_t> whole = expect;
          if (strip) whole.pop_back();  // the one line end, taken off by fgetl
          EXPECT_EQ(got, whole) << text << " max " << maximum << " seekable " << seekable;
        }
      }
    }
  }
  stream.seekable = true;
  // A maximum below 1 can take nothing: refused with the descriptor kept.
  stream.data = "abc\n";
  stream.position = 0;
  for (double maximum : {0.0, -3.0, std::nan("")}) {
    PushNumber(ctx, stream.fd);
    PushNumber(ctx, maximum);
    EXPECT_EQ(LineReadBuiltin(ctx, 1, 2, 1), kOutOfRangeArg) << maximum;
    DropValues(ctx, 0, Values());
  }
  EXPECT_EQ(stream.position, 0u);
}

TEST_F(StreamBuiltinsTest, LineReadThatYieldsKeepsItsBytesAndResumes) {
  for (char encoding : {kEncodingPlain, kEncodingUtf8}) {
    SetTextEncoding(ctx, encoding);
    stream.data = "hello world\nnext\n";
    stream.position = 0;
    stream.yieldBefore = {3, 7};
    ASSERT_EQ(ReadLine(true), kYield);
    // The token of the progress lies above the buffer and the argument.
    int32_t payload = 0;
    ASSERT_TRUE(GetTokenValueArg(ctx, 0, &payload));
    EXPECT_EQ(payload, 3);
    EXPECT_EQ(Values(), 3);
    ASSERT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kYield);
    ASSERT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kOk);
    EXPECT_EQ(Values(), 1);
    EXPECT_EQ(CharText(ctx, 0), "hello world") << encoding;
    DropValues(ctx, 0, 1);
    EXPECT_EQ(LineAfterYields(true), "next");
  }
}

TEST_F(StreamBuiltinsTest, LineReadArgumentErrors) {
  PushText(ctx, "x");
  EXPECT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  PushRow(ctx, {1, 2});
  EXPECT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kNonScalarArg);
  DropValues(ctx, 0, 1);
  PushNumber(ctx, 4000);
  EXPECT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kBadFileID);
  EXPECT_EQ(Values(), 1);
}

TEST_F(StreamBuiltinsTest, FreadReadsSizesAndPrecisions) {
  struct Case {
    std::vector<double> size;  // empty: no size argument
    const char* precision;     // null: none
    std::vector<double> values;
    std::vector<int32_t> dims;
  };
  const Case cases[] = {
      {{}, nullptr, {1, 2, 3, 4, 5}, {5, 1}},
      {{2}, nullptr, {1, 2}, {2, 1}},
      {{2, 2}, "uint8", {1, 2, 3, 4}, {2, 2}},
      {{}, "uint16;b", {258, 772}, {2, 1}},
      {{}, "int16", {513, 1027}, {2, 1}},
      {{1, 2}, "uint16", {513, 1027}, {1, 2}},
      // Whole rows only: 5 bytes give one 2 x 2 row of bytes.
      {{INFINITY, 2}, nullptr, {1, 2, 3, 4}, {2, 2}},
  };
  for (const Case& c : cases) {
    stream.data = std::string("\x01\x02\x03\x04\x05", 5);
    stream.position = 0;
    const int32_t nin = PushReadArgs(c.size, c.precision);
    ASSERT_EQ(BinaryReadBuiltin(ctx, 0, nin, 2), kOk) << c.precision;
    ASSERT_EQ(Values(), 2);
    EXPECT_EQ(Doubles(ctx, 0), c.values) << c.precision;
    EXPECT_EQ(test::Dims(ctx, 0), c.dims) << c.precision;
    EXPECT_EQ(Doubles(ctx, 1), std::vector<double>{static_cast<double>(c.values.size())});
    DropValues(ctx, 0, 2);
  }
}

// fread of [Inf 3] doubles over 10 doubles gave 9 and left the position at
// the end: the 10th was in neither that result nor the next read, which
// said "End of file". The part row stays in the descriptor.
TEST_F(StreamBuiltinsTest, FreadOfWholeRowsLeavesThePartRowForTheNextRead) {
  std::string data;
  for (int i = 1; i <= 10; ++i) {
    const double v = i;
    data.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  stream.data = data;
  stream.position = 0;
  int32_t nin = PushReadArgs({INFINITY, 3}, "double");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, nin, 1), kOk);
  EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{3, 3}));
  DropValues(ctx, 0, 1);
  EXPECT_EQ(stream.position, 72u);
  // The same size again finds no whole row: the end, and nothing taken.
  nin = PushReadArgs({INFINITY, 3}, "double");
  EXPECT_EQ(BinaryReadBuiltin(ctx, 0, nin, 1), kEof);
  DropValues(ctx, 0, Values());
  EXPECT_EQ(stream.position, 72u);
  nin = PushReadArgs({}, "double");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, nin, 1), kOk);
  EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{10}));
  DropValues(ctx, 0, 1);
  // A part element too: 5 bytes as int16 give 2, and the odd byte stays.
  stream.data = std::string("\x01\x02\x03\x04\x05", 5);
  stream.position = 0;
  nin = PushReadArgs({}, "int16");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, nin, 1), kOk);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(stream.position, 4u);
  nin = PushReadArgs({}, "uint8");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, nin, 1), kOk);
  EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{5}));
  DropValues(ctx, 0, 1);
}

TEST_F(StreamBuiltinsTest, FreadPastTheEndFailsAndAnnouncesTheRead) {
  stream.data = "ab";
  stream.maxChunk = 1;
  PushNumber(ctx, stream.fd);
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, 1, 1), kOk);
  // A provider that delivers one byte per read: fread takes what one read gives.
  EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{'a'});
  DropValues(ctx, 0, 1);
  EXPECT_EQ(stream.announcements, 1);
  stream.position = 2;
  PushNumber(ctx, stream.fd);
  PushRow(ctx, {3});
  EXPECT_EQ(BinaryReadBuiltin(ctx, 0, 2, 1), kEof);
  // The arguments stay as they came.
  EXPECT_EQ(Values(), 2);
  EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{3});
}

// fread of a descriptor at its end, all the data asked for included, gave
// the empty rest where it fails with "End of file"; the arguments stay.
TEST_F(StreamBuiltinsTest, FreadOfAllTheDataAtTheEndGaveTheEmptyRest) {
  struct Case {
    std::vector<double> size;  // empty: no size argument
    const char* precision;
  };
  const Case cases[] = {
      {{}, nullptr},
      {{INFINITY}, nullptr},
      {{INFINITY, 3}, "int16"},
      {{}, "*char"},
  };
  for (const Case& c : cases) {
    for (const char* data : {"", "xy"}) {
      stream.data = data;
      stream.position = std::strlen(data);
      const int32_t nin = PushReadArgs(c.size, c.precision);
      EXPECT_EQ(BinaryReadBuiltin(ctx, 0, nin, 2), kEof) << data;
      EXPECT_EQ(Values(), nin);
      DropValues(ctx, 0, Values());
    }
  }
}

// A read whose bytes were taken from the descriptor before its result
// found no room: the run after the growth read on from the moved position
// (an 800,000-byte file gave count 0, a large one its tail). The
// descriptor goes back to where the read began, and the arguments stay.
TEST_F(StreamBuiltinsTest, FreadThatFindsNoRoomLeftTheDescriptorMoved) {
  struct Case {
    size_t bytes;              // the stream's length
    size_t start;              // where the read begins
    std::vector<double> size;  // empty: no size argument
    const char* precision;
  };
  const Case cases[] = {
      {2000000, 0, {}, nullptr},             // all the data: the read fills the room
      {2000000, 7, {INFINITY}, "double"},
      {900000, 3, {}, "*char"},
      {120000, 0, {120000}, nullptr},        // the bytes fit, their doubles do not
      {120000, 10, {1000, 100}, "uint8"},
      {400000, 0, {INFINITY}, "*char"},      // the bytes fit, their code units do not
  };
  for (const Case& c : cases) {
    stream.data = std::string(c.bytes, 'a');
    stream.position = c.start;
    const int32_t nin = PushReadArgs(c.size, c.precision);
    const int rc = BinaryReadBuiltin(ctx, 0, nin, 2);
    EXPECT_TRUE(IsGrowthCode(rc)) << c.bytes << " rc " << rc;
    EXPECT_EQ(stream.position, c.start) << c.bytes;
    EXPECT_EQ(Values(), nin) << c.bytes;
    DropValues(ctx, 0, Values());
  }
}

TEST_F(StreamBuiltinsTest, FreadOfNoElementsGivesTheEmptyMatrixAndCountZero) {
  PushNumber(ctx, stream.fd);
  PushRow(ctx, {0, 3});
  ASSERT_EQ(BinaryReadBuiltin(ctx, 0, 2, 2), kOk);
  EXPECT_EQ(Values(), 2);
  EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(Doubles(ctx, 1), std::vector<double>{0});
}

TEST_F(StreamBuiltinsTest, SreadKeepsTheTypeWithAStar) {
  PushBytes(ctx, {65, 66, 67});
  PushRow(ctx, {});
  PushText(ctx, "*char");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 1, 3, 1), kOk);
  EXPECT_EQ(CharText(ctx, 0), "ABC");
  EXPECT_EQ(test::Dims(ctx, 0), (std::vector<int32_t>{1, 3}));
  DropValues(ctx, 0, 1);
  PushBytes(ctx, {1, 255});
  PushRow(ctx, {});
  PushText(ctx, "*int8");
  ASSERT_EQ(BinaryReadBuiltin(ctx, 1, 3, 1), kOk);
  int32_t size = 0;
  bool isUnsigned = true;
  void* data = nullptr;
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, &size, &isUnsigned, &data), kOk);
  EXPECT_EQ(size, 1);
  EXPECT_FALSE(isUnsigned);
  EXPECT_EQ(static_cast<int8_t*>(data)[1], -1);
}

TEST_F(StreamBuiltinsTest, BinaryArgumentErrors) {
  struct Case {
    const char* precision;
    int expect;
  };
  const Case cases[] = {{"int12", kUnknownOpt}, {"abcdefghijkl", kObjTooLarge}};
  for (const Case& c : cases) {
    PushBytes(ctx, {1, 2});
    PushRow(ctx, {});
    PushText(ctx, c.precision);
    EXPECT_EQ(BinaryReadBuiltin(ctx, 1, 3, 1), c.expect) << c.precision;
    DropValues(ctx, 0, Values());
  }
  PushRow(ctx, {1, 2});
  EXPECT_EQ(BinaryReadBuiltin(ctx, 1, 1, 1), kWrongType);
  DropValues(ctx, 0, Values());
  PushBytes(ctx, {1, 2});
  PushRow(ctx, {1, 2, 3});
  EXPECT_EQ(BinaryReadBuiltin(ctx, 1, 2, 1), kBadSize);
  DropValues(ctx, 0, Values());
  // Writing knows no '*'.
  PushNumber(ctx, 1);
  PushText(ctx, "*uint8");
  EXPECT_EQ(BinaryWriteBuiltin(ctx, 'b', 2, 1), kUnknownOpt);
}

TEST_F(StreamBuiltinsTest, WritesLayBytesOut) {
  struct Case {
    std::vector<double> data;
    const char* precision;
    std::string bytes;
  };
  const Case cases[] = {
      {{258}, "uint16;b", std::string("\x01\x02", 2)},
      {{258}, "uint16", std::string("\x02\x01", 2)},
      {{-1}, "int32;b", std::string("\xFF\xFF\xFF\xFF", 4)},
      {{1.5}, "double;b", std::string("\x3F\xF8\0\0\0\0\0\0", 8)},
      {{1.5}, "single", std::string("\0\0\xC0\x3F", 4)},
      {{300, -1}, "uint8", std::string("\x2C\xFF", 2)},
      {{65, 66}, "char", "AB"},
  };
  for (const Case& c : cases) {
    stream.written.clear();
    PushNumber(ctx, stream.fd);
    PushRow(ctx, c.data);
    PushText(ctx, c.precision);
    ASSERT_EQ(BinaryWriteBuiltin(ctx, 'f', 3, 1), kOk) << c.precision;
    EXPECT_EQ(stream.written, c.bytes) << c.precision;
    EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{static_cast<double>(c.data.size())});
    DropValues(ctx, 0, 1);
    PushRow(ctx, c.data);
    PushText(ctx, c.precision);
    ASSERT_EQ(BinaryWriteBuiltin(ctx, 's', 2, 1), kOk);
    EXPECT_EQ(CharText(ctx, 0), c.bytes) << c.precision;
    DropValues(ctx, 0, 1);
  }
}

TEST_F(StreamBuiltinsTest, FwriteReturnsTheCountWhenNoProviderTakesTheDescriptor) {
  PushNumber(ctx, 4000);
  PushRow(ctx, {1, 2, 3});
  ASSERT_EQ(BinaryWriteBuiltin(ctx, 'f', 2, 1), kOk);
  ASSERT_EQ(Values(), 1);
  EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{3});
  DropValues(ctx, 0, Values());
  PushNumber(ctx, 4000);
  PushRow(ctx, {});
  ASSERT_EQ(BinaryWriteBuiltin(ctx, 'f', 2, 1), kOk);
  EXPECT_EQ(Doubles(ctx, 0), std::vector<double>{0});
}

TEST_F(StreamBuiltinsTest, SeekTellEndAndAvailable) {
  stream.data = "0123456789";
  auto seek = [&](double offset, const char* origin) {
    PushNumber(ctx, stream.fd);
    PushNumber(ctx, offset);
    int32_t nin = 2;
    if (origin != nullptr) {
      PushText(ctx, origin);
      nin = 3;
    }
    EXPECT_EQ(FseekBuiltin(ctx, 0, nin, 1), kOk);
    const double status = Doubles(ctx, 0).at(0);
    DropValues(ctx, 0, 1);
    return status;
  };
  auto query = [&](auto builtin) {
    PushNumber(ctx, stream.fd);
    EXPECT_EQ(builtin(ctx, 0, 1, 1), kOk);
    double value = 0;
    if (IsLogicalArg(ctx, 0)) {
      void* data = nullptr;
      EXPECT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data), kOk);
      value = *static_cast<uint8_t*>(data);
    } else {
      value = Doubles(ctx, 0).at(0);
    }
    DropValues(ctx, 0, 1);
    return value;
  };
  auto fionread = [](EngineContext* c, int32_t, int32_t nin, int32_t nout) {
    return FionreadFunction(c, nin, nout, 0);
  };
  EXPECT_EQ(seek(4, nullptr), 0);
  EXPECT_EQ(query(FtellBuiltin), 4);
  EXPECT_EQ(seek(2, "cof"), 0);
  EXPECT_EQ(query(FtellBuiltin), 6);
  EXPECT_EQ(query(fionread), 4);
  EXPECT_EQ(query(FeofBuiltin), 0);
  EXPECT_EQ(seek(0, "eof"), 0);
  EXPECT_EQ(query(FeofBuiltin), 1);
  // A seek the provider refuses is a status, not an error.
  EXPECT_EQ(seek(-50, "bof"), -1);
  // Without an answer to request 8 the count is worked out from positions
  // and the position stays where it was.
  stream.knowsAvailable = false;
  EXPECT_EQ(seek(3, "b"), 0);
  EXPECT_EQ(query(fionread), 7);
  EXPECT_EQ(query(FtellBuiltin), 3);
  PushNumber(ctx, stream.fd);
  PushNumber(ctx, 0);
  PushText(ctx, "x");
  EXPECT_EQ(FseekBuiltin(ctx, 0, 3, 1), kUnknownOpt);
  DropValues(ctx, 0, Values());
  PushNumber(ctx, stream.fd);
  PushNumber(ctx, 1e12);
  EXPECT_EQ(FseekBuiltin(ctx, 0, 2, 1), kOutOfRangeArg);
}

TEST_F(StreamBuiltinsTest, FlushClearAndClose) {
  PushNumber(ctx, stream.fd);
  ASSERT_EQ(FflushBuiltin(ctx, 0, 1, 0), kOk);
  PushNumber(ctx, stream.fd);
  ASSERT_EQ(ClcBuiltin(ctx, 0, 1, 0), kOk);
  PushNumber(ctx, stream.fd);
  ASSERT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kOk);
  PushText(ctx, "all");
  ASSERT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(Values(), 0);
  EXPECT_EQ(stream.flushes, 1);
  EXPECT_EQ(stream.clears, 1);
  EXPECT_EQ(stream.closes, 1);
  EXPECT_EQ(stream.closeAlls, 1);
  PushText(ctx, "ALL");
  EXPECT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kUnknownOpt);
  DropValues(ctx, 0, 1);
  PushRow(ctx, {1, 2});
  EXPECT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kWrongTypeRetry);
}

TEST_F(StreamBuiltinsTest, RedirectRefusesALoopAndReportsTheTable) {
  PushNumber(ctx, 1);
  PushNumber(ctx, 2);
  ASSERT_EQ(RedirectBuiltin(ctx, 0, 2, 0), kOk);
  PushNumber(ctx, 2);
  PushNumber(ctx, 1);
  EXPECT_NE(RedirectBuiltin(ctx, 0, 2, 0), kOk);
  EXPECT_EQ(ctx->fdTable.targetOf2, 2);
  DropValues(ctx, 0, Values());
  ASSERT_EQ(RedirectBuiltin(ctx, 0, 0, 1), kOk);
  EXPECT_EQ(Doubles(ctx, 0), (std::vector<double>{2, 0, 2, 0}));
  DropValues(ctx, 0, 1);
  PushNumber(ctx, 3);
  EXPECT_EQ(RedirectBuiltin(ctx, 0, 1, 1), kBadFileID);
}

// Stream operations are opcodes, which sandboxed code reaches as any other
// instruction: it keeps the standard descriptors and those it opened.
TEST_F(StreamBuiltinsTest, SandboxedCodeCannotReachTheApplicationsDescriptors) {
  ASSERT_EQ(InitBaseFrame(ctx), kOk);
  stream.fd = AllocateFd(ctx, 1);  // opened by the application
  stream.data = "data\n";
  base = ctx->descTop;
  MarkFrameSandboxedFromNextFd(ctx);
  ASSERT_TRUE(IsRunningSandboxed(ctx));

  using Call = int (*)(EngineContext*, int32_t, int32_t, int32_t);
  struct Case {
    const char* name;
    Call builtin;
    int32_t selector;
    int32_t nin;
  };
  const Case onDescriptor[] = {
      {"fgetl", LineReadBuiltin, 1, 1}, {"fread", BinaryReadBuiltin, 0, 1},
      {"fflush", FflushBuiltin, 0, 1},  {"ftell", FtellBuiltin, 0, 1},
      {"feof", FeofBuiltin, 0, 1},      {"fclose", FcloseBuiltin, 0, 1},
      {"clc", ClcBuiltin, 0, 1},
  };
  for (const Case& c : onDescriptor) {
    PushNumber(ctx, stream.fd);
    EXPECT_EQ(c.builtin(ctx, c.selector, c.nin, 1), kSecViolation) << c.name;
    DropValues(ctx, 0, Values());
  }
  PushNumber(ctx, stream.fd);
  PushText(ctx, "x");
  EXPECT_EQ(BinaryWriteBuiltin(ctx, 'f', 2, 1), kSecViolation);
  DropValues(ctx, 0, Values());
  PushNumber(ctx, stream.fd);
  PushNumber(ctx, 0);
  EXPECT_EQ(FseekBuiltin(ctx, 0, 2, 1), kSecViolation);
  DropValues(ctx, 0, Values());
  PushNumber(ctx, stream.fd);
  EXPECT_EQ(FionreadFunction(ctx, 1, 1, 0), kSecViolation);
  DropValues(ctx, 0, Values());
  // fprintf and disp(x, fd=n) write to descriptors too.
  PushNumber(ctx, stream.fd);
  PushText(ctx, "x");
  EXPECT_EQ(FprintfBuiltin(ctx, 0, 2, 0), kSecViolation);
  DropValues(ctx, 0, Values());
  PushNumber(ctx, 5);
  ASSERT_EQ(PushNamedArgMarker(ctx, ctx->keyFd), kOk);
  PushNumber(ctx, stream.fd);
  EXPECT_EQ(DispBuiltin(ctx, 0, 3, 0), kSecViolation);
  DropValues(ctx, 0, Values());
  PushText(ctx, "all");
  EXPECT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kSecViolation);
  DropValues(ctx, 0, Values());
  PushNumber(ctx, 1);
  PushNumber(ctx, 2);
  EXPECT_EQ(RedirectBuiltin(ctx, 0, 2, 0), kSecViolation);
  DropValues(ctx, 0, Values());
  EXPECT_EQ(RedirectBuiltin(ctx, 0, 0, 1), kSecViolation);
  EXPECT_EQ(ClcBuiltin(ctx, 0, 0, 0), kSecViolation);
  EXPECT_EQ(stream.written, "");
  EXPECT_EQ(stream.closes + stream.closeAlls + stream.clears + stream.flushes, 0);

  // The standard streams stay, and so does a descriptor opened in the sandbox.
  for (int32_t fd = 0; fd <= 3; ++fd) EXPECT_EQ(CheckSandboxedFd(ctx, fd), kOk) << fd;
  stream.fd = AllocateFd(ctx, 1);
  PushNumber(ctx, stream.fd);
  EXPECT_EQ(LineReadBuiltin(ctx, 1, 1, 1), kOk);
  EXPECT_EQ(CharText(ctx, 0), "data");
  DropValues(ctx, 0, Values());
  PushNumber(ctx, stream.fd);
  EXPECT_EQ(FcloseBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(stream.closes, 1);
}

TEST_F(StreamBuiltinsTest, AFrameSandboxedWithoutDescriptorNumberOwnsNone) {
  ASSERT_EQ(InitBaseFrame(ctx), kOk);
  MarkFrameSandboxed(ctx);
  EXPECT_EQ(CheckSandboxedFd(ctx, 2), kOk);
  EXPECT_EQ(CheckSandboxedFd(ctx, AllocateFd(ctx, 1)), kSecViolation);
  EXPECT_EQ(CheckSandboxedFd(ctx, -1), kSecViolation);
}

}  // namespace
}  // namespace qel
