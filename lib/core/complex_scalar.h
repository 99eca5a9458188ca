// Complex scalar kernels shared by the element-wise operators, the
// elementary functions, the statistics and the matrix kernels: the scaled
// modulus, the principal square root, Smith's division and the reciprocal,
// on separate real and imaginary parts, and the arithmetic of complex
// scalars written out part by part.
#pragma once

#include <cmath>

#include "lib/core/math_constants.h"

namespace qel {

struct ComplexScalar {
  double re;
  double im;
};

// |a + bi| without forming a² + b², so that neither huge nor tiny parts
// overflow or underflow: the larger part times sqrt(1 + ratio²).
inline double ScaledModulus(double a, double b) {
  if (a == 0 && b == 0) return 0;
  double p = std::fabs(a);
  double q = std::fabs(b);
  // Equal parts (two infinities included) would divide Inf by Inf below.
  if (p == q) return p * 1.4142135623730951;
  if (p >= q) {
    double r = b / a;
    return p * std::sqrt(1 + r * r);
  }
  double r = a / b;
  return q * std::sqrt(1 + r * r);
}

inline // Principal square root of a + bi. Parts from 2^1020 on are scaled by
// 1/4 first and the root by 2 after (both exact), so that neither the
// modulus nor a + m overflows while the root is finite.
ComplexScalar PrincipalSqrt(double a, double b) {
  if (std::fabs(a) >= 0x1p1020 || std::fabs(b) >= 0x1p1020) {
    if (std::isinf(a) || std::isinf(b)) {
      // The scaled parts would stay infinite and give Inf / Inf below.
      if (std::isinf(b)) return {INFINITY, b};
      if (a > 0) return {a, std::isnan(b) ? b : std::copysign(0.0, b)};
      return {std::isnan(b) ? b : 0.0, std::copysign(INFINITY, b)};
    }
    ComplexScalar r = PrincipalSqrt(a / 4, b / 4);
    return {r.re * 2, r.im * 2};
  }
  double m = ScaledModulus(a, b);
  if (m == 0) return {0, 0};
  if (a > 0) {
    double r = std::sqrt((a + m) / 2);
    return {r, b / 2 / r};
  }
  double t = std::sqrt((m - a) / 2);
  if (b < 0) t = -t;
  return {b / 2 / t, t};
}

// (ar + ai i) / (br + bi i) by Smith's rule: divide by the larger component
// of the divisor. A zero divisor gives ar / 0 for a real dividend and NaN in
// both parts otherwise.
inline ComplexScalar DivideComplex(double ar, double ai, double br, double bi) {
  // The negated test also takes this branch when a part is NaN.
  if (!(std::fabs(bi) >= std::fabs(br))) {
    double r = bi / br;
    double d = 1 / (br + bi * r);
    return {(ar + ai * r) * d, (ai - ar * r) * d};
  }
  if (bi == 0) {
    if (ai == 0) return {ar / br, 0};
    return {NAN, NAN};
  }
  double r = br / bi;
  double d = 1 / (br * r + bi);
  return {(ar * r + ai) * d, (ai * r - ar) * d};
}

// 1 / (x + yi); the reciprocal of 0 is +Inf + 0i.
inline ComplexScalar ReciprocalComplex(double x, double y) {
  if (std::fabs(y) >= std::fabs(x)) {
    if (y == 0) return {INFINITY, 0};
    double r = x / y;
    double d = 1 / (y + x * r);
    return {r * d, -d};
  }
  double r = y / x;
  double d = 1 / (x + y * r);
  return {d, -r * d};
}

// Arithmetic of complex scalars, each result part rounded once per
// operation as written.
inline ComplexScalar Add(ComplexScalar a, ComplexScalar b) { return {a.re + b.re, a.im + b.im}; }
inline ComplexScalar Sub(ComplexScalar a, ComplexScalar b) { return {a.re - b.re, a.im - b.im}; }
inline ComplexScalar Mul(ComplexScalar a, ComplexScalar b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline ComplexScalar Scale(ComplexScalar a, double s) { return {a.re * s, a.im * s}; }
inline ComplexScalar Conj(ComplexScalar a) { return {a.re, -a.im}; }
inline ComplexScalar Div(ComplexScalar a, ComplexScalar b) {
  return DivideComplex(a.re, a.im, b.re, b.im);
}

}  // namespace qel
