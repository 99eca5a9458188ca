// Tests of call frames: binding positional and named inputs and varargin,
// returning outputs and varargout, code-block and inline-function frames,
// unwinding, and that failures for lack of room change nothing.
#include "engine/value/call_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "engine/interp/plain_calls.h"
#include "engine/interp/plain_frames.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/saved_value.h"
#include "engine/value/variable_memory.h"
#include "tests/engine/interp/interp_fixture.h"

namespace qel {
namespace {

using test::CodeBuilder;
using test::InstallFunction;

class CallFramesTest : public test::InterpTest {
 protected:
  const int16_t* Block(int32_t record) const { return ctx->codeBase + FunctionCodeOffset(*FunctionRecordAt(ctx, record)); }

  // Input values: a number, or a named-argument marker with its name.
  using Input = std::variant<double, const char*>;
  void PushInputs(const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
      if (std::holds_alternative<double>(in)) {
        PushReal(std::get<double>(in));
      } else {
        ASSERT_EQ(PushNamedArgMarker(ctx, Symbol(std::get<const char*>(in))), 0);
      }
    }
  }
  // A slot of the current frame as a real scalar; NaN when unset.
  double SlotReal(int32_t slot) {
    const int32_t block = ResolveSlotBlock(ctx, FrameAt(ctx, ctx->currentFrame)[kFrameHeaderWords + slot]);
    if (block <= 0) return std::nan("");
    return CellDouble(ctx->varBase + block + 2);
  }
  int32_t SlotWord(int32_t slot) { return FrameAt(ctx, ctx->currentFrame)[kFrameHeaderWords + slot]; }

  struct StackState {
    int32_t descTop, dataUsed, frame, varUsed;
    std::vector<int32_t> descriptors;
    bool operator==(const StackState&) const = default;
  };
  StackState State() {
    return {ctx->descTop, ctx->dataUsed, ctx->currentFrame, GetVariableMemoryUsed(ctx),
            std::vector<int32_t>(ctx->descBase, ctx->descBase + ctx->descTop)};
  }
};

TEST_F(CallFramesTest, BindsNamedAndPositionalInputs) {
  // function r = h(a, x, y)
  const int32_t h = InstallFunction(ctx, "h", CodeBuilder().Header(0, {"r", "a", "x", "y"}, {1, 2, 3}, 1).Words());
  // function r = h2(a, x)
  const int32_t h2 = InstallFunction(ctx, "h2", CodeBuilder().Header(0, {"r", "a", "x"}, {1, 2}, 1).Words());
  struct Case {
    int32_t function;
    std::vector<Input> inputs;
    int expect;
    double a = 0, x = 0, y = 0;  // the slots after a successful entry
  };
  const double unset = std::nan("");
  const Case cases[] = {
      {h, {1.0, "x", 2.0}, 0, 1, 2, unset},
      {h, {1.0, 2.0, 3.0}, 0, 1, 2, 3},
      {h, {"y", 5.0, "a", 4.0}, 0, 4, unset, 5},
      {h, {1.0, "x", 2.0, "x", 3.0}, kNamedArgReassign},
      {h, {1.0, 2.0, "x", 3.0}, kNamedArgReassign},
      {h, {1.0, "z", 2.0}, kUnknownNamedArg},
      {h, {1.0, "r", 2.0}, kUnknownNamedArg},  // an output is no input
      {h2, {1.0, 2.0, "x", 3.0}, kTooManyArgin},
      {h, {1.0, 2.0, 3.0, 4.0}, kTooManyArgin},
  };
  for (const Case& c : cases) {
    PushInputs(c.inputs);
    const StackState before = State();
    const int32_t n = static_cast<int32_t>(c.inputs.size());
    const int rc = EnterFunctionFrame(ctx, {.block = Block(c.function), .outputs = 1, .inputs = n});
    ASSERT_EQ(rc, c.expect) << c.inputs.size();
    if (rc != 0) {
      EXPECT_TRUE(State() == before);
      DropValues(ctx, 0, n);
      continue;
    }
    EXPECT_EQ(ctx->descTop, FrameValuesStart(ctx, ctx->currentFrame));
    EXPECT_TRUE(std::isnan(SlotReal(0)));
    for (auto [slot, value] : {std::pair{1, c.a}, {2, c.x}, {3, c.y}}) {
      if (std::isnan(value)) {
        EXPECT_EQ(SlotWord(slot), -1);
      } else {
        EXPECT_EQ(SlotReal(slot), value);
      }
    }
    UnwindFrames(ctx, 0);
    EXPECT_EQ(ctx->descTop, kBaseFrameTop);
    EXPECT_EQ(ctx->dataUsed, 0);
  }
}

TEST_F(CallFramesTest, VararginReceivesTheExtraValuesAsOneList) {
  // function r = v(a, varargin)
  const int32_t v = InstallFunction(ctx, "v", CodeBuilder().Header(kBlockVarargin, {"r", "a", "varargin"}, {1, 2}, 1).Words());
  for (int32_t extra : {0, 1, 3}) {
    PushReal(10);
    for (int32_t i = 0; i < extra; ++i) PushReal(i + 1);
    ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(v), .outputs = 1, .inputs = 1 + extra}), 0);
    EXPECT_EQ(SlotReal(1), 10.0);
    ASSERT_EQ(LoadVarSlot(ctx, 2), 0);
    int32_t count = -1;
    ListElementHeader* first = nullptr;
    ASSERT_EQ(GetListElements(ctx, 0, &count, &first), 0);
    EXPECT_EQ(count, extra);
    for (int32_t i = 0; i < count; ++i, first = NextListRecord(first)) {
      EXPECT_EQ(CellDouble(ListRecordData(first)), i + 1.0);
    }
    UnwindFrames(ctx, 0);
  }
}

TEST_F(CallFramesTest, TooManyOutputsAreRefused) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"r"}, {}, 1).Words());
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 2}), kTooManyArgout);
  const int32_t g = InstallFunction(ctx, "g", CodeBuilder().Header(kBlockVarargout, {"r", "varargout"}, {}, 2).Words());
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(g), .outputs = 5}), 0);
}

// Runs function `record` to its return with the given slots set.
class ReturnTest : public CallFramesTest {
 protected:
  int Return(int32_t record, int32_t outputs, const std::vector<std::pair<int32_t, double>>& set) {
    EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(record), .outputs = outputs}), 0);
    for (auto [slot, value] : set) {
      PushReal(value);
      EXPECT_EQ(StoreVarSlot(ctx, slot), 0);
    }
    return ReturnFromFunction(ctx);
  }
  void SetList(int32_t slot, const std::vector<double>& values) {
    for (double x : values) PushReal(x);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
    ASSERT_EQ(StoreVarSlot(ctx, slot), 0);
  }
};

TEST_F(ReturnTest, TwoOutputsLeaveOutputOneOnTop) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b"}, {}, 2).Words());
  ASSERT_EQ(Return(f, 2, {{0, 1}, {1, 2}}), 0);
  EXPECT_EQ(TopReal(0), 1.0);
  EXPECT_EQ(TopReal(1), 2.0);
  EXPECT_EQ(ctx->currentFrame, 0);
  EXPECT_EQ(ctx->descTop, kBaseFrameTop + 6);
}

