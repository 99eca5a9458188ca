// Tests of variable slots: loading and storing, globals and persistents
// shared through their records, isdefined, and clear.
#include "engine/interp/variable_slots.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::CodeBuilder;
using test::InstallFunction;

// Runs the slot operations against real frames: the base frame's named variables for plain loads,
// stores and clears, and frames of installed functions for globals and persistents. Values travel
// over the value stack, so the tests check the stack count as well as the slot after each refusal.
// A global or persistent lives in a function-table record; a frame's slot reaches it only after
// DeclareGlobalVar has bound the two, which has to be done again on each entry.
class VariableSlotsTest : public test::InterpTest {
 public:
  // A global (key -1) or persistent (key = function record) variable record.
  int32_t GlobalRecord(const char* name, int32_t key) {
    // The record is appended without a variable block, so it holds no value until a frame declares
    // it.
    const int32_t index = ctx->recordsUsed++;
    *FunctionRecordAt(ctx, index) = GlobalVarRecord(Symbol(name), kNoVariableBlock, key);
    return index;
  }
  // Enters a frame of function `record` (no inputs).
  void Enter(int32_t record) {
    const int16_t* block = ctx->codeBase + FunctionCodeOffset(*FunctionRecordAt(ctx, record));
    ASSERT_EQ(EnterFunctionFrame(ctx, {.block = block, .outputs = 0}), 0);
  }
  // The test pushes a logical and the pop removes it, so the stack is as before.
  bool Defined(int32_t slot) {
    EXPECT_EQ(IsVarSlotDefined(ctx, slot), 0);
    bool value = false;
    EXPECT_EQ(PopBoolScalar(ctx, &value), 0);
    return value;
  }
};

TEST_F(VariableSlotsTest, LoadsStoresAndTests) {
  BaseVariables({"ans", "x"});
  EXPECT_FALSE(Defined(1));
  EXPECT_EQ(LoadVarSlot(ctx, 1), kUndefVar);
  EXPECT_EQ(PendingErrorText(), "Undefined variable 'x'");
  PushReal(4);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  EXPECT_TRUE(Defined(1));
  ASSERT_EQ(LoadVarSlot(ctx, 1), 0);
  EXPECT_EQ(TopReal(), 4.0);
  DropValues(ctx, 0, 1);
  // The undefined value leaves the variable; a value sequence cannot be stored.
  ASSERT_EQ(PushUndefinedValue(ctx), 0);
  // Storing the undefined value still consumes it, though x keeps its 4.
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  EXPECT_EQ(BaseReal(1), 4.0);
  EXPECT_EQ(ValueCountAboveBase(), 0);
  ASSERT_EQ(PushEmptyList(ctx), 0);
  DescriptorAt(ctx, 0)->extra = kListSequence;
  // The refused sequence stays on the stack, hence the drop that follows.
  EXPECT_EQ(StoreVarSlot(ctx, 1), kFreeListAssignment);
  DropValues(ctx, 0, 1);
  // Slots beyond the frame's variables are refused.
  EXPECT_EQ(LoadVarSlot(ctx, 5), kIllegal);
  PushReal(1);
  EXPECT_EQ(StoreVarSlot(ctx, -1), kIllegal);
  DropValues(ctx, 0, 1);
  // Increments work in place on plain doubles only.
  ASSERT_EQ(AddToVariable(ctx, 1, -1.0), 0);
  EXPECT_EQ(BaseReal(1), 3.0);
  PushText("t");
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  EXPECT_EQ(AddToVariable(ctx, 1, 1.0), kWrongVarType);
}

TEST_F(VariableSlotsTest, StoreWithoutVariableMemoryKeepsValueAndSlot) {
  BaseVariables({"ans", "x"});
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  std::vector<int32_t> fillers;
  // Fills variable memory completely: each refusal halves the request, from 65536 down to 1, so
  // that even the smallest gaps are taken before the loop ends.
  for (int32_t size = 1 << 16; size > 0;) {
    int32_t index = 0;
    if (AllocVariableBlock(ctx, size, &index) == 0) {
      fillers.push_back(index);
    } else {
      size /= 2;
    }
  }
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 1, 3, &re, nullptr), 0);
  // Three elements do not fit the block that holds the scalar, so a new one is needed. Its
  // allocation must fail before the old block is given up, or x would lose its 1.
  EXPECT_EQ(StoreVarSlot(ctx, 1), kVarOverflow);
  EXPECT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(BaseReal(1), 1.0);
  for (int32_t index : fillers) FreeVariableBlock(ctx, index);
  EXPECT_EQ(StoreVarSlot(ctx, 1), 0);
}

