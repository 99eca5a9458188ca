// Calendar dates to Julian dates and back, with the day-number formulas of
// Fliegel and Van Flandern on integers divided toward zero.
#include "lib/numeric/calendar.h"

#include <cmath>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/special_function_frame.h"
#include "engine/value/float_conversions.h"

namespace qel {
namespace {

// Time of day in units of 0.1 ms, the resolution of julian2cal's seconds.
constexpr int64_t kTicksPerSecond = 10000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;

constexpr int32_t kCalendarFields = 6;

// A vector element truncated to an integer within 32 bits. False beyond.
bool TruncatedField(double v, int64_t* field) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *field = TruncateToInt64(v);
  return true;
}

// Reads the calendar date of the single-vector form. 46, 21, 103.
[[nodiscard]] int ReadDateVector(EngineContext* ctx, CalendarDate* date) {
  if (int rc = CheckArgTypes(ctx, 1, "A"); rc != kOk) return rc;
  int32_t count = 0;
  double* re = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != kOk) {
    return kWrongTypeRetry;
  }
  if (count < 3 || count > kCalendarFields) return kBadSize;
  int64_t* fields[] = {&date->year, &date->month, &date->day, &date->hour, &date->minute};
  for (int32_t i = 0; i < 5; ++i) {
    if (i < count && !TruncatedField(re[i], fields[i])) return kOutOfRangeArg;
  }
  if (count > 5) date->seconds = re[5];
  return kOk;
}

// Reads the calendar date of the several-scalar form (nargin 2 to 6).
// The scalar readers' 102, 104, 45.
[[nodiscard]] int ReadDateScalars(EngineContext* ctx, int32_t nargin, CalendarDate* date) {
  int64_t* fields[] = {&date->year, &date->month, &date->day, &date->hour, &date->minute};
  for (int32_t i = 0; i < nargin && i < 5; ++i) {
    int32_t v = 0;
    if (int rc = GetIntScalarArg(ctx, nargin - 1 - i, false, &v); rc != kOk) return rc;
    *fields[i] = v;
  }
  if (nargin > 5) {
    if (int rc = GetRealScalarArg(ctx, 0, &date->seconds); rc != kOk) return rc;
  }
  return kOk;
}

}  // namespace

double CalendarToJulian(const CalendarDate& date) {
  const int64_t c = (date.month - 14) / 12;
  const int64_t y = date.year + 4800;
  const int64_t n = (y + c) * 1461 / 4 + (date.month - 2 - 12 * c) * 367 / 12 + date.day -
                    (y + c + 100) / 100 * 3 / 4 - 32075;
  return static_cast<double>(n) - 0.5 +
         (static_cast<double>(date.hour) +
          (static_cast<double>(date.minute) + date.seconds / 60) / 60) /
             24;
}

CalendarDate JulianToCalendar(double jd) {
  double whole = std::floor(jd + 0.5);
  // Rounded to the tick first, so that 59.99996 s becomes the next minute
  // (and, at the end of the day, the next day) instead of 60 s.
  int64_t ticks = TruncateToInt64(std::floor((jd - whole + 0.5) * 86400 * kTicksPerSecond + 0.5));
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    whole += 1;
  }
  CalendarDate date{};
  date.hour = ticks / kTicksPerHour;
  date.minute = ticks / kTicksPerMinute % 60;
  date.seconds = static_cast<double>(ticks % kTicksPerMinute) / kTicksPerSecond;
  int64_t l = TruncateToInt64(whole) + 68569;
  const int64_t n = 4 * l / 146097;
  l -= (146097 * n + 3) / 4;
  const int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const int64_t m = 80 * l / 2447;
  date.day = l - 2447 * m / 80;
  const int64_t k = m / 11;
  date.month = m + 2 - 12 * k;
  date.year = 100 * n + i + k - 4900;
  return date;
}

int Cal2julian(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin > kCalendarFields) return kTooManyArgin;
  CalendarDate date{0, 0, 1, 0, 0, 0};
  if (int rc = nargin == 1 ? ReadDateVector(ctx, &date) : ReadDateScalars(ctx, nargin, &date);
      rc != kOk) {
    return rc;
  }
  if (int rc = PushRealScalar(ctx, CalendarToJulian(date)); rc != kOk) return rc;
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Julian2cal(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (int rc = CheckArgTypes(ctx, 1, "r"); rc != kOk) return rc;
  double jd = 0;
  if (int rc = GetRealScalarArg(ctx, 0, &jd); rc != kOk) return kWrongTypeRetry;
  if (!(std::fabs(jd) <= kMaxJulianDate)) return kOutOfRangeArg;
  const CalendarDate date = JulianToCalendar(jd);
  const double fields[kCalendarFields] = {
      static_cast<double>(date.year), static_cast<double>(date.month),
      static_cast<double>(date.day),  static_cast<double>(date.hour),
      static_cast<double>(date.minute), date.seconds};
  if (nargout <= 1) {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, kCalendarFields, &re, nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < kCalendarFields; ++i) re[i] = fields[i];
    ReplaceArgumentsByResults(ctx, 1, nargin);
    return kOk;
  }
  const int32_t outputs = nargout > kCalendarFields ? kCalendarFields : nargout;
  // The last output first, so that the year ends on top.
  for (int32_t i = outputs - 1; i >= 0; --i) {
    if (int rc = PushRealScalar(ctx, fields[i]); rc != kOk) {
      return AbandonResults(ctx, outputs - 1 - i, rc);
    }
  }
  ReplaceArgumentsByResults(ctx, outputs, nargin);
  return kOk;
}

}  // namespace qel
