// Lists, structures, cell arrays and structure arrays.
#include "engine/value/list_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/compiler/symbol_pool.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "tests/engine/value/stack_snapshot.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Exercises the building, reshaping, reading and unpacking of list kinds on the value stack. A
// list is a run of records, each a two-cell header of four words (flags, cells, extra, key)
// followed by the value's data; cell arrays and structure arrays put a dimension record in front.
// The tests push values, pack them, and then check both the results of the accessors and the raw
// words. Many refusals are checked by comparing the stack with a snapshot taken before the call.
// Depth 0 is the top value, while element and field positions count from 1.
class ListValuesTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }

  // Interning returns the id of the name, which is the number a field's record stores as its key.
  int32_t Key(const char* name) {
    int32_t id = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int32_t>(std::strlen(name)), kMaxNameLength, &id),
              0);
    return id;
  }

  void PushScalar(double x) { ASSERT_EQ(PushRealScalar(ctx, x), 0); }

  void PushText(const char* text) {
    int32_t n = static_cast<int32_t>(std::strlen(text));
    uint16_t* units = nullptr;
    ASSERT_EQ(PushCharRow(ctx, n, &units), 0);
    // Going through uint8_t keeps a char above 127 from being sign-extended into a large 16-bit
    // unit.
    for (int32_t i = 0; i < n; ++i) units[i] = static_cast<uint8_t>(text[i]);
  }

  // A list of the scalars given.
  void PushListOf(const std::vector<double>& values) {
    for (double v : values) PushScalar(v);
    ASSERT_EQ(PackValuesIntoList(ctx, static_cast<int32_t>(values.size()), false, nullptr, 0), 0);
  }

  // A structure of scalar fields.
  void PushStructOf(const std::vector<std::pair<const char*, double>>& fields) {
    ASSERT_EQ(PushEmptyStruct(ctx), 0);
    for (const auto& [name, value] : fields) {
      PushScalar(value);
      // The field value must already be on top: the append takes it off the stack and adds it as a
      // record to the structure below.
      ASSERT_EQ(AppendStructField(ctx, Key(name)), 0);
    }
  }

  // A 1 x n structure array with fields a and b, element k (1-based) holding
  // the scalars 10k + 1 and 10k + 2, written word by word as the layout
  // prescribes.
  void PushStructArray(int32_t n) {
    int32_t a = Key("a");
    int32_t b = Key("b");
    // Six cells hold the dimension record, then each element has two fields of three cells: a
    // two-cell header and one number. For n = 2 that is 6 + 12 = 18 cells.
    int32_t cells = 6 + n * 2 * 3;
    Cell* p = nullptr;
    ASSERT_EQ(PushRawValue(ctx, kKindList, cells, kListStructArray, &p), 0);
    int32_t* w = reinterpret_cast<int32_t*>(p);
    // The first four words are the record's header, announcing a block of 4 cells. The block is an
    // int32 row of three numbers, 1, n and the field count 2; the final 0 pads the twelve words to
    // full cells.
    const int32_t record[] = {kKindTypedBlock, 4, kClassNumeric, 0, kInt32, 2, 1, 3, 1, n, 2, 0};
    std::memcpy(w, record, sizeof(record));
    Cell* at = p + 6;
    for (int32_t k = 1; k <= n; ++k) {
      for (int32_t f = 0; f < 2; ++f) {
        int32_t* h = reinterpret_cast<int32_t*>(at);
        // A scalar's header: plain flags, one cell, one column, then the field's key. Every
        // element repeats the keys in the same order.
        h[0] = 0;
        h[1] = 1;
        h[2] = 1;
        h[3] = f == 0 ? a : b;
        // The number follows the two header cells. For k = 2 the fields hold 21 and 22, values
        // later tests look for.
        SetCellDouble(at + 2, 10.0 * k + 1 + f);
        at += 3;
      }
    }
  }

  // The reference points at the stack's own descriptor, so it shows the value at that depth as it
  // is now, not a saved copy.
  const ValueDescriptor& Top(int32_t depth = 0) { return *DescriptorAt(ctx, depth); }
  const int32_t* Words(int32_t depth = 0) {
    return reinterpret_cast<const int32_t*>(DataAt(ctx, depth));
  }
  double TopScalar() { return CellDouble(DataAt(ctx, 0)); }

  test::StackSnapshot Take() { return test::TakeStackSnapshot(ctx); }
  void ExpectUnchanged(const test::StackSnapshot& s) { test::ExpectStackUnchanged(ctx, s); }
};

