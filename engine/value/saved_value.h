// Saved values: a value copied off the value stack into memory of the
// caller's choosing (a 16-byte header and the value's cells), position
// independent, and pushed back later, possibly into another engine state.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Header of a saved value: the value's descriptor and a zero word; the
// value's cells follow exactly as on the data stack.
struct SavedValueHeader {
  int32_t flags;
  int32_t cells;
  int32_t extra;
  int32_t reserved;  // always 0
};
static_assert(sizeof(SavedValueHeader) == 16);
inline constexpr int32_t kSavedValueHeaderCells = 2;

// Size in cells of the saved form of the value at `depth` (its cells + 2).
// Always 0.
[[nodiscard]] int GetValueSaveSize(EngineContext* ctx, int32_t depth, int32_t* cells);

// Writes the saved form of the value at `depth` into `destination`, which
// holds GetValueSaveSize cells; the value stays on the stack. Always 0.
[[nodiscard]] int SaveValue(EngineContext* ctx, int32_t depth, Cell* destination);

// Pushes the value held in a saved form. kStackOverflow when the descriptor
// does not fit, kDataOverflow when its cells do not fit (the stack may be
// filled exactly), kWrongType for a header with a negative cell count; the
// stack is unchanged on failure.
[[nodiscard]] int PushSavedValue(EngineContext* ctx, const Cell* source);

}  // namespace qel
