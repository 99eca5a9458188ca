// Quaternion arrays under indexing, indexed assignment, concatenation and
// the shape functions: each works plane by plane through the engine's own
// array code, and the four resulting planes are joined by quaternion().
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/engine_context.h"

namespace qel {

// The assignment q(S) = v as bytecode, run over the nine values S, w, x, y,
// z, vw, vx, vy, vz with one result: each plane assigned by the core
// subsasgn (opcode 95), then builtin("quaternion", w, x, y, z) (opcode 315).
// Opcode 40 n 1 pushes a copy of the n-th value from the top, 41 n k rolls
// the k deepest of the top n values to the top, 33 pushes a 16-bit text.
inline constexpr int16_t kQuaternionAssignSnippet[] = {
    41, 8, 1, 40, 9, 1, 41, 6, 1, 95,                    // w = subsasgn(w, S, vw)
    41, 8, 7, 41, 6, 1, 40, 7, 1, 41, 5, 1, 95,          // x
    41, 6, 5, 41, 4, 1, 40, 5, 1, 41, 4, 1, 95,          // y
    41, 4, 3, 41, 2, 1, 41, 3, 2, 95,                    // z
    33, 10, 'q', 'u', 'a', 't', 'e', 'r', 'n', 'i', 'o', 'n',  // "quaternion"
    41, 5, 4, 315, 5, 1,                                 // quaternion(w, x, y, z)
};
static_assert(std::size(kQuaternionAssignSnippet) == 64, "the assignment snippet is 64 words");
inline constexpr int32_t kQuaternionAssignSnippetValues = 9;

// ctranspose 'T', transpose 't', fliplr 'g', flipud 'f', squeeze 's',
// flipdim 'F', permute 'p', ipermute 'P', cumsum 'U', mean 'm', sum 'u',
// rot90 '9', diff 'd', repmat 'R', reshape 'r': the core function of the
// same name on every plane, the quaternion array as first argument.
int QuaternionPlaneWise(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// cat 'c', horzcat 'h', vertcat 'v'.
int QuaternionConcatenate(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// subsref(q, S) and subsasgn(q, S, v) for "()" and the fields w, x, y, z
// (and v, read only).
int QuaternionSubsref(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionSubsasgn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
