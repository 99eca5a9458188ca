// Root locus branches: their start, break points and matching.
#include "plot/root_locus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/display_list.h"
#include "tests/plot/plot_fixture.h"

namespace qel {
namespace {

struct Branch {
  std::vector<double> re, im;
};

std::vector<Branch> Locus(std::vector<double> num, std::vector<double> den,
                          int64_t room = 60000, int64_t budget = 1000) {
  std::vector<double> out(static_cast<size_t>(room));
  const RootLocusView view{-2.2, 2.2, -2.2, 2.2, 0.02};
  const int64_t used =
      ComputeRootLocus(num.data(), static_cast<int32_t>(num.size()) - 1, den.data(),
                       static_cast<int32_t>(den.size()) - 1, view, budget, out.data(), room);
  std::vector<Branch> branches;
  int64_t at = 0;
  while (out[at] >= 0) {
    const int64_t l = static_cast<int64_t>(out[at]);
    Branch b;
    b.re.assign(out.begin() + at + 1, out.begin() + at + 1 + l);
    b.im.assign(out.begin() + at + 1 + l, out.begin() + at + 1 + 2 * l);
    branches.push_back(b);
    at += 1 + 2 * l;
  }
  EXPECT_EQ(out[at], -1);
  EXPECT_EQ(used, at + 1);
  return branches;
}

bool Holds(const Branch& b, double re, double im) {
  for (size_t i = 0; i < b.re.size(); ++i) {
    if (std::fabs(b.re[i] - re) < 1e-6 && std::fabs(b.im[i] - im) < 1e-6) return true;
  }
  return false;
}

TEST(RootLocusTest, TwoPolesMeetAndLeaveAsAConjugatePair) {
  const std::vector<Branch> b = Locus({1}, {1, 3, 2});
  ASSERT_EQ(b.size(), 2u);
  std::vector<double> starts = {b[0].re[0], b[1].re[0]};
  std::sort(starts.begin(), starts.end());
  EXPECT_NEAR(starts[0], -2, 1e-12);
  EXPECT_NEAR(starts[1], -1, 1e-12);
  for (const Branch& branch : b) {
    EXPECT_TRUE(Holds(branch, -1.5, 0));
    bool complex = false;
    for (size_t i = 0; i < branch.re.size(); ++i) {
      if (branch.im[i] != 0) {
        complex = true;
        EXPECT_NEAR(branch.re[i], -1.5, 1e-9);
      }
    }
    EXPECT_TRUE(complex);
    // The branch stays in one half plane and leaves the view.
    EXPECT_GT(std::fabs(branch.im.back()), 2.2);
  }
  EXPECT_GT(b[0].im.back() * b[1].im.back(), -1e300);
  EXPECT_LT(b[0].im.back() * b[1].im.back(), 0);
}

TEST(RootLocusTest, ConstantsGiveTheTerminatorAlone) {
  std::vector<double> out(100, 7.0);
  const double one = 1;
  const double two = 2;
  const RootLocusView view{-2, 2, -2, 2, 0.02};
  EXPECT_EQ(ComputeRootLocus(&one, 0, &two, 0, view, 500, out.data(), 100), 1);
  EXPECT_EQ(out[0], -1);
}

TEST(RootLocusTest, TooLittleRoomGivesNoBranch) {
  std::vector<double> out(60, 7.0);
  const double num[] = {1};
  const double den[] = {1, 3, 2};
  const RootLocusView view{-2, 2, -2, 2, 0.02};
  EXPECT_EQ(ComputeRootLocus(num, 0, den, 2, view, 500, out.data(), 60), 1);
  EXPECT_EQ(out[0], -1);
}

TEST(RootLocusTest, HigherNumeratorDegreeSwapsTheRoles) {
  const std::vector<Branch> b = Locus({1, 3, 2}, {1});
  ASSERT_EQ(b.size(), 2u);
  std::vector<double> starts = {b[0].re[0], b[1].re[0]};
  std::sort(starts.begin(), starts.end());
  EXPECT_NEAR(starts[0], -2, 1e-12);
  EXPECT_NEAR(starts[1], -1, 1e-12);
}

TEST(RootLocusTest, BranchEndsAtTheZero) {
  // (s + 1)/s^2: one branch ends at the zero -1, the other leaves the view.
  const std::vector<Branch> b = Locus({1, 1}, {1, 0, 0}, 60000, 5000);
  ASSERT_EQ(b.size(), 2u);
  int atZero = 0;
  for (const Branch& branch : b) {

    if (std::fabs(branch.re.back() + 1) < 1e-6 && std::fabs(branch.im.back()) < 1e-6) ++atZero;
  }
  EXPECT_EQ(atZero, 1);
  // Both pass the break-in point -2 on the real axis.
  EXPECT_TRUE(Holds(b[0], -2, 0) || Holds(b[1], -2, 0));
}

TEST(RootLocusTest, PointBudgetCutsTheLocus) {
  // The default budget of two poles (1000) holds fewer points than the
  // whole locus of (s + 1)/s^2 at this tolerance: the branches stop short.
  const std::vector<Branch> b = Locus({1, 1}, {1, 0, 0}, 60000, 1000);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_LE(b[0].re.size() + b[1].re.size(), 500u);
}

TEST(RootLocusTest, MatchingIsAPermutationWithinTheStepCap) {
  // Twelve ends on a circle, the roots turned a little: the search is cut
  // by its step cap and still gives a permutation keeping the pairs.
  const int32_t a = 12;
  std::vector<double> er(a), ei(a), rr(a), ri(a);
  for (int32_t k = 0; k < a / 2; ++k) {
    const double t = 0.3 + 0.4 * k;
    er[2 * k] = er[2 * k + 1] = std::cos(t);
    ei[2 * k] = std::sin(t);
    ei[2 * k + 1] = -std::sin(t);
    rr[2 * k] = rr[2 * k + 1] = std::cos(t + 0.05);
    ri[2 * k] = std::sin(t + 0.05);
    ri[2 * k + 1] = -std::sin(t + 0.05);
  }
  std::reverse(rr.begin(), rr.end());
  std::reverse(ri.begin(), ri.end());
  std::vector<int32_t> assign(a), work(3 * a);
  std::vector<double> partial(a);
  const RootMatch m = MatchRootsToBranches(er.data(), ei.data(), a, rr.data(), ri.data(), a,
                                           assign.data(), work.data(), partial.data());
  std::vector<int32_t> sorted = assign;
  std::sort(sorted.begin(), sorted.end());
  for (int32_t k = 0; k < a; ++k) EXPECT_EQ(sorted[k], k);
  for (int32_t r = 0; r < a; ++r) {
    EXPECT_GE(ri[r] * ei[assign[r]], 0);
    EXPECT_LT(std::fabs(rr[r] - er[assign[r]]) + std::fabs(ri[r] - ei[assign[r]]), 0.2);
  }
  EXPECT_LT(m.cost, 12 * 0.1);
}

// Drawn and returned through the response frame.
class RlocusTest : public testing::PlotFixture {
 protected:
  void SetUp() override {
    PlotFixture::SetUp();
    OpenList(60000, 0);
  }
  // The branches of the PolylineRuns element after the system record: its
  // runs up to the negative count that ends them, the element's last double
  // and the list's.
  std::vector<Branch> Branches() {
    const ElementHeader e = Element(2);
    EXPECT_EQ(e.code, static_cast<int32_t>(ElementCode::PolylineRuns)) << Line(2);
    const double* l = list();
    std::vector<Branch> branches;
    int64_t p = e.start + kRunsAt;
    while (p < e.next && l[p] >= 0) {
      const int64_t m = static_cast<int64_t>(l[p]);
      Branch b;
      b.re.assign(l + p + 1, l + p + 1 + m);
      b.im.assign(l + p + 1 + m, l + p + 1 + 2 * m);
      branches.push_back(b);
      p += 1 + 2 * m;
    }
    EXPECT_EQ(p, e.next - 1);
    EXPECT_EQ(rt()->drawing.used, e.next);
    return branches;
  }
};

TEST_F(RlocusTest, DrawnBranchesHoldTheBreakAwayPoint) {
  ASSERT_EQ(Run("rlocus(1, [1 3 2], id=4)"), 0) << host_.err;
  EXPECT_EQ(Element(1).code, static_cast<int32_t>(ElementCode::RootLocusTf));
  const std::vector<Branch> b = Branches();
  EXPECT_EQ(Element(2).id, 4);
  ASSERT_EQ(b.size(), 2u);
  for (const Branch& branch : b) {
    EXPECT_TRUE(Holds(branch, -1.5, 0));
    for (size_t i = 0; i < branch.re.size(); ++i) {
      if (branch.im[i] != 0) {
        EXPECT_NEAR(branch.re[i], -1.5, 1e-9);
      }
    }
  }
  // The poles widen the automatic limits.
  double xmin, xmax, ymin, ymax, zmin, zmax;
  GetSubplotLimits(scale(), &xmin, &xmax, &ymin, &ymax, &zmin, &zmax);
  EXPECT_LE(xmin, -2);
  EXPECT_GE(xmax, -1);
}

TEST_F(RlocusTest, OutputIsAListOfComplexRows) {
  EXPECT_EQ(Output("B = rlocus(1, [1 3 2]); disp(length(B)); disp(size(B{1}, 1)); "
                   "disp(any(imag(B{1}) ~= 0)); disp(sort(real([B{1}(1) B{2}(1)])))"),
            Output("disp(2); disp(1); disp(true); disp([-2 -1])"));
}

TEST_F(RlocusTest, TwoConstantsGiveTheTerminatorAlone) {
  ASSERT_EQ(Run("rlocus(1, 2)"), 0) << host_.err;
  EXPECT_TRUE(Branches().empty());
  // The short style and the terminator.
  EXPECT_EQ(Element(2).n, 5);
  EXPECT_EQ(Output("B = rlocus(3, 2); disp(length(B))"), Output("disp(0)"));
}

TEST_F(RlocusTest, RefusedForms) {
  EXPECT_EQ(Run("rlocus(-1, 1, 1, 0)"), 107);  // a state-space model
  OpenList(60000, 0);
  EXPECT_EQ(Run("rlocus(1, [1 1], responseset())"), 107);  // no options
  OpenList(20, 0);
  EXPECT_EQ(Run("rlocus(1, [1 3 2])"), 10001);
}

TEST_F(RlocusTest, InAFixedViewOneBranchEndsAtTheZero) {
  // The view's ten pixels widen the tolerance: the locus of (s + 1)/s^2
  // fits its budget, one branch ends at -1, the other leaves on the left.
  SetSubplotFrame(scale(), 0, 400, 0, 300);
  SetSubplotLimits(scale(), -3, 1, -2, 2);
  EXPECT_EQ(Output("B = rlocus([1 1], [1 0 0]); e = sort(real([B{1}(end) B{2}(end)])); "
                   "disp(e(1) < -3); disp(abs(e(2) + 1) < 1e-9)"),
            Output("disp(true); disp(true)"));
}

}  // namespace
}  // namespace qel
