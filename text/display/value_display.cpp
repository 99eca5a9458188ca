// Value display: lines built in the free part of the data stack and written
// through the descriptor layer, one writer per kind of array.
#include "text/display/value_display.h"

#include <cmath>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
#include "engine/value/integer_element.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_util.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/display/display_format.h"
#include "text/sandbox_descriptors.h"

namespace qel {
namespace {

// A line is written out early (without a line break) once it comes this
// close to the capacity of the scratch buffer, so that long rows need no
// more room than the free space has.
inline constexpr int32_t kEarlyFlushMargin = 30;
// With less scratch than this a list-kind value shows only its kind word.
inline constexpr int32_t kListMinScratch = 100;
// A summary needs this much room, and its dimension list ends in "x..."
// when less than kSummaryDimsRoom is left.
inline constexpr int32_t kSummaryMinRoom = 20;
inline constexpr int32_t kSummaryDimsRoom = 10;
// A char row of at most this many columns shows inline in a list summary.
inline constexpr int32_t kMaxInlineCharColumns = 20;
inline constexpr int32_t kSlotNameSize = 32;  // names are 32-byte, zero-padded slots
// Style 'f' shows whole arrays without decimals below these magnitudes.
inline constexpr double kWholeLimitDouble = 1e7;
inline constexpr double kWholeLimitSingle = 1e5;
// Singles have about 7 significant decimals.
inline constexpr int32_t kMaxSinglePrecision = 7;
// Field widths beyond the precision: a real element takes precision + 5, a
// complex one 2 * precision + 8.
inline constexpr int32_t kRealFieldExtra = 5;
inline constexpr int32_t kComplexFieldExtra = 8;
// Room reserved for one element beyond its field: sign, integer digits of a
// plain 'f' number below 1e18, point and exponent.
inline constexpr int32_t kElementSlack = 40;
// Room for one summary inside a list line: 16 dimensions and the words.
inline constexpr int32_t kSummaryRoom = 256;
// Display precisions are bounded so that field widths stay far inside an
// int; no line could show more decimals than this anyway.
inline constexpr int32_t kMaxDisplayPrecision = 1000;
// Doubles below 2^63 in magnitude convert to int64_t exactly.
inline constexpr double kTwoTo63 = 9223372036854775808.0;
inline constexpr double kTwoTo64 = 18446744073709551616.0;

// Field widths of integer elements by element size; signed types take one more.
struct IntegerField {
  int32_t size;
  int32_t width;
};
inline constexpr IntegerField kIntegerFields[] = {{1, 4}, {2, 6}, {4, 11}, {8, 21}};
static_assert(sizeof(kIntegerFields) / sizeof(kIntegerFields[0]) == 4);

int32_t IntegerFieldWidth(int32_t size, bool isUnsigned) {
  for (const IntegerField& field : kIntegerFields) {
    if (field.size == size) return field.width + (isUnsigned ? 0 : 1);
  }
  return 0;
}

// The line under construction: the free data space, written to fd.
struct Output {
  EngineContext* ctx;
  int32_t fd;
  char* line;
  int32_t capacity;
  int32_t length;
};

Output MakeOutput(EngineContext* ctx, int32_t fd) {
  int32_t bytes = 0;
  Cell* address = nullptr;
  GetFreeDataSpace(ctx, &bytes, &address);
  return Output{ctx, fd, reinterpret_cast<char*>(address), bytes, 0};
}

[[nodiscard]] int WritePending(Output* out) {
  if (out->length == 0) return kOk;
  const int rc = FdWrite(out->ctx, out->fd, out->line, out->length);
  out->length = 0;
  return rc;
}

[[nodiscard]] int EndLine(Output* out) {
  if (int rc = WritePending(out); rc != kOk) return rc;
  return FdWriteNewline(out->ctx, out->fd);
}

// Writes the line so far (without a line break) when it has come close to
// the capacity or lacks `needed` bytes.
[[nodiscard]] int MakeRoom(Output* out, int64_t needed) {
  if (out->length == 0) return kOk;
  if (out->length < out->capacity - kEarlyFlushMargin && out->capacity - out->length >= needed) {
    return kOk;
  }
  return WritePending(out);
}

void Put(Output* out, const char* text) { AppendText(out->line, &out->length, text, out->capacity); }

[[nodiscard]] int WriteLine(Output* out, const char* text) {
  Put(out, text);
  return EndLine(out);
}

[[nodiscard]] int CheckAbort(EngineContext* ctx) { return PollAbort(ctx) ? kHalted : kOk; }

int32_t DisplayPrecision(const DisplayFormat& format) {
  if (format.precision < 0) return 0;
  return format.precision > kMaxDisplayPrecision ? kMaxDisplayPrecision : format.precision;
}

bool IsWhole(double x) { return std::isfinite(x) && x == std::floor(x); }

// Every element (both planes) whole and below `limit` in magnitude.
template <typename Element>
bool AllWhole(const Element* re, const Element* im, int64_t count, double limit) {
  for (int64_t i = 0; i < count; ++i) {
    const double r = re[i];
    if (!IsWhole(r) || std::fabs(r) >= limit) return false;
    if (im != nullptr) {
      const double m = im[i];
      if (!IsWhole(m) || std::fabs(m) >= limit) return false;
    }
  }
  return true;
}

// A whole number held in a double, exact below 2^63 and through the double
// writer beyond (and for Inf and NaN).
void AppendWhole(char* buffer, int32_t* position, double value, bool spaceSign, int32_t capacity) {
  if (std::isfinite(value) && std::fabs(value) < kTwoTo63) {
    FormatDecimalInt64(buffer, position, static_cast<int64_t>(value),
                       {.width = 1, .spaceSign = spaceSign}, capacity);
    return;
  }
  FormatDouble(buffer, position, value, {.style = 'f', .spaceSign = spaceSign}, capacity);
}

// An array as the display reads it, from a descriptor and its data (a value
// on the stack or an element record of a list).
struct ArrayLook {
  int32_t type;        // element type; 64/65 for a plain matrix
  int32_t blockClass;  // 0 for a plain matrix, else 3, 4 or 5
  int32_t ndims;
  int32_t dims[kMaxDims];
  int64_t count;
  const uint8_t* re;
  const uint8_t* im;   // null when real
};

// ReadArrayPlanes, except that a plain matrix without rows is 0 x 0
// whatever its column word says. False for any other value and for a
// block whose header does not describe its cells.
bool LookAtArray(const ValueDescriptor& d, const Cell* data, ArrayLook* look) {
  ArrayPlanes a;
  // The planes are only read.
  if (!ReadArrayPlanes(&d, const_cast<Cell*>(data), &a)) return false;
  look->type = a.type;
  look->blockClass = a.blockClass;
  look->ndims = a.ndims;
  std::memcpy(look->dims, a.dims, static_cast<size_t>(a.ndims) * sizeof(int32_t));
  if (a.blockClass == 0 && a.dims[0] == 0) look->dims[1] = 0;
  look->count = a.count;
  look->re = a.re;
  look->im = a.im;
  return true;
}

bool IsOneByOne(const ArrayLook& look) {
  return look.ndims == 2 && look.dims[0] == 1 && look.dims[1] == 1;
}

double DoubleElement(const uint8_t* plane, int64_t i) {
  double v;
  std::memcpy(&v, plane + i * 8, 8);
  return v;
}
double SingleElement(const uint8_t* plane, int64_t i) {
  float v;
  std::memcpy(&v, plane + i * 4, 4);
  return v;
}
uint16_t CharElement(const uint8_t* plane, int64_t i) {
  uint16_t v;
  std::memcpy(&v, plane + i * 2, 2);
  return v;
}

// Appends one code unit of text: through the engine's encoder when one is
// set and the unit is not ASCII, else its low byte.
void AppendTextUnit(EngineContext* ctx, char* buffer, int32_t* position, uint16_t unit,
                    int32_t capacity) {
  if (unit >= 0x80 && ctx->charEncoder != nullptr) {
    (void)ctx->charEncoder(unit, reinterpret_cast<uint8_t*>(buffer), position, capacity);
    return;
  }
  if (int64_t{*position} + 1 < capacity) buffer[(*position)++] = static_cast<char>(unit & 0xFF);
}

// Summaries: "2x3 int8 array", "1x1 cell array", "complex number",
// "1x3 struct array (2 fields)".
enum class SummaryClass { kDouble, kComplexDouble, kSingle, kComplexSingle, kInteger, kChar,
                          kLogical, kCell, kStruct };

struct Summary {
  SummaryClass cls;
  int32_t elementSize;  // kInteger
  bool isUnsigned;      // kInteger
  int32_t ndims;
  const int32_t* dims;
  int32_t fieldCount;   // -1 when not a structure array
};

// Class words of integers by element size.
struct IntegerWord {
  int32_t size;
  const char* word;
};
inline constexpr IntegerWord kIntegerWords[] = {
    {1, "int8 "}, {2, "int16 "}, {4, "int32 "}, {8, "int64 "}};
static_assert(sizeof(kIntegerWords) / sizeof(kIntegerWords[0]) == 4);

void AppendValueSummary(char* buffer, int32_t* position, const Summary& s, int32_t capacity) {
  if (int64_t{capacity} - *position < kSummaryMinRoom) return;
  const bool listArray = s.cls == SummaryClass::kCell || s.cls == SummaryClass::kStruct;
  const bool oneByOne = s.ndims == 2 && s.dims[0] == 1 && s.dims[1] == 1;
  if (!oneByOne || listArray) {
    for (int32_t i = 0; i < s.ndims; ++i) {
      if (i > 0) {
        if (int64_t{capacity} - *position < kSummaryDimsRoom) {
          AppendText(buffer, position, "x...", capacity);
          break;
        }
        AppendText(buffer, position, "x", capacity);
      }
      FormatDecimalInt(buffer, position, s.dims[i], NumberFormat{}, capacity);
    }
    AppendText(buffer, position, " ", capacity);
  }
  switch (s.cls) {
    case SummaryClass::kChar:
      AppendText(buffer, position, "char ", capacity);
      break;
    case SummaryClass::kLogical:
      AppendText(buffer, position, "logical ", capacity);
      break;
    case SummaryClass::kInteger: {
      if (s.isUnsigned) AppendText(buffer, position, "u", capacity);
      const char* word = "??? ";
      for (const IntegerWord& row : kIntegerWords) {
        if (row.size == s.elementSize) word = row.word;
      }
      AppendText(buffer, position, word, capacity);
      break;
    }
    case SummaryClass::kSingle:
      AppendText(buffer, position, "single ", capacity);
      break;
    case SummaryClass::kComplexSingle:
      AppendText(buffer, position, "complex single ", capacity);
      break;
    case SummaryClass::kCell:
      AppendText(buffer, position, "cell ", capacity);
      break;
    case SummaryClass::kStruct:
      AppendText(buffer, position, "struct ", capacity);
      break;
    case SummaryClass::kComplexDouble:
      AppendText(buffer, position, "complex ", capacity);
      break;
    case SummaryClass::kDouble:
      break;
  }
  if (oneByOne && !listArray) {
    AppendText(buffer, position, s.cls == SummaryClass::kLogical ? "value" : "number", capacity);
  } else {
    AppendText(buffer, position, "array", capacity);
  }
  if (s.fieldCount >= 0) {
    AppendText(buffer, position, " (", capacity);
    FormatDecimalInt(buffer, position, s.fieldCount, NumberFormat{}, capacity);
    AppendText(buffer, position, s.fieldCount <= 1 ? " field)" : " fields)", capacity);
  }
}

Summary ArraySummary(const ArrayLook& look) {
  Summary s{SummaryClass::kDouble, 0, false, look.ndims, look.dims, -1};
  if (look.blockClass == kClassChar) {
    s.cls = SummaryClass::kChar;
  } else if (look.blockClass == kClassLogical) {
    s.cls = SummaryClass::kLogical;
  } else if (look.type == kDoubleComplex) {
    s.cls = SummaryClass::kComplexDouble;
  } else if (look.type == kSingle) {
    s.cls = SummaryClass::kSingle;
  } else if (look.type == kSingleComplex) {
    s.cls = SummaryClass::kComplexSingle;
  } else if (look.type != kDouble) {
    s.cls = SummaryClass::kInteger;
    s.elementSize = ElementSize(look.type);
    s.isUnsigned = IsUnsignedType(look.type);
  }
  return s;
}

// The rational style of singles: the real part always, then a non-zero
// imaginary part with '+' when positive.
void AppendSingleRational(char* buffer, int32_t* position, double re, double im, double tolerance,
                          bool signBlank, char letter, int32_t capacity) {
  double terms[kRatTerms];
  const std::span<double> scratch(terms, kSingleDisplayTerms);
  double n = 0.0;
  double d = 1.0;
  RationalApprox(re, tolerance, &n, &d, scratch);
  AppendWhole(buffer, position, n, signBlank, capacity);
  if (d != 1.0) {
    AppendText(buffer, position, "/", capacity);
    AppendWhole(buffer, position, d, false, capacity);
  }
  if (im == 0.0) return;
  RationalApprox(im, tolerance, &n, &d, scratch);
  if (im > 0) AppendText(buffer, position, "+", capacity);
  AppendWhole(buffer, position, n, false, capacity);
  const char unit[2] = {letter, '\0'};
  AppendText(buffer, position, unit, capacity);
  if (d != 1.0) {
    AppendText(buffer, position, "/", capacity);
    AppendWhole(buffer, position, d, false, capacity);
  }
}

// How the elements of one double or single array are written.
struct FloatFormat {
  char style;          // after 'F' became 'f'
  int32_t precision;   // after the whole-number rule
  char letter;         // imaginary unit
  bool single;
  bool lineMode;       // a blank and a fixed field per element
  double tolerance;    // rational style
};

FloatFormat MakeFloatFormat(const DisplayFormat& format, bool single, bool lineMode,
                            const ArrayLook& look) {
  FloatFormat f{format.style, DisplayPrecision(format), format.imaginaryUnit, single, lineMode,
                0.0};
  if (single && f.precision > kMaxSinglePrecision) f.precision = kMaxSinglePrecision;
  if (f.style == kStyleBank) {
    f.style = 'f';
  } else if (f.style == 'f') {
    const double limit = single ? kWholeLimitSingle : kWholeLimitDouble;
    const bool whole =
        single ? AllWhole(reinterpret_cast<const float*>(look.re),
                          reinterpret_cast<const float*>(look.im), look.count, limit)
               : AllWhole(reinterpret_cast<const double*>(look.re),
                          reinterpret_cast<const double*>(look.im), look.count, limit);
    if (whole) f.precision = 0;
  } else if (f.style == kStyleRational) {
    double sum = 0.0;
    for (int64_t i = 0; i < look.count; ++i) {
      sum += std::fabs(single ? SingleElement(look.re, i) : DoubleElement(look.re, i));
      if (look.im != nullptr) {
        sum += std::fabs(single ? SingleElement(look.im, i) : DoubleElement(look.im, i));
      }
    }
    f.tolerance = kRelativeRationalTolerance * sum;
  }
  return f;
}

bool IsIntegerStyle(char style) {
  return style == 'd' || style == 'u' || style == 'x' || style == 'o' || style == 'b';
}

// Appends one element of a double or single array (a blank first in line
// mode). `complex` tells whether the array has an imaginary plane.
void AppendFloatElement(char* buffer, int32_t* position, const FloatFormat& f, bool complex,
                        double re, double im, int32_t capacity) {
  if (f.style == kStyleSignMarks) {
    const char mark = re > 0 ? '+' : re < 0 ? '-' : (im != 0.0 ? 'I' : ' ');
    const char text[2] = {mark, '\0'};
    AppendText(buffer, position, text, capacity);
    return;
  }
  if (f.style == kStyleRational) {
    if (f.single) {
      AppendSingleRational(buffer, position, re, im, f.tolerance, f.lineMode, f.letter, capacity);
    } else {
      FormatRationalScalar(buffer, position, re, im, f.tolerance, f.lineMode, f.letter,
                           kDoubleDisplayTerms, capacity);
    }
    if (f.lineMode) AppendText(buffer, position, " ", capacity);
    return;
  }
  if (f.lineMode) AppendText(buffer, position, " ", capacity);
  const int32_t realWidth = f.lineMode ? f.precision + kRealFieldExtra : 0;
  const int32_t complexWidth = f.lineMode ? 2 * f.precision + kComplexFieldExtra : 0;
  if (!f.single && IsIntegerStyle(f.style)) {
    // The imaginary part is not shown in the integer styles. A value no
    // 64-bit integer holds (beyond the range, infinite, NaN) is written by
    // the double writer rather than as the bits of a failed conversion.
    const bool fits = std::isfinite(re) && re >= -kTwoTo63 &&
                      (f.style == 'd' ? re < kTwoTo63 : re < kTwoTo64);
    if (!fits) {
      FormatDouble(buffer, position, re, {.precision = f.precision, .width = realWidth}, capacity);
      return;
    }
    // Exact for 0 <= re < 2^64, two's complement for negative values down
    // to -2^63.
    const uint64_t bits = TruncateToUint64Bits(re);
    switch (f.style) {
      case 'd':
        FormatDecimalInt64(buffer, position, TruncateToInt64(re),
                           {.width = realWidth, .spaceSign = true}, capacity);
        break;
      case 'u':
        FormatDecimalInt64(buffer, position, static_cast<int64_t>(bits),
                           {.width = realWidth, .spaceSign = true, .isUnsigned = true}, capacity);
        break;
      case 'x':
        FormatHexInt64(buffer, position, bits, {.width = realWidth, .alternate = true}, capacity);
        break;
      case 'o':
        FormatOctalInt64(buffer, position, bits, {.width = realWidth, .alternate = true}, capacity);
        break;
      default:
        FormatBinaryInt64(buffer, position, bits, {.width = realWidth, .alternate = true},
                          capacity);
        break;
    }
    return;
  }
  if (complex) {
    // Singles are written left-justified, without padding.
    FormatComplexDouble(buffer, position, re, im,
                        {.precision = f.precision,
                         .style = f.style,
                         .width = complexWidth,
                         .leftJustify = f.single,
                         .imaginaryLetter = f.letter},
                        capacity);
    return;
  }
  FormatDouble(buffer, position, re,
               {.precision = f.precision, .style = f.style, .width = realWidth}, capacity);
}

// Room one element may take in the line.
int64_t ElementRoom(const FloatFormat& f) {
  return 2 * (int64_t{f.precision} + kElementSlack) + kComplexFieldExtra;
}

// Rows of one page of a double or single array, one line each.
[[nodiscard]] int DisplayFloatRows(Output* out, const FloatFormat& f, int32_t rows, int32_t cols,
                                   const uint8_t* re, const uint8_t* im) {
  const int64_t room = ElementRoom(f);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      if (int rc = MakeRoom(out, room); rc != kOk) return rc;
      const int64_t i = int64_t{r} * cols + c;
      const double x = f.single ? SingleElement(re, i) : DoubleElement(re, i);
      const double y = im == nullptr ? 0.0 : (f.single ? SingleElement(im, i) : DoubleElement(im, i));
      AppendFloatElement(out->line, &out->length, f, im != nullptr, x, y, out->capacity);
    }
    if (int rc = EndLine(out); rc != kOk) return rc;
    if (int rc = CheckAbort(out->ctx); rc != kOk) return rc;
  }
  return kOk;
}

