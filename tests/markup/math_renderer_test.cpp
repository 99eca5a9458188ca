// The MathML renderer: box layout with a fake measurer, the drawing calls it
// makes (recorded one line per call), its errors, and its memory use through
// the caller's callbacks.
#include "markup/math_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// Counts code points of UTF-8 text or units of UTF-16 text.
int32_t Characters(const void* text, int32_t length, bool utf8) {
  if (!utf8) return length;
  int32_t n = 0;
  for (int32_t k = 0; k < length; ++k) {
    if ((static_cast<const uint8_t*>(text)[k] & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Records every drawing call and serves memory, counting what is still held.
struct Fixture {
  bool utf8 = true;
  std::vector<std::string> calls;
  int live = 0;            // blocks allocated and not yet freed
  int allocations = 0;
  int failAt = -1;         // the allocation that returns null

  // Each character 10 wide, from -2 to 8, at level 0; 0.7 of that in
  // scripts; 1.5 times it for a large operator.
  static void Measure(const void* text, int32_t length, int32_t level, uint8_t, uint8_t,
                      MathBoxRect* box, void* data) {
    auto* f = static_cast<Fixture*>(data);
    const double scale = level == kMathLargeOperatorLevel ? 1.5 : level == 0 ? 1 : 0.7;
    box->width = Characters(text, length, f->utf8) * 10 * scale;
    box->bottom = -2 * scale;
    box->top = 8 * scale;
  }
  static void DrawText(const void* text, int32_t length, int32_t level, uint8_t italic, uint8_t,
                       const uint8_t* colour, double x, double y, void* data) {
    auto* f = static_cast<Fixture*>(data);
    std::string s = f->utf8 ? std::string(static_cast<const char*>(text), static_cast<size_t>(length))
                            : std::to_string(length) + " units";
    std::string call = "text " + s + " L" + std::to_string(level) + (italic ? " italic" : "") + " (" +
                       Number(x) + "," + Number(y) + ")";
    if (colour != nullptr) {
      call += " rgb(" + std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
              std::to_string(colour[2]) + ")";
    }
    f->calls.push_back(call);
  }
  static void DrawLines(const double* xs, const double* ys, int32_t count, int32_t level,
                        const uint8_t* colour, void* data) {
    auto* f = static_cast<Fixture*>(data);
    std::string call = "lines " + std::to_string(count) + " L" + std::to_string(level);
    if (count <= 4) {
      for (int32_t k = 0; k < count; ++k) call += " (" + Number(xs[k]) + "," + Number(ys[k]) + ")";
    } else {
      call += " (" + Number(xs[0]) + "," + Number(ys[0]) + ")..(" + Number(xs[count - 1]) + "," +
              Number(ys[count - 1]) + ")";
    }
    if (colour != nullptr) call += " coloured";
    f->calls.push_back(call);
  }
  static void* Allocate(size_t bytes, void* data) {
    auto* f = static_cast<Fixture*>(data);
    if (f->allocations++ == f->failAt) return nullptr;
    ++f->live;
    return std::malloc(bytes);
  }
  static void Free(void* block, void* data) {
    --static_cast<Fixture*>(data)->live;
    std::free(block);
  }

  MathRenderer renderer;

  void Init() {
    InitMathRenderer(&renderer, utf8);
    SetMathDrawCallbacks(&renderer, Measure, DrawText, DrawLines, this);
    SetMathMemoryCallbacks(&renderer, Allocate, Free, this);
  }

  // Layout, root placed at (100, 50), drawing. Returns the layout's code.
  int Render(const std::string& text, MathBoxRect* rootOut = nullptr) {
    Init();
    calls.clear();
    MathBoxRect* root = nullptr;
    const int rc = LayoutMathML(&renderer, text.data(), static_cast<int32_t>(text.size()), &root);
    if (rc != 0) return rc;
    if (root != nullptr) {
      if (rootOut != nullptr) *rootOut = *root;
      root->x = 100;
      root->y = 50;
    }
    return DrawMathML(&renderer);
  }

  std::string Calls() const {
    std::string out;
    for (const std::string& c : calls) out += c + "\n";
    return out;
  }
};

void ExpectRect(const MathBoxRect& r, double bottom, double top, double width, const std::string& what) {
  EXPECT_NEAR(r.bottom, bottom, 1e-9) << what;
  EXPECT_NEAR(r.top, top, 1e-9) << what;
  EXPECT_NEAR(r.width, width, 1e-9) << what;
}

TEST(MathRendererTest, FractionStacksItsChildrenAroundTheBar) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><mfrac><mn>1</mn><mn>2</mn></mfrac></math>", &root), 0);
  ExpectRect(root, -12, 12, 10, "root");
  EXPECT_EQ(f.Calls(),
            "text 1 L0 (100,54)\n"
            "text 2 L0 (100,40)\n"
            "lines 2 L0 (100,50) (110,50)\n");
  EXPECT_EQ(f.live, 0);
}

TEST(MathRendererTest, SuperscriptIsSmallerAndRaised) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><msup><mi>x</mi><mn>2</mn></msup></math>", &root), 0);
  // 0.1 em of room after the script.
  ExpectRect(root, -2, 13.6, 18, "root");
  EXPECT_EQ(f.Calls(), "text x L0 italic (100,50)\ntext 2 L1 (110,58)\n");
}

TEST(MathRendererTest, ScriptsAndRadicals) {
  struct Rect {
    const char* source;
    double bottom, top, width;
  };
  const Rect cases[] = {
      // The subscript's top sits on the baseline: 5.6 + 1.4 below it.
      {"<math><msub><mi>x</mi><mn>2</mn></msub></math>", -7, 8, 18},
      {"<math><msubsup><mi>x</mi><mn>2</mn><mn>34</mn></msubsup></math>", -7, 13.6, 25},
      // Over and under with a gap of at least 2 units.
      {"<math><mover><mi>x</mi><mo>^</mo></mover></math>", -2, 8 + 2.8 + 2, 10},
      {"<math><munder><mi>x</mi><mn>2</mn></munder></math>", -2 - 7 - 2, 8, 10},
      // sqrt: half the height to the left, 0.2 em above.
      {"<math><msqrt><mi>x</mi></msqrt></math>", -2, 10, 15},
      {"<math><mroot><mi>x</mi><mn>3</mn></mroot></math>", -2, 10, 17 + 2},
      {"<math><mrow/></math>", -2, 8, 0},
      {"<math><mphantom><mi>x</mi></mphantom><mi>y</mi></math>", -2, 8, 20},
      {"<math><merror><mi>x</mi><mi>y</mi></merror></math>", -2, 8, 20},
  };
  for (const Rect& c : cases) {
    Fixture f;
    MathBoxRect root{};
    ASSERT_EQ(f.Render(c.source, &root), 0) << c.source;
    ExpectRect(root, c.bottom, c.top, c.width, c.source);
    EXPECT_EQ(f.live, 0);
  }
}

TEST(MathRendererTest, SquareRootDrawsItsSign) {
  Fixture f;
  ASSERT_EQ(f.Render("<math><msqrt><mi>x</mi></msqrt></math>"), 0);
  EXPECT_EQ(f.Calls(), "text x L0 italic (105,50)\nlines 4 L0 (100,53) (102,48) (105,60) (115,60)\n");
}

TEST(MathRendererTest, OperatorSpacing) {
  Fixture f;
  ASSERT_EQ(f.Render("<math><mrow><mo>-</mo><mi>a</mi></mrow></math>"), 0);
  EXPECT_EQ(f.Calls(), "text \u2212 L0 (100,50)\ntext a L0 italic (111,50)\n");
  ASSERT_EQ(f.Render("<math><mi>a</mi><mo>-</mo><mi>b</mi><mo>=</mo><mn>1</mn><mo>,</mo>"
                     "<mi>c</mi><mo>&InvisibleTimes;</mo><mi>d</mi></math>"),
            0);
  EXPECT_EQ(f.Calls(),
            "text a L0 italic (100,50)\n"
            "text \u2212 L0 (113,50)\n"
            "text b L0 italic (126,50)\n"
            "text = L0 (141,50)\n"
            "text 1 L0 (156,50)\n"
            "text , L0 (166,50)\n"
            "text c L0 italic (178,50)\n"
            "text d L0 italic (189,50)\n");
}

// TeX's \cdot (U+22C5) and the other operators and relations a TeX formula
// writes had no spacing, so the dot all but vanished between its operands;
// and every one-character identifier was italic, a slash or infinity too.
TEST(MathRendererTest, ProductDotWasLostBetweenItsOperands) {
  const struct {
    const char* source;
    const char* calls;
  } cases[] = {
      {"<math><mi>a</mi><mo>\u22C5</mo><mi>x</mi></math>",
       "text a L0 italic (100,50)\ntext \u22C5 L0 (113,50)\ntext x L0 italic (126,50)\n"},
      {"<math><mi>a</mi><mo>\u00D7</mo><mi>b</mi></math>",
       "text a L0 italic (100,50)\ntext \u00D7 L0 (113,50)\ntext b L0 italic (126,50)\n"},
      {"<math><mi>a</mi><mo>\u2261</mo><mi>b</mi></math>",
       "text a L0 italic (100,50)\ntext \u2261 L0 (115,50)\ntext b L0 italic (130,50)\n"},
      // A sign in front of its row is a prefix.
      {"<math><mo>\u2213</mo><mi>b</mi></math>",
       "text \u2213 L0 (100,50)\ntext b L0 italic (111,50)\n"},
      // A slash has 0.08 em of room on either side, so that its stroke does
      // not lean into its neighbours.
      {"<math><mn>3</mn><mi>/</mi><mn>2</mn><mi>\u221E</mi><mi>\u03B1</mi><mi>\u03A9</mi>"
       "</math>",
       "text 3 L0 (100,50)\ntext / L0 (110.8,50)\ntext 2 L0 (121.6,50)\ntext \u221E L0 (131.6,50)\n"
       "text \u03B1 L0 italic (141.6,50)\ntext \u03A9 L0 (151.6,50)\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_EQ(f.Render(c.source), 0) << c.source;
    EXPECT_EQ(f.Calls(), c.calls) << c.source;
  }
}

TEST(MathRendererTest, MfencedStretchesToItsContent) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><mfenced><mi>x</mi></mfenced></math>", &root), 0);
  ExpectRect(root, -2, 8, 18, "mfenced");
  EXPECT_EQ(f.Calls(),
            "text x L0 italic (104,50)\n"
            "lines 10 L0 (104,58)..(104,48)\n"
            "lines 10 L0 (114,58)..(114,48)\n");
}

// Every mo fence took the height of its whole row and 0.2 em, drawn as a
// thin curve: beside letters it overlapped them, and "))" was crushed into
// a sliver. A fence now encloses what lies between it and its partner: the
// character when that is no taller, a curve as tall as it otherwise, with
// room on either side.
TEST(MathRendererTest, FencesOverlappedTheirNeighbours) {
  const struct {
    const char* source;
    double width;  // of the root
    const char* calls;
  } cases[] = {
      // Letters between: the characters themselves, 10 wide each.
      {"<math><mi>a</mi><mo>(</mo><mi>x</mi><mo>)</mo></math>", 40,
       "text a L0 italic (100,50)\ntext ( L0 (110,50)\ntext x L0 italic (120,50)\n"
       "text ) L0 (130,50)\n"},
      {"<math><mo>(</mo><mo>(</mo><mi>x</mi><mo>)</mo><mo>)</mo></math>", 50,
       "text ( L0 (100,50)\ntext ( L0 (110,50)\ntext x L0 italic (120,50)\n"
       "text ) L0 (130,50)\ntext ) L0 (140,50)\n"},
      {"<math><mo>|</mo><mi>x</mi><mo>|</mo></math>", 30,
       "text | L0 (100,50)\ntext x L0 italic (110,50)\ntext | L0 (120,50)\n"},
      // Around a fraction (-12 to 12): curves of its height, 0.15 of it wide
      // (3.6) with 0.15 em (1.5) of room each side; the pair after it,
      // around a letter, keeps its characters.
      {"<math><mo>(</mo><mfrac><mn>1</mn><mn>2</mn></mfrac><mo>)</mo><mo>[</mo><mi>x</mi>"
       "<mo>]</mo></math>",
       53.2,
       "lines 10 L0 (105.1,62)..(105.1,38)\ntext 1 L0 (106.6,54)\ntext 2 L0 (106.6,40)\n"
       "lines 2 L0 (106.6,50) (116.6,50)\nlines 10 L0 (118.1,62)..(118.1,38)\n"
       "text [ L0 (123.2,50)\ntext x L0 italic (133.2,50)\ntext ] L0 (143.2,50)\n"},
      // A fence without a partner takes the height of its row.
      {"<math><mo>(</mo><mfrac><mn>1</mn><mn>2</mn></mfrac></math>", 16.6,
       "lines 10 L0 (105.1,62)..(105.1,38)\ntext 1 L0 (106.6,54)\ntext 2 L0 (106.6,40)\n"
       "lines 2 L0 (106.6,50) (116.6,50)\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    MathBoxRect root{};
    ASSERT_EQ(f.Render(c.source, &root), 0) << c.source;
    EXPECT_NEAR(root.width, c.width, 1e-9) << c.source;
    EXPECT_EQ(f.Calls(), c.calls) << c.source;
  }
}

// In "\int_{0}^{n} (x+1)^{2} dx" the ")" is the base of its superscript: it
// was no child of the row, so the "(" found no partner and took the height
// of the whole row, the integral's limits included, while the ")" stayed
// text size. A fence with a script pairs as the fence it carries; the
// script is placed at that fence's top. The integral is drawn larger
// (level -1) and centred where the text-size sign stands; its limits hang
// from its foot and head.
TEST(MathRendererTest, ClosingFenceWithAScriptDidNotPairWithItsOpeningFence) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><msubsup><mo>\u222B</mo><mn>0</mn><mi>n</mi></msubsup><mo>(</mo>"
                     "<mi>x</mi><mo>+</mo><mn>1</mn><msup><mo>)</mo><mn>2</mn></msup><mi>d</mi>"
                     "<mi>x</mi></math>",
                     &root),
            0);
  // The integral -4.5..10.5 and 15 wide; its scripts 7 wide, then 0.1 em of
  // script room and 0.1 em after the operator. The "2" reaches 13.6.
  ExpectRect(root, -4.5, 13.6, 108, "root");
  EXPECT_EQ(f.Calls(),
            "text \u222B L-1 (100,48.5)\n"
            "text 0 L1 (115,46.9)\n"
            "text n L1 italic (115,54.9)\n"
            "text ( L0 (124,50)\n"
            "text x L0 italic (134,50)\n"
            "text + L0 (147,50)\n"
            "text 1 L0 (160,50)\n"
            "text ) L0 (170,50)\n"
            "text 2 L1 (180,58)\n"
            "text d L0 italic (188,50)\n"
            "text x L0 italic (198,50)\n");
}

// "( \sum_{k=1}^{n} a_{k} )^{2}": the parentheses stayed text size around a
// sum with limits. Around something tall they are curves of its height,
// the ")" with its script too, whose superscript then sits at the curve's
// top. The sum's limits stand centred under and over it.
TEST(MathRendererTest, ParenthesesStayedTextSizeAroundASumWithLimits) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><mo>(</mo><msubsup><mo>\u2211</mo><mrow><mi>k</mi><mo>=</mo>"
                     "<mn>1</mn></mrow><mi>n</mi></msubsup><msub><mi>a</mi><mi>k</mi></msub>"
                     "<msup><mo>)</mo><mn>2</mn></msup></math>",
                     &root),
            0);
  // The sum -4.5..10.5 between limits 2 away: -13.5..19.5, 21 wide (the
  // lower limit) and 0.1 em after it. The curves are 33 high: 0.15 of that
  // wide with 0.15 em of room on either side.
  ExpectRect(root, -13.5, 25.1, 7.95 + 22 + 18 + 15.95, "root");
  EXPECT_EQ(f.Calls(),
            "lines 10 L0 (106.45,69.5)..(106.45,36.5)\n"
            "text \u2211 L-1 (110.95,48.5)\n"
            "text k L1 italic (107.95,37.9)\n"
            "text = L1 (114.95,37.9)\n"
            "text 1 L1 (121.95,37.9)\n"
            "text n L1 italic (114.95,63.9)\n"
            "text a L0 italic (129.95,50)\n"
            "text k L1 italic (139.95,44.4)\n"
            "lines 10 L0 (149.45,69.5)..(149.45,36.5)\n"
            "text 2 L1 (155.9,69.5)\n");
}

