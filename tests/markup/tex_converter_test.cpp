// The TeX-to-MathML converter: formulas and their MathML, the error codes,
// the symbol macros, the arena, input in pieces, and every result laid out
// by the MathML renderer.
#include "markup/tex_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "markup/math_renderer.h"
#include "markup/tex_symbols.h"

namespace qel::test {
namespace {

// State behind ReadSource: the whole text and how far it has been read. A small chunk makes the
// converter fetch its input in many calls, which splits tokens across them.
struct Source {
  std::u16string units;
  size_t position = 0;
  int32_t chunk = 1 << 20;  // most units given per call
};

// Gives the smallest of the units left, the room offered and the chunk, and -1 once the text is
// used up. Five units with a chunk of 3 and enough room come as 3, then 2, then -1.
int32_t ReadSource(uint16_t* destination, int32_t room, void* data) {
  auto* s = static_cast<Source*>(data);
  if (s->position >= s->units.size()) return -1;
  int32_t n = static_cast<int32_t>(s->units.size() - s->position);
  if (n > room) n = room;
  if (n > s->chunk) n = s->chunk;
  std::memcpy(destination, s->units.data() + s->position, static_cast<size_t>(n) * 2);
  s->position += static_cast<size_t>(n);
  return n;
}

// The message comes with a length, so nothing here depends on a terminator, and repeated calls add
// up in one string.
void CollectShown(const char* message, int32_t length, void* data) {
  static_cast<std::string*>(data)->append(message, static_cast<size_t>(length));
}

// Turns each byte into one unit without decoding UTF-8, so it suits ASCII sources. Going through
// unsigned char keeps a byte above 127 from being sign-extended into a wrong unit.
std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (unsigned char ch : text) out.push_back(ch);
  return out;
}

// The three codes start at -1, which marks a step that was not reached: when initialisation fails,
// convert and result keep that value.
struct TexResult {
  int init = -1;
  int convert = -1;
  int result = -1;       // of GetTexMathMLUtf16
  std::u16string mathml;  // UTF-16 result
  std::string utf8;       // the same through GetTexMathMLUtf8
  std::string shown;      // what \show wrote
  std::string failure;    // DescribeTexFailure of a failed conversion
};

// Converts UTF-16 text with an arena of `arenaBytes` over a block of 64-bit
// words.
TexResult ConvertTexUnits(const std::u16string& source, size_t arenaBytes = size_t{1} << 20,
                          int32_t chunk = 1 << 20) {
  // The extra word makes up for the division rounding down: 2000 bytes give 251 words, or 2008
  // bytes. Words of 64 bits also give the block the alignment the arena tests expect.
  std::vector<uint64_t> block(arenaBytes / 8 + 1);
  TexResult r;
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block.data(), static_cast<int32_t>(arenaBytes));
  // Initialisation must come after the memory block is set and before any input waits, since input
  // already in the buffer makes it fail with kTexInitError.
  r.init = InitTexConverter(&converter);
  if (r.init != kTexOk) return r;
  Source input{source, 0, chunk};
  SetTexInputCallback(&converter, ReadSource, &input);
  SetTexErrorCallback(&converter, CollectShown, &r.shown);
  r.convert = ConvertTexToMathML(&converter);
  if (r.convert != kTexOk) {
    // The buffer has the fixed size the description is written for. The returned length leaves out
    // the terminator, which the check on text[n] confirms.
    char text[kTexFailureTextBytes];
    const int32_t n = DescribeTexFailure(&converter, r.convert, text);
    EXPECT_EQ(text[n], '\0');
    r.failure.assign(text, static_cast<size_t>(n));
  }
  const uint16_t* units = nullptr;
  int32_t length = 0;
  // Asked for even when the conversion failed, because the tests also check that an incomplete
  // formula gives no result.
  r.result = GetTexMathMLUtf16(&converter, &units, &length);
  if (r.result == kTexOk) {
    // Copied into the result because units points to memory of the converter, whose block ends
    // with this function.
    r.mathml.assign(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
    char* bytes = nullptr;
    int32_t count = 0;
    // This text is terminated, but count does not include the terminator, so bytes[count] may be
    // read.
    EXPECT_EQ(GetTexMathMLUtf8(&converter, &bytes, &count), kTexOk);
    r.utf8.assign(bytes, static_cast<size_t>(count));
    EXPECT_EQ(bytes[count], '\0');
  }
  return r;
}

// The same for text of one unit a byte.
TexResult ConvertTex(const std::string& text, size_t arenaBytes = size_t{1} << 20,
                     int32_t chunk = 1 << 20) {
  return ConvertTexUnits(Widen(text), arenaBytes, chunk);
}

// Lays the UTF-16 MathML out and draws it with a fixed-size measurer.
int RenderUtf16(const std::u16string& text) {
  struct Memory {
    static void* Allocate(size_t bytes, void*) { return std::malloc(bytes); }
    static void Free(void* block, void*) { std::free(block); }
    static void Measure(const void*, int32_t length, int32_t, uint8_t, uint8_t, MathBoxRect* box,
                        void*) {
      // The same fixed measure as for UTF-8, but length now counts UTF-16 units, so the box sizes
      // stay predictable without a font.
      box->width = 10.0 * length;
      box->bottom = -2;
      box->top = 8;
    }
    static void Text(const void*, int32_t, int32_t, uint8_t, uint8_t, const uint8_t*, double,
                     double, void*) {}
    static void Lines(const double*, const double*, int32_t, int32_t, const uint8_t*, void*) {}
  };
  MathRenderer renderer;
  // False selects UTF-16 input, to match the char16_t text and the length in units handed to
  // LayoutMathML.
  InitMathRenderer(&renderer, false);
  SetMathDrawCallbacks(&renderer, Memory::Measure, Memory::Text, Memory::Lines, nullptr);
  SetMathMemoryCallbacks(&renderer, Memory::Allocate, Memory::Free, nullptr);
  MathBoxRect* root = nullptr;
  int rc = LayoutMathML(&renderer, text.data(), static_cast<int32_t>(text.size()), &root);
  // Treats a missing root box as an error, and the line after it draws only a layout that
  // succeeded.
  if (rc == 0 && root == nullptr) rc = -1;
  if (rc == 0) rc = DrawMathML(&renderer);
  FreeMathRenderer(&renderer);
  return rc;
}

// Keeps ASCII and puts a question mark for every other unit, so that results can be compared with
// plain literals. A surrogate pair would give two question marks.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) out += u < 128 ? static_cast<char>(u) : '?';
  return out;
}