// One page of a double array. `whole` is the array the format was chosen
// for (all pages share it).
[[nodiscard]] int DisplayDoubleMatrix(Output* out, const FloatFormat& f, int32_t rows, int32_t cols,
                                      const uint8_t* re, const uint8_t* im) {
  if (rows == 0 || cols == 0) return WriteLine(out, " []");
  return DisplayFloatRows(out, f, rows, cols, re, im);
}

// One page of a single array; a 1x1 page carries the class suffix.
[[nodiscard]] int DisplaySingleMatrix(Output* out, const FloatFormat& f, int32_t rows, int32_t cols,
                                      const uint8_t* re, const uint8_t* im, bool suffix) {
  if (rows == 0 || cols == 0) return WriteLine(out, " []");
  if (!suffix) return DisplayFloatRows(out, f, rows, cols, re, im);
  const double x = SingleElement(re, 0);
  const double y = im == nullptr ? 0.0 : SingleElement(im, 0);
  AppendFloatElement(out->line, &out->length, f, im != nullptr, x, y, out->capacity);
  Put(out, im != nullptr ? " (single)" : "single");
  return EndLine(out);
}

// Appends one integer element (width 0 inline) and, for a 1x1 value, the
// class suffix ("5int8", "200uint8").
void AppendIntegerElement(char* buffer, int32_t* position, int32_t size, bool isUnsigned,
                          int64_t value, int32_t width, bool suffix, int32_t capacity) {
  FormatDecimalInt64(buffer, position, value, {.width = width, .isUnsigned = isUnsigned}, capacity);
  if (!suffix) return;
  AppendText(buffer, position, isUnsigned ? "uint" : "int", capacity);
  FormatDecimalInt(buffer, position, size * 8, NumberFormat{}, capacity);
}

