// Conversion between proleptic Gregorian calendar dates and Julian dates
// (days since the Julian epoch, each day beginning at noon), built-ins
// cal2julian and julian2cal of the "!QEL" library.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Calendar fields and Julian day numbers stay within 32-bit integers, so
// that the day-number arithmetic (products up to 4000 times the day
// number) fits 64 bits.
inline constexpr double kMaxJulianDate = 2147483647.0;

struct CalendarDate {
  int64_t year;
  int64_t month;
  int64_t day;
  int64_t hour;
  int64_t minute;
  double seconds;  // rounded to 0.1 ms by JulianToCalendar, always below 60
};

// The Julian date of a calendar date (fields within 32-bit integers; the
// month and day may lie outside their usual ranges and carry).
double CalendarToJulian(const CalendarDate& date);
// The calendar date of a Julian date |jd| <= kMaxJulianDate. The time of
// day is rounded to 0.1 ms first and a rounding that reaches midnight
// carries into the next day.
CalendarDate JulianToCalendar(double jd);

// cal2julian(v) with a double vector of 3 to 6 numbers [year month day hour
// minute seconds] (kBadSize for another count, elements truncated, kOutOfRangeArg
// beyond 32-bit integers), or cal2julian(year, month [, day
// [, hour [, minute [, seconds]]]]) with integer scalars and real seconds
// (kNonIntArg, kNonScalarArg, kWrongType). Missing values are 1 for the day
// and 0 for the rest.
[[nodiscard]] int Cal2julian(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);
// julian2cal(jd): [year month day hour minute seconds], or with n outputs
// the first n of them. kWrongTypeRetry unless jd is a real scalar,
// kOutOfRangeArg for a non-finite jd or one beyond kMaxJulianDate.
[[nodiscard]] int Julian2cal(EngineContext* ctx, int32_t nargin, int32_t nargout,
                             uintptr_t selector);

// The calendar records of the "!QEL" section.
inline constexpr LibraryFunctionRecord kCalendarLibraryRecords[] = {
    FunctionRecordOf("cal2julian", Cal2julian, 1, 6, 1, 1),
    FunctionRecordOf("julian2cal", Julian2cal, 1, 1, 1, 6),
};

}  // namespace qel
