// format and rat, and the continued-fraction approximation.
#include "text/display/display_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::TestEngine;

// One call of format: the words pushed, the expected return code and the display settings
// afterwards.
struct FormatCase {
  std::vector<const char*> words;
  int expectRc;
  char style;  // expected after the call (unchanged on failure)
  int32_t precision;
};

TEST(DisplayFormat, FormatWords) {
  // The first word sets the precision and a default style, and a second may replace the style:
  // long gives 15 digits, then e turns f into e. Some pairs resolve differently, such as bank with
  // eng, which gives e, and rat with e, which stays rat. No words at all selects f with 4 digits,
  // although a new engine starts with g.
  const FormatCase cases[] = {
      {{}, kOk, 'f', 4},
      {{"short"}, kOk, 'f', 4},
      {{"long"}, kOk, 'f', 15},
      {{"int"}, kOk, 'd', 0},
      {{"bank"}, kOk, 'F', 2},
      {{"rat"}, kOk, '/', 4},
      {{"+"}, kOk, '+', 4},
      {{"long", "e"}, kOk, 'e', 15},
      {{"short", "g"}, kOk, 'g', 4},
      {{"short", "eng"}, kOk, 'n', 4},
      {{"long", "eng"}, kOk, 'n', 15},
      {{"int", "x"}, kOk, 'x', 0},
      {{"int", "b"}, kOk, 'b', 0},
      {{"bank", "eng"}, kOk, 'e', 2},
      {{"bank", "g"}, kOk, 'g', 2},
      {{"rat", "e"}, kOk, '/', 4},
      {{"int", "q"}, kUnknownOpt, 'g', 4},
      {{"int", "e"}, kUnknownOpt, 'g', 4},
      {{"short", "x"}, kUnknownOpt, 'g', 4},
      {{"compact", "loose"}, kUnknownOpt, 'g', 4},
      {{"j", "e"}, kUnknownOpt, 'g', 4},
      {{"Short"}, kUnknownOpt, 'g', 4},
      {{"a long text that is no word at all"}, kUnknownOpt, 'g', 4},
  };
  for (const FormatCase& c : cases) {
    // A new engine for each case, so a refused call can be checked against the untouched starting
    // values g and 4.
    TestEngine engine;
    EngineContext* ctx = engine.ctx();
    const int32_t base = ctx->descTop;
    for (const char* word : c.words) ASSERT_EQ(PushByteString(ctx, -1, word), kOk);
    const int32_t n = static_cast<int32_t>(c.words.size());
    EXPECT_EQ(FormatBuiltin(ctx, 0, n, 0), c.expectRc) << (n > 0 ? c.words[0] : "none");
    EXPECT_EQ(ctx->displayFormat.style, c.style) << (n > 0 ? c.words[0] : "none");
    EXPECT_EQ(ctx->displayFormat.precision, c.precision) << (n > 0 ? c.words[0] : "none");
    if (c.expectRc == kOk) {
      // A successful call consumes its words and leaves no result, which brings the stack top back
      // to where it was before the pushes.
      EXPECT_EQ(ctx->descTop, base);
    }
  }
}

