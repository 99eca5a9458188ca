// Random numbers: the generator words, the state forms of rand and randn,
// sized draws, randi, and the redraw of a zero uniform value.
#include "lib/core/random_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// Drives the random number built-ins straight through their handlers: a test pushes arguments on
// the engine's value stack, calls the handler, and reads the result from the top. The number of
// values above base_ is passed as the argument count, so a value left over from one call becomes
// an argument of the next, which is why results are dropped between calls. Expected numbers are
// either fixed constants or a replay, made by copying a generator state before the call and
// drawing from the copy. Uniform and normal draws keep separate states, and refused calls are
// checked to leave the state alone.
class RandomNumbersTest : public ::testing::Test {
 protected:
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  // Members are initialized in declaration order, so base_ must stay after ctx, and ctx after
  // engine_.
  int32_t base_ = ctx->descTop;

  int32_t Depth() const { return ValuesAbove(ctx, base_); }

  // rand ('r') or randn ('n') on the values pushed so far.
  int Rand(int32_t selector) { return CreateRandomArray(ctx, selector, Depth(), 1); }
  int Randi() { return CreateRandomIntegers(ctx, 0, Depth(), 1); }

  // The state form with one text argument: [lcg; xorshift].
  std::vector<double> ReadState(int32_t selector) {
    // Expects nothing of this test on the stack: Depth() would count an older value as a second
    // argument, and the call would no longer be the reading form. EXPECT is used because ASSERT
    // cannot return from a function that yields a value.
    test::PushText(ctx, "seed");
    EXPECT_EQ(Rand(selector), kOk);
    test::ArrayValue v = ReadArray(ctx);
    EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 1}));
    DropValues(ctx, 0, 1);
    return v.re;
  }
};

TEST_F(RandomNumbersTest, FreshEngineDrawsTheKnownFirstValues) {
  EXPECT_EQ(ReadState('r'), (std::vector<double>{0, 1}));
  EXPECT_EQ(ReadState('n'), (std::vector<double>{0, 1}));

  ASSERT_EQ(Rand('r'), kOk);
  test::ArrayValue first = ReadArray(ctx);
  ASSERT_EQ(first.re.size(), 1u);
  // A draw is the XOR of the two updated words divided by 2^32. From lcg 0 and xorshift 1 the
  // words become 1013904223 and 270369, whose XOR is 1013633918, giving 0.23600... The scaling is
  // by a power of two, so the comparison can be exact.
  EXPECT_EQ(first.re[0] * 4294967296.0, 1013633918.0);
  EXPECT_EQ(first.re[0], 0.2360050375573337);
  EXPECT_EQ(ctx->randState.lcg, 1013904223u);
  EXPECT_EQ(ctx->randState.xorshift, 270369u);
  DropValues(ctx, 0, 1);

  ASSERT_EQ(Rand('r'), kOk);
  EXPECT_EQ(ReadArray(ctx).re[0], 0.26306433673016727);
  EXPECT_EQ(ctx->randState.lcg, 1196435762u);
  EXPECT_EQ(ctx->randState.xorshift, 67634689u);
  // The normal state was not touched.
  EXPECT_EQ(ctx->randnState.lcg, 0u);
  EXPECT_EQ(ctx->randnState.xorshift, 1u);
}

TEST_F(RandomNumbersTest, StateFormsSetAndReadBothWords) {
  struct Case {
    int32_t selector;
    std::vector<double> words;
    std::vector<double> expect;
  };
  // A single word sets lcg and gives xorshift a default that depends on the selector, 1 for 'r'
  // and 2 for 'n'. Conversion goes through a 64-bit integer and keeps the low half, so -1 reads
  // back as 4294967295 and 2^32 + 5 as 5.
  const Case cases[] = {
      {'r', {12, 34}, {12, 34}},
      {'r', {7}, {7, 1}},
      {'n', {7}, {7, 2}},
      {'r', {4294967295.0, 0}, {4294967295.0, 0}},
      {'r', {-1, 4294967296.0 + 5}, {4294967295.0, 5}},  // low 32 bits kept
      {'n', {2.9, -2.9}, {2, 4294967294.0}},            // truncated toward zero
      {'r', {kNaN, 1e30}, {0, 0}},                      // beyond the 64-bit range: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    test::PushText(ctx, "x");
    test::PushDoubles(ctx, 1, static_cast<int32_t>(c.words.size()), c.words);
    ASSERT_EQ(Rand(c.selector), kOk);
    // The setting form still pushes a result, a 0x0 matrix, which has to go before ReadState
    // counts its arguments.
    EXPECT_EQ(ReadArray(ctx).dims, (std::vector<int32_t>{0, 0}));
    DropValues(ctx, 0, 1);
    EXPECT_EQ(ReadState(c.selector), c.expect);
    EXPECT_EQ(Depth(), 0);
  }
}

