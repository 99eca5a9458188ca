// The shell's two library tables (operating-system built-ins with the
// "!lapack" library and hasfeature; the file, source and character-set
// hooks), registered in one fixed order by every host of the runtime (the
// desktop shell, the packer), so that library positions in saved images
// agree. What needs a window or the operating system goes through the
// host's services; without them each built-in answers as documented.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>

#include "engine/compiler/search_path.h"
#include "engine/value/library_registry.h"
#include "host/shell_files.h"
#include "text/descriptors.h"

namespace qel {

struct RuntimeHeader;

// Records of the two tables, without their terminators.
inline constexpr int32_t kShellTable1Records = 44;
inline constexpr int32_t kShellTable2Records = 8;

// What the built-ins need of the operating system. Every member may be
// null; the built-in then behaves as noted.
struct ShellHostServices {
  void* data = nullptr;  // passed to every callback below
  // Console hooks of table 1 (descriptor-layer protocol), their context
  // word the selector; null: 301, the descriptor is not the console's.
  WriteHook consoleWrite = nullptr;
  BufferingHook consoleBuffering = nullptr;
  IoControlHook consoleControl = nullptr;
  uintptr_t consoleContext = 0;
  // quit: asks the main window to close; null: nothing.
  void (*quit)(void* data) = nullptr;
  // clock: year, month, day, hour, minute and seconds (with their
  // fraction) of the local time, all read at one moment; null or false:
  // all zero.
  bool (*localTime)(double fields[6], void* data) = nullptr;
  // tic and toc: a monotonic time in seconds; null: 0.
  double (*processTime)(void* data) = nullptr;
  // getenv: the value's length (its bytes into buffer when they fit), -1
  // when unset; null: unset.
  int32_t (*getEnvironment)(const char* name, char* buffer, int32_t capacity, void* data) = nullptr;
  // getfile (save false: types) and putfile (save true: default name): the
  // chosen path's length (its bytes into buffer when they fit), -1 when
  // cancelled; null: cancelled.
  int32_t (*chooseFile)(bool save, const char* title, const char* second, char* buffer,
                        int32_t capacity, void* data) = nullptr;
  // launchurl: true when the system accepted the URL, which has passed
  // IsLaunchableUrl; null: false.
  bool (*launchUrl)(const char* url, void* data) = nullptr;
  // Files (fopen and the file hooks), with a data word of their own; by
  // default none, and every fopen gives -1.
  HostFileServices files;
  // "+readlib": the reader of library sources and URLs (the search path's
  // open callback, user `data`); null: no source is found.
  SearchPathOpen readSource = nullptr;
  // The "!lapack" library in its place in table 1 and, with it, the BLAS
  // products of large matrices; false leaves the engine's own routines (a
  // host that saves no image: qel --no-lapack --zv).
  bool withLapack = true;
};

// The tables and what their selectors point at; the host keeps it for the
// life of the runtime.
struct ShellLibraryTables {
  std::array<LibraryFunctionRecord, kShellTable1Records + 1> first{};
  std::array<LibraryFunctionRecord, kShellTable2Records + 1> second{};
  ShellHostServices services;
  SearchPath path;
  SearchPathReader reader;
};

// What the system's answers keep: the monotonic time the program's clock
// starts at (tic, toc) and the buffers of its files.
struct SystemServiceState {
  timespec start{};
  std::unique_ptr<ShellFileBuffers> fileBuffers{new ShellFileBuffers};
};

// The services the system answers without a window, the same in every
// program: the local time (clock), the seconds since this call (tic, toc),
// the environment (getenv), and POSIX files over `state`'s buffers with the
// host's handle `standardInput` (-1: none) as descriptor 0; with
// `fileSystem` false no file opens (a fuzzed session leaves none behind).
// `state` must outlive the services.
ShellHostServices SystemHostServices(SystemServiceState* state, bool fileSystem,
                                     int32_t standardInput);

// The records of both tables that every program offers, with a window or
// without (clock, tic, toc, getenv, setenv, unsetenv, fopen and the file
// hooks), in their tables' order and made as those tables make them, for a
// host that lists them in a table of its own (the console). Sets
// tables->services to `services`; the records point at `tables`.
inline constexpr int32_t kSystemRecordCount = 11;
std::array<LibraryFunctionRecord, kSystemRecordCount> MakeSystemRecords(
    const ShellHostServices& services, ShellLibraryTables* tables);

// The named data of those built-ins (tic's time, the file table), made
// before any code runs: creating named data moves the data stack, which a
// built-in must never do under its caller's bytes.
[[nodiscard]] int CreateSystemBuiltinData(EngineContext* ctx);

// The names of the records of each table, in order (empty: the end).
const char* ShellTable1Name(int32_t index);
const char* ShellTable2Name(int32_t index);

// Fills the tables, registers table 1 and then table 2 in front (so that
// table 2 comes first, then table 1, then the master table) and sets no
// window callbacks. 0 or the registration's error.
[[nodiscard]] int InstallWindowsLibraries(RuntimeHeader* rt, const ShellHostServices& services,
                                          ShellLibraryTables* tables);

// Whether launchurl may hand the text on: it begins with one of "http:",
// "https:", "ftp:", "gopher:", "nntp:", "news:", "mailto:" or "file:"
// (letters of any case) and holds no control character.
bool IsLaunchableUrl(const char* url);

// The record of `name` before the table's end, or null.
const LibraryFunctionRecord* FindLibraryRecord(const LibraryFunctionRecord* table,
                                               const char* name);

}  // namespace qel