// Compares the UTF-8 result with the table, then hands the UTF-16 result of the same conversion to
// the renderer, so both forms of the output are used.
TEST(TexConverterTest, FormulasBecomeMathML) {
  struct Case {
    const char* source;
    const char* expect;  // UTF-8
  };
  // The \char rows name one code in four ways: octal 61, hex 31, the character 1 after a
  // backquote, and decimal 49. In ^^5e^41 the first three signs become ^ (hex 5e), which joins the
  // following ^41 to read as ^^41, the letter A. In msubsup the subscript comes before the
  // superscript, whichever the source gives first.
  const Case cases[] = {
      {"$1$", "<math><mn>1</mn></math>"},
      {"$\\infty$", "<math><mi>\u221E</mi></math>"},
      {"$\\char'61$", "<math><mn>1</mn></math>"},
      {"$\\char\"31$", "<math><mn>1</mn></math>"},
      {"$\\char`1$", "<math><mn>1</mn></math>"},
      {"$\\char49$", "<math><mn>1</mn></math>"},
      {"$\\char`\\%$", "<math><mi>%</mi></math>"},
      {"$^^41$", "<math><mi>A</mi></math>"},
      {"$^^5e^41$", "<math><mi>A</mi></math>"},  // the result is read again
      {"$x+1$", "<math><mi>x</mi><mo>+</mo><mn>1</mn></math>"},
      {"$x^2$", "<math><msup><mi>x</mi><mn>2</mn></msup></math>"},
      {"$x_i$", "<math><msub><mi>x</mi><mi>i</mi></msub></math>"},
      {"$x_i^2$", "<math><msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup></math>"},
      {"$x^2_i$", "<math><msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup></math>"},
      {"$x^{n+1}$",
       "<math><msup><mi>x</mi><mrow><mi>n</mi><mo>+</mo><mn>1</mn></mrow></msup></math>"},
      {"$x ^ {2}$", "<math><msup><mi>x</mi><mn>2</mn></msup></math>"},
      {"$x^\\alpha$", "<math><msup><mi>x</mi><mi>\u03B1</mi></msup></math>"},
      {"$e^{x^2}$", "<math><msup><mi>e</mi><msup><mi>x</mi><mn>2</mn></msup></msup></math>"},
      {"$x^\\char'62y$", "<math><msup><mi>x</mi><mn>2</mn></msup><mi>y</mi></math>"},
      {"${x+1}^2$",
       "<math><msup><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow><mn>2</mn></msup></math>"},
      {"$x^{}$", "<math><msup><mi>x</mi><mrow></mrow></msup></math>"},
      {"$^2$", "<math><msup><mrow></mrow><mn>2</mn></msup></math>"},
      // Scripts on scripts: each wraps the whole element before it.
      {"$x^a^b$", "<math><msup><msup><mi>x</mi><mi>a</mi></msup><mi>b</mi></msup></math>"},
      {"$x^a_b^c$",
       "<math><msup><msubsup><mi>x</mi><mi>b</mi><mi>a</mi></msubsup><mi>c</mi></msup></math>"},
      {"$x_1_2y$", "<math><msub><msub><mi>x</mi><mn>1</mn></msub><mn>2</mn></msub><mi>y</mi></math>"},
      {"${x^a}^b_c$",
       "<math><msubsup><msup><mi>x</mi><mi>a</mi></msup><mi>c</mi><mi>b</mi></msubsup></math>"},
      {"$x^{a^b}_{c_d}$",
       "<math><msubsup><mi>x</mi><msub><mi>c</mi><mi>d</mi></msub><msup><mi>a</mi><mi>b</mi>"
       "</msup></msubsup></math>"},
      {"$a<b>c\\&$", nullptr},  // & is an alignment tab: see the error table
      {"$a<b>c$", "<math><mi>a</mi><mo>&lt;</mo><mi>b</mi><mo>&gt;</mo><mi>c</mi></math>"},
      {"$3.14x$", "<math><mn>3.14</mn><mi>x</mi></math>"},
      {"$.5$", "<math><mi>.</mi><mn>5</mn></math>"},
      {"$\\alpha1$", "<math><mi>\u03B1</mi><mn>1</mn></math>"},
      {"$\\Gamma(x)$", "<math><mi>\u0393</mi><mo>(</mo><mi>x</mi><mo>)</mo></math>"},
      {"$a\\leq b$", "<math><mi>a</mi><mo>\u2264</mo><mi>b</mi></math>"},
      {"$\\{x\\}$", "<math><mo>{</mo><mi>x</mi><mo>}</mo></math>"},
      {"$$\\sum_{i=1}^n i$$",
       "<math display=\"block\"><msubsup><mo>\u2211</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn>"
       "</mrow><mi>n</mi></msubsup><mi>i</mi></math>"},
      {"$ $", "<math><mrow></mrow></math>"},
      {"$1\n$", "<math><mn>1</mn></math>"},
      {"% a comment\n\n$1$", "<math><mn>1</mn></math>"},
      {"$1$\\end whatever follows", "<math><mn>1</mn></math>"},
      {"$\\MATHML 1$", "<math><mn>1</mn></math>"},
      {"$$1$$\n", "<math display=\"block\"><mn>1</mn></math>"},
      // Macros.
      {"$\\def\\f#1#2{#2#1}\\f ab$", "<math><mi>b</mi><mi>a</mi></math>"},
      {"$\\def\\f#1#2{#2#1}\\f{xy} {z}$",
       "<math><mi>z</mi><mi>x</mi><mi>y</mi></math>"},
      {"$\\def\\f#1.{[#1]}\\f ab.$", "<math><mo>[</mo><mi>a</mi><mi>b</mi><mo>]</mo></math>"},
      {"$\\def\\f#1.{#1}\\f{a.b}.$", "<math><mi>a</mi><mi>.</mi><mi>b</mi></math>"},
      {"$\\def\\f#1;#2.{#2#1}\\f a;b.$", "<math><mi>b</mi><mi>a</mi></math>"},
      {"$\\def\\f(#1){#1}\\f(x)$", "<math><mi>x</mi></math>"},
      {"$\\def\\a{x}\\def\\a{y}\\a$", "<math><mi>y</mi></math>"},
      {"$\\global\\long\\def\\a{x}\\a$", "<math><mi>x</mi></math>"},
      {"$\\gdef\\a{{y}}\\a^2$", "<math><msup><mi>y</mi><mn>2</mn></msup></math>"},
      {"\\def~{x}$~$", "<math><mi>x</mi></math>"},
      {"$\\def\\infty{0}\\infty$", "<math><mn>0</mn></math>"},  // local before global
      {"$\\||$", "<math><mi>\u01C1</mi></math>"},
  };
  for (const Case& c : cases) {
    // A null expectation marks a formula that has no MathML to compare; the row stays as a pointer
    // to the error table.
    if (c.expect == nullptr) continue;
    const TexResult r = ConvertTex(c.source);
    ASSERT_EQ(r.init, kTexOk);
    EXPECT_EQ(r.convert, kTexOk) << c.source;
    ASSERT_EQ(r.result, kTexOk) << c.source;
    EXPECT_EQ(r.utf8, c.expect) << c.source;
    EXPECT_EQ(RenderUtf16(r.mathml), 0) << c.source << " -> " << r.utf8;
  }
}

