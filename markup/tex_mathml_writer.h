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
  kTexScriptFragment = 3,  // a script's argument; its base stays in the fragment below
};

// A script element whose opening tag is not written yet.
enum TexPendingTag : uint8_t { kTexTagMsup = 1, kTexTagMsub = 2, kTexTagMsubsup = 3 };

struct TexFragment {
  int32_t kind;
  uint16_t* text;
  int32_t capacity;
  int32_t length;
  int32_t itemCount;
  int32_t lastItemStart;  // where the last item begins; -1 when it cannot be taken back
  // The opening tags of the script elements around the last item, written
  // in front of it when another item follows or the text is copied: a
  // script wraps its base where it stands, so that a chain of scripts
  // (x^a^b^c...) writes each unit once. Innermost first.
  uint8_t* pendingTags;
  int32_t pendingCapacity;
  int32_t pendingCount;
  char lastScript;        // '^' or '_' when the last item is one msup or msub, else 0
  int32_t lastArgStart;   // of that item: where its script begins (its closing tag ends the text)
  // Script fragments: '^', '_', or 'b' when a second script joins the first.
  char scriptKind;
  char firstScript;
  int32_t argStart;  // where the argument's items begin (after a first superscript moved here)
};

struct TexMathMLWriter {
  int32_t phase;    // 0 before the formula, 1 inside it, 2 after it
  int32_t nesting;  // fragments open
  uint8_t display;
  TexFragment fragments[kTexMaxFragments];
};

// Allocates the writer's state and installs it in the output callbacks.
// kTexOutOfMemory.
[[nodiscard]] int InstallTexMathMLWriter(TexConverter* converter);
// The finished formula; kTexOtherError unless exactly one whole formula was
// written.
[[nodiscard]] int GetTexMathMLWriterText(TexConverter* converter, const uint16_t** text,
                                         int32_t* length);
// Gives the writer's blocks back.
void FreeTexMathMLWriter(TexConverter* converter);

}  // namespace qel
