// min, max and find. Each class gets its own loop, chosen once per call;
// reductions run over whole storage rows, keeping per result element the
// best candidate so far and its position.
#include "lib/core/min_max_find.h"

#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/real_scalar_kernels.h"
#include "engine/value/value_stack.h"
#include "lib/core/broadcast_loop.h"
#include "lib/core/dimension_split.h"
#include "lib/core/elementwise_operands.h"

namespace qel {
namespace {

// Keeps the first operand unless the second is strictly better, so equal values give a. The flag
// is a template argument, so the comparison is fixed at compile time for the loop in ForEachPair.
template <typename T, bool kMax>
T PairExtremeInteger(T a, T b) {
  if (kMax) return b > a ? b : a;
  return b < a ? b : a;
}

// Relies on NaN being the one floating-point value that differs from itself; one NaN part is
// enough to make the whole number count as NaN.
template <typename T>
bool HasNaN(T re, T im) {
  return re != re || im != im;
}

// Element-wise extremes where at least one operand is complex (a null
// imaginary plane marks the real operand). Complex against complex: b with
// a NaN part gives a, else the squared magnitudes decide (a NaN magnitude
// fails the test and gives b), ties giving a. Complex against real: a NaN
// part gives the real one; the complex one wins when its squared magnitude
// is strictly beyond the real one's square or the real one is NaN; ties
// give the real one, with a zero imaginary part.
template <typename T, bool kMax>
void PairExtremeComplex(const T* ar, const T* ai, bool aArray, const T* br, const T* bi,
                        bool bArray, T* outRe, T* outIm, int64_t n) {
  // A scalar operand gets step 0, so its index stays at 0 and its single element is paired with
  // the n elements of the other operand.
  const int64_t sa = aArray ? 1 : 0;
  const int64_t sb = bArray ? 1 : 0;
  for (int64_t k = 0, ia = 0, ib = 0; k < n; ++k, ia += sa, ib += sb) {
    T xr = ar[ia];
    T xi = ai != nullptr ? ai[ia] : 0;
    T yr = br[ib];
    T yi = bi != nullptr ? bi[ib] : 0;
    // Stays true when both operands are complex and b has a NaN part, which also covers the case
    // where both are NaN: a is then given.
    bool takeA = true;
    if (ai != nullptr && bi != nullptr) {
      if (!HasNaN(yr, yi)) {
        T ma = xr * xr + xi * xi;
        T mb = yr * yr + yi * yi;
        // The comparison includes equality so that ties go to a. It is false when ma is NaN, which
        // hands the result to b without a separate test on a.
        takeA = kMax ? ma >= mb : ma <= mb;
      }
    } else {
      // One complex operand c against one real r.
      bool aComplex = ai != nullptr;
      T cr = aComplex ? xr : yr;
      T ci = aComplex ? xi : yi;
      T r = aComplex ? yr : xr;
      bool takeComplex = false;
      if (!HasNaN(cr, ci)) {
        T mc = cr * cr + ci * ci;
        // Squaring drops the sign of the real operand: for max, 5i against -6 compares 25 with 36
        // and gives -6. With 3+4i against 5 both sides are 25, the strict test fails and the real
        // operand is given.
        takeComplex = (kMax ? mc > r * r : mc < r * r) || r != r;
      }
      // Translates the choice between complex and real back to a and b. If a is the complex
      // operand and the real one won, false == true gives false and b is taken; if a is the real
      // one, false == false gives true and a is taken.
      takeA = takeComplex == aComplex;
    }
    outRe[k] = takeA ? xr : yr;
    outIm[k] = takeA ? xi : yi;
  }
}

// Gives the untyped storage its element type. The caller must choose T by the size and signedness
// of both operands, since nothing here checks them.
template <typename T>
void PairIntegers(bool isMax, const void* a, bool aArray, const void* b, bool bArray, void* out,
                  int64_t n) {
  const T* x = static_cast<const T*>(a);
  const T* y = static_cast<const T*>(b);
  T* o = static_cast<T*>(out);
  if (isMax) {
    ForEachPair(x, aArray, y, bArray, o, n, PairExtremeInteger<T, true>);
  } else {
    ForEachPair(x, aArray, y, bArray, o, n, PairExtremeInteger<T, false>);
  }
}

// One imaginary plane is enough to take the complex loop, which writes outIm for every element;
// outIm may therefore be null only when both operands are real.
template <typename T>
void PairFloats(bool isMax, const T* ar, const T* ai, bool aArray, const T* br, const T* bi,
                bool bArray, T* outRe, T* outIm, int64_t n) {
  if (ai == nullptr && bi == nullptr) {
    if (isMax) {
      ForEachPair(ar, aArray, br, bArray, outRe, n, PairExtreme<T, true>);
    } else {
      ForEachPair(ar, aArray, br, bArray, outRe, n, PairExtreme<T, false>);
    }
  } else if (isMax) {
    PairExtremeComplex<T, true>(ar, ai, aArray, br, bi, bArray, outRe, outIm, n);
  } else {
    PairExtremeComplex<T, false>(ar, ai, aArray, br, bi, bArray, outRe, outIm, n);
  }
}

// Computes the element-wise form: the operands are read as a pair, the result is pushed above them
// and filled, and the operands are dropped last. The operand pointers are read before the push and
// used after it, so the operands have to stay in place until the loop is done.
[[nodiscard]] int ElementwiseMinOrMax(EngineContext* ctx, bool isMax) {
  ElementwisePair p;
  if (int rc = ReadElementwisePair(ctx, &p); rc != 0) return rc;
  const int64_t count = p.count;
  const bool aArray = p.isArray[0] != 0;
  const bool bArray = p.isArray[1] != 0;
  if (IsDoublePair(p)) {
    // One complex operand makes the result complex, even if the elements taken all come from the
    // real operand and the imaginary plane is filled with zeros.
    bool complex = p.im[0] != nullptr || p.im[1] != nullptr;
    double* out = nullptr;
    double* outIm = nullptr;
    if (int rc = PushNdDoubleArray(ctx, p.ndims, p.dims, &out, complex ? &outIm : nullptr);
        rc != 0) {
      return rc;
    }
    PairFloats(isMax, p.re[0], p.im[0], aArray, p.re[1], p.im[1], bArray, out, outIm, count);
  } else if (IsSinglePair(p)) {
    bool complex = p.singleIm[0] != nullptr || p.singleIm[1] != nullptr;
    float* out = nullptr;
    float* outIm = nullptr;
    if (int rc = PushNdSingleArray(ctx, p.ndims, p.dims, &out, complex ? &outIm : nullptr);
        rc != 0) {
      return rc;
    }
    PairFloats(isMax, p.singleRe[0], p.singleIm[0], aArray, p.singleRe[1], p.singleIm[1], bArray,
               out, outIm, count);
  } else if (IsIntegerPair(p)) {
    void* out = nullptr;
    if (int rc = PushIntegerArray(ctx, p.ndims, p.dims, p.intSize[0], p.intUnsigned[0], &out);
        rc != 0) {
      return rc;
    }
    const void* a = p.intData[0];
    const void* b = p.intData[1];
    // Folds size and signedness into one switch key: a signed 2-byte class gives 2, an unsigned
    // one -2. The default case is what remains, the unsigned 8-byte class with key -8.
    switch (p.intSize[0] * (p.intUnsigned[0] ? -1 : 1)) {
      case 1: PairIntegers<int8_t>(isMax, a, aArray, b, bArray, out, count); break;
      case 2: PairIntegers<int16_t>(isMax, a, aArray, b, bArray, out, count); break;
      case 4: PairIntegers<int32_t>(isMax, a, aArray, b, bArray, out, count); break;
      case 8: PairIntegers<int64_t>(isMax, a, aArray, b, bArray, out, count); break;
      case -1: PairIntegers<uint8_t>(isMax, a, aArray, b, bArray, out, count); break;
      case -2: PairIntegers<uint16_t>(isMax, a, aArray, b, bArray, out, count); break;
      case -4: PairIntegers<uint32_t>(isMax, a, aArray, b, bArray, out, count); break;
      default: PairIntegers<uint64_t>(isMax, a, aArray, b, bArray, out, count); break;
    }
  } else {
    // The common class makes both operands alike; nothing else reaches here.
    return kWrongTypeRetry;
  }
  // Keeps the result on top and removes the two operands beneath it. The error returns above come
  // before this line, so they leave the operands on the stack.
  DropValues(ctx, 1, 2);
  return kOk;
}

// The reduction of one class along the split: every vector's candidate
// starts at its first element (position 1) and is replaced by a strictly
// better element. `better(candidate index, element index)` compares two
// storage indices of the input; `take(out index, input index)` stores.
template <typename Better, typename Take>
void ReduceExtremes(const DimensionSplit& s, double* positions, Better better, Take take) {
  for (int64_t o = 0; o < s.outer; ++o) {
    // Storage index of the first element of block o. With stride 4 and length 3, block 1 starts at
    // 12 in the input and at 4 in the output, because a block of 12 elements shrinks to 4 results.
    const int64_t first = o * s.stride * s.length;
    const int64_t outBase = o * s.stride;
    for (int64_t i = 0; i < s.stride; ++i) {
      // Reads the first element of the vector without a test, so the split must have a length of
      // at least 1. A vector of length 1 skips the inner loop and is copied with position 1.
      int64_t best = first + i;
      int64_t bestPosition = 0;
      for (int64_t j = 1; j < s.length; ++j) {
        // Neighbours in a vector lie one stride apart. In the block starting at 12 with stride 4,
        // vector i = 1 visits 13, 17 and 21.
        int64_t k = first + j * s.stride + i;
        // The test must be strict: on equal elements the earlier one stays, so the position
        // reported is that of the first occurrence.
        if (better(best, k)) {
          best = k;
          bestPosition = j;
        }
      }
      take(outBase + i, best);
      if (positions != nullptr) positions[outBase + i] = static_cast<double>(bestPosition + 1);
    }
  }
}

// NaN elements are passed over whenever the vector holds a number. For max over NaN, 2, 5 the 2
// replaces the NaN, the 5 replaces the 2, and the position is 3; a vector of NaNs alone gives NaN
// at position 1.
template <typename T, bool kMax>
void ReduceRealFloats(const DimensionSplit& s, const T* x, T* out, double* positions) {
  ReduceExtremes(
      s, positions,
      [x](int64_t c, int64_t k) {
        T e = x[k];
        T v = x[c];
        if (e != e) return false;
        // Comparisons with NaN are false, so a NaN candidate would never be replaced without the
        // second condition. At this point e is known to be a number.
        return (kMax ? e > v : v > e) || v != v;
      },
      [x, out](int64_t to, int64_t from) { out[to] = x[from]; });
}

// Ranks elements by squared magnitude, which orders them as the magnitude would without a square
// root. 3+4i and 5 both score 25, so whichever comes first in the vector is kept.
template <typename T, bool kMax>
void ReduceComplexFloats(const DimensionSplit& s, const T* xr, const T* xi, T* outRe, T* outIm,
                         double* positions) {
  ReduceExtremes(
      s, positions,
      [xr, xi](int64_t c, int64_t k) {
        if (HasNaN(xr[k], xi[k])) return false;
        T me = xr[k] * xr[k] + xi[k] * xi[k];
        T mc = xr[c] * xr[c] + xi[c] * xi[c];
        // mc is NaN when the candidate has a NaN part; the first element free of NaN then replaces
        // it, as in the real reduction.
        return (kMax ? me > mc : me < mc) || mc != mc;
      },
      [xr, xi, outRe, outIm](int64_t to, int64_t from) {
        outRe[to] = xr[from];
        outIm[to] = xi[from];
      });
}

// Integers have no NaN, so the strict comparison alone decides, and equal elements leave the
// earlier one in place.
template <typename T, bool kMax>
void ReduceIntegers(const DimensionSplit& s, const void* data, void* outData, double* positions) {
  const T* x = static_cast<const T*>(data);
  T* out = static_cast<T*>(outData);
  ReduceExtremes(
      s, positions, [x](int64_t c, int64_t k) { return kMax ? x[k] > x[c] : x[k] < x[c]; },
      [x, out](int64_t to, int64_t from) { out[to] = x[from]; });
}

// Turns the run-time choice of min or max into a template argument once, so the inner loop does
// not test it per element.
template <typename T>
void ReduceIntegerClass(bool isMax, const DimensionSplit& s, const void* data, void* out,
                        double* positions) {
  if (isMax) {
    ReduceIntegers<T, true>(s, data, out, positions);
  } else {
    ReduceIntegers<T, false>(s, data, out, positions);
  }
}

// A null im selects the real reduction, which leaves outIm untouched; with a non-null im, outIm
// must be non-null too.
template <typename T>
void ReduceFloatClass(bool isMax, const DimensionSplit& s, const T* re, const T* im, T* out,
                      T* outIm, double* positions) {
  if (im != nullptr) {
    if (isMax) {
      ReduceComplexFloats<T, true>(s, re, im, out, outIm, positions);
    } else {
      ReduceComplexFloats<T, false>(s, re, im, out, outIm, positions);
    }
  } else if (isMax) {
    ReduceRealFloats<T, true>(s, re, out, positions);
  } else {
    ReduceRealFloats<T, false>(s, re, out, positions);
  }
}

// The input of a reduction: one of three classes.
struct ExtremeInput {
  // The class is told by the pointers: re set means double, sre set means single, and otherwise
  // data holds the elements. Later code tests them in that order.
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  float* sre = nullptr;
  float* sim = nullptr;
  void* data = nullptr;
  // Bytes per element of data; together with isUnsigned it selects the loop's element type.
  int32_t size = 0;
  bool isUnsigned = false;
};

// Tries the three readers in turn and stops at the first that accepts the value. The fields of the
// other classes must stay null, since the non-null pointer is what later code goes by. The
// readers' own codes are dropped in favour of kWrongTypeRetry.
[[nodiscard]] int ReadExtremeInput(EngineContext* ctx, int32_t depth, ExtremeInput* x) {
  if (GetDoubleArray(ctx, depth, &x->ndims, x->dims, &x->count, &x->re, &x->im) == kOk) return kOk;
  if (GetSingleArray(ctx, depth, &x->ndims, x->dims, &x->count, &x->sre, &x->sim) == kOk) {
    return kOk;
  }
  if (GetIntBlock(ctx, depth, &x->ndims, x->dims, &x->count, &x->size, &x->isUnsigned, &x->data) ==
      kOk) {
    return kOk;
  }
  return kWrongTypeRetry;
}

// Pushes an uninitialised array of x's class (complex when x is).
[[nodiscard]] int PushLikeInput(EngineContext* ctx, const ExtremeInput& x, int32_t ndims,
                                const int32_t* dims, void** re, void** im) {
  if (x.re != nullptr) {
    double* r = nullptr;
    double* i = nullptr;
    // An imaginary plane is requested only for a complex x; otherwise i stays null and is passed
    // on as such. The typed locals are needed because a double** does not convert to the void** of
    // the caller.
    int rc = PushNdDoubleArray(ctx, ndims, dims, &r, x.im != nullptr ? &i : nullptr);
    *re = r;
    *im = i;
    return rc;
  }
  if (x.sre != nullptr) {
    float* r = nullptr;
    float* i = nullptr;
    int rc = PushNdSingleArray(ctx, ndims, dims, &r, x.sim != nullptr ? &i : nullptr);
    *re = r;
    *im = i;
    return rc;
  }
  *im = nullptr;
  return PushIntegerArray(ctx, ndims, dims, x.size, x.isUnsigned, re);
}

// Handles calls with one or three arguments, the last argument being at depth 0 and x deepest. The
// outputs are shaped and pushed first, then filled from x, and the arguments are dropped at the
// end.
[[nodiscard]] int ReduceMinOrMax(EngineContext* ctx, bool isMax, int32_t nin, int32_t nout) {
  const int32_t xDepth = nin - 1;
  ExtremeInput x;
  if (int rc = ReadExtremeInput(ctx, xDepth, &x); rc != 0) return rc;
  // Minus one stands for no dimension given. SplitAlongDimension receives the address of dim, and
  // the shape code below uses the value found there afterwards.
  int32_t dim = -1;
  if (nin == 3) {
    int32_t middle = -1;
    // In the three-argument form the middle one is a placeholder and must be empty; an element
    // count other than 0 is refused.
    if (GetArgDims(ctx, 1, nullptr, nullptr, &middle) != kOk || middle != 0) return kBadSize;
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != 0) return rc;
    if (value < 1) return kBadDim;
    // Dimensions are counted from 1 by the caller and from 0 here, so 1 becomes 0.
    dim = value - 1;
  }
  const int32_t outputs = nout >= 2 ? 2 : 1;

