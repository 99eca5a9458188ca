// The data stamps of long curves in the display lists: what lets a paint
// tell a long curve that a redraw wrote again with the same values at the
// same place, so that the view keeps what it worked out for it.
#pragma once

#include <cstdint>

#include "runtime/runtime_memory.h"

namespace qel {

// Curves of at least this many points get a data stamp: shorter ones are
// summarised again at little cost.
inline constexpr int64_t kStampedCurvePoints = 4096;

// The open list's element at `offset`, ending at `end`, holds a curve of
// `points` points whose values have the digest `digest`.
void NoteCurveData(RuntimeHeader* rt, int64_t offset, int64_t end, int64_t points,
                   uint64_t digest);
// The instance's list is written again from its start: its stamps go.
void ForgetCurveStamps(RuntimeHeader* rt, int32_t instance);
// The instance's list is cut to `used` doubles (or written again from
// there): the stamps of its elements beyond go.
void ForgetCurveStampsFrom(RuntimeHeader* rt, int32_t instance, int64_t used);
// The open list is committed under the list stamp now current: its stamps
// hold for it.
void CommitCurveStamps(RuntimeHeader* rt, int32_t instance);
// Every stamp goes (the lists were read from an image).
void ForgetAllCurveStamps(RuntimeHeader* rt);

}  // namespace qel
