// Set operations on the value stack. unique sorts doubles where they lie
// and other classes through a permutation; the composite operations work on
// copies of their operands, so that a failure leaves the operands as they
// were.
#include "lib/core/set_operations.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_construction.h"
#include "lib/core/array_planes.h"
#include "lib/core/reshape_concat.h"
#include "lib/core/sorting.h"

namespace qel {
namespace {

enum class Shape { kRow, kColumn, kLikeSource };

inline double* DoublesAt(EngineContext* ctx, int32_t depth) {
  return reinterpret_cast<double*>(DataAt(ctx, depth));
}

// True when the array is a row: it then gives rows, other shapes columns.
bool IsRowShape(const ArrayPlanes& a) { return a.ndims == 2 && a.dims[0] == 1; }

// Removes values pushed above the descriptor word `base` and returns rc.
int Unwind(EngineContext* ctx, int32_t base, int rc) {
  DropValues(ctx, 0, ValuesAbove(ctx, base));
  return rc;
}

// Cuts the 1 x n double row at depth 1 to its first m elements, moving the
// top value's data down.
void CutRowBelowTop(EngineContext* ctx, int32_t m) {
  ValueDescriptor* row = DescriptorAt(ctx, 1);
  int32_t delta = row->cells - m;
  if (delta <= 0) return;
  Cell* top = DataAt(ctx, 0);
  std::memmove(top - delta, top, static_cast<size_t>(DescriptorAt(ctx, 0)->cells) * sizeof(Cell));
  row->cells = m;
  row->extra = m > 0 ? m : 0;
  ctx->dataUsed -= delta;
}

// Rewrites the double array on top (plain or a block) as the plain row or
// column of its first m elements, both planes kept.
void ShrinkTopDoubles(EngineContext* ctx, const ArrayPlanes& a, int32_t m, bool row) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  double* out = reinterpret_cast<double*>(data);
  std::memmove(out, a.re, static_cast<size_t>(m) * sizeof(double));
  bool complex = a.im != nullptr;
  if (complex) std::memmove(out + m, a.im, static_cast<size_t>(m) * sizeof(double));
  int32_t cells = complex ? 2 * m : m;
  ctx->dataUsed -= d->cells - cells;
  d->flags = (d->flags & ~kKindMask) | (complex ? kKindComplex : 0);
  d->cells = cells;
  d->extra = row ? m : 1;
}

// The order unique sorts complex doubles in: squared magnitude, then real
// part, then imaginary part, so that equal values lie together; NaNs last.
int CompareComplexValues(double ar, double ai, double br, double bi) {
  bool aNaN = std::isnan(ar) || std::isnan(ai);
  bool bNaN = std::isnan(br) || std::isnan(bi);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  long double am = static_cast<long double>(ar) * ar + static_cast<long double>(ai) * ai;
  long double bm = static_cast<long double>(br) * br + static_cast<long double>(bi) * bi;
  if (am != bm) return am < bm ? -1 : 1;
  if (ar != br) return ar < br ? -1 : 1;
  if (ai != bi) return ai < bi ? -1 : 1;
  return 0;
}

// The same order for singles (magnitude rounded to single first).
struct SingleUniqueContext {
  const float* re;
  const float* im;
};
int CompareSingleValues(int32_t a, int32_t b, const void* context) {
  const auto* c = static_cast<const SingleUniqueContext*>(context);
  float ar = c->re[a];
  float br = c->re[b];
  if (c->im == nullptr) {
    bool aNaN = std::isnan(ar);
    bool bNaN = std::isnan(br);
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
    return ar < br ? -1 : (br < ar ? 1 : 0);
  }
  const TypedSortContext magnitude{c->re, c->im, 1, 1};
  int order = CompareSingleElements(a, b, &magnitude);
  if (order != 0) return order;
  float ai = c->im[a];
  float bi = c->im[b];
  if (ar != br) return ar < br ? -1 : 1;
  if (ai != bi) return ai < bi ? -1 : 1;
  return 0;
}

// unique of a list or cell array of strings on top.
[[nodiscard]] int UniqueStrings(EngineContext* ctx, int32_t outputs) {
  int32_t base = ctx->descTop;
  int32_t count = 0;
  ListStringSortContext context{};
  const int32_t* permutation = nullptr;
  if (int rc = PushListStringOrder(ctx, false, &count, &context, &permutation); rc != kOk) {
    return rc;
  }
  int32_t distinct = 0;
  int64_t cells = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (k > 0 && CompareListStrings(permutation[k - 1], permutation[k], &context) == 0) continue;
    ++distinct;
    cells += ListRecordCellsAt(context, permutation[k]);
  }
  double* j = nullptr;
  double* i = nullptr;
  if (outputs == 3) {
    if (int rc = PushNewMatrix(ctx, 1, count, &j, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  }
  if (outputs >= 2) {
    if (int rc = PushNewMatrix(ctx, 1, distinct, &i, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &out); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  int32_t run = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t p = permutation[k];
    if (k == 0 || CompareListStrings(permutation[k - 1], p, &context) != 0) {
      int64_t size = ListRecordCellsAt(context, p);
      std::memcpy(out, context.origin + context.offsets[p], static_cast<size_t>(size) * sizeof(Cell));
      out += size;
      if (i != nullptr) i[run] = p + 1.0;
      ++run;
    }
    if (j != nullptr) j[p] = run;
  }
  // The list and the scratch row go; the outputs stay in order.
  DropValues(ctx, outputs, 2);
  return kOk;
}

// unique of a double array on top, sorted and compacted where it lies.
void UniqueDoubles(EngineContext* ctx, int32_t outputs, bool row) {
  ArrayPlanes a;
  ReadArrayPlanesAt(ctx, 0, &a);
  double* re = reinterpret_cast<double*>(a.re);
  double* im = reinterpret_cast<double*>(a.im);
  int32_t n = static_cast<int32_t>(a.count);
  double* i = outputs >= 2 ? DoublesAt(ctx, 1) : nullptr;
  double* j = outputs == 3 ? DoublesAt(ctx, 2) : nullptr;
  if (i != nullptr) {
    for (int32_t k = 0; k < n; ++k) i[k] = k + 1.0;
  }
  if (im != nullptr) {
    SortPositions(
        n,
        [&](int64_t x, int64_t y) {
          int c = CompareComplexValues(re[x], im[x], re[y], im[y]);
          return c < 0 || (c == 0 && i != nullptr && i[x] < i[y]);
        },
        [&](int64_t x, int64_t y) {
          std::swap(re[x], re[y]);
          std::swap(im[x], im[y]);
          if (i != nullptr) std::swap(i[x], i[y]);
        });
  } else if (i != nullptr) {
    ShellSortDoublePairs(re, i, n, 1, false);
  } else {
    ShellSortDoubles(re, n, 1, false);
  }
  int32_t m = 0;
  for (int32_t k = 0; k < n; ++k) {
    double position = i != nullptr ? i[k] : 0;
    // A value is dropped only when it equals the last one kept (NaN never).
    bool same = m > 0 && re[k] == re[m - 1] && (im == nullptr || im[k] == im[m - 1]);
    if (!same) {
      re[m] = re[k];
      if (im != nullptr) im[m] = im[k];
      if (i != nullptr) i[m] = position;
      ++m;
    }
    if (j != nullptr) j[static_cast<int64_t>(position) - 1] = m;
  }
  ShrinkTopDoubles(ctx, a, m, row);
  if (i != nullptr) CutRowBelowTop(ctx, m);
}

// unique of a single, integer, char or logical array on top.
[[nodiscard]] int UniqueTyped(EngineContext* ctx, int32_t outputs, bool row) {
  ArrayPlanes a;
  ReadArrayPlanesAt(ctx, 0, &a);
  int32_t n = static_cast<int32_t>(a.count);
  bool single = IsSinglePlanes(a);
  SortCompareFn compare = single ? CompareSingleValues
                                 : IntegerElementComparator(a.elementSize, IsUnsignedType(a.type));
  if (compare == nullptr) return kIllegal;
  int32_t base = ctx->descTop;
  // J when asked, and the row that holds the first position of each run
  // before it becomes I.
  double* j = nullptr;
  double* i = nullptr;
  if (outputs == 3) {
    if (int rc = PushNewMatrix(ctx, 1, n, &j, nullptr); rc != kOk) return rc;
  }
  if (int rc = PushNewMatrix(ctx, 1, n, &i, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, (n + 1) / 2, &scratch); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  int32_t* permutation = reinterpret_cast<int32_t*>(scratch);
  const TypedSortContext typed{a.re, nullptr, 1, 1};
  const SingleUniqueContext singles{reinterpret_cast<const float*>(a.re),
                                    reinterpret_cast<const float*>(a.im)};
  const void* context = single ? static_cast<const void*>(&singles) : &typed;
  ShellSortIndexByCallback(n, compare, permutation, context, false);
  const float* sre = singles.re;
  const float* sim = singles.im;
  auto equal = [&](int32_t x, int32_t y) {
    if (!single) return compare(x, y, context) == 0;
    return sre[x] == sre[y] && (sim == nullptr || sim[x] == sim[y]);  // NaN equals nothing
  };
  int32_t m = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = permutation[k];
    if (k == 0 || !equal(permutation[k - 1], p)) i[m++] = p + 1.0;
    if (j != nullptr) j[p] = m;
  }
  // U is gathered through the positions in I: the permutation may lie where
  // U is pushed.
  int32_t dims[2] = {row ? 1 : m, row ? m : 1};
  uint8_t* re = nullptr;
  uint8_t* imOut = nullptr;
  if (int rc = PushArrayLike(ctx, a, a.im != nullptr, 2, dims, &re, &imOut); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  int32_t size = a.elementSize;
  for (int32_t r = 0; r < m; ++r) {
    int64_t p = static_cast<int64_t>(i[r]) - 1;
    std::memcpy(re + r * size, a.re + p * size, static_cast<size_t>(size));
    if (imOut != nullptr) std::memcpy(imOut + r * size, a.im + p * size, static_cast<size_t>(size));
  }
  CutRowBelowTop(ctx, m);
  // Stack: A, (J), I, U.
  if (outputs == 1) {
    DropValues(ctx, 1, 2);
  } else {
    DropValues(ctx, outputs, 1);
  }
  return kOk;
}

// Pushes the elements of the set at `depth` (an array or a plain list) at
// the positions p where mask[p] is zero (whereZero) or non-zero, shaped as
// asked. 1, 3.
[[nodiscard]] int PushMaskedElements(EngineContext* ctx, int32_t depth, const double* mask,
                                     int64_t n, bool whereZero, Shape shape) {
  int64_t count = 0;
  for (int64_t p = 0; p < n; ++p) count += (mask[p] == 0) == whereZero ? 1 : 0;
  ArrayPlanes a;
  if (ReadArrayPlanesAt(ctx, depth, &a)) {
    bool row = shape == Shape::kRow || (shape == Shape::kLikeSource && IsRowShape(a));
    int32_t dims[2] = {row ? 1 : static_cast<int32_t>(count), row ? static_cast<int32_t>(count) : 1};
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    if (int rc = PushArrayLike(ctx, a, a.im != nullptr, 2, dims, &re, &im); rc != kOk) return rc;
    int32_t size = a.elementSize;
    int64_t k = 0;
    for (int64_t p = 0; p < n; ++p) {
      if ((mask[p] == 0) != whereZero) continue;
      std::memcpy(re + k * size, a.re + p * size, static_cast<size_t>(size));
      if (im != nullptr) std::memcpy(im + k * size, a.im + p * size, static_cast<size_t>(size));
      ++k;
    }
    return kOk;
  }
  ListElementHeader* first = nullptr;
  if (int rc = GetListKindDimsArg(ctx, depth, kListModeCell, nullptr, nullptr, nullptr, nullptr,
                                  &first);
      rc != kOk) {
    return rc;
  }
  int64_t cells = 0;
  ListElementHeader* record = first;
  for (int64_t p = 0; p < n; ++p, record = SkipListRecords(record, 1)) {
    if ((mask[p] == 0) == whereZero) cells += kListRecordHeaderCells + int64_t{record->cells};
  }
  Cell* out = nullptr;
  if (int rc = PushRawValue(ctx, kKindList, cells, kListPlain, &out); rc != kOk) return rc;
  record = first;
  for (int64_t p = 0; p < n; ++p, record = SkipListRecords(record, 1)) {
    if ((mask[p] == 0) != whereZero) continue;
    int64_t size = kListRecordHeaderCells + int64_t{record->cells};
    std::memcpy(out, record, static_cast<size_t>(size) * sizeof(Cell));
    out += size;
  }
  return kOk;
}

// The element count of a set: an array's or a list's.
[[nodiscard]] int SetSize(EngineContext* ctx, int32_t depth, int32_t* count) {
  if (GetArgDims(ctx, depth, nullptr, nullptr, count) != kOk) return kWrongTypeRetry;
  return kOk;
}

// With the unique sets UA and UB on top, pushes M, a 1 x nA double row
// holding for each element of UA the 1-based position of the equal element
// of UB, or 0. Equal values of the two sets are found as one element of the
// unique values of their concatenation.
[[nodiscard]] int MatchUniqueSets(EngineContext* ctx) {
  int32_t na = 0;
  int32_t nb = 0;
  if (int rc = SetSize(ctx, 1, &na); rc != kOk) return rc;
  if (int rc = SetSize(ctx, 0, &nb); rc != kOk) return rc;
  int32_t base = ctx->descTop;
  if (int rc = CopyValuesToTop(ctx, 0, 2); rc != kOk) return rc;
  if (int rc = ConcatenateSetOperands(ctx); rc != kOk) return Unwind(ctx, base, rc);
  if (int rc = UniqueTopValue(ctx, 3); rc != kOk) return Unwind(ctx, base, rc);
  double* m = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, na, &m, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  // Stack: UA, UB, J, I, U, M.
  const double* j = DoublesAt(ctx, 3);
  const double* i = DoublesAt(ctx, 2);
  for (int32_t p = 0; p < na; ++p) m[p] = 0;
  for (int64_t k = na; k < int64_t{na} + nb; ++k) {
    int64_t u = static_cast<int64_t>(j[k]) - 1;
    int64_t f = static_cast<int64_t>(i[u]) - 1;  // the first element of that value
    if (f < na && m[f] == 0) m[f] = static_cast<double>(k - na + 1);
  }
  DropValues(ctx, 1, 3);
  return kOk;
}

// Pushes the unique values of the value at `depth` with nout outputs.
[[nodiscard]] int PushUniqueOf(EngineContext* ctx, int32_t depth, int32_t nout) {
  if (int rc = CopyValuesToTop(ctx, depth, 1); rc != kOk) return rc;
  if (int rc = UniqueTopValue(ctx, nout); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  return kOk;
}

// With A and B on top, pushes IA0, UA, IB0, UB (the unique values of each
// with their first positions) and M, the match of UA in UB. On failure the
// stack is as it was.
[[nodiscard]] int PushMatchedUniqueSets(EngineContext* ctx) {
  int32_t base = ctx->descTop;
  if (int rc = PushUniqueOf(ctx, 1, 2); rc != kOk) return rc;                     // IA0, UA
  if (int rc = PushUniqueOf(ctx, 2, 2); rc != kOk) return Unwind(ctx, base, rc);  // IB0, UB
  if (int rc = CopyValuesToTop(ctx, 2, 1); rc != kOk) return Unwind(ctx, base, rc);
  if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) return Unwind(ctx, base, rc);
  // A, B, IA0, UA, IB0, UB, UA, UB.
  if (int rc = MatchUniqueSets(ctx); rc != kOk) return Unwind(ctx, base, rc);
  DropValues(ctx, 1, 2);
  return kOk;
}

// Checks the operand count of a two-operand set built-in and its operands.
[[nodiscard]] int CheckSetOperands(EngineContext* ctx, int32_t nin) {
  if (nin != 2) return nin < 2 ? kTooFewArgin : kTooManyArgin;
  return CheckArgTypes(ctx, 2, nullptr);
}

// Pushes the 1 x c row of values[index[p] - 1] for the c positions p with
// index[p] non-zero.
[[nodiscard]] int PushIndexedRow(EngineContext* ctx, const double* values, const double* index,
                                 int64_t n) {
  int32_t c = 0;
  for (int64_t p = 0; p < n; ++p) c += index[p] != 0 ? 1 : 0;
  double* out = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, c, &out, nullptr); rc != kOk) return rc;
  int32_t k = 0;
  for (int64_t p = 0; p < n; ++p) {
    if (index[p] != 0) out[k++] = values[static_cast<int64_t>(index[p]) - 1];
  }
  return kOk;
}

}  // namespace

int ConcatenateSetOperands(EngineContext* ctx) {
  bool firstList = IsListOrCellArg(ctx, 1);
  bool secondList = IsListOrCellArg(ctx, 0);
  if (firstList && secondList) return JoinLists(ctx, 2);
  ArrayPlanes a;
  ArrayPlanes b;
  bool firstArray = ReadArrayPlanesAt(ctx, 1, &a);
  bool secondArray = ReadArrayPlanesAt(ctx, 0, &b);
  if ((firstList && secondArray) || (secondList && firstArray)) return kWrongType;
  if (!firstArray || !secondArray) return kWrongTypeRetry;
  // Making a column never needs room: it only rewrites a header.
  for (int32_t k = 0; k < 2; ++k) {
    if (int rc = ReshapeTopValue(ctx, 0, nullptr); rc != kOk) return rc;
    RollValues(ctx, 2, 1);
  }
  return ConcatenateValues(ctx, 2, 1);
}

int UniqueTopValue(EngineContext* ctx, int32_t nout) {
  int32_t outputs = nout < 1 ? 1 : (nout > 3 ? 3 : nout);
  if (int rc = CheckArgTypes(ctx, 1, nullptr); rc != kOk) return rc;
  if (IsListOrCellArg(ctx, 0)) return UniqueStrings(ctx, outputs);
  ArrayPlanes a;
  if (!ReadArrayPlanesAt(ctx, 0, &a)) return kWrongTypeRetry;
  bool row = IsRowShape(a);
  if (a.count == 0) {
    // An empty set stays as it is, with empty indices.
    for (int32_t k = 1; k < outputs; ++k) {
      if (int rc = PushEmptyMatrix(ctx); rc != kOk) {
        DropValues(ctx, 0, k - 1);
        return rc;
      }
    }
    RollValues(ctx, outputs, 1);
    return kOk;
  }
  if (!IsDoublePlanes(a)) return UniqueTyped(ctx, outputs, row);
  // Doubles: the index rows first, then the array sorted in place above
  // them, so that nothing can fail once the array changes.
  for (int32_t k = outputs; k >= 2; --k) {
    double* p = nullptr;
    if (int rc = PushNewMatrix(ctx, 1, static_cast<int32_t>(a.count), &p, nullptr); rc != kOk) {
      DropValues(ctx, 0, outputs - k);
      return rc;
    }
  }
  RollValues(ctx, outputs, 1);
  UniqueDoubles(ctx, outputs, row);
  return kOk;
}

int FindUniqueElements(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin != 1) return nin < 1 ? kTooFewArgin : kTooManyArgin;
  return UniqueTopValue(ctx, nout);
}