TEST_F(RandomNumbersTest, FailingStateFormsLeaveTheStateAlone) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {"three words", kBadSize},
      {"no words", kBadSize},
      {"a list", kWrongType},
      {"three arguments", kTooManyArgin},
  };
  // These words differ from the fresh state 0 and 1, so a reset to the defaults would be noticed
  // as well as a partial write.
  ctx->randState = RandomState{5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    test::PushText(ctx, "x");
    if (name == "three words") test::PushDoubles(ctx, 1, 3, {1, 2, 3});
    if (name == "no words") {
      ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
    }
    if (name == "a list") {
      ASSERT_EQ(PushEmptyList(ctx), kOk);
    }
    if (name == "three arguments") {
      test::PushScalar(ctx, 1);
      test::PushScalar(ctx, 2);
    }
    EXPECT_EQ(Rand('r'), c.expect);
    EXPECT_EQ(ctx->randState.lcg, 5u);
    EXPECT_EQ(ctx->randState.xorshift, 6u);
    DropValues(ctx, 0, Depth());
  }
}

TEST_F(RandomNumbersTest, SizedDrawsFillStorageOrderFromTheirOwnState) {
  ctx->randState = RandomState{123, 456};
  ctx->randnState = RandomState{789, 1011};
  // The copies are taken before the calls and replay the same draws afterwards.
  RandomState uniform = ctx->randState;
  RandomState normal = ctx->randnState;

  test::PushScalar(ctx, 2);
  test::PushScalar(ctx, 3);
  ASSERT_EQ(Rand('r'), kOk);
  test::ArrayValue u = ReadArray(ctx);
  EXPECT_EQ(u.cls, "double");
  EXPECT_EQ(u.dims, (std::vector<int32_t>{2, 3}));
  // Reads the elements in storage order, so the handler must draw them in that order too.
  for (double got : u.re) EXPECT_EQ(got, DrawUniformRandom(&uniform));
  DropValues(ctx, 0, 1);

  test::PushDoubles(ctx, 1, 3, {2, 2, 2});
  ASSERT_EQ(Rand('n'), kOk);
  test::ArrayValue n = ReadArray(ctx);
  EXPECT_EQ(n.dims, (std::vector<int32_t>{2, 2, 2}));
  // One normal value consumes two uniform draws, the first for the radius and the second for the
  // angle. Swapping them, or rewriting the formula in another floating-point order, would break
  // the exact comparison.
  for (double got : n.re) {
    double u1 = DrawUniformRandom(&normal);
    double u2 = DrawUniformRandom(&normal);
    EXPECT_EQ(got, std::sqrt(-2.0 * std::log(u1)) * std::sin(kTwoPi * u2));
  }
  // Each state moved only by its own draws.
  EXPECT_EQ(ctx->randState.lcg, uniform.lcg);
  EXPECT_EQ(ctx->randnState.xorshift, normal.xorshift);
  EXPECT_EQ(Depth(), 1);
}

TEST_F(RandomNumbersTest, ReseedingRepeatsTheSequence) {
  SeedRandomState(ctx, 'r', 99);
  EXPECT_EQ(ctx->randState.xorshift, kUniformSeedXorshift);
  // Sample kind 'u' draws from the state that selector 'r' seeds, which is why the same two values
  // return after the second seeding.
  double a = DrawRandomSample(ctx, 'u');
  double b = DrawRandomSample(ctx, 'u');
  SeedRandomState(ctx, 'r', 99);
  EXPECT_EQ(DrawRandomSample(ctx, 'u'), a);
  EXPECT_EQ(DrawRandomSample(ctx, 'u'), b);

  SeedRandomState(ctx, 'n', 99);
  EXPECT_EQ(ctx->randnState.lcg, 99u);
  EXPECT_EQ(ctx->randnState.xorshift, kNormalSeedXorshift);
  double z = DrawRandomSample(ctx, 'n');
  SeedRandomState(ctx, 'n', 99);
  EXPECT_EQ(DrawRandomSample(ctx, 'n'), z);
}

