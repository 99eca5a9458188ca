// Variable references, stores through them, indexed assignment and deletion.
// The surgery on records inside a variable's block is in record_surgery.cpp.
#include "engine/interp/indexed_assignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/interp/element_references.h"
#include "engine/interp/errors.h"
#include "engine/interp/scalar_elements.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/subscripts.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

// Raises a code that concerns the referenced variable.
int RaiseForVariable(EngineContext* ctx, int rc, const VariableReferenceRecord* ref,
                     int64_t position = -1, int32_t nsubs = -1) {
  return RaiseIndexingError(ctx, rc, ref->slot, nsubs, position);
}

// A view of a stored record as an array.
bool ViewRecord(ListElementHeader* record, IndexedArray* view) {
  return ViewIndexedArray(record->flags, record->cells, record->extra,
                          reinterpret_cast<Cell*>(record) + kListRecordHeaderCells, view);
}

// The empty matrix in place of a record, after a failure on a value that
// did not exist: the record never keeps a half-made value.
void ResetToEmptyMatrix(EngineContext* ctx, VariableReferenceRecord* ref) {
  (void)StoreValueInRecord(ctx, ref, 0, 0, 0, nullptr);
}

// Element count limit of an array class.
int64_t ElementLimit(int32_t type) {
  return type == kDouble || type == kDoubleComplex || type == kSingle || type == kSingleComplex
             ? kMaxFloatElements
             : kMaxIntegerElements;
}

