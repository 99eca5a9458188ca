// Element steps on variable references and the growth of stored lists.
#include "engine/interp/element_references.h"

#include <cstring>

#include "engine/interp/errors.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/indexed_read.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/subscripts.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// True when the remembered element position lies in the list whose record
// starts `listCell` cells into variable block `block`.
bool StepInList(const EngineContext* ctx, int32_t block, int64_t listCell) {
  return block > 0 && ctx->stepBlock == block && ctx->stepStamp == ctx->layoutStamp &&
         ctx->stepListCell == listCell;
}

// The remembered position, kept across a resize of the list's record that
// leaves every element where it is (elements added at the end).
struct SavedStep {
  bool valid;
  int64_t firstCell, index, cell;
};

SavedStep SaveStep(const EngineContext* ctx, const VariableReferenceRecord* ref) {
  if (!StepInList(ctx, ref->block, ref->cellOffset)) return SavedStep{false, 0, 0, 0};
  return SavedStep{true, ctx->stepFirstCell, ctx->stepIndex, ctx->stepCell};
}

void RestoreStep(EngineContext* ctx, const VariableReferenceRecord* ref, const SavedStep& saved) {
  if (!saved.valid) return;
  ctx->stepBlock = ref->block;
  ctx->stepListCell = ref->cellOffset;
  ctx->stepListCells = -1;
  ctx->stepFirstCell = saved.firstCell;
  ctx->stepIndex = saved.index;
  ctx->stepCell = saved.cell;
  ctx->stepStamp = ctx->layoutStamp;
}

// Cells of the `records` records from `start`.
int64_t ElementCells(const Cell* start, int64_t records) {
  const Cell* at = start;
  for (int64_t r = 0; r < records; ++r) {
    at += kListRecordHeaderCells + reinterpret_cast<const ListElementHeader*>(at)->cells;
  }
  return at - start;
}

ListElementHeader* SkipRecords(ListElementHeader* record, int64_t n) {
  auto* at = reinterpret_cast<Cell*>(record);
  return reinterpret_cast<ListElementHeader*>(at + ElementCells(at, n));
}

// The record keyed `key` among `records` records from `start`, or null.
ListElementHeader* FindKeyedRecord(ListElementHeader* start, int64_t records, int32_t key) {
  for (int64_t r = 0; r < records; ++r) {
    if (start->key == key) return start;
    start = NextListRecord(start);
  }
  return nullptr;
}

// The room held by the list whose record starts `listCell` cells into
// variable block `block`, or null when that list holds none.
const ListGap* GapIn(EngineContext* ctx, int32_t block, int64_t listCell) {
  return listCell == 0 ? FindListGap(ctx, block) : nullptr;
}

// The position kept aside in the list whose record starts `listCell` cells
// into variable block `block`, or null: only a list that is a block's
// whole value has one.
ParkedStep* ParkedStepIn(EngineContext* ctx, int32_t block, int64_t listCell) {
  if (listCell != 0 || block <= 0) return nullptr;
  for (ParkedStep& p : ctx->parkedSteps) {
    if (p.block == block) return &p;
  }
  return nullptr;
}

// The position kept aside in the list that is variable block `block`'s
// value, when one lies at or before element record `index`; null
// otherwise. *count receives the count kept with it, wherever it lies (-1
// without one). Every position kept in that block is forgotten, as the
// current step is about to move there.
const ParkedStep* TakeParkedStep(EngineContext* ctx, int32_t block, int64_t listCell, int64_t index,
                                 int32_t* count) {
  const ParkedStep* found = nullptr;
  *count = -1;
  for (ParkedStep& p : ctx->parkedSteps) {
    if (p.block != block) continue;
    if (listCell == 0) {
      *count = p.count;
      if (p.index <= index) found = &p;
    }
    p.block = 0;  // the entry is read before it is used again
  }
  return found;
}

