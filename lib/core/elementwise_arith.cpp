// Element-wise arithmetic. Each call converts its operands to their common
// class once, picks one loop for the class, operator and broadcast pattern,
// and runs it over the elements; no loop tests classes per element.
#include "lib/core/elementwise_arith.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/value/error_codes.h"
#include "engine/value/float_conversions.h"
#include "engine/value/numeric_array.h"
#include "engine/value/real_scalar_kernels.h"
#include "engine/value/value_stack.h"
#include "lib/core/broadcast_loop.h"
#include "lib/core/complex_scalar.h"
#include "lib/core/elementwise_operands.h"
#include "lib/core/wide_arith.h"

namespace qel {
namespace {

constexpr bool IsKnownOperator(int32_t op) {
  return op == '+' || op == '-' || op == '*' || op == '/' || op == '\\' || op == '%' || op == 'o' ||
         op == '^' || op == 'r';
}

// Operators the one-cell fast path serves; power needs its general rules.
constexpr bool IsFastPathOperator(int32_t op) {
  return IsKnownOperator(op) && op != '^' && op != 'r';
}

// Stores a result computed in double precision in the element type T.
template <typename T>
inline T Narrow(double x) {
  if constexpr (std::is_same_v<T, float>) {
    return RoundToSingle(x);
  } else {
    return x;
  }
}

inline double ApplyRealScalar(int32_t op, double a, double b) {
  switch (op) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    case '\\':
      return b / a;
    case '%':
      return RemReal(a, b);
    default:
      return ModReal(a, b);
  }
}

// True for integer values, infinities included; every double of magnitude
// 2^52 or more is an integer.
inline bool IsIntegerValue(double x) { return std::floor(x) == x; }

// An integer exponent is odd when it is finite and not divisible by 2.
inline bool IsOddInteger(double x) { return std::isfinite(x) && std::fmod(x, 2.0) != 0; }

// One operand of a double or single operation.
template <typename T>
struct FloatSide {
  const T* re;
  const T* im;  // null when real
  bool isArray;
};

template <typename T>
constexpr T kZeroPart = 0;

// A complex operand as the complex loops read it: a real one reads a zero
// imaginary part that does not move.
template <typename T>
struct ComplexSide {
  const T* re;
  const T* im;
  int64_t step;
  int64_t imStep;
};

template <typename T>
ComplexSide<T> ComplexSideOf(const FloatSide<T>& s) {
  int64_t step = s.isArray ? 1 : 0;
  if (s.im == nullptr) return {s.re, &kZeroPart<T>, step, 0};
  return {s.re, s.im, step, step};
}

template <typename T, typename F>
void ComplexLoop(const ComplexSide<T>& a, const ComplexSide<T>& b, T* outRe, T* outIm, int64_t n,
                 F f) {
  int64_t ia = 0, ja = 0, ib = 0, jb = 0;
  for (int64_t k = 0; k < n; ++k) {
    ComplexScalar c = f(a.re[ia], a.im[ja], b.re[ib], b.im[jb]);
    outRe[k] = Narrow<T>(c.re);
    outIm[k] = Narrow<T>(c.im);
    ia += a.step;
    ja += a.imStep;
    ib += b.step;
    jb += b.imStep;
  }
}

// Rows at least this long go four doubles a step where the processor can.
constexpr int64_t kWideRowElements = 16;

// Real operands (realpow's operands count as real). + - * / on long double
// rows go through WideRealArith, which gives each element the same result
// as the loops below.
template <typename T>
void RealLoop(int32_t op, const FloatSide<T>& a, const FloatSide<T>& b, T* out, int64_t n) {
  if constexpr (std::is_same_v<T, double>) {
    if (n >= kWideRowElements && WideRealArith(op, a.re, a.isArray, b.re, b.isArray, out, n)) {
      return;
    }
  }
  auto run = [&](auto f) {
    ForEachPair(a.re, a.isArray, b.re, b.isArray, out, n, [f](T x, T y) {
      return Narrow<T>(f(static_cast<double>(x), static_cast<double>(y)));
    });
  };
  switch (op) {
    case '+':
      run([](double x, double y) { return x + y; });
      break;
    case '-':
      run([](double x, double y) { return x - y; });
      break;
    case '*':
      run([](double x, double y) { return x * y; });
      break;
    case '/':
      run([](double x, double y) { return x / y; });
      break;
    case '%':
      run([](double x, double y) { return RemReal(x, y); });
      break;
    case 'o':
      run([](double x, double y) { return ModReal(x, y); });
      break;
    default:
      run([](double x, double y) { return std::pow(x, y); });
      break;
  }
}

// At least one complex operand; rem and mod were refused before.
template <typename T>
void ComplexArithLoop(int32_t op, const FloatSide<T>& a, const FloatSide<T>& b, T* outRe, T* outIm,
                      int64_t n) {
  ComplexSide<T> ca = ComplexSideOf(a);
  ComplexSide<T> cb = ComplexSideOf(b);
  bool aComplex = a.im != nullptr;
  bool bComplex = b.im != nullptr;
  switch (op) {
    case '+':
      // With one real operand the imaginary part is the other's own (a -0
      // stays -0).
      if (aComplex && bComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double bi) {
          return ComplexScalar{ar + br, ai + bi};
        });
      } else if (aComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double) {
          return ComplexScalar{ar + br, ai};
        });
      } else {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double, double br, double bi) {
          return ComplexScalar{ar + br, bi};
        });
      }
      break;
    case '-':
      if (aComplex && bComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double bi) {
          return ComplexScalar{ar - br, ai - bi};
        });
      } else if (aComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double) {
          return ComplexScalar{ar - br, ai};
        });
      } else {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double, double br, double bi) {
          return ComplexScalar{ar - br, -bi};
        });
      }
      break;
    case '*':
      // A real factor scales both parts, so Inf times a zero part of the
      // full product never appears.
      if (aComplex && bComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double bi) {
          return ComplexScalar{ar * br - ai * bi, ar * bi + ai * br};
        });
      } else if (aComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double) {
          return ComplexScalar{ar * br, ai * br};
        });
      } else {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double, double br, double bi) {
          return ComplexScalar{ar * br, ar * bi};
        });
      }
      break;
    case '/':
      if (bComplex) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double bi) {
          return DivideComplex(ar, ai, br, bi);
        });
      } else {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double) {
          return ComplexScalar{ar / br, ai / br};
        });
      }
      break;
    default: {
      // Power. A complex base squared is multiplied out (double only).
      if (std::is_same_v<T, double> && aComplex && !bComplex && !b.isArray && b.re[0] == 2.0) {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double, double) {
          return ComplexScalar{ar * ar - ai * ai, 2 * ar * ai};
        });
      } else {
        ComplexLoop(ca, cb, outRe, outIm, n, [](double ar, double ai, double br, double bi) {
          ComplexScalar c;
          RaiseComplexScalarPower(ar, ai, br, bi, &c.re, &c.im);
          return c;
        });
      }
      break;
    }
  }
}

