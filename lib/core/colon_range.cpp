// Colon ranges: counts in extended precision, rows written straight into the
// data stack, integer ranges over their class's full width, complex ranges.
#include "lib/core/colon_range.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/integer_element.h"
#include "engine/value/numeric_array.h"
#include "engine/value/range_count.h"
#include "engine/value/value_stack.h"
#include "lib/core/wide_arith.h"

namespace qel {
namespace {

// The element count of start:step:stop; kObjTooLarge past the most a range
// holds (a zero step toward a stop above the start among them).
[[nodiscard]] int CountRealRange(double start, double stop, double step, int64_t* n) {
  *n = 0;
  if (step == 0.0) {
    // The quotient would be an infinity of the stop's side, or NaN.
    return stop - start > 0.0 ? kObjTooLarge : kOk;
  }
  const long double q = RangeQuotient(start, stop, step);
  if (q > static_cast<long double>(kMaxRangeElements)) return kObjTooLarge;
  // NaN and negative counts give no element; the lift keeps the count
  // below 2^31.
  *n = static_cast<int64_t>(RangeCountOf(q));
  return kOk;
}

// Two doubles moved and added as one value, so that an exact range is
// written two elements a step.
typedef double RangePair __attribute__((vector_size(16)));

// Each element is the previous one plus the step, never start + k * step.
// In an exact whole-number range (IsExactWholeRange) every sum is exact,
// so that start + k * step is that same element: such a range is written
// eight elements a pass where the processor has the wide registers
// (WideWholeRange), else four a pass, in two lanes of two that each add
// four steps.
void FillRealRange(double* re, int64_t n, double start, double step) {
  if (WideWholeRange(re, n, start, step)) return;
  int64_t k = 0;
  double x = start;
  if (IsExactWholeRange(n, start, step)) {
    RangePair low = {start, start + step};
    RangePair high = low + 2 * step;
    const double four = 4 * step;
    const RangePair pass = {four, four};
    for (; k + 4 <= n; k += 4) {
      std::memcpy(re + k, &low, sizeof low);
      std::memcpy(re + k + 2, &high, sizeof high);
      low += pass;
      high += pass;
    }
    x = low[0];
  }
  for (; k < n; ++k) {
    re[k] = x;
    x += step;
  }
}

// An integer operand's value, sign- or zero-extended.
__int128 ReadIntegerElement(const void* data, int32_t elementSize, bool isUnsigned) {
  const int64_t v = IntegerElement(static_cast<const uint8_t*>(data), elementSize, isUnsigned, 0);
  // An unsigned 8-byte element above 2^63 reads negative as 64 bits.
  return elementSize == 8 && isUnsigned ? __int128{static_cast<uint64_t>(v)} : __int128{v};
}

// The same bits read as a signed value of the element's width.
__int128 AsSignedOfWidth(__int128 value, int32_t elementSize) {
  uint64_t bits = static_cast<uint64_t>(value);
  switch (elementSize) {
    case 1: return static_cast<int8_t>(bits);
    case 2: return static_cast<int16_t>(bits);
    case 4: return static_cast<int32_t>(bits);
    default: return static_cast<int64_t>(bits);
  }
}

// s, s + k, s + 2k, ... by repeated addition in the width of T, wrapping.
template <typename T>
void FillIntegerRange(void* out, int64_t n, uint64_t start, uint64_t increment) {
  T* p = static_cast<T*>(out);
  uint64_t value = start;
  for (int64_t i = 0; i < n; ++i) {
    p[i] = static_cast<T>(value);
    value += increment;
  }
}

// The integer range of the top n operands, all of one integer class with
// the stop on top; stepIsSigned tells that a given step was of a signed
// class before the operands were brought to their common class.
[[nodiscard]] int PushIntegerRange(EngineContext* ctx, int32_t n, bool stepIsSigned) {
  __int128 values[3] = {0, 1, 0};  // start, step, stop
  int32_t elementSize = 0;
  bool isUnsigned = false;
  for (int32_t depth = 0; depth < n; ++depth) {
    int32_t count = 0;
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, &count, &elementSize, &isUnsigned,
                             &data);
        rc != kOk) {
      return rc;
    }
    if (count != 1) return kNonScalarArg;
    int32_t slot = depth == 0 ? 2 : (depth == n - 1 ? 0 : 1);
    values[slot] = ReadIntegerElement(data, elementSize, isUnsigned);
  }
  __int128 start = values[0];
  __int128 step = values[1];
  __int128 stop = values[2];
  bool descending = isUnsigned ? (stepIsSigned && AsSignedOfWidth(step, elementSize) < 0)
                               : step < 0;
  // A zero step never reaches a stop above the start: like a zero double
  // step, that is too many elements, and any other stop gives none.
  if (step == 0) {
    if (stop > start) return kObjTooLarge;
    descending = false;
  }
  __int128 magnitude = descending && isUnsigned ? -AsSignedOfWidth(step, elementSize)
                                                : (step < 0 ? -step : step);
  __int128 span = descending ? start - stop : stop - start;
  __int128 count = step == 0 || span < 0 ? 0 : span / magnitude + 1;
  if (count > kMaxRangeElements) return kObjTooLarge;

