// filter: recursion, normalization, initial and final state, dimensions,
// classes and argument errors.
#include "lib/core/digital_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/list_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/core_handlers.h"
#include "tests/lib/core/array_values.h"
#include "tests/support/abort_host.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::kInf;
using test::ReadArray;
using test::SameValues;

// A double array: dimensions, storage-order values, imaginary parts.
struct Arr {
  // Values run with the last dimension fastest: {2, 2} with {1, 2, 3, 4} is [1 2; 3 4].
  std::vector<int32_t> dims;
  std::vector<double> re;
  // Left empty for a real array. Expect also reads it that way and then demands a result without
  // an imaginary plane.
  std::vector<double> im = {};
};
Arr Row(std::vector<double> xs) { return {{1, static_cast<int32_t>(xs.size())}, xs}; }
Arr Scalar(double x) { return {{1, 1}, {x}}; }
Arr None() { return {{0, 0}, {}}; }

class DigitalFilterTest : public ::testing::Test {
 protected:
  // These three members are initialized in the order they are declared, and each needs the one
  // before it: ctx comes from the engine, and base_ is read through ctx before a test has pushed
  // anything.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Push(const Arr& a) { test::PushNdDoubles(ctx, a.dims, a.re, a.im); }
  void Clear() { DropValues(ctx, 0, Depth()); }
  // The whole depth is passed as the argument count, so a value left over from an earlier call
  // would be taken for an argument. That is why the tests call Clear between calls.
  int Filter(int32_t nout) { return FilterSignal(ctx, 0, Depth(), nout); }

  // Depth 0 is the top of the stack. After a call with two outputs y lies there and the final
  // state at depth 1.
  void Expect(const Arr& a, int32_t depth = 0) {
    test::ArrayValue v = ReadArray(ctx, depth);
    EXPECT_EQ(v.cls, "double");
    EXPECT_EQ(v.dims, a.dims);
    EXPECT_TRUE(SameValues(v.re, a.re)) << ::testing::PrintToString(v.re);
    EXPECT_EQ(v.complex, !a.im.empty());
    if (!a.im.empty()) {
      EXPECT_TRUE(SameValues(v.im, a.im)) << ::testing::PrintToString(v.im);
    }
  }
};

