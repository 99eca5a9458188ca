// Core built-in calls: the count table and the handler call.
#include "engine/interp/core_calls.h"

#include "engine/value/engine_services.h"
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

bool CoreCallKeepsNoOperands(const EngineContext* ctx, int32_t opcode, int32_t nin) {
  if ((opcode != kOpMod && opcode != kOpRem) || nin != 2 || ctx->descTop < 2 * kDescriptorWords) {
    return false;
  }
  const ValueDescriptor* right = DescriptorAt(ctx, 0);
  const ValueDescriptor* left = DescriptorAt(ctx, 1);
  return (right->flags & kKindMask) == 0 && right->cells == 1 && (left->flags & kKindMask) == 0 &&
         left->cells == 1;
}

}  // namespace qel
