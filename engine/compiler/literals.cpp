// Number, string and inline-data literals.
#include "engine/compiler/literals.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/compiler/code_inspect.h"
#include "engine/compiler/compile_unit.h"
#include "engine/compiler/expression_state.h"
#include "engine/compiler/scanner.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Text literals carry their length in one signed word.
constexpr int32_t kMaxTextLiteral = 32767;

// Anything that is not a letter or digit gives 99, above every base used here, so `DigitValue(c) <
// base` tests both that c is a digit and that it belongs to the base. 'g' gives 16 and so ends a
// hexadecimal number.
int32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits of a base that is a power of two, kept as the 60 or more leading
// bits, a count of bits dropped below them and whether any dropped bit was
// set: enough to round the value to a double exactly once.
struct BinaryDigits {
  uint64_t mantissa = 0;
  int32_t shift = 0;
  bool sticky = false;

  void Add(int32_t digit, int32_t bits) {
    // The top `bits` bits being in use means that a further shift would lose some of them. From
    // then on the mantissa no longer changes, so every later digit is dropped too. For
    // hexadecimal, a 1 followed by sixteen zeros fills the mantissa with 2^60 after sixteen
    // digits; the last zero only adds 4 to shift, giving 2^64.
    if ((mantissa >> (64 - bits)) != 0) {
      // Beyond any double's range long before the shift could overflow.
      if (shift < (1 << 20)) shift += bits;
      sticky = sticky || digit != 0;
    } else {
      mantissa = mantissa << bits | static_cast<uint64_t>(digit);
    }
  }

  double ToDouble() const {
    // __builtin_clzll is undefined for 0, so zero must leave before it.
    if (mantissa == 0) return 0.0;
    const int32_t top = 63 - __builtin_clzll(mantissa);
    // Up to 53 significant bits fit a double exactly. Digits are dropped only once the mantissa
    // has 60 bits or more, so sticky cannot be set on this path.
    if (top <= 52) return std::ldexp(static_cast<double>(mantissa), shift);
    const int32_t drop = top - 52;
    uint64_t keep = mantissa >> drop;
    const uint64_t rest = mantissa & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    // Rounds to nearest with ties to even; sticky turns an apparent tie into more than half. For
    // 2^53 + 1, drop is 1, keep is 2^52 and rest equals half; keep is even, so the result is 2^53.
    // A carry out of keep gives 2^53, which a double still holds exactly.
    if (rest > half || (rest == half && (sticky || (keep & 1) != 0))) ++keep;
    return std::ldexp(static_cast<double>(keep), drop + shift);
  }
};

// Reads digits of `base` (2, 8 or 16) from *p into a correctly rounded double.
double ReadBinaryDigits(const char* text, int32_t end, int32_t* p, int32_t base) {
  const int32_t bits = base == 16 ? 4 : base == 8 ? 3 : 1;
  BinaryDigits digits;
  while (*p < end && DigitValue(text[*p]) < base) {
    digits.Add(DigitValue(text[*p]), bits);
    ++*p;
  }
  return digits.ToDouble();
}

// True when the literal at `start` names an integer class ("int" inside its
// run of identifier characters, with at least one character after it).
bool IsIntegerLiteral(const char* text, int32_t start, int32_t end) {
  // Needing four characters from i keeps the reads of text[i + 1] and text[i + 2] inside the text
  // and asks for one character after "int". The 'i' of "uint" is reached as well, so "7uint8" is
  // found by the same test.
  for (int32_t i = start; i < end && end - i >= 4 && IsIdentifierChar(text[i]); ++i) {
    if (text[i] == 'i' && text[i + 1] == 'n' && text[i + 2] == 't') return true;
  }
  return false;
}

bool StartsWith(const char* text, int32_t p, int32_t end, const char* word) {
  for (int32_t i = 0; word[i] != '\0'; ++i) {
    if (p + i >= end || text[p + i] != word[i]) return false;
  }
  return true;
}

