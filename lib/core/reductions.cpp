// Reductions and statistics. Sums, products and means run over whole rows
// of the storage order (each result element still adds its vector in
// order); the other statistics walk one vector at a time. Arguments leave
// the stack only once the result is pushed, so that a retry after memory
// growth finds them all.
#include "lib/core/reductions.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

bool IsStatistic(int32_t selector) {
  switch (selector) {
    case 's':
    case 'p':
    case 'm':
    case 'd':
    case 'v':
    case 't':
    case 'M':
    case 'e':
    case 'k':
      return true;
    default:
      return false;
  }
}

// var, std and median give real results whatever the input.
bool HasRealResult(int32_t selector) {
  return selector == 'v' || selector == 't' || selector == 'd';
}

// The optional arguments of a statistic, read in place.
struct StatisticOptions {
  int32_t dim = -1;  // 0-based; -1 when none is given
  int32_t order = 0;
  bool normalise = false;
};

// Reads the dimension (the last argument where the statistic takes one),
// then the order of moment or the flag of var and std.
[[nodiscard]] int ReadStatisticOptions(EngineContext* ctx, int32_t selector, int32_t nin,
                                       StatisticOptions* options) {
  bool takesSecond = selector == 'M' || selector == 'v' || selector == 't';
  int32_t maxArgs = takesSecond ? 3 : 2;
  if (nin > maxArgs) return kTooManyArgin;
  if (selector == 'M' && nin < 2) return kTooFewArgin;
  if (nin == maxArgs) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != 0) return rc;
    if (value < 1) return kBadDim;
    options->dim = value - 1;
  }
  if (takesSecond && nin >= 2) {
    int32_t depth = nin - 2;
    if (selector == 'M') {
      if (int rc = GetIntScalarArg(ctx, depth, false, &options->order); rc != 0) return rc;
      if (options->order < 0) return kOutOfRangeArg;
    } else if (int rc = GetBoolScalarArg(ctx, depth, &options->normalise); rc != 0) {
      return rc;
    }
  }
  return kOk;
}

// Replaces the nin arguments by the value pushed on top of them.
void DropArgumentsBelowResult(EngineContext* ctx, int32_t nin) { DropValues(ctx, 1, nin); }

// One complex value as two doubles.
using Complex = ComplexScalar;

// |d|^k (cos k a + i sin k a), a the angle of d: the k-th power of a
// complex deviation.
Complex ComplexPower(double dr, double di, int32_t k) {
  double magnitude = std::exp(k / 2.0 * std::log(dr * dr + di * di));
  double angle = k * std::atan2(di, dr);
  return {magnitude * std::cos(angle), magnitude * std::sin(angle)};
}

// One reduced vector: n elements `stride` apart from re (and im).
struct Vector {
  const double* re;
  const double* im;  // null when real
  int64_t n;
  int64_t stride;
  double Re(int64_t j) const { return re[j * stride]; }
  double Im(int64_t j) const { return im != nullptr ? im[j * stride] : 0; }
};

Complex MeanOf(const Vector& v) {
  Complex s{0, 0};
  for (int64_t j = 0; j < v.n; ++j) {
    s.re += v.Re(j);
    s.im += v.Im(j);
  }
  return {s.re / v.n, s.im / v.n};
}

// var: the squared deviations from the mean over N - 1, or N with the flag.
double VarianceOf(const Vector& v, bool normalise) {
  Complex m = MeanOf(v);
  double s = 0;
  for (int64_t j = 0; j < v.n; ++j) {
    double dr = v.Re(j) - m.re;
    double di = v.Im(j) - m.im;
    s += v.im != nullptr ? dr * dr + di * di : dr * dr;
  }
  return s / (normalise ? v.n : v.n - 1);
}

// The sum of the k-th powers of the deviations from the mean; for real data
// |d|^k carrying the sign of d when k is odd.
Complex PowerSum(const Vector& v, Complex m, int32_t k) {
  Complex s{0, 0};
  for (int64_t j = 0; j < v.n; ++j) {
    double dr = v.Re(j) - m.re;
    if (v.im == nullptr) {
      double p = std::pow(std::fabs(dr), k);
      bool negative = k % 2 == 1 && !(v.Re(j) >= m.re);
      s.re += negative ? -p : p;
    } else {
      Complex p = ComplexPower(dr, v.Im(j) - m.im, k);
      s.re += p.re;
      s.im += p.im;
    }
  }
  return s;
}

