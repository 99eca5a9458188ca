// Jacobi elliptic functions and elliptic integrals on the arithmetic-
// geometric mean, and their element-wise built-ins.
#include "lib/numeric/elliptic.h"

#include <cmath>
#include <limits>

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "lib/core/math_constants.h"
#include "lib/numeric/special_function_frame.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The Landen passes stop when the mean changes by less than 5 eps of its size.
constexpr double kLandenTolerance = 1.1102230246251565e-15;

// One descending Landen step of the angle: phi + theta with tan(theta) =
// (b/a) tan(phi) and theta on the branch that follows phi. Written as
// 2 phi + atan of tan(theta - phi), whose denominator is positive, it has
// no pole at odd multiples of pi/2 and needs no choice of branch.
double LandenAngle(double phi, double a, double b) {
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  return 2 * phi + std::atan((b - a) * s * c / (a * c * c + b * s * s));
}

// How the parameter was brought into [0, 1]: m > 1 by the reciprocal
// modulus, m < 0 by the imaginary-modulus transformation.
enum class Transform { kNone, kReciprocal, kImaginary };

struct Transformed {
  double phi;
  double m;
  double s;  // sqrt(m) or sqrt(1 - m) of the original m
  Transform kind;
};

Transformed TransformParameter(double phi, double m) {
  if (m > 1) {
    const double s = std::sqrt(m);
    return {std::asin(s * std::sin(phi)), 1 / m, s, Transform::kReciprocal};
  }
  if (m < 0) {
    return {kHalfPi - phi, m / (m - 1), std::sqrt(1 - m), Transform::kImaginary};
  }
  return {phi, m, 1, Transform::kNone};
}

double Nan() { return std::numeric_limits<double>::quiet_NaN(); }

// One output array per pushed result, so that the loop writes each.
struct PushedOutputs {
  double* out[3] = {};
  int32_t count = 0;
};

// Pushes n result arrays of the operands' shape, the last output first so
// that output 0 ends on top. On failure the ones pushed are taken back.
[[nodiscard]] int PushOutputs(EngineContext* ctx, const ElementOperands& ops, int32_t n,
                              PushedOutputs* outs) {
  for (int32_t i = n - 1; i >= 0; --i) {
    if (int rc = PushElementResult(ctx, ops, &outs->out[i]); rc != kOk) {
      return AbandonResults(ctx, outs->count, rc);
    }
    ++outs->count;
  }
  return kOk;
}

}  // namespace

bool JacobiEllipticKernel(double u, double m, double tol, JacobiValues* out) {
  if (std::isnan(m)) {
    *out = {Nan(), Nan(), Nan(), Nan()};
    return true;
  }
  if (m == 1) {
    const double sech = 1 / std::cosh(u);
    *out = {2 * std::atan(std::exp(u)) - kHalfPi, std::tanh(u), sech, sech};
    return true;
  }
  if (m > 1 || m < 0) return false;
  double a[kMaxAgmSteps];
  double c[kMaxAgmSteps];
  a[0] = 1;
  c[0] = std::sqrt(m);
  double b = std::sqrt(1 - m);
  int32_t n = 0;
  while (std::fabs(c[n]) > tol) {
    if (n + 1 == kMaxAgmSteps) return false;
    a[n + 1] = (a[n] + b) / 2;
    c[n + 1] = (a[n] - b) / 2;
    b = std::sqrt(a[n] * b);
    ++n;
    // A gap that stopped shrinking is as small as doubles make it: a
    // tolerance below it (0 among them) ends here.
    if (std::fabs(c[n]) >= std::fabs(c[n - 1])) break;
  }
  double phi = std::ldexp(a[n] * u, n);
  for (int32_t i = n - 1; i >= 0; --i) {
    phi = (std::asin(c[i + 1] * std::sin(std::fmod(phi, kTwoPi)) / a[i + 1]) + phi) / 2;
  }
  phi = std::fmod(phi, kTwoPi);
  const double sn = std::sin(phi);
  *out = {phi, sn, std::cos(phi), std::sqrt(1 - m * sn * sn)};
  return true;
}

bool EllipticFKernel(double phi, double m, double* f) {
  if (std::isnan(phi) || std::isnan(m)) {
    *f = Nan();
    return true;
  }
  const Transformed t = TransformParameter(phi, m);
  phi = t.phi;
  m = t.m;
  // m = 1 itself (a transformed m rounds to 1 only for |m| beyond 2^53,
  // where the transformation has lost 1 - m: the passes then fail).
  if (m == 1 && t.kind == Transform::kNone) {
    // The integrand 1/|cos| is not integrable across pi/2.
    if (std::fabs(phi) >= kHalfPi) {
      *f = std::copysign(kInf, phi);
    } else {
      const double s = std::sin(phi);
      *f = std::log((1 + s) / (1 - s)) / 2;
    }
    return true;
  }
  double sigma = phi <= 0 ? -1 : 1;
  phi = std::fabs(phi);
  double a = 1;
  double b = std::sqrt(1 - m);
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxLandenPassesF) return false;
    const double c = (a - b) / 2;
    if (c == 0) break;
    phi = LandenAngle(phi, a, b);
    sigma *= 2;
    const double next = a - c;
    if (std::fabs(next - a) < (std::fabs(a) + std::fabs(next)) * kLandenTolerance) break;
    b = std::sqrt(a * b);
    a = next;
  }
  double value = phi / (sigma * a);
  if (t.kind == Transform::kReciprocal) value /= t.s;
  // F(phi|m) = (K(m') - F(pi/2 - phi|m')) / sqrt(1 - m).
  if (t.kind == Transform::kImaginary) value = (kPi / (2 * a) - value) / t.s;
  *f = value;
  return true;
}

