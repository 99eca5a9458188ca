// Dumping values as source: the text of each kind of value in a buffer and
// on a descriptor, numbers that read back identical, the nesting limit,
// the class hooks and the room rules.
#include "text/display/dump_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/interp/abort_polling.h"
#include "engine/value/host_interface.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_encoding.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"
#include "tests/text/stream_test_support.h"

namespace qel {
namespace {

using test::PushBytes;
using test::PushNumber;
using test::PushRow;
using test::PushText;
using test::TestEngine;

using Push = std::function<void(EngineContext*)>;

// Shared setup for the dump tests: an engine, its context and a stack mark from which leftover
// values are counted.
class DumpSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.status(), kOk);
    ctx = engine.ctx();
    // Marks the stack level before a test pushes anything. Tests that register tables read it
    // again afterwards, so that Values counts only what they push themselves.
    base = ctx->descTop;
  }
  // descTop counts words and each value takes kDescriptorWords of them, so the division gives a
  // number of values.
  int32_t Values() const { return (ctx->descTop - base) / kDescriptorWords; }

  // The dump of the value on top into a buffer, as 8-bit text (units above
  // 255 as '?'); the value is gone afterwards.
  std::string DumpTop(const char* name = nullptr, bool oneLine = false, int* rc = nullptr) {
    // Room for 65536 units, far above the reserve that the dump demands, so overflow does not
    // disturb tests about the text itself.
    std::vector<uint16_t> units(1 << 16);
    int32_t position = 0;
    // A buffer target carries the buffer, its capacity and the write position, with -1 for the
    // descriptor. Descriptor targets in the other tests do the reverse: null buffer, null position
    // and a real descriptor.
    const DumpTarget target{units.data(), static_cast<int32_t>(units.size()), &position, -1};
    const DumpOptions options{name, -1, oneLine, kDumpPrecision};
    const int result = DumpValueAsSource(ctx, target, options);
    if (rc != nullptr) *rc = result;
    // Callers that pass rc want to judge the code themselves. Without it, success is required
    // here.
    if (rc == nullptr) {
      EXPECT_EQ(result, kOk);
    }
    std::string text;
    for (int32_t i = 0; i < position; ++i) text += units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
    return text;
  }

  TestEngine engine;
  EngineContext* ctx = nullptr;
  int32_t base = 0;
};

// Pushes a double matrix with its elements listed row by row: 1, 2, 3, 4 as 2 by 2 dumps as 1,2
// over 3,4. A non-empty im makes it complex, even if all imaginary parts are zero.
void Matrix(EngineContext* ctx, int32_t rows, int32_t cols, std::vector<double> re,
            std::vector<double> im = {}) {
  double* r = nullptr;
  double* i = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &r, im.empty() ? nullptr : &i), kOk);
  for (size_t k = 0; k < re.size(); ++k) r[k] = re[k];
  for (size_t k = 0; k < im.size(); ++k) i[k] = im[k];
}

void Integers(EngineContext* ctx, int32_t size, bool isUnsigned, std::vector<int64_t> values,
              int32_t rows = 1) {
  // The column count follows from the number of values. The inner test avoids dividing by zero
  // when rows is 0, and no values with 3 rows gives a 3 by 0 array.
  const int32_t dims[2] = {rows, static_cast<int32_t>(values.size()) / (rows > 0 ? rows : 1)};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, size, isUnsigned, &data), kOk);
  for (size_t k = 0; k < values.size(); ++k) {
    // Copies the low size bytes of each 64-bit value, which relies on a little-endian host. With 8
    // bytes and an unsigned class, -1 therefore becomes 18446744073709551615.
    std::memcpy(static_cast<uint8_t*>(data) + k * size, &values[k], static_cast<size_t>(size));
  }
}