Complex MomentOf(const Vector& v, int32_t k) {
  if (k == 0) return {1, 0};
  if (k == 1) return {0, 0};
  Complex s = PowerSum(v, MeanOf(v), k);
  double scale = 1.0 / v.n;
  return {scale * s.re, scale * s.im};
}

// skewness (k = 3) and kurtosis (k = 4): the k-th power sum over the second
// moment to the power k / 2, divided by N.
Complex StandardisedMomentOf(const Vector& v, int32_t k) {
  Complex m = MeanOf(v);
  Complex m2{0, 0};
  for (int64_t j = 0; j < v.n; ++j) {
    Complex d{v.Re(j) - m.re, v.Im(j) - m.im};
    Complex d2 = Mul(d, d);
    m2.re += d2.re;
    m2.im += d2.im;
  }
  m2 = {m2.re / v.n, m2.im / v.n};
  Complex s = PowerSum(v, m, k);
  if (v.im == nullptr) {
    double divisor = k == 3 ? std::sqrt(m2.re * m2.re * m2.re) : m2.re * m2.re;
    return {s.re / divisor / v.n, 0};
  }
  Complex root = PrincipalSqrt(m2.re, m2.im);
  Complex divisor = k == 3 ? Mul(Mul(root, root), root) : Mul(m2, m2);
  Complex q = DivideComplex(s.re, s.im, divisor.re, divisor.im);
  return {q.re / v.n, q.im / v.n};
}

// sum, prod and mean over whole storage rows: out (and outIm) receive, for
// every vector, its elements combined in order.
void SumProductOrMean(int32_t selector, const DimensionSplit& s, const double* re,
                      const double* im, double* out, double* outIm) {
  const bool product = selector == 'p';
  if (s.stride == 1 && (im == nullptr || !product)) {
    // Vectors along the contiguous dimension: each one accumulates in a
    // register, in the same order (the same results).
    for (int64_t o = 0; o < s.outer; ++o) {
      const double* x = re + o * s.length;
      double r = product ? 1 : 0;
      if (product) {
        for (int64_t j = 0; j < s.length; ++j) r *= x[j];
      } else {
        for (int64_t j = 0; j < s.length; ++j) r += x[j];
      }
      out[o] = selector == 'm' ? r / s.length : r;
      if (outIm != nullptr) {
        const double* xi = im + o * s.length;
        double ri = 0;
        for (int64_t j = 0; j < s.length; ++j) ri += xi[j];
        outIm[o] = selector == 'm' ? ri / s.length : ri;
      }
    }
    return;
  }
  for (int64_t o = 0; o < s.outer; ++o) {
    double* r = out + o * s.stride;
    double* ri = outIm != nullptr ? outIm + o * s.stride : nullptr;
    for (int64_t i = 0; i < s.stride; ++i) r[i] = product ? 1 : 0;
    if (ri != nullptr) {
      for (int64_t i = 0; i < s.stride; ++i) ri[i] = 0;
    }
    for (int64_t j = 0; j < s.length; ++j) {
      const int64_t base = (o * s.length + j) * s.stride;
      const double* x = re + base;
      if (!product) {
        for (int64_t i = 0; i < s.stride; ++i) r[i] += x[i];
        if (ri != nullptr) {
          const double* xi = im + base;
          for (int64_t i = 0; i < s.stride; ++i) ri[i] += xi[i];
        }
      } else if (ri == nullptr) {
        for (int64_t i = 0; i < s.stride; ++i) r[i] *= x[i];
      } else {
        const double* xi = im + base;
        for (int64_t i = 0; i < s.stride; ++i) {
          Complex p = Mul({r[i], ri[i]}, {x[i], xi[i]});
          r[i] = p.re;
          ri[i] = p.im;
        }
      }
    }
    if (selector == 'm') {
      for (int64_t i = 0; i < s.stride; ++i) r[i] /= s.length;
      if (ri != nullptr) {
        for (int64_t i = 0; i < s.stride; ++i) ri[i] /= s.length;
      }
    }
  }
}

