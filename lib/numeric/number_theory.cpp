// Binomial coefficients, prime factors and primality, gcd and lcm, and the
// dilogarithm.
#include "lib/numeric/number_theory.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/numeric/special_function_frame.h"
#include "lib/numeric/special_functions.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPiSquaredOverSix = 1.6449340668482264;
// Every integer up to 2^53 is a double: the exact binomial product stops
// there.
constexpr uint64_t kExactIntegerLimit = uint64_t{1} << 53;
constexpr double kExactIntegerLimitDouble = 9007199254740992.0;

// A finite double with no fractional part.
bool IsWholeNumber(double v) { return std::isfinite(v) && std::floor(v) == v; }

// a^e mod m for m < 2^32, whose products fit 64 bits.
uint64_t PowerModulo(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t r = 1;
  a %= m;
  while (e > 0) {
    if ((e & 1) != 0) r = r * a % m;
    a = a * a % m;
    e >>= 1;
  }
  return r;
}

// Miller-Rabin with the bases 2, 7 and 61, which decide every number below
// 2^32 exactly (the same answer as a factorisation giving one factor).
bool IsPrime32(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t p : {2u, 3u, 5u, 7u, 11u, 13u, 61u}) {
    if (n % p == 0) return n == p;
  }
  uint64_t d = n - 1;
  int32_t s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  for (uint64_t a : {2u, 7u, 61u}) {
    uint64_t x = PowerModulo(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int32_t r = 1; r < s && composite; ++r) {
      x = x * x % n;
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

}  // namespace

int32_t FactorInteger(uint32_t n, uint32_t* out) {
  if (n < 2) return 0;
  int32_t count = 0;
  uint64_t rest = n;
  auto record = [&](uint64_t d) {
    if (out != nullptr) out[count] = static_cast<uint32_t>(d);
    ++count;
  };
  // Trial divisors 2, 3, then the numbers 6j - 1 and 6j + 1.
  uint64_t d = 2;
  while (d * d <= rest) {
    while (rest % d == 0) {
      record(d);
      rest /= d;
    }
    if (d < 5) {
      d = d == 2 ? 3 : 5;
    } else {
      d += (d + 2) % 3 == 0 ? 4 : 2;
    }
  }
  if (rest > 1) record(rest);
  return count;
}

double BinomialCoefficient(double n, double k) {
  if (k > n - k) k = n - k;
  if (k == 0) return 1;
  double j = 1;
  double product = 1;
  if (n < kExactIntegerLimitDouble) {
    // C(n - k + j, j) for j = 1..k, each an integer: with g = gcd(c, j),
    // j / g divides n - k + j, so every step divides exactly.
    const uint64_t top = static_cast<uint64_t>(n) - static_cast<uint64_t>(k);
    const uint64_t steps = static_cast<uint64_t>(k);
    uint64_t c = 1;
    uint64_t i = 1;
    for (; i <= steps; ++i) {
      const uint64_t g = std::gcd(c, i);
      const uint64_t reduced = c / g;
      const uint64_t factor = (top + i) / (i / g);
      if (reduced > (kExactIntegerLimit - 1) / factor) break;
      c = reduced * factor;
    }
    if (i > steps) return static_cast<double>(c);
    // Beyond 2^53 the value is no longer exact: go on in doubles.
    product = static_cast<double>(c);
    j = static_cast<double>(i);
  }
  // Every factor is at least 1 and the product at least doubles every
  // second step (n - k >= k), so it reaches +Inf within about 2100 steps.
  for (; j <= k && product != kInf; j += 1) product *= (n - k + j) / j;
  return product;
}

double GreatestCommonDivisor(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  // fmod is exact, so Euclid's steps are exact for every finite double.
  while (b != 0) {
    const double r = std::fmod(a, b);
    a = b;
    b = r;
  }
  return a;
}

double DilogKernel(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return EngineNaN();
  if (x == 0) return -kPiSquaredOverSix;
  if (x == kInf) return kInf;
  // diln(x) = -Li2(1 - x); the reflections bring 1 - x into [0, 1/2].
  double c = 0;
  double s = 1;
  if (x > 1) {
    const double l = std::log(x);
    c = -l * l / 2;
    s = -1;
    x = 1 / x;
  }
  if (x < 0.5) {
    c = (kPiSquaredOverSix - std::log(x) * std::log(1 - x)) * s + c;
    s = -s;
    x = 1 - x;
  }
  // Li2(z) = sum z^k / k^2 for z = 1 - x <= 1/2, to the terms that still
  // count in a double (at most 52).
  const double z = 1 - x;
  const int32_t n =
      z > 0 ? static_cast<int32_t>(std::ceil(std::log(kSpecialEps) / std::log(z))) : 0;
  double t = 0;
  for (int32_t k = n; k >= 1; --k) t = z * (1.0 / (double{1} * k * k) + t);
  return -c - s * t;
}

int Nchoosek(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  for (int32_t e = 0; e < ops.count; ++e) {
    const double n = ops.At(0, e);
    const double k = ops.At(1, e);
    if (!IsWholeNumber(n) || !IsWholeNumber(k) || k < 0 || k > n) return kBadArg;
  }
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t e = 0; e < ops.count; ++e) out[e] = BinomialCoefficient(ops.At(0, e), ops.At(1, e));
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Factor(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  int32_t bits = 0;
  if (int rc = GetIntScalarArg(ctx, 0, true, &bits); rc != kOk) return rc;
  const uint32_t n = static_cast<uint32_t>(bits);
  if (n == 0) return kBadArg;
  uint32_t factors[kMaxPrimeFactors];
  const int32_t count = FactorInteger(n, factors);
  if (count == 0) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  } else {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, count, &re, nullptr); rc != kOk) return rc;
    for (int32_t i = 0; i < count; ++i) re[i] = factors[i];
  }
  ReplaceArgumentsByResults(ctx, 1, 1);
  return kOk;
}

int IsPrime(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  if (int rc = ConvertArgToIntegerClass(ctx, 0, 4, true, true); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, 0, &ndims, dims, &count, nullptr, nullptr, &data); rc != kOk) {
    return rc;
  }
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, ndims, dims, &out); rc != kOk) return rc;
  const uint32_t* x = static_cast<const uint32_t*>(data);
  for (int32_t k = 0; k < count; ++k) out[k] = IsPrime32(x[k]) ? 1 : 0;
  ReplaceArgumentsByResults(ctx, 1, 1);
  return kOk;
}

int GcdLcm(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  ElementOperands ops;
  if (int rc = ReadElementOperands(ctx, nargin, &ops); rc != kOk) return rc;
  for (int32_t e = 0; e < ops.count; ++e) {
    if (!IsWholeNumber(ops.At(0, e)) || !IsWholeNumber(ops.At(1, e))) return kBadArg;
  }
  double* out = nullptr;
  if (int rc = PushElementResult(ctx, ops, &out); rc != kOk) return rc;
  for (int32_t e = 0; e < ops.count; ++e) {
    const double a = ops.At(0, e);
    const double b = ops.At(1, e);
    const double g = GreatestCommonDivisor(a, b);
    if (selector == 'd') {
      out[e] = g;
    } else {
      // a / g is exact; the product keeps the sign of a b.
      out[e] = g == 0 || a == 0 || b == 0 ? 0 : a / g * b;
    }
  }
  ReplaceArgumentsByResults(ctx, 1, nargin);
  return kOk;
}

int Diln(EngineContext* ctx, int32_t, int32_t, uintptr_t) {
  return MapRealPartInPlace(ctx, DilogKernel);
}

}  // namespace qel
