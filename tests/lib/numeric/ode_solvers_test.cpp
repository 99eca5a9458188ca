// ode45 and ode23: the methods' tableaux, the static code of the event
// integrator, accuracy against closed forms, and the protocol as a host
// sees it (abort, a moving block, nothing left on the stack).
#include "lib/numeric/ode_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "console/console_session.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "lib/numeric/ode_events_code.h"
#include "lib/numeric/static_code/static_code_check.h"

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

// Reads a method record as the tableau it lays out.
struct Tableau {
  std::span<const double> v;
  int s() const { return static_cast<int>(v[0]); }
  int m() const { return static_cast<int>(v[1]); }
  double c(int i) const { return v[4 + i - 2]; }
  double b(int j) const { return v[4 + s() + j - 1]; }
  double e(int j) const { return v[5 + 2 * s() + j - 1]; }
  double a(int i, int j) const { return v[7 + 3 * s() + s() * (j - 1) + (i - 2)]; }
  double d(int j, int r) const { return v[7 + 3 * s() + s() * s() + m() * (j - 1) + (r - 1)]; }
};

// The conditions every consistent pair meets: the rows of a sum to the
// nodes, the weights to 1, the error weights to 0; the dense output at the
// step end is the solution's weights and has the slope of the first stage
// at its start (the coefficient of theta^1 is 1 for the first stage only).
// The last stage is the derivative at the new point (first same as last).
TEST(OdeSolversTest, TableauxAreConsistent) {
  const struct {
    uintptr_t selector;
    int s, m;
    double exponent, refine;
  } methods[] = {{kOde45Selector, 5, 4, 0.2, 4}, {kOde23Selector, 2, 3, 1.0 / 3, 1}};
  for (const auto& method : methods) {
    const Tableau t{OdeMethodRecord(method.selector)};
    ASSERT_EQ(t.s(), method.s);
    ASSERT_EQ(t.m(), method.m);
    EXPECT_DOUBLE_EQ(t.v[2], method.exponent);
    EXPECT_EQ(t.v[3], method.refine);
    const int s = t.s();
    for (int i = 2; i <= s + 1; ++i) {
      double row = 0;
      for (int j = 1; j < i; ++j) row += t.a(i, j);
      EXPECT_NEAR(row, t.c(i), 1e-15) << method.selector << " row " << i;
    }
    double weights = 0;
    double errors = 0;
    for (int j = 1; j <= s + 1; ++j) weights += t.b(j);
    for (int j = 1; j <= s + 2; ++j) errors += t.e(j);
    EXPECT_NEAR(weights, 1, 1e-15);
    EXPECT_NEAR(errors, 0, 1e-15);
    for (int j = 1; j <= s + 2; ++j) {
      double atEnd = 0;
      for (int r = 1; r <= t.m(); ++r) atEnd += t.d(j, r);
      EXPECT_NEAR(atEnd, j <= s + 1 ? t.b(j) : 0, 1e-14) << method.selector << " stage " << j;
      EXPECT_EQ(t.d(j, 1), j == 1 ? 1 : 0);
    }
  }
}

// The event integrator runs in every host: its block holds no library
// opcode, symbol id, function index or line marker, and its header
// declares the integrator's inputs and results.
TEST(OdeSolversTest, EventIntegratorIsHostIndependentStaticCode) {
  const char* why = nullptr;
  EXPECT_EQ(FindHostDependentInstruction(kOdeEventsCode, kOdeEventsCodeWords, &why), -1) << why;
  // s, m, exponent, Refine, nodes, weights, error weights, coefficients,
  // dense coefficients, fun, tspan, y0, options, varargin.
  EXPECT_EQ(kOdeEventsCode[2], kOdeMethodValues + 5);
  EXPECT_EQ(kOdeEventsCode[3], 5);
  EXPECT_NE(kOdeEventsCode[0] & kBlockVarargin, 0);
}

struct AccuracyCase {
  const char* command;  // leaves the error in err
  double bound;
};

