// The operand-copy column of the opcode table as the two call paths read it
// (KeptOperandsOfCall): a core built-in called by its opcode and the same
// built-in bound to a call by name keep the same copy of their operands.
#include "engine/interp/core_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/value/list_values.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Pushes the operands a case names, one letter each, first operand first:
// 's' a real double scalar, 'm' a 2 x 3 real matrix, 't' a short text,
// 'c' an empty cell array.
void PushOperands(EngineContext* ctx, const std::string& shapes) {
  for (char shape : shapes) {
    int rc = kOk;
    switch (shape) {
      case 's':
        rc = PushRealScalar(ctx, 2.5);
        break;
      case 'm': {
        double* re = nullptr;
        rc = PushNewMatrix(ctx, 2, 3, &re, nullptr);
        if (rc == kOk) {
          for (int i = 0; i < 6; ++i) re[i] = i;
        }
        break;
      }
      case 't':
        rc = PushByteString(ctx, 5, "alpha");
        break;
      case 'c': {
        const int32_t dims[2] = {0, 0};
        rc = PushEmptyCellArray(ctx, 2, dims);
        break;
      }
      default:
        FAIL() << "no shape '" << shape << "'";
    }
    ASSERT_EQ(rc, kOk);
  }
}

// sin bound to a call by name kept a copy of its operand that the same call
// by its opcode did not: both now read the opcode's row.
TEST(OperandCopies, ABoundCallKeepsWhatItsOpcodeKeeps) {
  struct Case {
    const char* what;
    int32_t opcode;
    const char* operands;
    int32_t kept;
  };
  const Case cases[] = {
      {"sin of a scalar", kOpSin, "s", 0},
      {"sin of a matrix", kOpSin, "m", 0},
      {"cos of a text", kOpCos, "t", 0},
      {"double of a text", kOpDouble, "t", 0},
      {"numel of a matrix", kOpNumel, "m", 0},
      {"length of a text", kOpLength, "t", 0},
      {"numel of a cell array", kOpNumel, "c", 1},
      {"mod of two scalars", kOpMod, "ss", 0},
      {"mod of a scalar and a text", kOpMod, "st", 2},
      {"plus of a text and a scalar", kOpPlus, "ts", 0},
      {"plus of two texts", kOpPlus, "tt", 2},
      {"colon of two scalars", kOpColon, "ss", 0},
      {"colon of a text and a scalar", kOpColon, "ts", 2},
      {"strcmp of two texts", kOpStrcmp, "tt", 0},
      {"sprintf of a text and a scalar", kOpSprintf, "ts", 0},
      {"fprintf of a text", kOpFprintf, "t", 1},
      {"horzcat of two scalars", kOpHorzcat, "ss", 2},
  };
  for (const Case& c : cases) {
    test::TestEngine engine;
    ASSERT_NE(engine.ctx(), nullptr);
    PushOperands(engine.ctx(), c.operands);
    const auto nin = static_cast<int32_t>(std::string(c.operands).size());
    EXPECT_EQ(KeptOperandsOfCall(engine.ctx(), c.opcode, nin), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace qel
