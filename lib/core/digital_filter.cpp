// filter: argument checks, normalization of the coefficients, and one pass
// over every signal with its delay line.
#include "lib/core/digital_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/dimension_split.h"

namespace qel {
namespace {

// Coefficients after normalization: b(1..nb+1) and a(1..na+1), imaginary
// planes null on the real path.
struct FilterCoefficients {
  const double* bRe;
  const double* bIm;
  int32_t nb;
  const double* aRe;
  const double* aIm;
  int32_t na;
};

// The signals of x: S = outer * stride of them, each of `length` samples.
struct SignalLayout {
  DimensionSplit split;
  int64_t signals;
};

// Samples between two stop checks of a long signal.
constexpr int64_t kSamplesPerCheck = 4096;

// True when `abort` says stop before sample n of a signal: checked at its
// start and every kSamplesPerCheck samples, by the work those samples do
// (`sampleWork` steps each).
inline bool FilterStopped(KernelAbortCheck* abort, int64_t n, int64_t length, int64_t sampleWork) {
  if (n % kSamplesPerCheck != 0) return false;
  return KernelStopped(abort, std::min(kSamplesPerCheck, length - n) * sampleWork);
}

// Real path: y and x of element type T (double, or float computed in double).
template <typename T>
void FilterRealSignals(const T* x, T* y, const FilterCoefficients& c, double* state, int32_t L,
                       const SignalLayout& layout, KernelAbortCheck* abort) {
  const DimensionSplit& s = layout.split;
  for (int64_t o = 0; o < s.outer; ++o) {
    for (int64_t i = 0; i < s.stride; ++i) {
      int64_t signal = o * s.stride + i;
      int64_t base = o * s.stride * s.length + i;
      double* z = L > 0 ? state + signal : nullptr;
      int64_t zs = layout.signals;
      for (int64_t n = 0; n < s.length; ++n) {
        if (FilterStopped(abort, n, s.length, 4 * int64_t{L} + 2)) return;
        double xv = static_cast<double>(x[base + n * s.stride]);
        double yv = c.bRe[0] * xv + (L > 0 ? z[0] : 0.0);
        for (int32_t k = 0; k < L; ++k) {
          double next = (k < c.nb ? c.bRe[k + 1] * xv : 0.0) + (k + 1 < L ? z[(k + 1) * zs] : 0.0);
          z[k * zs] = next - (k < c.na ? c.aRe[k + 1] * yv : 0.0);
        }
        y[base + n * s.stride] = static_cast<T>(yv);
      }
    }
  }
}

// Complex path; xIm may be null for a real x, every coefficient and state
// plane is present.
template <typename T>
void FilterComplexSignals(const T* xRe, const T* xIm, T* yRe, T* yIm, const FilterCoefficients& c,
                          double* stateRe, double* stateIm, int32_t L,
                          const SignalLayout& layout, KernelAbortCheck* abort) {
  const DimensionSplit& s = layout.split;
  for (int64_t o = 0; o < s.outer; ++o) {
    for (int64_t i = 0; i < s.stride; ++i) {
      int64_t signal = o * s.stride + i;
      int64_t base = o * s.stride * s.length + i;
      // Without a delay line (L = 0) the state is empty and never read.
      double* zr = L > 0 ? stateRe + signal : nullptr;
      double* zi = L > 0 ? stateIm + signal : nullptr;
      int64_t zs = layout.signals;
      for (int64_t n = 0; n < s.length; ++n) {
        if (FilterStopped(abort, n, s.length, 16 * int64_t{L} + 8)) return;
        int64_t at = base + n * s.stride;
        double xr = static_cast<double>(xRe[at]);
        double xi = xIm != nullptr ? static_cast<double>(xIm[at]) : 0.0;
        double yr = (c.bRe[0] * xr - c.bIm[0] * xi) + (L > 0 ? zr[0] : 0.0);
        double yi = (c.bRe[0] * xi + c.bIm[0] * xr) + (L > 0 ? zi[0] : 0.0);
        for (int32_t k = 0; k < L; ++k) {
          double nr = 0.0;
          double ni = 0.0;
          if (k < c.nb) {
            nr = c.bRe[k + 1] * xr - c.bIm[k + 1] * xi;
            ni = c.bRe[k + 1] * xi + c.bIm[k + 1] * xr;
          }
          // An absent term counts as +0, as on the real path.
          nr += k + 1 < L ? zr[(k + 1) * zs] : 0.0;
          ni += k + 1 < L ? zi[(k + 1) * zs] : 0.0;
          nr -= k < c.na ? c.aRe[k + 1] * yr - c.aIm[k + 1] * yi : 0.0;
          ni -= k < c.na ? c.aRe[k + 1] * yi + c.aIm[k + 1] * yr : 0.0;
          zr[k * zs] = nr;
          zi[k * zs] = ni;
        }
        yRe[at] = static_cast<T>(yr);
        yIm[at] = static_cast<T>(yi);
      }
    }
  }
}

// The working dimension (0-based, -1 for the default) from a dim argument:
// its integer part, a non-positive integer selecting the default.
[[nodiscard]] int ReadFilterDimension(double value, int32_t* dim) {
  double whole = std::trunc(value);
  if (value != value) return kBadDim;
  if (value != whole && whole < 1.0) return kBadDim;
  if (whole < 1.0) {
    *dim = -1;
  } else {
    // Every dimension past the last stored one has length 1.
    *dim = whole > kMaxDims ? kMaxDims : static_cast<int32_t>(whole) - 1;
  }
  return kOk;
}

bool IsEmptyValue(EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  return GetArgDims(ctx, depth, nullptr, nullptr, &count) == kOk && count == 0;
}

// Copies b and a into scratch, normalized by a(1) unless it is exactly 1:
// a complex a(1) divides (times its conjugate over its squared modulus)
// every coefficient but itself, a real one multiplies all by its reciprocal.
// With `complex` both planes are written (zeros for a real operand).
void NormalizeCoefficients(const double* bRe, const double* bIm, int32_t nb, const double* aRe,
                           const double* aIm, int32_t na, bool complex, Cell* scratch,
                           FilterCoefficients* c) {
  double* p = reinterpret_cast<double*>(scratch);
  double* nbRe = p;
  double* nbIm = complex ? nbRe + nb + 1 : nullptr;
  double* naRe = complex ? nbIm + nb + 1 : nbRe + nb + 1;
  double* naIm = complex ? naRe + na + 1 : nullptr;
  for (int32_t k = 0; k <= nb; ++k) {
    nbRe[k] = bRe[k];
    if (complex) nbIm[k] = bIm != nullptr ? bIm[k] : 0.0;
  }
  for (int32_t k = 0; k <= na; ++k) {
    naRe[k] = aRe[k];
    if (complex) naIm[k] = aIm != nullptr ? aIm[k] : 0.0;
  }
  double a0r = aRe[0];
  double a0i = aIm != nullptr ? aIm[0] : 0.0;
  if (aIm != nullptr && !(a0r == 1.0 && a0i == 0.0)) {
    double d = a0r * a0r + a0i * a0i;
    auto divide = [&](double* re, double* im) {
      double r = *re;
      double i = *im;
      *re = (r * a0r + i * a0i) / d;
      *im = (i * a0r - r * a0i) / d;
    };
    for (int32_t k = 0; k <= nb; ++k) divide(&nbRe[k], &nbIm[k]);
    for (int32_t k = 1; k <= na; ++k) divide(&naRe[k], &naIm[k]);
    naRe[0] = 1.0;
    naIm[0] = 0.0;
  } else if (aIm == nullptr && a0r != 1.0) {
    double inverse = 1.0 / a0r;
    for (int32_t k = 0; k <= nb; ++k) {
      nbRe[k] *= inverse;
      if (complex) nbIm[k] *= inverse;
    }
    for (int32_t k = 0; k <= na; ++k) {
      naRe[k] *= inverse;
      if (complex) naIm[k] *= inverse;
    }
  }
  *c = FilterCoefficients{nbRe, nbIm, nb, naRe, naIm, na};
}

}  // namespace

int FilterSignal(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 3) return kTooFewArgin;
  if (nin > 5) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // b, a, zi and dim become doubles; x keeps its class.
  for (int32_t depth = 0; depth < nin; ++depth) {
    if (depth == nin - 3) continue;
    if (int rc = ConvertArgToFloatClass(ctx, depth, false, nullptr); rc != kOk) return rc;
  }
  int32_t xDepth = nin - 3;
  bool xSingle = false;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  if (GetDoubleArray(ctx, xDepth, &ndims, dims, nullptr, nullptr, nullptr) != kOk) {
    if (int rc = GetSingleArray(ctx, xDepth, &ndims, dims, nullptr, nullptr, nullptr); rc != kOk) {
      return kWrongType;
    }
    xSingle = true;
  }
  int32_t bRows = 0;
  int32_t bCols = 0;
  int32_t aRows = 0;
  int32_t aCols = 0;
  double* bRe = nullptr;
  double* bIm = nullptr;
  double* aRe = nullptr;
  double* aIm = nullptr;
  if (int rc = GetRealMatrix(ctx, nin - 1, &bRows, &bCols, &bRe, &bIm); rc != kOk) return rc;
  if (int rc = GetRealMatrix(ctx, nin - 2, &aRows, &aCols, &aRe, &aIm); rc != kOk) return rc;
  if (bRows != 1 || aRows != 1) return kNonScalarArg;
  bool complex = bIm != nullptr || aIm != nullptr;

