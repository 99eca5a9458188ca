// qel_growth_sweep: the test of growth at every request over QEL scripts.
//
//   qel_growth_sweep [--stride K] [--leading L] [--max-runs R] [--request N]
//                    [--line L] [--search PATH] [--keys KEYS] [--menus] [--idle]
//                    SCRIPT.qel|APP.zv ...
//
// Each command line of each script runs again once for every request for
// room it makes, that request refused so that the block grows and moves
// there (with --stride K only the first L and one in every K after them;
// with --max-runs R a command of more requests takes a stride that keeps
// it to about R runs; with --request N request N alone; with --line L the
// command at line L alone),
// and its output is compared with the script's. Prints the faults and a
// summary line per script; exits 1 when any fault was found. The search
// path defaults to the script's lib/ folder, the current directory and the
// help folder, as the script test has it. An application (a .zv file) is
// swept over the steps its window takes when it opens (load and init,
// resize, draw: --line 1, 2 or 3 sweeps one of them), its runtime's and plot
// commands' built-ins included; --keys presses each key of KEYS in turn
// after the drawing, --menus chooses each menu item in turn after them and
// --idle runs the idle handlers once after them, each a step of its own
// (lines 4 and on).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/application_growth_sweep.h"
#include "fuzz/growth_sweep.h"

int main(int argc, char** argv) {
  qel::fuzz::GrowthSweepPlan plan;
  std::string search;
  int faults = 0;
  int scripts = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--stride") == 0 && i + 1 < argc) {
      plan.stride = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(arg, "--max-runs") == 0 && i + 1 < argc) {
      plan.maxRuns = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(arg, "--line") == 0 && i + 1 < argc) {
      plan.line = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(arg, "--request") == 0 && i + 1 < argc) {
      plan.only = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(arg, "--leading") == 0 && i + 1 < argc) {
      plan.leading = std::atoi(argv[++i]);
      continue;
    }
    if (std::strcmp(arg, "--keys") == 0 && i + 1 < argc) {
      plan.keys = argv[++i];
      continue;
    }
    if (std::strcmp(arg, "--menus") == 0) {
      plan.menus = true;
      continue;
    }
    if (std::strcmp(arg, "--idle") == 0) {
      plan.idle = true;
      continue;
    }
    if (std::strcmp(arg, "--search") == 0 && i + 1 < argc) {
      search = argv[++i];
      continue;
    }
    const std::filesystem::path script(arg);
    const std::string path =
        search.empty() ? (script.parent_path() / "lib").string() + ";;" QEL_HELP_DIR : search;
    const qel::fuzz::GrowthSweepResult result = script.extension() == ".zv"
                                                    ? qel::fuzz::SweepApplicationGrowth(arg, plan)
                                                    : qel::fuzz::SweepScriptGrowth(arg, path, plan);
    for (const qel::fuzz::GrowthSweepFault& fault : result.faults) {
      std::fputs(qel::fuzz::DescribeFault(arg, fault).c_str(), stdout);
    }
    std::printf("%s: %lld commands, %lld requests, %lld runs, %zu faults\n", arg,
                static_cast<long long>(result.commands), static_cast<long long>(result.requests),
                static_cast<long long>(result.runs), result.faults.size());
    std::fflush(stdout);
    faults += static_cast<int>(result.faults.size());
    ++scripts;
  }
  if (scripts == 0) {
    std::fputs(
        "usage: qel_growth_sweep [--stride K] [--leading L] [--max-runs R] [--request N] "
        "[--line L] [--search PATH] [--keys KEYS] [--menus] [--idle] SCRIPT.qel|APP.zv ...\n",
        stderr);
    return 2;
  }
  return faults == 0 ? 0 : 1;
}
