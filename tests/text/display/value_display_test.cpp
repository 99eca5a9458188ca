// Value display of every kind, through the memory output buffer and test
// stream hooks.
#include "text/display/value_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"
#include "tests/text/stream_test_support.h"
#include "text/descriptors.h"

namespace qel {
namespace {

using test::HookTable;
using test::MemoryOutput;
using test::StreamSink;
using test::TestEngine;

// A plain matrix from row-major values.
void PushMatrix(EngineContext* ctx, int32_t rows, int32_t cols, std::vector<double> values,
                std::vector<double> imag = {}) {
  double* re = nullptr;
  double* im = nullptr;
  // The imaginary pointer is requested only when imaginary values are given, so im stays null for
  // a real matrix and its copy loop runs zero times. The caller must pass exactly rows times cols
  // values, since the sizes are not compared.
  ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &re, imag.empty() ? nullptr : &im), kOk);
  for (size_t i = 0; i < values.size(); ++i) re[i] = values[i];
  for (size_t i = 0; i < imag.size(); ++i) im[i] = imag[i];
}

void PushInt8(EngineContext* ctx, std::vector<int32_t> dims, std::vector<int8_t> values) {
  void* data = nullptr;
  // The element size is 1 byte, so the number of values is also the byte count of the copy below;
  // it has to equal the product of the dimensions.
  ASSERT_EQ(PushIntegerArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), 1, false, &data),
            kOk);
  std::memcpy(data, values.data(), values.size());
}

void PushText(EngineContext* ctx, const char* text) {
  ASSERT_EQ(PushByteString(ctx, -1, text), kOk);
}

void PushLogical(EngineContext* ctx, int32_t rows, int32_t cols, std::vector<uint8_t> values) {
  uint8_t* data = nullptr;
  int32_t dims[2] = {rows, cols};
  ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes; the 0x0 case depends on this check.
  if (!values.empty()) std::memcpy(data, values.data(), values.size());
}

// A structure with the given fields, the values pushed by `values`.
void PushStruct(EngineContext* ctx, std::vector<const char*> names,
                const std::function<void(EngineContext*, size_t)>& value) {
  // The struct goes on the stack first and grows in place: each turn pushes one field value above
  // it, and AppendStructField then joins that value to the struct under the key.
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t key = 0;
    ASSERT_EQ(InternSymbol(ctx, names[i], static_cast<int32_t>(std::strlen(names[i])), 32, &key),
              kOk);
    // The callback must leave exactly one new value on top, because the append that follows takes
    // the top value as the field.
    value(ctx, i);
    ASSERT_EQ(AppendStructField(ctx, key), kOk);
  }
}

// Displays the top value on descriptor 6 and returns the text.
std::string Show(EngineContext* ctx, int* rc = nullptr) {
  // The memory output has to exist before the display starts, as it collects what descriptor 6
  // receives.
  MemoryOutput out(ctx);
  const int result = DisplayValue(ctx, 6, true);
  // A caller that passes rc checks the result itself, which lets the refusal tests share this
  // helper; for the others anything but kOk is a test failure.
  if (rc != nullptr) {
    *rc = result;
  } else {
    EXPECT_EQ(result, kOk);
  }
  return out.Text();
}

// One display check: push must leave a single value on the stack, format adjusts the engine's
// settings before that, and what labels the row in a failure message.
struct Case {
  const char* what;
  std::function<void(EngineContext*)> push;
  std::function<void(DisplayFormat*)> format;  // may be empty: the initial format
  const char* expect;
};

