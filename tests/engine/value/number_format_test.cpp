// Tests of the number writers (doubles in every style letter, complex numbers,
// integers in four bases) and of the decimal-number reader.
#include "engine/value/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace qel {
namespace {

// Infinity and NaN have no digits, so the tables expect them as words such as "inf" and "nan". A
// NaN never equals itself, which is why NaN cases compare the written text and not a value read
// back.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flags as printf writes them: '-' leftJustify, '+' plusSign, ' ' spaceSign,
// '0' zeroPad, '#' alternate; 'U' stands for upperCase.
struct Flags {
  // An empty flag string leaves each field false, which is plain right-justified lower-case
  // output.
  bool leftJustify = false;
  bool upperCase = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool zeroPad = false;
  bool alternate = false;
};

// Each letter only sets its own field, so order and repeats do not matter: "+0" and "0+" give the
// same Flags. An unknown letter fails the test, but parsing goes on with the letters after it.
Flags ParseFlags(const char* flags) {
  Flags f;
  for (const char* p = flags; *p != '\0'; ++p) {
    switch (*p) {
      case '-': f.leftJustify = true; break;
      case '+': f.plusSign = true; break;
      case ' ': f.spaceSign = true; break;
      case '0': f.zeroPad = true; break;
      case '#': f.alternate = true; break;
      case 'U': f.upperCase = true; break;
      default: ADD_FAILURE() << "unknown flag " << *p;
    }
  }
  return f;
}

// Formats into a buffer whose bytes past the capacity are sentinels, and
// checks that nothing was written beyond the capacity.
std::string Format(double value, int32_t precision, char style, int32_t width = 0,
                   const char* flags = "", int32_t capacity = 128, bool* truncated = nullptr) {
  const Flags f = ParseFlags(flags);
  // The capacity passed in must not exceed these 512 bytes, since the writer gets the buffer with
  // that limit. The largest capacity used by the tests is 300.
  char buffer[512];
  // The fill must come before the write, and it covers the whole buffer, so a byte at or past the
  // capacity that is no longer '~' can only have come from the writer. No expected text contains
  // '~'.
  std::memset(buffer, '~', sizeof buffer);
  int32_t position = 0;
  const FormatResult result = FormatDouble(buffer, &position, value,
               {.precision = precision,
                .style = style,
                .width = width,
                .leftJustify = f.leftJustify,
                .upperCase = f.upperCase,
                .plusSign = f.plusSign,
                .spaceSign = f.spaceSign,
                .zeroPad = f.zeroPad,
                .alternate = f.alternate},
               capacity);
  // The pointer is optional because most tables compare only the text; CapacityTable passes one to
  // check the reported cut as well.
  if (truncated != nullptr) *truncated = result.truncated;
  // EXPECT is used and not ASSERT because the fatal macros return without a value and so cannot be
  // used in a function that returns a string.
  EXPECT_GE(position, 0);
  EXPECT_LE(position, capacity);
  // The scan starts at the capacity and not at the end of the text: the writer may use any byte
  // below the capacity as scratch space. It stops at the first changed byte, so one overrun gives
  // one failure.
  for (int32_t i = capacity; i < static_cast<int32_t>(sizeof buffer); ++i) {
    if (buffer[i] != '~') {
      ADD_FAILURE() << "byte written past the capacity at " << i;
      break;
    }
  }
  // The length comes from position alone, so the helper does not depend on a terminating zero
  // byte.
  return std::string(buffer, static_cast<size_t>(position));
}

struct DoubleCase {
  double value;
  int32_t precision;
  char style;
  int32_t width;
  const char* flags;
  const char* expect;
};

// Each row runs with Format's default capacity of 128, far above the longest expected text, so no
// row here is cut. A failing row does not stop the rows after it, and the message repeats its
// inputs, since all rows share one source line.
void CheckDoubleCases(const DoubleCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const DoubleCase& c = cases[i];
    EXPECT_EQ(Format(c.value, c.precision, c.style, c.width, c.flags), c.expect)
        << "value " << c.value << " precision " << c.precision << " style " << c.style
        << " width " << c.width << " flags '" << c.flags << "'";
  }
}