// "[ 1 + e^{-x^{2}} ]": the brackets grew into curves around a mere
// superscript. Scripts, however deep, leave fences as characters; only
// something tall makes them grow.
TEST(MathRendererTest, BracketsStretchedAroundAMereSuperscript) {
  const char* const cases[] = {
      "<math><mo>[</mo><mn>1</mn><mo>+</mo><msup><mi>e</mi><mrow><mo>-</mo><msup><mi>x</mi>"
      "<mn>2</mn></msup></mrow></msup><mo>]</mo></math>",
      "<math><mo>(</mo><msubsup><mi>x</mi><mi>k</mi><mi>n</mi></msubsup><mo>)</mo></math>",
      "<math><mo>|</mo><msup><mi>e</mi><msup><mi>x</mi><msup><mi>y</mi><mi>z</mi></msup>"
      "</msup></msup><mo>|</mo></math>",
  };
  for (const char* source : cases) {
    Fixture f;
    ASSERT_EQ(f.Render(source), 0) << source;
    EXPECT_EQ(f.Calls().find("lines"), std::string::npos) << source << "\n" << f.Calls();
  }
}

// Large operators were drawn at text size, their limits as scripts; and
// scripts took the spacing of the main text, so "k = 1" under a sum ran
// into what followed. A large operator of the main text is drawn larger,
// with room on either side; in scripts operators are set tight.
TEST(MathRendererTest, LargeOperatorsAndScriptsWereSetAsTheMainText) {
  const struct {
    const char* source;
    double width;  // of the root
    const char* calls;
  } cases[] = {
      // Alone: 0.1 em on either side, centred on the text-size sign.
      {"<math><mi>a</mi><mo>\u2211</mo><mi>b</mi></math>", 37,
       "text a L0 italic (100,50)\ntext \u2211 L-1 (111,48.5)\ntext b L0 italic (127,50)\n"},
      // As written in MathML, under and over.
      {"<math><munderover><mo>\u220F</mo><mi>i</mi><mi>m</mi></munderover></math>", 15,
       "text \u220F L-1 (100,48.5)\ntext i L1 italic (104,37.9)\ntext m L1 italic (104,63.9)\n"},
      // In a script a sum is a script-size character, its limits scripts.
      {"<math><msup><mi>e</mi><msub><mo>\u2211</mo><mi>k</mi></msub></msup></math>", 25.7,
       "text e L0 italic (100,50)\ntext \u2211 L1 (110,58)\ntext k L2 italic (117,52.4)\n"},
      // Relations, binary operators and signs in scripts get no room.
      {"<math><msub><mi>x</mi><mrow><mi>k</mi><mo>=</mo><mn>1</mn></mrow></msub><mi>y</mi></math>",
       42,
       "text x L0 italic (100,50)\ntext k L1 italic (110,44.4)\ntext = L1 (117,44.4)\n"
       "text 1 L1 (124,44.4)\ntext y L0 italic (132,50)\n"},
      {"<math><msup><mi>e</mi><mrow><mo>-</mo><mi>x</mi><mo>+</mo><mn>1</mn></mrow></msup></math>",
       39,
       "text e L0 italic (100,50)\ntext \u2212 L1 (110,58)\ntext x L1 italic (117,58)\n"
       "text + L1 (124,58)\ntext 1 L1 (131,58)\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    MathBoxRect root{};
    ASSERT_EQ(f.Render(c.source, &root), 0) << c.source;
    EXPECT_NEAR(root.width, c.width, 1e-9) << c.source;
    EXPECT_EQ(f.Calls(), c.calls) << c.source;
  }
}

// An attribute with an empty value used to end the reading of the element's
// attributes, so close="]" after open="" was lost.
TEST(MathRendererTest, EmptyAttributeValueDoesNotHideTheNextAttribute) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><mfenced open=\"\" close=\"]\"><mi>x</mi></mfenced></math>", &root), 0);
  ExpectRect(root, -2, 8, 14, "mfenced");
  EXPECT_EQ(f.Calls(), "text x L0 italic (100,50)\nlines 4 L0 (110,58) (112,58) (112,48) (110,48)\n");
}

