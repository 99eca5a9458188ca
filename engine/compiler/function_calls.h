// Calls by name and by function value, prepared for the interpreter and
// never run here: entering a user function (compiled on demand), stub
// frames for library and core built-ins called by name, the three kinds of
// function values (reference, inline function, handle), continuation calls
// for library built-ins, and the built-ins deal, feval, builtin, str2fun,
// fun2str, nargin and nargout.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Opens the frame of user function `record` for the top `nin` values (its
// code compiled first when it has none) and moves the code position to its
// first instruction; the caller's position is the current one when
// `saveCaller` is set. A sandboxed block marks its frame sandboxed, a
// trusted one clears the mark. kUndefFun for a record that is not a user
// function; errors of compiling and of frame entry (the code segment is
// then 0).
[[nodiscard]] int EnterUserFunction(EngineContext* ctx, int32_t record, int32_t nin, int32_t nout,
                                    int32_t methodClass, bool saveCaller);

// The call of the callByFunctionId instruction: the record's name resolved
// in the current frame's scope (a method of an object argument first), the
// record itself when the name reaches no other function; the caller's
// position is saved.
[[nodiscard]] int CallUserFunctionRecord(EngineContext* ctx, int32_t record, int32_t nin,
                                         int32_t nout);

// Prepares the call of `name` from `library` with the top `nin` values and
// `nout` outputs (-1 unspecified): a user function's frame, or a frame
// running a stub of code that calls the library or core built-in. 0 with
// the frame open and the code position at its first instruction.
// kUndefFunOrVar with `userFunctionsOnly` for a name that is no user function;
// kTooManyArgout when more outputs are asked than a built-in gives; the errors
// of ResolveFunction and of entering the frame; kStackOverflow, kDataOverflow.
[[nodiscard]] int PrepareFunctionCall(EngineContext* ctx, const char* name, int32_t library,
                                      int32_t nin, int32_t nout, bool userFunctionsOnly,
                                      bool builtinsOnly, bool saveCallerPosition);

// Function handles are lists whose last element is a token naming the
// function; the elements before it go in front of the call's arguments.
// Replaces the handle at `depth` by those elements and gives the name
// (33-byte buffer, NUL-terminated), its symbol (may be null) and the
// number of elements it left (may be null). kIllegal when the handle
// holds no name token, kInvalidKey; kStackOverflow.
[[nodiscard]] int GetFunctionHandleName(EngineContext* ctx, int32_t depth, char* name,
                                        int32_t* symbol, int32_t* stored);

// Calls the function value lying below the top c - 1 values with them as
// inputs: an inline function, a handle, a reference or a name (only names
// of built-ins with `builtinsOnly`). kTooFewArgin for c below 1, kWrongTypeRetry
// for another value, kNullName for an empty name, kFunNotFound
// for a name longer than 32 characters, the errors of the call.
[[nodiscard]] int CallStackedFunction(EngineContext* ctx, bool builtinsOnly, int32_t library,
                                      int32_t c, int32_t nout, bool saveCallerPosition);

// For library built-ins: calls the function argument at `depth` with the
// top `nin` values as inputs and `nout` outputs; when the callee's frame is
// left the calling built-in is entered again with nargin = -(results + 1).
// The argument stays where it is. kHalted when the host asks to stop,
// kFunNotFound for a name longer than 32 characters, kNullName for an
// empty one, kWrongType for a value that is no function, the errors of
// the call. In a re-entry, a call that cannot be set up for want of room
// is the one that runs again once the block has grown (ResumeCallSetUp):
// the re-entry has taken in the results it got by then.
[[nodiscard]] int CallFunctionArg(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                                  bool continuation);
// Sets up again the call a re-entry could not set up for want of room
// (EngineContext::reentryResults below 0): the library instruction that
// runs again after the block grew calls it in place of the function.
[[nodiscard]] int ResumeCallSetUp(EngineContext* ctx);
// CallFunctionArg for the inline function at `depth`, run in the scope of
// `library` instead of the caller's. kWrongType for another value.
[[nodiscard]] int CallInlineFunctionArg(EngineContext* ctx, int32_t depth, int32_t nin,
                                        int32_t nout, int32_t library);

// FunctionRefBlock: u16 name length n, u16 library index, the name and a
// NUL (n + 5 bytes, class 2). A reference made by sandboxed code has one
// more byte after the NUL, kFunctionRefSandboxed (n + 6 bytes): its calls
// run sandboxed whoever makes them, as those of an inline function made
// there do. Other references have a zero there or end at the NUL, so
// blocks written before the mark existed read as unmarked.
inline constexpr uint8_t kFunctionRefSandboxed = 1;
[[nodiscard]] int PushFunctionRef(EngineContext* ctx, const char* name, int32_t length,
                                  int32_t library);
// Pushes a FunctionRefBlock for a name of `length` bytes with its length,
// library, NUL and, in a sandboxed frame, the mark; *name receives where
// the caller writes the name's bytes. kObjTooLarge above 65,535 bytes;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushFunctionRefBlock(EngineContext* ctx, int32_t length, int32_t library,
                                       uint8_t** name);
// Whether the FunctionRefBlock of `cells` cells at `data` carries the mark.
bool IsSandboxedFunctionRef(const uint8_t* data, int32_t cells);
// The name inside a FunctionRefBlock's data.
void GetFunctionRefName(const uint8_t* data, const char** name, int32_t* length);
// Replaces the text at `depth` by a reference to the function it names,
// resolved from `library` when called. kWrongType for a value that is not
// text, kBadArg for a character above 255; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushFunctionRefFromName(EngineContext* ctx, int32_t depth, int32_t library);

// Core built-ins, called by the interpreter with the operand counts.
[[nodiscard]] int DealHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// Selector 0 feval, 1 builtin.
[[nodiscard]] int FevalHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
[[nodiscard]] int Str2funHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
[[nodiscard]] int Fun2strHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// Selector 0 nargin, 1 nargout: of the running function, or with one input
// the declared count of that function.
[[nodiscard]] int ArgCountHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kFunctionCallHandlerRows[] = {
    {kOpNargin, ArgCountHandler, 0},   // nargin
    {kOpNargout, ArgCountHandler, 1},  // nargout
    {kOpDeal, DealHandler, 0},         // deal
    {kOpFeval, FevalHandler, 0},       // feval
    {kOpBuiltin, FevalHandler, 1},     // builtin
    {kOpStr2fun, Str2funHandler, 0},   // str2fun
    {kOpFun2str, Fun2strHandler, 0},   // fun2str
};

}  // namespace qel
