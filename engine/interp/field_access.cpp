// Structure field access.
#include "engine/interp/field_access.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/objects.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Built-in list kinds fill the range kListPlain to kListSequence; a value outside it is taken as
// an object's class, comparable with methodClass. The test holds only while the built-in kinds
// stay contiguous.
bool IsObjectClass(int32_t extra) { return extra < kListPlain || extra > kListSequence; }

// The element keyed `fieldSymbol` among the records at `data`, or null.
ListElementHeader* FindRecord(Cell* data, int32_t cells, int32_t fieldSymbol) {
  Cell* end = data + cells;
  // Each step skips a record's header and its whole payload, so records nested inside a field are
  // not searched and the first of two equal keys wins. With a two-cell header, a record at 0 with
  // 3 cells puts the next header at 5.
  for (Cell* at = data; at + kListRecordHeaderCells <= end;) {
    auto* record = reinterpret_cast<ListElementHeader*>(at);
    if (record->key == fieldSymbol) return record;
    // A negative size would not move the walk forward: with -2 cells the step is 0 and the loop
    // would never end.
    if (record->cells < 0) return nullptr;
    at += kListRecordHeaderCells + record->cells;
  }
  return nullptr;
}

// The part of an object that a method of `methodClass` reaches: the cell
// offset of its data from the object's data and its cells.
// kInvalidFieldAccess when the object has no part of that class;
// kDataOverflow.
int LocateObjectPart(EngineContext* ctx, const Cell* data, int32_t cells, int32_t valueClass,
                     int32_t methodClass, int32_t* offset, int32_t* partCells) {
  // A methodClass of 0 means that no class method is running, so there is no part to look for.
  if (methodClass == 0) return kInvalidFieldAccess;
  const int rc =
      FindAncestorObjectPart(ctx, data, cells, valueClass, methodClass, offset, partCells);
  // Both codes mean here that the object has no part of that class. Folding them together keeps
  // kUndefField for a reachable part that lacks the field, the one case in which
  // AccessReferenceField may create it.
  return rc == kUndefField || rc == kWrongType ? kInvalidFieldAccess : rc;
}

// Finds without raising: kOk, kInvalidFieldAccess, kUndefField or
// kDataOverflow.
int LocateField(EngineContext* ctx, Cell* data, int32_t cells, int32_t fieldSymbol,
                int32_t valueClass, int32_t methodClass, ListElementHeader** found) {
  // A method of a parent class reaches only the part of its own class.
  if (IsObjectClass(valueClass) && valueClass != methodClass) {
    int32_t offset = 0;
    int32_t partCells = 0;
    if (int rc = LocateObjectPart(ctx, data, cells, valueClass, methodClass, &offset, &partCells);
        rc != kOk) {
      return rc;
    }
    // From here the search sees only the part's own records, so a field of the same name elsewhere
    // in the object is not found.
    data += offset;
    cells = partCells;
  }
  *found = FindRecord(data, cells, fieldSymbol);
  return *found != nullptr ? kOk : kUndefField;
}

// Pushes the record's payload as a value of its own; flags, size and extra go into the descriptor,
// while the key stays behind. Room is checked first, so an overflow leaves the stack as it was.
// The record is read again after the push and must still be in place then.
int PushRecordCopy(EngineContext* ctx, const ListElementHeader* record) {
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) return kStackOverflow;
  // The sum is taken in 64 bits because two large 32-bit counts could wrap and pass the test.
  if (static_cast<int64_t>(ctx->dataUsed) + record->cells >= ctx->dataCapacity) {
    return kDataOverflow;
  }
  Cell* to = nullptr;
  if (int rc = PushRawValue(ctx, record->flags, record->cells, record->extra, &to); rc != kOk) {
    return rc;
  }
  const auto* from = reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells;
  std::memcpy(to, from, static_cast<size_t>(record->cells) * sizeof(Cell));
  return kOk;
}

// The caller must know that the value at `depth` is a variable reference, for its data is
// reinterpreted unchecked.
VariableReferenceRecord* ReferenceAt(EngineContext* ctx, int32_t depth) {
  return reinterpret_cast<VariableReferenceRecord*>(DataAt(ctx, depth));
}

