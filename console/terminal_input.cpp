// The console's terminal input on libedit.
#include "console/terminal_input.h"

#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console_session.h"
#include "console/interrupt_watch.h"
#include "console/word_completion.h"

namespace qel {
namespace {

// Lines of this run that Up, Down and Ctrl+R reach: far more than a
// session types, while a paste of a long script cannot hold memory forever.
constexpr int kHistoryLines = 10000;

// Keys bound beside libedit's emacs defaults, which cover the arrows,
// Ctrl+A, Ctrl+E and the rest of the line editing. Home, End and Delete
// send other sequences in other terminals than the terminal database
// names; Ctrl+R is an incremental search here, as users of shells know it.
struct KeyBinding {
  const char* keys;
  const char* command;
};
constexpr KeyBinding kKeyBindings[] = {
    {"^R", "em-inc-search-prev"},          // search back through the lines entered
    {"\033[H", "ed-move-to-beg"},           // Home (xterm, normal cursor keys)
    {"\033OH", "ed-move-to-beg"},           // Home (xterm, application cursor keys)
    {"\033[1~", "ed-move-to-beg"},          // Home (the Linux console, screen, tmux)
    {"\033[7~", "ed-move-to-beg"},          // Home (rxvt)
    {"\033[F", "ed-move-to-end"},           // End (xterm, normal cursor keys)
    {"\033OF", "ed-move-to-end"},           // End (xterm, application cursor keys)
    {"\033[4~", "ed-move-to-end"},          // End (the Linux console, screen, tmux)
    {"\033[8~", "ed-move-to-end"},          // End (rxvt)
    {"\033[3~", "ed-delete-next-char"},     // Delete
    {"\033[1;5D", "ed-prev-word"},          // Ctrl+Left
    {"\033[1;5C", "em-next-word"},          // Ctrl+Right
    // Keys whose libedit commands break the editor, bound to nothing: Alt+X
    // opens libedit's own command line (a quote typed there ends the
    // program), Alt+digit repeats the next command that many times (runs
    // of them crash the redrawing).
    {"\033x", "ed-ignore"},
    {"\033X", "ed-ignore"},
    {"\0330", "ed-ignore"},
    {"\0331", "ed-ignore"},
    {"\0332", "ed-ignore"},
    {"\0333", "ed-ignore"},
    {"\0334", "ed-ignore"},
    {"\0335", "ed-ignore"},
    {"\0336", "ed-ignore"},
    {"\0337", "ed-ignore"},
    {"\0338", "ed-ignore"},
    {"\0339", "ed-ignore"},
    // The marks around pasted text, should a terminal send them (the
    // console never asks for them): the text between is typed as it came.
    {"\033[200~", "ed-ignore"},
    {"\033[201~", "ed-ignore"},
};

// The width the candidates are laid out for when the terminal does not say.
constexpr int kDefaultTerminalWidth = 80;

// Names under which our own commands are bound.
constexpr const char* kCompleteCommand = "qel-complete";
constexpr const char* kDeleteOrEndCommand = "qel-delete-or-end";
// The same names and their descriptions in wide characters, added with
// el_wset: libedit keeps these pointers as they are and never frees them,
// where el_set would make copies that it never frees either.
constexpr const wchar_t* kCompleteCommandWide = L"qel-complete";
constexpr const wchar_t* kDeleteOrEndCommandWide = L"qel-delete-or-end";

// Ctrl+D: the end of the input on an empty line, else the character under
// the cursor deleted (nothing at the line's end). libedit's own command
// would leave "^D" on the screen at the end.
unsigned char DeleteOrEnd(EditLine* editor, int) {
  const LineInfo* info = el_line(editor);
  if (info->buffer == info->lastchar) return CC_EOF;
  if (info->cursor == info->lastchar) return CC_ERROR;
  el_cursor(editor, 1);
  el_deletestr(editor, 1);
  return CC_REFRESH;
}

}  // namespace

TerminalInput::TerminalInput(ConsoleSession* session, InterruptWatch* interrupts,
                             std::string historyPath)
    : session_(session), interrupts_(interrupts), historyFile_(std::move(historyPath)) {
  history_ = history_init();
  editor_ = el_init("qel", stdin, stdout, stderr);
  if (!ok()) return;
  HistEvent event{};
  history(history_, &event, H_SETSIZE, kHistoryLines);
  history(history_, &event, H_SETUNIQUE, 1);  // a line entered twice in a row is kept once
  for (const std::string& line : historyFile_.lines()) EnterInHistory(line);
  std::fputs(historyFile_.TakeWarning().c_str(), stderr);
  el_set(editor_, EL_CLIENTDATA, this);
  el_set(editor_, EL_EDITOR, "emacs");
  // libedit restores the terminal before a signal stops or ends the program,
  // and follows a change of its width.
  el_set(editor_, EL_SIGNAL, 1);
  el_set(editor_, EL_PROMPT, &TerminalInput::Prompt);
  el_set(editor_, EL_GETCFN, &TerminalInput::ReadCharacter);
  el_set(editor_, EL_HIST, history, history_);
  el_wset(editor_, EL_ADDFN, kCompleteCommandWide, L"Complete the name before the cursor",
          &TerminalInput::Complete);
  el_set(editor_, EL_BIND, "^I", kCompleteCommand, nullptr);
  el_wset(editor_, EL_ADDFN, kDeleteOrEndCommandWide,
          L"End the input on an empty line, else delete", &DeleteOrEnd);
  el_set(editor_, EL_BIND, "^D", kDeleteOrEndCommand, nullptr);
  for (const KeyBinding& binding : kKeyBindings) {
    el_set(editor_, EL_BIND, binding.keys, binding.command, nullptr);
  }
}

TerminalInput::~TerminalInput() {
  if (editor_ != nullptr) el_end(editor_);
  if (history_ != nullptr) history_end(history_);
}

char* TerminalInput::Prompt(editline* editor) {
  void* self = nullptr;
  el_get(editor, EL_CLIENTDATA, &self);
  // libedit only reads the prompt.
  return const_cast<char*>(static_cast<TerminalInput*>(self)->prompt_);
}

unsigned char TerminalInput::Complete(editline* editor, int) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  auto* self = static_cast<TerminalInput*>(data);
  EngineContext* ctx = self->session_->ctx();
  const LineInfo* info = el_line(editor);
  const std::string_view before(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
  const std::vector<std::string> candidates = ListWordCandidates(ctx, before);
  const std::string added = CompleteWordBefore(ctx, before);
  if (!added.empty() && el_insertstr(editor, added.c_str()) != 0) return CC_REFRESH_BEEP;
  if (candidates.size() < 2) {
    self->ambiguousLine_.clear();
    return added.empty() ? CC_REFRESH_BEEP : CC_REFRESH;
  }
  // Several candidates: a Tab that finds the line as the one before left
  // it lists them below the line, and the prompt and line come again.
  info = el_line(editor);
  std::string line(info->buffer, static_cast<size_t>(info->lastchar - info->buffer));
  line += '\0';
  line += std::to_string(info->cursor - info->buffer);
  if (line != self->ambiguousLine_) {
    self->ambiguousLine_ = std::move(line);
    return added.empty() ? CC_REFRESH_BEEP : CC_REFRESH;
  }
  int width = 0;
  if (el_get(editor, EL_GETTC, "co", &width) != 0 || width <= 0) width = kDefaultTerminalWidth;
  std::fputs("\n", stdout);
  std::fputs(CandidateColumns(candidates, width).c_str(), stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

int TerminalInput::ReadCharacter(editline* editor, wchar_t* character) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  auto* self = static_cast<TerminalInput*>(data);
  const int wakeFd = self->interrupts_ != nullptr ? self->interrupts_->wakeFd() : -1;
  for (;;) {
    pollfd waits[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                       {.fd = wakeFd, .events = POLLIN, .revents = 0}};
    if (::poll(waits, wakeFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;  // a resize or a return from the background
      return -1;
    }
    // A wake with nothing pending was left by a request already taken.
    if ((waits[1].revents & POLLIN) != 0 && self->interrupts_->Take()) {
      self->interrupted_ = true;
      return -1;
    }
    if (waits[0].revents == 0) continue;
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return -1;
    if (got == 0) {
      *character = L'\0';
      return 0;
    }
    const size_t used = std::mbrtowc(character, &byte, 1, &self->decoding_);
    if (used == static_cast<size_t>(-2)) continue;  // more bytes of the character come
    if (used == static_cast<size_t>(-1)) {
      // Bytes that are no character of the encoding are dropped.
      self->decoding_ = std::mbstate_t{};
      continue;
    }
    return 1;
  }
}

ReadResult TerminalInput::ReadLine(const char* prompt, std::string* line) {
  line->clear();
  prompt_ = prompt;
  interrupted_ = false;
  decoding_ = std::mbstate_t{};
  // The terminal goes into editing mode before the prompt shows (libedit
  // would switch at the first key): keys typed as soon as the prompt is
  // there are read by the editor, not echoed by the terminal's own line
  // discipline.
  el_set(editor_, EL_PREP_TERM, 1);
  int count = 0;
  const char* text = el_gets(editor_, &count);
  if (interrupted_) {
    // What was typed stays on the screen; the next prompt starts below it.
    el_reset(editor_);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return ReadResult::kInterrupted;
  }
  if (text == nullptr || count <= 0) {
    // The end leaves the cursor on the prompt's line: the shell's prompt
    // starts on a line of its own.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return ReadResult::kEnd;
  }
  line->assign(text, static_cast<size_t>(count));
  // The line end Enter added; a recalled command keeps those between its
  // lines, and the empty last line that ended a function's definition.
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ReadResult::kLine;
}

void TerminalInput::Remember(std::string_view command) {
  if (command.find_first_not_of(" \t\n") == std::string_view::npos) return;
  EnterInHistory(command);
  historyFile_.Append(command);
  std::fputs(historyFile_.TakeWarning().c_str(), stderr);
}

void TerminalInput::EnterInHistory(std::string_view command) {
  // libedit drops one line end from the end of an entry it recalls: each
  // goes in with one more, so that the empty line that ended a function's
  // definition comes back with it, and Enter runs the definition.
  std::string entry(command);
  entry += '\n';
  HistEvent event{};
  history(history_, &event, H_ENTER, entry.c_str());
}

}  // namespace qel