// integerLiteral -> digits ('int' | 'uint') size
int CompileIntegerLiteral(ExpressionCompiler& e) {
  const char* text = e.text;
  int32_t p = e.pos;
  uint64_t v = 0;
  int32_t base = 10;
  // A prefix counts only when a digit of its base follows. Otherwise the leading 0 is read as a
  // decimal number and the letter after it is left for the suffix test.
  if (text[p] == '0' && p + 2 < e.end && text[p + 1] == 'x' && DigitValue(text[p + 2]) < 16) {
    base = 16;
    p += 2;
  } else if (text[p] == '0' && p + 2 < e.end && text[p + 1] == 'b' && DigitValue(text[p + 2]) < 2) {
    base = 2;
    p += 2;
  } else if (text[p] == '0' && p + 1 < e.end && IsDecimalDigit(text[p + 1])) {
    // In "08int8" the 8 is not an octal digit, so the digit loop stops on it and the suffix test
    // below raises kUnrecognizedToken for it.
    base = 8;
    p += 1;
  }
  // The value wraps modulo 2^64, as the class's low bits are what is kept.
  while (p < e.end && DigitValue(text[p]) < base) {
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(text[p]));
    ++p;
  }
  bool isUnsigned = false;
  if (StartsWith(text, p, e.end, "uint")) {
    isUnsigned = true;
    p += 4;
  } else if (StartsWith(text, p, e.end, "int")) {
    p += 3;
  } else {
    return RaiseCompileError(e.ctx, kUnrecognizedToken,
                             p < e.end ? static_cast<unsigned char>(text[p]) : 0);
  }
  int32_t size = 0;
  while (p < e.end && IsDecimalDigit(text[p])) {
    // The bound stops size from growing past four digits, so a long run of digits cannot overflow
    // it and ends in the default case. A missing size stays 0 and ends there too.
    if (size < 1000) size = size * 10 + (text[p] - '0');
    ++p;
  }
  // Code words are signed 16-bit, so the low half is sign-extended here. The comparisons below use
  // this form to see whether one operand word is enough.
  const auto low16 = static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)));
  int rc = kOk;
  switch (size) {
    case 8:
      rc = EmitWords(e.code, {isUnsigned ? kOpPushUint8 : kOpPushInt8, low16});
      break;
    case 16:
      rc = EmitWords(e.code, {isUnsigned ? kOpPushUint16 : kOpPushInt16, low16});
      break;
    case 32: {
      const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF));
      // The one-word form serves when sign extension of the low word restores all 32 bits.
      // 40000uint32 has low16 = -25536, which differs from 40000, so it takes the wide form with
      // words -25536 and 0; 4294967295uint32 has -1 for both and takes the short form.
      if (low32 == low16) {
        rc = EmitWords(e.code, {isUnsigned ? kOpPushUint32 : kOpPushInt32, low16});
      } else {
        const auto high = static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v >> 16)));
        rc = EmitWords(e.code, {isUnsigned ? kOpPushUint32Wide : kOpPushInt32Wide, low16, high});
      }
      break;
    }
    case 64:
      if (static_cast<int64_t>(v) == low16) {
        rc = EmitWords(e.code, {isUnsigned ? kOpPushUint64 : kOpPushInt64, low16});
      } else {
        // Word k holds bits 16k to 16k + 15, so the least significant word is emitted first.
        auto word = [v](int k) {
          return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v >> (16 * k))));
        };
        rc = EmitWords(e.code, {isUnsigned ? kOpPushUint64Wide : kOpPushInt64Wide, word(0),
                                word(1), word(2), word(3)});
      }
      break;
    default:
      return kUnsupportedIntSize;
  }
  if (rc != 0) return rc;
  // The event carries all eight bytes of v whatever the size suffix says.
  NotifyCompilerEvent(e.ctx, isUnsigned ? '2' : '1', 0, 0,
                      reinterpret_cast<const char*>(&v), static_cast<int32_t>(sizeof v));
  // The position moves only after the code was emitted; on an error return e.pos still stands at
  // the start of the literal.
  e.pos = p;
  e.expectOperand = false;
  return kOk;
}