void Singles(EngineContext* ctx, std::vector<float> values) {
  const int32_t dims[2] = {1, static_cast<int32_t>(values.size())};
  float* re = nullptr;
  ASSERT_EQ(PushNdSingleArray(ctx, 2, dims, &re, nullptr), kOk);
  for (size_t k = 0; k < values.size(); ++k) re[k] = values[k];
}

void Logicals(EngineContext* ctx, std::vector<uint8_t> values) {
  // No values gives a 0 by 0 array, not 1 by 0.
  const int32_t dims[2] = {values.empty() ? 0 : 1, static_cast<int32_t>(values.size())};
  uint8_t* data = nullptr;
  ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
  for (size_t k = 0; k < values.size(); ++k) data[k] = values[k];
}

// Pushes 16-bit code units row by row, so a test can include control characters, zeros and
// surrogates that a C string could not carry directly.
void Units(EngineContext* ctx, int32_t rows, std::vector<uint16_t> units) {
  const int32_t dims[2] = {rows, static_cast<int32_t>(units.size()) / (rows > 0 ? rows : 1)};
  uint16_t* data = nullptr;
  ASSERT_EQ(PushCharArray(ctx, 2, dims, &data), kOk);
  for (size_t k = 0; k < units.size(); ++k) data[k] = units[k];
}

// A structure of the pushes, keyed by the names.
void Struct(EngineContext* ctx, std::vector<std::pair<const char*, Push>> fields) {
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  for (auto& [name, push] : fields) {
    push(ctx);
    // Takes the value just pushed and adds it under name to the structure lying below it, so after
    // each round only the structure is left on top.
    ASSERT_EQ(PackValuesIntoList(ctx, 1, true, name, -1), kOk);
  }
}

void List(EngineContext* ctx, std::vector<Push> elements) {
  for (Push& push : elements) push(ctx);
  // All elements are on the stack by now and are packed into one list in push order. With no
  // elements this yields an empty list.
  ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(elements.size()), false, nullptr, 0), kOk);
}

