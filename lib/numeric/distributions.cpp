// Densities, distribution functions and their inverses, and the one
// handler behind pdf, cdf and icdf.
#include "lib/numeric/distributions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "lib/numeric/special_function_frame.h"
#include "lib/numeric/special_functions.h"

namespace qel {
namespace {

constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The inverses stop when a Newton step is below 2^-44 of max(x, 1), and
// fail after kMaxInverseSteps steps.
constexpr double kInverseTolerance = 5.684341886080802e-14;
constexpr int32_t kMaxInverseSteps = 100;
// The beta inverse starts from the mean kept inside the open interval.
constexpr double kBetaStartMin = 1.4901e-08;
constexpr double kBetaStartMax = 0.999999985099;

// Longest distribution name plus room to tell a longer text apart.
constexpr int32_t kMaxNameBytes = 16;

double Erf(double x) { return ErfKernel(x, ErfMode::kErf); }

// The student distribution's densities and distribution function need a
// whole positive number of degrees of freedom.
bool IsPositiveInteger(double v) { return v > 0 && std::trunc(v) == v; }

// Gamma(a) / Gamma(b) for the student density, through the logarithms
// where the gamma values overflow.
double GammaRatio(double a, double b) {
  // Gamma overflows a double a little above 171, so a large nu would make this a quotient of
  // infinities. For nu = 400 both gamma values overflow, yet their ratio is only about 14.13,
  // which the difference of logarithms below still yields.
  const double ga = GammaKernel(a, false);
  const double gb = GammaKernel(b, false);
  if (std::isfinite(ga) && std::isfinite(gb)) return ga / gb;
  return std::exp(GammaLnKernel(a) - GammaLnKernel(b));
}

// Quantile of the standard normal times s plus m: erfinv(2p - 1) written as
// -erfcinv(2p), which keeps the precision of small p.
double NormalQuantile(double p, double m, double s) {
  return -ErfcInvKernel(2 * p) * s * kSqrtTwo + m;
}

// Lets a closed-form kernel store its value and report success in one expression. False is kept
// for a kernel that has no value at all and ends the whole call, whereas a NaN stored here affects
// its own element only.
bool Done(double* out, double v) {
  *out = v;
  return true;
}

// Densities.
bool NormPdf(double x, double mu, double sigma, double* v) {
  const double d = x - mu;
  return Done(v, std::exp(-d * d / (2 * sigma * sigma)) / (sigma * kSqrtTwoPi));
}
bool UnifPdf(double x, double a, double b, double* v) {
  // Reversed limits fail the call, and the handler reports that as kNoConvergence. With a equal to
  // b the range test below holds for no x, so 1 / (b - a) is not evaluated.
  if (b < a) return false;
  return Done(v, a <= x && x < b ? 1 / (b - a) : 0);
}
bool Chi2Pdf(double x, double k, double, double* v) {
  if (x <= 0) return Done(v, 0);
  // The power of x is taken inside the exponential, as (x/2)^(k/2) e^(-x/2), and the division by x
  // restores the exponent k/2 - 1. With k = 2 and x = 2 this is e^-1 / (1 * 2) = 0.1839.
  return Done(v, std::exp((k * std::log(x / 2) - x) / 2) / (GammaKernel(k / 2, false) * x));
}
bool StudentPdf(double x, double nu, double, double* v) {
  if (!IsPositiveInteger(nu)) return Done(v, EngineNaN());
  return Done(v, GammaRatio((nu + 1) / 2, nu / 2) /
                     (std::sqrt(nu * kPi) * std::pow(1 + x * x / nu, (nu + 1) / 2)));
}
bool FPdf(double x, double d1, double d2, double* v) {
  if (x < 0) return Done(v, 0);
  // The beta function of d1/2 and d2/2, built from log gammas because the separate gamma values
  // overflow for large degrees of freedom.
  const double b = std::exp(GammaLnKernel(d1 / 2) + GammaLnKernel(d2 / 2) -
                            GammaLnKernel((d1 + d2) / 2));
  // d2 / s and d1 * x / s add up to 1, so for positive degrees of freedom both powers have bases
  // between 0 and 1 and cannot overflow. With d1 = d2 = 2 and x = 1, s is 4 and the density 0.5 *
  // 0.5 / 1 = 0.25.
  const double s = d1 * x + d2;
  return Done(v, std::pow(d2 / s, d2 / 2) * std::pow(d1 * x / s, d1 / 2) / (x * b));
}
bool ExpPdf(double x, double mu, double, double* v) {
  if (x < 0) return Done(v, 0);
  // mu is the mean and not the rate: x = 2 with mu = 2 gives e^-1 / 2 = 0.1839.
  return Done(v, std::exp(-x / mu) / mu);
}
bool BetaPdf(double x, double a, double b, double* v) {
  // The end points are excluded as well, since for a or b below 1 one of the powers would be
  // infinite there.
  if (x <= 0 || x >= 1) return Done(v, 0);
  return Done(v, std::pow(x, a - 1) * std::pow(1 - x, b - 1) / BetaKernel(a, b));
}
bool RaylPdf(double x, double sigma, double, double* v) {
  if (x <= 0) return Done(v, 0);
  const double s2 = sigma * sigma;
  return Done(v, x / s2 * std::exp(-x * x / (2 * s2)));
}
bool CauchyPdf(double x, double x0, double gamma, double* v) {
  const double z = (x - x0) / gamma;
  return Done(v, 1 / (kPi * gamma * (1 + z * z)));
}
bool ChiPdf(double x, double k, double, double* v) {
  return Done(v, std::pow(x, k - 1) * std::exp(-x * x / 2) /
                     (std::pow(2, k / 2 - 1) * GammaKernel(k / 2, false)));
}
bool GammaPdf(double x, double a, double b, double* v) {
  // b is a scale that divides x, as in GammaCdf and GammaInverseKernel; the three must keep the
  // same meaning for icdf to invert cdf.
  return Done(v, std::pow(x, a - 1) * std::exp(-x / b) / (GammaKernel(a, false) * std::pow(b, a)));
}
bool HalfNormalPdf(double x, double theta, double, double* v) {
  // theta is an inverse scale: the mean of the distribution is 1 / theta. HalfNormalCdf relies on
  // the same convention.
  return Done(v, 2 * theta / kPi * std::exp(-theta * theta * x * x / kPi));
}
bool LaplacePdf(double x, double mu, double b, double* v) {
  return Done(v, std::exp(-std::fabs(x - mu) / b) / (2 * b));
}
bool LognPdf(double x, double mu, double sigma, double* v) {
  if (!(x > 0)) return Done(v, EngineNaN());
  const double d = std::log(x) - mu;
  return Done(v, std::exp(-d * d / (2 * sigma * sigma)) / (kSqrtTwoPi * sigma * x));
}
bool WeibPdf(double x, double k, double lambda, double* v) {
  // The shape k is the first parameter and the scale lambda the second. With k = 1 this reduces to
  // the exponential density of mean lambda.
  return Done(v, k * std::pow(x, k - 1) * std::exp(-std::pow(x / lambda, k)) /
                     std::pow(lambda, k));
}

// Distribution functions.
bool NormCdf(double x, double mu, double sigma, double* v) {
  return Done(v, 0.5 * Erf((x - mu) / (sigma * kSqrtTwo)) + 0.5);
}
bool UnifCdf(double x, double a, double b, double* v) {
  if (b < a) return false;
  // Both ends are settled before the division, so equal limits give a step from 0 to 1 at a
  // instead of a division by zero.
  if (x < a) return Done(v, 0);
  if (x >= b) return Done(v, 1);
  return Done(v, (x - a) / (b - a));
}
// Chi-square with k degrees of freedom is a gamma distribution of shape k/2 and scale 2, hence
// both halvings. A false from the kernel is passed on unchanged.
bool Chi2Cdf(double x, double k, double, double* v) { return GammaIncKernel(k / 2, x / 2, v); }
bool StudentCdf(double x, double nu, double, double* v) {
  if (!IsPositiveInteger(nu)) return Done(v, EngineNaN());
  // One degree of freedom is the standard Cauchy distribution, which has a closed form.
  if (nu == 1) return Done(v, std::atan(x) / kPi + 0.5);
  if (x == 0) return Done(v, 0.5);
  double i = 0;
  // The argument depends on x squared only, so i is the probability of both tails beyond |x|, and
  // the sign of x decides below which side is meant. With nu = 2 and x = 1 the argument is 2/3, i
  // is 0.42265 and the result 0.5 + 0.57735 / 2 = 0.78868.
  if (!BetaIncKernel(nu / (nu + x * x), nu / 2, 0.5, &i)) return false;
  return Done(v, x > 0 ? 0.5 + (1 - i) / 2 : 0.5 - (1 - i) / 2);
}
bool FCdf(double x, double d1, double d2, double* v) {
  double i = 0;
  // The swapped parameters and the complementary argument make i the upper tail, which is then
  // taken from 1. With d1 = d2 = 2 and x = 1 the argument is 0.5, i is 0.5 and so is the result.
  if (!BetaIncKernel(d2 / (d1 * x + d2), d2 / 2, d1 / 2, &i)) return false;
  return Done(v, 1 - i);
}
bool ExpCdf(double x, double mu, double, double* v) {
  if (x <= 0) return Done(v, 0);
  return Done(v, 1 - std::exp(-x / mu));
}
bool BetaCdf(double x, double a, double b, double* v) {
  if (x <= 0) return Done(v, 0);
  if (x >= 1) return Done(v, 1);
  return BetaIncKernel(x, a, b, v);
}
bool RaylCdf(double x, double sigma, double, double* v) {
  if (x <= 0) return Done(v, 0);
  return Done(v, 1 - std::exp(-x * x / (2 * sigma * sigma)));
}
bool CauchyCdf(double x, double x0, double gamma, double* v) {
  return Done(v, std::atan((x - x0) / gamma) / kPi + 0.5);
}
// The square of a chi variable is chi-square with the same k, so x * x / 2 stands where Chi2Cdf
// has x / 2.
bool ChiCdf(double x, double k, double, double* v) { return GammaIncKernel(k / 2, x * x / 2, v); }
bool GammaCdf(double x, double a, double b, double* v) { return GammaIncKernel(a, x / b, v); }
bool HalfNormalCdf(double x, double theta, double, double* v) {
  return Done(v, Erf(theta * x * kInvSqrtPi));
}
bool LaplaceCdf(double x, double mu, double b, double* v) {
  // The sign selects the half of the curve. At x = mu the factor 1 - e is 0, so either sign gives
  // 0.5. With mu = 0 and b = 1, x = 1 gives 0.8161 and x = -1 gives 0.1839.
  const double s = x > mu ? 1 : -1;
  const double e = std::exp(-std::fabs(x - mu) / b);
  return Done(v, ((1 - e) * s + 1) / 2);
}
bool LognCdf(double x, double mu, double sigma, double* v) {
  return Done(v, (Erf((std::log(x) - mu) / (kSqrtTwo * sigma)) + 1) / 2);
}
bool WeibCdf(double x, double k, double lambda, double* v) {
  return Done(v, 1 - std::exp(-std::pow(x / lambda, k)));
}

// Inverses.
bool NormInv(double p, double mu, double sigma, double* v) {
  return Done(v, NormalQuantile(p, mu, sigma));
}
bool UnifInv(double p, double a, double b, double* v) {
  if (b < a) return false;
  if (p < 0 || p > 1) return Done(v, EngineNaN());
  // The limits are returned exactly; at p = 1 the rounding in a + (b - a) could miss b.
  if (p == 0) return Done(v, a);
  if (p == 1) return Done(v, b);
  return Done(v, a + p * (b - a));
}
bool Chi2Inv(double p, double k, double, double* v) {
  double x = 0;
  // Solved at unit scale for shape k/2 and then doubled, the reverse of the halving in Chi2Cdf.
  if (!GammaInverseKernel(p, k / 2, 1, &x)) return false;
  return Done(v, 2 * x);
}
bool StudentInv(double p, double nu, double, double* v) {
  // By symmetry only the upper half is solved. 2q - 1 is the probability of |T| <= t, and y = t^2
  // / (nu + t^2) follows a beta distribution with parameters 1/2 and nu/2. With nu = 1 and p =
  // 0.75, y is 0.5 and t is 1; p = 0.25 gives -1.
  const double q = p < 0.5 ? 1 - p : p;
  double y = 0;
  if (!BetaInverseKernel(2 * q - 1, 0.5, nu / 2, &y)) return false;
  const double t = std::sqrt(nu * y / (1 - y));
  return Done(v, p < 0.5 ? -t : t);
}
bool FInv(double p, double d1, double d2, double* v) {
  double y = 0;
  if (!BetaInverseKernel(p, d1 / 2, d2 / 2, &y)) return false;
  // Undoes y = d1 x / (d1 x + d2). At p = 1, y is 1 and the quotient becomes infinity, the upper
  // end of the range.
  return Done(v, d2 * y / ((1 - y) * d1));
}
bool BetaInv(double p, double a, double b, double* v) { return BetaInverseKernel(p, a, b, v); }
bool GammaInv(double p, double a, double b, double* v) { return GammaInverseKernel(p, a, b, v); }
bool LognInv(double p, double mu, double sigma, double* v) {
  if (p < 0 || p > 1) return Done(v, EngineNaN());
  if (p == 1) return Done(v, kInf);
  return Done(v, std::exp(NormalQuantile(p, mu, sigma)));
}

// The distributions, in the order names are looked up.
constexpr DistributionEntry kDistributions[] = {
    {"norm", "normal", 2, true, 0, NormPdf, NormCdf, NormInv},
    {"unif", "uniform", 2, true, 0, UnifPdf, UnifCdf, UnifInv},
    {"chi2", "chisquare", 1, false, 0, Chi2Pdf, Chi2Cdf, Chi2Inv},
    {"student", "t", 1, false, 0, StudentPdf, StudentCdf, StudentInv},
    {"f", nullptr, 2, false, 0, FPdf, FCdf, FInv},
    {"exp", "exponential", 1, false, 0, ExpPdf, ExpCdf, nullptr},
    {"beta", nullptr, 2, false, 0, BetaPdf, BetaCdf, BetaInv},
    {"rayl", "rayleigh", 1, false, 0, RaylPdf, RaylCdf, nullptr},
    {"cauchy", nullptr, 2, false, 0, CauchyPdf, CauchyCdf, nullptr},
    {"chi", nullptr, 1, false, 0, ChiPdf, ChiCdf, nullptr},
    {"gamma", nullptr, 2, false, 0, GammaPdf, GammaCdf, GammaInv},
    {"half-normal", nullptr, 1, false, 0, HalfNormalPdf, HalfNormalCdf, nullptr},
    {"laplace", nullptr, 2, false, 0, LaplacePdf, LaplaceCdf, nullptr},
    {"logn", "lognormal", 2, true, 0, LognPdf, LognCdf, LognInv},
    {"weib", "weibull", 2, false, 0, WeibPdf, WeibCdf, nullptr},
};
// A row added to or removed from the table must change this count too.
static_assert(std::size(kDistributions) == 15);

// The handler reads the caller's name into kMaxNameBytes bytes and treats a longer text as
// unknown, so a longer table name could not be matched. Names may have up to 15 characters; the
// longest now, such as "exponential", has 11.
consteval bool DistributionNamesFit() {
  for (const DistributionEntry& d : kDistributions) {
    for (const char* name : {d.name, d.alias}) {
      if (name == nullptr) continue;
      int32_t n = 0;
      while (name[n] != '\0') ++n;
      if (n >= kMaxNameBytes) return false;
    }
  }
  return true;
}
static_assert(DistributionNamesFit());

// Whether the top n values are numeric, char or logical arrays of equal
// shapes or one element each, and whether all are double arrays already.
// 46, 20.
[[nodiscard]] int CheckNumericOperands(EngineContext* ctx, int32_t n, bool* allDouble) {
  *allDouble = true;
  // Points into planes, at the first operand that does not have exactly one element; the later
  // ones are compared with it. n must not exceed kMaxElementOperands, and the handler passes at
  // most 3.
  const ArrayPlanes* shape = nullptr;
  ArrayPlanes planes[kMaxElementOperands];
  for (int32_t i = 0; i < n; ++i) {
    ArrayPlanes& a = planes[i];
    if (!ReadArrayPlanesAt(ctx, i, &a)) return kWrongTypeRetry;
    if (a.type != kDouble && a.type != kDoubleComplex) *allDouble = false;
    // A single element goes with any shape and must not become the reference, or a scalar
    // parameter would refuse a matrix x.
    if (a.count == 1) continue;
    if (shape == nullptr) {
      shape = &a;
    } else if (shape->ndims != a.ndims ||
               std::memcmp(shape->dims, a.dims, sizeof(int32_t) * a.ndims) != 0) {
      return kIncompSize;
    }
  }
  return kOk;
}

}  // namespace

bool GammaInverseKernel(double p, double a, double b, double* x) {
  // Written as a negated conjunction so that a NaN in p, a or b also ends here, instead of running
  // through the iteration.
  if (!(a >= 0 && b >= 0 && p >= 0 && p <= 1)) return Done(x, EngineNaN());
  if (p == 0) return Done(x, 0);
  if (p == 1) return Done(x, kInf);
  // The start, in units of the scale b.
  double guess = (a <= 1.1 ? 0.1 : a - 1) * b;
  double step = 1;
  // The logarithm of Gamma(a) b^a does not change between steps. Keeping the density in logarithms
  // until the final exp avoids overflow for large shapes.
  const double lnNorm = GammaLnKernel(a) + a * std::log(b);
  for (int32_t i = 0; i < kMaxInverseSteps; ++i) {
    if (std::fabs(step) <= kInverseTolerance * std::fmax(guess, 1)) return Done(x, guess);
    double f = 0;
    if (!GammaIncKernel(a, guess / b, &f)) return false;
    const double density = std::exp((a - 1) * std::log(guess) - guess / b - lnNorm);
    // A Newton step, since the density is the derivative of the distribution function. With a = b
    // = 1 and p = 0.5 the start 0.1 gives f = 0.09516, a density of 0.90484 and a step of -0.4474,
    // so the next guess is 0.5474 on the way to 0.6931.
    step = (f - p) / density;
    const double previous = guess;
    guess -= step;
    // A step past zero would leave the next logarithm undefined, so the previous guess is halved
    // instead.
    if (guess < 0) guess = previous / 2;
  }
  return false;
}

bool BetaInverseKernel(double p, double a, double b, double* x) {
  if (!(a >= 0 && b >= 0 && p >= 0 && p <= 1)) return Done(x, EngineNaN());
  if (p == 0) return Done(x, 0);
  if (p == 1) return Done(x, 1);
  double guess = a / (a + b);
  // The negated comparison also catches the NaN of 0 / 0 when a and b are both 0.
  if (!(guess >= kBetaStartMin)) guess = kBetaStartMin;
  if (guess > kBetaStartMax) guess = kBetaStartMax;
  const double lnB = BetaLnKernel(a, b);
  double step = 1;
  for (int32_t i = 0; i < kMaxInverseSteps; ++i) {
    if (std::fabs(step) <= kInverseTolerance * std::fmax(guess, 1)) return Done(x, guess);
    double value = 0;
    if (!BetaIncKernel(guess, a, b, &value)) return false;
    // The exponential is the reciprocal of the density, so the difference is multiplied by it
    // rather than divided.
    step = (value - p) *
           std::exp(lnB - (a - 1) * std::log(guess) - (b - 1) * std::log(1 - guess));
    // A step that would leave the interval from 0 to 1 is replaced by moving to an eighth of the
    // distance from the end it would cross. A guess of 0.2 with a step of 0.3 becomes 0.025, and
    // 0.8 with a step of -0.5 becomes 0.975.
    if (guess < step) {
      guess /= 8;
    } else if (guess - step > 1) {
      guess = 1 - (1 - guess) / 8;
    } else {
      guess -= step;
    }
  }
  return false;
}

// The result points into the constant table and is not owned by the caller; it is null when
// neither a name nor an alias matches.
const DistributionEntry* FindDistribution(const char* name, int32_t length) {
  for (const DistributionEntry& d : kDistributions) {
    if (TextEquals(name, length, d.name, -1, false)) return &d;
    if (d.alias != nullptr && TextEquals(name, length, d.alias, -1, false)) return &d;
  }
  return nullptr;
}

int DistributionFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin < 2) return kTooFewArgin;
  if (nargin > 4) return kTooManyArgin;
  // The name lies below the numeric operands, and index 0 is the top of the stack, so this count
  // is also the index of the name.
  const int32_t operands = nargin - 1;
  char name[kMaxNameBytes];
  int32_t length = 0;
  // A longer text names no distribution; it is not read.
  bool nameFits = true;
  if (int rc = GetStringArgToBuffer(ctx, operands, name, kMaxNameBytes, &length); rc != kOk) {
    // A name that is too long is only remembered here, so that bad operand types or shapes are
    // reported before kUnknownOpt.
    if (rc != kObjTooLarge) return kWrongTypeRetry;
    nameFits = false;
  }
  bool allDouble = true;
  if (int rc = CheckNumericOperands(ctx, operands, &allDouble); rc != kOk) return rc;
  const DistributionEntry* d = nameFits ? FindDistribution(name, length) : nullptr;
  if (d == nullptr) return kUnknownOpt;
  if (d->hasDefaults) {
    // nargin 2 to 4: any trailing parameter may be left out.
  } else if (d->parameters == 1) {
    if (nargin != 3) return nargin < 3 ? kTooFewArgin : kTooManyArgin;
  } else if (nargin != 4) {
    return kTooFewArgin;
  }
  // Any selector other than 'p' and 'c' means the inverse. Several rows have none, "exp" and
  // "weib" among them, and end in kNotSupported.
  DistributionKernel kernel = selector == 'p' ? d->pdf : selector == 'c' ? d->cdf : d->icdf;
  if (kernel == nullptr) return kNotSupported;
  if (!allDouble) {
    if (int rc = ConvertArgToFloatClass(ctx, -operands, false, nullptr); rc != kOk) return rc;
  }
  // Read only after the conversion, so that ops describes the double values the kernels work on.
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, operands, &ops); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    const double x = ops.At(0, k);
    // Only norm, unif and logn can reach the defaults, 0 here and 1 for p2: the standard normal,
    // the interval from 0 to 1 and the standard lognormal. One-parameter kernels also receive p2 =
    // 1 and ignore it.
    const double p1 = operands > 1 ? ops.At(1, k) : d->defaultP1;
    const double p2 = operands > 2 ? ops.At(2, k) : 1;
    // One failing element gives up the whole result, including the elements already computed.
    if (!kernel(x, p1, p2, &out[k])) return AbandonResults(ctx, 1, kNoConvergence);
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

}  // namespace qel
