// Concatenation of every kind of value, brace literals, reshape, squeeze,
// permute and ipermute.
#include "lib/core/reshape_concat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kNaN;
using test::ReadArray;
using test::SameValues;

// An array operand: class name, dimensions, storage-order values.
struct Operand {
  // Push below chooses the storage from this name, and the tests compare it with the class name
  // read back from a result.
  std::string cls;  // "double", "single", "int8", "int16", "uint8", "char", "logical"
  std::vector<int32_t> dims;
  // Values run row by row within a page, then page by page: {1, 2, 3, 4} as 2 x 2 is [1 2; 3 4].
  // Characters are given by their codes.
  std::vector<double> re;
  // Only the double and single branches of Push use the imaginary part; for the other classes it
  // is ignored.
  std::vector<double> im = {};
};

Operand Row(std::vector<double> xs) {
  return {"double", {1, static_cast<int32_t>(xs.size())}, xs};
}
Operand Scalar(const std::string& cls, double x) { return {cls, {1, 1}, {x}}; }

// The cast drops fractions, and converting a value outside the range of an integer T is undefined
// in C++, so operands must fit their own class.
template <typename T>
std::vector<T> As(const std::vector<double>& xs) {
  std::vector<T> out;
  for (double x : xs) out.push_back(static_cast<T>(x));
  return out;
}

// A failed ASSERT returns from this helper only, not from the calling test, so the test goes on
// and its own checks report the consequences.
void Push(EngineContext* ctx, const Operand& x) {
  if (x.cls == "double") {
    if (x.dims.size() == 2 && x.dims[0] == 0 && x.dims[1] > 0) {
      // An empty matrix that keeps its columns, as zeros(0.5, 3) makes.
      ASSERT_EQ(PushRawValue(ctx, 0, 0, x.dims[1], nullptr), kOk);
      return;
    }
    // The plain double path cannot express this shape, so the block is built by hand.
    if (x.dims.size() == 2 && x.dims[0] > 0 && x.dims[1] == 0) {
      // Rows without columns: no plain matrix has that shape (zeros(1, 0)
      // is 0 x 0), a double block does.
      Cell* p = nullptr;
      ASSERT_EQ(PushRawValue(ctx, kKindTypedBlock, 2, kClassNumeric, &p), kOk);
      // The header is the class, the number of dimensions and then each dimension. Its four 32-bit
      // integers take 16 bytes, which is the two cells requested above, and with zero columns no
      // data follow.
      const int32_t header[4] = {kDouble, 2, x.dims[0], 0};
      std::memcpy(p, header, sizeof(header));
      return;
    }
    test::PushNdDoubles(ctx, x.dims, x.re, x.im);
  } else if (x.cls == "single") {
    test::PushSingles(ctx, x.dims, As<float>(x.re), As<float>(x.im));
  } else if (x.cls == "int8") {
    test::PushInts<int8_t>(ctx, x.dims, As<int8_t>(x.re));
  } else if (x.cls == "int16") {
    test::PushInts<int16_t>(ctx, x.dims, As<int16_t>(x.re));
  } else if (x.cls == "uint8") {
    test::PushInts<uint8_t>(ctx, x.dims, As<uint8_t>(x.re));
  } else if (x.cls == "char") {
    // Characters are stored as 16-bit codes, written straight into the block that PushCharArray
    // reserves.
    uint16_t* p = nullptr;
    ASSERT_EQ(PushCharArray(ctx, static_cast<int32_t>(x.dims.size()), x.dims.data(), &p), kOk);
    for (size_t k = 0; k < x.re.size(); ++k) p[k] = static_cast<uint16_t>(x.re[k]);
  } else {
    // This branch takes every name not matched above, so a new class needs its own branch before
    // it.
    test::PushLogicals(ctx, x.dims, As<uint8_t>(x.re));
  }
}

// The fixture owns an engine for each test and measures depth from the stack top found at the
// start, so values that the engine itself may keep below do not count.
class ReshapeConcatTest : public ::testing::Test {
 protected:
  // The declaration order matters: ctx is taken from engine_ and base_ is read through ctx, and
  // members are initialised in the order they are declared.
  test::TestEngine engine_{1 << 22};
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Clear() { DropValues(ctx, 0, Depth()); }