  int32_t resultNdims = 2;
  int32_t resultDims[kMaxDims] = {0, 0};
  DimensionSplit split{0, 0, 0};
  // An empty x has nothing to reduce: its outputs are empty, and no
  // element is read.
  if (x.count > 0) {
    split = SplitAlongDimension(x.ndims, x.dims, &dim);
    resultNdims = x.ndims;
    std::memcpy(resultDims, x.dims, sizeof(int32_t) * static_cast<size_t>(x.ndims));
    // A dimension beyond those of x has nothing to collapse, and the result keeps the shape of x.
    if (dim < x.ndims) {
      resultDims[dim] = 1;
      // A last dimension reduced to 1 is left out of the count: 2 x 3 x 4 reduced along its third
      // dimension is pushed as 2 x 3. Reduced along its first, it stays 1 x 3 x 4.
      if (dim == x.ndims - 1) --resultNdims;
    }
  }
  double* positions = nullptr;
  // The positions are pushed before the extremes so that the first output ends up on top of the
  // stack. With one output, positions stays null and ReduceExtremes skips storing them.
  if (outputs == 2) {
    if (int rc = PushNdDoubleArray(ctx, resultNdims, resultDims, &positions, nullptr); rc != 0) {
      return rc;
    }
  }
  void* out = nullptr;
  void* outIm = nullptr;
  if (int rc = PushLikeInput(ctx, x, resultNdims, resultDims, &out, &outIm); rc != 0) {
    // Takes the positions array off again, so that a failed call leaves the arguments on top as it
    // found them.
    if (outputs == 2) DropValues(ctx, 0, 1);
    return rc;
  }
  if (x.count > 0) {
    if (x.re != nullptr) {
      ReduceFloatClass(isMax, split, x.re, x.im, static_cast<double*>(out),
                       static_cast<double*>(outIm), positions);
    } else if (x.sre != nullptr) {
      ReduceFloatClass(isMax, split, x.sre, x.sim, static_cast<float*>(out),
                       static_cast<float*>(outIm), positions);
    } else {
      // The same signed-size key as in the element-wise form: 4 is int32_t, -4 is uint32_t, and
      // the default takes the unsigned 8-byte class.
      switch (x.size * (x.isUnsigned ? -1 : 1)) {
        case 1: ReduceIntegerClass<int8_t>(isMax, split, x.data, out, positions); break;
        case 2: ReduceIntegerClass<int16_t>(isMax, split, x.data, out, positions); break;
        case 4: ReduceIntegerClass<int32_t>(isMax, split, x.data, out, positions); break;
        case 8: ReduceIntegerClass<int64_t>(isMax, split, x.data, out, positions); break;
        case -1: ReduceIntegerClass<uint8_t>(isMax, split, x.data, out, positions); break;
        case -2: ReduceIntegerClass<uint16_t>(isMax, split, x.data, out, positions); break;
        case -4: ReduceIntegerClass<uint32_t>(isMax, split, x.data, out, positions); break;
        default: ReduceIntegerClass<uint64_t>(isMax, split, x.data, out, positions); break;
      }
    }
  }
  DropValues(ctx, outputs, nin);
  return kOk;
}

// Direction of find: 0 forward, 1 backward; 45 for a value that is not
// text, 108 for a text that names neither.
[[nodiscard]] int ReadFindDirection(EngineContext* ctx, bool* backward) {
  if (!IsCharArg(ctx, 0)) return kWrongType;
  int32_t count = 0;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data); rc != 0) {
    return rc;
  }
  const uint16_t* text = static_cast<const uint16_t*>(data);
  // The first character alone decides, and in lower case only. The count is tested first so that
  // an empty text, which means forward, is not read.
  if (count == 0 || text[0] == 'f') {
    *backward = false;
  } else if (text[0] == 'l') {
    *backward = true;
  } else {
    return kUnknownOpt;
  }
  return kOk;
}