TEST_F(ListValuesTest, PackedValuesBecomeRecordsInStackOrder) {
  PushScalar(1);
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  PushText("ab");
  ASSERT_EQ(PackValuesIntoList(ctx, 3, false, nullptr, 0), 0);
  EXPECT_EQ(Top().flags, kKindList);
  EXPECT_EQ(Top().extra, kListPlain);
  // The scalar takes 2 + 1 cells, the empty matrix only its 2 header cells, and the text 2 + 3:
  // two cells of type and dimensions and one of characters.
  ASSERT_EQ(Top().cells, 3 + 2 + 5);
  const int32_t* w = Words();
  const int32_t first[] = {0, 1, 1, 0};
  EXPECT_EQ(std::memcmp(w, first, sizeof(first)), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 2), 1.0);
  const int32_t second[] = {0, 0, 0, 0};
  // The first record fills words 0 to 5, so the second starts at word 6, and the third at word 10
  // because an empty matrix has no data.
  EXPECT_EQ(std::memcmp(w + 6, second, sizeof(second)), 0);
  const int32_t third[] = {kKindTypedBlock, 3, kClassChar, 0, kUint16, 2, 1, 2};
  EXPECT_EQ(std::memcmp(w + 10, third, sizeof(third)), 0);
  // The text record has four header words and four block words, which puts its characters at word
  // 10 + 8 = 18.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(w + 18)[1], 'b');
  // Packing replaces the three values, so the stack holds nothing but the ten cells of the list.
  EXPECT_EQ(ctx->dataUsed, 10);
}

TEST_F(ListValuesTest, NamedAppendAddsAKeyedFieldToTheStructureBelow) {
  ASSERT_EQ(PushEmptyStruct(ctx), 0);
  PushScalar(5);
  // The true argument appends to the list below the values instead of making a new one, and the
  // name supplies the key of the added record.
  ASSERT_EQ(PackValuesIntoList(ctx, 1, true, "used", 4), 0);
  EXPECT_EQ(Top().extra, kListStruct);
  EXPECT_EQ(Top().cells, 3);
  EXPECT_EQ(Words()[3], FindSymbol(ctx, "used", 4));
  EXPECT_NE(Words()[3], 0);
  // A length of -1 stands for a terminated name whose length is not given; an explicit 4 finds the
  // same symbol.
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "used", -1), 0);
  EXPECT_EQ(TopScalar(), 5.0);
}

TEST_F(ListValuesTest, NamePointerMakesAStructureAndNoValuesMakeAnEmptyOne) {
  PushScalar(2);
  // It is the non-null name pointer that selects a structure; the empty name only leaves the key
  // at 0.
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "", 0), 0);
  EXPECT_EQ(Top().extra, kListStruct);
  EXPECT_EQ(Words()[3], 0) << "an empty name keys nothing";
  ASSERT_EQ(PackValuesIntoList(ctx, 0, false, nullptr, 0), 0);
  EXPECT_EQ(Top().flags, kKindList);
  EXPECT_EQ(Top().cells, 0);
  EXPECT_EQ(Top().extra, kListPlain);
  int32_t top = ctx->descTop;
  // Appending no values changes nothing, whereas packing none without append pushes an empty list.
  ASSERT_EQ(PackValuesIntoList(ctx, 0, true, nullptr, 0), 0);
  EXPECT_EQ(ctx->descTop, top);
}

// This failure consumes its operands: the stack returns to the state before they were pushed, not
// to the state just before the call. Callers must not drop the values again.
TEST_F(ListValuesTest, AppendOntoANonListDropsTheValuesAndKeepsTheMatrix) {
  PushScalar(7);
  test::StackSnapshot below = Take();
  PushScalar(8);
  PushScalar(9);
  EXPECT_EQ(PackValuesIntoList(ctx, 2, true, nullptr, 0), kBadArg);
  ExpectUnchanged(below);
  PushScalar(8);
  EXPECT_EQ(AppendStructField(ctx, Key("x")), kBadArg);
  ExpectUnchanged(below);
}

// Unlike an append onto a non-list, a bad name is refused with the value still in place, so the
// caller still owns it.
TEST_F(ListValuesTest, NameErrorsLeaveTheStackUnchanged) {
  PushScalar(1);
  test::StackSnapshot before = Take();
  const char* longName = "a_name_that_is_longer_than_thirty_two_bytes";
  EXPECT_EQ(PackValuesIntoList(ctx, 1, false, longName, -1), kNameTooLong);
  ExpectUnchanged(before);
}

TEST_F(ListValuesTest, PackingNeedsTwoFreeCellsPerValue) {
  // Leave exactly three free cells: two values need four.
  int32_t room = ctx->dataCapacity - ctx->dataUsed;
  // The matrix leaves five cells and the two scalars use two of them, so three remain.
  ASSERT_EQ(PushNewMatrix(ctx, 1, room - 5, nullptr, nullptr), kOk);
  PushScalar(1);
  PushScalar(2);
  ASSERT_EQ(ctx->dataCapacity - ctx->dataUsed, 3);
  test::StackSnapshot before = Take();
  EXPECT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), kDataOverflow);
  ExpectUnchanged(before);
  // One value needs only the two cells of its own header, which fit into the three that are free.
  EXPECT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), kOk);
}

