// Jumps past code longer than a jump operand reaches: a literal row of data
// inside the blocks of a function body compiles and runs as it does
// outside them.
#include "engine/compiler/jump_relays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/console_session.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// A row of n values (k mod 97) + 0.5, and their sum: a double each (five
// code words), so 20,000 of them pass a jump's reach of 32,767 words
// several times and 70,000 some ten times.
std::string Row(int32_t n) {
  std::string row = "[";
  for (int32_t k = 0; k < n; ++k) {
    row += std::to_string(k % 97) + ".5";
    row += k + 1 < n ? " " : "]";
  }
  return row;
}
int64_t RowSum(int32_t n) {
  int64_t sum = 0;
  for (int32_t k = 0; k < n; ++k) sum += k % 97;
  return sum + n / 2;  // the halves of an even count
}

// Runs the script (functions defined, then called) and gives its output.
std::string RunScript(const std::string& script) {
  std::string out;
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &out, false, ConsoleMemory{});
  if (session.status() != 0) return "status " + std::to_string(session.status());
  if (int rc = session.RunScript(script); rc != 0) out += "rc " + std::to_string(rc);
  return out;
}

// A literal row of more than about 16,000 values inside if, for, while or
// try failed with "Compilation overflow": the block's jumps could not pass
// it. Each kind of block, with the jumps that leave it early (else, break,
// continue, catch) and those inside an expression (&&, ||, ?:), at 20,000
// and 70,000 values; `S` in a body stands for the row's sum, each case
// printing it once for every pass it makes.
TEST(JumpRelaysTest, LiteralRowInsideABlockFailedWithCompilationOverflow) {
  struct Case {
    const char* name;
    const char* body;    // the function's body; ROW is the row
    const char* passes;  // the passes that print S, and what else it prints
  };
  const Case cases[] = {
      {"if", "  if flag\n    disp(sum(ROW));\n  else\n    disp(-1);\n  end\n", "S"},
      {"elseif",
       "  if ~flag\n    disp(-1);\n  elseif flag\n    d = ROW;\n    disp(sum(d));\n  else\n"
       "    disp(-2);\n  end\n",
       "S"},
      {"for with break and continue",
       "  for k = 1:4\n    if k == 2, continue, end\n    d = ROW;\n    if k == 4, break, end\n"
       "    disp(sum(d));\n  end\n",
       "S S"},
      {"while", "  k = 0;\n  while k < 3\n    k = k + 1;\n    disp(sum(ROW));\n  end\n", "S S S"},
      {"try and catch",
       "  try\n    d = ROW;\n    error('past the row');\n  catch err\n    disp(sum(d));\n"
       "  end\n  try\n    disp(sum(ROW));\n  catch\n    disp(-1);\n  end\n",
       "S S"},
      {"switch",
       "  switch 2\n    case 1\n      disp(-1);\n    case 2\n      disp(sum(ROW));\n"
       "    otherwise\n      disp(-2);\n  end\n",
       "S"},
      {"short circuits",
       "  if flag\n    t = flag && sum(ROW) > 0;\n    u = ~flag || sum(ROW) > 0;\n"
       "    disp(sum(ROW) * (t && u));\n  end\n",
       "S"},
      {"conditional", "  if flag\n    disp(flag ? sum(ROW) : -1);\n  end\n", "S"},
      {"nested",
       "  for k = 1:2\n    try\n      while true\n        if flag\n          disp(sum(ROW));\n"
       "        end\n        break;\n      end\n    catch\n      disp(-1);\n    end\n  end\n",
       "S S"},
  };
  for (const int32_t n : {20000, 70000}) {
    const std::string row = Row(n);
    const std::string sum = std::to_string(RowSum(n));
    for (const Case& c : cases) {
      std::string body = c.body;
      for (size_t at = body.find("ROW"); at != std::string::npos; at = body.find("ROW", at)) {
        body.replace(at, 3, row);
        at += row.size();
      }
      const std::string script =
          "function f(flag)\n" + body + "endfunction\nf(true)\n";
      std::string expect;
      for (const char* p = c.passes; *p != '\0'; ++p) {
        if (*p == 'S') expect += sum + "\n";
      }
      std::string out = RunScript(script);
      // disp prints integers with leading blanks: compare the numbers.
      std::string numbers;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == ' ' && (numbers.empty() || numbers.back() == '\n')) continue;
        numbers += out[i];
      }
      EXPECT_EQ(numbers, expect) << c.name << " at " << n << " values";
    }
  }
}

}  // namespace
}  // namespace qel
