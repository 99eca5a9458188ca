// Value sequences spread among an instruction's operands and gathered again.
#include "engine/interp/spread_operands.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

bool IsSequence(const ValueDescriptor* d) {
  return IsListKind(d->flags) && d->extra == kListSequence;
}

// Where one sequence went: the depth of its top element once every
// sequence is spread, and its element count. One cell each, the first
// sequence met from the top at the lowest address.
struct SpreadNote {
  int32_t depth;
  int32_t elements;
};
static_assert(sizeof(SpreadNote) == sizeof(Cell));

// The notes end where the data stack does; with the hold standing that is
// the held cells past the capacity.
SpreadNote* Notes(EngineContext* ctx, const SpreadOperands& s, int32_t held) {
  return reinterpret_cast<SpreadNote*>(ctx->dataBase + ctx->dataCapacity + held - s.sequences);
}

}  // namespace

int SpreadOperandSequences(EngineContext* ctx, int32_t n, SpreadOperands* spread) {
  *spread = SpreadOperands{.count = n};
  int64_t elements = 0;
  int64_t sequences = 0;
  for (int32_t depth = 0; depth < n; ++depth) {
    if (!IsSequence(DescriptorAt(ctx, depth))) continue;
    int32_t count = 0;
    if (int rc = GetListElements(ctx, depth, &count, nullptr); rc != kOk) return rc;
    elements += count;
    ++sequences;
  }
  if (sequences == 0) return kOk;
  // One request for the descriptors of every element, before any value
  // moves: a refusal once one sequence had spread would leave the operands
  // out of order for the instruction's second run.
  const int64_t growth = elements - sequences;
  if (ctx->descTop + kDescriptorWords * growth >= ctx->descCapacity ||
      (growth > 0 && RequestRefused(ctx, 0, kDescriptorWords * growth))) {
    return kStackOverflow;
  }
  // Spreading frees two header cells per element, which the hold takes
  // over; the notes need one cell more per sequence, beyond the data as
  // they are now so that spreading never writes over them.
  if (ctx->dataUsed + sequences + 1 > ctx->dataCapacity) {
    return NoteGrowthNeed(ctx, sequences + 1, kDataOverflow);
  }
  spread->sequences = static_cast<int32_t>(sequences);
  SpreadNote* notes = Notes(ctx, *spread, 0);
  const int32_t used = ctx->dataUsed;
  int32_t noted = 0;
  int32_t values = n;
  for (int32_t depth = 0; depth < values;) {
    if (!IsSequence(DescriptorAt(ctx, depth))) {
      ++depth;
      continue;
    }
    RollValues(ctx, depth + 1, 1);
    const int32_t count = ExpandTopListInRoom(ctx);
    RollValues(ctx, depth + count, depth);
    notes[noted++] = SpreadNote{depth, count};
    depth += count;
    values += count - 1;
  }
  spread->heldCells = used - ctx->dataUsed + spread->sequences;
  ctx->dataCapacity -= spread->heldCells;
  spread->count = values;
  spread->descTop = ctx->descTop;
  return kOk;
}

int SettleSpread(EngineContext* ctx, const SpreadOperands& spread, int rc) {
  if (spread.sequences == 0) return rc;
  // The room goes back by its size: a built-in that opens a named data
  // block meanwhile moves the data stack's base, never its far end.
  if (!IsStepFailure(rc) || ctx->descTop != spread.descTop) {
    ctx->dataCapacity += spread.heldCells;
    return rc;
  }
  // The step kept within the capacity it was given, so every header fits
  // again below the notes. The deepest sequence goes first: gathering it
  // leaves the depths of those above it as they were.
  const SpreadNote* notes = Notes(ctx, spread, spread.heldCells);
  ctx->dataCapacity += spread.heldCells - spread.sequences;
  for (int32_t i = spread.sequences - 1; i >= 0; --i) {
    const SpreadNote note = notes[i];
    RollValues(ctx, note.depth + note.elements, note.elements);
    if (PackValuesIntoHeldRoom(ctx, note.elements) != kOk) break;
    DescriptorAt(ctx, 0)->extra = kListSequence;
    RollValues(ctx, note.depth + 1, note.depth);
  }
  ctx->dataCapacity += spread.sequences;
  return rc;
}

}  // namespace qel
