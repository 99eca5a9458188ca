// The mixed-radix FFT kernel against a discrete Fourier transform summed in
// long double, over lengths that exercise every split (powers of two, of
// three, products with 5 and 7, primes, squares of primes combined in one
// step); the paired real path against the complex path; the abort poll
// inside one long combination; and the fft built-ins on the value stack.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/fft.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using Cld = std::complex<long double>;

// The definition, summed in long double with exactly reduced angles.
std::vector<Cld> ReferenceDft(const std::vector<double>& re, const std::vector<double>& im,
                              bool inverse) {
  const size_t n = re.size();
  std::vector<Cld> out(n);
  const long double sign = inverse ? 1.0L : -1.0L;
  std::vector<Cld> roots(n);
  for (size_t k = 0; k < n; ++k) {
    const long double angle = sign * 2 * std::numbers::pi_v<long double> *
                              static_cast<long double>(k) / static_cast<long double>(n);
    roots[k] = Cld(std::cos(angle), std::sin(angle));
  }
  for (size_t k = 0; k < n; ++k) {
    Cld sum = 0;
    for (size_t j = 0; j < n; ++j) sum += Cld(re[j], im[j]) * roots[(j * k) % n];
    out[k] = inverse ? sum / static_cast<long double>(n) : sum;
  }
  return out;
}

std::vector<double> RandomValues(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1, 1);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

// Runs the kernel on one complex sequence; the scratch is sized exactly.
int Transform(std::vector<double> re, std::vector<double> im, bool inverse,
              std::vector<double>* outRe, std::vector<double>* outIm, EngineContext* ctx = nullptr) {
  const int32_t n = static_cast<int32_t>(re.size());
  outRe->assign(re.size(), 0);
  outIm->assign(re.size(), 0);
  std::vector<double> scratch(static_cast<size_t>(FftScratchDoubles(n)));
  return FftMixedRadix(re.data(), im.data(), n, 1, 1, 1, outRe->data(), outIm->data(), inverse,
                       scratch.data(), static_cast<int64_t>(scratch.size()), ctx);
}

TEST(FftTest, SplitFactorsFollowTheSmallestOddFactor) {
  struct Case {
    int32_t n;
    int32_t factor;
  };
  const Case cases[] = {{6, 3}, {12, 3}, {10, 5}, {14, 7}, {25, 25}, {121, 121}, {35, 5},
                        {49, 7}, {7, 7}, {143, 11}, {50, 5}, {26, 13}, {1000000, 5}};
  for (const Case& c : cases) EXPECT_EQ(FftSplitFactor(c.n), c.factor) << c.n;
}

TEST(FftTest, MatchesLongDoubleReferenceForEveryKindOfLength) {
  const int32_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 16, 25, 27, 30,
                             35, 49, 64, 97, 100, 121, 243, 256, 360, 1000, 1024, 2187};
  for (int32_t n : lengths) {
    for (bool inverse : {false, true}) {
      const std::vector<double> re = RandomValues(static_cast<size_t>(n), 11 + n);
      const std::vector<double> im = RandomValues(static_cast<size_t>(n), 97 + n);
      std::vector<double> outRe;
      std::vector<double> outIm;
      ASSERT_EQ(Transform(re, im, inverse, &outRe, &outIm), kFftDone);
      const std::vector<Cld> ref = ReferenceDft(re, im, inverse);
      double worst = 0;
      for (size_t k = 0; k < ref.size(); ++k) {
        worst = std::max(worst, static_cast<double>(std::abs(Cld(outRe[k], outIm[k]) - ref[k])));
      }
      EXPECT_LT(worst, 1e-12 * n) << "n = " << n << " inverse " << inverse;
    }
  }
}

TEST(FftTest, InverseUndoesForwardForTheListedLengths) {
  for (int32_t n : {1, 2, 3, 5, 6, 7, 12, 16, 25, 30}) {
    const std::vector<double> re = RandomValues(static_cast<size_t>(n), 3 * n);
    const std::vector<double> im = RandomValues(static_cast<size_t>(n), 5 * n);
    std::vector<double> fr, fi, br, bi;
    ASSERT_EQ(Transform(re, im, false, &fr, &fi), kFftDone);
    ASSERT_EQ(Transform(fr, fi, true, &br, &bi), kFftDone);
    for (size_t k = 0; k < re.size(); ++k) {
      EXPECT_NEAR(br[k], re[k], 1e-14 * n) << n;
      EXPECT_NEAR(bi[k], im[k], 1e-14 * n) << n;
    }
  }
}

// Columns of a rows x cols matrix transformed along the rows: the paired
// real path (im null, even count) against the complex path.
TEST(FftTest, PairedRealPathEqualsComplexPath) {
  for (int32_t rows : {1, 2, 5, 6, 8, 9, 12}) {
    for (int32_t cols : {2, 4, 6}) {
      const size_t total = static_cast<size_t>(rows) * cols;
      const std::vector<double> x = RandomValues(total, 7 * rows + cols);
      std::vector<double> scratch(static_cast<size_t>(FftScratchDoubles(rows)));
      std::vector<double> re = x;
      std::vector<double> zeros(total, 0);
      std::vector<double> cr(total), ci(total), pr(total), pi(total);
      ASSERT_EQ(FftMixedRadix(re.data(), zeros.data(), rows, cols, cols, 1, cr.data(), ci.data(),
                              false, scratch.data(), static_cast<int64_t>(scratch.size()), nullptr),
                kFftDone);
      re = x;
      ASSERT_EQ(FftMixedRadix(re.data(), nullptr, rows, cols, cols, 1, pr.data(), pi.data(), false,
                              scratch.data(), static_cast<int64_t>(scratch.size()), nullptr),
                kFftDone);
      for (size_t k = 0; k < total; ++k) {
        EXPECT_NEAR(pr[k], cr[k], 1e-13 * rows) << rows << "x" << cols << " at " << k;
        EXPECT_NEAR(pi[k], ci[k], 1e-13 * rows) << rows << "x" << cols << " at " << k;
      }
    }
  }
}

