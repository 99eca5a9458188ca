// The built-ins a session calls and the largest operands each was called
// with: stand-ins for the dispatch table's core handlers and the library
// records' functions, installed in one session, note each call and then
// call the real one. The growth sweep proves a built-in's order against
// the growth-retry contract (engine/value/growth_retry.h) only on a call
// whose operands the interpreter keeps no copy of; EveryBuiltinIsCalledByAScript
// runs the scripts the sweep runs under a recorder to find the built-ins
// no script calls so, and the application sweep records the plot commands
// and the runtime's built-ins its applications' handlers call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_registry.h"

namespace qel::fuzz {

// What the calls of one built-in showed.
struct BuiltinCalls {
  int64_t calls = 0;
  int32_t mostOperands = 0;  // the most values one call took
  int64_t mostCells = 0;     // the most cells the values of one call held together
  // A call whose operands no copy covers: more than kKeptOperandsMost of
  // them or more than kKeptOperandCellsMost cells, or any call of an
  // opcode whose row keeps no copy at all (kOperandCopyRows).
  bool pastCopy = false;
};

// The calls noted, by built-in: core handlers by opcode, library records
// by name, a class's methods as "section.name" (quaternion.plus). Every
// library built-in of a session recorded has its entry, called or not.
struct BuiltinCallLog {
  std::map<int32_t, BuiltinCalls> core;
  std::map<std::string, BuiltinCalls> library;
};

// Installs the stand-ins in `session` while it lives; the destructor puts
// the real ones back (before the session goes: the session's last steps
// look its tables up). The records of tables registered after the
// installation, and of tables copied into the block (a runtime's in copy
// mode), are called as they are, unnoted.
class BuiltinCallRecorder {
 public:
  BuiltinCallRecorder(ConsoleSession& session, BuiltinCallLog* log);
  // The same in the engine `context` gives, asked again whenever the
  // recorder needs it (a runtime's engine moves with its block's regions).
  // The stand-ins live in the engine's own words (its services pointer, its
  // table list), so a copy of the block taken after the installation and
  // laid back keeps them.
  BuiltinCallRecorder(std::function<EngineContext*()> context, BuiltinCallLog* log);
  ~BuiltinCallRecorder();
  BuiltinCallRecorder(const BuiltinCallRecorder&) = delete;
  BuiltinCallRecorder& operator=(const BuiltinCallRecorder&) = delete;

  // A library record's stand-in finds its real function and selector
  // through the selector it is given, which points at one of these.
  struct LibraryRow {
    LibraryFunction function;
    uintptr_t selector;  // the record's own: 0, the library's default data
    BuiltinCalls* calls;
  };
  // The session's services with the stand-ins' dispatch table; the core
  // stand-ins find the real table through ctx->services, which points here.
  struct Services {
    EngineServices services;  // first: ctx->services is its address
    const EngineServices* real;
    BuiltinCallLog* log;
    CoreOpcodeEntry table[kOpcodeCount];
  };

 private:
  std::function<EngineContext*()> context_;  // the context moves with the block
  Services services_{};
  // Per registered table: the records it pointed at and the copy that
  // stands in for them.
  struct TableCopy {
    const LibraryFunctionRecord* real;
    std::vector<LibraryFunctionRecord> records;
  };
  std::vector<TableCopy> tables_;
  std::vector<std::unique_ptr<LibraryRow>> rows_;
};

}  // namespace qel::fuzz