// Errors at the end of the span against closed forms, with the tolerances
// asked for.
TEST(OdeSolversTest, AccuracyAgainstClosedForms) {
  Output output;
  ConsoleSession session(size_t{16} << 20, Out, Err, &output);
  ASSERT_EQ(session.status(), 0);
  const AccuracyCase cases[] = {
      {"[t, y] = ode45(@(t, y) -y, [0 1], 1); err = abs(y(end) - exp(-1));", 1e-8},
      {"[t, y] = ode45(@(t, y) -y, [0 1], 1, RelTol=1e-10, AbsTol=1e-12); err = abs(y(end) - exp(-1));",
       1e-11},
      {"[t, y] = ode23(@(t, y) -y, [0 1], 1, RelTol=1e-6, AbsTol=1e-9); err = abs(y(end) - exp(-1));",
       1e-6},
      // A harmonic oscillator over one period; the dense rows too.
      {"[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 2*pi], [0; 1], RelTol=1e-8, AbsTol=1e-10);"
       "err = max(max(abs(y - [sin(t), cos(t)])));",
       1e-7},
      {"[t, y] = ode45(@(t, y) 2i * y, [0 1], 1, RelTol=1e-8, AbsTol=1e-10); err = max(abs(y - exp(2i * t)));",
       1e-7},
      {"[t, y] = ode45(@(t, y) -y, [0 1], 1, NormControl=true); err = abs(y(end) - exp(-1));", 1e-6},
      // The same on the event path, with a timed event that changes nothing.
      {"[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 2*pi], [0; 1], RelTol=1e-8, AbsTol=1e-10, EventTime=1);"
       "err = max(max(abs(y - [sin(t), cos(t)])));",
       1e-7},
      // The bouncing ball with a small MinStep: the impacts to the bisection's bracket.
      {"[t, y, te] = ode45(@(t, y) [y(2); -9.81], [0 3], [1; 0], Events=@(t, y) y(1),"
       " OnEvent=@(t, y, i) [y(1); -y(2)], MinStep=1e-9);"
       "err = max(abs(te.' - sqrt(2 / 9.81) * [1 3 5]));",
       1e-8},
  };
  for (const AccuracyCase& c : cases) {
    output = {};
    ASSERT_EQ(RunLine(session, c.command), 0) << c.command << "\n" << output.err;
    ASSERT_EQ(RunLine(session, "fprintf('%.17g', err)"), 0);
    const double err = std::strtod(output.out.c_str(), nullptr);
    EXPECT_LT(err, c.bound) << c.command;
  }
}

// A never-firing event gives exactly the native integrator's times, and
// the states to rounding (the event path computes in QEL).
TEST(OdeSolversTest, NeverFiringEventGivesTheNativeResult) {
  Output output;
  ConsoleSession session(size_t{16} << 20, Out, Err, &output);
  ASSERT_EQ(session.status(), 0);
  for (const char* options : {"", ", NormControl=true", ", Refine=1", ", RelTol=1e-6"}) {
    const std::string command =
        std::string("[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 5], [1; 0]") + options + ");"
        "[t2, y2] = ode45(@(t, y) [y(2); -y(1)], [0 5], [1; 0], Events=@(t, y) 1" + options + ");"
        "disp([isequal(size(t), size(t2)), isequal(t, t2), max(max(abs(y - y2))) < 1e-12])";
    output = {};
    ASSERT_EQ(RunLine(session, command.c_str()), 0) << output.err;
    EXPECT_EQ(output.out, " T T T\n") << options;
  }
}

// Abort from the host ends either path at the next evaluation.
TEST(OdeSolversTest, AbortEndsTheIntegration) {
  struct AbortAfter {
    int stopAt = 0;
    int polls = 0;
  };
  auto answer = [](void* user) -> int {
    auto* a = static_cast<AbortAfter*>(user);
    return ++a->polls >= a->stopAt ? 1 : 0;
  };
  for (const char* command :
       {"[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 1e4], [0; 1]);",
        "[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 1e4], [0; 1], EventTime=1);"}) {
    Output output;
    ConsoleSession session(size_t{16} << 20, Out, Err, &output);
    ASSERT_EQ(session.status(), 0);
    AbortAfter abort{.stopAt = 200};
    SetAbortCallback(session.ctx(), answer, &abort);
    EXPECT_EQ(RunLine(session, command), kHalted) << command;
    SetAbortCallback(session.ctx(), nullptr, nullptr);
    output = {};
    EXPECT_EQ(RunLine(session, "[t, y] = ode23(@(t, y) -y, [0 1], 1); disp(t(end))"), 0);
    EXPECT_EQ(output.out, "         1\n");
  }
}

