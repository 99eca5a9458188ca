// Bit operations on numbers taken as bit patterns: bitget, bitset, bitand,
// bitor, bitxor, bitcmp, bitshift, the reductions bitall and bitany, and the
// Gray-code conversions graycode and igraycode. Doubles are 32-bit unsigned
// patterns (their truncated value's low 32 bits; the Gray codes use all 64
// bits), integer, char and logical arrays the raw bits of their type.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Bits of the pattern of a double element.
inline constexpr int32_t kDoubleBitWidth = 32;

// Library built-ins of the "!QEL" section. Every one refuses objects and
// library values with kWrongTypeRetry; element-wise operands of different
// shapes fail with kIncompSize, single-precision ones with kWrongType
// (kWrongTypeRetry in bitall, bitany, graycode and igraycode). Bit positions
// count from 1 (least significant) to the width; counts are converted with
// range checking (kNonIntArg, kOutOfRangeArg).

// bitget(x, n): bit n of each element. kIndexOutOfRange for a position
// outside 1 to the width.
[[nodiscard]] int GetBits(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// bitset(x, n [, v]): bit n set, or cleared where v is false.
// kIndexOutOfRange.
[[nodiscard]] int SetBits(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// bitand, bitor, bitxor: the operator '&', '|' or '^' on the top two
// values, brought to their common class first (double when either is
// double); kWrongType for operands that are not numeric, char or logical.
[[nodiscard]] int CombineBitsElementwise(EngineContext* ctx, char op);
[[nodiscard]] int BitAnd(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
[[nodiscard]] int BitOr(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
[[nodiscard]] int BitXor(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// bitcmp(x): every bit complemented (kWrongType for a double x); bitcmp(x, n):
// the n low bits complemented, the others cleared (n of the width or more
// keeps every bit).
[[nodiscard]] int ComplementBits(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t selector);
// bitshift(x, k [, n]): left by k, or right by -k (arithmetic for signed
// integer types); bits past the width are lost, so a count of the width or
// more gives 0 (all ones shifting a negative value right). With n only the
// n low bits are kept (n of the width or more keeps all, below 1 none).
[[nodiscard]] int ShiftBits(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector);
// bitall, bitany (x [, dim]): AND ('&', from all ones) or OR ('|', from 0)
// of the elements along a dimension. kBadDim for a dim below 1.
[[nodiscard]] int ReduceBits(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);
// graycode ('g'), igraycode ('i'): in place; doubles over 64 bits.
[[nodiscard]] int ConvertGrayCode(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t selector);

inline constexpr LibraryFunctionRecord kBitOperationLibraryRecords[] = {
    FunctionRecordOf("bitget", GetBits, 2, 2, 0, 1),
    FunctionRecordOf("bitset", SetBits, 2, 3, 0, 1),
    FunctionRecordOf("bitand", BitAnd, 2, 2, 0, 1),
    FunctionRecordOf("bitor", BitOr, 2, 2, 0, 1),
    FunctionRecordOf("bitxor", BitXor, 2, 2, 0, 1),
    FunctionRecordOf("bitcmp", ComplementBits, 1, 2, 0, 1),
    FunctionRecordOf("bitshift", ShiftBits, 2, 3, 0, 1),
    FunctionRecordOf("bitall", ReduceBits, 1, 2, 0, 1, '&'),
    FunctionRecordOf("bitany", ReduceBits, 1, 2, 0, 1, '|'),
    FunctionRecordOf("graycode", ConvertGrayCode, 1, 1, 0, 1, 'g'),
    FunctionRecordOf("igraycode", ConvertGrayCode, 1, 1, 0, 1, 'i'),
};

}  // namespace qel
