// Indexed assignment and element references on the stored values in
// variable memory: each case works on one variable between neighbours, and
// afterwards every neighbour must read back byte for byte and the block
// list of variable memory must still tile the region.
#include "engine/interp/indexed_assignment.h"

#include <bit>
#include <functional>

#include "engine/interp/element_references.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_read.h"
#include "engine/value/subscripts.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// Each test changes the variable in slot 3, while the variables around it serve as witnesses.
// MakeNeighbours has to run first, as it takes the snapshots that ExpectMemoryIntact compares
// with. The short step helpers then put a statement together from a value, a reference and
// subscripts.
class IndexedAssignmentTest : public InterpTest {
 protected:
  static constexpr int32_t kTarget = 3;
  static constexpr int32_t kSlotCount = 7;

  // The base class has to set up the context before variables can be declared in it. The position
  // of a name in the list is its slot number, so "target" must stay at index kTarget.
  void SetUp() override {
    InterpTest::SetUp();
    BaseVariables({"ans", "n1", "n2", "target", "n3", "n4", "n5"});
  }

  void Store(int32_t slot) { ASSERT_EQ(StoreVarSlot(ctx, slot), kOk); }

  // {1, [1 2], 'ab'}
  void PushSampleList() {
    PushReal(1);
    double* re = nullptr;
    const int32_t dims[2] = {1, 2};
    ASSERT_EQ(PushNdDoubleArray(ctx, 2, dims, &re, nullptr), kOk);
    re[0] = 1;
    re[1] = 2;
    PushText("ab");
    ASSERT_EQ(PackValuesIntoList(ctx, 3, false, nullptr, 0), kOk);
  }
  void PushRow(int32_t n, double first) {
    double* re = nullptr;
    const int32_t dims[2] = {1, n};
    ASSERT_EQ(PushNdDoubleArray(ctx, 2, dims, &re, nullptr), kOk);
    for (int32_t i = 0; i < n; ++i) re[i] = first + i;
  }

