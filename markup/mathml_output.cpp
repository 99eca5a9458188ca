// mathml, mathmlpoly and latex2mathml: numbers, matrices and polynomials
// written as MathML presentation markup, and TeX formulas converted.
#include "markup/mathml_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "markup/tex_converter.h"
#include "markup/xml_escape.h"
#include "text/descriptors.h"

namespace qel {
namespace {

constexpr char kImaginaryUnit[] = "<mi>&ImaginaryI;</mi>";
constexpr char kInvisibleTimes[] = "<mo>&it;</mo>";
constexpr char kMinus[] = "<mo>-</mo>";
constexpr char kPlus[] = "<mo>+</mo>";
// Magnitudes below this count as integers for the precision of format f.
constexpr double kIntegerMagnitudeLimit = 10000000;

void Put(MathMLText* out, const char* text) {
  AppendText(out->buffer, &out->position, text, out->capacity);
}

void PutChars(MathMLText* out, const char* bytes, int32_t count) {
  AppendChars(out->buffer, &out->position, bytes, count, out->capacity);
}

bool IsFull(const MathMLText& out) { return out.position >= out.capacity - 1; }

// The exponent digits of "e-7" or "e+05" without sign and leading zeros.
void PutExponent(MathMLText* out, const char* digits, int32_t length, bool negative) {
  while (length > 1 && digits[0] == '0') {
    ++digits;
    --length;
  }
  Put(out, negative ? "<mrow><mo>-</mo><mn>" : "<mn>");
  PutChars(out, digits, length);
  Put(out, negative ? "</mn></mrow>" : "</mn>");
}

// The named arguments format and nprec, gathered above the positional
// ones and read where they lie: the arguments must stay as they are until
// the result replaces them, since a built-in asking the host for more stack
// (3) is called again on them. *positional receives the count of the
// others, which lie from depth *base down. Any other name: 130.
[[nodiscard]] int ReadMathMLOptions(EngineContext* ctx, int32_t nargin, int32_t* positional,
                                    int32_t* base, MathMLNumberFormat* format) {
  const char style = ctx->displayFormat.style;
  format->style = static_cast<char>(style >= 'A' && style <= 'Z' ? style - 'A' + 'a' : style);
  format->precision = ctx->displayFormat.precision;
  GatherNamedArgsToTop(ctx, nargin);
  const int32_t formatKey = FindSymbol(ctx, "format", 6);
  const int32_t nprecKey = FindSymbol(ctx, "nprec", 5);
  int32_t depth = 0;  // of the value of the next pair
  while (depth + 1 < nargin && IsNamedArgMarkerArg(ctx, depth + 1)) {
    const int32_t key = DescriptorAt(ctx, depth + 1)->extra;
    if (key != 0 && key == formatKey) {
      int32_t count = 0;
      void* data = nullptr;
      if (!IsCharArg(ctx, depth) ||
          GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data) != kOk ||
          count != 1 || static_cast<const uint16_t*>(data)[0] > 127) {
        return kWrongType;
      }
      const char letter = static_cast<char>(static_cast<const uint16_t*>(data)[0]);
      format->style = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a'
                                                                          : letter);
    } else if (key != 0 && key == nprecKey) {
      int32_t precision = 0;
      if (int rc = GetIntScalarArg(ctx, depth, false, &precision); rc != kOk) return rc;
      if (precision < 0 || precision > kMathMLMaxPrecision) return kOutOfRangeArg;
      format->precision = precision;
    } else {
      return kUnknownNamedArg;
    }
    depth += 2;
  }
  *base = depth;
  *positional = nargin - depth;
  // A marker without its value, or one left among the positional values.
  for (int32_t d = depth; d < nargin; ++d) {
    if (IsNamedArgMarkerArg(ctx, d)) return kUnknownNamedArg;
  }
  return kOk;
}

// The optional logical last positional argument: the math flag (default
// true). *n counts the positional arguments left.
[[nodiscard]] int ReadMathFlag(EngineContext* ctx, int32_t base, int32_t* n, bool* flag) {
  *flag = true;
  if (*n < 2 || !IsLogicalArg(ctx, base)) return kOk;
  if (int rc = GetBoolScalarArg(ctx, base, flag); rc != kOk) return rc;
  --*n;
  return kOk;
}

// Pushes the text buffer the writers fill; the stack marks are for undoing it.
struct TextBufferScope {
  int32_t descTop;
  int32_t dataUsed;
};