// The outputs of find, filled position by position.
struct FindOutputs {
  // The caller sets these pointers by the number of outputs, and RecordNonzero reads from them
  // what to store: a null columns means linear indices, a null values means no element copies.
  double* first = nullptr;    // linear indices, or rows
  double* columns = nullptr;  // with two or more outputs
  uint8_t* values = nullptr;  // with three outputs: the elements' bytes
  uint8_t* valuesIm = nullptr;
  // Planes of the input from which the elements are copied; sourceIm is read only when valuesIm is
  // set.
  const uint8_t* source = nullptr;
  const uint8_t* sourceIm = nullptr;
  int32_t elementSize = 0;
  int64_t cols = 1;  // of x, for rows and columns
};

// Scans x forward or backward and records the first n non-zero elements
// met, `nonzero(k)` telling whether storage index k is one.
template <typename Nonzero>
void RecordNonzero(const FindOutputs& out, int64_t count, bool backward, int64_t n,
                   Nonzero nonzero) {
  int64_t found = 0;
  // Stops as soon as n elements are recorded, so a small limit does not scan the rest. The output
  // arrays must have room for n entries.
  for (int64_t t = 0; t < count && found < n; ++t) {
    // Backward scans start at the last element, and the results are stored in the order met: with
    // non-zeros at 1 and 4 of 6 elements, index 5 is recorded before index 2.
    const int64_t k = backward ? count - 1 - t : t;
    if (!nonzero(k)) continue;
    if (out.columns == nullptr) {
      out.first[found] = static_cast<double>(k + 1);
    } else {
      // Storage runs row by row, so the quotient is the row and the remainder the column. With 3
      // columns, k = 5 gives row 2, column 3.
      out.first[found] = static_cast<double>(k / out.cols + 1);
      out.columns[found] = static_cast<double>(k % out.cols + 1);
    }
    if (out.values != nullptr) {
      const size_t size = static_cast<size_t>(out.elementSize);
      // Copies raw bytes, which lets one loop serve every class and keeps the elements bit for
      // bit, NaNs included.
      std::memcpy(out.values + found * out.elementSize, out.source + k * out.elementSize, size);
      if (out.valuesIm != nullptr) {
        std::memcpy(out.valuesIm + found * out.elementSize, out.sourceIm + k * out.elementSize,
                    size);
      }
    }
    ++found;
  }
}

