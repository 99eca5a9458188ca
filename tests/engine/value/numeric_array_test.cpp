// Numeric arrays: writers, readers, common class and class conversion.
#include "engine/value/numeric_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each test gets its own engine, since gtest builds a new fixture object per test. The Push
// helpers put a value on top of the stack and the readers look it up by depth, where 0 is the
// newest value, so pushing another value raises the depth of those below by one.
class NumericArrayTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  // Initialised from engine_, so it must stay declared after it: members are set up in declaration
  // order.
  EngineContext* ctx = engine_.ctx();

  // An empty im asks for a real matrix, with no imaginary plane. The vectors must hold rows * cols
  // values, as nothing here compares their length with the shape. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void PushDoubles(int32_t rows, int32_t cols, std::vector<double> re,
                   std::vector<double> im = {}) {
    double* r = nullptr;
    double* i = nullptr;
    ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &r, im.empty() ? nullptr : &i), 0);
    std::memcpy(r, re.data(), re.size() * sizeof(double));
    if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(double));
  }
  // The element size comes from T but the signedness from the flag, so the caller must keep the
  // two in step: uint8_t goes with true, int16_t with false.
  template <typename T>
  void PushInts(std::vector<int32_t> dims, std::vector<T> values, bool isUnsigned) {
    void* p = nullptr;
    ASSERT_EQ(PushIntegerArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), sizeof(T),
                               isUnsigned, &p),
              0);
    std::memcpy(p, values.data(), values.size() * sizeof(T));
  }
  void PushSingles(std::vector<int32_t> dims, std::vector<float> re, std::vector<float> im = {}) {
    float* r = nullptr;
    float* i = nullptr;
    ASSERT_EQ(PushNdSingleArray(ctx, static_cast<int32_t>(dims.size()), dims.data(), &r,
                                im.empty() ? nullptr : &i),
              0);
    std::memcpy(r, re.data(), re.size() * sizeof(float));
    if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(float));
  }
  // The elements of an integer block at `depth`, as T.
  template <typename T>
  std::vector<T> Ints(int32_t depth) {
    int32_t count = 0;
    int32_t size = 0;
    void* data = nullptr;
    EXPECT_EQ(GetIntBlock(ctx, depth, nullptr, nullptr, &count, &size, nullptr, &data), 0);
    EXPECT_EQ(size, static_cast<int32_t>(sizeof(T)));
    const T* p = static_cast<const T*>(data);
    return std::vector<T>(p, p + count);
  }
  // Gives an empty vector if the chosen plane has no pointer, as for the imaginary plane of a real
  // array.
  std::vector<double> Doubles(int32_t depth, bool imaginary = false) {
    int32_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    EXPECT_EQ(GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im), 0);
    const double* p = imaginary ? im : re;
    if (p == nullptr) return {};
    return std::vector<double>(p, p + count);
  }
  // Views the first data cells as 32-bit words: type code, number of dimensions, then the
  // dimensions. This only makes sense for a block. A plain matrix has no header, and its first
  // number would be read instead.
  std::vector<int32_t> Header(int32_t depth, int32_t words) {
    const int32_t* h = reinterpret_cast<const int32_t*>(DataAt(ctx, depth));
    return std::vector<int32_t>(h, h + words);
  }
  // For numeric arrays flags is 0 for a plain real matrix, 1 for a plain complex one and 2 for a
  // block. The meaning of extra follows from that: the column count of a plain matrix, the class
  // of a block.
  void ExpectDescriptor(int32_t depth, int32_t flags, int32_t cells, int32_t extra) {
    const ValueDescriptor* d = DescriptorAt(ctx, depth);
    EXPECT_EQ(d->flags, flags);
    EXPECT_EQ(d->cells, cells);
    EXPECT_EQ(d->extra, extra);
  }
};

// Writers.

