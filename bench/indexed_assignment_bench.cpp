// Indexed assignment in a QEL loop, x(i) = i for i = 1..n, into a
// preallocated array and into an array that grows by one element each
// time, run through a console session; beside them the same loops in plain
// C++. Growth must stay amortised: the growing loop's time per element may
// not rise with n. The same holds for cell arrays filled or grown element
// by element (c{i} = i, c{end+1} = i, c(end+1) = {i}) and read back, and
// for elements whose size changes: clearing every other element of a cell
// of n vectors of 70 (c{i} = [] and c(i) = {[]}) costs the elements
// cleared, so its time per element may not rise with n either.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "console/console_session.h"

namespace qel {
namespace {

constexpr size_t kBlockBytes = size_t{512} << 20;  // room for several copies of 10^6 doubles

void Discard(void*, const char*, size_t) {}

void RunQel(benchmark::State& state, const char* prepare, const char* body = "x(i) = i;") {
  ConsoleSession session(kBlockBytes, Discard, Discard, nullptr);
  if (session.status() != 0) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  const std::string n = std::to_string(state.range(0));
  const std::string text = std::string(prepare) + "for i = 1:" + n + ", " + body + " end";
  for (auto _ : state) {
    if (session.Run(text.data(), text.size()) != 0) {
      state.SkipWithError("the loop failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_QelAssignPreallocated(benchmark::State& state) {
  const std::string prepare = "x = zeros(1, " + std::to_string(state.range(0)) + "); ";
  RunQel(state, prepare.c_str());
}

void BM_QelAssignGrowing(benchmark::State& state) { RunQel(state, "x = []; "); }

void BM_QelCellFillPreallocated(benchmark::State& state) {
  const std::string prepare = "c = cell(1, " + std::to_string(state.range(0)) + "); ";
  RunQel(state, prepare.c_str(), "c{i} = i;");
}

void BM_QelCellGrowingBraces(benchmark::State& state) { RunQel(state, "c = {}; ", "c{end+1} = i;"); }

void BM_QelCellGrowingParentheses(benchmark::State& state) {
  RunQel(state, "c = {}; ", "c(end+1) = {i};");
}

void BM_QelCellRead(benchmark::State& state) {
  const std::string prepare = "c = num2cell(1:" + std::to_string(state.range(0)) + "); s = 0; ";
  RunQel(state, prepare.c_str(), "s = s + c{i};");
}

// Every other element of a cell of n vectors of 70 cleared by `body`,
// the cell filled anew (untimed) before each run.
void RunClearEveryOther(benchmark::State& state, const char* body) {
  ConsoleSession session(kBlockBytes, Discard, Discard, nullptr);
  if (session.status() != 0) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  const std::string n = std::to_string(state.range(0));
  const std::string fill = "c = cell(1, " + n + "); for i = 1:" + n + ", c{i} = 1:70; end";
  const std::string text = "for i = 1:2:" + n + ", " + body + " end";
  for (auto _ : state) {
    state.PauseTiming();
    const int filled = session.Run(fill.data(), fill.size());
    state.ResumeTiming();
    if (filled != 0 || session.Run(text.data(), text.size()) != 0) {
      state.SkipWithError("the loop failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_QelCellClearEveryOtherBraces(benchmark::State& state) { RunClearEveryOther(state, "c{i} = [];"); }

void BM_QelCellClearEveryOtherParentheses(benchmark::State& state) {
  RunClearEveryOther(state, "c(i) = {[]};");
}

void BM_CppAssignPreallocated(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i + 1);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CppAssignGrowing(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<double> x;
    for (size_t i = 0; i < n; ++i) x.push_back(static_cast<double>(i + 1));
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_QelAssignPreallocated)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelAssignGrowing)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellFillPreallocated)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellGrowingBraces)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellGrowingParentheses)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellClearEveryOtherBraces)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelCellClearEveryOtherParentheses)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppAssignPreallocated)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppAssignGrowing)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