// The record count the current step knows of its list, when that list is
// variable block `block`'s whole value and its record held as many cells
// when counted; -1 otherwise.
int32_t KnownStepCount(const EngineContext* ctx, int32_t block) {
  const auto* record = reinterpret_cast<const ListElementHeader*>(ctx->varBase + block);
  return ctx->stepListCell == 0 && ctx->stepListCells >= 0 && ctx->stepListCells == record->cells
             ? ctx->stepListCount
             : -1;
}

// Keeps the current step aside before it moves to variable block `block`,
// when it is valid, lies in another block and in a list that is that
// block's whole value; a block's entry is replaced, else a free one, else
// the entries in turn.
void ParkCurrentStep(EngineContext* ctx, int32_t block) {
  const int32_t from = ctx->stepBlock;
  if (from <= 0 || from == block || ctx->stepStamp != ctx->layoutStamp || ctx->stepListCell != 0) {
    return;
  }
  ParkedStep* slot = nullptr;
  for (ParkedStep& p : ctx->parkedSteps) {
    if (p.block == from) slot = &p;
  }
  for (ParkedStep& p : ctx->parkedSteps) {
    if (slot == nullptr && p.block == 0) slot = &p;
  }
  if (slot == nullptr) {
    const int32_t next = ctx->nextParkedStep >= 0 && ctx->nextParkedStep < kParkedSteps
                             ? ctx->nextParkedStep
                             : 0;
    ctx->nextParkedStep = (next + 1) % kParkedSteps;
    slot = &ctx->parkedSteps[next];
  }
  *slot = ParkedStep{from, KnownStepCount(ctx, from), ctx->stepIndex, ctx->stepCell};
}

int32_t NumberOrNone(int64_t position) {
  return position >= 0 && position <= INT32_MAX ? static_cast<int32_t>(position) : -1;
}

}  // namespace

int ReadListShape(ListElementHeader* record, ListShape* shape) {
  for (int32_t i = 0; i < kMaxDims; ++i) shape->dims[i] = 1;
  auto* data = reinterpret_cast<Cell*>(record) + kListRecordHeaderCells;
  if (int rc = GetListKindDims(reinterpret_cast<const ValueDescriptor*>(record), data, kListModeAny,
                               &shape->ndims, shape->dims, &shape->count, &shape->fields,
                               &shape->first);
      rc != kOk) {
    return kIllegal;
  }
  if (shape->ndims < 2) shape->ndims = 2;
  shape->kind = record->extra;
  return kOk;
}

int ReadStoredListShape(EngineContext* ctx, const VariableReferenceRecord* ref,
                        ListElementHeader* record, ListShape* shape) {
  if (!IsListKind(record->flags) || record->extra != kListPlain) return ReadListShape(record, shape);
  const int32_t count = CountStoredListRecords(ctx, ref->block, ref->cellOffset, record);
  for (int32_t i = 0; i < kMaxDims; ++i) shape->dims[i] = 1;
  shape->kind = kListPlain;
  shape->ndims = 2;
  shape->dims[0] = count == 0 ? 0 : 1;
  shape->dims[1] = count;
  shape->count = count;
  shape->fields = -1;
  shape->first = reinterpret_cast<ListElementHeader*>(ListRecordData(record));
  return kOk;
}