// Code unit of the escape at text[*p] (after the backslash); *p moves past it.
int ReadEscape(const char* text, int32_t end, int32_t* p, uint16_t* unit) {
  // The caller must make sure that *p < end, as this first read is not checked.
  const char c = text[*p];
  ++*p;
  switch (c) {
    case '"': *unit = 34; return kOk;
    case '\'': *unit = 39; return kOk;
    case '\\': *unit = 92; return kOk;
    case 'a': *unit = 7; return kOk;
    case 'b': *unit = 8; return kOk;
    case 'f': *unit = 12; return kOk;
    case 'n': *unit = 10; return kOk;
    case 'r': *unit = 13; return kOk;
    case 't': *unit = 9; return kOk;
    case 'v': *unit = 11; return kOk;
    case 'x':
    case 'u': {
      // These are upper limits: the first character that is not a hexadecimal digit ends the
      // escape earlier. "\x4g" gives unit 4 and leaves the g as ordinary text.
      const int32_t maxDigits = c == 'x' ? 2 : 4;
      uint32_t value = 0;
      for (int32_t i = 0; i < maxDigits && *p < end && DigitValue(text[*p]) < 16; ++i, ++*p) {
        value = value * 16 + static_cast<uint32_t>(DigitValue(text[*p]));
      }
      *unit = static_cast<uint16_t>(value);
      return kOk;
    }
    default:
      break;
  }
  // Takes up to three octal digits, the first being c itself. Three digits can reach 511, so the
  // value is cut to its low byte: "\777" gives 255.
  if (c >= '0' && c <= '7') {
    uint32_t value = static_cast<uint32_t>(c - '0');
    for (int32_t i = 1; i < 3 && *p < end && text[*p] >= '0' && text[*p] <= '7'; ++i, ++*p) {
      value = value * 8 + static_cast<uint32_t>(text[*p] - '0');
    }
    *unit = static_cast<uint16_t>(value & 0xFF);
    return kOk;
  }
  return kUnknownEscape;
}

// Widens the 8-bit text of a literal being written at `at` (opcode word)
// to 16-bit code units in place.
void WidenTextLiteral(int16_t* at, int32_t units) {
  // From the last unit down: unit i's word lies at or after byte i's.
  for (int32_t i = units - 1; i >= 0; --i) at[2 + i] = static_cast<int16_t>(TextOperandUnit(at, i));
  // Changed after the loop, so the packed form's opcode is still in place while TextOperandUnit,
  // which is given the opcode word, reads the units. The length word is left to the caller.
  at[0] = kOpPushCharRow;
}

bool IsBase64Letter(char c) {
  return IsAsciiLetter(c) || IsDecimalDigit(c) || c == '+' || c == '/';
}
// Expects a character accepted by IsBase64Letter; whatever is not a letter, digit or '+' is taken
// for '/'.
int32_t Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}
void SkipDataBlanks(const char* text, int32_t end, int32_t* p) {
  while (*p < end && (text[*p] == ' ' || text[*p] == '\t' || text[*p] == '\r' || text[*p] == '\n')) {
    ++*p;
  }
}

}  // namespace

double ParseDecimalLiteral(const char* text, int32_t length) {
  double value = 0.0;
  // from_chars leaves value untouched when the result is out of range and reports overflow and
  // underflow with the same code, hence the separate decision below.
  const auto result = std::from_chars(text, text + length, value, std::chars_format::general);
  if (result.ec != std::errc::result_out_of_range) return value;
  // Out of range: decide by the decimal magnitude whether it overflowed.
  int32_t magnitude = 0;
  // The loop places the first nonzero digit relative to the decimal point: each integer digit from
  // it on adds one, each zero between the point and it subtracts one. "123.4" gives 3 and "0.001"
  // gives -2.
  bool seenDigit = false;
  bool fraction = false;
  int32_t i = 0;
  for (; i < length && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      fraction = true;
    } else if (c != '0' && !seenDigit) {
      seenDigit = true;
      if (!fraction) ++magnitude;
    } else if (!fraction && seenDigit) {
      ++magnitude;
    } else if (fraction && !seenDigit) {
      --magnitude;
    }
  }
  int32_t exponent = 0;
  bool negative = false;
  if (i < length) {
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < length; ++i) {
      // The bound keeps exponent at 999999999 or less, which fits 32 bits however many digits are
      // written.
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    }
  }
  magnitude += negative ? -exponent : exponent;
  // "1e400" has magnitude 1 + 400 and becomes infinity; "0.001e-400" has -2 - 400 and becomes 0.
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

