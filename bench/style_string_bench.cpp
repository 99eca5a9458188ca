// Style strings of many styles, as plot(x, repmat('r-o', 1, n)) gives one:
// counting the styles and reading each into its record. Items are styles;
// their rate must not fall as the count grows (each style read from the
// start of the text made it fall with the count, and 30,000 repetitions
// took seconds). The bound: a string of 30,000 repetitions (60,000 styles)
// read in well under a second; iterations slower than kBoundSeconds on
// average fail the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "render/plot_style.h"

namespace qel {
namespace {

// The mean time of an iteration above this fails: the largest string takes
// about a millisecond; a tenth of a second leaves room for a loaded machine
// and still catches a reading that grows with the square of the length (it
// took seconds).
constexpr double kBoundSeconds = 0.1;

void BM_StyleStringRead(benchmark::State& state) {
  std::string text;
  for (int64_t k = 0; k < state.range(0); ++k) text += "r-o";
  const auto length = static_cast<int32_t>(text.size());
  const PlotStyle base = DefaultPlotStyle();
  std::vector<PlotStyle> styles;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int32_t count = 0;
    if (CountStyles(text.data(), length, &count) != 0) {
      state.SkipWithError("the string was refused");
      return;
    }
    styles.assign(static_cast<size_t>(count), base);
    if (ApplyStyleString(text.data(), length, styles) != 0) {
      state.SkipWithError("a style was refused");
      return;
    }
    benchmark::DoNotOptimize(styles.data());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    total += took.count();
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["mean_s"] = mean;
  if (mean > kBoundSeconds) state.SkipWithError("slower than the bound");
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}

BENCHMARK(BM_StyleStringRead)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