int32_t CountStoredListRecords(EngineContext* ctx, int32_t block, int64_t listCell,
                               ListElementHeader* record) {
  Cell* data = ListRecordData(record);
  const Cell* end = data + record->cells;
  const Cell* at = data;
  int64_t count = 0;
  const bool inList =
      StepInList(ctx, block, listCell) && ctx->stepFirstCell == listCell + kListRecordHeaderCells;
  // The count stays right while the position does and the list keeps its
  // size: records are added or removed only by resizing the list's record,
  // and a rewrite of the list in place moves the position's stamp on.
  if (inList && ctx->stepListCells == record->cells) {
    return static_cast<int32_t>(ctx->stepListCount);
  }
  // A list read or grown beside others (the step moved on to them) keeps
  // its count and position aside: counting it again from its start at
  // every element made a loop over it quadratic.
  ParkedStep* kept = inList ? nullptr : ParkedStepIn(ctx, block, listCell);
  if (kept != nullptr && kept->count >= 0) return kept->count;
  if (inList) {
    at = ctx->varBase + block + ctx->stepCell;
    count = ctx->stepIndex;
  } else if (kept != nullptr) {
    at = ctx->varBase + block + kept->cell;
    count = kept->index;
  }
  const ListGap* room = GapIn(ctx, block, listCell);
  const Cell* gap = room != nullptr ? ctx->varBase + block + room->cell : nullptr;
  while (end - at >= kListRecordHeaderCells) {
    if (at == gap) {
      at += room->cells;
      continue;
    }
    const auto* r = reinterpret_cast<const ListElementHeader*>(at);
    if (r->cells < 0 || r->cells > end - at - kListRecordHeaderCells) break;
    at += kListRecordHeaderCells + r->cells;
    ++count;
  }
  if (count > INT32_MAX) count = INT32_MAX;
  if (inList) {
    ctx->stepListCells = record->cells;
    ctx->stepListCount = static_cast<int32_t>(count);
  } else if (kept != nullptr) {
    kept->count = static_cast<int32_t>(count);
  }
  return static_cast<int32_t>(count);
}

ListElementHeader* FindElementRecord(EngineContext* ctx, int32_t block, int64_t listCell,
                                     ListElementHeader* first, int64_t index, int64_t records) {
  Cell* base = ctx->varBase + block;
  const int64_t firstCell = reinterpret_cast<Cell*>(first) - base;
  ListElementHeader* at = first;
  int64_t from = 0;
  const bool inList = StepInList(ctx, block, listCell);
  if (!inList && records <= kShortListRecords && FindListGap(ctx, block) == nullptr) {
    return SkipRecords(first, index);
  }
  // The count kept aside with this list's position, which the step takes back.
  int32_t keptCount = -1;
  if (inList && ctx->stepFirstCell == firstCell && ctx->stepIndex <= index) {
    at = reinterpret_cast<ListElementHeader*>(base + ctx->stepCell);
    from = ctx->stepIndex;
  } else if (!inList) {
    // The step moves to another list: its position there is kept aside,
    // and one kept aside in this list is taken back.
    if (const ParkedStep* kept = TakeParkedStep(ctx, block, listCell, index, &keptCount);
        kept != nullptr) {
      at = reinterpret_cast<ListElementHeader*>(base + kept->cell);
      from = kept->index;
    }
    ParkCurrentStep(ctx, block);
  }
  if (const ListGap* room = GapIn(ctx, block, listCell); room != nullptr) {
    const Cell* gap = base + room->cell;
    // The room lies after the element last written: a walk to an element
    // after it starts there when that is nearer.
    if (index >= room->index && from < room->index) {
      at = reinterpret_cast<ListElementHeader*>(base + room->cell + room->cells);
      from = room->index;
    }
    auto* cell = reinterpret_cast<Cell*>(at);
    for (int64_t r = from; r < index; ++r) {
      if (cell == gap) cell += room->cells;
      cell += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(cell)->cells;
    }
    if (cell == gap) cell += room->cells;
    at = reinterpret_cast<ListElementHeader*>(cell);
  } else {
    at = SkipRecords(at, index - from);
  }
  if (!StepInList(ctx, block, listCell) || ctx->stepFirstCell != firstCell) {
    ctx->stepListCells = keptCount >= 0 ? reinterpret_cast<ListElementHeader*>(base)->cells : -1;
    ctx->stepListCount = keptCount;
  }
  ctx->stepBlock = block;
  ctx->stepListCell = listCell;
  ctx->stepFirstCell = static_cast<int32_t>(firstCell);
  ctx->stepIndex = static_cast<int32_t>(index);
  ctx->stepCell = static_cast<int32_t>(reinterpret_cast<Cell*>(at) - base);
  ctx->stepStamp = ctx->layoutStamp;
  return at;
}