  int32_t dims[2] = {1, static_cast<int32_t>(count)};
  void* out = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, dims, elementSize, isUnsigned, &out); rc != kOk) return rc;
  // Adding the step's bits in the class's width: an unsigned descending
  // range adds the step's unsigned form and wraps to the smaller value.
  uint64_t first = static_cast<uint64_t>(start);
  uint64_t increment = static_cast<uint64_t>(step);
  int64_t total = static_cast<int64_t>(count);
  switch (elementSize) {
    case 1: FillIntegerRange<uint8_t>(out, total, first, increment); break;
    case 2: FillIntegerRange<uint16_t>(out, total, first, increment); break;
    case 4: FillIntegerRange<uint32_t>(out, total, first, increment); break;
    default: FillIntegerRange<uint64_t>(out, total, first, increment); break;
  }
  DropValues(ctx, 1, n);
  return kOk;
}

// True when the value at depth is a plain 1 x 1 double matrix.
bool IsPlainDoubleScalar(EngineContext* ctx, int32_t depth) {
  int32_t rows = 0;
  int32_t cols = 0;
  return GetRealMatrix(ctx, depth, &rows, &cols, nullptr, nullptr) == kOk && rows == 1 &&
         cols == 1;
}

bool AllPlainDoubleScalars(EngineContext* ctx, int32_t n) {
  for (int32_t depth = 0; depth < n; ++depth) {
    if (!IsPlainDoubleScalar(ctx, depth)) return false;
  }
  return true;
}

// The real range of the n scalar operands on top, written where they
// stood rather than above them and then moved down past them (a row of a
// million elements, 8 MB moved): its room is found while the operands are
// still there, so that once they go nothing can fail and a growth runs the
// step again on them as they came.
[[nodiscard]] int PushRealRangeOverOperands(EngineContext* ctx, int32_t n, double start,
                                            double stop, double step) {
  int64_t count = 0;
  if (int rc = CountRealRange(start, stop, step, &count); rc != kOk) return rc;
  if (count < 1) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
    DropValues(ctx, 1, n);
    return kOk;
  }
  if (int rc = RoomForPush(ctx, count); rc != kOk) return rc;
  DropValues(ctx, 0, n);
  const auto cells = static_cast<int32_t>(count);
  auto* re = reinterpret_cast<double*>(PushIntoRoom(ctx, 0, cells, cells));
  FillRealRange(re, count, start, step);
  return kOk;
}

// The range of n plain double scalars (stop on top).
[[nodiscard]] int PushDoubleScalarRange(EngineContext* ctx, int32_t n) {
  double startRe = 0.0;
  double startIm = 0.0;
  double stepRe = 1.0;
  double stepIm = 0.0;
  double stopRe = 0.0;
  double stopIm = 0.0;
  if (int rc = GetComplexScalarArg(ctx, n - 1, &startRe, &startIm); rc != kOk) return rc;
  if (n == 3) {
    if (int rc = GetComplexScalarArg(ctx, 1, &stepRe, &stepIm); rc != kOk) return rc;
  }
  if (int rc = GetComplexScalarArg(ctx, 0, &stopRe, &stopIm); rc != kOk) return rc;
  bool complex = IsComplexPlain(DescriptorAt(ctx, n - 1)->flags) ||
                 (n == 3 && IsComplexPlain(DescriptorAt(ctx, 1)->flags));
  if (!complex) return PushRealRangeOverOperands(ctx, n, startRe, stopRe, stepRe);
  int rc = PushComplexColonRange(ctx, startRe, startIm, stopRe, stopIm, stepRe, stepIm, false);
  if (rc != kOk) return rc;
  DropValues(ctx, 1, n);
  return kOk;
}