TEST_F(DumpSourceTest, ValuesAsSource) {
  struct Case {
    Push push;
    const char* text;
  };
  // The cases fix when runs are shortened: three ones are spelled out while five become ones(1,5),
  // three twos become 2*ones(1,3), and 1 to 6 becomes 1:6. Class names wrap the whole array for
  // narrow integers and singles, but each 64-bit element carries its own suffix, since a double is
  // exact for all integers only up to 2^53. A complex array whose imaginary parts are all zero is
  // written as a real one.
  const Case cases[] = {
      {[](EngineContext* c) { Matrix(c, 2, 2, {1, 2, 3, 4}); }, "[1,2\n3,4]"},
      {[](EngineContext* c) { Matrix(c, 1, 7, {0, 0, 0, 0, 0, 0, 7}); }, "[zeros(1,6),7]"},
      {[](EngineContext* c) { Matrix(c, 1, 6, {1, 2, 3, 4, 5, 6}); }, "[1:6]"},
      {[](EngineContext* c) { Matrix(c, 1, 4, {2, 2, 2, 9}); }, "[2*ones(1,3),9]"},
      {[](EngineContext* c) { Matrix(c, 1, 4, {1, 1, 1, 9}); }, "[1,1,1,9]"},
      {[](EngineContext* c) { Matrix(c, 1, 5, {1, 1, 1, 1, 1}); }, "[ones(1,5)]"},
      {[](EngineContext* c) { Matrix(c, 1, 3, {0.5, 1.5, 2.5}); }, "[0.5,1.5,2.5]"},
      {[](EngineContext* c) { Matrix(c, 1, 1, {1.0000001}); }, "1.0000001"},
      {[](EngineContext* c) { Matrix(c, 0, 0, {}); }, "[]"},
      {[](EngineContext* c) { Integers(c, 1, true, {}, 3); }, "uint8([])"},
      {[](EngineContext* c) { Matrix(c, 1, 2, {1, 3}, {2, -4}); }, "[1+2j,3-4j]"},
      {[](EngineContext* c) { Matrix(c, 1, 1, {1}, {INFINITY}); }, "complex(1,inf)"},
      {[](EngineContext* c) { Matrix(c, 1, 6, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}); },
       "[zeros(1,5),1]"},
      {[](EngineContext* c) { Integers(c, 1, false, {5}); }, "5int8"},
      {[](EngineContext* c) { Integers(c, 2, false, {1, 2}); }, "int16([1,2])"},
      {[](EngineContext* c) { Integers(c, 4, true, {7, 7, 7, 7, 7, 1}); },
       "uint32([7*ones(1,5),1])"},
      {[](EngineContext* c) { Integers(c, 8, false, {1, 2}); }, "[1int64,2int64]"},
      {[](EngineContext* c) { Integers(c, 8, true, {-1}); }, "18446744073709551615uint64"},
      {[](EngineContext* c) { Integers(c, 8, false, {}); }, "int64([])"},
      {[](EngineContext* c) { Singles(c, {2.5f}); }, "2.5single"},
      {[](EngineContext* c) { Singles(c, {1, 2}); }, "single([1,2])"},
      {[](EngineContext* c) { Singles(c, {0.1f, 0.1f, 0.1f, 0.1f}); }, "single([0.1*ones(1,4)])"},
      {[](EngineContext* c) { Logicals(c, {1}); }, "true"},
      {[](EngineContext* c) { Logicals(c, {1, 1, 1, 0}); }, "[true(1,3),false]"},
      {[](EngineContext* c) { Logicals(c, {}); }, "logical([])"},
      {[](EngineContext* c) { Units(c, 1, {'i', 't', '\'', 's'}); }, "'it\\'s'"},
      {[](EngineContext* c) { Units(c, 2, {'a', 'b', 'c', 'd'}); }, "['ab'\n'cd']"},
      {[](EngineContext* c) { Units(c, 1, {7, 8, 9, 10, 11, 12, 13, 0, 127, '\\'}); },
       "'\\a\\b\\t\\n\\v\\f\\r\\x00\\x7f\\\\'"},
      {[](EngineContext* c) { Units(c, 0, {}); }, "''"},
      {[](EngineContext* c) { List(c, {[](EngineContext* e) { PushNumber(e, 1); },
                                       [](EngineContext* e) { PushText(e, "a"); }}); },
       "{1, ...\n'a'}"},
      {[](EngineContext* c) { List(c, {}); }, "{}"},
      {[](EngineContext* c) {
         Struct(c, {{"a", [](EngineContext* e) { PushNumber(e, 1); }},
                    {"b", [](EngineContext* e) { PushNumber(e, 2); }}});
       },
       "struct('a',1, ...\n'b',2)"},
      {[](EngineContext* c) { ASSERT_EQ(PushEmptyStruct(c), kOk); }, "struct()"},
      {[](EngineContext* c) {
         List(c, {[](EngineContext* e) { PushNumber(e, 1); },
                  [](EngineContext* e) { PushNumber(e, 2); }});
         // Lists are written as a flat sequence, so one that is not a single row needs a reshape
         // to get its 2 by 1 form back.
         const int32_t dims[2] = {2, 1};
         ASSERT_EQ(SetListDims(c, 2, dims), kOk);
       },
       "reshape({1, ...\n2},[2,1])"},
      {[](EngineContext* c) {
         // Source brackets can express only two dimensions. The 8 elements are written as one row,
         // here a single run of zeros, and reshape restores 2 by 2 by 2.
         const int32_t dims[3] = {2, 2, 2};
         double* re = nullptr;
         ASSERT_EQ(PushNdDoubleArray(c, 3, dims, &re, nullptr), kOk);
         for (int k = 0; k < 8; ++k) re[k] = 0;
       },
       "reshape([zeros(1,8)],[2,2,2])"},
  };
  for (const Case& c : cases) {
    c.push(ctx);
    EXPECT_EQ(DumpTop(), c.text);
    // The dump must consume its value. The cases share one stack, so a leftover would pile up
    // under the later ones.
    EXPECT_EQ(Values(), 0) << c.text;
  }
}