TEST_F(NumericArrayTest, DoubleArrayShapes) {
  struct Case {
    std::vector<int32_t> dims;
    bool complex;
    int32_t flags, cells, extra;
    std::vector<int32_t> header;  // empty for a plain matrix
  };
  // Twenty dimensions, of which the last eighteen are 1. They are dropped before the dimension
  // limit applies, so this is accepted as a plain 2 x 3 matrix.
  std::vector<int32_t> twentyDims(20, 1);
  twentyDims[0] = 2;
  twentyDims[1] = 3;
  // Trailing ones are dropped and missing dimensions count as 1, so {2, 3, 1} is 2 x 3, {5} is 5 x
  // 1 and no dimensions make a scalar. A zero or negative dimension turns the whole array into a
  // plain real 0 x 0, even if a complex one was asked for. What still has more than two dimensions
  // becomes a block: {2, 3, 4} needs 3 header cells plus 24 data cells, or 48 with an imaginary
  // plane. In {1, 2, 1, 2} the inner 1 stays, because a larger dimension follows it.
  const Case cases[] = {
      {{3, 0, 2}, false, 0, 0, 0, {}},
      {{3, 0, 2}, true, 0, 0, 0, {}},
      {{2, 3, 1}, false, 0, 6, 3, {}},
      {twentyDims, false, 0, 6, 3, {}},
      {{}, false, 0, 1, 1, {}},
      {{5}, false, 0, 5, 1, {}},
      {{2, 3}, true, 1, 12, 3, {}},
      {{2, 3, 4}, false, 2, 3 + 24, 3, {64, 3, 2, 3, 4, 0}},
      {{2, 3, 4}, true, 2, 3 + 48, 3, {65, 3, 2, 3, 4, 0}},
      {{1, 2, 1, 2}, false, 2, 3 + 4, 3, {64, 4, 1, 2, 1, 2}},
      {{2, -1, 3}, false, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // Both pointers start as a non-null dummy, so the null check for empty arrays proves that the
    // writer stored the null itself.
    double* re = reinterpret_cast<double*>(1);
    double* im = reinterpret_cast<double*>(1);
    ASSERT_EQ(PushNdDoubleArray(ctx, static_cast<int32_t>(c.dims.size()), c.dims.data(), &re,
                                c.complex ? &im : nullptr),
              0);
    SCOPED_TRACE(testing::PrintToString(c.dims));
    ExpectDescriptor(0, c.flags, c.cells, c.extra);
    if (!c.header.empty()) {
      // Three and four dimensions both take six words: 2 + 3 is padded with a zero word to fill
      // whole cells, 2 + 4 fits exactly. The data therefore starts 3 cells in for both.
      EXPECT_EQ(Header(0, 6), c.header);
      EXPECT_EQ(reinterpret_cast<Cell*>(re), DataAt(ctx, 0) + 3);
    }
    if (c.cells == 0) {
      EXPECT_EQ(re, nullptr);
    }
    // Removes the value so that the next case starts from the same stack.
    DropValues(ctx, 0, 1);
  }
}

TEST_F(NumericArrayTest, TooManyElementsOrDimensionsAreRefusedBeforePushing) {
  struct Case { std::vector<int32_t> dims; int code; };
  // The product is only 2^17 = 131072 elements, so it is the number of dimensions that gets this
  // one refused, not the size.
  std::vector<int32_t> seventeen(17, 2);
  const Case cases[] = {
      {{65536, 65536}, kObjTooLarge},              // 2^32 overflows 32 bits
      {{32768, 32768}, kObjTooLarge},              // 2^30 exceeds 2^30 - 1
      {{65536, 65536, 65536, 65536}, kObjTooLarge},  // 2^64 overflows 64 bits
      {seventeen, kBadDim},
  };
  for (const Case& c : cases) {
    int32_t n = static_cast<int32_t>(c.dims.size());
    EXPECT_EQ(PushNdDoubleArray(ctx, n, c.dims.data(), nullptr, nullptr), c.code);
    EXPECT_EQ(PushNdSingleArray(ctx, n, c.dims.data(), nullptr, nullptr), c.code);
    EXPECT_EQ(PushIntegerArray(ctx, n, c.dims.data(), 1, false, nullptr), c.code);
  }
  int32_t ints[] = {16384, 16384};  // 2^28 exceeds the integer limit
  // At 8 bytes each, 2^28 elements take 2^31 bytes, one more than an int32_t can count. The count
  // alone would still be below the 2^30 - 1 that bounds the cases above.
  EXPECT_EQ(PushIntegerArray(ctx, 2, ints, 8, false, nullptr), kObjTooLarge);
  // The engine started out empty, so zero here shows that none of the refused calls left a
  // descriptor or data cells behind.
  EXPECT_EQ(ctx->descTop, 0);
  EXPECT_EQ(ctx->dataUsed, 0);
}

TEST_F(NumericArrayTest, SingleArraysAreAlwaysBlocks) {
  int32_t emptyDims[] = {4, 0, 2};
  float* im = reinterpret_cast<float*>(1);
  ASSERT_EQ(PushNdSingleArray(ctx, 3, emptyDims, nullptr, &im), 0);
  // Unlike an empty double array, an empty single array keeps its block form: 2 header cells with
  // a 0 x 0 shape and no data. The imaginary pointer is null although one was asked for.
  ExpectDescriptor(0, 2, 2, 3);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{66, 2, 0, 0}));
  EXPECT_EQ(im, nullptr);

  // Three complex singles: 24 bytes in 3 cells after the header; a real
  // odd count leaves a zeroed half cell.
  std::memset(ctx->dataBase + ctx->dataUsed, 0xFF, 64);
  int32_t column[] = {3};
  float* re = nullptr;
  ASSERT_EQ(PushNdSingleArray(ctx, 1, column, &re, &im), 0);
  ExpectDescriptor(0, 2, 5, 3);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{67, 2, 3, 1}));
  // The imaginary plane follows the real one directly, here 12 bytes in and so in the middle of a
  // cell. Code that assumes planes start on a cell boundary would read the wrong floats.
  EXPECT_EQ(im, re + 3);
  DropValues(ctx, 0, 1);
  // Refills the free cells, as the push before this one overwrote part of the pattern. Without it
  // the half cell could be zero by chance.
  std::memset(ctx->dataBase + ctx->dataUsed, 0xFF, 64);
  ASSERT_EQ(PushNdSingleArray(ctx, 1, column, &re, nullptr), 0);
  // Three floats are 12 bytes, which round up to 2 cells after the 2 header cells. The last 4
  // bytes belong to no element and must be cleared.
  ExpectDescriptor(0, 2, 4, 3);
  uint32_t tail = 0;
  std::memcpy(&tail, re + 3, 4);
  EXPECT_EQ(tail, 0u);
}

