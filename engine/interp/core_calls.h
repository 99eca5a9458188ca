// Core built-in calls: how an instruction's operand words become the input
// and output counts its handler receives, and the call of that handler.
#pragma once

#include <array>
#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"

namespace qel {

struct CoreCall {
  int8_t inOperand;   // operand word giving nin; -1: the exact count below
  int8_t outOperand;  // operand word giving nout; -1: the exact count below
  int16_t exactIn;
  int16_t exactOut;
};
using CoreCallTable = std::array<CoreCall, kOpcodeCount>;

// The counts of every opcode, built once from the static tables and never
// changed.
const CoreCallTable& CoreCalls();

// Calls the handler the host's dispatch table gives `opcode` with the
// counts; kNotSupported when it has none.
[[nodiscard]] int CallCoreHandler(EngineContext* ctx, int32_t opcode, int32_t nin, int32_t nout);

// True when the top `n` values, the operands of `opcode`, have the shapes
// on which an opcode whose operand-copy column (opcode_table.h) reads
// kOperandsUnlessShape keeps no copy of them, its row saying why.
bool OperandsNeedNoCopy(EngineContext* ctx, int32_t opcode, int32_t n);

// The operands a copy is kept of (KeepInstructionOperands) while the core
// call `opcode` runs on the top `nin` values, by its column of the opcode
// table: the same for a call by its opcode and for a bound call by name.
// An index step's own count is the general path's (its subscripts).
inline int32_t KeptOperandsOfCall(EngineContext* ctx, int32_t opcode, int32_t nin) {
  switch (OperandCopyOf(opcode)) {
    case OperandCopy::kNone:
      return 0;
    case OperandCopy::kOperandsUnlessShape:
      return OperandsNeedNoCopy(ctx, opcode, nin) ? 0 : nin;
    default:
      return nin;
  }
}

}  // namespace qel
