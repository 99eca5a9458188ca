// QEL code run outside handlers in the context of the current instance:
// command lines typed at a console, text evaluated for the host, the rest
// of a suspended run, and the line a waiting console read takes. Plot
// commands draw into the current instance's list at the command-line
// subplot; built-ins that ask for a redraw or an init only set flag bits,
// acted on when the code has finished.
#pragma once

#include <cstdint>

namespace qel {

struct EngineContext;
struct RuntimeHeader;

// Receives the display of an evaluated value: kind 1, the text and its
// length in bytes; its result becomes EvaluateToText's.
using EvaluateTextCallback = int (*)(EngineContext* engine, int32_t kind, const char* text,
                                     int32_t length, void* data);

// The library call context becomes the command line's for currentInstance,
// whose list is continued at the command-line subplot (kept within the grid:
// outside it, the grid's last subplot). 0, or kErrNonexistentInstance without
// current instance.
[[nodiscard]] int BeginCommandLineContext(RuntimeHeader** handle);

// Runs the init handlers and the redraws that instances ask for (flag bits
// 8 and 2), in record order, after committing the list being written. 0 or
// the first error other than kResultRepaint. May move the block.
[[nodiscard]] int RunPendingInitAndRedraw(RuntimeHeader** handle);

// Runs prepared code (code kSuspended) to its end, closes the drawing, then
// redraws what asked for it (results 0, kReexecute, kDebugging) or unwinds
// the frames to the debugger's stop (any other result). An overflow result
// grows the memory for the next command, which is not repeated. May move the
// block.
[[nodiscard]] int FinishCommandLineRun(RuntimeHeader** handle, int code);

// Runs one command line (length below 0: NUL-terminated). While a console
// read waits, the text is that read's line instead and is not compiled; it
// must stay valid until this call returns. May move the block.
[[nodiscard]] int ExecuteCommandLine(RuntimeHeader** handle, const char* text, int32_t length);

// Evaluates the text in the scope of the running code and hands the display
// of its one value to the callback. kTooManyArgout for more than one value;
// kErrNonexistentInstance without current instance. May move the block.
[[nodiscard]] int EvaluateToText(RuntimeHeader** handle, const char* text, int32_t length,
                                 EvaluateTextCallback callback, void* data);

// One uninterruptible run of the interpreter, letting suspended engine
// tasks go on.
[[nodiscard]] int ContinueEngineRun(RuntimeHeader* rt);
// Whether ContinueEngineRun has work: queued host requests, a suspended
// run or engine tasks. A host gives the engine its turns only while this
// holds (and after every call that may have left work).
bool HasEngineWorkWaiting(RuntimeHeader* rt);
// Whether application code is running: a handler, an instance's plain code
// or a run of the interpreter (a host polled for an abort between two
// slices of a run, or asked while a dialog of the code is up, hears true).
bool IsRunningCode(RuntimeHeader* rt);

// "D> " in the debugger, else "> ", on descriptor 3; nothing while a
// console read waits for its line.
void ShowCommandPrompt(RuntimeHeader* rt);
bool IsDebugging(RuntimeHeader* rt);

}  // namespace qel