TEST_F(NumericArrayTest, IntegerCharAndLogicalArrays) {
  int32_t five[] = {5};
  int32_t zero[] = {0};
  int32_t negative[] = {2, -3};
  ASSERT_EQ(PushIntegerArray(ctx, 1, five, 4, true, nullptr), 0);
  // Five 4-byte elements are 20 bytes, rounded up to 3 cells after a 2-cell header. The type code
  // is the element size, plus 128 if unsigned: 4 + 128 = 132.
  ExpectDescriptor(0, 2, 2 + 3, 3);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{132, 2, 5, 1}));
  ASSERT_EQ(PushIntegerArray(ctx, 1, zero, 2, false, nullptr), 0);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{2, 2, 0, 0}));
  ASSERT_EQ(PushIntegerArray(ctx, 2, negative, 1, false, nullptr), 0);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{1, 2, 0, 0}));
  // Only real element sizes are accepted, and 3 is not one of them.
  EXPECT_EQ(PushIntegerArray(ctx, 1, five, 3, false, nullptr), kWrongType);

  uint16_t* chars = nullptr;
  ASSERT_EQ(PushCharRow(ctx, 5, &chars), 0);
  // Code units are stored as unsigned 2-byte elements, hence type 2 + 128 = 130. Ten bytes take 2
  // cells after the header, and class 4 in extra marks the block as char.
  ExpectDescriptor(0, 2, 4, 4);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{130, 2, 1, 5}));
  EXPECT_TRUE(IsCharArg(ctx, 0));
  // A negative length is taken as empty and gives 0 x 0, not 1 x 0.
  ASSERT_EQ(PushCharRow(ctx, -2, &chars), 0);
  EXPECT_EQ(Header(0, 4), (std::vector<int32_t>{130, 2, 0, 0}));

  uint8_t* bits = nullptr;
  int32_t cube[] = {2, 2, 2};
  ASSERT_EQ(PushLogicalArray(ctx, 3, cube, &bits), 0);
  // The type code 129 is the same as for uint8; only class 5 in extra, instead of 3, makes the
  // block logical. A conversion that forgets to set extra would therefore change the class without
  // touching the data. Eight bytes fill one cell after the 3-cell header.
  ExpectDescriptor(0, 2, 3 + 1, 5);
  EXPECT_EQ(Header(0, 6), (std::vector<int32_t>{129, 3, 2, 2, 2, 0}));
  EXPECT_TRUE(IsLogicalArg(ctx, 0));
  EXPECT_FALSE(IsCharArg(ctx, 0));
}

// Readers.

TEST_F(NumericArrayTest, ArgDimsOfEveryArrayLikeValue) {
  PushDoubles(2, 3, {1, 2, 3, 4, 5, 6});
  int32_t cube[] = {2, 3, 4};
  ASSERT_EQ(PushNdDoubleArray(ctx, 3, cube, nullptr, nullptr), 0);
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  ASSERT_EQ(PushRealScalar(ctx, 2), 0);
  // Packs the two scalars into one list, so the three values left are the matrix at depth 2, the
  // cube at depth 1 and the list at depth 0.
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), 0);
  struct Case { int32_t depth, ndims; std::vector<int32_t> dims; int32_t count; };
  // A list reports one dimension, yet two entries of dims are filled: 1 and its length.
  const Case cases[] = {{2, 2, {2, 3}, 6}, {1, 3, {2, 3, 4}, 24}, {0, 1, {1, 2}, 2}};
  for (const Case& c : cases) {
    int32_t ndims = 0;
    int32_t dims[kMaxDims] = {};
    int32_t count = 0;
    ASSERT_EQ(GetArgDims(ctx, c.depth, &ndims, dims, &count), 0);
    EXPECT_EQ(ndims, c.ndims);
    EXPECT_EQ(std::vector<int32_t>(dims, dims + c.dims.size()), c.dims);
    EXPECT_EQ(count, c.count);
  }
  // A marker and a byte block of class 0 have no shape. The block shows that being a typed block
  // is not enough; its class must be an array class.
  ASSERT_EQ(PushNamedArgMarker(ctx, -4), 0);
  EXPECT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, nullptr), kWrongType);
  ASSERT_EQ(PushByteBlock(ctx, 0, 16, nullptr), 0);
  EXPECT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, nullptr), kWrongType);
}

TEST_F(NumericArrayTest, ReadersAcceptOnlyTheirClass) {
  // All three have the shape 1 x 2, so only their class can decide which reader takes them. Depth
  // 2 is complex double, depth 1 single and depth 0 int16.
  PushDoubles(1, 2, {1, 2}, {3, 4});
  PushSingles({1, 2}, {5, 6});
  PushInts<int16_t>({1, 2}, {-7, 8}, false);
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(GetDoubleArray(ctx, 2, nullptr, nullptr, nullptr, &re, &im), 0);
  // The imaginary plane follows directly after the two real elements.
  EXPECT_EQ(im, re + 2);
  EXPECT_EQ(im[1], 4);
  EXPECT_EQ(GetDoubleArray(ctx, 1, nullptr, nullptr, nullptr, &re, &im), kWrongType);
  EXPECT_EQ(GetSingleArray(ctx, 2, nullptr, nullptr, nullptr, nullptr, nullptr), kWrongType);
  // A single array is a typed block of the same class as an integer array, so the reader has to
  // look at the type code in the header to refuse it.
  EXPECT_EQ(GetIntBlock(ctx, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kWrongType);
  EXPECT_EQ(GetIntBlock(ctx, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kWrongType);
  // Starts as true so that the false expected below must have been written by the call.
  bool isUnsigned = true;
  int32_t size = 0;
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, &size, &isUnsigned, nullptr), 0);
  EXPECT_EQ(size, 2);
  EXPECT_FALSE(isUnsigned);
  EXPECT_EQ(Ints<int16_t>(0), (std::vector<int16_t>{-7, 8}));
  EXPECT_EQ(GetRealMatrix(ctx, 1, nullptr, nullptr, nullptr, nullptr), kWrongType);
}

