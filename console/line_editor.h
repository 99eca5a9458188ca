// Reading command lines from a terminal with simple editing and Tab
// completion of names: the console host's interactive mode.
#pragma once

#include <string>

namespace qel {

struct EngineContext;

// Completes the word that ends `line` through the engine's name completion:
// the word (identifier characters before the end) is replaced by the shared
// prefix of its candidates. Returns true when the line changed.
bool CompleteLastWord(EngineContext* ctx, std::string* line);

// Reads one line from the terminal on the standard input after writing
// `prompt`: printable characters, Backspace, Ctrl+U (erase the line), Tab
// (completion), Enter; Ctrl+D on an empty line ends the input. False at the
// end of the input.
bool ReadTerminalLine(EngineContext* ctx, const char* prompt, std::string* line);

}  // namespace qel