TEST_F(ListValuesTest, EmptyCellArrayShapes) {
  struct Case {
    std::vector<int32_t> dims;
    bool noDims;
    std::vector<int32_t> shape;
    int32_t cells;
  };
  // Two dimensions need a record of 5 cells and three need 6, and each empty element adds a header
  // of 2. So 2 x 3 takes 5 + 12 cells. Trailing ones beyond the second dimension are dropped, and
  // a zero or negative dimension gives 0 x 0.
  const Case cases[] = {
      {{}, true, {0, 0}, 5},
      {{2}, false, {2, 2}, 5 + 8},  // one dimension n is n x n
      {{2, 0}, false, {0, 0}, 5},
      {{2, 3, 1, 1}, false, {2, 3}, 5 + 12},
      {{1, 2, 2}, false, {1, 2, 2}, 6 + 8},
      {{-1, 3}, false, {0, 0}, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PushEmptyCellArray(ctx, static_cast<int32_t>(c.dims.size()),
                                 c.noDims ? nullptr : c.dims.data()),
              0);
    EXPECT_EQ(Top().flags, kKindList);
    EXPECT_EQ(Top().extra, kListCell);
    EXPECT_EQ(Top().cells, c.cells);
    int32_t ndims = 0;
    int32_t dims[kMaxDims] = {};
    // Starting from -1 shows that a count of 0 was really written for the empty shapes.
    int32_t count = -1;
    ASSERT_EQ(GetCellArrayDims(ctx, 0, &ndims, dims, &count, nullptr), 0);
    ASSERT_EQ(ndims, static_cast<int32_t>(c.shape.size()));
    int32_t product = 1;
    for (int32_t i = 0; i < ndims; ++i) {
      EXPECT_EQ(dims[i], c.shape[static_cast<size_t>(i)]);
      product *= dims[i];
    }
    EXPECT_EQ(count, product);
    // New elements are empty matrices, with plain flags and no data. Elements are counted without
    // the dimension record, so position 1 is the first real one.
    for (int32_t i = 1; i <= count; ++i) {
      ASSERT_EQ(PushListElement(ctx, 0, i), 0);
      EXPECT_EQ(Top().flags, 0);
      EXPECT_EQ(Top().cells, 0);
      DropValues(ctx, 0, 1);
    }
    DropValues(ctx, 0, 1);
  }
}

TEST_F(ListValuesTest, CellArrayElementCountIsComputedIn64Bits) {
  // 65536 x 65536 wraps to 0 in 32 bits.
  const int32_t dims[] = {65536, 65536};
  test::StackSnapshot before = Take();
  EXPECT_EQ(PushEmptyCellArray(ctx, 2, dims), kObjTooLarge);
  // A single dimension n means n x n, so this asks for the same 65536 x 65536 elements and must
  // meet the same limit.
  const int32_t square[] = {65536};
  EXPECT_EQ(PushEmptyCellArray(ctx, 1, square), kObjTooLarge);
  // Seventeen ones describe a single element, so it is the number of dimensions that is refused
  // here and not the size.
  std::vector<int32_t> many(17, 1);
  EXPECT_EQ(PushEmptyCellArray(ctx, 17, many.data()), kOutOfRangeArg);
  ExpectUnchanged(before);
}

TEST_F(ListValuesTest, ListGetsDimensionsAndLosesThemAgain) {
  PushListOf({1, 2, 3});
  // The records are copied out because SetListDims changes the list in place; the copy is compared
  // once the dimensions are gone.
  std::vector<Cell> records(DataAt(ctx, 0), DataAt(ctx, 0) + Top().cells);
  const int32_t dims[] = {1, 3};
  ASSERT_EQ(SetListDims(ctx, 2, dims), 0);
  EXPECT_EQ(Top().extra, kListCell);
  // Three scalars take 3 x 3 = 9 cells, and the record for two dimensions adds 5 in front of them.
  EXPECT_EQ(Top().cells, 9 + 5);
  int32_t ndims = 0;
  int32_t shape[kMaxDims] = {};
  int32_t count = 0;
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, shape, &count), 0);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(shape[0], 1);
  EXPECT_EQ(shape[1], 3);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(PushListElement(ctx, 0, 3), 0);
  EXPECT_EQ(TopScalar(), 3.0);
  DropValues(ctx, 0, 1);

  // To three dimensions: the record grows and the elements move up intact.
  const int32_t cube[] = {1, 1, 3};
  ASSERT_EQ(SetListDims(ctx, 3, cube), 0);
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, shape, &count), 0);
  EXPECT_EQ(ndims, 3);
  EXPECT_EQ(shape[2], 3);

  // No dimensions at all removes the record and moves the elements back down. The bytes must equal
  // the original list, and the freed cells must leave the data stack.
  ASSERT_EQ(SetListDims(ctx, 0, nullptr), 0);
  EXPECT_EQ(Top().extra, kListPlain);
  ASSERT_EQ(Top().cells, static_cast<int32_t>(records.size()));
  EXPECT_EQ(std::memcmp(DataAt(ctx, 0), records.data(), records.size() * sizeof(Cell)), 0);
  EXPECT_EQ(ctx->dataUsed, Top().cells);
}

