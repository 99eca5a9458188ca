// sort and unique on 1e6 elements through their opcode handlers: random
// doubles with and without positions, random int32 through the index sort,
// already sorted and all-equal doubles (the inputs that make a naive
// quicksort quadratic), and 1e5 strings; beside std::sort for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "engine/value/value_stack.h"
#include "lib/core/set_operations.h"
#include "lib/core/sorting.h"

namespace {

constexpr int32_t kCount = 1000000;
constexpr int32_t kStrings = 100000;

using qel::bench::BenchEngine;
// 32 words of 8 bytes an element: the data stack (an eighth of the block)
// holds four rows of kCount doubles.
constexpr size_t kEngineWords = 32 * static_cast<size_t>(kCount);

// The fixed seed gives every caller the same values, so the engine's times and std::sort's are for
// identical input.
std::vector<double> RandomDoubles() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::vector<double> v(kCount);
  for (double& x : v) x = value(random);
  return v;
}

// `push` puts the operand on the engine's stack and returns false when that fails. `nout` is the
// number of results asked of the handler: 1 for the sorted values alone, 2 for the positions as
// well. Only the handler call is timed.
template <typename Push>
void RunHandler(benchmark::State& state, Push push, int32_t nout, bool unique) {
  BenchEngine engine(kEngineWords);
  if (engine.ctx() == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing comes before the push so that results of earlier passes don't pile up: the data
    // stack has room for just four rows of kCount doubles.
    engine.Clear();
    if (!push(engine)) {
      state.SkipWithError("no room");
      // SkipWithError doesn't leave the loop by itself, so the function has to return here.
      return;
    }
    state.ResumeTiming();
    int rc = unique ? qel::UniqueTopValue(engine.ctx(), nout)
                    : qel::SortArray(engine.ctx(), 1, nout);
    if (rc != 0) {
      state.SkipWithError("sort failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SortRandomDoubles(benchmark::State& state) {
  std::vector<double> v = RandomDoubles();
  RunHandler(state, [&](BenchEngine& e) { return e.PushRow(v); }, 1, false);
}
BENCHMARK(BM_SortRandomDoubles)->Unit(benchmark::kMillisecond);

// Differs from BM_SortRandomDoubles only in nout, so the gap between the two times is the cost of
// the positions.
void BM_SortRandomDoublesWithPositions(benchmark::State& state) {
  std::vector<double> v = RandomDoubles();
  RunHandler(state, [&](BenchEngine& e) { return e.PushRow(v); }, 2, false);
}
BENCHMARK(BM_SortRandomDoublesWithPositions)->Unit(benchmark::kMillisecond);

void BM_SortSortedDoubles(benchmark::State& state) {
  std::vector<double> v(kCount);
  for (int32_t k = 0; k < kCount; ++k) v[k] = k;
  RunHandler(state, [&](BenchEngine& e) { return e.PushRow(v); }, 2, false);
}
BENCHMARK(BM_SortSortedDoubles)->Unit(benchmark::kMillisecond);

void BM_SortEqualDoubles(benchmark::State& state) {
  // Every comparison is a tie, so the values give the sort nothing to split on.
  std::vector<double> v(kCount, 3.0);
  RunHandler(state, [&](BenchEngine& e) { return e.PushRow(v); }, 2, false);
}
BENCHMARK(BM_SortEqualDoubles)->Unit(benchmark::kMillisecond);

void BM_SortRandomInt32(benchmark::State& state) {
  std::mt19937 random(2);
  std::vector<int32_t> v(kCount);
  // The generator yields all 32 bits, so about half of the values come out negative.
  for (int32_t& x : v) x = static_cast<int32_t>(random());
  RunHandler(state, [&](BenchEngine& e) { return e.PushInt32Row(v); }, 2, false);
}
BENCHMARK(BM_SortRandomInt32)->Unit(benchmark::kMillisecond);

void BM_UniqueRandomDoubles(benchmark::State& state) {
  std::mt19937 random(3);
  std::vector<double> v(kCount);
  // A million draws from 100000 possible values repeat each about ten times, which gives unique
  // plenty of duplicates to remove.
  for (double& x : v) x = static_cast<double>(random() % 100000);
  RunHandler(state, [&](BenchEngine& e) { return e.PushRow(v); }, 3, true);
}
BENCHMARK(BM_UniqueRandomDoubles)->Unit(benchmark::kMillisecond);

void BM_SortStrings(benchmark::State& state) {
  std::mt19937 random(4);
  std::vector<std::string> texts(kStrings);
  for (std::string& t : texts) {
    // Lengths run from 4 to 11 letters, since the remainder is 0 to 7.
    t.resize(4 + random() % 8);
    for (char& c : t) c = static_cast<char>('a' + random() % 26);
  }
  RunHandler(state, [&](BenchEngine& e) { return e.PushStringList(texts); }, 2, false);
}
BENCHMARK(BM_SortStrings)->Unit(benchmark::kMillisecond);

// The standard library on the same random doubles, for scale.
void BM_StdSortRandomDoubles(benchmark::State& state) {
  std::vector<double> v = RandomDoubles();
  for (auto _ : state) {
    state.PauseTiming();
    // std::sort works in place, so each pass needs a new unsorted copy; without it, every pass
    // after the first would time sorted input. The copying itself is not timed.
    std::vector<double> copy = v;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdSortRandomDoubles)->Unit(benchmark::kMillisecond);

}  // namespace