TEST_F(ReturnTest, UnspecifiedOutputsOfAnUnsetFirstOutputGiveTheUndefinedValue) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a"}, {}, 1).Words());
  ASSERT_EQ(Return(f, -1, {}), 0);
  EXPECT_TRUE(IsUndefined(DescriptorAt(ctx, 0)->flags));
  DropValues(ctx, 0, 1);
  ASSERT_EQ(Return(f, -1, {{0, 4}}), 0);
  EXPECT_EQ(TopReal(), 4.0);
}

TEST_F(ReturnTest, UnsetOutputIsAnUndefinedVariableAndLeavesTheFrame) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b"}, {}, 2).Words());
  const int32_t before = ctx->descTop;
  EXPECT_EQ(Return(f, 2, {{0, 1}}), kUndefVar);
  EXPECT_EQ(LastErrorText(), "");  // raised, still pending
  EXPECT_NE(ctx->currentFrame, 0);
  UnwindFrames(ctx, 0);
  EXPECT_EQ(ctx->descTop, before);
}

TEST_F(ReturnTest, VarargoutSuppliesTheOutputsBeyondTheFixedOnes) {
  // function [a, varargout] = f
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(kBlockVarargout, {"a", "varargout"}, {}, 2).Words());
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 3}), 0);
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  SetList(1, {2, 3, 4});
  ASSERT_EQ(ReturnFromFunction(ctx), 0);
  EXPECT_EQ(TopReal(0), 1.0);
  EXPECT_EQ(TopReal(1), 2.0);
  EXPECT_EQ(TopReal(2), 3.0);
  DropValues(ctx, 0, 3);

  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 4}), 0);
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  SetList(1, {2});
  EXPECT_EQ(ReturnFromFunction(ctx), kNotEnoughVarargoutEl);
  UnwindFrames(ctx, 0);

  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 2}), 0);
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  EXPECT_EQ(ReturnFromFunction(ctx), kVarargoutNotList);
  UnwindFrames(ctx, 0);
}

TEST_F(ReturnTest, ReturnThatRunsOutOfRoomLeavesTheFrameWhole) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b"}, {}, 2).Words());
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 2}), 0);
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 1, 50, &re, nullptr), 0);
  for (int i = 0; i < 50; ++i) re[i] = i;
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  PushReal(99);  // a value of the frame's own
  const StackState whole = State();

  // The descriptor stack cannot take the outputs.
  const int32_t descCapacity = ctx->descCapacity;
  ctx->descCapacity = ctx->currentFrame + 14;
  EXPECT_EQ(ReturnFromFunction(ctx), kStackOverflow);
  ctx->descCapacity = descCapacity;
  EXPECT_TRUE(State() == whole);

  // The data stack cannot take them.
  const int32_t dataCapacity = ctx->dataCapacity;
  ctx->dataCapacity = 40;
  EXPECT_EQ(ReturnFromFunction(ctx), kDataOverflowVar);
  ctx->dataCapacity = dataCapacity;
  // The message naming the variable is pending; the loop releases it.
  EXPECT_EQ(PendingErrorText(), "Data stack overflow for variable 'a' (needs 416 bytes)");
  FreeVariableBlock(ctx, ctx->pendingErrorBlock);
  ctx->pendingErrorBlock = -1;
  EXPECT_TRUE(State() == whole);

  // After the host's growth the same return succeeds.
  ASSERT_EQ(ReturnFromFunction(ctx), 0);
  double* out = nullptr;
  int32_t rows = 0, cols = 0;
  ASSERT_EQ(GetRealMatrix(ctx, 0, &rows, &cols, &out, nullptr), 0);
  EXPECT_EQ(cols, 50);
  EXPECT_EQ(out[49], 49.0);
  EXPECT_EQ(TopReal(1), 2.0);
  EXPECT_EQ(ctx->currentFrame, 0);
}

// Outputs that the data stack could not take named the first output,
// whatever its size: a handler returning (n, data) with n a count said
// "Data stack overflow for variable 'n'". The largest is named, with the
// room the outputs need.
TEST_F(ReturnTest, ReturnThatRunsOutOfRoomNamesTheLargestOutput) {
  struct Case {
    int32_t bigSlot;
    const char* expect;
  };
  const Case cases[] = {
      {0, "Data stack overflow for variable 'a' (needs 8 KB)"},
      {1, "Data stack overflow for variable 'b' (needs 8 KB)"},
  };
  for (const Case& c : cases) {
    const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b"}, {}, 2).Words());
    ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 2}), 0);
    for (int32_t slot = 0; slot < 2; ++slot) {
      double* re = nullptr;
      ASSERT_EQ(PushNewMatrix(ctx, 1, slot == c.bigSlot ? 1000 : 1, &re, nullptr), 0);
      re[0] = slot;
      ASSERT_EQ(StoreVarSlot(ctx, slot), 0);
    }
    const int32_t dataCapacity = ctx->dataCapacity;
    ctx->dataCapacity = ctx->dataUsed + 500;
    EXPECT_EQ(ReturnFromFunction(ctx), kDataOverflowVar);
    ctx->dataCapacity = dataCapacity;
    EXPECT_EQ(PendingErrorText(), c.expect);
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
    UnwindFrames(ctx, 0);
  }
}

TEST_F(CallFramesTest, EntryThatRunsOutOfRoomChangesNothing) {
  const int32_t h = InstallFunction(ctx, "h", CodeBuilder().Header(kBlockVarargin, {"r", "a", "varargin"}, {1, 2}, 1).Words());
  PushInputs({1.0, 2.0, 3.0});
  // Variable memory full: every free block taken.
  std::vector<int32_t> fillers;
  for (int32_t size = 1 << 16; size > 0;) {
    int32_t index = 0;
    if (AllocVariableBlock(ctx, size, &index) == 0) {
      fillers.push_back(index);
    } else {
      size /= 2;
    }
  }
  const StackState before = State();
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), kVarOverflow);
  EXPECT_TRUE(State() == before);
  for (int32_t index : fillers) FreeVariableBlock(ctx, index);

  const int32_t capacity = ctx->descCapacity;
  ctx->descCapacity = ctx->descTop + 10;
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), kStackOverflow);
  ctx->descCapacity = capacity;
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), 0);
}

TEST_F(CallFramesTest, PositionalEntryRunsOutOfRoomLikeTheGeneralOne) {
  // function r = h(a, x, y), given all three by position.
  const int32_t h =
      InstallFunction(ctx, "h", CodeBuilder().Header(0, {"r", "a", "x", "y"}, {1, 2, 3}, 1).Words());
  PushInputs({1.0, 2.0, 3.0});
  std::vector<int32_t> fillers;
  for (int32_t size = 1 << 16; size > 0;) {
    int32_t index = 0;
    if (AllocVariableBlock(ctx, size, &index) == 0) {
      fillers.push_back(index);
    } else {
      size /= 2;
    }
  }
  // Room for two inputs' blocks only: the two go back.
  FreeVariableBlock(ctx, fillers.back());
  fillers.pop_back();
  const StackState before = State();
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), kVarOverflow);
  EXPECT_TRUE(State() == before);
  for (int32_t index : fillers) FreeVariableBlock(ctx, index);

  const StackState ready = State();
  const int32_t capacity = ctx->descCapacity;
  ctx->descCapacity = ctx->descTop + 10;
  EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), kStackOverflow);
  ctx->descCapacity = capacity;
  EXPECT_TRUE(State() == ready);
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(h), .outputs = 1, .inputs = 3}), 0);
  EXPECT_EQ(SlotReal(1), 1);
  EXPECT_EQ(SlotReal(2), 2);
  EXPECT_EQ(SlotReal(3), 3);
  EXPECT_EQ(ctx->dataUsed, 0);
}