[[nodiscard]] int OpenTextBuffer(EngineContext* ctx, MathMLText* out, TextBufferScope* scope) {
  scope->descTop = ctx->descTop;
  scope->dataUsed = ctx->dataUsed;
  int32_t capacity = kTextBufferAllFree;
  char* buffer = nullptr;
  if (int rc = PushUtf8TextBuffer(ctx, &capacity, &buffer); rc != kOk) return rc;
  *out = MathMLText{buffer, 0, capacity};
  return kOk;
}

// Turns the buffer into the result, replacing the n arguments below it. A
// full buffer may hold a cut text: 3, so that the host grows the stack and
// the built-in runs again on its unchanged arguments (their named pairs
// gathered on top, which a second run finds as they are).
[[nodiscard]] int CloseTextBuffer(EngineContext* ctx, const MathMLText& out,
                                  const TextBufferScope& scope, int32_t n) {
  int rc = IsFull(out) ? kDataOverflow : FinishUtf8TextBuffer(ctx, out.position);
  if (rc != kOk) {
    ctx->descTop = scope.descTop;
    ctx->dataUsed = scope.dataUsed;
    return rc;
  }
  DropValues(ctx, 1, n);
  return kOk;
}

void WriteMatrixMathML(MathMLText* out, int32_t rows, int32_t cols, const double* re,
                       const double* im, double limit, const MathMLNumberFormat& format) {
  const int64_t count = int64_t{rows} * cols;
  if (count == 0) {
    Put(out, "<mrow>\n <mo>[</mo>\n <mo>]</mo>\n </mrow>");
    return;
  }
  if (count == 1) {
    WriteComplexMathML(out, re[0], im != nullptr ? im[0] : 0, false, format);
    return;
  }
  if (rows > limit || cols > limit) {
    char size[32];
    int32_t at = 0;
    FormatDecimalInt(size, &at, rows, NumberFormat{}, sizeof(size));
    size[at++] = 'x';
    FormatDecimalInt(size, &at, cols, NumberFormat{}, sizeof(size));
    Put(out, "<mrow>\n <mo>[</mo>\n <mtext>");
    PutChars(out, size, at);
    Put(out, " matrix</mtext>\n <mo>]</mo>\n</mrow>");
    return;
  }
  Put(out, "<mfenced open=\"[\" close=\"]\">\n <mtable>\n");
  for (int32_t i = 0; i < rows && !IsFull(*out); ++i) {
    Put(out, "  <mtr>\n");
    for (int32_t j = 0; j < cols; ++j) {
      const int64_t k = int64_t{i} * cols + j;
      Put(out, "   <mtd>");
      WriteComplexMathML(out, re[k], im != nullptr ? im[k] : 0, false, format);
      Put(out, "</mtd>\n");
    }
    Put(out, "  </mtr>\n");
  }
  Put(out, " </mtable>\n</mfenced>");
}

// The variable of a polynomial: MathML as it is when it begins with "<",
// else an mi element with & < > escaped.
void WriteVariable(MathMLText* out, const uint16_t* units, int32_t count) {
  const bool markup = count > 0 && units[0] == '<';
  if (!markup) Put(out, "<mi>");
  for (int32_t k = 0; k < count; ++k) {
    const uint16_t u = units[k];
    if (const char* reference = markup ? nullptr : XmlReference(u, XmlEscapes::kContent)) {
      Put(out, reference);
    } else {
      AppendUtf8Char(out->buffer, &out->position, u, out->capacity);
    }
  }
  if (!markup) Put(out, "</mi>");
}