  // Interning gives equal names the same id, so a key obtained here matches a field that
  // PushStructOf added under that name. EXPECT is used because ASSERT cannot appear in a function
  // that returns a value.
  int32_t Key(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), kMaxNameLength, &id),
              0);
    return id;
  }
  void PushListOf(const std::vector<double>& values) {
    // The scalars are pushed one by one and then packed, so the first value becomes the first list
    // element.
    for (double v : values) test::PushScalar(ctx, v);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
  }
  // This makes a plain list and then gives it dimensions. The callers pass as many values as the
  // dimensions multiply to, in row order: {2, 3} with 1 to 6 has 1 2 3 as its first row.
  void PushCellOf(std::vector<int32_t> dims, const std::vector<double>& values) {
    PushListOf(values);
    ASSERT_EQ(SetListDims(ctx, static_cast<int32_t>(dims.size()), dims.data()), kOk);
  }
  // The structure stays below while each value is pushed on top of it and then absorbed as a
  // field, so the fields keep the order of the list.
  void PushStructOf(const std::vector<std::pair<const char*, double>>& fields) {
    ASSERT_EQ(PushEmptyStruct(ctx), kOk);
    for (const auto& [name, value] : fields) {
      test::PushScalar(ctx, value);
      ASSERT_EQ(AppendStructField(ctx, Key(name)), kOk);
    }
  }
  // The top list or cell array: its dimensions (as GetArgDims writes them)
  // and its scalar elements (NaN for any other element).
  std::pair<std::vector<int32_t>, std::vector<double>> ReadCells() {
    int32_t ndims = 0;
    // Zeroed dimensions and a zero count keep the result defined even if the call below fails,
    // since its EXPECT does not stop the function.
    int32_t dims[kMaxDims] = {0, 0};
    int32_t count = 0;
    ListElementHeader* record = nullptr;
    EXPECT_EQ(GetCellArrayDims(ctx, 0, &ndims, dims, &count, &record), kOk);
    std::vector<double> values;
    // Records follow one another and can differ in length, so the next one is found from the
    // current one instead of by an index.
    for (int32_t i = 0; i < count; ++i, record = NextListRecord(record)) {
      // One cell without flags is a real scalar that can be read directly; any other element turns
      // into NaN and so fails an equality check.
      values.push_back(record->cells == 1 && record->flags == 0 ? CellDouble(ListRecordData(record))
                                                                : kNaN);
    }
    // At least two dimensions are returned, so a value that reports fewer can still be compared
    // with a {rows, columns} pair.
    return {std::vector<int32_t>(dims, dims + (ndims < 2 ? 2 : ndims)), values};
  }
  // The field names of the top structure or structure array, in order.
  std::vector<std::string> FieldNames() {
    int32_t fields = 0;
    // Only the field count is wanted, and the outputs not needed are passed as null.
    EXPECT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, nullptr, &fields,
                                 nullptr),
              kOk);
    std::vector<std::string> names;
    // Field numbers start at 1.
    for (int32_t i = 1; i <= fields; ++i) {
      const char* name = nullptr;
      int32_t length = 0;
      EXPECT_EQ(GetStructFieldName(ctx, 0, i, &name, &length), kOk);
      // The name is copied with its explicit length, so no terminator is assumed and the strings
      // outlive the structure.
      names.emplace_back(name, static_cast<size_t>(length));
    }
    return names;
  }
  // Field `name` of element n of the top structure (array): its value as a
  // scalar, or NaN for an empty matrix.
  double Field(int32_t n, const char* name) {
    // The field is pushed above the structure, read and dropped again, which puts the structure
    // back on top for the next call. Elements are numbered from 1.
    EXPECT_EQ(PushStructArrayField(ctx, 0, n, name, -1), kOk);
    test::ArrayValue v = ReadArray(ctx);
    DropValues(ctx, 0, 1);
    // A field that a merge filled with an empty matrix has no elements and reads as NaN, which the
    // tests check with isnan.
    return v.re.size() == 1 ? v.re[0] : kNaN;
  }
};

// A dim of 1 stacks operands vertically, 2 sets them side by side and 3 adds pages. When rc is an
// error, expect is not looked at.
struct ConcatCase {
  const char* name;
  int32_t dim;
  std::vector<Operand> operands;
  int rc;
  Operand expect;
};

