// The per-line profiler: one time accumulator per source line of the
// profiled function, charged by the interpreter at line markers, returns
// and errors from the host clock's processor time, and the report that
// lists every line with its time, share and source text.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Lines assumed when the profiled function's source cannot be read.
inline constexpr int32_t kFallbackProfileLines = 200;
// Longest function name profile accepts ("class::name" included), in bytes.
inline constexpr int32_t kMaxProfiledNameBytes = 99;
// The report's format when none is given: line, time, share, source.
inline constexpr char16_t kDefaultProfileFormat[] = u"%4l%9.3t%6.1p%% %s\n";
static_assert(sizeof kDefaultProfileFormat / sizeof kDefaultProfileFormat[0] == 20);

// Profiles user function `name` (NUL-terminated) seen from `library`. kInit
// without a host clock or without line numbers in compiled code; kUndefFun for
// an unknown function; kVarOverflow when the accumulators do not fit. A
// function profiled before gives its accumulators back first.
[[nodiscard]] int StartProfiling(EngineContext* ctx, const char* name, int32_t library);
// The first line and the number of lines of a function's source, up to the
// blank and comment lines before the next definition in the same text.
[[nodiscard]] int CountFunctionSourceLines(EngineContext* ctx, int32_t function, int32_t* firstLine,
                                           int32_t* count);
// Ends profiling and gives the accumulators back.
void StopProfiling(EngineContext* ctx);
// Writes the report to descriptor 1 (`format` null or empty: the default);
// lines whose share is at most `threshold` percent show blanks for it.
[[nodiscard]] int PrintProfileReport(EngineContext* ctx, const uint16_t* format,
                                     int32_t formatLength, double threshold);

// True while accumulators exist: the interpreter then calls the two below.
inline bool IsProfiling(const EngineContext* ctx) { return ctx->profile.accumulatorBlock > 0; }
// A line marker of `function` set `line`: the time since the previous
// charge goes to the line that was current.
void ProfileLineMarker(EngineContext* ctx, int32_t function, int32_t line);
// A frame is entered for a compiled block: when it is the profiled
// function's, no line of it is current until its first line marker.
void ProfileFunctionEntered(EngineContext* ctx, const int16_t* block);
// The profiled function returns or an error leaves it: its current line is
// charged and none is current any more.
void ProfileCloseLine(EngineContext* ctx, int32_t function);

// The profile built-in: profile FUNCTION, profile('function', name),
// profile on/off/reset/done, profile report [format].
[[nodiscard]] int ProfileBuiltin(EngineContext* ctx, int32_t nin, int32_t nout);
int ProfileFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

inline constexpr LibraryFunctionRecord kProfilerLibraryRecords[] = {
    FunctionRecordOf("profile", ProfileFunction, 0, 2, 0, 1),
};

}  // namespace qel