// The range of n single scalars (stop on top).
[[nodiscard]] int PushSingleScalarRange(EngineContext* ctx, int32_t n) {
  double parts[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}};  // start, step, stop
  bool complex = false;
  for (int32_t depth = n - 1; depth >= 0; --depth) {
    int32_t count = 0;
    float* re = nullptr;
    float* im = nullptr;
    if (int rc = GetSingleArray(ctx, depth, nullptr, nullptr, &count, &re, &im); rc != kOk) {
      return rc;
    }
    if (count != 1) return kNonScalarArg;
    int32_t slot = depth == 0 ? 2 : (depth == n - 1 ? 0 : 1);
    parts[slot][0] = re[0];
    parts[slot][1] = im != nullptr ? im[0] : 0.0;
    if (slot != 2 && im != nullptr) complex = true;
  }
  int rc = complex ? PushComplexColonRange(ctx, parts[0][0], parts[0][1], parts[2][0],
                                           parts[2][1], parts[1][0], parts[1][1], true)
                   : PushColonRange(ctx, parts[0][0], parts[2][0], parts[1][0], true);
  if (rc != kOk) return rc;
  DropValues(ctx, 1, n);
  return kOk;
}

}  // namespace

int PushColonRange(EngineContext* ctx, double start, double stop, double step, bool single) {
  int64_t n = 0;
  if (int rc = CountRealRange(start, stop, step, &n); rc != kOk) return rc;
  if (n < 1) return PushEmptyMatrix(ctx);

  // Each element is the previous one plus the step, never start + k * step.
  if (single) {
    int32_t dims[2] = {1, static_cast<int32_t>(n)};
    float* re = nullptr;
    if (int rc = PushNdSingleArray(ctx, 2, dims, &re, nullptr); rc != kOk) return rc;
    double x = start;
    for (int64_t k = 0; k < n; ++k) {
      re[k] = RoundToSingle(x);
      x += step;
    }
    return kOk;
  }
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, static_cast<int32_t>(n), &re, nullptr); rc != kOk) return rc;
  FillRealRange(re, n, start, step);
  return kOk;
}

int PushComplexColonRange(EngineContext* ctx, double startRe, double startIm, double stopRe,
                          double stopIm, double stepRe, double stepIm, bool single) {
  if (startRe == stopRe && startIm == stopIm) return PushComplexScalar(ctx, startRe, startIm);
  double dRe = stopRe - startRe;
  double dIm = stopIm - startIm;
  double t = dRe * dRe + dIm * dIm;
  // Progress of one step along stop - start, as a fraction of the way.
  double p = stepRe * (dRe / t) - stepIm * (-dIm / t);
  int64_t count = 0;
  if (p == 0.0 || std::isnan(p)) {
    count = 1;
  } else if (p > 0.0) {
    // Counted before anything is written; a count that would fill the data
    // stack ends the walk (and then fails for room).
    double zRe = startRe;
    double zIm = startIm;
    while (2 * count < ctx->dataCapacity) {
      double progress = ((zRe - startRe) * dRe + (zIm - startIm) * dIm) / t;
      if (progress > 1.0) break;
      ++count;
      zRe += stepRe;
      zIm += stepIm;
    }
  }
  if (count == 0) return PushEmptyMatrix(ctx);
  if (count > kMaxComplexRangeElements) return kObjTooLarge;

  double zRe = startRe;
  double zIm = startIm;
  if (single) {
    int32_t dims[2] = {1, static_cast<int32_t>(count)};
    float* re = nullptr;
    float* im = nullptr;
    if (int rc = PushNdSingleArray(ctx, 2, dims, &re, &im); rc != kOk) return rc;
    for (int64_t k = 0; k < count; ++k) {
      re[k] = RoundToSingle(zRe);
      im[k] = RoundToSingle(zIm);
      zRe += stepRe;
      zIm += stepIm;
    }
    return kOk;
  }
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, static_cast<int32_t>(count), &re, &im); rc != kOk) return rc;
  for (int64_t k = 0; k < count; ++k) {
    re[k] = zRe;
    im[k] = zIm;
    zRe += stepRe;
    zIm += stepIm;
  }
  return kOk;
}

int BuildColonRangeOpcode(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  return BuildColonRange(ctx, nin);
}

int BuildColonRange(EngineContext* ctx, int32_t n) {
  if (n < 2) return kTooFewArgin;
  if (n > 3) return kTooManyArgin;
  // The common case, double scalars, needs no conversion.
  if (AllPlainDoubleScalars(ctx, n)) return PushDoubleScalarRange(ctx, n);

  bool stepIsSigned = false;
  if (n == 3) {
    bool isUnsigned = true;
    if (GetIntBlock(ctx, 1, nullptr, nullptr, nullptr, nullptr, &isUnsigned, nullptr) == kOk) {
      stepIsSigned = !isUnsigned;
    }
  }
  if (int rc = ConvertArgsToCommonClass(ctx, n); rc != kOk) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  if (AllPlainDoubleScalars(ctx, n)) return PushDoubleScalarRange(ctx, n);
  if (GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    return PushIntegerRange(ctx, n, stepIsSigned);
  }
  // Single operands; double operands that are not 1 x 1 fail here with 45.
  return PushSingleScalarRange(ctx, n);
}

}  // namespace qel