TEST_F(CallFramesTest, DamagedInputSlotsAreRefused) {
  struct Case {
    std::vector<int16_t> inputs;
    int expect;
  };
  const Case cases[] = {
      {{1, 1}, kNamedArgReassign},  // one slot named twice
      {{1, 7}, kIllegal},           // a slot the block does not have
      {{1, 1, 7}, kIllegal},        // every slot is checked before repeats
      {{-1, 2}, 0},                 // '~' binds nothing
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    const std::string name = "damaged" + std::to_string(k++);
    const int32_t f = InstallFunction(
        ctx, name.c_str(), CodeBuilder().Header(0, {"r", "a", "b"}, c.inputs, 1).Words());
    for (size_t i = 0; i < c.inputs.size(); ++i) PushReal(static_cast<double>(i + 1));
    const StackState before = State();
    const int32_t n = static_cast<int32_t>(c.inputs.size());
    EXPECT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 1, .inputs = n}), c.expect);
    if (c.expect != 0) {
      EXPECT_TRUE(State() == before);
      DropValues(ctx, 0, n);
    } else {
      EXPECT_TRUE(std::isnan(SlotReal(1)));
      EXPECT_EQ(SlotReal(2), 2);
      ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    }
  }
}

// The plain entry and return must lay and leave exactly what the general
// steps do, and refuse, changing nothing, every call they do not take: the
// entry both as EnterPlainFrame (false) and as the interpreter's
// callByFunctionId takes it, through CallPlainById (true).
class PlainFrameTest : public CallFramesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CallFramesTest::SetUp();
    if (!GetParam()) return;
    // A callByFunctionId instruction in code memory, whose operands each
    // entry sets; the caller's position is the end of it.
    const int32_t at = InstallFunction(
        ctx, "caller",
        CodeBuilder().Header(0, {}, {}, 0).Op(kOpCallByFunctionId, {0, 0, 0}).Op(kOpLeaveFrame).Words());
    const int16_t* block = Block(at);
    call_ = const_cast<int16_t*>(block) + CodeBlockPrologueWords(block);
    caller_.offset = static_cast<int32_t>(2 * (call_ + 4 - ctx->codeBase));
  }
  // The plain entry from the caller's position caller_.
  bool EnterPlain(int32_t record, int32_t outputs, int32_t inputs) {
    SetCodePosition(ctx, caller_.segment, caller_.offset);
    if (!GetParam()) {
      return EnterPlainFrame(ctx, FunctionCodeOffset(*FunctionRecordAt(ctx, record)), 0, outputs, inputs);
    }
    call_[1] = static_cast<int16_t>(record);
    call_[2] = static_cast<int16_t>(inputs);
    call_[3] = static_cast<int16_t>(outputs);
    const PlainEntry entered = CallPlainById(ctx, call_, FrameValuesStart(ctx, ctx->currentFrame));
    if (entered.pc == nullptr) return false;
    EXPECT_EQ(entered.pc, GetCodePointer(ctx));
    EXPECT_EQ(entered.frame, FrameAt(ctx, ctx->currentFrame));
    return true;
  }
  // The header words and the slots' values (NaN unset) of the current frame.
  std::vector<double> Frame() {
    std::vector<double> words(FrameAt(ctx, ctx->currentFrame),
                              FrameAt(ctx, ctx->currentFrame) + kFrameHeaderWords);
    for (int32_t s = 0; s < FrameAt(ctx, ctx->currentFrame)[kFrameSlotCount]; ++s) {
      words.push_back(SlotReal(s));
    }
    return words;
  }
  // The recently freed blocks, in order, with their header words.
  std::vector<uint32_t> RecentBlocks() {
    std::vector<uint32_t> blocks;
    for (int32_t k = 0; k < ctx->varRecentCount; ++k) {
      blocks.push_back(static_cast<uint32_t>(ctx->varRecentFree[k]));
      blocks.push_back(*VariableBlockHeader(ctx, ctx->varRecentFree[k]));
    }
    return blocks;
  }
  CodePosition caller_{kSegmentCodeMemory, 0, 100};
  int16_t* call_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(EntryAndCall, PlainFrameTest, ::testing::Bool());

TEST_P(PlainFrameTest, PlainEntryLaysTheFrameOfTheGeneralEntry) {
  struct Case {
    std::vector<int16_t> inputSlots;  // of function (r, s, a, b, c)
    int32_t given;
    int32_t outputs;
    int16_t flags = 0;
  };
  const Case cases[] = {
      {{2, 3, 4}, 3, 1},
      {{2, 3, 4}, 1, 2},                  // inputs left out
      {{2, 3, 4}, 0, -1},                 // unspecified outputs
      {{4, 2}, 2, 0},                     // slots in any order
      {{-1, 3}, 2, 1},                    // '~' binds nothing
      {{2, 3}, 2, 3, kBlockVarargout},    // more outputs than the fixed ones
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    const std::string name = "plain" + std::to_string(k++);
    const int32_t f = InstallFunction(
        ctx, name.c_str(), CodeBuilder().Header(c.flags, {"r", "s", "a", "b", "c"}, c.inputSlots, 2).Words());
    for (int32_t i = 0; i < c.given; ++i) PushReal(10.0 + i);
    ASSERT_TRUE(EnterPlain(f, c.outputs, c.given)) << name;
    const std::vector<double> plain = Frame();
    const int32_t plainTop = ctx->descTop;
    const int32_t plainData = ctx->dataUsed;
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    for (int32_t i = 0; i < c.given; ++i) PushReal(10.0 + i);
    ASSERT_EQ(EnterFunctionFrame(ctx, {.caller = &caller_, .block = Block(f), .outputs = c.outputs,
                                       .inputs = c.given}),
              0);
    const std::vector<double> general = Frame();
    ASSERT_EQ(plain.size(), general.size()) << name;
    for (size_t w = 0; w < plain.size(); ++w) {
      EXPECT_TRUE(plain[w] == general[w] || (std::isnan(plain[w]) && std::isnan(general[w])))
          << name << " word " << w;
    }
    EXPECT_EQ(plainTop, ctx->descTop) << name;
    EXPECT_EQ(plainData, ctx->dataUsed) << name;
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    EXPECT_EQ(ctx->dataUsed, 0);
  }
}

