// The mixed-radix FFT kernel and the fft built-ins. The kernel recurses on
// an explicit stack of levels in its scratch, alternating between the
// caller's two arrays so that the top level lands in the output; twiddle
// tables are rebuilt per combination by a rotation recurrence carried in
// extended precision, so no trigonometric call is made per element.
#include "lib/numeric/fft.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/subscripts.h"
#include "engine/value/value_stack.h"
#include "lib/core/dimension_split.h"
#include "lib/numeric/interpolation.h"

namespace qel {
namespace {

// Complex multiply-adds between two abort polls inside one combination: a
// large prime length is one combination of n^2 of them.
constexpr int64_t kPollInterval = int64_t{1} << 22;
// Factors up to this size are combined from inputs held in local arrays;
// their combinations are short enough to need no poll of their own.
constexpr int32_t kSmallFactor = 32;

// One level of the recursion: the sequences of one length still to do.
struct FftLevel {
  int32_t offset;     // first element of the current sequence
  int32_t length;     // length of each sequence
  int32_t sequences;  // sequences at this level
  int32_t stride;     // distance between elements of a sequence
  int32_t step;       // offset step from one sequence to the next
  int32_t done;       // sequences finished
};
static_assert(sizeof(FftLevel) == 24);

constexpr bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Depth of the leaves below a sequence of length n.
int32_t LeafDepth(int32_t n) {
  int32_t depth = 0;
  while (!IsPowerOfTwo(n)) {
    n /= FftSplitFactor(n);
    ++depth;
  }
  return depth;
}

}  // namespace

void BuildFftTwiddles(int32_t n, int32_t count, bool inverse, double* cosTable, double* sinTable) {
  const long double angle = 2.0L * std::numbers::pi_v<long double> / n;
  const long double c1 = std::cos(angle);
  const long double s1 = inverse ? std::sin(angle) : -std::sin(angle);
  long double c = 1;
  long double s = 0;
  for (int32_t k = 0; k < count; ++k) {
    cosTable[k] = static_cast<double>(c);
    sinTable[k] = static_cast<double>(s);
    const long double next = c * c1 - s * s1;
    s = c * s1 + s * c1;
    c = next;
  }
}

namespace {

// A complex array seen through its two planes.
struct Planes {
  double* re;
  double* im;
};

// Combines the C interleaved sub-transforms of the sequence of length n at
// offset (element stride `stride`) in src into its transform in dst. The
// twiddle tables hold the factors of a length that is `tableStride` times n.
// False when the abort poll said stop.
bool Combine(Planes src, Planes dst, int64_t offset, int32_t n, int64_t stride, bool inverse,
             const double* cosTable, const double* sinTable, int64_t tableStride,
             EngineContext* ctx) {
  const int32_t c = FftSplitFactor(n);
  const int32_t m = n / c;
  const double scale = inverse ? 1.0 / c : 1.0;
  const int64_t subStride = stride * c;
  if (c <= kSmallFactor) {
    // X[r + k m] = sum over v of (w^(r v) Y_v[r]) w^(k v m): each residue r
    // takes c - 1 factors from the table, and the small transform of length
    // c runs on the c-th roots of unity held in local arrays.
    double rootRe[kSmallFactor];
    double rootIm[kSmallFactor];
    for (int32_t j = 0; j < c; ++j) {
      rootRe[j] = cosTable[int64_t{j} * m * tableStride];
      rootIm[j] = sinTable[int64_t{j} * m * tableStride];
    }
    double tr[kSmallFactor];
    double ti[kSmallFactor];
    for (int32_t r = 0; r < m; ++r) {
      const int64_t first = offset + static_cast<int64_t>(r) * subStride;
      tr[0] = src.re[first];
      ti[0] = src.im[first];
      for (int32_t v = 1; v < c; ++v) {
        const double yr = src.re[first + v * stride];
        const double yi = src.im[first + v * stride];
        const int64_t at = static_cast<int64_t>(r) * v * tableStride;
        const double wr = cosTable[at];
        const double wi = sinTable[at];
        tr[v] = yr * wr - yi * wi;
        ti[v] = yr * wi + yi * wr;
      }
      for (int32_t k = 0; k < c; ++k) {
        double sumRe = tr[0];
        double sumIm = ti[0];
        int32_t index = 0;  // (k v) mod c
        for (int32_t v = 1; v < c; ++v) {
          index += k;
          if (index >= c) index -= c;
          sumRe += tr[v] * rootRe[index] - ti[v] * rootIm[index];
          sumIm += tr[v] * rootIm[index] + ti[v] * rootRe[index];
        }
        const int64_t u = r + static_cast<int64_t>(k) * m;
        dst.re[offset + u * stride] = sumRe * scale;
        dst.im[offset + u * stride] = sumIm * scale;
      }
    }
    return true;
  }
  int64_t work = 0;
  for (int32_t u = 0; u < n; ++u) {
    const int64_t first = offset + static_cast<int64_t>(u % m) * subStride;
    double sumRe = 0;
    double sumIm = 0;
    int32_t index = 0;  // (u v) mod n
    for (int32_t v = 0; v < c; ++v) {
      const int64_t at = first + v * stride;
      const double wr = cosTable[index * tableStride];
      const double wi = sinTable[index * tableStride];
      sumRe += src.re[at] * wr - src.im[at] * wi;
      sumIm += src.re[at] * wi + src.im[at] * wr;
      index += u;
      if (index >= n) index -= n;
    }
    dst.re[offset + u * stride] = sumRe * scale;
    dst.im[offset + u * stride] = sumIm * scale;
    work += c;
    if (work >= kPollInterval) {
      work = 0;
      if (ctx != nullptr && PollAbort(ctx)) return false;
    }
  }
  return true;
}

// Splits the transforms of the pairs of real sequences: sequence 2p held
// the real part and 2p + 1 the imaginary part of one complex transform Z,
// which lies in outRe at both sequences' places.
void SeparatePairs(double* outRe, double* outIm, int32_t n, int64_t stride, int32_t pairs,
                   int64_t distance) {
  for (int32_t p = 0; p < pairs; ++p) {
    const int64_t a = 2 * p * distance;
    const int64_t b = a + distance;
    outIm[a] = 0;
    outIm[b] = 0;
    // k = 0: the first spectrum is Re Z[0], the second Im Z[0], both
    // already in place.
    for (int32_t k = 1; 2 * k <= n; ++k) {
      const int32_t j = n - k;
      const double zkr = outRe[a + k * stride];
      const double zki = outRe[b + k * stride];
      const double zjr = outRe[a + j * stride];
      const double zji = outRe[b + j * stride];
      const double ar = (zkr + zjr) / 2;
      const double ai = (zki - zji) / 2;
      const double br = (zki + zji) / 2;
      const double bi = (zjr - zkr) / 2;
      outRe[a + k * stride] = ar;
      outIm[a + k * stride] = ai;
      outRe[a + j * stride] = ar;
      outIm[a + j * stride] = -ai;
      outRe[b + k * stride] = br;
      outIm[b + k * stride] = bi;
      outRe[b + j * stride] = br;
      outIm[b + j * stride] = -bi;
    }
  }
}

}  // namespace

int32_t FftSplitFactor(int32_t n) {
  if (n % 3 == 0) return 3;
  for (int64_t c = 5;; c += 6) {
    if (c * c >= n) {
      int32_t odd = n;
      while (odd % 2 == 0) odd /= 2;
      return odd;
    }
    if (n % c == 0) return static_cast<int32_t>(c);
    if (n % (c + 2) == 0) return static_cast<int32_t>(c + 2);
  }
}

int64_t FftScratchDoubles(int32_t n) {
  const int64_t levels = LeafDepth(n) + 1;
  return 2 * int64_t{n} + (levels * static_cast<int64_t>(sizeof(FftLevel)) + 7) / 8;
}

void FftRadix2(const double* re, const double* im, int64_t stride, double* outRe, double* outIm,
               int32_t n, int64_t outStride, bool inverse, const double* cosTable,
               const double* sinTable, int64_t tableStride) {
  const double scale = inverse ? 1.0 / n : 1.0;
  // Bit-reversed order, counted by a reversed increment.
  int32_t reversed = 0;
  for (int32_t d = 0; d < n; ++d) {
    outRe[d * outStride] = re[reversed * stride] * scale;
    outIm[d * outStride] = im[reversed * stride] * scale;
    int32_t bit = n >> 1;
    while (bit > 0 && (reversed & bit) != 0) {
      reversed ^= bit;
      bit >>= 1;
    }
    reversed |= bit;
  }
  if (n < 2) return;
    for (int32_t w = 2; w <= n; w *= 2) {
    const int32_t half = w / 2;
    const int64_t tableStep = n / w * tableStride;
    for (int32_t g = 0; g < n; g += w) {
      for (int32_t i = 0; i < half; ++i) {
        const double tr = cosTable[i * tableStep];
        const double ti = sinTable[i * tableStep];
        const int64_t a = (g + i) * outStride;
        const int64_t b = (g + i + half) * outStride;
        const double pr = tr * outRe[b] - ti * outIm[b];
        const double pi = tr * outIm[b] + ti * outRe[b];
        outRe[b] = outRe[a] - pr;
        outIm[b] = outIm[a] - pi;
        outRe[a] += pr;
        outIm[a] += pi;
      }
    }
  }
}

int FftMixedRadix(double* re, double* im, int32_t n, int64_t stride, int32_t count,
                  int64_t distance, double* outRe, double* outIm, bool inverse, double* scratch,
                  int64_t scratchDoubles, EngineContext* ctx) {
  if (n <= 0 || count <= 0) return kFftDone;
  if (scratchDoubles < FftScratchDoubles(n)) return kFftScratchShort;
  double* cosTable = scratch;
  double* sinTable = scratch + n;
  FftLevel* stack = reinterpret_cast<FftLevel*>(scratch + 2 * int64_t{n});
  // Pairs of real sequences are one complex sequence each: the second of a
  // pair is the imaginary plane of the first.
  const bool paired = im == nullptr;
  const Planes in{re, paired ? re + distance : im};
  const Planes out{outRe, paired ? outRe + distance : outIm};
  const int32_t sequences = paired ? count / 2 : count;
  const int64_t sequenceStep = paired ? 2 * distance : distance;
  // Level k writes into `out` when k is even, else into `in`; the leaves
  // read the input, or a copy of it in `out` when they write into `in`.
  const int32_t leafDepth = LeafDepth(n);
  // One table for the whole length: a sequence of length N uses every
  // (n / N)-th factor.
  BuildFftTwiddles(n, n, inverse, cosTable, sinTable);
  auto area = [&](int32_t depth) { return depth % 2 == 0 ? out : in; };
  const Planes source = leafDepth % 2 == 0 ? in : out;
  if (leafDepth % 2 != 0) {
    for (int32_t j = 0; j < sequences; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        const int64_t at = j * sequenceStep + i * stride;
        out.re[at] = in.re[at];
        out.im[at] = in.im[at];
      }
    }
  }
  stack[0] = FftLevel{0, n, sequences, static_cast<int32_t>(stride),
                      static_cast<int32_t>(sequenceStep), 0};
  int32_t depth = 0;
  // Multiply-adds of the combinations since the last poll: small
  // transforms in a loop ask the host next to never.
  int64_t combined = 0;
  for (;;) {
    FftLevel& level = stack[depth];
    if (level.done == level.sequences) {
      if (depth == 0) break;
      --depth;
      FftLevel& parent = stack[depth];
      if (!Combine(area(depth + 1), area(depth), parent.offset, parent.length, parent.stride,
                   inverse, cosTable, sinTable, n / parent.length, ctx)) {
        return kFftAborted;
      }
      parent.offset += parent.step;
      ++parent.done;
      combined += int64_t{parent.length} * FftSplitFactor(parent.length);
      if (combined >= kPollInterval) {
        combined = 0;
        if (ctx != nullptr && PollAbort(ctx)) return kFftAborted;
      }
      continue;
    }
    if (IsPowerOfTwo(level.length)) {
      const Planes dst = area(depth);
      FftRadix2(source.re + level.offset, source.im + level.offset, level.stride,
                dst.re + level.offset, dst.im + level.offset, level.length, level.stride, inverse,
                cosTable, sinTable, n / level.length);
      level.offset += level.step;
      ++level.done;
      continue;
    }
    const int32_t c = FftSplitFactor(level.length);
    stack[depth + 1] = FftLevel{level.offset, level.length / c, c, level.stride * c, level.stride, 0};
    ++depth;
  }
  if (paired) SeparatePairs(outRe, outIm, n, stride, sequences, distance);
  return kFftDone;
}