// Gives the designated array, which has `oldCount` elements of `type` after
// `headerCells` header cells (0 for a plain matrix), the dimensions (ndims,
// dims) without moving its elements, which keep their offsets: the record
// grows and the new elements are zero. `rc` receives kObjTooLarge for an
// array too large to exist, or a failure of the resize; nothing changes
// then.
void GrowArrayRecord(EngineContext* ctx, VariableReferenceRecord* ref, bool plain, int32_t headerCells,
                     int32_t type, int64_t oldCount, int32_t ndims, const int32_t* dims, int* rc) {
  const int64_t count = CountElements(ndims, dims);
  if (count > ElementLimit(type)) {
    *rc = kObjTooLarge;
    return;
  }
  const int64_t cells = headerCells + ElementDataCells(count, type);
  if (*rc = ResizeReferencedRecord(ctx, ref, cells); *rc != kOk) return;
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  Cell* data = reinterpret_cast<Cell*>(record) + kListRecordHeaderCells;
  if (plain) {
    record->extra = dims[1];
  } else {
    auto* header = reinterpret_cast<int32_t*>(data);
    header[1] = ndims;
    std::memcpy(header + 2, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
    if (ndims % 2 != 0) header[2 + ndims] = 0;
  }
  // The new elements are zero, up to the end of the last cell.
  const int64_t oldBytes = oldCount * ElementSize(type);
  auto* elements = reinterpret_cast<uint8_t*>(data + headerCells);
  std::memset(elements + oldBytes, 0,
              static_cast<size_t>((cells - headerCells) * int64_t{sizeof(Cell)} - oldBytes));
}

// Grows the designated array in its record without moving its elements,
// when its class stays and its elements keep their offsets; false when
// that is not possible (the caller builds a new array). `rc` receives a
// failure of the growth itself.
bool GrowInPlace(EngineContext* ctx, VariableReferenceRecord* ref, const IndexedArray& a,
                 const SubscriptSelection& s, int* rc) {
  *rc = kOk;
  if (a.im != nullptr) return false;
  const int32_t ndims = ShownNdims(s.grownNdims, s.grownDims);
  if (a.plain ? ndims != 2 : ArrayHeaderCells(ndims) != a.headerCells) return false;
  if (!GrowthKeepsOffsets(a.count, a.ndims, a.dims, ndims, s.grownDims)) return false;
  if (CountElements(ndims, s.grownDims) == 0) return false;
  GrowArrayRecord(ctx, ref, a.plain, a.headerCells, a.type, a.count, ndims, s.grownDims, rc);
  return true;
}

// Consumes B, the reference and the m subscripts.
void ConsumeAssignmentOperands(EngineContext* ctx, int32_t m) { DropValues(ctx, 0, m + 2); }

// A(subscripts) = [] on a numeric, char or logical array.
int DeleteNumericElements(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, int32_t m,
                          bool exists, const IndexedArray& a) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  DeletionPlan plan;
  int64_t bad = -1;
  if (int rc = DeleteIndexedElements(ctx, exists ? a.ndims : 0, a.dims, nsubs, colonMask, &plan, &bad);
      rc != kOk) {
    if (!exists) ResetToEmptyMatrix(ctx, ref);
    return RaiseForVariable(ctx, rc, ref, bad, nsubs);
  }
  if (!exists) {
    // Deleting from nothing leaves the empty matrix.
    ResetToEmptyMatrix(ctx, ref);
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  if (plan.kind == DeletionKind::kNone) {
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  Cell* data = reinterpret_cast<Cell*>(record) + kListRecordHeaderCells;
  const int32_t size = ElementSize(a.type);
  const bool isDouble = a.type == kDouble || a.type == kDoubleComplex;
  int64_t kept = 0;
  if (plan.kind == DeletionKind::kAlongDim) {
    // A double array of two dimensions is a plain matrix, whatever it was.
    const int32_t headerCells = isDouble && plan.ndims == 2 ? 0 : ArrayHeaderCells(plan.ndims);
    auto* to = reinterpret_cast<uint8_t*>(data + headerCells);
    kept = CompactPlane(plan, size, a.re, to);
    if (a.im != nullptr) (void)CompactPlane(plan, size, a.im, to + kept * size);
  }
  const int32_t ndims = plan.kind == DeletionKind::kAll ? 2 : plan.ndims;
  int32_t dims[kMaxDims];
  std::memcpy(dims, plan.kind == DeletionKind::kAll ? a.dims : plan.dims, sizeof(dims));
  if (plan.kind == DeletionKind::kAll || kept == 0) {
    dims[0] = 0;
    dims[1] = 0;
    kept = 0;
  }
  const bool complex = a.im != nullptr && kept > 0;
  int64_t cells = 0;
  if (isDouble && ndims == 2) {
    record->flags = complex ? kKindComplex : 0;
    record->extra = kept > 0 ? dims[1] : 0;
    cells = complex ? 2 * kept : kept;
  } else {
    const int32_t type = complex ? a.type : (a.type == kDoubleComplex ? kDouble
                                             : a.type == kSingleComplex ? kSingle
                                                                        : a.type);
    auto* header = reinterpret_cast<int32_t*>(data);
    header[0] = type;
    header[1] = ndims;
    std::memcpy(header + 2, dims, static_cast<size_t>(ndims) * sizeof(int32_t));
    if (ndims % 2 != 0) header[2 + ndims] = 0;
    const int32_t headerCells = ArrayHeaderCells(ndims);
    cells = headerCells + ElementDataCells(kept, type);
    // The last cell ends with zero bytes.
    const int64_t bytes = kept * size * (complex ? 2 : 1);
    auto* elements = reinterpret_cast<uint8_t*>(data + headerCells);
    std::memset(elements + bytes, 0, static_cast<size_t>((cells - headerCells) * 8 - bytes));
    record->flags = kKindTypedBlock;
    record->extra = a.blockClass;
  }
  if (int rc = ResizeReferencedRecord(ctx, ref, cells); rc != kOk) return RaiseForVariable(ctx, rc, ref);
  ConsumeAssignmentOperands(ctx, m);
  return kOk;
}

// A(subscripts) = B on a numeric, char or logical array, or on a value that
// does not exist yet (`exists` false), which B alone then shapes.
int AssignNumericElements(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, int32_t m,
                          bool exists) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  if (record == nullptr) return kIllegal;
  // An element or field a reference step has just created has no value yet.
  if (ref->retypable != 0) exists = false;
  IndexedArray a{};
  if (exists && !ViewRecord(record, &a)) return RaiseForVariable(ctx, kWrongVarType, ref);
  auto fail = [&](int rc, int64_t position) {
    ref = VariableReferenceAt(ctx, m);
    if (!exists) ResetToEmptyMatrix(ctx, ref);
    return RaiseForVariable(ctx, rc, ref, position, nsubs);
  };

  int32_t valueCount = -1;
  if (GetArgDims(ctx, m + 1, nullptr, nullptr, &valueCount) != kOk) valueCount = -1;
  if (valueCount == 0) return DeleteNumericElements(ctx, nsubs, colonMask, m, exists, a);

  // B takes A's class; this may move the values above it.
  if (exists) {
    if (int rc = ConvertAssignedValue(ctx, m + 1, a); rc != kOk) return fail(rc, -1);
    ref = VariableReferenceAt(ctx, m);
  }
  IndexedArray b;
  if (int rc = ViewIndexedArrayArg(ctx, m + 1, &b); rc != kOk) return fail(rc, -1);
  SubscriptSelection s;
  if (int rc = ResolveSubscriptSelection(ctx, exists ? a.ndims : 0, a.dims, b.ndims, b.dims, nsubs,
                                         colonMask, false, true, &s);
      rc != kOk) {
    return fail(rc, s.badPosition);
  }
  if (b.count != 1 && b.count != s.total) return fail(kIncompAsgnSize, -1);

  const ArrayClass arrayClass = AssignmentClass(exists ? &a : nullptr, b);
  const bool becomesComplex = arrayClass.complex && a.im == nullptr;
  if (exists && !s.grow && !becomesComplex) {
    WriteSelectedElements(s, a, b);
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  if (exists && s.grow && !becomesComplex) {
    int rc = kOk;
    if (GrowInPlace(ctx, ref, a, s, &rc)) {
      if (rc != kOk) return fail(rc, -1);
      IndexedArray grown;
      if (!ViewRecord(ReferencedRecord(ctx, ref), &grown)) return fail(kIllegal, -1);
      WriteSelectedElements(s, grown, b);
      ConsumeAssignmentOperands(ctx, m);
      return kOk;
    }
  }
  // A new array: A grows in a way that moves its elements, changes class,
  // or did not exist.
  const int32_t ndims = s.grow ? s.grownNdims : a.ndims;
  const int32_t* dims = s.grow ? s.grownDims : a.dims;
  IndexedArray fresh;
  if (int rc = PushAssignmentArray(ctx, arrayClass, ndims, dims, exists ? &a : nullptr, &fresh);
      rc != kOk) {
    return fail(rc, -1);
  }
  WriteSelectedElements(s, fresh, b);
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  if (int rc = StoreValueInRecord(ctx, ref, top->flags, top->cells, top->extra, DataAt(ctx, 0));
      rc != kOk) {
    DropValues(ctx, 0, 1);
    return fail(rc, -1);
  }
  DropValues(ctx, 0, 1);
  ConsumeAssignmentOperands(ctx, m);
  return kOk;
}

// The empty value of a list kind: an empty list, a 0 x 0 cell array, or a
// 0 x 0 structure array without fields (field names live in the elements).
void EmptyListValue(int32_t kind, int32_t* cells, int32_t* extra, Cell* buffer) {
  if (kind == kListPlain) {
    *cells = 0;
    *extra = kListPlain;
    return;
  }
  const int32_t values[3] = {0, 0, 0};
  const bool structs = kind == kListStruct || kind == kListStructArray;
  const int32_t m = structs ? 3 : 2;
  WriteListDimensionRecord(buffer, values, m);
  *cells = DimensionRecordCells(m);
  *extra = structs ? kListStructArray : kListCell;
}

// A(subscripts) = [] on a list, cell array, structure or structure array.
int DeleteListElements(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, int32_t m,
                       const ListShape& list) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  // The elements that stay are read in a row: the list closes its gap
  // (which lies after its first element, so list.first stays).
  if (ref->cellOffset == 0) CloseListGapIn(ctx, ref->block);
  DeletionPlan plan;
  int64_t bad = -1;
  if (int rc = DeleteIndexedElements(ctx, list.ndims, list.dims, nsubs, colonMask, &plan, &bad);
      rc != kOk) {
    return RaiseForVariable(ctx, rc, ref, bad, nsubs);
  }
  if (plan.kind == DeletionKind::kNone) {
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  const int64_t remaining =
      plan.kind == DeletionKind::kAll ? 0 : CountElements(plan.ndims, plan.dims);
  // A structure is one element made of its fields: deleting it leaves an
  // empty structure array, never a structure missing some fields.
  if (plan.kind == DeletionKind::kAll || remaining == 0 || list.kind == kListStruct) {
    Cell buffer[8];
    int32_t cells = 0;
    int32_t extra = 0;
    EmptyListValue(list.kind, &cells, &extra, buffer);
    if (int rc = StoreValueInRecord(ctx, ref, kKindList, cells, extra, buffer); rc != kOk) {
      return RaiseForVariable(ctx, rc, ref);
    }
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  Cell* data = reinterpret_cast<Cell*>(record) + kListRecordHeaderCells;
  const bool structArray = list.kind == kListStructArray;
  // One structure left is a structure again.
  const bool toStruct = structArray && remaining == 1;
  int32_t values[kMaxDims + 1];
  int32_t m2 = plan.ndims;
  std::memcpy(values, plan.dims, static_cast<size_t>(plan.ndims) * sizeof(int32_t));
  if (structArray) values[m2++] = list.fields;
  const int64_t dimensionCells =
      list.kind == kListPlain || toStruct ? 0 : DimensionRecordCells(m2);
  // Elements are moved down one by one: they have their own sizes.
  const int64_t recordsPerElement = list.fields < 0 ? 1 : list.fields;
  Cell* from = reinterpret_cast<Cell*>(list.first);
  Cell* to = data + dimensionCells;
  for (int64_t o = 0; o < plan.outer; ++o) {
    int64_t cursor = 0;
    for (int64_t k = 0; k < plan.length; ++k) {
      const bool deleted = IsDeletedPosition(plan, k, &cursor);
      for (int64_t i = 0; i < plan.inner; ++i) {
        Cell* end = from;
        for (int64_t r = 0; r < recordsPerElement; ++r) {
          end += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(end)->cells;
        }
        if (!deleted) {
          if (to != from) std::memmove(to, from, static_cast<size_t>(end - from) * sizeof(Cell));
          to += end - from;
        }
        from = end;
      }
    }
  }
  if (dimensionCells > 0) WriteListDimensionRecord(data, values, m2);
  if (toStruct) record->extra = kListStruct;
  if (int rc = ResizeReferencedRecord(ctx, ref, to - data); rc != kOk) {
    return RaiseForVariable(ctx, rc, ref);
  }
  ConsumeAssignmentOperands(ctx, m);
  return kOk;
}

// A(i) = {v} (one element of a list or cell array, the list kind kept):
// the element's record is replaced where it lies, after an in-place growth
// when the position is beyond the array, so that a loop filling or
// growing a cell array element by element copies no whole array.
int AssignOneListElement(EngineContext* ctx, int32_t m, const SubscriptSelection& s,
                         const ListShape& list, const ListElementHeader* element) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  ListShape shape = list;
  if (s.grow) {
    if (int rc = GrowStoredList(ctx, ref, s.grownNdims, s.grownDims); rc != kOk) {
      return RaiseForVariable(ctx, rc, ref);
    }
    ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
    if (record == nullptr) return kIllegal;
    if (int rc = ReadStoredListShape(ctx, ref, record, &shape); rc != kOk) return rc;
  }
  const int32_t ndims = shape.ndims;
  const int32_t* dims = shape.dims;
  int64_t strides[kMaxDims];
  SelectionStrides(s, ndims, dims, strides);
  int64_t offset = -1;
  WalkSelection(s, strides, [&](int64_t, int64_t o) { offset = o; });
  if (offset < 0 || offset >= CountElements(ndims, dims)) return kIllegal;
  ListElementHeader* target =
      FindElementRecord(ctx, ref->block, ref->cellOffset, shape.first, offset, shape.count);
  if (ref->cellOffset == 0) target = BringGapAfter(ctx, ref->block, target, 1);
  VariableReferenceRecord at = *ref;
  at.cellOffset = static_cast<int32_t>(reinterpret_cast<Cell*>(target) - (ctx->varBase + ref->block));
  const int rc = StoreValueInRecord(ctx, &at, element->flags, element->cells, element->extra,
                                    reinterpret_cast<const Cell*>(element) + kListRecordHeaderCells);
  ref->block = at.block;
  if (rc != kOk) return RaiseForVariable(ctx, rc, ref);
  ConsumeAssignmentOperands(ctx, m);
  return kOk;
}

// S(k) = b into a structure array S: refused (its elements are set field by
// field), with how to do it in the message; "Wrong type" alone left the
// user to guess.
int RaiseWholeStructElement(EngineContext* ctx, const VariableReferenceRecord* ref) {
  const char* name = nullptr;
  int32_t length = 0;
  if (!FrameSlotName(ctx, ref->slot, &name, &length) || length > 32) {
    name = "S";
    length = 1;
  }
  char text[160];
  int32_t n = 0;
  auto add = [&](const char* part, int32_t count) {
    for (int32_t i = 0; i < count && n < static_cast<int32_t>(sizeof text) - 1; ++i) {
      text[n++] = part[i];
    }
  };
  auto addText = [&](const char* part) { add(part, static_cast<int32_t>(std::strlen(part))); };
  addText("an element of the structure array ");
  add(name, length);
  addText(" takes no whole value");
  text[n++] = kErrorListMark;
  addText(": set its fields one by one: ");
  add(name, length);
  addText("(k).f = \xE2\x80\xA6");
  text[n] = '\0';
  return RaiseError(ctx, kWrongType, -1, 0, -1, text);
}

// The cell offsets of the `count` element records in a row from `first`.
void NoteElementOffsets(Cell* first, int32_t count, int32_t* offsets) {
  Cell* at = first;
  for (int32_t e = 0; e < count; ++e) {
    offsets[e] = static_cast<int32_t>(at - first);
    at += kListRecordHeaderCells + reinterpret_cast<ListElementHeader*>(at)->cells;
  }
}

// The general path of AssignListElements: the value rebuilt in a row from
// its old elements and B's (operand m + 1, read as `b`), then stored
// through the reference at m and the operands consumed.
int RebuildListElements(EngineContext* ctx, int32_t m, const SubscriptSelection& s,
                        const ListShape& list, const ListShape& b) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  // The value is rebuilt from its elements in a row: the list closes its
  // gap (which lies after its first element, so list.first stays).
  if (ref->cellOffset == 0) CloseListGapIn(ctx, ref->block);
  const int32_t ndims = s.grow ? s.grownNdims : list.ndims;
  const int32_t* dims = s.grow ? s.grownDims : list.dims;
  const int64_t count = CountElements(ndims, dims);
  if (count > INT32_MAX / 4) return RaiseForVariable(ctx, kObjTooLarge, ref);

  // Which element of B goes where: map[o] is the selection index for the
  // element at storage offset o, -1 where the old element (or an empty
  // matrix) stays. A position selected twice takes the later element.
  uint8_t* scratch = nullptr;
  if (int rc = PushByteBlock(ctx, kClassScratch, static_cast<int32_t>(count * 4), &scratch);
      rc != kOk) {
    return rc;
  }
  auto* map = reinterpret_cast<int32_t*>(scratch);
  for (int64_t o = 0; o < count; ++o) map[o] = -1;
  int64_t strides[kMaxDims];
  SelectionStrides(s, ndims, dims, strides);
  WalkSelection(s, strides, [&](int64_t k, int64_t o) { map[o] = static_cast<int32_t>(k); });
  // B's elements by number.
  uint8_t* bScratch = nullptr;
  if (int rc = PushByteBlock(ctx, kClassScratch, b.count * 4, &bScratch); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  auto* bOffsets = reinterpret_cast<int32_t*>(bScratch);
  NoteElementOffsets(reinterpret_cast<Cell*>(b.first), b.count, bOffsets);
  auto bElement = [&](int64_t k) {
    return reinterpret_cast<Cell*>(b.first) + bOffsets[b.count == 1 ? 0 : k];
  };
  auto recordCells = [](const Cell* at) {
    return kListRecordHeaderCells + int64_t{reinterpret_cast<const ListElementHeader*>(at)->cells};
  };

  // The new value: a list stays a list unless it grows; every other result
  // is a cell array with a dimension record.
  const bool cell = list.kind == kListCell || s.grow;
  int32_t values[kMaxDims];
  const int32_t shown = ShownNdims(ndims, dims);
  std::memcpy(values, dims, static_cast<size_t>(shown) * sizeof(int32_t));
  int64_t cells = cell ? DimensionRecordCells(shown) : 0;
  {
    Cell* old = reinterpret_cast<Cell*>(list.first);
    int64_t sub[kMaxDims];
    for (int64_t o = 0; o < count; ++o) {
      SubscriptsFromLinearIndex(ndims, dims, o, sub);
      const bool inside = SubscriptsInside(sub, ndims, list.ndims, list.dims);
      if (map[o] >= 0) {
        cells += recordCells(bElement(map[o]));
      } else {
        cells += inside ? recordCells(old) : kListRecordHeaderCells;
      }
      if (inside) old += recordCells(old);
    }
  }
  if (cells > INT32_MAX) {
    DropValues(ctx, 0, 2);
    return RaiseForVariable(ctx, kObjTooLarge, ref);
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, cell ? kListCell : kListPlain, &out); rc != kOk) {
    DropValues(ctx, 0, 2);
    return rc;
  }
  if (cell) {
    WriteListDimensionRecord(out, values, shown);
    out += DimensionRecordCells(shown);
  }
  {
    Cell* old = reinterpret_cast<Cell*>(list.first);
    int64_t sub[kMaxDims];
    for (int64_t o = 0; o < count; ++o) {
      SubscriptsFromLinearIndex(ndims, dims, o, sub);
      const bool inside = SubscriptsInside(sub, ndims, list.ndims, list.dims);
      const Cell* from = map[o] >= 0 ? bElement(map[o]) : inside ? old : nullptr;
      if (from != nullptr) {
        const int64_t n = recordCells(from);
        std::memcpy(out, from, static_cast<size_t>(n) * sizeof(Cell));
        reinterpret_cast<ListElementHeader*>(out)->key = 0;
        out += n;
      } else {
        *reinterpret_cast<ListElementHeader*>(out) = ListElementHeader{0, 0, 0, 0};
        out += kListRecordHeaderCells;
      }
      if (inside) old += recordCells(old);
    }
  }
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  const int rc = StoreValueInRecord(ctx, ref, top->flags, top->cells, top->extra, DataAt(ctx, 0));
  DropValues(ctx, 0, 3);
  if (rc != kOk) return RaiseForVariable(ctx, rc, ref);
  ConsumeAssignmentOperands(ctx, m);
  return kOk;
}

// A(subscripts) = B on a list or cell array, with B a list or cell array:
// the value is rebuilt with the selected elements replaced.
int AssignListElements(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, int32_t m,
                       const ListShape& list) {
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  const ValueDescriptor* bd = DescriptorAt(ctx, m + 1);
  if (!IsListKind(bd->flags) || list.kind == kListStruct || list.kind == kListStructArray) {
    if (ref->cellOffset == 0) CloseListGapIn(ctx, ref->block);  // for the path that takes over
    // An object's method may take the value; nothing else does.
    if (list.kind == kListStructArray && !IsObjectArg(ctx, m + 1)) {
      return RaiseWholeStructElement(ctx, ref);
    }
    return kWrongTypeRetry;
  }
  if (bd->extra != kListPlain && bd->extra != kListCell) return kWrongType;
  ListShape b;
  int32_t bNdims = 0;
  int32_t bDims[kMaxDims] = {0, 0};
  if (int rc = GetListKindDimsArg(ctx, m + 1, kListModeCell, &bNdims, bDims, &b.count, nullptr,
                                  &b.first);
      rc != kOk) {
    return rc;
  }
  if (bNdims < 2) bNdims = 2;
  SubscriptSelection s;
  if (int rc = ResolveSubscriptSelection(ctx, list.ndims, list.dims, bNdims, bDims, nsubs, colonMask,
                                         false, true, &s);
      rc != kOk) {
    return RaiseForVariable(ctx, rc, ref, s.badPosition, nsubs);
  }
  if (b.count > 1 && s.total != b.count) return RaiseForVariable(ctx, kIncompAsgnSize, ref);
  if (s.total == 0) {
    if (b.count > 1) return kBadSize;
    ConsumeAssignmentOperands(ctx, m);
    return kOk;
  }
  if (s.total == 1 && b.count == 1 && (!s.grow || list.kind == kListCell)) {
    return AssignOneListElement(ctx, m, s, list, b.first);
  }
  return RebuildListElements(ctx, m, s, list, b);
}

// The growth x(i) = v or x(i, j) = v makes at positions past the end of
// array `m` stored through `ref`, when the general path grows it so (see
// ResolveSubscriptSelection) and its elements keep their storage
// (GrowInPlace): a row or column lengthened by one subscript; rows added,
// or columns to a row, by two. The new elements are zero. False (nothing
// changed) for any other growth or when memory is short: the general path
// then grows the array or reports. May move the block.
bool GrowForScalarElement(EngineContext* ctx, VariableReferenceRecord* ref, const ScalarMatrix& m,
                          int32_t nsubs, const int64_t* k) {
  int32_t dims[2] = {m.rows, m.cols};
  if (nsubs == 1) {
    // A row (or anything without rows) grows along its columns, a column
    // along its rows; a matrix does not grow by one subscript.
    if ((m.rows > 1 && m.cols > 1) || k[0] < m.count) return false;
    const bool row = m.rows <= 1;
    dims[0] = row ? 1 : static_cast<int32_t>(k[0] + 1);
    dims[1] = row ? static_cast<int32_t>(k[0] + 1) : 1;
  } else {
    if (k[0] < m.rows && k[1] < m.cols) return false;
    dims[0] = static_cast<int32_t>(std::max<int64_t>(m.rows, k[0] + 1));
    dims[1] = static_cast<int32_t>(std::max<int64_t>(m.cols, k[1] + 1));
  }
  // Rows are stored one after another: new columns move the elements of
  // every row but a single one.
  if (m.count > 0 && dims[1] != m.cols && m.rows > 1) return false;
  if (int64_t{dims[0]} * dims[1] > INT32_MAX) return false;
  int rc = kOk;
  GrowArrayRecord(ctx, ref, m.headerCells == 0, m.headerCells, m.type, m.count, 2, dims, &rc);
  return rc == kOk;
}

// A real double one past the last element of a real double row, column or
// empty matrix that is a variable's whole value, when the variable's block
// has the room: the element goes there and the array grows by one as
// GrowForScalarElement grows it, without moving anything (the growth that
// made the room left half as much again). False, with nothing changed,
// otherwise.
bool AppendInPlace(EngineContext* ctx, const VariableReferenceRecord* ref, ListElementHeader* record,
                   int64_t k, Cell value) {
  const int32_t count = record->cells;
  const int32_t cols = record->extra;
  if (ref->cellOffset != 0 || record->flags != 0 || k != count || count < 0 || cols < 0 ||
      count == INT32_MAX || reinterpret_cast<Cell*>(record) != ctx->varBase + ref->block) {
    return false;
  }
  // A row, a scalar or an empty matrix grows along its columns, a column
  // along its rows.
  const bool row = count <= cols;
  if ((!row && cols != 1) || kListRecordHeaderCells + int64_t{count} + 1 > BlockSize(ctx, ref->block)) {
    return false;
  }
  ForgetElementPositionsIn(ctx, ref->block);
  ListRecordData(record)[count] = value;
  record->cells = count + 1;
  record->extra = row ? count + 1 : 1;
  return true;
}

// The element bytes `bytes` one past the last element of a typed row,
// column or empty array (ViewTypedMatrix's `m`) that is a variable's whole
// value, when the variable's block has the room: the array grows by one
// as GrowForScalarElement grows it (the new cells and the tail of the last
// one zero), without resizing the record's block. False, with nothing
// changed, otherwise.
bool AppendTypedInPlace(EngineContext* ctx, const VariableReferenceRecord* ref, ListElementHeader* record,
                        const ScalarMatrix& m, int64_t k, Cell bytes) {
  if (ref->cellOffset != 0 || reinterpret_cast<Cell*>(record) != ctx->varBase + ref->block ||
      (m.rows > 1 && m.cols > 1) || k != m.count || m.count + 1 > ElementLimit(m.type)) {
    return false;
  }
  const int64_t count = m.count + 1;
  const int64_t cells = m.headerCells + ElementDataCells(count, m.type);
  if (kListRecordHeaderCells + cells > BlockSize(ctx, ref->block)) return false;
  ForgetElementPositionsIn(ctx, ref->block);
  Cell* data = ListRecordData(record);
  if (cells > record->cells) {
    std::memset(data + record->cells, 0, static_cast<size_t>(cells - record->cells) * sizeof(Cell));
    record->cells = static_cast<int32_t>(cells);
  }
  // A row (or anything without rows) grows along its columns, a column
  // along its rows.
  auto* header = reinterpret_cast<int32_t*>(data);
  const bool row = m.rows <= 1;
  header[2] = row ? 1 : static_cast<int32_t>(count);
  header[3] = row ? static_cast<int32_t>(count) : 1;
  uint8_t* elements = reinterpret_cast<uint8_t*>(data + m.headerCells);
  StoreElementBytes(TypedElement{elements + m.count * m.size, m.type, m.blockClass, m.size}, bytes);
  const int64_t end = count * m.size;
  std::memset(elements + end, 0, static_cast<size_t>((cells - m.headerCells) * int64_t{sizeof(Cell)} - end));
  return true;
}

}  // namespace

