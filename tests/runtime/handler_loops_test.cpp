// Everyday scalar loops run where users run them: in a key handler and in
// the idle handler, their arrays as the application's variables (kept for
// undo, or "_nondumpable"), as the handler's locals and in a function it
// calls, give what the same loops give at the console; the scalar
// built-ins computed in line give what their general paths give in a
// handler's run, on operands of every class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/layout_variables.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel::testing {
namespace {

class HandlerLoops : public ::testing::Test {
 protected:
  // Loads the application into a runtime of its own and draws it once
  // (init runs).
  void Load(const std::string& text) {
    host_ = std::make_unique<TestRuntimeHost>(4 << 20);
    ASSERT_EQ(host_->Create(), 0);
    text_ = text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_->runtime, {.name = "loops.zv", .sourceName = "loops.zv",
                                  .text = text_.data(),
                                  .length = static_cast<int32_t>(text_.size())},
                                  &id, nullptr, nullptr),
              0)
        << host_->err;
    ASSERT_EQ(id, 0);
    RunResizeHandler(&host_->runtime, 0, 0, 400, 0, 300);
    ASSERT_EQ(RedrawInstance(&host_->runtime, 0), 0) << host_->err;
  }
  void PressKey(char key) {
    ASSERT_EQ(OnFigureKeyDown(&host_->runtime, 0, static_cast<uint16_t>(key)), kResultRepaint)
        << host_->err;
  }
  void RunIdle() {
    ASSERT_EQ(RunIdleHandler(&host_->runtime, 0, false), 0) << host_->err;
    ASSERT_TRUE(host_->err.empty()) << host_->err;
  }
  int32_t Id(const char* name) {
    int32_t id = -1;
    EXPECT_EQ(FindNameTableId(RuntimeNames(host_->rt()), name, -1, &id), 0) << name;
    return id;
  }
  // A real variable's elements (its class too, which must be double or
  // logical); empty without value.
  std::vector<double> Values(const char* name, std::string* type = nullptr) {
    EngineContext* ctx = host_->ctx();
    if (PushStoredVariable(host_->rt(), 0, 0, Id(name)) != 0) return {};
    if (type != nullptr) *type = IsLogicalArg(ctx, 0) ? "logical" : "double";
    std::vector<double> out;
    if (ConvertArgToFloatClass(ctx, 0, false, nullptr) == 0) {
      int32_t rows = 0, cols = 0;
      double* re = nullptr;
      double* im = nullptr;
      if (GetRealMatrix(ctx, 0, &rows, &cols, &re, &im) == 0) out.assign(re, re + int64_t{rows} * cols);
    }
    DropValues(ctx, 0, 1);
    return out;
  }
  void SetScalar(const char* name, double value) {
    ASSERT_EQ(PushRealScalar(host_->ctx(), value), 0);
    ASSERT_EQ(StoreTopValue(host_->rt(), 0, 0, Id(name)), 0);
    DropValues(host_->ctx(), 0, 1);
  }

  std::unique_ptr<TestRuntimeHost> host_;
  std::string text_;
};

// Everyday loops over k = 1:n (a scalar built-in's sum, logical stores,
// rows grown at their end, a structure array's walk): each gives one row
// of checks, the same in any place.
struct LoopCase {
  const char* name;
  bool carries;         // a second run on the variables goes on from the first's result
  const char* arrays;   // the application's variables the loop works on
  const char* prepare;  // makes them from n
  const char* body;     // the loop
  const char* result;   // a row of checks of the arrays
};