TEST_F(DumpSourceTest, NameAndOneLine) {
  Matrix(ctx, 2, 2, {1, 2, 3, 4});
  // A name turns the dump into a complete assignment, with a semicolon and newline at the end.
  EXPECT_EQ(DumpTop("x"), "x = [1,2\n3,4];\n");
  Matrix(ctx, 2, 2, {1, 2, 3, 4});
  // In one-line form the row break becomes a semicolon and a space, and the continuation between
  // list elements shrinks to a comma and a space.
  EXPECT_EQ(DumpTop(nullptr, true), "[1,2; 3,4]");
  List(ctx, {[](EngineContext* e) { PushNumber(e, 1); }, [](EngineContext* e) { PushText(e, "a"); }});
  EXPECT_EQ(DumpTop(nullptr, true), "{1, 'a'}");
}

TEST_F(DumpSourceTest, LongRowsContinueOnTheNextLine) {
  std::vector<double> values(30);
  // Fractions from 1/3 down to 1/32. Most have no short decimal form, so the row fills several
  // lines, and no run or range can shorten it.
  for (size_t k = 0; k < values.size(); ++k) values[k] = 1.0 / (k + 3);
  Matrix(ctx, 1, 30, values);
  const std::string text = DumpTop();
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line has no newline, so the end of the text closes it. start then moves past the
    // end and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // A line ends with "..." soon after it passes 59 characters.
    EXPECT_LT(line.size(), 59u + 30u) << line;
    // Each line but the last must end in a comma and the continuation mark, so a break falls
    // between two elements and not inside a number.
    if (end < text.size()) {
      EXPECT_EQ(line.substr(line.size() - 4), ",...") << line;
    }
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 5);
  Matrix(ctx, 1, 30, values);
  EXPECT_EQ(DumpTop(nullptr, true).find('\n'), std::string::npos);
}

// Dumps are how the runtime saves variables: a double that does not read
// back as itself is lost data.
TEST_F(DumpSourceTest, DumpWritesDoublesThatReadBackIdentical) {
  // The fixed seed gives the same numbers on each run, so a failure can be reproduced.
  std::mt19937_64 random(99);
  std::vector<double> values;
  while (values.size() < 2000) {
    // Random bit patterns reach the whole range of exponents, signs and subnormals, which random
    // decimal values would hardly touch. Infinities and NaN are skipped, and NaN would not compare
    // equal to itself anyway.
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
  }
  // Values near short decimals, where too few digits would go unnoticed by eye: 0.1 + 0.2 is
  // 0.30000000000000004 and needs 17 significant digits.
  values[0] = 1.0000001;
  values[1] = 1.0 + 1e-15;
  values[2] = 0.1 + 0.2;
  Matrix(ctx, 1, static_cast<int32_t>(values.size()), values);
  // One-line form keeps continuation marks out of the text, so each number ends directly at a
  // comma or at the closing bracket.
  const std::string text = DumpTop(nullptr, true);
  ASSERT_EQ(text.front(), '[');
  size_t at = 1;
  for (double expected : values) {
    const size_t end = text.find_first_of(",]", at);
    ASSERT_NE(end, std::string::npos);
    double back = 0;
    const auto r = std::from_chars(text.data() + at, text.data() + end, back);
    // The parse has to stop exactly at the separator. A suffix or stray character after the digits
    // would otherwise pass unseen.
    ASSERT_EQ(r.ptr, text.data() + end) << text.substr(at, end - at);
    ASSERT_EQ(back, expected) << text.substr(at, end - at);
    at = end + 1;
  }
}

