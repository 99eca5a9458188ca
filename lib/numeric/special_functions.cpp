// Error-function, gamma and beta kernels and their element-wise built-ins.
#include "lib/numeric/special_functions.h"

#include <cmath>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "lib/numeric/special_function_frame.h"

namespace qel {
namespace {

constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kSqrtTwoOverPi = 0.7978845608028654;
constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr double kLnSqrtTwoPi = 0.9189385332046728;
constexpr double kLnTwo = 0.6931471805599453;
constexpr double kInf = std::numeric_limits<double>::infinity();

// erf(x) = y is solved in the central region |y| < kErfInvCentral by one
// rational function of y^2, beyond it by one of sqrt(-ln((1 - |y|)/2)).
constexpr double kErfInvCentral = 0.7;
constexpr int32_t kErfInvNewtonSteps = 2;

// The first guess of erfinv in the central region.
double ErfInvCentralGuess(double y) {
  const double z = y * y;
  return y * (((-0.140543331 * z + 0.914624893) * z - 1.645349621) * z + 0.886226899) /
         ((((0.012229801 * z - 0.329097515) * z + 1.442710462) * z - 2.118377725) * z + 1);
}

// The first guess of the tails from t = sqrt(-ln(tail/2)), tail being the
// distance of y from +-1; positive.
double ErfInvTailGuess(double t) {
  return (((1.641345311 * t + 3.429567803) * t - 1.624906493) * t - 1.970840454) /
         ((1.6370678 * t + 3.5438892) * t + 1);
}

// Newton steps on ln erfc(x) = ln q in the upper tail; at most this many.
constexpr int32_t kMaxTailNewtonSteps = 8;

// The x > 0 with erfc(x) = q for 0 < q <= 1 - kErfInvCentral: the rational
// guess from t = sqrt(-ln(q/2)), then Newton's method on ln erfc(x) =
// ln erfcx(x) - x^2, which neither underflows nor loses the relative
// precision of a tiny q, until the step no longer counts.
double ErfcInvUpperTail(double q) {
  // ln(q/2) as ln q - ln 2: q/2 would underflow for the smallest q.
  const double lnQ = std::log(q);
  double x = ErfInvTailGuess(std::sqrt(kLnTwo - lnQ));
  for (int32_t i = 0; i < kMaxTailNewtonSteps; ++i) {
    const double scaled = ErfKernel(x, ErfMode::kErfcx);
    const double step = (std::log(scaled) - x * x - lnQ) * scaled / kTwoOverSqrtPi;
    x += step;
    if (!(std::fabs(step) > kSpecialEps * x)) break;
  }
  return x;
}

// W. J. Cody's rational Chebyshev approximation of Gamma on [1, 2] and his
// asymptotic series of ln Gamma from 12 on.
constexpr double kGammaP[8] = {
    -1.71618513886549492533811e+0, 2.47656508055759199108314e+1,
    -3.79804256470945635097577e+2, 6.29331155312818442661052e+2,
    8.66966202790413211295064e+2,  -3.14512729688483675254357e+4,
    -3.61444134186911729807069e+4, 6.64561438202405440627855e+4};
constexpr double kGammaQ[8] = {
    -3.08402300119738975254353e+1, 3.15350626979604161529144e+2,
    -1.01515636749021914166146e+3, -3.10777167157231109440444e+3,
    2.25381184209801510330112e+4,  4.75584627752788110767815e+3,
    -1.34659959864969306392456e+5, -1.15132259675553483497211e+5};
constexpr double kGammaC[7] = {
    -1.910444077728e-03,          8.4171387781295e-04,     -5.952379913043012e-04,
    7.93650793500350248e-04,      -2.777777777777681622553e-03,
    8.333333333333333331554247e-02, 5.7083835261e-03};
// From here on Gamma uses the asymptotic series.
constexpr double kGammaAsymptotic = 12;

// Gamma(x) for x >= 1 (finite).
double GammaFromOne(double x) {
  if (x >= kGammaAsymptotic) {
    const double x2 = x * x;
    double s = kGammaC[6];
    for (int32_t i = 0; i < 6; ++i) s = s / x2 + kGammaC[i];
    return std::exp(s / x - x + kLnSqrtTwoPi + (x - 0.5) * std::log(x));
  }
  const double whole = std::floor(x) - 1;  // 0..10
  const double z = x - whole - 1;          // in [0, 1)
  double num = 0;
  double den = 1;
  for (int32_t i = 0; i < 8; ++i) {
    num = (num + kGammaP[i]) * z;
    den = den * z + kGammaQ[i];
  }
  double g = num / den + 1;
  for (int32_t i = 1; i <= static_cast<int32_t>(whole); ++i) g *= z + i;
  return g;
}

// The Lanczos series of ln Gamma (gamma 5, six terms).
constexpr double kLanczos[6] = {76.18009172947146,    -86.50532032941677,
                                24.01409824083091,    -1.231739572450155,
                                0.0012086509738661,   -5.395239384953e-6};

// The continued fraction of the incomplete beta (modified Lentz); false
// when it does not converge.
bool BetaContinuedFraction(double x, double a, double b, double* h) {
  auto guard = [](double v) { return std::fabs(v) < kContinuedFractionMin ? kContinuedFractionMin : v; };
  const double qab = a + b;
  double c = 1;
  double d = 1 / guard(1 - qab * x / (a + 1));
  double f = d;
  for (int32_t m = 1; m <= kMaxContinuedFractionSteps; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
    d = 1 / guard(1 + aa * d);
    c = guard(1 + aa / c);
    f *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + 1 + m2) * (a + m2));
    d = 1 / guard(1 + aa * d);
    c = guard(1 + aa / c);
    const double del = d * c;
    f *= del;
    // A NaN counts as converged: it would not change any more.
    if (!(std::fabs(del - 1) >= kSpecialEps)) {
      *h = f;
      return true;
    }
  }
  return false;
}

