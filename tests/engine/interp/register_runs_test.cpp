// Tests of the interpreter's register runs on hand-assembled code: scalars
// held in one or two registers through runs of pushes, loads, operators,
// comparisons, stores and loop steps leave the stack as the plain
// instructions would, wherever the stacks run out of room.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/host_growth.h"
#include "engine/value/host_interface.h"
#include "engine/value/value_stack.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::CodeBuilder;

class RegisterRunsTest;

// Hand-assembled code that knows how many values the plain instructions
// leave on the frame before each instruction (by word offset).
struct CountedCode {
  CodeBuilder code;
  std::map<int32_t, int32_t> depthAt;
  int32_t words = 0;
  int32_t depth = 0;

  CountedCode& Op(int32_t opcode, std::initializer_list<int32_t> operands, int32_t effect) {
    depthAt[words] = depth;
    code.Op(opcode, operands);
    words += 1 + static_cast<int32_t>(operands.size());
    depth += effect;
    return *this;
  }
  CountedCode& PushDouble(double x) {
    depthAt[words] = depth++;
    code.PushDouble(x);
    words += 5;
    return *this;
  }
  // A jump leaving `kept` of the values it finds; the code after it starts
  // with `after` values.
  CountedCode& Jump(int32_t opcode, int label, int32_t after) {
    depthAt[words] = depth;
    code.Jump(opcode, label);
    words += 2;
    depth = after;
    return *this;
  }
};

class RegisterRunsTest : public test::InterpTest {
 protected:
  // Runs each piece of code at base level with `room` data cells and the
  // spare last one for every room from none to eight, the last piece
  // keeping `results` values; wherever a run stops for growth the stack
  // must hold what the plain instructions would have left there, and no
  // cell past the room may be written. Grown one cell at a time the run
  // resumes and ends; `check` then looks at the results of that room.
  void RunWithEveryRoom(const std::vector<CountedCode>& pieces, int32_t results,
                        const std::function<void(int32_t room)>& check) {
    const int32_t capacity = ctx->dataCapacity;
    SetHostGrowsMemory(ctx, true);
    for (int32_t room = 0; room <= 8; ++room) {
      for (size_t piece = 0; piece < pieces.size(); ++piece) {
        const CountedCode& code = pieces[piece];
        EnterAtBase(code.code.Words(), piece + 1 == pieces.size() ? results : 0);
        const int32_t first = ctx->codeOffset / 2;
        ctx->dataCapacity = ctx->dataUsed + room + 1;
        const double mark = 12345.5;
        SetCellDouble(ctx->dataBase + ctx->dataCapacity - 1, mark);
        int32_t stops = 0;
        int rc = RunBytecode(ctx, false);
        while (IsGrowthCode(rc) && stops < 100) {
          ASSERT_LT(ctx->dataUsed, ctx->dataCapacity) << room << " " << piece;
          ASSERT_EQ(CellDouble(ctx->dataBase + ctx->dataCapacity - 1), mark) << room << " " << piece;
          const int32_t at = ctx->codeOffset / 2 - first;
          ASSERT_EQ(code.depthAt.count(at), 1u) << room << " " << piece << " stopped inside " << at;
          EXPECT_EQ((ctx->descTop - FrameValuesStart(ctx, ctx->currentFrame)) / kDescriptorWords,
                    code.depthAt.at(at))
              << room << " " << piece << " at " << at;
          ++stops;
          ctx->dataCapacity += 1;
          SetCellDouble(ctx->dataBase + ctx->dataCapacity - 1, mark);
          rc = RunBytecode(ctx, false);
        }
        ASSERT_EQ(CellDouble(ctx->dataBase + ctx->dataCapacity - 1), mark) << room << " " << piece;
        ctx->dataCapacity = capacity;
        ASSERT_EQ(rc, 0) << room << " " << piece;
        if (room == 0) {
          EXPECT_GT(stops, 0) << piece;
        }
      }
      check(room);
    }
    SetHostGrowsMemory(ctx, false);
  }
};

