// Long rows of doubles four at a time (see wide_arith.h).
#include "lib/core/wide_arith.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {

// Applies + - * / to rows of doubles and writes whole-number ranges with AVX instructions, or
// returns false so that the caller does the work itself. The two public entry points test the
// processor and their arguments first, and only then enter loops compiled for AVX. For arithmetic,
// the operator and the scalar-or-array shape of each operand become template parameters, so the
// inner loop makes no such choice per element. Builds for other architectures keep the same
// functions, which then decline.
bool HasWideVectorRegisters() {
#if defined(__x86_64__)
  // A function-local static is initialized once, so the processor is queried on the first call and
  // later calls read the stored answer.
  static const bool hasWideRegisters = __builtin_cpu_supports("avx");
  return hasWideRegisters;
#else
  return false;
#endif
}

#if defined(__x86_64__)
namespace {

// The last branch divides for every code other than + - *, so only the four operators may be
// instantiated.
template <int32_t kOp>
__attribute__((target("avx"), always_inline)) inline __m256d Apply(__m256d x, __m256d y) {
  if constexpr (kOp == '+') {
    return _mm256_add_pd(x, y);
  } else if constexpr (kOp == '-') {
    return _mm256_sub_pd(x, y);
  } else if constexpr (kOp == '*') {
    return _mm256_mul_pd(x, y);
  } else {
    return _mm256_div_pd(x, y);
  }
}

template <int32_t kOp>
inline double ApplyOne(double x, double y) {
  if constexpr (kOp == '+') {
    return x + y;
  } else if constexpr (kOp == '-') {
    return x - y;
  } else if constexpr (kOp == '*') {
    return x * y;
  } else {
    return x / y;
  }
}

// Eight elements a pass (two steps of four, both read before either is
// written), then the rest one by one. A scalar operand is read once,
// before anything is written.
template <int32_t kOp, bool kAArray, bool kBArray>
__attribute__((target("avx"))) void WideLoop(const double* a, const double* b, double* out,
                                             int64_t n) {
  // A scalar operand is read even when n is 0, so it must have an element; the 0 given for an
  // array operand is never used.
  const double aOnly = kAArray ? 0 : a[0], bOnly = kBArray ? 0 : b[0];
  const __m256d aWide = _mm256_set1_pd(aOnly), bWide = _mm256_set1_pd(bOnly);
  int64_t k = 0;
  // With n = 11, one pass writes elements 0 to 7 and the tail loop writes 8, 9 and 10.
  for (; k + 8 <= n; k += 8) {
    const __m256d x0 = kAArray ? _mm256_loadu_pd(a + k) : aWide;
    const __m256d x1 = kAArray ? _mm256_loadu_pd(a + k + 4) : aWide;
    const __m256d y0 = kBArray ? _mm256_loadu_pd(b + k) : bWide;
    const __m256d y1 = kBArray ? _mm256_loadu_pd(b + k + 4) : bWide;
    const __m256d r0 = Apply<kOp>(x0, y0);
    const __m256d r1 = Apply<kOp>(x1, y1);
    _mm256_storeu_pd(out + k, r0);
    _mm256_storeu_pd(out + k + 4, r1);
  }
  for (; k < n; ++k) out[k] = ApplyOne<kOp>(kAArray ? a[k] : aOnly, kBArray ? b[k] : bOnly);
}

template <int32_t kOp>
void WideLoopFor(const double* a, bool aArray, const double* b, bool bArray, double* out,
                 int64_t n) {
  if (aArray && bArray) {
    WideLoop<kOp, true, true>(a, b, out, n);
  } else if (aArray) {
    WideLoop<kOp, true, false>(a, b, out, n);
  } else {
    // Reached with a scalar a, this takes b to be an array; WideRealArith turns away two scalars
    // beforehand.
    WideLoop<kOp, false, true>(a, b, out, n);
  }
}

// Two lanes of four elements, each adding eight steps a pass.
__attribute__((target("avx"))) void WholeRangeLoop(double* re, int64_t n, double start,
                                                   double step) {
  // For start 1 and step 2, low is 1 3 5 7, high is 9 11 13 15, and each pass adds 16.
  __m256d low = _mm256_setr_pd(start, start + step, start + 2 * step, start + 3 * step);
  __m256d high = _mm256_add_pd(low, _mm256_set1_pd(4 * step));
  const __m256d pass = _mm256_set1_pd(8 * step);
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    _mm256_storeu_pd(re + k, low);
    _mm256_storeu_pd(re + k + 4, high);
    low = _mm256_add_pd(low, pass);
    high = _mm256_add_pd(high, pass);
  }
  for (; k < n; ++k) re[k] = start + static_cast<double>(k) * step;
}

}  // namespace
#endif

bool IsExactWholeRange(int64_t n, double start, double step) {
  // Whole numbers up to this magnitude are doubles, and so are their sums
  // and differences. A NaN or infinite start or step fails a test.
  constexpr double kExactWhole = 4503599627370496.0;  // 2^52
  // An infinite start or step equals its own truncation, so it is the magnitude test that rejects
  // it.
  return n >= 8 && std::trunc(start) == start && std::trunc(step) == step &&
         std::fabs(start) + static_cast<double>(n) * std::fabs(step) <= kExactWhole;
}

bool WideWholeRange(double* re, int64_t n, double start, double step) {
#if defined(__x86_64__)
  // The register test must precede the loop, whose instructions would fault on a processor without
  // AVX.
  if (!HasWideVectorRegisters() || !IsExactWholeRange(n, start, step)) return false;
  WholeRangeLoop(re, n, start, step);
  return true;
#else
  (void)re, (void)n, (void)start, (void)step;
  return false;
#endif
}

bool WideRealArith(int32_t op, const double* a, bool aArray, const double* b, bool bArray,
                   double* out, int64_t n) {
#if defined(__x86_64__)
  if (!(aArray || bArray) || !HasWideVectorRegisters()) return false;
  switch (op) {
    case '+':
      WideLoopFor<'+'>(a, aArray, b, bArray, out, n);
      return true;
    case '-':
      WideLoopFor<'-'>(a, aArray, b, bArray, out, n);
      return true;
    case '*':
      WideLoopFor<'*'>(a, aArray, b, bArray, out, n);
      return true;
    case '/':
      WideLoopFor<'/'>(a, aArray, b, bArray, out, n);
      return true;
    default:
      return false;
  }
#else
  (void)op, (void)a, (void)aArray, (void)b, (void)bArray, (void)out, (void)n;
  return false;
#endif
}

}  // namespace qel
