// Elements of arrays read and written one at a time in QEL loops: x(i) and
// x(i, j) with subscripts that are a variable or a literal and with
// computed ones, in expressions and as the target of an assignment; a row
// and a matrix grown at their end; a stepped range loop. Items are loop
// passes.
#include <benchmark/benchmark.h>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

void BM_ReadElementsByVariable(benchmark::State& state) {
  RunQel(state, "a = 1:N;", "t = 0; for k = 1:N, t = t + a(k); end",
         "if t ~= N * (N + 1) / 2, error('x'); end");
}

void BM_ReadElementsByExpression(benchmark::State& state) {
  RunQel(state, "a = 1:N;", "t = 0; for k = 2:N - 1, t = t + a(k - 1) * a(k + 1); end",
         "if t <= 0, error('x'); end");
}

void BM_ReadMatrixElements(benchmark::State& state) {
  RunQel(state, "g = reshape(1:N, N / 100, 100);",
         "t = 0; for j = 2:99, for i = 2:N / 100 - 1, t = t + g(i, j) - g(i - 1, j + 1); end, end",
         "if t == 0, error('x'); end");
}

void BM_StencilWrites(benchmark::State& state) {
  RunQel(state, "u = sin(1:N); v = zeros(1, N);",
         "for i = 2:N - 1, v(i) = u(i) + 0.25 * (u(i - 1) - 2 * u(i) + u(i + 1)); end",
         "if v(1) ~= 0 || v(2) == 0, error('x'); end");
}

void BM_GrowRowAtEnd(benchmark::State& state) {
  RunQel(state, "", "a = []; for k = 1:N, a(k) = k; end", "if numel(a) ~= N, error('x'); end");
}

void BM_GrowMatrixByRows(benchmark::State& state) {
  RunQel(state, "", "c = []; for k = 1:N / 4, for i = 1:4, c(k, i) = i + k; end, end",
         "if size(c, 1) ~= N / 4, error('x'); end");
}

void BM_SteppedRangeLoop(benchmark::State& state) {
  RunQel(state, "p = true(1, N);", "for j = 3:3:N, p(j) = false; end",
         "if p(3) || ~p(4), error('x'); end", state.range(0) / 3);
}

BENCHMARK(BM_ReadElementsByVariable)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadElementsByExpression)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMatrixElements)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StencilWrites)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowRowAtEnd)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowMatrixByRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteppedRangeLoop)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
