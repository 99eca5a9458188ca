// What a source-level debugger needs of the engine: the breakpoint list in
// variable memory, the stop position a suspended frame keeps, stepping,
// the interrupt option, the stop on function entry, the variables of the
// stopped function by slot, and the debugger command built-ins.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// A breakpoint entry: one cell. A line of 0 or less stops on entry.
struct Breakpoint {
  int32_t function;  // function record index
  int32_t line;
};
static_assert(sizeof(Breakpoint) == 8);
inline constexpr int32_t kBreakpointGrowth = 8;  // entries (cells) added when the list is full

// The text of source line `line` of user function `function` (the last
// line when `line` lies beyond the text), read into the free part of the
// descriptor stack: valid until the next push. The errors of reading the
// source (kSrcNotFound when it cannot be found).
[[nodiscard]] int GetFunctionSourceLine(EngineContext* ctx, int32_t function, int32_t line,
                                        const char** text, int32_t* length);

// True when the current frame is stopped in the debugger.
bool IsDebuggerStopped(const EngineContext* ctx);
// Unwinds to the innermost stopped frame and makes its stop position the
// code position (the run goes on from there). kBadContext when nothing is
// stopped.
[[nodiscard]] int ResumeFromDebugStop(EngineContext* ctx);

// Adds a breakpoint on line `line` of user function `name` (`length`
// bytes, "class::name" allowed). kUndefFun (raised naming it) when no user
// function has that name; kVarOverflow when the list cannot grow.
[[nodiscard]] int AddBreakpoint(EngineContext* ctx, const char* name, int32_t length, int32_t line);
// With a name: removes the breakpoints of that function (all of them for a
// negative line, else those on that line); kUndefFun for an unknown function.
// Without a name: a negative line removes every breakpoint, any other is
// the index of the one to remove (kOutOfRangeArg when out of range).
[[nodiscard]] int RemoveBreakpoints(EngineContext* ctx, const char* name, int32_t length,
                                    int32_t line);
int32_t GetBreakpointCount(const EngineContext* ctx);
// The breakpoint at index `which` (null past the end).
const Breakpoint* GetBreakpoint(EngineContext* ctx, int32_t which);
// True when a breakpoint lies on `line` of `function`.
bool IsBreakpointAt(EngineContext* ctx, int32_t function, int32_t line);
// True when entering `function` stops: a breakpoint on its line 0 (or
// below), or the stop on entry.
bool StopsOnEntry(EngineContext* ctx, int32_t function);
// The same for a compiled block, whose first instruction is a line marker
// naming its function when it was compiled with line numbers.
bool BlockStopsOnEntry(EngineContext* ctx, const int16_t* block);
// Whether entering a frame must look at the two above at all.
inline bool EntryStopsPossible(const EngineContext* ctx) {
  return ctx->breakpointCount > 0 || ctx->stopOnEntryFunction != -1;
}
// The text of the current stop (which < 0: the current frame, or the one
// below it when the current frame was called from the host; kBadArg when that
// frame is not stopped) or of breakpoint `which` (kOutOfRangeArg past the
// end): the qualified name when the capacity exceeds 32, else the bare name,
// and with `withLine` ";" and the line. *line receives the line. The text is
// cut to the capacity with its NUL.
[[nodiscard]] int GetBreakpointText(EngineContext* ctx, int32_t which, bool withLine, char* buffer,
                                    int32_t capacity, int32_t* line);

void SetInterruptEntersDebugger(EngineContext* ctx, bool on);
bool GetInterruptEntersDebugger(const EngineContext* ctx);
// Off: no stop; on with a name: entering that user function stops (kUndefFun
// when unknown); on without one: entering any function stops.
[[nodiscard]] int SetStopOnFunctionEntry(EngineContext* ctx, bool on, const char* name,
                                         int32_t length, int32_t argument);

// The 32-byte name of `slot` of the current function's variables (frames
// without variables are walked back over; the base frame's names at the
// end of the walk), or null when the slot has none.
const char* GetFrameVariableNamePtr(const EngineContext* ctx, int32_t slot);
// The name of `slot` in the innermost frame that has variables or a line
// function; kIndexOutOfRange for a negative slot, no such frame, a slot beyond
// its variables or names kept on the data stack.
[[nodiscard]] int GetFrameVariableName(EngineContext* ctx, int32_t slot, const char** name,
                                       int32_t* length);
// Pushes a copy of that variable: kIndexOutOfRange as above, kUndefVar for an
// unset slot, kDataOverflowVar when its data do not fit.
[[nodiscard]] int PushFrameVariable(EngineContext* ctx, int32_t slot);

// The debugger commands: arguments on the value stack, text narrowed to
// bytes. nout below 0 means no output was asked for.
[[nodiscard]] int DebugStackCommand(EngineContext* ctx, int32_t nin, int32_t nout);
[[nodiscard]] int DebugStopHereCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugSetBreakpointCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugClearBreakpointCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugStatusCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugContinueCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugStepCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugQuitCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugTypeCommand(EngineContext* ctx, int32_t nin);
[[nodiscard]] int DebugStopOnEntryCommand(EngineContext* ctx, int32_t nin);

// The commands in the library form, for hosts that offer a debugger:
// dbstack, dbstop, dbclear, dbstatus, dbcont, dbstep, dbquit and dbtype.
int DebuggerFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// Selectors of DebuggerFunction.
enum DebugCommand : uintptr_t {
  kDebugStack = 1,
  kDebugStop,
  kDebugClear,
  kDebugStatus,
  kDebugContinue,
  kDebugStep,
  kDebugQuit,
  kDebugType,
};

inline constexpr LibraryFunctionRecord kDebuggerLibraryRecords[] = {
    FunctionRecordOf("dbstack", DebuggerFunction, 0, 1, 0, 1, kDebugStack),
    FunctionRecordOf("dbstop", DebuggerFunction, 1, 2, 0, 0, kDebugStop),
    FunctionRecordOf("dbclear", DebuggerFunction, 0, 2, 0, 0, kDebugClear),
    FunctionRecordOf("dbstatus", DebuggerFunction, 0, 1, 0, 0, kDebugStatus),
    FunctionRecordOf("dbcont", DebuggerFunction, 0, 0, 0, 0, kDebugContinue),
    FunctionRecordOf("dbstep", DebuggerFunction, 0, 1, 0, 0, kDebugStep),
    FunctionRecordOf("dbquit", DebuggerFunction, 0, 0, 0, 0, kDebugQuit),
    FunctionRecordOf("dbtype", DebuggerFunction, 0, 1, 0, 0, kDebugType),
};

}  // namespace qel