// Nested scalar expressions held in registers give the operators' results,
// and with the data stack nearly full the run stops for growth where the
// plain instructions would, with the values they would have pushed: grown
// one cell at a time, it resumes and ends with the same results. Each
// piece of code starts with every room from none to eight cells.
TEST_F(RegisterRunsTest, GiveTheSameResultsWhereverTheStackRunsOut) {
  BaseVariables({"ans", "a", "b", "c", "d", "i"});
  std::vector<CountedCode> pieces(5);
  // a = 1 / (2 * 3 - 1); b = 0.5 * (a + 3 / a); c = 2 * a - 4 \ (b - -a)
  pieces[0]
      .Op(kOpPushOne, {}, 1)
      .Op(kOpPushSmallInt, {2}, 1)
      .Op(kOpPushSmallInt, {3}, 1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpMrdivide, {}, -1)
      .Op(kOpStoreVar, {1}, -1)
      .PushDouble(0.5)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpPushSmallInt, {3}, 1)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpMrdivide, {}, -1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpStoreVar, {2}, -1)
      .Op(kOpPushSmallInt, {2}, 1)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpPushSmallInt, {4}, 1)
      .Op(kOpLoadVar, {2}, 1)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpUminus, {}, 0)
      .Op(kOpMinus, {}, -1)
      .Op(kOpMldivide, {}, -1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpStoreVar, {3}, -1);
  // ans = 3 - (a < b): a comparison whose logical is kept; then, by hand,
  // the same comparison deciding a jump with the 3 under it, and 1 taken
  // off the 3 when a < b.
  {
    CountedCode& c = pieces[1];
    const int otherwise = c.code.NewLabel();
    c.Op(kOpPushSmallInt, {3}, 1)
        .Op(kOpLoadVar, {1}, 1)
        .Op(kOpLoadVar, {2}, 1)
        .Op(kOpLt, {}, -1)
        .Op(kOpMinus, {}, -1)
        .Op(kOpStoreVar, {0}, -1)
        .Op(kOpPushSmallInt, {3}, 1)
        .Op(kOpLoadVar, {1}, 1)
        .Op(kOpLoadVar, {2}, 1)
        .Op(kOpLt, {}, -1)
        .Jump(kOpJumpIfFalse, otherwise, 1)
        .Op(kOpPushOne, {}, 1)
        .Op(kOpMinus, {}, -1);
    c.code.Bind(otherwise);
    c.Op(kOpLoadVar, {0}, 1).Op(kOpPlus, {}, -1).Op(kOpStoreVar, {0}, -1);
  }
  // d = 0 when a * 40 > b - 1, else -1: the comparison decides a jump.
  {
    CountedCode& c = pieces[2];
    const int otherwise = c.code.NewLabel();
    const int done = c.code.NewLabel();
    c.Op(kOpLoadVar, {1}, 1)
        .Op(kOpPushSmallInt, {40}, 1)
        .Op(kOpMtimes, {}, -1)
        .Op(kOpLoadVar, {2}, 1)
        .Op(kOpPushOne, {}, 1)
        .Op(kOpMinus, {}, -1)
        .Op(kOpGt, {}, -1)
        .Jump(kOpJumpIfFalse, otherwise, 0)
        .Op(kOpPushZero, {}, 1)
        .Jump(kOpJump, done, 0);
    c.code.Bind(otherwise);
    c.Op(kOpPushSmallInt, {-1}, 1);
    c.code.Bind(done);
    c.Op(kOpStoreVar, {4}, -1);
  }
  // for i = 1:3, d = d - (i - (1 - i)); end
  {
    CountedCode& c = pieces[3];
    const int step = c.code.NewLabel();
    const int exit = c.code.NewLabel();
    c.Op(kOpPushOne, {}, 1).Op(kOpPushSmallInt, {3}, 1).Op(kOpPrepareRange, {2}, -1);
    c.code.Bind(step);
    // The step pushes the loop variable, or jumps out with the range alone.
    c.Jump(kOpLoopStepRange, exit, 2)
        .Op(kOpStoreVar, {5}, -1)
        .Op(kOpLoadVar, {4}, 1)
        .Op(kOpLoadVar, {5}, 1)
        .Op(kOpPushOne, {}, 1)
        .Op(kOpLoadVar, {5}, 1)
        .Op(kOpMinus, {}, -1)
        .Op(kOpMinus, {}, -1)
        .Op(kOpMinus, {}, -1)
        .Op(kOpStoreVar, {4}, -1)
        .Jump(kOpJump, step, 1);
    c.code.Bind(exit);
    c.Op(kOpPop, {}, -1);
  }
  // Four results: 7, a, b and 1 + c, each pushed past the one before.
  pieces[4]
      .Op(kOpPushSmallInt, {7}, 1)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpLoadVar, {2}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPlus, {}, -1);
  for (CountedCode& c : pieces) c.Op(kOpLeaveFrame, {}, 0);

  const double a = 1.0 / (2.0 * 3.0 - 1.0);
  const double b = 0.5 * (a + 3.0 / a);
  const double c = 2.0 * a - (b - -a) / 4.0;
  RunWithEveryRoom(pieces, 4, [&](int32_t room) {
    EXPECT_EQ(BaseReal(0), 4.0) << room;
    EXPECT_EQ(BaseReal(1), a) << room;
    EXPECT_EQ(BaseReal(2), b) << room;
    EXPECT_EQ(BaseReal(3), c) << room;
    EXPECT_EQ(BaseReal(4), -9.0) << room;
    EXPECT_EQ(BaseReal(5), 3.0) << room;
    EXPECT_EQ(TopReal(3), 7.0) << room;
    EXPECT_EQ(TopReal(2), a) << room;
    EXPECT_EQ(TopReal(1), b) << room;
    EXPECT_EQ(TopReal(0), 1.0 + c) << room;
    DropValues(ctx, 0, 4);
  });
}