// Power of real operands into the result on top of the stack. A negative
// base with a non-integer exponent makes the whole result complex at its
// first occurrence. May move nothing but the result's own end.
template <typename T>
[[nodiscard]] int RealPowerLoop(EngineContext* ctx, const FloatSide<T>& a, const FloatSide<T>& b,
                                T* out, int64_t n) {
  if constexpr (std::is_same_v<T, double>) {
    // A scalar exponent settles the common cases for every element at once.
    if (!b.isArray) {
      double s = b.re[0];
      if (s == 2.0) {
        ForEachPair(a.re, a.isArray, b.re, false, out, n, [](double x, double) { return x * x; });
        return kOk;
      }
      if (IsIntegerValue(s)) {
        bool odd = IsOddInteger(s);
        ForEachPair(a.re, a.isArray, b.re, false, out, n, [s, odd](double x, double) {
          double y = std::pow(std::fabs(x), s);
          return x < 0 && odd ? -y : y;
        });
        return kOk;
      }
    }
  }
  T* outIm = nullptr;
  int64_t sa = a.isArray ? 1 : 0;
  int64_t sb = b.isArray ? 1 : 0;
  for (int64_t k = 0, ia = 0, ib = 0; k < n; ++k, ia += sa, ib += sb) {
    double x = a.re[ia];
    double y = b.re[ib];
    // A NaN base or exponent gives NaN and leaves the result real.
    if (x >= 0 || std::isnan(x) || std::isnan(y)) {
      out[k] = Narrow<T>(std::pow(x, y));
    } else if (IsIntegerValue(y)) {
      double p = std::pow(-x, y);
      out[k] = Narrow<T>(IsOddInteger(y) ? -p : p);
    } else {
      if (outIm == nullptr) {
        void* imag = nullptr;
        if (int rc = MakeTopComplex(ctx, &imag); rc != 0) return rc;
        outIm = static_cast<T*>(imag);
      }
      double re = 0;
      double im = 0;
      RaiseComplexScalarPower(x, 0, y, 0, &re, &im);
      out[k] = Narrow<T>(re);
      outIm[k] = Narrow<T>(im);
    }
  }
  return kOk;
}