TEST(FftTest, ShortScratchIsReportedBeforeAnythingChanges) {
  std::vector<double> re = {1, 2, 3, 4, 5, 6};
  std::vector<double> im(6, 0);
  std::vector<double> outRe(6, -1), outIm(6, -1);
  std::vector<double> scratch(static_cast<size_t>(FftScratchDoubles(6) - 1));
  EXPECT_EQ(FftMixedRadix(re.data(), im.data(), 6, 1, 1, 1, outRe.data(), outIm.data(), false,
                          scratch.data(), static_cast<int64_t>(scratch.size()), nullptr),
            kFftScratchShort);
  EXPECT_EQ(re[5], 6);
  EXPECT_EQ(outRe[0], -1);
}

// A prime length is one combination of n^2 products: the abort poll must
// reach it before the combination ends.
int StopAtSecondPoll(void* data) {
  int* calls = static_cast<int*>(data);
  return ++*calls >= 2 ? 1 : 0;
}

TEST(FftTest, LargePrimeLengthStopsInsideItsCombination) {
  test::TestEngine engine;
  ASSERT_EQ(engine.status(), 0);
  int calls = 0;
  engine.ctx()->abortCallback = StopAtSecondPoll;
  engine.ctx()->abortData = &calls;
  const int32_t n = 10007;
  const std::vector<double> re = RandomValues(n, 1);
  const std::vector<double> im(n, 0);
  std::vector<double> outRe, outIm;
  EXPECT_EQ(Transform(re, im, false, &outRe, &outIm, engine.ctx()), kFftAborted);
  EXPECT_EQ(calls, 2);
}

// Each combination of a mixed-radix transform asked the host: a small
// transform in a loop asked it every time.
int CountPolls(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST(FftTest, SmallTransformsInALoopPollNextToNever) {
  test::TestEngine engine;
  ASSERT_EQ(engine.status(), 0);
  int calls = 0;
  engine.ctx()->abortCallback = CountPolls;
  engine.ctx()->abortData = &calls;
  for (int32_t n : {6, 12, 30, 105}) {
    const std::vector<double> re = RandomValues(n, 2);
    const std::vector<double> im(n, 0);
    std::vector<double> outRe, outIm;
    for (int k = 0; k < 500; ++k) {
      ASSERT_EQ(Transform(re, im, false, &outRe, &outIm, engine.ctx()), kFftDone) << n;
    }
  }
  EXPECT_LE(calls, 2);
}

// fft(x) on the value stack: a 6-element row against its known spectrum,
// and errors that leave the arguments in place.
TEST(FftTest, BuiltinTransformsRowAndChecksArguments) {
  test::TestEngine engine;
  ASSERT_EQ(engine.status(), 0);
  EngineContext* ctx = engine.ctx();
  double* re = nullptr;
  ASSERT_EQ(PushNewMatrix(ctx, 1, 6, &re, nullptr), 0);
  for (int k = 0; k < 6; ++k) re[k] = k + 1;
  ASSERT_EQ(Fft(ctx, 1, 1, 'f'), 0);
  int32_t ndims = 0, dims[16], count = 0;
  double* outRe = nullptr;
  double* outIm = nullptr;
  ASSERT_EQ(GetDoubleArray(ctx, 0, &ndims, dims, &count, &outRe, &outIm), 0);
  ASSERT_EQ(count, 6);
  ASSERT_NE(outIm, nullptr);
  const double expectRe[] = {21, -3, -3, -3, -3, -3};
  const double expectIm[] = {0, 5.196152422706632, 1.732050807568877, 0, -1.732050807568877,
                             -5.196152422706632};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(outRe[k], expectRe[k], 1e-13);
    EXPECT_NEAR(outIm[k], expectIm[k], 1e-13);
  }
  DropValues(ctx, 0, 1);

  // dim 0 is badDim; the arguments stay.
  ASSERT_EQ(PushNewMatrix(ctx, 1, 2, &re, nullptr), 0);
  re[0] = 1;
  re[1] = 2;
  ASSERT_EQ(PushEmptyMatrix(ctx), 0);
  ASSERT_EQ(PushRealScalar(ctx, 0), 0);
  const int32_t before = ctx->descTop;
  EXPECT_EQ(Fft(ctx, 3, 1, 'f'), kBadDim);
  EXPECT_EQ(ctx->descTop, before);
  DropValues(ctx, 0, 3);
  int32_t intDims[2] = {1, 2};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, intDims, 1, false, &data), 0);
  EXPECT_EQ(Fft(ctx, 1, 1, 'f'), kWrongTypeRetry);
}

}  // namespace
}  // namespace qel