// Inputs that are not real scalars (a row, a row longer than a planned
// call copies in line, text) get records of their own equal to those of
// the general entry, whatever the list of recently freed blocks holds: no
// block, blocks of other sizes only, or the block wanted below others. A
// named input after them is refused with nothing changed: the blocks taken
// for them go back.
TEST_P(PlainFrameTest, PlainEntryOfArrayInputsLaysTheRecordsOfTheGeneralEntry) {
  const int32_t f = InstallFunction(ctx, "arrays", CodeBuilder().Header(0, {"r", "a", "b", "c"}, {1, 2, 3}, 1).Words());
  const auto pushRow = [&](int32_t n, double first) {
    double* re = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx, 1, n, &re, nullptr), 0);
    for (int32_t i = 0; i < n; ++i) re[i] = first + i;
  };
  const auto pushInputs = [&] {
    pushRow(3, 1.0);
    pushRow(40, -5.0);
    PushText("abc");
  };
  // The records of the current frame's slots: header words and cells.
  const auto records = [&] {
    std::vector<std::vector<Cell>> slots;
    const int32_t* f0 = FrameAt(ctx, ctx->currentFrame);
    for (int32_t s = 0; s < f0[kFrameSlotCount]; ++s) {
      const int32_t block = f0[kFrameHeaderWords + s];
      if (block <= 0) {
        slots.push_back({});
        continue;
      }
      const Cell* at = ctx->varBase + block;
      const int32_t cells = reinterpret_cast<const int32_t*>(at)[1];
      slots.emplace_back(at, at + kValueHeaderCells + cells);
    }
    return slots;
  };
  // What the list of recently freed blocks holds before the call: blocks of
  // these data cells, freed in this order.
  const std::vector<std::vector<int32_t>> lists = {{}, {7, 9}, {5, 3 + kValueHeaderCells, 11}};
  for (size_t k = 0; k < lists.size(); ++k) {
    ReleaseRecentFreeBlocks(ctx);
    std::vector<int32_t> blocks;
    for (const int32_t cells : lists[k]) {
      int32_t block = 0;
      ASSERT_EQ(AllocVariableBlock(ctx, cells, &block), 0);
      blocks.push_back(block);
    }
    for (const int32_t block : blocks) FreeVariableBlock(ctx, block);
    pushInputs();
    ASSERT_TRUE(EnterPlain(f, 1, 3)) << k;
    const std::vector<std::vector<Cell>> plain = records();
    const int32_t plainTop = ctx->descTop;
    const int32_t plainData = ctx->dataUsed;
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    pushInputs();
    ASSERT_EQ(EnterFunctionFrame(ctx, {.caller = &caller_, .block = Block(f), .outputs = 1, .inputs = 3}), 0);
    EXPECT_EQ(plain, records()) << k;
    EXPECT_EQ(plainTop, ctx->descTop) << k;
    EXPECT_EQ(plainData, ctx->dataUsed) << k;
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    EXPECT_EQ(ctx->dataUsed, 0);
  }
  // The scalar after the marker takes the allocator's block first.
  const int32_t g =
      InstallFunction(ctx, "named", CodeBuilder().Header(0, {"r", "a", "b", "c", "d"}, {1, 2, 3, 4}, 1).Words());
  ReleaseRecentFreeBlocks(ctx);
  pushRow(3, 1.0);
  pushRow(40, -5.0);
  PushInputs({"c", 2.0});
  const StackState before = State();
  EXPECT_FALSE(EnterPlain(g, 1, 4));
  EXPECT_TRUE(State() == before);
  DropValues(ctx, 0, 4);
}

TEST_P(PlainFrameTest, PlainEntryRefusesWhatTheGeneralEntryDecides) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"r", "a", "b"}, {1, 2}, 1).Words());
  const int32_t v = InstallFunction(ctx, "v", CodeBuilder().Header(kBlockVarargin, {"r", "a", "varargin"}, {1, 2}, 1).Words());
  const int32_t twice = InstallFunction(ctx, "twice", CodeBuilder().Header(0, {"r", "a"}, {1, 1}, 1).Words());
  const int32_t outside = InstallFunction(ctx, "outside", CodeBuilder().Header(0, {"r", "a"}, {1, 5}, 1).Words());
  struct Case {
    const char* what;
    int32_t function;
    std::vector<Input> inputs;
    int32_t outputs = 1;
  };
  const Case cases[] = {
      {"named input", f, {1.0, "b", 2.0}},
      {"varargin", v, {1.0, 2.0}},
      {"too many inputs", f, {1.0, 2.0, 3.0}},
      {"too many outputs", f, {1.0}, 2},
      {"a slot given twice", twice, {1.0, 2.0}},
      {"a slot outside the frame", outside, {1.0, 2.0}},
  };
  for (const Case& c : cases) {
    PushInputs(c.inputs);
    const StackState before = State();
    const int32_t n = static_cast<int32_t>(c.inputs.size());
    EXPECT_FALSE(EnterPlain(c.function, c.outputs, n)) << c.what;
    EXPECT_TRUE(State() == before) << c.what;
    DropValues(ctx, 0, n);
  }

  // A refusal after an input took one of the recently freed blocks (those
  // of the frame just left) gives it back where it was.
  PushInputs({1.0, 2.0});
  ASSERT_TRUE(EnterPlain(f, 1, 2));
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  ASSERT_GE(ctx->varRecentCount, 2);
  PushInputs({1.0, 2.0});
  StackState before = State();
  const std::vector<uint32_t> recent = RecentBlocks();
  EXPECT_FALSE(EnterPlain(twice, 1, 2));
  EXPECT_TRUE(State() == before);
  EXPECT_EQ(RecentBlocks(), recent);
  DropValues(ctx, 0, 2);

  // A sequence among the inputs of a call whose inputs may spread (the
  // general steps spread it first), after an input that took a block; as
  // a value of a call that never spreads it binds whole.
  if (GetParam()) {
    PushReal(1);
    ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), 0);
    DescriptorAt(ctx, 0)->extra = kListSequence;
    PushReal(2);
    before = State();
    call_[0] = kOpCallByIdExpanded;
    EXPECT_FALSE(EnterPlain(f, 1, 2));
    EXPECT_TRUE(State() == before);
    // So too when the input above it finds no recently freed block, which
    // leaves the call to the general steps.
    ReleaseRecentFreeBlocks(ctx);
    before = State();
    EXPECT_FALSE(EnterPlain(f, 1, 2));
    EXPECT_TRUE(State() == before);
    call_[0] = kOpCallByFunctionId;
    EXPECT_TRUE(EnterPlain(f, 1, 2));
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  }

  // An object among the inputs (its method may take the call).
  PushReal(1);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), 0);
  DescriptorAt(ctx, 0)->extra = kListSequence + 1;
  before = State();
  EXPECT_FALSE(EnterPlain(f, 1, 1));
  EXPECT_TRUE(State() == before);
  DropValues(ctx, 0, 1);

  // Variable memory full after the first input's block: it goes back.
  PushInputs({1.0, 2.0});
  std::vector<int32_t> fillers;
  for (int32_t size = 1 << 16; size > 0;) {
    int32_t index = 0;
    if (AllocVariableBlock(ctx, size, &index) == 0) {
      fillers.push_back(index);
    } else {
      size /= 2;
    }
  }
  FreeVariableBlock(ctx, fillers.back());
  fillers.pop_back();
  before = State();
  EXPECT_FALSE(EnterPlain(f, 1, 2));
  EXPECT_TRUE(State() == before);
  for (int32_t index : fillers) FreeVariableBlock(ctx, index);

  // Near the top of the descriptor stack the general entry decides.
  const int32_t capacity = ctx->descCapacity;
  ctx->descCapacity = ctx->descTop + 40;
  before = State();
  EXPECT_FALSE(EnterPlain(f, 1, 2));
  EXPECT_TRUE(State() == before);
  EXPECT_EQ(EnterFunctionFrame(ctx, {.caller = &caller_, .block = Block(f), .outputs = 1, .inputs = 2}), 0);
  ctx->descCapacity = capacity;
}

