// Tests of field access: reading fields of structures, structure arrays and
// objects, computed names, and moving a reference down into fields that are
// created on the way.
#include "engine/interp/field_access.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/interp/variable_slots.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

// The helpers push structures, structure arrays and references in the form in which the
// instructions leave them, so that AccessField can be called directly. The structure array and the
// reference are written cell by cell, because the test needs their exact layout.
class FieldAccessTest : public test::InterpTest {
 public:
  // {a: 1, b: 'x'}
  void PushStructAB() {
    // AppendStructField takes the value on top and adds it to the structure below, so the empty
    // structure has to be pushed before its first value.
    ASSERT_EQ(PushEmptyStruct(ctx), 0);
    PushReal(1);
    ASSERT_EQ(AppendStructField(ctx, Symbol("a")), 0);
    PushText("x");
    ASSERT_EQ(AppendStructField(ctx, Symbol("b")), 0);
  }
  // A 1 x n structure array whose elements have the one field `a` = i + 1.
  void PushStructArray(int32_t n) {
    const int32_t key = Symbol("a");
    // Each element takes three cells, two for the header and one for the number. The dimension
    // record comes once, in front of all elements.
    const int32_t cells = DimensionRecordCells(2) + 3 * n;
    Cell* data = nullptr;
    ASSERT_EQ(PushRawValue(ctx, kKindList, cells, kListStructArray, &data), 0);
    auto* dim = reinterpret_cast<ListElementHeader*>(data);
    *dim = ListElementHeader{kKindTypedBlock, DimensionRecordCells(2) - 2, kClassNumeric, 0};
    // The payload begins after the two header cells, which the size in the header does not count.
    // Its last two words give the size of the array, 1 and n.
    auto* words = reinterpret_cast<int32_t*>(data + 2);
    words[0] = kInt32;
    words[1] = 2;
    words[2] = 1;
    words[3] = 2;
    words[4] = 1;
    words[5] = n;
    Cell* at = data + DimensionRecordCells(2);
    for (int32_t i = 0; i < n; ++i, at += 3) {
      *reinterpret_cast<ListElementHeader*>(at) = ListElementHeader{0, 1, 1, key};
      SetCellDouble(at + 2, i + 1.0);
    }
  }
  // A reference to base slot `slot` as the variable-reference instructions
  // make it, with the create flag.
  void PushReference(int32_t slot) {
    // Slots follow the frame header in the descriptor stack, so slot 1 is at kFrameHeaderWords +
    // 1.
    const int32_t position = kFrameHeaderWords + slot;
    Cell* data = nullptr;
    ASSERT_EQ(PushRawValue(ctx, kKindVariableRef, 4, 0, &data), 0);
    auto* ref = reinterpret_cast<VariableReferenceRecord*>(data);
    *ref = VariableReferenceRecord{1, kReferenceToSlot, position, ctx->descBase[position], 0, 0, slot, 0};
  }
  // The pointer leads into the value on top of the stack, so writing through it changes the
  // reference itself.
  VariableReferenceRecord* TopReference() {
    return reinterpret_cast<VariableReferenceRecord*>(DataAt(ctx, 0));
  }
  std::string Text(int32_t depth = 0) {
    std::string text;
    EXPECT_TRUE(test::CharArgText(ctx, depth, &text));
    return text;
  }
};

// A successful read replaces the structure by the field's value, while a failed one leaves the
// structure in place and names the field in the pending text.
TEST_F(FieldAccessTest, ReadsAFieldOfAStructure) {
  PushStructAB();
  ASSERT_EQ(AccessField(ctx, Symbol("b"), 0), 0);
  EXPECT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(Text(), "x");
  DropValues(ctx, 0, 1);
  PushStructAB();
  EXPECT_EQ(AccessField(ctx, Symbol("zz"), 0), kUndefField);
  EXPECT_EQ(PendingErrorText(), "Undefined structure field 'zz'");
  EXPECT_EQ(ValueCountAboveBase(), 1);  // operands stay for the fallback
}

TEST_F(FieldAccessTest, ReadsAFieldOfEveryElementOfAStructureArray) {
  PushStructArray(3);
  ASSERT_EQ(AccessField(ctx, Symbol("a"), 0), 0);
  ASSERT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListSequence);
  int32_t count = 0;
  ASSERT_EQ(ExpandTopList(ctx, &count), 0);
  ASSERT_EQ(count, 3);
  // Expanding leaves the last element on top: depth 0 holds 3 and depth 2 holds 1.
  EXPECT_EQ(TopReal(0), 3.0);
  EXPECT_EQ(TopReal(2), 1.0);
  DropValues(ctx, 0, 3);
  PushStructArray(0);
  // An array without elements has no record that could name a field, so the read fails and does
  // not give an empty sequence.
  EXPECT_EQ(AccessField(ctx, Symbol("a"), 0), kUndefField);
}

