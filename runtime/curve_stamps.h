// The data stamps of long curves in the display lists: what lets a paint
// tell a long curve that a redraw wrote again with the same values at the
// same place, so that the view keeps what it worked out for it, and lets
// the redraw take the curve's limits from what it kept.
//
// A stamp goes with the digests of the values it was given to
// (curve_digest.h). While an instance's list is written again from its
// start, the stamps of its last committed list are carried: a curve
// written at a carried stamp's place, with as many points and values of
// the same digests, keeps that stamp and its extents; any other gets a new
// stamp. The list's commit drops the carried stamps no curve renewed.
#pragma once

#include <cstdint>

#include "runtime/curve_digest.h"
#include "runtime/runtime_memory.h"

namespace qel {

// Curves of at least this many points get a data stamp: shorter ones are
// summarised again at little cost.
inline constexpr int64_t kStampedCurvePoints = 4096;

// The rows kept for the curve of `points` points that the open list's
// instance's last committed list held at `offset`, while the open list is
// written again (null: none).
const CurveRows* FindCarriedCurve(const RuntimeHeader* rt, int64_t offset, int64_t points);
// The open list's element at `offset`, ending at `end`, holds a curve of
// `points` points whose rows are `rows`.
void NoteCurveData(RuntimeHeader* rt, int64_t offset, int64_t end, int64_t points,
                   const CurveRows& rows);
// The instance's list is written again from its start: the stamps of its
// last committed list are carried, those noted since go.
void CarryCurveStamps(RuntimeHeader* rt, int32_t instance);
// The instance's list is cut to `used` doubles (or written again from
// there): the stamps of its elements beyond go.
void ForgetCurveStampsFrom(RuntimeHeader* rt, int32_t instance, int64_t used);
// The open list is committed under the list stamp now current: the stamps
// noted for it hold for it; carried ones that no curve renewed go.
void CommitCurveStamps(RuntimeHeader* rt, int32_t instance);
// Every stamp goes (the lists were read from an image).
void ForgetAllCurveStamps(RuntimeHeader* rt);

}  // namespace qel