[[nodiscard]] int DisplayIntegerMatrix(Output* out, int32_t size, bool isUnsigned, int32_t rows,
                                       int32_t cols, const uint8_t* data, bool suffix,
                                       bool plusMarks) {
  if (rows == 0 || cols == 0) return WriteLine(out, " []");
  const int32_t width = IntegerFieldWidth(size, isUnsigned);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      if (int rc = MakeRoom(out, width + kElementSlack); rc != kOk) return rc;
      const int64_t value = IntegerElement(data, size, isUnsigned, int64_t{r} * cols + c);
      if (plusMarks) {
        Put(out, !isUnsigned && value < 0 ? "-" : value != 0 ? "+" : " ");
      } else {
        AppendIntegerElement(out->line, &out->length, size, isUnsigned, value, width, suffix,
                             out->capacity);
      }
    }
    if (int rc = EndLine(out); rc != kOk) return rc;
    if (int rc = CheckAbort(out->ctx); rc != kOk) return rc;
  }
  return kOk;
}

[[nodiscard]] int DisplayCharMatrix(Output* out, int32_t rows, int32_t cols, const uint8_t* units) {
  if (rows == 0 || cols == 0) return WriteLine(out, " ''");
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const uint16_t unit = CharElement(units, int64_t{r} * cols + c);
      // A line feed inside a row ends the output line there; only the unit
      // 10 itself is one (U+4E0A or U+300A merely share its low byte).
      if (unit == '\n') {
        if (int rc = EndLine(out); rc != kOk) return rc;
        continue;
      }
      if (int rc = MakeRoom(out, 4); rc != kOk) return rc;
      AppendTextUnit(out->ctx, out->line, &out->length, unit, out->capacity);
    }
    if (int rc = EndLine(out); rc != kOk) return rc;
    if (int rc = CheckAbort(out->ctx); rc != kOk) return rc;
  }
  return kOk;
}

