// Everyday scalar loops where users run them: the same loop at the console
// (top level and in a function) and in an application, run by a key
// handler and by the idle handler, with its arrays as the application's
// variables (kept for undo, or "_nondumpable"), as the handler's locals,
// and in a function the handler calls. A benchmark step is one run of the
// loop (one key press, one idle run, one console line) over n passes;
// bench/handlers/loop_counts divides the instructions of a step by n.
//
// Names: LOOP/PLACE/n with PLACE one of Console (the loop as top-level
// text), ConsoleCall (the function of the handler's locals called at the
// console), ConsoleVariables (the function of the handler's variables
// called at the console on variables), KeyVariables, KeyNondumpable, KeyLocals, KeyCalled, IdleVariables,
// IdleNondumpable, IdleLocals, IdleCalled.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_session.h"
#include "host/reserved_block.h"
#include "plot/runtime_library.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"

namespace qel::bench {
namespace {

// One everyday loop: the arrays it works on, the statements
// that make them, the loop itself (over k = 1:n, reading n), and the value
// that checks it. The loop's text is the same in every place.
struct Loop {
  const char* name;
  const char* arrays;   // the application's variables, comma-separated
  const char* prepare;  // makes the arrays from n
  const char* body;     // the loop, given the arrays and n
  const char* result;   // an expression of the arrays: the step's check value
};

constexpr Loop kLoops[] = {
    // A scalar built-in in line: s = s + mod(k, 3).
    {"ModSum", "s", "s = 0;", "for k = 1:n\n  s = s + mod(k, 3);\nend\n", "s"},
    {"FloorSum", "s", "s = 0;", "for k = 1:n\n  s = s + floor(k / 3);\nend\n", "s"},
    // Logical values stored into a double row and into a logical row.
    {"LogicalStores", "f, g", "f = zeros(1, n);\ng = false(1, n);",
     "for k = 1:n\n  f(k) = mod(k, 3) == 0;\nend\nfor k = 1:n\n  g(k) = k > n / 2;\nend\n",
     "sum(f) + sum(g)"},
    // Three rows grown together at their end, and one alone. As variables
    // they grow from where the last step left them, anew after eight steps.
    {"GrowThree", "a, b, f", "a = [];\nb = [];\nf = false(1, 0);",
     "if numel(a) >= 8 * n\n  a = [];\n  b = [];\n  f = false(1, 0);\nend\nm = numel(a);\n"
     "for k = m + 1:m + n\n  a(k) = 0.5 * k;\n  b(end + 1) = a(k) - k;\n  f(k) = mod(k, 3) == "
     "0;\nend\n",
     "numel(a) + numel(b) + sum(f)"},
    {"GrowOne", "a", "a = [];",
     "if numel(a) >= 8 * n\n  a = [];\nend\nm = numel(a);\nfor k = m + 1:m + n\n  a(k) = 0.5 * "
     "k;\nend\n",
     "numel(a)"},
    // One element of a structure array and of a cell read by parentheses,
    // and map over the structure array.
    {"StructWalk", "S, C",
     "S = struct('id', 0, 'val', 0);\nS(n).id = 0;\nC = cell(1, n);\nfor k = 1:n\n  S(k).id = "
     "k;\n  S(k).val = k * 0.5;\n  C{k} = k * 2;\nend",
     "t = 0;\nfor k = 1:n\n  e = S(k);\n  t = t + e.id * e.val;\nend\nfor k = 1:n\n  c = C(k);\n"
     "  t = t + c{1};\nend\nr = map(@(e) e.id * e.val, S);\nfor k = 1:n\n  t = t + r{k};\nend\n",
     "numel(S) + numel(C)"},
};

enum class Place {
  kConsole,
  kConsoleCall,
  kConsoleVariables,
  kKeyVariables,
  kKeyNondumpable,
  kKeyLocals,
  kKeyCalled,
  kIdleVariables,
  kIdleNondumpable,
  kIdleLocals,
  kIdleCalled,
};

// The functions of a loop, each without its end (the application's form):
// onVariables(arrays..., n) takes and gives the arrays, onLocals(n) makes
// them itself, onCall(n) calls onLocals, make(n) makes them for init.
std::string Functions(const Loop& loop) {
  const std::string arrays = loop.arrays;
  std::string t;
  t += "function (" + arrays + ") = make(n)\n" + loop.prepare + "\n\n";
  t += "function (" + arrays + ") = onVariables(" + arrays + ", n)\n" + loop.body + "\n";
  t += "function t = onLocals(n)\n" + std::string(loop.prepare) + "\n" + loop.body + "t = " +
       loop.result + ";\n\n";
  t += "function t = onCall(n)\nt = onLocals(n);\n\n";
  return t;
}

// The application of a loop: its arrays as variables, made by init; the
// key "k" and the idle handler run the loop in the place given.
std::string Application(const Loop& loop, Place place, int64_t n) {
  const bool nondumpable = place == Place::kKeyNondumpable || place == Place::kIdleNondumpable;
  std::string arrays = loop.arrays;
  std::string declared;
  for (char c : arrays) declared += c == ',' ? ' ' : c;
  std::string handler;
  switch (place) {
    case Place::kKeyVariables:
    case Place::kKeyNondumpable:
    case Place::kIdleVariables:
    case Place::kIdleNondumpable:
      handler = "(" + arrays + ") = onVariables(" + arrays + ", n)";
      break;
    case Place::kKeyLocals:
    case Place::kIdleLocals:
      handler = "t = onLocals(n)";
      break;
    default:
      handler = "t = onCall(n)";
      break;
  }
  const bool idle = place >= Place::kIdleVariables;
  std::string text = "title \"Handler loops\"\n";
  text += "variable n = " + std::to_string(n) + "\n";
  text += "variable t = 0\n";
  text += std::string("variable ") + (nondumpable ? "_nondumpable " : "") + declared + "\n";
  text += "functions {@\n" + Functions(loop) + "function drawNothing\n@}\n";
  text += "init (" + arrays + ") = make(n)\n";
  text += "figure \"Loops\"\ndraw drawNothing\n";
  text += idle ? "idle " + handler + "\n" : "keydown \"k\" " + handler + "\n";
  return text;
}

// The runtime's block in a reserved mapping, as the console's runner has it.
class LoopRuntimeHost : public RuntimeHost {
 public:
  LoopRuntimeHost() {
    maxBlockSize = size_t{1} << 30;
    blockSize = size_t{4} << 20;
    block = MapReservedBlock(blockSize, maxBlockSize, &mapped_);
    reallocate = &Grow;
  }
  ~LoopRuntimeHost() { UnmapReservedBlock(block, mapped_); }
  LoopRuntimeHost(const LoopRuntimeHost&) = delete;
  LoopRuntimeHost& operator=(const LoopRuntimeHost&) = delete;

