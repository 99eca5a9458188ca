// FoldConstants: unary operators and elementary functions of constants,
// integer conversions of small constants and the imaginary unit times a
// small integer rewritten into single push instructions, at the highest
// optimisation level, keeping the expression's jumps valid.
#pragma once

#include <cstdint>

namespace qel {

// Rewrites the instructions in [start, *end) of `words` in place and sets
// *end to the new end. Before the first jump the code is compacted (nop
// words dropped, freed words removed); from the first jump on every rewrite
// keeps its length, filling freed words with nop, so that jump offsets stay
// valid. Double operands stay on 8-byte boundaries. Never fails.
void FoldConstants(int16_t* words, int32_t start, int32_t* end);

}  // namespace qel