TEST_F(NumericArrayTest, DamagedBlockHeaderIsRefused) {
  int32_t cube[] = {2, 2, 2};
  ASSERT_EQ(PushNdDoubleArray(ctx, 3, cube, nullptr, nullptr), 0);
  // The word order is type code, number of dimensions, then the dimensions, so header[2] is the
  // first dimension. With 1000 there the header claims 1000 * 2 * 2 = 4000 elements, while the
  // block has room for 8.
  int32_t* header = reinterpret_cast<int32_t*>(DataAt(ctx, 0));
  header[2] = 1000;  // more elements than the cells hold
  EXPECT_EQ(GetArgDims(ctx, 0, nullptr, nullptr, nullptr), kWrongType);
  // Undone first, so that the next refusal can only come from the number of dimensions.
  header[2] = 2;
  header[1] = 40;  // more dimensions than any buffer holds
  EXPECT_EQ(GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr), kWrongType);
}

TEST_F(NumericArrayTest, PlanesOfPlainMatricesAndBlocks) {
  PushDoubles(2, 3, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1});
  // One structure describes both storage forms. A plain matrix has class 0 and no header cells,
  // and its shape comes from the descriptor; for a block the shape and type come from the header.
  ArrayPlanes a;
  ASSERT_TRUE(ReadArrayPlanesAt(ctx, 0, &a));
  EXPECT_EQ(a.type, kDoubleComplex);
  EXPECT_EQ(a.blockClass, 0);
  EXPECT_EQ(a.headerCells, 0);
  EXPECT_EQ(a.ndims, 2);
  EXPECT_EQ(a.dims[0], 2);
  EXPECT_EQ(a.dims[1], 3);
  EXPECT_EQ(a.count, 6);
  EXPECT_EQ(a.elementSize, 8);
  EXPECT_EQ(a.data, DataAt(ctx, 0));
  // The last real and the first imaginary element are both 6, which checks the two ends where the
  // planes meet.
  EXPECT_EQ(reinterpret_cast<const double*>(a.re)[5], 6);
  EXPECT_EQ(reinterpret_cast<const double*>(a.im)[0], 6);

  PushInts<int16_t>({2, 1, 2}, {1, -2, 3, -4}, false);
  ASSERT_TRUE(ReadArrayPlanesAt(ctx, 0, &a));
  EXPECT_EQ(a.type, kInt16);
  EXPECT_EQ(a.blockClass, kClassNumeric);
  // Three dimensions need 3 header cells. The middle 1 of 2 x 1 x 2 is kept, as it is not
  // trailing.
  EXPECT_EQ(a.headerCells, ArrayHeaderCells(3));
  EXPECT_EQ(a.ndims, 3);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(a.elementSize, 2);
  EXPECT_EQ(a.im, nullptr);
  EXPECT_EQ(reinterpret_cast<const int16_t*>(a.re)[3], -4);
}

TEST_F(NumericArrayTest, PlanesOfDamagedOrOtherValuesAreRefused) {
  ArrayPlanes a;
  ASSERT_EQ(PushEmptyList(ctx), 0);
  EXPECT_FALSE(ReadArrayPlanesAt(ctx, 0, &a));
  PushInts<int32_t>({1, 2}, {7, 8}, false);
  int32_t* header = reinterpret_cast<int32_t*>(DataAt(ctx, 0));
  header[0] = 3;  // no element type has 3 bytes
  EXPECT_FALSE(ReadArrayPlanesAt(ctx, 0, &a));
  header[0] = kInt32;
  header[3] = -1;  // a negative dimension
  EXPECT_FALSE(ReadArrayPlanesAt(ctx, 0, &a));
  // With both words restored the block is accepted again, so the refusals above came from the
  // damaged words alone.
  header[3] = 2;
  EXPECT_TRUE(ReadArrayPlanesAt(ctx, 0, &a));
  DescriptorAt(ctx, 0)->extra = kClassChar;  // a char block holds integer types only
  header[0] = kDouble;
  EXPECT_FALSE(ReadArrayPlanesAt(ctx, 0, &a));
}

