// The element-wise real operators four doubles at a time: every element is
// the element loop's own result, for every operator and broadcast pattern,
// at every length around the steps, written over either operand or apart,
// with signed zeros, infinities, NaNs and subnormals among the values.
#include "lib/core/wide_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qel {
namespace {

double Apply(int32_t op, double x, double y) {
  switch (op) {
    case '+':
      return x + y;
    case '-':
      return x - y;
    case '*':
      return x * y;
    default:
      return x / y;
  }
}

std::vector<double> Values(int n, int salt) {
  const double specials[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min() * 3,
                             1e308,
                             -2.5};
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int k = i * 7 + salt;
    v[static_cast<size_t>(i)] =
        k % 5 == 0 ? specials[(k / 5) % 8] : std::sin(k * 0.731) * (1 + k % 13);
  }
  return v;
}

bool SameBits(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;  // a NaN's payload is not kept
  return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST(WideArith, EveryElementIsTheElementLoopsResult) {
  if (!HasWideVectorRegisters()) GTEST_SKIP() << "no 256-bit vector registers";
  enum Place { kApart, kOverA, kOverB };
  for (const int32_t op : {'+', '-', '*', '/'}) {
    for (int n = 1; n <= 27; ++n) {
      for (const auto& [aArray, bArray] : {std::pair{true, true}, {true, false}, {false, true}}) {
        for (const Place place : {kApart, kOverA, kOverB}) {
          if ((place == kOverA && !aArray) || (place == kOverB && !bArray)) continue;
          std::vector<double> a = Values(aArray ? n : 1, 1), b = Values(bArray ? n : 1, 3);
          std::vector<double> expected(static_cast<size_t>(n));
          for (int k = 0; k < n; ++k) {
            expected[static_cast<size_t>(k)] = Apply(op, a[aArray ? k : 0], b[bArray ? k : 0]);
          }
          std::vector<double> apart(static_cast<size_t>(n) + 1, 42.0);  // one past the end
          double* out = place == kOverA ? a.data() : place == kOverB ? b.data() : apart.data();
          ASSERT_TRUE(WideRealArith(op, a.data(), aArray, b.data(), bArray, out, n));
          for (int k = 0; k < n; ++k) {
            EXPECT_TRUE(SameBits(out[k], expected[static_cast<size_t>(k)]))
                << static_cast<char>(op) << " n=" << n << " at " << k << " place " << place << ": "
                << out[k] << " against " << expected[static_cast<size_t>(k)];
          }
          EXPECT_EQ(apart[static_cast<size_t>(n)], 42.0);
        }
      }
    }
  }
}

TEST(WideArith, OtherOperatorsAndTwoScalarsAreLeftToTheElementLoop) {
  double a[16] = {}, b[16] = {}, out[16] = {};
  for (const int32_t op : {'%', 'o', '^'}) {
    EXPECT_FALSE(WideRealArith(op, a, true, b, true, out, 16)) << static_cast<char>(op);
  }
  EXPECT_FALSE(WideRealArith('+', a, false, b, false, out, 1));
}

// A whole-number range is each element start + k * step (the first the
// start itself, -0 kept), at every length around the passes; anything else
// is left to the range's own loop.
TEST(WideArith, WholeRangesAreExactAndOthersLeftAlone) {
  if (!HasWideVectorRegisters()) GTEST_SKIP() << "no 256-bit vector registers";
  struct Case {
    double start, step;
  };
  const Case whole[] = {{1, 1}, {0, 2}, {-0.0, 1}, {10, -3}, {-4503599627370000.0, 7}};
  for (const Case& c : whole) {
    for (int n = 8; n <= 27; ++n) {
      std::vector<double> out(static_cast<size_t>(n) + 1, 42.0);
      ASSERT_TRUE(WideWholeRange(out.data(), n, c.start, c.step)) << c.start << " " << n;
      for (int k = 0; k < n; ++k) {
        const double expected = k == 0 ? c.start : c.start + k * c.step;
        EXPECT_TRUE(SameBits(out[static_cast<size_t>(k)], expected))
            << c.start << ":" << c.step << " n=" << n << " at " << k;
      }
      EXPECT_EQ(out[static_cast<size_t>(n)], 42.0);
    }
  }
  const struct {
    const char* what;
    double start, step;
    int64_t n;
  } refused[] = {
      {"short", 1, 1, 7},
      {"fractional start", 0.5, 1, 100},
      {"fractional step", 1, 0.25, 100},
      {"past 2^52", 4503599627370000.0, 1, 1000},
      {"NaN step", 1, std::numeric_limits<double>::quiet_NaN(), 100},
      {"infinite start", std::numeric_limits<double>::infinity(), 1, 100},
  };
  for (const auto& r : refused) {
    std::vector<double> out(static_cast<size_t>(r.n), 42.0);
    EXPECT_FALSE(WideWholeRange(out.data(), r.n, r.start, r.step)) << r.what;
    EXPECT_EQ(out[0], 42.0) << r.what;
  }
}

}  // namespace
}  // namespace qel