// A deep recursion whose calls pass an input other than a real scalar (a
// text, a matrix, another class) took a real scalar's block from the
// allocator for each input at every call, which the general entry then
// freed: each of those walks started from the freed block and passed every
// frame's blocks above it. Blocks are put on the list only for calls whose
// inputs are all real scalars.
TEST_F(CallFramesTest, RecursionWithAnInputNotARealScalarTakesNoScalarBlocksAtEachCall) {
  ReleaseRecentFreeBlocks(ctx);
  const int32_t used = GetVariableMemoryUsed(ctx);
  PushReal(1);
  PushText("ab");
  RefillRecentScalarBlocks(ctx, 2);
  EXPECT_EQ(ctx->varRecentCount, 0);
  EXPECT_EQ(GetVariableMemoryUsed(ctx), used);
  DropValues(ctx, 0, 2);
  PushReal(1);
  PushReal(2);
  RefillRecentScalarBlocks(ctx, 2);
  EXPECT_EQ(ctx->varRecentCount, 2);
  for (int32_t k = 0; k < ctx->varRecentCount; ++k) {
    EXPECT_EQ(*VariableBlockHeader(ctx, ctx->varRecentFree[k]), uint32_t{1 + kValueHeaderCells});
  }
  DropValues(ctx, 0, 2);
}

// A stop on entry (a request for any function or this one, stepping into
// callees, a breakpoint) and the profiler leave the call to the general
// entry, with nothing changed; the interpreter tells the call by id whether
// its frame watches lines, and a frame that does not still sees a request.
TEST_P(PlainFrameTest, PlainEntryLeavesStopsOnEntryToTheGeneralEntry) {
  const int32_t f = InstallFunction(
      ctx, "f", CodeBuilder().Header(0, {"r", "a"}, {1}, 1).Op(kOpLineMarker, {7, 1}).Words());
  const auto enter = [&](bool watched) {
    if (!GetParam()) return EnterPlain(f, 1, 1);
    SetCodePosition(ctx, caller_.segment, caller_.offset);
    call_[1] = static_cast<int16_t>(f);
    call_[2] = 1;
    call_[3] = 1;
    return CallPlainById(ctx, call_, FrameValuesStart(ctx, ctx->currentFrame), watched).pc != nullptr;
  };
  PushInputs({1.0});
  for (const int32_t request : {-2, 7}) {
    ctx->stopOnEntryFunction = request;
    for (const bool watched : {true, false}) {
      const StackState before = State();
      EXPECT_FALSE(enter(watched)) << request << watched;
      EXPECT_TRUE(State() == before) << request << watched;
    }
  }
  ctx->stopOnEntryFunction = 8;  // another function's: taken
  const int32_t calling = ctx->currentFrame;
  ASSERT_TRUE(enter(false));
  EXPECT_NE(ctx->currentFrame, calling);
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  ctx->stopOnEntryFunction = -1;
  PushInputs({1.0});
  ASSERT_GE(calling, 0);
  FrameAt(ctx, calling)[kFrameStepState] = 3;
  const StackState before = State();
  EXPECT_FALSE(enter(true));
  EXPECT_TRUE(State() == before);
  FrameAt(ctx, calling)[kFrameStepState] = 0;
  ASSERT_TRUE(enter(true));
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
}

// A call site's plan (the interpreter's calls keep them): the call from the
// plan lays the frame the planned call laid; a call that watches no lines
// starts past the function's first line marker, the frame's line set as
// the marker sets it, and a watched one at the marker; a callee whose
// block is written again over the same words is planned again once the
// plans are distrusted, as the interpreter distrusts them after every step
// that may write code.
TEST_P(PlainFrameTest, APlannedCallFollowsItsCallee) {
  if (!GetParam()) return;  // plans belong to the interpreter's call
  const int32_t f = InstallFunction(
      ctx, "planned",
      CodeBuilder().Header(0, {"r", "a"}, {1}, 1).Op(kOpLineMarker, {7, 3}).Op(kOpReturnFromCall).Words());
  PlainCallPlans plans;
  const auto call = [&](bool watched) {
    SetCodePosition(ctx, caller_.segment, caller_.offset);
    call_[1] = static_cast<int16_t>(f);
    call_[2] = 1;
    call_[3] = 1;
    PushReal(5.0);
    return CallPlainById(ctx, call_, FrameValuesStart(ctx, ctx->currentFrame), watched, &plans);
  };
  // The first call finds no freed block for its input and takes the general
  // entry, which starts at the marker whether lines are watched or not.
  for (const bool watched : {true, false, false, true}) {
    const PlainEntry entered = call(watched);
    ASSERT_NE(entered.pc, nullptr) << watched;
    EXPECT_EQ(entered.pc, GetCodePointer(ctx));
    EXPECT_EQ(entered.pc[0], watched ? kOpLineMarker : kOpReturnFromCall) << watched;
    EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameLine], watched ? -1 : 3) << watched;
    EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction], watched ? -1 : 7) << watched;
    EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSlotCount], 2);
    EXPECT_EQ(SlotReal(1), 5.0);
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  }
  // The same record and place, another block: three slots, the input in the
  // third, no line marker first.
  const std::vector<int16_t> again =
      CodeBuilder().Header(0, {"r", "a", "b"}, {2}, 1).Op(kOpReturnFromCall).Words();
  const int32_t at = FunctionCodeOffset(*FunctionRecordAt(ctx, f));
  std::memcpy(ctx->codeBase + at, again.data(), again.size() * sizeof(int16_t));
  ctx->codeWordsUsed = std::max<int32_t>(ctx->codeWordsUsed, at + static_cast<int32_t>(again.size()));
  plans.Distrust();
  const PlainEntry entered = call(false);
  ASSERT_NE(entered.pc, nullptr);
  EXPECT_EQ(entered.pc[0], kOpReturnFromCall);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSlotCount], 3);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameLine], -1);
  EXPECT_EQ(SlotReal(2), 5.0);
  EXPECT_TRUE(std::isnan(SlotReal(1)));
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
}

// The planned scalar call (the interpreter's in-line call) takes only a
// site that CallPlainById entered in the plans' round with no stop on
// entry asked for: not before, not after the plans are distrusted, not at
// another site whose words are the same and whose plan is the same one,
// and not after an entry that a stop on entry for another function left
// to the plan; the frame it lays is the one CallPlainById lays.
TEST_P(PlainFrameTest, APlannedScalarCallTakesOnlyASiteEnteredInTheRound) {
  if (!GetParam()) return;  // plans belong to the interpreter's call
  const int32_t f = InstallFunction(
      ctx, "site", CodeBuilder().Header(0, {"r", "a"}, {1}, 1).Op(kOpReturnFromCall).Words());
  // Nine calls in a row, four words each: the first and the last share a
  // plan (the plans' table is indexed by the instruction's place in steps
  // of eight bytes).
  CodeBuilder sites;
  sites.Header(0, {}, {}, 0);
  for (int32_t k = 0; k < 9; ++k) sites.Op(kOpCallByFunctionId, {f, 1, 1});
  const int32_t s = InstallFunction(ctx, "sites", sites.Op(kOpLeaveFrame).Words());
  const int16_t* first = Block(s) + CodeBlockPrologueWords(Block(s));
  const int16_t* other = first + 8 * 4;
  PlainCallPlans plans;
  ASSERT_EQ(&plans.For(first), &plans.For(other));
  const auto position = [&](const int16_t* site) {
    SetCodePosition(ctx, kSegmentCodeMemory, static_cast<int32_t>(2 * (site + 4 - ctx->codeBase)));
  };
  // The current frame's words and slots, an unset slot as -1.
  const auto laidFrame = [&] {
    std::vector<double> frame = Frame();
    for (double& word : frame) word = std::isnan(word) ? -1.0 : word;
    EXPECT_EQ(UnwindFrames(ctx, 0), 0);
    return frame;
  };
  // The planned call at `site` with one input; the frame laid, or empty.
  const auto planned = [&](const int16_t* site, double input) {
    position(site);
    PushReal(input);
    const StackState before = State();
    uint64_t scalars = 0;
    const PlainEntry entered =
        CallPlannedScalars(ctx, site, FrameValuesStart(ctx, ctx->currentFrame),
                                  PlannedCallLimit(ctx), &plans, &scalars);
    if (entered.pc == nullptr) {
      EXPECT_TRUE(State() == before);
      DropValues(ctx, 0, 1);
      return std::vector<double>{};
    }
    EXPECT_EQ(scalars, uint64_t{2});
    return laidFrame();
  };
  // The entry at `site` by CallPlainById; the frame laid.
  const auto general = [&](const int16_t* site, double input) {
    position(site);
    PushReal(input);
    const PlainEntry entered =
        CallPlainById(ctx, site, FrameValuesStart(ctx, ctx->currentFrame), false, &plans);
    EXPECT_NE(entered.pc, nullptr);
    return laidFrame();
  };
  EXPECT_TRUE(planned(first, 1.0).empty());  // no site entered yet
  const std::vector<double> laid = general(first, 2.0);
  ASSERT_EQ(laid.back(), 2.0);
  EXPECT_EQ(planned(first, 2.0), laid);
  EXPECT_TRUE(planned(other, 2.0).empty());  // the same words and plan, another site
  plans.Distrust();
  EXPECT_TRUE(planned(first, 2.0).empty());
  ctx->stopOnEntryFunction = f + 1;  // another function's: entered, the site not noted
  EXPECT_EQ(general(first, 2.0), laid);
  EXPECT_TRUE(planned(first, 2.0).empty());
  ctx->stopOnEntryFunction = -1;
  plans.Distrust();
  EXPECT_EQ(general(other, 2.0).back(), 2.0);
  EXPECT_FALSE(planned(other, 3.0).empty());
  EXPECT_TRUE(planned(first, 3.0).empty());
}

