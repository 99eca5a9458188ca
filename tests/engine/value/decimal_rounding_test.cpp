// Tests of the exact decimal rounding: both of its ways (128-bit integers
// near the units, the whole expansion elsewhere) against the C library's
// exact expansion rounded by hand.
#include "engine/value/decimal_rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace qel {
namespace {

// v >= 0 rounded half away from zero at the place 10^unit, as "digits e
// exponent-of-the-first-digit" ("0" for zero), from the exact expansion the
// C library writes.
std::string Reference(double v, int32_t unit) {
  static char text[2000];
  std::snprintf(text, sizeof text, "%.1100f", v);
  const std::string s = text;
  const size_t point = s.find('.');
  // Digits at the places point-1 .. down; place of s[i] is point - 1 - i
  // before the point and point - i after it.
  std::string digits;
  int32_t firstPlace = static_cast<int32_t>(point) - 1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '.') digits += s[i];
  }
  // Keep the places >= unit.
  const int64_t kept = int64_t{firstPlace} - unit + 1;
  std::string rounded;
  bool up = false;
  if (kept <= 0) {
    up = kept == 0 && digits[0] >= '5';
    rounded = "0";
    firstPlace = unit;
    if (up) rounded = "1";
  } else {
    rounded = digits.substr(0, static_cast<size_t>(kept));
    up = static_cast<size_t>(kept) < digits.size() && digits[static_cast<size_t>(kept)] >= '5';
    if (up) {
      int64_t i = kept - 1;
      while (i >= 0 && rounded[static_cast<size_t>(i)] == '9') rounded[static_cast<size_t>(i--)] = '0';
      if (i < 0) {
        rounded.insert(rounded.begin(), '1');
        ++firstPlace;
      } else {
        ++rounded[static_cast<size_t>(i)];
      }
    }
  }
  // Leading and trailing zeros off.
  size_t lead = 0;
  while (lead < rounded.size() && rounded[lead] == '0') ++lead;
  if (lead == rounded.size()) return "0";
  rounded = rounded.substr(lead);
  firstPlace -= static_cast<int32_t>(lead);
  while (rounded.back() == '0') rounded.pop_back();
  return rounded + "e" + std::to_string(firstPlace);
}

std::string Rounded(double v, int32_t unit) {
  RoundedDecimal r;
  RoundAtDecimalPlace(v, unit, &r);
  if (r.count == 0) return "0";
  return std::string(r.digit, static_cast<size_t>(r.count)) + "e" + std::to_string(r.exponent);
}

TEST(DecimalRounding, BothWaysMatchTheExactExpansion) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  // Places on both sides of the 128-bit way's reach (27 from the units).
  for (int32_t scale : {-320, -40, -20, -8, -1, 0, 3, 15, 22, 30, 60, 300}) {
    for (int32_t i = 0; i < 60; ++i) {
      const double v = unit(random) * std::pow(10.0, scale);
      for (int32_t place = scale - 45; place <= scale + 2; place += 1) {
        ASSERT_EQ(Rounded(v, place), Reference(v, place)) << v << " at " << place;
      }
      for (int32_t place : {-30, -28, -27, -26, -1, 0, 1, 26, 27, 28, 30}) {
        ASSERT_EQ(Rounded(v, place), Reference(v, place)) << v << " at " << place;
      }
    }
  }
}

TEST(DecimalRounding, HalvesAndEdgesTable) {
  struct Case {
    double value;
    int32_t unit;
    const char* expect;
  };
  const Case cases[] = {
      {0.0, 0, "0"},
      {2.5, 0, "3e0"},
      {0.5, 0, "1e0"},
      {0.49999999999999994, 0, "0"},
      {0.125, -2, "13e-1"},
      {2.675, -2, "267e0"},          // the double lies below 2.675
      {9.5, 0, "1e1"},               // the carry moves the first place
      {999.5, 0, "1e3"},
      {0.05, -1, "1e-1"},            // the double lies above 0.05
      {0.0049, -2, "0"},
      {0.005, -2, "1e-2"},           // the double lies above 0.005
      {1e23, 7, "9999999999999999e22"},  // below 10^23: 16 nines
      {1e23, 23, "1e23"},
      {5e-324, -330, "4940656e-324"},
      {5e-324, -324, "5e-324"},
      {5e-324, -323, "0"},
      {1.7976931348623157e308, 300, "179769313e308"},
      {12345678901234567890.0, 1, "1234567890123456717e19"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rounded(c.value, c.unit), c.expect) << c.value << " at " << c.unit;
    EXPECT_EQ(Rounded(c.value, c.unit), Reference(c.value, c.unit)) << c.value;
  }
}

TEST(DecimalRounding, ExactDecimalExponentTellsPowersApart) {
  for (int32_t e = -323; e <= 308; ++e) {
    const double v = std::pow(10.0, e);
    for (double near : {std::nextafter(v, 0.0), v, std::nextafter(v, INFINITY)}) {
      char text[64];
      std::snprintf(text, sizeof text, "%.40e", near);
      const int32_t expect = std::stoi(std::string(text).substr(std::string(text).find('e') + 1));
      ASSERT_EQ(ExactDecimalExponent(near), expect) << text;
    }
  }
}

}  // namespace
}  // namespace qel