// A character beyond U+FFFF (its surrogate pair in the text) became two
// characters, each written as U+FFFD: an emoji in a formula was lost. It
// is one character token, written as its pair, in every place a character
// goes.
TEST(TexConverterTest, CharactersBeyondFFFFWereTwoReplacementCharacters) {
  // The message column has two meanings: the text from \show when mathml is set, and the failure
  // description when it is null.
  const struct {
    std::u16string source;
    const char* mathml;   // UTF-8, or null for a failure
    const char* message;  // what \show wrote, or the failure
  } cases[] = {
      {u"$\U0001F600 + x$", "<math><mi>\U0001F600</mi><mo>+</mo><mi>x</mi></math>", ""},
      {u"$x^\U0001F600_\U0001D465$",
       "<math><msubsup><mi>x</mi><mi>\U0001D465</mi><mi>\U0001F600</mi></msubsup></math>", ""},
      {u"$\\char\"1F600$", "<math><mi>\U0001F600</mi></math>", ""},
      {u"$\\def\\f#1{#1#1}\\f\U0001F600$",
       "<math><mi>\U0001F600</mi><mi>\U0001F600</mi></math>", ""},
      {u"\\show\U0001F600$1$", "<math><mn>1</mn></math>", "the character \U0001F600\n"},
      {u"$\\\U0001F600$", nullptr, "Undefined TeX command \\\U0001F600 at character 2"},
      // A lone half stays one replaced character.
      {u"$\xD83D x$", "<math><mi>\uFFFD</mi><mi>x</mi></math>", ""},
  };
  for (const auto& c : cases) {
    // With a chunk of 1 the two halves of a pair such as D83D DE00 arrive in separate calls, so
    // the converter has to hold the first half until the second comes.
    for (int32_t chunk : {1 << 20, 1}) {
      const TexResult r = ConvertTexUnits(c.source, size_t{1} << 20, chunk);
      // A failing row has no MathML or \show text to check, so the loop goes on after comparing
      // the description.
      if (c.mathml == nullptr) {
        EXPECT_EQ(r.failure, c.message);
        continue;
      }
      EXPECT_EQ(r.convert, kTexOk) << r.failure;
      EXPECT_EQ(r.utf8, c.mathml);
      EXPECT_EQ(r.shown, c.message);
      EXPECT_EQ(RenderUtf16(r.mathml), 0) << r.utf8;
    }
  }
}

