// User-function calls, each in a QEL loop through a console session: the
// positional entry and the plain return (scalars and arrays, several
// outputs, no output used, inputs left out), recursion, and the general
// entry (varargin, named arguments), arguments that spread. Items are calls, so a change that
// makes calls allocate or copy again shows here as a drop in items per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

constexpr char kFunctions[] =
    "function r = sq(x)\nr = x * x;\nendfunction\n"
    "function [x, y] = rot(a, b, c, s)\nx = c * a - s * b;\ny = s * a + c * b;\nendfunction\n"
    "function touch(x)\nendfunction\n"
    "function r = last(v)\nr = v(end);\nendfunction\n"
    "function w = keep(v)\nw = v;\nendfunction\n"
    "function r = opt(a, b)\nif nargin < 2, b = 1; end\nr = a + b;\nendfunction\n"
    "function r = fib(n)\nif n < 2\n  r = n;\nelse\n  r = fib(n - 1) + fib(n - 2);\nend\n"
    "endfunction\n"
    "function r = count(varargin)\nr = numel(varargin);\nendfunction\n"
    "function r = named(a, b)\nr = a - b;\nendfunction\n"
    "function r = one()\nr = 1;\nendfunction\n"
    "function r = add2(a, b)\nr = a + b;\nendfunction\n"
    "function t = sumsq(n)\nt = 0;\nfor k = 1:n, t = t + sq(k); end\nendfunction\n"
    "function r = pair(x)\nr = [x, x];\nendfunction\n"
    "function r = find2(v)\nr = 0;\nfor k = 1:numel(v)\n  if v(k) == 2, r = k; return; end\nend\n"
    "endfunction\n"
    "function r = descend(x, d)\nif d == 0\n  r = x;\nelse\n  r = descend(x + 1, d - 1);\nend\n"
    "endfunction\n";

// Called from the command line: each return lands in a code block whose
// variables are those of the frame below it.
void BM_CallScalarOneInOneOut(benchmark::State& state) {
  RunQel(state, kFunctions, "s = 0; for k = 1:N, s = s + sq(k); end",
         "if s ~= N * (N + 1) * (2 * N + 1) / 6, error('x'); end");
}

void BM_CallFourInTwoOut(benchmark::State& state) {
  RunQel(state, kFunctions,
         "a = 1; b = 0; c = cos(0.001); s = sin(0.001); for k = 1:N, [a, b] = rot(a, b, c, s); end",
         "if abs(a * a + b * b - 1) > 1e-9, error('x'); end");
}

// The bare cost of a call by id: no inputs to bind, one scalar output.
void BM_CallNoInputs(benchmark::State& state) {
  RunQel(state, kFunctions, "t = 0; for k = 1:N, t = t + one(); end",
         "if t ~= N, error('x'); end");
}

void BM_CallWithoutOutputs(benchmark::State& state) {
  RunQel(state, kFunctions, "for k = 1:N, touch(k); end", "if k ~= N, error('x'); end");
}

void BM_CallArrayArgument(benchmark::State& state) {
  RunQel(state, kFunctions, "v = 1:100; t = 0; for k = 1:N, t = t + last(v); end",
         "if t ~= 100 * N, error('x'); end");
}

// A small array (a few cells) is copied into its slot's block on the plain
// entry's own path, which takes the block its previous call freed; a large
// one (BM_CallArrayArgument) goes through the general block allocation.
void BM_CallSmallArrayArgument(benchmark::State& state) {
  RunQel(state, kFunctions, "v = [1 2 3 4]; for k = 1:N, v = keep(v); end",
         "if ~isequal(v, [1 2 3 4]), error('x'); end");
}

void BM_CallInputLeftOut(benchmark::State& state) {
  RunQel(state, kFunctions, "t = 0; for k = 1:N, t = t + opt(k); end",
         "if t ~= N * (N + 1) / 2 + N, error('x'); end");
}

// fib(N) makes about 2.6 * 1.618^N calls; the items count N of them.
void BM_CallRecursive(benchmark::State& state) {
  RunQel(state, kFunctions, "r = fib(N);",
         "if r ~= round(1.618034 ^ N / sqrt(5)), error('x'); end");
}

// A scalar recursion N deep, descend(x + 1, d - 1), entered from a loop
// that makes about 100,000 calls at every depth: a call costs the same at
// any depth, so calls per second should not fall as the depth grows (the
// blocks a recursion's returns free come back to its next calls without a
// walk over the frames below).
void BM_CallRecursionDepth(benchmark::State& state) {
  constexpr int64_t kCalls = 100000;
  const int64_t descents = kCalls / (state.range(0) + 1) + 1;
  const std::string loop =
      "s = 0; for k = 1:" + std::to_string(descents) + ", s = s + descend(k, N); end";
  const std::string check = "if s ~= " + std::to_string(descents) + " * (" +
                            std::to_string(descents) + " + 1) / 2 + " + std::to_string(descents) +
                            " * N, error('x'); end";
  RunQel(state, kFunctions, loop.c_str(), check.c_str(), descents * (state.range(0) + 1));
}

void BM_CallVarargin(benchmark::State& state) {
  RunQel(state, kFunctions, "t = 0; for k = 1:N, t = t + count(k, 2, 3); end",
         "if t ~= 3 * N, error('x'); end");
}

void BM_CallNamedArguments(benchmark::State& state) {
  RunQel(state, kFunctions, "t = 0; for k = 1:N, t = t + named(b=1, a=k); end",
         "if t ~= N * (N + 1) / 2 - N, error('x'); end");
}

// Arguments that spread (a brace index) with the callee known when the
// call is compiled: the call goes by record, not by name.
void BM_CallSpreadArguments(benchmark::State& state) {
  RunQel(state, kFunctions, "c = {1, 2}; t = 0; for k = 1:N, t = t + add2(c{:}); end",
         "if t ~= 3 * N, error('x'); end");
}

// An argument that may spread but does not (a scalar structure's field):
// the call takes the plain entry all the same.
void BM_CallFieldArgument(benchmark::State& state) {
  RunQel(state, kFunctions, "p.x = 1; t = 0; for k = 1:N, t = t + add2(p.x, k); end",
         "if t ~= N * (N + 1) / 2 + N, error('x'); end");
}

// Plain calls made from compiled code (the caller's position in code
// memory) rather than from the command line.
void BM_CallFromFunction(benchmark::State& state) {
  RunQel(state, kFunctions, "s = sumsq(N);",
         "if s ~= N * (N + 1) * (2 * N + 1) / 6, error('x'); end");
}

// An output of more than one cell, copied whole by the plain return,
// beside the scalar outputs of the calls above.
void BM_CallArrayResult(benchmark::State& state) {
  RunQel(state, kFunctions, "t = 0; for k = 1:N, p = pair(k); t = t + p(2); end",
         "if t ~= N * (N + 1) / 2, error('x'); end");
}

// A plain return from inside a loop: the loop's values above the slots
// leave with the frame.
void BM_CallReturnInsideLoop(benchmark::State& state) {
  RunQel(state, kFunctions, "v = [1 2 3]; t = 0; for k = 1:N, t = t + find2(v); end",
         "if t ~= 2 * N, error('x'); end");
}

BENCHMARK(BM_CallScalarOneInOneOut)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallFourInTwoOut)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallNoInputs)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallWithoutOutputs)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallArrayArgument)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallSmallArrayArgument)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallInputLeftOut)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallRecursive)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallRecursionDepth)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallVarargin)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallNamedArguments)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallSpreadArguments)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallFieldArgument)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallFromFunction)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallArrayResult)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallReturnInsideLoop)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
