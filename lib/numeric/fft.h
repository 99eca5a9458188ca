// The discrete Fourier transform of any length: one mixed-radix kernel that
// transforms many equally spaced sequences at once in the caller's arrays
// (powers of two by an iterative radix-2 pass, other lengths split by their
// smallest odd factor and recombined), and the built-ins fft, ifft, fft2,
// ifft2, fftn and ifftn on top of it.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Results of FftMixedRadix.
enum FftStatus : int32_t {
  kFftDone = 0,
  kFftAborted = 1,       // the host's abort poll said stop
  kFftScratchShort = 2,  // the scratch holds fewer doubles than FftScratchDoubles
};

// The factor that splits a length that is not a power of two: 3 when it
// divides n; else the first of c, c + 2 (c = 5, 11, 17, ...) that divides
// it, or, once c * c >= n, n without its factors of two (one combination).
int32_t FftSplitFactor(int32_t n);

// Doubles of scratch FftMixedRadix needs for length n: two tables of n
// twiddle factors and the stack of levels.
int64_t FftScratchDoubles(int32_t n);

// Transforms `count` sequences of length n, element i of sequence j at
// j * distance + i * stride, from (re, im) into (outRe, outIm) with the same
// layout; the input is overwritten (it is the second work area). im null
// means real input with an even count: sequences are transformed in pairs,
// the second as the imaginary part of the first, and separated afterwards.
// The inverse divides by n. ctx (may be null) is polled for an abort after
// every combination and during long ones. Returns an FftStatus.
[[nodiscard]] int FftMixedRadix(double* re, double* im, int32_t n, int64_t stride, int32_t count,
                                int64_t distance, double* outRe, double* outIm, bool inverse,
                                double* scratch, int64_t scratchDoubles, EngineContext* ctx);

// The first `count` twiddle factors exp(-+2 pi i k / n) (+ for the inverse)
// by the rotation recurrence, carried in extended precision.
void BuildFftTwiddles(int32_t n, int32_t count, bool inverse, double* cosTable, double* sinTable);

// The radix-2 transform of one sequence of power-of-two length n (input at
// stride, output at outStride, distinct arrays) by decimation in time. The
// tables hold the factors of a length tableStride * n (BuildFftTwiddles),
// of which every tableStride-th one is used.
void FftRadix2(const double* re, const double* im, int64_t stride, double* outRe, double* outIm,
               int32_t n, int64_t outStride, bool inverse, const double* cosTable,
               const double* sinTable, int64_t tableStride);

// fft(x [, n [, dim]]) and ifft (selector 'f' or 'i'). kWrongTypeRetry,
// kBadDim, kNonIntArg, kNonScalarArg; kDataOverflow when the work arrays do
// not fit, kHalted when stopped.
int Fft(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// fft2(x [, size]) or fft2(x, m, n), and ifft2 (selector '2' or 'I').
// kWrongTypeRetry, kNonIntArg, kObjTooLarge, kBadSize; kDataOverflow, kHalted.
int Fft2(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// fftn(x [, size]) and ifftn (selector 'f' or 'i'). kWrongTypeRetry,
// kNonIntArg, kObjTooLarge, kBadSize; kDataOverflow, kHalted.
int Fftn(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

inline constexpr LibraryFunctionRecord kFftLibraryRecords[] = {
    FunctionRecordOf("fft", Fft, 1, 3, 1, 1, 'f'),
    FunctionRecordOf("ifft", Fft, 1, 3, 1, 1, 'i'),
    FunctionRecordOf("fft2", Fft2, 1, 3, 1, 1, '2'),
    FunctionRecordOf("ifft2", Fft2, 1, 3, 1, 1, 'I'),
    FunctionRecordOf("fftn", Fftn, 1, 2, 1, 1, 'f'),
    FunctionRecordOf("ifftn", Fftn, 1, 2, 1, 1, 'i'),
};
static_assert(std::size(kFftLibraryRecords) == 6);

}  // namespace qel