int ComputeSetUnion(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckSetOperands(ctx, nin); rc != kOk) return rc;
  int32_t outputs = nout < 1 ? 1 : nout;
  int32_t na = 0;
  if (int rc = SetSize(ctx, 1, &na); rc != kOk) return rc;
  int32_t base = ctx->descTop;
  if (int rc = CopyValuesToTop(ctx, 0, 2); rc != kOk) return rc;
  if (int rc = ConcatenateSetOperands(ctx); rc != kOk) return Unwind(ctx, base, rc);
  if (int rc = UniqueTopValue(ctx, outputs >= 2 ? 2 : 1); rc != kOk) return Unwind(ctx, base, rc);
  if (outputs == 1) {
    DropValues(ctx, 1, 2);
    return kOk;
  }
  // Stack: A, B, I, U. I splits into the positions in A and those in B.
  int32_t m = DescriptorAt(ctx, 1)->cells;
  const double* i = DoublesAt(ctx, 1);
  int32_t inA = 0;
  for (int32_t k = 0; k < m; ++k) inA += i[k] <= na ? 1 : 0;
  double* ib = nullptr;
  double* ia = nullptr;
  if (outputs == 3) {
    if (int rc = PushNewMatrix(ctx, 1, m - inA, &ib, nullptr); rc != kOk) {
      return Unwind(ctx, base, rc);
    }
  }
  if (int rc = PushNewMatrix(ctx, 1, inA, &ia, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  for (int32_t k = 0, x = 0, y = 0; k < m; ++k) {
    if (i[k] <= na) {
      ia[x++] = i[k];
    } else if (ib != nullptr) {
      ib[y++] = i[k] - na;
    }
  }
  // A, B, I, U, (IB), IA: U goes on top, then I and the operands go.
  RollValues(ctx, outputs, 1);
  DropValues(ctx, outputs, 3);
  return kOk;
}

int ComputeSetIntersection(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckSetOperands(ctx, nin); rc != kOk) return rc;
  int32_t outputs = nout < 1 ? 1 : nout;
  int32_t base = ctx->descTop;
  if (int rc = PushMatchedUniqueSets(ctx); rc != kOk) return rc;
  // A, B, IA0, UA, IB0, UB, M.
  int32_t na = DescriptorAt(ctx, 0)->cells;
  const double* m = DoublesAt(ctx, 0);
  if (outputs == 3) {
    if (int rc = PushIndexedRow(ctx, DoublesAt(ctx, 2), m, na); rc != kOk) {
      return Unwind(ctx, base, rc);
    }
  }
  if (outputs >= 2) {
    if (int rc = PushMaskedElements(ctx, 4 + (outputs == 3 ? 1 : 0), m, na, false, Shape::kRow);
        rc != kOk) {
      return Unwind(ctx, base, rc);
    }
  }
  if (int rc = PushMaskedElements(ctx, 3 + (outputs - 1), m, na, false, Shape::kColumn);
      rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  DropValues(ctx, outputs, 7);
  return kOk;
}

int ComputeSetDifference(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckSetOperands(ctx, nin); rc != kOk) return rc;
  if (nout > 2) return kTooManyArgout;
  int32_t outputs = nout < 1 ? 1 : nout;
  int32_t base = ctx->descTop;
  if (int rc = PushUniqueOf(ctx, 1, 2); rc != kOk) return rc;  // A, B, IA0, UA
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != kOk) return Unwind(ctx, base, rc);
  if (int rc = PushUniqueOf(ctx, 3, 1); rc != kOk) return Unwind(ctx, base, rc);
  // A, B, IA0, UA, UA, UB.
  if (int rc = MatchUniqueSets(ctx); rc != kOk) return Unwind(ctx, base, rc);
  DropValues(ctx, 1, 2);
  // A, B, IA0, UA, M.
  int32_t na = DescriptorAt(ctx, 0)->cells;
  const double* m = DoublesAt(ctx, 0);
  if (outputs == 2) {
    if (int rc = PushMaskedElements(ctx, 2, m, na, true, Shape::kRow); rc != kOk) {
      return Unwind(ctx, base, rc);
    }
  }
  if (int rc = PushMaskedElements(ctx, outputs, m, na, true, Shape::kLikeSource); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  DropValues(ctx, outputs, 5);
  return kOk;
}

