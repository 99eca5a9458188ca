// Elementary functions. Each function is one small record of formulas (a
// real element, a complex element, and for the functions with a limited
// real domain the test and the complex value outside it); one driver per
// record runs them over the planes of the operand in place.
#include "lib/core/elementary_functions.h"

#include <cmath>

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/real_scalar_kernels.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"

namespace qel {
namespace {

// Principal logarithm of a + bi.
ComplexScalar ComplexLog(double a, double b) {
  return {std::log(ScaledModulus(a, b)), std::atan2(b, a)};
}

ComplexScalar Multiply(ComplexScalar a, ComplexScalar b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

ComplexScalar ComplexSin(double x, double y) {
  double e = std::exp(y);
  return {std::sin(x) * (e + 1 / e) / 2, std::cos(x) * (e - 1 / e) / 2};
}

// Functions whose real domain is the whole line carry kLimitedDomain =
// false; the others say which real elements need a complex result and
// what it is. A NaN element stays in the real domain and gives NaN.

// exp; +Inf stays +Inf.
struct Exp {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) { return std::exp(x); }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(x);
    return {e * std::cos(y), e * std::sin(y)};
  }
};

// exp(x) - 1 with full relative accuracy near 0: (u - 1) x / log(u) cancels
// the rounding error of u = exp(x). The complex quotients of expm1 and
// log1p divide by Smith's rule, which forms no squared modulus that could
// overflow.
struct Expm1 {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    double u = std::exp(x);
    // Where exp overflows (+Inf included) so does expm1; the quotient below
    // would be Inf / Inf.
    if (std::isinf(u)) return u;
    if (u - 1 == -1) return -1;
    if (u == 1) return x;
    // The quotient x / log(u) is near 1: formed first, the product with
    // u - 1 cannot overflow while the result is finite (expm1(709)).
    return (u - 1) * (x / std::log(u));
  }
  static ComplexScalar Complex(double x, double y) {
    ComplexScalar u = Exp::Complex(x, y);
    if (u.re - 1 == -1 && u.im == 0) return {-1, 0};
    if (u.re == 1 && u.im == 0) return {x, y};
    ComplexScalar d = ComplexLog(u.re, u.im);
    ComplexScalar q = DivideComplex(x, y, d.re, d.im);
    return Multiply({u.re - 1, u.im}, q);
  }
};

// log(1 + x) with full relative accuracy near 0.
struct Log1p {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    double u = x + 1;
    if (u == 1) return x;
    // +Inf: the quotient below would be Inf / Inf.
    if (std::isinf(u)) return x;
    // x / (u - 1) is near 1: formed first, nothing overflows (log1p(1e308)).
    return std::log(u) * (x / (u - 1));
  }
  static ComplexScalar Complex(double x, double y) {
    ComplexScalar u{1 + x, y};
    if (u.re == 1 && u.im == 0) return {x, y};
    ComplexScalar q = DivideComplex(x, y, u.re - 1, u.im);
    return Multiply(ComplexLog(u.re, u.im), q);
  }
};

// log, log10 and log2: the natural logarithm scaled by the base's kScale; a
// negative element gives the imaginary part pi * kScale. Real elements use
// the library's own base-10 and base-2 logarithms, which are exact at powers
// of their base (log10(1000) is 3, not the 2.9999999999999996 of a scaled
// log). The base is a type, as not every compiler takes doubles as template
// arguments.
template <typename Base>
struct Logarithm {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x < 0; }
  static double Real(double x) { return Base::RealLog(x); }
  static ComplexScalar Outside(double x) { return {Base::RealLog(-x), Base::kScaledPi}; }
  static ComplexScalar Complex(double x, double y) {
    ComplexScalar l = ComplexLog(x, y);
    return {l.re * Base::kScale, l.im * Base::kScale};
  }
};
struct NaturalBase {
  static constexpr double kScale = 1.0;
  static constexpr double kScaledPi = 3.141592653589793;
  static double RealLog(double x) { return std::log(x); }
};
struct Base10 {
  static constexpr double kScale = 0.4342944819032518;
  static constexpr double kScaledPi = 1.3643763538418412;
  static double RealLog(double x) { return std::log10(x); }
};
struct Base2 {
  static constexpr double kScale = 1.4426950408889634;
  static constexpr double kScaledPi = 4.532360141827194;
  static double RealLog(double x) { return std::log2(x); }
};
using NaturalLog = Logarithm<NaturalBase>;
using Log10 = Logarithm<Base10>;
using Log2 = Logarithm<Base2>;

