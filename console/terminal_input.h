// Command lines read from a terminal, as the console's interactive mode
// reads them: line editing, the commands entered in this and earlier runs
// recalled with Up and Down and found by incremental search (Ctrl+R) (the
// history file is HistoryFile's; a command typed over several lines comes
// back whole, shown on its lines, and Enter runs it again), Tab completing
// the name before the cursor (a second Tab lists the candidates below the
// line), and Ctrl+C dropping the line being typed.
// Built on libedit; only the qel program links it.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

#include "console/history_file.h"

struct editline;
struct history;

namespace qel {

class ConsoleSession;
class InterruptWatch;

// How ReadLine ended.
enum class ReadResult {
  kLine,         // a line was entered
  kInterrupted,  // Ctrl+C dropped the line being typed
  kEnd,          // Ctrl+D on an empty line, or the terminal gone
};

class TerminalInput {
 public:
  // Edits on the standard input and output, which must be a terminal. The
  // session gives completion its engine at each Tab (the engine moves when
  // its block grows). `interrupts` (may be null) wakes the reader at
  // Ctrl+C. The history starts with the commands kept in the file at
  // `historyPath` and adds each one remembered to it (none: this run's
  // only).
  TerminalInput(ConsoleSession* session, InterruptWatch* interrupts, std::string historyPath);
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // False when the editor could not be set up.
  bool ok() const { return editor_ != nullptr && history_ != nullptr; }

  // Reads one line after showing `prompt` (kept until the line is read).
  // `line` has no line end; it is empty unless a line was entered. A
  // command recalled from the history keeps the line ends between its
  // lines.
  ReadResult ReadLine(const char* prompt, std::string* line);

  // Enters a whole command (its lines separated by '\n') in the history,
  // unless it is blank: Up recalls it as one.
  void Remember(std::string_view command);

 private:
  // Enters a command in libedit's history.
  void EnterInHistory(std::string_view command);
  static char* Prompt(editline* editor);
  static unsigned char Complete(editline* editor, int key);
  // libedit's character reader: one character of the locale's encoding
  // from the terminal, 0 at its end, -1 on an error or at Ctrl+C.
  static int ReadCharacter(editline* editor, wchar_t* character);

  ConsoleSession* session_;
  InterruptWatch* interrupts_;
  std::mbstate_t decoding_{};  // of a character whose bytes are still coming
  bool interrupted_ = false;   // Ctrl+C ended the line being read
  // The line and cursor a Tab left with several candidates: a Tab that finds
  // them so lists the candidates.
  std::string ambiguousLine_;
  HistoryFile historyFile_;
  const char* prompt_ = "";
  editline* editor_ = nullptr;
  history* history_ = nullptr;
};

}  // namespace qel