  // Neighbours allocated around the target, so that its block has
  // neighbours on both sides.
  void MakeNeighbours() {
    PushRow(3, 10);
    Store(1);
    PushSampleList();
    Store(2);
    // The target gets a value in its turn, so that its block lies between those of slots 2 and 4.
    PushReal(0);
    Store(kTarget);
    PushText("neighbour");
    Store(4);
    PushSampleList();
    PushSampleList();
    ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kOk);
    Store(5);
    PushRow(1, 99);
    Store(6);
    // The snapshots are taken after the last store, once no neighbour changes any more. Slot 0 is
    // not used and has none.
    for (int32_t slot = 1; slot < kSlotCount; ++slot) {
      if (slot != kTarget) snapshots[slot] = Snapshot(slot);
    }
  }

  // The record and data of a variable.
  std::vector<Cell> Snapshot(int32_t slot) {
    const int32_t block = ResolveSlotBlock(ctx, ctx->descBase[kFrameHeaderWords + slot]);
    // A slot without a stored block gives an empty snapshot, which still compares correctly with
    // another one.
    if (block <= 0) return {};
    const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + block);
    // The 2 is for the record's header cells, which its size does not include. The cells are
    // copied, so later changes in variable memory do not reach the snapshot.
    return std::vector<Cell>(ctx->varBase + block, ctx->varBase + block + 2 + record->cells);
  }

  // Records inside `cells` cells tile them exactly, recursively for lists.
  bool RecordsTile(const Cell* data, int64_t cells) {
    int64_t at = 0;
    while (at < cells) {
      const auto* r = reinterpret_cast<const ListElementHeader*>(data + at);
      // A negative size or one that reaches past the end is refused before anything is read from
      // it. This also makes sure that the loop moves forward by at least two cells each time.
      if (r->cells < 0 || at + 2 + r->cells > cells) return false;
      if (IsListKind(r->flags) && !RecordsTile(data + at + 2, r->cells)) return false;
      at += 2 + r->cells;
    }
    return at == cells;
  }

  // Three things are checked: the neighbours are unchanged, the block headers lead from the start
  // of variable memory exactly to its end, and each record fits into its block. The label tells
  // which statement did the damage.
  void ExpectMemoryIntact(const std::string& label) {
    for (int32_t slot = 1; slot < kSlotCount; ++slot) {
      if (slot == kTarget) continue;
      EXPECT_EQ(Snapshot(slot), snapshots[slot]) << label << ": slot " << slot;
    }
    // The block list covers the region exactly.
    int64_t i = 0;
    while (i < ctx->varSize) {
      const uint32_t h = *reinterpret_cast<const uint32_t*>(ctx->varBase + i);
      // The size in a block header does not count the header cell itself, hence the 1. A damaged
      // header makes the walk end somewhere other than at varSize.
      i += (h & kBlockSizeMask) + 1;
    }
    EXPECT_EQ(i, ctx->varSize) << label;
    // Every variable's record fits its block and its records tile it.
    for (int32_t slot = 1; slot < kSlotCount; ++slot) {
      const int32_t block = ResolveSlotBlock(ctx, ctx->descBase[kFrameHeaderWords + slot]);
      if (block <= 0) continue;
      const uint32_t h = *VariableBlockHeader(ctx, block);
      EXPECT_NE(h & kBlockInUse, 0u) << label << ": slot " << slot;
      const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + block);
      // A block may have more room than its record needs, so only the upper bound is checked, with
      // the record's two header cells included.
      EXPECT_LE(int64_t{record->cells} + 2, int64_t{h & kBlockSizeMask}) << label;
      if (IsListKind(record->flags)) {
        EXPECT_TRUE(RecordsTile(ctx->varBase + block + 2, record->cells)) << label;
      }
    }
  }

  // Steps of a statement, called in the order the compiled code would.
  void Ref(int32_t slot = kTarget) { ASSERT_EQ(PushVariableReference(ctx, slot, true, kUndefVar), kOk); }
  // This adds one brace subscript to the reference on top and leaves a reference to the element,
  // so calls can follow each other for x{3}{2}.
  void Brace(double p) {
    PushReal(p);
    ASSERT_EQ(AccessIndexedElement(ctx, false, 1, 0, 0), kOk);
  }
  int Assign(std::initializer_list<double> positions, uint32_t colons = 0) {
    for (double p : positions) PushReal(p);
    // Each set bit in `colons` is a subscript for which no value is pushed, so it has to be added
    // to the number of positions.
    const int32_t n = static_cast<int32_t>(positions.size()) + std::popcount(colons);
    return AssignIndexedVariable(ctx, n, colons);
  }
  // The target read back as a value on top.
  void LoadTarget() { ASSERT_EQ(LoadVarSlot(ctx, kTarget), kOk); }

  std::vector<Cell> snapshots[kSlotCount];
};