[[nodiscard]] int DisplayLogicalMatrix(Output* out, char style, int32_t rows, int32_t cols,
                                       const uint8_t* data) {
  if (rows == 0 || cols == 0) return WriteLine(out, " []");
  if (rows == 1 && cols == 1) return WriteLine(out, data[0] != 0 ? "true" : "false");
  const bool marks = style == kStyleSignMarks;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      if (int rc = MakeRoom(out, 4); rc != kOk) return rc;
      const bool set = data[int64_t{r} * cols + c] != 0;
      Put(out, marks ? (set ? "+" : " ") : (set ? " T" : " F"));
    }
    if (int rc = EndLine(out); rc != kOk) return rc;
    if (int rc = CheckAbort(out->ctx); rc != kOk) return rc;
  }
  return kOk;
}

// The name of a function reference (a 16-bit length, a 16-bit library
// index, then the name), bounded by the block's bytes.
void AppendFunctionRefName(char* buffer, int32_t* position, const ValueDescriptor& d,
                           const Cell* data, int32_t capacity) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  const int64_t size = int64_t{d.cells} * 8;
  if (size < 4) return;
  uint16_t length = 0;
  std::memcpy(&length, bytes, 2);
  const int64_t available = size - 4;
  const int32_t shown = static_cast<int32_t>(length < available ? length : available);
  AppendChars(buffer, position, reinterpret_cast<const char*>(bytes + 4), shown, capacity);
}

