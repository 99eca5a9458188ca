// The display format built-ins: format, which sets the DisplayFormat held in
// the engine context from option words, and rat with the continued-fraction
// approximation that the rational display style shares.
#pragma once

#include <cstdint>
#include <span>

#include "engine/value/engine_context.h"

namespace qel {

// The display styles beyond the number formatter's own letters; value display
// handles them itself.
inline constexpr char kStyleBank = 'F';
inline constexpr char kStyleRational = '/';
inline constexpr char kStyleSignMarks = '+';

// Precisions of the short and long formats.
inline constexpr int32_t kShortPrecision = 4;
inline constexpr int32_t kLongPrecision = 15;
inline constexpr int32_t kBankPrecision = 2;

// Continued-fraction terms each user takes.
inline constexpr int32_t kRatTerms = 21;
inline constexpr int32_t kDoubleDisplayTerms = 9;
inline constexpr int32_t kSingleDisplayTerms = 7;

// The tolerance of a negative tolerance argument: this factor times the
// absolute values it is computed from.
inline constexpr double kRelativeRationalTolerance = 1e-6;

// Approximates `value` by numerator / denominator from at most terms.size()
// continued-fraction terms (the span is the terms' scratch), stopping after
// the first convergent within `tolerance` (a strict test: 0 never stops on
// closeness). It also stops at an exact fraction (a remainder of 0, or a
// convergent equal to the value) and before a term whose reciprocal
// overflows, so that tolerance 0 or a tiny value never yields infinite or
// meaningless terms. 0 gives
// 0/1; infinities give +-Inf/1 and NaN gives NaN/1. The numerator carries the
// sign; both are whole numbers held in doubles.
void RationalApprox(double value, double tolerance, double* numerator, double* denominator,
                    std::span<double> terms);

// format (opcode 44): format, format word, format word word. Words are
// "compact", "loose", "short", "long", "int", "bank", "rat", "+", "i", "j",
// second words "e", "g", "eng" (and "d", "u", "o", "x", "b" after "int").
// The arguments are removed; nothing is displayed. kUnknownOpt for an
// unknown word or combination (the format is then unchanged), kWrongType for
// an argument that is not text, kTooManyArgin for more than two arguments.
[[nodiscard]] int FormatBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

// rat (opcode 43): rat(x), rat(x, tol), rat(x, tol=t). One output: x
// rounded to its rational approximation; two outputs: numerators on top,
// denominators below. Real parts only: a complex argument gives real
// results. kTooManyArgin, kTooFewArgin, kNonScalarArg, kWrongType,
// kDataOverflow, kObjTooLarge.
[[nodiscard]] int RatBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

}  // namespace qel
