// Running an application's handlers again with one request for room refused.
#include "fuzz/application_growth_sweep.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "console/zv_runner.h"
#include "engine/value/host_growth.h"
#include "fuzz/qel_script.h"
#include "fuzz/recording_output.h"
#include "host/reserved_block.h"
#include "plot/runtime_library.h"
#include "runtime/figure_painting.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/menu_state.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_host_services.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/zv_loading.h"
#include "text/descriptors.h"

namespace qel::fuzz {
namespace {

// The block's first size and the most it may grow to: every refused
// request grows it by half, and the mapping reserved for the maximum keeps
// it at one address, so that a copy of it holds valid addresses.
constexpr size_t kStartBytes = size_t{4} << 20;
constexpr size_t kMaxBytes = size_t{1} << 30;

// The notice each growth of the runtime's block writes on the error
// stream: the refused runs grow where the counting run did not.
constexpr char kGrowthNotice[] = "!! ZV memory expanded to ";

class SweepRuntimeHost : public RuntimeHost {
 public:
  SweepRuntimeHost() {
    maxBlockSize = kMaxBytes;
    blockSize = kStartBytes;
    block = MapReservedBlock(blockSize, kMaxBytes, &mappedBytes_);
    reallocate = &Grow;
  }
  ~SweepRuntimeHost() { UnmapReservedBlock(block, mappedBytes_); }
  SweepRuntimeHost(const SweepRuntimeHost&) = delete;
  SweepRuntimeHost& operator=(const SweepRuntimeHost&) = delete;

  std::vector<uint8_t> CopyBlock() const {
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::vector<uint8_t>(bytes, bytes + blockSize);
  }
  // The block as the copy holds it, at the same address, and what lies
  // beyond it zero as a fresh mapping's pages are. False when the block
  // left its address (its mapping could not be reserved whole).
  bool RestoreBlock(const std::vector<uint8_t>& copy) {
    if (block != first_ || copy.size() > mappedBytes_) return false;
    auto* bytes = static_cast<uint8_t*>(block);
    std::memcpy(bytes, copy.data(), copy.size());
    if (highWater_ > copy.size()) std::memset(bytes + copy.size(), 0, highWater_ - copy.size());
    highWater_ = copy.size();
    blockSize = copy.size();
    runtime = static_cast<RuntimeHeader*>(block);
    return true;
  }
  void NoteFirstBlock() {
    first_ = block;
    highWater_ = blockSize;
  }

