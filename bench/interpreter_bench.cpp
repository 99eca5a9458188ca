// The interpreter's loop on hand-assembled code: s = 0; for k = 1:n, s = s + k;
// end, run at base level, reported in instructions per second.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_services.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The real plus of two real doubles of any size (scalar or same shape); the
// loop's own fast path takes the scalars before it is reached.
int Plus(EngineContext* ctx, int32_t, int32_t, int32_t) {
  double* a = nullptr;
  double* b = nullptr;
  int32_t ar = 0, ac = 0, br = 0, bc = 0;
  // Index 0 is the top of the stack, so the right operand b is read from there and the left
  // operand a from the place below it.
  if (GetRealMatrix(ctx, 1, &ar, &ac, &a, nullptr) != 0 || GetRealMatrix(ctx, 0, &br, &bc, &b, nullptr) != 0) {
    return kWrongTypeRetry;
  }
  if (ar * ac != 1 || br * bc != 1) return kNotSupported;
  // The sum is formed while both operands are still on the stack; the drop then clears them so
  // that the one result takes their place.
  const double sum = a[0] + b[0];
  DropValues(ctx, 0, 2);
  return PushRealScalar(ctx, sum);
}

const EngineServices* BenchServices() {
  // Every entry but kOpPlus stays zeroed. The table is static because the services below keep a
  // bare pointer into it.
  static const std::array<CoreOpcodeEntry, kOpcodeCount> handlers = [] {
    std::array<CoreOpcodeEntry, kOpcodeCount> t{};
    t[kOpPlus] = {Plus, '+'};
    return t;
  }();
  static const EngineServices services = [] {
    EngineServices s = kNullEngineServices;
    s.opcodeHandlers = handlers.data();
    return s;
  }();
  return &services;
}

// Slots of the base frame: ans, s, k.
constexpr int16_t kSlotS = 1;
constexpr int16_t kSlotK = 2;
// Counts the loop's opcodes, not its words: range step, store k, load s, load k, plus, store s,
// jump.
constexpr int32_t kInstructionsPerStep = 7;

std::vector<int16_t> SumLoop(double n) {
  std::vector<int16_t> code = {kOpPushZero, kOpStoreVar, kSlotS, kOpPushOne, kOpPushDouble};
  const auto bits = std::bit_cast<uint64_t>(n);
  // The double's bits go in as four 16-bit words, lowest first: 1.0 would give 0, 0, 0, 0x3FF0.
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<int16_t>(bits >> (16 * i) & 0xFFFF));
  code.insert(code.end(), {kOpPrepareRange, 2});
  const int32_t loop = static_cast<int32_t>(code.size());
  code.insert(code.end(), {kOpLoopStepRange, 0, kOpStoreVar, kSlotK, kOpLoadVar, kSlotS,
                           kOpLoadVar, kSlotK, kOpPlus, kOpStoreVar, kSlotS, kOpJump, 0});
  const int32_t done = static_cast<int32_t>(code.size());
  code.insert(code.end(), {kOpPop, kOpLeaveFrame});
  // Both offsets count from the word after the operand. Here loop = 11 and done = 24, so the exit
  // offset is 24 - 13 = 11 and the jump back is 11 - 24 = -13. They are patched in now because
  // done is known only once the body is laid out.
  code[static_cast<size_t>(loop + 1)] = static_cast<int16_t>(done - (loop + 2));
  code[static_cast<size_t>(done - 1)] = static_cast<int16_t>(loop - done);
  return code;
}

void BM_RangeLoopSum(benchmark::State& state) {
  std::vector<uint64_t> block((4 << 20) / 8);
  EngineContext* ctx = nullptr;
  if (CreateEngineInstance(block.data(), block.size() * 8, &ctx) != 0 || InitBaseFrame(ctx) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  SetEngineServices(ctx, BenchServices());
  int32_t* base = ctx->descBase;
  // The names follow the frame's header and its slot words, 32 bytes to a name; copying 2 bytes
  // takes the terminating zero along.
  char* names = reinterpret_cast<char*>(base + kFrameHeaderWords + kBaseFrameSlots);
  std::memcpy(names + 32 * kSlotS, "s", 2);
  std::memcpy(names + 32 * kSlotK, "k", 2);
  base[kFrameSlotCount] = 3;

  const double n = static_cast<double>(state.range(0));
  const std::vector<int16_t> code = SumLoop(n);
  const int32_t at = ctx->codeWordsUsed;
  std::memcpy(ctx->codeBase + at, code.data(), code.size() * sizeof(int16_t));
  ctx->codeWordsUsed += static_cast<int32_t>(code.size());

  for (auto _ : state) {
    // The code ends in kOpLeaveFrame, so each pass has to enter a frame of its own before it runs.
    if (EnterFunctionFrame(ctx, {.outputs = 0}) != 0) {
      state.SkipWithError("no frame");
      return;
    }
    // `at` counts 16-bit words while the position is in bytes, hence the factor 2.
    SetCodePosition(ctx, kSegmentCodeMemory, 2 * at);
    if (RunBytecode(ctx, false) != 0) {
      state.SkipWithError("run failed");
      return;
    }
  }
  const double s = CellDouble(ctx->varBase + base[kFrameHeaderWords + kSlotS] + 2);
  // An exact comparison works because all partial sums are integers far below 2^53: for n =
  // 1000000 the total is 500000500000.
  if (s != n * (n + 1) / 2) state.SkipWithError("wrong sum");
  state.SetItemsProcessed(state.iterations() * state.range(0) * kInstructionsPerStep);
  state.counters["instructions/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n * kInstructionsPerStep, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RangeLoopSum)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