// Sizes the outputs before they are pushed. It must run with the same test as RecordNonzero, or
// the arrays would not match what is stored.
template <typename Nonzero>
int64_t CountNonzero(int64_t count, Nonzero nonzero) {
  int64_t n = 0;
  for (int64_t k = 0; k < count; ++k) n += nonzero(k) ? 1 : 0;
  return n;
}

// Runs `use` with the non-zero test of x's class.
template <typename Use>
void WithNonzeroTest(const ExtremeInput& x, Use use) {
  if (x.re != nullptr) {
    const double* re = x.re;
    const double* im = x.im;
    if (im != nullptr) {
      use([re, im](int64_t k) { return re[k] != 0 || im[k] != 0; });
    } else {
      use([re](int64_t k) { return re[k] != 0; });
    }
  } else if (x.sre != nullptr) {
    const float* re = x.sre;
    const float* im = x.sim;
    if (im != nullptr) {
      use([re, im](int64_t k) { return re[k] != 0 || im[k] != 0; });
    } else {
      use([re](int64_t k) { return re[k] != 0; });
    }
  } else {
    const uint8_t* d = static_cast<const uint8_t*>(x.data);
    // Signedness is ignored here: an integer is zero exactly when its bits are, so the unsigned
    // type of the same size serves both.
    switch (x.size) {
      case 1: use([d](int64_t k) { return d[k] != 0; }); break;
      case 2: use([d](int64_t k) { return reinterpret_cast<const uint16_t*>(d)[k] != 0; }); break;
      case 4: use([d](int64_t k) { return reinterpret_cast<const uint32_t*>(d)[k] != 0; }); break;
      default: use([d](int64_t k) { return reinterpret_cast<const uint64_t*>(d)[k] != 0; }); break;
    }
  }
}

