// The control-design responses stop when the user asks: Bode, singular
// values, Nyquist and Nichols curves, lsim, step and impulse responses, root
// loci, Riccati and Lyapunov solutions of large systems, and the matrix
// operations under them and beside them (factorisations, complex singular
// values and products, matrix functions, linear programs), ran to their
// end, seconds to minutes, whatever the user pressed. Orders their methods cannot work with are refused with
// a message that names the order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "runtime/runtime_host_services.h"
#include "tests/plot/plot_fixture.h"
#include "tests/support/abort_host.h"

namespace qel::testing {
namespace {

using test::AbortHost;

class ControlAbortTest : public PlotFixture {
 protected:
  ControlAbortTest() : PlotFixture(48 << 20) {}

  void Listen(AbortHost* host) {
    RuntimeHostServices services = InstalledRuntimeHostServices(rt());
    services.checkAbort = &test::AnswerAbort;
    services.checkAbortData = host;
    InstallRuntimeHostServices(rt(), services);
  }
  // The text of the last error after a line failed with `rc`.
  std::string ErrorText(int rc) {
    char text[512];
    GetErrorText(ctx(), rc, false, text, sizeof text, nullptr);
    return text;
  }
};

// The list of every call: room for the work of the largest systems below.
constexpr int32_t kListDoubles = 1500000;

// Calls that do far more than one poll's work, each ending within a second
// or so when nobody asks it to stop. Every curve is drawn into the open
// list or returned as outputs.
constexpr const char* kLongCalls[] = {
    // The frequency range from the roots of a long denominator.
    "bodemag(1, [1 3 3 11:300])",
    // A long frequency vector, a point a Horner step per coefficient.
    "[m, w] = bodephase(1, [1 3 3 11:1500], (1:4000) / 1000);",
    // A model: one complex solve per frequency.
    "bodemag(-eye(120) + 0.001 * ones(120), ones(120, 1), ones(1, 120), 0)",
    "sigma(-eye(60), ones(60, 8), ones(8, 60), zeros(8))",
    // Adaptive sampling over many turns of the circle.
    "dnyquist(1, [1 (1:150) * 1e-9], responseset(Range=[0 1e6]))",
    "nichols(1, [1 3 3 11:150])",
    "[re, im] = nyquist(1, [1 3 3 11:1500], (1:4000) / 1000);",
    // The first-order hold of a model, then a step of it per sample.
    "lsim(-eye(100) + 0.001 * ones(100), ones(100, 1), ones(1, 100), 0, ones(1, 900), "
    "(0:899) / 100)",
    // A difference equation over many samples.
    "dlsim(1, [1 (1:200) * 1e-3], ones(1, 60000), 1)",
    "[y, t] = dstep(-0.5 * eye(100), ones(100, 1), ones(1, 100), 0, 1, Range=[0 3000]);",
    // The zero-order hold of a long denominator.
    "step(1, [1 3 3 11:150])",
    "impulse(1, [1 3 3 11:150])",
    // Roots at every gain step.
    "rlocus(1, [1 3 3 11:100])",
    // The Riccati and Lyapunov equations of many states: Schur forms of
    // their 2n x 2n matrices, reorderings, solves and products.
    "x = care(rand(120) - 9 * eye(120), rand(120, 2), eye(120));",
    "[x, l, g] = care(rand(100) - 9 * eye(100), rand(100, 3), eye(100), eye(3), ones(100, 3));",
    "[x, l, g] = dare(rand(120) / 200, rand(120, 2), eye(120), 2 * eye(2));",
    "x = lyap(rand(150) - 99 * eye(150), eye(150));",
    "x = lyap(-eye(150) - rand(150), rand(150) - 99 * eye(150), ones(150));",
    "x = dlyap(rand(150) / 300, eye(150));",
    // The engine's own divisions, inverses, determinants, products and
    // powers, and its Hessenberg and Schur forms.
    "x = (rand(300) + 300 * eye(300)) \\ ones(300, 1);",
    "x = ones(2, 300) / (rand(300) + 300 * eye(300));",
    "x = inv(rand(300) + 300 * eye(300));",
    "x = det(rand(400));",
    "x = ones(250) * ones(250);",
    "x = (rand(150) / 150) ^ 7;",
    "h = hess(rand(250));",
    "[u, t] = schur(rand(150));",
    "x = norm(rand(200));",
    "[u, s, v] = svd(rand(150));",
    "x = pinv(rand(200, 150));",
    "x = null([rand(150, 149) zeros(150, 1)]);",
    "x = funm(rand(150), @exp);",
    // The engine's own Cholesky, LU and QR factorisations, real and complex.
    "x = chol(300 * eye(300) + ones(300));",
    "x = chol(200 * eye(200) + ones(200) + 1i * (triu(ones(200), 1) - tril(ones(200), -1)));",
    "[l, u, p] = lu(rand(300));",
    "x = lu(rand(200) + 1i * rand(200));",
    "[q, r] = qr(rand(200));",
    "[q, r, e] = qr(rand(150) + 1i * rand(150), 0);",
    // Singular values of complex matrices, alone and with their vectors.
    "s = svd(rand(150) + 1i * rand(150));",
    "[u, s, v] = svd(rand(100) + 1i * rand(100));",
    "x = norm(rand(150) + 1i * rand(150));",
    "x = pinv(rand(120, 100) + 1i * rand(120, 100));",
    // Jacobi sweeps of symmetric matrices.
    "e = eig(ones(300) + eye(300));",
    "a = rand(150); [v, d] = eig(a + a');",
    // Complex products, alone and in a power.
    "x = (ones(200) + 1i) * (ones(200) - 1i);",
    "x = ((rand(100) + 1i * rand(100)) / 100) ^ 7;",
    // A scalar raised to a matrix of a huge norm: its exponential's
    // hundreds of squarings, real and complex.
    "x = 2 ^ (1e200 * magic(100));",
    "x = (-2) ^ (1e200 * magic(60));",
    // The recurrences of matrix functions after their Schur forms: a run
    // of equal eigenvalues, and distinct ones.
    "f = logm(eye(150) + triu(ones(150), 1));",
    "f = sqrtm(triu(rand(200)) + diag(1:200));",
    // Simplex iterations of a large linear program.
    "x = linprog(-ones(1, 200), rand(200) + 0.5, ones(200, 1), zeros(200, 1));",
    // The roots of long polynomials drawn as crosses.
    "plotroots(ones(1, 600))",
    "plotroots([1 1i * ones(1, 300)])",
    // The roots that set an error locus map's limits, and the second
    // nearest real root of a zero moved off the real axis.
    "erlocus(ones(1, 401), eye(400))",
    "p = movezero(ones(1, 3000), -1, -1 + 0.5i);",
    // A triangulation of many points, and queries outside every triangle
    // of a long list.
    "t = delaunay(rand(1, 4000), rand(1, 4000));",
    "k = tsearch([0 1 0], [0 0 1], repmat([1 2 3], 5000, 1), 5 + zeros(1, 5000), zeros(1, 5000));",
};

// A call that polled once at its start, or not at all, ran its whole work
// whatever the user pressed: the host hears from it all along, and when it
// says stop the call ends there, the statement after it does not run and
// the variables stay.
TEST_F(ControlAbortTest, LongResponsesRanToTheirEndWhateverTheUserPressed) {
  for (const char* line : kLongCalls) {
    OpenList(kListDoubles, 0);
    AbortHost quiet;
    Listen(&quiet);
    ASSERT_EQ(Run(line), 0) << line << "\n" << host_.err;
    EXPECT_GE(quiet.polls, 2) << line;

    OpenList(kListDoubles, 0);
    ASSERT_EQ(Run("x = 5;"), 0);
    AbortHost stopping{.stopAt = 1};
    Listen(&stopping);
    host_.err.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(std::string(line) + "; x = 6;"), kHalted) << line;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Asked once, then no more: the work ended at the first answer.
    EXPECT_EQ(stopping.polls, 1) << line;
    EXPECT_LT(seconds, 0.5) << line;
    EXPECT_NE(host_.err.find("Execution halted"), std::string::npos) << line << "\n" << host_.err;
    AbortHost after;
    Listen(&after);
    EXPECT_EQ(Output("disp(x == 5)"), "true\n") << line;
  }
}

// Small calls in a loop add next to no polls of their own to the one the
// interpreter makes as each library call returns: their polls go by the
// work done, not by the point (a small triangulation asked once per point,
// thousands of times in a loop).
TEST_F(ControlAbortTest, SmallCallsInALoopPollNextToNever) {
  struct Case {
    const char* line;
    int libraryCalls;
  };
  const Case cases[] = {
      {"for k = 1:2000, t = delaunay([0 1 0 1], [0 0 1 1]); end", 2000},
      {"for k = 1:2000, [v, c] = voronoin([0 0; 1 0; 0 1; 1 1; 0.5 0.5]); end", 2000},
      {"for k = 1:2000, i = tsearch([0 1 0], [0 0 1], [1 2 3; 1 2 3], [0.2 5], [0.2 5]); end",
       2000},
      {"for k = 1:2000, r = chol([2 1; 1 2]); [q, r] = qr(magic(4)); l = lu(magic(4)); end",
       6000},
      {"for k = 1:2000, s = svd(magic(4) + 1i); p = (magic(4) + 1i) * (magic(4) - 1i); end",
       2000},
  };
  for (const Case& c : cases) {
    OpenList(kListDoubles, 0);
    AbortHost quiet;
    Listen(&quiet);
    ASSERT_EQ(Run(c.line), 0) << c.line << "\n" << host_.err;
    // The loop itself asks every few hundred passes.
    EXPECT_LE(quiet.polls, c.libraryCalls + 60) << c.line;
  }
}

// The singular values of a model's gain at one frequency were one long
// kernel behind the polls made before it: a model of many inputs and
// outputs asked the host twice and then ran to its end.
TEST_F(ControlAbortTest, SingularValuesOfALargeGainStopWithinTheirKernel) {
  const std::string line = "[s, w] = sigma(-eye(4), rand(4, 300), rand(300, 4), rand(300), 0.5);";
  OpenList(kListDoubles, 0);
  ASSERT_EQ(Run("x = 5;"), 0);
  AbortHost stopping{.stopAt = 3};
  Listen(&stopping);
  EXPECT_EQ(Run(line + " x = 6;"), kHalted) << host_.err;
  EXPECT_EQ(stopping.polls, 3);
  AbortHost after;
  Listen(&after);
  EXPECT_EQ(Output("disp(x == 5)"), "true\n");
}

// A continuous transfer function is simulated through its hold, whose
// characteristic polynomial is lost to rounding past the conversions'
// order; a root locus of a high degree refines its steps without end.
TEST_F(ControlAbortTest, OrdersBeyondTheMethodsAreRefusedByName) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"lsim(1, [1 3 3 11:310], 1:10, 1:10)",
       "lsim: the denominator's degree 302 is beyond 300, the largest that can be simulated"},
      {"[y, t] = lsim([1 2], [zeros(1, 400) 1 3 3 11:310], 1:10, 1:10);",
       "lsim: the denominator's degree 302 is beyond 300, the largest that can be simulated"},
      {"step(1, [1 (1:301)])",
       "step: the denominator's degree 301 is beyond 300, the largest that can be simulated"},
      {"impulse([1 1], [1 (1:400)])",
       "impulse: the denominator's degree 400 is beyond 300, the largest that can be simulated"},
      {"rlocus(1, [1 (1:201)])",
       "rlocus: the denominator's degree 201 is beyond 200, the largest whose root locus can be "
       "drawn"},
      {"rlocus([1 (1:250)], [1 2])",
       "rlocus: the numerator's degree 250 is beyond 200, the largest whose root locus can be "
       "drawn"},
  };
  for (const Case& c : cases) {
    OpenList(kListDoubles, 0);
    const int rc = Run(c.line);
    EXPECT_EQ(rc, kBadArg) << c.line;
    EXPECT_NE(ErrorText(rc).find(c.message), std::string::npos) << c.line << "\n"
                                                                << ErrorText(rc);
  }
  // A discrete one, simulated by its difference equation, runs at any
  // degree.
  for (const char* line : {"dstep(1, [1 (1:400) * 1e-4], 1)",
                           "dlsim(1, [1 (1:400) * 1e-4], ones(1, 20), 1)"}) {
    OpenList(kListDoubles, 0);
    EXPECT_EQ(Run(line), 0) << line << "\n" << ErrorText(kBadArg);
  }
}

}  // namespace
}  // namespace qel::testing
