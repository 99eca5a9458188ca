// The console host: runs QEL source from a file, from -e TEXT or from the
// standard input, with standard output and error on the process's streams.
// Libraries (use NAME) and function files are looked for in the script's
// directory, then along -p PATH or else the QEL_PATH environment variable
// (entries separated by ';'), then in the current directory. --max-memory MB
// sets how far the engine's block may grow (half of the physical memory,
// at most 2 GB, unless given). --no-lapack
// leaves out the "!lapack" library, so that the engine's own linear algebra
// runs under every name.
// The console's help files come last on the path. With no file and a
// terminal on the standard input, lines are read and run one by one, edited
// in place, recalled from the history of this and earlier runs (kept in
// $XDG_STATE_HOME/qel/history, else ~/.local/state/qel/history) and with
// Tab completing names; the lines of a block or a function typed one by one,
// and those of a statement whose brackets are open, run together, and
// Ctrl+C stops the running line or drops the one being typed.
// --zv FILE.zv loads an application, draws it once at 400 x 300 and prints
// each subplot's display list (one element per line), or the load error;
// with --paint it paints the figures through the renderer's do-nothing
// output instead of printing the lists. --max-memory applies there too.
// Exit status 0 when the run ended without error, 1 otherwise, 2 for a
// usage error and 4 when the process ran out of memory outside the engine.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <langinfo.h>
#include <unistd.h>

#include "console/command_blocks.h"
#include "console/console_session.h"
#include "console/interrupt_watch.h"
#include "console/terminal_input.h"
#include "console/zv_runner.h"
#include "engine/value/host_interface.h"

namespace {

// The engine block a session starts with; it grows by half again whenever a
// region overflows (from the smallest block in a build that moves it on
// every growth).
constexpr size_t kBlockBytes = qel::kMoveOnGrowthBuild ? qel::kMinEngineBlockSize : size_t{16} << 20;

// What the sinks remember of the output: whether the last byte written to
// either stream ended a line (the terminal's cursor then stands at the
// start of one, where the line editor expects its prompt).
struct OutputState {
  bool atLineStart = true;
};

void WriteTo(void* user, FILE* stream, const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, stream);
  if (length > 0 && user != nullptr) {
    static_cast<OutputState*>(user)->atLineStart = bytes[length - 1] == '\n';
  }
}
void WriteOut(void* user, const char* bytes, size_t length) {
  WriteTo(user, stdout, bytes, length);
}
void WriteErr(void* user, const char* bytes, size_t length) {
  std::fflush(stdout);
  WriteTo(user, stderr, bytes, length);
  std::fflush(stderr);
}

