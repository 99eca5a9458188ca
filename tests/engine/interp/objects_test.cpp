// Objects and classes: parent parts, class names and precedence records.
#include "engine/interp/objects.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Checks how objects are built from a structure, a class name and parents, and how classes are
// named and ranked. The tests drive the handlers directly: arguments are pushed on the value stack
// in call order, deepest first, and the result or error code is read back. MakeObject leaves its
// object on the stack, so a later call can take earlier objects as parents; TopClassName reads the
// top value, and PrecedenceRecords counts declarations among the function records.
class ObjectsTest : public InterpTest {
 protected:
  // Makes an object of `className` from the structure {field: value} and
  // the parents on top (the first deepest).
  void MakeObject(const char* className, const char* field, double value, int32_t parents) {
    PushReal(value);
    ASSERT_EQ(PackValuesIntoList(ctx, 1, false, field, -1), 0);
    RollValues(ctx, parents + 1, parents);  // the structure below the parents
    PushText(className);
    RollValues(ctx, parents + 1, parents);  // the name after the structure
    // The stack now reads structure, name, parents from the deepest up; with two parents the call
    // takes 4 arguments. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(ClassHandler(ctx, 0, parents + 2, 1), 0);
  }
  std::string TopClassName() {
    const char* name = nullptr;
    int32_t length = 0;
    if (!GetValueClassName(ctx, &name, &length)) return "(none)";
    return std::string(name, static_cast<size_t>(length));
  }
  int32_t PrecedenceRecords() {
    int32_t n = 0;
    // Starts at 1, so record 0 is not looked at.
    for (int32_t i = 1; i < ctx->recordsUsed; ++i) {
      n += IsPrecedenceRecord(*FunctionRecordAt(ctx, i));
    }
    return n;
  }
};

TEST_F(ObjectsTest, ParentPartsComeFirstInArgumentOrderAndNest) {
  MakeObject("G", "g", 1, 0);      // grandparent
  MakeObject("P1", "p", 2, 1);     // P1 with parent G
  MakeObject("P2", "q", 3, 0);
  MakeObject("C", "c", 4, 2);      // C with parents P1, P2
  EXPECT_EQ(TopClassName(), "C");
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  const Cell* data = DataAt(ctx, 0);
  const auto* first = reinterpret_cast<const ListElementHeader*>(data);
  EXPECT_EQ(first->key, Symbol("P1"));
  EXPECT_EQ(first->extra, Symbol("P1"));

  struct Case {
    const char* wanted;
    int code;
    double fieldValue;  // the first field of the part found
  };
  for (const Case c : {Case{"C", 0, 0}, Case{"P1", 0, 0}, Case{"P2", 0, 3}, Case{"G", 0, 1},
                       Case{"Z", kUndefField, 0}}) {
    int32_t offset = -1;
    int32_t cells = -1;
    const int rc =
        FindAncestorObjectPart(ctx, data, d->cells, d->extra, Symbol(c.wanted), &offset, &cells);
    EXPECT_EQ(rc, c.code) << c.wanted;
    // A fieldValue of 0 means the field is not checked: the parts of C and P1 open with a nested
    // parent part, not with a number.
    if (rc != 0 || c.fieldValue == 0) continue;
    // offset is where the part starts; the header of its first field is skipped to reach the
    // number.
    EXPECT_EQ(CellDouble(data + offset + kListRecordHeaderCells), c.fieldValue) << c.wanted;
  }
  int32_t offset = 0;
  int32_t cells = 0;
  // With 0 in place of the object's class symbol the search fails, although G is there.
  EXPECT_EQ(FindAncestorObjectPart(ctx, data, d->cells, 0, Symbol("G"), &offset, &cells),
            kWrongType);
}

TEST_F(ObjectsTest, ADuplicateParentIsRefused) {
  MakeObject("P", "p", 1, 0);
  ASSERT_EQ(CopyValuesToTop(ctx, 0, 1), 0);
  PushReal(0);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "c", -1), 0);
  // P, P, structure becomes structure, P, P; the second roll puts the name above the structure, so
  // the call sees the same parent twice.
  RollValues(ctx, 3, 2);
  PushText("C");
  RollValues(ctx, 3, 2);
  EXPECT_EQ(ClassHandler(ctx, 0, 4, 1), kUndefField);
}

