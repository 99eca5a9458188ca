// What the host stores in an engine instance and reads back: callbacks and
// options, the display format, the error location and its text, and the
// queue of host calls the interpreter runs between two instructions, with
// the export of a function value and its arguments for such a call.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Callbacks and options.
void SetAbortCallback(EngineContext* ctx, AbortCallback callback, void* userData);
// The engine reads the clock state at `clockData` for task slices and the
// one `stateSize` bytes above it for the profiler.
void SetHostClock(EngineContext* ctx, HostClockCallback callback, void* clockData,
                  int32_t stateSize);
void SetContextGetter(EngineContext* ctx, ContextGetter getter, void* getterData);
void SetCompilerEventCallback(EngineContext* ctx, CompilerEventCallback callback,
                              uintptr_t userData);
void SetTaskSliceCallback(EngineContext* ctx, TaskSliceCallback callback, uintptr_t argument);
// The hosts' rhythm while code runs, in seconds: the busy notice shows
// first after kBusyNoticeDelay (a short run shows none), then every
// kBusyNoticeInterval, often enough for the busy time it shows. The
// shell's window takes its turns on the same rhythm (from the first notice
// on, a close of the window is seen within the interval), and the abort
// check stops code within the interval.
inline constexpr double kBusyNoticeDelay = 0.5;
inline constexpr double kBusyNoticeInterval = 0.1;
// How long an interruptible run goes on before it stops at a backward jump,
// in seconds of the host clock (kInterruptSliceSeconds after creation); 0
// or less stops it at the first backward jump that polls (see
// kAbortPollPasses). Short enough for the host's abort check and busy
// notice (every kBusyNoticeInterval), long enough that the host's turn
// between slices costs a run next to nothing.
inline constexpr double kInterruptSliceSeconds = 0.01;
static_assert(kInterruptSliceSeconds < kBusyNoticeInterval);
void SetInterruptSlice(EngineContext* ctx, double seconds);
// Line markers in compiled code; persistent declarations and the profiler
// need them.
void SetCompileLineNumbers(EngineContext* ctx, bool on);
// Level: above 1 the peephole optimiser runs, above 2 empty range loops
// collapse, above 3 constants fold. The switch drops statements that are
// only an assert call.
void SetCompilerOptimization(EngineContext* ctx, int32_t level, bool discardAssertions);
int32_t GetCompilerOptimization(const EngineContext* ctx);
bool GetDiscardAssertions(const EngineContext* ctx);
void SetPrivateFunctionAccess(EngineContext* ctx, bool on);
bool GetPrivateFunctionAccess(const EngineContext* ctx);
// 'l' library files, 'h' help files; null for other letters.
const char* GetLibraryFileSuffix(const EngineContext* ctx, char letter);
// Replaces the suffix of 'l' or 'h'; the text must outlive the instance.
void SetLibraryFileSuffix(EngineContext* ctx, char letter, const char* suffix);
// Both markers non-empty: each is kept cut to 7 characters; otherwise both
// become empty. The flag is kept either way.
void SetEmbeddedBlockMarkers(EngineContext* ctx, const char* startMarker, const char* endMarker,
                             bool flag);
// Stops profiling and keeps the counts gathered so far.
void PauseProfiling(EngineContext* ctx);

// Display format. Paging is stored as 0 when on and -1 when off.
void SetDisplayFormat(EngineContext* ctx, char style, int32_t precision, char imaginaryUnit,
                      bool loose, int32_t pageLength, bool paging);
// Every output may be null.
void GetDisplayFormat(const EngineContext* ctx, char* style, int32_t* precision,
                      char* imaginaryUnit, bool* loose, int32_t* pageLength, bool* paging);

// Error location. Sets the error code; the function and line come from the
// innermost frame that has line information (a frame entered from the host
// or the base frame ends the walk); a line > 0 replaces the frame's line.
void SetErrorLocation(EngineContext* ctx, int32_t code, int32_t line);
void ClearErrorState(EngineContext* ctx);
// Writes the qualified name of the error function into `buffer` ("(inline)"
// for inline code, empty for none), cut with its NUL inside `capacity`, and
// the error context name (at most 32 bytes, and at most nameLimit - 1, then
// NUL; empty unless it begins with a printable byte) into `nameBuffer`.
// Either buffer may be null. Returns the error line.
int32_t GetErrorLocationText(EngineContext* ctx, char* buffer, int32_t capacity, char* nameBuffer,
                             int32_t nameLimit);

// Pending host calls and extension call records.

// Handed to extension code, which passes it back by value from any call
// path to queue work for the interpreter.
struct ExtensionCallRecord {
  ContextGetter contextGetter;
  bool (*queueCallback)(ExtensionCallRecord record, PendingHandler handler, uintptr_t argument);
  bool (*queueEvent)(ExtensionCallRecord record, uintptr_t argument);
  // The getter data when a getter is set, else the context itself.
  void* context;
};

// Queues {handler, argument}; false (nothing queued) when 16 entries wait.
bool QueueHostCallback(ExtensionCallRecord record, PendingHandler handler, uintptr_t argument);
// Queues a saved call: the argument is the address of an exported call
// buffer. False when the queue is full.
bool QueueHostEvent(ExtensionCallRecord record, uintptr_t argument);
void GetExtensionCallRecord(EngineContext* ctx, ExtensionCallRecord* record);

// Bytes to reserve for exporting the function value at `depth` with the top
// n values: 32 per saved cell, a generous bound the host adds 16 to. kBadArg
// for a depth or count outside the stack, kObjTooLarge when the size passes
// 2^31 - 1, else the errors of measuring a value.
[[nodiscard]] int GetExportedArgsSize(EngineContext* ctx, int32_t depth, int32_t n, int32_t* size);
// Fills the record and writes the call buffer: n as a double in the first
// cell, the saved function value, then the values at depths n - 1 down to 0
// as saved values. The values stay on the stack. The buffer must hold what
// GetExportedArgsSize asked for. kBadArg as above; the first failing save
// code.
[[nodiscard]] int ExportArgsForExtension(EngineContext* ctx, int32_t depth, int32_t n,
                                         ExtensionCallRecord* record, Cell* buffer);

}  // namespace qel
