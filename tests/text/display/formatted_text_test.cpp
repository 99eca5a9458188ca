// The printf-style formatter, sprintf and fprintf.
#include "text/display/formatted_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_encoding.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"
#include "tests/text/stream_test_support.h"
#include "text/descriptors.h"

namespace qel {
namespace {

using test::HookTable;
using test::StreamSink;
using test::TestEngine;

using Push = std::function<void(EngineContext*)>;

Push Text(std::string text) {
  return [text](EngineContext* ctx) {
    ASSERT_EQ(PushByteString(ctx, static_cast<int32_t>(text.size()), text.data()), kOk);
  };
}

Push Row(std::vector<double> values, int32_t rows = 1) {
  return [values, rows](EngineContext* ctx) {
    double* re = nullptr;
    const int32_t cols = values.empty() ? 0 : static_cast<int32_t>(values.size()) / rows;
    ASSERT_EQ(PushNewMatrix(ctx, values.empty() ? 0 : rows, cols, &re, nullptr), kOk);
    for (size_t i = 0; i < values.size(); ++i) re[i] = values[i];
  };
}

Push Num(double value) { return Row({value}); }

Push Int64s(std::vector<int64_t> values, bool isUnsigned) {
  return [values, isUnsigned](EngineContext* ctx) {
    void* data = nullptr;
    int32_t dims[2] = {1, static_cast<int32_t>(values.size())};
    ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 8, isUnsigned, &data), kOk);
    std::memcpy(data, values.data(), values.size() * 8);
  };
}

Push Int8(int8_t value) {
  return [value](EngineContext* ctx) {
    void* data = nullptr;
    int32_t dims[2] = {1, 1};
    ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 1, false, &data), kOk);
    *static_cast<int8_t*>(data) = value;
  };
}

Push Logical(bool value) {
  return [value](EngineContext* ctx) {
    uint8_t* data = nullptr;
    int32_t dims[2] = {1, 1};
    ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
    data[0] = value ? 1 : 0;
  };
}

Push CellOf(double value) {
  return [value](EngineContext* ctx) {
    ASSERT_EQ(PushRealScalar(ctx, value), kOk);
    ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
  };
}

// The char row on top as bytes (each unit's low byte; units above 255 as '?').
std::string TopText(EngineContext* ctx) {
  int32_t count = 0;
  void* data = nullptr;
  EXPECT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data), kOk);
  std::string text;
  const uint16_t* units = static_cast<const uint16_t*>(data);
  for (int32_t i = 0; i < count; ++i) text += units[i] < 256 ? static_cast<char>(units[i]) : '?';
  return text;
}

// sprintf through the built-in: pushes the format and arguments, runs it and
// returns the text (the arguments must be gone and the row left alone).
std::string Sprintf(EngineContext* ctx, const std::string& format, std::vector<Push> args,
                    int* rc = nullptr) {
  const int32_t base = ctx->descTop;
  Text(format)(ctx);
  for (const Push& push : args) push(ctx);
  const int result = SprintfBuiltin(ctx, 0, static_cast<int32_t>(args.size()) + 1, 1);
  if (rc != nullptr) *rc = result;
  if (result != kOk) {
    EXPECT_EQ(ctx->descTop, base + 3 * (static_cast<int32_t>(args.size()) + 1))
        << "a failure pushes nothing";
    DropValues(ctx, 0, static_cast<int32_t>(args.size()) + 1);
    return "";
  }
  EXPECT_EQ(ctx->descTop, base + 3);
  std::string text = TopText(ctx);
  DropValues(ctx, 0, 1);
  return text;
}

struct Case {
  const char* format;
  std::vector<Push> args;
  const char* expect;
};