namespace {

// Copies src (ndims, srcDims) into dst (ndims, dstDims) at the same
// subscripts, zero where src has none; both arrays have ndims dimensions
// (missing ones counted as 1). im planes may be null (dstIm then unused).
void CopyResized(const double* srcRe, const double* srcIm, const int32_t* srcDims, double* dstRe,
                 double* dstIm, const int32_t* dstDims, int32_t ndims) {
  int64_t total = 1;
  bool same = true;
  for (int32_t k = 0; k < ndims; ++k) {
    total *= dstDims[k];
    same = same && srcDims[k] == dstDims[k];
  }
  if (total == 0) return;
  if (same) {
    std::memcpy(dstRe, srcRe, sizeof(double) * static_cast<size_t>(total));
    if (dstIm != nullptr && srcIm != nullptr) {
      std::memcpy(dstIm, srcIm, sizeof(double) * static_cast<size_t>(total));
    } else if (dstIm != nullptr) {
      std::memset(dstIm, 0, sizeof(double) * static_cast<size_t>(total));
    }
    return;
  }
  // Source strides in storage order: columns fastest, then rows, then the
  // dimensions from the third on.
  int64_t srcStride[kMaxDims];
  int64_t step = 1;
  for (int32_t p = 0; p < ndims; ++p) {
    const int32_t d = p == 0 ? (ndims > 1 ? 1 : 0) : p == 1 ? 0 : p;
    srcStride[d] = step;
    step *= srcDims[d];
  }
  int64_t sub[kMaxDims] = {};
  for (int64_t k = 0; k < total; ++k) {
    bool inside = true;
    int64_t at = 0;
    for (int32_t d = 0; d < ndims; ++d) {
      if (sub[d] >= srcDims[d]) {
        inside = false;
        break;
      }
      at += sub[d] * srcStride[d];
    }
    dstRe[k] = inside ? srcRe[at] : 0;
    if (dstIm != nullptr) dstIm[k] = inside && srcIm != nullptr ? srcIm[at] : 0;
    // The next subscripts in storage order.
    for (int32_t p = 0; p < ndims; ++p) {
      const int32_t d = p == 0 ? (ndims > 1 ? 1 : 0) : p == 1 ? 0 : p;
      if (++sub[d] < dstDims[d]) break;
      sub[d] = 0;
    }
  }
}

// The array a transform works on: its dimensions after resizing (at least
// two, padded with 1s).
struct TransformShape {
  int32_t ndims;
  int32_t dims[kMaxDims];
};

// Transforms along the 0-based dimension dim from (re, im) into (outRe,
// outIm), block by block; im null takes the paired real path. 0, 501, 3.
[[nodiscard]] int TransformAlong(EngineContext* ctx, const TransformShape& shape, int32_t dim,
                                 double* re, double* im, double* outRe, double* outIm,
                                 bool inverse) {
  int32_t d = dim;
  int64_t split[3];
  SplitDimsAtDimension(shape.ndims, shape.dims, &d, split);
  const int64_t blocks = split[0];
  const int64_t stride = split[1];
  const int32_t length = static_cast<int32_t>(split[2]);
  int32_t bytes = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &bytes, &free);
  double* scratch = reinterpret_cast<double*>(free);
  for (int64_t o = 0; o < blocks; ++o) {
    const int64_t base = o * length * stride;
    const int rc = FftMixedRadix(re + base, im != nullptr ? im + base : nullptr, length, stride,
                                 static_cast<int32_t>(stride), 1, outRe + base, outIm + base,
                                 inverse, scratch, bytes / 8, ctx);
    if (rc == kFftAborted) return kHalted;
    if (rc == kFftScratchShort) return NoteGrowthNeed(ctx, FftScratchDoubles(length) + 1, kDataOverflow);
  }
  return kOk;
}

