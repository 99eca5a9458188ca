// Values without needless copies: reads and writes of the first and last
// element of a cell array of N elements, alone and with a variable of
// changing size stored between the accesses (which frees and allocates
// variable blocks), two cell arrays read side by side, growth by {end+1},
// every element of a cell array or structure array given a longer value in
// turn, and a string grown N times by s = [s, x]. Each access should take the same time whatever the element's
// place and N; items are accesses (appends).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

constexpr int64_t kAccesses = 1000;  // element accesses per iteration

void BM_CellReadFirst(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);", "t = 0; for k = 1:1000, t = t + c{1}; end",
         "if t ~= 1000, error('x'); end", kAccesses);
}

void BM_CellReadLast(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);", "t = 0; for k = 1:1000, t = t + c{N}; end",
         "if t ~= 1000 * N, error('x'); end", kAccesses);
}

void BM_CellReadFirstBetweenAllocations(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);",
         "t = 0; for k = 1:1000, t = t + c{1}; v = zeros(1, mod(k, 7) + 1); end",
         "if t ~= 1000, error('x'); end", kAccesses);
}

void BM_CellReadLastBetweenAllocations(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);",
         "t = 0; for k = 1:1000, t = t + c{N}; v = zeros(1, mod(k, 7) + 1); end",
         "if t ~= 1000 * N, error('x'); end", kAccesses);
}

void BM_CellWriteFirstBetweenAllocations(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);",
         "for k = 1:1000, c{1} = 1:mod(k, 5); v = zeros(1, mod(k, 7) + 1); end",
         "if numel(c{1}) ~= 0 || c{N} ~= N, error('x'); end", kAccesses);
}

void BM_CellWriteLastBetweenAllocations(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N);",
         "for k = 1:1000, c{N} = 1:mod(k, 5); v = zeros(1, mod(k, 7) + 1); end",
         "if numel(c{N}) ~= 0 || c{1} ~= 1, error('x'); end", kAccesses);
}

void BM_TwoCellsReadAlternately(benchmark::State& state) {
  RunQel(state, "c = num2cell(1:N); d = num2cell(2 * (1:N));",
         "t = 0; for k = 1:N, t = t + c{k} + d{k}; end",
         "if t ~= 3 * N * (N + 1) / 2, error('x'); end");
}

void BM_CellGrowAtEnd(benchmark::State& state) {
  RunQel(state, "", "c = {}; for k = 1:N, c{end + 1} = k; end",
         "if numel(c) ~= N || c{N} ~= N, error('x'); end");
}

void BM_CellFillGrowingElements(benchmark::State& state) {
  RunQel(state, "", "c = cell(1, N); for k = 1:N, c{k} = 1:(mod(k, 7) + 1); end",
         "if numel(c{N}) ~= mod(N, 7) + 1 || c{1}(2) ~= 2, error('x'); end");
}

void BM_StructArrayFillGrowingFields(benchmark::State& state) {
  RunQel(state, "",
         "s = struct('a', 1, 'b', []); s(N).a = N; for k = 1:N, s(k).b = 1:(mod(k, 5) + 1); end",
         "if numel(s(N).b) ~= mod(N, 5) + 1 || s(1).a ~= 1 || s(N).a ~= N, error('x'); end");
}

void BM_StringAppend(benchmark::State& state) {
  RunQel(state, "", "s = ''; for k = 1:N, s = [s, 'ab']; end",
         "if length(s) ~= 2 * N || s(end) ~= 'b', error('x'); end");
}

BENCHMARK(BM_CellReadFirst)->Arg(100000);
BENCHMARK(BM_CellReadLast)->Arg(100000);
BENCHMARK(BM_CellReadFirstBetweenAllocations)->Arg(100000);
BENCHMARK(BM_CellReadLastBetweenAllocations)->Arg(100000);
BENCHMARK(BM_CellWriteFirstBetweenAllocations)->Arg(100000);
BENCHMARK(BM_CellWriteLastBetweenAllocations)->Arg(100000);
BENCHMARK(BM_TwoCellsReadAlternately)->Arg(10000)->Arg(100000);
BENCHMARK(BM_CellGrowAtEnd)->Arg(100000);
BENCHMARK(BM_CellFillGrowingElements)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StructArrayFillGrowingFields)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StringAppend)->Arg(100000);

}  // namespace
}  // namespace qel