TEST(ValueDisplay, DisplayTable) {
  // Whole matrices shrink to 6 columns per element under this format, while one fraction puts four
  // decimals on each element: {1, 2} gives "     1     2", but {1, 2.5} gives 1.0000 and 2.5000.
  const auto shortFormat = [](DisplayFormat* f) {
    f->style = 'f';
    f->precision = 4;
  };
  // Returns a setter that holds the letter and precision by value, so it stays valid after this
  // call. Among the integer styles, 'd' cuts 1.7 to 1, 'u' shows -1 as 2^64 - 1, and 'd' leaves
  // 1e300 in decimal notation because no 64-bit integer can hold it.
  const auto style = [](char letter, int32_t precision) {
    return [letter, precision](DisplayFormat* f) {
      f->style = letter;
      f->precision = precision;
    };
  };
  // Blanks in the expected texts are significant, since they pin the column widths. In the complex
  // matrix the element 1+0j shows just its real part, with blanks where the imaginary part would
  // stand.
  const Case cases[] = {
      {"scalar", [](EngineContext* c) { PushMatrix(c, 1, 1, {3}); }, {}, "         3\n"},
      {"matrix", [](EngineContext* c) { PushMatrix(c, 2, 2, {1, 2, 3, 4}); }, {},
       "         1         2\n         3         4\n"},
      {"pi", [](EngineContext* c) { PushMatrix(c, 1, 1, {M_PI}); }, {}, "    3.1416\n"},
      {"short whole", [](EngineContext* c) { PushMatrix(c, 2, 2, {1, 2, 3, 4}); }, shortFormat,
       "     1     2\n     3     4\n"},
      {"short mixed", [](EngineContext* c) { PushMatrix(c, 1, 2, {1, 2.5}); }, shortFormat,
       "    1.0000    2.5000\n"},
      {"short big whole", [](EngineContext* c) { PushMatrix(c, 1, 1, {1e7}); }, shortFormat,
       " 10000000.0000\n"},
      {"complex", [](EngineContext* c) { ASSERT_EQ(PushComplexScalar(c, 3, 4), kOk); }, {},
       "       3 +      4j\n"},
      {"complex i", [](EngineContext* c) { ASSERT_EQ(PushComplexScalar(c, 1, -2), kOk); },
       [](DisplayFormat* f) { f->imaginaryUnit = 'i'; }, "       1 -      2i\n"},
      {"complex matrix",
       [](EngineContext* c) { PushMatrix(c, 1, 2, {1, 0.5}, {0, 2}); }, {},
       "       1              0.5 +      2j\n"},
      {"empty", [](EngineContext* c) { ASSERT_EQ(PushEmptyMatrix(c), kOk); }, {}, " []\n"},
      {"int8 row", [](EngineContext* c) { PushInt8(c, {1, 2}, {1, 2}); }, {},
       "1x2 int8 array\n    1    2\n"},
      {"int8 scalar", [](EngineContext* c) { PushInt8(c, {1, 1}, {-5}); }, {}, "   -5int8\n"},
      {"uint8 scalar",
       [](EngineContext* c) {
         // The byte for 200 would read as -56 if taken as signed, so this row proves that the
         // unsigned flag reaches the display.
         void* data = nullptr;
         int32_t dims[2] = {1, 1};
         ASSERT_EQ(PushIntegerArray(c, 2, dims, 1, true, &data), kOk);
         *static_cast<uint8_t*>(data) = 200;
       },
       {}, " 200uint8\n"},
      {"int64 extremes",
       [](EngineContext* c) {
         void* data = nullptr;
         int32_t dims[2] = {1, 2};
         ASSERT_EQ(PushIntegerArray(c, 2, dims, 8, false, &data), kOk);
         // INT64_MAX has no exact double; passing through one would round it to
         // 9223372036854775808. The expected last digit 7 therefore shows that integers are
         // written directly.
         const int64_t values[2] = {INT64_MIN, INT64_MAX};
         std::memcpy(data, values, 16);
       },
       {}, "1x2 int64 array\n  -9223372036854775808   9223372036854775807\n"},
      {"int8 pages",
       [](EngineContext* c) {
         // Values are laid out row by row, then page by page: 1 to 6 fill the first 2x3 page and 7
         // to 12 the second. Page headings count from 1. The four-dimensional row after this one
         // shows its header line alone.
         PushInt8(c, {2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
       },
       {},
       "2x3x2 int8 array\n(:,:,1) =\n    1    2    3\n    4    5    6\n(:,:,2) =\n"
       "    7    8    9\n   10   11   12\n"},
      {"four dimensions", [](EngineContext* c) { PushInt8(c, {1, 1, 1, 2}, {1, 2}); }, {},
       "1x1x1x2 int8 array\n"},
      {"double block pages",
       [](EngineContext* c) {
         double* re = nullptr;
         int32_t dims[3] = {1, 2, 2};
         ASSERT_EQ(PushNdDoubleArray(c, 3, dims, &re, nullptr), kOk);
         // With dimensions 1x2x2 the first two elements form page 1 and the last two page 2. The
         // header of a double block names no class, unlike the int8 one.
         for (int i = 0; i < 4; ++i) re[i] = i + 1;
       },
       {}, "1x2x2 array\n(:,:,1) =\n         1         2\n(:,:,2) =\n         3         4\n"},
      {"list", [](EngineContext* c) {
         // The push order becomes the element order. Within a list a scalar and a short text
         // appear in full, but the 1x3 matrix is reduced to its kind and size.
         PushMatrix(c, 1, 1, {1});
         PushText(c, "x");
         PushMatrix(c, 1, 3, {1, 2, 3});
         ASSERT_EQ(PackValuesIntoList(c, 3, false, nullptr, 0), kOk);
       },
       {}, " {1,'x',real 1x3}\n"},
      {"list summaries", [](EngineContext* c) {
         // One element for each summary form. The count passed to PackValuesIntoList must match
         // the pushes, or elements would be missing or taken from below. The 42-character text
         // shrinks to its size, and the control character \x01 prints as '?'.
         ASSERT_EQ(PushComplexScalar(c, 1, 2), kOk);
         ASSERT_EQ(PushEmptyMatrix(c), kOk);
         PushLogical(c, 1, 1, {1});
         PushInt8(c, {1, 1}, {7});
         PushInt8(c, {2, 2}, {1, 2, 3, 4});
         PushText(c, "a long text of more than twenty characters");
         PushText(c, "t\x01");
         ASSERT_EQ(PushEmptyList(c), kOk);
         ASSERT_EQ(PushEmptyStruct(c), kOk);
         ASSERT_EQ(PackValuesIntoList(c, 9, false, nullptr, 0), kOk);
       },
       {}, " {1+2j,[],true,7int8,2x2 int8 array,1x42 char array,'t?',{},struct}\n"},
      {"struct", [](EngineContext* c) {
         PushStruct(c, {"a", "b"}, [](EngineContext* e, size_t i) {
           if (i == 0) {
             PushMatrix(e, 1, 1, {1});
           } else {
             PushText(e, "hi");
           }
         });
       },
       {}, "a: 1\nb: 'hi'\n"},
      {"struct array",
       [](EngineContext* c) {
         // The field contents match a plain struct, but giving it explicit dimensions, even 1x1,
         // switches the display from field lines to the one-line summary.
         PushStruct(c, {"a", "b"}, [](EngineContext* e, size_t) { PushMatrix(e, 1, 1, {1}); });
         int32_t dims[2] = {1, 1};
         ASSERT_EQ(SetListDims(c, 2, dims), kOk);
       },
       {}, "1x1 struct array (2 fields)\n"},
      {"cell array",
       [](EngineContext* c) {
         int32_t dims[2] = {2, 3};
         ASSERT_EQ(PushEmptyCellArray(c, 2, dims), kOk);
       },
       {}, "2x3 cell array\n"},
      {"empty struct", [](EngineContext* c) { ASSERT_EQ(PushEmptyStruct(c), kOk); }, {},
       " (empty struct)\n"},
      {"empty list", [](EngineContext* c) { ASSERT_EQ(PushEmptyList(c), kOk); }, {}, " {}\n"},
      {"empty char", [](EngineContext* c) { ASSERT_EQ(PushCharRow(c, 0, nullptr), kOk); }, {},
       " ''\n"},
      {"char matrix",
       [](EngineContext* c) {
         uint16_t* units = nullptr;
         int32_t dims[2] = {2, 3};
         ASSERT_EQ(PushCharArray(c, 2, dims, &units), kOk);
         // Six units fill two rows of three, so the line feed is the third character of row one.
         // It is written as data and the row then ends with its own line feed, hence the blank
         // line in the expected text.
         const char* text = "ab\ndef";
         for (int i = 0; i < 6; ++i) units[i] = static_cast<uint8_t>(text[i]);
       },
       {}, "ab\n\ndef\n"},
      {"logical matrix", [](EngineContext* c) { PushLogical(c, 2, 2, {1, 0, 0, 1}); }, {},
       " T F\n F T\n"},
      {"logical scalar", [](EngineContext* c) { PushLogical(c, 1, 1, {0}); }, {}, "false\n"},
      {"logical empty", [](EngineContext* c) { PushLogical(c, 0, 0, {}); }, {},
       "0x0 logical array\n []\n"},
      {"logical marks", [](EngineContext* c) { PushLogical(c, 1, 3, {1, 0, 1}); },
       style('+', 4), "+ +\n"},
      {"single scalar",
       [](EngineContext* c) {
         float* re = nullptr;
         // Zero dimensions with a null dimension pointer make a scalar, so exactly one element may
         // be written. The class name follows the number directly, as with integer scalars.
         ASSERT_EQ(PushNdSingleArray(c, 0, nullptr, &re, nullptr), kOk);
         re[0] = 3.5f;
       },
       {}, "       3.5single\n"},
      {"single complex",
       [](EngineContext* c) {
         float* re = nullptr;
         float* im = nullptr;
         ASSERT_EQ(PushNdSingleArray(c, 0, nullptr, &re, &im), kOk);
         re[0] = 1;
         im[0] = 2;
       },
       {}, " 1+2j (single)\n"},
      {"single row short",
       [](EngineContext* c) {
         float* re = nullptr;
         int32_t dims[2] = {1, 2};
         ASSERT_EQ(PushNdSingleArray(c, 2, dims, &re, nullptr), kOk);
         // Whole singles get the same 6-column layout as whole doubles in the short format; only
         // the header line tells them apart.
         re[0] = 1;
         re[1] = 2;
       },
       shortFormat, "1x2 single array\n     1     2\n"},
      {"format e", [](EngineContext* c) { PushMatrix(c, 1, 1, {12345}); }, style('e', 4),
       "  1.2345e4\n"},
      {"format int", [](EngineContext* c) { PushMatrix(c, 1, 2, {1.7, -2}); }, style('d', 0),
       "     1    -2\n"},
      {"format int u", [](EngineContext* c) { PushMatrix(c, 1, 1, {-1}); }, style('u', 0),
       "  18446744073709551615\n"},
      {"format int x", [](EngineContext* c) { PushMatrix(c, 1, 2, {255, 0}); }, style('x', 0),
       "  0xff     0\n"},
      {"format int b", [](EngineContext* c) { PushMatrix(c, 1, 1, {5}); }, style('b', 0),
       " 0b101\n"},
      {"format int huge", [](EngineContext* c) { PushMatrix(c, 1, 2, {1e300, NAN}); },
       style('d', 0), " 1e300   nan\n"},
      {"bank", [](EngineContext* c) { PushMatrix(c, 1, 2, {1.5, 2}); }, style('F', 2),
       "    1.50    2.00\n"},
      {"signs", [](EngineContext* c) { PushMatrix(c, 1, 4, {1, -2, 0, 0}, {0, 0, 0, 1}); },
       style('+', 4), "+- I\n"},
      {"rational", [](EngineContext* c) { PushMatrix(c, 1, 3, {0.5, -0.25, 2}); },
       style('/', 4), " 1/2 -1/4  2 \n"},
      {"rational complex", [](EngineContext* c) { ASSERT_EQ(PushComplexScalar(c, 0.5, 0.75), kOk); },
       style('/', 4), " 1/2+3j/4 \n"},
      {"rational non-finite", [](EngineContext* c) { PushMatrix(c, 1, 2, {INFINITY, NAN}); },
       style('/', 4), " inf nan \n"},
      {"list rational", [](EngineContext* c) {
         // Inside a list the fraction has no padding: 3/4 stands directly between the braces,
         // whereas a matrix row in this style surrounds its elements with blanks.
         PushMatrix(c, 1, 1, {0.75});
         ASSERT_EQ(PackValuesIntoList(c, 1, false, nullptr, 0), kOk);
       },
       style('/', 4), " {3/4}\n"},
      {"list short whole", [](EngineContext* c) {
         // List elements are formatted one at a time, so 2 stays whole beside 2.5000. In a matrix
         // the same neighbour would turn it into 2.0000.
         PushMatrix(c, 1, 1, {2});
         PushMatrix(c, 1, 1, {2.5});
         ASSERT_EQ(PackValuesIntoList(c, 2, false, nullptr, 0), kOk);
       },
       shortFormat, " {2,2.5000}\n"},
      {"loose", [](EngineContext* c) { PushMatrix(c, 1, 1, {3}); },
       [](DisplayFormat* f) { f->loose = 1; }, "\n         3\n\n"},
      {"loose pages", [](EngineContext* c) { PushInt8(c, {1, 1, 2}, {1, 2}); },
       [](DisplayFormat* f) { f->loose = 1; },
       "\n1x1x2 int8 array\n(:,:,1) =\n    1\n\n(:,:,2) =\n    2\n\n"},
      {"function reference",
       [](EngineContext* c) {
         // The 8 bytes hold a 2-byte name length, a 2-byte library number and the name from offset
         // 4. Copying 4 bytes of "sin" takes its terminator too and fills the block, while the
         // length counts only the 3 letters.
         uint8_t* bytes = nullptr;
         ASSERT_EQ(PushByteBlock(c, kClassFunctionRef, 8, &bytes), kOk);
         const uint16_t length = 3;
         const uint16_t library = 0;
         std::memcpy(bytes, &length, 2);
         std::memcpy(bytes + 2, &library, 2);
         std::memcpy(bytes + 4, "sin", 4);
       },
       {}, "@sin\n"},
      {"inline function",
       [](EngineContext* c) { ASSERT_EQ(PushByteBlock(c, kClassInline, 8, nullptr), kOk); }, {},
       "<inline function>\n"},
      {"undefined", [](EngineContext* c) { ASSERT_EQ(PushUndefinedValue(c), kOk); }, {}, ""},
  };
  for (const Case& c : cases) {
    // A new engine for each row keeps a changed display format, or a value left by a failed row,
    // from affecting the next one.
    TestEngine engine;
    EngineContext* ctx = engine.ctx();
    ASSERT_EQ(engine.status(), kOk);
    // An empty std::function tests false; calling it would throw, so rows without a setter skip
    // this step.
    if (c.format) c.format(&ctx->displayFormat);
    // Taken before the push, so equality after the display means the value is gone and nothing
    // else was left behind.
    const int32_t depth = ctx->descTop;
    c.push(ctx);
    EXPECT_EQ(Show(ctx), c.expect) << c.what;
    EXPECT_EQ(ctx->descTop, depth - 0) << c.what << ": the value is popped";
  }
}

TEST(ValueDisplay, ValuesWithoutDisplayStayForTheirMethod) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(PushByteBlock(ctx, kClassFirstLibrary + 3, 8, nullptr), kOk);
  // Here the depth is taken after the push, so equality means the refused value is still on the
  // stack, where a method can be called on it.
  const int32_t depth = ctx->descTop;
  int rc = 0;
  EXPECT_EQ(Show(ctx, &rc), "");
  EXPECT_EQ(rc, kWrongTypeRetry);
  EXPECT_EQ(ctx->descTop, depth);
  ASSERT_EQ(PushTokenValue(ctx, 5), kOk);
  EXPECT_EQ(Show(ctx, &rc), "");
  EXPECT_EQ(rc, kWrongTypeRetry);
}

TEST(ValueDisplay, ObjectsShowClassAndFields) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  int32_t classSymbol = 0;
  ASSERT_EQ(InternSymbol(ctx, "point", 5, 32, &classSymbol), kOk);
  PushStruct(ctx, {"x"}, [](EngineContext* e, size_t) { PushMatrix(e, 1, 1, {1}); });
  // Storing a class symbol in the descriptor's extra field is what turns the plain struct into an
  // object; the display then puts the class line ahead of the usual field lines.
  DescriptorAt(ctx, 0)->extra = classSymbol;
  EXPECT_EQ(Show(ctx), " point object\nx: 1\n");
}

