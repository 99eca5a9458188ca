// Style arguments on the value stack: colour arguments, style detection,
// gathering of named style options, style strings and structures turned into
// style records, and plotset.
#include "render/style_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "fuzz/recording_output.h"
#include "lib/core/core_handlers.h"
#include "tests/support/test_engine.h"

namespace qel::test {
namespace {

// Checks how values on the engine's stack become colours and plot styles, by pushing arguments and
// comparing the parsed result as text. The push helpers each leave one more entry on the stack,
// and Struct runs callbacks so that a field's value is pushed just before it is appended. Color()
// and Styles() then parse the top value, check the stack depth and remove that value even after an
// error, so cases can follow one another in one test. Argument positions count down from the top
// of the stack, with 0 the last one pushed.
class StyleArgumentsTest : public ::testing::Test {
 protected:
  // The order of these three members matters: ctx comes from engine_, and base_ reads ctx. base_
  // is taken before SetUp runs, and depths are counted from it.
  TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  void SetUp() override { InstallCoreServices(ctx); }

  int32_t Depth() const { return ValuesAbove(ctx, base_); }

  void Text(const std::string& s) {
    // ASSERT_EQ returns from this helper alone, so a failed push is recorded but the calling test
    // goes on.
    uint16_t* units = nullptr;
    ASSERT_EQ(PushCharRow(ctx, static_cast<int32_t>(s.size()), &units), kOk);
    // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
    // unit such as 0xff80.
    for (size_t i = 0; i < s.size(); ++i) units[i] = static_cast<unsigned char>(s[i]);
  }
  void Row(std::vector<double> v) {
    double* re = nullptr;
    // An empty vector makes a 0 x 0 matrix, the "not given" form of a colour; any other makes one
    // row.
    ASSERT_EQ(PushNewMatrix(ctx, v.empty() ? 0 : 1, static_cast<int32_t>(v.size()), &re, nullptr),
              kOk);
    for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
  }
  // `size` is the element width in bytes. Values are narrowed to it, and signed arrays are filled
  // through the unsigned type of that width, which stores the same bits. A width other than 1, 2
  // or 4 would leave the elements unwritten.
  void Integers(std::vector<uint32_t> v, int32_t size, bool isUnsigned) {
    const int32_t dims[2] = {1, static_cast<int32_t>(v.size())};
    void* data = nullptr;
    ASSERT_EQ(PushIntegerArray(ctx, 2, dims, size, isUnsigned, &data), kOk);
    for (size_t i = 0; i < v.size(); ++i) {
      if (size == 1) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(v[i]);
      if (size == 2) static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(v[i]);
      if (size == 4) static_cast<uint32_t*>(data)[i] = v[i];
    }
  }
  void Logical(bool on) {
    const int32_t dims[2] = {1, 1};
    uint8_t* data = nullptr;
    ASSERT_EQ(PushLogicalArray(ctx, 2, dims, &data), kOk);
    data[0] = on ? 1 : 0;
  }
  int32_t Key(const char* name) {
    int32_t key = 0;
    // EXPECT_EQ rather than ASSERT_EQ, because ASSERT_EQ can't be used in a function that returns
    // a value.
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), 32, &key), kOk);
    return key;
  }
  void Marker(const char* name) { ASSERT_EQ(PushNamedArgMarker(ctx, Key(name)), kOk); }
  // A structure of the pairs pushed after it: name, value, name, value...
  void Struct(const std::vector<std::pair<const char*, std::function<void()>>>& fields) {
    ASSERT_EQ(PushEmptyStruct(ctx), kOk);
    for (const auto& [name, push] : fields) {
      // The callback must push exactly one value, as the append takes the top one as the field's
      // value.
      push();
      ASSERT_EQ(AppendStructField(ctx, Key(name)), kOk);
    }
  }

  std::string Color() {
    // Both outputs start with values no case expects by default, so a parser that forgets to write
    // them shows up in the result.
    uint32_t color = 0x12345678;
    bool given = true;
    const int32_t before = Depth();
    const int rc = ParseColorArgument(ctx, &color, &given);
    if (rc != kOk) {
      EXPECT_EQ(Depth(), before);  // the value stays
      DropValues(ctx, 0, 1);
      return "error " + std::to_string(rc);
    }
    // Success consumes the argument, unlike failure, so only the error path above has to drop it.
    EXPECT_EQ(Depth(), before - 1);
    return given ? FormatColor(color) : "not given";
  }

  // The styles of the argument on top, one line each.
  std::string Styles(const PlotStyle* base = nullptr) {
    PlotStyle* styles = nullptr;
    int32_t count = 0;
    const int32_t before = Depth();
    const int rc = ParseStyleOptions(ctx, 0, base, &styles, &count);
    EXPECT_EQ(Depth(), before);
    std::string text;
    if (rc != kOk) {
      text = "error " + std::to_string(rc);
    } else {
      // The text is built before the drop below, while the argument is still on the stack; an
      // empty result means a count of 0.
      for (int32_t i = 0; i < count; ++i) text += FormatStyle(styles[i]) + "\n";
    }
    DropValues(ctx, 0, 1);
    return text;
  }
};

