// The console's application runner (qel --zv FILE.zv): loads a ZV file into
// a runtime, writes the consistency check's warnings, runs its init and
// draw handlers once at a 400 x 300 figure and prints each subplot's display
// list, one element per line. A ZV data file loads the application it
// names from its own directory.
#pragma once

#include <cstddef>
#include <string>

#include "console/console_session.h"

namespace qel {

// The figure size the runner draws at, in pixels.
inline constexpr double kZvRunnerWidth = 400;
inline constexpr double kZvRunnerHeight = 300;

// How the runner runs an application.
struct ZvRunOptions {
  size_t maxBytes = DefaultConsoleMaxBytes();  // how far the runtime's block may grow
  // Instead of printing the lists, paint the figures once through the
  // renderer's do-nothing output, as a window's first picture is painted
  // (qel --zv --paint, for timing data to first picture).
  bool paintOnly = false;
  // The "!lapack" table and its BLAS products, as the packed program has
  // them (qel --no-lapack --zv leaves the engine's own routines).
  bool withLapack = true;
};

// Loads `text` (the file `path`) and draws it once; the lists go to `out`,
// errors (the load error with its line) to `err`. 0 when everything ran,
// 1 otherwise.
int RunZvApplication(const char* path, const std::string& text, ConsoleSink out, ConsoleSink err,
                     void* user, const ZvRunOptions& options = {});

}  // namespace qel