// Each script copied the whole element before it, so that x^x^x... of n
// scripts took time in n squared (100,000 scripts over half a minute). The
// base now stays where it stands and the opening tags are written once.
TEST(TexConverterTest, ChainedScriptsDoNotCopyTheirBase) {
  // Large enough for work that grows with the square of the count to stand out. Each script adds
  // 23 characters of output, 6 to open, 10 for its x and 7 to close, or 2.3 million in all.
  constexpr int32_t kScripts = 100000;
  std::string source = "$x";
  std::string expect = "<math>";
  for (int32_t k = 0; k < kScripts; ++k) {
    source += "^x";
    // All the opening tags gather in front of the base, because every script wraps all that
    // precedes it. For x^x^x the text is two opening msup tags, the base, then each script
    // followed by one closing tag.
    expect += "<msup>";
  }
  source += "$";
  expect += "<mi>x</mi>";
  for (int32_t k = 0; k < kScripts; ++k) expect += "<mi>x</mi></msup>";
  expect += "</math>";
  const TexResult r = ConvertTex(source, size_t{64} << 20);
  ASSERT_EQ(r.init, kTexOk);
  ASSERT_EQ(r.convert, kTexOk);
  ASSERT_EQ(r.result, kTexOk);
  // Compared as a whole inside EXPECT_TRUE, as a failure would otherwise print millions of
  // characters.
  EXPECT_TRUE(r.utf8 == expect);
}

TEST(TexConverterTest, ErrorsHaveTheirCodes) {
  struct Case {
    std::string source;
    int code;
  };
  // Each row breaks one rule. Octal 4200000 and hex 110000 are both 1114112, one past the last
  // valid character code. Parameter numbers must run from #1 without gaps, so #2 first, #3 after
  // #1, or #2 in the body of a macro without parameters is refused. The two macros that expand to
  // themselves without end stop with kTexOtherError.
  const Case cases[] = {
      {std::string(41, '{'), kTexNestingOverflow},
      {"$" + std::string(39, '{') + "$", kTexNestingOverflow},  // with the mode groups
      {"}", kTexUnexpectedEndGroup},
      {"$}$", kTexUnexpectedEndGroup},
      {"{", kTexMissingEndGroup},
      {"$x^", kTexMissingEndGroup},
      {"$1", kTexMissingEndGroup},
      {"$\\foo$", kTexUndefined},
      {"$~$", kTexUndefined},
      {"$\\\n$", kTexUndefined},  // the empty control sequence
      {"a", kTexApplicationError},
      {"a$1$", kTexApplicationError},
      {"$1$ ", kTexApplicationError},
      {"$1$\n", kTexApplicationError},
      {"$1$$2$", kTexApplicationError},
      {"$x&y$", kTexNotImplemented},
      {"$a<b>c\\&$", kTexUndefined},
      {"$#$", kTexUnexpectedParameter},
      {"^2", kTexInvalidOutsideMath},
      {"$x^$", kTexUnexpectedMath},
      {"${$}", kTexUnexpectedMath},
      {"$$x^$$", kTexUnexpectedDisplay},
      {"$\\char`\\ab$", kTexImproperAlphabetic},
      {"$\\def\\a#2{x}\\a$", kTexInvalidParameterText},
      {"$\\def\\a#1#3{x}\\a yz$", kTexInvalidParameterText},
      {"$\\def\\a{#2}\\a$", kTexInvalidParameterText},
      {"$\\def x{y}$", kTexInvalidParameterText},
      {"$\\def\\a.{x}\\a,$", kTexMacroMismatch},
      {"$\\def\\a#1.{x}\\a y$", kTexMacroMismatch},
      {"$\\def\\a#1{x}\\a}$", kTexMacroMismatch},
      {"$\\def\\a{x$", kTexMissingEndGroup},
      {"$\\global x$", kTexInvalidPrefix},
      {"$\\long\\char'61$", kTexInvalidPrefix},
      {"$\\char x$", kTexInvalidNumber},
      {"$\\char'9$", kTexInvalidNumber},
      // A code is a character's, up to U+10FFFF (16 bits before characters
      // beyond U+FFFF were whole).
      {"$\\char'4200000$", kTexInvalidNumber},
      {"$\\char\"110000$", kTexInvalidNumber},
      {"$\\char99999999999999999999$", kTexInvalidNumber},
      {"$\\def\\a{\\a}\\a$", kTexOtherError},
      {"$\\def\\a{\\b}\\def\\b{\\a}\\a$", kTexOtherError},
      // An invalid character was reported as an internal error.
      {"$\x7f$", kTexInvalidCharacter},
      {"$^^7f$", kTexInvalidCharacter},
      {"$x^^?$", kTexInvalidCharacter},
  };
  // Checks the code of the conversion alone; the wording of the descriptions has its own test.
  for (const Case& c : cases) {
    const TexResult r = ConvertTex(c.source);
    ASSERT_EQ(r.init, kTexOk);
    EXPECT_EQ(r.convert, c.code) << c.source;
  }
}