TEST(DisplayFormat, SpacingAndImaginaryLetter) {
  // One engine serves the whole test, so each call also shows that the settings made earlier
  // survive unless the new word concerns them.
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  ASSERT_EQ(PushByteString(ctx, -1, "loose"), kOk);
  ASSERT_EQ(FormatBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(ctx->displayFormat.loose, 1);
  ASSERT_EQ(PushByteString(ctx, -1, "i"), kOk);
  ASSERT_EQ(FormatBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(ctx->displayFormat.imaginaryUnit, 'i');
  EXPECT_EQ(ctx->displayFormat.style, 'g');  // untouched by these words
  ASSERT_EQ(PushByteString(ctx, -1, "compact"), kOk);
  ASSERT_EQ(FormatBuiltin(ctx, 0, 1, 0), kOk);
  EXPECT_EQ(ctx->displayFormat.loose, 0);
  // Non-text and too many arguments.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  EXPECT_EQ(FormatBuiltin(ctx, 0, 1, 0), kWrongType);
  // Three arguments are claimed although fewer were pushed, so the count has to be checked before
  // any argument is read.
  EXPECT_EQ(FormatBuiltin(ctx, 0, 3, 0), kTooManyArgin);
}

// Runs rat on a row of values; returns the values on top (one output) or
// numerators and denominators (two outputs).
struct RatResult {
  int rc;
  std::vector<double> first;
  std::vector<double> second;
};

// A tolerance of -2 means that no tolerance is passed, so -2 itself cannot be tested through this
// helper. With named set, a marker goes below the tolerance and counts as an argument of its own,
// making three in all.
RatResult Rat(const std::vector<double>& values, int32_t nout, double tolerance = -2,
              bool named = false) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  double* re = nullptr;
  // EXPECT is used throughout because the fatal ASSERT forms can only appear in functions
  // returning void.
  EXPECT_EQ(PushNewMatrix(ctx, 1, static_cast<int32_t>(values.size()), &re, nullptr), kOk);
  std::memcpy(re, values.data(), values.size() * sizeof(double));
  int32_t nin = 1;
  if (tolerance != -2) {
    if (named) {
      EXPECT_EQ(PushNamedArgMarker(ctx, ctx->keyTol), kOk);
      ++nin;
    }
    EXPECT_EQ(PushRealScalar(ctx, tolerance), kOk);
    ++nin;
  }
  RatResult result{RatBuiltin(ctx, 0, nin, nout), {}, {}};
  // On failure both vectors stay empty, so callers must check rc before they index into them.
  if (result.rc != kOk) return result;
  const auto read = [ctx](int32_t depth) {
    double* data = nullptr;
    int32_t count = 0;
    EXPECT_EQ(GetDoubleArray(ctx, depth, nullptr, nullptr, &count, &data, nullptr), kOk);
    // Copies the numbers out, since the engine that owns them is destroyed when Rat returns.
    return std::vector<double>(data, data + count);
  };
  result.first = read(0);
  // With two outputs the numerators lie on top and the denominators one below.
  if (nout >= 2) result.second = read(1);
  return result;
}

TEST(DisplayFormat, RatValues) {
  RatResult r = Rat({0.75}, 1);
  ASSERT_EQ(r.rc, kOk);
  EXPECT_EQ(r.first, std::vector<double>({0.75}));
  r = Rat({0.75}, 2);
  EXPECT_EQ(r.first, std::vector<double>({3}));
  EXPECT_EQ(r.second, std::vector<double>({4}));
  r = Rat({M_PI}, 2);
  EXPECT_EQ(r.first, std::vector<double>({355}));
  EXPECT_EQ(r.second, std::vector<double>({113}));
  // Zero is expressed as 0/1, so the denominator stays usable.
  r = Rat({0, 0}, 2);
  EXPECT_EQ(r.first, std::vector<double>({0, 0}));
  EXPECT_EQ(r.second, std::vector<double>({1, 1}));
  // The sign goes to the numerator: -0.5 becomes -1 over 2.
  r = Rat({-0.5, 1.0 / 3}, 2);
  EXPECT_EQ(r.first, std::vector<double>({-1, 1}));
  EXPECT_EQ(r.second, std::vector<double>({2, 3}));
  // tol=0.01 and a second argument 0.01 agree.
  const RatResult positional = Rat({M_PI}, 2, 0.01);
  const RatResult named = Rat({M_PI}, 2, 0.01, true);
  ASSERT_EQ(positional.rc, kOk);
  ASSERT_EQ(named.rc, kOk);
  EXPECT_EQ(positional.first, named.first);
  EXPECT_EQ(positional.second, named.second);
  EXPECT_EQ(positional.first, std::vector<double>({22}));
  EXPECT_EQ(positional.second, std::vector<double>({7}));
}

// With tolerance 0 an exact fraction leaves a zero remainder; the next term
// was infinite and every later one NaN, so rat(0.5, 0) gave NaN (and 0.75,
// whose rounded reciprocals leave a last bit, gave a 16-digit fraction).
TEST(DisplayFormat, RatZeroToleranceStopsAtZeroRemainder) {
  // The value 3 has no remainder after its first term, 0.5 after its second. For 0.1 the expected
  // result is 1/10, not a long fraction matching its last binary digit.
  const RatResult r = Rat({0.5, 0.75, 3, -1.25, 0.1}, 2, 0.0);
  ASSERT_EQ(r.rc, kOk);
  EXPECT_EQ(r.first, std::vector<double>({1, 3, 3, -5, 1}));
  EXPECT_EQ(r.second, std::vector<double>({2, 4, 1, 4, 10}));
  const RatResult one = Rat({0.5}, 1, 0.0);
  EXPECT_EQ(one.first, std::vector<double>({0.5}));
}

TEST(DisplayFormat, RatOfNonFiniteAndTinyValues) {
  // 1e-310 is subnormal and its reciprocal overflows to infinity, yet both parts of its fraction
  // must stay finite. Infinite inputs keep their sign in the numerator, over 1.
  const RatResult r = Rat({INFINITY, -INFINITY, 1e-310}, 2);
  ASSERT_EQ(r.rc, kOk);
  EXPECT_EQ(r.first[0], INFINITY);
  EXPECT_EQ(r.first[1], -INFINITY);
  EXPECT_EQ(r.second[0], 1);
  EXPECT_TRUE(std::isfinite(r.first[2]));
  EXPECT_TRUE(std::isfinite(r.second[2]));
  const RatResult nan = Rat({NAN}, 1);
  EXPECT_TRUE(std::isnan(nan.first[0]));
}

TEST(DisplayFormat, RatArguments) {
  TestEngine engine;
  EngineContext* ctx = engine.ctx();
  EXPECT_EQ(RatBuiltin(ctx, 0, 0, 1), kTooFewArgin);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  EXPECT_EQ(RatBuiltin(ctx, 0, 3, 1), kTooManyArgin);
  DropValues(ctx, 0, 3);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // A 1 by 2 matrix stands where the tolerance belongs, which must be a scalar.
  ASSERT_EQ(PushZeroMatrix(ctx, 1, 2, false), kOk);
  EXPECT_EQ(RatBuiltin(ctx, 0, 2, 1), kNonScalarArg);
  DropValues(ctx, 0, 2);
  ASSERT_EQ(PushEmptyList(ctx), kOk);
  EXPECT_EQ(RatBuiltin(ctx, 0, 1, 1), kWrongType);
  DropValues(ctx, 0, 1);
  // Integer and char arguments are read as doubles; complex ones by their
  // real parts.
  ASSERT_EQ(PushByteString(ctx, -1, "A"), kOk);
  ASSERT_EQ(RatBuiltin(ctx, 0, 1, 1), kOk);
  double value = 0;
  // Popping the result also clears the stack for the next call.
  ASSERT_EQ(PopRealScalar(ctx, &value), kOk);
  EXPECT_EQ(value, 65);
  ASSERT_EQ(PushComplexScalar(ctx, 0.25, 3), kOk);
  ASSERT_EQ(RatBuiltin(ctx, 0, 1, 1), kOk);
  ASSERT_EQ(PopRealScalar(ctx, &value), kOk);
  EXPECT_EQ(value, 0.25);
}

// The size of the span caps the number of terms. With tolerance 0 pi would otherwise run on, but
// three terms give 7 + 1/15 = 106/15, and then 3 + 15/106 = 333/106.
TEST(DisplayFormat, RationalApproxTermLimit) {
  double terms[3];
  double n = 0;
  double d = 0;
  // With three terms pi is 3 + 1/(7 + 1/15).
  RationalApprox(M_PI, 0.0, &n, &d, std::span<double>(terms, 3));
  EXPECT_EQ(n, 333);
  EXPECT_EQ(d, 106);
  RationalApprox(0.0, 0.0, &n, &d, std::span<double>(terms, 3));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d, 1);
}

}  // namespace
}  // namespace qel
