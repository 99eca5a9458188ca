// Calls that never nest the interpreter: code positions and code addresses,
// the call instructions (by function id, with expanded arguments, to library
// records), the host's call of a user function by name, re-entering a
// library function with its results, and the end-of-code step that lets
// another engine task run.
#pragma once

#include <cstdint>

#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"

namespace qel {

inline constexpr int kLibraryInstructionWords = 3;  // {347 + record index, nargin, nargout}

// The fixed address that offsets into the static code segment count from.
const int16_t* StaticCodeBase();

// The address of the current code position; null for segments other than
// code memory, the data stack, variable memory and static code.
const int16_t* GetCodePointer(const EngineContext* ctx);
// Stores the address as the current segment's byte offset; nothing for
// segments without an address.
void SetCodePointer(EngineContext* ctx, const int16_t* pc);
// The same two with code memory, where calls and returns land, handled in
// line.
inline const int16_t* GetCodePointerFast(const EngineContext* ctx) {
  if (ctx->codeSegment != kSegmentCodeMemory || ctx->codeBase == nullptr) return GetCodePointer(ctx);
  return reinterpret_cast<const int16_t*>(reinterpret_cast<const char*>(ctx->codeBase) +
                                          static_cast<intptr_t>(ctx->codeOffset));
}
inline void SetCodePointerFast(EngineContext* ctx, const int16_t* pc) {
  if (ctx->codeSegment != kSegmentCodeMemory || ctx->codeBase == nullptr || pc == nullptr) {
    return SetCodePointer(ctx, pc);
  }
  ctx->codeOffset = static_cast<int32_t>(reinterpret_cast<intptr_t>(pc) -
                                         reinterpret_cast<intptr_t>(ctx->codeBase));
}
// The caller position a frame records for a return to `pc`.
CodePosition CodePositionAt(const EngineContext* ctx, const int16_t* pc);

// The interpreter's hold on the task scheduler: choose a task (-1 the
// scheduler's choice, 0 the main task) and end one (SwitchEngineTask and
// KillEngineTask).
void SelectEngineTask(EngineContext* ctx, int32_t task);
void EndEngineTask(EngineContext* ctx, int32_t task);
inline bool HasEngineTasks(const EngineContext* ctx) {
  return ctx->taskListHead != 0 || ctx->currentTask != 0;
}

// Saves `pc`, lets the scheduler switch, and reloads `pc` for the task now
// current. True when no task has code left to run.
bool EndTaskOrReturn(EngineContext* ctx, const int16_t** pc);

// The user function `name` (length bytes; negative: up to its NUL) as seen
// from library `scope`: that library's own functions, then those of the base
// library. -1 when there is none.
int32_t FindUserFunctionByName(const EngineContext* ctx, const char* name, int32_t length,
                               int32_t scope);

// Opens the frame of user function `record` for the top `nin` values and
// moves the code position to its first instruction; the caller's position
// is the current code position when `saveCaller` is set. A function without
// code is compiled first (EnterUserFunction). On failure the code segment
// becomes 0.
[[nodiscard]] int PrepareUserFunctionCall(EngineContext* ctx, int32_t record, int32_t nin,
                                          int32_t nout, int32_t methodClass, bool saveCaller);

// Calls the function value lying below the top c - 1 values with them as
// inputs: an inline function, a handle, a function reference or the name
// of any function (CallStackedFunction, the caller's position saved). The
// call is prepared, not run. kTooFewArgin, kWrongTypeRetry, kNullName,
// kFunNotFound, kUndefFun.
[[nodiscard]] int CallFunctionValue(EngineContext* ctx, int32_t scope, int32_t c, int32_t nout);

// Instructions. Each receives the address of its opcode word, saves the
// code position past itself where a call may be entered, and leaves the
// code position where execution goes on.
[[nodiscard]] int CallByFunctionId(EngineContext* ctx, const int16_t* instruction);
// CallPlainById, the commonest call, is defined in plain_calls.h.
[[nodiscard]] int CallExpanded(EngineContext* ctx, const int16_t* instruction);
// callByIdExpanded: callByFunctionId once every value sequence among the
// top n values has been spread into its elements. The room is checked
// first, so that kStackOverflow leaves the stack as it was; a call that fails
// gets its sequences back.
[[nodiscard]] int CallByIdExpanded(EngineContext* ctx, const int16_t* instruction);
// A library-call instruction: the record checks (kNotSupported unknown,
// kSecViolation from a sandboxed frame outside a "!" section, kWrongTypeRetry
// for a method record, kIllegal for a record that is not a function or a count
// below its floor, kTooManyArgout for more outputs than the record gives) and
// the call; a built-in that succeeded and finds an abort request pending as
// it returns (PollAbort) gives kHalted.
[[nodiscard]] int CallLibraryInstruction(EngineContext* ctx, const int16_t* instruction);
// makeFunctionRef: replaces the name on top by a function reference whose
// scope is `library`. kWrongTypeRetry for a value that is not text.
[[nodiscard]] int MakeFunctionReference(EngineContext* ctx, int32_t library);

// Replaces the top nin values by the outputs of user function `name` run to
// its end (or to a suspension) by RunBytecode. The name resolves from
// `scope` as any call does (a method of an object argument first), but is
// never compiled here. kUndefFun when the name is not a compiled user
// function; frame errors; errors are reported with the name as context.
[[nodiscard]] int CallFunctionByName(EngineContext* ctx, const char* name, int32_t scope,
                                     int32_t nin, int32_t nout, uint8_t sandbox,
                                     uint8_t interruptible);

// Calls the library function of `opcode` (347 + global record index)
// without the sandbox and class checks; used to re-enter a function with
// nin = -(results + 1). kIllegal when there is no such record, kTooManyArgout
// for an output count past the record's maximum (kIllegal below -1).
[[nodiscard]] int CallLibraryOpcode(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout);
// Calls a library function known by its entry, with the selector of the
// first record holding it, or the default library data when none does.
[[nodiscard]] int CallLibraryFunctionByPointer(EngineContext* ctx, LibraryFunction function,
                                               int32_t nin, int32_t nout);

// The table and record of a global record index; false when out of range.
bool FindLibraryRecord(const EngineContext* ctx, int32_t index, int32_t* table,
                       const LibraryFunctionRecord** record);
// True when sandboxed code may call `record` of table `table`: the last
// section header before it opens a "!" section.
bool IsSandboxCallable(const EngineContext* ctx, int32_t table, const LibraryFunctionRecord* record);

// A call of a user function that failed for want of room in variable
// memory without a message: its message names the parameter that takes the
// call's largest input and that input's size ("Not enough memory for
// variable 'x' (needs 977 KB)"), as a store names its variable, instead of
// "Variable overflow". Nothing for another instruction or code. `op` is the
// instruction; the inputs are still on the stack.
void NameCallInputOverflow(EngineContext* ctx, const int16_t* op, int code);

}  // namespace qel