TEST_F(DumpSourceTest, DescriptorOutputMatchesTheBuffer) {
  test::StreamSink sink{"file", 1030};
  test::HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  // Read again after registering the table, so that Values is measured from the level at which the
  // test starts pushing.
  base = ctx->descTop;
  // Dumping consumes the value, so the same nested list is built twice, once for each target. It
  // mixes a matrix, a text and a structure to send several kinds of value through both paths.
  auto push = [](EngineContext* c) {
    List(c, {[](EngineContext* e) { Matrix(e, 2, 3, {1, 2, 3, 0.25, 5, 6}); },
             [](EngineContext* e) { PushText(e, "text"); },
             [](EngineContext* e) {
               Struct(e, {{"f", [](EngineContext* g) { Logicals(g, {1, 0}); }}});
             }});
  };
  push(ctx);
  const std::string buffered = DumpTop("v");
  push(ctx);
  const DumpTarget target{nullptr, 0, nullptr, sink.fd};
  const DumpOptions options{"v", -1, false, kDumpPrecision};
  ASSERT_EQ(DumpValueAsSource(ctx, target, options), kOk);
  EXPECT_EQ(sink.text, buffered);
  // One h and one r are recorded for the complete dump, not a pair for each nested value or chunk.
  EXPECT_EQ(sink.buffering, "hr");
  EXPECT_EQ(Values(), 0);
}

// On a descriptor the units go out in chunks: a character beyond U+FFFF
// whose pair straddled two chunks was written as two 3-byte sequences.
TEST_F(DumpSourceTest, PairAcrossTwoChunksWasSplit) {
  SetTextEncoding(ctx, kEncodingUtf8);
  test::StreamSink sink{"file", 1030};
  test::HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  base = ctx->descTop;
  std::string expect;
  // The extra leading unit shifts all pairs by one position. Wherever an even-sized chunk ends,
  // one of the two rounds has a pair lying across that boundary.
  for (int32_t shift : {0, 1}) {
    // 600 thermometers on one line, starting at either parity of the chunk.
    std::vector<uint16_t> units(static_cast<size_t>(shift), 'a');
    for (int k = 0; k < 600; ++k) {
      // The surrogate pair D83C DF21 stands for U+1F321, which is F0 9F 8C A1 in UTF-8. 600 pairs
      // make 1200 units.
      units.push_back(0xD83C);
      units.push_back(0xDF21);
    }
    const int32_t dims[2] = {1, static_cast<int32_t>(units.size())};
    uint16_t* data = nullptr;
    ASSERT_EQ(PushCharArray(ctx, 2, dims, &data), kOk);
    std::copy(units.begin(), units.end(), data);
    sink.text.clear();
    const DumpTarget target{nullptr, 0, nullptr, sink.fd};
    const DumpOptions options{nullptr, -1, true, kDumpPrecision};
    ASSERT_EQ(DumpValueAsSource(ctx, target, options), kOk);
    std::string thermometers;
    for (int k = 0; k < 600; ++k) thermometers += "\xF0\x9F\x8C\xA1";
    EXPECT_NE(sink.text.find(std::string(static_cast<size_t>(shift), 'a') + thermometers),
              std::string::npos)
        << shift;
    // A surrogate encoded on its own starts with the byte ED: D83C would come out as ED A0 BC. The
    // correct text contains no ED, so a single one reveals a split pair.
    EXPECT_EQ(sink.text.find('\xED'), std::string::npos) << shift;
  }
}

// The walk keeps 30 levels of containers: deeper values fail before any of
// their text is written, so a file never receives unbalanced source.
TEST_F(DumpSourceTest, NestingDeeperThan30LevelsFailsWithoutWriting) {
  test::StreamSink sink{"file", 1030};
  test::HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  base = ctx->descTop;
  // Both sides of the limit: 30 levels must still work and 31 must fail.
  for (int depth : {30, 31}) {
    PushNumber(ctx, 7);
    // Each round wraps the top value in a list of one element, so the number ends up inside depth
    // pairs of braces.
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
    }
    // The sink gathers text over both rounds, so it is emptied to show what this dump alone wrote.
    sink.text.clear();
    const DumpTarget target{nullptr, 0, nullptr, sink.fd};
    const DumpOptions options{nullptr, -1, true, kDumpPrecision};
    const int rc = DumpValueAsSource(ctx, target, options);
    if (depth == 30) {
      ASSERT_EQ(rc, kOk);
      EXPECT_EQ(sink.text, std::string(30, '{') + "7" + std::string(30, '}'));
    } else {
      EXPECT_EQ(rc, kTooManyNestedPar);
      EXPECT_EQ(sink.text, "");
      // Drops whatever the failed dump left, whether or not it consumed the value.
      DropValues(ctx, 0, Values());
    }
  }
}