int PushGrownList(EngineContext* ctx, int32_t ndims, const int32_t* dims, int32_t fields,
                  int32_t newNdims, const int32_t* newDims, ListElementHeader* first) {
  const int64_t count = CountElements(newNdims, newDims);
  if (count > INT32_MAX) return kObjTooLarge;
  const int64_t oldCount = CountElements(ndims, dims);
  const int64_t recordsPerElement = fields < 0 ? 1 : fields;
  // New structure elements take the field keys of the first old element;
  // without one there are no keys, and the elements start without fields.
  const int32_t newFields = fields > 0 && oldCount == 0 ? 0 : fields;
  const int32_t shown = ShownNdims(newNdims, newDims);
  int32_t values[kMaxDims + 1];
  std::memcpy(values, newDims, static_cast<size_t>(shown) * sizeof(int32_t));
  int32_t m = shown;
  if (newFields >= 0) values[m++] = newFields;
  const int64_t newElementCells = newFields < 0 ? kListRecordHeaderCells
                                                : int64_t{kListRecordHeaderCells} * newFields;
  int64_t cells = DimensionRecordCells(m);
  // The new elements alone may already be too many, or more than the data
  // stack holds: say so before walking them one by one (the host may grow
  // the stack and come back).
  const int64_t newCells = cells + (count - oldCount) * newElementCells;
  if (newCells > INT32_MAX) return kObjTooLarge;
  if (newCells > int64_t{ctx->dataCapacity} - ctx->dataUsed) return kDataOverflow;
  {
    auto* old = reinterpret_cast<Cell*>(first);
    int64_t sub[kMaxDims];
    for (int64_t o = 0; o < count; ++o) {
      SubscriptsFromLinearIndex(newNdims, newDims, o, sub);
      if (SubscriptsInside(sub, newNdims, ndims, dims)) {
        const int64_t n = ElementCells(old, recordsPerElement);
        cells += n;
        old += n;
      } else {
        cells += newElementCells;
      }
    }
  }
  if (cells > INT32_MAX) return kObjTooLarge;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) return kStackOverflow;
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, newFields < 0 ? kListCell : kListStructArray, &out);
      rc != kOk) {
    return rc;
  }
  WriteListDimensionRecord(out, values, m);
  out += DimensionRecordCells(m);
  auto* old = reinterpret_cast<Cell*>(first);
  int64_t sub[kMaxDims];
  for (int64_t o = 0; o < count; ++o) {
    SubscriptsFromLinearIndex(newNdims, newDims, o, sub);
    if (SubscriptsInside(sub, newNdims, ndims, dims)) {
      const int64_t n = ElementCells(old, recordsPerElement);
      std::memcpy(out, old, static_cast<size_t>(n) * sizeof(Cell));
      out += n;
      old += n;
    } else if (newFields < 0) {
      *reinterpret_cast<ListElementHeader*>(out) = ListElementHeader{0, 0, 0, 0};
      out += kListRecordHeaderCells;
    } else {
      const ListElementHeader* key = first;
      for (int32_t f = 0; f < newFields; ++f) {
        *reinterpret_cast<ListElementHeader*>(out) = ListElementHeader{0, 0, 0, key->key};
        out += kListRecordHeaderCells;
        key = NextListRecord(const_cast<ListElementHeader*>(key));
      }
    }
  }
  return kOk;
}