// A callee without slots of its own names a caller's, which the
// interpreter finds again after the entry: the planned scalar call leaves
// such a call to CallPlainById, at a site it entered in the round, and takes
// the same site's call once the callee has slots.
TEST_P(PlainFrameTest, APlannedScalarCallLeavesACalleeWithoutSlotsToThePlainEntry) {
  if (!GetParam()) return;  // plans belong to the interpreter's call
  const int32_t f =
      InstallFunction(ctx, "noslots", CodeBuilder().Header(0, {}, {}, 0).Op(kOpReturnFromCall).Words());
  CodeBuilder sites;
  sites.Header(0, {}, {}, 0).Op(kOpCallByFunctionId, {f, 0, 0});
  const int32_t s = InstallFunction(ctx, "callsnoslots", sites.Op(kOpLeaveFrame).Words());
  const int16_t* site = Block(s) + CodeBlockPrologueWords(Block(s));
  PlainCallPlans plans;
  SetCodePosition(ctx, kSegmentCodeMemory, static_cast<int32_t>(2 * (site + 4 - ctx->codeBase)));
  const auto planned = [&] {
    uint64_t scalars = 0;
    return CallPlannedScalars(ctx, site, FrameValuesStart(ctx, ctx->currentFrame),
                                  PlannedCallLimit(ctx), &plans, &scalars);
  };
  const StackState before = State();
  PlainEntry entered =
      CallPlainById(ctx, site, FrameValuesStart(ctx, ctx->currentFrame), false, &plans);
  ASSERT_NE(entered.pc, nullptr);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSlotCount], 0);
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  SetCodePosition(ctx, kSegmentCodeMemory, static_cast<int32_t>(2 * (site + 4 - ctx->codeBase)));
  EXPECT_EQ(planned().pc, nullptr);
  EXPECT_TRUE(State() == before);
  // The same place and length, a block with a slot (without its name):
  // planned again once compared.
  const std::vector<int16_t> again =
      CodeBuilder().Header(kBlockNoNames, {"r"}, {}, 0).Op(kOpReturnFromCall).Words();
  const int32_t at = FunctionCodeOffset(*FunctionRecordAt(ctx, f));
  std::memcpy(ctx->codeBase + at, again.data(), again.size() * sizeof(int16_t));
  plans.Distrust();
  entered = CallPlainById(ctx, site, FrameValuesStart(ctx, ctx->currentFrame), false, &plans);
  ASSERT_NE(entered.pc, nullptr);
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  SetCodePosition(ctx, kSegmentCodeMemory, static_cast<int32_t>(2 * (site + 4 - ctx->codeBase)));
  entered = planned();
  ASSERT_NE(entered.pc, nullptr);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSlotCount], 1);
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
}

TEST_P(PlainFrameTest, PlainEntryMarksTheFrameAsItsBlockAsks) {
  struct Case {
    int16_t flags;
    int32_t callerMark;
    int32_t expect;
  };
  const Case cases[] = {
      {0, 1, 1},                    // inherited from the caller
      {0, 0, 0},
      {kBlockTrusted, 1, 0},        // a trusted block runs unsandboxed
      {kBlockFlagSandboxed, 0, 1},  // a sandboxed block stays sandboxed
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    const std::string name = "mark" + std::to_string(k++);
    const int32_t f = InstallFunction(ctx, name.c_str(), CodeBuilder().Header(c.flags, {"r"}, {}, 1).Words());
    FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = c.callerMark;
    ASSERT_TRUE(EnterPlain(f, 1, 0)) << name;
    EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed], c.expect) << name;
    ASSERT_EQ(UnwindFrames(ctx, 0), 0);
    FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = 0;
  }
}

TEST_P(PlainFrameTest, PlainReturnLeavesWhatTheGeneralReturnLeaves) {
  // function [a, b] = f(x, y) and function g(x, y), each with a local t.
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b", "x", "y", "t"}, {2, 3}, 2).Words());
  const int32_t g = InstallFunction(ctx, "g", CodeBuilder().Header(0, {"x", "y", "t"}, {0, 1}, 0).Words());
  struct Case {
    int32_t function;
    int32_t outputs;  // -1: unspecified (a call made as a statement)
    bool setOutputs;  // a = 7, b = 8
    int32_t pushed;   // values the return leaves
  };
  const Case cases[] = {
      {f, 0, true, 0},   {f, 1, true, 1},   {f, 2, true, 2},
      {f, -1, true, 1},  // output 1 when set
      {f, -1, false, 1}, // else the undefined value
      {g, -1, false, 1}, // the undefined value for a function without outputs
      {g, 0, false, 0},
  };
  // Each case with a value of the frame's own (a loop's state) and without.
  for (const Case& c : cases) for (bool ownValue : {true, false}) {
    std::vector<int32_t> after[3];
    for (int32_t run = 0; run < 3; ++run) {
      PushReal(5);  // a value of the caller's, below the frame
      PushReal(1);
      PushReal(2);
      ASSERT_TRUE(EnterPlain(c.function, c.outputs, 2));
      const int32_t local = c.function == f ? 4 : 2;
      PushReal(9.0);
      ASSERT_EQ(StoreVarSlot(ctx, local), 0);
      if (c.setOutputs) {
        for (auto [slot, value] : {std::pair{0, 7.0}, {1, 8.0}}) {
          PushReal(value);
          ASSERT_EQ(StoreVarSlot(ctx, slot), 0);
        }
      }
      if (ownValue) PushReal(99);
      const int32_t used = GetVariableMemoryUsed(ctx);
      if (run == 0) {
        ASSERT_TRUE(ReturnPlainFrame(ctx));
      } else if (run == 1) {
        // The frame a plain entry laid, as the interpreter's return point
        // knows it.
        ASSERT_TRUE(ReturnPlannedFrame(ctx));
      } else {
        ASSERT_EQ(ReturnFromFunction(ctx), 0);
      }
      EXPECT_LT(GetVariableMemoryUsed(ctx), used);
      EXPECT_EQ(ctx->codeSegment, caller_.segment);
      EXPECT_EQ(ctx->codeOffset, caller_.offset);
      after[run] = std::vector<int32_t>(ctx->descBase + kBaseFrameTop, ctx->descBase + ctx->descTop);
      if (c.setOutputs) {
        for (int32_t i = 0; i < c.pushed; ++i) EXPECT_EQ(TopReal(i), 7.0 + i);
      } else if (c.pushed > 0) {
        EXPECT_TRUE(IsUndefined(DescriptorAt(ctx, 0)->flags));
      }
      EXPECT_EQ(TopReal(c.pushed), 5.0);
      DropValues(ctx, 0, c.pushed + 1);
      EXPECT_EQ(ctx->dataUsed, 0);
    }
    EXPECT_EQ(after[0], after[2]) << c.outputs << " " << c.setOutputs << " " << ownValue;
    EXPECT_EQ(after[1], after[2]) << c.outputs << " " << c.setOutputs << " " << ownValue;
  }
}