  int32_t dim = -1;
  if (nin == 5) {
    double value = 0.0;
    if (int rc = GetRealScalarArg(ctx, 0, &value); rc != kOk) return rc;
    if (int rc = ReadFilterDimension(value, &dim); rc != kOk) return rc;
    DropValues(ctx, 0, 1);
    --nin;
  }
  if (nin == 4 && IsEmptyValue(ctx, 0)) {
    DropValues(ctx, 0, 1);
    --nin;
  }

  const int32_t nb = bCols - 1;
  const int32_t na = aCols - 1;
  const int32_t L = nb > na ? nb : na;
  SignalLayout layout;
  layout.split = SplitAlongDimension(ndims, dims, &dim);
  layout.signals = layout.split.outer * layout.split.stride;

  double* xIm = nullptr;
  float* xImSingle = nullptr;
  if (xSingle) {
    if (int rc = GetSingleArray(ctx, nin - 3, nullptr, nullptr, nullptr, nullptr, &xImSingle);
        rc != kOk) {
      return rc;
    }
  } else if (int rc = GetDoubleArray(ctx, nin - 3, nullptr, nullptr, nullptr, nullptr, &xIm);
             rc != kOk) {
    return rc;
  }
  complex = complex || xIm != nullptr || xImSingle != nullptr;

