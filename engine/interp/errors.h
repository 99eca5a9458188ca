// Turning result codes into words: finding error records through the
// "+errmsgtable" hooks, raising errors with details filled into templates,
// the pending and last error messages, the texts shown to the user with
// their location, error identifiers, reporting and the traceback.
#pragma once

#include <cstdint>

#include "engine/interp/error_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/variable_memory.h"

namespace qel {

// ErrorMessageBlock: a variable-memory block holding the code as a double in
// its first cell, the message's byte count as a double in the second and the
// 8-bit message, followed by a NUL, from the third. The count keeps a message
// whole that holds NUL characters of its own.
inline constexpr int32_t kErrorBlockLengthCell = 1;
inline constexpr int32_t kErrorBlockTextCell = 2;

// Size of the buffer the interpreter and ReportError build texts in.
inline constexpr int32_t kErrorTextBufferSize = 124;

// The plain record of `code`, or with `templateRecord` its template (the
// plain record when the table holding the code has no template); null when
// no table has the code.
const ErrorRecord* FindErrorRecord(EngineContext* ctx, int32_t code, bool templateRecord);
// The message of the first record of `code` in one table; null when none.
const char* FindErrorMessage(const ErrorRecord* records, int32_t code);

// RaiseError's variableSlot for a variable that is no slot of the frame
// (an application's variable that a handler's text reads by name): %v
// names the identifier `text` begins with.
inline constexpr int32_t kVariableNamedByText = -2;

// In the text of a %t detail, the mark where a long list begins (the
// options a built-in accepts, say): the message's location goes there, so
// that the place comes before the list; the mark itself is not shown. A
// text without it gets the location at the message's end.
inline constexpr char kErrorListMark = '\x1e';

// Builds the message of `code` from its template and the details, stores it
// as the pending error with its location and returns the code, so callers
// return RaiseError(...) directly. Details not given: variableSlot -1 (else
// a slot of the current frame, or kVariableNamedByText, named by %v),
// functionSymbol 0 (else a symbol id, %f), number -1 (an index, count or
// character code; with a text, the text's length for %S), text null (%n,
// %s, %S).
// RaiseError's number for a %z detail: the cells a request needed, at
// most what a number holds.
inline int32_t NeedOfMessage(int64_t cells) {
  return cells > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cells);
}

// The name of a variable slot of the frame whose variables the running
// code uses (not NUL-terminated); false when it has none.
bool FrameSlotName(EngineContext* ctx, int32_t slot, const char** name, int32_t* length);

[[nodiscard]] int RaiseError(EngineContext* ctx, int32_t code, int32_t variableSlot = -1,
                             int32_t functionSymbol = 0, int32_t number = -1,
                             const char* text = nullptr);

// As RaiseError, for the compiler and the source loaders: the message is
// located at the source being read (the function being compiled, or the
// library being loaded, and the statement's line, which they keep in the
// context's error function and line) rather than at the running code.
[[nodiscard]] int RaiseErrorInSource(EngineContext* ctx, int32_t code, int32_t number = -1,
                                     const char* text = nullptr);

// Raises an error given by identifier and message (negative lengths: up to
// the NUL). "QEL:" + a table identifier gives that code; any other
// identifier is interned and its (negative) symbol id is the code; without
// one the code is kUser. A non-empty message is stored with its location.
// Returns the code, or the interning failure (kNameTooLong,
// kSymbTableTooLarge, kCodeOverflow).
[[nodiscard]] int RaiseErrorById(EngineContext* ctx, const char* identifier,
                                 int32_t identifierLength, const char* message,
                                 int32_t messageLength);

// The code of "QEL:" + a table identifier; 0 for any other text.
int32_t ErrorCodeFromId(EngineContext* ctx, const char* text, int32_t length);

// Replaces the pending error by `text` (null: the code's plain message) and
// sets the error code and location. With `withLocation` the text gets the
// suffix " (function;line)" when the line is above 1. When variable memory
// is full nothing is stored (false); the code still travels up to the
// caller, which may ask for growth instead (MessageOrGrowth).
bool StorePendingError(EngineContext* ctx, int32_t code, const char* text, int32_t length,
                       bool withLocation);
