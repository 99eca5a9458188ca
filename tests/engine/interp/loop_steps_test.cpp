// Tests of the case test, the for-loop steps over values and ranges, range
// packing and the method-argument builders.
#include "engine/interp/loop_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::CodeBuilder;

// Table rows hold functions rather than values: nothing reaches the interpreter's stack until a
// test calls a Push with itself. Rows can therefore be built first, then run one at a time, each
// with its stack cleared before the next.
class LoopStepsTest : public test::InterpTest {
 public:
  // Pushers for the values of the tables below.
  using Push = std::function<void(LoopStepsTest*)>;
  static Push Real(double x) {
    return [x](LoopStepsTest* t) { t->PushReal(x); };
  }
  // Makes a 1-by-n real matrix, filled through the pointer the push gives back. An empty vector
  // gives a 1-by-0 matrix and writes nothing.
  static Push Row(std::vector<double> xs) {
    return [xs](LoopStepsTest* t) {
      double* re = nullptr;
      ASSERT_EQ(PushNewMatrix(t->ctx, 1, static_cast<int32_t>(xs.size()), &re, nullptr), 0);
      for (size_t i = 0; i < xs.size(); ++i) re[i] = xs[i];
    };
  }
  static Push Text(std::string s) {
    return [s](LoopStepsTest* t) { t->PushText(s); };
  }
  static Push Integer(int32_t size, bool isUnsigned, int64_t value) {
    return [=](LoopStepsTest* t) {
      void* data = nullptr;
      ASSERT_EQ(PushIntegerArray(t->ctx, 0, nullptr, size, isUnsigned, &data), 0);
      // Copies only the first size bytes of the 64-bit value, which are its low bytes on a
      // little-endian machine: int8 -3 is stored as the single byte 0xFD.
      std::memcpy(data, &value, static_cast<size_t>(size));
    };
  }
  static Push Logical(bool value) {
    return [value](LoopStepsTest* t) { ASSERT_EQ(PushLogicalScalar(t->ctx, value ? 1 : 0), 0); };
  }
  static Push List(std::vector<Push> items) {
    return [items](LoopStepsTest* t) {
      // Items go on in order and the pack then folds that many top values into one list. A List is
      // itself a Push, so lists can be nested.
      for (const Push& p : items) p(t);
      ASSERT_EQ(PackValuesIntoList(t->ctx, static_cast<int32_t>(items.size()), false, nullptr, 0), 0);
    };
  }

  // The value on top as a double (integers and chars by value).
  double Number(int32_t depth = 0) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (IsPlainMatrix(d->flags)) return CellDouble(DataAt(ctx, depth));
    int32_t size = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    EXPECT_EQ(GetIntBlock(ctx, depth, nullptr, nullptr, nullptr, &size, &isUnsigned, &data), 0);
    // Cleared first because the copy below may fill only some of the bytes; uint8 250 then reads
    // as 250 with zeros above it.
    int64_t value = 0;
    std::memcpy(&value, data, static_cast<size_t>(size));
    const int shift = 64 - 8 * size;
    // Sign extension for signed classes. For int8 -3 the byte 0xFD reads as 253; shift is 56, so
    // its top bit moves to bit 63 and the signed shift back gives -3. The left shift is done
    // unsigned because shifting a signed value into its sign bit is not reliably defined. An
    // 8-byte value has shift 0 and stays as it is.
    if (!isUnsigned) value = static_cast<int64_t>(static_cast<uint64_t>(value) << shift) >> shift;
    return static_cast<double>(value);
  }

  // The values a range loop gives for the bounds pushed.
  std::vector<double> RangeValues(const std::vector<Push>& bounds, int* rc = nullptr) {
    for (const Push& p : bounds) p(this);
    std::vector<double> values;
    // Two bounds mean start and end, three mean start, step and end. If packing fails the loop
    // below is skipped and that code is what the caller sees in rc.
    int result = PrepareRange(ctx, static_cast<int32_t>(bounds.size()));
    // The cap keeps a range that does not end from hanging the test. Stopping at the cap leaves
    // result at 0, which a check for kIndexOutOfRange then reports.
    while (result == 0 && values.size() < 1000) {
      result = ForLoopStepRange(ctx);
      if (result != 0) break;
      values.push_back(Number());
      // The step puts its value above the range it reads from, so the value must go before the
      // next step finds the range on top again.
      DropValues(ctx, 0, 1);
    }
    // A loop that ran out gives kIndexOutOfRange here. The packed range is still on the stack
    // then, and dropping it is left to the caller.
    if (rc != nullptr) *rc = result;
    return values;
  }
};

