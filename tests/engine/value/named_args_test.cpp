// Named arguments, transposition and argument counts.
#include "engine/value/named_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/value/engine_instance.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

// Checks how named arguments are found, taken and gathered on the value stack, and also the
// transposition of the top value and the argument counts of a call frame. A named argument is a
// pair: a marker carrying a key, with its value directly above it. The fixture writes a whole
// argument sequence as a list of doubles, where numbers below -1 are keys, and reads the stack
// back in the same notation. One comparison thus shows what a call removed, moved or left alone.
constexpr int32_t kKeyK = -4;
constexpr int32_t kKeyM = -7;
constexpr int32_t kKeyN = -10;

class NamedArgsTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();

  // Pushes a sequence where a number is a real scalar and a key (negative
  // below -1) a marker.
  void PushArgs(std::vector<double> args) {
    for (double a : args) {
      // A scalar of -1 or more stays a number, so key 0 cannot be written in this notation and the
      // test that needs it pushes its marker directly.
      if (a < -1) {
        ASSERT_EQ(PushNamedArgMarker(ctx, static_cast<int32_t>(a)), 0);
      } else {
        ASSERT_EQ(PushRealScalar(ctx, a), 0);
      }
    }
  }
  // The stack from the deepest value up, in the same notation.
  std::vector<double> Args() {
    std::vector<double> out;
    // Each descriptor takes three words, so descTop / 3 is the number of values and one less is
    // the depth of the deepest.
    for (int32_t depth = ctx->descTop / 3 - 1; depth >= 0; --depth) {
      const ValueDescriptor* d = DescriptorAt(ctx, depth);
      if (IsNamedArgMarker(d->flags)) {
        out.push_back(d->extra);
      } else if (d->cells == 1 && IsPlainMatrix(d->flags)) {
        out.push_back(CellDouble(DataAt(ctx, depth)));
      } else {
        // 999 stands for whatever is neither a marker nor a real scalar, such as a text, so its
        // position still shows in the sequence.
        out.push_back(999);
      }
    }
    return out;
  }
  void PushMatrix(int32_t rows, int32_t cols, std::vector<double> re, std::vector<double> im = {}) {
    double* r = nullptr;
    double* i = nullptr;
    // Without imaginary values no second plane is asked for, and the matrix is real instead of
    // complex with zeros.
    ASSERT_EQ(PushNewMatrix(ctx, rows, cols, &r, im.empty() ? nullptr : &i), 0);
    std::memcpy(r, re.data(), re.size() * sizeof(double));
    if (!im.empty()) std::memcpy(i, im.data(), im.size() * sizeof(double));
  }
  std::vector<double> Plane(int32_t depth, bool imaginary = false) {
    int32_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    EXPECT_EQ(GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im), 0);
    const double* p = imaginary ? im : re;
    return std::vector<double>(p, p + count);
  }
};

