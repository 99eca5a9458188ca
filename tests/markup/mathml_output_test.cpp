// The MathML output built-ins: the number writers, every output of mathml,
// mathmlpoly and latex2mathml laid out by the MathML renderer, and whole
// texts from a stack that must grow first.
#include "markup/mathml_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "console/console_session.h"
#include "markup/math_renderer.h"

namespace qel::test {
namespace {

// Runs the real writer over a 256-byte stack buffer and takes the length of the text from
// out.position, so no terminator is needed. The writer's return value goes to unit when the caller
// passes one.
std::string WriteReal(double value, char style, int32_t precision, bool* unit = nullptr) {
  char buffer[256];
  MathMLText out{buffer, 0, sizeof(buffer)};
  const bool one = WriteRealMathML(&out, value, MathMLNumberFormat{style, precision});
  if (unit != nullptr) *unit = one;
  return std::string(buffer, static_cast<size_t>(out.position));
}

// Fixes the format at 'g' with precision 4, so the cases vary the two parts and the term flag
// alone. As a term the text begins with its sign and has no mrow around it: -2 gives a minus
// operator followed by 2.
std::string WriteComplex(double re, double im, bool term) {
  char buffer[256];
  MathMLText out{buffer, 0, sizeof(buffer)};
  WriteComplexMathML(&out, re, im, term, MathMLNumberFormat{'g', 4});
  return std::string(buffer, static_cast<size_t>(out.position));
}

TEST(MathMLOutputTest, RealNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    char style;
    int32_t precision;
    const char* expect;
    // Expected return value of WriteRealMathML. It is true for 1 and -1 in format 'g', but false
    // for 1 in format 'f' with precision 2, where the digits are written as 1.00.
    bool unit;
  };
  // With 'g' and precision 4, a mantissa of one is dropped from a power of ten: 1e10 becomes 10 to
  // the 10 alone, while 2.5e-7 keeps 2.5 and a centred dot. A minus sign is an operator of its
  // own, for the number and for the exponent alike.
  const Case cases[] = {
      {3, 'f', 0, "<mn>3</mn>", false},
      {-2.5, 'g', 4, "<mrow><mo>-</mo><mn>2.5</mn></mrow>", false},
      {1, 'g', 4, "<mn>1</mn>", true},
      {-1, 'g', 4, "<mrow><mo>-</mo><mn>1</mn></mrow>", true},
      {1, 'f', 2, "<mn>1.00</mn>", false},
      {1e10, 'g', 4, "<msup><mn>10</mn><mn>10</mn></msup>", false},
      {-1e-7, 'g', 4,
       "<mrow><mo>-</mo><msup><mn>10</mn><mrow><mo>-</mo><mn>7</mn></mrow></msup></mrow>", false},
      {2.5e-7, 'g', 4,
       "<mrow><mn>2.5</mn><mo>&CenterDot;</mo><msup><mn>10</mn><mrow><mo>-</mo><mn>7</mn></mrow>"
       "</msup></mrow>",
       false},
      {-3e20, 'g', 4,
       "<mrow><mo>-</mo><mn>3</mn><mo>&CenterDot;</mo><msup><mn>10</mn><mn>20</mn></msup></mrow>",
       false},
      {1.5, 'e', 2, "<mn>1.50</mn>", false},  // a zero exponent is left out
      {inf, 'g', 4, "<mn>&#x221E;</mn>", false},
      {-inf, 'g', 4, "<mrow><mo>-</mo><mn>&#x221E;</mn></mrow>", false},
  };
  for (const Case& c : cases) {
    // Starts at the opposite of the expected value, so the check below passes only if WriteReal
    // really stored the writer's answer.
    bool unit = !c.unit;
    EXPECT_EQ(WriteReal(c.value, c.style, c.precision, &unit), c.expect) << c.value;
    EXPECT_EQ(unit, c.unit) << c.value;
  }
}

TEST(MathMLOutputTest, ComplexNumbersAloneAndAsTerms) {
  const char* i = "<mi>&ImaginaryI;</mi>";
  const std::string it = "<mo>&it;</mo>";
  struct Case {
    double re, im;
    bool term;
    std::string expect;
  };
  // The rows cover which parts are left out: a zero imaginary part, a zero real part beside an
  // imaginary one, and the coefficient 1 before i. Zero as a term gives empty text. The mrow
  // appears when a number standing alone needs more than one element, as in 2-3i.
  const Case cases[] = {
      {2, 0, false, "<mn>2</mn>"},
      {0, 0, true, ""},
      {-2, 0, true, "<mo>-</mo><mn>2</mn>"},
      {2, 0, true, "<mo>+</mo><mn>2</mn>"},
      {0, 1, false, i},
      {0, 1, true, std::string("<mo>+</mo>") + i},
      {0, -1, false, std::string("<mrow><mo>-</mo>") + i + "</mrow>"},
      {0, -1, true, std::string("<mo>-</mo>") + i},
      {0, 3, false, "<mrow><mn>3</mn>" + it + i + "</mrow>"},
      {0, -3, true, "<mo>-</mo><mn>3</mn>" + it + i},
      {2, -3, false, "<mrow><mn>2</mn><mo>-</mo><mn>3</mn>" + it + i + "</mrow>"},
      {2, 1, false, std::string("<mrow><mn>2</mn><mo>+</mo>") + i + "</mrow>"},
      {-2, 3, true, "<mo>-</mo><mn>2</mn><mo>+</mo><mn>3</mn>" + it + i},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteComplex(c.re, c.im, c.term), c.expect) << c.re << " " << c.im << " " << c.term;
  }
}