// The other statistics, one vector at a time.
void StatisticPerVector(int32_t selector, const StatisticOptions& options, const DimensionSplit& s,
                        double* re, const double* im, double* out, double* outIm) {
  for (int64_t o = 0; o < s.outer; ++o) {
    for (int64_t i = 0; i < s.stride; ++i) {
      const int64_t base = o * s.stride * s.length + i;
      const int64_t at = o * s.stride + i;
      Vector v{re + base, im != nullptr ? im + base : nullptr, s.length, s.stride};
      Complex r{0, 0};
      switch (selector) {
        case 'd': r.re = SelectMedianStrided(re + base, s.length, s.stride); break;
        case 'v': r.re = VarianceOf(v, options.normalise); break;
        case 't': r.re = std::sqrt(VarianceOf(v, options.normalise)); break;
        case 'M': r = MomentOf(v, options.order); break;
        case 'e': r = StandardisedMomentOf(v, 3); break;
        default: r = StandardisedMomentOf(v, 4); break;
      }
      out[at] = r.re;
      if (outIm != nullptr) outIm[at] = r.im;
    }
  }
}

// Multiplies (a + ai i) into (x + xi i) in place: one step of cumprod.
inline void MultiplyInto(double& x, double& xi, double a, double ai) {
  double r = x * a - xi * ai;
  xi = x * ai + xi * a;
  x = r;
}

template <typename T>
int64_t CountNonzero(const T* p, int64_t n) {
  int64_t c = 0;
  for (int64_t k = 0; k < n; ++k) c += p[k] != 0;
  return c;
}

template <typename T>
int64_t CountNonzeroComplex(const T* re, const T* im, int64_t n) {
  int64_t c = 0;
  for (int64_t k = 0; k < n; ++k) c += re[k] != 0 || im[k] != 0;
  return c;
}

// Pushes the statistic of a non-empty array along options.dim (or the first
// dimension longer than 1) and computes it; the array may lie anywhere, the
// median reorders it. 1, 3, 109.
[[nodiscard]] int PushStatistic(EngineContext* ctx, int32_t selector,
                                const StatisticOptions& options, int32_t ndims,
                                const int32_t* dims, double* re, const double* im) {
  int32_t dim = options.dim;
  const DimensionSplit split = SplitAlongDimension(ndims, dims, &dim);
  int32_t resultDims[kMaxDims];
  int32_t resultNdims = ndims;
  std::memcpy(resultDims, dims, sizeof(int32_t) * static_cast<size_t>(ndims));
  if (dim < ndims) {
    resultDims[dim] = 1;
    if (dim == ndims - 1) --resultNdims;
  }
  const bool complexResult = im != nullptr && !HasRealResult(selector);
  double* out = nullptr;
  double* outIm = nullptr;
  if (int rc = PushNdDoubleArray(ctx, resultNdims, resultDims, &out,
                                 complexResult ? &outIm : nullptr);
      rc != 0) {
    return rc;
  }
  if (selector == 's' || selector == 'p' || selector == 'm') {
    SumProductOrMean(selector, split, re, im, out, outIm);
  } else {
    StatisticPerVector(selector, options, split, re, im, out, outIm);
  }
  return kOk;
}

}  // namespace

double SelectMedianStrided(double* data, int64_t n, int64_t stride) {
  if (n == 0) return 0;
  if (n == 1) return data[0];
  auto at = [data, stride](int64_t k) -> double& { return data[k * stride]; };
  int64_t lo = 0;
  int64_t hi = n - 1;
  while (lo <= hi) {
    // Elements below the pivot, or unordered with it, go to the front in
    // the order met; the pivot then lands at j.
    double pivot = at(hi);
    int64_t j = lo;
    for (int64_t t = lo; t < hi; ++t) {
      if (!(at(t) >= pivot)) {
        double swap = at(t);
        at(t) = at(j);
        at(j) = swap;
        ++j;
      }
    }
    at(hi) = at(j);
    at(j) = pivot;
    if (n == 2 * j + 1) return pivot;
    if (n == 2 * j + 2) {
      double next = at(j + 1);
      for (int64_t t = j + 2; t < n; ++t) {
        if (at(t) < next) next = at(t);
      }
      return (pivot + next) / 2;
    }
    if (n == 2 * j) {
      double previous = at(lo);
      for (int64_t t = lo + 1; t < j; ++t) {
        if (at(t) > previous) previous = at(t);
      }
      return (pivot + previous) / 2;
    }
    if (2 * j > n) {
      hi = j - 1;
    } else {
      lo = j + 1;
    }
  }
  // The range always holds the middle position; this is not reached.
  return at(n / 2);
}