// The element-wise loop of a two-operand built-in whose kernel cannot fail.
template <typename Fn>
int MapTwoOperands(EngineContext* ctx, int32_t nargin, Fn fn) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) out[k] = fn(ops.At(0, k), ops.At(1, k));
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

}  // namespace

double ErfKernel(double x, ErfMode mode) {
  if (std::isnan(x)) return x;
  const double ax = std::fabs(x);
  const double x2 = x * x;
  if (ax <= 1.5) {
    // Power series in Horner form; the term count grows with |x|.
    const int32_t n = static_cast<int32_t>(9 * ax) + 3;
    double s = 1;
    for (int32_t k = n; k >= 1; --k) s = 1 + x2 * s * (0.5 - k) / (k * (k + 0.5));
    const double e = kTwoOverSqrtPi * s * x;
    switch (mode) {
      case ErfMode::kErf: return e;
      case ErfMode::kErfc: return 1 - e;
      case ErfMode::kErfcx: return std::exp(x2) * (1 - e);
    }
    return e;
  }
  // Continued fraction of the Mills ratio; ax > 1.5 keeps the level count
  // small (at most 24), and +Inf gives 3.
  const int32_t n = static_cast<int32_t>(32 / ax) + 3;
  double l = 0;
  for (int32_t k = n; k >= 1; --k) l = 1 / (k * l + kSqrtTwo * ax);
  const double q = kSqrtTwoOverPi * l;
  if (mode == ErfMode::kErfcx) return x > 0 ? q : 2 * std::exp(x2) - q;
  const double o = q * std::exp(-x2);
  if (mode == ErfMode::kErf) return x > 0 ? 1 - o : o - 1;
  return x > 0 ? o : 2 - o;
}

double ErfInvKernel(double y) {
  if (y == 1) return kInf;
  if (y == -1) return -kInf;
  if (y > 1 || y < -1) return EngineNaN();
  if (std::fabs(y) >= kErfInvCentral) {
    // 1 - |y| is exact here (|y| >= 1/2).
    const double x = ErfcInvUpperTail(1 - std::fabs(y));
    return y > 0 ? x : -x;
  }
  double x = ErfInvCentralGuess(y);  // NaN goes this way and stays NaN
  for (int32_t i = 0; i < kErfInvNewtonSteps; ++i) {
    x -= (ErfKernel(x, ErfMode::kErf) - y) / (kTwoOverSqrtPi * std::exp(-x * x));
  }
  return x;
}

