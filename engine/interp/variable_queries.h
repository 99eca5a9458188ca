// Size queries and sums that read a variable's array where it lies. A
// loadVar copies the whole array onto the data stack; length(s) or
// sum(double(s)) of a long string then copies megabytes (and may grow the
// block) only to read a few header words or to add the elements once.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// At `op`, a loadVar of a variable that holds a numeric, char or logical
// array (a plain double matrix included), the instructions after it (nops
// passed) when they only look at the array:
//   loadVar x; length          the longest side (0 when empty)
//   loadVar x; numel           the element count
//   loadVar x; ndims           the dimension count
//   loadVar x; isempty         true when it has no element
//   loadVar x; size 1 1        the row of its sides
//   loadVar x; sum 1           x a char or logical vector
//   loadVar x; double; sum 1   x a char, logical or integer vector
// The sums are of integers that doubles hold exactly (every partial sum
// stays below 2^53), so the order of the additions cannot change them.
// The result is pushed as the built-ins' own handlers push it; `*after` is
// set past the instructions carried out and `*taken` is true. `*taken` is
// false and nothing changes in every other case (no room for the result
// included): the instructions then run one by one as ever.
void TakeVariableQuery(EngineContext* ctx, const int16_t* op, const int16_t** after, bool* taken);

}  // namespace qel
