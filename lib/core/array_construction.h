// Array construction and sizes: zeros, ones, eye, cell and the constants, complex,
// imag, size, length, numel, ndims, join, and the integer-literal and list pushes.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_services.h"
#include "engine/value/value_model.h"

namespace qel {

// A class name that zeros, ones and eye accept as their last argument.
struct NumericClassName {
  const char* name;     // null ends the table
  int32_t elementSize;  // 0 double, -1 single, else bytes of an integer
  uint8_t isUnsigned;
};

inline constexpr int32_t kClassSizeDouble = 0;
inline constexpr int32_t kClassSizeSingle = -1;

inline constexpr NumericClassName kNumericClassNames[] = {
    {"int8", 1, 0},
    {"int16", 2, 0},
    {"int32", 4, 0},
    {"uint8", 1, 1},
    {"uint16", 2, 1},
    {"uint32", 4, 1},
    {"int64", 8, 0},
    {"uint64", 8, 1},
    {"double", kClassSizeDouble, 0},
    {"single", kClassSizeSingle, 0},
    {nullptr, 0, 0},
};
static_assert(sizeof(kNumericClassNames) / sizeof(kNumericClassNames[0]) == 11);
static_assert(kNumericClassNames[10].name == nullptr, "the table ends with a null name");

// A single size argument above this fails with kObjTooLarge: a square of that
// side would pass the element limit.
inline constexpr double kMaxSquareSide = 16383.0;
// Most elements an array built from size arguments may have (kObjTooLarge
// above): element counts are signed 32-bit words.
inline constexpr int64_t kMaxSizedElements = 2147483647;

// The dimensions the size arguments of zeros, ones, eye, cell, true, false,
// inf, nan, realmin, realmax (and rand, randn) ask for.
struct ArraySize {
  bool empty;              // the empty result: 0 x 0 (an empty cell array for cell)
  int32_t ndims;           // 2..16 unless empty
  int32_t dims[kMaxDims];  // each >= 0; a 0 only from a scalar below 1, as in zeros(0.5, 3)
};

// How a size vector with too many elements compares with one holding a
// non-positive element: zeros, ones, eye and cell give the empty result for
// the latter first; true, false and the special values fail with kObjTooLarge
// first.
enum class SizeVectorRule : int32_t { kEmptyFirst, kCountFirst };

// Reads n values as size arguments without removing them, from depth
// `first` down (the top value when 0), so that an option argument above
// them stays where it is until the call succeeds: none
// (1 x 1), one scalar m (m x m), one size vector, or one scalar per
// dimension read from the last to the first (a value not above 0 ends the
// reading with the empty result). Every argument must be a plain double
// matrix: kWrongTypeRetry otherwise. kObjTooLarge for a side above 16383, more
// than 16 dimensions or more than 2147483647 elements; kNonScalarArg and
// kWrongType from the scalar readers.
[[nodiscard]] int ReadSizeArguments(EngineContext* ctx, int32_t n, SizeVectorRule rule,
                                    ArraySize* size, int32_t first = 0);

// Handlers, in the order of the core built-in table.

// i/j, pi, goldenratio by selector 'i', 'p', 'g'.
[[nodiscard]] int PushMathConstant(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// inf, nan, realmin, realmax by selector 'i', 'n', 'm', 'M'.
[[nodiscard]] int CreateSpecialValueArray(EngineContext* ctx, int32_t selector, int32_t nin,
                                          int32_t nout);
[[nodiscard]] int ComputeEpsilon(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// true, false by selector 't', 'f'.
[[nodiscard]] int CreateLogicalConstantArray(EngineContext* ctx, int32_t selector, int32_t nin,
                                             int32_t nout);
// An integer literal: selector the ElementType, nin the instruction's value.
[[nodiscard]] int PushIntegerLiteral(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);
[[nodiscard]] int AppendValuesToListOpcode(EngineContext* ctx, int32_t selector, int32_t nin,
                                           int32_t nout);
[[nodiscard]] int JoinListsOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// cell, zeros, ones, eye by selector 'c', 'z', 'o', 'e'.
[[nodiscard]] int CreateFilledArray(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);
[[nodiscard]] int CountDimensions(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
[[nodiscard]] int ComputeArraySize(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// length (selector 0) and numel (1).
[[nodiscard]] int CountArrayElements(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);
[[nodiscard]] int CombineIntoComplex(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);
[[nodiscard]] int ExtractImaginaryPart(EngineContext* ctx, int32_t selector, int32_t nin,
                                       int32_t nout);
// real: a double or single array loses its imaginary part in place; an
// integer array is real already and stays as it is. kWrongTypeRetry for other
// values (chars and logicals are retried as doubles, a library class's value
// goes to its method).
[[nodiscard]] int ExtractRealPart(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// Operations the interpreter calls directly.

// Pushes a 1 x 1 integer of elementSize bytes (1, 2, 4, 8) holding value
// truncated to that size, sign-extended to 8 bytes also when unsigned.
// kWrongType for another size; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushIntegerScalar(EngineContext* ctx, int32_t elementSize, bool isUnsigned,
                                    int32_t value);
// A brace literal ending in a list expansion: the top n values are n - 1
// values and a list (or cell array) on top; they become one list of the
// values followed by the list's elements. kWrongTypeRetry when the top is not
// a list or cell array; kStackOverflow, kDataOverflow.
[[nodiscard]] int AppendValuesToList(EngineContext* ctx, int32_t n);
// Replaces the top n lists and cell arrays by one list of all their elements
// in order, without copying them; no value gives an empty list.
// kWrongTypeRetry before anything changes when a value is of another kind.
[[nodiscard]] int JoinLists(EngineContext* ctx, int32_t n);
// Turns the top cell array into a plain list by removing its dimension
// record. kWrongType for other values.
[[nodiscard]] int ConvertCellArrayToList(EngineContext* ctx);

inline constexpr CoreHandlerRow kArrayConstructionHandlerRows[] = {
    {kOpImagUnit, PushMathConstant, 'i'},
    {kOpPi, PushMathConstant, 'p'},
    {kOpGoldenRatio, PushMathConstant, 'g'},
    {kOpInf, CreateSpecialValueArray, 'i'},
    {kOpNan, CreateSpecialValueArray, 'n'},
    {kOpRealmin, CreateSpecialValueArray, 'm'},
    {kOpRealmax, CreateSpecialValueArray, 'M'},
    {kOpEps, ComputeEpsilon, 0},
    {kOpTrue, CreateLogicalConstantArray, 't'},
    {kOpFalse, CreateLogicalConstantArray, 'f'},
    {kOpPushInt8, PushIntegerLiteral, kInt8},
    {kOpPushInt16, PushIntegerLiteral, kInt16},
    {kOpPushInt32, PushIntegerLiteral, kInt32},
    {kOpPushUint8, PushIntegerLiteral, kUint8},
    {kOpPushUint16, PushIntegerLiteral, kUint16},
    {kOpPushUint32, PushIntegerLiteral, kUint32},
    {kOpPushInt64, PushIntegerLiteral, kInt64},
    {kOpPushUint64, PushIntegerLiteral, kUint64},
    {kOpBuildList, AppendValuesToListOpcode, 0},
    {kOpJoin, JoinListsOpcode, 0},
    {kOpCell, CreateFilledArray, 'c'},
    {kOpNdims, CountDimensions, 0},
    {kOpSize, ComputeArraySize, 0},
    {kOpLength, CountArrayElements, 0},
    {kOpNumel, CountArrayElements, 1},
    {kOpZeros, CreateFilledArray, 'z'},
    {kOpOnes, CreateFilledArray, 'o'},
    {kOpEye, CreateFilledArray, 'e'},
    {kOpComplex, CombineIntoComplex, 0},
    {kOpReal, ExtractRealPart, 0},
    {kOpImag, ExtractImaginaryPart, 0},
};

}  // namespace qel
