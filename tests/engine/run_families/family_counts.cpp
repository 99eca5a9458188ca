// The counting console host (qel_run_families): the console host with its
// own copy of the interpreter's main loop, which counts the entries into
// each label family. When the program ends the counts go, one family a
// line ("NAME COUNT"), to the file QEL_RUN_FAMILY_COUNTS names, so that the
// in-line paths' replay test can show where two runs that differ went.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "engine/interp/run_families.h"

namespace qel {

uint64_t runFamilyEntries[static_cast<int>(RunFamily::kCount)] = {};

namespace {

// Written when the program ends, after its last run.
struct CountsAtExit {
  ~CountsAtExit() {
    const char* path = std::getenv("QEL_RUN_FAMILY_COUNTS");
    if (path == nullptr) return;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    for (int family = 0; family < static_cast<int>(RunFamily::kCount); ++family) {
      std::fprintf(f, "%s %" PRIu64 "\n", kRunFamilyNames[family], runFamilyEntries[family]);
    }
    std::fclose(f);
  }
};
const CountsAtExit countsAtExit;

}  // namespace
}  // namespace qel