TEST_F(ReshapeConcatTest, ArraysConcatenateInTheFirstOperandsClass) {
  const Operand a22{"double", {2, 2}, {1, 2, 3, 4}};
  // As a 2 x 2 x 3 array this has three pages. It cannot sit beside the 2 x 2 array along
  // dimension 2, but along dimension 3 that array counts as one page, giving four.
  const Operand b223{"double", {2, 2, 3}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  // The first operand sets the class and later ones convert to it. In int8, 300 wraps to 300 - 256
  // = 44 and 2.7 becomes 2; in uint8, -1 becomes 255; an integer class drops the imaginary part.
  // An empty operand after the first is passed over, but a leading 1 x 0 row still fixes the width
  // for vertical stacking, so [1x0; 5] fails while [5; 1x0] gives 5. With pages, joining happens
  // inside each page: two 1 x 2 x 2 arrays give 1 2 5 6, then 3 4 7 8.
  const ConcatCase cases[] = {
      {"[1 2, 3]", 2, {Row({1, 2}), Row({3})}, kOk, Row({1, 2, 3})},
      {"[1 2; 3 4]", 1, {Row({1, 2}), Row({3, 4})}, kOk, {"double", {2, 2}, {1, 2, 3, 4}}},
      {"[A, column]", 2, {a22, {"double", {2, 1}, {5, 6}}}, kOk,
       {"double", {2, 3}, {1, 2, 5, 3, 4, 6}}},
      {"[int8(1), 300]", 2, {Scalar("int8", 1), Scalar("double", 300)}, kOk,
       {"int8", {1, 2}, {1, 44}}},
      {"['a', 66]", 2, {Scalar("char", 'a'), Scalar("double", 66)}, kOk,
       {"char", {1, 2}, {'a', 'B'}}},
      {"[65, 'a']", 2, {Scalar("double", 65), Scalar("char", 'a')}, kOk, Row({65, 97})},
      {"[int8(1), 2.7]", 2, {Scalar("int8", 1), Scalar("double", 2.7)}, kOk,
       {"int8", {1, 2}, {1, 2}}},
      {"[2.7, int8(1)]", 2, {Scalar("double", 2.7), Scalar("int8", 1)}, kOk, Row({2.7, 1})},
      {"[single(1), 2]", 2, {Scalar("single", 1), Scalar("double", 2)}, kOk,
       {"single", {1, 2}, {1, 2}}},
      {"[uint8(200), int16(-1)]", 2, {Scalar("uint8", 200), Scalar("int16", -1)}, kOk,
       {"uint8", {1, 2}, {200, 255}}},
      {"[int16(1), 'a']", 2, {Scalar("int16", 1), Scalar("char", 'a')}, kOk,
       {"int16", {1, 2}, {1, 97}}},
      {"[1, 2i]", 2, {Scalar("double", 1), {"double", {1, 1}, {0}, {2}}}, kOk,
       {"double", {1, 2}, {1, 0}, {0, 2}}},
      {"[single(1), 1+2i]", 2, {Scalar("single", 1), {"double", {1, 1}, {1}, {2}}}, kOk,
       {"single", {1, 2}, {1, 1}, {0, 2}}},
      {"[int8(3), 1+2i]", 2, {Scalar("int8", 3), {"double", {1, 1}, {1}, {2}}}, kOk,
       {"int8", {1, 2}, {3, 1}}},
      {"[1x0; 5]", 1, {{"double", {1, 0}, {}}, Scalar("double", 5)}, kIncompSize, {}},
      {"[1x0, 5]", 2, {{"double", {1, 0}, {}}, Scalar("double", 5)}, kOk, Row({5})},
      {"[5; 1x0] passes the empty over", 1, {Scalar("double", 5), {"double", {1, 0}, {}}}, kOk,
       Row({5})},
      {"[[], A]", 2, {{"double", {0, 0}, {}}, a22}, kOk, a22},
      {"[A, []]", 2, {a22, {"double", {0, 0}, {}}}, kOk, a22},
      {"[zeros(0,3), A]", 2, {{"double", {0, 3}, {}}, a22}, kOk, a22},
      {"[A; zeros(0,3)]", 1, {a22, {"double", {0, 3}, {}}}, kOk, a22},
      {"[A, B 2x2x3]", 2, {a22, b223}, kIncompSize, {}},
      {"[A, 1x3]", 2, {a22, Row({1, 2, 3})}, kIncompSize, {}},
      {"cat(3, A, B 2x2x3)", 3, {a22, b223}, kOk,
       {"double", {2, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}},
      {"vertcat of two 1x2x2", 1,
       {{"double", {1, 2, 2}, {1, 2, 3, 4}}, {"double", {1, 2, 2}, {5, 6, 7, 8}}}, kOk,
       {"double", {2, 2, 2}, {1, 2, 5, 6, 3, 4, 7, 8}}},
      {"horzcat of two 2x1x2", 2,
       {{"double", {2, 1, 2}, {1, 2, 3, 4}}, {"double", {2, 1, 2}, {5, 6, 7, 8}}}, kOk,
       {"double", {2, 2, 2}, {1, 5, 2, 6, 3, 7, 4, 8}}},
      {"[true, 'a', 0]", 2, {Scalar("logical", 1), Scalar("char", 'a'), Scalar("double", 0)}, kOk,
       {"logical", {1, 3}, {1, 1, 0}}},
      {"[true, 1i]", 2, {Scalar("logical", 0), {"double", {1, 1}, {0}, {1}}}, kOk,
       {"logical", {1, 2}, {0, 1}}},
      {"[char; char]", 1, {{"char", {1, 2}, {'a', 'b'}}, {"char", {1, 2}, {'c', 'd'}}}, kOk,
       {"char", {2, 2}, {'a', 'b', 'c', 'd'}}},
  };
  for (const ConcatCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Operand& x : c.operands) Push(ctx, x);
    ASSERT_EQ(ConcatenateValues(ctx, static_cast<int32_t>(c.operands.size()), c.dim), c.rc);
    if (c.rc == kOk) {
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.expect.cls);
      EXPECT_EQ(v.dims, c.expect.dims);
      EXPECT_TRUE(SameValues(v.re, c.expect.re));
      EXPECT_TRUE(SameValues(v.im, c.expect.im));
    } else {
      // A refused concatenation must leave all its operands in place for a retry.
      EXPECT_EQ(Depth(), static_cast<int32_t>(c.operands.size()));
    }
    Clear();
  }
}

