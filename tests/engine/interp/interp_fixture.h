// A fixture for interpreter tests: an instance with the engine's error table
// and a base frame, a services record whose few handlers are real (plus,
// minus, times, rdivide on real doubles, disp, the result display, integer
// pushes, the engine's own error and slot built-ins), descriptor output
// captured, and helpers to run hand-assembled code.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/error_builtins.h"
#include "engine/interp/error_table.h"
#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/engine/interp/code_builder.h"
#include "tests/support/capture_services.h"
#include "tests/support/test_engine.h"

namespace qel::test {

// Element-wise arithmetic on plain real double matrices (a scalar meets
// every element); 46 for any other operand, as the real handler answers.
inline int ArithmeticHandler(EngineContext* ctx, int32_t op, int32_t, int32_t) {
  double* a = nullptr;
  double* b = nullptr;
  double* ai = nullptr;
  double* bi = nullptr;
  int32_t ar = 0, ac = 0, br = 0, bc = 0;
  if (GetRealMatrix(ctx, 1, &ar, &ac, &a, &ai) != 0 || GetRealMatrix(ctx, 0, &br, &bc, &b, &bi) != 0 ||
      ai != nullptr || bi != nullptr) {
    return kWrongTypeRetry;
  }
  const bool aScalar = ar * ac == 1;
  const bool bScalar = br * bc == 1;
  if (!aScalar && !bScalar && (ar != br || ac != bc)) return kIncompSize;
  const int32_t rows = aScalar ? br : ar;
  const int32_t cols = aScalar ? bc : ac;
  std::vector<double> out(static_cast<size_t>(rows) * cols);
  for (size_t i = 0; i < out.size(); ++i) {
    const double x = a[aScalar ? 0 : i];
    const double y = b[bScalar ? 0 : i];
    out[i] = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
  }
  DropValues(ctx, 0, 2);
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, rows, cols, &re, nullptr); rc != 0) return rc;
  if (!out.empty()) std::memcpy(re, out.data(), out.size() * sizeof(double));
  return 0;
}

inline int UminusHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  double* re = nullptr;
  int32_t rows = 0, cols = 0;
  if (GetRealMatrix(ctx, 0, &rows, &cols, &re, nullptr) != 0) return kWrongTypeRetry;
  for (int32_t i = 0; i < rows * cols; ++i) re[i] = -re[i];
  return 0;
}

// A value as short text: real scalars as numbers, anything else by kind.
inline std::string ShortText(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (d->flags == 0 && d->cells == 1 && d->extra == 1) {
    char buffer[64];
    int32_t position = 0;
    FormatDouble(buffer, &position, CellDouble(DataAt(ctx, depth)), {.precision = 6}, 63);
    return std::string(buffer, static_cast<size_t>(position));
  }
  std::string text;
  if (CharArgText(ctx, depth, &text)) return "'" + text + "'";
  return "<kind " + std::to_string(d->flags & kKindMask) + ">";
}

inline int DispHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kBadArg;
  Captured().text[1] += "disp " + ShortText(ctx, 0) + "\n";
  DropValues(ctx, 0, 1);
  return 0;
}

inline int DisplayNamed(EngineContext* ctx, int32_t slot, bool, bool pop) {
  if (IsObjectArg(ctx, 0)) return kWrongTypeRetry;
  const char* names = nullptr;
  int32_t count = 0;
  GetFrameVariableTable(ctx, &names, &count);
  std::string name = names != nullptr && slot < count
                         ? std::string(names + 32 * slot, strnlen(names + 32 * slot, 32))
                         : "?";
  Captured().text[1] += name + " = " + ShortText(ctx, 0) + "\n";
  if (pop) DropValues(ctx, 0, 1);
  return 0;
}

// The header of an object's display: the stand-in of DisplayNamed shows a
// result on one line, and an object's none.
inline int ResultHeader(EngineContext*, const char*) { return 0; }

inline int DisplayGeneric(EngineContext* ctx, int32_t fd, bool pop) {
  Captured().text[fd] += "generic " + ShortText(ctx, 0) + "\n";
  if (pop) DropValues(ctx, 0, 1);
  return 0;
}

inline int PushIntegerScalarService(EngineContext* ctx, int32_t size, bool isUnsigned, int32_t value) {
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 0, nullptr, size, isUnsigned, &data); rc != 0) return rc;
  const int64_t wide = value;
  std::memcpy(data, &wide, static_cast<size_t>(size));
  return 0;
}

// `<` of two real scalars: a logical scalar, the operands left as they were
// when it does not fit.
inline int LessHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  double x = 0;
  double y = 0;
  if (GetRealScalarArg(ctx, 1, &x) != 0 || GetRealScalarArg(ctx, 0, &y) != 0) {
    return kWrongTypeRetry;
  }
  if (int rc = PushLogicalScalar(ctx, x < y ? 1 : 0); rc != 0) return rc;
  DropValues(ctx, 1, 2);
  return 0;
}