// A command outside the symbol table failed with "Undefined" alone, and the
// user could not tell which command of the formula it was. The description
// names it and its place (characters from 1), also when the input comes in
// pieces; failures at the end say what is missing.
TEST(TexConverterTest, FailuresNameTheirCommandAndPlace) {
  // Places count from 1 with the opening $ as the first character: in $x + \sqrt{y}$ the backslash
  // is the sixth. For a command the place is that of its backslash, not of the end of its name. A
  // very long name is cut and ends in three dots.
  const struct {
    const char* text;
    int code;
    const char* failure;
  } cases[] = {
      {"$\\frac{1}{2}$", kTexUndefined, "Undefined TeX command \\frac at character 2"},
      {"$x + \\sqrt{y}$", kTexUndefined, "Undefined TeX command \\sqrt at character 6"},
      {"$\\left( x \\right)$", kTexUndefined, "Undefined TeX command \\left at character 2"},
      {"$a^{\\mathrm{d}}$", kTexUndefined, "Undefined TeX command \\mathrm at character 5"},
      {"$\\alpha \\sin x$", kTexUndefined, "Undefined TeX command \\sin at character 9"},
      {"$\\; x$", kTexUndefined, "Undefined TeX command \\; at character 2"},
      {"$~$", kTexUndefined, "Undefined TeX command ~ at character 2"},
      {"$\\averyveryveryveryveryverylongcommandname$", kTexUndefined,
       "Undefined TeX command \\averyveryveryveryveryverylongcom... at character 2"},
      {"$x}$", kTexUnexpectedEndGroup, "Unexpected end group character at character 3"},
      {"$x^{2$", kTexUnexpectedMath, "Unexpected math token at character 6"},
      {"$x", kTexMissingEndGroup, "Missing closing $ at the end of the text"},
      {"$$x", kTexMissingEndGroup, "Missing closing $$ at the end of the text"},
      {"{$x$", kTexMissingEndGroup, "Missing closing } at the end of the text"},
      {"y = $x$", kTexApplicationError, "Text outside the formula at character 1"},
      {"$a & b$", kTexNotImplemented, "Not implemented at character 4"},
  };
  for (const auto& c : cases) {
    // In pieces of 3, \sqrt begins as the last unit of the second piece and runs on into the next.
    // Its place must still be 6, counted over the whole input and not within a piece.
    for (int32_t chunk : {1 << 20, 3}) {
      const TexResult r = ConvertTex(c.text, size_t{1} << 20, chunk);
      EXPECT_EQ(r.convert, c.code) << c.text;
      EXPECT_EQ(r.failure, c.failure) << c.text << " in pieces of " << chunk;
    }
  }
}

TEST(TexConverterTest, ResultIsCompleteOnlyAfterOneWholeFormula) {
  // Text without any formula, whether empty or made of line ends, leaves nothing that
  // GetTexMathMLUtf16 could return.
  EXPECT_EQ(ConvertTex("").result, kTexOtherError);
  EXPECT_EQ(ConvertTex("\n\n").result, kTexOtherError);
  // Here \end comes while the formula is still open, so the conversion reports the missing end and
  // the part already written is not given out.
  const TexResult stopped = ConvertTex("$x\\end");
  EXPECT_EQ(stopped.convert, kTexMissingEndGroup);
  EXPECT_EQ(stopped.result, kTexOtherError);
  // x^2 was incomplete before scripts were written; now it is whole.
  const TexResult script = ConvertTex("$x^2$");
  EXPECT_EQ(script.convert, kTexOk);
  EXPECT_EQ(script.result, kTexOk);
}

// Builds one formula for each named symbol and works out the expected element from the symbol
// table itself, so an added symbol is tested without a new row here.
TEST(TexConverterTest, EverySymbolMacroWritesItsCharacter) {
  for (const TexSymbol& s : kTexSymbols) {
    // Entries without a name cannot be written as a command, so there is no formula to build for
    // them.
    if (s.name == nullptr) continue;
    const std::string source = std::string("$\\") + s.name + "$";
    const TexResult r = ConvertTex(source);
    ASSERT_EQ(r.convert, kTexOk) << source;
    ASSERT_EQ(r.result, kTexOk) << source;
    // A character listed twice takes its first entry's class.
    const int32_t mathClass = TexMathClassOf(s.code);
    // Ordinary symbols and variables are identifiers and go into mi; every other class is treated
    // as an operator and goes into mo.
    const bool identifier = mathClass == kTexOrdinary || mathClass == kTexVariable;
    std::u16string expect = u"<math>";
    expect += identifier ? u"<mi>" : u"<mo>";
    // The expected text holds one UTF-16 unit for the symbol, so this comparison fits codes up to
    // U+FFFF. A symbol beyond that would need its surrogate pair here.
    expect += static_cast<char16_t>(s.code);
    expect += identifier ? u"</mi>" : u"</mo>";
    expect += u"</math>";
    EXPECT_EQ(r.mathml, expect) << source;
    EXPECT_EQ(RenderUtf16(r.mathml), 0) << source;
  }
}