// Element reads and writes taken in one step (simple subscripts) and with
// the register as the last subscript or the value, growth at the end
// included, and field reads and writes of a structure, give the values the
// plain instructions give, and with the data stack nearly full they stop
// for growth where the plain instructions would, with the values those
// would have pushed.
TEST_F(RegisterRunsTest, ElementAndFieldAccessesStopWhereThePlainInstructionsWould) {
  BaseVariables({"ans", "a", "m", "i", "r", "s"});
  const int32_t x = Symbol("x");
  const int32_t y = Symbol("y");
  std::vector<CountedCode> pieces(6);
  // r = a(i) + a(i + i - 1) * m(1, i): subscripts of one instruction and a
  // computed one
  pieces[0]
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpVarReference, {2}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpIndexOrCallReference, {2, 0, 1}, -2)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpStoreVar, {4}, -1);
  // a(i + i - 1) = m(i, i * i - 3) * 2; a(i + 1) = m(i, i - 1) * 2: computed
  // subscripts, then subscripts a literal is added to or taken from
  pieces[1]
      .Op(kOpVarReference, {2}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpPushSmallInt, {3}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpIndexOrCallReference, {2, 0, 1}, -2)
      .Op(kOpPushSmallInt, {2}, 1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpVarReferenceCreate, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpIndexAssignSubscripts, {1, 0}, -3)
      .Op(kOpVarReference, {2}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpIndexOrCallReference, {2, 0, 1}, -2)
      .Op(kOpPushSmallInt, {2}, 1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpVarReferenceCreate, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpIndexAssignSubscripts, {1, 0}, -3);
  // a(5) = 7; a(6) = a(i + 3) + i: the row grows twice
  pieces[2]
      .Op(kOpPushSmallInt, {7}, 1)
      .Op(kOpVarReferenceCreate, {1}, 1)
      .Op(kOpPushSmallInt, {5}, 1)
      .Op(kOpIndexAssignSubscripts, {1, 0}, -3)
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPushSmallInt, {3}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpVarReferenceCreate, {1}, 1)
      .Op(kOpPushSmallInt, {6}, 1)
      .Op(kOpIndexAssignSubscripts, {1, 0}, -3);
  // m(i, i) = a(1); m(i + i - 1, i - i + 1) = m(i, i): the matrix gains a
  // row (3) through two computed subscripts
  pieces[3]
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpVarReferenceCreate, {2}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpIndexAssignSubscripts, {2, 0}, -4)
      .Op(kOpVarReference, {2}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpIndexOrCallReference, {2, 0, 1}, -2)
      .Op(kOpVarReferenceCreate, {2}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpMinus, {}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpIndexAssignSubscripts, {2, 0}, -4);
  // s.x = a(i) + 1; s.y = a; s.x = s.x * s.y(2): made the first time,
  // then written in place (s.x) and as the general path writes it.
  pieces[4]
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpLoadVar, {3}, 1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpPlus, {}, -1)
      .Op(kOpVarReferenceCreate, {5}, 1)
      .Op(kOpGetField, {x}, 0)
      .Op(kOpIndexAssign, {}, -2)
      .Op(kOpLoadVar, {1}, 1)
      .Op(kOpVarReferenceCreate, {5}, 1)
      .Op(kOpGetField, {y}, 0)
      .Op(kOpIndexAssign, {}, -2)
      .Op(kOpVarReference, {5}, 1)
      .Op(kOpGetField, {x}, 0)
      .Op(kOpDereference, {}, 0)
      .Op(kOpVarReference, {5}, 1)
      .Op(kOpGetField, {y}, 0)
      .Op(kOpPushSmallInt, {2}, 1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpMtimes, {}, -1)
      .Op(kOpVarReferenceCreate, {5}, 1)
      .Op(kOpGetField, {x}, 0)
      .Op(kOpIndexAssign, {}, -2);
  // Three results: a(6), m(3, 1) and s.x, each pushed past the one before.
  pieces[5]
      .Op(kOpVarReference, {1}, 1)
      .Op(kOpPushSmallInt, {6}, 1)
      .Op(kOpIndexOrCallReference, {1, 0, 1}, -1)
      .Op(kOpVarReference, {2}, 1)
      .Op(kOpPushSmallInt, {3}, 1)
      .Op(kOpPushOne, {}, 1)
      .Op(kOpIndexOrCallReference, {2, 0, 1}, -2)
      .Op(kOpVarReference, {5}, 1)
      .Op(kOpGetField, {x}, 0)
      .Op(kOpDereference, {}, 0);
  for (CountedCode& c : pieces) c.Op(kOpLeaveFrame, {}, 0);

  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 1, 4, &re, nullptr), 0);
  for (int k = 0; k < 4; ++k) re[k] = 10.0 * (k + 1);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  ASSERT_EQ(PushNewMatrix(ctx, 2, 2, &re, nullptr), 0);
  for (int k = 0; k < 4; ++k) re[k] = k + 1.0;
  ASSERT_EQ(StoreVarSlot(ctx, 2), 0);
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 3), 0);

  RunWithEveryRoom(pieces, 3, [&](int32_t room) {
    // The first round reads a(3) before piece 1 writes it.
    EXPECT_EQ(BaseReal(4), room == 0 ? 20.0 + 30.0 * 2.0 : 20.0 + 6.0 * 2.0) << room;
    EXPECT_EQ(TopReal(2), 9.0) << room;
    EXPECT_EQ(TopReal(1), 10.0) << room;
    // s.x = (a(2) + 1) * a(2)
    EXPECT_EQ(TopReal(0), 420.0) << room;
    DropValues(ctx, 0, 3);
  });
  // a = [10 20 6 40 7 9], m = [1 2; 3 10; 10 0]
  const int32_t a = ResolveSlotBlock(ctx, ctx->descBase[kFrameHeaderWords + 1]);
  const int32_t m = ResolveSlotBlock(ctx, ctx->descBase[kFrameHeaderWords + 2]);
  const double av[] = {10, 20, 6, 40, 7, 9};
  const double mv[] = {1, 2, 3, 10, 10, 0};
  ASSERT_EQ(reinterpret_cast<const int32_t*>(ctx->varBase + a)[2], 6);
  ASSERT_EQ(reinterpret_cast<const int32_t*>(ctx->varBase + m)[1], 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(CellDouble(ctx->varBase + a + 2 + k), av[k]) << k;
    EXPECT_EQ(CellDouble(ctx->varBase + m + 2 + k), mv[k]) << k;
  }
}

