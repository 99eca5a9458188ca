// The clock behind the engine's and the runtime's timers: six marks, each
// the moment its timer was last reset, read as seconds since that moment.
#pragma once

#include <cstdint>

namespace qel {

// Three timers for the engine (its main task's slices, the profiler) and
// three for the runtime (idle handlers, the busy indicator, pointer rate).
inline constexpr int kClockMarkCount = 6;

// The marks in nanoseconds of the clock that last reset them.
struct ClockMarks {
  uint64_t marks[kClockMarkCount] = {};
};
// Bytes of one timer state: one mark.
inline constexpr int32_t kClockMarkStride = 8;
static_assert(sizeof(ClockMarks) == kClockMarkCount * kClockMarkStride);

// The host clock over one mark: seconds from the mark to now on the
// monotonic clock, or with useCpuTime on the process's processor-time
// clock. With reset the mark becomes now after the reading. A clock that
// cannot be read gives 0 and leaves the mark alone.
double MeasureElapsedTime(void* mark, int useCpuTime, int reset);

}  // namespace qel
