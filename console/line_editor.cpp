// The console's terminal line reader.
#include "console/line_editor.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/compiler/name_completion.h"
#include "engine/value/ascii_chars.h"

namespace qel {
namespace {

void Put(const char* text, size_t length) {
  if (length > 0 && ::write(STDOUT_FILENO, text, length) < 0) {
    // The terminal is gone; the next read ends the input.
  }
}
void Put(const char* text) { Put(text, std::strlen(text)); }

// Puts the terminal in character mode for the reader's lifetime.
class RawMode {
 public:
  // Both ways this can fail, a standard input that is no terminal and a refused mode change, leave
  // ok_ false, so the destructor restores only a mode that was really changed.
  RawMode() {
    ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!ok_) return;
    termios raw = saved_;
    // ISIG stays set, so the terminal still turns Ctrl+C into a signal instead of a byte.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With VMIN 1 and VTIME 0, a read blocks until at least one byte is there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ok_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool ok() const { return ok_; }

 private:
  termios saved_{};
  bool ok_ = false;
};

}  // namespace

bool CompleteLastWord(EngineContext* ctx, std::string* line) {
  size_t start = line->size();
  while (start > 0 && IsIdentifierChar((*line)[start - 1])) --start;
  const size_t wordLength = line->size() - start;
  // The strict bound leaves a zero byte after the word in the zeroed buffer.
  if (wordLength == 0 || wordLength >= static_cast<size_t>(kCompletionBufferSize)) return false;
  char text[kCompletionBufferSize] = {};
  std::memcpy(text, line->data() + start, wordLength);
  int32_t length = static_cast<int32_t>(wordLength);
  CompleteName(ctx, text, &length);
  if (static_cast<size_t>(length) <= wordLength) return false;
  // For "x = vel", start is 4 and wordLength 3; a completion to "velocity" gives "x = velocity".
  line->replace(start, wordLength, text, static_cast<size_t>(length));
  return true;
}

bool ReadTerminalLine(EngineContext* ctx, const char* prompt, std::string* line) {
  line->clear();
  RawMode mode;
  Put(prompt);
  if (!mode.ok()) {
    // Not a terminal after all: a plain line.
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) return false;
    *line = buffer;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
  }
  for (;;) {
    char c = 0;
    // Text typed before the end of the input is still returned as a line; the end is reported only
    // when nothing was typed.
    if (::read(STDIN_FILENO, &c, 1) != 1) return !line->empty();
    if (c == '\n' || c == '\r') {
      Put("\n");
      return true;
    }
    if (c == 4) {  // Ctrl+D
      if (line->empty()) {
        Put("\n");
        return false;
      }
    } else if (c == 127 || c == 8) {
      if (!line->empty()) {
        line->pop_back();
        Put("\b \b");
      }
    } else if (c == 21) {  // Ctrl+U
      for (size_t i = 0; i < line->size(); ++i) Put("\b \b");
      line->clear();
    } else if (c == '\t') {
      const size_t before = line->size();
      if (CompleteLastWord(ctx, line)) {
        // Only the added tail is shown, as the typed part is already on the screen: "vel" grown to
        // "velocity" writes "ocity".
        Put(line->data() + before, line->size() - before);
      } else {
        Put("\a");
      }
    } else if (c == 27) {
      // Escape sequences (arrow keys) are read and ignored.
      char seq[2];
      // An arrow key sends ESC [ A: taking two more bytes keeps "[A" out of the line.
      if (::read(STDIN_FILENO, seq, 2) != 2) return !line->empty();
    } else if (static_cast<unsigned char>(c) >= 32) {
      line->push_back(c);
      Put(&c, 1);
    }
  }
}

}  // namespace qel