TEST_F(LoopStepsTest, CaseValuesMatchBySwitchRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Push switchValue;
    Push caseValue;
    int expect;
    bool match;
  };
  // The same operands can differ by nesting: 2 against the bare row [1 2 3] matches any element,
  // while the row [1 2] inside a list gives kBadSize. Texts of unequal length and an empty switch
  // value are plain mismatches, not errors.
  const Case cases[] = {
      {"2 in {1,2}", Real(2), List({Real(1), Real(2)}), 0, true},
      {"2 in {1,3}", Real(2), List({Real(1), Real(3)}), 0, false},
      {"2 in {int8(2)}", Real(2), List({Integer(1, false, 2)}), kNotSupported, false},
      {"2 in {[1 2]}", Real(2), List({Row({1, 2})}), kBadSize, false},
      {"2 in {'b'}", Real(2), List({Text("b")}), kWrongType, false},
      {"NaN vs NaN", Real(nan), Real(nan), 0, false},
      {"NaN in {NaN}", Real(nan), List({Real(nan)}), 0, false},
      {"'ab' vs 'ab'", Text("ab"), Text("ab"), 0, true},
      {"'abc' vs 'ab'", Text("abc"), Text("ab"), 0, false},
      {"'ab' in {'x','ab'}", Text("ab"), List({Text("x"), Text("ab")}), 0, true},
      {"'ab' in {1}", Text("ab"), List({Real(1)}), kWrongType, false},
      {"[] vs 1", Row({}), Real(1), 0, false},
      {"2 vs [1 2 3]", Real(2), Row({1, 2, 3}), 0, true},
      {"4 vs [1 2 3]", Real(4), Row({1, 2, 3}), 0, false},
      {"2 vs 'b'", Real(2), Text("b"), kWrongType, false},
      {"[1 2] vs 1", Row({1, 2}), Real(1), kWrongType, false},
      {"int8(2) vs 2", Integer(1, false, 2), Real(2), 0, true},
      {"true vs 1", Logical(true), Real(1), 0, true},
      {"3 vs struct", Real(3), [](LoopStepsTest* t) { ASSERT_EQ(PushEmptyStruct(t->ctx), 0); },
       kWrongType, false},
  };
  for (const Case& c : cases) {
    c.switchValue(this);
    c.caseValue(this);
    const int32_t values = ValueCountAboveBase();
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the check.
    bool match = !c.match;
    EXPECT_EQ(MatchCaseValue(ctx, &match), c.expect) << c.name;
    if (c.expect == 0) {
      EXPECT_EQ(match, c.match) << c.name;
      EXPECT_EQ(ValueCountAboveBase(), values - 1) << c.name;  // the case value is popped
    }
    // Clears whatever is left, since the table does not fix how many values remain after an error.
    DropValues(ctx, 0, ValueCountAboveBase());
  }
}