bool EllipticEKernel(double phi, double m, double* e) {
  if (std::isnan(phi) || std::isnan(m)) {
    *e = Nan();
    return true;
  }
  const Transformed t = TransformParameter(phi, m);
  phi = t.phi;
  m = t.m;
  if (m == 1 && t.kind == Transform::kNone) {
    // E(phi|1) integrates |cos|: 2 per half turn passed, then +-sin.
    const double n = std::floor((phi + kHalfPi) / kPi);
    const double s = std::sin(phi);
    *e = 2 * n + (std::fmod(n, 2) != 0 ? -s : s);
    return true;
  }
  const double sigma = phi <= 0 ? -1 : 1;
  phi = std::fabs(phi);
  double a = 1;
  double b = std::sqrt(1 - m);
  double sumC = 1 - m / 2;  // C: 1 - sum of 2^(n-1) c_n^2
  double sumS = 0;          // S: sum of c_n sin(phi_n)
  double p = 1;
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxLandenPassesE) return false;
    const double c = (a - b) / 2;
    if (c == 0) break;
    phi = LandenAngle(phi, a, b);
    sumS += c * std::sin(phi);
    sumC -= p * c * c;
    p *= 2;
    const double next = a - c;
    if (std::fabs(next - a) < (std::fabs(a) + std::fabs(next)) * kLandenTolerance) break;
    b = std::sqrt(a * b);
    a = next;
  }
  const double first = sigma * phi / (p * a);
  double value = sigma * sumS + sumC * first;
  // E(phi|m) = sqrt(m) (E(theta|1/m) - (1 - 1/m) F(theta|1/m)), sin(theta) =
  // sqrt(m) sin(phi).
  if (t.kind == Transform::kReciprocal) value = (value - (1 - m) * first) * t.s;
  // E(phi|m) = sqrt(1 - m) (E(m') - E(pi/2 - phi|m')).
  if (t.kind == Transform::kImaginary) value = t.s * (sumC * kPi / (2 * a) - value);
  *e = value;
  return true;
}

bool CompleteEllipticKernel(double m, double tol, double* k, double* e) {
  if (std::isnan(m)) {
    *k = Nan();
    *e = Nan();
    return true;
  }
  if (m == 1) {
    *k = kInf;
    *e = 1;
    return true;
  }
  if (m > 1 || m < 0) return false;
  double a = 1;
  double b = std::sqrt(1 - m);
  double sum = m;
  double p = 1;
  for (int32_t step = 0;; ++step) {
    if (step == kMaxAgmSteps) return false;
    const double nextA = (a + b) / 2;
    const double nextB = std::sqrt(a * b);
    const double c = (a - b) / 2;
    p *= 2;
    const double d = p * c * c;
    sum += d;
    // A gap that stopped shrinking is as small as doubles make it.
    const bool settled = std::fabs(nextA - nextB) >= std::fabs(a - b);
    a = nextA;
    b = nextB;
    if (d <= tol || settled) break;
  }
  *k = kPi / (2 * a);
  *e = (1 - sum / 2) * *k;
  return true;
}

int EllipticFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  const int32_t outputs = selector == 'a' || nargout < 1 ? 1 : nargout > 3 ? 3 : nargout;
  PushedOutputs outs;
  if (int rc = PushOutputs(ctx, ops, outputs, &outs); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    const double tol = nargin > 2 ? ops.At(2, k) : kEllipticEps;
    JacobiValues v;
    if (!JacobiEllipticKernel(ops.At(0, k), ops.At(1, k), tol, &v)) {
      return AbandonResults(ctx, outs.count, kNoConvergence);
    }
    if (selector == 'a') {
      outs.out[0][k] = v.phi;
      continue;
    }
    outs.out[0][k] = v.sn;
    if (outputs > 1) outs.out[1][k] = v.cn;
    if (outputs > 2) outs.out[2][k] = v.dn;
  }
  ReplaceArgumentsByResults(ctx, outputs, nargin);
  return kOk;
}

int EllipticIntegral(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    const bool ok = selector == 'f' ? EllipticFKernel(ops.At(0, k), ops.At(1, k), &out[k])
                                    : EllipticEKernel(ops.At(0, k), ops.At(1, k), &out[k]);
    if (!ok) return AbandonResults(ctx, 1, kNoConvergence);
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Ellipke(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  const int32_t outputs = nargout > 1 ? 2 : 1;
  PushedOutputs outs;
  if (int rc = PushOutputs(ctx, ops, outputs, &outs); rc != kOk) return rc;
  for (int32_t k = 0; k < ops.count; ++k) {
    const double tol = nargin > 1 ? ops.At(1, k) : kEllipticEps;
    double e = 0;
    if (!CompleteEllipticKernel(ops.At(0, k), tol, &outs.out[0][k], &e)) {
      return AbandonResults(ctx, outs.count, kNoConvergence);
    }
    if (outputs > 1) outs.out[1][k] = e;
  }
  ReplaceArgumentsByResults(ctx, outputs, nargin);
  return kOk;
}

}  // namespace qel
