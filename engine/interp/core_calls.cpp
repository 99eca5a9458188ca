// Core built-in calls: the count table and the handler call.
#include "engine/interp/core_calls.h"

#include "engine/interp/loop_steps.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

CoreCallTable BuildCoreCallTable() {
  CoreCallTable table{};
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    CoreCall call{-1, -1, 0, 0};
    const OpcodeDescriptor& d = kOpcodeDescriptors[op];
    const int32_t operands = d.operandKind == kOperandWords ? d.operandCount : 0;
    if (const CoreBuiltinRecord* r = FindCoreRecordByOpcode(op); r != nullptr) {
      int8_t next = 0;
      if (IsRangeSpec(r->inputSpec) && next < operands) {
        call.inOperand = next++;
      } else {
        call.exactIn = static_cast<int16_t>(SpecMinimum(r->inputSpec));
      }
      if (IsRangeSpec(r->outputSpec) && next < operands) {
        call.outOperand = next++;
      } else {
        call.exactOut = static_cast<int16_t>(SpecMinimum(r->outputSpec));
      }
      // An operand that is not a count (isdefined's slot) goes first.
      if (next < operands && call.inOperand < 0) call.inOperand = next;
    }
    table[op] = call;
  }
  return table;
}

}  // namespace

const CoreCallTable& CoreCalls() {
  static const CoreCallTable table = BuildCoreCallTable();
  return table;
}

int CallCoreHandler(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout) {
  const CoreOpcodeEntry& entry = ctx->services->opcodeHandlers[opcode];
  if (entry.handler == nullptr) return kNotSupported;
  return entry.handler(ctx, entry.selector, nin, nout);
}

namespace {

// True when the top `n` values are real double scalars.
bool AreRealDoubleScalars(const EngineContext* ctx, int32_t n) {
  for (int32_t depth = 0; depth < n; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (d->flags != 0 || d->cells != 1 || d->extra != 1) return false;
  }
  return true;
}

// True when none of the top `n` values is a value sequence or a name of a
// name=value pair.
bool ArePlainListItems(const EngineContext* ctx, int32_t n) {
  for (int32_t depth = 0; depth < n; ++depth) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    if (IsNamedArgMarker(d->flags) || (IsListKind(d->flags) && d->extra == kListSequence)) return false;
  }
  return true;
}

}  // namespace

bool OperandsNeedNoCopy(EngineContext* ctx, int32_t opcode, int32_t n) {
  if (n < 0 || n > AvailableValues(ctx)) return false;
  switch (opcode) {
    case kOpPlus:
    case kOpMinus:
    case kOpTimes:
    case kOpRdivide:
    case kOpLdivide:
      // One real double operand.
      return n == 2 && ((DescriptorAt(ctx, 0)->flags & kKindMask) == 0 ||
                        (DescriptorAt(ctx, 1)->flags & kKindMask) == 0);
    case kOpPrepareRange:
      return AreDoubleRangeBounds(ctx, n);
    case kOpLength:
    case kOpNumel: {
      // Of an array (not a list, which may have to be shaped first), the
      // count (CountArrayElements) only reads the operand's shape, and the
      // operand goes once the result stands above it.
      // A plain matrix or a numeric, text or logical block: the classes
      // whose array header ReadArrayPlanes reads.
      if (n != 1) return false;
      const ValueDescriptor* d = DescriptorAt(ctx, 0);
      return IsPlainMatrix(d->flags) ||
             (IsTypedBlock(d->flags) && d->extra >= kClassNumeric && d->extra <= kClassLogical);
    }
    case kOpMod:
    case kOpRem: {
      // Two real double scalars, whose result the element-wise operators'
      // one-cell path writes over the first.
      if (n != 2) return false;
      const ValueDescriptor* right = DescriptorAt(ctx, 0);
      const ValueDescriptor* left = DescriptorAt(ctx, 1);
      return (right->flags & kKindMask) == 0 && right->cells == 1 && (left->flags & kKindMask) == 0 &&
             left->cells == 1;
    }
    case kOpColon:
      // A range of real double scalars (BuildColonRange) reads them, pushes
      // the range after its only request for room and drops them then.
      return n >= 2 && n <= 3 && AreRealDoubleScalars(ctx, n);
    case kOpConcatExpanded:
      // A brace literal of plain values, no value sequence or name among
      // them, asks for the room of its records (PackTopValues) before it
      // moves any value into them.
      return ArePlainListItems(ctx, n);
    default:
      return false;
  }
}

}  // namespace qel