TEST(ValueDisplay, UnwritableDescriptorWritesNothingAndKeepsTheValue) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  PushMatrix(ctx, 1, 1, {3});
  const int32_t depth = ctx->descTop;
  EXPECT_EQ(DisplayValue(ctx, 1030, true), kBadFileID);
  EXPECT_EQ(ctx->descTop, depth);
}

TEST(ValueDisplay, DisplayIsHeldAndReleasedOnce) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink sink{"out", 1};
  HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  PushMatrix(ctx, 2, 1, {1, 2});
  EXPECT_EQ(DisplayValue(ctx, 1, true), kOk);
  EXPECT_EQ(sink.text, "         1\n         2\n");
  // The sink logs 'h' for a hold and 'r' for a release. Two rows giving a single pair shows that
  // the hold spans the whole display and not each row.
  EXPECT_EQ(sink.buffering, "hr");
}

TEST(ValueDisplay, AbortBetweenRowsHaltsAndReleases) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink sink{"out", 1};
  HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  // A nonzero return requests the abort, and this callback returns it on each call. Since row one
  // still appears, the first check that takes effect comes after that row.
  ctx->abortCallback = [](void*) { return 1; };
  PushMatrix(ctx, 3, 1, {1, 2, 3});
  EXPECT_EQ(DisplayValue(ctx, 1, true), kHalted);
  EXPECT_EQ(sink.text, "         1\n");  // what was written stays written
  // The release must also happen on the halted path, otherwise the stream would stay held after
  // the abort.
  EXPECT_EQ(sink.buffering, "hr");
}

