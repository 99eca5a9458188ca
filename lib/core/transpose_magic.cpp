// Transposes, isempty, magic squares, cross and dot. Transposes of 2-D
// values happen in place in the value layer; everything with more
// dimensions goes through the permutation of the reshaping built-ins.
#include "lib/core/transpose_magic.h"

#include <cstring>
#include <utility>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dimension_split.h"
#include "lib/core/elementwise_arith.h"
#include "lib/core/reshape_concat.h"

namespace qel {
namespace {

// The largest magic square: its n^2 elements stay below 2^28, and n^2 + n
// fits every index computed in 32 bits.
inline constexpr double kMaxMagicOrder = 16383;

// Exchanges elements (r1, c) and (r2, c) of a row-major matrix with n
// columns.
void SwapInColumn(double* values, int32_t n, int32_t r1, int32_t r2, int32_t c) {
  std::swap(values[int64_t{r1} * n + c], values[int64_t{r2} * n + c]);
}

// A 1-based dimension argument at depth 0 (an integer-valued real scalar by
// the caller's type check) as a 0-based dimension. Any dimension past the
// last one behaves alike, so large values are clamped. kBadDim below 1.
[[nodiscard]] int ReadDimension(EngineContext* ctx, int32_t* dim) {
  double value = 0;
  if (int rc = GetRealScalarArg(ctx, 0, &value); rc != 0) return rc;
  if (!(value >= 1)) return kBadDim;
  *dim = value > kMaxDims + 1 ? kMaxDims : static_cast<int32_t>(value) - 1;
  return kOk;
}

// The shape and real plane of a real double array.
struct RealArray {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  double* re = nullptr;
};

[[nodiscard]] int ReadRealArray(EngineContext* ctx, int32_t depth, RealArray* a) {
  return GetDoubleArray(ctx, depth, &a->ndims, a->dims, &a->count, &a->re, nullptr);
}

bool SameShape(const RealArray& a, const RealArray& b) {
  if (a.ndims != b.ndims) return false;
  for (int32_t d = 0; d < a.ndims; ++d) {
    if (a.dims[d] != b.dims[d]) return false;
  }
  return true;
}

// A vector of n elements: every dimension is 1 or n.
bool IsVectorOf(const RealArray& a, int32_t n) {
  for (int32_t d = 0; d < a.ndims; ++d) {
    if (a.dims[d] != 1 && a.dims[d] != n) return false;
  }
  return a.count == n;
}

}  // namespace

int TransposeArray(EngineContext* ctx) {
  if (CheckArgTypes(ctx, 1, nullptr) != 0) return kWrongTypeRetry;
  int rc = TransposeTopValue(ctx);
  if (rc == kOk || IsGrowthCode(rc)) return rc;
  // N-dimensional arrays, lists and cell arrays: the first two dimensions
  // exchanged by permute(x, [2 1]).
  double* order = nullptr;
  if (int push = PushNewMatrix(ctx, 1, 2, &order, nullptr); push != 0) return push;
  order[0] = 2;
  order[1] = 1;
  rc = PermuteDimensions(ctx, 0);
  if (rc != kOk) DropValues(ctx, 0, 1);
  return rc;
}

int ConjugateTransposeArray(EngineContext* ctx) {
  if (int rc = TransposeArray(ctx); rc != 0) return rc;
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  bool numeric = IsComplexPlain(d->flags) || (IsTypedBlock(d->flags) && d->extra == kClassNumeric);
  return numeric ? ConjugateArrayInPlace(ctx) : kOk;
}

int TestEmptyValue(EngineContext* ctx) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  bool empty = false;
  if (IsListKind(d.flags)) {
    if (d.extra == kListCell) {
      int32_t count = 0;
      if (GetCellArrayDims(ctx, 0, nullptr, nullptr, &count, nullptr) != kOk) {
        return kWrongTypeRetry;
      }
      empty = count == 0;
    } else if (d.extra == kListStructArray) {
      // A structure array's dimension record is data of its own, but an
      // array of 0 x n elements (what deleting every element leaves) is empty.
      int32_t count = 0;
      if (GetArgDims(ctx, 0, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
      empty = count == 0;
    } else if (d.extra == kListPlain || d.extra == kListStruct) {
      empty = d.cells == 0;
    } else {
      return kWrongTypeRetry;
    }
  } else if (IsTypedBlock(d.flags)) {
    if (d.extra < kClassNumeric || d.extra > kClassLogical) return kWrongTypeRetry;
    int32_t count = 0;
    if (GetArgDims(ctx, 0, nullptr, nullptr, &count) != kOk) return kWrongTypeRetry;
    empty = count == 0;
  } else if (IsPlainMatrix(d.flags)) {
    empty = d.cells == 0;
  } else {
    return kWrongTypeRetry;
  }
  if (int rc = PushLogicalScalar(ctx, empty ? 1 : 0); rc != 0) return rc;
  DropValues(ctx, 1, 1);
  return kOk;
}

void FillOddMagicSquare(double* values, int32_t m, int32_t rowStride) {
  const int64_t total = int64_t{m} * m;
  int32_t r = 0;
  int32_t c = (m - 1) / 2;
  for (int64_t number = 1; number <= total; ++number) {
    values[int64_t{r} * rowStride + c] = static_cast<double>(number);
    r = r == 0 ? m - 1 : r - 1;
    c = c == m - 1 ? 0 : c + 1;
    if (number % m == 0) {
      r = (r + 2) % m;
      c = c == 0 ? m - 1 : c - 1;
    }
  }
}

void BuildMagicSquareKernel(double* values, int32_t n) {
  if (n <= 0) return;
  if (n % 2 == 1) {
    FillOddMagicSquare(values, n, n);
    return;
  }
  const int64_t nn = n;
  if (n % 4 == 0) {
    // Elements on the diagonals of each 4 x 4 block count down from n^2,
    // the others up from 1.
    for (int64_t r = 0; r < nn; ++r) {
      for (int64_t c = 0; c < nn; ++c) {
        bool rowLow = (r + 1) % 4 < 2;
        bool colLow = (c + 1) % 4 < 2;
        double up = static_cast<double>(nn * r + c + 1);
        values[r * nn + c] = rowLow != colLow ? up : static_cast<double>(nn * nn + 1) - up;
      }
    }
    return;
  }
  // n = 2m with m odd: four odd squares, then exchanges between the halves.
  const int32_t m = n / 2;
  const double mm = static_cast<double>(m) * m;
  FillOddMagicSquare(values, m, n);
  for (int64_t r = 0; r < m; ++r) {
    for (int64_t c = 0; c < m; ++c) {
      double a = values[r * nn + c];
      values[r * nn + c + m] = a + 2 * mm;
      values[(r + m) * nn + c] = a + 3 * mm;
      values[(r + m) * nn + c + m] = a + mm;
    }
  }
  const int32_t k = (m - 1) / 2;
  for (int32_t r = 0; r < m; ++r) {
    for (int32_t c = 0; c < k; ++c) SwapInColumn(values, n, r, r + m, c);
  }
  // In the middle row the exchange moves one column to the right.
  SwapInColumn(values, n, k, k + m, 0);
  SwapInColumn(values, n, k, k + m, k);
  const int32_t last = m >= 3 ? (m - 3) / 2 : 0;
  for (int32_t c = n - last; c < n; ++c) {
    for (int32_t r = 0; r < m; ++r) SwapInColumn(values, n, r, r + m, c);
  }
}

int BuildMagicSquare(EngineContext* ctx) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  if (GetRealMatrix(ctx, 0, &rows, &cols, &re, nullptr) != kOk || rows != 1 || cols != 1) {
    return kWrongTypeRetry;
  }
  const double value = re[0];
  if (value > kMaxMagicOrder) return kObjTooLarge;
  // Not above 0, NaN included: no square.
  const int32_t n = value > 0 ? static_cast<int32_t>(value) : 0;
  double* out = nullptr;
  if (int rc = PushNewMatrix(ctx, n, n, &out, nullptr); rc != 0) return rc;
  BuildMagicSquareKernel(out, n);
  DropValues(ctx, 1, 1);
  return kOk;
}

int ComputeCrossProduct(EngineContext* ctx, int32_t nin) {
  if (nin < 2 || nin > 3 || CheckArgTypes(ctx, nin, "aa[i") != 0) return kWrongTypeRetry;
  RealArray a;
  RealArray b;
  if (ReadRealArray(ctx, nin - 1, &a) != kOk || ReadRealArray(ctx, nin - 2, &b) != kOk) {
    return kWrongTypeRetry;
  }
  DimensionSplit split{1, 1, 3};
  if (nin == 3) {
    int32_t dim = 0;
    if (int rc = ReadDimension(ctx, &dim); rc != 0) return rc;
    if (!SameShape(a, b)) return kIncompSize;
    if (dim >= a.ndims || a.dims[dim] != 3) return kBadSize;
    split = SplitAlongDimension(a.ndims, a.dims, &dim);
  } else if (!(a.count == 3 && b.count == 3)) {
    // Two three-element arrays are vectors whatever their orientations
    // (their elements are consecutive); other arrays share one shape and
    // are crossed along its first dimension of length 3.
    if (!SameShape(a, b)) return kIncompSize;
    int32_t dim = 0;
    while (dim < a.ndims && a.dims[dim] != 3) ++dim;
    if (dim == a.ndims) return kBadSize;
    split = SplitAlongDimension(a.ndims, a.dims, &dim);
  }
  double* x = a.re;
  const double* y = b.re;
  const int64_t s = split.stride;
  for (int64_t o = 0; o < split.outer; ++o) {
    for (int64_t i = 0; i < s; ++i) {
      const int64_t k = o * s * 3 + i;
      double x0 = x[k], x1 = x[k + s], x2 = x[k + 2 * s];
      double y0 = y[k], y1 = y[k + s], y2 = y[k + 2 * s];
      x[k] = x1 * y2 - x2 * y1;
      x[k + s] = x2 * y0 - x0 * y2;
      x[k + 2 * s] = x0 * y1 - x1 * y0;
    }
  }
  DropValues(ctx, 0, nin - 1);
  return kOk;
}

int ComputeDotProduct(EngineContext* ctx, int32_t nin) {
  if (nin < 2 || nin > 3 || CheckArgTypes(ctx, nin, "aa[i") != 0) return kWrongTypeRetry;
  RealArray a;
  RealArray b;
  if (ReadRealArray(ctx, nin - 1, &a) != kOk || ReadRealArray(ctx, nin - 2, &b) != kOk) {
    return kWrongTypeRetry;
  }
  int32_t dim = -1;
  if (nin == 3) {
    if (int rc = ReadDimension(ctx, &dim); rc != 0) return rc;
    if (!SameShape(a, b)) return kIncompSize;
  } else if (IsVectorOf(a, a.count) && IsVectorOf(b, a.count)) {
    double sum = 0;
    for (int64_t k = 0; k < a.count; ++k) sum += a.re[k] * b.re[k];
    if (int rc = PushRealScalar(ctx, sum); rc != 0) return rc;
    DropValues(ctx, 1, nin);
    return kOk;
  } else {
    if (!SameShape(a, b)) return kIncompSize;
    dim = 0;
    if (a.ndims > 2) {
      dim = a.ndims - 1;
      while (dim > 0 && a.dims[dim] <= 1) --dim;
    }
  }
  if (a.ndims > kMaxDims) return kOutOfRangeArg;
  const DimensionSplit s = SplitAlongDimension(a.ndims, a.dims, &dim);
  int32_t resultDims[kMaxDims];
  int32_t resultNdims = a.ndims;
  std::memcpy(resultDims, a.dims, sizeof(int32_t) * static_cast<size_t>(a.ndims));
  if (dim < a.ndims) {
    resultDims[dim] = 1;
    if (dim == a.ndims - 1) --resultNdims;
  }
  double* out = nullptr;
  if (int rc = PushNdDoubleArray(ctx, resultNdims, resultDims, &out, nullptr); rc != 0) return rc;
  if (a.count > 0) {
    for (int64_t o = 0; o < s.outer; ++o) {
      double* row = out + o * s.stride;
      for (int64_t i = 0; i < s.stride; ++i) row[i] = 0;
      for (int64_t j = 0; j < s.length; ++j) {
        const int64_t base = (o * s.length + j) * s.stride;
        for (int64_t i = 0; i < s.stride; ++i) row[i] += a.re[base + i] * b.re[base + i];
      }
    }
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int TransposeHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return TransposeArray(ctx); }

int ConjugateTransposeHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ConjugateTransposeArray(ctx);
}

int EmptyTestHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return TestEmptyValue(ctx); }

int MagicSquareHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return BuildMagicSquare(ctx);
}

int CrossProductHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return ComputeCrossProduct(ctx, nin);
}

int DotProductHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return ComputeDotProduct(ctx, nin);
}

}  // namespace qel
