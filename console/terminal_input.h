// Command lines read from a terminal, as the console's interactive mode
// reads them: line editing, the lines entered in this run recalled with Up
// and Down and found by incremental search (Ctrl+R), and Tab completing the
// name before the cursor. Built on libedit; only the qel program links it.
#pragma once

#include <string>

struct editline;
struct history;

namespace qel {

class ConsoleSession;

class TerminalInput {
 public:
  // Edits on the standard input and output, which must be a terminal. The
  // session gives completion its engine at each Tab (the engine moves when
  // its block grows).
  explicit TerminalInput(ConsoleSession* session);
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // False when the editor could not be set up.
  bool ok() const { return editor_ != nullptr && history_ != nullptr; }

  // Reads one line after showing `prompt` (kept until the line is read)
  // and enters it in the history unless it is blank. `line` has no line
  // end. False at the end of the input: Ctrl+D on an empty line, or the
  // terminal gone.
  bool ReadLine(const char* prompt, std::string* line);

 private:
  static char* Prompt(editline* editor);
  static unsigned char Complete(editline* editor, int key);

  ConsoleSession* session_;
  const char* prompt_ = "";
  editline* editor_ = nullptr;
  history* history_ = nullptr;
};

}  // namespace qel
