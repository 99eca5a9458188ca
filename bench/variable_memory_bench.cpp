// Variable memory under deep recursion: each call keeps a block of its own
// until the recursion unwinds, so every allocation lands above all the
// blocks of the calls below it. A small free block left below them (a
// scalar's, cleared before the recursion starts) is too small for the
// calls' pairs; items are calls, and their rate must not fall as the depth
// grows.
#include <benchmark/benchmark.h>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

// deep([k N]) recurses until k reaches N, each call holding a pair.
constexpr char kDeepPairs[] =
    "function r = deep(v)\nif v(1) >= v(2)\n  r = v;\nelse\n  r = deep(v + [1 0]);\nend\n"
    "endfunction\n";

void BM_DeepRecursion(benchmark::State& state) {
  RunQel(state, kDeepPairs, "r = deep([0 N]);", "if r(1) ~= N, error('x'); end");
}

void BM_DeepRecursionAfterSmallHole(benchmark::State& state) {
  const std::string prepare = std::string(kDeepPairs) + "hole = 1; kept = 2; clear hole";
  RunQel(state, prepare.c_str(), "r = deep([0 N]);", "if r(1) ~= N, error('x'); end");
}

BENCHMARK(BM_DeepRecursion)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepRecursionAfterSmallHole)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