TEST(ValueDisplay, FullMemoryBufferIsReportedNotLost) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  // Each row takes 11 bytes, ten columns and a line feed. The first fits in 15, but the second
  // would need 22 in total, and none of it is written, not even the 4 bytes that had room.
  MemoryOutput out(ctx, 15);
  PushMatrix(ctx, 2, 1, {1, 2});
  EXPECT_EQ(DisplayValue(ctx, 6, true), kDataOverflow);
  EXPECT_EQ(out.Text(), "         1\n");
}

TEST(ValueDisplay, LongRowsAreWrittenInPiecesInLinearTime) {
  // The row's text (10 bytes per element) is far longer than the scratch
  // space left above the matrix, so the line goes out in pieces.
  TestEngine engine(1 << 20);
  EngineContext* ctx = engine.ctx();
  const int32_t n = 12000;
  std::vector<double> values(n);
  for (int32_t i = 0; i < n; ++i) values[i] = i % 7;
  PushMatrix(ctx, 1, n, values);
  int32_t freeBytes = 0;
  // Measured after the push because the matrix itself uses 96,000 bytes of the data space.
  GetFreeDataSpace(ctx, &freeBytes, nullptr);
  // Guards the premise of the test: if the 120,000 bytes of text fitted in the free space, the row
  // could go out whole and the piecewise path would not be exercised.
  ASSERT_LT(freeBytes, n * 10);
  // Ten bytes per element plus a small reserve, which has to cover at least the final line feed.
  MemoryOutput out(ctx, n * 10 + 16);
  ASSERT_EQ(DisplayValue(ctx, 6, true), kOk);
  const std::string text = out.Text();
  ASSERT_EQ(text.size(), static_cast<size_t>(n) * 10 + 1);
  EXPECT_EQ(text.substr(0, 20), "         0         1");
  EXPECT_EQ(text.substr(text.size() - 11), "         1\n");  // 11999 % 7
}