constexpr LoopCase kLoopCases[] = {
    {"mod sum", true, "s", "s = 0;", "for k = 1:n\n  s = s + mod(k, 3);\nend", "s"},
    {"floor sum", true, "s", "s = 0;", "for k = 1:n\n  s = s + floor(k / 3) + ceil(k / 4) + round(k / 5);\nend",
     "s"},
    {"logical stores", false, "f, g", "f = zeros(1, n);\ng = false(1, n);",
     "for k = 1:n\n  f(k) = mod(k, 3) == 0;\nend\nfor k = 1:n\n  g(k) = k > n / 2;\nend",
     "[sum(f), sum(g), islogical(g), islogical(f), f(3), f(4), g(n)]"},
    {"three rows grown", true, "a, b, f", "a = [];\nb = [];\nf = false(1, 0);",
     "m = numel(a);\nfor k = m + 1:m + n\n  a(k) = 0.5 * k;\n  b(end + 1) = a(k) - k;\n"
     "  f(k) = mod(k, 3) == 0;\nend",
     "[numel(a), sum(a), sum(b), sum(f), islogical(f), size(b, 1)]"},
    {"structure walk", false, "S, C",
     "S = struct('id', 0, 'val', 0);\nS(n).id = 0;\nC = cell(1, n);\nfor k = 1:n\n  S(k).id = k;\n"
     "  S(k).val = k * 0.5;\n  C{k} = k * 2;\nend",
     "t = 0;\nfor k = 1:n\n  e = S(k);\n  t = t + e.id * e.val;\nend\nu = 0;\nfor k = 1:n\n"
     "  c = C(k);\n  u = u + c{1};\nend\nr = map(@(e) e.id * e.val, S);\nv = 0;\nfor k = 1:n\n"
     "  v = v + r{k};\nend",
     "[numel(S), t + u + v, S(3).val, numel(C), C{n}]"},
};

enum class Place { kVariables, kNondumpable, kLocals, kCalled };

// The application of a loop case: the arrays as variables made by init;
// the key "k" runs the loop in `place`, and so does the idle handler.
std::string LoopApplication(const LoopCase& c, Place place, int n) {
  const std::string arrays = c.arrays;
  std::string declared;
  for (char ch : arrays) declared += ch == ',' ? ' ' : ch;
  std::string handler;
  switch (place) {
    case Place::kVariables:
    case Place::kNondumpable: handler = "(" + arrays + ", r) = onVariables(" + arrays + ", n)"; break;
    case Place::kLocals: handler = "r = onLocals(n)"; break;
    case Place::kCalled: handler = "r = onCall(n)"; break;
  }
  std::string t = "title \"Loops\"\nvariable n = " + std::to_string(n) + "\nvariable r = []\n";
  t += std::string("variable ") + (place == Place::kNondumpable ? "_nondumpable " : "") + declared +
       "\nfunctions {@\n";
  t += "function (" + arrays + ") = make(n)\n" + c.prepare + "\n\n";
  t += "function (" + arrays + ", r) = onVariables(" + arrays + ", n)\n" + c.body + "\nr = " +
       c.result + ";\n\n";
  t += "function r = onLocals(n)\n" + std::string(c.prepare) + "\n" + c.body + "\nr = " +
       c.result + ";\n\n";
  t += "function r = onCall(n)\nr = onLocals(n);\n\nfunction drawNothing\n@}\n";
  t += "init (" + arrays + ") = make(n)\nfigure \"Loops\"\ndraw drawNothing\n";
  t += "keydown \"k\" " + handler + "\nidle " + handler + "\n";
  return t;
}

