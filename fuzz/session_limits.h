// Limits a fuzzed console session runs under, so that every input ends in
// bounded time and memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console_session.h"
#include "engine/value/engine_context.h"

namespace qel::fuzz {

// The engine block starts small and may grow to this size: enough for any
// sound test input, small enough that runaway growth fails quickly.
inline constexpr size_t kFuzzBlockBytes = 1 << 20;
inline constexpr size_t kFuzzMaxBlockBytes = size_t{64} << 20;
// The interpreter polls the abort callback every 503 passes through its loop
// (and long built-ins poll it too): this many polls, some fifty thousand
// instructions, end any run.
inline constexpr int32_t kFuzzAbortPolls = 100;

// Counts the polls of one run; answers "stop" once the budget is spent.
struct AbortBudget {
  int32_t polls = 0;
};
int PollAbortBudget(void* user);

// Sinks that drop the console's output.
void DiscardText(void* user, const char* bytes, size_t length);

// A console session for one fuzz input: output dropped, memory capped, runs
// bounded by `budget`.
class FuzzSession {
 public:
  FuzzSession();
  ConsoleSession& session() { return session_; }
  EngineContext* ctx() const { return session_.ctx(); }
  bool ok() const { return session_.status() == 0; }
  // Installs the abort callback again (after a restore or a block move).
  void Arm();

 private:
  AbortBudget budget_;
  ConsoleSession session_;
};

}  // namespace qel::fuzz
