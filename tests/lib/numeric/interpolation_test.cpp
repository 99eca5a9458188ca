// The interval search behind interp1 and interpn: increasing, decreasing
// and implicit coordinates, ends of the grid, equal neighbours and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/numeric/interpolation.h"

namespace qel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(InterpolationTest, FindIntervalCases) {
  struct Case {
    std::vector<double> x;  // empty: the implicit coordinates 1 ... n
    int32_t n;
    double q;
    int32_t expect;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 4, 1, 0},         // the first coordinate opens the first interval
      {{1, 2, 3, 4}, 4, 2, 1},         // an inner coordinate opens its own interval
      {{1, 2, 3, 4}, 4, 4, 2},         // the last coordinate closes the last interval
      {{1, 2, 3, 4}, 4, 3.5, 2},
      {{1, 2, 3, 4}, 4, 0.5, -1},
      {{1, 2, 3, 4}, 4, 4.5, -1},
      {{1, 2, 3, 4}, 4, kNaN, -1},
      {{1, 2, 2, 3}, 4, 2, 2},         // equal neighbours: the later interval
      {{1, 2, 2}, 3, 2, 1},
      {{4, 3, 2, 1}, 4, 3.5, 0},       // decreasing
      {{4, 3, 2, 1}, 4, 1, 2},
      {{4, 3, 2, 1}, 4, 4, 0},
      {{4, 3, 2, 1}, 4, 0, -1},
      {{5}, 1, 5, -1},                 // one point has no interval
      {{}, 4, 1, 0},
      {{}, 4, 2.5, 1},
      {{}, 4, 4, 2},                   // the last implicit coordinate is inside too
      {{}, 4, 4.1, -1},
      {{}, 4, kNaN, -1},
      {{}, 4, 0.99, -1},
  };
  for (const Case& c : cases) {
    const double* x = c.x.empty() ? nullptr : c.x.data();
    EXPECT_EQ(FindInterval(x, 1, c.n, c.q), c.expect) << "n " << c.n << " q " << c.q;
  }
}

TEST(InterpolationTest, FindIntervalFollowsTheStride) {
  // Coordinates 0, 10, 20, 30 every second element.
  const double x[] = {0, -1, 10, -1, 20, -1, 30};
  EXPECT_EQ(FindInterval(x, 2, 4, 25), 2);
  EXPECT_EQ(FindInterval(x, 2, 4, 10), 1);
}

TEST(InterpolationTest, MethodLetters) {
  struct Case {
    uint16_t unit;
    bool known;
    InterpMethod method;
  };
  const Case cases[] = {
      {0, true, InterpMethod::kLinear},   {'l', true, InterpMethod::kLinear},
      {'1', true, InterpMethod::kLinear}, {'n', true, InterpMethod::kNearest},
      {'0', true, InterpMethod::kNearest}, {'<', true, InterpMethod::kPrevious},
      {'>', true, InterpMethod::kNext},   {'c', true, InterpMethod::kCubic},
      {'3', true, InterpMethod::kCubic},  {'p', true, InterpMethod::kShapePreserving},
      {'L', false, InterpMethod::kLinear}, {'s', false, InterpMethod::kLinear},
  };
  for (const Case& c : cases) {
    InterpMethod m = InterpMethod::kLinear;
    EXPECT_EQ(InterpMethodFromLetter(c.unit, &m), c.known) << c.unit;
    if (c.known) {
      EXPECT_EQ(m, c.method) << c.unit;
    }
  }
}

}  // namespace
}  // namespace qel
