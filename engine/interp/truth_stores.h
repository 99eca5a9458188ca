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
#include "engine/value/value_model.h"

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

// f(i) = truth or f(i, j) = truth by the write at `at` (varReferenceCreate
// f, simple subscripts, indexAssignSubscripts), the logical scalar being
// what the comparison or constant before it would push: an element inside
// a real double matrix becomes 1 or 0, one inside a logical array the
// byte, and anything else (growth at the end, other classes) goes as the
// indexed assignment takes that logical (AssignThroughSlot). The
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
  } else {
    Cell value[kTypedScalarCells];
    WriteLogicalScalar(value, truth ? 1 : 0);
    if (!AssignThroughSlot(ctx, at, slots.words + at[1], access, kLogicalScalarDescriptor, value)) {
      return nullptr;
    }
  }
  return access.last + WordsOf(kOpIndexAssignSubscripts);
}

}  // namespace qel