struct Sqrt {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x < 0; }
  static double Real(double x) { return std::sqrt(x); }
  static ComplexScalar Outside(double x) { return {0, std::sqrt(-x)}; }
  static ComplexScalar Complex(double x, double y) { return PrincipalSqrt(x, y); }
};

struct Sin {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) { return std::sin(x); }
  static ComplexScalar Complex(double x, double y) { return ComplexSin(x, y); }
};

struct Cos {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) { return std::cos(x); }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(y);
    return {std::cos(x) * (e + 1 / e) / 2, std::sin(x) * (1 / e - e) / 2};
  }
};

struct Tan {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) { return std::tan(x); }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(y);
    // Far from the real axis tan is ±i; the quotient below would be
    // Inf / Inf there.
    if (std::isinf(e) || e == 0) return {0, y > 0 ? 1.0 : -1.0};
    double c = e + 1 / e;
    double s = e - 1 / e;
    return DivideComplex(std::sin(x) * c, std::cos(x) * s, std::cos(x) * c, -std::sin(x) * s);
  }
};

struct Sinc {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    if (x == 0) return 1;
    double w = kPi * x;
    return std::sin(w) / w;
  }
  static ComplexScalar Complex(double x, double y) {
    double wr = kPi * x;
    double wi = kPi * y;
    double m = wr * wr + wi * wi;
    if (m == 0) return {1, 0};
    ComplexScalar s = ComplexSin(wr, wi);
    return {(s.re * wr + s.im * wi) / m, (s.im * wr - s.re * wi) / m};
  }
};

// asin and acos share S(1 - z²) and the log of a scaled modulus.
struct Asin {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x > 1 || x < -1; }
  static double Real(double x) { return std::asin(x); }
  static ComplexScalar Outside(double x) {
    double g = std::sqrt(x * x - 1);
    return {x > 0 ? kHalfPi : -kHalfPi, -std::log(std::fabs(g + x))};
  }
  static ComplexScalar Complex(double x, double y) {
    ComplexScalar s = PrincipalSqrt(1 - x * x + y * y, -2 * x * y);
    double a = s.re - y;
    double b = s.im + x;
    return {std::atan2(b, a), -std::log(ScaledModulus(a, b))};
  }
};

struct Acos {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x > 1 || x < -1; }
  static double Real(double x) { return std::acos(x); }
  static ComplexScalar Outside(double x) {
    double g = std::sqrt(x * x - 1);
    return {x >= 0 ? 0.0 : kPi, -std::log(std::fabs(x - g))};
  }
  static ComplexScalar Complex(double x, double y) {
    ComplexScalar s = PrincipalSqrt(1 - x * x + y * y, -2 * x * y);
    double a = x - s.im;
    double b = y + s.re;
    return {std::atan2(b, a), -std::log(ScaledModulus(a, b))};
  }
};

struct Atan {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) { return std::atan(x); }
  // The imaginary part is (log|1 - iz| - log|1 + iz|) / 2, from scaled
  // moduli so that no square overflows.
  static ComplexScalar Complex(double x, double y) {
    return {std::atan2(2 * x, 1 - x * x - y * y) / 2,
            (std::log(ScaledModulus(x, 1 + y)) - std::log(ScaledModulus(x, 1 - y))) / 2};
  }
};

// The hyperbolic functions of a real element use e = exp(x), which is +Inf
// for x = +Inf.
struct Sinh {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    double e = std::exp(x);
    return (e - 1 / e) / 2;
  }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(x);
    return {std::cos(y) * (e - 1 / e) / 2, std::sin(y) * (e + 1 / e) / 2};
  }
};