// A NUL in an attribute value made the renderer read past its work area
// (the attribute text's strings are NUL-separated): a parse fault now,
// before any box is made.
TEST(MathRendererTest, NulInAnAttributeValueWasReadPastTheAttributeText) {
  using namespace std::string_literals;
  const std::string sources[] = {
      "<math><mi color=\"r\0ed\">x</mi></math>"s,
      "<math><mfenced open=\"\0\" close=\"]\"><mn>1</mn></mfenced></math>"s,
      "<math><mi m:x=\"\0\0\">y</mi></math>"s,
      "<math><mrow><mi color='\0'>z</mi></mrow></math>"s,
  };
  for (const std::string& source : sources) {
    Fixture f;
    EXPECT_EQ(f.Render(source), kXmlBadTag) << source.size();
    EXPECT_EQ(f.live, 0);
  }
}

// MathML as editors export it (mstyle, semantics with an annotation of its
// source, menclose) was one overprinted blot: an element the renderer does
// not know laid nothing out, so that all its children stood at its start,
// and an annotation's text was drawn over the formula. Such an element is
// a row of its children now, and no annotation is drawn.
TEST(MathRendererTest, EditorMathMLWasAnOverprintedBlot) {
  const struct {
    const char* source;
    const char* asRows;  // the same formula in rows, without annotations
  } cases[] = {
      {"<math><mstyle displaystyle=\"true\"><mi>a</mi><mo>=</mo><mi>b</mi></mstyle></math>",
       "<math><mrow><mi>a</mi><mo>=</mo><mi>b</mi></mrow></math>"},
      {"<math><semantics><mrow><msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mn>1</mn></mrow>"
       "<annotation encoding=\"application/x-tex\">x^2+1</annotation></semantics></math>",
       "<math><mrow><mrow><msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mn>1</mn></mrow></mrow>"
       "</math>"},
      {"<math><semantics><mi>y</mi><annotation-xml encoding=\"MathML-Content\">"
       "<apply><mfrac><ci>y</ci></mfrac></apply></annotation-xml></semantics></math>",
       "<math><mrow><mi>y</mi></mrow></math>"},
      {"<math><menclose notation=\"box\"><mi>x</mi><mo>+</mo><mfrac><mn>1</mn><mi>y</mi>"
       "</mfrac></menclose><mi>z</mi></math>",
       "<math><mrow><mi>x</mi><mo>+</mo><mfrac><mn>1</mn><mi>y</mi></mfrac></mrow><mi>z</mi>"
       "</math>"},
  };
  for (const auto& c : cases) {
    Fixture f;
    MathBoxRect root{};
    ASSERT_EQ(f.Render(c.source, &root), 0) << c.source;
    Fixture rows;
    MathBoxRect rowRoot{};
    ASSERT_EQ(rows.Render(c.asRows, &rowRoot), 0) << c.asRows;
    EXPECT_EQ(f.Calls(), rows.Calls()) << c.source;
    EXPECT_NEAR(root.width, rowRoot.width, 1e-9) << c.source;
    EXPECT_EQ(f.Calls().find("x^2"), std::string::npos) << "an annotation was drawn";
    // No two glyphs at one place.
    std::vector<std::string> places;
    for (const std::string& call : f.calls) {
      if (call.rfind("text ", 0) == 0) places.push_back(call.substr(call.rfind('(')));
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end()) << f.Calls();
  }
}