bool AssignScalarAtPositions(EngineContext* ctx, VariableReferenceRecord* ref, int32_t nsubs,
                             const int64_t* k, const ValueDescriptor* value, const Cell* data) {
  // A list (which no path here stores into) keeps its gap for the general
  // path; an array never holds one.
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  if (record == nullptr || ref->retypable != 0 || IsListKind(record->flags)) return false;
  // A real double, or a logical scalar as the 0 or 1 it becomes in a real
  // double matrix.
  Cell real = 0;
  const bool realElement = RealElementCell(reinterpret_cast<const int32_t*>(value), data, &real);
  Cell bytes = 0;
  if (record->flags == kKindTypedBlock) {
    TypedElement e;
    if (TypedMatrixElement(record, nsubs, k[0], k[1], &e)) {
      if (!ScalarElementBytes(value, data, e, &bytes)) return false;
      StoreElementBytes(e, bytes);
      return true;
    }
  } else if (Cell* element = RealMatrixElement(record, nsubs, k[0], k[1])) {
    if (!realElement) return false;
    *element = real;
    return true;
  }
  if (realElement && nsubs == 1 && AppendInPlace(ctx, ref, record, k[0], real)) return true;
  // Past the end: the value must take the array's class as it is before
  // the array grows.
  ScalarMatrix m;
  if (record->flags == kKindTypedBlock) {
    if (!ViewTypedMatrix(record, &m) ||
        !ScalarElementBytes(value, data, TypedElement{nullptr, m.type, m.blockClass, m.size}, &bytes)) {
      return false;
    }
  } else if (!realElement || !ViewRealMatrix(record, &m)) {
    return false;
  } else {
    bytes = real;
  }
  if (m.headerCells != 0 && nsubs == 1 && AppendTypedInPlace(ctx, ref, record, m, k[0], bytes)) return true;
  if (!GrowForScalarElement(ctx, ref, m, nsubs, k)) return false;
  // The element lies inside the grown array.
  record = ReferencedRecord(ctx, ref);
  TypedElement e;
  if (m.headerCells == 0) {
    Cell* element = RealMatrixElement(record, nsubs, k[0], k[1]);
    if (element == nullptr) return false;
    *element = bytes;
  } else {
    if (!TypedMatrixElement(record, nsubs, k[0], k[1], &e)) return false;
    StoreElementBytes(e, bytes);
  }
  return true;
}

