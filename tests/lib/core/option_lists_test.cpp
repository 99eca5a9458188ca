// Option lists: option structures from tables, the gathering of a call's
// options, and option reads with defaults.
#include "lib/core/option_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::ReadArray;

// Each test gets its own engine and builds an argument list on the value stack, with names given
// either as text or as markers. The option routine then replaces those arguments by a structure or
// pushes a single value, and the helpers inspect the result by depth, 0 being the top. Tests call
// Clear() between scenarios so that Depth() counts only the current one.
class OptionListsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  // Members initialise in declaration order: the engine, then ctx taken from it, then this height
  // read through ctx. Reordering them would read uninitialised members.
  int32_t base_ = ctx->descTop;

  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Clear() { DropValues(ctx, 0, Depth()); }

  // Checks with EXPECT because the fatal ASSERT macros need a function returning void; after a
  // failure the key stays 0. IsMarkerAt relies on the same name giving the same key each time.
  int32_t Key(const char* name) {
    int32_t key = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), 32, &key), kOk);
    return key;
  }
  // A name=value pair as the compiler passes it: the marker, then the value.
  void PushMarker(const char* name) { ASSERT_EQ(PushNamedArgMarker(ctx, Key(name)), kOk); }
  // Appends the top value to the structure below it as the field `name`.
  void AppendField(const char* name) { ASSERT_EQ(AppendStructField(ctx, Key(name)), kOk); }

  // Field numbers start at 1, and the first lookup that fails ends the list. A failure for another
  // reason therefore also shows up as a short or empty list, not as an error.
  std::vector<std::string> FieldNames(int32_t depth = 0) {
    std::vector<std::string> names;
    for (int32_t n = 1;; ++n) {
      const char* name = nullptr;
      int32_t length = 0;
      if (GetStructFieldName(ctx, depth, n, &name, &length) != kOk) break;
      names.emplace_back(name, static_cast<size_t>(length));
    }
    return names;
  }
  // The field is pushed, read and dropped again, so the depths a test works with are unchanged
  // afterwards.
  test::ArrayValue Field(const char* name, int32_t depth = 0) {
    EXPECT_EQ(PushStructFieldByName(ctx, depth, name, -1), kOk);
    test::ArrayValue v = ReadArray(ctx);
    DropValues(ctx, 0, 1);
    return v;
  }
  // The flags must be tested as well, because extra means different things by kind: a list subtype
  // here, a symbol key in a named-argument marker.
  bool IsStructAt(int32_t depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    return IsListKind(d->flags) && d->extra == kListStruct;
  }
  bool IsMarkerAt(int32_t depth, const char* name) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    return IsNamedArgMarker(d->flags) && d->extra == Key(name);
  }
};

using Names = std::vector<std::string>;