void AppendSymbol(EngineContext* ctx, char* buffer, int32_t* position, int32_t symbol,
                  int32_t capacity) {
  const char* text = nullptr;
  int32_t length = 0;
  if (GetSymbolText(ctx, symbol, &text, &length) != kOk) {
    AppendText(buffer, position, "???", capacity);
    return;
  }
  AppendChars(buffer, position, text, length, capacity);
}

bool IsObjectKind(int32_t listKind) { return listKind < kListPlain || listKind > kListSequence; }

// Number of whole element records in a list-kind value's cells.
int32_t CountListRecords(const ValueDescriptor& d, Cell* data) {
  int32_t count = 0;
  int64_t at = 0;
  while (at < d.cells) {
    const ListElementHeader* record = reinterpret_cast<const ListElementHeader*>(data + at);
    if (record->cells < 0 || at + kListRecordHeaderCells + record->cells > d.cells) break;
    at += kListRecordHeaderCells + record->cells;
    ++count;
  }
  return count;
}

void AppendElementSummary(EngineContext* ctx, char* buffer, int32_t* position,
                          const ValueDescriptor& d, Cell* data, int32_t capacity);

// A double scalar inside a list summary.
void AppendInlineDouble(EngineContext* ctx, char* buffer, int32_t* position, double re, double im,
                        bool complex, int32_t capacity) {
  const DisplayFormat& format = ctx->displayFormat;
  if (format.style == kStyleSignMarks) {
    AppendText(buffer, position, re != 0.0 || im != 0.0 ? "+" : " ", capacity);
    return;
  }
  if (format.style == kStyleRational) {
    FormatRationalScalar(buffer, position, re, im, -1.0, false, format.imaginaryUnit,
                         kDoubleDisplayTerms, capacity);
    return;
  }
  const bool whole = IsWhole(re) && (!complex || IsWhole(im));
  const int32_t precision = format.style == 'f' && whole ? 0 : DisplayPrecision(format);
  if (complex) {
    FormatComplexDouble(buffer, position, re, im,
                        {.precision = precision,
                         .style = format.style,
                         .leftJustify = true,
                         .imaginaryLetter = format.imaginaryUnit},
                        capacity);
  } else {
    FormatDouble(buffer, position, re, {.precision = precision, .style = format.style}, capacity);
  }
}

