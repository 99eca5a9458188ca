// Texts that create many variables: a generated script or a dump read
// back runs as one command line whose names all go into the base frame's
// table, and a function of as many assignments keeps them in its own.
// Items are names; their rate must not fall as the count grows (the table
// growing 16 names per compilation, or names compared one by one, made it
// fall with the square or the cube of the count).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_session.h"

namespace qel {
namespace {

using bench::DiscardText;
using bench::kSessionBlockBytes;

// The k-th name, of one of three lengths.
std::string NameOf(int64_t k) {
  switch (k % 3) {
    case 0: return "v" + std::to_string(k);
    case 1: return "value_" + std::to_string(k);
    default: return "a_longer_variable_name_" + std::to_string(k);
  }
}

// n assignments of scalars, rows, text and structures, as a dump writes them.
std::string Assignments(int64_t n, const char* indent) {
  std::string text;
  for (int64_t k = 0; k < n; ++k) {
    const std::string v = std::to_string(k);
    text += indent + NameOf(k) + " = ";
    switch (k % 4) {
      case 0: text += v + ".5;\n"; break;
      case 1: text += "[1:3] + " + v + ";\n"; break;
      case 2: text += "'text " + v + "';\n"; break;
      default: text += "struct('a'," + v + ", ...\n'b','x');\n"; break;
    }
  }
  return text;
}

// Runs `text` in a fresh console session per iteration (made outside the
// timing), so that every run meets a base frame without those names.
void RunInFreshSessions(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      ConsoleSession session(kSessionBlockBytes, DiscardText, DiscardText, nullptr);
      if (session.status() != 0) {
        state.SkipWithError("the engine could not be set up");
        return;
      }
      state.ResumeTiming();
      if (session.Run(text.data(), text.size()) != 0) {
        state.SkipWithError("the run failed");
        return;
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NewNamesOnOneCommandLine(benchmark::State& state) {
  const int64_t n = state.range(0);
  RunInFreshSessions(state, Assignments(n, "") + "if " + NameOf(n - 1) + ".a ~= " +
                                std::to_string(n - 1) + ", error('x'); end\n");
}

void BM_NewNamesInOneFunction(benchmark::State& state) {
  const int64_t n = state.range(0);
  RunInFreshSessions(state, "function r = many()\n" + Assignments(n, "  ") + "  r = " +
                                NameOf(n - 1) + ".a;\nendfunction\nif many() ~= " +
                                std::to_string(n - 1) + ", error('x'); end\n");
}

BENCHMARK(BM_NewNamesOnOneCommandLine)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewNamesInOneFunction)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
