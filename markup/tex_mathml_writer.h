// The MathML writer of the TeX converter: it receives what the converter
// typesets through the output callbacks and builds one <math> element from
// a stack of fragments, each a growable UTF-16 buffer in the converter's
// arena.
#pragma once

#include <cstdint>

#include "markup/tex_converter.h"

namespace qel {

// The formula root, 40 groups (the converter's limit) and an open number.
inline constexpr int32_t kTexMaxFragments = 41;

enum TexFragmentKind : int32_t {
  kTexRootFragment = 0,    // the formula: "<math>" and its items
  kTexNumberFragment = 1,  // digits being collected into an mn element
  kTexGroupFragment = 2,   // a braced group, written as an mrow of its items
  kTexScriptFragment = 3,  // a script's base (and first script), then the argument's items
};

struct TexFragment {
  int32_t kind;
  uint16_t* text;
  int32_t capacity;
  int32_t length;
  int32_t itemCount;
  int32_t lastItemStart;   // where the last item begins; -1 when it cannot be taken back
  char lastScript;         // '^' or '_' when the last item is one msup or msub, else 0
  int32_t lastBaseLength;  // of that item: its base and script, after the opening tag
  int32_t lastArgLength;
  // Script fragments: '^', '_', or 'b' when a second script joins the first.
  char scriptKind;
  char firstScript;
  int32_t baseLength;      // units of the base at the start of the text
  int32_t firstArgLength;  // units of the first script after the base ('b')
  int32_t argStart;        // where the argument's items begin
};

struct TexMathMLWriter {
  int32_t phase;    // 0 before the formula, 1 inside it, 2 after it
  int32_t nesting;  // fragments open
  uint8_t display;
  TexFragment fragments[kTexMaxFragments];
};

// Allocates the writer's state and installs it in the output callbacks. 2.
[[nodiscard]] int InstallTexMathMLWriter(TexConverter* converter);
// The finished formula; 18 unless exactly one whole formula was written.
[[nodiscard]] int GetTexMathMLWriterText(TexConverter* converter, const uint16_t** text,
                                         int32_t* length);
// Gives the writer's blocks back.
void FreeTexMathMLWriter(TexConverter* converter);

}  // namespace qel
