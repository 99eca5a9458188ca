// The system's answers to the library's clock and environment built-ins,
// the same for the console's ZV runner and the shell: the local time, the
// seconds since a start, an environment variable's value.
#pragma once

#include <cstdint>
#include <ctime>

namespace qel {

// Year, month, day, hour, minute and seconds (with their fraction) of the
// local time; false when the system cannot tell it. The second parameter
// is the services' unused data.
bool LocalTimeFields(double fields[6], void*);
// Seconds on the monotonic clock since `start` (0 when it cannot be read).
double SecondsSince(const timespec& start);
// The value of `name` in `buffer`: its length, -1 when it is not set, or
// capacity + 1 when it does not fit (nothing written).
int32_t EnvironmentValue(const char* name, char* buffer, int32_t capacity, void*);

}  // namespace qel