// Where the result goes: into a new value on top, or over the data of one
// operand when that operand already has the result's class, shape and
// planes (its data are read at the same element before they are written).
enum class ResultPlace { kPushed, kLeft, kRight };

template <typename T>
bool CanHoldResult(const FloatSide<T>& s, int32_t count, bool resultComplex) {
  return count > 0 && (s.isArray || count == 1) && (s.im != nullptr) == resultComplex;
}

// Pushes the float result of the common shape.
[[nodiscard]] int PushFloatResult(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                  bool complex, double** re, double** im) {
  return PushNdDoubleArray(ctx, ndims, dims, re, complex ? im : nullptr);
}
[[nodiscard]] int PushFloatResult(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                  bool complex, float** re, float** im) {
  return PushNdSingleArray(ctx, ndims, dims, re, complex ? im : nullptr);
}

// Removes the operands around the finished result.
void DropOperands(EngineContext* ctx, ResultPlace place) {
  switch (place) {
    case ResultPlace::kPushed:
      DropValues(ctx, 1, 2);
      break;
    case ResultPlace::kLeft:
      DropValues(ctx, 0, 1);
      break;
    case ResultPlace::kRight:
      DropValues(ctx, 1, 1);
      break;
  }
}

template <typename T>
[[nodiscard]] int ApplyFloatOperator(EngineContext* ctx, int32_t op, FloatSide<T> left,
                                     FloatSide<T> right, int32_t ndims, const int32_t* dims,
                                     int32_t count) {
  if ((op == '%' || op == 'o') && (left.im != nullptr || right.im != nullptr)) return kWrongType;
  // Operands as the loops see them: a \ b is b / a, realpow ignores
  // imaginary parts.
  FloatSide<T> a = op == '\\' ? right : left;
  FloatSide<T> b = op == '\\' ? left : right;
  int32_t loopOp = op == '\\' ? '/' : op;
  if (op == 'r') {
    a.im = nullptr;
    b.im = nullptr;
  }
  bool complex = a.im != nullptr || b.im != nullptr;

  // A power may have to make its result complex on the way, which only
  // the top value can become.
  ResultPlace place = ResultPlace::kPushed;
  if (op != '^' && CanHoldResult(left, count, complex)) {
    place = ResultPlace::kLeft;
  } else if (op != '^' && CanHoldResult(right, count, complex)) {
    place = ResultPlace::kRight;
  }
  T* outRe = nullptr;
  T* outIm = nullptr;
  if (place == ResultPlace::kPushed) {
    // Pushing leaves the operands' data where they are.
    if (int rc = PushFloatResult(ctx, ndims, dims, complex, &outRe, &outIm); rc != 0) return rc;
  } else {
    const FloatSide<T>& target = place == ResultPlace::kLeft ? left : right;
    outRe = const_cast<T*>(target.re);
    outIm = const_cast<T*>(target.im);
  }

  if (complex) {
    ComplexArithLoop(loopOp, a, b, outRe, outIm, count);
  } else if (loopOp == '^') {
    if (int rc = RealPowerLoop(ctx, a, b, outRe, count); rc != 0) {
      // Nothing of the operands has changed: drop the partial result so
      // that the instruction can run again once memory has grown.
      DropValues(ctx, 0, 1);
      return rc;
    }
  } else {
    RealLoop(loopOp, a, b, outRe, count);
  }
  DropOperands(ctx, place);
  return kOk;
}

