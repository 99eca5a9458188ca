// QEL text timed through a console session, for benchmarks of whole lines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console_session.h"

namespace qel::bench {

inline constexpr size_t kSessionBlockBytes = size_t{256} << 20;  // room for rows of 10^5 doubles

inline void DiscardText(void*, const char*, size_t) {}

// Runs `prepare` once, then `timed` in every iteration, then `check`, which
// raises an error when the result is wrong; each gets n (the benchmark's
// argument) in place of every "N". An iteration counts n items, or `items`
// when that is given.
inline void RunQel(benchmark::State& state, const char* prepare, const char* timed,
                   const char* check, int64_t items = -1) {
  ConsoleSession session(kSessionBlockBytes, DiscardText, DiscardText, nullptr);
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
  const std::string test = withN(check);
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
  if (session.Run(test.data(), test.size()) != 0) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations() * (items >= 0 ? items : state.range(0)));
}

}  // namespace qel::bench