namespace {

// x(i) = v and x(i, j) = v with real double scalars as subscripts and a
// scalar v (AssignScalarAtPositions) with the operands on the stack, which
// go on success. False (nothing changed) for anything else, which takes
// the general path.
bool AssignScalarElement(EngineContext* ctx, int32_t nsubs) {
  if (!IsVariableRef(DescriptorAt(ctx, nsubs)->flags)) return false;
  int64_t k[2] = {0, 0};
  if (!StackSubscriptPositions(ctx, nsubs, k) ||
      !AssignScalarAtPositions(ctx, VariableReferenceAt(ctx, nsubs), nsubs, k,
                               DescriptorAt(ctx, nsubs + 1), DataAt(ctx, nsubs + 1))) {
    return false;
  }
  DropValues(ctx, 0, nsubs + 2);
  return true;
}

// x(r, :) = v with r one past the last row of x, a real double matrix (or
// empty), and v a real double row of as many elements as x has columns
// (of any length when x is empty), with the operands on the stack: rows
// are stored one after another, so the row goes at the end of the record,
// which grows as ResizeReferencedRecord grows it (by half again when the
// block lacks the room). The operands go on success; false (nothing
// changed) for anything else, which takes the general path.
bool AppendMatrixRow(EngineContext* ctx) {
  if (!IsVariableRef(DescriptorAt(ctx, 1)->flags)) return false;
  int64_t row = 0;
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, 1);
  const ValueDescriptor* value = DescriptorAt(ctx, 2);
  const int32_t cols = value->cells;
  if (!StackSubscriptPositions(ctx, 1, &row) || ref->retypable != 0 || ref->cellOffset != 0 ||
      value->flags != 0 || cols <= 0 || value->extra != cols) {
    return false;
  }
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  if (record == nullptr || record->flags != 0 || record->extra < 0 || record->cells < 0) return false;
  const int32_t count = record->cells;
  const int64_t columns = count > 0 ? record->extra : 0;
  const int64_t rows = columns > 0 ? count / columns : 0;
  if (row != rows || (rows > 0 && columns != cols) || int64_t{count} + cols > INT32_MAX) return false;
  // A block that cannot grow leaves the record as it was, and the general
  // path reports it.
  if (ResizeReferencedRecord(ctx, ref, int64_t{count} + cols) != kOk) return false;
  record = ReferencedRecord(ctx, ref);
  std::memcpy(ListRecordData(record) + count, DataAt(ctx, 2), static_cast<size_t>(cols) * sizeof(Cell));
  record->extra = cols;
  DropValues(ctx, 0, 3);
  return true;
}

}  // namespace