// Pushes the values output of find: x's class, complex when x is.
[[nodiscard]] int PushFindValues(EngineContext* ctx, const ExtremeInput& x, int32_t blockClass,
                                 const int32_t* shape, FindOutputs* out) {
  if (x.re != nullptr) {
    double* r = nullptr;
    double* i = nullptr;
    if (int rc = PushNewMatrix(ctx, shape[0], shape[1], &r, x.im != nullptr ? &i : nullptr);
        rc != 0) {
      return rc;
    }
    out->values = reinterpret_cast<uint8_t*>(r);
    out->valuesIm = x.im != nullptr ? reinterpret_cast<uint8_t*>(i) : nullptr;
    out->source = reinterpret_cast<const uint8_t*>(x.re);
    out->sourceIm = reinterpret_cast<const uint8_t*>(x.im);
    out->elementSize = 8;
    return kOk;
  }
  if (x.sre != nullptr) {
    float* r = nullptr;
    float* i = nullptr;
    if (int rc = PushNdSingleArray(ctx, 2, shape, &r, x.sim != nullptr ? &i : nullptr); rc != 0) {
      return rc;
    }
    out->values = reinterpret_cast<uint8_t*>(r);
    out->valuesIm = x.sim != nullptr ? reinterpret_cast<uint8_t*>(i) : nullptr;
    out->source = reinterpret_cast<const uint8_t*>(x.sre);
    out->sourceIm = reinterpret_cast<const uint8_t*>(x.sim);
    out->elementSize = 4;
    return kOk;
  }
  void* p = nullptr;
  int rc = kOk;
  // Text and logical values share the integer storage of x but must be pushed as their own class;
  // by size and signedness alone the result would become an integer array.
  if (blockClass == kClassChar) {
    uint16_t* c = nullptr;
    rc = PushCharArray(ctx, 2, shape, &c);
    p = c;
  } else if (blockClass == kClassLogical) {
    uint8_t* l = nullptr;
    rc = PushLogicalArray(ctx, 2, shape, &l);
    p = l;
  } else {
    rc = PushIntegerArray(ctx, 2, shape, x.size, x.isUnsigned, &p);
  }
  if (rc != 0) return rc;
  // valuesIm is left null, as these classes have no imaginary plane.
  out->values = static_cast<uint8_t*>(p);
  out->source = static_cast<const uint8_t*>(x.data);
  out->elementSize = x.size;
  return kOk;
}

}  // namespace

