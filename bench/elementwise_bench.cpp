// Element-wise kernels on 1e6 doubles (a + b, a .* b, exp(a)) through their
// opcode handlers, each beside the plain loop it competes with.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_engine.h"
#include "engine/value/value_stack.h"
#include "lib/core/elementary_functions.h"
#include "lib/core/elementwise_arith.h"

namespace {

// Elements in each operand; a row of doubles this long takes 8,000,000 bytes.
constexpr int32_t kCount = 1000000;

using qel::bench::BenchEngine;
// 32 words of 8 bytes an element: the data stack (an eighth of the block)
// holds four rows of kCount doubles.
constexpr size_t kEngineWords = 32 * static_cast<size_t>(kCount);

// Each element is computed from its index, not by adding step repeatedly, so rounding errors do
// not build up along the row.
std::vector<double> Ramp(double start, double step) {
  std::vector<double> v(kCount);
  for (int32_t k = 0; k < kCount; ++k) v[k] = start + step * k;
  return v;
}

// The operands are pushed afresh for every iteration, outside the timing.
void BinaryHandler(benchmark::State& state, int32_t op) {
  BenchEngine engine(kEngineWords);
  if (engine.ctx() == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  // a runs from 1 to 1.999999 and b from 2 to 4.999997, so sums and products stay finite, normal
  // doubles.
  std::vector<double> a = Ramp(1, 1e-6);
  std::vector<double> b = Ramp(2, 3e-6);
  for (auto _ : state) {
    state.PauseTiming();
    // Drops whatever the previous iteration left on the stack; without this the rows would pile up
    // until a push found no room.
    engine.Clear();
    if (!engine.PushRow(a) || !engine.PushRow(b)) {
      state.SkipWithError("no room for the operands");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    state.ResumeTiming();
    int rc = qel::ApplyElementwiseOperator(engine.ctx(), op);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// Any op but '+' multiplies. The choice is made once per pass, outside the element loops, so no
// element pays for a branch.
void BinaryLoop(benchmark::State& state, int32_t op) {
  std::vector<double> a = Ramp(1, 1e-6);
  std::vector<double> b = Ramp(2, 3e-6);
  std::vector<double> out(kCount);
  for (auto _ : state) {
    const double* pa = a.data();
    const double* pb = b.data();
    double* po = out.data();
    if (op == '+') {
      for (int32_t k = 0; k < kCount; ++k) po[k] = pa[k] + pb[k];
    } else {
      for (int32_t k = 0; k < kCount; ++k) po[k] = pa[k] * pb[k];
    }
    // Nothing reads the output, so these two calls make its stores count as used; otherwise the
    // compiler could drop the loop.
    benchmark::DoNotOptimize(po);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void ExpHandler(benchmark::State& state) {
  BenchEngine engine(kEngineWords);
  if (engine.ctx() == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  // Exponents from -5 to 4.99999 give results from about 0.0067 to 148.4, far from overflow and
  // underflow.
  std::vector<double> a = Ramp(-5, 1e-5);
  for (auto _ : state) {
    state.PauseTiming();
    engine.Clear();
    if (!engine.PushRow(a)) {
      state.SkipWithError("no room for the operand");
      break;
    }
    state.ResumeTiming();
    int rc = qel::ApplyExpLogSqrt(engine.ctx(), 'e');
    benchmark::DoNotOptimize(rc);
  }
  // Counts elements, not calls, so the rate compares directly with ExpLoop's.
  state.SetItemsProcessed(state.iterations() * kCount);
}

void ExpLoop(benchmark::State& state) {
  std::vector<double> a = Ramp(-5, 1e-5);
  std::vector<double> out(kCount);
  for (auto _ : state) {
    for (int32_t k = 0; k < kCount; ++k) out[k] = std::exp(a[k]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The captured character arrives as op, and handler and loop get the same one, so each pair does
// the same arithmetic.
BENCHMARK_CAPTURE(BinaryHandler, plus, '+');
BENCHMARK_CAPTURE(BinaryLoop, plus, '+');
BENCHMARK_CAPTURE(BinaryHandler, times, '*');
BENCHMARK_CAPTURE(BinaryLoop, times, '*');
BENCHMARK(ExpHandler);
BENCHMARK(ExpLoop);

}  // namespace