// Field access on a plain value on top (not a reference).
int AccessPlainField(EngineContext* ctx, int32_t fieldSymbol, int32_t methodClass) {
  // The field is pushed above the structure while `data` still points into it, and the structure
  // is removed from beneath only afterwards. On failure the structure is still on top.
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsListKind(d->flags)) return kWrongTypeRetry;
  Cell* data = DataAt(ctx, 0);
  const int32_t cells = d->cells;
  int rc = kOk;
  switch (d->extra) {
    case kListStructArray:
      rc = GatherStructArrayField(ctx, data, cells, fieldSymbol);
      break;
    case kListStruct:
      rc = PushStructField(ctx, data, cells, fieldSymbol, kListStruct, methodClass);
      break;
    case kListPlain:
    case kListCell:
    case kListSequence:
      return kWrongTypeRetry;
    default:
      // An object's fields are open only to class methods; LocateField then narrows the search
      // when the method belongs to another class than the value.
      if (methodClass == 0) return kInvalidFieldAccess;
      rc = PushStructField(ctx, data, cells, fieldSymbol, d->extra, methodClass);
      break;
  }
  if (rc != kOk) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

// Field access through a reference on top, which moves to the field.
int AccessReferenceField(EngineContext* ctx, int32_t fieldSymbol, int32_t methodClass) {
  VariableReferenceRecord* ref = ReferenceAt(ctx, 0);
  ListElementHeader* part = ReferencedRecord(ctx, ref);
  if (part == nullptr) return kIllegal;
  // A placeholder just created (empty) becomes the structure the field
  // goes into.
  if (ref->create != 0 && ref->retypable != 0 && part->cells == 0) {
    // In a nested assignment such as a.b.c, creating b leaves an empty retypable list; the access
    // to c then turns b into a structure. Clearing the mark fixes that type.
    part->flags = kKindList;
    part->extra = kListStruct;
    ref->retypable = 0;
  }
  // Lists, cell arrays and value sequences have no fields: a field record
  // appended to one would be a hidden element.
  if (!IsListKind(part->flags) || part->extra == kListPlain || part->extra == kListCell ||
      part->extra == kListSequence) {
    return RaiseError(ctx, kWrongVarTypeField, ref->slot, fieldSymbol);
  }
  if (part->extra == kListStructArray) {
    // A field of a structure array is spread over its elements and has no single place to refer
    // to. The reference is therefore replaced by a copy of the array, and the result is a plain
    // value.
    if (int rc = PushDesignatedValue(ctx, 0); rc != kOk) return rc;
    DropValues(ctx, 1, 1);
    return AccessPlainField(ctx, fieldSymbol, methodClass);
  }
  // A method of a parent class works in the object's part of its class: the
  // part's header lies two cells before the part's data.
  int32_t partOffset = ref->cellOffset;
  if (IsObjectClass(part->extra) && part->extra != methodClass) {
    int32_t offset = 0;
    int32_t partCells = 0;
    if (int rc = LocateObjectPart(ctx, ListRecordData(part), part->cells, part->extra, methodClass,
                                  &offset, &partCells);
        rc != kOk) {
      return RaiseError(ctx, rc, -1, fieldSymbol);
    }
    // The offset runs from data to data, yet adding it to a header offset gives a header offset.
    // With the object's header at 10 its data begins at 12; an offset of 5 puts the part's data at
    // 17 and its header at 15, which is 10 + 5.
    partOffset += offset;
    part = reinterpret_cast<ListElementHeader*>(ctx->varBase + ref->block + partOffset);
  }
  ListElementHeader* found = nullptr;
  int rc = LocateField(ctx, ListRecordData(part), part->cells, fieldSymbol, part->extra,
                       methodClass, &found);
  if (rc == kUndefField && ref->create != 0) {
    // The new field ends the part's records; an empty list stands for a
    // field without a value yet.
    VariableReferenceRecord at = *ref;
    // The resize works on a copy aimed at the part, so a failed growth leaves the reference on the
    // stack unchanged.
    at.cellOffset = partOffset;
    // Computed before the resize, since `part` may not be used after it. A part with its header at
    // 10 and 6 cells ends at 18, where the new field's header goes.
    const int32_t fieldOffset = partOffset + kListRecordHeaderCells + part->cells;
    if (int grow = ResizeReferencedRecord(ctx, &at, int64_t{part->cells} + kListRecordHeaderCells);
        grow != kOk) {
      return grow;
    }
    *reinterpret_cast<ListElementHeader*>(ctx->varBase + at.block + fieldOffset) =
        ListElementHeader{kKindList, 0, 0, fieldSymbol};
    ref->block = at.block;
    // Lets the next field access turn this empty record into a structure.
    ref->retypable = 1;
    ref->cellOffset = fieldOffset;
    return kOk;
  }
  if (rc != kOk) return RaiseError(ctx, rc, -1, fieldSymbol);
  // The reference holds an offset from its block's start, not a pointer, so it is still usable
  // when varBase changes.
  ref->cellOffset = static_cast<int32_t>(reinterpret_cast<Cell*>(found) - (ctx->varBase + ref->block));
  return kOk;
}

}  // namespace

