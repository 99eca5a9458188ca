// Indexed reading of values and variables, and the index keywords.
#include "engine/interp/indexed_read.h"

#include <cmath>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/calls.h"
#include "engine/interp/element_references.h"
#include "engine/interp/errors.h"
#include "engine/interp/field_access.h"
#include "engine/interp/indexed_assignment.h"
#include "engine/interp/scalar_elements.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_element_offsets.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/subscripts.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// A position a subscript may hold: whole, at least 1 and within int32, so
// that converting it to an int32 index would keep its value.
bool IsWholeIndexInRange(double x) {
  // In range, the conversion is exact for whole values and drops the
  // fraction of others (no call to floor).
  return x >= 1 && x <= 2147483647.0 && x == static_cast<double>(static_cast<int32_t>(x));
}

// Whether the top `nsubs` values are all real double scalars that are such
// positions.
bool WholeIndexScalars(EngineContext* ctx, int32_t nsubs) {
  for (int32_t depth = 0; depth < nsubs; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (d->flags != 0 || d->cells != 1 || d->extra != 1) return false;
    if (!IsWholeIndexInRange(CellDouble(DataAt(ctx, depth)))) return false;
  }
  return true;
}

bool IsFunctionValue(int32_t flags, int32_t extra) {
  return IsTypedBlock(flags) && (extra == kClassInline || extra == kClassFunctionRef);
}

// Replaces the reference at `depth` by a copy of the value it designates.
int ReplaceReferenceByValue(EngineContext* ctx, int32_t depth) {
  if (int rc = PushDesignatedValue(ctx, depth); rc != kOk) return rc;
  // [ref, d values, copy] -> [ref, copy, d values] -> [copy, d values]
  RollValues(ctx, depth + 1, depth);
  DropValues(ctx, depth + 1, 1);
  return kOk;
}

// Pushes a 0 x 0 structure array without fields. kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushEmptyStructArray(EngineContext* ctx) {
  const int32_t none[3] = {0, 0, 0};
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, DimensionRecordCells(3), kListStructArray, &out);
      rc != kOk) {
    return rc;
  }
  WriteListDimensionRecord(out, none, 3);
  return kOk;
}

// The output counts a read can give: one value, or none.
int CheckOneOutput(int32_t nout) {
  if (nout > 1) return kTooManyArgout;
  if (nout < -1) return kTooFewArgout;
  return kOk;
}

// Leaves what `nout` asks of the result on top: nothing for 0.
void KeepOutputs(EngineContext* ctx, int32_t nout) {
  if (nout == 0) DropValues(ctx, 0, 1);
}

// Field of every structure in the value on top (a structure gives its
// field's value, a structure array a value sequence, an empty one an empty
// sequence).
int ReadFieldOfSelection(EngineContext* ctx, int32_t fieldKey) {
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (d->extra == kListStructArray) {
    int32_t count = 0;
    if (int rc = GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, &count, nullptr,
                                    nullptr);
        rc != kOk) {
      return rc;
    }
    if (count == 0) {
      DropValues(ctx, 0, 1);
      if (int rc = PushEmptyList(ctx); rc != kOk) return rc;
      DescriptorAt(ctx, 0)->extra = kListSequence;
      return kOk;
    }
  }
  return AccessField(ctx, fieldKey, MethodClassOfFrame(ctx));
}