int ComputeStatisticAlongDim(EngineContext* ctx, int32_t selector, int32_t nin) {
  if (!IsStatistic(selector)) return kIllegal;
  if (nin < 1) return kTooFewArgin;
  const int32_t xDepth = nin - 1;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, xDepth, &ndims, dims, &count, &re, &im) != kOk) return kWrongTypeRetry;
  StatisticOptions options;
  if (int rc = ReadStatisticOptions(ctx, selector, nin, &options); rc != 0) return rc;
  const bool dimGiven = options.dim >= 0;

  if (count == 0) {
    int rc = dimGiven         ? PushEmptyMatrix(ctx)
             : selector == 's' ? PushRealScalar(ctx, 0)
             : selector == 'p' ? PushRealScalar(ctx, 1)
                               : PushNaN(ctx);
    if (rc != 0) return rc;
    DropArgumentsBelowResult(ctx, nin);
    return kOk;
  }
  bool passThrough = selector == 's' || selector == 'p' || selector == 'm';
  if (passThrough && dimGiven && (options.dim >= ndims || dims[options.dim] == 1)) {
    DropValues(ctx, 0, nin - 1);
    return kOk;
  }

  if (int rc = PushStatistic(ctx, selector, options, ndims, dims, re, im); rc != 0) return rc;
  DropArgumentsBelowResult(ctx, nin);
  return kOk;
}

int PushRealStatistic(EngineContext* ctx, int32_t selector, const double* data, int32_t rows,
                      int32_t cols) {
  if (selector != 's' && selector != 'p' && selector != 'm') return kIllegal;
  const int32_t dims[2] = {rows, cols};
  // These three only read their operand.
  return PushStatistic(ctx, selector, StatisticOptions{}, 2, dims, const_cast<double*>(data),
                       nullptr);
}

int AccumulateAlongDim(EngineContext* ctx, int32_t product, int32_t nin) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 2) return kTooManyArgin;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, nin - 1, &ndims, dims, &count, &re, &im) != kOk) {
    return kWrongTypeRetry;
  }
  int32_t dim = -1;
  if (nin == 2) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != 0) return rc;
    if (value < 1) return kBadDim;
    dim = value - 1;
  }
  if (dim < ndims) {
    const DimensionSplit s = SplitAlongDimension(ndims, dims, &dim);
    for (int64_t o = 0; o < s.outer; ++o) {
      for (int64_t j = 1; j < s.length; ++j) {
        const int64_t at = (o * s.length + j) * s.stride;
        const int64_t before = at - s.stride;
        if (product == 0) {
          for (int64_t i = 0; i < s.stride; ++i) re[at + i] += re[before + i];
          if (im != nullptr) {
            for (int64_t i = 0; i < s.stride; ++i) im[at + i] += im[before + i];
          }
        } else if (im == nullptr) {
          for (int64_t i = 0; i < s.stride; ++i) re[at + i] *= re[before + i];
        } else {
          for (int64_t i = 0; i < s.stride; ++i) {
            MultiplyInto(re[at + i], im[at + i], re[before + i], im[before + i]);
          }
        }
      }
    }
  }
  DropValues(ctx, 0, nin - 1);
  return kOk;
}

