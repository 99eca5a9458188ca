// The set built-ins unique, union, intersect, setdiff, setxor and ismember,
// on numeric, char and logical arrays and on lists and cell arrays of
// strings. unique sorts and compacts; the others match the unique values
// of their operands through the unique values of their concatenation, so
// every one of them costs O(n log n). A NaN equals nothing: each is a
// separate element. Index outputs are 1-based double rows.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Replaces the top two values by one collection holding both: two lists or
// cell arrays joined into one list, two arrays as the column of the first's
// elements over those of the second (in the first one's class). kWrongType
// when a set of strings meets an array, kWrongTypeRetry for values that are
// neither.
[[nodiscard]] int ConcatenateSetOperands(EngineContext* ctx);

// unique of the top value with nout (1 to 3) outputs: the sorted distinct
// elements U on top (a row for a row, else a column; a plain list for
// strings), then I, the position of each one's first occurrence, then J,
// the number in U of every element. kWrongTypeRetry for objects and values
// that are no set, kWrongType for a list element that is no text, kIllegal for
// an unknown element size; kStackOverflow, kDataOverflow. The value stays on
// every failure.
[[nodiscard]] int UniqueTopValue(EngineContext* ctx, int32_t nout);

// Handlers.
int FindUniqueElements(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeSetUnion(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeSetIntersection(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeSetDifference(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeSetExclusiveOr(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int TestSetMembership(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kSetOperationHandlerRows[] = {
    {kOpUnique, FindUniqueElements, 0},
    {kOpUnion, ComputeSetUnion, 0},
    {kOpIntersect, ComputeSetIntersection, 0},
    {kOpSetdiff, ComputeSetDifference, 0},
    {kOpSetxor, ComputeSetExclusiveOr, 0},
    {kOpIsmember, TestSetMembership, 0},
};

}  // namespace qel
