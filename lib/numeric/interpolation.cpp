// interp1, interpn, map2int, intmax and intmin. Interpolation works on the
// real and imaginary planes separately; queries outside the grid take the
// fixed extrapolation value and are no error.
#include "lib/numeric/interpolation.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The error of coordinates that are not monotonic.
[[nodiscard]] int RaiseUnsorted(EngineContext* ctx) {
  return RaiseErrorById(ctx, "QEL:unsorted", -1, "Coordinates are not monotonic", -1);
}

// The trailing method text and extrapolation value of interp1 and interpn,
// read without changing the stack: `skip` receives how many of the top
// arguments they take.
struct MethodArgs {
  InterpMethod method = InterpMethod::kLinear;
  double extrapRe = kNaN;
  double extrapIm = 0;
  int32_t skip = 0;
};

// The value after a text is extrapval: a plain double scalar (45 for any
// other class, which is not converted: converting would turn the method
// text into numbers too; 104 when not one element); a text on top names
// the method (108 when unknown).
[[nodiscard]] int ReadMethodArgs(EngineContext* ctx, int32_t nargin, MethodArgs* m) {
  if (nargin >= 2 && IsCharArg(ctx, 1)) {
    if (!IsPlainDoubleArg(ctx, 0)) return kWrongType;
    if (int rc = GetComplexScalarArg(ctx, 0, &m->extrapRe, &m->extrapIm); rc != kOk) {
      return rc == kNonScalarArg ? rc : kWrongType;
    }
    m->skip = 1;
  }
  if (nargin > m->skip && IsCharArg(ctx, m->skip)) {
    uint16_t unit = 0;
    if (int rc = ReadFirstUnitOfText(ctx, m->skip, &unit); rc != kOk) return kWrongTypeRetry;
    if (!InterpMethodFromLetter(unit, &m->method)) return kUnknownOpt;
    ++m->skip;
  }
  return kOk;
}

// Converts the n arguments from depth `first` on to double arrays. 46 for a
// value that is no numeric, char or logical array; 3.
[[nodiscard]] int ConvertToDouble(EngineContext* ctx, int32_t first, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const int rc = ConvertArgToFloatClass(ctx, first + k, false, nullptr);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Slope of the data between points k and k + 1; 0 across equal coordinates.
inline double Secant(const double* x, const double* y, int64_t ys, int32_t k) {
  const double dx = x != nullptr ? x[k + 1] - x[k] : 1.0;
  if (dx == 0) return 0;
  return (y[(k + 1) * ys] - y[k * ys]) / dx;
}

// The value at q in interval f of one plane of one series (n points, y at
// stride ys; x null for the coordinates 1 ... n).
double InterpolatePlane(const double* x, const double* y, int64_t ys, int32_t n, int32_t f,
                        double q, InterpMethod method) {
  const double x0 = x != nullptr ? x[f] : f + 1.0;
  const double x1 = x != nullptr ? x[f + 1] : f + 2.0;
  const double y0 = y[f * ys];
  const double y1 = y[(f + 1) * ys];
  const double h = x1 - x0;
  // Two equal coordinates at the end of the grid: the later point holds.
  if (h == 0) return y1;
  switch (method) {
    case InterpMethod::kLinear: {
      const double t = (q - x0) / h;
      return (1 - t) * y0 + t * y1;
    }
    case InterpMethod::kNearest: return std::fabs(x1 - q) < std::fabs(q - x0) ? y1 : y0;
    case InterpMethod::kPrevious: return y0;
    case InterpMethod::kNext: return q > x0 ? y1 : y0;
    case InterpMethod::kCubic:
    case InterpMethod::kShapePreserving: break;
  }
  const bool preserve = method == InterpMethod::kShapePreserving;
  const double sf = Secant(x, y, ys, f);
  double inner = 0;  // I: the slope at x_f+1 is sf - I
  double outer = 0;  // J: the slope at x_f is sf + J
  if (n > 2) {
    auto forward = [&] {
      const double next = Secant(x, y, ys, f + 1);
      return preserve && !(next * sf > 0) ? sf : (sf - next) / 2;
    };
    auto backward = [&] {
      const double prev = Secant(x, y, ys, f - 1);
      return preserve && !(prev * sf > 0) ? -sf : (prev - sf) / 2;
    };
    if (f == 0) {
      inner = forward();
      outer = inner / 2;
    } else if (f + 2 < n) {
      outer = backward();
      inner = forward();
    } else {
      outer = backward();
      inner = outer / 2;
    }
  }
  const double s = q - x0;
  const double u = sf + outer;
  const double v = (inner - 2 * outer) / h;
  const double w = (outer - inner) / (h * h);
  return y0 + s * (s * (w * s + v) + u);
}

// Whether n coordinates never decrease (NaN fails), or never increase.
bool NonDecreasing(const double* x, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k) {
    if (!(x[k + 1] >= x[k])) return false;
  }
  return true;
}
bool NonIncreasing(const double* x, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k) {
    if (!(x[k + 1] <= x[k])) return false;
  }
  return true;
}