TEST(MathRendererTest, Colours) {
  struct Colour {
    const char* attribute;
    const char* expect;
  };
  const Colour cases[] = {
      {"#08F", " rgb(0,136,255)"},  {"#0080ff", " rgb(0,128,255)"}, {"#08F0", ""},
      {"teal", " rgb(0,128,128)"},  {"Teal", ""},                     {"#0G0", " rgb(0,0,0)"},
  };
  for (const Colour& c : cases) {
    Fixture f;
    ASSERT_EQ(f.Render(std::string("<math><mi m:color=\"") + c.attribute + "\">x</mi></math>"), 0);
    EXPECT_EQ(f.Calls(), std::string("text x L0 italic (100,50)") + c.expect + "\n") << c.attribute;
  }
  Fixture f;
  ASSERT_EQ(f.Render("<math><merror><mfrac><mi>a</mi><mi color='blue'>b</mi></mfrac></merror></math>"), 0);
  EXPECT_EQ(f.Calls(),
            "text a L0 italic (100,54) rgb(255,0,0)\n"
            "text b L0 italic (100,40) rgb(0,0,255)\n"
            "lines 2 L0 (100,50) (110,50) coloured\n");
}

TEST(MathRendererTest, TableCentresCellsInColumns) {
  Fixture f;
  MathBoxRect root{};
  ASSERT_EQ(f.Render("<math><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>22</mn></mtd></mtr>"
                     "<mtr><mtd><mn>333</mn></mtd><mtd><mn>4</mn></mtd><mtd><mn>5</mn></mtd></mtr>"
                     "</mtable></math>",
                     &root),
            0);
  // Columns 30, 20 and 10 wide, 1 em apart; two rows of height 10, 3 apart.
  ExpectRect(root, -11.5, 11.5, 80, "table");
  EXPECT_EQ(f.Calls(),
            "text 1 L0 (110,53.5)\n"
            "text 22 L0 (140,53.5)\n"
            "text 333 L0 (100,40.5)\n"
            "text 4 L0 (145,40.5)\n"
            "text 5 L0 (170,40.5)\n");
}