TEST(FormattedText, SprintfTable) {
  const Case cases[] = {
      {"%d,", {Row({1, 2, 3, 4}, 2)}, "1,2,3,4,"},
      {"%f", {Num(M_PI)}, "3.1416"},
      {"%.2f", {Num(M_PI)}, "3.14"},
      {"%e", {Num(12345)}, "1.2345e4"},
      {"%E|%G|%g", {Num(12345), Num(INFINITY), Num(-INFINITY)}, "1.2345E4|Inf|-inf"},
      {"%5.1f|%-5d|", {Num(2.26), Num(7)}, "  2.3|7    |"},
      {"%05.1f", {Num(-2.5)}, "-02.5"},
      {"%05d", {Num(42)}, "   42"},
      {"%.5d", {Num(42)}, "00042"},
      {"%x %X %#x %o %#o", {Num(255), Num(255), Num(255), Num(8), Num(8)}, "ff FF 0xff 10 010"},
      {"%d", {Num(2.5)}, "3"},
      {"%d", {Num(-2.5)}, "-2"},
      {"%d", {Num(NAN)}, "nan"},
      {"%x", {Num(-1)}, "-1"},
      {"%+d % d", {Num(5), Num(5)}, "+5  5"},
      {"%s-%s", {Text("abc"), Text("de")}, "abc-de"},
      {"%.2s|", {Text("abcdef")}, "ab|"},
      {"%5s|%-4s|", {Text("ab"), Text("c")}, "   ab|c   |"},
      {"%c%c%c", {Num(72), Num(105), Num(33)}, "Hi!"},
      {"%s", {Row({72, 105})}, "Hi"},
      {"%3c|", {Num(65)}, "  A|"},
      {"abc", {}, "abc"},
      {"%d\n", {Row({})}, ""},
      {"%5q", {}, "%q"},
      {"%*d", {Num(4), Num(7)}, "   7"},
      {"%*d|", {Num(-4), Num(7)}, "7   |"},
      {"%.*f", {Num(1), Num(M_PI)}, "3.1"},
      {"%d and %d", {Num(1)}, "1 and "},
      {"%d %d\n", {Row({1, 2, 3})}, "1 2\n3 "},
      {"%d|", {Row({1, 2}), Row({}), Row({3})}, "1|2|3|"},
      {"(%d)", {Row({})}, "("},
      {"%s|", {Text("")}, "|"},
      {"%%|100%", {}, "%|100%"},
      {"abc%5", {}, "abc5"},
      {"a%-", {}, "a-"},
      {"x%*", {Num(3)}, "x*"},
      {"%d", {Int8(-5)}, "-5"},
      {"%d", {Logical(true)}, "1"},
      {"%P", {Num(0.0047)}, "4.7 m"},
      {"%k", {Num(0.00123)}, "123e-5"},
      {"%n", {Num(12340)}, "12.3400e3"},
      {"%s", {Num(65)}, "A"},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    EXPECT_EQ(Sprintf(engine.ctx(), c.format, c.args), c.expect) << c.format;
  }
}

// %d once went through a 32-bit integer, %x kept the low 32 bits and %o the
// low 33: large integral values came out wrong.
// An empty text that started a pass of the format ended the text: every
// argument after it was lost. It is a field of its own, and formatting goes
// on with the next argument; a repeated pass that finds only empty number
// arguments leaves nothing.
TEST(FormattedText, EmptyTextArgumentsKeepTheArgumentsAfterThem) {
  const Case cases[] = {
      {"[%s] ", {Text("a"), Text(""), Text("b")}, "[a] [] [b] "},
      {"[%s] ", {Text(""), Text("a"), Text("b")}, "[] [a] [b] "},
      {"%s|", {Text("ada"), Text(""), Text("bob"), Text("cy"), Text("")}, "ada||bob|cy||"},
      {"%s\n", {Text(""), Text("")}, "\n\n"},
      {"%s=%d;", {Text("k"), Num(1), Text(""), Num(2)}, "k=1;=2;"},
      {"%s|", {Text("a"), Row({}), Text("b")}, "a||b|"},
      {"%.0s|", {Text("abc"), Text("de")}, "||"},
      {"x%d|", {Num(1), Row({})}, "x1|"},
      {"%d|", {Row({1, 2}), Row({}), Row({3})}, "1|2|3|"},
      {"%d and %d", {Num(1), Row({})}, "1 and "},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    EXPECT_EQ(Sprintf(engine.ctx(), c.format, c.args), c.expect) << c.format;
  }
}

// A cell argument ended the text silently, as if no argument were left.
TEST(FormattedText, CellArgumentIsAWrongTypeError) {
  const Case cases[] = {
      {"%d|", {Num(5), CellOf(6), Num(7)}, ""},
      {"%d", {CellOf(1)}, ""},
      {"%s", {CellOf(1)}, ""},
      {"%s|", {Text("a"), CellOf(1)}, ""},
      {"%d|%d|", {Num(1), CellOf(2)}, ""},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    int rc = 0;
    EXPECT_EQ(Sprintf(engine.ctx(), c.format, c.args, &rc), c.expect) << c.format;
    EXPECT_EQ(rc, kWrongType) << c.format;
  }
  // A cell that no conversion reaches is never read.
  TestEngine engine;
  int rc = 0;
  EXPECT_EQ(Sprintf(engine.ctx(), "abc", {CellOf(1)}, &rc), "abc");
  EXPECT_EQ(rc, kOk);
}

