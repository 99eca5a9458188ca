// Lines typed at the console one by one: which of them leave a block open,
// a statement going on or a function being defined, so that the console
// reads on before it runs them as one command line. Each case is read by
// the engine's scanner and compiled as the console would run it: the two
// must agree, so that no command runs before the compiler can take it.
#include <gtest/gtest.h>

#include <string>

#include "console/command_blocks.h"
#include "console/console_session.h"
#include "engine/compiler/command_line.h"
#include "engine/compiler/scanner.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

struct Case {
  const char* text;  // the lines typed so far
  int32_t blocks;    // blocks still open
  bool inFunction;   // a function being defined
  bool goesOn;       // the last statement goes on: a bracket open or a continuation
};

constexpr Case kCases[] = {
    // Each block keyword opens a block that its "end" closes.
    {"for k = 1:3\n", 1, false, false},
    {"for k = 1:3\nacc = acc + k;\n", 1, false, false},
    {"for k = 1:3\nacc = acc + k;\nend\n", 0, false, false},
    {"if x > 1\n", 1, false, false},
    {"if x > 1\ny = 1;\nelse if x < 0\n", 2, false, false},
    {"while true\n", 1, false, false},
    {"switch s\ncase 'end'\n", 1, false, false},
    {"try\nerror('x');\ncatch err\ndisp(err)\nend\n", 0, false, false},
    {"try, x = 1\n", 1, false, false},
    {"parfor k = 1:2\n", 1, false, false},
    {"spmd\n", 1, false, false},
    {"repeat\nk = k + 1;\n", 1, false, false},
    {"repeat\nk = k + 1;\nuntil k > 3\n", 0, false, false},
    // The spelled-out ends are names to the compiler, so they close nothing:
    // the block stays open until its "end".
    {"for k = 1:3\nendfor\n", 1, false, false},
    {"while x\nendwhile\n", 1, false, false},
    {"if 1, disp(7)\nendif\n", 1, false, false},
    {"if 1, disp(7)\nendif\nend\n", 0, false, false},
    // Nested blocks, and blocks opened and closed within one line.
    {"for i = 1:2\nfor j = 1:2\nend\n", 1, false, false},
    {"for i = 1:2\nfor j = 1:2\nend\nend\n", 0, false, false},
    {"if x, y = 1, end\n", 0, false, false},
    {"for k = 1:3; s = s + k; end\n", 0, false, false},
    {"if(x), y = 1; end\n", 0, false, false},
    // "end" as an index, in strings, comments and continuations.
    {"for k = 1:3\nv(end + 1) = k;\n", 1, false, false},
    {"for k = 1:3\nc{end} = k;\n", 1, false, false},
    {"for k = 1:3\ndisp('end')\n", 1, false, false},
    {"for k = 1:3\ndisp('it''s end')\n", 1, false, false},
    {"for k = 1:3 % end\n", 1, false, false},
    {"for k = 1:3 // end\n", 1, false, false},
    {"for k = 1:3 /* end */\n", 1, false, false},
    {"/* for\nwhile */ x = 1\n", 0, false, false},
    {"x = 1 + ... end\n2\n", 0, false, false},
    // A quote after a value transposes; after a keyword or a blank it opens a string.
    {"for k = a'\nb = k';\nend\n", 0, false, false},
    {"for k = a.'\nend\n", 0, false, false},
    {"switch s\ncase 'for'\nend\n", 0, false, false},
    {"x = [a 'for']\n", 0, false, false},
    // Field names and words of a command's text are no keywords.
    {"s.end = 1;\ns.for = 2;\n", 0, false, false},
    {"help for\n", 0, false, false},
    {"x = 1; if x, end\n", 0, false, false},
    {"x = 1\ny = 2\n", 0, false, false},
    {"endx = 3\n", 0, false, false},
    // A statement goes on while a bracket is open or after a continuation;
    // a continuation inside a comment is the comment's.
    {"x = (1 +\n", 0, false, true},
    {"x = (1 +\n2)\n", 0, false, false},
    {"m = [1 2\n3 4\n", 0, false, true},
    {"m = [1 2\n3 4]\n", 0, false, false},
    {"c = {1, 'a'\n", 0, false, true},
    {"x = 1 + ...\n", 0, false, true},
    {"x = 1 + ...\n\n", 0, false, true},
    {"x = 1 + ...\n2\n", 0, false, false},
    {"x = 1 % ...\n", 0, false, false},
    {"x = '(((';\n", 0, false, false},
    {"x = f(1 2\n", 0, false, true},
    {"for k = 1:3\ndisp((k)\nend\n", 1, false, true},
    {"for k = 1:3\nv(end\n", 1, false, true},
    // A function is being defined up to its "endfunction" or its own "end".
    {"function r = twice(v)\n", 0, true, false},
    {"function r = twice(v)\nr = 2 * v;\n", 0, true, false},
    {"function r = twice(v)\nif v > 0\n", 1, true, false},
    {"function r = twice(v)\nif v > 0\nr = v;\nend\n", 0, true, false},
    {"function r = twice(v)\nr = 2 * v;\nendfunction\n", 0, false, false},
    {"function r = twice(v)\nif v > 0\nendfunction\n", 0, false, false},
    {"function r = twice(v)\nr = 2 * v;\nend\n", 0, false, false},
    {"function r = twice(v), r = 2 * v; endfunction\n", 0, false, false},
    {"private function r = twice(v)\n", 0, true, false},
    {"x = function_handle_count\n", 0, false, false},
};

TEST(CommandBlocks, OpenBlocksStatementsAndFunctions) {
  for (const Case& c : kCases) {
    const std::string text = c.text;
    const OpenConstructs open = ScanOpenConstructs(nullptr, text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(open.blocks, c.blocks) << c.text;
    EXPECT_EQ(open.inFunction, c.inFunction) << c.text;
    EXPECT_EQ(open.statementGoesOn, c.goesOn) << c.text;
    // A function typed without its "endfunction" ends at an empty line.
    const bool whole = c.blocks == 0 && !c.goesOn && !c.inFunction;
    EXPECT_EQ(IsWholeCommand(nullptr, text), whole) << c.text;
    if (c.inFunction && c.blocks == 0 && !c.goesOn) {
      EXPECT_TRUE(IsWholeCommand(nullptr, text + "  \n")) << c.text;
    }
  }
}

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// The compiler's verdict on each text, as the console would run it: a text
// with a block open is refused for its unbounded block, and one whose
// statement goes on is refused; a whole one is never refused for want of
// more text (a definition ended with a block open inside it is refused for
// that block, in the definition, where more text cannot help).
TEST(CommandBlocks, TheCompilerAgreesOnEveryCase) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out);
  ASSERT_EQ(session.status(), 0);
  for (const Case& c : kCases) {
    EngineContext* ctx = session.ctx();
    out.clear();
    const int rc = PrepareCommandLine(ctx, c.text, -1, true);
    (void)UnwindFrames(ctx, 0);
    if (c.goesOn) {
      EXPECT_NE(rc, kSuspended) << c.text << "\n" << out;
    } else if (c.blocks > 0) {
      EXPECT_EQ(rc, kUnboundedConstruct) << c.text << "\n" << out;
    } else {
      const bool inDefinition = ctx->errorFunction > 0;
      EXPECT_TRUE(rc != kUnboundedConstruct || inDefinition) << c.text << "\n" << out;
      EXPECT_NE(rc, kIncompleteExpr) << c.text << "\n" << out;
    }
  }
}

}  // namespace
}  // namespace qel