bool ScalarElementBytes(const ValueDescriptor* v, const Cell* data, const TypedElement& e, Cell* bytes) {
  if (v->flags == kKindTypedBlock && v->extra == e.blockClass && v->cells == kTypedScalarCells) {
    const auto* header = reinterpret_cast<const int32_t*>(data);
    if (header[0] != e.type || header[1] != 2 || header[2] != 1 || header[3] != 1) return false;
    *bytes = data[2];
    return true;
  }
  if (v->flags != 0 || v->cells != 1 || v->extra != 1 || e.blockClass != kClassNumeric ||
      !IsIntegerType(e.type)) {
    return false;
  }
  // 2 to the power of the type's bits, by its size in bytes.
  constexpr double kSpan[9] = {0, 0x1p8, 0x1p16, 0, 0x1p32, 0, 0, 0, 0x1p64};
  const double x = CellDouble(data);
  const double span = kSpan[e.size];
  // Inside the type's range (NaN is not) the conversion is exact for whole
  // numbers and tells a fraction by its round trip.
  if (IsUnsignedType(e.type)) {
    if (!(x >= 0 && x < span)) return false;
    const auto u = static_cast<uint64_t>(x);
    if (static_cast<double>(u) != x) return false;
    std::memcpy(bytes, &u, 8);
  } else {
    if (!(x >= -span / 2 && x < span / 2)) return false;
    const auto i = static_cast<int64_t>(x);
    if (static_cast<double>(i) != x) return false;
    std::memcpy(bytes, &i, 8);
  }
  return true;
}