// Integer arithmetic in the width of T. Sums, differences and products wrap
// modulo 2^bits; they are formed in an unsigned type at least as wide as
// int, so that no promoted operation can overflow.
template <typename T>
using WrapType =
    std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <typename T>
inline T WrapAdd(T x, T y) {
  return static_cast<T>(static_cast<WrapType<T>>(x) + static_cast<WrapType<T>>(y));
}
template <typename T>
inline T WrapSubtract(T x, T y) {
  return static_cast<T>(static_cast<WrapType<T>>(x) - static_cast<WrapType<T>>(y));
}
template <typename T>
inline T WrapMultiply(T x, T y) {
  return static_cast<T>(static_cast<WrapType<T>>(x) * static_cast<WrapType<T>>(y));
}

// Truncating division; a zero divisor gives 0 and the most negative value
// divided by -1 wraps to itself.
template <typename T>
inline T IntDivide(T x, T y) {
  if (y == 0) return 0;
  if constexpr (std::is_signed_v<T>) {
    if (y == -1) return WrapSubtract<T>(0, x);
  }
  return static_cast<T>(x / y);
}

// Remainder with the sign of the dividend; 0 for a zero divisor and for a
// divisor of -1 (where the most negative value would overflow).
template <typename T>
inline T IntRem(T x, T y) {
  if (y == 0) return 0;
  if constexpr (std::is_signed_v<T>) {
    if (y == -1) return 0;
  }
  return static_cast<T>(x % y);
}

// Remainder with the sign of the divisor; the dividend for a zero divisor.
// r and y differ in sign when r + y is formed, so the sum cannot overflow.
template <typename T>
inline T IntMod(T x, T y) {
  if (y == 0) return x;
  T r = IntRem(x, y);
  if constexpr (std::is_signed_v<T>) {
    if (r != 0 && (r < 0) != (y < 0)) r = static_cast<T>(r + y);
  }
  return r;
}

template <typename T>
void IntegerLoop(int32_t op, const T* a, bool aArray, const T* b, bool bArray, T* out, int64_t n) {
  switch (op) {
    case '+':
      ForEachPair(a, aArray, b, bArray, out, n, WrapAdd<T>);
      break;
    case '-':
      ForEachPair(a, aArray, b, bArray, out, n, WrapSubtract<T>);
      break;
    case '*':
      ForEachPair(a, aArray, b, bArray, out, n, WrapMultiply<T>);
      break;
    case '/':
      ForEachPair(a, aArray, b, bArray, out, n, IntDivide<T>);
      break;
    case '%':
      ForEachPair(a, aArray, b, bArray, out, n, IntRem<T>);
      break;
    default:
      ForEachPair(a, aArray, b, bArray, out, n, IntMod<T>);
      break;
  }
}

template <typename T>
void RunIntegerLoop(int32_t op, void* const* data, const int32_t* isArray, bool swap, void* out,
                    int64_t n) {
  int ia = swap ? 1 : 0;
  int ib = swap ? 0 : 1;
  IntegerLoop(op, static_cast<const T*>(data[ia]), isArray[ia] != 0,
              static_cast<const T*>(data[ib]), isArray[ib] != 0, static_cast<T*>(out), n);
}