TEST(ValueDisplay, NamedResultHeaders) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(InitBaseFrame(ctx), kOk);
  StreamSink sink{"out", 1};
  HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  PushMatrix(ctx, 1, 1, {3});
  EXPECT_EQ(DisplayNamedResult(ctx, 0, false, true), kOk);
  EXPECT_EQ(sink.text, "ans =\n         3\n");
  sink.text.clear();
  PushMatrix(ctx, 1, 1, {3});
  EXPECT_EQ(DisplayNamedResult(ctx, 5, false, true), kOk);
  EXPECT_EQ(sink.text, "??? =\n         3\n");
  sink.text.clear();
  // The loose header is a blank line and the name line; the value then brings its own blank lines
  // before and after, as in the loose row of the table. Together they give one blank line on each
  // side of the value.
  ctx->displayFormat.loose = 1;
  PushMatrix(ctx, 1, 1, {3});
  EXPECT_EQ(DisplayNamedResult(ctx, 0, false, true), kOk);
  EXPECT_EQ(sink.text, "\nans =\n\n         3\n\n");
}

TEST(ValueDisplay, NamedObjectIsLeftToItsMethod) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(InitBaseFrame(ctx), kOk);
  StreamSink sink{"out", 1};
  HookTable table;
  table.AddSink(&sink);
  ASSERT_EQ(table.Register(ctx), kOk);
  int32_t classSymbol = 0;
  ASSERT_EQ(InternSymbol(ctx, "point", 5, 32, &classSymbol), kOk);
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  DescriptorAt(ctx, 0)->extra = classSymbol;
  const int32_t depth = ctx->descTop;
  // Nothing is written: the method's call writes the header once the
  // method's frame is entered.
  EXPECT_EQ(DisplayNamedResult(ctx, 0, false, true), kWrongTypeRetry);
  // The object must remain on the stack, because the method that is called next takes it as its
  // argument.
  EXPECT_EQ(ctx->descTop, depth);
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(sink.buffering, "");
  sink.text.clear();
  // With the third argument true the same object, still on the stack from the refused call, is
  // displayed here without its method. Having no fields, it shows {} under the class line, not the
  // "(empty struct)" of a plain struct.
  EXPECT_EQ(DisplayNamedResult(ctx, 0, true, true), kOk);
  EXPECT_EQ(sink.text, "ans =\n point object\n {}\n");
}

