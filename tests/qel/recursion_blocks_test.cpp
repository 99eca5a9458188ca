// The variable blocks of deep recursions of plain calls: the blocks a
// recursion's returns free wait for its next calls (listed, or spilled on
// the stack below the list), free all along, whatever ends or interrupts
// the run (the normal end, an error inside a callee caught or not, the
// recursion limit, an abort poll that halts, a nested run of cellfun,
// arrayfun, feval or eval, an engine task), and none shows as in use to
// what reads variable memory meanwhile. Each
// command runs a few times in two sessions: one as written and
// one with a profile taken (every call and return then takes the general
// steps, which hold nothing back). Variable memory in use must not grow
// from one run of a command to the next, and must move by as much in both
// sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/debugger.h"
#include "engine/value/engine_context.h"
#include "engine/value/host_interface.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// What a session wrote, output and errors apart.
struct Written {
  std::string out;
  std::string err;
};

void CollectOut(void* user, const char* bytes, size_t n) {
  static_cast<Written*>(user)->out.append(bytes, n);
}
void CollectErr(void* user, const char* bytes, size_t n) {
  static_cast<Written*>(user)->err.append(bytes, n);
}

constexpr char kFunctions[] =
    "function r = fibh(n)\n"
    "if n < 2\n"
    "  r = n;\n"
    "else\n"
    "  r = fibh(n - 1) + fibh(n - 2);\n"
    "end\n"
    "endfunction\n"
    // Fails once the first half of the recursion has returned.
    "function r = fib_fails_late(n, top)\n"
    "if n < 2\n"
    "  r = n;\n"
    "else\n"
    "  r = fib_fails_late(n - 1, top) + fib_fails_late(n - 2, top);\n"
    "  if n == top - 1, error('fib:late', 'failed after %d', r); end\n"
    "end\n"
    "endfunction\n"
    "function r = runs_away_after_fib(n)\n"
    "r = fibh(4) + runs_away_after_fib(n + 1);\n"
    "endfunction\n"
    // Recursions passing a short vector, whose blocks the run holds too.
    "function r = walkh(p, d)\n"
    "if d == 0\n"
    "  r = p(1) + d;\n"
    "else\n"
    "  r = walkh(p, d - 1);\n"
    "end\n"
    "endfunction\n"
    "function r = walk_fails(p, d)\n"
    "if d == 0, error('walk:deep', 'failed at %g', p(2)); end\n"
    "r = walk_fails(p + [0 1], d - 1);\n"
    "endfunction\n"
    // Recursions whose returns keep their inputs' blocks for the next
    // calls: locals beside the inputs, an input replaced by a row inside
    // some frames, four inputs passed round, deeper than the blocks a run
    // keeps (1024: 600 frames of four inputs, 700 of two).
    "function r = withlocals(x, d)\n"
    "t = x * 2;\n"
    "u = t + d;\n"
    "if d == 0\n"
    "  r = u;\n"
    "else\n"
    "  r = withlocals(x + 1, d - 1) + 0.5;\n"
    "end\n"
    "endfunction\n"
    "function r = replaces(x, d)\n"
    "if mod(d, 3) == 1, x = [x, d]; end\n"
    "if d == 0\n"
    "  r = x(1);\n"
    "else\n"
    "  r = replaces(x(1) + 1, d - 1);\n"
    "end\n"
    "endfunction\n"
    "function r = four(a, b, c, d)\n"
    "if d == 0, r = a + b + c; else, r = four(b, c, a + 1, d - 1); end\n"
    "endfunction\n"
    // Returns that keep blocks without a store just before them: an
    // output set before a loop, and two outputs stored by the caller.
    "function r = accum(x, d)\n"
    "r = 0;\n"
    "for k = 1:2, r = r + x; end\n"
    "if d > 0, r = r + accum(x + 1, d - 1); end\n"
    "endfunction\n"
    "function [a, b] = pair(x, d)\n"
    "if d == 0\n"
    "  a = x;\n"
    "  b = d;\n"
    "else\n"
    "  [a, b] = pair(x + 1, d - 1);\n"
    "  b = b + a;\n"
    "end\n"
    "endfunction\n"
    "function zzunused()\n"
    "zzq = 1;\n"
    "endfunction\n";

// Polls of the abort callback; it asks for an abort from poll `abortAt`
// on (0: never), or at that poll alone when `once`.
struct AbortPolls {
  int polls = 0;
  int abortAt = 0;
  bool once = false;
};

int AnswerPoll(void* user) {
  auto* p = static_cast<AbortPolls*>(user);
  ++p->polls;
  if (p->abortAt == 0) return 0;
  return (p->once ? p->polls == p->abortAt : p->polls >= p->abortAt) ? 1 : 0;
}

struct Session {
  Written written;
  ConsoleSession console;
  AbortPolls abort;
  explicit Session(bool general) : console(size_t{64} << 20, CollectOut, CollectErr, &written) {
    EXPECT_EQ(Run(kFunctions), 0);
    if (general) {
      EXPECT_EQ(Run("profile('zzunused');"), 0);
    }
    written = {};
  }
  int Run(const std::string& text) { return console.Run(text.data(), text.size()); }
  int32_t Used() { return GetVariableMemoryUsed(console.ctx()); }
};

