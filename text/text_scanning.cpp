// The scanner behind sscanf and fscanf. Values are stored as doubles one
// after another in the free data space, where the result column is then
// pushed over them.
#include "text/text_scanning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/sandbox_descriptors.h"
#include "text/stream_builtins.h"

namespace qel {
namespace {

// Exponents of %e, %f and %g beyond this give 0 or infinity anyway; the
// accumulator stops growing here so that it cannot overflow.
inline constexpr int32_t kMaxScanExponent = 100000;
// Width digits beyond this mean no useful limit; the accumulator stops here.
inline constexpr int32_t kMaxScanWidth = INT32_MAX / 10 - 10;

bool IsBlank(uint16_t u) { return u == ' ' || u == '\t'; }
bool IsDecimalDigit(uint16_t u) { return u >= '0' && u <= '9'; }

// The value of u as a digit of `base` (2, 8, 10 or 16), or -1.
int32_t DigitValue(uint16_t u, int32_t base) {
  int32_t d = -1;
  if (u >= '0' && u <= '9') d = u - '0';
  if (base == 16 && u >= 'a' && u <= 'f') d = u - 'a' + 10;
  if (base == 16 && u >= 'A' && u <= 'F') d = u - 'A' + 10;
  return d >= 0 && d < base ? d : -1;
}

// The state of one ScanText call.
struct Scanner {
  const uint16_t* text;
  int32_t length;
  int32_t at = 0;        // text units consumed
  double* values;        // stored values, in the free data space
  int64_t room;          // values that fit there
  int32_t stored = 0;
  int32_t conversions = 0;
  bool onlyCharacters = true;
  int32_t lastUnrecognised = 0;  // text position of the last unknown conversion

