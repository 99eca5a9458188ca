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

// True when the core call `opcode` on the top `nin` values asks for no
// room and cannot fail, so that no copy of them is kept while it runs
// (KeepInstructionOperands): mod and rem of two real double scalars, whose
// result the element-wise operators' one-cell path writes over the first.
bool CoreCallKeepsNoOperands(const EngineContext* ctx, int32_t opcode, int32_t nin);

}  // namespace qel
