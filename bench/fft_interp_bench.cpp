// fft on a power of two, a power of three and 10^6 = 2^6 5^6 points, and
// interp1 on 10^6 query points, called as built-ins on operands pushed
// outside the timing. The kernel must stay n log n for these lengths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_engine.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/fft.h"
#include "lib/numeric/interpolation.h"

namespace qel {
namespace {

constexpr size_t kWords = size_t{1} << 26;  // 512 MB block: x, the work array and the result

std::vector<double> Signal(int64_t n) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) x[static_cast<size_t>(k)] = std::sin(0.37 * k) + 0.001 * (k % 17);
  return x;
}

void BM_Fft(benchmark::State& state) {
  bench::BenchEngine engine(kWords);
  if (engine.ctx() == nullptr) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  const std::vector<double> x = Signal(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    engine.Clear();
    if (!engine.PushRow(x)) {
      state.SkipWithError("no room for the operand");
      return;
    }
    state.ResumeTiming();
    if (Fft(engine.ctx(), 1, 1, 'f') != 0) {
      state.SkipWithError("fft failed");
      return;
    }
  }
  engine.Clear();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Interp1(benchmark::State& state) {
  bench::BenchEngine engine(kWords);
  if (engine.ctx() == nullptr) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  const int64_t n = state.range(0);
  std::vector<double> grid(static_cast<size_t>(n));
  std::vector<double> query(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    grid[static_cast<size_t>(k)] = static_cast<double>(k);
    query[static_cast<size_t>(k)] = std::fmod(k * 0.618033988749, static_cast<double>(n - 1));
  }
  const std::vector<double> values = Signal(n);
  for (auto _ : state) {
    state.PauseTiming();
    engine.Clear();
    if (!engine.PushRow(grid) || !engine.PushRow(values) || !engine.PushRow(query)) {
      state.SkipWithError("no room for the operands");
      return;
    }
    state.ResumeTiming();
    if (Interp1(engine.ctx(), 3, 1, 0) != 0) {
      state.SkipWithError("interp1 failed");
      return;
    }
  }
  engine.Clear();
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Fft)->Arg(1 << 20)->Arg(531441)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interp1)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
