// Code that is not a function of the function table, compiled or built at
// run time and entered on the data stack with a frame of its own: a text
// compiled in the right scope (command line, eval) and instruction
// snippets built by the interpreter. Nothing here runs the interpreter.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct EnterTextArgs {
  const char* text = nullptr;
  int32_t length = 0;
  int32_t outputs = 0;              // values the text must produce (0: statements)
  bool variables = false;           // own frame: its variables come from the structure on top
  bool returnVariables = false;     // the frame's variables become its one result
  int32_t library = 0;              // scope of the names
  bool ownFrame = false;            // the text runs in a frame of its own (sandbox)
  bool compilePending = false;      // functions met in the text are compiled afterwards
  bool alwaysAutoDeclare = false;   // unknown called names become pending functions
  bool ans = false;                 // bare expressions store into "ans"
  bool skipFunctions = false;       // definitions in the text are skipped
  bool saveCallerPosition = false;  // the frame returns to the current code position
  int32_t* passes = nullptr;        // when given: how many times the text was compiled
};

// The variable names of `frame` (32 bytes each, in slot order), wherever
// the frame keeps them; null when it has none.
char* FrameVariableNames(EngineContext* ctx, int32_t frame);
// The nearest frame, from the current one outward, that has variable slots,
// and its names (null when none are kept); -1 when no frame has slots.
int32_t FindFrameWithVariables(EngineContext* ctx, char** names);

// Code compiled at the end of the data stack: half of the free cells are
// set aside for it while the compiler's statement records use the other
// half, and the code position moves to its first word (the code segment
// becomes the data stack). Once the text is compiled, dataUsed goes back to
// codeCell and PushDataStackCode makes the words a value.
struct DataStackCode {
  int32_t codeCell;  // first cell of the code
  int32_t cells;     // cells set aside
  int16_t* block;    // first code word
};
DataStackCode SetAsideDataStackCode(EngineContext* ctx);

// Pushes the `words` code words at `block` (the top of the data stack) as a
// plain double row whose cells hold them; the words after the code in its
// last cell become zero (nop), not stale data. kStackOverflow, kDataOverflow.
[[nodiscard]] int PushDataStackCode(EngineContext* ctx, int16_t* block, int32_t words);

// Compiles the text into a code value on the data stack, enters its frame
// and sets the code position to its first instruction. In the base frame
// (and an own frame) new variables are added to the frame's name table,
// which grows by at least 16 names at a time (unset variables of the base
// frame are dropped first); a text that finds the table too small is
// compiled again with room for twice as many new names, so that a text of
// n new names is compiled about log2(n / 16) times (every pass but the
// last stops where the room ran out). A table of kMaxLocalNames names is
// full: kVarTableOverflow. With `compilePending` the functions the text made pending
// are compiled next (one whose source is missing fails only when called).
// 0, kStackOverflow, kIllegal, kVarTableOverflow, or a compile error;
// on failure the frames this call entered are gone with all they held (the
// caller's frames and values are as they were, whatever an own frame took
// from the stack excepted) and the code segment is 0.
[[nodiscard]] int CompileAndEnterText(EngineContext* ctx, const EnterTextArgs& args);

// Enters a frame for the instruction words (a leaveFrame is appended) with
// the top `inputs` values as its values and `extraSlots` unset variable
// slots; `outputs` below 0 means one. The code position moves to the
// snippet's first word. kStackOverflow, kDataOverflow and the errors of frame
// entry.
[[nodiscard]] int EnterBytecodeSnippet(EngineContext* ctx, const int16_t* words, int32_t count,
                                       int32_t inputs, int32_t outputs, int32_t extraSlots,
                                       int32_t library, bool saveCallerPosition);

}  // namespace qel