TEST_F(DumpSourceTest, BufferRoomRules) {
  // One unit short of the reserve of 50, so even the single digit 1 is refused.
  std::vector<uint16_t> units(49);
  int32_t position = 0;
  const DumpOptions options{nullptr, -1, false, kDumpPrecision};
  PushNumber(ctx, 1);
  EXPECT_EQ(DumpValueAsSource(ctx, DumpTarget{units.data(), 49, &position, -1}, options),
            kDataOverflow);
  // An element that would leave fewer than 50 units fails.
  std::vector<uint16_t> small(60);
  // The finished text would take just 21 units and would fit into 60. It is the reserve that
  // fails: after the bracket and two elements with their commas 9 units are used and 51 are left,
  // and the third element brings that down to 47.
  Matrix(ctx, 1, 5, {1.5, 2.5, 3.5, 4.5, 5.5});
  EXPECT_EQ(DumpValueAsSource(ctx, DumpTarget{small.data(), 60, &position, -1}, options),
            kDataOverflow);
  // Nothing to write to: nothing happens.
  const double values[2] = {1, 2};
  // Describes a plain C array of 1 by 2 doubles, which DumpArrayAsSource writes without a value on
  // the stack.
  const DumpArray array{values, nullptr, 1, 2, DumpClass::kDouble, 0, false};
  EXPECT_EQ(DumpArrayAsSource(ctx, DumpTarget{nullptr, 0, nullptr, -1}, options, array), kOk);
  std::vector<uint16_t> room(100);
  // The position is both input and output: it says where writing starts and afterwards where the
  // text ends.
  position = 3;
  ASSERT_EQ(DumpArrayAsSource(ctx, DumpTarget{room.data(), 100, &position, -1}, options, array),
            kOk);
  EXPECT_EQ(position, 3 + 5);  // appended after the caller's position: "[1,2]"
}

TEST_F(DumpSourceTest, ValuesWithoutASourceFormAreRefused) {
  // A token has no source form, and the byte block below belongs to a library class for which this
  // test registers no hook. Both must be refused with the same code.
  ASSERT_EQ(PushTokenValue(ctx, 1), kOk);
  int rc = kOk;
  DumpTop(nullptr, false, &rc);
  EXPECT_EQ(rc, kWrongType);
  DropValues(ctx, 0, Values());
  uint8_t* bytes = nullptr;
  ASSERT_EQ(PushByteBlock(ctx, kClassFirstLibrary + 3, 8, &bytes), kOk);
  DumpTop(nullptr, false, &rc);
  EXPECT_EQ(rc, kWrongType);
}

// A library class's hooks: "+wdump" writes code units, "+dump" bytes; both
// pop the value.
int WideHook(EngineContext* ctx, uint16_t* buffer, int32_t capacity, int32_t* written, uintptr_t) {
  const char text[] = "thing(\xe9)";
  int32_t n = 0;
  // The cast through uint8_t keeps E9 as 00E9. Where char is signed, widening it directly would
  // store FFE9.
  for (; text[n] != '\0' && n < capacity; ++n) buffer[n] = static_cast<uint8_t>(text[n]);
  *written = n;
  DropValues(ctx, 0, 1);
  return kOk;
}
int ByteHook(EngineContext* ctx, char* buffer, int32_t capacity, int32_t* written, uintptr_t) {
  const char text[] = "bytes(1)";
  // sizeof includes the terminator, so 1 is taken off to get the 8 characters. The count is then
  // cut to the capacity so that the copy stays inside the buffer.
  const int32_t n = static_cast<int32_t>(sizeof text - 1) < capacity ? sizeof text - 1 : capacity;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  *written = n;
  DropValues(ctx, 0, 1);
  return kOk;
}