struct Cosh {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    double e = std::exp(x);
    return (e + 1 / e) / 2;
  }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(x);
    return {std::cos(y) * (e + 1 / e) / 2, std::sin(y) * (e - 1 / e) / 2};
  }
};

struct Tanh {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    double e = std::exp(x);
    // Beyond |x| of about 709 exp overflows or vanishes and the quotient
    // would be Inf / Inf; tanh is ±1 there.
    if (std::isinf(e) || e == 0) return x > 0 ? 1 : -1;
    return (e - 1 / e) / (e + 1 / e);
  }
  static ComplexScalar Complex(double x, double y) {
    double e = std::exp(x);
    if (std::isinf(e) || e == 0) return {x > 0 ? 1.0 : -1.0, 0};
    double s = e - 1 / e;
    double c = e + 1 / e;
    return DivideComplex(std::cos(y) * s, std::sin(y) * c, std::cos(y) * c, std::sin(y) * s);
  }
};

// log(w) of w = z + S(...), shared by the complex asinh and acosh.
ComplexScalar LogOfSum(double x, double y, ComplexScalar s) {
  double wr = x + s.re;
  double wi = y + s.im;
  return {std::log(ScaledModulus(wr, wi)), std::atan2(wi, wr)};
}

// log(|x| + sqrt(x^2 - 1)) or log(|x| + sqrt(x^2 + 1)) for a magnitude whose
// square overflows: there the root is |x| in double precision and the sum
// would overflow too, so the logarithm of 2|x| is taken as log|x| + log 2.
constexpr double kHugeForSquare = 1e150;
double LogOfDoubledMagnitude(double a) { return std::log(a) + 0.6931471805599453; }

struct Asinh {
  static constexpr bool kLimitedDomain = false;
  static double Real(double x) {
    if (std::fabs(x) > kHugeForSquare) {
      double l = LogOfDoubledMagnitude(std::fabs(x));
      return x >= 0 ? l : -l;
    }
    double r = std::sqrt(x * x + 1);
    return x >= 0 ? std::log(r + x) : -std::log(r - x);
  }
  static ComplexScalar Complex(double x, double y) {
    return LogOfSum(x, y, PrincipalSqrt(x * x + 1 - y * y, 2 * x * y));
  }
};

struct Acosh {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x < 1; }
  static double Real(double x) {
    if (x > kHugeForSquare) return LogOfDoubledMagnitude(x);
    return std::log(std::sqrt(x * x - 1) + x);
  }
  static ComplexScalar Outside(double x) {
    if (x < -1) {
      // w = x + sqrt(x^2 - 1) cancels to 0 for large |x|; its modulus is
      // 1 / (|x| + sqrt(x^2 - 1)), so log|w| is the negated log of that sum.
      double a = -x;
      double l = a > kHugeForSquare ? LogOfDoubledMagnitude(a) : std::log(a + std::sqrt(a * a - 1));
      return {-l, kPi};
    }
    double l = x * x - 1;
    ComplexScalar s{0, 0};
    if (l > 0) {
      s.re = std::sqrt(l);
    } else if (l < 0) {
      s.im = std::sqrt(-l);
    }
    return LogOfSum(x, 0, s);
  }
  static ComplexScalar Complex(double x, double y) {
    return LogOfSum(x, y, PrincipalSqrt(x * x - y * y - 1, 2 * x * y));
  }
};

struct Atanh {
  static constexpr bool kLimitedDomain = true;
  static bool LeavesDomain(double x) { return x > 1 || x < -1; }
  static double Real(double x) { return std::log((x + 1) / (1 - x)) / 2; }
  static ComplexScalar Outside(double x) { return {std::log((x + 1) / (x - 1)) / 2, kHalfPi}; }
  // The real part is (log|1 + z| - log|1 - z|) / 2, from scaled moduli so
  // that no square overflows.
  static ComplexScalar Complex(double x, double y) {
    return {(std::log(ScaledModulus(1 + x, y)) - std::log(ScaledModulus(1 - x, y))) / 2,
            std::atan2(2 * y, 1 - x * x - y * y) / 2};
  }
};