TEST_F(NumericArrayTest, ElementwiseOperandsShareOneShape) {
  PushDoubles(2, 3, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(PushRealScalar(ctx, 7), 0);
  // Has six elements like the 2 x 3 matrix, but another shape. Equal counts are not enough:
  // operands must agree in each dimension unless they are scalars.
  PushDoubles(3, 2, {1, 2, 3, 4, 5, 6});
  double* re[3];
  EXPECT_EQ(GetElementwiseOperands(ctx, 3, nullptr, nullptr, nullptr, re, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
            kIncompSize);
  // Takes away the 3 x 2 matrix so that a scalar can fill its place.
  DropValues(ctx, 0, 1);
  ASSERT_EQ(PushComplexScalar(ctx, 1, 2), 0);
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* im[3];
  int32_t flags[3];
  ASSERT_EQ(GetElementwiseOperands(ctx, 3, &ndims, dims, &count, re, im, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, flags),
            0);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 3);
  EXPECT_EQ(count, 6);
  // Operands are numbered from the deepest one, so index 0 is the matrix. Its flag is 1, while the
  // two scalars get 0: they have one element to be reused for all six results. The common shape is
  // that of the matrix.
  EXPECT_EQ(std::vector<int32_t>(flags, flags + 3), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(*re[1], 7);
  // A real operand gets a null imaginary pointer even when others are complex, so callers have to
  // test each one.
  EXPECT_EQ(im[1], nullptr);
  EXPECT_EQ(*im[2], 2);

  // Integer arrays asked without double ones: a double operand is refused.
  void* data[3];
  EXPECT_EQ(GetElementwiseOperands(ctx, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, data, nullptr, nullptr, nullptr),
            kWrongType);
  DropValues(ctx, 0, 3);
  ASSERT_EQ(PushRealScalar(ctx, 1), 0);
  // Here no element pointers are requested, and the double operand is accepted. With scalars only,
  // the common shape is 1 x 1.
  ASSERT_EQ(GetElementwiseOperands(ctx, 1, &ndims, dims, &count, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, flags),
            0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 1);
}

// Class conversion.

TEST_F(NumericArrayTest, DoublesToIntegersWrapOrAreChecked) {
  struct Case {
    double x;
    int32_t size;
    bool isUnsigned;
    int checkedCode;   // with checking
    uint64_t bits;     // without checking
  };
  // Checking tests for a whole number before the range, so -2.7 to uint8 is reported as
  // non-integer although it is negative too. NaN and the infinities count as out of range. Without
  // checking, the value is cut towards zero and reduced modulo 2 to the number of bits: -2.7 gives
  // -2, stored as 254, and 300 gives 300 - 256 = 44. For 1e20 five times 2^64 is taken off,
  // leaving 7766279631452241920.
  const Case cases[] = {
      {2.7, 1, true, kNonIntArg, 2},
      {-2.7, 1, true, kNonIntArg, 254},
      {300, 1, true, kOutOfRangeArg, 44},
      {255, 1, true, kOk, 255},
      {-128, 1, false, kOk, 0x80},
      {128, 1, false, kOutOfRangeArg, 0x80},
      {kNaN, 4, false, kOutOfRangeArg, 0},
      // NaN and the infinities give 0 in every class (the 64-bit ones
      // gave -2^63).
      {kNaN, 8, false, kOutOfRangeArg, 0},
      {kInf, 4, false, kOutOfRangeArg, 0},
      {-kInf, 8, true, kOutOfRangeArg, 0},
      {-0x1p31, 4, false, kOk, 0x80000000u},
      {0x1p31, 4, false, kOutOfRangeArg, 0x80000000u},
      {0x1p63, 8, false, kOutOfRangeArg, 0x8000000000000000ull},
      {1e19, 8, true, kOk, 10000000000000000000ull},
      {0x1p64, 8, true, kOutOfRangeArg, 0},
      {1e20, 8, false, kOutOfRangeArg, 7766279631452241920ull},
      {0x1p64 + 0x1p12, 2, true, kOutOfRangeArg, 0x1000},
      {-1, 2, true, kOutOfRangeArg, 0xFFFF},
      {-0.0, 4, false, kOk, 0},
      {0x1p52 - 0.5, 8, false, kNonIntArg, 0xFFFFFFFFFFFFFull},
      {0x1p63 + 0x1p12, 8, true, kOk, 0x8000000000001000ull},
      {-0x1p63, 8, false, kOk, 0x8000000000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " to size " << c.size << " unsigned " << c.isUnsigned);
    ASSERT_EQ(PushRealScalar(ctx, c.x), 0);
    EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, c.size, c.isUnsigned, true), c.checkedCode);
    // Flags 0, one cell and one column are the original double scalar: a refused conversion leaves
    // its argument as it was.
    if (c.checkedCode != kOk) ExpectDescriptor(0, 0, 1, 1);  // unchanged
    DropValues(ctx, 0, 1);
    // The value is pushed again because a successful checked conversion has already replaced it.
    ASSERT_EQ(PushRealScalar(ctx, c.x), 0);
    ASSERT_EQ(ConvertArgToIntegerClass(ctx, 0, c.size, c.isUnsigned, false), 0);
    int32_t size = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, &size, &isUnsigned, &data), 0);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(isUnsigned, c.isUnsigned);
    // Cleared first, since only size bytes are copied. The expected bits are thus zero-extended,
    // not sign-extended: int8 -128 is listed as 0x80. This relies on a little-endian host.
    uint64_t bits = 0;
    std::memcpy(&bits, data, static_cast<size_t>(size));
    EXPECT_EQ(bits, c.bits);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(NumericArrayTest, CheckedConversionReportsTheFirstBadElement) {
  // Each element is tested in turn: the first bad one names the failure.
  struct Case {
    std::vector<double> x;
    int code;
  };
  // The fourth case has one element that breaks both rules, 1e10 + 0.5, and is reported as
  // non-integer. In the others the order decides: 2.5 before 1e10 gives one code, 1e10 before 2.5
  // the other. The bad elements stand at different positions, so a conversion that handles several
  // elements at once must still report the earliest.
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, kOk},
      {{1, 2.5, 1e10}, kNonIntArg},
      {{1, 1e10, 2.5}, kOutOfRangeArg},
      {{1, 2, 3, 1e10 + 0.5, 0}, kNonIntArg},
      {{1, 2, 3, -kInf, 2.5}, kOutOfRangeArg},
      {{4, 5, kNaN, 0.5}, kOutOfRangeArg},
  };
  for (const Case& c : cases) {
    PushDoubles(1, static_cast<int32_t>(c.x.size()), c.x);
    EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 4, false, true), c.code) << c.x.size();
    // Works after success and failure alike, as the conversion replaces the value in its own slot.
    DropValues(ctx, 0, 1);
  }
}

