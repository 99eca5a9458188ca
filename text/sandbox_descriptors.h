// Which descriptors sandboxed code may use. The stream built-ins are opcodes,
// which sandboxed code reaches like any other instruction, so each of them
// asks here before it touches a descriptor: sandboxed code keeps the
// standard descriptors 0-3 and the descriptors it opened itself.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Descriptors up to this one (standard input and output, standard error and
// the prompt) stay usable in a sandbox.
inline constexpr int32_t kLastSandboxStandardFd = 3;

// True when the running code is sandboxed (its frame carries the mark).
[[nodiscard]] bool IsRunningSandboxed(const EngineContext* ctx);

// Marks the current frame sandboxed, recording in the mark the first
// descriptor number that code running in it may own: the next number
// AllocateFd hands out. Descriptors are numbered upwards and never reused, so
// every descriptor from that number on was opened after the sandbox began.
// Callee frames inherit the mark with the number; a frame marked otherwise
// (mark 1) owns no descriptor.
void MarkFrameSandboxedFromNextFd(EngineContext* ctx);

// 0 when the running code may operate on fd; kSecViolation when it is
// sandboxed and fd is above 3 and below the first descriptor of its sandbox.
[[nodiscard]] int CheckSandboxedFd(const EngineContext* ctx, int32_t fd);

// 0 outside a sandbox, else kSecViolation: for operations that reach beyond
// the sandbox's own descriptors (redirection, closing every descriptor).
[[nodiscard]] int CheckNotSandboxed(const EngineContext* ctx);

}  // namespace qel
