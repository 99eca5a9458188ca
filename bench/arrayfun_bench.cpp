// arrayfun(@(x) x+1, 1:n) through a console session, beside the QEL loop
// that makes the same calls of the same anonymous function and stores each
// result. The continuation protocol must cost no more per element than the
// loop's plain call: compare the items per second of the two.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

constexpr size_t kBlockBytes = size_t{256} << 20;  // room for a few rows of 10^5 doubles

void Discard(void*, const char*, size_t) {}

// Runs `prepare` once, then `timed` in every iteration; both get n in
// place of every "N".
void RunQel(benchmark::State& state, const char* prepare, const char* timed) {
  ConsoleSession session(kBlockBytes, Discard, Discard, nullptr);
  if (session.status() != 0) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  const std::string n = std::to_string(state.range(0));
  auto withN = [&](std::string text) {
    for (size_t at = text.find('N'); at != std::string::npos; at = text.find('N', at + n.size())) {
      text.replace(at, 1, n);
    }
    return text;
  };
  const std::string setup = withN(prepare);
  const std::string text = withN(timed);
  if (session.Run(setup.data(), setup.size()) != 0) {
    state.SkipWithError("the preparation failed");
    return;
  }
  for (auto _ : state) {
    if (session.Run(text.data(), text.size()) != 0) {
      state.SkipWithError("the run failed");
      return;
    }
  }
  // The last run's result must be right: y(N) is N + 1.
  const std::string check = withN("if y(N) ~= N + 1 || numel(y) ~= N, error('wrong result'); end");
  if (session.Run(check.data(), check.size()) != 0) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArrayfunAnonymous(benchmark::State& state) {
  RunQel(state, "f = @(x) x+1; v = 1:N;", "y = arrayfun(f, v);");
}

void BM_LoopCallingAnonymous(benchmark::State& state) {
  RunQel(state, "f = @(x) x+1; v = 1:N;", "y = zeros(1, N); for k = 1:N, y(k) = f(v(k)); end");
}

BENCHMARK(BM_ArrayfunAnonymous)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopCallingAnonymous)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
