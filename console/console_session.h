// A console session: one engine instance with every library of this build,
// whose standard output and error streams go to two host sinks. The console
// host and the QEL script tests run source text through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/compiler/search_path.h"
#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"

namespace qel {

// Receives text written to descriptor 1 or 2.
using ConsoleSink = void (*)(void* user, const char* bytes, size_t length);

class ConsoleSession {
 public:
  // blockBytes: size of the engine's memory block. withLapack registers the
  // "!lapack" library in front, so that its built-ins shadow the engine's
  // own routines of the same names; without it those routines run.
  ConsoleSession(size_t blockBytes, ConsoleSink out, ConsoleSink err, void* sinkUser,
                 bool withLapack = true);
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // 0 when the engine was created and set up, else the failing code.
  int status() const { return status_; }
  EngineContext* ctx() const { return ctx_; }

  // Compiles the text as one command line and runs it to its end. Returns 0
  // or the code of the error that ended it (already reported on the error
  // stream).
  int Run(const char* text, size_t length);

  // The search path along which `use` finds NAME.qli and calls find
  // function files NAME.m: entries separated by ';' (see SearchPath). It
  // starts as ";" (the current directory).
  void SetSearchPath(const char* text);
  // Adds one directory (or template) at the end of the path.
  void AddSearchPathEntry(const char* entry);

  // Called by the console's write hook.
  int Write(int32_t fd, const uint8_t* bytes, int32_t length);

 private:
  std::unique_ptr<uint64_t[]> block_;
  SearchPath searchPath_;
  SearchPathReader sourceReader_;
  std::vector<LibraryFunctionRecord> library_;
  EngineContext* ctx_ = nullptr;
  ConsoleSink out_;
  ConsoleSink err_;
  void* sinkUser_;
  int status_ = 0;
};

}  // namespace qel
