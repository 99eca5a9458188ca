// The renderer of a test: a recording output with small text metrics, a
// subplot scale with round numbers and scratch room, drawing one section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/render/render_fixture.h"

namespace qel::test {

struct Renderer {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  std::vector<double> scratch = std::vector<double>(4096);
  ErrorLocusDrawer erlocus{nullptr, nullptr};

  Renderer() { UseSmallFontMetrics(&rec); }

  // Draws the section at *position; returns RenderDisplayList's result.
  SectionRendered Draw(ListWriter& w, int64_t* position, const PlotStyle* const* styles = nullptr) {
    return RenderDisplayList({.list = w.d.data(),
                              .length = w.size(),
                              .scratch = scratch.data(),
                              .scratchLength = static_cast<int64_t>(scratch.size()),
                              .scale = &scale,
                              .styles = styles,
                              .target = rec.target(),
                              .erlocus = &erlocus},
                             position);
  }
  // Draws the element list alone (no frame, no axes) and returns the log
  // lines between the first clipBegin and its clipEnd, fillRect left out.
  std::vector<std::string> Elements(ListWriter& w) {
    scale.plotFlags &= ~kPlotFrame;
    scale.title[0] = '\0';
    int64_t position = 0;
    Draw(w, &position);
    std::vector<std::string> lines;
    for (size_t i = 2; i < rec.lines.size() && rec.lines[i] != "clipEnd"; ++i) {
      lines.push_back(rec.lines[i]);
    }
    return lines;
  }
};


}  // namespace qel::test