// [true, 5] used to be a logical row whose second element held 5; a logical
// result holds only 0 and 1.
TEST_F(ReshapeConcatTest, LogicalConcatenationHoldsOnlyZeroOrOne) {
  // The values are chosen so that a plain cast would go wrong: 256 has a zero low byte and 0.25
  // truncates to 0, yet both must become 1. Only a comparison with zero gives the right row.
  Push(ctx, Scalar("logical", 1));
  Push(ctx, Scalar("double", 5));
  Push(ctx, Scalar("int8", -3));
  Push(ctx, Scalar("double", 256));
  Push(ctx, Scalar("single", 0.25));
  Push(ctx, Scalar("double", 0));
  ASSERT_EQ(ConcatenateValues(ctx, 6, 2), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "logical");
  EXPECT_EQ(v.re, (std::vector<double>{1, 1, 1, 1, 1, 0}));
}

TEST_F(ReshapeConcatTest, DimensionArgumentAndOperandCounts) {
  // These cases pass -1 as the dimension, which means that the deepest operand holds it, and that
  // operand is included in the count: three values are one dimension and two arrays.
  struct Case {
    const char* name;
    double dim;
    int rc;
  };
  for (const Case& c : {Case{"cat(17)", 17, kBadDim}, Case{"cat(0)", 0, kBadDim},
                        Case{"cat(1.5)", 1.5, kNonIntArg}}) {
    test::PushScalar(ctx, c.dim);
    test::PushScalar(ctx, 1);
    test::PushScalar(ctx, 2);
    EXPECT_EQ(ConcatenateValues(ctx, 3, -1), c.rc) << c.name;
    Clear();
  }
  // A list cannot serve as a dimension, and this is reported as a type error and not as a bad
  // dimension.
  PushListOf({1});
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ConcatenateValues(ctx, 2, -1), kWrongTypeRetry);
  Clear();

  // [] and cat(2): the empty matrix.
  ASSERT_EQ(ConcatenateValues(ctx, 0, 2), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{0, 0}));
  Clear();
  test::PushScalar(ctx, 2);
  // The dimension is the only operand here, so it is consumed and the empty matrix takes its
  // place.
  ASSERT_EQ(ConcatenateValues(ctx, 1, -1), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{0, 0}));
  Clear();

  // cat(3, x) gives x unchanged, whatever it is.
  test::PushScalar(ctx, 3);
  PushListOf({7, 8});
  ASSERT_EQ(ConcatenateValues(ctx, 2, -1), kOk);
  ASSERT_EQ(Depth(), 1);
  // A single value is not rebuilt: the list keeps its plain tag, whereas joining two nonempty
  // lists would make a cell array.
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(ReadCells().second, (std::vector<double>{7, 8}));
  Clear();

  // Through the dispatch table: vertcat's selector is its dimension.
  const CoreOpcodeEntry& vertcat = CoreOpcodeHandlers()[kOpVertcat];
  Push(ctx, Row({1, 2}));
  Push(ctx, Row({3, 4}));
  // The 2 x 2 result shows that the table's selector really was 1; as dimension 2 the same rows
  // would give 1 x 4.
  ASSERT_EQ(vertcat.handler(ctx, vertcat.selector, 2, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{2, 2}));
  // The engine reaches concatenation through this service pointer as well, so both routes must
  // lead to the same function.
  EXPECT_EQ(CoreEngineServices()->concatenateValues, ConcatenateValues);
}

TEST_F(ReshapeConcatTest, ManyOperandsConcatenateInOnePass) {
  // The count is large enough that copying a growing result once per operand would move about 200
  // million elements instead of 20000.
  constexpr int32_t kCount = 20000;
  for (int32_t k = 0; k < kCount; ++k) test::PushScalar(ctx, k);
  ASSERT_EQ(ConcatenateValues(ctx, kCount, 2), kOk);
  ASSERT_EQ(Depth(), 1);
  test::ArrayValue v = ReadArray(ctx);
  ASSERT_EQ(v.dims, (std::vector<int32_t>{1, kCount}));
  // ASSERT stops at the first wrong element; EXPECT could print thousands of failures.
  for (int32_t k = 0; k < kCount; ++k) ASSERT_EQ(v.re[k], k);
  Clear();
  // Many operands that each need a conversion.
  test::PushInt<int8_t>(ctx, 1);
  // The leading int8 sets the class, so each double after it has to be converted. The remainder by
  // 100 keeps the values within the int8 range, and the last one is 19999 % 100 = 99.
  for (int32_t k = 1; k < kCount; ++k) test::PushScalar(ctx, k % 100);
  ASSERT_EQ(ConcatenateValues(ctx, kCount, 1), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "int8");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{kCount, 1}));
  EXPECT_EQ(v.re[kCount - 1], (kCount - 1) % 100);
}