TEST_F(IndexedAssignmentTest, RecordSurgeryKeepsNeighboursIntact) {
  // Each case is one statement, split into the value the target starts with, the steps of the
  // statement and a check of the result.
  struct Case {
    const char* label;
    std::function<void()> prepare;  // pushes the target's value, or nothing to leave it unset
    std::function<void()> run;      // the statement
    std::function<void()> check;    // of the target
  };
  // In each `run` the value to store is pushed first, then the reference, then the subscripts. The
  // assignment expects its operands in this order.
  const Case cases[] = {
      {"x{2}(5) = 7 grows a nested element",
       [&] { PushSampleList(); },
       [&] {
         PushReal(7);
         Ref();
         Brace(2);
         ASSERT_EQ(Assign({5}), kOk);
       },
       [&] {
         LoadTarget();
         ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
         int32_t count = 0;
         ASSERT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, &count), kOk);
         // Element 2 was [1 2], and storing at position 5 stretches it to five elements inside the
         // list.
         EXPECT_EQ(count, 5);
         DropValues(ctx, 0, 2);
       }},
      {"x{2}(1) = [] shrinks a nested element",
       [&] { PushSampleList(); },
       [&] {
         ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
         Ref();
         Brace(2);
         ASSERT_EQ(Assign({1}), kOk);
       },
       [&] {
         LoadTarget();
         ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
         // Removing the first element of [1 2] leaves the single number 2.
         EXPECT_EQ(TopReal(), 2);
         DropValues(ctx, 0, 2);
       }},
      {"x{7} = 'abc' grows the list",
       [&] { PushSampleList(); },
       [&] {
         PushText("abc");
         Ref();
         Brace(7);
         ASSERT_EQ(StoreThroughReference(ctx), kOk);
       },
       [&] {
         LoadTarget();
         int32_t count = 0;
         ASSERT_EQ(GetListElements(ctx, 0, &count, nullptr), kOk);
         EXPECT_EQ(count, 7);
         DropValues(ctx, 0, 1);
       }},
      {"x(2) = [] deletes a list element",
       [&] { PushSampleList(); },
       [&] {
         ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
         Ref();
         ASSERT_EQ(Assign({2}), kOk);
       },
       [&] {
         LoadTarget();
         int32_t count = 0;
         ASSERT_EQ(GetListElements(ctx, 0, &count, nullptr), kOk);
         EXPECT_EQ(count, 2);
         DropValues(ctx, 0, 1);
       }},
      {"x(1000) = 1 moves the variable, x(3:1000) = [] cuts it back",
       [&] { PushRow(3, 1); },
       [&] {
         PushReal(1);
         Ref();
         ASSERT_EQ(Assign({1000}), kOk);
         // The memory is also checked between the two statements, since the second one could hide
         // damage done by the first.
         ExpectMemoryIntact("after growth");
         ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
         Ref();
         // The row holds the 998 positions 3 to 1000, so two elements remain. Their record is 4
         // cells long, 2 for the header and 2 for the numbers.
         PushRow(998, 3);
         ASSERT_EQ(AssignIndexedVariable(ctx, 1, 0), kOk);
       },
       [&] { EXPECT_EQ(Snapshot(kTarget).size(), 4u); }},
      {"x([1 3]) = {'p', 'q'} rebuilds the list",
       [&] { PushSampleList(); },
       [&] {
         PushText("p");
         PushText("q");
         ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kOk);
         Ref();
         PushRow(2, 1);
         // PushRow gives [1 2]; changing the second number to 3 makes the positions 1 and 3, with
         // the untouched element 2 between them.
         reinterpret_cast<double*>(DataAt(ctx, 0))[1] = 3;
         ASSERT_EQ(AssignIndexedVariable(ctx, 1, 0), kOk);
       },
       [&] {
         LoadTarget();
         ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
         int32_t count = 0;
         ASSERT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, &count), kOk);
         EXPECT_EQ(count, 2);  // [1 2] kept
         DropValues(ctx, 0, 2);
       }},
      {"s(3).b = 5 grows a structure and adds a field to every element",
       [&] {
         PushReal(1);
         ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "a", 1), kOk);
       },
       [&] {
         PushReal(5);
         Ref();
         PushReal(3);
         // The parenthesis and the field go into one call: element 3 is created, and with it field
         // b in all three elements. The check then finds 3 elements with 2 fields each.
         ASSERT_EQ(AccessIndexedElement(ctx, true, 1, 0, Symbol("b")), kOk);
         ASSERT_EQ(StoreThroughReference(ctx), kOk);
       },
       [&] {
         LoadTarget();
         int32_t count = 0;
         int32_t fields = 0;
         ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, &count, &fields,
                                      nullptr),
                   kOk);
         EXPECT_EQ(count, 3);
         EXPECT_EQ(fields, 2);
         DropValues(ctx, 0, 1);
       }},
      {"x{3}{2}(2) = 1 on an unset variable",
       [&] {},
       [&] {
         PushReal(1);
         Ref();
         Brace(3);
         Brace(2);
         ASSERT_EQ(Assign({2}), kOk);
       },
       [&] {
         LoadTarget();
         ASSERT_EQ(PushListElement(ctx, 0, 3), kOk);
         ASSERT_EQ(PushListElement(ctx, 0, 2), kOk);
         int32_t count = 0;
         ASSERT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, &count), kOk);
         EXPECT_EQ(count, 2);
         DropValues(ctx, 0, 3);
       }},
      {"x(end + 1) = k a hundred times stays in its block's room",
       [&] { ASSERT_EQ(PushEmptyMatrix(ctx), kOk); },
       [&] {
         // Each round stores one position past the end. The neighbours must survive all the growth
         // steps in between, not just the last one.
         for (int k = 1; k <= 100; ++k) {
           PushReal(k);
           Ref();
           ASSERT_EQ(Assign({static_cast<double>(k)}), kOk);
         }
       },
       [&] {
         LoadTarget();
         int32_t count = 0;
         ASSERT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, &count), kOk);
         EXPECT_EQ(count, 100);
         EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 99), 100);
         DropValues(ctx, 0, 1);
       }},
  };
  for (const Case& c : cases) {
    for (int32_t slot = 0; slot < kSlotCount; ++slot) ClearVarSlot(ctx, slot);
    MakeNeighbours();
    // Clearing the target after the neighbours were stored leaves a gap between them, and it makes
    // sure that a case without a prepared value starts with an unset variable.
    ClearVarSlot(ctx, kTarget);
    const int32_t before = ValuesAbove(ctx, 0);
    c.prepare();
    // The target is stored only if `prepare` pushed something, which is seen from the number of
    // values on the stack.
    if (ValuesAbove(ctx, 0) > before) Store(kTarget);
    c.run();
    // A statement that succeeds must have consumed its value, its reference and its subscripts.
    EXPECT_EQ(ValuesAbove(ctx, 0), before) << c.label;
    ExpectMemoryIntact(c.label);
    c.check();
  }
}