TEST_F(DumpSourceTest, LibraryClassesDumpThroughTheirHooks) {
  test::StreamSink sink{"file", 1030};
  test::HookTable sinks;
  sinks.AddSink(&sink);
  // Two library tables with one class each (class key 1).
  auto record = [](const char* name, LibraryFunction fn) {
    // Zero-initialised, so the name stays terminated after strncpy, which copies at most one byte
    // less than the field holds.
    LibraryFunctionRecord r{};
    r.function = fn;
    r.classKey = 1;
    std::strncpy(r.name, name, sizeof r.name - 1);
    return r;
  };
  // Each table ends with an all-zero record that marks its end.
  LibraryFunctionRecord wide[] = {record(kWideDumpHookName, HookFunction(&WideHook)), {}};
  LibraryFunctionRecord narrow[] = {record(kByteDumpHookName, HookFunction(&ByteHook)), {}};
  ASSERT_EQ(RegisterLibraryTable(ctx, wide, false), kOk);
  ASSERT_EQ(RegisterLibraryTable(ctx, narrow, false), kOk);
  ASSERT_EQ(sinks.Register(ctx), kOk);
  base = ctx->descTop;
  // Table positions after registering the sinks in front: wide 1, narrow 2.
  const int32_t wideClass = LibraryClassId(1, 1);
  const int32_t narrowClass = LibraryClassId(2, 1);
  uint8_t* bytes = nullptr;
  ASSERT_EQ(PushByteBlock(ctx, wideClass, 8, &bytes), kOk);
  // The hook supplies just the value text. The name, the equals sign and the closing semicolon are
  // added around it by the dump.
  EXPECT_EQ(DumpTop("q"), "q = thing(\xe9);\n");
  ASSERT_EQ(PushByteBlock(ctx, narrowClass, 8, &bytes), kOk);
  EXPECT_EQ(DumpTop(), "bytes(1)");
  EXPECT_EQ(Values(), 0);
  // On a descriptor the hook writes into scratch space, then the text goes out.
  List(ctx, {[&](EngineContext* c) { ASSERT_EQ(PushByteBlock(c, narrowClass, 8, &bytes), kOk); },
             [](EngineContext* c) { PushNumber(c, 2); }});
  const DumpTarget target{nullptr, 0, nullptr, sink.fd};
  const DumpOptions options{nullptr, -1, true, kDumpPrecision};
  ASSERT_EQ(DumpValueAsSource(ctx, target, options), kOk);
  EXPECT_EQ(sink.text, "{bytes(1), 2}");
  EXPECT_EQ(Values(), 0);
}

// A non-zero return asks the engine to stop, so the first poll already ends the work.
int StopAtOnce(void*) { return 1; }

TEST_F(DumpSourceTest, AnAbortBetweenRowsStopsADescriptorDump) {
  test::StreamSink sink{"file", 1030};
  test::HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  SetAbortCallback(ctx, StopAtOnce, nullptr);
  // Three rows of one element give the dump gaps between rows in which to poll for the abort.
  Matrix(ctx, 3, 1, {1, 2, 3});
  const DumpOptions options{nullptr, -1, false, kDumpPrecision};
  EXPECT_EQ(DumpValueAsSource(ctx, DumpTarget{nullptr, 0, nullptr, sink.fd}, options), kHalted);
  // The closing r is recorded even though the dump was halted, so an abort does not leave the
  // descriptor in its buffered state.
  EXPECT_EQ(sink.buffering, "hr");
}

}  // namespace
}  // namespace qel