TEST(MathRendererTest, AccentsAndEntities) {
  Fixture f;
  ASSERT_EQ(f.Render("<math><mover><mrow><mi>a</mi><mi>b</mi></mrow><mo>&OverBrace;</mo></mover>"
                     "<mi>&alpha;</mi><mover><mi>v</mi><mo>&RightArrow;</mo></mover></math>"),
            0);
  EXPECT_EQ(f.calls.size(), 7u) << f.Calls();
  EXPECT_EQ(f.calls[2], "lines 19 L1 (100,60.7)..(120,60.7)");  // stretched to the base
  EXPECT_EQ(f.calls[3], "text \u03B1 L0 italic (120,50)");
  EXPECT_EQ(f.calls[5], "lines 2 L1 (130,61.4) (140,61.4)");
}

// A token split by a comment drew its two pieces at one place in a box as
// wide as one of them, and a formula saved with a byte-order mark drew
// nothing.
TEST(MathRendererTest, CommentInATokenOverprintedAndAByteOrderMarkDrewNothing) {
  const struct {
    const char* source;
    const char* calls;
    double width;
  } cases[] = {
      {"<math><mtext>first<!-- n --> second</mtext></math>", "text first second L0 (100,50)\n", 120},
      {"<math><mi>a<?pi?>b</mi></math>", "text ab L0 (100,50)\n", 20},
      {"<math>\n<!-- a comment -->\n<mi>x</mi></math>", "text x L0 italic (100,50)\n", 10},
      {"\xEF\xBB\xBF<math><mn>12</mn></math>", "text 12 L0 (100,50)\n", 20},
  };
  for (const auto& c : cases) {
    Fixture f;
    MathBoxRect root{};
    ASSERT_EQ(f.Render(c.source, &root), 0) << c.source;
    EXPECT_EQ(f.Calls(), c.calls) << c.source;
    EXPECT_NEAR(root.width, c.width, 1e-9) << c.source;
  }
  // The mark as UTF-16 text.
  const std::u16string wide = u"\uFEFF<math><mn>7</mn></math>";
  Fixture f;
  f.utf8 = false;
  f.Init();
  MathBoxRect* root = nullptr;
  ASSERT_EQ(LayoutMathML(&f.renderer, wide.data(), static_cast<int32_t>(wide.size()), &root), 0);
  ASSERT_EQ(DrawMathML(&f.renderer), 0);
  EXPECT_EQ(f.Calls(), "text 1 units L0 (0,0)\n");
}

