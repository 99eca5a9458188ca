// Telling a shell program from other files before packing.
#include "host/shell_marker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel {
namespace {

struct MarkCase {
  const char* what;
  std::string bytes;
  bool shell;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// zvpack took a text file (or any file) as the shell, exited 0 and wrote a
// program that could not run.
TEST(ShellMarker, ZvpackAcceptedAnyFileAsTheShell) {
  const std::string elf("\x7F" "ELF\x02\x01\x01", 7);
  const std::string mark = std::string(kShellMarkHead) + std::string(kShellMarkTail);
  const MarkCase cases[] = {
      {"a text file", "title \"Point\"\nvariable x = 0.5\n", false},
      {"empty", "", false},
      {"shorter than the ELF magic", "\x7F" "EL", false},
      {"a program without the mark", elf + std::string(200, '\0'), false},
      {"the mark in a text, not a program", "# " + mark + "\n", false},
      {"the halves apart",
       elf + std::string(kShellMarkHead) + std::string(1, '\0') + std::string(kShellMarkTail),
       false},
      {"a program with the mark", elf + std::string(50, '\0') + mark + std::string(9, '\0'), true},
      {"the mark at the very end", elf + mark, true},
  };
  for (const MarkCase& c : cases) {
    EXPECT_EQ(IsShellProgram(Bytes(c.bytes)), c.shell) << c.what;
  }
  EXPECT_TRUE(IsWholeShellMark(mark));
  EXPECT_FALSE(IsWholeShellMark(kShellMarkHead));
}

}  // namespace
}  // namespace qel
