// Element and field accesses that RunBytecode carries out in one step or
// on a register run's operands: x(i) and x(i, j) of a stored array, s.f
// and s.a.b of a plain structure, `end` of a variable's real matrix, and
// the index instructions on subscripts computed on the stack. Each takes
// exactly the elements and fields that its general function takes in the
// same way (named in its comment) and leaves everything else, unchanged,
// to the instructions' general paths.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/interp/indexed_assignment.h"
#include "engine/interp/inline_steps.h"
#include "engine/interp/list_element_steps.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/scalar_elements.h"
#include "engine/interp/variable_slots.h"
#include "engine/value/engine_context.h"
#include "engine/value/list_values.h"
#include "engine/value/value_model.h"
#include "engine/value/variable_memory.h"

namespace qel {

// A field read or write in one step, s.f: varReference s, getField f, and
// dereference (a read) or indexAssign (a write).
inline constexpr int32_t kFieldAccessWords =
    WordsOf(kOpVarReference) + WordsOf(kOpGetField) + WordsOf(kOpDereference);
static_assert(WordsOf(kOpVarReferenceCreate) == WordsOf(kOpVarReference) &&
              WordsOf(kOpIndexAssign) == WordsOf(kOpDereference));

// Element reads and writes in line. x(i) and x(i, j) of a variable are
// compiled as varReference x, the subscripts, then indexOrCallReference
// n 0 1 (a read) or, after the assigned value, varReferenceCreate x, the
// subscripts, indexAssignSubscripts n 0 (a write). When every subscript is
// simple (a variable or a literal, or a variable plus or minus a literal;
// see SimpleSubscript) the whole access is one step on the
// variable's stored array; otherwise the reference is pushed in line and
// the last instruction takes the subscripts the code computed.
// Either way an in-range element of a real double matrix, or of a
// two-dimensional logical, char, integer or single array, is read or
// written where it lies (see scalar_elements.h); everything else runs the
// instructions one by one, their slow paths reporting what they report.

// A simple subscript at `at`: loadVar of a variable that holds a real
// scalar, alone or with a literal added or taken away (k + 1, k - 2:
// loadVar, pushOne or pushSmallInt, plus or minus), pushSmallInt or
// pushOne. Its words, with the position it gives in *k; 0 for any other
// instructions, or a value that gives no position (the general path then
// reports it). One pass reads the instructions and the value.
[[gnu::always_inline]] inline int32_t SimpleSubscript(const int16_t* at, const OwnedSlots& slots,
                                                      Cell* varBase, int64_t* k) {
  switch (at[0]) {
    case kOpLoadVar: {
      double p = 0;
      if (!LoadSlotScalar(at, slots, varBase, &p)) return 0;
      constexpr int32_t kLoad = WordsOf(kOpLoadVar);
      int32_t words = kLoad;
      // The sum or difference the operator after a literal gives, as the
      // operator's inline path gives it.
      if (at[kLoad] == kOpPushOne) {
        constexpr int32_t kOperator = kLoad + WordsOf(kOpPushOne);
        if (at[kOperator] == kOpPlus || at[kOperator] == kOpMinus) {
          p = at[kOperator] == kOpPlus ? p + 1.0 : p - 1.0;
          words = kOperator + kOperatorWords;
        }
      } else if (constexpr int32_t kOperator = kLoad + WordsOf(kOpPushSmallInt);
                 at[kLoad] == kOpPushSmallInt && (at[kOperator] == kOpPlus || at[kOperator] == kOpMinus)) {
        p = at[kOperator] == kOpPlus ? p + at[kLoad + 1] : p - at[kLoad + 1];
        words = kOperator + kOperatorWords;
      }
      return SubscriptPosition(p, k) ? words : 0;
    }
    case kOpPushSmallInt:
      *k = at[1] - 1;
      return at[1] >= 1 ? WordsOf(kOpPushSmallInt) : 0;
    case kOpPushOne:
      *k = 0;
      return WordsOf(kOpPushOne);
    default:
      return 0;
  }
}

// The two index instructions that end an element access: a read,
// indexOrCallReference n 0 nout, or a write, indexAssignSubscripts n 0.
enum class IndexUse : uint8_t { kRead, kWrite };

// The operand shape of the index instruction at `op` that every element
// path in line takes: n subscripts, no colon and, for a read, one output
// wanted (nout 1, or -1 unspecified).
[[gnu::always_inline]] inline bool IsSimpleIndexShape(const int16_t* op, IndexUse use, int32_t n) {
  return op[1] == n && op[2] == 0 && (use == IndexUse::kWrite || op[3] == 1 || op[3] == -1);
}

// The subscript count of the index instruction at `op` when it has that
// shape with one or two subscripts; 0 otherwise.
[[gnu::always_inline]] inline int32_t SimpleIndexSubscripts(const int16_t* op, IndexUse use) {
  const int32_t n = op[1];
  return static_cast<uint32_t>(n - 1) <= 1u && IsSimpleIndexShape(op, use, n) ? n : 0;
}

// indexOrCallReference 1 0 nout, the end of x(k) read with nout outputs
// wanted, as its four words read as one.
inline constexpr uint64_t OneSubscriptReadWords(int16_t nout) {
  static_assert(WordsOf(kOpIndexOrCallReference) == 4);
  return uint64_t{static_cast<uint16_t>(kOpIndexOrCallReference)} | uint64_t{1} << 16 |
         uint64_t{static_cast<uint16_t>(nout)} << 48;
}

// An element access whose one or two subscripts are simple: their
// positions, and the instruction that ends the access.
struct SimpleAccess {
  int32_t nsubs;
  int64_t k[2];
  const int16_t* last;  // the indexOrCallReference or indexAssignSubscripts
};

// The access whose first subscript is at `at`, ended by the index
// instruction of `use` with as many subscripts (see SimpleIndexSubscripts);
// false for anything else, computed subscripts among them.
[[gnu::always_inline]] inline bool DecodeSimpleAccess(const int16_t* at, IndexUse use,
                                                      const OwnedSlots& slots, Cell* varBase,
                                                      SimpleAccess* a) {
  const int16_t last = use == IndexUse::kRead ? kOpIndexOrCallReference : kOpIndexAssignSubscripts;
  const int32_t first = SimpleSubscript(at, slots, varBase, &a->k[0]);
  if (first == 0) return false;
  const int16_t* end = at + first;
  a->nsubs = 1;
  a->k[1] = 0;
  if (end[0] == last && use == IndexUse::kRead) {
    // x(k), the commonest read, in one compare of the instruction's four
    // words: indexOrCallReference 1 0 1 (or nout -1).
    uint64_t words = 0;
    std::memcpy(&words, end, sizeof words);
    a->last = end;
    return words == OneSubscriptReadWords(1) || words == OneSubscriptReadWords(-1);
  }
  if (end[0] != last) {
    const int32_t second = SimpleSubscript(end, slots, varBase, &a->k[1]);
    if (second == 0 || end[second] != last) return false;
    end += second;
    a->nsubs = 2;
  }
  if (!IsSimpleIndexShape(end, use, a->nsubs)) return false;
  a->last = end;
  return true;
}

// The read x(i) or x(i, j) at `op` (a varReference), or the write at `op`
// (a varReferenceCreate), with simple subscripts; false for anything else.
[[gnu::always_inline]] inline bool DecodeSimpleRead(const int16_t* op, const OwnedSlots& slots,
                                                    Cell* varBase, SimpleAccess* a) {
  return DecodeSimpleAccess(op + WordsOf(kOpVarReference), IndexUse::kRead, slots, varBase, a);
}
[[gnu::always_inline]] inline bool DecodeSimpleWrite(const int16_t* op, const OwnedSlots& slots,
                                                     Cell* varBase, SimpleAccess* a) {
  return DecodeSimpleAccess(op + WordsOf(kOpVarReferenceCreate), IndexUse::kWrite, slots, varBase, a);
}

// `end` in subscript k (1-based) of n subscripts of the real double matrix
// `record` (a matrix without rows is 0 x 0), as the index instruction
// takes it from the array's dimensions: for the last subscript the product
// of the dimensions from its own on, else the dimension itself. -1 for any
// other record.
inline int64_t RealMatrixEnd(const ListElementHeader* record, int32_t k, int32_t n) {
  if (record->flags != 0 || record->extra < 0 || record->cells < 0 || k < 1 || k > n) return -1;
  const int64_t cols = record->cells > 0 ? record->extra : 0;
  const int64_t rows = cols > 0 ? record->cells / cols : 0;
  if (k >= n) return k == 1 ? rows * cols : k == 2 ? cols : 1;
  return k == 1 ? rows : k == 2 ? cols : 1;
}

// The record that the reference below the top n values designates, those
// values being real scalars (one cell each), when it is a whole variable's
// reference as varReference makes it (element and field steps move it into
// the value); null for any other value or reference.
inline ListElementHeader* ReferencedVariableRecord(EngineContext* ctx, int32_t n) {
  const int32_t* d = ctx->descBase + ctx->descTop - (n + 1) * kDescriptorWords;
  if (d[0] != kKindVariableRef || d[1] != kVariableRefCells) return nullptr;
  const auto* ref = reinterpret_cast<const VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed - n -
                                                                    kVariableRefCells);
  if (ref->cellOffset != 0 || ref->block <= 0 || ref->block >= ctx->varSize) return nullptr;
  return reinterpret_cast<ListElementHeader*>(ctx->varBase + ref->block);
}