// The checks a loop case gives after `runs` runs that carry on (computed
// here as the console computes them).
std::vector<double> Expected(const LoopCase& c, int n, int runs) {
  std::vector<double> v;
  const double dn = n;
  if (std::strcmp(c.name, "mod sum") == 0) {
    double s = 0;
    for (int r = 0; r < runs; ++r) {
      for (int k = 1; k <= n; ++k) s += k % 3;
    }
    v = {s};
  } else if (std::strcmp(c.name, "floor sum") == 0) {
    double s = 0;
    for (int r = 0; r < runs; ++r) {
      for (int k = 1; k <= n; ++k) s += std::floor(k / 3.0) + std::ceil(k / 4.0) + std::round(k / 5.0);
    }
    v = {s};
  } else if (std::strcmp(c.name, "logical stores") == 0) {
    v = {std::floor(dn / 3), dn - std::floor(dn / 2), 1, 0, 1, 0, 1};
  } else if (std::strcmp(c.name, "three rows grown") == 0) {
    const double m = dn * runs;
    double sa = 0, sb = 0, sf = 0;
    for (int k = 1; k <= static_cast<int>(m); ++k) {
      sa += 0.5 * k;
      sb += 0.5 * k - k;
      sf += k % 3 == 0 ? 1 : 0;
    }
    v = {m, sa, sb, sf, 1, 1};
  } else {
    double t = 0, u = 0;
    for (int k = 1; k <= n; ++k) {
      t += k * (k * 0.5);
      u += 2.0 * k;
    }
    v = {dn, t + u + t, 1.5, dn, 2 * dn};
  }
  return v;
}

// The handlers' results after two key presses, then two idle runs, in each
// place, are the loops' own; undo takes a press back and redo brings it
// again where undo keeps the variables.
TEST_F(HandlerLoops, LoopsGiveTheirResultsInEveryPlaceOfAHandler) {
  constexpr int kN = 600;
  for (const LoopCase& c : kLoopCases) {
    for (Place place : {Place::kVariables, Place::kNondumpable, Place::kLocals, Place::kCalled}) {
      SCOPED_TRACE(std::string(c.name) + " in place " + std::to_string(static_cast<int>(place)));
      Load(LoopApplication(c, place, kN));
      // Sums carry over from press to press where the arrays are variables.
      const bool carried = place == Place::kVariables || place == Place::kNondumpable;
      const bool grows = c.carries;
      PressKey('k');
      EXPECT_EQ(Values("r"), Expected(c, kN, 1));
      PressKey('k');
      EXPECT_EQ(Values("r"), Expected(c, kN, carried && grows ? 2 : 1));
      if (place == Place::kVariables) {
        ASSERT_TRUE(CanUndoInstance(host_->rt(), 0));
        ASSERT_EQ(UndoInstanceStep(&host_->runtime, 0), kResultRepaint);
        // A press that stored the values it found made no step of its own:
        // undo takes back the first press then, and r is empty again.
        EXPECT_EQ(Values("r"), grows ? Expected(c, kN, 1) : std::vector<double>{});
        ASSERT_EQ(RedoInstanceStep(&host_->runtime, 0), kResultRepaint);
        EXPECT_EQ(Values("r"), Expected(c, kN, grows ? 2 : 1));
      }
      RunIdle();
      EXPECT_EQ(Values("r"), Expected(c, kN, carried && grows ? 3 : 1));
      RunIdle();
      EXPECT_EQ(Values("r"), Expected(c, kN, carried && grows ? 4 : 1));
    }
  }
}

// The in-line forms' application: operands of every class as variables,
// a function that checks each form against the built-in's handler (feval)
// on every operand, as a register's value, as an operand the slow path
// pushed (a cell's element) and both ways round, an error where the
// general path fails; and a loop's register run.
constexpr const char* kUnaryForms[] = {"floor", "ceil", "round", "fix", "abs", "sign", "sqrt"};
constexpr const char* kBinaryForms[] = {"mod", "rem", "min", "max"};