TEST_F(ReshapeConcatTest, ListsAndCellArraysGiveCellArrays) {
  // A plain list counts as one row, so these are 1 x 1 and 1 x 2, and side by side they give 1 x
  // 3. The result is tagged as a cell array because it now has dimensions.
  PushListOf({1});
  PushListOf({2, 3});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 2), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListCell);
  auto [dims, values] = ReadCells();
  EXPECT_EQ(dims, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
  Clear();

  // {1, 2; 3, 4}
  PushListOf({1, 2});
  PushListOf({3, 4});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 1), kOk);
  std::tie(dims, values) = ReadCells();
  EXPECT_EQ(dims, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  Clear();

  // Two 2 x 1 cell arrays side by side.
  PushCellOf({2, 1}, {1, 2});
  PushCellOf({2, 1}, {3, 4});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 2), kOk);
  std::tie(dims, values) = ReadCells();
  EXPECT_EQ(dims, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(values, (std::vector<double>{1, 3, 2, 4}));
  Clear();

  // [{}, {}] is an empty list.
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  ASSERT_EQ(ConcatenateValues(ctx, 2, 2), kOk);
  ASSERT_EQ(Depth(), 1);
  // With no elements the result stays a plain list of zero cells, not a cell array with zero
  // dimensions.
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  Clear();

  // Lists never mix with arrays, whichever comes last.
  PushListOf({1});
  test::PushScalar(ctx, 2);
  EXPECT_EQ(ConcatenateValues(ctx, 2, 2), kWrongTypeRetry);
  EXPECT_EQ(Depth(), 2);
  Clear();
  test::PushScalar(ctx, 2);
  PushListOf({1});
  EXPECT_EQ(ConcatenateValues(ctx, 2, 2), kWrongTypeRetry);
  Clear();
  // Nor does a value sequence.
  PushListOf({1});
  PushListOf({2});
  // Changing the tag in the descriptor turns an ordinary list into a value sequence without having
  // to build one.
  DescriptorAt(ctx, 0)->extra = kListSequence;
  EXPECT_EQ(ConcatenateValues(ctx, 2, 2), kWrongTypeRetry);
}

TEST_F(ReshapeConcatTest, StructuresMergeTheirFields) {
  // [s1; s2] with fields a, b and b, c: fields b, c, a.
  PushStructOf({{"a", 1}, {"b", 2}});
  PushStructOf({{"b", 3}, {"c", 4}});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 1), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListStructArray);
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, &ndims, dims, &count, nullptr, nullptr),
            kOk);
  EXPECT_EQ(std::vector<int32_t>(dims, dims + ndims), (std::vector<int32_t>{2, 1}));
  // The last operand's fields come first, in its own order, and names it lacks are added after
  // them. Hence b, c from the second structure and then a from the first.
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(Field(1, "a"), 1);
  EXPECT_EQ(Field(1, "b"), 2);
  // Element 1 came from a structure without c, and element 2 from one without a, so the merge gave
  // both an empty matrix there.
  EXPECT_TRUE(std::isnan(Field(1, "c")));
  EXPECT_TRUE(std::isnan(Field(2, "a")));
  EXPECT_EQ(Field(2, "b"), 3);
  EXPECT_EQ(Field(2, "c"), 4);

  // The array joins a third structure with its fields in another order.
  PushStructOf({{"a", 5}, {"c", 6}, {"b", 7}});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 1), kOk);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(Field(2, "c"), 4);
  EXPECT_EQ(Field(3, "b"), 7);
  Clear();

  // Same fields side by side: a 1 x 2 structure array.
  PushStructOf({{"x", 1}});
  PushStructOf({{"x", 2}});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 2), kOk);
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, &ndims, dims, &count, nullptr, nullptr),
            kOk);
  // The same two structures along dimension 2 give a row; along dimension 1 they would form a
  // column, as above.
  EXPECT_EQ(std::vector<int32_t>(dims, dims + ndims), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Field(2, "x"), 2);
  Clear();

  // Like lists, structures refuse to join with arrays.
  PushStructOf({{"x", 1}});
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ConcatenateValues(ctx, 2, 2), kWrongTypeRetry);
}

TEST_F(ReshapeConcatTest, ConformStructFieldsReordersAndFills) {
  PushStructOf({{"a", 1}, {"b", 2}});
  // The wanted order swaps a and b and puts the unknown z between them, so one call has to both
  // reorder and fill.
  const int32_t keys[] = {Key("b"), Key("z"), Key("a")};
  ASSERT_EQ(ConformStructFields(ctx, keys, 3), kOk);
  ASSERT_EQ(Depth(), 1);
  // Conforming keeps a single structure a structure and does not turn it into a structure array.
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListStruct);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"b", "z", "a"}));
  EXPECT_EQ(Field(1, "a"), 1);
  EXPECT_TRUE(std::isnan(Field(1, "z")));
  // Already conforming: nothing changes.
  int32_t cells = DescriptorAt(ctx, 0)->cells;
  // The cell count stays the same on a second call, so repeating it adds no further field.
  ASSERT_EQ(ConformStructFields(ctx, keys, 3), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, cells);
  Clear();
  // A plain list has no fields to conform. The code is kWrongType without a retry, unlike the
  // refusals of ConcatenateValues above.
  PushListOf({1});
  EXPECT_EQ(ConformStructFields(ctx, keys, 3), kWrongType);
}