int EmitTextLiteral(CodeBuffer* code, const char* text, int32_t length) {
  if (length > kMaxTextLiteral) return kExprTooLarge;
  const bool wide = code->ctx->wideStringLiterals != 0;
  // Two words go to the opcode and the length. Packed text puts two bytes in a word, rounded up,
  // so 5 bytes need 5 words packed and 7 wide.
  const int32_t words = wide ? length + 2 : (length + 1) / 2 + 2;
  if (CodeRoom(*code) < words) return BlockFull(*code, words);
  int16_t* at = code->words + code->length;
  at[0] = wide ? kOpPushCharRow : kOpPushText8;
  at[1] = static_cast<int16_t>(length);
  for (int32_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (wide) {
      at[2 + i] = static_cast<int16_t>(byte);
    } else if (i % 2 == 0) {
      // An even byte sets the whole word and thereby clears its upper half, which the next byte is
      // then or-ed into. With an odd length the upper half of the last word stays 0.
      at[2 + i / 2] = static_cast<int16_t>(byte);
    } else {
      at[2 + i / 2] = static_cast<int16_t>(static_cast<uint16_t>(at[2 + i / 2]) | byte << 8);
    }
  }
  // Until this point the words lie beyond the code in use; adding to length is what makes them
  // part of it.
  code->length += words;
  NotifyCompilerEvent(code->ctx, wide ? '4' : '3', 0, 0, text, length);
  return kOk;
}

// number -> digits ['.' digits] [exponent] ['i' | 'j'] ['single']
//         | ('0x' hexdigits | '0b' bits | '0' octaldigits) ['i' | 'j'] ['single']
//         | integerLiteral
int CompileNumberLiteral(ExpressionCompiler& e) {
  const char* text = e.text;
  // Must come first: in "12int8" the code below would take the 'i' of "int" for the imaginary
  // suffix.
  if (IsIntegerLiteral(text, e.pos, e.end)) return CompileIntegerLiteral(e);
  int32_t p = e.pos;
  double value = 0.0;
  bool fraction = false;
  bool negativeExponent = false;
  if (text[p] == '0' && p + 2 < e.end && text[p + 1] == 'x' && DigitValue(text[p + 2]) < 16) {
    p += 2;
    value = ReadBinaryDigits(text, e.end, &p, 16);
  } else if (text[p] == '0' && p + 2 < e.end && text[p + 1] == 'b' && DigitValue(text[p + 2]) < 2) {
    p += 2;
    value = ReadBinaryDigits(text, e.end, &p, 2);
  } else if (text[p] == '0' && p + 1 < e.end && IsDecimalDigit(text[p + 1])) {
    // Octal; a digit 8 or 9 ends it and is then an unrecognised token.
    p += 1;
    value = ReadBinaryDigits(text, e.end, &p, 8);
  } else {
    const int32_t start = p;
    while (p < e.end && IsDecimalDigit(text[p])) ++p;
    if (p < e.end && text[p] == '.') {
      const char next = p + 1 < e.end ? text[p + 1] : '\0';
      // "2./x" divides 2 element-wise; "2.5" and "2." are numbers.
      if (next != '*' && next != '/' && next != '\\' && next != '^') {
        fraction = true;
        ++p;
        while (p < e.end && IsDecimalDigit(text[p])) ++p;
      }
    }
    if (p < e.end && (text[p] == 'e' || text[p] == 'E')) {
      int32_t q = p + 1;
      bool negative = false;
      if (q < e.end && (text[q] == '+' || text[q] == '-')) negative = text[q++] == '-';
      // The exponent is taken only when a digit follows the 'e' and its optional sign. Otherwise p
      // stays on the 'e' and the number ends before it.
      if (q < e.end && IsDecimalDigit(text[q])) {
        negativeExponent = negative;
        p = q;
        while (p < e.end && IsDecimalDigit(text[p])) ++p;
      }
    }
    value = ParseDecimalLiteral(text + start, p - start);
  }
  bool imaginary = false;
  if (p < e.end && (text[p] == 'i' || text[p] == 'j')) {
    imaginary = true;
    ++p;
  }
  bool single = false;
  if (StartsWith(text, p, e.end, "single")) {
    single = true;
    p += 6;
  }

  int rc = kOk;
  char category = imaginary ? '9' : '8';
  // Tested before the short forms for 0 and 1, which carry no class, so that "0single" is still
  // emitted as a single.
  if (single) {
    category = imaginary ? '9' : '7';
    rc = EmitDoubleInstruction(e.code, imaginary ? kOpPushImagSingle : kOpPushSingle, value);
  } else if (value == 0.0) {
    rc = EmitWords(e.code, {kOpPushZero});
  } else if (value == 1.0) {
    // The value alone decides here and for 0, so "1.0" and "10e-1" are pushed as one too.
    rc = EmitWords(e.code, {imaginary ? kOpImagUnit : kOpPushOne});
  } else if (!fraction && !negativeExponent && value <= 32767.0 && value == std::floor(value)) {
    rc = EmitWords(e.code, {imaginary ? kOpPushImagSmallInt : kOpPushSmallInt,
                            static_cast<int32_t>(value)});
  } else {
    rc = EmitDoubleInstruction(e.code, imaginary ? kOpPushImagDouble : kOpPushDouble, value);
  }
  if (rc != 0) return rc;
  NotifyCompilerEvent(e.ctx, category, 0, 0, reinterpret_cast<const char*>(&value),
                      static_cast<int32_t>(sizeof value));
  e.pos = p;
  e.expectOperand = false;
  return kOk;
}

