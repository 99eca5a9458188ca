// A console session: one engine instance with every library of this build,
// whose standard output and error streams go to two host sinks. The console
// host and the QEL script tests run source text through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/compiler/search_path.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_image.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_registry.h"
#include "engine/value/region_lending.h"
#include "host/shell_libraries.h"

namespace qel {

// Receives text written to descriptor 1 or 2.
using ConsoleSink = void (*)(void* user, const char* bytes, size_t length);

// A build configured with QEL_MOVE_ON_GROWTH starts every console from the
// smallest block and moves the block on every growth, so that an address
// kept across a growth fails at once.
#ifdef QEL_MOVE_ON_GROWTH
inline constexpr bool kMoveOnGrowthBuild = true;
#else
inline constexpr bool kMoveOnGrowthBuild = false;
#endif

// How the engine's block grows when a region overflows: by half again (or
// by what the failed request asked for), up to the maximum, relocating the
// engine into the larger block.
// The block a console grows to at most unless told otherwise: half of the
// machine's physical memory, and at most kMaxEngineBlockSize (offsets are
// 32-bit). Runaway recursion ends long before with its own error; the qel
// program's --max-memory sets another maximum.
size_t DefaultConsoleMaxBytes();

struct ConsoleMemory {
  size_t maxBytes = DefaultConsoleMaxBytes();  // at most kMaxEngineBlockSize
  bool moveOnGrowth = kMoveOnGrowthBuild;  // a new block every time, never grown in place
  // fopen opens the file system's files; without it (fuzzed sessions, which
  // must leave no file behind) every fopen gives -1.
  bool fileSystem = true;
  // Descriptor 0 reads the process's standard input as a file: set where
  // it is a pipe or a file and the code came from elsewhere (a script file
  // or -e), not the terminal the console edits on.
  bool standardInputFile = false;
};

// Host clock states of a console: wall-clock or processor seconds since a
// reference (the engine's first state times task slices, the second the
// profiler).
struct ConsoleClockState {
  double reference;
};

class ConsoleSession {
 public:
  // blockBytes: size of the engine's memory block. withLapack registers the
  // "!lapack" library in front, so that its built-ins shadow the engine's
  // own routines of the same names; without it those routines run.
  ConsoleSession(size_t blockBytes, ConsoleSink out, ConsoleSink err, void* sinkUser,
                 bool withLapack = true, ConsoleMemory memory = {});
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // 0 when the engine was created and set up, else the failing code.
  int status() const { return status_; }
  EngineContext* ctx() const { return ctx_; }

  // Compiles the text as one command line and runs it to its end, then
  // the engine tasks it left until they end or only wait for semaphores. A region that overflows
  // grows the block and the work goes on. Returns 0 or the code of the error that ended it (already
  // reported on the error stream).
  int Run(const char* text, size_t length);
  // Runs a script file's text as Run does, after converting it to UTF-8 as
  // a "charset=" declaration in its first lines asks, the way a library
  // read by `use` is converted. An unknown charset is reported on the error
  // stream and returned (307) without running anything.
  int RunScript(std::string text);

  // The engine block's current size in bytes, and how many times it grew.
  size_t blockBytes() const { return blockBytes_; }
  int32_t growthCount() const { return growthCount_; }

  // A copy of the whole engine block between command lines, and the return
  // to such a copy: the test of growth at every request runs a command
  // line again and again from the state it started in. A copy holds
  // offsets, not addresses; the return takes a block of the copy's size.
  std::vector<uint8_t> CopyBlock();
  void RestoreBlock(const std::vector<uint8_t>& copy);

  // The search path along which `use` finds NAME.qli and calls find
  // function files NAME.m: entries separated by ';' (see SearchPath). It
  // starts as ";" (the current directory).
  void SetSearchPath(const char* text);
  // Adds one directory (or template) at the end of the path.
  void AddSearchPathEntry(const char* entry);

  // Called by the console's write hook.
  int Write(int32_t fd, const uint8_t* bytes, int32_t length);

 private:
  // Enlarges the block after an overflow `code` and relocates the engine;
  // false when it cannot grow (the engine then stays where it was).
  bool GrowBlock(int code);
  // At the maximum: gives the overflowed region (`region`, a
  // GrowthRegionOf code) `need` bytes of the others' free room
  // (LendFreeEngineRoom); false when they have not that much free.
  bool LendFreeRoom(int32_t region, uint64_t need);
  // After a command line that failed with `code`: when that is an
  // overflow and the maximum refused a request of known size, a line on
  // the error stream names the maximum and how to raise it; when the
  // system refused the growth below the maximum, a line says so.
  void WriteMaximumNote(int code);
  // GrowBlock for a failure that a larger block mends (IsMendedByGrowth);
  // false for any other.
  bool GrowFor(int code);
  // Runs the interpreter, growing the block on overflows, until nothing is
  // left to run (or, with returnWhenSuspended, until a run is suspended).
  int RunToEnd(bool returnWhenSuspended);
  // Text written while output is held, by descriptor.
  struct HeldText {
    int32_t fd;
    std::string text;
  };
  void ReleaseHeldText(bool write);

  void* block_ = nullptr;  // a mapping of its own, reserved up to the maximum
  size_t blockBytes_ = 0;
  size_t mappedBytes_ = 0;  // of block_'s mapping: the block grows inside it
  ConsoleMemory memory_;
  int32_t growthCount_ = 0;
  // A request of known size that the maximum refused during the current
  // command line.
  bool refusedAtMaximum_ = false;
  // The system refused the block's last growth below the maximum.
  bool refusedBySystem_ = false;
  // The last lend between the data stack and variable memory during the
  // current command line (LendFreeEngineRoom).
  EngineLendNote lendNote_;
  bool holdOutput_ = false;
  std::vector<HeldText> held_;
  ConsoleClockState clocks_[2] = {};
  SearchPath searchPath_;
  SearchPathReader sourceReader_;
  std::vector<LibraryFunctionRecord> library_;
  // The system's answers as every program gives them (the clock, the
  // environment, POSIX files or none), and the tables their built-ins'
  // records point at.
  SystemServiceState system_;
  ShellLibraryTables systemTables_;
  EngineContext* ctx_ = nullptr;
  // The core services with the console's own page release.
  EngineServices services_ = {};
  ConsoleSink out_;
  ConsoleSink err_;
  void* sinkUser_;
  int status_ = 0;
};

}  // namespace qel