  bool AtEnd() const { return at >= length; }
  uint16_t Peek() const { return text[at]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++at;
  }
  void Store(double v, bool suppress) {
    if (!suppress) values[stored++] = v;
  }
};

// An optional sign counting toward the width; true when it was '-'.
bool ReadSign(Scanner* s, int32_t* remaining) {
  if (s->AtEnd() || *remaining <= 0) return false;
  const uint16_t u = s->Peek();
  if (u != '-' && u != '+') return false;
  ++s->at;
  --*remaining;
  return u == '-';
}

// Digits of `base` while the width lasts; the number of digits read.
int32_t ReadDigits(Scanner* s, int32_t base, int32_t* remaining, double* value) {
  int32_t digits = 0;
  while (*remaining > 0 && !s->AtEnd()) {
    const int32_t d = DigitValue(s->Peek(), base);
    if (d < 0) break;
    *value = *value * base + d;
    ++s->at;
    --*remaining;
    ++digits;
  }
  return digits;
}

// The written forms of infinity and NaN that sprintf gives ("Inf", "inf",
// "NaN", "nan"), in any case, after the sign: the three letters count
// toward the width. True with *value set when they stand at the position.
bool ScanNonFinite(Scanner* s, bool negative, int32_t* remaining, double* value) {
  if (*remaining < 3 || s->length - s->at < 3) return false;
  const auto lower = [s](int32_t k) {
    const uint16_t u = s->text[s->at + k];
    return u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + ('a' - 'A')) : u;
  };
  const bool inf = lower(0) == 'i' && lower(1) == 'n' && lower(2) == 'f';
  const bool nan = lower(0) == 'n' && lower(1) == 'a' && lower(2) == 'n';
  if (!inf && !nan) return false;
  s->at += 3;
  *remaining -= 3;
  const double v = inf ? std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::quiet_NaN();
  *value = negative ? -v : v;
  return true;
}

// %d, %o, %x: blanks, a sign for %d, at least one digit (or for %d the
// written form of an infinity or NaN). False on failure.
bool ScanInteger(Scanner* s, int32_t base, bool sign, int32_t width, double* value) {
  s->SkipBlanks();
  int32_t remaining = width;
  const bool negative = sign && ReadSign(s, &remaining);
  if (sign && ScanNonFinite(s, negative, &remaining, value)) return true;
  if (s->AtEnd() || remaining <= 0 || DigitValue(s->Peek(), base) < 0) return false;
  double v = 0.0;
  ReadDigits(s, base, &remaining, &v);
  *value = negative ? -v : v;
  return true;
}

// %i: a prefix chooses the base.
bool ScanPrefixedInteger(Scanner* s, int32_t width, double* value) {
  s->SkipBlanks();
  int32_t remaining = width;
  const bool negative = ReadSign(s, &remaining);
  if (s->AtEnd() || remaining <= 0 || !IsDecimalDigit(s->Peek())) return false;
  int32_t base = 10;
  if (s->Peek() == '0') {
    const uint16_t next = s->at + 1 < s->length ? s->text[s->at + 1] : 0;
    if (next == 'x' || next == 'X') {
      base = 16;
      s->at += 2;  // the prefix does not count toward the width
    } else if (next == 'b' || next == 'B') {
      base = 2;
      s->at += 2;
    } else {
      base = 8;  // the leading '0' is one of the octal digits
    }
  }
  double v = 0.0;
  ReadDigits(s, base, &remaining, &v);
  *value = negative ? -v : v;
  return true;
}

// Significant digits a decimal number keeps: more than any double needs to
// round correctly (767); the digits after them only tell whether the
// number lies above the kept ones.
inline constexpr int32_t kScanSignificantDigits = 800;

// %e, %f, %g: the written forms of infinity and NaN, or digits. The digits
// are gathered first (at most kScanSignificantDigits significant ones, the
// rest counted in the exponent or folded into one sticky digit), then
// converted in one correctly rounded step, so that a long run of digits
// neither drifts nor underflows on the way.
bool ScanReal(Scanner* s, int32_t width, double* value) {
  s->SkipBlanks();
  int32_t remaining = width;
  const bool negative = ReadSign(s, &remaining);
  if (ScanNonFinite(s, negative, &remaining, value)) return true;
  if (s->AtEnd() || remaining <= 0 || !(IsDecimalDigit(s->Peek()) || s->Peek() == '.')) {
    return false;
  }
  // value = digits x 10^shift (x 10^exponent read after 'e').
  char digits[kScanSignificantDigits + 32];
  int32_t kept = 0;
  int64_t shift = 0;
  bool sticky = false;  // a non-zero digit beyond the kept ones
  auto take = [&](uint16_t u, bool fraction) {
    if (kept == 0 && u == '0') {
      if (fraction) --shift;  // a leading zero of the fraction
      return;
    }
    if (kept < kScanSignificantDigits) {
      digits[kept++] = static_cast<char>(u);
      if (fraction) --shift;
    } else {
      if (!fraction) ++shift;
      if (u != '0') sticky = true;
    }
  };
  while (remaining > 0 && !s->AtEnd() && IsDecimalDigit(s->Peek())) {
    take(s->Peek(), false);
    ++s->at;
    --remaining;
  }
  if (remaining > 0 && !s->AtEnd() && s->Peek() == '.') {
    ++s->at;  // the point does not count toward the width
    while (remaining > 0 && !s->AtEnd() && IsDecimalDigit(s->Peek())) {
      take(s->Peek(), true);
      ++s->at;
      --remaining;
    }
  }
  int64_t exponent = 0;
  if (remaining > 0 && !s->AtEnd() && (s->Peek() == 'e' || s->Peek() == 'E')) {
    ++s->at;
    --remaining;
    const bool negativeExponent = ReadSign(s, &remaining);
    while (remaining > 0 && !s->AtEnd() && IsDecimalDigit(s->Peek())) {
      if (exponent < kMaxScanExponent) exponent = exponent * 10 + (s->Peek() - '0');
      ++s->at;
      --remaining;
    }
    if (negativeExponent) exponent = -exponent;
  }
  double v = 0.0;
  if (kept > 0) {
    if (sticky) {
      digits[kept++] = '1';
      --shift;
    }
    // Beyond these every double has overflowed or underflowed.
    const int64_t total = std::clamp<int64_t>(shift + exponent, -4 * int64_t{kMaxScanExponent},
                                              4 * int64_t{kMaxScanExponent});
    int32_t n = kept;
    digits[n++] = 'e';
    char number[24];
    int32_t numberLength = 0;
    FormatDecimalInt64(number, &numberLength, total, NumberFormat{},
                       static_cast<int32_t>(sizeof number));
    std::memcpy(digits + n, number, static_cast<size_t>(numberLength));
    n += numberLength;
    if (!ParseDecimalNumber(digits, n, nullptr, &v)) v = 0.0;
  }
  *value = negative ? -v : v;
  return true;
}

// The result of one conversion.
enum class Step { kNext, kStop };

// One conversion at format position *f (on the '%'), which moves past it.
// 3 when no further value fits.
[[nodiscard]] int ScanConversion(Scanner* s, const uint16_t* format, int32_t formatLength,
                                 int32_t* f, Step* step) {
  int32_t i = *f + 1;
  bool suppress = false;
  if (format[i] == '*' && formatLength - *f >= 3) {
    suppress = true;
    ++i;
  }
  int32_t width = INT32_MAX;
  bool hasWidth = false;
  while (i + 1 < formatLength && IsDecimalDigit(format[i])) {
    const int32_t digit = format[i] - '0';
    width = hasWidth ? (width < kMaxScanWidth ? width * 10 + digit : width) : digit;
    hasWidth = true;
    ++i;
  }
  const uint16_t letter = format[i];
  if (s->stored >= s->room) return kDataOverflow;
  *step = Step::kNext;
  double v = 0.0;
  bool ok = true;
  bool numeric = true;
  switch (letter) {
    case '%':
      if (s->AtEnd() || s->Peek() != '%') {
        *step = Step::kStop;
        return kOk;
      }
      ++s->at;
      *f = i + 1;
      return kOk;
    case 'c':
      s->Store(s->Peek(), suppress);
      ++s->at;
      ++s->conversions;
      *f = i + 1;
      return kOk;
    case 's': {
      s->SkipBlanks();
      int32_t remaining = width;
      while (remaining > 0 && !s->AtEnd() && !IsBlank(s->Peek())) {
        if (!suppress) {
          if (s->stored >= s->room) return kDataOverflow;
          s->values[s->stored++] = s->Peek();
        }
        ++s->at;
        --remaining;
      }
      ++s->conversions;
      *f = i + 1;
      return kOk;
    }
    case 'd':
      ok = ScanInteger(s, 10, true, width, &v);
      break;
    case 'o':
      ok = ScanInteger(s, 8, false, width, &v);
      break;
    case 'x':
      ok = ScanInteger(s, 16, false, width, &v);
      break;
    case 'i':
      ok = ScanPrefixedInteger(s, width, &v);
      break;
    case 'e':
    case 'f':
    case 'g':
      ok = ScanReal(s, width, &v);
      break;
    default:
      numeric = false;
      break;
  }
  if (!numeric) {
    // An unknown conversion is stepped over once per text position.
    if (s->at == s->lastUnrecognised) {
      *step = Step::kStop;
      return kOk;
    }
    s->lastUnrecognised = s->at;
    *f = i + 3;
    return kOk;
  }
  if (!ok) {
    *step = Step::kStop;
    return kOk;
  }
  s->Store(v, suppress);
  ++s->conversions;
  s->onlyCharacters = false;
  *f = i + 1;
  return kOk;
}

// The units and count of a char array at a depth.
[[nodiscard]] int CharUnitsAt(EngineContext* ctx, int32_t depth, const uint16_t** units,
                              int32_t* count) {
  void* data = nullptr;
  if (!IsCharArg(ctx, depth)) return kWrongType;
  if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, count, nullptr, nullptr, &data);
      rc != kOk) {
    return rc;
  }
  *units = static_cast<const uint16_t*>(data);
  return kOk;
}

}  // namespace