// Runs the function F over the top value in place. kBefore takes the
// reciprocal of each element first (the inverse functions' reciprocal
// forms), kAfter takes the reciprocal of each result (sec, csc, cot...).
// When a real element leaves F's domain, the value receives its imaginary
// plane before any element is written, so that a failure leaves it intact
// and the instruction can run again once memory has grown.
template <typename F, bool kBefore, bool kAfter>
[[nodiscard]] int ApplyInPlace(EngineContext* ctx) {
  static_assert(!(kAfter && F::kLimitedDomain), "a direct function never leaves its domain");
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  auto argument = [](double x) { return kBefore ? 1 / x : x; };
  if (im != nullptr) {
    for (int32_t k = 0; k < count; ++k) {
      ComplexScalar z{re[k], im[k]};
      if constexpr (kBefore) z = ReciprocalComplex(z.re, z.im);
      ComplexScalar c = F::Complex(z.re, z.im);
      if constexpr (kAfter) c = ReciprocalComplex(c.re, c.im);
      re[k] = c.re;
      im[k] = c.im;
    }
    return kOk;
  }
  if constexpr (F::kLimitedDomain) {
    int32_t first = 0;
    while (first < count && !F::LeavesDomain(argument(re[first]))) ++first;
    if (first < count) {
      void* imag = nullptr;
      if (int rc = MakeTopComplex(ctx, &imag); rc != 0) return rc;
      // The imaginary plane was appended: the real plane has not moved.
      double* imPlane = static_cast<double*>(imag);
      for (int32_t k = 0; k < count; ++k) {
        double x = argument(re[k]);
        if (F::LeavesDomain(x)) {
          ComplexScalar c = F::Outside(x);
          re[k] = c.re;
          imPlane[k] = c.im;
        } else {
          re[k] = F::Real(x);
        }
      }
      return kOk;
    }
  }
  // Through a copy of the pointer: `re`, whose address went out, would be
  // read again after each call of the function. Four elements a turn: the
  // loop's own steps cost little beside the calls.
  double* const data = re;
#pragma GCC unroll 4
  for (int32_t k = 0; k < count; ++k) {
    double y = F::Real(argument(data[k]));
    data[k] = kAfter ? 1 / y : y;
  }
  return kOk;
}

// A direct function with its reciprocal form, and an inverse one.
template <typename F>
[[nodiscard]] int ApplyDirect(EngineContext* ctx, uint8_t reciprocal) {
  return reciprocal != 0 ? ApplyInPlace<F, false, true>(ctx) : ApplyInPlace<F, false, false>(ctx);
}
template <typename F>
[[nodiscard]] int ApplyInverse(EngineContext* ctx, uint8_t reciprocal) {
  return reciprocal != 0 ? ApplyInPlace<F, true, false>(ctx) : ApplyInPlace<F, false, false>(ctx);
}

template <typename Op>
void RoundAll(double* data, int64_t n, Op op) {
  for (int64_t k = 0; k < n; ++k) data[k] = op(data[k]);
}

}  // namespace

int RoundToInteger(EngineContext* ctx, int32_t selector) {
  if (selector != 't' && selector != 'f' && selector != 'c' && selector != 'r') {
    return kNotSupported;
  }
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  // Both planes are rounded alike; the imaginary plane follows the real one.
  int64_t n = static_cast<int64_t>(count) * (im != nullptr ? 2 : 1);
  switch (selector) {
    case 'f':
      RoundAll(re, n, [](double x) { return std::floor(x); });
      break;
    case 'c':
      RoundAll(re, n, [](double x) { return std::ceil(x); });
      break;
    case 'r':
      RoundAll(re, n, RoundHalfUp);
      break;
    default:
      RoundAll(re, n, FixReal);
      break;
  }
  return kOk;
}