TEST_F(StyleArgumentsTest, ColorArguments) {
  // A single number is a grey: 0.5 is cut to 127, 7f, in all three channels, and alpha defaults to
  // ff.
  Row({0.5});
  EXPECT_EQ(Color(), "#7f7f7fff");
  Row({1, 0, 0});
  EXPECT_EQ(Color(), "#ff0000ff");
  Row({0, 0.2, 1, 0.5});
  EXPECT_EQ(Color(), "#0033ff7f");
  Integers({255, 128, 0}, 1, true);
  EXPECT_EQ(Color(), "#ff8000ff");
  // 16-bit components keep their high byte: 0xff00 gives ff, 0x80ff gives 80 and 0x0100 gives 01.
  Integers({0xff00, 0x80ff, 0x0100}, 2, true);
  EXPECT_EQ(Color(), "#ff8001ff");
  Text("Orange");
  EXPECT_EQ(Color(), "#ffa500ff");
  Row({});
  EXPECT_EQ(Color(), "not given");
  Text("");
  EXPECT_EQ(Color(), "not given");
  // A wrong number of components is error 21, while an unsupported element type (signed, 32-bit or
  // logical) is error 45.
  Row({1, 2});
  EXPECT_EQ(Color(), "error 21");
  Integers({1, 2, 3}, 1, false);
  EXPECT_EQ(Color(), "error 45");
  Integers({1, 2, 3}, 4, true);
  EXPECT_EQ(Color(), "error 45");
  Logical(true);
  EXPECT_EQ(Color(), "error 45");
  // Only a match on the leading "red" is ruled out here; the error code itself is left open.
  Text("reddish");
  EXPECT_NE(Color(), "#ff0000ff");
  EXPECT_EQ(Depth(), 0);
}

// Components outside 0..1 keep the low 8 bits of their truncated product;
// NaN and huge values go through the checked conversion instead of an
// undefined cast.
TEST_F(StyleArgumentsTest, ComponentsOutsideTheUnitRangeKeepTheirLowByte) {
  // The factor is just under 256, not 255: 2 becomes 511 (0x1ff), low byte ff, and -1 becomes
  // -255, low byte 01. NaN gives 00.
  Row({2, -1, NAN});
  EXPECT_EQ(Color(), "#ff0100ff");
  // The huge values end as the largest and smallest integers would, in ff and 00; 1.5 becomes 383
  // (0x17f), low byte 7f.
  Row({1e300, 1.5, -1e300});
  EXPECT_EQ(Color(), "#ff7f00ff");
}

TEST_F(StyleArgumentsTest, RecognisesStyleArguments) {
  Text("r-");
  EXPECT_TRUE(IsStyleArgument(ctx, 0));
  Struct({{"Color", [&] { Row({1, 0, 0}); }}});
  EXPECT_TRUE(IsStyleArgument(ctx, 0));
  EXPECT_TRUE(IsStyleArgument(ctx, 1));
  // One unknown field, "Colour", is enough to reject a structure that also has a valid one.
  Struct({{"Color", [&] { Row({1}); }}, {"Colour", [&] { Row({1}); }}});
  EXPECT_FALSE(IsStyleArgument(ctx, 0));
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  EXPECT_FALSE(IsStyleArgument(ctx, 0));
  Row({1});
  EXPECT_FALSE(IsStyleArgument(ctx, 0));
  Text("b");
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
  EXPECT_TRUE(IsStyleArgument(ctx, 0));
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_FALSE(IsStyleArgument(ctx, 0));
  // The checks consume nothing: the seven values pushed, counting the packed list as one, are all
  // still there.
  EXPECT_EQ(Depth(), 7);
}

