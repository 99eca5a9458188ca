// The instance built-ins (zvcall, zvcurrentinstance, zvinstances,
// zvinstancetitle) and the host's operations on an instance's public
// handlers and application variables.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct RuntimeHeader;
struct ValueStore;

// Application variables have ids above the standard ones (100 to 105).
inline constexpr int32_t kLastStandardVariable = 105;

// The first public handler of the instance (current language) named exactly
// `name`: the position of its record and of its descriptor, both in words
// from the instance's header record (either may be null). kErrUndefElement
// none, kErrNonexistentInstance without header record.
[[nodiscard]] int FindPublicHandler(RuntimeHeader* rt, int32_t instance, const char* name,
                                    int32_t length, int32_t* descriptor, int32_t* record = nullptr);
// Calls the public handler from the host with the top n values as extra
// arguments; a negative *outputs is first set to the function's outputs
// beyond the handler's own. Runs until the call returns, leaving *outputs
// results. May move the block: re-read pointers.
[[nodiscard]] int CallPublicHandler(RuntimeHeader** handle, int32_t instance, const char* name,
                                    int32_t n, int32_t* outputs);

// The n-th application variable (0-based, in slot order; with skip the
// nondumpable ones are not counted): kErrVarNotFound none,
// kErrNonexistentInstance without owner.
[[nodiscard]] int FindInstanceVariable(ValueStore* store, int32_t instance, int32_t n, bool skip,
                                       int32_t* id);
[[nodiscard]] int GetInstanceVariableName(RuntimeHeader* rt, int32_t instance, int32_t n,
                                          const char** name);
// -1 when no application variable has the name (or on any error).
int32_t FindInstanceVariableIndex(RuntimeHeader* rt, int32_t instance, const char* name,
                                  int32_t length);
[[nodiscard]] int PushInstanceVariable(RuntimeHeader* rt, int32_t instance, int32_t n);
// Stores and pops the top value; the make results computed from the
// variable are discarded.
[[nodiscard]] int SetInstanceVariable(RuntimeHeader* rt, int32_t instance, int32_t n);
[[nodiscard]] int PushInstanceUndoLevel(RuntimeHeader** handle, int32_t instance);
// Runs every make handler due, then folds the level below the newest into
// it, so that their changes need no undo step of their own. May move the
// block.
[[nodiscard]] int RunMakeHandlersWithoutUndo(RuntimeHeader** handle, int32_t instance);
void MarkInstanceForRedraw(RuntimeHeader* rt, int32_t instance);
// The innermost frame's variables, for a debugger view.
[[nodiscard]] int GetRuntimeFrameVariableName(RuntimeHeader* rt, int32_t slot, const char** name,
                                              int32_t* length);
[[nodiscard]] int PushRuntimeFrameVariable(RuntimeHeader* rt, int32_t slot);
EngineContext* GetRuntimeEngine(RuntimeHeader* rt);

// zvcall(id, name, args...): the public handler `name` of instance id, its
// inputs from the instance's variables, its outputs stored back; the
// function's further outputs are the results.
[[nodiscard]] int ZvcallBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                uintptr_t context);
[[nodiscard]] int ZvcurrentinstanceBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                           uintptr_t context);
[[nodiscard]] int ZvinstancesBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);
[[nodiscard]] int ZvinstancetitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                         uintptr_t context);

}  // namespace qel
