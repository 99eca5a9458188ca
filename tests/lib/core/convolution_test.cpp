// conv, conv2, deconv and addpol.
#include "lib/core/convolution.h"

#include <gtest/gtest.h>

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

using test::ReadArray;
using test::SameValues;

// A plain matrix rows x cols, elements row by row (im empty: real).
struct Mat {
  int32_t rows;
  int32_t cols;
  std::vector<double> re;
  // Left out in most cases, which makes the matrix real; when given, it runs row by row like re.
  std::vector<double> im = {};
};
Mat Row(std::vector<double> xs) { return {1, static_cast<int32_t>(xs.size()), xs}; }
Mat Col(std::vector<double> xs) { return {static_cast<int32_t>(xs.size()), 1, xs}; }
Mat Empty() { return {0, 0, {}}; }

class ConvolutionTest : public ::testing::Test {
 protected:
  // Declaration order matters here: ctx is taken from engine_, and base_ from ctx, so neither may
  // move above what it reads.
  test::TestEngine engine_;
  EngineContext* ctx = engine_.ctx();
  int32_t base_ = ctx->descTop;

  // Counts only values pushed since the fixture was built, so whatever the engine itself holds
  // does not matter.
  int32_t Depth() const { return ValuesAbove(ctx, base_); }
  void Push(const Mat& m) { test::PushDoubles(ctx, m.rows, m.cols, m.re, m.im); }
  // Drops operands and results alike, so it also works after a refused call that left its
  // arguments behind.
  void Clear() { DropValues(ctx, 0, Depth()); }

  // Compares the value at depth with m (an empty m matches any empty value).
  void ExpectMatrix(const Mat& m, int32_t depth = 0) {
    test::ArrayValue v = ReadArray(ctx, depth);
    EXPECT_EQ(v.cls, "double");
    // Returns before the shape is compared, so a 0 x 0 expectation also accepts a 1 x 0 result.
    if (m.re.empty()) {
      EXPECT_TRUE(v.re.empty());
      return;
    }
    EXPECT_EQ(v.dims, (std::vector<int32_t>{m.rows, m.cols}));
    EXPECT_TRUE(SameValues(v.re, m.re)) << ::testing::PrintToString(v.re);
    // Checks the complex flag itself, so a result expected to be real fails even if it carries an
    // imaginary part of zeros.
    EXPECT_EQ(v.complex, !m.im.empty());
    if (!m.im.empty()) {
      EXPECT_TRUE(SameValues(v.im, m.im)) << ::testing::PrintToString(v.im);
    }
  }
};

