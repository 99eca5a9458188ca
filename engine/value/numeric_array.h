// Numeric arrays on the value stack: readers of the shape and planes of an
// argument, writers of new double, single, integer, char and logical arrays,
// the common class of several operands and in-place class conversion.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"
#include "engine/value/float_conversions.h"

namespace qel {

// Largest element count of a double or single array (kObjTooLarge above).
inline constexpr int64_t kMaxFloatElements = (int64_t{1} << 30) - 1;
// Largest element count of an integer, char or logical array (kObjTooLarge
// above: a count no memory growth could hold is not reported as a full stack).
inline constexpr int64_t kMaxIntegerElements = (int64_t{1} << 28) - 1;

// Product of the dimensions in 64 bits, negative dimensions counting as 0.
// Saturates at INT64_MAX, so a caller compares it with its limit safely.
int64_t CountElements(int32_t ndims, const int32_t* dims);

// True for the element type of an integer, char or logical block: 1, 2, 4
// or 8 bytes, +128 when unsigned, and no other bit.
constexpr bool IsValidIntegerType(int32_t t) {
  const int32_t size = t & 0x7F;
  return (t & ~0xFF) == 0 && (t & 0x40) == 0 && (size == 1 || size == 2 || size == 4 || size == 8);
}
static_assert(IsValidIntegerType(kInt8) && IsValidIntegerType(kUint64) && !IsValidIntegerType(3));
static_assert(!IsValidIntegerType(kDouble) && !IsValidIntegerType(kSingleComplex));

// Any numeric, char or logical array seen as one or two planes of
// fixed-size elements, whatever its class, so that a caller moves elements
// without a loop per class.
struct ArrayPlanes {
  int32_t type;         // ElementType; kDouble or kDoubleComplex for a plain matrix
  int32_t blockClass;   // 0 for a plain matrix, else kClassNumeric, kClassChar or kClassLogical
  int32_t ndims;        // 2..kMaxDims
  int32_t dims[kMaxDims];
  int64_t count;        // elements in one plane
  int32_t elementSize;  // bytes of one element in one plane: 1, 2, 4 or 8
  int32_t headerCells;  // cells of the block header before the elements (0 for a plain matrix)
  Cell* data;           // first cell of the value
  uint8_t* re;          // first element of the real plane (unusable when count is 0)
  uint8_t* im;          // first element of the imaginary plane; null when real
};

// Reads a plain double matrix or a numeric, char or logical block from its
// descriptor and data (a value on the stack or a list element record, whose
// header opens with the same three words). False for every other value and
// for a block whose header does not describe its cells (it could only come
// from damaged memory, and reading it would run past the value).
bool ReadArrayPlanes(const ValueDescriptor* desc, Cell* data, ArrayPlanes* a);
// The same for the value at a depth.
bool ReadArrayPlanesAt(EngineContext* ctx, int32_t depth, ArrayPlanes* a);
// The same for a list element record.
bool ReadRecordPlanes(ListElementHeader* record, ArrayPlanes* a);

// Readers. Every out-parameter may be null; none changes the stack. A dims
// buffer must hold max(ndims, 2) entries, at most kMaxDims: a list reports one
// dimension but writes two. Element counts fit 32 bits in every value the
// engine makes.

// Shape of any array-like value: plain matrices, class 3-5 blocks, lists,
// structures, cell and structure arrays. kWrongType for every other value.
[[nodiscard]] int GetArgDims(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                             int32_t* count);
// Shape and planes of a double array, plain or a block of type 64/65; im
// receives null when the array is real. kWrongType for other values.
[[nodiscard]] int GetDoubleArray(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                                 int32_t* count, double** re, double** im);
// The same for a single array (type 66/67).
[[nodiscard]] int GetSingleArray(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                                 int32_t* count, float** re, float** im);
// An integer, char or logical block: element size in bytes, signedness and
// first element. kWrongType for any other value, doubles and singles included.
[[nodiscard]] int GetIntBlock(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                              int32_t* count, int32_t* elementSize, bool* isUnsigned, void** data);
// Shape and planes of a plain double matrix; im receives null when real.
[[nodiscard]] int GetRealMatrix(EngineContext* ctx, int32_t depth, int32_t* rows, int32_t* cols,
                                double** re, double** im);
// GetRealMatrix for a built-in that reads its operands in place
// (SetLibraryInPlaceReader): the value at `depth` may also be a reference
// to a whole variable, whose plain double matrix is read in the
// variable's block. kWrongType for any other value.
[[nodiscard]] int GetRealMatrixInPlace(EngineContext* ctx, int32_t depth, int32_t* rows,
                                       int32_t* cols, double** re, double** im);
bool IsPlainDoubleArg(EngineContext* ctx, int32_t depth);
bool IsCharArg(EngineContext* ctx, int32_t depth);
bool IsLogicalArg(EngineContext* ctx, int32_t depth);
bool IsNamedArgMarkerArg(EngineContext* ctx, int32_t depth);

// Writers. Each pushes one value and returns pointers to its uninitialised
// elements. Trailing singleton dimensions are dropped (never below 2);
// ndims 0 means 1 x 1 and ndims 1 means dims[0] x 1; negative dimensions
// count as 0. More than kMaxDims dimensions left give kBadDim. Element
// counts are computed in 64 bits.

// A double array: a plain matrix up to two dimensions, else a class-3 block
// of type 64 (65 when im is asked for). A zero dimension pushes the empty
// plain matrix and returns no pointers. kObjTooLarge when the element count
// exceeds kMaxFloatElements; kStackOverflow, kDataOverflow.
[[nodiscard]] int PushNdDoubleArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                    double** re, double** im);
// Always a class-3 block of type 66 (67 when im is asked for and the array
// is not empty); a zero dimension gives an empty 0 x 0 block. kObjTooLarge;
// kStackOverflow, kDataOverflow.
[[nodiscard]] int PushNdSingleArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                    float** re, float** im);
// A class-3 block of element type elementSize (+128 when unsigned); a zero
// element count gives dims {0, 0}. kWrongType for a size other than 1, 2, 4,
// 8; kObjTooLarge when the count exceeds kMaxIntegerElements; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushIntegerArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                   int32_t elementSize, bool isUnsigned, void** data);
// A char array (class 4, 16-bit code units).
[[nodiscard]] int PushCharArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                uint16_t** data);
// A 1 x n char row; 0 x 0 when n <= 0.
[[nodiscard]] int PushCharRow(EngineContext* ctx, int32_t n, uint16_t** data);
// A logical array (class 5, one byte per element).
[[nodiscard]] int PushLogicalArray(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                   uint8_t** data);

