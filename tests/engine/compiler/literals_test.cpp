// Number, string and inline-data literals and the push instructions they
// become.
#include "engine/compiler/literals.h"

#include <cmath>
#include <limits>

#include "engine/value/error_codes.h"
#include "engine/value/text_encoding.h"
#include "tests/engine/compiler/compiler_fixture.h"

namespace qel::test {
namespace {

// Compiles single literals and compares a listing of the code words, each line giving a word
// offset, an instruction and its operand, or "error N" when the compiler refuses the source. Most
// tests are tables of such pairs. The expected listings show both the value read and the
// instruction form chosen for it, since small values get short instructions and the rest need
// wider operands. Words() shows the raw code of the last expression where the listing hides a
// detail.
class LiteralsTest : public CompilerFixture {};

struct Case {
  const char* source;
  const char* expect;
};

// A block starts on an 8-byte boundary, so a double's operand at word 4
// needs three nop words in front of the opcode at word 3.
constexpr const char* kPad = "0 nop\n1 nop\n2 nop\n";

TEST_F(LiteralsTest, Numbers) {
  // Whole values up to 32767 fit the one-word operand; 0 and 1 have instructions of their own. A
  // leading 0 means octal, so 017 is 15, and 09 is an error because 9 is no octal digit.
  const Case cases[] = {
      {"0", "0 pushZero\n"},
      {"1", "0 pushOne\n"},
      {"1.0", "0 pushOne\n"},
      {"0.0", "0 pushZero\n"},
      {"2", "0 pushSmallInt 2\n"},
      {"2e0", "0 pushSmallInt 2\n"},
      {"2E+1", "0 pushSmallInt 20\n"},
      {"32767", "0 pushSmallInt 32767\n"},
      {"017", "0 pushSmallInt 15\n"},
      {"0x1F", "0 pushSmallInt 31\n"},
      {"0xff", "0 pushSmallInt 255\n"},
      {"0b101", "0 pushSmallInt 5\n"},
      {"1i", "0 i\n"},
      {"1j", "0 i\n"},
      {"0i", "0 pushZero\n"},
      {"2i", "0 pushImagSmallInt 2\n"},
      {"09", "error 179"},
      {"08", "error 179"},
      {"1e", "error 179"},
      {"2x", "error 179"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  // A decimal point or a negative exponent keeps the double form even for a whole value such as
  // 2.0 or 20e-1; only 0 and 1 are shortened regardless. The last row is 2^53 + 3, halfway between
  // two doubles, and goes to the even one, 2^53 + 4.
  const Case doubles[] = {
      {"2.", "3 pushDouble 2\n"},
      {"2.0", "3 pushDouble 2\n"},
      {"20e-1", "3 pushDouble 2\n"},
      {".5", "3 pushDouble 0.5\n"},
      {"32768", "3 pushDouble 32768\n"},
      {"2.5i", "3 pushImagDouble 2.5\n"},
      {"3single", "3 pushSingle 3\n"},
      {"2isingle", "3 pushImagSingle 2\n"},
      {"0x20000000000001", "3 pushDouble 9007199254740992\n"},  // 2^53 + 1 rounds to even
      {"0x20000000000003", "3 pushDouble 9007199254740996\n"},
  };
  for (const Case& c : doubles) EXPECT_EQ(Expr(c.source), std::string(kPad) + c.expect) << c.source;
  // "2./x" divides: the '.' belongs to the operator.
  EXPECT_EQ(Expr("2./a", 1), "error 208");
  SetNames({"a"});
  EXPECT_EQ(Expr("2./a"), "0 pushSmallInt 2\n2 loadVar 0\n4 rdivide\n");
}

// Decimal literals were built digit by digit (0.7 became 0.7000000000000001)
// and the exponent loop made 1e4096 equal 1: they are now read with correct
// rounding, and beyond the double range give Inf (or 0 below it).
TEST_F(LiteralsTest, DecimalLiteralsAreCorrectlyRounded) {
  const Case cases[] = {
      {"0.7", "3 pushDouble 0.7\n"},
      {"0.3", "3 pushDouble 0.3\n"},
      {"0.1", "3 pushDouble 0.1\n"},
      {"123.456", "3 pushDouble 123.456\n"},
      {"1e23", "3 pushDouble 1e+23\n"},
      {"2.2250738585072014e-308", "3 pushDouble 2.2250738585072014e-308\n"},
      {"1e4096", "3 pushDouble inf\n"},
      {"123456789e400", "3 pushDouble inf\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), std::string(kPad) + c.expect) << c.source;
  // Too small for a double, so the value is exactly 0 and takes the short instruction, with no
  // padding in front.
  EXPECT_EQ(Expr("1e-400"), "0 pushZero\n");
  EXPECT_EQ(Expr("0.000001e-400"), "0 pushZero\n");
  EXPECT_EQ(ParseDecimalLiteral("1e308", 5), 1e308);
  // This is 1.7976931348623159e308, just above the largest double, 1.7976931348623157e308, and far
  // enough above it to round to infinity.
  EXPECT_EQ(ParseDecimalLiteral("17976931348623159e292", 21),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDecimalLiteral("0.00000", 7), 0.0);
}

TEST_F(LiteralsTest, IntegerLiterals) {
  // The short form is chosen when sign-extending its 16-bit operand gives back the right bits of
  // the type. So 4294967295int32 is stored as -1, but 40000uint32 needs the wide form: its word
  // would read as -25536.
  const Case cases[] = {
      {"300int8", "0 pushInt8 300\n"},  // the interpreter keeps the low byte
      {"255uint8", "0 pushUint8 255\n"},
      {"0x10int16", "0 pushInt16 16\n"},
      {"65535uint16", "0 pushUint16 -1\n"},
      {"32767int32", "0 pushInt32 32767\n"},
      {"40000uint32", "0 pushUint32Wide 40000\n"},
      {"4294967295int32", "0 pushInt32 -1\n"},
      {"12int64", "0 pushInt64 12\n"},
      {"4294967296int64", "0 pushInt64Wide 4294967296\n"},
      {"18446744073709551615uint64", "0 pushUint64 -1\n"},  // all 64 bits fit one word
      {"18446744073709551614uint64", "0 pushUint64 -2\n"},
      {"9223372036854775808uint64", "0 pushUint64Wide 9223372036854775808\n"},
      {"0b11uint8", "0 pushUint8 3\n"},
      {"017int8", "0 pushInt8 15\n"},
      {"5int12", "error 178"},
      {"5intx", "error 178"},
      {"5uintegers", "error 178"},
      {"5xint8", "error 179"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(LiteralsTest, Strings) {
  const Case cases[] = {
      {"'abc'", "0 pushText8 'abc'\n"},
      {"''", "0 pushText8 ''\n"},
      {"'it''s'", "0 pushText8 'it''s'\n"},
      {"'a\\nb'", "0 pushText8 'a\\x0ab'\n"},
      {"'\\x41\\101\\\\'", "0 pushText8 'AA\\'\n"},
      {"'\\377'", "0 pushText8 '\\xff'\n"},
      {"'\\u0100x'", "0 pushCharRow '\\u0100x'\n"},
      {"'ab\\u20ac'", "0 pushCharRow 'ab\\u20ac'\n"},
      {"'\\\"\\'\\a\\b\\f\\r\\t\\v'", "0 pushText8 '\"''\\x07\\x08\\x0c\\x0d\\x09\\x0b'\n"},
      {"'\\q'", "error 170"},
      {"'abc", "error 169"},
      {"'abc\\", "error 169"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
  // Compiled once more because the loop ended on a failing case, and the next line reads the words
  // this one leaves. The doubled quote counts as one character.
  EXPECT_EQ(Expr("'it''s'"), "0 pushText8 'it''s'\n");
  EXPECT_EQ(Words()[1], 4);  // four characters
}

TEST_F(LiteralsTest, StringBytesGoThroughTheDecoder) {
  EXPECT_EQ(Expr("'\xC3\xA9'"), "0 pushText8 '\\xc3\\xa9'\n");
  SetTextEncoding(ctx, kEncodingUtf8);
  EXPECT_EQ(Expr("'\xC3\xA9'"), "0 pushText8 '\\xe9'\n");
  EXPECT_EQ(Expr("'x\xE2\x82\xAC'"), "0 pushCharRow 'x\\u20ac'\n");
  EXPECT_EQ(Expr("'\xFFok'"), "0 pushText8 'ok'\n");  // a malformed byte is dropped
}

TEST_F(LiteralsTest, WideTextSwitch) {
  ctx->wideStringLiterals = 1;
  // Plain ASCII would fit in bytes, so only the switch can cause the char row.
  EXPECT_EQ(Expr("'ab'"), "0 pushCharRow 'ab'\n");
}

TEST_F(LiteralsTest, InlineData) {
  // Four characters give three bytes, less one for each '=' at the end. Blanks are skipped, even
  // before the word base64. Data with missing or misplaced padding gives error 162; an unknown
  // encoding name, or no data at all, gives 161.
  const Case cases[] = {
      {"@/base64SGk=", "0 pushByteColumn 2 48 69\n"},
      {"@/base64SGVsbG8=", "0 pushByteColumn 5 48 65 6c 6c 6f\n"},
      {"@/base64SG==", "0 pushByteColumn 1 48\n"},
      {"@/base64AAAA", "0 pushByteColumn 3 00 00 00\n"},
      {"@/ base64 SG k=", "0 pushByteColumn 2 48 69\n"},
      {"@/base64SGk", "error 162"},
      {"@/base64S===", "error 162"},
      {"@/base64SG=k", "error 162"},
      {"@/base32SGk=", "error 161"},
      {"@/base64", "error 161"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expr(c.source), c.expect) << c.source;
}

TEST_F(LiteralsTest, TextLiteralLimits) {
  CodeBuffer code{.ctx = ctx, .words = Words(), .capacity = kBlockWords, .length = 0,
                  .codeMemoryStart = -1};
  const std::string big(32768, 'a');
  EXPECT_EQ(EmitTextLiteral(&code, big.data(), 32768), kExprTooLarge);
  EXPECT_EQ(EmitTextLiteral(&code, big.data(), 32767), 0);
  // 32767 characters at two per word take 16384 words, plus one for the instruction and one for
  // the count. The total also shows that the refused call before it wrote nothing.
  EXPECT_EQ(code.length, 16386);
  CodeBuffer small{.ctx = ctx, .words = Words(), .capacity = 3, .length = 0,
                   .codeMemoryStart = -1};
  // Four characters need 2 + 2 words, one more than the capacity of 3.
  EXPECT_EQ(EmitTextLiteral(&small, "abcd", 4), kDataOverflow);  // not in code memory
  EXPECT_EQ(Expr("'" + std::string(32768, 'b') + "'"), "error 188");
}

}  // namespace
}  // namespace qel::test