int RaiseIndexingError(EngineContext* ctx, int rc, int32_t slot, int32_t nsubs, int64_t position,
                       const char* name) {
  // kBadDim for more subscripts than an array may have names their count.
  int64_t number = rc == kWrongNumInd || (rc == kBadDim && nsubs > kMaxDims) ? nsubs
                   : rc == kIndexOutOfRange                                   ? position
                                                                              : -1;
  if (number < 0 || number > INT32_MAX) number = -1;
  return RaiseError(ctx, rc, slot, 0, static_cast<int32_t>(number), name);
}

ListElementHeader* ReferencedRecord(EngineContext* ctx, const VariableReferenceRecord* ref) {
  // A reader of the whole list sees it contiguous; element records never
  // hold the gap, which lies between them.
  if (ref->cellOffset == 0) CloseListGapIn(ctx, ref->block);
  return ReferencedRecordWithGap(ctx, ref);
}

ListElementHeader* ReferencedRecordWithGap(EngineContext* ctx, const VariableReferenceRecord* ref) {
  if (ref->block <= 0 || ref->block >= ctx->varSize || ref->cellOffset < 0) return nullptr;
  const int64_t used = BlockUsedCells(ctx->varBase + ref->block);
  if (int64_t{ref->cellOffset} + kListRecordHeaderCells > used ||
      ref->block + used > ctx->varSize) {
    return nullptr;
  }
  return reinterpret_cast<ListElementHeader*>(ctx->varBase + ref->block + ref->cellOffset);
}

