// The layout record of the MathML renderer: one MathBox per element, with the
// element kinds it knows and the extents that layout computes.
#pragma once

#include <cstdint>

namespace qel {

// Element kinds: the index of the element name in kMathElementNames. Names
// outside the list are kMathUnknown.
enum MathElementKind : int32_t {
  kMathUnknown = -1,
  kMathMath = 0, kMathMerror, kMathMfenced, kMathMfrac, kMathMi, kMathMn, kMathMo, kMathMover,
  kMathMpadded, kMathMphantom, kMathMroot, kMathMrow, kMathMs, kMathMsqrt, kMathMsub,
  kMathMsubsup, kMathMsup, kMathMtable, kMathMtd, kMathMtext, kMathMtr, kMathMunder,
  kMathMunderover,
  // Content elements.
  kMathAbs, kMathApply, kMathApprox, kMathArg, kMathCi, kMathCn, kMathConjugate, kMathDivide,
  kMathEq, kMathEquivalent, kMathFactorial, kMathGeq, kMathGt, kMathImaginary, kMathImplies,
  kMathLeq, kMathLt, kMathMax, kMathMin, kMathMinus, kMathNeq, kMathPlus, kMathPower,
  kMathReal, kMathRoot, kMathTimes, kMathMatrix, kMathMatrixrow, kMathPi, kMathEulergamma,
  kMathExponentiale, kMathInfinity, kMathNotanumber, kMathImaginaryi, kMathFalse, kMathTrue,
  // What a semantics element says of its formula besides its presentation
  // (its TeX source, its content markup): never drawn.
  kMathAnnotation, kMathAnnotationXml,
  kMathKindCount
};

inline constexpr const char* kMathElementNames[] = {
    "math", "merror", "mfenced", "mfrac", "mi", "mn", "mo", "mover", "mpadded", "mphantom",
    "mroot", "mrow", "ms", "msqrt", "msub", "msubsup", "msup", "mtable", "mtd", "mtext", "mtr",
    "munder", "munderover", "abs", "apply", "approx", "arg", "ci", "cn", "conjugate", "divide",
    "eq", "equivalent", "factorial", "geq", "gt", "imaginary", "implies", "leq", "lt", "max",
    "min", "minus", "neq", "plus", "power", "real", "root", "times", "matrix", "matrixrow", "pi",
    "eulergamma", "exponentiale", "infinity", "notanumber", "imaginaryi", "false", "true",
    "annotation", "annotation-xml",
};
static_assert(sizeof(kMathElementNames) / sizeof(kMathElementNames[0]) == kMathKindCount);
static_assert(kMathKindCount == 61 && kMathMunderover == 22 && kMathMatrix == 49);

// How an mo fence is drawn: as its character when what it encloses is no
// taller than the character, else as a curve of the enclosed height.
enum MathFenceShape : uint8_t { kMathFenceUnsized = 0, kMathFenceGlyph, kMathFenceCurve };

// A large operator of the main text: its limits stand under and over it, or
// (integrals) at its right, from its foot to its head.
enum MathLargeOperator : uint8_t { kMathNotLarge = 0, kMathLimitsUnderOver, kMathLimitsBeside };

// Position and extents of a box, in the measure callback's units with y up:
// (x, y) is the left end of the baseline (relative to the parent after
// layout, absolute while drawing), bottom <= 0 and top >= 0 extend from it.
struct MathBoxRect {
  double x;
  double y;
  double bottom;
  double top;
  double width;
};

struct MathBox {
  int32_t kind;          // MathElementKind
  int32_t level;         // script level, 0 = normal size
  uint8_t hStretch;      // a stretchy horizontal accent or arrow
  uint8_t vStretch;      // an mo fence: as tall as what it encloses
  uint8_t fenceShape;    // MathFenceShape of an mo fence, once its row has sized it
  uint16_t fenceChar;    // an mo fence: its character
  uint8_t largeOperator; // MathLargeOperator of an mo
  double raise;          // drawing offset of a large operator's text above the baseline
  uint8_t tall;          // a fraction, root, table, limits... or holds one: fences grow around it
  double leftSpace;      // operator spacing, added when the element closes
  double rightSpace;
  uint8_t invisible;     // mphantom and everything inside it
  uint8_t hidden;        // an annotation and everything inside it: no size, not drawn, not checked
  uint8_t hasColour;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint16_t openFence;    // mfenced: fence characters, 0 for none
  uint16_t closeFence;
  MathBoxRect box;
  int32_t firstChild;    // box indices, -1 for none
  int32_t nextSibling;
  int32_t lastChild;     // so that appending a child is one step
  int32_t childCount;
  int32_t siblingIndex;  // number of earlier siblings
};

}  // namespace qel