// The work array W (x resized, complex unless the first transform takes
// the paired real path) and the result array R, pushed above the arguments.
// x is at `depth` before the pushes. 109, 34, 1, 3 (nothing pushed then).
[[nodiscard]] int PushWorkArrays(EngineContext* ctx, int32_t depth, const TransformShape& shape,
                                 bool workComplex, Planes* w, Planes* r) {
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, depth, &x) != kOk) return kWrongTypeRetry;
  w->im = nullptr;
  if (int rc = PushNdDoubleArray(ctx, shape.ndims, shape.dims, &w->re, workComplex ? &w->im : nullptr);
      rc != kOk) {
    return rc;
  }
  if (int rc = PushNdDoubleArray(ctx, shape.ndims, shape.dims, &r->re, &r->im); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int32_t srcDims[kMaxDims];
  for (int32_t k = 0; k < shape.ndims; ++k) srcDims[k] = k < x.ndims ? x.dims[k] : 1;
  CopyResized(x.re, x.im, srcDims, w->re, w->im, shape.dims, shape.ndims);
  return kOk;
}

// Replaces the nargin arguments by the empty matrix.
[[nodiscard]] int ReturnEmpty(EngineContext* ctx, int32_t nargin) {
  if (int rc = PushEmptyMatrix(ctx); rc != kOk) return rc;
  DropValues(ctx, 1, nargin);
  return kOk;
}