// Only a missing field is raised with its name here; other failures, such as kInvalidFieldAccess,
// come back as bare codes for the caller to handle.
int FindStructField(EngineContext* ctx, Cell* data, int32_t cells, int32_t fieldSymbol,
                    int32_t valueClass, int32_t methodClass, ListElementHeader** found) {
  int rc = LocateField(ctx, data, cells, fieldSymbol, valueClass, methodClass, found);
  if (rc == kUndefField) return RaiseError(ctx, kUndefField, -1, fieldSymbol);
  return rc;
}

int PushStructField(EngineContext* ctx, Cell* data, int32_t cells, int32_t fieldSymbol,
                    int32_t valueClass, int32_t methodClass) {
  ListElementHeader* found = nullptr;
  if (int rc = FindStructField(ctx, data, cells, fieldSymbol, valueClass, methodClass, &found);
      rc != kOk) {
    return rc;
  }
  return PushRecordCopy(ctx, found);
}

// Walks the records of all elements as one run and pushes a copy for each match, then packs the
// copies into one sequence. Keys a, b, a, b asked for a give two values. A fieldSymbol of 0
// matches nothing, even records whose key is 0.
int GatherStructArrayField(EngineContext* ctx, Cell* data, int32_t cells, int32_t fieldSymbol) {
  int32_t count = 0;
  Cell* end = data + cells;
  for (Cell* at = data; at + kListRecordHeaderCells <= end;) {
    auto* record = reinterpret_cast<ListElementHeader*>(at);
    if (record->cells < 0) break;
    if (record->key == fieldSymbol && fieldSymbol != 0) {
      if (int rc = PushRecordCopy(ctx, record); rc != kOk) {
        // Removes the copies pushed so far, so that the caller finds its own value on top again.
        DropValues(ctx, 0, count);
        return rc;
      }
      ++count;
    }
    at += kListRecordHeaderCells + record->cells;
  }
  // An array without elements ends here too, and the code is returned without being raised.
  if (count == 0) return kUndefField;
  if (int rc = PackValuesIntoList(ctx, count, false, nullptr, 0); rc != kOk) {
    DropValues(ctx, 0, count);
    return rc;
  }
  // As a sequence the result has no fields of its own: AccessPlainField answers a further access
  // with kWrongTypeRetry.
  DescriptorAt(ctx, 0)->extra = kListSequence;
  return kOk;
}

