// Runs one command line in a test engine and gives back what it printed.
#pragma once

#include <string>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "tests/support/capture_services.h"

namespace qel::test {

// Prepares and runs `text`; the captured standard output, or "error N: "
// with the error stream's text (the frames are then unwound to the base).
inline std::string RunCommandLine(EngineContext* ctx, const std::string& text) {
  Captured().Clear();
  int rc = PrepareCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
  if (rc == kSuspended) rc = RunBytecode(ctx, false);
  if (rc != 0) {
    UnwindFrames(ctx, 0);
    return "error " + std::to_string(rc) + ": " + Captured().Of(2);
  }
  return Captured().Of(1);
}

}  // namespace qel::test
