// Calls whose work grows the block in the middle: in a fresh console that
// starts from the smallest block, each form gives what it gives with the
// block grown beforehand, at sizes on both sides of the growth points.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

void Capture(void* user, const char* bytes, size_t length) {
  static_cast<std::string*>(user)->append(bytes, length);
}

// The functions the forms call: a cell of a value and its double, and a
// cell of three multiples.
constexpr const char* kDefinitions[] = {
    "function c = one(v)\nc = {v, 2 * v};\nendfunction",
    "function r = c3(k)\nr = {k, 2 * k, 3 * k};\nendfunction",
};

// Runs `y = ones(1, n); m = n;` and then `command`, each as a command line
// of a console whose block starts at `blockBytes` and moves when it grows.
std::string RunForm(size_t blockBytes, int n, const char* command) {
  std::string out;
  ConsoleSession session(blockBytes, Capture, Capture, &out, true,
                         ConsoleMemory{.moveOnGrowth = true});
  EXPECT_EQ(session.status(), 0);
  for (const char* definition : kDefinitions) {
    (void)session.Run(definition, std::char_traits<char>::length(definition));
  }
  const std::string values = "y = ones(1, " + std::to_string(n) + "); m = " + std::to_string(n) + ";";
  (void)session.Run(values.data(), values.size());
  (void)session.Run(command, std::char_traits<char>::length(command));
  return out;
}

struct Case {
  const char* name;
  const char* command;
};

// Each built-in or call form that asked for growth after it had pushed
// (filter's zero state, the cursor, state and accumulator of map, cellfun
// and arrayfun) or replaced (a call's result indexed by braces or by
// parentheses) values of its own.
constexpr Case kForms[] = {
    {"filter", "z = filter(1, [1 -0.5], y); disp([size(z), z(1), z(2), z(end)])"},
    {"map", "c = map(@(v) v, {y}); disp([size(c), numel(c{1}), c{1}(end)])"},
    {"cellfun", "disp(cellfun(@numel, {y, 2 * y}))"},
    {"arrayfun", "disp(arrayfun(@(k) y(k) * k, 1:3))"},
    {"braces of a call's result", "q = [one(y){:}]; disp([size(q), q(1), q(end)])"},
    {"parentheses of a call's result", "d = c3(1:m)(2:3); disp([size(d), d{2}(end) / m])"},
};

// Sizes from below the first growth of a fresh console to well past it.
constexpr int kSizes[] = {1000, 2500, 20000, 100000, 200000, 1000000};

// The forms gave a 1 x 1 zero (filter), an empty list (map), "Wrong type"
// (cellfun, arrayfun, braces) and "Index out of range" (parentheses): the
// values pushed before the growth were read as operands when the call ran
// again.
TEST(GrowthMidCallTest, CallsThatGrowTheBlockGiveWhatTheyGiveInAGrownBlock) {
  for (const Case& form : kForms) {
    for (const int n : kSizes) {
      const std::string grown = RunForm(size_t{256} << 20, n, form.command);
      ASSERT_FALSE(grown.empty()) << form.name;
      EXPECT_EQ(RunForm(kMinEngineBlockSize, n, form.command), grown)
          << form.name << " of " << n << " elements";
    }
  }
}

}  // namespace
}  // namespace qel