bool SameDims(const DoubleArrayView& a, const DoubleArrayView& b) {
  if (a.ndims != b.ndims) return false;
  for (int32_t k = 0; k < a.ndims; ++k) {
    if (a.dims[k] != b.dims[k]) return false;
  }
  return true;
}

// The integer classes of map2int, intmax and intmin.
struct IntegerClass {
  int32_t size;  // bytes
  bool isUnsigned;
};

// Parses "int8" ... "uint64"; false for any other name.
bool ParseIntegerClass(const char* name, int32_t length, IntegerClass* c) {
  int32_t at = 0;
  c->isUnsigned = length > 0 && name[0] == 'u';
  if (c->isUnsigned) at = 1;
  if (length - at < 4 || std::strncmp(name + at, "int", 3) != 0) return false;
  const char* size = name + at + 3;
  const int32_t digits = length - at - 3;
  auto is = [&](const char* text) {
    return static_cast<int32_t>(std::strlen(text)) == digits && std::strncmp(size, text, digits) == 0;
  };
  if (is("8")) c->size = 1;
  else if (is("16")) c->size = 2;
  else if (is("32")) c->size = 4;
  else if (is("64")) c->size = 8;
  else return false;
  return true;
}

// Writes v (in the class's range) as one element of that class.
void StoreInteger(void* data, int64_t k, const IntegerClass& c, uint64_t bits) {
  uint8_t* p = static_cast<uint8_t*>(data) + k * c.size;
  switch (c.size) {
    case 1: { const uint8_t b = static_cast<uint8_t>(bits); std::memcpy(p, &b, 1); break; }
    case 2: { const uint16_t b = static_cast<uint16_t>(bits); std::memcpy(p, &b, 2); break; }
    case 4: { const uint32_t b = static_cast<uint32_t>(bits); std::memcpy(p, &b, 4); break; }
    default: std::memcpy(p, &bits, 8); break;
  }
}

// The element of class c that r in [0, 1] maps to, as its bit pattern.
uint64_t MapUnitToInteger(double r, const IntegerClass& c) {
  constexpr double kTwo64 = 18446744073709551616.0;
  if (c.size == 8) {
    // trunc(r 2^64), 2^64 - 1 at the top; the signed class is shifted by 2^63.
    const double v = std::trunc(r * kTwo64);
    const uint64_t u = r >= 1 || v >= kTwo64 ? UINT64_MAX : static_cast<uint64_t>(v);
    return c.isUnsigned ? u : u ^ (uint64_t{1} << 63);
  }
  const double span = c.size == 1 ? 255.999 : c.size == 2 ? 65535.999 : 4294967295.999;
  const double top = c.size == 1 ? 255.0 : c.size == 2 ? 65535.0 : 4294967295.0;
  if (c.isUnsigned) {
    double v = std::trunc(r * span);
    v = v < 0 ? 0 : v > top ? top : v;
    return static_cast<uint64_t>(v);
  }
  const double half = (top + 1) / 2;
  double v = std::floor(r * span - half);
  v = v < -half ? -half : v > half - 1 ? half - 1 : v;
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}

}  // namespace

int ViewDoubleArrayArg(EngineContext* ctx, int32_t depth, DoubleArrayView* a) {
  return GetDoubleArray(ctx, depth, &a->ndims, a->dims, &a->count, &a->re, &a->im);
}

int ReadFirstUnitOfText(EngineContext* ctx, int32_t depth, uint16_t* unit) {
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, depth, &a) || a.blockClass != kClassChar) return kWrongType;
  *unit = 0;
  if (a.count > 0) std::memcpy(unit, a.re, sizeof(uint16_t));
  return kOk;
}

