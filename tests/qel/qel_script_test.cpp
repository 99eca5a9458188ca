// Runs the QEL script files of tests/qel: each ">> " line is a command line
// (".. " lines continue it) run in the file's one console session; the lines
// that follow it, up to the next command, are the expected output, with
// "!! " marking a line expected on the error stream. Lines starting with
// "##" are comments. Libraries and function files are found in lib/. A file
// holding the line "##! no-lapack" runs without the "!lapack" library, so
// that the engine's own linear algebra answers the names it shadows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_session.h"

namespace qel {
namespace {

struct Command {
  int line = 0;
  std::string input;
  std::string expected;  // stdout and "!! "-marked stderr lines, interleaved as written
};

// A script's commands, and whether it asks for a session without the
// "!lapack" library.
struct Script {
  std::vector<Command> commands;
  bool noLapack = false;
};

Script ParseScript(const std::string& path) {
  std::ifstream in(path);
  Script script;
  std::vector<Command>& commands = script.commands;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "##! no-lapack") script.noLapack = true;
    if (line.rfind("##", 0) == 0) continue;
    if (line.rfind(">> ", 0) == 0 || line == ">>") {
      commands.push_back(Command{number, line.size() > 3 ? line.substr(3) : "", ""});
    } else if (line.rfind(".. ", 0) == 0 && !commands.empty() && commands.back().expected.empty()) {
      commands.back().input += "\n" + line.substr(3);
    } else if (!commands.empty()) {
      commands.back().expected += line + "\n";
    }
  }
  // Blank lines at the end of a command's output separate commands.
  for (Command& c : commands) {
    while (c.expected.size() >= 2 && c.expected.compare(c.expected.size() - 2, 2, "\n\n") == 0) {
      c.expected.pop_back();
    }
    if (c.expected == "\n") c.expected.clear();
  }
  return script;
}

struct Capture {
  std::string text;
  bool atLineStart = true;
  void Add(const char* bytes, size_t n, bool error) {
    for (size_t i = 0; i < n; ++i) {
      if (atLineStart && error) text += "!! ";
      text += bytes[i];
      atLineStart = bytes[i] == '\n';
    }
  }
};

void Out(void* user, const char* bytes, size_t n) { static_cast<Capture*>(user)->Add(bytes, n, false); }
void Err(void* user, const char* bytes, size_t n) { static_cast<Capture*>(user)->Add(bytes, n, true); }

std::vector<std::string> ScriptFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(QEL_SCRIPT_DIR)) {
    if (entry.path().extension() == ".qel") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class QelScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(QelScriptTest, OutputMatches) {
  const Script script = ParseScript(std::string(QEL_SCRIPT_DIR) + "/" + GetParam());
  Capture capture;
  // QEL_MOVE_ON_GROWTH in the environment (or a build configured with it)
  // starts the session from the smallest block and moves the block on every
  // growth: the same output proves that no address outlives a move.
  const bool moving = kMoveOnGrowthBuild || std::getenv("QEL_MOVE_ON_GROWTH") != nullptr;
  const ConsoleMemory memory{.moveOnGrowth = moving};
  ConsoleSession session(moving ? kMinEngineBlockSize : size_t{64} << 20, Out, Err, &capture,
                         !script.noLapack, memory);
  ASSERT_EQ(session.status(), 0);
  // Libraries and function files the scripts use live in lib/.
  session.SetSearchPath((std::string(QEL_SCRIPT_DIR) + "/lib;;" QEL_HELP_DIR).c_str());
  for (const Command& c : script.commands) {
    capture.text.clear();
    capture.atLineStart = true;
    (void)session.Run(c.input.data(), c.input.size());
    if (!capture.atLineStart) capture.text += "\n";
    EXPECT_EQ(capture.text, c.expected) << GetParam() << ":" << c.line << ": >> " << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, QelScriptTest, ::testing::ValuesIn(ScriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qel