// Transforms the array at depth nargin - 1, resized to `shape`, along each
// dimension flagged in `along` (those of length 1 are skipped), and replaces
// the arguments by the result.
[[nodiscard]] int TransformArgument(EngineContext* ctx, int32_t nargin, const TransformShape& shape,
                                    const bool* along, bool inverse) {
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, nargin - 1, &x) != kOk) return kWrongTypeRetry;
  int32_t dims[kMaxDims];
  int32_t n = 0;
  for (int32_t k = 0; k < shape.ndims; ++k) {
    if (along[k] && shape.dims[k] > 1) dims[n++] = k;
  }
  for (int32_t k = 0; k < shape.ndims; ++k) {
    if (shape.dims[k] <= 0) return ReturnEmpty(ctx, nargin);
  }
  // The paired real path needs an even number of side-by-side sequences.
  bool paired = false;
  if (x.im == nullptr && n > 0) {
    int32_t d = dims[0];
    int64_t split[3];
    SplitDimsAtDimension(shape.ndims, shape.dims, &d, split);
    paired = split[1] % 2 == 0;
  }
  // The room of both work arrays and of the longest transform's scratch is
  // asked for before anything is copied, so that a refusal comes before
  // any work and the transform's scratch is never found short after it.
  int64_t total = 1;
  for (int32_t j = 0; j < shape.ndims; ++j) total *= shape.dims[j];
  int64_t scratch = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int64_t need = FftScratchDoubles(shape.dims[dims[k]]);
    if (need > scratch) scratch = need;
  }
  const int64_t header = ArrayHeaderCells(shape.ndims);
  const int64_t workCells = header + total * (!paired || n > 1 ? 2 : 1);
  // (An array too large for any block is the pushes' to report.)
  if (total <= kMaxFloatElements) {
    if (int rc = RoomAhead(ctx, workCells + header + 2 * total + scratch, 2 * int64_t{kDescriptorWords});
        rc != kOk) {
      return rc;
    }
  }
  Planes w;
  Planes r;
  if (int rc = PushWorkArrays(ctx, nargin - 1, shape, !paired || n > 1, &w, &r); rc != kOk) {
    return rc;
  }
  // From W into R, then back and forth; `inW` tells where the result is.
  bool inW = true;
  for (int32_t k = 0; k < n; ++k) {
    const Planes& from = inW ? w : r;
    const Planes& to = inW ? r : w;
    const bool realFirst = k == 0 && paired;
    if (k == 0 && !paired && x.im == nullptr) {
      std::memset(w.im, 0, sizeof(double) * static_cast<size_t>(total));
    }
    const int rc = TransformAlong(ctx, shape, dims[k], from.re, realFirst ? nullptr : from.im,
                                  to.re, to.im, inverse);
    if (rc != kOk) {
      DropValues(ctx, 0, 2);
      return rc;
    }
    inW = !inW;
  }
  if (n == 0 && x.im == nullptr) {
    std::memset(w.im, 0, sizeof(double) * static_cast<size_t>(total));
  }
  // Keep the array holding the result.
  if (inW) {
    DropValues(ctx, 0, 1);
  } else {
    DropValues(ctx, 1, 1);
  }
  DropValues(ctx, 1, nargin);
  return kOk;
}

