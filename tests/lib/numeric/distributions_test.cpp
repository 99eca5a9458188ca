// The distribution table's kernels and the two inverse kernels against
// reference values from an independent multiple-precision library.
#include "lib/numeric/distributions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qel {
namespace {

// Looks up distributions by name and runs their density, cumulative and inverse kernels against
// reference values. A table row goes through Evaluate, which picks the kernel by its letter and
// reports both its value and whether it succeeded. A kernel has two ways to reject input, and the
// edge tests keep them apart: it can return true with NaN as the value, or return false.
constexpr double kInf = std::numeric_limits<double>::infinity();

// An unknown name records a test failure and yields an empty entry instead of a null reference.
// The null kernels of that entry then make Evaluate report failure without a crash.
const DistributionEntry& Entry(const char* name) {
  const DistributionEntry* d = FindDistribution(name, static_cast<int32_t>(std::strlen(name)));
  EXPECT_NE(d, nullptr) << name;
  static const DistributionEntry kNone{};
  return d != nullptr ? *d : kNone;
}

// One evaluation at x with up to two parameters; distributions with a single parameter leave p2 at
// 0. The tolerance is relative to want.
struct Case {
  const char* name;
  char op;  // 'p', 'c' or 'i'
  double x, p1, p2;
  double want;
  double relTol;
};

double Evaluate(const Case& c, bool* ok) {
  const DistributionEntry& d = Entry(c.name);
  // Letters other than p and c select the inverse, which is null for distributions that have none.
  DistributionKernel k = c.op == 'p' ? d.pdf : c.op == 'c' ? d.cdf : d.icdf;
  // Starting from NaN means that a kernel which returns true without storing a value fails the
  // comparison.
  double v = std::nan("");
  *ok = k != nullptr && k(c.x, c.p1, c.p2, &v);
  return v;
}

TEST(DistributionsTest, KernelsMatchReferences) {
  // Some rows can be checked by hand: the uniform inverse at 0.25 on 2 to 6 is 2 + 0.25 * 4 = 3,
  // and the chi-square median with 2 degrees of freedom is 2 ln 2 = 1.386.
  const Case cases[] = {
      {"norm", 'i', 0.975, 0, 1, 1.9599639845400543, 1e-9},
      {"norm", 'i', 1e-10, 0, 1, -6.3613409024040566, 1e-9},
      {"normal", 'p', 0, 0, 2, 0.19947114020071635, 1e-14},
      {"t", 'i', 0.9, 2.5, 0, 1.7302509288071766, 1e-9},
      {"student", 'i', 0.01, 5, 0, -3.3649299989072188, 1e-9},
      {"t", 'c', 2, 5, 0, 0.94903026058507078, 1e-9},
      {"t", 'c', -0.5, 3, 0, 0.32572398242407552, 1e-9},
      {"t", 'c', 1, 1, 0, 0.75, 1e-15},
      {"t", 'p', 0.5, 4, 0, 0.32226186856038708, 1e-12},
      {"gamma", 'i', 0.5, 2, 3, 5.0350409700499821, 1e-9},
      {"gamma", 'i', 0.01, 0.5, 1000, 0.078543928954850989, 1e-8},
      {"gamma", 'i', 0.999, 30, 0.1, 4.9803616534924693, 1e-9},
      {"gamma", 'p', 2, 3, 1.5, 0.15620571147598625, 1e-12},
      {"chi2", 'i', 0.95, 3, 0, 7.8147279032511801, 1e-9},
      {"chisquare", 'i', 1e-6, 4, 0, 0.0028297613229586859, 1e-8},
      {"chi2", 'i', 0.5, 2, 0, 1.3862943611198906, 1e-9},
      {"chi2", 'c', 3, 4, 0, 0.44217459962892541, 1e-9},
      {"beta", 'i', 0.5, 2, 3, 0.38572756813238956, 1e-9},
      {"beta", 'i', 0.001, 0.5, 0.5, 2.4673990709169442e-06, 1e-8},
      {"beta", 'i', 0.99, 5, 1.5, 0.9891022958529001, 1e-9},
      {"f", 'i', 0.95, 3, 7, 4.3468313999078179, 1e-9},
      {"f", 'c', 1.5, 3, 7, 0.70419108070356229, 1e-9},
      {"f", 'p', 1.2, 4, 9, 0.3645471126772194, 1e-9},
      {"logn", 'i', 0.3, 1, 0.5, 2.0913289886882169, 1e-9},
      {"weib", 'c', 1, 2, 1, 1 - std::exp(-1.0), 1e-15},
      {"laplace", 'c', 0, 0, 1, 0.5, 0},
      {"unif", 'i', 0.25, 2, 6, 3, 0},
      {"cauchy", 'c', 1, 0, 1, 0.75, 1e-15},
      {"rayleigh", 'c', 1, 1, 0, 1 - std::exp(-0.5), 1e-15},
      {"half-normal", 'c', 1, std::sqrt(3.141592653589793), 0, 0.84270079294971489, 2e-9},
      {"exponential", 'c', 2, 2, 0, 1 - std::exp(-1.0), 1e-15},
  };
  for (const Case& c : cases) {
    bool ok = false;
    const double v = Evaluate(c, &ok);
    ASSERT_TRUE(ok) << c.name << " " << c.op << " " << c.x;
    // The comparison includes equality, so a tolerance of 0 demands the exact value. The relative
    // form also keeps tiny results such as 2.47e-06 under real scrutiny.
    EXPECT_LE(std::fabs(v - c.want), c.relTol * std::fabs(c.want))
        << c.name << " " << c.op << "(" << c.x << ", " << c.p1 << ", " << c.p2 << ") = " << v;
  }
}

TEST(DistributionsTest, NamesAreExactAndInversesPartial) {
  EXPECT_EQ(FindDistribution("Norm", 4), nullptr);
  EXPECT_EQ(FindDistribution("nor", 3), nullptr);
  // Equal pointers show that both names lead to one shared entry.
  EXPECT_EQ(FindDistribution("normal", 6), FindDistribution("norm", 4));
  int32_t withInverse = 0;
  for (const char* name : {"norm", "unif", "chi2", "student", "f", "exp", "beta", "rayl", "cauchy",
                           "chi", "gamma", "half-normal", "laplace", "logn", "weib"}) {
    const DistributionEntry& d = Entry(name);
    EXPECT_NE(d.pdf, nullptr) << name;
    EXPECT_NE(d.cdf, nullptr) << name;
    if (d.icdf != nullptr) ++withInverse;
  }
  // Of the 15 names, 8 have an inverse, so a caller must test icdf for null before using it.
  EXPECT_EQ(withInverse, 8);
}

TEST(DistributionsTest, InverseKernelEdges) {
  double x = -1;
  ASSERT_TRUE(GammaInverseKernel(0, 2, 3, &x));
  EXPECT_EQ(x, 0);
  ASSERT_TRUE(GammaInverseKernel(1, 2, 3, &x));
  // The gamma distribution has no upper bound, so probability 1 maps to infinity.
  EXPECT_EQ(x, kInf);
  // A probability outside 0 to 1 is not a failure of the kernel: it returns true and stores NaN.
  ASSERT_TRUE(GammaInverseKernel(1.5, 2, 3, &x));
  EXPECT_TRUE(std::isnan(x));
  ASSERT_TRUE(GammaInverseKernel(std::nan(""), 2, 3, &x));
  EXPECT_TRUE(std::isnan(x));
  // The ends of the beta inverse are exact, so the student median is 0.
  ASSERT_TRUE(BetaInverseKernel(0, 2, 3, &x));
  EXPECT_EQ(x, 0);
  ASSERT_TRUE(BetaInverseKernel(1, 2, 3, &x));
  EXPECT_EQ(x, 1);
  ASSERT_TRUE(BetaInverseKernel(-0.1, 2, 3, &x));
  EXPECT_TRUE(std::isnan(x));
  bool ok = false;
  // Evaluate does not read the last two fields, so they are just filled with zeros.
  EXPECT_EQ(Evaluate({"t", 'i', 0.5, 3, 0, 0, 0}, &ok), 0);
  EXPECT_TRUE(ok);
  // A uniform distribution whose bounds are reversed fails every operation.
  for (char op : {'p', 'c', 'i'}) {
    // The lower bound 3 is above the upper bound 1. This bad parameter pair makes the kernel
    // return false, unlike the bad probabilities above.
    Evaluate({"unif", op, 0.5, 3, 1, 0, 0}, &ok);
    EXPECT_FALSE(ok) << op;
  }
}

}  // namespace
}  // namespace qel