TEST_F(NamedArgsTest, FindAndTakeAPair) {
  PushArgs({1, kKeyK, 5, kKeyM, 6});
  EXPECT_TRUE(HasNamedArgs(ctx, 5));
  // The result is the depth of the value, not of its marker. From the top the stack reads 6, M, 5,
  // K, 1, so the value for K is at depth 2 and its marker at depth 3.
  EXPECT_EQ(FindNamedArg(ctx, 5, kKeyK), 2);
  EXPECT_EQ(FindNamedArg(ctx, 5, kKeyM), 0);
  EXPECT_EQ(FindNamedArg(ctx, 5, kKeyN), -1);
  EXPECT_EQ(FindNamedArg(ctx, 2, kKeyK), -1);  // beyond the n values

  double value = 0;
  // Taking removes marker and value together and closes the gap, so the argument count passed next
  // is 3 instead of 5.
  ASSERT_EQ(TakeNamedRealArg(ctx, 5, kKeyK, &value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Args(), (std::vector<double>{1, kKeyM, 6}));

  int32_t number = 0;
  ASSERT_EQ(TakeNamedIntArg(ctx, 3, kKeyM, false, &number), 0);
  EXPECT_EQ(number, 6);
  EXPECT_EQ(Args(), (std::vector<double>{1}));
  EXPECT_FALSE(HasNamedArgs(ctx, 1));
}

TEST_F(NamedArgsTest, AbsentOrUnreadableValueLeavesTheArguments) {
  // K is followed by a two-character text and M by 2.5, giving one value of the wrong type and one
  // that is no integer.
  PushArgs({1, kKeyK});
  uint16_t* text = nullptr;
  ASSERT_EQ(PushCharRow(ctx, 2, &text), 0);
  PushArgs({kKeyM, 2.5});
  double value = 0;
  EXPECT_EQ(TakeNamedRealArg(ctx, 5, kKeyN, &value), kUnknownNamedArg);
  EXPECT_EQ(TakeNamedRealArg(ctx, 5, kKeyK, &value), kWrongType);
  int32_t number = 0;
  EXPECT_EQ(TakeNamedIntArg(ctx, 5, kKeyM, false, &number), kNonIntArg);
  bool flag = false;
  EXPECT_EQ(TakeNamedBoolArg(ctx, 5, kKeyN, &flag), kUnknownNamedArg);
  // None of the failed calls removed anything, so a caller may try the same pair again as another
  // type.
  EXPECT_EQ(Args(), (std::vector<double>{1, kKeyK, 999, kKeyM, 2.5}));
  // As a truth value 2.5 is acceptable and counts as true, though it was refused as an integer.
  ASSERT_EQ(TakeNamedBoolArg(ctx, 5, kKeyM, &flag), 0);
  EXPECT_TRUE(flag);
}

TEST_F(NamedArgsTest, KeyZeroIsNeverFoundAndTheEarlierPairWins) {
  PushArgs({1});
  ASSERT_EQ(PushNamedArgMarker(ctx, 0), 0);
  PushArgs({2, kKeyK, 3, kKeyK, 4});
  EXPECT_EQ(FindNamedArg(ctx, 7, 0), -1);
  // From the top the stack reads 4, K, 3, K, 2. The search prefers the deeper pair, whose value 3
  // is at depth 2, and taking it leaves the later pair alone.
  EXPECT_EQ(FindNamedArg(ctx, 7, kKeyK), 2);
  double value = 0;
  ASSERT_EQ(TakeNamedRealArg(ctx, 7, kKeyK, &value), 0);
  EXPECT_EQ(value, 3);
  // A marker on top has no value and is no pair.
  DropValues(ctx, 0, ctx->descTop / 3);
  PushArgs({1, kKeyK});
  EXPECT_FALSE(HasNamedArgs(ctx, 2));
  EXPECT_EQ(FindNamedArg(ctx, 2, kKeyK), -1);
}

TEST_F(NamedArgsTest, GatherBringsRunsToTheTopInOrder) {
  PushArgs({1, kKeyK, 5, 2, kKeyM, 6, kKeyN, 7, 3});
  GatherNamedArgsToTop(ctx, 9);
  // The positional values 1, 2, 3 and the pairs each keep their own order, and no marker is parted
  // from its value.
  EXPECT_EQ(Args(), (std::vector<double>{1, 2, 3, kKeyK, 5, kKeyM, 6, kKeyN, 7}));
  DropValues(ctx, 0, 9);
  PushArgs({0, 1, 2});
  // Without any marker the gathering must leave the stack exactly as it was.
  GatherNamedArgsToTop(ctx, 3);
  EXPECT_EQ(Args(), (std::vector<double>{0, 1, 2}));
}

TEST_F(NamedArgsTest, TransposePlainMatrices) {
  PushMatrix(1, 3, {1, 2, 3});
  // The address is kept to show that transposing a vector moves no data: only the column count
  // changes, from 3 to 1 and back.
  Cell* data = DataAt(ctx, 0);
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  EXPECT_EQ(d->cells, 3);
  EXPECT_EQ(d->extra, 1);
  EXPECT_EQ(DataAt(ctx, 0), data);
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  EXPECT_EQ(DescriptorAt(ctx, 0)->extra, 3);

  PushMatrix(2, 2, {1, 2, 3, 4});
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  EXPECT_EQ(Plane(0), (std::vector<double>{1, 3, 2, 4}));

  // No conjugation: the imaginary plane is transposed as it is.
  PushMatrix(2, 3, {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6});
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  d = DescriptorAt(ctx, 0);
  EXPECT_EQ(d->flags, kKindComplex);
  EXPECT_EQ(d->extra, 2);
  // Storage is row by row: 1 2 3 / 4 5 6 becomes 1 4 / 2 5 / 3 6. The non-square shape matters,
  // because a 2 x 2 case would not reveal swapped dimensions.
  EXPECT_EQ(Plane(0), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Plane(0, true), (std::vector<double>{-1, -4, -2, -5, -3, -6}));
  // The values below are untouched.
  EXPECT_EQ(Plane(1), (std::vector<double>{1, 3, 2, 4}));
}

TEST_F(NamedArgsTest, TransposeBlocks) {
  int32_t dims[] = {2, 3};
  uint16_t* chars = nullptr;
  ASSERT_EQ(PushCharArray(ctx, 2, dims, &chars), 0);
  const char* text = "abcdef";
  for (int k = 0; k < 6; ++k) chars[k] = static_cast<uint16_t>(text[k]);
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  EXPECT_TRUE(IsCharArg(ctx, 0));
  int32_t ndims = 0;
  int32_t outDims[kMaxDims];
  void* data = nullptr;
  ASSERT_EQ(GetIntBlock(ctx, 0, &ndims, outDims, nullptr, nullptr, nullptr, &data), 0);
  EXPECT_EQ(outDims[0], 3);
  EXPECT_EQ(outDims[1], 2);
  const uint16_t* out = static_cast<const uint16_t*>(data);
  // The rows abc and def become ad, be and cf, moved as whole 16-bit units.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out), 6), u"adbecf");

  float* re = nullptr;
  float* im = nullptr;
  ASSERT_EQ(PushNdSingleArray(ctx, 2, dims, &re, &im), 0);
  for (int k = 0; k < 6; ++k) {
    re[k] = static_cast<float>(k);
    im[k] = static_cast<float>(-k);
  }
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  // The pointers are fetched again from the transposed value, and both planes must show the same
  // reordering.
  ASSERT_EQ(GetSingleArray(ctx, 0, nullptr, outDims, nullptr, &re, &im), 0);
  EXPECT_EQ(outDims[0], 3);
  EXPECT_EQ(std::vector<float>(re, re + 6), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(std::vector<float>(im, im + 6), (std::vector<float>{0, -3, -1, -4, -2, -5}));

  // A row vector block only swaps its dimensions.
  int32_t row[] = {1, 4};
  ASSERT_EQ(PushIntegerArray(ctx, 2, row, 8, false, &data), 0);
  Cell* before = DataAt(ctx, 0);
  ASSERT_EQ(TransposeTopValue(ctx), 0);
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, outDims, nullptr, nullptr, nullptr, &data), 0);
  EXPECT_EQ(outDims[0], 4);
  EXPECT_EQ(outDims[1], 1);
  // The elements of a vector have the same order either way, so the block's data may stay at its
  // address.
  EXPECT_EQ(DataAt(ctx, 0), before);
}