// The plain return's commonest shapes (scalar outputs, nothing above the
// slots) and their neighbours that it leaves to its general form must all
// leave the stacks, the outputs and the free blocks as the general return
// does; so must the return of a frame the interpreter knows a plain call
// laid.
TEST_P(PlainFrameTest, PlainReturnOfEveryShapeLeavesWhatTheGeneralReturnLeaves) {
  // function [a, b, c] = f(x, y), with locals t and u.
  const int32_t f = InstallFunction(
      ctx, "f", CodeBuilder().Header(0, {"a", "b", "c", "x", "y", "t", "u"}, {3, 4}, 3).Words());
  enum Output { kScalar, kEmpty, kRow, kText, kList };
  struct Case {
    int32_t outputs;
    Output first;          // the value of a; b and c are scalars
    bool localSet;         // t = 9 (u stays unset)
    bool recentNearlyFull; // seven blocks freed just before the return
  };
  const Case cases[] = {
      {1, kScalar, true, false}, {2, kScalar, true, false}, {3, kScalar, true, false},
      {1, kScalar, false, false},  // an unset local frees nothing
      {1, kEmpty, true, false},    // an output without data
      {2, kRow, true, false},      // an output of three cells
      {1, kRow, true, false},      {1, kRow, true, true},
      {1, kText, true, false},     // a one-character text
      {1, kList, true, false},     // a list of two scalars
      {1, kScalar, true, true},    {3, kScalar, true, true},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> stacks[3];
    std::vector<Cell> data[3];
    std::vector<int32_t> recent[3];
    for (int32_t run = 0; run < 3; ++run) {
      ReleaseRecentFreeBlocks(ctx);
      const int32_t used = GetVariableMemoryUsed(ctx);
      PushReal(5);  // a value of the caller's, below the frame
      PushReal(1);
      PushReal(2);
      ASSERT_TRUE(EnterPlain(f, c.outputs, 2));
      if (c.localSet) {
        PushReal(9.0);
        ASSERT_EQ(StoreVarSlot(ctx, 5), 0);
      }
      switch (c.first) {
        case kScalar: PushReal(7.0); break;
        case kEmpty: ASSERT_EQ(PushNewMatrix(ctx, 0, 0, nullptr, nullptr), 0); break;
        case kRow: {
          double* re = nullptr;
          ASSERT_EQ(PushNewMatrix(ctx, 1, 3, &re, nullptr), 0);
          re[0] = 1;
          re[1] = 2;
          re[2] = 3;
          break;
        }
        case kText: PushText("q"); break;
        case kList:
          PushReal(3.0);
          PushReal(4.0);
          ASSERT_EQ(PackValuesIntoList(ctx, 2, false, "ignored", -1), 0);
          break;
      }
      ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
      for (auto [slot, value] : {std::pair{1, 8.0}, {2, 6.0}}) {
        PushReal(value);
        ASSERT_EQ(StoreVarSlot(ctx, slot), 0);
      }
      if (c.recentNearlyFull) {
        int32_t blocks[7];
        for (int32_t& b : blocks) ASSERT_EQ(AllocVariableBlock(ctx, 5, &b), 0);
        for (int32_t b : blocks) FreeVariableBlock(ctx, b);
        ASSERT_EQ(ctx->varRecentCount, 7);
      }
      if (run == 0) {
        ASSERT_TRUE(ReturnPlainFrame(ctx));
      } else if (run == 1) {
        // The frame a plain entry laid, as the interpreter's return point
        // knows it.
        ASSERT_TRUE(ReturnPlannedFrame(ctx));
      } else {
        ASSERT_EQ(ReturnFromFunction(ctx), 0);
      }
      EXPECT_EQ(ctx->codeSegment, caller_.segment);
      EXPECT_EQ(ctx->codeOffset, caller_.offset);
      stacks[run] = std::vector<int32_t>(ctx->descBase + kBaseFrameTop, ctx->descBase + ctx->descTop);
      data[run] = std::vector<Cell>(ctx->dataBase, ctx->dataBase + ctx->dataUsed);
      // Every block of the frame is free, and the same ones wait as
      // recently freed, listed or spilled (in an order of no consequence:
      // a full list may spill at another block).
      EXPECT_EQ(GetVariableMemoryUsed(ctx), used);
      recent[run] = std::vector<int32_t>(ctx->varRecentFree, ctx->varRecentFree + ctx->varRecentCount);
      for (int32_t b = ctx->varSpillTop; b != 0; b = *reinterpret_cast<int32_t*>(ctx->varBase + b)) {
        recent[run].push_back(b);
      }
      std::sort(recent[run].begin(), recent[run].end());
      EXPECT_EQ(TopReal(c.outputs), 5.0);
      if (c.first == kScalar) {
        EXPECT_EQ(TopReal(0), 7.0);
      }
      if (c.outputs > 1) {
        EXPECT_EQ(TopReal(1), 8.0);
      }
      if (c.outputs > 2) {
        EXPECT_EQ(TopReal(2), 6.0);
      }
      DropValues(ctx, 0, c.outputs + 1);
      EXPECT_EQ(ctx->dataUsed, 0);
    }
    for (int32_t run = 0; run < 2; ++run) {
      EXPECT_EQ(stacks[run], stacks[2]) << run << " " << c.outputs << " " << c.first;
      EXPECT_EQ(data[run], data[2]) << run << " " << c.outputs << " " << c.first;
      EXPECT_EQ(recent[run], recent[2]) << run << " " << c.outputs << " " << c.first;
    }
  }
}