TEST_F(StyleArgumentsTest, StyleStrings) {
  // A line and a marker in one string make two styles. The red stays with the line; the marker
  // keeps the default black, with bit 1 of fl set.
  Text("r-o");
  EXPECT_EQ(Styles(),
            "ls=- w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff\n"
            "ls=0 w=0 mk=o ms=0 fl=1 aux=0 c=#000000ff fc=#000000ff me=#000000ff mf=#ffffffff\n");
  Text("rq");
  EXPECT_EQ(Styles(), "error 108");
  // U+0172 would narrow to 'r' by its low byte.
  uint16_t* units = nullptr;
  // Text() can't make a unit above 0xff, so this row is filled by hand.
  ASSERT_EQ(PushCharRow(ctx, 2, &units), kOk);
  units[0] = 0x0172;
  units[1] = '-';
  EXPECT_EQ(Styles(), "error 108");
  Text("");
  EXPECT_EQ(Styles(), "");
  Row({1});
  EXPECT_EQ(Styles(), "error 45");
}

TEST_F(StyleArgumentsTest, StyleStructures) {
  // Fill without a colour: a thin solid outline in the fill colour.
  Struct({{"Fill", [&] { Logical(true); }}, {"FillColor", [&] { Text("navy"); }}});
  EXPECT_EQ(Styles(), "ls=_ w=0 mk=0 ms=0 fl=132 aux=0 c=#000080ff fc=#000080ff me=#000080ff "
                      "mf=#ffffffff\n");
  // Widths and sizes are stored in millionths, so 2 reads back as 2000000. With a LineWidth the
  // line stays on beside the marker; the next case gives none and gets ls=0.
  Struct({{"LineWidth", [&] { Row({2}); }}, {"Marker", [&] { Text("<"); }}});
  EXPECT_EQ(Styles(), "ls=_ w=2000000 mk=< ms=0 fl=129 aux=0 c=#000000ff fc=#000000ff "
                      "me=#000000ff mf=#ffffffff\n");
  Struct({{"Marker", [&] { Text("<>"); }}, {"MarkerFaceColor", [&] { Row({0, 1, 0}); }}});
  EXPECT_EQ(Styles(), "ls=0 w=0 mk=d ms=0 fl=0 aux=0 c=#000000ff fc=#000000ff me=#000000ff "
                      "mf=#00ff00ff\n");
  // Stems without a Marker brings in the marker 'o' and adds 32 to fl.
  Struct({{"Stems", [&] { Logical(true); }}, {"Size", [&] { Row({3}); }}});
  EXPECT_EQ(Styles(), "ls=_ w=0 mk=o ms=3000000 fl=161 aux=0 c=#000000ff fc=#000000ff "
                      "me=#000000ff mf=#ffffffff\n");
  Struct({{"LineWidth", [&] { Row({1, 2}); }}});
  EXPECT_EQ(Styles(), "error 108");
  Struct({{"LineStyle", [&] { Text("--"); }}});
  EXPECT_EQ(Styles(), "error 108");
  Struct({{"Marker", [&] { Row({1}); }}});
  EXPECT_EQ(Styles(), "error 108");
  Struct({{"Color", [&] { Text("nocolor"); }}});
  EXPECT_NE(Styles().find("error"), std::string::npos);
  EXPECT_EQ(Depth(), 0);
}

TEST_F(StyleArgumentsTest, ListOfStructuresGivesOneStylePerElement) {
  Struct({{"ArrowEnd", [&] { Logical(false); }}, {"Color", [&] { Text("red"); }}});
  Struct({{"ArrowEnd", [&] { Logical(true); }}, {"Color", [&] { Text("blue"); }}});
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kOk);
  PlotStyle base = DefaultPlotStyle();
  base.lineWidth = 7;  // replaced: LineWidth not given means 0
  EXPECT_EQ(Styles(&base),
            "ls=_ w=0 mk=0 ms=0 fl=128 aux=0 c=#ff0000ff fc=#000000ff me=#ff0000ff mf=#ffffffff\n"
            "ls=_ w=0 mk=0 ms=0 fl=144 aux=0 c=#0000ffff fc=#000000ff me=#0000ffff mf=#ffffffff\n");
}

// The parsed argument lies at position 1, so its neighbours at 0 and 2 must keep their places and
// types.
TEST_F(StyleArgumentsTest, ArgumentBelowOthersIsReplacedInPlace) {
  Row({1, 2, 3});
  Text("g:");
  Row({4});
  PlotStyle* styles = nullptr;
  int32_t count = 0;
  ASSERT_EQ(ParseStyleOptions(ctx, 1, nullptr, &styles, &count), kOk);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(styles[0].lineStyle, ':');
  EXPECT_EQ(Depth(), 3);
  EXPECT_TRUE(IsPlainDoubleArg(ctx, 0));
  EXPECT_TRUE(IsPlainDoubleArg(ctx, 2));
}