[[nodiscard]] int ApplyIntegerOperator(EngineContext* ctx, int32_t op, void* const* data,
                                       const int32_t* isArray, int32_t size, bool isUnsigned,
                                       int32_t ndims, const int32_t* dims, int32_t count) {
  if (op == '^' || op == 'r') return kBadArg;
  bool swap = op == '\\';
  int32_t loopOp = swap ? '/' : op;
  // The operands already have the result's class: write over one that has
  // its shape.
  ResultPlace place = ResultPlace::kPushed;
  void* out = nullptr;
  if (count > 0 && (isArray[0] != 0 || count == 1)) {
    place = ResultPlace::kLeft;
    out = data[0];
  } else if (count > 0 && (isArray[1] != 0 || count == 1)) {
    place = ResultPlace::kRight;
    out = data[1];
  } else if (int rc = PushIntegerArray(ctx, ndims, dims, size, isUnsigned, &out); rc != 0) {
    return rc;
  }
  switch (size * (isUnsigned ? -1 : 1)) {
    case 1:
      RunIntegerLoop<int8_t>(loopOp, data, isArray, swap, out, count);
      break;
    case 2:
      RunIntegerLoop<int16_t>(loopOp, data, isArray, swap, out, count);
      break;
    case 4:
      RunIntegerLoop<int32_t>(loopOp, data, isArray, swap, out, count);
      break;
    case 8:
      RunIntegerLoop<int64_t>(loopOp, data, isArray, swap, out, count);
      break;
    case -1:
      RunIntegerLoop<uint8_t>(loopOp, data, isArray, swap, out, count);
      break;
    case -2:
      RunIntegerLoop<uint16_t>(loopOp, data, isArray, swap, out, count);
      break;
    case -4:
      RunIntegerLoop<uint32_t>(loopOp, data, isArray, swap, out, count);
      break;
    default:
      RunIntegerLoop<uint64_t>(loopOp, data, isArray, swap, out, count);
      break;
  }
  DropOperands(ctx, place);
  return kOk;
}

// Two's-complement negation of n elements of `size` bytes, in place.
template <typename U>
void NegateWrapping(void* data, int64_t n) {
  U* p = static_cast<U*>(data);
  for (int64_t k = 0; k < n; ++k) p[k] = static_cast<U>(0u - p[k]);
}

}  // namespace

void RaiseComplexScalarPower(double zr, double zi, double wr, double wi, double* re, double* im) {
  if (wr == 0 && wi == 0) {
    *re = 1;
    *im = 0;
    return;
  }
  if (zr == 0 && zi == 0) {
    *re = 0;
    *im = 0;
    return;
  }
  double logModulus = 0;
  double argument = 0;
  if (zi != 0) {
    // The scaled modulus keeps huge and tiny bases from overflowing the
    // squares of their parts.
    logModulus = std::log(ScaledModulus(zr, zi));
    argument = std::atan2(zi, zr);
  } else if (zr >= 0) {
    logModulus = std::log(zr);
  } else {
    logModulus = std::log(-zr);
    argument = kPi;
  }
  double m = std::exp(wr * logModulus - wi * argument);
  double angle = wi * logModulus + wr * argument;
  *re = m * std::cos(angle);
  *im = m * std::sin(angle);
}

void ApplyRealOperatorKernel(int32_t op, const double* a, bool aArray, const double* b,
                             bool bArray, double* out, int64_t n) {
  if (op == '\\') {
    RealLoop<double>('/', {b, nullptr, bArray}, {a, nullptr, aArray}, out, n);
  } else {
    RealLoop<double>(op, {a, nullptr, aArray}, {b, nullptr, bArray}, out, n);
  }
}

