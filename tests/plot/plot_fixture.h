// A runtime with a drawing opened by hand: instance 0, an open list of a
// chosen capacity in the figure data pool, the subplot being drawn and the
// call context's mode; QEL lines run through the engine's command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/compiler/command_line.h"
#include "engine/interp/interpreter.h"
#include "engine/value/call_frames.h"
#include "engine/value/host_growth.h"
#include "plot/plot_frame.h"
#include "render/figure_data_pool.h"
#include "runtime/growth_codes.h"
#include "runtime/instances.h"
#include "tests/support/display_list_decoder.h"
#include "tests/runtime/runtime_test_host.h"

namespace qel::testing {

class PlotFixture : public ::testing::Test {
 protected:
  // A runtime block of `blockBytes` (large systems need more than the
  // default).
  explicit PlotFixture(size_t blockBytes = 4 << 20) : host_(blockBytes) {}

  void SetUp() override {
    ASSERT_EQ(host_.Create(), 0);
    OpenList(1000, 0);
  }

  RuntimeHeader* rt() { return host_.rt(); }
  EngineContext* ctx() { return host_.ctx(); }
  InstanceRecord* instance() { return FindInstance(rt(), 0); }
  SubplotScale* scale(int32_t subplot = 0) { return &instance()->subplots[subplot].scale; }

  // Opens a list of `capacity` doubles at the start of the pool's largest
  // free block, `used` of them taken, subplot 0 being drawn, handler mode.
  void OpenList(int32_t capacity, int32_t used, int32_t subplot = 0, uint8_t mode = 0) {
    double* address = nullptr;
    int32_t room = 0;
    FindLargestFreeBlock(DataPool(rt()), &address, &room, false, nullptr);
    ASSERT_NE(address, nullptr);
    ASSERT_GE(room, capacity);
    rt()->drawing.start = static_cast<int32_t>(address - DataPool(rt()));
    rt()->drawing.capacity = capacity;
    rt()->drawing.used = used;
    rt()->drawing.subplot = subplot;
    InitLibraryCallContext(&rt()->libraryCallContext, 0, rt(), mode);
    instance()->flagWord = 0;
  }
  double* list() { return DataPool(rt()) + rt()->drawing.start; }
  // The open list up to the used count through the test decoder, and its
  // text: one line per element.
  test::DisplayListDecoder Decoder() {
    return test::DisplayListDecoder(list(), rt()->drawing.used);
  }
  std::string Decoded() { return Decoder().Decode(); }
  // The line of element i (0: the subplot header) and the points of a
  // curve element, for values checked to the last bit.
  std::string Line(size_t i) { return Decoder().Line(i); }
  test::DisplayListDecoder::Curve Curve(size_t i) {
    const test::DisplayListDecoder decoder = Decoder();
    const std::vector<ElementHeader> elements = decoder.Elements();
    return i < elements.size() ? decoder.CurveOf(elements[i]) : test::DisplayListDecoder::Curve{};
  }
  // The header of element i; code 0 past the end of the list.
  ElementHeader Element(size_t i) {
    const std::vector<ElementHeader> elements = Decoder().Elements();
    return i < elements.size() ? elements[i] : ElementHeader{};
  }
  // The line of a curve element without its points: header and style.
  std::string CurveHead(size_t i) {
    const std::string line = Line(i);
    return line.substr(0, line.find(" m="));
  }
  // The line of element i with its style left out ({} stands for it).
  std::string Unstyled(size_t i) {
    std::string line = Line(i);
    const size_t open = line.find('{');
    if (open != std::string::npos) line.erase(open + 1, line.find('}', open) - open - 1);
    return line;
  }
  // The runtime's default style as the decoder prints it.
  std::string DefaultStyle() { return "{" + test::FormatStyle(rt()->defaultStyle) + "}"; }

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
  // Runs a line whose run stops for growth on an instruction, the host
  // growing nothing, then runs that instruction again as a host that grew
  // the block would: the codes of both runs.
  std::pair<int, int> RunStoppedAndAgain(const std::string& text) {
    EngineContext* c = ctx();
    SetHostGrowsMemory(c, true);
    SetHostGrowthCodes(c, kRuntimeGrowthMask);
    int first = PrepareCommandLine(c, text.c_str(), static_cast<int32_t>(text.size()), false);
    while (first == 500) first = RunBytecode(c, false);
    SetHostGrowsMemory(c, false);
    SetHostGrowthCodes(c, 0);
    int again = RunBytecode(c, false);
    while (again == 500) again = RunBytecode(c, false);
    UnwindFrames(c, -1);
    UnwindFrames(c, 0);
    return {first, again};
  }
  // What a line that must succeed writes to descriptor 1.
  std::string Output(const std::string& text) {
    host_.out.clear();
    int rc = Run(text);
    EXPECT_EQ(rc, 0) << text << "\n" << host_.err;
    return host_.out;
  }

  TestRuntimeHost host_;
};

}  // namespace qel::testing