// The line editor reads and shows characters in the locale's encoding; the
// engine's text is UTF-8, so a locale of another encoding gives way to
// UTF-8 (only the character type: numbers are formatted by our own code).
void UseUtf8Characters() {
  const char* set = std::setlocale(LC_CTYPE, "");
  const char* codeset = set != nullptr ? nl_langinfo(CODESET) : "";
  if (std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool ReadAll(FILE* f, std::string* text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  return std::ferror(f) == 0;
}

int Usage() {
  std::fputs("usage: qel [--no-lapack] [--max-memory MB] [-p PATH] [FILE | -e TEXT | -]\n"
             "       qel [--max-memory MB] [--paint] --zv FILE.zv\n",
             stderr);
  return 2;
}

// The directory part of a file name, with its final '/'; empty when none.
std::string DirectoryOf(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash != nullptr ? std::string(file, static_cast<size_t>(slash - file + 1)) : std::string();
}

// The leading options, in any order; argv[first] is the first argument
// after them.
struct ConsoleOptions {
  const char* searchPath = nullptr;
  bool withLapack = true;
  qel::ConsoleMemory memory;
  bool paintOnly = false;
  int first = 1;
};

// False for a --max-memory that is no positive whole number.
bool ReadLeadingOptions(int argc, char** argv, ConsoleOptions* o) {
  for (;;) {
    const int first = o->first;
    if (first + 1 < argc && std::strcmp(argv[first], "-p") == 0) {
      o->searchPath = argv[first + 1];
      o->first += 2;
    } else if (first < argc && std::strcmp(argv[first], "--no-lapack") == 0) {
      o->withLapack = false;
      ++o->first;
    } else if (first < argc && std::strcmp(argv[first], "--paint") == 0) {
      o->paintOnly = true;
      ++o->first;
    } else if (first + 1 < argc && std::strcmp(argv[first], "--max-memory") == 0) {
      // Megabytes the engine block may grow to.
      char* end = nullptr;
      const unsigned long long mb = std::strtoull(argv[first + 1], &end, 10);
      if (end == argv[first + 1] || *end != '\0' || mb == 0) return false;
      o->memory.maxBytes = mb >= (qel::kMaxEngineBlockSize >> 20)
                               ? qel::kMaxEngineBlockSize
                               : static_cast<size_t>(mb) << 20;
      o->first += 2;
    } else {
      return true;
    }
  }
}

// --zv FILE.zv: the application loaded and drawn once.
int RunZvFile(const char* file, const ConsoleOptions& o) {
  std::string text;
  FILE* f = std::fopen(file, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "qel: cannot open %s\n", file);
    return 2;
  }
  bool ok = ReadAll(f, &text);
  std::fclose(f);
  if (!ok) return 2;
  int rc = qel::RunZvApplication(file, text, WriteOut, WriteErr, nullptr,
                                 {.maxBytes = o.memory.maxBytes, .paintOnly = o.paintOnly,
                                  .withLapack = o.withLapack});
  std::fflush(stdout);
  return rc;
}

// The program's text from -e TEXT, a file (*script) or the standard input;
// none when lines come from the terminal (*interactive). 0, or the exit
// status of a usage error or an unreadable file.
int ReadProgramText(int argc, char** argv, int first, std::string* text, const char** script,
                    bool* interactive) {
  const int rest = argc - first;
  *interactive = rest == 0 && ::isatty(STDIN_FILENO) != 0;
  if (*interactive) {
    // Lines come from the terminal below.
  } else if (rest == 2 && std::strcmp(argv[first], "-e") == 0) {
    *text = argv[first + 1];
  } else if (rest == 1 && std::strcmp(argv[first], "-") != 0 && argv[first][0] == '-') {
    return Usage();
  } else if (rest == 1 && std::strcmp(argv[first], "-") != 0) {
    *script = argv[first];
    FILE* f = std::fopen(*script, "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "qel: cannot open %s\n", *script);
      return 2;
    }
    bool ok = ReadAll(f, text);
    std::fclose(f);
    if (!ok) return 2;
  } else if (rest == 0 || rest == 1) {
    if (!ReadAll(stdin, text)) return 2;
  } else {
    return Usage();
  }
  return 0;
}

// Each line runs on its own; errors are reported and the next line is
// read. A line ending in "..." or inside brackets goes on in the next one,
// and so do the lines of a block or a function typed one by one. Ctrl+C
// stops the running line (the variables stay) or drops the one being typed.
int RunInteractive(qel::ConsoleSession& session, OutputState& output,
                   qel::InterruptWatch* interrupts) {
  if (interrupts != nullptr) qel::SetAbortCallback(session.ctx(), &qel::InterruptWatch::Requested, interrupts);
  UseUtf8Characters();
  qel::TerminalInput input(&session, interrupts,
                           qel::HistoryFilePath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
  if (!input.ok()) {
    std::fputs("qel: the terminal's line editor could not be set up\n", stderr);
    return 1;
  }
  // A Ctrl+C pressed while the engine started stopped nothing.
  if (interrupts != nullptr) (void)interrupts->Take();
  std::string line;
  std::string statement;
  for (;;) {
    // Output that did not end its line would stand where the editor puts
    // its prompt.
    if (!output.atLineStart) WriteOut(&output, "\n", 1);
    std::fflush(stdout);
    const qel::ReadResult read = input.ReadLine(statement.empty() ? ">> " : "... ", &line);
    if (read == qel::ReadResult::kEnd) break;
    if (read == qel::ReadResult::kInterrupted) {
      statement.clear();
      continue;
    }
    statement += line;
    statement += '\n';
    // A block runs once it is closed, a bracket or a continuation once the
    // statement ends, a function once an empty line ends its definition.
    if (!qel::IsWholeCommand(session.ctx(), statement)) continue;
    // The whole command is one entry of the history, without its last
    // line end.
    input.Remember(std::string_view(statement).substr(0, statement.size() - 1));
    (void)session.Run(statement.data(), statement.size());
    // The run took a Ctrl+C that stopped it; one pressed as it ended
    // came too late to stop anything.
    if (interrupts != nullptr) (void)interrupts->Take();
    statement.clear();
  }
  return 0;
}

int RunConsole(int argc, char** argv) {
  std::string text;
  ConsoleOptions options;
  options.searchPath = std::getenv("QEL_PATH");
  if (!ReadLeadingOptions(argc, argv, &options)) return Usage();
  const int first = options.first;
  qel::ConsoleMemory memory = options.memory;
  if (argc - first == 2 && std::strcmp(argv[first], "--zv") == 0) {
    return RunZvFile(argv[first + 1], options);
  }
  if (options.paintOnly) return Usage();
  const int rest = argc - first;
  const char* script = nullptr;
  bool interactive = false;
  if (int rc = ReadProgramText(argc, argv, first, &text, &script, &interactive); rc != 0) {
    return rc;
  }
  // With the code from a file or -e, a standard input that is no terminal
  // (a pipe, a file) is the program's data: descriptor 0 reads it.
  memory.standardInputFile = (script != nullptr || rest == 2) && ::isatty(STDIN_FILENO) == 0;
  // Ctrl+C at the terminal is watched from before the engine starts: a
  // thread made earlier would take the key in the old way and end the
  // program.
  std::optional<qel::InterruptWatch> watch;
  if (interactive) watch.emplace();
  qel::InterruptWatch* interrupts = watch.has_value() && watch->ok() ? &*watch : nullptr;
  OutputState output;
  qel::ConsoleSession session(kBlockBytes, WriteOut, WriteErr, &output, options.withLapack,
                              memory);
  if (session.status() != 0) {
    std::fprintf(stderr, "qel: the engine could not be set up (%d)\n", session.status());
    return 1;
  }
  // The script's own directory first, then the path, then the current one.
  std::string path;
  if (script != nullptr && !DirectoryOf(script).empty()) path = DirectoryOf(script) + ";";
  const char* searchPath = options.searchPath;
  if (searchPath != nullptr && searchPath[0] != '\0') path += std::string(searchPath) + ";";
  path += ";" QEL_HELP_DIR;
  session.SetSearchPath(path.c_str());
  if (interactive) return RunInteractive(session, output, interrupts);
  int rc = script != nullptr ? session.RunScript(std::move(text)) : session.Run(text.data(), text.size());
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine's block refuses growth with its own message; an allocation
  // that fails where no result code can carry it (a text the host builds,
  // the line editor's history) ends the program with a message instead of
  // an abort.
  try {
    return RunConsole(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("qel: not enough memory: the program ends.\n", stderr);
    return 4;
  }
}