TEST_F(ListValuesTest, SetListDimsWithMismatchedShapeReturnsBadSize) {
  struct Case {
    const char* what;
    std::vector<int32_t> dims;
  };
  // The list has three elements. The negative pair is the subtle row: -1 x -3 is 3, so comparing
  // the product alone would accept it.
  const Case onList[] = {{"too many", {2, 2}}, {"too few", {1, 2}}, {"empty", {3, 0}},
                         {"negative", {-1, -3}}, {"one dim", {4}}};
  PushListOf({1, 2, 3});
  for (const Case& c : onList) {
    test::StackSnapshot before = Take();
    EXPECT_EQ(SetListDims(ctx, static_cast<int32_t>(c.dims.size()), c.dims.data()), kBadSize)
        << c.what;
    ExpectUnchanged(before);
  }
  const int32_t row[] = {1, 3};
  ASSERT_EQ(SetListDims(ctx, 2, row), 0);
  const int32_t square[] = {2, 2};
  EXPECT_EQ(SetListDims(ctx, 2, square), kBadSize) << "a cell array is checked the same way";
  EXPECT_EQ(ReshapeTopValue(ctx, 2, square), kBadSize);
  // One dimension is not squared here as it is for a new cell array: 3 x 3 would need nine
  // elements, yet this call succeeds with three.
  const int32_t column[] = {3};
  EXPECT_EQ(ReshapeTopValue(ctx, 1, column), 0);
  DropValues(ctx, 0, 1);

  PushStructOf({{"a", 1}, {"b", 2}});
  EXPECT_EQ(SetListDims(ctx, 2, row), kBadSize) << "a structure is one element";
  DropValues(ctx, 0, 1);

  // This array has two elements, so both the row of 3 and the square of 4 are refused while 2 x 1
  // fits.
  PushStructArray(2);
  test::StackSnapshot before = Take();
  EXPECT_EQ(SetListDims(ctx, 2, row), kBadSize);
  EXPECT_EQ(ReshapeTopValue(ctx, 2, square), kBadSize);
  ExpectUnchanged(before);
  const int32_t tall[] = {2, 1};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, tall), 0);
  // Reshaping changes only the dimension record; element 2 still holds 10 x 2 + 2 = 22 in field b.
  ASSERT_EQ(PushStructArrayField(ctx, 0, 2, "b", 1), 0);
  EXPECT_EQ(TopScalar(), 22.0);
}

TEST_F(ListValuesTest, StructureBecomesAStructureArrayWithItsFieldCount) {
  PushStructOf({{"a", 1}, {"b", 2}, {"c", 3}});
  const int32_t one[] = {1, 1};
  ASSERT_EQ(SetListDims(ctx, 2, one), 0);
  EXPECT_EQ(Top().extra, kListStructArray);
  const int32_t* w = Words();
  // Words 0 to 3 are the record's header and 4 to 7 its type, dimension count and 1 x 3 shape. The
  // numbers start at word 8: rows, columns, then the three fields.
  EXPECT_EQ(w[7], 3) << "m = 2 dimensions + the field count";
  EXPECT_EQ(w[8], 1);
  EXPECT_EQ(w[9], 1);
  EXPECT_EQ(w[10], 3);
  int32_t fields = 0;
  int32_t count = 0;
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, &count, &fields, nullptr),
            0);
  EXPECT_EQ(count, 1);
  // The field count comes back separately from the shape and is not part of the element count.
  EXPECT_EQ(fields, 3);
  // One element: it may become a structure again.
  ASSERT_EQ(SetListDims(ctx, 0, nullptr), 0);
  EXPECT_EQ(Top().extra, kListStruct);
  // Without the dimension record only the three fields of 3 cells each are left.
  EXPECT_EQ(Top().cells, 9);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "c", 1), 0);
  EXPECT_EQ(TopScalar(), 3.0);
  DropValues(ctx, 0, 2);

  // Several elements cannot.
  PushStructArray(2);
  test::StackSnapshot before = Take();
  // A structure is exactly one element, so dropping the dimensions of two would lose the boundary
  // between them.
  EXPECT_EQ(SetListDims(ctx, 0, nullptr), kBadSize);
  ExpectUnchanged(before);
}

TEST_F(ListValuesTest, SetListDimsRefusesOtherKindsAndTooManyDimensions) {
  std::vector<int32_t> many(17, 1);
  PushListOf({1});
  EXPECT_EQ(SetListDims(ctx, 17, many.data()), kOutOfRangeArg);
  PushScalar(1);
  const int32_t one[] = {1, 1};
  EXPECT_EQ(SetListDims(ctx, 2, one), kWrongType);
  // The scalar is wrapped in a list only to get a descriptor of the list kind, whose extra word is
  // then overwritten to stand for other kinds.
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, nullptr, 0), 0);
  // A value sequence and an object have no shape of their own.
  DescriptorAt(ctx, 0)->extra = kListSequence;
  EXPECT_EQ(SetListDims(ctx, 2, one), kWrongType);
  DescriptorAt(ctx, 0)->extra = -40;
  EXPECT_EQ(SetListDims(ctx, 2, one), kWrongType);
}