TEST_F(DigitalFilterTest, FiltersAlongTheWorkingDimension) {
  struct Case {
    const char* name;
    Arr b;
    Arr a;
    Arr x;
    double dim;  // 0: not given
    Arr y;
  };
  const Arr m{{2, 2}, {1, 2, 3, 4}};
  // With a = [1 -0.5] the filter computes y[i] = x[i] + 0.5*y[i-1], so three ones give 1, 1.5,
  // 1.75. On m this runs down the columns by default: 3 + 0.5*1 = 3.5 and 4 + 0.5*2 = 5. With dim
  // 2 it runs along the rows: 2 + 0.5*1 = 2.5. In "dim beyond" the signals have one sample, so y
  // equals x.
  const Case cases[] = {
      {"recursive", Scalar(1), Row({1, -0.5}), Row({1, 1, 1}), 0, Row({1, 1.5, 1.75})},
      {"moving sum", Row({1, 1}), Scalar(1), Row({1, 2, 3}), 0, Row({1, 3, 5})},
      {"normalized", Scalar(2), Scalar(2), Row({1, 2, 3}), 0, Row({1, 2, 3})},
      {"zero a(1)", Scalar(1), Scalar(0), Row({1, -1}), 0, Row({kInf, -kInf})},
      {"columns", Scalar(1), Row({1, -0.5}), m, 0, {{2, 2}, {1, 2, 3.5, 5}}},
      {"rows", Scalar(1), Row({1, -0.5}), m, 2, {{2, 2}, {1, 2.5, 3, 5.5}}},
      {"dim 1.5 is 1", Scalar(1), Row({1, -0.5}), m, 1.5, {{2, 2}, {1, 2, 3.5, 5}}},
      {"dim 0 is the default", Scalar(1), Row({1, -0.5}), Row({1, 1}), 0.0, Row({1, 1.5})},
      {"dim beyond", Row({1, 1}), Scalar(1), Row({1, 2}), 3, Row({1, 2})},
      {"pages", Row({1, 1}), Scalar(1), {{1, 1, 3}, {1, 2, 3}}, 0, {{1, 1, 3}, {1, 3, 5}}},
      {"complex a", Scalar(1), {{1, 2}, {1, 0}, {0, -0.5}}, Row({1, 0, 0}), 0,
       {{1, 3}, {1, 0, -0.25}, {0, 0.5, 0}}},
      {"complex a(1)", Scalar(1), {{1, 1}, {0}, {2}}, Row({1, 2}), 0,
       {{1, 2}, {0, 0}, {-0.5, -1}}},
      {"empty x", Scalar(1), Row({1, -0.5}), None(), 0, {{0, 0}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(c.b);
    Push(c.a);
    Push(c.x);
    // A dim of 0 in the table means no argument, so the case that really passes 0 is picked out by
    // its name. Renaming that case changes what it tests.
    if (c.dim != 0 || std::string(c.name) == "dim 0 is the default") {
      // The dimension is the fifth argument; an empty matrix fills the place of the initial state
      // before it.
      ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
      test::PushScalar(ctx, c.dim);
    }
    ASSERT_EQ(Filter(1), kOk);
    EXPECT_EQ(Depth(), 1);
    Expect(c.y);
    Clear();
  }
}

TEST_F(DigitalFilterTest, StateRunsFromInitialToFinal) {
  Push(Row({1, 1}));
  Push(Scalar(1));
  Push(Row({1, 2, 3}));
  ASSERT_EQ(Filter(2), kOk);
  ASSERT_EQ(Depth(), 2);
  Expect(Row({1, 3, 5}), 0);
  // The delay line holds the last input, 3, which would be added to the next sample.
  Expect(Scalar(3), 1);
  Clear();

  Push(Row({1, 1}));
  Push(Scalar(1));
  Push(Row({4, 5}));
  Push(Scalar(3));
  ASSERT_EQ(Filter(1), kOk);
  // The initial state 3 enters the first sample, 4 + 3 = 7; the second adds the first input, 5 + 4
  // = 9.
  Expect(Row({7, 9}));
  Clear();

  // One delay line per column: the final state of one call starts the next.
  Push(Row({1, 1}));
  Push(Scalar(1));
  Push({{2, 2}, {1, 2, 3, 4}});
  ASSERT_EQ(Filter(2), kOk);
  Expect({{2, 2}, {1, 2, 4, 6}}, 0);
  Expect(Row({3, 4}), 1);
  // Dropping y leaves the final state on top. The new b, a and x then go above it, and the roll
  // brings it up to be the fourth argument. The first row becomes 1 + 3 = 4 and 1 + 4 = 5, the
  // second 1 + 1 = 2.
  DropValues(ctx, 0, 1);
  Push(Row({1, 1}));
  Push(Scalar(1));
  Push({{2, 2}, {1, 1, 1, 1}});
  RollValues(ctx, 4, 1);  // zf after x
  ASSERT_EQ(Filter(1), kOk);
  Expect({{2, 2}, {4, 5, 2, 2}});
  Clear();

  // A single signal takes its state as a row too; a longer delay line.
  Push(Row({1, 2, 3}));
  Push(Scalar(1));
  Push(Row({1, 0}));
  Push(Row({10, 20}));
  // Three coefficients need two delays. The first output is 1 + 10 = 11 and the delays become 2*1
  // + 20 = 22 and 3*1 = 3; the second is 0 + 22 = 22 and leaves 3 and 0.
  ASSERT_EQ(Filter(2), kOk);
  Expect(Row({11, 22}), 0);
  Expect(Row({3, 0}), 1);
  Clear();
}

TEST_F(DigitalFilterTest, ComplexStateMakesComplexResults) {
  Push(Scalar(1));
  Push(Row({1, -1}));
  Push(Row({1, 1}));
  Push({{1, 1}, {0}, {1}});
  // A real filter and a real signal, but the state is 1i: y runs 1 + 1i, then 1 + (1 + 1i) = 2 +
  // 1i, which is also what the delay keeps. So both outputs must be complex.
  ASSERT_EQ(Filter(2), kOk);
  Expect({{1, 2}, {1, 2}, {1, 1}}, 0);
  Expect({{1, 1}, {2}, {1}}, 1);
  Clear();

  // A real state is given an imaginary plane for a complex signal.
  Push(Scalar(1));
  Push(Row({1, -1}));
  Push({{1, 2}, {1, 1}, {1, 0}});
  Push(Scalar(1));
  // From state 1 the sums are (1 + 1i) + 1 = 2 + 1i and 1 + (2 + 1i) = 3 + 1i.
  ASSERT_EQ(Filter(2), kOk);
  Expect({{1, 2}, {2, 3}, {1, 1}}, 0);
  Expect({{1, 1}, {3}, {1}}, 1);
  Clear();
}

TEST_F(DigitalFilterTest, SingleSignalsAreComputedInDouble) {
  Push(Scalar(1));
  Push(Row({1, -0.1}));
  test::PushSingles(ctx, {1, 3}, {1, 1, 1});
  ASSERT_EQ(Filter(1), kOk);
  test::ArrayValue v = ReadArray(ctx);
  EXPECT_EQ(v.cls, "single");
  EXPECT_EQ(v.dims, (std::vector<int32_t>{1, 3}));
  // The expected values feed back the unrounded doubles and are rounded to float at the end.
  // Rounding y0 or y1 before it is fed back could change the last bits.
  double y0 = 1.0;
  double y1 = 1.0 + 0.1 * y0;
  double y2 = 1.0 + 0.1 * y1;
  EXPECT_TRUE(SameValues(v.re, {static_cast<float>(y0), static_cast<float>(y1),
                                static_cast<float>(y2)}));
  Clear();
}

TEST_F(DigitalFilterTest, RefusesBadArguments) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {"empty b", kNonScalarArg},     {"column b", kNonScalarArg}, {"int8 x", kWrongType},
      {"dim 0.5", kBadDim},           {"dim NaN", kBadDim},        {"dim vector", kNonScalarArg},
      {"state too short", kIncompSize}, {"list x", kWrongType},    {"object b", kWrongTypeRetry},
  };
  // The names steer the branches below, so they are part of the input: a case differs from a good
  // call just where its name is tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    if (name == "empty b") {
      Push(None());
    } else if (name == "column b") {
      Push({{2, 1}, {1, 1}});
    } else if (name == "object b") {
      ASSERT_EQ(PushEmptyList(ctx), kOk);
      // Changing the descriptor in place makes the empty list pass for an object, which gets
      // kWrongTypeRetry where a plain list as x gets kWrongType.
      DescriptorAt(ctx, 0)->extra = -8;  // a class symbol: an object
    } else {
      Push(Row({1, 1}));
    }
    Push(Scalar(1));
    if (name == "int8 x") {
      test::PushInts<int8_t>(ctx, {1, 2}, {1, 2});
    } else if (name == "list x") {
      ASSERT_EQ(PushEmptyList(ctx), kOk);
    } else {
      Push(Row({1, 2, 3}));
    }
    // b has two coefficients and x is one signal, so the state has one value; the two given here
    // do not fit.
    if (name == "state too short") Push(Row({1, 2}));
    // This tests for names that begin with "dim". They need the empty state in fourth place so
    // that the bad value lands in the dimension's place.
    if (name.rfind("dim", 0) == 0) {
      ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
      if (name == "dim vector") {
        Push(Row({1, 2}));
      } else {
        test::PushScalar(ctx, name == "dim NaN" ? test::kNaN : 0.5);
      }
    }
    EXPECT_EQ(Filter(1), c.expect);
    Clear();
  }
}