void AppendInlineArray(EngineContext* ctx, char* buffer, int32_t* position, const ArrayLook& look,
                       int32_t capacity) {
  const bool scalar = IsOneByOne(look);
  if (look.blockClass == 0) {
    if (look.count == 0) {
      AppendText(buffer, position, "[]", capacity);
    } else if (scalar) {
      AppendInlineDouble(ctx, buffer, position, DoubleElement(look.re, 0),
                         look.im != nullptr ? DoubleElement(look.im, 0) : 0.0, look.im != nullptr,
                         capacity);
    } else {
      AppendText(buffer, position, look.im != nullptr ? "complex " : "real ", capacity);
      FormatDecimalInt(buffer, position, look.dims[0], NumberFormat{}, capacity);
      AppendText(buffer, position, "x", capacity);
      FormatDecimalInt(buffer, position, look.dims[1], NumberFormat{}, capacity);
    }
    return;
  }
  if (look.blockClass == kClassChar && look.ndims == 2 && look.dims[0] <= 1 &&
      look.dims[1] <= kMaxInlineCharColumns) {
    AppendText(buffer, position, "'", capacity);
    for (int64_t i = 0; i < look.count; ++i) {
      const uint16_t unit = CharElement(look.re, i);
      AppendTextUnit(ctx, buffer, position, unit < 32 ? uint16_t{'?'} : unit, capacity);
    }
    AppendText(buffer, position, "'", capacity);
    return;
  }
  if (scalar && look.blockClass == kClassLogical) {
    AppendText(buffer, position, look.re[0] != 0 ? "true" : "false", capacity);
    return;
  }
  if (scalar && look.blockClass == kClassNumeric) {
    if (IsValidIntegerType(look.type)) {
      const int32_t size = ElementSize(look.type);
      const bool isUnsigned = IsUnsignedType(look.type);
      AppendIntegerElement(buffer, position, size, isUnsigned,
                           IntegerElement(look.re, size, isUnsigned, 0), 0, true, capacity);
      return;
    }
    if (look.type == kSingle || look.type == kSingleComplex) {
      const FloatFormat f = MakeFloatFormat(ctx->displayFormat, true, false, look);
      AppendFloatElement(buffer, position, f, look.im != nullptr, SingleElement(look.re, 0),
                         look.im != nullptr ? SingleElement(look.im, 0) : 0.0, capacity);
      AppendText(buffer, position, look.im != nullptr ? " (single)" : "single", capacity);
      return;
    }
    AppendText(buffer, position, "scalar number", capacity);
    return;
  }
  AppendValueSummary(buffer, position, ArraySummary(look), capacity);
}

// The summary of a list-kind element: objects, lists, structures, cell and
// structure arrays.
void AppendListSummary(EngineContext* ctx, char* buffer, int32_t* position,
                       const ValueDescriptor& d, Cell* data, int32_t capacity) {
  const int32_t kind = d.extra;
  if (IsObjectKind(kind)) {
    AppendSymbol(ctx, buffer, position, kind, capacity);
    AppendText(buffer, position, " object", capacity);
    return;
  }
  if (kind == kListPlain || kind == kListSequence) {
    AppendText(buffer, position, CountListRecords(d, data) == 0 ? "{}" : "list", capacity);
    return;
  }
  if (kind == kListStruct) {
    AppendText(buffer, position, "struct", capacity);
    return;
  }
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t fields = -1;
  if (GetListKindDims(&d, data, kListModeAny, &ndims, dims, nullptr, &fields, nullptr) != kOk) {
    AppendText(buffer, position, "bin", capacity);
    return;
  }
  const bool structArray = kind == kListStructArray;
  const Summary s{structArray ? SummaryClass::kStruct : SummaryClass::kCell, 0, false, ndims, dims,
                  structArray ? fields : -1};
  AppendValueSummary(buffer, position, s, capacity);
}

void AppendElementSummary(EngineContext* ctx, char* buffer, int32_t* position,
                          const ValueDescriptor& d, Cell* data, int32_t capacity) {
  if (IsListKind(d.flags)) {
    AppendListSummary(ctx, buffer, position, d, data, capacity);
    return;
  }
  if (IsTypedBlock(d.flags) && d.extra == kClassInline) {
    AppendText(buffer, position, "inline", capacity);
    return;
  }
  if (IsTypedBlock(d.flags) && d.extra == kClassFunctionRef) {
    AppendText(buffer, position, "@", capacity);
    AppendFunctionRefName(buffer, position, d, data, capacity);
    return;
  }
  ArrayLook look;
  if (LookAtArray(d, data, &look)) {
    AppendInlineArray(ctx, buffer, position, look, capacity);
    return;
  }
  const char* className = IsTypedBlock(d.flags) ? GetLibraryClassName(ctx, d.extra) : nullptr;
  AppendText(buffer, position, className != nullptr ? className : "bin", capacity);
}

ValueDescriptor RecordDescriptor(const ListElementHeader* record) {
  return ValueDescriptor{record->flags, record->cells, record->extra};
}

// The kind word of a list kind shown without room for its elements.
const char* ListKindWord(int32_t kind) {
  switch (kind) {
    case kListPlain:
      return " list";
    case kListStruct:
      return " struct";
    case kListCell:
      return " cell";
    case kListStructArray:
      return " struct array";
    case kListSequence:
      return " free list";
    default:
      return "";
  }
}

// Writes the element summaries of records [first, end) separated by ",",
// flushing the line as it fills.
[[nodiscard]] int WriteSummaryList(Output* out, ListElementHeader* first, const Cell* end,
                                   int64_t room) {
  bool firstElement = true;
  for (ListElementHeader* record = first; reinterpret_cast<Cell*>(record) < end;
       record = NextListRecord(record)) {
    if (!firstElement) Put(out, ",");
    firstElement = false;
    if (out->length >= out->capacity - kEarlyFlushMargin || out->capacity - out->length < room) {
      if (int rc = WritePending(out); rc != kOk) return rc;
      if (int rc = CheckAbort(out->ctx); rc != kOk) return rc;
    }
    AppendElementSummary(out->ctx, out->line, &out->length, RecordDescriptor(record),
                         ListRecordData(record), out->capacity);
  }
  return kOk;
}