namespace {

// Grows a stored cell or structure array in place when its elements keep
// their order and the dimension record its size (a vector growing at its
// end, an array gaining columns or pages): the new elements are appended
// and the dimensions rewritten, so growing one element at a time costs no
// copy of the whole array. False when the growth needs the general form.
bool AppendToStoredList(EngineContext* ctx, VariableReferenceRecord* ref, const ListShape& shape,
                        int32_t newNdims, const int32_t* newDims, int* rc) {
  if (shape.kind != kListCell && shape.kind != kListStructArray) return false;
  const int32_t fields = shape.kind == kListStructArray ? shape.fields : -1;
  if (fields > 0 && shape.count == 0) return false;  // no element to take the keys from
  const int32_t shown = ShownNdims(newNdims, newDims);
  if (ShownNdims(shape.ndims, shape.dims) != shown) return false;
  // The old elements must be the first ones of the new shape.
  if (!GrowthKeepsOffsets(shape.count, shape.ndims, shape.dims, newNdims, newDims)) return false;
  const int64_t count = CountElements(newNdims, newDims);
  if (count > INT32_MAX) {
    *rc = kObjTooLarge;
    return true;
  }
  const int64_t recordsPerElement = fields < 0 ? 1 : fields;
  const int64_t added = (count - shape.count) * recordsPerElement;
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  const int64_t oldCells = record->cells;
  const int64_t cells = oldCells + added * kListRecordHeaderCells;
  if (cells > INT32_MAX) {
    *rc = kObjTooLarge;
    return true;
  }
  const int64_t firstOffset = reinterpret_cast<Cell*>(shape.first) - ListRecordData(record);
  // The elements already there stay where they are: a position remembered
  // in the list stays right.
  const SavedStep step = SaveStep(ctx, ref);
  if (*rc = ResizeReferencedRecord(ctx, ref, cells); *rc != kOk) return true;
  record = ReferencedRecordWithGap(ctx, ref);
  Cell* data = ListRecordData(record);
  if (fields > 0) {
    // New elements take the field keys of the first element.
    auto* out = reinterpret_cast<ListElementHeader*>(data + oldCells);
    for (int64_t e = shape.count; e < count; ++e) {
      const auto* key = reinterpret_cast<const ListElementHeader*>(data + firstOffset);
      for (int32_t f = 0; f < fields; ++f) {
        *out = ListElementHeader{0, 0, 0, key->key};
        ++out;
        key = NextListRecord(const_cast<ListElementHeader*>(key));
      }
    }
  }
  int32_t values[kMaxDims + 1];
  std::memcpy(values, newDims, static_cast<size_t>(shown) * sizeof(int32_t));
  int32_t m = shown;
  if (fields >= 0) values[m++] = fields;
  WriteListDimensionRecord(data, values, m);
  RestoreStep(ctx, ref, step);
  return true;
}

}  // namespace

ListElementHeader* BringGapAfter(EngineContext* ctx, int32_t block, ListElementHeader* element,
                                 int64_t records) {
  ListGap* gap = FindListGap(ctx, block);
  if (gap == nullptr) return element;
  DropParkedStepsIn(ctx, block);
  Cell* base = ctx->varBase + block;
  const int64_t start = reinterpret_cast<Cell*>(element) - base;
  if (gap->cell >= start) return element;
  const int64_t end = start + ElementCells(base + start, records);
  const int64_t from = gap->cell + gap->cells;
  std::memmove(base + gap->cell, base + from, static_cast<size_t>(end - from) * sizeof(Cell));
  const int64_t shift = gap->cells;
  gap->cell = static_cast<int32_t>(end - shift);
  gap->index = static_cast<int32_t>(ctx->stepIndex + records);
  if (ctx->stepBlock == block && ctx->stepCell >= from && ctx->stepCell < end) ctx->stepCell -= shift;
  return reinterpret_cast<ListElementHeader*>(base + start - shift);
}