void WritePolynomialMathML(MathMLText* out, const double* re, const double* im, int64_t n,
                           const uint16_t* variable, int32_t variableLength,
                           const MathMLNumberFormat& format) {
  bool first = true;
  for (int64_t k = 0; k < n && !IsFull(*out); ++k) {
    const double r = re[k];
    const double i = im != nullptr ? im[k] : 0;
    if (r == 0 && i == 0) continue;
    if (first) Put(out, "<mrow>");
    const int64_t power = n - 1 - k;
    if (power == 0) {
      WriteComplexMathML(out, r, i, !first, format);
      first = false;
      continue;
    }
    if (r != 0 && i != 0) {
      if (!first) Put(out, kPlus);
      Put(out, "<mrow><mo>(</mo>");
      WriteComplexMathML(out, r, i, false, format);
      Put(out, "<mo>)</mo></mrow>");
      Put(out, kInvisibleTimes);
    } else if (i != 0) {
      WriteComplexMathML(out, r, i, !first, format);
      Put(out, kInvisibleTimes);
    } else {
      // A coefficient written as 1 or -1 is taken back; its sign stays.
      const int32_t mark = out->position;
      bool unit = false;
      if (first) {
        unit = WriteRealMathML(out, r, format);
      } else {
        Put(out, r < 0 ? kMinus : kPlus);
        unit = WriteRealMathML(out, std::fabs(r), format);
      }
      if (unit) {
        out->position = mark;
        if (r < 0) {
          Put(out, kMinus);
        } else if (!first) {
          Put(out, kPlus);
        }
      } else {
        Put(out, kInvisibleTimes);
      }
    }
    if (power >= 2) {
      Put(out, "<msup>");
      WriteVariable(out, variable, variableLength);
      (void)WriteRealMathML(out, static_cast<double>(power), MathMLNumberFormat{'g', 0});
      Put(out, "</msup>");
    } else {
      WriteVariable(out, variable, variableLength);
    }
    first = false;
  }
  Put(out, first ? "<mn>0</mn>" : "</mrow>");
}

struct TexStringSource {
  const uint16_t* units;
  int32_t length;
  int32_t position;
};

int32_t TexStringInput(uint16_t* destination, int32_t room, void* data) {
  auto* s = static_cast<TexStringSource*>(data);
  if (s->position >= s->length) return -1;
  const int32_t n = room < s->length - s->position ? room : s->length - s->position;
  std::memcpy(destination, s->units + s->position, static_cast<size_t>(n) * 2);
  s->position += n;
  return n;
}

void TexErrorToStderr(const char* message, int32_t length, void* data) {
  auto* ctx = static_cast<EngineContext*>(data);
  // The converter's message accompanies its own failure code.
  (void)FdWrite(ctx, 2, message, length < 0 ? static_cast<int32_t>(std::strlen(message)) : length);
}

bool TexPollAbort(void* data) { return PollAbort(static_cast<EngineContext*>(data)); }

// A converter failure: out of memory asks the host for a larger stack (3);
// an abort is 501; anything else is raised with the converter's message,
// which for a failed conversion names the command and its place.
[[nodiscard]] int TexFailure(EngineContext* ctx, const TexConverter& converter, const char* id,
                             int code, bool converting) {
  if (code == kTexOutOfMemory) return kDataOverflow;
  if (converter.aborted != 0) return kHalted;
  char described[kTexFailureTextBytes];
  if (converting) (void)DescribeTexFailure(&converter, code, described);
  return RaiseErrorById(ctx, id, -1, converting ? described : TexErrorMessage(code), -1);
}

}  // namespace

bool WriteRealMathML(MathMLText* out, double value, const MathMLNumberFormat& format) {
  if (std::isinf(value)) {
    Put(out, value < 0 ? "<mrow><mo>-</mo><mn>&#x221E;</mn></mrow>" : "<mn>&#x221E;</mn>");
    return false;
  }
  char text[96];
  int32_t length = 0;
  FormatDouble(text, &length, value, {.precision = format.precision, .style = format.style},
               sizeof(text));
  const bool unit = (length == 1 && text[0] == '1') ||
                    (length == 2 && text[0] == '-' && text[1] == '1');
  int32_t e = 0;
  while (e < length && text[e] != 'e' && text[e] != 'E') ++e;
  const char* mantissa = text;
  int32_t mantissaLength = e;
  const bool negative = mantissaLength > 0 && mantissa[0] == '-';
  if (negative) {
    ++mantissa;
    --mantissaLength;
  }
  // The exponent's sign and digits.
  const char* digits = text + e + 1;
  int32_t digitCount = length - e - 1;
  bool negativeExponent = false;
  if (digitCount > 0 && (digits[0] == '+' || digits[0] == '-')) {
    negativeExponent = digits[0] == '-';
    ++digits;
    --digitCount;
  }
  bool zeroExponent = true;
  for (int32_t k = 0; k < digitCount; ++k) zeroExponent = zeroExponent && digits[k] == '0';
  if (e == length || zeroExponent) {
    Put(out, negative ? "<mrow><mo>-</mo><mn>" : "<mn>");
    PutChars(out, mantissa, mantissaLength);
    Put(out, negative ? "</mn></mrow>" : "</mn>");
    return unit;
  }
  const bool one = mantissaLength == 1 && mantissa[0] == '1';
  if (one) {
    Put(out, negative ? "<mrow><mo>-</mo><msup><mn>10</mn>" : "<msup><mn>10</mn>");
    PutExponent(out, digits, digitCount, negativeExponent);
    Put(out, negative ? "</msup></mrow>" : "</msup>");
    return unit;
  }
  Put(out, negative ? "<mrow><mo>-</mo><mn>" : "<mrow><mn>");
  PutChars(out, mantissa, mantissaLength);
  Put(out, "</mn><mo>&CenterDot;</mo><msup><mn>10</mn>");
  PutExponent(out, digits, digitCount, negativeExponent);
  Put(out, "</msup></mrow>");
  return unit;
}