 private:
  static void* Grow(RuntimeHost* host, size_t newSize) {
    return GrowReservedBlock(host->block, &static_cast<LoopRuntimeHost*>(host)->mapped_, newSize);
  }
  size_t mapped_ = 0;
};

void RunInApplication(benchmark::State& state, const Loop& loop, Place place) {
  const int64_t n = state.range(0);
  LoopRuntimeHost host;
  if (host.block == nullptr ||
      CreateRuntime(&host.runtime, host.block, host.blockSize, false, nullptr, 1,
                    PlotCommandServices()) != 0) {
    state.SkipWithError("the runtime could not be made");
    return;
  }
  RuntimeHostServices services = kNullRuntimeHostServices;
  services.expandMemory = &GrowRuntimeBuffer;
  services.expandMemoryData = &host;
  InstallRuntimeHostServices(host.runtime, services);
  const std::string text = Application(loop, place, n);
  int32_t instance = -1;
  if (LoadApplicationText(&host.runtime, {.name = "loops.zv", .sourceName = "loops.zv",
                          .text = text.data(), .length = static_cast<int32_t>(text.size())},
                          &instance, nullptr, nullptr) != 0 ||
      instance < 0) {
    state.SkipWithError("the application could not be loaded");
    return;
  }
  RunResizeHandler(&host.runtime, instance, 0, 400, 0, 300);
  if (RedrawInstance(&host.runtime, instance) != 0) {
    state.SkipWithError("the first drawing failed");
    return;
  }
  const bool idle = place >= Place::kIdleVariables;
  for (auto _ : state) {
    const int rc = idle ? RunIdleHandler(&host.runtime, instance, false)
                        : OnFigureKeyDown(&host.runtime, instance, 'k');
    if (rc != 0 && rc != kResultRepaint) {
      state.SkipWithError("the handler failed");
      return;
    }
  }
  if (host.runtime->handlerRunning != 0) state.SkipWithError("a handler is left running");
  state.SetItemsProcessed(state.iterations() * n);
}

// The loop at the console: as top-level text, or the handler's function
// called; each iteration runs one line.
void RunAtConsole(benchmark::State& state, const Loop& loop, Place place) {
  std::string functions;
  // The console's functions end with "endfunction".
  const std::string all = Functions(loop);
  for (size_t at = 0; at < all.size();) {
    size_t next = all.find("\nfunction ", at);
    next = next == std::string::npos ? all.size() : next + 1;
    functions += all.substr(at, next - at) + "endfunction\n";
    at = next;
  }
  const std::string prepare = functions + "n = N;\n" + loop.prepare + "\n";
  const std::string arrays = loop.arrays;
  const std::string timed =
      place == Place::kConsole       ? std::string(loop.body)
      : place == Place::kConsoleCall ? std::string("t = onLocals(n);\n")
                                     : "(" + arrays + ") = onVariables(" + arrays + ", n);\n";
  RunQel(state, prepare.c_str(), timed.c_str(), "1;");
}

// With QEL_BENCH_ITERATIONS set, each benchmark runs that many steps
// exactly, so that two runs under an instruction counter give the
// instructions of one step by their difference.
void StepsAsAsked(benchmark::internal::Benchmark* b) {
  const char* text = std::getenv("QEL_BENCH_ITERATIONS");
  const long steps = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
  if (steps > 0) b->Iterations(steps);
}

constexpr struct {
  Place place;
  const char* name;
} kPlaces[] = {
    {Place::kConsole, "Console"},
    {Place::kConsoleCall, "ConsoleCall"},
    {Place::kConsoleVariables, "ConsoleVariables"},
    {Place::kKeyVariables, "KeyVariables"},
    {Place::kKeyNondumpable, "KeyNondumpable"},
    {Place::kKeyLocals, "KeyLocals"},
    {Place::kKeyCalled, "KeyCalled"},
    {Place::kIdleVariables, "IdleVariables"},
    {Place::kIdleNondumpable, "IdleNondumpable"},
    {Place::kIdleLocals, "IdleLocals"},
    {Place::kIdleCalled, "IdleCalled"},
};

// Every loop in every place, at n = 20,000 passes a step.
int Register() {
  for (const Loop& loop : kLoops) {
    for (const auto& p : kPlaces) {
      const std::string name = std::string(loop.name) + "/" + p.name;
      const Loop* l = &loop;
      const Place place = p.place;
      benchmark::RegisterBenchmark(name.c_str(), [l, place](benchmark::State& state) {
        if (place < Place::kKeyVariables) {
          RunAtConsole(state, *l, place);
        } else {
          RunInApplication(state, *l, place);
        }
      })->Arg(20000)->Unit(benchmark::kMillisecond)->Apply(StepsAsAsked);
    }
  }
  return 0;
}

const int registered = Register();

}  // namespace
}  // namespace qel::bench