// The shape of x with its dimensions padded with 1s to `ndims`.
TransformShape ShapeOf(const DoubleArrayView& x, int32_t ndims) {
  TransformShape s{};
  s.ndims = ndims > x.ndims ? ndims : x.ndims;
  for (int32_t k = 0; k < s.ndims; ++k) s.dims[k] = k < x.ndims ? x.dims[k] : 1;
  return s;
}

// A length argument: [] (false) or an integer, negative values meaning 0.
[[nodiscard]] int ReadLengthArg(EngineContext* ctx, int32_t depth, bool* given, int32_t* n) {
  *given = false;
  int32_t count = 0;
  if (GetArgDims(ctx, depth, nullptr, nullptr, &count) == kOk && count == 0 &&
      IsPlainDoubleArg(ctx, depth)) {
    return kOk;
  }
  int32_t value = 0;
  if (int rc = GetIntScalarArg(ctx, depth, false, &value); rc != kOk) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  *given = true;
  *n = value > 0 ? value : 0;
  return kOk;
}

// A size vector of fft2 or fftn: integer values (102), at most 16 (109).
[[nodiscard]] int ReadSizeVector(EngineContext* ctx, int32_t depth, int32_t* sizes,
                                 int32_t* count) {
  DoubleArrayView v;
  if (ViewDoubleArrayArg(ctx, depth, &v) != kOk || v.im != nullptr) return kWrongTypeRetry;
  if (v.count > kMaxDims) return kObjTooLarge;
  for (int32_t k = 0; k < v.count; ++k) {
    const double s = v.re[k];
    if (!(s == std::floor(s)) || s > INT32_MAX || s < INT32_MIN) return kNonIntArg;
    sizes[k] = s > 0 ? static_cast<int32_t>(s) : 0;
  }
  *count = v.count;
  return kOk;
}

}  // namespace