TEST_P(PlainFrameTest, PlainReturnRefusesWhatTheGeneralReturnDecides) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"a", "b"}, {}, 2).Words());
  // An output left unset: the general return raises it.
  ASSERT_TRUE(EnterPlain(f, 2, 0));
  PushReal(1);
  ASSERT_EQ(StoreVarSlot(ctx, 0), 0);
  StackState before = State();
  EXPECT_FALSE(ReturnPlainFrame(ctx));
  EXPECT_TRUE(State() == before);
  // No room on the data stack for the outputs.
  PushReal(2);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  before = State();
  const int32_t dataCapacity = ctx->dataCapacity;
  ctx->dataCapacity = 1;
  EXPECT_FALSE(ReturnPlainFrame(ctx));
  ctx->dataCapacity = dataCapacity;
  EXPECT_TRUE(State() == before);
  EXPECT_TRUE(ReturnPlainFrame(ctx));
  DropValues(ctx, 0, 2);
  // A frame the host entered (no caller position).
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 1}), 0);
  EXPECT_FALSE(ReturnPlainFrame(ctx));
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
  // Unspecified outputs of a function with varargout only: varargout's
  // first element may be the output.
  const int32_t v = InstallFunction(ctx, "v", CodeBuilder().Header(kBlockVarargout, {"varargout"}, {}, 1).Words());
  ASSERT_TRUE(EnterPlain(v, -1, 0));
  EXPECT_FALSE(ReturnPlainFrame(ctx));
  ASSERT_EQ(UnwindFrames(ctx, 0), 0);
}

// The plain entry's word vectors were taken as 16-byte aligned (clang drops
// an alignment attribute in an alias declaration, g++ one in a typedef
// reached through auto), and their stores to frames at other word
// positions faulted: every plain call in a fuzzed application.
TEST(PlainFrameWordsTest, MisalignedFrameWordStores) {
  alignas(16) int32_t words[12] = {};
  for (int32_t at = 0; at < 4; ++at) {
    SCOPED_TRACE(at);
    StoreWords(words + at, Words4{1, 2, 3, 4});
    StoreWords(words + at + 4, Words2{5, 6});
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(words[at + k], k + 1);
    std::fill(std::begin(words), std::end(words), 0);
  }
}

TEST_F(CallFramesTest, CodeBlockFrameTakesItsVariablesFromTheList) {
  PushReal(7);
  PushReal(8);
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, "ignored", -1), 0);  // keys set below
  ListElementHeader* first = nullptr;
  int32_t count = 0;
  ASSERT_EQ(GetListElements(ctx, 0, &count, &first), 0);
  first->key = Symbol("alpha");
  NextListRecord(first)->key = Symbol("beta");
  ASSERT_EQ(EnterFunctionFrame(ctx, {.outputs = 1, .source = FrameSource::kVariableList}), 0);
  EXPECT_EQ(ctx->dataUsed, 0);
  const char* names = nullptr;
  int32_t slots = 0;
  GetFrameVariableTable(ctx, &names, &slots);
  ASSERT_EQ(slots, 2);
  EXPECT_STREQ(names, "alpha");
  EXPECT_STREQ(names + 32, "beta");
  EXPECT_EQ(SlotReal(1), 8.0);
  EXPECT_EQ(CountFrameValues(ctx), 0);
  PushReal(1);
  EXPECT_EQ(CountFrameValues(ctx), 1);
  // Inputs are not allowed with a list of variables.
  EXPECT_EQ(
      EnterFunctionFrame(ctx, {.outputs = 1, .inputs = 1, .source = FrameSource::kVariableList}),
      kIllegal);
}

TEST_F(CallFramesTest, InlineFunctionGetsItsCapturedValuesAsTheFirstInput) {
  // An inline function value: its code block, no text, then the captured
  // values saved as one value (here the real 5).
  const std::vector<int16_t> block = CodeBuilder().Header(0, {"r", "c", "x"}, {1, 2}, 1).Words();
  const int32_t codeWords = static_cast<int32_t>(block.size());
  const int32_t textAt = 2 + 2 * codeWords;
  const int32_t capturedAt = (textAt + 2 + 7) / 8 * 8;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(PushByteBlock(ctx, kClassInline, capturedAt + 24, &bytes), 0);
  const int16_t n = static_cast<int16_t>(codeWords);
  std::memcpy(bytes, &n, 2);
  std::memcpy(bytes + 2, block.data(), block.size() * 2);
  std::memset(bytes + textAt, 0, 2);
  const int32_t header[4] = {0, 1, 1, 0};
  std::memcpy(bytes + capturedAt, header, sizeof header);
  const double five = 5;
  std::memcpy(bytes + capturedAt + 16, &five, 8);
  PushReal(6);
  ASSERT_EQ(
      EnterFunctionFrame(ctx, {.outputs = 1, .inputs = 1, .source = FrameSource::kInlineFunction}),
      0);
  EXPECT_EQ(SlotReal(1), 5.0);
  EXPECT_EQ(SlotReal(2), 6.0);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameInline], 1);
  EXPECT_EQ(FrameAt(ctx, ctx->currentFrame)[kFrameLineFunction], -2);
  // The function value stays as the frame's first value.
  EXPECT_EQ(CountFrameValues(ctx), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kClassInline);
}

TEST_F(CallFramesTest, UnwindingKeepsTheBaseFrameAndFindsHandlers) {
  BaseVariables({"ans", "x"});
  PushReal(3);
  ASSERT_EQ(StoreVarSlot(ctx, 1), 0);
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"r"}, {}, 1).Words());
  const CodePosition caller{kSegmentCodeMemory, 0, 100};
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 1}), 0);
  const int32_t outer = ctx->currentFrame;
  int32_t* o = FrameAt(ctx, outer);
  o[kFrameTrySegment] = kSegmentCodeMemory;
  o[kFrameTryOffset] = 40;
  o[kFrameTryKept] = 1;
  PushReal(1);
  PushReal(2);  // only the first value is kept for the handler
  ASSERT_EQ(EnterFunctionFrame(ctx, {.caller = &caller, .block = Block(f), .outputs = 1}), 0);
  FrameAt(ctx, ctx->currentFrame)[kFrameSandboxed] = 1;
  PushReal(9);

  CodePosition handler{};
  EXPECT_TRUE(UnwindToErrorHandler(ctx, false, nullptr));
  EXPECT_NE(ctx->currentFrame, outer);  // a look does not unwind
  ASSERT_TRUE(UnwindToErrorHandler(ctx, true, &handler));
  EXPECT_EQ(ctx->currentFrame, outer);
  EXPECT_EQ(handler.segment, kSegmentCodeMemory);
  EXPECT_EQ(handler.offset, 40);
  EXPECT_EQ(CountFrameValues(ctx), 1);
  EXPECT_EQ(TopReal(), 1.0);
  EXPECT_TRUE(IsInUserFunction(ctx));

  EXPECT_EQ(UnwindFrames(ctx, 0), 0);
  EXPECT_EQ(ctx->currentFrame, 0);
  EXPECT_EQ(ctx->descTop, kBaseFrameTop);
  EXPECT_EQ(ctx->dataUsed, 0);
  EXPECT_EQ(BaseReal(1), 3.0);
  EXPECT_FALSE(IsInUserFunction(ctx));
  EXPECT_FALSE(UnwindToErrorHandler(ctx, false, nullptr));
}

// A frame whose link leads back to itself (a header that a write outside
// the stack had overwritten) once kept unwinding on it for ever.
TEST_F(CallFramesTest, UnwindingStopsAtAFrameThatLinksToItself) {
  const int32_t f = InstallFunction(ctx, "f", CodeBuilder().Header(0, {"r"}, {}, 1).Words());
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 1}), 0);
  const int32_t outer = ctx->currentFrame;
  ASSERT_EQ(EnterFunctionFrame(ctx, {.block = Block(f), .outputs = 1}), 0);
  FrameAt(ctx, outer)[kFrameLink] = 0;
  for (const int32_t level : {0, -1}) {
    EXPECT_EQ(UnwindFrames(ctx, level), kIllegal) << level;
    EXPECT_EQ(ctx->currentFrame, outer);
  }
}

}  // namespace
}  // namespace qel
