// The interpreter's fast paths, each in a QEL loop through a console
// session: the dispatch of statements, scalar matrix operators,
// short-circuit conditions, constant built-ins, element reads and writes of
// every class, stores into unset slots, elements of stored cells,
// reductions along the contiguous dimension, sorting and mod; a scalar load
// or constant done together with the operator, store or conditional jump
// after it; scalars kept in a register through runs of such instructions,
// and in a second one under it; line markers; and the set-up of a session.
// A change that loses one of them shows here as a drop in items per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::RunQel;

// The main loop's dispatch: statements on lines of their own (each with its
// line marker), an if/else and scalar arithmetic, as the alternating
// series for pi.
void BM_DispatchStatements(benchmark::State& state) {
  RunQel(state, "",
         "s = 0; sg = 1;\nfor k = 1:N\n  t = 1 / (2 * k - 1);\n  if sg > 0\n    s = s + t;\n"
         "  else\n    s = s - t;\n  end\n  sg = -sg;\nend",
         "if abs(4 * s - pi) > 1e-5, error('x'); end");
}

void BM_ScalarMtimesMrdivide(benchmark::State& state) {
  RunQel(state, "", "s = 0; for k = 1:N, s = s + 2 * k / 4; end",
         "if s ~= N * (N + 1) / 4, error('x'); end");
}

void BM_ScalarMpowerMldivide(benchmark::State& state) {
  RunQel(state, "", "s = 0; for k = 1:N, s = s + k ^ 2 - 2 \\ k; end",
         "if abs(s - (N * (N + 1) * (2 * N + 1) / 6 - N * (N + 1) / 4)) > 1e-6 * s, error('x'); end");
}

void BM_ShortCircuitWhile(benchmark::State& state) {
  RunQel(state, "", "k = 0; c = 1; while k < N && c, k = k + 1; end", "if k ~= N, error('x'); end");
}

void BM_ConstantBuiltins(benchmark::State& state) {
  RunQel(state, "", "t = 0; for k = 1:N, a = true; b = false; t = t + pi * a + b; end",
         "if abs(t - N * pi) > 1e-6 * t, error('x'); end");
}

void BM_LogicalElements(benchmark::State& state) {
  RunQel(state, "m = false(1, N); m(2:2:N) = true;",
         "c = 0; for k = 1:N, if m(k), c = c + 1; m(k) = true; end, end",
         "if c ~= floor(N / 2), error('x'); end");
}

void BM_CharElements(benchmark::State& state) {
  RunQel(state, "s = repmat('ab', 1, N / 2);",
         "c = 0; for k = 1:N, if s(k) == 'a', c = c + 1; s(k) = 'a'; end, end",
         "if c ~= N / 2, error('x'); end");
}

void BM_Int32Elements(benchmark::State& state) {
  RunQel(state, "v = int32(1:N);", "c = 0; for k = 1:N, c = c + double(v(k)); v(k) = k; end",
         "if c ~= N * (N + 1) / 2, error('x'); end");
}

void BM_Uint8Elements(benchmark::State& state) {
  RunQel(state, "v = uint8(mod(1:N, 200));", "c = 0; for k = 1:N, c = c + double(v(k)); v(k) = 7; end",
         "if v(N) ~= 7, error('x'); end");
}

void BM_RowSum(benchmark::State& state) {
  RunQel(state, "x = (1:N) / N;", "for k = 1:20, s = sum(x); end",
         "if abs(s - (N + 1) / 2) > 1e-9 * s, error('x'); end");
}

void BM_MatrixRowSums(benchmark::State& state) {
  RunQel(state, "x = reshape((1:N) / N, 1000, N / 1000);", "for k = 1:20, s = sum(x, 2); end",
         "if numel(s) ~= 1000, error('x'); end");
}

void BM_SortAscending(benchmark::State& state) {
  RunQel(state, "x = mod((1:N) * 7919, N + 3);", "y = sort(x);", "if any(diff(y) < 0), error('x'); end");
}

void BM_SortDescendingWithIndex(benchmark::State& state) {
  RunQel(state, "x = mod((1:N) * 7919, N + 3);", "[y, i] = sort(x, 'descend');",
         "if any(diff(y) > 0) || any(x(i) ~= y), error('x'); end");
}

void BM_ModOfDoubles(benchmark::State& state) {
  RunQel(state, "x = (1:N) * 7919;", "y = mod(x, 1009); z = rem(x, 1009);",
         "if any(y ~= z), error('x'); end");
}

void BM_CellElementsOfVaryingSize(benchmark::State& state) {
  RunQel(state, "c = cell(1, N);",
         "for k = 1:N, c{k} = 1:(mod(k, 7) + 1); end, t = 0; for k = 1:N, v = c{k}; t = t + v(end); end",
         "if t ~= sum(mod(1:N, 7) + 1), error('x'); end");
}