int32_t* ReferenceValueWord(EngineContext* ctx, const VariableReferenceRecord* ref) {
  if (ref->target != kReferenceToSlot || ref->position < 0 || ref->position >= ctx->descTop) {
    return nullptr;
  }
  int32_t* word = ctx->descBase + ref->position;
  if (*word > 0 && *word < ctx->varSize &&
      IsVariableRef(reinterpret_cast<int32_t*>(ctx->varBase + *word)[0])) {
    const auto* binding =
        reinterpret_cast<const VariableReferenceRecord*>(ctx->varBase + *word + kValueHeaderCells);
    if (binding->position < 1 || binding->position >= ctx->recordsUsed) return nullptr;
    return GlobalVarBlockWord(*FunctionRecordAt(ctx, binding->position));
  }
  return word;
}

int PushVariableReference(EngineContext* ctx, int32_t slot, bool create, int32_t undefinedCode) {
  int32_t* slotWord = FindSlotWord(ctx, slot);
  if (slotWord == nullptr) return kIllegal;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) {
    return RaiseError(ctx, kStackOverflowVar, slot);
  }
  if (int64_t{ctx->dataUsed} + kVariableRefCells >= ctx->dataCapacity) {
    return RaiseError(ctx, kDataOverflowVar, slot);
  }
  VariableReferenceRecord ref{};
  ref.create = create ? 1 : 0;
  ref.target = kReferenceToSlot;
  ref.position = static_cast<int32_t>(slotWord - ctx->descBase);
  ref.slot = slot;
  int32_t* valueWord = ReferenceValueWord(ctx, &ref);
  if (valueWord == nullptr) return kIllegal;
  int32_t block = *valueWord;
  if (block <= 0 && !create) return RaiseError(ctx, UnsetSlotCode(ctx, slot, undefinedCode), slot);
  // The reference's room comes first: a placeholder stays in the slot only
  // with the reference to it, so that the instruction run again once the
  // block has grown finds the slot unset, as the first run did.
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, kKindVariableRef, kVariableRefCells, 0, &data); rc != kOk) return rc;
  if (block <= 0) {
    // A placeholder: an empty list the next step may give any kind.
    if (int rc = AllocVariableBlock(ctx, kListRecordHeaderCells, &block); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    *reinterpret_cast<ListElementHeader*>(ctx->varBase + block) = ListElementHeader{kKindList, 0, 0, 0};
    *valueWord = block;
    ref.retypable = 1;
  }
  ref.block = block;
  std::memcpy(data, &ref, sizeof(ref));
  return kOk;
}