TEST(ValueDisplay, DispBuiltin) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  StreamSink prompt{"prompt", 3};
  StreamSink out{"out", 1};
  HookTable table;
  table.AddSink(&prompt);
  table.AddSink(&out);
  ASSERT_EQ(table.Register(ctx), kOk);
  const int32_t base = ctx->descTop;
  PushText(ctx, "hello");
  // Without an fd argument the text goes to descriptor 1, unquoted, although the same text inside
  // a list would carry quotes.
  EXPECT_EQ(DispBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(out.text, "hello\n");
  EXPECT_EQ(ctx->descTop, base);
  // disp(x, fd=3)
  PushMatrix(ctx, 1, 1, {2});
  // A named argument takes two stack places, the marker and then its value, so the call below
  // counts three arguments: the matrix, the marker and the descriptor number.
  ASSERT_EQ(PushNamedArgMarker(ctx, ctx->keyFd), kOk);
  PushMatrix(ctx, 1, 1, {3});
  EXPECT_EQ(DispBuiltin(ctx, 0, 3, 0), kOk);
  EXPECT_EQ(prompt.text, "         2\n");
  EXPECT_EQ(ctx->descTop, base);
  // disp(x, y) and disp()
  PushMatrix(ctx, 1, 1, {2});
  PushMatrix(ctx, 1, 1, {2});
  EXPECT_EQ(DispBuiltin(ctx, 0, 2, 0), kBadArg);
  // A refused call leaves its arguments on the stack, so the test removes them before the next
  // call.
  DropValues(ctx, 0, 2);
  EXPECT_EQ(DispBuiltin(ctx, 0, 0, 0), kBadArg);
  // A library-class value goes to its method before anything is shown.
  ASSERT_EQ(PushByteBlock(ctx, kClassFirstLibrary, 8, nullptr), kOk);
  out.text.clear();
  // Only the text was cleared, not the buffering log, so a hold made for this refused value would
  // show up as extra letters in the last check.
  EXPECT_EQ(DispBuiltin(ctx, 0, 1, 0), kWrongTypeRetry);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.buffering, "hr");  // only the display of "hello"
}

