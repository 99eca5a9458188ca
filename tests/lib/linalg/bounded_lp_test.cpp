// The bounded simplex solver and the linprog built-in.
#include "lib/linalg/bounded_lp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/value/error_codes.h"
#include "lib/linalg/linprog.h"
#include "tests/lib/linalg/linalg_test_support.h"

namespace qel {
namespace {

using test::Mat;

// Solves through the kernel; x empty when it reports an iteration limit.
std::vector<double> Solve(const std::vector<double>& a, const std::vector<double>& b,
                          const std::vector<double>& c, const std::vector<double>& lb,
                          const std::vector<double>& ub) {
  // The row and variable counts come from the lengths of b and c, so a must hold p * n cells, row
  // by row: {1, 2, 3, 1} with two limits means x1 + 2 x2 <= 4 and 3 x1 + x2 <= 6. An empty lb or
  // ub is passed with length 0 and means no bounds on that side.
  const int32_t p = int32_t(b.size());
  const int32_t n = int32_t(c.size());
  std::vector<double> scratch(BoundedLinearProgramScratchCells(p, n));
  std::vector<double> x(n);
  // Infeasible and unbounded problems also return true, with NaN or an infinity in x. An empty
  // vector therefore stands for the iteration limit alone.
  if (!SolveBoundedLinearProgram(a.data(), b.data(), c.data(), p, n, lb.data(), int32_t(lb.size()),
                                 ub.data(), int32_t(ub.size()), x.data(), scratch.data())) {
    return {};
  }
  return x;
}

TEST(BoundedLpTest, TextbookProblemsOfTheSolver) {
  // The kernel maximises c * x. Both rows are active at the optimum: 1.6 + 2 * 1.2 = 4 and 3 * 1.6
  // + 1.2 = 6, for an objective of 2.8 against 2 at (2, 0) and (0, 2).
  std::vector<double> x = Solve({1, 2, 3, 1}, {4, 6}, {1, 1}, {0, 0}, {});
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 1.6, 1e-14);
  EXPECT_NEAR(x[1], 1.2, 1e-14);
  // A free variable limited by one row.
  x = Solve({1}, {3}, {1}, {}, {});
  EXPECT_NEAR(x[0], 3, 1e-15);
  // No limiting row: unbounded.
  x = Solve({}, {}, {1}, {}, {});
  EXPECT_EQ(x[0], test::kInf);
  // x1 >= 1 written as -x1 <= -1 goes through phase 1.
  x = Solve({-1}, {-1}, {-1}, {0}, {});
  // The negative right-hand side makes the origin infeasible, so the solver must first find a
  // feasible point. Maximising -x1 then stops at the smallest allowed value, 1.
  EXPECT_NEAR(x[0], 1, 1e-15);
  // x1 <= -1 and x1 >= 0: infeasible.
  x = Solve({1}, {-1}, {1}, {0}, {});
  EXPECT_TRUE(std::isnan(x[0]));
  // An upper bound alone reflects the variable.
  x = Solve({}, {}, {1}, {}, {2});
  EXPECT_NEAR(x[0], 2, 1e-15);
  x = Solve({}, {}, {-1}, {}, {2});
  // With only x <= 2, maximising -x drives x down without limit, and the infinity carries the sign
  // of that direction.
  EXPECT_EQ(x[0], -test::kInf);
  // Both bounds: the upper one becomes a row.
  x = Solve({}, {}, {1, -1}, {-1, -1}, {3, 5});
  // The objective x1 - x2 pulls the two variables to opposite ends of their boxes: x1 to its upper
  // bound 3, x2 to its lower bound -1.
  EXPECT_NEAR(x[0], 3, 1e-15);
  EXPECT_NEAR(x[1], -1, 1e-15);
}

TEST(BoundedLpTest, RandomTwoVariableProblemsReachTheBestVertex) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t p = 5;
    std::vector<double> a(2 * p), b(p);
    for (int32_t r = 0; r < p; ++r) {
      a[2 * r] = u(gen);
      a[2 * r + 1] = u(gen);
      // Limits of at least 0.2 keep the origin strictly inside every row, and the box of +-2 keeps
      // the region bounded, so each trial has a finite optimum that lies at a vertex.
      b[r] = 0.2 + std::fabs(u(gen));  // the origin is feasible
    }
    const std::vector<double> c = {u(gen), u(gen)};
    const std::vector<double> lb = {-2, -2};
    const std::vector<double> ub = {2, 2};
    const std::vector<double> x = Solve(a, b, c, lb, ub);
    ASSERT_EQ(x.size(), 2u);
    // Every vertex: two active constraints among the rows and the box.
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
    for (int32_t r = 0; r < p; ++r) {
      rows.push_back({a[2 * r], a[2 * r + 1]});
      rhs.push_back(b[r]);
    }
    // The box is restated as four more rows, a lower bound with its sign turned: x >= -2 becomes
    // -x <= 2. With the five random rows that makes 9 rows and 36 pairs to intersect.
    rows.push_back({1, 0});
    rhs.push_back(2);
    rows.push_back({-1, 0});
    rhs.push_back(2);
    rows.push_back({0, 1});
    rhs.push_back(2);
    rows.push_back({0, -1});
    rhs.push_back(2);
    double best = -test::kInf;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = i + 1; j < rows.size(); ++j) {
        // Cramer's rule for the crossing of rows i and j. For x <= 2 and y <= 2 the determinant is
        // 1 and the crossing is (2, 2). Parallel rows, such as the two opposite sides of the box,
        // have no crossing and are skipped.
        const double det = rows[i][0] * rows[j][1] - rows[i][1] * rows[j][0];
        if (std::fabs(det) < 1e-12) continue;
        const double vx = (rhs[i] * rows[j][1] - rows[i][1] * rhs[j]) / det;
        const double vy = (rows[i][0] * rhs[j] - rhs[i] * rows[j][0]) / det;
        bool feasible = true;
        for (size_t k = 0; k < rows.size(); ++k) {
          // The slack is needed because rounding can put a crossing slightly outside the very rows
          // that define it.
          if (rows[k][0] * vx + rows[k][1] * vy > rhs[k] + 1e-9) feasible = false;
        }
        if (feasible) best = std::max(best, c[0] * vx + c[1] * vy);
      }
    }
    // Objectives are compared rather than points, as two vertices may tie. The rows are then
    // checked separately, since an infeasible point could reach the same objective.
    EXPECT_NEAR(c[0] * x[0] + c[1] * x[1], best, 1e-9) << trial;
    for (int32_t r = 0; r < p; ++r) EXPECT_LE(a[2 * r] * x[0] + a[2 * r + 1] * x[1], b[r] + 1e-9);
  }
}

