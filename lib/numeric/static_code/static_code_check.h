// The rule for code blocks shipped as static code (code segment 5): they
// run in every host, whatever library tables it registers, so they may
// hold nothing whose meaning depends on the host. Checked by the build-time
// compiler and by the tests.
#pragma once

#include <cstdint>

#include "engine/compiler/code_inspect.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_services.h"

namespace qel {

// Why the instruction cannot run from static code, or null when it can.
// Library-call opcodes are global positions over the registered tables;
// field names and named-argument keys are symbol ids of one engine's pool;
// the calls by function id name a record of its function table; line
// markers name a function record too.
inline const char* StaticCodeHostDependence(const int16_t* instruction) {
  const int32_t opcode = instruction[0];
  if (opcode >= kFirstLibraryOpcode) return "library call (use feval with the name)";
  switch (opcode) {
    case kOpGetField:
    case kOpIndexField:
      return "field name symbol (use a dynamic field name)";
    case kOpPushNamedArgKey:
      return "named argument symbol";
    case kOpCallByFunctionId:
    case kOpCallByIdExpanded:
      return "user function call";
    case kOpLineMarker:
      return "line marker";
    default:
      return nullptr;
  }
}

// The word position (from the first instruction) of the first instruction
// of the `words`-word block that static code may not hold, -1 when there
// is none; *why receives the reason ("unknown instruction" for a word that
// is no instruction).
inline int32_t FindHostDependentInstruction(const int16_t* block, int32_t words,
                                            const char** why) {
  const int32_t first = CodeBlockPrologueWords(block);
  for (int32_t p = first; p < words;) {
    const int32_t n = GetInstructionLength(block + p);
    *why = n < 1 ? "unknown instruction" : StaticCodeHostDependence(block + p);
    if (*why != nullptr) return p - first;
    p += n;
  }
  *why = nullptr;
  return -1;
}

}  // namespace qel