 private:
  static void* Grow(RuntimeHost* host, size_t newSize) {
    auto* self = static_cast<SweepRuntimeHost*>(host);
    void* grown = GrowReservedBlock(host->block, &self->mappedBytes_, newSize);
    if (grown != nullptr && newSize > self->highWater_) self->highWater_ = newSize;
    return grown;
  }
  size_t mappedBytes_ = 0;
  size_t highWater_ = 0;
  void* first_ = nullptr;
};

int WriteHook(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length, uintptr_t data) {
  auto* capture = reinterpret_cast<ScriptCapture*>(data);
  if (fd != 1 && fd != 2) return 301;
  capture->Add(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length), fd == 2);
  return 0;
}

// The steps a window takes when it opens, as the console's runner takes
// them (RunZvApplication), then the user's: a key pressed, a menu item
// chosen, an idle run.
enum class Step { kLoad = 1, kResize, kDraw, kKey, kMenu, kIdle };
struct StepRun {
  Step step;
  char key = 0;          // the key of a kKey step
  int32_t position = 0;  // a kMenu step's record, relative to the instance
  std::string item{};    // and its text
};
std::string StepName(const StepRun& run) {
  switch (run.step) {
    case Step::kLoad:
      return "load and init";
    case Step::kResize:
      return "resize";
    case Step::kDraw:
      return "draw";
    case Step::kKey:
      return std::string("key ") + run.key;
    case Step::kMenu:
      return "menu " + run.item;
    case Step::kIdle:
      return "idle";
  }
  return "";
}

struct Application {
  std::string path;
  std::string text;
  int32_t instance = -1;
};

// The figure as a window paints it, one line per drawing call, added to
// the capture: the display list itself holds bytes no element names (parts
// of style blocks), which lie as the pool's free room left them.
void PaintFigure(SweepRuntimeHost& host, const Application& app, ScriptCapture& capture,
                 test::RecordingOutput& painter) {
  painter.Clear();
  (void)GrowFigureScratch(&host.runtime, app.instance);
  (void)DrawInstanceFigures(host.runtime, app.instance);
  const std::string calls = painter.Text();
  capture.Add(calls.data(), calls.size(), false);
}

// Runs one step; the code it ended with (0 when it ran).
int RunStep(SweepRuntimeHost& host, Application& app, const StepRun& run, ScriptCapture& capture,
            test::RecordingOutput& painter) {
  switch (run.step) {
    case Step::kLoad: {
      const char* name = std::strrchr(app.path.c_str(), '/');
      name = name != nullptr ? name + 1 : app.path.c_str();
      return LoadApplicationText(&host.runtime,
                                 {.name = name, .sourceName = app.path.c_str(), .text = app.text.data(),
                                  .length = static_cast<int32_t>(app.text.size())},
                                 &app.instance, nullptr, nullptr);
    }
    case Step::kResize:
      if (app.instance >= 0) {
        RunResizeHandler(&host.runtime, app.instance, 0, kZvRunnerWidth, 0, kZvRunnerHeight);
      }
      return 0;
    case Step::kDraw: {
      if (app.instance < 0) return 0;
      const int rc = RedrawInstance(&host.runtime, app.instance);
      PaintFigure(host, app, capture, painter);
      return rc;
    }
    case Step::kKey:
    case Step::kMenu:
    case Step::kIdle: {
      if (app.instance < 0) return 0;
      const int rc = run.step == Step::kKey
                         ? OnFigureKeyDown(&host.runtime, app.instance, static_cast<uint8_t>(run.key))
                     : run.step == Step::kMenu ? RunMenuHandler(&host.runtime, app.instance, run.position)
                                               : RunIdleHandler(&host.runtime, app.instance, true);
      // The handler's outputs show in the figure drawn after it.
      const int drawn = RedrawInstance(&host.runtime, app.instance);
      PaintFigure(host, app, capture, painter);
      return rc != 0 && rc != kResultRepaint ? rc : drawn;
    }
  }
  return 0;
}

// The step's output without the growth notices, and its code.
std::string StepOutput(const ScriptCapture& capture, int rc) {
  const std::string text = capture.Finished();
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, sizeof kGrowthNotice - 1, kGrowthNotice) != 0) kept.append(text, at, end - at);
    at = end;
  }
  return kept + "code " + std::to_string(rc) + "\n";
}

// Runs the step with request `refused` refused (INT32_MAX: none, the
// requests counted into *requests).
std::string RunRefused(SweepRuntimeHost& host, Application& app, const StepRun& step, ScriptCapture& capture,
                       test::RecordingOutput& painter, int32_t refused, int32_t* requests) {
  capture.Clear();
  RefuseRequestAfter(RuntimeEngine(host.runtime), refused);
  const int rc = RunStep(host, app, step, capture, painter);
  const int32_t left = RequestsBeforeRefusal(RuntimeEngine(host.runtime));
  RefuseRequestAfter(RuntimeEngine(host.runtime), 0);
  *requests = left > 0 ? refused - left : 0;
  return StepOutput(capture, rc);
}

}  // namespace