// Format 'f' drops to precision 0 when the values in both arrays are integers below a size limit:
// 9999999 still qualifies, 10000000 keeps the 4 asked for. One fraction in the second array, here
// 0.5, also keeps 4. Format 'g' returns its precision unchanged.
TEST(MathMLOutputTest, PrecisionOfFormatF) {
  const double integers[] = {1, -2, 9999999};
  const double large[] = {1, 10000000};
  const double fraction[] = {1, 0.5};
  EXPECT_EQ(MathMLPrecision('f', 4, integers, nullptr, 3), 0);
  EXPECT_EQ(MathMLPrecision('f', 4, large, nullptr, 2), 4);
  EXPECT_EQ(MathMLPrecision('f', 4, integers, fraction, 2), 4);
  EXPECT_EQ(MathMLPrecision('g', 4, integers, nullptr, 3), 4);
}

// Serves as both output callbacks of the session, so the two streams end up in one string in the
// order they were written.
void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

// Lays UTF-8 MathML out and draws it with a fixed-size measurer.
int RenderUtf8(const std::string& text) {
  struct Callbacks {
    static void* Allocate(size_t bytes, void*) { return std::malloc(bytes); }
    static void Free(void* block, void*) { std::free(block); }
    // Each unit of text counts 10 wide and reaches from -2 to 8, so three units measure 30. No
    // font is needed and the layout is the same on every machine.
    static void Measure(const void*, int32_t length, int32_t, uint8_t, uint8_t, MathBoxRect* box,
                        void*) {
      box->width = 10.0 * length;
      box->bottom = -2;
      box->top = 8;
    }
    // Drawing leaves no trace; the tests look at the return codes of layout and drawing, not at
    // the picture.
    static void Text(const void*, int32_t, int32_t, uint8_t, uint8_t, const uint8_t*, double,
                     double, void*) {}
    static void Lines(const double*, const double*, int32_t, int32_t, const uint8_t*, void*) {}
  };
  MathRenderer renderer;
  // The flag picks the text encoding: true here for UTF-8 bytes, false in the helper that lays out
  // UTF-16.
  InitMathRenderer(&renderer, true);
  SetMathDrawCallbacks(&renderer, Callbacks::Measure, Callbacks::Text, Callbacks::Lines, nullptr);
  SetMathMemoryCallbacks(&renderer, Callbacks::Allocate, Callbacks::Free, nullptr);
  MathBoxRect* root = nullptr;
  int rc = LayoutMathML(&renderer, text.data(), static_cast<int32_t>(text.size()), &root);
  // A layout that reports success but yields no root box counts as a failure, so callers can test
  // for 0 alone.
  if (rc == 0 && root == nullptr) rc = -1;
  if (rc == 0) rc = DrawMathML(&renderer);
  FreeMathRenderer(&renderer);
  return rc;
}

// A console session that evaluates one expression and returns its text.
class MathMLSession {
 public:
  explicit MathMLSession(size_t blockBytes, bool moving = false)
      : session_(blockBytes, Collect, Collect, &output_, false,
                 ConsoleMemory{.moveOnGrowth = moving}) {}
  // The text of a char-valued expression (with disp's line end removed);
  // empty when it failed.
  std::string Text(const std::string& expression) {
    // Collect appends, so text left from an earlier call would otherwise run into this one.
    output_.clear();
    const std::string command = "disp(" + expression + ")";
    // A failed run returns the empty string whatever was printed before the failure, so callers
    // must check for empty text before using it.
    if (session_.Run(command.data(), command.size()) != 0) return "";
    if (!output_.empty() && output_.back() == '\n') output_.pop_back();
    return output_;
  }
  int32_t growthCount() const { return session_.growthCount(); }