// string -> "'" {character | "''" | escape} "'"
int CompileStringLiteral(ExpressionCompiler& e) {
  CodeBuffer* code = e.code;
  EngineContext* ctx = e.ctx;
  const bool wide = ctx->wideStringLiterals != 0;
  // The literal is built in place behind the code in use, and code->length grows only at the end.
  // Any error return in between therefore leaves the code's length and e.pos as they were.
  if (CodeRoom(*code) < 2) return BlockFull(*code, 2);
  int16_t* at = code->words + code->length;
  at[0] = wide ? kOpPushCharRow : kOpPushText8;
  bool sixteen = wide;
  int32_t units = 0;
  int32_t p = e.pos + 1;
  for (;;) {
    if (p >= e.end) return kUnterminatedString;
    const char c = e.text[p];
    uint16_t unit = 0;
    if (c == '\'') {
      // A doubled quote stands for one quote character, and a single one ends the literal: 'it''s'
      // yields the four units of it's.
      if (p + 1 < e.end && e.text[p + 1] == '\'') {
        unit = '\'';
        p += 2;
      } else {
        ++p;
        break;
      }
    } else if (c == '\\') {
      ++p;
      if (p >= e.end) return kUnterminatedString;
      if (int rc = ReadEscape(e.text, e.end, &p, &unit); rc != 0) return rc;
    } else if (static_cast<unsigned char>(c) >= 128 && ctx->charDecoder != nullptr) {
      const int32_t before = p;
      const bool decoded = ctx->charDecoder(reinterpret_cast<const uint8_t*>(e.text), &unit, &p,
                                            e.end);
      if (p <= before) {
        // A decoder that makes no progress must not stall the scan.
        p = before + 1;
        continue;
      }
      // The decoder has moved p past the sequence but gave no unit, so the sequence adds nothing
      // to the literal.
      if (!decoded) continue;
    } else {
      // Without a decoder a byte of 128 or more becomes the unit of the same value.
      unit = static_cast<uint8_t>(c);
      ++p;
    }
    if (units >= kMaxTextLiteral) return kExprTooLarge;
    // The literal starts packed and changes over at most once, at the first unit that does not fit
    // a byte. The room check must come before widening, which spreads the units written so far
    // over one word each; units + 3 counts opcode, length, those units and the new one.
    if (!sixteen && unit > 255) {
      if (CodeRoom(*code) < units + 3) return BlockFull(*code, units + 3);
      WidenTextLiteral(at, units);
      sixteen = true;
    }
    // Room for the literal including the new unit. With 3 units packed so far, (3 + 2) / 2 + 2 = 4
    // words hold the fourth.
    const int32_t needed = sixteen ? units + 3 : (units + 2) / 2 + 2;
    if (CodeRoom(*code) < needed) return BlockFull(*code, needed);
    if (sixteen) {
      at[2 + units] = static_cast<int16_t>(unit);
    } else if (units % 2 == 0) {
      at[2 + units / 2] = static_cast<int16_t>(unit);
    } else {
      at[2 + units / 2] = static_cast<int16_t>(static_cast<uint16_t>(at[2 + units / 2]) | unit << 8);
    }
    ++units;
  }
  if (!sixteen && units % 2 != 0) {
    at[2 + units / 2] = static_cast<int16_t>(static_cast<uint16_t>(at[2 + units / 2]) & 0xFF);
  }
  at[1] = static_cast<int16_t>(units);
  code->length += sixteen ? units + 2 : (units + 1) / 2 + 2;
  // The event's length is in bytes, hence twice the units for 16-bit text.
  NotifyCompilerEvent(ctx, sixteen ? '4' : '3', 0, 0, reinterpret_cast<const char*>(at + 2),
                      sixteen ? units * 2 : units);
  e.pos = p;
  e.expectOperand = false;
  return kOk;
}