TEST(FormattedText, IntegerConversionsPast32Bits) {
  const Case cases[] = {
      {"%d", {Num(2147483648.0)}, "2147483648"},
      {"%d", {Num(-3e9)}, "-3000000000"},
      {"%i", {Num(9007199254740992.0)}, "9007199254740992"},
      {"%x", {Num(4294967296.0)}, "100000000"},
      {"%X", {Num(1099511627775.0)}, "FFFFFFFFFF"},
      {"%o", {Num(8589934592.0)}, "100000000000"},
      {"%x", {Num(18446744073709549568.0)}, "fffffffffffff800"},
      {"%d", {Int64s({INT64_MIN, INT64_MAX}, false)}, "-92233720368547758089223372036854775807"},
      {"%d", {Int64s({-1}, true)}, "18446744073709551615"},
      {"%x", {Int64s({-1}, true)}, "ffffffffffffffff"},
      {"%d", {Int64s({9007199254740993}, false)}, "9007199254740993"},
      {"%x", {Int64s({-2}, false)}, "-2"},
      // Beyond 64 bits the double writer takes over.
      {"%d", {Num(1e19)}, "1e19"},
      {"%x", {Num(1e20)}, "1e20"},
      {"%d", {Num(-INFINITY)}, "-inf"},
  };
  for (const Case& c : cases) {
    TestEngine engine;
    EXPECT_EQ(Sprintf(engine.ctx(), c.format, c.args), c.expect) << c.format;
  }
}

TEST(FormattedText, Failures) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  const int32_t base = ctx->descTop;
  EXPECT_EQ(SprintfBuiltin(ctx, 0, 0, 1), kTooFewArgin);
  Num(3)(ctx);
  EXPECT_EQ(SprintfBuiltin(ctx, 0, 1, 1), kBadArg);
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ctx->descTop, base);
  int rc = 0;
  // A '*' that cannot be read is an error; a missing one ends the text.
  EXPECT_EQ(Sprintf(ctx, "%*d", {CellOf(3), Num(1)}, &rc), "");
  EXPECT_EQ(rc, kWrongType);
  EXPECT_EQ(Sprintf(ctx, "ab%*d", {}, &rc), "ab");
  EXPECT_EQ(rc, kOk);
  // Text that outgrows the free space is refused, never cut.
  EXPECT_EQ(Sprintf(ctx, "%*d", {Num(5e8), Num(1)}, &rc), "");
  EXPECT_EQ(rc, kDataOverflow);
  EXPECT_EQ(Sprintf(ctx, "%.1000000000f", {Num(1)}, &rc), "");
  EXPECT_EQ(rc, kDataOverflow);
  EXPECT_EQ(Sprintf(ctx, "%1000d", {Row(std::vector<double>(100, 1.0))}, &rc), "");
  EXPECT_EQ(rc, kDataOverflow);
  EXPECT_EQ(ctx->descTop, base);
}

// A '*' of NaN, Inf or 1e10 as the width ended in "Data stack overflow"
// and a request for room up to MemMax, while the same value as the
// precision gave the default 4 decimals: both are bad arguments now, refused
// before any room is asked for.
TEST(FormattedText, StarThatCanBeNoFieldIsABadArgument) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Push> refused = {
      Num(std::nan("")), Num(inf),   Num(-inf),
      Num(1e10),         Num(-1e10), Num(2e9),
      Int64s({int64_t{1} << 40}, false), Int64s({-1}, true),
  };
  for (const char* format : {"%*d|", "%.*f|"}) {
    for (const Push& star : refused) {
      const int32_t need = ctx->growthNeedCells;
      int rc = 0;
      EXPECT_EQ(Sprintf(ctx, format, {star, Num(3)}, &rc), "") << format;
      EXPECT_EQ(rc, kBadArg) << format;
      EXPECT_EQ(ctx->growthNeedCells, need) << format;
    }
  }
  // Within the bound: a negative width left-justifies, a negative precision
  // is none given, and a fractional one is truncated.
  EXPECT_EQ(Sprintf(ctx, "%*d|%.*f|%*d|", {Num(-3), Num(3), Num(-1), Num(3.14159), Num(2.9), Num(5)}),
            "3  |3.1416| 5|");
}