TEST(RecursionBlocksTest, EveryRunGivesBackTheBlocksItHeldWhateverEndsIt) {
  // An abort asked for at poll abortAt (0: none): it halts the run, or,
  // with the interrupt entering the debugger, is asked for at that poll
  // alone, so that the run goes on with the debugger's request noted.
  enum Abort { kNone, kHalt, kDebugRequest };
  struct Case {
    const char* what;
    const char* command;
    Abort abort;
    int abortAt;
  };
  const Case cases[] = {
      {"a recursion that ends", "r = fibh(18)", kNone, 0},
      {"an error deep inside, caught by the caller",
       "try, r = fib_fails_late(18, 18); catch e, r = -1; end, r", kNone, 0},
      {"an error deep inside, not caught", "r = fib_fails_late(18, 18);", kNone, 0},
      {"the recursion limit", "try, runs_away_after_fib(1); catch, r = -2; end, r", kNone, 0},
      {"a recursion passing a vector", "r = walkh([7 8 9], 60) + walkh('ab', 45)", kNone, 0},
      {"an error deep inside a recursion passing a vector, caught",
       "try, r = walk_fails([1 2], 50); catch e, r = e.message; end, r", kNone, 0},
      {"a halt at an abort poll", "r = fibh(22);", kHalt, 12},
      {"a debugger request at an abort poll", "r = fibh(22)", kDebugRequest, 12},
      {"cellfun of a user function", "v = cellfun(@(k) fibh(k), {14, 15, 16})", kNone, 0},
      {"arrayfun that fails inside",
       "try, v = arrayfun(@(k) fib_fails_late(k, k), [15 16]); catch, v = 0; end, v", kNone, 0},
      {"feval", "r = feval('fibh', 17)", kNone, 0},
      {"eval that fails inside", "try, eval('r = fib_fails_late(17, 17);'); catch, r = -3; end, r",
       kNone, 0},
      {"an engine task", "t = taskstart(@fibh, 16);", kNone, 0},
      {"recursions with locals, replaced inputs and four inputs",
       "r = withlocals(1, 40) + replaces(2, 40) + four(1, 2, 3, 40)", kNone, 0},
      {"recursions returning without a store just before the return",
       "[p, q] = pair(1, 50); r = accum(2, 60) + p + q", kNone, 0},
      {"recursions deeper than the blocks a run keeps",
       "r = four(1, 2, 3, 600) + withlocals(1, 700)", kNone, 0},
      {"an error raised after a recursion, caught",
       "try, r = withlocals(1, 30); error('after:rec', 'after %g', r); catch e, r = e.message; end, r",
       kNone, 0},
      {"a halt at an abort poll in a recursion with locals", "r = withlocals(1, 900);", kHalt, 2},
      // What memory reports in the run itself, right after a recursion
      // (printed, so that both sessions' outputs compare it).
      {"memory read after a recursion in the same run",
       "m0 = memory('details'); r = fibh(18); m1 = memory('details'); "
       "disp(m1.variables - m0.variables)",
       kNone, 0},
      {"memory read inside a callee after a recursion",
       "v = cellfun(@(k) fibh(k) + getfield(memory('details'), 'variables'), {15, 16}); "
       "disp(v(2) - v(1))",
       kNone, 0},
  };
  Session fast(false);
  Session general(true);
  for (const Case& c : cases) {
    std::vector<int32_t> used[2];
    Session* sessions[2] = {&fast, &general};
    for (int s = 0; s < 2; ++s) {
      Session& session = *sessions[s];
      used[s].push_back(session.Used());
      for (int run = 0; run < 4; ++run) {
        EngineContext* ctx = session.console.ctx();
        session.abort = {.polls = 0, .abortAt = c.abortAt, .once = c.abort == kDebugRequest};
        SetAbortCallback(ctx, AnswerPoll, &session.abort);
        SetInterruptEntersDebugger(ctx, c.abort == kDebugRequest);
        (void)session.Run(c.command);
        SetAbortCallback(ctx, nullptr, nullptr);
        SetInterruptEntersDebugger(ctx, false);
        EXPECT_GE(session.abort.polls, c.abortAt) << c.what;
        used[s].push_back(session.Used());
      }
      // The first run may leave values of its own (r, v, e); the next
      // ones replace them.
      for (size_t k = 2; k < used[s].size(); ++k) {
        EXPECT_EQ(used[s][k], used[s][1]) << c.what << (s == 0 ? "" : ", general steps") << ", run "
                                          << k;
      }
    }
    for (size_t k = 1; k < used[0].size(); ++k) {
      EXPECT_EQ(used[0][k] - used[0][0], used[1][k] - used[1][0]) << c.what << ", run " << k;
    }
  }
  // The same results and errors, the general steps being the reference
  // (a halt's place aside: the two take their polls at other points).
  EXPECT_EQ(fast.written.out, general.written.out);
}

}  // namespace
}  // namespace qel
