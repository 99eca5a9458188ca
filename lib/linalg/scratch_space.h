// Scratch areas of the linear-algebra built-ins: cells at the far end of the
// data stack's free space, sized in 64 bits and checked before any use.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {

// The address of `cells` free cells beyond every value, or kDataOverflow
// when they do not fit (also for a count beyond 32 bits). Valid until the
// next push reaches them.
[[nodiscard]] inline int ReserveScratchDoubles(EngineContext* ctx, int64_t cells, double** out) {
  if (cells < 0 || cells > INT32_MAX) return kDataOverflow;
  Cell* p = nullptr;
  if (int rc = ReserveScratchCells(ctx, static_cast<int32_t>(cells), &p); rc != 0) return rc;
  *out = reinterpret_cast<double*>(p);
  return kOk;
}

}  // namespace qel
