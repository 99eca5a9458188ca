// One element of a stored list kind read or written in one step.
#include "engine/interp/list_element_steps.h"

#include <cstring>

#include "engine/interp/calls.h"
#include "engine/interp/element_references.h"
#include "engine/interp/inline_elements.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/list_values.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

enum class ElementForm : uint8_t { kBrace, kField, kParen };

// An access TakeListElementStep takes, its element found.
struct ElementAccess {
  ListElementHeader* element;  // the element's first record
  ListElementHeader* target;   // the record read or written: the element's own, or its field's
  int64_t records;             // records per element
  int32_t block;
  ElementForm form;
  bool structs;  // the list is a structure array
  bool write;
  const int16_t* next;  // the instruction after the access
};

// The instruction at `at`, after the subscript, that ends an access through
// a varReference (`create` false) or a varReferenceCreate: its form, the
// field's key and the instruction after the access. False for any other.
bool DecodeAccessEnd(const int16_t* at, bool create, ElementAccess* a, int32_t* key) {
  *key = 0;
  switch (at[0]) {
    case kOpIndexBrace:
      if (at[1] != 1 || at[2] != 0) return false;
      a->form = ElementForm::kBrace;
      at += WordsOf(kOpIndexBrace);
      break;
    case kOpIndexField:
      if (at[1] != 1 || at[2] != 0) return false;
      a->form = ElementForm::kField;
      *key = at[3];
      at += WordsOf(kOpIndexField);
      break;
    case kOpIndexOrCallReference:
      if (create || at[1] != 1 || at[2] != 0 || (at[3] != 1 && at[3] != -1)) return false;
      a->form = ElementForm::kParen;
      a->write = false;
      a->next = at + WordsOf(kOpIndexOrCallReference);
      return true;
    default:
      return false;
  }
  static_assert(WordsOf(kOpDereference) == WordsOf(kOpIndexAssign));
  if (at[0] != (create ? kOpIndexAssign : kOpDereference)) return false;
  a->write = create;
  a->next = at + WordsOf(kOpDereference);
  return true;
}

// The element count, the records per element and the first element record
// of `record`, variable block `block`'s whole value, when it is a list kind
// that `form` reaches: a list or a cell array of two dimensions by braces, a
// structure array of two dimensions with fields by a field, any of these
// by parentheses. The dimension record is read as GetListKindDims reads it;
// false for any other value, or one whose shape asks for more records than
// its cells hold.
bool StoredListShape(EngineContext* ctx, int32_t block, ListElementHeader* record, ElementForm form,
                     int64_t* count, int64_t* records, ListElementHeader** first) {
  const int32_t kind = record->extra;
  Cell* data = ListRecordData(record);
  if (kind == kListPlain) {
    if (form == ElementForm::kField) return false;
    *count = CountStoredListRecords(ctx, block, 0, record);
    *records = 1;
    *first = reinterpret_cast<ListElementHeader*>(data);
    return true;
  }
  const bool structs = kind == kListStructArray;
  if (structs ? form == ElementForm::kBrace : kind != kListCell || form == ElementForm::kField) return false;
  const int32_t m = structs ? 3 : 2;
  if (record->cells < DimensionRecordCells(m)) return false;
  const auto* dims = reinterpret_cast<const ListElementHeader*>(data);
  const auto* words = reinterpret_cast<const int32_t*>(data + kListRecordHeaderCells);
  if (!IsTypedBlock(dims->flags) || dims->cells != DimensionRecordCells(m) - kListRecordHeaderCells ||
      words[0] != kInt32 || words[1] != 2 || words[2] != 1 || words[3] != m || words[4] < 0 ||
      words[5] < 0 || (structs && words[6] < 1)) {
    return false;
  }
  *count = int64_t{words[4]} * words[5];
  *records = structs ? words[6] : 1;
  const int64_t slots = (record->cells - DimensionRecordCells(m)) / kListRecordHeaderCells;
  if (*count > slots / *records) return false;
  *first = reinterpret_cast<ListElementHeader*>(data + DimensionRecordCells(m));
  return true;
}

// The access at `op` (see TakeListElementStep), its element found from the
// element position remembered (FindElementRecord, which remembers it
// there), and for a field form the field's record. False for anything else.
bool FindAccess(EngineContext* ctx, const int16_t* op, const OwnedSlots& slots, Cell* varBase,
                ElementAccess* a) {
  const int32_t block = SlotBlock(op[1], slots);
  if (block <= 0) return false;
  auto* record = reinterpret_cast<ListElementHeader*>(varBase + block);
  // A slot bound to a global or persistent holds a reference: no list kind.
  if (!IsListKind(record->flags)) return false;
  int64_t k = 0;
  const int16_t* at = op + WordsOf(kOpVarReference);
  const int32_t words = SimpleSubscript(at, slots, varBase, &k);
  int32_t key = 0;
  if (words == 0 || !DecodeAccessEnd(at + words, op[0] == kOpVarReferenceCreate, a, &key)) return false;
  int64_t count = 0;
  ListElementHeader* first = nullptr;
  if (!StoredListShape(ctx, block, record, a->form, &count, &a->records, &first) || k >= count) {
    return false;
  }
  a->block = block;
  a->structs = record->extra == kListStructArray;
  a->element = FindElementRecord(ctx, block, 0, first, k * a->records, count * a->records);
  a->target = a->element;
  if (a->form == ElementForm::kField) {
    ListElementHeader* field = a->element;
    for (int64_t r = 0; field->key != key; ++r) {
      if (r + 1 >= a->records) return false;
      field = NextListRecord(field);
    }
    a->target = field;
  }
  return true;
}