// Pushes the typed element as a 1 x 1 scalar of its class and type; false
// without room (the instruction's slow path then runs).
inline bool PushTypedElement(EngineContext* ctx, const TypedElement& e) {
  Cell* p = PushTypedRow(ctx, e.blockClass, e.type, 1, kTypedScalarCells);
  if (p == nullptr) return false;
  p[ArrayHeaderCells(2)] = LoadElementBytes(e);
  return true;
}

// Writes the scalar value given by descriptor `v` and its data into the
// element of `record` at positions k: a real double or a logical scalar
// into a real double matrix (RealElementCell), a value ScalarElementBytes
// takes into a typed array. False, with nothing written, for anything
// else.
inline bool WriteScalarElement(ListElementHeader* record, int32_t nsubs, const int64_t* k,
                               const int32_t* v, const Cell* data) {
  if (Cell* element = RealMatrixElement(record, nsubs, k[0], k[1])) {
    return RealElementCell(v, data, element);
  }
  TypedElement e;
  Cell bytes = 0;
  if (!TypedMatrixElement(record, nsubs, k[0], k[1], &e) ||
      !ScalarElementBytes(reinterpret_cast<const ValueDescriptor*>(v), data, e, &bytes)) {
    return false;
  }
  StoreElementBytes(e, bytes);
  return true;
}