int GrowStoredList(EngineContext* ctx, VariableReferenceRecord* ref, int32_t newNdims,
                   const int32_t* newDims) {
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  if (record == nullptr) return kIllegal;
  ListShape shape;
  if (int rc = ReadListShape(record, &shape); rc != kOk) return rc;
  if (int rc = kOk; AppendToStoredList(ctx, ref, shape, newNdims, newDims, &rc)) return rc;
  // The general way copies every element: the list closes its gap first.
  record = ReferencedRecord(ctx, ref);
  if (int rc = ReadListShape(record, &shape); rc != kOk) return rc;
  const int32_t fields = shape.kind == kListStruct || shape.kind == kListStructArray ? shape.fields : -1;
  if (int rc = PushGrownList(ctx, shape.ndims, shape.dims, fields, newNdims, newDims, shape.first);
      rc != kOk) {
    return rc;
  }
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  const int rc = StoreValueInRecord(ctx, ref, top->flags, top->cells, top->extra, DataAt(ctx, 0));
  DropValues(ctx, 0, 1);
  return rc;
}

int AddStructArrayField(EngineContext* ctx, VariableReferenceRecord* ref, int32_t key) {
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  if (record == nullptr || !IsListKind(record->flags)) return kIllegal;
  if (record->extra == kListStruct) {
    const int64_t cells = record->cells;
    if (int rc = ResizeReferencedRecord(ctx, ref, cells + kListRecordHeaderCells); rc != kOk) return rc;
    record = ReferencedRecord(ctx, ref);
    auto* field = reinterpret_cast<ListElementHeader*>(ListRecordData(record) + cells);
    *field = ListElementHeader{0, 0, 0, key};
    return kOk;
  }
  if (record->extra != kListStructArray) return kIllegal;
  ListShape shape;
  if (int rc = ReadListShape(record, &shape); rc != kOk) return rc;
  const int64_t n = shape.count;
  const int64_t oldCells = record->cells;
  const int64_t elementsStart = reinterpret_cast<Cell*>(shape.first) - ListRecordData(record);
  if (int rc = ResizeReferencedRecord(ctx, ref, oldCells + kListRecordHeaderCells * n); rc != kOk) {
    return rc;
  }
  record = ReferencedRecord(ctx, ref);
  Cell* data = ListRecordData(record);
  // The field count is the last value of the dimension record.
  auto* words = reinterpret_cast<int32_t*>(data + kListRecordHeaderCells);
  words[4 + words[3] - 1] += 1;
  // The elements move up by 2n cells, then come back down one by one, each
  // followed by its new field.
  Cell* start = data + elementsStart;
  const int64_t elementCells = oldCells - elementsStart;
  std::memmove(start + kListRecordHeaderCells * n, start,
               static_cast<size_t>(elementCells) * sizeof(Cell));
  const Cell* from = start + kListRecordHeaderCells * n;
  Cell* to = start;
  for (int64_t e = 0; e < n; ++e) {
    const int64_t cells = ElementCells(from, shape.fields);
    std::memmove(to, from, static_cast<size_t>(cells) * sizeof(Cell));
    to += cells;
    from += cells;
    *reinterpret_cast<ListElementHeader*>(to) = ListElementHeader{0, 0, 0, key};
    to += kListRecordHeaderCells;
  }
  return kOk;
}