// The dimensions the index keywords count with. `rowColumn` asks for the
// stricter rules of matrixrow and matrixcol.
int GetIndexedDims(EngineContext* ctx, int32_t depth, bool rowColumn, int32_t* ndims,
                   int32_t* dims) {
  for (int32_t i = 0; i < kMaxDims; ++i) dims[i] = 1;
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (IsVariableRef(d->flags)) {
    const VariableReferenceRecord* ref = VariableReferenceAt(ctx, depth);
    ListElementHeader* record = ReferencedRecord(ctx, ref);
    if (record == nullptr) return kIllegal;
    if (IsListKind(record->flags)) {
      const int32_t kind = record->extra;
      if (kind < kListPlain || kind > kListStructArray || (rowColumn && kind != kListCell)) {
        return RaiseError(ctx, kWrongVarType, ref->slot);
      }
      if (kind == kListStruct) {
        *ndims = 0;
        return kOk;
      }
      ListShape shape;
      if (ReadStoredListShape(ctx, ref, record, &shape) != kOk) return kIllegal;
      *ndims = shape.ndims;
      std::memcpy(dims, shape.dims, sizeof(shape.dims));
      return kOk;
    }
    IndexedArray a;
    if (!ViewIndexedArray(record->flags, record->cells, record->extra,
                          reinterpret_cast<Cell*>(record) + kListRecordHeaderCells, &a)) {
      return RaiseError(ctx, kWrongVarType, ref->slot);
    }
    *ndims = a.ndims;
    std::memcpy(dims, a.dims, sizeof(a.dims));
    return kOk;
  }
  if (IsListKind(d->flags) && !rowColumn) {
    if (d->extra < kListPlain || d->extra > kListStructArray) return kWrongVarType;
    if (int rc = GetListKindDimsArg(ctx, depth, kListModeAny, ndims, dims, nullptr, nullptr, nullptr);
        rc != kOk) {
      return rc;
    }
    if (*ndims < 2) *ndims = 2;
    return kOk;
  }
  if (IsListKind(d->flags) && (d->extra < kListPlain || d->extra > kListSequence)) {
    return kWrongVarType;
  }
  return GetArgDims(ctx, depth, ndims, dims, nullptr);
}

// The element number (0-based) scalar positions designate in a list kind
// on the stack; every subscript is checked against its own dimension.
int ElementNumber(const ValueDescriptor* d, Cell* data, const int64_t* p, int32_t n,
                  int64_t* element) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  for (int32_t i = 0; i < kMaxDims; ++i) dims[i] = 1;
  int32_t count = 0;
  if (int rc = GetListKindDims(d, data, kListModeAny, &ndims, dims, &count, nullptr, nullptr);
      rc != kOk) {
    return rc;
  }
  switch (d->extra) {
    case kListPlain:
      // A list has one dimension: x{k}, x{1,k} and x{k,1} all name element k.
      if (n == 1) {
        *element = p[0];
      } else if (n == 2 && (p[0] == 0 || p[1] == 0)) {
        *element = p[0] + p[1];
      } else {
        return kIndexOutOfRange;
      }
      break;
    case kListStruct:
      for (int32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return kIndexOutOfRange;
      }
      *element = 0;
      break;
    default:
      if (n == 1) {
        *element = p[0];
      } else {
        if (n < ndims) return kWrongNumInd;
        for (int32_t i = 0; i < n; ++i) {
          if (p[i] >= (i < ndims ? dims[i] : 1)) return kIndexOutOfRange;
        }
        *element = LinearIndexFromSubscripts(ndims, dims, n, p);
      }
      break;
  }
  return *element < count ? kOk : kIndexOutOfRange;
}

// The general brace or structure read on a value: a sub-list selected by
// ApplyIndexToValue, spread as a value sequence (or a structure's field).
int ReadSelectedElements(EngineContext* ctx, bool structure, int32_t nsubs, uint32_t colonMask,
                         int32_t fieldKey) {
  if (int rc = ApplyIndexToValue(ctx, nsubs, colonMask, false, 0, 1); rc != kOk) return rc;
  return SpreadSelection(ctx, structure, fieldKey);
}

