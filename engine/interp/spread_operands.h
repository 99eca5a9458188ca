// Value sequences among an instruction's operands (c{:}, s.name over a
// structure array) spread into separate values, and gathered again when the
// instruction fails, so that an instruction run again once the host has
// grown memory finds its operands as it left them.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {

// What gathering the sequences again needs. While a spread stands, the
// far end of the data stack holds back the cells of the record headers the
// elements lost, and one cell per sequence noting where its elements went.
struct SpreadOperands {
  int32_t count = 0;         // values the spread operands became
  int32_t sequences = 0;     // sequences spread; 0: nothing changed, nothing held
  int32_t heldCells = 0;     // the data capacity held back
  int32_t descTop = 0;       // descriptor stack top once spread
};

// True when a value sequence lies among the top n values.
inline bool HoldsSequence(const EngineContext* ctx, int32_t n) {
  for (int32_t depth = 0; depth < n; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (IsListKind(d->flags) && d->extra == kListSequence) return true;
  }
  return false;
}

// Spreads every value sequence among the top n values into its elements,
// in place and in order, and holds back the room to gather them again. The
// room is checked before anything moves: kStackOverflow or kDataOverflow leave
// the values as they were. Every successful spread is settled by SettleSpread.
[[nodiscard]] int SpreadOperandSequences(EngineContext* ctx, int32_t n, SpreadOperands* spread);

// Ends a spread after the instruction's step that returned `rc`, and
// returns rc. The held room goes back; when the step failed and left the
// spread values standing (IsStepFailure), the sequences are gathered again
// first.
int SettleSpread(EngineContext* ctx, const SpreadOperands& spread, int rc);

}  // namespace qel