[[nodiscard]] int DisplayListKind(Output* out, const ValueDescriptor& d, Cell* data) {
  EngineContext* ctx = out->ctx;
  const int32_t kind = d.extra;
  const bool object = IsObjectKind(kind);
  if (out->capacity < kListMinScratch) {
    Put(out, ListKindWord(kind));
    return EndLine(out);
  }
  if (object) {
    Put(out, " ");
    AppendSymbol(ctx, out->line, &out->length, kind, out->capacity);
    Put(out, " object");
    if (int rc = EndLine(out); rc != kOk) return rc;
  }
  int32_t elements = 0;
  ListElementHeader* first = reinterpret_cast<ListElementHeader*>(data);
  if (kind == kListCell || kind == kListStructArray) {
    if (GetListKindDims(&d, data, kListModeAny, nullptr, nullptr, &elements, nullptr, &first) !=
        kOk) {
      return kWrongTypeRetry;
    }
  } else {
    elements = CountListRecords(d, data);
  }
  if (elements == 0) {
    if (kind == kListSequence) return kOk;
    return WriteLine(out, kind == kListStruct ? " (empty struct)" : " {}");
  }
  const int64_t room = 2 * (int64_t{DisplayPrecision(ctx->displayFormat)} + kElementSlack) +
                       kSummaryRoom;
  const Cell* end = data + d.cells;
  switch (kind) {
    case kListCell:
    case kListStructArray:
      AppendListSummary(ctx, out->line, &out->length, d, data, out->capacity);
      return EndLine(out);
    case kListPlain:
      Put(out, " {");
      if (int rc = WriteSummaryList(out, first, end, room); rc != kOk) return rc;
      Put(out, "}");
      return EndLine(out);
    case kListSequence:
      if (int rc = WriteSummaryList(out, first, end, room); rc != kOk) return rc;
      return EndLine(out);
    default:
      break;
  }
  // Structures and objects: one line per field.
  for (ListElementHeader* record = first; reinterpret_cast<const Cell*>(record) < end;
       record = NextListRecord(record)) {
    if (record->key != 0) AppendSymbol(ctx, out->line, &out->length, record->key, out->capacity);
    Put(out, ": ");
    AppendElementSummary(ctx, out->line, &out->length, RecordDescriptor(record),
                         ListRecordData(record), out->capacity);
    if (int rc = EndLine(out); rc != kOk) return rc;
    if (int rc = CheckAbort(ctx); rc != kOk) return rc;
  }
  return kOk;
}

// Numeric, char and logical blocks: a summary line when the shape is not
// obvious from the rows, then each page of up to three dimensions.
[[nodiscard]] int DisplayArrayBlock(Output* out, const ArrayLook& look) {
  EngineContext* ctx = out->ctx;
  const DisplayFormat& format = ctx->displayFormat;
  const bool numeric = look.blockClass == kClassNumeric;
  const bool scalar = IsOneByOne(look);
  if (look.ndims > 2 || (numeric && !scalar) ||
      (look.blockClass == kClassLogical && look.count == 0)) {
    AppendValueSummary(out->line, &out->length, ArraySummary(look), out->capacity);
    if (int rc = EndLine(out); rc != kOk) return rc;
  }
  if (look.ndims > 3) return kOk;
  const int32_t rows = look.dims[0];
  const int32_t cols = look.dims[1];
  const int32_t pages = look.ndims == 3 ? look.dims[2] : 1;
  const int64_t pageCount = int64_t{rows} * cols;
  const bool isFloat = IsFloatType(look.type);
  const bool single = look.type == kSingle || look.type == kSingleComplex;
  // The float format reads the elements (whole numbers, rational
  // tolerance), so only float arrays make one.
  const FloatFormat f = isFloat ? MakeFloatFormat(format, single, true, look) : FloatFormat{};
  const int32_t size = isFloat ? 0 : ElementSize(look.type);
  for (int32_t p = 0; p < pages; ++p) {
    if (look.ndims == 3) {
      Put(out, "(:,:,");
      if (int rc = WritePending(out); rc != kOk) return rc;
      if (int rc = FdWriteNumber(ctx, out->fd, p + 1.0); rc != kOk) return rc;
      if (int rc = WriteLine(out, ") ="); rc != kOk) return rc;
    }
    const int64_t offset = pageCount * p;
    int rc = kOk;
    if (isFloat) {
      const int32_t bytes = single ? 4 : 8;
      const uint8_t* re = look.re + offset * bytes;
      const uint8_t* im = look.im != nullptr ? look.im + offset * bytes : nullptr;
      rc = single ? DisplaySingleMatrix(out, f, rows, cols, re, im, scalar)
                  : DisplayDoubleMatrix(out, f, rows, cols, re, im);
    } else if (look.blockClass == kClassChar) {
      rc = DisplayCharMatrix(out, rows, cols, look.re + offset * 2);
    } else if (look.blockClass == kClassLogical) {
      rc = DisplayLogicalMatrix(out, format.style, rows, cols, look.re + offset);
    } else {
      const bool plusMarks = format.style == kStyleSignMarks && look.count > 1;
      rc = DisplayIntegerMatrix(out, size, IsUnsignedType(look.type), rows, cols,
                                look.re + offset * size, scalar, plusMarks);
    }
    if (rc != kOk) return rc;
    if (format.loose != 0 && p + 1 < pages) {
      if (int lineRc = FdWriteNewline(ctx, out->fd); lineRc != kOk) return lineRc;
    }
  }
  return kOk;
}