TEST_F(OptionListsTest, OptimsetListsItsDefaultsInTableOrder) {
  // No arguments, one output; the letter picks the option table. Every visible option appears, and
  // TolX, whose default is empty, is still listed.
  ASSERT_EQ(BuildOptionStructure(ctx, 0, 1, 'o'), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(FieldNames(), (Names{"Display", "MaxFunEvals", "MaxIter", "TolX"}));
  test::ArrayValue display = Field("Display");
  EXPECT_EQ(display.cls, "logical");
  EXPECT_EQ(display.re, (std::vector<double>{0}));
  EXPECT_TRUE(Field("TolX").re.empty());
  Clear();

  test::PushText(ctx, "TolX");
  test::PushScalar(ctx, 1e-3);
  // The count covers stack values, so a name and its value make 2. The given value fills TolX in
  // its table position instead of adding a field at the end.
  ASSERT_EQ(BuildOptionStructure(ctx, 2, 1, 'o'), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(FieldNames(), (Names{"Display", "MaxFunEvals", "MaxIter", "TolX"}));
  EXPECT_EQ(Field("TolX").re, (std::vector<double>{0.001}));
  Clear();

  // The same as a named argument; a later pair overrides an earlier one.
  PushMarker("TolX");
  test::PushScalar(ctx, 1);
  test::PushText(ctx, "TolX");
  test::PushScalar(ctx, 2);
  // A marker takes one stack value just like a text name, so the two pairs count as 4 and both
  // forms can be mixed.
  ASSERT_EQ(BuildOptionStructure(ctx, 4, 1, 'o'), kOk);
  EXPECT_EQ(Field("TolX").re, (std::vector<double>{2}));
  Clear();
}

TEST_F(OptionListsTest, BaseStructuresKeepTheirFieldsAndAddNoDefaults) {
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  test::PushText(ctx, "RelTol");
  test::PushScalar(ctx, 1e-4);
  // An odd count means a base comes before the pairs. Even an empty matrix counts as a base, and
  // that suppresses the defaults: only RelTol appears.
  ASSERT_EQ(BuildOptionStructure(ctx, 3, 1, 'e'), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(FieldNames(), (Names{"RelTol"}));
  EXPECT_EQ(Field("RelTol").re, (std::vector<double>{1e-4}));
  Clear();

  // A base with a field no table knows, and values that grow and shrink.
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushDoubles(ctx, 1, 3, {1, 2, 3});
  AppendField("A");
  test::PushScalar(ctx, 5);
  AppendField("TolX");
  test::PushText(ctx, "xyz");
  AppendField("B");
  test::PushText(ctx, "TolX");
  test::PushDoubles(ctx, 1, 5, {1, 2, 3, 4, 5});
  test::PushText(ctx, "Display");
  ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
  // Five values: the base and two pairs. TolX exists in the base, so it is replaced where it
  // stands, growing from one element to five between A and B; Display is new and goes to the end.
  ASSERT_EQ(CreateOptionStruct(ctx, 5, OptimOptionTable), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(FieldNames(), (Names{"A", "TolX", "B", "Display"}));
  EXPECT_EQ(Field("A").re, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Field("TolX").re, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Field("B").cls, "char");
  EXPECT_EQ(Field("B").re, (std::vector<double>{'x', 'y', 'z'}));

  // Shrinking the field again leaves its neighbours intact.
  test::PushText(ctx, "TolX");
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  // The structure built by the previous call is still on the stack and serves as the base of this
  // one. An explicit [] is stored as the value and does not remove the field.
  ASSERT_EQ(CreateOptionStruct(ctx, 3, OptimOptionTable), kOk);
  EXPECT_EQ(FieldNames(), (Names{"A", "TolX", "B", "Display"}));
  EXPECT_TRUE(Field("TolX").re.empty());
  EXPECT_EQ(Field("B").re, (std::vector<double>{'x', 'y', 'z'}));
  EXPECT_EQ(Field("Display").cls, "logical");
  Clear();
}

TEST_F(OptionListsTest, HiddenOptionsAreAcceptedByName) {
  ASSERT_EQ(CreateOptionStruct(ctx, 0, kTaskOptionTable), kOk);
  EXPECT_EQ(FieldNames(), (Names{"Priority", "Sandbox", "StackSize"}));
  EXPECT_EQ(Field("StackSize").re, (std::vector<double>{8192}));
  Clear();

  test::PushText(ctx, "Running");
  ASSERT_EQ(PushLogicalScalar(ctx, 0), kOk);
  // Running is missing from the default list above, yet the name is accepted, and its field
  // follows the defaults.
  ASSERT_EQ(CreateOptionStruct(ctx, 2, kTaskOptionTable), kOk);
  EXPECT_EQ(FieldNames(), (Names{"Priority", "Sandbox", "StackSize", "Running"}));
  Clear();

  ASSERT_EQ(BuildOptionStructure(ctx, 0, 1, 'd'), kOk);
  EXPECT_EQ(FieldNames(), (Names{"NPrec", "Prompt", "Title"}));
  EXPECT_EQ(Field("NPrec").re, (std::vector<double>{15}));
  EXPECT_EQ(Field("Prompt").cls, "char");
  Clear();

  ASSERT_EQ(BuildOptionStructure(ctx, 0, 1, 'f'), kOk);
  EXPECT_EQ(FieldNames(), (Names{"Font", "Size", "Bold", "Italic", "Underline", "Color"}));
  EXPECT_EQ(Field("Color").re, (std::vector<double>{0, 0, 0}));
  Clear();
}

TEST_F(OptionListsTest, CreateRefusesBadNamesAndBases) {
  struct Case {
    const char* name;
    int expect;
  };
  // Names match case-sensitively and in full. The base cases expect a retry code, unlike the
  // number given as a name, which is a plain type error.
  const Case cases[] = {
      {"wrong case", kUnknownOpt},      {"unknown marker", kUnknownOpt},
      {"number as name", kWrongType},   {"numeric base", kWrongTypeRetry},
      {"list base", kWrongTypeRetry},   {"wide name", kUnknownOpt},
      {"long name", kUnknownOpt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    // One name and one value; the cases with a base raise this to 3.
    int32_t count = 2;
    if (name == "wrong case") test::PushText(ctx, "tolx");
    if (name == "unknown marker") PushMarker("Foo");
    if (name == "number as name") test::PushScalar(ctx, 1);
    if (name == "long name") test::PushText(ctx, std::string(200, 'T'));
    if (name == "wide name") {
      uint16_t* p = nullptr;
      ASSERT_EQ(PushCharRow(ctx, 4, &p), kOk);
      p[0] = 'T';
      p[1] = 'o';
      p[2] = 'l';
      // The low byte of 0x158 is 0x58, the code of 'X'. A comparison that dropped the high byte
      // would take this name for TolX and accept it.
      p[3] = 0x158;  // 'X' with a high byte
    }
    if (name == "numeric base" || name == "list base") {
      if (name == "numeric base") {
        test::PushScalar(ctx, 5);
      } else {
        ASSERT_EQ(PushEmptyList(ctx), kOk);
      }
      test::PushText(ctx, "TolX");
      count = 3;
    }
    test::PushScalar(ctx, 1);
    EXPECT_EQ(CreateOptionStruct(ctx, count, OptimOptionTable), c.expect);
    Clear();
  }
}

TEST_F(OptionListsTest, DefaultsFollowTheirKinds) {
  static const char kText[] = "hello";
  // The kind decides how the values of an entry are read: as a row of four or two numbers, a
  // logical, characters stored in place, or a pointer to text. Bad carries a kind that must be
  // refused.
  OptionSpec table[] = {
      {"Row", kOptionRow4, 0, 0, {1, 2, 3, 4}},
      {"Pair", kOptionRow2, 0, 0, {5, 6}},
      {"On", kOptionLogical, 0, 0, {1}},
      {"List", kOptionList, 0, 0, {0}},
      {"Two", 9, 0, 0, {'o', 'k'}},
      {"Text", kOptionTextPointer, 0, 0, {0}},
      {"NoText", kOptionTextPointer, 0, 0, {0}},
      {"Bad", 14, 0, 0, {0}},
      kOptionTableEnd,
  };
  const char* text = kText;
  // The pointer's bytes are copied into the value storage of entry 5, which is Text; an entry
  // inserted before it shifts that index. NoText keeps zero bytes, a null pointer, and must read
  // as 0x0 text.
  std::memcpy(&table[5].values[0], &text, sizeof text);

  // An empty matrix stands in for the option structure, so every name below falls through to the
  // table's default.
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  struct Case {
    const char* name;
    const char* cls;
    std::vector<int32_t> dims;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"Row", "double", {1, 4}, {1, 2, 3, 4}},
      {"Pair", "double", {1, 2}, {5, 6}},
      {"On", "logical", {1, 1}, {1}},
      {"Two", "char", {1, 2}, {'o', 'k'}},
      {"Text", "char", {1, 5}, {'h', 'e', 'l', 'l', 'o'}},
      {"NoText", "char", {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PushOptionValue(ctx, 0, c.name, table), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_EQ(v.re, c.values);
    DropValues(ctx, 0, 1);
  }
  ASSERT_EQ(PushOptionValue(ctx, 0, "List", table), kOk);
  EXPECT_TRUE(IsListOrCellArg(ctx, 0));
  DropValues(ctx, 0, 1);
  EXPECT_EQ(PushOptionValue(ctx, 0, "Bad", table), kIllegal);
  EXPECT_EQ(PushOptionValue(ctx, 0, "Nothing", table), kUndefField);
  // Neither refused read pushed anything; only the [] from the start remains.
  EXPECT_EQ(Depth(), 1);
  Clear();
}

TEST_F(OptionListsTest, PushOptionValueReadsFieldsOrDefaults) {
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushDoubles(ctx, 1, 2, {1, 2});
  AppendField("Range");
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  AppendField("Delay");

  // The field's own value is returned here, not the table's default.
  ASSERT_EQ(PushOptionValue(ctx, 0, "Range", ResponseOptions), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{1, 2}));
  DropValues(ctx, 0, 1);
  // A field holding [] and an absent field both give the default.
  ASSERT_EQ(PushOptionValue(ctx, 0, "Delay", ResponseOptions), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{0}));
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushOptionValue(ctx, 0, "NegFreq", ResponseOptions), kOk);
  EXPECT_EQ(ReadArray(ctx).cls, "logical");
  DropValues(ctx, 0, 1);
  // This name is in neither the structure nor the table, so there is no default to fall back on.
  EXPECT_EQ(PushOptionValue(ctx, 0, "Foo", ResponseOptions), kUndefField);

  test::PushScalar(ctx, 5);
  // Range has a table entry, but a number is not an acceptable option structure, so the default is
  // not used. Depth 2 afterwards is the structure and the 5, with nothing pushed.
  EXPECT_EQ(PushOptionValue(ctx, 0, "Range", ResponseOptions), kWrongType);
  EXPECT_EQ(Depth(), 2);
  Clear();
}

TEST_F(OptionListsTest, NumericAndLogicalReadsUseTheRightDefault) {
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushScalar(ctx, test::kNaN);
  AppendField("Stats");
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  AppendField("MaxStep");
  test::PushDoubles(ctx, 1, 2, {1, 2});
  AppendField("Refine");
  test::PushInt<int8_t>(ctx, 3);
  AppendField("InitialStep");

  double value = 0;
  // RelTol is not a field, so the table supplies 1e-3; the caller's 7 is not used when the entry
  // has a default of its own.
  ASSERT_EQ(GetNumericOption(ctx, 0, "RelTol", OdeOptionTable, 7, &value), kOk);
  EXPECT_EQ(value, 1e-3);
  ASSERT_EQ(GetNumericOption(ctx, 0, "MaxStep", OdeOptionTable, 7, &value), kOk);
  EXPECT_EQ(value, 7);  // kind 5: the caller's default
  ASSERT_EQ(GetNumericOption(ctx, 0, "InitialStep", OdeOptionTable, 7, &value), kOk);
  // The int8 field arrives converted to double.
  EXPECT_EQ(value, 3);
  EXPECT_EQ(GetNumericOption(ctx, 0, "Refine", OdeOptionTable, 7, &value), kBadSize);
  // When the size is refused, the two-element value is left above the structure. It has to go,
  // because the reads that follow expect the structure at depth 0.
  DropValues(ctx, 0, 1);
  EXPECT_EQ(GetNumericOption(ctx, 0, "Foo", OdeOptionTable, 7, &value), kUndefField);

  bool flag = true;
  // Both the flag's starting value and the caller's default are true, so a false result can only
  // come from the NaN field.
  ASSERT_EQ(GetLogicalOption(ctx, 0, "Stats", OdeOptionTable, true, &flag), kOk);
  EXPECT_FALSE(flag);  // NaN
  ASSERT_EQ(GetLogicalOption(ctx, 0, "Past", OdeOptionTable, true, &flag), kOk);
  EXPECT_FALSE(flag);  // the entry's default wins over the caller's
  EXPECT_EQ(Depth(), 1);

  // The whole structure may be [].
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  ASSERT_EQ(GetNumericOption(ctx, 0, "AbsTol", OdeOptionTable, 7, &value), kOk);
  EXPECT_EQ(value, 1e-6);
  Clear();
}

TEST_F(OptionListsTest, TakeScalarConvertsAndPops) {
  double value = 0;
  test::PushText(ctx, "a");
  // The 9 is the default for an empty value. Text gives its character code, 97 for 'a', and 2+5i
  // gives its real part.
  ASSERT_EQ(TakeScalarOptionValue(ctx, 9, &value), kOk);
  EXPECT_EQ(value, 'a');
  test::PushComplex(ctx, 2, 5);
  ASSERT_EQ(TakeScalarOptionValue(ctx, 9, &value), kOk);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  ASSERT_EQ(TakeScalarOptionValue(ctx, 9, &value), kOk);
  EXPECT_EQ(value, 9);
  // Three values were pushed and three taken, so success pops the value, also when the default was
  // returned.
  EXPECT_EQ(Depth(), 0);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(TakeScalarOptionValue(ctx, 9, &value), kWrongType);
  Clear();
}

TEST_F(OptionListsTest, CollectMovesOptionPairsIntoOneStructure) {
  // (f, x0, Display=true, Foo=1) in mode -1: Foo stays for the built-in.
  test::PushText(ctx, "f");
  test::PushScalar(ctx, 0);
  PushMarker("Display");
  ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
  PushMarker("Foo");
  test::PushScalar(ctx, 1);
  // n counts stack values, markers included, and is updated by the call. The six here become five:
  // f, x0, the new structure, and the Foo marker with its value.
  int32_t n = 6;
  ASSERT_EQ(CollectOptionArguments(ctx, &n, -1, OptimOptionTable), kOk);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(Depth(), 5);
  EXPECT_EQ(ReadArray(ctx, 4).cls, "char");
  EXPECT_EQ(ReadArray(ctx, 3).re, (std::vector<double>{0}));
  // The structure goes after the ordinary arguments and before the unrecognised pair, which puts
  // it at depth 2.
  ASSERT_TRUE(IsStructAt(2));
  EXPECT_EQ(FieldNames(2), (Names{"Display"}));
  EXPECT_TRUE(IsMarkerAt(1, "Foo"));
  EXPECT_EQ(ReadArray(ctx, 0).re, (std::vector<double>{1}));
  Clear();

  // The first occurrence in the call wins.
  test::PushText(ctx, "f");
  test::PushScalar(ctx, 0);
  PushMarker("TolX");
  test::PushScalar(ctx, 1);
  PushMarker("TolX");
  test::PushScalar(ctx, 2);
  n = 6;
  // Both TolX pairs are removed, not only the one used: four values collapse into one structure,
  // and n drops from 6 to 3. BuildOptionStructure resolves duplicates the other way, in favour of
  // the later pair.
  ASSERT_EQ(CollectOptionArguments(ctx, &n, -1, OptimOptionTable), kOk);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(Depth(), 3);
  EXPECT_EQ(FieldNames(0), (Names{"TolX"}));
  EXPECT_EQ(Field("TolX").re, (std::vector<double>{1}));
  Clear();

  // No options at all: an empty structure is added at the end.
  test::PushText(ctx, "f");
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  n = 2;
  ASSERT_EQ(CollectOptionArguments(ctx, &n, -1, OptimOptionTable), kOk);
  // The [] in the x0 position stays an ordinary argument in mode -1, so the count grows by one.
  // Callers can rely on a structure being there even without options.
  EXPECT_EQ(n, 3);
  ASSERT_TRUE(IsStructAt(0));
  EXPECT_TRUE(FieldNames(0).empty());
  Clear();
}

TEST_F(OptionListsTest, CollectTakesABaseBeforeThePairs) {
  struct Case {
    const char* name;
    int32_t mode;
    bool structBase;  // else []
    int32_t expectN;
    Names fields;
  };
  // Each call starts with four values: f, the candidate base, the marker and its value. A base
  // that is taken merges with the pair and leaves 2; one that is not stays in front of the new
  // structure and leaves 3. Fields of the base come first, hence TolX before Display.
  const Case cases[] = {
      {"structure in mode -2", -2, true, 2, {"TolX", "Display"}},
      {"[] in mode -3", -3, false, 2, {"Display"}},
      {"structure in mode -1 stays", -1, true, 3, {"Display"}},
      {"[] in mode -2 stays", -2, false, 3, {"Display"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PushText(ctx, "f");
    if (c.structBase) {
      ASSERT_EQ(PushEmptyStruct(ctx), kOk);
      test::PushScalar(ctx, 3);
      AppendField("TolX");
    } else {
      ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
    }
    PushMarker("Display");
    ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
    int32_t n = 4;
    ASSERT_EQ(CollectOptionArguments(ctx, &n, c.mode, OptimOptionTable), kOk);
    EXPECT_EQ(n, c.expectN);
    ASSERT_EQ(Depth(), c.expectN);
    ASSERT_TRUE(IsStructAt(0));
    EXPECT_EQ(FieldNames(0), c.fields);
    // Depth expectN - 1 is the lowest argument, so f must still be first whether or not the base
    // was taken.
    EXPECT_EQ(ReadArray(ctx, c.expectN - 1).cls, "char");
    Clear();
  }
}

TEST_F(OptionListsTest, CollectFindsAnOptionStructureAnywhereInModeMinus4) {
  // (f, {TolX: 1}, x0, MaxIter=5) becomes (f, x0, {TolX: 1, MaxIter: 5}).
  test::PushText(ctx, "f");
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushScalar(ctx, 1);
  AppendField("TolX");
  test::PushScalar(ctx, 42);
  PushMarker("MaxIter");
  test::PushScalar(ctx, 5);
  int32_t n = 5;
  // The structure sits between f and x0, not next to the pairs. It is recognised there, merged
  // with MaxIter and moved to the end, which leaves x0 at depth 1.
  ASSERT_EQ(CollectOptionArguments(ctx, &n, -4, OptimOptionTable), kOk);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(Depth(), 3);
  EXPECT_EQ(ReadArray(ctx, 1).re, (std::vector<double>{42}));
  EXPECT_EQ(FieldNames(0), (Names{"TolX", "MaxIter"}));
  EXPECT_EQ(Field("MaxIter").re, (std::vector<double>{5}));
  Clear();

  // A structure with a field no option has is an ordinary argument.
  test::PushText(ctx, "f");
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushScalar(ctx, 1);
  AppendField("Foo");
  n = 2;
  // Foo disqualifies the structure, so it stays at its place and a separate empty one is added
  // above it: n goes from 2 to 3.
  ASSERT_EQ(CollectOptionArguments(ctx, &n, -4, OptimOptionTable), kOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(FieldNames(1), (Names{"Foo"}));
  EXPECT_TRUE(FieldNames(0).empty());
  Clear();
}

TEST_F(OptionListsTest, CollectFromAGivenDepth) {
  // (f, {TolX: 1}, p1, Display=true) with options from depth 3.
  test::PushText(ctx, "f");
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  test::PushScalar(ctx, 1);
  AppendField("TolX");
  test::PushScalar(ctx, 7);
  PushMarker("Display");
  ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
  int32_t n = 5;
  // A positive mode is the depth of the base, counted from the top before the call: the value is
  // at 0, the marker at 1, p1 at 2 and the structure at 3. Display is merged into it where it
  // stands, so p1 remains the last argument, unlike in mode -4, where the structure moves to the
  // end.
  ASSERT_EQ(CollectOptionArguments(ctx, &n, 3, OptimOptionTable), kOk);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(Depth(), 3);
  EXPECT_EQ(ReadArray(ctx, 2).cls, "char");
  EXPECT_EQ(FieldNames(1), (Names{"TolX", "Display"}));
  EXPECT_EQ(ReadArray(ctx, 0).re, (std::vector<double>{7}));
  Clear();

  // A numeric base is refused.
  test::PushScalar(ctx, 5);
  PushMarker("Display");
  ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
  n = 3;
  // Depth 2 of these three values is the number 5.
  EXPECT_EQ(CollectOptionArguments(ctx, &n, 2, OptimOptionTable), kWrongTypeRetry);
  Clear();
}

TEST_F(OptionListsTest, ServicesAndRecordsReachTheRoutines) {
  const EngineServices* s = CoreEngineServices();
  EXPECT_EQ(s->createOptionStruct, CreateOptionStruct);
  EXPECT_EQ(s->collectOptionArguments, CollectOptionArguments);
  EXPECT_EQ(s->pushOptionValue, PushOptionValue);
  EXPECT_EQ(s->takeScalarOptionValue, TakeScalarOptionValue);
  EXPECT_EQ(s->getNumericOption, GetNumericOption);
  EXPECT_EQ(s->getLogicalOption, GetLogicalOption);
  EXPECT_STREQ(kOptionListLibraryRecords[0].name, "optimset");
  EXPECT_STREQ(kOptionListLibraryRecords[1].name, "odeset");
  // The result is the entry's index, or -1 when nothing matches exactly, case included. The 12
  // depends on table order and changes if an entry is inserted before Stems.
  EXPECT_EQ(FindOptionSpec(StyleOptionTable, "Stems", -1), 12);
  EXPECT_EQ(FindOptionSpec(StyleOptionTable, "stems", -1), -1);
  // A length of 5 limits the comparison to "Stems" and ignores the trailing x; the calls with -1
  // use the whole string.
  EXPECT_EQ(FindOptionSpec(StyleOptionTable, "Stemsx", 5), 12);
}

}  // namespace
}  // namespace qel
