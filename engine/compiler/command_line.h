// Texts compiled at run time into code blocks on the data stack: the host's
// command line, eval, strings compiled in the caller's scope for str2obj
// and dialogs, and expressions kept as inline-function values. None of
// these runs the interpreter.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Prepares one command line (negative length: NUL-terminated): functions it
// defines are compiled into the library "_cli" (replacing earlier
// definitions of the same names), its use directives make the base library
// use those libraries, and its statements are compiled in the scope "_cli"
// over the base frame's variables; with `ans` bare expressions store into
// "ans". kSuspended when the code is ready for the host to run; an error code
// after the error was reported on the error stream (the engine is then back
// at base level).
[[nodiscard]] int PrepareCommandLine(EngineContext* ctx, const char* text, int32_t length,
                                     bool ans);

// Compiles the text in the scope of the nearest frame with variables (which
// it can read, not create) and enters a code-block frame for it; *values
// receives the number of values the text produces, each statement one. The
// caller saves the code position first and restores it after the run. 0;
// kStackOverflow; compile errors (the frame is then left).
[[nodiscard]] int CompileStringInCallerScope(EngineContext* ctx, const char* text, int32_t length,
                                             int32_t* values);

// Leaves the code-block frame of CompileStringInCallerScope without results.
[[nodiscard]] int LeaveStringFrame(EngineContext* ctx);

// True when every instruction from the code position to the first
// leaveFrame may run nested inside a run in progress (literals, array
// construction, arithmetic, class conversions, inline functions, and the
// library functions of "!" sections that stand for such built-ins); then
// the nesting byte is set so that RunBytecode accepts the nested run.
bool IsSafeExpressionCode(EngineContext* ctx);

// Compiles an expression into an InlineFunctionBlock (no inputs, no names,
// an empty source text) pushed on the stack. `firstLine` is the line the
// text starts on in its file (an application's handler text), which errors
// of the compile and of the run name. 0; kStackOverflow, kDataOverflow;
// compile errors (a reserved value is then left on the stack).
[[nodiscard]] int CompileExpressionToStack(EngineContext* ctx, const char* text, int32_t length,
                                           int32_t library, int32_t nout, int32_t firstLine = 1);

// eval(text): compiles the text in the calling frame's scope and enters it;
// the interpreter runs it next. kWrongTypeRetry for a non-text argument;
// kDataOverflow; compile errors.
[[nodiscard]] int EvalHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kEvalHandlerRows[] = {
    {kOpEval, EvalHandler, 0},  // eval
};

}  // namespace qel
