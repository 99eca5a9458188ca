// Anonymous functions as a user writes them, run through a console session:
// every body form with parameter names of every length, since the compiler
// copies each name into the function text it builds and reads it more than
// once on the way.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// Replaces every P by the first parameter name and Q by the second.
std::string WithNames(const char* pattern, const std::string& p, const std::string& q) {
  std::string out;
  for (const char* c = pattern; *c != '\0'; ++c) {
    if (*c == 'P') {
      out += p;
    } else if (*c == 'Q') {
      out += q;
    } else {
      out += *c;
    }
  }
  return out;
}

// Parameter names of one character, of two, of several, with digits and
// underscores ("_7" also moves the hidden input's number), and of the
// longest length a name may have.
struct Names {
  const char* p;
  const char* q;
};
constexpr Names kNames[] = {
    {"x", "y"},     {"lo", "hi"},
    {"vec", "idx"}, {"values", "weights"},
    {"_7", "x_2"},  {"a_parameter_name_of_32_chars_abc", "b_parameter_name_of_32_chars_abc"},
};

// Each command, with P and Q standing for the parameter names (no other
// capital P or Q in the text), and what it prints.
struct Case {
  const char* command;
  const char* expect;
};
constexpr Case kCases[] = {
    // Expression bodies.
    {"f = @(P) P * 2 + 1; disp(f(3))", "         7\n"},
    {"f = @(P, Q) [P, Q] .* 2; disp(f(1, 4))", "         2         8\n"},
    {"k = 10; f = @(P) P + k; k = 0; disp(f(1))", "        11\n"},
    {"k = 10; m = 2; f = @(P, Q) P * m + Q * k; disp(f(1, 3))", "        32\n"},
    {"f = @() 5; disp(f())", "         5\n"},
    // One call forwards every result of the callee, however many asked.
    {"f = @(P) abs(P); disp(f(-2))", "         2\n"},
    {"f = @(P) sort(P); disp(f([3 1 2]))", "         1         2         3\n"},
    {"f = @(P) sort(P); [s, i] = f([3 1 2]); disp([s; i])",
     "         1         2         3\n         2         3         1\n"},
    {"f = @(P, Q) max(P, Q); disp(f(1, 5))", "         5\n"},
    {"f = @(P) max(P); [m, i] = f([1 7 2]); disp([m i])", "         7         2\n"},
    {"f = @(P) find(P); disp(f([0 1 1]))", "         2         3\n"},
    {"f = @(P) size(P); [r, c] = f(zeros(2, 3)); disp([r c])", "         2         3\n"},
    {"f = @(P, Q) deal(Q, P); [a, b] = f(1, 2); disp([a b])", "         2         1\n"},
    {"f = @(P) disp(P); f(4)", "         4\n"},
    // Calls of a parameter or of a captured function value.
    {"f = @(P) feval(P, 0); disp(f(@cos))", "         1\n"},
    {"f = @(P) P(2); disp(f(@(t) t * 3))", "         6\n"},
    {"f = @(P) P(2); disp(f([5 6 7]))", "         6\n"},
    {"g = @sort; f = @(P) g(P); [s, i] = f([2 1]); disp([s; i])",
     "         1         2\n         2         1\n"},
    // Through the function-application built-ins, with a captured cell.
    {"c = {[3 1], [5 2]}; disp(arrayfun(@(P) min(c{P}), 1:2))", "         1         2\n"},
    {"disp(cellfun(@(P) numel(P), {'ab', 'cde'}))", "         2         3\n"},
    {"c = {[3 1], [5 2]}; [m, i] = arrayfun(@(P) min(c{P}), 1:2); disp([m; i])",
     "         1         2\n         2         2\n"},
    // An ode event function giving value, terminal flag and direction.
    {"o = odeset('Events', @(P, Q) deal(Q(1), true, -1));"
     " [t, y, te] = ode45(@(P, Q) [Q(2); -10], [0 5], [5; 0], o); "
     "disp(round(te * 100))",
     "       100\n"},
};

TEST(InlineFunctionTest, BodiesOfEveryFormTakeParameterNamesOfEveryLength) {
  // Errors land in the same text, so that a failing command shows its
  // message in place of the expected output.
  std::string shown;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &shown);
  ASSERT_EQ(session.status(), 0);
  for (const Names& names : kNames) {
    for (const Case& c : kCases) {
      const std::string command = WithNames(c.command, names.p, names.q);
      shown.clear();
      (void)session.Run(command.data(), command.size());
      EXPECT_EQ(shown, c.expect) << command;
    }
  }
}

}  // namespace
}  // namespace qel