// Whatever way an integration ends, nothing of it stays on the data stack
// (variables live apart from it).
TEST(OdeSolversTest, NothingStaysOnTheStack) {
  Output output;
  ConsoleSession session(size_t{16} << 20, Out, Err, &output);
  ASSERT_EQ(session.status(), 0);
  const char* commands[] = {
      "[t, y] = ode45(@(t, y) -y, [0 1], 1);",
      "[t, y, te, ye, ie] = ode23(@(t, y) -y, [0 1], [1; 2], [], Refine=3, OutputFcn=@(t, y) false);",
      "t = ode45(@(t, y) -y, [0 1], 1);",
      "[t, y] = ode45(@(t, y) -y, [0 1], 1, OutputFcn=@(t, y) true);",
      "t = ode45(@(t, y) -y, [0 1], 1, OutputFcn=@(t, y) true);",
      "t = ode45(@(t, y) [1; 2], [0 1], 1);",
      "t = ode45(@(t, y) 'a', [0 1], 1);",
      "t = ode45(@(t, y) -y, [0 1], 1, OutputFcn=@(t, y) 'no');",
      "t = ode45(@(t, y) -y, [0 1], [1 2]);",
      "t = ode45(@(t, y) -y, [0 1], 1, Bogus=1);",
      "[t, y] = ode45(@(t, y) -y, [1 0], 1);",
      "s = ode45(@(t, y) -y, [0 1], 1, EventTime=0.5);",
      "[t, y, te] = ode45(@(t, y) -y, [0 1], 1, Events=@(t, y) y - 0.5, OnEvent=@(t, y, i) 1);",
      "t = ode45(@(t, y) -y, [0 1], 1, EventTime=0.5, OnEvent=@(t, y, i) [1 2]);",
      "t = ode45(@(t, y) [y y], [0 1], 1, EventTime=0.5);",
      "t = ode45(@(t, y) -y, [0 1], 1, struct('Events', @(t, y) y - 0.5));",
      "ode23(@(t, y) -y, [0 1], 1, Events=@(t, y) y - 0.5);",
      "t = ode23(@(t, y) -y, [0 1], 1, struct('EventTime', 0.5, 'OnEvent', @(t, y, i) 'a'));",
  };
  for (const char* command : commands) {
    const int32_t before = session.ctx()->dataUsed;
    (void)RunLine(session, command);
    EXPECT_EQ(session.ctx()->dataUsed, before) << command;
  }
}

// From the smallest block, moved on every growth: the output matrix grows
// far beyond the first entry's room, through room requests at re-entry,
// and the event path's frame grows the block as it opens.
TEST(OdeSolversTest, LongIntegrationsInAMovingBlock) {
  Output output;
  const ConsoleMemory memory{.moveOnGrowth = true};
  ConsoleSession session(kMinEngineBlockSize, Out, Err, &output, true, memory);
  ASSERT_EQ(session.status(), 0);
  EXPECT_EQ(RunLine(session,
                    "[t, y] = ode45(@(t, y) [y(2); -y(1)], [0 20], [0; 1], Refine=50, RelTol=1e-8,"
                    " AbsTol=1e-10, OutputFcn=@(t, y) false);\n"
                    "disp([size(y, 2), t(end), abs(y(end, 1) - sin(20)) < 1e-6])\n"
                    "[t, y, te] = ode45(@(t, y) -y, [0 20], 1, EventTime=0.25, Refine=20);\n"
                    "disp([numel(te), abs(y(end) - exp(-20)) < 1e-9])"),
            0)
      << output.err;
  EXPECT_EQ(output.out, "         2        20         1\n        80         1\n");
  EXPECT_GT(session.growthCount(), 0);
}

}  // namespace
}  // namespace qel