// Reads the top n arguments (operand 0 deepest) as operands of one
// element-wise operation. Per-operand arrays of n entries, each may be null:
// double planes, single planes, integer data with element sizes and
// signedness, and array flags (1 unless the operand has exactly one
// element). An operand is read as a double array unless integer arrays are
// passed without double ones, as single when single planes are passed, as an
// integer, char or logical block when integer arrays are passed; the entries
// of the other forms are set to null/0. The common shape is reported ({1, 1}
// when all are scalars). kWrongType for an operand no form accepts,
// kIncompSize for non-scalar operands of different shapes.
[[nodiscard]] int GetElementwiseOperands(EngineContext* ctx, int32_t n, int32_t* ndims,
                                         int32_t* dims, int32_t* count, double** re, double** im,
                                         float** singleRe, float** singleIm, void** intData,
                                         int32_t* intSizes, bool* intUnsigned,
                                         int32_t* arrayFlags);

// Brings the top n arguments to one class: double if any is double, else
// single if any is single, else the widest integer size, unsigned when an
// operand of that size is (char is uint16, logical uint8). Integer targets
// are reached without range checking. kWrongType for a non-numeric argument.
[[nodiscard]] int ConvertArgsToCommonClass(EngineContext* ctx, int32_t n);

// In-place conversions: the value at `depth` is replaced by the converted
// value at the same depth. They may move data: re-read pointers afterwards.

// Integer, char, logical, double and single arrays to double (or single);
// depth -n converts each of the top n. `changed` (may be null) tells whether
// anything was converted. kWrongType for another kind; kDataOverflow without
// room; kObjTooLarge, kStackOverflow, kDataOverflow.
[[nodiscard]] int ConvertArgToFloatClass(EngineContext* ctx, int32_t depth, bool toSingle,
                                         bool* changed);
// Any numeric, char or logical array to the integer class of elementSize
// bytes; only real parts are used. Without checking, floats are truncated
// and wrap (TruncateToLowBits: NaN and the infinities give 0 in every class)
// and integers keep their low bytes or extend by their signedness; with
// checking, kNonIntArg for a non-integer float and
// kOutOfRangeArg for a value the target cannot hold (NaN included), before
// anything changes. kWrongType for another kind or size.
[[nodiscard]] int ConvertArgToIntegerClass(EngineContext* ctx, int32_t depth, int32_t elementSize,
                                           bool isUnsigned, bool checking);
// Double (plain or block), integer, char and logical arrays to logical; an
// element is true when non-zero, a NaN counting as zero. kWrongType for other
// kinds, single arrays included.
[[nodiscard]] int ConvertArgToLogical(EngineContext* ctx, int32_t depth);
// Makes the top double or single array real. kWrongType for other kinds.
[[nodiscard]] int DropImaginaryPart(EngineContext* ctx);
// Gives the top double or single array a zero imaginary plane if it has
// none; `imag` (may be null) receives the start of the imaginary plane
// (double* or float*). kDataOverflow without data room, kWrongType for other
// kinds.
[[nodiscard]] int MakeTopComplex(EngineContext* ctx, void** imag);

}  // namespace qel