  // The state: the given zi, updated in place, or a zero matrix.
  if (nin == 4) {
    int32_t rows = 0;
    int32_t cols = 0;
    double* zRe = nullptr;
    double* zIm = nullptr;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &zRe, &zIm); rc != kOk) return rc;
    bool fits = (rows == L && cols == layout.signals) ||
                (layout.signals == 1 && rows == 1 && cols == L);
    if (!fits) return kIncompSize;
    if (complex && zIm == nullptr) {
      if (int rc = MakeTopComplex(ctx, nullptr); rc != kOk) return rc;
    }
    complex = complex || zIm != nullptr;
  } else {
    if (static_cast<int64_t>(L) * layout.signals > INT32_MAX) return kDataOverflow;
    if (int rc = PushZeroMatrix(ctx, L, static_cast<int32_t>(layout.signals), complex);
        rc != kOk) {
      return rc;
    }
  }

  void* yRe = nullptr;
  void* yIm = nullptr;
  if (xSingle) {
    float* re = nullptr;
    float* im = nullptr;
    if (int rc = PushNdSingleArray(ctx, ndims, dims, &re, complex ? &im : nullptr); rc != kOk) {
      return rc;
    }
    yRe = re;
    yIm = im;
  } else {
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = PushNdDoubleArray(ctx, ndims, dims, &re, complex ? &im : nullptr); rc != kOk) {
      return rc;
    }
    yRe = re;
    yIm = im;
  }

  // Stack: b, a, x, state, y. The normalized coefficients go to scratch
  // cells past the top, which no later push reaches.
  int32_t coefficientCells = (complex ? 2 : 1) * (nb + 1 + na + 1);
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, coefficientCells, &scratch); rc != kOk) return rc;
  if (int rc = GetRealMatrix(ctx, 4, &bRows, &bCols, &bRe, &bIm); rc != kOk) return rc;
  if (int rc = GetRealMatrix(ctx, 3, &aRows, &aCols, &aRe, &aIm); rc != kOk) return rc;
  FilterCoefficients c;
  NormalizeCoefficients(bRe, bIm, nb, aRe, aIm, na, complex, scratch, &c);
  int32_t stateRows = 0;
  int32_t stateCols = 0;
  double* stateRe = nullptr;
  double* stateIm = nullptr;
  if (int rc = GetRealMatrix(ctx, 1, &stateRows, &stateCols, &stateRe, &stateIm); rc != kOk) {
    return rc;
  }

  // Long signals through long filters poll the host by the work they do.
  KernelAbortCheck abort{.ctx = ctx};
  if (layout.split.length > 0 && layout.signals > 0) {
    if (xSingle) {
      float* xRe = nullptr;
      float* xi = nullptr;
      if (int rc = GetSingleArray(ctx, 2, nullptr, nullptr, nullptr, &xRe, &xi); rc != kOk) {
        return rc;
      }
      if (complex) {
        FilterComplexSignals<float>(xRe, xi, static_cast<float*>(yRe), static_cast<float*>(yIm), c,
                                    stateRe, stateIm, L, layout, &abort);
      } else {
        FilterRealSignals<float>(xRe, static_cast<float*>(yRe), c, stateRe, L, layout, &abort);
      }
    } else {
      double* xRe = nullptr;
      double* xi = nullptr;
      if (int rc = GetDoubleArray(ctx, 2, nullptr, nullptr, nullptr, &xRe, &xi); rc != kOk) {
        return rc;
      }
      if (complex) {
        FilterComplexSignals<double>(xRe, xi, static_cast<double*>(yRe),
                                     static_cast<double*>(yIm), c, stateRe, stateIm, L, layout,
                                     &abort);
      } else {
        FilterRealSignals<double>(xRe, static_cast<double*>(yRe), c, stateRe, L, layout, &abort);
      }
    }
  }
  if (abort.halted) {
    // y goes; the state below it is unfinished.
    DropValues(ctx, 0, 1);
    return kHalted;
  }

  if (nout >= 2) {
    DropValues(ctx, 2, 3);
  } else {
    DropValues(ctx, 1, 4);
  }
  return kOk;
}

}  // namespace qel