TEST_F(ObjectsTest, ParentsMustBeObjects) {
  PushReal(1);  // not an object
  PushReal(0);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "c", -1), 0);
  RollValues(ctx, 2, 1);
  PushText("C");
  RollValues(ctx, 2, 1);
  EXPECT_EQ(ClassHandler(ctx, 0, 3, 1), kNonObjectArg);
}

TEST_F(ObjectsTest, ClassNamesOfValues) {
  PushReal(1);
  EXPECT_EQ(TopClassName(), "double");
  PushText("ab");
  EXPECT_EQ(TopClassName(), "char");
  ASSERT_EQ(PushLogicalScalar(ctx, 1), 0);
  EXPECT_EQ(TopClassName(), "logical");
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 0, nullptr, 2, true, &data), 0);
  EXPECT_EQ(TopClassName(), "uint16");
  ASSERT_EQ(PushEmptyList(ctx), 0);
  EXPECT_EQ(TopClassName(), "list");
  // Turns the empty list on top into a value sequence, a kind that has no class name.
  DescriptorAt(ctx, 0)->extra = kListSequence;
  EXPECT_EQ(TopClassName(), "(none)");
  ASSERT_EQ(ClassHandler(ctx, 0, 1, 1), 0);  // a value sequence: "???"
  std::string text;
  ASSERT_TRUE(CharArgText(ctx, 0, &text));
  EXPECT_EQ(text, "???");
}

TEST_F(ObjectsTest, PrecedenceIsDeclaredOnceAndOnlyInMethods) {
  PushText("B");
  EXPECT_EQ(ClassPrecedenceHandler(ctx, 1, 1, 0), kNotInMethod);
  DropValues(ctx, 0, 1);
  const int32_t a = Symbol("A");
  // The frame's method class is the one whose precedence the calls below declare.
  ASSERT_EQ(EnterFunctionFrame(ctx, {.methodClass = a, .outputs = 0}), 0);
  PushText("B");
  PushText("C");
  ASSERT_EQ(ClassPrecedenceHandler(ctx, 1, 2, 0), 0);
  // Two names declared in one call share one record, and the repeat below adds none.
  EXPECT_EQ(PrecedenceRecords(), 1);
  PushText("B");
  PushText("C");
  ASSERT_EQ(ClassPrecedenceHandler(ctx, 1, 2, 0), 0);
  EXPECT_EQ(PrecedenceRecords(), 1);
  EXPECT_TRUE(ClassTakesPrecedence(ctx, a, Symbol("C")));
  EXPECT_FALSE(ClassTakesPrecedence(ctx, Symbol("B"), a));
  PushText("D");
  ASSERT_EQ(ClassPrecedenceHandler(ctx, 0, 1, 0), 0);  // inferiorto
  EXPECT_EQ(PrecedenceRecords(), 2);
  EXPECT_TRUE(ClassTakesPrecedence(ctx, Symbol("D"), a));
  PushReal(1);
  EXPECT_EQ(ClassPrecedenceHandler(ctx, 1, 1, 0), kWrongType);
}

TEST_F(ObjectsTest, MethodsListingReturnsTheCodeOfAFailedWriteNotSuccess) {
  EngineServices failing = *ctx->services;
  failing.fdWrite = service_stubs::NoFdWrite;
  const EngineServices* saved = ctx->services;
  PushText("Nothing");
  const int32_t top = ctx->descTop;
  ctx->services = &failing;
  const int rc = MethodsHandler(ctx, 0, 1, 0);
  // Restored before the checks, as failing is a local that ctx must not keep pointing to.
  ctx->services = saved;
  EXPECT_EQ(rc, kNotSupported);
  EXPECT_EQ(ctx->descTop, top);  // the argument stays
  Captured().Clear();
  EXPECT_EQ(MethodsHandler(ctx, 0, 1, 0), 0);
  EXPECT_EQ(Captured().Of(1), "No method for class Nothing\n");
}

}  // namespace
}  // namespace qel::test