TEST(TexConverterTest, ShowAndMeaningDescribeTokens) {
  struct Case {
    const char* source;
    const char* shown;
  };
  // \show takes the next token without carrying it out: the brace in \show{ opens no group and the
  // $ starts no formula, so both end without an error. Octal 01661 in the text for \alpha is 945,
  // or U+03B1.
  const Case cases[] = {
      {"\\show\\alpha", "\\alpha= macro: ->{\\char '01661}\n"},
      {"\\show\\def", "\\def= primitive command def\n"},
      {"\\show\\foo", "\\foo= undefined\n"},
      {"\\show a", "the letter a\n"},
      {"\\show 1", "the character 1\n"},
      {"\\show{", "begin-group character\n"},
      {"\\show$", "math shift character\n"},
      {"\\def\\f#1.{x#1}\\show\\f", "\\f= macro: #1.->x#1\n"},
  };
  // These sources contain no formula, so the conversion code and the shown text are checked, but
  // not the MathML.
  for (const Case& c : cases) {
    const TexResult r = ConvertTex(c.source);
    EXPECT_EQ(r.convert, kTexOk) << c.source;
    EXPECT_EQ(r.shown, c.shown) << c.source;
  }
  // \meaning puts the text in front of the input: here as math characters.
  const TexResult r = ConvertTex("$\\meaning a$");
  EXPECT_EQ(r.convert, kTexOk);
  // The inserted text is "the letter a". Math mode drops its two spaces, which leaves ten letters,
  // each an identifier of its own.
  EXPECT_EQ(Narrow(r.mathml),
            "<math><mi>t</mi><mi>h</mi><mi>e</mi><mi>l</mi><mi>e</mi><mi>t</mi><mi>t</mi><mi>e</mi>"
            "<mi>r</mi><mi>a</mi></math>");
}

TEST(TexConverterTest, InputInPiecesGivesTheSameResult) {
  // Chosen so that pieces of 1 to 3 units cut through the things that need more than one unit to
  // recognise: ^^ codes, command names, a macro's delimiter and the \r\n line end.
  const char* sources[] = {"$^^41+\\alpha_{10}^{2}$", "$\\def\\f#1.{#1}\\f ^^61bc.$",
                           "%c\r\n$\\infty\r\n$"};
  for (const char* source : sources) {
    // The default chunk is larger than any of these sources, so this run reads the text in one
    // call and gives the reference.
    const TexResult whole = ConvertTex(source);
    ASSERT_EQ(whole.result, kTexOk) << source;
    for (int32_t chunk : {1, 2, 3}) {
      const TexResult pieces = ConvertTex(source, size_t{1} << 20, chunk);
      EXPECT_EQ(pieces.mathml, whole.mathml) << source << " in pieces of " << chunk;
    }
  }
}

TEST(TexConverterTest, ManyNamesStayFast) {
  // Every definition interns a new name: 20000 of them.
  std::string source;
  for (int k = 0; k < 20000; ++k) {
    std::string name;
    // Writes k in base 26 with the lowest digit first, always as four letters: 0 is aaaa and 26 is
    // abaa. Four letters can hold 456976 values, so the 20000 names are all different.
    for (int v = k; name.size() < 4; v /= 26) name += static_cast<char>('a' + v % 26);
    source += "\\def\\n" + name + "{" + std::to_string(k % 10) + "}";
  }
  // zaba is 25 + 1 * 676 = 701 and baaa is 1. Both macros therefore hold the digit 1, and the two
  // digits join into one number, 11.
  source += "$\\nzaba\\nbaaa$";
  const TexResult r = ConvertTex(source, size_t{16} << 20);
  ASSERT_EQ(r.convert, kTexOk);
  EXPECT_EQ(r.utf8, "<math><mn>11</mn></math>");
}

TEST(TexConverterTest, LongInputAndNamesGrowTheBuffers) {
  std::string source = "$";
  // The 300-letter name is read twice, once in the definition and once in the call, and both must
  // lead to the same macro for z to appear.
  std::string longName(300, 'q');
  source += "\\def\\" + longName + "{z}";
  for (int k = 0; k < 2000; ++k) source += "x+";
  source += "\\" + longName + "$";
  const TexResult r = ConvertTex(source);
  ASSERT_EQ(r.convert, kTexOk);
  ASSERT_EQ(r.result, kTexOk);
  // Counts 6 for the opening math tag, 2000 times 20 for an x and a plus of 10 units each, 10 for
  // the z and 7 for the closing tag: 40023 units.
  EXPECT_EQ(r.mathml.size(), size_t{6 + 2000 * 20 + 10 + 7});
  EXPECT_EQ(RenderUtf16(r.mathml), 0);
}

