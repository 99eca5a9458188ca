// Logical values stored into elements without the logical on the stack:
// f(i) = a < b, f(i, j) = true and the like, where the write right after
// the comparison or constant is an element write with simple subscripts.
#pragma once

#include <cstdint>

#include "engine/interp/inline_elements.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/scalar_elements.h"
#include "engine/value/engine_context.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

// The descriptor words of a 1 x 1 logical as ReplaceTopTwoByLogical and
// PushLogicalUnchecked push it.
inline constexpr int32_t kLogicalScalarDescriptor[3] = {kKindTypedBlock, kTypedScalarCells, kClassLogical};

// The cell a truth takes as an element of a real double matrix: 1 or 0,
// as RealElementCell converts the logical scalar.
[[gnu::always_inline]] inline Cell TruthAsDouble(bool truth) {
  Cell cell = 0;
  SetCellDouble(&cell, truth ? 1.0 : 0.0);
  return cell;
}

// The element of a stored two-dimensional logical array at the positions,
// when the record is one (the logical rows and matrices that false(),
// true() and comparisons make); null for any other record or positions
// outside it. The same element TypedMatrixElement gives for such a record.
[[gnu::always_inline]] inline uint8_t* LogicalMatrixElement(ListElementHeader* record, int32_t nsubs,
                                                            int64_t k0, int64_t k1) {
  constexpr int32_t kHeaderCells = ArrayHeaderCells(2);
  if (record->flags != kKindTypedBlock || record->extra != kClassLogical || record->cells < kHeaderCells) {
    return nullptr;
  }
  const auto* header = reinterpret_cast<const int32_t*>(ListRecordData(record));
  if (header[0] != kUint8 || header[1] != 2 || header[2] < 0 || header[3] < 0) return nullptr;
  const int64_t count = int64_t{header[2]} * header[3];
  if (count > (int64_t{record->cells} - kHeaderCells) * 8) return nullptr;
  const int64_t offset = ScalarElementOffset(nsubs, k0, k1, count, header[3]);
  if (offset < 0) return nullptr;
  return reinterpret_cast<uint8_t*>(ListRecordData(record) + kHeaderCells) + offset;
}

// Appends `truth` to the logical row, column or empty array that is the
// whole value of variable block `block`, when `k` is one past its last
// element and the block has the room: the array grows by one where it lies
// as AppendTypedInPlace grows it (a row, or anything without rows, along
// its columns, a column along its rows; the element's cell past it zero, a
// new cell included). False, with nothing changed, for anything else,
// which takes the indexed assignment.
[[gnu::noinline]] inline bool AppendTruthToVariable(EngineContext* ctx, int32_t block, int64_t k,
                                                         bool truth) {
  constexpr int32_t kHeaderCells = ArrayHeaderCells(2);
  auto* record = reinterpret_cast<ListElementHeader*>(ctx->varBase + block);
  if (record->flags != kKindTypedBlock || record->extra != kClassLogical || record->cells < kHeaderCells) {
    return false;
  }
  auto* header = reinterpret_cast<int32_t*>(ListRecordData(record));
  const int32_t rows = header[2];
  const int32_t cols = header[3];
  if (header[0] != kUint8 || header[1] != 2 || rows < 0 || cols < 0 || (rows > 1 && cols > 1)) return false;
  const int64_t count = int64_t{rows} * cols;
  // The element goes into cell `at` of the data, at byte `place` of it.
  const int64_t at = count / 8;
  const int64_t cells = kHeaderCells + at + 1;
  const uint32_t size = *VariableBlockHeader(ctx, block) & kBlockSizeMask;
  if (k != count || count >= kMaxIntegerElements || count > (int64_t{record->cells} - kHeaderCells) * 8 ||
      kListRecordHeaderCells + cells > size) {
    return false;
  }
  ForgetElementPositionsIn(ctx, block);
  Cell* data = ListRecordData(record) + kHeaderCells;
  // Cells hold their bytes from the lowest (as LoadElementBytes reads
  // them): the bytes before the element's stay, those after it are zero.
  const int32_t place = static_cast<int32_t>(count % 8);
  const Cell before = place == 0 ? 0 : data[at] & (~Cell{0} >> (64 - 8 * place));
  data[at] = before | Cell{truth ? 1u : 0u} << (8 * place);
  if (cells > record->cells) record->cells = static_cast<int32_t>(cells);
  const bool row = rows <= 1;
  header[2] = row ? 1 : static_cast<int32_t>(count + 1);
  header[3] = row ? static_cast<int32_t>(count + 1) : 1;
  return true;
}

// f(i) = truth or f(i, j) = truth by the write at `at` (varReferenceCreate
// f, simple subscripts, indexAssignSubscripts), the logical scalar being
// what the comparison or constant before it would push: an element inside
// a real double matrix becomes 1 or 0, one inside a logical array the
// byte, one just past the end of a logical row or column grows it where
// it lies (AppendTruthToVariable), and anything else (other growth, other
// classes) goes as the indexed assignment takes that logical
// (AssignThroughSlot). The
// instruction after the write, or null with nothing changed when the
// write is of another shape or the general path must take it. The caller
// has taken f's slot off the slots known to hold a real scalar
// (ForgetSlotScalar on its own `slots`: this copy only reads them, so that
// the main loop keeps its own in registers). May move the block (a
// growth): re-read pointers.
[[gnu::noinline]] inline const int16_t* StoreTruthElement(EngineContext* ctx, const int16_t* at, OwnedSlots slots,
                                                          Cell* varBase, bool truth) {
  if (at[0] != kOpVarReferenceCreate) return nullptr;
  ListElementHeader* record = SlotRecord(at[1], slots, varBase);
  SimpleAccess access;
  if (record == nullptr || !DecodeSimpleWrite(at, slots, varBase, &access)) return nullptr;
  if (Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
    *element = TruthAsDouble(truth);
  } else if (uint8_t* byte = LogicalMatrixElement(record, access.nsubs, access.k[0], access.k[1])) {
    *byte = truth ? 1 : 0;
  } else if (access.nsubs != 1 || !AppendTruthToVariable(ctx, SlotBlock(at[1], slots), access.k[0], truth)) {
    Cell value[kTypedScalarCells];
    WriteLogicalScalar(value, truth ? 1 : 0);
    if (!AssignThroughSlot(ctx, at, slots.words + at[1], access, kLogicalScalarDescriptor, value)) {
      return nullptr;
    }
  }
  return access.last + WordsOf(kOpIndexAssignSubscripts);
}

}  // namespace qel
