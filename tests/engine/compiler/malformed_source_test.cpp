// Malformed source of every shape gets an error code, never a crash or a
// hang: random texts over the language's characters and cut or mutated
// programs.
#include <cstdint>
#include <string>

#include "engine/compiler/function_table.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Feeds source text to the fixture's Function, Command and Expr helpers and throws every result
// away, so a text may compile or be refused. Three kinds of text are tried at each optimization
// level from 1 to 4: prefixes of one sample program, mutated copies of it, and short random
// strings. All random choices come from one fixed-seed generator, so a failing run repeats
// exactly.
class MalformedSourceTest : public CompilerFixture {};

// A small deterministic generator (xorshift).
struct Random {
  // The seed must not be zero: shifts and xors of zero give zero, and Next would return 0 forever.
  uint32_t state = 2463534242u;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Keep the function header alone on the first line: the prefix loop gives Command the text after
// the first newline, so the body is also compiled without its header.
constexpr const char kProgram[] =
    "function [y, z] = f(a, b = 2, varargin)\n"
    "  global g; persistent p\n"
    "  y = [a -1; b' 2] * 3.5e2 + 017 - 0x1F + 300int8;\n"
    "  for k = 1:2:10, if k > 3 && a || ~b, break; elseif k == 2, continue; else y(end+1) = k; end, end\n"
    "  while a, a = a - 1; end\n"
    "  repeat a = a + 1; until a > 3\n"
    "  switch a, case {1, 2}, z = 'it''s\\n'; otherwise z = @(t) t + a; end\n"
    "  try, s.x(2).y = c{:}; catch err, disp(err.message); end\n"
    "  d = @/base64 SGVsbG8=; hold on; x -1\n"
    "  /* block */ q = a ? b : c ? 1 : 2; % comment\n"
    "  r = {1, 'a'; [], @sin}; t = isdefined(r) ... continued\n"
    "    + 1;\n";

TEST_F(MalformedSourceTest, NeverCrashes) {
  ctx->compileLineNumbers = 1;
  // An unknown name such as hold then becomes a pending function instead of stopping with error
  // 208, so more of each text gets compiled.
  declareUnknown = true;
  const std::string program = kProgram;
  const std::string alphabet = "abxy019.e'\"()[]{},;:=+-*/\\^~!&|<>?@%#\n\t _";
  // Declared outside the level loop, so the sequence runs on and each level gets different texts.
  Random random;
  for (int optimization = 1; optimization <= 4; ++optimization) {
    ctx->optimizationLevel = optimization;
    // Every prefix of the program.
    for (size_t n = 0; n <= program.size(); n += 3) {
      (void)Function(program.substr(0, n));
      (void)Command(program.substr(program.find('\n') + 1, n));
    }
    // Mutations: characters replaced, dropped or doubled.
    for (int i = 0; i < 300; ++i) {
      std::string text = program;
      for (int k = 0; k < 4; ++k) {
        // The modulo needs a text that is not empty; four rounds erase at most four characters of
        // a program hundreds long.
        const size_t at = random.Next() % text.size();
        switch (random.Next() % 3) {
          case 0: text[at] = alphabet[random.Next() % alphabet.size()]; break;
          case 1: text.erase(at, 1); break;
          default: text.insert(at, 1, text[at]); break;
        }
      }
      (void)Function(text);
      (void)Command(text);
    }
    // Random texts.
    for (int i = 0; i < 300; ++i) {
      std::string text;
      // Lengths run from 0 to 59, so an empty text can come up too.
      const size_t length = random.Next() % 60;
      for (size_t k = 0; k < length; ++k) text += alphabet[random.Next() % alphabet.size()];
      (void)Command(text);
      (void)Expr(text);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace qel::test