// x(i) and x(i, j) with real double scalars into a real double matrix, or
// into a two-dimensional logical, char, integer or single array: the
// element replaces the reference (four cells) and the subscripts, a real
// double or a scalar of the array's class and type. False (nothing
// changed) for anything else.
bool ReadScalarElement(EngineContext* ctx, int32_t nsubs) {
  if (!IsVariableRef(DescriptorAt(ctx, nsubs)->flags)) return false;
  ListElementHeader* record = ReferencedRecord(ctx, VariableReferenceAt(ctx, nsubs));
  if (record == nullptr) return false;
  int64_t k[2] = {0, 0};
  if (!StackSubscriptPositions(ctx, nsubs, k)) return false;
  if (const Cell* element = RealMatrixElement(record, nsubs, k[0], k[1])) {
    const Cell x = *element;
    DropValues(ctx, 0, nsubs);
    ValueDescriptor* top = DescriptorAt(ctx, 0);
    *top = ValueDescriptor{0, 1, 1};
    ctx->dataUsed -= kVariableRefCells - 1;
    ctx->dataBase[ctx->dataUsed - 1] = x;
    return true;
  }
  TypedElement e;
  if (!TypedMatrixElement(record, nsubs, k[0], k[1], &e)) return false;
  Cell element[kTypedScalarCells];
  WriteTypedScalar(element, e);
  DropValues(ctx, 0, nsubs);
  *DescriptorAt(ctx, 0) = ValueDescriptor{kKindTypedBlock, kTypedScalarCells, e.blockClass};
  ctx->dataUsed -= kVariableRefCells - kTypedScalarCells;
  std::memcpy(ctx->dataBase + ctx->dataUsed - kTypedScalarCells, element, sizeof element);
  return true;
}

// x(k) on a variable that holds a list, cell array, structure or
// structure array, with one subscript that is a whole real double scalar
// (the reference below it): the element's records are copied straight out
// of variable memory into the value the general path selects (a list of
// the one element, as SelectListElements gives it; a structure of the
// element's fields, as GatherListElements gives it), without a copy of the
// whole value. The element is found from the last element step's position
// (FindElementRecord), so a loop over the elements takes one step each.
// As the other fast-path entries (TakeReferenceLoad): `*taken` false,
// nothing changed and kOk, for anything else or a position beyond the
// elements (the general path then reports it); `*taken` true otherwise,
// with the push's code (on failure nothing changed either).
[[nodiscard]] int ReadOneListElement(EngineContext* ctx, bool* taken) {
  *taken = false;
  if (!IsVariableRef(DescriptorAt(ctx, 1)->flags) || !WholeIndexScalars(ctx, 1)) return kOk;
  const VariableReferenceRecord* ref = VariableReferenceAt(ctx, 1);
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  if (record == nullptr || !IsListKind(record->flags) || record->extra < kListPlain ||
      record->extra > kListStructArray) {
    return kOk;
  }
  ListShape shape;
  if (ReadStoredListShape(ctx, ref, record, &shape) != kOk) return kOk;
  const int64_t element = static_cast<int64_t>(CellDouble(DataAt(ctx, 0))) - 1;
  if (element >= shape.count) return kOk;
  const bool structs = shape.kind == kListStruct || shape.kind == kListStructArray;
  const int64_t records = structs ? shape.fields : 1;
  if (structs && records < 1) return kOk;
  ListElementHeader* start =
      FindElementRecord(ctx, ref->block, ref->cellOffset, shape.first, element * records, shape.count * records);
  const Cell* first = reinterpret_cast<const Cell*>(start);
  const int64_t cells = reinterpret_cast<const Cell*>(SkipListRecords(start, records)) - first;
  // The element's place in variable memory, which a push does not move.
  const int64_t from = first - ctx->varBase;
  Cell* out = nullptr;
  *taken = true;
  if (int rc = PushRawValue(ctx, kKindList, cells, structs ? kListStruct : kListPlain, &out);
      rc != kOk) {
    return rc;
  }
  std::memcpy(out, ctx->varBase + from, static_cast<size_t>(cells) * sizeof(Cell));
  DropValues(ctx, 1, 2);
  return kOk;
}

}  // namespace

int NoSubscriptsFailure(EngineContext* ctx) {
  SetErrorContextName(ctx, "feval", 5);
  return kWrongType;
}

int32_t MethodClassOfFrame(const EngineContext* ctx) {
  return ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameMethodClass] : 0;
}

int SpreadSelection(EngineContext* ctx, bool structure, int32_t fieldKey) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!IsListKind(d->flags)) return kOk;
  if (d->extra == kListCell) {
    if (int rc = SetListDims(ctx, 0, nullptr); rc != kOk) return rc;
  }
  d = DescriptorAt(ctx, 0);
  if (structure && (d->extra == kListStruct || d->extra == kListStructArray)) {
    return ReadFieldOfSelection(ctx, fieldKey);
  }
  if (d->extra == kListPlain) d->extra = kListSequence;
  return kOk;
}

