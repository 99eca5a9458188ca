// format and rat, and the continued-fraction approximation.
#include "text/display/display_format.h"

#include <cmath>
#include <string_view>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/table_checks.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// What a first word does and which second word it takes.
enum class WordEffect : uint8_t {
  kNumberStyle,   // style and precision; a second word "e", "g" or "eng" picks the style
  kBank,          // style 'F'; a second word's first letter becomes the style
  kInteger,       // style 'd'; a second word "d", "u", "o", "x" or "b" picks the style
  kIgnoreSecond,  // style and precision; a valid second word changes nothing
  kSpacing,       // compact or loose; no second word
  kImaginary,     // the imaginary-unit letter; no second word
};

struct FormatWord {
  const char* word;
  WordEffect effect;
  char style;         // style letter, or the imaginary letter for kImaginary
  int32_t precision;  // or the loose flag for kSpacing
};

// The first words of format, one row each.
inline constexpr FormatWord kFormatWords[] = {
    {"compact", WordEffect::kSpacing, 0, 0},
    {"loose", WordEffect::kSpacing, 0, 1},
    {"short", WordEffect::kNumberStyle, 'f', kShortPrecision},
    {"long", WordEffect::kNumberStyle, 'f', kLongPrecision},
    {"int", WordEffect::kInteger, 'd', 0},
    {"bank", WordEffect::kBank, kStyleBank, kBankPrecision},
    {"rat", WordEffect::kIgnoreSecond, kStyleRational, kShortPrecision},
    {"+", WordEffect::kIgnoreSecond, kStyleSignMarks, kShortPrecision},
    {"i", WordEffect::kImaginary, 'i', 0},
    {"j", WordEffect::kImaginary, 'j', 0},
};
static_assert(sizeof(kFormatWords) / sizeof(kFormatWords[0]) == 10);

static_assert(KeysUnique(kFormatWords, [](const FormatWord& r) { return r.word; }),
              "one row per format word");

// Second words after "short", "long", "bank", "rat" and "+", with the style
// they give after "short" and "long".
struct StyleWord {
  const char* word;
  char style;
};
inline constexpr StyleWord kNumberStyleWords[] = {{"e", 'e'}, {"g", 'g'}, {"eng", 'n'}};
// Second words after "int": the word is the style letter.
inline constexpr const char* kIntegerStyleWords[] = {"d", "u", "o", "x", "b"};
static_assert(sizeof(kNumberStyleWords) / sizeof(kNumberStyleWords[0]) == 3);
static_assert(sizeof(kIntegerStyleWords) / sizeof(kIntegerStyleWords[0]) == 5);

// Option words are short; a longer text is no word of the table.
inline constexpr int32_t kWordBufferSize = 16;

const FormatWord* FindFormatWord(const char* word, int32_t length) {
  for (const FormatWord& row : kFormatWords) {
    if (TextEquals(row.word, -1, word, length, false)) return &row;
  }
  return nullptr;
}

const StyleWord* FindNumberStyleWord(const char* word, int32_t length) {
  for (const StyleWord& row : kNumberStyleWords) {
    if (TextEquals(row.word, -1, word, length, false)) return &row;
  }
  return nullptr;
}

bool IsIntegerStyleWord(const char* word, int32_t length) {
  for (const char* row : kIntegerStyleWords) {
    if (TextEquals(row, -1, word, length, false)) return true;
  }
  return false;
}

// Reads the word at `depth`: 45 for a non-text argument; a text too long for
// any word reads as the empty word, which no row matches.
[[nodiscard]] int ReadWord(EngineContext* ctx, int32_t depth, char* word, int32_t* length) {
  const int rc = GetStringArgToBuffer(ctx, depth, word, kWordBufferSize, length);
  if (rc == kObjTooLarge) {
    *length = 0;
    return kOk;
  }
  return rc;
}

// The format that one or two words give, starting from `format`. 108 for an
// unknown word or combination.
[[nodiscard]] int ApplyFormatWords(DisplayFormat* format, const char* first, int32_t firstLength,
                                   const char* second, int32_t secondLength, bool hasSecond) {
  const FormatWord* row = FindFormatWord(first, firstLength);
  if (row == nullptr) return kUnknownOpt;
  if (!hasSecond) {
    switch (row->effect) {
      case WordEffect::kSpacing:
        format->loose = static_cast<uint8_t>(row->precision);
        return kOk;
      case WordEffect::kImaginary:
        format->imaginaryUnit = row->style;
        return kOk;
      default:
        format->style = row->style;
        format->precision = row->precision;
        return kOk;
    }
  }
  if (row->effect == WordEffect::kInteger) {
    if (!IsIntegerStyleWord(second, secondLength)) return kUnknownOpt;
    format->style = second[0];
    format->precision = 0;
    return kOk;
  }
  const StyleWord* style = FindNumberStyleWord(second, secondLength);
  if (style == nullptr) return kUnknownOpt;
  switch (row->effect) {
    case WordEffect::kNumberStyle:
      format->style = style->style;
      format->precision = row->precision;
      return kOk;
    case WordEffect::kBank:
      // "bank eng" gives 'e', the first letter of the word.
      format->style = second[0];
      format->precision = row->precision;
      return kOk;
    case WordEffect::kIgnoreSecond:
      format->style = row->style;
      format->precision = row->precision;
      return kOk;
    default:
      return kUnknownOpt;
  }
}

}  // namespace