TEST_F(ReshapeConcatTest, BraceLiteralsAreListsOrStructures) {
  test::PushScalar(ctx, 1);
  test::PushScalar(ctx, 2);
  ASSERT_EQ(BuildBraceLiteral(ctx, 2), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(ReadCells().second, (std::vector<double>{1, 2}));
  Clear();

  // With no items an empty list is built, since nothing marks the literal as a structure.
  ASSERT_EQ(BuildBraceLiteral(ctx, 0), kOk);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListPlain);
  EXPECT_EQ(DescriptorAt(ctx, 0)->cells, 0);
  Clear();

  // {a=1, b=[3 4]}
  ASSERT_EQ(PushNamedArgMarker(ctx, Key("a")), kOk);
  test::PushScalar(ctx, 1);
  ASSERT_EQ(PushNamedArgMarker(ctx, Key("b")), kOk);
  Push(ctx, Row({3, 4}));
  ASSERT_EQ(BuildBraceLiteral(ctx, 4), kOk);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, kListStruct);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Field(1, "a"), 1);
  // The field holds a 1 x 2 row, which Field would report as NaN, so it is pushed and read
  // directly.
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "b", -1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{3, 4}));
  Clear();

  // Mixed forms: {1, b=2}, {a=1, 2}, a marker without a value.
  struct Case {
    const char* name;
    // The items are pushed from left to right, so {1, 0, 1} is a value followed by a marker with
    // its value.
    std::vector<int> items;  // 1 value, 0 marker
  };
  // Every marker must be followed by exactly one value, and named and unnamed items may not mix.
  // An even count is not enough: {1, 0} has two items but ends in a marker without a value.
  for (const Case& c : {Case{"{1, b=2}", {1, 0, 1}}, Case{"{a=1, 2}", {0, 1, 1}},
                        Case{"marker last", {1, 0}}, Case{"marker alone", {0}},
                        Case{"{a=1, 2, 3}", {0, 1, 1, 1}}}) {
    for (int item : c.items) {
      if (item == 0) {
        ASSERT_EQ(PushNamedArgMarker(ctx, Key("q")), kOk);
      } else {
        test::PushScalar(ctx, 9);
      }
    }
    EXPECT_EQ(BuildBraceLiteral(ctx, static_cast<int32_t>(c.items.size())), kNamedArg) << c.name;
    Clear();
  }
}