// A comparison in a register run decides the conditional jump after it as
// the plain instructions do, NaN operands included, for every operator and
// both jumps, with its operands held in three ways: the register and a
// pushed value after it, both registers, and a value on the stack under
// the register. The result r is 1 where the jump is not taken, else 0.
TEST_F(RegisterRunsTest, ComparisonsDecideTheJumpAfterThemAsThePlainInstructions) {
  BaseVariables({"ans", "a", "b", "r", "t"});
  const double nan = std::nan("");
  const double pairs[][2] = {{1, 2}, {2, 1}, {2, 2}, {-0.0, 0.0}, {nan, 1}, {1, nan}, {nan, nan}};
  const struct {
    int32_t opcode;
    bool (*test)(double, double);
  } operators[] = {
      {kOpEq, [](double x, double y) { return x == y; }},
      {kOpNe, [](double x, double y) { return x != y; }},
      {kOpLt, [](double x, double y) { return x < y; }},
      {kOpGt, [](double x, double y) { return x > y; }},
      {kOpLe, [](double x, double y) { return x <= y; }},
      {kOpGe, [](double x, double y) { return x >= y; }},
  };
  enum Form { kPushedAfter, kBothRegisters, kUnderOnStack };
  for (const auto& pair : pairs) {
    for (const auto& op : operators) {
      for (const int32_t jump : {kOpJumpIfFalse, kOpJumpIfTrue}) {
        for (const Form form : {kPushedAfter, kBothRegisters, kUnderOnStack}) {
          CodeBuilder code;
          const int otherwise = code.NewLabel();
          const int done = code.NewLabel();
          code.PushDouble(pair[0]).Op(kOpStoreVar, {1}).PushDouble(pair[1]).Op(kOpStoreVar, {2});
          code.Op(kOpLoadVar, {1});
          if (form == kPushedAfter) {
            code.Op(kOpLoadVar, {2});
          } else if (form == kBothRegisters) {
            // The negations move `a` to the first register.
            code.Op(kOpLoadVar, {2}).Op(kOpUminus).Op(kOpUminus);
          } else {
            // The store pushes `a` off the registers; `b` starts a run.
            code.Op(kOpPushOne).Op(kOpUminus).Op(kOpStoreVar, {4}).Op(kOpLoadVar, {2});
          }
          code.Op(op.opcode)
              .Jump(jump, otherwise)
              .Op(kOpPushOne)
              .Op(kOpStoreVar, {3})
              .Jump(kOpJump, done)
              .Bind(otherwise)
              .Op(kOpPushZero)
              .Op(kOpStoreVar, {3})
              .Bind(done)
              .Op(kOpLeaveFrame);
          ASSERT_EQ(RunAtBase(code.Words()), 0);
          const bool truth = op.test(pair[0], pair[1]);
          const bool taken = truth == (jump == kOpJumpIfTrue);
          EXPECT_EQ(BaseReal(3), taken ? 0.0 : 1.0)
              << pair[0] << " " << pair[1] << " operator " << op.opcode << " jump " << jump
              << " form " << form;
          EXPECT_EQ(ctx->descTop, FrameValuesStart(ctx, ctx->currentFrame));
        }
      }
    }
  }
}