void WriteComplexMathML(MathMLText* out, double re, double im, bool term,
                        const MathMLNumberFormat& format) {
  if (im == 0) {
    if (!term) {
      (void)WriteRealMathML(out, re, format);
      return;
    }
    if (re == 0) return;
    Put(out, re < 0 ? kMinus : kPlus);
    (void)WriteRealMathML(out, std::fabs(re), format);
    return;
  }
  if (re == 0) {
    if (im == 1) {
      if (term) Put(out, kPlus);
      Put(out, kImaginaryUnit);
    } else if (im == -1) {
      Put(out, term ? kMinus : "<mrow><mo>-</mo>");
      Put(out, kImaginaryUnit);
      if (!term) Put(out, "</mrow>");
    } else if (!term) {
      Put(out, "<mrow>");
      (void)WriteRealMathML(out, im, format);
      Put(out, kInvisibleTimes);
      Put(out, kImaginaryUnit);
      Put(out, "</mrow>");
    } else {
      Put(out, im < 0 ? kMinus : kPlus);
      (void)WriteRealMathML(out, std::fabs(im), format);
      Put(out, kInvisibleTimes);
      Put(out, kImaginaryUnit);
    }
    return;
  }
  if (term) {
    Put(out, re < 0 ? kMinus : kPlus);
    (void)WriteRealMathML(out, std::fabs(re), format);
  } else {
    Put(out, "<mrow>");
    (void)WriteRealMathML(out, re, format);
  }
  Put(out, im < 0 ? kMinus : kPlus);
  if (std::fabs(im) == 1) {
    Put(out, kImaginaryUnit);
  } else {
    (void)WriteRealMathML(out, std::fabs(im), format);
    Put(out, kInvisibleTimes);
    Put(out, kImaginaryUnit);
  }
  if (!term) Put(out, "</mrow>");
}

int32_t MathMLPrecision(char style, int32_t nprec, const double* re, const double* im,
                        int64_t count) {
  if (style != 'f') return nprec;
  for (int64_t k = 0; k < count; ++k) {
    for (const double* part : {re, im}) {
      if (part == nullptr) continue;
      const double v = part[k];
      if (!(std::fabs(v) < kIntegerMagnitudeLimit) || v != std::round(v)) return nprec;
    }
  }
  return 0;
}

int MathMLFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  int32_t positional = 0;
  int32_t base = 0;
  MathMLNumberFormat format{};
  if (int rc = ReadMathMLOptions(ctx, nargin, &positional, &base, &format); rc != kOk) return rc;
  if (positional < 1) return kTooFewArgin;
  int32_t n = positional;
  bool mathFlag = true;
  if (int rc = ReadMathFlag(ctx, base, &n, &mathFlag); rc != kOk) return rc;
  if (n > 2) return kTooManyArgin;
  double limit = kMathMLDefaultSizeLimit;
  if (n == 2) {
    if (int rc = GetRealScalarArg(ctx, base + positional - 2, &limit); rc != kOk) return rc;
  }
  const int32_t xDepth = base + positional - 1;
  if (!IsPlainDoubleArg(ctx, xDepth)) return kWrongType;
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, xDepth, &rows, &cols, &re, &im); rc != kOk) return rc;
  format.precision = MathMLPrecision(format.style, format.precision, re, im, int64_t{rows} * cols);
  MathMLText out{};
  TextBufferScope scope{};
  if (int rc = OpenTextBuffer(ctx, &out, &scope); rc != kOk) return rc;
  if (mathFlag) Put(&out, "<math>\n");
  WriteMatrixMathML(&out, rows, cols, re, im, limit, format);
  if (mathFlag) Put(&out, "\n</math>");
  return CloseTextBuffer(ctx, out, scope, nargin);
}

int MathMLPolyFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  int32_t positional = 0;
  int32_t base = 0;
  MathMLNumberFormat format{};
  if (int rc = ReadMathMLOptions(ctx, nargin, &positional, &base, &format); rc != kOk) return rc;
  if (positional < 1) return kTooFewArgin;
  int32_t n = positional;
  bool mathFlag = true;
  if (int rc = ReadMathFlag(ctx, base, &n, &mathFlag); rc != kOk) return rc;
  if (n > 2) return kTooManyArgin;
  static constexpr uint16_t kDefaultVariable[] = {'x'};
  const uint16_t* variable = kDefaultVariable;
  int32_t variableLength = 1;
  if (n == 2) {
    const int32_t depth = base + positional - 2;
    void* data = nullptr;
    if (!IsCharArg(ctx, depth) ||
        GetIntBlock(ctx, depth, nullptr, nullptr, &variableLength, nullptr, nullptr, &data) != kOk) {
      return kWrongType;
    }
    variable = static_cast<const uint16_t*>(data);
  }
  const int32_t cDepth = base + positional - 1;
  if (!IsPlainDoubleArg(ctx, cDepth)) return kWrongType;
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, cDepth, &rows, &cols, &re, &im); rc != kOk) return rc;
  if (rows > 1 && cols > 1) return kNonVector;
  const int64_t count = int64_t{rows} * cols;
  format.precision = MathMLPrecision(format.style, format.precision, re, im, count);
  MathMLText out{};
  TextBufferScope scope{};
  if (int rc = OpenTextBuffer(ctx, &out, &scope); rc != kOk) return rc;
  if (mathFlag) Put(&out, "<math>\n");
  WritePolynomialMathML(&out, re, im, count, variable, variableLength, format);
  if (mathFlag) Put(&out, "\n</math>");
  return CloseTextBuffer(ctx, out, scope, nargin);
}

int Latex2MathMLFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin < 1) return kTooFewArgin;
  for (int32_t depth = 0; depth < nargin; ++depth) {
    if (!IsCharArg(ctx, depth)) return kWrongType;
  }
  TexStringSource source{};
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, nargin - 1, nullptr, nullptr, &source.length, nullptr, nullptr,
                           &data);
      rc != kOk) {
    return rc;
  }
  source.units = static_cast<const uint16_t*>(data);
  // The free space above the arguments is the converter's only memory. It
  // is taken as a pushed buffer, so that anything the conversion calls (the
  // stream hooks of \show, the abort hooks) finds the stack full rather
  // than writing over the arena.
  int32_t units = kTextBufferAllFree;
  char* area = nullptr;
  if (int rc = PushByteTextBuffer(ctx, &units, &area); rc != kOk) return rc;
  const int64_t areaBytes = std::min<int64_t>(int64_t{units} * 2, INT32_MAX);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, area, static_cast<int32_t>(areaBytes));
  int rc = InitTexConverter(&converter);
  const char* failure = "tex:init";
  bool converting = false;  // the failure is the conversion's own
  if (rc == kTexOk) {
    SetTexInputCallback(&converter, TexStringInput, &source);
    SetTexErrorCallback(&converter, TexErrorToStderr, ctx);
    SetTexAbortCallback(&converter, TexPollAbort, ctx);
    rc = ConvertTexToMathML(&converter);
    failure = "tex:convert";
    converting = true;
  }
  const uint16_t* text = nullptr;
  int32_t length = 0;
  if (rc == kTexOk) {
    rc = GetTexMathMLUtf16(&converter, &text, &length);
    failure = "tex:mathml";
    // A text without a formula is described as a failed conversion is.
    converting = rc == kTexOtherError;
  }
  DropValues(ctx, 0, 1);
  if (rc != kTexOk) return TexFailure(ctx, converter, failure, rc, converting);
  // The result row is pushed where the arena begins: the text first moves
  // to the end of the free space, and the row must end before it.
  int32_t freeBytes = 0;
  Cell* freeStart = nullptr;
  GetFreeDataSpace(ctx, &freeBytes, &freeStart);
  const int64_t textBytes = int64_t{length} * 2;
  if (4 * textBytes + 64 > freeBytes) return kDataOverflow;
  auto* end = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(freeStart) + freeBytes -
                                          (freeBytes % 2));
  uint16_t* moved = end - length;
  std::memmove(moved, text, static_cast<size_t>(textBytes));
  if (int r = PushWideString(ctx, length, moved); r != kOk) return r;
  DropValues(ctx, 1, nargin);
  return kOk;
}

}  // namespace qel