TEST_F(VariableSlotsTest, GlobalsAreSharedAndPersistentsBelongToTheirFunction) {
  // Both functions name the same two slots, G and P; only the key given at declaration tells f's P
  // from g's.
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"G", "P"}, {}, 0).Words());
  const int32_t g = InstallFunction(ctx, "g", CodeBuilder().Header(0, {"G", "P"}, {}, 0).Words());
  GlobalRecord("G", -1);
  GlobalRecord("P", f);
  GlobalRecord("P", g);

  Enter(f);
  ASSERT_EQ(DeclareGlobalVar(ctx, 0, -1), 0);
  ASSERT_EQ(DeclareGlobalVar(ctx, 1, f), 0);
  // A new global starts as the empty matrix.
  ASSERT_EQ(LoadVarSlot(ctx, 0), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  DropValues(ctx, 0, 1);
  PushReal(5);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  PushReal(6);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  // Ends f's frame; 5 and 6 must outlive it in their records.
  UnwindFrames(ctx, 0);

  Enter(f);
  ASSERT_EQ(DeclareGlobalVar(ctx, 0, -1), 0);
  ASSERT_EQ(DeclareGlobalVar(ctx, 1, f), 0);
  // g runs while f's frame holds its bindings.
  const int32_t gFrame = ctx->descTop;
  Enter(g);
  ASSERT_EQ(DeclareGlobalVar(ctx, 0, -1), 0);
  ASSERT_EQ(DeclareGlobalVar(ctx, 1, g), 0);
  ASSERT_EQ(LoadVarSlot(ctx, 0), 0);
  EXPECT_EQ(TopReal(), 5.0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(LoadVarSlot(ctx, 1), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);  // g's own persistent
  DropValues(ctx, 0, 1);
  // Clearing the slot clears the global for every function.
  ClearVarSlot(ctx, 0);
  UnwindFrames(ctx, gFrame);
  // Back in f, slot 0 is bound to the same record and sees the clear made in g, while f's own
  // persistent still holds 6.
  EXPECT_EQ(LoadVarSlot(ctx, 0), kUndefVar);
  EXPECT_FALSE(Defined(0));
  ASSERT_EQ(LoadVarSlot(ctx, 1), 0);
  EXPECT_EQ(TopReal(), 6.0);
  DropValues(ctx, 0, 1);
  // A name without a record cannot be bound; the slot is left undefined.
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  EXPECT_EQ(DeclareGlobalVar(ctx, 1, 12345), kIllegal);
  EXPECT_FALSE(Defined(1));
}

TEST_F(VariableSlotsTest, ClearWithLongerNameLeavesThe32CharacterVariable) {
  const std::string name32 = "abcdefghijklmnopqrstuvwxyz012345";
  ASSERT_EQ(name32.size(), 32u);
  BaseVariables({"ans", name32, "b"});
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 2), 0);
  // The first 32 characters equal the variable's name, so a comparison cut off at that length
  // would wrongly clear it. Names that match nothing are skipped without an error.
  PushText(name32 + "_and_more");
  PushText("unknown");
  ASSERT_EQ(ClearVariables(ctx, 2), 0);
  EXPECT_EQ(ValueCountAboveBase(), 0);
  EXPECT_EQ(BaseReal(1), 1.0);
  // The opposite case: a 31-character prefix must not match either.
  PushText(name32.substr(0, 31));
  ASSERT_EQ(ClearVariables(ctx, 1), 0);
  EXPECT_EQ(BaseReal(1), 1.0);
  PushText(name32);
  ASSERT_EQ(ClearVariables(ctx, 1), 0);
  // BaseReal gives NaN for a cleared variable.
  EXPECT_TRUE(std::isnan(BaseReal(1)));
  EXPECT_EQ(BaseReal(2), 2.0);
}

TEST_F(VariableSlotsTest, ClearChecksItsArgumentsAndContext) {
  BaseVariables({"ans", "x", "y"});
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 2), 0);
  PushText("x");
  PushReal(3);
  // Argument types are checked before anything is cleared: x is named first and is valid, yet it
  // keeps its 1 because the second argument is a number.
  EXPECT_EQ(ClearVariables(ctx, 2), kWrongType);
  EXPECT_EQ(ValueCountAboveBase(), 2);
  EXPECT_EQ(BaseReal(1), 1.0);
  DropValues(ctx, 0, 2);
  // Without arguments, every variable of the frame is cleared.
  ASSERT_EQ(ClearVariables(ctx, 0), 0);
  EXPECT_TRUE(std::isnan(BaseReal(1)));
  EXPECT_TRUE(std::isnan(BaseReal(2)));

  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a"}, {}, 0).Words());
  Enter(f);
  PushText("-f");
  // The same built-in refuses this option while a function's frame is running.
  EXPECT_EQ(ClearVariables(ctx, 1), kBadContext);
}

}  // namespace
}  // namespace qel