int ComputeCovariance(EngineContext* ctx, int32_t nin) {
  if (nin < 1 || nin > 2 || CheckArgTypes(ctx, nin, "C[r") != 0) return kWrongTypeRetry;
  bool byRows = false;
  if (nin == 2) {
    double flag = 0;
    if (int rc = GetRealScalarArg(ctx, 0, &flag); rc != 0) return rc;
    byRows = flag != 0;
  }
  int32_t rows = 0;
  int32_t cols = 0;
  if (int rc = GetRealMatrix(ctx, nin - 1, &rows, &cols, nullptr, nullptr); rc != 0) {
    return kWrongTypeRetry;
  }
  if (int rc = PushZeroMatrix(ctx, cols, cols, false); rc != 0) return rc;
  if (rows <= 1) {
    DropArgumentsBelowResult(ctx, nin);
    return kOk;
  }
  double* xr = nullptr;
  double* xi = nullptr;
  double* c = nullptr;
  if (int rc = GetRealMatrix(ctx, nin, nullptr, nullptr, &xr, &xi); rc != 0) return rc;
  if (int rc = GetRealMatrix(ctx, 0, nullptr, nullptr, &c, nullptr); rc != 0) return rc;
  const int64_t n = cols;
  // Column means, summed row after row into the result's first row, then
  // subtracted from the argument, which the result replaces anyway.
  double* plane[2] = {xr, xi};
  for (double* x : plane) {
    if (x == nullptr) continue;
    for (int64_t s = 0; s < n; ++s) c[s] = 0;
    for (int64_t e = 0; e < rows; ++e) {
      for (int64_t s = 0; s < n; ++s) c[s] += x[e * n + s];
    }
    for (int64_t s = 0; s < n; ++s) c[s] /= rows;
    for (int64_t e = 0; e < rows; ++e) {
      for (int64_t s = 0; s < n; ++s) x[e * n + s] -= c[s];
    }
  }
  for (int64_t s = 0; s < n; ++s) c[s] = 0;
  for (int64_t e = 0; e < rows; ++e) {
    const double* row = xr + e * n;
    const double* rowIm = xi != nullptr ? xi + e * n : nullptr;
    for (int64_t r = 0; r < n; ++r) {
      double* out = c + r * n;
      if (rowIm == nullptr) {
        for (int64_t s = 0; s <= r; ++s) out[s] += row[r] * row[s];
      } else {
        for (int64_t s = 0; s <= r; ++s) out[s] += row[r] * row[s] + rowIm[r] * rowIm[s];
      }
    }
  }
  const double divisor = byRows ? rows : rows - 1;
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t s = 0; s <= r; ++s) {
      c[r * n + s] /= divisor;
      c[s * n + r] = c[r * n + s];
    }
  }
  DropArgumentsBelowResult(ctx, nin);
  return kOk;
}

int ComputeTrace(EngineContext* ctx) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetRealMatrix(ctx, 0, &rows, &cols, &re, &im) != kOk) return kWrongTypeRetry;
  double sr = 0;
  double si = 0;
  const int64_t n = rows < cols ? rows : cols;
  for (int64_t k = 0; k < n; ++k) {
    sr += re[k * cols + k];
    if (im != nullptr) si += im[k * cols + k];
  }
  int rc = im != nullptr ? PushComplexScalar(ctx, sr, si) : PushRealScalar(ctx, sr);
  if (rc != 0) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int CountNonzeroElements(EngineContext* ctx) {
  if (CheckArgTypes(ctx, 1, nullptr) != 0) return kWrongTypeRetry;
  int32_t count = 0;
  int64_t nonzero = 0;
  double* re = nullptr;
  double* im = nullptr;
  float* sre = nullptr;
  float* sim = nullptr;
  int32_t size = 0;
  void* data = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == kOk) {
    nonzero = im != nullptr ? CountNonzeroComplex(re, im, count) : CountNonzero(re, count);
  } else if (GetSingleArray(ctx, 0, nullptr, nullptr, &count, &sre, &sim) == kOk) {
    nonzero = sim != nullptr ? CountNonzeroComplex(sre, sim, count) : CountNonzero(sre, count);
  } else if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) == kOk) {
    switch (size) {
      case 1: nonzero = CountNonzero(static_cast<const uint8_t*>(data), count); break;
      case 2: nonzero = CountNonzero(static_cast<const uint16_t*>(data), count); break;
      case 4: nonzero = CountNonzero(static_cast<const uint32_t*>(data), count); break;
      default: nonzero = CountNonzero(static_cast<const uint64_t*>(data), count); break;
    }
  } else {
    return kWrongTypeRetry;
  }
  if (int rc = PushRealScalar(ctx, static_cast<double>(nonzero)); rc != 0) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

int StatisticHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return ComputeStatisticAlongDim(ctx, selector, nin);
}

int AccumulateHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return AccumulateAlongDim(ctx, selector, nin);
}

int CovarianceHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return ComputeCovariance(ctx, nin);
}

int TraceHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ComputeTrace(ctx); }

int NonzeroCountHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return CountNonzeroElements(ctx);
}

}  // namespace qel