// Opens a gap of n zeroed cells at the end of the element whose header is at cellOffset, by
// building a new block. blockWord changes only once the allocation has succeeded.
int InsertCellsInVarBlock(EngineContext* ctx, int32_t* blockWord, int32_t cellOffset, int32_t n,
                          Cell** insertion) {
  const int32_t old = *blockWord;
  const auto* top = reinterpret_cast<const ListElementHeader*>(ctx->varBase + old);
  const int64_t oldCells = kListRecordHeaderCells + int64_t{top->cells};
  const auto* element = reinterpret_cast<const ListElementHeader*>(ctx->varBase + old + cellOffset);
  const int64_t elementEnd = int64_t{cellOffset} + kListRecordHeaderCells + element->cells;
  if (cellOffset < 0 || elementEnd > oldCells || n < 0) return kIllegal;
  if (oldCells + n > kMaxVariableBlockCells) return kVarOverflow;
  int32_t fresh = 0;
  if (int rc = AllocVariableBlock(ctx, static_cast<int32_t>(oldCells + n), &fresh); rc != kOk) {
    return rc;
  }
  // Both pointers are taken after the allocation; from the earlier ones only the sizes already
  // read are used.
  Cell* from = ctx->varBase + old;
  Cell* to = ctx->varBase + fresh;
  // With elementEnd 7, oldCells 10 and n 4, cells 0 to 6 keep their place, 7 to 10 become zero,
  // and the old 7 to 9 move to 11 to 13.
  std::memcpy(to, from, static_cast<size_t>(elementEnd) * sizeof(Cell));
  std::memset(to + elementEnd, 0, static_cast<size_t>(n) * sizeof(Cell));
  std::memcpy(to + elementEnd + n, from + elementEnd,
              static_cast<size_t>(oldCells - elementEnd) * sizeof(Cell));
  FreeVariableBlock(ctx, old);
  *blockWord = fresh;

  // Every record that encloses the element grows with it.
  int64_t at = 0;
  // Goes down from the block's top record, passing over siblings that end before the element and
  // growing those that contain it. For an element at 6, a top record ending at 12 grows and the
  // walk enters it at 2; a record from 2 to 6 is skipped, and the walk stops at 6.
  while (at != cellOffset) {
    auto* record = reinterpret_cast<ListElementHeader*>(to + at);
    const int64_t end = at + kListRecordHeaderCells + record->cells;
    if (end <= cellOffset) {
      at = end;
    } else {
      record->cells += n;
      at += kListRecordHeaderCells;
    }
    if (at > cellOffset) return kIllegal;  // the offset is not a record's start
  }
  // The walk stops at the element without growing it, so its own size is raised here.
  reinterpret_cast<ListElementHeader*>(to + cellOffset)->cells += n;
  *insertion = to + elementEnd;
  return kOk;
}

// The copy lands on top and the reference stays, one place deeper.
int PushDesignatedValue(EngineContext* ctx, int32_t depth) {
  const ListElementHeader* record = ReferencedRecord(ctx, ReferenceAt(ctx, depth));
  if (record == nullptr) return kIllegal;
  return PushRecordCopy(ctx, record);
}

int AccessField(EngineContext* ctx, int32_t fieldSymbol, int32_t methodClass) {
  if (IsVariableRef(DescriptorAt(ctx, 0)->flags)) {
    return AccessReferenceField(ctx, fieldSymbol, methodClass);
  }
  return AccessPlainField(ctx, fieldSymbol, methodClass);
}

// Leaves the name on the stack whether it succeeds or fails; the caller removes it.
int InternFieldNameOnTop(EngineContext* ctx, int32_t* symbol) {
  if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
  // The name is kept as bytes: a character outside the identifier set
  // would lose its high byte and name another field (char(353) is 'a').
  void* data = nullptr;
  int32_t count = 0;
  int32_t size = 0;
  if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data); rc != kOk) {
    return rc;
  }
  const auto* units = static_cast<const uint16_t*>(data);
  // Only two-byte characters need this test; for other sizes the loop does not run.
  for (int32_t i = 0; i < count && size == 2; ++i) {
    const uint16_t u = units[i];
    const bool identifier = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                            (u >= '0' && u <= '9') || u == '_';
    if (!identifier) return kUndefFun;
  }
  // The text is taken from a copy, which leaves the name itself untouched. `text` belongs to that
  // copy, so the copy is dropped only after interning.
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return rc;
  char* text = nullptr;
  int32_t length = 0;
  int rc = GetStringArg(ctx, 0, &text, &length);
  if (rc == kOk) rc = InternSymbol(ctx, text, length, kMaxNameLength, symbol);
  DropValues(ctx, 0, 1);
  return rc;
}

// Expects the name on top and the structure or reference below it. The two are swapped so that
// AccessField finds its operand on top, and the name is then dropped from under the result.
int AccessDynamicField(EngineContext* ctx, int32_t methodClass) {
  int32_t symbol = 0;
  if (int rc = InternFieldNameOnTop(ctx, &symbol); rc != kOk) return rc;
  RollValues(ctx, 2, 1);
  if (int rc = AccessField(ctx, symbol, methodClass); rc != kOk) {
    // Swaps the two back, so that the name is on top again after a failure.
    RollValues(ctx, 2, 1);
    return rc;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace qel
