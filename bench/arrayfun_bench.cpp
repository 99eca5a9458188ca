// arrayfun(@(x) x+1, 1:n) through a console session, beside the QEL loop
// that makes the same calls of the same anonymous function and stores each
// result. The continuation protocol must cost no more per element than the
// loop's plain call: compare the items per second of the two.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

// The last run's result must be right: y(N) is N + 1.
constexpr char kYCheck[] = "if y(N) ~= N + 1 || numel(y) ~= N, error('wrong result'); end";

void BM_ArrayfunAnonymous(benchmark::State& state) {
  RunQel(state, "f = @(x) x+1; v = 1:N;", "y = arrayfun(f, v);", kYCheck);
}

void BM_LoopCallingAnonymous(benchmark::State& state) {
  RunQel(state, "f = @(x) x+1; v = 1:N;", "y = zeros(1, N); for k = 1:N, y(k) = f(v(k)); end",
         kYCheck);
}

BENCHMARK(BM_ArrayfunAnonymous)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopCallingAnonymous)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