// A failed assignment to a variable that did not exist leaves the empty
// matrix, never a placeholder, and keeps its neighbours.
TEST_F(IndexedAssignmentTest, FailedAssignmentToNewVariableLeavesEmptyMatrix) {
  MakeNeighbours();
  ClearVarSlot(ctx, kTarget);
  PushRow(3, 1);
  Ref();
  PushRow(2, 1);
  // Three values do not fit two positions. The failure leaves value, reference and subscript on
  // the stack, which are the three values dropped next.
  ASSERT_EQ(AssignIndexedVariable(ctx, 1, 0), kIncompAsgnSize);
  DropValues(ctx, 0, 3);
  const std::vector<Cell> target = Snapshot(kTarget);
  // Two cells are a bare header: no data, and flags of 0 as the empty matrix has them, not those
  // of a list.
  ASSERT_EQ(target.size(), 2u);
  const auto* record = reinterpret_cast<const ListElementHeader*>(target.data());
  EXPECT_EQ(record->flags, 0);
  EXPECT_EQ(record->cells, 0);
  ExpectMemoryIntact("failed assignment");
}

// A(:) = B on an unset A used to count B's elements while the array kept
// no room for them.
TEST_F(IndexedAssignmentTest, EmptyColonAssignmentGrowsToTheValuesShape) {
  MakeNeighbours();
  ClearVarSlot(ctx, kTarget);
  PushRow(4, 5);
  Ref();
  // The one subscript is a colon, given only by the mask, so nothing is pushed for it after the
  // reference.
  ASSERT_EQ(AssignIndexedVariable(ctx, 1, 1), kOk);
  LoadTarget();
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, dims, nullptr), kOk);
  // The new variable takes over the shape 1 x 4 of the value and does not become a column. Its
  // last element is 8, the fourth of 5, 6, 7 and 8.
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 4);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 3), 8);
  DropValues(ctx, 0, 1);
  ExpectMemoryIntact("colon assignment");
}

// s(1) = [] on a structure used to remove its first field only.
TEST_F(IndexedAssignmentTest, StructureDeletionRemovesTheElement) {
  MakeNeighbours();
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  // Two fields are needed here, since with a single one removing a field and removing the element
  // could not be told apart.
  PushReal(1);
  ASSERT_EQ(AppendStructField(ctx, Symbol("a")), kOk);
  PushReal(2);
  ASSERT_EQ(AppendStructField(ctx, Symbol("b")), kOk);
  Store(kTarget);
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  Ref();
  ASSERT_EQ(Assign({1}), kOk);
  LoadTarget();
  // Starting at -1 shows whether the call really wrote the count, as 0 is the expected result.
  int32_t count = -1;
  int32_t dims[kMaxDims] = {};
  int32_t ndims = 0;
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, &ndims, dims, &count, nullptr, nullptr), kOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dims[0], 0);
  DropValues(ctx, 0, 1);
  ExpectMemoryIntact("structure deletion");
}

