// Matrix power: square-and-multiply for integer exponents in the free data
// stack beyond the base, the matrix exponential for scalar bases.
#include "lib/core/matrix_power.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/elementwise_arith.h"
#include "lib/core/matrix_exponential.h"
#include "lib/core/matrix_product.h"

namespace qel {
namespace {

inline bool IsIntegerValued(double x) { return std::floor(x + 0.5) == x; }

// Free cells of the data stack beyond its top, and their first cell.
int64_t FreeCells(EngineContext* ctx, Cell** first) {
  int32_t bytes = 0;
  GetFreeDataSpace(ctx, &bytes, first);
  return bytes / 8;
}

// Both operands one element: the scalar power, in the operands' place.
int ScalarToScalar(EngineContext* ctx) {
  double ar = 0;
  double ai = 0;
  double br = 0;
  double bi = 0;
  if (int rc = GetComplexScalarArg(ctx, 1, &ar, &ai); rc != 0) return rc;
  if (int rc = GetComplexScalarArg(ctx, 0, &br, &bi); rc != 0) return rc;
  const bool real = ai == 0 && bi == 0 && !(DescriptorAt(ctx, 0)->flags & kKindComplex) &&
                    !(DescriptorAt(ctx, 1)->flags & kKindComplex);
  double re = 0;
  double im = 0;
  if (real && br == 2.0) {
    re = ar * ar;
  } else if (real && ar >= 0) {
    re = std::pow(ar, br);
  } else if (real && IsIntegerValued(br)) {
    re = std::pow(std::fabs(ar), br);
    if (std::fmod(std::fabs(br), 2.0) == 1.0) re = -re;
  } else {
    RaiseComplexScalarPower(ar, ai, br, bi, &re, &im);
  }
  return ReplaceArguments(ctx, 2, 1, PushComplexScalar(ctx, re, im));
}

// A square matrix raised to an integer exponent (A below the exponent).
int MatrixToInteger(EngineContext* ctx) {
  double b = 0;
  if (!IsPlainDoubleArg(ctx, 0) || (DescriptorAt(ctx, 0)->flags & kKindComplex) ||
      GetRealScalarArg(ctx, 0, &b) != 0 || !IsIntegerValued(b) ||
      !(std::fabs(b) <= kMaxMatrixPowerExponent)) {
    return kNotSupported;
  }
  int32_t rows = 0;
  int32_t cols = 0;
  if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, nullptr, nullptr); rc != 0) return rc;
  if (rows == 0) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (rows != cols) return kNonSquareSize;
  const int32_t n = rows;
  int32_t p = static_cast<int32_t>(b);
  DropValues(ctx, 0, 1);
  if (p == 0) {
    DropValues(ctx, 0, 1);
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, n, n, &re, nullptr); rc != 0) return rc;
    std::memset(re, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) re[static_cast<int64_t>(i) * n + i] = 1;
    return kOk;
  }
  if (p < 0) {
    if (int rc = InvertSquareMatrix(ctx); rc != 0) return rc;
    p = -p;
  }
  if (p == 1) return kOk;
  double* are = nullptr;
  double* aim = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &are, &aim); rc != 0) return rc;
  const bool complex = aim != nullptr;
  const int64_t cells = static_cast<int64_t>(n) * n * (complex ? 2 : 1);
  Cell* free = nullptr;
  if (FreeCells(ctx, &free) < 2 * cells) return kDataOverflow;
  double* s = reinterpret_cast<double*>(free);
  double* t = s + cells;
  std::memcpy(s, are, sizeof(double) * static_cast<size_t>(cells));
  int h = 30;
  while (((p >> h) & 1) == 0) --h;
  // The products poll the host by the work they do; the operand stays as
  // it came until the last one is done.
  KernelAbortCheck abort{.ctx = ctx};
  for (int o = h - 1; o >= 0; --o) {
    if (complex) {
      MultiplyComplexMatrixBands(n, n, n, s, s, t, &abort);
    } else {
      MultiplyRealMatrixBands(n, n, n, s, s, t, &abort);
    }
    if ((p >> o) & 1) {
      if (complex) {
        MultiplyComplexMatrixBands(n, n, n, t, are, s, &abort);
      } else {
        MultiplyRealMatrixBands(n, n, n, t, are, s, &abort);
      }
    } else {
      std::swap(s, t);
    }
    if (abort.halted) return kHalted;
  }
  std::memcpy(are, s, sizeof(double) * static_cast<size_t>(cells));
  return kOk;
}