TEST_F(StyleArgumentsTest, FindStyleArgumentGathersNamedOptions) {
  // plot(x, 'Color', [1 0 0], 'Other', 1) as named arguments.
  Row({1, 2});
  Marker("Color");
  Row({1, 0, 0});
  Marker("Other");
  Row({1});
  // Markers count as arguments: x and two marker-value pairs make 5. The Color pair becomes one
  // structure, which leaves 4.
  int32_t argc = 5;
  ASSERT_EQ(FindStyleArgument(ctx, &argc), kOk);
  EXPECT_EQ(argc, 4);
  // x, the style structure, then the other pair.
  EXPECT_TRUE(IsStructArg(ctx, 2));
  EXPECT_TRUE(IsStyleArgument(ctx, 2));
  EXPECT_TRUE(IsNamedArgMarkerArg(ctx, 1));
  DropValues(ctx, 0, Depth());
  // Nothing style-like: the arguments stay as they were.
  Row({1, 2});
  Marker("Other");
  Row({1});
  argc = 3;
  ASSERT_EQ(FindStyleArgument(ctx, &argc), kOk);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(Depth(), 3);
  EXPECT_TRUE(IsPlainDoubleArg(ctx, 2));
  DropValues(ctx, 0, Depth());
  // A style structure takes the named options given after it.
  Row({1, 2});
  Struct({{"Color", [&] { Text("red"); }}});
  Marker("LineWidth");
  Row({3});
  argc = 4;
  ASSERT_EQ(FindStyleArgument(ctx, &argc), kOk);
  // The pair is merged into the existing structure, leaving x and the structure; the style below
  // shows both the red and the width of 3.
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(Styles(), "ls=_ w=3000000 mk=0 ms=0 fl=128 aux=0 c=#ff0000ff fc=#000000ff "
                      "me=#ff0000ff mf=#ffffffff\n");
}

TEST_F(StyleArgumentsTest, StructureArrayKeepsItsOwnStyles) {
  Row({1, 2});
  Struct({{"Color", [&] { Text("red"); }}});
  Struct({{"Color", [&] { Text("lime"); }}});
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kOk);
  ASSERT_EQ(ListOfStructsToStructArray(ctx), kOk);
  Marker("LineWidth");
  Row({3});
  int32_t argc = 4;
  ASSERT_EQ(FindStyleArgument(ctx, &argc), kOk);
  EXPECT_EQ(argc, 4);  // one style per element already: nothing gathered
  EXPECT_TRUE(IsNamedArgMarkerArg(ctx, 1));
  PlotStyle* styles = nullptr;
  int32_t count = 0;
  // The structure array is at position 2, under the marker and its value.
  ASSERT_EQ(ParseStyleOptions(ctx, 2, nullptr, &styles, &count), kOk);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(styles[0].color, RgbaColor(255, 0, 0));
  EXPECT_EQ(styles[1].color, RgbaColor(0, 255, 0));
  EXPECT_EQ(Depth(), 4);
}

TEST_F(StyleArgumentsTest, PlotsetBuildsStyleStructures) {
  // With no pairs the structure still has all its fields, and parsing it gives the default style,
  // so unset fields count as not given.
  ASSERT_EQ(BuildOptionStructure(ctx, 0, 1, 'p'), kOk);
  EXPECT_TRUE(IsStructArg(ctx, 0));
  int32_t fields = 0;
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, nullptr, &fields,
                               nullptr),
            kOk);
  EXPECT_EQ(fields, 13);
  EXPECT_EQ(Styles(), "ls=_ w=0 mk=0 ms=0 fl=129 aux=0 c=#000000ff fc=#000000ff me=#000000ff "
                      "mf=#ffffffff\n");
  Text("Marker");
  Text("o");
  Text("Color");
  Text("magenta");
  // The 4 counts names and values separately, two for each option.
  ASSERT_EQ(BuildOptionStructure(ctx, 4, 1, 'p'), kOk);
  EXPECT_EQ(Styles(), "ls=0 w=0 mk=o ms=0 fl=128 aux=0 c=#ff00ffff fc=#000000ff me=#ff00ffff "
                      "mf=#ffffffff\n");
  Text("Colour");
  Text("m");
  EXPECT_EQ(BuildOptionStructure(ctx, 2, 1, 'p'), kUnknownOpt);
  EXPECT_STREQ(kPlotsetRecord.name, "plotset");
}

}  // namespace
}  // namespace qel::test