TEST_F(LoopStepsTest, StringSwitchValueNeverMatchesNumericCase) {
  // A bare numeric case is a mismatch with code 0, unlike the number inside a list above, which
  // gives kWrongType. 97 is the character code of 'a', so a comparison by code could wrongly match
  // the row.
  for (const Push& caseValue : {Real(0), Row({0, 97}), Integer(2, true, 0)}) {
    PushText("abc");
    caseValue(this);
    bool match = true;
    ASSERT_EQ(MatchCaseValue(ctx, &match), 0);
    EXPECT_FALSE(match);
    EXPECT_EQ(ValueCountAboveBase(), 1);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(LoopStepsTest, ColumnLoopsStepThroughMatricesListsAndTypedArrays) {
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 2, 2, &re, nullptr), 0);
  re[0] = 1;  // row by row
  re[1] = 2;
  re[2] = 3;
  re[3] = 4;
  std::vector<std::vector<double>> columns;
  // Each step pushes the next column above the value being looped over, which also keeps the
  // position. The column must be dropped before the next step.
  while (ForLoopStepColumns(ctx) == 0) {
    double* col = nullptr;
    int32_t rows = 0, cols = 0;
    ASSERT_EQ(GetRealMatrix(ctx, 0, &rows, &cols, &col, nullptr), 0);
    // Copies the cells out while the column is still on the stack, because col points into its
    // data.
    columns.emplace_back(col, col + rows);
    DropValues(ctx, 0, 1);
  }
  // The cells were written as rows 1 2 and 3 4, so the columns are {1, 3} and {2, 4}.
  EXPECT_EQ(columns, (std::vector<std::vector<double>>{{1, 3}, {2, 4}}));
  // The end of the loop leaves the looped value in place; the caller removes it.
  DropValues(ctx, 0, 1);

  List({Real(1), Text("a")})(this);
  ASSERT_EQ(ForLoopStepColumns(ctx), 0);
  // A list step gives the content of the element, here a plain number, not a list of one element.
  EXPECT_EQ(Number(), 1.0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(ForLoopStepColumns(ctx), 0);
  std::string text;
  EXPECT_TRUE(test::CharArgText(ctx, 0, &text));
  EXPECT_EQ(text, "a");
  DropValues(ctx, 0, 1);
  EXPECT_EQ(ForLoopStepColumns(ctx), kIndexOutOfRange);
  DropValues(ctx, 0, 1);

  ASSERT_EQ(PushEmptyList(ctx), 0);
  // An empty list ends at its first step with the same code as a list that has run out, so the
  // body never runs.
  EXPECT_EQ(ForLoopStepColumns(ctx), kIndexOutOfRange);
  DropValues(ctx, 0, 1);

  PushText("hi");
  std::string seen;
  while (ForLoopStepColumns(ctx) == 0) {
    std::string c;
    EXPECT_TRUE(test::CharArgText(ctx, 0, &c));
    seen += c;
    DropValues(ctx, 0, 1);
  }
  EXPECT_EQ(seen, "hi");
  DropValues(ctx, 0, 1);

  ASSERT_EQ(PushUndefinedValue(ctx), 0);
  // A value that cannot be looped over is told apart from a finished loop by its own code.
  EXPECT_EQ(ForLoopStepColumns(ctx), kWrongTypeRetry);
}

TEST_F(LoopStepsTest, RangeLoopsGiveTheirValuesAndStopAtTheClassLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Push> bounds;
    std::vector<double> expect;
  };
  // Values are compared exactly. 0:0.1:0.3 has four values although 3 * 0.1 is
  // 0.30000000000000004, slightly past the end: the count allows for rounding. In uint8 250:255
  // the value after 255 would not fit the class, so the loop must end without forming it; uint8
  // 1:int8(-1):0 checks the same at the lower limit.
  const Case cases[] = {
      {"1:3", {Real(1), Real(3)}, {1, 2, 3}},
      {"1:0", {Real(1), Real(0)}, {}},
      {"1:0.5:2", {Real(1), Real(0.5), Real(2)}, {1, 1.5, 2}},
      {"5:-2:0", {Real(5), Real(-2), Real(0)}, {5, 3, 1}},
      {"3:0:1", {Real(3), Real(0), Real(1)}, {}},
      {"0:0.1:0.3", {Real(0), Real(0.1), Real(0.3)}, {0, 0.1, 0.2, 0.30000000000000004}},
      {"0.1:0.1:0.3", {Real(0.1), Real(0.1), Real(0.3)}, {0.1, 0.2, 0.30000000000000004}},
      {"0:0.9999999999999999", {Real(0), Real(0.9999999999999999)}, {0, 1}},
      {"0.5:3", {Real(0.5), Real(3)}, {0.5, 1.5, 2.5}},
      {"1:NaN:3", {Real(1), Real(nan), Real(3)}, {}},
      {"NaN:3", {Real(nan), Real(3)}, {}},
      {"uint8 250:255", {Integer(1, true, 250), Integer(1, true, 255)}, {250, 251, 252, 253, 254, 255}},
      {"int8 125:127", {Integer(1, false, 125), Integer(1, false, 127)}, {125, 126, 127}},
      {"int8 -126:-2:-128", {Integer(1, false, -126), Integer(1, false, -2), Integer(1, false, -128)},
       {-126, -128}},
      {"uint8 10:int8(-3):1", {Integer(1, true, 10), Integer(1, false, -3), Integer(1, true, 1)}, {10, 7, 4, 1}},
      {"uint8 1:int8(-1):0", {Integer(1, true, 1), Integer(1, false, -1), Integer(1, true, 0)}, {1, 0}},
      {"uint16 65534:65535", {Integer(2, true, 65534), Integer(2, true, 65535)}, {65534, 65535}},
      {"int32 2:uint8(1):3", {Integer(4, false, 2), Integer(1, true, 1), Integer(4, false, 3)}, {2, 3}},
  };
  for (const Case& c : cases) {
    int rc = -1;
    EXPECT_EQ(RangeValues(c.bounds, &rc), c.expect) << c.name;
    // Empty ranges end with this code too, so packing them succeeds and it is the first step that
    // finds nothing to give.
    EXPECT_EQ(rc, kIndexOutOfRange) << c.name;
    DropValues(ctx, 0, ValueCountAboveBase());
  }
}