// A one-element base raised to a square matrix (base below the exponent).
int ScalarToMatrix(EngineContext* ctx) {
  int32_t rows = 0;
  int32_t cols = 0;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, nullptr, nullptr); rc != 0) return rc;
  if (rows == 0) {
    DropValues(ctx, 1, 1);
    return kOk;
  }
  if (rows != cols) return kNonSquareSize;
  const int32_t n = rows;
  double ar = 0;
  double ai = 0;
  if (int rc = GetComplexScalarArg(ctx, 1, &ar, &ai); rc != 0) return rc;
  const bool complex = (DescriptorAt(ctx, 1)->flags & kKindComplex) ||
                       (DescriptorAt(ctx, 0)->flags & kKindComplex) || ar < 0;
  if (complex && !(DescriptorAt(ctx, 0)->flags & kKindComplex)) {
    if (int rc = MakeTopComplex(ctx, nullptr); rc != 0) return rc;
  }
  double* rre = nullptr;
  double* rim = nullptr;
  if (int rc = PushZeroMatrix(ctx, n, n, complex); rc != 0) return rc;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &rre, &rim); rc != 0) return rc;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const int64_t work = complex ? 4 * nn + 2 * static_cast<int64_t>(n) : 2 * nn + n;
  Cell* free = nullptr;
  if (FreeCells(ctx, &free) < work) {
    DropValues(ctx, 0, 1);
    return kDataOverflow;
  }
  double* bre = nullptr;
  if (int rc = GetRealMatrix(ctx, 1, &rows, &cols, &bre, nullptr); rc != 0) return rc;
  double* scratch = reinterpret_cast<double*>(free);
  // The exponential's products and solve poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  if (complex) {
    ComplexScalarPowerMatrix(ar, ai, bre, n, rre, scratch, &abort);
  } else {
    ScalarPowerMatrix(ar, bre, n, rre, scratch, &abort);
  }
  if (abort.halted) {
    DropValues(ctx, 0, 1);
    return kHalted;
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

// Operands not both plain double matrices: the element-wise power of double
// or single operands when both are scalars or the array has more than two
// dimensions. A two-dimensional array with a scalar asks for a matrix power,
// which exists in double only: 46 lets the interpreter retry in double rather
// than answer with the element-wise power.
int ElementwiseFallback(EngineContext* ctx) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* re[2] = {};
  double* im[2] = {};
  float* sre[2] = {};
  float* sim[2] = {};
  int32_t arrayFlags[2] = {};
  if (GetElementwiseOperands(ctx, 2, &ndims, dims, &count, re, im, sre, sim, nullptr, nullptr,
                             nullptr, arrayFlags) != 0) {
    return kWrongTypeRetry;
  }
  if (arrayFlags[0] != 0 && arrayFlags[1] != 0) return kBadSize;
  if ((arrayFlags[0] != 0 || arrayFlags[1] != 0) && ndims == 2) return kWrongTypeRetry;
  return ApplyElementwiseOperator(ctx, '^');
}

}  // namespace

int RaiseMatrixPower(EngineContext* ctx) {
  if (!IsPlainDoubleArg(ctx, 0) || !IsPlainDoubleArg(ctx, 1)) return ElementwiseFallback(ctx);
  int32_t count[2] = {};
  for (int32_t depth = 0; depth < 2; ++depth) {
    if (int rc = GetArgDims(ctx, depth, nullptr, nullptr, &count[depth]); rc != 0) return rc;
  }
  const bool baseScalar = count[1] == 1;
  const bool exponentScalar = count[0] == 1;
  if (baseScalar && exponentScalar) return ScalarToScalar(ctx);
  if (!baseScalar) return MatrixToInteger(ctx);
  return ScalarToMatrix(ctx);
}

int MatrixPowerHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return RaiseMatrixPower(ctx);
}

}  // namespace qel
