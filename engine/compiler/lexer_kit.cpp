// The lexer kit.
#include "engine/compiler/lexer_kit.h"

#include "engine/value/ascii_chars.h"

#include <cstring>

namespace qel {
namespace {

// Powers of ten for exponents are built bit by bit from this bit down; a
// larger exponent already overflows or underflows a double.
constexpr int32_t kExponentTopBit = 1024;
// The sum of all the bits from kExponentTopBit down to 1, so the largest exponent the bit loop in
// ReadNumber can take in.
constexpr int32_t kMaxExponent = 2 * kExponentTopBit - 1;

// A decoded copy of an entry's header. Changing it leaves the table as it was, which is why
// LexerTableAdd writes the link into the table's bytes itself.
struct Entry {
  int32_t length;
  // Byte offset of the next entry from the start of the table. 0 ends the list, as the table's own
  // header lies there and no entry can.
  int32_t next;
  // Its meaning depends on the list: the code reported for an operator or keyword, the radix of a
  // prefix, or the escape mode and flags of a string delimiter.
  int32_t value;
  // Points into the table's buffer and has no terminator, so it is read only up to length.
  const char* text;
};

char* Bytes(LexerTable* table) { return reinterpret_cast<char*>(table); }
const char* Bytes(const LexerTable* table) { return reinterpret_cast<const char*>(table); }

// The header is three words in the order length, next, value, with the text right behind.
// LexerTableAdd must write the same layout.
Entry ReadEntry(const LexerTable* table, int32_t offset) {
  int32_t words[3];
  std::memcpy(words, Bytes(table) + offset, sizeof words);
  return Entry{words[0], words[1], words[2], Bytes(table) + offset + kLexerEntryHeaderBytes};
}

// A negative length means that the text ends at a NUL, so text must not be null then.
int32_t TextLength(const char* text, int32_t length) {
  if (length >= 0) return length;
  const size_t n = std::strlen(text);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folding covers ASCII letters only and is applied to both sides, so entries may be written in
// either case. ignoreCase overrides a case-sensitive table.
bool SameChar(const LexerTable* table, char source, char entry, bool ignoreCase) {
  if (table->caseSensitive == 0 || ignoreCase) return Lower(source) == Lower(entry);
  return source == entry;
}

// Length of the first alternative of the entry that matches the text at the
// scan position; 0 when none does.
int32_t MatchEntry(const LexerTable* table, const Entry& e, bool ignoreCase) {
  const char* text = table->text + table->position;
  const int32_t left = table->length - table->position;
  for (int32_t start = 0; start < e.length;) {
    int32_t end = start;
    while (end < e.length && e.text[end] != ' ') ++end;
    // Two blanks in a row give an empty alternative, which is skipped. For the entry "ne ~=" at
    // the text "~=3", "ne" fails, start moves to 3, and "~=" matches with n = 2.
    const int32_t n = end - start;
    if (n > 0 && n <= left) {
      bool same = true;
      for (int32_t i = 0; i < n && same; ++i) {
        same = SameChar(table, text[i], e.text[start + i], ignoreCase);
      }
      // The first fitting alternative wins, not the longest, so within an entry a longer spelling
      // has to stand before one that is its beginning.
      if (same) return n;
    }
    start = end + 1;
  }
  return 0;
}

// The first entry of a list matching at the scan position: its offset and
// the match length; 0 when none matches.
int32_t FindMatch(const LexerTable* table, LexerList list, int32_t* matchLength, bool ignoreCase) {
  // Entries are tried in the order they were added and the first match ends the search. "<=" must
  // therefore be added before "<", or "<=" would be read as "<" and a rest.
  for (int32_t at = table->lists[static_cast<int32_t>(list)]; at != 0;) {
    const Entry e = ReadEntry(table, at);
    if (const int32_t n = MatchEntry(table, e, ignoreCase); n > 0) {
      *matchLength = n;
      return at;
    }
    at = e.next;
  }
  return 0;
}

bool IsIdentifierChar(const LexerTable* table, char c) {
  if (IsAsciiLetter(c) || IsDecimalDigit(c)) return true;
  // Only the list's first entry is read, so all extra identifier characters belong in one call of
  // LexerAddIdentifierChars.
  const int32_t first = table->lists[static_cast<int32_t>(LexerList::kIdentifierChars)];
  if (first == 0) return false;
  const Entry e = ReadEntry(table, first);
  for (int32_t i = 0; i < e.length; ++i) {
    if (SameChar(table, c, e.text[i], false)) return true;
  }
  return false;
}

// True when an operator entry longer than one character starts here.
bool LongOperatorHere(const LexerTable* table) {
  int32_t n = 0;
  // The length is that of the first matching entry, so ".*" is seen here only if it was added
  // before a plain ".".
  return FindMatch(table, LexerList::kOperators, &n, false) != 0 && n > 1;
}

// Blanks, tabs and line ends; a CR, or an LF not after a CR, ends a line.
void SkipBlanks(LexerTable* table) {
  while (table->position < table->length) {
    const char c = table->text[table->position];
    // A CR LF pair counts once: the CR adds the line and the LF after it is passed over as a
    // blank.
    if (c == '\r' ||
        (c == '\n' && (table->position == 0 || table->text[table->position - 1] != '\r'))) {
      ++table->line;
    } else if (c != ' ' && c != '\t' && c != '\n') {
      return;
    }
    ++table->position;
  }
}

bool AtLineEnd(const LexerTable* table) {
  const char c = table->text[table->position];
  return c == '\n' || c == '\r';
}

// Skips blanks and comments; false at the end of the text.
bool SkipBlanksAndComments(LexerTable* table) {
  for (;;) {
    SkipBlanks(table);
    if (table->position >= table->length) return false;
    int32_t n = 0;
    if (FindMatch(table, LexerList::kLineComments, &n, false) != 0) {
      while (table->position < table->length && !AtLineEnd(table)) ++table->position;
      // The line end is left in place so that SkipBlanks counts it on the next round.
      continue;
    }
    const int32_t block = FindMatch(table, LexerList::kBlockComments, &n, true);
    if (block == 0) return true;
    // The closing marker is the entry's text after its blank.
    const Entry e = ReadEntry(table, block);
    int32_t blank = 0;
    while (blank < e.length && e.text[blank] != ' ') ++blank;
    const char* close = e.text + blank + 1;
    const int32_t closeLength = e.length - blank - 1;
    table->position += n;
    while (table->position < table->length && !AtLineEnd(table)) {
      const int32_t left = table->length - table->position;
      // An entry without a blank gives closeLength = -1, and this test then keeps the comparison
      // from running.
      bool closed = closeLength > 0 && closeLength <= left;
      for (int32_t i = 0; closed && i < closeLength; ++i) {
        closed = Lower(table->text[table->position + i]) == Lower(close[i]);
      }
      if (closed) {
        table->position += closeLength;
        break;
      }
      ++table->position;
    }
  }
}

// Decimal numbers: digits, an optional fraction and exponent.
int ReadNumber(LexerTable* table, LexerToken* token) {
  const char* t = table->text;
  int32_t at = table->position;
  const bool negative = t[at] == '-';
  if (negative) ++at;
  // Whether the number is real shows only after its digits, so both readings are built side by
  // side. The unsigned one wraps on overflow, where a signed one would be undefined.
  uint32_t integer = 0;
  double value = 0.0;
  bool real = false;
  while (at < table->length && IsDecimalDigit(t[at])) {
    integer = integer * 10u + static_cast<uint32_t>(t[at] - '0');
    value = value * 10.0 + (t[at] - '0');
    ++at;
  }
  // LongOperatorHere looks at the scan position, so it must stand on the character after the
  // digits before the next test. With an operator ".*", "2.*x" then gives the integer 2 and leaves
  // the point to the operator.
  table->position = at;
  if (at < table->length && t[at] == '.' && !LongOperatorHere(table)) {
    real = true;
    double scale = 0.1;
    for (++at; at < table->length && IsDecimalDigit(t[at]); ++at) {
      value += (t[at] - '0') * scale;
      scale *= 0.1;
    }
  }
  if (at < table->length && (t[at] == 'e' || t[at] == 'E')) {
    real = true;
    ++at;
    const bool negativeExponent = at < table->length && t[at] == '-';
    if (negativeExponent) ++at;
    // An 'e' right after a number is taken as an exponent in every case, so "2em" is malformed
    // rather than 2 followed by a name.
    if (at >= table->length || !IsDecimalDigit(t[at])) {
      table->position = at;
      return kLexerMalformed;
    }
    int32_t exponent = 0;
    for (; at < table->length && IsDecimalDigit(t[at]); ++at) {
      // Checking before multiplying keeps the value at 20469 or less, far from overflow, while the
      // remaining digits are still consumed. 99999 stops growing at 9999 and is then cut to 2047.
      if (exponent < kMaxExponent) exponent = exponent * 10 + (t[at] - '0');
    }
    if (exponent > kMaxExponent) exponent = kMaxExponent;
    double power = 1.0;
    // Squares for each bit and multiplies by ten where the bit is set. For exponent 5 the power is
    // 10 after bit 4, 100 after bit 2, and 100 * 100 * 10 = 100000 after bit 1.
    for (int32_t bit = kExponentTopBit; bit >= 1; bit >>= 1) {
      power *= power;
      if ((exponent & bit) != 0) power *= 10.0;
    }
    value = negativeExponent ? value / power : value * power;
  }
  table->position = at;
  if (real) {
    token->kind = kTokenReal;
    token->real = negative ? -value : value;
  } else {
    token->kind = kTokenInteger;
    // Negating in unsigned arithmetic lets -2147483648 through, whose digits alone do not fit a
    // signed word.
    token->integer = static_cast<int32_t>(negative ? 0u - integer : integer);
  }
  return kLexerOk;
}

// Starts with the scan position on the opening delimiter and moves it only on success. The token's
// text is the raw source between the delimiters, with escapes still in it.
int ReadString(LexerTable* table, const Entry& e, LexerToken* token) {
  const char close = e.length > 1 ? e.text[1] : e.text[0];
  const int32_t mode = e.value & 0xFF;
  const char* t = table->text;
  int32_t at = table->position + 1;
  const int32_t start = at;
  for (;;) {
    if (at >= table->length) return kLexerUnterminated;
    const char c = t[at];
    if (c == '\n' || c == '\r') {
      if ((e.value & kStringMultiLine) == 0) return kLexerUnterminated;
      if (c == '\r' || at == 0 || t[at - 1] != '\r') ++table->line;
    }
    if (c == close) {
      if (mode == kEscapeBackslash && at > start && t[at - 1] == '\\') {
        ++at;
        continue;
      }
      // Both characters are stepped over and both stay in the text: 'it''s' gives it''s with
      // length 5.
      if (mode == kEscapeDoubled && at + 1 < table->length && t[at + 1] == close) {
        at += 2;
        continue;
      }
      break;
    }
    ++at;
  }
  // Tested only once the closing delimiter is found, so an open string of a refused kind reports
  // kLexerUnterminated instead.
  if ((e.value & kStringRefused) != 0) return kLexerRefusedString;
  token->kind = kTokenString;
  token->text = t + start;
  token->length = at - start;
  table->position = at + 1;
  return kLexerOk;
}

}  // namespace

// The caller's buffer holds everything: the LexerTable at its start, then the entries, packed one
// after another. It must stay in place for as long as the table is used.
int LexerTableInit(void* buffer, int32_t bytes) {
  if (buffer == nullptr || bytes < kLexerMinBytes ||
      reinterpret_cast<uintptr_t>(buffer) % alignof(LexerTable) != 0) {
    return kLexerNoRoom;
  }
  auto* table = static_cast<LexerTable*>(buffer);
  *table = LexerTable{};
  // Rounded down to whole words, as entries start on word boundaries: 1003 bytes count as 1000.
  table->capacity = bytes / 4 * 4;
  table->used = static_cast<int32_t>((sizeof(LexerTable) + 3) / 4 * 4);
  table->caseSensitive = 1;
  table->tokenStart = -1;
  table->line = 1;
  return kLexerOk;
}

// The setting is read at each match, so it also applies to entries added earlier. Opening markers
// of block comments ignore case either way.
int LexerSetCaseSensitive(LexerTable* table, bool on) {
  table->caseSensitive = on ? 1 : 0;
  return kLexerOk;
}

int LexerTableAdd(LexerTable* table, LexerList list, int32_t value, const char* text,
                  int32_t length) {
  length = text != nullptr ? TextLength(text, length) : 0;
  // Computed in 64 bits so that a huge length cannot overflow. The slack has to cover the header
  // and the rounding to a word; a refused entry leaves the table unchanged.
  if (int64_t{table->capacity} - table->used < int64_t{length} + kLexerEntrySlack) {
    return kLexerNoRoom;
  }
  const int32_t offset = table->used;
  const int32_t header[3] = {length, 0, value};
  std::memcpy(Bytes(table) + offset, header, sizeof header);
  if (length > 0) {
    std::memcpy(Bytes(table) + offset + kLexerEntryHeaderBytes, text, static_cast<size_t>(length));
  }
  // Rounds up to a word, so that header and text of 17 bytes together take 20.
  table->used = offset + (kLexerEntryHeaderBytes + length + 3) / 4 * 4;
  // Entries keep the order they were added in: the new one ends the chain.
  int32_t* head = &table->lists[static_cast<int32_t>(list)];
  if (*head == 0) {
    *head = offset;
    return kLexerOk;
  }
  for (int32_t at = *head;;) {
    const Entry e = ReadEntry(table, at);
    if (e.next == 0) {
      // Byte 4 of an entry is its next word; the former last entry now leads to the new one.
      std::memcpy(Bytes(table) + at + 4, &offset, sizeof offset);
      return kLexerOk;
    }
    at = e.next;
  }
}

int LexerAddIdentifierChars(LexerTable* table, const char* text, int32_t length) {
  return LexerTableAdd(table, LexerList::kIdentifierChars, 0, text, length);
}

int LexerAddRadixPrefix(LexerTable* table, int32_t radix, const char* text, int32_t length) {
  // The digits 0-9 and the 26 letters give the values 0 to 35, so 36 is the largest radix that can
  // be written.
  if (radix >= 37) return kLexerBadRadix;
  return LexerTableAdd(table, LexerList::kRadixPrefixes, radix, text, length);
}

// Blanks in the text separate spellings that share the one value, whereas LexerAddOperators makes
// each word an entry with its own value.
int LexerAddOperator(LexerTable* table, int32_t value, const char* text, int32_t length) {
  return LexerTableAdd(table, LexerList::kOperators, value, text, length);
}

int LexerAddKeyword(LexerTable* table, int32_t value, const char* text, int32_t length) {
  return LexerTableAdd(table, LexerList::kKeywords, value, text, length);
}

// Each word becomes an entry whose value is its place in the text: "+ - *" gives 0, 1 and 2.
// Counting restarts with each call, so a second call on the same list repeats values.
int LexerTableAddWords(LexerTable* table, LexerList list, const char* text, int32_t length) {
  length = TextLength(text, length);
  int32_t index = 0;
  for (int32_t at = 0; at < length;) {
    while (at < length && text[at] == ' ') ++at;
    int32_t end = at;
    while (end < length && text[end] != ' ') ++end;
    if (end > at) {
      // Words added before a failure stay in the table.
      if (int rc = LexerTableAdd(table, list, index++, text + at, end - at); rc != kLexerOk) {
        return rc;
      }
    }
    at = end;
  }
  return kLexerOk;
}

int LexerAddOperators(LexerTable* table, const char* text, int32_t length) {
  return LexerTableAddWords(table, LexerList::kOperators, text, length);
}

int LexerAddKeywords(LexerTable* table, const char* text, int32_t length) {
  return LexerTableAddWords(table, LexerList::kKeywords, text, length);
}

int LexerAddStringDelimiters(LexerTable* table, int32_t escapeMode, bool multiLine, bool refused,
                             const char* text, int32_t length) {
  length = TextLength(text, length);
  if (length < 1) return kLexerMalformed;
  // Two characters are always stored: a single quote character closes what it opens, while "[]"
  // opens with the first and closes with the second. Further characters are ignored.
  const char pair[2] = {text[0], length > 1 ? text[1] : text[0]};
  const int32_t value = (escapeMode & 0xFF) | (multiLine ? kStringMultiLine : 0) |
                        (refused ? kStringRefused : 0);
  return LexerTableAdd(table, LexerList::kStringDelimiters, value, pair, 2);
}

int LexerAddLineComment(LexerTable* table, const char* text, int32_t length) {
  return LexerTableAdd(table, LexerList::kLineComments, 0, text, length);
}

int LexerAddBlockComment(LexerTable* table, const char* text, int32_t length) {
  return LexerTableAdd(table, LexerList::kBlockComments, 0, text, length);
}

int LexerSetText(LexerTable* table, const char* text, int32_t length) {
  // The text is not copied, and string and identifier tokens point into it, so it must outlive
  // them. The entries stay, so one table can serve many texts.
  table->text = text;
  table->length = text != nullptr ? TextLength(text, length) : 0;
  table->position = 0;
  table->line = 1;
  table->tokenStart = -1;
  table->tokenLine = 1;
  return kLexerOk;
}

// Tries the kinds in a fixed order: operator, keyword, radix prefix, number, string, identifier.
// Text that fits several kinds goes to the earliest.
int LexerNextToken(LexerTable* table, LexerToken* token) {
  if (table->text == nullptr) return kLexerNoText;
  *token = LexerToken{};
  if (!SkipBlanksAndComments(table)) return kLexerEnd;
  // Noted after the blanks and before reading, so LexerUngetToken also undoes the lines a
  // multi-line string runs over.
  table->tokenStart = table->position;
  table->tokenLine = table->line;
  const char* t = table->text;
  const char c = t[table->position];
  const bool digitFollows = table->position + 1 < table->length && IsDecimalDigit(t[table->position + 1]);

  int32_t n = 0;
  // A lone "." before a digit is not taken as an operator, so ".5" can reach ReadNumber even where
  // "." is one.
  if (const int32_t op = FindMatch(table, LexerList::kOperators, &n, false);
      op != 0 && !(n == 1 && c == '.' && digitFollows)) {
    token->kind = kTokenOperator;
    token->integer = ReadEntry(table, op).value;
    table->position += n;
    return kLexerOk;
  }
  if (const int32_t kw = FindMatch(table, LexerList::kKeywords, &n, false); kw != 0) {
    token->kind = kTokenKeyword;
    token->integer = ReadEntry(table, kw).value;
    table->position += n;
    return kLexerOk;
  }
  // Must come before numbers, or the 0 of a prefix such as "0x" would be read as a number by
  // itself.
  if (const int32_t prefix = FindMatch(table, LexerList::kRadixPrefixes, &n, false); prefix != 0) {
    const auto radix = static_cast<uint32_t>(ReadEntry(table, prefix).value);
    table->position += n;
    uint32_t value = 0;
    while (table->position < table->length) {
      const char d = t[table->position];
      // 99 lies above every radix accepted, so a character that is no digit ends the number. With
      // radix 16, "1F" gives 1, then 1 * 16 + 15 = 31.
      uint32_t digit = 99;
      if (IsDecimalDigit(d)) digit = static_cast<uint32_t>(d - '0');
      if (d >= 'a' && d <= 'z') digit = static_cast<uint32_t>(d - 'a' + 10);
      if (d >= 'A' && d <= 'Z') digit = static_cast<uint32_t>(d - 'A' + 10);
      if (digit >= radix) break;
      value = value * radix + digit;  // wraps in 32 bits
      ++table->position;
    }
    token->kind = kTokenRadixInteger;
    token->integer = static_cast<int32_t>(value);
    return kLexerOk;
  }
  // A '-' gets here only when no operator entry took it, so the table decides whether "-5" is one
  // token or two.
  if (IsDecimalDigit(c) || ((c == '-' || c == '.') && digitFollows)) return ReadNumber(table, token);
  for (int32_t at = table->lists[static_cast<int32_t>(LexerList::kStringDelimiters)]; at != 0;) {
    const Entry e = ReadEntry(table, at);
    if (e.length > 0 && e.text[0] == c) return ReadString(table, e, token);
    at = e.next;
  }
  int32_t end = table->position;
  while (end < table->length && IsIdentifierChar(table, t[end])) ++end;
  // The position stays on the offending character, so a further call would meet it again.
  if (end == table->position) return kLexerMalformed;
  token->kind = kTokenIdentifier;
  token->text = t + table->position;
  token->length = end - table->position;
  table->position = end;
  return kLexerOk;
}

int LexerUngetToken(LexerTable* table) {
  if (table->tokenStart < 0) return kLexerNothingToUnget;
  table->position = table->tokenStart;
  table->line = table->tokenLine;
  // Only one token can be given back; a second call without a read between fails.
  table->tokenStart = -1;
  return kLexerOk;
}

// The line the latest token began on, which can lie before the scan's current line after a
// multi-line string.
int32_t LexerTokenLine(const LexerTable* table) { return table->tokenLine; }

}  // namespace qel