int Fft(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, nargin - 1, &x) != kOk) return kWrongTypeRetry;
  int32_t dim = -1;
  if (nargin == 3) {
    int32_t value = 0;
    if (int rc = GetIntScalarArg(ctx, 0, false, &value); rc != kOk) {
      return rc == kWrongType ? kWrongTypeRetry : rc;
    }
    if (value < 1) return kBadDim;
    if (value > kMaxDims) return kBadDim;
    dim = value - 1;
  }
  bool hasLength = false;
  int32_t length = 0;
  if (nargin >= 2) {
    if (int rc = ReadLengthArg(ctx, nargin - 2, &hasLength, &length); rc != kOk) return rc;
  }
  if (x.count == 0) {
    DropValues(ctx, 0, nargin - 1);
    return kOk;
  }
  if (dim < 0) dim = FirstNonSingletonDimension(x.ndims, x.dims);
  TransformShape shape = ShapeOf(x, dim + 1);
  if (hasLength) shape.dims[dim] = length;
  bool along[kMaxDims] = {};
  along[dim] = true;
  return TransformArgument(ctx, nargin, shape, along, selector == 'i');
}

int Fft2(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, nargin - 1, &x) != kOk) return kWrongTypeRetry;
  int32_t sizes[kMaxDims];
  int32_t count = 0;
  if (nargin == 2) {
    if (int rc = ReadSizeVector(ctx, 0, sizes, &count); rc != kOk) return rc;
    if (count > 2) return kBadSize;
    if (count == 1) sizes[count++] = sizes[0];
  } else if (nargin == 3) {
    for (int32_t k = 0; k < 2; ++k) {
      int32_t c = 0;
      if (int rc = ReadSizeVector(ctx, 1 - k, sizes + k, &c); rc != kOk) return rc;
      if (c != 1) return kNonScalarArg;
    }
    count = 2;
  }
  TransformShape shape = ShapeOf(x, 2);
  for (int32_t k = 0; k < count; ++k) shape.dims[k] = sizes[k];
  const bool along[kMaxDims] = {true, true};
  return TransformArgument(ctx, nargin, shape, along, selector == 'I');
}

int Fftn(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  DoubleArrayView x;
  if (ViewDoubleArrayArg(ctx, nargin - 1, &x) != kOk) return kWrongTypeRetry;
  int32_t sizes[kMaxDims];
  int32_t count = 0;
  if (nargin == 2) {
    if (int rc = ReadSizeVector(ctx, 0, sizes, &count); rc != kOk) return rc;
    if (count < x.ndims) return kBadSize;
  }
  TransformShape shape = ShapeOf(x, count);
  for (int32_t k = 0; k < count; ++k) shape.dims[k] = sizes[k];
  bool along[kMaxDims];
  for (bool& a : along) a = true;
  return TransformArgument(ctx, nargin, shape, along, selector == 'i');
}

}  // namespace qel
