// Data to first picture for the figure suite (bench/figures/zv): an
// application loaded into a fresh runtime, its init handler making the
// data, its draw handler building the display list and the figure painted
// once through the renderer's do-nothing output, as qel --paint --zv does.
// The block starts small and grows as the data need, as a window's does.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/zv_runner.h"

namespace qel::bench {
namespace {

void Discard(void*, const char*, size_t) {}

void FigureToFirstPicture(benchmark::State& state, const char* name) {
  std::ifstream in(std::string(QEL_FIGURE_DIR) + "/" + name + ".zv", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) {
    state.SkipWithError("the figure's file is missing");
    return;
  }
  const std::string source = text.str();
  for (auto _ : state) {
    if (RunZvApplication(name, source, &Discard, &Discard, nullptr, {.paintOnly = true}) != 0) {
      state.SkipWithError("the figure failed");
      return;
    }
  }
}

BENCHMARK_CAPTURE(FigureToFirstPicture, line_1e3, "line_1e3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FigureToFirstPicture, line_1e5, "line_1e5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FigureToFirstPicture, line_1e6, "line_1e6")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FigureToFirstPicture, image_500, "image_500")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FigureToFirstPicture, contour_200, "contour_200")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FigureToFirstPicture, surface_500, "surface_500")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::bench