// The reference below the top n values, which are real scalars.
inline VariableReferenceRecord* ReferenceBelowScalars(EngineContext* ctx, int32_t n) {
  return reinterpret_cast<VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed - n -
                                                    kVariableRefCells);
}

// Appends the real double `value` to the real double row, column or empty
// matrix that is the whole value of variable block `block` (`record`),
// when `k` is one past its last element and the block has the room: the
// array grows by one in place as the indexed assignment grows it (see
// AppendInPlace). False, with nothing changed, for anything else.
inline bool AppendToVariable(EngineContext* ctx, int32_t block, int64_t k, Cell value) {
  auto* record = reinterpret_cast<ListElementHeader*>(ctx->varBase + block);
  const int32_t count = record->cells;
  const int32_t cols = record->extra;
  if (record->flags != 0 || k != count || count < 0 || cols < 0 || count == INT32_MAX) return false;
  // A row, a scalar or an empty matrix grows along its columns, a column
  // along its rows.
  const bool row = count <= cols;
  const uint32_t size = *VariableBlockHeader(ctx, block) & kBlockSizeMask;
  if ((!row && cols != 1) || kListRecordHeaderCells + int64_t{count} + 1 > size) return false;
  ForgetElementPositionsIn(ctx, block);
  ListRecordData(record)[count] = value;
  record->cells = count + 1;
  record->extra = row ? count + 1 : 1;
  return true;
}

