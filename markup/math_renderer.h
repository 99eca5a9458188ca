// The MathML renderer: lays a formula out into MathBoxes (first pass) and
// draws it through measure, text and polyline callbacks (second pass), both
// passes reading the same text through the XML reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/math_box.h"
#include "markup/math_shapes.h"
#include "markup/xml_sax_parser.h"

namespace qel {

// The work area of the XML reader: a window of 1024 units and as many for
// attribute text.
inline constexpr int32_t kMathWorkUnits = 2048;
// Initial capacity and least growth of the box array and the node stack.
inline constexpr int32_t kMathTreeGrowth = 16;

// Memory callbacks: allocate may give null; free gets every block allocate gave.
using MathAllocateCallback = void* (*)(size_t bytes, void* data);
using MathFreeCallback = void (*)(void* block, void* data);

struct MathRenderer;

struct MathBoxTree {
  MathRenderer* renderer;
  int32_t* stack;  // indices of the open boxes, innermost last
  int32_t stackCapacity;
  int32_t depth;
  MathBox* boxes;  // in document order of their start tags
  int32_t boxCapacity;
  int32_t count;
  int32_t next;     // drawing: the box of the next start tag
  int failure;      // a code that replaces the parser's when a callback fails for memory
};

struct MathRenderer {
  XmlSaxParser parser;
  uint16_t* work;
  int32_t workUnits;
  uint8_t utf8;  // 1: the text is UTF-8, 0: UTF-16
  XmlStringSource source;
  MathDrawCallbacks draw;
  MathAllocateCallback allocate;
  MathFreeCallback free;
  void* memoryData;
  double em0;  // width of "M" at level 0
  double em1;  // width of "M" at level 1 and above
  MathBoxTree* tree;
};

void InitMathRenderer(MathRenderer* renderer, bool utf8);
void SetMathDrawCallbacks(MathRenderer* renderer, MathMeasureTextCallback measureText,
                          MathDrawTextCallback drawText, MathDrawLinesCallback drawLines,
                          void* data);
void SetMathMemoryCallbacks(MathRenderer* renderer, MathAllocateCallback allocate,
                            MathFreeCallback free, void* data);

// First pass over `text` (`length` bytes of UTF-8 or units of UTF-16; negative:
// up to the first 0). On 0, *root is the box of the first element (null when
// the text holds no element); the caller then writes the root's x and y, the
// absolute position of the formula's baseline origin. Otherwise kXmlNoMemory
// (no memory for the tree) or a parser code; the tree is freed then.
[[nodiscard]] int LayoutMathML(MathRenderer* renderer, const void* text, int32_t length,
                               MathBoxRect** root);
// Second pass over the same text; frees the tree whatever the result.
// kXmlNoBuffer when no layout is pending.
[[nodiscard]] int DrawMathML(MathRenderer* renderer);
// Gives every block back; harmless when called again.
void FreeMathRenderer(MathRenderer* renderer);

// "#rgb", "#rrggbb" or one of the sixteen HTML colour names; false for
// anything else.
[[nodiscard]] bool ParseMathColor(const uint16_t* value, uint8_t rgb[3]);

}  // namespace qel