// A load or push followed by another (or by a nop, a store, a pop) moves
// the register under it and goes on with the instruction after, whatever
// that is: r1 = a + b * 0.25; r2 = a - b with nops between; r3 = b and
// r4 = a stored one after the other; r5 = a with b popped.
TEST_F(RegisterRunsTest, ARegisterMovedUnderAPushGoesOnWithTheNextInstruction) {
  BaseVariables({"ans", "a", "b", "r1", "r2", "r3", "r4", "r5"});
  CodeBuilder code;
  code.PushDouble(3.5).Op(kOpStoreVar, {1}).PushDouble(-6).Op(kOpStoreVar, {2});
  code.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).PushDouble(0.25).Op(kOpMtimes).Op(kOpPlus);
  code.Op(kOpStoreVar, {3});
  code.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kOpNop).Op(kOpNop).Op(kOpMinus);
  code.Op(kOpStoreVar, {4});
  code.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kOpStoreVar, {5}).Op(kOpStoreVar, {6});
  code.Op(kOpLoadVar, {1}).Op(kOpLoadVar, {2}).Op(kOpPop).Op(kOpStoreVar, {7});
  code.Op(kOpLeaveFrame);
  ASSERT_EQ(RunAtBase(code.Words()), 0);
  EXPECT_EQ(BaseReal(3), 3.5 + -6 * 0.25);
  EXPECT_EQ(BaseReal(4), 3.5 - -6);
  EXPECT_EQ(BaseReal(5), -6.0);
  EXPECT_EQ(BaseReal(6), 3.5);
  EXPECT_EQ(BaseReal(7), 3.5);
  EXPECT_EQ(ctx->descTop, FrameValuesStart(ctx, ctx->currentFrame));
}