// A range loop ran over start, start + step, ... while the sum stayed below
// the end, so that 0.1:0.1:0.3 ran twice; it now counts as the colon
// operator does, once at entry, and a zero step towards an end beyond the
// start fails as the colon range does.
TEST_F(LoopStepsTest, RangeLoopCountIsTheColonRangeCount) {
  int rc = -1;
  EXPECT_EQ(RangeValues({Real(1), Real(0), Real(3)}, &rc), std::vector<double>{});
  EXPECT_EQ(rc, kObjTooLarge);
  DropValues(ctx, 0, ValueCountAboveBase());
  // Far beyond 2^53 adding 1 changes nothing: the count still ends the loop.
  EXPECT_EQ(RangeValues({Real(1e17), Real(1e17 + 64)}, &rc).size(), 65u);
  // The distance 64 with step 1 gives 64 + 1 = 65 values. Doubles near 1e17 lie 16 apart, so 1e17
  // + 1 rounds back to 1e17 and a test on the running value would not advance. 65 is below the
  // helper's cap, so this code comes from the range itself.
  EXPECT_EQ(rc, kIndexOutOfRange);
  DropValues(ctx, 0, ValueCountAboveBase());
}

TEST_F(LoopStepsTest, Uint8RangeLoopRunsSixTimesInCode) {
  BaseVariables({"ans", "k", "n"});
  CodeBuilder code;
  const int loop = code.NewLabel();
  const int done = code.NewLabel();
  // Variable 2 starts at zero and counts the passes; variable 1 takes each loop value. The step
  // either pushes a value and falls through to the body or jumps to done, where the range is still
  // on the stack and has to be popped before variable 1 is loaded as the result.
  code.Op(kOpPushZero)
      .Op(kOpStoreVar, {2})
      .Op(kOpPushUint8, {250})
      .Op(kOpPushUint8, {255})
      .Op(kOpPrepareRange, {2})
      .Bind(loop)
      .Jump(kOpLoopStepRange, done)
      .Op(kOpStoreVar, {1})
      .Op(kOpLoadVar, {2})
      .Op(kOpPushOne)
      .Op(kOpPlus)
      .Op(kOpStoreVar, {2})
      .Jump(kOpJump, loop)
      .Bind(done)
      .Op(kOpPop)
      .Op(kOpLoadVar, {1})
      .Op(kOpLeaveFrame);
  ASSERT_EQ(RunAtBase(code.Words(), 1), 0);
  // 250 to 255 is six values, and variable 1 keeps the last one after the loop.
  EXPECT_EQ(BaseReal(2), 6.0);
  EXPECT_EQ(Number(), 255.0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kClassNumeric);
}

TEST_F(LoopStepsTest, RangeBoundsThatCannotBePacked) {
  struct Case {
    const char* name;
    std::vector<Push> bounds;
    int expect;
  };
  // The code depends on what is wrong: a text with a list gives kWrongTypeRetry, a 1-by-2 integer
  // array kNonScalarArg and a real row kWrongType.
  const Case cases[] = {
      {"text and number", {Text("a"), List({})}, kWrongTypeRetry},
      {"non-scalar integer", {Integer(1, true, 1), [](LoopStepsTest* t) {
                                int32_t dims[2] = {1, 2};
                                void* data = nullptr;
                                ASSERT_EQ(PushIntegerArray(t->ctx, 2, dims, 1, true, &data), 0);
                                std::memset(data, 0, 2);
                              }},
       kNonScalarArg},
      {"row", {Real(1), Row({1, 2})}, kWrongType},
  };
  for (const Case& c : cases) {
    for (const Push& p : c.bounds) p(this);
    EXPECT_EQ(PrepareRange(ctx, 2), c.expect) << c.name;
    DropValues(ctx, 0, ValueCountAboveBase());
  }
  EXPECT_EQ(PrepareRange(ctx, 4), kIllegal);
}

