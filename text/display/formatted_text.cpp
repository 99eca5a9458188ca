// The printf-style formatter: the text is built in a char row lent over the
// free data space (numbers are written there as bytes and widened in place),
// while a cursor walks the elements of the arguments below it.
#include "text/display/formatted_text.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/integer_element.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/table_checks.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/sandbox_descriptors.h"
#include "text/stream_builtins.h"

namespace qel {
namespace {

// Precision of the number conversions when none is given ('s' takes every
// character instead).
inline constexpr int32_t kDefaultPrecision = 4;
// A conversion needs this much room beyond its width and precision: a
// number's longest text besides its decimals (sign, 20 integer digits,
// point, exponent) fits in it, so the writers never cut a field short.
inline constexpr int64_t kConversionSlack = 64;
// A writer that stopped this close to its capacity may have cut its text.
inline constexpr int32_t kWriterCutMargin = 3;
// Doubles below these magnitudes convert to 64-bit integers exactly.
inline constexpr double kTwoTo63 = 9223372036854775808.0;
inline constexpr double kTwoTo64 = 18446744073709551616.0;

enum class ConversionKind : uint8_t {
  kPercent,  // a literal '%'
  kChar,     // one character
  kString,   // the characters of an argument
  kDecimal,  // d, i
  kHex,      // x, X
  kOctal,    // o
  kFloat,    // a style of the double writer
};

struct Conversion {
  char letter;
  ConversionKind kind;
  char style;       // double-writer style (also the fallback of the integer kinds)
  bool upperCase;   // 'E' in exponents, "Inf" and "NaN", digits A-F
};

// The conversion letters, one row each.
inline constexpr Conversion kConversions[] = {
    {'%', ConversionKind::kPercent, 0, false},
    {'d', ConversionKind::kDecimal, 'g', false},
    {'i', ConversionKind::kDecimal, 'g', false},
    {'o', ConversionKind::kOctal, 'g', false},
    {'x', ConversionKind::kHex, 'g', false},
    {'X', ConversionKind::kHex, 'g', true},
    {'c', ConversionKind::kChar, 'g', false},
    {'s', ConversionKind::kString, 0, false},
    {'f', ConversionKind::kFloat, 'f', false},
    {'F', ConversionKind::kFloat, 'f', true},
    {'e', ConversionKind::kFloat, 'e', false},
    {'E', ConversionKind::kFloat, 'e', true},
    {'g', ConversionKind::kFloat, 'g', false},
    {'G', ConversionKind::kFloat, 'g', true},
    {'n', ConversionKind::kFloat, 'n', false},
    {'N', ConversionKind::kFloat, 'n', true},
    {'k', ConversionKind::kFloat, 'k', false},
    {'K', ConversionKind::kFloat, 'k', true},
    {'P', ConversionKind::kFloat, 'P', true},
};
static_assert(sizeof(kConversions) / sizeof(kConversions[0]) == 19);

static_assert(KeysUnique(kConversions, [](const Conversion& r) { return r.letter; }),
              "one row per conversion letter");

// The row of each ASCII unit in kConversions, -1 for none: a directive's
// letter is found in one step.
struct ConversionIndex {
  int8_t row[128];
};

consteval ConversionIndex MakeConversionIndex() {
  ConversionIndex index{};
  for (int8_t& r : index.row) r = -1;
  for (size_t i = 0; i < std::size(kConversions); ++i) {
    index.row[static_cast<uint8_t>(kConversions[i].letter)] = static_cast<int8_t>(i);
  }
  return index;
}

inline constexpr ConversionIndex kConversionIndex = MakeConversionIndex();

const Conversion* FindConversion(uint16_t unit) {
  if (unit >= std::size(kConversionIndex.row) || kConversionIndex.row[unit] < 0) return nullptr;
  return &kConversions[kConversionIndex.row[unit]];
}

bool IsAsciiLetterOrUnderscore(uint16_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || unit == '_';
}

bool IsDigit(uint16_t unit) { return unit >= '0' && unit <= '9'; }

int32_t SaturateToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// One element as a conversion reads it: its double value, and for 64-bit
// integer types also its exact bits.
struct FormatElement {
  double value;
  bool exact64;
  bool isUnsigned;
  int64_t bits;
};

// The element as an integer: 64-bit types exactly, floats truncated toward
// zero (out of range and NaN read as INT64_MIN, never as undefined casts).
int64_t ElementAsInt(const FormatElement& e) {
  return e.exact64 ? e.bits : TruncateToInt64(e.value);
}

// The element as a code unit of %c and %s: its low 16 bits.
uint16_t ElementAsUnit(const FormatElement& e) {
  return static_cast<uint16_t>(static_cast<uint64_t>(ElementAsInt(e)) & 0xFFFF);
}

// Walks the elements of the arguments, in storage order, one argument after
// the other. Arguments lie below the text buffer: argument i of `count` is
// at depth depthOffset + count - 1 - i.
struct ArgumentCursor {
  EngineContext* ctx;
  int32_t count;
  int32_t depthOffset;
  int32_t next;        // the argument opened next
  bool open;
  bool isFloat;
  bool single;
  int32_t elementSize; // integer types
  bool isUnsigned;
  int64_t elements;
  int64_t index;
  const uint8_t* data;
};

// The shape of argument i: 45 for anything but a double, single, integer,
// char or logical array.
[[nodiscard]] int OpenArgument(ArgumentCursor* c, int32_t i) {
  const int32_t depth = c->depthOffset + c->count - 1 - i;
  int32_t count = 0;
  double* re = nullptr;
  float* singleRe = nullptr;
  void* ints = nullptr;
  const ValueDescriptor* d = DescriptorAt(c->ctx, depth);
  if (IsPlainMatrix(d->flags) && !IsComplexPlain(d->flags)) {
    // A real double matrix (the common scalar) holds its elements alone.
    c->isFloat = true;
    c->single = false;
    c->data = reinterpret_cast<const uint8_t*>(DataAt(c->ctx, depth));
    count = d->extra > 0 ? d->cells : 0;
  } else if (GetDoubleArray(c->ctx, depth, nullptr, nullptr, &count, &re, nullptr) == kOk) {
    c->isFloat = true;
    c->single = false;
    c->data = reinterpret_cast<const uint8_t*>(re);
  } else if (GetSingleArray(c->ctx, depth, nullptr, nullptr, &count, &singleRe, nullptr) == kOk) {
    c->isFloat = true;
    c->single = true;
    c->data = reinterpret_cast<const uint8_t*>(singleRe);
  } else if (int rc = GetIntBlock(c->ctx, depth, nullptr, nullptr, &count, &c->elementSize,
                                  &c->isUnsigned, &ints);
             rc == kOk) {
    c->isFloat = false;
    c->single = false;
    c->data = static_cast<const uint8_t*>(ints);
  } else {
    return kWrongType;
  }
  c->open = true;
  c->elements = count;
  c->index = 0;
  return kOk;
}

// NextFormatArgument: opens the next argument; 29 when none is left.
[[nodiscard]] int NextFormatArgument(ArgumentCursor* c) {
  if (c->next >= c->count) return kIndexOutOfRange;
  return OpenArgument(c, c->next++);
}

bool CurrentHasElements(const ArgumentCursor& c) { return c.open && c.index < c.elements; }

// Element i of the open argument, without moving the cursor; in line in
// the cursor's reads, which every conversion takes.
[[gnu::always_inline]] inline FormatElement ElementAt(const ArgumentCursor* c, int64_t i) {
  FormatElement e{0.0, false, false, 0};
  if (c->isFloat) {
    if (c->single) {
      float v;
      std::memcpy(&v, c->data + i * 4, 4);
      e.value = v;
    } else {
      std::memcpy(&e.value, c->data + i * 8, 8);
    }
    return e;
  }
  const int64_t bits = IntegerElement(c->data, c->elementSize, c->isUnsigned, i);
  if (c->elementSize == 8) {
    e.bits = bits;
    e.exact64 = true;
    e.isUnsigned = c->isUnsigned;
    e.value = c->isUnsigned ? static_cast<double>(static_cast<uint64_t>(bits))
                            : static_cast<double>(bits);
  } else {
    // Narrower integers are exact in a double.
    e.value = static_cast<double>(bits);
  }
  return e;
}

FormatElement ReadCurrent(ArgumentCursor* c) { return ElementAt(c, c->index++); }

// NextFormatElement: the next element, moving on to the next non-empty
// argument when the current one is exhausted. 29 when none is left, 45 for
// an argument that is not an array.
[[nodiscard]] int NextFormatElement(ArgumentCursor* c, FormatElement* e) {
  while (!CurrentHasElements(*c)) {
    if (int rc = NextFormatArgument(c); rc != kOk) return rc;
  }
  *e = ReadCurrent(c);
  return kOk;
}

// RemainingArgumentElements: the elements left in the current argument,
// moving once to the next argument when it is exhausted.
[[nodiscard]] int RemainingArgumentElements(ArgumentCursor* c, int64_t* remaining) {
  if (!CurrentHasElements(*c)) {
    if (int rc = NextFormatArgument(c); rc != kOk) return rc;
  }
  *remaining = c->elements - c->index;
  return kOk;
}

// Whether elements remain in the current argument or arguments after it,
// empty ones included: an empty text is a field of %s.
bool ArgumentsLeft(const ArgumentCursor& c) { return CurrentHasElements(c) || c.next < c.count; }

// The text under construction: 16-bit units in the lent char row.
struct TextOut {
  uint16_t* units;
  int32_t capacity;
  int32_t length;
  bool forDescriptor;
  uint16_t newline[2];
  int32_t newlineLength;
};

int64_t Room(const TextOut& out) { return int64_t{out.capacity} - out.length; }

[[nodiscard]] int PutUnit(TextOut* out, uint16_t unit) {
  if (out->length >= out->capacity) return kDataOverflow;
  out->units[out->length++] = unit;
  return kOk;
}

// A line end of the format: the console's newline for a descriptor.
[[nodiscard]] int PutLineEnd(TextOut* out) {
  if (!out->forDescriptor) return PutUnit(out, '\n');
  for (int32_t i = 0; i < out->newlineLength; ++i) {
    if (int rc = PutUnit(out, out->newline[i]); rc != kOk) return rc;
  }
  return kOk;
}

// A character of %c or %s: for a descriptor a line feed becomes the
// console's newline. Only the unit 10 is one: a unit that merely shares its
// low byte (U+4E0A, U+300A) is a character like any other.
[[nodiscard]] int PutTextUnit(TextOut* out, uint16_t unit) {
  if (out->forDescriptor && unit == '\n') return PutLineEnd(out);
  return PutUnit(out, unit);
}

[[nodiscard]] int PutBlanks(TextOut* out, int64_t count) {
  if (count <= 0) return kOk;
  if (count > Room(*out)) return kDataOverflow;
  AppendRepeatedUnit(out->units, &out->length, ' ', static_cast<int32_t>(count), out->capacity);
  return kOk;
}

// Number writers append bytes at the end of the text; the bytes are then
// widened in place to units. Going from the last byte down reads every byte
// before its unit's two bytes overwrite it.
struct ByteField {
  char* bytes;
  int32_t capacity;
  int32_t length;
};

[[nodiscard]] int BeginField(TextOut* out, int64_t need, ByteField* field) {
  if (need + kConversionSlack > Room(*out)) return kDataOverflow;
  *field = ByteField{reinterpret_cast<char*>(out->units + out->length),
                     static_cast<int32_t>(Room(*out)), 0};
  return kOk;
}

[[nodiscard]] int EndField(TextOut* out, const ByteField& field) {
  if (field.capacity - field.length < kWriterCutMargin) return kDataOverflow;
  uint16_t* units = out->units + out->length;
  for (int32_t i = field.length - 1; i >= 0; --i) {
    units[i] = static_cast<uint8_t>(field.bytes[i]);
  }
  out->length += field.length;
  return kOk;
}

// The flags, width and precision of one parsed conversion directive.
struct Directive {
  bool leftJustify;
  bool plus;
  bool alternate;
  bool space;
  bool zeroPad;
  bool precisionGiven;  // only for d, i, o, x, X
  int32_t width;
  int32_t precision;
};

// The number conversions: d, i, o, x, X and the double-writer styles.
[[nodiscard]] int ConvertNumber(TextOut* out, const Conversion& conv, const Directive& s,
                                const FormatElement& e) {
  const int32_t minDigits = s.precisionGiven ? s.precision : 1;
  const int64_t need = int64_t{s.width > 0 ? s.width : 0} + (s.precision > 0 ? s.precision : 0);
  ByteField field;
  if (int rc = BeginField(out, need, &field); rc != kOk) return rc;
  const bool finite = std::isfinite(e.value);
  bool written = false;
  if ((conv.kind == ConversionKind::kHex || conv.kind == ConversionKind::kOctal) && finite &&
      e.value >= 0) {
    // The integer part exactly, in 64 bits wherever it fits.
    const double whole = std::trunc(e.value);
    if (e.exact64 || whole < kTwoTo64) {
      const uint64_t bits = e.exact64 ? static_cast<uint64_t>(e.bits) : static_cast<uint64_t>(whole);
      if (conv.kind == ConversionKind::kHex) {
        FormatHexInt64(field.bytes, &field.length, bits,
                       {.width = s.width,
                        .minDigits = minDigits,
                        .leftJustify = s.leftJustify,
                        .upperCase = conv.upperCase,
                        .alternate = s.alternate},
                       field.capacity);
      } else {
        FormatOctalInt64(field.bytes, &field.length, bits,
                         {.width = s.width,
                          .minDigits = minDigits,
                          .leftJustify = s.leftJustify,
                          .alternate = s.alternate},
                         field.capacity);
      }
      written = true;
    }
  } else if (conv.kind == ConversionKind::kDecimal && finite) {
    // Rounded half up, exactly in 64 bits wherever it fits.
    const double rounded = std::floor(e.value + 0.5);
    if (e.exact64 || std::fabs(rounded) < kTwoTo63) {
      const int64_t value = e.exact64 ? e.bits : static_cast<int64_t>(rounded);
      FormatDecimalInt64(field.bytes, &field.length, value,
                         {.width = s.width,
                          .minDigits = minDigits,
                          .leftJustify = s.leftJustify,
                          .plusSign = s.plus,
                          .spaceSign = s.space,
                          .isUnsigned = e.exact64 && e.isUnsigned},
                         field.capacity);
      written = true;
    }
  }
  if (!written) {
    // Styles of the double writer, and the values the integer conversions
    // leave to it (negative for o, x, X; infinite, NaN, beyond 64 bits).
    FormatDouble(field.bytes, &field.length, e.value,
                 {.precision = s.precision,
                  .style = conv.style,
                  .width = s.width,
                  .leftJustify = s.leftJustify,
                  .upperCase = conv.upperCase,
                  .plusSign = s.plus,
                  .spaceSign = s.space,
                  .zeroPad = s.zeroPad,
                  .alternate = s.alternate},
                 field.capacity);
  }
  return EndField(out, field);
}

// How a pass over the format ended.
enum class PassEnd { kFormatEnd, kStop };

// The formatter's state while it walks the format.
struct Formatter {
  EngineContext* ctx;
  const uint16_t* format;
  int32_t formatLength;
  ArgumentCursor cursor;
  TextOut out;
  bool consumed;  // an element or an argument was used during this pass
};

// A '*' width or precision beyond this many units could fill no text: the
// data stack, inside a block below 2 GiB, holds fewer 16-bit units.
inline constexpr int64_t kMaxStarValue = int64_t{1} << 30;

// Reads a '*' width or precision. 29 (no element left) stops the text; 45
// (an argument that is no array) is returned. Widths and precisions follow
// one rule: a value that is not finite, or beyond kMaxStarValue either way,
// is a bad argument (107), refused before any room is asked for.
[[nodiscard]] int ReadStar(Formatter* f, int64_t* value, bool* stop) {
  FormatElement e;
  const int rc = NextFormatElement(&f->cursor, &e);
  if (rc == kIndexOutOfRange) {
    *stop = true;
    return kOk;
  }
  if (rc != kOk) return rc;
  f->consumed = true;
  if (e.exact64) {
    const bool huge = e.isUnsigned ? static_cast<uint64_t>(e.bits) > uint64_t{kMaxStarValue}
                                   : e.bits > kMaxStarValue || e.bits < -kMaxStarValue;
    if (huge) return kBadArg;
  } else if (!(std::fabs(e.value) <= static_cast<double>(kMaxStarValue))) {
    return kBadArg;  // NaN fails the comparison too
  }
  *value = ElementAsInt(e);
  return kOk;
}

// The number of units of the character at unit `i` of the open argument:
// 2 for a surrogate pair, else 1.
int64_t CharacterUnitsAt(const ArgumentCursor& c, int64_t i) {
  if (i + 1 < c.elements && IsHighSurrogate(ElementAsUnit(ElementAt(&c, i))) &&
      IsLowSurrogate(ElementAsUnit(ElementAt(&c, i + 1)))) {
    return 2;
  }
  return 1;
}

// %c: one character, padded to the width. A code beyond U+FFFF is written
// as its surrogate pair, and an element that is a high surrogate takes the
// low one after it in its argument: a pair is one character, never split.
[[nodiscard]] int ConvertChar(Formatter* f, const Directive& s, const FormatElement& e) {
  uint16_t units[2] = {ElementAsUnit(e), 0};
  int32_t count = 1;
  const int64_t code = ElementAsInt(e);
  if (code >= int64_t{kFirstSupplementary} && code <= int64_t{kMaxCodePoint}) {
    SplitSurrogates(static_cast<uint32_t>(code), &units[0], &units[1]);
    count = 2;
  } else if (CurrentHasElements(f->cursor) && f->cursor.index > 0 &&
             CharacterUnitsAt(f->cursor, f->cursor.index - 1) == 2) {
    units[1] = ElementAsUnit(ReadCurrent(&f->cursor));
    count = 2;
  }
  const int64_t pad = int64_t{s.width} - 1;
  if (!s.leftJustify) {
    if (int rc = PutBlanks(&f->out, pad); rc != kOk) return rc;
  }
  for (int32_t k = 0; k < count; ++k) {
    if (int rc = PutTextUnit(&f->out, units[k]); rc != kOk) return rc;
  }
  return s.leftJustify ? PutBlanks(&f->out, pad) : kOk;
}

// %s over the `remaining` units of the current argument: the first
// `precision` characters (a surrogate pair counts as one, never split),
// padded to the width in characters.
[[nodiscard]] int ConvertString(Formatter* f, const Directive& s, int64_t remaining) {
  const ArgumentCursor& c = f->cursor;
  const int64_t limit = s.precision > 0 ? s.precision : 0;
  int64_t units = 0;
  int64_t characters = 0;
  if (limit >= remaining && s.width <= 0) {
    units = remaining;  // all of it, and no width to count characters for
  } else {
    while (units < remaining && characters < limit) {
      units += CharacterUnitsAt(c, c.index + units);
      ++characters;
    }
  }
  if (!s.leftJustify) {
    if (int rc = PutBlanks(&f->out, s.width - characters); rc != kOk) return rc;
  }
  for (int64_t k = 0; k < units; ++k) {
    if (int rc = PutTextUnit(&f->out, ElementAsUnit(ReadCurrent(&f->cursor))); rc != kOk) {
      return rc;
    }
  }
  if (s.leftJustify) {
    if (int rc = PutBlanks(&f->out, s.width - characters); rc != kOk) return rc;
  }
  return kOk;
}

int64_t ReadDigits(const Formatter& f, int32_t* at) {
  int64_t value = 0;
  for (; *at < f.formatLength && IsDigit(f.format[*at]); ++*at) {
    value = value * 10 + (f.format[*at] - '0');
    if (value > INT32_MAX) value = INT32_MAX;  // saturates on long runs of digits
  }
  return value;
}

// One conversion directive starting after the '%' at *at; *at ends after it (or,
// for an unknown letter, on that letter, which is then ordinary text).
[[nodiscard]] int ConvertDirective(Formatter* f, int32_t* at, bool* stop) {
  int32_t look = *at;
  while (look < f->formatLength && !IsAsciiLetterOrUnderscore(f->format[look])) ++look;
  const uint16_t lookLetter = look < f->formatLength ? f->format[look] : 0;
  const Conversion* ahead = IsAsciiLetterOrUnderscore(lookLetter) ? FindConversion(lookLetter)
                                                                  : nullptr;
  const bool zeroPadAllowed = ahead != nullptr && ahead->kind == ConversionKind::kFloat;
  const bool integerPrecision =
      ahead != nullptr && (ahead->kind == ConversionKind::kDecimal ||
                           ahead->kind == ConversionKind::kHex ||
                           ahead->kind == ConversionKind::kOctal);
  Directive s{false, false, false, false, false, false, 0,
         lookLetter == 's' ? INT32_MAX : kDefaultPrecision};

  int32_t i = *at;
  const int32_t end = f->formatLength;
  for (; i < end; ++i) {
    const uint16_t u = f->format[i];
    if (u == '-') {
      s.leftJustify = true;
    } else if (u == '+') {
      s.plus = true;
    } else if (u == '#') {
      s.alternate = true;
    } else if (u == ' ') {
      s.space = true;
    } else {
      break;
    }
  }
  // A directive cut by the end of the format: its last unit is written
  // literally and nothing beyond the format is read.
  const auto cutOff = [f, at, end]() {
    *at = end;
    return PutUnit(&f->out, f->format[end - 1]);
  };
  if (i < end && f->format[i] == '*') {
    if (i + 1 >= end) return cutOff();
    int64_t width = 0;
    if (int rc = ReadStar(f, &width, stop); rc != kOk || *stop) return rc;
    // A negative width read from an argument left-justifies.
    int64_t bounded = SaturateToInt32(width);
    if (bounded < 0) {
      s.leftJustify = true;
      bounded = -bounded;
    }
    s.width = SaturateToInt32(bounded);
    ++i;
  } else {
    if (i < end && f->format[i] == '0' && zeroPadAllowed) s.zeroPad = true;
    s.width = static_cast<int32_t>(ReadDigits(*f, &i));
  }
  if (i < end && f->format[i] == '.') {
    ++i;
    s.precisionGiven = integerPrecision;
    if (i < end && f->format[i] == '*') {
      if (i + 1 >= end) return cutOff();
      int64_t precision = 0;
      if (int rc = ReadStar(f, &precision, stop); rc != kOk || *stop) return rc;
      ++i;
      if (precision >= 0) {
        s.precision = SaturateToInt32(precision);
      } else {
        // A negative precision from an argument counts as none given.
        s.precisionGiven = false;
      }
    } else {
      s.precision = static_cast<int32_t>(ReadDigits(*f, &i));
    }
  }
  if (i >= end) return cutOff();

  // Where nothing stood between, the letter is the one looked ahead to.
  const Conversion* conv = i == look ? ahead : FindConversion(f->format[i]);
  if (conv == nullptr) {
    // Not a conversion: '%' and the unit itself are ordinary text.
    *at = i;
    return PutUnit(&f->out, '%');
  }
  *at = i + 1;
  if (conv->kind == ConversionKind::kPercent) return PutUnit(&f->out, '%');

  if (conv->kind == ConversionKind::kString) {
    if (!ArgumentsLeft(f->cursor)) {
      *stop = true;
      return kOk;
    }
    // An argument is left: the only failure is one that is no array (45).
    int64_t remaining = 0;
    if (int rc = RemainingArgumentElements(&f->cursor, &remaining); rc != kOk) return rc;
    // The argument is used up even when empty: its field is empty, and the
    // next conversion takes the next argument.
    f->consumed = true;
    if (int rc = ConvertString(f, s, remaining); rc != kOk) return rc;
    // The rest of the argument is skipped: the next conversion takes the
    // next argument.
    f->cursor.index = f->cursor.elements;
    return kOk;
  }

  FormatElement e;
  if (int rc = NextFormatElement(&f->cursor, &e); rc != kOk) {
    // No element left ends the text; an argument that is no array (a cell,
    // a structure) is an error, not the end of the arguments.
    if (rc != kIndexOutOfRange) return rc;
    *stop = true;
    return kOk;
  }
  f->consumed = true;
  if (conv->kind == ConversionKind::kChar) return ConvertChar(f, s, e);
  return ConvertNumber(&f->out, *conv, s, e);
}

// One pass over the format. *stop is set when a conversion ended the text.
[[nodiscard]] int RunPass(Formatter* f, bool* stop) {
  int32_t at = 0;
  while (at < f->formatLength) {
    const uint16_t unit = f->format[at];
    if (unit == '\n') {
      if (int rc = PutLineEnd(&f->out); rc != kOk) return rc;
      ++at;
      continue;
    }
    if (unit != '%' || at + 1 >= f->formatLength) {
      if (int rc = PutUnit(&f->out, unit); rc != kOk) return rc;
      ++at;
      continue;
    }
    ++at;
    if (int rc = ConvertDirective(f, &at, stop); rc != kOk || *stop) return rc;
  }
  return kOk;
}

}  // namespace

int FormatTextWithArgs(EngineContext* ctx, int32_t n, int32_t mode, const char** text,
                       int32_t* length) {
  if (n < 1) return kTooFewArgin;
  if (!IsCharArg(ctx, n - 1)) return kBadArg;
  const bool forDescriptor = mode == kFormatToBytes;

  // The text buffer goes on top; the format and the arguments lie below it.
  int32_t capacity = kTextBufferAllFree;
  uint16_t* units = nullptr;
  if (int rc = PushWideTextBuffer(ctx, &capacity, &units); rc != kOk) return rc;
  // The format, a char array, read where it lies.
  ArrayPlanes format;
  if (!ReadArrayPlanesAt(ctx, n, &format) || format.type != kUint16 || format.count > INT32_MAX) {
    DropValues(ctx, 0, 1);
    return kBadArg;
  }
  Formatter f{ctx,
              reinterpret_cast<const uint16_t*>(format.re),
              static_cast<int32_t>(format.count),
              ArgumentCursor{ctx, n - 1, 1, 0, false, false, false, 0, false, 0, 0, nullptr},
              TextOut{units, capacity, 0, forDescriptor, {'\n', 0}, 1},
              false};
  if (forDescriptor) {
    char newline[2];
    f.out.newlineLength = GetConsoleNewline(ctx, newline);
    for (int32_t i = 0; i < f.out.newlineLength; ++i) {
      f.out.newline[i] = static_cast<uint8_t>(newline[i]);
    }
  }

  // Passes repeat while a pass used elements or arguments and arguments
  // remain. A repeated pass that ends for want of an element before it used
  // any (only empty number arguments were left) is taken back: it would
  // leave the text before its first conversion dangling.
  for (bool first = true;; first = false) {
    f.consumed = false;
    bool stop = false;
    const int32_t passStart = f.out.length;
    if (int rc = RunPass(&f, &stop); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    if (stop && !f.consumed && !first) f.out.length = passStart;
    if (stop || !f.consumed || !ArgumentsLeft(f.cursor)) break;
  }

  const int32_t produced = f.out.length;
  if (int rc = FinishWideTextBuffer(ctx, produced); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (!forDescriptor) {
    if (length != nullptr) *length = produced;
    return kOk;
  }
  char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  // The bytes stay where they are, in the free space, once the row is popped.
  DropValues(ctx, 0, 1);
  if (text != nullptr) *text = bytes;
  if (length != nullptr) *length = count;
  return kOk;
}

int SprintfBuiltin(EngineContext* ctx, int32_t /*selector*/, int32_t nin, int32_t /*nout*/) {
  if (int rc = FormatTextWithArgs(ctx, nin, kFormatToRow, nullptr, nullptr); rc != kOk) return rc;
  DropValues(ctx, 1, nin);
  return kOk;
}

int FprintfBuiltin(EngineContext* ctx, int32_t /*selector*/, int32_t nin, int32_t nout) {
  if (nin < 1) return kTooFewArgin;
  int32_t fd = kStdoutFd;
  int32_t formatCount = nin;
  if (!IsCharArg(ctx, nin - 1)) {
    if (nin < 2) return kTooFewArgin;
    double value = 0.0;
    if (GetRealScalarArg(ctx, nin - 1, &value) != kOk) return kNonScalarArg;
    fd = FdFromNumber(value);
    formatCount = nin - 1;
  }
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  const char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = FormatTextWithArgs(ctx, formatCount, kFormatToBytes, &bytes, &count); rc != kOk) {
    return rc;
  }
  if (int rc = FdWrite(ctx, fd, bytes, count); rc != kOk) return rc;
  DropValues(ctx, 0, nin);
  if (nout >= 1) return PushRealScalar(ctx, count);
  if (nout < 0) return PushUndefinedValue(ctx);
  return kOk;
}

}  // namespace qel