int ApplyIndexToValue(EngineContext* ctx, int32_t nsubs, uint32_t colonMask, bool call,
                      int32_t scope, int32_t nout, int64_t* badPosition) {
  if (badPosition != nullptr) *badPosition = -1;
  if (nsubs < 1) {
    // Only a spread list that came out empty leaves no subscript: a
    // function is then called without arguments.
    const ValueDescriptor* d = DescriptorAt(ctx, 0);
    if (call && nsubs == 0 && IsFunctionValue(d->flags, d->extra)) {
      return CallFunctionValue(ctx, scope, 1, nout);
    }
    return nsubs == 0 ? NoSubscriptsFailure(ctx) : kWrongNumInd;
  }
  int32_t m = 0;
  if (int rc = ConvertIndexArgs(ctx, nsubs, colonMask, &m, true); rc != kOk) return rc;
  if (IsVariableRef(DescriptorAt(ctx, m)->flags)) {
    if (int rc = ReplaceReferenceByValue(ctx, m); rc != kOk) return rc;
  }
  IndexedArray source;
  if (ViewIndexedArrayArg(ctx, m, &source) == kOk) {
    if (int rc = ReadIndexedElements(ctx, source, nsubs, colonMask, badPosition); rc != kOk) {
      return rc;
    }
    DropValues(ctx, 1, 1);
    return kOk;
  }
  const ValueDescriptor* d = DescriptorAt(ctx, m);
  if (call && m == nsubs && IsFunctionValue(d->flags, d->extra)) {
    return CallFunctionValue(ctx, scope, nsubs + 1, nout);
  }
  if (int rc = CheckOneOutput(nout); rc != kOk) return rc;
  if (nout == 0) return kTooFewArgout;
  if (!IsListKind(d->flags) || d->extra < kListPlain || d->extra > kListStructArray) {
    return kWrongTypeRetry;
  }
  if (nsubs > kMaxDims) return kBadDim;
  const int32_t kind = d->extra;

  // What decides whether the result is a plain list: one subscript that is
  // a colon, a mask, or an index array of at most one row.
  bool plainResult = false;
  if (nsubs == 1 && (kind == kListPlain || kind == kListCell)) {
    if ((colonMask & 1u) != 0) {
      plainResult = true;
    } else {
      const ValueDescriptor* sub = DescriptorAt(ctx, 0);
      int32_t subNdims = 0;
      int32_t subDims[kMaxDims] = {0, 0};
      plainResult = (IsTypedBlock(sub->flags) && sub->extra == kClassLogical) ||
                    (GetArgDims(ctx, 0, &subNdims, subDims, nullptr) == kOk && subDims[0] <= 1);
    }
  }

  // The list is indexed through the offsets of its elements: [list, subs]
  // becomes [list, subs, offsets, subs'], then [list, subs, offsets,
  // selected]. The subscripts are read from copies, and they and the list
  // go only once the gathered elements stand above them: a request that
  // finds no room leaves them as the read found them, for it to run again
  // once the block has grown.
  const int32_t mark = DescriptorStackTop(ctx);
  if (int rc = MakeListElementOffsets(ctx, m, false); rc != kOk) return rc;
  IndexedArray offsets;
  int rc = CopyValuesToTop(ctx, 1, m);
  if (rc == kOk) rc = ViewIndexedArrayArg(ctx, m, &offsets);
  if (rc == kOk) rc = ReadIndexedElements(ctx, offsets, nsubs, colonMask, badPosition);
  if (rc != kOk) {
    DropValuesSince(ctx, mark);
    return rc;
  }
  // Nothing selected of a structure gives an empty structure array, not
  // the empty structure GatherListElements makes: with no element there is
  // nothing to hold field names.
  int32_t selected = 0;
  const bool noStructElement = (kind == kListStruct || kind == kListStructArray) &&
                               GetArgDims(ctx, 0, nullptr, nullptr, &selected) == kOk &&
                               selected == 0;
  rc = noStructElement ? PushEmptyStructArray(ctx) : GatherListElements(ctx, 2 + m, 0, 0);
  if (rc != kOk) {
    DropValuesSince(ctx, mark);
    return rc;
  }
  DropValues(ctx, 1, 3 + m);
  if (plainResult && DescriptorAt(ctx, 0)->extra == kListCell) return SetListDims(ctx, 0, nullptr);
  return kOk;
}