TEST(MathRendererTest, StructuralErrors) {
  const struct {
    const char* source;
    int code;
  } cases[] = {
      {"<math><mfrac><mn>1</mn><mn>2</mn><mn>3</mn></mfrac></math>", kXmlEndElementStopped},
      {"<math><mrow><mtd><mi>x</mi></mtd></mrow></math>", kXmlEndElementStopped},
      {"<math><mtr/></math>", kXmlEndElementStopped},
      {"<math></math>", kXmlEndElementStopped},
      {"<math><msqrt/></math>", kXmlEndElementStopped},
      {"<math><pi><mi>x</mi></pi></math>", kXmlEndElementStopped},
      {"<math><mi>x</mn></math>", kXmlEndElementStopped},
      {"<math><msub><mi>x</mi></msub></math>", kXmlEndElementStopped},
      {"<math><mrow>text</mrow></math>", kXmlCharactersStopped},
      {"stray<math/>", kXmlCharactersStopped},
      {"<math><mi>x</mi>", kXmlIncompleteTag},
      {"<math><mi>&nosuch;</mi></math>", kXmlUnknownEntity},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.Render(c.source), c.code) << c.source;
    EXPECT_EQ(f.live, 0) << c.source;
  }
  // No element at all: success without a root.
  Fixture f;
  f.Init();
  MathBoxRect dummy{};
  MathBoxRect* root = &dummy;
  EXPECT_EQ(LayoutMathML(&f.renderer, " <!-- nothing --> ", -1, &root), 0);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(DrawMathML(&f.renderer), 0);
  EXPECT_EQ(DrawMathML(&f.renderer), kXmlNoBuffer);
  EXPECT_EQ(f.live, 0);
}

