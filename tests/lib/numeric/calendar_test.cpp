// Calendar dates and Julian dates.
#include "lib/numeric/calendar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel {
namespace {

TEST(CalendarTest, KnownDates) {
  EXPECT_EQ(CalendarToJulian({2000, 1, 1, 12, 0, 0}), 2451545);
  EXPECT_EQ(CalendarToJulian({1858, 11, 17, 0, 0, 0}), 2400000.5);
  EXPECT_EQ(CalendarToJulian({-4713, 11, 24, 12, 0, 0}), 0);  // the epoch, proleptic Gregorian
  EXPECT_EQ(CalendarToJulian({1582, 10, 15, 0, 0, 0}), 2299160.5);
  const CalendarDate d = JulianToCalendar(2451544.5);
  EXPECT_EQ(d.year, 2000);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.seconds, 0);
}

TEST(CalendarTest, RoundTripOverFourCenturies) {
  // Every day from 1900 to 2300 at a few times of day.
  const double first = CalendarToJulian({1900, 1, 1, 0, 0, 0});
  const double last = CalendarToJulian({2300, 1, 1, 0, 0, 0});
  for (double jd = first; jd < last; jd += 1) {
    const CalendarDate d = JulianToCalendar(jd + 0.25);
    ASSERT_EQ(d.hour, 6) << jd;
    ASSERT_EQ(CalendarToJulian(d), jd + 0.25) << jd;
  }
  EXPECT_EQ(last - first, 146097);  // four Gregorian centuries
}

// The seconds were rounded after the minutes were cut, so a time just
// below a full minute came out as 60 seconds.
TEST(CalendarTest, JulianToCalendarNeverGivesSixtySeconds) {
  const double jd = CalendarToJulian({2024, 2, 29, 23, 59, 59.99996});
  const CalendarDate d = JulianToCalendar(jd);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 0);
  EXPECT_EQ(d.seconds, 0);
  for (double s = 0.5; s < 60; s += 0.999) {
    const CalendarDate e = JulianToCalendar(CalendarToJulian({2001, 6, 30, 13, 14, s}));
    EXPECT_LT(e.seconds, 60);
    EXPECT_LE(std::fabs(e.seconds - s), 1e-4) << s;
  }
}

}  // namespace
}  // namespace qel