TEST_F(IndexedAssignmentTest, ReferencesReadElementsInPlace) {
  MakeNeighbours();
  PushSampleList();
  Store(kTarget);
  ASSERT_EQ(PushVariableReference(ctx, kTarget, false, kUndefVar), kOk);
  Brace(3);
  // The reference on top is replaced by the value it leads to, so there is one value to drop
  // afterwards.
  ASSERT_EQ(DereferenceTop(ctx), kOk);
  std::string text;
  ASSERT_TRUE(CharArgText(ctx, 0, &text));
  EXPECT_EQ(text, "ab");
  DropValues(ctx, 0, 1);
  // A read reference never grows the list.
  ASSERT_EQ(PushVariableReference(ctx, kTarget, false, kUndefVar), kOk);
  PushReal(9);
  // The list has three elements, and without the create flag position 9 is an error. Reference and
  // subscript both stay on the stack.
  EXPECT_EQ(AccessIndexedElement(ctx, false, 1, 0, 0), kIndexOutOfRange);
  DropValues(ctx, 0, 2);
  // Slot 0 was never assigned, so the reference itself fails with the code passed for this case.
  EXPECT_EQ(PushVariableReference(ctx, 0, false, kUndefVar), kUndefVar);
  ExpectMemoryIntact("reads");
}

// A growth that failed for want of memory used to move the remembered
// element position as if the cells after the grown record had moved: with
// x.g just before x.f = {1..6} and x.h, a failed x.g(21) = 1 left the
// position remembered in x.f pointing into x.h, 20 cells on.
TEST_F(IndexedAssignmentTest, FailedGrowthKeepsTheElementPositionRight) {
  MakeNeighbours();
  ASSERT_EQ(PushEmptyStruct(ctx), kOk);
  // The fields have to be appended in the order g, f, h. Only then does f lie behind the record
  // that is to grow, with h right after it.
  PushReal(1);
  ASSERT_EQ(AppendStructField(ctx, Symbol("g")), kOk);
  for (int32_t i = 1; i <= 6; ++i) PushReal(i);
  ASSERT_EQ(PackValuesIntoList(ctx, 6, false, nullptr, 0), kOk);
  ASSERT_EQ(AppendStructField(ctx, Symbol("f")), kOk);
  // The first element of h is a row of three numbers and the others are 20 to 60, so the elements
  // of h do not start at the same distances as those of f. Element 5 is 50.
  PushRow(3, 1);
  for (int32_t i = 2; i <= 6; ++i) PushReal(10 * i);
  ASSERT_EQ(PackValuesIntoList(ctx, 6, false, nullptr, 0), kOk);
  ASSERT_EQ(AppendStructField(ctx, Symbol("h")), kOk);
  Store(kTarget);
  // The reading goes through a reference and drops its result again, so the stack is unchanged
  // afterwards. It also leaves behind the element position that this test is about.
  auto readElement = [&](const char* field, double position) {
    EXPECT_EQ(PushVariableReference(ctx, kTarget, false, kUndefVar), kOk);
    EXPECT_EQ(AccessField(ctx, Symbol(field), 0), kOk);
    Brace(position);
    EXPECT_EQ(DereferenceTop(ctx), kOk);
    const double x = TopReal();
    DropValues(ctx, 0, 1);
    return x;
  };
  // Reading element 5 makes the engine remember where it lies in f, before the growth of g is
  // tried.
  EXPECT_EQ(readElement("f", 5), 5);
  // Variable memory is filled up.
  for (int32_t n = ctx->varSize; n > 0; n /= 2) {
    int32_t block = 0;
    while (AllocVariableBlock(ctx, n, &block) == kOk) {
    }
  }
  const int32_t before = ValuesAbove(ctx, 0);
  PushReal(1);
  Ref();
  ASSERT_EQ(AccessField(ctx, Symbol("g"), 0), kOk);
  // Field g has one element and would need 20 more cells for position 21. With memory full the
  // call must fail before anything has moved.
  ASSERT_EQ(Assign({21}), kVarOverflow);
  // The operands of the failed statement are dropped by comparing with the earlier count, so their
  // number need not be known here.
  DropValues(ctx, 0, ValuesAbove(ctx, 0) - before);
  // If the remembered position had been shifted by the 20 cells, these reads could return an
  // element of the wrong field. Element 5 of h must still be 50 and element 6 of f must still be
  // 6.
  EXPECT_EQ(readElement("h", 5), 50);
  EXPECT_EQ(readElement("f", 6), 6);
}

}  // namespace
}  // namespace qel::test