int IndexVariableOrCall(EngineContext* ctx, int32_t scope, int32_t nsubs, uint32_t colonMask,
                        int32_t nout) {
  if (nsubs < 1) {
    // An empty spread list: the function a variable holds is called
    // without arguments; anything else fails as x() does.
    if (nsubs < 0 || !IsVariableRef(DescriptorAt(ctx, 0)->flags)) {
      return ApplyIndexToValue(ctx, nsubs, colonMask, true, scope, nout);
    }
    const VariableReferenceRecord* ref = VariableReferenceAt(ctx, 0);
    const ListElementHeader* record = ReferencedRecord(ctx, ref);
    if (record == nullptr) return kIllegal;
    if (!IsFunctionValue(record->flags, record->extra)) return NoSubscriptsFailure(ctx);
    if (int rc = ReplaceReferenceByValue(ctx, 0); rc != kOk) return rc;
    return CallFunctionValue(ctx, scope, 1, nout);
  }
  if (colonMask == 0 && nsubs <= 2 && (nout == 1 || nout == -1) && ReadScalarElement(ctx, nsubs)) {
    return kOk;
  }
  if (colonMask == 0 && nsubs == 1 && (nout == 1 || nout == -1)) {
    bool taken = false;
    const int rc = ReadOneListElement(ctx, &taken);
    if (taken) return rc;
  }
  int32_t m = 0;
  const int converted = ConvertIndexArgs(ctx, nsubs, colonMask, &m, true);
  const ValueDescriptor* d = DescriptorAt(ctx, m);
  if (IsTypedBlock(d->flags) && d->extra == kClassHandle && m == nsubs) {
    // A handle is called through the function it names, which calls by
    // name provide.
    return converted != kOk ? converted : kNotSupported;
  }
  if (!IsVariableRef(d->flags)) {
    return converted != kOk ? converted : ApplyIndexToValue(ctx, nsubs, colonMask, true, scope, nout);
  }
  VariableReferenceRecord* ref = VariableReferenceAt(ctx, m);
  if (converted != kOk) return RaiseIndexingError(ctx, converted, ref->slot, nsubs, -1);
  ListElementHeader* record = ReferencedRecord(ctx, ref);
  if (record == nullptr) return kIllegal;

  IndexedArray stored;
  if (ViewIndexedArray(record->flags, record->cells, record->extra,
                       reinterpret_cast<Cell*>(record) + kListRecordHeaderCells, &stored)) {
    if (int rc = CheckOneOutput(nout); rc != kOk) return rc;
    int64_t bad = -1;
    if (int rc = ReadIndexedElements(ctx, stored, nsubs, colonMask, &bad); rc != kOk) {
      return RaiseIndexingError(ctx, rc, ref->slot, nsubs, bad);
    }
    DropValues(ctx, 1, 1);
    KeepOutputs(ctx, nout);
    return kOk;
  }
  const int32_t kind = IsListKind(record->flags) ? record->extra : -1;
  if (kind < kListPlain || kind > kListStructArray) {
    if (IsFunctionValue(record->flags, record->extra) && m == nsubs) {
      if (int rc = ReplaceReferenceByValue(ctx, m); rc != kOk) return rc;
      return CallFunctionValue(ctx, scope, nsubs + 1, nout);
    }
    return RaiseError(ctx, kWrongVarType, ref->slot);
  }
  if (int rc = CheckOneOutput(nout); rc != kOk) return rc;
  const bool mask = (colonMask & 1u) == 0 && IsTypedBlock(DescriptorAt(ctx, 0)->flags) &&
                    DescriptorAt(ctx, 0)->extra == kClassLogical;
  if (kind == kListStruct || kind == kListStructArray || nsubs > 1 || mask) {
    const int32_t slot = ref->slot;
    if (int rc = ReplaceReferenceByValue(ctx, m); rc != kOk) return rc;
    if (int rc = ApplyIndexToValue(ctx, nsubs, colonMask, false, scope, 1); rc != kOk) {
      return rc == kWrongTypeRetry ? rc : RaiseIndexingError(ctx, rc, slot, nsubs, -1);
    }
    KeepOutputs(ctx, nout);
    return kOk;
  }
  // A list or cell array with one subscript: the chosen elements are copied
  // straight out of variable memory.
  ListElementHeader* first = nullptr;
  int32_t count = 0;
  if (GetListKindDims(reinterpret_cast<const ValueDescriptor*>(record),
                      reinterpret_cast<Cell*>(record) + kListRecordHeaderCells, kListModeCell,
                      nullptr, nullptr, &count, nullptr, &first) != kOk) {
    return RaiseError(ctx, kWrongVarType, ref->slot);
  }
  const bool colon = (colonMask & 1u) != 0;
  int32_t subNdims = 2;
  int32_t subDims[kMaxDims] = {1, 1};
  if (!colon && GetArgDims(ctx, 0, &subNdims, subDims, nullptr) != kOk) return kIllegal;
  int64_t bad = -1;
  if (int rc = SelectListElements(ctx, first, count, colon, &bad); rc != kOk) {
    return RaiseIndexingError(ctx, rc, ref->slot, nsubs, bad);
  }
  if (!colon && subDims[0] > 1) {
    if (int rc = SetListDims(ctx, subNdims, subDims); rc != kOk) return rc;
  }
  DropValues(ctx, 1, 1);
  KeepOutputs(ctx, nout);
  return kOk;
}

