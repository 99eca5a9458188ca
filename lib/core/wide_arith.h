// Long rows of doubles with the processor's 256-bit vector registers,
// where it has them: the element-wise real operators and whole-number
// ranges.
#pragma once

#include <cstdint>

namespace qel {

// Whether the processor has the 256-bit vector registers (AVX).
bool HasWideVectorRegisters();

// out[k] = a[k] op b[k] for k < n, op one of + - * / on doubles, where an
// operand whose array flag is false is read at its only element for every
// k; four elements a step, each the same IEEE result as the element loop
// (no operation fused or reordered). out may be exactly a or b: each step
// reads its elements before it writes them. False, with nothing written,
// for another operator or without the wide registers.
bool WideRealArith(int32_t op, const double* a, bool aArray, const double* b, bool bArray,
                   double* out, int64_t n);

// Whether a range of n elements from `start` by `step` may be written in
// passes of several elements: at least 8 of them, start and step whole,
// and every element within 2^52, so that each sum is exact and repeated
// addition gives start + k * step itself (1:n, 0:2:n).
bool IsExactWholeRange(int64_t n, double start, double step);

// re[k] = start + k * step for k < n, eight elements a pass, for an
// IsExactWholeRange range; false, with nothing written, for another range
// or without the wide registers.
bool WideWholeRange(double* re, int64_t n, double start, double step);

}  // namespace qel