TEST(MathRendererTest, EveryAllocationFailureIsReportedAndReleased) {
  const std::string text =
      "<math><mtable><mtr><mtd><mi>x</mi></mtd></mtr></mtable>"
      "<mrow><mi>a</mi><mi>b</mi><mi>c</mi><mi>d</mi><mi>e</mi><mi>f</mi><mi>g</mi><mi>h</mi>"
      "<mi>i</mi><mi>j</mi><mi>k</mi><mi>l</mi><mi>m</mi><mi>n</mi><mi>o</mi><mi>p</mi></mrow></math>";
  Fixture clean;
  ASSERT_EQ(clean.Render(text), 0);
  const int needed = clean.allocations;
  for (int fail = 0; fail < needed; ++fail) {
    Fixture f;
    f.failAt = fail;
    const int rc = f.Render(text);
    EXPECT_EQ(f.live, 0) << fail;
    // The table's column array has a fallback; every other failure is reported.
    if (rc == 0) {
      EXPECT_EQ(f.Calls(), clean.Calls()) << fail;
    } else if (fail < 3) {
      EXPECT_EQ(rc, kXmlNoMemory) << fail;
    } else if (fail == 3) {
      EXPECT_EQ(rc, kXmlNoBuffer);
    } else {
      // Growth of the boxes fails the start tag; a text copy is out of memory.
      EXPECT_TRUE(rc == kXmlStartElementStopped || rc == kXmlNoMemory) << fail << " " << rc;
    }
  }
}