// Steps 4-10 of the display of the top value, between hold and release.
[[nodiscard]] int DisplayBody(EngineContext* ctx, int32_t fd) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  Output out = MakeOutput(ctx, fd);
  if (IsListKind(d.flags)) return DisplayListKind(&out, d, data);
  if (IsTypedBlock(d.flags) && d.extra == kClassInline) return WriteLine(&out, "<inline function>");
  if (IsTypedBlock(d.flags) && d.extra == kClassFunctionRef) {
    Put(&out, "@");
    AppendFunctionRefName(out.line, &out.length, d, data, out.capacity);
    return EndLine(&out);
  }
  ArrayLook look;
  if (!LookAtArray(d, data, &look)) return kWrongTypeRetry;
  if (look.blockClass != 0) return DisplayArrayBlock(&out, look);
  const FloatFormat f = MakeFloatFormat(ctx->displayFormat, false, true, look);
  return DisplayDoubleMatrix(&out, f, look.dims[0], look.dims[1], look.re, look.im);
}

// The name of a variable slot of the current frame (null when it has none).
const char* VariableSlotName(EngineContext* ctx, int32_t slot) {
  return GetFrameVariableNamePtr(ctx, slot);
}

}  // namespace

void FormatRationalScalar(char* buffer, int32_t* position, double real, double imaginary,
                          double tolerance, bool signBlank, char imaginaryLetter, int32_t terms,
                          int32_t capacity) {
  if (tolerance < 0) tolerance = kRelativeRationalTolerance * (std::fabs(real) + std::fabs(imaginary));
  double scratch[kRatTerms];
  const int32_t termCount = terms < 1 ? 1 : (terms > kRatTerms ? kRatTerms : terms);
  const std::span<double> span(scratch, static_cast<size_t>(termCount));
  const char letter[2] = {imaginaryLetter, '\0'};
  double n = 0.0;
  double d = 1.0;
  RationalApprox(real, tolerance, &n, &d, span);
  bool first = true;
  if (n != 0.0) {
    AppendWhole(buffer, position, n, signBlank, capacity);
    if (d != 1.0) {
      AppendText(buffer, position, "/", capacity);
      AppendWhole(buffer, position, d, false, capacity);
    }
    if (imaginary == 0.0) return;
    first = false;
  } else if (imaginary == 0.0) {
    AppendWhole(buffer, position, 0.0, signBlank, capacity);
    return;
  }
  RationalApprox(imaginary, tolerance, &n, &d, span);
  if (!first && !(imaginary < 0)) AppendText(buffer, position, "+", capacity);
  AppendWhole(buffer, position, n, first && signBlank, capacity);
  AppendText(buffer, position, letter, capacity);
  if (d != 1.0) {
    AppendText(buffer, position, "/", capacity);
    AppendWhole(buffer, position, d, false, capacity);
  }
}

int DisplayValue(EngineContext* ctx, int32_t fd, bool pop) {
  if (int rc = ProbeFdWritable(ctx, fd); rc != kOk) return rc;
  if (IsUndefined(DescriptorAt(ctx, 0)->flags)) {
    if (pop) DropValues(ctx, 0, 1);
    return kOk;
  }
  const bool loose = ctx->displayFormat.loose != 0;
  // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
  (void)FdSetBuffering(ctx, fd, kBufferingHold);
  int rc = loose ? FdWriteNewline(ctx, fd) : kOk;
  if (rc == kOk) rc = DisplayBody(ctx, fd);
  if (rc == kOk) {
    if (pop) DropValues(ctx, 0, 1);
    if (loose) rc = FdWriteNewline(ctx, fd);
  }
  (void)FdSetBuffering(ctx, fd, kBufferingRelease);
  return rc;
}

int DisplayValueDefault(EngineContext* ctx, int32_t fd) { return DisplayValue(ctx, fd, true); }

int WriteResultHeader(EngineContext* ctx, const char* name) {
  int32_t length = 0;
  while (name != nullptr && length < kSlotNameSize && name[length] != '\0') ++length;
  int rc = ctx->displayFormat.loose != 0 ? FdWriteNewline(ctx, kStdoutFd) : kOk;
  if (rc == kOk) rc = length > 0 ? FdWrite(ctx, kStdoutFd, name, length) : FdWrite(ctx, kStdoutFd, "???", 3);
  if (rc == kOk) rc = FdWrite(ctx, kStdoutFd, " =", 2);
  if (rc == kOk) rc = FdWriteNewline(ctx, kStdoutFd);
  return rc;
}

int DisplayNamedResult(EngineContext* ctx, int32_t slot, bool showObjects, bool pop) {
  // An object is shown by its class's display method, whose call writes the
  // header once the method's frame is entered: an entry that stops for
  // growth runs the display again, which must not write it twice.
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  if (!showObjects && IsListKind(d->flags) && IsObjectKind(d->extra)) return kWrongTypeRetry;
  (void)FdSetBuffering(ctx, kStdoutFd, kBufferingHold);
  int rc = WriteResultHeader(ctx, VariableSlotName(ctx, slot));
  if (rc == kOk) rc = DisplayValue(ctx, kStdoutFd, pop);
  (void)FdSetBuffering(ctx, kStdoutFd, kBufferingRelease);
  return rc;
}

int DispBuiltin(EngineContext* ctx, int32_t /*selector*/, int32_t nin, int32_t /*nout*/) {
  int32_t fd = kStdoutFd;
  if (int rc = TakeNamedIntArg(ctx, nin, ctx->keyFd, false, &fd); rc == kOk) {
    nin -= 2;
  } else if (rc != kUnknownNamedArg) {
    return rc;
  }
  if (nin != 1) return kBadArg;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  const ValueDescriptor* d = DescriptorAt(ctx, 0);
  const bool object = IsListKind(d->flags) && IsObjectKind(d->extra);
  const bool libraryClass = IsTypedBlock(d->flags) && d->extra >= kClassFirstLibrary;
  if (object || libraryClass) return kWrongTypeRetry;
  return DisplayValue(ctx, fd, true);
}

}  // namespace qel