TEST_F(ListValuesTest, ReshapeOfPlainAndBlockArrays) {
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 2, 3, &re, nullptr), 0);
  for (int i = 0; i < 6; ++i) re[i] = i + 1;
  const int32_t tall[] = {3, 2};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, tall), 0);
  EXPECT_EQ(Top().flags, 0);
  EXPECT_EQ(Top().cells, 6);
  // For a plain matrix extra holds the column count, and the rows follow from the cells: 6 / 2 =
  // 3. The numbers themselves stay where they are.
  EXPECT_EQ(Top().extra, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(CellDouble(DataAt(ctx, 0) + i), i + 1.0);

  const int32_t wrong[] = {4, 2};
  EXPECT_EQ(ReshapeTopValue(ctx, 2, wrong), kBadSize);
  // The product of -2 and -3 is 6 and matches the element count, so the sign has to be checked on
  // its own.
  const int32_t negative[] = {-2, -3};
  EXPECT_EQ(ReshapeTopValue(ctx, 2, negative), kBadSize);

  const int32_t cube[] = {1, 2, 3};
  ASSERT_EQ(ReshapeTopValue(ctx, 3, cube), 0);
  // The plain form can express only rows and columns, so a third dimension turns the matrix into a
  // typed block.
  EXPECT_EQ(Top().flags, kKindTypedBlock);
  EXPECT_EQ(Top().extra, kClassNumeric);
  EXPECT_EQ(Top().cells, 3 + 6);
  // Type, dimension count and three dimensions are five words; the 0 pads them to three whole
  // cells so that the numbers start on a cell boundary.
  const int32_t header[] = {kDouble, 3, 1, 2, 3, 0};
  EXPECT_EQ(std::memcmp(Words(), header, sizeof(header)), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 3 + 5), 6.0);
  EXPECT_EQ(ctx->dataUsed, 9);

  // Back to two dimensions: the plain form again; no dims is a column.
  ASSERT_EQ(ReshapeTopValue(ctx, 0, nullptr), 0);
  EXPECT_EQ(Top().flags, 0);
  EXPECT_EQ(Top().cells, 6);
  EXPECT_EQ(Top().extra, 1);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 5), 6.0);
  EXPECT_EQ(ctx->dataUsed, 6);
}

// Both forms store the whole real plane before the imaginary one. A reshape must therefore move 2
// x 4 numbers, although the shape is checked against 4 elements.
TEST_F(ListValuesTest, ReshapeKeepsBothPlanesOfAComplexMatrix) {
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 2, 2, &re, &im), 0);
  for (int i = 0; i < 4; ++i) {
    re[i] = i;
    im[i] = -i - 1;
  }
  const int32_t cube[] = {1, 2, 2};
  ASSERT_EQ(ReshapeTopValue(ctx, 3, cube), 0);
  EXPECT_EQ(Words()[0], kDoubleComplex);
  double* planeRe = nullptr;
  double* planeIm = nullptr;
  int32_t count = 0;
  ASSERT_EQ(GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &planeRe, &planeIm), 0);
  ASSERT_EQ(count, 4);
  ASSERT_NE(planeIm, nullptr);
  EXPECT_EQ(planeRe[3], 3.0);
  EXPECT_EQ(planeIm[3], -4.0);
  const int32_t row[] = {1, 4};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, row), 0);
  EXPECT_EQ(Top().flags, kKindComplex);
  // Cells count both planes while extra counts columns, so a 1 x 4 complex row has 8 cells, and
  // cell 7 is the last imaginary part.
  EXPECT_EQ(Top().cells, 8);
  EXPECT_EQ(Top().extra, 4);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0) + 7), -4.0);
}

TEST_F(ListValuesTest, ReshapeOfACharArrayRewritesItsHeader) {
  PushText("abcdef");
  const int32_t tall[] = {3, 2};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, tall), 0);
  EXPECT_EQ(Top().extra, kClassChar);
  // In a typed block words 2 and 3 are the first two dimensions. With the dimension count
  // unchanged, the header keeps its size.
  EXPECT_EQ(Words()[2], 3);
  EXPECT_EQ(Words()[3], 2);
  const int32_t cube[] = {1, 2, 3};
  ASSERT_EQ(ReshapeTopValue(ctx, 3, cube), 0);
  // Six 16-bit characters fill 12 bytes and so take 2 cells. The header grows from 2 cells to 3,
  // which moves the text from word 4 to word 6.
  EXPECT_EQ(Top().cells, 3 + 2);
  const int32_t header[] = {kUint16, 3, 1, 2, 3, 0};
  EXPECT_EQ(std::memcmp(Words(), header, sizeof(header)), 0);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(Words() + 6)[5], 'f');
  const int32_t row[] = {1, 6};
  ASSERT_EQ(ReshapeTopValue(ctx, 2, row), 0);
  EXPECT_EQ(Top().cells, 2 + 2);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(Words() + 4)[5], 'f');
  // The text has moved back down and the extra header cell is released, so four cells remain in
  // use.
  EXPECT_EQ(ctx->dataUsed, 4);
}