int StepIntoElement(EngineContext* ctx, bool structure, int32_t nsubs, uint32_t colonMask,
                    int32_t fieldKey) {
  const int32_t m = CountNonColonSubscripts(nsubs, colonMask);
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  if (record == nullptr) return kIllegal;
  const bool create = ref->create != 0;
  const int32_t slot = ref->slot;
  auto inFamily = [&](const ListElementHeader* r) {
    return IsListKind(r->flags) && (structure ? r->extra == kListStruct || r->extra == kListStructArray
                                              : r->extra == kListPlain || r->extra == kListCell);
  };
  if (!inFamily(record)) {
    if (!create || ref->retypable == 0) {
      int32_t number = -1;
      if ((colonMask & 1u) == 0 && m > 0 && GetIntScalarArg(ctx, m - 1, false, &number) != kOk) {
        number = -1;
      }
      return RaiseError(ctx, kWrongVarTypeElement, slot, 0, number);
    }
    // A placeholder takes the kind the step needs.
    if (int rc = StoreValueInRecord(ctx, ref, kKindList, 0, structure ? kListStruct : kListPlain,
                                    nullptr);
        rc != kOk) {
      return rc;
    }
    ref->retypable = 0;
    record = ReferencedRecord(ctx, ref);
  }

  int64_t p[kMaxDims];
  if (m != nsubs || ReadScalarSubscripts(ctx, p, nsubs) != kOk) {
    // Several elements are read as a value; a store that follows finds no
    // reference and fails.
    if (int rc = IndexVariableOrCall(ctx, 0, nsubs, colonMask, 1); rc != kOk) return rc;
    return SpreadSelection(ctx, structure, fieldKey);
  }

  ListShape shape;
  if (int rc = ReadStoredListShape(ctx, ref, record, &shape); rc != kOk) return rc;
  const int32_t n = nsubs;
  int32_t newNdims = shape.ndims;
  int32_t newDims[kMaxDims];
  std::memcpy(newDims, shape.dims, sizeof(newDims));
  bool grow = false;
  int64_t element = -1;
  int64_t firstBeyond = -1;  // 1-based position that asks for growth
  switch (shape.kind) {
    case kListCell:
    case kListStructArray:
      if (n > 1 && n < shape.ndims) return RaiseError(ctx, kWrongNumInd, slot, 0, n);
      if (n == 1) {
        if (p[0] >= shape.count) {
          firstBeyond = p[0] + 1;
          const int32_t rows = shape.dims[0];
          const int32_t cols = shape.dims[1];
          if (shape.ndims == 2 && (rows == 0 || cols == 0)) {
            // An array without elements grows as a vector, as a numeric
            // array does, so that the element exists after the growth.
            newDims[0] = rows <= 1 ? 1 : static_cast<int32_t>(p[0] + 1);
            newDims[1] = rows <= 1 ? static_cast<int32_t>(p[0] + 1) : 1;
            grow = true;
          } else if (shape.ndims == 2 && rows == 1) {
            newDims[1] = static_cast<int32_t>(p[0] + 1);
            grow = true;
          } else if (shape.ndims == 2 && cols == 1) {
            newDims[0] = static_cast<int32_t>(p[0] + 1);
            grow = true;
          }
        }
      } else {
        newNdims = n > shape.ndims ? n : shape.ndims;
        for (int32_t i = 0; i < n; ++i) {
          if (p[i] >= (i < shape.ndims ? shape.dims[i] : 1)) {
            newDims[i] = static_cast<int32_t>(p[i] + 1);
            grow = true;
            if (firstBeyond < 0) firstBeyond = p[i] + 1;
          }
        }
      }
      break;
    case kListPlain:
      if (n == 1) {
        if (p[0] >= shape.count) {
          grow = true;
          firstBeyond = p[0] + 1;
        }
      } else if (!create && n == 2 && (p[0] == 0 || p[1] == 0)) {
        element = p[0] + p[1];
      } else {
        // Several subscripts make a list a cell array.
        grow = true;
        newNdims = n > 2 ? n : 2;
        for (int32_t i = 0; i < n; ++i) {
          const int64_t length = i < shape.ndims ? shape.dims[i] : 1;
          newDims[i] = static_cast<int32_t>(p[i] + 1 > length ? p[i] + 1 : length);
          if (p[i] >= length && firstBeyond < 0) firstBeyond = p[i] + 1;
        }
      }
      break;
    default:  // a structure
      for (int32_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
          grow = true;
          if (firstBeyond < 0) firstBeyond = p[i] + 1;
        }
      }
      // Positions that are all 1 name the structure itself, which stays a
      // structure; any other makes it a structure array.
      if (grow) {
        newNdims = n > 2 ? n : 2;
        newDims[0] = 1;
        newDims[1] = 1;
        if (n == 1) {
          newDims[1] = static_cast<int32_t>(p[0] + 1);
        } else {
          for (int32_t i = 0; i < n; ++i) newDims[i] = static_cast<int32_t>(p[i] + 1);
        }
      }
      break;
  }
  if (grow && !create) return RaiseError(ctx, kIndexOutOfRange, slot, 0, NumberOrNone(firstBeyond));

  // Whether the element lies beyond what the value had: it is then created
  // by this step and may take any kind.
  bool created = false;
  if (grow) {
    if (n == 1) {
      created = p[0] >= shape.count;
    } else {
      created = !SubscriptsInside(p, n, shape.ndims, shape.dims);
    }
    int rc = kOk;
    if (shape.kind == kListPlain && n == 1) {
      // A list gains empty matrices at its end (zero cells are one); the
      // elements already there stay where they are. The step comes to its
      // last element first (from there, or from where it was kept aside):
      // it stays there through the growth, so that the elements are not
      // counted and walked again from the first, which made a list
      // appended to beside another list's reads quadratic.
      if (shape.count > 0 && !StepInList(ctx, ref->block, ref->cellOffset)) {
        (void)FindElementRecord(ctx, ref->block, ref->cellOffset, shape.first, shape.count - 1, shape.count);
      }
      const SavedStep step = SaveStep(ctx, ref);
      rc = ResizeReferencedRecord(ctx, ref,
                                  record->cells + kListRecordHeaderCells * (p[0] + 1 - shape.count));
      if (rc == kOk) RestoreStep(ctx, ref, step);
    } else {
      rc = GrowStoredList(ctx, ref, newNdims, newDims);
    }
    if (rc != kOk) return RaiseError(ctx, rc, slot);
    record = ReferencedRecordWithGap(ctx, ref);
    if (rc = ReadStoredListShape(ctx, ref, record, &shape); rc != kOk) return rc;
  }

  if (element < 0) {
    if (shape.kind == kListStruct) {
      element = 0;
    } else if (n == 1) {
      element = p[0];
    } else {
      element = LinearIndexFromSubscripts(shape.ndims, shape.dims, n, p);
    }
  }
  if (element >= shape.count) return RaiseError(ctx, kIndexOutOfRange, slot, 0, NumberOrNone(element + 1));

  bool fieldAdded = false;
  const bool structs = shape.kind == kListStruct || shape.kind == kListStructArray;
  if (structure && structs && create &&
      FindKeyedRecord(shape.first, shape.fields, fieldKey) == nullptr) {
    if (int rc = AddStructArrayField(ctx, ref, fieldKey); rc != kOk) return RaiseError(ctx, rc, slot);
    record = ReferencedRecord(ctx, ref);
    if (int rc = ReadListShape(record, &shape); rc != kOk) return rc;
    fieldAdded = true;
  }
  const int64_t recordsPerElement = shape.fields < 0 ? 1 : shape.fields;
  ListElementHeader* target = FindElementRecord(ctx, ref->block, ref->cellOffset, shape.first,
                                                element * recordsPerElement, shape.count * recordsPerElement);
  if (create && ref->cellOffset == 0) target = BringGapAfter(ctx, ref->block, target, recordsPerElement);
  if (structure) {
    target = FindKeyedRecord(target, recordsPerElement, fieldKey);
    if (target == nullptr) return RaiseError(ctx, kUndefField, slot, fieldKey);
  }
  ref->cellOffset = static_cast<int32_t>(reinterpret_cast<Cell*>(target) - (ctx->varBase + ref->block));
  ref->retypable = created || fieldAdded ? 1 : 0;
  DropValues(ctx, 0, nsubs);
  return kOk;
}

}  // namespace qel