// Pushes the element as a list holding it, or a structure of its fields, as
// ReadOneListElement pushes it; false without room.
bool PushElementList(EngineContext* ctx, const ElementAccess& a) {
  const auto* from = reinterpret_cast<const Cell*>(a.element);
  const int64_t cells = reinterpret_cast<const Cell*>(SkipListRecords(a.element, a.records)) - from;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity || ctx->dataUsed + cells >= ctx->dataCapacity) {
    return false;
  }
  std::memcpy(ctx->dataBase + ctx->dataUsed, from, static_cast<size_t>(cells) * sizeof(Cell));
  ctx->dataUsed += static_cast<int32_t>(cells);
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = kKindList;
  d[1] = static_cast<int32_t>(cells);
  d[2] = a.structs ? kListStruct : kListPlain;
  ctx->descTop += kDescriptorWords;
  return true;
}

// The values a write takes: plain, complex and typed arrays and list kinds
// of values (a value sequence is the general path's error; references,
// placeholders and markers are no values to store).
bool IsStoredValue(const int32_t* d) {
  const int32_t flags = d[0];
  return flags == 0 || flags == kKindComplex || flags == kKindTypedBlock ||
         (flags == kKindList && d[2] != kListSequence);
}

// Gives the access's record `cells` cells, more than it holds, from the
// list's spare room, brought first to the element's end (BringGapAfter, as
// StepIntoElement brings it for a write): the element's records after the
// target move up, the room shrinks, and the list's cells, which count the
// room, stay (GrowIntoListGap's steps when the room suffices). False when
// the list holds no room or too little: the general path then makes more.
bool GrowIntoRoomAfter(EngineContext* ctx, ElementAccess* a, int64_t cells) {
  if (FindListGap(ctx, a->block) == nullptr) return false;
  const int64_t offset = reinterpret_cast<Cell*>(a->target) - reinterpret_cast<Cell*>(a->element);
  ListElementHeader* element = BringGapAfter(ctx, a->block, a->element, a->records);
  ListGap* gap = FindListGap(ctx, a->block);
  Cell* base = ctx->varBase + a->block;
  Cell* start = reinterpret_cast<Cell*>(element);
  Cell* end = reinterpret_cast<Cell*>(SkipListRecords(element, a->records));
  auto* target = reinterpret_cast<ListElementHeader*>(start + offset);
  const int64_t difference = cells - target->cells;
  if (gap == nullptr || end - base != gap->cell || gap->cells < difference) return false;
  Cell* after = ListRecordData(target) + target->cells;
  std::memmove(after + difference, after, static_cast<size_t>(end - after) * sizeof(Cell));
  gap->cell += static_cast<int32_t>(difference);
  gap->cells -= static_cast<int32_t>(difference);
  if (gap->cells == 0) gap->block = 0;
  a->element = element;
  a->target = target;
  return true;
}

// The write of the value on top into the access's record (see
// TakeListElementStep), the value then taken off. The record holds no list
// kind, so no remembered element position lies inside it, and the
// positions around it stay where they are. Mirrors StoreThroughReference.
bool WriteElement(EngineContext* ctx, const OwnedSlots& slots, ElementAccess* a) {
  if (!HoldsValues(ctx, slots, 1)) return false;
  const int32_t* d = ctx->descBase + ctx->descTop - kDescriptorWords;
  const int32_t cells = d[1];
  if (!IsStoredValue(d) || cells < 0 || IsListKind(a->target->flags) || a->target->cells > cells) {
    return false;
  }
  if (a->target->cells < cells && !GrowIntoRoomAfter(ctx, a, cells)) return false;
  ListElementHeader* target = a->target;
  target->flags = d[0] & kKindMask;
  target->cells = cells;
  target->extra = d[2];
  std::memcpy(ListRecordData(target), ctx->dataBase + ctx->dataUsed - cells,
              static_cast<size_t>(cells) * sizeof(Cell));
  ctx->dataUsed -= cells;
  ctx->descTop -= kDescriptorWords;
  return true;
}

}  // namespace

const int16_t* TakeListElementStep(EngineContext* ctx, const int16_t* op, OwnedSlots slots,
                                   Cell* varBase) {
  ElementAccess a;
  if (!FindAccess(ctx, op, slots, varBase, &a)) return nullptr;
  if (a.write) {
    if (!WriteElement(ctx, slots, &a)) return nullptr;
  } else if (a.form == ElementForm::kParen) {
    if (!PushElementList(ctx, a)) return nullptr;
  } else if (!PushRecordValue(ctx, a.target)) {
    return nullptr;
  }
  return a.next;
}

}  // namespace qel
