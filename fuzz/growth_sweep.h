// The test of growth at every request: the way allocation failure is
// tested in the most trusted interpreters, turned to this engine's growth.
// A QEL script's command lines run one after the other in a console
// session that starts from the smallest block and moves the block whenever
// it grows. Before each command the whole block is copied; the command runs
// once counting its requests for room (RefuseRequestAfter), then again from
// the copy for each request N chosen, request N refused: the block grows
// and moves there, the stopped instruction runs again, and the command's
// output must still be the script's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "fuzz/qel_script.h"

namespace qel::fuzz {

// Which requests of a command are refused, one run each: the first
// `leading`, then one in every `stride` after them, and the last. A stride
// of 1 refuses every request in turn. With `maxRuns` above 0, a command
// with more requests than that takes a stride that keeps it to about
// `maxRuns` runs (deep recursions make hundreds of thousands of requests,
// each run of them a long one).
// With `only` above 0, request `only` of each command alone is refused,
// and with `line` above 0 only the command starting at that line of the
// script (an application's step of that number) is swept (to look at one
// fault again). An application's sweep
// also presses each key of `keys` in turn after its first drawing, chooses
// each of its menu items in turn after them when `menus` is set, and runs
// its idle handlers once after them when `idle` is set.
struct GrowthSweepPlan {
  int32_t leading = 0;
  int32_t stride = 1;
  int32_t maxRuns = 0;
  int32_t only = 0;
  int32_t line = 0;
  const char* keys = "";
  bool menus = false;
  bool idle = false;
};

struct GrowthSweepFault {
  int line = 0;          // the command's first line in a script; 0 for an application's step
  int step = 0;          // the application's step (1 for the first); 0 for a script's command
  std::string input;
  int32_t request = 0;   // the request refused; 0 for the run that counted them
  int32_t requests = 0;  // the command's requests
  std::string expected;
  std::string actual;
};

struct GrowthSweepResult {
  int64_t commands = 0;
  int64_t requests = 0;  // the requests of all the commands
  int64_t runs = 0;      // the runs with a refusal
  std::vector<GrowthSweepFault> faults;
};

// The requests the plan refuses among a command's `requests`, ascending.
std::vector<int32_t> RefusedRequests(const GrowthSweepPlan& plan, int32_t requests);

// The session a script's commands run in under the sweep: from the
// smallest block, moving on every growth, bounded as the script asks,
// its output captured into `capture`; its status() tells whether it opened.
std::unique_ptr<ConsoleSession> OpenSweepSession(const QelScript& script, const std::string& searchPath,
                                                 ScriptCapture* capture);

// Sweeps the script at `path`; `searchPath` is the session's (where the
// script's libraries and function files are found).
GrowthSweepResult SweepScriptGrowth(const std::string& path, const std::string& searchPath,
                                    const GrowthSweepPlan& plan);

// A fault as a few lines of text: where, which request, what differed.
std::string DescribeFault(const std::string& script, const GrowthSweepFault& fault);

}  // namespace qel::fuzz