bool InterpMethodFromLetter(uint16_t unit, InterpMethod* method) {
  switch (unit) {
    case 0: case 'l': case '1': *method = InterpMethod::kLinear; return true;
    case 'n': case '0': *method = InterpMethod::kNearest; return true;
    case '<': *method = InterpMethod::kPrevious; return true;
    case '>': *method = InterpMethod::kNext; return true;
    case 'c': case '3': *method = InterpMethod::kCubic; return true;
    case 'p': *method = InterpMethod::kShapePreserving; return true;
    default: return false;
  }
}

int32_t FindInterval(const double* x, int64_t xStride, int32_t n, double q) {
  if (n < 2) return -1;
  if (x == nullptr) {
    // The last coordinate belongs to the last interval, as with given ones.
    if (!(q >= 1 && q <= n)) return -1;
    const int32_t f = static_cast<int32_t>(q) - 1;
    return f < n - 1 ? f : n - 2;
  }
  const double first = x[0];
  const double last = x[(n - 1) * xStride];
  int32_t lo = 0;
  int32_t hi = n - 1;
  if (first <= last) {
    if (!(q >= first && q <= last)) return -1;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (q >= x[mid * xStride]) {
        if (lo == mid) return mid;
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  if (!(q <= first && q >= last)) return -1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (q > x[mid * xStride]) {
      hi = mid;
    } else {
      if (lo == mid) return mid;
      lo = mid;
    }
  }
  return lo;
}

int Interp1(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  MethodArgs m;
  if (int rc = ReadMethodArgs(ctx, nargin, &m); rc != kOk) return rc;
  const int32_t numeric = nargin - m.skip;
  if (numeric < 2) return kTooFewArgin;
  if (numeric > 3) return kTooManyArgin;
  if (int rc = ConvertToDouble(ctx, m.skip, numeric); rc != kOk) return rc;
  const bool hasX = numeric == 3;
  DoubleArrayView x;
  DoubleArrayView y;
  DoubleArrayView xi;
  if (hasX && ViewDoubleArrayArg(ctx, m.skip + 2, &x) != kOk) return kWrongTypeRetry;
  if (ViewDoubleArrayArg(ctx, m.skip + 1, &y) != kOk) return kWrongTypeRetry;
  if (ViewDoubleArrayArg(ctx, m.skip, &xi) != kOk) return kWrongTypeRetry;

  // One series, or one per column of every page of y.
  const bool single = (!hasX || x.count == y.count) && y.IsVector();
  const int32_t rows = y.dims[0];
  const int32_t cols = single ? 1 : y.dims[1];
  const int32_t n = single ? y.count : rows;
  if (hasX && x.count != n) return kBadDim;
  const int64_t pages = single || int64_t{rows} * cols == 0 ? 1 : y.count / (int64_t{rows} * cols);
  if (hasX && !NonDecreasing(x.re, x.count)) return RaiseUnsorted(ctx);

  const bool queryVector = xi.IsVector() || xi.count == 0;
  int32_t outNdims = xi.ndims;
  int32_t outDims[kMaxDims];
  std::memcpy(outDims, xi.dims, sizeof(outDims));
  if (single) {
    if (!queryVector) return kBadDim;
  } else if (queryVector) {
    outNdims = y.ndims;
    std::memcpy(outDims, y.dims, sizeof(outDims));
    outDims[0] = xi.count;
  } else {
    if (xi.ndims != y.ndims) return kBadDim;
    for (int32_t k = 1; k < y.ndims; ++k) {
      if (xi.dims[k] != y.dims[k]) return kBadDim;
    }
  }
  const int32_t nq = single || queryVector ? xi.count : xi.dims[0];
  const bool complex = y.im != nullptr || m.extrapIm != 0;

  double* outRe = nullptr;
  double* outIm = nullptr;
  if (int rc = PushNdDoubleArray(ctx, outNdims, outDims, &outRe, complex ? &outIm : nullptr);
      rc != kOk) {
    return rc;
  }
  const double* xs = hasX ? x.re : nullptr;
  for (int64_t p = 0; p < pages && outRe != nullptr; ++p) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t yBase = p * rows * cols + c;
      const int64_t yStride = single ? 1 : cols;
      const int64_t qBase = queryVector ? 0 : p * int64_t{nq} * cols + c;
      const int64_t qStride = queryVector || single ? 1 : cols;
      const int64_t oBase = single ? 0 : p * int64_t{nq} * cols + c;
      const int64_t oStride = single ? 1 : cols;
      for (int32_t k = 0; k < nq; ++k) {
        const double q = xi.re[qBase + k * qStride];
        const int32_t f = FindInterval(xs, 1, n, q);
        const int64_t o = oBase + k * oStride;
        if (f < 0) {
          outRe[o] = m.extrapRe;
          if (complex) outIm[o] = m.extrapIm;
          continue;
        }
        outRe[o] = InterpolatePlane(xs, y.re + yBase, yStride, n, f, q, m.method);
        if (complex) {
          outIm[o] = y.im != nullptr ? InterpolatePlane(xs, y.im + yBase, yStride, n, f, q, m.method)
                                     : 0;
        }
      }
    }
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

namespace {

// Distance in V between neighbours along each dimension of the grid; V's
// size must match the grid vectors'.
int GridStrides(const DoubleArrayView& v, const DoubleArrayView* x, int32_t d, int64_t* stride) {
  if (d == 1) {
    if (v.count != x[0].count) return kBadSize;
    stride[0] = 1;
    return kOk;
  }
  for (int32_t k = 0; k < d; ++k) {
    const int32_t size = k < v.ndims ? v.dims[k] : 1;
    if (size != x[k].count) return kBadSize;
  }
  stride[0] = v.dims[1];
  stride[1] = 1;
  int64_t below = int64_t{v.dims[0]} * v.dims[1];
  for (int32_t k = 2; k < d; ++k) {
    stride[k] = below;
    below *= k < v.ndims ? v.dims[k] : 1;
  }
  return kOk;
}

// The linear interpolation in a cell: every corner of it (from base)
// weighted by the upper neighbours' weights along each dimension.
inline void SumCellCorners(const DoubleArrayView& v, int64_t base, const int64_t* stride,
                           const double* upper, int32_t d, double* sumRe, double* sumIm) {
  for (uint32_t corner = 0; corner < (uint32_t{1} << d); ++corner) {
    double weight = 1;
    int64_t at = base;
    for (int32_t k = 0; k < d; ++k) {
      if ((corner >> k) & 1) {
        weight *= upper[k];
        at += stride[k];
      } else {
        weight *= 1 - upper[k];
      }
    }
    *sumRe += weight * v.re[at];
    if (v.im != nullptr) *sumIm += weight * v.im[at];
  }
}

}  // namespace

int Interpn(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (CheckArgTypes(ctx, nargin, nullptr) != kOk) return kWrongTypeRetry;
  MethodArgs m;
  if (int rc = ReadMethodArgs(ctx, nargin, &m); rc != kOk) return rc;
  if (m.method == InterpMethod::kCubic || m.method == InterpMethod::kShapePreserving) {
    return kUnknownOpt;
  }
  const int32_t numeric = nargin - m.skip;
  if (numeric < 3) return kTooFewArgin;
  // x1 ... xd, V and y1 ... yd: an odd count.
  if (numeric % 2 == 0) return kBadArg;
  const int32_t d = numeric / 2;
  if (d > kMaxDims) return kBadDim;
  if (int rc = ConvertToDouble(ctx, m.skip, numeric); rc != kOk) return rc;
  DoubleArrayView x[kMaxDims];
  DoubleArrayView y[kMaxDims];
  DoubleArrayView v;
  const int32_t top = m.skip + numeric - 1;
  for (int32_t k = 0; k < d; ++k) {
    if (ViewDoubleArrayArg(ctx, top - k, &x[k]) != kOk) return kWrongTypeRetry;
    if (ViewDoubleArrayArg(ctx, m.skip + d - 1 - k, &y[k]) != kOk) return kWrongTypeRetry;
  }
  if (ViewDoubleArrayArg(ctx, top - d, &v) != kOk) return kWrongTypeRetry;
  bool increasing[kMaxDims];
  for (int32_t k = 0; k < d; ++k) {
    increasing[k] = NonDecreasing(x[k].re, x[k].count);
    if (!increasing[k] && !NonIncreasing(x[k].re, x[k].count)) return RaiseUnsorted(ctx);
  }
  if (v.ndims > 2 && v.ndims > d) return kBadDim;
  int64_t stride[kMaxDims];
  if (int rc = GridStrides(v, x, d, stride); rc != kOk) return rc;
  for (int32_t k = 1; k < d; ++k) {
    if (!SameDims(y[k], y[0])) return kBadSize;
  }
  const bool complex = v.im != nullptr || m.extrapIm != 0;
  double* outRe = nullptr;
  double* outIm = nullptr;
  if (int rc = PushNdDoubleArray(ctx, y[0].ndims, y[0].dims, &outRe, complex ? &outIm : nullptr);
      rc != kOk) {
    return rc;
  }
  const int32_t count = outRe != nullptr ? y[0].count : 0;
  int32_t cell[kMaxDims];
  double upper[kMaxDims];  // weight of the upper neighbour
  for (int32_t p = 0; p < count; ++p) {
    bool inside = true;
    for (int32_t k = 0; k < d && inside; ++k) {
      const double q = y[k].re[p];
      cell[k] = FindInterval(x[k].re, 1, x[k].count, q);
      if (cell[k] < 0) {
        inside = false;
        break;
      }
      const double lo = x[k].re[cell[k]];
      const double hi = x[k].re[cell[k] + 1];
      switch (m.method) {
        case InterpMethod::kNearest: upper[k] = std::fabs(hi - q) < std::fabs(q - lo) ? 1 : 0; break;
        case InterpMethod::kPrevious: upper[k] = 0; break;
        case InterpMethod::kNext: upper[k] = (increasing[k] ? q > lo : q < lo) ? 1 : 0; break;
        default: upper[k] = hi == lo ? 1 : (q - lo) / (hi - lo); break;
      }
    }
    if (!inside) {
      outRe[p] = m.extrapRe;
      if (complex) outIm[p] = m.extrapIm;
      continue;
    }
    int64_t base = 0;
    for (int32_t k = 0; k < d; ++k) base += cell[k] * stride[k];
    double sumRe = 0;
    double sumIm = 0;
    if (m.method != InterpMethod::kLinear) {
      for (int32_t k = 0; k < d; ++k) base += upper[k] != 0 ? stride[k] : 0;
      sumRe = v.re[base];
      sumIm = v.im != nullptr ? v.im[base] : 0;
    } else {
      SumCellCorners(v, base, stride, upper, d, &sumRe, &sumIm);
    }
    outRe[p] = sumRe;
    if (complex) outIm[p] = v.im != nullptr ? sumIm : 0;
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int Map2int(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin == 2) return kTooFewArgin;
  if (CheckArgTypes(ctx, nargin, "a[rrS") != kOk) return kWrongTypeRetry;
  IntegerClass c{1, true};
  if (nargin == 4) {
    char name[8];
    int32_t length = 0;
    if (GetStringArgToBuffer(ctx, 0, name, sizeof(name), &length) != kOk ||
        !ParseIntegerClass(name, length, &c)) {
      return kUnknownOpt;
    }
  }
  double xmin = 0;
  double xmax = 1;
  if (nargin >= 3) {
    if (int rc = GetRealScalarArg(ctx, nargin - 2, &xmin); rc != kOk) return rc;
    if (int rc = GetRealScalarArg(ctx, nargin - 3, &xmax); rc != kOk) return rc;
  }
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, nargin - 1, &x) != kOk) return kWrongTypeRetry;
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, x.ndims, x.dims, c.size, c.isUnsigned, &data); rc != kOk) {
    return rc;
  }
  // r = (x - xmin) / (xmax - xmin) clipped to [0, 1]; NaN maps to xmin. An
  // empty range is a step at xmin rather than a division by zero.
  const double width = xmax - xmin;
  for (int32_t k = 0; k < x.count; ++k) {
    double r = width != 0 ? (x.re[k] - xmin) / width : (x.re[k] > xmin ? 1.0 : 0.0);
    if (!(r > 0)) r = 0;
    if (r > 1) r = 1;
    StoreInteger(data, k, c, MapUnitToInteger(r, c));
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

int IntLimit(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  IntegerClass c{4, false};
  if (nargin == 1) {
    if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
    char name[8];
    int32_t length = 0;
    if (GetStringArgToBuffer(ctx, 0, name, sizeof(name), &length) != kOk) return kUnknownOpt;
    if (length > 0 && !ParseIntegerClass(name, length, &c)) return kUnknownOpt;
  }
  const int32_t dims[2] = {1, 1};
  void* data = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, dims, c.size, c.isUnsigned, &data); rc != kOk) return rc;
  const int bits = 8 * c.size;
  uint64_t value = 0;
  if (selector == 'a') {
    value = c.isUnsigned ? UINT64_MAX : (uint64_t{1} << (bits - 1)) - 1;
  } else {
    value = c.isUnsigned ? 0 : uint64_t{1} << (bits - 1);
  }
  StoreInteger(data, 0, c, value);
  DropValues(ctx, 1, nargin);
  return kOk;
}

}  // namespace qel