int32_t polls = 0;
int32_t haltAt = 0;
int CountPolls(void*) {
  ++polls;
  return haltAt > 0 && polls >= haltAt ? 1 : 0;
}

// for i = 1:n, s = s + i; end: the statement is a register run whose jump
// back goes straight into the loop step, and the abort poll still comes
// every kAbortPollPasses backward jumps; a halt stops the loop there.
TEST_F(RegisterRunsTest, AForLoopsJumpBackIntoItsStepPollsForAnAbort) {
  BaseVariables({"ans", "s", "i"});
  const int32_t n = 10000;
  CodeBuilder code;
  const int step = code.NewLabel();
  const int exit = code.NewLabel();
  code.Op(kOpPushZero)
      .Op(kOpStoreVar, {1})
      .Op(kOpPushOne)
      .Op(kOpPushSmallInt, {n})
      .Op(kOpPrepareRange, {2})
      .Bind(step)
      .Jump(kOpLoopStepRange, exit)
      .Op(kOpStoreVar, {2})
      .Op(kOpLoadVar, {1})
      .Op(kOpLoadVar, {2})
      .Op(kOpPlus)
      .Op(kOpStoreVar, {1})
      .Jump(kOpJump, step)
      .Bind(exit)
      .Op(kOpPop)
      .Op(kOpLeaveFrame);
  SetAbortCallback(ctx, CountPolls, nullptr);
  polls = 0;
  haltAt = 0;
  ASSERT_EQ(RunAtBase(code.Words()), 0);
  EXPECT_EQ(BaseReal(1), 0.5 * n * (n + 1));
  EXPECT_GE(polls, n / kAbortPollPasses);
  EXPECT_LE(polls, n / kAbortPollPasses + 3);

  polls = 0;
  haltAt = 2;
  EXPECT_EQ(RunAtBase(code.Words()), kHalted);
  EXPECT_EQ(polls, 2);
  EXPECT_GT(BaseReal(2), 1.0);
  EXPECT_LT(BaseReal(2), 2.0 * kAbortPollPasses + 3);
  UnwindFrames(ctx, 0);
  SetAbortCallback(ctx, nullptr, nullptr);
}

}  // namespace
}  // namespace qel
