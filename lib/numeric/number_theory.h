// Integer built-ins of the "!QEL" library (binomial coefficients, prime
// factors, primality, greatest common divisor and least common multiple)
// and the dilogarithm.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Most prime factors of a 32-bit number (2^32 has 32; every smaller number
// fewer).
inline constexpr int32_t kMaxPrimeFactors = 32;

// The prime factors of n in ascending order, with multiplicity, written to
// `out` (kMaxPrimeFactors entries, or null to count only); returns their
// count: none for 0 and 1.
int32_t FactorInteger(uint32_t n, uint32_t* out);

// The binomial coefficient C(n, k) of non-negative integers k <= n: exact
// while it lies below 2^53, else the nearest double of the running
// product (+Inf past the largest double).
double BinomialCoefficient(double n, double k);

// The greatest common divisor of the magnitudes of two integer-valued
// finite doubles; gcd(0, b) = |b|.
double GreatestCommonDivisor(double a, double b);

// diln(x) = -Li2(1 - x), the integral of ln t / (t - 1) from 1 to x: NaN
// for negative x, -pi^2/6 at 0, 0 at 1, +Inf at +Inf.
double DilogKernel(double x);

// nchoosek(n, k): element by element for non-negative integers k <= n;
// kBadArg for any other pair, kWrongTypeRetry, kIncompSize.
[[nodiscard]] int Nchoosek(EngineContext* ctx, int32_t nargin, int32_t nargout,
                           uintptr_t selector);
// factor(n): the prime factors of an unsigned 32-bit scalar as a row ([]
// for 1). kBadArg for 0; the scalar reader's kNonIntArg, kNonScalarArg,
// kWrongType.
[[nodiscard]] int Factor(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// isprime(x): a logical array. kNonIntArg for a non-integer, kOutOfRangeArg
// for a value outside 0..2^32-1, kWrongType for a non-numeric value.
[[nodiscard]] int IsPrime(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// gcd ('d') and lcm ('m') of integer-valued finite doubles, element by
// element: gcd(0, b) = |b|, lcm(0, b) = 0, lcm(a, b) = a b / gcd with the
// sign of a b. kBadArg for a non-integer or non-finite value, kWrongTypeRetry,
// kIncompSize.
[[nodiscard]] int GcdLcm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// diln(x), element by element on the real part.
[[nodiscard]] int Diln(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// The number-theory records of the "!QEL" section.
inline constexpr LibraryFunctionRecord kNumberTheoryLibraryRecords[] = {
    FunctionRecordOf("nchoosek", Nchoosek, 2, 2, 1, 1),
    FunctionRecordOf("factor", Factor, 1, 1, 1, 1),
    FunctionRecordOf("isprime", IsPrime, 1, 1, 1, 1),
    FunctionRecordOf("gcd", GcdLcm, 2, 2, 1, 1, 'd'),
    FunctionRecordOf("lcm", GcdLcm, 2, 2, 1, 1, 'm'),
    FunctionRecordOf("diln", Diln, 1, 1, 1, 1),
};

}  // namespace qel
