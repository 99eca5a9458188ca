// The bounded runtime of the application fuzz targets.
#include "fuzz/runtime_limits.h"

#include "render/graphics_output.h"
#include "runtime/figure_painting.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/subplot_layout.h"

namespace qel::fuzz {
namespace {

// Runs an application in a shell runtime whose one host hook drops console text. Construction
// returns early when a step fails, and Arm then installs nothing. Handlers are stopped through a
// poll budget that Arm refills, and drawing arms before each handler stage.
ShellHostServices QuietServices() {
  ShellHostServices services;
  services.consoleWrite = &DropConsoleText;
  return services;
}

}  // namespace

int DropConsoleText(EngineContext*, int32_t fd, const uint8_t*, int32_t, uintptr_t) {
  return fd == 1 || fd == 2 ? 0 : 301;
}

FuzzRuntime::FuzzRuntime() : host_(kFuzzRuntimeBytes, kFuzzMaxRuntimeBytes) {
  if (CreateShellRuntime(&host_, QuietServices(), &tables_) != 0) return;
  // Window built-ins without windows, as the console runner has them.
  host_.createResult = AddWindowBuiltins(host_.runtime);
  if (host_.createResult != 0) return;
  SetGraphicsOutput(host_.runtime, &NullGraphicsOutput());
  Arm();
}

void FuzzRuntime::Arm() {
  budget_.polls = 0;
  if (!ok()) return;
  // The abort poll is added to the host's growth services, because the install passes the whole
  // set.
  RuntimeHostServices services = GrowingHostServices(&host_);
  services.checkAbort = &PollAbortBudget;
  services.checkAbortData = &budget_;
  InstallRuntimeHostServices(host_.runtime, services);
}

int FuzzRuntime::DrawOnce(int32_t instance) {
  Arm();
  RunResizeHandler(handle(), instance, 0, kFuzzFigureWidth, 0, kFuzzFigureHeight);
  // A resize handler that spent the budget would otherwise leave the redraw none.
  Arm();
  const int rc = RedrawInstance(handle(), instance);
  // Figures are painted even when the redraw reports an error; its code is still the answer.
  DrawInstanceFigures(rt(), instance);
  return rc;
}

}  // namespace qel::fuzz
