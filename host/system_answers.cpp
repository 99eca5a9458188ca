// The clock and environment answers both hosts give.
#include "host/system_answers.h"

#include <cstdlib>
#include <cstring>

namespace qel {

// The calendar fields and the fraction come from one clock reading, so they cannot straddle a
// second: second 7 with 250,000,000 ns gives 7.25.
bool LocalTimeFields(double fields[6], void*) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  std::tm tm{};
  if (localtime_r(&now.tv_sec, &tm) == nullptr) return false;
  fields[0] = tm.tm_year + 1900.0;
  fields[1] = tm.tm_mon + 1.0;
  fields[2] = tm.tm_mday;
  fields[3] = tm.tm_hour;
  fields[4] = tm.tm_min;
  fields[5] = tm.tm_sec + now.tv_nsec * 1e-9;
  return true;
}

double SecondsSince(const timespec& start) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // The nanosecond difference may be negative and then corrects the whole seconds: from 10.9 s to
  // 12.1 s it is 2 - 0.8 = 1.2.
  return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9;
}

int32_t EnvironmentValue(const char* name, char* buffer, int32_t capacity, void*) {
  const char* value = std::getenv(name);
  if (value == nullptr) return -1;
  const size_t n = std::strlen(value);
  // No terminator is counted or copied: with capacity 4, "abcd" fits and returns 4, while "abcde"
  // returns 5.
  if (n > static_cast<size_t>(capacity)) return capacity + 1;
  std::memcpy(buffer, value, n);
  return static_cast<int32_t>(n);
}

}  // namespace qel