 private:
  // Declared before session_, which is given its address at construction: it is built first and
  // destroyed last.
  std::string output_;
  ConsoleSession session_;
};

TEST(MathMLOutputTest, EveryOutputLaysOutInTheRenderer) {
  MathMLSession session(size_t{16} << 20);
  const char* expressions[] = {
      "mathml(3, format='f')", "mathml(-2.5)", "mathml(2-3i)", "mathml(i)", "mathml(-i)",
      "mathml(-4i)", "mathml(-2+i)", "mathml(Inf)", "mathml(-Inf)", "mathml(NaN)",
      "mathml(1e10)", "mathml(-1e-7)", "mathml(2.5e-7)", "mathml(pi, format='e')",
      "mathml([])", "mathml(zeros(0, 3))", "mathml([1 2; 3 4])", "mathml([1 2i; -3+4i Inf])",
      "mathml(zeros(200, 3))", "mathml(magic(4), 3)", "mathmlpoly([1 -2 0 5])",
      "mathmlpoly([-1 0])", "mathmlpoly([0 0])", "mathmlpoly([])", "mathmlpoly(1)",
      "mathmlpoly([2 1 -1], 's')", "mathmlpoly([1i 0 2+3i 1-1i])", "mathmlpoly([1 0], 'a<b&c')",
      "mathmlpoly([1 0 0], '<mi>t</mi>')", "mathmlpoly([-1 -1 -1])", "mathmlpoly([1e-9 1e9 0])",
      "latex2mathml('$1$')", "latex2mathml('$x+1$')", "latex2mathml('$x^2$')",
      "latex2mathml('$x_i^2 < y$')", "latex2mathml('$$\\\\sum_{k=1}^{n} k^2 \\\\leq n^3$$')",
      "latex2mathml('${a+b}^{c_d}$')", "latex2mathml('$\\\\alpha\\\\beta\\\\Gamma$')",
      "latex2mathml('$f(x) = y$')", "latex2mathml('$\\\\{1, 2\\\\} \\\\ni 1$')",
      "latex2mathml('$^2$')", "latex2mathml('$x^{}$')", "latex2mathml('$ $')",
  };
  for (const char* e : expressions) {
    const std::string text = session.Text(e);
    // Stops the test here because empty text means the evaluation failed, and there would be
    // nothing to lay out.
    ASSERT_FALSE(text.empty()) << e;
    EXPECT_EQ(RenderUtf8(text), 0) << e << " -> " << text;
    // Without the math wrapper, inside one.
    if (std::string(e).rfind("latex", 0) != 0) {
      // Puts the extra argument before the closing parenthesis: mathml(-2.5) becomes mathml(-2.5,
      // false). This relies on each expression ending in that parenthesis.
      std::string bare(e);
      bare.insert(bare.size() - 1, ", false");
      const std::string inner = session.Text(bare);
      EXPECT_EQ(RenderUtf8("<math>" + inner + "</math>"), 0) << bare << " -> " << inner;
    }
  }
}

// A text larger than the free stack space was cut off and reported as a
// success; now the host grows the stack and the built-in runs again.
TEST(MathMLOutputTest, CutOffOutputIsNotSuccess) {
  // The large session supplies the reference text. The small one starts at the minimum block size
  // with moving growth, so the same expressions must go through the growth path.
  MathMLSession large(size_t{64} << 20);
  MathMLSession small(kMinEngineBlockSize, true);
  const char* expressions[] = {
      "mathml(magic(40))",
      "mathml(magic(40) / 7, format='f', nprec=2)",
      "mathml(nprec=3, magic(40) / 7, false, format='e')",
      "mathmlpoly(1:800, format='e', nprec=1)",
      "mathmlpoly(1:800, 'variable')",
      "latex2mathml(['$' repmat('x^2+', 1, 400) '1$'])",
  };
  for (const char* e : expressions) {
    const std::string expect = large.Text(e);
    // Rules out two empty results comparing equal, and makes sure the text is long enough to put
    // the small stack under pressure.
    ASSERT_GT(expect.size(), size_t{10000}) << e;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of more than 10000
    // bytes each.
    EXPECT_TRUE(small.Text(e) == expect) << e;
    EXPECT_EQ(RenderUtf8(expect), 0) << e;
  }
  // Without at least one growth the comparisons above would have passed without testing what they
  // are for.
  EXPECT_GT(small.growthCount(), 0);
}

}  // namespace
}  // namespace qel::test