TEST_F(ListValuesTest, ReshapeRefusesValuesWithoutAShape) {
  // A token value has no array dimensions, so even the harmless shape 1 x 1 is refused for its
  // type.
  ASSERT_EQ(PushTokenValue(ctx, 3), 0);
  const int32_t one[] = {1, 1};
  EXPECT_EQ(ReshapeTopValue(ctx, 2, one), kWrongType);
}

TEST_F(ListValuesTest, ElementsOfEveryListKind) {
  PushListOf({4, 5});
  // Positions start at 1: both 0 and one past the two elements are out of range, and neither
  // attempt pushes a value.
  EXPECT_EQ(PushListElement(ctx, 0, 0), kIndexOutOfRange);
  EXPECT_EQ(PushListElement(ctx, 0, 3), kIndexOutOfRange);
  ASSERT_EQ(PushListElement(ctx, 0, 2), 0);
  EXPECT_EQ(TopScalar(), 5.0);
  // Element of a deeper value: the cell array below the copy.
  const int32_t row[] = {1, 2};
  DropValues(ctx, 0, 1);
  ASSERT_EQ(SetListDims(ctx, 2, row), 0);
  PushScalar(99);
  ASSERT_EQ(PushListElement(ctx, 1, 1), 0);
  EXPECT_EQ(TopScalar(), 4.0);
  // Three values go: the copied element, the 99 and the cell array.
  DropValues(ctx, 0, 3);

  PushStructOf({{"a", 1}});
  // A structure behaves as a list of one element, so its element 1 is a copy of the whole
  // structure and not its first field.
  ASSERT_EQ(PushListElement(ctx, 0, 1), 0);
  EXPECT_EQ(Top().extra, kListStruct);
  EXPECT_EQ(Top().cells, Top(1).cells);
  EXPECT_EQ(std::memcmp(DataAt(ctx, 0), DataAt(ctx, 1), 3 * sizeof(Cell)), 0);
  EXPECT_EQ(PushListElement(ctx, 0, 2), kIndexOutOfRange);
  DropValues(ctx, 0, 2);

  PushStructArray(2);
  ASSERT_EQ(PushListElement(ctx, 0, 2), 0);
  EXPECT_EQ(Top().flags, kKindList);
  EXPECT_EQ(Top().extra, kListStruct);
  // An element of a structure array is its two field records, 2 x 3 cells, without the dimension
  // record. Field a of element 2 is 21.
  EXPECT_EQ(Top().cells, 6);
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "a", 1), 0);
  EXPECT_EQ(TopScalar(), 21.0);
  DropValues(ctx, 0, 2);
  EXPECT_EQ(PushListElement(ctx, 0, 3), kIndexOutOfRange);

  PushScalar(1);
  EXPECT_EQ(PushListElement(ctx, 0, 1), kWrongType);
}

TEST_F(ListValuesTest, FieldsByName) {
  PushStructOf({{"alpha", 1}, {"beta", 2}});
  ASSERT_EQ(PushStructFieldByName(ctx, 0, "beta", 4), 0);
  EXPECT_EQ(TopScalar(), 2.0);
  DropValues(ctx, 0, 1);
  // Both failures give the same code: this name has no symbol at all, while gamma below has one
  // that no field of the structure uses.
  EXPECT_EQ(PushStructFieldByName(ctx, 0, "never_interned", -1), kUndefField);
  Key("gamma");
  EXPECT_EQ(PushStructFieldByName(ctx, 0, "gamma", -1), kUndefField);
  // The array accessor also takes a plain structure and treats it as an array of one, so only
  // element 1 exists.
  ASSERT_EQ(PushStructArrayField(ctx, 0, 1, "alpha", -1), 0);
  EXPECT_EQ(TopScalar(), 1.0);
  // The field just pushed lies on top, so the structure is now at depth 1.
  EXPECT_EQ(PushStructArrayField(ctx, 1, 2, "alpha", -1), kIndexOutOfRange);
  DropValues(ctx, 0, 2);

  PushStructArray(2);
  // The reverse does not hold: without an element number a field of a structure array cannot be
  // picked, even though the name exists.
  EXPECT_EQ(PushStructFieldByName(ctx, 0, "a", 1), kWrongType) << "not a structure";
  EXPECT_EQ(PushStructArrayField(ctx, 0, 0, "a", 1), kIndexOutOfRange);
  EXPECT_EQ(PushStructArrayField(ctx, 0, 3, "a", 1), kIndexOutOfRange);
  // The symbol beta is known from the structure above, but this array's records do not carry its
  // key.
  EXPECT_EQ(PushStructArrayField(ctx, 0, 1, "beta", 4), kUndefField);
  ASSERT_EQ(PushStructArrayField(ctx, 0, 2, "b", 1), 0);
  EXPECT_EQ(TopScalar(), 22.0);
  DropValues(ctx, 0, 1);
  PushListOf({1});
  EXPECT_EQ(PushStructArrayField(ctx, 0, 1, "a", 1), kWrongType);
}

