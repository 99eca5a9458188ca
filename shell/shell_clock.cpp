// The host clock.
#include "shell/shell_clock.h"

#include <time.h>

#include <cstring>

namespace qel {

double MeasureElapsedTime(void* mark, int useCpuTime, int reset) {
  timespec now{};
  if (clock_gettime(useCpuTime != 0 ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &now) != 0) {
    return 0;
  }
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  // Timer states of engine tasks lie in the engine's block, 8-byte
  // aligned only by the stride: copied, not dereferenced.
  uint64_t from = 0;
  std::memcpy(&from, mark, sizeof from);
  if (reset != 0) std::memcpy(mark, &nanoseconds, sizeof nanoseconds);
  // A mark set on the other clock may lie ahead.
  if (nanoseconds < from) return 0;
  return static_cast<double>(nanoseconds - from) * 1e-9;
}

}  // namespace qel
