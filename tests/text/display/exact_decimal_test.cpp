// The exact decimal writer: every double and single reads back as itself,
// in as few significant digits as any such text has.
#include "text/display/exact_decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace qel {
namespace {

// The default capacity equals the size of the local array; a larger one would let the writer run
// past it. The length comes from the advanced position, so the text needs no terminator.
std::string Exact(double value, int32_t capacity = 64) {
  char buffer[64];
  int32_t position = 0;
  FormatDoubleExact(buffer, &position, value, capacity);
  return std::string(buffer, static_cast<size_t>(position));
}

std::string ExactSingle(float value) {
  char buffer[64];
  int32_t position = 0;
  FormatSingleExact(buffer, &position, value, 64);
  return std::string(buffer, static_cast<size_t>(position));
}

// Significant digits of a decimal text (without sign, point and exponent).
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  // Leading zeros only place the point, so 1.2345e-3 and 0.0012345 both count 5. A text with no
  // other digit counts as 1, which makes "0" and "0e+00" agree.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  digits = digits.substr(first);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return static_cast<int>(digits.size());
}

// Parses with from_chars and also requires the whole text to be consumed, so a valid number
// followed by stray characters fails here and does not pass as a correct value.
double ReadBack(const std::string& text) {
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return value;
}

TEST(ExactDecimal, Table) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of the changes of notation: 0.1 is plain but 0.09999999999999999
  // takes an exponent, and 1999999999.75 is plain but 2e9 does not become 2000000000. Negative
  // zero loses its sign.
  const Case cases[] = {
      {1.0000001, "1.0000001"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {2e9, "2e9"},
      {1999999999.75, "1999999999.75"},
      {0.09999999999999999, "9.999999999999999e-2"},
      {0.0012345, "1.2345e-3"},
      {123456789012.0, "1.23456789012e11"},
      {9007199254740992.0, "9.007199254740992e15"},
      {0.0, "0"},
      {-0.0, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(Exact(c.value), c.text) << c.text;
}

TEST(ExactDecimal, RandomDoublesReadBackInTheFewestDigits) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 100000; ++i) {
    // Random bits, not random magnitudes, spread the samples over the whole exponent range,
    // subnormals included. The fixed seed makes a failing value come up again.
    const double value = std::bit_cast<double>(random());
    // About one bit pattern in 2048 is an infinity or NaN, and a NaN would fail the equality below
    // even when written correctly.
    if (!std::isfinite(value)) continue;
    const std::string text = Exact(value);
    ASSERT_EQ(ReadBack(text), value) << text;
    char shortest[64];
    // Without a precision, to_chars gives the shortest text that reads back, which serves as the
    // reference count. It writes no terminator, so the end is taken from r.ptr.
    const auto r =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    EXPECT_EQ(SignificantDigits(text), SignificantDigits(std::string(shortest, r.ptr)))
        << text << " " << std::string(shortest, r.ptr);
  }
}

TEST(ExactDecimal, ComputedValuesReadBack) {
  double value = 0.1;
  for (int i = 0; i < 2000; ++i) {
    // The value creeps from 0.1 to about 0.122, within plain notation, while a seventh of it stays
    // near 0.015 and exercises the exponent form with a sign.
    value = value * 1.0001 + 1e-7;
    const std::string text = Exact(value);
    ASSERT_EQ(ReadBack(text), value) << text;
    ASSERT_EQ(ReadBack(Exact(-value / 7)), -value / 7);
  }
}

TEST(ExactDecimal, SinglesReadBackThroughADouble) {
  struct Case {
    float value;
    const char* text;
  };
  // The digits are those a single needs: 0.1f widened to double is 0.10000000149011612, yet prints
  // as 0.1. 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already 16777216.
  const Case cases[] = {{0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {2.5f, "2.5"},
                        {16777217.0f, "16777216"}, {3.4028235e38f, "3.4028235e38"}};
  for (const Case& c : cases) EXPECT_EQ(ExactSingle(c.value), c.text) << c.text;
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    const std::string text = ExactSingle(value);
    const double back = ReadBack(text);
    ASSERT_EQ(static_cast<float>(back), value) << text;
  }
}

TEST(ExactDecimal, TextIsCutAtTheCapacityNeverPastIt) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  int32_t position = 0;
  // The full text has 18 characters. Capacity 6 yields 5, and the untouched '#' at index 5 shows
  // that nothing was written behind the reported position.
  FormatDoubleExact(buffer, &position, 1.0 / 3, 6);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(buffer[5], '#');
}

}  // namespace
}  // namespace qel