// The argument count picks the form: two arguments are compared element by element, one or three
// reduce along a dimension. The element-wise form has no positions, so a second output is refused
// there.
int FindMinOrMax(EngineContext* ctx, int32_t isMax, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (nout > 2) return kTooManyArgout;
  if (nin == 2) {
    if (nout >= 2) return kTooManyArgout;
    return ElementwiseMinOrMax(ctx, isMax != 0);
  }
  return ReduceMinOrMax(ctx, isMax != 0, nin, nout);
}

// Works in two passes over x: the first counts the non-zeros so the outputs can be pushed at their
// final size, the second fills them. Arguments are dropped only after the second pass, which still
// reads x.
int FindNonzeroElements(EngineContext* ctx, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  if (nin > 3) return kTooManyArgin;
  if (nout > 3) return kTooManyArgout;
  // A call that asks for no output still leaves one result on the stack.
  const int32_t outputs = nout < 1 ? 1 : nout;
  if (CheckArgTypes(ctx, nin, nullptr) != 0) return kWrongTypeRetry;
  bool backward = false;
  if (nin == 3) {
    if (int rc = ReadFindDirection(ctx, &backward); rc != 0) return rc;
  }
  // Minus one means no limit. A limit of 0 is a real one and leads to an empty result.
  int64_t limit = -1;
  if (nin >= 2) {
    int32_t value = 0;
    // The limit is the second argument, so its depth depends on the count: 0 with two arguments, 1
    // when a direction lies above it.
    if (int rc = GetIntScalarArg(ctx, nin - 2, false, &value); rc != 0) return rc;
    limit = value;
  }
  const int32_t xDepth = nin - 1;
  ExtremeInput x;
  if (int rc = ReadExtremeInput(ctx, xDepth, &x); rc != 0) return rc;
  // Row and column subscripts are defined for two dimensions; an array with more can give only
  // linear indices.
  if (x.ndims > 2 && outputs >= 2) return kBadSize;
  // Must be read before the outputs are pushed, since a push shifts the depth of x.
  const int32_t blockClass = DescriptorAt(ctx, xDepth)->extra;

  int64_t n = 0;
  WithNonzeroTest(x, [&](auto nonzero) { n = CountNonzero(x.count, nonzero); });
  if (limit >= 0 && limit < n) n = limit;
  // A row gives row-shaped outputs, other shapes give columns: three non-zeros in a 1 x 5 give 1 x
  // 3, in a 5 x 1 they give 3 x 1. With none found the shape stays 0 x 0 in both cases.
  const bool row = x.ndims == 2 && x.dims[0] == 1;
  int32_t shape[2] = {0, 0};
  if (n > 0) {
    shape[0] = row ? 1 : static_cast<int32_t>(n);
    shape[1] = row ? static_cast<int32_t>(n) : 1;
  }

  FindOutputs out;
  // Never 0, because RecordNonzero divides by it. An array of one dimension gets 1, so that k
  // becomes row k + 1, column 1.
  out.cols = x.ndims >= 2 && x.dims[1] > 0 ? x.dims[1] : 1;
  int32_t pushed = 0;
  int rc = kOk;
  // Pushes in reverse order, values, columns, then indices, so that the first output is on top.
  if (outputs == 3) {
    rc = PushFindValues(ctx, x, blockClass, shape, &out);
    if (rc == kOk) ++pushed;
  }
  if (rc == kOk && outputs >= 2) {
    rc = PushNewMatrix(ctx, shape[0], shape[1], &out.columns, nullptr);
    if (rc == kOk) ++pushed;
  }
  if (rc == kOk) {
    rc = PushNewMatrix(ctx, shape[0], shape[1], &out.first, nullptr);
    if (rc == kOk) ++pushed;
  }
  if (rc != kOk) {
    // Removes just the outputs that were pushed before the failure, leaving the arguments as they
    // were.
    DropValues(ctx, 0, pushed);
    return rc;
  }
  if (n > 0) {
    WithNonzeroTest(x, [&](auto nonzero) { RecordNonzero(out, x.count, backward, n, nonzero); });
  }
  DropValues(ctx, outputs, nin);
  return kOk;
}

// The selector from the opcode table is the isMax flag: 0 runs min, another value runs max.
int MinMaxHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  return FindMinOrMax(ctx, selector, nin, nout);
}

int FindHandler(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  return FindNonzeroElements(ctx, nin, nout);
}

}  // namespace qel