TEST_F(RandomNumbersTest, SizeArgumentsFollowZeros) {
  struct Case {
    const char* name;
    int expect;
    std::vector<int32_t> dims;
  };
  // "no argument" has no branch below and calls with an empty stack. One negative side empties
  // both dimensions, so 3 and -1 give 0x0 and not 3x0. A lone 1e6 asks for a square of 1e12
  // elements.
  const Case cases[] = {
      {"no argument", kOk, {1, 1}},
      {"zero", kOk, {0, 0}},
      {"negative side", kOk, {0, 0}},
      {"class name", kWrongTypeRetry, {}},
      {"too large", kObjTooLarge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    if (name == "zero") test::PushScalar(ctx, 0);
    if (name == "negative side") {
      test::PushScalar(ctx, 3);
      test::PushScalar(ctx, -1);
    }
    if (name == "class name") {
      test::PushScalar(ctx, 2);
      test::PushText(ctx, "single");
    }
    if (name == "too large") test::PushScalar(ctx, 1e6);
    // Taken anew for each case, since the first one succeeds and moves the state.
    RandomState before = ctx->randState;
    EXPECT_EQ(Rand('r'), c.expect);
    if (c.expect == kOk) {
      EXPECT_EQ(Depth(), 1);
      EXPECT_EQ(ReadArray(ctx).dims, c.dims);
    } else {
      EXPECT_EQ(ctx->randState.lcg, before.lcg);
    }
    DropValues(ctx, 0, Depth());
  }
}

// The inverse of the congruential multiplier modulo 2^32 (it is odd).
uint32_t InverseMultiplier() {
  uint32_t x = kLcgMultiplier;
  // Newton's iteration on 32-bit wraparound. An odd number is its own inverse modulo 8, so the
  // start has 3 correct bits and each round doubles them: 6, 12, 24, 48. Five rounds therefore
  // cover all 32 bits.
  for (int k = 0; k < 5; ++k) x *= 2u - kLcgMultiplier * x;
  return x;
}

TEST_F(RandomNumbersTest, ZeroUniformDrawIsRedrawnInNormalSample) {
  // A state whose next draw is exactly 0: the two next words are equal.
  uint32_t x0 = 0x12345678u;
  // Repeats the generator's xorshift step by hand. The congruential step is then solved backwards,
  // so that l0 * multiplier + increment equals x1 and the XOR of the two new words is 0.
  uint32_t x1 = x0 ^ (x0 << 13);
  x1 ^= x1 >> 17;
  x1 ^= x1 << 5;
  uint32_t l0 = (x1 - kLcgIncrement) * InverseMultiplier();
  RandomState probe{l0, x0};
  // Guards the premise: if this state did not yield 0, the test would never reach the redraw.
  ASSERT_EQ(DrawUniformRandom(&probe), 0.0);

  // The zero is thrown away and the next two draws serve as u1 and u2, three draws in total. With
  // u1 = 0 the logarithm would be minus infinity and the sample not finite.
  RandomState expect{l0, x0};
  (void)DrawUniformRandom(&expect);
  double u1 = DrawUniformRandom(&expect);
  double u2 = DrawUniformRandom(&expect);
  double want = std::sqrt(-2.0 * std::log(u1)) * std::sin(kTwoPi * u2);

  RandomState state{l0, x0};
  double got = DrawNormalRandom(&state);
  EXPECT_TRUE(std::isfinite(got));
  EXPECT_EQ(got, want);
  EXPECT_EQ(state.lcg, expect.lcg);

  // Through randn with the state set by its state form.
  test::PushText(ctx, "x");
  // Both words fit in 32 bits, so a double carries them exactly.
  test::PushDoubles(ctx, 1, 2, {static_cast<double>(l0), static_cast<double>(x0)});
  ASSERT_EQ(Rand('n'), kOk);
  DropValues(ctx, 0, 1);
  ASSERT_EQ(Rand('n'), kOk);
  EXPECT_EQ(ReadArray(ctx).re[0], want);
}

TEST_F(RandomNumbersTest, RandiDrawsIntegersInItsLimits) {
  ctx->randState = RandomState{42, 7};
  RandomState copy = ctx->randState;
  test::PushScalar(ctx, 6);
  test::PushScalar(ctx, 1);
  test::PushScalar(ctx, 1000);
  ASSERT_EQ(Randi(), kOk);
  test::ArrayValue v = ReadArray(ctx);
  ASSERT_EQ(v.dims, (std::vector<int32_t>{1, 1000}));
  bool seen[7] = {};
  for (double x : v.re) {
    // A draw lies in [0, 1), so the formula covers 1 to 6: 0.236 gives floor(1.416) + 1 = 2.
    EXPECT_EQ(x, std::floor(6.0 * DrawUniformRandom(&copy)) + 1.0);
    // Has to be an ASSERT, because x indexes seen on the next line.
    ASSERT_TRUE(x >= 1 && x <= 6 && x == std::floor(x));
    seen[static_cast<int>(x)] = true;
  }
  for (int k = 1; k <= 6; ++k) EXPECT_TRUE(seen[k]) << k;
  DropValues(ctx, 0, 1);

  // Two limits form an inclusive range, and a single size gives a square.
  test::PushDoubles(ctx, 1, 2, {-2, 2});
  test::PushScalar(ctx, 3);
  ASSERT_EQ(Randi(), kOk);
  v = ReadArray(ctx);
  EXPECT_EQ(v.dims, (std::vector<int32_t>{3, 3}));
  for (double x : v.re) EXPECT_TRUE(x >= -2 && x <= 2 && x == std::floor(x));
  DropValues(ctx, 0, 1);

  struct ClassCase {
    const char* name;
    const char* cls;
  };
  const ClassCase classes[] = {{"uint8", "uint8"},   {"int64", "int64"}, {"uint32", "uint32"},
                               {"single", "single"}, {"double", "double"}, {"", "double"}};
  for (const ClassCase& c : classes) {
    SCOPED_TRACE(c.name);
    test::PushScalar(ctx, 6);
    test::PushScalar(ctx, 2);
    test::PushText(ctx, c.name);
    ASSERT_EQ(Randi(), kOk);
    v = ReadArray(ctx);
    EXPECT_EQ(v.cls, c.cls);
    EXPECT_EQ(v.dims, (std::vector<int32_t>{2, 2}));
    for (double x : v.re) EXPECT_TRUE(x >= 1 && x <= 6);
    EXPECT_EQ(Depth(), 1);
    DropValues(ctx, 0, 1);
  }
}

TEST_F(RandomNumbersTest, RandiRefusesBadLimitsAndNamesWithoutDrawing) {
  struct Case {
    std::vector<double> limits;
    const char* className;
    int expect;
  };
  // Class names are case-sensitive, and a leading u is accepted once and not before "double".
  // Limits must be one or two whole numbers; NaN counts as not whole.
  const Case cases[] = {
      {{6}, "int9", kUnknownOpt},   {{6}, "Int8", kUnknownOpt}, {{6}, "uuint8", kUnknownOpt},
      {{6}, "udouble", kUnknownOpt}, {{2.5}, nullptr, kNonIntArg}, {{1, 2.5}, nullptr, kNonIntArg},
      {{1, 2, 3}, nullptr, kBadSize}, {{}, nullptr, kBadSize},     {{kNaN}, nullptr, kNonIntArg},
  };
  ctx->randState = RandomState{1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    test::PushDoubles(ctx, c.limits.empty() ? 0 : 1, static_cast<int32_t>(c.limits.size()),
                      c.limits);
    test::PushScalar(ctx, 2);
    if (c.className != nullptr) test::PushText(ctx, c.className);
    EXPECT_EQ(Randi(), c.expect);
    EXPECT_EQ(ctx->randState.lcg, 1u);
    DropValues(ctx, 0, Depth());
  }
  test::PushText(ctx, "6");
  EXPECT_EQ(Randi(), kWrongTypeRetry);
}

TEST_F(RandomNumbersTest, HandlerRowsNameTheirBuiltins) {
  // The table is indexed by opcode. rand and randn share a handler, so the selector in their rows
  // is all that tells them apart.
  const CoreOpcodeEntry* table = CoreOpcodeHandlers();
  EXPECT_EQ(table[kOpRand].handler, CreateRandomArray);
  EXPECT_EQ(table[kOpRand].selector, 'r');
  EXPECT_EQ(table[kOpRandn].handler, CreateRandomArray);
  EXPECT_EQ(table[kOpRandn].selector, 'n');
  EXPECT_EQ(table[kOpRandi].handler, CreateRandomIntegers);
}

}  // namespace
}  // namespace qel