// indexAssignSubscripts of the scalar value `d` (its data at `value`)
// through `ref`, a whole variable's reference, at positions k that
// WriteScalarElement did not take: a real double appended in place, else
// AssignScalarAtPositions, which grows the array by half again.
[[gnu::noinline]] inline bool AssignPastElements(EngineContext* ctx, VariableReferenceRecord* ref, int32_t n,
                                          const int64_t* k, const int32_t* d, const Cell* value) {
  if (n == 1 && IsRealScalarDescriptor(d) && AppendToVariable(ctx, ref->block, k[0], *value)) return true;
  return AssignScalarAtPositions(ctx, ref, n, k, reinterpret_cast<const ValueDescriptor*>(d), value);
}

// A write with simple subscripts that WriteScalarElement did not take, as
// indexAssignSubscripts takes it (AssignScalarAtPositions, which grows the
// array at its end) through the reference varReferenceCreate at `op` would
// push, `slotWord` being the word of its slot; false for anything else,
// which runs the instructions one by one.
[[gnu::noinline]] inline bool AssignThroughSlot(EngineContext* ctx, const int16_t* op, int32_t* slotWord,
                                         const SimpleAccess& access, const int32_t* v,
                                         const Cell* data) {
  if (access.nsubs == 1 && IsRealScalarDescriptor(v) && AppendToVariable(ctx, *slotWord, access.k[0], *data)) {
    return true;
  }
  VariableReferenceRecord ref{.create = 1,
                              .target = kReferenceToSlot,
                              .position = static_cast<int32_t>(slotWord - ctx->descBase),
                              .block = *slotWord,
                              .cellOffset = 0,
                              .retypable = 0,
                              .slot = op[1],
                              .unused = 0};
  return AssignScalarAtPositions(ctx, &ref, access.nsubs, access.k,
                                 reinterpret_cast<const ValueDescriptor*>(v), data);
}

// An element access by the index instruction that ends it when its
// subscripts were computed on the stack: indexOrCallReference n 0 1 (a
// read) or indexAssignSubscripts n 0 (a write) on the reference of a whole
// variable (as varReference pushes it) and n subscripts (1 or 2), the
// first `stacked` of them real scalars above the reference and the last n
// - stacked held in a register run's registers; a write's value lies below
// the reference.
struct StackAccess {
  ListElementHeader* record;  // the variable's record
  int32_t n;
  int32_t stacked;
  int64_t k[2];  // the subscripts' positions
};

// The access by the index instruction at `at` of `use` whose last `held`
// subscripts (0, 1 or 2) are the real scalars `lower` (the first of two)
// and `upper` (the last) held in registers, the others on the stack. False
// for any other shape, value or subscript, which the instruction's general
// path (IndexVariableOrCall, AssignIndexedVariable) takes or reports.
[[gnu::always_inline]] inline bool DecodeStackAccess(EngineContext* ctx, const OwnedSlots& slots,
                                                     const int16_t* at, IndexUse use, int32_t held,
                                                     double lower, double upper, StackAccess* a) {
  const int32_t n =
      held == 2 ? (IsSimpleIndexShape(at, use, 2) ? 2 : 0) : SimpleIndexSubscripts(at, use);
  const int32_t stacked = n - held;
  // The stacked subscripts and the reference, and a write's value.
  const int32_t values = stacked + (use == IndexUse::kWrite ? 2 : 1);
  a->k[0] = 0;
  a->k[1] = 0;
  if (n == 0 || !HoldsValues(ctx, slots, values) || !StackSubscriptPositions(ctx, stacked, a->k)) {
    return false;
  }
  if (held == 2 && !SubscriptPosition(lower, &a->k[0])) return false;
  if (held >= 1 && !SubscriptPosition(upper, &a->k[n - 1])) return false;
  a->record = ReferencedVariableRecord(ctx, stacked);
  a->n = n;
  a->stacked = stacked;
  return a->record != nullptr;
}

// Takes a read's reference and stacked subscripts off the stacks.
[[gnu::always_inline]] inline void DropAccessOperands(EngineContext* ctx, const StackAccess& a) {
  ctx->descTop -= (a.stacked + 1) * kDescriptorWords;
  ctx->dataUsed -= a.stacked + kVariableRefCells;
}