// Callers allocate from this count before solving, as Solve above does, so it is pinned to the
// cell for 2 rows and 3 variables: 72.
TEST(BoundedLpTest, ScratchFormula) {
  // e = 5: 2 + 3 * 8 + 0 + 30 + 14 + 2.
  EXPECT_EQ(BoundedLinearProgramScratchCells(2, 3), 2 + 24 + 0 + 30 + 14 + 2);
}

class LinprogTest : public test::LinalgTest {
 protected:
  // Runs the built-in with one output and leaves the stack empty for the next call. x is written
  // only on success; on an error it keeps its old value.
  int Call(const std::vector<Mat>& args, Mat* x) {
    for (const Mat& m : args) test::Push(ctx, m);
    const int rc = Linprog(ctx, int32_t(args.size()), 1, 0);
    if (rc == 0) {
      // The result must have replaced all the arguments.
      EXPECT_EQ(Depth(), 1);
      *x = test::Read(ctx);
    }
    DropValues(ctx, 0, Depth());
    return rc;
  }
};

TEST_F(LinprogTest, ProblemsOfTheBuiltIn) {
  Mat x;
  // Unlike the kernel, the built-in minimises: with x >= 0 written as -x <= 0, the least x1 + x2
  // is at the origin.
  ASSERT_EQ(Call({Mat::Real(1, 2, {1, 1}), Mat::Real(2, 2, {-1, 0, 0, -1}), Mat::Real(2, 1, {0, 0})}, &x), 0);
  EXPECT_EQ(test::MaxDiff(x, Mat::Real(2, 1, {0, 0})), 0);
  ASSERT_EQ(Call({Mat::Real(1, 2, {-1, -1}), Mat::Identity(2), Mat::Real(2, 1, {1, 2})}, &x), 0);
  EXPECT_LT(test::MaxDiff(x, Mat::Real(2, 1, {1, 2})), 1e-15);
  ASSERT_EQ(Call({Mat::Real(1, 2, {1, 0}), Mat::Real(1, 2, {1, 0}), Mat::Real(1, 1, {1})}, &x), 0);
  // Minimising x1 under x1 <= 1 has no limit. Every element is then +Inf, even x2, which has no
  // cost, and whatever direction x1 runs in.
  EXPECT_EQ(x.a[0].real(), test::kInf);
  EXPECT_EQ(x.a[1].real(), test::kInf);
  ASSERT_EQ(Call({Mat::Real(1, 2, {1, 1}), Mat::Real(2, 2, {1, 1, -1, -1}), Mat::Real(2, 1, {1, -2})}, &x), 0);
  // x1 + x2 <= 1 contradicts x1 + x2 >= 2, and infeasibility fills the whole solution with NaN.
  EXPECT_TRUE(std::isnan(x.a[0].real()) && std::isnan(x.a[1].real()));
  ASSERT_EQ(Call({Mat::Real(1, 2, {1, 1}), Mat::Real(1, 2, {1, 1}), Mat::Real(1, 1, {3}),
                  Mat::Real(2, 1, {1, 1})},
                 &x),
            0);
  EXPECT_LT(test::MaxDiff(x, Mat::Real(2, 1, {1, 1})), 1e-15);
  // A lower bound of -Inf is no bound; an upper bound gives the minimum.
  ASSERT_EQ(Call({Mat::Real(1, 2, {1, 1}), Mat::Real(1, 2, {-1, -1}), Mat::Real(1, 1, {10}),
                  Mat::Real(2, 1, {-test::kInf, 0}), Mat::Real(2, 1, {7, 4})},
                 &x),
            0);
  // Only the sum is fixed by the problem: (-10, 0) and (-14, 4) are both optimal, so the elements
  // are not checked one by one.
  EXPECT_NEAR(x.a[0].real() + x.a[1].real(), -10, 1e-13);
}

TEST_F(LinprogTest, ShapeAndTypeErrors) {
  Mat x;
  const Mat a = Mat::Identity(2);
  const Mat b = Mat::Real(2, 1, {1, 1});
  // In turn: a cost given as a column, a cost longer than A is wide, a right-hand side given as a
  // row, and three lower bounds for two variables.
  EXPECT_EQ(Call({Mat::Real(2, 1, {1, 1}), a, b}, &x), kIncompSize);
  EXPECT_EQ(Call({Mat::Real(1, 3, {1, 1, 1}), a, b}, &x), kIncompSize);
  EXPECT_EQ(Call({Mat::Real(1, 2, {1, 1}), a, Mat::Real(1, 2, {1, 1})}, &x), kIncompSize);
  EXPECT_EQ(Call({Mat::Real(1, 2, {1, 1}), a, b, Mat::Real(3, 1, {0, 0, 0})}, &x), kIncompSize);
  test::PushScalar(ctx, 1);
  test::PushText(ctx, "A");
  test::PushScalar(ctx, 1);
  EXPECT_EQ(Linprog(ctx, 3, 1, 0), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
