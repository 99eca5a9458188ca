// Colon ranges: element counts, repeated addition, integer, char, single
// and complex ranges, and the failures.
#include "lib/core/colon_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/host_growth.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::kNaN;
using test::ReadArray;

class ColonRangeTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  void SetUp() override { ASSERT_EQ(engine_.status(), 0); }
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Clear() { DropValues(ctx, 0, Depth()); }
};

// The values start, start + step, ... by repeated addition, n of them.
std::vector<double> Accumulated(double start, double step, int n) {
  std::vector<double> out;
  double x = start;
  for (int k = 0; k < n; ++k) {
    out.push_back(x);
    x += step;
  }
  return out;
}

TEST_F(ColonRangeTest, RealRangesCountInExtendedPrecision) {
  struct Case {
    const char* name;
    double start;
    double stop;
    double step;
    int count;  // -1: fails with 109
  };
  const Case cases[] = {
      {"1:5", 1, 5, 1, 5},
      {"5:1", 5, 1, 1, 0},
      {"0:0.1:0.3", 0, 0.3, 0.1, 4},
      {"0:0.2:1.4", 0, 1.4, 0.2, 8},
      {"1:0.1:2", 1, 2, 0.1, 11},
      {"0:0.25:1", 0, 1, 0.25, 5},
      {"0:0", 0, 0, 1, 1},
      {"10:-3:1", 10, 1, -3, 4},
      {"1:0:5", 1, 5, 0, -1},
      {"5:0:1", 5, 1, 0, 0},
      {"1:0:1", 1, 1, 0, 0},
      {"1:NaN", 1, kNaN, 1, 0},
      {"1:Inf", 1, kInf, 1, -1},
      {"-Inf:1", -kInf, 1, 1, -1},
      {"1:3e9", 1, 3e9, 1, -1},
      {"1:-Inf", 1, -kInf, 1, 0},
      // Whole starts and steps, written four at a time: long and short
      // rows, each remainder, falling, from -0, and at the limit of exact
      // whole numbers (written one at a time past it).
      {"1:1001", 1, 1001, 1, 1001},
      {"-7:3:1000", -7, 1000, 3, 336},
      {"100:-1:-3", 100, -3, -1, 104},
      {"-0:9", -0.0, 9, 1, 10},
      {"1:9", 1, 9, 1, 9},
      {"0:2:22", 0, 22, 2, 12},
      {"2^52-20:2^52+20", 4503599627370476.0, 4503599627370516.0, 1, 41},
      {"2^53-40:2^53", 9007199254740952.0, 9007199254740992.0, 4, 11},
      // A fraction in the step: every element the sum of the ones before.
      {"0:0.1:50", 0, 50, 0.1, 501},
      {"0.5:1:100.5", 0.5, 100.5, 1, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = PushColonRange(ctx, c.start, c.stop, c.step, false);
    if (c.count < 0) {
      EXPECT_EQ(rc, kObjTooLarge);
      EXPECT_EQ(Depth(), 0);
      continue;
    }
    ASSERT_EQ(rc, kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.cls, "double");
    if (c.count == 0) {
      EXPECT_EQ(v.dims, (std::vector<int32_t>{0, 0}));
    } else {
      EXPECT_EQ(v.dims, (std::vector<int32_t>{1, c.count}));
      EXPECT_EQ(v.re, Accumulated(c.start, c.step, c.count));
    }
    Clear();
  }
  // The last element of 0:0.1:0.3 is a rounding error above 0.3.
  ASSERT_EQ(PushColonRange(ctx, 0, 0.3, 0.1, false), kOk);
  EXPECT_EQ(ReadArray(ctx).re.back(), 0.30000000000000004);
}

TEST_F(ColonRangeTest, SingleFlagGivesASingleRow) {
  ASSERT_EQ(PushColonRange(ctx, 1, 2, 0.25, true), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(v.re, (std::vector<double>{1, 1.25, 1.5, 1.75, 2}));
}

TEST_F(ColonRangeTest, ComplexRangesProjectOnTheDirectionOfTheStop) {
  // (1+1i):(3+3i) by 1: progress 0.25 per step, five points.
  ASSERT_EQ(PushComplexColonRange(ctx, 1, 1, 3, 3, 1, 0, false), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(v.im, (std::vector<double>{1, 1, 1, 1, 1}));
  Clear();

  // Equal end points: the start as a scalar.
  ASSERT_EQ(PushComplexColonRange(ctx, 2, 3, 2, 3, 1, 0, false), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.re, std::vector<double>{2});
  EXPECT_EQ(v.im, std::vector<double>{3});
  Clear();

  // A step perpendicular to the way: the start alone; a step backwards:
  // nothing.
  ASSERT_EQ(PushComplexColonRange(ctx, 0, 0, 2, 0, 0, 1, false), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(v.re, std::vector<double>{0});
  Clear();
  ASSERT_EQ(PushComplexColonRange(ctx, 0, 0, 2, 2, -1, 0, false), kOk);
  EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{0, 0}));
  Clear();

  ASSERT_EQ(PushComplexColonRange(ctx, 0, 1, 2, 1, 1, 0, true), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_EQ(v.re, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(v.im, (std::vector<double>{1, 1, 1}));
}

// An operand of the colon built-in.
struct Operand {
  std::string cls;  // "double", "complex", "single", "int8", "uint8", "char", "list"
  std::vector<double> values;
  std::vector<double> im = {};
};

void Push(EngineContext* ctx, const Operand& x) {
  int32_t n = static_cast<int32_t>(x.values.size());
  if (x.cls == "double") {
    test::PushNdDoubles(ctx, {1, n}, x.values);
  } else if (x.cls == "complex") {
    test::PushNdDoubles(ctx, {1, n}, x.values, x.im);
  } else if (x.cls == "single") {
    std::vector<float> f(x.values.begin(), x.values.end());
    test::PushSingles(ctx, {1, n}, f);
  } else if (x.cls == "int8") {
    std::vector<int8_t> v(x.values.begin(), x.values.end());
    test::PushInts<int8_t>(ctx, {1, n}, v);
  } else if (x.cls == "uint8") {
    std::vector<uint8_t> v(x.values.begin(), x.values.end());
    test::PushInts<uint8_t>(ctx, {1, n}, v);
  } else if (x.cls == "int64") {
    std::vector<int64_t> v(x.values.begin(), x.values.end());
    test::PushInts<int64_t>(ctx, {1, n}, v);
  } else if (x.cls == "char") {
    std::string text;
    for (double c : x.values) text.push_back(static_cast<char>(c));
    test::PushText(ctx, text);
  } else {
    for (double v : x.values) test::PushScalar(ctx, v);
    ASSERT_EQ(PackValuesIntoList(ctx, n, false, nullptr, 0), 0);
  }
}

struct BuiltinCase {
  const char* name;
  std::vector<Operand> operands;  // start, [step,] stop
  int rc;
  std::string cls;
  std::vector<double> expect;  // empty: the empty array of that class
};

TEST_F(ColonRangeTest, ColonBuiltinTakesTheCommonClass) {
  const BuiltinCase cases[] = {
      {"1:4", {{"double", {1}}, {"double", {4}}}, kOk, "double", {1, 2, 3, 4}},
      {"1:2:6", {{"double", {1}}, {"double", {2}}, {"double", {6}}}, kOk, "double", {1, 3, 5}},
      {"int8(1):int8(3)", {{"int8", {1}}, {"int8", {3}}}, kOk, "int8", {1, 2, 3}},
      {"int8(1):int8(2):int8(6)", {{"int8", {1}}, {"int8", {2}}, {"int8", {6}}}, kOk, "int8",
       {1, 3, 5}},
      {"int8(3):int8(1)", {{"int8", {3}}, {"int8", {1}}}, kOk, "int8", {}},
      {"int8(1):int8(2):int8(0)", {{"int8", {1}}, {"int8", {2}}, {"int8", {0}}}, kOk, "int8", {}},
      {"int8(5):int8(-2):int8(0)", {{"int8", {5}}, {"int8", {-2}}, {"int8", {0}}}, kOk, "int8",
       {5, 3, 1}},
      {"int8(120):int8(5):int8(127) does not wrap", {{"int8", {120}}, {"int8", {5}}, {"int8", {127}}},
       kOk, "int8", {120, 125}},
      {"uint8(5):int8(-2):uint8(0) descends", {{"uint8", {5}}, {"int8", {-2}}, {"uint8", {0}}},
       kOk, "uint8", {5, 3, 1}},
      {"'a':'e' gives uint16", {{"char", {'a'}}, {"char", {'e'}}}, kOk, "uint16",
       {97, 98, 99, 100, 101}},
      {"single(1):single(3)", {{"single", {1}}, {"single", {3}}}, kOk, "single", {1, 2, 3}},
      {"single(1):3 is double", {{"single", {1}}, {"double", {3}}}, kOk, "double", {1, 2, 3}},
      {"int8(1):3 is double", {{"int8", {1}}, {"double", {3}}}, kOk, "double", {1, 2, 3}},
      {"[1 2]:5", {{"double", {1, 2}}, {"double", {5}}}, kWrongType, "", {}},
      {"[]:5", {{"double", {}}, {"double", {5}}}, kWrongType, "", {}},
      {"single([1 2]):single(5)", {{"single", {1, 2}}, {"single", {5}}}, kNonScalarArg, "", {}},
      {"int8([1 2]):int8(5)", {{"int8", {1, 2}}, {"int8", {5}}}, kNonScalarArg, "", {}},
      {"list:5", {{"list", {1}}, {"double", {5}}}, kWrongTypeRetry, "", {}},
      {"1:0:5", {{"double", {1}}, {"double", {0}}, {"double", {5}}}, kObjTooLarge, "", {}},
  };
  for (const BuiltinCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Operand& x : c.operands) Push(ctx, x);
    int32_t n = static_cast<int32_t>(c.operands.size());
    ASSERT_EQ(BuildColonRange(ctx, n), c.rc);
    if (c.rc == kOk) {
      ASSERT_EQ(Depth(), 1);
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, c.cls);
      if (c.expect.empty()) {
        EXPECT_EQ(v.dims, (std::vector<int32_t>{0, 0}));
      } else {
        EXPECT_EQ(v.dims, (std::vector<int32_t>{1, static_cast<int32_t>(c.expect.size())}));
        EXPECT_EQ(v.re, c.expect);
      }
    }
    Clear();
  }
}

// A real range is written where its operands stood: what lies below them
// stays as it was, the stack ends right after the row, and a request for
// room refused before the row is written leaves the operands as they came
// (the growth that follows runs the step again on them).
TEST_F(ColonRangeTest, RealRangeTakesItsOperandsPlaceAndKeepsThemWhenRefused) {
  struct Case {
    const char* name;
    std::vector<double> operands;  // start, [step,] stop
    std::vector<double> expect;
  };
  const Case cases[] = {
      {"1:1000", {1, 1000}, Accumulated(1, 1, 1000)},
      {"0:0.5:3", {0, 0.5, 3}, {0, 0.5, 1, 1.5, 2, 2.5, 3}},
      {"4:4", {4, 4}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(ctx, {"double", {7, 8, 9}});
    const int32_t dataBelow = ctx->dataUsed;
    for (double x : c.operands) Push(ctx, {"double", {x}});
    const auto n = static_cast<int32_t>(c.operands.size());

    // The refusal as it stands once it has begun: every request past the
    // room taken so far fails.
    RefuseRequestAfter(ctx, 1);
    ctx->requestsToRefusal = -1;
    EXPECT_TRUE(IsGrowthCode(BuildColonRange(ctx, n)));
    RefuseRequestAfter(ctx, 0);
    ASSERT_EQ(Depth(), 1 + n);
    for (int32_t depth = 0; depth < n; ++depth) {
      EXPECT_EQ(ReadArray(ctx, depth).re, std::vector<double>{c.operands[n - 1 - depth]});
    }

    ASSERT_EQ(BuildColonRange(ctx, n), kOk);
    ASSERT_EQ(Depth(), 2);
    EXPECT_EQ(ReadArray(ctx).re, c.expect);
    EXPECT_EQ(ctx->dataUsed, dataBelow + static_cast<int32_t>(c.expect.size()));
    EXPECT_EQ(ReadArray(ctx, 1).re, (std::vector<double>{7, 8, 9}));
    Clear();
  }
}

TEST_F(ColonRangeTest, FullWidthIntegerRangesDoNotOverflow) {
  test::PushInt<int8_t>(ctx, -128);
  test::PushInt<int8_t>(ctx, 127);
  ASSERT_EQ(BuildColonRange(ctx, 2), kOk);
  test::ArrayValue v = ReadArray(ctx);
  ASSERT_EQ(v.re.size(), 256u);
  EXPECT_EQ(v.re.front(), -128);
  EXPECT_EQ(v.re.back(), 127);
  Clear();

  // int64 extremes: the span 2^64 - 1 is counted exactly, (2^64 - 1) /
  // (2^62 - 1) rounding down to 4 steps.
  test::PushInt<int64_t>(ctx, INT64_MIN);
  test::PushInt<int64_t>(ctx, INT64_MAX / 2);
  test::PushInt<int64_t>(ctx, INT64_MAX);
  ASSERT_EQ(BuildColonRange(ctx, 3), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "int64");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 5}));
  void* data = nullptr;
  ASSERT_EQ(GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data), kOk);
  EXPECT_EQ(static_cast<int64_t*>(data)[4], INT64_MAX - 3);
}

