// The core built-ins of real double scalars that RunBytecode computes in
// line: the element functions of one scalar (floor, ceil, round, fix, abs,
// sign, sqrt) and mod, rem, min and max of two. Each in-line form calls the
// kernel its core handler runs on every element (real_scalar_kernels.h), so
// the two give the same bits. None of them calls a function: every
// floating-point register is the caller's to save across a call, and a
// call inside the main loop's register runs would cost every run its
// registers.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/interp/opcode_table.h"
#include "engine/value/real_scalar_kernels.h"

namespace qel {

// The square root of a non-negative number, as std::sqrt gives it (both
// are the correctly rounded IEEE square root), without the library call
// that std::sqrt keeps for a negative argument's error number.
[[gnu::always_inline]] inline double NonNegativeSquareRoot(double x) {
#if defined(__SSE2__)
  const __m128d v = _mm_set_sd(x);
  return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
#else
  return std::sqrt(x);
#endif
}

// The element functions of one real double scalar: X(opcode, inDomain,
// result), with `inDomain` true where x keeps a real double result and
// `result` the element the core handler computes from x (RoundToInteger,
// ComputeAbsoluteValue, ComputeSignum, ApplyExpLogSqrt). Outside the domain
// (sqrt of a negative number, which is complex, or of NaN) the general path
// runs.
#define QEL_REAL_SCALAR_FUNCTIONS(X)   \
  X(kOpFloor, true, std::floor(x))     \
  X(kOpCeil, true, std::ceil(x))       \
  X(kOpRound, true, RoundHalfUp(x))    \
  X(kOpFix, true, FixReal(x))          \
  X(kOpAbs, true, std::fabs(x))        \
  X(kOpSign, true, SignReal(x))        \
  X(kOpSqrt, x >= 0, NonNegativeSquareRoot(x))

// The opcodes of QEL_REAL_SCALAR_FUNCTIONS, in its order.
inline constexpr Opcode kRealScalarFunctionOpcodes[] = {
#define QEL_FUNCTION_OPCODE(opcode, inDomain, result) opcode,
    QEL_REAL_SCALAR_FUNCTIONS(QEL_FUNCTION_OPCODE)
#undef QEL_FUNCTION_OPCODE
};

// Every one of them is a one-word instruction of one input and one output.
consteval bool RealScalarFunctionsAreUnary() {
  for (Opcode opcode : kRealScalarFunctionOpcodes) {
    if (WordsOf(opcode) != 1 || kOpcodeDescriptors[opcode].stackEffect != StackEffect(1, 1)) {
      return false;
    }
  }
  return true;
}
static_assert(RealScalarFunctionsAreUnary());

// Replaces *value by the function `opcode` of it (a row of
// QEL_REAL_SCALAR_FUNCTIONS); false, *value unchanged, for another opcode
// or a value outside the function's real domain.
[[gnu::always_inline]] inline bool TakeRealScalarFunction(int32_t opcode, double* value) {
  const double x = *value;
  switch (opcode) {
#define QEL_TAKE_FUNCTION(opcode, inDomain, result) \
  case opcode:                                      \
    if (!(inDomain)) return false;                  \
    *value = result;                                \
    return true;
    QEL_REAL_SCALAR_FUNCTIONS(QEL_TAKE_FUNCTION)
#undef QEL_TAKE_FUNCTION
    default:
      return false;
  }
}

// The built-ins of two real double scalars, a the first input and b the
// second: X(opcode), each taken by TakeRealScalarBinary as its handler
// computes it (ElementwiseOperatorHandler's ModReal and RemReal,
// ElementwiseMinOrMax's PairExtreme).
#define QEL_REAL_SCALAR_BINARIES(X) \
  X(kOpMod)                         \
  X(kOpRem)                         \
  X(kOpMin)                         \
  X(kOpMax)

// min and max carry their input and output counts in two operand words
// (CoreCalls reads them there); mod and rem are one word.
inline constexpr int32_t kExtremeWords = WordsOf(kOpMin);
static_assert(kExtremeWords == 3 && WordsOf(kOpMax) == kExtremeWords);
static_assert(WordsOf(kOpMod) == 1 && WordsOf(kOpRem) == 1);

// The width of the instruction at `op`, one of QEL_REAL_SCALAR_BINARIES.
[[gnu::always_inline]] inline int32_t RealScalarBinaryWords(const int16_t* op) {
  return op[0] == kOpMin || op[0] == kOpMax ? kExtremeWords : 1;
}

// mod(a, b) of real double scalars, TakeRealScalarBinary's row of kOpMod,
// which the register runs also reach without its switch (s + mod(k, 3));
// false, *result unchanged, where the in-line form stands down (operands
// not both whole numbers below 2^53, but for a zero or NaN divisor, which
// gives the dividend).
[[gnu::always_inline]] inline bool TakeRealScalarModulus(double a, double b, double* result) {
  // Whole operands first: they are the loops' case, and WholeModulus
  // refuses a zero or NaN divisor.
  if (WholeModulus(a, b, result)) return true;
  if (b == 0 || std::isnan(b)) {
    *result = a;
    return true;
  }
  return false;
}

// The result of the instruction at `op` (a row of QEL_REAL_SCALAR_BINARIES)
// on a and b; false, *result unchanged, where the in-line form stands down:
// min and max other than of two inputs to one output, rem of operands that
// are not both whole numbers below 2^53 (the divisor not 0), mod likewise
// but for a zero or NaN divisor, which gives the dividend.
[[gnu::always_inline]] inline bool TakeRealScalarBinary(const int16_t* op, double a, double b,
                                                        double* result) {
  double r = 0;
  switch (op[0]) {
    case kOpMod:
      return TakeRealScalarModulus(a, b, result);
    case kOpRem:
      if (!WholeRemainder(a, b, &r)) return false;
      *result = r;
      return true;
    case kOpMin:
    case kOpMax:
      if (op[1] != 2 || op[2] != 1) return false;
      *result = op[0] == kOpMax ? PairExtreme<double, true>(a, b) : PairExtreme<double, false>(a, b);
      return true;
    default:
      return false;
  }
}

}  // namespace qel