// The read's element when it is one of a real double matrix: *x, its
// reference and stacked subscripts taken off. False, nothing changed, for
// any other element.
[[gnu::always_inline]] inline bool TakeRealElement(EngineContext* ctx, const StackAccess& a, double* x) {
  const Cell* element = RealMatrixElement(a.record, a.n, a.k[0], a.k[1]);
  if (element == nullptr) return false;
  *x = CellDouble(element);
  DropAccessOperands(ctx, a);
  return true;
}

// The write of the scalar value below the reference into its element
// (WriteScalarElement), or past the array's end (AssignPastElements), the
// value, reference and stacked subscripts then taken off. False, nothing
// changed, for any other value or element.
[[gnu::always_inline]] inline bool AssignStackElement(EngineContext* ctx, const StackAccess& a) {
  const int32_t* d = ctx->descBase + ctx->descTop - (a.stacked + 2) * kDescriptorWords;
  const int32_t cells = d[1];
  if (cells > kTypedScalarCells) return false;
  const Cell* value = ctx->dataBase + ctx->dataUsed - a.stacked - kVariableRefCells - cells;
  if (!WriteScalarElement(a.record, a.n, a.k, d, value) &&
      !AssignPastElements(ctx, ReferenceBelowScalars(ctx, a.stacked), a.n, a.k, d, value)) {
    return false;
  }
  ctx->descTop -= (a.stacked + 2) * kDescriptorWords;
  ctx->dataUsed -= a.stacked + kVariableRefCells + cells;
  return true;
}

// The read by the index instruction at `at` (DecodeStackAccess: its last
// `held` subscripts in registers, `lower` the first of two, *x the last) of
// a real double element: *x, its operands taken off (TakeRealElement).
// False, nothing changed, for any other access.
[[gnu::always_inline]] inline bool TakeIndexedReal(EngineContext* ctx, const OwnedSlots& slots,
                                                   const int16_t* at, int32_t held, double lower,
                                                   double* x) {
  StackAccess a;
  return DecodeStackAccess(ctx, slots, at, IndexUse::kRead, held, lower, *x, &a) &&
         TakeRealElement(ctx, a, x);
}

// The write by the index instruction at `at` (DecodeStackAccess: its last
// `held` subscripts in registers, `lower` the first of two, `upper` the
// last) of the scalar value below the reference (AssignStackElement), the
// variable no longer known to hold a real scalar. False for any other
// access, with nothing changed but that knowledge once the access decoded.
[[gnu::always_inline]] inline bool AssignIndexedScalar(EngineContext* ctx, const OwnedSlots& slots,
                                                       const int16_t* at, int32_t held, double lower,
                                                       double upper) {
  StackAccess a;
  if (!DecodeStackAccess(ctx, slots, at, IndexUse::kWrite, held, lower, upper, &a)) return false;
  ForgetReferencedScalar(ctx, slots, a.stacked);
  return AssignStackElement(ctx, a);
}

// Field reads and writes in line. s.f of a variable is compiled as
// varReference s, getField f, dereference (a read) or, after the assigned
// value, varReferenceCreate s, getField f, indexAssign (a write). On a
// plain structure (not an object, whose fields only its methods reach, nor
// a structure array) the field's record is found by the walk over the
// structure's records that the field instruction makes, and read or
// written where it lies.

// The field record the access at `op` reaches: a varReference or
// varReferenceCreate followed by getField and an instruction of opcode
// `last`, whose variable's slot holds `block` (see SlotBlock: the slots
// themselves stay out of memory, so that the main loop keeps them in
// registers). Null when the instructions differ, the variable holds no plain
// structure, the structure lacks the field, or the variable's list holds
// spare room (see EngineContext::listGaps; the general path closes it).
inline ListElementHeader* AccessedField(EngineContext* ctx, const int16_t* op, int16_t last,
                                        int32_t block, Cell* varBase) {
  constexpr int32_t kGetField = WordsOf(kOpVarReference);
  if (op[kGetField] != kOpGetField || op[kGetField + WordsOf(kOpGetField)] != last || block <= 0) {
    return nullptr;
  }
  const auto* record = reinterpret_cast<const ListElementHeader*>(varBase + block);
  if (record->flags != kKindList || record->extra != kListStruct || FindListGap(ctx, block) != nullptr) {
    return nullptr;
  }
  const int32_t symbol = op[kGetField + 1];
  Cell* at = varBase + block + kListRecordHeaderCells;
  const Cell* end = at + record->cells;
  while (at + kListRecordHeaderCells <= end) {
    auto* field = reinterpret_cast<ListElementHeader*>(at);
    if (field->key == symbol) return field;
    if (field->cells < 0) return nullptr;
    at += kListRecordHeaderCells + field->cells;
  }
  return nullptr;
}