double ErfcInvKernel(double y) {
  if (y == 0) return kInf;
  if (y == 2) return -kInf;
  if (y < 0 || y > 2) return EngineNaN();
  // The tails are solved from y (or 2 - y, exact for y >= 1) itself, not
  // from 1 - y, which loses every digit of a small y.
  if (y <= 1 - kErfInvCentral) return ErfcInvUpperTail(y);
  if (y >= 1 + kErfInvCentral) return -ErfcInvUpperTail(2 - y);
  return ErfInvKernel(1 - y);
}

double GammaKernel(double x, bool factorial) {
  if (factorial) {
    if (x == kInf) return x;
    if (!(x >= 0) || std::floor(x + 0.5) != x) return EngineNaN();
    x += 1;
  }
  if (!std::isfinite(x)) return x;
  // Reflection Gamma(-y) = -pi / (sin(pi y) Gamma(1 + y)) for x <= 0; at the
  // poles sin gives 0 and the factor an infinity whose sign alternates.
  double reflection = 0;
  if (x <= 0) {
    const double y = -x;
    const double f = std::floor(y);
    reflection = kPi / std::sin((y - f) * kPi);
    if (std::fmod(f, 2) == 0) reflection = -reflection;
    if (!std::isfinite(reflection)) return reflection;
    x = y + 1;
  }
  double g = 0;
  if (x < 1) {
    g = GammaFromOne(x + 1) / x;
  } else {
    g = GammaFromOne(x);
  }
  if (reflection != 0) g = reflection / g;
  if (factorial) g = std::floor(g + 0.5);
  return g;
}

double GammaLnKernel(double x) {
  if (x < 0) return EngineNaN();
  if (x == 0 || x == kInf) return kInf;
  double ser = 1.000000000190015;
  for (int32_t j = 0; j < 6; ++j) ser += kLanczos[j] / (x + j + 1);
  // ln(c ser / x) taken apart, so that a tiny x does not overflow the quotient.
  return std::log(kSqrtTwoPi * ser) - std::log(x) + (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
}

bool GammaIncKernel(double a, double x, double* p) {
  if (a < 0 || x < 0) {
    *p = EngineNaN();
    return true;
  }
  if (a == 0) {
    *p = 1;
    return true;
  }
  const double front = a * std::log(x) - x - GammaLnKernel(a);
  if (x < a + 1) {
    // Series.
    double ap = a;
    double del = 1 / a;
    double sum = del;
    for (int32_t n = 0; n < kMaxGammaSeriesTerms; ++n) {
      ap += 1;
      del *= x / ap;
      sum += del;
      if (std::fabs(del) < std::fabs(sum) * kSpecialEps) {
        *p = sum * std::exp(front);
        return true;
      }
    }
    return false;
  }
  // Continued fraction (modified Lentz); NaN arguments come this way.
  double b = x + 1 - a;
  double c = 1 / kContinuedFractionMin;
  double d = 1 / b;
  double h = d;
  for (int32_t i = 1; i <= kMaxContinuedFractionSteps; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kContinuedFractionMin) d = kContinuedFractionMin;
    c = b + an / c;
    if (std::fabs(c) < kContinuedFractionMin) c = kContinuedFractionMin;
    d = 1 / d;
    const double del = d * c;
    h *= del;
    if (!(std::fabs(del - 1) >= kSpecialEps)) {
      *p = 1 - std::exp(front) * h;
      return true;
    }
  }
  return false;
}

double BetaLnKernel(double a, double b) {
  if (a < 0 || b < 0) return EngineNaN();
  return GammaLnKernel(a) + GammaLnKernel(b) - GammaLnKernel(a + b);
}

double BetaKernel(double a, double b) {
  if (a < 0 || b < 0) return EngineNaN();
  return std::exp(BetaLnKernel(a, b));
}

bool BetaIncKernel(double x, double a, double b, double* value) {
  if (x < 0 || x > 1 || a < 0 || b < 0) {
    *value = EngineNaN();
    return true;
  }
  const double front =
      x == 0 || x == 1 ? 0
                       : std::exp(GammaLnKernel(a + b) - GammaLnKernel(a) - GammaLnKernel(b) +
                                  a * std::log(x) + b * std::log(1 - x));
  double h = 0;
  // The fraction converges fast below the mean; above it the symmetry
  // I_x(a, b) = 1 - I_(1-x)(b, a) brings x there.
  if (x >= (a + 1) / (a + b + 2)) {
    if (!BetaContinuedFraction(1 - x, b, a, &h)) return false;
    *value = 1 - front * h / b;
  } else {
    if (!BetaContinuedFraction(x, a, b, &h)) return false;
    *value = front * h / a;
  }
  return true;
}