TEST_F(ReshapeConcatTest, ReshapeKeepsStorageOrder) {
  struct Case {
    const char* name;
    Operand array;
    // Each entry is pushed as an argument of its own, so a single row of sizes and several scalar
    // sizes go through the same call.
    std::vector<Operand> sizes;  // empty double: the computed size
    int rc;
    std::vector<int32_t> dims;
  };
  const Operand r6 = Row({1, 2, 3, 4, 5, 6});
  const Operand none{"double", {0, 0}, {}};
  // One empty size is computed from the rest: 6 elements with 2 rows give 3 columns, while 4 does
  // not divide 6. Trailing ones are dropped, so [2 3 1 1] gives 2 x 3, and a single size or none
  // gives a column. The sizes -2 and -3 multiply to 6, so checking the product alone would accept
  // them. An empty result becomes 0 x 0 whichever sizes were asked for.
  const Case cases[] = {
      {"reshape(1:6, 2, [])", r6, {Scalar("double", 2), none}, kOk, {2, 3}},
      {"reshape(1:6, [], 3)", r6, {none, Scalar("double", 3)}, kOk, {2, 3}},
      {"reshape(1:6, 4, [])", r6, {Scalar("double", 4), none}, kBadSize, {}},
      {"reshape(1:6, [2 3 1 1])", r6, {Row({2, 3, 1, 1})}, kOk, {2, 3}},
      {"reshape(1:6, [1 2 3])", r6, {Row({1, 2, 3})}, kOk, {1, 2, 3}},
      {"reshape(1:6, 3, 1, 2)", r6, {Scalar("double", 3), Scalar("double", 1),
                                     Scalar("double", 2)}, kOk, {3, 1, 2}},
      {"reshape(1:6, 6)", r6, {Scalar("double", 6)}, kOk, {6, 1}},
      {"reshape(1:6, -2, -3)", r6, {Scalar("double", -2), Scalar("double", -3)}, kBadSize, {}},
      {"reshape(1:6, [], [])", r6, {none, none}, kBadSize, {}},
      {"reshape(1:6, [NaN 6])", r6, {Row({kNaN, 6})}, kBadSize, {}},
      {"reshape(1:6, 17 sizes)", r6, {Row(std::vector<double>(17, 1))}, kOutOfRangeArg, {}},
      {"reshape(1:6, 1.5, 4)", r6, {Scalar("double", 1.5), Scalar("double", 4)}, kNonIntArg, {}},
      {"reshape(1:6, [1 2], 3)", r6, {Row({1, 2}), Scalar("double", 3)}, kNonScalarArg, {}},
      {"reshape(zeros(0,3), 3, 0)", {"double", {0, 3}, {}},
       {Scalar("double", 3), Scalar("double", 0)}, kOk, {0, 0}},
      {"reshape(int8, 3, 2)", {"int8", {2, 3}, {1, 2, 3, 4, 5, 6}},
       {Scalar("double", 3), Scalar("double", 2)}, kOk, {3, 2}},
      {"reshape(1:6)", r6, {}, kOk, {6, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(ctx, c.array);
    for (const Operand& s : c.sizes) Push(ctx, s);
    ASSERT_EQ(ReshapeArray(ctx, 1 + static_cast<int32_t>(c.sizes.size())), c.rc);
    if (c.rc == kOk) {
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.array.cls);
      EXPECT_EQ(v.dims, c.dims);
      // Only the shape may change, so the values are compared with the input in storage order.
      EXPECT_TRUE(SameValues(v.re, c.array.re));
    }
    Clear();
  }
  // Lists reshape into cell arrays; functions values have no shape.
  PushListOf({1, 2, 3, 4});
  test::PushScalar(ctx, 2);
  test::PushScalar(ctx, 2);
  ASSERT_EQ(ReshapeArray(ctx, 3), kOk);
  auto [dims, values] = ReadCells();
  EXPECT_EQ(dims, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  Clear();
  // A token value has neither elements nor dimensions, so it is refused even without any size
  // argument.
  ASSERT_EQ(PushTokenValue(ctx, 1), kOk);
  EXPECT_EQ(ReshapeArray(ctx, 1), kWrongTypeRetry);
  Clear();
  EXPECT_EQ(CoreEngineServices()->reshapeArray, ReshapeArray);
}

// Every element keeps its subscripts: a 2 x 1 x 3 array stores its pages
// (:, 1, k) one after another, its 2 x 3 squeeze row by row. Keeping the
// storage order relabelled them.
TEST_F(ReshapeConcatTest, SqueezeDropsSingletonDimensions) {
  struct Case {
    Operand array;
    std::vector<int32_t> dims;
    std::vector<double> stored;
  };
  // In the 2 x 1 x 3 array page k holds (1,1,k) and (2,1,k), so the first row of the squeezed 2 x
  // 3 matrix gathers 1, 3, 5 across the pages. A plain row also loses its leading dimension of 1
  // and becomes a column, whereas a 2 x 3 matrix has nothing to drop.
  const Case cases[] = {
      {{"double", {1, 1, 3}, {1, 2, 3}}, {3, 1}, {1, 2, 3}},
      {Row({1, 2, 3}), {3, 1}, {1, 2, 3}},
      {{"double", {2, 1, 3}, {1, 2, 3, 4, 5, 6}}, {2, 3}, {1, 3, 5, 2, 4, 6}},
      {{"double", {1, 2, 3}, {1, 2, 3, 4, 5, 6}}, {2, 3}, {1, 3, 5, 2, 4, 6}},
      {{"double", {2, 3}, {1, 2, 3, 4, 5, 6}}, {2, 3}, {1, 2, 3, 4, 5, 6}},
      {{"char", {1, 1, 2}, {'a', 'b'}}, {2, 1}, {'a', 'b'}},
  };
  for (const Case& c : cases) {
    Push(ctx, c.array);
    ASSERT_EQ(ReshapeOpcode(ctx, kSqueezeSelector, 1, 1), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.array.cls);
    EXPECT_EQ(v.dims, c.dims);
    EXPECT_TRUE(SameValues(v.re, c.stored));
    Clear();
  }
}

TEST_F(ReshapeConcatTest, PermuteMovesDimensions) {
  struct Case {
    const char* name;
    Operand array;
    std::vector<double> order;
    // An inverse of 0 takes result dimension k from source dimension order[k]; 1 sends source
    // dimension k to result dimension order[k].
    int32_t inverse;
    int rc;
    Operand expect;
  };
  const Operand a23{"double", {2, 3}, {1, 2, 3, 4, 5, 6}};
  const Operand a223{"double", {2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  // With order [3 1 2] the 2 x 2 x 3 array becomes 3 x 2 x 2, and the result at (i,j,k) is
  // A(j,k,i), so the first row is A(1,1,1) = 1 and A(2,1,1) = 3. The inverse gives 2 x 3 x 2
  // instead. An order longer than the array treats the extra dimensions as 1, and a shorter one
  // leaves the later dimensions alone. Each number from 1 to the length of the order must appear
  // once, but an empty array is returned even for [5 5].
  const Case cases[] = {
      {"permute(A, [2 1]) transposes", a23, {2, 1}, 0, kOk, {"double", {3, 2}, {1, 4, 2, 5, 3, 6}}},
      {"permute(A3, [2 1]) keeps the pages", a223, {2, 1}, 0, kOk,
       {"double", {2, 2, 3}, {1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12}}},
      {"permute(A, [3 1 2])", a23, {3, 1, 2}, 0, kOk, {"double", {1, 2, 3}, {1, 4, 2, 5, 3, 6}}},
      {"permute(A3, [3 1 2])", a223, {3, 1, 2}, 0, kOk,
       {"double", {3, 2, 2}, {1, 3, 5, 7, 9, 11, 2, 4, 6, 8, 10, 12}}},
      {"ipermute(A3, [3 1 2])", a223, {3, 1, 2}, 1, kOk,
       {"double", {2, 3, 2}, {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}}},
      {"complex", {"double", {1, 2}, {1, 2}, {3, 4}}, {2, 1}, 0, kOk,
       {"double", {2, 1}, {1, 2}, {3, 4}}},
      {"int8", {"int8", {2, 3}, {1, 2, 3, 4, 5, 6}}, {2, 1}, 0, kOk,
       {"int8", {3, 2}, {1, 4, 2, 5, 3, 6}}},
      {"char", {"char", {1, 2}, {'a', 'b'}}, {2, 1}, 0, kOk, {"char", {2, 1}, {'a', 'b'}}},
      {"logical", {"logical", {2, 1}, {1, 0}}, {2, 1}, 0, kOk, {"logical", {1, 2}, {1, 0}}},
      {"single", {"single", {2, 1}, {1, 2}}, {2, 1}, 0, kOk, {"single", {1, 2}, {1, 2}}},
      {"permute(A, [1 1])", a23, {1, 1}, 0, kNonPermutation, {}},
      {"permute(A, [0 1])", a23, {0, 1}, 0, kNonPermutation, {}},
      {"permute(A, [1 3])", a23, {1, 3}, 0, kNonPermutation, {}},
      {"permute(A, [NaN 1])", a23, {kNaN, 1}, 0, kNonPermutation, {}},
      {"permute(A, 1:17)", a23, std::vector<double>(17, 1), 0, kOutOfRangeArg, {}},
      {"permute([], [5 5])", {"double", {0, 0}, {}}, {5, 5}, 0, kOk, {"double", {0, 0}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(ctx, c.array);
    Push(ctx, Row(c.order));
    ASSERT_EQ(PermuteDimensions(ctx, c.inverse), c.rc);
    if (c.rc == kOk) {
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.expect.cls);
      EXPECT_EQ(v.dims, c.expect.dims);
      EXPECT_TRUE(SameValues(v.re, c.expect.re));
      EXPECT_TRUE(SameValues(v.im, c.expect.im));
    } else {
      // On an error both the array and the order must still be there.
      EXPECT_EQ(Depth(), 2);
    }
    Clear();
  }

  // ipermute(permute(A, o), o) is A.
  std::vector<double> values;
  // The 24 values are all different, so an element that lands in the wrong place cannot go
  // unnoticed.
  for (int k = 0; k < 24; ++k) values.push_back(k);
  Push(ctx, {"double", {2, 3, 4}, values});
  // This order is not its own inverse: applying it forwards twice would give 4 x 2 x 3, so the
  // round trip succeeds only if the second call really inverts.
  Push(ctx, Row({2, 3, 1}));
  ASSERT_EQ(PermuteOpcode(ctx, 0, 2, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{3, 4, 2}));
  // The permuted array is still on the stack, so only the order has to be pushed again.
  Push(ctx, Row({2, 3, 1}));
  ASSERT_EQ(PermuteOpcode(ctx, 1, 2, 1), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(v.re, values);
}

TEST_F(ReshapeConcatTest, PermuteRearrangesCellAndStructureArrays) {
  // Cell records are reached by walking and not by index, yet the result must match the numeric
  // transpose: 1 4, 2 5, 3 6.
  PushCellOf({2, 3}, {1, 2, 3, 4, 5, 6});
  Push(ctx, Row({2, 1}));
  ASSERT_EQ(PermuteDimensions(ctx, 0), kOk);
  ASSERT_EQ(Depth(), 1);
  auto [dims, values] = ReadCells();
  EXPECT_EQ(dims, (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(values, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  Clear();

  PushStructOf({{"v", 1}});
  PushStructOf({{"v", 2}});
  ASSERT_EQ(ConcatenateValues(ctx, 2, 2), kOk);
  Push(ctx, Row({2, 1}));
  ASSERT_EQ(PermuteDimensions(ctx, 0), kOk);
  ASSERT_EQ(Depth(), 1);
  int32_t ndims = 0;
  int32_t shape[kMaxDims];
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, &ndims, shape, nullptr, nullptr, nullptr),
            kOk);
  // Turning a 1 x 2 array into 2 x 1 changes the dimensions but not the order of the elements, so
  // each field value stays with its element number.
  EXPECT_EQ(std::vector<int32_t>(shape, shape + ndims), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Field(1, "v"), 1);
  EXPECT_EQ(Field(2, "v"), 2);
  Clear();

  // An object has no dimensions to permute.
  PushListOf({1});
  // Overwriting the tag makes this list pass for an object without building one. PermuteDimensions
  // must go by the tag, because the contents are still those of a list.
  DescriptorAt(ctx, 0)->extra = -40;
  Push(ctx, Row({2, 1}));
  EXPECT_EQ(PermuteDimensions(ctx, 0), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