inline std::array<CoreOpcodeEntry, kOpcodeCount>& TestHandlers() {
  static std::array<CoreOpcodeEntry, kOpcodeCount> table = [] {
    std::array<CoreOpcodeEntry, kOpcodeCount> t{};
    t[kOpPlus] = {ArithmeticHandler, '+'};
    t[kOpMinus] = {ArithmeticHandler, '-'};
    t[kOpTimes] = {ArithmeticHandler, '*'};
    t[kOpRdivide] = {ArithmeticHandler, '/'};
    t[kOpUminus] = {UminusHandler, 0};
    t[kOpLt] = {LessHandler, 0};
    t[kOpDisp] = {DispHandler, 0};
    for (const CoreHandlerRow& row : kErrorHandlerRows) t[row.opcode] = {row.handler, row.selector};
    for (const CoreHandlerRow& row : kVariableSlotHandlerRows) t[row.opcode] = {row.handler, row.selector};
    return t;
  }();
  return table;
}

inline const EngineServices* InterpreterServices() {
  static const EngineServices services = [] {
    EngineServices s = *CaptureServices();
    s.opcodeHandlers = TestHandlers().data();
    s.displayNamedResult = DisplayNamed;
    s.writeResultHeader = ResultHeader;
    s.displayValue = DisplayGeneric;
    s.pushIntegerScalar = PushIntegerScalarService;
    return s;
  }();
  return &services;
}

class InterpTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(engine.status(), 0);
    ctx = engine.ctx();
    tables = {ErrorTableHookRecord(), LibraryFunctionRecord{}};
    ASSERT_EQ(RegisterLibraryTable(ctx, tables.data(), true), 0);
    ASSERT_EQ(InitBaseFrame(ctx), 0);
    SetEngineServices(ctx, InterpreterServices());
    Captured().Clear();
  }

  // Names the base frame's slots (slot 0 is "ans").
  void BaseVariables(const std::vector<std::string>& names) {
    ASSERT_LE(names.size(), static_cast<size_t>(kBaseFrameSlots));
    int32_t* f = ctx->descBase;
    char* table = reinterpret_cast<char*>(f + kFrameHeaderWords + kBaseFrameSlots);
    for (size_t i = 0; i < names.size(); ++i) {
      std::memset(table + 32 * i, 0, 32);
      std::memcpy(table + 32 * i, names[i].data(), std::min<size_t>(names[i].size(), 32));
    }
    f[kFrameSlotCount] = static_cast<int32_t>(names.size());
  }

  // Enters bare code at base level (a frame of its own without variables,
  // entered from the host, taking the top `inputs` values as its own and
  // keeping `results` values when it is left) without running it.
  void EnterAtBase(const std::vector<int16_t>& words, int32_t results = 0, int32_t inputs = 0) {
    const int32_t at = InstallCode(ctx, words);
    ASSERT_GE(at, 0);
    ASSERT_EQ(EnterFunctionFrame(ctx, {.outputs = results, .inputs = inputs}), 0);
    SetCodePosition(ctx, kSegmentCodeMemory, 2 * at);
  }
  int RunAtBase(const std::vector<int16_t>& words, int32_t results = 0, bool interruptible = false,
                int32_t inputs = 0) {
    EnterAtBase(words, results, inputs);
    return RunBytecode(ctx, interruptible);
  }

  // The value of a base-level variable as a real scalar (NaN when unset or
  // of another kind).
  double BaseReal(int32_t slot) {
    const int32_t block = ResolveSlotBlock(ctx, ctx->descBase[kFrameHeaderWords + slot]);
    if (block <= 0) return std::nan("");
    const auto* words = reinterpret_cast<const int32_t*>(ctx->varBase + block);
    if (words[0] != 0 || words[1] != 1) return std::nan("");
    return CellDouble(ctx->varBase + block + 2);
  }

  double TopReal(int32_t depth = 0) {
    double x = std::nan("");
    EXPECT_EQ(GetRealScalarArg(ctx, depth, &x), 0);
    return x;
  }
  void PushReal(double x) { ASSERT_EQ(PushRealScalar(ctx, x), 0); }
  void PushText(const std::string& text) {
    ASSERT_EQ(PushByteString(ctx, static_cast<int32_t>(text.size()), text.data()), 0);
  }
  int32_t Symbol(const char* text) {
    int32_t id = 0;
    EXPECT_EQ(InternSymbol(ctx, text, static_cast<int32_t>(std::strlen(text)), 127, &id), 0);
    return id;
  }
  std::string LastErrorText() const { return ErrorBlockMessage(ctx->lastErrorBlock); }
  std::string PendingErrorText() const { return ErrorBlockMessage(ctx->pendingErrorBlock); }
  std::string ErrorBlockMessage(int32_t index) const {
    if (index <= 0) return "";
    const Cell* data = ctx->varBase + index;
    return std::string(reinterpret_cast<const char*>(data + kErrorBlockTextCell),
                       static_cast<size_t>(CellDouble(data + kErrorBlockLengthCell)));
  }
  int32_t ValueCountAboveBase() const { return (ctx->descTop - kBaseFrameTop) / kDescriptorWords; }

  TestEngine engine;
  EngineContext* ctx = nullptr;
  std::vector<LibraryFunctionRecord> tables;
};

}  // namespace qel::test
