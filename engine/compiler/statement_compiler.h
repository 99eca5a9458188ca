// CompileStatements: the second pass of a compile unit. Reads the
// StatementRecords of the pre-pass and writes the unit's instructions:
// control structures with their jumps, assignments to one or several
// targets, display of results, declarations and the final return.
#pragma once

#include <cstdint>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/compile_unit.h"
#include "engine/value/engine_context.h"

namespace qel {

// Constructs on the control stack.
enum Construct : int32_t {
  kConstructIf = 23,
  kConstructSwitch = 24,
  kConstructWhile = 25,
  kConstructFor = 26,
  kConstructParfor = 27,
  kConstructRepeat = 28,
  kConstructSpmd = 29,
  kConstructTry = 30,
};

// An entry of the control stack (in the free part of the descriptor stack).
struct ControlEntry {
  int32_t construct;
  int32_t line;          // line of the opening statement
  int32_t pending;       // if/switch: last conditional jump or case test (-1 after else);
                         // loops: the loop start; try: head of its handler chain
  int32_t exitChain;     // jumps to the end; try: -1 until "catch", then the jump over it
  int32_t continueChain; // repeat: the "continue" jumps
};
static_assert(sizeof(ControlEntry) == 20);
inline constexpr int32_t kControlEntryWords = 5;

struct StatementCompileArgs {
  int32_t scope = 0;
  const int32_t* records = nullptr;  // the pre-pass's records, one after the other
  int32_t recordWords = 0;           // words they take
  int32_t* controlWords = nullptr;   // room for the control and operator stacks
  int32_t controlCapacity = 0;       // in 32-bit words
  int32_t kind = kUnitCommand;
  bool defineUnit = false;
  int32_t wanted = 0;                // values an expression-mode unit produces
  int32_t* valueCount = nullptr;     // every statement one value, their number here
  const LocalNameTable* names = nullptr;
  bool expressionUnit = false;
  bool ansMode = false;
  bool declareUnknown = false;
};

// Appends the unit's instructions to `code`. Returns 0 or the first error;
// on an error the source location's line (and the current frame's line and
// function words) name the failing statement.
[[nodiscard]] int CompileStatements(EngineContext* ctx, const StatementCompileArgs& args,
                                    CodeBuffer* code);

}  // namespace qel
