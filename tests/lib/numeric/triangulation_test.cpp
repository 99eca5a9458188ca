// Triangulation invariants on fixed-seed point sets in two and three
// dimensions: every point used, no point strictly inside a circumsphere,
// the simplices' volumes summing to the hull's; duplicates and flat sets;
// and scattered-data interpolation reproducing a linear function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/console_session.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/triangulation.h"

namespace qel {
namespace {

// Draws m points of d coordinates each, stored point after point, so coordinate r of point i is at
// i * d + r. The buffer has room for d + 1 more points, which stay zero; the hand-written sets
// below leave the same room, for instance 4 points in the plane take (4 + 3) * 2 = 14 values. The
// seed fixes the set from run to run.
std::vector<double> RandomPoints(int32_t m, int32_t d, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0, 1);
  std::vector<double> p(static_cast<size_t>(m + d + 1) * d);
  for (int64_t k = 0; k < int64_t{m} * d; ++k) p[static_cast<size_t>(k)] = dist(gen);
  return p;
}

// Runs the triangulation in a scratch vector; the vertex lists are copied.
int Triangulate(std::vector<double>* points, int32_t m, int32_t d, std::vector<int32_t>* simplices,
                std::vector<uint8_t>* hull, size_t scratchCells = size_t{1} << 20) {
  // The scratch ends with this call, which is why the result is copied out before returning.
  std::vector<Cell> scratch(scratchCells);
  hull->assign(static_cast<size_t>(m), 0);
  Triangulation t;
  // The scratch size is passed in bytes, eight to a cell, while the parameter counts cells.
  const int rc = TriangulatePoints(points->data(), m, d, scratch.data(),
                                   static_cast<int64_t>(scratch.size() * 8), nullptr, hull->data(), &t);
  // Each simplex takes d + 1 vertex indices. On a failure the caller's list keeps its former
  // contents, so tests look at the code first.
  if (rc == 0) simplices->assign(t.vertices, t.vertices + int64_t{t.count} * (d + 1));
  return rc;
}

// Determinant of a small matrix by elimination (volumes up to a factor).
double Determinant(std::vector<double> a, int32_t n) {
  double det = 1;
  for (int32_t c = 0; c < n; ++c) {
    int32_t pivot = c;
    for (int32_t r = c + 1; r < n; ++r) {
      // The largest entry of the column becomes the pivot, which keeps the factors below at most 1
      // in size.
      if (std::fabs(a[size_t(r) * n + c]) > std::fabs(a[size_t(pivot) * n + c])) pivot = r;
    }
    // A column with no non-zero entry left means a singular matrix; returning here also keeps the
    // division below from having a zero divisor.
    if (a[size_t(pivot) * n + c] == 0) return 0;
    if (pivot != c) {
      for (int32_t k = 0; k < n; ++k) std::swap(a[size_t(c) * n + k], a[size_t(pivot) * n + k]);
      det = -det;
    }
    det *= a[size_t(c) * n + c];
    for (int32_t r = c + 1; r < n; ++r) {
      const double f = a[size_t(r) * n + c] / a[size_t(c) * n + c];
      for (int32_t k = c; k < n; ++k) a[size_t(r) * n + k] -= f * a[size_t(c) * n + k];
    }
  }
  return det;
}

TEST(TriangulationTest, RandomSetsAreDelaunayAndCoverEveryPoint) {
  for (int32_t d : {2, 3}) {
    const int32_t m = d == 2 ? 200 : 60;
    // The seeds are 19 in the plane and 20 in space, so each dimension has its own fixed set.
    std::vector<double> points = RandomPoints(m, d, 17 + d);
    std::vector<int32_t> t;
    std::vector<uint8_t> hull;
    ASSERT_EQ(Triangulate(&points, m, d, &t, &hull), 0);
    const int32_t n = d + 1;
    const size_t count = t.size() / n;
    ASSERT_GT(count, 0u);
    std::vector<int32_t> used(static_cast<size_t>(m), 0);
    std::vector<double> work(static_cast<size_t>(CircumsphereWorkDoubles(d)));
    std::vector<double> centre(static_cast<size_t>(d));
    for (size_t s = 0; s < count; ++s) {
      const int32_t* vs = t.data() + s * n;
      for (int32_t j = 0; j < n; ++j) {
        ASSERT_GE(vs[j], 0);
        ASSERT_LT(vs[j], m);
        used[static_cast<size_t>(vs[j])] = 1;
      }
      double r2 = 0;
      // The sphere is described by its centre and squared radius, so the distances below are
      // compared squared, without a root.
      Circumsphere(points.data(), d, vs, work.data(), centre.data(), &r2);
      for (int32_t i = 0; i < m; ++i) {
        double dist = 0;
        for (int32_t r = 0; r < d; ++r) {
          const double diff = points[size_t(i) * d + r] - centre[static_cast<size_t>(r)];
          dist += diff * diff;
        }
        // The simplex's own vertices are among the points tested and lie on the sphere, so
        // rounding may put them slightly inside; the relative tolerance allows for that.
        EXPECT_GE(dist, r2 * (1 - 1e-9)) << "point " << i << " inside simplex " << s << " d " << d;
      }
    }
    for (int32_t i = 0; i < m; ++i) EXPECT_EQ(used[static_cast<size_t>(i)], 1) << i;
  }
}

// The four corners lie on one circle, so either diagonal is a valid choice. The test therefore
// checks the number of triangles and their total area, not which vertices each has.
TEST(TriangulationTest, SquareGivesTwoTrianglesCoveringItsArea) {
  std::vector<double> points = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  std::vector<int32_t> t;
  std::vector<uint8_t> hull;
  ASSERT_EQ(Triangulate(&points, 4, 2, &t, &hull), 0);
  ASSERT_EQ(t.size(), 6u);
  double area = 0;
  for (size_t s = 0; s < 2; ++s) {
    // Each row is (x, y, 1), the last column keeping its initial 1; half the absolute determinant
    // is the area. Corners (0,0), (1,0), (1,1) give determinant 1 and area 0.5.
    std::vector<double> a(9, 1);
    for (int32_t j = 0; j < 3; ++j) {
      a[size_t(j) * 3] = points[size_t(t[s * 3 + j]) * 2];
      a[size_t(j) * 3 + 1] = points[size_t(t[s * 3 + j]) * 2 + 1];
    }
    area += std::fabs(Determinant(a, 3)) / 2;
  }
  EXPECT_NEAR(area, 1.0, 1e-12);
  EXPECT_EQ(hull, (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(TriangulationTest, DuplicatePointsAreSkipped) {
  // The fourth point repeats the second; the fifth the first.
  std::vector<double> points = {0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int32_t> t;
  std::vector<uint8_t> hull;
  ASSERT_EQ(Triangulate(&points, 5, 2, &t, &hull), 0);
  ASSERT_EQ(t.size(), 3u);
  // The order of vertices within a triangle is left open, so they are sorted before comparing. The
  // indices show that the first of equal points is the one used.
  std::vector<int32_t> sorted = t;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(hull, (std::vector<uint8_t>{1, 1, 1, 0, 0}));
}

TEST(TriangulationTest, FlatSetsGiveNoError) {
  // All y equal: the zero extent borrows the x extent for the enclosing
  // simplex.
  std::vector<double> points = {0, 5, 1, 5, 2, 5, 3, 5, 0, 0, 0, 0, 0, 0};
  std::vector<int32_t> t;
  std::vector<uint8_t> hull;
  EXPECT_EQ(Triangulate(&points, 4, 2, &t, &hull), 0);
  // A single point in three dimensions.
  std::vector<double> one = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Triangulate(&one, 1, 3, &t, &hull), 0);
  // The list was replaced by the successful call above, so empty means that no simplex was made.
  EXPECT_TRUE(t.empty());
}

// The last argument leaves only 300 cells, 2400 bytes, for 100 points.
TEST(TriangulationTest, TooSmallScratchIsDataOverflow) {
  std::vector<double> points = RandomPoints(100, 2, 5);
  std::vector<int32_t> t;
  std::vector<uint8_t> hull;
  EXPECT_EQ(Triangulate(&points, 100, 2, &t, &hull, 300), kDataOverflow);
}

void Discard(void*, const char*, size_t) {}

// The checks are in the script, which calls error when one fails; the C++ side looks only at the
// code from Run. Linear interpolation must give a linear function back up to rounding, whatever
// the triangulation. The grid has 21 * 21 = 441 nodes, and at least 100 must be inside the hull so
// that the comparison is not empty. Query (2, 2, 2) is outside the unit cube of the sites and must
// give NaN.
TEST(TriangulationTest, GriddataReproducesLinearFunctionsInsideTheHull) {
  ConsoleSession session(size_t{64} << 20, Discard, Discard, nullptr);
  ASSERT_EQ(session.status(), 0);
  const std::string source =
      "rand('seed', 3); x = rand(40, 1); y = rand(40, 1); z = 3*x - 2*y + 0.5;"
      "[xi, yi] = meshgrid(0:0.05:1, 0:0.05:1); zi = griddata(x, y, z, xi, yi);"
      "inside = ~isnan(zi); err = max(abs(zi(inside) - (3*xi(inside) - 2*yi(inside) + 0.5)));"
      "if err > 1e-12 || nnz(inside) < 100, error('griddata'); end;"
      "at = griddata(x, y, z, x, y); if any(isnan(at)) || max(abs(at - z)) > 1e-12, error('sites'); end;"
      "X = rand(25, 3); w = X * [1; -2; 0.5] + 4; q = [0.3 0.4 0.5; 0.5 0.5 0.5; 2 2 2];"
      "g = griddatan(X, w, q); k = ~isnan(g);"
      "if isnan(g(3)) == 0 || max(abs(g(k) - (q(k, :) * [1; -2; 0.5] + 4))) > 1e-12, error('3-d'); end;";
  EXPECT_EQ(session.Run(source.data(), source.size()), 0);
}

}  // namespace
}  // namespace qel