TEST(MathRendererTest, Utf16TextAndManyBoxes) {
  Fixture f;
  f.utf8 = false;
  std::u16string text = u"<math><mi>\u03B1</mi>";
  for (int k = 0; k < 300; ++k) text += u"<mrow><mn>12</mn></mrow>";
  text += u"</math>";
  f.Init();
  MathBoxRect* root = nullptr;
  ASSERT_EQ(LayoutMathML(&f.renderer, text.data(), static_cast<int32_t>(text.size()), &root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->width, 10 + 300 * 20);
  EXPECT_EQ(f.renderer.tree->count, 602);
  EXPECT_EQ(DrawMathML(&f.renderer), 0);
  EXPECT_EQ(f.calls.size(), 301u);
  EXPECT_EQ(f.calls[0], "text 1 units L0 italic (0,0)");
  EXPECT_EQ(f.live, 0);
}

// Damaged formulas end with a code or draw; either way every block returns.
TEST(MathRendererTest, RandomMutationsNeverCrashOrLeak) {
  const char* const formulas[] = {
      "<math><mfrac><mrow><mi>a</mi><mo>+</mo><mn>1</mn></mrow><msqrt><mi>x</mi></msqrt></mfrac>"
      "<mo>=</mo><mfenced open='[' close='}'><mroot><mi>y</mi><mn>3</mn></mroot></mfenced></math>",
      "<math><munderover><mo>&Sum;</mo><mi>k</mi><mi>n</mi></munderover><msubsup><mi>x</mi>"
      "<mi>k</mi><mn>2</mn></msubsup><mover><mi>v</mi><mo>~</mo></mover><munder><mi>w</mi>"
      "<mo>&UnderBrace;</mo></munder></math>",
      "<math><mtable><mtr><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mo>(</mo></mtd><mtd><mi>z</mi>"
      "</mtd></mtr></mtable><mphantom><mi>p</mi></mphantom><merror><mtext>bad</mtext></merror></math>",
  };
  const std::string alphabet = "<>/&;=\"' mimomnrowfracsqrt()[]{}|";
  std::mt19937 random(104);
  for (int round = 0; round < 2000; ++round) {
    std::string text = formulas[random() % 3];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text.erase(at, 1 + random() % 6); break;
        case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        default: text[at] = alphabet[random() % alphabet.size()]; break;
      }
    }
    Fixture f;
    (void)f.Render(text);
    FreeMathRenderer(&f.renderer);
    ASSERT_EQ(f.live, 0) << text;
  }
}

}  // namespace
}  // namespace qel::test