TEST_F(DigitalFilterTest, HandlerRowNamesFilter) {
  // The fixture calls FilterSignal directly, so this is what ties the function to its opcode.
  EXPECT_EQ(CoreOpcodeHandlers()[kOpFilter].handler, FilterSignal);
}

using test::AbortHost;
using test::AnswerAbort;

// A long signal through a long filter ran to its end, seconds to minutes,
// whatever the user pressed. It now asks the host along the way and ends at
// its first stop with kHalted, y gone; short ones in a loop ask next to
// never.
TEST(DigitalFilterAbortTest, LongSignalsRanToTheirEndWhateverTheUserPressed) {
  test::TestEngine engine(16 << 20);
  EngineContext* ctx = engine.ctx();
  const int32_t base = ctx->descTop;
  auto depth = [&] { return ValuesAbove(ctx, base); };
  struct Case {
    const char* name;
    int32_t taps;
    int32_t samples;
    int32_t signals;
    bool complex;
  };
  const Case cases[] = {
      {"a long row through a long filter", 2000, 20000, 1, false},
      {"columns of a complex signal", 1000, 8000, 3, true},
  };
  // Pushes b, a and x. One signal is laid out as a row and several as columns, so that the default
  // dimension runs along the samples in both cases.
  auto push = [&](const Case& c) {
    test::PushDoubles(ctx, 1, c.taps, std::vector<double>(c.taps, 1e-3));
    test::PushDoubles(ctx, 1, 2, {1, 0.5});
    const int64_t count = int64_t{c.samples} * c.signals;
    test::PushDoubles(ctx, c.signals == 1 ? 1 : c.samples, c.signals == 1 ? c.samples : c.signals,
                      std::vector<double>(count, 1.0),
                      c.complex ? std::vector<double>(count, 0.5) : std::vector<double>{});
  };
  for (const Case& c : cases) {
    AbortHost quiet;
    SetAbortCallback(ctx, AnswerAbort, &quiet);
    push(c);
    EXPECT_EQ(FilterSignal(ctx, 0, 3, 1), kOk) << c.name;
    // The run to the end comes first: it shows that the work is long enough for the host to be
    // asked, without which the stop below could not happen.
    EXPECT_GE(quiet.polls, 1) << c.name;
    EXPECT_EQ(depth(), 1) << c.name;
    DropValues(ctx, 0, depth());

    AbortHost stopping{.stopAt = 1};
    SetAbortCallback(ctx, AnswerAbort, &stopping);
    push(c);
    EXPECT_EQ(FilterSignal(ctx, 0, 3, 2), kHalted) << c.name;
    // One poll exactly: after the host's first yes the filter does not ask again.
    EXPECT_EQ(stopping.polls, 1) << c.name;
    // The test sets an upper bound on what a halted call leaves and drops by the measured depth.
    EXPECT_LE(depth(), 4) << c.name;
    DropValues(ctx, 0, depth());
  }
  AbortHost quiet;
  SetAbortCallback(ctx, AnswerAbort, &quiet);
  // The host counts over the whole loop, so this also shows that small calls do not add up to a
  // poll.
  for (int i = 0; i < 1000; ++i) {
    test::PushDoubles(ctx, 1, 3, {1, 2, 1});
    test::PushDoubles(ctx, 1, 2, {1, 0.5});
    test::PushDoubles(ctx, 1, 50, std::vector<double>(50, 1.0));
    ASSERT_EQ(FilterSignal(ctx, 0, 3, 1), kOk);
    DropValues(ctx, 0, 1);
  }
  EXPECT_EQ(quiet.polls, 0);
  // The engine outlives quiet, so the pointer to it is taken back before quiet goes out of scope.
  SetAbortCallback(ctx, nullptr, nullptr);
}

}  // namespace
}  // namespace qel