// The documented examples of the formatter, as one table.
TEST(NumberFormat, DocumentedExamples) {
  // Several rows sit on either side of a change of notation. 'g' writes 0.1 plainly but 0.0999 as
  // 9.99e-2, and 1999999999 plainly but 2e9 with an exponent. Even 'f' changes: 1e18 is still
  // fixed, 1.5e18 is not. Infinity and NaN are padded with blanks although '0' is set, because
  // zeros before a word would make no sense.
  const DoubleCase cases[] = {
      {3.14159265, 4, 'g', 0, "", "3.1416"},
      {0.012345, 4, 'g', 0, "", "1.2345e-2"},
      {2.5e9, 4, 'g', 0, "", "2.5e9"},
      {1e-5, 4, 'g', 0, "", "1e-5"},
      {100, 4, 'g', 0, "", "100"},
      {1234.5, 2, 'e', 0, "", "1.23e3"},
      {12340, 2, 'n', 0, "", "12.34e3"},
      {5, 4, 'n', 0, "", "5.0000e0"},
      {0.0047, 3, 'P', 0, "", "4.7 m"},
      {12300, 3, 'k', 0, "", "12300"},
      {0.00123, 4, 'k', 0, "", "123e-5"},
      {0.00123, 4, 'K', 0, "", "0.00123"},
      {0.5, 0, 'g', 0, "", "1"},
      {99999, 3, 'k', 0, "", "1e5"},
      {1e18, 2, 'f', 0, "", "1000000000000000000.00"},
      {1.5e18, 4, 'f', 0, "", "1.5000e18"},
      {0.1, 4, 'g', 0, "", "0.1"},
      {0.0999, 4, 'g', 0, "", "9.99e-2"},
      {2e9, 4, 'g', 0, "", "2e9"},
      {1999999999.0, 4, 'g', 0, "", "1999999999"},
      {1000, 3, 'P', 0, "", "1 k"},
      {1e-27, 3, 'P', 0, "", "1.000e-27"},
      {-kInf, 4, 'g', 0, "+U", "-Inf"},
      {kNaN, 4, 'g', 0, "+U", "NaN"},
      {kInf, 4, 'g', 8, "0U", "     Inf"},
      {kNaN, 4, 'g', 6, "0", "   nan"},
      {-3.5, 4, 'g', 8, "0", "-00003.5"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

// Rounding can carry out of the leading digit. 9.9999 at two decimals is 10.00, which must become
// 1.00e1 and not 10.00e0. In 'n' and 'P' the carry happens at 1000 and moves the exponent by
// three: 999.99 at one decimal becomes 1.0e3, and 999.999 becomes 1 k.
TEST(NumberFormat, MantissaRoundingUpToTenMovesTheExponent) {
  const DoubleCase cases[] = {
      {9.9999, 2, 'e', 0, "", "1.00e1"},
      {-9.9999, 2, 'e', 0, "", "-1.00e1"},
      {9.96, 1, 'e', 0, "", "1.0e1"},
      {0.099999, 2, 'g', 0, "", "1e-1"},
      {9.9999e20, 2, 'g', 0, "", "1e21"},
      {999.99, 1, 'n', 0, "", "1.0e3"},
      {999999, 2, 'n', 0, "", "1.00e6"},
      {0.999999, 2, 'P', 0, "", "1"},  // 999.999 m rounds to 1 with no prefix
      {999.999, 2, 'P', 0, "", "1 k"},
      {999.99e24, 1, 'P', 0, "", "1.0e27"},  // past Y: engineering form
      {9.99999e-4, 2, 'P', 0, "", "1 m"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

TEST(NumberFormat, ExponentIsRightNearPowersOfTen) {
  // The mantissa must lie in [1, 10): never 0.999... or 10 after log10.
  for (int32_t e = -307; e <= 308; ++e) {
    // The range keeps v a normal finite double: 1e-308 would be subnormal and 1e309 would
    // overflow. pow may miss the true power by a tiny amount, but three decimals hide that:
    // 9.9999999999999999 rounds up to 1.000 of the next exponent.
    const double v = std::pow(10.0, e);
    const std::string text = Format(v, 3, 'e');
    const std::string expect = "1.000e" + std::to_string(e);
    ASSERT_EQ(text, expect) << e;
    // Just below the power the mantissa is 9.99... or, where the quotient
    // rounds to 10, 1.00... of the next exponent: never 0.99... or 10.
    for (double near : {std::nextafter(v, 0.0), std::nextafter(v, kInf)}) {
      // Twenty decimals are needed to see the neighbours at all, as they differ from the power
      // only around the sixteenth digit. The double just below 1000, for instance, starts
      // 9.99999999999999886e2.
      const std::string nearText = Format(near, 20, 'e');
      // This check is fatal because the next one reads characters 0 and 1.
      ASSERT_GE(nearText.size(), 2u);
      ASSERT_TRUE(nearText[0] >= '1' && nearText[0] <= '9' && nearText[1] == '.')
          << e << " " << nearText;
    }
  }
  // The extremes are the smallest subnormal (5e-324), the smallest normal double
  // (2.2250738585072014e-308) and the largest finite one. The last two rows show that 'n' keeps
  // the exponent a multiple of three, so 1e-7 is written as 100.0000e-9.
  const DoubleCase cases[] = {
      {1000, 2, 'e', 0, "", "1.00e3"},
      {998, 2, 'e', 0, "", "9.98e2"},
      {999.9, 4, 'e', 0, "", "9.9990e2"},
      {1e23, 1, 'e', 0, "", "1.0e23"},
      {1e-300, 1, 'e', 0, "", "1.0e-300"},
      {5e-324, 2, 'e', 0, "", "4.94e-324"},
      {2.2250738585072014e-308, 4, 'e', 0, "", "2.2251e-308"},
      {1.7976931348623157e308, 4, 'e', 0, "", "1.7977e308"},
      {1e-7, 4, 'n', 0, "", "100.0000e-9"},
      {1e6, 0, 'n', 0, "", "1e6"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

// The digits come from the double's exact value at every precision: a
// loop multiplying in doubles gave about 15 right digits and rounded by
// adding half a unit in doubles.
TEST(NumberFormat, DigitsWereWrongPastFifteenAndAtRoundingBorders) {
  // The expected digits are those of the stored double, not of the literal. 1e17 / 3 is stored as
  // 33333333333333332, because doubles of that size are 4 apart. The rows under the halves note
  // hold values that binary stores exactly, so the tie is real: 125 at one decimal is 1.25e2 and
  // gives 1.3e2, where rounding ties to even would give 1.2e2.
  const DoubleCase cases[] = {
      {1.0 / 7.0, 16, 'e', 0, "", "1.4285714285714285e-1"},
      {408.761, 16, 'e', 0, "", "4.0876100000000002e2"},
      {1e23, 16, 'e', 0, "", "9.9999999999999992e22"},  // the double lies below 10^23
      {5e-324, 20, 'e', 0, "", "4.94065645841246544177e-324"},
      {1.7976931348623157e308, 3, 'e', 0, "", "1.798e308"},
      {9007199254740992.0, 16, 'e', 0, "", "9.0071992547409920e15"},
      {1e17 / 3, 2, 'f', 0, "", "33333333333333332.00"},
      {0.1, 30, 'f', 0, "", "0.100000000000000005551115123126"},
      {2.675, 2, 'f', 0, "", "2.67"},  // the double lies below 2.675
      {0.68855, 4, 'g', 0, "", "0.6885"},
      {0.2585, 3, 'g', 0, "", "0.259"},  // the double lies above 0.2585
      {-2.4105, 3, 'P', 0, "", "-2.41"},
      {1.0 / 3.0, 17, 'g', 0, "", "0.33333333333333331"},
      {975300805208495.0, 16, 'g', 0, "", "9.75300805208495e14"},
      {0.1 + 0.2, 17, 'g', 0, "", "0.3"},  // 'g' stops within 1e-6 of a digit
      // Exact halves round away from zero.
      {2.5, 0, 'f', 0, "", "3"},
      {-0.5, 0, 'f', 0, "", "-1"},
      {0.125, 2, 'f', 0, "", "0.13"},
      {735.25, 3, 'K', 0, "", "735.3"},
      {125, 1, 'e', 0, "", "1.3e2"},
      {9.5, 0, 'e', 0, "", "1e1"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

// The C library's digits, in our exponent form ("1.5e-7", not "1.5e-07"):
// an independent reference for random doubles, which never fall on the
// exact halves where its rounding and ours part.
std::string ReferenceExponentForm(double v, int32_t precision) {
  // The longest text is a sign, one digit, the point, 20 decimals and "e-300", 28 characters in
  // all, so 64 bytes are ample for the callers here.
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", precision, v);
  const std::string s = text;
  const size_t e = s.find('e');
  // stoi and to_string together drop the plus sign and the leading zeros of the exponent:
  // "1.5e-07" is split into "1.5e" and "-07", which becomes -7. A finite v is required, since
  // "inf" has no 'e' to split at.
  return s.substr(0, e + 1) + std::to_string(std::stoi(s.substr(e + 1)));
}

// Random doubles at scales 1e-300 .. 1e300 through %.16e, %.20e and %.17g:
// each digit is the exact value's rounding, and %.16e and %.20e read back
// bit for bit.
TEST(NumberFormat, SeventeenDigitsReadBackAtEveryScale) {
  // The fixed seed makes the engine give the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(126);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  int32_t gReadBack = 0;
  int32_t gCount = 0;
  // The scales run from 1e-300 to 1e300 in 25 steps of 400 values each, 10000 in all, with
  // alternating signs. A mantissa below 10 keeps the product under about 1e301 and above the
  // subnormal range, so each value carries full precision.
  for (int32_t scale = -300; scale <= 300; scale += 25) {
    for (int32_t i = 0; i < 400; ++i) {
      const double v = unit(random) * std::pow(10.0, scale) * (i % 2 == 0 ? 1 : -1);
      // 16 decimals make 17 significant digits, which is enough to tell any double from its
      // neighbours, so reading back must give the same value. 20 decimals go beyond that and check
      // that the further digits are exact too.
      for (int32_t precision : {16, 20}) {
        const std::string text = Format(v, precision, 'e');
        ASSERT_EQ(text, ReferenceExponentForm(v, precision)) << scale;
        double back = 0;
        ASSERT_TRUE(ParseDecimalNumber(text.c_str(), static_cast<int32_t>(text.size()), nullptr,
                                       &back));
        ASSERT_EQ(back, v) << text;
      }
      // 'g' shows as many of its 17 decimals as its rule keeps; those are
      // the exact value's.
      const std::string g = Format(v, 17, 'g');
      const size_t point = g.find('.');
      const size_t exponent = g.find('e');
      // Counts the digits between the point and the exponent, or the end of the text when there is
      // no exponent. For "1.2345e-2" the point is at 1 and the 'e' at 6, so 6 - 1 - 1 = 4
      // decimals. Without a point there are none.
      const int32_t decimals =
          point == std::string::npos ? 0
                                     : static_cast<int32_t>(
                                           (exponent == std::string::npos ? g.size() : exponent) -
                                           point - 1);
      // Formatting again with exactly that many decimals must give the same text. This shows that
      // 'g' stopped at a properly rounded digit and did not merely chop the number.
      ASSERT_EQ(g, Format(v, decimals, exponent == std::string::npos ? 'f' : 'e')) << g;
      double back = 0;
      ASSERT_TRUE(ParseDecimalNumber(g.c_str(), static_cast<int32_t>(g.size()), nullptr, &back));
      ++gCount;
      // A mismatch is counted and not failed, because a 'g' text that stopped short may rightly
      // read back as a neighbouring double.
      if (back == v) ++gReadBack;
    }
  }
  // Only a remainder within 1e-6 of a whole digit stops 'g' short.
  EXPECT_GE(gReadBack, gCount - gCount / 1000);
}

TEST(NumberFormat, StylesTable) {
  // The 'k' rows follow the text length. 1000 takes four characters and 1e3 three, so the exponent
  // wins, while 100 and 1e2 tie and the plain form stays. An integer mantissa can win too: 15e19
  // is shorter than 1.5e20. 'K' holds on to the plain form a little longer, writing 0.005 where
  // 'k' gives 5e-3, and changes at 0.0005. Negative zero is written without a sign.
  const DoubleCase cases[] = {
      // Fixed.
      {3.14159, 2, 'f', 0, "", "3.14"},
      {2.5, 0, 'f', 0, "", "3"},
      {-2.5, 0, 'f', 0, "", "-3"},
      {0, 3, 'f', 0, "", "0.000"},
      {-0.0, 1, 'f', 0, "", "0.0"},
      {0.001, 2, 'f', 0, "", "0.00"},
      {123456789, 1, 'f', 0, "", "123456789.0"},
      {1.25, 1, 'f', 0, "", "1.3"},
      {2, 0, 'f', 0, "#", "2."},
      {1e-10, 3, 'f', 0, "", "0.000"},
      // Exponent.
      {0, 2, 'e', 0, "", "0.00e0"},
      {12345, 0, 'e', 0, "", "1e4"},
      {12345, 0, 'e', 0, "#", "1.e4"},
      {12345, 4, 'e', 0, "U", "1.2345E4"},
      {1.5e-100, 1, 'e', 0, "", "1.5e-100"},
      {-1.5e200, 1, 'e', 0, "", "-1.5e200"},
      // General.
      {0, 4, 'g', 0, "", "0"},
      {-0.0, 4, 'g', 0, "", "0"},
      {1, 4, 'g', 0, "", "1"},
      {-1, 4, 'g', 0, "", "-1"},
      {1.5, 4, 'g', 0, "", "1.5"},
      {1.5, 4, 'g', 0, "#", "1.5"},  // 'g' strips even with alternate
      {0.1 + 0.2, 4, 'g', 0, "", "0.3"},
      {2.675, 2, 'g', 0, "", "2.67"},  // 2.675 is stored as 2.67499...
      {1.0000001, 4, 'g', 0, "", "1"},
      {123456.789, 2, 'g', 0, "", "123456.79"},
      {1e10, 4, 'g', 0, "", "1e10"},
      {1.23e-7, 4, 'g', 0, "", "1.23e-7"},
      {0.999999999, 4, 'g', 0, "", "1"},
      {3.5, 4, 'x', 0, "", "4"},  // any other letter: notation of 'g', no decimals
      {3.5e10, 4, 'x', 0, "", "4e10"},
      // Engineering.
      {0, 2, 'n', 0, "", "0.00e0"},
      {1234.5, 1, 'n', 0, "", "1.2e3"},
      {0.012, 1, 'n', 0, "", "12.0e-3"},
      {-5e-10, 1, 'n', 0, "", "-500.0e-12"},
      // SI prefix.
      {0, 3, 'P', 0, "", "0"},
      {1, 3, 'P', 0, "", "1"},
      {1500, 3, 'P', 0, "", "1.5 k"},
      {1500, 3, 'P', 0, "#", "1.500 k"},  // alternate keeps the zeros
      {2.5e6, 2, 'P', 0, "", "2.5 M"},
      {-4.7e-9, 1, 'P', 0, "", "-4.7 n"},
      {1e24, 1, 'P', 0, "", "1 Y"},
      {1e-24, 1, 'P', 0, "", "1 y"},
      {1e27, 1, 'P', 0, "U", "1.0e27"},  // engineering form in lower case
      {10000, 3, 'P', 0, "", "10 k"},
      // Shortest.
      {0, 4, 'k', 0, "", "0"},
      {1, 4, 'k', 0, "", "1"},
      {1.5, 4, 'k', 0, "", "1.5"},
      {100, 4, 'k', 0, "", "100"},
      {1000, 4, 'k', 0, "", "1e3"},
      {100000, 4, 'k', 0, "", "1e5"},
      {123456, 4, 'k', 0, "", "123456"},
      {1.5e20, 4, 'k', 0, "", "15e19"},
      {0.5, 4, 'k', 0, "", "0.5"},
      {0.05, 4, 'k', 0, "", "0.05"},
      {0.005, 4, 'k', 0, "", "5e-3"},
      {0.005, 4, 'K', 0, "", "0.005"},
      {0.0005, 4, 'K', 0, "", "5e-4"},
      {1.25e-8, 4, 'k', 0, "", "1.25e-8"},
      {-12300, 3, 'K', 0, "", "-12300"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

TEST(NumberFormat, WidthAndFlagsTable) {
  // Zero padding goes between the sign and the digits: -3.5 takes four characters, so width 6 adds
  // two zeros and gives -003.5. '+' wins over ' ' when both are set, and '-' wins over '0'. NaN
  // gets no sign from any flag or from its own sign bit, while infinity takes one like a number.
  const DoubleCase cases[] = {
      {3.5, 1, 'f', 6, "", "   3.5"},
      {3.5, 1, 'f', 6, "-", "3.5   "},
      {3.5, 1, 'f', 6, "0", "0003.5"},
      {-3.5, 1, 'f', 6, "0", "-003.5"},
      {3.5, 1, 'f', 6, "+0", "+003.5"},
      {3.5, 1, 'f', 6, " 0", " 003.5"},
      {3.5, 1, 'f', 6, "+", "  +3.5"},
      {3.5, 1, 'f', 6, " ", "   3.5"},
      {3.5, 1, 'f', 6, "-+", "+3.5  "},
      {3.5, 1, 'f', 6, "-0", "3.5   "},  // zeros never pad on the right
      {3.5, 1, 'f', 2, "", "3.5"},  // a width below the length changes nothing
      {1234.5, 2, 'e', 10, "0", "00001.23e3"},
      {kInf, 4, 'g', 0, "+", "+inf"},
      {kInf, 4, 'g', 0, " U", " Inf"},
      {kInf, 4, 'g', 0, "+ ", "+inf"},
      {-kInf, 4, 'g', 0, " ", "-inf"},
      {kInf, 4, 'g', 6, "-", "inf   "},
      {-kNaN, 4, 'g', 0, "+ U", "NaN"},
      {-kInf, 4, 'g', 7, "0U", "   -Inf"},
  };
  CheckDoubleCases(cases, std::size(cases));
}

// Text that does not fit is cut at the capacity in a stated way.
TEST(NumberFormat, CapacityTable) {
  struct Case {
    double value;
    int32_t precision;
    char style;
    int32_t width;
    const char* flags;
    int32_t capacity;
    const char* expect;
    bool truncated;  // what the result reports
  };
  // In the exponent rows five bytes are reserved, enough for "e-100". At capacity 12 the mantissa
  // ends at 7, "1.23456", and the exponent fills the rest. The reserve is the same for a short
  // exponent, so 1.23456789e5 at capacity 10 keeps only "1.234". Where the cut would fall inside
  // the integer digits, as for 123.0 at capacity 7, the whole number becomes "x", since fewer
  // digits would show a different size.
  const Case cases[] = {
      {3.14159, 4, 'f', 0, "", 5, "3.1", true},  // digits stop when fewer than 3 positions remain
      {3.14159, 4, 'f', 0, "", 8, "3.1416", false},
      {123456, 0, 'f', 0, "", 5, "123", true},
      {1.5, 1, 'f', 8, "", 10, "1.5", true},  // right-justify needs 2 bytes free after padding
      {1.5, 1, 'f', 8, "", 11, "     1.5", false},
      {1.5, 1, 'f', 8, "-", 10, "1.5     ", false},
      // The mantissa is cut back to end 5 before the capacity for the exponent.
      {1.23456789e-100, 8, 'e', 0, "", 12, "1.23456e-100", true},
      {1.23456789e5, 8, 'e', 0, "", 10, "1.234e5", true},
      {-1.23456789e-100, 8, 'e', 0, "", 10, "-1.23e-100", true},
      {1.5e-100, 1, 'e', 0, "", 7, "1.e-100", true},
      {1.5e-100, 1, 'e', 0, "", 6, "x", true},  // no room for the exponent: the number is "x"
      {123.0, 1, 'n', 0, "", 7, "x", true},
      {4.7e-3, 1, 'P', 0, "", 6, "4.7 m", false},
      {kInf, 4, 'g', 0, "", 3, "in", true},
      {kInf, 4, 'g', 0, "", 4, "inf", false},
      {1.5e-100, 1, 'e', 0, "", 9, "1.5e-100", false},
      {1.5, 1, 'f', 8, "-", 9, "1.5     ", false},  // exactly fits, one byte kept free
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a result that was never stored fails the
    // check below.
    bool truncated = !c.truncated;
    EXPECT_EQ(Format(c.value, c.precision, c.style, c.width, c.flags, c.capacity, &truncated),
              c.expect)
        << c.value << " capacity " << c.capacity;
    EXPECT_EQ(truncated, c.truncated) << c.value << " capacity " << c.capacity;
  }
}

TEST(NumberFormat, IntegerWritersReportACut) {
  struct Case {
    int32_t capacity;
    int32_t width;
    const char* expect;
    bool truncated;
  };
  // "-1234" has five characters and one byte is kept free, so it needs capacity 6; at 5 the last
  // digit goes. With width 8 the padding is written first and the digits lose out: at capacity 8,
  // three blanks and "-123" make seven bytes.
  const Case cases[] = {
      {6, 0, "-1234", false},
      {5, 0, "-123", true},
      {9, 8, "   -1234", false},
      {8, 8, "   -123", true},
  };
  for (const Case& c : cases) {
    char buffer[16];
    int32_t position = 0;
    const FormatResult result =
        FormatDecimalInt(buffer, &position, -1234, {.width = c.width}, c.capacity);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(position)), c.expect) << c.capacity;
    EXPECT_EQ(result.truncated, c.truncated) << c.capacity;
  }
  char buffer[16];
  int32_t position = 0;
  // "0xabcd" has six characters: capacity 5 cannot hold it, and 7 holds it with one byte free.
  EXPECT_TRUE(FormatHexInt(buffer, &position, 0xabcdu, {.alternate = true}, 5).truncated);
  // The writers append at position, so it has to go back to zero before the buffer is used again.
  position = 0;
  EXPECT_FALSE(FormatHexInt(buffer, &position, 0xabcdu, {.alternate = true}, 7).truncated);
}

// "4.7 m" has five characters and needs a sixth byte free, so capacity 5 gives "x". Cutting it to
// "4.7" would look like a complete number a thousand times too large. "-2.5 M" needs capacity 7 in
// the same way.
TEST(NumberFormat, SiPrefixWithoutRoomGivesXNotAThousandfoldWrongValue) {
  EXPECT_EQ(Format(4.7e-3, 1, 'P', 0, "", 5), "x");
  EXPECT_EQ(Format(-2.5e6, 1, 'P', 0, "", 6), "x");
  EXPECT_EQ(Format(-2.5e6, 1, 'P', 0, "", 7), "-2.5 M");
}

TEST(NumberFormat, AppendsAtThePositionAndKeepsTheTextBefore) {
  char buffer[64];
  std::memcpy(buffer, "x = ", 4);
  int32_t position = 4;
  // The width counts from the starting position and not from the start of the buffer: "-2.5" gets
  // four zeros to fill its own eight characters after "x = ".
  FormatDouble(buffer, &position, -2.5, {.precision = 4, .width = 8, .zeroPad = true}, 64);
  EXPECT_EQ(std::string(buffer, position), "x = -00002.5");
  // The capacity is an end index into the buffer, not a count of bytes left, so position + 5
  // leaves five bytes. The exponent's reserve takes all five and leaves none for the mantissa,
  // hence "x".
  FormatDouble(buffer, &position, 1.5e-100, {.precision = 1, .style = 'e'}, position + 5);
  EXPECT_EQ(std::string(buffer, position), "x = -00002.5x");
}

TEST(NumberFormat, HugePrecisionAndWidthStayBounded) {
  // The digits stop once fewer than three positions remain, so 300 bytes give 298 characters. The
  // case also shows that the largest int32 precision neither overflows nor drives an unbounded
  // loop.
  const std::string text = Format(0.1, std::numeric_limits<int32_t>::max(), 'f', 0, "", 300);
  EXPECT_EQ(text.size(), 298u);
  // The double's whole expansion, then zeros.
  const std::string exact = "0.1000000000000000055511151231257827021181583404541015625";
  // Each double is a finite binary fraction, so its decimal expansion ends; for 0.1 that is after
  // 55 decimals, and from there on only zeros are right.
  EXPECT_EQ(text, exact + std::string(298 - exact.size(), '0'));
  EXPECT_EQ(Format(1.0, std::numeric_limits<int32_t>::max(), 'g', 0, "", 300), "1");
  // A negative precision acts as zero decimals.
  EXPECT_EQ(Format(1.0, -5, 'f'), "1");
  // An unreachable width is handled differently on each side. Blanks on the right fill up to the
  // capacity, here 20 bytes, while blanks on the left are dropped altogether so that the number
  // itself still fits.
  EXPECT_EQ(Format(2.0, 2, 'f', std::numeric_limits<int32_t>::max(), "-", 20).size(), 20u);
  EXPECT_EQ(Format(2.0, 2, 'f', std::numeric_limits<int32_t>::max(), "", 20), "2.00");
}

// Reuses the flag letters of Format, but '0' has no effect here because zeroPad is not passed on.
std::string FormatComplex(double real, double imaginary, int32_t precision, char style,
                          int32_t width, const char* flags, char letter, int32_t capacity = 128) {
  const Flags f = ParseFlags(flags);
  char buffer[256];
  int32_t position = 0;
  FormatComplexDouble(buffer, &position, real, imaginary,
                      {.precision = precision,
                       .style = style,
                       .width = width,
                       .leftJustify = f.leftJustify,
                       .upperCase = f.upperCase,
                       .plusSign = f.plusSign,
                       .spaceSign = f.spaceSign,
                       .alternate = f.alternate,
                       .imaginaryLetter = letter},
                      capacity);
  EXPECT_LE(position, capacity);
  return std::string(buffer, static_cast<size_t>(position));
}

TEST(NumberFormat, ComplexTable) {
  struct Case {
    double real;
    double imaginary;
    int32_t width;
    const char* flags;
    char letter;
    const char* expect;
  };
  // The imaginary part's sign stands between the two parts, so 3 and -4 give 3-4i. A zero
  // imaginary part is left out with its letter, negative zero included, but a given width still
  // fills its column with blanks. 'U' also raises the unit letter, and a letter other than i or j
  // is written as i, as the 'x' row shows.
  const Case cases[] = {
      {3, 4, 0, "-", 'j', "3+4j"},
      {3, -4, 0, "-", 'i', "3-4i"},
      {3, 4, 18, "", 'j', "       3 +       4j"},
      {3, 4, 17, "", 'j', "      3 +       4j"},  // odd width: one more blank
      {1.5, -0.25, 12, "", 'i', "  1.5 - 0.25i"},
      {1, 4, 0, "-U", 'j', "1+4J"},
      {1, 4, 0, "-U", 'x', "1+4I"},
      {1, kNaN, 0, "-", 'j', "1+nanj"},
      {kNaN, 2, 0, "-", 'j', "nan+2j"},
      {1, -kInf, 0, "-", 'i', "1-infi"},
      {1e20, 1, 0, "-", 'j', "1e20"},  // too small to change the real part
      {1e20, 1, 10, "", 'j', "1e20      "},  // the real part keeps its column
      {2, 0, 8, "", 'j', "  2     "},
      {2, 0, 8, "-", 'j', "2       "},
      {-2, -0.0, 0, "-", 'j', "-2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatComplex(c.real, c.imaginary, 4, 'g', c.width, c.flags, c.letter), c.expect)
        << c.real << " " << c.imaginary << " width " << c.width;
  }
  // The unit letter keeps its place when the capacity is tight.
  EXPECT_EQ(FormatComplex(3, 4, 4, 'g', 0, "-", 'j', 6), "3+4j");
  // Four bytes cannot hold "3+4j" with one kept free, so the imaginary part is dropped as a whole.
  // Without its letter, "3+4" would read as a sum of two real numbers.
  EXPECT_EQ(FormatComplex(3, 4, 4, 'g', 0, "-", 'j', 4), "3");
}

// The value is kept as an unsigned magnitude so that one table type serves all four bases and can
// also hold 2^63, which has no positive int64_t form.
struct IntCase {
  uint64_t value;
  bool negativeSigned;  // decimal only: the value is -value as a signed number
  int32_t width;
  const char* flags;
  int32_t minDigits;
  const char* expect;
};

// Only the flags that a base takes are passed on: signs for decimal, upper case for hexadecimal,
// the '#' prefix for all but decimal. Any base letter other than d, x and o selects binary.
std::string FormatInt(char base, const IntCase& c, int32_t capacity = 128) {
  const Flags f = ParseFlags(c.flags);
  char buffer[256];
  int32_t position = 0;
  switch (base) {
    case 'd':
      // Negates in unsigned arithmetic, where wrapping is defined. For 2^63, 0 - 2^63 is again
      // 2^63, and the cast turns that into the smallest int64_t; negating a signed value there
      // would overflow.
      FormatDecimalInt64(buffer, &position,
                         c.negativeSigned ? static_cast<int64_t>(uint64_t{0} - c.value)
                                          : static_cast<int64_t>(c.value),
                         {.width = c.width,
                          .minDigits = c.minDigits,
                          .leftJustify = f.leftJustify,
                          .plusSign = f.plusSign,
                          .spaceSign = f.spaceSign},
                         capacity);
      break;
    case 'x':
      FormatHexInt64(buffer, &position, c.value,
                     {.width = c.width,
                      .minDigits = c.minDigits,
                      .leftJustify = f.leftJustify,
                      .upperCase = f.upperCase,
                      .alternate = f.alternate},
                     capacity);
      break;
    case 'o':
      FormatOctalInt64(buffer, &position, c.value,
                       {.width = c.width,
                        .minDigits = c.minDigits,
                        .leftJustify = f.leftJustify,
                        .alternate = f.alternate},
                       capacity);
      break;
    default:
      FormatBinaryInt64(buffer, &position, c.value,
                        {.width = c.width,
                         .minDigits = c.minDigits,
                         .leftJustify = f.leftJustify,
                         .alternate = f.alternate},
                        capacity);
      break;
  }
  EXPECT_LE(position, capacity);
  return std::string(buffer, static_cast<size_t>(position));
}

TEST(NumberFormat, DecimalIntTable) {
  // Zero with minDigits 0 has no digits at all, as with printf's "%.0d", so only the padding
  // remains. minDigits counts digits without the sign: -42 with four digits is -0042, and width 6
  // then adds one blank.
  const IntCase cases[] = {
      {0, false, 0, "", 0, ""},
      {0, false, 3, "", 0, "   "},
      {0, false, 0, "", 1, "0"},
      {42, false, 0, "", 1, "42"},
      {42, true, 0, "", 1, "-42"},
      {42, false, 0, "+", 1, "+42"},
      {42, false, 0, " ", 1, " 42"},
      {42, false, 0, "+ ", 1, "+42"},
      {42, true, 0, "+", 1, "-42"},
      {42, false, 6, "", 1, "    42"},
      {42, true, 6, "-", 1, "-42   "},
      {42, true, 6, "", 4, " -0042"},
      {42, false, 2, "", 1, "42"},
      {uint64_t{1} << 63, true, 0, "", 1, "-9223372036854775808"},
      {9223372036854775807u, false, 0, "", 1, "9223372036854775807"},
  };
  for (const IntCase& c : cases) EXPECT_EQ(FormatInt('d', c), c.expect) << c.value;
}

TEST(NumberFormat, DecimalInt32SignedAndUnsigned) {
  char buffer[64];
  int32_t position = 0;
  // Written as a subtraction because 2147483648 does not fit an int, so a minus sign before it
  // would negate a wider type.
  FormatDecimalInt(buffer, &position, -2147483647 - 1, NumberFormat{}, 64);
  EXPECT_EQ(std::string(buffer, position), "-2147483648");
  position = 0;
  // isUnsigned reads the same bits as an unsigned number of the argument's own size: -1 is 2^32 -
  // 1 here and 2^64 - 1 in the 64-bit writer below.
  FormatDecimalInt(buffer, &position, -1, {.isUnsigned = true}, 64);
  EXPECT_EQ(std::string(buffer, position), "4294967295");
  position = 0;
  FormatDecimalInt(buffer, &position, -1, {.plusSign = true, .isUnsigned = true}, 64);
  EXPECT_EQ(std::string(buffer, position), "+4294967295");
  position = 0;
  FormatDecimalInt64(buffer, &position, -1, {.isUnsigned = true}, 64);
  EXPECT_EQ(std::string(buffer, position), "18446744073709551615");
  position = 0;
  FormatDecimalInt(buffer, &position, 123456, NumberFormat{}, 4);
  EXPECT_EQ(std::string(buffer, position), "123");  // one byte stays free
}

TEST(NumberFormat, HexOctalBinaryTable) {
  struct Case {
    char base;
    IntCase c;
  };
  // The prefix counts towards the width, so 0xff in six columns gets two blanks. Zero gets no
  // prefix, and with minDigits 0 it gives no text at all. The all-ones and 2^63 rows reach the
  // longest digit strings of a 64-bit value: 16 in hexadecimal, 22 in octal and 64 in binary.
  const Case cases[] = {
      {'x', {255, false, 6, "#", 1, "  0xff"}},
      {'x', {255, false, 0, "U", 1, "FF"}},
      {'x', {255, false, 0, "#U", 1, "0xFF"}},
      {'x', {0, false, 0, "#", 1, "0"}},
      {'x', {0, false, 0, "#", 0, ""}},
      {'x', {0xabc, false, 8, "-", 5, "00abc   "}},
      {'x', {~uint64_t{0}, false, 0, "", 1, "ffffffffffffffff"}},
      {'o', {5, false, 0, "#", 1, "5"}},
      {'o', {8, false, 0, "#", 1, "010"}},
      {'o', {8, false, 0, "#", 0, "0010"}},
      {'o', {5, false, 0, "#", 0, "05"}},
      {'o', {0, false, 0, "#", 0, ""}},
      {'o', {511, false, 5, "", 1, "  777"}},
      {'o', {~uint64_t{0}, false, 0, "", 1, "1777777777777777777777"}},
      {'b', {5, false, 0, "", 1, "101"}},
      {'b', {5, false, 0, "#", 1, "0b101"}},
      {'b', {5, false, 0, "#", 0, "0b0101"}},
      {'b', {0, false, 0, "#", 1, "0"}},
      {'b', {5, false, 6, "-", 4, "0101  "}},
      {'b', {uint64_t{1} << 63, false, 0, "", 1,
             "1000000000000000000000000000000000000000000000000000000000000000"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatInt(c.base, c.c), c.c.expect) << c.base << c.c.value;

  char buffer[64];
  int32_t position = 0;
  FormatHexInt(buffer, &position, 0xDEADBEEFu, {.alternate = true}, 64);
  // position is not reset between the three calls, so the texts join up. The width of 4 covers
  // only this call's "010" and adds the single blank after 0xdeadbeef.
  FormatOctalInt(buffer, &position, 8u, {.width = 4, .alternate = true}, 64);
  FormatBinaryInt(buffer, &position, 6u, {.alternate = true}, 64);
  EXPECT_EQ(std::string(buffer, position), "0xdeadbeef 0100b110");
}

TEST(NumberFormat, IntegerWritersStayInsideTheCapacity) {
  // The expect field stays empty in these cases, as each result is compared directly below.
  const IntCase wide = {255, false, 1000, "", 1, ""};
  // Left padding alone uses up all ten bytes and leaves no place for the digits.
  EXPECT_EQ(FormatInt('x', wide, 10), std::string(10, ' '));
  const IntCase wideDigits = {255, false, 1000, "", 2000, ""};
  // Digits, unlike blanks, keep one byte free: nine zeros fit, and the ff at the end of the 2000
  // digits is never reached.
  EXPECT_EQ(FormatInt('x', wideDigits, 10), "000000000");
  const IntCase manyZeros = {255, false, 0, "#", 2000, ""};
  // The prefix shares the same nine bytes, which leaves seven for zeros.
  EXPECT_EQ(FormatInt('x', manyZeros, 10), "0x0000000");
  const IntCase left = {255, false, 1000, "-", 1, ""};
  EXPECT_EQ(FormatInt('x', left, 6), "ff    ");
}

TEST(NumberFormat, ParseDecimalNumberTable) {
  // A length of -1 reads up to the terminating zero, while any other length ends the text early,
  // so "1e5" with length 2 is read as "1e". end is where position must stand after the call, on
  // failure as well.
  struct Case {
    const char* text;
    int32_t length;
    int32_t start;
    bool ok;
    double value;
    int32_t end;
  };
  // In the first row the reader skips two blanks, takes the sign, .5 and e1, which makes -5, and
  // stops at the x, index 7. A failed read may still move position past blanks and a sign, as "
  // -x" ends at 3. An exponent mark without digits is consumed but changes nothing: "1e+" is 1 and
  // ends at 3. Overflow to infinity and underflow to zero count as success.
  const Case cases[] = {
      {"  -.5e1x", -1, 0, true, -5, 7},
      {"+", -1, 0, false, 0, 1},
      {"", -1, 0, false, 0, 0},
      {"abc", -1, 0, false, 0, 0},
      {"  -x", -1, 0, false, 0, 3},
      {".", -1, 0, true, 0, 1},
      {"12", -1, 0, true, 12, 2},
      {"\t+7.25", -1, 0, true, 7.25, 6},
      {"1e", -1, 0, true, 1, 2},
      {"1e+", -1, 0, true, 1, 3},
      {"2E3", -1, 0, true, 2000, 3},
      {"2e-3", -1, 0, true, 2e-3, 4},
      {"1.5.5", -1, 0, true, 1.5, 3},
      {"x=42;", -1, 2, true, 42, 4},
      {"123456", 3, 0, true, 123, 3},
      {"1e5", 2, 0, true, 1, 2},
      {"1e400", -1, 0, true, kInf, 5},
      {"-1e400", -1, 0, true, -kInf, 6},
      {"1e-400", -1, 0, true, 0, 6},
      {"1e-320", -1, 0, true, 1e-320, 6},
      {"inf", -1, 0, false, 0, 0},
      {"0x10", -1, 0, true, 0, 1},
      {"1,000", -1, 0, true, 1, 1},
  };
  for (const Case& c : cases) {
    int32_t position = c.start;
    // No row expects -99, so finding it afterwards proves that a failed read did not touch the
    // output.
    double value = -99;
    EXPECT_EQ(ParseDecimalNumber(c.text, c.length, &position, &value), c.ok) << c.text;
    EXPECT_EQ(position, c.end) << c.text;
    if (c.ok) {
      // This comparison accepts values up to four representable steps apart; exact reading is
      // checked in ParseDecimalDriftFromRepeatedTenths.
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, -99) << c.text;  // unchanged on failure
    }
  }
  double value = 0;
  // Without a position pointer the reader starts at the first character.
  EXPECT_TRUE(ParseDecimalNumber("3.5", -1, nullptr, &value));
  EXPECT_EQ(value, 3.5);
}

// A whole text is one number to its end, or none: what a text field
// commits ("1e-" read as its front, 1, was committed).
TEST(NumberFormat, ParseDecimalNumberWholeText) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Several of the refused texts are accepted by the default mode: ".", a number after a blank,
  // and "1e-", whose exponent has no digits. A missing digit on only one side of the point is
  // still fine, as in ".5" and "7.", and overflow still gives infinity.
  const Case cases[] = {
      {"1.5", true, 1.5},   {"-2e3", true, -2000}, {".5", true, 0.5},   {"7.", true, 7},
      {"1e400", true, kInf}, {"-0", true, 0},      {"1e-", false, 0},   {"5e", false, 0},
      {".", false, 0},      {"-", false, 0},       {"", false, 0},      {"1.2.3", false, 0},
      {"2-1", false, 0},    {"--5", false, 0},     {" 5", false, 0},    {"5 ", false, 0},
      {"inf", false, 0},    {"nan", false, 0},     {"1e5x", false, 0},
  };
  for (const Case& c : cases) {
    double value = -99;
    const auto length = static_cast<int32_t>(std::strlen(c.text));
    EXPECT_EQ(ParseDecimalNumber(c.text, length, nullptr, &value, true), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, -99) << c.text;
    }
  }
}

TEST(NumberFormat, ParseLongExponentSaturatesInsteadOfOverflowing) {
  struct Case {
    const char* text;
    double value;
  };
  // 99999999999999999999 exceeds even 64 bits, and 2147483648 is one more than the largest
  // int32_t. The last row has a long exponent that is only 3, so the reader has to judge the value
  // and not the count of digits. position must reach the end, so digits past the saturation point
  // are still consumed.
  const Case cases[] = {
      {"1e99999999999999999999", kInf},
      {"1e-99999999999999999999", 0.0},
      {"-2.5e2147483648", -kInf},
      {"1e0000000000000000000003", 1000.0},
  };
  for (const Case& c : cases) {
    int32_t position = 0;
    double value = -99;
    EXPECT_TRUE(ParseDecimalNumber(c.text, -1, &position, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(position, static_cast<int32_t>(std::strlen(c.text))) << c.text;
  }
}

TEST(NumberFormat, ParseZeroWithHugeExponentIsZeroNotNaN) {
  // Scaling by a power of ten that overflows would compute zero times infinity, which is NaN, so a
  // zero mantissa must stay zero whatever the exponent. The comparison below also accepts -0.0, as
  // the two zeros compare equal.
  for (const char* text : {"0e400", "0.000e999", "-0e500"}) {
    double value = -99;
    ASSERT_TRUE(ParseDecimalNumber(text, -1, nullptr, &value)) << text;
    EXPECT_EQ(value, 0.0) << text;
  }
}

// Decimals were once added as digit times repeated powers of 0.1, which
// drifts: "0.7" read as 0.7000000000000001.
TEST(NumberFormat, ParseDecimalDriftFromRepeatedTenths) {
  struct Case {
    const char* text;
    double value;
  };
  // The expected literals are the nearest doubles, so the reader must find exactly the same ones.
  // 9007199254740993 is 2^53 + 1 and lies midway between two doubles; the tie goes to 2^53, whose
  // last mantissa bit is zero. 0.30000000000000004 must stay distinct from 0.3.
  const Case cases[] = {
      {"0.7", 0.7},
      {"0.1", 0.1},
      {"2.675", 2.675},
      {"123.456", 123.456},
      {"-0.3e2", -30.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
      {"0.30000000000000004", 0.30000000000000004},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"00012.500", 12.5},
      {"5.e1", 50.0},
  };
  for (const Case& c : cases) {
    double value = -99;
    int32_t position = 0;
    ASSERT_TRUE(ParseDecimalNumber(c.text, -1, &position, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;  // exact, not merely close
    EXPECT_EQ(position, static_cast<int32_t>(std::strlen(c.text))) << c.text;
  }
}

TEST(NumberFormat, FormattedIntegersReadBack) {
  // Each value is a whole number below 2^53 in size, so a double holds it exactly and any decimals
  // written after the point are zeros.
  for (double v : {0.0, 1.0, -7.0, 42.0, 123456789.0, -2147483648.0, 1e15}) {
    char buffer[64];
    int32_t position = 0;
    FormatDouble(buffer, &position, v, {.style = 'f'}, 64);
    double back = 1;
    int32_t read = 0;
    // The written length is passed, so the reader needs no terminating zero. The final comparison
    // of read with position shows that it consumed the whole text and did not stop at a valid
    // front part.
    ASSERT_TRUE(ParseDecimalNumber(buffer, position, &read, &back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(read, position);
  }
}

}  // namespace
}  // namespace qel
