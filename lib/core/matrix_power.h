// The matrix power operator A ^ B (core built-in mpower): scalar to scalar,
// square matrix to an integer, and scalar to a square matrix; other operand
// kinds go to the element-wise power.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Integer exponents of a matrix stay within +-1023: beyond that the powers of
// any matrix that is not nearly unitary overflow or vanish.
inline constexpr int32_t kMaxMatrixPowerExponent = 1023;

// Replaces the base A (below) and the exponent B (top) by A ^ B.
// kWrongTypeRetry for an operand that is neither a double nor a single array
// when either is not a plain double matrix; kBadSize for two non-scalar
// operands then; kNotSupported for a matrix raised to anything but a real
// integer scalar within +-1023; kNonSquareSize for a non-square matrix
// operand; kDataOverflow without room for the scratch matrices; kHalted
// when the host asks to stop (the products, and the exponential of a scalar
// base's power, poll it); push codes unchanged.
[[nodiscard]] int RaiseMatrixPower(EngineContext* ctx);

int MatrixPowerHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kMatrixPowerHandlerRows[] = {
    {kOpMpower, MatrixPowerHandler, 0},
};

}  // namespace qel