// A field record reached through nested structures, and the words of the
// access from its varReference to its last instruction.
struct NestedField {
  ListElementHeader* field;
  int32_t words;
};

// The field record the access at `op` reaches through nested structures,
// s.a.b: a varReference or varReferenceCreate, two or more getField and an
// instruction of opcode `last`, whose variable's slot holds `block`. Each
// structure on the way must be a plain one holding the field, and the
// variable's list must hold no spare room (see AccessedField); no field
// for anything else. Out of line: the one-step paths take single fields.
[[gnu::noinline]] inline NestedField AccessedNestedField(EngineContext* ctx, const int16_t* op, int16_t last,
                                                  int32_t block, Cell* varBase) {
  if (block <= 0 || FindListGap(ctx, block) != nullptr) return {};
  auto* record = reinterpret_cast<ListElementHeader*>(varBase + block);
  const int16_t* at = op + WordsOf(kOpVarReference);
  int32_t levels = 0;
  while (at[0] == kOpGetField) {
    if (record->flags != kKindList || record->extra != kListStruct || record->cells < 0) return {};
    const int32_t symbol = at[1];
    Cell* walk = ListRecordData(record);
    const Cell* end = walk + record->cells;
    ListElementHeader* found = nullptr;
    while (walk + kListRecordHeaderCells <= end) {
      auto* field = reinterpret_cast<ListElementHeader*>(walk);
      if (field->cells < 0 || walk + kListRecordHeaderCells + field->cells > end) return {};
      if (field->key == symbol) {
        found = field;
        break;
      }
      walk += kListRecordHeaderCells + field->cells;
    }
    if (found == nullptr) return {};
    record = found;
    at += WordsOf(kOpGetField);
    ++levels;
  }
  if (levels < 2 || at[0] != last) return {};
  return {record, static_cast<int32_t>(at - op) + WordsOf(kOpDereference)};
}

// Pushes a copy of the value a record holds, as dereference pushes it;
// false without room (the instruction's slow path then reports).
inline bool PushRecordValue(EngineContext* ctx, const ListElementHeader* record) {
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity ||
      int64_t{ctx->dataUsed} + record->cells >= ctx->dataCapacity) {
    return false;
  }
  std::memcpy(ctx->dataBase + ctx->dataUsed, reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells,
              static_cast<size_t>(record->cells) * sizeof(Cell));
  ctx->dataUsed += record->cells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = record->flags;
  d[1] = record->cells;
  d[2] = record->extra;
  ctx->descTop += kDescriptorWords;
  return true;
}

// Stores the real scalar x into a field record of one cell in the block
// of variable `slot`, as the store through a reference does it (its key
// stays; the positions kept aside in the block are forgotten).
inline void StoreScalarField(EngineContext* ctx, ListElementHeader* field, int32_t block, double x) {
  DropParkedStepsIn(ctx, block);
  field->flags = 0;
  field->extra = 1;
  SetCellDouble(ListRecordData(field), x);
}

// PushRecordValue and StoreScalarField out of line, where the main loop's
// element and field steps call them: in line there, they moved the
// compiler's inlining and register choices for the loop's other paths.
[[gnu::noinline]] inline bool PushRecordValueApart(EngineContext* ctx, const ListElementHeader* record) {
  return PushRecordValue(ctx, record);
}
[[gnu::noinline]] inline void StoreScalarFieldApart(EngineContext* ctx, ListElementHeader* field, int32_t block,
                                                    double x) {
  StoreScalarField(ctx, field, block, x);
}