int ApplyElementwiseOperator(EngineContext* ctx, int32_t op) {
  if (!IsKnownOperator(op)) return kNotSupported;

  // Fast path: two real double scalars, the right one popped and the left
  // one's cell overwritten.
  const ValueDescriptor* right = DescriptorAt(ctx, 0);
  const ValueDescriptor* left = DescriptorAt(ctx, 1);
  if (IsFastPathOperator(op) && (right->flags & kKindMask) == 0 && right->cells == 1 &&
      (left->flags & kKindMask) == 0 && left->cells == 1) {
    Cell* cells = DataAt(ctx, 1);
    SetCellDouble(cells, ApplyRealScalar(op, CellDouble(cells), CellDouble(cells + 1)));
    DropValues(ctx, 0, 1);
    return kOk;
  }

  ElementwisePair p;
  if (int rc = ReadElementwisePair(ctx, &p); rc != 0) return rc;
  // Index 0 is the left (deeper) operand.
  if (IsDoublePair(p)) {
    return ApplyFloatOperator<double>(ctx, op, {p.re[0], p.im[0], p.isArray[0] != 0},
                                      {p.re[1], p.im[1], p.isArray[1] != 0}, p.ndims, p.dims,
                                      p.count);
  }
  if (IsSinglePair(p)) {
    return ApplyFloatOperator<float>(ctx, op, {p.singleRe[0], p.singleIm[0], p.isArray[0] != 0},
                                     {p.singleRe[1], p.singleIm[1], p.isArray[1] != 0}, p.ndims,
                                     p.dims, p.count);
  }
  if (IsIntegerPair(p)) {
    return ApplyIntegerOperator(ctx, op, p.intData, p.isArray, p.intSize[0], p.intUnsigned[0],
                                p.ndims, p.dims, p.count);
  }
  // The common class leaves no other combination.
  return kWrongTypeRetry;
}

int NegateArrayInPlace(EngineContext* ctx) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == kOk) {
    // The imaginary plane follows the real one.
    int64_t n = static_cast<int64_t>(count) * (im != nullptr ? 2 : 1);
    for (int64_t k = 0; k < n; ++k) re[k] = -re[k];
    return kOk;
  }
  float* singleRe = nullptr;
  float* singleIm = nullptr;
  if (GetSingleArray(ctx, 0, nullptr, nullptr, &count, &singleRe, &singleIm) == kOk) {
    int64_t n = static_cast<int64_t>(count) * (singleIm != nullptr ? 2 : 1);
    for (int64_t k = 0; k < n; ++k) singleRe[k] = -singleRe[k];
    return kOk;
  }
  int32_t size = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) != kOk) {
    return kWrongTypeRetry;
  }
  // Signed and unsigned elements negate to the same bits.
  switch (size) {
    case 1:
      NegateWrapping<uint8_t>(data, count);
      break;
    case 2:
      NegateWrapping<uint16_t>(data, count);
      break;
    case 4:
      NegateWrapping<uint32_t>(data, count);
      break;
    default:
      NegateWrapping<uint64_t>(data, count);
      break;
  }
  DescriptorAt(ctx, 0)->extra = kClassNumeric;
  return kOk;
}

int ConjugateArrayInPlace(EngineContext* ctx) {
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == kOk) {
    if (im != nullptr) {
      for (int32_t k = 0; k < count; ++k) im[k] = -im[k];
    }
    return kOk;
  }
  float* singleRe = nullptr;
  float* singleIm = nullptr;
  if (GetSingleArray(ctx, 0, nullptr, nullptr, &count, &singleRe, &singleIm) == kOk) {
    if (singleIm != nullptr) {
      for (int32_t k = 0; k < count; ++k) singleIm[k] = -singleIm[k];
    }
    return kOk;
  }
  if (GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) return kOk;
  return kWrongTypeRetry;
}

int ApplyUnaryPlus(EngineContext* ctx) {
  if (GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk ||
      GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr) == kOk) {
    return kOk;
  }
  if (GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != kOk) {
    return kWrongTypeRetry;
  }
  // Char and logical blocks hold uint16 and uint8 elements already.
  DescriptorAt(ctx, 0)->extra = kClassNumeric;
  return kOk;
}

int ElementwiseOperatorHandler(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  return ApplyElementwiseOperator(ctx, selector);
}

int UnaryMinusHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return NegateArrayInPlace(ctx);
}

int ConjugateHandler(EngineContext* ctx, int32_t, int32_t, int32_t) {
  return ConjugateArrayInPlace(ctx);
}

int UnaryPlusHandler(EngineContext* ctx, int32_t, int32_t, int32_t) { return ApplyUnaryPlus(ctx); }

}  // namespace qel
