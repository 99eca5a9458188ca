// Random numbers: the generator step, the normal transform, and rand, randn
// and randi.
#include "lib/core/random_numbers.h"

#include <cmath>
#include <cstdint>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_construction.h"
#include "lib/core/string_functions.h"

namespace qel {
namespace {

// 2^32, the divisor that maps a 32-bit word into [0, 1).
inline constexpr double kWordRange = 4294967296.0;

// The low 32 bits of a value truncated toward zero; NaN and values beyond the
// 64-bit range give 0 (TruncateToInt64 maps them to -2^63).
uint32_t LowWordOf(double x) {
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(x)));
}

RandomState* StateOf(EngineContext* ctx, int32_t selector) {
  return selector == 'n' ? &ctx->randnState : &ctx->randState;
}

// The state form: the text argument (deepest) and, with nin 2, the new words.
[[nodiscard]] int RunStateForm(EngineContext* ctx, int32_t selector, int32_t nin) {
  RandomState* state = StateOf(ctx, selector);
  if (nin == 1) {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 2, 1, &re, nullptr); rc != kOk) return rc;
    re[0] = state->lcg;
    re[1] = state->xorshift;
    DropValues(ctx, 1, 1);
    return kOk;
  }
  if (nin > 2) return kTooManyArgin;
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, nullptr); rc != kOk) return rc;
  int64_t count = static_cast<int64_t>(rows) * cols;
  if (count != 1 && count != 2) return kBadSize;
  uint32_t lcg = LowWordOf(re[0]);
  uint32_t xorshift = count == 2 ? LowWordOf(re[1])
                      : selector == 'n' ? kNormalSeedXorshift
                                        : kUniformSeedXorshift;
  *state = RandomState{lcg, xorshift};
  return ReplaceArguments(ctx, 2, 1, PushEmptyMatrix(ctx));
}

// Pushes a double array of the size that n arguments from depth first
// give, without filling it; count receives its element count (0 for the
// empty matrix, whose re is then null).
[[nodiscard]] int PushSizedDoubleArray(EngineContext* ctx, int32_t n, int32_t first, double** re,
                                       int64_t* count) {
  ArraySize size;
  if (int rc = ReadSizeArguments(ctx, n, SizeVectorRule::kEmptyFirst, &size, first); rc != kOk) {
    return rc;
  }
  *re = nullptr;
  *count = 0;
  if (size.empty) return PushEmptyMatrix(ctx);
  int64_t elements = CountElements(size.ndims, size.dims);
  if (elements > kMaxSizedElements) return kObjTooLarge;
  if (int rc = PushNdDoubleArray(ctx, size.ndims, size.dims, re, nullptr); rc != kOk) return rc;
  *count = *re == nullptr ? 0 : elements;
  return kOk;
}

// The class randi converts its result to: 0 double, -1 single, else the
// integer size in bytes.
struct RandomIntegerClass {
  int32_t elementSize = 0;
  bool isUnsigned = false;
};

// Reads the class name on top: empty or "double", "single", or an optional
// 'u' before "int8", "int16", "int32", "int64". 108 for anything else.
[[nodiscard]] int ReadRandomIntegerClass(EngineContext* ctx, RandomIntegerClass* cls) {
  int32_t count = 0;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, &isUnsigned, &data);
      rc != kOk) {
    return rc;
  }
  const uint16_t* units = static_cast<const uint16_t*>(data);
  if (count == 0 || UnitsEqualText(units, count, "double")) {
    *cls = RandomIntegerClass{kClassSizeDouble, false};
    return kOk;
  }
  if (UnitsEqualText(units, count, "single")) {
    *cls = RandomIntegerClass{kClassSizeSingle, false};
    return kOk;
  }
  bool unsignedName = units[0] == 'u';
  if (unsignedName) {
    ++units;
    --count;
  }
  struct IntegerName {
    const char* name;
    int32_t bytes;
  };
  static constexpr IntegerName kIntegerNames[] = {
      {"int8", 1}, {"int16", 2}, {"int32", 4}, {"int64", 8}};
  for (const IntegerName& row : kIntegerNames) {
    if (UnitsEqualText(units, count, row.name)) {
      *cls = RandomIntegerClass{row.bytes, unsignedName};
      return kOk;
    }
  }
  return kUnknownOpt;
}

}  // namespace