TEST(ValueDisplay, RationalScalarForms) {
  struct RationalCase {
    double re;
    double im;
    bool signBlank;
    const char* expect;
  };
  // The imaginary unit follows the numerator, as in 3j/4, and a zero real part is dropped when an
  // imaginary part exists. With signBlank a leading blank stands where a minus would: " 0" but
  // "-1/2". Values with no usable fraction, such as 1e30 and NaN, fall back to decimal text.
  const RationalCase cases[] = {
      {0.5, 0.75, false, "1/2+3j/4"}, {0, 0.75, false, "3j/4"},  {-2.0 / 3, 0, false, "-2/3"},
      {0, 0, false, "0"},             {0, 0, true, " 0"},        {3, -1, true, " 3-1j"},
      {M_PI, 0, false, "355/113"},    {1e30, 0, false, "1e30"},  {-0.5, 0, true, "-1/2"},
      {NAN, 0, false, "nan"},
  };
  for (const RationalCase& c : cases) {
    char buffer[64];
    int32_t position = 0;
    // The last argument is the capacity and must not exceed the local array; the position starts
    // at zero for each case and gives the length afterwards.
    FormatRationalScalar(buffer, &position, c.re, c.im, -1.0, c.signBlank, 'j', 9, 64);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(position)), c.expect) << c.re << " " << c.im;
  }
}

}  // namespace
}  // namespace qel