int ApplyExpLogSqrt(EngineContext* ctx, int32_t selector) {
  switch (selector) {
    case 'e':
      return ApplyInPlace<Exp, false, false>(ctx);
    case 'E':
      return ApplyInPlace<Expm1, false, false>(ctx);
    case 'l':
      return ApplyInPlace<NaturalLog, false, false>(ctx);
    case '1':
      return ApplyInPlace<Log10, false, false>(ctx);
    case 'L':
      return ApplyInPlace<Log1p, false, false>(ctx);
    case '2':
      return ApplyInPlace<Log2, false, false>(ctx);
    case 's':
      return ApplyInPlace<Sqrt, false, false>(ctx);
    default:
      return kNotSupported;
  }
}

int ApplyRealLogSqrt(EngineContext* ctx, int32_t selector) {
  if (selector != 'l' && selector != 's') return kNotSupported;
  if (int rc = DropImaginaryPart(ctx); rc != 0) return rc == kWrongType ? kWrongTypeRetry : rc;
  int32_t count = 0;
  double* re = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  double* const data = re;  // not read again after each call (see ApplyInPlace)
  if (selector == 'l') {
    for (int32_t k = 0; k < count; ++k) data[k] = std::log(data[k]);
  } else {
    for (int32_t k = 0; k < count; ++k) data[k] = std::sqrt(data[k]);
  }
  return kOk;
}

int ApplyTrigFunction(EngineContext* ctx, int32_t selector, uint8_t reciprocal) {
  switch (selector) {
    case 's':
      return ApplyDirect<Sin>(ctx, reciprocal);
    case 'c':
      return ApplyDirect<Cos>(ctx, reciprocal);
    case 't':
      return ApplyDirect<Tan>(ctx, reciprocal);
    case 'n':
      return ApplyDirect<Sinc>(ctx, reciprocal);
    case 'S':
      return ApplyInverse<Asin>(ctx, reciprocal);
    case 'C':
      return ApplyInverse<Acos>(ctx, reciprocal);
    case 'T':
      return ApplyInverse<Atan>(ctx, reciprocal);
    default:
      return kNotSupported;
  }
}

int ApplyHyperbolicFunction(EngineContext* ctx, int32_t selector, uint8_t reciprocal) {
  switch (selector) {
    case 's':
      return ApplyDirect<Sinh>(ctx, reciprocal);
    case 'c':
      return ApplyDirect<Cosh>(ctx, reciprocal);
    case 't':
      return ApplyDirect<Tanh>(ctx, reciprocal);
    case 'S':
      return ApplyInverse<Asinh>(ctx, reciprocal);
    case 'C':
      return ApplyInverse<Acosh>(ctx, reciprocal);
    case 'T':
      return ApplyInverse<Atanh>(ctx, reciprocal);
    default:
      return kNotSupported;
  }
}

int ComputeArcTangent2(EngineContext* ctx) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re[2] = {};
  int32_t isArray[2] = {};
  // Only real planes are asked for: imaginary parts are ignored.
  if (int rc = GetElementwiseOperands(ctx, 2, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, isArray);
      rc != 0) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, ndims, dims, &out, nullptr); rc != 0) return rc;
  // Operand 0 is Y (deeper), operand 1 is X.
  const double* y = re[0];
  const double* x = re[1];
  int64_t sy = isArray[0] != 0 ? 1 : 0;
  int64_t sx = isArray[1] != 0 ? 1 : 0;
  for (int64_t k = 0, iy = 0, ix = 0; k < count; ++k, iy += sy, ix += sx) {
    out[k] = std::atan2(y[iy], x[ix]);
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int RoundToIntegerHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return RoundToInteger(ctx, selector);
}

int ExpLogSqrtHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ApplyExpLogSqrt(ctx, selector);
}

int RealLogSqrtHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ApplyRealLogSqrt(ctx, selector);
}

int TrigFunctionHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ApplyTrigFunction(ctx, selector & 0xFF, static_cast<uint8_t>(selector >> 8));
}

int HyperbolicFunctionHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ApplyHyperbolicFunction(ctx, selector & 0xFF, static_cast<uint8_t>(selector >> 8));
}

int ArcTangent2Handler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ComputeArcTangent2(ctx);
}

}  // namespace qel