std::string FormsApplication() {
  std::string t = "title \"In-line forms\"\nvariable xs ms bad idleBad loops idleLoops r idleR\n"
                  "variable a = 0\nvariable b = 0\nfunctions {@\n";
  t += "function (xs, ms) = operands\n"
       "xs = {-7.5, -7, -3, -2.5, -1, -0.5, -0.49999999999999994, -0, 0, 0.49999999999999994, "
       "0.5, 1, 2.5, 3, 7, 7.5, 4503599627370497, 1e17, -1e17, 2^60 + 2^8, realmax, -realmax, "
       "realmin, inf, -inf, nan, int8(-7), int32(9), uint8(200), int64(-5), single(-2.5), "
       "single(nan), single(-0), true, false, 3 - 4i, -2i, 'a'};\n"
       "ms = {-7.5, -3, -1, -0, 0, 0.5, 3, 7, 1e17, 2^53, inf, -inf, nan, -2^31 - 1, -2^31, "
       "2^31 - 1, 2^31, int8(3), int16(-4), uint8(0), single(3), single(-0), false, true, 2i, "
       "1 + 1i};\n\n";
  t += "function r = same(x, y)\n"
       "if ischar(x) || ischar(y)\n"
       "  r = strcmp(class(x), class(y)) && isequal(x, y);\n"
       "else\n"
       "  r = strcmp(class(x), class(y)) && isequal(size(x), size(y)) && "
       "sameplane(double(real(x)), double(real(y))) && sameplane(double(imag(x)), double(imag(y)));\n"
       "end\n\n";
  // An error's message without the place, which names the line.
  t += "function m = said(e)\nm = e.message;\nk = strfind(m, ' (');\n"
       "if ~isempty(k)\n  m = m(1:k(1) - 1);\nend\n\n";
  t += "function r = sameplane(x, y)\n"
       "n = isnan(x(:)) & isnan(y(:));\n"
       "r = all(x(:) == y(:) | n) && all(1 ./ x(:) == 1 ./ y(:) | n);\n\n";
  t += "function bad = check(xs, ms)\nbad = '';\nfor i = 1:numel(xs)\n  x = xs{i};\n  c = {x};\n";
  for (const char* f : kUnaryForms) {
    const std::string n = f;
    t += "  try, y = " + n + "(x); catch e, y = said(e); end\n";
    t += "  try, z = feval('" + n + "', x); catch e, z = said(e); end\n";
    t += "  try, w = " + n + "(c{1}); catch e, w = said(e); end\n";
    t += "  if ~same(y, z) || ~same(w, z), bad = [bad, sprintf('" + n + " %d; ', i)]; end\n";
  }
  t += "end\nfor i = 1:numel(xs)\n  for j = 1:numel(ms)\n    x = xs{i};\n    m = ms{j};\n"
       "    c = {x, m};\n";
  for (const char* f : kBinaryForms) {
    const std::string n = f;
    t += "    try, y = " + n + "(x, m); catch e, y = said(e); end\n";
    t += "    try, z = feval('" + n + "', x, m); catch e, z = said(e); end\n";
    t += "    try, w = " + n + "(c{1}, m); catch e, w = said(e); end\n";
    t += "    try, v = " + n + "(c{:}); catch e, v = said(e); end\n";
    t += "    if ~same(y, z) || ~same(w, z) || ~same(v, z), bad = [bad, sprintf('" + n +
         " %d %d; ', i, j)]; end\n";
  }
  t += "  end\nend\n\n";
  // A loop's register run: each form against its handler's sum, the zeros'
  // signs, and the ends of the 32-bit integers.
  t += "function r = registerRuns\ns = 0;\nt = 0;\nz = 0;\nfor k = -7:7\n"
       "  s = s + mod(k, -3) + rem(k, 3) + floor(k / 3) + ceil(k / 3) + round(k / 2) + fix(k / 3) "
       "+ abs(k) * sign(k) + sqrt(abs(k)) + min(k, 2) + max(k, -2);\n"
       "  t = t + feval('mod', k, -3) + feval('rem', k, 3) + feval('floor', k / 3) + "
       "feval('ceil', k / 3) + feval('round', k / 2) + feval('fix', k / 3) + feval('abs', k) * "
       "feval('sign', k) + feval('sqrt', abs(k)) + feval('min', k, 2) + feval('max', k, -2);\n"
       "  z = z + (1 / mod(k, -3) < 0) + (1 / rem(k, 3) < 0);\nend\nu = 0;\n"
       "for k = [-2^31, -2^31 + 1, 2^31 - 1]\n"
       "  u = u + mod(k, -1) + rem(k, -1) + mod(k, 7) + rem(k, -7);\nend\nr = [s, t, z, u];\n\n";
  t += "function drawNothing\n@}\ninit (xs, ms) = operands\nfigure \"Forms\"\ndraw drawNothing\n";
  t += "keydown \"c\" (bad, loops) = deal(check(xs, ms), registerRuns)\n";
  // In the handler's own code the variables come through the slow path.
  std::string pairs;
  for (const char* f : kBinaryForms) {
    pairs += std::string(pairs.empty() ? "" : ", ") + f + "(a, b), feval('" + f + "', a, b)";
  }
  for (const char* f : kUnaryForms) {
    const std::string operand = std::strcmp(f, "sqrt") == 0 ? "abs(a)" : "a";
    pairs += std::string(", ") + f + "(" + operand + "), feval('" + f + "', " + operand + ")";
  }
  t += "keydown \"m\" r = [" + pairs + "]\n";
  t += "idle (idleBad, idleLoops, idleR) = deal(check(xs, ms), registerRuns, [" + pairs + "])\n";
  return t;
}

