// The re-entrant protocol of the solvers as a host sees it: an abort during
// an evaluation ends the run with 501, solvers nest and survive the block
// moving under them, and nothing of a solver stays on the value stack after
// it ended, whether it gave its results or failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_session.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"

namespace qel {
namespace {

struct Output {
  std::string out;
  std::string err;
};

void Out(void* user, const char* bytes, size_t n) { static_cast<Output*>(user)->out.append(bytes, n); }
void Err(void* user, const char* bytes, size_t n) { static_cast<Output*>(user)->err.append(bytes, n); }

int RunLine(ConsoleSession& session, const char* text) {
  return session.Run(text, std::strlen(text));
}

// Answers "stop" from the given poll on.
struct AbortAfter {
  int stopAt = 0;
  int polls = 0;
};

int AnswerAbort(void* user) {
  auto* a = static_cast<AbortAfter*>(user);
  return ++a->polls >= a->stopAt ? 1 : 0;
}

TEST(SolverProtocolTest, AbortEndsAnOptimisationAtTheNextEvaluation) {
  Output output;
  ConsoleSession session(size_t{16} << 20, Out, Err, &output);
  ASSERT_EQ(session.status(), 0);
  AbortAfter abort{.stopAt = 50};
  SetAbortCallback(session.ctx(), AnswerAbort, &abort);
  EXPECT_EQ(RunLine(session, "x = fminsearch(@(x) sum((x - [1 2 3]).^2), [0 0 0]);"), kHalted);
  EXPECT_GE(abort.polls, abort.stopAt);
  SetAbortCallback(session.ctx(), nullptr, nullptr);
  output.out.clear();
  EXPECT_EQ(RunLine(session, "disp(quad(@(x) x, 0, 2))"), 0);
  EXPECT_EQ(output.out, "         2\n");
}

// The data stack holds as much before as after each command, however the
// solver ended (variables live apart from it).
TEST(SolverProtocolTest, NothingStaysOnTheStack) {
  Output output;
  ConsoleSession session(size_t{16} << 20, Out, Err, &output);
  ASSERT_EQ(session.status(), 0);
  const char* commands[] = {
      "x = fzero(@(x) x - 1, 0);",
      "x = fzero(@(x) 5, 1);",
      "x = fzero(@(x) [x x], 1);",
      "[x, f, ok] = fminbnd(@(x) (x - 2).^2, [0 5], MaxIter=2);",
      "x = fminbnd(@(x) -exp(x), 0);",
      "[x, F, ok] = fsolve(@(x) x.^2 - [2 3], [1 1]);",
      "[x, c] = lsqcurvefit(@(p, t) p(1) * t, 1, 1:3, 2:2:6);",
      "x = fmincon(@(x) x, [1 2], [1 1]);",
      "[x, f, ok] = fminsearch(@(x) x, []);",
      "x = quad(@(x) quad(@(y) x .* y, 0, 1), 0, 1);",
      "x = quad(@sqrt, 0, 1);",
      "x = integral(@(z) z, 0, 1i, RelTol=1e-3);",
      "x = integral(@(z) z, 0, 1, Foo=1);",
  };
  for (const char* command : commands) {
    const int32_t before = session.ctx()->dataUsed;
    (void)RunLine(session, command);
    EXPECT_EQ(session.ctx()->dataUsed, before) << command;
  }
}

// From the smallest block, moved to a new place on every growth, while
// solvers are pending three deep and their states are large.
TEST(SolverProtocolTest, NestedSolversInAMovingBlock) {
  Output output;
  const ConsoleMemory memory{.moveOnGrowth = true};
  ConsoleSession session(kMinEngineBlockSize, Out, Err, &output, true, memory);
  ASSERT_EQ(session.status(), 0);
  EXPECT_EQ(RunLine(session,
                "c = fminsearch(@(x) sum((x - (1:4)').^2), zeros(4, 1));\n"
                "disp(round(c' * 1000) / 1000)\n"
                "disp(fzero(@(a) quad(@(x) quad(@(y) a * x .* y, 0, 1), 0, 2) - 3, [0 10]))\n"
                "disp(arrayfun(@(p) fminbnd(@(x) (x - p).^2, [-5 5]), [1 2 3]))"),
            0)
      << output.err;
  EXPECT_EQ(output.out,
            "         1         2         3         4\n"
            "         3\n"
            "         1         2         3\n");
  EXPECT_GT(session.growthCount(), 0);
}

// A first entry that runs out of room after gathering its options must
// leave its arguments as they came: the host grows the block and runs the
// call again on them (this once gave "Wrong type").
TEST(SolverProtocolTest, GrowthDuringAFirstEntryRunsItAgainOnTheSameArguments) {
  Output output;
  const ConsoleMemory memory{.moveOnGrowth = true};
  ConsoleSession session(kMinEngineBlockSize, Out, Err, &output, true, memory);
  ASSERT_EQ(session.status(), 0);
  EXPECT_EQ(RunLine(session,
                    "[x, f, ok] = fminsearch(@(x) sum(x.^2), ones(1, 60), MaxIter=2, Display=false);\n"
                    "disp([size(x), ok])\n"
                    "[p, c] = lsqcurvefit(@(p, t) p * t, 1, 1:400, 2:2:800, TolX=1e-6);\n"
                    "disp(round(p * 1000))"),
            0)
      << output.err;
  EXPECT_EQ(output.out, "         1        60         0\n      2000\n");
}

}  // namespace
}  // namespace qel
