// CompileUnit: one unit of QEL text (a function or constant definition, an
// inline function, a command or eval text, a single expression) made into
// one code block by the pre-pass, the statement compiler and the peephole
// optimiser; with the LocalNameTable the passes share.
#pragma once

#include <cstdint>

#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"

namespace qel {

// The kind argument of CompileUnit; 0 and up is the function record being
// compiled ("function" or "define" text).
enum CompileUnitKind : int32_t {
  kUnitCommand = -1,     // command-line or eval text run in an existing frame: bare instructions
  kUnitInline = -2,      // inline function text: header parsed from the text
  kUnitExpression = -3,  // single expression: header written here, no names
};
constexpr bool IsFunctionUnit(int32_t kind) { return kind >= 0 || kind == kUnitInline; }

// Names are 1 to 32 characters; a 32-character name has no NUL.
inline constexpr int32_t kLocalNameBytes = 32;
// Slots are signed 16-bit operands and the header's name count one word.
inline constexpr int32_t kMaxLocalNames = 32767;
// The room (descriptor words) the control and operator stacks are sure of:
// a unit whose nesting fills this much is nested too deep (186 or 190),
// while one that ran out in less asks for a larger descriptor stack and
// compiles again (kStackOverflow), as the free part of the stack is all a
// deep recursion leaves them. About 1,600 pending subexpressions or
// control structures.
inline constexpr int32_t kCompileStackWords = 10000;

// Variable names in slot order, 32 bytes each, NUL-padded.
struct LocalNameTable {
  char* names;        // null: no table
  int32_t count;
  int32_t capacity;   // 0 or less: lookups only, new names are refused
  // While CompileUnit runs a unit that may hold many names: their hashed
  // index (see compile_unit.cpp), so that each lookup costs the same
  // however many names there are; null otherwise.
  int32_t* index = nullptr;
  int32_t indexMask = 0;  // entries - 1, a power of two less one
  int32_t indexUsed = 0;  // entries filled
};

inline const char* LocalNameAt(const LocalNameTable& table, int32_t slot) {
  return table.names + static_cast<int64_t>(slot) * kLocalNameBytes;
}
// Length of the name in `slot` (up to its NUL, at most 32).
int32_t LocalNameLength(const LocalNameTable& table, int32_t slot);
// The slot whose name is exactly the `length` bytes at `name`; -1 when none.
int32_t FindLocalName(const LocalNameTable& table, const char* name, int32_t length);
// Enters the name just appended to the table (slot count - 1) in its index.
void IndexNewLocalName(LocalNameTable* table);
// The slot of the variable whose name is the whole identifier at `text`
// (within `remaining` bytes); -1 when none or without a table. `matched`
// (may be null) receives the identifier's length.
int32_t FindVariableSlot(const LocalNameTable* names, const char* text, int32_t remaining,
                         int32_t* matched);

struct CompileUnitArgs {
  int32_t scope = 0;              // library index whose names the unit sees
  const char* text = nullptr;
  int32_t length = 0;
  bool stopAtNextHeader = false;  // a second header ends the unit (a file of functions)
  int16_t* block = nullptr;       // where the code block is written
  int32_t capacity = 0;           // room in words
  int32_t codeMemoryStart = -1;   // word offset of `block` in code memory, or -1
  LocalNameTable* callerNames = nullptr;  // kind -1: the frame's table, new names appended
  int32_t kind = kUnitCommand;
  int32_t firstLine = 1;
  int32_t nargout = 0;            // values an expression unit (or command expression) produces
  int32_t* valueCount = nullptr;  // kind -1: every statement one value, their number here
  bool ansMode = false;           // bare expressions store into slot 0 named "ans"
  bool declareUnknown = false;    // unknown called names become pending functions
  bool skipDefinitions = false;   // "function" ... "endfunction" and "define" are skipped
  bool dropNames = false;         // remove the name table from the finished block
};

// Compiles one unit into args.block; *codeLength receives the words written
// (header, slots, names and instructions). Returns 0 or the first error; the
// block is then half-written. Borrows the free parts of the data stack (the
// statement records) and of the descriptor stack (control and operator
// stacks) and gives them back. On success the source location is reset to
// function -1, line 0.
[[nodiscard]] int CompileUnit(EngineContext* ctx, const CompileUnitArgs& args, int32_t* codeLength);

// Raises a compile error with its detail through the error tables and
// returns the code: `number` is a count, a character code or the length of
// `text`, which names a function, variable or construct (null: none). The
// message names the function being compiled and the statement's line.
[[nodiscard]] int RaiseCompileError(EngineContext* ctx, int32_t code, int32_t number = -1,
                                    const char* text = nullptr);

// Tells the host's compiler event callback, when one is installed, what the
// compiler classified: a category character, two counts and the source
// text concerned (null when none).
inline void NotifyCompilerEvent(EngineContext* ctx, char category, int32_t inputs,
                                int32_t outputs, const char* text, int32_t length) {
  if (ctx->compilerEvent != nullptr) {
    ctx->compilerEvent(ctx, category, inputs, outputs, text, length, ctx->compilerEventData);
  }
}
inline void NotifyCompilerEvent(EngineContext* ctx, char category, int32_t inputs,
                                int32_t outputs, const char* text) {
  int32_t length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  NotifyCompilerEvent(ctx, category, inputs, outputs, text, length);
}

}  // namespace qel
