// Structures with scalar fields in QEL loops: fields read in expressions and
// written back (p.x, p.x = ...), a small structure made with struct(...)
// from field values, whose arguments may spread, and another built-in
// called so (max of two fields). Items are loop passes.
#include <benchmark/benchmark.h>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

void BM_ReadScalarFields(benchmark::State& state) {
  RunQel(state, "p = struct('x', 1, 'y', 2, 'vx', 3, 'vy', 4);",
         "t = 0; for k = 1:N, t = t + p.x * p.vx - p.y / p.vy; end",
         "if t ~= 2.5 * N, error('x'); end");
}

void BM_WriteScalarFields(benchmark::State& state) {
  RunQel(state, "p = struct('x', 0, 'y', 0, 'vx', 1, 'vy', 0.5);",
         "for k = 1:N, p.x = p.x + p.vx; p.y = p.y + p.vy; end",
         "if p.y ~= p.x / 2, error('x'); end");
}

void BM_StructOfFieldValues(benchmark::State& state) {
  RunQel(state, "p = struct('x', 1, 'y', 2);",
         "t = 0; for k = 1:N, q = struct('a', p.x, 'b', p.y, 'k', k); t = t + q.a * q.b + q.k; end",
         "if t ~= 2 * N + N * (N + 1) / 2, error('x'); end");
}

void BM_MaxOfFieldValues(benchmark::State& state) {
  RunQel(state, "p = struct('x', 1, 'y', 2);", "t = 0; for k = 1:N, t = t + max(p.x, p.y); end",
         "if t ~= 2 * N, error('x'); end");
}

BENCHMARK(BM_ReadScalarFields)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteScalarFields)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructOfFieldValues)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxOfFieldValues)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