TEST_F(FieldAccessTest, ValuesWithoutFieldsAndObjectsOutsideTheirMethods) {
  PushReal(1);
  EXPECT_EQ(AccessField(ctx, Symbol("a"), 0), kWrongTypeRetry);
  ASSERT_EQ(PushEmptyList(ctx), 0);
  EXPECT_EQ(AccessField(ctx, Symbol("a"), 0), kWrongTypeRetry);
  // Both failed reads left their operand on the stack, so the number and the empty list are
  // dropped together.
  DropValues(ctx, 0, 2);
  // An object: a structure whose extra word is its class symbol.
  PushStructAB();
  const int32_t klass = Symbol("Point");
  DescriptorAt(ctx, 0)->extra = klass;
  // The third argument is the class whose method is running. With 0, or with another class, the
  // fields stay closed even though the field exists; only the object's own class opens them.
  EXPECT_EQ(AccessField(ctx, Symbol("a"), 0), kInvalidFieldAccess);
  EXPECT_EQ(AccessField(ctx, Symbol("a"), Symbol("Other")), kInvalidFieldAccess);
  ASSERT_EQ(AccessField(ctx, Symbol("a"), klass), 0);
  EXPECT_EQ(TopReal(), 1.0);
}

TEST_F(FieldAccessTest, ComputedFieldNames) {
  PushStructAB();
  PushText("a");
  ASSERT_EQ(AccessDynamicField(ctx, 0), 0);
  EXPECT_EQ(ValueCountAboveBase(), 1);
  EXPECT_EQ(TopReal(), 1.0);
  DropValues(ctx, 0, 1);
  PushStructAB();
  // The name has 33 characters. The failure must leave both operands, the structure and the name,
  // as they were.
  PushText(std::string(33, 'n'));
  EXPECT_EQ(AccessDynamicField(ctx, 0), kNameTooLong);
  EXPECT_EQ(ValueCountAboveBase(), 2);
  EXPECT_EQ(Text(), std::string(33, 'n'));
  DropValues(ctx, 0, 1);
  PushReal(3);
  EXPECT_EQ(AccessDynamicField(ctx, 0), kWrongTypeRetry);
}

// Fields a, b and c do not exist at first, and each access through the reference creates one
// inside the other. The sizes of the enclosing records have to follow, both here and when the
// innermost value grows later.
TEST_F(FieldAccessTest, NestedAssignmentCreatesTheStructuresOnTheWay) {
  BaseVariables({"ans", "s"});
  // s starts as the placeholder a reference instruction creates.
  ASSERT_EQ(PushEmptyList(ctx), 0);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  PushReference(1);
  TopReference()->retypable = 1;
  // Each access turns the reference into one to the new field, so the next name is looked up one
  // level deeper. The retypable mark has to survive all three steps.
  for (const char* field : {"a", "b", "c"}) ASSERT_EQ(AccessField(ctx, Symbol(field), 0), 0) << field;
  EXPECT_EQ(TopReference()->retypable, 1);
  DropValues(ctx, 0, 1);
  // s = struct(a = struct(b = struct(c = {}))): every record encloses the next.
  ASSERT_EQ(LoadVarSlot(ctx, 1), 0);
  EXPECT_TRUE(IsStructArg(ctx, 0));
  // A record's size leaves out its own two header cells. The empty c has 0 cells and takes 2 in b,
  // which takes 4 in a, which takes 6 in s.
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 6);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "a", -1), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 4);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "b", -1), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 2);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "c", -1), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  DropValues(ctx, 0, 4);

  // Growing the innermost field by 5 cells grows every record around it.
  int32_t* slot = ctx->descBase + kFrameHeaderWords + 1;
  PushReference(1);
  ASSERT_EQ(AccessField(ctx, Symbol("a"), 0), 0);
  ASSERT_EQ(AccessField(ctx, Symbol("b"), 0), 0);
  ASSERT_EQ(AccessField(ctx, Symbol("c"), 0), 0);
  // The offset is counted from the start of the variable's block, so it still fits after the
  // insertion, even if the block has moved. For the same reason the block is read again through
  // `slot` below.
  const int32_t offset = TopReference()->cellOffset;
  Cell* at = nullptr;
  ASSERT_EQ(InsertCellsInVarBlock(ctx, slot, offset, 5, &at), 0);
  const auto* s = reinterpret_cast<const ListElementHeader*>(ctx->varBase + *slot);
  // The five new cells are added at each level: s goes from 6 to 11, a from 4 to 9 and c from 0 to
  // 5.
  EXPECT_EQ(s->cells, 11);
  const auto* a = reinterpret_cast<const ListElementHeader*>(ListRecordData(const_cast<ListElementHeader*>(s)));
  EXPECT_EQ(a->cells, 9);
  EXPECT_EQ(reinterpret_cast<const ListElementHeader*>(ctx->varBase + *slot + offset)->cells, 5);
}

TEST_F(FieldAccessTest, FieldOfANonStructureVariableNamesBoth) {
  BaseVariables({"ans", "s"});
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  PushReference(1);
  EXPECT_EQ(AccessField(ctx, Symbol("f"), 0), kWrongVarTypeField);
  EXPECT_EQ(PendingErrorText(), "Attempt to access field 'f' of non-struct variable 's'");
}

}  // namespace
}  // namespace qel
