// The lexer kit: a small configurable tokenizer for other languages than
// QEL. A caller describes a language in a LexerTable built inside its own
// buffer (operators, keywords, number prefixes, string delimiters, comment
// markers, extra identifier characters, case sensitivity), attaches a text
// and reads tokens one at a time.
#pragma once

#include <cstdint>

namespace qel {

// The lists of a table; each is a chain of entries in the table's buffer.
enum class LexerList : int32_t {
  kIdentifierChars = 0,
  kRadixPrefixes,
  kOperators,
  kKeywords,
  kStringDelimiters,
  kLineComments,
  kBlockComments,
};
inline constexpr int32_t kLexerListCount = 7;

// The header at the start of the caller's buffer; list entries follow it.
// List heads are byte offsets from the header's start, 0 for an empty list.
struct LexerTable {
  int32_t used;           // bytes in use, the header included
  int32_t capacity;       // bytes of the buffer, a multiple of 4
  int32_t caseSensitive;  // 0: letters compare ignoring ASCII case (list texts in lower case)
  int32_t lists[kLexerListCount];
  const char* text;       // the text being scanned, null before LexerSetText
  int32_t length;
  int32_t position;       // byte offset of the scan
  int32_t line;           // current line, from 1
  int32_t tokenStart;     // start of the last token; -1 when there is none to take back
  int32_t tokenLine;
};
// A table buffer holds at least the header; 64 bytes is the least asked for.
inline constexpr int32_t kLexerMinBytes =
    sizeof(LexerTable) > 64 ? static_cast<int32_t>((sizeof(LexerTable) + 3) / 4 * 4) : 64;
// An entry: {text length, next entry, value} then the text, padded to 4.
inline constexpr int32_t kLexerEntryHeaderBytes = 12;
// Room an addition asks for beyond its text.
inline constexpr int32_t kLexerEntrySlack = 16;

// String delimiter values: the escape mode in the low byte, and flags.
inline constexpr int32_t kEscapeNone = 0;
inline constexpr int32_t kEscapeDoubled = 1;    // a doubled closing character stays in the string
inline constexpr int32_t kEscapeBackslash = 2;  // a closing character after '\' stays
inline constexpr int32_t kStringMultiLine = 0x100;
inline constexpr int32_t kStringRefused = 0x200;

enum LexerTokenKind : int32_t {
  kTokenInteger = 1,       // decimal integer: integer
  kTokenRadixInteger = 2,  // integer after a radix prefix: integer
  kTokenReal = 3,          // number with a fraction or an exponent: real
  kTokenString = 5,        // text points at the first character, length characters
  kTokenOperator = 6,      // integer: the entry's value
  kTokenKeyword = 7,       // integer: the entry's value
  kTokenIdentifier = 8,    // text and length
};

struct LexerToken {
  int32_t kind;
  int32_t integer;
  double real;
  const char* text;
  int32_t length;
};

// Results of the kit.
enum LexerResult : int32_t {
  kLexerOk = 0,
  kLexerNoRoom = 1,        // buffer too small, or lacking room for an entry
  kLexerBadRadix = 2,      // a radix of 37 or more
  kLexerNoText = 3,
  kLexerEnd = 4,
  kLexerMalformed = 5,     // malformed number or unrecognised character
  kLexerUnterminated = 6,  // a string without its closing character
  kLexerNothingToUnget = 7,
  kLexerRefusedString = 8,
};

// A text length of -1 (any negative length) means NUL-terminated.

// Sets up a table in `buffer` (`bytes` rounded down to a multiple of 4):
// all lists empty, case sensitive. kLexerNoRoom when the buffer is smaller
// than kLexerMinBytes or not aligned for the header.
[[nodiscard]] int LexerTableInit(void* buffer, int32_t bytes);
[[nodiscard]] int LexerSetCaseSensitive(LexerTable* table, bool on);
// Appends an entry to the end of a list. kLexerNoRoom without length + 16 free
// bytes.
[[nodiscard]] int LexerTableAdd(LexerTable* table, LexerList list, int32_t value, const char* text,
                                int32_t length);
[[nodiscard]] int LexerAddIdentifierChars(LexerTable* table, const char* text, int32_t length);
[[nodiscard]] int LexerAddRadixPrefix(LexerTable* table, int32_t radix, const char* text,
                                      int32_t length);
[[nodiscard]] int LexerAddOperator(LexerTable* table, int32_t value, const char* text,
                                   int32_t length);
[[nodiscard]] int LexerAddKeyword(LexerTable* table, int32_t value, const char* text,
                                  int32_t length);
// One entry per blank-separated word of the text, valued by its index.
[[nodiscard]] int LexerTableAddWords(LexerTable* table, LexerList list, const char* text,
                                     int32_t length);
[[nodiscard]] int LexerAddOperators(LexerTable* table, const char* text, int32_t length);
[[nodiscard]] int LexerAddKeywords(LexerTable* table, const char* text, int32_t length);
// The opening and closing characters: the text's first two (or its first
// twice).
[[nodiscard]] int LexerAddStringDelimiters(LexerTable* table, int32_t escapeMode, bool multiLine,
                                           bool refused, const char* text, int32_t length);
[[nodiscard]] int LexerAddLineComment(LexerTable* table, const char* text, int32_t length);
// "open close": the opening marker, a blank, the closing marker.
[[nodiscard]] int LexerAddBlockComment(LexerTable* table, const char* text, int32_t length);

[[nodiscard]] int LexerSetText(LexerTable* table, const char* text, int32_t length);
// Reads one token: 0; kLexerNoText without a text; kLexerEnd at its end;
// kLexerMalformed for a malformed number or an unrecognised character;
// kLexerUnterminated for an unterminated string; kLexerRefusedString for a
// refused delimiter.
[[nodiscard]] int LexerNextToken(LexerTable* table, LexerToken* token);
// Goes back to the start of the last token, once. kLexerNothingToUnget when
// there is nothing to take back.
[[nodiscard]] int LexerUngetToken(LexerTable* table);
int32_t LexerTokenLine(const LexerTable* table);

}  // namespace qel