TEST(TexConverterTest, SmallArenasFailWithOutOfMemory) {
  // These three arenas are too small even for initialisation, so the formula is not read at all.
  EXPECT_EQ(ConvertTex("$1$", 16).init, kTexOutOfMemory);
  EXPECT_EQ(ConvertTex("$1$", 3).init, kTexOutOfMemory);
  EXPECT_EQ(ConvertTex("$1$", 2000).init, kTexOutOfMemory);
  // A macro that grows the waiting list without end runs out of memory or
  // into the expansion limit, whichever comes first.
  const TexResult r = ConvertTex("$\\def\\a{xx\\a}\\a$", size_t{1} << 18);
  // Either limit is a proper end. What matters is that the expansion stops with a code, and the
  // outcome may change with the size of the arena.
  EXPECT_TRUE(r.convert == kTexOutOfMemory || r.convert == kTexOtherError) << r.convert;
}

TEST(TexConverterTest, AbortStopsARunawayExpansion) {
  // This is 1 MiB. The converter is set up by hand instead of through ConvertTexUnits because the
  // test needs the abort callback and the converter's own counters afterwards.
  std::vector<uint64_t> block(size_t{1} << 17);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block.data(), static_cast<int32_t>(block.size() * 8));
  ASSERT_EQ(InitTexConverter(&converter), kTexOk);
  Source source{Widen("$\\def\\a{\\a}\\a$")};
  SetTexInputCallback(&converter, ReadSource, &source);
  int polls = 0;
  // Counts its calls through the data pointer and asks to stop at the third. The lambda captures
  // nothing, so it converts to a plain function pointer.
  SetTexAbortCallback(&converter, [](void* data) { return ++*static_cast<int*>(data) == 3; },
                      &polls);
  EXPECT_EQ(ConvertTexToMathML(&converter), kTexOtherError);
  // Reaching the expansion limit gives the same kTexOtherError, so the aborted flag is what shows
  // that the callback ended the run.
  EXPECT_EQ(converter.aborted, 1);
  EXPECT_EQ(polls, 3);
  // The callback is polled once every kTexAbortPollInterval steps, so a stop at the third poll
  // must leave exactly three intervals counted.
  EXPECT_EQ(converter.steps, 3 * kTexAbortPollInterval);
}

TEST(TexConverterTest, FreeGivesTheWholeArenaBack) {
  std::vector<uint64_t> block(size_t{1} << 16);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block.data(), static_cast<int32_t>(block.size() * 8));
  ASSERT_EQ(InitTexConverter(&converter), kTexOk);
  Source source{Widen("$x^2$")};
  SetTexInputCallback(&converter, ReadSource, &source);
  ASSERT_EQ(ConvertTexToMathML(&converter), kTexOk);
  char* utf8 = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetTexMathMLUtf8(&converter, &utf8, &length), kTexOk);
  void* text = utf8;
  // Size 0 gives a block back. The UTF-8 text is released separately, before the converter is
  // freed, so that it cannot still occupy the arena in the check below.
  ASSERT_EQ(converter.allocate(&text, 0, converter.allocateData), kTexOk);
  FreeTexConverter(&converter);
  const auto* arena = static_cast<const int32_t*>(converter.allocateData);
  // The first word holds the arena's size in 32-bit words and the second heads the first run,
  // negative when the run is free. With 127 words the header must be -125: one free run over
  // everything but the two words of bookkeeping. A block still held, or runs left unjoined, would
  // give another number.
  EXPECT_EQ(arena[1], -(arena[0] - 2));
}

TEST(TexArenaTest, AllocatesFirstFitAlignedAndKeepsContents) {
  std::vector<uint64_t> block(64);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block.data(), 64 * 8);
  void* arena = converter.allocateData;
  auto* words = static_cast<int32_t*>(arena);
  EXPECT_EQ(words[0] % 2, 1);  // an odd number of words keeps blocks aligned
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  // One function does all the work: a null pointer gets a new block, a pointer in use is resized,
  // and size 0 frees the block and sets the pointer to null.
  ASSERT_EQ(TexArenaAllocate(&a, 10, arena), kTexOk);
  ASSERT_EQ(TexArenaAllocate(&b, 24, arena), kTexOk);
  ASSERT_EQ(TexArenaAllocate(&c, 1, arena), kTexOk);
  // The sizes 10, 24 and 1 are not all multiples of 8, so this shows that each block is aligned
  // whatever the size of the one before it.
  for (void* p : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  std::memcpy(a, "0123456789", 10);
  // Freed b is taken again by a block that fits it.
  void* bOld = b;
  // The old address is kept in bOld first, because freeing sets b to null.
  ASSERT_EQ(TexArenaAllocate(&b, 0, arena), kTexOk);
  EXPECT_EQ(b, nullptr);
  void* d = nullptr;
  // 20 bytes fit into the 24 that b held, and that gap lies before the free space at the end, so a
  // first-fit search must return the same address.
  ASSERT_EQ(TexArenaAllocate(&d, 20, arena), kTexOk);
  EXPECT_EQ(d, bOld);
  // Growing moves a and keeps its bytes.
  void* aOld = a;
  // a is followed directly by d, which took the place of b, so it cannot grow from 10 to 100 bytes
  // where it stands.
  ASSERT_EQ(TexArenaAllocate(&a, 100, arena), kTexOk);
  EXPECT_NE(a, aOld);
  EXPECT_EQ(std::memcmp(a, "0123456789", 10), 0);
  // Too large: 2, and the block stays.
  void* e = nullptr;
  // The whole arena has 512 bytes, so 4000 can never fit. The pointer stays null instead of being
  // left with a stray value.
  EXPECT_EQ(TexArenaAllocate(&e, 4000, arena), kTexOutOfMemory);
  EXPECT_EQ(e, nullptr);
  // p is a copy, so a, c and d keep their old addresses although the blocks are gone; none of them
  // may be used after this. b is already null and e got no block.
  for (void* p : {a, c, d}) ASSERT_EQ(TexArenaAllocate(&p, 0, arena), kTexOk);
  // Every run free again: one run once joined.
  void* f = nullptr;
  // Asks for every byte the arena can give in one piece. It succeeds only if the freed neighbours
  // were joined into a single run.
  ASSERT_EQ(TexArenaAllocate(&f, (words[0] - 2) * 4, arena), kTexOk);
  // A damaged header is found at the next operation.
  words[1] = 7;
  void* g = nullptr;
  // The damage must be reported as an internal error and not as a lack of memory, so that a caller
  // can tell the two apart.
  EXPECT_EQ(TexArenaAllocate(&g, 4, arena), kTexInternalError);
}

