// Reading QEL scripts and capturing their output.
#include "fuzz/qel_script.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qel::fuzz {

// Turns script text into commands with their expected output, and gathers a session's two streams
// into text of the same form. The reader makes one pass, giving each output line to the last
// command opened, and trims blank endings afterwards. The capture keeps its line-start state
// across calls from both sinks, so Clear belongs between commands and Finished after a command's
// output is complete.
QelScript ReadQelScript(const std::string& path) {
  std::ifstream in(path);
  QelScript script;
  std::vector<ScriptCommand>& commands = script.commands;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "##! no-lapack") script.noLapack = true;
    if (line == "##! small-block") script.smallBlock = true;
    if (line.rfind("##! max-memory ", 0) == 0) {
      size_t megabytes = 0;
      // The digits start at index 15, just past the prefix, and end at the first other character.
      for (size_t i = 15; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        megabytes = megabytes * 10 + static_cast<size_t>(line[i] - '0');
      }
      // Zero or a value of 2048 and above leaves maxBytes as it was; 16 gives 16 << 20 = 16777216
      // bytes.
      if (megabytes > 0 && megabytes < 2048) script.maxBytes = megabytes << 20;
    }
    if (line.rfind("##", 0) == 0) continue;
    if (line.rfind(">> ", 0) == 0 || line == ">>") {
      commands.push_back(ScriptCommand{number, line.size() > 3 ? line.substr(3) : "", ""});
    } else if (line.rfind(".. ", 0) == 0 && !commands.empty() && commands.back().expected.empty()) {
      // Only reached while the command has no output yet; after that, even a blank line, a ".. "
      // line counts as expected output.
      commands.back().input += "\n" + line.substr(3);
    } else if (!commands.empty()) {
      commands.back().expected += line + "\n";
    }
  }
  // Blank lines at the end of a command's output separate commands.
  for (ScriptCommand& c : commands) {
    // One newline is kept to end the last line: "4\n\n\n" becomes "4\n".
    while (c.expected.size() >= 2 && c.expected.compare(c.expected.size() - 2, 2, "\n\n") == 0) {
      c.expected.pop_back();
    }
    if (c.expected == "\n") c.expected.clear();
  }
  return script;
}

void ScriptCapture::Add(const char* bytes, size_t n, bool error) {
  for (size_t i = 0; i < n; ++i) {
    // The mark goes in only at a line start, so an error line written in several pieces gets one
    // "!! ".
    if (atLineStart && error) text += "!! ";
    text += bytes[i];
    atLineStart = bytes[i] == '\n';
  }
}

void ScriptCapture::Clear() {
  text.clear();
  atLineStart = true;
}

std::string ScriptCapture::Finished() const { return atLineStart ? text : text + "\n"; }

void CaptureOut(void* user, const char* bytes, size_t n) {
  static_cast<ScriptCapture*>(user)->Add(bytes, n, false);
}

void CaptureErr(void* user, const char* bytes, size_t n) {
  static_cast<ScriptCapture*>(user)->Add(bytes, n, true);
}

std::vector<std::string> QelScriptFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".qel") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qel::fuzz
