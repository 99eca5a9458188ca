// The runtime's result codes (10000-10062 errors, 10200-10203 results that
// are not errors), its error table and the text of any code.
#pragma once

#include <cstdint>

#include "engine/interp/error_table.h"
#include "engine/value/engine_context.h"

namespace qel {

struct RuntimeHeader;

// Whether `code` is one of the runtime's (an error or a result of the table
// below) rather than the engine's.
inline constexpr bool IsRuntimeCode(int32_t code) { return code >= kFirstHostErrorCode; }

// One constant per row of the error table (names after the identifiers).
inline constexpr int kErrExhaustedRsrc = kFirstHostErrorCode;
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
// Application-file reading.
inline constexpr int kErrUnexpectedStdVar = 10012;
inline constexpr int kErrSyntaxError = 10013;
inline constexpr int kErrUnknownKeyword = 10014;
inline constexpr int kErrUnknownUIOption = 10015;
inline constexpr int kErrUnexpectedChar = 10016;
inline constexpr int kErrEmptyString = 10017;
inline constexpr int kErrBlockExpected = 10018;
inline constexpr int kErrUnterminatedBlock = 10019;
inline constexpr int kErrStringExpected = 10020;
inline constexpr int kErrCharExpected = 10021;
inline constexpr int kErrUnterminatedString = 10022;
inline constexpr int kErrBadVarDecl = 10023;
inline constexpr int kErrBadDef = 10024;
inline constexpr int kErrBadFunDef = 10025;
inline constexpr int kErrMissingFunDecl = 10026;
inline constexpr int kErrBadUse = 10027;
inline constexpr int kErrUnterminatedOutArgs = 10028;
inline constexpr int kErrUnterminatedInArgs = 10029;
inline constexpr int kErrUnexpectedCharOutArgs = 10030;
inline constexpr int kErrUnbalancedParOutArgs = 10031;
inline constexpr int kErrUnexpectedCharInArgs = 10032;
inline constexpr int kErrMissingEqualInFunDecl = 10033;
inline constexpr int kErrBadFunName = 10034;
inline constexpr int kErrVarNameAsFunName = 10035;
inline constexpr int kErrUnexpectedCharAfterFunDecl = 10036;
inline constexpr int kErrMissingListOfVar = 10037;
inline constexpr int kErrUnterminatedListOfVar = 10038;
inline constexpr int kErrUnexpectedCharInListOfVar = 10039;
inline constexpr int kErrBadFunBlock = 10040;
inline constexpr int kErrInvalidMultipleDecl = 10046;
inline constexpr int kErrInvalidDeclHere = 10047;
inline constexpr int kErrMenuendMismatch = 10048;
inline constexpr int kErrSubmenuendMismatch = 10049;
inline constexpr int kErrNestedMenu = 10050;
inline constexpr int kErrNestedSubmenu = 10051;
inline constexpr int kErrMissingEndmenu = 10052;
inline constexpr int kErrMissingEndsubmenu = 10053;
inline constexpr int kErrMenuOutsideBeginmenu = 10054;
inline constexpr int kErrExtAfterFunctions = 10055;
inline constexpr int kErrNotZVD = 10056;
inline constexpr int kErrCannotOpenLib = 10057;
inline constexpr int kErrUndefElement = 10041;
inline constexpr int kErrNonexistentInstance = 10042;
inline constexpr int kErrCannotCreateFigure = 10043;
inline constexpr int kErrInvalidFigureId = 10044;
inline constexpr int kErrNonexistentUndoSet = 10045;
inline constexpr int kErrZVSrcNotAvailable = 10058;
inline constexpr int kErrCannotUndo = 10059;
inline constexpr int kErrCannotRedo = 10060;
// An application text without a single declaration (empty, or comments).
inline constexpr int kErrNothingDeclared = 10061;
// A handler's output given as an element or field (A(end + 1), S.f): the
// runtime stores whole variables only.
inline constexpr int kErrIndexedOutput = 10062;

// Results that are not errors.
inline constexpr int kResultNothingDone = 10200;   // no handler took the event
inline constexpr int kResultRepaint = 10201;       // done; repaint the figures
inline constexpr int kResultLanguageChanged = 10202;  // done; the current language changed
inline constexpr int kResultEventDropped = 10203;  // too soon after the previous event

// Engine codes the runtime returns itself.
inline constexpr int kErrInit = 600;
inline constexpr int kErrNotSupported = 1000;

// The table, ended by a record with code 0 and no texts; kErrCircularMakeDep
// stands before kErrTooSmallUndoBuf.
const ErrorRecord* RuntimeErrorTable();
inline constexpr int kRuntimeErrorRecordCount = 63;

// The text of any code, in a buffer of 512 bytes of the calling thread that
// the next call overwrites. With a runtime, a runtime code (IsRuntimeCode) gets
// " (line n)" when the engine knows the line of the last error, and a
// failure of memory at the block's maximum says so and how to raise it.
const char* GetRuntimeErrorMessage(RuntimeHeader* rt, int32_t code);

// Room for the note of a failure at the block's maximum and the host's
// advice on raising it, which may name a settings file by its path (up to
// 4096 bytes).
inline constexpr int32_t kMemoryMaximumTextBytes = 4096 + 256;
// What the failure `code` adds when it is one of memory (a code after
// which the block grows and the call is made again) and the block is at
// its maximum: the note (FormatMemoryMaximumNote; a `sentence` starts with
// a capital) with the host's advice after it, "the memory is at its
// maximum, 128.0 MB. ADVICE", NUL-terminated in `out`; its length, 0 (an
// empty text) otherwise. An advice beyond the room is cut, "..." marking
// the cut.
int32_t FormatMemoryMaximumText(const RuntimeHeader* rt, int32_t code, bool sentence, char* out,
                                int32_t capacity);
// The line of the last error (0 or less unknown), with the qualified
// function name and the context name.
int32_t GetRuntimeErrorLocation(RuntimeHeader* rt, char* name, int32_t nameCapacity,
                                char* context, int32_t contextCapacity);

}  // namespace qel