GrowthSweepResult SweepApplicationGrowth(const std::string& path, const GrowthSweepPlan& plan,
                                         BuiltinCallLog* calls) {
  GrowthSweepResult result;
  Application app;
  app.path = path;
  std::ifstream in(path, std::ios::binary);
  app.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  SweepRuntimeHost host;
  ScriptCapture capture;
  auto fail = [&](const char* what, int rc) {
    result.faults.push_back({.line = 0, .step = 0, .input = what, .request = 0, .requests = 0,
                             .expected = "a runtime", .actual = "none: code " + std::to_string(rc)});
    return result;
  };
  if (host.block == nullptr) return fail("a block", 0);
  if (int rc = CreateRuntime(&host.runtime, host.block, host.blockSize, false, nullptr, 1,
                             PlotCommandServices());
      rc != 0) {
    return fail("the runtime's creation", rc);
  }
  SetRuntimeTextEncoding(host.runtime, 'u');
  // The recorder measures text with fixed metrics: layouts depend on no font.
  test::RecordingOutput painter;
  SetGraphicsOutput(host.runtime, &painter.output);
  SetDrawingContext(host.runtime, painter.user());
  RuntimeHostServices services = kNullRuntimeHostServices;
  services.expandMemory = &GrowRuntimeBuffer;
  services.expandMemoryData = &host;
  InstallRuntimeHostServices(host.runtime, services);
  LibraryFunctionRecord streams[2] = {};
  streams[0].function = HookFunction(&WriteHook);
  streams[0].selector = reinterpret_cast<uintptr_t>(&capture);
  std::strcpy(streams[0].name, kWriteHookName);
  streams[0].narginMin = 1;  // LF line ends
  if (int rc = AddRuntimeLibrary(host.runtime, streams); rc != 0) return fail("the write hook", rc);
  if (int rc = AddWindowBuiltins(host.runtime); rc != 0) return fail("the window built-ins", rc);
  // Installed before the first copy of the block, which then holds the
  // stand-ins for every run; taken out before the block goes.
  std::optional<BuiltinCallRecorder> recorder;
  if (calls != nullptr) recorder.emplace([&host] { return RuntimeEngine(host.runtime); }, calls);
  host.NoteFirstBlock();
  std::vector<StepRun> steps = {{.step = Step::kLoad}, {.step = Step::kResize}, {.step = Step::kDraw}};
  for (const char* key = plan.keys != nullptr ? plan.keys : ""; *key != '\0'; ++key) {
    steps.push_back({.step = Step::kKey, .key = *key});
  }
  // The menu items are known once the load has made the instance.
  const size_t menusAt = steps.size();
  if (plan.idle) steps.push_back({.step = Step::kIdle});
  for (size_t index = 0; index < steps.size(); ++index) {
    if (index == 1 && plan.menus && app.instance >= 0) {
      std::vector<StepRun> items;
      for (GuiDeclarationWalk walk{.cls = 'm'}; NextGuiDeclaration(host.runtime, app.instance, &walk) == 0;) {
        if (walk.text != nullptr) {
          items.push_back({.step = Step::kMenu, .position = walk.position,
                           .item = std::string(walk.text, static_cast<size_t>(walk.length))});
        }
      }
      steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(menusAt), items.begin(), items.end());
    }
    const StepRun step = steps[index];
    ++result.commands;
    const int stepNumber = static_cast<int>(index) + 1;
    const std::vector<uint8_t> before = host.CopyBlock();
    const Application start = app;
    int32_t requests = 0;
    const std::string expected = RunRefused(host, app, step, capture, painter, INT32_MAX, &requests);
    result.requests += requests;
    if (plan.line > 0 && stepNumber != plan.line) continue;
    const std::vector<uint8_t> after = host.CopyBlock();
    const Application end = app;
    for (const int32_t n : RefusedRequests(plan, requests)) {
      app = start;
      if (!host.RestoreBlock(before)) return fail("a block at one address", 0);
      int32_t made = 0;
      const std::string output = RunRefused(host, app, step, capture, painter, n, &made);
      ++result.runs;
      if (output != expected) {
        result.faults.push_back({.line = 0, .step = stepNumber, .input = StepName(step), .request = n,
                                 .requests = requests, .expected = expected, .actual = output});
      }
    }
    app = end;
    if (!host.RestoreBlock(after)) return fail("a block at one address", 0);
  }
  return result;
}

}  // namespace qel::fuzz