// The code an error raised now travels up with: `code`, or, when its
// message found no room (stored false) and the running instruction can run
// again once the host has grown the block, kVarOverflow, so that it is
// raised again with its whole message rather than the code's plain one.
// RaiseError and its kin return it.
[[nodiscard]] int MessageOrGrowth(EngineContext* ctx, int code, bool stored);
// Stores the plain message of `code` as the pending error, located like
// RaiseErrorInSource.
void StorePendingErrorInSource(EngineContext* ctx, int32_t code);
// Sets the host's last error and error code aside while a sandbox runs: the
// sandbox sees none, and the errors it catches stay its own. They come back
// when the sandbox's frame (the current one) is left: frame removal calls
// RestoreHostErrorAfterSandbox, which does nothing until then. When the
// frame is removed by `unwinding` (an error or a reset), the sandbox's last
// error, the one that ended it, becomes the host's.
void StashHostErrorForSandbox(EngineContext* ctx);
void RestoreHostErrorAfterSandbox(EngineContext* ctx, bool unwinding);

// Frees the last error and makes the pending error (if any) the last one.
void CommitPendingError(EngineContext* ctx);
// Frees the pending error, which no report will show: its failure was
// taken for success (a function whose source is missing fails when it is
// called, with its own message then), so that a later failure reported
// without a message of its own does not show this one.
void DiscardPendingError(EngineContext* ctx);

// The code stored in the last error block, or the current error code.
int32_t LastErrorCode(EngineContext* ctx);

// The text of an error for display, NUL-terminated in `buffer`; `length`
// receives its length (may be null). With `fresh` a pending error of a
// positive code is committed and shown; otherwise the stored last error, or
// the table message with location and context name.
void GetErrorText(EngineContext* ctx, int32_t code, bool fresh, char* buffer, int32_t capacity,
                  int32_t* length);

// Writes the text of an error and a newline on descriptor 2; with `store`
// the text becomes the last error first.
void ReportError(EngineContext* ctx, int32_t code, bool store);

// A host call run between two instructions failed with `code`: the code
// becomes the last error, with its message, and is reported on descriptor 2.
// Nothing for 0 and the interpreter's control results (kSuspended to
// kDebugging).
void ReportFailedPendingCall(EngineContext* ctx, int32_t code);

// Copies at most 67 bytes of the name (negative length: up to its NUL) and
// a NUL; a null name clears it.
void SetErrorContextName(EngineContext* ctx, const char* name, int32_t length);

// Pushes the identifier of a code as a char row: "QEL:" + the table
// identifier, the user's identifier for a negative code, else empty.
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushErrorIdentifier(EngineContext* ctx, int32_t code);

// What lasterr, lasterror and a catch variable receive.
enum class ErrorInfoKind : int32_t {
  kText = 0,       // the message, with count 2 also the identifier below it
  kStructure = 1,  // ErrorInfoStruct: fields "message" then "identifier"
};
// Pushes the error information of the current error. On failure
// (kStackOverflow, kDataOverflow or the symbol pool's kCodeOverflow,
// kSymbTableTooLarge) the stack is as before.
[[nodiscard]] int PushLastErrorInfo(EngineContext* ctx, int32_t count, ErrorInfoKind kind);

// Reports an error nobody caught and the chain of calls that led to it on
// descriptor 2: "-> " lines naming each caller and its line, with runs of
// identical frames written as "N recursive calls".
void PrintTraceback(EngineContext* ctx, int32_t code);
// The report of an error nobody caught in the current engine task: "Task",
// the task's id and, in parentheses, the function it was started with
// ("(inline)" for inline code), then ": " and what PrintTraceback writes.
void PrintTaskTraceback(EngineContext* ctx, int32_t code);

// Clears what a failure leaves for its report: the error location, the
// context name and an error block not yet committed.
inline void ClearInstructionErrorState(EngineContext* ctx) {
  if (ctx->pendingErrorBlock > 0) [[unlikely]] {
    FreeVariableBlock(ctx, ctx->pendingErrorBlock);
    ctx->pendingErrorBlock = -1;
  }
  ctx->errorFunction = -1;
  ctx->errorLine = -1;
  ctx->errorContextName[0] = '\0';
}

}  // namespace qel