TEST_F(ListValuesTest, FieldNames) {
  PushStructArray(2);
  const char* name = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetStructFieldName(ctx, 0, 2, &name, &length), 0);
  // The name is returned with its length, so the string is built from both instead of relying on a
  // terminator.
  EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "b");
  EXPECT_EQ(GetStructFieldName(ctx, 0, 3, &name, &length), kIndexOutOfRange);
  EXPECT_EQ(GetStructFieldName(ctx, 0, 0, &name, &length), kIndexOutOfRange);
  // The empty name gives the field key 0. Such a field exists, so the call succeeds, but with a
  // null name and length 0.
  PushScalar(1);
  ASSERT_EQ(PackValuesIntoList(ctx, 1, false, "", 0), 0);
  ASSERT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(length, 0);
  PushListOf({1});
  EXPECT_EQ(GetStructFieldName(ctx, 0, 1, &name, &length), kWrongType);
}

TEST_F(ListValuesTest, ShapesAndModes) {
  struct Case {
    const char* what;
    int32_t extra;
    char mode;
    int expect;
  };
  // Each row relabels the same two-element list through its extra word, so the outcome depends on
  // kind and mode alone. A mode for cell arrays refuses a structure and the reverse, and sequences
  // and objects are refused even in the any mode.
  const Case cases[] = {
      {"list, any", kListPlain, kListModeAny, 0},  {"list, s", kListPlain, kListModeStruct, 45},
      {"struct, c", kListStruct, kListModeCell, 45}, {"struct, s", kListStruct, kListModeStruct, 0},
      {"sequence", kListSequence, kListModeAny, 45}, {"object", -12, kListModeAny, 45},
  };
  for (const Case& c : cases) {
    PushListOf({1, 2});
    DescriptorAt(ctx, 0)->extra = c.extra;
    EXPECT_EQ(GetListKindDimsArg(ctx, 0, c.mode, nullptr, nullptr, nullptr, nullptr, nullptr),
              c.expect)
        << c.what;
    DropValues(ctx, 0, 1);
  }
  ASSERT_EQ(PushEmptyList(ctx), 0);
  int32_t ndims = 0;
  // The -1 marks show that both entries are written, although a list reports only one dimension.
  int32_t dims[2] = {-1, -1};
  int32_t count = -1;
  int32_t fields = 0;
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeAny, &ndims, dims, &count, &fields, nullptr), 0);
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(dims[0], 0);
  EXPECT_EQ(dims[1], 0);
  EXPECT_EQ(count, 0);
  // A list has no fields, which is told apart from a structure with no fields by -1 instead of 0.
  EXPECT_EQ(fields, -1);
  PushStructOf({{"a", 1}, {"b", 2}});
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeAny, &ndims, dims, &count, &fields, nullptr), 0);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(fields, 2);
  // A for-loop count in the high flag bits does not change the kind.
  DescriptorAt(ctx, 0)->flags += 3 * 128;
  EXPECT_TRUE(IsStructArg(ctx, 0));
  ASSERT_EQ(GetListKindDimsArg(ctx, 0, kListModeStruct, nullptr, nullptr, &count, nullptr, nullptr),
            0);
}