double DrawUniformRandom(RandomState* state) {
  // Unsigned 32-bit arithmetic wraps modulo 2^32, which both steps rely on.
  state->lcg = state->lcg * kLcgMultiplier + kLcgIncrement;
  uint32_t x = state->xorshift;
  x ^= x << kXorshiftLeft1;
  x ^= x >> kXorshiftRight;
  x ^= x << kXorshiftLeft2;
  state->xorshift = x;
  return static_cast<double>(state->lcg ^ x) / kWordRange;
}

double DrawNormalRandom(RandomState* state) {
  // The redraw ends: the congruential word runs through every 32-bit value,
  // and at lcg = 0 the next word is the increment while xorshift(0) is 0, so
  // the two words cannot stay equal.
  double u1 = DrawUniformRandom(state);
  while (u1 == 0.0) u1 = DrawUniformRandom(state);
  double u2 = DrawUniformRandom(state);
  return std::sqrt(-2.0 * std::log(u1)) * std::sin(kTwoPi * u2);
}

double DrawRandomSample(EngineContext* ctx, int32_t selector) {
  if (selector == 'n') return DrawNormalRandom(&ctx->randnState);
  return DrawUniformRandom(&ctx->randState);
}

void SeedRandomState(EngineContext* ctx, int32_t selector, uint32_t seed) {
  if (selector == 'r') {
    ctx->randState = RandomState{seed, kUniformSeedXorshift};
  } else {
    ctx->randnState = RandomState{seed, kNormalSeedXorshift};
  }
}

int CreateRandomArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (selector != 'r' && selector != 'n') return kIllegal;
  if (nin >= 1 && IsCharArg(ctx, nin - 1)) return RunStateForm(ctx, selector, nin);
  double* re = nullptr;
  int64_t count = 0;
  if (int rc = PushSizedDoubleArray(ctx, nin, 0, &re, &count); rc != kOk) return rc;
  if (selector == 'n') {
    RandomState* state = &ctx->randnState;
    for (int64_t k = 0; k < count; ++k) re[k] = DrawNormalRandom(state);
  } else {
    RandomState* state = &ctx->randState;
    for (int64_t k = 0; k < count; ++k) re[k] = DrawUniformRandom(state);
  }
  DropValues(ctx, 1, nin);
  return kOk;
}

int CreateRandomIntegers(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  if (int rc = CheckArgTypes(ctx, nin, "R*"); rc != kOk) return rc;
  // The class name stays above the sizes until the result is made: a
  // failed push (a full data stack the host mends) leaves the arguments
  // as they came for the retry.
  int32_t n = nin;
  int32_t first = 0;
  RandomIntegerClass cls;
  if (n >= 2 && IsCharArg(ctx, 0)) {
    if (int rc = ReadRandomIntegerClass(ctx, &cls); rc != kOk) return rc;
    first = 1;
    --n;
  }
  int32_t sizeArgs = n - 1;

  // The sizes are read, then the limits checked, before anything is drawn.
  ArraySize size;
  if (int rc = ReadSizeArguments(ctx, sizeArgs, SizeVectorRule::kEmptyFirst, &size, first);
      rc != kOk) {
    return rc;
  }
  int32_t rows = 0;
  int32_t cols = 0;
  double* limits = nullptr;
  if (int rc = GetRealMatrix(ctx, first + sizeArgs, &rows, &cols, &limits, nullptr); rc != kOk) {
    return rc;
  }
  int64_t limitCount = static_cast<int64_t>(rows) * cols;
  if (limitCount != 1 && limitCount != 2) return kBadSize;
  for (int64_t k = 0; k < limitCount; ++k) {
    if (!(limits[k] == std::floor(limits[k]))) return kNonIntArg;
  }
  double low = limitCount == 2 ? limits[0] : 1.0;
  double span = limitCount == 2 ? limits[1] - limits[0] + 1.0 : limits[0];

  double* re = nullptr;
  int64_t count = 0;
  if (int rc = PushSizedDoubleArray(ctx, sizeArgs, first, &re, &count); rc != kOk) return rc;
  RandomState* state = &ctx->randState;
  for (int64_t k = 0; k < count; ++k) re[k] = std::floor(span * DrawUniformRandom(state)) + low;
  DropValues(ctx, 1, nin);

  if (cls.elementSize == kClassSizeSingle) return ConvertArgToFloatClass(ctx, 0, true, nullptr);
  if (cls.elementSize > 0) {
    return ConvertArgToIntegerClass(ctx, 0, cls.elementSize, cls.isUnsigned, false);
  }
  return kOk;
}

}  // namespace qel
