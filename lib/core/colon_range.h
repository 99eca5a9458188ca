// Colon ranges: the rows start:stop and start:step:stop of double, single,
// integer and char operands, and ranges between complex end points.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_services.h"

namespace qel {

// Most elements of a range (kObjTooLarge above): a row's column count is
// a signed 32-bit word.
inline constexpr int64_t kMaxRangeElements = 2147483647;
// Most elements of a complex range: its two cells per element must fit a
// signed 32-bit cell count.
inline constexpr int64_t kMaxComplexRangeElements = 1073741823;

// Pushes the real row start:step:stop, a single block with `single`. The
// count is (stop - start + step) / step in extended precision, lifted by
// 1000 double spacings before it is truncated so that a stop reached up to
// rounding counts; the elements are formed by repeated addition. A zero
// step gives kObjTooLarge when the stop lies above the start, else the empty
// matrix. Fewer than one element: the empty matrix. kObjTooLarge above
// 2147483647 elements; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushColonRange(EngineContext* ctx, double start, double stop, double step,
                                 bool single);
// Pushes the complex range from start towards stop by step: the points whose
// projection on stop - start does not pass the stop. Equal end points give
// start as a scalar. kObjTooLarge above 1073741823 elements; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushComplexColonRange(EngineContext* ctx, double startRe, double startIm,
                                        double stopRe, double stopIm, double stepRe,
                                        double stepIm, bool single);
// The core built-in colon: n = 2 (start, stop) or 3 (start, step, stop),
// stop on top; the operands go to their common class first. kWrongTypeRetry
// for operands no numeric class takes, kWrongType for double operands that are
// not 1 x 1, kNonScalarArg for integer or single operands of more than one
// element, kObjTooLarge.
[[nodiscard]] int BuildColonRange(EngineContext* ctx, int32_t n);
[[nodiscard]] int BuildColonRangeOpcode(EngineContext* ctx, int32_t selector, int32_t nin,
                                        int32_t nout);

inline constexpr CoreHandlerRow kColonRangeHandlerRows[] = {
    {kOpColon, BuildColonRangeOpcode, 0},
};

}  // namespace qel