// A range of two real bounds whose start is not whole takes one more cell
// (its step): with the data stack full it stops for growth with its bounds
// as they came, so that it runs again on them; the bounds were made one
// value before the cell was asked for.
TEST_F(LoopStepsTest, RangeThatFindsNoRoomForItsStepLeavesItsBounds) {
  PushReal(0.5);
  PushReal(3);
  const int32_t top = ctx->descTop;
  const int32_t capacity = ctx->dataCapacity;
  // Leaves a single free cell, so the call has to ask for growth.
  ctx->dataCapacity = ctx->dataUsed + 1;
  EXPECT_EQ(PrepareRange(ctx, 2), kDataOverflow);
  // Restored before the next assertion, which would leave the test on failure, and because the
  // later pushes need the room.
  ctx->dataCapacity = capacity;
  ASSERT_EQ(ctx->descTop, top);
  EXPECT_EQ(ValueCountAboveBase(), 2);
  EXPECT_EQ(Number(1), 0.5);
  EXPECT_EQ(Number(0), 3.0);
  DropValues(ctx, 0, 2);
  // With room again, the same bounds give the whole range.
  EXPECT_EQ(RangeValues({Real(0.5), Real(3)}), (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST_F(LoopStepsTest, FinishRangeGivesTheLastValue) {
  struct Case {
    std::vector<Push> bounds;
    double expect;
  };
  // The last value need not be the end bound: 1:2:10 runs 1, 3, 5, 7, 9 and so gives 9.
  const Case cases[] = {
      {{Real(1), Real(10)}, 10},
      {{Real(1), Real(2), Real(10)}, 9},
      {{Real(1), Real(0.5), Real(2)}, 2},
      {{Integer(1, true, 3), Integer(1, true, 7)}, 7},
  };
  for (const Case& c : cases) {
    for (const Push& p : c.bounds) p(this);
    ASSERT_EQ(PrepareRange(ctx, static_cast<int32_t>(c.bounds.size())), 0);
    // Called straight after packing, without any step, it replaces the packed range by one value.
    ASSERT_EQ(FinishRange(ctx), 0);
    EXPECT_EQ(ValueCountAboveBase(), 1);
    EXPECT_EQ(Number(), c.expect);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(LoopStepsTest, SubsrefArgumentsOfABraceIndexWithAColon) {
  PushReal(0);  // stands for the object
  PushReal(2);  // x{2, :}: the colon has no value
  // The words are the opcode, the number of subscripts and a mask of colons. Bit 1 marks the
  // second subscript, so only the first has a value on the stack.
  const int16_t instruction[] = {kOpIndexBrace, 2, 0b10};
  ASSERT_EQ(BuildSubsrefArgs(ctx, instruction), 0);
  // The object stays below and the subscript value is taken into the new struct, so two values
  // remain.
  ASSERT_EQ(ValueCountAboveBase(), 2);
  EXPECT_TRUE(IsStructArg(ctx, 0));
  const char* name = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), 0);
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "subs");
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "type", -1), 0);
  std::string type;
  EXPECT_TRUE(test::CharArgText(ctx, 0, &type));
  EXPECT_EQ(type, "{}");
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "subs", -1), 0);
  // List elements are numbered from 1 here: element 1 is the 2 from the stack and element 2 is the
  // colon, written in as text.
  ASSERT_EQ(PushListElement(ctx, 0, 1), 0);
  EXPECT_EQ(Number(), 2.0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushListElement(ctx, 0, 2), 0);
  std::string colon;
  EXPECT_TRUE(test::CharArgText(ctx, 0, &colon));
  EXPECT_EQ(colon, ":");
  // Bits 0 and 2 mark colons, so of three subscripts only the middle one has a stack value: 3 - 2
  // = 1.
  EXPECT_EQ(CountStackSubscripts(3, 0b101), 1);
}

}  // namespace
}  // namespace qel