TEST_F(ColonRangeTest, ComplexOperandsMakeComplexRanges) {
  test::PushComplex(ctx, 1, 1);
  test::PushComplex(ctx, 3, 3);
  ASSERT_EQ(BuildColonRange(ctx, 2), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(v.im, (std::vector<double>{1, 1, 1, 1, 1}));
  Clear();

  // A complex stop alone: its imaginary part is ignored.
  test::PushScalar(ctx, 1);
  test::PushComplex(ctx, 3, 7);
  ASSERT_EQ(BuildColonRange(ctx, 2), kOk);
  v = ReadArray(ctx);
  EXPECT_FALSE(v.complex);
  EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3}));
}

// A zero integer step used to report a data-stack overflow, which makes a
// host grow its memory to the limit and retry for nothing; it now fails or
// gives nothing like a zero double step.
TEST_F(ColonRangeTest, IntegerZeroStepIsNotADataOverflow) {
  struct Case {
    int8_t start;
    int8_t stop;
    int rc;
  };
  for (const Case& c : {Case{1, 5, kObjTooLarge}, Case{5, 1, kOk}, Case{1, 1, kOk}}) {
    test::PushInt<int8_t>(ctx, c.start);
    test::PushInt<int8_t>(ctx, 0);
    test::PushInt<int8_t>(ctx, c.stop);
    ASSERT_EQ(BuildColonRange(ctx, 3), c.rc);
    if (c.rc == kOk) {
      test::ArrayValue v = ReadArray(ctx);
      EXPECT_EQ(v.cls, "int8");
      EXPECT_EQ(v.dims, (std::vector<int32_t>{0, 0}));
    }
    Clear();
  }
}

TEST_F(ColonRangeTest, RegisteredForTheColonOpcodeAndTheServices) {
  EXPECT_EQ(CoreOpcodeHandlers()[kOpColon].handler, BuildColonRangeOpcode);
  EXPECT_EQ(CoreEngineServices()->pushColonRange, PushColonRange);
  test::PushScalar(ctx, 2);
  test::PushScalar(ctx, 4);
  ASSERT_EQ(BuildColonRangeOpcode(ctx, 0, 2, 1), kOk);
  EXPECT_EQ(ReadArray(ctx).re, (std::vector<double>{2, 3, 4}));
}

}  // namespace
}  // namespace qel