TEST_F(NumericArrayTest, CheckedSingleConversionComparesExactly) {
  // In single precision 2^31 - 1 rounds to 2^31: the limit must still hold.
  PushSingles({1, 2}, {0x1p31f, -0x1p31f});
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 4, false, true), kOutOfRangeArg);
  PushSingles({1, 2}, {-3.0f, 2.5f});
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 4, false, true), kNonIntArg);
  // The refused call above left the singles in place, so the same value is converted here without
  // checking, and 2.5 is cut to 2.
  ASSERT_EQ(ConvertArgToIntegerClass(ctx, 0, 2, false, false), 0);
  EXPECT_EQ(Ints<int16_t>(0), (std::vector<int16_t>{-3, 2}));
}

TEST_F(NumericArrayTest, IntegersToIntegers) {
  struct Case {
    int32_t fromType;
    uint64_t value;
    int32_t size;
    bool isUnsigned;
    int checkedCode;
    uint64_t bits;
  };
  // Values are raw bits of the source type. Narrowing keeps the low bytes: 4096 is 0x1000, whose
  // low byte is 0, and 0x12345678 becomes 0x5678. Widening follows the sign of the source, so int8
  // 0xFF fills a 64-bit element with ones.
  const Case cases[] = {
      {kUint8, 200, 2, false, kOk, 200},
      {kInt8, 0xFF, 2, true, kOutOfRangeArg, 0xFFFF},        // -1 sign-extended
      {kInt8, 0xFF, 8, false, kOk, ~0ull},
      {kUint16, 4096, 1, false, kOutOfRangeArg, 0},
      {kUint16, 4096, 1, true, kOutOfRangeArg, 0},
      {kInt16, 200, 1, false, kOutOfRangeArg, 200},
      {kInt32, 0x12345678, 2, true, kOutOfRangeArg, 0x5678},
      {kUint64, ~0ull, 8, false, kOutOfRangeArg, ~0ull},     // same size: relabelled
      {kInt32, 0xFFFFFFFF, 4, true, kOutOfRangeArg, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromType << " " << c.value << " to " << c.size);
    for (bool checking : {true, false}) {
      int32_t one[] = {1};
      void* p = nullptr;
      ASSERT_EQ(PushIntegerArray(ctx, 1, one, ElementSize(c.fromType), IsUnsignedType(c.fromType), &p), 0);
      // Copies the low bytes of the 64-bit value, which again needs a little-endian host.
      std::memcpy(p, &c.value, static_cast<size_t>(ElementSize(c.fromType)));
      int rc = ConvertArgToIntegerClass(ctx, 0, c.size, c.isUnsigned, checking);
      // Only a checked run may fail. Unchecked runs, and checked runs of values that fit, must
      // both give the listed bits.
      if (checking && c.checkedCode != kOk) {
        EXPECT_EQ(rc, c.checkedCode);
      } else {
        ASSERT_EQ(rc, 0);
        void* data = nullptr;
        ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data), 0);
        uint64_t bits = 0;
        std::memcpy(&bits, data, static_cast<size_t>(c.size));
        EXPECT_EQ(bits, c.bits);
        // Even when the element size stays the same and no byte changes, the type word must take
        // on the new signedness.
        EXPECT_EQ(Header(0, 1)[0], c.size + (c.isUnsigned ? 128 : 0));
        EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kClassNumeric);
      }
      DropValues(ctx, 0, 1);
    }
  }
  EXPECT_EQ(ConvertArgToIntegerClass(ctx, 0, 3, false, false), kWrongType);
}

TEST_F(NumericArrayTest, ConversionKeepsTheValuesAbove) {
  PushDoubles(1, 3, {1, 2, 3});
  PushDoubles(1, 2, {8, 9});
  // The int8 block takes 2 header cells and 1 data cell, the same 3 cells as the doubles it
  // replaces. The value above has to read back unchanged after this and after the way back.
  ASSERT_EQ(ConvertArgToIntegerClass(ctx, 1, 1, false, true), 0);
  EXPECT_EQ(Ints<int8_t>(1), (std::vector<int8_t>{1, 2, 3}));
  EXPECT_EQ(Doubles(0), (std::vector<double>{8, 9}));
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 1, false, nullptr), 0);
  EXPECT_EQ(Doubles(1), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Doubles(0), (std::vector<double>{8, 9}));
  ExpectDescriptor(1, 0, 3, 3);
}