int DereferenceTop(EngineContext* ctx) {
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  if (IsTypedBlock(top->flags) && top->extra == kClassHandle) return kNotSupported;
  if (!IsVariableRef(top->flags)) return kOk;
  const ListElementHeader* record = ReferencedRecord(ctx, VariableReferenceAt(ctx, 0));
  if (record == nullptr) return kIllegal;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity) return kStackOverflow;
  if (int64_t{ctx->dataUsed} + record->cells >= ctx->dataCapacity) return kDataOverflow;
  Cell* to = nullptr;
  if (int rc = PushRawValue(ctx, record->flags, record->cells, record->extra, &to); rc != kOk) {
    return rc;
  }
  std::memcpy(to, reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells,
              static_cast<size_t>(record->cells) * sizeof(Cell));
  DropValues(ctx, 1, 1);
  return kOk;
}

int StoreThroughReference(EngineContext* ctx) {
  const ValueDescriptor* top = DescriptorAt(ctx, 0);
  if (IsListKind(top->flags) && top->extra == kListSequence) return kValueSeqAsgn;
  if (!IsVariableRef(top->flags)) return kIllegal;
  const ValueDescriptor* value = DescriptorAt(ctx, 1);
  if (IsUndefined(value->flags)) {
    DropValues(ctx, 0, 2);
    return kOk;
  }
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, 0);
  if (IsListKind(value->flags) && value->extra == kListSequence) {
    return RaiseForVariable(ctx, kFreeListAssignment, ref);
  }
  if (int rc = StoreValueInRecord(ctx, ref, value->flags, value->cells, value->extra, DataAt(ctx, 1));
      rc != kOk) {
    return rc;
  }
  DropValues(ctx, 0, 2);
  return kOk;
}

int AssignIndexedVariable(EngineContext* ctx, int32_t nsubs, uint32_t colonMask) {
  if (nsubs < 1 || nsubs > kMaxDims) return kOutOfRangeArg;
  if (colonMask == 0 && nsubs <= 2 && AssignScalarElement(ctx, nsubs)) return kOk;
  if (colonMask == 2 && nsubs == 2 && AppendMatrixRow(ctx)) return kOk;
  int32_t m = 0;
  const int converted = ConvertIndexArgs(ctx, nsubs, colonMask, &m, true);
  if (!IsVariableRef(DescriptorAt(ctx, m)->flags)) return converted != kOk ? converted : kIllegal;
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  if (converted != kOk) return RaiseForVariable(ctx, converted, ref);
  // A list keeps its gap while one element is replaced (AssignOneListElement);
  // every other path closes it.
  ListElementHeader* record = ReferencedRecordWithGap(ctx, ref);
  if (record == nullptr) return kIllegal;
  bool exists = true;
  const ValueDescriptor* value = DescriptorAt(ctx, m + 1);
  if (IsListKind(record->flags) && record->extra == kListPlain && ref->retypable != 0) {
    ref->retypable = 0;
    if (!IsListKind(value->flags)) exists = false;
  }
  if (!exists || !IsListKind(record->flags) || record->extra < kListPlain ||
      record->extra > kListStructArray) {
    if (ReferencedRecord(ctx, ref) == nullptr) return kIllegal;  // closes a gap
    return AssignNumericElements(ctx, nsubs, colonMask, m, exists);
  }
  ListShape list;
  if (int rc = ReadStoredListShape(ctx, ref, record, &list); rc != kOk) {
    return RaiseForVariable(ctx, kWrongVarType, ref);
  }
  int32_t valueCount = -1;
  if (GetArgDims(ctx, m + 1, nullptr, nullptr, &valueCount) != kOk) valueCount = -1;
  if (valueCount == 0) return DeleteListElements(ctx, nsubs, colonMask, m, list);
  return AssignListElements(ctx, nsubs, colonMask, m, list);
}

}  // namespace qel