TEST_F(ConvolutionTest, ConvKeepsThePartAskedFor) {
  struct Case {
    const char* name;
    Mat u;
    Mat v;
    // A null pointer leaves the argument out altogether, while "" pushes an empty text; both must
    // mean the full result.
    const char* option;
    Mat expect;
  };
  // The full product of {1, 2, 3} and {1, 1, 1} is {1, 3, 6, 5, 3}; "same" keeps the middle three
  // and "valid" the single 6 where the operands overlap completely. With an even kernel the full
  // {1, 3, 5, 7, 4} loses its last element. In the complex case (1 + 2x)(1 + ix) gives 1, 2+i and
  // 2i.
  const Case cases[] = {
      {"rows", Row({1, 2, 3}), Row({1, 1}), nullptr, Row({1, 3, 5, 3})},
      {"columns", Col({1, 2, 3}), Col({1, 1}), nullptr, Col({1, 3, 5, 3})},
      {"same", Row({1, 2, 3}), Row({1, 1, 1}), "same", Row({3, 6, 5})},
      {"s", Row({1, 2, 3}), Row({1, 1, 1}), "s", Row({3, 6, 5})},
      {"same with even kernel", Row({1, 2, 3, 4}), Row({1, 1}), "same", Row({1, 3, 5, 7})},
      {"valid", Row({1, 2, 3}), Row({1, 1, 1}), "valid", Row({6})},
      {"valid too short", Row({1, 2}), Row({1, 1, 1}), "v", Empty()},
      {"full by name", Row({1, 2}), Row({3}), "full", Row({3, 6})},
      {"empty option is full", Row({1, 2}), Row({1, 1}), "", Row({1, 3, 2})},
      {"row down a column", Row({1, 2, 3}), Col({1, 1}), nullptr, {2, 3, {1, 2, 3, 1, 2, 3}}},
      {"matrix columns", {2, 2, {1, 2, 3, 4}}, Col({1, 1}), nullptr, {3, 2, {1, 2, 4, 6, 3, 4}}},
      {"empty operand", Empty(), Row({1, 2}), nullptr, Empty()},
      {"complex", Row({1, 2}), {1, 2, {1, 0}, {0, 1}}, nullptr,
       {1, 3, {1, 2, 0}, {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(c.u);
    Push(c.v);
    int32_t nin = 2;
    if (c.option != nullptr) {
      test::PushText(ctx, c.option);
      ++nin;
    }
    ASSERT_EQ(ConvolveVectors(ctx, 0, nin, 1), kOk);
    EXPECT_EQ(Depth(), 1);
    ExpectMatrix(c.expect);
    Clear();
  }
}

TEST_F(ConvolutionTest, ConvDirectionArgumentChoosesRowsOrColumns) {
  Push({2, 2, {1, 2, 3, 4}});
  Push(Row({1, 1}));
  // Direction 2 works along each row: {1, 2} gives {1, 3, 2} and {3, 4} gives {3, 7, 4}.
  test::PushScalar(ctx, 2);
  ASSERT_EQ(ConvolveVectors(ctx, 0, 3, 1), kOk);
  ExpectMatrix({2, 3, {1, 3, 2, 3, 7, 4}});
  Clear();

  Push(Row({1, 2}));
  Push(Row({1, 1}));
  // Direction 1 on two rows convolves column by column. Each column has one element, so the result
  // is the plain products {1, 2} instead of the {1, 3, 2} that two rows give by default.
  test::PushScalar(ctx, 1);
  ASSERT_EQ(ConvolveVectors(ctx, 0, 3, 1), kOk);
  ExpectMatrix({1, 2, {1, 2}});
  Clear();
}

TEST_F(ConvolutionTest, ConvRefusesBadArguments) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {"mismatched columns", kIncompSize}, {"direction 3", kBadDim},
      {"direction 1.5", kNonIntArg},       {"Full", kUnknownOpt},
      {"text operand", kWrongTypeRetry},   {"list direction", kWrongType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is more than a label here: it selects the operands below, so renaming a case means
    // changing its branch too.
    std::string name = c.name;
    // The third argument is the direction or option; the two cases without one lower the count to
    // 2.
    int32_t nin = 3;
    if (name == "mismatched columns") {
      Push({2, 2, {1, 2, 3, 4}});
      Push(Row({1, 1, 1}));
      nin = 2;
    } else if (name == "text operand") {
      test::PushText(ctx, "ab");
      Push(Row({1}));
      nin = 2;
    } else {
      Push(Row({1, 2, 3}));
      Push(Row({1, 1}));
      if (name == "direction 3") test::PushScalar(ctx, 3);
      if (name == "direction 1.5") test::PushScalar(ctx, 1.5);
      // Option names are matched with their case, so the capital letter makes it unknown.
      if (name == "Full") test::PushText(ctx, "Full");
      if (name == "list direction") {
        ASSERT_EQ(PushEmptyList(ctx), kOk);
      }
    }
    EXPECT_EQ(ConvolveVectors(ctx, 0, nin, 1), c.expect);
    Clear();
  }
}

// Covers the full, same and valid parts, empty operands and complex arithmetic, with real and
// complex operands mixed.
TEST_F(ConvolutionTest, Conv2SlidesTheFlippedKernel) {
  struct Case {
    const char* name;
    Mat a;
    Mat k;
    const char* option;
    Mat expect;
  };
  const Mat a3{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  const Mat k2{2, 2, {1, 2, 3, 4}};
  // The element 23 of the full result is 1*4 + 2*3 + 4*2 + 5*1: the kernel is turned by 180
  // degrees before it is laid on the image. An empty kernel gives the image back, while an empty
  // image gives an empty result.
  const Case cases[] = {
      {"row kernel", {2, 2, {1, 2, 3, 4}}, Row({1, 1}), nullptr, {2, 3, {1, 3, 2, 3, 7, 4}}},
      {"full", a3, k2, nullptr,
       {4, 4, {1, 4, 7, 6, 7, 23, 33, 24, 19, 53, 63, 42, 21, 52, 59, 36}}},
      // An even kernel keeps the first rows and columns of the full result.
      {"same", a3, k2, "same", {3, 3, {1, 4, 7, 7, 23, 33, 19, 53, 63}}},
      {"same odd kernel", a3, {3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}}, "same", a3},
      {"valid", a3, k2, "valid", {2, 2, {23, 33, 53, 63}}},
      {"empty kernel", {2, 2, {1, 2, 3, 4}}, Empty(), "same", {2, 2, {1, 2, 3, 4}}},
      {"empty image", Empty(), k2, nullptr, Empty()},
      {"valid larger kernel", {2, 2, {1, 2, 3, 4}}, a3, "valid", Empty()},
      {"complex kernel", Row({1, 2}), {1, 1, {2}, {1}}, nullptr, {1, 2, {2, 4}, {1, 2}}},
      {"both complex", {1, 1, {1}, {1}}, {1, 1, {1}, {1}}, nullptr, {1, 1, {0}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(c.a);
    Push(c.k);
    int32_t nin = 2;
    if (c.option != nullptr) {
      test::PushText(ctx, c.option);
      ++nin;
    }
    ASSERT_EQ(ConvolveMatrices2D(ctx, 0, nin, 1), kOk);
    EXPECT_EQ(Depth(), 1);
    ExpectMatrix(c.expect);
    Clear();
  }

  Push(a3);
  Push(k2);
  test::PushText(ctx, "Same");
  EXPECT_EQ(ConvolveMatrices2D(ctx, 0, 3, 1), kUnknownOpt);
  Clear();
  Push(a3);
  Push(k2);
  // A number where the option text belongs is a matter of type and gives the retry code, unlike
  // the misspelt text before it.
  test::PushScalar(ctx, 1);
  EXPECT_EQ(ConvolveMatrices2D(ctx, 0, 3, 1), kWrongTypeRetry);
  Clear();
}

// A non-zero answer tells the running computation to stop.
int StopAtOnce(void*) { return 1; }

// The host is asked by the work done: operands of a poll's work at least.
TEST_F(ConvolutionTest, Conv2StopsWhenTheHostAsks) {
  ctx->abortCallback = StopAtOnce;
  test::PushDoubles(ctx, 3, 1000, std::vector<double>(3000, 1.0));
  test::PushDoubles(ctx, 2, 1000, std::vector<double>(2000, 2.0));
  EXPECT_EQ(ConvolveMatrices2D(ctx, 0, 2, 1), kHalted);
  // Cleared so that nothing run later on this engine is halted.
  ctx->abortCallback = nullptr;
}

TEST_F(ConvolutionTest, DeconvDividesPolynomials) {
  struct Case {
    const char* name;
    Mat u;
    Mat v;
    Mat q;
    Mat r;
  };
  // {1, 0, 1} by {1, 1} is x^2 + 1 = (x + 1)(x - 1) + 2, so the quotient is {1, -1} and the
  // remainder {2}. A dividend shorter than the divisor gives an empty quotient and becomes the
  // remainder itself, padded in front to one element less than the divisor: {5} turns into {0, 5}.
  // Dividing x by i gives the coefficient -i and leaves an empty remainder.
  const Case cases[] = {
      {"exact", Row({1, 5, 6}), Row({1, 2}), Row({1, 3}), Row({0})},
      {"short dividend", Row({1, 2}), Row({1, 2, 3}), Empty(), Row({1, 2})},
      {"much shorter dividend", Row({5}), Row({1, 2, 3}), Empty(), Row({0, 5})},
      {"column", Col({2, 7, 3}), Row({2, 1}), Col({1, 3}), Col({0})},
      {"remainder", Row({1, 0, 1}), Row({1, 1}), Row({1, -1}), Row({2})},
      {"complex divisor", Row({1, 0}), {1, 1, {0}, {1}}, {1, 2, {0, 0}, {-1, 0}},
       {1, 0, {}, {}}},
      {"complex dividend", {1, 2, {2, 4}, {2, 0}}, Row({2}), {1, 2, {1, 2}, {1, 0}},
       {1, 0, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(c.u);
    Push(c.v);
    ASSERT_EQ(DeconvolvePolynomials(ctx, 0, 2, 2), kOk);
    ASSERT_EQ(Depth(), 2);
    // The quotient lies on top, with the remainder beneath it.
    ExpectMatrix(c.q, 0);
    ExpectMatrix(c.r, 1);
    Clear();
  }

  Push(Row({1, 5, 6}));
  Push(Row({1, 2}));
  // With one output asked for, the quotient is left alone on the stack, without the remainder.
  ASSERT_EQ(DeconvolvePolynomials(ctx, 0, 2, 1), kOk);
  EXPECT_EQ(Depth(), 1);
  ExpectMatrix(Row({1, 3}));
  Clear();
}

TEST_F(ConvolutionTest, DeconvRefusesMatricesAndEmptyDivisors) {
  struct Case {
    Mat u;
    Mat v;
    int expect;
  };
  // The dividend and the divisor must both be vectors, and an empty divisor is refused with the
  // same size code as a matrix.
  const Case cases[] = {
      {{2, 2, {1, 2, 3, 4}}, Row({1, 1}), kIncompSize},
      {Row({1, 2}), Empty(), kIncompSize},
      {Row({1, 2}), {2, 2, {1, 2, 3, 4}}, kIncompSize},
  };
  for (const Case& c : cases) {
    Push(c.u);
    Push(c.v);
    EXPECT_EQ(DeconvolvePolynomials(ctx, 0, 2, 2), c.expect);
    Clear();
  }
  test::PushText(ctx, "ab");
  Push(Row({1}));
  EXPECT_EQ(DeconvolvePolynomials(ctx, 0, 2, 1), kWrongTypeRetry);
  Clear();
}

TEST_F(ConvolutionTest, AddpolAlignsConstantTerms) {
  struct Case {
    const char* name;
    Mat p1;
    Mat p2;
    Mat expect;
  };
  // Constant terms come last, so the shorter operand is lined up at the end: {1, 2, 3} and {1, 1}
  // give {1, 2+1, 3+1}. A row and a column are lined up at the bottom right corner, filling with
  // zeros; only the 3 and the lower 1 meet, which makes 4.
  const Case cases[] = {
      {"longer first", Row({1, 2, 3}), Row({1, 1}), Row({1, 3, 4})},
      {"longer second", Row({1, 1}), Row({1, 2, 3}), Row({1, 3, 4})},
      {"empty second", Row({1, 2, 3}), Empty(), Row({1, 2, 3})},
      {"empty first", Empty(), Row({4, 5}), Row({4, 5})},
      {"row and column", Row({1, 2, 3}), Col({1, 1}), {2, 3, {0, 0, 1, 1, 2, 4}}},
      {"real and complex", Row({1, 2, 3}), {1, 1, {1}, {1}}, {1, 3, {1, 2, 4}, {0, 0, 1}}},
      {"both complex", {1, 2, {1, 1}, {1, 1}}, {1, 1, {1}, {2}}, {1, 2, {1, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Push(c.p1);
    Push(c.p2);
    ASSERT_EQ(AddPolynomials(ctx, 0, 2, 1), kOk);
    EXPECT_EQ(Depth(), 1);
    ExpectMatrix(c.expect);
    Clear();
  }
  test::PushText(ctx, "ab");
  Push(Row({1}));
  EXPECT_EQ(AddPolynomials(ctx, 0, 2, 1), kWrongTypeRetry);
  Clear();
}

// Compares the table entries with the functions themselves, so an opcode wired to a neighbouring
// handler is caught as well as a missing one.
TEST_F(ConvolutionTest, HandlerRowsNameTheirBuiltins) {
  const CoreOpcodeEntry* table = CoreOpcodeHandlers();
  EXPECT_EQ(table[kOpConv].handler, ConvolveVectors);
  EXPECT_EQ(table[kOpConv2].handler, ConvolveMatrices2D);
  EXPECT_EQ(table[kOpDeconv].handler, DeconvolvePolynomials);
  EXPECT_EQ(table[kOpAddpol].handler, AddPolynomials);
}

using test::AbortHost;
using test::AnswerAbort;

// conv of two long vectors, conv2 of two long rows and deconv by a long
// divisor ran to their end, seconds to minutes, whatever the user pressed
// (conv2 asked only after each result row, one here). Each now asks along
// the way and ends at the host's first stop with kHalted, no result left
// above its operands.
TEST(ConvolutionAbortTest, LongOperandsRanToTheirEndWhateverTheUserPressed) {
  test::TestEngine engine(16 << 20);
  EngineContext* ctx = engine.ctx();
  // This test has its own engine and no fixture, so it takes its own mark for counting values.
  const int32_t base = ctx->descTop;
  auto depth = [&] { return ValuesAbove(ctx, base); };
  struct Case {
    const char* name;
    int32_t uLength;
    int32_t vLength;
    bool complex;  // u complex
    // The shape shared by the handlers: context, selector, number of arguments, number of outputs.
    // It lets one loop drive all three functions.
    int (*run)(EngineContext*, int32_t, int32_t, int32_t);
    int32_t nout;
  };
  const Case cases[] = {
      {"conv of two long rows", 6000, 3000, false, ConvolveVectors, 1},
      {"conv of a long complex row", 4000, 2000, true, ConvolveVectors, 1},
      {"conv2 of two long rows", 6000, 3000, false, ConvolveMatrices2D, 1},
      {"deconv by a long divisor", 12000, 6000, false, DeconvolvePolynomials, 2},
      {"deconv of a complex dividend", 8000, 4000, true, DeconvolvePolynomials, 2},
  };
  auto push = [&](const Case& c) {
    std::vector<double> u(c.uLength, 0.5);
    // A complex operand uses the same values for both parts; otherwise the empty vector makes it
    // real.
    test::PushDoubles(ctx, 1, c.uLength, u, c.complex ? u : std::vector<double>{});
    std::vector<double> v(c.vLength, 0.25);
    // A leading coefficient of 1, the number deconv divides by; the remaining coefficients are
    // 0.25.
    v[0] = 1;
    test::PushDoubles(ctx, 1, c.vLength, v);
  };
  for (const Case& c : cases) {
    // The first run never asks for a stop. It shows that the operation polls at least once and
    // still finishes normally, so the second run is bound to reach a poll.
    AbortHost quiet;
    SetAbortCallback(ctx, AnswerAbort, &quiet);
    push(c);
    EXPECT_EQ(c.run(ctx, 0, 2, c.nout), kOk) << c.name;
    EXPECT_GE(quiet.polls, 1) << c.name;
    EXPECT_EQ(depth(), c.nout) << c.name;
    // The second run pushes fresh operands and counts depth from the base, so the results of the
    // first must go.
    DropValues(ctx, 0, depth());

    AbortHost stopping{.stopAt = 1};
    SetAbortCallback(ctx, AnswerAbort, &stopping);
    push(c);
    EXPECT_EQ(c.run(ctx, 0, 2, c.nout), kHalted) << c.name;
    // Exactly one poll means the work ended at the first stop, without asking again.
    EXPECT_EQ(stopping.polls, 1) << c.name;
    // At most the two operands may remain; a partial result would make the depth greater.
    EXPECT_LE(depth(), 2) << c.name;
    DropValues(ctx, 0, depth());
  }
  // Short operands, the usual case, ask next to never.
  AbortHost quiet;
  SetAbortCallback(ctx, AnswerAbort, &quiet);
  // The polls are counted over the whole loop, so a thousand small convolutions together must not
  // add up to a single question.
  for (int i = 0; i < 1000; ++i) {
    test::PushDoubles(ctx, 1, 5, {1, 2, 3, 4, 5});
    test::PushDoubles(ctx, 1, 3, {1, 1, 1});
    ASSERT_EQ(ConvolveMatrices2D(ctx, 0, 2, 1), kOk);
    DropValues(ctx, 0, 1);
  }
  EXPECT_EQ(quiet.polls, 0);
  // The host record is declared after the engine and is destroyed first, so the engine must not
  // keep a pointer to it.
  SetAbortCallback(ctx, nullptr, nullptr);
}

}  // namespace
}  // namespace qel