TEST_F(NumericArrayTest, CommonClassOfOperands) {
  struct Case { int32_t a, b, common; };
  // Between integers the wider type wins, and at equal width the unsigned one: uint8 with int16
  // gives int16, int16 with uint16 gives uint16. Single and double win over the integers they are
  // paired with. The 1000 is a mark used by this test alone, to tell char and logical from the
  // plain types with the same code.
  const Case cases[] = {
      {kUint8, kInt16, kInt16},
      {kInt16, kUint16, kUint16},
      {kInt32, kSingle, kSingle},
      {kUint16 + 1000, kUint8 + 1000, kUint16},  // char and logical
      {kInt8, kDouble, kDouble},
      {kInt64, kUint32, kInt64},
  };
  // The lambda returns nothing, which the ASSERT macros need since they leave with an empty
  // return. Elements may stay unset because only the resulting classes are compared.
  auto push = [this](int32_t type) {
    int32_t dims[] = {1, 2};
    if (type == kDouble) return PushDoubles(1, 2, {1, 2});
    if (type == kSingle) return PushSingles({1, 2}, {1, 2});
    if (type == kUint16 + 1000) {
      ASSERT_EQ(PushCharArray(ctx, 2, dims, nullptr), 0);
    } else if (type == kUint8 + 1000) {
      ASSERT_EQ(PushLogicalArray(ctx, 2, dims, nullptr), 0);
    } else {
      ASSERT_EQ(PushIntegerArray(ctx, 2, dims, ElementSize(type), IsUnsignedType(type), nullptr), 0);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    push(c.a);
    push(c.b);
    ASSERT_EQ(ConvertArgsToCommonClass(ctx, 2), 0);
    for (int32_t depth = 0; depth < 2; ++depth) {
      // Doubles end up as plain matrices without a header, so there is no type word to compare.
      if (c.common == kDouble) {
        EXPECT_TRUE(IsPlainDoubleArg(ctx, depth));
      } else {
        EXPECT_EQ(Header(depth, 1)[0], c.common);
        // Char and logical operands lose their class as well: the result is numeric, here uint16
        // for both.
        EXPECT_EQ(DescriptorAt(ctx, depth)->extra, kClassNumeric);
      }
    }
    DropValues(ctx, 0, 2);
  }
  PushDoubles(1, 1, {1});
  ASSERT_EQ(PushEmptyList(ctx), 0);
  EXPECT_EQ(ConvertArgsToCommonClass(ctx, 2), kWrongType);
}

TEST_F(NumericArrayTest, ToDoubleAndSingle) {
  // int32 2 x 3 becomes a plain matrix; int8 2 x 2 x 2 a double block.
  PushInts<int32_t>({2, 3}, {1, -2, 3, -4, 5, 2147483647}, false);
  bool changed = false;
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, false, &changed), 0);
  EXPECT_TRUE(changed);
  // With two dimensions the header goes away: six cells, and extra now holds the 3 columns instead
  // of a class.
  ExpectDescriptor(0, 0, 6, 3);
  EXPECT_EQ(Doubles(0), (std::vector<double>{1, -2, 3, -4, 5, 2147483647}));
  // The array is double already, so the call succeeds and reports that it changed nothing.
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, false, &changed), 0);
  EXPECT_FALSE(changed);

  PushInts<int8_t>({2, 2, 2}, {-1, 2, -3, 4, -5, 6, -7, 127}, false);
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, false, nullptr), 0);
  ExpectDescriptor(0, 2, 3 + 8, 3);
  EXPECT_EQ(Header(0, 2)[0], kDouble);
  EXPECT_EQ(Doubles(0), (std::vector<double>{-1, 2, -3, 4, -5, 6, -7, 127}));

  // 64-bit integers are rounded once, to singles as well as to doubles.
  PushInts<uint64_t>({1, 3}, {(1ull << 53) + 1, ~0ull, 16777217}, true);
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, true, nullptr), 0);
  float* s = nullptr;
  ASSERT_EQ(GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, &s, nullptr), 0);
  EXPECT_EQ(s[0], 0x1p53f);
  EXPECT_EQ(s[1], 0x1p64f);
  // 16777217 is 2^24 + 1, halfway between two neighbouring floats, and the tie goes to the even
  // one, 2^24.
  EXPECT_EQ(s[2], 16777216.0f);
  ExpectDescriptor(0, 2, 2 + 2, 3);

  // Complex singles to a complex plain matrix; doubles to singles overflow
  // to infinity.
  PushSingles({2, 2}, {1, 2, 3, 4}, {-1, -2, -3, -4});
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, false, nullptr), 0);
  // Two planes of four doubles make 8 cells, and extra holds the 2 columns.
  ExpectDescriptor(0, 1, 8, 2);
  EXPECT_EQ(Doubles(0, true), (std::vector<double>{-1, -2, -3, -4}));
  EXPECT_EQ(Doubles(0), (std::vector<double>{1, 2, 3, 4}));
  PushDoubles(1, 3, {1e300, -1e300, 0.1});
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, true, nullptr), 0);
  ASSERT_EQ(GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, &s, nullptr), 0);
  EXPECT_EQ(s[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(s[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(s[2], 0.1f);

  // Char and logical convert their code units and bytes.
  uint16_t* chars = nullptr;
  ASSERT_EQ(PushCharRow(ctx, 2, &chars), 0);
  chars[0] = 'A';
  chars[1] = 8364;
  ASSERT_EQ(ConvertArgToFloatClass(ctx, 0, false, nullptr), 0);
  EXPECT_EQ(Doubles(0), (std::vector<double>{65, 8364}));
}

TEST_F(NumericArrayTest, FloatConversionOfSeveralValues) {
  PushInts<int16_t>({1, 2}, {1, 2}, false);
  PushDoubles(1, 1, {3});
  PushInts<uint8_t>({1, 1}, {4}, true);
  // A negative argument is a count, not a depth: -3 converts the top three values. The one in the
  // middle is double already and must come through unchanged. The others lose their headers, so
  // the data above them has to move along.
  ASSERT_EQ(ConvertArgToFloatClass(ctx, -3, false, nullptr), 0);
  EXPECT_EQ(Doubles(2), (std::vector<double>{1, 2}));
  EXPECT_EQ(Doubles(1), (std::vector<double>{3}));
  EXPECT_EQ(Doubles(0), (std::vector<double>{4}));
  ASSERT_EQ(PushUndefinedValue(ctx), 0);
  EXPECT_EQ(ConvertArgToFloatClass(ctx, 0, false, nullptr), kWrongType);
}

TEST_F(NumericArrayTest, FloatConversionWithoutRoomChangesNothing) {
  PushInts<uint8_t>({1, 64}, std::vector<uint8_t>(64, 7), true);
  PushDoubles(1, 1, {5});
  int32_t capacity = ctx->dataCapacity;
  // Lowers the limit on the live stack, so the larger array cannot fit. The real capacity is put
  // back before the values are read.
  ctx->dataCapacity = ctx->dataUsed + 10;  // 64 doubles need 56 more cells
  EXPECT_EQ(ConvertArgToFloatClass(ctx, 1, false, nullptr), kDataOverflow);
  ctx->dataCapacity = capacity;
  // Room must be checked before anything is moved or written. Otherwise the caller could not
  // enlarge the stack and repeat the call with the same arguments.
  EXPECT_EQ(Ints<uint8_t>(1), std::vector<uint8_t>(64, 7));
  EXPECT_EQ(Doubles(0), (std::vector<double>{5}));
}

TEST_F(NumericArrayTest, ToLogical) {
  // NaN counts as false here, although a C++ comparison with zero would make it true. Negative
  // zero is false as well.
  PushDoubles(1, 4, {0, kNaN, 2, -0.0});
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), 0);
  EXPECT_TRUE(IsLogicalArg(ctx, 0));
  EXPECT_EQ(Ints<uint8_t>(0), (std::vector<uint8_t>{0, 0, 1, 0}));

  // A complex element is true if either part is: 0 + 1i gives 1, while NaN in both parts gives 0.
  PushDoubles(1, 3, {0, 0, kNaN}, {0, 1, kNaN});
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), 0);
  EXPECT_EQ(Ints<uint8_t>(0), (std::vector<uint8_t>{0, 1, 0}));

  // The element size already fits, but relabelling is not enough: -5 has to become 1.
  PushInts<int8_t>({1, 3}, {-5, 0, 7}, false);
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), 0);
  EXPECT_TRUE(IsLogicalArg(ctx, 0));
  EXPECT_EQ(Ints<uint8_t>(0), (std::vector<uint8_t>{1, 0, 1}));

  // 65536 has a zero low byte, so each element must be compared with zero at full width before it
  // is narrowed.
  PushInts<int32_t>({1, 3}, {0, 65536, -1}, false);
  ASSERT_EQ(ConvertArgToLogical(ctx, 0), 0);
  EXPECT_EQ(Ints<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1}));

  PushSingles({1, 1}, {1});
  EXPECT_EQ(ConvertArgToLogical(ctx, 0), kWrongType);
}

