// The bounded runtime of the application fuzz targets: created as the shell
// creates it but with none of the operating system's services (no files,
// URLs, environment, dialogs or windows), its output dropped, its figures
// painted through the do-nothing output, its block and its handler runs
// bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/session_limits.h"
#include "host/shell_runtime.h"

namespace qel::fuzz {

// The block starts at the console runner's size and may grow to this
// maximum: four times what any seed needs, small enough that runaway
// growth fails quickly (each growth copies the block).
inline constexpr size_t kFuzzRuntimeBytes = size_t{4} << 20;
inline constexpr size_t kFuzzMaxRuntimeBytes = size_t{16} << 20;
// The figure size the application is drawn at, in pixels, as the console
// runner draws it.
inline constexpr double kFuzzFigureWidth = 400;
inline constexpr double kFuzzFigureHeight = 300;

// The console hook of the fuzzed runtimes: the standard streams are taken
// and dropped, other descriptors are not the console's (301).
int DropConsoleText(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                    uintptr_t context);

// A runtime for one fuzz input.
class FuzzRuntime {
 public:
  FuzzRuntime();
  FuzzRuntime(const FuzzRuntime&) = delete;
  FuzzRuntime& operator=(const FuzzRuntime&) = delete;
  bool ok() const { return host_.createResult == 0 && host_.runtime != nullptr; }
  int status() const { return host_.createResult; }
  RuntimeHeader** handle() { return &host_.runtime; }
  RuntimeHeader* rt() const { return host_.runtime; }
  // Installs the abort callback again with a fresh budget: before each
  // stage, and after a restore.
  void Arm();
  // What the shell does once an application is in: sizes the figure, runs
  // the init and draw handlers of `instance` and paints its figures.
  // Answers the redraw's code.
  int DrawOnce(int32_t instance);

 private:
  AbortBudget budget_;
  ReservedRuntimeHost host_;
  ShellLibraryTables tables_;
};

}  // namespace qel::fuzz