int ReadScalarSubscripts(EngineContext* ctx, int64_t* positions, int32_t count) {
  if (count > kMaxDims) return kBadDim;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t depth = count - 1 - j;
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    const bool numeric = IsPlainMatrix(d->flags) || (IsTypedBlock(d->flags) && d->extra == kClassNumeric);
    if (!numeric) return kBadListIndex;
    if (d->flags == 0 && d->cells == 1 && d->extra == 1) {
      // A real double scalar with a whole value in range is the position
      // itself; any other value takes the checks below.
      const double x = CellDouble(DataAt(ctx, depth));
      if (IsWholeIndexInRange(x)) {
        positions[j] = static_cast<int64_t>(x) - 1;
        continue;
      }
    }
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, depth, false, &value); rc != kOk) return rc;
    if (value < 1) return kIndexOutOfRange;
    positions[j] = int64_t{value} - 1;
  }
  return kOk;
}

int PopScalarSubscripts(EngineContext* ctx, int64_t* positions, int32_t count) {
  if (int rc = ReadScalarSubscripts(ctx, positions, count); rc != kOk) return rc;
  DropValues(ctx, 0, count);
  return kOk;
}

bool ReadsElementInPlace(EngineContext* ctx, int32_t nsubs, uint32_t colonMask) {
  if (colonMask != 0 || nsubs < 1 || nsubs > kMaxDims) return false;
  // The subscripts' cells are found from the top, one each, as the
  // reference's then: every instruction of the general path asks this.
  const Cell* cell = ctx->dataBase + ctx->dataUsed;
  for (int32_t depth = 0; depth < nsubs; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (d->flags != 0 || d->cells != 1 || d->extra != 1) return false;
    --cell;
    if (!IsWholeIndexInRange(CellDouble(cell))) return false;
  }
  const ValueDescriptor* d = DescriptorAt(ctx, nsubs);
  if (!IsVariableRef(d->flags) || d->cells != kVariableRefCells) return false;
  return reinterpret_cast<const VariableReferenceRecord*>(cell - kVariableRefCells)->create == 0;
}

