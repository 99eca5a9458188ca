// Variables read where they lie: a large variable loaded only to be an
// operand of a library function that reads its operands in place goes to
// it as a reference, and every other load stays a copy.
#include "engine/interp/array_operands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel::test {
namespace {

// The operands' kinds as one number: bit i set when operand i (the first
// deepest) came as a reference; with a plain matrix read through
// GetRealMatrixInPlace, its element count is added times 10.
int ProbeOperands(EngineContext* ctx, int32_t nin, int32_t, uintptr_t) {
  double bits = 0;
  double elements = 0;
  for (int32_t i = 0; i < nin; ++i) {
    const int32_t depth = nin - 1 - i;
    if (IsVariableRef(DescriptorAt(ctx, depth)->flags)) bits += 1 << i;
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    if (GetRealMatrixInPlace(ctx, depth, &rows, &cols, &re, nullptr) == kOk) {
      elements += double(rows) * cols;
    }
  }
  DropValues(ctx, 0, nin);
  return PushRealScalar(ctx, bits + 10 * elements);
}

class ReferenceLoadTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    LibraryFunctionRecord probe{};
    probe.function = ProbeOperands;
    std::strcpy(probe.name, "probe");
    probe.narginMax = 100;
    probe.nargoutMax = 1;
    library = {probe, LibraryFunctionRecord{}};
    ASSERT_EQ(RegisterLibraryTable(ctx, library.data(), false), 0);
    BaseVariables({"ans", "x", "y", "s", "c", "r"});
    StoreMatrix(1, 1, kReferencedOperandCells);      // x: a row at the bound
    StoreMatrix(2, 2, kReferencedOperandCells / 2);  // y: two rows as long
    StoreMatrix(3, 1, 1);                            // s: a scalar
    StoreMatrix(5, 1, kReferencedOperandCells - 1);  // r: a row below the bound
    // c: an empty list, a kind of value a method could take a call for.
    ASSERT_EQ(PushEmptyList(ctx), 0);
    ASSERT_EQ(StoreVarSlot(ctx, 4), 0);
  }
  void StoreMatrix(int32_t slot, int32_t rows, int32_t cols) {
    double* re = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &re, nullptr), 0);
    for (int32_t i = 0; i < rows * cols; ++i) re[i] = i;
    ASSERT_EQ(StoreVarSlot(ctx, slot), 0);
  }
  // The probe's opcode: its record follows the error table's hook.
  static constexpr int32_t kProbe = kFirstLibraryOpcode + 1;
  std::vector<LibraryFunctionRecord> library;
};

TEST_F(ReferenceLoadTest, OnlyLoadsThatAreOperandsOfAnInPlaceReaderGoAsReferences) {
  const int32_t n = kReferencedOperandCells;
  struct Case {
    const char* what;
    std::function<void(CodeBuilder&)> code;  // stores the probe's result in r
    bool marked;
    double expect;
  };
  const Case cases[] = {
      {"two large variables", [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 3 + 10.0 * 2 * n},
      {"the same without the mark", [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       false, 10.0 * 2 * n},
      {"a style text and a constant after it",
       [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).PushText("r").PushDouble(7).Op(kProbe, {3, 1}).Op(kOpStoreVar, {5}); },
       true, 1 + 10.0 * (n + 1)},
      {"a scalar before it", [](CodeBuilder& c) { c.Op(kOpLoadVar, {3}).Op(kOpLoadVar, {1}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 2 + 10.0 * (n + 1)},
      {"a variable below the bound", [](CodeBuilder& c) { c.Op(kOpLoadVar, {5}).Op(kOpLoadVar, {1}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 2 + 10.0 * (2 * n - 1)},
      {"the same variable twice", [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {1}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 3 + 10.0 * 2 * n},
      {"a cell after it", [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {4}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 10.0 * n},
      {"a cell before it", [](CodeBuilder& c) { c.Op(kOpLoadVar, {4}).Op(kOpLoadVar, {1}).Op(kProbe, {2, 1}).Op(kOpStoreVar, {5}); },
       true, 10.0 * n},
      {"an operator between", [](CodeBuilder& c) { c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {3}).Op(kOpPlus).Op(kProbe, {1, 1}).Op(kOpStoreVar, {5}); },
       true, 10.0 * n},
      {"not an operand of the call",
       [](CodeBuilder& c) {
         c.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kProbe, {1, 1}).Op(kOpStoreVar, {5});
         c.Op(kOpStoreVar, {0});
       },
       true, 1 + 10.0 * n},
  };
  for (const Case& k : cases) {
    ctx->libraryList[1].inPlaceReader = 0;
    if (k.marked) SetLibraryInPlaceReader(ctx, ProbeOperands);
    CodeBuilder code;
    k.code(code);
    code.Op(kOpLeaveFrame);
    ASSERT_EQ(RunAtBase(code.Words()), 0) << k.what;
    EXPECT_EQ(BaseReal(5), k.expect) << k.what;
    // r again as it was for the next case.
    StoreMatrix(5, 1, kReferencedOperandCells - 1);
  }
}

TEST_F(ReferenceLoadTest, TheMarkFollowsTheFunctionAndIsReadByGlobalIndex) {
  EXPECT_FALSE(IsLibraryInPlaceReader(ctx, 1));
  SetLibraryInPlaceReader(ctx, ProbeOperands);
  EXPECT_TRUE(IsLibraryInPlaceReader(ctx, 1));
  EXPECT_FALSE(IsLibraryInPlaceReader(ctx, 0));
  EXPECT_FALSE(IsLibraryInPlaceReader(ctx, 2));
  EXPECT_FALSE(IsLibraryInPlaceReader(ctx, -1));
}

}  // namespace
}  // namespace qel::test
