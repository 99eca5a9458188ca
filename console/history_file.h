// The console's history kept between runs: one command entered per line of
// a file in the user's state folder, appended as each is entered (a crash
// loses nothing), the file bounded by rewriting it with its last lines once
// it has grown to twice their number. A command typed over several lines (a
// block, a function) is one entry: its lines are joined by NUL bytes, which
// no typed line holds, so that a file of one-line commands written before
// reads as it always did (and an older console recalls a block's first
// line).
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

namespace qel {

// Entries a run starts with, and so recalls from earlier runs.
inline constexpr size_t kHistoryFileLines = 1000;
// Longer entries (a pasted matrix) are recalled in their own run only: the
// file stays within kHistoryFileLines x 2 of them.
inline constexpr size_t kHistoryLineBytes = 8192;
// Bytes of the file read at most: its last lines up to the most a file of
// kHistoryFileLines x 2 lines of kHistoryLineBytes holds, so that a file
// this class wrote is read whole and any other cannot hold the start.
inline constexpr size_t kHistoryFileBytes = 2 * kHistoryFileLines * (kHistoryLineBytes + 1);

// The file under $XDG_STATE_HOME (when it names an absolute folder), else
// under $HOME/.local/state: FOLDER/qel/history. Empty when neither is set.
std::string HistoryFilePath(const char* xdgStateHome, const char* home);

class HistoryFile {
 public:
  // Reads the lines kept at `path` (the last kHistoryFileLines of them; a
  // missing file holds none), making its folders as needed. A file that
  // cannot be read or written, and anything but a regular file there (a
  // FIFO, a device, a folder), leaves the history to this run: lines() is
  // empty, Append does nothing and warning() tells why.
  explicit HistoryFile(std::string path);
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // The entries to recall, oldest first; the lines of one are separated by
  // '\n'.
  const std::deque<std::string>& lines() const { return kept_; }

  // Appends an entry (its lines separated by '\n'): not one longer than
  // kHistoryLineBytes, one holding a NUL, nor the entry just before it
  // again.
  void Append(std::string_view line);

  // What made the file be skipped, once: empty otherwise, and after the
  // first call.
  std::string TakeWarning();

 private:
  // Gives up the file with a warning naming `what` failed and why: the
  // reason given, else errno's.
  void Skip(const char* what, const char* reason = nullptr);
  // Reads the kept lines from the file open at `fd` (closed after), which
  // must be a regular file; false (the file skipped) otherwise.
  bool ReadLines(int fd);
  // Writes the kept lines to a new file in place of the old one.
  bool Rewrite();
  // Opens the file for appending.
  bool OpenForAppend();

  std::string path_;
  std::FILE* file_ = nullptr;  // open for appending while the file is kept
  bool skipped_ = false;
  std::deque<std::string> kept_;
  size_t fileLines_ = 0;  // lines in the file
  std::string warning_;
};

}  // namespace qel
