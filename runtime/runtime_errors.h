// The runtime's result codes (10000-10060 errors, 10200-10203 results that
// are not errors), its error table and the text of any code.
#pragma once

#include <cstdint>

#include "engine/interp/error_table.h"

namespace qel {

struct RuntimeHeader;

// One constant per row of the error table (names after the identifiers).
inline constexpr int kErrExhaustedRsrc = 10000;
inline constexpr int kErrPlotOverflow = 10001;
inline constexpr int kErrTooSmallNameBuf = 10002;
inline constexpr int kErrNoMoreNameSlot = 10003;
inline constexpr int kErrNotEnoughMemForZV = 10004;
inline constexpr int kErrTooSmallUndoBuf = 10005;
inline constexpr int kErrNotEnoughMemForZVFile = 10006;
inline constexpr int kErrCircularMakeDep = 10007;
inline constexpr int kErrTooManyVarInUndoBuf = 10008;
inline constexpr int kErrVarTooLargeForUndo = 10009;
inline constexpr int kErrVarNotFound = 10010;
inline constexpr int kErrVarDuplicate = 10011;
inline constexpr int kErrUndefElement = 10041;
inline constexpr int kErrNonexistentInstance = 10042;
inline constexpr int kErrCannotCreateFigure = 10043;
inline constexpr int kErrInvalidFigureId = 10044;
inline constexpr int kErrNonexistentUndoSet = 10045;
inline constexpr int kErrZVSrcNotAvailable = 10058;
inline constexpr int kErrCannotUndo = 10059;
inline constexpr int kErrCannotRedo = 10060;

// Results that are not errors.
inline constexpr int kResultNothingDone = 10200;   // no handler took the event
inline constexpr int kResultRepaint = 10201;       // done; repaint the figures
inline constexpr int kResultLanguageChanged = 10202;
inline constexpr int kResultEventDropped = 10203;  // too soon after the previous event

// Engine codes the runtime returns itself.
inline constexpr int kErrInit = 600;
inline constexpr int kErrNotSupported = 1000;

// The table, ended by a record with code 0 and no texts; 10007 stands
// before 10005.
const ErrorRecord* RuntimeErrorTable();
inline constexpr int kRuntimeErrorRecordCount = 61;

// The text of any code, in a buffer of 256 bytes of the calling thread that
// the next call overwrites. With a runtime, a code of 10000 or more gets
// " (line n)" when the engine knows the line of the last error.
const char* GetRuntimeErrorMessage(RuntimeHeader* rt, int32_t code);
// The line of the last error (0 or less unknown), with the qualified
// function name and the context name.
int32_t GetRuntimeErrorLocation(RuntimeHeader* rt, char* name, int32_t nameCapacity,
                                char* context, int32_t contextCapacity);

}  // namespace qel