// StoreScalarField into a field of the variable of slot `slot`, whose slot
// is then no longer known to hold a real scalar.
[[gnu::always_inline]] inline void WriteSlotField(EngineContext* ctx, const OwnedSlots& slots, int32_t slot,
                                                  ListElementHeader* field, double x) {
  ForgetSlotScalar(slots, slots.words + slot);
  StoreScalarField(ctx, field, slots.words[slot], x);
}

// WriteSlotField of the real scalar on top of the stack, which is taken off.
[[gnu::always_inline]] inline void PopIntoSlotField(EngineContext* ctx, const OwnedSlots& slots, int32_t slot,
                                                    ListElementHeader* field) {
  ForgetSlotScalar(slots, slots.words + slot);
  StoreScalarFieldApart(ctx, field, slots.words[slot], CellDouble(ctx->dataBase + ctx->dataUsed - 1));
  ctx->dataUsed -= 1;
  ctx->descTop -= kDescriptorWords;
}

// The element or scalar field that the read at `at` (a varReference) gives
// a register run: x(i) or x(i, j) with simple subscripts of a real double
// matrix, or s.f of a structure whose field f is a real scalar. *next
// receives the instruction after the read. False for any other read;
// *computed tells a read of an element whose subscripts are computed, or
// give no position (the general path reports it).
[[gnu::always_inline]] inline bool RegisterRunRead(EngineContext* ctx, const int16_t* at,
                                                   const OwnedSlots& slots, Cell* varBase, double* x,
                                                   const int16_t** next, bool* computed) {
  if (at[WordsOf(kOpVarReference)] == kOpGetField) {
    const ListElementHeader* field = AccessedField(ctx, at, kOpDereference, SlotBlock(at[1], slots), varBase);
    if (field == nullptr || !IsRealScalarDescriptor(reinterpret_cast<const int32_t*>(field))) return false;
    *x = CellDouble(reinterpret_cast<const Cell*>(field) + kListRecordHeaderCells);
    *next = at + kFieldAccessWords;
    return true;
  }
  ListElementHeader* record = SlotRecord(at[1], slots, varBase);
  if (record == nullptr) return false;
  // An element of a stored list kind: the register is pushed and the read
  // dispatched, which takes it in one step (TakeListElementStep).
  if (IsListKind(record->flags)) return false;
  SimpleAccess access;
  if (!DecodeSimpleRead(at, slots, varBase, &access)) {
    *computed = true;
    return false;
  }
  const Cell* element = RealMatrixElement(record, access.nsubs, access.k[0], access.k[1]);
  if (element == nullptr) return false;
  *x = CellDouble(element);
  *next = access.last + WordsOf(kOpIndexOrCallReference);
  return true;
}

// varReference and varReferenceCreate of a slot that holds a value of its
// own: the reference pushed as PushVariableReference pushes it. False for
// an unset or bound slot, or without room: the instruction's slow path
// creates the variable or reports.
inline bool PushSlotReference(EngineContext* ctx, const int16_t* op, const OwnedSlots& slots,
                              Cell* varBase) {
  if (static_cast<uint32_t>(op[1]) >= OwnedSlotCount(slots)) return false;
  int32_t* slotWord = slots.words + op[1];
  const int32_t block = *slotWord;
  if (block <= 0 || IsVariableRef(reinterpret_cast<const int32_t*>(varBase + block)[0])) return false;
  if (ctx->descTop + kDescriptorWords >= ctx->descCapacity ||
      int64_t{ctx->dataUsed} + kVariableRefCells >= ctx->dataCapacity) {
    return false;
  }
  *reinterpret_cast<VariableReferenceRecord*>(ctx->dataBase + ctx->dataUsed) = VariableReferenceRecord{
      .create = op[0] == kOpVarReferenceCreate ? 1 : 0,
      .target = kReferenceToSlot,
      .position = static_cast<int32_t>(slotWord - ctx->descBase),
      .block = block,
      .cellOffset = 0,
      .retypable = 0,
      .slot = op[1],
      .unused = 0};
  ctx->dataUsed += kVariableRefCells;
  int32_t* d = ctx->descBase + ctx->descTop;
  d[0] = kKindVariableRef;
  d[1] = kVariableRefCells;
  d[2] = 0;
  ctx->descTop += kDescriptorWords;
  return true;
}

}  // namespace qel
