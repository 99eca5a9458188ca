// Loading an application file into a fresh runtime whose block starts
// small and grows as the load needs, as a window's does: many variable
// declarations, and many functions with a menu handler each. Loading
// (declarations, names, records, growth, the make-cycle check) is timed
// alone, and then with what `qel --zv` does after it: the consistency
// check, the init handlers (one per variable) and the first drawing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "plot/runtime_library.h"
#include "runtime/consistency_check.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"

namespace qel::bench {
namespace {

void* ReallocateOnHeap(RuntimeHost* host, size_t newSize) {
  return std::realloc(host->block, newSize);
}

// The block lives on the C heap and grows by reallocation.
struct HeapRuntimeHost : RuntimeHost {
  HeapRuntimeHost() {
    maxBlockSize = size_t{1} << 30;
    blockSize = size_t{1} << 20;
    block = std::malloc(blockSize);
    reallocate = &ReallocateOnHeap;
  }
  ~HeapRuntimeHost() { std::free(block); }
  HeapRuntimeHost(const HeapRuntimeHost&) = delete;
  HeapRuntimeHost& operator=(const HeapRuntimeHost&) = delete;
};

std::string ManyVariables(int64_t n) {
  std::string text = "title \"Variables\"\n";
  for (int64_t i = 0; i < n; ++i) {
    text += "variable value_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  return text +
         "figure \"F\"\ndraw plotFirst(value_0)\nfunctions {@\n"
         "function plotFirst(a)\n  plot(a, a, 'o');\n@}\n";
}

std::string ManyHandlers(int64_t n) {
  std::string text = "title \"Handlers\"\nvariable x = 0\nfunctions {@\n";
  for (int64_t i = 0; i < n; ++i) {
    text +=
        "function y = step_" + std::to_string(i) + "(a)\n  y = a + " + std::to_string(i) + ";\n";
  }
  text +=
      "function plotX(a)\n  plot(a, a, 'o');\n@}\nfigure \"F\"\ndraw plotX(x)\n"
      "beginmenu \"Steps\"\n";
  for (int64_t i = 0; i < n; ++i) {
    text += "menu \"Step " + std::to_string(i) + "\" x = step_" + std::to_string(i) + "(x)\n";
  }
  return text + "endmenu\n";
}

// With `start`, the application also starts as `qel --zv` starts it.
void Load(benchmark::State& state, const std::string& source, bool start) {
  for (auto _ : state) {
    state.PauseTiming();
    HeapRuntimeHost host;
    bool ready =
        host.block != nullptr && CreateRuntime(&host.runtime, host.block, host.blockSize, false,
                                               nullptr, 1, PlotCommandServices()) == 0;
    if (ready) {
      RuntimeHostServices services = kNullRuntimeHostServices;
      services.expandMemory = &GrowRuntimeBuffer;
      services.expandMemoryData = &host;
      InstallRuntimeHostServices(host.runtime, services);
    }
    state.ResumeTiming();
    int32_t instance = -1;
    if (!ready || LoadApplicationText(&host.runtime,
                                      {.name = "many.zv",
                                       .sourceName = "many.zv",
                                       .text = source.data(),
                                       .length = static_cast<int32_t>(source.size())},
                                      &instance, nullptr, nullptr) != 0) {
      state.SkipWithError("the application did not load");
      return;
    }
    if (!start) continue;
    (void)CheckApplicationConsistency(host.runtime, instance);
    RunResizeHandler(&host.runtime, instance, 0, 400, 0, 300);
    if (RedrawInstance(&host.runtime, instance) != 0) {
      state.SkipWithError("the application did not start");
      return;
    }
  }
  state.SetComplexityN(state.range(0));
}

void LoadManyVariables(benchmark::State& state) {
  Load(state, ManyVariables(state.range(0)), false);
}
void LoadManyHandlers(benchmark::State& state) { Load(state, ManyHandlers(state.range(0)), false); }
void StartManyVariables(benchmark::State& state) {
  Load(state, ManyVariables(state.range(0)), true);
}
void StartManyHandlers(benchmark::State& state) { Load(state, ManyHandlers(state.range(0)), true); }

BENCHMARK(LoadManyVariables)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(StartManyVariables)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// The symbol pool holds at most 32,766 bytes of names: some 3,000 names of
// the form step_N besides the rest.
BENCHMARK(LoadManyHandlers)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(StartManyHandlers)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace qel::bench
