// Lines typed at the console one by one: which of them leave a block open
// or a function being defined, so that the console reads on before it
// runs them as one command line.
#include <gtest/gtest.h>

#include "console/command_blocks.h"

namespace qel {
namespace {

struct Case {
  const char* text;  // the lines typed so far
  int32_t open;      // blocks still open
  bool inFunction;   // a function being defined
};

constexpr Case kCases[] = {
    // Each block keyword opens a block that its "end" closes.
    {"for k = 1:3\n", 1, false},
    {"for k = 1:3\nacc = acc + k;\n", 1, false},
    {"for k = 1:3\nacc = acc + k;\nend\n", 0, false},
    {"if x > 1\n", 1, false},
    {"if x > 1\ny = 1;\nelse if x < 0\n", 2, false},
    {"while true\n", 1, false},
    {"switch s\ncase 'end'\n", 1, false},
    {"try\nerror('x');\ncatch err\ndisp(err)\nend\n", 0, false},
    {"try, x = 1\n", 1, false},
    {"parfor k = 1:2\n", 1, false},
    {"repeat\nk = k + 1;\n", 1, false},
    {"repeat\nk = k + 1;\nuntil k > 3\n", 0, false},
    {"for k = 1:3\nendfor\n", 0, false},
    {"while x\nendwhile\n", 0, false},
    // Nested blocks, and blocks opened and closed within one line.
    {"for i = 1:2\nfor j = 1:2\nend\n", 1, false},
    {"for i = 1:2\nfor j = 1:2\nend\nend\n", 0, false},
    {"if x, y = 1, end\n", 0, false},
    {"for k = 1:3; s = s + k; end\n", 0, false},
    // "end" as an index, in strings, comments and continuations.
    {"for k = 1:3\nv(end + 1) = k;\n", 1, false},
    {"for k = 1:3\nc{end} = k;\n", 1, false},
    {"for k = 1:3\ndisp('end')\n", 1, false},
    {"for k = 1:3\ndisp('it''s end')\n", 1, false},
    {"for k = 1:3 % end\n", 1, false},
    {"for k = 1:3 // end\n", 1, false},
    {"for k = 1:3 /* end */\n", 1, false},
    {"/* for\nwhile */ x = 1\n", 0, false},
    {"x = 1 + ... end\n2\n", 0, false},
    // A quote after a value transposes; after a keyword or a blank it opens a string.
    {"for k = a'\nb = k';\nend\n", 0, false},
    {"for k = a.'\nend\n", 0, false},
    {"switch s\ncase 'for'\nend\n", 0, false},
    {"x = [a 'for']\n", 0, false},
    // Field names and words of a command's text are no keywords.
    {"s.end = 1;\ns.for = 2;\n", 0, false},
    {"help for\n", 0, false},
    {"x = 1; if x, end\n", 0, false},
    {"x = 1\ny = 2\n", 0, false},
    // A bracket left open on a line hides no later "end".
    {"for k = 1:3\ndisp((k)\nend\n", 0, false},
    // A function is being defined up to its "endfunction" or its own "end".
    {"function r = twice(v)\n", 0, true},
    {"function r = twice(v)\nr = 2 * v;\n", 0, true},
    {"function r = twice(v)\nif v > 0\n", 1, true},
    {"function r = twice(v)\nif v > 0\nr = v;\nend\n", 0, true},
    {"function r = twice(v)\nr = 2 * v;\nendfunction\n", 0, false},
    {"function r = twice(v)\nr = 2 * v;\nend\n", 0, false},
    {"function r = twice(v), r = 2 * v; endfunction\n", 0, false},
    {"x = function_handle_count\n", 0, false},
};

TEST(CommandBlocks, OpenBlocksAndFunctions) {
  for (const Case& c : kCases) {
    const CommandBlocks blocks = ScanCommandBlocks(c.text);
    EXPECT_EQ(blocks.open, c.open) << c.text;
    EXPECT_EQ(blocks.inFunction, c.inFunction) << c.text;
  }
}

}  // namespace
}  // namespace qel