// The bits of two doubles alike, or both NaN.
bool SameBits(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST_F(HandlerLoops, InLineFormsGiveTheirGeneralPathsResultsInHandlers) {
  Load(FormsApplication());
  PressKey('c');
  RunIdle();
  // The forms that differed from their handlers, with the operands'
  // positions: none.
  for (const char* name : {"bad", "idleBad"}) {
    std::string text;
    for (double unit : Values(name)) text += static_cast<char>(unit);
    EXPECT_EQ(text, "") << name;
  }
  for (const char* name : {"loops", "idleLoops"}) {
    const std::vector<double> r = Values(name);
    ASSERT_EQ(r.size(), 4u) << name;
    EXPECT_EQ(r[0], r[1]) << name;
    EXPECT_EQ(r[2], 22) << name;  // 15 zeros of mod(k, -3) and 7 of rem(k, 3) below zero
    EXPECT_EQ(r[3], 10) << name;
  }
  // The operands that leave the fast path: NaN, infinities, zeros of both
  // signs, whole and halfway values, negative moduli, the ends of the
  // 32-bit integers.
  const double kPairs[][2] = {
      {7, 3}, {-7, 3}, {7, -3}, {-7, -3}, {7.5, 2}, {-7.5, -2}, {0, 3}, {-0.0, 3}, {0, -3},
      {-0.0, -3}, {3, 0}, {-3, -0.0}, {2.5, 1}, {-2.5, 1}, {0.49999999999999994, 2},
      {-0.5, 2}, {INFINITY, 3}, {-INFINITY, 3}, {3, INFINITY}, {-3, INFINITY}, {3, -INFINITY},
      {NAN, 3}, {3, NAN}, {NAN, NAN}, {-2147483648.0, -1}, {2147483647.0, 7},
      {-2147483649.0, 3}, {2147483648.0, -7}, {1e17, 3}, {-1e17, 7}, {4503599627370497, 2},
  };
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(std::to_string(pair[0]) + ", " + std::to_string(pair[1]));
    SetScalar("a", pair[0]);
    SetScalar("b", pair[1]);
    PressKey('m');
    RunIdle();
    for (const char* name : {"r", "idleR"}) {
      const std::vector<double> r = Values(name);
      ASSERT_EQ(r.size(), 2 * (std::size(kUnaryForms) + std::size(kBinaryForms))) << name;
      for (size_t k = 0; k < r.size(); k += 2) {
        EXPECT_TRUE(SameBits(r[k], r[k + 1])) << name << " form " << k / 2 << ": " << r[k]
                                              << " against " << r[k + 1];
      }
    }
  }
}

}  // namespace
}  // namespace qel::testing