TEST_F(ListValuesTest, KindPredicates) {
  struct Case {
    int32_t extra;
    bool listOrCell;
    bool isStruct;
    bool object;
  };
  // The value 4 belongs to none of the three groups. Both -7 and 9 are objects, so a test for
  // negative values alone would not find them all.
  const Case cases[] = {{0, true, false, false}, {1, false, true, false}, {2, true, false, false},
                        {3, false, true, false}, {4, false, false, false}, {-7, false, false, true},
                        {9, false, false, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(PushEmptyList(ctx), 0);
    DescriptorAt(ctx, 0)->extra = c.extra;
    EXPECT_EQ(IsListOrCellArg(ctx, 0), c.listOrCell) << c.extra;
    EXPECT_EQ(IsStructArg(ctx, 0), c.isStruct) << c.extra;
    EXPECT_EQ(IsObjectArg(ctx, 0), c.object) << c.extra;
    DropValues(ctx, 0, 1);
  }
  // A plain scalar is not a list kind, so the predicates must look at the flags before they trust
  // extra.
  PushScalar(0);
  EXPECT_FALSE(IsListOrCellArg(ctx, 0));
  EXPECT_FALSE(IsStructArg(ctx, 0));
  EXPECT_FALSE(IsObjectArg(ctx, 0));
}

TEST_F(ListValuesTest, ExpandSpreadsTheElementsFirstDeepest) {
  PushScalar(-1);
  PushListOf({1, 2, 3});
  int32_t count = 0;
  int32_t records = 0;
  ASSERT_EQ(GetListElements(ctx, 0, &records, nullptr), 0);
  EXPECT_EQ(records, 3);
  ASSERT_EQ(ExpandTopList(ctx, &count), 0);
  EXPECT_EQ(count, 3);
  // The record headers disappear, leaving one cell for each of the four scalars.
  EXPECT_EQ(ctx->dataUsed, 4);
  for (int32_t depth = 0; depth < 4; ++depth) {
    // The last element ends on top: depths 0, 1 and 2 hold 3, 2 and 1, and the scalar below the
    // list is untouched.
    EXPECT_EQ(CellDouble(DataAt(ctx, depth)), depth == 3 ? -1.0 : 3.0 - depth);
  }
  DropValues(ctx, 0, 4);

  const int32_t row[] = {1, 2};
  ASSERT_EQ(PushEmptyCellArray(ctx, 2, row), 0);
  ASSERT_EQ(GetListElements(ctx, 0, &records, nullptr), 0);
  EXPECT_EQ(records, 3) << "the dimension record counts as a record";
  ASSERT_EQ(ExpandTopList(ctx, &count), 0);
  EXPECT_EQ(count, 2);
  // The two elements are empty matrices, which have descriptors but no data cells.
  EXPECT_EQ(ctx->dataUsed, 0);
  DropValues(ctx, 0, 2);

  // Only a cell array's dimension record is skipped.
  PushStructArray(1);
  ASSERT_EQ(ExpandTopList(ctx, &count), 0);
  // One element with two fields gives two values, and the dimension record comes out as a third,
  // deepest one. The top is field b, 10 + 2 = 12.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Top(2).flags, kKindTypedBlock);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 12.0);
  DropValues(ctx, 0, 3);

  PushScalar(1);
  EXPECT_EQ(ExpandTopList(ctx, &count), kWrongType);
}

TEST_F(ListValuesTest, ExpandNeedsDescriptorRoomForEveryElement) {
  // A descriptor takes three words of descTop. This mark, taken before the list is pushed, lets
  // the list and the fillers above it be counted later.
  int32_t base = ctx->descTop;
  PushListOf({1, 2, 3});
  // Fill the descriptor stack until only room for one more value remains,
  // then bring the list back to the top.
  while (ctx->descTop + 6 < ctx->descCapacity) ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  // The roll covers the list and the fillers, with the list deepest, and moves it up to the top
  // where ExpandTopList expects it.
  RollValues(ctx, ValuesAbove(ctx, base), 1);
  ASSERT_EQ(Top().flags, kKindList);
  int32_t values = (ctx->descTop) / 3;
  // Three elements in place of one list need two descriptors more. The refusal must come without
  // spreading part of the list, so the number of values is compared.
  EXPECT_EQ(ExpandTopList(ctx, nullptr), kStackOverflow);
  EXPECT_EQ(ctx->descTop / 3, values);
}

// Stands in for the concatenation service: it consumes its n operands as a real one would and
// leaves a token that records the arguments, so the test can see how it was called.
int ConcatenateByToken(EngineContext* ctx, int32_t n, int32_t dim) {
  DropValues(ctx, 0, n);
  return PushTokenValue(ctx, n * 100 + dim);
}

TEST_F(ListValuesTest, ListOfStructuresIsConcatenatedAlongTheFirstDimension) {
  // The table starts as a copy of the null services, so every entry but the one replaced keeps its
  // default.
  EngineServices services = *NullEngineServices();
  services.concatenateValues = ConcatenateByToken;
  SetEngineServices(ctx, &services);

  PushStructOf({{"a", 1}});
  PushStructOf({{"a", 2}});
  PushStructOf({{"a", 3}});
  ASSERT_EQ(PackValuesIntoList(ctx, 3, false, nullptr, 0), 0);
  ASSERT_EQ(ListOfStructsToStructArray(ctx), 0);
  int32_t payload = 0;
  ASSERT_TRUE(GetTokenValueArg(ctx, 0, &payload));
  // 3 x 100 + 1: three structures were handed over, to be joined along dimension 1.
  EXPECT_EQ(payload, 301);
  DropValues(ctx, 0, 1);

  ASSERT_EQ(PushEmptyList(ctx), 0);
  // An empty list gives an empty structure directly; no token appears, so there is nothing for the
  // service to join.
  ASSERT_EQ(ListOfStructsToStructArray(ctx), 0);
  EXPECT_EQ(Top().flags, kKindList);
  EXPECT_EQ(Top().extra, kListStruct);
  EXPECT_EQ(Top().cells, 0);
  DropValues(ctx, 0, 1);

  PushStructOf({{"a", 1}});
  PushScalar(2);
  // The second element is a number. The elements have to be checked before the list is taken
  // apart, since the stack must come back unchanged.
  ASSERT_EQ(PackValuesIntoList(ctx, 2, false, nullptr, 0), 0);
  test::StackSnapshot before = Take();
  EXPECT_EQ(ListOfStructsToStructArray(ctx), kWrongType);
  ExpectUnchanged(before);
  PushStructOf({{"a", 1}});
  EXPECT_EQ(ListOfStructsToStructArray(ctx), kWrongType) << "a structure is no list";
  // The table is a local of this test, while the engine belongs to the fixture and outlives it, so
  // the services are reset before the table goes away.
  SetEngineServices(ctx, nullptr);
}

}  // namespace
}  // namespace qel