int ScanText(EngineContext* ctx, const uint16_t* text, int32_t textLength, int32_t formatDepth,
             int32_t nout) {
  const uint16_t* format = nullptr;
  int32_t formatLength = 0;
  if (CharUnitsAt(ctx, formatDepth, &format, &formatLength) != kOk) return kBadArg;
  // The further outputs are reserved first; their values are set at the end.
  int32_t reserved = 0;
  for (int32_t k = 3; k >= 2; --k) {
    if (nout >= k) {
      if (int rc = PushRealScalar(ctx, 0.0); rc != kOk) {
        DropValues(ctx, 0, reserved);
        return rc;
      }
      ++reserved;
    }
  }
  int32_t freeBytes = 0;
  Cell* freeStart = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &freeStart);
  Scanner s{.text = text,
            .length = textLength,
            .values = reinterpret_cast<double*>(freeStart),
            .room = freeBytes / static_cast<int64_t>(sizeof(double))};

  if (formatLength > 0) {
    int32_t f = 0;
    int32_t passStart = 0;
    while (!s.AtEnd()) {
      const uint16_t u = format[f];
      if (u == '%' && f + 1 < formatLength) {
        Step step = Step::kNext;
        if (int rc = ScanConversion(&s, format, formatLength, &f, &step); rc != kOk) {
          DropValues(ctx, 0, reserved);
          return rc;
        }
        if (step == Step::kStop) break;
      } else if (IsBlank(u)) {
        ++f;
        s.SkipBlanks();
      } else {
        if (s.Peek() != u) break;
        ++f;
        ++s.at;
      }
      if (f >= formatLength) {
        // The format is applied again; a pass that consumed nothing ends it.
        f = 0;
        if (s.at == passStart) break;
        passStart = s.at;
      }
    }
  }

  const int32_t stored = s.stored;
  if (nout >= 3) SetCellDouble(DataAt(ctx, reserved - 1), s.at);
  if (nout >= 2) SetCellDouble(DataAt(ctx, 0), s.conversions);
  if (nout == 0) return kOk;
  if (stored == 0) return PushEmptyMatrix(ctx);
  const bool charRow = s.onlyCharacters;
  double* re = nullptr;
  // The values already lie where the new matrix's data begin.
  if (int rc = PushNewMatrix(ctx, charRow ? 1 : stored, charRow ? stored : 1, &re, nullptr);
      rc != kOk) {
    return rc;
  }
  if (charRow) {
    if (int rc = ConvertArgToIntegerClass(ctx, 0, 2, true, false); rc != kOk) return rc;
    DescriptorAt(ctx, 0)->extra = kClassChar;
  }
  return kOk;
}

int SscanfBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin != 2) return kIllegal;
  if (!IsCharArg(ctx, 0) || !IsCharArg(ctx, 1)) return kWrongTypeRetry;
  const uint16_t* text = nullptr;
  int32_t length = 0;
  if (int rc = CharUnitsAt(ctx, 1, &text, &length); rc != kOk) return rc;
  const int32_t outputs = nout < 0 ? 1 : (nout > 3 ? 3 : nout);
  if (int rc = ScanText(ctx, text, length, 0, outputs); rc != kOk) return rc;
  DropValues(ctx, outputs, 2);
  return kOk;
}

int FscanfBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 1 || nin > 2) return kIllegal;
  // As fgetl: a run after a yield finds its token above its line buffer.
  const LineReadResume resume = TakeLineReadToken(ctx);
  int32_t fd = kStdinFd;
  if (nin == 2) {
    if (int rc = GetFdArg(ctx, resume.argBase + 1, &fd); rc != kOk) {
      return AbandonLineRead(ctx, resume, rc);
    }
  }
  if (!IsCharArg(ctx, resume.argBase)) return AbandonLineRead(ctx, resume, kBadArg);
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return AbandonLineRead(ctx, resume, rc);

  // The line stays on the stack, below the outputs, while it is scanned.
  int rc = ReadResumableLine(ctx, fd, true, resume, INT32_MAX);
  if (rc != kOk) return rc;
  const uint16_t* line = nullptr;
  int32_t length = 0;
  if (rc = CharUnitsAt(ctx, 0, &line, &length); rc != kOk) return rc;
  const int32_t outputs = nout < 0 ? 1 : (nout > 3 ? 3 : nout);
  if (rc = ScanText(ctx, line, length, 1, outputs); rc != kOk) return rc;
  DropValues(ctx, outputs, nin + 1);
  return kOk;
}

}  // namespace qel