// inlineData -> '@/' 'base64' base64text
int CompileInlineData(ExpressionCompiler& e) {
  const char* text = e.text;
  int32_t p = e.pos + 2;
  SkipBlanksAndComments(e.ctx, text, e.end, &p, true, false, nullptr);
  // At least one character must follow the word "base64"; a text that ends right after it is
  // refused.
  if (!StartsWith(text, p, e.end, "base64") || p + 6 >= e.end) return kBadInlineDataType;
  p += 6;
  CodeBuffer* code = e.code;
  if (CodeRoom(*code) < 3) return BlockFull(*code, 3);
  int16_t* at = code->words + code->length;
  uint32_t bytes = 0;
  auto putByte = [&](uint32_t byte) {
    const int64_t words = 3 + static_cast<int64_t>(bytes) / 2 + 1;
    // Only an even byte opens a new word, so only there can room run out; an odd byte goes into
    // the upper half of the word its predecessor claimed.
    if (bytes % 2 == 0) {
      if (CodeRoom(*code) < words) return false;
      at[3 + bytes / 2] = static_cast<int16_t>(byte);
    } else {
      at[3 + bytes / 2] = static_cast<int16_t>(static_cast<uint16_t>(at[3 + bytes / 2]) | byte << 8);
    }
    ++bytes;
    return true;
  };
  for (;;) {
    SkipDataBlanks(text, e.end, &p);
    // The data may end only between groups of four. The character found here is not consumed, and
    // with no group at all the result is a column of 0 bytes.
    if (p >= e.end || !IsBase64Letter(text[p])) break;
    int32_t values[4] = {};
    int32_t padding = 0;
    for (int32_t k = 0; k < 4; ++k) {
      SkipDataBlanks(text, e.end, &p);
      if (p >= e.end) return kBadBase64Data;
      const char c = text[p];
      // A letter after padding is refused, as in "AB=C", and '=' may stand only in the last two
      // places of a group. Blanks within a group are skipped.
      if (IsBase64Letter(c) && padding == 0) {
        values[k] = Base64Value(c);
      } else if (c == '=' && k >= 2) {
        ++padding;
      } else {
        return kBadBase64Data;
      }
      ++p;
    }
    // Four 6-bit values make 24 bits, the first on top. "TWFu" has 19, 22, 5 and 46, which join to
    // 0x4D616E, the bytes of "Man".
    const uint32_t group = static_cast<uint32_t>(values[0]) << 18 |
                           static_cast<uint32_t>(values[1]) << 12 |
                           static_cast<uint32_t>(values[2]) << 6 | static_cast<uint32_t>(values[3]);
    // Each '=' takes one byte off the group: "TQ==" has padding 2 and yields the single byte 0x4D.
    for (int32_t k = 0; k < 3 - padding; ++k) {
      if (!putByte(group >> (16 - 8 * k) & 0xFF)) return kCodeOverflow;
    }
    if (padding > 0) break;  // padding ends the data
  }
  at[0] = kOpPushByteColumn;
  // The count is known only now and is split over two words, low half first, as it may exceed 16
  // bits.
  at[1] = static_cast<int16_t>(static_cast<uint16_t>(bytes & 0xFFFF));
  at[2] = static_cast<int16_t>(static_cast<uint16_t>(bytes >> 16));
  code->length += 3 + static_cast<int32_t>((bytes + 1) / 2);
  e.pos = p;
  e.expectOperand = false;
  return kOk;
}

}  // namespace qel
