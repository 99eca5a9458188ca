// The QEL script form of tests/qel: each ">> " line is a command line
// (".. " lines continue it) run in the file's one console session; the
// lines that follow it, up to the next command, are the expected output,
// with "!! " marking a line expected on the error stream. Lines starting
// with "##" are comments; a file holding the line "##! no-lapack" runs
// without the "!lapack" library, and one holding "##! small-block" in a
// session that starts from the smallest block and moves it on every growth,
// so that its work grows the block in the middle of calls; "##! max-memory MB"
// lets its block grow to MB megabytes at most (below 2048), from the
// console's first block (the regions in the shares a growing console
// gives them). The script test
// and the growth sweep read scripts through it, and capture a session's
// output in the same form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel::fuzz {

struct ScriptCommand {
  int line = 0;
  std::string input;
  std::string expected;  // stdout and "!! "-marked stderr lines, interleaved as written
};

struct QelScript {
  std::vector<ScriptCommand> commands;
  bool noLapack = false;    // run without the "!lapack" library
  bool smallBlock = false;  // run from the smallest block, moved on every growth
  size_t maxBytes = 0;      // the block's maximum, 0: the session's own
};

// The script in the file at `path` (no commands when it cannot be read).
QelScript ReadQelScript(const std::string& path);

// A session's two streams as a script writes them: stderr lines marked
// "!! ". Out and Err are console sinks over a Capture.
struct ScriptCapture {
  std::string text;
  bool atLineStart = true;
  void Add(const char* bytes, size_t n, bool error);
  // Empties the text for the next command.
  void Clear();
  // The text as a command's expected output reads: with its last line ended.
  std::string Finished() const;
};
void CaptureOut(void* user, const char* bytes, size_t n);
void CaptureErr(void* user, const char* bytes, size_t n);

// The .qel files of a folder, sorted by name.
std::vector<std::string> QelScriptFiles(const std::string& folder);

}  // namespace qel::fuzz