int ComputeSetExclusiveOr(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckSetOperands(ctx, nin); rc != kOk) return rc;
  int32_t outputs = nout < 1 ? 1 : nout;
  int32_t base = ctx->descTop;
  if (int rc = PushMatchedUniqueSets(ctx); rc != kOk) return rc;
  // A, B, IA0, UA, IB0, UB, M; then HB marks the elements of UB matched.
  int32_t na = DescriptorAt(ctx, 0)->cells;
  int32_t nb = 0;
  if (int rc = SetSize(ctx, 1, &nb); rc != kOk) return Unwind(ctx, base, rc);
  double* hb = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, nb, &hb, nullptr); rc != kOk) return Unwind(ctx, base, rc);
  const double* m = DoublesAt(ctx, 1);
  for (int32_t p = 0; p < nb; ++p) hb[p] = 0;
  for (int32_t p = 0; p < na; ++p) {
    if (m[p] != 0) hb[static_cast<int64_t>(m[p]) - 1] = 1;
  }
  // A, B, IA0, UA, IB0, UB, M, HB.
  int32_t pushed = 0;
  if (outputs == 3) {
    if (int rc = PushMaskedElements(ctx, 3, hb, nb, true, Shape::kRow); rc != kOk) {
      return Unwind(ctx, base, rc);
    }
    ++pushed;
  }
  if (outputs >= 2) {
    if (int rc = PushMaskedElements(ctx, 5 + pushed, m, na, true, Shape::kRow); rc != kOk) {
      return Unwind(ctx, base, rc);
    }
    ++pushed;
  }
  if (int rc = PushMaskedElements(ctx, 4 + pushed, m, na, true, Shape::kColumn); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  if (int rc = PushMaskedElements(ctx, 3 + pushed, hb, nb, true, Shape::kColumn); rc != kOk) {
    return Unwind(ctx, base, rc);
  }
  if (int rc = ConcatenateSetOperands(ctx); rc != kOk) return Unwind(ctx, base, rc);
  if (int rc = UniqueTopValue(ctx, 1); rc != kOk) return Unwind(ctx, base, rc);
  DropValues(ctx, outputs, 8);
  return kOk;
}

int TestSetMembership(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckSetOperands(ctx, nin); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {0, 0};
  if (GetArgDims(ctx, 1, &ndims, dims, nullptr) != kOk) return kWrongTypeRetry;
  if (ndims < 2) ndims = 2;
  int32_t base = ctx->descTop;
  if (int rc = PushUniqueOf(ctx, 1, 3); rc != kOk) return rc;                     // J, I, U
  if (int rc = PushUniqueOf(ctx, 3, 1); rc != kOk) return Unwind(ctx, base, rc);  // US
  if (int rc = MatchUniqueSets(ctx); rc != kOk) return Unwind(ctx, base, rc);
  // A, S, J, I, U, US, M.
  const double* m = DoublesAt(ctx, 0);
  const double* j = DoublesAt(ctx, 4);
  int32_t count = DescriptorAt(ctx, 4)->cells;
  uint8_t* out = nullptr;
  if (int rc = PushLogicalArray(ctx, ndims, dims, &out); rc != kOk) return Unwind(ctx, base, rc);
  for (int32_t k = 0; k < count; ++k) out[k] = m[static_cast<int64_t>(j[k]) - 1] != 0 ? 1 : 0;
  DropValues(ctx, 1, 7);
  return kOk;
}

}  // namespace qel
