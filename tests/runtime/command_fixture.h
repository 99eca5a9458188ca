// A hand-built application (HandlerFixture) whose QEL lines run through the
// engine's command line with the instance as the call context: for the
// runtime's built-ins that act on the instance of the code that calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "plot/plot_frame.h"
#include "tests/runtime/handler_fixture.h"

namespace qel::testing {

class CommandFixture : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    SetMode(1);
  }
  // mode 1: command line; 0: inside a handler.
  void SetMode(uint8_t mode, int32_t instance = -1) {
    InitLibraryCallContext(&rt()->libraryCallContext, instance < 0 ? id_ : instance, rt(), mode);
  }
  // Runs one command line; its result code (0 when it ran through).
  int Run(const std::string& text) {
    EngineContext* c = ctx();
    int rc = PrepareCommandLine(c, text.c_str(), static_cast<int32_t>(text.size()), false);
    while (rc == 500) rc = RunBytecode(c, false);
    if (rc != 0) {
      UnwindFrames(c, -1);
      UnwindFrames(c, 0);
    }
    return rc;
  }
  // What a line that must succeed writes to descriptor 1.
  std::string Output(const std::string& text) {
    host_.out.clear();
    int rc = Run(text);
    EXPECT_EQ(rc, 0) << text << "\n" << host_.err;
    return host_.out;
  }
  // Makes subplot i look drawn: a scale, the scale choices and grid kinds
  // offered.
  void Drawn(int32_t i, uint32_t scaleChoices = 0x13, uint32_t gridKinds = 0x7000) {
    SubplotScale* s = &instance()->subplots[i].scale;
    s->scaled = 1;
    s->scaleKind = static_cast<int32_t>(scaleChoices);
    s->optionWord = gridKinds;
    instance()->subplots[i].plotId = 0;
  }
};

}  // namespace qel::testing