// Random pieces of TeX end with a code of the table, never a crash or a
// hang, and every whole formula lays out.
TEST(TexConverterTest, RandomInputEndsWithACodeOrLaysOut) {
  // Whole tokens mixed with fragments such as ^^, \char and \a#1, so that many sources stop in the
  // middle of a construct.
  const char* pieces[] = {"$", "$$", "^", "_", "{", "}", "x", "1", ".", "+", "<", "&", "#1",
                          "~", "%", " ", "\n", "'", "\\alpha", "\\def", "\\gdef", "\\a",
                          "\\a#1", "\\char", "\\char'61", "\\char\"7F", "\\show",
                          "\\meaning", "\\global", "\\long", "\\{", "\\infty", "^^",
                          "\\sum", "\\end", "\\par"};
  // The fixed seed makes a run repeat the same sources with the same standard library, so a
  // failure can be reproduced from its printed source.
  std::mt19937 random(29);
  // Both ends of the distribution are included, hence the 1 taken off the number of pieces.
  std::uniform_int_distribution<size_t> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
  std::uniform_int_distribution<int> count(1, 24);
  int whole = 0;
  for (int k = 0; k < 3000; ++k) {
    // Even rounds are wrapped in $ to raise the share of whole formulas; odd rounds also try text
    // that begins or ends outside math.
    std::string source = k % 2 == 0 ? "$" : "";
    for (int n = count(random); n > 0; --n) source += pieces[pick(random)];
    if (k % 2 == 0) source += "$";
    const TexResult r = ConvertTex(source, size_t{1} << 18);
    // The lower bound also catches a failed initialisation, which would leave convert at -1. The
    // upper bound is the last code that has a message.
    ASSERT_GE(r.convert, 0) << source;
    ASSERT_LE(r.convert, kTexInvalidCharacter) << source;
    if (r.result != kTexOk) continue;
    ++whole;
    EXPECT_EQ(RenderUtf16(r.mathml), 0) << source << " -> " << r.utf8;
  }
  // Makes sure the renderer check above was really reached; if nearly every source failed, the
  // loop would pass without testing any layout.
  EXPECT_GT(whole, 100);
}

// Samples the table at its ends: 0 and 22 have texts, and the numbers just outside, -1 and 23,
// give the placeholder instead of reading beyond the table.
TEST(TexConverterTest, MessagesOfCodes) {
  EXPECT_STREQ(TexErrorMessage(0), "Ok");
  EXPECT_STREQ(TexErrorMessage(12), "Undefined");
  EXPECT_STREQ(TexErrorMessage(21), "Application-level TeX error");
  EXPECT_STREQ(TexErrorMessage(22), "Invalid character");
  EXPECT_STREQ(TexErrorMessage(23), "???");
  EXPECT_STREQ(TexErrorMessage(-1), "???");
}

TEST(TexConverterTest, InitRefusesWaitingInput) {
  std::vector<uint64_t> block(size_t{1} << 16);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block.data(), static_cast<int32_t>(block.size() * 8));
  // Input callback installed and read before initialisation: the symbol
  // texts would run into it.
  Source source{Widen("$1$")};
  SetTexInputCallback(&converter, ReadSource, &source);
  converter.input = nullptr;
  void* buffer = nullptr;
  // The buffer comes from the converter's own allocator, as it becomes the converter's input
  // buffer. Its 256 bytes hold 128 units of 16 bits, the capacity set below.
  ASSERT_EQ(converter.allocate(&buffer, 256, converter.allocateData), kTexOk);
  converter.input = static_cast<uint16_t*>(buffer);
  converter.inputCapacity = 128;
  converter.input[0] = '$';
  // One waiting unit is enough: initialisation must refuse it rather than read the $ together with
  // its own symbol texts.
  converter.inputLength = 1;
  EXPECT_EQ(InitTexConverter(&converter), kTexInitError);
}

}  // namespace
}  // namespace qel::test