TEST(FormattedText, ManyElementsFormatInOnePass) {
  TestEngine engine(1 << 22);
  EngineContext* ctx = engine.ctx();
  std::vector<double> values(20000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 10);
  const std::string text = Sprintf(ctx, "%d", {Row(values)});
  ASSERT_EQ(text.size(), values.size());
  EXPECT_EQ(text.substr(0, 12), "012345678901");
}

TEST(FormattedText, DescriptorModeUsesTheConsoleNewlineAndEncoding) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink console{"console", 1};
  HookTable table;
  table.AddSink(&console, kNewlineKindCrLf);
  ASSERT_EQ(table.Register(ctx), kOk);
  SetTextEncoding(ctx, kEncodingUtf8);
  const int32_t base = ctx->descTop;
  const uint16_t format[] = {'a', '\n', '%', 'c', '%', 's', 0x20AC};
  ASSERT_EQ(PushWideString(ctx, 7, format), kOk);
  Num(10)(ctx);
  Text("x\ny")(ctx);
  const char* bytes = nullptr;
  int32_t count = 0;
  ASSERT_EQ(FormatTextWithArgs(ctx, 3, kFormatToBytes, &bytes, &count), kOk);
  EXPECT_EQ(ctx->descTop, base + 9);  // the arguments stay, nothing is pushed
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(count)), "a\r\n\r\nx\r\ny\xE2\x82\xAC");
  DropValues(ctx, 0, 3);
  // The row mode keeps a plain line feed.
  Text("a\nb")(ctx);
  int32_t length = 0;
  ASSERT_EQ(FormatTextWithArgs(ctx, 1, kFormatToRow, nullptr, &length), kOk);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(TopText(ctx), "a\nb");
}

TEST(FormattedText, Fprintf) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  std::string log;
  StreamSink console{"out", 1, &log};
  StreamSink errors{"err", 2, &log};
  HookTable table;
  table.AddSink(&console);
  table.AddSink(&errors);
  ASSERT_EQ(table.Register(ctx), kOk);
  const int32_t base = ctx->descTop;

  // fprintf(2, 'x\n') returns nothing.
  Num(2)(ctx);
  Text("x\n")(ctx);
  ASSERT_EQ(FprintfBuiltin(ctx, 0, 2, 0), kOk);
  EXPECT_EQ(log, "err:x\n|");
  EXPECT_EQ(ctx->descTop, base);

  // n = fprintf('ab')
  Text("ab")(ctx);
  ASSERT_EQ(FprintfBuiltin(ctx, 0, 1, 1), kOk);
  double written = 0;
  ASSERT_EQ(PopRealScalar(ctx, &written), kOk);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(console.text, "ab");

  // fprintf(1, '%d', 5) as a statement whose value is not wanted.
  Num(1)(ctx);
  Text("%d")(ctx);
  Num(5)(ctx);
  ASSERT_EQ(FprintfBuiltin(ctx, 0, 3, -1), kOk);
  EXPECT_TRUE(IsUndefined(DescriptorAt(ctx, 0)->flags));
  DropValues(ctx, 0, 1);
  EXPECT_EQ(console.text, "ab5");

  // Failures.
  EXPECT_EQ(FprintfBuiltin(ctx, 0, 0, 0), kTooFewArgin);
  Num(1)(ctx);
  EXPECT_EQ(FprintfBuiltin(ctx, 0, 1, 0), kTooFewArgin);
  DropValues(ctx, 0, 1);
  Row({1, 2})(ctx);
  Text("x")(ctx);
  EXPECT_EQ(FprintfBuiltin(ctx, 0, 2, 0), kNonScalarArg);
  DropValues(ctx, 0, 2);
  for (double fd : {1030.0, 1e12, static_cast<double>(NAN)}) {
    Num(fd)(ctx);
    Text("x")(ctx);
    EXPECT_EQ(FprintfBuiltin(ctx, 0, 2, 0), kBadFileID) << fd;
    DropValues(ctx, 0, 2);
  }
  EXPECT_EQ(ctx->descTop, base);
}

}  // namespace
}  // namespace qel