double HypotKernel(const double* components, int32_t n) {
  double m = 0;
  bool sawNaN = false;
  for (int32_t i = 0; i < n; ++i) {
    const double c = std::fabs(components[i]);
    if (c == kInf) return kInf;
    if (std::isnan(c)) sawNaN = true;
    if (c > m) m = c;
  }
  if (sawNaN) return EngineNaN();
  if (m == 0) return 0;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double r = components[i] / m;
    sum += r * r;
  }
  return m * std::sqrt(sum);
}

double NthRootKernel(double x, double n) {
  const bool oddInteger = std::trunc(n) == n && std::fmod(n, 2) != 0;
  double r = 0;
  if (x >= 0 || !oddInteger) {
    r = std::pow(x, 1 / n);
  } else {
    r = -std::pow(-x, 1 / n);
  }
  // One Newton step on r^n = x mends the last bits that 1/n loses, so that
  // exact roots (nthroot(64, 3)) come out exact.
  if (std::isfinite(r) && r != 0 && std::isfinite(n) && std::trunc(n) == n) {
    const double rn1 = std::pow(r, n - 1);
    const double corrected = r - (rn1 * r - x) / (n * rn1);
    if (std::isfinite(corrected)) r = corrected;
  }
  return r;
}

int ErfFamily(EngineContext* ctx, int32_t, int32_t, uintptr_t selector) {
  switch (selector) {
    case 1: return MapRealPartInPlace(ctx, [](double x) { return ErfKernel(x, ErfMode::kErf); });
    case 2: return MapRealPartInPlace(ctx, [](double x) { return ErfKernel(x, ErfMode::kErfc); });
    case 3: return MapRealPartInPlace(ctx, [](double x) { return ErfKernel(x, ErfMode::kErfcx); });
    case 11: return MapRealPartInPlace(ctx, ErfInvKernel);
    case 12: return MapRealPartInPlace(ctx, ErfcInvKernel);
    default: return kIllegal;
  }
}

int GammaFamily(EngineContext* ctx, int32_t, int32_t, uintptr_t selector) {
  switch (selector) {
    case 1: return MapRealPartInPlace(ctx, [](double x) { return GammaKernel(x, false); });
    case 2: return MapRealPartInPlace(ctx, GammaLnKernel);
    case 3: return MapRealPartInPlace(ctx, [](double x) { return GammaKernel(x, true); });
    default: return kIllegal;
  }
}

int GammaInc(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    // gammainc(x, a): the second argument is the shape.
    if (!GammaIncKernel(ops.At(1, k), ops.At(0, k), &out[k])) {
      return AbandonResults(ctx, 1, kNoConvergence);
    }
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int BetaFamily(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (selector == 2) return MapTwoOperands(ctx, nargin, BetaLnKernel);
  return MapTwoOperands(ctx, nargin, BetaKernel);
}

int BetaInc(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    if (!BetaIncKernel(ops.At(0, k), ops.At(1, k), ops.At(2, k), &out[k])) {
      return AbandonResults(ctx, 1, kNoConvergence);
    }
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Hypot(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (int rc = CheckArgTypes(ctx, 2, "AA"); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re[2] = {};
  double* im[2] = {};
  int32_t arrays[2] = {};
  if (int rc = GetElementwiseOperands(ctx, 2, &ndims, dims, &count, re, im, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, arrays);
      rc != kOk) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, ndims, dims, &out, nullptr); rc != kOk) return rc;
  for (int32_t k = 0; k < count; ++k) {
    const int64_t ka = arrays[0] != 0 ? k : 0;
    const int64_t kb = arrays[1] != 0 ? k : 0;
    double components[4];
    int32_t n = 0;
    // The order of the components: real part of b, of a, then the
    // imaginary parts in the same order.
    components[n++] = re[1][kb];
    components[n++] = re[0][ka];
    if (im[1] != nullptr) components[n++] = im[1][kb];
    if (im[0] != nullptr) components[n++] = im[0][ka];
    out[k] = HypotKernel(components, n);
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int NthRoot(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  return MapTwoOperands(ctx, nargin, NthRootKernel);
}

}  // namespace qel