TEST_F(NumericArrayTest, DropAndAddImaginaryPlanes) {
  PushDoubles(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8});
  ASSERT_EQ(DropImaginaryPart(ctx), 0);
  ExpectDescriptor(0, 0, 4, 2);
  // The four cells of the imaginary plane are given back to the data stack, not just hidden by the
  // descriptor.
  EXPECT_EQ(ctx->dataUsed, 4);

  void* imag = nullptr;
  ASSERT_EQ(MakeTopComplex(ctx, &imag), 0);
  ExpectDescriptor(0, 1, 8, 2);
  EXPECT_EQ(imag, DataAt(ctx, 0) + 4);
  EXPECT_EQ(Doubles(0, true), (std::vector<double>{0, 0, 0, 0}));
  void* again = nullptr;
  // On a complex value the call adds nothing and returns the existing plane, so it may be
  // repeated.
  ASSERT_EQ(MakeTopComplex(ctx, &again), 0);
  EXPECT_EQ(again, imag);
  DropValues(ctx, 0, 1);

  // Three singles: the real plane ends inside a cell.
  PushSingles({1, 3}, {1, 2, 3}, {4, 5, 6});
  ASSERT_EQ(DropImaginaryPart(ctx), 0);
  ExpectDescriptor(0, 2, 2 + 2, 3);
  EXPECT_EQ(Header(0, 1)[0], kSingle);
  uint32_t tail = 1;
  // These 4 bytes held the first imaginary element, 4, before the plane was dropped. They now pad
  // the real plane and must be cleared.
  std::memcpy(&tail, reinterpret_cast<uint8_t*>(DataAt(ctx, 0) + 2) + 12, 4);
  EXPECT_EQ(tail, 0u);
  ASSERT_EQ(MakeTopComplex(ctx, &imag), 0);
  // The new plane starts in that half cell, so 12 more bytes cost only one more cell: 24 bytes in
  // 3 cells. The type code goes back from 66 to 67.
  ExpectDescriptor(0, 2, 2 + 3, 3);
  EXPECT_EQ(Header(0, 1)[0], kSingleComplex);
  const float* im = static_cast<const float*>(imag);
  EXPECT_EQ(std::vector<float>(im, im + 3), (std::vector<float>{0, 0, 0}));

  ASSERT_EQ(PushEmptyList(ctx), 0);
  EXPECT_EQ(DropImaginaryPart(ctx), kWrongType);
  EXPECT_EQ(MakeTopComplex(ctx, nullptr), kWrongType);
}

TEST_F(NumericArrayTest, MakeTopComplexReportsMissingDataRoomAsDataOverflow) {
  // The host grows the region named by the code: the data stack here.
  PushDoubles(2, 2, {1, 2, 3, 4});
  // The imaginary plane needs exactly 4 cells, but filling the stack to its capacity is refused.
  // One spare cell must remain, so the call succeeds with 5.
  ctx->dataCapacity = ctx->dataUsed + 4;
  EXPECT_EQ(MakeTopComplex(ctx, nullptr), kDataOverflow);
  ExpectDescriptor(0, 0, 4, 2);
  ctx->dataCapacity = ctx->dataUsed + 5;
  EXPECT_EQ(MakeTopComplex(ctx, nullptr), 0);
}

}  // namespace
}  // namespace qel