int AccessIndexedElement(EngineContext* ctx, bool structure, int32_t nsubs, uint32_t colonMask,
                         int32_t fieldKey) {
  if (nsubs > kMaxDims) return kBadDim;
  if (nsubs < 1) return kWrongNumInd;
  auto inFamily = [structure](const ValueDescriptor* v) {
    return IsListKind(v->flags) &&
           (structure ? v->extra == kListStruct || v->extra == kListStructArray
                      : v->extra == kListPlain || v->extra == kListCell);
  };
  // Whole real double scalars (c{k}, s(k).f) are read as positions where
  // they stand: converting them to int32 blocks first would give the same
  // positions at the cost of a new block each.
  const ValueDescriptor* d = DescriptorAt(ctx, nsubs);
  const bool direct = colonMask == 0 && (IsVariableRef(d->flags) || inFamily(d)) &&
                      WholeIndexScalars(ctx, nsubs);
  int32_t m = nsubs;
  if (!direct) {
    if (int rc = ConvertIndexArgs(ctx, nsubs, colonMask, &m, false); rc != kOk) {
      // A bad subscript of a variable names the variable, as with ().
      if (!IsVariableRef(DescriptorAt(ctx, m)->flags)) return rc;
      return RaiseIndexingError(ctx, rc, VariableReferenceAt(ctx, m)->slot, nsubs, -1);
    }
    d = DescriptorAt(ctx, m);
  }
  if (IsVariableRef(d->flags)) return StepIntoElement(ctx, structure, nsubs, colonMask, fieldKey);
  if (!inFamily(d)) return kWrongTypeRetry;
  int64_t p[kMaxDims];
  if (m == nsubs && ReadScalarSubscripts(ctx, p, nsubs) == kOk) {
    int64_t element = 0;
    if (int rc = ElementNumber(d, DataAt(ctx, m), p, nsubs, &element); rc != kOk) return rc;
    if (int rc = PushListElement(ctx, m, static_cast<int32_t>(element + 1)); rc != kOk) return rc;
    DropValues(ctx, 1, m + 1);
    if (fieldKey != 0) return AccessField(ctx, fieldKey, MethodClassOfFrame(ctx));
    return kOk;
  }
  return ReadSelectedElements(ctx, structure, nsubs, colonMask, fieldKey);
}

int AccessIndexedElementByName(EngineContext* ctx, int32_t nsubs, uint32_t colonMask) {
  int32_t symbol = 0;
  if (int rc = InternFieldNameOnTop(ctx, &symbol); rc != kOk) return rc;
  DropValues(ctx, 0, 1);
  return AccessIndexedElement(ctx, true, nsubs, colonMask, symbol);
}

int PushEndValue(EngineContext* ctx, int32_t k, int32_t n, int32_t ndims, const int32_t* dims) {
  if (k < 1) return kIllegal;
  double value = 1;
  if (k >= n) {
    // The last subscript covers every dimension from its own on.
    for (int32_t i = k - 1; i < ndims; ++i) value *= dims[i];
  } else {
    value = k <= ndims ? dims[k - 1] : 1;
  }
  return PushRealScalar(ctx, value);
}

int PushBeginningOrEnd(EngineContext* ctx, int32_t depth, int32_t k, int32_t n, bool beginning) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  if (int rc = GetIndexedDims(ctx, depth, false, &ndims, dims); rc != kOk) return rc;
  if (beginning) return PushRealScalar(ctx, 1);
  return PushEndValue(ctx, k, n, ndims, dims);
}

int PushRowOrColumnNumbers(EngineContext* ctx, int32_t depth, int32_t, int32_t n, bool row) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  if (int rc = GetIndexedDims(ctx, depth, true, &ndims, dims); rc != kOk) return rc;
  if (ndims < 2) {
    ndims = 2;
    dims[0] = dims[1] = 1;
  }
  const int32_t rows = dims[0];
  const int32_t cols = dims[1];
  double* re = nullptr;
  if (n != 1) {
    const int32_t length = row ? rows : cols;
    const int32_t shape[2] = {1, length};
    if (int rc = PushNdDoubleArray(ctx, 2, shape, &re, nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < length && re != nullptr; ++i) re[i] = i + 1;
    return kOk;
  }
  if (int rc = PushNdDoubleArray(ctx, ndims, dims, &re, nullptr); rc != kOk) return rc;
  if (re == nullptr) return kOk;
  const int64_t pages = CountElements(ndims, dims) / (int64_t{rows} * cols);
  int64_t at = 0;
  for (int64_t page = 0; page < pages; ++page) {
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < cols; ++j) re[at++] = row ? i + 1 : j + 1;
    }
  }
  return kOk;
}

}  // namespace qel