void BM_FreshLocalStores(benchmark::State& state) {
  RunQel(state, "", "s = 0; for k = 1:N, clear t; t = k; s = s + t; end",
         "if s ~= N * (N + 1) / 2, error('x'); end");
}

// A load or constant and the instruction after it in one step: operators
// with a variable or a constant as second operand, unary minus of a loaded
// value, stores of a load, of a result and of the loop variable.
void BM_PairedOperandsAndStores(benchmark::State& state) {
  RunQel(state, "",
         "s = 0; sg = 1; for k = 1:N, x = k; x = x - 1; sg = -sg; s = s + sg * x / 2; end",
         "if s ~= (N / 2) / 2, error('x'); end");
}

// A while loop whose test compares with a product by a constant, as the
// Newton square roots: the comparison goes with its conditional jump.
void BM_WhileWithConstantTest(benchmark::State& state) {
  RunQel(state, "",
         "tot = 0; for k = 1:N, y = k; d = y * y - k; while d > 1e-6 * k, "
         "y = 0.5 * (y + k / y); d = y * y - k; end, tot = tot + y; end",
         "if abs(tot - sum(sqrt(1:N))) > 1e-6 * tot, error('x'); end");
}

// A scalar kept in a register through runs of loads, constants, operators
// and unary minus up to the store: both operands of an operator loaded,
// longer expressions, and comparisons of two loads deciding a jump.
void BM_ScalarRegisterRuns(benchmark::State& state) {
  RunQel(state, "",
         "s = 0; c = 0; for k = 1:N, a = k * k - 3 * k + 2; b = 0.5 * (a + k / 2); "
         "if a >= b, s = s + b; end, c = -c + 1; end",
         "kk = 1:N; a = kk .* kk - 3 * kk + 2; b = 0.5 * (a + kk / 2); "
         "if abs(s - sum(b(a >= b))) > 1e-9 * s, error('x'); end");
}

// Line markers with nothing watching the lines: short statements on lines
// of their own.
void BM_LineMarkers(benchmark::State& state) {
  RunQel(state, "", "s = 0;\nfor k = 1:N\n  s = s + 1;\n  s = s - 1;\n  s = s + k;\nend",
         "if s ~= N * (N + 1) / 2, error('x'); end");
}

// Statements on lines of their own, each a register run that ends in a
// store: a library division as the second operand, a product and a
// negation, the line marker after every store.
void BM_RegisterRunStatements(benchmark::State& state) {
  RunQel(state, "",
         "s = 0;\nfor k = 1:N\n  t = 2 + 1 / k;\n  s = s + t * 0.5;\n  t = -t;\nend",
         "kk = 1:N; if abs(s - sum(0.5 * (2 + 1 ./ kk))) > 1e-9 * s, error('x'); end");
}

// Nested scalar expressions whose operands wait in a second register: a
// constant or product under a parenthesised sum, two products subtracted,
// a comparison with a product deciding a jump.
void BM_TwoScalarRegisters(benchmark::State& state) {
  RunQel(state, "",
         "s = 0; c = 0; for k = 1:N, s = s + 0.5 * (k + 4 / k) - (2 * k - 1) * (k - 3); "
         "if k > 0.25 * k * 3, c = c + 1; end, end",
         "kk = 1:N; e = sum(0.5 * (kk + 4 ./ kk) - (2 * kk - 1) .* (kk - 3)); "
         "if abs(s - e) > 1e-9 * abs(s) || c ~= N, error('x'); end");
}

// Statements that start after a store, a register run's conditional jump
// or a jump from there: their first push or load and the loop step go
// without a test of the stacks' room.
void BM_StatementsAfterStores(benchmark::State& state) {
  RunQel(state, "",
         "s = 0; t = 0;\nfor k = 1:N\n  s = s + k;\n  t = t - s;\n  if t < 0\n    t = 1 - t;\n"
         "  end\nend",
         "if s ~= N * (N + 1) / 2, error('x'); end");
}

// A console session's set-up and its first line: what every run of the
// program pays before its script (besides loading the program itself).
void BM_SessionStart(benchmark::State& state) {
  for (auto _ : state) {
    ConsoleSession session(bench::kSessionBlockBytes / 16, bench::DiscardText, bench::DiscardText,
                           nullptr);
    if (session.status() != 0 || session.Run("1;", 2) != 0) {
      state.SkipWithError("the session could not start");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DispatchStatements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarMtimesMrdivide)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarMpowerMldivide)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortCircuitWhile)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantBuiltins)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogicalElements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharElements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Elements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uint8Elements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowSum)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixRowSums)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortDescendingWithIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModOfDoubles)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellElementsOfVaryingSize)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshLocalStores)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedOperandsAndStores)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhileWithConstantTest)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarRegisterRuns)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineMarkers)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterRunStatements)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoScalarRegisters)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementsAfterStores)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionStart)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel
