// The sandbox built-ins of the "@QEL" section: sandbox runs a text of QEL
// code in a sandboxed code-block frame, sandboxtrust lets sandboxed code
// call a user function with full rights. The rules of the sandbox itself
// belong to the interpreter; the stream built-ins add theirs
// (text/sandbox_descriptors.h).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// s = sandbox(code [, variables]): compiles the code text into a frame of
// its own, whose variables start as the fields of the structure `variables`,
// marks the frame sandboxed and returns; the interpreter then runs it. With
// one output the frame ends by giving the structure of its variables.
// kWrongTypeRetry for a code that is not text or variables that are not a
// structure, kDataOverflow when the text does not fit the free data space
// while it is compiled, the compiler's errors.
[[nodiscard]] int SandboxFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t selector);

// sandboxtrust(f): f a function name (resolved in the caller's library) or a
// function reference; the function (compiled now if it is not yet) runs
// unsandboxed even when sandboxed code calls it. kUndefFun for a name
// that is no user function, kWrongTypeRetry for other values, the compiler's
// errors.
[[nodiscard]] int SandboxTrustFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                       uintptr_t selector);

// Library functions of the "@QEL" section (not callable from sandboxed code).
inline constexpr LibraryFunctionRecord kSandboxLibraryRecords[] = {
    FunctionRecordOf("sandbox", SandboxFunction, 1, 2, 0, 1),
    FunctionRecordOf("sandboxtrust", SandboxTrustFunction, 1, 1, 0, 0),
};

}  // namespace qel