TEST_F(NamedArgsTest, TransposeRefusesArraysOfMoreDimensionsAndNonArrays) {
  int32_t dims[] = {2, 3, 2};
  ASSERT_EQ(PushNdDoubleArray(ctx, 3, dims, nullptr, nullptr), 0);
  // The error separates the two refusals: an array with a third dimension is no matrix, while a
  // marker or byte block is not an array of elements at all.
  EXPECT_EQ(TransposeTopValue(ctx), kNonMatrix);
  ASSERT_EQ(PushLogicalArray(ctx, 3, dims, nullptr), 0);
  EXPECT_EQ(TransposeTopValue(ctx), kNonMatrix);
  ASSERT_EQ(PushNamedArgMarker(ctx, kKeyK), 0);
  EXPECT_EQ(TransposeTopValue(ctx), kWrongType);
  ASSERT_EQ(PushByteBlock(ctx, 0, 8, nullptr), 0);
  EXPECT_EQ(TransposeTopValue(ctx), kWrongType);
}

TEST_F(NamedArgsTest, FrameArgCounts) {
  // No frame at all, then the base frame: both count nothing.
  ASSERT_EQ(PushFrameArgCount(ctx, false), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 0);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(InitBaseFrame(ctx), 0);
  // The flag selects the outputs when true and the inputs when false.
  ASSERT_EQ(PushFrameArgCount(ctx, true), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 0);

  // A frame that received 3 inputs and whose outputs were not specified.
  ctx->descBase[ctx->currentFrame + 12] = -1;
  ctx->descBase[ctx->currentFrame + 13] = 3;
  ASSERT_EQ(PushFrameArgCount(ctx, false), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 3);
  // The -1 for unspecified outputs is reported as 0 and must not reach the caller as a negative
  // count.
  ASSERT_EQ(PushFrameArgCount(ctx, true), 0);
  EXPECT_EQ(CellDouble(DataAt(ctx, 0)), 0);
}

}  // namespace
}  // namespace qel