void RationalApprox(double value, double tolerance, double* numerator, double* denominator,
                    std::span<double> terms) {
  *denominator = 1.0;
  if (value == 0.0 || terms.empty()) {
    *numerator = 0.0;
    return;
  }
  if (!std::isfinite(value)) {
    // Inf stays Inf and NaN stays NaN; the terms would all be NaN.
    *numerator = value;
    return;
  }
  const double magnitude = std::fabs(value);
  const int32_t maxTerms = static_cast<int32_t>(terms.size());
  int32_t taken = 0;
  double rest = magnitude;
  while (taken < maxTerms) {
    const double term = std::floor(rest);
    terms[static_cast<size_t>(taken++)] = term;
    const double remainder = rest - term;
    // An exact fraction ends with a zero remainder; the next term would be
    // infinite and every later one NaN.
    if (remainder == 0.0) break;
    double convergent = term;
    for (int32_t j = taken - 2; j >= 0; --j) {
      convergent = 1.0 / convergent + terms[static_cast<size_t>(j)];
    }
    // A convergent equal to the value is the exact fraction: its remainder in
    // exact arithmetic is zero, even where the rounded reciprocals above
    // leave a last bit (0.75 would go on to 3377699720527873/4503599627370497).
    if (std::fabs(convergent - magnitude) < tolerance || convergent == magnitude) break;
    rest = 1.0 / remainder;
    // A remainder too small for its reciprocal (a value near the smallest
    // doubles) has no further usable term.
    if (!std::isfinite(rest)) break;
  }
  double n = terms[static_cast<size_t>(taken - 1)];
  double d = 1.0;
  for (int32_t j = taken - 2; j >= 0; --j) {
    const double next = terms[static_cast<size_t>(j)] * n + d;
    d = n;
    n = next;
  }
  *numerator = value < 0 ? -n : n;
  *denominator = d;
}

int FormatBuiltin(EngineContext* ctx, int32_t /*selector*/, int32_t nin, int32_t /*nout*/) {
  if (nin > 2) return kTooManyArgin;
  DisplayFormat format = ctx->displayFormat;
  if (nin <= 0) {
    format.style = 'f';
    format.precision = kShortPrecision;
    ctx->displayFormat = format;
    return kOk;
  }
  char first[kWordBufferSize];
  char second[kWordBufferSize];
  int32_t firstLength = 0;
  int32_t secondLength = 0;
  if (int rc = ReadWord(ctx, nin - 1, first, &firstLength); rc != kOk) return rc;
  if (nin == 2) {
    if (int rc = ReadWord(ctx, 0, second, &secondLength); rc != kOk) return rc;
  }
  if (int rc = ApplyFormatWords(&format, first, firstLength, second, secondLength, nin == 2);
      rc != kOk) {
    return rc;
  }
  ctx->displayFormat = format;
  DropValues(ctx, 0, nin);
  return kOk;
}

int RatBuiltin(EngineContext* ctx, int32_t /*selector*/, int32_t nin, int32_t nout) {
  double tolerance = -1.0;
  if (int rc = TakeNamedRealArg(ctx, nin, ctx->keyTol, &tolerance); rc == kOk) {
    nin -= 2;
  } else if (rc != kUnknownNamedArg) {
    return rc;
  }
  if (nin > 2) return kTooManyArgin;
  if (nin < 1) return kTooFewArgin;
  if (nin == 2) {
    if (int rc = GetRealScalarArg(ctx, 0, &tolerance); rc != kOk) return rc;
    DropValues(ctx, 0, 1);
  }
  if (int rc = ConvertArgToFloatClass(ctx, 0, false, nullptr); rc != kOk) return rc;
  if (int rc = DropImaginaryPart(ctx); rc != kOk) return rc;
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double* values = nullptr;
  if (int rc = GetDoubleArray(ctx, 0, &ndims, dims, &count, &values, nullptr); rc != kOk) {
    return rc;
  }
  if (tolerance < 0) {
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) sum += std::fabs(values[i]);
    tolerance = kRelativeRationalTolerance * sum;
  }
  const bool twoOutputs = nout >= 2;
  double* numerators = nullptr;
  if (twoOutputs) {
    if (int rc = PushNdDoubleArray(ctx, ndims, dims, &numerators, nullptr); rc != kOk) return rc;
    // The push leaves the argument's cells in place; read them again anyway.
    if (int rc = GetDoubleArray(ctx, 1, nullptr, nullptr, nullptr, &values, nullptr); rc != kOk) {
      return rc;
    }
  }
  Cell* scratch = nullptr;
  if (int rc = ReserveScratchCells(ctx, kRatTerms, &scratch); rc != kOk) return rc;
  const std::span<double> terms(reinterpret_cast<double*>(scratch), kRatTerms);
  for (int32_t i = 0; i < count; ++i) {
    double n = 0.0;
    double d = 1.0;
    RationalApprox(values[i], tolerance, &n, &d, terms);
    if (twoOutputs) {
      numerators[i] = n;
      values[i] = d;
    } else {
      values[i] = n / d;
    }
  }
  return kOk;
}

}  // namespace qel
